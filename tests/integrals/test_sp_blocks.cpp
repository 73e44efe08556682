// Blocks with sp shells through the contraction and ordering stages of the
// general selectors: primitive (e0|f0) batches made by the long-double
// oracle (p coefficients on the sp shells, as the recurrence stage leaves
// them), contracted with contseg (summed level and sp-split buffers),
// reserved with memrecur and memcontr, ordered with blkorder; every
// integral of the block against the oracle's contracted integrals, on both
// routes, and the pool's request count back at its start; also with a
// quartet dropped from the first batch (its slots cleared by zerodrop, the
// buffers poisoned beforehand). A further check
// runs the same quartets with the sp shells split into an s and a p shell
// (the pair order kept by swapping a pair where the split needs it) and
// compares function by function.
//
// The sp shells take the exponents and the s and p coefficients of the
// oxygen 6-31G valence shell (/usr/share/psi4/basis/6-31g.gbs); the
// coefficients multiply unnormalised primitives on both sides, so the
// comparison does not depend on a normalisation convention.
#include "blocking_fixture.hpp"
#include "integrals/blocks/blkorder.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/memcontr.hpp"
#include "integrals/blocks/memrecur.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/blocks/zerodrop.hpp"
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using oracle::real;

// One shell of a pair: class (1 s, 2 p, 3 sp, 4 d), exponents and the
// coefficients of its s and p functions (only cs for s, cp for p and d).
struct TShell {
    int cls = 1;
    std::vector<real> exps;
    std::vector<real> cs, cp;
};

// The coefficient the recurrence stage folds into the batch.
real batch_coef(const TShell& s, std::size_t i)
{
    return s.cls == 1 ? s.cs[i] : s.cp[i];
}

int level(int cls)
{
    return cls == 1 ? 1 : cls <= 3 ? 2 : cls - 1;
}

// The functions of a shell: powers and the coefficient set (s or p) each
// uses. An sp shell: s, then x, y, z.
struct Fun {
    oracle::Pow pow;
    bool s_part;
};

std::vector<Fun> functions(int cls)
{
    std::vector<Fun> f;
    if (cls == 3)
        f.push_back({{0, 0, 0}, true});
    const int l = cls == 1 ? 0 : cls <= 3 ? 1 : cls - 2;
    for (const oracle::Pow& p : oracle::cartesian_components(l))
        f.push_back({p, cls == 1});
    return f;
}

struct Pair {
    TShell first, second;
    oracle::Point a, b;
};

struct Block {
    zam::Pos4 classes;
    std::vector<Pair> bra, ket;
    std::vector<std::array<int, 2>> quartets; // (bra pair, ket pair), 0-based
};

const std::vector<real> sp_exps = {15.5396160L, 3.5999336L, 1.0137618L};
const std::vector<real> sp_cs = {-0.1107775L, -0.1480263L, 1.1307670L};
const std::vector<real> sp_cp = {0.0708743L, 0.3397528L, 0.7271586L};

// A shell of class cls with np primitives; variant v changes exponents and
// coefficients (route 1: every pair its own). sp shells of variant 0 are
// the 6-31G valence shell.
TShell make_shell(int cls, int np, int v)
{
    TShell s;
    s.cls = cls;
    for (int i = 0; i < np; ++i) {
        const real e = (cls == 3 && np == 3) ? sp_exps[std::size_t(i)] : real(2.7L - 0.8L * i + 0.05L * cls);
        s.exps.push_back(e * (1.0L + 0.07L * v));
        const real cs = (cls == 3 && np == 3) ? sp_cs[std::size_t(i)] : real(0.45L + 0.2L * i);
        const real cp = (cls == 3 && np == 3) ? sp_cp[std::size_t(i)] : real(0.6L - 0.1L * i);
        s.cs.push_back(cs * (1.0L + 0.3L * v));
        s.cp.push_back(cp * (1.0L - 0.15L * v));
    }
    return s;
}

const std::array<oracle::Point, 6> centres = {oracle::Point{0.0L, 0.0L, 0.2217L}, {0.0L, 1.4309L, -0.8867L},
                                              {0.0L, -1.4309L, -0.8867L},       {0.9L, -0.4L, 0.3L},
                                              {-0.7L, 0.2L, 1.25L},             {0.0L, 0.0L, 0.2217L}};

