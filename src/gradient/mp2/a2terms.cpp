// The A2 terms of the MP2 gradient (see a2terms.hpp).
#include "gradient/mp2/a2terms.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lanes.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "gradient/forc2e.hpp"
#include "gradient/mp2/d1terms.hpp"
#include "gradient/mp2/mp2gutil.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zam {

namespace {

using la::Int;

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

// TAO(l, k) = sum_ij C(l, i) TMO(i, j) C(k, j) for l in list2, k in list1,
// zero elsewhere.
void backtr2(std::span<double> tao, std::int64_t ncf, std::int64_t nact, std::span<const std::int32_t> list1,
             std::span<const std::int32_t> list2, std::span<const double> occu, std::span<const double> tmo)
{
    std::fill(tao.begin(), tao.end(), 0.0);
    const std::int64_t nk = std::int64_t(list1.size()), nl = std::int64_t(list2.size());
    if (nk == 0 || nl == 0)
        return;
    std::vector<double> c2(sz(nl * nact)), c1(sz(nk * nact)), half(sz(nl * nact)), t(sz(nl * nk));
    for (std::int64_t i = 0; i < nact; ++i) {
        for (std::int64_t w = 0; w < nl; ++w)
            c2[sz(w + nl * i)] = occu[sz((list2[sz(w)] - 1) + ncf * i)];
        for (std::int64_t v = 0; v < nk; ++v)
            c1[sz(v + nk * i)] = occu[sz((list1[sz(v)] - 1) + ncf * i)];
    }
    la::dgemm('N', 'N', Int(nl), Int(nact), Int(nact), 1.0, c2.data(), Int(nl), tmo.data(), Int(nact), 0.0,
              half.data(), Int(nl));
    la::dgemm('N', 'T', Int(nl), Int(nk), Int(nact), 1.0, half.data(), Int(nl), c1.data(), Int(nk), 0.0, t.data(),
              Int(nl));
    for (std::int64_t v = 0; v < nk; ++v)
        for (std::int64_t w = 0; w < nl; ++w)
            tao[sz((list2[sz(w)] - 1) + ncf * (list1[sz(v)] - 1))] = t[sz(w + nl * v)];
}

// The derivative integrals of one shell pair, block by block.
template <class Contract>
void mp2dforc(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t jcs, std::span<const double> ds,
              const Contract& contract)
{
    each_pair_piece(inx, thresh, ics, jcs, ds, "mp2d", 6, "forc", [&](const Calcint2Result& result, const I4View& labels) {
        const std::int64_t nq = result.nq, ng = result.ngc;
        const std::array<std::int64_t, 3> pos = labpos(nq, ng);
        std::vector<std::int32_t> firsts(sz(4 * nq * ng)), sizes(4), ncomb(sz(nq));
        for (std::int64_t k = 0; k < 4 * nq * ng; ++k)
            firsts[sz(k)] = labels.get(pos[0] + k);
        for (std::int64_t k = 0; k < 4; ++k)
            sizes[sz(k)] = labels.get(pos[1] + k);
        for (std::int64_t k = 0; k < nq; ++k)
            ncomb[sz(k)] = labels.get(pos[2] + k);
        const ForcBlock block{work_span(result.ibuf, 9 * nq * result.ncomp * ng), nq, ng, result.ncomp, firsts, sizes,
                              ncomb};
        contract(block);
    });
}

// The Schwarz table bounds the integrals, not their derivatives, and a
// force sums very many quartets near the threshold: weighed with the bare
// largest density the screen dropped derivative quartets whose sum moved
// the forces by 1e-6 to 1e-5 (methane, silane in cc-pVTZ). The error grows
// with the molecule: a margin of 100 leaves methane within 1e-8 of psi4
// but disilane's Si force 1.2e-6 from the energy's differences; 1e4
// leaves 4e-7 there, as does screening everything at 1e-12 (the forc step
// then takes a fifth longer).
constexpr double derivative_margin = 1.0e4;

} // namespace

double mp2d_screen(std::span<const double> g, std::int64_t nblocks, std::int64_t ncf, const InxTable& inx,
                   std::int64_t ncs, std::span<double> ds)
{
    std::vector<double> wmax(sz(ncf * ncf), 0.0);
    for (std::int64_t b = 0; b < nblocks; ++b)
        for (std::int64_t q = 0; q < ncf * ncf; ++q)
            wmax[sz(q)] = std::max(wmax[sz(q)], std::abs(g[sz(q + ncf * ncf * b)]));
    double top = 0.0;
    for (std::int64_t sb = 1; sb <= ncs; ++sb)
        for (std::int64_t sa = 1; sa <= ncs; ++sa) {
            double m = 0.0;
            for (std::int64_t k = inx.get(sb, 11) + 1; k <= inx.get(sb, 10); ++k)
                for (std::int64_t l = inx.get(sa, 11) + 1; l <= inx.get(sa, 10); ++l)
                    m = std::max(m, wmax[sz((l - 1) + ncf * (k - 1))]);
            m = std::min(derivative_margin * m, 1.0);
            top = std::max(top, m);
            ds[sz((sa - 1) + ncs * (sb - 1))] = m * m;
        }
    return top * top;
}

double mp2d_weight(std::int64_t s1, std::int64_t s2, std::int64_t s3, std::int64_t s4)
{
    const auto pairno = [](std::int64_t x, std::int64_t y) {
        const std::int64_t hi = std::max(x, y), lo = std::min(x, y);
        return hi * (hi - 1) / 2 + lo;
    };
    double w = s1 == s2 ? 0.5 : 1.0;
    if (s3 == s4)
        w *= 0.5;
    if (pairno(s1, s2) == pairno(s3, s4))
        w *= 0.5;
    return w;
}

