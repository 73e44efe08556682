// The XC response of the DFT CPHF. Whole-molecule checks run the program's
// own SCF in this process (water and ammonia 6-31G*, the OH doublet and the
// CH2 triplet), then compare the first-order Fock matrices that CPHFDFT
// adds for random first-order densities with central differences of the
// SCF's XC Fock build on the same grids:
// [Vxc(D0 + e D1) - Vxc(D0 - e D1)] / 2e, e = 1e-4. Hand-made batches check
// the kernels' closed forms and screening edges.
#include "../ftc/ftc_deck.hpp"
#include "frozen_grid.hpp"
#include "common/test_scratch.hpp"
#include "core/elements.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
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

// Used both for rewriting single words of the control file in set_control and for reading the grid
// words in Tables; set_control opens and closes the unit around its one write.
constexpr int control_unit = 1;
// The step of the central differences. Their truncation error falls with its square, of order
// 1e-8, while rounding in the difference grows with its inverse, of order 1e-16 / 1e-4 = 1e-12.
// Both orders lie well under the 1e-6 that the comparisons allow.
constexpr double epsilon = 1.0e-4;

// The name labels the failure traces; the number is what reaches the control file, the mix and the
// drivers' argument blocks.
struct Functional {
    const char* name;
    std::int32_t number;
};
constexpr Functional svwn{"svwn", 2}, blyp{"blyp", 9}, pbe{"pbe", 18}, b3lyp{"b3lyp", 20}, b971{"b97-1", 25};

// The job of a converged SCF, left running (the frozen-grid tests' set-up),
// here at the tighter SCF threshold the response comparisons want.
using frozengrid::Job;
using frozengrid::JobEnd;

// The functional text is pasted into the dft card, so it can carry further words: "blyp lrad=30
// lang=3" becomes "dft=blyp lrad=30 lang=3 thre=8".
Job converge(const std::string& geometry, bool open, const char* functional = "blyp")
{
    // The joined string is a temporary that lives until the end of this full expression, so the
    // pointer from c_str stays valid for the whole call.
    return frozengrid::converge(geometry, open, ("dft=" + std::string(functional) + " thre=8").c_str());
}

// Rewrites one word of the running job's control file, which must exist already. Just the integer
// value is passed on; the real and text values are fixed at 0.0 and empty, so this helper suits
// integer words and removals.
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
    // CPHFDFT has no functional argument, so what it integrates depends on this word. It has to
    // agree with the mix set above and with the number given to the reference build, or the two
    // sides compare different functionals.
    set_control("$dft", zam::cntrl::integer, f.number);
}

// Random symmetric first-order densities, perturbation-major: nv packed
// matrices.
std::vector<std::vector<double>> random_d1(i64 nv, i64 ntri, unsigned seed)
{
    // The fixed seed makes a failing case repeatable; different seeds give independent matrices
    // for the two spins.
    std::mt19937_64 rng(seed);
    // With elements up to 0.1 in size, a step of 1e-4 moves a density element by at most 1e-5,
    // which keeps the central difference in the linear regime.
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    const std::size_t count = static_cast<std::size_t>(nv), length = static_cast<std::size_t>(ntri);
    std::vector<std::vector<double>> d(count, std::vector<double>(length));
    for (auto& m : d)
        for (double& x : m)
            x = u(rng);
    return d;
}

// Transposes to the layout CPHFDFT works on, where the perturbations of one packed element lie
// next to each other. With nv = 9, perturbation 4 of element 2 (both from 0) goes to 2 * 9 + 4 =
// 22. Each inner matrix must hold at least ntri values.
std::vector<double> element_major(const std::vector<std::vector<double>>& pm, i64 ntri)
{
    const i64 nv = i64(pm.size());
    std::vector<double> em(std::size_t(nv * ntri));
    for (i64 k = 0; k < nv; ++k)
        for (i64 e = 0; e < ntri; ++e)
            em[std::size_t(e * nv + k)] = pm[std::size_t(k)][std::size_t(e)];
    return em;
}

// What every quadrature of the job shares: atoms, Becke and Lebedev
// tables, grid buffers, basis tables and the SCF's grid words.
struct Tables {
    std::int32_t na = 0, ncs = 0;
    std::vector<double> xyz, rdist, aij, nndist, xang, wang, points, weights, factors, amin;
    std::vector<std::int32_t> z;
    zam::BasdatTable basdat;
    zam::InxTable inx;
    zam::GridWords grid;

    // The order counts: coordinates and charges must be there before beckeadj derives the distance
    // and angular tables from them, and the basis tables must be fetched before primnorm and
    // minexps run over them.
    explicit Tables(const Job& j)
    {
        na = std::int32_t(j.na);
        xyz.resize(std::size_t(3 * na));
        z.resize(std::size_t(na));
        zam::getnucxyz(na, xyz, z);
        const i64 nsh = zam::igetival("nsh");
        ncs = std::int32_t(zam::igetival("ncs"));
        rdist.resize(std::size_t(na * na));
        aij.resize(rdist.size());
        nndist.resize(std::size_t(na));
        xang.resize(3 * zam::lebedev_points);
        wang.resize(zam::lebedev_points);
        zam::beckeadj(na, xyz, z, nndist, rdist, aij, xang, wang);
        // The largest radial count times the largest angular count bounds the points of one atom,
        // so the same two buffers serve each atom in turn, whatever its grid.
        const i64 maxpts = i64(zam::grid_max_radial) * zam::grid_max_angular;
        points.resize(std::size_t(3 * maxpts));
        weights.resize(std::size_t(maxpts));
        factors.resize(std::size_t(nsh));
        amin.resize(std::size_t(ncs));
        basdat = zam::published_basdat();
        inx = zam::published_inx();
        zam::primnorm(ncs, basdat, inx, factors);
        zam::minexps(ncs, basdat, inx, amin);
        // Reads the words the SCF of this job was given, so the tests' quadratures follow scf
        // lrad= and lang= instead of assuming the defaults.
        grid = zam::read_grid_words(control_unit, "test");
    }

