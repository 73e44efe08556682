// The functional second-derivative routines: their energies and first
// partials against the SCF kernels of the same terms, their second partials
// against libxc (data/xc_reference_d2.txt, see its first lines) and against
// central differences of their own first partials, and the cut-offs, limits
// and symmetries they promise.
#include "xc_second_routines.hpp"

#include "dft/hessian/hyperdual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xc2test;

// The generator writes 5 densities x 6 polarisations x 3 gradients of
// spin-resolved points first, then the one-spin points of the exchange terms.
constexpr int spin_resolved_points = 90;

struct Fixture {
    std::map<int, Point> points;
    struct Row {
        std::string name;
        int point;
        std::array<std::array<double, 5>, 5> h{};
    };
    std::vector<Row> rows;
};

const Fixture& fixture()
{
    static const Fixture fx = [] {
        Fixture f;
        std::ifstream in(std::string(ZAM_TEST_DATA) + "/xc_reference_d2.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string name;
            int index = 0;
            words >> name >> index;
            if (name == "point") {
                Point p;
                words >> p.ra >> p.rb >> p.saa >> p.sab >> p.sbb;
                f.points[index] = p;
                continue;
            }
            // libxc's order: v2rho2 (aa ab bb), v2rhosigma (a.aa a.ab a.bb
            // b.aa b.ab b.bb), v2sigma2 (aa.aa aa.ab aa.bb ab.ab ab.bb bb.bb)
            static constexpr std::array<std::array<std::size_t, 2>, 15> at{{{RA, RA},
                                                                            {RA, RB},
                                                                            {RB, RB},
                                                                            {RA, SAA},
                                                                            {RA, SAB},
                                                                            {RA, SBB},
                                                                            {RB, SAA},
                                                                            {RB, SAB},
                                                                            {RB, SBB},
                                                                            {SAA, SAA},
                                                                            {SAA, SAB},
                                                                            {SAA, SBB},
                                                                            {SAB, SAB},
                                                                            {SAB, SBB},
                                                                            {SBB, SBB}}};
            Fixture::Row row{name, index, {}};
            for (const auto& ij : at) {
                double v = 0;
                words >> v;
                row.h[ij[0]][ij[1]] = row.h[ij[1]][ij[0]] = v;
            }
            f.rows.push_back(row);
        }
        return f;
    }();
    return fx;
}

// The three blocks of the second partials: density-density, density-gradient
// and gradient-gradient. A value is measured against the largest reference
// of its block, so that a partial that nearly vanishes is not asked for
// digits its neighbours do not have.
int block_of(std::size_t i, std::size_t j) { return int(i >= SAA) + int(j >= SAA); }

void expect_second(const std::array<std::array<double, 5>, 5>& got, const std::array<std::array<double, 5>, 5>& want,
                   const Vars& vars, double tol, const std::string& where)
{
    std::array<double, 3> scale{};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            if (vars[i] && vars[j])
                scale[std::size_t(block_of(i, j))] =
                    std::max(scale[std::size_t(block_of(i, j))], std::fabs(want[i][j]));
    static const char* names[5] = {"ra", "rb", "saa", "sab", "sbb"};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            if (!vars[i] || !vars[j])
                continue;
            EXPECT_LE(std::fabs(got[i][j] - want[i][j]), tol * scale[std::size_t(block_of(i, j))])
                << where << " d2/d" << names[i] << "d" << names[j] << " got " << got[i][j] << " want "
                << want[i][j];
        }
}

bool b97_family(const std::string& name) { return name.rfind("b97", 0) == 0 || name.rfind("hcth", 0) == 0; }

