// The segment interaction matrix and screening charges of point-charge
// solutes against electrostatics: Gauss's law for the total screening
// charge and the image-charge energy of a conducting sphere; the factor and
// solver against the saved matrix; the factorisation's edge cases.
#include "cosmo/amat.hpp"

#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cosmo/cavity.hpp"
#include "cosmo/sphgrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

namespace {

struct Solute {
    std::vector<double> xyz;   // atoms (sphere centres)
    std::vector<double> radii; // atomic radii
    std::vector<double> charges_at; // point charges: x, y, z, q
};

struct Solved {
    zam::Cavity cavity;
    std::vector<double> phi;
    std::vector<double> q;
    std::vector<double> factor;
    std::string job;
};

Solved solve(const Solute& s, std::int32_t lcavit = 0)
{
    std::vector<double> full(3 * 92), hydrogen(3 * 32), basis(3 * 1082);
    std::int32_t flag = 0;
    std::string message;
    zam::cosmo_sphgrid(92, full, flag, message);
    zam::cosmo_sphgrid(32, hydrogen, flag, message);
    zam::cosmo_grid1082(basis);
    zam::CavitySettings settings;
    settings.maxnps = 5000;
    settings.rsolv = 1.3 * 1.8897261254578281;
    settings.lcavit = lcavit;
    Solved out;
    out.job = (zamtest::test_scratch_directory() / "job").string();
    zam::setchval("c_sude", out.job + ".cosmo_sude");
    std::vector<double> xyz = s.xyz;
    std::vector<double> rext;
    std::vector<std::int32_t> iatom;
    for (double r : s.radii) {
        rext.push_back(r + settings.rsolv);
        iatom.push_back(6);
    }
    EXPECT_EQ(zam::consts(xyz, iatom, rext, full, hydrogen, basis, settings, out.cavity, message), 0) << message;
    EXPECT_EQ(zam::setamat(out.cavity, xyz, rext, basis, settings.rsolv, settings.routf, 1082, out.factor, out.job,
                           message),
              0)
        << message;
    const auto nps = static_cast<std::size_t>(out.cavity.nps);
    out.phi.assign(nps, 0.0);
    for (std::size_t k = 0; k < nps; ++k)
        for (std::size_t c = 0; c + 3 < s.charges_at.size() + 1; c += 4) {
            const double* p = &out.cavity.cosurf[3 * k];
            const double d = std::hypot(p[0] - s.charges_at[c], p[1] - s.charges_at[c + 1], p[2] - s.charges_at[c + 2]);
            out.phi[k] += s.charges_at[c + 3] / d;
        }
    out.q.assign(nps, 0.0);
    zam::cosmo_solve(out.factor, out.q, out.phi, out.cavity.nps, -1.0);
    return out;
}

double total(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return sum;
}

double energy(const Solved& s)
{
    double e = 0.0;
    for (std::size_t k = 0; k < s.q.size(); ++k)
        e += 0.5 * s.q[k] * s.phi[k];
    return e;
}

TEST(CosmoAmat, ConductingSphereScreensAPointCharge)
{
    const double R = 4.0;
    // Centre: total -1 (Gauss), energy -1/(2R). Off centre at d: the image
    // energy -R/(2(R^2 - d^2)) of a grounded conducting sphere.
    struct Case {
        double d;
        double tolerance;
    };
    for (const Case& c : {Case{0.0, 0.01}, Case{R / 2, 0.02}}) {
        const Solved s = solve({{0, 0, 0}, {R}, {0, 0, c.d, 1.0}});
        RecordProperty(c.d == 0.0 ? "centre_sum_q" : "off_centre_sum_q", std::to_string(total(s.q)));
        RecordProperty(c.d == 0.0 ? "centre_energy" : "off_centre_energy", std::to_string(energy(s)));
        EXPECT_NEAR(total(s.q), -1.0, 0.01) << c.d;
        const double image = -0.5 * R / (R * R - c.d * c.d);
        EXPECT_NEAR(energy(s) / image, 1.0, c.tolerance) << c.d << " E=" << energy(s);
        // A dielectric scales the conductor charges by f(eps): a single ion
        // keeps -q(eps - 1)/(eps + 0.5).
        const double eps = 78.39;
        EXPECT_NEAR(zam::cosmo_fepsi(eps) * total(s.q), -(eps - 1) / (eps + 0.5), 0.01 * (eps - 1) / (eps + 0.5));
    }
}

TEST(CosmoAmat, OverlappingSpheresObeyGauss)
{
    const Solute solute{{0, 0, 0, 0, 0, 3.0}, {3.0, 2.8}, {0, 0, 0.5, 0.6, 0, 0, 2.5, 0.4}};
    // The open cavity leaves the crevice between the spheres uncovered, so
    // Gauss's law holds only to the share of field lines that leave there;
    // the closed cavity covers it with seam segments.
    const Solved open = solve(solute, 0);
    RecordProperty("open_sum_q", std::to_string(total(open.q)));
    EXPECT_NEAR(total(open.q), -1.0, 0.05);
    const Solved closed = solve(solute, 1);
    RecordProperty("closed_sum_q", std::to_string(total(closed.q)));
    EXPECT_GT(closed.cavity.nps, closed.cavity.npsphe);
    EXPECT_NEAR(total(closed.q), -1.0, 0.01);
}

TEST(CosmoAmat, ChargesSolveTheSavedMatrix)
{
    // Closed, so that the rows of the seam segments are among them.
    const Solved s = solve({{0, 0, 0, 0, 0, 3.0}, {3.0, 2.8}, {0.1, 0.2, 0.5, 1.0}}, 1);
    ASSERT_GT(s.cavity.nps, s.cavity.npsphe);
    const std::int64_t nps = s.cavity.nps;
    const int unit = zam::io::free_unit(10);
    zam::io::open_unit(unit, s.job + ".amat", zam::io::Status::Old, zam::io::Form::Unformatted);
    std::vector<std::byte> bytes;
    ASSERT_TRUE(zam::io::read_record(unit, bytes));
    zam::io::close_unit(unit);
    ASSERT_EQ(bytes.size(), sizeof(double) * static_cast<std::size_t>(nps * (nps + 1) / 2));
    std::vector<double> a(bytes.size() / sizeof(double));
    std::memcpy(a.data(), bytes.data(), bytes.size());
    auto element = [&](std::int64_t i, std::int64_t j) { // 1-based
        if (i > j)
            std::swap(i, j);
        return a[static_cast<std::size_t>(i + j * (j - 1) / 2 - 1)];
    };
    double worst = 0.0;
    for (std::int64_t i = 1; i <= nps; ++i) {
        double r = s.phi[static_cast<std::size_t>(i - 1)];
        for (std::int64_t j = 1; j <= nps; ++j)
            r += element(i, j) * s.q[static_cast<std::size_t>(j - 1)];
        worst = std::max(worst, std::abs(r));
    }
    EXPECT_LT(worst, 1e-10);
    // The outer-surface files hold one record per cavity row and one per
    // outer row, each as long as its coupling list.
    for (const char* suffix : {".a2mat", ".a3mat"})
        EXPECT_TRUE(std::filesystem::exists(s.job + suffix)) << suffix;
}

TEST(CosmoAmat, SelfTermsAndTheFarPairBoundary)
{
    // Two segments of two atoms, their centres exactly at the cutoff
    // distance: a far pair, 1/D. As sphere segments with one basis point
    // each the self term is 1.05 sqrt(nppa)/R; as closure segments (no
    // sphere segments at all) it is 2.1 sqrt(pi)/sqrt(area).
    struct Case {
        std::int64_t npsphe;
        double a11, a22;
    };
    const double area = 0.1;
    const Case cases[] = {
        {2, 1.05 * std::sqrt(1082.0) / 2.0, 1.05 * std::sqrt(1082.0) / 2.5},
        {0, 2.1 * std::sqrt(std::numbers::pi / area), 2.1 * std::sqrt(std::numbers::pi / area)},
    };
    for (const Case& k : cases) {
        zam::Cavity c;
        c.nps = 2;
        c.npsphe = k.npsphe;
        const auto n = static_cast<std::size_t>(2 + k.npsphe);
        c.cosurf = {0, 0, 2.0, 0, 0, 7.0, 0, 0, -50.0, 0, 0, 60.0};
        c.cosurf.resize(3 * n);
        c.iatsp = {1, 2, 1, 2};
        c.ar = {area, area, area, area};
        c.nar = {1, 1, 1, 1};
        c.nsetf = {1, 2, 1, 2};
        c.iatsp.resize(n);
        c.ar.resize(n);
        c.nar.resize(n);
        c.nsetf.resize(n);
        c.nset = {1, 2};
        c.tm = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        c.disex2 = 25.0;
        const std::vector<double> xyz{0, 0, 0, 0, 0, 9.0};
        const std::vector<double> rext{2.0 + 1.5, 2.5 + 1.5};
        const std::vector<double> basis{0, 0, 1, 0, 0, -1};
        std::vector<double> amat;
        std::string message;
        const std::string job = (zamtest::test_scratch_directory() / "pair").string();
        ASSERT_EQ(zam::setamat(c, xyz, rext, basis, 1.5, 0.85, 1082, amat, job, message), 0) << message;
        // The factor of [[a, b], [b, d]]: 1/sqrt(a), b/sqrt(a), 1/sqrt(d - b^2/a).
        const double b = 1.0 / 5.0;
        EXPECT_NEAR(amat[0], 1.0 / std::sqrt(k.a11), 1e-15) << k.npsphe;
        EXPECT_NEAR(amat[1], b / std::sqrt(k.a11), 1e-15) << k.npsphe;
        EXPECT_NEAR(amat[2], 1.0 / std::sqrt(k.a22 - b * b / k.a11), 1e-15) << k.npsphe;
    }
}

TEST(CosmoOutlying, ChargeWellInsideNeedsAlmostNoCorrection)
{
    struct Case {
        Solute solute;
        std::int32_t lcavit;
        const char* name;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {4.0}, {0.3, -0.2, 0.1, 1.0}}, 0, "sphere"},
        {{{0, 0, 0, 0, 0, 3.0}, {3.0, 2.8}, {0.1, 0.2, 0.5, 0.6, 0, 0, 2.5, 0.4}}, 1, "closed_pair"},
    };
    for (const Case& c : cases) {
        Solved s = solve(c.solute, c.lcavit);
        const std::int64_t nps = s.cavity.nps;
        std::vector<double> phio(static_cast<std::size_t>(s.cavity.npsphe));
        for (std::size_t k = 0; k < phio.size(); ++k) {
            const double* p = &s.cavity.cosurf[3 * (k + static_cast<std::size_t>(nps))];
            const std::vector<double>& at = c.solute.charges_at;
            for (std::size_t m = 0; m + 3 < at.size(); m += 4)
                phio[k] += at[m + 3] / std::hypot(p[0] - at[m], p[1] - at[m + 1], p[2] - at[m + 2]);
        }
        const double fepsi = zam::cosmo_fepsi(78.39);
        const double ediel = 0.5 * fepsi * 2.0 * energy(s);
        zam::OutlyingCorrection oc;
        std::string message;
        ASSERT_EQ(zam::cosmo_oc(ediel, s.q, s.factor, phio, fepsi, nps, s.cavity.npsphe, oc, s.job, message), 0)
            << message;
        RecordProperty(std::string(c.name) + "_outer_charge_sum", std::to_string(oc.dq));
        EXPECT_LT(std::abs(oc.dq), 0.01) << c.name;
        EXPECT_NEAR(oc.qsum, total(s.q), 1e-15) << c.name;
        for (std::size_t k = 0; k < s.q.size(); ++k) {
            if (k < static_cast<std::size_t>(s.cavity.npsphe))
                EXPECT_NEAR(oc.qc[k], s.q[k] + oc.qo[k], 1e-15) << c.name;
            else
                EXPECT_EQ(oc.qc[k], s.q[k]) << c.name; // closure segments keep their charges
        }
        for (const char* suffix : {".amat", ".a2mat", ".a3mat"})
            EXPECT_FALSE(std::filesystem::exists(s.job + suffix)) << suffix;
        // The storage holds A again: A q = -phi on the cavity.
        double worst = 0.0;
        for (std::int64_t i = 1; i <= nps; ++i) {
            double r = s.phi[static_cast<std::size_t>(i - 1)];
            for (std::int64_t j = 1; j <= nps; ++j) {
                const std::int64_t lo = std::min(i, j), hi = std::max(i, j);
                r += s.factor[static_cast<std::size_t>(lo + hi * (hi - 1) / 2 - 1)] *
                     s.q[static_cast<std::size_t>(j - 1)];
            }
            worst = std::max(worst, std::abs(r));
        }
        EXPECT_LT(worst, 1e-10) << c.name;
    }
}

