// One-electron derivative integrals of a shell pair: every pair of shell
// types s to h (Cartesian and spherical, sp, general contractions) against
// Richardson differences of the program's own overlap, multipole and
// kinetic integrals moving the first centre; the antisymmetry of the
// overlap derivative; the zero and fall-back kinds; the cross-product kinds
// of the axial tensors; the refusal of spherical i shells.
#include "grad_fixture.hpp"

#include "gradient/intder1.hpp"

#include <array>
#include <string>

namespace {

using namespace gradtest;

// Ties a derivative request to the integral it must match: kind and selector go to intder1, while
// op, d1 and d2 go to onepair. Directions count from 1 for x to 3 for z, with 0 where the operator
// needs none, so xz is selector 7 with d1 = 1 and d2 = 3.
struct Operator {
    const char* name;
    int kind;     // intder1 kind
    int selector; // multipole selector of kind 1
    int op;       // one-electron operator code of onepair
    int d1;
    int d2;
};

// The operators intder1 differentiates and the matching matrix of the
// one-electron integral driver.
const std::array<Operator, 12> operators{{{"overlap", 10, 0, 1, 0, 0},
                                          {"kinetic", 2, 0, 2, 0, 0},
                                          {"selector 0", 1, 0, 1, 0, 0},
                                          {"x", 1, 1, 3, 1, 0},
                                          {"y", 1, 2, 3, 2, 0},
                                          {"z", 1, 3, 3, 3, 0},
                                          {"xx", 1, 4, 5, 1, 1},
                                          {"xy", 1, 5, 5, 1, 2},
                                          {"yy", 1, 6, 5, 2, 2},
                                          {"xz", 1, 7, 5, 1, 3},
                                          {"yz", 1, 8, 5, 2, 3},
                                          {"zz", 1, 9, 5, 3, 3}}};

// Column 3 of the shell table is the function count of one contraction. The tests also read column
// 2, the shell's atom, column 4, the number of contractions beyond the first, and column 12, the
// type.
int nfun(const onetest::Tables& t, std::int64_t shell)
{
    return t.inx.get(shell, 3);
}

// Sub-block (igc, jgc) of the driver's contracted block of a shell pair.
std::vector<double> driver_block(const onetest::Tables& t, std::int64_t i, std::int64_t j, int igc, int jgc,
                                 const Operator& o)
{
    // onepair fills the block for all contraction pairs of the two shells at once, with jgc
    // running fastest.
    std::vector<double> block(zam::onepair_block_size);
    zam::onepair(i, j, t.inx, t.basdat, t.nuc, block, o.op, 1, o.d1, o.d2);
    const std::int64_t n = std::int64_t(nfun(t, i)) * nfun(t, j);
    // With two contractions on each side, igc = 1 and jgc = 0 give sub-block 1 * 2 + 0 = 2; for n
    // = 9 that is elements 18 to 26.
    const std::int64_t sub = std::int64_t(igc) * (t.inx.get(j, 4) + 1) + jgc;
    return {block.begin() + sub * n, block.begin() + (sub + 1) * n};
}

// Runs intder1 for one contraction pair and cuts the buffer down to the part in use, which
// consists of blocks of n values with the functions of shell j running fastest.
std::vector<double> analytic(const onetest::Tables& t, std::int64_t i, std::int64_t j, int igc, int jgc, int kind,
                             int selector)
{
    // NaN equals nothing, not even itself, so an element of the used part that intder1 fails to
    // write cannot pass for a zero.
    std::vector<double> buf(zam::intder1_block_size, std::nan(""));
    zam::intder1(i, j, igc, jgc, t.basdat, buf, t.inx, kind, selector);
    // Kind 9 has nine blocks, three field components times three displacements; the other kinds
    // used here have three.
    const std::int64_t n = (kind == 9 ? 9 : 3) * std::int64_t(nfun(t, i)) * nfun(t, j);
    buf.resize(std::size_t(n));
    return buf;
}

// Every operator of every contraction pair of shells i and j against the
// differences of the driver's integrals moving shell i.
void check_pair(const onetest::Tables& t, std::int64_t i, std::int64_t j)
{
    const std::int64_t n = std::int64_t(nfun(t, i)) * nfun(t, j);
    for (int igc = 0; igc <= t.inx.get(i, 4); ++igc)
        for (int jgc = 0; jgc <= t.inx.get(j, 4); ++jgc) {
            // One array per operator, filled direction after direction. This gives the order that
            // analytic returns, with element (d * ni + a) * nj + b for direction d and functions a
            // and b.
            std::vector<std::vector<double>> numeric(operators.size());
            for (int d = 0; d < 3; ++d) {
                Mover mover{[&](double delta) { move_shell(t, i, d, delta); }};
                // The whole operator table is evaluated at each displaced position, so one set of
                // moves serves all twelve operators. The result is 12 * n long, with n values per
                // operator in table order.
                const auto all = richardson(std::ref(mover), [&] {
                    std::vector<double> values;
                    for (const Operator& o : operators) {
                        const auto b = driver_block(t, i, j, igc, jgc, o);
                        values.insert(values.end(), b.begin(), b.end());
                    }
                    return values;
                });
                for (std::size_t o = 0; o < operators.size(); ++o)
                    numeric[o].insert(numeric[o].end(), all.begin() + std::int64_t(o) * n,
                                      all.begin() + std::int64_t(o + 1) * n);
            }
            for (std::size_t o = 0; o < operators.size(); ++o) {
                const Operator& op = operators[o];
                expect_close(analytic(t, i, j, igc, jgc, op.kind, op.selector), numeric[o], 1e-9,
                             std::string(op.name) + ", types " + std::to_string(t.inx.get(i, 12)) + "/" +
                                 std::to_string(t.inx.get(j, 12)) + ", contractions " + std::to_string(igc) + "/" +
                                 std::to_string(jgc));
            }
        }
}

class IntDer1 : public GradTest {};

TEST_F(IntDer1, EveryTypePairMatchesDifferencesOfTheIntegrals)
{
    const Basis basis = all_types();
    const auto t = onetest::build_tables(basis);
    // Shells 1 to 12 on the moving side against 13 to 24 on the fixed side make 144 pairs.
    for (std::int64_t i = 1; i <= 12; ++i)
        for (std::int64_t j = 13; j <= 24; ++j)
            check_pair(t, i, j);
}

TEST_F(IntDer1, ContractedShellsMatchDifferencesOfTheIntegrals)
{
    const Basis basis = contracted();
    const auto t = onetest::build_tables(basis);
    // Both orders of a pair are run. Only the first shell is moved, so each shell gets its turn as
    // the differentiated one. Pairs on one atom are passed over.
    for (std::int64_t i = 1; i <= t.ncs; ++i)
        for (std::int64_t j = 1; j <= t.ncs; ++j)
            if (t.inx.get(i, 2) != t.inx.get(j, 2))
                check_pair(t, i, j);
}

// Moving both centres together leaves an overlap unchanged, so the
// derivative towards B is minus that towards A.
TEST_F(IntDer1, OverlapDerivativeIsAntisymmetricInTheTwoCentres)
{
    for (const Basis& basis : {all_types(), contracted()}) {
        zam::mmark();
        const auto t = onetest::build_tables(basis);
        for (std::int64_t i = 1; i <= t.ncs; ++i)
            for (std::int64_t j = 1; j <= t.ncs; ++j) {
                if (t.inx.get(i, 2) == t.inx.get(j, 2))
                    continue;
                const int ni = nfun(t, i);
                const int nj = nfun(t, j);
                for (int igc = 0; igc <= t.inx.get(i, 4); ++igc)
                    for (int jgc = 0; jgc <= t.inx.get(j, 4); ++jgc) {
                        const auto ab = analytic(t, i, j, igc, jgc, 10, 0);
                        // Shells and contractions are both swapped, so this is the derivative
                        // towards the centre of j, with the functions of j now as the slower
                        // index.
                        const auto ba = analytic(t, j, i, jgc, igc, 10, 0);
                        for (int d = 0; d < 3; ++d)
                            for (int a = 0; a < ni; ++a)
                                for (int b = 0; b < nj; ++b) {
                                    // With ni = 3, nj = 6, d = 1, a = 2 and b = 4, the element of
                                    // ab is (1 * 3 + 2) * 6 + 4 = 34 and its partner in ba is (1 *
                                    // 6 + 4) * 3 + 2 = 32.
                                    const double x = ab[std::size_t((d * ni + a) * nj + b)];
                                    const double y = ba[std::size_t((d * nj + b) * ni + a)];
                                    // The bound is absolute up to a magnitude of 1 and relative
                                    // above it: x = 50 allows 5e-12.
                                    ASSERT_NEAR(x + y, 0.0, 1e-13 * std::max(1.0, std::fabs(x)))
                                        << "shells " << i << "," << j << " direction " << d;
                                }
                    }
            }
        zam::retmark();
    }
}

TEST_F(IntDer1, ZeroKindsAndFallBackSelectors)
{
    const Basis basis = contracted();
    const auto t = onetest::build_tables(basis);
    for (std::int64_t i = 1; i <= t.ncs; ++i)
        for (std::int64_t j = 1; j <= t.ncs; ++j) {
            // These kinds have to write their zeros over the whole used part, since the NaN
            // filling would fail the comparison. Pairs on one atom are included in this test.
            for (int kind = 3; kind <= 8; ++kind)
                for (double v : analytic(t, i, j, 0, 0, kind, 1))
                    ASSERT_EQ(v, 0.0) << "kind " << kind;
            // Selector 0 of kind 1 is the plain overlap derivative. The selectors 12 and -1 lie
            // outside the table's 0 to 9 and fall back on it, with results equal to the last bit.
            const auto plain = analytic(t, i, j, 0, 0, 1, 0);
            EXPECT_EQ(analytic(t, i, j, 0, 0, 1, 12), plain);
            EXPECT_EQ(analytic(t, i, j, 0, 0, 1, -1), plain);
            // A kind outside the table is kind 1.
            EXPECT_EQ(analytic(t, i, j, 0, 0, 12, 3), analytic(t, i, j, 0, 0, 1, 3));
            // Kind 10 takes no notice of the selector; under kind 1 the 7 would mean xz.
            EXPECT_EQ(analytic(t, i, j, 0, 0, 10, 7), plain);
        }
}

// Kind 11 is 1/2 B x <a|r|b> with B the centre of the second shell; kind 9
// is its derivative towards the first centre.
TEST_F(IntDer1, CrossProductKindsOfTheAxialTensors)
{
    // Row m holds the two other axes in cyclic order. For m = 1 it is (2, 0), so the y component
    // is 1/2 (B_z <x> - B_x <z>).
    const std::array<std::array<int, 2>, 3> cross{{{1, 2}, {2, 0}, {0, 1}}};
    for (const Basis& basis : {all_types(), contracted()}) {
        zam::mmark();
        const auto t = onetest::build_tables(basis);
        // Steps of 2 and 3 take a sample of the pairs. Those on one atom are checked for kind 11
        // and passed over only for kind 9.
        for (std::int64_t i = 1; i <= t.ncs; i += 2)
            for (std::int64_t j = 1; j <= t.ncs; j += 3) {
                const std::int64_t n = std::int64_t(nfun(t, i)) * nfun(t, j);
                const auto B = t.nuc.xyz(t.inx.get(j, 2));
                std::array<std::vector<double>, 3> dipole;
                // Entries 3 to 5 of operators are x, y and z; reordering that table would break
                // this lookup.
                for (int k = 0; k < 3; ++k)
                    dipole[std::size_t(k)] = driver_block(t, i, j, 0, 0, operators[std::size_t(3 + k)]);
                std::vector<double> expected;
                for (std::size_t m = 0; m < 3; ++m) {
                    const auto [jj, kk] = cross[m];
                    for (std::int64_t v = 0; v < n; ++v)
                        expected.push_back(0.5 * (B[std::size_t(jj)] * dipole[std::size_t(kk)][std::size_t(v)] -
                                                  B[std::size_t(kk)] * dipole[std::size_t(jj)][std::size_t(v)]));
                }
                expect_close(analytic(t, i, j, 0, 0, 11, 0), expected, 1e-12, "kind 11");

                if (t.inx.get(i, 2) == t.inx.get(j, 2))
                    continue;
                const auto kind9 = analytic(t, i, j, 0, 0, 9, 0);
                for (int d = 0; d < 3; ++d) {
                    Mover mover{[&](double delta) { move_shell(t, i, d, delta); }};
                    // The reference is differences of kind 11, which was itself compared with the
                    // dipole integrals just above. Shell j stays in place, so B is constant and
                    // the derivative acts on the dipole factor only.
                    const auto numeric = richardson(std::ref(mover), [&] { return analytic(t, i, j, 0, 0, 11, 0); });
                    for (int m = 0; m < 3; ++m) {
                        // Field component m is the slow index and displacement d the fast one: m =
                        // 2 and d = 1 is block 7, elements 7n to 8n - 1. The kind 11 differences
                        // have just one block per m.
                        const std::vector<double> got(kind9.begin() + (3 * m + d) * n,
                                                      kind9.begin() + (3 * m + d + 1) * n);
                        const std::vector<double> want(numeric.begin() + m * n, numeric.begin() + (m + 1) * n);
                        expect_close(got, want, 1e-9, "kind 9, field " + std::to_string(m) + " displacement " +
                                                          std::to_string(d));
                    }
                }
            }
        zam::retmark();
    }
}

TEST_F(IntDer1, SphericalIShellsAreRefused)
{
    Basis basis;
    basis.atoms = {{8.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.5}}};
    // Type 13, the spherical i shell, sits on atom 1, and a type 1 shell sits on atom 2.
    basis.shells = {{13, 1, {0.9}, {{1.0}}}, {1, 2, {0.5}, {{1.0}}}};
    const auto t = onetest::build_tables(basis);
    std::vector<double> buf(zam::intder1_block_size);
    // The refusal has to come on either side: here the i shell is the first of the pair with kind
    // 10, below it is the second with kind 2.
    EXPECT_EXIT(zam::intder1(1, 2, 0, 0, t.basdat, buf, t.inx, 10, 0), testing::ExitedWithCode(1),
                "spherical i shells cannot be used in derivative integrals");
    EXPECT_EXIT(zam::intder1(2, 1, 0, 0, t.basdat, buf, t.inx, 2, 0), testing::ExitedWithCode(1),
                "spherical i shells cannot be used in derivative integrals");
}

} // namespace
