// The molecule read from the job files of real zam runs (closed and open
// shell, symmetry with unique atoms, spherical and generally contracted
// basis sets, a dummy atom and a point charge), against the files zam
// wrote and against zam's own shell table (printed by the integral probe);
// then the readers' rules and refusals on small hand-written job files.
#include "grid_support.hpp"
#include "zam_runs.hpp"
#include "zamgrid/jobfiles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

using namespace zamgrid;
using gridtest::run_deck;
using gridtest::write_file;
namespace fs = std::filesystem;

const fs::path test_data = fs::path(ZAM_TEST_DATA);
const fs::path scf_library = test_data / ".." / ".." / "scf" / "data";
const fs::path gc_library = test_data / ".." / ".." / "driver" / "data" / "gc_basis";

// The string stops without the blank line that stands between geometry and basi card in the decks,
// so water_x_q can append further atom lines to it before closing the geometry.
const std::string water_geometry = "geom=zam\n"
                                   "O    0.000000    0.000000    0.000000\n"
                                   "H    0.000000    0.757000    0.587000\n"
                                   "H    0.000000   -0.757000    0.587000\n";

// One shell as the probe prints it. Atoms and functions count from 1 and last is inclusive, so an
// sp shell that starts at function 2 has first 2 and last 5.
struct ProbeShell {
    int type = 0, atom = 0, first = 0, last = 0, nprim = 0;
};

// zam's shell table after its basi card.
std::vector<ProbeShell> zam_shell_table(const std::string& job, const fs::path& basdir)
{
    const std::string out = gridtest::run_probe(job, basdir, "-walk");
    std::vector<ProbeShell> table;
    std::istringstream lines(out);
    // A shell line opens a new entry, and the prim lines after it are counted into that entry,
    // since the probe prints no primitive count that is read here. Lines with other tags are
    // skipped until the integrals begin.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "shell") {
            ProbeShell shell;
            int number = 0;
            words >> number >> shell.type >> shell.atom >> shell.first >> shell.last;
            table.push_back(shell);
        } else if (tag == "prim" && !table.empty()) {
            // The test for an empty table keeps back() from being called on a prim line that comes
            // before the first shell line.
            ++table.back().nprim;
        } else if (tag == "I") {
            break; // the integrals follow the basis
        }
    }
    return table;
}

// Record n (from 0) of a binary orbital file, as bytes.
std::vector<std::string> records_of(const std::string& path)
{
    const std::string bytes = zamtest::slurp(path);
    std::vector<std::string> records;
    std::size_t at = 0;
    // A record is a 4-byte length, the payload and a second 4-byte length, so the step is 8 plus
    // the payload: an 8-byte header record takes 16 bytes of the file. In a truncated file substr
    // clamps, and the last payload comes out shorter than its marker says.
    while (at + 4 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        records.push_back(bytes.substr(at + 4, length));
        at += 8 + length;
    }
    return records;
}

int key_value(const std::string& path, const std::string& key)
{
    // The file is searched word by word and the integer after the first match is returned. A
    // missing key marks the test as failed but does not stop it; the caller goes on with -1.
    std::istringstream words(zamtest::slurp(path));
    for (std::string word; words >> word;)
        if (word == key) {
            int value = 0;
            words >> value;
            return value;
        }
    ADD_FAILURE() << "no " << key << " in " << path;
    return -1;
}

// Every orbital row and energy as the file holds them, bit for bit.
void expect_rows_of_file(const OrbitalSet* set, const std::string& path, int nbasis)
{
    // Record 0 starts with the number of orbitals, record 1 holds the coefficients row after row
    // and record 2 the energies. The ASSERT macros leave this function only, so the calling test
    // continues after a failure here.
    SCOPED_TRACE(path);
    ASSERT_NE(set, nullptr);
    const std::vector<std::string> records = records_of(path);
    ASSERT_GE(records.size(), 3u);
    std::int32_t nmo = 0;
    std::memcpy(&nmo, records[0].data(), 4);
    EXPECT_EQ(set->kind, 1);
    ASSERT_EQ(set->norb, nmo);
    // The record must have exactly this size before the row comparison below, which reads it by
    // offset: 7 orbitals of 7 coefficients take 8 x 7 x 7 = 392 bytes.
    ASSERT_EQ(records[1].size(), 8u * nmo * nbasis);
    for (int i = 0; i < nmo; ++i)
        EXPECT_EQ(std::memcmp(set->coef[i], records[1].data() + 8u * i * nbasis, 8u * nbasis), 0) << "row " << i;
    ASSERT_EQ(set->energy.size(), static_cast<std::size_t>(nmo));
    EXPECT_EQ(std::memcmp(set->energy.data(), records[2].data(), 8u * nmo), 0);
}

