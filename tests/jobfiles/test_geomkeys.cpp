// The geometry card's job files: a new <job>.control line by line, the
// key-by-key update that keeps other modules' keys, <job>.coord, and the
// GEOM=READ take-over with its failures.
#include "jobfiles/geomkeys.hpp"

#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

// Writes text unchanged, replacing an old file of that name. The stream closes at the end of the
// statement, so the next call sees the whole file.
void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One row of test data. The charge comes before the coordinates here but after them on a line of
// <job>.coord, so coord_line has to reorder them.
struct Atom {
    const char* name;
    double charge, x, y, z, mass;
};

// Water and a helium atom: two molecules, boundaries 0, 3, 4.
const std::array<Atom, 4> water_helium{{
    {"O1", 8.0, 0.0, 0.0, 0.22143054, 15.99491461956},
    {"H1", 1.0, 0.0, 1.43042809, -0.88572208, 1.00782503207},
    {"H2", 1.0, 0.0, -1.43042809, -0.88572208, 1.00782503207},
    {"He", 2.0, 3.779451982, 0.0, 0.0, 4.00260325413},
}};

// A line of <job>.coord, (A8,2X,5F20.14).
std::string coord_line(const Atom& a)
{
    // The line takes 8 + 2 + 5*20 = 110 characters as long as every value fits its field, so 160
    // leaves room. snprintf would cut a longer line, not overrun the buffer.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%-8s  %20.14f%20.14f%20.14f%20.14f%20.14f", a.name, a.x, a.y, a.z, a.charge,
                  a.mass);
    return buffer;
}

// The fixture plays the caller of WrGEOM and RdGEOM: it owns the storage behind the nuclear table
// and the masses, and it works in a directory of its own, so "water.control" and "water.coord" are
// private to each test.
class GeomKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b1_geomkeys" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
        // The parameters are initialised first and then given known values, because a card writes
        // some of them out: nbits becomes the $nbits line and ints the $intsize line.
        zam::initvals();
        zam::setival("nbits", 64);
        zam::setival("ints", 2);
        zam::setival("npsp", 0);
        // Five words per atom, for eight atoms. This size is the capacity that RdGEOM has to
        // respect.
        words_.assign(5 * 8, 0.0);
        masses_.assign(8, 0.0);
    }

    void TearDown() override
    {
        // Leave the directory before deleting it. A failed test keeps its files.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // The table is a view on words_, so each call gives access to the same atoms: what load()
    // stores through its own table is seen by the one that write() passes on. Clearing words_
    // clears the atoms.
    zam::NucTable table() { return zam::NucTable(words_); }

    // Fills the table and the masses from the first atom on. It does not set the number of atoms:
    // that comes from the card, so a card with natoms = 3 uses only the first three of four loaded
    // atoms. No more than eight atoms fit.
    void load(std::span<const Atom> atoms)
    {
        const zam::NucTable nuc = table();
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            // Atoms are numbered from 1 in the nuclear table, while masses_ is indexed from 0.
            const auto atom = static_cast<std::int64_t>(k + 1);
            nuc.set_name(atom, atoms[k].name);
            nuc.set_charge(atom, atoms[k].charge);
            nuc.set_xyz(atom, std::array{atoms[k].x, atoms[k].y, atoms[k].z});
            masses_[k] = atoms[k].mass;
        }
    }

    // The water molecule with the options of a plain geometry card.
    struct Card {
        std::int64_t natoms = 3, ndum1 = 0, ndum2 = 0, nmol = 1;
        double charge = 0.0;
        std::int64_t multiplicity = 1, nalpha = 5, nbeta = 5, print = 0;
        // A new control file gets a $dist_print_thresh line even for 0, whereas an update with 0
        // removes the old line.
        double dist = 0.0, sym = 1.0e-5;
        // The two true defaults produce no line. Setting reorient to false adds $noorient, and
        // setting centre to false adds $nocms.
        bool reorient = true, centre = true, field_given = false;
        std::array<double, 3> field{};
        // Molecule m holds the atoms boundaries[m-1]+1 to boundaries[m], so the list has nmol + 1
        // entries. With {0, 3, 4} the second molecule is atom 4 alone. A test that changes nmol
        // has to change this list with it.
        std::vector<std::int64_t> boundaries{0, 3};
    };

    // The arguments go by position and many share a type, so a swapped pair would still compile.
    // This one call keeps the order in a single place.
    void write(const Card& c)
    {
        zam::WrGEOM(c.natoms, c.ndum1, c.ndum2, table(), c.nmol, c.boundaries, masses_, c.charge, c.multiplicity,
                    c.nalpha, c.nbeta, c.print, c.dist, c.sym, c.reorient, c.centre, c.field_given, c.field);
    }

    std::vector<double> words_;
    std::vector<double> masses_;
    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(GeomKeys, NewControlFileHasTheTwelveLines)
{
    // Four atoms are loaded but the default card counts three, so helium must not appear in the
    // coordinate file.
    load(water_helium);
    write(Card{});
    EXPECT_EQ(slurp("water.control"), "$natoms     3\n"
                                      "$nmol    1\n"
                                      "$charge     0.000000\n"
                                      "$multiplicity    1\n"
                                      "$nalpha    5\n"
                                      "$nbeta     5\n"
                                      "$sym_threshold  0.000010\n"
                                      "$dist_print_thresh  0.000000\n"
                                      "$print   0\n"
                                      "$nbits    64\n"
                                      "$intsize     2\n"
                                      "$end\n");
    EXPECT_EQ(slurp("water.coord"), "$coordinates\n" + coord_line(water_helium[0]) + "\n" +
                                        coord_line(water_helium[1]) + "\n" + coord_line(water_helium[2]) + "\n$end\n");
}

