// The GIAO first-order Fock build in whole runs (the program with stand-ins
// for the later NMR steps): its two-electron part, the record of ".fock1"
// after the build less the one before, against the contraction of the SCF
// density with field-derivative integrals of the long-double oracle over
// every ordered function quadruple,
//   G_u(m, n) = sum_ls D(l, s) [ a_u(mn|ls) - 1/2 a_u(ml|sn) ],
// a_u the field derivative of an integral (bra part plus ket part); and a
// symmetric molecule against the same molecule without symmetry.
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

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
};

const fs::path gc_library = fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis";

Job run(const fs::path& dir, const std::string& deck, const fs::path& basis_dir = {})
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.program = fs::path(ZAM_BIN_DIR) / "zam_nmr_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
    launch.env["ZAM_STANDIN_GIAOFOCK"] = "1";
    if (!basis_dir.empty())
        launch.env["ZAM_BASDIR"] = basis_dir.lexically_normal().string() + "/";
    return {dir, run_zam(launch)};
}

std::map<std::string, std::vector<double>> matrices(const Job& job)
{
    std::map<std::string, std::vector<double>> out;
    std::istringstream in(slurp(job.dir / "w.giao1"));
    std::string title;
    std::size_t n = 0;
    in >> title >> n;
    while (in >> title >> n) {
        std::vector<double>& v = out[title];
        v.resize(n);
        for (double& x : v)
            in >> x;
    }
    return out;
}

// The two-electron part of the run: fock1 - h1.
std::vector<double> two_electron_part(std::map<std::string, std::vector<double>>& m)
{
    std::vector<double> g = m.at("fock1");
    const std::vector<double>& h = m.at("h1");
    EXPECT_EQ(g.size(), h.size());
    for (std::size_t k = 0; k < g.size(); ++k)
        g[k] -= h[k];
    return g;
}

// The oracle's G of the Hartree-Fock density (three packed triangles),
// with exchange weight cx (1 for Hartree-Fock).
std::vector<double> oracle_fock(const walktest::Walk& basis, const std::vector<double>& den, double cx)
{
    const std::int64_t ncf = basis.shells.back().last;
    const std::int64_t nshell = std::int64_t(basis.shells.size());
    const std::size_t n = std::size_t(ncf);
    // T1 and T2 of every ordered function quadruple, component fastest.
    std::vector<double> t1(n * n * n * n * 3), t2(n * n * n * n * 3);
    const auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) {
        return 3 * (std::size_t(i - 1) + n * (std::size_t(j - 1) + n * (std::size_t(k - 1) + n * std::size_t(l - 1))));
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
                    const auto values = walktest::oracle_giao(basis, {si, sj, sk, sl}, quads);
                    for (std::size_t w = 0; w < quads.size(); ++w) {
                        const auto [i, j, k, l] = quads[w];
                        for (std::size_t u = 0; u < 3; ++u) {
                            const double a = double(values[w][2 * u]), b = double(values[w][2 * u + 1]);
                            const double p = 0.5 * (a - b), q = 0.5 * (a + b); // bra and ket parts
                            // The eight orders: a bra swap turns the bra part
                            // over, a ket swap the ket part, and exchanging
                            // the pairs exchanges the parts.
                            const auto put = [&](std::size_t o, double x1, double x2) {
                                t1[o + u] = x1;
                                t2[o + u] = x2;
                            };
                            put(at(i, j, k, l), p, q);
                            put(at(j, i, k, l), -p, q);
                            put(at(i, j, l, k), p, -q);
                            put(at(j, i, l, k), -p, -q);
                            put(at(k, l, i, j), q, p);
                            put(at(l, k, i, j), -q, p);
                            put(at(k, l, j, i), q, -p);
                            put(at(l, k, j, i), -q, -p);
                        }
                    }
                }
    const auto d = [&](std::int64_t i, std::int64_t j) {
        return i >= j ? den[std::size_t(i * (i - 1) / 2 + j - 1)] : den[std::size_t(j * (j - 1) / 2 + i - 1)];
    };
    const std::size_t ntri = n * (n + 1) / 2;
    std::vector<double> g(3 * ntri, 0.0);
    for (std::int64_t m = 1; m <= ncf; ++m)
        for (std::int64_t v = 1; v < m; ++v)
            for (std::size_t u = 0; u < 3; ++u) {
                long double sum = 0.0L;
                for (std::int64_t l = 1; l <= ncf; ++l)
                    for (std::int64_t s = 1; s <= ncf; ++s) {
                        const std::size_t c = at(m, v, l, s) + u, x = at(m, l, s, v) + u;
                        sum += d(l, s) * ((t1[c] + t2[c]) - 0.5 * cx * (t1[x] + t2[x]));
                    }
                g[u * ntri + std::size_t(m * (m - 1) / 2 + v - 1)] = double(sum);
            }
    return g;
}

