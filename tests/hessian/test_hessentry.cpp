// The checks at the entry of the hess card, before any block is taken: the
// COSMO guard, SCF results that no longer describe the job (semi-empirical,
// Fermi smearing, a basis card since the SCF, no convergence), a basis the
// second-derivative kernels cannot take, and a molecule without electrons.
#include "hess_fixture.hpp"

#include "hessian/hessian.hpp"
#include "core/format.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/neighbours.hpp"

#include <functional>

#include <fstream>

namespace {

// Puts the job into a state that hess must refuse, calls the entry in a forked child and expects
// exit code 1 with the matching message. The fixture lays out a small shell table and the named
// integers, and a case then alters one of them or the job files before HESSIAN runs. The memory
// test calls hessmem directly and checks on which side of the limit it stops.
class HessEntry : public hesstest::HessTest {
protected:
    void SetUp() override
    {
        HessTest::SetUp();
        // Two s shells and a shell whose type the case chooses.
        const std::int64_t ncs = 3;
        const std::int64_t ictr = zam::getimem(zam::inx_words * ncs);
        // A view of the block published below as `ictr`, so a case that sets a word through
        // `shells` alters the table found under that name.
        shells = zam::InxTable(zam::i4view(ictr, zam::inx_words * ncs));
        for (std::int64_t s = 1; s <= ncs; ++s) {
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                shells.set(s, w, 0);
            // Word 12 is the shell type; the i shell cases overwrite it with 10 or 13.
            shells.set(s, 12, 1);
        }
        for (const auto& [key, value] : std::vector<std::pair<const char*, std::int64_t>>{
                 {"ictr", ictr}, {"ncs", ncs}, {"ncf", 3}, {"nsh", 3}, {"na", 3}, {"ibas", 1}, {"inuc", 1},
                 {"lcore", 400'000}, {"SymFunPr", 0}, {"SymShPr", 0}, {"cosmo", 0}})
            zam::setival(key, std::int32_t(value));
    }

    void write_control(const std::string& extra, int nalpha = 5)
    {
        // Files written by a child outlast it, so the pair left by the basis card case must go
        // before a later case runs.
        std::filesystem::remove(dir / "job.basis");
        std::filesystem::remove(dir / "job.basis2");
        std::ofstream(dir / "job.control") << "$wavefunc RHF\n$natoms     3\n$multiplicity     1\n$nalpha     "
                                           << nalpha << "\n$nbeta     0\n"
                                           << extra << "$end\n";
    }

    zam::InxTable shells;
};

TEST_F(HessEntry, RefusesWhatWouldGiveAWrongHessian)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"COSMO", [&] { zam::setival("cosmo", 1); }, "Cannot do analytical Hessian with COSMO Solvation Model"},
        {"semi-empirical",
         [&] {
             std::ofstream(dir / "job.control") << "$wavefunc semi-empirical AM1\n$natoms     3\n$end\n";
         },
         "the wavefunction is semi-empirical"},
        {"Fermi smearing", [&] { write_control("$anneal     1\n"); }, "the SCF used Fermi smearing"},
        {"basis card since the scf",
         [&] {
             // This comes first because it deletes both basis files, which the next two lines
             // create with different contents.
             write_control("");
             std::ofstream(dir / "job.basis") << "$basis\nnew\n$end\n";
             std::ofstream(dir / "job.basis2") << "$basis\nold\n$end\n";
         },
         "the basis set changed after the last scf: run scf before hess"},
        {"not converged", [&] { write_control("$scfconv     0\n"); },
         "the last scf did not converge: run a converged scf before hess"},
        {"i shell, Cartesian",
         [&] {
             // A control file with `$scfconv 1`, and in the next case one without that line, both
             // get past the convergence check to the shell types.
             write_control("$scfconv     1\n");
             shells.set(2, 12, 10);
         },
         "the basis has i shells \\(type 10\\)"},
        {"i shell, spherical",
         [&] {
             write_control("");
             shells.set(3, 12, 13);
         },
         "the basis has i shells \\(type 13\\)"},
        {"no electrons", [&] { write_control("", 0); }, "There Are No Electrons!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Named integers and shell words set by `arrange` vanish with the child, so they cannot
        // leak into the next case. The message is a regular expression, hence the escaped
        // parentheses.
        EXPECT_EXIT(
            {
                c.arrange();
                zam::HESSIAN(5);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(HessEntry, MemoryEstimateStopsAtTheLimit)
{
    zam::setival("ioffset", 0);
    zam::BasDim& dims = zam::basdim();
    const zam::BasDim saved = dims;
    dims.na = 3;
    dims.ncf = 19;
    dims.ncs = 8;
    const std::int64_t first_free = zam::getmem(0);
    zam::retmem(1);
    const std::int64_t ntri = 19 * 20 / 2;
    // With ntri = 190 this is first_free + 27 + 1900 + 70, that is first_free + 1997; the open
    // shell needs 190 more.
    const std::int64_t closed = first_free + 9 * 3 + 10 * ntri + 64 + 6;
    // An open shell adds one packed matrix.
    for (const auto& [rhf, need] : {std::pair{true, closed}, std::pair{false, closed + ntri}}) {
        SCOPED_TRACE(rhf ? "closed" : "open");
        // The limit is strict: need + 1 passes and returns here, while lcore equal to the need
        // already stops the run.
        dims.lcore = need + 1;
        zam::hessmem(rhf);
        dims.lcore = need;
        EXPECT_EXIT(zam::hessmem(rhf), testing::ExitedWithCode(1), "Memory: needed and available");
    }
    dims.lcore = closed;
    // The text goes to the output unit, not to stderr, so the pattern is empty and the parent
    // reads the file the child left.
    EXPECT_EXIT(
        {
            zam::io::open_unit(out_unit, (dir / "mem.out").string(), zam::io::Status::Replace);
            zam::hessmem(true);
        },
        testing::ExitedWithCode(1), "");
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(dir / "mem.out"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " common bl too small for hess  run, required =" + zam::io::edit_i(closed, 10) +
                            "    available =" + zam::io::edit_i(closed, 10));
    // `dims` refers to the shared dimensions, which later tests in this process would otherwise
    // inherit.
    dims = saved;
}

} // namespace
