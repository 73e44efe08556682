// The exchange-correlation Fock build of water 6-31G*: the Fock matrix is
// the derivative of the XC energy with respect to the density matrix
// (central differences in the packed D(mu, nu) = D(nu, mu)), the open-shell
// build agrees with the closed shell at equal spins, the incremental passes
// add up to the whole-density build (also at an SCF's threshold, a
// potential change too small to apply waiting for a later pass), and the
// per-atom files are written, read back, checked and deleted.
#include "core/fatal_matcher.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "dft/dftfock.hpp"
#include "dft/dftsetup.hpp"
#include "dft/functionals.hpp"
#include "dft/xcupdate.hpp"
#include "dft_molecules.hpp"
#include "tasks/tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using dfttest::Molecule;
namespace fs = std::filesystem;

// Packed-triangle position of (mu, nu), both from 1.
std::size_t tri(std::int64_t mu, std::int64_t nu)
{
    if (nu > mu)
        std::swap(mu, nu);
    return std::size_t(mu * (mu - 1) / 2 + nu - 1);
}

// D = sum over k of C_k C_k^T (times occupation) for random orbitals; any
// such matrix gives a density that is nowhere negative.
std::vector<double> density(std::int32_t ncf, int norb, double occupation, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    std::vector<double> c(std::size_t(ncf) * std::size_t(norb));
    for (double& x : c)
        x = u(rng);
    std::vector<double> d(std::size_t(ncf) * std::size_t(ncf + 1) / 2, 0.0);
    for (std::int64_t mu = 1; mu <= ncf; ++mu)
        for (std::int64_t nu = 1; nu <= mu; ++nu)
            for (int k = 0; k < norb; ++k)
                d[tri(mu, nu)] += occupation * c[std::size_t((mu - 1) * norb + k)] * c[std::size_t((nu - 1) * norb + k)];
    return d;
}

std::vector<double> row_max(std::int32_t ncf, const std::vector<double>& a, const std::vector<double>& b = {})
{
    std::vector<double> r(std::size_t(ncf), 0.0);
    for (std::int64_t mu = 1; mu <= ncf; ++mu)
        for (std::int64_t nu = 1; nu <= ncf; ++nu)
            r[std::size_t(mu - 1)] =
                std::max(r[std::size_t(mu - 1)], std::abs(a[tri(mu, nu)]) + (b.empty() ? 0.0 : std::abs(b[tri(mu, nu)])));
    return r;
}

struct XcResult {
    double exc = 0.0;
    double electrons = 0.0;
    std::vector<double> fa, fb;
};

class XcFock : public dfttest::MoleculeTest {
protected:
    void SetUp() override
    {
        m_ = set_up(dfttest::water_geometry + "basis=6-31g*\n");
        zam::setival("nmo", 5);
        nt_ = std::size_t(m_.ncf) * std::size_t(m_.ncf + 1) / 2;
    }

    // The functional's mix and the per-molecule tables.
    void use(std::int32_t functional)
    {
        double fraction = 0.0;
        zam::dftfunset(5, dfttest::report_unit, functional, fraction);
        if (!set_up_done_) {
            zam::dftsetup(functional, 1, 1, zam::grid_max_radial, zam::grid_max_angular, nbatch_, m_.z, m_.xyz);
            set_up_done_ = true;
        }
    }

    // One build over every atom (no symmetry reduction). Open shell when db
    // is given.
    XcResult build(std::int32_t functional, const std::vector<double>& da, const std::vector<double>* db,
                   std::int32_t pass, bool grid_flag, double thrsh = 1.0e-14)
    {
        XcResult r;
        r.fa.assign(nt_, 0.0);
        if (db != nullptr)
            r.fb.assign(nt_, 0.0);
        const std::vector<double> dmax = db != nullptr ? row_max(m_.ncf, da, *db) : row_max(m_.ncf, da);
        std::vector<double> scratch(std::size_t(zam::dft_scratch_words(functional, db != nullptr ? 1 : 0, nbatch_,
                                                                        m_.ncf, 5, m_.natoms)));
        zam::DftFockArgs a = args(functional, da, db, dmax, scratch, r, pass, grid_flag, thrsh);
        std::vector<std::int32_t> atoms;
        for (std::int32_t k = 1; k <= m_.natoms; ++k)
            atoms.push_back(k);
        zam::para_dftfock(m_.natoms, atoms, db == nullptr, a);
        return r;
    }

