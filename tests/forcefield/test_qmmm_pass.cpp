// One QM/MM pass below the card loop: the force field of ethane's full
// system, then the pass, which leaves the model system (QM methyl and its
// link hydrogen) in the job files and its masses in the mass vector of the
// work array, where the cards that follow without a geometry step find
// them. A mass vector too small for the molecule is left alone.
#include "common/test_scratch.hpp"
#include "core/constants.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/ffield.hpp"
#include "forcefield/qmmm.hpp"
#include "jobfiles/coord.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class QmmmPass : public testing::Test {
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
        zam::io::open_unit(6, (dir_ / "listing").string(), zam::io::Status::Replace);
        zam::allocmem(400000);
    }
    void TearDown() override
    {
        zam::io::close_unit(6);
        zam::freework();
    }

    // Ethane, C1 and its hydrogens the QM layer (bohr), with the masses the
    // geometry step would have put into the job files.
    void write_ethane() const
    {
        const double a = 1.8897259886;
        const std::vector<double> xyz{0,          0, 0,          1.028 * a,  0,          -0.363 * a,
                                      -0.514 * a, 0.8903 * a, -0.363 * a, -0.514 * a, -0.8903 * a, -0.363 * a,
                                      0,          0, 1.54 * a,   -1.028 * a, 0,          1.903 * a,
                                      0.514 * a,  0.8903 * a, 1.903 * a,  0.514 * a,  -0.8903 * a, 1.903 * a};
        std::vector<std::string> names;
        std::vector<double> charges, masses;
        for (int k = 0; k < 8; ++k) {
            names.push_back(k % 4 == 0 ? "c       " : "h       ");
            charges.push_back(k % 4 == 0 ? 6.0 : 1.0);
            masses.push_back(k % 4 == 0 ? 12.0 : 1.5); // 1.5: not the link atom's mass
        }
        const std::vector<std::int64_t> bounds{0, 4, 8};
        zam::WrCoord(8, names, xyz, 2, bounds, charges, masses);
        std::ofstream(dir_ / "w.control") << "$natoms     8\n$nmol     2\n$print      1\n$basis  sybyl_5.2\n"
                                          << "$fftype      0\n$vdw_cutoff        10.0000000000\n$end\n";
        std::ofstream(dir_ / "w.sym") << "$natoms     8\n$ntrans     1\n$end\n";
    }
    fs::path dir_;
};

TEST_F(QmmmPass, ModelSystemMassesReachTheMassVector)
{
    write_ethane();
    // The mass vector of the full system, as the geometry step leaves it.
    const std::int64_t mass = zam::getmem(8);
    zam::setival("mass", static_cast<std::int32_t>(mass));
    std::fill_n(zam::work_span(mass, 8).begin(), 8, -1.0);
    std::int32_t nffcall = 0;
    const zam::MemStat before = zam::memstat();
    zam::FFIELD(nffcall, before.length - before.top);
    ASSERT_EQ(zam::QMMMRUN(before.length - before.top), 1);
    EXPECT_EQ(zam::igetival("na"), 5);
    const std::span<double> m = zam::work_span(mass, 8);
    EXPECT_EQ(m[0], 12.0);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(m[k], 1.5) << k;
    EXPECT_EQ(m[4], 1.00794); // the link hydrogen
    for (int k = 5; k < 8; ++k)
        EXPECT_EQ(m[k], -1.0) << "beyond the model system " << k;
}

TEST_F(QmmmPass, MassVectorOfASmallerMoleculeIsLeftAlone)
{
    write_ethane();
    const std::int64_t mass = zam::getmem(3);
    const std::int64_t guard = zam::getmem(1);
    zam::setival("mass", static_cast<std::int32_t>(mass));
    std::fill_n(zam::work_span(mass, 4).begin(), 4, -1.0);
    std::int32_t nffcall = 0;
    const zam::MemStat before = zam::memstat();
    zam::FFIELD(nffcall, before.length - before.top);
    ASSERT_EQ(zam::QMMMRUN(before.length - before.top), 1);
    for (double v : zam::work_span(mass, 3))
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(zam::work_span(guard, 1)[0], -1.0);
}

} // namespace
