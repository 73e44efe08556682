// The D1 terms of the MP2 gradient (see d1terms.hpp).
#include "gradient/mp2/d1terms.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lanes.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "gradient/mp2/a2terms.hpp"
#include "gradient/mp2/mp2gutil.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "mp2/mp2pass.hpp"
#include "mp2/packed.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace zam {

namespace {

using la::Int;

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

// One labelled quartet of an exchange block: its entry, the first functions
// (0-based) and shells of its four positions, the block's sizes and strides,
// and its first value.
struct LabelledQuartet {
    std::int64_t entry = 0;
    std::array<std::int64_t, 4> off{}, sh{}, n{}, stride{};
    const double* base = nullptr;
};

// Every quartet (each entry, each combination of general contractions) of
// a block calcint2 returned, decoded from its labels.
template <class Visit>
void each_labelled_quartet(const Calcint2Result& result, const I4View& labels, std::span<const std::int32_t> fmap,
                           Visit&& visit)
{
    const std::int64_t nq = result.nq, ng = result.ngc, ncomp = result.ncomp;
    const std::span<const double> values = work_span(result.ibuf, nq * ncomp * ng);
    const std::array<std::int64_t, 3> pos = labpos(nq, ng);
    LabelledQuartet q;
    for (std::size_t p = 0; p < 4; ++p)
        q.n[p] = labels.get(pos[1] + std::int64_t(p));
    q.stride[3] = nq;
    for (std::size_t p = 3; p-- > 0;)
        q.stride[p] = q.stride[p + 1] * q.n[p + 1];
    for (std::int64_t m = 0; m < nq; ++m)
        for (std::int64_t c = 0, combos = labels.get(pos[2] + m); c < combos; ++c) {
            q.entry = m;
            for (std::size_t p = 0; p < 4; ++p) {
                q.off[p] = labels.get(pos[0] + 4 * (m * ng + c) + std::int64_t(p));
                q.sh[p] = fmap[sz(q.off[p])];
            }
            q.base = values.data() + m + nq * ncomp * c;
            visit(std::as_const(q));
        }
}

// The exchange integrals of the shell pairs (ics, kcs), kcs <= ics, of a
// run in the layout of mp2batch (pair p at offset[p] less the offset of the
// run's first pair), each quartet computed once in the pass of the run
// that computed_in_pass names and put in the place of every pair of the
// run that holds it.
void exchange_once_in(const InxTable& inx, double thresh, std::int64_t ncs, std::int64_t ncf,
                      std::span<const std::int32_t> fmap, std::span<const double> dsmx,
                      std::span<const std::int64_t> offset, const PairRange& run, std::span<double> store)
{
    std::fill(store.begin(), store.end(), 0.0);
    const auto first = [&](std::int64_t shell) { return std::int64_t(inx.get(shell, 11)) + 1; };
    const auto count = [&](std::int64_t shell) { return std::int64_t(inx.get(shell, 10) - inx.get(shell, 11)); };
    std::vector<double> ds(sz(ncs * ncs));
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
            if (!run.holds(ics, kcs))
                continue;
            // Only the quartets of this pass pass the screen, each with the
            // largest bound of the orders the pair passes of the run met it
            // in.
            for (std::int64_t x = 1; x <= ncs; ++x)
                for (std::int64_t y = 1; y <= ncs; ++y) {
                    const std::array<std::int64_t, 4> s{ics, x, kcs, y};
                    double v = 0.0;
                    if (computed_in_pass(s, ics, kcs, run))
                        for (const auto& m : quartet_orders)
                            if (s[sz(m[0])] >= s[sz(m[2])] && run.holds(s[sz(m[0])], s[sz(m[2])]))
                                v = std::max(v, dsmx[sz((s[sz(m[3])] - 1) + ncs * (s[sz(m[1])] - 1))]);
                    ds[sz((y - 1) + ncs * (x - 1))] = v;
                }
            each_pair_piece(inx, thresh, ics, kcs, ds, "mp2 ", 5, "lmp2",
                            [&](const Calcint2Result& result, const I4View& labels) {
                each_labelled_quartet(result, labels, fmap, [&](const LabelledQuartet& lq) {
                        [[maybe_unused]] const auto& [entry, off, sh, n, stride, base] = lq;
                        if (!computed_in_pass(sh, ics, kcs, run))
                            return;
                        // (i j | k l) with i, k the pair: every order that
                        // puts a pair (i, k), shell of i >= shell of k, first.
                        for (const auto& a : quartet_orders) {
                            const std::size_t pi = sz(a[0]), pj = sz(a[1]), pk = sz(a[2]), pl = sz(a[3]);
                            const std::int64_t si = sh[pi], sk = sh[pk];
                            if (si < sk || !run.holds(si, sk))
                                continue;
                            const std::int64_t i0 = first(si), k0 = first(sk), nk = count(sk);
                            double* const pair = store.data() + (offset[sz(si * (si - 1) / 2 + sk - 1)] -
                                                                 offset[sz(run.first)]);
                            for (std::int64_t ii = 0; ii < n[pi]; ++ii)
                                for (std::int64_t kk = 0; kk < n[pk]; ++kk) {
                                    const std::int64_t i = off[pi] + ii + 1, k = off[pk] + kk + 1;
                                    double* const slab = pair + ((i - i0) * nk + (k - k0)) * ncf * ncf;
                                    const double* const vik = base + ii * stride[pi] + kk * stride[pk];
                                    for (std::int64_t jj = 0; jj < n[pj]; ++jj) {
                                        double* const col = slab + (off[pj] + jj) * ncf + off[pl];
                                        const double* const v = vik + jj * stride[pj];
                                        for (std::int64_t ll = 0; ll < n[pl]; ++ll)
                                            col[ll] = v[ll * stride[pl]];
                                    }
                                }
                        }
                });
            });
        }
}

