// Vertical and electron-transfer recurrence kernels (see recur_kernels.hpp).
// Component numbers and directions are 1-based, as in the recursion tables;
// orders and quartet offsets are 0-based.
//
// The two routes share one template each: the route only decides whether an
// exponent factor is read as a scalar or per quartet. The innermost loops run
// over the kept quartets with unit stride, every source and target of one
// loop being a distinct column.
#include "integrals/blocks/recur_kernels.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/machine_memory.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace zam {

XfrStp& xfrstp()
{
    static XfrStp words;
    return words;
}

namespace {

// ---- innermost loops ------------------------------------------------------

// The loops over the quartets step two at a time through a pair of doubles
// (core/lanes.hpp), four at a time first in the wide copies, then finish
// with single ones. Each lane does exactly the operations of the single
// step, so the results depend neither on how many quartets there are nor
// on which copy runs.
using Lanes = lanes::D2;
using Wide = lanes::D4;

template <class T>
inline T splat(double v)
{
    if constexpr (std::is_same_v<T, double>)
        return v;
    else if constexpr (std::is_same_v<T, Lanes>)
        return Lanes{v, v};
    else
        return Wide{v, v, v, v};
}

template <class T>
inline T get(const double* p, std::int64_t q)
{
    return lanes::load<T>(p + q);
}

template <class T>
inline void put(double* p, std::int64_t q, T v)
{
    lanes::store(p + q, v);
}

// Exponent factors: one number on the shared route, one per quartet on
// route 1. The shared number is spread over the lanes once, when the factor
// is made: formed inside a loop body the spread is not hoisted and costs
// two shuffles per factor and step.
struct Scalar {
    double v = 0.0;
    Lanes v2{};
    Wide v4{};
    Scalar() = default;
    explicit Scalar(double x) : v(x), v2(splat<Lanes>(x)), v4(splat<Wide>(x)) {}
    template <class T>
    T get(std::int64_t) const
    {
        if constexpr (std::is_same_v<T, double>)
            return v;
        else if constexpr (std::is_same_v<T, Lanes>)
            return v2;
        else
            return v4;
    }
};

struct PerRow {
    const double* v = nullptr;
    template <class T>
    T get(std::int64_t q) const
    {
        return zam::get<T>(v, q);
    }
};

// A per-quartet factor times a whole number: N_i(k) h of the transfer on
// route 1, or a table row times one (exact) where the table is given.
struct PerRowTimes {
    const double* v = nullptr;
    double n = 0.0;
    Lanes n2{};
    Wide n4{};
    PerRowTimes() = default;
    PerRowTimes(const double* row, double times) : v(row), n(times), n2(splat<Lanes>(times)), n4(splat<Wide>(times)) {}
    template <class T>
    T get(std::int64_t q) const
    {
        if constexpr (std::is_same_v<T, double>)
            return n * v[q];
        else if constexpr (std::is_same_v<T, Lanes>)
            return n2 * zam::get<T>(v, q);
        else
            return n4 * zam::get<T>(v, q);
    }
};

// body.template operator()<T>(q) for q = 0..n-1, four (W) or two at a time
// where it can.
template <bool W, class Body>
inline void rows(std::int64_t n, const Body& body)
{
    std::int64_t q = 0;
    if constexpr (W)
        for (; q + 4 <= n; q += 4)
            body.template operator()<Wide>(q);
    for (; q + 2 <= n; q += 2)
        body.template operator()<Lanes>(q);
    for (; q < n; ++q)
        body.template operator()<double>(q);
}

// The components of degree 1 from the Boys start g, all orders
// 0..norders-1: out_d(m) = a_d g(m) + b_d g(m + 1) for the three
// directions. The orders 1, 2, ... of one column lie nkept words apart
// from its order 0's place; order 0 itself lies where `first` says (its
// place in OUT for a component OUT holds, else the column's own). With the
// quartets outermost each row of g is loaded once for every target and
// order, and the factors stay in registers.
struct RaiseTargets {
    std::array<double*, 3> out;
    std::array<double*, 3> first;
    std::array<const double*, 3> a;
    std::array<const double*, 3> b;
};

template <bool W>
void raise_orders(const RaiseTargets& three, const double* g, std::int64_t norders, std::int64_t nkept)
{
    if (norders < 1)
        return;
    rows<W>(nkept, [&]<class T>(std::int64_t q) {
        // The loops over the directions are unrolled so that the factors
        // live in registers, not in an array on the stack.
        T av[3], bv[3];
#pragma GCC unroll 3
        for (int d = 0; d < 3; ++d) {
            av[d] = get<T>(three.a[std::size_t(d)], q);
            bv[d] = get<T>(three.b[std::size_t(d)], q);
        }
        T g0 = get<T>(g, q);
        // Order 0 has places of its own, so it is formed on its own and the
        // loop over the others carries no second set of pointers.
        const auto order = [&]<bool First>(std::int64_t m) {
            const std::int64_t here = m * nkept;
            const T g1 = get<T>(g + here + nkept, q);
#pragma GCC unroll 3
            for (int d = 0; d < 3; ++d) {
                const T value = av[d] * g0 + bv[d] * g1;
                put<T>(First ? three.first[std::size_t(d)] : three.out[std::size_t(d)] + here, q, value);
            }
            g0 = g1;
        };
        order.template operator()<true>(0);
        for (std::int64_t m = 1; m < norders; ++m)
            order.template operator()<false>(m);
    });
}

// Every component of degree c + 1 that one component k of degree c - 1
// leads to, all orders 0..norders-1: for each direction l from k's own
// generating direction L0 on, g_l = k + 1_l is raised in l with the term
// of k, out(g_l + 1_l)(m) = a_l g_l(m) + b_l g_l(m + 1)
// + h_l (k(m) - r k(m + 1)), and in each later direction l2 plainly,
// out(g_l + 1_l2)(m) = a_l2 g_l(m) + b_l2 g_l(m + 1). Taking the g_l of
// one k together loads k and the direction factors once for all of them
// instead of once per g_l. Each value is formed with the operations, in
// the order, of the recurrence as written. Places as in raise_orders;
// arrays are indexed by 0-based direction, and only the entries from
// L0 - 1 on are set and read (leaving the others unset spares clearing
// them, a visible share of a small block's recurrence).
struct RaiseSet {
    std::array<const double*, 3> g;
    std::array<const double*, 3> g_first;
    std::array<std::array<double*, 3>, 3> out; // [l][l2], l2 >= l
    std::array<std::array<double*, 3>, 3> first;
    std::array<const double*, 3> a;
    std::array<const double*, 3> b;
};

//
// One call takes the directions L0..L1 of the g_l; a set from L0 = 1 goes
// in two calls (1, then 2..3), whose factors and rows would not all fit the
// sixteen vector registers of one.
template <int L0, int L1, bool W, class Factor>
void raise_set(const RaiseSet& set, const std::array<Factor, 3>& h, Factor r, const double* k, const double* k_first,
               std::int64_t norders, std::int64_t nkept)
{
    if (norders < 1)
        return;
    constexpr int d0 = L0 - 1;
    constexpr int d1 = L1 - 1;
    rows<W>(nkept, [&]<class T>(std::int64_t q) {
        T av[3], bv[3], hv[3], g0[3];
#pragma GCC unroll 3
        for (int d = d0; d < 3; ++d) {
            av[d] = get<T>(set.a[std::size_t(d)], q);
            bv[d] = get<T>(set.b[std::size_t(d)], q);
        }
#pragma GCC unroll 3
        for (int d = d0; d <= d1; ++d) {
            hv[d] = h[std::size_t(d)].template get<T>(q);
            g0[d] = get<T>(set.g_first[std::size_t(d)], q);
        }
        const T rv = r.template get<T>(q);
        T k0 = get<T>(k_first, q);
        const auto order = [&]<bool First>(std::int64_t m) {
            const std::int64_t here = m * nkept;
            const T k1 = get<T>(k + here + nkept, q);
#pragma GCC unroll 3
            for (int l = d0; l <= d1; ++l) {
                const std::size_t ls = std::size_t(l);
                const T g1 = get<T>(set.g[ls] + here + nkept, q);
#pragma GCC unroll 3
                for (int l2 = l + 1; l2 < 3; ++l2) {
                    const std::size_t l2s = std::size_t(l2);
                    const T value = av[l2] * g0[l] + bv[l2] * g1;
                    put<T>(First ? set.first[ls][l2s] : set.out[ls][l2s] + here, q, value);
                }
                const T value = av[l] * g0[l] + bv[l] * g1 + hv[l] * (k0 - rv * k1);
                put<T>(First ? set.first[ls][ls] : set.out[ls][ls] + here, q, value);
                g0[l] = g1;
            }
            k0 = k1;
        };
        order.template operator()<true>(0);
        for (std::int64_t m = 1; m < norders; ++m)
            order.template operator()<false>(m);
    });
}

// count consecutive entries of n quartets each, n words apart in `in` and
// ld in `out`; one copy when the two agree.
void copy_entries(double* __restrict out, const double* __restrict in, std::int64_t count, std::int64_t n,
                  std::int64_t ld)
{
    if (ld == n) {
        std::copy(in, in + count * n, out);
        return;
    }
    for (std::int64_t e = 0; e < count; ++e)
        std::copy(in + e * n, in + e * n + n, out + e * ld);
}

// ---- vertical recurrence --------------------------------------------------

template <bool PerQuartet, bool W>
std::int64_t vertical(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                      std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy)
{
    if (lprime < 2 || nkept < 1)
        return 1;
    const RecIndex& tab = recindex();
    // Components up to degree L' - 1 and orders up to L' - 1 are formed.
    if (lprime > tab.ndegree || m1 < lprime)
        fatalerr(1, "vrrsh", "recurrence beyond the tables or the buffer", lprime, m1);
    const std::int64_t top = std::min<std::int64_t>(lprime - 1, std::max(depth, 0) + 1);
    if (std::int64_t(v.size()) < nkept * m1 * tab.knldim[std::size_t(top + 1)] ||
        std::int64_t(side.a.size()) < 3 * nkept || std::int64_t(side.b.size()) < 3 * nkept)
        fatalerr(1, "vrrsh", "recurrence buffers too small", std::int64_t(v.size()), nkept);
    const std::int64_t nbuilt = tab.knldim[std::size_t(top + 1)];
    const std::int64_t ncopy = copy.out.empty() ? 0 : std::min(copy.last, nbuilt);
    if (ncopy > 1 && (copy.stride < nkept || std::int64_t(copy.out.size()) < (ncopy - 1) * copy.stride + nkept))
        fatalerr(1, "vrrsh", "result rows do not fit the recurrence", copy.stride, std::int64_t(copy.out.size()));
    double* const vbase = v.data();
    const auto col = [=](std::int64_t k, std::int64_t m) { return vbase + ((k - 1) * m1 + m) * nkept; };
    // Order 0 of a component the copy holds lies there alone: written once,
    // and read there by the next degrees and by the transfer.
    double* const cbase = copy.out.data();
    const auto first_of = [=](std::int64_t k) { return k >= 2 && k <= ncopy ? cbase + (k - 1) * copy.stride : col(k, 0); };
    const double* const a = side.a.data();
    const double* const b = side.b.data();

    // Degree 1 from the Boys start.
    {
        RaiseTargets two;
        for (std::size_t i = 0; i < 3; ++i) {
            two.out[i] = col(std::int64_t(i) + 2, 0);
            two.first[i] = first_of(std::int64_t(i) + 2);
            two.a[i] = a + std::int64_t(i) * nkept;
            two.b[i] = b + std::int64_t(i) * nkept;
        }
        raise_orders<W>(two, col(1, 0), lprime - 1, nkept);
    }

    // Degree c + 1 from degrees c and c - 1. Each component G of degree c is
    // raised only in the directions from its own generating direction l on,
    // so every component of degree c + 1 is made exactly once; G has no
    // exponent above l, so only the step in l itself carries the term of
    // degree c - 1, which is fused into that step.
    using Factor = std::conditional_t<PerQuartet, PerRow, Scalar>;
    Factor rfactor;
    if constexpr (PerQuartet)
        rfactor = PerRow{side.r.data()};
    else
        rfactor = Scalar{side.r[0]};
    for (std::int32_t c = 1; c <= depth; ++c) {
        const std::int64_t mtop = lprime - 2 - c;
        if (mtop < 0)
            break;
        const std::int64_t first = tab.knldim[std::size_t(c - 1)] + 1;
        const std::int64_t last = tab.knldim[std::size_t(c)];
        for (std::int64_t k = first; k <= last; ++k) {
            const std::int64_t l0 = tab.idir2[std::size_t(k)];
            RaiseSet set;
            std::array<Factor, 3> h;
            for (std::int64_t l = l0; l <= 3; ++l) {
                const std::size_t ls = std::size_t(l - 1);
                const std::int64_t g = tab.raise(k, l);
                set.g[ls] = col(g, 0);
                set.g_first[ls] = first_of(g);
                set.a[ls] = a + (l - 1) * nkept;
                set.b[ls] = b + (l - 1) * nkept;
                for (std::int64_t l2 = l; l2 <= 3; ++l2) {
                    set.out[ls][std::size_t(l2 - 1)] = col(tab.raise(g, l2), 0);
                    set.first[ls][std::size_t(l2 - 1)] = first_of(tab.raise(g, l2));
                }
                const std::int64_t nexp = tab.expo(g, l);
                if constexpr (PerQuartet)
                    h[ls] = PerRow{side.h.data() + (nexp - 1) * nkept};
                else
                    h[ls] = Scalar{side.h[std::size_t(nexp - 1)]};
            }
            const Factor r = rfactor;
            const double* const kcol = col(k, 0);
            const double* const kfirst = first_of(k);
            switch (l0) {
            case 1:
                raise_set<1, 1, W>(set, h, r, kcol, kfirst, mtop + 1, nkept);
                raise_set<2, 3, W>(set, h, r, kcol, kfirst, mtop + 1, nkept);
                break;
            case 2:
                raise_set<2, 3, W>(set, h, r, kcol, kfirst, mtop + 1, nkept);
                break;
            default:
                raise_set<3, 3, W>(set, h, r, kcol, kfirst, mtop + 1, nkept);
                break;
            }
        }
    }
    return std::max<std::int64_t>(ncopy, 1);
}

// ---- electron transfer ----------------------------------------------------

// The entries of a step array that a whole transfer keeps in OUT alone:
// bra components e_lo..e_hi with ket components f_lo..f_hi, each at its
// place in OUT (entries ld words apart, ncbra bra components per ket
// component). Empty unless the step reaches the target side's larger
// shell level.
struct OutPart {
    double* out = nullptr;
    std::int64_t ld = 0;
    std::int64_t ncbra = 0;
    std::int64_t e_lo = 1, e_hi = 0;
    std::int64_t f_lo = 1, f_hi = 0;
    double* at(std::int64_t e, std::int64_t f) const { return out + ((f - 1) * ncbra + e - 1) * ld; }
};

// Read access to a step array; stride as in StepArray, resolved. The
// entries of `part` are read from OUT, where the step that made them left
// them: writing them once there instead of into the step array and then
// copying them saves a store and a load per entry and quartet, in a stage
// bound by its loads and stores.
//
// A step reads and writes along lines: the bra components e of one ket
// component (bra to ket) or the ket components f of one bra component (ket
// to bra). OUT's part of a line is a run of whole degrees, so a step
// resolves where a degree's entries lie once per degree (`from`), and each
// entry then costs what it costs in an array of one piece.
template <class P>
struct Line {
    P y;                // the line's entry 1 in the step array
    std::int64_t ystep; // words from one entry to the next there
    P o;                // the entry lo in OUT
    std::int64_t ostep;
    std::int64_t lo;
    std::uint64_t n; // entries lo..lo+n-1 lie in OUT
    // Entries j0, j0 + 1, ... of one degree.
    struct Run {
        P first;
        std::int64_t j0;
        std::int64_t step;
        P at(std::int64_t j) const { return first + (j - j0) * step; }
    };
    Run from(std::int64_t j0) const
    {
        if (std::uint64_t(j0 - lo) < n)
            return {o + (j0 - lo) * ostep, j0, ostep};
        return {y + (j0 - 1) * ystep, j0, ystep};
    }
    P at(std::int64_t j) const { return from(j).first; }
};

template <class P>
struct YLines {
    P y;
    std::int64_t dbra;
    std::int64_t stride;
    OutPart part;
    // Entry (e, f) of the line of bra components at f.
    Line<P> bra_line(std::int64_t f) const
    {
        const bool in = f >= part.f_lo && f <= part.f_hi && part.e_hi >= part.e_lo;
        return {y + (f - 1) * dbra * stride, stride, in ? part.at(part.e_lo, f) : nullptr, part.ld, part.e_lo,
                in ? std::uint64_t(part.e_hi - part.e_lo + 1) : 0};
    }
    // Entry (e, f) of the line of ket components at e.
    Line<P> ket_line(std::int64_t e) const
    {
        const bool in = e >= part.e_lo && e <= part.e_hi && part.f_hi >= part.f_lo;
        return {y + (e - 1) * stride, dbra * stride, in ? part.at(e, part.f_lo) : nullptr, part.ncbra * part.ld,
                part.f_lo, in ? std::uint64_t(part.f_hi - part.f_lo + 1) : 0};
    }
    P at(std::int64_t e, std::int64_t f) const { return bra_line(f).at(e); }
};

using YView = YLines<const double*>;
using YOut = YLines<double*>;

YView view_of(const StepArray& a, std::int64_t nkept, const OutPart& in_out = {})
{
    return {a.y.data(), a.dbra, a.stride > 0 ? a.stride : nkept, in_out};
}

// The degrees lo..hi, lo at least 0 (empty when hi < lo).
struct DegreeRange {
    std::int64_t dlo;
    std::int64_t dhi;
};

DegreeRange degree_range(std::int64_t lo, std::int64_t hi)
{
    return {std::max<std::int64_t>(lo, 0), hi};
}

// One transfer term set of a step, in a single pass over the quartets:
//   out = C y - u yu (+ gs ys) (+ gd yd), times w afterwards for the ket-to-bra
// direction. u, gs, gd and w are scalars on the shared route and vectors on
// route 1 (Factor); the optional terms are chosen at compile time, so that
// the loop carries no test. The additions run in the order of the
// recurrence as written, so both routes round alike.
template <bool WithS, bool WithD, bool Scaled, bool Wd, class U, class G, class W>
void transfer_row(double* out, const double* c, const double* y, U u, const double* yu, G gs, const double* ys, G gd,
                  const double* yd, W w, std::int64_t n)
{
    rows<Wd>(n, [=]<class T>(std::int64_t q) {
        T v = get<T>(c, q) * get<T>(y, q) - u.template get<T>(q) * get<T>(yu, q);
        if constexpr (WithS)
            v = v + gs.template get<T>(q) * get<T>(ys, q);
        if constexpr (WithD)
            v = v + gd.template get<T>(q) * get<T>(yd, q);
        if constexpr (Scaled)
            v = w.template get<T>(q) * v;
        put<T>(out, q, v);
    });
}

template <bool Scaled, bool Wd, class U, class G, class W>
void transfer_entry(double* out, const double* c, const double* y, U u, const double* yu, G gs, const double* ys,
                    G gd, const double* yd, W w, std::int64_t n)
{
    if (ys != nullptr) {
        if (yd != nullptr)
            transfer_row<true, true, Scaled, Wd>(out, c, y, u, yu, gs, ys, gd, yd, w, n);
        else
            transfer_row<true, false, Scaled, Wd>(out, c, y, u, yu, gs, ys, gd, yd, w, n);
    } else {
        if (yd != nullptr)
            transfer_row<false, true, Scaled, Wd>(out, c, y, u, yu, gs, ys, gd, yd, w, n);
        else
            transfer_row<false, false, Scaled, Wd>(out, c, y, u, yu, gs, ys, gd, yd, w, n);
    }
}

// g(i, k) of the transfer, as a scalar or as the quartets' column: on
// route 1 N_i(k) h where h is given, else the table's column.
template <bool PerQuartet>
auto table_factor(const RecIndex& tab, const double* g, const double* h, std::int64_t i, std::int64_t k,
                  std::int64_t nkept)
{
    if constexpr (PerQuartet) {
        if (h != nullptr)
            return PerRowTimes{h, double(tab.expo(k, i))};
        return PerRowTimes{g + ((k - 1) * 3 + i - 1) * nkept, 1.0};
    } else {
        (void)tab;
        (void)h;
        return Scalar{g[(k - 1) * 3 + i - 1]};
    }
}

// The entries of the step in progress (xfrstp()) that belong in OUT: from
// the step that reaches the target side's larger shell level on, those
// whose source-side component lies from that side's larger shell level
// (less one degree) up to the components OUT holds and the step forms.
OutPart step_part(bool bra_to_ket, const XferLevels& lv, std::span<double> out, std::int64_t ldo)
{
    const RecIndex& tab = recindex();
    const XfrStp& st = xfrstp();
    OutPart part{out.data(), ldo, lv.ncbra};
    if (st.ixstep < (bra_to_ket ? lv.lmxket : lv.lmxbra))
        return part;
    const std::int64_t lo = tab.knldim[std::size_t((bra_to_ket ? lv.lmxbra : lv.lmxket) - 1)] + 1;
    const std::int64_t hi = std::min<std::int64_t>(bra_to_ket ? lv.ncbra : lv.ncket, tab.knldim[std::size_t(st.lxfhi)]);
    if (bra_to_ket) {
        part.e_lo = lo;
        part.e_hi = hi;
        part.f_lo = st.ixf1;
        part.f_hi = st.ixf2;
    } else {
        part.e_lo = st.ixf1;
        part.e_hi = st.ixf2;
        part.f_lo = lo;
        part.f_hi = hi;
    }
    return part;
}

// How a step stores the entries of OUT's part: a step taken alone writes
// its whole step array and copies the part into OUT; a step of a whole
// transfer writes the part into OUT only, and the later steps read it
// there (`parts` of the two previous arrays).
struct StepParts {
    bool in_out = false;
    OutPart prev;
    OutPart prev2;
};

// One entry of a step as a plan records it: the places of its target and
// sources, its direction and the whole numbers of its two exponent terms.
struct PlanPtrs {
    double* d;
    const double* y;
    const double* u;
    const double* two; // null: no term
    const double* down;
    std::int32_t i;
    double gn, dn;
};

// One step of either direction. Bra to ket: target ket components f of the
// step, source bra components e. [e, f] = C_i [e, p] - t [e + 1_i, p]
// + N_i(p)/(2 eta) [e, p - 1_i] + N_i(e)/(2 eta) [e - 1_i, p], p = f - 1_i.
// Ket to bra, the mirror image with the factor outside: target bra
// components e, source ket components f, [e, f] = t (C_i [p, f]
// + N_i(p)/(2 eta) [p - 1_i, f] + N_i(f)/(2 eta) [p, f - 1_i] - [p, f + 1_i]),
// p = e - 1_i. The last term is gathered for each target instead of
// scattered from each source: one pass per entry. A target component's
// entries form one line of each array (Line), walked degree by degree.
// rec: record each entry's places there instead of forming it (the walk
// that makes a transfer plan).
template <bool BraToKet, bool PerQuartet, bool W>
void step(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv,
          const StepParts& parts, std::int64_t out_ld, std::vector<PlanPtrs>* rec = nullptr)
{
    using Factor = std::conditional_t<PerQuartet, PerRow, Scalar>;
    const RecIndex& tab = recindex();
    const XfrStp& st = xfrstp();
    const std::int64_t ldo = out_ld > 0 ? out_ld : nkept;
    const OutPart part = step_part(BraToKet, lv, out, ldo);
    const YOut target{ys.data(), ys_dbra, nkept, parts.in_out ? part : OutPart{}};
    const YView prev = view_of(y1, nkept, parts.prev);
    const YView prev2 = view_of(y2, nkept, parts.prev2);
    const DegreeRange sources = degree_range(st.lxflo - 1, st.lxfhi - 1);
    const double* const cvec = fac.c.data();
    const double* const gtab = fac.g.data();
    const double* const htab = PerQuartet && !fac.h.empty() ? fac.h.data() : nullptr;
    using GFactor = std::conditional_t<PerQuartet, PerRowTimes, Scalar>;
    Factor t;
    if constexpr (PerQuartet)
        t = PerRow{fac.t.data()};
    else
        t = Scalar{fac.t[0]};
    const auto line = [](const auto& array, std::int64_t k) {
        if constexpr (BraToKet)
            return array.bra_line(k);
        else
            return array.ket_line(k);
    };

    for (std::int64_t k = st.ixf1; k <= st.ixf2; ++k) {
        const std::int64_t p = tab.ilow2[std::size_t(k)];
        const std::int64_t i = tab.idir2[std::size_t(k)];
        const std::int64_t s = tab.lower(p, i);
        const double* const ci = cvec + (i - 1) * nkept;
        const GFactor gp = s >= 1 ? table_factor<PerQuartet>(tab, gtab, htab, i, p, nkept) : GFactor{};
        const Line<double*> dst = line(target, k);
        const Line<const double*> src = line(prev, p);
        const Line<const double*> src2 = line(prev2, std::max<std::int64_t>(s, 1));
        for (std::int64_t d = sources.dlo; d <= sources.dhi; ++d) {
            const std::int64_t j0 = tab.knldim[std::size_t(d)] + 1;
            const auto here = dst.from(j0);
            const auto y = src.from(j0);
            const auto up = src.from(tab.knldim[std::size_t(d + 1)] + 1);
            const auto down = src.from(d >= 1 ? tab.knldim[std::size_t(d - 1)] + 1 : 1);
            const auto two = src2.from(j0);
            if (rec != nullptr) {
                for (std::int64_t j = j0; j <= tab.knldim[std::size_t(d + 1)]; ++j) {
                    const std::int64_t jd = tab.lower(j, i);
                    rec->push_back({here.at(j), y.at(j), up.at(tab.raise(j, i)), s >= 1 ? two.at(j) : nullptr,
                                    jd >= 1 ? down.at(jd) : nullptr, std::int32_t(i - 1),
                                    s >= 1 ? double(tab.expo(p, i)) : 0.0, jd >= 1 ? double(tab.expo(j, i)) : 0.0});
                }
                continue;
            }
            if (nkept == 1) {
                // A block of one quartet (most high-momentum blocks of a
                // large basis set): the entry's terms straight, without a
                // loop over the quartets to set up for each. The same
                // operations in the same order as transfer_row.
                const double cv = ci[0];
                const double tv = t.template get<double>(0);
                const double gpv = s >= 1 ? gp.template get<double>(0) : 0.0;
                for (std::int64_t j = j0; j <= tab.knldim[std::size_t(d + 1)]; ++j) {
                    const std::int64_t jd = tab.lower(j, i);
                    double v = BraToKet ? cv * *y.at(j) - tv * *up.at(tab.raise(j, i))
                                        : cv * *y.at(j) - *up.at(tab.raise(j, i));
                    if (s >= 1)
                        v = v + gpv * *two.at(j);
                    if (jd >= 1)
                        v = v + table_factor<PerQuartet>(tab, gtab, htab, i, j, 1).template get<double>(0) * *down.at(jd);
                    if constexpr (!BraToKet)
                        v = tv * v;
                    *here.at(j) = v;
                }
                continue;
            }
            for (std::int64_t j = j0; j <= tab.knldim[std::size_t(d + 1)]; ++j) {
                const std::int64_t jd = tab.lower(j, i);
                const GFactor gj = jd >= 1 ? table_factor<PerQuartet>(tab, gtab, htab, i, j, nkept) : GFactor{};
                const double* const yd = jd >= 1 ? down.at(jd) : nullptr;
                const double* const ys2 = s >= 1 ? two.at(j) : nullptr;
                if constexpr (BraToKet)
                    transfer_entry<false, W>(here.at(j), ci, y.at(j), t, up.at(tab.raise(j, i)), gp, ys2, gj, yd, t,
                                          nkept);
                else
                    transfer_entry<true, W>(here.at(j), ci, y.at(j), Scalar{1.0}, up.at(tab.raise(j, i)), gp, ys2,
                                         gj, yd, t, nkept);
            }
        }
    }

    if (parts.in_out || part.e_hi < part.e_lo || part.f_hi < part.f_lo)
        return;
    // The entries of one f are consecutive in both arrays.
    for (std::int64_t f = part.f_lo; f <= part.f_hi; ++f)
        copy_entries(part.at(part.e_lo, f), target.at(part.e_lo, f), part.e_hi - part.e_lo + 1, nkept, ldo);
}

template <bool PerQuartet, bool W>
void step_bra_to_ket(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
                     std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv,
                     const StepParts& parts = {}, std::int64_t out_ld = 0, std::vector<PlanPtrs>* rec = nullptr)
{
    step<true, PerQuartet, W>(ys, ys_dbra, y1, y2, out, nkept, fac, lv, parts, out_ld, rec);
}

template <bool PerQuartet, bool W>
void step_ket_to_bra(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
                     std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv,
                     const StepParts& parts = {}, std::int64_t out_ld = 0, std::vector<PlanPtrs>* rec = nullptr)
{
    step<false, PerQuartet, W>(ys, ys_dbra, y1, y2, out, nkept, fac, lv, parts, out_ld, rec);
}

// The entries of a whole transfer of one shape, their places in units of
// the call's quartet count (every array of the transfer places its entries
// that many words apart, so one plan serves every count), each with the
// array it lies in: 0 the step workspace, 1 the first step array, 2 OUT.
// An entry does the operations of the step in the same order.
class TransferPlan {
public:
    static constexpr std::int64_t max_rows = 3;
    struct Key {
        bool bra_to_ket;
        std::int32_t lprime, lstot, lsbra, lsket, lmxbra, lmxket;
        std::int64_t y1_in_out, y1_stride, ndegree;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        std::int32_t d, y, u, two, down; // -1: no term
        std::uint8_t db, yb, ub, twob, downb;
        std::int8_t i;
        double gn, dn;
    };

