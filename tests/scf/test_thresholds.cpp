// Integral thresholds: the caps relative to the linear-dependence measure,
// the sharpening warning with its count (an overflowing I1 field included)
// and the printed lines; the removal of a level shift from a diagonal.
#include "scf/thresholds.hpp"

#include "scf_test_support.hpp"

#include <algorithm>
#include <cmath>

namespace {

using scftest::define;
using scftest::stored;

using Thresholds = scftest::ScfTest;
using ThresholdsDeathTest = Thresholds;

TEST_F(Thresholds, CapsWarningsAndPrintedLines)
{
    struct Case {
        double ithr, ith1, r;
        double initial, final_threshold;
        std::vector<std::string> lines;
    };
    const std::string warning = "**WARNING** Near Linear Dependency in Basis";
    const Case cases[] = {
        {1e-10, 1e-8, 1.0, 1e-8, 1e-10, {" Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-07"}},
        {1e-10, 1e-8, 1e-4, 1e-8, 1e-10, {" Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-07"}},
        {1e-10, 1e-8, 2e-8, 2e-11, 1e-12,
         {warning, "  Sharpening final integral threshold by 2 orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-11 Initial=  0.2000D-10"}},
        // Eleven steps do not fit the one-digit field.
        {1e-10, 1e-8, 2e-17, 2e-20, 1e-21,
         {warning, "  Sharpening final integral threshold by * orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-20 Initial=  0.2000D-19"}},
        // A first-cycle threshold below the final one: the final one serves for both.
        {1e-8, 1e-10, 1.0, 1e-8, 1e-8, {" Integral thresholds are: Final=  0.1000D-07 Initial=  0.1000D-07"}},
    };
    for (const Case& t : cases) {
        clear_report();
        zam::setrval("ithr", t.ithr);
        zam::setrval("ith1", t.ith1);
        double initial = 0.0, final_threshold = 0.0;
        zam::intthr(t.r, initial, final_threshold, scftest::out_unit);
        EXPECT_NEAR(initial, t.initial, 1e-6 * t.initial) << "r = " << t.r;
        EXPECT_NEAR(final_threshold, t.final_threshold, 1e-6 * t.final_threshold) << "r = " << t.r;
        EXPECT_EQ(report_lines(), t.lines) << "r = " << t.r;
    }
}

// A tight SCF threshold pulls the final integral threshold down to 1e-3 of
// it (the Fock builds' noise is about a thousand times the integral
// threshold), never below 1e-14; the usual thresholds 5 to 7 leave it alone,
// whichever way their powers of ten were computed.
TEST_F(Thresholds, FinalThresholdFollowsATightScfThreshold)
{
    struct Case {
        double ithr, r, tau;
        double final_threshold;
        std::vector<std::string> lines;
    };
    const std::string why = " SCF threshold is tighter than the integral threshold supports";
    const std::string ld = "**WARNING** Near Linear Dependency in Basis";
    const Case cases[] = {
        {1e-10, 1.0, std::pow(10.0, -5), 1e-10, {" Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-07"}},
        {std::pow(10.0, -10), 1.0, std::pow(10.0, -7), 1e-10,
         {" Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-07"}},
        {1e-10, 1.0, 1e-7, 1e-10, {" Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-07"}},
        {1e-10, 1.0, std::pow(10.0, -8), 1e-11,
         {why, "  Sharpening final integral threshold by 1 orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-10 Initial=  0.1000D-07"}},
        {1e-10, 1.0, 1e-9, 1e-12,
         {why, "  Sharpening final integral threshold by 2 orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-11 Initial=  0.1000D-07"}},
        // Past the finest threshold the request cannot be supported.
        {1e-10, 1.0, 1e-13, 1e-14,
         {why, "  Sharpening final integral threshold by 4 orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-13 Initial=  0.1000D-07"}},
        // A threshold already fine enough, and one the basis has sharpened.
        {1e-13, 1.0, 1e-8, 1e-13, {" Integral thresholds are: Final=  0.1000D-12 Initial=  0.1000D-07"}},
        {1e-10, 2e-8, 1e-8, 1e-12,
         {ld, "  Sharpening final integral threshold by 2 orders of magnitude",
          " Integral thresholds are: Final=  0.1000D-11 Initial=  0.2000D-10"}},
    };
    for (const Case& t : cases) {
        clear_report();
        zam::setrval("ithr", t.ithr);
        zam::setrval("ith1", 1e-8);
        double initial = 0.0, final_threshold = 0.0;
        zam::intthr(t.r, initial, final_threshold, scftest::out_unit, t.tau);
        EXPECT_NEAR(final_threshold, t.final_threshold, 1e-6 * t.final_threshold) << "tau = " << t.tau;
        EXPECT_EQ(report_lines(), t.lines) << "tau = " << t.tau;
        EXPECT_LE(zam::scf_noise_floor(final_threshold), std::max(t.tau, 1e3 * 1e-14) * (1.0 + 1e-9));
    }
}

TEST_F(ThresholdsDeathTest, ReferenceMustBePositive)
{
    zam::setrval("ithr", 1e-10);
    zam::setrval("ith1", 1e-8);
    double initial = 0.0, final_threshold = 0.0;
    for (double r : {0.0, -1.0})
        EXPECT_SCF_FATAL(zam::intthr(r, initial, final_threshold, scftest::out_unit), "intthr",
                         "reference value for the integral thresholds is not positive");
}

TEST_F(Thresholds, ShiftOfTheLeadingDiagonal)
{
    define("diag", "d", 4, 4, {-1.0, -0.5, 0.25, 1.0});
    zam::shiftdiag("diag", 2, 0.5);
    EXPECT_EQ(stored("diag"), (std::vector<double>{-0.5, 0.0, 0.25, 1.0}));
    zam::shiftdiag("diag", 0, 7.0);
    EXPECT_EQ(stored("diag"), (std::vector<double>{-0.5, 0.0, 0.25, 1.0}));

    // On a packed matrix only the diagonal elements move.
    define("fock", "s", 2, 2, {1.0, 2.0, 3.0});
    zam::shiftdiag("fock", 2, -1.0);
    EXPECT_EQ(stored("fock"), (std::vector<double>{0.0, 2.0, 2.0}));
}

} // namespace
