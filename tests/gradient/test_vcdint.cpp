// The axial-tensor integrals over a whole basis: where vcdint12 puts the
// shell-pair blocks of its two types (general contractions included), the
// contraction of vcdint3x3, and the empty and refused cases.
#include "grad_fixture.hpp"

#include "gradient/intder1.hpp"
#include "gradient/vcdint.hpp"

namespace {

using namespace gradtest;

// Atom 3 carries no shell; shell 1 has one extra contraction, so its four
// blocks with itself are among the pairs.
Basis basis()
{
    Basis b;
    b.atoms = {{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.3, 0.8, -0.6}}, {1.0, {-1.0, 0.5, 0.9}}};
    b.shells = {{4, 1, {1.8, 0.5}, {{0.6, 0.5}, {1.0, -0.8}}},
                {3, 2, {2.2, 0.7}, {{0.4, 0.7}, {0.5, 0.5}}},
                {1, 1, {0.9}, {{1.0}}}};
    return b;
}

// (function, first function of its block, shell, contraction) of every
// basis function.
struct Place {
    std::int64_t shell;
    int contraction;
    int offset; // function within the contraction
};

std::vector<Place> places(const onetest::Tables& t)
{
    std::vector<Place> out;
    // The nesting of shell, contraction and function gives entry mu the zero-based basis function
    // mu, which both matrix tests rely on when they index this list. Slot 4 of inx holds the
    // number of extra contractions, so the loop includes its upper end and runs once for a value
    // of 0.
    for (std::int64_t s = 1; s <= t.ncs; ++s)
        for (int g = 0; g <= t.inx.get(s, 4); ++g)
            for (int f = 0; f < t.inx.get(s, 3); ++f)
                out.push_back({s, g, f});
    return out;
}

class VcdInt : public GradTest {};

TEST_F(VcdInt, MatricesHoldTheShellPairBlocks)
{
    const Basis b = basis();
    const auto t = onetest::build_tables(b);
    const auto where = places(t);
    // The loops below index this list up to n, so a wrong length must stop the test here.
    ASSERT_EQ(std::int64_t(where.size()), t.ncf);
    const std::int64_t n = t.ncf;
    std::vector<double> block(zam::intder1_block_size);
    for (const int type : {1, 2})
        for (const std::int64_t atom : {1, 2, 3}) {
            // NaN equals nothing, so an element that vcdint12 leaves unwritten, or adds to instead
            // of setting, fails the exact comparison.
            std::vector<double> result(std::size_t(3 * n * n), std::nan(""));
            zam::vcdint12(t.inx, t.basdat, t.ncs, n, type, atom, result);
            for (std::int64_t mu = 0; mu < n; ++mu)
                for (std::int64_t nu = 0; nu < n; ++nu) {
                    const Place& p = where[std::size_t(mu)];
                    const Place& q = where[std::size_t(nu)];
                    // For type 1 the expected element is zero unless the row function sits on the
                    // atom. The value expected for type 2 does not depend on the atom.
                    const bool on_atom = t.inx.get(p.shell, 2) == atom;
                    zam::intder1(p.shell, q.shell, p.contraction, q.contraction, t.basdat, block, t.inx,
                                 type == 1 ? 10 : 11, 0);
                    const int nfi = t.inx.get(p.shell, 3);
                    const int nfj = t.inx.get(q.shell, 3);
                    for (int k = 0; k < 3; ++k) {
                        // In a block the component runs slowest and the second shell's function
                        // fastest. With nfi = 3, nfj = 4, k = 1 and offsets 2 and 1 the index is
                        // (1 * 3 + 2) * 4 + 1 = 21.
                        const double expected = type == 1 && !on_atom
                                                    ? 0.0
                                                    : block[std::size_t((k * nfi + p.offset) * nfj + q.offset)];
                        ASSERT_EQ(result[std::size_t(mu + n * nu + n * n * k)], expected)
                            << "type " << type << " atom " << atom << " element " << mu << "," << nu << "," << k;
                    }
                }
        }
}

TEST_F(VcdInt, TensorContractsTheMixedDerivatives)
{
    const Basis b = basis();
    const auto t = onetest::build_tables(b);
    const auto where = places(t);
    const std::int64_t n = t.ncf;
    std::vector<double> D(std::size_t(n * (n + 1) / 2));
    for (std::size_t k = 0; k < D.size(); ++k)
        D[k] = 0.4 * std::sin(0.7 * double(k) + 0.2);
    std::vector<double> block(zam::intder1_block_size);
    for (const std::int64_t atom : {1, 2, 3}) {
        std::array<double, 9> expected{};
        for (std::int64_t mu = 0; mu < n; ++mu) {
            const Place& p = where[std::size_t(mu)];
            // The row function has to sit on the atom, while nu runs over the whole basis. Atom 3
            // owns no shell, so its expected tensor stays zero.
            if (t.inx.get(p.shell, 2) != atom)
                continue;
            for (std::int64_t nu = 0; nu < n; ++nu) {
                const Place& q = where[std::size_t(nu)];
                zam::intder1(p.shell, q.shell, p.contraction, q.contraction, t.basdat, block, t.inx, 9, 0);
                const int nfi = t.inx.get(p.shell, 3);
                const int nfj = t.inx.get(q.shell, 3);
                // D is a packed lower triangle addressed with one-based numbers, larger one first.
                // For mu = 1 and nu = 3 this gives hi = 4, lo = 2 and index 4 * 3 / 2 + 2 - 1 = 7.
                const std::int64_t hi = std::max(mu, nu) + 1;
                const std::int64_t lo = std::min(mu, nu) + 1;
                const double d = D[std::size_t(hi * (hi - 1) / 2 + lo - 1)];
                // The two directions change places between block and tensor: beta = 0, alpha = 2
                // reads block component 2 and goes into element 6. The contraction enters with a
                // minus sign.
                for (int beta = 0; beta < 3; ++beta)
                    for (int alpha = 0; alpha < 3; ++alpha)
                        expected[std::size_t(beta + 3 * alpha)] -=
                            d * block[std::size_t(((3 * beta + alpha) * nfi + p.offset) * nfj + q.offset)];
            }
        }
        // A NaN start shows whether vcdint3x3 clears T before it accumulates.
        std::vector<double> T(9, std::nan(""));
        zam::vcdint3x3(t.inx, t.basdat, t.ncs, D, atom, T);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(T[std::size_t(k)], expected[std::size_t(k)], 1e-13) << "atom " << atom << " element " << k;
        if (atom == 3) {
            EXPECT_EQ(T, std::vector<double>(9, 0.0));
        }
    }
}

TEST_F(VcdInt, EmptyBasisAndWrongType)
{
    const Basis b = basis();
    const auto t = onetest::build_tables(b);
    // Without shells nothing is computed and the type is never looked at.
    std::vector<double> result(std::size_t(3 * t.ncf * t.ncf), 7.0);
    zam::vcdint12(t.inx, t.basdat, 0, t.ncf, 3, 1, result);
    EXPECT_EQ(result, std::vector<double>(result.size(), 0.0));
    std::vector<double> T(9, 7.0);
    zam::vcdint3x3(t.inx, t.basdat, 0, {}, 1, T);
    EXPECT_EQ(T, std::vector<double>(9, 0.0));
    // The exit happens in a child process, so the test itself goes on. The pattern lets the
    // message span several lines.
    EXPECT_EXIT(zam::vcdint12(t.inx, t.basdat, t.ncs, t.ncf, 3, 1, result), testing::ExitedWithCode(1),
                "in vcdint12(.|\n)*integral type must be 1 or 2");
}

} // namespace