    // The plans made so far, by shape: tables derived from the recursion
    // tables alone, like them kept for the run.
    static std::map<Key, TransferPlan>& plans()
    {
        static std::map<Key, TransferPlan> all;
        return all;
    }
    static const TransferPlan* find(const Key& key)
    {
        const auto it = plans().find(key);
        return it == plans().end() ? nullptr : &it->second;
    }

    // The plans live on the heap, outside the work array and the room the
    // program keeps beside it: a new one is made only while all of them
    // take at most a quarter of what the process's limits (address space,
    // data, control group) and the machine leave it now. Past that, or
    // once an allocation of a plan has failed, the steps run from the
    // recursion tables: the same operations in the same order, slower,
    // never more memory.
    static bool room_for(std::size_t entries)
    {
        if (refused())
            return false;
        const std::int64_t bytes = std::int64_t(entries) * std::int64_t(sizeof(Entry) + sizeof(PlanPtrs));
        std::optional<std::int64_t> left = address_space_left_bytes();
        if (const std::optional<std::int64_t> free = available_memory_bytes())
            left = left ? std::min(*left, *free) : free;
        if (left && (held_bytes() + bytes) > *left / 4) {
            refuse();
            return false;
        }
        return true;
    }
    static void refuse() { refused() = true; }
    static bool given_up() { return refused(); }
    static const TransferPlan& make(const Key& key, const std::vector<PlanPtrs>& rec,
                                    const std::vector<std::size_t>& step_ends, std::int64_t n, std::span<double> x,
                                    const double* y1, std::size_t y1_size, std::span<double> out)
    {
        TransferPlan plan;
        plan.entries_.reserve(rec.size());
        const auto place = [&](const double* p, std::int32_t& at, std::uint8_t& base) {
            if (p == nullptr) {
                at = -1;
                base = 0;
                return;
            }
            const double* starts[3] = {x.data(), y1, out.data()};
            const std::size_t sizes[3] = {x.size(), y1_size, out.size()};
            // The first step array may lie at the start of the workspace.
            for (int b : {2, 1, 0}) {
                if (sizes[b] > 0 && p >= starts[b] && p < starts[b] + sizes[b]) {
                    const std::ptrdiff_t words = p - starts[b];
                    if (words % n != 0)
                        fatalerr(1, "xfbk", "transfer entry off its quartet columns", std::int64_t(words), n);
                    at = std::int32_t(words / n);
                    base = std::uint8_t(b);
                    return;
                }
            }
            fatalerr(1, "xfbk", "transfer entry outside its arrays", 0, 0);
        };
        for (const PlanPtrs& r : rec) {
            Entry e{};
            place(r.d, e.d, e.db);
            place(r.y, e.y, e.yb);
            place(r.u, e.u, e.ub);
            place(r.two, e.two, e.twob);
            place(r.down, e.down, e.downb);
            e.i = std::int8_t(r.i);
            e.gn = r.gn;
            e.dn = r.dn;
            plan.entries_.push_back(e);
        }
        plan.group(step_ends);
        held_bytes() += std::int64_t(plan.entries_.capacity() * sizeof(Entry) + plan.runs_.capacity() * sizeof(Run));
        return plans().emplace(key, std::move(plan)).first->second;
    }

