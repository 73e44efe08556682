// Refusals a newcomer meets: each keeps its message and adds a line that
// says what to do, in the report and on the terminal; and the bare options
// whose meaning the card defines take no "value is missing" warning.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n";

struct Refusal {
    const char* name;
    std::string deck;
    std::string message; // the message line, as it always was
    std::string remedy;  // a text of the line that says what to do
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, KeepTheMessageAndNameTheFix)
{
    const Refusal& c = GetParam();
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, c.deck);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string report = slurp(dir / "w.out");
    const std::vector<std::string> err = lines_of(r.err);
    const long message = find_line(err, c.message);
    ASSERT_GE(message, 0) << c.message << "\nnot in\n" << r.err;
    // The remedy is the line right after the message, on both.
    ASSERT_LT(std::size_t(message + 1), err.size()) << r.err;
    EXPECT_NE(err[std::size_t(message + 1)].find(c.remedy), std::string::npos) << r.err;
    std::vector<std::string> report_lines = lines_of(report);
    for (std::string& line : report_lines)
        line.erase(line.find_last_not_of(' ') + 1);
    const long in_report = find_line(report_lines, c.message);
    ASSERT_GE(in_report, 0) << report;
    ASSERT_LT(std::size_t(in_report + 1), report_lines.size());
    EXPECT_NE(report_lines[std::size_t(in_report + 1)].find(c.remedy), std::string::npos) << report;
    // The end line a script logs is the plain line, not the internal message.
    EXPECT_NE(r.out.find("ZAM Fatal Error: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.remedy), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("parameters:"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        Refusal{"hess_without_scf", water + "\nbasi=sto-3g\nhess\n",
                " Unable to find Keyword $wavefunc in <control> file", "hess needs an scf card"},
        Refusal{"nmr_without_scf", water + "\nbasi=sto-3g\nnmr\n",
                " Unable to find Keyword $wavefunc in <control> file", "nmr needs an scf card"},
        Refusal{"pola_without_scf", water + "\nbasi=sto-3g\npola\n",
                " Unable to find Keyword $wavefunc in <control> file", "pola needs an scf card"},
        Refusal{"hess_after_semi", water + "\nbasi=sto-3g\nsemi\nhess\n",
                " the wavefunction is semi-empirical (Semiemp-pm3): no analytic Hessian of it", "use numh"},
        Refusal{"geometry_then_nmr", water + "\nnmr\n",
                " Problems determining number of atoms - check your input", "need a converged scf"},
        Refusal{"mp2_canonical_orbitals", water + "\nbasi=sto-3g\nscf\nmp2\n",
                " Please use localized orbitals in SCF for screening", "scf loca=boys (or loca=pipe)"},
        Refusal{"lmp2_canonical_orbitals", water + "\nbasi=sto-3g\nscf\nlmp2\n",
                " Please use localized orbitals in SCF for screening", "scf loca=boys (or loca=pipe)"},
        Refusal{"pola_after_dft", water + "\nbasi=sto-3g\nscf dft=b3lyp\npola\n",
                " Can only handle RHF wavefunctions - use numerical module", "use the nump card"},
        Refusal{"unknown_solvent", water + "\nbasi=sto-3g\ncosm solv=watr\nscf\n", " solvent watr not found",
                "to one of the solvents known by name: water, methanol, ethanol"},
        Refusal{"unknown_force_field", water + "\nffld=uf\n", " Unrecognizable Force Field - Check Input File",
                "ffld (Tripos) and ffld=uff"},
        Refusal{"misspelt_option", water + "\nbasi=sto-3g\nscf prnt=1\n", " wrong keyword= prnt",
                "The options of the scf card are: gapm, nodd, prin,"},
        Refusal{"lmp2_threshold_beyond_the_packed_range", water + "\nbasi=sto-3g\nscf loca=boys\nlmp2 thre=10\n",
                " lmp2 option thre: thresholds tighter than 3e-10 (thre=9.5) overflow the packed integrals",
                ""},
        Refusal{"force_field_needs_a_multiplicity",
                "geom=zam\n gd 0 0 0\n cl 2.5 0 0\n cl -1.25 2.1 0\n cl -1.25 -2.1 0\n\nffld=uff\n",
                " Requested Charge/Multiplicity Impossible in this Molecule",
                "The molecule has 115 electrons: give the geometry card an even (2, 4, ...) mult="},
        Refusal{"path_without_a_hessian", water + "\nbasi=sto-3g\nscf\npath\nscf\nforc\npath\njump\n",
                " No Hessian Matrix Available at Start of Path", "numh or hess (after scf and forc) before the path"},
        Refusal{"freq_without_a_hessian", water + "\nbasi=sto-3g\nfreq\n", " No <hess> file found",
                "hess (analytic) or numh (numerical) before the freq card"},
        // The small basis of a dual-basis MP2 shares no shell with the large
        // one: the stop names the shell and its atom.
        Refusal{"dual_basis_not_inside_the_large_one",
                water + "\nbasi=sto-3g\nscf loca=boys\nbasi=6-31g*\nmp2 dual\n",
                " shell of small basis not found in ext. basis parameters:1 0",
                "shell 1 of the small basis (s on atom 1, first exponent 130.709) is not a shell of the large "
                "basis: the small basis must be made of shells of the large one"},
        // The README once gave vcd as a hess option: the refusal says where
        // it belongs.
        Refusal{"vcd_on_the_hess_card", water + "\nbasi=sto-3g\nscf\nhess vcd\n", " wrong keyword= vcd",
                "give nmr vcd after the scf card and before hess"},
        Refusal{"bend_scanned_beyond_a_straight_line",
                water + "\nbasi=sto-3g\nscan bend 2 1 3 range 170 190 10\nopti\nscf\nforc\njump\njump\n",
                " Bend of Potential Scan must lie between 0 and 180 degrees", "scan linc i j k l"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Bare options whose meaning the card gives: the run uses that meaning and
// says nothing of a missing value.
TEST(BareOptions, TakeTheCardsMeaningWithoutAWarning)
{
    struct Case {
        const char* name;
        std::string deck;
        std::string says; // the report's sign that the bare meaning was taken
    };
    const std::vector<Case> cases{
        {"mp2_scs", water + "\nbasi=sto-3g\nscf loca=boys\nmp2 scs\n", "RMP2-scs energy"},
        {"nmr_malk", water + "\nbasi=sto-3g\nscf dft=b3lyp\nnmr malk\n", "malk"},
        // After Hartree-Fock the bare form has no functional to take: no
        // correction, where the run used to stop on a missing value.
        {"nmr_malk_after_hartree_fock", water + "\nbasi=sto-3g\nscf\nnmr malk\n", "JOB FINISHED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        const RunResult r = run_deck_in(dir, c.deck);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("option value is missing"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "w.out").find("option value is missing"), std::string::npos);
        EXPECT_NE((r.out + slurp(dir / "w.out")).find(c.says), std::string::npos);
    }
}

// A bend held beyond the near-linear threshold stops the optimisation with
// the lines of its own check (status 9); they read like a warning, so the
// stop says it is an error and what to give instead.
TEST(NearLinearBend, StopsSayingItIsAnError)
{
    const fs::path dir = test_directory();
    const RunResult r =
        run_deck_in(dir, water + "\nbasi=sto-3g\nscan bend 2 1 3 range 100 170 70\nopti\nscf\nforc\njump\njump\n");
    EXPECT_EQ(r.status, 9) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    const long warning = find_line(err, "**WARNING** Angle Constraint 1 is Greater than Near-Linear Threshold 165.0");
    ASSERT_GE(warning, 0) << r.err;
    ASSERT_LT(std::size_t(warning + 2), err.size());
    EXPECT_EQ(err[std::size_t(warning + 1)], "Please Replace by Appropriate Colinear Bend Constraint");
    EXPECT_TRUE(err[std::size_t(warning + 2)].starts_with("***ERROR*** This stops the optimization: constrain the "
                                                          "colinear bend (linc"))
        << r.err;
}

// A memory size that is not a whole number is refused by name, without the
// false "value is missing" warning before it.
TEST(MemoryCard, ANumberThatIsNotWholeIsRefusedOnce)
{
    for (const char* card : {"mem=0.5", "mem=1 core=0.5", "mem=1 disk=x"}) {
        SCOPED_TRACE(card);
        const fs::path dir = test_directory() / std::to_string(std::string_view(card).size());
        fs::create_directories(dir);
        const RunResult r = run_deck_in(dir, std::string(card) + "\n" + water + "\nbasi=sto-3g\nscf\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is not a whole number"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("option value is missing"), std::string::npos) << r.err;
    }
}

// A work array too short for a module: the stop says on the terminal which
// mem= value would do, and a run with that value gets past it. Each of
// these cards needs more than mem=1 of the basis alone, so the stop comes
// at the scf card, before any SCF work, naming the card (it came after the
// SCF, from the module's own check).
TEST(MemoryStops, SayWhichMemValueWouldDo)
{
    struct Case {
        const char* name;
        std::string deck; // after the mem= card
        std::string message;
        int status;
    };
    const std::string tzvp = water + "\nbasi=def2-tzvp\n";
    const std::vector<Case> cases{
        {"hessian_blocks", tzvp + "scf\nhess\n", "work array too short for the hess card", 1},
        {"hessian_one_atom", water + "\nbasi=6-31g*\nscf\nhess\n", "work array too short for the hess card", 1},
        {"polarizability_blocks", tzvp + "scf\npola\n", "work array too short for the pola card", 1},
        {"mp2_gradient_passes", tzvp + "scf loca=boys\nmp2 grad\nforc\n", "work array too short for the mp2 card",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        const RunResult stopped = run_deck_in(dir, "mem=1\n" + c.deck);
        EXPECT_EQ(stopped.status, c.status) << stopped.err;
        EXPECT_NE(stopped.err.find(c.message), std::string::npos) << stopped.err;
        const std::size_t give = stopped.err.find("give mem=");
        ASSERT_NE(give, std::string::npos) << stopped.err;
        const int megawords = std::stoi(stopped.err.substr(give + 9));
        EXPECT_GT(megawords, 1);

        const fs::path rerun = dir / "rerun";
        fs::create_directories(rerun);
        const RunResult ran = run_deck_in(rerun, "mem=" + std::to_string(megawords) + "\n" + c.deck);
        EXPECT_EQ(ran.status, 0) << "mem=" << megawords << "\n" << ran.err;
    }
}

} // namespace
