// Gaussian product expansion, prefactor, block transform and density block.
#include "zamgrid/gtoprod.hpp"

#include "zamgrid/messages.hpp"
#include "zamgrid/molecule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace zamgrid {

// One table for the process, built empty on first use. A reference to one of its rows does not
// survive growth or binom_free, so growing must not overlap with fjlm calls.
BinomState& binom_state()
{
    static BinomState state;
    return state;
}

// Extends Pascal's triangle to rows and columns 0..n and returns the highest row available. It
// never shrinks: with top 6, asking for 4 returns 6.
int binom_grow(int n)
{
    auto& st = binom_state();
    const int old_top = st.top;
    if (n <= old_top) return old_top;
    const auto width = static_cast<std::size_t>(n + 1);
    try {
        st.rows.resize(width);
        // Old rows are padded with zeros to the new width, since C(r, k) is 0 for k > r. Growing
        // from top 2 to 4 turns {1, 2, 1} into {1, 2, 1, 0, 0}.
        for (int r = 0; r <= old_top; ++r) st.rows[static_cast<std::size_t>(r)].resize(width, 0.0);
        int first_new = old_top + 1;
        // An empty table has no row to build upon, so row 0 is seeded by hand.
        if (old_top < 0) {
            st.rows[0].assign(width, 0.0);
            st.rows[0][0] = 1.0;
            first_new = 1;
        }
        for (int r = first_new; r <= n; ++r) {
            auto& row = st.rows[static_cast<std::size_t>(r)];
            const auto& above = st.rows[static_cast<std::size_t>(r - 1)];
            row.assign(width, 0.0);
            row[0] = 1.0;
            // Each entry is the sum of the two above it, so rows must be filled in ascending
            // order; the row after {1, 2, 1, 0, 0} is {1, 3, 3, 1, 0}.
            for (std::size_t k = 0; k + 1 < width; ++k) row[k + 1] = above[k] + above[k + 1];
        }
    } catch (const std::bad_alloc&) {
        grid_fatal("Gtoprod: memory allocation for binomial coeff. table failed.");
    }
    // Set last, so top does not announce rows that are not filled yet.
    st.top = n;
    return n;
}

// A negative l is handed back and leaves the table alone. For fjtab, l must be at least la + lb.
int binom_init(int l)
{
    if (l < 0) return l;
    binom_state().top = binom_grow(l);
    return binom_state().top;
}

// Resetting top to -1 along with the rows lets a later binom_init start again from row 0.
void binom_free()
{
    auto& st = binom_state();
    for (auto& row : st.rows) std::vector<double>().swap(row);
    st.rows.clear();
    st.top = -1;
}

// Writes powers 0..nmax by repeated multiplication, keeping the sign: x = -2 with nmax = 3 gives
// 1, -2, 4, -8. make_gtobuilder uses it too, so the cut to zero also applies to displacements from
// grid lines.
void powx(std::span<double> xpow, double x, int nmax)
{
    if (nmax < 0) grid_fatal("Gtoprod powx: nmax < 0");
    if (xpow.size() < static_cast<std::size_t>(nmax) + 1) grid_fatal("Gtoprod powx: pointer xpow is null");
    // Below 1e-15 a distance is a coincidence of centres: exact zeros let
    // fjlm skip the vanishing terms.
    const double base = std::abs(x) < 1e-15 ? 0.0 : x;
    // Power 0 is 1 even for a zero base, which fjlm needs for the one term that survives when
    // centres coincide.
    xpow[0] = 1.0;
    for (int k = 1; k <= nmax; ++k) xpow[static_cast<std::size_t>(k)] = xpow[static_cast<std::size_t>(k - 1)] * base;
}

// fj[i] becomes the coefficient of x^i in (x + a)^l (x + b)^m, where j counts the powers of x
// taken from the second factor. For l = m = 1, a = 2 and b = 3 the result is 6, 5, 1; the middle
// value is 3 from j = 0 plus 2 from j = 1.
void fjlm(std::span<double> fj, int l, int m, std::span<const double> apow, std::span<const double> bpow)
{
    if (l < 0 || m < 0) grid_fatal("Gtoprod fjlm: l or m < 0");
    if (fj.size() < static_cast<std::size_t>(l + m) + 1) grid_fatal("Gtoprod fjlm: wrong call, fj pointer is null");
    const auto& st = binom_state();
    if (l + m > st.top)
        grid_fatal(fmt::format("Gtoprod fjlm: binomial table covers {} but l+m = {}", st.top, l + m));
    const auto& bl = st.rows[static_cast<std::size_t>(l)];
    const auto& bm = st.rows[static_cast<std::size_t>(m)];
    for (int i = 0; i <= l + m; ++i) {
        // The lower limit keeps i - j within l, the upper one keeps j within both m and i.
        int jlo = std::max(0, i - l);
        // With b = 0 only j = m is left, as it alone has b to the power 0; for i < m the range
        // becomes empty and the sum 0. Testing jlo < m first also ensures that bpow[1] exists.
        if (jlo < m && bpow[1] == 0.0) jlo = m;
        int jhi = std::min(m, i);
        // With a = 0 only j = i - l can contribute, and that is jlo whenever it is not negative.
        // For jlo < jhi, l is at least 1, so apow[1] exists.
        if (jlo < jhi && apow[1] == 0.0) jhi = jlo;
        double sum = 0.0;
        for (int j = jlo; j <= jhi; ++j)
            sum += bl[static_cast<std::size_t>(i - j)] * bm[static_cast<std::size_t>(m - j)] *
                   apow[static_cast<std::size_t>(l - i + j)] * bpow[static_cast<std::size_t>(m - j)];
        fj[static_cast<std::size_t>(i)] = sum;
    }
}

