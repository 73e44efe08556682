// The one-electron integral driver: every matrix kind over small bases of
// every shell type against the independent oracle, the H2/STO-3G textbook
// matrices, the unit norm and the overlaps of the spherical sets, the
// storage of the packed triangle, the printout and the fatal paths.
#include "integrals/oneel/oneint.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "oracle_basis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using onetest::Basis;
using onetest::Shell;

// Drives zam::inton over tables made by build_tables and compares the packed triangle it fills
// with reference matrices evaluated from the same Basis. The fixture supplies the state the driver
// shares with the rest of the program: the memory pool and the parameters iout, iprn and ithr. A
// typical test builds a Basis, turns it into Tables and calls run, whose triangle goes to
// expect_matrix or to direct element checks. A derived fixture sends the printout to a file so
// that its text can be compared. Wrong calls run in child processes, because the driver ends the
// program on them.
class OneInt : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Parameters and pool belong to the process, not to the suite. The pool is therefore
        // allocated only while its length is 0, since another suite in the same program may
        // already have done it.
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(4'000'000);
    }

    void SetUp() override
    {
        // Pairs with retmark in TearDown, so pool memory taken during a test is given back before
        // the next one. The parameters are set anew for each test because some tests change them,
        // as the print test does with iprn.
        zam::mmark();
        zam::setival("iout", 6);
        zam::setival("iprn", 0);
        zam::setrval("ithr", 1.0e-10);
    }

    void TearDown() override { zam::retmark(); }

    // inton over the basis into a packed triangle.
    static std::vector<double> run(const onetest::Tables& t, int kind, std::int64_t na, int d1 = 0, int d2 = 0)
    {
        // NaN marks elements the driver has not written. A skipped shell block then fails the
        // comparison, where a zero could pass as a vanishing integral.
        std::vector<double> tri(std::size_t(t.ncf * (t.ncf + 1) / 2), std::nan(""));
        zam::inton(kind, na, tri, t.inx, d1, d2, t.basdat, t.nuc, t.ncs);
        return tri;
    }

    // Every element of the packed result against the full reference.
    static void expect_matrix(const std::vector<double>& tri, const std::vector<double>& ref, std::int64_t ncf,
                              const std::string& what)
    {
        int failures = 0;
        // The indices are 1-based, while ref is the full matrix stored row by row: with ncf = 8,
        // element (3,2) is ref[17]. The count in the loop condition ends the outer loop after the
        // inner one breaks at five failures.
        for (std::int64_t i = 1; i <= ncf && failures < 5; ++i)
            for (std::int64_t j = 1; j <= i; ++j) {
                const double r = ref[std::size_t((i - 1) * ncf + j - 1)];
                const double v = onetest::packed(tri, i, j);
                // The tolerance is absolute up to a reference of 1 and relative above it, so a
                // reference of 50 allows 5e-11. Writing the test as a negated <= makes a NaN count
                // as a failure; a plain > would let it through.
                if (!(std::fabs(v - r) <= 1e-12 * std::max(1.0, std::fabs(r)))) {
                    ADD_FAILURE() << what << ": element (" << i << "," << j << ") " << v << " expected " << r
                                  << " difference " << v - r;
                    if (++failures >= 5)
                        break;
                }
            }
    }
};

// Three centres: a heavy atom, a light atom and a ghost.
std::vector<onetest::Atom> three_atoms()
{
    // No two centres share a coordinate, so mixing up directions or atoms changes the integrals.
    // The charge 0 of the third atom leaves it out of the nuclear attraction while it still
    // carries shells.
    return {{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.3, 0.8, -0.6}}, {0.0, {-0.9, 1.1, 0.7}}};
}

// A Shell lists its type, its 1-based atom, the exponents, and one row of coefficients per
// contraction; an sp shell has one row for its s part and one for its p part.
struct BasisCase {
    const char* what;
    std::vector<Shell> shells;
};

