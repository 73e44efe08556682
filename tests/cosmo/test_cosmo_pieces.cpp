// The pieces of the COSMO SCF steps and forces that need no basis: the
// dielectric energy, the surface and nuclear gradient terms against
// differences of their Coulomb sums, the surface-derivative reader, the
// data file, and the result file's layout and its renewal.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/datafile.hpp"
#include "cosmo/onel.hpp"
#include "cosmo/result.hpp"
#include "cosmo/surfgrad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls the COSMO routines directly with small hand-made arrays and compares the results with
// closed formulas, numeric derivatives or exact file contents. The tests share two things: the
// parameter store, through which a routine learns its file paths and settings by key, and the
// scratch directory `dir`, where those files live. A test must therefore publish a key before the
// call that reads it. Failures that a routine reports by a flag are checked in place, while fatal
// ones are run in a child process. CosmoResultFile builds on the same set-up and adds the settings
// for the result file.
class CosmoPieces : public testing::Test {
protected:
    // Runs once for each suite, and several suites in this program use it, so the pool is
    // allocated only while its length is still 0. Later suites find it in place and keep it.
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(200'000);
    }
    void SetUp() override
    {
        // Pairs with retmark() in TearDown, so that the pool words a test takes, such as the
        // nuclear table in write(), lie between the two calls.
        zam::mmark();
        dir = zamtest::test_scratch_directory();
        zam::setival("iout", 6);
    }
    void TearDown() override { zam::retmark(); }

    fs::path dir;
};

TEST_F(CosmoPieces, DielectricEnergy)
{
    const std::vector<double> phi{1.0, 2.0}, q{3.0, 4.0};
    // One half times the factor 0.5 times the sum 1*3 + 2*4 = 11 gives 2.75. All the numbers
    // involved are exact in binary, so plain equality holds.
    EXPECT_EQ(zam::cosmo_ener(phi, q, 0.5, 2), 2.75);
    // The count decides how much is summed, not the vector length: with 0 the two charges present
    // are left out.
    EXPECT_EQ(zam::cosmo_ener(phi, q, 0.5, 0), 0.0);
}

// A cavity as parallel arrays: segment k has its position at cosurf[3k..3k+2] and its owner,
// charge and area at index k. A test that cuts the cavity down has to cut the arrays together.
struct Surface {
    std::vector<double> xyz;            // atoms
    std::vector<std::int32_t> charges;
    std::vector<double> cosurf;         // segments
    // Owners count atoms from 1, whereas xyz and charges are indexed from 0, hence the a + 1
    // wherever the two meet.
    std::vector<std::int32_t> iatsp;
    std::vector<double> q;
    std::vector<double> areas;
};

// Three atoms, four segments on each, fixed offsets from their atoms.
Surface three_atoms()
{
    Surface s;
    s.xyz = {0.1, -0.2, 0.3, 2.4, 0.5, -0.6, -1.1, 1.9, 0.7};
    s.charges = {8, 1, 6};
    for (std::int32_t a = 0; a < 3; ++a)
        for (int k = 0; k < 4; ++k) {
            // The angle differs between segments and atoms so that no symmetry can hide a wrong
            // sign or a swapped component. The offset added below is r times a unit vector, so the
            // segments of an atom lie on a sphere of radius 2.0, 2.3 or 2.6 about it.
            const double t = 1.3 * k + 0.4 * a;
            const double r = 2.0 + 0.3 * a;
            s.cosurf.insert(s.cosurf.end(), {s.xyz[std::size_t(3 * a)] + r * std::cos(t) * std::sin(0.3 + t),
                                             s.xyz[std::size_t(3 * a + 1)] + r * std::sin(t) * std::sin(0.3 + t),
                                             s.xyz[std::size_t(3 * a + 2)] + r * std::cos(0.3 + t)});
            s.iatsp.push_back(a + 1);
            // Twelve different negative charges, from -0.11 for the first segment of atom 1 to
            // -0.12 for the last of atom 3, so that a mixed-up segment index changes the sums.
            s.q.push_back(-0.11 + 0.03 * k - 0.05 * a);
            s.areas.push_back(1.0 + 0.1 * k);
        }
    return s;
}