// A block of the classes: three bra and two ket pairs, five quartets;
// route 2 shares the shells of a position, route 1 varies them per pair.
// Pair 0 of each side has both shells on one centre (a zero pair vector).
Block make_block(const zam::Pos4& classes, std::array<int, 4> nprim, bool route1)
{
    Block b;
    b.classes = classes;
    for (int p = 0; p < 3; ++p) {
        const int v = route1 ? p : 0;
        b.bra.push_back({make_shell(classes[0], nprim[0], v), make_shell(classes[1], nprim[1], v + 1),
                         centres[std::size_t(p)], centres[std::size_t(p == 0 ? 5 : (p + 2) % 6)]});
    }
    for (int p = 0; p < 2; ++p) {
        const int v = route1 ? 2 * p : 0;
        b.ket.push_back({make_shell(classes[2], nprim[2], v), make_shell(classes[3], nprim[3], v + 2),
                         centres[std::size_t(p == 0 ? 1 : 4)], centres[std::size_t(p == 0 ? 1 : 2)]});
    }
    b.quartets = {{0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 1}};
    return b;
}

// The oracle's integral of one function quartet of quartet q; without
// the first primitive quartet when skip_first.
real reference(const Block& b, std::size_t q, const std::array<Fun, 4>& f, bool skip_first = false)
{
    const Pair& bp = b.bra[std::size_t(b.quartets[q][0])];
    const Pair& kp = b.ket[std::size_t(b.quartets[q][1])];
    const std::array<const TShell*, 4> sh = {&bp.first, &bp.second, &kp.first, &kp.second};
    auto coef = [&](int p, std::size_t i) {
        const TShell& s = *sh[std::size_t(p)];
        return f[std::size_t(p)].s_part ? s.cs[i] : s.cp[i];
    };
    real sum = 0.0L;
    for (std::size_t i = 0; i < sh[0]->exps.size(); ++i)
        for (std::size_t j = 0; j < sh[1]->exps.size(); ++j)
            for (std::size_t k = 0; k < sh[2]->exps.size(); ++k)
                for (std::size_t l = 0; l < sh[3]->exps.size(); ++l)
                    if (!(skip_first && i + j + k + l == 0))
                        sum += coef(0, i) * coef(1, j) * coef(2, k) * coef(3, l) *
                           oracle::eri(f[0].pow, f[1].pow, f[2].pow, f[3].pow, sh[0]->exps[i], sh[1]->exps[j],
                                       sh[2]->exps[k], sh[3]->exps[l], bp.a, bp.b, kp.a, kp.b);
    return sum;
}

// The quartet that screening drops from the first primitive quartet in
// the runs that test the zeroing of its slots (0-based).
constexpr std::int64_t dropped = 1;

