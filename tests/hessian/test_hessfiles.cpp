// The scratch files of a Hessian run: which files each wavefunction opens
// and with which record lengths, what survives the close, the restart
// check and the key of a kept set; the batch writer, the batch ranges and
// the symmetry-unique atoms.
#include "hess_fixture.hpp"

#include "cphf/direct.hpp"
#include "hessian/hessfiles.hpp"
#include "hessian/symatlist.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

// Drives the life of the scratch files on disk: hessopen creates or reopens the set, wrdirect and
// rddirect move records, and hessclose deletes the set or keeps it with its checksums. The named
// integers `resta` and `savef` choose between these roads, so tests set them just before the open
// or the close they concern. A kept set is guarded twice, by checksums against damage and by a key
// against use for another job. The last two tests cover the helpers that split atoms into batches,
// write a batch to records and reduce the atoms by symmetry.
class HessFiles : public hesstest::HessTest {
protected:
    void SetUp() override
    {
        HessTest::SetUp();
        // Restart and save are off at the start, so a plain open makes new files and a plain close
        // deletes them; tests switch them on where needed.
        zam::setival("resta", 0);
        zam::setival("savef", 0);
        zam::setival("nocc", 2);
    }

    // Extensions of the files under the scratch stem.
    std::set<std::string> files() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // The prefix is tested with its dot but cut without it, so `zam_scr_job.fock1` is
            // listed as `.fock1`.
            if (name.starts_with("zam_scr_job."))
                found.insert(name.substr(std::string("zam_scr_job").size()));
        }
        return found;
    }
};

// Ten files for a closed shell; the five `B` files below bring an open shell to fifteen. `.pcoef`
// is in neither list because it depends on `vcd` alone.
const std::set<std::string> closed_set{".brill", ".fock1", ".over1", ".dens1", ".wens1",
                                       ".dcon1", ".resi1", ".lasd1", ".hess1", ".screen"};
const std::set<std::string> open_extra{".fock1B", ".dens1B", ".dcon1B", ".resi1B", ".lasd1B"};