// Reference energy for the gradient test, summed straight from the definition. Pairs on one atom
// are left out: they keep their distance when the atom carries its segments along, so they add
// nothing to the derivative. Repulsion between the nuclei is not part of the sum either.
double coulomb_sums(const Surface& s)
{
    const auto nps = s.q.size();
    double e = 0.0;
    auto dist = [](const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    // Starting j at i + 1 counts each pair once. Of the 66 pairs of twelve segments, 18 share an
    // atom, which leaves 48 terms.
    for (std::size_t i = 0; i < nps; ++i)
        for (std::size_t j = i + 1; j < nps; ++j)
            if (s.iatsp[i] != s.iatsp[j])
                e += s.q[i] * s.q[j] / dist(&s.cosurf[3 * i], &s.cosurf[3 * j]);
    // Each segment meets the two nuclei that are not its owner's, 24 terms in all.
    for (std::size_t i = 0; i < nps; ++i)
        for (std::size_t a = 0; a < s.charges.size(); ++a)
            if (std::int32_t(a + 1) != s.iatsp[i])
                e += s.q[i] * s.charges[a] / dist(&s.cosurf[3 * i], &s.xyz[3 * a]);
    return e;
}

// Steps 1 and 4: g is the derivative of the pair and charge-nucleus sums
// with the segments moving rigidly with their atoms.
TEST_F(CosmoPieces, SurfaceTermsAreTheDerivativeOfTheirCoulombSums)
{
    Surface s = three_atoms();
    const auto nps = std::int64_t(s.q.size());
    std::vector<double> g(9, 0.0);
    // No seam records and cavity flag 0, so g holds the Coulomb terms alone and can be compared
    // with coulomb_sums(), which knows nothing of areas or seams.
    zam::cosmo_gsurf(3, s.xyz, nps, s.cosurf, s.iatsp, s.q, s.areas, 0, {}, {}, 0, g, s.charges);
    double worst = 0.0;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t c = 0; c < 3; ++c) {
            // Shifts one coordinate of one atom together with the segments it owns. It works on a
            // copy, so each displacement starts from the same geometry and no rounding from
            // shifting back builds up.
            auto moved = [&](double h) {
                Surface m = s;
                m.xyz[3 * a + c] += h;
                for (std::size_t k = 0; k < m.iatsp.size(); ++k)
                    if (m.iatsp[k] == std::int32_t(a + 1))
                        m.cosurf[3 * k + c] += h;
                return coulomb_sums(m);
            };
            const double h = 1.0e-3;
            // Five-point central difference. Its truncation error goes as h^4, about 1e-12 for h =
            // 1e-3, which leaves the 1e-8 tolerance well clear of it; a two-point formula would
            // err at the order of h^2 = 1e-6.
            const double numeric = (8.0 * (moved(h) - moved(-h)) - (moved(2 * h) - moved(-2 * h))) / (12.0 * h);
            worst = std::max(worst, std::fabs(g[3 * a + c] - numeric));
            EXPECT_NEAR(g[3 * a + c], numeric, 1e-8) << a << " " << c;
        }
    RecordProperty("worst", std::to_string(worst));
    // Moving the whole molecule changes no distance, so the three atoms' gradients must cancel in
    // each direction. This catches a term added to one atom but not taken from its partner, and
    // rests on no numeric derivative.
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-13);
}

