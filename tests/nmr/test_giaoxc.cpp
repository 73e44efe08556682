// The exchange-correlation part of the GIAO first-order Fock matrices,
// against a quadrature written here over the same atomic grids (the full
// grid of every atom, no screening of functions, points or rows):
//  - M_k(mu, nu) = sum_p w [r_k (v phi_mu phi_nu + G . grad(phi_mu phi_nu))
//    + G_k phi_mu phi_nu], the position matrix of the XC potential;
//  - the Fock part as the field derivative of the XC matrix element between
//    GIAOs, exp(i/2 (B x R_mu) . r) phi_mu: d/dB_k of
//    int exp(i/2 (B x (R_mu - R_nu)) . r) phi_mu phi_nu V_xc, without the
//    factor i/2, the gradient term differentiated through the phase too;
//  - the Malkin matrix, sum_p psi_a^2 psi_i^2 2 w (e - v) / rho.
// Orbitals are random (a density of squares is nowhere negative); the
// functionals' values come from the program's own drivers, whose forms are
// checked against an independent library elsewhere.
#include "dft/dft_molecules.hpp"

#include "core/fatal_matcher.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/dftnmr.hpp"
#include "dft/dftsetup.hpp"
#include "dft/functionals.hpp"
#include "dft/lebedev.hpp"
#include "dft/xcdrv.hpp"
#include "nmr/giaoxc.hpp"
#include "tasks/tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

// Water without symmetry, its axes as given (bohr).
const std::string water = "geom=zam bohr noor symm=0\n"
                          "O 0.0 -0.143225816552 0.0\n"
                          "H 1.638036840407 1.136548822547 0.0\n"
                          "H -1.638036840407 1.136548822547 0.0\n\n";

constexpr std::int32_t svwn = 2, blyp = 5, b3lyp = 20;
constexpr std::int32_t nmo = 5;

struct Reference {
    std::vector<long double> m;      // 3 t
    std::vector<long double> f;      // 3 t, the Fock part
    std::vector<long double> malkin; // nvir x nmo
};

class GiaoXc : public dfttest::MoleculeTest {
protected:
    void SetUp() override
    {
        m_ = set_up(water + "basis=6-31g*\n", fs::path(ZAM_TEST_DATA) / ".." / ".." / "dft" / "data");
        ncf_ = m_.ncf;
        t_ = i64(ncf_) * (ncf_ + 1) / 2;
        zam::setival("nmo", nmo);
        // Random orbitals, column k = orbital k.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-0.4, 0.4);
        lvec_ = zam::getmem(i64(ncf_) * ncf_);
        for (double& x : zam::work_span(lvec_, i64(ncf_) * ncf_))
            x = u(rng);
        zam::setival("lvec", std::int32_t(lvec_));
        zam::setrval("ithr", 1.0e-14);
    }

    void use(std::int32_t functional)
    {
        double fraction = 0.0;
        zam::dftfunset(5, dfttest::report_unit, functional, fraction);
    }

    double c(i64 mu, i64 k) const { return zam::work_span(lvec_, i64(ncf_) * ncf_)[std::size_t(k * ncf_ + mu)]; }

    std::size_t tri(i64 mu, i64 nu) const
    {
        if (nu > mu)
            std::swap(mu, nu);
        return std::size_t(mu * (mu - 1) / 2 + nu - 1);
    }

