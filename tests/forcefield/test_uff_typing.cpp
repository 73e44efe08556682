// UFF connectivity perception and atom typing: the Part's edge cases, the
// user's bond list, Open Babel's types of common molecules, the mended
// lost bond and the refused input.
#include "uff_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using fftest::Molecule;
using fftest::UffSetup;
namespace fs = std::filesystem;
using namespace zam::uff;

class UffTyping : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zamtest::test_scratch_directory();
        zam::setjobnam((dir_ / "job").string());
    }
    void TearDown() override { zam::io::close_unit(6); }
    template <class F>
    std::string listing(F&& call)
    {
        const fs::path path = dir_ / "listing";
        zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
        call();
        zam::io::close_unit(6);
        return zamtest::slurp(path);
    }
    void write_fld(const std::string& text) { std::ofstream(dir_ / "job.fld") << text; }
    fs::path dir_;
};

Molecule formamide()
{
    Molecule m{"formamide", {}, {}};
    m.add(7, -0.6783, 0.0129, -0.1402);
    m.add(6, 0.6507, -0.0278, 0.1396);
    m.add(8, 1.4001, 0.9208, -0.0299);
    m.add(1, -1.0616, 0.8743, -0.5071);
    m.add(1, -1.2903, -0.7772, 0.0035);
    m.add(1, 0.9794, -1.0029, 0.5339);
    return m;
}

TEST_F(UffTyping, OneAtomHasNoNeighbour)
{
    Molecule m{"argon", {}, {}};
    m.add(18, 0, 0, 0);
    UffSetup s(m);
    const std::string out = listing([&] { s.type(); });
    EXPECT_EQ(s.fferr, -1);
    EXPECT_NE(out.find(" Atom  1 does not appear to be bonded to anything \n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ***ERROR*** Unable to determine connectivities. Data must be read in\n"), std::string::npos)
        << out;
    EXPECT_EQ(s.ufftyp[0], 36); // Ar4+4, still typed
}

TEST_F(UffTyping, PartEdgeCases)
{
    struct Case {
        Molecule molecule;
        std::vector<std::int32_t> types;
        std::vector<std::array<int, 3>> bonds; // i, j, code
    };
    const std::vector<Case> cases{
        {fftest::ethane(), {C_3, C_3, H_, H_, H_, H_, H_, H_}, {{1, 2, 1}, {1, 3, 1}, {2, 8, 1}}},
        // C-N settled by the sweeps: single, not amide.
        {formamide(), {N_3, C_2, O_2, H_, H_, H_}, {{1, 2, 1}, {2, 3, 2}, {1, 4, 1}, {2, 6, 1}}},
        {fftest::benzene(), {C_R, C_R, C_R, C_R, C_R, C_R, H_, H_, H_, H_, H_, H_},
         {{1, 2, 5}, {2, 3, 5}, {1, 6, 5}, {1, 7, 1}}},
        {fftest::ethylene(), {C_2, C_2, H_, H_, H_, H_}, {{1, 2, 2}, {1, 3, 1}}},
        {fftest::acetonitrile(), {C_1, N_1, C_3, H_, H_, H_}, {{1, 2, 3}, {1, 3, 1}}},
    };
    for (const Case& c : cases) {
        UffSetup s(c.molecule);
        s.type();
        EXPECT_EQ(s.fferr, 0) << c.molecule.name;
        EXPECT_EQ(s.ufftyp, c.types) << c.molecule.name;
        for (const auto& [i, j, code] : c.bonds) {
            EXPECT_EQ(s.bond(i, j), code) << c.molecule.name << " " << i << "-" << j;
            EXPECT_EQ(s.bond(j, i), code) << c.molecule.name << " " << j << "-" << i;
        }
    }
}