TEST_F(CosmoPieces, SurfaceTermEdgeCases)
{
    // One atom: nothing moves relative to anything.
    Surface one = three_atoms();
    // All twelve segments now belong to atom 1. The coordinates and charges are cut to one atom as
    // well, to match the atom count of 1 passed below.
    std::fill(one.iatsp.begin(), one.iatsp.end(), 1);
    one.xyz.resize(3);
    one.charges.resize(1);
    std::vector<double> g(3, 0.0);
    zam::cosmo_gsurf(1, one.xyz, std::int64_t(one.q.size()), one.cosurf, one.iatsp, one.q, one.areas, 0, {}, {}, 0,
                     g, one.charges);
    for (double x : g)
        EXPECT_EQ(x, 0.0);

    // A segment on another atom's nucleus has no term with it; an open
    // cavity (or any value but 1) takes no seam term even with records.
    Surface s = three_atoms();
    // Keeps one segment, owned by atom 1. The arrays are shortened together because the count
    // passed is 1.
    s.q.resize(1);
    s.iatsp.resize(1);
    s.areas.resize(1);
    s.cosurf.assign(s.xyz.begin() + 3, s.xyz.begin() + 6);
    // Sets the segment 0.5e-5 from the nucleus of atom 2. An inverse-square term there would be
    // about 0.11 / 2.5e-11 = 4.4e9, so a result of exactly zero shows that the pair was skipped.
    s.cosurf[0] += 0.5e-5;
    // Atom 3 gets charge 0 so that its term vanishes too. With atom 1 excluded as the owner, the
    // close pair is the only one that could give a nonzero result.
    s.charges = {8, 1, 0};
    const std::vector<double> sude{0.5, 0.25, 0.3, -0.2};
    // One seam record: atoms 1 and 2, then one segment, starting at offset 0. The atoms count from
    // 1 but the segment offset from 0.
    const std::vector<std::int32_t> isude{1, 2, 1, 0};
    for (std::int32_t lcav : {0, 2}) {
        std::vector<double> h(9, 0.0);
        zam::cosmo_gsurf(3, s.xyz, 1, s.cosurf, s.iatsp, s.q, s.areas, 1, sude, isude, lcav, h, s.charges);
        for (double x : h)
            EXPECT_EQ(x, 0.0) << lcav;
    }
    // A closed cavity adds +1.05 sqrt(pi) P^2 u/D on the second atom of the
    // record and the opposite on the first.
    std::vector<double> h(9, 0.0);
    zam::cosmo_gsurf(3, s.xyz, 1, s.cosurf, s.iatsp, s.q, s.areas, 1, sude, isude, 1, h, s.charges);
    // With q = -0.11 and area 1.0 this is 0.0121, so p is 0.0121 * 0.3 / 0.5 = 0.00726. Of the
    // four reals of the record the expected value uses only the first and the third.
    const double qq = s.q[0] * s.q[0] / std::sqrt(s.areas[0]);
    const double p = qq * 0.3 / 0.5;
    // Points from the first atom of the record to the second, here (2.3, 0.7, -0.9). Swapping the
    // ends would swap the signs expected on the two atoms.
    const double u[3] = {s.xyz[3] - s.xyz[0], s.xyz[4] - s.xyz[1], s.xyz[5] - s.xyz[2]};
    const double d = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(h[3 + c], 1.05 * std::sqrt(M_PI) * p * p * u[c] / d, 1e-15);
        EXPECT_NEAR(h[c], -h[3 + c], 1e-15);
    }
}

