// The in-core builders of stored integrals on water cc-pVTZ (spherical d
// and f functions, quartets of one shell repeated, up to (ff|ff)), set up by
// the program's own cards: with every integral of the task stored, the
// in-core Hartree-Fock, hybrid (x = 0.2) and Coulomb matrices of one
// density, closed and open shell, are the full-direct builds of the same
// density (the full-direct kernels are an independent contraction of the
// same integrals); the on-disk store's readers on the same task too. And a
// whole semi-direct SCF with its integrals in core reaches psi4's energy.
#include "../ftc/ftc_deck.hpp"
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "driver/zam_process.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include "common/test_scratch.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

constexpr double thr = 1.0e-12;

// Bohr; the geometry of the psi4 fixture of the library sets.
const char* const water_atoms = "O 0.0 0.0 -0.1294\nH 0.0 1.4941 1.0271\nH 0.0 -1.4941 1.0271\n";

// A symmetric density with a molecule's shape: positive diagonal, random
// off-diagonal elements of either sign.
std::vector<double> density(i64 ncf, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> p;
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j)
            p.push_back(i == j ? 0.8 + u(rng) : u(rng));
    return p;
}

// The largest difference relative to the largest element of want.
double relative_difference(const std::vector<double>& got, const std::vector<double>& want)
{
    double largest = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        largest = std::max(largest, std::abs(want[k]));
        worst = std::max(worst, std::abs(got[k] - want[k]));
    }
    return worst / largest;
}

enum class Family { hf, hybrid, coulomb };

struct Case {
    const char* name;
    Family family;
    bool open;
};

constexpr std::int32_t functional = 3;
constexpr double xfac = 0.2;

class InCoreFock : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_scratch_directory();
        fs::copy_file(fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR" / "cc-pvtz.bas", dir / "cc-pvtz.bas");
        ftcdeck::start({"water", water_atoms, "cc-pvtz", "bohr"}, dir);
        ncf = zam::igetival("ncf");
        nt = ncf * (ncf + 1) / 2;
        inx = zam::published_inx();
        p = density(ncf, 11);
        pa = density(ncf, 12);
        pb = density(ncf, 13);
        pt.resize(pa.size());
        for (std::size_t k = 0; k < pt.size(); ++k)
            pt[k] = pa[k] + pb[k];
    }
    void TearDown() override { ftcdeck::finish(); }

    // The full-direct build of the case (finished: scaled to hartree).
    void direct(const Case& c, std::vector<double>& fa, std::vector<double>& fb)
    {
        const std::int32_t idft = c.family == Family::hf ? 0 : functional;
        const double x = c.family == Family::hybrid ? xfac : 0.0;
        fa.assign(std::size_t(nt), 0.0);
        fb.assign(std::size_t(nt), 0.0);
        zam::mmark();
        const zam::TwoIntSetup setup = zam::twoint_init(thr, 1, 0);
        ASSERT_EQ(zam::inttask().scftype.substr(0, 11), "full-direct");
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        const zam::I4View labels = zam::i4view(zam::getimem(room), room);
        std::vector<double> none;
        if (c.open)
            zam::scffock(idft, x, setup.nsuper, 1, false, ncf, inx, thr, 0, pt, fa, fb, pa, pb, labels, 1);
        else
            zam::scffock(idft, x, setup.nsuper, 1, true, ncf, inx, thr, 0, p, fa, none, p, none, labels, 1);
        zam::retmark();
    }

    // Every integral of the task stored in core (or on disk), as a
    // semi-direct SCF's first build stores them.
    void store(bool in_core)
    {
        zam::setchval("scrf", (dir / "job").string());
        const std::int32_t words = 6000000;
        zam::setival("incore", in_core ? words : 0);
        if (in_core)
            zam::setival("incorex", std::int32_t(zam::getmem(words)));
        zam::setival("indisk", in_core ? 0 : 400);
        setup = zam::twoint_init(thr, 1, 1);
        ASSERT_EQ(zam::inttask().scftype, "semi-direct");
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        labels = zam::i4view(zam::getimem(room), room);
        zam::pstore(setup.nsuper, inx, thr, labels);
        ASSERT_GT(zam::fckctl().nrecords, 0);
    }

    // The in-core build of the case, finished as the direct one.
    void in_core(const Case& c, std::vector<double>& fa, std::vector<double>& fb)
    {
        fa.assign(std::size_t(nt), 0.0);
        fb.assign(std::size_t(nt), 0.0);
        if (!c.open) {
            switch (c.family) {
            case Family::hf: zam::fock_core(ncf, thr, thr, p, fa); break;
            case Family::hybrid: zam::fcore_hyb(xfac, ncf, thr, thr, p, fa); break;
            case Family::coulomb: zam::fcore_coul(ncf, thr, thr, p, fa); break;
            }
            zam::fockscal(ncf, 1, fa, thr);
            return;
        }
        switch (c.family) {
        case Family::hf: zam::fcore_uhf(ncf, thr, thr, pa, pb, pt, fa, fb); break;
        case Family::hybrid: zam::fcore_uhyb(xfac, ncf, thr, thr, pa, pb, pt, fa, fb); break;
        case Family::coulomb: zam::fcore_ucoul(ncf, thr, thr, pt, fa, fb); break;
        }
        zam::fockscalu(ncf, fa, fb, thr);
    }

    // The on-disk build of the case over every pass of the store.
    void on_disk(const Case& c, std::vector<double>& fa, std::vector<double>& fb)
    {
        fa.assign(std::size_t(nt), 0.0);
        fb.assign(std::size_t(nt), 0.0);
        for (int unit = zam::unit_numbq; unit <= zam::unit_int62; ++unit)
            zam::io::rewind_unit(unit);
        zam::intctl().dens_max2 = 1.0;
        i64 read = 0;
        zam::DiskPass pass;
        while (read < zam::fckctl().nrecords) {
            zam::read_pass_header(pass);
            read += pass.nblk;
            const bool last = read >= zam::fckctl().nrecords;
            if (!c.open) {
                switch (c.family) {
                case Family::hf: zam::fdisk_hf(ncf, pass, last, thr, thr, p, fa); break;
                case Family::hybrid: zam::fdisk_hyb(xfac, ncf, pass, last, thr, thr, p, fa); break;
                case Family::coulomb: zam::fdisk_coul(ncf, pass, last, thr, thr, p, fa); break;
                }
            } else {
                switch (c.family) {
                case Family::hf: zam::fdisk_uhf(ncf, pass, last, thr, thr, pa, pb, pt, fa, fb); break;
                case Family::hybrid: zam::fdisk_uhyb(xfac, ncf, pass, last, thr, thr, pa, pb, pt, fa, fb); break;
                case Family::coulomb: zam::fdisk_ucoul(ncf, pass, last, thr, thr, pt, fa, fb); break;
                }
            }
        }
        if (c.open)
            zam::fockscalu(ncf, fa, fb, thr);
        else
            zam::fockscal(ncf, 1, fa, thr);
    }

    fs::path dir;
    i64 ncf = 0, nt = 0;
    zam::InxTable inx;
    std::vector<double> p, pa, pb, pt;
    zam::TwoIntSetup setup;
    zam::I4View labels;
};

