// The readers of the optimizer options file <job>.opt (RdOPTDIM, RdOPTIM)
// and the constraint check of the internal-coordinate step (ChkCONS).
#include "test_opt_fixture.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optchecks.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/optfile.hpp"
#include "geometry/optimizer/optimize.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace {

using opttest::OptTest;

class OptOptions : public OptTest {
protected:
    // Replaces the whole options file. The stream is closed when the statement ends, so a reader
    // called next sees the complete text.
    void write_opt(const std::string& text)
    {
        std::ofstream(dir_ / "job.opt") << text;
    }
};

TEST_F(OptOptions, SetUpCountsKeepSurfaceLinesApartFromFixedAtoms)
{
    // Each block feeds its own counter. The two lines inside $surface, "fixed all" and "3", give
    // nsurf = 2 and must not raise nfix, which comes from the two $fix lines alone.
    write_opt("$optimize\n$optcoord   0\n$gdiis    6\n$coordtype   1\n$fix\n   1  XYZ\n   2  X\n$endfix\n"
              "$surface\nfixed all\n3\n$endsurface\n$constraint\nstre 1 2 1.0\n#composite\nstre 1 2 0.5\n"
              "bend 1 2 3 0.5\n#endcomposite\n$endconstraint\n$dummy\n1 1 2\n$enddummy\n$connect\n1 2\n$endconnect\n"
              "$end\n");
    const zam::OptDims d = zam::RdOPTDIM();
    EXPECT_EQ(d.coord, 0);
    EXPECT_EQ(d.ngdiis, 6);
    EXPECT_EQ(d.coordtype, 1);
    EXPECT_EQ(d.nfix, 2);
    EXPECT_EQ(d.nsurf, 2);
    // A composite counts as one constraint whatever its length: the plain stretch plus the
    // composite give 2, while the stretch and bend inside the composite are counted in ncprim.
    EXPECT_EQ(d.ncon, 2);
    EXPECT_EQ(d.ncomp, 1);
    EXPECT_EQ(d.ncprim, 2);
    EXPECT_EQ(d.ndum, 1);
    EXPECT_EQ(d.nconn, 1);

    // With no options file the reader returns instead of ending the run; coord = -1 then marks
    // "not given", which differs from the valid choice 0 read above.
    std::filesystem::remove(dir_ / "job.opt");
    const zam::OptDims none = zam::RdOPTDIM();
    EXPECT_EQ(none.coord, -1);
    EXPECT_EQ(none.nfix + none.ncon + none.ndum, 0);
}

TEST_F(OptOptions, ValuesAreScaledRoundedAndDefaulted)
{
    zam::setconst();
    // The blank line between the keywords must be skipped, not taken for an unknown keyword or the
    // end of the section.
    write_opt("$optimize\n$optcoord   0\n\n$stol  0.0025\n$linear  170.400\n$coordtype   1\n$fix\n   1  X\n$endfix\n"
              "$optcycle   12\n$transition_state\n$end\n");
    zam::OptOptions o{};
    zam::RdOPTIM(o);
    EXPECT_EQ(o[zam::optw::coord], 0);
    // Stored as an integer in thousandths: 0.0025 * 1000 = 2.5, which becomes 3.
    EXPECT_EQ(o[zam::optw::stol], 3); // 2.5 rounded away from zero
    EXPECT_EQ(o[zam::optw::linear], 170);
    EXPECT_EQ(o[zam::optw::optcycle], 12);
    EXPECT_EQ(o[zam::optw::ts], 1);
    EXPECT_EQ(o[zam::optw::cutoff], 3000000); // surface coordinates without $cutoff
    EXPECT_EQ(o[zam::optw::gtol], 300);
    EXPECT_EQ(o[zam::optw::hessian], -1);
    EXPECT_EQ(o[zam::optw::print], 2);

    // The array still holds the values of the first read, so equality with the defaults shows that
    // a missing file resets every entry and leaves nothing behind.
    std::filesystem::remove(dir_ / "job.opt");
    zam::RdOPTIM(o);
    EXPECT_EQ(o, zam::default_optopt());
}