TEST(XcSecondRoutines, SecondPartialsAgreeWithLibxc)
{
    const Fixture& fx = fixture();
    ASSERT_GT(fx.rows.size(), 1000u);
    std::map<std::string, int> compared;
    for (const Fixture::Row& row : fx.rows) {
        const Routine& r = routine(row.name);
        const Point& p = fx.points.at(row.point);
        Vars vars = r.vars(p);
        const double rho = p.ra + p.rb;
        // Where the first-partial comparison (test_functionals_kernels) has
        // to be looser, for the reasons given there, so is this one: VWN5's
        // stiffness amplitude and PBE's exact f''(0) off zeta = 0, PW91's
        // unmodified PW92 and rounded constants, libxc's PW92 rounding at
        // the lowest densities (which the B97 sigma partials divide by
        // rho^(8/3)).
        // Unlike the first partials, the density curvature sees the spin
        // stiffness even at zeta = 0 (through f''(0) of the interpolation),
        // so VWN5's amplitude (8.5e-7 apart) and PBE's exact f''(0) (4e-8
        // apart) count at every zeta. (The VWN5 formula here with libxc's
        // amplitude -1/(6 pi^2) matched these rows to 7e-14 of their block.)
        double tol = 1e-10;
        if (row.name == "vwn5")
            tol = 1e-6;
        if (row.name == "pbec")
            tol = 1e-6;
        // LYP vanishes identically along an empty spin, so the present
        // spin's own partials are exactly 0 there, where libxc's carry its
        // density threshold (to 1e-10), and libxc's partials across to the
        // empty spin are up to 10% off (the differences of the first partials
        // confirm these routines' values).
        if (row.name == "lyp" && (p.ra == 0 || p.rb == 0))
            vars = {};
        if (row.name == "pw91c")
            tol = 5e-4;
        const bool pw92_based = row.name == "pw92" || row.name == "pbec" || b97_family(row.name);
        if (pw92_based && rho < 1e-6)
            tol = std::max(tol, 2e-7);
        if (b97_family(row.name) && rho < 1e-6)
            tol = 1e-5;
        // PZ81's two forms do not join at rs = 1.
        const double rs = std::cbrt(3.0 / (4.0 * std::acos(-1.0) * rho));
        if ((row.name == "pz81" || row.name == "p86") && std::fabs(rs - 1.0) < 1e-9)
            continue;
        const std::string where = row.name + " point " + std::to_string(row.point);
        expect_second(r.eval(p).h, row.h, vars, tol, where);
        ++compared[row.name];
    }
    EXPECT_EQ(compared.size(), routines().size());
}

// Central differences of a routine's own first partials: every second
// partial is the derivative of the first partial it belongs to.
TEST(XcSecondRoutines, SecondPartialsDifferentiateTheFirst)
{
    const Fixture& fx = fixture();
    const double pi = std::acos(-1.0);
    for (const Routine& r : routines()) {
        for (const auto& [index, p] : fx.points) {
            const bool one_spin = index >= spin_resolved_points;
            if (r.exchange != one_spin)
                continue;
            Vars vars = r.vars(p);
            // away from the cut-offs: no variable within a step of one, and
            // the kinks of PZ81 (rs = 1) and of the sigma cut avoided
            const double rho = p.ra + p.rb;
            const double sigma = p.saa + p.sbb + 2 * p.sab;
            if (sigma > 0 && sigma < 1e-12)
                continue;
            if (p.ra < 1e-9 && p.ra > 0)
                continue;
            if ((r.name == "pz81" || r.name == "p86") &&
                std::fabs(std::cbrt(3.0 / (4.0 * pi * rho)) - 1.0) < 1e-3)
                continue;
            const Full at = r.eval(p);
            // where the gradient part is lost in the rounding of the local
            // part (P86 at large reduced gradients), its partials are noise
            const double gradient_part =
                std::fabs(p.saa * at.d[SAA]) + std::fabs(p.sab * at.d[SAB]) + std::fabs(p.sbb * at.d[SBB]);
            const double density_part = std::fabs(p.ra * at.d[RA]) + std::fabs(p.rb * at.d[RB]);
            if (gradient_part < 1e-10 * density_part)
                vars[SAA] = vars[SAB] = vars[SBB] = false;
            // Central differences at h and h/2, Richardson-combined, for two
            // step sizes: the larger loses digits where the function bends
            // fast (LYP's exponential at 1e-10), the smaller where the first
            // partials are themselves cancellations (PBE at large gradients);
            // a wrong formula misses both.
            using Matrix = std::array<std::array<double, 5>, 5>;
            std::array<Matrix, 2> fd{};
            std::array<std::array<bool, 5>, 5> taken{};
            // PBE, PW91 and P86 correlation see the gammas only through
            // sigma: their steps are a fraction of sigma, not of a gamma
            // that may be a tiny part of it.
            const bool through_sigma = r.name == "pbec" || r.name == "pw91c" || r.name == "p86";
            for (std::size_t j = 0; j < 5; ++j) {
                const std::array<double, 5> x{p.ra, p.rb, p.saa, p.sab, p.sbb};
                const double size = through_sigma && j >= SAA ? sigma : x[j];
                if (!vars[j] || size <= 0.0)
                    continue;
                auto central = [&](double h, std::size_t i) {
                    std::array<double, 5> y = x, z = x;
                    y[j] += h;
                    z[j] -= h;
                    const Full plus = r.eval(Point{y[0], y[1], y[2], y[3], y[4]});
                    const Full minus = r.eval(Point{z[0], z[1], z[2], z[3], z[4]});
                    return (plus.d[i] - minus.d[i]) / (2 * h);
                };
                // a mixed density-gradient partial is taken along the
                // density, whose steps move the function far more
                for (std::size_t i = 0; i < 5; ++i) {
                    if (!vars[i] || (j >= SAA && i < SAA))
                        continue;
                    for (std::size_t s = 0; s < 2; ++s) {
                        const double h = (s == 0 ? 1e-3 : 1e-4) * size;
                        fd[s][i][j] = fd[s][j][i] = (4 * central(0.5 * h, i) - central(h, i)) / 3;
                    }
                    taken[i][j] = taken[j][i] = true;
                }
            }
            std::array<double, 3> scale{};
            for (std::size_t i = 0; i < 5; ++i)
                for (std::size_t j = 0; j < 5; ++j)
                    if (taken[i][j])
                        scale[std::size_t(block_of(i, j))] =
                            std::max(scale[std::size_t(block_of(i, j))], std::fabs(fd[0][i][j]));
            for (std::size_t i = 0; i < 5; ++i)
                for (std::size_t j = 0; j <= i; ++j) {
                    if (!taken[i][j])
                        continue;
                    const double error =
                        std::min(std::fabs(at.h[i][j] - fd[0][i][j]), std::fabs(at.h[i][j] - fd[1][i][j]));
                    EXPECT_LE(error, 1e-6 * scale[std::size_t(block_of(i, j))])
                        << r.name << " point " << index << " (" << i << ", " << j << ") got " << at.h[i][j]
                        << " differences " << fd[0][i][j] << ", " << fd[1][i][j];
                }
        }
    }
}