void mp2dcontr(std::int64_t ncf, const ForcBlock& block, std::span<const std::int32_t> centre, double thresh,
               std::span<const double> g, std::int64_t ifirst, std::int64_t jfirst, std::int64_t jlast,
               std::span<const std::int32_t> fmap, std::int64_t ics, std::int64_t jcs, std::span<double> forces,
               std::int32_t nprint)
{
    const std::int64_t nq = block.nq, ng = block.ngc, nint = block.nint;
    const std::array<std::int64_t, 4> len{block.sizes[0], block.sizes[1], block.sizes[2], block.sizes[3]};
    const std::int64_t nfunc = len[0] * len[1] * len[2] * len[3];
    const std::int64_t nfj = jlast - jfirst + 1;
    // Positions (0-based) of mu, k, nu, l in the quartet, by quartet order.
    for (std::int64_t m = 0; m < nq; ++m)
        for (std::int64_t c = 0; c < ng; ++c) {
            if (!block.ncomb.empty() && c >= block.ncomb[sz(m)])
                continue;
            std::array<std::int64_t, 4> a{}, s{}, at{};
            for (std::size_t p = 0; p < 4; ++p) {
                a[p] = block.firsts[sz(4 * (m * ng + c)) + p];
                s[p] = fmap[sz(a[p])];
                at[p] = centre[sz(a[p])];
            }
            const double w = mp2d_weight(s[0], s[1], s[2], s[3]);
            std::array<double, 9> acc{};
            const double* base = block.values.data() + 9 * (m + nq * nint * c);
            if (nprint >= 5) {
                for (std::int64_t t = 0; t < nfunc; ++t) {
                    std::array<std::int64_t, 4> f{};
                    std::int64_t rest = t;
                    for (std::size_t p = 4; p-- > 0;) {
                        f[p] = a[p] + rest % len[p] + 1;
                        rest /= len[p];
                    }
                    const double* v = base + 9 * nq * t;
                    const double k = w * thresh;
                    io::writef(6, "(4(I2,1X),3X,4(F12.7,2X),/,15X,4(F12.7,2X),/,15X,4(F12.7,2X))", f[0], f[1], f[2],
                               f[3], k * v[0], k * v[1], k * v[2], -k * (v[0] + v[1] + v[2]), k * v[3], k * v[4],
                               k * v[5], -k * (v[3] + v[4] + v[5]), k * v[6], k * v[7], k * v[8],
                               -k * (v[6] + v[7] + v[8]));
                }
            }
            for (const auto& arr : quartet_orders) {
                if (s[sz(arr[0])] != ics || s[sz(arr[2])] != jcs)
                    continue;
                for (std::int64_t t = 0; t < nfunc; ++t) {
                    std::array<std::int64_t, 4> f{};
                    std::int64_t rest = t;
                    for (std::size_t p = 4; p-- > 0;) {
                        f[p] = a[p] + rest % len[p] + 1;
                        rest /= len[p];
                    }
                    const std::int64_t mu = f[sz(arr[0])], k = f[sz(arr[1])], nu = f[sz(arr[2])], l = f[sz(arr[3])];
                    const double x =
                        g[sz((l - 1) + ncf * ((k - 1) + ncf * ((nu - jfirst) + nfj * (mu - ifirst))))];
                    if (x == 0.0)
                        continue;
                    const double* v = base + 9 * nq * t;
                    for (std::size_t e = 0; e < 9; ++e)
                        acc[e] += x * v[e];
                }
            }
            for (double& e : acc)
                e *= w;
            for (std::size_t d = 0; d < 3; ++d) {
                const double c1 = acc[3 * d], c2 = acc[3 * d + 1], c3 = acc[3 * d + 2];
                forces[sz(3 * (at[0] - 1)) + d] -= c1;
                forces[sz(3 * (at[1] - 1)) + d] -= c2;
                forces[sz(3 * (at[2] - 1)) + d] -= c3;
                forces[sz(3 * (at[3] - 1)) + d] += c1 + c2 + c3;
            }
        }
}

namespace {

using Shells4 = std::array<std::int64_t, 4>;

// The orders in which the pair path meets one quartet of shells: the pair
// (mu, nu) = (L[0], L[2]) with L[0] >= L[2], each order once, with the
// position map that takes the given order to it.
struct Listing {
    Shells4 shells;
    std::array<int, 4> map;
};
struct Listings {
    std::array<Listing, 8> at{};
    int n = 0;
};

Listings listings_of(const Shells4& s)
{
    Listings out;
    for (const auto& m : quartet_orders) {
        const Shells4 l{s[sz(m[0])], s[sz(m[1])], s[sz(m[2])], s[sz(m[3])]};
        if (l[0] < l[2])
            continue;
        // A pass with mu and nu in one shell meets (a x | a y) and (a y | a x)
        // once: the quartet orders applied to it cover both.
        const auto same = [](const Shells4& u, const Shells4& v) {
            return u == v || (u[0] == u[2] && u[0] == v[0] && u[2] == v[2] && u[1] == v[3] && u[3] == v[1]);
        };
        bool seen = false;
        for (int k = 0; k < out.n; ++k)
            seen = seen || same(out.at[sz(k)].shells, l);
        if (!seen)
            out.at[sz(out.n++)] = {l, m};
    }
    return out;
}

std::int64_t shell_pair(std::int64_t a, std::int64_t b) { return a * (a - 1) / 2 + b - 1; }

const PairRange every_pair{0, std::numeric_limits<std::int64_t>::max()};

// The order in which a quartet is computed for the pairs of a run: the
// largest pair (mu, nu) of the run, then the largest partners; zeros when
// no pair of the run meets it.
Shells4 computed_order(const Listings& ls, const PairRange& range)
{
    const auto key = [](const Shells4& l) { return std::array{l[0], l[2], l[1], l[3]}; };
    Shells4 best{};
    for (int k = 0; k < ls.n; ++k) {
        const Shells4& l = ls.at[sz(k)].shells;
        if (range.holds(l[0], l[2]) && key(l) > key(best))
            best = l;
    }
    return best;
}

} // namespace

