// The force helpers and the close of a gradient: weighted densities, the
// nuclear forces with and without a field (ghost centres included), the
// labelled printout, the force sums with <job>.grad, and the final force
// table with its translation and rotation check.
#include "grad_fixture.hpp"

#include "gradient/forchelp.hpp"
#include "gradient/sumforc.hpp"
#include "core/vectors.hpp"
#include "jobfiles/gradfile.hpp"

#include <array>
#include <fstream>
#include <sstream>

namespace {

using namespace gradtest;

// Checks the packed weighted sum D_ij = sum_k C_ik C_jk w_k. The sign of m picks the mode: m = 2
// replaces what D holds, while m = -2 takes the same two orbitals and adds to it. The doubling
// flag counts only when replacing.
TEST(Dmxwgt, OverwritingAddingAndDoubling)
{
    // Three functions, two orbitals, column by column.
    const std::vector<double> C{0.5, -0.2, 0.8, 0.1, 0.7, -0.4};
    const std::vector<double> w{-1.3, 0.6};
    std::vector<double> sum(6);
    // ij walks the lower triangle row by row: 11, 21, 22, 31, 32, 33. Element 21 is -0.2 * 0.5 *
    // -1.3 + 0.7 * 0.1 * 0.6 = 0.13 + 0.042 = 0.172.
    std::size_t ij = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j, ++ij)
            sum[ij] = C[std::size_t(i)] * C[std::size_t(j)] * w[0] + C[std::size_t(3 + i)] * C[std::size_t(3 + j)] * w[1];
    // Nonzero and all different, so that old contents kept, lost or shifted by a place show up in
    // the comparison.
    const std::vector<double> start{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};

    struct Case {
        const char* what;
        std::int64_t n, m;
        bool dbl;
        double stored_factor; // what becomes of the old contents
        double new_factor;    // times the weighted sum
    };
    // With m = 0 or n = 0, D must come back as it was. A zero m is not a request to overwrite with
    // an empty sum, hence the stored factor of 1.0 in both rows.
    const Case cases[] = {{"overwrite", 3, 2, false, 0.0, 1.0},       {"overwrite doubled", 3, 2, true, 0.0, 2.0},
                          {"add", 3, -2, false, 1.0, 1.0},            {"add never doubles", 3, -2, true, 1.0, 1.0},
                          {"no orbitals", 3, 0, true, 1.0, 0.0},      {"no functions", 0, 2, true, 1.0, 0.0}};
    for (const Case& c : cases) {
        std::vector<double> D = start;
        zam::dmxwgt(c.n, c.m, C, w, D, c.dbl);
        for (std::size_t k = 0; k < D.size(); ++k)
            EXPECT_NEAR(D[k], c.stored_factor * start[k] + c.new_factor * sum[k], 1e-15) << c.what << " " << k;
    }
}

class NucForce : public ReportTest {};

TEST_F(NucForce, HydrogenMoleculeAlongZ)
{
    // At distance 1.4 two unit charges repel with 1/1.4^2 = 1/1.96 = 0.510204082. The force on the
    // lower atom points to -z, away from the other one.
    const auto nuc = nuclei({{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}});
    std::vector<double> F(6, 0.0);
    // The field is nonzero while its switch is 0, so x and y components would appear if the field
    // were used regardless.
    zam::nucforce(2, nuc, F, 0, {0.3, 0.2, 0.1});
    const std::vector<double> expected{0.0, 0.0, -0.510204082, 0.0, 0.0, 0.510204082};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(F[k], expected[k], 1e-9);
}

