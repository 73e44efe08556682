// ECP input: the library section and basis-text blocks as records and
// terms on the two scratch files, the word and symbol rules, the lines
// printed, the faults that stop the run, and the scratch-file layouts read
// back into tables.
#include "basis/ecp_input.hpp"
#include "basis/ecp_tables.hpp"

#include "basis_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;

// The library is open at the same time as the two scratch files, so its unit number must differ
// from theirs.
constexpr int library_unit = 45;

// An ECP body: for each part its count line and terms "c n zeta", the
// values numbered from `first` so that every term can be told apart.
std::string body(const std::vector<int>& parts, int first = 1)
{
    std::string text;
    // The counter k runs on across the parts and does not restart, so body({1, 1}) gives the terms
    // "1.5 2 1.25" and "2.5 2 2.25". A term stored under the wrong part or out of order then shows
    // by its value.
    int k = first;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // The words after the count are filler that the readers have to pass over; only the
        // leading number tells how many term lines follow.
        text += std::to_string(parts[p]) + " part " + std::to_string(p) + "\n";
        for (int t = 0; t < parts[p]; ++t, ++k)
            text += std::to_string(k) + ".5 2 " + std::to_string(k) + ".25\n";
    }
    return text;
}

// The iodine core potential's shape: 4 local, 7 s, 8 p and 10 d terms.
const std::vector<int> iodine_parts{4, 7, 8, 10};

// What a reader leaves behind, copied into memory so that tests can compare it after the scratch
// units are closed. The counts come from the reader itself and the lines from the files, which
// lets a test hold one against the other.
struct EcpRun {
    zam::EcpCounts counts;
    std::vector<std::string> records; // lines of the record file after its titles
    std::vector<std::string> terms;   // lines of the term file after its titles
};

// Returns the lines of a scratch file behind its three title lines, by rewinding the unit and
// reading to the end. The unit must still be open and is left at its end; a file with titles alone
// gives an empty list.
std::vector<std::string> data_lines(int unit)
{
    zam::io::rewind_unit(unit);
    std::vector<std::string> lines;
    std::string line;
    for (int k = 0; zam::io::read_line(unit, line); ++k)
        if (k >= 3)
            lines.push_back(line);
    return lines;
}

// Both files have to be read before the units are closed. Closing them here frees the unit
// numbers, so the next run can open fresh scratch files under them.
EcpRun finish(zam::EcpCounts counts)
{
    EcpRun run{std::move(counts), data_lines(zam::psp_scratch_unit), data_lines(zam::radp_scratch_unit)};
    zam::io::close_unit(zam::psp_scratch_unit, true);
    zam::io::close_unit(zam::radp_scratch_unit, true);
    return run;
}

// Runs the library reader on a text written to a file in the job's folder. The scratch files must
// be opened first because the reader writes its records and terms to them. A blank name offers the
// ECPs to the atoms by element, a given name turns on element mode.
EcpRun library_run(const BasisJob& job, std::int64_t natoms, const std::string& text, const std::string& name = "",
                   int print_level = 0)
{
    zam::Psptmpopen(zam::psp_scratch_unit, zam::radp_scratch_unit, zam::maxlpsp_default);
    basis_test::spit(job.dir / "ecp.bas", text);
    zam::io::open_unit(library_unit, (job.dir / "ecp.bas").string(), zam::io::Status::Old);
    zam::EcpCounts counts;
    zam::Rpsplib(library_unit, name, natoms, counts, print_level);
    zam::io::close_unit(library_unit);
    return finish(std::move(counts));
}

// The counterpart of library_run for a block in basis text. Here the text becomes the input deck,
// and the reader starts at the block's header line, so the text must begin with that line.
EcpRun block_run(const BasisJob& job, std::int64_t natoms, const std::string& text, const std::string& name,
                 int print_level = 0)
{
    zam::Psptmpopen(zam::psp_scratch_unit, zam::radp_scratch_unit, zam::maxlpsp_default);
    job.deck(text);
    zam::EcpCounts counts;
    zam::rpspinp(basis_test::deck_unit, name, natoms, counts, print_level);
    return finish(std::move(counts));
}