const std::string water = "geom=zam bohr noor nocm symm=0\n"
                          "O 0.0 -0.143225816552 0.0\n"
                          "H 1.638036840407 1.136548822547 0.0\n"
                          "H -1.638036840407 1.136548822547 0.0\n\n";

// 6-31G* (segmented, sp shells) and cc-pVDZ (generally contracted s and p
// shells, spherical d).
TEST(GiaoFockRun, TwoElectronPartIsTheDensityContractedWithTheOracleDerivatives)
{
    struct Case {
        const char* name;
        const char* basis;
        fs::path library;
    };
    const Case cases[] = {{"631gs", "6-31g*", {}}, {"ccpvdz", "cc-pvdz", gc_library}};
    const fs::path base = test_directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = base / c.name;
        const Job job = run(dir, water + "basi=" + c.basis + "\nscf\nnmr thr2=13,10\nstop\n", c.library);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        EXPECT_NE(job.report().find("\nMaster CPU time for GIAO 2e integrals = "), std::string::npos);
        auto m = matrices(job);
        const std::vector<double> g = two_electron_part(m);
        const walktest::Walk basis = walktest::read_walk(slurp(dir / "w.walkbasis"));
        const std::vector<double> want = oracle_fock(basis, m.at("den"), 1.0);
        ASSERT_EQ(g.size(), want.size());
        double largest = 0.0;
        for (std::size_t k = 0; k < g.size(); ++k)
            largest = std::max(largest, std::abs(want[k]));
        EXPECT_GT(largest, 1.0e-2);
        for (std::size_t k = 0; k < g.size(); ++k)
            EXPECT_NEAR(g[k], want[k], 1.0e-9) << k;
    }
}

// A symmetric molecule builds the unique quartets only and completes the
// matrices over the group: the same matrices as without symmetry. The
// geometry card keeps the input orientation, so the two runs share axes.
// The matrices follow the converged density, so both SCFs converge further
// than the 1e-10 the comparison asks: two runs stopped at thre=9 may differ
// by about that much however their matrices are built.
TEST(GiaoFockRun, SymmetricMoleculesMatchTheirRunsWithoutSymmetry)
{
    struct Case {
        const char* name;
        std::string atoms;
    };
    // Ammonia's largest Abelian subgroup is Cs, ethylene's D2h. Ammonia's
    // hydrogens sit exactly on C3v positions: the symmetry set-up would
    // otherwise move them, and the two runs would describe two molecules.
    const Case cases[] = {
        {"ammonia", "N 0.0 0.0 0.1432\nH 0.0 1.7720 -0.6631\nH 1.534597015506025 -0.886 -0.6631\nH -1.534597015506025 -0.886 -0.6631\n"},
        {"ethylene", "C 1.2651 0.0 0.0\nC -1.2651 0.0 0.0\nH 2.3256 1.7468 0.0\nH 2.3256 -1.7468 0.0\n"
                     "H -2.3256 1.7468 0.0\nH -2.3256 -1.7468 0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        std::map<std::string, std::vector<double>> g[2];
        for (int symm = 0; symm < 2; ++symm) {
            const std::string geom = "geom=zam bohr noor" + std::string(symm == 0 ? " symm=0" : "") + "\n";
            const Job job = run(dir / (symm == 0 ? "nosym" : "sym"),
                                geom + c.atoms + "\nbasi=6-31g*\nscf thre=11\nnmr thr2=12,10\nstop\n");
            ASSERT_EQ(job.result.status, 0) << job.result.err;
            g[symm] = matrices(job);
        }
        const std::vector<double> a = two_electron_part(g[0]), b = two_electron_part(g[1]);
        ASSERT_EQ(a.size(), b.size());
        double largest = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            largest = std::max(largest, std::abs(a[k]));
            EXPECT_NEAR(b[k], a[k], 1.0e-10) << k;
        }
        EXPECT_GT(largest, 1.0e-2);
    }
}

