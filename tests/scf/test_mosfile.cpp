// Orbital files: the bytes of a file, the round trip, the kinds a reader
// accepts, the files it refuses (missing, empty, truncated, too many
// orbitals, written for another basis) and rewrites that shorten a file or
// fail without harming the previous one.
#include "scf/mosfile.hpp"

#include "scf_test_support.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using scftest::slurp;
namespace fs = std::filesystem;

std::uint32_t word_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + std::size_t(k)));
    return value;
}

double real_at(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + std::size_t(k)));
    return std::bit_cast<double>(value);
}

// Distinct values, so that a misplaced column shows.
std::vector<double> coefficients(std::int64_t ncf, std::int64_t nmo)
{
    std::vector<double> c(std::size_t(ncf * nmo));
    for (std::int64_t j = 0; j < nmo; ++j)
        for (std::int64_t i = 0; i < ncf; ++i)
            c[std::size_t(j * ncf + i)] = double(10 * (j + 1) + i + 1) + 1.0 / 3.0;
    return c;
}

bool same_bits(std::span<const double> a, std::span<const double> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct ReadResult {
    std::int32_t kind;
    std::int32_t status;
    std::int64_t nmo;
};

ReadResult read_mos(std::int64_t ncf, std::vector<double>& coef, std::vector<double>& values, bool read_values,
                    const std::string& name, std::int32_t kind)
{
    ReadResult r{kind, 99, -5};
    zam::ReadMOS(ncf, coef, values, read_values, name, r.kind, r.status, r.nmo);
    return r;
}

using MosFile = scftest::ScfTest;
using MosFileDeathTest = MosFile;

TEST_F(MosFile, SevenBySevenFileLayoutAndRoundTrip)
{
    const std::vector<double> c = coefficients(7, 7);
    const std::vector<double> e{-20.5, -1.25, -0.625, -0.5, -0.375, 0.25, 0.5};
    zam::WriteMOS(7, 7, c, e, true, "job.mos", 1);

    const std::string bytes = slurp("job.mos");
    // 16 bytes of header record, 8 + 8*49 of coefficients, 8 + 8*7 of values.
    ASSERT_EQ(bytes.size(), 480u);
    EXPECT_EQ(word_at(bytes, 0), 8u);
    EXPECT_EQ(word_at(bytes, 4), 7u);  // nmo
    EXPECT_EQ(word_at(bytes, 8), 1u);  // kind
    EXPECT_EQ(word_at(bytes, 12), 8u);
    EXPECT_EQ(word_at(bytes, 16), 392u);
    EXPECT_EQ(real_at(bytes, 20), c[0]);
    EXPECT_EQ(real_at(bytes, 20 + 8 * 7), c[7]); // orbital 2 follows orbital 1
    EXPECT_EQ(word_at(bytes, 20 + 392), 392u);
    EXPECT_EQ(word_at(bytes, 416), 56u);
    EXPECT_EQ(real_at(bytes, 420), e[0]);
    EXPECT_EQ(word_at(bytes, 476), 56u);

    for (std::int32_t asked : {0, 1}) {
        std::vector<double> back(49, -1.0);
        std::vector<double> values(7, -1.0);
        const ReadResult r = read_mos(7, back, values, true, "job.mos", asked);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(r.nmo, 7);
        EXPECT_TRUE(same_bits(back, c));
        EXPECT_TRUE(same_bits(values, e));
    }
}

TEST_F(MosFile, MissingFileAndOtherKindsLeaveEverythingAsItWas)
{
    std::vector<double> coef(9, -1.0);
    std::vector<double> values(3, -1.0);
    for (std::int32_t asked : {0, 1, 3}) {
        const ReadResult r = read_mos(3, coef, values, true, "absent.mos", asked);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.kind, asked);
        EXPECT_EQ(r.nmo, 0);
    }
    // A directory is not an orbital file either.
    fs::create_directory("dir.mos");
    EXPECT_EQ(read_mos(3, coef, values, false, "dir.mos", 0).status, -1);

    // A semi-empirical file with more orbitals than the reader's basis: a
    // reader asking for kind 1 rejects it by its kind before looking at the
    // orbital count; any kind takes a file that fits.
    zam::WriteMOS(4, 4, coefficients(4, 4), {}, false, "semi.mos", 2);
    ReadResult r = read_mos(3, coef, values, false, "semi.mos", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(std::count(coef.begin(), coef.end(), -1.0), 9);

    zam::WriteMOS(3, 2, coefficients(3, 2), {}, false, "semi.mos", 2);
    r = read_mos(3, coef, values, false, "semi.mos", 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.nmo, 2);
    // Columns beyond the file's orbitals keep what they held.
    EXPECT_EQ(coef[6], -1.0);
    EXPECT_EQ(coef[3], coefficients(3, 2)[3]);
}

TEST_F(MosFile, RewriteWithFewerOrbitalsShortensTheFile)
{
    zam::WriteMOS(7, 7, coefficients(7, 7), std::vector<double>(7, 0.5), true, "job.mos", 1);
    zam::WriteMOS(7, 3, coefficients(7, 3), {}, false, "job.mos", 1);
    EXPECT_EQ(fs::file_size("job.mos"), 16u + 8u + 8u * 21u);

    std::vector<double> coef(49, 0.0);
    std::vector<double> values(7, 0.0);
    const ReadResult r = read_mos(7, coef, values, false, "job.mos", 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.nmo, 3);

    // No orbitals at all is a valid file too.
    zam::WriteMOS(7, 0, {}, {}, true, "job.mos", 1);
    EXPECT_EQ(fs::file_size("job.mos"), 16u + 8u + 8u);
    EXPECT_EQ(read_mos(7, coef, values, true, "job.mos", 1).nmo, 0);
}

TEST_F(MosFile, WriteThroughSymbolicLinkReplacesTheFileAndKeepsTheLink)
{
    zam::WriteMOS(2, 1, std::vector<double>{1.0, 2.0}, {}, false, "real.mos", 1);
    fs::create_symlink("real.mos", "link.mos");
    zam::WriteMOS(2, 2, std::vector<double>{1.0, 2.0, 3.0, 4.0}, {}, false, "link.mos", 1);
    EXPECT_TRUE(fs::is_symlink("link.mos"));
    EXPECT_EQ(fs::file_size("real.mos"), 16u + 8u + 32u);
    // No temporary file is left behind: out, log, real, link and the
    // identities of the two orbital files.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 6);
    EXPECT_TRUE(fs::exists("link.mos.id"));
}

// A result that cannot be kept ends the run, and the orbitals of the earlier
// write stay whole: no directory, a read-only file, a full disk (a file-size
// limit in the dying child stands in for it).
TEST_F(MosFileDeathTest, WritesThatFailEndTheRunAndKeepTheOldFile)
{
    zam::WriteMOS(6, 6, coefficients(6, 6), std::vector<double>(6, 0.25), true, "job.mos", 1);
    const std::string before = slurp("job.mos");
    const std::string tag = "WriteMOS";

    EXPECT_SCF_FATAL(zam::WriteMOS(2, 1, std::vector<double>{5.0, 6.0}, {}, false, "no/such/dir/job.mos", 1), tag,
                     "Unable to open MO coefficients file no/such/dir/job.mos: I/O error on unit 40");

    const auto full_disk = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Room for the report (the death test keeps it in a file), not for
        // the orbitals.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        zam::WriteMOS(30, 30, coefficients(30, 30), std::vector<double>(30, 0.5), true, "job.mos", 1);
    };
    EXPECT_SCF_FATAL(full_disk(), tag, "Unable to write to MOS file job.mos: I/O error on unit 40");
    EXPECT_EQ(slurp("job.mos"), before);
    // No temporary file is left behind either.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".zamnew."), std::string::npos) << entry.path();

    if (::geteuid() != 0) { // the superuser writes read-only files anyway
        fs::permissions("job.mos", fs::perms::owner_read);
        EXPECT_SCF_FATAL(zam::WriteMOS(2, 1, std::vector<double>{5.0, 6.0}, {}, false, "job.mos", 1), tag,
                         "Unable to open MO coefficients file job.mos: I/O error on unit 40");
        EXPECT_EQ(slurp("job.mos"), before);
    }
}

