// Incremental exchange-correlation update (see xcupdate.hpp). Triangle
// positions are 1-based in the formulas (mu(mu-1)/2 + nu) and shifted by one
// on access.
#include "dft/xcupdate.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "dft/mask_lanes.hpp"
#include "core/units.hpp"
#include "dft/xcbatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zam {

namespace {

// One record gathered from (or scattered to) several arrays; the buffer is
// kept between calls so that the batch loop allocates nothing once it has
// seen its largest batch.
std::vector<double>& record_buffer()
{
    static std::vector<double> buffer;
    return buffer;
}

struct Part {
    std::span<double> values;
    std::size_t length;
};

// The record buffer, long enough for the parts; their total length.
std::size_t sized_buffer(std::initializer_list<Part> parts)
{
    std::size_t total = 0;
    for (const Part& part : parts)
        total += part.length;
    if (record_buffer().size() < total)
        record_buffer().resize(total);
    return total;
}

void write_parts(int unit, std::int64_t record, std::initializer_list<Part> parts)
{
    const std::size_t total = sized_buffer(parts);
    std::vector<double>& buffer = record_buffer();
    std::size_t at = 0;
    for (const Part& part : parts) {
        std::memcpy(buffer.data() + at, part.values.data(), part.length * sizeof(double));
        at += part.length;
    }
    io::write_direct(unit, record, std::as_bytes(std::span<const double>(buffer.data(), total)));
}

void read_parts(int unit, std::int64_t record, std::initializer_list<Part> parts)
{
    const std::size_t total = sized_buffer(parts);
    std::vector<double>& buffer = record_buffer();
    bool found = false;
    try {
        found = io::read_direct(unit, record, std::as_writable_bytes(std::span<double>(buffer.data(), total)));
    } catch (const io::IoError&) {
        found = false;
    }
    // A later pass builds on the records of the previous one; without them
    // the potential change would be taken against garbage.
    if (!found)
        fatalerr(1, unit == density_unit ? "densacc" : "potsto",
                 "Missing or short record in " + io::unit_path(unit), record, 0);
    std::size_t at = 0;
    for (const Part& part : parts) {
        std::memcpy(part.values.data(), buffer.data() + at, part.length * sizeof(double));
        at += part.length;
    }
}

} // namespace

void densaccc(std::int32_t functional, std::int32_t pass, std::int32_t npts, std::int64_t record,
              std::span<const double> rho, std::span<const double> g, std::span<double> rho_acc,
              std::span<double> g_acc)
{
    const bool gga = functional >= 4;
    const std::size_t m = std::size_t(npts);
    if (pass <= 1) {
        for (std::size_t i = 0; i < m; ++i)
            rho_acc[i] = std::abs(rho[i]);
        if (gga)
            std::copy(g.begin(), g.begin() + std::ptrdiff_t(3 * m), g_acc.begin());
    } else {
        if (gga)
            read_parts(density_unit, record, {{rho_acc, m}, {g_acc, 3 * m}});
        else
            read_parts(density_unit, record, {{rho_acc, m}});
        for (std::size_t i = 0; i < m; ++i)
            rho_acc[i] = std::abs(rho[i] + rho_acc[i]);
        if (gga)
            for (std::size_t i = 0; i < 3 * m; ++i)
                g_acc[i] += g[i];
    }
    if (pass >= 1) {
        if (gga)
            write_parts(density_unit, record, {{rho_acc, m}, {g_acc, 3 * m}});
        else
            write_parts(density_unit, record, {{rho_acc, m}});
    }
}

void densaccu(std::int32_t functional, std::int32_t pass, std::int32_t npts, std::int64_t record,
              std::span<const double> rho_a, std::span<const double> rho_b, std::span<const double> g_a,
              std::span<const double> g_b, std::span<double> rho_a_acc, std::span<double> rho_b_acc,
              std::span<double> g_a_acc, std::span<double> g_b_acc)
{
    const bool gga = functional >= 4;
    const std::size_t m = std::size_t(npts);
    if (pass <= 1) {
        for (std::size_t i = 0; i < m; ++i) {
            rho_a_acc[i] = std::abs(rho_a[i]);
            rho_b_acc[i] = std::abs(rho_b[i]);
        }
        if (gga) {
            std::copy(g_a.begin(), g_a.begin() + std::ptrdiff_t(3 * m), g_a_acc.begin());
            std::copy(g_b.begin(), g_b.begin() + std::ptrdiff_t(3 * m), g_b_acc.begin());
        }
    } else {
        if (gga)
            read_parts(density_unit, record, {{rho_a_acc, m}, {rho_b_acc, m}, {g_a_acc, 3 * m}, {g_b_acc, 3 * m}});
        else
            read_parts(density_unit, record, {{rho_a_acc, m}, {rho_b_acc, m}});
        for (std::size_t i = 0; i < m; ++i) {
            rho_a_acc[i] = std::abs(rho_a[i] + rho_a_acc[i]);
            rho_b_acc[i] = std::abs(rho_b[i] + rho_b_acc[i]);
        }
        if (gga)
            for (std::size_t i = 0; i < 3 * m; ++i) {
                g_a_acc[i] += g_a[i];
                g_b_acc[i] += g_b[i];
            }
    }
    if (pass >= 1) {
        if (gga)
            write_parts(density_unit, record, {{rho_a_acc, m}, {rho_b_acc, m}, {g_a_acc, 3 * m}, {g_b_acc, 3 * m}});
        else
            write_parts(density_unit, record, {{rho_a_acc, m}, {rho_b_acc, m}});
    }
}