    // The arguments of the response drivers, everything but the densities,
    // the Fock arrays and the scratch.
    zam::DftCphfArgs cphf_args(const Job& j, std::int32_t functional, double thrsh, std::int32_t natb)
    {
        // Before running a driver the caller still has to set memory, scratch, dens, d1a, d1max
        // and f1a, and for the open shell dens_b, d1b and f1b as well. The batch size mxpt and
        // first_call keep their defaults unless the caller changes them.
        zam::DftCphfArgs a;
        a.functional = functional;
        a.natom = na;
        a.natb = natb;
        // Every atom of the batch counts as active here, so direct driver calls involve no
        // converged atoms and no reordering of the densities.
        a.nactive = natb;
        a.xyz = xyz;
        a.iatno = z;
        a.nrad = grid.nrad;
        a.nang = grid.nang;
        a.factor = grid.factor;
        a.rdist = rdist;
        a.aij = aij;
        a.xang = xang;
        a.wang = wang;
        a.points = points;
        a.weights = weights;
        a.thrsh = thrsh;
        a.ncf = std::int32_t(j.ncf);
        a.ncs = ncs;
        a.basdat = basdat;
        a.inx = inx;
        a.factors = factors;
        a.amin = amin;
        return a;
    }
};

// The SCF's XC Fock build over every atom's grid, no symmetry.
class XcFock {
public:
    // Keeps a reference to the job, which must outlive this object, but builds its own Tables, so
    // its point and weight buffers are not shared with the response run.
    XcFock(const Job& j, std::int32_t functional, double thrsh) : job_(j), t_(j)
    {
        // The 50 is the batch size set as nbatch below, and the two must change together. For 20
        // basis functions and three atoms this gives 6 * 50 * 20 + 2000 + 9 = 8009 words.
        scratch_.resize(std::size_t(6 * 50 * j.ncf + 2000 + 3 * t_.na));
        nang_ = t_.grid.nang;
        a_.functional = functional;
        a_.natom = t_.na;
        a_.xyz = t_.xyz;
        a_.iatno = t_.z;
        a_.nrad = t_.grid.nrad;
        // The argument block takes a pointer, so the value sits in a member that lives as long as
        // a_, apart from the copy in the grid words.
        a_.nang = &nang_;
        a_.factor = t_.grid.factor;
        a_.nbatch = 50;
        a_.rdist = t_.rdist;
        a_.aij = t_.aij;
        a_.nndist = t_.nndist;
        a_.xang = t_.xang;
        a_.wang = t_.wang;
        a_.points = t_.points;
        a_.weights = t_.weights;
        a_.thrsh = thrsh;
        a_.ncf = std::int32_t(j.ncf);
        a_.ncs = t_.ncs;
        a_.basdat = t_.basdat;
        a_.inx = t_.inx;
        a_.factors = t_.factors;
        a_.amin = t_.amin;
        a_.memory = i64(scratch_.size());
        a_.scratch = scratch_;
        // These pointers lead into this very object. A copied or moved XcFock would still point at
        // the members of the old one, so it is built in place and used there.
        a_.exc = &exc_;
        a_.electrons = &electrons_;
        a_.grid_flag = true;
        a_.pass = 0;
    }

