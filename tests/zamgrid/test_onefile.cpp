// The single-file molecule form: the hydrogen fixture h.zmm, basis names
// given to atoms through $atoms and the function numbering atom by atom,
// orbital sections, and the lines that are refused.
#include "grid_support.hpp"
#include "zamgrid/onefile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace zamgrid;
using gridtest::write_file;
namespace fs = std::filesystem;

// Feeds small molecule files to read_onefile and checks the molecule built and the notices
// printed. The fixture works in a scratch directory; read() writes the given text as t.zmm, reads
// it back and leaves the printed output in said. Two tests copy h.zmm there instead and call
// read_onefile directly. The texts are put together from shared pieces: hoh_coord gives three
// atoms, and seven_functions adds a basis to it, so a test appends only the sections it is about.
// A refused line gives a notice and a molecule without that data, whereas a missing file gives a
// null pointer.
class OneFile : public testing::Test {
protected:
    OneFile() : here_(zamtest::test_scratch_directory()) {}

    std::unique_ptr<Molecule> read(const std::string& content)
    {
        write_file("t.zmm", content);
        // GoogleTest allows one stdout capture at a time, so it is ended before returning and a
        // test can call read() repeatedly.
        testing::internal::CaptureStdout();
        std::unique_ptr<Molecule> molecule = read_onefile("t");
        said = testing::internal::GetCapturedStdout();
        return molecule;
    }

    // Output of the latest read() only; a direct call of read_onefile does not change it.
    std::string said;

private:
    // The tests use bare file names such as t.zmm, so this has to be set up before the first file
    // is written.
    gridtest::InDirectory here_;
};

TEST_F(OneFile, HydrogenFixture)
{
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", "h.zmm");
    const std::unique_ptr<Molecule> m = read_onefile("h");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "h");
    EXPECT_EQ(m->nalpha, 1);
    EXPECT_EQ(m->nbeta, 0);
    // In a closed molecule nalpha stands for both spins, which is why nbeta can be 0 here.
    EXPECT_EQ(m->closed, 1);
    ASSERT_EQ(m->natoms, 1);
    EXPECT_EQ(m->atoms[0].atno, 1);
    EXPECT_EQ(m->atoms[0].charge, 1.0);
    EXPECT_EQ(m->atoms[0].x, 0.0);
    ASSERT_EQ(m->shells.size(), 1u);
    EXPECT_EQ(m->nbasis, 1);
    EXPECT_EQ(m->nprim, 1);
    const Shell& s = m->shells[0];
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.nfirst, 1);
    EXPECT_EQ((*s.basdat)[0], 1.0);
    EXPECT_EQ((*s.basdat)[1], 1.0); // a single s primitive is normalised as it stands
    // The factor is (2a/pi)^(3/4); with exponent a = 1 that is about 0.7127.
    EXPECT_NEAR((*s.prefact)[0], std::pow(2.0 / std::numbers::pi, 0.75), 1e-15);
    ASSERT_NE(m->mo_alpha, nullptr);
    EXPECT_EQ(m->mo_alpha->kind, 1);
    EXPECT_EQ(m->mo_alpha->norb, 1);
    EXPECT_EQ(m->mo_alpha->coef[0][0], 0.7071067811865476);
    EXPECT_EQ(m->mo_alpha->energy[0], -0.5);
    EXPECT_EQ(m->mo_beta, nullptr);
    EXPECT_EQ(m->natural, nullptr);
}

