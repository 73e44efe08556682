// Basis text: which atoms an element record reaches, the fixed-column
// numbers and the blank-field rules, contraction limits, the faults that
// stop the run, where the text ends in the deck, the `next` source lines,
// and the library stems of basis names.
#include "basis/basis_text.hpp"

#include "basis_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;

// A basis text line: the word in columns 1-10, then 10-column fields.
std::string rec(const std::string& word, const std::vector<std::string>& fields = {})
{
    // The word is padded or cut to ten columns and each field is set flush right in the next ten.
    // An empty string makes a blank field, which the tests need for left-out coefficients. A field
    // may have at most ten characters: the unsigned difference would otherwise wrap round and the
    // string constructor would throw.
    std::string text = word;
    text.resize(10, ' ');
    for (const std::string& field : fields)
        text += std::string(10 - field.size(), ' ') + field;
    return text;
}

// An element record: "for", the symbol from column 11.
std::string element(const std::string& symbol)
{
    return "for       " + symbol;
}

// Each line gets its newline, the last one too, so an empty string in the list becomes an empty
// line of the deck.
std::string lines(const std::vector<std::string>& all)
{
    std::string text;
    for (const std::string& line : all)
        text += line + "\n";
    return text;
}

struct ReadResult {
    zam::BasisBuild tables;
    zam::EcpCounts ecp;
};

// Writes the text as a new deck and lets basin read it from the first line. The deck unit stays
// open where basin stopped, so next_deck_line can then show which line was left unread. An empty
// atom word selects the plain reading by element.
ReadResult read_text(const BasisJob& job, const std::string& text, const std::string& atom_word = "",
                     int print_level = 0)
{
    job.deck(text);
    ReadResult result;
    zam::basin(basis_test::deck_unit, atom_word, print_level, job.nuc(), result.tables, result.ecp);
    return result;
}

// The atom number of each shell, counted from 1 in the job's atom list and given in shell order.
std::vector<std::int32_t> centres(const zam::BasisBuild& t)
{
    std::vector<std::int32_t> out;
    for (std::int64_t s = 1; s <= t.ncs; ++s)
        out.push_back(t.inx_word(s, 2));
    return out;
}

// The type number of each shell in shell order: 1 for s, 2 for p, 3 for l and 4 for d.
std::vector<std::int32_t> types(const zam::BasisBuild& t)
{
    std::vector<std::int32_t> out;
    for (std::int64_t s = 1; s <= t.ncs; ++s)
        out.push_back(t.inx_word(s, 12));
    return out;
}

// Two plain carbons, a hydrogen and a tagged carbon as atom 4. The second carbon lies at x = 1, so
// a shell that kept the first atom's position would show.
const std::vector<Atom> carbon_set{
    {"c1", 6, 0, 0, 0}, {"c12", 6, 1, 0, 0}, {"h1", 1, 0, 1, 0}, {"c*1", 6, 0, 0, 1}};

// Nitrogen has no atom in carbon_set, so its shell must be dropped. The capitals in the second
// element record and in the l shell test that letter case is ignored, and carbon comes twice to
// test repeated records.
const std::string carbon_text = lines({
    "text before the first element record is passed over",
    element("n"),
    rec("s", {"1.0"}),
    rec("", {"2.0"}),
    element("C"),
    rec("s", {"10.0", "0.5"}),
    rec("", {"2.0", "0.6"}),
    rec("L", {"0.5", "0.3", "0.4"}),
    element("h"),
    rec("s", {"0.8"}),
    element("c"),
    rec("p", {"0.25"}),
});

