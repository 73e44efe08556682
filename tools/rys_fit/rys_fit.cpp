// Generator of src/integrals/rys_roots_tables.hpp, the fitted Rys roots and
// weights of rysr123, rysr4 and rysr5 and the Hermite limits of every root
// count. Build and run (the output is committed with this generator):
//   g++ -std=gnu++20 -O2 tools/rys_fit/rys_fit.cpp -lquadmath -o rys_fit
//   ./rys_fit > src/integrals/rys_roots_tables.hpp
//
// Reference rule, in __float128 throughout: the moments F_0..F_(2n-1) of the
// weight x^(-1/2) e^(-Tx)/2 on [0, 1] (series for the top order, exact
// downward recursion for the rest), the recurrence coefficients of that
// measure by Chebyshev's algorithm on the moments of y = s x (s = max(1, T),
// which keeps the moments of one size), the nodes as eigenvalues of the
// Jacobi matrix (Sturm bisection, then Newton on the three-term recurrence)
// and the weights as Christoffel numbers. With 113-bit arithmetic the
// moment-to-recurrence map, ill-conditioned as it is, leaves more than 20
// correct digits for up to 9 nodes.
//
// Fits: every range between two switch points is cut into equal pieces, as
// few as give every U_i and W_i to a relative error below `fit_tolerance`
// with Chebyshev series of degree `degree` (checked, with the coefficients
// rounded to double, at the extrema of the Chebyshev polynomial of the next
// degree in every piece).
#include <quadmath.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quad = __float128;

constexpr int degree = 11;
constexpr double fit_tolerance = 4e-16;
constexpr int max_pieces = 400;
constexpr int max_nodes = 9;

std::string text(quad value)
{
    char buffer[64];
    quadmath_snprintf(buffer, sizeof buffer, "%.17Qe", value);
    return buffer;
}

// F_0..F_top at t >= 0: series for F_top (positive terms), then the exact
// downward recursion.
std::vector<quad> boys_moments(quad t, int top)
{
    std::vector<quad> f(static_cast<std::size_t>(top) + 1);
    const quad e = expq(-t);
    quad term = 1;
    quad sum = 1;
    for (int i = 1; i < 100000; ++i) {
        term *= 2 * t / (2 * top + 2 * i + 1);
        sum += term;
        if (2 * top + 2 * i + 1 > 2 * t && fabsq(term) < 1e-40Q * fabsq(sum))
            break;
    }
    f[static_cast<std::size_t>(top)] = e * sum / (2 * top + 1);
    for (int k = top - 1; k >= 0; --k)
        f[static_cast<std::size_t>(k)] = (2 * t * f[static_cast<std::size_t>(k) + 1] + e) / (2 * k + 1);
    return f;
}

struct Rule {
    std::array<quad, max_nodes> u{};
    std::array<quad, max_nodes> w{};
    std::array<quad, max_nodes> x{};
};

// Orthonormal polynomial values p_0..p_(n-1) at y and p_n, p_n' (monic scale
// irrelevant for Newton).
struct RecurrenceValues {
    quad sum_squares;
    quad pn;
    quad dpn;
};

RecurrenceValues evaluate(const std::vector<quad>& alpha, const std::vector<quad>& beta, int n, quad y)
{
    // Orthonormal: sqrt(b_(k+1)) p_(k+1) = (y - a_k) p_k - sqrt(b_k) p_(k-1).
    quad p_prev = 0, p = 1 / sqrtq(beta[0]), dp_prev = 0, dp = 0;
    quad sum = p * p;
    for (int k = 0; k < n; ++k) {
        const quad root_next = sqrtq(beta[static_cast<std::size_t>(k) + 1]);
        const quad root_this = k == 0 ? 0 : sqrtq(beta[static_cast<std::size_t>(k)]);
        const quad p_next = ((y - alpha[static_cast<std::size_t>(k)]) * p - root_this * p_prev) / root_next;
        const quad dp_next =
            (p + (y - alpha[static_cast<std::size_t>(k)]) * dp - root_this * dp_prev) / root_next;
        p_prev = p;
        p = p_next;
        dp_prev = dp;
        dp = dp_next;
        if (k + 1 < n)
            sum += p * p;
    }
    return {sum, p, dp};
}