    // The steps for n quartets: c the transfer vectors (n x 3), t the
    // exponent ratios and h 1/(2 eta), one per quartet. Up to max_rows
    // quartets have their count fixed at compile time; more go through
    // the quartets in lanes (W: four at a time), each lane with the
    // operations of the single entry.
    template <bool BraToKet, bool W>
    void run(std::int64_t n, double* x, const double* y1, double* out, const double* c, const double* t,
             const double* h) const
    {
        double* const bases[3] = {x, const_cast<double*>(y1), out};
        switch (n) {
        case 1: run_rows<BraToKet, 1>(bases, c, t, h); break;
        case 2: run_rows<BraToKet, 2>(bases, c, t, h); break;
        case 3: run_rows<BraToKet, 3>(bases, c, t, h); break;
        default: run_lanes<BraToKet, W>(n, bases, c, t, h); break;
        }
    }

private:
    static std::int64_t& held_bytes()
    {
        static std::int64_t bytes = 0;
        return bytes;
    }
    static bool& refused()
    {
        static bool no_more = false;
        return no_more;
    }

    // A run of entries with the same optional terms (bit 0: the term of
    // the array before the previous one, bit 1: the lowered one).
    struct Run {
        std::uint32_t begin, end;
        int terms;
    };

    static int terms_of(const Entry& e) { return (e.two >= 0 ? 1 : 0) | (e.down >= 0 ? 2 : 0); }