// The record holds the potential the Fock matrix has taken in so far, not
// the last one evaluated: a point left out keeps its old value there (zero
// after pass 1), so that a change too small to apply is carried into the
// next pass instead of being lost from the sum of the changes.
void potstoc(std::int32_t functional, std::int32_t pass, std::int32_t npts, double threshold, std::int64_t record,
             std::span<double> old_v, std::span<double> old_vg, std::span<double> v, std::span<double> vg,
             std::span<std::int32_t> p, std::int32_t& count)
{
    const bool gga = functional >= 4;
    const std::size_t m = std::size_t(npts);
    count = 0;
    if (pass >= 2) {
        if (gga)
            read_parts(potential_unit, record, {{old_v, m}, {old_vg, 3 * m}});
        else
            read_parts(potential_unit, record, {{old_v, m}});
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double change = pass >= 2 ? v[i] - old_v[i] : v[i];
        const bool taken = std::abs(change) > threshold;
        const std::size_t c = std::size_t(count);
        // old_v and old_vg become the record; point i is read before the
        // compaction writes over it (c <= i).
        if (pass >= 1) {
            if (taken)
                old_v[i] = v[i];
            else if (pass == 1)
                old_v[i] = 0.0;
        }
        if (gga)
            for (std::size_t k = 0; k < 3; ++k) {
                const double g = vg[3 * i + k];
                const double gchange = pass >= 2 ? g - old_vg[3 * i + k] : g;
                if (pass >= 1) {
                    if (taken)
                        old_vg[3 * i + k] = g;
                    else if (pass == 1)
                        old_vg[3 * i + k] = 0.0;
                }
                if (taken)
                    vg[3 * c + k] = gchange;
            }
        if (!taken)
            continue;
        p[c] = std::int32_t(i + 1);
        v[c] = change;
        ++count;
    }
    if (pass >= 1) {
        if (gga)
            write_parts(potential_unit, record, {{old_v, m}, {old_vg, 3 * m}});
        else
            write_parts(potential_unit, record, {{old_v, m}});
    }
}

void potstou(std::int32_t functional, std::int32_t pass, std::int32_t npts, double threshold, std::int64_t record,
             std::span<double> old_v_a, std::span<double> old_v_b, std::span<double> old_vg_a,
             std::span<double> old_vg_b, std::span<double> v_a, std::span<double> v_b, std::span<double> vg_a,
             std::span<double> vg_b, std::span<std::int32_t> p, std::int32_t& count)
{
    const bool gga = functional >= 4;
    const std::size_t m = std::size_t(npts);
    count = 0;
    if (pass >= 2) {
        if (gga)
            read_parts(potential_unit, record, {{old_v_a, m}, {old_v_b, m}, {old_vg_a, 3 * m}, {old_vg_b, 3 * m}});
        else
            read_parts(potential_unit, record, {{old_v_a, m}, {old_v_b, m}});
    }
    // As in potstoc: the record keeps what the Fock matrices have taken in.
    auto keep = [pass](bool taken, double now, double& stored) {
        if (taken)
            stored = now;
        else if (pass == 1)
            stored = 0.0;
    };
    for (std::size_t i = 0; i < m; ++i) {
        const double change_a = pass >= 2 ? v_a[i] - old_v_a[i] : v_a[i];
        const double change_b = pass >= 2 ? v_b[i] - old_v_b[i] : v_b[i];
        const bool taken = std::abs(change_a) + std::abs(change_b) > threshold;
        const std::size_t c = std::size_t(count);
        if (pass >= 1) {
            keep(taken, v_a[i], old_v_a[i]);
            keep(taken, v_b[i], old_v_b[i]);
        }
        if (gga)
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t at = 3 * i + k;
                const double ga = vg_a[at], gb = vg_b[at];
                const double gchange_a = pass >= 2 ? ga - old_vg_a[at] : ga;
                const double gchange_b = pass >= 2 ? gb - old_vg_b[at] : gb;
                if (pass >= 1) {
                    keep(taken, ga, old_vg_a[at]);
                    keep(taken, gb, old_vg_b[at]);
                }
                if (taken) {
                    vg_a[3 * c + k] = gchange_a;
                    vg_b[3 * c + k] = gchange_b;
                }
            }
        if (!taken)
            continue;
        p[c] = std::int32_t(i + 1);
        v_a[c] = change_a;
        v_b[c] = change_b;
        ++count;
    }
    if (pass >= 1) {
        if (gga)
            write_parts(potential_unit, record,
                        {{old_v_a, m}, {old_v_b, m}, {old_vg_a, 3 * m}, {old_vg_b, 3 * m}});
        else
            write_parts(potential_unit, record, {{old_v_a, m}, {old_v_b, m}});
    }
}

