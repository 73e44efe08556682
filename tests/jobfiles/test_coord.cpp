// The coordinate file: layouts with 0, 1 and 2 molecule separators, reading
// back in every mode, fixed-column reading, short and long sections, and
// the reload of the coordinates into the nuclear and basis tables.
#include "jobfiles/coord.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/neighbours.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

// The one unit number the tests open water.coord on; TearDown closes it, so a test that stops
// early at an ASSERT leaves nothing open for the next one.
constexpr int unit = 1;

using zamtest::slurp;

// Binary mode keeps each '\n' as a single byte, and the temporary stream closes at the end of the
// statement, so the file is complete before a reader opens it. Existing contents are replaced.
void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

fs::path golden(const char* name)
{
    return fs::path(ZAM_TEST_DATA) / name;
}

// Water and a hydrogen molecule: the atoms of the golden files.
const std::vector<std::string> names{"O1      ", "H2      ", "H3      ", "H4      ", "H5      "};
// Three values per atom in one flat list: atom k, counted from 0, starts at index 3 * k, so H3 (k
// = 2) has its x at index 6.
const std::vector<double> xyz{0.0, 0.0, -0.14322581, 1.43153, 0.0, 1.136538, -1.43153, 0.0, 1.136538,
                              5.0, 5.0, 5.0,         5.0,     5.0, 6.4};
const std::vector<double> charges{8.0, 1.0, 1.0, 1.0, 1.0};
const std::vector<double> masses{15.99491462, 1.00782503, 1.00782503, 1.00782503, 1.00782503};