// One deck with the molecule expected from it. The vectors atoms, atno and charges run in
// parallel, one entry per atom in the order zam writes. For a closed shell nalpha is the number of
// doubly occupied orbitals and nbeta is 0: water with its 10 electrons has 5 and 0, while hydroxyl
// with 9 has 5 and 4.
struct ZamCase {
    const char* name;
    std::string deck;
    fs::path basdir;
    std::vector<const char*> atoms; // names as zam writes them
    std::vector<int> atno;
    std::vector<double> charges;
    int nalpha, nbeta, closed;
    int ndummy1, ndummy2;
    const char* group;
    int nunique;
    // Row a, column k is the number, from 1, of the atom onto which operation k takes atom a + 1.
    // In the c2v water the row {2, 2, 3, 3} says that the last two operations swap the hydrogens.
    std::vector<std::vector<int>> equiv; // checked when given
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ZamCase. Without it the parameter would be printed as raw bytes in failure messages.
void PrintTo(const ZamCase& c, std::ostream* out)
{
    *out << c.name;
}

class ZamJobs : public testing::TestWithParam<ZamCase> {};

// The deck is run first, then read_jobfiles builds the molecule from the files left behind. Atoms
// and electron counts are compared with the case, shells with the probe's table, and orbitals with
// the bytes on disk.
TEST_P(ZamJobs, MoleculeMatchesTheJobFilesAndZamsShellOrder)
{
    const ZamCase& c = GetParam();
    const std::string job = run_deck(c.name, c.deck, c.basdir);
    // read_jobfiles gets the bare job name, so the job's directory has to be the current one while
    // it runs. The full path in job is still needed for the comparisons further down.
    const gridtest::InDirectory here(fs::path(job).parent_path());
    testing::internal::CaptureStdout();
    const std::unique_ptr<Molecule> molecule = read_jobfiles(c.name);
    // The capture is ended before the checks on the molecule, because an ASSERT that returned
    // earlier would leave stdout captured for the tests that follow.
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "");
    ASSERT_NE(molecule, nullptr);
    const Molecule& m = *molecule;

    ASSERT_EQ(m.natoms, static_cast<int>(c.atoms.size()));
    ASSERT_EQ(m.atoms.size(), c.atoms.size());
    for (std::size_t a = 0; a < c.atoms.size(); ++a) {
        EXPECT_EQ(m.atoms[a].name, c.atoms[a]) << a;
        EXPECT_EQ(m.atoms[a].atno, c.atno[a]) << a;
        // Exact comparison of doubles is sound here: the charges are whole numbers or 0.5, which
        // binary floating point holds without rounding.
        EXPECT_EQ(m.atoms[a].charge, c.charges[a]) << a;
        EXPECT_EQ(m.atoms[a].molecule, 1);
    }
    EXPECT_EQ(m.nalpha, c.nalpha);
    EXPECT_EQ(m.nbeta, c.nbeta);
    EXPECT_EQ(m.closed, c.closed);
    EXPECT_EQ(m.ndummy1, c.ndummy1);
    EXPECT_EQ(m.ndummy2, c.ndummy2);

    EXPECT_EQ(m.nshell, key_value(job + ".basis", "$nshell"));
    EXPECT_EQ(m.nbasis, key_value(job + ".basis", "$nbasis"));
    ASSERT_EQ(static_cast<int>(m.shells.size()), m.nshell);
    // A generally contracted shell stands for ngc sets of size functions that share their
    // primitives, so its share of the basis is the product. Counting size alone would fall short
    // of nbasis for such shells.
    int functions = 0;
    for (const Shell& shell : m.shells)
        functions += shell.size * shell.ngc;
    EXPECT_EQ(functions, m.nbasis);

    const std::vector<ProbeShell> table = zam_shell_table(job, c.basdir);
    ASSERT_EQ(table.size(), m.shells.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE("shell " + std::to_string(k + 1));
        const Shell& shell = m.shells[k];
        EXPECT_EQ(shell.type, table[k].type);
        EXPECT_EQ(shell.nprim, table[k].nprim);
        // The center is a pointer into m.atoms, so the subtraction gives an index from 0, and
        // adding 1 turns it into zam's atom number. Copying the atoms elsewhere without resetting
        // the centers would break this relation.
        EXPECT_EQ(shell.center - m.atoms.data() + 1, table[k].atom);
        EXPECT_EQ(shell.nfirst, table[k].first);
        // Function numbers are inclusive at both ends: a p shell with two contractions that starts
        // at 4 covers 3 x 2 = 6 functions and ends at 4 + 6 - 1 = 9.
        EXPECT_EQ(shell.nfirst + shell.size * shell.ngc - 1, table[k].last);
    }