namespace {

// The dense route of the XC Fock update (see xcbatch.hpp): over the
// selected points, with a_j the coefficient of row j and b = vg . grad,
// F(j, k) += sum_p [row j kept] (a_j phi_k + phi_j b_k) for k <= j; a row
// left out at a point is a zero there. With every row kept the term is
// symmetric, h_j phi_k + phi_j h_k with h = wv phi / 2 + b (a = wv phi + b),
// so the points make one rank-2k update of half the work, and a row left out
// at a point takes its own terms back out of row j of the result. A point
// leaving out many rows instead joins the lower triangle of X Z^T with
// X = [kept a | kept phi] and Z = [phi | b]. Alpha and beta share the rows
// kept and the function values.
struct FockBatch {
    BatchFunctions f;
    std::vector<std::int32_t> points; // 0-based
    std::int64_t rows = 0, count = 0;
    bool pays = false;
};

FockBatch fock_batch(std::int32_t count, std::span<const std::int32_t> n, std::span<const std::int32_t> l,
                     std::span<const std::int32_t> p)
{
    FockBatch b;
    b.count = count;
    b.points.resize(std::size_t(count));
    double pairs = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t point = p[std::size_t(i)] - 1;
        b.points[std::size_t(i)] = point;
        const double listed = double(n[std::size_t(point) + 1] - n[std::size_t(point)]);
        pairs += listed * listed;
    }
    b.f = batch_functions(n, l, b.points);
    b.rows = b.f.rows();
    b.pays = count > 0 && double(b.rows) * double(b.rows) * double(count) <= dense_cost_ratio * pairs;
    return b;
}

// The entries of one point, gathered from where the batch keeps them: the
// row of the update's batch, the value and the gradient.
struct PointEntries {
    std::vector<std::int64_t> row;
    std::vector<double> phi, grad;
    std::int64_t size() const { return std::int64_t(row.size()); }
    void clear()
    {
        row.clear();
        phi.clear();
        grad.clear();
    }
};

// From the packed lists.
struct PackedEntries {
    std::span<const std::int32_t> n, l;
    std::span<const double> vp, gp;
    bool gga = false;
    void gather(const FockBatch& b, std::size_t point, PointEntries& e) const
    {
        e.clear();
        for (std::int64_t q = n[point]; q < n[point + 1]; ++q) {
            e.row.push_back(b.f.row[std::size_t(l[std::size_t(q)])]);
            e.phi.push_back(vp[std::size_t(q)]);
            if (gga)
                for (int c = 0; c < 3; ++c)
                    e.grad.push_back(gp[std::size_t(3 * q + c)]);
        }
    }
};

// The columns of the update's products, point after point: symmetric
// points give phi and h, the others kept a, kept phi, phi and b.
template <int NSpin>
struct FockColumns {
    std::int64_t rows = 0, size = 0, symmetric = 0, general = 0;
    std::vector<double> phi, h[NSpin];
    std::vector<double> kept_a[NSpin], kept_phi, all_phi, grad_term[NSpin];
    std::vector<std::int64_t> taken_out; // row + rows column of each row left out at a symmetric point
    std::vector<double> coef[NSpin], term[NSpin];
    std::vector<char> kept;

    FockColumns(const FockBatch& b) : rows(b.rows), size(b.rows * b.count), phi(std::size_t(size), 0.0), kept(std::size_t(rows))
    {
        for (int s = 0; s < NSpin; ++s) {
            h[s].assign(std::size_t(size), 0.0);
            coef[s].resize(std::size_t(rows));
            term[s].resize(std::size_t(rows));
        }
    }
    // The next general column, the arrays made on the first.
    std::int64_t general_column(bool gga)
    {
        if (general == 0) {
            for (int s = 0; s < NSpin; ++s) {
                kept_a[s].assign(std::size_t(size), 0.0);
                if (gga)
                    grad_term[s].assign(std::size_t(size), 0.0);
            }
            all_phi.assign(std::size_t(size), 0.0);
            if (gga)
                kept_phi.assign(std::size_t(size), 0.0);
        }
        return rows * general++;
    }
};

// The products of the columns of one spin into the packed Fock matrix,
// through c (rows x rows; its upper triangle, (k, j) with k <= j at
// k + rows j, so that a column of it is a contiguous part of a row of the
// packed lower triangle): the rank-2k update of the symmetric points, the
// rows taken back out, the general points' products.
struct Products {
    std::int64_t rows = 0, symmetric = 0, general = 0;
    const std::int32_t* mu = nullptr; // function of each row
    const double* phi = nullptr;
    const double* h = nullptr;
    std::span<const std::int64_t> taken_out;
    const double* kept_a = nullptr;
    const double* all_phi = nullptr;
    const double* kept_phi = nullptr; // GGA only, else null
    const double* grad_term = nullptr;
    std::span<const FunctionRun> runs; // of mu
};

