// Strong pairs that share one domain (see lmp2one.hpp).
#include "mp2/local/lmp2one.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "mp2/local/lmp2blocks.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2pairorb.hpp"
#include "mp2/local/lmp2store.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace zam {

namespace {

using i64 = std::int64_t;
using i16 = std::int16_t;

std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

void gemm(char ta, char tb, i64 m, i64 n, i64 k, double alpha, const double* a, i64 lda, const double* b, i64 ldb,
          double beta, double* c)
{
    if (m < 1 || n < 1 || k < 1)
        return;
    la::dgemm(ta, tb, la::Int(m), la::Int(n), la::Int(k), alpha, a, la::Int(lda), b, la::Int(ldb), beta, c,
              la::Int(m));
}

std::span<const i16> weak_domain(const Lmp2PairTabs& tabs, i64 orbital)
{
    return tabs.wdom.subspan(std::size_t((orbital - 1) * tabs.ncf), std::size_t(tabs.nwdom[std::size_t(orbital - 1)]));
}

// The term c T_ab of the amplitudes of strong pair (a, b) in the orientation
// a first (the stored block is that of the larger orbital first), or false
// when (a, b) is not strong.
bool strong_term(const OneDomain& od, const Lmp2PairTabs& tabs, i64 a, i64 b, double c, BlockTerm& term)
{
    if (tabs.ns[at(a, b, tabs.nval)] != 0)
        return false;
    const i64 q = tabs.sn[std::size_t(tabs.pi[at(a, b, tabs.nval)] - 1)];
    term = {od.tp(q).data(), c, a < b};
    return true;
}

// acc += 2 c Y_a W (m x nb; first: b is the sum's fixed orbital) or
// 2 c W Y_b^T (na x m; a fixed) for weak pair (a, b), a first, whose
// amplitudes W (twice the stored block, as the coupling takes them) live on
// the weak domains of a and b: the sum's weak blocks meet the fixed
// orbital's overlaps once, after the sum.
void add_weak(const OneDomain& od, const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 a, i64 b, double c,
              bool first, std::span<double> acc)
{
    const i64 g = tabs.nstrong + tabs.w[at(a, b, tabs.nval)];
    Lmp2Block x = fetch_weak(tabs, amps, g);
    if (a < b)
        x.transpose();
    const i64 m = od.m;
    if (first) {
        const std::vector<double>& ya = od.ydom[std::size_t(a - 1)];
        gemm('N', 'N', m, x.cols, x.rows, 2.0 * c, ya.data(), m, x.t.data(), x.rows, 1.0, acc.data());
    } else {
        const std::vector<double>& yb = od.ydom[std::size_t(b - 1)];
        gemm('N', 'T', x.rows, m, x.cols, 2.0 * c, x.t.data(), x.rows, yb.data(), m, 1.0, acc.data());
    }
}

bool weak_pair(const Lmp2PairTabs& tabs, i64 a, i64 b)
{
    return tabs.weak && tabs.ns[at(a, b, tabs.nval)] != 0 && tabs.w[at(a, b, tabs.nval)] != 0;
}

} // namespace

i64 whole_domains(const Lmp2PairTabs& tabs, i64 nvirt)
{
    i64 count = 0;
    for (i64 p = 1; p <= tabs.nstrong; ++p)
        if (i64(strong_list(tabs, p).size()) == nvirt)
            ++count;
    return count;
}