std::vector<BasisCase> basis_cases()
{
    // Together the cases use the shell types 1 to 12. Types 4, 6, 11 and 12 are the spherical d,
    // f, g and h sets, and 5, 7, 8, 9 and 10 the Cartesian d, f, g, h and i sets. Shells sit on
    // different atoms, so the blocks between them are two-centre integrals.
    return {
        {"s, p and sp",
         {{1, 1, {5.0, 1.2, 0.3}, {{0.2, 0.5, 0.4}}},
          {2, 2, {0.9, 0.25}, {{0.6, 0.5}}},
          {3, 3, {2.2, 0.7, 0.2}, {{-0.1, 0.4, 0.7}, {0.2, 0.5, 0.5}}}}},
        {"spherical d with two contractions and Cartesian d",
         {{4, 1, {1.8, 0.5}, {{0.6, 0.5}, {1.0, -0.8}}}, {5, 2, {0.8}, {{1.0}}}, {1, 3, {0.6}, {{1.0}}}}},
        {"spherical and Cartesian f with p",
         {{6, 1, {1.1, 0.4}, {{0.5, 0.6}}}, {7, 2, {0.7}, {{1.0}}}, {2, 3, {0.5}, {{1.0}}}}},
        {"Cartesian and spherical g",
         {{8, 1, {0.9}, {{1.0}}}, {11, 2, {1.2, 0.5}, {{0.4, 0.7}}}}},
        {"Cartesian and spherical h",
         {{9, 2, {0.8}, {{1.0}}}, {12, 1, {1.0}, {{1.0}}}}},
        {"Cartesian i with s", {{10, 1, {0.9}, {{1.0}}}, {1, 2, {0.5}, {{1.0}}}}},
        {"sp against spherical d and f",
         {{3, 1, {1.5, 0.4}, {{0.3, 0.8}, {0.4, 0.7}}}, {4, 2, {0.9}, {{1.0}}}, {6, 3, {0.6}, {{1.0}}}}},
    };
}

TEST_F(OneInt, EveryKindMatchesTheOracle)
{
    using namespace onetest;
    for (const BasisCase& c : basis_cases()) {
        // An inner mark per case returns the pool memory of one basis before the next is built,
        // instead of holding all of it until TearDown.
        zam::mmark();
        Basis basis{three_atoms(), c.shells};
        const Tables t = build_tables(basis);
        const auto f = functions(basis);
        const std::string what = c.what;
        const std::vector<int> all_atoms{1, 2, 3};

        expect_matrix(run(t, zam::kind_overlap, t.na), matrix(f, f, overlap_op()), t.ncf, what + ", overlap");
        expect_matrix(run(t, zam::kind_kinetic, t.na), matrix(f, f, kinetic_op()), t.ncf, what + ", kinetic");
        // The sum over all_atoms includes the ghost, which adds nothing through its zero charge.
        // Here na is the number of nuclei to sum over.
        expect_matrix(run(t, zam::kind_h0, t.na), matrix(f, f, sum_op(kinetic_op(), attraction_op(basis, all_atoms))),
                      t.ncf, what + ", h0-mtx");
        // For this kind na picks a single centre instead of a count: 2 is the second atom,
        // atoms[1] in the zero-based list. The reference takes just its position, so the charge
        // does not enter.
        expect_matrix(run(t, zam::kind_nucpot, 2), matrix(f, f, potential_op(basis.atoms[1].xyz)), t.ncf,
                      what + ", nucpot");
        for (int d = 1; d <= 3; ++d) {
            oracle::Pow power{0, 0, 0};
            // Turns the 1-based direction into exponents of x, y and z: d = 2 gives {0, 1, 0}, the
            // operator y.
            power[std::size_t(d - 1)] = 1;
            expect_matrix(run(t, zam::kind_dipole, t.na, d), matrix(f, f, moment_op(power)), t.ncf,
                          what + ", dipole " + std::to_string(d));
        }
        expect_matrix(run(t, zam::kind_rsquare, t.na),
                      matrix(f, f, sum_op(moment_op({2, 0, 0}), sum_op(moment_op({0, 2, 0}), moment_op({0, 0, 2})))),
                      t.ncf, what + ", rsquare");
        // The two directions multiply: 1 and 3 give x times z, powers {1, 0, 1}, while the equal
        // pair 2 and 2 below gives y squared.
        expect_matrix(run(t, zam::kind_secmom, t.na, 1, 3), matrix(f, f, moment_op({1, 0, 1})), t.ncf,
                      what + ", secmms xz");
        expect_matrix(run(t, zam::kind_secmom, t.na, 2, 2), matrix(f, f, moment_op({0, 2, 0})), t.ncf,
                      what + ", secmms yy");
        zam::retmark();
    }
}