    // The entries of one step read only the arrays of the steps before it,
    // so within a step they may go in any order: grouped by their optional
    // terms, each group runs without a test per entry (those tests follow
    // no pattern the processor can learn). Each entry's operations stay as
    // they were, and so do its bits. A step whose entries did read one
    // another's places would keep its order.
    void group(const std::vector<std::size_t>& step_ends)
    {
        std::vector<Entry> sorted;
        sorted.reserve(entries_.size());
        std::size_t begin = 0;
        for (const std::size_t end : step_ends) {
            std::set<std::pair<int, std::int32_t>> written;
            for (std::size_t k = begin; k < end; ++k)
                written.insert({entries_[k].db, entries_[k].d});
            bool apart = true;
            for (std::size_t k = begin; k < end && apart; ++k) {
                const Entry& e = entries_[k];
                apart = !written.contains({e.yb, e.y}) && !written.contains({e.ub, e.u}) &&
                        (e.two < 0 || !written.contains({e.twob, e.two})) &&
                        (e.down < 0 || !written.contains({e.downb, e.down}));
            }
            for (int terms = 0; terms < 4; ++terms) {
                const auto first = std::uint32_t(sorted.size());
                for (std::size_t k = begin; k < end; ++k) {
                    const int tk = terms_of(entries_[k]);
                    if (!apart) {
                        // Order kept: one run per change of kind.
                        if (terms != 0)
                            break;
                        if (runs_.empty() || runs_.back().end != sorted.size() || runs_.back().terms != tk)
                            runs_.push_back({std::uint32_t(sorted.size()), std::uint32_t(sorted.size()), tk});
                        sorted.push_back(entries_[k]);
                        runs_.back().end = std::uint32_t(sorted.size());
                    } else if (tk == terms) {
                        sorted.push_back(entries_[k]);
                    }
                }
                if (apart && sorted.size() > first)
                    runs_.push_back({first, std::uint32_t(sorted.size()), terms});
            }
            begin = end;
        }
        entries_ = std::move(sorted);
    }