    expect_rows_of_file(m.mo_alpha.get(), job + ".mos", m.nbasis);
    // A closed shell must leave the beta and natural sets null, which is how users of the molecule
    // can tell that there are none. An open shell needs both, the natural set with one orbital per
    // basis function.
    if (c.closed) {
        EXPECT_EQ(m.mo_beta, nullptr);
        EXPECT_EQ(m.natural, nullptr);
    } else {
        expect_rows_of_file(m.mo_beta.get(), job + ".mob", m.nbasis);
        ASSERT_NE(m.natural, nullptr);
        EXPECT_EQ(m.natural->norb, m.nbasis);
    }

    ASSERT_NE(m.sym, nullptr);
    EXPECT_EQ(m.sym->group, c.group);
    EXPECT_EQ(m.sym->nunique, c.nunique);
    if (!c.equiv.empty()) {
        const int n = static_cast<int>(c.equiv.size());
        // real_atoms leaves out point charges and dummy atoms. For water_x_q natoms is 5, yet the
        // table has 3 rows.
        ASSERT_EQ(m.real_atoms(), n);
        EXPECT_EQ(m.sym->ntrans, static_cast<int>(c.equiv[0].size()));
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < m.sym->ntrans; ++k)
                EXPECT_EQ(m.sym->equiv[a][k], c.equiv[a][k]) << "atom " << a + 1 << " operation " << k + 1;
        // This expects the unique atoms to stand first in the atom list, which holds for the cases
        // that give a table. In hooh the pairs are atoms 1, 2 and 3, 4, so its unique atoms cannot
        // be 1 and 2, and that case has no table.
        for (int i = 0; i < m.sym->nunique; ++i)
            EXPECT_EQ(m.sym->unique[i], i + 1);
    }
}

const std::string water_631gs = water_geometry + "\nbasi=6-31g*\nscf\nstop\n";
// The first hydrogen lies 0.939731 from the z axis, the other two sqrt(0.8139^2 + 0.469865^2) =
// 0.939791. That difference removes the threefold axis and leaves the mirror plane x = 0, which
// swaps atoms 3 and 4.
const std::string ammonia_cs = "geom=zam\n"
                               "N   0.000000   0.000000   0.116489\n"
                               "H   0.000000   0.939731  -0.271808\n"
                               "H   0.813900  -0.469865  -0.271808\n"
                               "H  -0.813900  -0.469865  -0.271808\n\nbasi=6-31g*\nscf\nstop\n";
// The doublet is the open-shell case of the suite, the one that takes the branch for the .mob file
// and the natural orbitals.
const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\nbasi=6-31g* segm\nscf\nstop\n";
const std::string hooh = "geom=zam\n"
                         "O  0.000000  0.734000 -0.052000\n"
                         "O  0.000000 -0.734000 -0.052000\n"
                         "H  0.839000  0.880000  0.417000\n"
                         "H -0.839000 -0.880000  0.417000\n\nbasi=cc-pvdz\nscf\nstop\n";
// X is typed before Q, but the expected atom list has q before x, so this deck also checks the
// order in which zam writes them. The charge lies on the twofold axis; the dummy atom at x = 1
// does not, and the group is still expected to be c2v.
const std::string water_x_q = water_geometry +
                              "X    1.000000    0.000000    0.000000\n"
                              "Q    0.000000    0.000000    3.000000  0.5\n\nbasi=6-31g* dumm\nscf\nstop\n";
// The basis name is the same as in hooh. The library directory given in the case decides which
// cc-pvdz is read, here the generally contracted one.
const std::string water_general = "geom=zam bohr\n"
                                  "O  0.0  -0.143225816552  0.0\n"
                                  "H  1.638036840407  1.136548822547  0.0\n"
                                  "H -1.638036840407  1.136548822547  0.0\n\nbasi=cc-pvdz\nscf\nstop\n";