// Three nuclei in a field against differences of
// sum_i<j Z_i Z_j / r_ij - sum_i Z_i E.R_i; the forces are added.
TEST_F(NucForce, IsMinusTheGradientOfTheNuclearEnergyInAField)
{
    const std::vector<Centre> centres{{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.3, 0.8, -0.6}}, {6.0, {-0.9, 1.1, 0.7}}};
    const std::array<double, 3> E{0.02, -0.01, 0.03};
    const auto nuc = nuclei(centres);
    // The start value of 1.0 tells adding from overwriting; it is taken off again in the
    // comparison below.
    std::vector<double> F(9, 1.0);
    zam::nucforce(3, nuc, F, 1, E);
    // The closure reads the positions from nuc at each call, while the mover shifts them through
    // the copy of nuc held in t. Both have to refer to the same stored coordinates, or the
    // differences would come out as zero.
    const auto energy = [&] {
        double e = 0.0;
        for (std::int64_t i = 1; i <= 3; ++i) {
            const auto ri = nuc.xyz(i);
            for (int k = 0; k < 3; ++k)
                e -= nuc.charge(i) * E[std::size_t(k)] * ri[std::size_t(k)];
            for (std::int64_t j = 1; j < i; ++j) {
                const auto rj = nuc.xyz(j);
                e += nuc.charge(i) * nuc.charge(j) /
                     std::sqrt((ri[0] - rj[0]) * (ri[0] - rj[0]) + (ri[1] - rj[1]) * (ri[1] - rj[1]) +
                               (ri[2] - rj[2]) * (ri[2] - rj[2]));
            }
        }
        return std::vector<double>{e};
    };
    for (std::int64_t atom = 1; atom <= 3; ++atom)
        for (int k = 0; k < 3; ++k) {
            // The nuclear energy needs no basis, so the shell and basis tables stay
            // default-constructed and only the nuclei and their number, 3, are filled in.
            const onetest::Tables t{zam::InxTable(), zam::BasdatTable(), nuc, 0, 0, 0, 3};
            Mover m{[&](double delta) { move_atom(t, atom, k, delta); }};
            // richardson works on vectors, hence the one-element energy and the [0]. The minus
            // sign turns the derivative into a force, and std::ref hands over the mover itself
            // instead of a copy.
            const double force = -richardson(std::ref(m), energy)[0];
            EXPECT_NEAR(F[std::size_t(3 * (atom - 1) + k)] - 1.0, force, 1e-9) << atom << " " << k;
        }
}

TEST_F(NucForce, OneAtomFieldSwitchAndGhostCentres)
{
    const std::array<double, 3> E{0.01, -0.02, 0.005};
    struct Case {
        const char* what;
        std::vector<Centre> centres;
        std::int32_t fieldon;
        std::vector<double> expected;
    };
    const double f = 0.510204081632653; // 1/1.4^2
    // In the field a centre gains Z E: charge 2 gives 2 * (0.01, -0.02, 0.005) = (0.02, -0.04,
    // 0.01). A ghost has Z = 0, so it neither feels the field nor repels. In the last case both
    // unit charges gain E itself, which makes their z components 0.005 - f and 0.005 + f.
    const std::vector<Case> cases{
        {"one atom, no field", {{2.0, {0.3, 0.1, 0.2}}}, 0, {0.0, 0.0, 0.0}},
        {"one atom in the field", {{2.0, {0.3, 0.1, 0.2}}}, 1, {0.02, -0.04, 0.01}},
        {"switch not 1 ignores the field", {{2.0, {0.3, 0.1, 0.2}}}, 2, {0.0, 0.0, 0.0}},
        {"ghost away from the atoms",
         {{1.0, {0.0, 0.0, 0.0}}, {0.0, {0.5, 0.5, 0.5}}, {1.0, {0.0, 0.0, 1.4}}},
         0,
         {0.0, 0.0, -f, 0.0, 0.0, 0.0, 0.0, 0.0, f}},
        // A ghost on a nucleus used to turn every force into 0 * (0/0).
        {"ghost on a nucleus",
         {{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}, {0.0, {0.0, 0.0, 1.4}}},
         1,
         {0.01, -0.02, 0.005 - f, 0.01, -0.02, 0.005 + f, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        // Mark and release are paired within one pass. EXPECT_NEAR does not return from the
        // function when it fails, so the retmark below is still reached.
        zam::mmark();
        const auto nuc = nuclei(c.centres);
        std::vector<double> F(3 * c.centres.size(), 0.0);
        zam::nucforce(std::int64_t(c.centres.size()), nuc, F, c.fieldon, E);
        for (std::size_t k = 0; k < F.size(); ++k)
            EXPECT_NEAR(F[k], c.expected[k], 1e-12) << c.what << " " << k;
        zam::retmark();
    }
}

TEST_F(NucForce, TwoChargedNucleiAtOnePositionAreFatal)
{
    // Centres 1 and 3 share the origin and both carry a charge. The ghost between them in the list
    // sits elsewhere and must not hide the pair.
    const auto nuc = nuclei({{1.0, {0.0, 0.0, 0.0}}, {0.0, {0.0, 0.0, 1.0}}, {3.0, {0.0, 0.0, 0.0}}});
    std::vector<double> F(9, 0.0);
    // EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the
    // test program; the text is matched against standard error.
    EXPECT_EXIT(zam::nucforce(3, nuc, F, 0, {0.0, 0.0, 0.0}), testing::ExitedWithCode(1),
                "two charged nuclei at one position parameters:1 3");
}

TEST_F(NucForce, LabelledPrintout)
{
    // Seven decimals are printed: 0.1234567891 becomes 0.1234568, and -0.00000004 rounds to zero
    // but keeps its minus sign.
    const std::vector<double> F{0.1234567891, -2.5, 0.0, 10.0, -0.00000004, 3.25};
    zam::prtforce1(2, F, "s1+t1");
    const auto lines = report();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], " s1+t1");
    EXPECT_EQ(lines[1], "   1      0.1234568   -2.5000000    0.0000000");
    EXPECT_EQ(lines[2], "   2     10.0000000   -0.0000000    3.2500000");
}