    template <bool BraToKet, std::int64_t N>
    void run_rows(double* const bases[3], const double* c, const double* t, const double* h) const
    {
        for (const Run& r : runs_) {
            const Entry* const b = entries_.data() + r.begin;
            const Entry* const e = entries_.data() + r.end;
            switch (r.terms) {
            case 0: run_terms<BraToKet, N, false, false>(b, e, bases, c, t, h); break;
            case 1: run_terms<BraToKet, N, true, false>(b, e, bases, c, t, h); break;
            case 2: run_terms<BraToKet, N, false, true>(b, e, bases, c, t, h); break;
            default: run_terms<BraToKet, N, true, true>(b, e, bases, c, t, h); break;
            }
        }
    }

    template <bool BraToKet, bool W>
    void run_lanes(std::int64_t n, double* const bases[3], const double* c, const double* t, const double* h) const
    {
        for (const Run& r : runs_) {
            const Entry* const b = entries_.data() + r.begin;
            const Entry* const e = entries_.data() + r.end;
            switch (r.terms) {
            case 0: lane_terms<BraToKet, W, false, false>(n, b, e, bases, c, t, h); break;
            case 1: lane_terms<BraToKet, W, true, false>(n, b, e, bases, c, t, h); break;
            case 2: lane_terms<BraToKet, W, false, true>(n, b, e, bases, c, t, h); break;
            default: lane_terms<BraToKet, W, true, true>(n, b, e, bases, c, t, h); break;
            }
        }
    }