// Puts one element's shells and the section phrase before the ECPs, as a library file has them.
// The phrase starts in the first column; with blanks before it the reader finds no section, as one
// of the library cases checks.
std::string section(const std::string& ecps)
{
    return "for       i\ns         1.0\neffective core potential\n" + ecps;
}

// Iodine is deliberately the second atom: its records must name centre 2, which tells the atom's
// number apart from the number of the record, 1.
std::vector<Atom> hi()
{
    return {{"h", 1, 0, 0, 0}, {"i", 53, 0, 0, 3.05}};
}

// One library text and what must come of it. An empty list of records with nradp 0 means that the
// reader passes over the text without stopping the run.
struct LibraryCase {
    const char* what;
    std::vector<Atom> atoms;
    std::string text;
    std::string name;                  // element mode when not blank
    std::vector<std::string> records;  // expected record lines
    // Terms over all records, which is also the last number in the final record: 58 for two
    // iodines with 29 terms each.
    std::int64_t nradp;
};

// Lays out a record as the file holds it: numbers seven columns wide with one blank between.
// Twelve numbers make 12 * 7 + 11 = 95 columns. The comparison is by text, so a change of width
// fails as surely as a wrong number.
std::string record_line(const std::vector<int>& words)
{
    std::string line;
    for (std::size_t k = 0; k < words.size(); ++k)
        line += (k == 0 ? "" : " ") + zam::io::edit_i(words[k], 7);
    return line;
}

TEST(EcpInput, LibrarySectionsGiveRecordsToTheAtomsTheyMatch)
{
    const std::string iodine = "I-ECP 0 28 3\n" + body(iodine_parts);
    // The header's 3 is stored less one, as 2, followed by 28 core electrons and atom 2. Then come
    // the first terms of the parts: 1, 1 + 4 = 5, 5 + 7 = 12 and 12 + 8 = 20. Unused parts hold
    // zero, and 29 is the last term.
    const std::vector<int> first_i{2, 28, 2, 1, 5, 12, 20, 0, 0, 0, 0, 29};
    // The column cases count from the ten characters of "I-ECP 0 28". With 110 blanks the 3 falls
    // in column 121 and the header has only three words. With 109 blanks the 3 of "39" is in
    // column 120 and the 9 is lost, so it reads as 3. The second header word may be any text, as
    // "x" shows, but the third and fourth must be integers.
    const std::vector<LibraryCase> cases{
        {"no section", hi(), "for       i\ns         1.0\n" + iodine, "", {}, 0},
        {"blanks hide the phrase", hi(), "for       i\n  effective core potential\n" + iodine, "", {}, 0},
        {"phrase in any case", hi(), "Effective Core POTENTIAL\n" + iodine, "", {record_line(first_i)}, 29},
        {"ECPs of other elements only", hi(), section("XE-ECP 0 28 3\n" + body(iodine_parts)), "", {}, 0},
        {"header words that are no integers", hi(), section("I-ECP 0 28 x3\n" + body(iodine_parts)), "", {}, 0},
        {"one iodine", hi(), section(iodine), "", {record_line(first_i)}, 29},
        {"two iodines named with digits",
         {{"i1", 53, 0, 0, 0}, {"h", 1, 0, 0, 3}, {"i2", 53, 0, 0, 6}},
         section(iodine),
         "",
         {record_line({2, 28, 1, 1, 5, 12, 20, 0, 0, 0, 0, 29}),
          record_line({2, 28, 3, 30, 34, 41, 49, 0, 0, 0, 0, 58})},
         58},
        {"Cl1 reads as cl", {{"cl", 17, 0, 0, 0}, {"c", 6, 0, 0, 3}}, section("Cl1 x 10 1\n" + body({1, 1})), "",
         {record_line({0, 10, 1, 1, 2, 0, 0, 0, 0, 0, 0, 2})}, 2},
        {"C1 reads as c", {{"cl", 17, 0, 0, 0}, {"c", 6, 0, 0, 3}}, section("C1 x 2 1\n" + body({1, 1})), "",
         {record_line({0, 2, 2, 1, 2, 0, 0, 0, 0, 0, 0, 2})}, 2},
        {"a lone c", {{"c", 6, 0, 0, 0}}, section("c x 2 1\n" + body({1, 1})), "",
         {record_line({0, 2, 1, 1, 2, 0, 0, 0, 0, 0, 0, 2})}, 2},
        {"W = 7 and no core electrons", hi(), section("I-ECP 0 0 7\n" + body({1, 1, 1, 1, 1, 1, 1, 1})), "",
         {record_line({6, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 8})}, 8},
        {"a fourth word beyond column 120 is not seen", hi(),
         section("I-ECP 0 28" + std::string(110, ' ') + "3\n" + body(iodine_parts)), "", {}, 0},
        {"a word is cut at column 120", hi(),
         section("I-ECP 0 28" + std::string(109, ' ') + "39\n" + body(iodine_parts)), "", {record_line(first_i)},
         29},
        {"element mode takes the element's ECP for the named atoms only",
         {{"i", 53, 0, 0, 0}, {"i*", 53, 0, 0, 3}},
         section("XE-ECP 0 28 3\n" + body(iodine_parts) + iodine),
         "i*",
         {record_line({2, 28, 2, 1, 5, 12, 20, 0, 0, 0, 0, 29})},
         29},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.what);
        BasisJob job("library", c.atoms);
        const EcpRun run = library_run(job, std::int64_t(c.atoms.size()), c.text, c.name);
        EXPECT_EQ(run.records, c.records);
        // The counts returned must agree with the lines in the files, since later reading of the
        // files goes by these counts.
        EXPECT_EQ(run.counts.npsp, std::int64_t(c.records.size()));
        EXPECT_EQ(run.counts.nradp, c.nradp);
        EXPECT_EQ(std::int64_t(run.terms.size()), c.nradp);
    }
}