// A functional: the two-electron part (the record less the one-electron
// matrices and the exchange-correlation part) has Coulomb terms and c_x/2
// exchange, none for a pure functional; the report times the XC step.
TEST(GiaoFockRun, FunctionalsWeighTheirExchange)
{
    struct Case {
        const char* functional;
        double cx;
    };
    for (const Case c : {Case{"b3lyp", 0.2}, Case{"blyp", 0.0}}) {
        SCOPED_TRACE(c.functional);
        const fs::path dir = test_directory() / c.functional;
        const Job job = run(dir, water + "basi=6-31g*\nscf dft=" + c.functional + "\nnmr thr2=13,10\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        EXPECT_NE(job.report().find("\nMaster CPU time for GIAO XC integrals = "), std::string::npos);
        auto m = matrices(job);
        std::vector<double> g = two_electron_part(m);
        const std::vector<double>& xc = m.at("xc");
        ASSERT_EQ(xc.size(), g.size());
        double xc_largest = 0.0;
        for (std::size_t k = 0; k < g.size(); ++k) {
            g[k] -= xc[k];
            xc_largest = std::max(xc_largest, std::abs(xc[k]));
        }
        EXPECT_GT(xc_largest, 1.0e-2);
        const walktest::Walk basis = walktest::read_walk(slurp(dir / "w.walkbasis"));
        const std::vector<double> want = oracle_fock(basis, m.at("den"), c.cx);
        ASSERT_EQ(g.size(), want.size());
        for (std::size_t k = 0; k < g.size(); ++k)
            ASSERT_NEAR(g[k], want[k], 1.0e-9) << k;
    }
}

// A functional in a symmetric molecule: the reduced atomic grids completed
// over the group give the matrices of the run without symmetry; the Malkin
// matrix of the reduced grids, times the group order (with its warning),
// equals the full one, the orbitals of an Abelian group being
// non-degenerate. A tight integral threshold: the quadrature's row
// screening compares weighted terms with it, and a point on a symmetry
// element carries half its weight in the reduced grid (1e-8 at 1e-10).
// At print level 2 the Malkin matrix and the phase times of the last atom
// of the quadrature are printed.
TEST(GiaoFockRun, FunctionalInSymmetricMoleculeMatchesItsRunWithoutSymmetry)
{
    const std::string atoms = "O 0.0 0.0 -0.143225816552\nH 0.0 1.638036840407 1.136548822547\n"
                              "H 0.0 -1.638036840407 1.136548822547\n";
    const fs::path dir = test_directory();
    std::map<std::string, std::vector<double>> g[2];
    std::string reports[2];
    for (int symm = 0; symm < 2; ++symm) {
        const std::string geom = "geom=zam bohr noor" + std::string(symm == 0 ? " symm=0" : "") + "\n";
        const Job job = run(dir / (symm == 0 ? "nosym" : "sym"),
                            geom + atoms + "\nbasi=6-31g*\ninte thre=14\nscf dft=b3lyp thre=9\nnmr thr2=12,10 malk prin=2\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        g[symm] = matrices(job);
        reports[symm] = job.report();
    }
    EXPECT_EQ(reports[0].find("**WARNING**  With degenerate Molecular Orbitals turn"), std::string::npos);
    EXPECT_NE(reports[1].find("**WARNING**  With degenerate Molecular Orbitals turn\n"
                              "  off symmetry with the Malkin correction\n"),
              std::string::npos);
    for (const std::string& report : reports) {
        EXPECT_NE(report.find("\n  Malkin correction matrix\n"), std::string::npos);
        // The phase times of the last atom only; thresholds above print 2.
        const std::size_t at = report.find("\n Time taken to calculate grid: ");
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(report.find("\n Time taken to calculate grid: ", at + 1), std::string::npos);
        EXPECT_NE(report.find("\n Time numerical integration:   "), std::string::npos);
        EXPECT_EQ(report.find("** DFT thresholds"), std::string::npos);
    }
    const std::vector<double> a = two_electron_part(g[0]), b = two_electron_part(g[1]);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(b[k], a[k], 1.0e-9) << k;
    const std::vector<double>& ma = g[0].at("malkin");
    const std::vector<double>& mb = g[1].at("malkin");
    ASSERT_EQ(ma.size(), mb.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < ma.size(); ++k) {
        largest = std::max(largest, std::abs(ma[k]));
        EXPECT_NEAR(mb[k], ma[k], 1.0e-8) << k;
    }
    EXPECT_GT(largest, 1.0e-3);
}

// Without GIAOs the record keeps the one-electron matrices only, and the
// Malkin matrix is still reserved and published.
TEST(GiaoFockRun, NoGiaoKeepsTheOneElectronMatrices)
{
    const fs::path dir = test_directory();
    const Job job = run(dir, water + "basi=6-31g*\nscf\nnmr nogi=1\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    auto m = matrices(job);
    EXPECT_EQ(m.at("fock1"), m.at("h1"));
    EXPECT_EQ(job.report().find("Master CPU time for GIAO 2e integrals"), std::string::npos);
}

} // namespace
