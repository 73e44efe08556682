// Subspace acceleration of the CPHF solvers (see accel.hpp).
#include "cphf/accel.hpp"

#include "core/errors.hpp"
#include "cphf/direct.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/vecfiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double tiny = 1.0e-15;

void need(std::string_view label, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, label, "vector shorter than three components", i64(have), want);
}

void read_update(i64 k, i64 m, i64 irec, std::span<double> v)
{
    std::string rl, ro;
    rlroname(k, rl, ro);
    file4cphf_o(3 * m, irec, rl, v, "read");
}

// p_k: p1 from the start unit, p_k (k >= 2) from ro(k-1).
void read_direction(int unit, i64 k, i64 m, i64 irec, std::span<double> v)
{
    if (k == 1) {
        rddirect(unit, irec, 3 * m, v);
        return;
    }
    std::string rl, ro;
    rlroname(k - 1, rl, ro);
    file4cphf_o(3 * m, irec, ro, v, "read");
}

double dot(const double* a, const double* b, i64 m)
{
    double s = 0.0;
    for (i64 k = 0; k < m; ++k)
        s += a[k] * b[k];
    return s;
}

} // namespace

void rlsum(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> x,
           std::span<double> w)
{
    need("rlsum", x.size(), 3 * m);
    need("rlsum", w.size(), 3 * m);
    rddirect(unit, irec, 3 * m, x);
    for (i64 i = 1; i <= nvec; ++i) {
        read_update(i, m, irec, w);
        for (i64 k = 0; k < 3 * m; ++k)
            x[std::size_t(k)] += w[std::size_t(k)];
    }
}

void roortho(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w,
             std::span<double> d)
{
    need("roortho", w.size(), 3 * m);
    need("roortho", d.size(), 3 * m);
    for (i64 i = 0; i < nvec; ++i) {
        read_direction(unit, i + 1, m, irec, w);
        std::array<double, 3> s{}, q{};
        for (i64 c = 0; c < 3; ++c) {
            s[std::size_t(c)] = dot(w.data() + c * m, d.data() + c * m, m);
            q[std::size_t(c)] = dot(w.data() + c * m, w.data() + c * m, m);
        }
        for (i64 c = 0; c < 3; ++c) {
            const double g = q[std::size_t(c)] > tiny ? s[std::size_t(c)] / q[std::size_t(c)] : 0.0;
            for (i64 k = 0; k < m; ++k)
                d[std::size_t(c * m + k)] -= g * w[std::size_t(c * m + k)];
        }
    }
}

void cphfextr(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w1,
              std::span<double> w2, std::span<double> x)
{
    need("cphfextr", w1.size(), 3 * m);
    need("cphfextr", w2.size(), 3 * m);
    need("cphfextr", x.size(), 3 * m);
    if (nvec > cphf_vector_names)
        fatalerr(1, "cphfextr", "more vectors than the 30 vector files", nvec, cphf_vector_names);
    rddirect(unit, irec, 3 * m, x);
    std::array<i64, 3> nc{nvec, nvec, nvec};
    for (i64 k = 1; k <= nvec; ++k) {
        read_update(k, m, irec, w1);
        for (i64 c = 0; c < 3; ++c) {
            double big = 0.0;
            for (i64 p = 0; p < m; ++p)
                big = std::max(big, std::abs(w1[std::size_t(c * m + p)]));
            if (big <= cphf_negligible_update)
                --nc[std::size_t(c)];
        }
    }
    for (i64 c = 0; c < 3; ++c) {
        const i64 n = nc[std::size_t(c)];
        const auto un = static_cast<std::size_t>(n);
        std::vector<double> bm(un * un), a(un), b(un), alpha(un);
        for (i64 k = 1; k <= n; ++k) {
            read_direction(unit, k, m, irec, w1);
            const double* pk = w1.data() + c * m;
            b[std::size_t(k - 1)] = dot(pk, x.data() + c * m, m);
            a[std::size_t(k - 1)] = dot(pk, pk, m);
            for (i64 j = 1; j <= n; ++j) {
                read_update(j, m, irec, w2);
                bm[std::size_t((j - 1) * n + k - 1)] = dot(pk, w2.data() + c * m, m);
            }
        }
        for (i64 k = 0; k < n; ++k) {
            bm[std::size_t(k * n + k)] -= a[std::size_t(k)];
            b[std::size_t(k)] = -b[std::size_t(k)];
        }
        std::vector<double> am(std::size_t(std::max<i64>(n * n, 1)));
        cpblock(bm, n, am, n);
        subsolve(n, am, b, alpha);
        for (i64 p = 0; p < m; ++p)
            x[std::size_t(c * m + p)] = 0.0;
        for (i64 k = 1; k <= n; ++k) {
            read_direction(unit, k, m, irec, w1);
            for (i64 p = 0; p < m; ++p)
                x[std::size_t(c * m + p)] += alpha[std::size_t(k - 1)] * w1[std::size_t(c * m + p)];
        }
    }
}

} // namespace zam