// Sets up what sumforc works on. It finds its three force arrays through named positions in the
// work array, not through arguments, and leaves the total in the third.
class ForceSums : public ReportTest {
protected:
    // Force arrays at lforc1, lforc2, lforc3 for natoms atoms.
    void arrays(const std::vector<double>& f1, const std::vector<double>& f2, const std::vector<double>& f3)
    {
        // lforc1 holds the one-electron part, lforc2 the two-electron part and lforc3 the nuclear
        // part. The first element spells out std::pair so that the braced ones after it can take
        // its type.
        for (const auto& [key, values] : {std::pair{"lforc1", &f1}, {"lforc2", &f2}, {"lforc3", &f3}}) {
            // Each call takes new space and points the keys at it, so a test may call this again
            // with another number of atoms. The earlier arrays are then no longer reached by name.
            const std::int64_t at = zam::getmem(std::int64_t(values->size()));
            zam::setival(key, std::int32_t(at));
            std::copy(values->begin(), values->end(), zam::work_span(at, std::int64_t(values->size())).begin());
        }
    }
    // Copies out lforc3, which is the nuclear part before sumforc has run and the sum of the three
    // parts after it.
    std::vector<double> total(std::int64_t n) const
    {
        const auto s = zam::work_span(zam::igetival("lforc3"), 3 * n);
        return {s.begin(), s.end()};
    }
};

