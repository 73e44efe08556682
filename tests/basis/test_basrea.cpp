// The basis card from the card line to the published tables: basis sizes
// of a small molecule, library files found by the name rules, added files
// and inline text, segmentation, stability warnings, the job files, the
// normalised and sorted tables, large molecules, and the cards that stop
// the run.
#include "basis/basrea.hpp"

#include "basis/shells.hpp"
#include "basis_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;
using basis_test::hooh;

// Runs the card on the deck; returns the report.
std::string run(const BasisJob& job, const std::string& deck, int* sympairs_calls = nullptr)
{
    // The deck must be in place before the card runs, and the report is read only after it
    // returns, so the text covers the whole card.
    job.deck(deck);
    int calls = 0;
    // The callback stands in for the symmetry pair step: it checks that the card asks for mode 0
    // and counts the calls, so a test can require that it ran exactly once.
    zam::basrea(basis_test::deck_unit, [&calls](int mode) {
        EXPECT_EQ(mode, 0);
        ++calls;
    });
    // The count is optional; tests that pass no pointer still have the mode checked.
    if (sympairs_calls)
        *sympairs_calls = calls;
    return job.report();
}

// Plain substring search, case and blanks included. An empty part is found in any text, so
// expected strings must not be empty.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One card with the report text it must produce. The leading blank in both strings keeps a longer
// number from matching, so " 36 gaussians" is not found in "136 gaussians".
struct SizeCase {
    const char* card;
    const char* counts;
    const char* integrals;
};

TEST(Basrea, BasisSizesOfHooh)
{
    // Per oxygen, sto-3g has an s and an l shell of three primitives each, that is 3 + 3*4 = 15
    // gaussians, and each hydrogen has 3, so 2*15 + 2*3 = 36. The d shells count six functions:
    // 6-31G* gives 1 + 4 + 4 + 6 = 15 contracted functions per oxygen and 2 per hydrogen, 34 in
    // all. The integral count follows from the functions: 12 of them make 12*13/2 = 78 pairs and
    // 78*79/2 = 3081 integrals.
    const std::vector<SizeCase> cases{
        {"basis=sto-3g", " 36 gaussians 18 shells 12 contr. gaussians 6 contr. shells\n", " 3081 integrals"},
        {"basis=6-31G*", " 64 gaussians 30 shells 34 contr. gaussians 12 contr. shells\n", " 177310 integrals"},
        {"basis=6-31g**", " 70 gaussians 32 shells 40 contr. gaussians 14 contr. shells\n", " 336610 integrals"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.card);
        BasisJob job("sizes", hooh());
        int calls = 0;
        const std::string report = run(job, std::string(c.card) + "\nscf\n", &calls);
        EXPECT_TRUE(has(report, c.counts)) << report;
        EXPECT_TRUE(has(report, std::string(c.integrals) + " (less symmetry or neglect)\n")) << report;
        EXPECT_EQ(calls, 1);
        // The card must stop before a line that is not its own, or the card loop would miss the
        // scf card.
        EXPECT_EQ(job.next_deck_line(), "scf");
        // With no pseudopotential in the basis the count must be published as zero, not left
        // unset.
        EXPECT_EQ(zam::igetival("npsp"), 0);
    }
}

// Norm of contraction `word` of a shell with the s-type factor of every
// primitive: sum d_j d_k N_j N_k (pi/p)^(3/2) / (2p)^l, for the component
// x^l (l = 0, 1) or xy (l = 2).
double published_norm(std::int64_t shell, int l)
{
    // Both tables are read from what the card published, so the check covers the final
    // coefficients after sorting and normalising, not the input ones.
    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable prims = zam::published_basdat();
    double norm = 0.0;
    // Column 1 of a shell holds the number of primitives before it and column 5 its last one, so
    // the one-based range starts at column 1 plus one.
    for (std::int64_t a = inx.get(shell, 1) + 1; a <= inx.get(shell, 5); ++a)
        for (std::int64_t b = inx.get(shell, 1) + 1; b <= inx.get(shell, 5); ++b) {
            // Column 1 of a primitive is its exponent and column 2 its coefficient; further
            // contraction columns are not looked at here.
            const double ea = prims.get(a, 1), eb = prims.get(b, 1), p = ea + eb;
            // The factor to the power 0.75 is the product of two s-type norms, (2ea/pi)^(3/4)
            // (2eb/pi)^(3/4). For a single s primitive with coefficient 1 it cancels (pi/p)^(3/2)
            // exactly and the sum is 1. For l = 1 the division by 2p = 4ea remains, so the
            // published p coefficient must itself carry a factor 2 sqrt(ea) to reach 1.
            norm += prims.get(a, 2) * prims.get(b, 2) * std::pow(4.0 * ea * eb / std::pow(std::numbers::pi, 2), 0.75) *
                    std::pow(std::numbers::pi / p, 1.5) / std::pow(2.0 * p, l);
        }
    return norm;
}

