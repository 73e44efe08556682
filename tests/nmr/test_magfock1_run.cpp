// The first-order Fock build of the magnetic CPHF in whole runs (the
// program with stand-ins: its CPHF step runs the build on random
// antisymmetric trial densities and writes <job>.mag1). The result against
// the exchange-type contraction of the trial densities with the integrals
// of the long-double oracle over every ordered function quadruple, in the
// build's signed convention (D(r, s) = s P(max, min), s = +1 for r >= s):
//   G_u(p, q) = 1/2 sum_rs D_u(r, s) (pr|sq),  p > q,
// the exchange half of a closed-shell Fock matrix; and the three
// integral sources (recomputed, in-core store, on-disk store, the store at
// a looser threshold rescaled) against each other.
#include "../driver/zam_process.hpp"
#include "../probe/walk_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;
using walktest::Quad;

struct Mag {
    std::string report;
    std::string scftype;
    std::vector<double> d1, g1;
};

const fs::path gc_library = fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis";

RunResult launch_run(const fs::path& dir, const std::string& deck, const std::string& mode, const std::string& store,
                     bool giao, const std::string& damage = "", const fs::path& basis_dir = {})
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.program = fs::path(ZAM_BIN_DIR) / "zam_nmr_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
    if (giao)
        launch.env["ZAM_STANDIN_GIAOFOCK"] = "1";
    launch.env["ZAM_STANDIN_MAGFOCK"] = mode;
    if (!store.empty())
        launch.env["ZAM_STANDIN_MAGSTORE"] = store;
    if (!damage.empty())
        launch.env["ZAM_STANDIN_MAGDAMAGE"] = damage;
    if (!basis_dir.empty())
        launch.env["ZAM_BASDIR"] = basis_dir.lexically_normal().string() + "/";
    return run_zam(launch);
}

Mag run(const fs::path& dir, const std::string& deck, const std::string& mode = "random",
        const std::string& store = "", bool giao = true, const fs::path& basis_dir = {})
{
    const RunResult r = launch_run(dir, deck, mode, store, giao, "", basis_dir);
    EXPECT_EQ(r.status, 0) << r.err;
    Mag m;
    m.report = slurp(dir / "w.out");
    std::istringstream in(slurp(dir / "w.mag1"));
    std::string title;
    in >> title >> m.scftype;
    std::size_t n = 0;
    while (in >> title >> n) {
        std::vector<double>& v = title == "d1" ? m.d1 : m.g1;
        v.resize(n);
        for (double& x : v)
            in >> x;
    }
    return m;
}

std::vector<double> oracle_exchange(const walktest::Walk& basis, const std::vector<double>& d1)
{
    const std::int64_t ncf = basis.shells.back().last;
    const std::int64_t nshell = std::int64_t(basis.shells.size());
    const std::size_t n = std::size_t(ncf);
    std::vector<double> eri(n * n * n * n);
    const auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) {
        return std::size_t(i - 1) + n * (std::size_t(j - 1) + n * (std::size_t(k - 1) + n * std::size_t(l - 1)));
    };
    for (std::int64_t si = 1; si <= nshell; ++si)
        for (std::int64_t sj = 1; sj <= si; ++sj)
            for (std::int64_t sk = 1; sk <= si; ++sk)
                for (std::int64_t sl = 1; sl <= (sk == si ? sj : sk); ++sl) {
                    std::vector<Quad> quads;
                    const auto& sh = basis.shells;
                    for (std::int64_t a = sh[std::size_t(si - 1)].first; a <= sh[std::size_t(si - 1)].last; ++a)
                        for (std::int64_t b = sh[std::size_t(sj - 1)].first; b <= sh[std::size_t(sj - 1)].last; ++b)
                            for (std::int64_t c = sh[std::size_t(sk - 1)].first; c <= sh[std::size_t(sk - 1)].last; ++c)
                                for (std::int64_t d = sh[std::size_t(sl - 1)].first; d <= sh[std::size_t(sl - 1)].last;
                                     ++d)
                                    quads.push_back({a, b, c, d});
                    const std::vector<long double> v = walktest::oracle_quartet(basis, {si, sj, sk, sl}, quads);
                    for (std::size_t w = 0; w < quads.size(); ++w) {
                        const auto [i, j, k, l] = quads[w];
                        const double x = double(v[w]);
                        for (const std::size_t o : {at(i, j, k, l), at(j, i, k, l), at(i, j, l, k), at(j, i, l, k),
                                                    at(k, l, i, j), at(l, k, i, j), at(k, l, j, i), at(l, k, j, i)})
                            eri[o] = x;
                    }
                }
    const std::size_t ntri = n * (n + 1) / 2;
    const auto dsigned = [&](std::size_t u, std::int64_t r, std::int64_t s) {
        if (r == s)
            return 0.0;
        return r > s ? d1[u * ntri + std::size_t(r * (r - 1) / 2 + s - 1)]
                     : -d1[u * ntri + std::size_t(s * (s - 1) / 2 + r - 1)];
    };
    std::vector<double> g(3 * ntri, 0.0);
    for (std::size_t u = 0; u < 3; ++u)
        for (std::int64_t p = 1; p <= ncf; ++p)
            for (std::int64_t q = 1; q < p; ++q) {
                long double sum = 0.0L;
                for (std::int64_t r = 1; r <= ncf; ++r)
                    for (std::int64_t s = 1; s <= ncf; ++s)
                        sum += dsigned(u, r, s) * eri[at(p, r, s, q)];
                g[u * ntri + std::size_t(p * (p - 1) / 2 + q - 1)] = double(0.5L * sum);
            }
    return g;
}

