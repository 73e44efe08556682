// The amplitude store of the local MP2 iterations: the offset table, the
// weak-domain offsets, the domain image lists, the amplitude files (plan,
// names, records, removal, the refusal of too many files) and the small
// block kernels.
#include "lmp2_resid_model.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2resid.hpp"
#include "mp2/local/lmp2store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace lmp2test;

std::vector<std::string> files_with(const std::filesystem::path& dir, const std::string& part)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

TEST(Lmp2AmpFiles, PlanOfFilesAndSlots)
{
    struct Case {
        std::int64_t munik, record_bytes, nfiles, per_file;
        std::vector<std::int32_t> file, record;
    };
    const Case cases[] = {
        // munik R exactly at the limit: two files
        {1000, 2147000, 2, 501, {}, {}},
        {10, 500000000, 3, 4, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2}, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2}},
        {5, 800, 1, 6, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        const zam::AmpFilePlan plan = zam::amp_file_plan(c.munik, c.record_bytes);
        EXPECT_EQ(plan.nfiles, c.nfiles) << c.munik;
        EXPECT_EQ(plan.per_file, c.per_file) << c.munik;
        if (!c.file.empty()) {
            EXPECT_EQ(plan.file, c.file);
            EXPECT_EQ(plan.record, c.record);
        }
    }
    EXPECT_EQ(zam::amp_path("/s/job", 0), "/s/job.Tlm");
    EXPECT_EQ(zam::amp_path("/s/job", 1), "/s/job.Tlm.01");
    EXPECT_EQ(zam::amp_path("/s/job", 10), "/s/job.Tlm.10");
}

class Lmp2AmpStore : public ModuleEnvironment {
protected:
    void TearDown() override
    {
        zam::amp_remove();
        ModuleEnvironment::TearDown();
    }
};

// Records go whole through the buffer; a short block reads back its own
// values; the files carry the local-amplitude name (not the MP2-gradient
// amplitude file's) and are gone after the removal.
TEST_F(Lmp2AmpStore, RecordsRoundTripAndFilesAreRemoved)
{
    std::ofstream(dir / "job.Tij") << "gradient amplitudes";
    std::vector<std::int32_t> units;
    const zam::AmpFilePlan plan = zam::amp_open(3, 4, 60, units);
    ASSERT_EQ(plan.nfiles, 1);
    EXPECT_EQ(units, (std::vector<std::int32_t>{60, 60, 60}));
    EXPECT_EQ(files_with(dir, ".Tlm"), std::vector<std::string>{"job.Tlm"});
    std::vector<double> buffer(16, 0.0), block(9), back(9, 0.0), full(16, 0.0);
    std::iota(block.begin(), block.end(), 1.5);
    zam::wrdirrec(block, buffer, 9, 16, plan.record[1], units[1]);
    zam::wrdirrec(std::vector<double>(16, -2.0), buffer, 16, 16, plan.record[2], units[2]);
    zam::rddirrec(back, buffer, 9, 16, plan.record[1], units[1]);
    EXPECT_EQ(back, block);
    zam::rddirrec(full, buffer, 16, 16, plan.record[2], units[2]);
    EXPECT_EQ(full, std::vector<double>(16, -2.0));
    const std::string out = report();
    EXPECT_NE(out.find("munik="), std::string::npos);
    EXPECT_NE(out.find(" files needed for amplitudes"), std::string::npos);
    zam::amp_remove();
    EXPECT_TRUE(files_with(dir, ".Tlm").empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "job.Tij"));
}

// More than eleven files: the run ends before any file is made.
TEST_F(Lmp2AmpStore, TooManyFilesEndTheRunLeavingNoFile)
{
    std::vector<std::int32_t> units;
    // 800 records of 2000^2 reals: 25.6e9 bytes, 12 files.
    EXPECT_EXIT(zam::amp_open(800, 2000, 60, units), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "too many files");
    EXPECT_NE(report().find(" files needed but only 11 allowed"), std::string::npos);
    EXPECT_TRUE(files_with(dir, ".Tlm").empty());
}