TEST(Basrea, PublishedTablesAreSortedNormalisedAndConsistent)
{
    BasisJob job("published", hooh());
    run(job, "basi=6-31g*\n");
    const zam::InxTable inx = zam::published_inx();
    const std::int64_t ncs = zam::igetival("ncs");
    // Four shells (s, l, l, d) on each oxygen and two on each hydrogen: 2*4 + 2*2 = 12. A wrong
    // count ends the test here, before the loops walk the table.
    ASSERT_EQ(ncs, 12);
    std::int64_t functions = 0;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        // Column 12 is the shell type, the leading sort key; equal neighbours are allowed because
        // many shells share a type.
        if (s > 1) {
            EXPECT_LE(inx.get(s - 1, 12), inx.get(s, 12));
        }
        // Columns 11 and 10 bracket the functions of a shell: the number before it and the number
        // of its last one. The running sum proves that the ranges join without gap or overlap, so
        // the first s shell has 0 and 1 and the next one starts from 1.
        EXPECT_EQ(inx.get(s, 11), functions);
        functions += zam::shell_functions(inx, s);
        EXPECT_EQ(inx.get(s, 10), functions);
        for (std::int64_t w = 6; w <= 9; ++w)
            EXPECT_EQ(inx.get(s, w), 0);
        const std::int32_t type = inx.get(s, 12);
        // Only pure s, p and d shells fit the norm formula. Other types, such as the l shells of
        // this basis, get -1 and are skipped, since one coefficient column cannot describe both
        // their s and p parts.
        const int l = type == 1 ? 0 : type == 2 ? 1 : type == 5 ? 2 : -1;
        if (l >= 0) {
            EXPECT_NEAR(published_norm(s, l), 1.0, 1e-10) << s;
        }
    }
    // The last shell must end at the published total, which closes the chain of ranges checked in
    // the loop.
    EXPECT_EQ(functions, zam::igetival("ncf"));
    // The first shells are oxygen's six-primitive s shells, heavier atoms first.
    EXPECT_EQ(inx.get(1, 2), 1);
    // Column 2 is the atom. Shells alike in type and element follow in atom order, here atoms 1
    // and 2.
    EXPECT_EQ(inx.get(2, 2), 2);
    // Six primitives identify the oxygen core shell of 6-31G*; the s shells of hydrogen have three
    // or one.
    EXPECT_EQ(zam::shell_primitives(inx, 1), 6);
    // The function map is a permutation of 1..ncf.
    const zam::I4View reor = zam::i4view(zam::igetival("reor"), functions);
    // Slot 0 stays unused because the map is one-based.
    std::vector<bool> seen(std::size_t(functions) + 1, false);
    for (std::int64_t f = 1; f <= functions; ++f)
        seen[std::size_t(reor.get(f))] = true;
    // The map has as many entries as there are functions, so if every slot from 1 on was hit, no
    // value can occur twice.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), functions);
    // These are the values in force when the card gives no thresholds, print level or stability
    // option of its own.
    EXPECT_EQ(zam::rgetrval("ithr"), 1e-10);
    EXPECT_EQ(zam::rgetrval("ith1"), 1e-7);
    EXPECT_EQ(zam::igetival("iprn"), 0);
    EXPECT_EQ(zam::igetival("stab"), 1);
    // The job files: the name in <job>.control, the shells in <job>.basis.
    EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.control"), "$basis  6-31g*"));
    EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.basis"), "$nbasis     34"));
    // No scratch file of the built-in records is left behind.
    for (const auto& entry : basis_test::fs::directory_iterator(job.dir))
        EXPECT_FALSE(has(entry.path().filename().string(), "zam_scratch"));
}