    zam::DftFockArgs args(std::int32_t functional, const std::vector<double>& da, const std::vector<double>* db,
                          const std::vector<double>& dmax, std::vector<double>& scratch, XcResult& r,
                          std::int32_t pass, bool grid_flag, double thrsh)
    {
        zam::DftFockArgs a;
        a.functional = functional;
        a.natom = m_.natoms;
        a.xyz = m_.xyz;
        a.iatno = m_.z;
        a.nrad = 24;
        a.nang = &nang_;
        a.factor = 1.0;
        a.nbatch = nbatch_;
        zam::dft_tables(a, m_.natoms, m_.nsh, m_.ncs);
        a.thrsh = thrsh;
        a.ncf = m_.ncf;
        a.ncs = m_.ncs;
        a.basdat = m_.basdat;
        a.inx = m_.inx;
        a.dens = da;
        if (db != nullptr) {
            a.dens_b = *db;
            a.fock_b = r.fb;
        }
        a.dmax = dmax;
        a.memory = std::int64_t(scratch.size());
        a.scratch = scratch;
        a.fock = r.fa;
        a.exc = &r.exc;
        a.electrons = &r.electrons;
        a.grid_flag = grid_flag;
        a.pass = pass;
        return a;
    }

    bool has_file(std::string_view kind, std::int32_t atom) const
    {
        return fs::exists(zam::dft_file_name(kind, atom));
    }

    Molecule m_;
    std::size_t nt_ = 0;
    std::int32_t nbatch_ = 50;
    std::int32_t nang_ = 3;
    bool set_up_done_ = false;
};

struct Functional {
    const char* name;
    std::int32_t number;
};

class XcFockDerivative : public XcFock, public testing::WithParamInterface<Functional> {};

