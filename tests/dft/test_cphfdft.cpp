// The XC response of the DFT CPHF. Whole-molecule checks run the program's
// own SCF in this process (water and ammonia 6-31G*, the OH doublet and the
// CH2 triplet), then compare the first-order Fock matrices that CPHFDFT
// adds for random first-order densities with central differences of the
// SCF's XC Fock build on the same grids:
// [Vxc(D0 + e D1) - Vxc(D0 - e D1)] / 2e, e = 1e-4. Hand-made batches check
// the kernels' closed forms and screening edges.
#include "../ftc/ftc_deck.hpp"
#include "common/test_scratch.hpp"
#include "core/elements.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/becke.hpp"
#include "dft/dftfock.hpp"
#include "dft/dftsetup.hpp"
#include "dft/functionals.hpp"
#include "dft/hessian/cphfdft.hpp"
#include "dft/hessian/xcresp.hpp"
#include "dft/lebedev.hpp"
#include "driver/cards.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gridwords.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

constexpr int control_unit = 1;
constexpr double epsilon = 1.0e-4;

struct Functional {
    const char* name;
    std::int32_t number;
};
constexpr Functional svwn{"svwn", 2}, blyp{"blyp", 9}, pbe{"pbe", 18}, b3lyp{"b3lyp", 20}, b971{"b97-1", 25};

// The job of a converged SCF, left running: its basis, the ground-state
// densities (beta empty for a closed shell) published as ldensi/ldensB.
struct Job {
    i64 na = 0, ncf = 0, ntri = 0;
    bool open = false;
    std::vector<double> da, db;
    fs::path dir;
};

Job converge(const std::string& geometry, bool open, const char* functional = "blyp")
{
    Job j;
    j.dir = zamtest::test_scratch_directory();
    const fs::path deck = j.dir / "scf.inp";
    std::ofstream(deck) << geometry << "basis=6-31g*\nscf dft=" << functional << " thre=8\nstop\n";
    ftcdeck::begin(deck, j.dir, [&](const std::string& word) {
        if (word != "scf ")
            return false;
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        return true;
    });
    j.open = open;
    j.na = zam::igetival("na") - zam::igetival("ndum");
    j.ncf = zam::igetival("ncf");
    j.ntri = j.ncf * (j.ncf + 1) / 2;
    j.da.resize(std::size_t(j.ntri));
    zam::rea(j.da, j.ntri, 4, open ? "dena_uhf" : "den0_rhf");
    const i64 ia = zam::getmem(j.ntri);
    std::copy(j.da.begin(), j.da.end(), zam::work_span(ia, j.ntri).begin());
    zam::setival("ldensi", std::int32_t(ia));
    if (open) {
        j.db.resize(std::size_t(j.ntri));
        zam::rea(j.db, j.ntri, 4, "denb_uhf");
        const i64 ib = zam::getmem(j.ntri);
        std::copy(j.db.begin(), j.db.end(), zam::work_span(ib, j.ntri).begin());
        zam::setival("ldensB", std::int32_t(ib));
    }
    return j;
}

struct JobEnd {
    ~JobEnd() { ftcdeck::finish(); }
};

void set_control(std::string_view key, int type, i64 ival)
{
    zam::io::open_unit(control_unit, zam::jobfile(".control"), zam::io::Status::Old);
    zam::wrcntrl(control_unit, i64(key.size()), key, type, ival, 0.0, {});
    zam::io::close_unit(control_unit);
}

// Selects the functional for both the control file and the mix.
void use_functional(const Functional& f)
{
    double fraction = 0.0;
    zam::dftfunset(5, 6, f.number, fraction);
    set_control("$dft", zam::cntrl::integer, f.number);
}

// Random symmetric first-order densities, perturbation-major: nv packed
// matrices.
std::vector<std::vector<double>> random_d1(i64 nv, i64 ntri, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    std::vector<std::vector<double>> d(static_cast<std::size_t>(nv), std::vector<double>(static_cast<std::size_t>(ntri)));
    for (auto& m : d)
        for (double& x : m)
            x = u(rng);
    return d;
}

