// Bad input that once ran under a wrong meaning or stopped without saying
// what to write: method words, option values, a stray jump, misspelt loop
// cards, basis source lines, a byte-order mark, a library without its
// manifest and a program copied out of its tree. Each refusal names what was written and where.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n\n";

// The job files of the directory (not the deck, the error file, the
// report and the log), by name.
std::map<std::string, std::string> job_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".inp" && ext != ".out" && ext != ".err" && ext != ".log")
            files[entry.path().filename().string()] = slurp(entry.path());
    }
    return files;
}

struct BadDeck {
    const char* name;
    std::string deck;
    int status;
    std::string message; // a text of the standard error
    bool when_read;      // refused before any card runs
};

void PrintTo(const BadDeck& c, std::ostream* os)
{
    *os << c.name;
}

class BadDecks : public testing::TestWithParam<BadDeck> {};

// A program root of its own under dir (root/zam.x beside root/BASDIR), so
// that the run reads the library made there; returns the library folder.
fs::path program_root_library(const fs::path& dir)
{
    const fs::path lib = dir / "root" / "BASDIR";
    fs::create_directories(lib);
    fs::create_symlink(zam_program(), dir / "root" / "zam.x");
    return lib;
}

TEST_P(BadDecks, AreRefusedNamingWhatWasWritten)
{
    const BadDeck& c = GetParam();
    const fs::path dir = test_directory();
    Launch launch;
    launch.args = {"w"};
    launch.cwd = dir;
    std::map<std::string, std::string> earlier;
    if (c.when_read) {
        // The job files of an earlier run, which the refused deck must leave.
        spit(dir / "w.inp", water + "basi=sto-3g\nscf\n");
        ASSERT_EQ(run_zam(launch).status, 0);
        earlier = job_files(dir);
        ASSERT_FALSE(earlier.empty());
    }
    spit(dir / "w.inp", c.deck);
    const RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.err;
    if (c.status == 1) {
        EXPECT_NE(r.out.find("ZAM Fatal Error: "), std::string::npos) << r.out;
    }
    if (c.when_read) {
        EXPECT_EQ(job_files(dir), earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDecks,
    testing::Values(
        // Each ran PM6-like numbers under the typed name, or AM1.
        BadDeck{"semi_pm6", water + "basi=sto-3g\nsemi=pm6\n", 1,
                "semi=pm6: no semi-empirical method of that name", false},
        BadDeck{"semi_am1x", water + "semi=am1x\n", 1, "The methods of the semi card are: pm3 (the default), am1",
                false},
        BadDeck{"semi_nan", water + "semi=nan\n", 1, "semi=nan: no semi-empirical method", false},
        // A value that is not a number once passed as 0.
        BadDeck{"geom_symm_word", "geom=zam symm=0.05x\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n"
                                  "basi=sto-3g\nscf\n",
                1, "geom option symm=0.05x is not a finite number, in the deck line \"geom=zam symm=0.05x\"", false},
        BadDeck{"scf_grid_word", water + "basi=sto-3g\nscf dft=b3lyp grid=fine\n", 1,
                "scf option grid=fine is not a finite number, in the deck line \"scf dft=b3lyp grid=fine\"", false},
        BadDeck{"scf_iter_fraction", water + "basi=sto-3g\nscf iter=2.5\n", 1,
                "scf option iter=2.5 is not an integer", false},
        BadDeck{"scf_unknown_option", water + "basi=sto-3g\nscf itre=5\n", 1, "The options of the scf card are:",
                false},
        BadDeck{"stray_jump", water + "basi=sto-3g\nscf\njump\n", 1,
                "The jump card on line 8 closes no loop", true},
        BadDeck{"stray_jump_after_a_loop", water + "basi=sto-3g\nopti\nscf\nforc\njump\njump\n", 1,
                "The jump card on line 11 closes no loop", true},
        // A misspelt loop or jump card was never named: the refusal spoke
        // of the jump card alone.
        BadDeck{"misspelt_loop_card", water + "basi=sto-3g\nopt\nscf\nforc\njump\n", 1,
                "correct the card word the card loop does not know, opt on line 7 (opti?); otherwise remove the jump "
                "card",
                true},
        BadDeck{"misspelt_jump_card", water + "basi=sto-3g\nopti\nscf\nforc\njmup\n", 1,
                "jmup on line 10 (jump?); otherwise end the cards the opti loop repeats with a jump card", true},
        BadDeck{"misspelt_cards", water + "basi=sto-3g\nbasi next\nfor       o    basis=sto-3g\n\nsacn stre 1 2\n"
                                          "scf\nfrc\njump\n",
                1, "the card words the card loop does not know, sacn on line 10 (scan?), frc on line 12 (forc?); "
                   "otherwise remove",
                true},
        // Source lines: a label of digits was passed over, one of letters
        // stopped with the bare missing-basis message.
        BadDeck{"source_label_digits",
                "geom=zam\n o 0 0 0\n h1 0 0.757 0.587\n h2 0 -0.757 0.587\n\nbasi=sto-3g next\n"
                "for       h1   basis=6-31g\n\nscf\n",
                1, "the basis source line \"for h1 basis=6-31g\" is refused: the label h1 holds digits", false},
        BadDeck{"source_label_letters",
                "geom=zam\n o 0 0 0\n hw 0 0.757 0.587\n hw 0 -0.757 0.587\n\nbasi=sto-3g next\n"
                "for       hw   basis=def2-svp\n\nscf\n",
                1, "the label hw is no element symbol", false},
        BadDeck{"source_label_no_atom", water + "basi=sto-3g next\nfor       h*   basis=6-31g\n\nscf\n", 1,
                "no atom of the molecule is labelled h*", false},
        BadDeck{"source_unknown_name", water + "basi=sto-3g next\nfor       h    basis=6-31q\n\nscf\n", 1,
                "no such basis 6-31q", false}));

// The energy a run reached, from its end line.
double end_energy(const std::string& out)
{
    const std::size_t at = out.find(" energy ");
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 8));
}