bool PairRange::holds(std::int64_t a, std::int64_t b) const
{
    const std::int64_t p = shell_pair(a, b);
    return p >= first && p < last;
}

namespace {

// A quartet of shells as the integral's permutations leave it: its two
// pairs ordered, then the pairs.
std::array<std::int64_t, 2> quartet_key(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d)
{
    const std::int64_t p = shell_pair(std::max(a, b), std::min(a, b));
    const std::int64_t q = shell_pair(std::max(c, d), std::min(c, d));
    return {std::max(p, q), std::min(p, q)};
}

} // namespace

std::int64_t QuartetImages::weight(const std::array<std::int64_t, 4>& s) const
{
    std::array<std::int64_t, 8> ops{};
    return weight(s, ops);
}

std::int64_t QuartetImages::weight(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops) const
{
    bool lowest = true;
    const std::int64_t n = walk(s, ops, &lowest);
    return lowest ? n : 0;
}

std::int64_t QuartetImages::distinct(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops) const
{
    return walk(s, ops, nullptr);
}

// The distinct images of the quartet and the operations giving them; with
// `lowest`, stops as soon as an image comes before the quartet itself (it
// is not its set's representative) and says so there.
std::int64_t QuartetImages::walk(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops,
                                 bool* lowest) const
{
    ops[0] = -1;
    if (nsym <= 0)
        return 1;
    const auto image = [&](std::int64_t shell, std::int64_t k) { return std::int64_t(shells[sz(7 * (shell - 1) + k)]); };
    std::array<std::array<std::int64_t, 2>, 8> seen{quartet_key(s[0], s[1], s[2], s[3])};
    std::int64_t n = 1;
    for (std::int64_t k = 0; k < nsym; ++k) {
        const auto q = quartet_key(image(s[0], k), image(s[1], k), image(s[2], k), image(s[3], k));
        if (lowest != nullptr && q > seen[0]) {
            *lowest = false;
            return n;
        }
        if (std::find(seen.begin(), seen.begin() + n, q) == seen.begin() + n) {
            ops[sz(n)] = k;
            seen[sz(n++)] = q;
        }
    }
    return n;
}

void symmetrise_forces(std::span<double> forces, std::int64_t na, std::int64_t nsym,
                       std::span<const std::int32_t> atoms)
{
    if (nsym <= 0)
        return;
    if (nsym > 7 || std::int64_t(atoms.size()) < na * nsym || std::int64_t(forces.size()) < 3 * na)
        fatalerr(1, "symmetrise_forces", "atom image table shorter than the group needs", std::int64_t(atoms.size()),
                 na * nsym);
    const OpSign& sign = opsign();
    std::vector<double> sum(forces.begin(), forces.begin() + std::ptrdiff_t(3 * na));
    for (std::int64_t k = 0; k < nsym; ++k) {
        const std::array<double, 3> s{double(sign.sx[sz(k)]), double(sign.sy[sz(k)]), double(sign.sz[sz(k)])};
        for (std::int64_t a = 0; a < na; ++a) {
            const std::int64_t image = atoms[sz(a + na * k)];
            if (image < 1 || image > na)
                fatalerr(1, "symmetrise_forces", "atom image out of range", image, a + 1);
            for (std::size_t d = 0; d < 3; ++d)
                sum[sz(3 * (image - 1)) + d] += s[d] * forces[sz(3 * a) + d];
        }
    }
    for (std::size_t i = 0; i < sum.size(); ++i)
        forces[i] = sum[i] / double(nsym + 1);
}

bool computed_in_pass(const std::array<std::int64_t, 4>& shells, std::int64_t ics, std::int64_t jcs)
{
    const Shells4 rep = computed_order(listings_of(shells), every_pair);
    return rep[0] == ics && rep[2] == jcs;
}

bool computed_in_pass(const std::array<std::int64_t, 4>& shells, std::int64_t ics, std::int64_t jcs,
                      const PairRange& range)
{
    const Shells4 rep = computed_order(listings_of(shells), range);
    return rep[0] == ics && rep[2] == jcs;
}

std::vector<PairRange> pair_runs(std::span<const std::int64_t> offset, std::int64_t room)
{
    const std::int64_t n = std::int64_t(offset.size()) - 1;
    std::vector<PairRange> runs;
    std::int64_t first = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        if (offset[sz(p + 1)] - offset[sz(p)] > room)
            return {};
        if (offset[sz(p + 1)] - offset[sz(first)] > room) {
            runs.push_back({first, p});
            first = p;
        }
    }
    if (n > 0)
        runs.push_back({first, n});
    return runs;
}

