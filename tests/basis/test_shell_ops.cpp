// The routines over the basis tables: normalisation against the closed-form
// norms of Gaussian functions, the two shell orders with their function
// maps, the basis check, the stability rating, the special-shell counts and
// the unformatted copy of the tables.
#include "basis/shell_ops.hpp"

#include "basis/shells.hpp"
#include "basis_fixture.hpp"
#include "tables_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using basis_test::ShellSpec;
using basis_test::Tables;
using basis_test::view_of;

constexpr double pi = std::numbers::pi;

// Norm of the contraction sum_k d_k N_k x^i y^j z^m exp(-a_k r^2) with the
// s-type factor N = (2a/pi)^(3/4) that the integral code applies:
// int x^2i y^2j z^2m exp(-p r^2) = (pi/p)^(3/2) prod (2n-1)!!/(2p)^n.
double contraction_norm(const Tables& t, std::int64_t shell, std::int64_t word, int i, int j, int m)
{
    // Returns (2n-1)!! for the power n of one coordinate: n = 0 and n = 1 skip the loop and give
    // 1, n = 2 gives 3, n = 3 gives 5 * 3 = 15.
    const auto double_factorial = [](int n) {
        double value = 1.0;
        for (int k = 2 * n - 1; k > 1; k -= 2)
            value *= k;
        return value;
    };
    double norm = 0.0;
    // Word 1 is the row before the shell's first primitive and word 5 is its last row, hence the +
    // 1 and the inclusive end. Both loops run over the full range, so a mixed pair enters twice,
    // as the square of a sum needs.
    for (std::int64_t a = t.inx.get(shell, 1) + 1; a <= t.inx.get(shell, 5); ++a)
        for (std::int64_t b = t.inx.get(shell, 1) + 1; b <= t.inx.get(shell, 5); ++b) {
            const double ea = t.basdat.get(a, 1), eb = t.basdat.get(b, 1);
            const double p = ea + eb;
            double integral = std::pow(pi / p, 1.5);
            for (int n : {i, j, m})
                integral *= double_factorial(n) / std::pow(2.0 * p, n);
            // The argument word picks the coefficient column: 2 for the first contraction, 3 for
            // the p part of an l shell or for a second contraction.
            norm += t.basdat.get(a, word) * t.basdat.get(b, word) * std::pow(2.0 * ea / pi, 0.75) *
                    std::pow(2.0 * eb / pi, 0.75) * integral;
        }
    return norm;
}

class ShellOps : public testing::Test {
protected:
    void SetUp() override { zam::setrval("acc", 1e-15); }
};

