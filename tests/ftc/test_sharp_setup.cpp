// The sharp-grid set-up: partners, union, core and outer ranges on a
// hand-worked fixture and on water 6-31G* as the program's own cards set it
// up; the window; the file <scrf>.sharpgrd record by record; and the
// refusals (an unknown sharp type, a scale block too short, a file that
// cannot be opened or written).
#include "ftc/sharp_setup.hpp"

#include "basis/shells.hpp"
#include "common/test_scratch.hpp"
#include "core/fatal_matcher.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "ftc/grids.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_functions.hpp"
#include "probe/probe_job.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::int32_t> ints(const zam::I4View& v)
{
    std::vector<std::int32_t> out;
    for (std::int64_t k = 1; k <= v.size(); ++k)
        out.push_back(v.get(k));
    return out;
}

zam::I4View filled(const std::vector<std::int32_t>& values)
{
    const auto n = std::int64_t(values.size());
    const zam::I4View v = zam::i4view(zam::getimem(n), n);
    for (std::int64_t k = 1; k <= n; ++k)
        v.set(k, values[std::size_t(k - 1)]);
    return v;
}

// Shells given by type, last exponent and centre, one primitive each.
struct HandBasis {
    zam::InxTable inx;
    zam::BasdatTable basdat;
};

HandBasis hand_basis(const std::vector<std::array<double, 4>>& shells)
{
    const auto ncs = std::int64_t(shells.size());
    HandBasis b;
    b.inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
    b.basdat = zam::BasdatTable(zam::work_span(zam::getmem(zam::basdat_words * ncs), zam::basdat_words * ncs));
    for (std::int64_t i = 1; i <= ncs; ++i) {
        const auto& s = shells[std::size_t(i - 1)];
        b.inx.set(i, 1, std::int32_t(i - 1));
        b.inx.set(i, 5, std::int32_t(i));
        b.inx.set(i, 12, 1);
        b.basdat.set(i, 1, s[0]);
        for (std::int64_t a = 0; a < 3; ++a)
            b.basdat.set(i, 11 + a, s[std::size_t(a + 1)]);
    }
    return b;
}

