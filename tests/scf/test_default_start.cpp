// The start an SCF takes without a gues card for molecules with ECP and
// zinc-group atoms, the atomic-density guess of an ECP atom, and the remedies
// an SCF that does not converge names.
//
// Reference energies: data/default_start_psi4_energies.txt, made once by
// data/default_start_psi4_reference.py (psi4 1.3.2 on the numbers of
// BASDIR, psi4's atomic start). Before the atomic start these molecules
// did not converge at the default options: Ne-Xe def2-SVP (core
// Hamiltonian start) swung between -309.6 and -50.3 Eh for 50 cycles, the
// zinc atom in def2-TZVPP (PM3 start) ended at -1715.4 Eh.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

double psi4_energy(const std::string& name)
{
    return fixture_number(fs::path(ZAM_TEST_DATA) / "default_start_psi4_energies.txt", name);
}

class DefaultStart : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        fs::create_directories(dir / "scr");
    }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        return run_zam(l);
    }

    std::string out() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }

    fs::path dir;
};

struct StartCase {
    const char* name; // as in the psi4 fixture
    const char* atoms;
    const char* basis;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultStartCase : public DefaultStart, public testing::WithParamInterface<StartCase> {};

// Each molecule starts from the atomic densities without a gues card,
// converges well inside the cycle limit and reaches psi4's energy.
TEST_P(DefaultStartCase, ConvergesFromTheAtomicStartToTheReferenceEnergy)
{
    const StartCase& c = GetParam();
    const RunResult r = run(std::string("geom=zam\n") + c.atoms + "\nbasi=" + c.basis + "\nscf\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Superposition of Atomic Densities Guess\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("NO CONVERGENCE"), std::string::npos) << report;
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_LE(iteration_lines(report).size(), 15u) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy(c.name), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(EcpAndMetals, DefaultStartCase,
                         testing::Values(StartCase{"NeXe", "ne 0 0 0\nxe 0 0 3.0\n", "def2-svp"},
                                         StartCase{"HI", "h 0 0 0\ni 0 0 1.61\n", "def2-svp"},
                                         StartCase{"Zn_tzvpp", "zn 0 0 0\n", "def2-tzvpp"}),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A closed-shell atom's own atomic density is its converged SCF density:
// the first cycle of xenon with its ECP starts at the converged energy (it
// started at +144 Eh while the atomic SCF left the ECP out and the valence
// electrons fell into the core).
TEST_F(DefaultStart, TheAtomicDensityOfAnEcpAtomIsItsScfDensity)
{
    ASSERT_EQ(run("geom=zam\nxe 0 0 0\n\nbasi=def2-svp\ngues=atom\nscf\nstop\n").status, 0) << out();
    const std::vector<std::string> lines = iteration_lines(out());
    ASSERT_FALSE(lines.empty()) << out();
    std::istringstream first(lines.front());
    int cycle = 0;
    double energy = 0.0;
    ASSERT_TRUE(first >> cycle >> energy) << lines.front();
    EXPECT_NEAR(energy, psi4_energy("Xe"), 1e-6);
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy("Xe"), 1e-8);
}

// An SCF stopped at its cycle limit names on the report and on standard
// error the options that would help it, leaving out what the run had: a
// core start already ran with the level shift 1.0, an atomic start cannot
// be suggested again.
TEST_F(DefaultStart, AnUnconvergedScfNamesItsRemedies)
{
    struct Case {
        const char* start;
        std::vector<std::string> named;
        std::vector<std::string> not_named;
    };
    const std::string lead = " The SCF did not converge: give ";
    const std::string read = "gues=read after an SCF of the same molecule in a smaller basis";
    for (const Case& c : {Case{"gues=core\nscf iter=3\n", {"gues=atom before it", read}, {"lvsh="}},
                          Case{"gues=atom\nscf iter=1\n", {"lvsh=1.0 on the scf card", read}, {"gues=atom"}},
                          Case{"gues=atom\nscf iter=1 lvsh=0.5\n", {"lvsh=1.0 on the scf card"}, {}},
                          Case{"gues=atom\nscf iter=1 lvsh=2.0\n", {read}, {"lvsh="}}}) {
        SCOPED_TRACE(c.start);
        const RunResult r = run(std::string("geom=zam\nne 0 0 0\nxe 0 0 3.0\n\nbasi=def2-svp\n") + c.start + "stop\n");
        EXPECT_EQ(r.status, zam::unconverged_exit_status) << out();
        const std::string report = out();
        const std::size_t at = report.find("Attention: NO CONVERGENCE");
        ASSERT_NE(at, std::string::npos) << report;
        const std::size_t line = report.find(lead, at);
        ASSERT_NE(line, std::string::npos) << report;
        const std::string remedy = report.substr(line, report.find('\n', line) - line);
        EXPECT_NE(r.err.find(remedy.substr(1)), std::string::npos) << r.err;
        for (const std::string& text : c.named)
            EXPECT_NE(remedy.find(text), std::string::npos) << remedy;
        for (const std::string& text : c.not_named)
            EXPECT_EQ(remedy.find(text), std::string::npos) << remedy;
    }
}

} // namespace
