// The density loops visit each unordered pair of a point's significant
// functions once: the function list ascends, so for entries k < j the
// element (mu_j, mu_k) lies in row mu_j of the packed triangle.
#include "dft/densities.hpp"

#include "core/clocks.hpp"
#include "core/lanes.hpp"
#include "dft/mask_lanes.hpp"
#include "dft/xcbatch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Start of row mu (from 1) of a packed triangle, so that row(mu)[nu] is
// element (mu, nu).
inline const double* row(const double* d, std::int32_t mu)
{
    return d + (i64(mu) * (mu - 1)) / 2 - 1;
}

// Density of one point over entries [b, e) that pass `pass` (all when
// Screen is false).
template <bool Screen, int NSpin>
void densities_by_pairs(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* const (&d)[NSpin],
               const double* dmax, std::span<const double> vp, std::span<const std::int32_t> l, const double* m,
               double* const (&rho)[NSpin])
{
    const double* phi = vp.data();
    const std::int32_t* mu = l.data();
    for (i64 i = 0; i < npts; ++i) {
        const i64 b = n[std::size_t(i)], e = n[std::size_t(i + 1)];
        double sum[NSpin] = {};
        const double bound = Screen ? m[i] : 0.0;
        for (i64 j = b; j < e; ++j) {
            if constexpr (Screen)
                if (!(bound * dmax[mu[j] - 1] * std::abs(phi[j]) >= thrsh))
                    continue;
            for (int s = 0; s < NSpin; ++s) {
                const double* r = row(d[s], mu[j]);
                double cross = 0.0;
                for (i64 k = b; k < j; ++k)
                    cross += r[mu[k]] * phi[k];
                sum[s] += phi[j] * (2.0 * cross + r[mu[j]] * phi[j]);
            }
        }
        for (int s = 0; s < NSpin; ++s)
            rho[s][i] = sum[s];
    }
}

// sum_j [pass j] phi_j sum_k D(mu_j, mu_k) grad(phi_k), times `scale`;
// points whose test density is below the threshold get zero. Pair by pair:
// for k < j the pair adds D phi_j grad(phi_k) when j passes and
// D phi_k grad(phi_j) when k passes, so the inner loop gathers
// sum_k D grad(phi_k) and sum_k [pass k] D phi_k without branches.
template <bool Screen, int NSpin>
void gradients_by_pairs(std::int32_t npts, double threshold, double thrsh, std::span<const std::int32_t> n,
               const double* const (&d)[NSpin], const double* dmax, std::span<const double> vp,
               std::span<const double> gp, std::span<const std::int32_t> l, const double* m, const double* rho_test,
               double scale, double* const (&g)[NSpin])
{
    const double* phi = vp.data();
    const double* grad = gp.data();
    const std::int32_t* mu = l.data();
    for (i64 i = 0; i < npts; ++i) {
        double acc[NSpin][3] = {};
        if (std::abs(rho_test[i]) >= threshold) {
            const i64 b = n[std::size_t(i)], e = n[std::size_t(i + 1)];
            const double bound = Screen ? m[i] : 0.0;
            for (i64 j = b; j < e; ++j) {
                const bool pj = !Screen || bound * dmax[mu[j] - 1] * std::abs(phi[j]) >= thrsh;
                const double* gj = grad + 3 * j;
                for (int s = 0; s < NSpin; ++s) {
                    const double* r = row(d[s], mu[j]);
                    double ax = 0.0, ay = 0.0, az = 0.0, weight = 0.0;
                    for (i64 k = b; k < j; ++k) {
                        const double dk = r[mu[k]];
                        const double* gk = grad + 3 * k;
                        ax += dk * gk[0], ay += dk * gk[1], az += dk * gk[2];
                        if constexpr (Screen)
                            weight += bound * dmax[mu[k] - 1] * std::abs(phi[k]) >= thrsh ? dk * phi[k] : 0.0;
                        else
                            weight += dk * phi[k];
                    }
                    if (pj) {
                        const double f = phi[j];
                        weight += r[mu[j]] * f;
                        acc[s][0] += f * ax, acc[s][1] += f * ay, acc[s][2] += f * az;
                    }
                    acc[s][0] += weight * gj[0], acc[s][1] += weight * gj[1], acc[s][2] += weight * gj[2];
                }
            }
        }
        for (int s = 0; s < NSpin; ++s)
            for (int c = 0; c < 3; ++c)
                g[s][3 * i + c] = scale * acc[s][c];
    }
}