SharedBasis one_domain(const Lmp2PairTabs& tabs, bool unprojected, bool independent, i64 nvirt, i64 max_words,
                       double* words)
{
    if (words != nullptr)
        *words = 0.0;
    if (unprojected || tabs.nsym != 0 || tabs.nstrong < 1)
        return SharedBasis::none;
    const std::span<const i16> first = strong_list(tabs, 1);
    bool same = true;
    i64 whole = 0;
    double partial_words = 0.0, domain_words = 0.0;
    std::set<std::vector<i16>> whole_lists;
    for (i64 p = 1; p <= tabs.nstrong; ++p) {
        const std::span<const i16> list = strong_list(tabs, p);
        same = same && std::equal(list.begin(), list.end(), first.begin(), first.end());
        const auto n = double(list.size());
        domain_words += n * n;
        if (i64(list.size()) == nvirt) {
            ++whole;
            whole_lists.emplace(list.begin(), list.end());
        } else {
            // its basis, K and T in it, its basis in the shared one
            partial_words += 3.0 * n * n + n + n * double(nvirt);
        }
    }
    // Besides the blocks: the shared basis over every other whole-space
    // list of functions, and with weak pairs their overlaps and operators.
    const double basis_words = whole_lists.empty() ? 0.0 : double(whole_lists.size() - 1) * double(nvirt * nvirt);
    double weak_words = 0.0;
    if (tabs.weak) {
        for (i64 o = 1; o <= tabs.nval; ++o)
            weak_words += double(nvirt) * double(tabs.nwdom[std::size_t(o - 1)]);
        for (i64 i = 1; i <= tabs.nval; ++i)
            for (i64 j = 1; j < i; ++j)
                if (tabs.w[at(i, j, tabs.nval)] != 0)
                    weak_words += double(tabs.nwdom[std::size_t(i - 1)]) * double(tabs.nwdom[std::size_t(j - 1)]);
    }
    // Every strong pair's amplitudes in the shared basis, the operators of
    // the pairs that iterate there (n^2 words each).
    const auto fits = [&](double n, i64 operators, double extra) {
        const double kept = double(tabs.nstrong + operators) * n * n + weak_words + extra;
        if (kept > double(max_words))
            return false;
        if (words != nullptr)
            *words = kept;
        return true;
    };
    if (same && !first.empty())
        return fits(double(first.size()), tabs.nstrong, 0.0) ? SharedBasis::all : SharedBasis::none;
    if (!independent || nvirt < 1)
        return SharedBasis::none;
    if (whole == tabs.nstrong)
        return fits(double(nvirt), whole, basis_words) ? SharedBasis::all : SharedBasis::none;
    // Every coupled block costs m^2 in the shared basis and n^2 over its
    // own n functions: the mixed form pays where the domains hold at least
    // half the words of the shared blocks.
    if (whole < 1 || 2.0 * domain_words < double(tabs.nstrong) * double(nvirt) * double(nvirt))
        return SharedBasis::none;
    return fits(double(nvirt), whole, partial_words + basis_words) ? SharedBasis::mixed : SharedBasis::none;
}

OneDomain one_domain_setup(const Lmp2PairTabs& tabs, std::span<const double> ovl, std::span<const double> fck,
                           bool square, SharedBasis kind, i64 nvirt)
{
    const bool mixed = kind == SharedBasis::mixed;
    i64 first = 1;
    if (mixed)
        while (i64(strong_list(tabs, first).size()) != nvirt)
            ++first;
    const std::span<const i16> list = strong_list(tabs, first);
    OneDomain od;
    od.list.assign(list.begin(), list.end());
    od.ovl = ovl;
    od.x = square ? pseudo_canonical(ovl, fck, tabs.ncf, list)
                  : pseudo_canonical_reduced(ovl, fck, tabs.ncf, list, tabs.ip[0], tabs.jp[0]);
    od.n = od.x.n;
    od.m = od.x.m;
    od.t.assign(std::size_t(tabs.nstrong * od.m * od.m), 0.0);
    od.k_slot.assign(std::size_t(tabs.nstrong), -1);
    i64 whole = 0;
    for (i64 p = 1; p <= tabs.nstrong; ++p) {
        const std::span<const i16> own = strong_list(tabs, p);
        const auto n = i64(own.size());
        if (!mixed || n == nvirt) {
            od.k_slot[std::size_t(p - 1)] = std::int32_t(whole++);
            continue;
        }
        if (od.partial_index.empty())
            od.partial_index.assign(std::size_t(tabs.nstrong), -1);
        od.partial_index[std::size_t(p - 1)] = std::int32_t(od.partial.size());
        PartialPair& pp = od.partial.emplace_back();
        pp.n = n;
        pp.x = pseudo_canonical(ovl, fck, tabs.ncf, own);
        std::vector<double> s(std::size_t(n * od.n)), y(std::size_t(n * od.m));
        gathsub(ovl, s, tabs.ncf, n, od.n, own, list);
        gemm('N', 'N', n, od.m, od.n, 1.0, s.data(), n, od.x.orbi.data(), od.n, 0.0, y.data());
        pp.w.assign(std::size_t(od.m * pp.x.m), 0.0);
        gemm('T', 'N', od.m, pp.x.m, n, 1.0, y.data(), n, pp.x.orbi.data(), n, 0.0, pp.w.data());
    }
    // Only the whole-space pairs keep an m x m operator: a partial pair's
    // is in its pair basis.
    od.k.assign(std::size_t(whole * od.m * od.m), 0.0);
    if (tabs.weak) {
        od.ydom.resize(std::size_t(tabs.nval));
        for (i64 o = 1; o <= tabs.nval; ++o) {
            const std::span<const i16> wd = weak_domain(tabs, o);
            const auto nw = i64(wd.size());
            std::vector<double> s(std::size_t(od.n * nw));
            gathsub(ovl, s, tabs.ncf, od.n, nw, list, wd);
            std::vector<double>& y = od.ydom[std::size_t(o - 1)];
            y.assign(std::size_t(od.m * nw), 0.0);
            gemm('T', 'N', od.m, nw, od.n, 1.0, od.x.orbi.data(), od.n, s.data(), od.n, 0.0, y.data());
        }
    }
    return od;
}