// Offsets: without symmetry the prefix sums of the block sizes (L - 1 = F);
// with symmetry an image gets the next representative's offset and takes no
// room; on disk the weak blocks alone from 0.
TEST_F(Lmp2AmpStore, OffsetTable)
{
    const Model model(WeakClass::A);
    for (const bool symmetry : {false, true})
        for (const bool incore : {true, false}) {
            SCOPED_TRACE(std::string(symmetry ? "sym " : "c1 ") + (incore ? "core" : "disk"));
            ModelTables t = model.layout(symmetry, true);
            std::vector<std::int32_t> to(t.uq.size() + 1, -1);
            const zam::TfulLayout lay =
                zam::tfulmap(model_nval, t.ns, t.nldom, to, 2, t.uq, t.npdom, t.nwdom, t.w, true, incore);
            i64 offset = 0, formal = 0, weak_room = 0;
            const i64 first = incore ? 1 : t.nstrong + 1;
            for (i64 p = 1; p <= t.nstrong + t.nweak; ++p) {
                const auto [rows, cols] = model.lists(t.ip[std::size_t(p - 1)], t.jp[std::size_t(p - 1)]);
                const i64 size = i64(rows.size() * cols.size());
                formal += size;
                if (p < first)
                    continue;
                const i64 index = incore ? p : p - t.nstrong;
                EXPECT_EQ(to[std::size_t(index - 1)], offset) << p;
                if (t.uq[std::size_t(p - 1)] >= 1) {
                    offset += size;
                    if (p > t.nstrong)
                        weak_room += size;
                }
            }
            EXPECT_EQ(lay.length, offset + 1);
            EXPECT_EQ(lay.formal, formal);
            EXPECT_EQ(lay.weak_length, weak_room);
            EXPECT_EQ(lay.listed, incore ? t.nstrong + t.nweak : t.nweak);
            if (!symmetry && incore) {
                EXPECT_EQ(lay.length - 1, lay.formal);
            }
            if (symmetry) {
                EXPECT_LT(lay.length - 1, lay.formal);
            }
        }
    const std::string out = report();
    EXPECT_NE(out.find("Additional storage for weak pairs: "), std::string::npos);
    EXPECT_NE(out.find("Formal dimension of all amplitudes: "), std::string::npos);
}

TEST_F(Lmp2AmpStore, OffsetListingAndQuietRuns)
{
    const Model model(WeakClass::B);
    ModelTables t = model.layout(false, false);
    std::vector<std::int32_t> to(t.uq.size() + 1, 0);
    zam::tfulmap(model_nval, t.ns, t.nldom, to, 2, t.uq, t.npdom, t.nwdom, t.w, false, true);
    EXPECT_EQ(report().find("Additional storage"), std::string::npos); // weak pairs excluded
    zam::tfulmap(model_nval, t.ns, t.nldom, to, 3, t.uq, t.npdom, t.nwdom, t.w, false, true);
    const std::string out = report();
    EXPECT_NE(out.find("itst(lpar),uniq(lpar),lpar...."), std::string::npos);
    // Four triples a line: (0, 1, 1) first.
    EXPECT_NE(out.find("\n          0    1    1"), std::string::npos);
}

TEST_F(Lmp2AmpStore, WeakDomainOffsets)
{
    const std::vector<std::int16_t> sizes = {3, 2, 3, 4};
    std::vector<std::int32_t> off_orb(5, -1), off_eig(4, -1);
    const zam::WeakOffsets w = zam::wdomoffs(4, sizes, off_orb, off_eig, 20, 1);
    EXPECT_EQ(off_orb, (std::vector<std::int32_t>{0, 9, 13, 22, 38}));
    EXPECT_EQ(off_eig, (std::vector<std::int32_t>{0, 3, 5, 8}));
    EXPECT_EQ(w.orbitals, 38);
    EXPECT_EQ(w.energies, 12);
    // average 3 of 15 virtual orbitals: 20 per cent
    EXPECT_NE(report().find("Average domains-size for weak pairs:"), std::string::npos);
    EXPECT_NE(report().find("3.0000000000000000E+000  2.0000000000000000E+001 % of full"), std::string::npos)
        << report();
    const zam::WeakOffsets none = zam::wdomoffs(0, sizes, off_orb, off_eig, 20, 1);
    EXPECT_EQ(none.orbitals, 0);
    EXPECT_EQ(none.energies, 0);
}

// IMG holds the unsigned image of every domain function, slot by slot.
TEST_F(Lmp2AmpStore, DomainImageLists)
{
    const Model model(WeakClass::A);
    const ModelTables t = model.layout(true, true);
    const auto check = [&](std::span<const std::int16_t> list, i64 n, i64 slot) {
        for (i64 a = 0; a < n; ++a)
            EXPECT_EQ(t.img[std::size_t((slot - 1) * t.maxdom + a)],
                      std::abs(Model::fimg[list[std::size_t(a)] - 1]))
                << slot << " " << a;
    };
    for (i64 i = 1; i <= model_nval; ++i) {
        check(std::span(t.ldom).subspan(std::size_t((i - 1) * model_ncf)), t.nldom[std::size_t(i - 1)], i);
        check(std::span(t.wdom).subspan(std::size_t((i - 1) * model_ncf)), t.nwdom[std::size_t(i - 1)],
              t.nstrong + i);
    }
    for (std::size_t d = 0; d < t.npdom.size(); ++d)
        check(std::span(t.pdom).subspan(d * model_ncf), t.npdom[d], model_nval + i64(d) + 1);
    // A domain longer than the table's rows ends the run.
    std::vector<std::int16_t> img(4, 0);
    const std::vector<std::int16_t> one = {5};
    EXPECT_EXIT(zam::mkimglist(t.symfunpr, t.ldom, t.nldom, model_nval, model_ncf, img, 1, 1, t.npdom, t.pdom,
                               t.wdom, t.nwdom, false, t.ns, t.nstrong),
                ::testing::ExitedWithCode(zam::fatal_exit_status), "");
}

