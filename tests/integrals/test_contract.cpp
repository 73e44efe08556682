// Segmented contraction of "fock" and "shif" blocks (sgacc1, contseg):
// store and add calls with full and partial kept lists against a plain sum
// over the component region (picked by degree), the quartets the first call
// does not keep cleared in it, untouched words outside it;
// and the chain primitive batches -> contraction -> transfer against the
// oracle's contracted blocks.
#include "integrals/blocks/contract.hpp"

#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/recindex.hpp"
#include "lane_copies.hpp"
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

int degree(std::int64_t m)
{
    const auto& rx = zam::recindex();
    return rx.expo(m, 1) + rx.expo(m, 2) + rx.expo(m, 3);
}

struct AccCase {
    zam::Pos4 classes;
    const char* task;
    std::int64_t nbls;
    std::vector<std::vector<std::int32_t>> keeps; // one kept list per call
};

class Sgacc1 : public ::testing::TestWithParam<AccCase> {};

void sums_kept_rows(const AccCase& c);

// The ascending quartets of the ranges [first, last].
std::vector<std::int32_t> ranges(std::initializer_list<std::array<std::int32_t, 2>> r)
{
    std::vector<std::int32_t> m;
    for (const auto& [a, b] : r)
        for (std::int32_t q = a; q <= b; ++q)
            m.push_back(q);
    return m;
}

// The first call also clears the quartets it does not keep, over the
// region only. The four-lane copy (where the processor runs it) and the
// portable code give the same words.
TEST_P(Sgacc1, SumsKeptRowsOverRegion)
{
    lane_copies::each([this](bool) { sums_kept_rows(GetParam()); });
}

void sums_kept_rows(const AccCase& c)
{
    zam::datlog(5);
    zam::blkdims(c.classes, c.task);
    const zam::BlockDesc d = zam::intblk().desc;
    const std::int64_t nb = c.nbls, ncb = d.ncbra, nck = d.ncket;
    const double sentinel = 7.25;
    std::vector<double> s(std::size_t(nb * ncb * nck), sentinel);
    std::vector<double> ref(s.size(), sentinel);
    // Bra and ket degrees of the plain region: the pair's larger shell up to
    // the sum of both momenta; "shif" adds one degree on one side.
    const int lo_b = d.lmxbra - 1, lo_k = d.lmxket - 1;
    const int up = std::string_view(c.task) == "shif" ? 1 : 0;
    const int top_b = d.klvl[0] + d.klvl[1] - 2, top_k = d.klvl[2] + d.klvl[3] - 2;
    auto in_region = [&](std::int64_t e, std::int64_t f) {
        const int de = degree(e), df = degree(f);
        if (de < lo_b || df < lo_k)
            return false;
        return (de > top_b ? de - top_b : 0) + (df > top_k ? df - top_k : 0) <= up;
    };
    bool first = true;
    std::vector<bool> touched(std::size_t(nb), false);
    for (std::size_t call = 0; call < c.keeps.size(); ++call) {
        const std::vector<std::int32_t>& keep = c.keeps[call];
        const std::int64_t nk = std::int64_t(keep.size());
        std::vector<double> p(std::size_t(nk * ncb * nck));
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = 0.5 + double((i * 37 + call * 11) % 101) / 7.0;
        if (call == 0)
            for (std::int64_t q = 1; q <= nb; ++q)
                if (std::find(keep.begin(), keep.end(), q) == keep.end())
                    for (std::int64_t f = 1; f <= nck; ++f)
                        for (std::int64_t e = 1; e <= ncb; ++e)
                            if (in_region(e, f))
                                ref[std::size_t(((e - 1) + (f - 1) * ncb) * nb + q - 1)] = 0.0;
        for (std::int64_t f = 1; f <= nck; ++f)
            for (std::int64_t e = 1; e <= ncb; ++e)
                if (in_region(e, f))
                    for (std::int64_t h = 0; h < nk; ++h) {
                        double& r = ref[std::size_t(((e - 1) + (f - 1) * ncb) * nb + keep[std::size_t(h)] - 1)];
                        const double v = p[std::size_t(((e - 1) + (f - 1) * ncb) * nk + h)];
                        r = call == 0 ? v : r + v;
                    }
        const bool was_first = first;
        zam::contseg(first, d, c.task, nb, nk, p, s, keep);
        EXPECT_FALSE(first) << "call " << call << " first was " << was_first;
    }
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(s[i], ref[i]) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Sgacc1,
    ::testing::Values(AccCase{{1, 1, 1, 1}, "fock", 3, {{1, 2, 3}, {1, 2, 3}}},
                      AccCase{{4, 1, 2, 2}, "fock", 4, {{1, 3}, {1, 2, 3, 4}, {2, 4}}},
                      AccCase{{2, 4, 5, 1}, "fock", 5, {{1, 2, 3, 4, 5}, {5}, {1, 3, 4}}},
                      AccCase{{2, 2, 1, 1}, "shif", 3, {{2, 3}, {1, 2, 3}, {1}}},
                      AccCase{{4, 2, 2, 2}, "shif", 2, {{1, 2}, {2}}},
                      AccCase{{1, 4, 2, 1}, "shif", 4, {{4}, {1, 2, 3, 4}}},
                      // Kept lists in runs of consecutive quartets, and one
                      // of single quartets, among whole-block batches of odd
                      // length.
                      AccCase{{4, 2, 2, 2},
                              "fock",
                              23,
                              {ranges({{1, 5}, {8, 15}, {18, 23}}), ranges({{1, 23}}),
                               ranges({{2, 4}, {6, 18}, {21, 21}, {23, 23}}), {1, 3, 9, 22}}},
                      AccCase{{2, 2, 1, 1}, "shif", 19, {ranges({{1, 19}}), ranges({{1, 6}, {9, 19}})}}));