const std::string water = "geom=zam bohr noor nocm symm=0\n"
                          "O 0.0 -0.143225816552 0.0\n"
                          "H 1.638036840407 1.136548822547 0.0\n"
                          "H -1.638036840407 1.136548822547 0.0\n\n";
const std::string rest = "basi=6-31g*\nscf\nnmr thr2=12,10\nstop\n";

double largest(const std::vector<double>& v)
{
    double m = 0.0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Segmented shells with sp shells (6-31G*), and generally contracted s and
// p shells with spherical d (cc-pVDZ), whose blocks carry several
// contraction combinations per quartet.
TEST(MagFock1Run, RecomputedIntegralsGiveTheOracleExchangeOfTheTrialDensities)
{
    const fs::path dir = test_directory();
    struct Case {
        const char* name;
        const char* basis;
        fs::path library;
    };
    const Case cases[] = {{"631gs", "6-31g*", {}}, {"ccpvdz", "cc-pvdz", gc_library}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mag m = run(dir / c.name, water + "basi=" + c.basis + "\nscf\nnmr thr2=12,10\nstop\n", "random", "",
                          true, c.library);
        EXPECT_EQ(m.scftype, "full-direct");
        const walktest::Walk basis = walktest::read_walk(slurp(dir / c.name / "w.walkbasis"));
        const std::vector<double> want = oracle_exchange(basis, m.d1);
        ASSERT_EQ(m.g1.size(), want.size());
        EXPECT_GT(largest(want), 1.0e-1);
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(m.g1[k], want[k], 1.0e-9) << k;
    }

    // A zero density: nothing survives the screening, nothing is added.
    const Mag zero = run(dir / "zero", water + rest, "zero");
    EXPECT_EQ(largest(zero.g1), 0.0);
}

// A hybrid functional weighs the same exchange with its exact-exchange
// fraction (0.2 for b3lyp): the trial densities and integrals are the
// Hartree-Fock run's.
TEST(MagFock1Run, HybridFunctionalTakesItsExchangeFraction)
{
    const fs::path dir = test_directory();
    const Mag hf = run(dir / "hf", water + rest, "random", "", false);
    const Mag b3lyp = run(dir / "b3lyp", water + "basi=6-31g*\nscf dft=b3lyp\nnmr thr2=12,10\nstop\n", "random", "",
                          false);
    ASSERT_EQ(hf.g1.size(), b3lyp.g1.size());
    EXPECT_GT(largest(hf.g1), 1.0e-1);
    for (std::size_t k = 0; k < hf.g1.size(); ++k)
        EXPECT_NEAR(b3lyp.g1[k], 0.2 * hf.g1[k], 1.0e-10) << k;
}

// The stores give what the recomputed integrals give; a store made at a
// looser threshold is brought to the current one.
TEST(MagFock1Run, StoredIntegralsAgreeWithRecomputedOnes)
{
    const fs::path dir = test_directory();
    const std::string rest_gc = "basi=cc-pvdz\nscf\nnmr thr2=12,10\nstop\n";
    const Mag direct = run(dir / "direct", water + rest);
    const Mag direct_gc = run(dir / "direct_gc", water + rest_gc, "random", "", true, gc_library);
    struct Case {
        const char* name;
        std::string memory;
        std::string store;
        const char* storage; // the line of the GIAO Fock build's integral task
        double tolerance;
        bool gc; // cc-pVDZ: general contractions, spherical d
    };
    const Case cases[] = {
        {"core", "mem=20 core=4\n", "", "with core storage", 1.0e-9, false},
        {"disk", "mem=20 disk=200\n", "", "with disk storage", 1.0e-9, false},
        {"core_loose", "mem=20 core=4\n", "loose", "with core storage", 1.0e-8, false},
        {"core_gc", "mem=20 core=4\n", "", "with core storage", 1.0e-9, true},
        {"disk_gc", "mem=20 disk=200\n", "", "with disk storage", 1.0e-9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mag m = run(dir / c.name, c.memory + water + (c.gc ? rest_gc : rest), "random", c.store, true,
                          c.gc ? gc_library : fs::path());
        const Mag& want = c.gc ? direct_gc : direct;
        EXPECT_EQ(m.scftype, "semi-direct");
        EXPECT_NE(m.report.find(std::string("Integral calculation is semi-direct ") + c.storage), std::string::npos)
            << m.report;
        ASSERT_EQ(m.g1.size(), want.g1.size());
        for (std::size_t k = 0; k < m.g1.size(); ++k)
            EXPECT_NEAR(m.g1[k], want.g1[k], c.tolerance) << k;
    }
}

// Benzene: the on-disk store gives what the recomputed integrals give (the
// long-double oracle over all its quadruples would take minutes, and the
// in-core store is the reader of the water cases: water covers them).
TEST(MagFock1Run, BenzeneDiskStoreAgreesWithRecomputedIntegrals)
{
    std::string atoms;
    {
        std::istringstream in(slurp((fs::path(ZAM_TEST_DATA) / ".." / ".." / "probe" / "data" / "benzene.inp").lexically_normal()));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line) && !line.empty())
            atoms += line + "\n";
    }
    const std::string deck = "geom=zam symm=0\n" + atoms + "\nbasi=6-31g*\nscf\nnmr thr2=12,10\nstop\n";
    const fs::path dir = test_directory();
    const Mag direct = run(dir / "direct", deck, "random", "", false);
    EXPECT_EQ(direct.scftype, "full-direct");
    EXPECT_GT(largest(direct.g1), 1.0e-1);
    const Mag disk = run(dir / "disk", "mem=40 disk=400\n" + deck, "random", "", false);
    EXPECT_EQ(disk.scftype, "semi-direct");
    EXPECT_NE(disk.report.find("Integral calculation is semi-direct with disk storage"), std::string::npos);
    ASSERT_EQ(disk.g1.size(), direct.g1.size());
    for (std::size_t k = 0; k < disk.g1.size(); ++k)
        ASSERT_NEAR(disk.g1[k], direct.g1[k], 1.0e-9) << k;
}

// A store whose counts disagree with what the build consumes ends the run
// under the routine that found it, never with a silently short matrix.
TEST(MagFock1Run, DamagedStoreEndsTheRun)
{
    struct Case {
        const char* damage;
        const char* memory;
        const char* routine;
    };
    const Case cases[] = {
        {"values", "mem=20 core=4\n", "fock1core"},
        {"quartets", "mem=20 core=4\n", "fock1core"},
        {"blocks", "mem=20 disk=200\n", "fock1magst"},
    };
    const fs::path dir = test_directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        const RunResult r = launch_run(dir / c.damage, c.memory + water + rest, "random", "", false, c.damage);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(std::string("** Error no. 1 in ") + c.routine + " **\n integrals .ne. intx"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / c.damage / "w.mag1"));
    }
}

} // namespace
