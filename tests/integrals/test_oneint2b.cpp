// One-electron integrals between two basis sets: the same basis twice gives
// the driver's overlap in both triangles; two different bases against the
// independent oracle for every kind; the layout of generally contracted and
// sp shells; the nuclei of the core Hamiltonians; the fatal paths.
#include "integrals/oneel/oneint2b.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "oracle_basis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using onetest::Basis;
using onetest::Shell;

// Calls zam::inton2b with two sets of tables and checks the rectangular matrix it returns, rows
// from the first basis and columns from the second. The fixture prepares pool and parameters,
// points_of turns the atoms of a Basis into the separate point and charge lists the routine takes,
// and run adds the result and work arrays. expect_rect then compares with a reference. Other tests
// compare results with each other, call int1pair on single shell pairs, or expect the program to
// end.
class OneInt2b : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(4'000'000);
    }

    void SetUp() override
    {
        zam::mmark();
        zam::setival("iout", 6);
        zam::setival("iprn", 0);
        zam::setrval("ithr", 1.0e-10);
    }

    void TearDown() override { zam::retmark(); }

    // Nuclei as inton2b takes them: x, y, z of one point after another in a flat list, with one
    // integer charge per point.
    struct Points {
        std::vector<double> xyz;
        std::vector<std::int32_t> charges;
    };

    static Points points_of(const Basis& basis)
    {
        Points p;
        for (const auto& atom : basis.atoms) {
            p.xyz.insert(p.xyz.end(), atom.xyz.begin(), atom.xyz.end());
            // Rounds to the nearest integer, because a plain conversion would cut a charge stored
            // as 5.9999999 down to 5.
            p.charges.push_back(std::int32_t(std::lround(atom.charge)));
        }
        return p;
    }

    static std::vector<double> run(int kind, std::int64_t n, const onetest::Tables& t1, const onetest::Tables& t2,
                                   const Points& points, int dir1 = 0, int dir2 = 0)
    {
        // NaN shows blocks that were left unwritten. The meaning of n depends on the kind: number
        // of nuclei for the core Hamiltonians, number of the point for the potential; the other
        // kinds are called with 0.
        std::vector<double> result(std::size_t(t1.ncf * t2.ncf), std::nan(""));
        std::vector<double> work(zam::inton2b_work_size);
        zam::inton2b(kind, n, result, t1.inx, t2.inx, dir1, dir2, t1.basdat, t2.basdat, points.xyz, points.charges,
                     t1.ncs, t2.ncs, t1.ncf, t2.ncf, work);
        return result;
    }

    // result is column-major (rows of basis 1), ref row-major.
    static void expect_rect(const std::vector<double>& result, const std::vector<double>& ref, std::int64_t ncf1,
                            std::int64_t ncf2, const std::string& what)
    {
        int failures = 0;
        for (std::int64_t r = 0; r < ncf1; ++r)
            for (std::int64_t c = 0; c < ncf2; ++c) {
                // The two layouts differ: the element in row 2, column 1 is result[1] but
                // ref[ncf2]. With bases of different size a transposed result cannot pass.
                const double v = result[std::size_t(c * ncf1 + r)];
                const double e = ref[std::size_t(r * ncf2 + c)];
                // The counter rises only on a mismatch, thanks to the short circuit, and messages
                // stop after five.
                if (!(std::fabs(v - e) <= 1e-12 * std::max(1.0, std::fabs(e))) && ++failures <= 5)
                    ADD_FAILURE() << what << ": (" << r + 1 << "," << c + 1 << ") " << v << " expected " << e;
            }
    }
};

std::vector<onetest::Atom> atoms()
{
    // Both bases use these atoms, so one point list serves either side. The charges are whole
    // numbers, so points_of loses nothing.
    return {{6.0, {0.0, 0.2, -0.1}}, {1.0, {1.1, -0.7, 0.4}}, {2.0, {-0.6, 0.9, 1.2}}};
}

// A generally contracted spherical d shell (3 contractions) and a Cartesian
// f shell on one side; sp, s and spherical g shells on the other.
Basis first_basis()
{
    return {atoms(),
            {{4, 1, {2.0, 0.9, 0.3, 0.12, 0.05}, {{0.2, 0.4, 0.5, 0.2, 0.1}, {0.5, -0.3, 0.6, 0.1, 0.0}, {0.0, 0.1, -0.2, 0.7, 0.4}}},
             {7, 2, {0.8}, {{1.0}}},
             {1, 3, {1.5, 0.4}, {{0.5, 0.6}}}}};
}

// Gives 4 + 1 + 9 + 3 = 17 functions against 15 + 10 + 1 = 26 of the first basis.
Basis second_basis()
{
    return {atoms(),
            {{3, 2, {1.2, 0.35}, {{0.4, 0.7}, {0.5, 0.6}}},
             {1, 1, {0.7}, {{1.0}}},
             {11, 3, {0.9}, {{1.0}}},
             {2, 1, {0.5, 1.6}, {{0.6, 0.4}}}}};
}