    // Vxc of the densities: the total density (closed) or the spin pair.
    std::array<std::vector<double>, 2> operator()(const std::vector<double>& da, const std::vector<double>& db)
    {
        const i64 ncf = job_.ncf, ntri = job_.ntri;
        // The arrays start at zero because the atoms' contributions are summed into them. For a
        // closed shell the second one has no elements, which tells finite_field's loops that there
        // is no beta part.
        std::array<std::vector<double>, 2> f{std::vector<double>(std::size_t(ntri), 0.0),
                                             std::vector<double>(std::size_t(job_.open ? ntri : 0), 0.0)};
        // The largest absolute element of each row of the full symmetric matrix, used for
        // screening. The maximum runs over both spins, so one array bounds the alpha and the beta
        // density alike.
        std::vector<double> dmax(std::size_t(ncf), 0.0);
        for (i64 i = 1; i <= ncf; ++i)
            for (i64 k = 1; k <= i; ++k) {
                // Packed lower triangle with i >= k, both from 1. For i = 3, k = 1 the index is 3
                // + 1 - 1 = 3. The element stands for (3,1) and (1,3), so it counts for row 3 and
                // for row 1.
                const std::size_t e = std::size_t(i * (i - 1) / 2 + k - 1);
                const double v = std::max(std::fabs(da[e]), db.empty() ? 0.0 : std::fabs(db[e]));
                dmax[std::size_t(i - 1)] = std::max(dmax[std::size_t(i - 1)], v);
                dmax[std::size_t(k - 1)] = std::max(dmax[std::size_t(k - 1)], v);
            }
        // Densities, row maxima and Fock arrays are set anew on each call, since they belong to
        // that call; the remaining arguments stay as the constructor left them.
        a_.dens = da;
        a_.dens_b = db;
        a_.dmax = dmax;
        a_.fock = f[0];
        a_.fock_b = f[1];
        // Restarts at 1 for each build, and the same variable then goes through the calls for all
        // atoms.
        std::int32_t position = 1;
        for (std::int32_t c = 1; c <= t_.na; ++c) {
            if (job_.open)
                zam::DFTFockU(a_, c, position);
            else
                zam::DFTFockC(a_, c, position);
        }
        return f;
    }

private:
    const Job& job_;
    Tables t_;
    std::int32_t nang_ = 0;
    std::vector<double> scratch_;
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
    // The reference is screened at 1e-14, tighter than the response under test, because the
    // division by 2e = 2e-4 magnifies what is left out: a missing 1e-14 in one Fock matrix becomes
    // 5e-11 in the derivative.
    XcFock vxc(j, functional, 1.0e-14);
    std::vector<std::vector<double>> out;
    std::vector<std::vector<double>> beta;
    for (std::size_t k = 0; k < d1a.size(); ++k) {
        // Index 0 holds D0 + e D1 and index 1 holds D0 - e D1; both start as copies, so the job's
        // converged densities stay untouched for the next perturbation.
        std::array<std::vector<double>, 2> da{j.da, j.da}, db{j.db, j.db};
        for (std::size_t e = 0; e < j.da.size(); ++e) {
            da[0][e] += epsilon * d1a[k][e];
            da[1][e] -= epsilon * d1a[k][e];
            // Both spins are displaced in the same step, so the difference holds the cross-spin
            // terms too: the alpha result contains the response of the alpha potential to the beta
            // density. For a closed shell d1b may be empty, as it is not read.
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
    // With nine perturbations, entries 0 to 8 are alpha and 9 to 17 beta. cphfdft returns the same
    // order, so worst_relative can pair the lists index by index.
    out.insert(out.end(), beta.begin(), beta.end());
    return out;
}

// The words between the current top of the work memory and its end. It is asked anew for each
// CPHFDFT call, because the top moves as memory is taken and released.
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
    // The perturbations come in threes, x, y and z of one atom, so their number must be a multiple
    // of 3: nine matrices make a batch of three atoms.
    const i64 nv = i64(d1a.size());
    const i64 natb = nv / 3;
    std::vector<double> da = element_major(d1a, j.ntri);
    // In the closed shell db is a copy that is not passed on: the call hands over da and fa twice
    // instead. An open-shell caller must supply as many matrices in d1b as in d1a.
    std::vector<double> db = j.open ? element_major(d1b, j.ntri) : da;
    std::vector<double> fa(da.size(), 0.0), fb(j.open ? da.size() : 0, 0.0);
    // All zeros: no atom is flagged as converged, so the whole batch is computed.
    const std::vector<std::int32_t> iconv(std::size_t(natb), 0);
    // Declared outside the condition because list is a view and would dangle if it pointed into a
    // vector local to the if. Without a list from the caller, the atoms 1 to na are used.
    std::vector<std::int32_t> all;
    for (std::int32_t a = 1; a <= std::int32_t(j.na); ++a)
        all.push_back(a);
    if (list.empty())
        list = all;
    std::int32_t ncall = 0;
    zam::CPHFDFT(j.na, natb, iconv, iatoff, i64(list.size()), list, da, j.open ? std::span<double>(db) : da, fa,
                 j.open ? std::span<double>(fb) : fa, thrsh, ncall, free_words());
    // A counter that enters at 0 must leave as 1 after one call.
    EXPECT_EQ(ncall, 1);
    std::vector<std::vector<double>> out;
    // Turns the element-major result back into one packed matrix per perturbation. The empty fb of
    // a closed shell gives zero passes, so just the alpha matrices are returned.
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
    // A size mismatch is reported without stopping, so the loop below runs to the shorter length
    // and does not read past either list.
    EXPECT_EQ(got.size(), ref.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(got.size(), ref.size()); ++k) {
        double dev = 0.0, scale = 0.0;
        for (std::size_t e = 0; e < ref[k].size(); ++e) {
            dev = std::max(dev, std::fabs(got[k][e] - ref[k][e]));
            scale = std::max(scale, std::fabs(ref[k][e]));
        }
        // Each perturbation is scaled by its own largest reference element, so one with small
        // elements can't hide behind a larger one. A deviation of 2e-7 against a largest element
        // of 0.5 counts as 4e-7. The reference needs at least one nonzero element.
        worst = std::max(worst, dev / scale);
    }
    return worst;
}

// Symmetry is switched off here; the symmetry test uses the same coordinates without that word.
// The molecule lies in the plane x = 0, with the hydrogens mirrored in y.
const std::string water = "geom=zam symm=0 noor nocm\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\n";
// The water above turned by 30 degrees about x, then 30 degrees about y.
const std::string water_turned = "geom=zam symm=0 noor nocm\n"
                                 "O   0.0507923899  -0.0586500000   0.0879750000\n"
                                 "H  -0.0138695597   0.8903544357  -0.0240227821\n"
                                 "H  -0.3924695597  -0.4211544357  -0.6797772179\n\n";
const std::string hydroxyl = "geom=zam bohr symm=0 noor nocm mult=2\nO 0.0 0.0 0.0\nH 0.0 0.3 1.80\n\n";
const std::string methylene =
    "geom=zam symm=0 noor nocm mult=3\nC 0 0 0.10\nH 0 0.99 -0.45\nH 0 -0.99 -0.45\n\n";

// The geometry is a pointer to one of the constants above, which live for the whole run; the list
// names the functionals tried on that one converged density.
struct ClosedCase {
    const char* molecule;
    const std::string* geometry;
    std::vector<Functional> functionals;
};

// The SCF runs once per molecule with BLYP, yet its density serves every functional. That is valid
// because the identity under test holds for any D0, provided both sides use the same one; D0 need
// not be converged for the functional compared.
TEST(CphfDft, ClosedShellResponseIsTheFiniteFieldOfTheXcFock)
{
    // In the turned molecule the atoms have x, y and z components, so for the gradient-corrected
    // functionals all three components of the density gradient matter, and a mixed-up axis would
    // show.
    const std::array<ClosedCase, 2> cases{{{"water", &water, {svwn, blyp, pbe, b3lyp, b971}},
                                           {"water turned", &water_turned, {pbe, b3lyp}}}};
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.molecule);
        const Job j = converge(*c.geometry, false);
        // Declared after the job and so destroyed before it, at the end of each pass and also when
        // a failed assertion leaves the scope early.
        JobEnd end;
        const auto d1 = random_d1(9, j.ntri, 11);
        for (const Functional& f : c.functionals) {
            SCOPED_TRACE(f.name);
            // Has to come before both sides are computed, since the finite-field build and CPHFDFT
            // both rely on the functional selected here.
            use_functional(f);
            const auto ref = finite_field(j, f.number, d1, {});
            EXPECT_LT(worst_relative(cphfdft(j, d1, {}, 1.0e-12), ref), 1.0e-6);
        }
    }
}

