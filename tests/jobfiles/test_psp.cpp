// Nuclear charges of ECP atoms: charges from the ECP table in memory, full
// charges back for atoms listed in the basis files without an ECP now, the
// totals of nucparam, and the failures that end the run.
#include "jobfiles/psp.hpp"

#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/neighbours.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int unit = 62;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A basis file whose $npseud section lists the given atoms; the second
// number (core electrons) is deliberately not the table's.
std::string basis_with_ecps(const std::vector<int>& atoms)
{
    std::string text = "$nbasis     10\n$nshell      4\n$nprim      12\n";
    if (!atoms.empty()) {
        text += "$npseud " + std::string(6 - std::to_string(atoms.size()).size(), ' ') + std::to_string(atoms.size()) +
                "\n";
        for (int atom : atoms)
            text += "   " + std::to_string(atom) + "   99\n";
    }
    return text + "$basis\nfor       H\ns      1.0  1.0\n$end\n";
}

// HBr-like molecules in a fresh parameter store and work array, in a
// directory of their own.
class PspCharges : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_psp" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("hbr");
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setrval("10-8", 1.0e-8);
        zam::allocmem(2000);
    }

    void TearDown() override
    {
        zam::freework();
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // Atoms with names and charges; coordinates 2 bohr apart along z.
    void atoms(const std::vector<std::pair<const char*, double>>& list)
    {
        nuc_words_.assign(5 * list.size(), 0.0);
        nuc_ = zam::NucTable(nuc_words_);
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::int64_t atom = std::int64_t(k) + 1;
            nuc_.set_name(atom, list[k].first);
            nuc_.set_charge(atom, list[k].second);
            nuc_.set_xyz(atom, std::array<double, 3>{0.0, 0.0, 2.0 * double(k)});
        }
    }

    // The ECP record table: (centre, core electrons) per record.
    void ecps(const std::vector<std::pair<int, int>>& records)
    {
        constexpr std::int64_t maxlpsp = 3;
        const std::int64_t count = std::int64_t(records.size()) * (maxlpsp + 6);
        const std::int64_t index = zam::getimem(count);
        const zam::I4View table = zam::i4view(index, count);
        for (std::size_t n = 0; n < records.size(); ++n) {
            const std::int64_t base = std::int64_t(n) * (maxlpsp + 6);
            table.set(base + 1, 2);
            table.set(base + 2, records[n].second);
            table.set(base + 3, records[n].first);
        }
        zam::setival("npsp", std::int32_t(records.size()));
        zam::setival("iiecpdat", std::int32_t(index));
        zam::setival("maxlpsp", std::int32_t(maxlpsp));
    }

    void masses(const std::vector<double>& values, std::int32_t ndum)
    {
        const std::int64_t index = zam::getmem(std::int64_t(values.size()));
        std::copy(values.begin(), values.end(), zam::work_span(index, std::int64_t(values.size())).begin());
        zam::setival("mass", std::int32_t(index));
        zam::setival("ndum", ndum);
    }

    std::vector<double> charges() const
    {
        std::vector<double> q;
        for (std::int64_t atom = 1; atom <= nuc_.natoms(); ++atom)
            q.push_back(nuc_.charge(atom));
        return q;
    }

    std::vector<double> nuc_words_;
    zam::NucTable nuc_;
    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(PspCharges, BromineWithTenCoreElectronsGets25)
{
    atoms({{"Br1", 35.0}, {"H2", 1.0}});
    ecps({{1, 10}});
    masses({78.9183371, 1.00782503}, 0);
    zam::PspCharges(unit, nuc_, 2);
    EXPECT_EQ(charges(), (std::vector<double>{25.0, 1.0}));
    EXPECT_EQ(zam::rgetrval("qtot"), 26.0);
    EXPECT_DOUBLE_EQ(zam::rgetrval("weig"), 78.9183371 + 1.00782503);
    // -(25 * 24.4 * 1.95 + 1 * 0.4 * 1.038)
    EXPECT_NEAR(zam::rgetrval("eapr"), -1189.9152, 1e-10);
    EXPECT_FALSE(zam::io::is_open(unit));
}

TEST_F(PspCharges, ChargesFollowTheTableNotTheFiles)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ecp_records;
        std::vector<int> basis_atoms;  // $npseud of <job>.basis; none: no file
        std::vector<int> basis2_atoms; // of <job>.basis2
        bool basis_file;
        bool basis2_file;
        std::vector<double> expected;
    };
    // Br1 I2 H3 with charges left over from an earlier basis.
    const Case cases[] = {
        {"two ECP atoms, listed in the new file", {{1, 28}, {2, 46}}, {1, 2}, {}, true, false, {7.0, 7.0, 0.5}},
        {"last record of an atom counts", {{1, 10}, {1, 28}}, {1}, {}, true, false, {7.0, 3.0, 0.5}},
        {"no ECP now: listed atoms get Z back", {}, {1}, {2}, true, true, {35.0, 53.0, 0.5}},
        {"no basis files: only the table", {{2, 28}}, {}, {}, false, false, {9.0, 25.0, 0.5}},
        {"file of another molecule: foreign atoms passed over", {}, {}, {9, 1, 0}, true, true, {35.0, 3.0, 0.5}},
    };
    for (const Case& c : cases) {
        atoms({{"Br1", 9.0}, {"I2", 3.0}, {"H3", 0.5}});
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        if (!c.ecp_records.empty())
            ecps(c.ecp_records);
        fs::remove("hbr.basis");
        fs::remove("hbr.basis2");
        if (c.basis_file)
            spit("hbr.basis", basis_with_ecps(c.basis_atoms));
        if (c.basis2_file)
            spit("hbr.basis2", basis_with_ecps(c.basis2_atoms));
        zam::PspCharges(unit, nuc_, 3);
        EXPECT_EQ(charges(), c.expected) << c.name;
        // Calling again changes nothing.
        zam::PspCharges(unit, nuc_, 3);
        EXPECT_EQ(charges(), c.expected) << c.name;
    }
}