TEST_F(OneInt2b, SameBasisTwiceIsTheDriversOverlapInBothTriangles)
{
    const Basis basis = first_basis();
    const auto t = onetest::build_tables(basis);
    const auto p = points_of(basis);
    const auto full = run(zam::kind_overlap, 0, t, t, p);
    std::vector<double> tri(std::size_t(t.ncf * (t.ncf + 1) / 2));
    zam::inton(zam::kind_overlap, 3, tri, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
    // Runs over the full square, so (i,j) and (j,i) are both held against the one stored element;
    // packed has to take its indices in either order.
    for (std::int64_t i = 1; i <= t.ncf; ++i)
        for (std::int64_t j = 1; j <= t.ncf; ++j)
            EXPECT_NEAR(full[std::size_t((j - 1) * t.ncf + i - 1)], onetest::packed(tri, i, j), 1e-15)
                << i << "," << j;
}

TEST_F(OneInt2b, EveryKindBetweenTwoBasesMatchesTheOracle)
{
    using namespace onetest;
    const Basis b1 = first_basis();
    const Basis b2 = second_basis();
    const Tables t1 = build_tables(b1);
    const Tables t2 = build_tables(b2);
    const auto f1 = functions(b1);
    const auto f2 = functions(b2);
    const auto p = points_of(b1);

    expect_rect(run(zam::kind_overlap, 0, t1, t2, p), matrix(f1, f2, overlap_op()), t1.ncf, t2.ncf, "overlap");
    expect_rect(run(zam::kind_kinetic, 0, t1, t2, p), matrix(f1, f2, kinetic_op()), t1.ncf, t2.ncf, "kinetic");
    expect_rect(run(zam::kind_h0, 3, t1, t2, p), matrix(f1, f2, sum_op(kinetic_op(), attraction_op(b1, {1, 2, 3}))),
                t1.ncf, t2.ncf, "h0-mtx");
    // Point 3 has charge 2, but the reference is the bare potential of its position, so the charge
    // must not scale the result.
    expect_rect(run(zam::kind_nucpot, 3, t1, t2, p), matrix(f1, f2, potential_op(b1.atoms[2].xyz)), t1.ncf, t2.ncf,
                "nucpot");
    expect_rect(run(zam::kind_dipole, 0, t1, t2, p, 2), matrix(f1, f2, moment_op({0, 1, 0})), t1.ncf, t2.ncf,
                "dipole y");
    expect_rect(run(zam::kind_rsquare, 0, t1, t2, p),
                matrix(f1, f2, sum_op(moment_op({2, 0, 0}), sum_op(moment_op({0, 2, 0}), moment_op({0, 0, 2})))),
                t1.ncf, t2.ncf, "rsquare");
    // Directions 3 and 1 give z times x, the same operator as 1 and 3.
    expect_rect(run(zam::kind_secmom, 0, t1, t2, p, 3, 1), matrix(f1, f2, moment_op({1, 0, 1})), t1.ncf, t2.ncf,
                "secmms zx");

    // h0-str: per shell pair only the nuclei of the two centres, each once.
    std::vector<int> c1, c2;
    // Lists the atom of each function in the order used by functions, so that c1[i] and c2[j] name
    // the two centres of element (i,j).
    for (const Shell& s : b1.shells)
        for (int k = 0; k < type_nfun[std::size_t(s.type - 1)] * ncontr(s); ++k)
            c1.push_back(s.atom);
    for (const Shell& s : b2.shells)
        for (int k = 0; k < type_nfun[std::size_t(s.type - 1)] * ncontr(s); ++k)
            c2.push_back(s.atom);
    std::vector<double> ref(f1.size() * f2.size());
    for (std::size_t i = 0; i < f1.size(); ++i)
        for (std::size_t j = 0; j < f2.size(); ++j) {
            std::vector<int> nuclei{c1[i]};
            if (c2[j] != c1[i])
                nuclei.push_back(c2[j]);
            ref[i * f2.size() + j] = double(element(f1[i], f2[j], sum_op(kinetic_op(), attraction_op(b1, nuclei))));
        }
    expect_rect(run(zam::kind_h0_str, 3, t1, t2, p), ref, t1.ncf, t2.ncf, "h0-str");
}

TEST_F(OneInt2b, CodesWithoutAnOperatorOfTheirOwnGiveTheOverlap)
{
    const Basis b1 = first_basis();
    const Basis b2 = second_basis();
    const auto t1 = onetest::build_tables(b1);
    const auto t2 = onetest::build_tables(b2);
    const auto p = points_of(b1);
    const auto overlap = run(zam::kind_overlap, 0, t1, t2, p);
    // A moment request does not end the program here, unlike codes 7 and 8; its directions 12 and
    // 3 have no effect and the result equals the overlap exactly.
    EXPECT_EQ(run(zam::kind_moment, 0, t1, t2, p, 12, 3), overlap);
    EXPECT_EQ(run(-1, 0, t1, t2, p), overlap);
    EXPECT_EQ(run(-5, 0, t1, t2, p), overlap);

    std::vector<double> block(zam::onepair_block_size), reference(zam::onepair_block_size);
    zam::int1pair(1, 2, false, t1.basdat, t2.basdat, p.xyz, reference, t1.inx, t2.inx, 1, 0, 0, 0);
    // Operator code 1 gave the reference block; codes 0, 9, 12 and -3 must reproduce it bit for
    // bit.
    for (int op : {0, 9, 12, -3}) {
        zam::int1pair(1, 2, false, t1.basdat, t2.basdat, p.xyz, block, t1.inx, t2.inx, op, 0, 0, 0);
        for (std::size_t k = 0; k < 15 * 4; ++k)
            ASSERT_EQ(block[k], reference[k]) << "operator " << op;
    }
    // `same` takes shell j's primitives from the first table.
    zam::int1pair(2, 2, true, t1.basdat, t2.basdat, p.xyz, block, t1.inx, t1.inx, 1, 0, 0, 0);
    // Both shells come from t1.inx. If `same` were ignored, the call above would read shell j's
    // primitives from the second table and differ from this one. The 100 elements compared are the
    // 10 by 10 block of the Cartesian f shell.
    zam::int1pair(2, 2, false, t1.basdat, t1.basdat, p.xyz, reference, t1.inx, t1.inx, 1, 0, 0, 0);
    for (std::size_t k = 0; k < 100; ++k)
        ASSERT_EQ(block[k], reference[k]);
}

TEST_F(OneInt2b, ChargesOfTheNucleiAndEmptyShells)
{
    using namespace onetest;
    Basis b1 = first_basis();
    const Basis b2 = second_basis();
    const auto t1 = build_tables(b1);
    const auto t2 = build_tables(b2);
    auto p = points_of(b1);
    const auto kinetic = run(zam::kind_kinetic, 0, t1, t2, p);
    // A point of charge 0 adds nothing.
    std::fill(p.charges.begin(), p.charges.end(), 0);
    // All three points are still visited, yet the sum must equal the kinetic matrix exactly, not
    // merely within a tolerance.
    EXPECT_EQ(run(zam::kind_h0, 3, t1, t2, p), kinetic);

    // A shell without primitives keeps a zero block.
    t2.inx.set(2, 5, t2.inx.get(2, 1));
    const auto result = run(zam::kind_overlap, 0, t1, t2, p);
    // Since run fills the result with NaN, a 0 here proves the block was written. The sp shell
    // takes columns 1 to 4, so the s column starts at index 4 * ncf1.
    for (std::int64_t r = 0; r < t1.ncf; ++r)
        EXPECT_EQ(result[std::size_t(4 * t1.ncf + r)], 0.0); // column 5: the s shell of basis 2
}

TEST_F(OneInt2b, BadRequestsAreFatal)
{
    const Basis b1 = first_basis();
    const Basis b2 = second_basis();
    const auto t1 = onetest::build_tables(b1);
    const auto t2 = onetest::build_tables(b2);
    const auto p = points_of(b1);
    std::vector<double> result(std::size_t(t1.ncf * t2.ncf));
    std::vector<double> work(zam::inton2b_work_size);
    // Directions are fixed at 1 and 2, both valid, so a call through this helper can fail only for
    // the argument it varies.
    const auto call = [&](int kind, std::int64_t n, std::span<double> out, std::span<double> w, std::int64_t ncf1) {
        zam::inton2b(kind, n, out, t1.inx, t2.inx, 1, 2, t1.basdat, t2.basdat, p.xyz, p.charges, t1.ncs, t2.ncs, ncf1,
                     t2.ncf, w);
    };
    EXPECT_EXIT(call(7, 0, result, work, t1.ncf), testing::ExitedWithCode(1), "no one-electron operator for this code");
    EXPECT_EXIT(call(8, 0, result, work, t1.ncf), testing::ExitedWithCode(1), "no one-electron operator for this code");
    EXPECT_EXIT(call(6, 4, result, work, t1.ncf), testing::ExitedWithCode(1), "point number outside the point list");
    EXPECT_EXIT(call(1, 4, result, work, t1.ncf), testing::ExitedWithCode(1), "fewer points or charges than nuclei");
    // The full matrix needs 26 * 17 = 442 elements; one fewer is refused.
    EXPECT_EXIT(call(0, 0, std::span<double>(result).first(result.size() - 1), work, t1.ncf),
                testing::ExitedWithCode(1), "result array shorter than the matrix");
    EXPECT_EXIT(call(0, 0, result, std::span<double>(work).first(work.size() - 1), t1.ncf), testing::ExitedWithCode(1),
                "work area too short");
    // With ncf1 = 25 the result array is more than long enough, so the call gets past the length
    // check and fails on the shells, which fill 26 functions.
    EXPECT_EXIT(call(0, 0, result, work, t1.ncf - 1), testing::ExitedWithCode(1), "shell functions beyond ncf1");
    // Called directly, because the helper does not let the directions vary; 4 lies just above the
    // allowed range.
    EXPECT_EXIT(zam::inton2b(zam::kind_secmom, 0, result, t1.inx, t2.inx, 1, 4, t1.basdat, t2.basdat, p.xyz, p.charges,
                             t1.ncs, t2.ncs, t1.ncf, t2.ncf, work),
                testing::ExitedWithCode(1), "Cartesian directions are wrong, <1 or >3");
}

} // namespace