// Shell-pair maxima of a per-function table: D(I, J) = max over the
// functions of I and J, capped at 1, stored squared. Returns the largest D.
double shell_pair_maxima(std::span<const double> fmax, std::span<double> dsmx, const InxTable& inx,
                         std::int64_t ncs)
{
    double overall = 0.0;
    for (std::int64_t j = 1; j <= ncs; ++j)
        for (std::int64_t i = 1; i <= ncs; ++i) {
            double d = 0.0;
            for (std::int64_t a = inx.get(i, 11) + 1; a <= inx.get(i, 10); ++a)
                for (std::int64_t b = inx.get(j, 11) + 1; b <= inx.get(j, 10); ++b)
                    d = std::max(d, std::max(fmax[sz(a - 1)], fmax[sz(b - 1)]));
            d = std::min(d, 1.0);
            overall = std::max(overall, d);
            dsmx[sz((i - 1) + ncs * (j - 1))] = d * d;
        }
    return overall;
}

} // namespace

double dsmxocc(std::span<double> dsmx, std::int64_t nact, std::int64_t ncf, std::span<const double> occu,
               const InxTable& inx, std::int64_t ncs)
{
    std::vector<double> fmax(sz(ncf), 0.0);
    for (std::int64_t l = 0; l < ncf; ++l)
        for (std::int64_t i = 0; i < nact; ++i)
            fmax[sz(l)] = std::max(fmax[sz(l)], std::abs(occu[sz(l + ncf * i)]));
    return shell_pair_maxima(fmax, dsmx, inx, ncs);
}

double dsmxmat(std::span<double> fmax, std::span<const double> m, std::span<double> dsmx, std::int64_t ncf,
               std::int64_t nmo, const InxTable& inx, std::int64_t ld, std::int64_t ncs)
{
    for (std::int64_t l = 0; l < ncf; ++l) {
        fmax[sz(l)] = 0.0;
        for (std::int64_t i = 0; i < nmo; ++i)
            fmax[sz(l)] = std::max(fmax[sz(l)], std::abs(m[sz(l + ld * i)]));
    }
    const double d = shell_pair_maxima(fmax.first(sz(ncf)), dsmx, inx, ncs);
    return d * d;
}

void read_amplitude_bin(int bins_unit, std::int64_t mu, std::int64_t nu, std::int64_t nact, std::int64_t o,
                        std::int64_t r, double thresh, std::span<double> t)
{
    const std::int64_t bin = mu * (mu - 1) / 2 + nu;
    std::vector<std::byte> rec(sz(10 * o));
    std::int64_t rec_no = (bin - 1) * r, slot = o;
    for (std::int64_t i = 1; i <= nact; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            if (slot == o) {
                ++rec_no;
                if (rec_no > bin * r || !io::read_direct(bins_unit, rec_no, rec))
                    fatalerr(1, "MP2 Gradient", "the AO amplitude bins end before a function pair's record", mu, nu);
                slot = 0;
            }
            for (int half = 0; half < 2; ++half) {
                Packed v;
                const std::int64_t k = 2 * slot + half;
                std::memcpy(&v.n, rec.data() + k, 1);
                std::memcpy(&v.p, rec.data() + 2 * o + 4 * k, 4);
                const double x = unpack(v, thresh);
                if (half == 0)
                    t[sz((i - 1) + nact * (j - 1))] = x;
                else
                    t[sz((j - 1) + nact * (i - 1))] = x;
            }
            ++slot;
        }
}

