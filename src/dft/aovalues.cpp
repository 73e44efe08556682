// Basis functions on grid points. Every function is a polynomial P (a short
// sum of monomials, per shell type below) times the radial factor R of its
// contraction set, so every derivative follows from the Leibniz rule over the
// derivatives of P (exact, from monomial powers) and of R (from the radial
// sums S_j = sum_m N_m c_m a_m^j exp(-a_m r^2)). The loops run shell by
// shell with the points inside, so a shell's data are read once per batch.
#include "dft/aovalues.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace zam {

namespace {

using i64 = std::int64_t;

struct Monomial {
    double coef;
    int px, py, pz;
};
struct Poly {
    int nterms;
    Monomial terms[3];
};

constexpr double sph_d0 = 0.2886751345948129; // 1/(2 sqrt 3)
constexpr double sph_f6 = 6.324555320336759;  // sqrt 40

constexpr Poly poly_s[1] = {{1, {{1.0, 0, 0, 0}}}};
constexpr Poly poly_p[3] = {{1, {{1.0, 1, 0, 0}}}, {1, {{1.0, 0, 1, 0}}}, {1, {{1.0, 0, 0, 1}}}};
constexpr Poly poly_d5[5] = {{3, {{2.0 * sph_d0, 0, 0, 2}, {-sph_d0, 2, 0, 0}, {-sph_d0, 0, 2, 0}}},
                             {2, {{0.5, 2, 0, 0}, {-0.5, 0, 2, 0}}},
                             {1, {{1.0, 1, 1, 0}}},
                             {1, {{1.0, 1, 0, 1}}},
                             {1, {{1.0, 0, 1, 1}}}};
constexpr Poly poly_d6[6] = {{1, {{1.0, 2, 0, 0}}}, {1, {{1.0, 0, 2, 0}}}, {1, {{1.0, 0, 0, 2}}},
                             {1, {{1.0, 1, 1, 0}}}, {1, {{1.0, 1, 0, 1}}}, {1, {{1.0, 0, 1, 1}}}};
// y(5x^2 - r^2), z(5x^2 - r^2), x(5y^2 - r^2), z(5y^2 - r^2), x(5z^2 - r^2),
// y(5z^2 - r^2), sqrt(40) xyz
constexpr Poly poly_f7[7] = {{3, {{4.0, 2, 1, 0}, {-1.0, 0, 3, 0}, {-1.0, 0, 1, 2}}},
                             {3, {{4.0, 2, 0, 1}, {-1.0, 0, 2, 1}, {-1.0, 0, 0, 3}}},
                             {3, {{4.0, 1, 2, 0}, {-1.0, 3, 0, 0}, {-1.0, 1, 0, 2}}},
                             {3, {{4.0, 0, 2, 1}, {-1.0, 2, 0, 1}, {-1.0, 0, 0, 3}}},
                             {3, {{4.0, 1, 0, 2}, {-1.0, 3, 0, 0}, {-1.0, 1, 2, 0}}},
                             {3, {{4.0, 0, 1, 2}, {-1.0, 2, 1, 0}, {-1.0, 0, 3, 0}}},
                             {1, {{sph_f6, 1, 1, 1}}}};
constexpr Poly poly_f10[10] = {{1, {{1.0, 3, 0, 0}}}, {1, {{1.0, 2, 1, 0}}}, {1, {{1.0, 2, 0, 1}}},
                               {1, {{1.0, 1, 2, 0}}}, {1, {{1.0, 1, 1, 1}}}, {1, {{1.0, 1, 0, 2}}},
                               {1, {{1.0, 0, 3, 0}}}, {1, {{1.0, 0, 2, 1}}}, {1, {{1.0, 0, 1, 2}}},
                               {1, {{1.0, 0, 0, 3}}}};

// Derivative components in storage order: value; x y z; xx xy yy xz yz zz;
// xxx xxy xyy yyy xxz xyz yyz xzz yzz zzz.
struct Comp {
    int nx, ny, nz;
};
constexpr Comp comps[20] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0},
                            {1, 0, 1}, {0, 1, 1}, {0, 0, 2}, {3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0},
                            {2, 0, 1}, {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}};
constexpr int ncomp_of_order[4] = {1, 4, 10, 20};

constexpr int comp_index(int nx, int ny, int nz)
{
    for (int c = 0; c < 20; ++c)
        if (comps[c].nx == nx && comps[c].ny == ny && comps[c].nz == nz)
            return c;
    return -1;
}