// The case name serves as job name and, through the lambda at the end, as test name. It must
// therefore be unique and keep to letters, digits and underscores, which is what GoogleTest
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Runs, ZamJobs,
    testing::Values(
        ZamCase{"water", water_631gs, {}, {"o", "h", "h"}, {8, 1, 1}, {8, 1, 1}, 5, 0, 1, 0, 0, "c2v", 2,
                {{1, 1, 1, 1}, {2, 2, 3, 3}, {3, 3, 2, 2}}},
        // Hand-typed, not quite C3v: Cs with one unique atom less than atoms.
        ZamCase{"ammonia", ammonia_cs, {}, {"n", "h", "h", "h"}, {7, 1, 1, 1}, {7, 1, 1, 1}, 5, 0, 1, 0, 0, "cs", 3,
                {{1, 1}, {2, 2}, {3, 4}, {4, 3}}},
        ZamCase{"hydroxyl", hydroxyl, {}, {"o", "h"}, {8, 1}, {8, 1}, 5, 4, 0, 0, 0, "c*v", 2, {}},
        // Spherical d; equal s shells on the two oxygens keep atom order.
        ZamCase{"hooh", hooh, scf_library, {"o", "o", "h", "h"}, {8, 8, 1, 1}, {8, 8, 1, 1}, 9, 0, 1, 0, 0, "c2", 2,
                {}},
        // The point charge and the dummy atom follow the real atoms; the
        // symmetry file covers the real atoms only.
        ZamCase{"water_x_q", water_x_q, {}, {"o", "h", "h", "q", "x"}, {8, 1, 1, 0, 0}, {8, 1, 1, 0.5, 0}, 5, 0, 1, 1,
                1, "c2v", 2, {{1, 1, 1, 1}, {2, 2, 3, 3}, {3, 3, 2, 2}}},
        ZamCase{"water_general", water_general, gc_library, {"o", "h", "h"}, {8, 1, 1}, {8, 1, 1}, 5, 0, 1, 0, 0,
                "c2v", 2, {}}),
    [](const testing::TestParamInfo<ZamCase>& info) { return std::string(info.param.name); });

// The header integers of the orbital files are 4 bytes wide whatever
// $intsize says (zam copies the cpu card's value into it); orbitals of
// another basis are refused instead of being read as shifted rows.
TEST(JobFiles, OrbitalFileHeaderWidthAndBasisFromTheFile)
{
    const std::string first = "cpu ints=8\n" + water_geometry + "\nbasi=sto-3g\nscf\nstop\n";
    const std::string job = run_deck("wide", first);
    const gridtest::InDirectory here(fs::path(job).parent_path());
    ASSERT_EQ(key_value("wide.control", "$intsize"), 1);
    const std::unique_ptr<Molecule> molecule = read_jobfiles("wide");
    ASSERT_NE(molecule, nullptr);
    EXPECT_EQ(molecule->intsize, 1);
    expect_rows_of_file(molecule->mo_alpha.get(), "wide.mos", 7);

    // The same orbitals behind a header of two 8-byte integers.
    const std::vector<std::string> records = records_of("wide.mos");
    std::string wide;
    // Writes one record in the layout that records_of takes apart: length, payload, length again.
    const auto frame = [&](const std::string& payload) {
        const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
        wide.append(reinterpret_cast<const char*>(&length), 4).append(payload).append(reinterpret_cast<const char*>(&length), 4);
    };
    // The two integers are the number of orbitals, 7, and the kind, 1. At 8 bytes apiece the
    // header record has 16 bytes where zam's own has 8.
    std::int64_t header[2] = {7, 1};
    frame(std::string(reinterpret_cast<const char*>(header), 16));
    frame(records[1]);
    frame(records[2]);
    write_file("wide16.mos", wide);
    // The same file must read alike for both values of intsize, so the header width has to follow
    // from the record length. Taking 4-byte integers from this header would give 7 and 0 on a
    // little-endian machine, a wrong kind.
    for (const int intsize : {1, 2}) {
        const std::unique_ptr<OrbitalSet> set = read_mofile("wide16.mos", 7, intsize);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->norb, 7);
        EXPECT_EQ(set->kind, 1);
        // The last row is compared because an error in row length or start would show there most:
        // it begins at 6 x 56 = 336 bytes, with 56 = 7 x 8 bytes to a row.
        EXPECT_EQ(std::memcmp(set->coef[6], records[1].data() + 6 * 56, 56), 0);
    }

    // A basi card after the SCF: 19 functions now, 7 in the orbital file.
    run_deck("wide", "geom=read\nbasi=6-31g*\nstop\n");
    testing::internal::CaptureStdout();
    const std::unique_ptr<Molecule> rebased = read_jobfiles("wide");
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(rebased, nullptr);
    // Oxygen has an s, two sp and a six-component d shell, 1 + 4 + 4 + 6 = 15 functions in 4
    // shells. The two hydrogens add 2 s shells each, which makes 19 functions and 8 shells, with
    // sp kept as a single shell.
    EXPECT_EQ(rebased->nbasis, 19);
    EXPECT_EQ(rebased->shells.size(), 8u);
    // Orbitals that do not fit cost the molecule its orbital set but not its atoms and shells; the
    // reader prints a notice and carries on.
    EXPECT_EQ(rebased->mo_alpha, nullptr);
    EXPECT_EQ(said, "Moldata: wide.mos does not match the basis\n");
}