const Case cases[] = {
    {"closed Hartree-Fock", Family::hf, false}, {"closed hybrid", Family::hybrid, false},
    {"closed Coulomb", Family::coulomb, false}, {"open Hartree-Fock", Family::hf, true},
    {"open hybrid", Family::hybrid, true},      {"open Coulomb", Family::coulomb, true},
};

// The in-core matrices are the full-direct ones to 1e-11 of the largest
// element (measured 1e-14 to 4e-14: the two screen nothing that matters at
// a threshold of 1e-12); the open-shell alpha and beta matrices differ, so
// a build that mixed up the spins' exchange would show.
TEST_F(InCoreFock, EveryFamilyAndSpinIsTheFullDirectBuild)
{
    std::vector<std::vector<double>> want_a, want_b;
    for (const Case& c : cases) {
        want_a.emplace_back();
        want_b.emplace_back();
        direct(c, want_a.back(), want_b.back());
    }
    store(true);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::vector<double> fa, fb;
        in_core(c, fa, fb);
        EXPECT_LT(relative_difference(fa, want_a[n]), 1e-11);
        if (c.open) {
            EXPECT_LT(relative_difference(fb, want_b[n]), 1e-11);
            if (c.family != Family::coulomb) {
                EXPECT_GT(relative_difference(fa, fb), 1e-3);
            }
        }
    }
    zam::delintf();
}

// The on-disk readers of the same task hand the same quartets to the same
// kernels; their integer kinds hold the values to one storage unit
// (measured 1e-13 to 1.5e-13 of the largest element).
TEST_F(InCoreFock, OnDiskBuildsAreTheFullDirectBuild)
{
    std::vector<std::vector<double>> want_a, want_b;
    for (const Case& c : cases) {
        want_a.emplace_back();
        want_b.emplace_back();
        direct(c, want_a.back(), want_b.back());
    }
    store(false);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::vector<double> fa, fb;
        on_disk(c, fa, fb);
        EXPECT_LT(relative_difference(fa, want_a[n]), 1e-11);
        if (c.open) {
            EXPECT_LT(relative_difference(fb, want_b[n]), 1e-11);
        }
    }
    zam::delintf();
}

// psi4's RHF energy of the same molecule and set (scf_type pk), from the
// fixture of the library sets.
double psi4_water_cc_pvtz()
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "basis_library_psi4_energies.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string molecule, stem;
        double value = 0.0;
        if (words >> molecule >> stem >> value && molecule == "H2O" && stem == "cc-pvtz")
            return value;
    }
    ADD_FAILURE() << "no reference energy for H2O cc-pvtz";
    return 0.0;
}