// Two atoms share one ECP of three terms, so the term file must hold six lines, the second three
// equal to the first. The input also has a D exponent and words behind a complete term, both of
// which are accepted.
TEST(EcpInput, TermsAreKeptExactlyInInputOrderOnceForEveryRecord)
{
    BasisJob job("terms", {{"i1", 53, 0, 0, 0}, {"i2", 53, 0, 0, 3}});
    const std::string text = section("I-ECP 0 28 1\n1\n-21.842040000000001 2 19.458609\n2\n"
                                     "49.99429300 0 40.015835\n1.0D-2 1 2.5E-3 extra words\n");
    const EcpRun run = library_run(job, 2, text);
    // This has to be an ASSERT: the lines below index the terms and step three past the beginning,
    // which would run outside a shorter list.
    ASSERT_EQ(run.terms.size(), 6U);
    // n, zeta, c with 17 significant digits: the doubles as read.
    EXPECT_EQ(run.terms[0], "      2   0.19458608999999999E+02  -0.21842040000000001E+02");
    EXPECT_EQ(run.terms[1], "      0   0.40015835000000003E+02   0.49994292999999999E+02");
    EXPECT_EQ(run.terms[2], "      1   0.25000000000000001E-02   0.10000000000000000E-01");
    EXPECT_EQ(std::vector<std::string>(run.terms.begin() + 3, run.terms.end()),
              std::vector<std::string>(run.terms.begin(), run.terms.begin() + 3));
    // Core electrons are summed over the atoms that received the ECP, not over the ECPs read: 2 *
    // 28 = 56.
    EXPECT_EQ(run.counts.nelpsp, 56);
    EXPECT_EQ(run.counts.centres, (std::vector<std::int64_t>{1, 2}));
}

