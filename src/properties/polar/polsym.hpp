// Point-group symmetry in the finite-field polarizability loop: the
// negative-field short-cut (numpneg, symgrad) and the averaging of the
// polarizability tensor (polsym, shared with the analytic polarizability)
// and of its nuclear derivatives (poldsym).
//
// Operations: 3 x 3 reals each, column by column, the identity first.
// Equivalences: NS 4-byte integers per operation, the image atom (1-based).
// Force and derivative arrays run over x, y, z of atom 1, then atom 2, ...
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Directions of the short-cut: 1 x, 2 y, 3 z, 4 xy, 5 xz, 6 yz.
// The first diagonal operation that reverses every component of the
// direction and leaves the base field alone turns the results of the
// positive field into those of the negative one: the dipole (single axes)
// and, with dipole derivatives, the forces; the step counter goes up by one.
// Nothing changes when no operation qualifies.
void numpneg(std::int64_t ns, std::int64_t ntrans, std::int32_t direction, std::span<const std::int32_t> equivalences,
             std::span<const double> ops, bool dipole_derivatives, std::span<const double, 3> base_field,
             std::span<double> scratch, std::span<double, 3> dipole, std::span<double> forces,
             std::int64_t& counter);

// Forces of the image molecule under a diagonal operation.
void symgrad(std::int64_t ns, std::span<const std::int32_t> equivalence_column, std::span<const double> op,
             std::span<double> scratch, std::span<double> forces);

// A := (1/n) sum_R R A R^T, then elements below the threshold become 0.
void polsym(const std::int32_t& n, std::span<const double> ops, std::span<double, 9> accumulator,
            std::span<double, 9> scratch, const double& threshold, std::span<double, 9> a);

// The same for the polarizability derivatives P (3 NS x 6, columns XX, XY,
// YY, XZ, YZ, ZZ): each atom block goes, rotated, to its image atom.
void poldsym(std::int64_t ns, std::int64_t n, std::span<const std::int32_t> equivalences, std::span<const double> ops,
             double threshold, std::span<double> p);

// The operations (of ntrans) that leave the field b unchanged; the
// identity is always among them and comes first.
std::int64_t field_subgroup(std::int64_t ns, std::int64_t ntrans, std::span<const std::int32_t> equivalences,
                            std::span<const double> ops, std::span<const double, 3> b,
                            std::span<std::int32_t> sub_equivalences, std::span<double> sub_ops);

} // namespace zam
