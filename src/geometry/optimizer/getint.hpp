// One cycle's step into the delocalised internal coordinates (GetINT): the
// coordinate set (symmetry-reduced and constrained on its first pass), the
// coordinate values, the internal gradient and the Hessian in the
// coordinates (transformed from a Cartesian one, the model Hessian, a unit
// matrix, or updated, over the primitives when the coordinates are
// regenerated every cycle), the primitive weights and the removal of
// redundant primitives; a sparse mode keeps ut and B as their non-zero
// elements. VecPRIM and MapPRIM carry the previous cycle's data onto the
// current primitives.
//
// ut is nprim x ncol column by column with room for max(nic, 3N - 6)
// columns on a first pass; hcart 3N square; hprim max(nprim, nprim0)^2.
#pragma once

#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The threshold GetINT keeps for the run: 1e-7 until the first dense call
// with a Cartesian Hessian to transform, 1e-9 from then on.
struct GetIntState {
    double thr = 1.0e-7;
};
GetIntState& getint_state();

struct GetIntArgs {
    int ncycle = 1;
    std::int64_t natoms = 0;
    std::span<const std::string> atsymb;  // atom names
    std::span<double> xc;                 // 3 x natoms, bohr (displaced and restored)
    std::string_view group = "c1  ";      // "c*v " and "d*h " mark a linear molecule
    std::int64_t nic = 0;                 // in: expected coordinates; out: in use
    std::int64_t ncon = 0;
    std::span<std::int32_t> icflag;       // ncon
    std::span<std::int32_t> ipcon;        // ncon; renumbered with the list (ElimPRIM)
    std::int64_t kstb = 0;                // in/out
    std::span<const std::int32_t> icomp;  // composite constraints: terms per constraint
    std::span<const double> wcomp;        // term weights
    std::span<std::int32_t> ipcomp;       // term primitives; renumbered with the list
    bool lhflag = false;                  // the step needs no Hessian
    int iprnt = 0;
    int ihess = -1;                       // in/out
    int iupdat = 4;
    int idb = 0;
    std::span<const double> gc;           // 3N Cartesian gradient
    std::span<double> hcart;              // 3N x 3N
    PrimList* prims = nullptr;            // in/out (ElimPRIM)
    std::int64_t nprim0 = 0;
    int iregen = 0;
    double bskal = 1.0;
    std::span<double> primwt;             // out
    std::span<double> torref;             // in/out
    std::int64_t nactive = 0;             // out
    SparseUT sparse;                      // iregen -1: the coordinates
    std::span<double> ut;
    std::span<double> primval;            // out
    std::span<double> hprim;              // in/out
    std::span<const double> ut0;          // nprim0 x nic
    std::span<const std::int32_t> ipmap;  // nmap entries
    bool lpchg = false;
    int kprm = 0;
    int khpr = 0;                         // out
    std::span<const double> vint3;        // previous internal gradient
    std::span<const double> vint4;        // previous step
    std::span<double> vint1;              // out: values
    std::span<double> vint2;              // out: gradient
    std::span<double> hint;               // nic x nic, in/out
    std::int64_t nmem = 0;                // free work in 8-byte words
};

// Returns 0, or the failing step's status (after its message): the
// internal gradient, the inverse B-matrix of a Hessian transformation, or
// the constraints could not be formed.
int GetINT(GetIntArgs& a);

// gp0 := ut0 vint3, dp := ut0 vint4 (nprim0 each), gp := ut vint2 (nprim).
void VecPRIM(std::int64_t nic, std::int64_t nprim, std::int64_t nprim0, std::span<const double> vint3,
             std::span<const double> vint4, std::span<const double> vint2, std::span<const double> ut,
             std::span<const double> ut0, std::span<double> gp0, std::span<double> dp, std::span<double> gp);

// Carries gp0, dp and hprim (nprim0 square on entry, nprim square on return,
// in place) from the previous primitive list to the current one along ipmap
// (0 kept, 1 new, -1 dropped); a new primitive gets the diagonal 1.0
// (khpr 1) or 0.2 and no gradient change (gp 0). gp0 and dp need room for
// max(nprim, nprim0).
void MapPRIM(std::int64_t nprim, std::int64_t nprim0, int khpr, std::span<const std::int32_t> ipmap,
             std::span<double> gp0, std::span<double> dp, std::span<double> hprim, std::span<double> gp);

} // namespace zam