TEST_F(UffTyping, TypesAgreeWithOpenBabel)
{
    for (const auto& ref : fftest::read_uff_reference()) {
        UffSetup s(ref.molecule);
        s.type();
        ASSERT_EQ(s.fferr, 0) << ref.name;
        for (std::size_t a = 0; a < ref.labels.size(); ++a)
            EXPECT_EQ(ufflabel(s.ufftyp[a]), ref.labels[a]) << ref.name << " atom " << a + 1;
        // Every bond of the reference, no other.
        std::int64_t bonds = 0;
        for (std::int64_t i = 2; i <= s.n; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                bonds += s.bond(i, j) != 0;
        EXPECT_EQ(bonds, static_cast<std::int64_t>(ref.bonds.size())) << ref.name;
        for (const auto& b : ref.bonds)
            EXPECT_NE(s.bond(b.i, b.j), 0) << ref.name << " " << b.i << "-" << b.j;
    }
}

TEST_F(UffTyping, BondListOverridesAndIsConsumed)
{
    // Code 0 removes the C-C bond of ethane: both carbons keep only H.
    write_fld("user bonds\n1 2 0\n");
    UffSetup s(fftest::ethane());
    const std::string quiet = listing([&] { s.type(2); });
    EXPECT_EQ(s.bond(1, 2), 0);
    EXPECT_EQ(s.bond(2, 1), 0);
    EXPECT_NE(quiet.find(" UFF Bonding Data Read In\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "job.fld"));

    // Code -1: the pair is left open and ends single with the warning.
    write_fld("user bonds\n2 1 -1\n");
    UffSetup t(fftest::ethylene());
    const std::string out = listing([&] { t.type(1); });
    EXPECT_NE(out.find("**WARNING** single bond assumed between atoms:    2   1\n"), std::string::npos) << out;
    EXPECT_EQ(t.bond(1, 2), 1);
    EXPECT_EQ(t.bond(2, 1), 1);
    // Types come before the conversion: an open bond does not count.
    EXPECT_EQ(t.ufftyp[0], C_3);
    EXPECT_FALSE(fs::exists(dir_ / "job.fld"));

    // Without a file the same molecule keeps its double bond, silently.
    UffSetup u(fftest::ethylene());
    EXPECT_EQ(listing([&] { u.type(3); }).find("Bonding Data"), std::string::npos);
    EXPECT_EQ(u.bond(1, 2), 2);
}

TEST_F(UffTyping, ListingAtPrintLevelThree)
{
    UffSetup s(fftest::ethylene());
    const std::vector<std::string> lines = zamtest::split_lines(listing([&] { s.type(3); }));
    const std::vector<std::string> head{"", "   UFF Atom types", "", "    ATOM  TYPE", "    ----  ----",
                                        "      1    10"};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), head);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "       2       1       2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Atom1  Atom2  Bond Type"), lines.end());
}

// A terminal atom whose valence other terminal atoms used up (Cl bonded to
// an H and to the carbon) would give its bond to the carbon the order 0;
// the bond the geometry shows is kept, single, with the warning.
TEST_F(UffTyping, BondOfASpentTerminalAtomIsKept)
{
    Molecule m{"CH3ClH", {}, {}};
    m.add(6, 0, 0, 0);
    m.add(17, 0, 0, 1.78);
    m.add(1, 0, 0, 3.08);
    fftest::add_methyl_h(m, 0.0, -1.0, 0.0);
    UffSetup s(m);
    const std::string out = listing([&] { s.type(1); });
    EXPECT_EQ(s.fferr, 0);
    EXPECT_EQ(s.bond(2, 1), 1);
    EXPECT_EQ(s.bond(1, 2), 1);
    EXPECT_EQ(s.bond(3, 2), 1);
    EXPECT_NE(out.find("**WARNING** single bond assumed between atoms:    2   1\n"), std::string::npos) << out;
    EXPECT_EQ(s.ufftyp[0], C_3);
}

using UffTypingDeathTest = UffTyping;

TEST_F(UffTypingDeathTest, UnsafeInputEndsTheRun)
{
    const std::vector<std::string> lists{"t\n0 2 1\n", "t\n1 9 1\n", "t\n1 2 6\n", "t\n1 2 -2\n", "t\n1 x 1\n"};
    for (const std::string& text : lists) {
        write_fld(text);
        UffSetup s(fftest::ethane());
        EXPECT_EXIT(s.type(), testing::ExitedWithCode(zam::fatal_exit_status), "Invalid bond line") << text;
    }
    for (const std::int32_t z : {0, 104}) {
        Molecule m{"odd", {}, {}};
        m.add(6, 0, 0, 0);
        m.add(z, 0, 0, 1.5);
        UffSetup s(m);
        EXPECT_EXIT(s.type(), testing::ExitedWithCode(zam::fatal_exit_status), "element .* not supported by UFF")
            << z;
    }
}

} // namespace