// Computes both power lists once and expands each pair (l, m) from them. table[l][m] must point to
// at least l + m + 1 doubles, and the binomial table must already reach la + lb.
void fjtab(double*** table, int la, int lb, double a, double b)
{
    if (table == nullptr) grid_fatal("Gtoprod fjtab: wrong call, pointer array is null ");
    std::vector<double> apow, bpow;
    try {
        apow.assign(static_cast<std::size_t>(la + 1), 0.0);
        bpow.assign(static_cast<std::size_t>(lb + 1), 0.0);
    } catch (const std::bad_alloc&) {
        grid_fatal("Gtoprod fjtab: cannot allocate memory");
    }
    powx(apow, a, la);
    powx(bpow, b, lb);
    for (int l = 0; l <= la; ++l)
        for (int m = 0; m <= lb; ++m)
            fjlm(std::span<double>(table[l][m], static_cast<std::size_t>(l + m + 1)), l, m, apow, bpow);
}

// The factor exp(-ab/(a+b) R^2) left over when two Gaussians merge into one, without coefficients
// or normalisation. It is 1 for coinciding centres and about 0.607 for a = b = 1 at distance 1.
// The sum a + b must not be 0.
double gauss_prefactor(double a, const double* centre_a, double b, const double* centre_b)
{
    const double dx = centre_a[0] - centre_b[0];
    const double dy = centre_a[1] - centre_b[1];
    const double dz = centre_a[2] - centre_b[2];
    return std::exp(-(a * b * (dx * dx + dy * dy + dz * dz)) * (1.0 / (a + b)));
}