void quartrs(std::int64_t lda, std::int64_t ncol, std::int64_t m1, std::int64_t m2, std::span<const std::int32_t> l1,
             std::span<const std::int32_t> l2, std::span<const double> x, std::span<const double> y,
             std::span<double> quartra, std::span<double> quartr2)
{
    std::vector<double> gathered(sz(std::max(m1, m2) * ncol));
    for (std::int64_t c = 0; c < ncol; ++c)
        for (std::int64_t r = 0; r < m1; ++r)
            gathered[sz(r + m1 * c)] = y[sz((l1[sz(r)] - 1) + lda * c)];
    if (m1 > 0 && m2 > 0 && ncol > 0)
        la::dgemm('T', 'N', Int(ncol), Int(m2), Int(m1), 1.0, gathered.data(), Int(m1), x.data(), Int(lda), 0.0,
                  quartra.data(), Int(ncol));
    for (std::int64_t c = 0; c < ncol; ++c)
        for (std::int64_t r = 0; r < m2; ++r)
            gathered[sz(r + m2 * c)] = y[sz((l2[sz(r)] - 1) + lda * c)];
    if (m1 > 0 && m2 > 0 && ncol > 0)
        la::dgemm('N', 'N', Int(m1), Int(ncol), Int(m2), 1.0, x.data(), Int(lda), gathered.data(), Int(m2), 0.0,
                  quartr2.data(), Int(m1));
}

void xnyi(std::int64_t ncf, std::int64_t nact, const XnyiBatch& batch, std::span<const double> occu, double thresh,
          std::span<double> yp, int bins_unit, std::int64_t o, std::int64_t r, std::int32_t iscs)
{
    if (batch.jlist.empty() || batch.llist.empty())
        return;
    std::vector<double> xmat(sz(ncf * ncf)), quartra(sz(nact * ncf)), quartr2(sz(ncf * nact)), tqtr(sz(nact * ncf)),
        tmyl(sz(nact * nact));
    std::vector<std::int32_t> rowkept(sz(ncf)), colkept(sz(ncf));
    const PassBlock block{batch.values, {batch.mu1, batch.mu2}, {batch.nu1, batch.nu2}};
    for (std::int64_t mu = batch.mu1; mu <= batch.mu2; ++mu)
        for (std::int64_t nu = batch.nu1; nu <= std::min(batch.nu2, mu); ++nu) {
            // W(r, s) = (mu row_r | nu col_s), kept where it matters.
            const Trimmed kept = trimblk2(ncf, mu, nu, block, xmat, batch.jlist, batch.llist, rowkept, colkept);
            const std::int64_t ka = kept.nrow, kb = kept.ncol;
            if (ka == 0 || kb == 0)
                continue;
            // quartra(i, s) = (mu i | nu col_s), quartr2(r, j) = (mu row_r | nu j).
            quartrs(ncf, nact, ka, kb, rowkept, colkept, xmat, occu, quartra, quartr2);
            read_amplitude_bin(bins_unit, mu, nu, nact, o, r, thresh, tmyl);
            ttilde(tmyl, nact, "n", iscs);
            // The integrals are in units of thresh; 4 thresh T~ once.
            const double scale = 4.0 * thresh;
            la::dgemm('T', 'N', Int(nact), Int(kb), Int(nact), scale, tmyl.data(), Int(nact), quartra.data(),
                      Int(nact), 0.0, tqtr.data(), Int(nact));
            for (std::int64_t t = 0; t < kb; ++t)
                for (std::int64_t k = 0; k < nact; ++k)
                    yp[sz((colkept[sz(t)] - 1) + ncf * k)] += tqtr[sz(k + nact * t)];
            if (nu < mu) {
                la::dgemm('N', 'T', Int(nact), Int(ka), Int(nact), scale, tmyl.data(), Int(nact), quartr2.data(),
                          Int(ka), 0.0, tqtr.data(), Int(nact));
                for (std::int64_t t = 0; t < ka; ++t)
                    for (std::int64_t k = 0; k < nact; ++k)
                        yp[sz((rowkept[sz(t)] - 1) + ncf * k)] += tqtr[sz(k + nact * t)];
            }
        }
}

