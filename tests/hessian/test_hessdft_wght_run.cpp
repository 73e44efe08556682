// The DFT Hessian with quadrature-weight derivatives (the bare hess card) in
// real runs: against the numerical Hessian of analytic gradients with
// weight derivatives on the same grid, its translational invariance, and
// the same Hessian without the point group.
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace hessrun;

// The rows of the log's frequency table.
std::vector<double> frequencies(const std::string& log)
{
    std::vector<double> f;
    const std::vector<std::string> lines = lines_of(log);
    const long at = find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    if (at < 0)
        return f;
    for (std::size_t i = std::size_t(at) + 1; i < lines.size() && lines[i].size() >= 29; ++i)
        f.push_back(std::stod(lines[i].substr(10, 9)));
    std::sort(f.begin(), f.end());
    return f;
}

struct HessianRun {
    Job job;
    i64 n = 0;
    std::vector<double> H;
};

HessianRun hessian_run(const fs::path& dir, const std::string& deck)
{
    HessianRun r{run(dir, deck), 0, {}};
    EXPECT_EQ(r.job.result.status, 0) << r.job.report() << r.job.result.err;
    r.H = read_hess(dir / "w.hess", r.n);
    EXPECT_FALSE(r.H.empty()) << r.job.report();
    return r;
}

// Largest |sum over atoms B of block (A, B)| element: zero for a Hessian
// that a translation leaves unchanged.
double block_row_sums(const std::vector<double>& H, i64 n)
{
    double worst = 0.0;
    for (i64 row = 0; row < n; ++row)
        for (i64 q = 0; q < 3; ++q) {
            double s = 0.0;
            for (i64 b = 0; b < n / 3; ++b)
                s += H[std::size_t(row + n * (3 * b + q))];
            worst = std::max(worst, std::abs(s));
        }
    return worst;
}

// Water B3LYP/6-31G*: the analytic Hessian with weight derivatives (the
// default) against central differences (0.005 bohr) of the analytic
// gradients with weight derivatives, both on the SCF's grid.
TEST(HessDftWeights, WaterB3lypAgreesWithTheNumericalHessian)
{
    const fs::path base = test_directory();
    const std::string head = "mem=8\n" + water + "basi=6-31g*\n";
    const HessianRun analytic = hessian_run(base / "hess", head + "scf dft=b3lyp thre=10\nhess thre=7\nfreq\nstop\n");
    const HessianRun numeric =
        hessian_run(base / "numh", head + "numh fdst=0.005\nscf dft=b3lyp thre=10\nforc wght\njump\nfreq\nstop\n");
    ASSERT_EQ(analytic.n, 9);
    ASSERT_EQ(numeric.n, 9);
    EXPECT_EQ(analytic.job.report().find("No Weight Derivatives"), std::string::npos);
    double worst = 0.0;
    for (std::size_t k = 0; k < analytic.H.size(); ++k)
        worst = std::max(worst, std::abs(analytic.H[k] - numeric.H[k]));
    EXPECT_LT(worst, 2.0e-5);
    RecordProperty("worst_hessian_difference", std::to_string(worst));
    EXPECT_LT(block_row_sums(analytic.H, analytic.n), 1.0e-5);
    const std::vector<double> a = frequencies(slurp(base / "hess" / "w.log"));
    const std::vector<double> b = frequencies(slurp(base / "numh" / "w.log"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    double worst_frequency = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(a[k], b[k], 0.5) << k;
        worst_frequency = std::max(worst_frequency, std::abs(a[k] - b[k]));
    }
    RecordProperty("worst_frequency_difference", std::to_string(worst_frequency));
    RecordProperty("block_row_sums", std::to_string(block_row_sums(analytic.H, analytic.n)));

    // Without the point group (in the frame of the symmetric run) every grid
    // is integrated whole.
    std::string plain = "mem=8\ngeom=zam bohr symm=0 noor nocm\n";
    std::ifstream coord(base / "hess" / "w.coord");
    std::string line;
    std::getline(coord, line);
    while (std::getline(coord, line) && !line.starts_with("$"))
        plain += line.substr(0, 8) + " " + line.substr(10, 60) + "\n";
    const HessianRun c1 = hessian_run(base / "c1", plain + "\nbasi=6-31g*\nscf dft=b3lyp thre=10\nhess thre=7\nstop\n");
    EXPECT_NE(c1.job.report().find("Point Group: C1 "), std::string::npos);
    ASSERT_EQ(c1.n, 9);
    for (std::size_t k = 0; k < c1.H.size(); ++k)
        EXPECT_NEAR(c1.H[k], analytic.H[k], 1.0e-6) << k;
}

} // namespace