TEST_F(MosFileDeathTest, FilesThatCannotBeReadEndTheRun)
{
    std::vector<double> coef(64, 0.0);
    std::vector<double> values(8, 0.0);
    const std::string tag = "File IO routine <ReadMOS>";

    write_bytes("empty.mos", "");
    EXPECT_SCF_FATAL(read_mos(7, coef, values, false, "empty.mos", 1), tag,
                     "Error Reading Binary MOs file <empty.mos>");

    // A header record cut short, and a file that ends inside the coefficients.
    zam::WriteMOS(7, 7, coefficients(7, 7), {}, false, "full.mos", 1);
    const std::string full = slurp("full.mos");
    write_bytes("header.mos", full.substr(0, 10));
    EXPECT_SCF_FATAL(read_mos(7, coef, values, false, "header.mos", 1), tag,
                     "Error Reading Binary MOs file <header.mos>");
    write_bytes("cut.mos", full.substr(0, 100));
    EXPECT_SCF_FATAL(read_mos(7, coef, values, false, "cut.mos", 1), tag, "Error Reading Binary MOs file <cut.mos>");

    // Values asked for but never written.
    EXPECT_SCF_FATAL(read_mos(7, coef, values, true, "full.mos", 1), tag, "Error Reading Binary MOs file <full.mos>");
}

