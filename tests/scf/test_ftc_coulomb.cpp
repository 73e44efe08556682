// The FTC Coulomb build on water 6-31G* (sp shells, Cartesian d): the
// conventional quartets the FTC task leaves over (two or more sharp shells)
// plus the grid part of ftc_coulomb give the exact Coulomb matrix of the
// long-double oracle for one density; and the <scrf>.sharpgrd checks.
#include "ftc/coulomb.hpp"
#include "basis/shells.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_setup.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockstore.hpp"
#include "scf/int_fock.hpp"
#include "scf/scffock.hpp"

#include "../integrals/blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/fatal_matcher.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "water_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using i64 = std::int64_t;
namespace fs = std::filesystem;

constexpr double thr = 1.0e-11;

struct FtcRun {
    onetest::Tables t;
    i64 ncf = 0, nt = 0;
    zam::I4View labels;
    zam::TwoIntSetup setup;
    std::int32_t unit = 0, ncspl = 0, ncfpl = 0;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbas = 0, imulti = 0;
    zam::FtcGridData d;
    fs::path file;
};

// Water 6-31G*, the FTC partition at level 6, the FTC integral task and
// the sharp set-up at grid density `grid` with range row `range`.
FtcRun ftc_run(double grid, std::int32_t range, wateroracle::WaterBasis kind = wateroracle::WaterBasis::sp)
{
    wateroracle::fresh_fock_run(20000000);
    FtcRun r;
    const onetest::Basis basis = wateroracle::water(kind);
    r.t = onetest::build_tables(basis);
    i64 nbf = 0;
    for (const auto& s : basis.shells)
        nbf += i64(blocking_test::components(s.type)) * i64(s.exps.size());
    zam::setival("nbf", std::int32_t(nbf));
    zam::setival("nsym", 0);
    zam::setival("ngener", 0);
    r.ncf = r.t.ncf;
    r.nt = r.ncf * (r.ncf + 1) / 2;
    r.file = blocking_test::scratch_dir() / "ftcwater.sharpgrd";
    zam::setchval("scrf", (blocking_test::scratch_dir() / "ftcwater").string());
    zam::setival("ccdd", 1);
    zam::setival("iroute", 2);

    zam::ftc_partition(6, 0.0, r.unit, r.isharp, r.ncspl, r.ncfpl, r.isize, r.ishells, r.irest, r.iflags, r.itype,
                       r.iplbas, r.imulti, 1);
    r.setup = zam::twoint_init(thr, 11, 0);
    const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
    r.labels = zam::i4view(zam::getimem(room), room);
    const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), r.t.ncs * r.t.ncs);
    if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
        zam::schwpass(r.t.inx, schwarz, r.labels);

    double lxmax = 0, lymax = 0, lzmax = 0;
    std::int32_t maxovs = 0;
    std::int64_t iranges = 0, iranges2 = 0, iovs = 0, inovs = 0, iscales = 0, icore = 0, iouter = 0;
    zam::FtcGridData& d = r.d;
    zam::ftc_sharp_setup(grid, range, range, 6, r.ncspl, r.ncfpl, r.unit, r.isharp, r.isize, r.ishells, r.itype,
                         r.iplbas, d.xmin, lxmax, d.ymin, lymax, d.zmin, lzmax, d.xlen, d.ylen, d.zlen, d.fftxlen,
                         d.fftylen, d.fftzlen, d.rcut, d.nx, d.ny, d.nz, d.nfx, d.nfy, d.nfz, 0, iranges, iranges2,
                         maxovs, iovs, inovs, iscales, 1, icore, iouter, grid);
    d.rho = grid;
    d.ftcclass = r.isharp;
    d.nsharp = r.ncspl;
    d.smbox = iranges;
    d.shbox = iranges2;
    d.sharplist = r.ishells;
    d.smoothlist = r.irest;
    d.sharptype = r.itype;
    d.ldp = maxovs;
    d.partner = iovs;
    d.npart = inovs;
    d.ccoefs = iscales;
    d.inbox = icore;
    d.outbox = iouter;
    return r;
}

// A density of the shape of a molecule's: positive diagonal, random
// off-diagonal elements of either sign.
std::vector<double> density(i64 ncf, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> p;
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j)
            p.push_back(i == j ? 1.0 + u(rng) : u(rng));
    return p;
}

// The FTC Coulomb matrix: the Fock step of the FTC task, then the build.
std::vector<double> ftc_j(FtcRun& r, const std::vector<double>& p)
{
    std::vector<double> f(std::size_t(r.nt), 0.0);
    std::vector<double> none;
    zam::mmark();
    zam::scffock(9, 0.0, r.setup.nsuper, 1, true, r.ncf, r.t.inx, thr, 0, p, f, none, p, none, r.labels, 11);
    zam::retmark();
    zam::ftc_coulomb(r.d, p, f, thr, false);
    return f;
}

double largest(const std::vector<double>& v)
{
    double m = 0.0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

TEST(FtcCoulomb, WaterMatchesTheExactCoulombMatrix)
{
    FtcRun r = ftc_run(3.75, 7);
    ASSERT_EQ(r.ncspl, 4);
    const std::vector<double> p = density(r.ncf, 5);
    const std::vector<double> got = ftc_j(r, p);
    const std::vector<double> want = wateroracle::contraction(p, p, 1.0, 0.0, wateroracle::WaterBasis::sp);
    double worst = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k)
        worst = std::max(worst, std::abs(got[k] - want[k]));
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst / largest(want));
    RecordProperty("relative", text);
    EXPECT_LT(worst, 1e-6 * largest(want));
}

} // namespace

