// Overlaps of the semi-empirical Slater orbitals: closed forms, the frame
// conventions of the rotation, the closed formulas against the general
// expansion, a numerical quadrature of the normalised orbitals, and
// invariance under rigid rotation.
#include "semi_test_support.hpp"

#include "scf/semi/semi_overlap.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

using namespace semitest;

namespace {

using Vec = std::array<double, 3>;

// Maps the 1-based orbital pair (k on the first atom, l on the second) to the flat block, with k
// running fastest. For k = 2, l = 4 the offset is 3 * 9 + 1 = 28. Swapping the two arguments reads
// the transposed element, which differs in general for unlike atoms.
double sblock(const zam::SemiOverlapBlock& s, int k, int l) { return s[(l - 1) * 9 + k - 1]; }

// Coordinates are in angstrom, and the order of the atoms fixes the meaning of the result: za owns
// the first index of sblock, zb the second. The block is declared without an initialiser, so the
// zeros the tests expect in unoccupied slots have to come from diatovl.
zam::SemiOverlapBlock overlap(int za, int zb, const Vec& a, const Vec& b)
{
    zam::SemiOverlapBlock s;
    zam::diatovl(za, zb, std::span<const double, 3>(a), std::span<const double, 3>(b), s);
    return s;
}

// Factor from angstrom to bohr, read from the shared constants at the time of the call, so
// setconst must have run before.
double bohr() { return zam::unitcon().angs; }

// Sets the constants and then loads the parameters. The lone hydrogen atom only serves to trigger
// the load: the tests go on to read exponents of other elements from the same set.
void load_pm3()
{
    zam::setconst();
    load(Molecule{{1}, {0, 0, 0}}, "pm3");
}

// Gauss-Legendre nodes and weights on [a, b].
void gauss_legendre(int n, double a, double b, std::vector<double>& x, std::vector<double>& w)
{
    x.assign(n, 0.0);
    w.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        // Starting guess for the i-th root of the Legendre polynomial, close enough for Newton's
        // method to settle on that root. For n = 2, i = 0 it gives cos(0.942) = 0.588 against the
        // exact 0.577. The roots come out in falling order, so x runs from near b down to near a,
        // which does not matter to a sum.
        double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
        double dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = 0.0;
            // Three-term recurrence; after the loop p0 holds P_n(z) and p1 holds P_(n-1)(z), the
            // two values the derivative needs.
            for (int k = 1; k <= n; ++k) {
                const double p2 = p1;
                p1 = p0;
                p0 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p2) / k;
            }
            dp = n * (z * p0 - p1) / (z * z - 1.0);
            const double dz = p0 / dp;
            z -= dz;
            // The test follows the update, so z is already the improved root. dp still belongs to
            // the previous z, but the two differ by less than 1e-15 when the loop stops here.
            if (std::abs(dz) < 1e-15)
                break;
        }
        x[i] = 0.5 * (a + b) + 0.5 * (b - a) * z;
        // The weight on [-1, 1] is 2 / ((1 - z^2) dp^2); scaling by the half width (b - a) / 2
        // cancels the 2. With n = 1, z = 0 and dp = 1 this leaves b - a, the midpoint rule.
        w[i] = (b - a) / ((1.0 - z * z) * dp * dp);
    }
}

// The nine normalised real Slater orbitals of an atom at the origin, slot
// order s, px, py, pz, dx2-y2, dxz, dz2, dyz, dxy, at point v (bohr).
std::array<double, 9> orbitals(int n, const std::array<double, 3>& zeta, const Vec& v)
{
    // The point must not coincide with the nucleus, because the direction cosines below divide by
    // r.
    const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double pi = std::numbers::pi;
    // Builds (2n)! for the radial normalisation, for example 24 for n = 2.
    double fact = 1.0;
    for (int i = 2; i <= 2 * n; ++i)
        fact *= i;
    const auto radial = [&](double z) {
        return std::pow(2.0 * z, n + 0.5) / std::sqrt(fact) * std::pow(r, n - 1) * std::exp(-z * r);
    };
    const double x = v[0] / r, y = v[1] / r, z = v[2] / r;
    // A zero exponent marks a shell the atom does not have; its functions are set to zero instead
    // of being evaluated. The s, p and d shells share the one quantum number n.
    const double rs = radial(zeta[0]), rp = zeta[1] > 0 ? radial(zeta[1]) : 0.0, rd = zeta[2] > 0 ? radial(zeta[2]) : 0.0;
    const double cp = std::sqrt(3.0 / (4.0 * pi));
    const double cd = std::sqrt(15.0 / (4.0 * pi));
    return {rs / std::sqrt(4.0 * pi),
            rp * cp * x,
            rp * cp * y,
            rp * cp * z,
            rd * cd * 0.5 * (x * x - y * y),
            rd * cd * x * z,
            rd * std::sqrt(5.0 / (16.0 * pi)) * (3.0 * z * z - 1.0),
            rd * cd * y * z,
            rd * cd * x * y};
}