// One faulty option line and the text it must provoke. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores; the message is plain text,
// quoted before it is used as a pattern.
struct BadOption {
    const char* name;
    const char* line;
    const char* message;
};

// Takes the parameter through WithParamInterface because OptOptions already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class OptOptionErrors : public OptOptions, public testing::WithParamInterface<BadOption> {};

TEST_P(OptOptionErrors, AreFatal)
{
    write_opt(std::string("$optimize\n") + GetParam().line + "\n$end\n");
    // The file is written before the death test starts, so the child finds it. The report unit is
    // not switched to 0 here as EXPECT_OPT_EXIT does: the message has to reach standard error
    // without that.
    EXPECT_EXIT(
        {
            zam::OptOptions o{};
            zam::RdOPTIM(o);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), zamtest::regex_quote(GetParam().message));
}

// Values are judged after rounding where they are stored as integers: 149.4 degrees becomes 149
// and falls below the limit of 150. Keywords must match in full and start in column one, so
// $endless does not pass for $end, and the message for " $gtol" keeps its leading blank, hence the
// two spaces after the colon.
INSTANTIATE_TEST_SUITE_P(
    Table, OptOptionErrors,
    testing::Values(BadOption{"gtol_below_limit", "$gtol   0.0000004",
                              "Gradient Convergence $gtol must not be less than 10**-6"},
                    BadOption{"gtol_zero", "$gtol   0.000000", "Gradient Convergence $gtol must not be less than 10**-6"},
                    BadOption{"linear_rounds_below", "$linear  149.400",
                              "Near-Linear Bend $linear must be between 150 and 180 degrees"},
                    BadOption{"optcoord_three", "$optcoord   3", "Unallowed Coordinate Type for Optimization"},
                    BadOption{"end_with_text", "$endless", "Unknown keyword in <opt> file: $endless"},
                    BadOption{"keyword_off_column_one", " $gtol  0.0003", "Unknown keyword in <opt> file:  $gtol"},
                    BadOption{"not_a_number", "$optcycle   many", "is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ChkCONS ------------------------------------------------------------------

TEST_F(OptOptions, ConstraintCheckTakesDihedralsAcrossPiAndLimitsDeviations)
{
    constexpr double deg = std::numbers::pi / 180.0;
    // H-O-O-H with a dihedral of -178 degrees, then a stretch O-O of 2.8 bohr.
    const double phi = -178.0 * deg;
    // Three coordinates per atom. The oxygens lie on the y axis at +1.4 and -1.4, which makes the
    // stretch 2.8 and lets the x-z directions of the hydrogens set the dihedral.
    const std::vector<double> xyz{std::cos(phi), 1.0, std::sin(phi), 0.0, 1.4, 0.0, 0.0, -1.4, 0.0, 1.0, -1.8, 0.0};
    // Hydrogen 1 at angle phi about the y axis, hydrogen 4 at angle 0: the
    // dihedral 1-2-3-4 is +-178 degrees; its sign is read back below.
    const std::vector<std::int32_t> ictyp{4, 1, 9, 1};
    const std::vector<std::int32_t> icon{1, 2, 3, 4, 2, 3, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0};
    // Targets are in radians and bohr. The stretch asks for 3.3 against the present 2.8, a
    // deviation of 0.5 that is above the limit on one step.
    std::vector<double> rcon{175.0 * deg, 2.8 + 0.5, 0.0, 2.8};
    const std::vector<std::int32_t> icflag{0, 0, 0, 1};
    std::vector<std::int32_t> flags;
    std::vector<double> dev;
    std::vector<std::int32_t> tors_atoms{1, 2, 3, 4};
    const double now = zam::ConValue(4, 4, tors_atoms, xyz);
    ASSERT_NEAR(std::fabs(now), 178.0 * deg, 1e-9);
    // Target and present value must have opposite signs to lie on either side of pi. From -178 to
    // 175 degrees the plain difference is 353; taken across pi it is 353 - 360 = -7.
    if (now > 0.0)
        rcon[0] = -175.0 * deg; // the target on the other side of pi
    const int result = zam::ChkCONS(4, 4, xyz, ictyp, rcon, icon, icflag, 1.0e-6, 1, flags, dev);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(dev.size(), 3u); // the constraint with a marker is left out
    // 7 degrees is about 0.122 rad, below the limit of 0.3, so this deviation is passed on uncut.
    EXPECT_NEAR(std::fabs(dev[0]), 7.0 * deg, 1e-9);
    EXPECT_LT(dev[0] * rcon[0], 0.0); // towards pi, not the long way round
    EXPECT_DOUBLE_EQ(dev[1], 0.3);    // 0.5 passed on as 0.3
    EXPECT_EQ(dev[2], 0.0);           // a composite has no deviation here
    EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 1, 0}));
    EXPECT_EQ(count(take_output(), "**WARNING** Constraint Gradient Reduced for constraint   2"), 1);

    // With every target equal to the present value nothing exceeds the tolerance of 1.0e-6, and
    // the result changes from -1 to 0.
    rcon = {now, 2.8, 0.0, 2.8};
    EXPECT_EQ(zam::ChkCONS(4, 4, xyz, ictyp, rcon, icon, icflag, 1.0e-6, 1, flags, dev), 0);
}

} // namespace