constexpr int binomial(int n, int k)
{
    int b = 1;
    for (int i = 1; i <= k; ++i)
        b = b * (n - k + i) / i;
    return b;
}

// The Leibniz rule: derivative alpha of P R is the sum over beta <= alpha of
// C(alpha, beta) d^beta P d^(alpha - beta) R.
struct LeibnizTerm {
    int beta, gamma;
    double coef;
};
struct LeibnizRule {
    int nterms[20]{};
    LeibnizTerm terms[20][8]{};
};
constexpr LeibnizRule make_leibniz()
{
    LeibnizRule rule{};
    for (int a = 0; a < 20; ++a) {
        const Comp& ca = comps[a];
        for (int bx = 0; bx <= ca.nx; ++bx)
            for (int by = 0; by <= ca.ny; ++by)
                for (int bz = 0; bz <= ca.nz; ++bz) {
                    const int n = rule.nterms[a]++;
                    rule.terms[a][n] = {comp_index(bx, by, bz), comp_index(ca.nx - bx, ca.ny - by, ca.nz - bz),
                                        double(binomial(ca.nx, bx) * binomial(ca.ny, by) * binomial(ca.nz, bz))};
                }
    }
    return rule;
}
constexpr LeibnizRule leibniz = make_leibniz();

// Derivatives of x^n: table[n][i] = d^i/dx^i x^n, n and i up to 3.
struct Powers {
    double t[4][4];
};
inline Powers powers(double x)
{
    return {{{1.0, 0.0, 0.0, 0.0}, {x, 1.0, 0.0, 0.0}, {x * x, 2.0 * x, 2.0, 0.0}, {x * x * x, 3.0 * x * x, 6.0 * x, 6.0}}};
}

// Derivatives of the radial factor R(r^2) up to order K from the sums S_j.
template <int K>
inline void radial_derivatives(const double* s, double x, double y, double z, double* rd)
{
    rd[0] = s[0];
    if constexpr (K >= 1) {
        const double m2 = -2.0 * s[1];
        rd[1] = m2 * x, rd[2] = m2 * y, rd[3] = m2 * z;
    }
    if constexpr (K >= 2) {
        const double f = 4.0 * s[2], d = -2.0 * s[1];
        rd[4] = f * x * x + d, rd[5] = f * x * y, rd[6] = f * y * y + d;
        rd[7] = f * x * z, rd[8] = f * y * z, rd[9] = f * z * z + d;
    }
    if constexpr (K >= 3) {
        const double e = -8.0 * s[3], f = 4.0 * s[2];
        rd[10] = e * x * x * x + 3.0 * f * x;
        rd[11] = e * x * x * y + f * y;
        rd[12] = e * x * y * y + f * x;
        rd[13] = e * y * y * y + 3.0 * f * y;
        rd[14] = e * x * x * z + f * z;
        rd[15] = e * x * y * z;
        rd[16] = e * y * y * z + f * z;
        rd[17] = e * x * z * z + f * x;
        rd[18] = e * y * z * z + f * y;
        rd[19] = e * z * z * z + 3.0 * f * z;
    }
}

// The dense outputs of one evaluator; components of function k at point p go
// to out[c][(p ncf + k) width_c + component].
template <int K>
struct Outputs {
    double* v = nullptr;
    double* g = nullptr;
    double* h = nullptr;
    double* t3 = nullptr;
    i64 ncf = 0;
    std::size_t size[4]{}; // lengths of the arrays the evaluator writes
    // First derivative c of entry k at g[k g_step + c g_plane]: interleaved
    // (3, 1) or in three blocks (1, npts ncf).
    i64 g_step = 3, g_plane = 1;
};