// A job of two hydrogen atoms, one s function each, written by hand.
struct SmallJob {
    std::string control = "$natoms 2\n$nalpha 1\n$nbeta 0\n$end\n";
    std::string coord = "$coordinates\n"
                        "h1            0.00000000000000    0.00000000000000    0.00000000000000    1.00000000000000    1.00794000000000\n"
                        "h2            0.00000000000000    0.00000000000000    1.40000000000000    1.00000000000000    1.00794000000000\n"
                        "$end\n";
    // The single block for h serves both atoms, so $nshell and $nbasis are 2 although one shell is
    // written. The counts have to change together with the number of hydrogens or the block, or
    // read_basis drops the basis.
    std::string basis = "$nbasis 2\n$nshell 2\n$nprim 2\n$basis\nfor h\ns      1.0000000E+000   1.0000000E+000\n$end\n";
    // Left empty, no symmetry file is written. A .sym file from an earlier write under the same
    // job name is not removed, so a test that mixes cases with and without symmetry needs separate
    // job names.
    std::string sym;
    void write(const std::string& job) const
    {
        write_file(job + ".control", control);
        write_file(job + ".coord", coord);
        write_file(job + ".basis", basis);
        if (!sym.empty())
            write_file(job + ".sym", sym);
    }
};

// nmo orbitals of nbasis coefficients, coefficient k of orbital i being
// 10 i + k, energies -i; the header integers 4 bytes wide.
std::string orbital_file(int nmo, int nbasis, std::int32_t kind = 1)
{
    // For 3 orbitals of 2 coefficients the records take 8 + 8, 48 + 8 and 24 + 8 bytes with their
    // markers, 104 in total. CutOrbitalFiles computes its cuts from this layout.
    std::string file;
    const auto frame = [&](const std::string& payload) {
        const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
        file.append(reinterpret_cast<const char*>(&length), 4).append(payload).append(reinterpret_cast<const char*>(&length), 4);
    };
    const std::int32_t header[2] = {nmo, kind};
    frame(std::string(reinterpret_cast<const char*>(header), 8));
    std::vector<double> coef, energy;
    for (int i = 0; i < nmo; ++i) {
        for (int k = 0; k < nbasis; ++k)
            coef.push_back(10.0 * i + k);
        energy.push_back(-i);
    }
    frame(std::string(reinterpret_cast<const char*>(coef.data()), 8 * coef.size()));
    frame(std::string(reinterpret_cast<const char*>(energy.data()), 8 * energy.size()));
    return file;
}

class HandWritten : public testing::Test {
protected:
    HandWritten() : here_(zamtest::test_scratch_directory()) {}

    // Reads the job, capturing what the readers say.
    std::unique_ptr<Molecule> read(const std::string& job = "h2")
    {
        // Capturing on every call keeps the notices of one read apart from those of the next. The
        // text replaces the previous one in said, so it must be checked before another read.
        testing::internal::CaptureStdout();
        std::unique_ptr<Molecule> molecule = read_jobfiles(job);
        said = testing::internal::GetCapturedStdout();
        return molecule;
    }

    SmallJob job;
    std::string said;

private:
    // Held for the life of the fixture, so that bare names such as h2.control or cut.mos mean
    // files in the scratch directory for the tests and the readers alike.
    gridtest::InDirectory here_;
};