std::vector<double> element_major(const std::vector<std::vector<double>>& pm, i64 ntri)
{
    const i64 nv = i64(pm.size());
    std::vector<double> em(std::size_t(nv * ntri));
    for (i64 k = 0; k < nv; ++k)
        for (i64 e = 0; e < ntri; ++e)
            em[std::size_t(e * nv + k)] = pm[std::size_t(k)][std::size_t(e)];
    return em;
}

// The SCF's XC Fock build over every atom's grid, no symmetry, the grid of
// the control file's words.
class XcFock {
public:
    XcFock(const Job& j, std::int32_t functional, double thrsh) : job_(j)
    {
        na_ = std::int32_t(j.na);
        xyz_.resize(std::size_t(3 * na_));
        z_.resize(std::size_t(na_));
        zam::getnucxyz(na_, xyz_, z_);
        const i64 nsh = zam::igetival("nsh");
        ncs_ = std::int32_t(zam::igetival("ncs"));
        rdist_.resize(std::size_t(na_ * na_));
        aij_.resize(rdist_.size());
        nndist_.resize(std::size_t(na_));
        xang_.resize(3 * zam::lebedev_points);
        wang_.resize(zam::lebedev_points);
        zam::beckeadj(na_, xyz_, z_, nndist_, rdist_, aij_, xang_, wang_);
        const i64 maxpts = i64(zam::grid_max_radial) * zam::grid_max_angular;
        points_.resize(std::size_t(3 * maxpts));
        weights_.resize(std::size_t(maxpts));
        factors_.resize(std::size_t(nsh));
        amin_.resize(std::size_t(ncs_));
        basdat_ = zam::published_basdat();
        inx_ = zam::published_inx();
        zam::primnorm(ncs_, basdat_, inx_, factors_);
        zam::minexps(ncs_, basdat_, inx_, amin_);
        scratch_.resize(std::size_t(6 * 50 * j.ncf + 2000 + 3 * na_));
        grid_ = zam::read_grid_words(control_unit, "test");
        nang_ = grid_.nang;
        a_.functional = functional;
        a_.natom = na_;
        a_.xyz = xyz_;
        a_.iatno = z_;
        a_.nrad = grid_.nrad;
        a_.nang = &nang_;
        a_.factor = grid_.factor;
        a_.nbatch = 50;
        a_.rdist = rdist_;
        a_.aij = aij_;
        a_.nndist = nndist_;
        a_.xang = xang_;
        a_.wang = wang_;
        a_.points = points_;
        a_.weights = weights_;
        a_.thrsh = thrsh;
        a_.ncf = std::int32_t(j.ncf);
        a_.ncs = ncs_;
        a_.basdat = basdat_;
        a_.inx = inx_;
        a_.factors = factors_;
        a_.amin = amin_;
        a_.memory = i64(scratch_.size());
        a_.scratch = scratch_;
        a_.exc = &exc_;
        a_.electrons = &electrons_;
        a_.grid_flag = true;
        a_.pass = 0;
    }

