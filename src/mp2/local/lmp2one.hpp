// The strong pairs of local MP2 whose domains span one space (small
// molecules, where every domain is the whole virtual space, whichever
// functions its redundancy removal kept, or one list of functions shared by
// all): one pseudo-canonical basis of that space serves every such pair, so
// the exchange operators and amplitudes are kept in it (m x m per pair, in
// memory) and the residual
// R = K + F T S + S T F - sum_k f S T S becomes K + e_a T + T e_b - sum_k f T
// there (X^T S X = 1, X^T F X = diag e). The iterations visit the pairs in
// the same order and apply the same updates as over the domain functions;
// only rounding differs. Weak pairs keep their own domains: they meet the
// strong amplitudes through X^T S(domain, weak domain).
//
// Where only some domains span the whole virtual space (independent
// functions), the others (partial pairs) keep their own domain functions,
// pair basis and amplitudes T_p over them, and besides hold, in the shared
// slot, Y_p^T T_p Y_p with Y_p = S(L_p, shared list) X. Every projected
// function lies in the virtual space, which X spans, so S(A, B) = Y_A Y_B^T
// for any two lists: a partial block enters a whole-space residual as that
// product, and the coupling sum Z formed in the shared basis enters a
// partial residual as Y_p Z Y_p^T, both the products S(L_p, L_k) T_k S(L_k,
// L_p) of the domain functions. A partial pair's amplitudes are kept in
// its own pseudo-canonical basis too, so its residual there needs no
// products with F and S over the domain functions.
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

// A strong pair over part of the virtual space.
struct PartialPair {
    std::int64_t n = 0;  // its domain functions
    PairOrbitals x;      // its pair basis X_p (n x q)
    std::vector<double> w; // Y^T X_p, m x q (Y = S(domain, shared list) X): the pair basis in the shared one
    std::vector<double> kq, tq; // K and T in the pair basis (q x q)
};

struct OneDomain {
    std::int64_t n = 0, m = 0;   // functions of the shared list, pair-basis functions
    std::vector<std::int16_t> list; // the first whole-space strong pair's domain
    std::span<const double> ovl;
    PairOrbitals x;              // n x m over list: the basis of every strong pair
    std::map<std::vector<std::int16_t>, std::vector<double>> bases; // the basis over other domains
    std::vector<double> k, t;    // m x m: K per whole-space pair (k_slot), T per strong pair number
    std::vector<std::int32_t> k_slot; // by strong pair number: its block of k, -1 for a partial pair
    std::vector<std::vector<double>> ydom; // per orbital: X^T S(domain, weak domain), m x nw
    std::vector<std::vector<double>> kweak; // K of the weak pairs, in the order they are visited
    // By strong pair number (empty: every pair in the shared basis); a
    // partial pair keeps its K in its pair basis (kq).
    std::vector<std::int32_t> partial_index;
    std::vector<PartialPair> partial;

    bool whole(std::int64_t p) const { return partial_index.empty() || partial_index[std::size_t(p - 1)] < 0; }
    PartialPair& part(std::int64_t p) { return partial[std::size_t(partial_index[std::size_t(p - 1)])]; }
    const PartialPair& part(std::int64_t p) const { return partial[std::size_t(partial_index[std::size_t(p - 1)])]; }

    std::span<double> kp(std::int64_t p) { return {k.data() + k_slot[std::size_t(p - 1)] * m * m, std::size_t(m * m)}; }
    std::span<const double> kp(std::int64_t p) const
    {
        return {k.data() + k_slot[std::size_t(p - 1)] * m * m, std::size_t(m * m)};
    }
    std::span<double> tp(std::int64_t p) { return {t.data() + (p - 1) * m * m, std::size_t(m * m)}; }
    std::span<const double> tp(std::int64_t p) const
    {
        return {t.data() + (p - 1) * m * m, std::size_t(m * m)};
    }
    // The shared basis over the functions of a domain (nl x m).
    const std::vector<double>& basis(std::span<const std::int16_t> domain, std::int64_t ncf);
};

// The strong pairs whose domains have nvirt functions (the whole virtual
// space when the redundant functions were removed).
std::int64_t whole_domains(const Lmp2PairTabs& tabs, std::int64_t nvirt);