double psi4_mixed_basis_energy()
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "mixed_basis_psi4.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.front() != '#')
            return std::stod(line);
    ADD_FAILURE() << "no energy in mixed_basis_psi4.txt";
    return 0.0;
}

// What the basi= card takes, a source line takes: the built-in sets too.
TEST(BadInput, SourceLinesTakeBuiltInSetsAndTheByteOrderMarkIsNoCard)
{
    const double psi4 = psi4_mixed_basis_energy();
    const std::vector<std::pair<const char*, std::string>> decks{
        // A source line adds to what the card gave: the card names no set.
        {"element labels", water + "basi next\nfor       o    basis=sto-3g\nfor       h    basis=6-31g\n\nscf thre=8\n"},
        {"labelled atoms", "geom=zam\n o 0 0 0\n h* 0 0.757 0.587\n h* 0 -0.757 0.587\n\nbasi=sto-3g next\n"
                           "for       h*   basis=6-31g*\n\nscf thre=8\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + water + "basi next\nfor       o    basis=sto-3g\nfor       h    basis=6-31g\n\nscf thre=8\n"},
    };
    for (const auto& [what, deck] : decks) {
        SCOPED_TRACE(what);
        const fs::path dir = test_directory();
        spit(dir / "w.inp", deck);
        Launch launch;
        launch.args = {"w"};
        launch.cwd = dir;
        const RunResult r = run_zam(launch);
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_EQ(r.err.find("unidentified input card"), std::string::npos) << r.err;
        EXPECT_NEAR(end_energy(r.out), psi4, 1e-7) << r.out;
    }
}

// A 1e1 is the integer 10; an unconverged SCF that a converged semi SCF
// replaces is no failure of the run.
TEST(BadInput, IntegralRealsAndALaterConvergedScf)
{
    const fs::path dir = test_directory();
    spit(dir / "w.inp", water + "basi=sto-3g\nscf iter=1e1\n");
    Launch launch;
    launch.args = {"w"};
    launch.cwd = dir;
    RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("zero assumed"), std::string::npos) << r.err;
    spit(dir / "w.inp", water + "basi=sto-3g\nscf iter=2\nsemi\n");
    r = run_zam(launch);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Semiemp-pm3 heat of formation"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SCF not converged"), std::string::npos) << r.out;
}

