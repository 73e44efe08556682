// Basis functions on grid points. Every function is a polynomial P (a short
// sum of monomials, per shell type below) times the radial factor R of its
// contraction set, so every derivative follows from the Leibniz rule over the
// derivatives of P (exact, from monomial powers) and of R (from the radial
// sums S_j = sum_m N_m c_m a_m^j exp(-a_m r^2)). The loops run shell by
// shell with the points inside, so a shell's data are read once per batch.
// The points go two at a time on the lanes of one vector, or four at a time
// for the values and gradients where the machine has four-lane vectors:
// each lane does the same operations in the same order either way, so the
// copy that runs changes no bit.
#include "dft/aovalues.hpp"

#include "dft/gshell_remedy.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "dft/exp_lanes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace zam {

namespace {

using i64 = std::int64_t;
using lanes::D2;
using lanes::D4;

// Points on the lanes of a vector V.
template <class V>
inline constexpr int lane_count = int(sizeof(V) / sizeof(double));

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

// Derivatives of x^n: table[n][i] = d^i/dx^i x^n, n and i up to 3; on the
// lanes of a group of points.
template <class V>
struct Powers {
    V t[4][4];
};
template <class V>
inline Powers<V> powers(const V& x)
{
    const V one = V{} + 1.0, zero = V{}, two = V{} + 2.0, six = V{} + 6.0;
    return {{{one, zero, zero, zero}, {x, one, zero, zero}, {x * x, 2.0 * x, two, zero},
             {x * x * x, 3.0 * x * x, 6.0 * x, six}}};
}

// Derivatives of the radial factor R(r^2) up to order K from the sums S_j.
template <int K, class V>
inline void radial_derivatives(const V* s, const V& x, const V& y, const V& z, V* rd)
{
    rd[0] = s[0];
    if constexpr (K >= 1) {
        const V m2 = -2.0 * s[1];
        rd[1] = m2 * x, rd[2] = m2 * y, rd[3] = m2 * z;
    }
    if constexpr (K >= 2) {
        const V f = 4.0 * s[2], d = -2.0 * s[1];
        rd[4] = f * x * x + d, rd[5] = f * x * y, rd[6] = f * y * y + d;
        rd[7] = f * x * z, rd[8] = f * y * z, rd[9] = f * z * z + d;
    }
    if constexpr (K >= 3) {
        const V e = -8.0 * s[3], f = 4.0 * s[2];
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
    // Entries out of a shell's reach written as zeros, else left as they were.
    bool clear = false;
    // With `listed`, each entry written is also listed there as the packing
    // would list it (1 when |V| or, with gradients, one of |G| exceeds
    // list_threshold, else 0), from the values as they are stored.
    unsigned char* listed = nullptr;
    double list_threshold = 0.0;
    std::size_t size_listed = 0;
    // With the listing, each shell's listing reach (listing_reach), or null.
    const double* reach = nullptr;
    std::size_t size_reach = 0;
};

// Writes the functions of one contraction set (polynomials `polys`) whose
// radial derivatives are rd, starting at function index k0 (from 0), for
// the group of points on the lanes: lane i at point + i, written where
// `reached` holds (never beyond the end of the batch): a point out of the
// shell's reach is not written at all, as the evaluator cleared the arrays
// first where it was asked to. Every loop runs over constant tables:
// unrolled, the monomial and Leibniz tables fold into straight-line
// products, the same operations in the same order on every lane.
template <int K, int NF, class V>
[[gnu::always_inline]] inline void emit(const Poly (&polys)[NF], const Powers<V>& px, const Powers<V>& py,
                                        const Powers<V>& pz, const V* rd, const Outputs<K>& out, i64 point, i64 k0,
                                        const bool (&reached)[lane_count<V>])
{
    constexpr int nc = ncomp_of_order[K];
#pragma GCC unroll 10
    for (int f = 0; f < NF; ++f) {
        // A derivative of a monomial beyond its power is zero: those terms
        // are left out rather than multiplied and added as zeros (which
        // gives the same numbers but for the sign of a zero). All the
        // tests fold away on the constant tables.
        V pd[nc];
        bool nonzero[nc];
#pragma GCC unroll 20
        for (int c = 0; c < nc; ++c) {
            V sum = {};
            bool any = false;
#pragma GCC unroll 3
            for (int m = 0; m < polys[f].nterms; ++m) {
                const Monomial& t = polys[f].terms[m];
                if (comps[c].nx > t.px || comps[c].ny > t.py || comps[c].nz > t.pz)
                    continue;
                const V term = t.coef * px.t[t.px][comps[c].nx] * py.t[t.py][comps[c].ny] * pz.t[t.pz][comps[c].nz];
                sum = any ? sum + term : term;
                any = true;
            }
            pd[c] = sum;
            nonzero[c] = any;
        }
        V value[nc];
#pragma GCC unroll 20
        for (int c = 0; c < nc; ++c) {
            V sum = {};
            bool any = false;
#pragma GCC unroll 8
            for (int n = 0; n < leibniz.nterms[c]; ++n) {
                const LeibnizTerm& term = leibniz.terms[c][n];
                if (!nonzero[term.beta])
                    continue;
                const V product = term.coef * pd[term.beta] * rd[term.gamma];
                sum = any ? sum + product : product;
                any = true;
            }
            value[c] = sum;
        }
        const i64 k = point * out.ncf + k0 + f;
#pragma GCC unroll 4
        for (int lane = 0; lane < lane_count<V>; ++lane) {
            if (!reached[lane])
                continue;
            const i64 at = k + lane * out.ncf;
            out.v[at] = value[0][lane];
            if constexpr (K >= 1) {
                double* g = out.g + at * out.g_step;
#pragma GCC unroll 3
                for (int c = 0; c < 3; ++c)
                    g[c * out.g_plane] = value[1 + c][lane];
            }
            if constexpr (K >= 2)
#pragma GCC unroll 6
                for (int c = 0; c < 6; ++c)
                    out.h[6 * at + c] = value[4 + c][lane];
            if constexpr (K >= 3)
#pragma GCC unroll 10
                for (int c = 0; c < 10; ++c)
                    out.t3[10 * at + c] = value[10 + c][lane];
            // The packing's test on the values as they are stored.
            if (out.listed != nullptr) {
                const double limit = out.list_threshold;
                bool kept = std::abs(value[0][lane]) > limit;
                if constexpr (K >= 1)
                    kept = kept || std::abs(value[1][lane]) > limit || std::abs(value[2][lane]) > limit ||
                           std::abs(value[3][lane]) > limit;
                out.listed[at] = kept ? 1 : 0;
            }
        }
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
    // Squared distance beyond which no entry of the shell is listed.
    double reach = std::numeric_limits<double>::infinity();
    std::array<double, max_contraction_length> exponent{};
    std::array<std::array<double, max_contraction_length>, max_contractions> coef{}; // N_m c_(g,m)
};

// The points a group at a time, one on each lane (the last group of a batch
// fills its spare lanes with its last point, and writes only its own); a
// point beyond the shell's reach is not written (with clear, the evaluator
// cleared it before). The exponentials come from exp_lanes, a primitive
// beyond reach at every point of the group is passed over, and a cut-off
// too large for it (never met in practice) takes the library's exponential.
template <int K, std::int32_t Type, class V = D2>
void shell_points(const ShellData& sh, std::int32_t npts, const double* points, double t, const Outputs<K>& given)
{
    // A copy whose address stays here: the stores into the arrays cannot
    // change it, so its pointers and strides stay in registers.
    const Outputs<K> out = given;
    constexpr int n = lane_count<V>;
    const bool lanes_exp = t <= -exp_lanes_lowest;
    const V cut = V{} + t, lowest = V{} + exp_lanes_lowest, shell_reach = V{} + sh.reach;
    for (i64 p = 0; p < npts; p += n) {
        V x, y, z;
#pragma GCC unroll 4
        for (int l = 0; l < n; ++l) {
            const i64 at = 3 * std::min<i64>(p + l, npts - 1);
            x[l] = points[at], y[l] = points[at + 1], z[l] = points[at + 2];
        }
        x = x - sh.centre[0], y = y - sh.centre[1], z = z - sh.centre[2];
        const V r2 = x * x + y * y + z * z;
        const V reach = r2 * sh.amin;
        const int lanes = int(std::min<i64>(n, npts - p));
        // Not beyond the cut-off nor the listing reach (a point not a number
        // is never beyond), on every lane at once.
        const auto within = ~(reach > cut) & ~(r2 > shell_reach);
        bool reached[n];
        bool any = false;
#pragma GCC unroll 4
        for (int l = 0; l < n; ++l) {
            reached[l] = l < lanes && within[l] != 0;
            any = any || reached[l];
        }
        if (!any)
            continue;
        std::array<V, max_contraction_length> e;
        for (int m = 0; m < sh.nprim; ++m) {
            const V ar2 = sh.exponent[std::size_t(m)] * r2;
            V em = {};
            const auto beyond = ar2 > cut;
            bool near = false;
#pragma GCC unroll 4
            for (int l = 0; l < n; ++l)
                near = near || beyond[l] == 0;
            if (near) {
                if (lanes_exp) {
                    const V arg = -ar2;
                    em = exp_lanes(arg < lowest ? lowest : arg);
                } else {
#pragma GCC unroll 4
                    for (int l = 0; l < n; ++l)
                        em[l] = std::exp(-ar2[l]);
                }
                em = beyond ? V{} : em;
            }
            e[std::size_t(m)] = em;
        }
        const Powers<V> px = powers(x), py = powers(y), pz = powers(z);
        for (int g = 0; g < sh.ncol; ++g) {
            V s[4] = {};
            const auto& c = sh.coef[std::size_t(g)];
            for (int m = 0; m < sh.nprim; ++m) {
                V term = c[std::size_t(m)] * e[std::size_t(m)];
                s[0] += term;
                for (int j = 1; j <= K; ++j) {
                    term *= sh.exponent[std::size_t(m)];
                    s[j] += term;
                }
            }
            V rd[20];
            radial_derivatives<K>(s, x, y, z, rd);
            if constexpr (Type == 1)
                emit<K>(poly_s, px, py, pz, rd, out, p, sh.first_function + g, reached);
            else if constexpr (Type == 2)
                emit<K>(poly_p, px, py, pz, rd, out, p, sh.first_function + 3 * g, reached);
            else if constexpr (Type == 3) {
                if (g == 0)
                    emit<K>(poly_s, px, py, pz, rd, out, p, sh.first_function, reached);
                else
                    emit<K>(poly_p, px, py, pz, rd, out, p, sh.first_function + 1, reached);
            } else if constexpr (Type == 4)
                emit<K>(poly_d5, px, py, pz, rd, out, p, sh.first_function + 5 * g, reached);
            else if constexpr (Type == 5)
                emit<K>(poly_d6, px, py, pz, rd, out, p, sh.first_function + 6 * g, reached);
            else if constexpr (Type == 6)
                emit<K>(poly_f7, px, py, pz, rd, out, p, sh.first_function + 7 * g, reached);
            else
                emit<K>(poly_f10, px, py, pz, rd, out, p, sh.first_function + 10 * g, reached);
        }
    }
}

// The four-lane copy, for the machines where lanes::wide() holds.
template <int K, std::int32_t Type>
ZAM_WIDE_KERNEL __attribute__((noinline)) void shell_points_wide(const ShellData& sh, std::int32_t npts,
                                                                 const double* points, double t, const Outputs<K>& out)
{
    shell_points<K, Type, D4>(sh, npts, points, t, out);
}

// Values and gradients, the bulk of the evaluators' work, have the
// four-lane copy; the higher derivatives keep two lanes.
template <int K>
inline constexpr bool has_wide_copy = lanes::wide_build && K <= 1;

template <int K, std::int32_t Type>
void shell_points_on(bool wide, const ShellData& sh, std::int32_t npts, const double* points, double t,
                     const Outputs<K>& out)
{
    if constexpr (has_wide_copy<K>)
        if (wide)
            return shell_points_wide<K, Type>(sh, npts, points, t, out);
    shell_points<K, Type>(sh, npts, points, t, out);
}

// A sphere holding every point of a batch, for the test of a shell against
// all of them at once. The gap between the sphere and a shell's centre is
// taken short by far more than the rounding of any point's own r^2, so a
// shell found beyond reach of the sphere fails every point's test.
struct BatchSphere {
    double centre[3]{};
    double radius = 0.0;
    bool beyond(const double (&c)[3], double amin, double t, double reach) const
    {
        const double dx = c[0] - centre[0], dy = c[1] - centre[1], dz = c[2] - centre[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double gap = d - radius - 1e-10 * (d + radius);
        if (!(gap > 0.0))
            return false;
        const double gap2 = gap * gap;
        return gap2 * amin > t || gap2 > reach;
    }
};

BatchSphere batch_sphere(std::int32_t npts, const double* points)
{
    BatchSphere b;
    double low[3], high[3];
    for (int c = 0; c < 3; ++c)
        low[c] = high[c] = points[c];
    for (i64 p = 1; p < npts; ++p)
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], points[3 * p + c]);
            high[c] = std::max(high[c], points[3 * p + c]);
        }
    for (int c = 0; c < 3; ++c)
        b.centre[c] = 0.5 * (low[c] + high[c]);
    double largest = 0.0;
    for (i64 p = 0; p < npts; ++p) {
        double r2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = points[3 * p + c] - b.centre[c];
            r2 += d * d;
        }
        // A point not a number is never beyond reach.
        largest = std::isnan(r2) ? std::numeric_limits<double>::infinity() : std::max(largest, r2);
    }
    b.radius = std::sqrt(largest);
    return b;
}