// Digits behind the element do not matter, so a block for "i" reaches i1 and i2, but the marked
// atom "i*" is left out. That is why records exist for centres 1 and 3 and none for 4. The second
// record's terms continue at 30 behind the first's 29.
TEST(EcpInput, BlocksInBasisTextGoToTheAtomsOfTheirElement)
{
    BasisJob job("block", {{"i1", 53, 0, 0, 0}, {"h", 1, 0, 0, 3}, {"i2", 53, 0, 0, 6}, {"i*", 53, 0, 0, 9}});
    const std::string text = "ECP 28 3\n" + body(iodine_parts) + "s         1.0\n";
    const EcpRun run = block_run(job, 4, text, "i");
    EXPECT_EQ(run.records, (std::vector<std::string>{record_line({2, 28, 1, 1, 5, 12, 20, 0, 0, 0, 0, 29}),
                                                     record_line({2, 28, 3, 30, 34, 41, 49, 0, 0, 0, 0, 58})}));
    EXPECT_EQ(run.counts.nelpsp, 56);
    // The reader stops behind its last term line.
    EXPECT_EQ(job.next_deck_line(), "s         1.0");
}

// Whole reports are compared, so a line too many fails as well. The readers share the lines in
// common; the library reader alone puts a line with the atom's name before them, because it
// chooses the atoms itself.
TEST(EcpInput, PrintedLinesOfBothReaders)
{
    const std::string ecp_body = "1\n-21.84204 2 19.458609\n2\n49.994293 2 40.015835\n281.025317 2 17.429747\n";
    const std::vector<std::string> common{
        " Pseudopotential: izcore= 28 lmax+1=  1",
        "  1      ----- p potential     -----",
        " coeff=  -21.84204000 n= 2 exp=   19.45860900",
        "  2      ----- s-p potential   -----",
        " coeff=   49.99429300 n= 2 exp=   40.01583500",
        " coeff=  281.02531700 n= 2 exp=   17.42974700",
    };
    {
        BasisJob job("printlib", hi());
        library_run(job, 2, section("I-ECP 0 28 1\n" + ecp_body), "", 1);
        std::string expected = " For atom: i   \n";
        for (const std::string& line : common)
            expected += line + "\n";
        EXPECT_EQ(job.report(), expected);
    }
    {
        BasisJob job("printblock", hi());
        block_run(job, 2, "ecp 28 1\n" + ecp_body, "i", 1);
        std::string expected;
        for (const std::string& line : common)
            expected += line + "\n";
        EXPECT_EQ(job.report(), expected);
    }
    // The local part is labelled with the letter of W, the others as l-W;
    // count lines are 36 characters wide.
    BasisJob job("printf", hi());
    // With W = 3 the local part carries the letter f, and the parts of 7 and 10 terms are s-f and
    // d-f. The searches include the line breaks on both sides, which fixes the full width of each
    // count line.
    block_run(job, 2, "ecp 28 3\n" + body(iodine_parts), "i", 1);
    const std::string report = job.report();
    EXPECT_NE(report.find("\n  4      ----- f potential     -----\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n  7      ----- s-f potential   -----\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n 10      ----- d-f potential   -----\n"), std::string::npos) << report;
}

// An ECP that must stop the run. Two texts are expected because the reader first prints what is
// wrong together with the offending line, and then stops with a message that may be worded
// differently. Both serve as parts of a regular expression, so special characters in them would
// need escaping.
struct FatalEcp {
    const char* what;
    bool library; // the library reader, else a basis-text block
    std::string text;
    std::string printed; // first printed line, after "Rpsplib: " / "Rpspinp: "
    std::string message;
};