// An old basis file that lists a ghost (charge 0.0) or an atom of
// fractional charge gives neither the element's charge: neither was ever a
// lowered one. The atom listed beside them still gets Z back.
TEST_F(PspCharges, GhostsAndFractionalChargesAreNotGivenTheElement)
{
    atoms({{"Br1", 0.0}, {"I2", 25.0}, {"H3", 0.5}});
    spit("hbr.basis2", basis_with_ecps({1, 2, 3}));
    zam::PspCharges(unit, nuc_, 3);
    EXPECT_EQ(charges(), (std::vector<double>{0.0, 53.0, 0.5}));
}

TEST_F(PspCharges, MissingNpspIsCreatedAndTotalsNeedNdumAndMass)
{
    atoms({{"Br1", 25.0}, {"H2", 1.0}});
    spit("hbr.basis2", basis_with_ecps({1}));
    zam::setrval("qtot", -1.0);
    zam::setival("ndum", 0); // no `mass`: the totals stay
    zam::PspCharges(unit, nuc_, 2);
    EXPECT_EQ(zam::igetival("npsp"), 0);
    EXPECT_EQ(charges(), (std::vector<double>{35.0, 1.0}));
    EXPECT_EQ(zam::rgetrval("qtot"), -1.0);

    // With both, over the real atoms only: the dummy third atom is left out.
    atoms({{"Br1", 25.0}, {"H2", 1.0}, {"X3", 0.0}});
    masses({79.0, 1.0, 1000.0}, 1);
    zam::PspCharges(unit, nuc_, 3);
    EXPECT_EQ(zam::rgetrval("qtot"), 36.0);
    EXPECT_EQ(zam::rgetrval("weig"), 80.0);
}

// A basis file cut before its end line holds no basis to pair with
// anything: each is set aside with one line naming it, and the charges come
// from the table alone.
TEST_F(PspCharges, CutBasisFilesAreSetAside)
{
    atoms({{"Br1", 25.0}, {"H2", 1.0}});
    zam::setival("iout", 6);
    spit("hbr.basis", "$nbasis 1\n$basis\nfor       H\n");
    spit("hbr.basis2", "$nbasis 1\n$nshell 1\n");
    testing::internal::CaptureStdout();
    zam::PspCharges(unit, nuc_, 2);
    zam::io::flush_unit(6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Job file hbr.basis set aside as hbr.basis.old (it ends before its $end line): a basi card has to "
              "give the basis\n"
              " Job file hbr.basis2 set aside as hbr.basis2.old (it ends before its $end line): the orbitals of the "
              "last run are not read\n");
    EXPECT_FALSE(fs::exists("hbr.basis"));
    EXPECT_FALSE(fs::exists("hbr.basis2"));
    EXPECT_EQ(charges(), (std::vector<double>{25.0, 1.0}));
}

TEST_F(PspCharges, FailuresEndTheRun)
{
    atoms({{"Br1", 35.0}, {"H2", 1.0}});
    ecps({{3, 10}});
    EXPECT_EXIT(zam::PspCharges(unit, nuc_, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "ECP centre outside the atoms");

    atoms({{"Zz1", 35.0}, {"H2", 1.0}});
    ecps({{1, 10}});
    EXPECT_EXIT(zam::PspCharges(unit, nuc_, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unidentified atomic symbol");

    atoms({{"Na1", 11.0}, {"H2", 1.0}});
    ecps({{1, 12}});
    EXPECT_EXIT(zam::PspCharges(unit, nuc_, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "More core electrons than the nuclear charge");
}

TEST_F(PspCharges, NucleiTooCloseAreReportedAndFatal)
{
    atoms({{"Br1", 35.0}, {"H2", 1.0}, {"H3", 1.0}});
    nuc_.set_xyz(3, std::array<double, 3>{0.0, 0.0, 2.0 + 5.0e-9});
    masses({79.0, 1.0, 1.0}, 0);
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, "hbr.out");
            zam::PspCharges(unit, nuc_, 3);
        },
        testing::ExitedWithCode(zam::fatal_exit_status),
        "Error no. 20 in nucparam[^\n]*\n *atoms 2 and 3 are at one place \\(closer than 1.0E-08 bohr\\)");
    EXPECT_EQ(slurp("hbr.out"), " nuclei i and j are too close    2   3\n");
}

TEST(GetPspCentre, RecordsInAndOutOfRange)
{
    std::vector<std::int32_t> words{0, 10, 4, 0, 0, 0, 0, 28, 7, 0, 0, 0};
    const zam::I4View table(reinterpret_cast<std::byte*>(words.data()), 12);
    EXPECT_EQ(zam::get_psp_centre(table, 0, 2, 1), 4);
    EXPECT_EQ(zam::get_psp_centre(table, 0, 2, 2), 7);
    EXPECT_EQ(zam::get_psp_core(table, 0, 2, 2), 28);
    for (std::int64_t n : {0, 3})
        EXPECT_EXIT(zam::get_psp_centre(table, 0, 2, n), testing::ExitedWithCode(zam::fatal_exit_status),
                    "Error no. 1 in get_psp_centre[^\n]*\n *n is out of range parameters:" + std::to_string(n) +
                        " 2");
}

} // namespace
