// Pair integrals of the semi-empirical methods: closed forms of the simplest
// pairs, rotational covariance of the W block, the one-centre limits of the
// multipole model, and the core-core repulsion terms of each method.
#include "semi_test_support.hpp"

#include "scf/semi/semi_pairint.hpp"

#include <array>
#include <cmath>
#include <span>
#include <vector>

using namespace semitest;

namespace {

using Vec = std::array<double, 3>;

// Results of one pairint call: the two-electron block, the packed lower triangles of the
// attractions on each atom, and the core-core energy.
struct Pair {
    std::vector<double> w;
    std::array<double, 10> va{}, vb{};
    double epair = 0.0;
};

// Runs pairint on a buffer of exactly the size semi_pair_wcount announces. The fill value -999
// makes an element that was never written stand out, and the count returned in nw must match the
// size. EXPECT is required here, as the ASSERT macros cannot be used in a function that returns a
// value.
Pair pair(int za, int zb, const Vec& a, const Vec& b, const std::string& method)
{
    Pair p;
    p.w.assign(zam::semi_pair_wcount(za, zb, method), -999.0);
    std::int64_t nw = 0;
    zam::pairint(za, zb, std::span<const double, 3>(a), std::span<const double, 3>(b), method, p.w, nw, p.va, p.vb,
                 p.epair);
    EXPECT_EQ(nw, static_cast<std::int64_t>(p.w.size()));
    return p;
}

void load_method(const std::string& method)
{
    zam::setconst();
    load(Molecule{{1}, {0, 0, 0}}, method);
}

double distance(const Vec& a, const Vec& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Gaussian core-core terms of both atoms, as the published form adds them.
double gaussians(int za, int zb, double r)
{
    // r is in angstrom. Both atoms contribute their own terms, so for a like pair such as H-H the
    // same sum enters twice.
    const zam::SemiParamSet& set = zam::semiparm();
    double sum = 0.0;
    for (int z : {za, zb})
        for (int k = 0; k < zam::semi_maxgauss; ++k)
            sum += set.gauss_k[k][z - 1] * std::exp(-set.gauss_l[k][z - 1] * std::pow(r - set.gauss_m[k][z - 1], 2));
    return zam::semi_core_charge(za) * zam::semi_core_charge(zb) / r * sum;
}

// Full 4^4 tensor of a heavy-heavy W block ((ij|kl) with all index orders).
using Tensor = std::array<double, 256>;
// The block holds i >= j and k >= l with the (k, l) pair running fastest, ten pairs on each side.
// (px px|s s) has pair numbers 2 and 0, so it is read at position 20 and stored at tensor index
// 80. Equal indices merely write the same element twice.
Tensor unpack(const std::vector<double>& w)
{
    Tensor t{};
    int pos = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l <= k; ++l) {
                    const double v = w[pos++];
                    for (auto [a, b] : {std::pair{i, j}, std::pair{j, i}})
                        for (auto [c, d] : {std::pair{k, l}, std::pair{l, k}})
                            t[((a * 4 + b) * 4 + c) * 4 + d] = v;
                }
    return t;
}

} // namespace

TEST(SemiPairint, HydrogenPair)
{
    for (const char* method : {"pm3", "am1", "mndo", "xyz"}) {
        load_method(method);
        const zam::SemiParamSet& set = zam::semiparm();
        const Vec a{0.3, 0.1, -0.2}, b{-0.2, 0.5, 0.1};
        const Pair p = pair(1, 1, a, b, method);
        ASSERT_EQ(p.w.size(), 1u);
        const double r = distance(a, b);
        // Two units are in play: the integral takes the distance in bohr, while the exponential
        // and the Gaussian terms below take it in angstrom.
        const double rb = r * zam::unitcon().angs;
        const double rho = 0.5 / set.am[0] + 0.5 / set.am[0];
        const double gss = 27.21 / std::sqrt(rb * rb + rho * rho);
        EXPECT_NEAR(p.w[0], gss, 1e-12) << method;
        EXPECT_NEAR(p.va[0], -gss, 1e-12);
        EXPECT_NEAR(p.vb[0], -gss, 1e-12);
        // Both core charges are 1 and both atoms have the same exponent, hence the plain integral
        // and the factor 2.
        double e = gss * (1.0 + 2.0 * std::exp(-set.alpha[0] * r));
        if (zam::semi_has_gauss(method))
            e += gaussians(1, 1, r);
        EXPECT_NEAR(p.epair, e, 1e-12) << method;
    }
}