// The 9 x 9 overlap block by quadrature in prolate spheroidal coordinates
// (xi = cosh w, eta = cos v, so that the integrand is smooth everywhere).
zam::SemiOverlapBlock quadrature(int za, int zb, const Vec& a, const Vec& b)
{
    const zam::SemiParamSet& set = zam::semiparm();
    const std::array<double, 3> zeta_a = {set.zeta_s[za - 1], set.zeta_p[za - 1], set.zeta_d[za - 1]};
    const std::array<double, 3> zeta_b = {set.zeta_s[zb - 1], set.zeta_p[zb - 1], set.zeta_d[zb - 1]};
    const int na = zam::semi_nqn(za), nb = zam::semi_nqn(zb);
    // ab is the bond vector in bohr from a to b and ua its unit vector; e1 and e2 complete an
    // orthonormal frame around the bond. The atoms must not coincide, since ua divides by r.
    Vec ab{}, ua{}, e1{}, e2{};
    for (int i = 0; i < 3; ++i)
        ab[i] = (b[i] - a[i]) * bohr();
    const double r = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
    for (int i = 0; i < 3; ++i)
        ua[i] = ab[i] / r;
    // Projecting the bond out of a trial axis nearly parallel to it would leave almost nothing to
    // normalise, so y replaces x once the x component of ua reaches 0.9. Where e1 points around
    // the bond is otherwise arbitrary, as phi covers the full circle.
    const Vec trial = std::abs(ua[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    const double dot = trial[0] * ua[0] + trial[1] * ua[1] + trial[2] * ua[2];
    for (int i = 0; i < 3; ++i)
        e1[i] = trial[i] - dot * ua[i];
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& c : e1)
        c /= n1;
    e2 = {ua[1] * e1[2] - ua[2] * e1[1], ua[2] * e1[0] - ua[0] * e1[2], ua[0] * e1[1] - ua[1] * e1[0]};

    // Smallest exponent in use, which sets the slowest decay. Zero exponents of absent shells are
    // skipped because they would make the cutoff below infinite.
    double zmin = 1e9;
    for (double z : {zeta_a[0], zeta_a[1], zeta_a[2], zeta_b[0], zeta_b[1], zeta_b[2]})
        if (z > 0)
            zmin = std::min(zmin, z);
    // The distances to the two nuclei add up to r * xi, so the product of two orbitals decays at
    // least like exp(-zmin * r * xi). At this limit that is exp(-zmin * r - 45), and exp(-45) is
    // about 3e-20, so the tail left out is negligible.
    const double wmax = std::acosh(1.0 + 45.0 / (zmin * r));
    std::vector<double> wx, ww, vx, vw;
    gauss_legendre(120, 0.0, wmax, wx, ww);
    gauss_legendre(80, 0.0, std::numbers::pi, vx, vw);
    // Around the bond a product of two d functions varies no faster than cos(4 phi), which sixteen
    // equally spaced points integrate exactly apart from rounding.
    const int nphi = 16;
    zam::SemiOverlapBlock s{};
    const double half = r / 2.0;
    for (std::size_t iw = 0; iw < wx.size(); ++iw) {
        const double xi = std::cosh(wx[iw]);
        const double sh = std::sinh(wx[iw]);
        for (std::size_t iv = 0; iv < vx.size(); ++iv) {
            const double eta = std::cos(vx[iv]);
            const double sv = std::sin(vx[iv]);
            // Volume element half^3 (xi^2 - eta^2) dxi deta dphi, with sinh w and sin v from the
            // substitutions for xi and eta.
            const double weight = ww[iw] * vw[iv] * sh * sv * half * half * half * (xi * xi - eta * eta) *
                                  (2.0 * std::numbers::pi / nphi);
            const double rho = half * std::sqrt((xi * xi - 1.0) * (1.0 - eta * eta));
            for (int ip = 0; ip < nphi; ++ip) {
                const double phi = 2.0 * std::numbers::pi * (ip + 0.5) / nphi;
                Vec from_a{}, from_b{};
                for (int i = 0; i < 3; ++i) {
                    const double perp = rho * (std::cos(phi) * e1[i] + std::sin(phi) * e2[i]);
                    // The origin of the spheroidal system is the bond midpoint, with a at -half
                    // and b at +half along ua. At xi = eta = 1 the point is nucleus b: from_a is
                    // then the whole bond and from_b is zero.
                    from_a[i] = half * (xi * eta + 1.0) * ua[i] + perp;
                    from_b[i] = half * (xi * eta - 1.0) * ua[i] + perp;
                }
                const auto fa = orbitals(na, zeta_a, from_a);
                const auto fb = orbitals(nb, zeta_b, from_b);
                for (int l = 0; l < 9; ++l)
                    for (int k = 0; k < 9; ++k)
                        s[l * 9 + k] += weight * fa[k] * fb[l];
            }
        }
    }
    return s;
}

// Number of leading slots that can be occupied: s for n = 1, s and p for n = 2, s, p and d from n
// = 3 on, even if the d exponent is zero.
int slots(int z) { return zam::semi_nqn(z) == 1 ? 1 : zam::semi_nqn(z) == 2 ? 4 : 9; }

} // namespace