// Runs a doublet and a triplet so that the alpha and beta densities differ, and compares both spin
// results with a step taken in both densities at once.
TEST(CphfDft, OpenShellResponseIsTheFiniteFieldOfTheXcFock)
{
    for (const auto& [name, geometry] : {std::pair{"OH doublet", &hydroxyl}, std::pair{"CH2 triplet", &methylene}}) {
        SCOPED_TRACE(name);
        const Job j = converge(*geometry, true);
        JobEnd end;
        // Nine perturbations even for OH, which has two atoms: the matrices are random, so the
        // batch size need not match the molecule. The separate seeds keep alpha and beta
        // independent, so exchanged spins or a lost cross-spin term can't cancel out.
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


TEST(CphfDft, LooseThresholdDeviationStaysBounded)
{
    // The solver starts at thrsh 1e-8: the screening then costs accuracy,
    // but no more than 1e-3 of the largest element (measured: 3e-4 SVWN,
    // 4e-5 BLYP).
    const Job j = converge(water, false);
    JobEnd end;
    const auto d1 = random_d1(9, j.ntri, 31);
    for (const Functional& f : {svwn, blyp}) {
        SCOPED_TRACE(f.name);
        use_functional(f);
        // The reference keeps its own threshold of 1e-14, so the deviation measured next comes
        // from the screening of the response at 1e-8.
        const auto ref = finite_field(j, f.number, d1, {});
        const double loose = worst_relative(cphfdft(j, d1, {}, 1.0e-8), ref);
        EXPECT_LT(loose, 1.0e-3);
    }
}

TEST(CphfDft, SymmetryUniqueListStillIntegratesOnEveryAtom)
{
    // With symmetry the caller passes the symmetry-unique atoms; the grids
    // must still sit on every atom, or the density at the other nuclei is
    // integrated on a distant grid.
    const std::string water_sym = "geom=zam\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\n";
    const std::string ammonia_sym = "geom=zam\n"
                                    "N    0.000000    0.000000    0.113000\n"
                                    "H    0.937700    0.000000   -0.263700\n"
                                    "H   -0.468850    0.812072   -0.263700\n"
                                    "H   -0.468850   -0.812072   -0.263700\n\n";
    for (const auto& [name, geometry] : {std::pair{"water", &water_sym}, std::pair{"ammonia", &ammonia_sym}}) {
        SCOPED_TRACE(name);
        const Job j = converge(*geometry, false);
        JobEnd end;
        // Without symmetry operations the test would pass without proving anything, so it stops
        // here if none were found.
        ASSERT_GT(zam::igetival("nsym"), 0);
        const auto d1 = random_d1(6, j.ntri, 41);
        use_functional(blyp);
        // The heavy atom and one hydrogen. The reference loops over every atom of the molecule, so
        // a response integrated on just these two grids would miss the other hydrogens and
        // disagree.
        const std::vector<std::int32_t> unique{1, 2};
        const auto ref = finite_field(j, blyp.number, d1, {});
        EXPECT_LT(worst_relative(cphfdft(j, d1, {}, 1.0e-12, unique), ref), 1.0e-6);
    }
}

TEST(CphfDft, EqualSpinsGiveTheClosedShell)
{
    // The open-shell drivers with both spin densities and both first-order
    // densities at half the closed-shell ones reproduce the closed shell in
    // both spins. Not to the last digits: the open shell keeps the points
    // where |vra| + |vrb| exceeds thint, the closed shell those where |vra|
    // does, so points whose potential passes through zero differ (about
    // 1e-8 of the largest element for B88 and LYP at thrsh 1e-14).
    const Job j = converge(water, false);
    JobEnd end;
    Tables t(j);
    const i64 natb = 2, nv = 3 * natb;
    const std::vector<double> d1 = element_major(random_d1(nv, j.ntri, 51), j.ntri);
    std::vector<double> half_d0(j.da), half_d1(d1);
    for (double& x : half_d0)
        x *= 0.5;
    for (double& x : half_d1)
        x *= 0.5;
    for (const Functional& f : {svwn, blyp, pbe, b3lyp, b971}) {
        SCOPED_TRACE(f.name);
        use_functional(f);
        std::vector<double> rmax(std::size_t(j.ncf)), rmax_half(std::size_t(j.ncf));
        // Each driver gets row maxima made from its own input: the closed shell from the whole
        // first-order density, the open shell from the two halves.
        zam::d1maxrow(nv, natb, j.ncf, d1, rmax);
        zam::d1maxrowu(nv, natb, j.ncf, half_d1, half_d1, rmax_half);
        std::vector<double> fc(d1.size(), 0.0), fa(d1.size(), 0.0), fb(d1.size(), 0.0);
        // Sized once with the open-shell flag and reused for the closed-shell pass.
        std::vector<double> scratch(std::size_t(zam::dftcphf_scratch(true, f.number, j.ncf, natb, j.na, 50)));
        // The closed shell has to go first: its pass has first_call set, and the open-shell pass
        // then takes the same grids from the files, so both integrate over the same points.
        for (const bool open : {false, true}) {
            zam::DftCphfArgs a = t.cphf_args(j, f.number, 1.0e-14, std::int32_t(natb));
            a.memory = i64(scratch.size());
            a.scratch = scratch;
            a.dens = open ? half_d0 : j.da;
            a.dens_b = half_d0;
            a.d1a = open ? half_d1 : d1;
            a.d1b = half_d1;
            a.d1max = open ? rmax_half : rmax;
            a.f1a = open ? fa : fc;
            a.f1b = fb;
            for (std::int32_t c = 1; c <= t.na; ++c) {
                a.first_call = !open;
                open ? zam::DFTCphfU(a, c) : zam::DFTCphfC(a, c);
            }
        }
        double scale = 0.0, da = 0.0, db = 0.0;
        for (std::size_t k = 0; k < fc.size(); ++k) {
            scale = std::max(scale, std::fabs(fc[k]));
            da = std::max(da, std::fabs(fa[k] - fc[k]));
            db = std::max(db, std::fabs(fb[k] - fc[k]));
        }
        EXPECT_GT(scale, 0.0);
        // No factor is needed. At spin densities D0/2 and D0/2 each spin potential equals the
        // closed-shell one, and the two halves of D1 add up to the whole first-order density.
        EXPECT_LT(da, 1e-7 * scale) << f.name;
        EXPECT_LT(db, 1e-7 * scale) << f.name;
    }
}

// Checks the plan that brings the active atoms to the front of the batch, then the row maxima for
// a batch without active atoms.
TEST(CphfDft, SwapPlanTable)
{
    // A plan entry of 0 leaves the slot alone; otherwise it is the number, from 1, of the atom to
    // exchange with. Flagged slots among the first nactive take the active atoms from behind, in
    // ascending order.
    struct Case {
        std::vector<std::int32_t> iconv;
        std::int32_t nactive;
        std::vector<std::int32_t> plan;
        bool swapped;
    };
    // In {1, 0, 1, 0} atoms 2 and 4 are active, so nactive = 2 and slots 1 and 2 must hold them.
    // Slot 2 does already; slot 1 is flagged and takes atom 4, giving {4, 0, 0, 0}. With all atoms
    // flagged there is nothing to move.
    const std::vector<Case> cases{{{0, 0, 0, 0}, 4, {0, 0, 0, 0}, false},
                                  {{1, 0, 1, 0}, 2, {4, 0, 0, 0}, true},
                                  {{1, 1, 0, 0}, 2, {3, 4, 0, 0}, true},
                                  {{0, 1, 0, 1}, 2, {0, 3, 0, 0}, true},
                                  {{1, 1, 1}, 0, {0, 0, 0}, false}};
    for (const Case& c : cases) {
        // Starts at -1 so that a result of 0, as for the fully flagged batch, must really have
        // been written.
        std::int32_t nactive = -1;
        std::vector<std::int32_t> plan;
        EXPECT_EQ(zam::cphf_swap_plan(c.iconv, nactive, plan), c.swapped);
        EXPECT_EQ(nactive, c.nactive);
        EXPECT_EQ(plan, c.plan);
    }
    // Six perturbations times three packed elements of a 2 by 2 matrix, with 0 active atoms. The
    // maxima start at -1 and must come back as 0, not be left as they were.
    std::vector<double> d1(3 * 2 * 3, 1.0), rmax(2, -1.0);
    zam::d1maxrow(6, 0, 2, d1, rmax);
    EXPECT_EQ(rmax, (std::vector<double>{0.0, 0.0}));
}

// Converged atoms may be moved inside CPHFDFT, but afterwards densities and Fock matrices must
// stand in the caller's order, with the flagged atoms' Fock values unchanged.
TEST(CphfDft, FlaggedAtomsKeepTheirValuesAndOrder)
{
    const Job j = converge(water, false);
    JobEnd end;
    use_functional(blyp);
    const i64 natb = 4, nv = 12;
    const auto pm = random_d1(nv, j.ntri, 61);
    const std::vector<double> d1 = element_major(pm, j.ntri);
    const double sentinel = 0.375;
    std::vector<std::int32_t> atoms;
    for (std::int32_t a = 1; a <= std::int32_t(j.na); ++a)
        atoms.push_back(a);
    // Passes the same array for alpha and beta, as the closed shell requires, and lets the caller
    // inspect the density afterwards.
    auto run = [&](const std::vector<std::int32_t>& iconv, std::vector<double>& d, std::vector<double>& f) {
        std::int32_t ncall = 0;
        zam::CPHFDFT(j.na, natb, iconv, 0, j.na, atoms, d, d, f, f, 1.0e-12, ncall, free_words());
    };
    std::vector<double> d_all(d1), f_all(d1.size(), 0.0);
    run({0, 0, 0, 0}, d_all, f_all);
    // The flagged atoms 1 and 3 hold a sentinel, the active ones start at 0.
    std::vector<double> d(d1), f(d1.size(), 0.0);
    // Perturbations 0 to 2 belong to atom 1 and 6 to 8 to atom 3. The sentinel 0.375 is exactly
    // representable in binary, and the later comparison is exact.
    for (i64 e = 0; e < j.ntri; ++e)
        for (const i64 k : {0, 1, 2, 6, 7, 8})
            f[std::size_t(e * nv + k)] = sentinel;
    run({1, 0, 1, 0}, d, f);
    // Exact equality: moving the flagged atoms aside and back again must restore the density array
    // bit for bit.
    EXPECT_EQ(d, d1);
    double scale = 0.0;
    for (const double x : f_all)
        scale = std::max(scale, std::fabs(x));
    for (i64 e = 0; e < j.ntri; ++e)
        for (i64 k = 0; k < nv; ++k) {
            const std::size_t at = std::size_t(e * nv + k);
            // The atom number from 1; perturbation 7 gives 7 / 3 + 1 = 3.
            const i64 atom = k / 3 + 1;
            if (atom == 1 || atom == 3)
                ASSERT_EQ(f[at], sentinel) << e << " " << k;
            else
                // the row maxima of the active atoms alone screen a little differently
                ASSERT_NEAR(f[at], f_all[at], 1e-10 * scale) << e << " " << k;
        }
    // With every atom flagged the call must leave the Fock array and the densities as they are.
    std::vector<double> f_none(d1.size(), sentinel);
    run({1, 1, 1, 1}, d, f_none);
    EXPECT_EQ(f_none, std::vector<double>(d1.size(), sentinel));
    EXPECT_EQ(d, d1);
}

TEST(CphfDft, GridFilesAreWrittenReadAndRebuilt)
{
    const Job j = converge(water, false);
    JobEnd end;
    use_functional(pbe);
    const i64 natb = 1;
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 71), j.ntri);
    std::vector<std::int32_t> atoms{1, 2, 3};
    std::vector<std::string> files;
    for (std::int32_t a : atoms)
        files.push_back(zam::dft_file_name(".grid.", a));
    // Clears files left by the SCF or an earlier call, so that their presence after the first run
    // shows that this run wrote them.
    for (const std::string& name : files)
        fs::remove(name);
    // Lives outside the lambda because the count must carry over between calls: it goes 1, 2 for a
    // repeated batch and back to 1 when iatoff changes.
    std::int32_t ncall = 0;
    auto run = [&](i64 iatoff) {
        std::vector<double> d(d1), f(d1.size(), 0.0);
        zam::CPHFDFT(j.na, natb, std::vector<std::int32_t>{0}, iatoff, j.na, atoms, d, d, f, f, 1.0e-12, ncall,
                     free_words());
        return f;
    };
    const std::vector<double> first = run(5);
    EXPECT_EQ(ncall, 1);
    for (const std::string& name : files)
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(run(5), first); // read back: bit for bit
    EXPECT_EQ(ncall, 2);
    // With the files gone, the next run can succeed only by building the grids again; the changed
    // iatoff is what signals the new batch.
    for (const std::string& name : files)
        fs::remove(name);
    EXPECT_EQ(run(6), first); // a new batch builds them again
    EXPECT_EQ(ncall, 1);
    for (const std::string& name : files)
        EXPECT_TRUE(fs::exists(name)) << name;
    zam::delgridf(-1, i64(atoms.size()), atoms, atoms, 0);
    for (const std::string& name : files)
        EXPECT_FALSE(fs::exists(name)) << name;
}