TEST_F(GeomKeys, NewControlFileWithEveryOptionalLine)
{
    load(water_helium);
    Card c;
    c.natoms = 4;
    // One nonzero dummy count is enough for the $ndummy line, which then shows both counts, "1"
    // and "0".
    c.ndum1 = 1;
    c.nmol = 2;
    c.boundaries = {0, 3, 4};
    c.charge = -1.0;
    c.multiplicity = 2;
    c.nalpha = 6;
    c.print = 123; // wider than I2: written whole, the reader is free-format
    c.dist = 2.5;
    c.reorient = false;
    c.centre = false;
    c.field_given = true;
    c.field = {0.0, 0.0, 0.005};
    write(c);
    // The optional lines have fixed places: $ndummy follows $natoms, $noorient and $nocms follow
    // the symmetry threshold, and $field follows $print. $nbeta stays at the default of 5.
    EXPECT_EQ(slurp("water.control"), "$natoms     4\n"
                                      "$ndummy     1     0\n"
                                      "$nmol    2\n"
                                      "$charge    -1.000000\n"
                                      "$multiplicity    2\n"
                                      "$nalpha    6\n"
                                      "$nbeta     5\n"
                                      "$sym_threshold  0.000010\n"
                                      "$noorient\n"
                                      "$nocms\n"
                                      "$dist_print_thresh  2.500000\n"
                                      "$print  123\n"
                                      "$field    0.000000  0.000000  0.005000\n"
                                      "$nbits    64\n"
                                      "$intsize     2\n"
                                      "$end\n");
    // The $molecule line stands between atoms 3 and 4, where the boundary list {0, 3, 4} splits
    // them.
    EXPECT_EQ(slurp("water.coord"), "$coordinates\n" + coord_line(water_helium[0]) + "\n" +
                                        coord_line(water_helium[1]) + "\n" + coord_line(water_helium[2]) +
                                        "\n$molecule\n" + coord_line(water_helium[3]) + "\n$end\n");
}