Rule rys_rule(int n, quad t)
{
    const int top = 2 * n + 1; // moments for alpha_0..alpha_n, beta_0..beta_n
    const std::vector<quad> f = boys_moments(t, top);
    const quad s = t > 1 ? t : 1;
    std::vector<quad> mu(static_cast<std::size_t>(top) + 1);
    quad power = 1;
    for (int k = 0; k <= top; ++k) {
        mu[static_cast<std::size_t>(k)] = f[static_cast<std::size_t>(k)] * power;
        power *= s;
    }
    // Chebyshev's algorithm for alpha_0..alpha_(n-1), beta_0..beta_n.
    const int m = n + 1;
    std::vector<quad> alpha(static_cast<std::size_t>(m)), beta(static_cast<std::size_t>(m));
    std::vector<quad> sigma_prev(static_cast<std::size_t>(2 * m) + 1, 0), sigma(mu.begin(), mu.end());
    sigma.resize(static_cast<std::size_t>(2 * m) + 1, 0);
    alpha[0] = mu[1] / mu[0];
    beta[0] = mu[0];
    for (int k = 1; k < m; ++k) {
        std::vector<quad> next(static_cast<std::size_t>(2 * m) + 1, 0);
        for (int l = k; l <= 2 * m - k - 1 && l + 1 <= top; ++l)
            next[static_cast<std::size_t>(l)] = sigma[static_cast<std::size_t>(l) + 1] -
                                                alpha[static_cast<std::size_t>(k) - 1] * sigma[static_cast<std::size_t>(l)] -
                                                beta[static_cast<std::size_t>(k) - 1] * sigma_prev[static_cast<std::size_t>(l)];
        if (k + 1 <= top)
            alpha[static_cast<std::size_t>(k)] = next[static_cast<std::size_t>(k) + 1] / next[static_cast<std::size_t>(k)] -
                                                 sigma[static_cast<std::size_t>(k)] / sigma[static_cast<std::size_t>(k) - 1];
        beta[static_cast<std::size_t>(k)] = next[static_cast<std::size_t>(k)] / sigma[static_cast<std::size_t>(k) - 1];
        sigma_prev = sigma;
        sigma = next;
    }
    // Nodes: Sturm bisection on the Jacobi matrix, then Newton.
    Rule rule;
    for (int i = 0; i < n; ++i) {
        quad lo = 0, hi = s;
        for (int it = 0; it < 70; ++it) {
            const quad mid = (lo + hi) / 2;
            int below = 0;
            quad d = 1;
            for (int k = 0; k < n; ++k) {
                const quad off = k == 0 ? 0 : beta[static_cast<std::size_t>(k)] / d;
                d = alpha[static_cast<std::size_t>(k)] - mid - off;
                if (d == 0)
                    d = 1e-60Q;
                if (d < 0)
                    ++below;
            }
            if (below > i)
                hi = mid;
            else
                lo = mid;
        }
        quad y = (lo + hi) / 2;
        for (int it = 0; it < 4; ++it) {
            const RecurrenceValues v = evaluate(alpha, beta, n, y);
            y -= v.pn / v.dpn;
        }
        const RecurrenceValues v = evaluate(alpha, beta, n, y);
        const quad x = y / s;
        rule.x[static_cast<std::size_t>(i)] = x;
        rule.u[static_cast<std::size_t>(i)] = x / (1 - x);
        rule.w[static_cast<std::size_t>(i)] = 1 / v.sum_squares;
    }
    return rule;
}

// Largest relative error of sum W x^k against F_k, k = 0..2n-1.
quad moment_error(int n, quad t, const Rule& rule)
{
    const std::vector<quad> f = boys_moments(t, 2 * n - 1);
    quad worst = 0;
    for (int k = 0; k < 2 * n; ++k) {
        quad sum = 0;
        for (int i = 0; i < n; ++i)
            sum += rule.w[static_cast<std::size_t>(i)] * powq(rule.x[static_cast<std::size_t>(i)], k);
        worst = std::max(worst, fabsq(sum - f[static_cast<std::size_t>(k)]) / f[static_cast<std::size_t>(k)]);
    }
    return worst;
}

// Positive Gauss-Hermite nodes s_i of H_2n (squared: h_i) and their weights
// normalised to sum 1 over the n positive nodes (omega_i).
struct HermiteLimit {
    std::array<quad, max_nodes> h{};
    std::array<quad, max_nodes> omega{};
};