// A copy of the program's tree whose library has its manifest deleted,
// emptied or doubled: the library's own files are still checked, a
// chemist's file of another name is read as it is.
TEST(BadInput, LibraryWithoutItsManifest)
{
    const fs::path library = fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
    const std::string cc = slurp(library / "cc-pvdz.bas");
    const std::string manifest = slurp(library / "library.manifest");
    const std::size_t oxygen = cc.find("for       o");
    ASSERT_NE(oxygen, std::string::npos);
    // The line of the first file, after the comment line.
    const std::size_t second_line = manifest.find('\n') + 1;
    const std::string first_entry = manifest.substr(second_line, manifest.find('\n', second_line) + 1 - second_line);
    struct LibraryCase {
        const char* what;
        std::string manifest; // "-": none
        bool damaged;
        std::string card;
        int status;
        std::string message;
    };
    const std::vector<LibraryCase> cases{
        {"manifest deleted, file cut", "-", true, "basi=cc-pvdz\n", 1, "/root/BASDIR/cc-pvdz.bas is damaged"},
        {"manifest emptied, file cut", "", true, "basi=cc-pvdz\n", 1, "/root/BASDIR/cc-pvdz.bas is damaged"},
        {"manifest deleted, a source line", "-", true, "basi=sto-3g next\nfor       o    basis=cc-pvdz\n\n", 1,
         "/root/BASDIR/cc-pvdz.bas is damaged"},
        {"manifest doubled", manifest + first_entry, false, "basi=cc-pvdz\n", 1, "a second line for"},
        {"manifest deleted, intact file", "-", false, "basi=cc-pvdz\n", 0, ""},
        {"manifest deleted, own file beside a damaged one", "-", true, "basi=mine\n", 0, ""},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = test_directory();
        const fs::path lib = program_root_library(dir);
        fs::copy_file(library / "cc-pvdz.bas", lib / "cc-pvdz.bas");
        const std::string cut = cc.substr(0, oxygen + 200);
        if (c.damaged)
            spit(lib / "cc-pvdz.bas", cut);
        spit(lib / "mine.bas", cc);
        if (c.manifest != "-")
            spit(lib / "library.manifest", c.manifest);
        spit(dir / "w.inp", water + c.card + "scf\n");
        Launch launch;
        launch.args = {"w"};
        launch.cwd = dir;
        launch.env["ZAM_ROOT"] = (dir / "root").string();
        const RunResult r = run_zam(launch);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.err;
    }
}