TEST(Sgacc1Death, BadInputIsFatal)
{
    zam::datlog(2);
    zam::blkdims({2, 1, 1, 1}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> buf(100, 0.0);
    std::vector<std::int32_t> keep = {1, 4};
    bool first = true;
    EXPECT_EXIT(zam::sgacc1(first, d, "fock", 3, 2, buf, buf, keep), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
    EXPECT_EXIT(zam::sgacc1(first, d, "forc", 3, 3, buf, buf, keep), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
    EXPECT_EXIT(zam::sgacc1(first, d, "fock", 3, 0, buf, buf, keep), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
    std::vector<double> small(2, 0.0);
    EXPECT_EXIT(zam::sgacc1(first, d, "fock", 3, 3, buf, small, keep), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
    // A gradient batch needs its exponent factors.
    EXPECT_EXIT(zam::contseg(first, d, "forc", 3, 3, buf, buf, keep), ::testing::ExitedWithCode(1),
                "without exponent factors");
    // A block with an sp shell needs the primitive quartet of the batch.
    zam::blkdims({3, 2, 1, 1}, "fock");
    const zam::BlockDesc dsp = zam::intblk().desc;
    const std::vector<std::int32_t> all = {1, 2, 3};
    EXPECT_EXIT(zam::contseg(first, dsp, "fock", 3, 3, buf, buf, all), ::testing::ExitedWithCode(1),
                "spcont");
}

// Primitive batches of two quartets (coefficients folded in), contracted
// over all primitive quartets and transferred, against the oracle.
TEST(Contseg, ChainMatchesOracle)
{
    using oracle::real;
    for (const zam::Pos4 classes : {zam::Pos4{2, 2, 4, 1}, zam::Pos4{4, 2, 2, 2}, zam::Pos4{5, 4, 2, 1}}) {
        zam::datlog(5);
        zam::blkdims(classes, "fock");
        const zam::BlockDesc d = zam::intblk().desc;
        const std::int64_t nb = 2;
        std::array<std::array<oracle::ContractedShell, 4>, 2> qs;
        const std::array<oracle::Point, 5> centres = {oracle::Point{0.0L, 0.0L, 0.0L}, {0.0L, 1.43L, -1.1L},
                                                      {0.9L, -0.4L, 0.3L}, {-0.7L, 0.2L, 1.25L}, {1.2L, 0.5L, -0.6L}};
        for (std::size_t q = 0; q < 2; ++q)
            for (std::size_t i = 0; i < 4; ++i)
                qs[q][i] = {zam::class_level(classes[i]) - 1, centres[(q + 2 * i) % 5],
                            {2.1L + 0.3L * i, 0.5L + 0.1L * q}, {0.55L, 0.5L}};
        std::vector<double> s(std::size_t(nb * d.ncbra * d.ncket), 0.0);
        std::vector<double> p(s.size());
        bool first = true;
        const oracle::Pow z{0, 0, 0};
        const auto& rx = zam::recindex();
        for (int ia = 0; ia < 2; ++ia)
            for (int jb = 0; jb < 2; ++jb)
                for (int kc = 0; kc < 2; ++kc)
                    for (int ld = 0; ld < 2; ++ld) {
                        for (std::int64_t f = 1; f <= d.ncket; ++f)
                            for (std::int64_t e = 1; e <= d.ncbra; ++e)
                                for (std::size_t q = 0; q < 2; ++q) {
                                    const auto& sh = qs[q];
                                    const real cc = sh[0].coefs[ia] * sh[1].coefs[jb] * sh[2].coefs[kc] * sh[3].coefs[ld];
                                    p[std::size_t(((e - 1) + (f - 1) * d.ncbra) * nb) + q] = double(
                                        cc * oracle::eri({rx.expo(e, 1), rx.expo(e, 2), rx.expo(e, 3)}, z,
                                                         {rx.expo(f, 1), rx.expo(f, 2), rx.expo(f, 3)}, z,
                                                         sh[0].exps[ia], sh[1].exps[jb], sh[2].exps[kc],
                                                         sh[3].exps[ld], sh[0].centre, sh[1].centre, sh[2].centre,
                                                         sh[3].centre));
                                }
                        const std::vector<std::int32_t> keep = {1, 2};
                        zam::contseg(first, d, "fock", nb, nb, p, s, keep);
                    }
        std::vector<double> pvb(6), pvk(6);
        for (std::size_t q = 0; q < 2; ++q)
            for (std::size_t k = 0; k < 3; ++k) {
                pvb[k * 2 + q] = double(qs[q][0].centre[k] - qs[q][1].centre[k]);
                pvk[k * 2 + q] = double(qs[q][2].centre[k] - qs[q][3].centre[k]);
            }
        const zam::HrrSizes hz = zam::hrrsizes(d);
        std::vector<double> w(std::size_t(hz.wwords(nb))), t(std::size_t(hz.twords(nb, d.ncket)));
        std::vector<double> r(std::size_t(nb * d.ncrtq), std::nan(""));
        zam::blkhrr(d, r, s, w, t, nb, pvb, pvk);
        for (std::size_t q = 0; q < 2; ++q) {
            const std::vector<real> ref = oracle::eri_block(qs[q][0], qs[q][1], qs[q][2], qs[q][3]);
            for (std::int64_t c = 0; c < d.ncrtq; ++c)
                EXPECT_NEAR(r[std::size_t(c * nb) + q], double(ref[std::size_t(c)]),
                            1e-11 * std::max(1.0L, std::fabs(ref[std::size_t(c)])));
        }
    }
}

} // namespace
