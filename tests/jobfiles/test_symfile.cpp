// The symmetry file: layouts of a C1 and a 25-atom Cs molecule, reading back
// with and without the full data, the key reader on the file, and files
// that are missing, short, or too large for the caller's arrays.
#include "jobfiles/symfile.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

fs::path golden(const char* name)
{
    return fs::path(ZAM_TEST_DATA) / name;
}

const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The 25-atom Cs molecule of b2_cs25.sym: atom 1 on the mirror plane, atoms
// 2k and 2k+1 mirror images; the standard orientation turns x into y.
struct Cs25 {
    std::vector<double> rotation{0, 1, 0, -1, 0, 0, 0, 0, 1};
    std::vector<std::int64_t> unique;
    std::vector<double> operations;
    std::vector<std::int64_t> equivalences;

    Cs25()
    {
        unique.push_back(1);
        for (std::int64_t a = 2; a <= 24; a += 2)
            unique.push_back(a);
        operations = identity;
        operations.insert(operations.end(), {1, 0, 0, 0, 1, 0, 0, 0, -1});
        for (std::int64_t a = 1; a <= 25; ++a)
            equivalences.push_back(a);
        for (std::int64_t a = 1; a <= 25; ++a)
            equivalences.push_back(a == 1 ? 1 : (a % 2 == 0 ? a + 1 : a - 1));
    }
};

class SymFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_symfile" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        zam::io::close_unit(1);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// Results of RdSYM with sentinel values in every array.
struct Read {
    std::int64_t natoms;
    std::vector<double> rotation = std::vector<double>(9, -7.0);
    std::string group = "none";
    std::int64_t ntrans = -7;
    std::int64_t ndeg = -7;
    std::int64_t nuniq = -7;
    std::vector<std::int64_t> unique;
    std::vector<double> operations;
    std::vector<std::int64_t> equivalences;

    Read(std::int64_t atoms, std::int64_t max_ops)
        : natoms(atoms), unique(std::size_t(atoms), -7), operations(std::size_t(9 * max_ops), -7.0),
          equivalences(std::size_t(atoms * max_ops), -7)
    {
    }

    void run(bool full)
    {
        zam::RdSYM(full, natoms, rotation, group, ntrans, ndeg, nuniq, unique, operations, equivalences);
    }
};

TEST_F(SymFile, NoSymmetryThreeAtomsMatchesGoldenAndReadsBack)
{
    const std::vector<std::int64_t> atoms{1, 2, 3};
    zam::WrSYM(3, identity, "c1", 1, 3, 3, atoms, identity, atoms);
    EXPECT_EQ(slurp("water.sym"), slurp(golden("b2_c1.sym")));

    Read full(3, 1);
    full.run(true);
    EXPECT_EQ(full.natoms, 3);
    EXPECT_EQ(full.group, "c1  ");
    EXPECT_EQ(full.ntrans, 1);
    EXPECT_EQ(full.ndeg, 3);
    EXPECT_EQ(full.rotation, identity);
    EXPECT_EQ(full.nuniq, 3);
    EXPECT_EQ(full.unique, atoms);
    EXPECT_EQ(full.operations, identity);
    EXPECT_EQ(full.equivalences, atoms);
}

TEST_F(SymFile, TwentyFiveAtomsWrapTheirListsAndReadBack)
{
    const Cs25 cs;
    zam::WrSYM(25, cs.rotation, "cs", 2, 48, 13, cs.unique, cs.operations, cs.equivalences);
    EXPECT_EQ(slurp("water.sym"), slurp(golden("b2_cs25.sym")));

    Read full(25, 2);
    full.run(true);
    EXPECT_EQ(full.group, "cs  ");
    EXPECT_EQ(full.ntrans, 2);
    EXPECT_EQ(full.ndeg, 48);
    EXPECT_EQ(full.rotation, cs.rotation);
    EXPECT_EQ(full.nuniq, 13);
    EXPECT_EQ(std::vector<std::int64_t>(full.unique.begin(), full.unique.begin() + 13), cs.unique);
    EXPECT_EQ(full.operations, cs.operations);
    EXPECT_EQ(full.equivalences, cs.equivalences);
}

TEST_F(SymFile, ColumnsFollowTheCallersAtomCount)
{
    // A caller with room for 30 atoms per column gets each operation's 25
    // entries at the head of a column of 30.
    fs::copy_file(golden("b2_cs25.sym"), "water.sym");
    Read full(30, 2);
    full.run(true);
    EXPECT_EQ(full.natoms, 25);
    const Cs25 cs;
    for (std::size_t a = 0; a < 25; ++a) {
        EXPECT_EQ(full.equivalences[a], cs.equivalences[a]);
        EXPECT_EQ(full.equivalences[30 + a], cs.equivalences[25 + a]);
    }
    EXPECT_EQ(full.equivalences[25], -7);
}