std::vector<std::int64_t> exchange_offsets(const InxTable& inx, std::int64_t ncs, std::int64_t ncf)
{
    std::vector<std::int64_t> offset(sz(ncs * (ncs + 1) / 2 + 1), 0);
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
            const std::int64_t p = ics * (ics - 1) / 2 + kcs - 1;
            offset[sz(p + 1)] = offset[sz(p)] + (inx.get(ics, 10) - inx.get(ics, 11)) *
                                                    (inx.get(kcs, 10) - inx.get(kcs, 11)) * ncf * ncf;
        }
    return offset;
}

std::int64_t occ_exchange_words(std::int64_t ncf, std::int64_t nocc) { return ncf * ncf * ncf * nocc; }

namespace {

// The function images of the operations of a group, per operation: the
// 0-based image of each function and its sign. Empty when the tables do not
// carry the functions of every shell in order onto those of its image (the
// accumulation below takes each shell's image as a block).
struct FunctionImages {
    std::vector<std::vector<std::int64_t>> to;
    std::vector<std::vector<double>> sign;
};

FunctionImages function_images(const ExchangeSymmetry& sym, const InxTable& inx, std::int64_t ncs, std::int64_t ncf,
                               std::span<const std::int32_t> fmap)
{
    FunctionImages out;
    if (sym.nsym <= 0 || sym.nsym > 7 || std::int64_t(sym.shells.size()) < 7 * ncs ||
        std::int64_t(sym.functions.size()) < 7 * ncf)
        return out;
    out.to.assign(sz(sym.nsym), std::vector<std::int64_t>(sz(ncf)));
    out.sign.assign(sz(sym.nsym), std::vector<double>(sz(ncf)));
    for (std::int64_t k = 0; k < sym.nsym; ++k)
        for (std::int64_t f = 0; f < ncf; ++f) {
            const std::int64_t e = sym.functions[sz(7 * f + k)], image = std::abs(e) - 1;
            const std::int64_t shell = fmap[sz(f)];
            const std::int64_t target = sym.shells[sz(7 * (shell - 1) + k)];
            if (image < 0 || image >= ncf || target < 1 || target > ncs || fmap[sz(image)] != target ||
                image - inx.get(target, 11) != f - inx.get(shell, 11))
                return {};
            out.to[sz(k)][sz(f)] = image;
            out.sign[sz(k)][sz(f)] = e > 0 ? 1.0 : -1.0;
        }
    return out;
}

// One block of exchange integrals (or an image of one) into the store of
// occ_exchange in each of the eight orders of its quartet: Q(:, l; i, k) +=
// w (i j | k l) C(j, :), the functions from `at` on, values at vals with
// strides st.
struct OrderedBlock {
    double* q;
    const double* ct;
    std::int64_t nocc, ncf;
    double w;
    std::array<std::int64_t, 4> n, at;
    const double* vals;
    std::array<std::int64_t, 4> st;
};

// Q(:, l) += sum_j x_j C(j, :) for one column l of a pair: the nonzero
// x_j of a run of functions j gathered first, then each lane group of the
// column loaded once and stored once. Each element still takes its terms
// one at a time in the order of j, so the sums are those of the plain loop
// bit for bit; the lanes of V only say how many elements go at a time.
template <class V>
[[gnu::always_inline]] inline void add_column(double* col, const double* const* cj, const double* x, std::int64_t nx,
                                              std::int64_t nocc)
{
    constexpr std::int64_t width = sizeof(V) / sizeof(double);
    std::int64_t i = 0;
    if constexpr (width > 1)
        for (; i + width <= nocc; i += width) {
            V acc = lanes::load<V>(col + i);
            for (std::int64_t t = 0; t < nx; ++t)
                acc = acc + x[t] * lanes::load<V>(cj[t] + i);
            lanes::store(col + i, acc);
        }
    for (; i < nocc; ++i) {
        double acc = col[i];
        for (std::int64_t t = 0; t < nx; ++t)
            acc = acc + x[t] * cj[t][i];
        col[i] = acc;
    }
}

template <class V>
[[gnu::always_inline]] inline void add_in_every_order_lanes(const OrderedBlock& b)
{
    const std::int64_t nocc = b.nocc, ncf = b.ncf;
    const double w = b.w;
    const std::array<std::int64_t, 4>&n = b.n, &at = b.at, &st = b.st;
    double* const q = b.q;
    const double *const ct = b.ct, *const vals = b.vals;
    // Runs of j short enough for the gathered factors to stay at hand.
    constexpr std::int64_t run = 16;
    std::array<double, run> x{};
    std::array<const double*, run> cj{};
    for (const auto& a : quartet_orders) {
        const std::size_t pi = sz(a[0]), pj = sz(a[1]), pk = sz(a[2]), pl = sz(a[3]);
        const std::int64_t nj = n[pj], nl = n[pl], sj = st[pj], sl = st[pl];
        const auto run_of = [&](std::int64_t ii, std::int64_t kk) {
            return q + nocc * ncf * ((at[pi] + ii) * ncf + (at[pk] + kk)) + nocc * at[pl];
        };
        // The columns of one function pair are one run of the store; the
        // next pair's run is asked for while this one's sums go on, so that
        // its misses overlap them.
        const std::int64_t run_bytes = nocc * nl * std::int64_t(sizeof(double));
        for (std::int64_t ii = 0; ii < n[pi]; ++ii)
            for (std::int64_t kk = 0; kk < n[pk]; ++kk) {
                double* const pair = run_of(ii, kk);
                if (kk + 1 < n[pk] || ii + 1 < n[pi]) {
                    const char* const next =
                        reinterpret_cast<const char*>(kk + 1 < n[pk] ? run_of(ii, kk + 1) : run_of(ii + 1, 0));
                    for (std::int64_t byte = 0; byte < run_bytes; byte += 64)
                        __builtin_prefetch(next + byte, 1);
                }
                const double* const vik = vals + ii * st[pi] + kk * st[pk];
                for (std::int64_t ll = 0; ll < nl; ++ll) {
                    double* const col = pair + nocc * ll;
                    const double* const vl = vik + ll * sl;
                    for (std::int64_t j0 = 0; j0 < nj; j0 += run) {
                        std::int64_t nx = 0;
                        for (std::int64_t jj = j0; jj < std::min(nj, j0 + run); ++jj) {
                            const double xj = w * vl[jj * sj];
                            if (xj == 0.0)
                                continue;
                            x[sz(nx)] = xj;
                            cj[sz(nx++)] = ct + nocc * (at[pj] + jj);
                        }
                        if (nx > 0)
                            add_column<V>(col, cj.data(), x.data(), nx, nocc);
                    }
                }
            }
    }
}

ZAM_WIDE_KERNEL void add_in_every_order_wide(const OrderedBlock& b) { add_in_every_order_lanes<lanes::D4>(b); }

void add_in_every_order(const OrderedBlock& b)
{
    if (lanes::wide_build && lanes::wide())
        add_in_every_order_wide(b);
    else
        add_in_every_order_lanes<lanes::D2>(b);
}

} // namespace