// The W block of a turned C-O pair is the block along z turned with the p
// rotation, index by index.
TEST(SemiPairint, WBlockTurnsWithThePair)
{
    for (const char* method : {"pm3", "mndo"}) {
        load_method(method);
        const double r = 1.23;
        // A unit vector (0.1296 + 0.2304 + 0.64 = 1), so the turned pair keeps the bond length r.
        // It points from the second atom to the first, as +z does in the reference pair.
        Vec u{0.36, -0.48, 0.8};
        const Pair ref = pair(6, 8, {0, 0, r}, {0, 0, 0}, method);
        const Pair turned = pair(6, 8, {0.1 + r * u[0], -0.3 + r * u[1], 0.2 + r * u[2]}, {0.1, -0.3, 0.2}, method);
        ASSERT_EQ(turned.w.size(), 100u);
        // A rotation whose third column is u (it takes the z axis onto the bond).
        const Vec e1 = {0.8, 0.6, 0.0};
        // u x e1 makes e1, e2, u a right-handed frame, so d is a proper rotation and not a
        // reflection.
        const Vec e2 = {u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2], u[0] * e1[1] - u[1] * e1[0]};
        double d[4][4] = {{1, 0, 0, 0}};
        for (int i = 0; i < 3; ++i) {
            d[i + 1][1] = e1[i];
            d[i + 1][2] = e2[i];
            d[i + 1][3] = u[i];
        }
        const Tensor t0 = unpack(ref.w);
        const Tensor t1 = unpack(turned.w);
        double worst = 0.0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    for (int l = 0; l < 4; ++l) {
                        // Transforms the four indices separately, which needs the full tensor; the
                        // packed block lacks the permuted elements.
                        double sum = 0.0;
                        for (int a = 0; a < 4; ++a)
                            for (int b = 0; b < 4; ++b)
                                for (int c = 0; c < 4; ++c)
                                    for (int e = 0; e < 4; ++e)
                                        sum += d[i][a] * d[j][b] * d[k][c] * d[l][e] * t0[((a * 4 + b) * 4 + c) * 4 + e];
                        worst = std::max(worst, std::abs(sum - t1[((i * 4 + j) * 4 + k) * 4 + l]));
                    }
        EXPECT_LT(worst, 1e-12) << method;
        // The attractions turn the same way: V(p_i, s) = sum_a d[i][a] V_z(p_a, s).
        const int ps[3] = {1, 3, 6};
        // Positions 1, 3 and 6 of the packed triangle are (px, s), (py, s) and (pz, s), the first
        // elements of rows 1, 2 and 3.
        for (int i = 0; i < 3; ++i) {
            double sum = 0.0;
            for (int a = 0; a < 3; ++a)
                sum += d[i + 1][a + 1] * ref.va[ps[a]];
            EXPECT_NEAR(turned.va[ps[i]], sum, 1e-12);
        }
        EXPECT_NEAR(turned.epair, ref.epair, 1e-12);
    }
}

// The radii derived at load give each model integral its one-centre value.
TEST(SemiPairint, OneCentreLimitsOfLikeAtoms)
{
    for (const char* method : {"pm3", "am1", "mndo"}) {
        load_method(method);
        const zam::SemiParamSet& set = zam::semiparm();
        for (int z = 3; z <= zam::semi_maxz; ++z) {
            // Elements without a gss value or without exactly four orbitals are passed over, as
            // the limits below need an s and a p shell.
            if (set.gss[z - 1] == 0.0 || zam::semi_orbital_count(z) != 4)
                continue;
            std::array<double, 22> l{};
            std::array<double, 8> n{};
            // Distance zero puts two like atoms on top of each other, where the two-centre model
            // has to give back the one-centre integrals.
            zam::localint(z, z, 0.0, l, n);
            EXPECT_NEAR(l[0], set.gss[z - 1], 1e-10) << method << " " << z;
            EXPECT_NEAR(l[5], set.hsp[z - 1], 1e-10) << method << " " << z;
            EXPECT_NEAR(l[6], set.hsp[z - 1], 1e-10) << method << " " << z;
        }
    }
}