// Column j of c down to the diagonal lands in row mu_j of the packed
// triangle, a run of consecutive functions at a time, the lanes of V a
// step: one addition an element either way.
template <class V>
[[gnu::always_inline]] inline void scatter(const Products& x, const double* c, double* fock)
{
    constexpr int width = sizeof(V) / sizeof(double);
    for (std::int64_t j = 0; j < x.rows; ++j) {
        double* r = fock + std::int64_t(x.mu[j]) * (x.mu[j] - 1) / 2 - 1;
        const double* cj = c + x.rows * j;
        for (const FunctionRun& run : x.runs) {
            if (run.row > j)
                break;
            double* to = r + run.mu;
            const double* from = cj + run.row;
            const std::int64_t length = std::min(run.length, j + 1 - run.row);
            std::int64_t k = 0;
            for (; k + width <= length; k += width)
                lanes::store(to + k, lanes::load<V>(to + k) + lanes::load<V>(from + k));
            for (; k < length; ++k)
                to[k] += from[k];
        }
    }
}

ZAM_WIDE_KERNEL void scatter_wide(const Products& x, const double* c, double* fock)
{
    scatter<lanes::D4>(x, c, fock);
}

// The rows left out at the symmetric points taken back out of the
// rank-2k update, the lanes of V a step.
template <class V>
[[gnu::always_inline]] inline void take_back(const Products& x, double* c)
{
    constexpr int width = sizeof(V) / sizeof(double);
    const std::int64_t rows = x.rows;
    for (const std::int64_t at : x.taken_out) {
        const std::int64_t j = at % rows, column = at - j;
        const double hj = x.h[at], phij = x.phi[at];
        const double* hc = x.h + column;
        const double* pc = x.phi + column;
        double* cj = c + rows * j;
        std::int64_t k = 0;
        for (; k + width <= j + 1; k += width)
            lanes::store(cj + k, lanes::load<V>(cj + k) - (hj * lanes::load<V>(pc + k) + phij * lanes::load<V>(hc + k)));
        for (; k <= j; ++k)
            cj[k] -= hj * pc[k] + phij * hc[k];
    }
}

ZAM_WIDE_KERNEL void take_back_wide(const Products& x, double* c)
{
    take_back<lanes::D4>(x, c);
}

void add_products(const Products& x, double* c, double* fock)
{
    const std::int64_t rows = x.rows;
    batch_sym_outer(rows, x.symmetric, x.h, x.phi, c, false);
    if (lanes::wide())
        take_back_wide(x, c);
    else
        take_back<lanes::D2>(x, c);
    // Row j's terms of a general point, kept a_j phi_k + kept phi_j b_k,
    // land at (k, j).
    if (x.general > 0) {
        batch_outer(rows, x.general, x.all_phi, x.kept_a, c, true);
        if (x.kept_phi != nullptr)
            batch_outer(rows, x.general, x.grad_term, x.kept_phi, c, true);
    }
    if (lanes::wide())
        scatter_wide(x, c, fock);
    else
        scatter<lanes::D2>(x, c, fock);
}

template <int NSpin>
void fock_products(const FockBatch& b, bool gga, const FockColumns<NSpin>& x, double* const (&fock)[NSpin])
{
    std::vector<double> c(std::size_t(b.rows * b.rows));
    std::vector<FunctionRun> runs;
    function_runs(b.f.mu, runs);
    for (int s = 0; s < NSpin; ++s) {
        const Products products{b.rows,           x.symmetric,   x.general,
                                b.f.mu.data(),    x.phi.data(),  x.h[s].data(),
                                x.taken_out,      x.kept_a[s].data(), x.all_phi.data(),
                                gga ? x.kept_phi.data() : nullptr, x.grad_term[s].data(), runs};
        add_products(products, c.data(), fock[s]);
    }
}