    // Every point of every atom's grid; functional and malk as the program
    // takes them. Needs the tables of dftsetup.
    Reference reference(std::int32_t functional, std::int32_t malk)
    {
        const zam::DftCtl& ctl = zam::dftctl();
        const i64 na = m_.natoms;
        const i64 maxpts = i64(zam::grid_max_radial) * zam::grid_max_angular;
        const i64 nvir = ncf_ - nmo;
        std::vector<double> pts(static_cast<std::size_t>(3 * maxpts)), wts(static_cast<std::size_t>(maxpts));
        std::vector<double> dist(static_cast<std::size_t>(na)), cellp(static_cast<std::size_t>(na));
        std::vector<std::int32_t> atlist(static_cast<std::size_t>(na));
        Reference r;
        r.m.assign(std::size_t(3 * t_), 0.0L);
        r.f.assign(std::size_t(3 * t_), 0.0L);
        r.malkin.assign(std::size_t(nvir * nmo), 0.0L);
        // The centre of every function.
        std::vector<std::int32_t> atom(static_cast<std::size_t>(ncf_));
        for (i64 s = 1; s <= m_.ncs; ++s)
            for (i64 f = m_.inx.get(s, 11) + 1; f <= m_.inx.get(s, 10); ++f)
                atom[std::size_t(f - 1)] = m_.inx.get(s, 2);
        zam::XcMix own = zam::xcmix(), other = own;
        if (malk != 0 && malk != functional) {
            use(malk);
            other = zam::xcmix();
            zam::xcmix() = own;
        }
        std::vector<double> phi(static_cast<std::size_t>(ncf_)), grad(std::size_t(3 * ncf_));
        for (std::int32_t centre = 1; centre <= na; ++centre) {
            std::int32_t npts = 0, nang = 0;
            zam::atomgrid(m_.natoms, m_.xyz, m_.z, 0, nang, 1.25, 0, dist, cellp, atlist,
                          zam::work_span(ctl.word[0], na * na), zam::work_span(ctl.word[1], na * na), centre,
                          zam::work_span(ctl.word[3], 3 * zam::lebedev_points),
                          zam::work_span(ctl.word[4], zam::lebedev_points), npts, pts, wts);
            for (i64 p = 0; p < npts; ++p) {
                const std::span<const double> r3(pts.data() + 3 * p, 3);
                std::ranges::fill(phi, 0.0);
                std::ranges::fill(grad, 0.0);
                // No extent cut-off: every primitive everywhere.
                zam::AOGrad(1, m_.ncs, m_.ncf, r3, m_.xyz, zam::work_span(ctl.word[5], m_.nsh), m_.basdat, m_.inx,
                            1.0e300, zam::work_span(ctl.word[6], m_.ncs), phi, grad);
                std::vector<double> psi(nmo, 0.0), psiv(std::size_t(nvir), 0.0);
                std::array<double, 3> grho{0.0, 0.0, 0.0};
                double rho = 0.0;
                for (i64 k = 0; k < nmo; ++k) {
                    double s = 0.0;
                    std::array<double, 3> g{0.0, 0.0, 0.0};
                    for (i64 mu = 0; mu < ncf_; ++mu) {
                        s += c(mu, k) * phi[std::size_t(mu)];
                        for (int d = 0; d < 3; ++d)
                            g[std::size_t(d)] += c(mu, k) * grad[std::size_t(3 * mu + d)];
                    }
                    psi[std::size_t(k)] = s;
                    rho += 2.0 * s * s;
                    // The alpha density's gradient, as the drivers take it.
                    for (int d = 0; d < 3; ++d)
                        grho[std::size_t(d)] += 2.0 * s * g[std::size_t(d)];
                }
                for (i64 a = 0; a < nvir; ++a)
                    for (i64 mu = 0; mu < ncf_; ++mu)
                        psiv[std::size_t(a)] += c(mu, nmo + a) * phi[std::size_t(mu)];
                const double w = wts[std::size_t(p)];
                std::array<double, 1> rv{rho}, wv{w}, v{0.0}, e{0.0};
                std::array<double, 3> vg{0.0, 0.0, 0.0};
                double exc = 0.0, el = 0.0;
                zam::xcdrvc(functional, 1, 1.0e-14, 0, rv, grho, wv, v, vg, exc, el, e);
                if (functional < 4)
                    vg = {0.0, 0.0, 0.0};
                for (i64 mu = 1; mu <= ncf_; ++mu)
                    for (i64 nu = 1; nu <= mu; ++nu) {
                        const double pm = phi[std::size_t(mu - 1)], pn = phi[std::size_t(nu - 1)];
                        double gdot = 0.0;
                        for (int d = 0; d < 3; ++d)
                            gdot += vg[std::size_t(d)] *
                                    (grad[std::size_t(3 * (mu - 1) + d)] * pn + pm * grad[std::size_t(3 * (nu - 1) + d)]);
                        const double scalar = v[0] * pm * pn + gdot;
                        const double* rm = m_.xyz.data() + 3 * (atom[std::size_t(mu - 1)] - 1);
                        const double* rn = m_.xyz.data() + 3 * (atom[std::size_t(nu - 1)] - 1);
                        const std::array<double, 3> d{rm[0] - rn[0], rm[1] - rn[1], rm[2] - rn[2]};
                        const std::array<double, 3> dxr{d[1] * r3[2] - d[2] * r3[1], d[2] * r3[0] - d[0] * r3[2],
                                                        d[0] * r3[1] - d[1] * r3[0]};
                        const std::array<double, 3> dxg{d[1] * vg[2] - d[2] * vg[1], d[2] * vg[0] - d[0] * vg[2],
                                                        d[0] * vg[1] - d[1] * vg[0]};
                        for (std::size_t k = 0; k < 3; ++k) {
                            const std::size_t at = k * std::size_t(t_) + tri(mu, nu);
                            r.m[at] += w * (r3[k] * scalar + vg[k] * pm * pn);
                            r.f[at] += w * (dxr[k] * scalar + dxg[k] * pm * pn);
                        }
                    }
                if (malk == 0 || !(rho > 0.0))
                    continue;
                if (malk != functional) {
                    zam::xcmix() = other;
                    zam::xcdrvc(malk, 1, 1.0e-14, 0, rv, grho, wv, v, vg, exc, el, e);
                    zam::xcmix() = own;
                }
                for (i64 i = 0; i < nmo; ++i)
                    for (i64 a = 0; a < nvir; ++a)
                        r.malkin[std::size_t(i * nvir + a)] += psiv[std::size_t(a)] * psiv[std::size_t(a)] *
                                                               psi[std::size_t(i)] * psi[std::size_t(i)] * 2.0 * w *
                                                               (e[0] - v[0]) / rho;
            }
        }
        return r;
    }