// The dense route: with the batch's functions as rows, D the density matrix
// on them and K the values of the entries that pass the screen (zero
// elsewhere, as every missing entry is zero in every matrix), Z = D K gives
// at each point the gradient sum_j grad(phi_j) Z_j: the pair loops' terms
// D(j, k) (K_j grad_k + K_k grad_j) over k < j, and the diagonal once, are
// sum_k grad_k (U K)_k + sum_j grad_j (L K)_j + sum_j grad_j D_jj K_j, U and
// L the strict triangles. At a point where every entry passes, K is phi
// there and the density phi^T D phi is sum_j phi_j Z_j. An entry f that
// fails leaves out its own row of the pair loops, 2 D(f, k) phi_k over k < f
// and the diagonal, but not its products with the later rows; taking
// phi_f (D phi)_f - phi_f (D K)_f back in as well, its share is
// phi_f (sum_{k>f} - sum_{k<f}) D(f, k) phi_k, a sum over one row.
struct DenseBatch {
    const BatchFunctions* f = nullptr;
    std::int64_t rows = 0, npts = 0;
    // phi of every point, rows x npts, which is K while the entries that
    // fail the screen are taken out (zero): the product reads K there, and
    // every other step the values.
    double* values = nullptr;
    const double* grad = nullptr;      // x, y, z blocks of rows x npts each
    std::vector<std::int32_t> failing; // points with an entry that fails the screen
    // The entries taken out (ascending), where and what, and the first of
    // each failing point's, one more at the end.
    std::vector<std::int64_t>* taken_at = &own_taken_at;
    std::vector<double>* taken_value = &own_taken_value;
    std::vector<std::int64_t> failing_first;
    std::vector<std::int64_t> own_taken_at;
    std::vector<double> own_taken_value;
    // The layout made here from packed lists, when the batch has no shared one.
    BatchFunctions own_f;
    std::vector<double> own_phi, own_grad;
    // The density block and the products D K of each spin: here, or the
    // shared layout's, which keep their storage from batch to batch.
    std::vector<double> own_block[2], own_z[2];
    std::vector<double>* block = own_block;
    // With the shared layout's fixed density, the functions and the matrix
    // each spin's block was made of.
    std::vector<std::int32_t>* block_mu = nullptr;
    const double** block_of = nullptr;
    std::vector<double>* z = own_z;

    // Takes the failing entries out (K) or puts them back (phi).
    void take_out(bool out) const
    {
        const std::int64_t* at = taken_at->data();
        const double* value = taken_value->data();
        for (std::size_t i = 0; i < taken_at->size(); ++i)
            values[at[i]] = out ? 0.0 : value[i];
    }
    void take(std::int64_t at)
    {
        taken_at->push_back(at);
        taken_value->push_back(values[at]);
        values[at] = 0.0;
    }
};

template <bool Screen>
void dense_batch(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* dmax,
                 std::span<const double> vp, const double* gp, std::span<const std::int32_t> l, const double* m,
                 DenseBatch& b)
{
    b.own_f = batch_functions(n, l, all_points(npts));
    b.f = &b.own_f;
    b.rows = b.own_f.rows();
    b.npts = npts;
    const std::int64_t size = b.rows * b.npts;
    b.own_phi.assign(std::size_t(size), 0.0);
    b.values = b.own_phi.data();
    if (gp != nullptr)
        b.own_grad.assign(std::size_t(3 * size), 0.0);
    for (i64 p = 0; p < npts; ++p) {
        const double bound = Screen ? m[p] : 0.0;
        const std::size_t before = b.taken_at->size();
        for (i64 q = n[std::size_t(p)]; q < n[std::size_t(p + 1)]; ++q) {
            const std::int32_t mu = l[std::size_t(q)];
            const i64 at = b.own_f.row[std::size_t(mu)] + b.rows * p;
            const double value = vp[std::size_t(q)];
            b.values[at] = value;
            if (Screen && !(bound * dmax[mu - 1] * std::abs(value) >= thrsh))
                b.take(at);
            if (gp != nullptr)
                for (int c = 0; c < 3; ++c)
                    b.own_grad[std::size_t(at + c * size)] = gp[3 * q + c];
        }
        if (b.taken_at->size() > before) {
            b.failing.push_back(std::int32_t(p));
            b.failing_first.push_back(i64(before));
        }
    }
    b.failing_first.push_back(i64(b.taken_at->size()));
    b.grad = gp != nullptr ? b.own_grad.data() : nullptr;
}