// Each test runs in a directory of its own and makes it the current one, because the writer and
// UpdCoord take no path: with the job name "water" they work on water.coord in the current
// directory.
class CoordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_coord" / info->name();
        // A failed test leaves its directory behind, so leftovers of an earlier run are cleared
        // before the new one starts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        zam::io::close_unit(unit);
        // Step out of the test directory before it is removed; the next test also needs a valid
        // current directory to save.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // Readers work on a copy, so the golden file stays untouched. Overwriting must be allowed
    // because ReadersInEveryMode calls this many times within one directory.
    void open_coord(const fs::path& source)
    {
        fs::copy_file(source, "water.coord", fs::copy_options::overwrite_existing);
        zam::io::open_unit(unit, "water.coord", zam::io::Status::Old);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(CoordFile, WriterMatchesGoldenFiles)
{
    // The boundaries hold nmol + 1 entries: a leading 0, then the number of the last atom of each
    // molecule. {0, 3, 5} puts atoms 1 to 3 in the first molecule and atoms 4 and 5 in the second.
    struct Case {
        const char* file;
        std::int64_t natoms;
        std::int64_t nmol;
        std::vector<std::int64_t> boundaries;
    };
    const Case cases[] = {{"b2_water.coord", 3, 1, {0, 3}},
                          {"b2_two_mol.coord", 5, 2, {0, 3, 5}},
                          {"b2_three_mol.coord", 5, 3, {0, 3, 4, 5}}};
    for (const Case& c : cases) {
        // The arrays hold five atoms in every case; natoms = 3 must limit the water file to the
        // first three.
        zam::WrCoord(c.natoms, names, xyz, c.nmol, c.boundaries, charges, masses);
        EXPECT_EQ(slurp("water.coord"), slurp(golden(c.file))) << c.file;
    }
}

TEST_F(CoordFile, WriterWithoutMoleculesOrWithShortMoleculeList)
{
    // Without a positive molecule count no atom line is written, even though five atoms are
    // passed, and the empty boundary list is accepted.
    for (std::int64_t nmol : {0, -1}) {
        zam::WrCoord(5, names, xyz, nmol, {}, charges, masses);
        EXPECT_EQ(slurp("water.coord"), "$coordinates\n$end\n");
    }
    // The last boundary stops at atom 4: atom 5 is not written, and a
    // separator stands directly before the end line.
    zam::WrCoord(5, names, xyz, 2, std::vector<std::int64_t>{0, 3, 4}, charges, masses);
    // The golden file has separators behind atoms 3 and 4. Boundaries {0, 3, 4} with five atoms
    // give the same two separators, so dropping the H5 line yields the expected text.
    std::string expected = slurp(golden("b2_three_mol.coord"));
    const std::size_t h5 = expected.find("H5");
    // The length runs from the name through the newline, so the whole line goes and no empty line
    // remains.
    expected.erase(h5, expected.find('\n', h5) + 1 - h5);
    EXPECT_EQ(slurp("water.coord"), expected);
}

// Every mode of both readers on every golden file.
TEST_F(CoordFile, ReadersInEveryMode)
{
    struct Case {
        const char* file;
        std::int64_t natoms;
        std::int64_t nmol;
        std::vector<std::int64_t> boundaries; // expected; -7 marks an entry left alone
    };
    // A positive nmol asks for that many molecules, 0 lets the reader find the number itself, and
    // -1 fills only the leading 0. For the two-molecule file, 0 therefore gives {0, 3, 5} and -1
    // gives {0}, with the other entries left at -7.
    const Case cases[] = {
        {"b2_water.coord", 3, 1, {0, 3, -7}},
        {"b2_water.coord", 3, 0, {0, 3, -7}},
        {"b2_water.coord", 3, -1, {0, -7, -7}},
        {"b2_two_mol.coord", 5, 2, {0, 3, 5, -7}},
        {"b2_two_mol.coord", 5, 0, {0, 3, 5, -7}},
        {"b2_two_mol.coord", 5, -1, {0, -7, -7, -7}},
        {"b2_two_mol.coord", 3, 1, {0, 3, -7, -7}},
        // Taking every atom as one list reads past the separators.
        {"b2_two_mol.coord", 5, 1, {0, 5, -7, -7}},
        {"b2_three_mol.coord", 5, 1, {0, 5, -7, -7}},
        {"b2_three_mol.coord", 5, 3, {0, 3, 4, 5}},
        {"b2_three_mol.coord", 5, -1, {0, -7, -7, -7}},
    };
    for (const Case& c : cases) {
        for (bool full : {true, false}) {
            open_coord(golden(c.file));
            // The start values occur nowhere in the expected data, so an element the reader
            // skipped, or one it should not have touched, shows up in the checks below.
            std::vector<std::string> got_names(5, "unset");
            std::vector<double> got_xyz(15, -1.0);
            std::vector<double> got_charges(5, -1.0);
            std::vector<double> got_masses(5, -1.0);
            std::vector<std::int64_t> got_boundaries(c.boundaries.size(), -7);
            if (full)
                zam::RdCoordF(unit, c.natoms, got_names, got_xyz, c.nmol, got_boundaries, got_charges, got_masses);
            else
                zam::RdCoord(unit, c.natoms, got_names, got_xyz, c.nmol, got_boundaries);
            zam::io::close_unit(unit);
            const std::string what = std::string(c.file) + " nmol " + std::to_string(c.nmol) + (full ? " F" : "");
            EXPECT_EQ(got_boundaries, c.boundaries) << what;
            for (std::size_t k = 0; k < std::size_t(c.natoms); ++k) {
                EXPECT_EQ(got_names[k], names[k]) << what;
                // Compared without a tolerance: the decimal text in the file must convert to the
                // same double as the literal in xyz.
                for (std::size_t d = 0; d < 3; ++d)
                    EXPECT_EQ(got_xyz[3 * k + d], xyz[3 * k + d]) << what;
                // RdCoord has no charge or mass arguments, so these arrays must still hold their
                // start value after it.
                EXPECT_EQ(got_charges[k], full ? charges[k] : -1.0) << what;
                EXPECT_EQ(got_masses[k], full ? masses[k] : -1.0) << what;
            }
            // The name behind the last requested atom must be untouched: with natoms = 3 that is
            // got_names[3]. With five atoms there is no such element, and the index falls back to
            // the last atom, which was already checked.
            EXPECT_EQ(got_names[std::size_t(c.natoms) < 5 ? std::size_t(c.natoms) : 4],
                      std::size_t(c.natoms) < 5 ? "unset" : names[4])
                << what;
        }
    }
}

TEST_F(CoordFile, FixedColumnReading)
{
    // A line ending after z gives charge and mass 0; a field without a
    // decimal point has 14 implied decimals; the reader finds its section
    // below other lines.
    spit("water.coord", "$title x\n$coordinates\n"
                        "C1        " "                   1" "                 2.5" "                -1.0\n"
                        "$end\n");
    zam::io::open_unit(unit, "water.coord", zam::io::Status::Old);
    std::vector<std::string> n(1);
    // Charge and mass start at 9.0, so the zeros expected below can only come from the reader.
    std::vector<double> c(3), q(1, 9.0), m(1, 9.0);
    std::vector<std::int64_t> b(2, -7);
    zam::RdCoordF(unit, 1, n, c, 0, b, q, m);
    EXPECT_EQ(n[0], "C1      ");
    // The x field holds a bare 1, which becomes 1 * 10^-14; the other two fields have a decimal
    // point and are taken as written.
    EXPECT_EQ(c, (std::vector<double>{1.0e-14, 2.5, -1.0}));
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(m[0], 0.0);
    EXPECT_EQ(b, (std::vector<std::int64_t>{0, 1}));
}

TEST_F(CoordFile, LongerListReadsFirstAtomsAndStopsBehindTheNextOne)
{
    open_coord(golden("b2_two_mol.coord"));
    std::vector<std::string> n(2);
    std::vector<double> c(6);
    std::vector<std::int64_t> b(3, -7);
    zam::RdCoord(unit, 2, n, c, 0, b);
    EXPECT_EQ(n, (std::vector<std::string>{"O1      ", "H2      "}));
    // Reading stops inside the first molecule, before its end is known, so only the leading 0 is
    // stored although nmol = 0 asks for the boundaries.
    EXPECT_EQ(b, (std::vector<std::int64_t>{0, -7, -7}));
    std::string next;
    ASSERT_TRUE(zam::io::read_line(unit, next));
    // The reader has to take the H3 line to notice that the list goes on after two atoms, so the
    // next line left on the unit is the separator.
    EXPECT_EQ(next, "$molecule");
}

TEST_F(CoordFile, BadSectionsAreFatal)
{
    const std::string water = slurp(golden("b2_water.coord"));
    const std::string two = slurp(golden("b2_two_mol.coord"));
    std::string bad_number = water;
    // The first match is the x of H2. Seven characters replace seven, so the columns stay aligned
    // and only the number itself is unreadable.
    bad_number.replace(bad_number.find("1.43153"), 7, "1.4x153");
    std::string two_short = two;
    // Removes H5 but keeps the separators and the end line: four atoms remain where the case below
    // asks for five.
    two_short.erase(two_short.find("H5"), two_short.find("$end") - two_short.find("H5"));
    struct Case {
        const char* name;
        std::string text;
        std::int64_t natoms;
        std::int64_t nmol;
        // The size of the boundary array is the room the reader has: 2 entries are enough for one
        // molecule, so a file with two overflows it.
        std::size_t nboundaries;
        // Matched as a regular expression, hence the escaped dollar signs and brackets in the
        // cases.
        const char* message;
    };
    const Case cases[] = {
        {"no end line", water.substr(0, water.find("$end")), 3, -1, 1,
         "No End-Of-File marker \\(\\$end\\) found on <coord> file"},
        {"no end line, molecules", two.substr(0, two.find("$end")), 5, 2, 3,
         "No End-Of-File marker \\(\\$end\\) found on <coord> file"},
        {"too few atoms", water, 4, -1, 1, "Too few atoms on <coord> file: found, expected parameters:3 4"},
        {"too few atoms, one molecule", water, 4, 1, 2,
         "Too few atoms on <coord> file: found, expected parameters:3 4"},
        {"mode 1 over a separator", two_short, 5, 1, 2,
         "Too few atoms on <coord> file: found, expected parameters:4 5"},
        {"mode 1 at the file end", water.substr(0, water.find("$end")), 4, 1, 2, "Unexpected end of <coord> file"},
        {"more molecules than room", two, 5, 0, 2, "More molecules on <coord> file than expected"},
        {"unreadable number", bad_number, 3, -1, 1, "Unreadable atom line on <coord> file"},
        {"no section", "$coords\n$end\n", 3, -1, 1, "Unable to find Keyword \\$coordinates"},
    };
    for (const Case& c : cases) {
        for (bool full : {true, false}) {
            spit("water.coord", c.text);
            zam::io::open_unit(unit, "water.coord", zam::io::Status::Old);
            std::vector<std::string> n(5);
            std::vector<double> x(15), q(5), m(5);
            std::vector<std::int64_t> b(c.nboundaries);
            if (full)
                EXPECT_EXIT(zam::RdCoordF(unit, c.natoms, n, x, c.nmol, b, q, m),
                            testing::ExitedWithCode(zam::fatal_exit_status), c.message)
                    << c.name;
            else
                EXPECT_EXIT(zam::RdCoord(unit, c.natoms, n, x, c.nmol, b),
                            testing::ExitedWithCode(zam::fatal_exit_status), c.message)
                    << c.name;
            // EXPECT_EXIT runs the reader in a child process, which is the one that ends. The unit
            // opened here is still open in the test and must be closed before the next pass opens
            // it again.
            zam::io::close_unit(unit);
        }
    }
    // The label names the reader.
    spit("water.coord", water.substr(0, water.find("$end")));
    zam::io::open_unit(unit, "water.coord", zam::io::Status::Old);
    std::vector<std::string> n(3);
    std::vector<double> x(9), q(3), m(3);
    std::vector<std::int64_t> b(1);
    EXPECT_EXIT(zam::RdCoordF(unit, 3, n, x, -1, b, q, m), testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no. 4 in File IO routine <RdCoordF>");
    // The closing bracket in the pattern matters: without it, the label of RdCoordF would match as
    // well.
    EXPECT_EXIT(zam::RdCoord(unit, 3, n, x, -1, b), testing::ExitedWithCode(zam::fatal_exit_status),
                "Error no. 4 in File IO routine <RdCoord>");
}

TEST_F(CoordFile, WriterRefusesCountsBeyondItsArrays)
{
    EXPECT_EXIT(zam::WrCoord(6, names, xyz, 1, {}, charges, masses), testing::ExitedWithCode(zam::fatal_exit_status),
                "WrCoord");
    EXPECT_EXIT(zam::WrCoord(5, names, xyz, 2, std::vector<std::int64_t>{0, 3, 6}, charges, masses),
                testing::ExitedWithCode(zam::fatal_exit_status), "Molecule boundary outside the atoms");
    // Both refusals must come before the file is created; the child processes share this
    // directory, so a file they had started would be found here.
    EXPECT_FALSE(fs::exists("water.coord"));
}

// A value that is not finite would leave a file no reader takes back: the
// writer stops first, and the file of the last good geometry stays whole.
TEST_F(CoordFile, WriterRefusesNonFiniteValuesAndKeepsTheOldFile)
{
    zam::WrCoord(3, names, xyz, 1, {}, charges, masses);
    const std::string good = slurp("water.coord");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::size_t at;    // which of xyz (0..14), charges (15..) or masses (20..)
        double value;
    };
    // By index: 4 is the y of atom 2, 8 the z and 6 the x of atom 3, 16 the charge of atom 2 and
    // 22 the mass of atom 3. All lie within the three atoms written.
    for (const Case c : {Case{4, nan}, Case{8, inf}, Case{6, -inf}, Case{16, nan}, Case{22, inf}}) {
        std::vector<double> x = xyz, q = charges, m = masses;
        (c.at < 15 ? x[c.at] : c.at < 20 ? q[c.at - 15] : m[c.at - 20]) = c.value;
        EXPECT_EXIT(zam::WrCoord(3, names, x, 1, {}, q, m), testing::ExitedWithCode(zam::fatal_exit_status),
                    "not a finite number")
            << c.at;
        EXPECT_EQ(slurp("water.coord"), good) << c.at;
    }
}

// Water with shells O: s (3 primitives), p (2); H2: s (2); H3: s (2).
struct WaterTables {
    // The word vectors come before the tables built on them because members are initialised in
    // declaration order. Their sizes follow from 3 atoms, 4 shells and 3 + 2 + 2 + 2 = 9
    // primitives.
    std::vector<double> nuc_words = std::vector<double>(5 * 3, 0.0);
    std::vector<std::int32_t> inx_words = std::vector<std::int32_t>(4 * zam::inx_words, 0);
    std::vector<double> basdat_words = std::vector<double>(9 * zam::basdat_words, -9.0);
    zam::NucTable nuc{nuc_words};
    zam::InxTable inx{zam::I4View(reinterpret_cast<std::byte*>(inx_words.data()), std::int64_t(inx_words.size()))};
    zam::BasdatTable basdat{basdat_words};

    WaterTables()
    {
        // Four words per shell; the second is the number of primitives and the third the centre
        // atom. {2, 2, 1, 0} is the p shell with 2 primitives on atom 1.
        std::vector<std::int32_t> records{1, 3, 1, 0, 2, 2, 1, 0, 1, 2, 2, 0, 1, 2, 3, 0};
        zam::buildinx(3, 4, zam::I4View(reinterpret_cast<std::byte*>(records.data()), 16), inx);
        const char* atom_names[] = {"O1", "H2", "H3"};
        for (std::int64_t atom = 1; atom <= 3; ++atom) {
            nuc.set_charge(atom, atom == 1 ? 8.0 : 1.0);
            nuc.set_name(atom, atom_names[atom - 1]);
            // No water coordinate is -5, so a nucleus that UpdCoord fails to move is noticed.
            nuc.set_xyz(atom, std::array<double, 3>{-5.0, -5.0, -5.0});
        }
    }
};

TEST_F(CoordFile, UpdCoordMovesNucleiAndEveryPrimitive)
{
    WaterTables t;
    fs::copy_file(golden("b2_water.coord"), "water.coord");
    zam::UpdCoord(3, 4, t.inx, t.nuc, t.basdat);

    // The shells in order, spread over their primitives: 3 + 2 on atom 1, then 2 on atom 2 and 2
    // on atom 3.
    const std::int64_t centre_of_prim[] = {1, 1, 1, 1, 1, 2, 2, 3, 3};
    for (std::int64_t prim = 1; prim <= 9; ++prim) {
        const std::int64_t atom = centre_of_prim[prim - 1];
        for (std::int64_t c = 0; c < 3; ++c)
            EXPECT_EQ(t.basdat.get(prim, 11 + c), xyz[std::size_t(3 * (atom - 1) + c)]) << prim;
        EXPECT_EQ(t.basdat.get(prim, 1), -9.0); // exponents untouched
    }
    for (std::int64_t atom = 1; atom <= 3; ++atom) {
        const auto got = t.nuc.xyz(atom);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(got[c], xyz[std::size_t(3 * (atom - 1)) + c]);
        EXPECT_EQ(t.nuc.charge(atom), atom == 1 ? 8.0 : 1.0);
    }
    // The name was set as "H2" and is expected back padded with blanks to eight characters.
    EXPECT_EQ(t.nuc.name(2), "H2      ");
    // UpdCoord opens the file itself and must not leave this unit open when it returns.
    EXPECT_FALSE(zam::io::is_open(unit));
}

TEST_F(CoordFile, UpdCoordRefusesAShortFileAndForeignCentres)
{
    WaterTables t;
    // Two atoms where three are expected: the third atom's stale coordinates
    // would otherwise go into the tables.
    std::string text = slurp(golden("b2_water.coord"));
    const std::size_t h3 = text.find("H3");
    text.erase(h3, text.find('\n', h3) + 1 - h3);
    spit("water.coord", text);
    EXPECT_EXIT(zam::UpdCoord(3, 4, t.inx, t.nuc, t.basdat), testing::ExitedWithCode(zam::fatal_exit_status),
                "Too few atoms on <coord> file: found, expected parameters:2 3");

    fs::copy_file(golden("b2_water.coord"), "water.coord", fs::copy_options::overwrite_existing);
    // Shell 4 belonged to atom 3; centre 4 lies just beyond the three atoms. The earlier fatal
    // call ran in a child process, so the tables here are still as constructed.
    t.inx.set(4, 2, 4);
    EXPECT_EXIT(zam::UpdCoord(3, 4, t.inx, t.nuc, t.basdat), testing::ExitedWithCode(zam::fatal_exit_status),
                "Shell centre outside the atoms");
    // The wrong centre is still set, yet the missing file is what gets reported: the file is
    // looked for before the centres are refused.
    fs::remove("water.coord");
    EXPECT_EXIT(zam::UpdCoord(3, 4, t.inx, t.nuc, t.basdat), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find <coord> file!");
}

} // namespace