// Writes the functions of one contraction set (polynomials `polys`) whose
// radial derivatives are rd, starting at function index k0 (from 0).
// Every loop runs over constant tables: unrolled, the monomial and Leibniz
// tables fold into straight-line products (the same operations in the same
// order, so the same bits).
template <int K, int NF>
[[gnu::always_inline]] inline void emit(const Poly (&polys)[NF], const Powers& px, const Powers& py, const Powers& pz, const double* rd,
                 const Outputs<K>& out, i64 point, i64 k0)
{
    constexpr int nc = ncomp_of_order[K];
#pragma GCC unroll 10
    for (int f = 0; f < NF; ++f) {
        double pd[nc];
#pragma GCC unroll 20
        for (int c = 0; c < nc; ++c) {
            double sum = 0.0;
#pragma GCC unroll 3
            for (int m = 0; m < polys[f].nterms; ++m) {
                const Monomial& t = polys[f].terms[m];
                sum += t.coef * px.t[t.px][comps[c].nx] * py.t[t.py][comps[c].ny] * pz.t[t.pz][comps[c].nz];
            }
            pd[c] = sum;
        }
        double value[nc];
#pragma GCC unroll 20
        for (int c = 0; c < nc; ++c) {
            double sum = 0.0;
#pragma GCC unroll 8
            for (int n = 0; n < leibniz.nterms[c]; ++n) {
                const LeibnizTerm& term = leibniz.terms[c][n];
                sum += term.coef * pd[term.beta] * rd[term.gamma];
            }
            value[c] = sum;
        }
        const i64 k = point * out.ncf + k0 + f;
        out.v[k] = value[0];
        if constexpr (K >= 1)
            for (int c = 0; c < 3; ++c)
                out.g[k * out.g_step + c * out.g_plane] = value[1 + c];
        if constexpr (K >= 2)
            for (int c = 0; c < 6; ++c)
                out.h[6 * k + c] = value[4 + c];
        if constexpr (K >= 3)
            for (int c = 0; c < 10; ++c)
                out.t3[10 * k + c] = value[10 + c];
    }
}

// One shell's data, read once per batch.
struct ShellData {
    std::int32_t type = 0;
    int ncol = 0;   // radial sets: general contractions + 1, or 2 for an sp shell (s, p)
    int nprim = 0;
    i64 first_function = 0;
    double centre[3]{};
    double amin = 0.0;
    std::array<double, max_contraction_length> exponent{};
    std::array<std::array<double, max_contraction_length>, max_contractions> coef{}; // N_m c_(g,m)
};

template <int K, std::int32_t Type>
void shell_points(const ShellData& sh, std::int32_t npts, const double* points, double t, const Outputs<K>& out)
{
    for (i64 p = 0; p < npts; ++p) {
        const double x = points[3 * p] - sh.centre[0], y = points[3 * p + 1] - sh.centre[1],
                     z = points[3 * p + 2] - sh.centre[2];
        const double r2 = x * x + y * y + z * z;
        if (r2 * sh.amin > t)
            continue;
        std::array<double, max_contraction_length> e;
        for (int m = 0; m < sh.nprim; ++m) {
            const double ar2 = sh.exponent[std::size_t(m)] * r2;
            e[std::size_t(m)] = ar2 > t ? 0.0 : std::exp(-ar2);
        }
        const Powers px = powers(x), py = powers(y), pz = powers(z);
        for (int g = 0; g < sh.ncol; ++g) {
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            const auto& c = sh.coef[std::size_t(g)];
            for (int m = 0; m < sh.nprim; ++m) {
                double term = c[std::size_t(m)] * e[std::size_t(m)];
                s[0] += term;
                for (int j = 1; j <= K; ++j) {
                    term *= sh.exponent[std::size_t(m)];
                    s[j] += term;
                }
            }
            double rd[20];
            radial_derivatives<K>(s, x, y, z, rd);
            if constexpr (Type == 1)
                emit<K>(poly_s, px, py, pz, rd, out, p, sh.first_function + g);
            else if constexpr (Type == 2)
                emit<K>(poly_p, px, py, pz, rd, out, p, sh.first_function + 3 * g);
            else if constexpr (Type == 3) {
                if (g == 0)
                    emit<K>(poly_s, px, py, pz, rd, out, p, sh.first_function);
                else
                    emit<K>(poly_p, px, py, pz, rd, out, p, sh.first_function + 1);
            } else if constexpr (Type == 4)
                emit<K>(poly_d5, px, py, pz, rd, out, p, sh.first_function + 5 * g);
            else if constexpr (Type == 5)
                emit<K>(poly_d6, px, py, pz, rd, out, p, sh.first_function + 6 * g);
            else if constexpr (Type == 6)
                emit<K>(poly_f7, px, py, pz, rd, out, p, sh.first_function + 7 * g);
            else
                emit<K>(poly_f10, px, py, pz, rd, out, p, sh.first_function + 10 * g);
        }
    }
}

