// The functional kernels' own rules: published anchor values, closed-shell
// forms equal to the open forms at equal spins, the B97 symmetry and limits,
// the cut-offs, spin densities that round below zero, and the second
// derivatives of the P86 kernels.
#include "dft/xc_b97.hpp"
#include "dft/xc_gga.hpp"
#include "dft/xc_lda.hpp"
#include "dft/xc_p86.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

const double pi = std::acos(-1.0);
// Follows from (4 pi / 3) rs^3 rho = 1, which gives about 0.2387. It must stay below pi: constants
// at namespace scope are initialized in the order of their definition.
const double rho_rs1 = 3.0 / (4.0 * pi); // rs = 1

// Relative comparison against the wanted value. The floor 1e-300 means a wanted zero is met only
// by a practically exact zero. A NaN on either side fails, because a comparison with NaN is false.
void expect_rel(double got, double want, double tol, const char* what)
{
    EXPECT_LE(std::fabs(got - want), tol * std::max(std::fabs(want), 1e-300)) << what << ": " << got << " vs " << want;
}

// Unpolarised and fully polarised gas at rs = 1, plus one partly polarised point. The tolerances
// reflect the digits of the anchors, so 5e-8 goes with values given to seven decimals.
TEST(FunctionalForms, PublishedValuesAtRsOne)
{
    double eps = 0, va = 0, vb = 0;
    zam::pw92c(0.5 * rho_rs1, 0.5 * rho_rs1, eps, va, vb);
    EXPECT_NEAR(eps, -0.0597737, 5e-8);
    zam::pw92c(rho_rs1, 0.0, eps, va, vb);
    EXPECT_NEAR(eps, -0.0315927, 5e-8);
    // With the flag true the first argument is the total density and the second is not used as a
    // spin. This is the unpolarised gas, unlike the pw92c call with the same two densities above.
    zam::vwn5c(rho_rs1, 0.0, true, eps, va, vb);
    EXPECT_NEAR(eps, -0.0600187, 5e-8);
    zam::vwnrpa(rho_rs1, 0.0, true, eps, va, vb);
    EXPECT_NEAR(eps, -0.0793116, 5e-8);
    // zeta = (0.75 - 0.25) / 1 = 0.5, a point that also tests the interpolation between the two
    // spin limits, which the limits themselves cannot show.
    zam::vwnrpa(0.75 * rho_rs1, 0.25 * rho_rs1, false, eps, va, vb);
    EXPECT_NEAR(eps, -0.0733022944, 5e-11);
    // PZ81: the rational form from rs = 1 up, the logarithmic one below;
    // they do not join (-0.1423/2.3863 against -0.048 - 0.0116).
    zam::pz81(0.5 * rho_rs1 * (1 - 1e-12), 0.5 * rho_rs1 * (1 - 1e-12), eps, va, vb);
    // Density lowered by 1e-12 puts rs about 3e-13 above 1, on the rational side. The two branches
    // give -0.0596321 and -0.0596 here, so the tolerance 1e-10 tells which one was taken.
    EXPECT_NEAR(eps, -0.1423 / 2.3863, 1e-10);
    zam::pz81(0.5 * rho_rs1 * (1 + 1e-12), 0.5 * rho_rs1 * (1 + 1e-12), eps, va, vb);
    EXPECT_NEAR(eps, -0.0596, 1e-10);
    zam::pz81(rho_rs1 * (1 - 1e-12), 0.0, eps, va, vb);
    EXPECT_NEAR(eps, -0.0843 / 2.6592, 1e-10);
}

// Closed-shell points (rho_s, gamma = |grad rho_s|^2).
std::vector<std::array<double, 2>> closed_points()
{
    std::vector<std::array<double, 2>> points;
    for (double rho_s : {1e-9, 1e-4, 0.02, 0.4, 7.0, 3e3})
        for (double s : {0.0, 0.3, 4.0, 80.0}) {
            // s is the reduced gradient of the total density: |grad rho| = 2 kF rho s with kF =
            // cbrt(3 pi^2 rho). For rho = 2 rho_s that is cbrt(6 pi^2 rho_s), and each spin
            // carries half the gradient, hence the factor rho_s.
            const double grad = s * 2.0 * std::cbrt(6.0 * pi * pi * rho_s) * rho_s;
            points.push_back({rho_s, grad * grad});
        }
    return points;
}