namespace {

// Densities restricted to pairs with 0, 1 or 2 sharp functions against the
// elements of each kind: where density pair and element pair together hold
// two or more sharp functions, everything comes from the conventional
// quartets, each once (1e-10); the rest comes from the grid. The integral
// set-up for the FTC gradient reports the same list length.
TEST(FtcCoulomb, ConventionalQuartetsAreThoseWithTwoSharpFunctions)
{
    FtcRun r = ftc_run(3.75, 7);
    const zam::I4View flags = zam::i4view(r.iflags, r.t.ncs);
    std::vector<int> sharp(std::size_t(r.ncf + 1), 0);
    for (i64 s = 1; s <= r.t.ncs; ++s)
        for (i64 f = r.t.inx.get(s, 11) + 1; f <= r.t.inx.get(s, 10); ++f)
            sharp[std::size_t(f)] = flags.get(s);
    const auto kind = [&](i64 i, i64 j) { return sharp[std::size_t(i)] + sharp[std::size_t(j)]; };
    for (int dclass = 0; dclass <= 2; ++dclass) {
        std::vector<double> p = density(r.ncf, 7);
        i64 k = 0;
        for (i64 i = 1; i <= r.ncf; ++i)
            for (i64 j = 1; j <= i; ++j, ++k)
                if (kind(i, j) != dclass)
                    p[std::size_t(k)] = 0.0;
        const std::vector<double> got = ftc_j(r, p);
        const std::vector<double> want = wateroracle::contraction(p, p, 1.0, 0.0, wateroracle::WaterBasis::sp);
        const double scale = largest(want);
        k = 0;
        for (i64 i = 1; i <= r.ncf; ++i)
            for (i64 j = 1; j <= i; ++j, ++k) {
                const bool conventional = dclass + kind(i, j) >= 2;
                EXPECT_NEAR(got[std::size_t(k)], want[std::size_t(k)], conventional ? 1e-10 : 1e-6 * scale)
                    << "density class " << dclass << " element (" << i << ", " << j << ")";
            }
    }
    const i64 nlist = zam::igetival("nbl4ftc");
    EXPECT_GT(nlist, 0);
    EXPECT_LT(nlist, zam::intctl().nbl2 * (zam::intctl().nbl2 + 1) / 2);
    EXPECT_EQ(r.setup.nsuper, nlist);
    EXPECT_EQ(zam::intprep(zam::igetival("ictr"), 1, 0, thr, 13, 0).nblocks, nlist);
}

// <scrf>.sharpgrd belongs to the set-up: a missing file or one whose
// records do not fit the boxes ends the run naming the file, instead of a
// raw I/O error or a wrong matrix.
TEST(FtcCoulombDeathTest, SharpGridFileMustMatchTheSetUp)
{
    FtcRun r = ftc_run(2.75, 6);
    const std::vector<double> p = density(r.ncf, 9);
    std::vector<double> f(std::size_t(r.nt), 0.0);
    const std::string name = r.file.string();
    fs::rename(r.file, r.file.string() + ".kept");
    EXPECT_FATAL(zam::ftc_coulomb(r.d, p, f, thr, false), 1, "ftc_coulomb", "cannot open the sharp-grid file " + name,
                 0, 0);
    // A file of foreign records: one short record.
    {
        const int unit = zam::io::free_unit(60);
        zam::io::open_unit(unit, name, zam::io::Status::Replace, zam::io::Form::Unformatted);
        const std::vector<std::int32_t> three{1, 2, 3};
        zam::io::RecordWriter().i4s(three).write(unit);
        zam::io::close_unit(unit);
    }
    EXPECT_EXIT(zam::ftc_coulomb(r.d, p, f, thr, false), testing::ExitedWithCode(zam::fatal_exit_status),
                zamtest::regex_quote("sharp-grid file " + name + " does not match its grid boxes"));
    // The file of the set-up cut after its first record.
    fs::rename(r.file.string() + ".kept", r.file);
    std::ifstream in(r.file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::int32_t first = 0;
    std::memcpy(&first, bytes.data(), 4);
    std::ofstream(r.file, std::ios::binary | std::ios::trunc).write(bytes.data(), first + 8);
    EXPECT_EXIT(zam::ftc_coulomb(r.d, p, f, thr, false), testing::ExitedWithCode(zam::fatal_exit_status),
                zamtest::regex_quote("sharp-grid file " + name + " ends before its last record"));
}

} // namespace

namespace {

// A tight spherical d shell is sharp: its functions come from the sharp
// records (five components of the spherical harmonics) against the smooth
// s and p partners.
TEST(FtcCoulomb, SharpSphericalDShell)
{
    using wateroracle::WaterBasis;
    FtcRun r = ftc_run(3.75, 7, WaterBasis::sharp_d);
    const zam::I4View flags = zam::i4view(r.iflags, r.t.ncs);
    ASSERT_EQ(r.t.inx.get(r.t.ncs, 12), 4);
    EXPECT_EQ(flags.get(r.t.ncs), 1);
    const std::vector<double> p = density(r.ncf, 5);
    const std::vector<double> got = ftc_j(r, p);
    const std::vector<double> want = wateroracle::contraction(p, p, 1.0, 0.0, WaterBasis::sharp_d);
    double worst = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k)
        worst = std::max(worst, std::abs(got[k] - want[k]));
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst / largest(want));
    RecordProperty("relative", text);
    EXPECT_LT(worst, 1e-6 * largest(want));
}

} // namespace