// A semi-direct SCF whose integrals all fit in core converges to psi4's
// energy, and says where its integrals went.
TEST(InCoreScf, WaterCcPvtzReachesThePsi4Energy)
{
    using namespace zamtest;
    const fs::path run_dir = test_scratch_directory();
    fs::create_directories(run_dir / "scr");
    spit(run_dir / "w.inp", std::string("mem=20 core=10\ngeom=zam bohr symm=0\n") + water_atoms +
                                "\nbasi=cc-pvtz\nscf thre=9 semi\nstop\n");
    Launch l;
    l.args = {"w.inp"};
    l.cwd = run_dir;
    l.env["ZAM_SCRDIR"] = (run_dir / "scr").string();
    l.env["ZAM_BASDIR"] = (fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR").lexically_normal().string() + "/";
    const RunResult r = run_zam(l);
    const std::string report = slurp(run_dir / "w.out");
    ASSERT_EQ(r.status, 0) << report;
    EXPECT_NE(report.find("Integral calculation is semi-direct with core storage"), std::string::npos) << report;
    EXPECT_NE(report.find("in-core stored integrals="), std::string::npos) << report;
    EXPECT_EQ(control_value(slurp(run_dir / "w.control"), "$scfconv"), "1");
    EXPECT_NEAR(control_real(slurp(run_dir / "w.control"), "$energy"), psi4_water_cc_pvtz(), 1e-8);
}

} // namespace

namespace {

// The storage an SCF gets when its deck names none: the whole integral set
// in core where it fits the room the work array gives, every build after
// the store then a contraction of it (no super-block recomputed); a
// memory card's core=0 keeps the run full-direct, and so does a work array
// too short for the set (mem=2: 2 million words against the 1.6 million
// the store of water cc-pVTZ needs, half the array being its limit),
// without a stop. Each converges to psi4's energy.
TEST(InCoreScf, DefaultStorageFollowsTheDeckAndTheRoom)
{
    using namespace zamtest;
    struct Case {
        const char* name;
        const char* memory;
        bool in_core;
    };
    for (const Case& c : {Case{"default", "", true}, Case{"core=0", "mem=0 core=0\n", false},
                          Case{"mem=2", "mem=2\n", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path run_dir = test_scratch_directory();
        fs::create_directories(run_dir / "scr");
        spit(run_dir / "w.inp", std::string(c.memory) + "geom=zam bohr symm=0\n" + water_atoms +
                                    "\nbasi=cc-pvtz\nscf thre=9\nstop\n");
        Launch l;
        l.args = {"-tim", "w.inp"};
        l.cwd = run_dir;
        l.env["ZAM_SCRDIR"] = (run_dir / "scr").string();
        l.env["ZAM_BASDIR"] =
            (fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR").lexically_normal().string() + "/";
        const RunResult r = run_zam(l);
        const std::string report = slurp(run_dir / "w.out");
        ASSERT_EQ(r.status, 0) << report;
        EXPECT_EQ(control_value(slurp(run_dir / "w.control"), "$scfconv"), "1");
        EXPECT_NEAR(control_real(slurp(run_dir / "w.control"), "$energy"), psi4_water_cc_pvtz(), 1e-8);

        const std::regex kept(" Integrals kept in core: ([0-9]+) words; the SCF cycles contract them\n");
        const std::regex used("  in-core memory used     = ([0-9]+)\n");
        std::smatch k, u;
        EXPECT_EQ(std::regex_search(report, k, kept), c.in_core) << report;
        EXPECT_EQ(report.find("Integral calculation is semi-direct with core storage") != std::string::npos,
                  c.in_core);
        if (c.in_core) {
            ASSERT_TRUE(std::regex_search(report, u, used)) << report;
            EXPECT_EQ(k[1], u[1]);
        } else {
            EXPECT_EQ(report.find("semi-direct"), std::string::npos) << report;
        }

        // Every build: its stored count, then its recomputed count.
        int builds = 0;
        for (const std::string& line : lines_of(slurp(run_dir / "w.tim"))) {
            const auto stored = line.find(" no of stored       blocks=");
            const auto recomputed = line.find(" no of recalculated blocks=");
            if (stored != std::string::npos) {
                EXPECT_EQ(std::stol(line.substr(stored + 27)) > 0, c.in_core) << line;
            }
            if (recomputed != std::string::npos) {
                ++builds;
                if (c.in_core) {
                    EXPECT_EQ(std::stol(line.substr(recomputed + 27)), 0) << line;
                }
            }
        }
        EXPECT_GT(builds, 5);
        fs::remove_all(run_dir);
    }
}

} // namespace