double mp2d_screen_once(std::span<const double> dsall, std::int64_t ncs, std::int64_t ics, std::int64_t jcs,
                        const PairRange& range, std::span<double> ds)
{
    double top = 0.0;
    for (std::int64_t x = 1; x <= ncs; ++x)
        for (std::int64_t y = 1; y <= ncs; ++y) {
            const Shells4 s{ics, x, jcs, y};
            const Listings ls = listings_of(s);
            double v = 0.0;
            const Shells4 rep = computed_order(ls, range);
            if (rep[0] == ics && rep[2] == jcs)
                for (int k = 0; k < ls.n; ++k) {
                    const Shells4& l = ls.at[sz(k)].shells;
                    if (!range.holds(l[0], l[2]))
                        continue;
                    const std::span<const double> table = dsall.subspan(sz(ncs * ncs * shell_pair(l[0], l[2])));
                    v = std::max(v, table[sz((l[3] - 1) + ncs * (l[1] - 1))]);
                    if (l[0] == l[2])
                        v = std::max(v, table[sz((l[1] - 1) + ncs * (l[3] - 1))]);
                }
            ds[sz((y - 1) + ncs * (x - 1))] = v;
            top = std::max(top, v);
        }
    return top;
}

namespace {

// out[r ro + c co] = sum_j A(r, j) B(c, j), A(r, j) = a[r + ld j] and B
// likewise, for r < na, c < nb: the runs of A in lanes, each B(c, j) a
// factor. Every element takes its terms one at a time in the order of j,
// from zero, so the result is the plain loop's bit for bit.
// NC columns of B at a time: each element's sum is a chain of dependent
// additions, and NC of them side by side keep the adder busy.
template <class V, int NC>
[[gnu::always_inline]] inline void contract_columns(const double* a, const double* bc, std::int64_t ld,
                                                    std::int64_t nj, std::int64_t na, std::int64_t ro,
                                                    std::int64_t co, double* out)
{
    using lanes::D2;
    constexpr std::int64_t width = sizeof(V) / sizeof(double);
    std::int64_t r = 0;
    if constexpr (width > 2)
        for (; r + width <= na; r += width) {
            V acc[NC]{};
            for (std::int64_t j = 0; j < nj; ++j) {
                const V av = lanes::load<V>(a + r + ld * j);
                for (int t = 0; t < NC; ++t)
                    acc[t] = acc[t] + av * bc[t + ld * j];
            }
            for (int t = 0; t < NC; ++t)
                for (std::int64_t e = 0; e < width; ++e)
                    out[(r + e) * ro + t * co] = acc[t][e];
        }
    for (; r + 2 <= na; r += 2) {
        D2 acc[NC]{};
        for (std::int64_t j = 0; j < nj; ++j) {
            const D2 av = lanes::load<D2>(a + r + ld * j);
            for (int t = 0; t < NC; ++t)
                acc[t] = acc[t] + av * bc[t + ld * j];
        }
        for (int t = 0; t < NC; ++t) {
            out[r * ro + t * co] = acc[t][0];
            out[(r + 1) * ro + t * co] = acc[t][1];
        }
    }
    for (; r < na; ++r) {
        double acc[NC]{};
        for (std::int64_t j = 0; j < nj; ++j) {
            const double av = a[r + ld * j];
            for (int t = 0; t < NC; ++t)
                acc[t] = acc[t] + av * bc[t + ld * j];
        }
        for (int t = 0; t < NC; ++t)
            out[r * ro + t * co] = acc[t];
    }
}

// out[r ro + c co] = sum_j A(r, j) B(c, j), A(r, j) = a[r + ld j] and B
// likewise, for r < na, c < nb: the runs of A in lanes, each B(c, j) a
// factor. Every element takes its terms one at a time in the order of j,
// from zero, so the result is the plain loop's bit for bit.
template <class V>
[[gnu::always_inline]] inline void contract_runs_lanes(const double* a, const double* b, std::int64_t ld,
                                                       std::int64_t nj, std::int64_t na, std::int64_t nb,
                                                       std::int64_t ro, std::int64_t co, double* out)
{
    std::int64_t c = 0;
    for (; c + 4 <= nb; c += 4)
        contract_columns<V, 4>(a, b + c, ld, nj, na, ro, co, out + c * co);
    for (; c + 2 <= nb; c += 2)
        contract_columns<V, 2>(a, b + c, ld, nj, na, ro, co, out + c * co);
    for (; c < nb; ++c)
        contract_columns<V, 1>(a, b + c, ld, nj, na, ro, co, out + c * co);
}

ZAM_WIDE_KERNEL void contract_runs_wide(const double* a, const double* b, std::int64_t ld, std::int64_t nj,
                                        std::int64_t na, std::int64_t nb, std::int64_t ro, std::int64_t co,
                                        double* out)
{
    contract_runs_lanes<lanes::D4>(a, b, ld, nj, na, nb, ro, co, out);
}

void contract_runs(const double* a, const double* b, std::int64_t ld, std::int64_t nj, std::int64_t na,
                   std::int64_t nb, std::int64_t ro, std::int64_t co, double* out)
{
    if (lanes::wide_build && lanes::wide())
        contract_runs_wide(a, b, ld, nj, na, nb, ro, co, out);
    else
        contract_runs_lanes<lanes::D2>(a, b, ld, nj, na, nb, ro, co, out);
}

} // namespace

const double* PairDensities::pair(std::int64_t a, std::int64_t b) const
{
    return h.data() + (offset[sz(shell_pair(a, b))] - offset[sz(range.first)]);
}