TEST_F(OneInt, CoreHamiltonianOfOneShellPairHoldsOnlyItsNuclei)
{
    using namespace onetest;
    // One shell on each of the three atoms: every block has its own nuclei.
    Basis basis{three_atoms(),
                {{2, 1, {1.1, 0.3}, {{0.5, 0.6}}}, {4, 2, {0.8}, {{1.0}}}, {3, 3, {0.9, 0.3}, {{0.5, 0.5}, {0.6, 0.4}}},
                 {1, 1, {2.0}, {{1.0}}}}};
    // The tables copy what they need from the basis, so the charge has to be changed before
    // build_tables runs.
    basis.atoms[2].charge = 3.0; // no ghost here: every nucleus must show
    const Tables t = build_tables(basis);
    const auto f = functions(basis);
    // Atom of each basis function, in the order of functions(basis). A shell contributes its
    // function count times its number of contractions, so here the list holds 3 + 5 + 4 + 1 = 13
    // entries.
    std::vector<int> centre;
    for (const Shell& s : basis.shells)
        for (int k = 0; k < type_nfun[std::size_t(s.type - 1)] * ncontr(s); ++k)
            centre.push_back(s.atom);
    std::vector<double> ref(std::size_t(t.ncf * t.ncf));
    for (std::size_t i = 0; i < f.size(); ++i)
        for (std::size_t j = 0; j < f.size(); ++j) {
            // Two functions on one atom must count that nucleus once. The p and the s shell both
            // on atom 1 test this off the diagonal; a p and d pair instead sees the nuclei 1 and
            // 2, but not 3.
            std::vector<int> atoms{centre[i]};
            if (centre[j] != centre[i])
                atoms.push_back(centre[j]);
            ref[i * f.size() + j] = double(element(f[i], f[j], sum_op(kinetic_op(), attraction_op(basis, atoms))));
        }
    expect_matrix(run(t, zam::kind_h0_str, t.na), ref, t.ncf, "h0-str");
}

TEST_F(OneInt, HigherMomentsFromDecimalDigits)
{
    using namespace onetest;
    Basis basis{three_atoms(), {{2, 1, {0.8}, {{1.0}}}, {5, 2, {1.1, 0.4}, {{0.5, 0.6}}}, {3, 3, {0.7}, {{1.0}, {1.0}}}}};
    const Tables t = build_tables(basis);
    const auto f = functions(basis);
    struct Case {
        int d1, d2;
        oracle::Pow power;
    };
    // Each decimal digit names a direction and a 0 adds none. So 12 with 3 is x, y, z, or {1, 1,
    // 1}; 33 with 30 is z three times, or {0, 0, 3}; 31 with 11 is z, x, x, x, or {3, 0, 1}.
    const Case cases[] = {{12, 3, {1, 1, 1}}, {11, 22, {2, 2, 0}}, {33, 30, {0, 0, 3}}, {13, 20, {1, 1, 1}}, {31, 11, {3, 0, 1}}};
    for (const Case& c : cases)
        expect_matrix(run(t, zam::kind_moment, t.na, c.d1, c.d2), matrix(f, f, moment_op(c.power)), t.ncf,
                      "moment " + std::to_string(c.d1) + "," + std::to_string(c.d2));
}