template <int NSpin, class Entries>
void xcfock_dense(const FockBatch& b, bool gga, const Entries& entries, double thrsh, std::span<const double> w,
                  const double* const (&v)[NSpin], const double* const (&vg)[NSpin], double* const (&fock)[NSpin])
{
    FockColumns<NSpin> x(b);
    const std::int64_t rows = b.rows;
    PointEntries e;
    for (std::int64_t i = 0; i < b.count; ++i) {
        const std::size_t point = std::size_t(b.points[std::size_t(i)]);
        const double weight = w[point];
        double wv[NSpin], sv[NSpin][3];
        for (int s = 0; s < NSpin; ++s) {
            wv[s] = weight * v[s][i];
            for (int c = 0; c < 3; ++c)
                sv[s][c] = gga ? weight * vg[s][3 * i + c] : 0.0;
        }
        // Row j's coefficient a, gradient term b and whether it is kept, per entry.
        entries.gather(b, point, e);
        const std::int64_t listed = e.size();
        std::int64_t left_out = 0;
        for (std::int64_t k = 0; k < listed; ++k) {
            const std::size_t q = std::size_t(k);
            bool on = false;
            for (int s = 0; s < NSpin; ++s) {
                double a = wv[s] * e.phi[q], bt = 0.0;
                if (gga) {
                    bt = sv[s][0] * e.grad[3 * q] + sv[s][1] * e.grad[3 * q + 1] + sv[s][2] * e.grad[3 * q + 2];
                    a += bt;
                }
                x.coef[s][q] = a;
                x.term[s][q] = bt;
                on = on || std::abs(a) > thrsh;
            }
            x.kept[q] = on;
            left_out += on ? 0 : 1;
        }
        // Taking a row back out costs a row of the result; the general
        // product costs two columns of it for every point, at the speed of
        // the matrix products.
        if (3 * left_out <= rows) {
            const std::int64_t column = rows * x.symmetric++;
            for (std::int64_t k = 0; k < listed; ++k) {
                const std::size_t q = std::size_t(k);
                const std::size_t at = std::size_t(e.row[q] + column);
                x.phi[at] = e.phi[q];
                for (int s = 0; s < NSpin; ++s)
                    x.h[s][at] = 0.5 * wv[s] * e.phi[q] + x.term[s][q];
                if (!x.kept[q])
                    x.taken_out.push_back(std::int64_t(at));
            }
            continue;
        }
        const std::int64_t column = x.general_column(gga);
        for (std::int64_t k = 0; k < listed; ++k) {
            const std::size_t q = std::size_t(k);
            const std::size_t at = std::size_t(e.row[q] + column);
            x.all_phi[at] = e.phi[q];
            for (int s = 0; s < NSpin; ++s) {
                if (gga)
                    x.grad_term[s][at] = x.term[s][q];
                if (x.kept[q])
                    x.kept_a[s][at] = x.coef[s][q];
            }
            if (x.kept[q] && gga)
                x.kept_phi[at] = e.phi[q];
        }
    }
    fock_products<NSpin>(b, gga, x, fock);
}

// At least n elements, keeping what is there: the working arrays only grow.
template <class T>
T* at_least(std::vector<T>& v, std::int64_t n)
{
    if (std::int64_t(v.size()) < n)
        v.resize(std::size_t(n));
    return v.data();
}

// One point's rows of the update's symmetric column: h = wv phi / 2 + b
// and phi (phi skipped when null) stored, and the rows listed that
// a = wv phi + b does not keep counted into left_out; the lanes of V a
// step, up to the last whole step, whose end is returned.
template <int NSpin>
struct RowTerms {
    const double *val, *g0, *g1, *g2;
    const unsigned char* lst;
    double* phi;
    double* const (&h)[NSpin];
    const double (&wv)[NSpin], (&half)[NSpin], (&sv)[NSpin][3];
    double thrsh;
};

template <int NSpin, bool Gga, class V>
[[gnu::always_inline]] inline std::int64_t fock_rows(const RowTerms<NSpin>& t, std::int64_t rows,
                                                     std::int64_t& left_out)
{
    constexpr int width = sizeof(V) / sizeof(double);
    using I = lanes::Mask<V>;
    const I magnitude = lanes::splat<I>(std::int64_t(0x7fffffffffffffff)), none = lanes::splat<I>(std::int64_t(0));
    const V limit = lanes::splat<V>(t.thrsh), zero = lanes::splat<V>(0.0);
    I outs = none;
    std::int64_t j = 0;
    for (; j + width <= rows; j += width) {
        const V f = lanes::load<V>(t.val + j);
        I on = none;
        for (int s = 0; s < NSpin; ++s) {
            V a = t.wv[s] * f, bt = zero;
            if constexpr (Gga) {
                bt = t.sv[s][0] * lanes::load<V>(t.g0 + j) + t.sv[s][1] * lanes::load<V>(t.g1 + j) +
                     t.sv[s][2] * lanes::load<V>(t.g2 + j);
                a += bt;
            }
            lanes::store(t.h[s] + j, t.half[s] * f + bt);
            on |= (I)((V)((I)a & magnitude) > limit);
        }
        if (t.phi != nullptr)
            lanes::store(t.phi + j, f);
        // Listings are 0 or 1.
        outs += lanes::load_bytes<V>(t.lst + j) & ~on;
    }
    for (int l = 0; l < width; ++l)
        left_out += outs[l];
    return j;
}

template <int NSpin, bool Gga>
ZAM_WIDE_KERNEL std::int64_t fock_rows_wide(const RowTerms<NSpin>& t, std::int64_t rows, std::int64_t& left_out)
{
    return fock_rows<NSpin, Gga, lanes::D4>(t, rows, left_out);
}