void occ_exchange(const InxTable& inx, double thresh, std::int64_t ncs, std::int64_t ncf, std::int64_t nocc,
                  std::span<const double> occa, std::span<double> q, const ExchangeSymmetry& symmetry)
{
    advise_large_pages(q);
    std::fill(q.begin(), q.end(), 0.0);
    std::vector<std::int32_t> fmap(sz(ncf));
    mapfunsh(fmap, ncs, inx);
    // The occupied coefficients of a function side by side.
    std::vector<double> ct(sz(nocc * ncf));
    for (std::int64_t f = 0; f < ncf; ++f)
        for (std::int64_t i = 0; i < nocc; ++i)
            ct[sz(i + nocc * f)] = occa[sz(f + ncf * i)];
    // An integral and its image under an operation of the group are the same
    // up to the signs of the four functions: of each set of images of a
    // quartet only one is computed, and all go into the store from it.
    const FunctionImages fimages = function_images(symmetry, inx, ncs, ncf, fmap);
    const QuartetImages images =
        fimages.to.empty() ? QuartetImages{} : QuartetImages{symmetry.nsym, symmetry.shells};
    std::vector<double> ds(sz(ncs * ncs)), image;
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
            for (std::int64_t x = 1; x <= ncs; ++x)
                for (std::int64_t y = 1; y <= ncs; ++y)
                    ds[sz((y - 1) + ncs * (x - 1))] =
                        computed_in_pass({ics, x, kcs, y}, ics, kcs) && images.weight({ics, x, kcs, y}) != 0 ? 1.0
                                                                                                              : 0.0;
            if (std::all_of(ds.begin(), ds.end(), [](double d) { return d == 0.0; }))
                continue;
            PassQuartets done;
            each_pair_piece(inx, thresh, ics, kcs, ds, "mp2 ", 5, "lmp2",
                            [&](const Calcint2Result& result, const I4View& labels) {
                const std::int64_t entry_block = ++done.blocks;
                each_labelled_quartet(result, labels, fmap, [&](const LabelledQuartet& lq) {
                        const auto& [m, off, sh, n, stride, base] = lq;
                        if (!computed_in_pass(sh, ics, kcs))
                            return;
                        std::array<std::int64_t, 8> ops{};
                        const std::int64_t nimages = images.weight(sh, ops);
                        if (nimages == 0)
                            return;
                        // A quartet of shells met again in another entry of
                        // the pass (another order) is counted there already.
                        std::array<std::int64_t, 4> key{off};
                        for (const auto& a : quartet_orders)
                            key = std::min(key, std::array{off[sz(a[0])], off[sz(a[1])], off[sz(a[2])], off[sz(a[3])]});
                        const std::array<std::int64_t, 2> entry{entry_block, m};
                        if (done.met.try_emplace(key, entry).first->second != entry)
                            return;
                        // Every element of the integral tensor the quartet
                        // stands for, once: all eight orders of the block,
                        // weighed down by the orders that give the same
                        // shells (the block spans whole shells); then the
                        // same for each of its distinct images.
                        const double w = mp2d_weight(sh[0], sh[1], sh[2], sh[3]);
                        // vals/st: the values of the block (or of its image)
                        // and their strides, at: the first functions.
                        const auto add = [&](const std::array<std::int64_t, 4>& at, const double* vals,
                                             const std::array<std::int64_t, 4>& st) {
                            add_in_every_order({q.data(), ct.data(), nocc, ncf, w, n, at, vals, st});
                        };
                        add(off, base, stride);
                        if (nimages == 1)
                            return;
                        // The image of the block with the signs of its
                        // functions, compact.
                        const std::array<std::int64_t, 4> cs{n[1] * n[2] * n[3], n[2] * n[3], n[3], 1};
                        image.resize(sz(n[0] * cs[0]));
                        for (std::int64_t e = 1; e < nimages; ++e) {
                            const std::size_t k = sz(ops[sz(e)]);
                            const std::vector<double>& sign = fimages.sign[k];
                            std::array<std::int64_t, 4> at{};
                            for (std::size_t p = 0; p < 4; ++p)
                                at[p] = fimages.to[k][sz(off[p])];
                            for (std::int64_t a0 = 0, t = 0; a0 < n[0]; ++a0)
                                for (std::int64_t a1 = 0; a1 < n[1]; ++a1)
                                    for (std::int64_t a2 = 0; a2 < n[2]; ++a2) {
                                        const double s3 = sign[sz(off[0] + a0)] * sign[sz(off[1] + a1)] *
                                                          sign[sz(off[2] + a2)];
                                        const double* const v =
                                            base + a0 * stride[0] + a1 * stride[1] + a2 * stride[2];
                                        for (std::int64_t a3 = 0; a3 < n[3]; ++a3, ++t)
                                            image[sz(t)] = s3 * sign[sz(off[3] + a3)] * v[a3 * stride[3]];
                                    }
                            add(at, image.data(), cs);
                        }
                });
            });
        }
}