TEST(CphfDft, BatchesOfFiftyPointsAndEmptyGrids)
{
    // A hand-made grid of 120 points around the oxygen, run in batches of
    // 50 (50, 50, 20) and in one batch of 120: the same F1. A grid without
    // points adds nothing.
    const Job j = converge(water, false);
    JobEnd end;
    use_functional(blyp);
    Tables t(j);
    std::mt19937_64 rng(81);
    // Arbitrary positive weights and points within 1.2 bohr of the oxygen along each axis. They
    // form no real quadrature, which is no matter, since the runs are compared with each other.
    std::uniform_real_distribution<double> u(-1.2, 1.2), wu(0.001, 0.05);
    std::vector<double> pts, wts;
    for (int p = 0; p < 120; ++p) {
        // Atom 1 is the oxygen, so the first three entries of xyz are its coordinates.
        for (int c = 0; c < 3; ++c)
            pts.push_back(t.xyz[std::size_t(c)] + u(rng));
        wts.push_back(wu(rng));
    }
    const i64 natb = 1;
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 82), j.ntri);
    std::vector<double> rmax(std::size_t(j.ncf));
    zam::d1maxrow(3, 1, j.ncf, d1, rmax);
    auto run = [&](std::int32_t mxpt, i64 npts) {
        // Plants the first npts points as the grid file of atom 1. Because first_call is false
        // below, the driver reads this file instead of building the atom's own grid over it.
        zam::WrGRID(zam::dft_file_name(".grid.", 1), npts, pts, wts);
        // The scratch need depends on the batch size, so it is asked for with the same mxpt that
        // the driver gets.
        std::vector<double> scratch(std::size_t(zam::dftcphf_scratch(false, blyp.number, j.ncf, natb, j.na, mxpt)));
        std::vector<double> f(d1.size(), 0.0);
        zam::DftCphfArgs a = t.cphf_args(j, blyp.number, 1.0e-12, 1);
        a.mxpt = mxpt;
        a.memory = i64(scratch.size());
        a.scratch = scratch;
        a.dens = j.da;
        a.d1a = d1;
        a.d1max = rmax;
        a.f1a = f;
        a.first_call = false;
        zam::DFTCphfC(a, 1);
        return f;
    };
    const std::vector<double> batches = run(50, 120), whole = run(120, 120);
    double scale = 0.0, dev = 0.0;
    for (std::size_t k = 0; k < whole.size(); ++k) {
        scale = std::max(scale, std::fabs(whole[k]));
        dev = std::max(dev, std::fabs(batches[k] - whole[k]));
    }
    // Rules out agreement between two results that are both nearly zero.
    EXPECT_GT(scale, 1e-3);
    EXPECT_LT(dev, 1e-13 * scale);
    // The last 20 points count: without them the result differs.
    const std::vector<double> hundred = run(50, 100);
    double miss = 0.0;
    for (std::size_t k = 0; k < whole.size(); ++k)
        miss = std::max(miss, std::fabs(hundred[k] - whole[k]));
    EXPECT_GT(miss, 1e-6 * scale);
    EXPECT_EQ(run(50, 0), std::vector<double>(d1.size(), 0.0));
    fs::remove(zam::dft_file_name(".grid.", 1));
}