void PairDensities::block(std::int64_t a, std::int64_t b, const std::array<std::int64_t, 4>& first,
                          const std::array<std::int64_t, 4>& n, double* out) const
{
    const std::int64_t mu0 = inx.get(a, 11) + 1, nu0 = inx.get(b, 11) + 1, nfb = inx.get(b, 10) - nu0 + 1;
    const std::int64_t nk = n[1], nl = n[3], l0 = first[3] - 1;
    const double* const base = pair(a, b);
    const std::uint8_t* const keep_k = kept.data() + ncf * (a - 1);
    const auto D = [&](std::int64_t x, std::int64_t y) { return den0[sz((x - 1) + ncf * (y - 1))]; };
    const auto P = [&](std::int64_t x, std::int64_t y) { return ddt[sz((x - 1) + ncf * (y - 1))]; };
    for (std::int64_t im = 0; im < n[0]; ++im)
        for (std::int64_t in = 0; in < n[2]; ++in) {
            const std::int64_t mu = first[0] + im, nu = first[2] + in;
            double* const omn = out + nl * nk * (in + n[2] * im);
            if (a == b && nu > mu) {
                std::fill(omn, omn + nl * nk, 0.0);
                continue;
            }
            const double* const hp = base + ((mu - mu0) * nfb + (nu - nu0)) * ncf * nact + l0;
            // The separable terms as the pair path adds them to C T~ C^T.
            const double f = mu == nu ? 0.125 : 0.25;
            const double xmn = f / 2.0 * D(mu, nu) + 0.125 * P(mu, nu), pmn = 0.125 * P(mu, nu);
            const double* const dnu = den0.data() + (nu - 1) * ncf + l0;
            const double* const pnu = ddt.data() + (nu - 1) * ncf + l0;
            // o(l, k) = sum_j H(l, j) C(k, j), in lanes along the longer
            // of the two runs of functions (both are contiguous in H and C).
            if (nl >= nk)
                contract_runs(hp, occu.data() + (first[1] - 1), ncf, nact, nl, nk, 1, nl, omn);
            else
                contract_runs(occu.data() + (first[1] - 1), hp, ncf, nact, nk, nl, nl, 1, omn);
            for (std::int64_t ik = 0; ik < nk; ++ik) {
                const std::int64_t k = first[1] + ik;
                double* const o = omn + nl * ik;
                if (keep_k[k - 1] == 0)
                    std::fill(o, o + nl, 0.0);
                const double* const dk_l = den0.data() + (k - 1) * ncf + l0;
                const double dk = f * D(k, mu) + 0.25 * P(k, mu);
                for (std::int64_t il = 0; il < nl; ++il)
                    o[il] += dk * dnu[il] - xmn * dk_l[il];
                if (mu > nu) {
                    const double dk2 = 0.25 * D(k, mu);
                    for (std::int64_t il = 0; il < nl; ++il)
                        o[il] += dk2 * pnu[il] - pmn * dk_l[il];
                }
            }
        }
}

void mp2dcontr_once(const PairDensities& all, const ForcBlock& block, std::span<const std::int32_t> centre,
                    std::span<const std::int32_t> fmap, std::int64_t ics, std::int64_t jcs, PassQuartets& done,
                    std::span<double> forces)
{
    const std::int64_t entry_block = ++done.blocks;
    const std::int64_t nq = block.nq, ng = block.ngc, nint = block.nint;
    const std::array<std::int64_t, 4> len{block.sizes[0], block.sizes[1], block.sizes[2], block.sizes[3]};
    struct Term {
        std::int64_t a, b;      // the pair (mu, nu) of shells
        std::array<int, 4> pos; // quartet positions of mu, k, nu, l
        double w;
    };
    std::vector<Term> terms;
    // The weighted density of every integral of a quartet, summed over the
    // terms that meet it, in the integrals' order.
    std::vector<double> density(sz(len[0] * len[1] * len[2] * len[3])), piece(density.size());
    for (std::int64_t m = 0; m < nq; ++m)
        for (std::int64_t c = 0; c < ng; ++c) {
            if (!block.ncomb.empty() && c >= block.ncomb[sz(m)])
                continue;
            std::array<std::int64_t, 4> a{}, at{};
            Shells4 s{};
            for (std::size_t p = 0; p < 4; ++p) {
                a[p] = block.firsts[sz(4 * (m * ng + c)) + p];
                s[p] = fmap[sz(a[p])];
                at[p] = centre[sz(a[p])];
            }
            const Listings ls = listings_of(s);
            const Shells4 rep = computed_order(ls, all.range);
            if (rep[0] != ics || rep[2] != jcs)
                continue;
            const double images = double(all.images.weight(s));
            if (images == 0.0)
                continue;
            // The pass may meet the quartet in more than one order.
            std::array<std::int64_t, 4> key{a};
            for (const auto& q : quartet_orders)
                key = std::min(key, std::array{a[sz(q[0])], a[sz(q[1])], a[sz(q[2])], a[sz(q[3])]});
            const std::array<std::int64_t, 2> entry{entry_block, m};
            if (done.met.try_emplace(key, entry).first->second != entry)
                continue;
            // What the pair path adds for each order it meets the quartet in,
            // by the quartet orders that put that order's pair in mu and nu.
            terms.clear();
            for (int k = 0; k < ls.n; ++k) {
                const Listing& l = ls.at[sz(k)];
                if (!all.range.holds(l.shells[0], l.shells[2]))
                    continue;
                const double w = images * mp2d_weight(l.shells[0], l.shells[1], l.shells[2], l.shells[3]);
                for (const auto& arr : quartet_orders) {
                    if (l.shells[sz(arr[0])] != l.shells[0] || l.shells[sz(arr[2])] != l.shells[2])
                        continue;
                    Term term{l.shells[0], l.shells[2], {}, w};
                    for (std::size_t p = 0; p < 4; ++p)
                        term.pos[p] = l.map[sz(arr[p])];
                    terms.push_back(term);
                }
            }
            std::fill(density.begin(), density.end(), 0.0);
            for (const Term& term : terms) {
                // The term's density over the quartet's functions, l
                // fastest, then k, nu, mu; the loops run over it in the
                // summed density's order.
                const std::array<std::int64_t, 4> first{a[sz(term.pos[0])] + 1, a[sz(term.pos[1])] + 1,
                                                        a[sz(term.pos[2])] + 1, a[sz(term.pos[3])] + 1};
                const std::array<std::int64_t, 4> n{len[sz(term.pos[0])], len[sz(term.pos[1])],
                                                    len[sz(term.pos[2])], len[sz(term.pos[3])]};
                all.block(term.a, term.b, first, n, piece.data());
                std::array<std::int64_t, 4> stride{}, at_int{};
                stride[sz(term.pos[3])] = 1;
                stride[sz(term.pos[1])] = n[3];
                stride[sz(term.pos[2])] = n[3] * n[1];
                stride[sz(term.pos[0])] = n[3] * n[1] * n[2];
                at_int[3] = 1;
                for (std::size_t p = 3; p-- > 0;)
                    at_int[p] = at_int[p + 1] * len[p + 1];
                const double* const g0 = piece.data();
                for (std::int64_t d0 = 0; d0 < len[0]; ++d0)
                    for (std::int64_t d1 = 0; d1 < len[1]; ++d1)
                        for (std::int64_t d2 = 0; d2 < len[2]; ++d2) {
                            const double* const gl = g0 + d0 * stride[0] + d1 * stride[1] + d2 * stride[2];
                            double* const xl = density.data() + d0 * at_int[0] + d1 * at_int[1] + d2 * at_int[2];
                            const std::int64_t step = stride[3];
                            for (std::int64_t d3 = 0; d3 < len[3]; ++d3)
                                xl[d3] += term.w * gl[d3 * step];
                        }
            }
            // Each integral's nine derivatives once against the summed
            // density.
            std::array<double, 9> acc{};
            const double* base = block.values.data() + 9 * (m + nq * nint * c);
            for (std::size_t t = 0; t < density.size(); ++t) {
                const double x = density[t];
                const double* v = base + 9 * nq * std::int64_t(t);
                for (std::size_t e = 0; e < 9; ++e)
                    acc[e] += x * v[e];
            }
            for (std::size_t d = 0; d < 3; ++d) {
                const double c1 = acc[3 * d], c2 = acc[3 * d + 1], c3 = acc[3 * d + 2];
                forces[sz(3 * (at[0] - 1)) + d] -= c1;
                forces[sz(3 * (at[1] - 1)) + d] -= c2;
                forces[sz(3 * (at[2] - 1)) + d] -= c3;
                forces[sz(3 * (at[3] - 1)) + d] += c1 + c2 + c3;
            }
        }
}

