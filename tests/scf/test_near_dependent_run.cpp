// Bases whose overlap matrix is near to singular: water and its cation in
// cc-pVDZ with oxygen's outer s exponent .3023 given a second time at a
// small relative offset. Between the singular stop and a well-conditioned
// basis the SCF drops the combinations of the functions with overlap
// eigenvalues at most 1e-10 of the largest and converges to the energy of
// what stays; nearer to singular it stops and names the repeated function.
// (The cation at the offset 3e-5 ran 50 cycles to -80490 Eh and left that
// as its $energy.)
//
// Reference energies: data/near_dependent_psi4.txt, made once by
// data/near_dependent_psi4.py (psi4 1.3.2, s_tolerance 1e-10 of the largest
// overlap eigenvalue, at data/near_dependent_water.coord, the deck's
// geometry as the program orients it).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

struct Psi4Entry {
    double energy = 0.0;
    int dropped = -1;
};

Psi4Entry psi4_entry(const std::string& offset, int multiplicity)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "near_dependent_psi4.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        int mult = 0;
        Psi4Entry entry;
        if (words >> key >> mult >> entry.energy >> entry.dropped && key == offset && mult == multiplicity)
            return entry;
    }
    ADD_FAILURE() << "no psi4 entry " << offset << " " << multiplicity;
    return {};
}

struct OffsetCase {
    const char* offset;   // relative offset of the second exponent, as in the fixture
    const char* exponent; // .3023 (1 + offset) in the 10 columns of the library line
    int multiplicity;     // 1: RHF of water, 2: UHF of the cation
    const char* scf;      // the scf card
    int dropped;          // combinations dropped; -1: the run stops
};

void PrintTo(const OffsetCase& c, std::ostream* os)
{
    *os << c.offset << " multiplicity " << c.multiplicity;
}

class NearDependentRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        fs::create_directories(dir / "scr");
        fs::create_directories(dir / "lib");
    }

    // cc-pVDZ with the second outer s line on oxygen, as library file mine.bas.
    void write_library(const std::string& exponent) const
    {
        std::ifstream in(fs::path(ZAM_TEST_DATA) / "cc-pvdz.bas");
        std::string text;
        for (std::string line; std::getline(in, line);) {
            text += line + "\n";
            if (line.starts_with("s              .3023"))
                text += "s         " + std::string(10 - std::string(exponent).size(), ' ') + exponent + "        1.\n";
        }
        spit(dir / "lib" / "mine.bas", text);
    }

    RunResult run(const OffsetCase& c) const
    {
        write_library(c.exponent);
        const std::string charge = c.multiplicity == 2 ? " char=1 mult=2" : "";
        return run_deck("geom=zam" + charge + "\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\nbasi=mine\n" + c.scf +
                        "\nstop\n");
    }

    // The deck with library file lib/mine.bas.
    RunResult run_deck(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        l.env["ZAM_BASDIR"] = (dir / "lib").string() + "/";
        return run_zam(l);
    }

    fs::path dir;
};

class NearDependentBasis : public NearDependentRun, public testing::WithParamInterface<OffsetCase> {};

TEST_P(NearDependentBasis, ConvergesInWhatStaysOrStopsNamingTheRepeatedFunction)
{
    const OffsetCase& c = GetParam();
    const RunResult r = run(c);
    const std::string report = slurp(dir / "w.out");
    const std::string control = slurp(dir / "w.control");
    if (c.dropped < 0) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("two of its functions are the same or nearly so"), std::string::npos) << r.err;
        EXPECT_FALSE(control_value(control, "$energy").has_value()) << control;
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err << report;
    EXPECT_EQ(control_value(control, "$scfconv"), "1");
    const Psi4Entry psi4 = psi4_entry(c.offset, c.multiplicity);
    EXPECT_EQ(psi4.dropped, c.dropped);
    const std::string said = " Near-linearly dependent basis:    " + std::to_string(c.dropped) +
                             " combinations of the functions dropped\n";
    if (c.dropped > 0) {
        EXPECT_NE(report.find(said), std::string::npos) << report;
        EXPECT_NE(r.err.find("near-linearly dependent basis: " + std::to_string(c.dropped) + " of 25 combinations"),
                  std::string::npos)
            << r.err;
        // The thresholds and later modules see the conditioning of what stays.
        EXPECT_GT(control_real(control, "$xlow"), 1e-2);
    } else {
        EXPECT_EQ(report.find("Near-linearly dependent basis"), std::string::npos) << report;
    }
    EXPECT_LE(iteration_lines(report).size(), 20u) << report;
    EXPECT_NEAR(control_real(control, "$energy"), psi4.energy, 1e-6);
}

// At the offset 1e-3 the closed shell's overlap eigenvalue 2.6e-8 lies
// below its threshold for linear dependency (1e-6), where its penalty
// function pushes that combination up; sthr=9 leaves the basis whole.
INSTANTIATE_TEST_SUITE_P(
    WaterCcpvdz, NearDependentBasis,
    testing::Values(OffsetCase{"1e-3", ".3026023", 1, "scf sthr=9", 0}, OffsetCase{"1e-3", ".3026023", 2, "scf", 0},
                    OffsetCase{"1e-4", ".30233023", 1, "scf", 1}, OffsetCase{"1e-4", ".30233023", 2, "scf", 1},
                    OffsetCase{"3e-5", ".302309069", 1, "scf", 1}, OffsetCase{"3e-5", ".302309069", 2, "scf", 1},
                    OffsetCase{"1e-5", ".302303023", 1, "scf", -1}, OffsetCase{"1e-5", ".302303023", 2, "scf", -1},
                    OffsetCase{"1e-7", ".302300030", 1, "scf", -1}, OffsetCase{"1e-7", ".302300030", 2, "scf", -1}),
    [](const testing::TestParamInfo<OffsetCase>& info) {
        std::string name = std::string("offset_") + info.param.offset + (info.param.multiplicity == 2 ? "_uhf" : "_rhf");
        for (char& ch : name)
            if (ch == '-')
                ch = 'm';
        return name;
    });

// The combination dropped holds no orbital: an MP2 over the orbitals of the
// SCF has the correlation energy of the functions that stay.
TEST_F(NearDependentRun, Mp2CorrelatesTheFunctionsThatStay)
{
    const RunResult r = run(OffsetCase{"3e-5", ".302309069", 1, "scf thre=9 loca=pipe\nmp2 nofr", 1});
    ASSERT_EQ(r.status, 0) << r.err << slurp(dir / "w.out");
    double reference = 0.0;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "near_dependent_psi4.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string offset, kind;
        if (words >> offset >> kind && offset == "3e-5" && kind == "mp2")
            words >> reference;
    }
    ASSERT_NE(reference, 0.0);
    const std::string control = slurp(dir / "w.control");
    EXPECT_EQ(control_value(control, "$wavefunc"), "RMP2");
    EXPECT_NEAR(control_real(control, "$energy"), reference, 1e-7);
}

// Beryllium in two nearly equal s functions keeps one: its two electron
// pairs do not fit, and the stop says why.
TEST_F(NearDependentRun, ElectronsBeyondTheFunctionsKeptStopTheRun)
{
    spit(dir / "lib" / "mine.bas", "for       be\ns              .3023        1.\ns         .302309069        1.\n");
    const RunResult r = run_deck("geom=zam\n be 0 0 0\n\nbasi=mine\nscf\nstop\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the near-linearly dependent combinations dropped leave 1 functions for 2 orbitals of one "
                         "spin: two functions of the basis are nearly the same"),
              std::string::npos)
        << r.err;
}

} // namespace