void d1terms_occ(std::span<const double> q, int bins_unit, std::span<double> yp, std::int64_t nact,
                 std::int64_t ncore, double thresh, std::int64_t o, std::int64_t r, std::int64_t ncf, std::int32_t iscs)
{
    const std::int64_t nocc = nact + ncore;
    std::vector<double> tmyl(sz(nact * nact)), tqtr(sz(nact * ncf));
    // The integrals are in units of thresh; 4 thresh T~ once.
    const double scale = 4.0 * thresh;
    for (std::int64_t mu = 1; mu <= ncf; ++mu)
        for (std::int64_t nu = 1; nu <= mu; ++nu) {
            read_amplitude_bin(bins_unit, mu, nu, nact, o, r, thresh, tmyl);
            ttilde(tmyl, nact, "n", iscs);
            // Y(s, k) += sum_i T~(i, k) (mu i | nu s); for nu < mu also
            // Y(r, k) += sum_j T~(k, j) (mu r | nu j), (mu r | nu j) = Q(j, r; nu, mu).
            const double* const qmn = q.data() + nocc * ncf * ((mu - 1) * ncf + (nu - 1)) + ncore;
            la::dgemm('T', 'N', Int(nact), Int(ncf), Int(nact), scale, tmyl.data(), Int(nact), qmn, Int(nocc), 0.0,
                      tqtr.data(), Int(nact));
            for (std::int64_t t = 0; t < ncf; ++t)
                for (std::int64_t k = 0; k < nact; ++k)
                    yp[sz(t + ncf * k)] += tqtr[sz(k + nact * t)];
            if (nu < mu) {
                const double* const qnm = q.data() + nocc * ncf * ((nu - 1) * ncf + (mu - 1)) + ncore;
                la::dgemm('N', 'N', Int(nact), Int(ncf), Int(nact), scale, tmyl.data(), Int(nact), qnm, Int(nocc), 0.0,
                          tqtr.data(), Int(nact));
                for (std::int64_t t = 0; t < ncf; ++t)
                    for (std::int64_t k = 0; k < nact; ++k)
                        yp[sz(t + ncf * k)] += tqtr[sz(k + nact * t)];
            }
        }
}