TEST_F(ForceSums, TotalsPrintoutAndGradientFile)
{
    // Three centres exist, but sumforc is told of two atoms. The third has entries 9.0, 9.0 and
    // 7.0, so summing it as well would turn the 7.0 in lforc3 into 25.0.
    nuclei({{8.0, {0.0, 0.0, 0.25}, "O"}, {1.0, {1.5, -0.75, -1.0}, "H1"}, {0.0, {3.0, 3.0, 3.0}, "X"}});
    arrays({0.1, -0.2, 0.3, -0.1, 0.2, -0.3, 9.0, 9.0, 9.0}, {0.01, 0.02, -0.03, -0.01, -0.02, 0.03, 9.0, 9.0, 9.0},
           {1.5, 0.0, -1.5, -1.5, 0.0, 1.5, 7.0, 7.0, 7.0});
    // The dummy centre is not summed nor written.
    zam::sumforc(2, 2);
    // For atom 1, x is 0.1 + 0.01 + 1.5 = 1.61 and z is 0.3 - 0.03 - 1.5 = -1.23.
    const std::vector<double> expected{1.61, -0.18, -1.23, -1.61, 0.18, 1.23, 7.0, 7.0, 7.0};
    const auto got = total(3);
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-15) << k;

    const std::vector<std::string> printed{
        "Atom  Name       force-x    force-y    force-z     Coordinates",
        "",
        "",
        "  1  (1-el.)     0.10000   -0.20000    0.30000    0.00000   0.00000   0.25000",
        "     (2-el.)     0.01000    0.02000   -0.03000",
        "     (nucl.)     1.50000    0.00000   -1.50000",
        "    -----------------------------------------",
        "     sum         1.61000   -0.18000   -1.23000",
        "",
        "  2  (1-el.)    -0.10000    0.20000   -0.30000    1.50000  -0.75000  -1.00000",
        "     (2-el.)    -0.01000   -0.02000    0.03000",
        "     (nucl.)    -1.50000    0.00000    1.50000",
        "    -----------------------------------------",
        "     sum        -1.61000    0.18000    1.23000"};
    const auto lines = report();
    // Fatal on a mismatch, because the loop below indexes both lists up to the expected length.
    ASSERT_EQ(lines.size(), printed.size());
    for (std::size_t k = 0; k < printed.size(); ++k)
        EXPECT_EQ(lines[k], printed[k]) << k;

    // One line per atom stands between the two keywords: ten blanks, then three fields of 20
    // characters with 14 decimals. The values carry the sign of the total force, as in the
    // printout.
    const auto grad = zamtest::split_lines(zamtest::slurp(dir / "job.grad"));
    ASSERT_EQ(grad.size(), 4u);
    EXPECT_EQ(grad[0], "$gradient");
    EXPECT_EQ(grad[1], std::string(10, ' ') + "    1.61000000000000   -0.18000000000000   -1.23000000000000");
    EXPECT_EQ(grad[2], std::string(10, ' ') + "   -1.61000000000000    0.18000000000000    1.23000000000000");
    EXPECT_EQ(grad[3], "$end");

    // Print level 1 prints nothing and still writes the file.
    clear_report();
    // Without the removal, a file left by the first call could pass for the output of the second.
    std::filesystem::remove(dir / "job.grad");
    // Each component comes from one array alone, so a part left out of the sum would show as a
    // zero in its own column.
    arrays({0.5, 0.0, 0.0}, {0.0, 0.25, 0.0}, {0.0, 0.0, 0.125});
    zam::sumforc(1, 1);
    EXPECT_TRUE(report().empty());
    EXPECT_EQ(zamtest::split_lines(zamtest::slurp(dir / "job.grad"))[1],
              std::string(10, ' ') + "    0.50000000000000    0.25000000000000    0.12500000000000");
}

// prtgradf reads the file in "save" mode: it stays as it was, byte for byte.
TEST_F(ForceSums, ReadingTheGradientBackKeepsTheFile)
{
    nuclei({{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}});
    arrays(std::vector<double>(6, 0.0), std::vector<double>(6, 0.0), {0.0, 0.0, -0.510204082, 0.0, 0.0, 0.510204082});
    // At print level 1 sumforc writes the file but no report, so what the report holds later comes
    // from prtgradf.
    zam::sumforc(2, 1);
    const std::string before = zamtest::slurp(dir / "job.grad");
    // The total is wiped first, so that the values found in lforc3 below can only have come from
    // the file.
    zam::zerovec(zam::work_span(zam::igetival("lforc3"), 6), 6);
    zam::prtgradf(0, 2);
    EXPECT_EQ(zamtest::slurp(dir / "job.grad"), before);
    const auto back = total(2);
    EXPECT_DOUBLE_EQ(back[2], -0.510204082);
    EXPECT_DOUBLE_EQ(back[5], 0.510204082);
    const auto lines = report();
    ASSERT_FALSE(lines.empty());
    // Both atoms have the same largest magnitude; on such a tie the first one is named.
    EXPECT_EQ(lines.back(), " Maximum Cartesian force component=   0.5102041 Eh/a0 on atom    1");
}