TEST(EcpInput, FaultyEcpsStopTheRunShowingTheLine)
{
    // No part exceeds 100 terms here; only the sum, 100 + 1 = 101, goes over the limit. This shows
    // that the limit holds for the whole potential.
    const std::string hundred_and_one = "I-ECP 0 28 1\n" + body({100, 1});
    // W = 1 asks for two parts, the local one and s. Texts that end after the first part therefore
    // test a count line that is absent or empty. The 54 core electrons are even, so they pass the
    // check for odd counts and fail only against iodine's charge of 53.
    const std::vector<FatalEcp> cases{
        {"W = 8", true, section("I-ECP 0 28 8\n"), "incorrect angular momentum", "incorrect angular momentum"},
        {"W = 0", false, "ecp 28 0\n", "incorrect angular momentum", "incorrect angular momentum"},
        {"odd core count", true, section("I-ECP 0 9 1\n"), "incorrect core charge", "incorrect core charge"},
        {"negative core count", false, "ecp -2 1\n", "incorrect core charge", "incorrect core charge"},
        {"count 0", true, section("I-ECP 0 28 1\n0\n"), "incorrect number of radial terms",
         "wrong no. of radial terms"},
        {"count 0 in a block", false, "ecp 28 1\n0\n", "incorrect number of radial terms",
         "incorrect no, of radial terms"},
        {"missing count line", true, section("I-ECP 0 28 1\n1\n1.0 2 1.0\n"),
         "error while reading number of radial terms", "wrong no. of radial terms"},
        {"empty count line", false, "ecp 28 1\n1\n1.0 2 1.0\n\n", "error while reading number of radial terms",
         "incorrect no, of radial terms"},
        {"two-word term line", true, section("I-ECP 0 28 1\n1\n1.0 2\n"), "error while reading radial term",
         "wrong no. of radial terms"},
        {"two-word term line in a block", false, "ecp 28 1\n1\n1.0 2\n", "error while reading radial term",
         "incorrect no, of radial terms"},
        {"block header of two words", false, "ecp 28\n", "incorrect pseudopotential block header",
         "incorrect psp block header"},
        {"block header not a number", false, "ecp 28 three\n", "number of semi-local parts is not an integer",
         "number of semi-local parts is not an integer"},
        {"term that is no number", true, section("I-ECP 0 28 1\n1\n1.0 2 one\n"), "radial exponent is not a number",
         "radial exponent is not a number"},
        {"negative power", true, section("I-ECP 0 28 1\n1\n1.0 -1 1.0\n"), "incorrect radial term",
         "incorrect radial term"},
        {"zero exponent", false, "ecp 28 1\n1\n1.0 2 0.0\n", "incorrect radial term", "incorrect radial term"},
        {"more than 100 terms", true, section(hundred_and_one),
         "more than 100 radial terms in one pseudopotential", "too many radial terms in one pseudopotential"},
        {"more core electrons than protons", false, "ecp 54 1\n" + body({1, 1}),
         "more core electrons than the nuclear charge of atom i", "more core electrons than the nuclear charge"},
        {"library ECP and block for one atom", true,
         section("I-ECP 0 28 1\n" + body({1, 1}) + "I-ECP 0 28 1\n" + body({1, 1})),
         "second pseudopotential for atom i", "atom i has two pseudopotentials"},
    };
    for (const FatalEcp& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = c.library ? "Rpsplib: " : "Rpspinp: ";
        // The statement runs in a child process, so neither the stop nor the changed settings
        // reach the next case. The pattern sees only standard error. It wants the printed line,
        // next a line starting with a blank that shows the input, and the final message anywhere
        // after that.
        EXPECT_EXIT(
            {
                BasisJob job("fatal", hi());
                // The reader's own lines go to standard error too.
                zam::setival("iout", 0);
                if (c.library)
                    library_run(job, 2, c.text);
                else
                    block_run(job, 2, c.text, "i");
            },
            testing::ExitedWithCode(zam::fatal_exit_status), prefix + c.printed + "\n [^\n]*\n(.|\n)*" + c.message);
    }
}

