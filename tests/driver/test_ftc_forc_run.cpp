// Forces after an FTC SCF (`scf ... pwav` then `forc`) in real runs of the
// program: the total two-electron forces against the classical ones of
// the full-direct run of the same deck, the report lines by print level,
// the potentials deleted and a second forc without FTC stages, symmetry,
// the closed cases (every shell sharp, no shell sharp) and a central
// difference of the FTC energy.
#include "forc_run_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace zamtest;

// The rows of the block that follows `heading` in the listing (the first
// such block from `from` on).
std::vector<Vec3> block_after(const std::string& report, const std::string& heading, std::size_t natoms,
                              std::size_t from = 0)
{
    std::vector<Vec3> rows;
    const std::size_t at = report.find(heading, from);
    if (at == std::string::npos)
        return rows;
    std::istringstream in(report.substr(at + heading.size()));
    for (std::size_t a = 0; a < natoms; ++a) {
        Vec3 r{};
        in >> r[0] >> r[1] >> r[2];
        rows.push_back(r);
    }
    return rows;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const std::string water_c1 = "geom=zam bohr noor nocm symm=0\n"
                             "o 0.0 0.0 0.2\n"
                             "h 0.0 1.43 -0.9\n"
                             "h 0.0 -1.43 -0.9\n\n";
const std::string blyp = "basi=6-31g*\nscf dft=blyp thre=9";

const std::string classical = " Classical integral contribution to forces is:";
const std::string total = " Total 2-e forces (FTC + Classical) are:";
const std::string first = " First part of FTC gradient is:";
const std::string second = " Second part of FTC gradient is:";
const std::string smooth_time = "Master CPU time for smooth FTC gradient =";
const std::string mixed_time = "Master CPU time for mixed FTC gradient = ";

class FtcForcRun : public ForcRun {
protected:
    void record(const char* key, double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3e", value);
        RecordProperty(key, text);
    }
};

// Water 6-31G* (four sharp shells, sp shells split for the derivatives):
// the FTC totals equal the full-direct classical forces (measured 2.2e-7);
// every heading of print level 4 once; the potentials are gone and a
// second forc runs without FTC stages on the same density.
TEST_F(FtcForcRun, WaterAgainstFullDirectWithItsReport)
{
    ASSERT_EQ(run_in("mem=20\n" + water_c1 + blyp + "\nforc prin=4 wght\nstop\n").status, 0) << out();
    const std::vector<Vec3> direct = block_after(out(), classical, 3);
    const std::vector<Vec3> direct_forces = forces();
    ASSERT_EQ(direct.size(), 3u);

    ASSERT_EQ(run_in("mem=20\n" + water_c1 + blyp + " pwav\nforc prin=4 wght\nforc prin=4 wght\nstop\n").status, 0)
        << out();
    const std::string report = out();
    for (const std::string& once : {std::string(" Calculating non-FTC Classical integral derivatives"), smooth_time, first, second,
                                    mixed_time, total})
        EXPECT_EQ(count_of(report, once), 1u) << once;
    // The print order of the stages.
    EXPECT_LT(report.find(classical), report.find(first));
    EXPECT_LT(report.find(first), report.find(second));
    EXPECT_LT(report.find(second), report.find(total));
    const std::vector<Vec3> ftc = block_after(report, total, 3);
    ASSERT_EQ(ftc.size(), 3u);
    EXPECT_LT(largest_difference(ftc, direct), 1e-6);
    EXPECT_FALSE(fs::exists(dir / "w.potS"));
    EXPECT_FALSE(fs::exists(dir / "w.potM"));
    // The second forc: the classical part over every quartet, nothing of
    // FTC, the same forces.
    EXPECT_EQ(count_of(report, classical), 2u);
    EXPECT_LT(largest_difference(forces(), direct_forces), 1e-6);
}

// Print level 3 shows only the totals, level 2 only the timings; a
// symmetric molecule gives the forces of its symm=0 run.
TEST_F(FtcForcRun, PrintLevelsAndSymmetry)
{
    const std::string deck = "mem=20\n" + water + blyp + " pwav\nforc wght prin=";
    ASSERT_EQ(run_in(deck + "3\nstop\n").status, 0) << out();
    std::string report = out();
    EXPECT_EQ(count_of(report, total), 1u);
    EXPECT_EQ(count_of(report, first) + count_of(report, second), 0u);
    const std::vector<Vec3> symmetric = forces();
    const std::vector<Atom> oriented = atoms();
    ASSERT_EQ(oriented.size(), 3u);

    ASSERT_EQ(run_in("mem=20\n" + displaced_geometry(oriented, "mult=1", 0, 0, 0.0) + "\n" + blyp +
                     " pwav\nforc wght prin=2\nstop\n")
                  .status,
              0)
        << out();
    report = out();
    EXPECT_EQ(count_of(report, smooth_time), 1u);
    EXPECT_EQ(count_of(report, mixed_time), 1u);
    EXPECT_EQ(count_of(report, total) + count_of(report, first) + count_of(report, second), 0u);
    EXPECT_LT(largest_difference(forces(), symmetric), 1e-6);
}

// Hydrogen STO-3G: both shells sharp, nothing on the grid, so the FTC
// stages add nothing and the forces are the full-direct ones. A basis with
// every exponent below 0.6: no sharp shell, the mixed stages add nothing
// (the second part repeats the first), and on a fine grid the forces reach
// the full-direct ones (measured 6e-11).
TEST_F(FtcForcRun, AllSharpAndNoSharpShells)
{
    const std::string h2 = "mem=20\ngeom=zam bohr symm=0 noor nocm\nh 0 0 0\nh 0 0 1.45\n\n";
    const std::string sto = h2 + "basi=sto-3g\nscf dft=blyp thre=9";
    ASSERT_EQ(run_in(sto + "\nforc prin=3\nstop\n").status, 0) << out();
    const std::vector<Vec3> direct = block_after(out(), classical, 2);
    ASSERT_EQ(run_in(sto + " pwav\nforc prin=3\nstop\n").status, 0) << out();
    const std::vector<Vec3> ftc = block_after(out(), total, 2);
    ASSERT_EQ(ftc.size(), 2u);
    EXPECT_LT(largest_difference(ftc, direct), 1e-8);
    EXPECT_NE(std::abs(ftc[0][2]), 0.0);

    spit(dir / "soft.bas", "for       h\ns               .5         1.\ns               .15        1.\n"
                           "p               .4         1.\n");
    const std::string soft = h2 + "basi=soft\nscf dft=svwn thre=9";
    ASSERT_EQ(run_in(soft + "\nforc prin=3\nstop\n", dir).status, 0) << out();
    const std::vector<Vec3> soft_direct = block_after(out(), classical, 2);
    ASSERT_EQ(run_in(soft + " pwav pwgd=5.0,5.0 rang=8,8\nforc prin=4\nstop\n", dir).status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(block_after(report, first, 2), block_after(report, second, 2));
    const std::vector<Vec3> soft_ftc = block_after(report, total, 2);
    ASSERT_EQ(soft_ftc.size(), 2u);
    record("soft_difference", largest_difference(soft_ftc, soft_direct));
    EXPECT_LT(largest_difference(soft_ftc, soft_direct), 1e-8);
}

// The forces are minus the derivative of the FTC energy: one component
// each against the central difference of two FTC SCFs (+-1e-3 bohr,
// `thre=9`, `forc wght`); where asked, the FTC total two-electron forces
// against the classical ones of the same deck without `pwav` too. Water
// with `expc=8` partitions at another level; HF cc-pVTZ has sharp d (and
// f) shells on F. Measured differences: water 4.2e-8, water expc=8 1.3e-7,
// ammonia 6.1e-8, HF 2.1e-7; two-electron totals of HF 8.0e-6 (its FTC
// energy lies 5e-7 from the full-direct one; ammonia's, 3.3e-8, are left
// to the frozen-density check of the grid stages). No box edge
// moves within +-delta at these geometries (where one does, the difference
// can miss by 3e-5).
struct DifferenceCase {
    const char* name;
    std::string geometry; // bohr, the atom lines
    const char* basis;
    const char* options; // of the scf card besides dft=blyp thre=9 pwav
    std::size_t atom, axis;
    double classical; // limit of the two-electron totals against the full-direct run; 0: not compared
};

void PrintTo(const DifferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtcEnergyDifference : public FtcForcRun, public testing::WithParamInterface<DifferenceCase> {};

TEST_P(FtcEnergyDifference, ForceIsMinusTheDerivativeOfTheFtcEnergy)
{
    const DifferenceCase& c = GetParam();
    const std::string card = "mem=20\ngeom=zam bohr noor nocm symm=0\n" + c.geometry + "\nbasi=" + c.basis;
    const std::string scf = std::string("\nscf dft=blyp thre=9 ") + c.options;
    ASSERT_EQ(run_in(card + scf + " pwav\nforc wght prin=3\nstop\n").status, 0) << out();
    const std::vector<Atom> at = atoms();
    const std::vector<Vec3> f = forces();
    const std::vector<Vec3> totals = block_after(out(), total, at.size());
    ASSERT_EQ(f.size(), at.size());
    const double force = f[c.atom][c.axis];
    const double d = 1e-3;
    std::array<double, 2> e{};
    for (int s = 0; s < 2; ++s) {
        const std::string moved = displaced_geometry(at, "mult=1", c.atom, c.axis, s == 0 ? d : -d);
        ASSERT_EQ(run_in("mem=20\n" + moved + "\nbasi=" + c.basis + scf + " pwav\nstop\n").status, 0) << out();
        e[std::size_t(s)] = control_real(control(), "$energy");
    }
    const double difference = -(e[0] - e[1]) / (2.0 * d);
    record("difference", force - difference);
    EXPECT_GT(std::abs(force), 1e-3);
    EXPECT_NEAR(force, difference, 1e-6);
    if (c.classical > 0.0) {
        ASSERT_EQ(run_in(card + scf + "\nforc prin=3\nstop\n").status, 0) << out();
        const std::vector<Vec3> direct = block_after(out(), classical, at.size());
        ASSERT_EQ(totals.size(), at.size());
        ASSERT_EQ(direct.size(), at.size());
        record("two_electron", largest_difference(totals, direct));
        EXPECT_LT(largest_difference(totals, direct), c.classical);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtcEnergyDifference,
    testing::Values(
        DifferenceCase{"water_631gs", "o 0.0 0.0 0.2\nh 0.0 1.43 -0.9\nh 0.0 -1.43 -0.9\n", "6-31g*", "", 0, 2, 0.0},
        DifferenceCase{"water_expc8", "o 0.0 0.0 0.2\nh 0.0 1.43 -0.9\nh 0.0 -1.43 -0.9\n", "6-31g*", "expc=8", 1, 1,
                       0.0},
        DifferenceCase{"ammonia_ccpvdz",
                       "n 0.13 0.11 0.41\nh 0.13 1.73 -0.39\nh 1.47 -0.93 -0.41\nh -1.47 -0.93 -0.13\n",
                       "cc-pvdz segm", "", 2, 0, 0.0},
        DifferenceCase{"hf_ccpvtz", "f 0.0 0.0 0.1\nh 0.0 0.0 1.85\n", "cc-pvtz segm", "", 0, 2, 1e-4}),
    [](const testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

} // namespace