HermiteLimit hermite_limit(int n)
{
    // Half-range weight e^(-s^2) on s > 0 in the variable v = s^2: the
    // measure v^(-1/2) e^(-v) dv / 2, whose Gauss rule is the folded 2n-point
    // Gauss-Hermite rule. Its moments Gamma(k + 1/2)/2; Chebyshev's algorithm
    // as for the Rys weight.
    const int top = 2 * n;
    std::vector<quad> mu(static_cast<std::size_t>(top) + 1);
    for (int k = 0; k <= top; ++k)
        mu[static_cast<std::size_t>(k)] = tgammaq(k + 0.5Q) / 2;
    const int m = n + 1;
    std::vector<quad> alpha(static_cast<std::size_t>(m)), beta(static_cast<std::size_t>(m));
    // Laguerre-type closed form for this measure: alpha_k = 2k + 1/2,
    // beta_k = k (k - 1/2) (k >= 1), beta_0 = mu_0.
    for (int k = 0; k < m; ++k) {
        alpha[static_cast<std::size_t>(k)] = 2 * k + 0.5Q;
        beta[static_cast<std::size_t>(k)] = k == 0 ? mu[0] : k * (k - 0.5Q);
    }
    HermiteLimit limit;
    quad total = 0;
    const quad s = 4 * n + 4; // upper bound of the nodes
    for (int i = 0; i < n; ++i) {
        quad lo = 0, hi = s;
        for (int it = 0; it < 70; ++it) {
            const quad mid = (lo + hi) / 2;
            int below = 0;
            quad d = 1;
            for (int k = 0; k < n; ++k) {
                const quad off = k == 0 ? 0 : beta[static_cast<std::size_t>(k)] / d;
                d = alpha[static_cast<std::size_t>(k)] - mid - off;
                if (d == 0)
                    d = 1e-60Q;
                if (d < 0)
                    ++below;
            }
            if (below > i)
                hi = mid;
            else
                lo = mid;
        }
        quad y = (lo + hi) / 2;
        for (int it = 0; it < 4; ++it) {
            const RecurrenceValues v = evaluate(alpha, beta, n, y);
            y -= v.pn / v.dpn;
        }
        const RecurrenceValues v = evaluate(alpha, beta, n, y);
        limit.h[static_cast<std::size_t>(i)] = y;
        limit.omega[static_cast<std::size_t>(i)] = 1 / v.sum_squares;
        total += limit.omega[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < n; ++i)
        limit.omega[static_cast<std::size_t>(i)] /= total;
    return limit;
}

// Hermite-form rule at t.
Rule hermite_rule(int n, quad t, const HermiteLimit& limit)
{
    Rule rule;
    const quad root = sqrtq(M_PIq / (4 * t));
    quad rest = 0;
    for (int i = 0; i < n; ++i) {
        rule.u[static_cast<std::size_t>(i)] = limit.h[static_cast<std::size_t>(i)] / (t - limit.h[static_cast<std::size_t>(i)]);
        rule.x[static_cast<std::size_t>(i)] = limit.h[static_cast<std::size_t>(i)] / t;
        rule.w[static_cast<std::size_t>(i)] = limit.omega[static_cast<std::size_t>(i)] * root;
        if (i > 0)
            rest += rule.w[static_cast<std::size_t>(i)];
    }
    rule.w[0] = root - rest;
    return rule;
}

// Chebyshev series of degree `degree` of every U_i, W_i on [a, b]; coefficient
// d of function j at [d * 2n + j].
struct Piece {
    std::vector<double> coefficients;
    double worst = 0;
};

quad clenshaw(const std::vector<double>& c, int stride, int j, quad y)
{
    quad b1 = 0, b2 = 0;
    for (int d = degree; d >= 1; --d) {
        const quad b0 = 2 * y * b1 - b2 + c[static_cast<std::size_t>(d * stride + j)];
        b2 = b1;
        b1 = b0;
    }
    return y * b1 - b2 + c[static_cast<std::size_t>(j)];
}

Piece fit_piece(int n, quad a, quad b)
{
    const int nf = 2 * n;
    const int np = degree + 1;
    std::vector<std::array<quad, 2 * max_nodes>> values(static_cast<std::size_t>(np));
    for (int j = 0; j < np; ++j) {
        const quad y = cosq(M_PIq * (j + 0.5Q) / np);
        const Rule r = rys_rule(n, (a + b) / 2 + (b - a) / 2 * y);
        for (int i = 0; i < n; ++i) {
            values[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = r.u[static_cast<std::size_t>(i)];
            values[static_cast<std::size_t>(j)][static_cast<std::size_t>(n + i)] = r.w[static_cast<std::size_t>(i)];
        }
    }
    Piece piece;
    piece.coefficients.assign(static_cast<std::size_t>(np * nf), 0.0);
    for (int d = 0; d < np; ++d)
        for (int f = 0; f < nf; ++f) {
            quad sum = 0;
            for (int j = 0; j < np; ++j)
                sum += values[static_cast<std::size_t>(j)][static_cast<std::size_t>(f)] * cosq(M_PIq * d * (j + 0.5Q) / np);
            sum *= quad(2) / np;
            if (d == 0)
                sum /= 2;
            piece.coefficients[static_cast<std::size_t>(d * nf + f)] = static_cast<double>(sum);
        }
    for (int j = 0; j <= np; ++j) {
        const quad y = cosq(M_PIq * j / np);
        const Rule r = rys_rule(n, (a + b) / 2 + (b - a) / 2 * y);
        for (int f = 0; f < nf; ++f) {
            const quad exact = f < n ? r.u[static_cast<std::size_t>(f)] : r.w[static_cast<std::size_t>(f - n)];
            const quad fitted = clenshaw(piece.coefficients, nf, f, y);
            piece.worst = std::max(piece.worst, static_cast<double>(fabsq(fitted - exact) / fabsq(exact)));
        }
    }
    return piece;
}

struct Range {
    double lo;
    double hi;
    int pieces;
    std::vector<double> coefficients; // pieces x (degree + 1) x 2n
    double worst;
};

Range fit_range(int n, double lo, double hi)
{
    int pieces = 1;
    while (true) {
        Range range{lo, hi, pieces, {}, 0.0};
        bool good = true;
        for (int p = 0; p < pieces && good; ++p) {
            const quad a = lo + (quad(hi) - lo) * p / pieces;
            const quad b = lo + (quad(hi) - lo) * (p + 1) / pieces;
            const Piece piece = fit_piece(n, a, b);
            range.worst = std::max(range.worst, piece.worst);
            good = piece.worst <= fit_tolerance;
            range.coefficients.insert(range.coefficients.end(), piece.coefficients.begin(), piece.coefficients.end());
        }
        if (good)
            return range;
        if (pieces >= max_pieces) {
            std::fprintf(stderr, "rys_fit: no fit for n=%d on (%g, %g]\n", n, lo, hi);
            std::exit(1);
        }
        // Grow geometrically but not wastefully: the error of a degree-D
        // fit falls like width^(D+1), so a modest step usually suffices.
        pieces = std::max(pieces + 1, pieces * 5 / 4);
    }
}

// Smallest T on a grid of 1/2 from which the Hermite form meets every moment
// to `tolerance` for good.
double hermite_switch(int n, const HermiteLimit& limit, double tolerance)
{
    double t = 400;
    while (t > 1) {
        const double below = t - 0.5;
        if (moment_error(n, below, hermite_rule(n, below, limit)) > tolerance)
            break;
        t = below;
    }
    return t;
}

} // namespace

int main()
{
    // Switch points of the fitted routines, ranges closed at the top; the last
    // entry is where the Hermite form takes over.
    const std::vector<std::vector<double>> switches = {
        {1, 3, 5, 10, 15, 33},
        {1, 3, 5, 10, 15, 33, 40},
        {1, 3, 5, 10, 15, 20, 33, 47},
        {1, 5, 10, 15, 20, 25, 35, 53},
        {1, 5, 10, 15, 20, 25, 40, 59},
    };
    std::printf("// Fitted Rys roots and weights for 1 to 5 roots and the Hermite limits for\n"
                "// 1 to 9 roots. Generated by tools/rys_fit/rys_fit.cpp (see there how to\n"
                "// run it; reference rules in __float128); do not edit.\n"
                "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
                "namespace zam::rys_tables {\n\n");
    std::printf("inline constexpr int fit_degree = %d;\n\n", degree);

    std::vector<Range> all;
    std::vector<int> first_range(6, 0);
    for (int n = 1; n <= 5; ++n) {
        first_range[static_cast<std::size_t>(n)] = static_cast<int>(all.size());
        double lo = 0;
        for (double hi : switches[static_cast<std::size_t>(n) - 1]) {
            Range r = fit_range(n, lo, hi);
            std::fprintf(stderr, "n=%d (%g, %g]: %d pieces, worst %.2e\n", n, lo, hi, r.pieces, r.worst);
            all.push_back(std::move(r));
            lo = hi;
        }
    }

    // Range table: lo, hi, pieces per unit of T, number of pieces, offset of
    // the first coefficient.
    std::printf("struct FitRange {\n    double lo;\n    double hi;\n    double pieces_per_unit;\n"
                "    std::int32_t pieces;\n    std::int32_t offset;\n};\n\n");
    std::printf("// Ranges of n roots: fit_ranges[range_begin[n - 1] .. range_begin[n] - 1].\n");
    std::printf("inline constexpr std::array<std::int32_t, 6> range_begin = {");
    for (int n = 1; n <= 5; ++n)
        std::printf("%d, ", first_range[static_cast<std::size_t>(n)]);
    std::printf("%d};\n\n", static_cast<int>(all.size()));
    std::printf("inline constexpr std::array<FitRange, %zu> fit_ranges = {{\n", all.size());
    std::size_t offset = 0;
    for (const Range& r : all) {
        std::printf("    {%.17g, %.17g, %.17g, %d, %zu},\n", r.lo, r.hi, r.pieces / (r.hi - r.lo), r.pieces, offset);
        offset += r.coefficients.size();
    }
    std::printf("}};\n\n");
    std::printf("// Per piece: degree + 1 rows of 2n values (U_1..U_n, W_1..W_n), the\n"
                "// Chebyshev coefficient of degree d in row d.\n");
    std::printf("inline constexpr std::array<double, %zu> fit_coefficients = {\n", offset);
    for (const Range& r : all) {
        for (std::size_t i = 0; i < r.coefficients.size(); ++i)
            std::printf("%s%.17e,%s", i % 3 == 0 ? "    " : " ", r.coefficients[i], i % 3 == 2 ? "\n" : "");
        if (r.coefficients.size() % 3 != 0)
            std::printf("\n");
    }
    std::printf("};\n\n");

    // Small-T lines U = u0 - u1 T, W = w0 - w1 T, from the rule at 0 and a
    // second-order one-sided difference.
    std::printf("// T <= 3e-7: value at T = 0 and minus the first derivative there, per n\n"
                "// (1..5) and root: {U0, dU, W0, dW} with U = U0 - dU T, W = W0 - dW T.\n");
    std::printf("inline constexpr std::array<std::array<std::array<double, 4>, 5>, 5> small_t = {{\n");
    for (int n = 1; n <= 5; ++n) {
        const quad h = 1e-9Q;
        const Rule r0 = rys_rule(n, 0), r1 = rys_rule(n, h), r2 = rys_rule(n, 2 * h);
        std::printf("    {{\n");
        for (int i = 0; i < 5; ++i) {
            if (i >= n) {
                std::printf("        {0, 0, 0, 0},\n");
                continue;
            }
            const auto at = [&](const Rule& r, bool weight) {
                return weight ? r.w[static_cast<std::size_t>(i)] : r.u[static_cast<std::size_t>(i)];
            };
            const quad du = -(-at(r2, false) + 4 * at(r1, false) - 3 * at(r0, false)) / (2 * h);
            const quad dw = -(-at(r2, true) + 4 * at(r1, true) - 3 * at(r0, true)) / (2 * h);
            std::printf("        {%s, %s, %s, %s},\n", text(at(r0, false)).c_str(), text(du).c_str(),
                        text(at(r0, true)).c_str(), text(dw).c_str());
        }
        std::printf("    }},\n");
    }
    std::printf("}};\n\n");

    std::printf("// Hermite limit per n (1..9): h_i, the squares of the positive roots of\n"
                "// H_2n, and omega_i, their Gauss-Hermite weights over the sum of those n\n"
                "// weights; unused slots zero.\n");
    std::vector<HermiteLimit> limits;
    std::printf("inline constexpr std::array<std::array<double, 9>, 9> hermite_h = {{\n");
    for (int n = 1; n <= max_nodes; ++n) {
        limits.push_back(hermite_limit(n));
        std::printf("    {");
        for (int i = 0; i < max_nodes; ++i)
            std::printf("%s%s", text(i < n ? limits.back().h[static_cast<std::size_t>(i)] : 0).c_str(), i + 1 < max_nodes ? ", " : "");
        std::printf("},\n");
    }
    std::printf("}};\n\ninline constexpr std::array<std::array<double, 9>, 9> hermite_omega = {{\n");
    for (int n = 1; n <= max_nodes; ++n) {
        std::printf("    {");
        for (int i = 0; i < max_nodes; ++i)
            std::printf("%s%s", text(i < n ? limits[static_cast<std::size_t>(n) - 1].omega[static_cast<std::size_t>(i)] : 0).c_str(),
                        i + 1 < max_nodes ? ", " : "");
        std::printf("},\n");
    }
    std::printf("}};\n\n");

    std::printf("// Per n (1..9): the T above which the Hermite form meets every moment\n"
                "// F_0..F_(2n-1) to 2e-17 (half-unit grid); rysrn switches there.\n");
    std::printf("inline constexpr std::array<double, 9> hermite_switch = {");
    for (int n = 1; n <= max_nodes; ++n) {
        const double t = hermite_switch(n, limits[static_cast<std::size_t>(n) - 1], 2e-17);
        std::fprintf(stderr, "hermite switch n=%d: %g\n", n, t);
        std::printf("%.1f%s", t, n < max_nodes ? ", " : "");
    }
    std::printf("};\n\n} // namespace zam::rys_tables\n");
    return 0;
}