// The title and the records are formatted separately, so this test holds their columns together.
// With fields of seven columns and a blank between, the last columns count from zero as 6, 14 and
// so on up to 94.
TEST(EcpTables, TitleLineStandsOverTheRecordColumns)
{
    const std::string title = zam::psp_title(zam::maxlpsp_default);
    ASSERT_EQ(title.size(), 95U);
    const std::string record = record_line({2, 28, 2, 1, 5, 12, 20, 0, 0, 0, 0, 29});
    ASSERT_EQ(record.size(), title.size());
    // Every label ends in the last column of its number, the next starts
    // after a blank.
    for (std::size_t column = 6; column < title.size(); column += 8) {
        EXPECT_NE(title[column], ' ') << column;
        EXPECT_NE(record[column], ' ') << column;
        // Column 94 is the last one of the title, and there is no blank behind it to look at.
        if (column + 1 < title.size()) {
            EXPECT_EQ(title[column + 1], ' ') << column;
        }
    }
    EXPECT_EQ(title.substr(0, 31), "   Lmax  Izcore  Center   Local");
    EXPECT_EQ(title.substr(88), "    End");
    EXPECT_EQ(zam::radp_title().size(), 61U);
}

// Follows the data from library text through the scratch files into the arrays. It calls the
// reader directly instead of through library_run, because that closes the scratch units, and
// Psptmpread needs them open.
TEST(EcpTables, ScratchFilesLoadIntoTheTables)
{
    BasisJob job("load", {{"i1", 53, 0, 0, 0}, {"i2", 53, 0, 0, 3}});
    zam::Psptmpopen(zam::psp_scratch_unit, zam::radp_scratch_unit, zam::maxlpsp_default);
    basis_test::spit(job.dir / "ecp.bas", section("I-ECP 0 28 1\n1\n-21.842040000000001 2 19.458609\n"
                                                  "1\n0.1 0 0.2\n"));
    zam::io::open_unit(library_unit, (job.dir / "ecp.bas").string(), zam::io::Status::Old);
    zam::EcpCounts counts;
    zam::Rpsplib(library_unit, "", 2, counts, 0);
    zam::io::close_unit(library_unit);

    // Two records of twelve numbers and two times two terms. The views lie over these vectors
    // without owning them, so the vectors must keep their size and outlive the views.
    std::vector<std::int32_t> records(24);
    std::vector<std::int32_t> powers(4);
    std::vector<double> zeta(4), coef(4);
    const zam::I4View record_view(reinterpret_cast<std::byte*>(records.data()), 24);
    const zam::I4View power_view(reinterpret_cast<std::byte*>(powers.data()), 4);
    zam::Psptmpread(zam::psp_scratch_unit, zam::radp_scratch_unit, counts.npsp, counts.nradp, counts.nelpsp,
                    record_view, power_view, zeta, coef, zam::maxlpsp_default);
    // The first atom owns terms 1 to 2 and the second 3 to 4. Start and end numbers count from one
    // through the common term list, not anew for each atom.
    EXPECT_EQ(records, (std::vector<std::int32_t>{0, 28, 1, 1, 2, 0, 0, 0, 0, 0, 0, 2,  //
                                                  0, 28, 2, 3, 4, 0, 0, 0, 0, 0, 0, 4}));
    EXPECT_EQ(powers, (std::vector<std::int32_t>{2, 0, 2, 0}));
    EXPECT_EQ(zeta, (std::vector<double>{19.458609, 0.2, 19.458609, 0.2}));
    // Exact equality is intended: the values have passed through text, and 17 significant digits
    // are enough to bring back the same double.
    EXPECT_EQ(coef, (std::vector<double>{-21.842040000000001, 0.1, -21.842040000000001, 0.1}));

    // The files hold 28 core electrons for each of two atoms, 56 in all, so a caller that expects
    // 54 is refused. The message gives the sum found first and the expected one second.
    EXPECT_EXIT(zam::Psptmpread(zam::psp_scratch_unit, zam::radp_scratch_unit, counts.npsp, counts.nradp, 54,
                                record_view, power_view, zeta, coef, zam::maxlpsp_default),
                testing::ExitedWithCode(zam::fatal_exit_status), "Inconsistency detected parameters:56 54");
    zam::io::close_unit(zam::psp_scratch_unit, true);
    zam::io::close_unit(zam::radp_scratch_unit, true);
}