TEST_F(OneFile, DiagnosticDumps)
{
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", "h.zmm");
    std::unique_ptr<Molecule> m = read_onefile("h");
    testing::internal::CaptureStdout();
    print_shells(*m);
    const std::string shells = testing::internal::GetCapturedStdout();
    const std::string head = "Shell: 1\ntype: 1\nsize: 1\nngc: 1\nnprim: 1\nnfirst: 1\ncenter: H\nbasdat: ";
    // Only the text up to "basdat: " is compared; the row of exponent and coefficient is searched
    // for separately below.
    EXPECT_EQ(shells.substr(0, head.size()), head);
    EXPECT_NE(shells.find("\nExp:  0 1.000000 Coef: 1 1.000000 \n\n"), std::string::npos) << shells;
    // The part both orbital dumps share. Atoms and shells count from 0 here but functions from 1,
    // while print_shells starts its shells at 1.
    const std::string orbital = "  Atom: 0 H 0.000000 0.000000 0.000000\n    Shell 0 type 1 nprim 1\n"
                                "      function 1  coeff 0.707107\n";
    testing::internal::CaptureStdout();
    print_mo_alpha(*m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nOrbital 0 energy: -0.500000 \n" + orbital);
    // A set without energies (a cut orbital file) still shows its rows.
    m->mo_alpha->energy.clear();
    testing::internal::CaptureStdout();
    print_mo_alpha(*m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nOrbital 0\n" + orbital);
}

// Oxygen stands between the hydrogens, so a basis block shared by atoms 1 and 3 makes shells in
// another order than the atoms. The text has no $end: another section must follow, because a
// $coord section running into the end of the file yields no atoms.
const std::string hoh_coord = "$coord\n"
                              "  0.0  1.4  1.1 H\n"
                              "  0.0  0.0  0.0 O\n"
                              "  0.0 -1.4  1.1 H\n";

TEST_F(OneFile, BasisNamesAndFunctionNumbers)
{
    // Basis A goes to atoms 1 and 3, B to atom 2; the word "atoms" before the number is accepted
    // as well.
    const std::unique_ptr<Molecule> m = read(hoh_coord +
                                             "$atoms\n1 3\nbasis=A\natoms 2\nbasis=B\n"
                                             "$basis\n*\nA\n*\n1 s\n0.5 1.0\n*\nB\n*\n1 p\n0.8 1.0\n"
                                             "$end\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(said, "");
    ASSERT_EQ(m->natoms, 3);
    EXPECT_EQ(m->atoms[1].atno, 8);
    EXPECT_EQ(m->atoms[1].charge, 8.0);
    EXPECT_EQ(m->atoms[2].charge, 1.0);
    EXPECT_EQ(m->atoms[0].molecule, 1);
    ASSERT_EQ(m->shells.size(), 3u);
    struct Want {
        int type, atom, nfirst;
    };
    // Shells in the order made; functions numbered atom by atom.
    const Want want[] = {{1, 0, 1}, {1, 2, 5}, {2, 1, 2}};
    // Centres are compared by address: shells point into m->atoms, so reallocating that vector
    // would leave them dangling. The first hydrogen owns function 1, oxygen's p shell 2 to 4 and
    // the last hydrogen 5.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m->shells[k].type, want[k].type) << k;
        EXPECT_EQ(m->shells[k].center, &m->atoms[want[k].atom]) << k;
        EXPECT_EQ(m->shells[k].nfirst, want[k].nfirst) << k;
    }
    EXPECT_EQ(m->nshell, 3);
    EXPECT_EQ(m->nbasis, 5);
    // Primitives are counted per shell, so the single primitive of basis A counts twice.
    EXPECT_EQ(m->nprim, 3);
    // Without $nalpha and $nbeta the counts stay 0 and the molecule is taken as closed.
    EXPECT_EQ(m->nalpha, 0);
    EXPECT_EQ(m->nbeta, 0);
    EXPECT_EQ(m->closed, 1);
}

// H O H with an s on each hydrogen and an s and an sp shell on oxygen:
// seven functions.
const std::string seven_functions = hoh_coord +
                                    "$atoms\n1,3\nbasis=A\n2\nbasis=B\n"
                                    "$basis\n*\nA\n*\n1 s\n0.5 1.0\n*\nB\n*\n2 s\n10.0 0.4\n2.0 0.7\n1 l\n0.6 1.0 1.0\n";

TEST_F(OneFile, OrbitalSectionsInAnyOrder)
{
    // The beta orbitals and electron counts stand before $coord, so orbitals appear in the text
    // before the basis that fixes the number of functions at seven.
    const std::unique_ptr<Molecule> m = read("$betamo of a closed shell\n"
                                             "  1 eigenvalue=-2.5 ncoefs=7\n1 2 3 4 5 6 7\n"
                                             "$nbeta 0\n$nalpha   1\n" +
                                             seven_functions +
                                             "$scfmo\n"
                                             "  3  eigenvalue=-0.5  ncoefs=7\n"
                                             "0.1 0.2\n0.3\t0.4 0.5\n0.6\n0.7\n"
                                             "  1 eigenvalue=-20.0 ncoefs=7\n"
                                             "1 1 1 1 1 1 1 1\n"
                                             "$end\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nbasis, 7);
    EXPECT_EQ(m->nalpha, 1);
    EXPECT_EQ(m->closed, 1);
    ASSERT_NE(m->mo_alpha, nullptr);
    // Orbital 3 is complete once its count reaches 7 at a line end; orbital
    // 1 announces 7 coefficients and its line holds 8: never complete.
    EXPECT_EQ(m->mo_alpha->norb, 1);
    // Rows go by orbital number, not by place in the file: orbital 3 comes first but fills row 2.
    // Since norb counts complete orbitals, it is no bound on the rows in use.
    EXPECT_EQ(m->mo_alpha->energy[2], -0.5);
    EXPECT_EQ(m->mo_alpha->coef[2][6], 0.7);
    EXPECT_EQ(m->mo_alpha->coef[2][2], 0.3);
    // The energy is kept from the header although the coefficient line is refused whole, which
    // leaves the row at zero.
    EXPECT_EQ(m->mo_alpha->energy[0], -20.0);
    EXPECT_EQ(m->mo_alpha->coef[0][0], 0.0);
    EXPECT_NE(said.find("more coefficients than announced"), std::string::npos) << said;
    // The beta section is read although the molecule is closed.
    ASSERT_NE(m->mo_beta, nullptr);
    EXPECT_EQ(m->mo_beta->norb, 1);
    EXPECT_EQ(m->mo_beta->coef[0][6], 7.0);
    EXPECT_EQ(m->lo_alpha, nullptr);
    // Made in block order (s on both hydrogens, then oxygen's s and sp),
    // numbered atom by atom: oxygen's functions 2..6 between the hydrogens.
    EXPECT_EQ(m->shells[1].center, &m->atoms[2]);
    EXPECT_EQ(m->shells[1].nfirst, 7);
    EXPECT_EQ(m->shells[2].center, &m->atoms[1]);
    EXPECT_EQ(m->shells[2].nfirst, 2);
    EXPECT_EQ(m->shells[3].nfirst, 3);
}

TEST_F(OneFile, RefusedLines)
{
    struct Case {
        const char* what;
        std::string file;
        // Compared with the start of the output only, so further notices may follow.
        std::string notice;
        std::size_t shells;
        // -1 skips the orbital checks, for the files without $scfmo.
        int norb;
    };
    // A line is refused as a whole: in "1 4" atom 1 exists, yet it gets no basis either and no
    // shell is made. The seven-function cases keep their 4 shells, as only the orbital section is
    // at fault.
    const Case cases[] = {
        {"atom number past the atoms", hoh_coord + "$atoms\n1 4\nbasis=A\n$basis\n*\nA\n*\n1 s\n0.5 1.0\n$end\n",
         "Moldata read_basis_sect: t.zmm: atom number out of range, line skipped: 1 4\n", 0, -1},
        {"unknown shell type", hoh_coord + "$atoms\n1 2 3\nbasis=A\n$basis\n*\nA\n*\n1 sp\n0.5 1.0 1.0\n$end\n",
         "Moldata: shell type sp not supported\n", 0, -1},
        {"spherical i", hoh_coord + "$atoms\n1 2 3\nbasis=A\n$basis\n*\nA\n*\n1 i\n0.5 1.0\n$end\n",
         "Moldata: shell type i not supported\n", 0, -1},
        {"header without a type", hoh_coord + "$atoms\n1 2 3\nbasis=A\n$basis\n*\nA\n*\n1\n0.5 1.0\n$end\n",
         "Moldata: shell type  not supported\n", 0, -1},
        {"orbital number out of range", seven_functions + "$scfmo\n 8 eigenvalue=1.0 ncoefs=7\n1 2 3 4 5 6 7\n$end\n",
         "Moldata read_orbital_text: t.zmm $scfmo: orbital number out of range, line skipped:  8 eigenvalue=1.0 "
         "ncoefs=7\n",
         4, 0},
        {"coefficients before a header", seven_functions + "$scfmo\n1 2 3\n$end\n",
         "Moldata read_orbital_text: t.zmm $scfmo: coefficients without an orbital, line skipped: 1 2 3\n", 4, 0},
        {"more coefficients than functions", seven_functions + "$scfmo\n 1 eigenvalue=1.0 ncoefs=9\n1 2 3 4 5 6 7 8 9\n$end\n",
         "Moldata read_orbital_text: t.zmm $scfmo: unreadable orbital header, line skipped:  1 eigenvalue=1.0 ncoefs=9\n",
         4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Molecule> m = read(c.file);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(said.substr(0, c.notice.size()), c.notice);
        EXPECT_EQ(m->shells.size(), c.shells);
        if (c.norb >= 0) {
            // The section alone creates the set, so it exists with norb 0 when no orbital was
            // completed.
            ASSERT_NE(m->mo_alpha, nullptr);
            EXPECT_EQ(m->mo_alpha->norb, c.norb);
        }
    }
}

TEST_F(OneFile, MissingSections)
{
    // No $coord: no atoms, and nothing else is read.
    std::unique_ptr<Molecule> m = read("$nalpha 1\n$atoms\n1\nbasis=A\n$basis\n*\nA\n*\n1 s\n1 1\n$end\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->natoms, 0);
    EXPECT_TRUE(m->shells.empty());
    EXPECT_EQ(m->mo_alpha, nullptr);
    // A $coord section that runs into the end of the file.
    m = read("$coord\n 0 0 0 H\n");
    // The atom line itself is good, but the section is dropped because nothing closes it.
    EXPECT_TRUE(m->atoms.empty());
    // No $atoms: no shells. A long name is cut to 8 characters.
    m = read("$coord\n 0 0 0 Hydrogenium\n$basis\n*\nA\n*\n1 s\n1 1\n$end\n");
    ASSERT_EQ(m->natoms, 1);
    // The cut matters because symbol_m treats a name of more than 8 characters as fatal; what
    // remains is no element symbol, hence number 0.
    EXPECT_EQ(m->atoms[0].name, "Hydrogen");
    EXPECT_EQ(m->atoms[0].atno, 0);
    EXPECT_TRUE(m->shells.empty());
    EXPECT_EQ(read_onefile("absent"), nullptr);
    // m is still the molecule of the last read(), as the null result for "absent" was not assigned
    // to it.
    EXPECT_EQ(m->nbeta, 0);
    EXPECT_EQ(m->closed, 1);
}

} // namespace