TEST(FtcSharpSetup, HandWorkedPartnersAndRanges)
{
    // Shell 1 sharp at the origin; shell 2 diffuse on the same centre (a
    // partner by the identical centre, though its extent is set to 0);
    // shell 3 sharp and alone 30 bohr away; shell 4 diffuse, 5 bohr from
    // shell 1 with extents 2 + 3.5 > 5 (a partner of 1, not of 3).
    zam::allocmem(100000);
    const HandBasis b = hand_basis({{50.0, 0, 0, 0}, {0.1, 0, 0, 0}, {40.0, 30, 0, 0}, {0.2, 0, 5, 0}});
    const std::vector<double> extent2{2.0, 0.0, 1.5, 3.5};
    const zam::I4View sharps = filled({1, 3});
    const zam::I4View counts = filled({0, 0});
    std::int32_t maxovs = -1;
    zam::count_sharp_overlaps(4, 2, b.basdat, b.inx, extent2, sharps, counts, maxovs);
    EXPECT_EQ(ints(counts), (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(maxovs, 3);

    // Own second ranges: shell 1 spans 8 points, shell 3 4 points.
    const zam::I4View ranges2 = filled({11, 19, 11, 19, 11, 19, //
                                        1, 40, 2, 39, 3, 38,     //
                                        90, 94, 10, 14, 20, 24,  //
                                        5, 30, 20, 45, 6, 29});
    const zam::I4View partners = filled(std::vector<std::int32_t>(6, 0));
    const zam::I4View core = filled(std::vector<std::int32_t>(12, 0));
    const zam::I4View outer = filled(std::vector<std::int32_t>(12, 0));
    zam::sharp_taper(4, 2, b.basdat, b.inx, extent2, sharps, maxovs, partners, ranges2, core, outer, 1, 0);
    // Partners ascending, the shell itself included; column 2 has one row.
    EXPECT_EQ(ints(partners), (std::vector<std::int32_t>{1, 2, 4, 3, 0, 0}));
    // Union of shell 1 with 2 and 4; shell 3 keeps its own range.
    const std::vector<std::int32_t> after = ints(ranges2);
    EXPECT_EQ(std::vector<std::int32_t>(after.begin(), after.begin() + 6),
              (std::vector<std::int32_t>{1, 40, 2, 45, 3, 38}));
    EXPECT_EQ(std::vector<std::int32_t>(after.begin() + 12, after.begin() + 18),
              (std::vector<std::int32_t>{90, 94, 10, 14, 20, 24}));
    // Shell 1: half 4, r = 6, centre 15: core 9..21, outer (w = 4) 5..25,
    // far inside the union, so the box is the outer range, not the union.
    // Shell 3: half 2, r = 3, centres 92, 12, 22: every range is cut back
    // to the union, which is its own range.
    EXPECT_EQ(ints(core), (std::vector<std::int32_t>{9, 21, 9, 21, 9, 21, 90, 94, 10, 14, 20, 24}));
    EXPECT_EQ(ints(outer), (std::vector<std::int32_t>{5, 25, 5, 25, 5, 25, 90, 94, 10, 14, 20, 24}));
    const zam::SharpBox box = zam::sharp_box(1, 1, ranges2, outer, 1);
    EXPECT_EQ(box.lo, (std::array<std::int32_t, 3>{5, 5, 5}));
    EXPECT_EQ(box.n, (std::array<std::int32_t, 3>{21, 21, 21}));
    // Without the core cut the box is the union.
    const zam::SharpBox whole = zam::sharp_box(1, 1, ranges2, outer, 0);
    EXPECT_EQ(whole.lo, (std::array<std::int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(whole.n, (std::array<std::int32_t, 3>{40, 44, 36}));
    zam::freework();
}

TEST(FtcSharpSetup, WindowEdges)
{
    // The stored coefficients against the closed form of the rising edge
    // 20u^3 - 45u^4 + 36u^5 - 10u^6 (u = t/w) and its mirror image.
    zam::allocmem(10000);
    const HandBasis b = hand_basis({{1.0, 0, 0, 0}});
    const std::vector<double> extent2{1.0};
    for (const auto& [final_density, width] : {std::pair{0, 4.0}, std::pair{1, 10.0}}) {
        const zam::I4View none = filled({0});
        zam::sharp_taper(1, 0, b.basdat, b.inx, extent2, none, 0, none, filled(std::vector<std::int32_t>(6, 0)),
                         none, none, 1, final_density);
        const auto& c = zam::sharp_window().words;
        EXPECT_EQ(c[0], width);
        for (double t = 0.0; t <= width; t += 0.5) {
            const double u = t / width;
            const double rise = u * u * u * (20.0 - 45.0 * u + 36.0 * u * u - 10.0 * u * u * u);
            const double b_edge = (((c[4] * t + c[5]) * t + c[6]) * t + c[7]) * t * t * t;
            const double a_edge = 1.0 + ((c[1] * t + c[2]) * t + c[3]) * t * t * t * t;
            EXPECT_NEAR(b_edge, rise, 1e-13) << t;
            const double v = 1.0 - u;
            EXPECT_NEAR(a_edge, v * v * v * (20.0 - 45.0 * v + 36.0 * v * v - 10.0 * v * v * v), 1e-13) << t;
        }
    }
    zam::freework();
}

// Water 6-31G* from its deck, partitioned at level 6.
struct Water {
    std::int32_t ncs = 0, ncspl = 0, ncfpl = 0, unit = 0;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbas = 0, imulti = 0;
    fs::path dir;
};

Water water()
{
    Water w;
    w.dir = zamtest::test_scratch_directory();
    // A deck still open from an earlier test would be read on from its end.
    zam::io::close_unit(zam::job_units().inp);
    probejob::start_job(fs::path(ZAM_TEST_DATA) / "water_631gs.inp", w.dir, 3000000, 6, 7);
    probejob::read_deck([](const std::string&) {});
    w.ncs = zam::igetival("ncs");
    zam::ftc_partition(6, 0.0, w.unit, w.isharp, w.ncspl, w.ncfpl, w.isize, w.ishells, w.irest, w.iflags, w.itype,
                       w.iplbas, w.imulti, 1);
    return w;
}

struct SharpSetup {
    double lxmin = 0, lxmax = 0, lymin = 0, lymax = 0, lzmin = 0, lzmax = 0, lxo = 0, lyo = 0, lzo = 0;
    double lxe = 0, lye = 0, lze = 0, pldmax = 0;
    std::int32_t npwx = 0, npwy = 0, npwz = 0, npwxe = 0, npwye = 0, npwze = 0, maxovs = 0;
    std::int64_t iranges = 0, iranges2 = 0, iovs = 0, inovs = 0, iscales = 0, icore = 0, iouter = 0;
    std::int64_t nscales = 0; // size of the scale block: the words before the next request
};

SharpSetup run_setup(const Water& w, std::int32_t ncspl, double griddens, double griddf)
{
    SharpSetup s;
    zam::ftc_sharp_setup(griddens, 6, 6, 6, ncspl, w.ncfpl, w.unit, w.isharp, w.isize, w.ishells, w.itype, w.iplbas,
                         s.lxmin, s.lxmax, s.lymin, s.lymax, s.lzmin, s.lzmax, s.lxo, s.lyo, s.lzo, s.lxe, s.lye,
                         s.lze, s.pldmax, s.npwx, s.npwy, s.npwz, s.npwxe, s.npwye, s.npwze, 0, s.iranges, s.iranges2,
                         s.maxovs, s.iovs, s.inovs, s.iscales, 1, s.icore, s.iouter, griddf);
    s.nscales = zam::getmem(0) - s.iscales;
    zam::retmem(1);
    return s;
}

std::vector<std::vector<std::int32_t>> read_records(const fs::path& file)
{
    std::vector<std::vector<std::int32_t>> out;
    const int unit = zam::io::free_unit(60);
    zam::io::open_unit(unit, file.string(), zam::io::Status::Old, zam::io::Form::Unformatted);
    std::vector<std::byte> bytes;
    while (zam::io::read_record(unit, bytes)) {
        zam::io::RecordReader r(bytes);
        out.push_back(r.i4s(std::int64_t(bytes.size()) / 4));
    }
    zam::io::close_unit(unit);
    return out;
}

TEST(FtcSharpSetup, WaterPartnersBoxesAndFile)
{
    const Water w = water();
    ASSERT_EQ(w.ncspl, 4); // shells 1 (O 1s), 2, 3 (H 1s), 6 (O 2sp)
    const zam::I4View sharps = zam::i4view(w.ishells, w.ncspl);
    const std::int64_t n6 = 6 * std::int64_t(w.ncs);

    // The second ranges before the set-up widens them.
    std::vector<double> table(zam::range_words), e1(std::size_t(w.ncs)), e2(std::size_t(w.ncs));
    zam::set_range_table(table);
    const zam::I4View r1 = zam::i4view(zam::getimem(n6), n6);
    const zam::I4View own = zam::i4view(zam::getimem(n6), n6);
    double box[6];
    std::int32_t npw[3];
    zam::sharp_grid_ranges(w.ncs, zam::published_basdat(), zam::published_inx(), table, e1, box[0], box[1], box[2],
                           box[3], box[4], box[5], r1, 6, 2.75, e2, own, 6, npw[0], npw[1], npw[2]);
    const std::vector<std::int32_t> before = ints(own);

    const SharpSetup s = run_setup(w, w.ncspl, 2.75, 3.75);
    EXPECT_EQ(s.npwx, npw[0]);
    EXPECT_EQ(zam::sharp_window().width(), 4.0);
    const zam::I4View counts = zam::i4view(s.inovs, w.ncspl);
    const zam::I4View partners = zam::i4view(s.iovs, std::int64_t(s.maxovs) * w.ncspl);
    const zam::I4View unions = zam::i4view(s.iranges2, n6);
    const zam::I4View core = zam::i4view(s.icore, 6 * std::int64_t(w.ncspl));
    const zam::I4View outer = zam::i4view(s.iouter, 6 * std::int64_t(w.ncspl));
    std::vector<std::vector<std::int32_t>> lists;
    for (std::int32_t k = 1; k <= w.ncspl; ++k) {
        std::vector<std::int32_t> list;
        for (std::int32_t p = 1; p <= counts.get(k); ++p)
            list.push_back(partners.get(p + std::int64_t(s.maxovs) * (k - 1)));
        EXPECT_TRUE(std::ranges::is_sorted(list));
        EXPECT_NE(std::ranges::find(list, sharps.get(k)), list.end()) << "sharp shell " << k;
        lists.push_back(list);
    }
    // O 1s and O 2sp (shells 1 and 6) list each other.
    EXPECT_NE(std::ranges::find(lists[0], 6), lists[0].end());
    EXPECT_NE(std::ranges::find(lists[3], 1), lists[3].end());

    // Each union is the hull of the partners' ranges, earlier sharp
    // partners taken as already widened: O 2sp sees the union of O 1s.
    std::vector<std::int32_t> seen = before;
    for (std::int32_t k = 1; k <= w.ncspl; ++k) {
        const std::int32_t shell = sharps.get(k);
        for (std::int32_t axis = 0; axis < 3; ++axis) {
            std::int32_t lo = seen[std::size_t(6 * (shell - 1) + 2 * axis)];
            std::int32_t hi = seen[std::size_t(6 * (shell - 1) + 2 * axis + 1)];
            for (const std::int32_t j : lists[std::size_t(k - 1)]) {
                lo = std::min(lo, seen[std::size_t(6 * (j - 1) + 2 * axis)]);
                hi = std::max(hi, seen[std::size_t(6 * (j - 1) + 2 * axis + 1)]);
            }
            seen[std::size_t(6 * (shell - 1) + 2 * axis)] = lo;
            seen[std::size_t(6 * (shell - 1) + 2 * axis + 1)] = hi;
            // Core within outer within the union.
            const std::int64_t word = 6 * std::int64_t(k - 1) + 2 * axis + 1;
            EXPECT_LE(lo, outer.get(word));
            EXPECT_LE(outer.get(word), core.get(word));
            EXPECT_LE(core.get(word), core.get(word + 1));
            EXPECT_LE(core.get(word + 1), outer.get(word + 1));
            EXPECT_LE(outer.get(word + 1), hi);
        }
    }
    EXPECT_EQ(ints(unions), seen);
    for (std::int32_t axis = 0; axis < 3; ++axis) {
        EXPECT_LE(unions.get(6 * 5 + 2 * axis + 1), unions.get(2 * axis + 1));
        EXPECT_GE(unions.get(6 * 5 + 2 * axis + 2), unions.get(2 * axis + 2));
    }

    // The file: one record of ny nz integers per component and x-plane,
    // exactly as many scale factors, nothing more.
    const zam::I4View types = zam::i4view(w.itype, w.ncspl);
    std::vector<std::array<std::int32_t, 2>> expected; // ny, nz per record
    for (std::int32_t k = 1; k <= w.ncspl; ++k) {
        const zam::SharpBox b = zam::sharp_box(k, sharps.get(k), unions, outer, 1);
        for (std::int32_t c = 0; c < zam::sharp_component_count(types.get(k)) * b.n[0]; ++c)
            expected.push_back({b.n[1], b.n[2]});
    }
    const fs::path file = w.dir / "water_631gs.sharpgrd";
    std::int64_t bytes = 0;
    for (const auto& [ny, nz] : expected)
        bytes += 4 * std::int64_t(ny) * nz + 8;
    EXPECT_EQ(std::int64_t(fs::file_size(file)), bytes);
    EXPECT_EQ(s.nscales, std::int64_t(expected.size()));
    const std::vector<std::vector<std::int32_t>> records = read_records(file);
    ASSERT_EQ(records.size(), expected.size());
    const std::span<const double> scales = zam::work_span(s.iscales, s.nscales);
    for (std::size_t r = 0; r < records.size(); ++r) {
        ASSERT_EQ(records[r].size(), std::size_t(expected[r][0]) * std::size_t(expected[r][1]));
        // Every plane is scaled so that its largest value is the largest integer.
        std::int32_t big = 0;
        for (const std::int32_t v : records[r])
            big = std::max(big, v == INT32_MIN ? INT32_MAX : std::abs(v));
        // Every plane of a sharp function carries values, the last one too.
        EXPECT_GT(scales[r], 0.0) << "record " << r;
        if (scales[r] != 0.0) {
            EXPECT_GE(big, 2147483646) << "record " << r; // one less through rounding
        }
    }

    // Placement: the O 1s plane of largest value (smallest scale) is the
    // one through the oxygen nucleus.
    const zam::SharpBox o1s = zam::sharp_box(1, 1, unions, outer, 1);
    std::size_t peak = 0;
    for (std::size_t ix = 1; ix < std::size_t(o1s.n[0]); ++ix)
        if (scales[ix] < scales[peak])
            peak = ix;
    const double xo = zam::published_basdat().get(1, 11);
    EXPECT_NEAR(s.lxmin + double(o1s.lo[0] - 1 + std::int32_t(peak)) / 2.75, xo, 0.5 / 2.75);
}

TEST(FtcSharpSetup, FinalDensityWindowAndNoSharpShell)
{
    const Water w = water();
    const fs::path file = w.dir / "water_631gs.sharpgrd";
    {
        std::ofstream stale(file);
        stale << "records of an earlier set-up";
    }
    const SharpSetup none = run_setup(w, 0, 3.75, 3.75);
    EXPECT_EQ(zam::sharp_window().width(), 10.0);
    EXPECT_EQ(none.maxovs, 0);
    EXPECT_EQ(none.nscales, 0);
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(FtcSharpSetup, Refusals)
{
    zam::allocmem(10000);
    // A Cartesian f shell passes the partition but not the evaluator; it is
    // refused before the file is opened.
    const zam::I4View sharps = filled({1});
    const zam::I4View types = filled({7});
    const zam::I4View ranges = filled({1, 4, 1, 4, 1, 4});
    EXPECT_FATAL(zam::sharp_record_count(1, sharps, types, ranges, ranges, 0), 1, "anal_sharp_ongrid_new3",
                 "only s,p,l,d,d6,f sharps right now !!!", 0, 0);

    // A scale block one short: the last plane is refused before it is
    // written past the block.
    const std::vector<double> plbasdat{4.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    const zam::I4View sizes = filled({1});
    const zam::I4View s_type = filled({1});
    std::vector<double> scales(3);
    const fs::path dir = zamtest::test_scratch_directory();
    EXPECT_FATAL(
        {
            zam::io::open_unit(51, (dir / "short.sharpgrd").string(), zam::io::Status::Replace,
                               zam::io::Form::Unformatted);
            zam::sharp_gridfunctions(1, sharps, ranges, plbasdat, sizes, s_type, -1.0, -1.0, -1.0, 2.0, 51, scales,
                                     ranges, 0);
        },
        1, "make_sharp_gridfunction", "plane scale factors exceed their block", 4, 3);
    zam::freework();
}

TEST(FtcSharpSetup, FileFailuresAreFatalAndLeaveNoFile)
{
    // Unopenable: the stem names a directory that does not exist.
    Water w = water();
    const fs::path missing = w.dir / "no such directory" / "job";
    zam::setchval("scrf", missing.string());
    EXPECT_FATAL(run_setup(w, w.ncspl, 2.75, 3.75), 1, "ftc_sharp_setup",
                 "cannot open the sharp-grid file " + missing.string() + ".sharpgrd", 0, 0);

    // Never through a link: one in its place (to a device that is always
    // full) is refused, and stays as it was.
    const fs::path stem = w.dir / "full";
    const fs::path file = w.dir / "full.sharpgrd";
    fs::create_symlink("/dev/full", file);
    zam::setchval("scrf", stem.string());
    EXPECT_FATAL(run_setup(w, w.ncspl, 2.75, 3.75), 1, "ftc_sharp_setup",
                 "cannot open the sharp-grid file " + file.string(), 0, 0);
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);

    // Unwritable: a file-size limit far below what the set-up writes.
    const auto limited_setup = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        small.rlim_cur = small.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
        run_setup(w, w.ncspl, 2.75, 3.75);
    };
    EXPECT_EXIT(limited_setup(), testing::ExitedWithCode(zam::fatal_exit_status),
        zamtest::regex_quote("cannot write the sharp-grid file " + file.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

} // namespace