// Bounds of a contraction set's polynomials at distance r from the centre:
// |P| <= c0 r^l and |dP/dx_i| <= c1 r^(l-1) for every function, as each
// monomial of degree l is at most r^l in magnitude.
struct PolyBound {
    int l = 0;
    double c0 = 0.0, c1 = 0.0;
};
constexpr double magnitude(double x) { return x < 0.0 ? -x : x; }
template <int NF>
constexpr PolyBound poly_bound(const Poly (&polys)[NF])
{
    PolyBound b;
    for (int f = 0; f < NF; ++f) {
        double sum = 0.0, along[3] = {0.0, 0.0, 0.0};
        for (int m = 0; m < polys[f].nterms; ++m) {
            const Monomial& t = polys[f].terms[m];
            b.l = t.px + t.py + t.pz;
            sum += magnitude(t.coef);
            along[0] += magnitude(t.coef) * t.px;
            along[1] += magnitude(t.coef) * t.py;
            along[2] += magnitude(t.coef) * t.pz;
        }
        b.c0 = sum > b.c0 ? sum : b.c0;
        for (const double a : along)
            b.c1 = a > b.c1 ? a : b.c1;
    }
    return b;
}
// The polynomials of contraction set g of a shell of the given type.
PolyBound set_bound(std::int32_t type, int g)
{
    static constexpr PolyBound s = poly_bound(poly_s), p = poly_bound(poly_p), d5 = poly_bound(poly_d5),
                               d6 = poly_bound(poly_d6), f7 = poly_bound(poly_f7), f10 = poly_bound(poly_f10);
    switch (type) {
    case 1:
        return s;
    case 2:
        return p;
    case 3:
        return g == 0 ? s : p;
    case 4:
        return d5;
    case 5:
        return d6;
    case 6:
        return f7;
    default:
        return f10;
    }
}