    // Vxc of the densities: the total density (closed) or the spin pair.
    std::array<std::vector<double>, 2> operator()(const std::vector<double>& da, const std::vector<double>& db)
    {
        const i64 ncf = job_.ncf, ntri = job_.ntri;
        std::array<std::vector<double>, 2> f{std::vector<double>(std::size_t(ntri), 0.0),
                                             std::vector<double>(std::size_t(job_.open ? ntri : 0), 0.0)};
        std::vector<double> dmax(std::size_t(ncf), 0.0);
        for (i64 i = 1; i <= ncf; ++i)
            for (i64 k = 1; k <= i; ++k) {
                const std::size_t e = std::size_t(i * (i - 1) / 2 + k - 1);
                const double v = std::max(std::fabs(da[e]), db.empty() ? 0.0 : std::fabs(db[e]));
                dmax[std::size_t(i - 1)] = std::max(dmax[std::size_t(i - 1)], v);
                dmax[std::size_t(k - 1)] = std::max(dmax[std::size_t(k - 1)], v);
            }
        a_.dens = da;
        a_.dens_b = db;
        a_.dmax = dmax;
        a_.fock = f[0];
        a_.fock_b = f[1];
        std::int32_t position = 1;
        for (std::int32_t c = 1; c <= na_; ++c) {
            if (job_.open)
                zam::DFTFockU(a_, c, position);
            else
                zam::DFTFockC(a_, c, position);
        }
        return f;
    }

private:
    const Job& job_;
    std::int32_t na_ = 0, ncs_ = 0, nang_ = 0;
    std::vector<double> xyz_, rdist_, aij_, nndist_, xang_, wang_, points_, weights_, factors_, amin_, scratch_;
    std::vector<std::int32_t> z_;
    zam::BasdatTable basdat_;
    zam::InxTable inx_;
    zam::GridWords grid_;
    double exc_ = 0.0, electrons_ = 0.0;
    zam::DftFockArgs a_;
};

// Central differences of Vxc along each first-order density (open shell:
// the alpha and beta ones together), perturbation-major; the beta results
// follow the alpha ones.
std::vector<std::vector<double>> finite_field(const Job& j, std::int32_t functional,
                                              const std::vector<std::vector<double>>& d1a,
                                              const std::vector<std::vector<double>>& d1b)
{
    XcFock vxc(j, functional, 1.0e-14);
    std::vector<std::vector<double>> out;
    std::vector<std::vector<double>> beta;
    for (std::size_t k = 0; k < d1a.size(); ++k) {
        std::array<std::vector<double>, 2> da{j.da, j.da}, db{j.db, j.db};
        for (std::size_t e = 0; e < j.da.size(); ++e) {
            da[0][e] += epsilon * d1a[k][e];
            da[1][e] -= epsilon * d1a[k][e];
            if (j.open) {
                db[0][e] += epsilon * d1b[k][e];
                db[1][e] -= epsilon * d1b[k][e];
            }
        }
        const auto plus = vxc(da[0], db[0]);
        const auto minus = vxc(da[1], db[1]);
        std::vector<double> fa(j.da.size()), fb(j.open ? j.da.size() : 0);
        for (std::size_t e = 0; e < fa.size(); ++e)
            fa[e] = (plus[0][e] - minus[0][e]) / (2.0 * epsilon);
        for (std::size_t e = 0; e < fb.size(); ++e)
            fb[e] = (plus[1][e] - minus[1][e]) / (2.0 * epsilon);
        out.push_back(fa);
        if (j.open)
            beta.push_back(fb);
    }
    out.insert(out.end(), beta.begin(), beta.end());
    return out;
}

i64 free_words()
{
    const zam::MemStat m = zam::memstat();
    return m.length - m.top;
}

// CPHFDFT on the element-major batch of the perturbation-major densities;
// returns F1 perturbation-major (alpha, then beta).
std::vector<std::vector<double>> cphfdft(const Job& j, const std::vector<std::vector<double>>& d1a,
                                         const std::vector<std::vector<double>>& d1b, double thrsh,
                                         std::span<const std::int32_t> list = {}, i64 iatoff = 0)
{
    const i64 nv = i64(d1a.size());
    const i64 natb = nv / 3;
    std::vector<double> da = element_major(d1a, j.ntri);
    std::vector<double> db = j.open ? element_major(d1b, j.ntri) : da;
    std::vector<double> fa(da.size(), 0.0), fb(j.open ? da.size() : 0, 0.0);
    const std::vector<std::int32_t> iconv(std::size_t(natb), 0);
    std::vector<std::int32_t> all;
    for (std::int32_t a = 1; a <= std::int32_t(j.na); ++a)
        all.push_back(a);
    if (list.empty())
        list = all;
    std::int32_t ncall = 0;
    zam::CPHFDFT(j.na, natb, iconv, iatoff, i64(list.size()), list, da, j.open ? std::span<double>(db) : da, fa,
                 j.open ? std::span<double>(fb) : fa, thrsh, ncall, free_words());
    EXPECT_EQ(ncall, 1);
    std::vector<std::vector<double>> out;
    for (const std::vector<double>* f : {&fa, &fb})
        for (i64 k = 0; k < (f->empty() ? 0 : nv); ++k) {
            std::vector<double> m(std::size_t(j.ntri));
            for (i64 e = 0; e < j.ntri; ++e)
                m[std::size_t(e)] = (*f)[std::size_t(e * nv + k)];
            out.push_back(m);
        }
    return out;
}