// A truncated file is still usable: the complete rows are kept and a partial one is dropped, while
// the energies count only when their record is whole. A row length that contradicts the basis
// refuses the file altogether.
TEST_F(HandWritten, CutOrbitalFiles)
{
    const std::string full = orbital_file(3, 2);
    // Header record 16 bytes, then the coefficient record's marker.
    const std::size_t coef_start = 16 + 4;
    struct Case {
        const char* what;
        std::size_t keep;
        int norb;
        bool energies;
    };
    // The coefficients start at byte 20 and a row has 16 bytes. Keeping 20 + 32 + 5 = 57 bytes
    // leaves two rows and a fragment; 20 + 48 + 4 = 72 ends just before the energy record. With 94
    // bytes, 18 of the 24 energy bytes are there and none is used. The last cut leaves a set with
    // no orbitals, not a null pointer.
    const Case cases[] = {{"whole", full.size(), 3, true},
                          {"cut inside row 3", coef_start + 2 * 16 + 5, 2, false},
                          {"ends after the coefficient record", coef_start + 3 * 16 + 4, 3, false},
                          {"energy record cut", full.size() - 10, 3, false},
                          {"no coefficients", coef_start, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("cut.mos", full.substr(0, c.keep));
        const std::unique_ptr<OrbitalSet> set = read_mofile("cut.mos", 2, 2);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->norb, c.norb);
        EXPECT_EQ(set->energy.empty(), !c.energies);
        for (int i = 0; i < set->norb; ++i)
            EXPECT_EQ(set->coef[i][1], 10.0 * i + 1);
        if (c.energies) {
            EXPECT_EQ(set->energy[2], -2.0);
        }
    }
    // Rows of another length: refused, with the notice.
    write_file("other.mos", orbital_file(3, 3));
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_mofile("other.mos", 2, 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Moldata: other.mos does not match the basis\n");
    EXPECT_EQ(read_mofile("absent.mos", 2, 2), nullptr);
    write_file("kind2.mos", orbital_file(2, 2, 2));
    EXPECT_EQ(read_mofile("kind2.mos", 2, 2)->kind, 2);
}

TEST_F(HandWritten, WhichOrbitalFilesAreRead)
{
    struct Case {
        const char* what;
        std::string control;
        bool beta, natural, local_from_loc;
    };
    // The second case has $nbeta 0 like the first, and the multiplicity of 3 is what makes it an
    // open shell. The third has neither key and must come out closed.
    const Case cases[] = {
        {"closed shell: no beta files", "$natoms 2\n$nalpha 1\n$nbeta 0\n$multiplicity 1\n", false, false, false},
        {"triplet without beta electrons", "$natoms 2\n$nalpha 2\n$nbeta 0\n$multiplicity 3\n", true, true, false},
        {"closed, .loc for a missing .los", "$natoms 2\n$nalpha 1\n", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the previous case have to go first, or a leftover .los would be found where the
        // .loc fallback is to be tested.
        for (const char* extension : {".mos", ".mob", ".los", ".loc", ".lob", ".nos"})
            fs::remove(std::string("h2") + extension);
        job.control = c.control;
        job.write("h2");
        // The .mob and .nos files are written for closed shells too, so a null pointer there shows
        // that they were passed over and not merely absent. No case writes .lob, hence lo_beta is
        // null throughout.
        for (const char* extension : {".mos", ".mob", ".nos", c.local_from_loc ? ".loc" : ".los"})
            write_file(std::string("h2") + extension, orbital_file(2, 2));
        const std::unique_ptr<Molecule> m = read();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->closed, c.beta ? 0 : 1);
        EXPECT_NE(m->mo_alpha, nullptr);
        EXPECT_EQ(m->mo_beta != nullptr, c.beta);
        EXPECT_EQ(m->natural != nullptr, c.natural);
        EXPECT_NE(m->lo_alpha, nullptr);
        EXPECT_EQ(m->lo_beta, nullptr);
    }
    // Open shell with its beta file missing.
    fs::remove("h2.mob");
    EXPECT_EQ(read()->mo_beta, nullptr);
}

TEST_F(HandWritten, ControlKeysAndAtoms)
{
    // Keys anywhere, the charge read as an integer, the second $ndummy line
    // when the first holds zeros.
    job.control = "$title water $natoms\n$natoms 2\n$charge -1.000000\n$ndummy 0 0\n$nmol 1\n$ndummy 0 2\n"
                  "$ndummy 5 5\n$end\n";
    job.coord = "$coordinates\nh 0 0 0 1 1\nh 0 0 1.4 1 1\nx 1 0 0 0 0\n$end\n";
    // The search string includes the number, so it skips the $natoms inside the title and changes
    // the real key. The 9 is the length of "$natoms 2".
    job.control.replace(job.control.find("$natoms 2"), 9, "$natoms 3");
    job.write("h2");
    std::unique_ptr<Molecule> m = read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->natoms, 3);
    EXPECT_EQ(m->charge, -1);
    // Of the three $ndummy lines the one with 0 2 counts: the first is all zeros, so the second is
    // taken, and the 5 5 on the third must have no effect.
    EXPECT_EQ(m->ndummy1, 0);
    EXPECT_EQ(m->ndummy2, 2);
    // The control text has no key for these three values, so they are the defaults of the reader.
    EXPECT_EQ(m->multiplicity, 1);
    EXPECT_EQ(m->nbits, 32);
    EXPECT_EQ(m->intsize, 2);
    EXPECT_EQ(m->atoms[2].atno, 0);

    job = SmallJob();
    job.control = "$natoms 2\n$ndummy 0 0\n$ndummy 2 1\n";
    job.write("h2");
    m = read();
    EXPECT_EQ(m->ndummy1, 2);
    EXPECT_EQ(m->ndummy2, 1);

    struct Case {
        const char* what;
        std::string control;
        std::string coord;
        std::string said;
        std::size_t atoms;
    };
    const std::string atom = "h 0 0 0 1 1\n";
    // With too few atoms the vector keeps the length that $natoms asks for, 3. A missing
    // $coordinates or $end, or an unreadable number, leaves it empty. In none of these cases does
    // the job as a whole fail.
    const Case cases[] = {
        {"fewer atoms", "$natoms 3\n", "$coordinates\n" + atom + atom + "$end\n",
         "Read_atomdata warning: expected 3 atom(s), got 2\n", 3},
        {"two molecules, one expected", "$natoms 2\n", "$coordinates\n" + atom + "$molecule\n" + atom + "$end\n",
         "Read_atondata warning: expected 1 molecule(s), got 2\n", 2},
        {"two molecules, two expected", "$natoms 2\n$nmol 2\n", "$coordinates\n" + atom + "$molecule\n" + atom + "$end\n",
         "", 2},
        {"no $end", "$natoms 2\n", "$coordinates\n" + atom + atom, "", 0},
        {"no $coordinates", "$natoms 2\n", atom, "", 0},
        {"unreadable coordinate", "$natoms 1\n", "$coordinates\nh 0 0 zero 1 1\n$end\n",
         "Moldata Read_atomdata: unreadable value zero for atom h\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job = SmallJob();
        job.control = c.control;
        job.coord = c.coord;
        job.write("h2");
        m = read();
        ASSERT_NE(m, nullptr);
        // Just the beginning is compared, because atoms that disagree with the basis file can make
        // a later reader add its own notice after this one.
        EXPECT_EQ(said.substr(0, c.said.size()), c.said);
        EXPECT_EQ(m->atoms.size(), c.atoms);
    }
    // The missing atom is zero; the second molecule's atoms are numbered 2.
    job = SmallJob();
    job.control = "$natoms 3\n$nmol 2\n";
    job.coord = "$coordinates\n" + atom + "$molecule\n" + atom + "$end\n";
    job.write("h2");
    m = read();
    EXPECT_EQ(m->atoms[1].molecule, 2);
    EXPECT_EQ(m->atoms[2].name, "");
    EXPECT_EQ(m->atoms[2].atno, 0);

    // No control file, or one without $natoms: none.
    fs::remove("h2.control");
    EXPECT_EQ(read(), nullptr);
    write_file("h2.control", "$nalpha 1\n");
    EXPECT_EQ(read(), nullptr);
}

// These errors end the reading instead of returning a partial molecule. The cases use different
// job names, so that files written for one, the .sym file above all, cannot be picked up by
// another.
TEST_F(HandWritten, FatalReadingErrors)
{
    const std::string atom = "h 0 0 0 1 1\n";
    struct Case {
        const char* job;
        std::string coord, basis, sym;
        const char* message;
    };
    const SmallJob small;
    // The control text is the default with $natoms 2, so a third atom is one too many; too few is
    // a mere warning. The table in the last case needs 2 x 2 = 4 entries and has 3. The symmetry
    // reader stops with the same message as the basis reader, words included.
    const Case cases[] = {
        {"more", "$coordinates\n" + atom + atom + atom + "$end\n", small.basis, "",
         "Read_atomdata: number of atoms exceeded"},
        // The last line without its line end.
        {"cut", small.coord, "$nbasis 2\n$nshell 2\n$basis\nfor h\ns      1.0   1.0\n$end", "",
         "1 End of file reached in Basis file"},
        {"nogroup", small.coord, small.basis, "$ntrans 2\n$sym_unique_atoms 1\n", "1 End of file reached in Basis file"},
        {"short", small.coord, small.basis, "$group c2\n$ntrans 2\n$sym_unique_atoms 1\n 1\n$equivalent_atoms_array:\n 1 2\n 2\n",
         "1 End of file reached in Basis file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        job.coord = c.coord;
        job.basis = c.basis;
        job.sym = c.sym;
        job.write(c.job);
        EXPECT_GRID_FATAL(read_jobfiles(c.job), c.message);
    }
    const std::string long_name(100, 'j');
    EXPECT_GRID_FATAL(read_jobfiles(long_name), "Moldata: job name of 100 characters is longer than 99");
    // A name of 99 characters passes the length check and gives null for the ordinary reason that
    // no control file exists.
    EXPECT_EQ(read_jobfiles(std::string(99, 'j')), nullptr);
}

TEST_F(HandWritten, SymmetryData)
{
    struct Case {
        const char* what;
        std::string sym;
        const char* group;
        int ntrans, nunique;
        std::vector<int> unique;
        std::vector<std::vector<int>> equiv;
        bool notice;
    };
    const std::string table = "$equivalent_atoms_array:\n   1   2\n   2   1\n$end\n";
    // For 2 atoms the unique list has 2 entries with unused ones zero, hence {1, 0}. When every
    // atom is unique the list is 1, 2 and the table stays zero, even if the file has no list. Atom
    // 3 and image 0 lie outside 1 to 2; such data is dropped as a whole for c1 with one operation,
    // and a notice is printed.
    const Case cases[] = {
        {"one operation: c1, $group not read", "$ntrans 1\n", "c1", 1, 2, {}, {}, false},
        {"two operations", "$group  c2 \n$ntrans 2\n$sym_unique_atoms     1\n   1\n" + table, "c2", 2, 1, {1, 0},
         {{1, 2}, {2, 1}}, false},
        {"all atoms unique: no table", "$group  ci\n$ntrans 2\n$sym_unique_atoms 2\n 1 2\n", "ci", 2, 2, {1, 2},
         {{0, 0}, {0, 0}}, false},
        {"group name over 8 characters", "$group abcdefghi\n$ntrans 2\n$sym_unique_atoms 2\n", "c1", 2, 2, {1, 2},
         {{0, 0}, {0, 0}}, false},
        {"more unique atoms than atoms", "$group c2\n$ntrans 2\n$sym_unique_atoms 3\n 1 2 3\n" + table, "c1", 1, 2,
         {}, {}, true},
        {"unique atom out of range", "$group c2\n$ntrans 2\n$sym_unique_atoms 1\n 3\n" + table, "c1", 1, 2, {}, {},
         true},
        {"image out of range", "$group c2\n$ntrans 2\n$sym_unique_atoms 1\n 1\n$equivalent_atoms_array:\n 1 2\n 0 1\n",
         "c1", 1, 2, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job.sym = c.sym;
        job.write("h2");
        const std::unique_ptr<Molecule> m = read();
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->sym, nullptr);
        EXPECT_EQ(m->sym->group, c.group);
        EXPECT_EQ(m->sym->ntrans, c.ntrans);
        EXPECT_EQ(m->sym->nunique, c.nunique);
        EXPECT_EQ(said.empty(), !c.notice) << said;
        if (c.notice) {
            EXPECT_EQ(said, "Moldata read_symdata: h2.sym does not fit the molecule, symmetry not used\n");
        }
        // With a single operation there are no tables: the list is empty and equiv is null, so the
        // element checks below must be skipped.
        if (c.unique.empty()) {
            EXPECT_TRUE(m->sym->unique.empty());
            EXPECT_FALSE(m->sym->equiv);
            continue;
        }
        EXPECT_EQ(m->sym->unique, c.unique);
        for (int a = 0; a < 2; ++a)
            for (int k = 0; k < c.ntrans; ++k)
                EXPECT_EQ(m->sym->equiv[a][k], c.equiv[a][k]);
    }
}

TEST_F(HandWritten, BasisRefusals)
{
    struct Case {
        const char* what;
        std::string basis;
        std::string said;
    };
    // The block applies to both hydrogens, so counts are doubled: 2 shells against $nshell 1, or 2
    // x 13 = 26 functions for a spherical i. An l row needs an exponent and two coefficients, for
    // s and p, and the last case has just one coefficient.
    const Case cases[] = {
        {"more shells than $nshell", "$nbasis 2\n$nshell 1\n$basis\nfor h\ns   1.0  1.0\n$end\n",
         "Moldata read_basis: h2.basis: 2 shells of 2 functions, expected 1 of 2, no basis functions\n"},
        {"fewer functions than $nbasis", "$nbasis 3\n$nshell 2\n$basis\nfor h\ns   1.0  1.0\n$end\n",
         "Moldata read_basis: h2.basis: 2 shells of 2 functions, expected 2 of 3, no basis functions\n"},
        {"spherical i", "$nbasis 26\n$nshell 2\n$basis\nfor h\ni   1.0  1.0\n$end\n",
         "Moldata: shell type i not supported\n"},
        {"unreadable value", "$nbasis 2\n$nshell 2\n$basis\nfor h\ns   1.0  one\n$end\n",
         "Moldata read_basis: h2.basis: unreadable value one, no basis functions\n"},
        {"incomplete sp row", "$nbasis 8\n$nshell 2\n$basis\nfor h\nl   1.0  1.0\n$end\n",
         "Moldata read_basis: h2.basis: incomplete l shell for h, no basis functions\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job.basis = c.basis;
        job.write("h2");
        const std::unique_ptr<Molecule> m = read();
        ASSERT_NE(m, nullptr);
        // A refused basis leaves no shells at all, not the part read before the error, and the
        // molecule with its atoms is still returned.
        EXPECT_TRUE(m->shells.empty());
        EXPECT_EQ(said, c.said);
    }
    // The hand-written basis itself: one normalised s function per atom.
    job = SmallJob();
    job.write("h2");
    const std::unique_ptr<Molecule> m = read();
    ASSERT_EQ(m->shells.size(), 2u);
    // The center must point at the element in the molecule's own atom vector, so addresses are
    // compared here, not contents.
    EXPECT_EQ(m->shells[1].center, &m->atoms[1]);
    EXPECT_EQ(m->shells[1].nfirst, 2);
    EXPECT_EQ(said, "");
}

} // namespace