TEST_F(CosmoPieces, SurfaceDerivativeFile)
{
    const fs::path sude = dir / "sude";
    zam::setchval("c_sude", sude.string());
    std::vector<double> r(8);
    std::vector<std::int32_t> i(8);
    std::string message;
    // No records: no file is opened.
    EXPECT_EQ(zam::reasude(0, r, i, message), 0);
    EXPECT_EQ(zam::reasude(2, r, i, message), -1);
    // The message comes back padded with blanks, so they are cut before comparing. A message of
    // blanks alone would give npos + 1 = 0 and thus an empty string.
    EXPECT_EQ(message.substr(0, message.find_last_not_of(' ') + 1), "COSMO: reasude  cannot open file sude");
    // Two records: the count, then four reals for each, then four integers for each. The line
    // breaks fall in the middle of records on purpose, so the reader must go by values and not by
    // lines. The unnamed stream closes at the end of the statement, which puts the text on disk
    // before the next call reads it.
    std::ofstream(sude) << "2\n 0.5 0.25\n 0.3 -0.2 1.5 2.5 3.5\n 4.5\n 1 2 3 0 2 3\n 1 3\n";
    ASSERT_EQ(zam::reasude(2, r, i, message), 0) << message;
    EXPECT_EQ(r, (std::vector<double>{0.5, 0.25, 0.3, -0.2, 1.5, 2.5, 3.5, 4.5}));
    EXPECT_EQ(i, (std::vector<std::int32_t>{1, 2, 3, 0, 2, 3, 1, 3}));
    // Reading must not remove the file.
    EXPECT_TRUE(fs::exists(sude));
}

TEST_F(CosmoPieces, DataFileRoundTripAndRenewal)
{
    const fs::path data = dir / "c_data";
    zam::setchval("c_data", data.string());
    // An older, longer file leaves no tail behind.
    std::ofstream(data) << std::string(100000, 'x');
    const Surface s = three_atoms();
    zam::cosmo_store(s.xyz, s.cosurf, s.areas, s.q, s.iatsp, s.charges, 3, 12);
    const zam::CosmoData d = zam::cosmo_rdata(3, 12);
    EXPECT_EQ(d.xyz, s.xyz);
    EXPECT_EQ(d.charges, s.charges);
    EXPECT_EQ(d.cosurf, s.cosurf);
    EXPECT_EQ(d.areas, s.areas);
    EXPECT_EQ(d.iatsp, s.iatsp);
    EXPECT_EQ(d.q, s.q);
    // Six records, each framed by 8 bytes, hold 69 reals and 15 four-byte integers: 48 + 552 + 60
    // = 660 bytes. Any remainder of the 100000 older bytes would show here.
    EXPECT_EQ(fs::file_size(data), 6 * 8 + 8 * (9 + 36 + 12 + 12) + 4 * (3 + 12));
    // No segments: six records all the same, the last four empty.
    zam::cosmo_store(s.xyz, s.cosurf, s.areas, s.q, s.iatsp, s.charges, 3, 0);
    // Only the coordinates and nuclear charges still have contents: 48 + 72 + 12 = 132 bytes.
    EXPECT_EQ(fs::file_size(data), 6 * 8 + 8 * 9 + 4 * 3);
    EXPECT_TRUE(zam::cosmo_rdata(3, 0).q.empty());
    // Makes sure that the directory is not empty, since the loop below would otherwise pass
    // without looking at anything.
    EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("c_data."), std::string::npos) << entry.path();

    // cosmo_del: a missing file and "direct" are no error.
    zam::setchval("c_onel", (dir / "missing").string());
    zam::cosmo_del("c_onel");
    zam::setchval("c_onel", "direct");
    zam::cosmo_del("c_onel");
    zam::cosmo_del("c_data");
    EXPECT_FALSE(fs::exists(data));
}

// The data file is read back by forc and nmr from a scratch directory: a
// flipped bit or another cavity's file must end the run before an index or
// an area is used. Each case damages one value of a good file (record r,
// element k) or its counts.
using CosmoPiecesDeathTest = CosmoPieces;