TEST_F(OneInt, H2Sto3gTextbookMatrices)
{
    using namespace onetest;
    const std::vector<double> exps{3.42525091, 0.62391373, 0.16885540};
    const std::vector<std::vector<double>> coefs{{0.15432897, 0.53532814, 0.44463454}};
    // Two identical s shells 1.4 bohr apart on z. In the packed triangle index 0 is element (1,1),
    // 1 is (2,1) and 2 is (2,2).
    Basis basis{{{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}}, {{1, 1, exps, coefs}, {1, 2, exps, coefs}}};
    const Tables t = build_tables(basis);
    const auto S = run(t, zam::kind_overlap, 2);
    const auto T = run(t, zam::kind_kinetic, 2);
    const auto H = run(t, zam::kind_h0, 2);
    EXPECT_NEAR(S[0], 1.0, 1e-8);
    // The textbook values carry four decimals, hence half a unit of the last one as tolerance.
    EXPECT_NEAR(S[1], 0.6593, 5e-5);
    EXPECT_NEAR(T[0], 0.7600, 5e-5);
    EXPECT_NEAR(T[1], 0.2365, 5e-5);
    EXPECT_NEAR(H[0], -1.1204, 5e-5);
    EXPECT_NEAR(H[1], -0.9584, 5e-5);
    // Mirror symmetry of the molecule makes the two diagonal elements equal, though their nuclear
    // sums run through near and far nucleus in opposite order.
    EXPECT_DOUBLE_EQ(H[2], H[0]);
}

TEST_F(OneInt, SphericalSetsAreNormalisedWithTheirFixedOverlaps)
{
    using namespace onetest;
    // Each set once with one primitive and once contracted, on one atom.
    Basis basis{{{1.0, {0.3, -0.1, 0.2}}},
                {{4, 1, {0.7}, {{1.0}}}, {6, 1, {0.9, 0.3}, {{0.6, 0.5}}}, {11, 1, {1.4}, {{1.0}}},
                 {12, 1, {0.8, 2.0}, {{0.7, 0.3}}}, {5, 1, {1.0}, {{1.0}}}}};
    const Tables t = build_tables(basis);
    const auto S = run(t, zam::kind_overlap, 1);
    const double s10 = std::sqrt(10.0) / 16.0;
    // Expected overlaps within each set (1-based outputs), zero otherwise.
    struct Set {
        int first;  // function before the set
        int n;
        std::vector<std::tuple<int, int, double>> pairs;
    };
    // The offsets add up the set sizes: 5, then 5 + 7 = 12, then 12 + 9 = 21. The pair {1, 6} of
    // the second set is therefore matrix element (11, 6).
    const Set sets[] = {
        {0, 5, {}},
        {5, 7, {{1, 6, -0.25}, {2, 4, -0.25}, {3, 5, -0.25}}},
        {12, 9, {{1, 2, 0.125}, {1, 3, 0.125}, {2, 3, 0.125}, {4, 5, 0.75}, {6, 7, 0.75}, {8, 9, 0.75}}},
        {21, 11,
         {{1, 2, 1.0 / 16}, {3, 4, 1.0 / 16}, {5, 6, 1.0 / 16}, {1, 9, s10}, {2, 9, s10}, {3, 8, s10}, {4, 8, s10},
          {5, 7, s10}, {6, 7, s10}}},
    };
    for (const Set& set : sets)
        for (int i = 1; i <= set.n; ++i)
            for (int j = 1; j <= i; ++j) {
                double expected = i == j ? 1.0 : 0.0;
                // The table names the smaller index first while the loop has j <= i, so a pair is
                // matched in both orders: {1, 6} is found at i = 6, j = 1.
                for (const auto& [a, b, v] : set.pairs)
                    if ((a == i && b == j) || (a == j && b == i))
                        expected = v;
                EXPECT_NEAR(onetest::packed(S, set.first + i, set.first + j), expected, 1e-12)
                    << "set of " << set.n << ", functions " << i << "," << j;
            }
    // Cartesian d: xx carries norm 3, xy norm 1.
    EXPECT_NEAR(onetest::packed(S, 33, 33), 3.0, 1e-12);
    // The four spherical sets fill 32 functions, so the Cartesian d shell starts at 33. With the
    // order xx, yy, zz, xy its fourth function is 36.
    EXPECT_NEAR(onetest::packed(S, 36, 36), 1.0, 1e-12);
}