// One s shell per atom, far smaller than any built-in set. A run on this text gives 4 shells for
// the test molecule where the built-in 6-31g* gives 12, so the shell count alone shows which
// source was used.
const std::string tiny_library = "for       o\n"
                                 "s         1.0\n"
                                 "for       h\n"
                                 "s         0.5\n";

TEST(Basrea, LibraryFilesAreFoundByTheirStemsAndWin)
{
    // Names are lowered in case and the polarisation part is rewritten to letters: * becomes -d,
    // ** and (d,p) both become -dp, and (2d,p) becomes -2dp while the + before it stays.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"6-31g*", "6-31g-d"}, {"6-31G**", "6-31g-dp"}, {"6-31g(d,p)", "6-31g-dp"}, {"6-311+g(2d,p)", "6-311+g-2dp"}};
    for (const auto& [name, stem] : cases) {
        SCOPED_TRACE(name);
        BasisJob job("library", hooh());
        // Some of these names also exist as built-in sets, so the file has to be there before the
        // card runs to show that it takes precedence.
        job.library(stem, tiny_library);
        const std::string report = run(job, "basi=" + name + "\n");
        EXPECT_TRUE(has(report, " Basis set " + stem + " from library\n")) << report;
        EXPECT_FALSE(has(report, "Internally stored"));
        EXPECT_EQ(zam::igetival("ncs"), 4);
        // For a library basis the control file records the file stem, not the name as typed on the
        // card.
        EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.control"), "$basis  " + stem));
    }
}

TEST(Basrea, FileAndInlineSourcesAddShells)
{
    // The tagged label h* makes the third atom distinct from h, so records for plain h must not
    // reach it although both are hydrogens.
    BasisJob job("sources", {{"o", 8, 0, 0, 0}, {"h", 1, 1.8, 0, 0}, {"h*", 1, -1.8, 0, 0}});
    basis_test::spit(job.dir / "extra.bas", "for       h\np         1.1\n");
    // Two records for the same element: only the first may be taken for the tagged atom, so an f
    // shell on it would mean that reading went too far.
    basis_test::spit(job.dir / "tagged.bas", "for       h\nd         0.9\nfor       h\nf         0.5\n");
    // The word next makes the card read source lines after it: one that sends a file to h* alone
    // and one with the shell written inline. Reading ends at guess, which has to remain for the
    // card loop.
    const std::string deck = "basis=sto-3g file=" + (job.dir / "extra.bas").string() +
                             " next\n"
                             "for       h*   file=" +
                             (job.dir / "tagged.bas").string() +
                             "\n"
                             "for       o\n"
                             "d         0.8\n"
                             "guess\n";
    const std::string report = run(job, deck);
    EXPECT_TRUE(has(report, " Basis set augmented from file " + (job.dir / "extra.bas").string() + "\n"));
    EXPECT_TRUE(has(report, " Basis set augmented from input\n"));
    EXPECT_EQ(job.next_deck_line(), "guess");
    // o: sto-3g s, l and the inline d; h: s and the file's p; h*: the
    // tagged atom's first h record only.
    const zam::InxTable inx = zam::published_inx();
    // Collects the first letter of each shell's input word by atom. The table is sorted by type,
    // so the letters come out in type order whatever the order of the sources.
    std::vector<std::string> per_atom(3);
    for (std::int64_t s = 1; s <= inx.nshells(); ++s)
        per_atom[std::size_t(inx.get(s, 2) - 1)] += std::string(zam::shell_input_word(inx.get(s, 12))).substr(0, 1);
    EXPECT_EQ(per_atom[0], "sld");
    EXPECT_EQ(per_atom[1], "sp");
    // No s here: neither the sto-3g hydrogen nor the p shell of extra.bas applies to the tagged
    // atom.
    EXPECT_EQ(per_atom[2], "d");
    // Once shells are added, the basis no longer matches the name on the card.
    EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.control"), "$basis  nonstandard"));
}

