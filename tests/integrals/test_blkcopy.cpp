// Reordering of blocks without transfer (blkcopy): the column that every
// summed-level entry and every sp-split entry lands in, on tagged data, and
// a (ds|fs) and a (sd|sp) block whose result matches the oracle.
#include "integrals/blocks/blkcopy.hpp"

#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Tag of a source entry: buffer id, component pair and row.
double tag(int buffer, std::int64_t e, std::int64_t f, std::int64_t row)
{
    return buffer * 1.0e6 + e * 1.0e3 + f * 10.0 + row;
}

struct CopyCase {
    zam::Pos4 classes;
    // Expected source of result column (x, y): 0 S(e, f), 1 B(1, f), 2 K(e, 1), 3 P.
    bool bra_sp, ket_sp;
};

class BlkCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BlkCopy, EveryColumnFromItsSource)
{
    const CopyCase c = GetParam();
    zam::datlog(5);
    zam::blkdims(c.classes, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const std::int64_t n = 3;
    const std::int64_t tbra = zam::cumcomp(d.lmxbra), tket = zam::cumcomp(d.lmxket);
    std::vector<double> s(std::size_t(n * d.ncbra * d.ncket)), b(std::size_t(n * tbra * d.ncket)),
        k(std::size_t(n * d.ncbra * tket)), p(std::size_t(n) + 0);
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t e = 1; e <= d.ncbra; ++e)
            for (std::int64_t f = 1; f <= d.ncket; ++f) {
                s[std::size_t(((e - 1) + (f - 1) * d.ncbra) * n + r)] = tag(0, e, f, r);
                if (e <= tbra)
                    b[std::size_t(((e - 1) + (f - 1) * tbra) * n + r)] = tag(1, e, f, r);
                if (f <= tket)
                    k[std::size_t(((e - 1) + (f - 1) * d.ncbra) * n + r)] = tag(2, e, f, r);
            }
        p[std::size_t(r)] = tag(3, 1, 1, r);
    }
    std::vector<double> res(std::size_t(n * d.ncrtq), std::nan(""));
    zam::blkcopy(d, n, res, s, b, k, p, tbra);

    const std::int64_t nx = d.ncbra - d.ifbra + 1, ny = d.ncket - d.ifket + 1;
    ASSERT_EQ(nx * ny, d.ncrtq);
    for (std::int64_t x = 1; x <= nx; ++x)
        for (std::int64_t y = 1; y <= ny; ++y) {
            const std::int64_t e = d.ifbra + x - 1, f = d.ifket + y - 1;
            const bool sbra = c.bra_sp && x == 1, sket = c.ket_sp && y == 1;
            for (std::int64_t r = 0; r < n; ++r) {
                const double want = sbra && sket ? tag(3, 1, 1, r)
                                    : sbra       ? tag(1, 1, f, r)
                                    : sket       ? tag(2, e, 1, r)
                                                 : tag(0, e, f, r);
                EXPECT_EQ(res[std::size_t(((x - 1) * ny + y - 1) * n + r)], want) << "x " << x << " y " << y;
            }
        }
}

// Classes: s 1, p 2, sp 3, d 4, f 5.
INSTANTIATE_TEST_SUITE_P(Blocks, BlkCopy,
                         ::testing::Values(CopyCase{{1, 1, 1, 1}, false, false}, CopyCase{{2, 1, 1, 1}, false, false},
                                           CopyCase{{2, 1, 1, 2}, false, false},
                                           CopyCase{{1, 2, 2, 1}, false, false},
                                           CopyCase{{3, 1, 1, 1}, true, false}, CopyCase{{1, 3, 1, 1}, true, false},
                                           CopyCase{{3, 1, 3, 1}, true, true}, CopyCase{{1, 3, 1, 3}, true, true},
                                           CopyCase{{4, 1, 3, 1}, false, true}, CopyCase{{5, 1, 1, 4}, false, false}));

TEST(BlkCopy, DsFsMatchesOracle)
{
    using oracle::real;
    zam::datlog(5);
    for (const zam::Pos4 classes : {zam::Pos4{4, 1, 5, 1}, zam::Pos4{1, 4, 1, 2}}) {
        zam::blkdims(classes, "fock");
        const zam::BlockDesc d = zam::intblk().desc;
        std::array<oracle::ContractedShell, 4> sh;
        const std::array<oracle::Point, 4> centres = {oracle::Point{0.1L, 0.0L, 0.2L}, {0.0L, 1.1L, -0.4L},
                                                      {0.8L, -0.3L, 0.5L}, {-0.6L, 0.4L, 1.0L}};
        for (std::size_t q = 0; q < 4; ++q)
            sh[q] = {zam::class_level(classes[q]) - 1, centres[q], {1.1L + 0.2L * q, 0.35L}, {0.7L, 0.4L}};
        // The shell of level > 1 sits on the first or second position; the
        // summed-level entries are (e f) with e, f over the larger shell of
        // each pair and the other (s) shell at its own centre.
        std::vector<double> s(std::size_t(d.ncbra * d.ncket), 0.0);
        const auto& rx = zam::recindex();
        for (std::int64_t e = d.ifbra; e <= d.ncbra; ++e)
            for (std::int64_t f = d.ifket; f <= d.ncket; ++f) {
                real sum = 0.0L;
                const oracle::Pow pe{rx.expo(e, 1), rx.expo(e, 2), rx.expo(e, 3)};
                const oracle::Pow pf{rx.expo(f, 1), rx.expo(f, 2), rx.expo(f, 3)};
                const oracle::Pow z{0, 0, 0};
                const bool b1 = d.klvl[0] >= d.klvl[1], k1 = d.klvl[2] >= d.klvl[3];
                for (std::size_t i = 0; i < 2; ++i)
                    for (std::size_t j = 0; j < 2; ++j)
                        for (std::size_t k = 0; k < 2; ++k)
                            for (std::size_t l = 0; l < 2; ++l)
                                sum += sh[0].coefs[i] * sh[1].coefs[j] * sh[2].coefs[k] * sh[3].coefs[l] *
                                       oracle::eri(b1 ? pe : z, b1 ? z : pe, k1 ? pf : z, k1 ? z : pf, sh[0].exps[i],
                                                   sh[1].exps[j], sh[2].exps[k], sh[3].exps[l], sh[0].centre,
                                                   sh[1].centre, sh[2].centre, sh[3].centre);
                s[std::size_t((e - 1) + (f - 1) * d.ncbra)] = double(sum);
            }
        std::vector<double> res(std::size_t(d.ncrtq), std::nan(""));
        zam::blkcopy(d, 1, res, s, {}, {}, {}, zam::cumcomp(d.lmxbra));
        const std::vector<real> ref = oracle::eri_block(sh[0], sh[1], sh[2], sh[3]);
        for (std::int64_t c = 0; c < d.ncrtq; ++c)
            EXPECT_NEAR(res[std::size_t(c)], double(ref[std::size_t(c)]), 1e-11 * std::max(1.0L, std::fabs(ref[std::size_t(c)])));
    }
}

TEST(BlkCopyDeath, BlockNeedingTransferIsFatal)
{
    zam::datlog(2);
    zam::blkdims({2, 2, 1, 1}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> buf(1000, 0.0);
    EXPECT_EXIT(zam::blkcopy(d, 1, buf, buf, buf, buf, buf, 4), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
}

} // namespace