TEST_F(SymFile, WithoutFullDataEveryAtomIsUnique)
{
    struct Case {
        std::int64_t natoms;
        std::int64_t ndeg;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{25, 69}}) {
        std::vector<std::int64_t> atoms(std::size_t(c.natoms));
        std::iota(atoms.begin(), atoms.end(), 1);
        zam::WrSYM(c.natoms, identity, "C2V", 1, 99, c.natoms, atoms, identity, atoms);
        Read part(c.natoms, 1);
        part.run(false);
        EXPECT_EQ(part.group, "c1  ") << c.natoms;
        EXPECT_EQ(part.ndeg, c.ndeg) << c.natoms;
        EXPECT_EQ(part.nuniq, c.natoms);
        EXPECT_EQ(part.unique, atoms);
        EXPECT_EQ(part.ntrans, 1);
        EXPECT_EQ(part.operations, std::vector<double>(9, -7.0));
        EXPECT_EQ(part.equivalences, std::vector<std::int64_t>(std::size_t(c.natoms), -7));
    }
}

TEST_F(SymFile, GroupComesBackInLowerCase)
{
    const std::vector<std::int64_t> atoms{1, 2, 3};
    zam::WrSYM(3, identity, "C2V", 1, 3, 3, atoms, identity, atoms);
    Read full(3, 1);
    full.run(true);
    EXPECT_EQ(full.group, "c2v ");
}

// 3N - 6 outgrows the I4 field from 3336 atoms on: the count is written
// whole and read back whole; atom numbers beyond I4 cannot be written.
TEST_F(SymFile, WideDegreeCountAndTooManyAtoms)
{
    const std::int64_t natoms = 4000;
    std::vector<std::int64_t> atoms(natoms);
    std::iota(atoms.begin(), atoms.end(), 1);
    zam::WrSYM(natoms, identity, "c1", 1, 3 * natoms - 6, natoms, atoms, identity, atoms);
    EXPECT_NE(slurp("water.sym").find("\n$ndeg   11994\n"), std::string::npos);
    Read full(natoms, 1);
    full.run(true);
    EXPECT_EQ(full.ndeg, 11994);
    EXPECT_EQ(full.equivalences, atoms);

    atoms.resize(10000);
    std::iota(atoms.begin(), atoms.end(), 1);
    EXPECT_EXIT(zam::WrSYM(10000, identity, "c1", 1, 29994, 10000, atoms, identity, atoms),
                testing::ExitedWithCode(zam::fatal_exit_status), "Symmetry counts out of range");
}

TEST_F(SymFile, KeyReaderFindsTheCounts)
{
    fs::copy_file(golden("b2_c1.sym"), "water.sym");
    zam::io::open_unit(1, "water.sym", zam::io::Status::Old);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string text;
    zam::rdcntrl(1, 6, "$group", zam::cntrl::text, ival, rval, text);
    EXPECT_EQ(text.substr(0, std::size_t(ival)), "c1");
    zam::rdcntrl(1, 7, "$natoms", zam::cntrl::integer, ival, rval, text);
    EXPECT_EQ(ival, 3);
    zam::rdcntrl(1, 7, "$ntrans", zam::cntrl::integer, ival, rval, text);
    EXPECT_EQ(ival, 1);
}

TEST_F(SymFile, MissingOrShortFileIsFatal)
{
    const std::string c1 = slurp(golden("b2_c1.sym"));
    struct Case {
        const char* name;
        std::string text; // empty: no file
        bool full;
    };
    const Case cases[] = {
        {"missing", "", true},
        {"no head", "$symmetric\n", false},
        {"cut after the counts", c1.substr(0, c1.find("$rotation")), false},
        {"cut inside the operations", c1.substr(0, c1.find("symmetry_operation")), true},
        {"cut before the equivalences", c1.substr(0, c1.find("   1   2   3\n$end")), true},
    };
    for (const Case& c : cases) {
        fs::remove("water.sym");
        if (!c.text.empty())
            spit("water.sym", c.text);
        Read read(3, 1);
        EXPECT_EXIT(read.run(c.full), testing::ExitedWithCode(zam::fatal_exit_status),
                    "Error no. 5 in File IO routine <RdSYM>[^\n]*\n *Unable to find or Unexpected End of <sym> file!")
            << c.name;
    }
}

TEST_F(SymFile, CountsBeyondTheCallersArraysAreFatal)
{
    fs::copy_file(golden("b2_cs25.sym"), "water.sym");
    {
        Read read(25, 1); // room for one operation
        EXPECT_EXIT(read.run(true), testing::ExitedWithCode(zam::fatal_exit_status),
                    "More symmetry operations than room");
    }
    {
        Read read(20, 2); // columns of 20 for 25 atoms
        EXPECT_EXIT(read.run(true), testing::ExitedWithCode(zam::fatal_exit_status),
                    "Unique-atom count does not fit|Equivalence table does not fit");
    }
    {
        Read read(24, 2);
        read.unique.resize(24);
        EXPECT_EXIT(read.run(false), testing::ExitedWithCode(zam::fatal_exit_status),
                    "Unique-atom list shorter than the atoms");
    }
    std::string text = slurp(golden("b2_cs25.sym"));
    text.replace(text.rfind("  24"), 4, "  26");
    spit("water.sym", text);
    Read read(25, 2);
    EXPECT_EXIT(read.run(true), testing::ExitedWithCode(zam::fatal_exit_status),
                "Atom number out of range on <sym> file");
}

} // namespace