// Central differences of E_xc against the Fock elements: the packed element
// stands for D(mu, nu) and D(nu, mu), so an off-diagonal difference is 2 F.
TEST_P(XcFockDerivative, FockIsTheEnergyDerivative)
{
    const std::int32_t f = GetParam().number;
    use(f);
    const std::vector<double> d = density(m_.ncf, 5, 2.0, 11);
    const std::vector<double> da = density(m_.ncf, 5, 1.0, 11);
    const std::vector<double> db = density(m_.ncf, 4, 1.0, 29);
    const std::vector<double> empty(nt_, 0.0);
    const std::vector<std::pair<std::int64_t, std::int64_t>> elements{{2, 2}, {6, 3}, {19, 11}};
    const double h = 1.0e-4;

    struct Case {
        const char* what;
        const std::vector<double>* a;
        const std::vector<double>* b; // null: closed shell
        bool beta;                    // vary the beta density
    };
    const Case cases[] = {{"closed", &d, nullptr, false},
                          {"open, alpha", &da, &db, false},
                          {"open, beta", &da, &db, true},
                          {"open, beta empty", &da, &empty, false}};
    bool grid = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const XcResult base = build(f, *c.a, c.b, 0, grid);
        grid = false;
        for (const auto& [mu, nu] : elements) {
            SCOPED_TRACE(testing::Message() << mu << "," << nu);
            std::vector<double> plus = c.beta ? *c.b : *c.a, minus = plus;
            plus[tri(mu, nu)] += h;
            minus[tri(mu, nu)] -= h;
            const XcResult ep = c.beta ? build(f, *c.a, &plus, 0, false) : build(f, plus, c.b, 0, false);
            const XcResult em = c.beta ? build(f, *c.a, &minus, 0, false) : build(f, minus, c.b, 0, false);
            const double numeric = (ep.exc - em.exc) / (2.0 * h);
            const double fock = (c.beta ? base.fb : base.fa)[tri(mu, nu)] * (mu == nu ? 1.0 : 2.0);
            EXPECT_NEAR(numeric, fock, 1.0e-6 * std::max(std::abs(fock), 1.0e-2));
        }
    }

    // At equal spins the open-shell build is the closed-shell one.
    std::vector<double> half = d;
    for (double& x : half)
        x *= 0.5;
    const XcResult closed = build(f, d, nullptr, 0, false);
    const XcResult open = build(f, half, &half, 0, false);
    // (the open-shell LYP keeps a cut-off the closed form has not: a few
    // 1e-10 at the outermost points)
    EXPECT_NEAR(open.exc, closed.exc, 1.0e-10 * std::abs(closed.exc));
    EXPECT_NEAR(open.electrons, closed.electrons, 1.0e-10 * closed.electrons);
    for (std::size_t k = 0; k < nt_; ++k) {
        EXPECT_NEAR(open.fa[k], closed.fa[k], 1.0e-9);
        EXPECT_NEAR(open.fb[k], closed.fa[k], 1.0e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Functionals, XcFockDerivative,
                         testing::Values(Functional{"svwn", 2}, Functional{"blyp", 9}, Functional{"pbe", 18},
                                         Functional{"b3lyp", 20}, Functional{"b97_1", 25}, Functional{"bp86", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pass 1 writes every record; pass 2 with no density change reads them
// back and finds no potential change; passes 1, 2, 3 on successive
// densities add up to the whole-density build of the last one.
TEST_F(XcFock, IncrementalPassesAddUpToTheWholeDensityBuild)
{
    for (const Functional& fn : {Functional{"svwn", 2}, Functional{"b3lyp", 20}}) {
        SCOPED_TRACE(fn.name);
        use(fn.number);
        const std::int32_t f = fn.number;
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "open" : "closed");
            const std::vector<double> d1 = density(m_.ncf, 5, open ? 1.0 : 2.0, 3);
            const std::vector<double> d2 = density(m_.ncf, 5, open ? 1.0 : 2.0, 4);
            const std::vector<double> d3 = density(m_.ncf, 5, open ? 1.0 : 2.0, 5);
            const std::vector<double> b = density(m_.ncf, 3, 1.0, 6);
            const std::vector<double> zero(nt_, 0.0);
            const std::vector<double>* beta = open ? &b : nullptr;
            const std::vector<double>* no_change = open ? &zero : nullptr;
            auto change = [](const std::vector<double>& x, const std::vector<double>& y) {
                std::vector<double> z(x.size());
                for (std::size_t k = 0; k < x.size(); ++k)
                    z[k] = x[k] - y[k];
                return z;
            };

            // Pass 0 touches no potential or density file.
            std::vector<std::int32_t> atoms{1, 2, 3};
            zam::delgridf(-1, 3, atoms, atoms, 1);
            const XcResult whole = build(f, d3, beta, 0, true, 1.0e-30);
            for (std::int32_t atom = 1; atom <= m_.natoms; ++atom) {
                EXPECT_TRUE(has_file(".grid.", atom));
                EXPECT_FALSE(has_file(".pots.", atom));
                EXPECT_FALSE(has_file(".dens.", atom));
            }

            const XcResult first = build(f, d1, beta, 1, false, 1.0e-30);
            const XcResult same = build(f, zero, no_change, 2, false, 1.0e-30);
            EXPECT_DOUBLE_EQ(same.exc, first.exc);
            EXPECT_DOUBLE_EQ(same.electrons, first.electrons);
            EXPECT_TRUE(std::all_of(same.fa.begin(), same.fa.end(), [](double x) { return x == 0.0; }));
            EXPECT_TRUE(std::all_of(same.fb.begin(), same.fb.end(), [](double x) { return x == 0.0; }));

            const XcResult second = build(f, change(d2, d1), no_change, 2, false, 1.0e-30);
            const XcResult third = build(f, change(d3, d2), no_change, 3, false, 1.0e-30);
            EXPECT_NEAR(third.exc, whole.exc, 1.0e-10);
            EXPECT_NEAR(third.electrons, whole.electrons, 1.0e-10);
            for (std::size_t k = 0; k < nt_; ++k) {
                EXPECT_NEAR(first.fa[k] + second.fa[k] + third.fa[k], whole.fa[k], 1.0e-10) << k;
                if (open) {
                    EXPECT_NEAR(first.fb[k] + second.fb[k] + third.fb[k], whole.fb[k], 1.0e-10) << k;
                }
            }
        }
    }
}

// The same sum at the threshold an SCF works with, on changes that shrink
// tenfold a pass as they do while an SCF converges: D_k = D_a + s_k (D_b -
// D_a) with 1 - s_k = 10^-k, so every density is a mixture of two that are
// nowhere negative. The whole-density build at that threshold departs from
// one at 1e-14 by what its screens leave out (5e-8 for SVWN, 7e-9 for
// B3LYP here); the incremental passes must reach the whole build closer
// than that. A screen of a change drops terms that no later pass restores:
// such passes drifted 2e-7 from the whole B3LYP build, and an SCF on them
// met a final whole build 30 times its Brillouin threshold.
TEST_F(XcFock, IncrementalPassesAtTheScfThresholdAddUpToTheWholeDensityBuild)
{
    constexpr double thrsh = 1.0e-11;
    constexpr int passes = 7;
    auto mixture = [](const std::vector<double>& x, const std::vector<double>& y, double s) {
        std::vector<double> z(x.size());
        for (std::size_t k = 0; k < x.size(); ++k)
            z[k] = x[k] + s * (y[k] - x[k]);
        return z;
    };
    auto distance = [](const std::vector<double>& x, const std::vector<double>& y) {
        double worst = 0.0;
        for (std::size_t k = 0; k < x.size(); ++k)
            worst = std::max(worst, std::abs(x[k] - y[k]));
        return worst;
    };
    for (const Functional& fn : {Functional{"svwn", 2}, Functional{"b3lyp", 20}}) {
        SCOPED_TRACE(fn.name);
        use(fn.number);
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "open" : "closed");
            const double occupation = open ? 1.0 : 2.0;
            const std::vector<double> da = density(m_.ncf, 5, occupation, 11);
            const std::vector<double> db = density(m_.ncf, 5, occupation, 12);
            const std::vector<double> beta_a = density(m_.ncf, 3, 1.0, 13);
            const std::vector<double> beta_b = density(m_.ncf, 3, 1.0, 14);
            std::vector<std::int32_t> atoms{1, 2, 3};
            zam::delgridf(-1, 3, atoms, atoms, 1);

            XcResult sum;
            sum.fa.assign(nt_, 0.0);
            if (open)
                sum.fb.assign(nt_, 0.0);
            std::vector<double> last_a = da, last_b = beta_a;
            for (int pass = 1; pass <= passes; ++pass) {
                const double s = 1.0 - std::pow(10.0, -(pass - 1));
                const std::vector<double> now_a = mixture(da, db, s), now_b = mixture(beta_a, beta_b, s);
                std::vector<double> change_a = now_a, change_b = now_b;
                if (pass > 1)
                    for (std::size_t k = 0; k < nt_; ++k) {
                        change_a[k] -= last_a[k];
                        change_b[k] -= last_b[k];
                    }
                const XcResult r = build(fn.number, change_a, open ? &change_b : nullptr, pass, pass == 1, thrsh);
                for (std::size_t k = 0; k < nt_; ++k) {
                    sum.fa[k] += r.fa[k];
                    if (open)
                        sum.fb[k] += r.fb[k];
                }
                sum.exc = r.exc;
                sum.electrons = r.electrons;
                last_a = now_a;
                last_b = now_b;
            }
            const std::vector<double>* beta = open ? &last_b : nullptr;
            const XcResult whole = build(fn.number, last_a, beta, 0, false, thrsh);
            const XcResult tight = build(fn.number, last_a, beta, 0, false, 1.0e-14);
            const double accuracy = std::max(distance(whole.fa, tight.fa), distance(whole.fb, tight.fb));
            EXPECT_LT(std::max(distance(sum.fa, whole.fa), distance(sum.fb, whole.fb)), accuracy);
            EXPECT_LT(std::abs(sum.electrons - whole.electrons), std::abs(whole.electrons - tight.electrons));
        }
    }
}