TEST_F(HessFiles, EachWavefunctionOpensItsSetWithItsRecordLengths)
{
    struct Case {
        bool rhf;
        bool vcd;
        std::size_t count;
    };
    const Case cases[] = {{true, false, 10}, {false, false, 15}, {true, true, 11}, {false, true, 16}};
    // ntri is 5 * 6 / 2, the packed triangle of ncf = 5. The sizes give lengths of 25, 45, 36 and
    // 16 doubles for the closed shell units, so a swap between most of them shows.
    const std::int64_t ncs = 4, ncf = 5, ntri = 15, N = 2;
    // What differs from the case, empty when nothing does.
    const auto run = [&](const Case& c) {
        // Differences are gathered as text rather than reported by EXPECT, because the vcd cases
        // run in a child that can pass its verdict on only through its exit code and stderr.
        std::string wrong;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("zam_scr_job."))
                fs::remove(entry.path());
        zam::hessopen(ncs, ncf, ntri, N, c.rhf);
        std::set<std::string> want = closed_set;
        if (!c.rhf)
            want.insert(open_extra.begin(), open_extra.end());
        if (c.vcd)
            want.insert(".pcoef");
        // The count is checked as well as the names, which guards the two expected lists above
        // against an accidental edit.
        if (files() != want || want.size() != c.count)
            wrong += " file set";
        // A record past the first shows the record length: two records.
        std::map<int, std::int64_t> doubles{{60, ncf * ncf}, {61, 3 * ntri}, {64, 3 * ntri},
                                            {68, 9 * N * N},   {69, ncs * ncs}};
        if (!c.rhf)
            doubles[73] = 3 * ntri;
        if (c.vcd)
            doubles[79] = 3 * ncf * 2;
        // One double put into record 2 must still give a file of two full records: for unit 60
        // that is 2 * 8 * 25 = 400 bytes.
        for (const auto& [unit, n] : doubles) {
            zam::wrdirect(unit, 2, 1, std::vector<double>{1.0});
            if (std::int64_t(fs::file_size(zam::io::unit_path(unit))) != 2 * 8 * n)
                wrong += " record length of unit " + std::to_string(unit);
        }
        // The files are the user's alone.
        if ((fs::status(dir / "zam_scr_job.fock1").permissions() & fs::perms::group_all) != fs::perms::none)
            wrong += " permissions";
        zam::hessclose(c.rhf);
        // Deleted without save, .pcoef with the rest.
        if (!files().empty())
            wrong += " files after the close";
        return wrong;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rhf ? "closed" : "open") + (c.vcd ? " vcd" : ""));
        if (!c.vcd) {
            EXPECT_EQ(run(c), "");
            continue;
        }
        // The named integer, once set, would stay for the other tests.
        EXPECT_EXIT(
            {
                zam::setival("vcd", 0); // its existence counts, not its value
                const std::string wrong = run(c);
                std::fprintf(stderr, "%s\n", wrong.c_str());
                std::exit(wrong.empty() ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(HessFiles, SaveKeepsTheSetAndRestartNeedsIt)
{
    zam::setival("resta", 1);
    // No set has been saved yet, so a restart has nothing to reopen and must stop instead of
    // starting from empty files.
    EXPECT_EXIT(zam::hessopen(2, 2, 3, 1, true), testing::ExitedWithCode(1),
                "Restart Specified and old <hess1> File Does Not Exist");
    zam::setival("resta", 0);
    // `savef` is read for the close: hessclose now keeps all fifteen files and adds `.hesssum`,
    // the sixteenth name expected below.
    zam::setival("savef", 1);
    zam::hessopen(2, 2, 3, 1, false);
    const std::vector<double> H{1, 2, 3, 4, 5, 6, 7, 8, 9};
    zam::wrdirect(68, 1, 9, H);
    zam::hessclose(false);
    std::set<std::string> all = closed_set;
    all.insert(open_extra.begin(), open_extra.end());
    all.insert(".hesssum");
    EXPECT_EQ(files(), all);
    zam::setival("resta", 1);
    // With `resta` set the open must leave the contents alone; the sums are checked before
    // anything is read back.
    zam::hessopen(2, 2, 3, 1, false);
    zam::check_hesssums();
    std::vector<double> back(9);
    zam::rddirect(68, 1, 9, back);
    // Compared before the next block, whose child writes 1.5 over the first value in the same file
    // on disk.
    EXPECT_EQ(back, H);
    // A changed value of the kept set is refused, naming its file.
    EXPECT_EXIT(
        {
            zam::wrdirect(68, 1, 1, std::vector<double>{1.5});
            zam::io::flush_unit(68);
            zam::check_hesssums();
        },
        testing::ExitedWithCode(1), "zam_scr_job\\.hess1 is damaged(.|\n)*run hess without rest");
    // A restart without save deletes the set, and its key and checksums with it.
    std::ofstream(dir / "zam_scr_job.hesskey") << "key";
    // `resta` is still 1 here, so this close shows that `savef` alone decides whether a reopened
    // set stays.
    zam::setival("savef", 0);
    zam::hessclose(false);
    EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(HessFiles, RestartRefusesTheSetOfAnotherRun)
{
    // Four numbers for each of the two atoms, so index 6, changed further down, is the 1.4 of the
    // second atom.
    const std::vector<double> nuclei{8.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.4, 1.1};
    const std::vector<std::int32_t> inx{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<double> prim{0.5, 1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const zam::HessKey key{.natoms = 2, .ncf = 1, .ncs = 1, .nsh = 1, .rhf = true, .nuclei = nuclei, .inx = inx,
                           .primitives = prim};
    // Without a key file the set is refused, even though nothing is known to differ.
    EXPECT_EXIT(zam::check_hesskey(key), testing::ExitedWithCode(1), "carry no key of the run that saved them");
    zam::write_hesskey(key);
    // The unchanged key must simply return; a refusal would end the whole test program here.
    zam::check_hesskey(key);

    std::vector<double> moved = nuclei;
    // A shift of 1.0e-9 must already be refused, so the coordinates cannot be compared with a
    // loose tolerance.
    moved[6] += 1.0e-9;
    std::vector<double> other_prim = prim;
    other_prim[0] = 0.6;
    struct Case {
        const char* what;
        zam::HessKey key;
        const char* message;
    };
    // Each copy departs from the saved key in a single field, so the message tells which
    // comparison refused it.
    zam::HessKey atoms = key, spin = key, size = key, geometry = key, shells = key;
    atoms.natoms = 3;
    spin.rhf = false;
    size.ncf = 2;
    geometry.nuclei = moved;
    shells.primitives = other_prim;
    const Case cases[] = {{"atoms", atoms, "another molecule \\(number of atoms\\)"},
                          {"spin", spin, "another wavefunction"},
                          {"size", size, "another basis set \\(its size\\)"},
                          {"geometry", geometry, "another molecule \\(charges or coordinates\\)"},
                          {"shells", shells, "another basis set \\(its shells\\)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(zam::check_hesskey(c.key), testing::ExitedWithCode(1), c.message);
    }
    // A set being rewritten loses its key.
    zam::hessopen(1, 1, 1, 2, true);
    EXPECT_FALSE(fs::exists(dir / "zam_scr_job.hesskey"));
}

TEST_F(HessFiles, BatchRangesAndTheBatchWriter)
{
    struct Case {
        std::int64_t total, size, count;
        std::vector<std::array<std::int64_t, 2>> ranges;
    };
    // The last range runs to the total whatever the batch size: 10 in three batches of 4 ends with
    // the short 9..10, in three batches of 3 with the long 7..10.
    const Case cases[] = {
        {10, 4, 3, {{1, 4}, {5, 8}, {9, 10}}},
        {10, 3, 1, {{1, 10}}},
        {10, 3, 3, {{1, 3}, {4, 6}, {7, 10}}},
        {5, 5, 1, {{1, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<std::array<std::int64_t, 2>> got(std::size_t(c.count));
        zam::batchrng(c.total, c.size, c.count, got);
        EXPECT_EQ(got, c.ranges) << c.total << " " << c.size << " " << c.count;
    }

    // Slots 2..3 of the batch (3, 2, n = 2) go to the records of atoms 5
    // and 1, x, y, z blocks one after the other.
    zam::io::open_unit(61, (dir / "b.fock1").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * 6);
    std::vector<double> src(12);
    for (std::size_t k = 0; k < 12; ++k)
        src[k] = double(k + 1); // (c, slot, p) at c + 3 (slot + 2 p)
    // Room for one record, 3 * n = 6 doubles, the same length the unit was opened with.
    std::vector<double> buf(6);
    // List positions 2 and 3 name atoms 5 and 1, so the first batch slot goes to record 5 and the
    // second to record 1; the 9 at position 1 is outside the range.
    zam::wrderbat(61, 2, 2, 3, src, buf, std::vector<std::int32_t>{9, 5, 1});
    std::vector<double> rec(6);
    zam::rddirect(61, 5, 6, rec);
    // The component runs fastest in the batch but slowest in the record: x is src[0] and src[6],
    // that is 1 and 7, then y is 2 and 8.
    EXPECT_EQ(rec, (std::vector<double>{1, 7, 2, 8, 3, 9}));
    zam::rddirect(61, 1, 6, rec);
    EXPECT_EQ(rec, (std::vector<double>{4, 10, 5, 11, 6, 12}));
    // The range 3..2 is empty and must write nothing: a record 9 would stretch the file from 240
    // to 432 bytes.
    zam::wrderbat(61, 2, 3, 2, src, buf, std::vector<std::int32_t>{9, 9, 9});
    EXPECT_EQ(fs::file_size(dir / "b.fock1"), 5u * 48u);
}

TEST_F(HessFiles, SymmetryUniqueAtoms)
{
    struct Case {
        const char* what;
        std::int64_t N, nsym;
        std::vector<std::int32_t> images; // N per operation
        std::int64_t nunq;
        // U lists the unique atoms. For each atom, P has its own number if unique, else minus that
        // of its unique partner; K has the operation linking the two, 0 if unique; R has the place
        // in U, 0 if not unique. Water's third atom thus gets -2, 1 and 0.
        std::vector<std::int32_t> U, P, K, R;
    };
    const Case cases[] = {
        // Water in C2v (O, H, H): C2 and one mirror swap the hydrogens.
        {"water", 3, 3, {1, 3, 2, 1, 2, 3, 1, 3, 2}, 2, {1, 2}, {1, 2, -2}, {0, 0, 1}, {1, 2, 0}},
        {"no symmetry", 3, 0, {}, 3, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
        {"one atom", 1, 1, {1}, 1, {1}, {1}, {0}, {1}},
        // The first operation that reaches a unique atom is recorded.
        {"first operation", 4, 2, {1, 2, 4, 3, 2, 1, 3, 4}, 2, {1, 3}, {1, -1, 3, -3}, {0, 2, 0, 1}, {1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mark and the retmark at the end of the loop release the image table and the lists of
        // one case before the next.
        zam::mmark();
        zam::setival("nsym", std::int32_t(c.nsym));
        if (c.nsym > 0) {
            const std::int64_t at = zam::getimem(std::int64_t(c.images.size()));
            const zam::I4View t = zam::i4view(at, std::int64_t(c.images.size()));
            for (std::size_t k = 0; k < c.images.size(); ++k)
                t.set(std::int64_t(k + 1), c.images[k]);
            zam::setival("SymNuPr1", std::int32_t(at));
        }
        zam::symatlist(c.N);
        EXPECT_EQ(zam::igetival("natunq"), c.nunq);
        // Reads the first n entries of a list found by its name; for `listunq` only the first
        // `natunq` are compared.
        const auto list = [&](const char* key, std::int64_t n) {
            const zam::I4View v = zam::i4view(zam::igetival(key), c.N);
            std::vector<std::int32_t> out;
            for (std::int64_t k = 1; k <= n; ++k)
                out.push_back(v.get(k));
            return out;
        };
        EXPECT_EQ(list("listunq", c.nunq), c.U);
        EXPECT_EQ(list("listall", c.N), c.P);
        EXPECT_EQ(list("listsym", c.N), c.K);
        EXPECT_EQ(list("listrea", c.N), c.R);
        zam::retmark();
    }
}

} // namespace
