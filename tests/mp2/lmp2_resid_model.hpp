// A small local MP2 state with one symmetry operation, for the residual and
// amplitude-store tests: ten functions, four correlated orbitals (1 <-> 3,
// 2 -> -2, 4 -> 4), orbital, pair and weak domains (weak ones of unequal
// size), a basis overlap and Fock matrix, the orbital Fock matrix and the
// amplitudes of every ordered orbital pair as full ncf x ncf matrices, all
// invariant under the operation. The same state is laid out twice: with
// symmetry (only representatives stored, images rebuilt by the code under
// test) and without (every pair stored, its block gathered from the full
// matrices here). The dense residuals are formed from the full matrices.
#pragma once

#include "mp2/local/lmp2resid.hpp"
#include "mp2/local/lmp2store.hpp"
#include "mp2/local/lmp2sym.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace lmp2test {

using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using Mat = std::vector<double>; // column-major

constexpr i64 model_ncf = 10;
constexpr i64 model_nval = 4;

inline std::size_t ix(i64 r, i64 c, i64 ld)
{
    return std::size_t((c - 1) * ld + r - 1);
}

inline Mat matmul(const Mat& a, const Mat& b, i64 m, i64 k, i64 n)
{
    Mat c(std::size_t(m * n), 0.0);
    for (i64 col = 1; col <= n; ++col)
        for (i64 l = 1; l <= k; ++l)
            for (i64 row = 1; row <= m; ++row)
                c[ix(row, col, m)] += a[ix(row, l, m)] * b[ix(l, col, k)];
    return c;
}

inline Mat transposed(const Mat& a, i64 m, i64 n)
{
    Mat t(std::size_t(m * n));
    for (i64 c = 1; c <= n; ++c)
        for (i64 r = 1; r <= m; ++r)
            t[ix(c, r, n)] = a[ix(r, c, m)];
    return t;
}

inline Mat gathered(const Mat& a, i64 lda, const std::vector<i16>& rows, const std::vector<i16>& cols)
{
    Mat b(rows.size() * cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c)
        for (std::size_t r = 0; r < rows.size(); ++r)
            b[c * rows.size() + r] = a[ix(rows[r], cols[c], lda)];
    return b;
}

// Which pair class is weak in the model: A makes {(4,1), (4,3)} weak (their
// image keeps the orbital order), B makes {(2,1), (3,2)} weak (the image
// swaps it); the other class is strong off-diagonal.
enum class WeakClass { A, B };

struct ModelTables {
    std::vector<i16> nldom, ldom, npdom, pdom, nwdom, wdom, w, odn, img;
    std::vector<std::int8_t> ns;
    std::vector<i32> pi, sn, ps, uq, ip, jp, ro, symfunpr, to;
    i32 nstrong = 0, nweak = 0, nsym = 0, munik = 0;
    i64 maxdom = 0;
    bool weak = true;
    std::vector<double> tful;
    std::vector<i32> unit, record;
    std::vector<double> tmax;

    zam::Lmp2PairTabs tabs() const
    {
        zam::Lmp2PairTabs t;
        t.ncf = model_ncf;
        t.nval = model_nval;
        t.nstrong = nstrong;
        t.nsym = nsym;
        t.maxdom = maxdom;
        t.nldom = nldom;
        t.ldom = ldom;
        t.npdom = npdom;
        t.pdom = pdom;
        t.nwdom = nwdom;
        t.wdom = wdom;
        t.ns = ns;
        t.pi = pi;
        t.sn = sn;
        t.ps = ps;
        t.uq = uq;
        t.ip = ip;
        t.jp = jp;
        t.ro = ro;
        t.symfunpr = symfunpr;
        t.w = w;
        t.odn = odn;
        t.img = img;
        t.weak = weak;
        return t;
    }
};

class Model {
public:
    // SymFunPr of the operation: f1 <-> f3, f2 -> -f2, f5 <-> -f7, f8 <-> f9,
    // f10 -> -f10, f4 and f6 kept.
    static constexpr i32 fimg[model_ncf] = {3, -2, 1, 4, -7, 6, -5, 9, 8, -10};
    static constexpr i32 oimg[model_nval] = {3, -2, 1, 4};