TEST_F(GeomKeys, UpdateKeepsOtherModulesKeys)
{
    // A complete earlier control file: geometry keys down to $intsize, then three keys that the
    // geometry card does not own. Several values differ from the new card, for example $natoms 2
    // against 3, so a line that was not updated would show.
    const std::string old_geometry = "$natoms     2\n"
                                     "$nmol    1\n"
                                     "$charge     0.000000\n"
                                     "$multiplicity    1\n"
                                     "$nalpha    1\n"
                                     "$nbeta     1\n"
                                     "$sym_threshold  0.000010\n"
                                     "$noorient\n"
                                     "$dist_print_thresh  1.000000\n"
                                     "$print   0\n"
                                     "$field    0.000000  0.000000  0.001000\n"
                                     "$nbits    64\n"
                                     "$intsize     2\n"
                                     "$basis  sto-3g\n"
                                     "$wavefunc  RHF\n"
                                     "$energy        -1.1167593073\n";
    // Updated lines are spaced differently from those of a new file: counts stand in a wider field
    // and real numbers have ten decimals, as in 0.0000100000 against 0.000010. The $noorient and
    // $dist_print_thresh lines are absent because the card removes them.
    const std::string updated_head = "$natoms      3\n"
                                     "$nmol      1\n"
                                     "$charge         0.0000000000\n"
                                     "$multiplicity      1\n"
                                     "$nalpha      1\n"
                                     "$nbeta       1\n"
                                     "$sym_threshold         0.0000100000\n"
                                     "$print      2\n";
    // These lines must come through the update byte for byte and in their old order.
    const std::string others = "$basis  sto-3g\n"
                               "$wavefunc  RHF\n"
                               "$energy        -1.1167593073\n";
    load(water_helium);
    Card c;
    c.ndum1 = 1;
    c.nalpha = 1;
    c.nbeta = 1;
    c.print = 2;
    c.centre = false;

    // No field and no $pol line: the old field goes; a distance threshold
    // of 0 and an allowed reorientation delete their lines.
    spit("water.control", old_geometry + "$end\n$behind the end\n");
    write(c);
    // The old file has no $ndummy or $nocms line to replace, so both are inserted directly before
    // $end, behind the other modules' keys. Text after $end is left alone.
    EXPECT_EQ(slurp("water.control"), updated_head +
                                          "$nbits     64\n"
                                          "$intsize      2\n" +
                                          others + "$ndummy     1     0\n$nocms\n$end\n$behind the end\n");

    // A $pol line keeps the field of the polarizability step while this
    // run's loop has switched it on.
    zam::setival("field", 1);
    spit("water.control", old_geometry + "$pol   field=  0.001000  type= 0\n$end\n");
    write(c);
    // The card gives no field, yet the old $field line stays in its place with its old value,
    // because the $pol line and the "field" parameter both ask for it.
    EXPECT_EQ(slurp("water.control"), updated_head +
                                          "$field    0.000000  0.000000  0.001000\n"
                                          "$nbits     64\n"
                                          "$intsize      2\n" +
                                          others + "$pol   field=  0.001000  type= 0\n$ndummy     1     0\n$nocms\n$end\n");

    // The step field a killed run's loop left is no field of this run.
    zam::setival("field", 0);
    spit("water.control", old_geometry + "$pol   field=  0.001000  type= 0\n$end\n");
    write(c);
    EXPECT_EQ(slurp("water.control"), updated_head +
                                          "$nbits     64\n"
                                          "$intsize      2\n" +
                                          others + "$pol   field=  0.001000  type= 0\n$ndummy     1     0\n$nocms\n$end\n");
}

