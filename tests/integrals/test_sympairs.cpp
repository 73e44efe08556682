// The symmetry switch and the shell and function images of the basis: the
// round trip of symoff and symon, tables of exactly 7 ncs and 7 ncf entries
// also without symmetry, the images of a water basis in C2v, the rebuild in
// place for the geometry of <job>.coord, new blocks for a larger basis, and
// the rebuild by the symmetry set-up after a geometry card.
#include "geometry/test_geometry_module_fixture.hpp"
#include "oracle_basis.hpp"

#include "core/pool.hpp"
#include "geometry/symsetup.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/sympairs.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/coord.hpp"

namespace {

using namespace geomtest;

// Water in the yz plane, two-fold axis along z: an s and a p shell on the
// oxygen, an s shell on each hydrogen. Functions: 1 O s, 2-4 O px py pz,
// 5 and 6 the hydrogen s functions.
onetest::Basis water_basis(double y = 1.43, double z = 1.11)
{
    return {{{8.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, y, z}}, {1.0, {0.0, -y, z}}},
            {{1, 1, {130.7, 23.8, 6.4}, {{0.15, 0.53, 0.44}}},
             {2, 1, {5.0, 1.2}, {{0.16, 0.6}}},
             {1, 2, {3.4, 0.62, 0.17}, {{0.15, 0.53, 0.44}}},
             {1, 3, {3.4, 0.62, 0.17}, {{0.15, 0.53, 0.44}}}}};
}

void use_codes(std::vector<std::int32_t> codes)
{
    zam::SymCnt& sym = zam::symcnt();
    sym.nsym = static_cast<std::int32_t>(codes.size());
    sym.codes.fill(0);
    std::copy(codes.begin(), codes.end(), sym.codes.begin());
}

std::vector<std::int32_t> table(const char* name, std::int64_t entries)
{
    const zam::I4View view = zam::i4view(zam::igetival(name), entries);
    std::vector<std::int32_t> values;
    for (std::int64_t k = 1; k <= entries; ++k)
        values.push_back(view.get(k));
    return values;
}

// Rows 1..nsym of a 7-row table, column by column.
std::vector<std::vector<std::int32_t>> rows(const std::vector<std::int32_t>& t, std::int64_t nsym)
{
    std::vector<std::vector<std::int32_t>> out(static_cast<std::size_t>(nsym));
    for (std::size_t col = 0; col < t.size() / 7; ++col)
        for (std::int64_t k = 0; k < nsym; ++k)
            out[static_cast<std::size_t>(k)].push_back(t[col * 7 + std::size_t(k)]);
    return out;
}

void write_coord(const onetest::Basis& basis)
{
    std::vector<std::string> names(basis.atoms.size(), "x");
    std::vector<double> xyz;
    std::vector<double> charges;
    for (const onetest::Atom& a : basis.atoms) {
        xyz.insert(xyz.end(), a.xyz.begin(), a.xyz.end());
        charges.push_back(a.charge);
    }
    const std::vector<double> masses(basis.atoms.size(), 1.0);
    const std::vector<std::int64_t> boundaries{0, std::int64_t(basis.atoms.size())};
    zam::WrCoord(std::int64_t(basis.atoms.size()), names, xyz, 1, boundaries, charges, masses);
}

using SymPairsTest = GeometryJob;

TEST_F(SymPairsTest, SwitchOffAndOnRestoresEveryCopy)
{
    for (const std::int32_t count : {0, 1, 3, 7}) {
        use_codes(std::vector<std::int32_t>(static_cast<std::size_t>(count), 1));
        zam::setival("nsym", count);
        zam::blksym().nsym = count;
        zam::blksym().symfac = 1.0 / (count + 1.0);

        zam::symoff();
        EXPECT_EQ(zam::igetival("nsym"), 0);
        EXPECT_EQ(zam::basdim().nsym, 0);
        EXPECT_EQ(zam::symcnt().nsym, 0);
        EXPECT_EQ(zam::blksym().nsym, 0);
        EXPECT_EQ(zam::blksym().symfac, 1.0);
        EXPECT_EQ(zam::igetival("nsymC"), count);

        zam::symon();
        EXPECT_EQ(zam::igetival("nsym"), count);
        EXPECT_EQ(zam::basdim().nsym, count);
        EXPECT_EQ(zam::symcnt().nsym, count);
        EXPECT_EQ(zam::blksym().nsym, count);
        EXPECT_EQ(zam::blksym().symfac, 1.0 / (count + 1.0));
        EXPECT_EQ(zam::symcnt().codes[0], count > 0 ? 1 : 0) << "the codes are left alone";
    }
}

TEST_F(SymPairsTest, SwitchKeepsTheSymmetryBeforeAnyIntegralSetUp)
{
    // The basis-dimension copy is still empty before the first integral
    // task; the count of the geometry step survives the round trip.
    zam::basdim().nsym = 0;
    use_codes({1, 2, 4});
    zam::symoff();
    zam::symon();
    EXPECT_EQ(zam::symcnt().nsym, 3);
    EXPECT_EQ(zam::igetival("nsym"), 3);
}

TEST_F(SymPairsTest, SwitchOnWithoutOffIsFatal)
{
    EXPECT_EXIT(zam::symon(), testing::ExitedWithCode(zam::fatal_exit_status), "no such value exists");
}