TEST(BasisText, ElementRecordsReachEveryAtomOfTheirElement)
{
    BasisJob job("records", carbon_set);
    const ReadResult r = read_text(job, carbon_text);
    // c1 and c12 take both carbon records in file order, shell by shell on
    // each atom; c*1 carries a special character and takes none.
    EXPECT_EQ(centres(r.tables), (std::vector<std::int32_t>{1, 2, 1, 2, 3, 1, 2}));
    // Each shell is copied to both carbons before the next shell is taken, hence s s l l and not s
    // l s l. The p shells of the second carbon record come after hydrogen's.
    EXPECT_EQ(types(r.tables), (std::vector<std::int32_t>{1, 1, 3, 3, 1, 2, 2}));
    EXPECT_EQ(r.tables.ncs, 7);
    EXPECT_EQ(r.tables.nsh, 2 + 2 + 1 + 1 + 1 + 1 + 1);
    EXPECT_EQ(r.tables.ncf, 1 + 1 + 4 + 4 + 1 + 3 + 3);
    // Here each shell counts its functions times its primitives: 2 for an s shell of two
    // primitives, 4 for an l shell of one. The ncf sum above counts the functions alone.
    EXPECT_EQ(r.tables.nbf, 2 + 2 + 4 + 4 + 1 + 3 + 3);
    // Primitive ranges and function ranges run without gaps.
    for (std::int64_t s = 2; s <= r.tables.ncs; ++s) {
        // Word 1 holds the number of primitives before the shell and word 5 its last primitive, so
        // the two must meet between neighbours. Words 11 and 10 do the same for functions.
        EXPECT_EQ(r.tables.inx_word(s, 1), r.tables.inx_word(s - 1, 5));
        EXPECT_EQ(r.tables.inx_word(s, 11), r.tables.inx_word(s - 1, 10));
    }
    EXPECT_EQ(r.tables.inx_word(r.tables.ncs, 5), r.tables.nsh);
    EXPECT_EQ(r.tables.inx_word(r.tables.ncs, 10), r.tables.ncf);
    // Each copy of a shell carries its atom's coordinates.
    EXPECT_EQ(r.tables.basdat_word(3, 11), 1.0);
    // Primitives 1 to 4 are the two copies of the s shell, so 5 and 6 are the l shell on atoms 1
    // and 2. Word 3 is the p coefficient.
    EXPECT_EQ(r.tables.basdat_word(6, 1), 0.5);
    EXPECT_EQ(r.tables.basdat_word(6, 3), 0.4);
}

TEST(BasisText, AtomWordTakesOnlyTheFirstMatchingRecordForTaggedAtoms)
{
    BasisJob job("atomword", carbon_set);
    // Atom 4 is the only one tagged with c*. It gets the s and l shells of the first carbon
    // record; the p shell of the second would show as a further type 2.
    const ReadResult r = read_text(job, carbon_text, "c*");
    EXPECT_EQ(centres(r.tables), (std::vector<std::int32_t>{4, 4}));
    EXPECT_EQ(types(r.tables), (std::vector<std::int32_t>{1, 3}));
}

TEST(BasisText, BlankFieldsReadAsOneButWrittenZerosStay)
{
    BasisJob job("blanks", {{"b", 5, 0, 0, 0}});
    const ReadResult r = read_text(job, lines({
                                             element("b"),
                                             rec("s", {"4"}),               // digits only: 4e-6, coefficient 1.0
                                             rec("s", {"2.0", "0.0"}),     // a written zero stays zero
                                             rec("s", {"3.0", ".7"}),       // no further columns: the blank
                                             rec("", {"1.0"}),              //   of a continuation is 1.0
                                             rec("l", {"2.5"}),             // both l coefficients blank: 1.0
                                             rec("c", {"0.5", "-0.2"}),     // blank p of a continuation: 0
                                             rec("d", {"1.5", "", "0.3"}), // general: first blank is 1.0,
                                             rec("", {"0.5", "", "0.4"}),   //   later blanks stay zero
                                         }));
    ASSERT_EQ(r.tables.ncs, 5);
    const auto& t = r.tables;
    // The implied decimals involve a scaling, so this value is compared within rounding, while
    // numbers written with a point are compared exactly.
    EXPECT_DOUBLE_EQ(t.basdat_word(1, 1), 4e-6);
    EXPECT_EQ(t.basdat_word(1, 2), 1.0);
    EXPECT_EQ(t.basdat_word(2, 2), 0.0);
    EXPECT_EQ(t.basdat_word(3, 2), 0.7);
    EXPECT_EQ(t.basdat_word(4, 2), 1.0);
    EXPECT_EQ(t.basdat_word(5, 2), 1.0);
    EXPECT_EQ(t.basdat_word(5, 3), 1.0);
    // The line with the word c continues the l shell as a blank word would, so it makes primitive
    // 6 and not a new shell. The nine lines after the element record are thus five shells with
    // eight primitives.
    EXPECT_EQ(t.basdat_word(6, 2), -0.2);
    EXPECT_EQ(t.basdat_word(6, 3), 0.0);
    // Word 4 counts the contractions beyond the first, so two coefficient columns give 1.
    EXPECT_EQ(t.inx_word(5, 4), 1);
    EXPECT_EQ(t.basdat_word(7, 2), 1.0);
    EXPECT_EQ(t.basdat_word(7, 3), 0.3);
    EXPECT_EQ(t.basdat_word(8, 2), 0.0);
    EXPECT_EQ(t.basdat_word(8, 3), 0.4);
}