void occ_exchange_fock(std::span<const double> q, std::int64_t ncf, std::int64_t nocc, double thresh,
                       std::span<const double> x, std::int64_t first, std::int64_t m, std::span<double> g)
{
    // With D(l, s) = (X(l, i) C(s, i) + C(l, i) X(s, i)) / 2 over the m
    // orbitals i: J(mu, nu) = sum_li X(l, i) (l i | mu nu) and K(mu, nu) =
    // (R(mu, nu) + R(nu, mu)) / 2, R(mu, nu) = sum_is (mu i | nu s) X(s, i).
    std::vector<double> xt(sz(nocc * ncf), 0.0), j(sz(ncf * ncf), 0.0), rr(sz(ncf * ncf));
    for (std::int64_t s = 0; s < ncf; ++s)
        for (std::int64_t i = 0; i < m; ++i)
            xt[sz(first + i + nocc * s)] = x[sz(s + ncf * i)];
    for (std::int64_t a = 0; a < ncf; ++a)
        for (std::int64_t b = 0; b < ncf; ++b) {
            const double* const qab = q.data() + nocc * ncf * (a * ncf + b);
            rr[sz(a + ncf * b)] = la::ddot(Int(nocc * ncf), qab, 1, xt.data(), 1);
            // J(b, :) += sum_i X(a, i) Q(i, :; a, b).
            la::dgemv('T', Int(m), Int(ncf), 1.0, qab + first, Int(nocc), xt.data() + first + nocc * a, 1, 1.0,
                      j.data() + b, Int(ncf));
        }
    for (std::int64_t a = 0, at = 0; a < ncf; ++a)
        for (std::int64_t b = 0; b <= a; ++b, ++at)
            g[sz(at)] += thresh * (0.5 * (j[sz(a + ncf * b)] + j[sz(b + ncf * a)]) -
                                   0.25 * (rr[sz(a + ncf * b)] + rr[sz(b + ncf * a)]));
}