    // DFTNMRC over every atom, as giaoxc sets it up.
    void quadrature(std::int32_t functional, std::int32_t malk, std::vector<double>& m, std::vector<double>& malkin,
                    i64 memory = -1)
    {
        const i64 nvir = ncf_ - nmo;
        occ_.assign(std::size_t(nmo * ncf_), 0.0);
        vir_.assign(std::size_t(nvir * ncf_), 0.0);
        for (i64 mu = 0; mu < ncf_; ++mu) {
            for (i64 k = 0; k < nmo; ++k)
                occ_[std::size_t(mu * nmo + k)] = c(mu, k);
            for (i64 a = 0; a < nvir; ++a)
                vir_[std::size_t(mu * nvir + a)] = c(mu, nmo + a);
        }
        m.assign(std::size_t(3 * t_), 0.0);
        malkin.assign(std::size_t(nvir * nmo), 0.0);
        const i64 words = zam::dftnmr_words(std::max(functional, malk), 50, ncf_, nmo, malk != 0);
        scratch_.assign(std::size_t(words), 0.0);
        zam::DftNmrArgs a;
        a.functional = functional;
        a.natom = m_.natoms;
        a.xyz = m_.xyz;
        a.iatno = m_.z;
        a.factor = 1.25;
        a.nbatch = 50;
        zam::dftnmr_tables(a, m_.natoms, m_.nsh, m_.ncs);
        a.thrsh = 1.0e-14;
        a.ncf = ncf_;
        a.ncs = m_.ncs;
        a.basdat = m_.basdat;
        a.inx = m_.inx;
        a.nmo = nmo;
        a.occupied = occ_;
        a.virtuals = vir_;
        a.malk = malk;
        if (malk != 0 && malk != functional) {
            const zam::XcMix own = zam::xcmix();
            use(malk);
            a.malk_mix = zam::xcmix();
            zam::xcmix() = own;
        }
        a.memory = memory < 0 ? words : memory;
        a.scratch = scratch_;
        a.m = m;
        a.malkin = malkin;
        std::vector<std::int32_t> atoms;
        for (std::int32_t k = 1; k <= m_.natoms; ++k)
            atoms.push_back(k);
        zam::para_dftnmr(m_.natoms, atoms, a);
    }

    dfttest::Molecule m_;
    std::int32_t ncf_ = 0;
    i64 t_ = 0;
    i64 lvec_ = 0;
    std::vector<double> occ_, vir_, scratch_;
};

struct Case {
    const char* name;
    std::int32_t functional;
    std::int32_t malk;
};