const std::vector<double>& OneDomain::basis(std::span<const i16> list, i64 ncf)
{
    if (std::equal(list.begin(), list.end(), this->list.begin(), this->list.end()))
        return x.orbi;
    const std::vector<i16> key(list.begin(), list.end());
    const auto found = bases.find(key);
    if (found != bases.end())
        return found->second;
    // The functions of this domain span the same space: the shared basis
    // over them is S_ll^(-1) S(list, shared list) X.
    const auto nl = i64(list.size());
    std::vector<double> sll(std::size_t(nl * nl)), sl1(std::size_t(nl * n));
    gathsub(ovl, sll, ncf, nl, nl, list, list);
    gathsub(ovl, sl1, ncf, nl, n, list, this->list);
    std::vector<double> w(std::size_t(nl * m));
    gemm('N', 'N', nl, m, n, 1.0, sl1.data(), nl, x.orbi.data(), n, 0.0, w.data());
    if (la::dposv('U', la::Int(nl), la::Int(m), sll.data(), la::Int(nl), w.data(), la::Int(nl)) != 0)
        fatalerr(1, "mp2iter", "overlap of a local domain not positive definite", nl, 0);
    return bases.emplace(key, std::move(w)).first->second;
}

void one_operator(OneDomain& od, const Lmp2PairTabs& tabs, i64 p, std::span<const double> kdomain)
{
    if (!od.whole(p))
        return;
    const std::span<const i16> list = strong_list(tabs, p);
    const i64 nl = i64(list.size()), m = od.m;
    const std::vector<double>& w = od.basis(list, tabs.ncf);
    std::vector<double> kw(std::size_t(nl * m));
    gemm('N', 'N', nl, m, nl, 1.0, kdomain.data(), nl, w.data(), nl, 0.0, kw.data());
    gemm('T', 'N', m, m, nl, 1.0, w.data(), nl, kw.data(), nl, 0.0, od.kp(p).data());
}