void a2terms(std::int64_t ncf, std::int64_t nact, int bins_unit, std::int64_t o, std::int64_t r, double thresh,
             std::span<const double> occu, std::span<const double> den0, std::span<const double> ddt,
             std::span<double> forces, std::int32_t nprint, std::int32_t iscs, std::int32_t nsym)
{
    const double cpu0 = cputime(), wall0 = walltime();
    const std::int64_t ncs = igetival("ncs");
    mmark();
    intinit_mp2(thresh, 5);
    const std::span<const double> schwarz = work_span(igetival("schwarz"), ncs * ncs);
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    std::vector<std::int32_t> fmap(sz(ncf)), centre(sz(ncf));
    mapfunsh(fmap, ncs, inx);
    get_center(ncs, ncf, inx, centre);
    std::vector<double> ds(sz(ncs * ncs)), tmo(sz(nact * nact)), tao(sz(ncf * ncf));
    // Largest active coefficient of every function.
    std::vector<double> cmax(sz(ncf), 0.0);
    for (std::int64_t l = 0; l < ncf; ++l)
        for (std::int64_t i = 0; i < nact; ++i)
            cmax[sz(l)] = std::max(cmax[sz(l)], std::abs(occu[sz(l + ncf * i)]));
    std::vector<std::int32_t> list1, list2;
    double aouse = 0.0, t_back = 0.0, t_add = 0.0, t_ds = 0.0, int_cpu = 0.0, int_wall = 0.0;
    std::int64_t npairs = 0;
    const auto D = [&](std::int64_t x, std::int64_t y) { return den0[sz((x - 1) + ncf * (y - 1))]; };
    const auto P = [&](std::int64_t x, std::int64_t y) { return ddt[sz((x - 1) + ncf * (y - 1))]; };
    // The density buffer of one shell pair, G(l, k, nu, mu), zero outside
    // the function pairs nu <= mu of a diagonal pair.
    // With h, the half back-transformed amplitudes of the compact form too
    // (see PairDensities).
    const auto pair_density = [&](std::int64_t ics, std::int64_t jcs, std::span<double> g, std::span<double> h) {
        const std::int64_t ifirst = inx.get(ics, 11) + 1, ilast = inx.get(ics, 10);
        const std::int64_t jfirst = inx.get(jcs, 11) + 1, jlast = inx.get(jcs, 10);
        const std::int64_t nfj = jlast - jfirst + 1;
        std::fill(g.begin(), g.end(), 0.0);
        list1.clear();
        list2.clear();
        for (std::int64_t lam = 1; lam <= ncf; ++lam) {
            const std::int64_t s = fmap[sz(lam - 1)];
            if (cmax[sz(lam - 1)] * schwarz[sz((ics - 1) + ncs * (s - 1))] > thresh)
                list1.push_back(std::int32_t(lam));
            if (cmax[sz(lam - 1)] * schwarz[sz((jcs - 1) + ncs * (s - 1))] > thresh)
                list2.push_back(std::int32_t(lam));
        }
        aouse += double((list1.size() + list2.size()) / 2);
        std::fill(h.begin(), h.end(), 0.0);
        for (std::int64_t mu = ifirst; mu <= ilast; ++mu)
            for (std::int64_t nu = jfirst; nu <= std::min(jlast, mu); ++nu) {
                read_amplitude_bin(bins_unit, mu, nu, nact, o, r, thresh, tmo);
                if (mu == nu)
                    for (double& x : tmo)
                        x *= 0.5;
                ttilde(tmo, nact, "y", iscs);
                double c0 = cputime();
                if (!h.empty()) {
                    double* const hp = h.data() + ((mu - ifirst) * nfj + (nu - jfirst)) * ncf * nact;
                    for (std::int64_t j = 0; j < nact; ++j)
                        for (const std::int32_t l : list2) {
                            double x = 0.0;
                            for (std::int64_t i = 0; i < nact; ++i)
                                x += occu[sz((l - 1) + ncf * i)] * tmo[sz(i + nact * j)];
                            hp[sz((l - 1) + ncf * j)] = x;
                        }
                }
                backtr2(tao, ncf, nact, list1, list2, occu, tmo);
                t_back += cputime() - c0;
                c0 = cputime();
                const double f = mu == nu ? 0.125 : 0.25;
                const double xmn = f / 2.0 * D(mu, nu) + 0.125 * P(mu, nu);
                for (std::int64_t k = 1; k <= ncf; ++k) {
                    const double dk = f * D(k, mu) + 0.25 * P(k, mu);
                    for (std::int64_t l = 1; l <= ncf; ++l)
                        tao[sz((l - 1) + ncf * (k - 1))] += dk * D(l, nu) - xmn * D(l, k);
                }
                if (mu > nu) {
                    const double pmn = 0.125 * P(mu, nu);
                    for (std::int64_t k = 1; k <= ncf; ++k) {
                        const double dk = 0.25 * D(k, mu);
                        for (std::int64_t l = 1; l <= ncf; ++l)
                            tao[sz((l - 1) + ncf * (k - 1))] += dk * P(l, nu) - pmn * D(l, k);
                    }
                }
                std::copy(tao.begin(), tao.end(),
                          g.begin() + std::ptrdiff_t(ncf * ncf * ((nu - jfirst) + nfj * (mu - ifirst))));
                t_add += cputime() - c0;
                ++npairs;
            }
    };
    const auto nfun = [&](std::int64_t shell) { return std::int64_t(inx.get(shell, 10) - inx.get(shell, 11)); };
    const std::int64_t npair_shells = ncs * (ncs + 1) / 2;
    std::vector<std::int64_t> offset(sz(npair_shells + 1), 0);
    std::int64_t widest = 0;
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t jcs = 1; jcs <= ics; ++jcs) {
            const std::int64_t p = ics * (ics - 1) / 2 + jcs - 1;
            offset[sz(p + 1)] = offset[sz(p)] + nfun(ics) * nfun(jcs) * ncf * nact;
            widest = std::max(widest, nfun(ics) * nfun(jcs));
        }
    // Every quartet of shells holds up to four pairs (mu, nu) on opposite
    // sides. Pair by pair, each quartet's derivative integrals are computed
    // once per pair it holds; with the densities of a run of pairs at hand
    // (in their compact form) they are computed once for the pairs of the
    // run and contracted with each one's density. The runs are as long as
    // the work array allows beside the integral blocks, which go out in
    // pieces that fit what is left: all pairs in one run where they fit
    // (each quartet once).
    const std::int64_t keep = integral_block_room(inx, ncs, "forc");
    const std::int64_t room = free_pool_words() - keep;
    const std::vector<PairRange> runs = pair_runs(offset, room);
    // Every quartet adds the density times its derivative integrals; the
    // image of a quartet under an operation of the group adds the image of
    // that, the densities being totally symmetric: one quartet of each set
    // of images, weighted by the set's size, and the forces averaged over
    // the group give the sum. The pair-by-pair path takes every quartet
    // (the average leaves its forces as they are).
    const std::int64_t na = igetival("na");
    QuartetImages images;
    if (nsym > 0) {
        if (nsym > 7)
            fatalerr(1, "a2terms", "more symmetry operations than the tables hold", nsym, 7);
        symsgn(nsym, i4view(igetival("nsyo"), nsym));
        images = {nsym, i4span(igetival("SymShPr"), 7 * ncs)};
        for (std::int64_t shell = 1; shell <= ncs; ++shell)
            for (std::int64_t k = 0; k < nsym; ++k) {
                const std::int32_t image = images.shells[sz(7 * (shell - 1) + k)];
                if (image < 1 || image > ncs)
                    fatalerr(1, "a2terms", "shell image out of range", image, shell);
            }
    }
    if (nprint < 5 && !runs.empty()) {
        std::vector<std::uint8_t> kept(sz(ncs * ncf));
        for (std::int64_t shell = 1; shell <= ncs; ++shell)
            for (std::int64_t lam = 1; lam <= ncf; ++lam)
                kept[sz((lam - 1) + ncf * (shell - 1))] =
                    cmax[sz(lam - 1)] * schwarz[sz((shell - 1) + ncs * (fmap[sz(lam - 1)] - 1))] > thresh;
        std::vector<double> dsall(sz(ncs * ncs * npair_shells)), g(sz(widest * ncf * ncf));
        for (const PairRange& run : runs) {
            mmark();
            const std::int64_t words = std::max<std::int64_t>(offset[sz(run.last)] - offset[sz(run.first)], 1);
            const std::span<double> hall = work_span(getmem(words), words);
            // Every pair's densities are written below before any is read.
            advise_large_pages(hall);
            const PairDensities all{hall, offset, inx, ncf, nact, run, occu, den0, ddt, kept, images};
            for (std::int64_t ics = 1; ics <= ncs; ++ics)
                for (std::int64_t jcs = 1; jcs <= ics; ++jcs) {
                    if (!run.holds(ics, jcs))
                        continue;
                    const std::int64_t p = ics * (ics - 1) / 2 + jcs - 1;
                    const std::span<double> h = hall.subspan(sz(offset[sz(p)] - offset[sz(run.first)]),
                                                             sz(offset[sz(p + 1)] - offset[sz(p)]));
                    const std::span<double> gp = std::span(g).first(sz(nfun(ics) * nfun(jcs) * ncf * ncf));
                    pair_density(ics, jcs, gp, h);
                    const double c0 = cputime();
                    mp2d_screen(gp, nfun(ics) * nfun(jcs), ncf, inx, ncs,
                                std::span(dsall).subspan(sz(ncs * ncs * p), sz(ncs * ncs)));
                    t_ds += cputime() - c0;
                }
            for (std::int64_t ics = 1; ics <= ncs; ++ics)
                for (std::int64_t jcs = 1; jcs <= ics; ++jcs) {
                    if (!run.holds(ics, jcs))
                        continue;
                    PassQuartets done;
                    const double c0 = cputime();
                    const double dmx = mp2d_screen_once(dsall, ncs, ics, jcs, run, ds);
                    // The quartets another of their images stands for are
                    // not computed at all.
                    if (nsym > 0)
                        for (std::int64_t x = 1; x <= ncs; ++x)
                            for (std::int64_t y = 1; y <= ncs; ++y)
                                if (ds[sz((y - 1) + ncs * (x - 1))] != 0.0 && images.weight({ics, x, jcs, y}) == 0)
                                    ds[sz((y - 1) + ncs * (x - 1))] = 0.0;
                    setrval("dmx_mp2d", dmx);
                    t_ds += cputime() - c0;
                    const double i0 = cputime(), w0 = walltime();
                    mp2dforc(inx, thresh, ics, jcs, ds, [&](const ForcBlock& block) {
                        mp2dcontr_once(all, block, centre, fmap, ics, jcs, done, forces);
                    });
                    int_cpu += cputime() - i0;
                    int_wall += walltime() - w0;
                }
            retmark();
        }
    } else {
        for (std::int64_t ics = 1; ics <= ncs; ++ics)
            for (std::int64_t jcs = 1; jcs <= ics; ++jcs) {
                const std::int64_t ifirst = inx.get(ics, 11) + 1;
                const std::int64_t jfirst = inx.get(jcs, 11) + 1, jlast = inx.get(jcs, 10);
                std::vector<double> g(sz(nfun(ics) * nfun(jcs) * ncf * ncf));
                pair_density(ics, jcs, g, {});
                // Screening of the derivative quartets by this pair's density.
                const double c0 = cputime();
                const double dmx = mp2d_screen(g, nfun(ics) * nfun(jcs), ncf, inx, ncs, ds);
                setrval("dmx_mp2d", dmx);
                t_ds += cputime() - c0;
                const double i0 = cputime(), w0 = walltime();
                mp2dforc(inx, thresh, ics, jcs, ds, [&](const ForcBlock& block) {
                    mp2dcontr(ncf, block, centre, thresh, g, ifirst, jfirst, jlast, fmap, ics, jcs, forces, nprint);
                });
                int_cpu += cputime() - i0;
                int_wall += walltime() - w0;
            }
    }
    if (nsym > 0) {
        const I4View table = i4view(igetival("SymNuPr"), na * nsym);
        std::vector<std::int32_t> atoms(sz(na * nsym));
        for (std::int64_t i = 0; i < na * nsym; ++i)
            atoms[sz(i)] = table.get(i + 1);
        symmetrise_forces(forces, na, nsym, atoms);
    }
    // The whole array, whatever it held before: the driver hands in the
    // two-electron array, zero until here.
    for (double& x : forces)
        x *= 4.0 * thresh;
    retmark();
    const int iout = 6;
    io::write_line(iout, "");
    io::writef(iout, "(A,1X,F8.2,' min ',F8.2,' min')", "CPU and elapsed time for deriv.integ. & mult. with T :",
               int_cpu / 60.0, int_wall / 60.0);
    io::write_line(iout, "");
    io::writef(iout, "(A,1X,F8.2,' min ',F8.2,' min')", "Total CPU and elapsed time in Rphas2 :",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    if (nprint >= 2) {
        const auto say = [&](auto... v) {
            const std::array<io::FmtValue, sizeof...(v)> values{io::FmtValue(v)...};
            io::write_line(iout, io::list_directed(values));
        };
        say(" Percent of AOs used for last transformation: ",
            200.0 * aouse / (double(ncf) * double(ncs) * double(ncs + 1)));
        say(" time adding extra terms to T: ", t_add / 60.0);
        say(" time second backtransformaton: ", t_back / 60.0);
        say(" time constructing DS: ", t_ds / 60.0);
        say(static_cast<long long>(npairs), " TAO matrices of dimension ", static_cast<long long>(ncf * ncf),
            " generated");
        say(" total number of TAO(my,lam)s: ", double(npairs) * double(ncf * ncf), " elements");
    }
}

} // namespace zam