// A chemist's own file (a library file copied under a name of its own, so
// read as it is) with the damages that once stopped the run without the
// file's name, or ran it: each stop now names the file, and the stops for
// too few functions name the atom, its element and the short symmetry.
TEST(BadInput, DamagedOwnFilesAreNamed)
{
    const fs::path library = fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
    const std::string cc = slurp(library / "cc-pvdz.bas");
    const std::string def2 = slurp(library / "def2-tzvpp.bas");
    const auto line_of = [](const std::string& text, const std::string& start) {
        const std::size_t at = text.find("\n" + start);
        EXPECT_NE(at, std::string::npos) << start;
        return at + 1;
    };
    const auto line_after = [](const std::string& text, std::size_t at) { return text.find('\n', at) + 1; };
    const std::string hi = "geom=zam\n h 0 0 0\n i 0 0 1.61\n\n";
    const std::size_t cc_hydrogen = line_of(cc, "for       h ");
    const std::string cc_h_block = cc.substr(cc_hydrogen, line_of(cc, "for       he") - cc_hydrogen);
    const std::size_t cc_oxygen = line_of(cc, "for       o ");
    const std::size_t iodine = line_of(def2, "for       i ");
    const std::size_t iodine_p = def2.find("\np ", iodine) + 1;
    const std::size_t iodine_outer_s = def2.find("\ns         .123879194", iodine) + 1;
    const std::size_t outer_s = line_of(cc.substr(cc_oxygen), "s              .3023") + cc_oxygen;
    const std::size_t section = line_of(def2, "effective core potential");
    const std::size_t iodine_ecp = line_of(def2, "i-ecp ");
    const std::size_t iodine_ecp_end = line_of(def2, "xe-ecp ");
    // The count line of iodine's last part (d-f), its terms after it.
    const std::size_t last_part = def2.rfind("potential\n", iodine_ecp_end);
    const std::size_t last_count = def2.rfind('\n', last_part) + 1;
    const std::string count_text = def2.substr(last_count, def2.find(' ', last_count) - last_count);
    const std::string fewer_terms = def2.substr(0, last_count) + std::to_string(std::stoi(count_text) - 2) +
                                    def2.substr(last_count + count_text.size());

    struct Damage {
        const char* what;
        std::string geometry;
        std::string text; // the own file
        std::string card_after;
        std::string message;
    };
    const std::vector<Damage> cases{
        // Oxygen given one s function: the Hueckel start ran it to -21.9 Eh.
        {"oxygen with one s function", water,
         cc_h_block + "for       o   \n" + cc.substr(outer_s, line_after(cc, outer_s) - outer_s), "",
         "atom 1 (o), element O, has 1 contracted s function for its 2 occupied s shells and 0 contracted p functions "
         "for its 1 occupied p shell in its basis (basis files read: "},
        {"oxygen cut inside its block, core start", water, cc.substr(0, line_after(cc, cc_oxygen + 300)), "gues=core\n",
         "the basis gives an atom fewer functions than its occupied shells"},
        // Iodine's s shells alone, beside its potential: the atomic start's
        // ndim is 0, once without atom, symmetry or file.
        {"iodine without p and d shells", hi,
         def2.substr(0, iodine_p) + def2.substr(section, line_after(def2, section) - section) +
             def2.substr(iodine_ecp, iodine_ecp_end - iodine_ecp),
         "", "atom 2 (i), element I, has 0 contracted p functions for its 2 occupied p shells"},
        // Cut inside iodine's block, the potential lost: too few functions.
        {"cut in iodine's block", hi, def2.substr(0, line_after(def2, iodine + 200)), "",
         " basis functions (basis files read: "},
        {"empty line in iodine's block", hi,
         def2.substr(0, line_after(def2, iodine + 100)) + "\n" + def2.substr(line_after(def2, iodine + 100)), "",
         "an empty line among the shells of element i cuts off the shells after it"},
        // These two ran: iodine all-electron on its valence basis (-2695.8
        // Eh), and the last part's last two terms dropped.
        {"section line deleted", hi, def2.substr(0, section) + def2.substr(line_after(def2, section)), "",
         "holds a core potential outside an \"effective core potential\" section, which is never read, for i"},
        {"last ECP part two terms short", hi, fewer_terms, "",
         "more radial terms than the count of the potential's last part in basis set file "},
        // A doubled shell line: two equal functions, in the Hueckel start
        // and in the atomic one.
        {"oxygen's outer s shell doubled", water,
         cc.substr(0, line_after(cc, outer_s)) + cc.substr(outer_s), "gues=huckel\n",
         "two of its functions are the same or nearly so"},
        {"iodine's core electrons 30", hi,
         def2.substr(0, iodine_ecp) + "i-ecp 0 30 3" + def2.substr(def2.find('\n', iodine_ecp)), "",
         "a core potential of 30 electrons for element I takes no closed shells of its own (basis files read: "},
        {"iodine's outer s shell doubled", hi,
         def2.substr(0, line_after(def2, iodine_outer_s)) + def2.substr(iodine_outer_s), "",
         "the atomic start of atom 2 (i) cannot use its basis (basis files read: "},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = test_directory();
        const fs::path lib = program_root_library(dir);
        fs::copy_file(library / "library.manifest", lib / "library.manifest");
        spit(lib / "mine.bas", c.text);
        spit(dir / "w.inp", c.geometry + "basi=mine\n" + c.card_after + "scf\n");
        Launch launch;
        launch.args = {"w"};
        launch.cwd = dir;
        launch.env["ZAM_ROOT"] = (dir / "root").string();
        const RunResult r = run_zam(launch);
        EXPECT_EQ(r.status, 1) << r.err << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.err;
        EXPECT_NE(r.err.find((lib / "mine.bas").string()), std::string::npos) << r.err;
    }
}

// Stops of a program that cannot find its tree say where it looked and
// what to set.
TEST(BadInput, StopsNameWhereTheProgramLooked)
{
    const fs::path dir = test_directory();
    fs::create_directories(dir / "bin");
    fs::copy_file(zam_program(), dir / "bin" / "zam");
    spit(dir / "w.inp", water + "basi=sto-3g\nscf\n");
    Launch launch;
    launch.program = dir / "bin" / "zam";
    launch.args = {"w"};
    launch.cwd = dir;
    RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ZAM_ROOT could not be located"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("set ZAM_ROOT to the program's share/ZAM directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find((dir / "share" / "ZAM").string()), std::string::npos) << r.err;

    launch.program = zam_program();
    spit(dir / "w.inp", water + "basi=cc-pvdz\nscf\n");
    launch.env["ZAM_BASDIR"] = (dir / "no-such-library").string() + "/";
    r = run_zam(launch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no-such-library/ does not exist: set ZAM_BASDIR"), std::string::npos) << r.err;
}

} // namespace
