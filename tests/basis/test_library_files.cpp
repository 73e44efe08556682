// Basis files that are damaged or no files at all: the basis card refuses
// them naming the file, instead of reading what is left of them. The
// library's own files are checked against the sizes and checksums of
// library.manifest (written by tools/ecp_library.py beside them), an ECP
// section that promises a potential and lacks it is refused, and lines of
// a file that are no shells stop the card.
#include "basis/basrea.hpp"
#include "basis/library_files.hpp"
#include "core/filesum.hpp"

#include "basis_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;
using basis_test::slurp;
using basis_test::spit;

const basis_test::fs::path library =
    basis_test::fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";

std::string run(const BasisJob& job, const std::string& deck)
{
    job.deck(deck);
    zam::basrea(basis_test::deck_unit, [](int) {});
    return job.report();
}

const std::vector<Atom> water{{"o", 8, 0, 0, -0.1294}, {"h", 1, 0, 1.4941, 1.0271}, {"h", 1, 0, -1.4941, 1.0271}};
const std::vector<Atom> hydrogen_iodide{{"h", 1, 0, 0, 0}, {"i", 53, 0, 0, 3.05}};

// The text of a library file of the installation.
std::string installed(const std::string& name)
{
    return slurp(library / name);
}

// def2-TZVPP without the block of iodine's potential.
std::string without_iodine_potential()
{
    const std::string text = installed("def2-tzvpp.bas");
    const std::size_t start = text.find("\ni-ecp ");
    const std::size_t end = text.find("\nxe-ecp ");
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    return text.substr(0, start) + text.substr(end);
}

// def2-TZVPP cut right after the line that opens its potentials.
std::string potentials_cut_after_header()
{
    const std::string text = installed("def2-tzvpp.bas");
    const std::size_t header = text.find("\neffective core potential");
    return text.substr(0, text.find('\n', header + 1) + 1);
}

// def2-TZVPP with the first radial coefficient of iodine's potential, or the
// term count before it, made into a word.
std::string iodine_potential_with(bool count)
{
    const std::string text = installed("def2-tzvpp.bas");
    const std::size_t block = text.find("\ni-ecp ");
    const std::size_t count_line = text.find('\n', block + 1) + 1;
    const std::size_t term_line = text.find('\n', count_line) + 1;
    EXPECT_NE(block, std::string::npos);
    const std::size_t at = count ? count_line : term_line;
    return text.substr(0, at) + "abc" + text.substr(text.find_first_of(" \n", at));
}

struct Damage {
    const char* what;
    const char* file;        // in the job's library folder
    std::string text;        // what the folder's file holds
    bool manifest;           // the installation's manifest beside it
    std::vector<Atom> atoms;
    std::string deck;
    const char* message;     // a regular expression
};