TEST_F(OneInt, SinglePrimitiveSFunctionHasUnitOverlapForAnyExponent)
{
    // The exponents span more than seven powers of ten. The norm of a normalised Gaussian does not
    // depend on its exponent, so a wrong power of the exponent in the prefactor would show at
    // once.
    for (double a : {1.0e-3, 0.4, 7.0, 3.0e4}) {
        zam::mmark();
        onetest::Basis basis{{{1.0, {0.2, 0.4, -0.1}}}, {{1, 1, {a}, {{1.0}}}}};
        const auto t = onetest::build_tables(basis);
        EXPECT_NEAR(run(t, zam::kind_overlap, 1)[0], 1.0, 1e-14) << "exponent " << a;
        zam::retmark();
    }
}

TEST_F(OneInt, ReorderedPrimitiveRowsAndStorage)
{
    using namespace onetest;
    const Basis basis{three_atoms(),
                      {{1, 1, {3.0, 0.5}, {{0.4, 0.7}}}, {4, 2, {0.9}, {{1.0}}}, {3, 3, {1.1, 0.3}, {{0.5, 0.5}, {0.6, 0.4}}},
                       {2, 1, {0.6}, {{1.0}}}}};
    const Tables in_order = build_tables(basis);
    const auto reference = run(in_order, zam::kind_h0, 3);
    const Tables reversed = build_tables(basis, true);
    // Makes sure the second tables really place the first shell's primitives elsewhere; otherwise
    // the exact equality below would prove nothing.
    ASSERT_NE(reversed.inx.get(1, 1), in_order.inx.get(1, 1));
    EXPECT_EQ(run(reversed, zam::kind_h0, 3), reference);

    // Only the packed triangle is written, every element of it, and the
    // work array is given back.
    const zam::MemStat before = zam::memstat();
    // Four extra elements behind the triangle act as a guard. No overlap here comes near -99, so a
    // changed value means written and an unchanged one untouched.
    std::vector<double> longer(reference.size() + 4, -99.0);
    zam::inton(zam::kind_overlap, 3, longer, in_order.inx, 0, 0, in_order.basdat, in_order.nuc, in_order.ncs);
    for (std::size_t k = 0; k < reference.size(); ++k)
        EXPECT_NE(longer[k], -99.0) << k;
    for (std::size_t k = reference.size(); k < longer.size(); ++k)
        EXPECT_EQ(longer[k], -99.0);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().top, before.top);
    // With ithr at 1e-10 from SetUp the threshold left in the shared Boys block is a hundredth of
    // it.
    EXPECT_DOUBLE_EQ(zam::boyscm().onethr, 1.0e-12);
}

TEST_F(OneInt, DirectionsOutsideTheirRangeFallBackOrAreIgnored)
{
    using namespace onetest;
    const Basis basis{three_atoms(), {{2, 1, {0.8}, {{1.0}}}, {4, 2, {1.2}, {{1.0}}}}};
    const Tables t = build_tables(basis);
    const auto x = run(t, zam::kind_dipole, 3, 1);
    // Directions 0 and 7 both give the x dipole, bit for bit, instead of ending the program as the
    // second moments do for a direction of 4.
    EXPECT_EQ(run(t, zam::kind_dipole, 3, 0), x);
    EXPECT_EQ(run(t, zam::kind_dipole, 3, 7), x);
    // Kinds without a direction ignore the ones passed.
    EXPECT_EQ(run(t, zam::kind_overlap, 3, 2, 3), run(t, zam::kind_overlap, 3));
}