template <int K>
void evaluate(std::string_view label, std::int32_t npts, std::int32_t ncs, std::span<const double> points,
              std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
              const InxTable& inx, double t, std::span<const double> amin, const Outputs<K>& given)
{
    if (npts <= 0)
        return;
    Outputs<K> out = given;
    const std::size_t dense = std::size_t(npts) * std::size_t(out.ncf);
    if (points.size() < 3 * std::size_t(npts) || out.size[0] < dense || (out.listed && out.size_listed < dense) ||
        (K >= 1 && out.size[1] < 3 * dense) || (K >= 2 && out.size[2] < 6 * dense) ||
        (K >= 3 && out.size[3] < 10 * dense) || (out.reach && out.size_reach < std::size_t(std::max(ncs, 0))))
        fatalerr(1, label, "arrays shorter than the batch of points needs", npts, out.ncf);
    // Entries out of reach are to be zeros: the arrays are cleared in one
    // pass each, which costs less than the many short runs of zeros the
    // shells would leave one by one, and the shells then write only what
    // they reach.
    if (out.clear) {
        std::fill_n(out.v, dense, 0.0);
        if (out.listed != nullptr)
            std::fill_n(out.listed, dense, 0);
        if constexpr (K >= 1)
            std::fill_n(out.g, 3 * dense, 0.0);
        if constexpr (K >= 2)
            std::fill_n(out.h, 6 * dense, 0.0);
        if constexpr (K >= 3)
            std::fill_n(out.t3, 10 * dense, 0.0);
        out.clear = false;
    }
    const BatchSphere sphere = batch_sphere(npts, points.data());
    const bool wide = has_wide_copy<K> && lanes::wide();
    ShellData sh;
    for (std::int32_t s = 1; s <= ncs; ++s) {
        sh.type = inx.get(s, 12);
        if (sh.type < 1 || sh.type > 7)
            fatalerr_remedy(1, label, "g-functions and above not yet coded in DFT", 0, 0,
                            g_shell_remedy(inx.get(s, 2)));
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
        if (out.reach != nullptr)
            sh.reach = out.reach[std::size_t(s - 1)];
        // A shell out of reach of every point of the batch: no point's test
        // passes, so none is made.
        if (sphere.beyond(sh.centre, sh.amin, t, sh.reach))
            continue;
        for (int m = 0; m < sh.nprim; ++m) {
            const i64 prim = first + 1 + m;
            sh.exponent[std::size_t(m)] = basdat.get(prim, 1);
            for (int g = 0; g < sh.ncol; ++g)
                sh.coef[std::size_t(g)][std::size_t(m)] = factors[std::size_t(prim - 1)] * basdat.get(prim, 2 + g);
        }
        switch (sh.type) {
        case 1:
            shell_points_on<K, 1>(wide, sh, npts, points.data(), t, out);
            break;
        case 2:
            shell_points_on<K, 2>(wide, sh, npts, points.data(), t, out);
            break;
        case 3:
            shell_points_on<K, 3>(wide, sh, npts, points.data(), t, out);
            break;
        case 4:
            shell_points_on<K, 4>(wide, sh, npts, points.data(), t, out);
            break;
        case 5:
            shell_points_on<K, 5>(wide, sh, npts, points.data(), t, out);
            break;
        case 6:
            shell_points_on<K, 6>(wide, sh, npts, points.data(), t, out);
            break;
        default:
            shell_points_on<K, 7>(wide, sh, npts, points.data(), t, out);
            break;
        }
    }
}