TEST(SemiOverlap, HydrogenPairClosedForm)
{
    load_pm3();
    const double zeta = zam::semiparm().zeta_s[0];
    for (double r : {0.5, 0.74, 1.3, 2.5}) {
        // The displacement (r, r, -r) / sqrt(3) has length r and lies off the axes, so the
        // rotation takes part in the test as well.
        const zam::SemiOverlapBlock s = overlap(1, 1, {0.2, -0.1, 0.3}, {0.2 + r / std::sqrt(3.0), -0.1 + r / std::sqrt(3.0), 0.3 - r / std::sqrt(3.0)});
        const double p = zeta * r * bohr();
        EXPECT_NEAR(sblock(s, 1, 1), std::exp(-p) * (1.0 + p + p * p / 3.0), 1e-13) << r;
        for (int k = 2; k <= 81; ++k)
            EXPECT_EQ(s[k - 1], 0.0);
    }
}

// Along +z (B above A) the molecular block is the local one with the signs of
// the opposed polar axes; along -z the sigma-odd elements change sign.
TEST(SemiOverlap, PairAlongZAxis)
{
    load_pm3();
    struct Case {
        int za, zb;
        double r;
    } cases[] = {{6, 8, 1.2}, {6, 17, 1.77}, {8, 1, 0.96}};
    for (const Case& c : cases) {
        const zam::SemiOverlapBlock up = overlap(c.za, c.zb, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3 + c.r});
        const zam::SemiOverlapBlock down = overlap(c.za, c.zb, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3 - c.r});
        const zam::SemiParamSet& set = zam::semiparm();
        const int na = zam::semi_nqn(c.za), nb = zam::semi_nqn(c.zb);
        // Reference value in the local frame of the pair; la and lb choose the s or p exponent, m
        // is 0 for sigma and 1 for pi.
        const auto local = [&](int la, int lb, int m) {
            const double za = la == 0 ? set.zeta_s[c.za - 1] : set.zeta_p[c.za - 1];
            const double zb = lb == 0 ? set.zeta_s[c.zb - 1] : set.zeta_p[c.zb - 1];
            return zam::stoovl(na, nb, la, lb, m, za, zb, c.r);
        };
        EXPECT_NEAR(sblock(up, 1, 1), local(0, 0, 0), 1e-12);
        if (nb > 1) {
            // With b above a, the negative lobe of pz on b faces a, so the overlap with s is
            // negative. In the opposite direction the positive lobe faces a.
            EXPECT_NEAR(sblock(up, 1, 4), -local(0, 1, 0), 1e-12);
            EXPECT_LT(sblock(up, 1, 4), 0.0);
            EXPECT_NEAR(sblock(down, 1, 4), local(0, 1, 0), 1e-12);
        }
        if (na > 1) {
            EXPECT_NEAR(sblock(up, 4, 1), local(1, 0, 0), 1e-12);
            EXPECT_GT(sblock(up, 4, 1), 0.0);
            EXPECT_NEAR(sblock(down, 4, 1), -local(1, 0, 0), 1e-12);
        }
        if (na > 1 && nb > 1) {
            for (const zam::SemiOverlapBlock* s : {&up, &down}) {
                // Reversing the bond flips the sign for both pz functions, and the two flips
                // cancel, so one expectation serves up and down.
                EXPECT_NEAR(sblock(*s, 4, 4), -local(1, 1, 0), 1e-12);
                EXPECT_NEAR(sblock(*s, 2, 2), local(1, 1, 1), 1e-12);
                EXPECT_NEAR(sblock(*s, 3, 3), local(1, 1, 1), 1e-12);
                EXPECT_EQ(sblock(*s, 2, 3), 0.0);
                EXPECT_EQ(sblock(*s, 2, 4), 0.0);
            }
        }
    }
}