// The block through the stages: nbls x ncrtq values, column by ijklpos.
// With drop, the first primitive quartet leaves out quartet `dropped`,
// whose slots are then cleared as the selectors clear them.
std::vector<double> run_block(const Block& b, bool route1, bool drop = false)
{
    zam::IntBlk& blk = zam::intblk();
    blk = zam::IntBlk{};
    blk.where = "fock";
    zam::blkdims(b.classes, "fock");
    zam::BlockDesc& d = blk.desc;
    d.kclass = b.classes; // as blkshells leaves them
    const std::array<const TShell*, 4> s0 = {&b.bra[0].first, &b.bra[0].second, &b.ket[0].first, &b.ket[0].second};
    for (std::size_t p = 0; p < 4; ++p)
        d.kprim[p] = std::int64_t(s0[p]->exps.size());
    d.ngcq = 1;
    d.nppbra = d.kprim[0] * d.kprim[1];
    d.nppket = d.kprim[2] * d.kprim[3];
    const std::int64_t nbls = std::int64_t(b.quartets.size());
    const std::int64_t npbra = std::int64_t(b.bra.size()), npket = std::int64_t(b.ket.size());
    const std::int64_t na = d.kprim[0], nb = d.kprim[1], nc = d.kprim[2], nd = d.kprim[3];
    const std::int64_t requests = zam::memstat().requests;

    // Pair data the stages read: ratios cs/cp, pair lists, pair vectors.
    const std::int64_t rowsb = route1 ? npbra : 1, rowsk = route1 ? npket : 1;
    blk.bra.ratio1 = zam::getmem(rowsb * na);
    blk.bra.ratio2 = zam::getmem(rowsb * nb);
    blk.bra.ratprod = zam::getmem(rowsb * na * nb);
    blk.ket.ratio1 = zam::getmem(rowsk * nc);
    blk.ket.ratio2 = zam::getmem(rowsk * nd);
    blk.ket.ratprod = zam::getmem(rowsk * nc * nd);
    auto fill_ratios = [](const std::vector<Pair>& pairs, const zam::PairArrays& arr, std::int64_t rows) {
        const std::int64_t n1 = std::int64_t(pairs[0].first.exps.size());
        const std::int64_t n2 = std::int64_t(pairs[0].second.exps.size());
        for (std::int64_t p = 0; p < rows; ++p) {
            const Pair& pr = pairs[std::size_t(p)];
            auto ratio = [](const TShell& s, std::int64_t i) {
                return s.cls == 3 ? double(s.cs[std::size_t(i)] / s.cp[std::size_t(i)]) : 1.0e30;
            };
            for (std::int64_t i = 0; i < n1; ++i) {
                zam::work_span(arr.ratio1, rows * n1)[std::size_t(p + rows * i)] = ratio(pr.first, i);
                for (std::int64_t j = 0; j < n2; ++j)
                    zam::work_span(arr.ratprod, rows * n1 * n2)[std::size_t(p + rows * (i * n2 + j))] =
                        ratio(pr.first, i) * ratio(pr.second, j);
            }
            for (std::int64_t j = 0; j < n2; ++j)
                zam::work_span(arr.ratio2, rows * n2)[std::size_t(p + rows * j)] = ratio(pr.second, j);
        }
    };
    fill_ratios(b.bra, blk.bra, rowsb);
    fill_ratios(b.ket, blk.ket, rowsk);
    blk.quart.row = zam::getimem(nbls);
    blk.quart.col = zam::getimem(nbls);
    for (std::int64_t q = 0; q < nbls; ++q) {
        zam::i4view(blk.quart.row, nbls).set(q + 1, b.quartets[std::size_t(q)][0] + 1);
        zam::i4view(blk.quart.col, nbls).set(q + 1, b.quartets[std::size_t(q)][1] + 1);
    }
    const std::int64_t iabv = zam::getmem(3 * npbra), icdv = zam::getmem(3 * npket);
    for (std::int64_t k = 0; k < 3; ++k) {
        for (std::int64_t p = 0; p < npbra; ++p)
            zam::work_span(iabv, 3 * npbra)[std::size_t(p + npbra * k)] =
                double(b.bra[std::size_t(p)].a[std::size_t(k)] - b.bra[std::size_t(p)].b[std::size_t(k)]);
        for (std::int64_t p = 0; p < npket; ++p)
            zam::work_span(icdv, 3 * npket)[std::size_t(p + npket * k)] =
                double(b.ket[std::size_t(p)].a[std::size_t(k)] - b.ket[std::size_t(p)].b[std::size_t(k)]);
    }
    const std::int64_t ikeep = zam::getimem(nbls);
    const std::int64_t own = 11;

    if (drop) {
        // Whatever the buffers held before must not reach the result.
        const zam::MemStat m = zam::memstat();
        for (double& x : zam::work_span(m.top + 1, m.length - m.top))
            x = std::nan("");
    }
    const zam::MemRecurResult mr = zam::memrecur(nbls);
    blk.buf.ibsum = blk.buf.primbuf;
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::span<double> summed = zam::work_span(blk.buf.ibsum, nbls * ncbra * ncket);
    std::vector<double> batch(std::size_t(nbls * ncbra * ncket));
    std::vector<std::int32_t> keep(static_cast<std::size_t>(nbls));
    for (std::int64_t q = 0; q < nbls; ++q)
        keep[std::size_t(q)] = std::int32_t(q + 1);
    const auto& rx = zam::recindex();
    auto pow_of = [&](std::int64_t m) { return oracle::Pow{rx.expo(m, 1), rx.expo(m, 2), rx.expo(m, 3)}; };
    const oracle::Pow zero{0, 0, 0};
    bool first = true;
    std::int64_t iab = 0;
    for (std::int64_t ia = 1; ia <= na; ++ia)
        for (std::int64_t ib = 1; ib <= nb; ++ib) {
            ++iab;
            std::int64_t icd = 0;
            for (std::int64_t ic = 1; ic <= nc; ++ic)
                for (std::int64_t id = 1; id <= nd; ++id) {
                    ++icd;
                    // The batch rows: every quartet, or all but the dropped one.
                    const bool partial = drop && ia + ib + ic + id == 4;
                    std::vector<std::int64_t> rows;
                    for (std::int64_t q = 0; q < nbls; ++q)
                        if (!(partial && q == dropped))
                            rows.push_back(q);
                    const std::int64_t nkept = std::int64_t(rows.size());
                    for (std::int64_t h = 0; h < nkept; ++h) {
                        const std::int64_t q = rows[std::size_t(h)];
                        keep[std::size_t(h)] = std::int32_t(q + 1);
                        zam::i4view(ikeep, nbls).set(h + 1, std::int32_t(q + 1));
                        const Pair& bp = b.bra[std::size_t(b.quartets[std::size_t(q)][0])];
                        const Pair& kp = b.ket[std::size_t(b.quartets[std::size_t(q)][1])];
                        const std::size_t i = std::size_t(ia - 1), j = std::size_t(ib - 1), k = std::size_t(ic - 1),
                                          l = std::size_t(id - 1);
                        const real c = batch_coef(bp.first, i) * batch_coef(bp.second, j) *
                                       batch_coef(kp.first, k) * batch_coef(kp.second, l);
                        for (std::int64_t f = 1; f <= ncket; ++f)
                            for (std::int64_t e = 1; e <= ncbra; ++e)
                                batch[std::size_t(h + nkept * ((e - 1) + ncbra * (f - 1)))] =
                                    double(c * oracle::eri(pow_of(e), zero, pow_of(f), zero, bp.first.exps[i],
                                                           bp.second.exps[j], kp.first.exps[k], kp.second.exps[l],
                                                           bp.a, bp.b, kp.a, kp.b));
                    }
                    zam::SegBatch sb;
                    sb.prims = {ia, ib, ic, id, iab, icd};
                    sb.route1 = route1;
                    sb.npbra = npbra;
                    sb.npket = npket;
                    if (first && nkept < nbls)
                        zam::zerodrop(nbls, nkept, nbls - nkept, ncbra, ncket, ikeep, 1, 1);
                    zam::contseg(first, d, "fock", nbls, nkept, batch, summed,
                                 std::span<const std::int32_t>(keep).first(std::size_t(nkept)), sb);
                    EXPECT_FALSE(first);
                }
        }
    zam::retmem(3);
    const std::int64_t ncon = zam::memcontr(nbls);
    zam::OrderBuffers& ob = zam::orderbufs();
    ob.ibqbra = blk.quart.row;
    ob.ibqket = blk.quart.col;
    ob.ibabv = iabv;
    ob.ibcdv = icdv;
    ob.ibtrk = zam::contrbufs().cbuf[11];
    ob.ibtrb = zam::contrbufs().cbuf[8];
    zam::blkorder(nbls, d.ncbra, d.ncket, npbra, npket, 1);
    const std::span<double> res = zam::work_span(blk.buf.contrbuf, nbls * d.ncrtq);
    std::vector<double> out(res.begin(), res.end());
    zam::retmem(mr.count + ncon - 3);
    zam::retmem(1 + own);
    EXPECT_EQ(zam::memstat().requests, requests);
    return out;
}