// Every entry written, those out of reach as zeros, and listed.
template <int K>
void list_into(Outputs<K>& out, double threshold, std::span<unsigned char> listed, std::span<const double> reach)
{
    out.clear = true;
    out.listed = listed.data();
    out.list_threshold = threshold;
    out.size_listed = listed.size();
    out.reach = reach.empty() ? nullptr : reach.data();
    out.size_reach = reach.size();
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

void listing_reach(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<const double> factors,
                   double t, std::span<const double> amin, double threshold, bool gradients, std::span<double> reach)
{
    if (reach.size() < std::size_t(std::max(ncs, 0)) || amin.size() < std::size_t(std::max(ncs, 0)))
        fatalerr(1, "listing_reach", "arrays shorter than the number of shells", ncs, std::int64_t(reach.size()));
    constexpr double none = std::numeric_limits<double>::infinity();
    const double limit = 0.5 * threshold;
    for (std::int32_t s = 1; s <= ncs; ++s) {
        double& out = reach[std::size_t(s - 1)];
        out = none;
        const std::int32_t type = inx.get(s, 12);
        const std::int32_t first = inx.get(s, 1);
        const int nprim = inx.get(s, 5) - first;
        const int ncol = type == shell_l ? 2 : inx.get(s, 4) + 1;
        const double a_min = amin[std::size_t(s - 1)];
        // Left to the evaluators' own checks.
        if (type < 1 || type > 7 || nprim < 0 || nprim > max_contraction_length || ncol < 1 ||
            ncol > max_contractions || !(a_min > 0.0))
            continue;
        const double far = t / a_min;
        double shell = 0.0;
        for (int g = 0; g < ncol && shell != none; ++g) {
            const PolyBound pb = set_bound(type, g);
            // Largest |V|, and with gradients |G_i| <= |dP/dx_i| |R| + 2 r |P| |S_1|,
            // of the set's functions at r^2 = u.
            auto bound = [&](double u) {
                double a_sum = 0.0, b_sum = 0.0;
                for (int m = 0; m < nprim; ++m) {
                    const i64 prim = first + 1 + m;
                    const double a = basdat.get(prim, 1);
                    const double term = std::abs(factors[std::size_t(prim - 1)] * basdat.get(prim, 2 + g)) *
                                        std::exp(-a * u);
                    a_sum += term;
                    b_sum += a * term;
                }
                const double r = std::sqrt(u);
                double below = 1.0; // r^(l-1), or 1 for an s set, where c1 is 0
                for (int i = 1; i < pb.l; ++i)
                    below *= r;
                const double rl = pb.l > 0 ? below * r : 1.0;
                const double value = pb.c0 * rl * a_sum;
                return gradients ? std::max(value, pb.c1 * below * a_sum + 2.0 * pb.c0 * rl * r * b_sum) : value;
            };
            // Every term u^(k/2) e^(-a u) with k <= l + 1 falls beyond
            // u = (l + 1) / (2 a_min): the bound does too.
            double low = double(pb.l + 1) / (2.0 * a_min), high = low;
            if (!(bound(high) <= limit)) {
                for (int doubling = 0; !(bound(high) <= limit); ++doubling) {
                    if (high > far || doubling > 200) {
                        high = none;
                        break;
                    }
                    low = high;
                    high *= 2.0;
                }
                for (int step = 0; step < 40 && high != none; ++step) {
                    const double mid = 0.5 * (low + high);
                    (bound(mid) <= limit ? high : low) = mid;
                }
            }
            shell = std::max(shell, high);
        }
        out = shell;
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
           const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, bool clear_unreached)
{
    Outputs<0> out{v.data(), nullptr, nullptr, nullptr, ncf, {v.size(), 0, 0, 0}};
    out.clear = clear_unreached;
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
                  std::span<double> g, bool clear_unreached)
{
    Outputs<1> out{v.data(), g.data(), nullptr, nullptr, ncf, {v.size(), g.size(), 0, 0}};
    out.clear = clear_unreached;
    out.g_step = 1;
    out.g_plane = i64(std::max(npts, 0)) * ncf;
    evaluate<1>("AOGrad:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

void AOValListed(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                 std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                 const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, double threshold,
                 std::span<unsigned char> listed, std::span<const double> reach)
{
    Outputs<0> out{v.data(), nullptr, nullptr, nullptr, ncf, {v.size(), 0, 0, 0}};
    list_into(out, threshold, listed, reach);
    evaluate<0>("AOVal:", npts, ncs, points, xyz, factors, basdat, inx, t, amin, out);
}

void AOGradListed(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                  std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                  const InxTable& inx, double t, std::span<const double> amin, std::span<double> v,
                  std::span<double> g, double threshold, std::span<unsigned char> listed,
                  std::span<const double> reach)
{
    Outputs<1> out{v.data(), g.data(), nullptr, nullptr, ncf, {v.size(), g.size(), 0, 0}};
    out.g_step = 1;
    out.g_plane = i64(std::max(npts, 0)) * ncf;
    list_into(out, threshold, listed, reach);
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