namespace {

// r += the coupling sums of strong pair (i, j) in the shared basis (m x m):
// sum_k -f_ik T_kj, and -f_kj T_ik, or for a diagonal pair the first sum
// and its transpose. The strong blocks of both sums go into r in grouped
// sweeps; the weak blocks meet the fixed orbital's overlaps after their sum.
void add_coupling(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc, const Lmp2Amps& amps,
                  i64 i, i64 j, std::span<double> r)
{
    const i64 m = od.m, nval = tabs.nval;
    std::vector<BlockTerm> terms;
    terms.reserve(std::size_t(4 * nval));
    std::vector<double> z, acc;
    for (const bool first : {true, false}) {
        // For a diagonal pair the second sum is the transpose of the first.
        if (!first && i == j)
            break;
        const i64 fixed = first ? j : i;
        const i64 nf = tabs.weak ? tabs.nwdom[std::size_t(fixed - 1)] : 0;
        bool weak = false;
        for (i64 kk = 1; kk <= nval; ++kk) {
            const i64 a = first ? kk : i, b = first ? j : kk;
            const double c = first ? -floc[at(i, kk, nval)] : -floc[at(kk, j, nval)];
            BlockTerm term;
            if (strong_term(od, tabs, a, b, c, term))
                terms.push_back(term);
            else if (weak_pair(tabs, a, b)) {
                if (!weak)
                    acc.assign(std::size_t(m * nf), 0.0);
                add_weak(od, tabs, amps, a, b, c, first, acc);
                weak = true;
            }
        }
        if (!weak)
            continue;
        z.assign(std::size_t(m * m), 0.0);
        const std::vector<double>& y = od.ydom[std::size_t(fixed - 1)];
        if (first)
            gemm('N', 'T', m, m, nf, 1.0, acc.data(), m, y.data(), m, 0.0, z.data());
        else
            gemm('N', 'N', m, m, nf, 1.0, y.data(), m, acc.data(), nf, 0.0, z.data());
        for (std::size_t q = 0; q < z.size(); ++q)
            r[q] += z[q];
        if (i == j)
            add_turned(r, z, m);
    }
    add_blocks(r, m, terms, i == j);
}

} // namespace

std::vector<double> one_residual(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                                 const Lmp2Amps& amps, i64 p, Lmp2Clocks& clocks)
{
    const double t0 = cputime();
    const i64 m = od.m;
    const i64 i = tabs.ip[std::size_t(p - 1)], j = tabs.jp[std::size_t(p - 1)];
    const std::span<const double> k = od.kp(p);
    const std::span<const double> t = od.tp(p);
    std::vector<double> r(k.begin(), k.end());
    add_diagonal_terms(r, t, od.x.eigi, m);
    const double t1 = cputime();
    add_coupling(od, tabs, floc, amps, i, j, r);
    clocks.coupling += cputime() - t1;
    clocks.resid += cputime() - t0;
    return r;
}

std::vector<double> partial_residual(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc,
                                     const Lmp2Amps& amps, i64 p, Lmp2Clocks& clocks)
{
    const double t0 = cputime();
    const PartialPair& pp = od.part(p);
    const i64 q = pp.x.m, m = od.m;
    const i64 i = tabs.ip[std::size_t(p - 1)], j = tabs.jp[std::size_t(p - 1)];
    std::vector<double> r = pp.kq;
    add_diagonal_terms(r, pp.tq, pp.x.eigi, q);
    const double t1 = cputime();
    std::vector<double> c(std::size_t(m * m), 0.0), cw(std::size_t(m * q));
    add_coupling(od, tabs, floc, amps, i, j, c);
    const double t2 = cputime();
    gemm('N', 'N', m, q, m, 1.0, c.data(), m, pp.w.data(), m, 0.0, cw.data());
    gemm('T', 'N', q, q, m, 1.0, pp.w.data(), m, cw.data(), m, 1.0, r.data());
    clocks.projection += cputime() - t2;
    clocks.coupling += cputime() - t1;
    clocks.resid += cputime() - t0;
    return r;
}

namespace {

// The increment dq (pair basis) of partial pair p: its amplitudes there and
// its shared slot (W dq W^T), which is all the coupling sums read.
void partial_apply(OneDomain& od, i64 p, std::span<const double> dq)
{
    PartialPair& pp = od.part(p);
    const i64 q = pp.x.m, m = od.m;
    for (std::size_t e = 0; e < dq.size(); ++e)
        pp.tq[e] += dq[e];
    std::vector<double> wd(std::size_t(m * q));
    gemm('N', 'N', m, q, q, 1.0, pp.w.data(), m, dq.data(), q, 0.0, wd.data());
    gemm('N', 'T', m, m, q, 1.0, wd.data(), m, pp.w.data(), m, 1.0, od.tp(p).data());
}

} // namespace

void partial_increment(OneDomain& od, i64 p, std::span<const double> r, double shift, double& deltat)
{
    const PartialPair& pp = od.part(p);
    std::vector<double> dq(r.size(), 0.0);
    deltat = std::max(deltat, add_increment(dq, r, pp.x.eigi, pp.x.m, shift));
    partial_apply(od, p, dq);
}

