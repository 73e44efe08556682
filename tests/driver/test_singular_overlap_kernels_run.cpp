// A singular basis stops the run the same way whatever kernel the BLAS
// library picks for the machine: whether two functions coincide is a
// property of the basis, and with some kernels the rounding of a
// factorisation carries it through an exactly singular overlap matrix (an
// SCF then ran 50 cycles to a Brillouin value of 1e19). Each deck runs under
// every kernel this processor can execute (a kernel it lacks dies of an
// illegal instruction).
#include "driver/blas_kernels.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// A program root of its own under dir whose library holds mine.bas.
fs::path root_with_library_file(const fs::path& dir, const std::string& file_text)
{
    const fs::path library = fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
    const fs::path lib = dir / "root" / "BASDIR";
    fs::create_directories(lib);
    fs::create_symlink(zam_program(), dir / "root" / "zam.x");
    fs::copy_file(library / "library.manifest", lib / "library.manifest");
    spit(lib / "mine.bas", file_text);
    return dir / "root";
}

TEST(SingularOverlap, SameStopUnderEveryKernel)
{
    const fs::path library = fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
    const std::string cc = slurp(library / "cc-pvdz.bas");
    const std::size_t oxygen = cc.find("\nfor       o ") + 1;
    const std::size_t outer_s = cc.find("\ns              .3023", oxygen) + 1;
    ASSERT_NE(oxygen, 0u);
    ASSERT_NE(outer_s, 0u);
    // Oxygen's outer s line written twice: two equal functions.
    const std::string doubled = cc.substr(0, cc.find('\n', outer_s) + 1) + cc.substr(outer_s);
    const std::string water = "geom=zam\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n";

    struct Case {
        const char* what;
        std::string deck;
        std::string library_file; // empty: the built-in sets only
        std::string message;
    };
    const std::vector<Case> cases{
        {"oxygen's outer s shell doubled, Hueckel start", water + "\nbasi=mine\ngues=huckel\nscf\n", doubled,
         "two of its functions are the same or nearly so"},
        {"oxygen's outer s shell doubled, atomic start", water + "\nbasi=mine\nscf\n", doubled,
         "two of its functions are the same or nearly so"},
        {"a ghost on its own atom", water + " h 0 0.757 0.587 0.0\n\nbasi=sto-3g\nscf\n", "",
         "atoms 2 and 4 are at one place"},
        {"two atoms at one place", water + " h 0 0.757 0.587\n\nbasi=sto-3g\nscf\n", "",
         "Atoms 2 (h) and 4 (h) are  0.000E+00 Angstrom apart"},
    };
    for (const Case& c : cases) {
        std::string first_stop;
        for (const std::string& kernel : blas_kernels()) {
            SCOPED_TRACE(std::string(c.what) + ", kernel " + kernel);
            const fs::path dir = test_directory() / "run";
            fs::create_directories(dir);
            spit(dir / "w.inp", c.deck);
            Launch launch;
            launch.args = {"w"};
            launch.cwd = dir;
            launch.env["OPENBLAS_CORETYPE"] = kernel;
            if (!c.library_file.empty())
                launch.env["ZAM_ROOT"] = root_with_library_file(dir, c.library_file).string();
            const RunResult r = run_zam(launch);
            EXPECT_EQ(r.status, 1) << r.err << r.out;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.err;
            // The whole stop, as the terminal has it, is the same under
            // every kernel.
            const std::string stop = r.err.substr(0, r.err.find("ZAM Error Termination"));
            if (first_stop.empty())
                first_stop = stop;
            EXPECT_EQ(stop, first_stop);
            fs::remove_all(dir);
        }
    }
}

} // namespace
