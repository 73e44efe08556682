// Transition-state searches (opti type=ts) from a Hessian of the start, in
// real runs of the program: the 1,2-H shift H2C=NH <-> HC-NH2 at RHF/3-21G,
// from one Z-matrix start, in the three kinds of coordinates. Each search
// must end in the saddle psi4 finds, with tight gradient criteria (2e-6
// Eh/bohr, at the precision the Z-matrix file holds its values), and a
// Hessian there must have exactly one imaginary mode.
//
// Reference numbers: data/ts_search_psi4_reference.txt, made once by
// data/ts_search_psi4_reference.py.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string fixture = "ts_search_psi4_reference.txt";

// A planar start between the two minima: the migrating H bridges C and N.
const std::string start = "geom=zmat\n"
                          "C\n"
                          "N 1 rcn\n"
                          "H 1 rch 2 ahcn\n"
                          "H 2 rnh 1 ahnc 3 dhnch\n"
                          "H 2 rnb 1 abnc 3 dbnch\n"
                          "variables\n"
                          "rcn 1.30\nrch 1.08\nahcn 120.0\nrnh 1.01\nahnc 115.0\ndhnch 0.0\nrnb 1.29\nabnc 54.5\n"
                          "dbnch 180.0\n\n";

double last_energy(const std::string& report)
{
    const std::size_t at = report.rfind("   Energy is ");
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + 13, 16));
}

// The numbers of the first "Frequency:" line of the normal-mode table.
std::vector<double> first_frequencies(const std::string& report)
{
    std::vector<double> values;
    const std::size_t at = report.find(" Frequency: ");
    if (at == std::string::npos)
        return values;
    std::istringstream line(report.substr(at + 12, report.find('\n', at) - at - 12));
    for (double v = 0.0; line >> v;)
        values.push_back(v);
    return values;
}

class TransitionStateSearch : public OptiRun, public testing::WithParamInterface<const char*> {};

TEST_P(TransitionStateSearch, EndsAtTheSaddleWithOneImaginaryMode)
{
    const std::string coordinates = GetParam();
    const RunResult r = run(start + "basi=3-21g\nscf\nhess\nopti type=ts gtol=0.000002" + coordinates +
                            "\nscf\nforc\njump\nscf\nhess\nfreq\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Converged: "), std::string::npos);
    EXPECT_NEAR(last_energy(report), fixture_value(fixture, "h2cnh_ts_energy"), 1.0e-6);
    const std::vector<double> frequencies = first_frequencies(report);
    ASSERT_GE(frequencies.size(), 2u) << report;
    EXPECT_NEAR(frequencies[0], fixture_value(fixture, "h2cnh_ts_imaginary"), 1.0);
    EXPECT_NEAR(frequencies[1], fixture_value(fixture, "h2cnh_ts_lowest_real"), 1.0);
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    std::cout << (coordinates.empty() ? "deloc" : coordinates) << ": "
              << count_of(report, "   Optimization Cycle: ") << " cycles\n";
}

INSTANTIATE_TEST_SUITE_P(H2cnhRhf321g, TransitionStateSearch, testing::Values("", " coor=cart", " coor=zmat"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             const std::string c = info.param;
                             return c.empty() ? std::string("deloc") : c.substr(6);
                         });

} // namespace