struct SpCase {
    zam::Pos4 classes;
    std::array<int, 4> nprim;
};

std::string case_name(const SpCase& c)
{
    static const char* names[] = {"", "s", "p", "sp", "d"};
    std::string n;
    for (int p = 0; p < 4; ++p)
        n += std::string(p == 2 ? "|" : p ? " " : "(") + names[c.classes[std::size_t(p)]];
    return n + ")";
}

// Every function quartet of every quartet against the oracle.
void check_block(const SpCase& c, bool route1, bool drop = false)
{
    const Block b = make_block(c.classes, c.nprim, route1);
    const std::vector<double> got = run_block(b, route1, drop);
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::int64_t nbls = std::int64_t(b.quartets.size());
    const std::array<std::vector<Fun>, 4> fun = {functions(c.classes[0]), functions(c.classes[1]),
                                                 functions(c.classes[2]), functions(c.classes[3])};
    for (std::int64_t q = 0; q < nbls; ++q)
        for (std::size_t i1 = 0; i1 < fun[0].size(); ++i1)
            for (std::size_t i2 = 0; i2 < fun[1].size(); ++i2)
                for (std::size_t i3 = 0; i3 < fun[2].size(); ++i3)
                    for (std::size_t i4 = 0; i4 < fun[3].size(); ++i4) {
                        const std::int64_t col =
                            ((std::int64_t(i1) * d.ncrt[1] + std::int64_t(i2)) * d.ncrt[2] + std::int64_t(i3)) *
                                d.ncrt[3] +
                            std::int64_t(i4);
                        const real ref = reference(b, std::size_t(q), {fun[0][i1], fun[1][i2], fun[2][i3], fun[3][i4]},
                                                   drop && q == dropped);
                        EXPECT_NEAR(got[std::size_t(q + nbls * col)], double(ref),
                                    1e-11 * std::max(1.0L, std::fabs(ref)))
                            << case_name(c) << (route1 ? " route 1" : " route 2") << " quartet " << q << " functions "
                            << i1 << i2 << i3 << i4;
                    }
}