    template <bool BraToKet, bool W, bool Two, bool Down>
    static void lane_terms(std::int64_t n, const Entry* first, const Entry* last, double* const bases[3],
                           const double* c, const double* t, const double* h)
    {
        for (const Entry* p = first; p != last; ++p) {
            const Entry& e = *p;
            double* const dst = bases[e.db] + std::int64_t(e.d) * n;
            const double* const y = bases[e.yb] + std::int64_t(e.y) * n;
            const double* const u = bases[e.ub] + std::int64_t(e.u) * n;
            const double* const ci = c + std::int64_t(e.i) * n;
            const double* const two = Two ? bases[e.twob] + std::int64_t(e.two) * n : nullptr;
            const double* const down = Down ? bases[e.downb] + std::int64_t(e.down) * n : nullptr;
            const double gn = e.gn, dn = e.dn;
            rows<W>(n, [&]<class T>(std::int64_t q) {
                T v = BraToKet ? get<T>(ci, q) * get<T>(y, q) - get<T>(t, q) * get<T>(u, q)
                               : get<T>(ci, q) * get<T>(y, q) - get<T>(u, q);
                if constexpr (Two)
                    v = v + splat<T>(gn) * get<T>(h, q) * get<T>(two, q);
                if constexpr (Down)
                    v = v + splat<T>(dn) * get<T>(h, q) * get<T>(down, q);
                if constexpr (!BraToKet)
                    v = get<T>(t, q) * v;
                put<T>(dst, q, v);
            });
        }
    }

    template <bool BraToKet, std::int64_t N, bool Two, bool Down>
    static void run_terms(const Entry* first, const Entry* last, double* const bases[3], const double* c,
                          const double* t, const double* h)
    {
        for (const Entry* p = first; p != last; ++p) {
            const Entry& e = *p;
            double* const dst = bases[e.db] + std::int64_t(e.d) * N;
            const double* const y = bases[e.yb] + std::int64_t(e.y) * N;
            const double* const u = bases[e.ub] + std::int64_t(e.u) * N;
            const double* const ci = c + std::int64_t(e.i) * N;
            for (std::int64_t q = 0; q < N; ++q) {
                double v = BraToKet ? ci[q] * y[q] - t[q] * u[q] : ci[q] * y[q] - u[q];
                if constexpr (Two)
                    v = v + e.gn * h[q] * bases[e.twob][std::int64_t(e.two) * N + q];
                if constexpr (Down)
                    v = v + e.dn * h[q] * bases[e.downb][std::int64_t(e.down) * N + q];
                if constexpr (!BraToKet)
                    v = t[q] * v;
                dst[q] = v;
            }
        }
    }