// Energy and first partials against the SCF kernels, to rounding: the
// Hessian has to differentiate the energy the SCF minimised.
TEST(XcSecondRoutines, EnergyAndFirstPartialsAreTheScfKernels)
{
    const Fixture& fx = fixture();
    for (const xctest::Kernel& k : xctest::kernels()) {
        const Routine& r = routine(k.name);
        const bool gradient_correlation = k.name == "pbec" || k.name == "pw91c";
        for (const auto& [index, p] : fx.points) {
            const bool one_spin = index >= spin_resolved_points;
            if (k.one_spin != one_spin)
                continue;
            xctest::Mask mask = k.mask(p);
            if (k.one_spin)
                mask[2] = mask[4] = mask[5] = false;
            // B88 and OPTX cut their gradient partial where |grad rho_s| <=
            // 1e-12, the SCF kernels where x <= 1e-12: apart only in the
            // near-empty tail where the gradient partial is the cut's.
            if ((k.name == "b88" || k.name == "optx") && std::sqrt(p.saa) <= 1e-12)
                mask[3] = false;
            const xctest::Out want = k.eval(p);
            const Full got = r.eval(p);
            double vscale = std::max(std::fabs(want.d[0]), std::fabs(want.d[1]));
            double escale = std::fabs(want.eps);
            // At large gradients the gradient term cancels the local part,
            // and both programs' values carry that part's rounding.
            if (gradient_correlation) {
                double eps = 0, va = 0, vb = 0;
                zam::pw92c(p.ra, p.rb, eps, va, vb);
                escale = std::max(escale, std::fabs(eps));
                vscale = std::max({vscale, std::fabs(va), std::fabs(vb)});
            }
            const double sscale = std::max({std::fabs(want.d[2]), std::fabs(want.d[3]), std::fabs(want.d[4])});
            const std::array<double, 6> g{got.eps, got.d[RA], got.d[RB], got.d[SAA], got.d[SAB], got.d[SBB]};
            const std::array<double, 6> w{want.eps, want.d[0], want.d[1], want.d[2], want.d[3], want.d[4]};
            const std::array<double, 6> scale{std::max(escale, vscale), vscale, vscale, sscale, sscale, sscale};
            // The B97 opposite-spin energy is a difference of PW92 values,
            // divided by rho^(8/3) in the gradient partials (as in the
            // libxc comparison of the SCF kernels).
            const double tol = b97_family(k.name) ? 1e-11 : 1e-12;
            for (std::size_t c = 0; c < 6; ++c)
                if (mask[c]) {
                    EXPECT_LE(std::fabs(g[c] - w[c]), tol * std::max(std::fabs(w[c]), scale[c]))
                        << k.name << " point " << index << " output " << c << " got " << g[c] << " want " << w[c];
                }
        }
    }
}