TEST_F(OneInt, PotentialOfAGhostCentreIsNotScreenedAway)
{
    using namespace onetest;
    const Basis basis{three_atoms(), {{1, 1, {0.5}, {{1.0}}}, {2, 2, {0.7}, {{1.0}}}}};
    const Tables t = build_tables(basis);
    const auto f = functions(basis);
    // Atom 3 has charge 0; its potential 1/|r - R_3| is still there.
    const auto v = run(t, zam::kind_nucpot, 3);
    expect_matrix(v, matrix(f, f, potential_op(basis.atoms[2].xyz)), t.ncf, "nucpot of the ghost");
    // The ghost lies about 1.69 bohr from atom 1. For the s function with exponent 0.5 the
    // potential is erf(1.69)/1.69, about 0.58, so a screened integral would fall clearly below
    // 0.1.
    EXPECT_GT(v[0], 0.1);
    // Its attraction contributes nothing to the core Hamiltonian.
    auto no_ghost = basis;
    // Dropping the last atom keeps the numbering valid, since both shells sit on atoms 1 and 2.
    no_ghost.atoms.pop_back();
    const Tables t2 = build_tables(no_ghost);
    const auto h3 = run(t, zam::kind_h0, 3);
    const auto h2 = run(t2, zam::kind_h0, 2);
    for (std::size_t k = 0; k < h3.size(); ++k)
        EXPECT_DOUBLE_EQ(h3[k], h2[k]);
}

class OneIntPrint : public OneInt {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first: it sets iout to 6, which is then replaced by the
        // report unit.
        OneInt::SetUp();
        const char* root = std::getenv("ZAM_TEST_TMP");
        dir_ = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "oneint";
        fs::create_directories(dir_);
        zam::setival("iout", report_unit);
        // Replace discards the text of an earlier run, which would otherwise spoil the comparison
        // of the whole file.
        zam::io::open_unit(report_unit, (dir_ / "one_report.out").string(), zam::io::Status::Replace);
    }
    void TearDown() override
    {
        zam::io::close_unit(report_unit);
        OneInt::TearDown();
    }
    std::string report()
    {
        // Without the flush, text still in the unit's buffer would be absent from the file read
        // below.
        zam::io::flush_unit(report_unit);
        std::ifstream in(dir_ / "one_report.out");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static constexpr int report_unit = 31;
    fs::path dir_;
};

TEST_F(OneIntPrint, PrintLevelOnePrintsTheMatrix)
{
    const onetest::Basis basis{{{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}},
                               {{1, 1, {1.0}, {{1.0}}}, {2, 2, {1.0}, {{1.0}}}, {1, 1, {0.3}, {{1.0}}}}};
    const auto t = onetest::build_tables(basis);
    // Level 2 alone must print nothing. The report stays empty, so the text read after the second
    // call comes from that call.
    zam::setival("iprn", 2);
    run(t, zam::kind_overlap, 2);
    EXPECT_EQ(report(), "");

    zam::setival("iprn", 1);
    const auto S = run(t, zam::kind_dipole, 2, 3);
    const std::string text = report();
    std::ostringstream expected;
    expected << "\n\n dipole     2   z \n\n  Matrix  from inton\n";
    char line[64];
    for (std::int64_t i = 1; i <= t.ncf; ++i) {
        std::string row = "  ";
        for (std::int64_t j = 1; j <= i; ++j) {
            // A continuation line would start at the 6th, 11th and later values. The basis has 1 +
            // 3 + 1 = 5 functions, so its longest row just fills one line.
            if (j > 1 && (j - 1) % 5 == 0) {
                expected << row << "\n";
                row = "  ";
            }
            std::snprintf(line, sizeof line, "%14.9f", onetest::packed(S, i, j));
            row += line;
        }
        expected << row << "\n";
    }
    EXPECT_EQ(text, expected.str());
}