// Feeds the same spin density and gradient to both forms of each kernel. The closed forms take the
// values of one spin; the factors in the comparisons below turn the open form's conventions into
// the closed form's.
TEST(FunctionalForms, ClosedShellFormsEqualTheOpenFormsAtEqualSpins)
{
    constexpr double tol = 1e-13;
    for (const auto& [rs_, g] : closed_points()) {
        const double r = rs_;
        SCOPED_TRACE(testing::Message() << "rho_s " << r << " gamma " << g);
        using Piece = zam::XSpin (*)(double, double);
        for (const auto& [closed, spin] : {std::pair<Piece, Piece>{zam::b88_closed, zam::b88_spin},
                                            {zam::optx_closed, zam::optx_spin},
                                            {zam::pbex_closed, zam::pbex_spin}}) {
            if (r <= 1e-12)
                continue; // the open forms cut such a spin off
            const zam::XSpin c = closed(r, g), o = spin(r, g);
            // Two equal spins contribute 2 e over a density of 2 r, so the closed energy per
            // electron is the spin piece's e divided by r. The potential and the gradient
            // coefficient need no such factor.
            expect_rel(c.e, o.e / r, tol, "exchange e");
            expect_rel(c.v, o.v, tol, "exchange v");
            expect_rel(c.u, o.u, tol, "exchange u");
        }
        double eps = 0, va = 0, vb = 0, faa = 0, fbb = 0, fab = 0;
        // Unlike the single-spin pieces above, this one handles both spins in one call and returns
        // the energy per electron already, so eps is compared without dividing by r.
        zam::pw91xo(r, r, g, g, eps, va, vb, faa, fbb);
        const zam::XSpin pw = zam::pw91x_closed(r, g);
        expect_rel(pw.e, eps, tol, "pw91x e");
        expect_rel(pw.v, va, tol, "pw91x v");
        // Here faa is the plain partial with respect to saa, while u multiplies the gradient
        // vector. Since d(|g|^2) = 2 g dg, the two differ by the factor 2.
        expect_rel(pw.u, 2 * faa, tol, "pw91x u");

        double faa2 = 0, fbb2 = 0;
        zam::lypo(r, r, g, g, g, eps, va, faa2, vb, fbb2, fab);
        const zam::XSpin ly = zam::lyp_closed(r, g);
        if (eps != 0.0) { // outside the open form's cut-off
            expect_rel(ly.e, eps, tol, "lyp e");
            expect_rel(ly.v, va, tol, "lyp v");
            // The alpha vector is faa2 grad rho_a + fab grad rho_b. With equal gradients it
            // collapses to (faa2 + fab) grad rho_s, and faa2 already contains the factor 2 that
            // pw91xo leaves out.
            expect_rel(ly.u, faa2 + fab, tol, "lyp u");
        } else {
            EXPECT_NE(ly.e, 0.0); // the closed form does not cut off
        }

        double ce = 0, cv = 0, cs = 0;
        // The two weights scale the local and the nonlocal part. They differ from each other and
        // from 1, so a form that swaps them or drops one cannot pass.
        zam::pw91co(r, r, g, g, g, 0.7, 0.9, eps, va, vb, faa, fbb, fab);
        zam::pw91cc(r, g, 0.7, 0.9, ce, cv, cs);
        expect_rel(ce, eps, tol, "pw91c eps");
        expect_rel(cv, va, tol, "pw91c v");
        expect_rel(cs, faa, tol, "pw91c f");

        zam::pbeco(r, r, g, g, g, eps, va, vb, faa, fbb, fab);
        EXPECT_EQ(va, vb);
        // PBE correlation depends on the gradients only through sigma = saa + sbb + 2 sab, so the
        // sab partial is twice the saa partial. Doubling is exact in binary, which allows an exact
        // comparison.
        EXPECT_EQ(fab, 2 * faa);

        zam::p86o(r, r, g, g, g, 0.6, 1.1, eps, va, vb, faa, fbb, fab);
        zam::p86c(r, g, 0.6, 1.1, ce, cv, cs);
        expect_rel(ce, eps, tol, "p86 eps");
        expect_rel(cv, va, tol, "p86 v");
        expect_rel(cs, faa, tol, "p86 v_s");

        for (const auto vwn : {zam::vwn5c, zam::vwnrpa}) {
            // A marker value: in closed mode the kernel must leave its last output alone, so
            // callers may pass a variable they still need.
            double untouched = 123.0;
            vwn(2 * r, 0.0, true, ce, cv, untouched);
            EXPECT_EQ(untouched, 123.0);
            vwn(r, r, false, eps, va, vb);
            expect_rel(ce, eps, tol, "vwn eps");
            expect_rel(cv, va, tol, "vwn v");
        }

        // Walks the coefficient sets by their enumerator values 0 to 6. A set added to the
        // enumeration needs this bound raised, here and in the symmetry test below, or it goes
        // untested.
        for (int set = 0; set < 7; ++set) {
            const zam::B97Coefficients& c = zam::b97_coefficients(zam::B97Set(set));
            double vsaa = 0, vsbb = 0, cvs = 0;
            zam::b97_open(c, r, r, g, g, eps, va, vb, vsaa, vsbb);
            zam::b97_closed(c, r, g, ce, cv, cvs);
            expect_rel(ce, eps, tol, "b97 eps");
            expect_rel(cv, va, tol, "b97 v");
            expect_rel(cvs, vsaa, tol, "b97 v_s");
        }
    }
}