// PBE, PW91 and P86 correlation see the gradients only through gamma_aa +
// gamma_bb + 2 gamma_ab: their gamma partials stand in fixed ratios, exactly.
TEST(XcSecondRoutines, SigmaOnlyCorrelationKeepsItsRatiosExactly)
{
    const std::vector<Point> points{{0.3, 0.1, 0.02, -0.004, 0.05}, {2.0, 2.0, 1.5, 1.5, 1.5}, {0.01, 0.0, 1e-4, 0, 0}};
    using Eval = void (*)(const Point&, zam::XcRecord&);
    const std::vector<std::pair<const char*, Eval>> terms{
        {"pbec", [](const Point& p, zam::XcRecord& r) { zam::pbecd2(p.ra, p.rb, p.saa, p.sbb, p.sab, r); }},
        {"pw91c", [](const Point& p, zam::XcRecord& r) { zam::pw91cd2(p.ra, p.rb, p.saa, p.sbb, p.sab, 0.7, 1.3, r); }},
        {"p86", [](const Point& p, zam::XcRecord& r) { zam::p86d2(p.ra, p.rb, p.saa, p.sbb, p.sab, 0.7, 1.3, r); }},
    };
    for (const auto& [name, eval] : terms)
        for (const Point& p : points) {
            SCOPED_TRACE(std::string(name) + " at rho_a " + std::to_string(p.ra));
            zam::XcRecord r;
            eval(p, r);
            EXPECT_NE(r.vsaa, 0.0);
            EXPECT_EQ(r.vsbb, r.vsaa);
            EXPECT_EQ(r.vsab, 2 * r.vsaa);
            EXPECT_EQ(r.va_sbb, r.va_saa);
            EXPECT_EQ(r.va_sab, 2 * r.va_saa);
            EXPECT_EQ(r.vb_sbb, r.vb_saa);
            EXPECT_EQ(r.vb_sab, 2 * r.vb_saa);
            EXPECT_EQ(r.vsbb_sbb, r.vsaa_saa);
            EXPECT_EQ(r.vsab_sab, 4 * r.vsaa_saa);
            EXPECT_EQ(r.vsaa_sbb, r.vsaa_saa);
            EXPECT_EQ(r.vsaa_sab, 2 * r.vsaa_saa);
            EXPECT_EQ(r.vsbb_sab, 2 * r.vsaa_saa);
            for (double v : {r.eps, r.va, r.vb, r.vaa, r.vbb, r.vab, r.va_saa, r.vb_saa, r.vsaa_saa})
                EXPECT_TRUE(std::isfinite(v));
        }
}

// Exchange corrections at zero gradient: nothing left of the correction but
// the density-gradient cross partial, whose limit is closed-form; the
// gradient partials are cut to zero (their limits are not).
TEST(XcSecondRoutines, ExchangeAtZeroGradient)
{
    constexpr double cx = 0.9305257363491, sf2 = 0.1282782438530422 * 0.1282782438530422;
    struct Case {
        const char* name;
        double mu; // f -> -mu gamma / rho^(4/3) for small gamma
    };
    const std::vector<Case> cases{{"b88", 0.0042},
                                  {"optx", 0.0},
                                  {"pbex", cx * 0.804 * 0.2730304119662883 * sf2},
                                  {"pw91x", cx * (0.2743 - 0.1508) * sf2}};
    for (const Case& c : cases)
        for (double rho_s : {1e-3, 0.4, 20.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rho_s));
            const Point p{rho_s, 0.0, 0.0, 0.0, 0.0};
            const Full with_slater = routine(c.name).eval(p);
            const Full s = slater(p, std::string(c.name) == "optx" ? 1.05151 : 1.0);
            const double scale = std::fabs(s.d[RA]);
            EXPECT_NEAR(with_slater.eps * rho_s, s.eps * rho_s, 1e-15 * scale * rho_s);
            EXPECT_NEAR(with_slater.d[RA], s.d[RA], 1e-15 * scale);
            EXPECT_NEAR(with_slater.h[RA][RA], s.h[RA][RA], 1e-15 * std::fabs(s.h[RA][RA]));
            EXPECT_EQ(with_slater.d[SAA], 0.0);
            EXPECT_EQ(with_slater.h[SAA][SAA], 0.0);
            const double cross = 4.0 / 3.0 * c.mu / std::pow(rho_s, 7.0 / 3.0);
            EXPECT_NEAR(with_slater.h[RA][SAA], cross, 1e-13 * std::max(cross, 1e-300));
        }
    // The closed PW91 form has the same cut.
    zam::Pw91xClosedRecord r;
    zam::pw91xd2c(0.4, 0.0, r);
    EXPECT_EQ(r.vsaa, 0.0);
    EXPECT_EQ(r.vsaa_saa, 0.0);
    EXPECT_NEAR(r.va_saa, 4.0 / 3.0 * cx * (0.2743 - 0.1508) * sf2 / std::pow(0.4, 7.0 / 3.0), 1e-13);
}