// Whether an entry listed at a point fails the density screen there,
// bound D_max(row) |phi| >= thrsh: two rows a step, and in the wide copy
// four, each lane the test of its own row; the outcome is the same either
// way, as every test is.
using lanes::I2;
using lanes::I4;

bool point_fails(const double* phi, const unsigned char* listed, const double* row_dmax, i64 rows, double bound,
                 double thrsh)
{
    const I2 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff};
    const lanes::D2 limit = {thrsh, thrsh};
    I2 fails = {0, 0};
    i64 r = 0;
    for (; r + 2 <= rows; r += 2) {
        const lanes::D2 size_of = (lanes::D2)((I2)lanes::load(phi + r) & magnitude);
        const I2 pass = (I2)(bound * lanes::load(row_dmax + r) * size_of >= limit);
        const I2 on = {listed[r], listed[r + 1]};
        fails |= on & ~pass;
    }
    bool any = (fails[0] | fails[1]) != 0;
    for (; r < rows; ++r)
        any = any | ((listed[r] != 0) & !(bound * row_dmax[r] * std::abs(phi[r]) >= thrsh));
    return any;
}

ZAM_WIDE_KERNEL bool point_fails_wide(const double* phi, const unsigned char* listed, const double* row_dmax,
                                      i64 rows, double bound, double thrsh)
{
    using lanes::D4;
    const I4 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff};
    const D4 limit = {thrsh, thrsh, thrsh, thrsh};
    I4 fails = {0, 0, 0, 0};
    i64 r = 0;
    for (; r + 4 <= rows; r += 4) {
        const D4 size_of = (D4)((I4)lanes::load<D4>(phi + r) & magnitude);
        const I4 pass = (I4)(bound * lanes::load<D4>(row_dmax + r) * size_of >= limit);
        const I4 on = {listed[r], listed[r + 1], listed[r + 2], listed[r + 3]};
        fails |= on & ~pass;
    }
    bool any = (fails[0] | fails[1] | fails[2] | fails[3]) != 0;
    for (; r < rows; ++r)
        any = any | ((listed[r] != 0) & !(bound * row_dmax[r] * std::abs(phi[r]) >= thrsh));
    return any;
}

// The same on the batch's shared layout: K is its phi with the entries that
// fail the screen taken out, and put back once the products are made.
void dense_batch(DenseFunctions& fn, double thrsh, const double* dmax, const double* m, DenseBatch& b)
{
    b.f = &fn.f;
    b.rows = fn.rows;
    b.npts = fn.npts;
    DenseFunctions::DensityWork& work = fn.density;
    b.block = work.block;
    if (work.fixed_density) {
        b.block_mu = work.block_mu;
        b.block_of = work.block_of;
    }
    b.z = work.z;
    b.values = fn.phi.data();
    b.taken_at = &work.taken_at;
    b.taken_value = &work.taken_value;
    b.taken_at->clear();
    b.taken_value->clear();
    const std::int32_t* mu = fn.f.mu.data();
    const i64 rows = b.rows;
    // The rows' density bounds gathered once for all the points.
    if (i64(work.dmax_rows.size()) < rows)
        work.dmax_rows.resize(std::size_t(rows));
    double* row_dmax = work.dmax_rows.data();
    for (i64 r = 0; r < rows; ++r)
        row_dmax[r] = dmax[mu[r] - 1];
    // An entry fails the screen rarely: a point is tested as a whole, and
    // only a failing one entry by entry.
    const bool wide = lanes::wide();
    for (i64 p = 0; p < b.npts; ++p) {
        const double bound = m[p];
        const double* phi = b.values + rows * p;
        const unsigned char* listed = fn.listed.data() + rows * p;
        if (!(wide ? point_fails_wide(phi, listed, row_dmax, rows, bound, thrsh)
                   : point_fails(phi, listed, row_dmax, rows, bound, thrsh)))
            continue;
        b.failing.push_back(std::int32_t(p));
        b.failing_first.push_back(i64(b.taken_at->size()));
        for (i64 r = 0; r < rows; ++r)
            if (listed[r] != 0 && !(bound * row_dmax[r] * std::abs(phi[r]) >= thrsh))
                b.take(rows * p + r);
    }
    b.failing_first.push_back(i64(b.taken_at->size()));
    b.grad = fn.gga ? fn.grad.data() : nullptr;
}