// Each named entry must give bit for bit what the general kernel gives with the row of its set, so
// the comparisons are exact. Unequal spins and gradients make swapped arguments show up.
TEST(FunctionalForms, NamedB97EntriesUseTheirRows)
{
    using Open = void (*)(double, double, double, double, double&, double&, double&, double&, double&);
    using Closed = void (*)(double, double, double&, double&, double&);
    const std::array<std::tuple<Open, Closed, zam::B97Set, std::int64_t>, 4> entries{{
        {zam::b97o, zam::b97c, zam::B97Set::B97, 24},
        {zam::b971o, zam::b971c, zam::B97Set::B97_1, 25},
        {zam::b972o, zam::b972c, zam::B97Set::B97_2, 26},
        {zam::hcth407o, zam::hcth407c, zam::B97Set::Hcth407, 27},
    }};
    for (const auto& [open, closed, set, number] : entries) {
        EXPECT_EQ(zam::b97_set_of(number), set);
        std::array<double, 5> a{}, b{};
        open(0.3, 0.1, 0.02, 0.05, a[0], a[1], a[2], a[3], a[4]);
        zam::b97_open(zam::b97_coefficients(set), 0.3, 0.1, 0.02, 0.05, b[0], b[1], b[2], b[3], b[4]);
        EXPECT_EQ(a, b);
        // The closed kernels fill only the first three slots. The last two still hold the open
        // results, which have just been compared, so whole arrays can be compared again.
        closed(0.3, 0.02, a[0], a[1], a[2]);
        zam::b97_closed(zam::b97_coefficients(set), 0.3, 0.02, b[0], b[1], b[2]);
        EXPECT_EQ(a, b);
    }
    // Number 28 selects the same row as 27, so the mapping from numbers to sets is not one to one.
    EXPECT_EQ(zam::b97_set_of(28), zam::B97Set::Hcth407);
}

TEST(FunctionalForms, B97IsSymmetricAndHasItsLimits)
{
    const double cx = 0.9305257363491;
    for (int set = 0; set < 7; ++set) {
        const zam::B97Coefficients& c = zam::b97_coefficients(zam::B97Set(set));
        SCOPED_TRACE(set);
        double e1 = 0, a1 = 0, b1 = 0, sa1 = 0, sb1 = 0, e2 = 0, a2 = 0, b2 = 0, sa2 = 0, sb2 = 0;
        // The second call is the first with the two spins exchanged, so each alpha output must
        // reappear as the beta one. A small tolerance is used because exchanging the spins can
        // change the order of the sums and their last digits.
        zam::b97_open(c, 0.37, 0.08, 0.11, 0.004, e1, a1, b1, sa1, sb1);
        zam::b97_open(c, 0.08, 0.37, 0.004, 0.11, e2, a2, b2, sa2, sb2);
        expect_rel(e2, e1, 1e-14, "eps");
        expect_rel(a2, b1, 1e-14, "v_a");
        expect_rel(b2, a1, 1e-14, "v_b");
        expect_rel(sa2, sb1, 1e-14, "vs_aa");
        expect_rel(sb2, sa1, 1e-14, "vs_bb");

        // Every u tends to 1: each g tends to the sum of its coefficients.
        double sum_x = 0, sum_ss = 0, sum_ab = 0;
        // degree is the highest power of u, not the number of coefficients, so the bound is
        // inclusive: degree 2 means three terms.
        for (int k = 0; k <= c.degree; ++k) {
            sum_x += c.cx[std::size_t(k)];
            sum_ss += c.css[std::size_t(k)];
            sum_ab += c.cab[std::size_t(k)];
        }
        const double ra = 0.37, rb = 0.08;
        double ea = 0, eb = 0, et = 0, va = 0, vb = 0;
        // A gas with one spin empty gives the correlation energy of that spin alone. ess adds the
        // two such energies per volume, and eab is what remains of the full correlation energy:
        // the opposite-spin part.
        zam::pw92c(ra, 0, ea, va, vb);
        zam::pw92c(rb, 0, eb, va, vb);
        zam::pw92c(ra, rb, et, va, vb);
        const double ex = -cx * (std::pow(ra, 4.0 / 3.0) + std::pow(rb, 4.0 / 3.0));
        const double ess = ra * ea + rb * eb;
        const double eab = (ra + rb) * et - ess;
        double eps = 0, dummy = 0;
        // With gradients squared of 1e40 the smallest x^2 is about 1.4e41, and even the smallest
        // constant, 0.004, leaves 1 - u near 2e-39. That is far below double rounding, so u is 1
        // here. Only eps is read; dummy takes several outputs at once.
        zam::b97_open(c, ra, rb, 1e40, 1e40, eps, dummy, dummy, dummy, dummy);
        expect_rel(eps * (ra + rb), sum_x * ex + sum_ss * ess + sum_ab * eab, 1e-13, "large gradient");
        // No gradient: every u is 0.
        double vsaa = 0;
        zam::b97_open(c, ra, rb, 0, 0, eps, dummy, dummy, vsaa, dummy);
        expect_rel(eps * (ra + rb), c.cx[0] * ex + c.css[0] * ess + c.cab[0] * eab, 1e-13, "no gradient");
        const double ex_a = -cx * std::pow(ra, 4.0 / 3.0);
        // At u = 0 only the linear coefficient of each series survives, and du/dsaa is the series'
        // constant divided by rho_a^(8/3). The opposite-spin term is halved because its u uses the
        // mean of the two spins' x^2, so alpha supplies half.
        expect_rel(vsaa, (c.cx[1] * 0.004 * ex_a + c.css[1] * 0.2 * ra * ea + c.cab[1] * 0.006 * eab / 2) /
                             std::pow(ra, 8.0 / 3.0),
                   1e-13, "no gradient sigma partial");
    }
    // b97's published limits
    const zam::B97Coefficients& b97 = zam::b97_coefficients(zam::B97Set::B97);
    // Checks the coefficient table itself. The limits above read the same table on both sides and
    // would pass with a wrong entry.
    EXPECT_NEAR(b97.cx[0] + b97.cx[1] + b97.cx[2], 2.0648, 1e-12);
    EXPECT_NEAR(b97.css[0] + b97.css[1] + b97.css[2], 0.0356, 1e-12);
    EXPECT_NEAR(b97.cab[0] + b97.cab[1] + b97.cab[2], -2.9036, 1e-12);
}

