// The hess card on DFT wavefunctions, whole runs of the real program with
// fixed quadrature weights (`nowd`): the XC report lines, the files left
// behind, the point group against none, and the open-shell road.
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace hessrun;

const std::string water_geometry = "o    0.000000    0.000000    0.117300\n"
                                   "h    0.000000    0.757200   -0.469200\n"
                                   "h    0.000000   -0.757200   -0.469200\n\n";

std::vector<double> frequencies(const std::string& report)
{
    std::vector<double> out;
    for (const std::string& line : lines_of(report))
        if (line.starts_with(" Frequency:")) {
            std::istringstream in(line.substr(11));
            double f = 0.0;
            while (in >> f)
                out.push_back(f);
        }
    return out;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst;
}

// The files of the run directory and its scratch directory whose names
// hold `part`.
std::vector<std::string> files_with(const Job& job, const std::string& part)
{
    std::vector<std::string> out;
    for (const fs::path& dir : {job.dir, job.dir / "scr"})
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().find(part) != std::string::npos)
                out.push_back(entry.path().string());
    return out;
}

TEST(HessDftRun, WaterB3lypReportsFilesAndPointGroup)
{
    const fs::path base = zamtest::test_scratch_directory();
    const std::string tail = "basi=6-31g*\nscf dft=b3lyp thre=8\nhess nowd prin=2 thre=8\nfreq\nstop\n";
    const Job sym = run(base / "c2v", "geom=zam\n" + water_geometry + tail);
    ASSERT_EQ(sym.result.status, 0) << sym.result.err;
    const std::string report = sym.report();
    EXPECT_NE(report.find(" No Weight Derivatives in DFT"), std::string::npos);
    EXPECT_NE(report.find("DFT contributions to Fder will be calculated in 1 pass"), std::string::npos);
    EXPECT_NE(report.find("Master CPU time for XC part of Hessian  ="), std::string::npos);

    // The electrons of the unique part of the grids, times the group order.
    const std::vector<std::string> lines = lines_of(report);
    const auto count = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("  Number of electrons over grid:"); });
    ASSERT_NE(count, lines.end()) << report;
    EXPECT_NEAR(std::stod(count->substr(32)), 10.0, 1.0e-4);

    // One statistics block for the one pass, printed at its last centre.
    const std::vector<std::string> block{" Time taken to calculate grid:   ", " Time to calculate & sort AOs:   ",
                                         " Time to calculate density:      ", " Time to calculate den.derivs:   ",
                                         " Time to evaluate potential:     ", " Time weight derivatives:        ",
                                         " Time numerical integration:     ", " of which:",
                                         "      for density derivatives:   ", "      for gradient invariant:    ",
                                         "      for coefficients s and w   ", "      for quadrature Fock:       ",
                                         "      for quadrature Hessian:    ", "",
                                         " Total number of grid points:    ", " Number of contributing points:  "};
    auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(block[0]); });
    ASSERT_NE(at, lines.end()) << report;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(block[0]); }),
              1);
    for (std::size_t k = 0; k < block.size(); ++k, ++at) {
        ASSERT_NE(at, lines.end());
        EXPECT_TRUE(block[k].empty() ? at->empty() : at->starts_with(block[k])) << *at;
    }
    const long total = std::stol((at - 2)->substr(33)), kept = std::stol((at - 1)->substr(33));
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, total);

    EXPECT_TRUE(fs::exists(sym.dir / "w.hess"));
    // The Hessian's identity is a job file of its own, not a scratch file.
    EXPECT_TRUE(fs::exists(sym.dir / "w.hess.id"));
    for (const char* part : {".fda.", ".hess.", ".grid.", "w.temp"}) {
        std::vector<std::string> left = files_with(sym, part);
        std::erase(left, (sym.dir / "w.hess.id").string());
        EXPECT_TRUE(left.empty()) << part;
    }

    // Without the point group: the same Hessian, the same wavenumbers.
    const Job c1 = run(base / "c1", "geom=zam symm=0\n" + water_geometry + tail);
    ASSERT_EQ(c1.result.status, 0) << c1.result.err;
    i64 n = 0, m = 0;
    const std::vector<double> h_sym = read_hess(sym.dir / "w.hess", n);
    const std::vector<double> h_c1 = read_hess(c1.dir / "w.hess", m);
    ASSERT_EQ(n, 9);
    ASSERT_EQ(m, 9);
    EXPECT_LT(largest_difference(h_sym, h_c1), 1.0e-6);
    const std::vector<double> f_sym = frequencies(report);
    ASSERT_EQ(f_sym.size(), 3u);
    EXPECT_LT(largest_difference(f_sym, frequencies(c1.report())), 0.01);
}

// The open-shell road: the amidogen doublet runs to its wavenumbers; water
// as an unrestricted singlet (equal spins) gives the closed-shell Hessian.
TEST(HessDftRun, OpenShells)
{
    const fs::path base = zamtest::test_scratch_directory();
    const Job nh2 = run(base / "nh2", "geom=zam mult=2\nn 0.0 0.0 0.14\nh 0.0 0.80 -0.43\nh 0.0 -0.80 -0.43\n\n"
                                      "basi=6-31g*\nscf dft=b3lyp\nhess nowd\nfreq\nstop\n");
    ASSERT_EQ(nh2.result.status, 0) << nh2.result.err;
    EXPECT_EQ(frequencies(nh2.report()).size(), 3u);

    const std::string tail = "scf dft=b3lyp thre=8\nhess nowd thre=8\nstop\n";
    const Job closed = run(base / "rks", "geom=zam\n" + water_geometry + "basi=6-31g*\n" + tail);
    const Job open = run(base / "uks", "geom=zam\n" + water_geometry + "basi=6-31g*\ngues=huckel uhfs\n" + tail);
    ASSERT_EQ(closed.result.status, 0) << closed.result.err;
    ASSERT_EQ(open.result.status, 0) << open.result.err;
    EXPECT_NE(open.report().find("UHF/DFT"), std::string::npos);
    i64 n = 0, m = 0;
    EXPECT_LT(largest_difference(read_hess(open.dir / "w.hess", n), read_hess(closed.dir / "w.hess", m)), 1.0e-6);
}

} // namespace

namespace {

// `grid=` on the hess card rewrites the SCF's grid factor for the Hessian's
// quadratures, with a warning when it lowers the quality.
TEST(HessDftRun, GridOptionRewritesTheFactor)
{
    const fs::path base = zamtest::test_scratch_directory();
    const Job job = run(base / "grid", "geom=zam\n" + water_geometry +
                                           "basi=6-31g*\nscf dft=svwn grid=1.5\nhess nowd grid=1.0\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    EXPECT_NE(job.report().find("**WARNING** DFT grid quality REDUCED from SCF"), std::string::npos);
    const std::vector<std::string> control = lines_of(job.control());
    const auto factor = std::find_if(control.begin(), control.end(),
                                     [](const std::string& l) { return l.starts_with("$factor"); });
    ASSERT_NE(factor, control.end());
    EXPECT_NEAR(std::stod(factor->substr(8)), 1.0, 1.0e-12);
}

} // namespace