TEST(Basrea, LShellsAreSplitWhenGeneralContractionsArePresent)
{
    // The oxygen l shell has one s and one p coefficient after each exponent, while the s record
    // has two coefficients per exponent, which makes it a general contraction with two functions.
    const std::string library = "for       o\n"
                                "l         2.0       0.5       0.5\n"
                                "          0.5       0.5       0.5\n"
                                "s         9.0       0.5       0.3\n"
                                "          1.0       0.5       0.6\n"
                                "for       h\n"
                                "s         0.5\n";
    {
        BasisJob job("caution", hooh());
        job.library("mixed", library);
        const std::string report = run(job, "basi=mixed\n");
        EXPECT_TRUE(has(report, std::string(46, ' ') + "\n               *** CAUTION ***               \n\n"
                                                     "   There are 2 l-shells and 2 gc-shells\n"
                                                     "   program cannot handle a basis set containing\n"
                                                     "   both: L-shells and General Contracted shells\n"
                                                     "   L-shells have been segmented into S,P-shells\n"))
            << report;
        // Each oxygen: s from l, the general s (two functions), p from l.
        EXPECT_EQ(zam::igetival("ncs"), 3 * 2 + 2);
        // Segmenting changes shells, not functions: each oxygen keeps 1 + 2 + 3 = 6 functions and
        // each hydrogen 1, 14 in all.
        EXPECT_EQ(zam::igetival("ncf"), 6 * 2 + 2);
    }
    {
        BasisJob job("segment", hooh());
        job.library("mixed", library);
        const std::string report = run(job, "basi=mixed segm\n");
        EXPECT_TRUE(has(report, "\n   General Contracted shells have been segmented\n"));
        // With segm the general s is split as well, so each oxygen has s, p, s and s: 4*2 + 2 = 10
        // shells, against 8 without the option.
        EXPECT_EQ(zam::igetival("ncs"), 4 * 2 + 2);
        EXPECT_EQ(zam::igetival("ncf"), 6 * 2 + 2);
        const zam::InxTable inx = zam::published_inx();
        // A nonzero column 4 marks a general contraction, so after segmentation it must be zero
        // for all shells.
        for (std::int64_t s = 1; s <= inx.nshells(); ++s)
            EXPECT_EQ(inx.get(s, 4), 0);
    }
    {
        BasisJob job("segmentl", hooh());
        const std::string report = run(job, "basi=sto-3g segm\n");
        EXPECT_TRUE(has(report, "\n   L-shells have been segmented into S,P-shells\n"));
        EXPECT_FALSE(has(report, "CAUTION"));
        // Each sto-3g oxygen goes from s, l to s, s, p, giving 3*2 + 2 = 8 shells with the 12
        // functions unchanged.
        EXPECT_EQ(zam::igetival("ncs"), 8);
        EXPECT_EQ(zam::igetival("ncf"), 12);
    }
    {
        BasisJob job("segmentnone", hooh());
        job.library("plain", tiny_library);
        // This library has neither l shells nor general contractions, so the option finds nothing
        // to split and must not claim that it did.
        const std::string report = run(job, "basi=plain segm\n");
        EXPECT_FALSE(has(report, "segmented"));
    }
}

TEST(Basrea, PrintLevelOption)
{
    // The option counts as given even when its value is 0 or missing; only leaving it out keeps
    // the function table out of the report.
    for (const auto& [card, prints] : std::vector<std::pair<std::string, bool>>{
             {"basi=sto-3g prin", true}, {"basi=sto-3g prin=0", true}, {"basi=sto-3g", false}}) {
        BasisJob job("prin", hooh());
        EXPECT_EQ(has(run(job, card + "\n"), " basis functions\n"), prints) << card;
    }
}