// A fully polarised point: the local and correlation terms stay finite (the
// unbounded spin-function curvature dropped), the exchange corrections give
// nothing for the empty spin, and B97 drops every partial that involves it.
TEST(XcSecondRoutines, FullyPolarisedPoint)
{
    const Point up{0.2, 0.0, 0.03, 0.0, 0.0};
    const Point down{0.0, 0.2, 0.0, 0.0, 0.03};
    for (const char* name : {"vwn_rpa", "vwn5", "pw92", "pbec", "pw91c", "lyp", "p86"})
        for (const Point& p : {up, down}) {
            const Full f = routine(name).eval(p);
            EXPECT_TRUE(std::isfinite(f.eps)) << name;
            for (std::size_t i = 0; i < 5; ++i) {
                EXPECT_TRUE(std::isfinite(f.d[i])) << name << " " << i;
                for (std::size_t j = 0; j < 5; ++j)
                    EXPECT_TRUE(std::isfinite(f.h[i][j])) << name << " " << i << " " << j;
            }
        }
    // the exchange corrections: nothing on the empty side, and e is the alpha
    // correction per alpha electron (that of the closed form at the alpha spin)
    const double r13 = std::cbrt(up.ra), r43 = up.ra * r13, grad = std::sqrt(up.saa);
    struct Case {
        const char* name;
        double scale;
        double closed_eps;
    };
    zam::SpinBlockRecord b88, optx;
    zam::b88d2(up.ra, r13, r43, grad, up.saa, 0, 0, 0, 0, 0, true, b88);
    zam::optxd2(up.ra, r13, r43, grad, up.saa, 0, 0, 0, 0, 0, true, optx);
    zam::ExchangeRecord pbex;
    zam::pbexd2(up.ra, up.ra, up.saa, up.saa, pbex);
    zam::Pw91xClosedRecord pw91x;
    zam::pw91xd2c(up.ra, up.saa, pw91x);
    for (const Case& c : {Case{"b88", 1.0, b88.eps}, Case{"optx", 1.05151, optx.eps}, Case{"pbex", 1.0, pbex.eps},
                          Case{"pw91x", 1.0, pw91x.eps}}) {
        SCOPED_TRACE(c.name);
        const Full f = routine(c.name).eval(up);
        const Full s = slater(up, c.scale);
        EXPECT_EQ(f.d[RB], 0.0);
        EXPECT_EQ(f.d[SBB], 0.0);
        EXPECT_EQ(f.h[RB][RB], 0.0);
        EXPECT_EQ(f.h[RB][SBB], 0.0);
        EXPECT_EQ(f.h[SBB][SBB], 0.0);
        EXPECT_NEAR(f.eps - s.eps, c.closed_eps, 1e-13 * std::fabs(c.closed_eps));
    }
}

// B97 with one spin absent is the other spin's exchange and same-spin terms
// alone, and the partials of the absent spin are exactly zero; mirrored
// inputs mirror the results.
TEST(XcSecondRoutines, B97OneSpin)
{
    for (zam::B97Set set : {zam::B97Set::B97, zam::B97Set::B97_1, zam::B97Set::B97_2, zam::B97Set::Hcth407,
                            zam::B97Set::Hcth147, zam::B97Set::Hcth120, zam::B97Set::Hcth93}) {
        SCOPED_TRACE(int(set));
        const zam::B97Coefficients& c = zam::b97_coefficients(set);
        zam::B97OpenRecord a, b;
        zam::b97d2_open(c, 0.3, 0.0, 0.05, 0.0, a);
        zam::b97d2_open(c, 0.0, 0.3, 0.0, 0.05, b);
        for (double v : {a.vb, a.vsbb, a.vbb, a.vab, a.va_sbb, a.vb_saa, a.vb_sbb, a.vsbb_sbb, a.vsaa_sbb})
            EXPECT_EQ(v, 0.0);
        for (double v : {b.va, b.vsaa, b.vaa, b.vab, b.va_saa, b.va_sbb, b.vb_saa, b.vsaa_saa, b.vsaa_sbb})
            EXPECT_EQ(v, 0.0);
        EXPECT_EQ(a.eps, b.eps);
        EXPECT_EQ(a.va, b.vb);
        EXPECT_EQ(a.vaa, b.vbb);
        EXPECT_EQ(a.va_saa, b.vb_sbb);
        EXPECT_EQ(a.vsaa_saa, b.vsbb_sbb);
        // e = (e_x S_x(x) + e_aa S_ss(x))/rho_a from the published form
        const double x = 0.05 / std::pow(0.3, 8.0 / 3.0);
        auto series = [&](const std::array<double, 5>& k, double kappa) {
            const double u = kappa * x / (1 + kappa * x);
            double s = 0, up = 1;
            for (int i = 0; i <= c.degree; ++i, up *= u)
                s += k[std::size_t(i)] * up;
            return s;
        };
        double eps_c = 0, va = 0, vb = 0;
        zam::pw92c(0.3, 0.0, eps_c, va, vb);
        const double e = (-0.9305257363491 * std::pow(0.3, 4.0 / 3.0) * series(c.cx, 0.004) +
                          0.3 * eps_c * series(c.css, 0.2)) /
                         0.3;
        EXPECT_NEAR(a.eps, e, 1e-13 * std::fabs(e));
        // no spin at all: nothing, as the SCF's kernel gives
        zam::B97OpenRecord none;
        none.va = 3.0;
        zam::b97d2_open(c, 1e-16, 0.0, 1e-20, 0.0, none);
        EXPECT_EQ(none.eps, 0.0);
        EXPECT_EQ(none.va, 0.0);
        EXPECT_EQ(none.vsaa_saa, 0.0);
    }
}