// The same straight from the shared layout, column by column, in storage
// the layout keeps from batch to batch: every entry of a column is written
// (a row not listed at a point is a zero in every matrix there), so nothing
// is cleared, and only the count of rows left out and the rows taken back
// out look at the listing. A point's coefficients go straight into its
// symmetric column; a point that turns out to need the general product
// forms its columns again.
template <int NSpin, bool Gga>
bool xcfock_layout(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                   const double* const (&v)[NSpin], const double* const (&vg)[NSpin],
                   std::span<const std::int32_t> p, double* const (&fock)[NSpin])
{
    DenseFunctions::FockWork& x = fn.fock;
    const std::int64_t lrows = fn.rows, lsize = lrows * fn.npts;
    // The rows of the update: the functions listed at a selected point, all
    // the layout's rows when every point is selected.
    std::int32_t* points = at_least(x.points, count);
    double pairs = 0.0;
    bool every_point = count == fn.npts;
    for (std::int32_t i = 0; i < count; ++i) {
        points[i] = p[std::size_t(i)] - 1;
        every_point = every_point && points[i] == i;
        const double listed = double(fn.length[std::size_t(points[i])]);
        pairs += listed * listed;
    }
    std::int64_t rows = lrows;
    std::int64_t* source = at_least(x.source, lrows);
    std::int32_t* mu = at_least(x.mu, lrows);
    if (count < fn.npts) {
        unsigned char* met = at_least(x.met, lrows);
        std::fill_n(met, lrows, 0);
        for (std::int32_t i = 0; i < count; ++i) {
            const unsigned char* column = fn.listed.data() + lrows * points[i];
            for (std::int64_t r = 0; r < lrows; ++r)
                met[r] |= column[r];
        }
        rows = 0;
        for (std::int64_t r = 0; r < lrows; ++r)
            if (met[r] != 0) {
                source[rows] = r;
                mu[rows++] = fn.f.mu[std::size_t(r)];
            }
    } else {
        std::copy_n(fn.f.mu.data(), lrows, mu);
    }
    if (!(count > 0 && double(rows) * double(rows) * double(count) <= dense_cost_ratio * pairs))
        return false;

    const std::int64_t size = rows * count;
    double* phi = at_least(x.phi, size);
    double* h[NSpin];
    for (int s = 0; s < NSpin; ++s)
        h[s] = at_least(x.h[s], size);
    unsigned char* kept = at_least(x.kept, rows);
    double* value = at_least(x.value, rows);
    double* gradient = at_least(x.gradient, Gga ? 3 * rows : 0);
    unsigned char* listed = at_least(x.listed, rows);
    x.taken_out.clear();
    std::int64_t symmetric = 0, general = 0;
    // With every point and every row of the layout, the symmetric columns
    // are the layout's own values as long as no point has gone to the
    // general product: phi is then read there rather than copied, and the
    // first general point copies the columns so far.
    bool own_phi = rows == lrows && every_point;
    const bool wide = lanes::wide();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t point = points[i];
        const double weight = w[std::size_t(point)];
        double wv[NSpin], half[NSpin], sv[NSpin][3];
        for (int s = 0; s < NSpin; ++s) {
            wv[s] = weight * v[s][i];
            half[s] = 0.5 * wv[s];
            for (int c = 0; c < 3; ++c)
                sv[s][c] = Gga ? weight * vg[s][3 * i + c] : 0.0;
        }
        // The point's column of the layout, rows gathered only where the
        // update's batch has fewer.
        const std::int64_t column_in = lrows * point;
        const double* val = fn.phi.data() + column_in;
        const unsigned char* lst = fn.listed.data() + column_in;
        const double* g0 = Gga ? fn.grad.data() + column_in : nullptr;
        const double* g1 = Gga ? g0 + lsize : nullptr;
        const double* g2 = Gga ? g1 + lsize : nullptr;
        if (rows != lrows) {
            for (std::int64_t j = 0; j < rows; ++j) {
                const std::int64_t r = source[j];
                value[j] = val[r];
                listed[j] = lst[r];
                if constexpr (Gga)
                    for (int c = 0; c < 3; ++c)
                        gradient[j + c * rows] = g0[r + c * lsize];
            }
            val = value;
            lst = listed;
            if constexpr (Gga) {
                g0 = gradient;
                g1 = g0 + rows;
                g2 = g1 + rows;
            }
        }
        // Into the next symmetric column: phi, h = wv phi / 2 + b, and
        // whether a = wv phi + b keeps the row.
        const std::int64_t column = rows * symmetric;
        double* phi_c = phi + column;
        double* h_c[NSpin];
        for (int s = 0; s < NSpin; ++s)
            h_c[s] = h[s] + column;
        std::int64_t left_out = 0;
        // Two rows a step, or four in the wide copy, each lane the same
        // operations in the same order as the single rows after them.
        const RowTerms<NSpin> terms{val, g0, g1, g2, lst, own_phi ? nullptr : phi_c, h_c, wv, half, sv, thrsh};
        const std::int64_t stepped = wide ? fock_rows_wide<NSpin, Gga>(terms, rows, left_out)
                                          : fock_rows<NSpin, Gga, lanes::D2>(terms, rows, left_out);
        // Whether a keeps row j, by the steps' operations.
        auto keeps = [&](std::int64_t j, double f) {
            bool on = false;
            for (int s = 0; s < NSpin; ++s) {
                double a = wv[s] * f;
                if constexpr (Gga)
                    a += sv[s][0] * g0[j] + sv[s][1] * g1[j] + sv[s][2] * g2[j];
                on = on | (std::abs(a) > thrsh);
            }
            return on;
        };
        for (std::int64_t j = stepped; j < rows; ++j) {
            const double f = val[j];
            for (int s = 0; s < NSpin; ++s) {
                double bt = 0.0;
                if constexpr (Gga)
                    bt = sv[s][0] * g0[j] + sv[s][1] * g1[j] + sv[s][2] * g2[j];
                h_c[s][j] = half[s] * f + bt;
            }
            if (!own_phi)
                phi_c[j] = f;
            kept[j] = keeps(j, f);
            left_out += ((lst[j] != 0) & !kept[j]) ? 1 : 0;
        }
        // The stepped rows' flags only where a row is left out: for the
        // rows taken back out or the general product.
        if (left_out > 0)
            for (std::int64_t j = 0; j < stepped; ++j)
                kept[j] = keeps(j, val[j]);
        // Taking a row back out costs a row of the result; the general
        // product costs two columns of it for every point, at the speed of
        // the matrix products.
        if (3 * left_out <= rows) {
            ++symmetric;
            if (left_out > 0)
                for (std::int64_t j = 0; j < rows; ++j)
                    if (lst[j] != 0 && !kept[j])
                        x.taken_out.push_back(column + j);
            continue;
        }
        if (own_phi) {
            std::copy_n(fn.phi.data(), column, phi);
            own_phi = false;
        }
        const std::int64_t at = rows * general++;
        double* all_phi = at_least(x.all_phi, size) + at;
        double* kept_phi = Gga ? at_least(x.kept_phi, size) + at : nullptr;
        for (int s = 0; s < NSpin; ++s) {
            double* kept_a = at_least(x.kept_a[s], size) + at;
            double* grad_term = Gga ? at_least(x.grad_term[s], size) + at : nullptr;
            for (std::int64_t j = 0; j < rows; ++j) {
                double a = wv[s] * val[j], bt = 0.0;
                if constexpr (Gga) {
                    bt = sv[s][0] * g0[j] + sv[s][1] * g1[j] + sv[s][2] * g2[j];
                    a += bt;
                    grad_term[j] = bt;
                }
                kept_a[j] = kept[j] ? a : 0.0;
            }
        }
        for (std::int64_t j = 0; j < rows; ++j) {
            all_phi[j] = val[j];
            if constexpr (Gga)
                kept_phi[j] = kept[j] ? val[j] : 0.0;
        }
    }

    double* c = at_least(x.product, rows * rows);
    function_runs(std::span<const std::int32_t>(mu, std::size_t(rows)), x.runs);
    if (own_phi)
        phi = fn.phi.data();
    for (int s = 0; s < NSpin; ++s) {
        const Products products{rows,        symmetric, general,
                                mu,          phi,       h[s],
                                x.taken_out, x.kept_a[s].data(), x.all_phi.data(),
                                Gga ? x.kept_phi.data() : nullptr, x.grad_term[s].data(), x.runs};
        add_products(products, c, fock[s]);
    }
    return true;
}