namespace {

// One function as a combination of Cartesian components (indices into the
// shell's Cartesian order) with a common factor.
struct Term {
    int cart;
    double weight;
};
// Entries of terms from nterm on are padding and are not read; factor multiplies the finished sum.
struct Combination {
    std::array<Term, 3> terms;
    int nterm;
    double factor;
};

// Cartesian index of x^i y^j z^k in the order "x descending, then y".
constexpr int ci(int l, int i, int j)
{
    const int rest = l - i; // y + z
    // Components with a higher x power come first, 1 + 2 + ... + rest of them, then y descends.
    // For l = 3, xyz has rest 2 and index 3 + 1 = 4, after xxx, xxy, xxz and xyy. cartesian_terms
    // in gto.cpp counts the same way.
    return (l - i) * (l - i + 1) / 2 + (rest - j);
}

// d uses its own order xx yy zz xy xz yz.
constexpr int dxx = 0, dyy = 1, dzz = 2, dxy = 3, dxz = 4, dyz = 5;

// The tables are built on the first call and then only read. Their entries follow the term order
// of comp_cterm, so an orbital's coefficients fit both.
const std::vector<Combination>& combinations(int type)
{
    static const std::vector<Combination> d{
        {{{{dzz, 2.0}, {dxx, -1.0}, {dyy, -1.0}}}, 3, 0.2886751345948129},
        {{{{dxx, 1.0}, {dyy, -1.0}, {0, 0.0}}}, 2, 0.5},
        {{{{dxy, 1.0}, {0, 0.0}, {0, 0.0}}}, 1, 1.0},
        {{{{dxz, 1.0}, {0, 0.0}, {0, 0.0}}}, 1, 1.0},
        {{{{dyz, 1.0}, {0, 0.0}, {0, 0.0}}}, 1, 1.0}};
    auto c3 = [](int i, int j) { return ci(3, i, j); };
    static const std::vector<Combination> f{
        {{{{c3(2, 1), 4.0}, {c3(0, 3), -1.0}, {c3(0, 1), -1.0}}}, 3, 1.0},
        {{{{c3(2, 0), 4.0}, {c3(0, 2), -1.0}, {c3(0, 0), -1.0}}}, 3, 1.0},
        {{{{c3(1, 2), 4.0}, {c3(3, 0), -1.0}, {c3(1, 0), -1.0}}}, 3, 1.0},
        {{{{c3(0, 2), 4.0}, {c3(2, 0), -1.0}, {c3(0, 0), -1.0}}}, 3, 1.0},
        {{{{c3(1, 0), 4.0}, {c3(3, 0), -1.0}, {c3(1, 2), -1.0}}}, 3, 1.0},
        {{{{c3(0, 1), 4.0}, {c3(2, 1), -1.0}, {c3(0, 3), -1.0}}}, 3, 1.0},
        {{{{c3(1, 1), 1.0}, {0, 0.0}, {0, 0.0}}}, 1, 6.324555320336759}};
    auto c4 = [](int i, int j) { return ci(4, i, j); };
    constexpr double g1 = 1.15470053837925, g2 = 3.2659863237109;
    static const std::vector<Combination> g{
        {{{{c4(4, 0), 1.0}, {c4(0, 4), 1.0}, {c4(2, 2), -6.0}}}, 3, g1},
        {{{{c4(4, 0), 1.0}, {c4(0, 0), 1.0}, {c4(2, 0), -6.0}}}, 3, g1},
        {{{{c4(0, 4), 1.0}, {c4(0, 0), 1.0}, {c4(0, 2), -6.0}}}, 3, g1},
        {{{{c4(3, 1), 1.0}, {c4(1, 1), -3.0}, {0, 0.0}}}, 2, g2},
        {{{{c4(1, 3), 1.0}, {c4(1, 1), -3.0}, {0, 0.0}}}, 2, g2},
        {{{{c4(3, 0), 1.0}, {c4(1, 2), -3.0}, {0, 0.0}}}, 2, g2},
        {{{{c4(1, 0), 1.0}, {c4(1, 2), -3.0}, {0, 0.0}}}, 2, g2},
        {{{{c4(0, 3), 1.0}, {c4(2, 1), -3.0}, {0, 0.0}}}, 2, g2},
        {{{{c4(0, 1), 1.0}, {c4(2, 1), -3.0}, {0, 0.0}}}, 2, g2}};
    auto c5 = [](int i, int j) { return ci(5, i, j); };
    constexpr double h1 = 0.730296743340221, h2 = 2.3094010767585, h3 = 9.23760430703401, h4 = 5.333333333333333;
    static const std::vector<Combination> h{
        {{{{c5(5, 0), 1.0}, {c5(3, 2), -10.0}, {c5(1, 4), 5.0}}}, 3, h1},
        {{{{c5(5, 0), 1.0}, {c5(3, 0), -10.0}, {c5(1, 0), 5.0}}}, 3, h1},
        {{{{c5(0, 5), 1.0}, {c5(2, 3), -10.0}, {c5(4, 1), 5.0}}}, 3, h1},
        {{{{c5(0, 5), 1.0}, {c5(0, 3), -10.0}, {c5(0, 1), 5.0}}}, 3, h1},
        {{{{c5(0, 0), 1.0}, {c5(2, 0), -10.0}, {c5(4, 0), 5.0}}}, 3, h1},
        {{{{c5(0, 0), 1.0}, {c5(0, 2), -10.0}, {c5(0, 4), 5.0}}}, 3, h1},
        {{{{c5(4, 0), 1.0}, {c5(0, 4), 1.0}, {c5(2, 2), -6.0}}}, 3, h2},
        {{{{c5(4, 1), 1.0}, {c5(0, 1), 1.0}, {c5(2, 1), -6.0}}}, 3, h2},
        {{{{c5(1, 4), 1.0}, {c5(1, 0), 1.0}, {c5(1, 2), -6.0}}}, 3, h2},
        {{{{c5(3, 1), 1.0}, {c5(1, 3), -1.0}, {0, 0.0}}}, 2, h3},
        {{{{c5(3, 1), 1.0}, {c5(1, 3), 1.0}, {c5(1, 1), -2.0}}}, 3, h4}};
    // Types outside the listed cases end up with the h table, so callers check is_spherical first.
    switch (type) {
    case 4: return d;
    case 6: return f;
    case 11: return g;
    default: return h;
    }
}

bool is_spherical(int type)
{
    return type == 4 || type == 6 || type == 11 || type == 12;
}

} // namespace