TEST(FunctionalForms, B97AtAFullyPolarisedPoint)
{
    // Looks at the B97 form with one spin missing, then moves that spin across the 1e-15 limit to
    // find where its partials appear.
    const zam::B97Coefficients& c = zam::b97_coefficients(zam::B97Set::Hcth407);
    double eps = 0, va = 0, vb = 0, vsaa = 0, vsbb = 0;
    zam::b97_open(c, 0.2, 0.0, 0.03, 0.0, eps, va, vb, vsaa, vsbb);
    EXPECT_EQ(vb, 0.0);
    EXPECT_EQ(vsbb, 0.0);
    // only the alpha exchange and same-spin terms: the closed kernel's
    // same-spin channel at the same spin density
    double e_alone = 0, dummy = 0;
    zam::b97_open(c, 0.2, 1e-16, 0.03, 0.0, e_alone, dummy, dummy, dummy, dummy);
    // Compared as energies per volume, because eps is per electron and the two calls have slightly
    // different total densities. The 1e-16 of beta lies under the limit and must add no energy of
    // its own.
    expect_rel(eps * 0.2, e_alone * (0.2 + 1e-16), 1e-15, "polarised energy");
    double m_eps = 0, m_va = 0, m_vb = 0, m_vsaa = 0, m_vsbb = 0;
    // The same point with the spins exchanged. Only one spin contributes, so no sum changes its
    // order and the results must agree exactly.
    zam::b97_open(c, 0.0, 0.2, 0.0, 0.03, m_eps, m_va, m_vb, m_vsaa, m_vsbb);
    EXPECT_EQ(m_eps, eps);
    EXPECT_EQ(m_vb, va);
    EXPECT_EQ(m_vsbb, vsaa);
    // 1e-15 counts as present, just below does not
    zam::b97_open(c, 0.2, 1e-15, 0.03, 1e-33, eps, va, vb, vsaa, vsbb);
    EXPECT_NE(vb, 0.0);
    zam::b97_open(c, 0.2, 0.99e-15, 0.03, 1e-33, eps, va, vb, vsaa, vsbb);
    EXPECT_EQ(vb, 0.0);
}