TEST(BasisText, NumbersReadAsFixedFieldsWithSixImpliedDecimals)
{
    BasisJob job("fields", {{"b", 5, 0, 0, 0}});
    const ReadResult r = read_text(job, lines({
                                             element("b"),
                                             rec("s", {"0.25D+03", "1.0E-2"}),
                                             rec("", {"1 5", "  2500000"}),
                                         }));
    // A D exponent is accepted like an E. A blank inside a field is ignored, so "1 5" is 15 with
    // six implied decimals, and "2500000" becomes 2.5 in the same way.
    EXPECT_EQ(r.tables.basdat_word(1, 1), 250.0);
    EXPECT_EQ(r.tables.basdat_word(1, 2), 0.01);
    EXPECT_DOUBLE_EQ(r.tables.basdat_word(2, 1), 15e-6);
    EXPECT_DOUBLE_EQ(r.tables.basdat_word(2, 2), 2.5);
}

TEST(BasisText, GeneralContractionKeepsEveryColumn)
{
    BasisJob job("general", {{"o", 8, 0, 0, 0}});
    std::vector<std::string> text{element("o")};
    // Only the last column changes from line to line, so a coefficient stored under the wrong
    // primitive or column would be noticed.
    for (int k = 1; k <= 5; ++k)
        text.push_back(rec(k == 1 ? "d" : "", {std::to_string(k) + ".0", "0.1", "0.2", "0." + std::to_string(k)}));
    const ReadResult r = read_text(job, lines(text));
    ASSERT_EQ(r.tables.ncs, 1);
    EXPECT_EQ(r.tables.inx_word(1, 3), 5);
    EXPECT_EQ(r.tables.inx_word(1, 4), 2);
    // Three contractions of five d functions make 15. The nbf count does not depend on the
    // contractions: five functions times five primitives make 25.
    EXPECT_EQ(r.tables.ncf, 15);
    EXPECT_EQ(r.tables.nsh, 5);
    EXPECT_EQ(r.tables.nbf, 25);
    EXPECT_EQ(r.tables.basdat_word(5, 4), 0.5);
}

TEST(BasisText, NineContractionsFitTheTable)
{
    BasisJob job("nine", {{"o", 8, 0, 0, 0}});
    std::vector<std::string> fields{"1.0"};
    for (int c = 1; c <= 9; ++c)
        fields.push_back("0." + std::to_string(c));
    const ReadResult r = read_text(job, lines({element("o"), rec("s", fields)}));
    EXPECT_EQ(r.tables.inx_word(1, 4), 8);
    // Coefficients fill words 2 to 10 and the coordinates start at word 11, so a tenth coefficient
    // would have no place.
    EXPECT_EQ(r.tables.basdat_word(1, 10), 0.9);
    EXPECT_EQ(r.tables.basdat_word(1, 11), 0.0); // the centre's x, not a coefficient
}