TEST_F(GeomKeys, ReadBackTwoMolecules)
{
    // All four atoms are needed here, as the card below splits them into two molecules.
    load(water_helium);
    Card c;
    c.natoms = 4;
    c.ndum1 = 1;
    c.ndum2 = 2;
    c.nmol = 2;
    c.boundaries = {0, 3, 4};
    c.charge = 1.0;
    c.multiplicity = 2;
    write(c);
    // A second geometry card updates the file; RdGEOM reads either form.
    write(c);

    // Wiping the table and the masses makes sure that the values compared below were read from the
    // files, not left over from load().
    std::fill(words_.begin(), words_.end(), 0.0);
    std::fill(masses_.begin(), masses_.end(), 0.0);
    std::int64_t natoms = 0, ndum1 = 0, ndum2 = 0, nmol = 0, multiplicity = 0;
    double charge = 0.0;
    // The values -7 and 99 mark entries that must not be written. For two molecules the reader
    // stores three boundaries, 0, 3 and 4, and leaves the last two as they were.
    std::array<std::int64_t, 5> boundaries{-7, -7, -7, -7, 99};
    zam::RdGEOM(natoms, ndum1, ndum2, table(), masses_, nmol, boundaries, charge, multiplicity);
    EXPECT_EQ(natoms, 4);
    EXPECT_EQ(ndum1, 1);
    EXPECT_EQ(ndum2, 2);
    EXPECT_EQ(nmol, 2);
    EXPECT_EQ(boundaries, (std::array<std::int64_t, 5>{0, 3, 4, -7, 99}));
    EXPECT_DOUBLE_EQ(charge, 1.0);
    EXPECT_EQ(multiplicity, 2);
    const zam::NucTable nuc = table();
    for (std::size_t k = 0; k < water_helium.size(); ++k) {
        const Atom& a = water_helium[k];
        const auto atom = static_cast<std::int64_t>(k + 1);
        SCOPED_TRACE(a.name);
        // Names come back filled with blanks to eight characters: "O1" is returned as "O1" and six
        // blanks.
        EXPECT_EQ(nuc.name(atom), (std::string(a.name) + "      ").substr(0, 8));
        EXPECT_DOUBLE_EQ(nuc.charge(atom), a.charge);
        // Exact comparison is possible because no coordinate has more than 14 decimals, so the
        // F20.14 text loses nothing.
        EXPECT_EQ(nuc.xyz(atom), (std::array{a.x, a.y, a.z}));
        EXPECT_DOUBLE_EQ(masses_[k], a.mass);
    }

    // The symmetry set-up asks for no molecule data.
    nmol = -1;
    boundaries = {-7, -7, -7, -7, -7};
    zam::RdGEOM(natoms, ndum1, ndum2, table(), masses_, nmol, boundaries, charge, multiplicity);
    EXPECT_EQ(nmol, -1);
    EXPECT_EQ(boundaries, (std::array<std::int64_t, 5>{-7, -7, -7, -7, -7}));
    EXPECT_EQ(natoms, 4);
}

TEST_F(GeomKeys, MoreAtomLinesThanAtomsStopsEarly)
{
    load(water_helium);
    Card c;
    c.natoms = 4;
    c.nmol = 2;
    c.boundaries = {0, 3, 4};
    write(c);
    // The control file claims three atoms.
    std::string control = slurp("water.control");
    // Replaces the text of the first line up to its newline, so the control file says three while
    // the coordinate file still lists four atoms in two molecules.
    control.replace(0, control.find('\n'), "$natoms     3");
    spit("water.control", control);

    std::int64_t natoms = 0, ndum1 = 0, ndum2 = 0, nmol = 0, multiplicity = 0;
    double charge = 0.0;
    std::array<std::int64_t, 3> boundaries{-7, -7, -7};
    zam::RdGEOM(natoms, ndum1, ndum2, table(), masses_, nmol, boundaries, charge, multiplicity);
    // Reading stops after the third atom, before the helium line counts, so one molecule with the
    // boundaries 0 and 3 is reported and the third entry keeps its mark.
    EXPECT_EQ(natoms, 3);
    EXPECT_EQ(nmol, 1);
    EXPECT_EQ(boundaries, (std::array<std::int64_t, 3>{0, 3, -7}));
}