// Probes each limit from both sides, with arguments chosen so that only the limit in question can
// cause the zero. The limits differ between kernels and often remove only the gradient coefficient
// while the energy stays.
TEST(FunctionalForms, CutOffs)
{
    using Piece = zam::XSpin (*)(double, double);
    // B88 and OPTX: a spin at or below 1e-12 gives nothing in the open form;
    // the closed form has no density cut-off.
    for (Piece spin : {zam::b88_spin, zam::optx_spin}) {
        // The gradient is not zero, so the zeros come from the density limit: x = sqrt(1e-30) /
        // (1e-12)^(4/3) = 10, far above the limit on x.
        const zam::XSpin cut = spin(1e-12, 1e-30);
        EXPECT_EQ(cut.e, 0.0);
        EXPECT_EQ(cut.v, 0.0);
        EXPECT_EQ(cut.u, 0.0);
        EXPECT_NE(spin(1.01e-12, 1e-30).e, 0.0);
    }
    EXPECT_NE(zam::b88_closed(1e-13, 1e-32).e, 0.0);
    // zero gradient: no correction at all; x below 1e-12: no coefficient
    for (Piece piece : {zam::b88_spin, zam::optx_spin, zam::pbex_spin, zam::b88_closed, zam::optx_closed,
                        zam::pbex_closed, zam::pw91x_closed}) {
        // These pieces return only what is added to the local exchange, so at zero gradient even
        // the energy must vanish, not just the coefficient.
        const zam::XSpin z = piece(0.3, 0.0);
        EXPECT_EQ(z.e, 0.0);
        EXPECT_EQ(z.v, 0.0);
        EXPECT_EQ(z.u, 0.0);
    }
    // At unit density x is simply the square root of the second argument: 0.99e-24 gives
    // 0.995e-12, just under the limit, and 1.01e-24 gives 1.005e-12, just over it.
    EXPECT_EQ(zam::b88_spin(1.0, 0.99e-24).u, 0.0);
    EXPECT_NE(zam::b88_spin(1.0, 1.01e-24).u, 0.0);
    // PBE and PW91 exchange: spins at or below 1e-15, gradients at or below 1e-15
    EXPECT_EQ(zam::pbex_spin(1e-15, 1e-31).e, 0.0);
    EXPECT_NE(zam::pbex_spin(1.01e-15, 1e-31).e, 0.0);
    // The gradient limit applies to the squared gradient itself, not to x. It removes the
    // coefficient u alone; the next line shows that the energy survives.
    EXPECT_EQ(zam::pbex_spin(1e-6, 1e-15).u, 0.0);
    EXPECT_NE(zam::pbex_spin(1e-6, 1e-15).e, 0.0);
    EXPECT_EQ(zam::pw91x_closed(1e-6, 1e-15).u, 0.0);
    double eps = 0, va = 0, vb = 0, faa = 0, fbb = 0, fab = 0;
    zam::pw91xo(0.2, 1e-15, 0.01, 1e-20, eps, va, vb, faa, fbb);
    EXPECT_EQ(vb, 0.0);
    EXPECT_EQ(fbb, 0.0);
    // The limit acts per spin: alpha's squared gradient sits on it and loses its coefficient,
    // while beta's is above it and keeps its own.
    zam::pw91xo(0.2, 1e-3, 1e-15, 1e-8, eps, va, vb, faa, fbb);
    EXPECT_EQ(faa, 0.0);
    EXPECT_NE(fbb, 0.0);

    // LYP where omega is below 1e-20 (very low and very high density): the
    // open form keeps the point as the closed form does, so equal spins
    // give the closed values.
    double faa2 = 0, fbb2 = 0;
    // The totals are 1e-10 and 1e7. At the low end the exponential in omega makes it tiny; at the
    // high end the power rho^(-11/3) alone is about 2e-26.
    for (double rho_s : {5e-11, 5e6}) {
        SCOPED_TRACE(rho_s);
        zam::lypo(rho_s, rho_s, 1e-3, 1e-3, 1e-3, eps, va, faa2, vb, fbb2, fab);
        const zam::XSpin closed = zam::lyp_closed(rho_s, 1e-3);
        EXPECT_NE(closed.e, 0.0);
        EXPECT_NEAR(eps, closed.e, 1e-13 * std::fabs(closed.e));
        EXPECT_NEAR(va, closed.v, 1e-13 * std::fabs(closed.v));
        EXPECT_EQ(va, vb);
        // The added 1e-300 keeps the bound above zero where the coefficient itself is vanishingly
        // small.
        EXPECT_NEAR(faa2 + fab, closed.u, 1e-13 * std::fabs(closed.u) + 1e-300);
    }
    // The outputs still hold values from the loop above, so this shows that an empty point writes
    // its zeros and does not merely return early.
    zam::lypo(0.0, 0.0, 0.0, 0.0, 0.0, eps, va, faa2, vb, fbb2, fab);
    EXPECT_EQ((std::array<double, 6>{eps, va, faa2, vb, fbb2, fab}), (std::array<double, 6>{}));
    // an empty spin: no potential or same-spin coefficient, but the cross
    // coefficient stays (the beta vector is fab grad rho_a)
    zam::lypo(0.3, 1e-12, 0.05, 0.0, 0.0, eps, va, faa2, vb, fbb2, fab);
    EXPECT_EQ(vb, 0.0);
    EXPECT_EQ(fbb2, 0.0);
    EXPECT_NE(fab, 0.0);
    EXPECT_NE(va, 0.0);

    // PW91 and PBE correlation at zero gradient (or no nonlocal weight):
    // the weighted PW92 and no gradient partials.
    double pe = 0, pa = 0, pb = 0;
    zam::pw92c(0.3, 0.1, pe, pa, pb);
    // Three ways to switch the gradient part off: no gradient, one just under the limit 1e-15, and
    // a real gradient with nonlocal weight zero.
    for (const auto& [sigma, wnl] : {std::pair{0.0, 1.0}, {0.99e-15, 1.0}, {0.5, 0.0}}) {
        zam::pw91co(0.3, 0.1, sigma, 0.0, 0.0, 0.8, wnl, eps, va, vb, faa, fbb, fab);
        EXPECT_DOUBLE_EQ(eps, 0.8 * pe);
        EXPECT_DOUBLE_EQ(va, 0.8 * pa);
        EXPECT_DOUBLE_EQ(vb, 0.8 * pb);
        EXPECT_EQ(faa, 0.0);
        EXPECT_EQ(fab, 0.0);
        double ce = 0, cv = 0, cs = 0;
        // The closed kernel takes the squared gradient of one spin. With equal spins sigma is four
        // times that, so dividing by 4 puts both kernels at the same sigma and on the same side of
        // the limit.
        zam::pw91cc(0.2, sigma / 4, 0.8, wnl, ce, cv, cs);
        zam::pw92c(0.2, 0.2, pe, pa, pb);
        EXPECT_DOUBLE_EQ(ce, 0.8 * pe);
        EXPECT_DOUBLE_EQ(cv, 0.8 * pa);
        EXPECT_EQ(cs, 0.0);
        // Restores the open-shell reference that the closed check has overwritten. The next pass
        // needs it, and so does the PBE check after the loop.
        zam::pw92c(0.3, 0.1, pe, pa, pb);
    }
    zam::pbeco(0.3, 0.1, 0.0, 0.0, 0.0, eps, va, vb, faa, fbb, fab);
    EXPECT_EQ(eps, pe);
    EXPECT_EQ(va, pa);
    EXPECT_EQ(vb, pb);
    EXPECT_EQ(fbb, 0.0);

    // P86: below sigma = 1e-15 the weighted PZ81 alone; each weight alone
    double ze = 0, za = 0, zb = 0;
    zam::pz81(0.3, 0.1, ze, za, zb);
    zam::p86o(0.3, 0.1, 0.5e-15, 0.0, 0.0, 0.7, 1.0, eps, va, vb, faa, fbb, fab);
    EXPECT_DOUBLE_EQ(eps, 0.7 * ze);
    EXPECT_DOUBLE_EQ(va, 0.7 * za);
    EXPECT_EQ(faa, 0.0);
    EXPECT_EQ(fab, 0.0);
    double e1 = 0, a1 = 0, b1 = 0, s1 = 0, s2 = 0, s3 = 0;
    // Local weight zero isolates the gradient part. The next call, with both weights 1, must then
    // be this result plus plain PZ81 in energy and potential.
    zam::p86o(0.3, 0.1, 0.02, 0.01, 0.004, 0.0, 1.0, e1, a1, b1, s1, s2, s3);
    zam::p86o(0.3, 0.1, 0.02, 0.01, 0.004, 1.0, 1.0, eps, va, vb, faa, fbb, fab);
    EXPECT_DOUBLE_EQ(eps, e1 + ze);
    EXPECT_DOUBLE_EQ(vb, b1 + zb);
    // PZ81 has no gradient dependence, so adding it may not change the gradient partials by a
    // single bit.
    EXPECT_EQ(faa, s1);
    EXPECT_EQ(fab, 2 * s1);
    zam::p86o(0.3, 0.1, 0.02, 0.01, 0.004, 1.0, 0.0, eps, va, vb, faa, fbb, fab);
    EXPECT_EQ(eps, ze);
    EXPECT_EQ(faa, 0.0);
}