template <int NSpin>
bool xcfock_on_layout(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                      const double* const (&v)[NSpin], const double* const (&vg)[NSpin],
                      std::span<const std::int32_t> p, double* const (&fock)[NSpin])
{
    if (fn.gga)
        return xcfock_layout<NSpin, true>(fn, count, thrsh, w, v, vg, p, fock);
    return xcfock_layout<NSpin, false>(fn, count, thrsh, w, v, vg, p, fock);
}

} // namespace

void xcfockc(std::int32_t functional, std::int32_t count, std::int32_t, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v, std::span<const double> vg,
             std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
             std::span<const std::int32_t> p, std::span<double> fock)
{
    const bool gga = functional >= 4;
    if (const FockBatch b = fock_batch(count, n, l, p); b.pays) {
        const double* const vs[1] = {v.data()};
        const double* const vgs[1] = {gga ? vg.data() : nullptr};
        double* const fs[1] = {fock.data()};
        xcfock_dense<1>(b, gga, PackedEntries{n, l, vp, gp, gga}, thrsh, w, vs, vgs, fs);
        return;
    }
    double* f = fock.data();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t point = std::size_t(p[std::size_t(i)]);
        const std::size_t first = std::size_t(n[point - 1]);
        const std::size_t last = std::size_t(n[point]);
        const double weight = w[point - 1];
        const double wv = weight * v[std::size_t(i)];
        if (!gga) {
            for (std::size_t j = first; j < last; ++j) {
                const double a = wv * vp[j];
                if (!(std::abs(a) > thrsh))
                    continue;
                const std::int64_t mu = l[j];
                const std::int64_t row = mu * (mu - 1) / 2 - 1;
                for (std::size_t k = first; k <= j; ++k)
                    f[row + l[k]] += a * vp[k];
            }
            continue;
        }
        const double sx = weight * vg[3 * std::size_t(i)];
        const double sy = weight * vg[3 * std::size_t(i) + 1];
        const double sz = weight * vg[3 * std::size_t(i) + 2];
        for (std::size_t j = first; j < last; ++j) {
            const double phi = vp[j];
            const double a = wv * phi + sx * gp[3 * j] + sy * gp[3 * j + 1] + sz * gp[3 * j + 2];
            if (!(std::abs(a) > thrsh))
                continue;
            const std::int64_t mu = l[j];
            const std::int64_t row = mu * (mu - 1) / 2 - 1;
            for (std::size_t k = first; k <= j; ++k)
                f[row + l[k]] += a * vp[k] + phi * (sx * gp[3 * k] + sy * gp[3 * k + 1] + sz * gp[3 * k + 2]);
        }
    }
}