void d1terms(int bins_unit, std::span<double> yp, std::int64_t nact, std::int32_t nprint, double thresh,
             std::int64_t o, std::int64_t r, std::int64_t ncf, std::span<const double> occu, std::int32_t iscs)
{
    const std::int64_t ncs = igetival("ncs");
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    const int iout = igetival("iout");
    intinit_mp2(thresh, 5);
    std::vector<std::int32_t> fmap(sz(ncf));
    mapfunsh(fmap, ncs, inx);
    std::vector<double> dsmx(sz(ncs * ncs));
    dsmxocc(dsmx, nact, ncf, occu, inx, ncs);
    std::vector<std::int32_t> cols(sz(ncf)), rows(sz(ncf)), cleared(sz(ncf));
    double int_cpu = 0.0, int_wall = 0.0, x_cpu = 0.0, x_wall = 0.0;
    // With the exchange integrals of a run of pairs at hand, each quartet is
    // computed once for the run instead of once for every pair (i, k) it
    // holds: all pairs in one run where they fit beside the integral blocks,
    // else runs as long as the work array allows.
    const std::vector<std::int64_t> offset = exchange_offsets(inx, ncs, ncf);
    const std::int64_t keep = integral_block_room(inx, ncs, "fock");
    const std::vector<PairRange> runs = pair_runs(offset, free_pool_words() - keep);
    if (!runs.empty()) {
        std::vector<std::int32_t> all(sz(ncf));
        for (std::int64_t f = 0; f < ncf; ++f)
            all[sz(f)] = std::int32_t(f + 1);
        for (const PairRange& run : runs) {
            std::span<double> store;
            {
                const double c0 = cputime(), w0 = walltime();
                const std::int64_t words = std::max<std::int64_t>(offset[sz(run.last)] - offset[sz(run.first)], 1);
                store = work_span(getmem(words), words);
                exchange_once_in(inx, thresh, ncs, ncf, fmap, dsmx, offset, run, store);
                int_cpu += cputime() - c0;
                int_wall += walltime() - w0;
            }
            const double c0 = cputime(), w0 = walltime();
            for (std::int64_t ics = 1; ics <= ncs; ++ics)
                for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
                    if (!run.holds(ics, kcs))
                        continue;
                    const std::int64_t p = ics * (ics - 1) / 2 + kcs - 1;
                    xnyi(ncf, nact,
                         {store.subspan(sz(offset[sz(p)] - offset[sz(run.first)]),
                                        sz(offset[sz(p + 1)] - offset[sz(p)])),
                          inx.get(ics, 11) + 1, inx.get(ics, 10), inx.get(kcs, 11) + 1, inx.get(kcs, 10), all, all},
                         occu, thresh, yp, bins_unit, o, r, iscs);
                }
            x_cpu += cputime() - c0;
            x_wall += walltime() - w0;
            retmem(1);
        }
    } else {
        const std::vector<std::int64_t> walk = walk_needs(inx, ncs, ncf, nact, 0, {}, thresh, dsmx);
        for (std::int64_t ics = 1; ics <= ncs; ++ics)
            for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
                const std::int64_t nfi = nfshell(inx, ics), nfk = nfshell(inx, kcs);
                std::int64_t passes = npassmem(nfk * nfi * ncf * ncf, ncf, nact,
                                               walk.empty() ? 0 : walk[sz(ics * (ics - 1) / 2 + kcs - 1)]);
                const PassRanges ranges = set_passes(inx, ics, kcs, passes);
                for (const FunRange& ir : ranges.ics)
                    for (const FunRange& kr : ranges.kcs) {
                        double c0 = cputime(), w0 = walltime();
                        const std::int64_t words = (kr.last - kr.first + 1) * (ir.last - ir.first + 1) * ncf * ncf;
                        const std::span<double> values = work_span(getmem(words), words);
                        mmark();
                        const BatchResult b = mp2batch(inx, thresh, ics, ir.first, ir.last, kcs, kr.first, kr.last,
                                                       fmap, dsmx, 0, values, {cols, rows, cleared});
                        retmark();
                        int_cpu += cputime() - c0;
                        int_wall += walltime() - w0;
                        if (b.nint > 0) {
                            c0 = cputime();
                            w0 = walltime();
                            xnyi(ncf, nact,
                                 {values, ir.first, ir.last, kr.first, kr.last, std::span(cols).first(sz(b.nj)),
                                  std::span(rows).first(sz(b.nl))},
                                 occu, thresh, yp, bins_unit, o, r, iscs);
                            x_cpu += cputime() - c0;
                            x_wall += walltime() - w0;
                        }
                        retmem(1);
                    }
            }
    }
    if (nprint >= 2) {
        io::write_line(iout, " CPU & Elapsed time for D1 contribution");
        io::write_line(iout, "  ");
        io::writef(iout, "(' AO Integrals     =',F8.2,' and ',F8.2,' minutes')", int_cpu / 60.0, int_wall / 60.0);
        io::writef(iout, "(' Xnyi matrix      =',F8.2,' and ',F8.2,' minutes')", x_cpu / 60.0, x_wall / 60.0);
    }
}

} // namespace zam