TEST_F(SymPairsTest, TablesOfTheBasisSizeAlsoWithoutSymmetry)
{
    const auto t = onetest::build_tables(water_basis());
    use_codes({});
    const zam::MemStat before = zam::memstat();
    zam::SymPairs(0);
    const zam::MemStat after = zam::memstat();
    // 7 ncs and 7 ncf four-byte integers, two to a word, and nothing else.
    EXPECT_EQ(after.requests - before.requests, 2);
    EXPECT_EQ(after.top - before.top, (7 * t.ncf + 1) / 2 + (7 * t.ncs + 1) / 2);
    EXPECT_EQ(table("SymShPr", 7 * t.ncs), std::vector<std::int32_t>(std::size_t(7 * t.ncs), 0));
    EXPECT_EQ(table("SymFunPr", 7 * t.ncf), std::vector<std::int32_t>(std::size_t(7 * t.ncf), 0));
}

TEST_F(SymPairsTest, ImagesOfAWaterBasisInC2v)
{
    const auto t = onetest::build_tables(water_basis());
    use_codes({1, 2, 4});
    zam::SymPairs(0);
    // Code 1 (x -> -x) is the molecular plane; codes 2 and 4 swap the
    // hydrogens. A p function takes the sign its coordinate gets.
    EXPECT_EQ(rows(table("SymShPr", 7 * t.ncs), 3),
              (std::vector<std::vector<std::int32_t>>{{1, 2, 3, 4}, {1, 2, 4, 3}, {1, 2, 4, 3}}));
    EXPECT_EQ(rows(table("SymFunPr", 7 * t.ncf), 3),
              (std::vector<std::vector<std::int32_t>>{
                  {1, -2, 3, 4, 5, 6}, {1, 2, -3, 4, 6, 5}, {1, -2, -3, 4, 6, 5}}));
}

TEST_F(SymPairsTest, RebuildInPlaceFollowsTheCoordinateFile)
{
    const auto t = onetest::build_tables(water_basis());
    use_codes({1, 2, 4});
    zam::SymPairs(0);
    const std::int32_t fun = zam::igetival("SymFunPr");
    const std::int32_t shell = zam::igetival("SymShPr");
    // A wider water in the job files: the rebuild loads it into the nuclear
    // table and the shell centres before it compares images.
    write_coord(water_basis(1.6, 0.9));
    zam::SymPairs(-1);
    EXPECT_EQ(zam::igetival("SymFunPr"), fun);
    EXPECT_EQ(zam::igetival("SymShPr"), shell);
    EXPECT_EQ(t.nuc.xyz(3), (std::array<double, 3>{0.0, -1.6, 0.9}));
    const std::int64_t first_h2 = t.inx.get(4, 1) + 1;
    EXPECT_EQ(t.basdat.get(first_h2, 12), -1.6);
    EXPECT_EQ(t.basdat.get(first_h2, 13), 0.9);
    EXPECT_EQ(rows(table("SymShPr", 7 * t.ncs), 3),
              (std::vector<std::vector<std::int32_t>>{{1, 2, 3, 4}, {1, 2, 4, 3}, {1, 2, 4, 3}}));
}

TEST_F(SymPairsTest, LargerBasisGetsNewBlocks)
{
    // Tables for a two-shell basis, a guard block right after them, then a
    // rebuild for the four-shell water basis.
    onetest::Basis small = water_basis();
    small.shells.resize(2);
    onetest::build_tables(small);
    use_codes({1, 2, 4});
    zam::SymPairs(0);
    const std::int32_t old_fun = zam::igetival("SymFunPr");
    const std::int64_t guard = zam::getmem(16);
    const std::span<double> sentinel = zam::work_span(guard, 16);
    std::fill(sentinel.begin(), sentinel.end(), 7.75);

    const auto t = onetest::build_tables(water_basis());
    write_coord(water_basis());
    zam::SymPairs(-1);
    EXPECT_NE(zam::igetival("SymFunPr"), old_fun);
    EXPECT_EQ(rows(table("SymFunPr", 7 * t.ncf), 3)[1], (std::vector<std::int32_t>{1, 2, -3, 4, 6, 5}));
    for (const double value : sentinel)
        ASSERT_EQ(value, 7.75);
}

TEST_F(SymPairsTest, GeometryStepRebuildsTheImagesOfAnExistingBasis)
{
    // The basis hangs on the atoms of the water written below in its own
    // (already standard) frame.
    onetest::build_tables(water_basis());
    Molecule m{{{"o", 8.0, {0.0, 0.0, 0.0}}, {"h", 1.0, {0.0, 1.43, 1.11}}, {"h", 1.0, {0.0, -1.43, 1.11}}}};
    write_job(m);
    run_geometry(zam::SymPairs);
    EXPECT_EQ(sympairs_calls, std::vector<int>{-1});
    ASSERT_EQ(zam::igetival("nsym"), 3);
    int exists = 0;
    zam::tstival("SymFunPr", exists);
    ASSERT_EQ(exists, 1);
    const std::vector<std::int32_t> shells = table("SymShPr", 7 * 4);
    // Whatever the orientation, the hydrogen shells swap under two of the
    // three operations and stay under one.
    int swaps = 0;
    for (std::int64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(shells[std::size_t(k)], 1);
        swaps += shells[std::size_t(2 * 7 + k)] == 4 ? 1 : 0;
    }
    EXPECT_EQ(swaps, 2);
}

TEST_F(SymPairsTest, GeometryStepLeavesABasisOfAnotherMoleculeAlone)
{
    // A basis on three atoms, then a diatomic: its images wait for the
    // basis card that must follow.
    onetest::build_tables(water_basis());
    write_job(nitrogen());
    run_geometry(zam::SymPairs);
    EXPECT_TRUE(sympairs_calls.empty());
    int exists = 1;
    zam::tstival("SymFunPr", exists);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(zam::igetival("nsym"), 7);
}

} // namespace