std::vector<double> partial_amplitudes(const OneDomain& od, i64 p)
{
    const PartialPair& pp = od.part(p);
    const i64 n = pp.n, q = pp.x.m;
    std::vector<double> xt(std::size_t(n * q)), t(std::size_t(n * n));
    gemm('N', 'N', n, q, q, 1.0, pp.x.orbi.data(), n, pp.tq.data(), q, 0.0, xt.data());
    gemm('N', 'T', n, n, q, 1.0, xt.data(), n, pp.x.orbi.data(), n, 0.0, t.data());
    return t;
}

double partial_energy(const OneDomain& od, i64 p, i64 i, i64 j)
{
    const PartialPair& pp = od.part(p);
    return pener(pp.kq, pp.tq, pp.x.m, i, j, p, 0);
}

void partial_first(OneDomain& od, i64 p, std::span<const double> kdomain, double shift, double& deltat)
{
    PartialPair& pp = od.part(p);
    const i64 n = pp.n, q = pp.x.m;
    std::vector<double> tmp(std::size_t(q * n));
    pp.kq.assign(std::size_t(q * q), 0.0);
    pp.tq.assign(pp.kq.size(), 0.0);
    gemm('T', 'N', q, n, n, 1.0, pp.x.orbi.data(), n, kdomain.data(), n, 0.0, tmp.data());
    gemm('N', 'N', q, q, n, 1.0, tmp.data(), q, pp.x.orbi.data(), n, 0.0, pp.kq.data());
    partial_increment(od, p, pp.kq, shift, deltat);
}

void one_update(OneDomain& od, i64 p, std::span<const double> r, double shift, double& deltat)
{
    deltat = std::max(deltat, add_increment(od.tp(p), r, od.x.eigi, od.m, shift));
}

void one_weak_coupling(const OneDomain& od, const Lmp2PairTabs& tabs, std::span<const double> floc, i64 i, i64 j,
                       std::span<double> r, Lmp2Clocks& clocks)
{
    if (i == j)
        fatalerr(1, "tcouplw", "error", i, j);
    const double t0 = cputime();
    const i64 m = od.m, nval = tabs.nval;
    const std::vector<double>& yi = od.ydom[std::size_t(i - 1)];
    const std::vector<double>& yj = od.ydom[std::size_t(j - 1)];
    const i64 ni = tabs.nwdom[std::size_t(i - 1)], nj = tabs.nwdom[std::size_t(j - 1)];
    std::vector<double> z(std::size_t(m * m)), zy(std::size_t(m * nj));
    std::vector<BlockTerm> terms;
    terms.reserve(std::size_t(nval));
    // Besides the pair itself only the strong pairs: a weak pair couples to
    // no other weak pair.
    for (const bool first : {true, false}) {
        terms.clear();
        for (i64 kk = 1; kk <= nval; ++kk) {
            const i64 a = first ? kk : i, b = first ? j : kk;
            BlockTerm term;
            if (strong_term(od, tabs, a, b, first ? -floc[at(i, kk, nval)] : -floc[at(kk, j, nval)], term))
                terms.push_back(term);
        }
        if (terms.empty())
            continue;
        std::fill(z.begin(), z.end(), 0.0);
        add_blocks(z, m, terms, false);
        subhtr(z, m);
        gemm('N', 'N', m, nj, m, 1.0, z.data(), m, yj.data(), m, 0.0, zy.data());
        gemm('T', 'N', ni, nj, m, 1.0, yi.data(), m, zy.data(), m, 1.0, r.data());
    }
    clocks.coupling += cputime() - t0;
}

std::vector<double> one_domain_amplitudes(OneDomain& od, const Lmp2PairTabs& tabs, i64 p)
{
    const std::span<const i16> list = strong_list(tabs, p);
    const i64 n = i64(list.size()), m = od.m;
    const std::vector<double>& w = od.basis(list, tabs.ncf);
    std::vector<double> wt(std::size_t(n * m)), out(std::size_t(n * n));
    gemm('N', 'N', n, m, m, 1.0, w.data(), n, od.tp(p).data(), m, 0.0, wt.data());
    gemm('N', 'T', n, n, m, 1.0, wt.data(), n, w.data(), n, 0.0, out.data());
    return out;
}

} // namespace zam