template <int K>
void evaluate(std::string_view label, std::int32_t npts, std::int32_t ncs, std::span<const double> points,
              std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
              const InxTable& inx, double t, std::span<const double> amin, const Outputs<K>& out)
{
    if (npts <= 0)
        return;
    const std::size_t dense = std::size_t(npts) * std::size_t(out.ncf);
    if (points.size() < 3 * std::size_t(npts) || out.size[0] < dense || (K >= 1 && out.size[1] < 3 * dense) ||
        (K >= 2 && out.size[2] < 6 * dense) || (K >= 3 && out.size[3] < 10 * dense))
        fatalerr(1, label, "arrays shorter than the batch of points needs", npts, out.ncf);
    ShellData sh;
    for (std::int32_t s = 1; s <= ncs; ++s) {
        sh.type = inx.get(s, 12);
        if (sh.type < 1 || sh.type > 7)
            fatalerr(1, label, "g-functions and above not yet coded in DFT", 0, 0);
        const std::int32_t first = inx.get(s, 1);
        const std::int32_t ngc = inx.get(s, 4);
        sh.nprim = inx.get(s, 5) - first;
        sh.ncol = sh.type == shell_l ? 2 : ngc + 1;
        if (sh.nprim < 0 || sh.nprim > max_contraction_length || sh.ncol < 1 || sh.ncol > max_contractions)
            fatalerr(1, label, "shell outside the basis-table limits", s, sh.nprim);
        sh.first_function = inx.get(s, 11);
        const std::int32_t atom = inx.get(s, 2);
        for (int c = 0; c < 3; ++c)
            sh.centre[c] = xyz[3 * std::size_t(atom - 1) + std::size_t(c)];
        sh.amin = amin[std::size_t(s - 1)];
        for (int m = 0; m < sh.nprim; ++m) {
            const i64 prim = first + 1 + m;
            sh.exponent[std::size_t(m)] = basdat.get(prim, 1);
            for (int g = 0; g < sh.ncol; ++g)
                sh.coef[std::size_t(g)][std::size_t(m)] = factors[std::size_t(prim - 1)] * basdat.get(prim, 2 + g);
        }
        switch (sh.type) {
        case 1:
            shell_points<K, 1>(sh, npts, points.data(), t, out);
            break;
        case 2:
            shell_points<K, 2>(sh, npts, points.data(), t, out);
            break;
        case 3:
            shell_points<K, 3>(sh, npts, points.data(), t, out);
            break;
        case 4:
            shell_points<K, 4>(sh, npts, points.data(), t, out);
            break;
        case 5:
            shell_points<K, 5>(sh, npts, points.data(), t, out);
            break;
        case 6:
            shell_points<K, 6>(sh, npts, points.data(), t, out);
            break;
        default:
            shell_points<K, 7>(sh, npts, points.data(), t, out);
            break;
        }
    }
}

} // namespace

void minexps(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<double> amin)
{
    for (std::int32_t s = 1; s <= ncs; ++s) {
        double smallest = 1.0e25;
        for (std::int32_t m = inx.get(s, 1) + 1; m <= inx.get(s, 5); ++m)
            smallest = std::min(smallest, basdat.get(m, 1));
        amin[std::size_t(s - 1)] = smallest;
    }
}

void primnorm(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<double> factors)
{
    for (std::int32_t s = 1; s <= ncs; ++s)
        for (std::int32_t m = inx.get(s, 1) + 1; m <= inx.get(s, 5); ++m)
            factors[std::size_t(m - 1)] = std::pow(basdat.get(m, 1), 0.75) * 0.7127054703549902;
}

void AOVal(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
           std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
           const InxTable& inx, double t, std::span<const double> amin, std::span<double> v)
{
    Outputs<0> out{v.data(), nullptr, nullptr, nullptr, ncf, {v.size(), 0, 0, 0}};
    evaluate<0>("AOVal:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

void AOGrad(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g)
{
    Outputs<1> out{v.data(), g.data(), nullptr, nullptr, ncf, {v.size(), g.size(), 0, 0}};
    evaluate<1>("AOGrad:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

void AOGradBlocks(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                  std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                  const InxTable& inx, double t, std::span<const double> amin, std::span<double> v,
                  std::span<double> g)
{
    Outputs<1> out{v.data(), g.data(), nullptr, nullptr, ncf, {v.size(), g.size(), 0, 0}};
    out.g_step = 1;
    out.g_plane = i64(std::max(npts, 0)) * ncf;
    evaluate<1>("AOGrad:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

void AODer2(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g,
            std::span<double> h)
{
    Outputs<2> out{v.data(), g.data(), h.data(), nullptr, ncf, {v.size(), g.size(), h.size(), 0}};
    evaluate<2>("AODer2:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

// Reports under the second-derivative label, as the program always has.
void AODer3(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g,
            std::span<double> h, std::span<double> t3)
{
    Outputs<3> out{v.data(), g.data(), h.data(), t3.data(), ncf, {v.size(), g.size(), h.size(), t3.size()}};
    evaluate<3>("AODer2:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

} // namespace zam
