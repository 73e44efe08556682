// Tripos term lists and their parameters: a stretch or van der Waals
// parameter for every pair, the bends, torsions and out-of-plane terms with
// theirs. Atom numbers in the lists count from 1; matrices are column-major
// natoms x natoms, only their lower triangle (i > j) filled.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Counts of the current term lists (module-wide): the out-of-plane entries
// follow the ntors torsions in the torsion arrays.
struct FFCount {
    std::int64_t nbend = 0;
    std::int64_t ntors = 0;
    std::int64_t ninv = 0;
};
FFCount& ffcount();

// The bend and torsion arrays of the Tripos field.
struct TriposTerms {
    std::span<std::int32_t> IBend, JBend, KBend;
    std::span<double> ThEq, KTh;
    std::span<std::int32_t> ITor, JTor, KTor, LTor, NTor;
    std::span<double> VTor;
};

// Builds every list and parameter from the types and bonds; negative types
// become 32. Capacities maxbend and maxtors (torsions and out-of-plane
// entries together) are fatal when exceeded. Prints the arrays at iprint >= 4.
void triparm(std::int64_t natoms, std::int64_t maxbend, std::int64_t maxtors, std::int32_t iprint,
             std::span<const double> xyz, std::span<std::int32_t> trityp, std::span<const std::int32_t> bondord,
             std::span<double> distmat, std::span<double> RIJ, std::span<double> KIJ, const TriposTerms& terms);

void tripair(std::int64_t natoms, std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord,
             std::span<const double> distmat, std::span<double> RIJ, std::span<double> KIJ);

void tribend(std::int64_t natoms, std::int64_t maxbend, std::span<const std::int32_t> trityp,
             std::span<const std::int32_t> bondord, std::span<const double> distmat, const TriposTerms& terms);

// Appends bend (i, j, k), apex j, at nbend + 1 with its parameters; the
// caller has checked the capacity.
void tribend1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int32_t ti, std::int32_t tj,
              std::int32_t tk, std::span<const double> distmat, const TriposTerms& terms);

void tritors(std::int64_t natoms, std::int64_t maxtors, std::span<const std::int32_t> trityp,
             std::span<const std::int32_t> bondord, const TriposTerms& terms);

// Appends torsion (i, j, k, l), central bond j-k, at ntors + 1 with its
// parameters; the caller has checked the capacity.
void tritor1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l, std::int32_t ti,
             std::int32_t tj, std::int32_t tk, std::int32_t tl, std::span<const std::int32_t> bondord,
             const TriposTerms& terms);

} // namespace zam