TEST(Basrea, ManyHeavyAtomsFitTheTables)
{
    // Fifty carbons in a row with 6-31G*: 200 shells and 550 primitives.
    std::vector<Atom> chain;
    for (int k = 0; k < 50; ++k)
        chain.push_back({"c" + std::to_string(k + 1), 6, 2.9 * k, 0, 0});
    BasisJob job("chain", chain, 2000000);
    const std::string report = run(job, "basi=6-31g*\n");
    // One 6-31G* carbon has 6 + 3*4 + 4 + 6 = 28 gaussians in 6 + 3 + 1 + 1 = 11 primitive shells,
    // contracted to 15 functions in 4 shells; fifty of them give the four totals.
    EXPECT_TRUE(has(report, " 1400 gaussians 550 shells 750 contr. gaussians 200 contr. shells\n")) << report;
}

TEST(Basrea, StabilityWarnings)
{
    // The same library serves both cases, so only the molecule differs. Its rb record is present
    // in the first case too and must have no effect there, as no such atom is in the molecule. The
    // D exponent is the Fortran form of a real number.
    const std::string tight_d = "for       o\n"
                                "s         9.0D+04\n"
                                "d         0.8\n"
                                "for       h\n"
                                "s         0.5\n"
                                "for       rb\n"
                                "s         1.0\n"
                                "f         0.5\n";
    {
        BasisJob job("unstable0", hooh());
        job.library("tight", tight_d);
        EXPECT_TRUE(has(run(job, "basi=tight\n"), " Basis might be numerically unstable - check results carefully\n"));
        // The milder warning leaves the setting at its default of 1; the stronger one below
        // switches it to -1.
        EXPECT_EQ(zam::igetival("stab"), 1);
    }
    {
        BasisJob job("unstable1", {{"o", 8, 0, 0, 0}, {"rb", 37, 3, 0, 0}});
        job.library("tight", tight_d);
        EXPECT_TRUE(has(run(job, "basi=tight\n"), " Basis may be numerically unstable - integral stability switched on\n"));
        EXPECT_EQ(zam::igetival("stab"), -1);
    }
}

TEST(Basrea, DummyOptionSkipsTheBasisCheck)
{
    BasisJob job("dummy", {{"h", 1, 0, 0, 0}, {"he", 2, 1.4, 0, 0}});
    run(job, "basi=4-21g dumm\n");
    // Both shells belong to hydrogen. Helium has no 4-21g record, and the same molecule without
    // dumm stops the run.
    EXPECT_EQ(zam::igetival("ncs"), 2);
}

TEST(Basrea, SecondCardBuildsNewTablesAndKeepsTheOldBasisFile)
{
    BasisJob job("second", hooh());
    run(job, "basi=sto-3g\n");
    // Remembered to show that the second card places its shell table further on instead of reusing
    // the first one's place.
    const std::int32_t first_ictr = zam::igetival("ictr");
    run(job, "basi=6-31g\n");
    EXPECT_GT(zam::igetival("ictr"), first_ictr);
    // The older file moves to basis2 with its 12 functions, while job.basis describes the current
    // basis, 2*9 + 2*2 = 22 functions.
    EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.basis2"), "$nbasis     12"));
    EXPECT_TRUE(has(basis_test::slurp(job.dir / "job.basis"), "$nbasis     22"));
}