TEST(SemiOverlap, NobleGasesHaveNoOverlap)
{
    load_pm3();
    for (int z : {2, 10, 18, 36}) {
        for (const zam::SemiOverlapBlock& s :
             {overlap(z, 6, {0, 0, 0}, {0.5, 0.6, 0.7}), overlap(6, z, {0, 0, 0}, {0.5, 0.6, 0.7})})
            for (double v : s)
                EXPECT_EQ(v, 0.0) << z;
    }
}

// The closed formulas of n <= 2 against the general expansion, over exponent
// ratios that reach every branch of the auxiliary integrals.
TEST(SemiOverlap, ClosedFormulasEqualGeneralExpansion)
{
    load_pm3();
    struct Case {
        int za, zb;
        double zsa, zpa, zsb, zpb, r;
    } cases[] = {
        {1, 1, 1.2, 0.0, 1.2, 0.0, 0.74},  {1, 1, 0.97, 0.0, 1.33, 0.0, 1.1}, {1, 6, 1.2, 0.0, 1.8, 1.68, 1.09},
        {6, 1, 1.8, 1.68, 1.2, 0.0, 1.09}, {6, 8, 1.57, 1.84, 3.80, 2.39, 1.2}, {8, 6, 3.80, 2.39, 1.57, 1.84, 1.2},
        {6, 6, 1.8, 1.7, 1.8, 1.7, 1.4},   {9, 3, 4.7, 2.5, 0.65, 0.75, 1.6},  {8, 1, 3.1, 2.5, 1.19, 0.0, 0.3},
        {7, 7, 2.03, 2.31, 2.03, 2.31, 3.5}, {1, 9, 0.97, 0.0, 4.7, 2.49, 0.92}, {5, 9, 1.53, 1.14, 4.71, 2.49, 2.3},
    };
    for (const Case& c : cases) {
        zam::SemiLocalOverlaps closed;
        zam::stoovl2(c.za, c.zsa, c.zpa, c.r, c.zb, c.zsb, c.zpb, closed);
        const int na = zam::semi_nqn(c.za), nb = zam::semi_nqn(c.zb);
        // l stays below n, so hydrogen enters with s alone and its 0.0 p exponent in the table is
        // never used here. The closed results are indexed (la * 3 + lb) * 3 + m; the p-p pi
        // overlap, for instance, is element 13.
        for (int la = 0; la < na; ++la)
            for (int lb = 0; lb < nb; ++lb)
                for (int m = 0; m <= std::min(la, lb); ++m) {
                    const double general =
                        zam::stoovl(na, nb, la, lb, m, la ? c.zpa : c.zsa, lb ? c.zpb : c.zsb, c.r);
                    EXPECT_NEAR(closed[(la * 3 + lb) * 3 + m], general, 1e-9)
                        << c.za << "-" << c.zb << " " << la << lb << m;
                }
    }
}