// delgridf with pass 0 takes the grid files only, with pass 1 the potential
// and density files too; atoms never written change nothing.
TEST_F(XcFock, DeletionFollowsThePassNumber)
{
    use(9);
    const std::vector<double> d = density(m_.ncf, 5, 2.0, 8);
    build(9, d, nullptr, 1, true);
    const std::vector<std::int32_t> atoms{1, 2, 3, 77};
    zam::delgridf(-1, 4, atoms, atoms, 0);
    for (std::int32_t atom = 1; atom <= 3; ++atom) {
        EXPECT_FALSE(has_file(".grid.", atom));
        EXPECT_TRUE(has_file(".pots.", atom));
        EXPECT_TRUE(has_file(".dens.", atom));
    }
    build(9, d, nullptr, 1, true);
    // The selector picks list entries by their companion.
    const std::vector<std::int32_t> companion{5, 6, 5, 5};
    zam::delgridf(5, 4, atoms, companion, 1);
    EXPECT_FALSE(has_file(".grid.", 1));
    EXPECT_FALSE(has_file(".dens.", 3));
    EXPECT_TRUE(has_file(".grid.", 2));
    EXPECT_TRUE(has_file(".pots.", 2));
}

// A potential change too small to select is carried in the record until
// the changes add up past the threshold, so the potential the Fock matrix
// has taken in never lies more than the threshold from the latest one, at
// every point and however many passes; one left out at the first pass (the
// third point) is not taken as applied either. The closed shell and the
// open one, LDA (no gradient part) and GGA.
TEST_F(XcFock, PotentialChangesBelowTheThresholdAreCarriedToLaterPasses)
{
    constexpr std::int32_t npts = 4;
    constexpr double threshold = 1.0e-3;
    const std::vector<double> start{0.5, -2.0, 6.0e-4, 0.0};
    // Per pass: the first point drifts below the threshold a pass, the
    // second jumps, the third stays just under, the fourth does not move.
    const std::vector<double> step{4.0e-4, 3.0e-2, 1.0e-5, 0.0};
    const std::string name = zam::dft_file_name(".pots.", 1);
    for (const bool open : {false, true})
        for (const std::int32_t functional : {2, 20}) {
            SCOPED_TRACE((open ? "open " : "closed ") + std::to_string(functional));
            const bool gga = functional >= 4;
            const std::int64_t words = (open ? 2 : 1) * (gga ? 4 : 1) * npts;
            ASSERT_TRUE(zam::io::try_open_unit(zam::potential_unit, name, zam::io::Status::PrivateReplace,
                                               zam::io::Form::Unformatted, zam::io::Access::Direct, 8 * words));
            const std::size_t spins = open ? 2 : 1;
            // What the matrix has taken in, per spin, value and gradient.
            std::vector<double> taken(spins * npts, 0.0), taken_g(spins * 3 * npts, 0.0);
            for (std::int32_t pass = 1; pass <= 8; ++pass) {
                std::vector<double> v(spins * npts), vg(spins * 3 * npts);
                for (std::size_t s = 0; s < spins; ++s)
                    for (std::size_t i = 0; i < npts; ++i) {
                        // The beta spin moves as the alpha one, half as far.
                        const double scale = s == 0 ? 1.0 : 0.5;
                        v[s * npts + i] = scale * (start[i] + (pass - 1) * step[i]);
                        for (std::size_t k = 0; k < 3; ++k)
                            vg[s * 3 * npts + 3 * i + k] = double(k + 1) * v[s * npts + i];
                    }
                std::vector<double> old_v(spins * npts), old_vg(spins * 3 * npts);
                std::vector<double> change = v, change_g = vg;
                std::vector<std::int32_t> p(npts, 0);
                std::int32_t count = -1;
                auto part = [npts = std::size_t(npts)](std::vector<double>& x, std::size_t s, std::size_t per) {
                    return std::span<double>(x).subspan(s * per * npts, per * npts);
                };
                if (open)
                    zam::potstou(functional, pass, npts, threshold, 1, part(old_v, 0, 1), part(old_v, 1, 1),
                                 part(old_vg, 0, 3), part(old_vg, 1, 3), part(change, 0, 1), part(change, 1, 1),
                                 part(change_g, 0, 3), part(change_g, 1, 3), p, count);
                else
                    zam::potstoc(functional, pass, npts, threshold, 1, old_v, old_vg, change, change_g, p, count);
                ASSERT_GE(count, 0);
                for (std::int32_t c = 0; c < count; ++c) {
                    const std::size_t i = std::size_t(p[std::size_t(c)] - 1);
                    for (std::size_t s = 0; s < spins; ++s) {
                        taken[s * npts + i] += part(change, s, 1)[std::size_t(c)];
                        if (gga)
                            for (std::size_t k = 0; k < 3; ++k)
                                taken_g[s * 3 * npts + 3 * i + k] += part(change_g, s, 3)[3 * std::size_t(c) + k];
                    }
                }
                for (std::size_t s = 0; s < spins; ++s)
                    for (std::size_t i = 0; i < npts; ++i) {
                        const std::size_t at = s * npts + i;
                        EXPECT_LE(std::abs(v[at] - taken[at]), threshold) << "pass " << pass << " point " << i;
                        if (gga)
                            for (std::size_t k = 0; k < 3; ++k) {
                                const std::size_t g = s * 3 * npts + 3 * i + k;
                                EXPECT_LE(std::abs(vg[g] - taken_g[g]), double(k + 1) * threshold)
                                    << "pass " << pass << " point " << i;
                            }
                    }
            }
            zam::io::close_unit(zam::potential_unit);
        }
}