// A basis line directly after the card continues it (the option reader's
// rule for lines that begin with an option word): its basis replaces the
// first, and the report says that the first is ignored. A line that is no
// option of the card, or the file card, is left for the card loop, with no
// warning.
TEST(Basrea, BasisCardDirectlyAfterAnotherIsOneCardAndSaysSo)
{
    const std::string warning = "Basis card directly after another: the two are one card, and the first basis is "
                                "ignored";
    struct Case {
        std::string deck;
        // Tells which basis won: 22 functions for 6-31g and 12 for sto-3g on this molecule.
        std::int32_t ncf;
        bool warned;
        std::string next_line; // what the card loop reads next; empty: the end of the deck
    };
    const std::vector<Case> cases{
        {"basi=sto-3g\nbasi=6-31g\n", 22, true, ""},
        {"basi=sto-3g\n\nbasi=6-31g prin=1\ntext after\n", 22, true, "text after"},
        {"basi=6-31g\nbasi=sto-3g\nscf\n", 12, true, "scf"},
        {"basi=sto-3g\ntext after\n", 12, false, "text after"},
        // The file card is a card of its own; the option file= takes a value.
        {"basi=sto-3g\nfile keep\n", 12, false, "file keep"},
        {"basi=sto-3g\n\nFILE save=v\n", 12, false, "FILE save=v"},
        {"basi=6-31g\nbasi=sto-3g\nfile keep\n", 12, true, "file keep"},
        {"basi=sto-3g\n", 12, false, ""},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.deck);
        BasisJob job("twice" + std::to_string(k), hooh());
        const std::string report = run(job, c.deck);
        EXPECT_EQ(zam::igetival("ncf"), c.ncf);
        EXPECT_EQ(has(report, warning), c.warned) << report;
        const std::string next = job.next_deck_line();
        // Trailing blanks of the deck line are dropped before comparing; on an all-blank line
        // find_last_not_of gives npos, and adding 1 wraps to 0, which leaves an empty string. At
        // the end of the deck the fixture returns "<end>".
        EXPECT_EQ(next.substr(0, next.find_last_not_of(' ') + 1), c.next_line.empty() ? "<end>" : c.next_line);
    }
}

TEST(Basrea, LibraryEcpForOtherElementsIsFine)
{
    BasisJob job("ecpother", hooh());
    // The header announces parts that never follow. That is accepted because no iodine is in the
    // molecule; the same gap under an oxygen header stops the run.
    job.library("withecp", tiny_library + "effective core potential\nI-ECP  0  46  3\n");
    run(job, "basi=withecp\n");
    EXPECT_EQ(zam::igetival("ncs"), 4);
}

// A card expected to stop the run. The library text, when not empty, is stored under the name
// withecp, so a deck that needs it must use that name.
struct FatalCard {
    const char* what;
    std::string library;
    std::string deck;
    std::vector<Atom> atoms;
    const char* message;
};

TEST(Basrea, CardsThatStopTheRun)
{
    // The messages are regular expressions, hence the escaped bracket and the .* where the scratch
    // directory appears in the path. The name of 250 characters reaches 254 with its suffix, so
    // the directory in front takes the path over the limit of 256.
    const std::vector<FatalCard> cases{
        {"missing basis file", "", "basi=sto-3g file=nofile.bas\n", hooh(), "basis set file nofile.bas does not exist"},
        {"missing next file", "", "basi=sto-3g next\nfor       h    file=gone.bas\n", hooh(),
         "basis set file gone.bas does not exist"},
        // A source line takes the built-in sets as the card does: the stop
        // names both places looked at.
        {"missing library file of a next line", "", "basi=sto-3g next\nfor       h    basis=nosuch\n", hooh(),
         "no such basis nosuch: no library file .*nosuch.bas and no built-in set of that name"},
        {"unknown built-in name", "", "basi=xyz\n", hooh(),
         "no such basis xyz: no library file .*/xyz.bas and no built-in set of that name \\(built in: sto-3g "},
        {"atom without basis", "", "basi=4-21g\n", {{"h", 1, 0, 0, 0}, {"he", 2, 1.4, 0, 0}},
         "check basis or use DUMMY - no basis defined for atom parameters:2 0"},
        {"no basis at all", "", "basi\n", hooh(), "check basis or use DUMMY"},
        {"too long a path", "", "basi=" + std::string(250, 'x') + "\n", hooh(),
         "basis set full pathname exceeds 256 characters"},
        {"library ECP of a molecule atom without its parts", tiny_library + "effective core potential\nO-ECP  0  2  1\n",
         "basi=withecp\n", hooh(), "wrong no. of radial terms"},
        {"inline ECP without its parts", "", "basi=sto-3g next\nfor       o\necp   2   1\n", hooh(),
         "incorrect no, of radial terms"},
    };
    for (const FatalCard& c : cases) {
        SCOPED_TRACE(c.what);
        // The block runs in a child process, so the fatal exit ends only the child. The job is
        // built inside it, and a card that returns normally fails the test.
        EXPECT_EXIT(
            {
                BasisJob job("fatal", c.atoms);
                if (!c.library.empty())
                    job.library("withecp", c.library);
                run(job, c.deck);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

} // namespace
