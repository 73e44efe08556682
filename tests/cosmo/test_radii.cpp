// Cavity radii: table lookups, user radii files against the atoms of a
// nuclear table, symbols, segment counts per sphere and the segment bound.
#include "cosmo/radii.hpp"

#include "common/test_scratch.hpp"
#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(CosmoRadii, TableRadiiByElement)
{
    struct Case {
        std::int32_t z;
        double cosmo;
        double bondi;
    };
    // Zero stands for no radius: z = 3 and z = 92 have a Bondi value but no COSMO one, z = 20 has
    // neither, and 0, -1 and 94 give zero too instead of ending the run. The values are in
    // angstrom and are compared exactly.
    const Case cases[] = {{1, 1.3, 1.2}, {8, 1.72, 1.52}, {5, 2.0475, 1.8}, {3, 0.0, 1.82},
                          {20, 0.0, 0.0}, {92, 0.0, 1.86}, {0, 0.0, 0.0}, {-1, 0.0, 0.0}, {94, 0.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(zam::cosmo_table_radius(c.z), c.cosmo) << c.z;
        EXPECT_EQ(zam::bondi_radius(c.z), c.bondi) << c.z;
    }
}

TEST(CosmoRadii, SymbolsFromAtomNames)
{
    // The symbol is the leading run of letters in lower case, padded with blanks to eight
    // characters: "CL1" gives "cl", because the digit ends it. An asterisk or a quote ends it in
    // the same way.
    const std::pair<const char*, const char*> cases[] = {
        {"CL1     ", "cl      "}, {"C12     ", "c       "}, {"H*      ", "h       "},
        {"Fe      ", "fe      "}, {"FE1     ", "fe      "}, {"O\"      ", "o       "}, {"c       ", "c       "}};
    for (const auto& [name, symbol] : cases)
        EXPECT_EQ(zam::cosmo_symbol(name), symbol) << name;
}

TEST(CosmoRadii, SegmentCountsRoundDownToGridSizes)
{
    struct Case {
        std::int64_t given;
        std::int32_t nspa;
        std::int32_t nsph;
    };
    // Each row holds the request, then the two counts expected from it. In these rows nsph follows
    // from nspa by taking one factor out of (nspa - 2), a 3 if there is one and otherwise a 4: 92
    // gives 90 / 3 + 2 = 32, and 162 gives 160 / 4 + 2 = 42. At 12 no factor is left, so both
    // counts are 12.
    const Case cases[] = {{92, 92, 32},     {100, 92, 32},    {200, 162, 42},  {362, 362, 122},
                          {1082, 1082, 362}, {42, 42, 12},    {41, 32, 12},    {12, 12, 12}};
    for (const Case& c : cases) {
        const zam::SegmentCounts counts = zam::cosmo_segment_counts(c.given);
        EXPECT_EQ(counts.nspa, c.nspa) << c.given;
        EXPECT_EQ(counts.nsph, c.nsph) << c.given;
    }
    // Requests from 6 to 11 lie below the smallest grid and are raised to 12 instead of refused,
    // so rounding down holds from 12 on. The next grid starts at 32.
    for (std::int64_t n = 6; n <= 31; ++n) {
        const zam::SegmentCounts counts = zam::cosmo_segment_counts(n);
        EXPECT_EQ(counts.nspa, 12) << n;
        EXPECT_EQ(counts.nsph, 12) << n;
    }
    // The result is always the largest accepted grid size not above n.
    for (std::int64_t n = 12; n <= 3000; ++n) {
        const std::int32_t got = zam::cosmo_segment_counts(n).nspa;
        std::int64_t best = 0;
        // Here p runs through the products 3**k * 4**l, and the inner test drops those whose grid
        // would exceed n. For n = 100 the largest product that fits is 9, which gives 92; 12 would
        // already need 122 points.
        for (std::int64_t p3 = 1; p3 <= n; p3 *= 3)
            for (std::int64_t p = p3; p <= n; p *= 4)
                if (10 * p + 2 <= n)
                    best = std::max(best, 10 * p + 2);
        EXPECT_EQ(got, best) << n;
    }
}

TEST(CosmoRadiiDeath, TooFewSegmentsAreRefused)
{
    // The refusal ends the process, so each call runs in a child process whose exit status and
    // error text are checked. The text is matched as a regular expression, hence the escaped stars
    // and plus sign.
    for (std::int64_t n : {5, 2, 1, 0, -3})
        EXPECT_EXIT(zam::cosmo_segment_counts(n), testing::ExitedWithCode(zam::fatal_exit_status), "10\\*3\\*\\*k\\*4\\*\\*l\\+2") << n;
}

TEST(CosmoRadii, SegmentBound)
{
    // The first argument counts spheres of 92 segments, the second spheres of 32. For 3 and 8 the
    // bound is the plain sum, 276 + 256 = 532. The smaller cases carry a margin of 1.2 and are
    // truncated: 1.2 * (184 + 128) = 374.4 gives 374, and 1.2 * 32 = 38.4 gives 38.
    EXPECT_EQ(zam::cosmo_maxnps(3, 8, 92, 32), 532);
    EXPECT_EQ(zam::cosmo_maxnps(2, 4, 92, 32), 374);
    EXPECT_EQ(zam::cosmo_maxnps(0, 1, 92, 32), 38);
}

// A nuclear table of named atoms (bohr), the named parameters the radii
// routines read and the report in the test's scratch directory.
struct Atom {
    const char* name;
    double charge;
    double x, y, z;
};

// The routine under test receives just the atom count and its output arrays, so the rest of its
// input is process-wide state set by the constructor. A second job overwrites that state and
// reopens the same unit, so jobs must not overlap; the tests build each one in its own scope.
class RadiiJob {
public:
    explicit RadiiJob(const std::vector<Atom>& atoms, const std::string& type = "cosmo")
        : dir_(zamtest::test_scratch_directory()), natoms_(static_cast<std::int64_t>(atoms.size()))
    {
        // The pool has to exist before getmem can take the nuclear table from it.
        zam::allocmem(100000);
        zam::io::open_unit(6, (dir_ / "job.out").string(), zam::io::Status::Replace);
        zam::setival("iout", 6);
        zam::set_error_unit(0);
        zam::setrval("angs", kAngs);
        // The type is a five-character keyword, which is why the callers pass "user " and "file "
        // with a trailing blank.
        zam::setchval("c_cradt", type);
        zam::setchval("c_cradi", (dir_ / "job.cosmo_radi").string());
        zam::setival("c_nspa", 92);
        zam::setival("c_nsph", 32);
        // The table's offset is published as inuc before nuctable is called, since that call is
        // given nothing but the atom count.
        const std::int64_t inuc = zam::getmem(zam::nuc_record_words * natoms_);
        zam::setival("inuc", static_cast<std::int32_t>(inuc));
        const zam::NucTable nuc = zam::nuctable(natoms_);
        // Atoms are numbered from 1 in the nuclear table and from 0 in the vector.
        for (std::int64_t k = 1; k <= natoms_; ++k) {
            const Atom& a = atoms[static_cast<std::size_t>(k - 1)];
            nuc.set_charge(k, a.charge);
            const double xyz[3]{a.x, a.y, a.z};
            nuc.set_xyz(k, xyz);
            nuc.set_name(k, a.name);
        }
    }
    ~RadiiJob() { zam::io::close_unit(6); }

    // The temporary stream is closed at the end of the statement, so the text is complete on disk
    // before run() reads it. The path must stay the one stored in c_cradi.
    void radii_file(const std::string& text) const { std::ofstream(dir_ / "job.cosmo_radi") << text; }

    struct Result {
        std::vector<double> radii;
        std::vector<double> coords;
        std::vector<std::int32_t> charges;
        std::int64_t maxnps = 0;
        std::int64_t count = 0;
    };
    Result run() const
    {
        Result r;
        // A radius of -1 cannot be mistaken for a result, so an entry that the routine leaves
        // unset fails the comparison.
        r.radii.assign(static_cast<std::size_t>(natoms_), -1.0);
        r.coords.assign(static_cast<std::size_t>(3 * natoms_), 0.0);
        r.charges.assign(static_cast<std::size_t>(natoms_), 0);
        zam::cosmo_radii(natoms_, r.radii, r.coords, r.charges, r.maxnps, r.count);
        return r;
    }

    // Bohr per angstrom. The radii come back in bohr while the tables and user files are in
    // angstrom, so the tests convert with this factor.
    static constexpr double kAngs = 1.8897261254578281;

private:
    std::filesystem::path dir_;
    std::int64_t natoms_;
};

const std::vector<Atom> kWater{{"O", 8, 0, 0, 0.2}, {"H1", 1, 1.4, 0, -0.9}, {"H2", 1, -1.4, 0, -0.9}};

TEST(CosmoRadii, WaterWithBuiltInTables)
{
    struct Case {
        const char* type;
        double oxygen;
        double hydrogen;
    };
    for (const Case& c : {Case{"cosmo", 1.72, 1.3}, Case{"bondi", 1.52, 1.2}}) {
        RadiiJob job(kWater, c.type);
        const RadiiJob::Result r = job.run();
        EXPECT_EQ(r.count, 3);
        EXPECT_NEAR(r.radii[0], c.oxygen * RadiiJob::kAngs, 1e-14) << c.type;
        EXPECT_NEAR(r.radii[1], c.hydrogen * RadiiJob::kAngs, 1e-14) << c.type;
        EXPECT_EQ(r.charges, (std::vector<std::int32_t>{8, 1, 1}));
        // Coordinates are stored as x, y, z per atom: index 3 is x of the second atom, and index 8
        // = 3 * 2 + 2 is z of the third.
        EXPECT_EQ(r.coords[3], 1.4);
        EXPECT_EQ(r.coords[8], -0.9);
        EXPECT_EQ(r.maxnps, 187); // 1.2 * (92 + 2 * 32)
        EXPECT_EQ(zam::igetival("c_nratom"), 3);
        EXPECT_EQ(zam::igetival("c_maxnps"), 187);
    }
}

TEST(CosmoRadii, ElementsWithoutCosmoRadius)
{
    // Boron has its own COSMO entry. Lithium has none, so its Bondi radius is scaled by 1.17: 1.17
    // * 1.82 = 2.1294 angstrom.
    RadiiJob job({{"B", 5, 0, 0, 0}, {"Li", 3, 3, 0, 0}});
    const RadiiJob::Result r = job.run();
    EXPECT_NEAR(r.radii[0] / RadiiJob::kAngs, 2.0475, 1e-14);
    EXPECT_NEAR(r.radii[1] / RadiiJob::kAngs, 1.17 * 1.82, 1e-14);
}

TEST(CosmoRadii, UserFileNamesBeatSymbols)
{
    const std::vector<Atom> atoms{{"C1", 6, 0, 0, 0}, {"o1", 8, 2, 0, 0}, {"O2", 8, -2, 0, 0},
                                  {"H1", 1, 0, 2, 0}, {"Cl", 17, 0, -3, 0}};
    struct Case {
        const char* type;
        const char* file;
        std::vector<double> angstrom;
    };
    // Radii are listed in the order of the atoms above. In the first row O2 has no pair under its
    // own name and takes the first o, 1.5, and Cl, absent from the file, falls back to the
    // built-in 2.05. The second row puts o before o1, so a name must win whatever its place in the
    // file.
    const Case cases[] = {
        // The name o1 wins over the symbol o; among symbol pairs the first counts.
        {"user ", "$radi c=1.9 h=1.2 o1=1.6\no=1.5 o=1.4\n", {1.9, 1.6, 1.5, 1.2, 2.05}},
        {"user ", "$radi o=1.5 o1=1.6 cl=2.5\n", {2.0, 1.6, 1.5, 1.3, 2.5}},
        // userb: what the file leaves open takes the Bondi radius.
        {"userb", "c=1.9\n", {1.9, 1.52, 1.52, 1.2, 1.75}},
        // A named file: the atoms it leaves open take the built-in radii.
        {"file ", "no pairs on this line\nc=1.9\n", {1.9, 1.72, 1.72, 1.3, 2.05}},
    };
    for (const Case& c : cases) {
        RadiiJob job(atoms, c.type);
        job.radii_file(c.file);
        const RadiiJob::Result r = job.run();
        for (std::size_t i = 0; i < c.angstrom.size(); ++i)
            EXPECT_NEAR(r.radii[i] / RadiiJob::kAngs, c.angstrom[i], 1e-14) << c.file << " atom " << i + 1;
    }
}

// A named radii file that gives no atom of the molecule a radius, or is no
// regular file at all, would hand the run the built-in radii under the
// file's name; a radius that is not a non-negative number is no radius.
TEST(CosmoRadiiDeathTest, NamedFileWithoutRadiiForTheMolecule)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: the path is a directory
        const char* message;
    };
    const Case cases[] = {
        {"no pairs", "no pairs on this line\n", "holds no radius for the atoms of the molecule"},
        {"other elements", "xe=2.2 kr=2.0\n", "holds no radius for the atoms of the molecule"},
        {"empty", "", "holds no radius for the atoms of the molecule"},
        {"directory", nullptr, "is not a regular file"},
        {"negative radius", "o=-1.5\n", "invalid radius"},
        {"infinite radius", "o=1e999\n", "invalid radius"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadiiJob job(kWater, "file ");
        const std::filesystem::path path = zamtest::test_scratch_directory() / "job.cosmo_radi";
        // The scratch path outlives a loop pass: a file left there would block create_directory,
        // and a directory would block the next file.
        std::filesystem::remove_all(path);
        if (c.text)
            job.radii_file(c.text);
        else
            std::filesystem::create_directory(path);
        EXPECT_EXIT(job.run(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

TEST(CosmoRadii, SymbolsOfTableAtoms)
{
    // The constructor alone fills the table that getatsym1 reads, so run() is not needed.
    RadiiJob job({{"CL1", 17, 0, 0, 0}, {"C12", 6, 0, 0, 0}, {"FE1", 26, 0, 0, 0}});
    EXPECT_EQ(zam::getatsym1(1, 3), "cl      ");
    EXPECT_EQ(zam::getatsym1(2, 3), "c       ");
    EXPECT_EQ(zam::getatsym1(3, 3), "fe      ");
    for (std::int64_t n : {0, 4})
        EXPECT_EXIT(zam::getatsym1(n, 3), testing::ExitedWithCode(zam::fatal_exit_status), "invalid atom number");
}

TEST(CosmoRadiiDeath, FaultsEndTheRun)
{
    {
        // Calcium is zero in both tables, so the scaled Bondi fallback has nothing to offer. The
        // symbol appears in the message padded to eight characters.
        RadiiJob job({{"Ca", 20, 0, 0, 0}});
        EXPECT_EXIT(job.run(), testing::ExitedWithCode(zam::fatal_exit_status), "radius for atom ca       not defined");
    }
    {
        RadiiJob job({{"C", 6, 0, 0, 0}, {"X", 0, 1, 0, 0}});
        EXPECT_EXIT(job.run(), testing::ExitedWithCode(zam::fatal_exit_status),
                    "ghost atoms not yet implemented in COSMO");
    }
    // A blank right after the equals sign leaves the value empty, a blank before it leaves the
    // name empty, and "carbonyl1" has nine characters where names have eight.
    const std::pair<const char*, const char*> files[] = {
        {"c=abc\n", "invalid radius"},
        {"c= 1.9\n", "invalid radius"},
        {" =1.9\n", "invalid atomic symbol"},
        {"carbonyl1=1.9\n", "invalid atomic symbol"},
    };
    for (const auto& [text, message] : files) {
        RadiiJob job({{"C", 6, 0, 0, 0}}, "user ");
        job.radii_file(text);
        EXPECT_EXIT(job.run(), testing::ExitedWithCode(zam::fatal_exit_status), message) << text;
    }
}

} // namespace