// Plain densities (from density derivatives) can round slightly below zero:
// every open-shell piece treats such a spin as empty, with finite results.
TEST(FunctionalForms, SpinDensitiesBelowZeroCountAsEmpty)
{
    const double neg = -1e-9; // large enough to move zeta past 1 if it were used
    // Finiteness is checked separately because two equal infinities would pass the comparison. A
    // zeta past 1 would show as NaN: for 0.3 and -1e-9 it is about 1 + 6.7e-9, and a fractional
    // power of the negative 1 - zeta is not a number.
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        for (double x : a)
            EXPECT_TRUE(std::isfinite(x));
        EXPECT_EQ(a, b);
    };
    // Shared by the blocks below. A kernel with three or five outputs leaves the remaining slots
    // as the previous pair of calls left them, the same in both vectors once that pair has
    // matched.
    std::vector<double> a(6), b(6);
    zam::vwnrpa(0.3, neg, false, a[0], a[1], a[2]);
    zam::vwnrpa(0.3, 0.0, false, b[0], b[1], b[2]);
    same(a, b);
    zam::vwn5c(neg, 0.3, false, a[0], a[1], a[2]);
    zam::vwn5c(0.0, 0.3, false, b[0], b[1], b[2]);
    same(a, b);
    zam::pw92c(0.3, neg, a[0], a[1], a[2]);
    zam::pw92c(0.3, 0.0, b[0], b[1], b[2]);
    same(a, b);
    // The second factor is 4/3 of the first, as differentiating c rho^(4/3) requires for the
    // potential.
    zam::slater_open(0.3, neg, -0.93, -1.24, a[0], a[1], a[2]);
    zam::slater_open(0.3, 0.0, -0.93, -1.24, b[0], b[1], b[2]);
    same(a, b);
    zam::lypo(0.3, neg, 0.02, 0.0, 0.0, a[0], a[1], a[2], a[3], a[4], a[5]);
    zam::lypo(0.3, 0.0, 0.02, 0.0, 0.0, b[0], b[1], b[2], b[3], b[4], b[5]);
    same(a, b);
    zam::pbeco(neg, 0.3, 0.0, 0.02, 0.0, a[0], a[1], a[2], a[3], a[4], a[5]);
    zam::pbeco(0.0, 0.3, 0.0, 0.02, 0.0, b[0], b[1], b[2], b[3], b[4], b[5]);
    same(a, b);
    zam::pw91co(0.3, neg, 0.02, 0.0, 0.0, 1, 1, a[0], a[1], a[2], a[3], a[4], a[5]);
    zam::pw91co(0.3, 0.0, 0.02, 0.0, 0.0, 1, 1, b[0], b[1], b[2], b[3], b[4], b[5]);
    same(a, b);
    zam::pw91xo(0.3, neg, 0.02, 0.0, a[0], a[1], a[2], a[3], a[4]);
    zam::pw91xo(0.3, 0.0, 0.02, 0.0, b[0], b[1], b[2], b[3], b[4]);
    same(a, b);
    zam::p86o(0.3, neg, 0.02, 0.0, 0.0, 1, 1, a[0], a[1], a[2], a[3], a[4], a[5]);
    zam::p86o(0.3, 0.0, 0.02, 0.0, 0.0, 1, 1, b[0], b[1], b[2], b[3], b[4], b[5]);
    same(a, b);
    zam::b97o(neg, 0.3, 0.0, 0.02, a[0], a[1], a[2], a[3], a[4]);
    zam::b97o(0.0, 0.3, 0.0, 0.02, b[0], b[1], b[2], b[3], b[4]);
    same(a, b);
}