TEST_F(XcFock, FileNamesKeepEveryAtomApart)
{
    std::string stem;
    zam::getchval("scrf", stem);
    stem.resize(stem.find_last_not_of(' ') + 1);
    EXPECT_EQ(zam::dft_file_name(".grid.", 7), stem + ".grid.007");
    EXPECT_EQ(zam::dft_file_name(".pots.", 42), stem + ".pots.042");
    EXPECT_EQ(zam::dft_file_name(".dens.", 999), stem + ".dens.999");
    // From atom 1000 on the number keeps all its digits.
    EXPECT_EQ(zam::dft_file_name(".grid.", 1000), stem + ".grid.1000");
    EXPECT_NE(zam::dft_file_name(".grid.", 1000), zam::dft_file_name(".grid.", 100));
}

TEST_F(XcFock, GridFileRoundTripIsExact)
{
    const std::string name = zam::dft_file_name(".grid.", 5);
    std::vector<double> points{0.1, -2.0, 1.0 / 3.0, 7.0, 8.0, -9.5, 1e-300, 4.0, 5.0};
    std::vector<double> weights{0.25, std::sqrt(2.0), 3.0e-12};
    zam::WrGRID(name, 3, points, weights);
    // A shorter grid written later leaves nothing of the longer one.
    zam::WrGRID(name, 2, points, weights);
    std::vector<double> p(3 * 10, -1.0), w(10, -1.0);
    std::int32_t n = -1;
    zam::RdGRID(name, n, p, w);
    ASSERT_EQ(n, 2);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(p[k], points[k]);
    EXPECT_EQ(w[0], weights[0]);
    EXPECT_EQ(w[1], weights[1]);
    EXPECT_EQ(w[2], -1.0);
}