// What one call of the dense route gives: the densities (rho non-null), the
// gradients (g non-null) at the points whose test density reaches
// `threshold` (the given rho_test, or without one the densities just made,
// summed over the spins), scaled by `scale`.
template <int NSpin>
struct DenseOut {
    double* const (&rho)[NSpin];
    double* const (&g)[NSpin];
    double threshold = 0.0;
    const double* rho_test = nullptr;
    double scale = 1.0;
    // CPU seconds of the gradient's products and screening are added here.
    double* gradient_seconds = nullptr;
};

// Adds the CPU time of its life to the sum, when there is one.
class GradientTimer {
public:
    explicit GradientTimer(double* sum) : sum_(sum), start_(sum ? cputime() : 0.0) {}
    ~GradientTimer()
    {
        if (sum_ != nullptr)
            *sum_ += cputime() - start_;
    }
    GradientTimer(const GradientTimer&) = delete;
    GradientTimer& operator=(const GradientTimer&) = delete;

private:
    double* sum_;
    double start_;
};

// The end of dot below from its two partial sums at entry j.
[[gnu::always_inline]] inline double dot_end(lanes::D2 s0, lanes::D2 s1, const double* a, const double* b, i64 j,
                                             i64 n)
{
    if (j + 2 <= n) {
        s0 += lanes::load(a + j) * lanes::load(b + j);
        j += 2;
    }
    const lanes::D2 both = s0 + s1;
    double sum = both[0] + both[1];
    if (j < n)
        sum += a[j] * b[j];
    return sum;
}

// sum_j a_j b_j in four interleaved partial sums (two vectors of two
// lanes), so that the products stream at the adder's rate rather than wait
// on its latency, as a single running sum would.
inline double dot(const double* a, const double* b, i64 n)
{
    using lanes::D2;
    using lanes::load;
    D2 s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
    i64 j = 0;
    for (; j + 4 <= n; j += 4) {
        s0 += load(a + j) * load(b + j);
        s1 += load(a + j + 2) * load(b + j + 2);
    }
    return dot_end(s0, s1, a, b, j, n);
}

// The products of the dense route at every point: x_p . Z_p for each of
// the `count` row blocks x (`plane` apart) into out[count p + c], Z_p read
// once for them all.
template <int Count>
void point_dots(const double* x, i64 plane, const double* z, i64 rows, i64 npts, double* out)
{
    for (i64 p = 0; p < npts; ++p)
        for (int c = 0; c < Count; ++c)
            out[Count * p + c] = dot(x + c * plane + rows * p, z + rows * p, rows);
}

// The end of dot from its sums so far, lanes 0, 1 of s being its s0 and
// lanes 2, 3 its s1, at entry j.
[[gnu::always_inline]] inline double dot_end(lanes::D4 s, const double* a, const double* b, i64 j, i64 n)
{
    return dot_end(lanes::D2{s[0], s[1]}, lanes::D2{s[2], s[3]}, a, b, j, n);
}