// M over the quadrature with the program's screening at a tight threshold
// against the unscreened sum; the Malkin matrix with the SCF's own potential
// and with a re-evaluated one (also a gradient-corrected correction behind
// a local functional).
TEST_F(GiaoXc, PositionMatrixAndMalkinMatrixMatchTheUnscreenedQuadrature)
{
    const Case cases[] = {{"svwn", svwn, 0}, {"b3lyp", b3lyp, 0}, {"b3lyp, malk b3lyp", b3lyp, b3lyp},
                          {"b3lyp, malk svwn", b3lyp, svwn}, {"svwn, malk blyp", svwn, blyp}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        use(k.functional);
        zam::mmark();
        zam::dftsetup(k.functional, 4, 1, zam::grid_max_radial, zam::grid_max_angular, 50, m_.z, m_.xyz);
        std::vector<double> m, malkin;
        quadrature(k.functional, k.malk, m, malkin);
        const Reference want = reference(k.functional, k.malk);
        zam::retmark();
        double largest = 0.0;
        for (std::size_t i = 0; i < m.size(); ++i) {
            largest = std::max(largest, std::abs(double(want.m[i])));
            ASSERT_NEAR(m[i], double(want.m[i]), 1.0e-8) << i;
        }
        EXPECT_GT(largest, 1.0e-1);
        if (k.malk == 0) {
            EXPECT_TRUE(std::ranges::all_of(malkin, [](double x) { return x == 0.0; }));
            continue;
        }
        double biggest = 0.0;
        for (std::size_t i = 0; i < malkin.size(); ++i) {
            biggest = std::max(biggest, std::abs(double(want.malkin[i])));
            ASSERT_NEAR(malkin[i], double(want.malkin[i]), 1.0e-8) << i;
        }
        EXPECT_GT(biggest, 1.0e-3);
    }
}

// The whole step on a zeroed Fock block: the field derivative of the GIAO
// XC matrix elements, for a local and a gradient-corrected functional.
TEST_F(GiaoXc, FockPartIsTheFieldDerivativeOfTheGiaoMatrixElements)
{
    for (const std::int32_t functional : {svwn, b3lyp}) {
        SCOPED_TRACE(functional);
        use(functional);
        zam::mmark();
        const i64 if1 = zam::getmem(3 * t_);
        const std::span<double> f = zam::work_span(if1, 3 * t_);
        std::ranges::fill(f, 0.0);
        zam::giaoxc(functional, 0, if1, m_.natoms, ncf_, zam::igetival("ibas"), 0);
        zam::dftsetup(functional, 4, 1, zam::grid_max_radial, zam::grid_max_angular, 50, m_.z, m_.xyz);
        const Reference want = reference(functional, 0);
        double largest = 0.0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            largest = std::max(largest, std::abs(double(want.f[i])));
            ASSERT_NEAR(f[i], double(want.f[i]), 1.0e-8) << i;
        }
        EXPECT_GT(largest, 1.0e-1);
        zam::retmark();
    }
}

// A kept point without density (its orbitals vanish there) adds nothing;
// one with density adds its share.
TEST(XcMalkin, PointWithoutDensityAddsNothing)
{
    const std::vector<std::int32_t> kept{1, 2};
    const std::vector<double> w{0.5, 0.25}, rho{0.0, 0.5}, e{-0.3, -0.4}, v{-0.2, -0.6};
    const std::vector<double> occ{0.0, 0.5}, vir{0.0, 2.0};
    std::vector<double> malkin{0.0};
    zam::xcmalkin(2, kept, w, rho, e, v, false, 1, occ, 1, vir, malkin);
    EXPECT_TRUE(std::isfinite(malkin[0]));
    EXPECT_DOUBLE_EQ(malkin[0], 4.0 * 0.25 * 2.0 * 0.25 * (-0.4 + 0.6) / 0.5);
}

TEST_F(GiaoXc, TooLittleScratchEndsTheRun)
{
    use(b3lyp);
    zam::dftsetup(b3lyp, 4, 1, zam::grid_max_radial, zam::grid_max_angular, 50, m_.z, m_.xyz);
    const i64 words = zam::dftnmr_words(b3lyp, 50, ncf_, nmo, false);
    std::vector<double> m, malkin;
    EXPECT_EXIT(quadrature(b3lyp, 0, m, malkin, words - 1), testing::ExitedWithCode(zam::memory_exit_status),
                "DFTNMRC");
}

} // namespace