TEST_F(XcFock, GridFilesThatCannotServeEndTheRun)
{
    const std::string missing = zam::dft_file_name(".grid.", 9);
    std::vector<double> p(30), w(10);
    std::int32_t n = 0;
    EXPECT_FATAL(zam::RdGRID(missing, n, p, w), 1, "File IO routine <RdGRID>", "Error Reading Grid file " + missing, 0,
                 0);

    // A count beyond the caller's buffers, a record shorter than its count.
    const std::string big = zam::dft_file_name(".grid.", 10);
    std::vector<double> points(3 * 12, 0.5), weights(12, 0.1);
    zam::WrGRID(big, 12, points, weights);
    EXPECT_FATAL(zam::RdGRID(big, n, p, w), 1, "File IO routine <RdGRID>", "Error Reading Grid file " + big, 0, 0);
    const std::string cut = zam::dft_file_name(".grid.", 11);
    zam::WrGRID(cut, 3, points, weights);
    fs::resize_file(cut, fs::file_size(cut) - 20);
    EXPECT_FATAL(zam::RdGRID(cut, n, p, w), 1, "File IO routine <RdGRID>", "Error Reading Grid file " + cut, 0, 0);

    // A grid that cannot be written is not left for a later pass to read
    // stale.
    const std::string nowhere = (dir_ / "no" / "such" / "dir.grid.001").string();
    EXPECT_FATAL(zam::WrGRID(nowhere, 3, points, weights), 1, "File IO routine <WrGRID>",
                 "  Unable to open grid file  unit =", 40, 0);
}