// The same dots four lanes a step, each sum dot's to the bit.
template <int Count>
ZAM_WIDE_KERNEL void point_dots_wide(const double* x, i64 plane, const double* z, i64 rows, i64 npts, double* out)
{
    static_assert(Count == 1 || Count == 3);
    using lanes::D4;
    using lanes::load;
    for (i64 p = 0; p < npts; ++p) {
        const double* y = z + rows * p;
        const double* x0 = x + rows * p;
        const double* x1 = x0 + plane;
        const double* x2 = x1 + plane;
        D4 s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0;
        i64 j = 0;
        for (; j + 4 <= rows; j += 4) {
            const D4 yj = load<D4>(y + j);
            s0 += load<D4>(x0 + j) * yj;
            if constexpr (Count == 3) {
                s1 += load<D4>(x1 + j) * yj;
                s2 += load<D4>(x2 + j) * yj;
            }
        }
        out[Count * p] = dot_end(s0, x0, y, j, rows);
        if constexpr (Count == 3) {
            out[Count * p + 1] = dot_end(s1, x1, y, j, rows);
            out[Count * p + 2] = dot_end(s2, x2, y, j, rows);
        }
    }
}

template <int Count>
void all_point_dots(const double* x, i64 plane, const double* z, i64 rows, i64 npts, double* out)
{
    if (lanes::wide())
        point_dots_wide<Count>(x, plane, z, rows, npts, out);
    else
        point_dots<Count>(x, plane, z, rows, npts, out);
}

// dot on the lanes of V: the four-lane copy keeps dot's two pairs of
// partial sums on its lanes, so both give the same bits.
template <class V>
[[gnu::always_inline]] inline double lane_dot(const double* a, const double* b, i64 n)
{
    if constexpr (sizeof(V) == sizeof(lanes::D2)) {
        return dot(a, b, n);
    } else {
        V s = lanes::splat<V>(0.0);
        i64 j = 0;
        for (; j + 4 <= n; j += 4)
            s += lanes::load<V>(a + j) * lanes::load<V>(b + j);
        return dot_end(s, a, b, j, n);
    }
}

// The densities of the points with entries that fail the screen, from the
// values (phi) and the products Z = D K: phi . Z, and for each entry f taken
// out its share phi_f (sum_{k>f} - sum_{k<f}) D(f, k) phi_k. Far from the
// nuclei, where a point's largest value is small, a diffuse set leaves most
// of its entries below the screen: these sums then cost as much as the
// product itself, so they run on the lanes. (As one more product over all
// the rows they cost more still: only the rows taken out are needed.)
template <class V>
[[gnu::always_inline]] inline void failing_densities(const DenseBatch& b, const double* block, const double* z,
                                                     double* rho)
{
    const i64 rows = b.rows;
    const std::int64_t* taken_at = b.taken_at->data();
    for (std::size_t i = 0; i < b.failing.size(); ++i) {
        const i64 p = b.failing[i];
        const double* phi = b.values + rows * p;
        double extra = 0.0;
        for (i64 t = b.failing_first[i]; t < b.failing_first[i + 1]; ++t) {
            const i64 f = taken_at[t] - rows * p;
            if (phi[f] == 0.0)
                continue;
            const double* row = block + rows * f;
            const double later = lane_dot<V>(row + f + 1, phi + f + 1, rows - f - 1);
            const double earlier = lane_dot<V>(row, phi, f);
            extra += phi[f] * (later - earlier);
        }
        rho[p] = lane_dot<V>(phi, z + rows * p, rows) + extra;
    }
}

ZAM_WIDE_KERNEL void failing_densities_wide(const DenseBatch& b, const double* block, const double* z, double* rho)
{
    failing_densities<lanes::D4>(b, block, z, rho);
}