TEST(CosmoOutlying, NoOuterSurfaceLeavesTheChargesAlone)
{
    // Two closure segments only: q_c = q, no charge correction, and the
    // energy correction vanishes when q solves A q = -phi.
    zam::Cavity c;
    c.nps = 2;
    c.npsphe = 0;
    c.cosurf = {0, 0, 2.0, 0, 0, 4.0};
    c.iatsp = {1, 1};
    c.ar = {0.5, 0.7};
    c.nar = {0, 0};
    c.nsetf = {1, 1};
    c.tm = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    c.disex2 = 100.0;
    const std::vector<double> xyz{0, 0, 3.0};
    const std::vector<double> rext{3.0};
    const std::vector<double> basis{0, 0, 1};
    std::vector<double> factor;
    std::string message;
    const std::string job = (zamtest::test_scratch_directory() / "closure").string();
    ASSERT_EQ(zam::setamat(c, xyz, rext, basis, 1.0, 0.85, 1082, factor, job, message), 0) << message;
    const std::vector<double> phi{0.4, 0.3};
    std::vector<double> q(2);
    zam::cosmo_solve(factor, q, phi, 2, -1.0);
    const double fepsi = 0.9;
    const double ediel = 0.5 * fepsi * (q[0] * phi[0] + q[1] * phi[1]);
    zam::OutlyingCorrection oc;
    std::vector<double> phio;
    ASSERT_EQ(zam::cosmo_oc(ediel, q, factor, phio, fepsi, 2, 0, oc, job, message), 0) << message;
    EXPECT_EQ(oc.qc, q);
    EXPECT_EQ(oc.dq, 0.0);
    EXPECT_NEAR(oc.de, 0.0, 1e-12);
    EXPECT_NEAR(oc.phic[0], phi[0], 1e-12);
    EXPECT_NEAR(oc.phic[1], phi[1], 1e-12);
    EXPECT_NEAR(factor[0], 2.1 * std::sqrt(std::numbers::pi / 0.5), 1e-12);

    // A second call finds the files gone.
    EXPECT_EQ(zam::cosmo_oc(ediel, q, factor, phio, fepsi, 2, 0, oc, job, message), -1);
    EXPECT_EQ(message.substr(0, 40), std::string("COSMO cosmo_oc: cannot open cosmo file ").append(1, ' '));
}