// Returns the job's output from byte offset at to the end, so at must not exceed the file size.
// The flush comes first because text still in the unit's buffer would be missing from the file.
std::string report_since(std::uintmax_t at)
{
    zam::io::flush_unit(6);
    std::ifstream in(zam::jobfile(".out"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str().substr(std::size_t(at));
}

// Moves on by one character after each hit, so overlapping matches would count too; the search
// text must not be empty.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each level keeps the output of the lower ones and adds to it: thresholds from 2, timing from 3,
// and matrices at 5.
TEST(CphfDft, PrintLevels)
{
    const Job j = converge(water, false);
    JobEnd end;
    use_functional(svwn);
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 91), j.ntri);
    std::vector<std::int32_t> atoms{1, 2, 3};
    // The thresholds field is the number of expected lines, 3 for the three atoms' grids; the two
    // flags stand for output that appears once or not at all.
    struct Case {
        i64 level;
        std::size_t thresholds;
        bool timing, blocks;
    };
    for (const Case& c : {Case{1, 0, false, false}, Case{2, 3, false, false}, Case{3, 3, true, false},
                          Case{5, 3, true, true}}) {
        SCOPED_TRACE(c.level);
        set_control("$print", zam::cntrl::integer, c.level);
        // Output still buffered must reach the file before its size is taken, or it would be
        // counted as coming from the call under test.
        zam::io::flush_unit(6);
        const std::uintmax_t size = fs::file_size(zam::jobfile(".out"));
        std::vector<double> d(d1), f(d1.size(), 0.0);
        std::int32_t ncall = 0;
        zam::CPHFDFT(j.na, 1, std::vector<std::int32_t>{0}, 0, j.na, atoms, d, d, f, f, 1.0e-12, ncall, free_words());
        const std::string out = report_since(size);
        EXPECT_EQ(occurrences(out, "** DFT thresholds  thrsh:"), c.thresholds) << out;
        EXPECT_EQ(occurrences(out, " thint:"), c.thresholds);
        EXPECT_EQ(occurrences(out, "Master CPU time for XC part of CPHF Fock matrices  ="), c.timing ? 1u : 0u);
        EXPECT_EQ(occurrences(out, " Elapsed = "), c.timing ? 1u : 0u);
        EXPECT_EQ(occurrences(out, " 1st-order density matrices are:"), c.blocks ? 1u : 0u);
        EXPECT_EQ(occurrences(out, " Partial Fock matrices are:"), c.blocks ? 1u : 0u);
        EXPECT_EQ(occurrences(out, " X-derivative density matrix is:"), c.blocks ? 1u : 0u);
        EXPECT_EQ(occurrences(out, " Z-derivative Fock matrix is:"), c.blocks ? 1u : 0u);
        if (c.blocks) {
            // Row 2 of the X density: two elements in (1X,6(2X,F10.6)).
            const std::size_t at = out.find(" X-derivative density matrix is:");
            std::istringstream lines(out.substr(at));
            std::string line;
            std::getline(lines, line);
            std::getline(lines, line);
            std::getline(lines, line);
            // The line read last is the third: title, row 1, row 2. With three perturbations per
            // element, x of element (2,1) is at 1 * 3 + 0 = 3 and x of (2,2) at 2 * 3 + 0 = 6.
            EXPECT_EQ(line, zam::io::fstr("(1X,6(2X,F10.6))", d1[3], d1[6]));
        }
    }
}