void xcfocku(std::int32_t functional, std::int32_t count, std::int32_t, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v_a, std::span<const double> v_b,
             std::span<const double> vg_a, std::span<const double> vg_b, std::span<const double> vp,
             std::span<const double> gp, std::span<const std::int32_t> l, std::span<const std::int32_t> p,
             std::span<double> fock_a, std::span<double> fock_b)
{
    const bool gga = functional >= 4;
    if (const FockBatch b = fock_batch(count, n, l, p); b.pays) {
        const double* const vs[2] = {v_a.data(), v_b.data()};
        const double* const vgs[2] = {gga ? vg_a.data() : nullptr, gga ? vg_b.data() : nullptr};
        double* const fs[2] = {fock_a.data(), fock_b.data()};
        xcfock_dense<2>(b, gga, PackedEntries{n, l, vp, gp, gga}, thrsh, w, vs, vgs, fs);
        return;
    }
    double* fa = fock_a.data();
    double* fb = fock_b.data();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t c = std::size_t(i);
        const std::size_t point = std::size_t(p[c]);
        const std::size_t first = std::size_t(n[point - 1]);
        const std::size_t last = std::size_t(n[point]);
        const double weight = w[point - 1];
        const double wva = weight * v_a[c], wvb = weight * v_b[c];
        double sa[3] = {0.0, 0.0, 0.0}, sb[3] = {0.0, 0.0, 0.0};
        if (gga)
            for (std::size_t k = 0; k < 3; ++k) {
                sa[k] = weight * vg_a[3 * c + k];
                sb[k] = weight * vg_b[3 * c + k];
            }
        for (std::size_t j = first; j < last; ++j) {
            const double phi = vp[j];
            double aa = wva * phi, ab = wvb * phi;
            if (gga) {
                aa += sa[0] * gp[3 * j] + sa[1] * gp[3 * j + 1] + sa[2] * gp[3 * j + 2];
                ab += sb[0] * gp[3 * j] + sb[1] * gp[3 * j + 1] + sb[2] * gp[3 * j + 2];
            }
            if (!(std::abs(aa) > thrsh || std::abs(ab) > thrsh))
                continue;
            const std::int64_t mu = l[j];
            const std::int64_t offset = mu * (mu - 1) / 2 - 1;
            if (!gga) {
                for (std::size_t k = first; k <= j; ++k) {
                    fa[offset + l[k]] += aa * vp[k];
                    fb[offset + l[k]] += ab * vp[k];
                }
                continue;
            }
            for (std::size_t k = first; k <= j; ++k) {
                const double gx = gp[3 * k], gy = gp[3 * k + 1], gz = gp[3 * k + 2];
                fa[offset + l[k]] += aa * vp[k] + phi * (sa[0] * gx + sa[1] * gy + sa[2] * gz);
                fb[offset + l[k]] += ab * vp[k] + phi * (sb[0] * gx + sb[1] * gy + sb[2] * gz);
            }
        }
    }
}

bool xcfockbatchc(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                  std::span<const double> v, std::span<const double> vg, std::span<const std::int32_t> p,
                  std::span<double> fock)
{
    const double* const vs[1] = {v.data()};
    const double* const vgs[1] = {fn.gga ? vg.data() : nullptr};
    double* const fs[1] = {fock.data()};
    return xcfock_on_layout<1>(fn, count, thrsh, w, vs, vgs, p, fs);
}

bool xcfockbatchu(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                  std::span<const double> v_a, std::span<const double> v_b, std::span<const double> vg_a,
                  std::span<const double> vg_b, std::span<const std::int32_t> p, std::span<double> fock_a,
                  std::span<double> fock_b)
{
    const double* const vs[2] = {v_a.data(), v_b.data()};
    const double* const vgs[2] = {fn.gga ? vg_a.data() : nullptr, fn.gga ? vg_b.data() : nullptr};
    double* const fs[2] = {fock_a.data(), fock_b.data()};
    return xcfock_on_layout<2>(fn, count, thrsh, w, vs, vgs, p, fs);
}

} // namespace zam