// At zero gradients every u vanishes: f is the weighted LSDA pieces and the
// gamma partials the linear coefficients times the pieces.
TEST(XcSecondRoutines, B97AtZeroGradient)
{
    const double ra = 0.25, rb = 0.1;
    for (zam::B97Set set : {zam::B97Set::B97, zam::B97Set::B97_2, zam::B97Set::Hcth407, zam::B97Set::Hcth147}) {
        SCOPED_TRACE(int(set));
        const zam::B97Coefficients& c = zam::b97_coefficients(set);
        zam::B97OpenRecord r;
        zam::b97d2_open(c, ra, rb, 0.0, 0.0, r);
        double eps = 0, u = 0, v = 0;
        zam::pw92c(ra, 0.0, eps, u, v);
        const double eaa = ra * eps;
        zam::pw92c(rb, 0.0, eps, u, v);
        const double ebb = rb * eps;
        zam::pw92c(ra, rb, eps, u, v);
        const double eab = (ra + rb) * eps - eaa - ebb;
        const double exa = -0.9305257363491 * std::pow(ra, 4.0 / 3.0);
        const double exb = -0.9305257363491 * std::pow(rb, 4.0 / 3.0);
        const double f = c.cx[0] * (exa + exb) + c.css[0] * (eaa + ebb) + c.cab[0] * eab;
        EXPECT_NEAR(r.eps * (ra + rb), f, 1e-14 * std::fabs(f));
        const double va = (c.cx[1] * 0.004 * exa + c.css[1] * 0.2 * eaa + c.cab[1] * 0.006 * eab / 2) /
                          std::pow(ra, 8.0 / 3.0);
        const double vb = (c.cx[1] * 0.004 * exb + c.css[1] * 0.2 * ebb + c.cab[1] * 0.006 * eab / 2) /
                          std::pow(rb, 8.0 / 3.0);
        EXPECT_NEAR(r.vsaa, va, 1e-13 * std::fabs(va));
        EXPECT_NEAR(r.vsbb, vb, 1e-13 * std::fabs(vb));
    }
}

// Closed forms against open forms at rho_b = rho_a, gamma_bb = gamma_ab =
// gamma_aa: the closed values are the open ones (or their spin-symmetric
// sums where the closed form gives a sum), also at a density where LYP's
// omega is below 1e-20.
TEST(XcSecondRoutines, ClosedFormsAreTheOpenFormsAtEqualSpins)
{
    for (double ra : {1e-9, 1e-4, 0.05, 3.0})
        for (double g : {0.0, 1e-3, 0.7}) {
            SCOPED_TRACE("rho_a " + std::to_string(ra) + " gamma " + std::to_string(g));
            const double tol = 1e-12;
            auto near = [&](double a, double b) { EXPECT_NEAR(a, b, tol * std::max(std::fabs(b), 1e-300)); };
            for (auto vwn : {zam::vwnd2, zam::vwn5d2}) {
                zam::LocalRecord c, o;
                vwn(2 * ra, 0.0, true, c);
                vwn(ra, ra, false, o);
                near(c.eps, o.eps);
                near(c.va, o.va);
                near(c.vaa, o.vaa + o.vab);
            }
            const double r13 = std::cbrt(ra), r43 = ra * r13, grad = std::sqrt(g);
            for (auto x : {zam::b88d2, zam::optxd2}) {
                zam::SpinBlockRecord c, o;
                x(ra, r13, r43, grad, g, 0, 0, 0, 0, 0, true, c);
                x(ra, r13, r43, grad, g, ra, r13, r43, grad, g, false, o);
                near(c.eps, o.eps);
                near(c.a.v, o.a.v);
                near(c.a.vs, o.a.vs);
                near(c.a.vv, o.a.vv);
                near(c.a.vs_s, o.a.vs_s);
                near(c.a.v_s, o.a.v_s);
            }
            zam::Pw91xClosedRecord pc;
            zam::ExchangeRecord po;
            zam::pw91xd2c(ra, g, pc);
            zam::pw91xd2o(ra, ra, g, g, po);
            near(pc.eps, po.eps);
            near(pc.va, po.va);
            near(pc.vsaa, po.vsaa);
            near(pc.vaa, po.vaa);
            near(pc.va_saa, po.va_saa);
            near(pc.vsaa_saa, po.vsaa_saa);
            zam::LypClosedRecord lc;
            zam::LypRecord lo;
            zam::lypd2c(ra, r43, g, lc);
            zam::lypd2o(ra, ra, g, g, g, lo);
            near(lc.eps, lo.eps);
            near(lc.va, lo.va);
            near(lc.vsaa, lo.vsaa);
            near(lc.vsab, lo.vsab);
            near(lc.vaa, lo.vaa);
            near(lc.vab, lo.vab);
            near(lc.va_saa, lo.va_saa);
            near(lc.va_sbb, lo.va_sbb);
            near(lc.va_sab, lo.va_sab);
            for (zam::B97Set set : {zam::B97Set::B97, zam::B97Set::B97_1, zam::B97Set::Hcth407}) {
                zam::B97ClosedRecord bc;
                zam::B97OpenRecord bo;
                zam::b97d2_closed(zam::b97_coefficients(set), ra, g, bc);
                zam::b97d2_open(zam::b97_coefficients(set), ra, ra, g, g, bo);
                EXPECT_EQ(bo.va, bo.vb);
                EXPECT_EQ(bo.vsaa, bo.vsbb);
                EXPECT_EQ(bo.vaa, bo.vbb);
                EXPECT_EQ(bo.va_saa, bo.vb_sbb);
                EXPECT_EQ(bo.va_sbb, bo.vb_saa);
                EXPECT_EQ(bo.vsaa_saa, bo.vsbb_sbb);
                // the opposite-spin energy is a difference of PW92 values
                const double t = 1e-11;
                EXPECT_NEAR(bc.eps, bo.eps, t * std::fabs(bo.eps));
                EXPECT_NEAR(bc.va, bo.va, t * std::fabs(bo.va));
                EXPECT_NEAR(bc.vsaa, bo.vsaa, t * std::fabs(bo.vsaa));
                EXPECT_NEAR(bc.vaa, bo.vaa + bo.vab, t * std::fabs(bo.vaa));
                EXPECT_NEAR(bc.va_saa, bo.va_saa + bo.va_sbb, t * std::fabs(bo.va_saa));
                EXPECT_NEAR(bc.vsaa_saa, bo.vsaa_saa + bo.vsaa_sbb, t * std::fabs(bo.vsaa_saa) + 1e-300);
            }
        }
}

