// The arithmetic of the numerical Hessian: one pass of central differences
// of gradients (numhstep), the symmetry shortcut for a step-down geometry
// (stepequiv), and the completion of the Hessian and of the dipole
// derivatives from the atoms that were displaced (hessgen, derrot,
// dipdsym).
//
// NS atoms, n = 3 NS coordinates; H is n x n column by column with
// H(k, j) = dG_j / dX_k; D is n x 3, D(k, m) = dmu_m / dX_k. Operations are
// 9 reals each, column by column, the identity first; the atom map holds NS
// 1-based atom numbers per operation, a(j, o) the image of atom j.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct NumhPass {
    std::int64_t ns = 0;
    std::int64_t nops = 1;
    int print = 2;
    double step = 0.02;                  // bohr
    bool use_symmetry = false;           // $sym_threshold > 0
    std::span<const std::string> names;
    std::span<const std::int32_t> list; // nlist atoms, 1-based
    std::span<const std::int32_t> displaced; // NS flags
    std::span<const double> ops;
    std::span<const std::int32_t> map;
    // the pass's results and state
    std::span<double> x;                 // displaced geometry written next
    std::span<const double> xref;
    double energy = 0.0;
    std::span<double> gplus, g;          // step-up gradient, gradient of the last pass
    std::span<double> hess;
    bool have_dipole = false;
    std::span<double> dipole;            // 3
    std::span<double> dipder;
    std::int32_t iatom = 1, icoord = 1, idir = 1;
    bool first = false;
    bool finished = false;
    // Set when placeholders stood in for Hessian elements nothing produced.
    bool incomplete = false;
};

void numhstep(NumhPass& p);

bool stepequiv(std::int64_t ns, std::int64_t nops, int c, std::span<const double, 3> position,
               std::span<const std::int32_t> map, std::span<const double> ops, bool have_dipole,
               std::span<const double> gplus, std::span<double> g, std::span<double> dipole);

void hessgen(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> displaced,
             std::span<const std::int32_t> map, std::span<const double> ops, std::span<double> hess);
void derrot(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> displaced,
            std::span<const std::int32_t> map, std::span<const double> ops, std::span<double> dipder);
void dipdsym(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> map, std::span<const double> ops,
             double threshold, std::span<double> dipder);

} // namespace zam
