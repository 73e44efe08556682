// Option values a card cannot mean are refused where the card is read: a
// threshold the MP2 files cannot hold, a word outside an option's words,
// an option with "=" and nothing after it, a value outside its range, a
// list where one number goes, and memory sizes outside the work array's
// word count. The message names the card, the option and the value with the
// range or the words; the line under it names the deck line. The job files
// of an earlier run of the same deck, without the refused card, are left
// as they were.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n"
                          "\n";

// Every job file of the directory by name, with its bytes; the report, the
// log and the deck are left out (each run writes its own).
std::map<std::string, std::string> job_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "w.out" || name == "w.log" || name == "w.inp" ||
            name.starts_with("."))
            continue;
        files[name] = slurp(entry.path());
    }
    return files;
}

struct BadValue {
    const char* name;
    std::string before;  // the deck of the earlier run
    std::string card;    // the refused card, after it
    std::string message; // the message line
    std::string remedy;  // the line under it
    bool card_first = false; // the card stands before the earlier deck
};

void PrintTo(const BadValue& c, std::ostream* os)
{
    *os << c.name;
}

class BadValues : public testing::TestWithParam<BadValue> {};

TEST_P(BadValues, AreRefusedNamingTheLineAndLeaveTheJobFiles)
{
    const BadValue& c = GetParam();
    const fs::path dir = test_directory();
    ASSERT_EQ(run_deck_in(dir, c.before).status, 0);
    const std::map<std::string, std::string> earlier = job_files(dir);
    const RunResult r = run_deck_in(dir, c.card_first ? c.card + c.before : c.before + c.card);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    const long message = find_line(err, " " + c.message);
    ASSERT_GE(message, 0) << c.message << "\nnot in\n" << r.err;
    ASSERT_LT(std::size_t(message + 1), err.size());
    EXPECT_EQ(err[std::size_t(message + 1)], c.remedy) << r.err;
    // No zero was assumed without a word.
    EXPECT_EQ(r.err.find("zero assumed"), std::string::npos) << r.err;
    // The cards before the refused one run again (their SCF starts from the
    // earlier orbitals, so its files differ in the last bits): no file is
    // lost, emptied or added. A card refused before any other ran leaves
    // every byte.
    const std::map<std::string, std::string> after = job_files(dir);
    for (const auto& [name, bytes] : earlier) {
        ASSERT_TRUE(after.count(name)) << name << " lost";
        EXPECT_FALSE(after.at(name).empty()) << name << " emptied";
        if (c.card_first)
            EXPECT_EQ(after.at(name), bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(earlier.count(name)) << name << " written by the refused card";
}

const std::string sto = water + "basi=sto-3g\n";
const std::string scf = sto + "scf\n";
const std::string local = sto + "scf loca=pipe\n";
const std::string mp2_range = "the integral threshold 10^-t must lie in t = 6 to 132 (the MP2 files keep every value "
                              "in whole units of it: a looser one loses more than a microhartree, a tighter one "
                              "overflows them)";
const std::string coor_words = "coor takes cart, int (or deloc: delocalised internals), surface, cluster or zmat";
const std::string lrad_range = "the radial shell count must lie in 0 (by the grid factor) to 400";
const std::string lang_range =
    "the angular grid must lie in 0 (by the grid factor) to 7 (14, 26, 50, 110, 194, 302 or 434 points)";
const std::string request_sizes = "give 1 to 2000 (millions of words) or 2001 to 2147483647 words";

BadValue threshold(const char* name, const std::string& value)
{
    return {name, local, "mp2 thre=" + value + "\n", "mp2 thre=" + value + " is out of range: " + mp2_range,
            "Change thre=" + value + " in the deck line \"mp2 thre=" + value + "\" to a value in that range"};
}

BadValue coordinates(const char* name, const std::string& value)
{
    const std::string line = "opti coor=" + value;
    return {name, scf, line + "\nscf\nforc\njump\n", "opti coor=" + value + " is not one of its words: " + coor_words,
            "Change coor=" + value + " in the deck line \"" + line + "\" to one of them"};
}

BadValue empty(const char* name, const std::string& before, const std::string& line, const std::string& card,
               const std::string& option)
{
    return {name, before, line + "\n", card + " option " + option + "= has no value, in the deck line \"" + line + "\"",
            "Write " + option + "= and its value, or leave the option out for its default"};
}

BadValue grid(const char* name, const std::string& option, const std::string& value, const std::string& range)
{
    const std::string line = "scf dft=b3lyp " + option + "=" + value;
    return {name, scf, line + "\n", "scf " + option + "=" + value + " is out of range: " + range,
            "Change " + option + "=" + value + " in the deck line \"" + line + "\" to a value in that range"};
}

// A value outside an option's range: `card` the card's word in the message,
// `lines` the deck lines of the refused card (the first holds the value).
BadValue out_of_range(const char* name, const std::string& before, const std::string& card, const std::string& lines,
                      const std::string& option, const std::string& value, const std::string& range,
                      bool card_first = false)
{
    const std::string line = lines.substr(0, lines.find('\n'));
    return {name, before, lines, card + " " + option + "=" + value + " is out of range: " + range,
            "Change " + option + "=" + value + " in the deck line \"" + line + "\" to a value in that range",
            card_first};
}

BadValue not_a_word(const char* name, const std::string& before, const std::string& card, const std::string& lines,
                    const std::string& option, const std::string& value, const std::string& words,
                    bool card_first = false)
{
    const std::string line = lines.substr(0, lines.find('\n'));
    return {name, before, lines, card + " " + option + "=" + value + " is not one of its words: " + words,
            "Change " + option + "=" + value + " in the deck line \"" + line + "\" to one of them", card_first};
}

// A message of the module kept as it was, with the line under it naming the
// option, its value, the deck line and what to give.
BadValue kept_message(const char* name, const std::string& before, const std::string& lines,
                      const std::string& message, const std::string& option, const std::string& value,
                      const std::string& to)
{
    const std::string line = lines.substr(0, lines.find('\n'));
    return {name, before, lines, message,
            "Change " + option + "=" + value + " in the deck line \"" + line + "\" to " + to};
}

const std::string geometry_lines = " o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n";
const std::string cycle = "\nscf\nforc\njump\n";

// Each card's word sets and ranges: a row per kind of rule.
INSTANTIATE_TEST_SUITE_P(
    Cards, BadValues,
    testing::Values(
        out_of_range("cpu_accuracy_beyond_a_double", scf, "cpu", "cpu accu=18\n", "accu", "18",
                     "the accurate digits of a double must lie in 1 to 17", true),
        BadValue{"calc_meth_word", scf, "calc meth=hf\n", "unknown optionhf",
                 "Change meth=hf in the deck line \"calc meth=hf\" to abin, molm, semi or dft", true},
        out_of_range("geom_mult_zero", scf, "geom", "geom=zam mult=0\n" + geometry_lines, "mult", "0",
                     "the multiplicity 2S+1 must be 1 or more"),
        out_of_range("geom_symm_negative", scf, "geom", "geom=zam symm=-0.1\n" + geometry_lines, "symm", "-0.1",
                     "the symmetry threshold must lie in 0 (no symmetry) to 1 bohr"),
        out_of_range("geom_fiel_beyond_its_field", scf, "geom", "geom=zam fiel=0,0,500\n" + geometry_lines, "fiel",
                     "0,0,500", "each field component must lie in -99 to 99 atomic units"),
        out_of_range("gues_swap_negative", scf, "gues", "gues=huckel swap=-1,5\nscf\n", "swap", "-1,5",
                     "the orbital numbers must lie in 1 to 9999 (0 first: the default pair)"),
        kept_message("gues_unknown_kind", scf, "gues=sto3g\nscf\n", "Unknown Guess Option - Check your Input", "gues",
                     "sto3g", "one of huckel, pm3, am1, mndo, mindo, atom, core, read or use"),
        out_of_range("scf_incremental_builds_negative", scf, "scf", "scf nodd=-1\n", "nodd", "-1",
                     "the incremental build count must not be negative"),
        out_of_range("semi_energy_threshold_zero", scf, "semi", "semi=am1 ethr=0\n", "ethr", "0",
                     "the energy threshold must lie above 0 and at most 1 eV"),
        out_of_range("pop_bond_order_threshold", scf, "pop", "pop pthr=-1\n", "pthr", "-1",
                     "the bond-order threshold must lie in 0 to 100"),
        out_of_range("forc_cache_zero", scf, "forc", "forc ncac=0\n", "ncac", "0",
                     "the integral cache multiple must lie in 1 to 131071"),
        kept_message("hess_iterations_zero", scf, "hess iter=0\n", "hess option iter out of range", "iter", "0",
                     "a count in 1 to 2147483647"),
        out_of_range("hess_screening_word", scf, "hess", "hess scre=3\n", "scre", "3",
                     "scre takes 1 (one-particle density) or 2 (two-particle density)"),
        // Atoms outside the molecule chose no shielding at all.
        out_of_range("nmr_atoms_outside", scf, "nmr", "nmr for=2,7\n", "for", "2,7",
                     "the atoms i,j must lie in 1 to 3 with i at most j"),
        kept_message("nmr_gauge_atom_outside", scf, "nmr gaug=4\n", "gauge-origin atom outside the molecule parameters:4 3", "gaug",
                     "4", "an atom in 0 (the GIAO gauge) to 3"),
        kept_message("pola_threshold_zero", scf, "pola thre=0\n", "pola option thre out of range", "thre", "0",
                     "an exponent above 0 (threshold 10^-x)"),
        not_a_word("opti_rege_word", scf, "opti", "opti rege=some" + cycle, "rege", "some",
                   "rege takes all (a bare rege regenerates the coordinates alone)"),
        not_a_word("opti_hess_word", scf, "opti", "opti hess=read" + cycle, "hess", "read",
                   "hess takes unit or defa (a bare hess: the optimizer's own start Hessian)"),
        kept_message("opti_step_zero", scf, "opti dmax=0" + cycle,
                     "Maximum Allowed Stepsize must not be less than 10**-3", "dmax", "0",
                     "a value in range: the step size must lie in 0.001 to 10"),
        // Below the lower limit by less than the stored field's last digit:
        // once rounded up to the limit and run.
        kept_message("opti_step_half_the_least", scf, "opti dmax=0.0005" + cycle,
                     "Maximum Allowed Stepsize must not be less than 10**-3", "dmax", "0.0005",
                     "a value in range: the step size must lie in 0.001 to 10"),
        kept_message("opti_energy_criterion_half_the_least", scf, "opti etol=5e-9" + cycle,
                     "Energy Convergence $etol must not be less than 10**-8", "etol", "5e-09",
                     "a value in range: the energy criterion must lie in 0.00000001 to 1 hartree"),
        BadValue{"opti_empty_value_before_the_next_option", scf, "opti back= optc=3" + cycle,
                 "opti option back= has no value, in the deck line \"opti back= optc=3\"",
                 "Write back= and its value (back takes full (a bare back: no full back-transformation)), or leave "
                 "the option out for its default"},
        out_of_range("numh_step_beyond_a_bohr", scf, "numh", "numh fdst=2" + cycle, "fdst", "2",
                     "the finite-difference step must lie above 0 and at most 1 bohr"),
        out_of_range("path_sign_zero", scf, "path", "path sign=0\nscf\nforc\npath\njump\n", "sign", "0",
                     "the sign of the path must be 1 or -1"),
        kept_message("freq_zero_kelvin", scf + "hess\n", "freq temp=0\n",
                     "Thermodynamic Analysis meaningless at Zero Kelvin!", "temp", "0,0,0",
                     "start,end,step with 0 < start < end and a step within the range"),
        out_of_range("mp2_disk_zero", local, "mp2", "mp2 maxd=0\n", "maxd", "0",
                     "the disk limit must lie above 0 and at most 1000000 GB"),
        out_of_range("mp2_scs_beyond_the_energy_field", local, "mp2", "mp2 scs=1000,0.3\n", "scs", "1000,0.3",
                     "two finite factors p1,p2 in -100 to 100 (opposite-spin, same-spin), or scs alone for 1.2,1/3"),
        // Checked against the occupied orbitals once the SCF is read.
        kept_message("mp2_orbitals_beyond_the_occupied", local, "mp2 orbs=1,9\n",
                     "orbs needs 1 <= i1 <= i2 <= number of occupied orbitals parameters:1 9", "orbs", "1,9",
                     "orbitals i1,i2 in 1 to 5 with i1 at most i2"),
        out_of_range("lmp2_convergence_zero", local, "lmp2", "lmp2 clim=0\n", "clim", "0",
                     "the convergence criterion must lie above 0"),
        not_a_word("prop_value_of_its_own_word", scf, "prop", "prop=spin\n", "prop", "spin",
                   "prop takes no value: give spin and efg as words of their own (prop spin efg)"),
        out_of_range("cosm_cavity_word", scf, "cosm", "cosm lcav=2\nscf\n", "lcav", "2",
                     "lcav takes 0 (an open cavity) or 1 (closed, the default)"),
        out_of_range("cosm_permittivity_below_the_vacuum", scf, "cosm", "cosm epsi=0.5\nscf\n", "epsi", "0.5",
                     "the permittivity must lie in 1 to 99999 (0 or below for infinity)"),
        kept_message("cosm_basis_grid_count", scf, "cosm nppa=100\nscf\n",
                     "COSMO: value of nspa, nsph, or nppa not allowed: it must be 10*3**k*4**l+2 parameters:100 0",
                     "nppa", "100",
                     "a count 10*3**k*4**l+2 such as 362 or 1082 (at most 10242)"),
        // Another route ran as the default one without a word.
        out_of_range("inte_route", scf, "inte", "inte rout=3\nscf\n", "rout", "3",
                     "rout takes 0 (the default route), 1 or 2")),
    [](const testing::TestParamInfo<BadValue>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, BadValues,
    testing::Values(
        // thre=1 gave -83 hartree for water, thre=2 0.16 hartree too low.
        threshold("mp2_thre_1", "1"), threshold("mp2_thre_1_5", "1.5"), threshold("mp2_thre_2", "2"),
        threshold("mp2_thre_below_the_edge", "5.99"), threshold("mp2_thre_above_the_edge", "132.5"),
        BadValue{"lmp2_thre_loose", local, "lmp2 thre=3\n",
                 "lmp2 option thre: thresholds looser than 1e-6 (thre=6) lose the integrals in the packed units",
                 "Change thre=3 in the deck line \"lmp2 thre=3\" to an integral threshold in 3e-10 to 1e-6 "
                 "(thre=9.5 to thre=6, or the threshold itself)"},
        BadValue{"forc_thr1_after_mp2", local + "mp2\n", "forc thr1=1\n",
                 "forc thr1=1 is out of range: the integral threshold exponent must lie in 6 to 300 (threshold 10^-x)",
                 "Change thr1=1 in the deck line \"forc thr1=1\" to a value in that range"},
        coordinates("opti_coor_word", "xyz"), coordinates("opti_coor_number", "1"),
        coordinates("opti_coor_nan", "nan"), coordinates("opti_coor_minus_inf", "-inf"),
        BadValue{"opti_type_word", scf, "opti type=xyz\nscf\nforc\njump\n",
                 "opti type=xyz is not one of its words: type takes ts (a transition state) or min (a minimum, the "
                 "default)",
                 "Change type=xyz in the deck line \"opti type=xyz\" to one of them"},
        BadValue{"opti_coor_empty", scf, "opti coor=\nscf\nforc\njump\n",
                 "opti option coor= has no value, in the deck line \"opti coor=\"",
                 "Write coor= and its value (" + coor_words + "), or leave the option out for its default"},
        empty("scf_iter_empty", scf, "scf iter=", "scf", "iter"),
        empty("scf_diis_empty", scf, "scf diis=", "scf", "diis"),
        BadValue{"geom_char_empty", scf, "geom=zam char=\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n",
                 "geom option char= has no value, in the deck line \"geom=zam char=\"",
                 "Write char= and its value, or leave the option out for its default"},
        grid("scf_lrad_401", "lrad", "401", lrad_range), grid("scf_lrad_million", "lrad", "1000000", lrad_range),
        grid("scf_lrad_negative", "lrad", "-5", lrad_range), grid("scf_lang_8", "lang", "8", lang_range),
        grid("scf_lang_negative", "lang", "-1", lang_range),
        BadValue{"scf_thre_list", scf, "scf thre=5,6\n", "scf thre=5,6 gives 2 numbers where thre takes one number",
                 "Change thre=5,6 in the deck line \"scf thre=5,6\" to one number"},
        BadValue{"mp2_thre_list", local, "mp2 thre=8,9\n", "mp2 thre=8,9 gives 2 numbers where thre takes one number",
                 "Change thre=8,9 in the deck line \"mp2 thre=8,9\" to one number (" + mp2_range + ")"},
        BadValue{"path_coor_word", scf, "path coor=xyz\nscf\nforc\npath\njump\n",
                 "path coor=xyz is not one of its words: coor takes mwgt (mass-weighted, the default), cart or zmat",
                 "Change coor=xyz in the deck line \"path coor=xyz\" to one of them"},
        // pop=xyz ran no analysis at all.
        BadValue{"pop_word", scf, "pop=xyz\n",
                 "pop pop=xyz is not one of its words: pop takes standard (the default), mulliken, lowdin, full, "
                 "chelp or none",
                 "Change pop=xyz in the deck line \"pop=xyz\" to one of them"},
        BadValue{"mem_negative", scf, "mem=-5\n", "negative memory size -5 for option mem: " + request_sizes,
                 "Change mem=-5 in the deck line \"mem=-5\" to a size in that range", true},
        BadValue{"mem_beyond_a_word_count", scf, "mem=999999999999\n",
                 "memory size 999999999999 for option mem beyond a 4-byte word count: " + request_sizes,
                 "Change mem=999999999999 in the deck line \"mem=999999999999\" to a size in that range", true},
        BadValue{"mem_not_a_whole_number", scf, "mem=2GB\n",
                 "memory size 2GB for option mem is not a whole number: " + request_sizes,
                 "Change mem=2GB in the deck line \"mem=2GB\" to a size in that range", true}),
    [](const testing::TestParamInfo<BadValue>& info) { return std::string(info.param.name); });

// A memory size counts in millions of words up to 2000 and in words above:
// the report's memory line says which the card's number was taken as.
TEST(MemoryCard, TheMemoryLineSaysHowTheSizeWasRead)
{
    struct Case {
        std::string card;
        std::string line;
    };
    for (const Case& c : {Case{"mem=4", "total available memory=  4000000 (mem=4 read as 4 million words)"},
                          Case{"mem=4000000", "total available memory=  4000000 (mem=4000000 read as 4000000 words)"},
                          Case{"%mem=3 core=1", "total available memory=  4000000 (%mem=3 read as 3 million words, "
                                                "core=1 read as 1 million words)"}}) {
        SCOPED_TRACE(c.card);
        const fs::path dir = test_directory();
        ASSERT_EQ(run_deck_in(dir, c.card + "\n" + scf).status, 0);
        const std::string report = slurp(dir / "w.out");
        EXPECT_NE(report.find(c.line + "\n"), std::string::npos) << report.substr(report.rfind("Memory status"));
    }
}

// pop reads the basis of the orbitals it analyses; the semi-empirical SCF
// has none, and an ab initio run of the job before it left one of another
// basis: pop stops, saying what to give, before it writes anything.
TEST(PopAfterSemi, IsRefusedNamingWhatToGive)
{
    const fs::path dir = test_directory();
    const std::string semi = water + "semi=am1\n";
    for (const std::string& earlier : {semi, scf + semi}) {
        SCOPED_TRACE(earlier);
        const fs::path run = dir / std::to_string(earlier.size());
        fs::create_directories(run);
        ASSERT_EQ(run_deck_in(run, earlier).status, 0);
        const std::map<std::string, std::string> files = job_files(run);
        const RunResult r = run_deck_in(run, earlier + "pop\n");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        const long message = find_line(
            err, " pop after a semi-empirical SCF (Semiemp-am1): its orbitals are over the method's minimal valence "
                 "set, which has no basis file and no overlap for a Mulliken or Lowdin analysis");
        ASSERT_GE(message, 0) << r.err;
        EXPECT_EQ(err[std::size_t(message + 1)],
                  "For a population analysis give basi and scf cards before pop (basi=6-31g* then scf); the "
                  "semi-empirical dipole of the semi card's report comes from its own net atomic charges");
        // pop is refused before it writes: the cards before it ran again,
        // and no file is added or lost, no $pop written.
        const std::map<std::string, std::string> after = job_files(run);
        EXPECT_EQ(after.size(), files.size());
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(after.count(name)) << name;
        EXPECT_EQ(slurp(run / "w.control").find("$pop"), std::string::npos);
    }
}

} // namespace