// The cut-offs of the correlation routines: PBE below the sigma cut is PW92
// exactly; PW91 with one weight zero is the other part; closed LYP below
// 1e-15 is zero.
TEST(XcSecondRoutines, CorrelationCutOffs)
{
    const double ra = 0.2, rb = 0.07;
    zam::LocalRecord l;
    zam::pw92d2(ra, rb, l);
    zam::XcRecord c;
    zam::pbecd2(ra, rb, 3e-16, 1e-16, 1e-16, c);
    EXPECT_EQ(c.eps, l.eps);
    EXPECT_EQ(c.va, l.va);
    EXPECT_EQ(c.vb, l.vb);
    EXPECT_EQ(c.vaa, l.vaa);
    EXPECT_EQ(c.vbb, l.vbb);
    EXPECT_EQ(c.vab, l.vab);
    for (double v : {c.vsaa, c.vsbb, c.vsab, c.va_saa, c.va_sbb, c.va_sab, c.vb_saa, c.vb_sbb, c.vb_sab, c.vsaa_saa,
                     c.vsbb_sbb, c.vsab_sab, c.vsaa_sbb, c.vsaa_sab, c.vsbb_sab})
        EXPECT_EQ(v, 0.0);

    zam::XcRecord local_only, both, gradient_only;
    zam::pw91cd2(ra, rb, 0.02, 0.01, 0.005, 0.6, 0.0, local_only);
    zam::pw91cd2(ra, rb, 0.02, 0.01, 0.005, 1.0, 1.0, both);
    zam::pw91cd2(ra, rb, 0.02, 0.01, 0.005, 0.0, 1.0, gradient_only);
    EXPECT_NEAR(local_only.eps, 0.6 * l.eps, 1e-15);
    EXPECT_NEAR(local_only.vaa, 0.6 * l.vaa, 1e-14 * std::fabs(l.vaa));
    EXPECT_EQ(local_only.vsaa, 0.0);
    EXPECT_NEAR(gradient_only.eps, both.eps - l.eps, 1e-14);
    EXPECT_NEAR(gradient_only.vab, both.vab - l.vab, 1e-13 * std::fabs(l.vab));
    EXPECT_EQ(gradient_only.vsaa_saa, both.vsaa_saa);

    zam::LypClosedRecord lc;
    lc.va = 5.0;
    zam::lypd2c(9e-16, 0.0, 1e-3, lc);
    EXPECT_EQ(lc.eps, 0.0);
    EXPECT_EQ(lc.va, 0.0);
    EXPECT_EQ(lc.va_sab, 0.0);
}