// Classes with one to four sp shells in every position the pair order
// allows (an sp shell first in a pair has an s, p or sp partner), with and
// without the transfer on each side.
const SpCase sp_cases[] = {
    {{3, 2, 1, 1}, {3, 2, 1, 2}}, {{3, 1, 2, 1}, {3, 1, 2, 1}}, {{4, 3, 1, 1}, {2, 3, 1, 1}},
    {{2, 1, 3, 2}, {1, 2, 3, 1}}, {{4, 1, 4, 3}, {1, 1, 2, 3}}, {{4, 2, 2, 3}, {1, 2, 1, 3}},
    {{3, 1, 4, 1}, {3, 2, 1, 1}}, {{3, 3, 1, 1}, {3, 3, 2, 1}}, {{3, 3, 2, 1}, {3, 3, 1, 1}},
    {{4, 3, 3, 1}, {1, 3, 3, 2}}, {{3, 2, 3, 1}, {3, 1, 3, 1}}, {{2, 3, 2, 3}, {1, 3, 2, 3}},
    {{3, 1, 3, 1}, {3, 1, 3, 1}}, {{3, 3, 3, 1}, {3, 3, 3, 1}}, {{3, 3, 2, 3}, {3, 3, 1, 3}},
    {{3, 2, 3, 3}, {3, 1, 3, 3}}, {{4, 3, 3, 3}, {1, 3, 3, 3}}, {{3, 3, 3, 3}, {3, 3, 3, 3}},
};

class SpBlocks : public ::testing::TestWithParam<SpCase> {};

TEST_P(SpBlocks, EveryIntegralMatchesTheOracleOnBothRoutes)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    check_block(GetParam(), false);
    check_block(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(SpShells, SpBlocks, ::testing::ValuesIn(sp_cases));

// A quartet left out of the first primitive quartet: its slots in the
// summed-level and every sp-split buffer start from zero (zerodrop), and
// the later batches add the rest.
TEST(SpBlocks, AQuartetDroppedFromTheFirstBatchStartsFromZero)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    for (const SpCase& c : {SpCase{{3, 2, 1, 1}, {2, 2, 1, 2}}, SpCase{{4, 3, 3, 1}, {1, 2, 2, 2}},
                            SpCase{{3, 3, 3, 3}, {2, 2, 1, 2}}})
        for (const bool route1 : {false, true})
            check_block(c, route1, true);
}