TEST_F(GeomKeys, GeomReadWithoutOldFiles)
{
    std::int64_t natoms = 0, ndum1 = 0, ndum2 = 0, nmol = 0, multiplicity = 0;
    double charge = 0.0;
    std::array<std::int64_t, 2> boundaries{};
    // Every call of this lambda happens inside EXPECT_EXIT, in a child process, so the variables
    // here stay at their starting values from one case to the next.
    const auto read = [&] {
        zam::RdGEOM(natoms, ndum1, ndum2, table(), masses_, nmol, boundaries, charge, multiplicity);
    };
    // The expected text is a regular expression, so the asterisks of the message have to be
    // escaped. Neither file exists yet, and the control file is the one reported.
    EXPECT_EXIT(read(), testing::ExitedWithCode(zam::fatal_exit_status),
                "\\*\\* Error no. 9 in File IO routine <RdGEOM> \\*\\*\n GEOM=READ Specified but old <control> File "
                "Does Not Exist");
    // The control file is now usable, so the run gets as far as the absent coordinate file, error
    // 10 and not 9.
    spit("water.control", "$natoms     1\n$charge     0.000000\n$multiplicity    1\n$end\n");
    EXPECT_EXIT(read(), testing::ExitedWithCode(zam::fatal_exit_status),
                "\\*\\* Error no. 10 in File IO routine <RdGEOM> \\*\\*\n GEOM=READ Specified but old <coord> File "
                "Does Not Exist");
    // A molecule larger than the caller's table.
    spit("water.control", "$natoms    99\n$charge     0.000000\n$multiplicity    1\n$end\n");
    spit("water.coord", "$coordinates\n$end\n");
    EXPECT_EXIT(read(), testing::ExitedWithCode(zam::fatal_exit_status), "does not fit the nuclear table");
    spit("water.control", "$natoms     1\n$multiplicity    1\n$end\n");
    EXPECT_EXIT(read(), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find Keyword \\$charge in <control> file");
}

TEST_F(GeomKeys, BadValuesAreRefusedBeforeAnythingIsWritten)
{
    load(water_helium);
    Card c;
    c.field_given = true;
    // A field value is printed ten wide with six decimals, and 1000.000000 takes eleven
    // characters.
    c.field = {1000.0, 0.0, 0.0};
    EXPECT_EXIT(write(c), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <WrGEOM>.*\n Value does not fit its field on the \\$field line");
    // The refusal must come before the file is created, otherwise a partial control file would
    // remain.
    EXPECT_FALSE(fs::exists("water.control"));
    Card dummies;
    dummies.ndum1 = 12345;
    EXPECT_EXIT(write(dummies), testing::ExitedWithCode(zam::fatal_exit_status), "\\$ndummy line");
    // An update is refused as a whole, too.
    spit("water.control", "$natoms     3\n$end\n");
    EXPECT_EXIT(write(c), testing::ExitedWithCode(zam::fatal_exit_status), "\\$field line");
    // The old file is unchanged to the byte: the $field line is refused before any of the new keys
    // reach it.
    EXPECT_EQ(slurp("water.control"), "$natoms     3\n$end\n");
    // An update of a file without an end marker ends at the first insertion.
    spit("water.control", "$natoms     3\n");
    EXPECT_EXIT(write(Card{}), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find \\$end marker in <control> file");
}

// The first control file of a job is complete or absent: a full disk (a
// file-size limit in the dying child stands in for it, below the size of
// the file) must not leave the keys without their end marker for the next
// card to read.
TEST_F(GeomKeys, FullDiskLeavesNoControlFileWithoutItsEnd)
{
    load(water_helium);
    // This runs only in the child of EXPECT_EXIT, so neither the ignored signal nor the limit
    // reaches the test process. SIGXFSZ would kill the child by default. Once it is ignored, the
    // write fails with an error that WrGEOM can report.
    const auto full_disk = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 100 bytes, less than the twelve lines of the control file
        // need.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write(Card{});
    };
    EXPECT_EXIT(full_disk(), testing::ExitedWithCode(zam::fatal_exit_status), "File IO routine <WrGEOM>");
    EXPECT_FALSE(fs::exists("water.control"));
    // A name containing ".zamnew." would be a half-written working copy, and the failed card must
    // not leave one behind.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".zamnew."), std::string::npos) << entry.path();
    // Room again: the card writes the whole file.
    write(Card{});
    // The ending shows that the last lines arrived, which is what the failed attempt could not
    // achieve.
    EXPECT_TRUE(slurp("water.control").ends_with("$intsize     2\n$end\n"));
}

} // namespace