TEST(Lmp2BlockKernels, SmallKernels)
{
    // subhtr: symmetric X -> X/2, antisymmetric X -> 3X/2
    std::vector<double> sym = {1, 2, 2, 5}, anti = {0, 3, -3, 0};
    zam::subhtr(sym, 2);
    zam::subhtr(anti, 2);
    EXPECT_EQ(sym, (std::vector<double>{0.5, 1, 1, 2.5}));
    EXPECT_EQ(anti, (std::vector<double>{0, 4.5, -4.5, 0}));
    // vdot over nothing is 0
    const std::vector<double> x = {1, 2, 3};
    EXPECT_EQ(zam::vdot(x, x, 0), 0.0);
    EXPECT_EQ(zam::vdot(x, x, 3), 14.0);
    // gettsq with n = 0 copies nothing; gettij/rtdot4/addrij by offset
    std::vector<double> tful = {9, 1, -2, 3, 0.5, 7};
    const std::vector<std::int32_t> to = {0, 1, 5};
    std::vector<double> t(4, -1.0);
    zam::gettsq(tful, t, 2, 0, to);
    EXPECT_EQ(t, std::vector<double>(4, -1.0));
    zam::gettsq(tful, t, 2, 2, to);
    EXPECT_EQ(t, (std::vector<double>{1, -2, 3, 0.5}));
    EXPECT_EQ(zam::rtdot4(tful, t, 2, 2, 2, to), 4.0 * (1 + 4 + 9 + 0.25));
    zam::addrij(tful, t, 3, 0, to);
    EXPECT_EQ(tful[5], 7.0);
    std::vector<double> zero(6, 0.0);
    zam::tfuladd(zero, t, 2, 4, to);
    EXPECT_EQ(std::vector<double>(zero.begin() + 1, zero.begin() + 5), t);
    // pairdims
    const std::vector<std::int16_t> sizes = {4, 7, 2};
    const zam::PairDims d = zam::pairdims(3, 2, sizes, 10);
    EXPECT_EQ(d.ni, 2);
    EXPECT_EQ(d.nj, 7);
    EXPECT_EQ(d.oi, 21);
    EXPECT_EQ(d.oj, 11);
    // tdenom: R(j, i) := -R(j, i)/(e_j + e_i + shift), largest |X|
    std::vector<double> r = {2, 4, 6, 8};
    const std::vector<double> e = {1, 3};
    EXPECT_EQ(zam::tdenom(r, std::vector<double>{0.5, -9, 2, 1}, 2, e, 0.0), 9.0);
    EXPECT_EQ(r, (std::vector<double>{-1, -1, -1.5, -4.0 / 3.0}));
}

// rijfwd and rmoback are inverse for orthonormal columns; rectangular forms
// give orbi^T R orbi and orbi Rmo orbi^T.
TEST(Lmp2BlockKernels, PseudoCanonicalTransformations)
{
    const double c = std::cos(0.3), s = std::sin(0.3);
    const std::vector<double> orbi = {c, s, -s, c}; // rotation, 2 x 2
    const std::vector<double> r = {1, 2, 3, 4};
    std::vector<double> rmo(4), back(4);
    zam::rijfwdsq(orbi, r, rmo, 2);
    zam::rmobacksq(orbi, rmo, back, 2);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(back[k], r[k], 1e-14);
    // 3 x 1: orbi = (1, 2, 0)^T
    const std::vector<double> col = {1, 2, 0};
    const std::vector<double> r3 = {1, 0, 0, 0, 1, 0, 0, 0, 5};
    std::vector<double> m1(1);
    zam::rijfwd(col, r3, m1, 3, 1);
    EXPECT_EQ(m1[0], 5.0);
    std::vector<double> r33(9);
    zam::rmoback(col, std::vector<double>{2.0}, r33, 3, 1);
    EXPECT_EQ(r33, (std::vector<double>{2, 4, 0, 4, 8, 0, 0, 0, 0}));
}

// scatadd is the inverse of the gather; zerosub clears exactly the listed
// block.
TEST(Lmp2BlockKernels, ScatterAndClear)
{
    std::vector<double> a(16, 1.0);
    const std::vector<std::int16_t> rows = {4, 2}, cols = {1, 3, 4};
    const std::vector<double> b = {1, 2, 3, 4, 5, 6};
    zam::scatadd(a, b, 4, 2, 3, rows, cols);
    std::vector<double> g(6);
    zam::gathsub(a, g, 4, 2, 3, rows, cols);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(g[k], b[k] + 1.0);
    const std::vector<std::int16_t> list = {2, 4};
    zam::zerosub(a, 4, 2, list);
    for (i64 col = 1; col <= 4; ++col)
        for (i64 row = 1; row <= 4; ++row) {
            const bool listed = (row == 2 || row == 4) && (col == 2 || col == 4);
            if (listed) {
                EXPECT_EQ(a[ix(row, col, 4)], 0.0);
            } else {
                EXPECT_NE(a[ix(row, col, 4)], 0.0);
            }
        }
}

} // namespace