TEST(LibraryFiles, DamagedLibraryFilesAreRefusedNamingTheFile)
{
    const std::string cc = installed("cc-pvdz.bas");
    const std::size_t oxygen = cc.find("for       o");
    const std::vector<Damage> cases{
        // A cut oxygen block once gave water -16.5 hartree.
        {"cut in the oxygen block", "cc-pvdz.bas", cc.substr(0, oxygen + 200), true, water, "basi=cc-pvdz\n",
         "library file .*/lib/cc-pvdz.bas is damaged: it differs from what tools/ecp_library.py wrote \\(size"},
        {"one digit changed", "cc-pvdz.bas",
         cc.substr(0, oxygen + 40) + (cc[oxygen + 40] == '1' ? "2" : "1") + cc.substr(oxygen + 41), true, water,
         "basi=cc-pvdz\n", "library file .*/lib/cc-pvdz.bas is damaged: .*\\(checksum"},
        // The deleted block once ran HI all-electron on the valence basis.
        {"iodine's potential deleted", "def2-tzvpp.bas", without_iodine_potential(), true, hydrogen_iodide,
         "basi=def2-tzvpp\n", "library file .*/lib/def2-tzvpp.bas is damaged"},
        {"iodine's potential deleted, a next source", "def2-tzvpp.bas", without_iodine_potential(), true,
         hydrogen_iodide, "basi next\nfor       i    basis def2-tzvpp\n", "library file .*/lib/def2-tzvpp.bas is damaged"},
        // A user's copy has no manifest: the section line itself tells.
        {"a copy as file= without iodine's potential", "copy.bas", without_iodine_potential(), false,
         hydrogen_iodide, "basi file=LIB/copy.bas\n",
         "basis set file .*/lib/copy.bas is damaged: its effective core potential section lists, but holds no "
         "potential for, i"},
        {"a copy as file= cut after the section line", "copy.bas", potentials_cut_after_header(), false,
         hydrogen_iodide, "basi file=LIB/copy.bas\n", "holds no potential for, i"},
        {"a copy read for iodine only", "copy.bas", without_iodine_potential(), false, hydrogen_iodide,
         "basi=sto-3g next\nfor       i    file=LIB/copy.bas\n", "holds no potential for, i"},
        // The potential's own messages once named no file.
        {"a copy with a radial coefficient that is no number", "copy.bas", iodine_potential_with(false), false,
         hydrogen_iodide, "basi file=LIB/copy.bas\n",
         "radial coefficient is not a number in basis set file .*/lib/copy.bas"},
        {"a copy with a term count that is no number", "copy.bas", iodine_potential_with(true), false,
         hydrogen_iodide, "basi file=LIB/copy.bas\n", "in basis set file .*/lib/copy.bas"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                BasisJob job("damage", c.atoms);
                spit(job.dir / "lib" / c.file, c.text);
                if (c.manifest)
                    basis_test::fs::copy_file(library / "library.manifest", job.dir / "lib" / "library.manifest");
                run(job, std::regex_replace(c.deck, std::regex("LIB"), (job.dir / "lib").string()));
            },
            testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

// The checks pass what the tool wrote, a user's own file beside the
// manifest, and a tool's file copied elsewhere (no manifest lists it).
TEST(LibraryFiles, IntactFilesAndUsersOwnFilesAreRead)
{
    BasisJob job("intact", water);
    for (const char* name : {"cc-pvdz.bas", "library.manifest"})
        basis_test::fs::copy_file(library / name, job.dir / "lib" / name);
    spit(job.dir / "lib" / "mine.bas", "for       o\ns         1.0\nfor       h\ns         0.5\n");
    basis_test::fs::copy_file(library / "cc-pvdz.bas", job.dir / "copy.bas");
    EXPECT_NE(run(job, "basi=cc-pvdz\n").find(" Basis set cc-pvdz from library"), std::string::npos);
    EXPECT_EQ(zam::igetival("ncf"), 24);
    run(job, "basi=mine\n");
    EXPECT_EQ(zam::igetival("ncf"), 3);
    run(job, "basi file=" + (job.dir / "copy.bas").string() + "\n");
    EXPECT_EQ(zam::igetival("ncf"), 24);
    basis_test::fs::create_directories(job.dir / "own");
    basis_test::fs::copy_file(library / "cc-pvdz.bas", job.dir / "own" / "cc-pvdz.bas");
    zam::setchval("BASDIR", (job.dir / "own").string() + "/");
    run(job, "basi=cc-pvdz\n");
    EXPECT_EQ(zam::igetival("ncf"), 24);
}

TEST(LibraryFiles, EveryInstalledFileMatchesTheManifest)
{
    // The tool computes the program's file checksum in a language of its
    // own: the sums it wrote are those the program computes (and
    // basis_library_regenerate holds the tool to the committed manifest).
    const auto manifest = zam::read_library_manifest(library.string() + "/");
    ASSERT_TRUE(manifest.has_value());
    std::vector<std::string> listed;
    for (const zam::ManifestEntry& entry : *manifest) {
        std::uint64_t sum = 0;
        std::int64_t size = 0;
        ASSERT_TRUE(zam::file_checksum((library / entry.name).string(), sum, size)) << entry.name;
        EXPECT_EQ(std::uint64_t(size), entry.bytes) << entry.name;
        EXPECT_EQ(sum, entry.sum) << entry.name;
        listed.push_back(entry.name.substr(0, entry.name.size() - 4));
    }
    EXPECT_EQ(listed, zam::library_set_names(library.string() + "/"));
}

struct BadFile {
    const char* what;
    std::string text;    // of bad.bas, when not empty
    std::string card;    // BAD stands for the folder of the test
    const char* message; // a regular expression
};

TEST(LibraryFiles, MessagesAboutBasisFilesNameTheFile)
{
    const std::string oxygen = "for       o\ns             5.0     0.5\n             1.0     0.5\nfor       h\ns         0.5\n";
    const std::vector<BadFile> cases{
        {"unknown shell letter", "for       o\ns         1.0\nq         0.7\nfor       h\ns         0.5\n",
         "basi file=BAD/bad.bas\n",
         "basis set file .*/bad.bas: the line \"q         0.7\" among the shells of element o is no shell "
         "\\(unknown shell type \"q\"\\)"},
        {"a garbage line among the shells", "for       o\ns         1.0\n#### garbage\nfor       h\ns         0.5\n",
         "basi file=BAD/bad.bas\n", "basis set file .*/bad.bas: the line \"#### garbage\""},
        {"garbage where a number stands", "for       o\ns          garbage\nfor       h\ns         0.5\n",
         "basi file=BAD/bad.bas\n", "unreadable number in basis text: .*garbage +in basis set file .*/bad.bas"},
        // Every shell twice once ended in "Unable to Convert Coeff Matrix!".
        {"a doubled element block", oxygen + oxygen.substr(0, oxygen.find("for       h")),
         "basi file=BAD/bad.bas\n", "basis set file .*/bad.bas holds two blocks for element o"},
        {"a doubled element block in the library", oxygen + oxygen, "basi=bad\n",
         "basis set file .*/lib/bad.bas holds two blocks for element o"},
        {"a device", "", "basi=sto-3g file=/dev/zero\n", "basis set file /dev/zero is not a regular file"},
        {"a directory as the library file", "", "basi=dir\n", "basis set file .*/lib/dir.bas is not a regular file"},
        {"a pipe as the library file", "", "basi=fifo\n", "basis set file .*/lib/fifo.bas is not a regular file"},
        {"a pipe as a next source", "", "basi=sto-3g next\nfor       h    file=BAD/lib/fifo.bas\n",
         "basis set file .*/lib/fifo.bas is not a regular file"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                BasisJob job("badfile", water);
                if (!c.text.empty()) {
                    spit(job.dir / "bad.bas", c.text);
                    spit(job.dir / "lib" / "bad.bas", c.text);
                }
                basis_test::fs::create_directories(job.dir / "lib" / "dir.bas");
                ::mkfifo((job.dir / "lib" / "fifo.bas").c_str(), 0600);
                run(job, std::regex_replace(c.card, std::regex("BAD"), job.dir.string()));
            },
            testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

// A file that is there but cannot be read is not said to be missing (and
// a library file is not passed over for a built-in set of its name).
TEST(LibraryFiles, UnreadableFilesAreNotSaidToBeMissing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    for (const char* card : {"basi=locked\n", "basi=sto-3g file=LIB/locked.bas\n"}) {
        SCOPED_TRACE(card);
        EXPECT_EXIT(
            {
                BasisJob job("unreadable", water);
                spit(job.dir / "lib" / "locked.bas", "for       h\ns         0.5\n");
                ::chmod((job.dir / "lib" / "locked.bas").c_str(), 0);
                run(job, std::regex_replace(std::string(card), std::regex("LIB"), (job.dir / "lib").string()));
            },
            testing::ExitedWithCode(zam::fatal_exit_status),
            "basis set file .*/lib/locked.bas exists but cannot be read");
    }
}

// A name that is neither a library file nor a built-in set: the stop lists
// the library's sets beside the built-in ones and names the nearest.
TEST(LibraryFiles, UnknownNamesListTheLibraryAndTheNearestName)
{
    struct Case {
        const char* name;
        const char* nearest;
    };
    for (const Case& c : {Case{"cc-pvtx", "cc-pvtz"}, Case{"def2-tzvq", "def2-tzvp"}, Case{"6-31g**x", "6-31g**"},
                          Case{"aug-cc-pvdzz", "aug-cc-pvdz"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                BasisJob job("unknown", water);
                for (const char* set : {"cc-pvdz", "cc-pvtz", "aug-cc-pvdz", "def2-tzvp", "def2-tzvpp"})
                    spit(job.dir / "lib" / (std::string(set) + ".bas"), "for       h\ns         0.5\n");
                run(job, std::string("basi=") + c.name + "\n");
            },
            testing::ExitedWithCode(zam::fatal_exit_status),
            std::string("no such basis .*built in: sto-3g .* 6-311g2d\\)(.|\n)*The library .*/lib/ holds aug-cc-pvdz "
                        "cc-pvdz cc-pvtz def2-tzvp def2-tzvpp; the nearest name to ") +
                zamtest::regex_quote(c.name) + " is " + zamtest::regex_quote(c.nearest) + "\n");
    }
}

// Beside sets of the library that differ from it by a `+`, the nearest
// name is the built-in set that differs in its spelling only, and every
// name is quoted whole.
TEST(LibraryFiles, TheNearestNameDiffersLeastInTheMarksOfTheSet)
{
    struct Case {
        const char* name;
        const char* nearest;
    };
    for (const Case& c : {Case{"6-311G**x", "6-311gdp"}, Case{"6-311g(d,p)x", "6-311gdp"},
                          Case{"6-311+G**x", "6-311+g-dp"}, Case{"6-31G(d,p)x", "6-31g**"},
                          Case{"6-31+G(d)x", "6-31+g-d"}, Case{"6-311G(2d)x", "6-311g2d"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                BasisJob job("nearest", water);
                for (const char* set : {"6-31+g-d", "6-31++g-dp", "6-311+g-dp", "6-311++g-dp"})
                    spit(job.dir / "lib" / (std::string(set) + ".bas"), "for       h\ns         0.5\n");
                run(job, std::string("basi=") + c.name + "\n");
            },
            testing::ExitedWithCode(zam::fatal_exit_status),
            "no such basis " + zamtest::regex_quote(c.name) + ": no library file (.|\n)*the nearest name to " +
                zamtest::regex_quote(c.name) + " is " + zamtest::regex_quote(c.nearest) + "\n");
    }
}

} // namespace