TEST_F(XcFock, LaterPassesNeedTheRecordsOfTheFirst)
{
    use(9);
    const std::vector<double> d = density(m_.ncf, 5, 2.0, 8);
    zam::set_error_unit(0);
    // Grid flag false before any grid file exists.
    EXPECT_EXIT(build(9, d, nullptr, 0, false), testing::ExitedWithCode(zam::fatal_exit_status),
                "Error Reading Grid file .*\\.grid\\.001");
    build(9, d, nullptr, 0, true);
    // Pass 2 without pass 1: no potential file.
    EXPECT_EXIT(build(9, d, nullptr, 2, false), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to open file .*\\.pots\\.001");
    // Pass 2 on files cut short by a failed run.
    build(9, d, nullptr, 1, false);
    fs::resize_file(zam::dft_file_name(".dens.", 2), 100);
    EXPECT_EXIT(build(9, d, nullptr, 2, false), testing::ExitedWithCode(zam::fatal_exit_status),
                "Missing or short record in .*\\.dens\\.002");
}

TEST_F(XcFock, ScratchShorterThanTheBatchNeedStopsWithStatusNine)
{
    use(20);
    const std::vector<double> d = density(m_.ncf, 5, 2.0, 8);
    XcResult r;
    r.fa.assign(nt_, 0.0);
    const std::vector<double> dmax = row_max(m_.ncf, d);
    const std::int64_t need = 5 * nbatch_ * m_.ncf + 11 * nbatch_ + 1;
    EXPECT_EQ(zam::dft_scratch_words(20, 0, nbatch_, m_.ncf, 5, m_.natoms), need);
    std::vector<double> scratch(std::size_t(need - 1));
    zam::DftFockArgs a = args(20, d, nullptr, dmax, scratch, r, 0, true, 1.0e-10);
    std::int32_t position = 1;
    zam::set_error_unit(0);
    // The report line goes to the listing, the fatal report to the error
    // unit.
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, (dir_ / "listing").string(), zam::io::Status::Replace);
            zam::DFTFockC(a, 1, position);
        },
        testing::ExitedWithCode(zam::memory_exit_status), "DFTFockC(.|\n)*Insufficient Scratch Memory");
    std::ifstream listing(dir_ / "listing");
    const std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("***ERROR*** Insufficient Scratch Memory in Subroutine     DFTFockC"), std::string::npos)
        << text;
}

TEST(DftScratch, WordsFollowTheKindAndNeverFallBelowTheGridWork)
{
    struct Case {
        std::int32_t functional, kind;
        std::int64_t n, ncf, nmo, natom, words;
    };
    for (const Case& c : {Case{2, 0, 50, 19, 5, 3, 2 * 50 * 19 + 5 * 50 + 1},
                          Case{20, 0, 50, 19, 5, 3, 5 * 50 * 19 + 11 * 50 + 1},
                          Case{3, 1, 10, 7, 2, 3, 2 * 10 * 7 + 7 * 10 + 1},
                          Case{18, 1, 10, 7, 2, 3, 5 * 10 * 7 + 19 * 10 + 1},
                          Case{1, 4, 10, 7, 2, 3, 3 * 10 * 7 + 5 * 10 + 1},
                          Case{9, 4, 10, 7, 2, 3, 6 * 10 * 7 + 11 * 10 + 3 * 2 + 1},
                          // The grid generator's three atom arrays share the block.
                          Case{2, 0, 1, 1, 1, 500, 1500}}) {
        EXPECT_EQ(zam::dft_scratch_words(c.functional, c.kind, c.n, c.ncf, c.nmo, c.natom), c.words)
            << c.functional << " " << c.kind;
    }
}

} // namespace