// EXPECT_EXIT runs its statement in a child process, so a fatal end there leaves this process, its
// parameters and the loop over the cases intact. The expected text is searched for as a regular
// expression in what the child writes to stderr.
TEST_F(CosmoPiecesDeathTest, DamagedDataFileIsFatal)
{
    const fs::path data = dir / "c_data";
    zam::setchval("c_data", data.string());
    const Surface s = three_atoms();
    // Record sizes in bytes: xyz, charges, cosurf, areas, iatsp, q.
    const std::size_t sizes[6] = {72, 12, 288, 96, 48, 96};
    // File position of a byte within a record. Each earlier record takes its size plus 8, and 4
    // more bytes precede the contents of the wanted one. For element 5 of record 4 that is 80 + 20
    // + 296 + 104 + 4 + 20 = 524.
    const auto offset = [&](int record, std::size_t byte) {
        std::size_t at = 0;
        for (int r = 0; r < record; ++r)
            at += 8 + sizes[r];
        return at + 4 + byte;
    };
    struct Case {
        const char* name;
        // Index into sizes, or -1 to leave the file whole and only ask for a wrong number of
        // segments.
        int record;
        std::size_t element;
        double real; // for records of reals
        std::int32_t integer; // for records of integers
        std::int64_t nseg;
        const char* message;
    };
    // Comparisons with a NaN are false, so a check written as "area <= 0" would let it through;
    // the cases with this value guard against that.
    const double nan = std::nan("");
    const Case cases[] = {
        {"segment owner far out", 4, 5, 0, 99999, 12, "the atom of a segment is not one of the molecule's"},
        {"segment owner 0", 4, 0, 0, 0, 12, "the atom of a segment is not one of the molecule's"},
        {"segment owner past the atoms", 4, 11, 0, 4, 12, "the atom of a segment is not one of the molecule's"},
        {"negative area", 3, 2, -1.0, 0, 12, "the area of a segment is not a positive number"},
        {"area not a number", 3, 7, nan, 0, 12, "the area of a segment is not a positive number"},
        {"charge not a number", 5, 3, nan, 0, 12, "not a finite number"},
        {"position not a number", 2, 10, nan, 0, 12, "not a finite number"},
        {"nuclear charge negative", 1, 1, 0, -8, 12, "a nuclear charge out of range"},
        {"nuclear charge too large", 1, 2, 0, 1 << 20, 12, "a nuclear charge out of range"},
        {"fewer segments than written", -1, 0, 0, 0, 11, "does not match its counts"},
        {"more segments than written", -1, 0, 0, 0, 13, "does not match its counts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, so that the damage of one case cannot set off the message
        // expected from the next.
        zam::cosmo_store(s.xyz, s.cosurf, s.areas, s.q, s.iatsp, s.charges, 3, 12);
        if (c.record >= 0) {
            // Opened for input as well as output because output alone would empty the file. The
            // stream closes at the end of this block, before the child process reads the file.
            std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
            const bool reals = c.record == 0 || c.record == 2 || c.record == 3 || c.record == 5;
            f.seekp(std::streamoff(offset(c.record, c.element * (reals ? 8 : 4))));
            if (reals)
                f.write(reinterpret_cast<const char*>(&c.real), 8);
            else
                f.write(reinterpret_cast<const char*>(&c.integer), 4);
        }
        EXPECT_EXIT(zam::cosmo_rdata(3, c.nseg), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
    // A link in the file's place is refused, its target left alone.
    zam::cosmo_store(s.xyz, s.cosurf, s.areas, s.q, s.iatsp, s.charges, 3, 12);
    fs::rename(data, dir / "target");
    fs::create_symlink(dir / "target", data);
    EXPECT_EXIT(zam::cosmo_rdata(3, 12), testing::ExitedWithCode(zam::fatal_exit_status), "cannot open COSMO data file");
    const std::uintmax_t size = fs::file_size(dir / "target");
    // One segment would make a file of 176 bytes in place of 660, so a write through the link
    // would show in the size checked next.
    EXPECT_EXIT(zam::cosmo_store(s.xyz, s.cosurf, s.areas, s.q, s.iatsp, s.charges, 3, 1),
                testing::ExitedWithCode(zam::fatal_exit_status), "ZAM Fatal Error");
    EXPECT_EQ(fs::file_size(dir / "target"), size);
    EXPECT_TRUE(fs::is_symlink(data));
}

// Seam records index segments and atoms: one that points outside either, or
// would divide by zero, ends the run before the sums.
TEST_F(CosmoPiecesDeathTest, SeamRecordsOutsideTheCavityAreFatal)
{
    const Surface s = three_atoms();
    const auto nps = std::int64_t(s.q.size());
    struct Case {
        const char* name;
        // First atom, second atom, number of segments and offset of the first segment. With twelve
        // segments, offset 11 and a count of 2 reach one past the end.
        std::vector<std::int32_t> isude;
        std::vector<double> sude;
    };
    // The first two values are divisors and must be nonzero numbers; the last two cases each spoil
    // one of them.
    const std::vector<double> good{0.5, 0.25, 0.3, -0.2};
    const Case cases[] = {
        {"atom far out", {1, 99999, 2, 0}, good},
        {"atom 0", {0, 2, 2, 0}, good},
        {"one atom twice", {2, 2, 2, 0}, good},
        {"segments past the cavity", {1, 2, 2, std::int32_t(nps) - 1}, good},
        {"negative segment count", {1, 2, -3, 0}, good},
        {"negative first segment", {1, 2, 2, -1}, good},
        {"zero divisor", {1, 2, 2, 0}, {0.0, 0.25, 0.3, -0.2}},
        {"divisor not a number", {1, 2, 2, 0}, {0.5, std::nan(""), 0.3, -0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> g(9, 0.0);
        // One record and cavity flag 1, since with another flag the seam term is not taken at all.
        EXPECT_EXIT(zam::cosmo_gsurf(3, s.xyz, nps, s.cosurf, s.iatsp, s.q, s.areas, 1, c.sude, c.isude, 1, g,
                                     s.charges),
                    testing::ExitedWithCode(zam::fatal_exit_status), "a seam record of the sude file does not fit");
    }
    std::vector<std::int32_t> owners = s.iatsp;
    // The owner check applies without seam records too: this call passes none and has the cavity
    // flag at 0.
    owners[4] = 99999;
    std::vector<double> g(9, 0.0);
    EXPECT_EXIT(zam::cosmo_gsurf(3, s.xyz, nps, s.cosurf, owners, s.q, s.areas, 0, {}, {}, 0, g, s.charges),
                testing::ExitedWithCode(zam::fatal_exit_status), "the atom of a segment is not one of the molecule's");

    // The count line of the file must be the cavity's.
    const fs::path sude = dir / "sude";
    zam::setchval("c_sude", sude.string());
    // The same records as in SurfaceDerivativeFile with 3 in place of 2 on the count line, so the
    // count alone causes the refusal. This fault returns -1 and a message and does not end the
    // run.
    std::ofstream(sude) << "3\n 0.5 0.25\n 0.3 -0.2 1.5 2.5 3.5\n 4.5\n 1 2 3 0 2 3\n 1 3\n";
    std::vector<double> r(8);
    std::vector<std::int32_t> i(8);
    std::string message;
    EXPECT_EQ(zam::reasude(2, r, i, message), -1);
    EXPECT_NE(message.find("does not hold the seam records of this cavity"), std::string::npos) << message;
}

class CosmoResultFile : public CosmoPieces {
protected:
    void SetUp() override
    {
        // Must come first: it sets `dir`, from which the output path below is built.
        CosmoPieces::SetUp();
        zam::setrval("angs", 1.8897261254578281);
        zam::setchval("c_outfil", (dir / "job.cosmo").string());
        zam::setchval("c_info", "ZAM COSMO module - Implementation of 2 Feb. 2004");
        zam::setrval("c_fepsi", 1.0);
        zam::setrval("c_eps", -1.0);
        for (const char* k : {"c_nppa", "c_nspa", "c_maxnps", "c_nsph"})
            zam::setival(k, 92);
        zam::setival("c_lcavit", 0);
        zam::setrval("c_disex", 10.0);
        // Lengths are held in bohr while the result file shows angstrom: this one must come out as
        // 1.30.
        zam::setrval("c_rsolv", 1.3 * 1.8897261254578281);
        zam::setrval("c_routf", 0.85);
        zam::setrval("c_phsran", 0.0);
        zam::setrval("c_ampran", 1.0e-5);
        zam::setrval("c_disex2", 3538.5);
        zam::setrval("c_area", 12.5);
        zam::setrval("c_volume", 20.25);
        // Half of this correction enters the corrected total energy: -76.5 - 0.001 = -76.501 in
        // Layout. The charge correction c_dq enters in full, -0.99 + 0.01 = -0.98.
        zam::setrval("c_de", -0.002);
        zam::setrval("c_dq", 0.01);
        zam::setrval("c_qsum", -0.99);
        zam::setrval("c_ediel", -0.125);
    }

    // Atoms H C H and eleven more hydrogens; segments two per atom.
    std::vector<std::string> write(std::int32_t big_charge = 0)
    {
        const std::int64_t n = 14;
        const std::int64_t inuc = zam::getmem(zam::nuc_record_words * n);
        // Publishes where the nuclear table begins in the pool. It is set again on each call, as
        // each call takes a new table.
        zam::setival("inuc", std::int32_t(inuc));
        const zam::NucTable nuc(zam::work_span(inuc, zam::nuc_record_words * n));
        xyz.clear();
        charges.clear();
        for (std::int64_t a = 1; a <= n; ++a) {
            const bool carbon = a == 2;
            nuc.set_charge(a, carbon ? 6.0 : 1.0);
            nuc.set_xyz(a, std::array<double, 3>{0.1 * a, -0.2, 0.3});
            // The number in a hydrogen's name is its place in the molecule, so atom 3 is H3 here
            // but H2 in the archive lines, which count within each element.
            nuc.set_name(a, carbon ? "C" : "H" + std::to_string(a));
            xyz.insert(xyz.end(), {0.1 * a, -0.2, 0.3});
            charges.push_back(carbon ? 6 : 1);
        }
        // Changes the sixth entry of the charge array only; the nuclear table still holds 1.0 for
        // that atom.
        if (big_charge != 0)
            charges[5] = big_charge;
        radii.assign(n, 2.0);
        const std::int64_t nps = 2 * n;
        zam::setival("c_nps", std::int32_t(nps));
        zam::setival("c_npsphe", 3);
        cosurf.clear();
        iatsp.clear();
        for (std::int64_t k = 0; k < nps; ++k) {
            cosurf.insert(cosurf.end(), {0.01 * k, 1.0, -1.0});
            // Integer division gives segments 0 and 1 to atom 1, and segments 26 and 27 to atom
            // 14.
            iatsp.push_back(std::int32_t(k / 2 + 1));
        }
        areas.assign(nps, 0.5);
        // Spread evenly so that the charges add up to the -0.99 published as c_qsum.
        qc.assign(nps, -0.99 / double(nps));
        phic.assign(nps, 0.2);
        zam::CosmoResultArrays a{xyz, charges, radii, cosurf, areas, iatsp, qc, phic};
        // This local hides the member of the same name, hence the this-> below, where the trimmed
        // text is kept for the tests.
        std::string message;
        flag = zam::cosmo_write(a, -76.5, n, message);
        this->message = message.substr(0, message.find_last_not_of(' ') + 1);
        // Reads job.cosmo whatever the flag says and wherever c_outfil points, so after a failed
        // write these are the lines of the earlier file.
        return zamtest::split_lines(zamtest::slurp(dir / "job.cosmo"));
    }

    std::vector<double> xyz, radii, cosurf, areas, qc, phic;
    std::vector<std::int32_t> charges, iatsp;
    std::int32_t flag = 0;
    std::string message;
};

TEST_F(CosmoResultFile, Layout)
{
    std::ofstream(dir / "job.cosmo") << std::string(20000, '~') << "\n";
    const std::vector<std::string> lines = write();
    ASSERT_EQ(flag, 0) << message;
    // 24 lines come before the atoms, 5 stand between atoms and archive, and 23 run from "end" to
    // the first segment: 52 fixed lines and 108 in all. The offsets used below follow from the
    // same numbers.
    ASSERT_EQ(lines.size(), 52u + 14 + 14 + 28) << "one atom line, one archive line per atom, one line per segment";
    EXPECT_EQ(lines[1].size(), 256u);
    EXPECT_EQ(lines[3], "  epsilon=infinity");
    EXPECT_EQ(lines[6], "  disex= 10.0000    ");
    EXPECT_EQ(lines[7], "  rsolv= 1.30");
    EXPECT_EQ(lines[9], "  cavity open  ");
    EXPECT_EQ(lines[11], "  ampran= 0.10E-04");
    EXPECT_EQ(lines[17], "  nps=   28");
    // The 28 segments plus the 3 of c_npsphe.
    EXPECT_EQ(lines[18], "  npsd=   31");
    EXPECT_EQ(lines[23], "#atom   x                  y                  z             element  radius [A]");
    EXPECT_EQ(lines[23].size(), 79u);
    EXPECT_EQ(lines[24], "   1   0.10000000000000  -0.20000000000000   0.30000000000000  h      1.05835");
    // Archive names: H, C, H -> H1 C1 H2, the tenth hydrogen H*.
    const std::size_t car = 24 + 14 + 5;
    EXPECT_EQ(lines[car].substr(0, 5), "H1   ");
    EXPECT_EQ(lines[car + 1].substr(0, 5), "C1   ");
    EXPECT_EQ(lines[car + 2].substr(0, 5), "H2   ");
    EXPECT_EQ(lines[car + 10].substr(0, 5), "H*   ");
    EXPECT_EQ(lines[car].size(), 80u);
    EXPECT_EQ(lines[car].substr(50), " COSM 1      h       H   0.000");
    const std::size_t tail = car + 14;
    EXPECT_EQ(lines[tail], "end");
    EXPECT_EQ(lines[tail + 5], "  total      =  -0.980000");
    EXPECT_EQ(lines[tail + 9],
              "  Total energy corrected [a.u.]  =      -76.5010000000 Note: incorrect value contained for downward "
              "compatibility");
    EXPECT_EQ(lines[tail + 23].substr(0, 10), "    1    1");
    EXPECT_EQ(lines.back().substr(0, 10), "   28   14");
    // An older, longer file leaves no tail.
    EXPECT_EQ(zamtest::slurp(dir / "job.cosmo").find('~'), std::string::npos);

    zam::setrval("c_fepsi", 0.98);
    zam::setrval("c_eps", 78.39);
    zam::setival("c_lcavit", 1);
    const std::vector<std::string> other = write();
    EXPECT_EQ(other[3], "  epsilon=78.39");
    EXPECT_EQ(other[9], "  cavity closed");
}

TEST_F(CosmoResultFile, UnreasonableChargeKeepsTheOldFile)
{
    const std::vector<std::string> good = write();
    ASSERT_EQ(flag, 0);
    const std::string before = zamtest::slurp(dir / "job.cosmo");
    write(201);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(message, "cosmo_write: unreasonable nuc. charge");
    // The whole file is compared, so the charge must have been refused before anything in the old
    // file was touched.
    EXPECT_EQ(zamtest::slurp(dir / "job.cosmo"), before);
    zam::setchval("c_outfil", (dir / "no" / "such" / "job.cosmo").string());
    write();
    EXPECT_EQ(flag, -1);
    // The message is the routine's 100 characters.
    EXPECT_EQ(message, ("Cannot open " + (dir / "no" / "such" / "job.cosmo").string()).substr(0, 100));
}

} // namespace
