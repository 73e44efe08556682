// Dual-basis MP2: the SCF ran in a small basis whose shells are all shells
// of the current (extended) basis; the occupied orbitals are the SCF's,
// written in the extended basis, the virtual ones are those of the
// extended-basis Fock matrix of the SCF density with the occupied space
// projected out, and the occupied-virtual block of that Fock matrix gives
// the singles correction.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Small shell s (1-based) is extended shell map_s2b[s - 1]; small function
// f is extended function maf_s2b[f - 1].
struct DualMaps {
    std::int64_t ncs_sm = 0;
    std::int64_t ncf_sm = 0;
    std::vector<std::int32_t> map_s2b;
    std::vector<std::int32_t> maf_s2b;
};

// For every small shell the first extended shell of its type on the same
// centre whose first primitive has the same exponent and first coefficient
// (relative 2^-52 of the larger magnitude); its functions map onto that
// shell's from its first on. A small shell without a partner ends the run ("shell of
// small basis not found in ext. basis"). Basis data: 13 reals per primitive
// (exponent, first coefficient, ...); shell tables of 12 words.
void check_if_included(std::span<const double> big_data, const InxTable& big, std::int64_t ncs,
                       std::span<const double> small_data, const InxTable& small, std::int64_t ncs_sm, DualMaps& maps);

// The maps of the small basis the last SCF left on tape 4 (records
// `smallbas`, `smallinx`, named integers `ncs_sm`, `ncf_sm`, `nsh_sm`).
DualMaps mapsmall(const InxTable& inx, std::int64_t ncs, std::span<const double> basdat);

// Narrows the shell lists of positions 2 and 4 of the MP2 integral task
// (named integers `list_2`, `list_4`, lengths `ncs_2`, `ncs_4`) to the
// extended shells that carry the small basis: the occupied orbitals that
// those positions meet vanish elsewhere. The lists keep their storage; the
// shells go in ascending order, as the blocking of a list expects. Call
// after the task is set up and before the first integral.
void duallist(const DualMaps& maps);

// Orbitals (cano, n x n by columns) and orbital energies of the dual-basis
// run from the small-basis SCF records; returns the singles correction
// -2 sum_ia f_ia^2 / (e_a - e_i). thresh may be sharpened for a nearly
// linearly dependent extended basis. The zero eigenvalues of the projected
// Fock matrix are the nocc smallest in magnitude (a cation has virtual
// energies below zero).
double get_mix(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, const DualMaps& maps, std::int64_t nocc,
               double& thresh, std::vector<double>& cano, std::vector<double>& epsi);

// -2 sum_ia F(i, a)^2 / (e(nocc + a) - e(i)), F nocc x nvirt by columns.
double singles_mp2(std::int64_t nocc, std::int64_t nvirt, std::span<const double> f, std::span<const double> e);

} // namespace zam