template <int NSpin>
void dense_route(const DenseBatch& b, const double* const (&d)[NSpin], const DenseOut<NSpin>& out)
{
    const i64 rows = b.rows, npts = b.npts, size = rows * npts;
    std::vector<double>* z = b.z;
    // The values hold K (the failing entries out) for the products and the
    // densities' dots, and phi again for the rest and on return.
    const bool taken = !b.taken_at->empty();
    for (int s = 0; s < NSpin; ++s) {
        if (taken && s > 0)
            b.take_out(true);
        std::vector<double>& block = b.block[s];
        if (b.block_mu == nullptr || b.block_of[s] != d[s] || b.block_mu[s] != b.f->mu) {
            symmetric_block(*b.f, d[s], block);
            if (b.block_mu != nullptr) {
                b.block_mu[s] = b.f->mu;
                b.block_of[s] = d[s];
            }
        }
        if (i64(z[s].size()) < size)
            z[s].resize(std::size_t(size));
        batch_product(rows, npts, block.data(), b.values, z[s].data());
        if (out.rho[s] != nullptr)
            all_point_dots<1>(b.values, size, z[s].data(), rows, npts, out.rho[s]);
        if (taken)
            b.take_out(false);
        if (out.rho[s] == nullptr)
            continue;
        if (lanes::wide())
            failing_densities_wide(b, block.data(), z[s].data(), out.rho[s]);
        else
            failing_densities<lanes::D2>(b, block.data(), z[s].data(), out.rho[s]);
    }
    if (out.g[0] == nullptr)
        return;
    // The gradients' sums at every point from each spin's products, then
    // scaled and screened on the densities of all the spins: one timed
    // stretch, as every reading of the CPU clock is a system call.
    const GradientTimer timed(out.gradient_seconds);
    for (int s = 0; s < NSpin; ++s)
        all_point_dots<3>(b.grad, size, z[s].data(), rows, npts, out.g[s]);
    for (i64 p = 0; p < npts; ++p) {
        double test = 0.0;
        if (out.rho_test != nullptr)
            test = out.rho_test[p];
        else
            for (int s = 0; s < NSpin; ++s)
                test += out.rho[s][p];
        const bool on = std::abs(test) >= out.threshold;
        for (int s = 0; s < NSpin; ++s)
            for (int c = 0; c < 3; ++c) {
                double& g = out.g[s][3 * p + c];
                g = out.scale * (on ? g : 0.0);
            }
    }
}

// The products pay off once the batch's functions are not many more than
// those of each point: the pair loops cost sum_p L_p^2 gathered terms, the
// products about rows^2 npts streamed ones.
bool dense_pays(std::int32_t npts, std::span<const std::int32_t> n, std::int64_t rows)
{
    double pairs = 0.0;
    for (i64 p = 0; p < npts; ++p) {
        const double listed = double(n[std::size_t(p + 1)] - n[std::size_t(p)]);
        pairs += listed * listed;
    }
    return double(rows) * double(rows) * double(npts) <= dense_cost_ratio * pairs;
}

template <bool Screen, int NSpin>
void densities(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* const (&d)[NSpin],
               const double* dmax, std::span<const double> vp, std::span<const std::int32_t> l, const double* m,
               double* const (&rho)[NSpin])
{
    if (npts > 0) {
        DenseBatch b;
        dense_batch<Screen>(npts, thrsh, n, dmax, vp, nullptr, l, m, b);
        if (dense_pays(npts, n, b.rows)) {
            double* const none[NSpin] = {};
            dense_route<NSpin>(b, d, DenseOut<NSpin>{rho, none});
            return;
        }
    }
    densities_by_pairs<Screen, NSpin>(npts, thrsh, n, d, dmax, vp, l, m, rho);
}

template <bool Screen, int NSpin>
void gradients(std::int32_t npts, double threshold, double thrsh, std::span<const std::int32_t> n,
               const double* const (&d)[NSpin], const double* dmax, std::span<const double> vp,
               std::span<const double> gp, std::span<const std::int32_t> l, const double* m, const double* rho_test,
               double scale, double* const (&g)[NSpin])
{
    if (npts > 0) {
        DenseBatch b;
        dense_batch<Screen>(npts, thrsh, n, dmax, vp, gp.data(), l, m, b);
        if (dense_pays(npts, n, b.rows)) {
            double* const none[NSpin] = {};
            dense_route<NSpin>(b, d, DenseOut<NSpin>{none, g, threshold, rho_test, scale});
            return;
        }
    }
    gradients_by_pairs<Screen, NSpin>(npts, threshold, thrsh, n, d, dmax, vp, gp, l, m, rho_test, scale, g);
}