TEST(CosmoAmat, FactorisationEdgeCases)
{
    struct Case {
        std::vector<double> packed; // upper triangle, column by column
        std::int32_t flag;
    };
    const Case cases[] = {
        {{4.0, 2.0, 5.0}, 0},   // [[4,2],[2,5]]: U = [[2,1],[0,2]]
        {{1.0, 2.0, 1.0}, -1},  // indefinite: second pivot -3
        {{1.0, 1.0, 1.0}, -1},  // singular: second pivot exactly 0
        {{-1.0}, -1},
        {{}, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> m = c.packed;
        const auto n = static_cast<std::int64_t>(std::lround((std::sqrt(8.0 * m.size() + 1) - 1) / 2));
        EXPECT_EQ(zam::cosmo_chol(m, n), c.flag) << c.packed.size();
    }
    std::vector<double> m{4.0, 2.0, 5.0};
    ASSERT_EQ(zam::cosmo_chol(m, 2), 0);
    EXPECT_DOUBLE_EQ(m[0], 0.5);
    EXPECT_DOUBLE_EQ(m[1], 1.0);
    EXPECT_DOUBLE_EQ(m[2], 0.5);
    std::vector<double> q(2);
    const std::vector<double> phi{6.0, 9.0};
    zam::cosmo_solve(m, q, phi, 2, -1.0);
    EXPECT_NEAR(4 * q[0] + 2 * q[1], -6.0, 1e-14);
    EXPECT_NEAR(2 * q[0] + 5 * q[1], -9.0, 1e-14);
}

} // namespace