// (R - 1) exp(-alpha R) joins only N-H and O-H, on the N or O exponent.
TEST(SemiPairint, NddoCoreCoreTerms)
{
    load_method("mndo");
    const zam::SemiParamSet& set = zam::semiparm();
    struct Case {
        int za, zb;
        bool extra_on_a, extra_on_b;
    } cases[] = {{7, 1, true, false}, {1, 8, false, true}, {8, 1, true, false}, {6, 1, false, false},
                 {9, 1, false, false}, {3, 5, false, false}, {8, 8, false, false}};
    const Vec a{0.1, 0.2, 0.3}, b{0.9, -0.3, 0.8};
    const double r = distance(a, b);
    for (const Case& c : cases) {
        const Pair p = pair(c.za, c.zb, a, b, "mndo");
        const double ea = std::exp(-set.alpha[c.za - 1] * r), eb = std::exp(-set.alpha[c.zb - 1] * r);
        // The first element of the block is (ss|ss), whatever the two atoms are.
        const double e0 = zam::semi_core_charge(c.za) * zam::semi_core_charge(c.zb) * p.w[0];
        // The extra term turns exp(-alpha R) into R exp(-alpha R) for the N or O atom. R is about
        // 1.068 here, so R - 1 is far enough from zero for a missing or misplaced term to show up.
        const double f = ea + eb + (c.extra_on_a ? (r - 1.0) * ea : 0.0) + (c.extra_on_b ? (r - 1.0) * eb : 0.0);
        EXPECT_NEAR(p.epair, e0 + std::abs(e0 * f), 1e-11) << c.za << "-" << c.zb;
    }
    // Gaussian terms under am1 and pm3 only: a name that loads the AM1 set
    // without being "am1" gets none.
    load_method("am1");
    const double r2 = distance(a, b);
    const Pair am1 = pair(6, 1, a, b, "am1");
    // The AM1 set is still loaded and only the method name differs, so the energy difference
    // isolates the Gaussian terms. The last check makes sure that this difference is not trivially
    // zero.
    const Pair other = pair(6, 1, a, b, "xyz");
    EXPECT_NEAR(am1.epair - other.epair, gaussians(6, 1, r2), 1e-12);
    EXPECT_NE(gaussians(6, 1, r2), 0.0);
}

TEST(SemiPairint, MindoPairs)
{
    load_method("mindo");
    const Vec a{0.1, 0.2, 0.3}, b{0.9, -0.3, 0.8};
    const double r = distance(a, b);
    struct Case {
        int za, zb;
        int kind; // 0 exp(-alpha R), 1 alpha exp(-R), 2 none
    } cases[] = {{6, 1, 0}, {7, 1, 1}, {1, 8, 1}, {17, 17, 0}, {35, 1, 2}, {53, 6, 2}};
    for (const Case& c : cases) {
        const Pair p = pair(c.za, c.zb, a, b, "mindo");
        ASSERT_EQ(p.w.size(), 1u);
        // Under MINDO/3 one gamma per pair stands for the whole block and also gives the
        // attractions.
        const double gsum = 7.1995 / zam::mindo_g(c.za) + 7.1995 / zam::mindo_g(c.zb);
        const double gamma = 14.399 / std::sqrt(r * r + gsum * gsum);
        EXPECT_NEAR(p.w[0], gamma, 1e-13);
        const double cc = zam::semi_core_charge(c.za) * zam::semi_core_charge(c.zb);
        const double alpha = zam::mindo_pair_alpha(zam::semi_pair_index(c.za, c.zb));
        // Kind 2 leaves f at zero, so the energy reduces to the product of the core charges and
        // gamma.
        const double f = c.kind == 0 ? std::exp(-alpha * r) : c.kind == 1 ? alpha * std::exp(-r) : 0.0;
        EXPECT_NEAR(p.epair, cc * gamma + std::abs(cc * (14.399 / r - gamma) * f), 1e-11) << c.za << "-" << c.zb;
        for (int k = 0; k < 10; ++k) {
            // Packed positions 0, 2, 5 and 9 are the diagonal of the 4 x 4 triangle, i (i + 3) / 2
            // for i = 0 to 3. They are expected filled even for hydrogen, which has no p
            // functions. The charge is that of the other atom's core.
            const bool diag = k == 0 || k == 2 || k == 5 || k == 9;
            EXPECT_EQ(p.va[k], diag ? -zam::semi_core_charge(c.zb) * gamma : 0.0);
            EXPECT_EQ(p.vb[k], diag ? -zam::semi_core_charge(c.za) * gamma : 0.0);
        }
    }
}