// The exchange cut-offs just inside their thresholds: a spin below its
// density cut gives a zero block, a gradient below its cut zero gradient
// partials, while the rest of the spin is still computed.
TEST(XcSecondRoutines, ExchangeCutOffsGiveExactZeros)
{
    struct Case {
        const char* name;
        Point p;
        std::array<std::array<std::size_t, 2>, 3> zero; // (i, j), i == j == 9 for a first partial
        std::size_t zero_first;
        std::array<std::size_t, 2> kept; // a second partial of the correction that stays non-zero
    };
    const std::vector<Case> cases{
        {"b88", {0.2, 9e-13, 0.01, 0, 1e-20}, {{{RB, RB}, {RB, SBB}, {SBB, SBB}}}, RB, {RA, SAA}},
        {"optx", {0.2, 9e-13, 0.01, 0, 1e-20}, {{{RB, RB}, {RB, SBB}, {SBB, SBB}}}, RB, {RA, SAA}},
        {"pbex", {0.2, 9e-16, 0.01, 0, 1e-20}, {{{RB, RB}, {RB, SBB}, {SBB, SBB}}}, RB, {RA, SAA}},
        {"pw91x", {0.2, 9e-16, 0.01, 0, 1e-20}, {{{RB, RB}, {RB, SBB}, {SBB, SBB}}}, RB, {RA, SAA}},
        {"b88", {0.2, 0.3, 0.01, 0, 9e-25}, {{{SBB, SBB}, {SBB, SBB}, {SBB, SBB}}}, SBB, {RB, SBB}},
        {"optx", {0.2, 0.3, 0.01, 0, 9e-25}, {{{SBB, SBB}, {SBB, SBB}, {SBB, SBB}}}, SBB, {RB, SBB}},
        {"pbex", {0.2, 0.3, 0.01, 0, 9e-16}, {{{SBB, SBB}, {SBB, SBB}, {SBB, SBB}}}, SBB, {RB, SBB}},
        {"pw91x", {0.2, 0.3, 0.01, 0, 9e-16}, {{{SBB, SBB}, {SBB, SBB}, {SBB, SBB}}}, SBB, {RB, SBB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " rho_b " + std::to_string(c.p.rb));
        const Full f = routine(c.name).eval(c.p);
        // without the Slater part, which has no cut of its own here
        const Full s = slater(c.p, std::string(c.name) == "optx" ? 1.05151 : 1.0);
        for (const auto& ij : c.zero)
            EXPECT_EQ(f.h[ij[0]][ij[1]] - s.h[ij[0]][ij[1]], 0.0);
        EXPECT_EQ(f.d[c.zero_first] - s.d[c.zero_first], 0.0);
        EXPECT_NE(f.h[c.kept[0]][c.kept[1]], 0.0);
    }
}

// Slightly negative spin densities, as the response drivers may pass, count
// as zero.
TEST(XcSecondRoutines, NegativeSpinDensitiesCountAsZero)
{
    const Point clean{0.3, 0.0, 0.02, 0.0, 0.0};
    const Point rounded{0.3, -1e-17, 0.02, 0.0, 0.0};
    for (const Routine& r : routines()) {
        if (r.name == "slater")
            continue;
        const Full a = r.eval(clean), b = r.eval(rounded);
        EXPECT_EQ(a.eps, b.eps) << r.name;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(a.d[i], b.d[i]) << r.name << " " << i;
            for (std::size_t j = 0; j < 5; ++j)
                EXPECT_EQ(a.h[i][j], b.h[i][j]) << r.name << " " << i << " " << j;
        }
    }
}

// sqrt(t) asinh(b sqrt(t)) and its t-derivatives, series near t = 0 and
// closed form above, against the closed form in long double.
TEST(XcSecondRoutines, RootAsinhAcrossItsSeriesSwitch)
{
    for (double b : {1.0, 7.7956})
        for (double y : {1e-8, 1e-5, 3e-4, 9.99e-4, 1.001e-3, 0.02, 3.0, 400.0}) {
            const double t = y / (b * b);
            const auto r = zam::xc_detail::root_asinh(zam::xc_detail::Hd<1>::variable(t, 0), b);
            const long double s = std::sqrt((long double)t), q = std::sqrt(1.0L + (long double)y);
            const long double ash = std::asinh((long double)b * s);
            const long double g = s * ash;
            const long double dg = 0.5L * (ash / s + b / q);
            const long double d2g = (0.5L * b / (s * q) - 0.5L * ash / (s * s) - 0.5L * b * b * b * s / (q * q * q)) /
                                    (2.0L * s);
            // the closed form in long double still cancels by 1/y in d2g
            const double d2_tol = 1e-13 + 1e-18 / y;
            EXPECT_NEAR(r.v, double(g), 1e-15 * std::fabs(double(g))) << b << " " << y;
            EXPECT_NEAR(r.d[0], double(dg), 1e-15 * std::fabs(double(dg))) << b << " " << y;
            EXPECT_NEAR(r.h[0], double(d2g), d2_tol * std::fabs(double(d2g))) << b << " " << y;
        }
}
} // namespace
