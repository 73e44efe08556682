// The entry of the NMR module, before anything is read or opened: SCF
// results the run cannot use and a basis beyond the GIAO integrals are
// refused; the memory check at its limit; and the response scratch files,
// which are the user's own and do not outlive the process, however it ends.
#include "nmr_fixture.hpp"

#include "core/errors.hpp"
#include "jobfiles/neighbours.hpp"
#include "nmr/nmrdrv.hpp"
#include "nmr/nmrscr.hpp"

#include <sys/stat.h>

#include <functional>

namespace {

namespace fs = std::filesystem;

// Gives the entry checks a small job to work on: a table of three shells plus the counts and
// offsets the run looks up by name. The tests then alter one thing at a time, a control file, a
// shell word or a memory limit.
class NmrEntry : public nmrtest::NmrTest {
protected:
    void SetUp() override
    {
        NmrTest::SetUp();
        const std::int64_t ncs = 3;
        const std::int64_t ictr = zam::getimem(zam::inx_words * ncs);
        // A view of the storage whose offset is published below as ictr, so a later shells.set
        // changes the table that the run finds by that name.
        shells = zam::InxTable(zam::i4view(ictr, zam::inx_words * ncs));
        for (std::int64_t s = 1; s <= ncs; ++s) {
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                shells.set(s, w, 0);
            // Word 12 holds the shell type. Type 1 passes the basis check; the i-shell cases
            // overwrite it with 10 (reported as i28) or 13 (reported as i).
            shells.set(s, 12, 1);
        }
        for (const auto& [key, value] : std::vector<std::pair<const char*, std::int64_t>>{
                 {"ictr", ictr}, {"ncs", ncs}, {"ncf", 3}, {"nsh", 3}, {"na", 3}, {"ibas", 1}, {"inuc", 1},
                 {"lcore", 400'000}, {"SymFunPr", 0}, {"SymShPr", 0}})
            zam::setival(key, std::int32_t(value));
    }

    // The extra text must end with its own newline, because $end is written straight after it.
    // Both basis files are removed first: a case that creates them does so in a child process, but
    // the files stay on disk and would make the following cases fail on the changed basis.
    void write_control(const std::string& wavefunc, const std::string& extra)
    {
        fs::remove(dir / "job.basis");
        fs::remove(dir / "job.basis2");
        std::ofstream(dir / "job.control") << "$wavefunc " << wavefunc << "\n$xlow   0.1000E+00\n" << extra << "$end\n";
    }

    std::vector<std::string> scratch_files() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("zam_scr_job."))
                found.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with a list.
        std::ranges::sort(found);
        return found;
    }

    zam::InxTable shells;
};

TEST_F(NmrEntry, RefusesWhatWouldGiveWrongShieldings)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"UHF", [&] { write_control("UHF", ""); }, "NMR not available for open-shell or MP2"},
        {"MP2", [&] { write_control("RMP2", ""); }, "NMR not available for open-shell or MP2"},
        {"semi-empirical", [&] { write_control("semi-empirical AM1", ""); }, "the wavefunction is semi-empirical"},
        {"Fermi smearing", [&] { write_control("RHF", "$anneal     1\n"); }, "the SCF used Fermi smearing"},
        {"basis card since the scf",
         [&] {
             write_control("RHF", "");
             std::ofstream(dir / "job.basis") << "$basis\nnew\n$end\n";
             std::ofstream(dir / "job.basis2") << "$basis\nold\n$end\n";
         },
         "the basis set changed after the last scf: run scf before nmr"},
        {"not converged", [&] { write_control("RHF", "$scfconv     0\n"); },
         "the last scf did not converge: run a converged scf before nmr"},
        {"i shell, Cartesian",
         [&] {
             write_control("RHF", "$scfconv     1\n");
             shells.set(2, 12, 10);
         },
         "the basis has i shells \\(i28\\): GIAO integrals go up to h shells"},
        {"i shells, both kinds",
         [&] {
             // No $scfconv line here, yet the run is expected to get as far as the shell check: a
             // control file without the line is accepted, and the value 0 is what gets refused.
             write_control("RHF", "");
             shells.set(2, 12, 13);
             shells.set(3, 12, 10);
         },
         "the basis has i shells \\(i i28\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so changes to the shell table end with it and the
        // next case starts from type 1 shells. The message is a regular expression, hence the
        // escaped parentheses in the table.
        EXPECT_EXIT(
            {
                c.arrange();
                zam::NMR(deck_unit);
            },
            testing::ExitedWithCode(1), c.message);
        // Nothing was opened.
        EXPECT_EQ(scratch_files(), std::vector<std::string>{});
    }
}

TEST_F(NmrEntry, MemoryCheckStopsAtTheLimit)
{
    zam::setival("ioffset", 0);
    zam::setival("ncf", 19);
    const std::int64_t first_free = zam::getmem(0);
    zam::retmem(1);
    const std::int64_t t = 19 * 20 / 2;
    // With ncf = 19, t is 190 and the request above first_free is 1444 + 19 + 2850 + 12 + 100000 =
    // 104325 words.
    const std::int64_t total = first_free + 4 * 19 * 19 + 19 + 15 * t + 12 + 100000;
    zam::setival("lcore", std::int32_t(total + 1));
    zam::Chshift();
    // Required equal to available is already refused; one word more, as in the call above, passes.
    // The expected message therefore carries the same number twice.
    zam::setival("lcore", std::int32_t(total));
    const std::string n = std::to_string(total);
    // The report line goes to standard error here, where the death test
    // sees it.
    EXPECT_EXIT(
        {
            zam::setival("iout", 0);
            zam::Chshift();
        },
        testing::ExitedWithCode(1),
        " common bl too small for shift run, required = *" + n + "    available = *" + n +
            "(.|\n)*Memory: needed and available parameters:" + n + " " + n);
}

TEST_F(NmrEntry, ScratchFilesArePrivateAndGoneAtTheEnd)
{
    zam::setival("ncf", 4);
    zam::setival("ncs", 2);
    zam::opnmrscr(0);
    EXPECT_EQ(scratch_files(), (std::vector<std::string>{"zam_scr_job.dcon1", "zam_scr_job.dens1", "zam_scr_job.fock1",
                                                         "zam_scr_job.over1", "zam_scr_job.resi1", "zam_scr_job.screen"}));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "zam_scr_job.fock1").c_str(), &info), 0);
    // The mask 0077 covers the group and other permission bits, so a mode such as 0600 gives 0 and
    // 0640 would fail.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    zam::delnmrscr();
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});

    // A DFT run adds .temp1; a fatal error takes the whole set with it.
    EXPECT_EXIT(
        {
            zam::opnmrscr(3);
            if (zam::io::is_open(66))
                zam::fatalerr(1, "test", "stopped with the files open", 0, 0);
        },
        testing::ExitedWithCode(1), "stopped with the files open");
    // The child worked in the same directory, so this sees what its exit left behind. Had unit 66
    // not been open, the child would have run on without exiting and the death test itself would
    // have failed.
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
}

} // namespace