// p86d2's outputs by position - 8.
std::array<double, 21> positions(const zam::P86Second& s)
{
    // Index 0 is position 8 and index 20 is position 28: the energy and five first derivatives,
    // then second derivatives in density pairs, density with gradient, and gradient pairs. The
    // first six follow p86o's output order, with sbb before sab.
    return {s.eps,    s.va,     s.vb,     s.vsaa,   s.vsbb,     s.vsab,     s.vaa,      s.vbb,      s.vab,      s.va_saa,   s.va_sbb,
            s.va_sab, s.vb_saa, s.vb_sbb, s.vb_sab, s.vsaa_saa, s.vsbb_sbb, s.vsab_sab, s.vsaa_sbb, s.vsaa_sab, s.vsbb_sab};
}

TEST(FunctionalForms, PZ81SecondDerivativesAndFullPolarisation)
{
    // These densities have rs of about 6.2, 1.7, 0.43 and 0.11, two on each side of the join at rs
    // = 1. Steps of 1e-5 relative size cannot reach across it.
    for (double rho : {1e-3, 0.05, 3.0, 200.0})
        for (double zeta : {-0.7, 0.0, 0.3, 0.95}) {
            const double ra = 0.5 * rho * (1 + zeta), rb = 0.5 * rho * (1 - zeta);
            std::array<double, 6> d{};
            zam::pz81d2(ra, rb, d[0], d[1], d[2], d[3], d[4], d[5]);
            auto first = [](double a, double b) {
                std::array<double, 6> o{};
                zam::pz81d2(a, b, o[0], o[1], o[2], o[3], o[4], o[5]);
                return std::array<double, 2>{o[1], o[2]};
            };
            // Steps are relative to each spin's own density, so the smaller spin stays positive
            // even at zeta = 0.95.
            const double ha = 1e-5 * ra, hb = 1e-5 * rb;
            const auto pa = first(ra + ha, rb), ma = first(ra - ha, rb);
            const auto pb = first(ra, rb + hb), mb = first(ra, rb - hb);
            // The largest of the three sets the tolerance: a much smaller one carries the absolute
            // error of the differences and could not meet a relative bound of its own.
            const double scale = std::max({std::fabs(d[3]), std::fabs(d[4]), std::fabs(d[5])});
            EXPECT_NEAR((pa[0] - ma[0]) / (2 * ha), d[3], 1e-7 * scale) << rho << " " << zeta;
            EXPECT_NEAR((pb[1] - mb[1]) / (2 * hb), d[4], 1e-7 * scale) << rho << " " << zeta;
            EXPECT_NEAR((pb[0] - mb[0]) / (2 * hb), d[5], 1e-7 * scale) << rho << " " << zeta;
            // The mixed derivative is tested twice, here as the change of vb with alpha and above
            // as the change of va with beta. One stored value has to satisfy both.
            EXPECT_NEAR((pa[1] - ma[1]) / (2 * ha), d[5], 1e-7 * scale) << rho << " " << zeta;
            std::array<double, 3> one{};
            zam::pz81(ra, rb, one[0], one[1], one[2]);
            EXPECT_EQ(one[0], d[0]);
            EXPECT_EQ(one[1], d[1]);
            EXPECT_EQ(one[2], d[2]);
        }
    // zeta = +-1: every output of every P86 kernel is finite
    for (const auto& [ra, rb] : {std::pair{0.4, 0.0}, {0.0, 0.4}, {1e-9, 0.0}}) {
        std::array<double, 6> d{};
        zam::pz81d2(ra, rb, d[0], d[1], d[2], d[3], d[4], d[5]);
        for (double x : d)
            EXPECT_TRUE(std::isfinite(x));
        zam::P86Second s;
        zam::p86d2(ra, rb, 0.3 * ra, 0.3 * rb, 0.0, 1.0, 1.0, s);
        for (double x : positions(s))
            EXPECT_TRUE(std::isfinite(x));
        // Left out for the density 1e-9: sqrt(3e-10) / (1e-9)^(7/6) is about 5e5, and the
        // exponential damping of P86 can then underflow to zero.
        if (ra + rb > 0.1) {
            EXPECT_NE(s.vsaa + s.vsbb, 0.0);
        }
        zam::p86o(ra, rb, 0.3 * ra, 0.3 * rb, 0.0, 1.0, 1.0, d[0], d[1], d[2], d[3], d[4], d[5]);
        for (double x : d)
            EXPECT_TRUE(std::isfinite(x));
    }
}