// Atoms 1 and 2 are exchanged by the one operation and begin with equal ECPs, which must pass.
// Each later step brings in a single difference: a missing record, a coefficient, or a core count.
TEST(EcpTables, ImagesUnderSymmetryMustCarryTheSameEcp)
{
    BasisJob job("symmetry", {{"i", 53, 0, 0, -3}, {"i", 53, 0, 0, 3}, {"h", 1, 0, 0, 0}});
    // One operation, exchanging atoms 1 and 2.
    const std::int64_t images = zam::getimem(7 * 3);
    const zam::I4View image_view = zam::i4view(images, 7 * 3);
    for (std::int64_t k = 1; k <= 21; ++k)
        image_view.set(k, 0);
    image_view.set(1, 2);
    image_view.set(2, 1);
    image_view.set(3, 3);
    zam::setival("SymNuPr", std::int32_t(images));
    zam::setival("nsym", 1);

    std::vector<std::int32_t> records{0, 28, 1, 1, 2, 0, 0, 0, 0, 0, 0, 2,  //
                                      0, 28, 2, 3, 4, 0, 0, 0, 0, 0, 0, 4};
    std::vector<std::int32_t> powers{2, 0, 2, 0};
    std::vector<double> zeta{1.5, 0.5, 1.5, 0.5}, coef{2.0, 1.0, 2.0, 1.0};
    // The tables are captured by reference, so the changes made to coef and records further down
    // are seen by the next call.
    const auto check = [&](std::int64_t npsp) {
        zam::check_ecp_symmetry(3, npsp, zam::I4View(reinterpret_cast<std::byte*>(records.data()), 24),
                                zam::I4View(reinterpret_cast<std::byte*>(powers.data()), 4), zeta, coef,
                                zam::maxlpsp_default);
    };
    check(2);
    const char* message = "symmetry-equivalent atoms carry different pseudopotentials";
    // With npsp = 1 the second record is not counted, so atom 2 has no ECP while its image, atom
    // 1, has one.
    EXPECT_EXIT(check(1), testing::ExitedWithCode(zam::fatal_exit_status), message);
    coef[3] = 1.5;
    EXPECT_EXIT(check(2), testing::ExitedWithCode(zam::fatal_exit_status), message);
    // The coefficient is put back first, so that the next stop can come only from the core count.
    // Index 13 is the second number of the second record, 12 + 1.
    coef[3] = 1.0;
    records[13] = 26;
    EXPECT_EXIT(check(2), testing::ExitedWithCode(zam::fatal_exit_status), message);
    // Without symmetry any ECPs are accepted.
    zam::setival("nsym", 0);
    // Still one record for two equivalent atoms, the very call that stopped the run above; only
    // nsym has changed.
    check(1);
}

// The job has just two atoms, so the count must be refused before the charges are touched. The
// message shows the count asked for, 10001, and the limit, 10000.
TEST(EcpTables, ChargeUpdateRefusesMoreThanTenThousandAtoms)
{
    BasisJob job("many", hi());
    EXPECT_EXIT(zam::Pspupdatech(10001, job.nuc()), testing::ExitedWithCode(zam::fatal_exit_status),
                "Too many atoms! parameters:10001 10000");
}

// Names come back eight characters wide, filled with blanks, with digits and marks kept. Atom
// numbers run from 1 to the count given, so 0 and 3 are the nearest invalid ones for two atoms.
TEST(EcpTables, AtomNamesInLowerCase)
{
    BasisJob job("names", {{"H1", 1, 0, 0, 0}, {"Cl*", 17, 0, 0, 2}});
    EXPECT_EQ(zam::getatsymex(1, 2), "h1      ");
    EXPECT_EQ(zam::getatsymex(2, 2), "cl*     ");
    for (std::int64_t n : {0, 3})
        EXPECT_EXIT(zam::getatsymex(n, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                    "invalid atom number parameters:" + std::to_string(n) + " 2");
}

} // namespace