// Transforms the index of shell a first and that of shell b second. A block holds ngc_a * ngc_b
// matrices one after another, with a as the row and b as the column. Afterwards they are packed
// closer together at the front, and the rest of the block holds leftovers.
void cart_to_sph(std::span<double* const> blocks, std::span<double> scratch, int type_a, int ngc_a, int type_b,
                 int ngc_b)
{
    // Spherical i shells have no combinations here; the readers refuse
    // them, so reaching this point is a broken caller, not a block to pass.
    if (type_a == 13 || type_b == 13) grid_fatal("Gtoprod cart_to_sph: spherical i shells cannot be transformed");
    const bool sph_a = is_spherical(type_a), sph_b = is_spherical(type_b);
    // With two non-spherical shells the blocks already have their final form, and scratch may even
    // be empty.
    if (!sph_a && !sph_b) return;
    const std::size_t cart_a = static_cast<std::size_t>(cart_count[static_cast<std::size_t>(type_a)]);
    const std::size_t cart_b = static_cast<std::size_t>(cart_count[static_cast<std::size_t>(type_b)]);
    const std::size_t size_a = static_cast<std::size_t>(type_size(type_a));
    const std::size_t size_b = static_cast<std::size_t>(type_size(type_b));
    const std::size_t npair = static_cast<std::size_t>(ngc_a) * static_cast<std::size_t>(ngc_b);
    // This size also covers the second pass, because a spherical shell has no more functions than
    // Cartesian components.
    if (scratch.size() < size_a * cart_b) grid_fatal("Gtoprod cart_to_sph: scratch too small");
    for (double* block : blocks) {
        if (sph_a) {
            const auto& table = combinations(type_a);
            for (std::size_t q = 0; q < npair; ++q) {
                // Input matrices still lie cart_a * cart_b apart, while results are stored size_a
                // * cart_b apart.
                const double* in = block + q * cart_a * cart_b;
                for (std::size_t f = 0; f < size_a; ++f) {
                    const auto& comb = table[f];
                    for (std::size_t c = 0; c < cart_b; ++c) {
                        double sum = 0.0;
                        for (int t = 0; t < comb.nterm; ++t)
                            sum += comb.terms[static_cast<std::size_t>(t)].weight *
                                   in[static_cast<std::size_t>(comb.terms[static_cast<std::size_t>(t)].cart) * cart_b + c];
                        scratch[f * cart_b + c] = sum * comb.factor;
                    }
                }
                // Going through scratch protects the matrix being read. The shorter result never
                // reaches the next unread matrix: for two d shells, pair 1 moves from 36..71 to
                // 30..59 and pair 2 starts at 72.
                std::copy_n(scratch.begin(), size_a * cart_b, block + q * size_a * cart_b);
            }
        }
        if (sph_b) {
            const auto& table = combinations(type_b);
            for (std::size_t q = 0; q < npair; ++q) {
                // The stride uses size_a even if the first pass was skipped, so type_size and
                // cart_count must agree for non-spherical types.
                const double* in = block + q * size_a * cart_b;
                for (std::size_t r = 0; r < size_a; ++r)
                    for (std::size_t f = 0; f < size_b; ++f) {
                        const auto& comb = table[f];
                        double sum = 0.0;
                        for (int t = 0; t < comb.nterm; ++t)
                            sum += comb.terms[static_cast<std::size_t>(t)].weight *
                                   in[r * cart_b + static_cast<std::size_t>(comb.terms[static_cast<std::size_t>(t)].cart)];
                        scratch[r * size_b + f] = sum * comb.factor;
                    }
                std::copy_n(scratch.begin(), size_a * size_b, block + q * size_a * size_b);
            }
        }
    }
}

// Prepares density weights so that multiplying them with a block of integrals and summing counts
// both triangles of the symmetric matrix. mult needs ngc_a * ngc_b * size_a * size_b places,
// filled by contraction pair, then by function of a, then of b. ia and ib serve only to tell
// whether the shells are the same.
double density_block(const double* const* dens, std::span<double> mult, int ia, int first_a, int ngc_a, int size_a,
                     int ib, int first_b, int ngc_b, int size_b)
{
    // Function numbers here are 1-based, as the shells' nfirst.
    double largest = 0.0;
    std::size_t out = 0;
    for (int n = 0; n < ngc_a; ++n)
        for (int m = 0; m < ngc_b; ++m)
            for (int ka = 0; ka < size_a; ++ka)
                for (int kb = 0; kb < size_b; ++kb) {
                    const int fa = first_a + n * size_a + ka;
                    const int fb = first_b + m * size_b + kb;
                    double value;
                    // Off-diagonal elements count twice, since only one of the two is stored.
                    // Within one shell the pair appears in both orders, so the doubled value goes
                    // to fa > fb and the mirror gets 0: functions (3, 2) give 2 dens[2][1], (2, 3)
                    // give 0. For different shells the indices are swapped to stay in the lower
                    // triangle.
                    if (fa > fb)
                        value = 2.0 * dens[fa - 1][fb - 1];
                    else if (fa == fb)
                        value = dens[fa - 1][fa - 1];
                    else
                        value = ia == ib ? 0.0 : 2.0 * dens[fb - 1][fa - 1];
                    mult[out++] = value;
                    largest = std::max(largest, std::abs(value));
                }
    return largest;
}

} // namespace zamgrid