// Without the $dft word CPHFDFT must return before it touches the Fock array or advances the call
// counter.
TEST(CphfDft, NoFunctionalAddsNothing)
{
    const Job j = converge(water, false);
    JobEnd end;
    set_control("$dft", zam::cntrl::remove, 0);
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 95), j.ntri);
    // A nonzero start value shows both kinds of mistake: adding to the array and clearing it.
    std::vector<double> d(d1), f(d1.size(), 0.5);
    std::vector<std::int32_t> atoms{1, 2, 3};
    std::int32_t ncall = 0;
    zam::CPHFDFT(j.na, 1, std::vector<std::int32_t>{0}, 0, j.na, atoms, d, d, f, f, 1.0e-12, ncall, free_words());
    EXPECT_EQ(f, std::vector<double>(d1.size(), 0.5));
    EXPECT_EQ(ncall, 0);
}

TEST(CphfDft, TheScfGridAndSlaveCountsKeepTheResponse)
{
    // After scf lrad=/lang= the response is integrated on the energy's grid,
    // not the default one; a slave count set by the cpu card changes
    // nothing in this build.
    const Job j = converge(water, false, "blyp lrad=30 lang=3");
    JobEnd end;
    use_functional(blyp);
    Tables t(j);
    ASSERT_EQ(t.grid.nrad, 30);
    ASSERT_EQ(t.grid.nang, 3);
    // Builds the grid of atom 1 directly for the given grid words and returns its number of
    // points, as an independent count to hold against the file. It overwrites the shared point and
    // weight buffers.
    auto grid_points = [&](std::int32_t nrad, std::int32_t nang) {
        std::vector<double> dist(std::size_t(t.na)), cellp(dist.size());
        std::vector<std::int32_t> atlist(dist.size());
        std::int32_t npts = 0;
        zam::atomgrid(t.na, t.xyz, t.z, nrad, nang, t.grid.factor, 0, dist, cellp, atlist, t.rdist, t.aij, 1, t.xang,
                      t.wang, npts, t.points, t.weights);
        return npts;
    };
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 99), j.ntri);
    std::vector<std::int32_t> atoms{1, 2, 3};
    auto run = [&] {
        std::vector<double> d(d1), f(d1.size(), 0.0);
        std::int32_t ncall = 0;
        zam::CPHFDFT(j.na, 1, std::vector<std::int32_t>{0}, 0, j.na, atoms, d, d, f, f, 1.0e-12, ncall, free_words());
        return f;
    };
    const std::vector<double> serial = run();
    std::int32_t npts = 0;
    // Reads the file that the run above left behind, so it must come after that run; the count
    // shows which grid the response really used.
    zam::RdGRID(zam::dft_file_name(".grid.", 1), npts, t.points, t.weights);
    EXPECT_EQ(npts, grid_points(30, 3));
    // The words 0, 0 ask for the default grid. If it had the same number of points, the check
    // above could not tell the two grids apart.
    EXPECT_NE(npts, grid_points(0, 0));
    zam::setival("nslv", 2);
    EXPECT_EQ(run(), serial);
    // Resets the value, because later tests run in the same process.
    zam::setival("nslv", 0);
    EXPECT_NE(serial, std::vector<double>(d1.size(), 0.0));
}