TEST_F(OneInt, BadRequestsAndTablesAreFatal)
{
    using namespace onetest;
    const Basis basis{three_atoms(), {{2, 1, {0.8}, {{1.0}}}, {4, 2, {1.2}, {{1.0}}}}};
    const Tables t = build_tables(basis);
    std::vector<double> tri(std::size_t(t.ncf * (t.ncf + 1) / 2));
    const auto call = [&](int kind, std::int64_t na, int d1, int d2) {
        zam::inton(kind, na, tri, t.inx, d1, d2, t.basdat, t.nuc, t.ncs);
    };
    struct Case {
        int kind;
        std::int64_t na;
        int d1, d2;
        const char* message;
    };
    // For kind 10 the first argument needs two digits from 1 to 3, so 10 and 3 fail there; the
    // second may hold a 0 but no 4. The last two rows ask for atoms 4 and 5 of a table of three.
    const Case cases[] = {
        {7, 3, 0, 0, "no one-electron operator for this code"},
        {8, 3, 0, 0, "no one-electron operator for this code"},
        {11, 3, 0, 0, "unknown one-electron integral kind"},
        {-1, 3, 0, 0, "unknown one-electron integral kind"},
        {10, 3, 4, 1, "Cartesian directions are wrong, <1 or >3"},
        {10, 3, 12, 4, "Cartesian directions are wrong, <1 or >3"},
        {10, 3, 10, 1, "Cartesian directions are wrong, <1 or >3"},
        {10, 3, 3, 1, "Cartesian directions are wrong, <1 or >3"},
        {10, 3, 12, 40, "Cartesian directions are wrong, <1 or >3"},
        {5, 3, 1, 4, "Cartesian directions are wrong, <1 or >3"},
        {6, 4, 0, 0, "atom number outside the nuclear table"},
        {1, 5, 0, 0, "atom number outside the nuclear table"},
    };
    // EXPECT_EXIT runs the call in a child process and matches the message against its error
    // output, so the exit does not end the test program.
    for (const Case& c : cases)
        EXPECT_EXIT(call(c.kind, c.na, c.d1, c.d2), testing::ExitedWithCode(1), c.message) << "kind " << c.kind;

    // The p and d shells give ncf = 8 and a triangle of 36 elements; 35 must be refused.
    std::vector<double> shorter(tri.size() - 1);
    EXPECT_EXIT(zam::inton(0, 3, shorter, t.inx, 0, 0, t.basdat, t.nuc, t.ncs), testing::ExitedWithCode(1),
                "result array shorter than the packed matrix");
    // Setting the count of real parameters to 0 makes the driver's lookup fail. The change happens
    // in the child process, so later calls still find their values.
    EXPECT_EXIT(zam::setrval("ithr", 1.0e-10); zam::param_tables().nreal = 0; call(0, 3, 0, 0),
                testing::ExitedWithCode(1), "no such value exists");

    // Corrupt shell records.
    struct Corruption {
        std::int64_t word;
        std::int32_t value;
        const char* message;
    };
    // The words belong to shell 2, the spherical d. Types run from 1 to 12, so 13 and 0 lie just
    // outside. A count of 6 contradicts its five functions, and 40 points past the two stored
    // primitives. With word 11 at 7, five functions run beyond ncf = 8.
    const Corruption corruptions[] = {
        {12, 13, "shell type not handled by the integral code"},
        {12, 0, "shell type not handled by the integral code"},
        {3, 6, "shell function count does not match its type"},
        {4, 9, "general contraction count out of range"},
        {5, 40, "shell primitives outside the primitive table"},
        {11, 7, "shell functions beyond ncf"},
    };
    for (const Corruption& c : corruptions) {
        // The record is overwritten in the child process, so each case starts from intact tables.
        EXPECT_EXIT(t.inx.set(2, c.word, c.value); call(0, 3, 0, 0), testing::ExitedWithCode(1), c.message)
            << "word " << c.word;
    }
    EXPECT_EXIT(t.basdat.set(1, 1, 0.0); call(0, 3, 0, 0), testing::ExitedWithCode(1),
                "exponent of a primitive is not positive");
}

} // namespace