    std::vector<Entry> entries_;
    std::vector<Run> runs_;
};

// The step loop of one direction. The step arrays lie side by side in x, each
// right after the previous one, so that a step reads the two before it
// unchanged. `source_max` is the larger shell level of the side the vertical
// recurrence built, `target_sum` the level sum of the other side.
template <bool PerQuartet, bool BraToKet, bool W>
void transfer(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr,
              const XferFactors& fac, const XferLevels& lv, const StepArray* y1_in_place = nullptr,
              std::int64_t out_ld = 0, std::int64_t y1_in_out = 1)
{
    const std::int32_t nsteps = BraToKet ? lv.lsket : lv.lsbra;
    if (nsteps < 2 || nkept < 1)
        return;
    const std::int64_t ldo = out_ld > 0 ? out_ld : nkept;
    if (ldo < nkept || std::int64_t(out.size()) < (lv.ncbra * lv.ncket - 1) * ldo + nkept)
        fatalerr(1, BraToKet ? "xfbk" : "xfkb", "result rows do not fit the block", ldo, std::int64_t(out.size()));
    const RecIndex& tab = recindex();
    if (lv.lprime < std::max(lv.lsbra, lv.lsket) || lv.lstot > tab.ndegree || lv.lprime > lv.lstot ||
        lv.lmxbra < 1 || lv.lmxket < 1 || lv.lmxbra > lv.lsbra || lv.lmxket > lv.lsket)
        fatalerr(1, BraToKet ? "xfbk" : "xfkb", "inconsistent transfer levels", lv.lprime, lv.lstot);
    if (!fac.h.empty() && std::int64_t(fac.h.size()) < nkept)
        fatalerr(1, BraToKet ? "xfbk" : "xfkb", "transfer exponent factors missing", std::int64_t(fac.h.size()), nkept);
    const std::int32_t source_max = BraToKet ? lv.lmxbra : lv.lmxket;
    const std::int32_t target_sum = BraToKet ? lv.lsket : lv.lsbra;
    const std::int64_t limit = std::min<std::int64_t>(std::int64_t(x.size()), nkept * nxfr);

    const std::int64_t y1_long = tab.knldim[std::size_t(lv.lstot)];
    StepArray prev;
    std::int64_t offset = 0;
    if (y1_in_place != nullptr) {
        // The steps read Y1 up to degree L' - 1 only.
        prev = *y1_in_place;
        const std::int64_t stride = prev.stride > 0 ? prev.stride : nkept;
        const std::int64_t read = tab.knldim[std::size_t(lv.lprime)];
        if (prev.dbra != (BraToKet ? y1_long : 1) || prev.dket != (BraToKet ? 1 : y1_long) ||
            std::int64_t(prev.y.size()) < (read - 1) * stride + nkept)
            fatalerr(1, BraToKet ? "xfbk" : "xfkb", "first step array does not fit the block", prev.dbra, prev.dket);
    } else {
        if (nkept * y1_long > limit)
            fatalerr(1, BraToKet ? "xfbk" : "xfkb", "transfer workspace too small", nkept * y1_long, limit);
        prev = StepArray{x.first(std::size_t(nkept * y1_long)), BraToKet ? y1_long : 1, BraToKet ? 1 : y1_long};
        offset = nkept * y1_long;
    }
    // Y1's entries 2..y1_in_out lie in OUT's column (row), where the
    // vertical recurrence left them.
    OutPart y1_part{out.data(), ldo, lv.ncbra};
    if (y1_in_out >= 2) {
        // The steps take OUT's part degree by degree.
        const auto* const ends = tab.knldim.begin();
        const bool whole_degrees = std::find(ends, ends + tab.ndegree + 1, y1_in_out) != ends + tab.ndegree + 1;
        if (y1_in_out > (BraToKet ? lv.ncbra : lv.ncket) || !whole_degrees)
            fatalerr(1, BraToKet ? "xfbk" : "xfkb", "first step array does not fit the block", y1_in_out, 0);
        if constexpr (BraToKet) {
            y1_part.e_lo = 2;
            y1_part.e_hi = y1_in_out;
            y1_part.f_lo = y1_part.f_hi = 1;
        } else {
            y1_part.e_lo = y1_part.e_hi = 1;
            y1_part.f_lo = 2;
            y1_part.f_hi = y1_in_out;
        }
    }
    StepParts parts{true, y1_part, y1_part};

    XfrStp& st = xfrstp();
    // Route 1 runs the steps from a plan of their entries, made once per
    // shape of the transfer: walking the recursion tables entry by entry
    // costs more than the entries' few products for blocks of one to three
    // quartets (the f and g blocks of a large basis set) and a visible
    // share for the rows of a few dozen primitive quartets that the
    // general selector takes through the stage together.
    std::vector<PlanPtrs> record;
    std::vector<std::size_t> step_ends;
    const TransferPlan* plan = nullptr;
    const TransferPlan::Key key{BraToKet,   lv.lprime, lv.lstot, lv.lsbra, lv.lsket, lv.lmxbra, lv.lmxket,
                                y1_in_out, y1_in_place != nullptr ? prev.stride / nkept : 0, tab.ndegree};
    const bool planned = PerQuartet && !fac.h.empty() && ldo == nkept &&
                         (y1_in_place == nullptr || prev.stride % nkept == 0);
    // The step state each step leaves, which a planned run leaves as well.
    const auto enter_step = [&](std::int32_t s) {
        st.ixstep = s;
        st.ixf1 = tab.knldim[std::size_t(s - 1)] + 1;
        st.ixf2 = tab.knldim[std::size_t(s)];
        st.lxfhi = lv.lprime - s + 1;
        st.lxflo = std::max(1, s + source_max - target_sum);
    };
    if (planned) {
        plan = TransferPlan::find(key);
        if (plan != nullptr) {
            const double* const y1_base = y1_in_place != nullptr ? y1_in_place->y.data() : x.data();
            plan->run<BraToKet, W>(nkept, x.data(), y1_base, out.data(), fac.c.data(), fac.t.data(), fac.h.data());
            for (std::int32_t s = 2; s <= nsteps; ++s)
                enter_step(s);
            return;
        }
    }
    const StepArray first = prev;
    const StepParts first_parts = parts;
    const std::int64_t first_offset = offset;
    // The steps from the tables: they form the entries, or with `rec`
    // record their places for a plan instead.
    const auto walk = [&](std::vector<PlanPtrs>* rec) {
        StepArray prev = first;
        StepArray prev2 = first;
        StepParts parts = first_parts;
        std::int64_t offset = first_offset;
        for (std::int32_t s = 2; s <= nsteps; ++s) {
            enter_step(s);

            const std::int64_t dlong = tab.knldim[std::size_t(lv.lprime - s + 1)]; // ioffd(L' - s + 2)
            const std::int64_t dshort = tab.knldim[std::size_t(s)];                // ioffd(s + 1)
            const std::int64_t dbra = BraToKet ? dlong : dshort;
            const std::int64_t dket = BraToKet ? dshort : dlong;
            const std::int64_t size = nkept * dbra * dket;
            if (offset + size > limit)
                fatalerr(1, BraToKet ? "xfbk" : "xfkb", "transfer workspace too small", offset + size, limit);
            const std::span<double> ys = x.subspan(std::size_t(offset), std::size_t(size));
            if constexpr (BraToKet)
                step_bra_to_ket<PerQuartet, W>(ys, dbra, prev, prev2, out, nkept, fac, lv, parts, ldo, rec);
            else
                step_ket_to_bra<PerQuartet, W>(ys, dbra, prev, prev2, out, nkept, fac, lv, parts, ldo, rec);
            if (rec != nullptr)
                step_ends.push_back(rec->size());
            prev2 = prev;
            prev = StepArray{ys, dbra, dket};
            parts.prev2 = parts.prev;
            parts.prev = step_part(BraToKet, lv, out, ldo);
            offset += size;
        }
    };
    if (!planned || TransferPlan::given_up()) {
        walk(nullptr);
        return;
    }
    const TransferPlan* made = nullptr;
    try {
        walk(&record);
        if (TransferPlan::room_for(record.size())) {
            const double* const y1_base = y1_in_place != nullptr ? y1_in_place->y.data() : x.data();
            made = &TransferPlan::make(key, record, step_ends, nkept, x, y1_base,
                                       y1_in_place != nullptr ? y1_in_place->y.size() : 0, out);
        }
    } catch (const std::bad_alloc&) {
        TransferPlan::refuse();
    }
    if (made == nullptr) {
        // The walk only recorded the entries: this call forms them now.
        std::vector<PlanPtrs>().swap(record);
        walk(nullptr);
        return;
    }
    // The walk above only recorded the entries: the plan made from them
    // now runs this call too.
    const double* const y1_base = y1_in_place != nullptr ? y1_in_place->y.data() : x.data();
    made->run<BraToKet, W>(nkept, x.data(), y1_base, out.data(), fac.c.data(), fac.t.data(), fac.h.data());
}


// The four-lane copies: the same templates built for AVX2, every helper
// inlined into them, so that the four-lane values never cross a call.
// Blocks of one to three quartets (most f and g blocks of a large basis
// set) get copies with their count fixed at compile time: their loops over
// the quartets and the places of their columns fold away.
template <bool PerQuartet>
ZAM_WIDE_KERNEL std::int64_t vertical_wide(const VrrSide& side, std::int32_t lprime, std::int32_t depth,
                                           std::span<double> v, std::int64_t m1, std::int64_t nkept,
                                           const OrderZeroCopy& copy)
{
    switch (nkept) {
    case 1: return vertical<PerQuartet, true>(side, lprime, depth, v, m1, 1, copy);
    case 2: return vertical<PerQuartet, true>(side, lprime, depth, v, m1, 2, copy);
    case 3: return vertical<PerQuartet, true>(side, lprime, depth, v, m1, 3, copy);
    default: return vertical<PerQuartet, true>(side, lprime, depth, v, m1, nkept, copy);
    }
}

template <bool PerQuartet, bool BraToKet>
ZAM_WIDE_KERNEL void transfer_wide(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr,
                                   const XferFactors& fac, const XferLevels& lv, const StepArray* y1_in_place,
                                   std::int64_t out_ld, std::int64_t y1_in_out)
{
    transfer<PerQuartet, BraToKet, true>(out, nkept, x, nxfr, fac, lv, y1_in_place, out_ld, y1_in_out);
}

template <bool PerQuartet, bool BraToKet>
ZAM_WIDE_KERNEL void step_wide(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
                               std::span<double> out, std::int64_t nkept, const XferFactors& fac,
                               const XferLevels& lv)
{
    if constexpr (BraToKet)
        step_bra_to_ket<PerQuartet, true>(ys, ys_dbra, y1, y2, out, nkept, fac, lv);
    else
        step_ket_to_bra<PerQuartet, true>(ys, ys_dbra, y1, y2, out, nkept, fac, lv);
}

// The copy for this processor, chosen once per call.
template <bool PerQuartet>
std::int64_t vertical_any(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                          std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy)
{
    if (lanes::wide())
        return vertical_wide<PerQuartet>(side, lprime, depth, v, m1, nkept, copy);
    return vertical<PerQuartet, false>(side, lprime, depth, v, m1, nkept, copy);
}

template <bool PerQuartet, bool BraToKet>
void transfer_any(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr,
                  const XferFactors& fac, const XferLevels& lv, const StepArray* y1_in_place = nullptr,
                  std::int64_t out_ld = 0, std::int64_t y1_in_out = 1)
{
    if (lanes::wide())
        transfer_wide<PerQuartet, BraToKet>(out, nkept, x, nxfr, fac, lv, y1_in_place, out_ld, y1_in_out);
    else
        transfer<PerQuartet, BraToKet, false>(out, nkept, x, nxfr, fac, lv, y1_in_place, out_ld, y1_in_out);
}

template <bool PerQuartet, bool BraToKet>
void step_any(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
              std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv)
{
    if (lanes::wide())
        step_wide<PerQuartet, BraToKet>(ys, ys_dbra, y1, y2, out, nkept, fac, lv);
    else if constexpr (BraToKet)
        step_bra_to_ket<PerQuartet, false>(ys, ys_dbra, y1, y2, out, nkept, fac, lv);
    else
        step_ket_to_bra<PerQuartet, false>(ys, ys_dbra, y1, y2, out, nkept, fac, lv);
}

} // namespace