// Differences p86d2's own first derivatives to test its second ones, after checking that those
// first derivatives are exactly p86o's. An error in the first derivatives themselves is not
// visible here.
TEST(FunctionalForms, P86SecondDerivativesMatchDifferencesOfTheFirst)
{
    const double wl = 0.8, wnl = 1.3;
    for (double rho : {2e-3, 0.1, 3.0, 400.0})
        for (double zeta : {-0.999, -0.4, 0.0, 0.6})
            for (double s : {0.0, 0.7, 5.0}) {
                const double ra = 0.5 * rho * (1 + zeta), rb = 0.5 * rho * (1 - zeta);
                const double grad = s * 2.0 * std::cbrt(3.0 * pi * pi * rho) * rho;
                // Each invariant shrinks with the density of its spin. sab^2 / (saa sbb) is ra rb
                // / (15 rho^2), at most 1/60, so the three always belong to two possible gradient
                // vectors.
                std::array<double, 5> x{ra, rb, 0.3 * grad * grad * ra / rho, 0.1 * grad * grad * ra * rb / (rho * rho),
                                        0.5 * grad * grad * rb / rho};
                SCOPED_TRACE(testing::Message() << ra << " " << rb << " " << x[2] << " " << x[3] << " " << x[4]);
                zam::P86Second d2;
                zam::p86d2(x[0], x[1], x[2], x[3], x[4], wl, wnl, d2);
                std::array<double, 6> first{};
                zam::p86o(x[0], x[1], x[2], x[3], x[4], wl, wnl, first[0], first[1], first[2], first[3], first[4],
                          first[5]);
                const std::array<double, 21> pos = positions(d2);
                for (std::size_t k = 0; k < 6; ++k)
                    EXPECT_EQ(pos[k], first[k]) << "position " << k + 8;
                // d(first derivative j)/d(variable v) by central differences,
                // against positions 14 to 28 (variables: ra, rb, saa, sbb, sab)
                auto grad_of = [&](std::size_t v, double h) {
                    std::array<double, 5> up = x, down = x;
                    up[v] += h;
                    down[v] -= h;
                    zam::P86Second p, m;
                    zam::p86d2(up[0], up[1], up[2], up[3], up[4], wl, wnl, p);
                    zam::p86d2(down[0], down[1], down[2], down[3], down[4], wl, wnl, m);
                    const std::array<double, 21> a = positions(p), b = positions(m);
                    std::array<double, 5> out{};
                    // The offset j + 1 skips the energy at index 0, so the differences cover the
                    // five first derivatives only.
                    for (std::size_t j = 0; j < 5; ++j)
                        out[j] = (a[j + 1] - b[j + 1]) / (2 * h);
                    return out; // d/dv of (va, vb, vsaa, vsbb, vsab)
                };
                // Richardson over steps h and h/2
                auto richardson = [&](std::size_t v, double h) {
                    // A central difference errs by c h^2. With coarse = D + c h^2 and fine = D + c
                    // h^2 / 4, the combination (4 fine - coarse) / 3 gives D and leaves an error
                    // of order h^4.
                    const std::array<double, 5> coarse = grad_of(v, h), fine = grad_of(v, h / 2);
                    std::array<double, 5> out{};
                    for (std::size_t j = 0; j < 5; ++j)
                        out[j] = (4 * fine[j] - coarse[j]) / 3;
                    return out;
                };
                const double rs = std::cbrt(3.0 / (4.0 * pi * rho));
                // A step of 1e-3 relative size in a density moves rs by roughly a third of that at
                // most, so the margin 1e-2 keeps both difference points on one side of the PZ81
                // join.
                if (std::fabs(rs - 1.0) < 1e-2)
                    continue;
                // the second derivatives in the layout's order
                const std::array<std::array<double, 5>, 5> table{{
                    {pos[6], pos[8], pos[9], pos[10], pos[11]},   // d/d ra of va, vb, vsaa, vsbb, vsab
                    {pos[8], pos[7], pos[12], pos[13], pos[14]},  // d/d rb
                    {pos[9], pos[12], pos[15], pos[18], pos[19]}, // d/d saa
                    {pos[10], pos[13], pos[18], pos[16], pos[20]}, // d/d sbb
                    {pos[11], pos[14], pos[19], pos[20], pos[17]}, // d/d sab
                }};
                // x holds the arguments in the kernel's order (ra, rb, saa, sbb, sab)
                const std::array<std::size_t, 5> var{0, 1, 2, 3, 4};
                // Row v of the table holds the derivatives by variable v. A mixed derivative
                // stands in two rows, so it is tested through differences in each of its two
                // variables.
                for (std::size_t v = 0; v < 5; ++v) {
                    const double x0 = x[var[v]];
                    const double h = 1e-3 * (x0 != 0 ? std::fabs(x0) : 1.0);
                    // Happens at s = 0. A central difference would need a negative squared
                    // gradient on its lower side, so these rows are skipped; the density rows
                    // still test the mixed entries there.
                    if (v >= 2 && x0 == 0)
                        continue;
                    const std::array<double, 5> numeric = richardson(var[v], h);
                    // The row's largest entry sets the scale, since the difference error is shared
                    // by the row. The small term in the energy below leaves room for rounding
                    // where the whole row is tiny.
                    double scale = 0;
                    for (double t : table[v])
                        scale = std::max(scale, std::fabs(t));
                    for (std::size_t j = 0; j < 5; ++j)
                        EXPECT_LE(std::fabs(numeric[j] - table[v][j]), 1e-7 * scale + 1e-12 * std::fabs(first[0]))
                            << "d/d var " << v << " of output " << j << ": " << table[v][j] << " vs " << numeric[j];
                }
            }
}

} // namespace