// How the strong pairs iterate: each over its own domain functions (none),
// all in the shared basis (all), or the whole-space ones in it and the
// others over their functions (mixed).
enum class SharedBasis { none, all, mixed };

// The shared basis needs no symmetry images and the projected formalism.
// It takes all pairs when one list of functions serves all, or (with
// `independent`: the redundant functions were removed) every domain is as
// long as the virtual space (nvirt); with `independent` it takes the
// whole-space pairs beside the others where the domain blocks (n^2 each)
// hold at least half the words of the shared ones (m^2). Everything it
// keeps in memory (per pair an m x m amplitude block, per whole-space pair
// an m x m operator, per partial pair its basis, K and T in it and its
// basis in the shared one, the shared basis over every other
// whole-space list, the weak domains' overlaps and the weak operators)
// within `max_words` doubles; `words` (where given) learns what the chosen
// form keeps (0 for none).
SharedBasis one_domain(const Lmp2PairTabs& tabs, bool unprojected, bool independent, std::int64_t nvirt,
                       std::int64_t max_words, double* words = nullptr);

// The shared basis (square, or with the overlap's near-null space dropped
// when `square` is false; over the first whole-space domain in the mixed
// case, whose partial pairs get their overlaps Y with it) and room for the
// pairs' operators and amplitudes; with weak pairs, the overlaps of the
// basis with every weak domain.
OneDomain one_domain_setup(const Lmp2PairTabs& tabs, std::span<const double> ovl, std::span<const double> fck,
                           bool square, SharedBasis kind, std::int64_t nvirt);

// K over the domain functions of pair p -> W^T K W (W its shared basis),
// stored for whole-space pair p; a partial pair's K goes into its pair
// basis (partial_first).
void one_operator(OneDomain& od, const Lmp2PairTabs& tabs, std::int64_t p, std::span<const double> kdomain);

// R of strong pair p = (i, j) in the shared basis (m x m).
std::vector<double> one_residual(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                                 const Lmp2Amps& amps, std::int64_t p, Lmp2Clocks& clocks);

// R of partial pair p = (i, j) in its pair basis (q x q): K + e_a T + T e_b
// + W^T Z W with Z the coupling sum in the shared basis. Its amplitudes are
// kept there (T over the domain functions is X_p T X_p^T), so the domain's
// F T S + S T F are the diagonal terms.
std::vector<double> partial_residual(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                                     const Lmp2Amps& amps, std::int64_t p, Lmp2Clocks& clocks);

// T_p += -R / (e_a + e_b - shift) (shared basis); deltat takes the largest
// |increment|.
void one_update(OneDomain& od, std::int64_t p, std::span<const double> r, double shift, double& deltat);

// The increment -R / (e_a + e_b - shift) of partial pair p from its residual
// in the pair basis: added to its amplitudes there and, as W dq W^T, to its
// shared slot. deltat takes the largest |increment| in the pair basis. Its
// amplitudes over the domain functions wait for partial_amplitudes: the
// passes read only the pair basis and the shared slot.
void partial_increment(OneDomain& od, std::int64_t p, std::span<const double> r, double shift, double& deltat);

// X T_q X^T: the amplitudes of partial pair p over its domain functions.
std::vector<double> partial_amplitudes(const OneDomain& od, std::int64_t p);

// The energy of partial pair (i, j) from its K and T in the pair basis: the
// pair energy is a trace, tr((K - K^T/2)^T T), which X^T . X keeps.
double partial_energy(const OneDomain& od, std::int64_t p, std::int64_t i, std::int64_t j);

// The first amplitudes of partial pair p from its K over the domain
// functions, as partial_increment gives them from R = K.
void partial_first(OneDomain& od, std::int64_t p, std::span<const double> kdomain, double shift, double& deltat);

// The strong pairs' coupling into the residual r (ni x nj) of weak pair
// (i, j), as the weak residual over the domain functions adds it.
void one_weak_coupling(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                       std::int64_t i, std::int64_t j, std::span<double> r, Lmp2Clocks& clocks);

// W T_p W^T: the amplitudes of whole-space pair p over its domain functions.
std::vector<double> one_domain_amplitudes(OneDomain& od, const Lmp2PairTabs& tabs, std::int64_t p);

} // namespace zam