TEST(BasisText, ThirtyPrimitivesAndNoMore)
{
    std::vector<std::string> text{element("h")};
    for (int k = 1; k <= 30; ++k)
        text.push_back(rec(k == 1 ? "s" : "", {std::to_string(k) + ".0", "0.1"}));
    {
        // The inner block ends this job, and so closes its units, before the next one is set up in
        // the child process.
        BasisJob job("thirty", {{"h", 1, 0, 0, 0}});
        const ReadResult r = read_text(job, lines(text));
        EXPECT_EQ(r.tables.nsh, 30);
    }
    // The same text with one more primitive must stop the run, which pins the limit at exactly 30.
    text.push_back(rec("", {"31.0", "0.1"}));
    EXPECT_EXIT(
        {
            BasisJob job("thirtyone", {{"h", 1, 0, 0, 0}});
            read_text(job, lines(text));
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "maximum contr. length 30 exceeded");
}

// The text follows an element record for h, the job's only atom, so the faulty shell really is
// read and not skipped. The message is used as a regular expression and may be just a part of the
// report.
struct FatalCase {
    const char* what;
    std::vector<std::string> text;
    const char* message;
};

TEST(BasisText, FaultyShellsStopTheRun)
{
    // A blank exponent is a fault, whereas a blank coefficient may read as 1.0. The row with too
    // many coefficients has ten after the exponent, one more than the test of nine accepts.
    const std::vector<FatalCase> cases{
        {"zero exponent", {rec("s", {"0.0", "1.0"})}, "non-positive exponent"},
        {"negative exponent on a continuation", {rec("s", {"1.0", "0.5"}), rec("", {"-2.0", "0.5"})},
         "non-positive exponent"},
        {"blank exponent", {rec("s", {"", "0.5"})}, "non-positive exponent"},
        {"spherical i", {rec("i", {"1.0"})}, "Sorry - cannot use spherical i-functions at this time"},
        {"tenth coefficient", {rec("s", {"1.0", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"})},
         "more than 9 contractions in a shell"},
        {"unreadable number", {rec("s", {"1.0", "0.5x"})}, "unreadable number in basis text"},
        {"ECP block without its parts", {rec("ecp", {"2", "1"})}, "incorrect no, of radial terms"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built outside the death test, while the job itself is made in the child process that is
        // expected to exit.
        std::vector<std::string> text{element("h")};
        text.insert(text.end(), c.text.begin(), c.text.end());
        EXPECT_EXIT(
            {
                BasisJob job("fatal", {{"h", 1, 0, 0, 0}});
                read_text(job, lines(text));
            },
            testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

TEST(BasisText, TextEndsAtTheFirstForeignLineWhichStaysUnread)
{
    BasisJob job("foreign", {{"h", 1, 0, 0, 0}});
    const ReadResult r = read_text(job, lines({element("h"), rec("s", {"1.0"}), "scf   iter=10", "stop"}));
    EXPECT_EQ(r.tables.ncs, 1);
    // The line that ended the text must still be there for whatever reads the deck next, so basin
    // may look at it but not consume it.
    EXPECT_EQ(job.next_deck_line(), "scf   iter=10");
}

TEST(BasisText, SkippedRecordsSwallowEverythingUpToTheNextElement)
{
    BasisJob job("skipped", {{"h", 1, 0, 0, 0}});
    // No atom is helium, so the lines below its record are passed over without being looked at as
    // shells. The scf line that would end a text being read is lost here along with the rest.
    const ReadResult r = read_text(job, lines({element("he"), rec("s", {"1.0"}), "scf", "stop"}));
    EXPECT_EQ(r.tables.ncs, 0);
    EXPECT_EQ(job.next_deck_line(), "<end>");
}

TEST(BasisText, EmptyLineEndsTheTextAndWarnsWhenRecordsFollow)
{
    {
        BasisJob job("emptywarn", {{"h", 1, 0, 0, 0}, {"o", 8, 1, 0, 0}});
        // Oxygen is in the job, but its record lies behind the empty lines. Its shell is not read,
        // and the warning tells the user that text was cut off.
        const ReadResult r =
            read_text(job, lines({element("h"), rec("s", {"1.0"}), "", "", element("o"), rec("s", {"2.0"})}));
        EXPECT_EQ(centres(r.tables), (std::vector<std::int32_t>{1}));
        EXPECT_NE(job.report().find("an empty line ends the basis text"), std::string::npos);
        EXPECT_EQ(job.next_deck_line(), "");
    }
    {
        BasisJob job("emptyquiet", {{"h", 1, 0, 0, 0}});
        read_text(job, lines({element("h"), rec("s", {"1.0"}), "", "scf"}));
        EXPECT_EQ(job.report().find("empty line"), std::string::npos);
        // The empty line itself is left unread, and the check for further records has not moved
        // the deck: scf follows directly.
        EXPECT_EQ(job.next_deck_line(), "");
        EXPECT_EQ(job.next_deck_line(), "scf");
    }
}

TEST(BasisText, PrintLevelListsAtomsAndPrimitives)
{
    BasisJob job("print", carbon_set);
    read_text(job,
              lines({element("c"), rec("l", {"0.5", "0.3", "0.4"}),
                     rec("s", {"2.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"})}),
              "", 1);
    // The width of the continuation line follows from the first one: 5 + 14 + 5 + 14 = 38 columns
    // up to the end of the first coefficient, and 29 blanks plus 9 digits and point end at the
    // same place.
    const std::string report = job.report();
    // Seven contractions: the seventh coefficient continues under the first.
    EXPECT_NE(report.find(" eta=     2.0000000   c=     0.1000000     0.2000000     0.3000000     0.4000000     "
                          "0.5000000     0.6000000\n" + std::string(29, ' ') + "0.7000000\n"),
              std::string::npos)
        << report;
    // The tagged carbon, atom 4, is missing from the list because a plain element record does not
    // reach it.
    EXPECT_NE(report.find(" basis functions\n\n For atom: c        1   2\n l   \n"), std::string::npos) << report;
    EXPECT_NE(report.find(" eta=     0.5000000   c(s)=     0.3000000   c(p)=     0.4000000"), std::string::npos);
}

TEST(BasisText, NextSourceLines)
{
    BasisJob job("next", {{"h", 1, 0, 0, 0}});
    job.deck(lines({
        "for       c*   file=/some/where/c star.bas  ",
        "for       h    basis=6-31G**",
        "for       h",
        "scf",
    }));
    // The calls below depend on each other, as each goes on from where the deck stands. Here the
    // word is padded to eight characters, and the path keeps its inner blank but loses those at
    // the end.
    const zam::NextSource file = zam::basnext(basis_test::deck_unit, basis_test::report_unit);
    EXPECT_EQ(file.word, "c*      ");
    EXPECT_EQ(file.path, "/some/where/c star.bas");
    const zam::NextSource library = zam::basnext(basis_test::deck_unit, basis_test::report_unit);
    EXPECT_EQ(library.word, "h       ");
    // The name is turned into a library stem, ** becoming -dp, and looked up under BASDIR with the
    // ending .bas.
    EXPECT_EQ(library.path, (job.dir / "lib" / "6-31g-dp.bas").string());
    EXPECT_NE(job.report().find(" Basis set 6-31g-dp from library\n"), std::string::npos);
    const zam::NextSource inline_text = zam::basnext(basis_test::deck_unit, basis_test::report_unit);
    // An element record with neither file nor basis starts text in the deck itself. The word is
    // blank and the line is left unread, since it is the first line of that text.
    EXPECT_EQ(inline_text.word, "        ");
    EXPECT_EQ(job.next_deck_line(), "for       h");
    // A line that is no element record gives Finish and stays unread. After it has been taken off,
    // the end of the deck gives Finish too.
    EXPECT_EQ(zam::basnext(basis_test::deck_unit, basis_test::report_unit).word, "Finish  ");
    EXPECT_EQ(job.next_deck_line(), "scf");
    EXPECT_EQ(zam::basnext(basis_test::deck_unit, basis_test::report_unit).word, "Finish  ");
}

TEST(BasisText, LibraryStems)
{
    // A star becomes -d and two stars -dp. An opening parenthesis becomes a hyphen while the comma
    // and the closing one vanish, so (2df,2pd) gives -2df2pd. A plus sign stays, and names with
    // none of these are unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"6-31g*", "6-31g-d"},         {"6-31g**", "6-31g-dp"},          {"6-31g(d,p)", "6-31g-dp"},
        {"6-311+g(2d,p)", "6-311+g-2dp"}, {"sto-3g", "sto-3g"},          {"6-31+g*", "6-31+g-d"},
        {"6-311g(2df,2pd)", "6-311g-2df2pd"}, {"cc-pvdz", "cc-pvdz"}};
    for (const auto& [name, stem] : cases)
        EXPECT_EQ(zam::basfname(name), stem) << name;
}

} // namespace