    explicit Model(WeakClass weak_class, unsigned seed = 7) : weak_class_(weak_class)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const i64 n = model_ncf, m = model_nval;
        // Orbital domains: representatives 2, 3, 4; orbital 1 carries 3's.
        ldom_[2] = {2, 4, 6, 10};
        ldom_[3] = {1, 2, 5, 6, 8};
        ldom_[4] = {4, 5, 7, 8, 9};
        ldom_[1] = image_of(ldom_[3]);
        wdom_[2] = {2, 6};
        wdom_[3] = {1, 5, 8};
        wdom_[4] = {4, 5, 7, 10};
        wdom_[1] = image_of(wdom_[3]);
        // Overlap near the unit matrix, Fock matrix, orbital Fock matrix,
        // made invariant by averaging with their images.
        s = Mat(std::size_t(n * n));
        f = s;
        sds = s;
        for (i64 c = 1; c <= n; ++c)
            for (i64 r = 1; r <= c; ++r) {
                const double sv = (r == c) ? 1.0 : 0.15 * u(gen);
                const double fv = (r == c) ? 1.0 + 0.3 * double(c) : 0.2 * u(gen);
                const double dv = 0.3 * u(gen) + (r == c ? 0.5 : 0.0);
                s[ix(r, c, n)] = s[ix(c, r, n)] = sv;
                f[ix(r, c, n)] = f[ix(c, r, n)] = fv;
                sds[ix(r, c, n)] = sds[ix(c, r, n)] = dv;
            }
        s = invariant(s);
        f = invariant(f);
        sds = invariant(sds);
        floc = Mat(std::size_t(m * m));
        for (i64 c = 1; c <= m; ++c)
            for (i64 r = 1; r <= c; ++r)
                floc[ix(r, c, m)] = floc[ix(c, r, m)] = (r == c) ? -1.0 - 0.2 * double(c) : 0.1 * u(gen);
        Mat fl = floc;
        for (i64 a = 1; a <= m; ++a)
            for (i64 b = 1; b <= m; ++b)
                fl[ix(orbit(a), orbit(b), m)] = 0.5 * (floc[ix(orbit(a), orbit(b), m)] +
                                                       phase(a, b) * floc[ix(a, b, m)]);
        floc = fl;
        // Pair classes and domains.
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j <= i; ++j)
                weak_[{i, j}] = is_weak(i, j);
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j < i; ++j) {
                if (weak_[{i, j}])
                    continue;
                // A representative's pair domain is the sorted union; its
                // image's is the representative's carried (in order).
                const auto [a, b] = rep_of(i, j);
                if (a == i && b == j) {
                    std::set<i16> all(ldom_[i].begin(), ldom_[i].end());
                    all.insert(ldom_[j].begin(), ldom_[j].end());
                    pdom_[{i, j}] = std::vector<i16>(all.begin(), all.end());
                }
            }
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j < i; ++j)
                if (!weak_[{i, j}] && rep_of(i, j) != std::pair<i64, i64>{i, j})
                    pdom_[{i, j}] = image_of(pdom_[rep_of(i, j)]);
        // Amplitudes of every stored orientation (a >= b), random over the
        // pair's domain, then averaged with the image of the partner pair.
        std::map<std::pair<i64, i64>, Mat> raw;
        for (i64 a = 1; a <= m; ++a)
            for (i64 b = 1; b <= a; ++b) {
                Mat t(std::size_t(n * n), 0.0);
                const auto [rows, cols] = lists(a, b);
                for (const i16 c : cols)
                    for (const i16 r : rows)
                        t[ix(r, c, n)] = 0.3 * u(gen);
                if (a == b) // a diagonal pair's amplitudes are symmetric
                    for (i64 c = 1; c <= n; ++c)
                        for (i64 r = 1; r < c; ++r)
                            t[ix(r, c, n)] = t[ix(c, r, n)] = 0.5 * (t[ix(r, c, n)] + t[ix(c, r, n)]);
                raw[{a, b}] = t;
            }
        const auto raw_ord = [&](i64 a, i64 b) { return a >= b ? raw[{a, b}] : transposed(raw[{b, a}], n, n); };
        for (i64 a = 1; a <= m; ++a)
            for (i64 b = 1; b <= a; ++b) {
                // The operation is its own inverse: (a, b) is the image of
                // (orbit a, orbit b).
                const Mat moved = carried(raw_ord(orbit(a), orbit(b)), phase(a, b));
                const Mat own = raw_ord(a, b);
                Mat avg(std::size_t(n * n));
                for (std::size_t k = 0; k < avg.size(); ++k)
                    avg[k] = 0.5 * (own[k] + moved[k]);
                t_[{a, b}] = avg;
            }
        // Exchange operators over the stored orientation, invariant like
        // the amplitudes (a diagonal pair's symmetric).
        std::map<std::pair<i64, i64>, Mat> rawk;
        for (i64 a = 1; a <= m; ++a)
            for (i64 b = 1; b <= a; ++b) {
                Mat k(std::size_t(n * n), 0.0);
                const auto [rows, cols] = lists(a, b);
                for (const i16 c : cols)
                    for (const i16 r : rows)
                        k[ix(r, c, n)] = 0.5 * u(gen);
                if (a == b)
                    for (i64 c = 1; c <= n; ++c)
                        for (i64 r = 1; r < c; ++r)
                            k[ix(r, c, n)] = k[ix(c, r, n)] = 0.5 * (k[ix(r, c, n)] + k[ix(c, r, n)]);
                rawk[{a, b}] = k;
            }
        const auto rawk_ord = [&](i64 a, i64 b) { return a >= b ? rawk[{a, b}] : transposed(rawk[{b, a}], n, n); };
        for (i64 a = 1; a <= m; ++a)
            for (i64 b = 1; b <= a; ++b) {
                const Mat moved = carried(rawk_ord(orbit(a), orbit(b)), phase(a, b));
                const Mat own = rawk_ord(a, b);
                Mat avg(std::size_t(n * n));
                for (std::size_t e = 0; e < avg.size(); ++e)
                    avg[e] = 0.5 * (own[e] + moved[e]);
                const auto [rows, cols] = lists(a, b);
                k_[{a, b}] = gathered(avg, n, rows, cols);
            }
    }

    // The amplitudes of the ordered pair (a, b) over all functions.
    Mat full_t(i64 a, i64 b) const
    {
        if (a >= b)
            return stored_full(a, b);
        return transposed(stored_full(b, a), model_ncf, model_ncf);
    }

    // Row and column lists of the stored orientation (a >= b).
    std::pair<std::vector<i16>, std::vector<i16>> lists(i64 a, i64 b) const
    {
        if (weak_.at({a, b}))
            return {wdom_.at(a), wdom_.at(b)};
        if (a == b)
            return {ldom_.at(a), ldom_.at(a)};
        return {pdom_.at({a, b}), pdom_.at({a, b})};
    }

    bool weak(i64 a, i64 b) const { return weak_.at({std::max(a, b), std::min(a, b)}); }
    const Mat& kij(i64 a, i64 b) const { return k_.at({a, b}); }

    // Dense residual of strong pair (i, j), i >= j, over its list.
    Mat strong_residual(i64 i, i64 j, bool with_weak) const
    {
        const i64 n = model_ncf;
        const auto [l, unused] = lists(i, j);
        const i64 nl = i64(l.size());
        const Mat t = gathered(full_t(i, j), n, l, l);
        const Mat fl = gathered(f, n, l, l), sl = gathered(s, n, l, l);
        Mat r = kij(i, j);
        const Mat a = matmul(matmul(fl, t, nl, nl, nl), sl, nl, nl, nl);
        const Mat b = matmul(matmul(sl, t, nl, nl, nl), fl, nl, nl, nl);
        Mat x(std::size_t(n * n), 0.0);
        for (i64 k = 1; k <= model_nval; ++k) {
            const double wkj = weak(k, j) ? (with_weak ? 2.0 : 0.0) : 1.0;
            const double wik = weak(i, k) ? (with_weak ? 2.0 : 0.0) : 1.0;
            const Mat tkj = full_t(k, j), tik = full_t(i, k);
            for (std::size_t e = 0; e < x.size(); ++e)
                x[e] += floc[ix(i, k, model_nval)] * wkj * tkj[e] + floc[ix(k, j, model_nval)] * wik * tik[e];
        }
        const Mat sxs = gathered(matmul(matmul(s, x, n, n, n), s, n, n, n), n, l, l);
        for (std::size_t e = 0; e < r.size(); ++e)
            r[e] += a[e] + b[e] - sxs[e];
        return r;
    }

    // Dense residual of weak pair (i, j), i > j, over [i] x [j].
    Mat weak_residual(i64 i, i64 j, bool unprojected) const
    {
        const i64 n = model_ncf;
        const std::vector<i16>& ri = wdom_.at(i);
        const std::vector<i16>& cj = wdom_.at(j);
        const i64 ni = i64(ri.size()), nj = i64(cj.size());
        const Mat t = gathered(full_t(i, j), n, ri, cj);
        const Mat tt = transposed(t, ni, nj);
        const Mat fii = gathered(f, n, ri, ri), sii = gathered(s, n, ri, ri);
        const Mat fjj = gathered(f, n, cj, cj), sjj = gathered(s, n, cj, cj);
        const Mat fij = gathered(f, n, ri, cj), sij = gathered(s, n, ri, cj);
        Mat r = kij(i, j);
        const Mat t1 = matmul(matmul(fii, t, ni, ni, nj), sjj, ni, nj, nj);
        const Mat t2 = matmul(matmul(sii, t, ni, ni, nj), fjj, ni, nj, nj);
        const Mat t3 = matmul(matmul(fij, tt, ni, nj, ni), sij, ni, ni, nj);
        const Mat t4 = matmul(matmul(sij, tt, ni, nj, ni), fij, ni, ni, nj);
        for (std::size_t e = 0; e < r.size(); ++e)
            r[e] += t1[e] + t2[e] - 0.5 * t3[e] - 0.5 * t4[e];
        for (const bool first : {true, false}) {
            Mat x(std::size_t(n * n), 0.0);
            for (i64 k = 1; k <= model_nval; ++k) {
                // the strong pairs and the pair itself (k = i, then k = j)
                if (first ? weak(k, j) && k != i : weak(i, k) && k != j)
                    continue;
                const Mat tb = first ? full_t(k, j) : full_t(i, k);
                const double fac = first ? floc[ix(i, k, model_nval)] : floc[ix(k, j, model_nval)];
                for (std::size_t e = 0; e < x.size(); ++e)
                    x[e] -= fac * tb[e];
            }
            const Mat xt = transposed(x, n, n);
            for (std::size_t e = 0; e < x.size(); ++e)
                x[e] -= 0.5 * xt[e];
            const Mat sxs = gathered(matmul(matmul(s, x, n, n, n), s, n, n, n), n, ri, cj);
            for (std::size_t e = 0; e < r.size(); ++e)
                r[e] += sxs[e];
        }
        if (unprojected) {
            const Mat d = matmul(gathered(sds, n, ri, ri), t, ni, ni, nj);
            for (std::size_t e = 0; e < r.size(); ++e)
                r[e] += d[e];
        }
        return r;
    }

    // The tables of the model laid out with symmetry (only representatives
    // stored) or without; weak pairs included or not; tful filled.
    ModelTables layout(bool symmetry, bool weak_included) const
    {
        const i64 n = model_ncf, m = model_nval;
        ModelTables t;
        t.weak = weak_included;
        t.nsym = symmetry ? 1 : 0;
        t.ns.assign(std::size_t(m * m), 0);
        t.pi.assign(std::size_t(m * m), 0);
        t.sn.assign(std::size_t(m * (m + 1) / 2), 0);
        t.w.assign(std::size_t(m * m), 0);
        t.nldom.assign(std::size_t(m), 0);
        t.ldom.assign(std::size_t(n * m), 0);
        t.nwdom.assign(std::size_t(m), 0);
        t.wdom.assign(std::size_t(n * m), 0);
        for (i64 i = 1; i <= m; ++i) {
            t.nldom[std::size_t(i - 1)] = i16(ldom_.at(i).size());
            std::copy(ldom_.at(i).begin(), ldom_.at(i).end(), t.ldom.begin() + (i - 1) * n);
            t.nwdom[std::size_t(i - 1)] = i16(wdom_.at(i).size());
            std::copy(wdom_.at(i).begin(), wdom_.at(i).end(), t.wdom.begin() + (i - 1) * n);
        }
        i32 strong = 0, weakno = 0;
        std::vector<std::pair<i64, i64>> strong_pairs, weak_pairs;
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j <= i; ++j) {
                const i32 packed = i32(i * (i - 1) / 2 + j);
                t.pi[ix(i, j, m)] = t.pi[ix(j, i, m)] = packed;
                if (weak_.at({i, j})) {
                    t.ns[ix(i, j, m)] = t.ns[ix(j, i, m)] = 1;
                    t.w[ix(i, j, m)] = t.w[ix(j, i, m)] = i16(++weakno);
                    weak_pairs.emplace_back(i, j);
                } else {
                    t.sn[std::size_t(packed - 1)] = ++strong;
                    strong_pairs.emplace_back(i, j);
                }
            }
        t.nstrong = strong;
        t.nweak = weakno;
        for (const auto& [i, j] : strong_pairs) {
            t.ip.push_back(i32(i));
            t.jp.push_back(i32(j));
            if (i == j) {
                t.odn.push_back(0);
            } else {
                t.odn.push_back(i16(t.npdom.size() + 1));
                std::vector<i16> list = pdom_.at({i, j});
                // With symmetry an image pair's column holds its
                // representative's functions.
                if (symmetry)
                    list = pdom_.at(rep_of(i, j));
                t.npdom.push_back(i16(list.size()));
                const std::size_t base = t.pdom.size();
                t.pdom.resize(base + std::size_t(n), 0);
                std::copy(list.begin(), list.end(), t.pdom.begin() + std::ptrdiff_t(base));
            }
        }
        for (const auto& [i, j] : weak_pairs) {
            t.ip.push_back(i32(i));
            t.jp.push_back(i32(j));
        }
        t.symfunpr.assign(std::size_t(7 * n), 0);
        for (i64 fn = 0; fn < n; ++fn)
            t.symfunpr[std::size_t(7 * fn)] = fimg[fn];
        t.ro.assign(std::size_t(m), 0);
        for (i64 i = 0; i < m; ++i)
            t.ro[std::size_t(i)] = oimg[i];
        const i64 listed = strong + (weak_included ? weakno : 0);
        t.ps.assign(std::size_t(2 * (strong + weakno)), 0);
        t.uq.assign(std::size_t(strong + weakno), 0);
        const zam::EquipCounts counts =
            zam::equip(t.ps, t.uq, m, t.ro, t.nsym, t.ns, t.pi, t.sn, 0, t.w, weak_included, strong);
        t.munik = counts.munik;
        (void)listed;
        t.maxdom = 0;
        for (const i16 v : t.nldom)
            t.maxdom = std::max<i64>(t.maxdom, v);
        for (const i16 v : t.npdom)
            t.maxdom = std::max<i64>(t.maxdom, v);
        t.img.assign(std::size_t(t.maxdom * std::max<i32>(t.nsym, 1) * (strong + m)), 0);
        if (symmetry)
            zam::mkimglist(t.symfunpr, t.ldom, t.nldom, m, n, t.img, t.maxdom, t.nsym, t.npdom, t.pdom, t.wdom,
                           t.nwdom, weak_included, t.ns, strong);
        return t;
    }

    // Fills tful (in core: every block; else the weak blocks only) and, on
    // disk, the records of the strong representatives through the open
    // amplitude files.
    void store(ModelTables& t, bool incore, int t0) const
    {
        const i64 n = model_ncf;
        t.to.assign(t.uq.size() + 1, 0);
        const zam::TfulLayout lay = zam::tfulmap(model_nval, t.ns, t.nldom, t.to, 0, t.uq, t.npdom, t.nwdom, t.w,
                                                 t.weak, incore);
        t.tful.assign(std::size_t(lay.length), 0.0);
        t.tmax.assign(std::size_t(t.maxdom * t.maxdom), 0.0);
        if (!incore)
            t.record = zam::amp_open(t.munik, t.maxdom, t0, t.unit).record;
        const i64 nlisted = t.nstrong + (t.weak ? t.nweak : 0);
        for (i64 p = 1; p <= nlisted; ++p) {
            if (t.uq[std::size_t(p - 1)] < 1)
                continue;
            const i64 a = t.ip[std::size_t(p - 1)], b = t.jp[std::size_t(p - 1)];
            const auto [rows, cols] = lists(a, b);
            const Mat block = gathered(full_t(a, b), n, rows, cols);
            if (p <= t.nstrong && !incore) {
                const i64 slot = t.uq[std::size_t(p - 1)];
                zam::wrdirrec(block, t.tmax, i64(block.size()), t.maxdom * t.maxdom,
                              t.record[std::size_t(slot - 1)], t.unit[std::size_t(slot - 1)]);
            } else {
                const i64 index = (p > t.nstrong && !incore) ? p - t.nstrong : p;
                std::copy(block.begin(), block.end(), t.tful.begin() + t.to[std::size_t(index - 1)]);
            }
        }
    }

    Mat s, f, sds, floc;

    // Orbital onto which the operation carries a, and the pair phase.
    static i64 orbit(i64 a) { return std::abs(oimg[a - 1]); }
    static double phase(i64 a, i64 b) { return (oimg[a - 1] < 0) != (oimg[b - 1] < 0) ? -1.0 : 1.0; }

    // Representative (the member with the larger packed number) of (i, j).
    static std::pair<i64, i64> rep_of(i64 i, i64 j)
    {
        const i64 a = std::max(orbit(i), orbit(j)), b = std::min(orbit(i), orbit(j));
        return (a * (a - 1) / 2 + b > i * (i - 1) / 2 + j) ? std::pair<i64, i64>{a, b} : std::pair<i64, i64>{i, j};
    }

