// Transition-state searches (opti type=ts) from a Hessian of the start, in
// real runs of the program. The 1,2-H shift H2C=NH <-> HC-NH2 at RHF/3-21G,
// in the three kinds of coordinates, from two starts: a planar one between
// the two minima, and the start of reaction 25 of Baker's transition-state
// set, bent out of the plane, where the Hessian has four negative modes and
// the search comes to the saddle through a bend H-C-H(bridge) of nearly 180
// degrees. And reaction 08 of the set, the 1,2-acyloxy shift of the
// 2-formyloxyethyl radical (UHF/3-21G), in delocalised and Cartesian
// coordinates, from the top of a relaxed scan of the ring-closing C-O
// distance: there the internal Hessian's one negative mode is not the one
// nearest the image of the Cartesian Hessian's negative mode in the internal
// coordinates' own metric (a soft positive mode is), and a search that
// climbed that one walked down to a saddle of a CH2 rotation 0.057 Eh lower.
// Each search must end in the saddle psi4 finds, with tight gradient criteria
// (2e-6 Eh/bohr, at the precision the Z-matrix file holds its values), and a
// Hessian there must have exactly one imaginary mode.
//
// Reference numbers: data/ts_search_psi4_reference.txt, made once by
// data/ts_search_psi4_reference.py (psi4's own search from Baker's start,
// data/ts_baker_psi4_reference.py, comes to the same saddle), and
// data/ts_formyloxyethyl_psi4_reference.txt, psi4's search from the
// radical's start, made by data/ts_formyloxyethyl_psi4_reference.py.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;


// A planar start between the two minima: the migrating H bridges C and N.
const std::string planar_start = "geom=zmat\n"
                                 "C\n"
                                 "N 1 rcn\n"
                                 "H 1 rch 2 ahcn\n"
                                 "H 2 rnh 1 ahnc 3 dhnch\n"
                                 "H 2 rnb 1 abnc 3 dbnch\n"
                                 "variables\n"
                                 "rcn 1.30\nrch 1.08\nahcn 120.0\nrnh 1.01\nahnc 115.0\ndhnch 0.0\nrnb 1.29\n"
                                 "abnc 54.5\ndbnch 180.0\n\n";

// Baker's start: the set's Cartesians (bohr), and the same molecule as a
// Z-matrix (the set's own values: C-N 1.2, C-H and N-H 1.0 angstrom, the
// bridging H 1.253 angstrom from N, 120 degrees out of the H-C-N plane).
const std::string baker_start = "geom=zam bohr\n"
                                "H  -1.5502016034   1.0481518658   1.5179225979\n"
                                "H   0.3563149954   1.0481518658  -2.1765524295\n"
                                "H   0.1539684632  -2.0963037316   0.1645151437\n"
                                "N   0.0000000000   0.0000000000   1.2546414423\n"
                                "C   1.0399181448   0.0000000000  -0.7605267545\n\n";
const std::string baker_zmat_start = "geom=zmat\n"
                                     "C\n"
                                     "N 1 rcn\n"
                                     "H 1 rch 2 ahcn\n"
                                     "H 2 rnh 1 ahnc 3 dhnch\n"
                                     "H 2 rnb 1 abnc 3 dbnch\n"
                                     "variables\n"
                                     "rcn 1.2\nrch 1.0\nahcn 120.0\nrnh 1.0\nahnc 120.0\ndhnch 0.0\nrnb 1.253\n"
                                     "abnc 63.963\ndbnch 120.0\n\n";

// The radical's start (angstrom): the highest point, C1-O5 at 1.9
// angstrom, of a relaxed scan of that distance from 1.5 to 2.7 angstrom.
const std::string formyloxyethyl_start = "geom=zam mult=2\n"
                                         "C -0.6600 -0.8430 0.1024\nC 0.8194 -0.5735 -0.0445\n"
                                         "O 1.0316 0.8914 0.0542\nC -0.1530 1.5469 -0.1532\n"
                                         "O -1.0689 0.8257 -0.7089\nH -0.3538 2.3656 0.5090\n"
                                         "H -1.0786 -0.7995 1.0905\nH -1.1289 -1.5112 -0.5887\n"
                                         "H 1.4134 -1.0023 0.7450\nH 1.1788 -0.9002 -1.0059\n\n";

struct Saddle {
    const char* fixture;
    const char* key; // of the fixture's values: <key>_energy, <key>_imaginary, <key>_lowest_real
    // The Hessian at the end: the radical's frequencies need the CPHF
    // converged beyond the default to agree within 1 cm-1.
    const char* final_hessian;
};

const Saddle h2cnh{"ts_search_psi4_reference.txt", "h2cnh_ts", "hess"};
const Saddle formyloxyethyl{"ts_formyloxyethyl_psi4_reference.txt", "formyloxyethyl_ts", "hess thre=8"};

struct SearchCase {
    const char* name;
    const std::string* start;
    const char* coordinates; // options of the opti card
    const Saddle* saddle;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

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

class TransitionStateSearch : public OptiRun, public testing::WithParamInterface<SearchCase> {};

TEST_P(TransitionStateSearch, EndsAtTheSaddleWithOneImaginaryMode)
{
    const std::string coordinates = GetParam().coordinates;
    const Saddle& saddle = *GetParam().saddle;
    const std::string key = saddle.key;
    const RunResult r = run(*GetParam().start + "basi=3-21g\nscf\nhess\nopti type=ts gtol=0.000002" + coordinates +
                            "\nscf\nforc\njump\nscf\n" + saddle.final_hessian + "\nfreq\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Converged: "), std::string::npos);
    EXPECT_NEAR(last_energy(report), fixture_value(saddle.fixture, key + "_energy"), 1.0e-6);
    const std::vector<double> frequencies = first_frequencies(report);
    ASSERT_GE(frequencies.size(), 2u) << report;
    EXPECT_NEAR(frequencies[0], fixture_value(saddle.fixture, key + "_imaginary"), 1.0);
    EXPECT_NEAR(frequencies[1], fixture_value(saddle.fixture, key + "_lowest_real"), 1.0);
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    std::cout << GetParam().name << ": " << count_of(report, "   Optimization Cycle: ") << " cycles\n";
}

INSTANTIATE_TEST_SUITE_P(H2cnhRhf321g, TransitionStateSearch,
                         testing::Values(SearchCase{"deloc", &planar_start, "", &h2cnh},
                                         SearchCase{"cart", &planar_start, " coor=cart", &h2cnh},
                                         SearchCase{"zmat", &planar_start, " coor=zmat", &h2cnh},
                                         SearchCase{"baker_deloc", &baker_start, "", &h2cnh},
                                         SearchCase{"baker_cart", &baker_start, " coor=cart", &h2cnh},
                                         SearchCase{"baker_zmat", &baker_zmat_start, " coor=zmat", &h2cnh}),
                         [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FormyloxyethylUhf321g, TransitionStateSearch,
    testing::Values(SearchCase{"deloc", &formyloxyethyl_start, "", &formyloxyethyl},
                    SearchCase{"cart", &formyloxyethyl_start, " coor=cart", &formyloxyethyl}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

} // namespace