TEST_F(ForceSums, ForceTableNamesAndLargestComponent)
{
    const auto nuc = nuclei({{6.0, {0.0, 0.0, 0.0}, "Carbon12"}, {1.0, {0.0, 0.0, 2.0}, "H"}});
    // The forces cancel but form a couple. Atom 2 at z = 2 gives r x F = (-2 * 0.5, 2 * -0.25, 0)
    // = (-1, -0.5, 0), and atom 1 at the origin adds nothing, so the warning appears although the
    // sum is zero.
    const std::vector<double> F{0.25, -0.5, 0.0, -0.25, 0.5, 0.0};
    zam::prtforc(2, 0, nuc, F);
    const std::vector<std::string> printed{"Atom  Name       force-x    force-y    force-z",
                                           "",
                                           "  1     Car    0.2500000 -0.5000000  0.0000000",
                                           "  2     H     -0.2500000  0.5000000  0.0000000",
                                           "Sum or total torque of the forces does not vanish",
                                           "Sum= 0.0000000 0.0000000 0.0000000 Torque=-1.0000000-0.5000000 0.0000000",
                                           "",
                                           " Maximum Cartesian force component=   0.5000000 Eh/a0 on atom    1"};
    EXPECT_EQ(report(), printed);

    // Print level 0: the largest component alone.
    clear_report();
    // prtforc takes the print level from this shared run state, not from an argument, so it has to
    // be set before the call.
    zam::derivrun().nprint = 0;
    // Opposite forces along the line between the atoms have neither sum nor torque.
    const std::vector<double> G{0.0, 0.0, 0.1, 0.0, 0.0, -0.1};
    zam::prtforc(2, 0, nuc, G);
    EXPECT_EQ(report(), (std::vector<std::string>{"", " Maximum Cartesian force component=   0.1000000 Eh/a0 on atom    1"}));
}

// The check warns above 1.0e-6 for Hartree-Fock or at print level 2 and
// above 5.0e-5 always.
TEST_F(ForceSums, SumAndTorqueWarning)
{
    const auto nuc = nuclei({{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}});
    struct Case {
        std::int32_t nfunc;
        std::int32_t nprint;
        double sum;
        bool warned;
    };
    // A sum of 2.0e-6 warns with nfunc 0 (Hartree-Fock), and with nfunc 3 at print level 2, but
    // not with nfunc 3 at level 1. 6.0e-5 warns even at level 0, while 5.0e-7 stays below both
    // limits.
    const Case cases[] = {{0, 1, 2.0e-6, true},  {3, 1, 2.0e-6, false}, {3, 2, 2.0e-6, true},
                          {3, 1, 6.0e-5, true},  {3, 0, 6.0e-5, true},  {0, 2, 5.0e-7, false}};
    for (const Case& c : cases) {
        clear_report();
        zam::derivrun().nprint = c.nprint;
        // The excess sits on z of an atom on the z axis, so the sum is off by c.sum while the
        // torque stays zero.
        const std::vector<double> F{0.0, 0.0, -0.1, 0.0, 0.0, 0.1 + c.sum};
        zam::prtforc(2, c.nfunc, nuc, F);
        const auto lines = report();
        const bool warned =
            std::find(lines.begin(), lines.end(), "Sum or total torque of the forces does not vanish") != lines.end();
        EXPECT_EQ(warned, c.warned) << c.nfunc << " " << c.nprint << " " << c.sum;
        // The exact comparison holds because both sides come from the same literal. With seven
        // decimals 2.0e-6 prints as 0.0000020.
        if (warned && c.sum == 2.0e-6) {
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Sum= 0.0000000 0.0000000 0.0000020 Torque= 0.0000000 0.0000000 0.0000000"),
                      lines.end());
        }
    }
}

} // namespace