// The density and then its gradient, from one product on the dense route;
// the gradient's test density is the sum over the spins.
template <int NSpin>
void densities_and_gradients(std::int32_t npts, double thrsh, std::span<const std::int32_t> n,
                             const double* const (&d)[NSpin], const double* dmax, std::span<const double> vp,
                             std::span<const double> gp, std::span<const std::int32_t> l, const double* m,
                             double scale, double* const (&rho)[NSpin], double* const (&g)[NSpin],
                             double* gradient_seconds)
{
    if (npts > 0) {
        DenseBatch b;
        dense_batch<true>(npts, thrsh, n, dmax, vp, gp.data(), l, m, b);
        if (dense_pays(npts, n, b.rows)) {
            dense_route<NSpin>(b, d, DenseOut<NSpin>{rho, g, thrsh, nullptr, scale, gradient_seconds});
            return;
        }
    }
    densities_by_pairs<true, NSpin>(npts, thrsh, n, d, dmax, vp, l, m, rho);
    const GradientTimer timed(gradient_seconds);
    std::vector<double> total(std::size_t(std::max(npts, 0)));
    for (std::size_t p = 0; p < total.size(); ++p)
        for (int s = 0; s < NSpin; ++s)
            total[p] += rho[s][p];
    gradients_by_pairs<true, NSpin>(npts, thrsh, thrsh, n, d, dmax, vp, gp, l, m, total.data(), scale, g);
}

// The screened density, and with a GGA its gradient, on the batch's shared
// layout: what densscrc/densgradscrc (and the open-shell ones) give on the
// dense route.
template <int NSpin>
void densities_on_layout(DenseFunctions& fn, double thrsh, const double* const (&d)[NSpin],
                         const double* dmax, const double* m, double scale, double* const (&rho)[NSpin],
                         double* const (&g)[NSpin], double* gradient_seconds)
{
    if (fn.npts == 0)
        return;
    DenseBatch b;
    dense_batch(fn, thrsh, dmax, m, b);
    if (fn.gga) {
        dense_route<NSpin>(b, d, DenseOut<NSpin>{rho, g, thrsh, nullptr, scale, gradient_seconds});
    } else {
        double* const none[NSpin] = {};
        dense_route<NSpin>(b, d, DenseOut<NSpin>{rho, none});
    }
}

} // namespace

void densbatchc(DenseFunctions& fn, double thrsh, std::span<const double> d, std::span<const double> dmax,
                std::span<const double> m, std::span<double> rho, std::span<double> g, double* gradient_seconds)
{
    const double* const dd[1] = {d.data()};
    double* const r[1] = {rho.data()};
    double* const out[1] = {fn.gga ? g.data() : nullptr};
    densities_on_layout<1>(fn, thrsh, dd, dmax.data(), m.data(), 1.0, r, out, gradient_seconds);
}

void densbatchu(DenseFunctions& fn, double thrsh, std::span<const double> da, std::span<const double> db,
                std::span<const double> dmax, std::span<const double> m, std::span<double> rhoa,
                std::span<double> rhob, std::span<double> ga, std::span<double> gb, double* gradient_seconds)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const r[2] = {rhoa.data(), rhob.data()};
    double* const out[2] = {fn.gga ? ga.data() : nullptr, fn.gga ? gb.data() : nullptr};
    densities_on_layout<2>(fn, thrsh, dd, dmax.data(), m.data(), 2.0, r, out, gradient_seconds);
}

void densc(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> d,
           std::span<const double> vp, std::span<const std::int32_t> l, std::span<double> rho)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {rho.data()};
    densities<false, 1>(npts, 0.0, n, dd, nullptr, vp, l, nullptr, out);
}

void densu(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> da,
           std::span<const double> db, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> rhoa, std::span<double> rhob)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {rhoa.data(), rhob.data()};
    densities<false, 2>(npts, 0.0, n, dd, nullptr, vp, l, nullptr, out);
}

void graddenc(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> vp, std::span<const double> gp,
              std::span<const std::int32_t> l, std::span<const double> rho, std::span<double> g)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {g.data()};
    gradients<false, 1>(npts, threshold, 0.0, n, dd, nullptr, vp, gp, l, nullptr, rho.data(), 1.0, out);
}