std::int64_t vrrsh(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                   std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy)
{
    return vertical_any<false>(side, lprime, depth, v, m1, nkept, copy);
}

std::int64_t vrrqt(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                   std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy)
{
    return vertical_any<true>(side, lprime, depth, v, m1, nkept, copy);
}

void xfbk(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv)
{
    transfer_any<false, true>(out, nkept, x, nxfr, f, lv);
}

void xfbkq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv)
{
    transfer_any<true, true>(out, nkept, x, nxfr, f, lv);
}

void xfkb(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv)
{
    transfer_any<false, false>(out, nkept, x, nxfr, f, lv);
}

void xfkbq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv)
{
    transfer_any<true, false>(out, nkept, x, nxfr, f, lv);
}

void xfer_from(bool bra_to_ket, bool per_quartet, std::span<double> out, std::int64_t nkept, const StepArray& y1,
               std::span<double> x, std::int64_t nxfr, const XferFactors& f, const XferLevels& lv, std::int64_t out_ld,
               std::int64_t y1_in_out)
{
    if (bra_to_ket) {
        if (per_quartet)
            transfer_any<true, true>(out, nkept, x, nxfr, f, lv, &y1, out_ld, y1_in_out);
        else
            transfer_any<false, true>(out, nkept, x, nxfr, f, lv, &y1, out_ld, y1_in_out);
    } else {
        if (per_quartet)
            transfer_any<true, false>(out, nkept, x, nxfr, f, lv, &y1, out_ld, y1_in_out);
        else
            transfer_any<false, false>(out, nkept, x, nxfr, f, lv, &y1, out_ld, y1_in_out);
    }
}

void xsbk(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_any<false, true>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

void xsbkq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_any<true, true>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

void xskb(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_any<false, false>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

void xskbq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_any<true, false>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

} // namespace zam
