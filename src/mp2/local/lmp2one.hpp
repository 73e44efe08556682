// The strong pairs of local MP2 when their domains all span one space (small
// molecules, where every domain is the whole virtual space, whichever
// functions its redundancy removal kept, or one list of functions shared by
// all): one pseudo-canonical basis of that space serves every pair, so the
// exchange operators and amplitudes are kept in it (m x m per pair, in
// memory) and the residual
// R = K + F T S + S T F - sum_k f S T S becomes K + e_a T + T e_b - sum_k f T
// there (X^T S X = 1, X^T F X = diag e). The iterations visit the pairs in
// the same order and apply the same updates as over the domain functions;
// only rounding differs. Weak pairs keep their own domains: they meet the
// strong amplitudes through X^T S(domain, weak domain).
//
// Matrices are column-major; pair numbers and orbitals from 1.
#pragma once

#include "mp2/local/lmp2pairorb.hpp"
#include "mp2/local/lmp2resid.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zam {

struct OneDomain {
    std::int64_t n = 0, m = 0;   // functions of the first domain, pair-basis functions
    std::vector<std::int16_t> list; // the first strong pair's domain
    std::span<const double> ovl;
    PairOrbitals x;              // n x m over list: the basis of every strong pair
    std::map<std::vector<std::int16_t>, std::vector<double>> bases; // the basis over other domains
    std::vector<double> k, t;    // m x m per strong pair number
    std::vector<std::vector<double>> ydom; // per orbital: X^T S(domain, weak domain), m x nw
    std::vector<std::vector<double>> kweak; // K of the weak pairs, in the order they are visited

    std::span<double> kp(std::int64_t p) { return {k.data() + (p - 1) * m * m, std::size_t(m * m)}; }
    std::span<double> tp(std::int64_t p) { return {t.data() + (p - 1) * m * m, std::size_t(m * m)}; }
    std::span<const double> tp(std::int64_t p) const
    {
        return {t.data() + (p - 1) * m * m, std::size_t(m * m)};
    }
    // The shared basis over the functions of a domain (nl x m).
    const std::vector<double>& basis(std::span<const std::int16_t> domain, std::int64_t ncf);
};

// Whether the strong pairs' domains span one space and this path may take
// them: no symmetry images, the projected formalism, and either one list of
// functions for all, or (with `independent`: the redundant functions were
// removed) every domain as long as the virtual space (nvirt); the operators
// and amplitudes of all strong pairs within `max_words` doubles.
bool one_domain(const Lmp2PairTabs& tabs, bool unprojected, bool independent, std::int64_t nvirt,
                std::int64_t max_words);

// The shared basis (square, or with the overlap's near-null space dropped
// when `square` is false) and room for the pairs' operators and amplitudes;
// with weak pairs, the overlaps of the basis with every weak domain.
OneDomain one_domain_setup(const Lmp2PairTabs& tabs, std::span<const double> ovl, std::span<const double> fck,
                           bool square);

// K over the domain functions of pair p -> W^T K W (W its shared basis),
// stored for pair p.
void one_operator(OneDomain& od, const Lmp2PairTabs& tabs, std::int64_t p, std::span<const double> kdomain);

// R of strong pair p = (i, j) in the shared basis (m x m).
std::vector<double> one_residual(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                                 const Lmp2Amps& amps, std::int64_t p, Lmp2Clocks& clocks);

// T_p += -R / (e_a + e_b - shift); deltat takes the largest |increment|.
void one_update(OneDomain& od, std::int64_t p, std::span<const double> r, double shift, double& deltat);

// The strong pairs' coupling into the residual r (ni x nj) of weak pair
// (i, j), as the weak residual over the domain functions adds it.
void one_weak_coupling(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                       std::int64_t i, std::int64_t j, std::span<double> r, Lmp2Clocks& clocks);

// W T_p W^T: the amplitudes of pair p over its domain functions.
std::vector<double> one_domain_amplitudes(OneDomain& od, const Lmp2PairTabs& tabs, std::int64_t p);

} // namespace zam
