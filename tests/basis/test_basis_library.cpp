// The built-in basis sets: the record tables (counts, layout, elements and
// shells, normalised published contractions, the values the program keeps
// in its own form), the sixteen names and the shells each gives to every
// element, the names without data, and unknown names.
#include "basis/basis_library.hpp"

#include "basis/basis_records.hpp"
#include "basis_fixture.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;
using Records = std::span<const std::string_view>;

// A shell as the table states it, before any conversion. The fields stay text so that a blank
// coefficient can still be told from a written number; the tests that need values convert them
// with std::stod.
struct ParsedShell {
    std::string element;
    std::string type;
    std::vector<std::array<std::string, 3>> fields; // exponent, coefficient 1, coefficient 2 as stored
};

// Trims spaces only, at both ends. An all-blank field must return early, because substr with npos
// as its start would throw. With " .5 " the first non-blank is at 1 and the last at 2, so two
// characters are kept.
std::string strip(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// An independent reading of the 40-column records.
std::vector<ParsedShell> parse(Records records)
{
    // The element is state carried from one record to the next: a "for" record only sets it, and
    // the shell records after it take it until another "for" record comes.
    std::vector<ParsedShell> shells;
    std::string element;
    for (std::string_view r : records) {
        if (r.substr(0, 3) == "for") {
            element = strip(r.substr(10, 4));
            continue;
        }
        // A word in the first four columns opens a shell, and the same record also holds that
        // shell's first primitive, so the code runs on to store its fields. A record with a blank
        // word adds a primitive to the shell opened last; the first shell record of a table
        // therefore has to carry a type.
        const std::string type = strip(r.substr(0, 4));
        if (!type.empty())
            shells.push_back({element, type, {}});
        // The exponent and two coefficients stand in ten-column fields at offsets 10, 20 and 30.
        // substr throws when a record ends before such an offset, so the records need the
        // 40-column layout that the table test checks.
        shells.back().fields.push_back({strip(r.substr(10, 10)), strip(r.substr(20, 10)), strip(r.substr(30, 10))});
    }
    return shells;
}

// Keeps table order and repeats, so a comparison with an expected list also catches an element
// that moved or appears twice.
std::vector<std::string> elements_of(Records records)
{
    std::vector<std::string> out;
    for (std::string_view r : records)
        if (r.substr(0, 3) == "for")
            out.push_back(strip(r.substr(10, 4)));
    return out;
}

// The expected lists are written as one string with blanks between the names; runs of blanks give
// no empty words.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    // The added blank closes the last word, which would otherwise be lost because a word is stored
    // only when a blank follows it.
    for (char c : text + " ") {
        if (c == ' ') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// The count covers the "for" records as well as the primitives. For bassto3g that is 19 element
// records, 6 primitives for h and he, 48 for li to ne, 72 for na to ar and 15 for cu, 160 in all.
struct TableCase {
    const char* name;
    Records (*table)();
    std::size_t records;
    const char* elements;
};

// The element lists follow the order of the records in each table, not the order of nuclear
// charge: bas421g has h between c and n. Shell numbers in a finished basis depend on this order,
// so sorting a list here would make the comparison fail.
const std::vector<TableCase> table_cases{
    {"bassto3g", zam::bassto3g, 160, "h he li be b c n o f ne na mg al si p s cl ar cu"},
    {"bas321g", zam::bas321g, 144, "h he li be b c n o f ne na mg al si p s cl ar"},
    {"bas421g", zam::bas421g, 44, "b c h n o f"},
    {"bas431g", zam::bas431g, 98, "h b c n o f ne p s cl"},
    {"bas631g", zam::bas631g, 234, "h he li be b c n o f ne na mg al si p s cl ar"},
    {"bas6311g", zam::bas6311g, 66, "h li c n o f"},
    {"basdpar", zam::basdpar, 22, "n o f ne na al si p s cl ar"},
    {"basd631", zam::basd631, 32, "li be b c n o f ne na mg al si p s cl ar"},
    {"basd6631", zam::basd6631, 32, "li be b c n o f ne na mg al si p s cl ar"},
    {"basp631", zam::basp631, 4, "h he"},
    {"basd6311", zam::basd6311, 30, "li be b c n o f ne na al si p s cl ar"},
    {"basp6311", zam::basp6311, 4, "h he"},
    {"bas2d6311", zam::bas2d6311, 45, "li be b c n o f ne na al si p s cl ar"},
};

TEST(BasisLibrary, RecordTablesHaveTheirCountsLayoutAndElements)
{
    for (const TableCase& c : table_cases) {
        SCOPED_TRACE(c.name);
        const Records records = c.table();
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(elements_of(records), split(c.elements));
        for (std::string_view r : records) {
            // This must be an ASSERT: the slicing below relies on the full width, and a short
            // record would make substr throw instead of naming the record in the failure text.
            ASSERT_EQ(r.size(), 40u) << r;
            if (r.substr(0, 3) == "for")
                continue;
            // The type uses at most columns 1 to 4 and the numbers begin in column 11, so anything
            // between them would belong to neither and be missed by parse.
            EXPECT_EQ(r.substr(4, 6), "      ") << r;
            for (std::size_t f = 10; f < 40; f += 10) {
                const std::string field = strip(r.substr(f, 10));
                // The decimal point matters because basis text read without one gets six implied
                // decimals: the basis text tests expect a field "4" to read as 4e-6. A blank field
                // is allowed and stands for a coefficient left out.
                EXPECT_TRUE(field.empty() || field.find('.') != std::string::npos) << r;
            }
        }
    }
}

// Shells of the base sets: per element group, type and primitive count.
std::string shape(const std::vector<ParsedShell>& shells, const std::string& element)
{
    // Writes type and primitive count as one word per shell, in table order. An s shell of six
    // primitives and an l shell of three give "s6 l3"; an element without shells gives the empty
    // string. The type may itself end in a digit, so "d61" is type d6 with one primitive, not 61
    // primitives.
    std::string out;
    for (const ParsedShell& s : shells)
        if (s.element == element)
            out += s.type + std::to_string(s.fields.size()) + " ";
    return strip(out);
}

TEST(BasisLibrary, BaseSetsHaveThePublishedShellStructure)
{
    // One expected shape applies to each element in the list, so a row states that the whole group
    // is built alike.
    struct Case {
        Records (*table)();
        const char* elements;
        const char* shells;
    };
    const std::vector<Case> cases{
        {zam::bassto3g, "h he", "s3"},
        {zam::bassto3g, "li be b c n o f ne", "s3 l3"},
        {zam::bassto3g, "na mg al si p s cl ar", "s3 l3 l3"},
        {zam::bassto3g, "cu", "s3 l3 l3 l3 d3"},
        {zam::bas321g, "h he", "s2 s1"},
        {zam::bas321g, "li be b c n o f ne", "s3 l2 l1"},
        {zam::bas321g, "na mg al si p s cl ar", "s3 l3 l2 l1"},
        {zam::bas421g, "h", "s2 s1"},
        {zam::bas421g, "b c n o f", "s4 l2 l1"},
        {zam::bas431g, "h", "s3 s1"},
        {zam::bas431g, "b c n o f ne", "s4 l3 l1"},
        {zam::bas431g, "p s cl", "s4 l4 l3 l1"},
        {zam::bas631g, "h he", "s3 s1"},
        {zam::bas631g, "li be b c n o f ne", "s6 l3 l1"},
        {zam::bas631g, "na mg al si p s cl ar", "s6 l6 l3 l1"},
        {zam::bas6311g, "h", "s3 s1 s1"},
        {zam::bas6311g, "li c n o f", "s6 l3 l1 l1"},
        {zam::bas2d6311, "li be b c n o f ne na al si p s cl ar", "d1 d1"},
        {zam::basd6631, "li be b c n o f ne na mg al si p s cl ar", "d61"},
    };
    // The table is parsed once per row, and each listed element is then picked out by shape. An
    // element missing from the table would show as an empty shape, not pass unnoticed.
    for (const Case& c : cases) {
        const std::vector<ParsedShell> shells = parse(c.table());
        for (const std::string& element : split(c.elements))
            EXPECT_EQ(shape(shells, element), c.shells) << element;
    }
}

// The published contractions are normalised: sum_jk c_j c_k
// (2 sqrt(a_j a_k) / (a_j + a_k))^(l + 3/2) = 1 to the digits printed. 4-21G
// keeps l shells whose coefficients are not normalised, and 6-31G helium
// keeps the published, unnormalised coefficients; both are left out.
TEST(BasisLibrary, PublishedContractionsAreNormalised)
{
    for (Records (*table)() : {zam::bassto3g, zam::bas321g, zam::bas431g, zam::bas631g, zam::bas6311g}) {
        for (const ParsedShell& shell : parse(table())) {
            // The function pointer tells which table is being read, so helium is left out for this
            // set alone and still checked in the others.
            if (shell.element == "he" && table == zam::bas631g)
                continue;
            const bool l = shell.type == "l";
            // An l shell shares its exponents between an s and a p function, with the s
            // coefficients in column 1 and the p ones in column 2. Each column is a contraction of
            // its own and has to be normalised separately.
            for (int column = 1; column <= (l ? 2 : 1); ++column) {
                // Column 2 is reached only for l shells and means p, so the l shell gets 0 for its
                // first column and 1 for its second. The power used below is then 1.5 for s, 2.5
                // for p and 3.5 for d.
                const int momentum = shell.type == "p" || column == 2 ? 1 : shell.type == "d" ? 2 : 0;
                std::vector<double> a, c;
                for (const auto& f : shell.fields) {
                    a.push_back(std::stod(f[0]));
                    // A blank coefficient counts as 1.0. A single primitive with a blank
                    // coefficient therefore gives an overlap of exactly 1 and passes without
                    // testing anything about its exponent.
                    c.push_back(f[std::size_t(column)].empty() ? 1.0 : std::stod(f[std::size_t(column)]));
                }
                double overlap = 0.0;
                // The full double sum counts each mixed pair twice, as the norm requires. For j
                // equal to k the bracket is 1, so the diagonal adds plain squares of the
                // coefficients.
                for (std::size_t j = 0; j < a.size(); ++j)
                    for (std::size_t k = 0; k < a.size(); ++k)
                        overlap += c[j] * c[k] * std::pow(2.0 * std::sqrt(a[j] * a[k]) / (a[j] + a[k]), momentum + 1.5);
                EXPECT_NEAR(overlap, 1.0, 2e-5) << shell.element << " " << shell.type << " " << shell.fields[0][0];
            }
        }
    }
}

// One atom of each element the tables know, a few of none.
const std::vector<Atom> all_elements{
    {"h", 1, 0, 0, 0},    {"he", 2, 1, 0, 0},  {"li", 3, 2, 0, 0},  {"b", 5, 3, 0, 0},
    {"c", 6, 4, 0, 0},    {"n", 7, 5, 0, 0},   {"mg", 12, 6, 0, 0}, {"na", 11, 7, 0, 0},
    {"p", 15, 8, 0, 0},   {"cl", 17, 9, 0, 0}, {"ar", 18, 10, 0, 0}, {"cu", 29, 11, 0, 0}};

// Gives one string of shell letters per element, in shell order. It turns the centre of a shell
// back into an element name through all_elements, so the job must have been built from that same
// list in the same order. Elements that got no shells have no entry.
std::map<std::string, std::string> shells_by_element(const zam::BasisBuild& t)
{
    // Word 12 of a shell record is its type, counted from 1: s, p, l, d and the d6 kind, written
    // as 6. The string covers types 1 to 5 only.
    static const char* letters = "spld6";
    std::map<std::string, std::string> out;
    // Shells and centres are numbered from 1 while the vector and the letters are indexed from 0,
    // hence the two subtractions.
    for (std::int64_t s = 1; s <= t.ncs; ++s)
        out[all_elements[std::size_t(t.inx_word(s, 2) - 1)].name] += letters[t.inx_word(s, 12) - 1];
    return out;
}

// Whole maps are compared, so a shell given to an element the set does not cover fails the test
// just as a missing shell does.
TEST(BasisLibrary, EachNameGivesItsShellsToEveryElementItCovers)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> shells;
    };
    // An element left out of a row must get nothing, as he under 4-21g. A row may also hold
    // elements with polarisation functions alone: 4-21g* gives li a single d, because the 4-21G
    // table has no li records to go with it.
    const std::vector<Case> cases{
        {"sto-3g", {{"h", "s"}, {"he", "s"}, {"li", "sl"}, {"b", "sl"}, {"c", "sl"}, {"n", "sl"}, {"mg", "sll"},
                    {"na", "sll"}, {"p", "sll"}, {"cl", "sll"}, {"ar", "sll"}, {"cu", "sllld"}}},
        {"3-21g", {{"h", "ss"}, {"he", "ss"}, {"li", "sll"}, {"b", "sll"}, {"c", "sll"}, {"n", "sll"},
                   {"mg", "slll"}, {"na", "slll"}, {"p", "slll"}, {"cl", "slll"}, {"ar", "slll"}}},
        {"4-21g", {{"h", "ss"}, {"b", "sll"}, {"c", "sll"}, {"n", "sll"}}},
        {"4-31g", {{"h", "ss"}, {"b", "sll"}, {"c", "sll"}, {"n", "sll"}, {"p", "slll"}, {"cl", "slll"}}},
        {"6-31g", {{"h", "ss"}, {"he", "ss"}, {"li", "sll"}, {"b", "sll"}, {"c", "sll"}, {"n", "sll"},
                   {"mg", "slll"}, {"na", "slll"}, {"p", "slll"}, {"cl", "slll"}, {"ar", "slll"}}},
        {"3-21g(*)", {{"h", "ss"}, {"he", "ss"}, {"li", "sll"}, {"b", "sll"}, {"c", "sll"}, {"n", "slld"},
                      {"mg", "slll"}, {"na", "sllld"}, {"p", "sllld"}, {"cl", "sllld"}, {"ar", "sllld"}}},
        {"4-21g*", {{"h", "ss"}, {"li", "d"}, {"b", "slld"}, {"c", "slld"}, {"n", "slld"}, {"mg", "d"},
                    {"na", "d"}, {"p", "d"}, {"cl", "d"}, {"ar", "d"}}},
        {"4-21g(*)", {{"h", "ss"}, {"b", "sll"}, {"c", "sll"}, {"n", "slld"}, {"na", "d"}, {"p", "d"},
                      {"cl", "d"}, {"ar", "d"}}},
        {"4-31g*", {{"h", "ss"}, {"li", "6"}, {"b", "sll6"}, {"c", "sll6"}, {"n", "sll6"}, {"mg", "6"},
                    {"na", "6"}, {"p", "slll6"}, {"cl", "slll6"}, {"ar", "6"}}},
        {"4-31g(*)", {{"h", "ss"}, {"b", "sll"}, {"c", "sll"}, {"n", "slld"}, {"na", "d"}, {"p", "sllld"},
                      {"cl", "sllld"}, {"ar", "d"}}},
        {"6-31g*", {{"h", "ss"}, {"he", "ss"}, {"li", "sll6"}, {"b", "sll6"}, {"c", "sll6"}, {"n", "sll6"},
                    {"mg", "slll6"}, {"na", "slll6"}, {"p", "slll6"}, {"cl", "slll6"}, {"ar", "slll6"}}},
        {"6-31g**", {{"h", "ssp"}, {"he", "ssp"}, {"li", "sll6"}, {"b", "sll6"}, {"c", "sll6"}, {"n", "sll6"},
                     {"mg", "slll6"}, {"na", "slll6"}, {"p", "slll6"}, {"cl", "slll6"}, {"ar", "slll6"}}},
        {"6-311g", {{"h", "sss"}, {"li", "slll"}, {"c", "slll"}, {"n", "slll"}}},
        {"6-311gd", {{"h", "sss"}, {"li", "sllld"}, {"b", "d"}, {"c", "sllld"}, {"n", "sllld"}, {"na", "d"},
                     {"p", "d"}, {"cl", "d"}, {"ar", "d"}}},
        {"6-311gdp", {{"h", "sssp"}, {"he", "p"}, {"li", "sllld"}, {"b", "d"}, {"c", "sllld"}, {"n", "sllld"},
                      {"na", "d"}, {"p", "d"}, {"cl", "d"}, {"ar", "d"}}},
        {"6-311g2d", {{"h", "sss"}, {"li", "sllldd"}, {"b", "dd"}, {"c", "sllldd"}, {"n", "sllldd"},
                      {"na", "dd"}, {"p", "dd"}, {"cl", "dd"}, {"ar", "dd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new job for each name starts with an empty scratch directory and a new report, so the
        // line found below was written for this name and not for an earlier one.
        BasisJob job("names", all_elements);
        zam::BasisBuild tables;
        zam::EcpCounts ecp;
        zam::read_builtin_basis(c.name, 0, job.nuc(), tables, ecp);
        EXPECT_EQ(shells_by_element(tables), c.shells);
        // The newline is part of the searched text, so the line for 6-31g** cannot pass for that
        // of 6-31g.
        EXPECT_NE(job.report().find(" Internally stored basis " + std::string(c.name) + "\n"), std::string::npos);
        // The scratch file of the records is gone.
        for (const auto& entry : basis_test::fs::directory_iterator(job.dir))
            EXPECT_EQ(entry.path().filename().string().find("zam_scratch"), std::string::npos) << entry.path();
    }
}

TEST(BasisLibrary, ValuesAsTheProgramKeepsThem)
{
    BasisJob job("values", {{"cu", 29, 0, 0, 0}, {"o", 8, 1, 0, 0}, {"h", 1, 2, 0, 0}});
    zam::BasisBuild sto;
    zam::EcpCounts ecp;
    // The atoms are listed as cu, o, h on purpose: the numbers below hold only if shells follow
    // the order of the records and not that of the atoms.
    zam::read_builtin_basis("STO-3G", 0, job.nuc(), sto, ecp);
    // Records come element by element (h, o, cu): copper's spherical d
    // shell is the last shell, its third l shell ends just before it.
    ASSERT_EQ(sto.ncs, 8);
    EXPECT_EQ(sto.inx_word(8, 12), 4);
    // Hydrogen has 3 primitives, oxygen 6 and copper's s and three l shells 12, so the d shell
    // takes primitives 22 to 24 and the third l shell ends at 21. Word 1 is the exponent and word
    // 2 the first coefficient. Comparison is exact, so these literals must stay as they are.
    EXPECT_EQ(sto.basdat_word(22, 1), 11.0648012);
    EXPECT_EQ(sto.basdat_word(24, 2), .40567794);
    EXPECT_EQ(sto.basdat_word(21, 2), 1.1310344);

    // Each set goes into a new BasisBuild, so the shell and primitive numbers below count from 1
    // again.
    zam::BasisBuild tz;
    zam::read_builtin_basis("6-311g", 0, job.nuc(), tz, ecp);
    // Oxygen's first l shell (after hydrogen's five primitives and
    // oxygen's six s primitives): third primitive, s coefficient -.003274.
    EXPECT_EQ(tz.basdat_word(14, 1), 2.85332);
    EXPECT_EQ(tz.basdat_word(14, 2), -.003274);

    zam::BasisBuild small;
    zam::read_builtin_basis("4-21g", 0, job.nuc(), small, ecp);
    // Hydrogen: two-primitive s with a blank second coefficient (1.0), then
    // an uncontracted s.
    // an uncontracted s; hydrogen's records precede oxygen's.
    EXPECT_EQ(small.basdat_word(1, 2), .1680441);
    EXPECT_EQ(small.basdat_word(2, 1), .900989);
    EXPECT_EQ(small.basdat_word(2, 2), 1.0);
    EXPECT_EQ(small.basdat_word(3, 2), 1.0);
}

TEST(BasisLibrary, LetterCaseDoesNotCount)
{
    BasisJob job("case", {{"li", 3, 0, 0, 0}});
    zam::BasisBuild tables;
    zam::EcpCounts ecp;
    zam::read_builtin_basis("6-311G2D", 0, job.nuc(), tables, ecp);
    // Six shells for lithium: one s, three l and two d.
    EXPECT_EQ(tables.ncs, 6);
    // The report shows the name in lower case although it was passed in capitals.
    EXPECT_NE(job.report().find(" Internally stored basis 6-311g2d\n"), std::string::npos);
}

// Every set answers to the spellings of the library files and to the usual
// ones (6-31G(d), 6-311G**), and the whole name counts: a set with more
// letters after a built-in name is another set.
TEST(BasisLibrary, SetsAnswerToTheirUsualSpellings)
{
    // The expected name is the set's own spelling, the one that the report and the list of
    // built-in names use.
    struct Case {
        const char* written;
        const char* set; // "" for none
    };
    const Case cases[] = {
        {"STO-3G", "sto-3g"}, {"3-21G", "3-21g"}, {"4-21G", "4-21g"}, {"4-31G", "4-31g"}, {"6-31G", "6-31g"},
        {"3-21G(*)", "3-21g(*)"}, {"4-21G(*)", "4-21g(*)"}, {"4-31G(*)", "4-31g(*)"},
        {"4-21G*", "4-21g*"}, {"4-21G(d)", "4-21g*"}, {"4-21g-d", "4-21g*"},
        {"4-31G*", "4-31g*"}, {"4-31G(d)", "4-31g*"}, {"4-31g-d", "4-31g*"},
        {"6-31G*", "6-31g*"}, {"6-31G(d)", "6-31g*"}, {"6-31g-d", "6-31g*"},
        {"6-31G**", "6-31g**"}, {"6-31G(d,p)", "6-31g**"}, {"6-31g-dp", "6-31g**"},
        {"6-311G", "6-311g"},
        {"6-311GD", "6-311gd"}, {"6-311G*", "6-311gd"}, {"6-311G(d)", "6-311gd"}, {"6-311g-d", "6-311gd"},
        {"6-311GDP", "6-311gdp"}, {"6-311G**", "6-311gdp"}, {"6-311G(d,p)", "6-311gdp"}, {"6-311g-dp", "6-311gdp"},
        {"6-311G2D", "6-311g2d"}, {"6-311G(2d)", "6-311g2d"}, {"6-311g-2d", "6-311g2d"},
        // A name without data answers to its own name.
        {"DZP", "dzp"},
        // (*) puts d functions on the second-row atoms only: not the set of *.
        {"3-21G*", ""}, {"4-21g(*)x", ""},
        {"6-311G2DF", ""}, {"6-311G2DXYZ", ""}, {"6-31G(d,f)", ""}, {"6-31G(2d)", ""}, {"6-31", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(zam::builtin_set_name(c.written), c.set);
    }
    // No spelling of one set shadows another set's own name.
    for (const std::string_view name : zam::basnames().first(16))
        EXPECT_EQ(zam::builtin_set_name(name), strip(name));
}

// A name that is known but has no records is not an error: the run goes on with no shells and
// still reports the name. A name that is not known ends the process, as the next test shows.
TEST(BasisLibrary, NamesWithoutDataGiveNoShells)
{
    BasisJob job("nodata", {{"h", 1, 0, 0, 0}});
    zam::BasisBuild tables;
    zam::EcpCounts ecp;
    zam::read_builtin_basis("6-31+g*", 0, job.nuc(), tables, ecp);
    EXPECT_EQ(tables.ncs, 0);
    EXPECT_NE(job.report().find(" Internally stored basis 6-31+g*\n"), std::string::npos);
    // The list also counts the names without data. The spelling test above takes its first sixteen
    // entries, so their place at the front matters as well as the total.
    EXPECT_EQ(zam::basnames().size(), 52u);
}

TEST(BasisLibrary, UnknownNamesStopTheRun)
{
    // Two of these begin with a valid spelling, 6-31g-dp and 6-311G2D, so a lookup that compared
    // only the start of a name would wrongly accept them.
    for (const char* name : {"xyz", "6-31g-dp-extra", "6-311G2DF"}) {
        // The statement runs in a child process, so the job is built inside it and the pool, units
        // and parameters of the parent stay untouched. The message is matched on standard error,
        // where the job sends fatal reports. It is quoted because names such as 6-31g** hold
        // characters with a meaning in a regular expression.
        EXPECT_EXIT(
            {
                BasisJob job("unknown", {{"h", 1, 0, 0, 0}});
                zam::BasisBuild tables;
                zam::EcpCounts ecp;
                zam::read_builtin_basis(name, 0, job.nuc(), tables, ecp);
            },
            testing::ExitedWithCode(zam::fatal_exit_status),
            // The names that exist, so that a typing error shows.
            // The name whole, as written.
            zamtest::regex_quote(std::string("no such basis ") + name +
                                 ": no built-in set of that name (built in: sto-3g 3-21g 4-21g 4-31g 6-31g 3-21g(*) "
                                 "4-21g* 4-21g(*) 4-31g* 4-31g(*) 6-31g* 6-31g** 6-311g 6-311gd 6-311gdp 6-311g2d)\n"));
    }
}

TEST(BasisLibrary, RecordWriterWritesWholeRecords)
{
    BasisJob job("wrbasrec", {{"h", 1, 0, 0, 0}});
    zam::io::open_unit(41, (job.dir / "records").string(), zam::io::Status::Replace);
    // The second record is shorter than the width on purpose: its 6 characters must come out
    // padded with 34 blanks to 40.
    const std::vector<std::string_view> records{"for       h                             ", "s    x"};
    zam::wrbasrec(records, 41, 40, 2);
    // A count of zero writes nothing, although records are passed; the file compared below holds
    // just the two lines of the first call.
    zam::wrbasrec(records, 41, 40, 0);
    // The unit is closed before the file is read back, so that the comparison sees the finished
    // file.
    zam::io::close_unit(41);
    EXPECT_EQ(basis_test::slurp(job.dir / "records"),
              "for       h                             \ns    x" + std::string(34, ' ') + "\n");
}

} // namespace