private:
    static std::vector<i16> image_of(const std::vector<i16>& list)
    {
        std::vector<i16> out;
        for (const i16 fn : list)
            out.push_back(i16(std::abs(fimg[fn - 1])));
        return out;
    }

    // P A P^T times the factor, P the signed function images.
    static Mat carried(const Mat& a, double factor)
    {
        const i64 n = model_ncf;
        Mat b(std::size_t(n * n), 0.0);
        for (i64 c = 1; c <= n; ++c)
            for (i64 r = 1; r <= n; ++r) {
                const i32 pr = fimg[r - 1], pc = fimg[c - 1];
                const double sign = ((pr < 0) != (pc < 0)) ? -1.0 : 1.0;
                b[ix(std::abs(pr), std::abs(pc), n)] = factor * sign * a[ix(r, c, n)];
            }
        return b;
    }

    static Mat invariant(const Mat& a)
    {
        const Mat b = carried(a, 1.0);
        Mat out(a.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            out[k] = 0.5 * (a[k] + b[k]);
        return out;
    }

    bool is_weak(i64 i, i64 j) const
    {
        if (i == j)
            return false;
        const std::pair<i64, i64> p{i, j};
        const bool class_a = p == std::pair<i64, i64>{4, 1} || p == std::pair<i64, i64>{4, 3};
        const bool class_b = p == std::pair<i64, i64>{2, 1} || p == std::pair<i64, i64>{3, 2};
        return weak_class_ == WeakClass::A ? class_a : class_b;
    }

    Mat stored_full(i64 a, i64 b) const { return t_.at({a, b}); }

    WeakClass weak_class_;
    std::map<i64, std::vector<i16>> ldom_, wdom_;
    std::map<std::pair<i64, i64>, std::vector<i16>> pdom_;
    std::map<std::pair<i64, i64>, bool> weak_;
    std::map<std::pair<i64, i64>, Mat> t_, k_;
};

} // namespace lmp2test