TEST_F(ShellOps, NormalisedContractionsHaveUnitNorm)
{
    // In each primitive the exponent comes first, then one coefficient per contraction. The third
    // number of a shell is its count of extra contractions, so the last shell has 2 extras and
    // three coefficient columns. Its third contraction has a zero on the first primitive and must
    // still reach norm 1 from the other one.
    Tables t({
        {1, 1, 0, {{5.0, 0.3}, {1.2, 0.9}, {0.3, 0.4}}},             // s
        {2, 1, 0, {{4.0, 0.2}, {0.7, 1.7}}},                         // p
        {3, 1, 0, {{3.0, -0.1, 0.2}, {0.9, 0.5, 0.6}}},              // l: s and p
        {5, 1, 0, {{2.0, 0.6}, {0.5, 0.5}}},                         // d6
        {1, 1, 2, {{6.0, 0.1, 0.5, 0.0}, {1.0, 0.8, -0.3, 1.0}}},    // s, three contractions
    });
    zam::basnorm(t.ncs, t.inx, t.basdat);
    EXPECT_NEAR(contraction_norm(t, 1, 2, 0, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR(contraction_norm(t, 2, 2, 1, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR(contraction_norm(t, 3, 2, 0, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR(contraction_norm(t, 3, 3, 0, 1, 0), 1.0, 1e-13);
    // One factor serves the six components of a d6 shell, so they can't share a unit norm. With xy
    // at 1, xx comes out at 3, because its double factorial is 3!! = 3 while xy has 1 * 1.
    EXPECT_NEAR(contraction_norm(t, 4, 2, 1, 1, 0), 1.0, 1e-13); // the xy component
    for (std::int64_t word = 2; word <= 4; ++word)
        EXPECT_NEAR(contraction_norm(t, 5, word, 0, 0, 0), 1.0, 1e-13) << word;
}

TEST_F(ShellOps, SinglePrimitiveGetsTheExponentFactorOfItsType)
{
    const double a = 1.7;
    // A single primitive with coefficient 1 leaves just the factor of its type. For p, the
    // integral of x^2 adds 1/(2p) = 1/(4a), so the coefficient must grow by sqrt(4a) = 2 sqrt(a),
    // about 2.608 for a = 1.7. Types 11 to 13 are expected to carry a bare power of the exponent.
    // Type 3 is tested apart below because it fills two columns.
    const std::vector<std::pair<std::int32_t, double>> cases{
        {1, 1.0},
        {2, 2.0 * std::sqrt(a)},
        {4, 4.0 * a},
        {5, 4.0 * a},
        {6, 4.0 / std::sqrt(10.0) * std::pow(a, 1.5)},
        {7, 4.0 / std::sqrt(6.0) * std::pow(a, 1.5)},
        {8, 16.0 / std::sqrt(15.0) * a * a},
        {9, 32.0 / std::sqrt(105.0) * std::pow(a, 2.5)},
        {10, 64.0 / std::sqrt(945.0) * a * a * a},
        {11, a * a},
        {12, std::pow(a, 2.5)},
        {13, a * a * a},
    };
    for (const auto& [type, factor] : cases) {
        Tables t({{type, 1, 0, {{a, 1.0}}}});
        zam::basnorm(t.ncs, t.inx, t.basdat);
        // The tolerance scales with the factor, since the expected values differ in size from type
        // to type.
        EXPECT_NEAR(t.basdat.get(1, 2), factor, 1e-14 * factor) << type;
    }
    Tables l({{3, 1, 0, {{a, 1.0, 1.0}}}});
    zam::basnorm(l.ncs, l.inx, l.basdat);
    EXPECT_DOUBLE_EQ(l.basdat.get(1, 2), 1.0);
    EXPECT_DOUBLE_EQ(l.basdat.get(1, 3), 2.0 * std::sqrt(a));
}

TEST_F(ShellOps, EmptyContractionStaysZero)
{
    // With zero coefficients the norm is 0, and dividing by its root would give NaN or infinity.
    // The exact comparison with 0.0 fails on either.
    Tables t({{2, 1, 0, {{1.0, 0.0}, {0.5, 0.0}}}});
    zam::basnorm(t.ncs, t.inx, t.basdat);
    EXPECT_EQ(t.basdat.get(1, 2), 0.0);
    EXPECT_EQ(t.basdat.get(2, 2), 0.0);
}

// The two maps run in opposite directions: perm gives the old shell for each new position, while
// fmap gives the new position for each old function. copy receives the old shell table, 12 words
// per shell.
struct Reordered {
    std::vector<std::int32_t> fmap, perm, copy;
};

// Sorts the shell table of t in place, so a caller that needs the old words must save them first.
// key has one entry per atom, and the atom with the larger entry goes first among shells of equal
// type and length.
Reordered run_reorder(Tables& t, const std::vector<std::int32_t>& key)
{
    Reordered r{std::vector<std::int32_t>(std::size_t(t.ncf)), std::vector<std::int32_t>(std::size_t(t.ncs)),
                std::vector<std::int32_t>(std::size_t(12 * t.ncs))};
    zam::reorder(t.ncs, t.inx, view_of(r.fmap), view_of(r.perm), view_of(r.copy), key);
    return r;
}

TEST_F(ShellOps, ReorderSortsByTypeLengthAndHeavierCentre)
{
    // Shells as read: atom 1 (H) then atom 2 (O).
    Tables t({
        {1, 1, 0, {{3.0, 1}, {1.0, 1}, {0.3, 1}}}, // 1: H s(3)     functions 1
        {2, 1, 0, {{1.0, 1}}},                     // 2: H p(1)     2-4
        {1, 2, 0, {{9.0, 1}, {2.0, 1}, {0.5, 1}}}, // 3: O s(3)     5
        {5, 2, 0, {{0.8, 1}}},                     // 4: O d6(1)    6-11
        {1, 2, 0, {{0.2, 1}}},                     // 5: O s(1)     12
        {2, 2, 0, {{4.0, 1}, {1.0, 1}}},           // 6: O p(2)     13-15
    });
    const std::vector<std::int32_t> before = t.inx_words;
    const Reordered r = run_reorder(t, {1, 8});
    // Both three-primitive s shells lead, oxygen's first (8 against 1), then the s shell with one
    // primitive, the p shells and d6. Old shell 3 comes first, so its function 5 maps to 1 in
    // fmap, and old p functions 2-4 map to 7-9.
    EXPECT_EQ(r.perm, (std::vector<std::int32_t>{3, 1, 5, 6, 2, 4}));
    EXPECT_EQ(r.copy, before);
    EXPECT_EQ(r.fmap, (std::vector<std::int32_t>{2, 7, 8, 9, 1, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6}));
    // Runs along the new order with the number of functions so far. Word 11 must hold the count
    // before the shell and word 10 the count after it, so the ranges join without gaps: sizes 1,
    // 1, 1, 3, 3, 6 end at 15.
    std::int64_t total = 0;
    for (std::int64_t i = 1; i <= t.ncs; ++i) {
        const std::int64_t old = r.perm[std::size_t(i - 1)];
        EXPECT_EQ(t.inx.get(i, 1), before[std::size_t(12 * (old - 1))]); // primitive rows do not move
        EXPECT_EQ(t.inx.get(i, 5), before[std::size_t(12 * (old - 1) + 4)]);
        EXPECT_EQ(t.inx.get(i, 11), total);
        total += t.inx.get(i, 3);
        EXPECT_EQ(t.inx.get(i, 10), total);
    }
}

TEST_F(ShellOps, ReorderOfSortedOrSingleShellsIsTheIdentity)
{
    // The second basis is already in order: s with two primitives, s with one, then a p shell with
    // one extra contraction, whose six functions must also keep their places.
    for (const std::vector<ShellSpec>& shells :
         {std::vector<ShellSpec>{{1, 1, 0, {{1.0, 1}}}},
          std::vector<ShellSpec>{{1, 1, 0, {{2.0, 1}, {1.0, 1}}}, {1, 1, 0, {{1.0, 1}}}, {2, 1, 1, {{1.0, 1, 2}}}}}) {
        Tables t(shells);
        const std::vector<std::int32_t> before = t.inx_words;
        const Reordered r = run_reorder(t, {6});
        EXPECT_EQ(t.inx_words, before);
        for (std::size_t k = 0; k < r.perm.size(); ++k)
            EXPECT_EQ(r.perm[k], std::int32_t(k + 1));
        for (std::size_t k = 0; k < r.fmap.size(); ++k)
            EXPECT_EQ(r.fmap[k], std::int32_t(k + 1));
    }
}

TEST_F(ShellOps, SortBAS2GroupsShellsByCentre)
{
    // Sorting here goes by centre alone and keeps the input order within a centre: on atom 1 the p
    // shell stays ahead of the s shell. Old function 1 moves behind the four functions of atom 1
    // to position 5, and old 2-4 become 1-3.
    Tables t({{1, 2, 0, {{1.0, 1}}}, {2, 1, 0, {{1.0, 1}}}, {1, 1, 0, {{2.0, 1}}}, {1, 2, 0, {{3.0, 1}}}});
    std::vector<std::int32_t> copy(48), perm(4), fmap(std::size_t(t.ncf));
    zam::SortBAS2(t.ncs, view_of(copy), view_of(perm), view_of(fmap), t.inx);
    EXPECT_EQ(perm, (std::vector<std::int32_t>{2, 3, 1, 4}));
    EXPECT_EQ(fmap, (std::vector<std::int32_t>{5, 1, 2, 3, 4, 6}));
}

TEST_F(ShellOps, CorruptShellSizeStopsBothSorts)
{
    // EXPECT_EXIT runs the block in a child process, so the fatal stop ends the child and the test
    // goes on.
    EXPECT_EXIT(
        {
            Tables t({{2, 1, 0, {{1.0, 1}}}, {1, 1, 0, {{1.0, 1}}}});
            t.inx.set(1, 3, 1); // word 3 no longer matches words 10 - 11
            run_reorder(t, {1});
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "shell size wrong");
    EXPECT_EXIT(
        {
            Tables t({{1, 2, 0, {{1.0, 1}}}, {1, 1, 0, {{1.0, 1}}}});
            t.inx.set(2, 4, 1);
            std::vector<std::int32_t> copy(24);
            std::vector<std::int32_t> perm(2);
            std::vector<std::int32_t> fmap(2);
            zam::SortBAS2(t.ncs, view_of(copy), view_of(perm), view_of(fmap), t.inx);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "Shell Size Wrong When Reordering Per Atom");
}

TEST_F(ShellOps, ChkbasisNamesEveryChargedAtomWithoutShells)
{
    // A ghost atom without shells before a charged one: every atom is
    // checked, so the charged atom is still found.
    const auto missing_hydrogens = [] {
        basis_test::BasisJob job("chk", {{"o", 8, 0, 0, 0}, {"bq", 0, 1, 0, 0}, {"h1", 1, 2, 0, 0},
                                         {"h2", 1, 3, 0, 0}});
        Tables t({{1, 1, 0, {{1.0, 1}}}});
        // EXPECT_EXIT matches what the child writes to stderr, so iout is switched here. The
        // passing case below reads job.report() instead.
        zam::setival("iout", 0);
        zam::chkbasis(4, t.ncs, t.inx, job.nuc());
    };
    EXPECT_EXIT(missing_hydrogens(),
        testing::ExitedWithCode(zam::fatal_exit_status),
        "no basis functions on atom 3  h1(.|\n)*no basis functions on atom 4  h2(.|\n)*check basis or use DUMMY - "
        "no basis defined for atom parameters:3 0");
    // A charge of 1e-6 still counts as a ghost atom: the check must return and report nothing.
    basis_test::BasisJob job("chkok", {{"o", 8, 0, 0, 0}, {"bq", 1e-6, 1, 0, 0}});
    Tables t({{1, 1, 0, {{1.0, 1}}}});
    zam::chkbasis(2, t.ncs, t.inx, job.nuc());
    EXPECT_EQ(job.report(), "");
}

struct StabilityCase {
    const char* what;
    std::vector<ShellSpec> shells;
    std::vector<double> charges;
    int rating;
};

TEST_F(ShellOps, StabilityRating)
{
    // Exponent ratio 2 x 4e4 / 1 = 8e4 is above 31622.8; 2 x 1.5e4 / 1 is not.
    const ShellSpec tight{1, 1, 0, {{4e4, 1}}};
    const ShellSpec d{4, 1, 0, {{0.8, 1}}};
    const ShellSpec f{6, 1, 0, {{0.8, 1}}};
    const ShellSpec g15{8, 1, 0, {{0.8, 1}}};
    // Below the ratio limit the rating is 1 even with g functions and charge 54. Above it, s and p
    // alone still give 1. Otherwise type and charge decide: d gives 0 at charge 35 but -1 at 37, f
    // gives 0 at 9 but -1 at 17, and g gives -1 already at 8. The last case puts d in the middle,
    // so looking at the final shell's type is not enough.
    const std::vector<StabilityCase> cases{
        {"s and p only", {tight, {2, 1, 0, {{0.1, 1}}}}, {8}, 1},
        {"d up to neon", {tight, d}, {10, 1}, 0},
        {"d with bromine", {tight, d}, {35, 6}, 0},
        {"f with chlorine", {tight, f}, {17}, -1},
        {"f up to neon", {tight, f}, {9}, 0},
        {"g up to neon", {tight, g15}, {8}, -1},
        {"rubidium", {tight, d}, {37}, -1},
        {"small ratio", {{1, 1, 0, {{1.5e4, 1}}}, g15}, {54}, 1},
        {"d before the last shell", {tight, d, {1, 1, 0, {{0.1, 1}}}}, {8}, 0},
    };
    for (const StabilityCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<basis_test::Atom> atoms;
        for (double z : c.charges)
            atoms.push_back({"x", z, double(atoms.size()), 0, 0});
        basis_test::BasisJob job("stab", atoms);
        Tables t(c.shells);
        EXPECT_EQ(zam::basstab(std::int64_t(atoms.size()), t.ncs, t.inx, t.basdat, job.nuc()), c.rating);
    }
}

TEST_F(ShellOps, GencountCountsSpecialShells)
{
    // Two l shells and two generally contracted ones. Both maxima come from the second shell, type
    // 4 with 2 extras. The l shells have two coefficient columns as well but no extras, so they
    // don't count as general contractions.
    Tables t({{3, 1, 0, {{1.0, 1, 1}}}, {4, 1, 2, {{1.0, 1, 1, 1}}}, {2, 1, 1, {{1.0, 1, 1}}}, {3, 1, 0, {{1, 1, 1}}}});
    const zam::SpecialShells counts = zam::gencount(t.ncs, t.inx);
    EXPECT_EQ(counts.nlshells, 2);
    EXPECT_EQ(counts.ngcshells, 2);
    EXPECT_EQ(counts.max_gc_type, 4);
    EXPECT_EQ(counts.max_extra, 2);
    // A shell count of 0 must give zeros although the table passed still holds four shells.
    const zam::SpecialShells none = zam::gencount(0, t.inx);
    EXPECT_EQ(none.nlshells + none.ngcshells + none.max_gc_type + none.max_extra, 0);
}

TEST_F(ShellOps, TablesSurviveTheUnformattedCopy)
{
    basis_test::BasisJob job("bastab", {{"o", 8, 0, 0, 0}});
    Tables t({{3, 1, 0, {{3.0, -0.1, 0.2}, {0.9, 0.5, 0.6}}}, {4, 1, 1, {{0.8, 1, 0.5}}}}, {0.1, 0.2, 0.3});
    zam::io::open_unit(57, job.dir.string(), zam::io::Status::Scratch, zam::io::Form::Unformatted);
    zam::wrbastab(t.inx, t.basdat, t.ncs, t.nsh, 57);
    // The receiving tables have other contents but the same dimensions, two shells and three
    // primitives, because rdbastab fills existing storage with the counts of t.
    Tables back({{1, 1, 0, {{0, 0}, {0, 0}}}, {1, 1, 0, {{0, 0}}}});
    zam::rdbastab(back.inx, back.basdat, t.ncs, t.nsh, 57);
    zam::io::close_unit(57);
    // Exact equality is right even for the doubles, since an unformatted copy does no rounding
    // through text.
    EXPECT_EQ(back.inx_words, t.inx_words);
    EXPECT_EQ(back.basdat_words, t.basdat_words);
}

} // namespace