void graddenu(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> rho_total,
              std::span<double> ga, std::span<double> gb)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {ga.data(), gb.data()};
    gradients<false, 2>(npts, threshold, 0.0, n, dd, nullptr, vp, gp, l, nullptr, rho_total.data(), 2.0, out);
}

void densscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const std::int32_t> l, std::span<const double> m, std::span<double> rho)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {rho.data()};
    densities<true, 1>(npts, thrsh, n, dd, dmax.data(), vp, l, m.data(), out);
}

void densscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<double> rhoa, std::span<double> rhob)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {rhoa.data(), rhob.data()};
    densities<true, 2>(npts, thrsh, n, dd, dmax.data(), vp, l, m.data(), out);
}

void gradscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<const double> rho, std::span<double> g)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {g.data()};
    gradients<true, 1>(npts, thrsh, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), rho.data(), 1.0, out);
}

void gradscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
              std::span<const double> m, std::span<const double> rho_total, std::span<double> ga,
              std::span<double> gb)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {ga.data(), gb.data()};
    gradients<true, 2>(npts, thrsh, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), rho_total.data(), 2.0, out);
}

void densgradscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
                  std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
                  std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> m,
                  std::span<double> rho, std::span<double> g, double* gradient_seconds)
{
    const double* const dd[1] = {d.data()};
    double* const r[1] = {rho.data()};
    double* const out[1] = {g.data()};
    densities_and_gradients<1>(npts, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), 1.0, r, out, gradient_seconds);
}

void densgradscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
                  std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
                  std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
                  std::span<const double> m, std::span<double> rhoa, std::span<double> rhob, std::span<double> ga,
                  std::span<double> gb, double* gradient_seconds)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const r[2] = {rhoa.data(), rhob.data()};
    double* const out[2] = {ga.data(), gb.data()};
    densities_and_gradients<2>(npts, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), 2.0, r, out, gradient_seconds);
}

void rhomo(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::int32_t nocc,
           std::span<const double> c, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> psi, std::span<double> rho)
{
    for (i64 i = 0; i < npts; ++i) {
        double* p = psi.data() + i * nocc;
        for (i64 k = 0; k < nocc; ++k)
            p[k] = 0.0;
        for (i64 j = n[std::size_t(i)]; j < n[std::size_t(i + 1)]; ++j) {
            const double phi = vp[std::size_t(j)];
            const double* col = c.data() + i64(l[std::size_t(j)] - 1) * nocc;
            for (i64 k = 0; k < nocc; ++k)
                p[k] += phi * col[k];
        }
        double sum = 0.0;
        for (i64 k = 0; k < nocc; ++k)
            sum += p[k] * p[k];
        rho[std::size_t(i)] = sum;
    }
}

void gradrhomo(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
               std::int32_t nocc, std::span<const double> c, std::span<const double> gp,
               std::span<const std::int32_t> l, std::span<const double> rho, std::span<const double> psi,
               std::span<double> work, std::span<double> g)
{
    double* w = work.data();
    for (i64 i = 0; i < npts; ++i) {
        if (rho[std::size_t(i)] < threshold)
            continue;
        for (i64 k = 0; k < 3 * i64(nocc); ++k)
            w[k] = 0.0;
        for (i64 j = n[std::size_t(i)]; j < n[std::size_t(i + 1)]; ++j) {
            const double* col = c.data() + i64(l[std::size_t(j)] - 1) * nocc;
            for (int dir = 0; dir < 3; ++dir) {
                const double gd = gp[std::size_t(3 * j + dir)];
                double* wd = w + i64(dir) * nocc;
                for (i64 k = 0; k < nocc; ++k)
                    wd[k] += gd * col[k];
            }
        }
        const double* p = psi.data() + i * nocc;
        for (int dir = 0; dir < 3; ++dir) {
            double sum = 0.0;
            for (i64 k = 0; k < nocc; ++k)
                sum += p[k] * w[i64(dir) * nocc + k];
            g[std::size_t(3 * i + dir)] = 2.0 * sum;
        }
    }
}

} // namespace zam