// Checks two memory limits: the total given to CPHFDFT, and the scratch given directly to an
// atom's driver.
TEST(CphfDftDeathTest, TooLittleMemoryEndsWithStatusNine)
{
    const Job j = converge(water, false);
    JobEnd end;
    use_functional(blyp);
    const std::vector<double> d1 = element_major(random_d1(3, j.ntri, 97), j.ntri);
    std::vector<std::int32_t> atoms{1, 2, 3};
    auto too_little = [&] {
        std::vector<double> d(d1), f(d1.size(), 0.0);
        std::int32_t ncall = 0;
        zam::CPHFDFT(j.na, 1, std::vector<std::int32_t>{0}, 0, j.na, atoms, d, d, f, f, 1.0e-12, ncall, 5000);
    };
    // EXPECT_EXIT runs the call in a child process, so this job survives it. The empty pattern
    // accepts any error text, since the message goes to the job's output file, which the next
    // lines search.
    EXPECT_EXIT(too_little(), ::testing::ExitedWithCode(9), "");
    EXPECT_NE(report_since(0).find("***ERROR*** Unable to allocate "), std::string::npos);
    EXPECT_NE(report_since(0).find("CPHFDFT"), std::string::npos);
    Tables t(j);
    auto short_scratch = [&] {
        // The values are fillers: the driver has to stop at the memory check, with 100 words
        // offered, before the integration matters.
        std::vector<double> rmax(std::size_t(j.ncf), 1.0), f(d1.size(), 0.0), scratch(100);
        zam::DftCphfArgs a = t.cphf_args(j, blyp.number, 1.0e-12, 1);
        a.memory = 100;
        a.scratch = scratch;
        a.dens = j.da;
        a.d1a = d1;
        a.d1max = rmax;
        a.f1a = f;
        zam::DFTCphfC(a, 1);
    };
    EXPECT_EXIT(short_scratch(), ::testing::ExitedWithCode(9), "");
    const std::string out = report_since(0);
    EXPECT_NE(out.find("***ERROR*** Insufficient Scratch Memory in"), std::string::npos);
    EXPECT_NE(out.find(" Subroutine "), std::string::npos);
    EXPECT_NE(out.find("DFTCphfC"), std::string::npos);
}

} // namespace