// ---- ChkDUMCON and SymCONS ---------------------------------------------------------

namespace {

// One faulty set-up for ChkDUMCON. icon holds four centres per constraint, idum eight numbers per
// dummy atom; ncon is taken from the length of ictyp, so icon must be four times as long.
struct DumConCase {
    const char* name;
    int coord;
    std::int64_t ndum;
    std::vector<std::int32_t> ictyp;
    std::vector<std::int32_t> icon;
    std::vector<std::int32_t> idum; // ndum x 8
    const char* message;
};

class DumConErrors : public OptTest, public testing::WithParamInterface<DumConCase> {};

// The child calls exit(0) after the check, so a set-up that passes unnoticed ends with status 0
// and fails the test for 9.
TEST_P(DumConErrors, PrintEveryFindingAndExitNine)
{
    const DumConCase& c = GetParam();
    std::vector<double> rcon(c.ictyp.size(), 1.0);
    zam::DumConChecks k;
    k.natoms = 4;
    k.ndum = c.ndum;
    // Dummy atoms are numbered behind the four real ones, so with one dummy atom the valid centres
    // are 1 to 5 and 5 is the dummy.
    k.ntot = 4 + c.ndum;
    k.coord = c.coord;
    k.ncon = static_cast<std::int64_t>(c.ictyp.size());
    k.ictyp = c.ictyp;
    k.icon = c.icon;
    k.rcon = rcon;
    k.idum = c.idum;
    // The findings go to standard error in the child, where the death test
    // reads them.
    EXPECT_EXIT(
        {
            zam::setival("iout", 0);
            std::int32_t contype = 0;
            std::int32_t gdiis = 0;
            zam::ChkDUMCON(k, contype, gdiis);
            std::exit(0);
        },
        testing::ExitedWithCode(9), zamtest::regex_quote(c.message));
}

// In the fourth case dummy 5 is built on atoms 1 and 2, but the constraint joins it to atom 3. In
// the fifth the constraint does contain atom 1; the fault is the defining centre 7, beyond the
// four real atoms.
INSTANTIATE_TEST_SUITE_P(
    Table, DumConErrors,
    testing::Values(
        // A constraint atom of 0 would index before the coordinates.
        DumConCase{"atom_zero", 0, 0, {1}, {0, 2, 0, 0}, {}, "***ERROR*** Constraint  1 Involves a Non-existent Centre!"},
        DumConCase{"dummy_without_constraints", 0, 1, {}, {}, {1, 1, 2, 0, 0, 0, 0, 0},
                   "***ERROR*** There are dummy atoms but no Constraints!"},
        DumConCase{"out_of_plane_in_cartesians", 0, 0, {3}, {1, 2, 3, 4}, {},
                   "***ERROR*** Constraint  1 CANNOT be handled in Cartesian Coordinates"},
        DumConCase{"dummy_apart_from_its_definition", 0, 1, {1}, {3, 5, 0, 0}, {1, 1, 2, 0, 0, 0, 0, 0},
                   "***ERROR*** Constraint  1 Which Involves a Dummy Atom Must also"},
        DumConCase{"dummy_defined_by_a_dummy", 0, 1, {1}, {1, 5, 0, 0}, {1, 1, 7, 0, 0, 0, 0, 0},
                   "***ERROR*** Dummy atom  1 is defined with respect to centre  7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptOptions, DiisIsSwitchedOffForTransitionStatesAndFixedAtoms)
{
    zam::DumConChecks k;
    k.natoms = 3;
    k.ntot = 3;
    k.ts = true;
    // Both are changed by the call, so they start from values that differ from the expected zeros.
    std::int32_t contype = 1, gdiis = 4;
    zam::ChkDUMCON(k, contype, gdiis);
    EXPECT_EQ(gdiis, 0);
    EXPECT_EQ(contype, 0); // no constraints
    k.ts = false;
    k.nfix = 2;
    // A negative setting must be switched off as well, not just a positive count.
    gdiis = -1;
    zam::ChkDUMCON(k, contype, gdiis);
    EXPECT_EQ(gdiis, 0);
    // One report covers both calls. A count of 1 for each warning shows that the second call, with
    // ts cleared, did not repeat the first message.
    const std::string out = take_output();
    EXPECT_EQ(count(out, "**WARNING** DIIS not applicable for TS search"), 1);
    EXPECT_EQ(count(out, "**WARNING** DIIS not available with Fixed Atoms"), 1);
}

TEST_F(OptOptions, SymmetryImagesOfConstraintsMustBeConstrainedAlike)
{
    constexpr double deg = std::numbers::pi / 180.0;
    // Four atoms, one operation besides the identity swapping 1<->4 and 2<->3.
    const std::vector<std::int32_t> ieqat{1, 2, 3, 4, 4, 3, 2, 1};
    // A dihedral is its own image reversed; two stretches 1-2 and 3-4 are
    // images of each other and must have the same target.
    const std::vector<std::int32_t> ictyp{4, 1, 1};
    // The image of stretch 1-2 is 4-3, listed in just that order.
    const std::vector<std::int32_t> icon{1, 2, 3, 4, 1, 2, 0, 0, 4, 3, 0, 0};
    // A mismatch would end the process with status 9, so returning from this call and the next one
    // is itself part of the test.
    zam::SymCONS(4, 3, ictyp, std::vector<double>{60.0 * deg, 1.8, 1.8}, icon, 2, ieqat);
    // Dihedrals 1-3-2-4 and its image 2-4-1-3 (1<->2, 3<->4): +60 and -60
    // match in magnitude.
    const std::vector<std::int32_t> ieqat2{1, 2, 3, 4, 2, 1, 4, 3};
    const std::vector<std::int32_t> two_tors{4, 4};
    const std::vector<std::int32_t> tors_atoms{1, 3, 2, 4, 2, 4, 1, 3};
    zam::SymCONS(4, 2, two_tors, std::vector<double>{60.0 * deg, -60.0 * deg}, tors_atoms, 2, ieqat2);
    EXPECT_EQ(take_output(), "");
    // Only the target of the image stretch differs, 1.9 against 1.8, so the constraint list is
    // still symmetric and the values alone cause the exit.
    const std::vector<double> unequal{60.0 * deg, 1.8, 1.9};
    EXPECT_EXIT(zam::SymCONS(4, 3, ictyp, unequal, icon, 2, ieqat), testing::ExitedWithCode(9), "");
}

} // namespace
