// The force-field job files below the card: the builder's connectivity
// file (types, bonds, link atoms, its errors) and the set-up checkpoint of
// a series (written at set-up, read only within a series, refused when it
// is not this molecule's).
#include "uff_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/ffield.hpp"
#include "forcefield/tripos_tables.hpp"
#include "forcefield/zmbread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace zam::uff;

class FFieldFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zamtest::test_scratch_directory();
        zam::setjobnam((dir_ / "w").string());
        zam::initvals();
        zam::setival("accu", 2);
        zam::defparms();
        zam::setconst();
        zam::setival("iout", 6);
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
    fs::path dir_;
};

// An atom line of the builder file: coordinates, element, Tripos and UFF labels.
std::string zmb_atom(const std::string& element, const std::string& tripos, const std::string& uff)
{
    std::string line(70, ' ');
    line.replace(0, 30, "   0.000000   0.000000   0.000");
    line.replace(53, element.size(), element);
    line.replace(56, tripos.size(), tripos);
    line.replace(63, uff.size(), uff);
    return line + "\n";
}

void read_zmb(const fs::path& path, std::string_view field, std::int64_t nstride, std::int64_t nread,
              std::vector<std::int32_t>& types, std::vector<std::int32_t>& bondord)
{
    const int unit = zam::io::free_unit(40);
    zam::io::open_unit(unit, path.string(), zam::io::Status::Old);
    zam::rdzmbff(unit, field, nstride, nread, types, bondord);
    zam::io::close_unit(unit);
}

TEST_F(FFieldFiles, BuilderFileTypesAndBonds)
{
    const fs::path zmb = dir_ / "w.zmb";
    std::ofstream(zmb) << "title\ncomment\n" << zmb_atom("C", "C.3", "C_3") << zmb_atom("O", "O.2", "O_2")
                       << zmb_atom("N", "N.am", "N_R") << zmb_atom("X", "Q.q", "Zz9")
                       << "anything\n$connectivity\n1 2 2\n2 3 1\n3 4 1\n0 1 1\n1 -2 1\n$end\n";
    std::vector<std::int32_t> types(4), bondord(16, 7);
    std::string out = listing([&] { read_zmb(zmb, "UFF", 4, 4, types, bondord); });
    EXPECT_EQ(out, " Force Field data read from <zmb> file\n");
    EXPECT_EQ(types, (std::vector<std::int32_t>{C_3, O_2, N_R, 127}));
    EXPECT_EQ(bondord[1 * 4 + 0], 2); // (1,2)
    EXPECT_EQ(bondord[0 * 4 + 1], 2);
    EXPECT_EQ(bondord[2 * 4 + 3], 1); // (4,3)
    // Atom numbers below 1 are skipped, not written before the matrix.
    EXPECT_EQ(std::count(bondord.begin(), bondord.end(), 0), 10);

    // Tripos labels: "N.am" is not the table's "N_am", so it becomes 32.
    listing([&] { read_zmb(zmb, "Sybyl", 4, 3, types, bondord); });
    EXPECT_EQ(types[0], zam::tripos::C3);
    EXPECT_EQ(types[1], zam::tripos::O2);
    EXPECT_EQ(types[2], 32);
    // Atom 4 beyond nread: its bond is skipped.
    EXPECT_EQ(bondord[2 * 4 + 3], 0);
    EXPECT_EQ(bondord[1 * 4 + 2], 1);
}

TEST_F(FFieldFiles, LinkAtomsBondToTheNearestRealAtom)
{
    // Link atom 8 equally far from real atoms 4 and 7: atom 4 wins.
    std::vector<double> xyz(3 * 8, 0.0);
    for (int k = 0; k < 7; ++k)
        xyz[3 * k] = 10.0 * (k + 1);
    xyz[3 * 3] = 1.0;  // atom 4 at x = 1
    xyz[3 * 6] = -1.0; // atom 7 at x = -1
    xyz[3 * 7 + 1] = 0.5; // link atom at (0, 0.5, 0)
    std::vector<std::int32_t> types(8, 9), bondord(64, 0);
    zam::addlink("UFF", 8, 1, xyz, types, bondord);
    EXPECT_EQ(types[7], H_);
    EXPECT_EQ(bondord[3 * 8 + 7], 1);
    EXPECT_EQ(bondord[7 * 8 + 3], 1);
    EXPECT_EQ(bondord[6 * 8 + 7], 0);
    zam::addlink("Sybyl", 8, 1, xyz, types, bondord);
    EXPECT_EQ(types[7], zam::tripos::H);
}