TEST_F(MosFileDeathTest, FilesThatDoNotFitTheBasisEndTheRun)
{
    const std::string tag = "File IO routine <ReadMOS>";
    std::vector<double> coef(64, 0.0);
    std::vector<double> values(8, 0.0);

    // nmo = ncf is read, ncf + 1 is too many.
    zam::WriteMOS(7, 7, coefficients(7, 7), {}, false, "seven.mos", 1);
    EXPECT_EQ(read_mos(7, coef, values, false, "seven.mos", 1).status, 0);
    EXPECT_SCF_FATAL(read_mos(6, coef, values, false, "seven.mos", 1), tag, "Too many MOs on file for current system");
    // An array too small for the orbitals on the file is refused the same way.
    std::vector<double> small(7 * 6, 0.0);
    EXPECT_SCF_FATAL(read_mos(7, small, values, false, "seven.mos", 1), tag,
                     "Too many MOs on file for current system");

    // Three orbitals of a 7-function basis read as if the basis had 5
    // functions: the count passes, the record length does not.
    zam::WriteMOS(7, 3, coefficients(7, 3), {}, false, "three.mos", 1);
    EXPECT_SCF_FATAL(read_mos(5, coef, values, false, "three.mos", 1), tag,
                     "Coefficient record of MOs file <three.mos> does not fit current system parameters:21 15");
}

} // namespace

namespace {

TEST_F(MosFileDeathTest, BlockReaderOnAnOpenUnit)
{
    zam::WriteMOS(3, 2, coefficients(3, 2), std::vector<double>{-1.0, 1.0}, true, "job.mos", 1);
    zam::io::open_unit(41, "job.mos", zam::io::Status::Old, zam::io::Form::Unformatted);
    std::vector<std::byte> header;
    ASSERT_TRUE(zam::io::read_record(41, header));
    std::vector<double> block(6, 0.0);
    EXPECT_TRUE(zam::rdmosblock(41, 3, 2, block));
    EXPECT_TRUE(same_bits(block, coefficients(3, 2)));
    // The values record is 2 x 1, not 3 x 2.
    EXPECT_SCF_FATAL(zam::rdmosblock(41, 3, 2, block), "rdmosblock",
                     "record length differs from the block, bytes found and wanted parameters:16 48");
    EXPECT_TRUE(zam::rdmosblock(41, 2, 1, block));
    EXPECT_EQ(block[1], 1.0);
    EXPECT_FALSE(zam::rdmosblock(41, 2, 1, block));
    zam::io::close_unit(41);
}

} // namespace