// The block with every sp shell split into an s and a p shell: each
// combination of parts runs as a block without sp shells (a pair whose
// split breaks the pair order swapped), and its integrals are those of the
// sp block's functions of that combination.
TEST(SpBlocks, SplittingTheSpShellsGivesTheSameIntegrals)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    for (const SpCase& c : {SpCase{{3, 3, 2, 1}, {3, 3, 1, 1}}, SpCase{{4, 3, 3, 1}, {1, 3, 3, 2}},
                            SpCase{{3, 3, 3, 3}, {3, 3, 3, 1}}}) {
        const Block b = make_block(c.classes, c.nprim, false);
        const std::vector<double> whole = run_block(b, false);
        const zam::Pos4 ncrt = zam::intblk().desc.ncrt;
        const std::int64_t nbls = std::int64_t(b.quartets.size());
        int nsp = 0;
        for (int p = 0; p < 4; ++p)
            nsp += c.classes[std::size_t(p)] == 3 ? 1 : 0;
        for (int mask = 0; mask < (1 << nsp); ++mask) {
            // The part each sp position takes, by the mask bits (1: s).
            std::array<bool, 4> s_part{};
            Block split = b;
            for (int p = 0, bit = 0; p < 4; ++p)
                if (c.classes[std::size_t(p)] == 3) {
                    s_part[std::size_t(p)] = ((mask >> bit++) & 1) != 0;
                    split.classes[std::size_t(p)] = s_part[std::size_t(p)] ? 1 : 2;
                }
            auto set_part = [&](TShell& s, bool sp, bool spart) {
                if (sp)
                    s.cls = spart ? 1 : 2;
                if (sp && !spart)
                    s.cs = s.cp; // a p shell carries its coefficients in cp
            };
            for (Pair& pr : split.bra) {
                set_part(pr.first, c.classes[0] == 3, s_part[0]);
                set_part(pr.second, c.classes[1] == 3, s_part[1]);
            }
            for (Pair& pr : split.ket) {
                set_part(pr.first, c.classes[2] == 3, s_part[2]);
                set_part(pr.second, c.classes[3] == 3, s_part[3]);
            }
            // Keep the higher level first in each pair.
            const bool swap_bra = level(split.classes[0]) < level(split.classes[1]);
            const bool swap_ket = level(split.classes[2]) < level(split.classes[3]);
            if (swap_bra) {
                std::swap(split.classes[0], split.classes[1]);
                for (Pair& pr : split.bra) {
                    std::swap(pr.first, pr.second);
                    std::swap(pr.a, pr.b);
                }
            }
            if (swap_ket) {
                std::swap(split.classes[2], split.classes[3]);
                for (Pair& pr : split.ket) {
                    std::swap(pr.first, pr.second);
                    std::swap(pr.a, pr.b);
                }
            }
            const std::vector<double> part = run_block(split, false);
            const zam::Pos4 pcrt = zam::intblk().desc.ncrt;
            // Functions of the split shells in the sp shell's numbering.
            std::array<int, 4> off{}, cnt{};
            for (int p = 0; p < 4; ++p) {
                const bool sp = c.classes[std::size_t(p)] == 3;
                off[std::size_t(p)] = sp && !s_part[std::size_t(p)] ? 1 : 0;
                cnt[std::size_t(p)] = sp ? (s_part[std::size_t(p)] ? 1 : 3) : ncrt[std::size_t(p)];
            }
            for (std::int64_t q = 0; q < nbls; ++q)
                for (int i1 = 0; i1 < cnt[0]; ++i1)
                    for (int i2 = 0; i2 < cnt[1]; ++i2)
                        for (int i3 = 0; i3 < cnt[2]; ++i3)
                            for (int i4 = 0; i4 < cnt[3]; ++i4) {
                                std::array<int, 4> f = {i1, i2, i3, i4};
                                if (swap_bra)
                                    std::swap(f[0], f[1]);
                                if (swap_ket)
                                    std::swap(f[2], f[3]);
                                const std::int64_t pc =
                                    ((std::int64_t(f[0]) * pcrt[1] + f[1]) * pcrt[2] + f[2]) * pcrt[3] + f[3];
                                const std::int64_t wc = ((std::int64_t(i1 + off[0]) * ncrt[1] + i2 + off[1]) * ncrt[2] +
                                                         i3 + off[2]) *
                                                            ncrt[3] +
                                                        i4 + off[3];
                                const double w = whole[std::size_t(q + nbls * wc)];
                                ASSERT_NEAR(part[std::size_t(q + nbls * pc)], w, 1e-12 * std::max(1.0, std::fabs(w)))
                                    << case_name(c) << " parts " << mask;
                            }
        }
    }
}

} // namespace