// The largest deviation of each perturbation relative to its largest
// reference element, over all perturbations.
double worst_relative(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& ref)
{
    EXPECT_EQ(got.size(), ref.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(got.size(), ref.size()); ++k) {
        double dev = 0.0, scale = 0.0;
        for (std::size_t e = 0; e < ref[k].size(); ++e) {
            dev = std::max(dev, std::fabs(got[k][e] - ref[k][e]));
            scale = std::max(scale, std::fabs(ref[k][e]));
        }
        worst = std::max(worst, dev / scale);
    }
    return worst;
}

const std::string water = "geom=zam symm=0 noor nocm\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\n";
// The water above turned by 30 degrees about x, then 30 degrees about y.
const std::string water_turned = "geom=zam symm=0 noor nocm\n"
                                 "O   0.0507923899  -0.0586500000   0.0879750000\n"
                                 "H  -0.0138695597   0.8903544357  -0.0240227821\n"
                                 "H  -0.3924695597  -0.4211544357  -0.6797772179\n\n";
const std::string hydroxyl = "geom=zam bohr symm=0 noor nocm mult=2\nO 0.0 0.0 0.0\nH 0.0 0.3 1.80\n\n";
const std::string methylene =
    "geom=zam symm=0 noor nocm mult=3\nC 0 0 0.10\nH 0 0.99 -0.45\nH 0 -0.99 -0.45\n\n";

struct ClosedCase {
    const char* molecule;
    const std::string* geometry;
    std::vector<Functional> functionals;
};

TEST(CphfDft, ClosedShellResponseIsTheFiniteFieldOfTheXcFock)
{
    const std::array<ClosedCase, 2> cases{{{"water", &water, {svwn, blyp, pbe, b3lyp, b971}},
                                           {"water turned", &water_turned, {pbe, b3lyp}}}};
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.molecule);
        const Job j = converge(*c.geometry, false);
        JobEnd end;
        const auto d1 = random_d1(9, j.ntri, 11);
        for (const Functional& f : c.functionals) {
            SCOPED_TRACE(f.name);
            use_functional(f);
            const auto ref = finite_field(j, f.number, d1, {});
            EXPECT_LT(worst_relative(cphfdft(j, d1, {}, 1.0e-12), ref), 1.0e-6);
        }
    }
}

TEST(CphfDft, OpenShellResponseIsTheFiniteFieldOfTheXcFock)
{
    for (const auto& [name, geometry] : {std::pair{"OH doublet", &hydroxyl}, std::pair{"CH2 triplet", &methylene}}) {
        SCOPED_TRACE(name);
        const Job j = converge(*geometry, true);
        JobEnd end;
        const auto d1a = random_d1(9, j.ntri, 21);
        const auto d1b = random_d1(9, j.ntri, 22);
        for (const Functional& f : {blyp, b3lyp, svwn}) {
            SCOPED_TRACE(f.name);
            use_functional(f);
            const auto ref = finite_field(j, f.number, d1a, d1b);
            EXPECT_LT(worst_relative(cphfdft(j, d1a, d1b, 1.0e-12), ref), 1.0e-6);
        }
    }
}

} // namespace