// s, p and d overlaps of n = 2 to 5 against a quadrature of the normalised
// orbitals; the d values carry the rounded angular factors.
TEST(SemiOverlap, MatchesNumericalQuadrature)
{
    load_pm3();
    // A writable reference to the shared set: the d exponents below are overwritten in place, at
    // index Z - 1, and both diatovl and the quadrature work from this set.
    zam::SemiParamSet& set = zam::semiparm();
    set.zeta_d[13] = 0.9;  // Si
    set.zeta_d[16] = 1.1;  // Cl
    set.zeta_d[34] = 1.3;  // Br
    set.zeta_d[52] = 1.05; // I
    struct Case {
        int za, zb;
        Vec a, b;
    } cases[] = {
        {6, 17, {0.1, -0.2, 0.3}, {1.1, 0.9, -0.7}},
        {14, 35, {-0.4, 0.2, 0.1}, {0.9, -1.5, 1.2}},
        {35, 53, {0.3, 0.0, -0.2}, {-1.4, 1.3, 1.0}},
    };
    for (const Case& c : cases) {
        const zam::SemiOverlapBlock s = overlap(c.za, c.zb, c.a, c.b);
        const zam::SemiOverlapBlock q = quadrature(c.za, c.zb, c.a, c.b);
        for (int l = 1; l <= slots(c.zb); ++l)
            for (int k = 1; k <= slots(c.za); ++k) {
                const double ref = sblock(q, k, l);
                // Elements with a d function are compared relatively, with a floor: a reference of
                // 0.2 allows 2e-6, and anything below 0.01 in size allows 1e-7.
                if (k <= 4 && l <= 4)
                    EXPECT_NEAR(sblock(s, k, l), ref, 1e-7) << c.za << "-" << c.zb << " " << k << "," << l;
                else
                    EXPECT_NEAR(sblock(s, k, l), ref, 1e-5 * std::max(std::abs(ref), 1e-2))
                        << c.za << "-" << c.zb << " " << k << "," << l;
            }
    }
    // Reloads the set so that the d exponents written above do not carry over into later tests.
    // The expectations do not return early, so this is reached after a mismatch too.
    load_pm3();
}

// Turning both atoms rigidly turns the s/p block with the rotation of the p
// functions: S' = D S D^T.
TEST(SemiOverlap, RigidRotation)
{
    load_pm3();
    const double ca = std::cos(0.7), sa = std::sin(0.7), cb = std::cos(-1.3), sb = std::sin(-1.3);
    // Rotation about z by 0.7, then about x by -1.3.
    const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}};
    // q = rx * rz; the rotation about z stands on the right and therefore acts first.
    double q[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                q[i][j] += rx[i][k] * rz[k][j];
    // Besides turning, this shifts the point by (0, 0.3, 0.6), so the test covers translation as
    // well.
    const auto turn = [&](const Vec& v) {
        Vec out{};
        for (int i = 0; i < 3; ++i)
            out[i] = q[i][0] * v[0] + q[i][1] * v[1] + q[i][2] * v[2] + 0.3 * i;
        return out;
    };
    // 4 x 4 orbital rotation of s, px, py, pz.
    double d[4][4] = {{1, 0, 0, 0}};
    // The p functions transform like the coordinates x, y, z, so q enters unchanged behind the s
    // function, which stays as it is.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d[i + 1][j + 1] = q[i][j];
    struct Case {
        int za, zb;
        Vec a, b;
    } cases[] = {{6, 17, {0.1, -0.2, 0.3}, {1.1, 0.9, -0.7}}, {8, 1, {0, 0, 0}, {0.5, 0.6, 0.4}},
                 {35, 6, {0, 0, 0}, {0, 0, 1.9}}, {53, 14, {0.2, 0.1, 0.0}, {-1.0, 1.0, 1.9}}};
    for (const Case& c : cases) {
        const zam::SemiOverlapBlock s = overlap(c.za, c.zb, c.a, c.b);
        const zam::SemiOverlapBlock t = overlap(c.za, c.zb, turn(c.a), turn(c.b));
        // Cuts the comparison to s and p, because d has no rows for the d functions of the heavier
        // atoms.
        const int na = std::min(slots(c.za), 4), nb = std::min(slots(c.zb), 4);
        for (int k = 0; k < na; ++k)
            for (int l = 0; l < nb; ++l) {
                double expect = 0.0;
                for (int a = 0; a < na; ++a)
                    for (int b = 0; b < nb; ++b)
                        expect += d[k][a] * d[l][b] * sblock(s, a + 1, b + 1);
                EXPECT_NEAR(sblock(t, k + 1, l + 1), expect, 1e-12) << c.za << "-" << c.zb << " " << k << l;
            }
    }
}