using FFieldFilesDeathTest = FFieldFiles;

TEST_F(FFieldFilesDeathTest, BuilderFileErrors)
{
    const fs::path zmb = dir_ / "w.zmb";
    std::vector<std::int32_t> types(2), bondord(4);
    std::ofstream(zmb) << "t\nc\n" << zmb_atom("H", "H", "H_") << zmb_atom("H", "H", "H_") << "no section\n";
    EXPECT_EXIT(read_zmb(zmb, "UFF", 2, 2, types, bondord), testing::ExitedWithCode(zam::fatal_exit_status),
                "<zmb> file.*\n.*Problem reading atom connectivity data|Problem reading atom connectivity data");
    std::ofstream(zmb) << "t\nc\n" << zmb_atom("H", "H", "H_") << zmb_atom("H", "H", "H_") << "$con\n1 2 1\n";
    EXPECT_EXIT(read_zmb(zmb, "UFF", 2, 2, types, bondord), testing::ExitedWithCode(zam::fatal_exit_status),
                "Reached End of File in Error");
}

// Job files of two atoms for FFIELD: <job>.control and <job>.coord (bohr).
void write_job(const fs::path& dir, const std::string& basis, const std::string& second)
{
    std::ofstream(dir / "w.control") << "$natoms     2\n$print      1\n$basis  " << basis
                                     << "\n$fftype      0\n$vdw_cutoff        10.0000000000\n$end\n";
    std::ofstream(dir / "w.coord") << "$coordinates\n"
                                   << "h           0.00000000000000    0.00000000000000    0.00000000000000\n"
                                   << second
                                   << "           0.00000000000000    0.00000000000000    1.40000000000000\n"
                                   << "$end\n";
}

double control_energy(const fs::path& dir)
{
    std::ifstream in(dir / "w.control");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("$energy", 0) == 0)
            return std::stod(line.substr(7));
    return 0.0;
}

TEST_F(FFieldFilesDeathTest, CheckpointServesOnlyItsOwnSeries)
{
    zam::allocmem(200000);
    for (const std::string basis : {"sybyl_5.2", "uff"}) {
        write_job(dir_, basis, "h       ");
        fs::remove(dir_ / "w.ffchk");
        std::int32_t nffcall = 0;
        listing([&] { zam::FFIELD(nffcall, 100000); });
        EXPECT_EQ(nffcall, 1);
        const double first = control_energy(dir_);
        EXPECT_EQ(fs::file_size(dir_ / "w.ffchk"), basis == "uff" ? 3176u : 1496u);
        // Within the series the set-up comes from the checkpoint.
        listing([&] { zam::FFIELD(nffcall, 100000); });
        EXPECT_EQ(nffcall, 2);
        EXPECT_EQ(control_energy(dir_), first);

        // Its identity names the field that made it: a set-up another
        // field made is refused, naming the file.
        const std::string field_line = basis == "uff" ? "made ffld=uff" : "made ffld=sybyl_5.2";
        const std::string id = zamtest::slurp(dir_ / "w.ffchk.id");
        ASSERT_NE(id.find(field_line + "\n"), std::string::npos) << id;
        std::string other = id;
        other.replace(other.find(field_line), field_line.size(), "made ffld=other");
        std::ofstream(dir_ / "w.ffchk.id") << other;
        EXPECT_EXIT(zam::FFIELD(nffcall, 100000), testing::ExitedWithCode(zam::fatal_exit_status),
                    "w.ffchk does not belong to this calculation: other cards or options made it");
        std::ofstream(dir_ / "w.ffchk.id") << id;

        // Another molecule under the same job name: refused by name.
        write_job(dir_, basis, "he      ");
        EXPECT_EXIT(zam::FFIELD(nffcall, 100000), testing::ExitedWithCode(zam::fatal_exit_status),
                    "checkpoint .*w.ffchk does not belong to this calculation");
        // A shortened file likewise.
        write_job(dir_, basis, "h       ");
        fs::resize_file(dir_ / "w.ffchk", 100);
        EXPECT_EXIT(zam::FFIELD(nffcall, 100000), testing::ExitedWithCode(zam::fatal_exit_status),
                    "does not belong to this calculation");
        // At set-up the stale file is not read, and it is replaced.
        nffcall = 0;
        listing([&] { zam::FFIELD(nffcall, 100000); });
        EXPECT_EQ(control_energy(dir_), first);
        EXPECT_EQ(fs::file_size(dir_ / "w.ffchk"), basis == "uff" ? 3176u : 1496u);
    }
    zam::freework();
}

} // namespace
