// The first-derivative road of a gradient task below the block driver:
// the one-centre quartet filter, the four-section contraction kernels
// (segmented and general), the derivative kernel derbuild1 with its area
// checks, and the preparation of the gradient transfer (forcprep). Expected
// values are written out by hand from the component numbering (s 1; x y z
// 2-4; xx yy zz xy xz yz 5-10).
#include "blocking_fixture.hpp"
#include "integrals/blocks/blkorder.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/contgen.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/derint.hpp"
#include "integrals/blocks/hrrd.hpp"
#include "integrals/blocks/memrecur.hpp"
#include "integrals/setup/recindex.hpp"
#include "oracle_eri_vrr.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Output arrays start at this value and are compared exactly, so a slot that a kernel must leave
// alone shows any write. The test inputs and the expected zeros never equal it.
constexpr double untouched = -999.0;

// ---- skip1cen ----

// Four shells on atoms 1, 1, 2, 1 and the packed pairs below; pair block 1
// lists pairs 1..4, pair block 2 the two-centre pairs 5, 6.
struct FilterFixture {
    // Both members view words of the work pool, so a fixture is usable only until the next run is
    // set up.
    zam::InxTable inx;
    zam::PairBlocks blocks;
    FilterFixture()
    {
        blocking_test::fresh_run();
        const std::array<std::int32_t, 4> atoms = {1, 1, 2, 1};
        inx = zam::InxTable(zam::i4view(zam::getimem(4 * zam::inx_words), 4 * zam::inx_words));
        // Only word 2 of each shell record, the atom, is written: the filter is tested on atom
        // numbers alone.
        for (std::int64_t s = 1; s <= 4; ++s)
            inx.set(s, 2, atoms[std::size_t(s - 1)]);
        // Pairs: 1 (1,1) atom 1; 2 (3,3) atom 2; 3 (3,1) two atoms;
        // 4 (4,2) atom 1; 5 (3,2), 6 (4,3) two atoms.
        const std::array<std::int32_t, 6> first = {1, 3, 3, 4, 3, 4}, second = {1, 3, 1, 2, 2, 3};
        blocks.npb = 2;
        blocks.pairsh1 = zam::i4view(zam::getimem(6), 6);
        blocks.pairsh2 = zam::i4view(zam::getimem(6), 6);
        for (std::int64_t p = 1; p <= 6; ++p) {
            blocks.pairsh1.set(p, first[std::size_t(p - 1)]);
            blocks.pairsh2.set(p, second[std::size_t(p - 1)]);
        }
        blocks.npair = zam::i4view(zam::getimem(2), 2);
        blocks.list = zam::i4view(zam::getimem(8), 8);
        // With npb = 2, odd entries belong to pair block 1 and even entries to block 2. Block 1
        // reads 1, 2, 3, 4 and block 2 reads 5, 6; the zeros fill positions 3 and 4, which block 2
        // does not have.
        const std::array<std::int32_t, 8> list = {1, 5, 2, 6, 3, 0, 4, 0}; // (k - 1) npb + block
        for (std::int64_t i = 1; i <= 8; ++i)
            blocks.list.set(i, list[std::size_t(i - 1)]);
    }
    // Runs the filter on bra positions g..h of pair block e against ket positions k1..k2 of pair
    // block f; k2 = 0 asks for the triangle of the bra positions with themselves. The argument
    // order differs from that of QuartetFilterArgs, which takes e, f, g, h.
    std::vector<std::int32_t> run(std::int64_t e, std::int64_t g, std::int64_t h, std::int64_t f, std::int64_t k1,
                                  std::int64_t k2)
    {
        const std::int64_t nbra = h - g + 1;
        const std::int64_t nketblk = k2 == 0 ? 0 : k2 - k1 + 1;
        const std::int64_t nket = nketblk == 0 ? nbra : nketblk;
        // Positions 1..4 as a triangle give 4 x 5 / 2 = 10 quartets; 1..2 against 3..4 give 2 x 2
        // = 4.
        const std::int64_t nq = nketblk == 0 ? nbra * (nbra + 1) / 2 : nbra * nket;
        // Every quartet starts as kept, so a 0 in the returned vector can only come from the
        // filter.
        const zam::I4View flags = zam::i4view(zam::getimem(nq), nq);
        for (std::int64_t q = 1; q <= nq; ++q)
            flags.set(q, 1);
        const zam::QuartetFilterArgs args{inx, blocks, nbra, nket, nketblk, e, f, g, h, k1, k2, flags,
                                          zam::getimem(nbra), zam::getimem(nket)};
        zam::skip1cen(args);
        std::vector<std::int32_t> out;
        for (std::int64_t q = 1; q <= nq; ++q)
            out.push_back(flags.get(q));
        return out;
    }
};

// Flags are read row by row with the ket running fastest. In the triangle, quartet (i, j) stands
// at i(i - 1)/2 + j, so the seventh flag is pair 4 against pair 1, both on atom 1, and must be 0.
TEST(Skip1cen, DropsExactlyTheQuartetsOfOneAtom)
{
    FilterFixture fx;
    // Diagonal super-block of pairs 1..4: (11|11) and (33|33) and the
    // pair on atom 1 with both pairs on atom 1 go; a pair on atom 2 against
    // one on atom 1 stays, and the two-centre pair stays even against itself.
    EXPECT_EQ(fx.run(1, 1, 4, 1, 1, 0), (std::vector<std::int32_t>{0, 1, 0, 1, 1, 1, 0, 1, 1, 0}));
    // Off-diagonal: bra pairs 1, 2 against ket pairs 3, 4.
    EXPECT_EQ(fx.run(1, 1, 2, 1, 3, 4), (std::vector<std::int32_t>{1, 0, 1, 1}));
    // Only two-centre pairs: every quartet stays.
    EXPECT_EQ(fx.run(2, 1, 2, 2, 1, 2), (std::vector<std::int32_t>{1, 1, 1, 1}));
    // The triangle of two pairs has three quartets. Pair 5 against itself is kept although bra and
    // ket are equal, because the pair spans atoms 2 and 1.
    EXPECT_EQ(fx.run(2, 1, 2, 2, 1, 0), (std::vector<std::int32_t>{1, 1, 1}));
}

// ---- four-section contraction kernels ----

// A (ps|ss) "forc" block as the block loop holds it: levels lowered to 1.
// Section regions: 1 bra 1-4 x ket 1; 2, 3 bra 1-10 x ket 1; 4 bra 1-4 x
// ket 1-4 (ncbra 10, ncket 4).
zam::BlockDesc ps_forc_block()
{
    // The block description is global, so it is replaced by a default one first; nothing from an
    // earlier test's block can then reach blkdims.
    zam::intblk() = zam::IntBlk{};
    zam::blkdims({2, 1, 1, 1}, "forc");
    zam::BlockDesc d = zam::intblk().desc;
    // Only the returned copy is lowered. The global description stays at the raised levels, and
    // the derint1 test depends on that: it reserves buffers at those levels before it calls
    // lshift.
    d.lmxbra = 1;
    d.lmxket = 1;
    return d;
}

// The raised bra p runs through d, 1 + 3 + 6 = 10 components, and the raised ket s runs through p,
// 1 + 3 = 4. The tests that use this block assert or assume these two numbers.
zam::BlockDesc ps_forc()
{
    blocking_test::fresh_run();
    zam::datlog(4);
    return ps_forc_block();
}

// Says whether a component pair belongs to a section's region. The regions follow from what
// derbuild1 reads: sections 2 and 3 need the raised bra, section 4 the raised ket, and section 1
// just the lowered bra. Limits that equal the full range are not tested, so callers must stay
// within 10 x 4.
bool in_section(std::int64_t s, std::int64_t e, std::int64_t f)
{
    if (s == 1)
        return e <= 4 && f == 1;
    if (s == 2 || s == 3)
        return f == 1;
    return e <= 4;
}

// Batch value of row h at (e, f).
double batch(std::int64_t h, std::int64_t e, std::int64_t f)
{
    // Each row and component gets its own nonzero value, so a misplaced element or a wrong zero is
    // visible: row 2 at e = 5, f = 3 is 1 + 2 + 0.05 + 0.003 = 3.053.
    return 1.0 + h + 0.01 * e + 0.001 * f;
}

// Result layout of the segmented kernels: quartet fastest, then bra component, ket component and,
// slowest, the section. The general contraction below uses another order.
struct Sections {
    std::int64_t nbls, ncbra, ncket;
    std::vector<double> r;
    double& at(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t s)
    {
        // All indices count from 1. With 3 quartets and 10 x 4 components a section takes 120
        // words, so q = 2, e = 5, f = 1, s = 3 is word 240 + 12 + 1 = 253.
        return r[std::size_t(q - 1 + nbls * (e - 1 + ncbra * (f - 1 + ncket * (s - 1))))];
    }
};

// Builds a packed primitive batch. Its rows number the kept quartets and not the block's quartets,
// so row 2 may belong to quartet 3; the keep list passed to the kernel makes that link.
std::vector<double> batch_of(std::int64_t nkept, std::int64_t ncbra, std::int64_t ncket)
{
    std::vector<double> p(std::size_t(nkept * ncbra * ncket));
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t h = 1; h <= nkept; ++h)
                p[std::size_t(h - 1 + nkept * (e - 1 + ncbra * (f - 1)))] = batch(h, e, f);
    return p;
}

TEST(Sgacc4, StoreCallsFillTheRegionsAndZeroTheComplement)
{
    const zam::BlockDesc d = ps_forc();
    ASSERT_EQ(d.ncbra, 10);
    ASSERT_EQ(d.ncket, 4);
    const std::int64_t nbls = 3;
    // Entry s - 1 is the factor of section s. Section 1 is never scaled, hence the leading 1.
    const std::array<double, 4> w = {1.0, 2.0, 3.0, 5.0};
    // sgacc4xs: quartets 1 and 3 kept, 2 in the complement.
    {
        // 4 sections x 3 quartets x 40 component pairs make 480 words, all marked so that writes
        // outside a region show up.
        Sections r{nbls, 10, 4, std::vector<double>(std::size_t(4 * nbls * 40), untouched)};
        const std::vector<double> p = batch_of(2, 10, 4);
        const std::vector<std::int32_t> keep = {1, 3}, comp = {2};
        // Two batch rows go to quartets 1 and 3. Quartet 2 has no row, and since a storing call
        // meets old contents in the buffer, it must set that quartet to zero for later calls to
        // add to.
        zam::sgacc4xs(d, nbls, 2, p, r.r, comp, keep, w[1], w[2], w[3]);
        for (std::int64_t s = 1; s <= 4; ++s)
            for (std::int64_t f = 1; f <= 4; ++f)
                for (std::int64_t e = 1; e <= 10; ++e) {
                    SCOPED_TRACE(std::to_string(s) + " " + std::to_string(e) + " " + std::to_string(f));
                    const bool inside = in_section(s, e, f);
                    EXPECT_EQ(r.at(1, e, f, s), inside ? w[std::size_t(s - 1)] * batch(1, e, f) : untouched);
                    EXPECT_EQ(r.at(2, e, f, s), inside ? 0.0 : untouched);
                    // Quartet 3 is the second kept one, so it takes batch row 2.
                    EXPECT_EQ(r.at(3, e, f, s), inside ? w[std::size_t(s - 1)] * batch(2, e, f) : untouched);
                }
    }
    // The full-block store of route 2 and the route-1 member with one
    // factor per row; then an add call of each route into the kept ones.
    for (int route = 1; route <= 2; ++route) {
        SCOPED_TRACE(route);
        Sections r{nbls, 10, 4, std::vector<double>(std::size_t(4 * nbls * 40), untouched)};
        const std::vector<double> p = batch_of(3, 10, 4);
        // Route 1 has one factor per batch row. The first entries equal the fixed factors of route
        // 2; the others differ, so a kernel that reads the wrong row's factor gives a wrong
        // number.
        const std::vector<double> fa = {2.0, 7.0, 11.0}, fb = {3.0, 13.0, 17.0}, fc = {5.0, 19.0, 23.0};
        bool first = true;
        if (route == 2) {
            // All three quartets have a row here, so the full store needs neither a keep list nor
            // a complement.
            zam::sgacc4xfs(d, nbls, 3, p, r.r, 2.0, 3.0, 5.0);
        } else {
            // This member takes the first-call mark by reference and must clear it, or the next
            // primitive quartet would store over the sum instead of adding.
            zam::sgacc4sf(first, d, nbls, 3, p, r.r, fa, fb, fc);
            EXPECT_FALSE(first);
        }
        // A single row is added to quartet 2. Its factors are those of batch row 1, not of quartet
        // 2: in section 2 on route 1 that is 2, not 7.
        const std::vector<double> p2 = batch_of(1, 10, 4);
        const std::vector<std::int32_t> keep = {2};
        if (route == 2)
            zam::sgacc4xa(d, nbls, 1, p2, r.r, keep, 2.0, 3.0, 5.0);
        else
            zam::sgacc4sa(d, nbls, 1, p2, r.r, keep, fa, fb, fc);
        for (std::int64_t s = 1; s <= 4; ++s)
            for (std::int64_t f = 1; f <= 4; ++f)
                for (std::int64_t e = 1; e <= 10; ++e)
                    for (std::int64_t q = 1; q <= 3; ++q) {
                        const std::array<const std::vector<double>*, 3> rows = {&fa, &fb, &fc};
                        const auto weight = [&](std::int64_t h) {
                            return s == 1 ? 1.0 : route == 2 ? w[std::size_t(s - 1)] : (*rows[std::size_t(s - 2)])[std::size_t(h - 1)];
                        };
                        double want = untouched;
                        // On route 1, section 2 of quartet 2 at e = 5, f = 1 is 7 x 3.051 from the
                        // store plus 2 x 2.051 from the add, 25.459. Outside the regions the mark
                        // must survive both calls.
                        if (in_section(s, e, f))
                            want = weight(q) * batch(q, e, f) + (q == 2 ? weight(1) * batch(1, e, f) : 0.0);
                        EXPECT_EQ(r.at(q, e, f, s), want) << s << " " << e << " " << f << " " << q;
                    }
    }
}

// Checks the general contraction through its two states: a first call that stores and a later one
// that adds. Both must pick coefficients by block quartet and exponent factors by primitive index.
TEST(Contgen, GradientSectionsOfAGeneralContraction)
{
    const zam::BlockDesc d = ps_forc();
    const std::int64_t nbls = 3, ngcq = 2, ncbra = 10, ncket = 4;
    std::vector<double> g(std::size_t(ngcq * 4 * nbls * ncbra * ncket), untouched);
    const auto at = [&](std::int64_t l, std::int64_t s, std::int64_t q, std::int64_t e, std::int64_t f) {
        // Here the contraction l runs fastest, then the section, the quartet and the components,
        // so all contractions and sections of one quartet at one component pair lie together in 2
        // x 4 = 8 words.
        return g[std::size_t(l - 1 + ngcq * (s - 1 + 4 * (q - 1 + nbls * (e - 1 + ncbra * (f - 1)))))];
    };
    // Two coefficients per block quartet: 0.5 and 0.25 for quartet 1, 1.5 and 1.25 for quartet 2,
    // 2.5 and 2.25 for quartet 3.
    const std::vector<double> cp = {0.5, 0.25, 1.5, 1.25, 2.5, 2.25}; // (l, q)
    // One entry per primitive of the shell. Primitive indices {1, 1, 1, 1} select 2, 3, 5 and {2,
    // 2, 2, 1} select 4, 6, 10.
    const std::vector<double> xa = {2.0, 4.0}, xb = {3.0, 6.0}, xc = {5.0, 10.0};
    const zam::GradFactors route2{false, xa, xb, xc};
    bool first = true;
    // First primitive quartet: quartet 2 dropped.
    const std::vector<double> p1 = batch_of(2, ncbra, ncket);
    zam::contgen(first, d, "forc", nbls, 2, ncbra, ncket, {1, 1, 1, 1}, ngcq, p1, g, std::vector<std::int32_t>{1, 3}, cp,
                 route2);
    EXPECT_FALSE(first);
    const std::array<double, 4> f1 = {1.0, 2.0, 3.0, 5.0};
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t s = 1; s <= 4; ++s)
                for (std::int64_t l = 1; l <= ngcq; ++l) {
                    // The storing call fills all 10 x 4 component pairs in every section, unlike
                    // the segmented kernels, so no region test appears here.
                    EXPECT_EQ(at(l, s, 1, e, f), f1[std::size_t(s - 1)] * cp[std::size_t(l - 1)] * batch(1, e, f));
                    EXPECT_EQ(at(l, s, 2, e, f), 0.0);
                    // Quartet 3 reads batch row 2 but its own coefficients, cp[4] and cp[5]. For l
                    // = 2, s = 3, e = f = 1 the value is 3 x 2.25 x 3.011 = 20.32425.
                    EXPECT_EQ(at(l, s, 3, e, f), f1[std::size_t(s - 1)] * cp[std::size_t(l + 3)] * batch(2, e, f));
                }
    // A later one keeps only quartet 2, with the second primitives: it adds
    // into quartet 2 over the later regions alone.
    const std::vector<double> p2 = batch_of(1, ncbra, ncket);
    // The snapshot lets the check below cover the whole buffer, including the quartets and regions
    // that the second call must not change.
    const std::vector<double> before = g;
    zam::contgen(first, d, "forc", nbls, 1, ncbra, ncket, {2, 2, 2, 1}, ngcq, p2, g, std::vector<std::int32_t>{2}, cp,
                 route2);
    const std::array<double, 4> f2 = {1.0, 4.0, 6.0, 10.0};
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t s = 1; s <= 4; ++s)
                for (std::int64_t l = 1; l <= ngcq; ++l)
                    for (std::int64_t q = 1; q <= 3; ++q) {
                        const std::size_t i = std::size_t(l - 1 + ngcq * (s - 1 + 4 * (q - 1 + nbls * (e - 1 + ncbra * (f - 1)))));
                        // These are the regions of in_section written out again; an adding call is
                        // held to them even though the store was not.
                        const bool later = s == 1 ? e <= 4 && f == 1 : s == 4 ? e <= 4 : f == 1;
                        // Quartet 2 was stored as zero, so its sum is the bare product. For l = 1,
                        // s = 2 the weight is 4 x 1.5 = 6.
                        const double add = q == 2 && later
                                               ? f2[std::size_t(s - 1)] * cp[std::size_t(l + 1)] * batch(1, e, f)
                                               : 0.0;
                        EXPECT_EQ(g[i], before[i] + add) << l << s << q << e << f;
                    }
}

// ---- derbuild1 ----

struct Sets {
    // Input of derbuild1: four weighted copies of the same integrals, with the set index slowest.
    // Set 1 is unweighted; sets 2, 3 and 4 serve the derivatives on centres A, B and C.
    zam::DerDims n;
    std::vector<double> s;
    // Encodes the indices in the digits, so a wrong read can be recognised from the failing
    // number: q = 1, e = 5, f = 2, g = 1, set 3 gives 3152.1.
    double value(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g, std::int64_t set) const
    {
        return 1000.0 * set + 100.0 * g + 10.0 * e + f + 0.1 * q;
    }
    double get(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g, std::int64_t set) const
    {
        // Must stay in step with the index in the constructor, which writes what this reads. The
        // expected values go through it so that they carry the stored numbers.
        return s[std::size_t(q - 1 + n.nbls * (e - 1 + n.eendr * (f - 1 + n.fendr * (g - 1 + n.ncomb * (set - 1)))))];
    }
    // The dimensions are copied and must be complete before the call, because the storage is sized
    // from them.
    explicit Sets(const zam::DerDims& dims) : n(dims)
    {
        s.resize(std::size_t(4 * n.nbls * n.eendr * n.fendr * n.ncomb));
        for (std::int64_t set = 1; set <= 4; ++set)
            for (std::int64_t g = 1; g <= n.ncomb; ++g)
                for (std::int64_t f = 1; f <= n.fendr; ++f)
                    for (std::int64_t e = 1; e <= n.eendr; ++e)
                        for (std::int64_t q = 1; q <= n.nbls; ++q)
                            s[std::size_t(q - 1 + n.nbls * (e - 1 + n.eendr * (f - 1 + n.fendr * (g - 1 + n.ncomb * (set - 1)))))] =
                                value(q, e, f, g, set);
    }
};

// With s shells on all centres there is nothing to lower, so each derivative is made of raised
// terms alone. The fields of the dimensions that are not set here keep their defaults.
TEST(Derbuild1, SQuartetsTakeTheRaisedComponents)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::DerDims n;
    n.nbls = 2;
    n.eendr = n.fendr = 4;
    n.eend = n.fend = 1;
    const Sets in(n);
    const zam::DerLists none = zam::derlists(1, 1);
    EXPECT_TRUE(none.x.empty() && none.y.empty() && none.z.empty());
    // Nine derivatives for each of two quartets, plus one undifferentiated value per quartet that
    // must be copied from set 1.
    std::vector<double> d(18, untouched), p(2, untouched);
    const std::vector<double> v = {0.5, -1.0, 2.0, 0.0, 3.0, -4.0}; // (q, k)
    zam::derbuild1(n, in.s, 4, d, p, v, none, none);
    for (std::int64_t q = 1; q <= 2; ++q) {
        EXPECT_EQ(p[std::size_t(q - 1)], in.get(q, 1, 1, 1, 1));
        for (std::int64_t k = 1; k <= 3; ++k) {
            // The nine slots run over the direction k outside and the centre inside: A, B, C for
            // x, then for y, then for z.
            const double* dq = d.data() + 9 * (q - 1) + 3 * (k - 1);
            EXPECT_EQ(dq[0], in.get(q, 1 + k, 1, 1, 2));
            // B carries no function in the composite integrals, so raising on B is written as
            // raising on A plus the A - B component times the unraised integral. For q = 1, k = 1:
            // 3121.1 + 0.5 x 3111.1 = 4676.65.
            EXPECT_EQ(dq[1], in.get(q, 1 + k, 1, 1, 3) + v[std::size_t(q - 1 + 2 * (k - 1))] * in.get(q, 1, 1, 1, 3));
            EXPECT_EQ(dq[2], in.get(q, 1, 1 + k, 1, 4));
        }
    }
}

// Covers what s quartets cannot: lowering terms, a second contraction combination, and output
// slots below ebeg, which must be left as they were.
TEST(Derbuild1, LoweringTermsSlabsAndUntouchedSlots)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    // A p bra composite (components 2-4, raised up to 10) and an s ket
    // raised to p; two combinations.
    zam::DerDims n;
    n.nbls = 2;
    n.ncomb = 2;
    n.eendr = 10;
    n.fendr = 4;
    n.eend = 4;
    n.fend = 1;
    n.ebeg = 2;
    const Sets in(n);
    const zam::DerLists bra = zam::derlists(2, 4), ket = zam::derlists(1, 1);
    // A list names the components in 2..4 with a nonzero power in its direction. For a p shell
    // that is one component each, and only these get a lowering term.
    EXPECT_EQ(bra.x, std::vector<std::int32_t>{2});
    EXPECT_EQ(bra.y, std::vector<std::int32_t>{3});
    EXPECT_EQ(bra.z, std::vector<std::int32_t>{4});
    // The output keeps room for component 1 although ebeg is 2: 9 slots x 2 quartets x 4
    // components x 2 combinations.
    std::vector<double> d(std::size_t(9 * 2 * 4 * 2), untouched), p(std::size_t(2 * 4 * 2), untouched);
    const std::vector<double> v = {0.5, -1.0, 2.0, 0.0, 3.0, -4.0};
    zam::derbuild1(n, in.s, 4, d, p, v, bra, ket);
    // e + k for e = x, y, z (rows) and k = x, y, z (columns).
    const int raised[3][3] = {{5, 8, 9}, {8, 6, 10}, {9, 10, 7}};
    for (std::int64_t g = 1; g <= 2; ++g)
        for (std::int64_t q = 1; q <= 2; ++q) {
            // Component 1 lies below ebeg, so its value and its nine derivatives must still hold
            // the mark.
            const std::int64_t e0 = 1;
            EXPECT_EQ(p[std::size_t(q - 1 + 2 * (e0 - 1 + 4 * (g - 1)))], untouched);
            for (std::int64_t c = 0; c < 9; ++c)
                EXPECT_EQ(d[std::size_t(c + 9 * (q - 1 + 2 * (e0 - 1 + 4 * (g - 1))))], untouched);
            for (std::int64_t e = 2; e <= 4; ++e) {
                EXPECT_EQ(p[std::size_t(q - 1 + 2 * (e - 1 + 4 * (g - 1)))], in.get(q, e, 1, g, 1));
                for (std::int64_t k = 1; k <= 3; ++k) {
                    const double* dq = d.data() + 9 * (q - 1 + 2 * (e - 1 + 4 * (g - 1))) + 3 * (k - 1);
                    const int up = raised[e - 2][k - 1];
                    // Lowering a p component gives s, and only along its own direction, where the
                    // power is 1; hence the factor 1 and the read from the unweighted set.
                    const double low = e - 1 == k ? in.get(q, 1, 1, g, 1) : 0.0;
                    // Only centre A carries the p function, so only its slot has the lowering
                    // term. For q = 1, g = 1, e = 2, k = 1: 2151.1 - 1111.1 = 1040.
                    EXPECT_EQ(dq[0], in.get(q, up, 1, g, 2) - low) << g << q << e << k;
                    EXPECT_EQ(dq[1], in.get(q, up, 1, g, 3) + v[std::size_t(q - 1 + 2 * (k - 1))] * in.get(q, e, 1, g, 3));
                    EXPECT_EQ(dq[2], in.get(q, e, 1 + k, g, 4));
                }
            }
        }
}

// The death-test children start from the parent's run (fork): a run set up
// in a child would leave its scratch directory behind.
TEST(Derint1, AreasSmallerThanTheStepAreFatal)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    const auto run = [](bool short_input) {
        // The returned copy is not needed; the call is made to set up the global block that
        // memrecur, lshift and derint1 work on.
        ps_forc_block();
        zam::IntBlk& blk = zam::intblk();
        blk.where = "forc";
        // The buffers are reserved while the levels are still raised, and lshift lowers them
        // afterwards, as derint1 expects the raised sizes as arguments and the lowered ones in the
        // block.
        zam::memrecur(1);
        zam::lshift(1, 1);
        // One word short in each case: the input needs 4 sets x 10 x 4 = 160 words, the output 9
        // derivatives and 1 value for 4 x 1 components, 40 words. Only the recorded sizes shrink,
        // not the reservations.
        if (short_input)
            blk.buf.contrwords = 4 * 10 * 4 - 1;
        else
            blk.buf.primwords = 10 * 4 - 1;
        const std::int64_t iq = zam::getimem(1);
        zam::i4view(iq, 1).set(1, 1);
        zam::derint1(1, 10, 4, 1, 1, iq, zam::getmem(3));
    };
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(1), "input sets larger than their area");
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(1), "derivatives larger than their area");
}

// ---- forcprep ----

TEST(Forcprep, ZeroListsAndPairVectorRows)
{
    blocking_test::fresh_run();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Bra pairs: 1 with A = B, 2 with -0.0, 1.5, NaN, 3 with 2, 0, -1.
    const std::vector<double> abv = {0.0, -0.0, 2.0, 0.0, 1.5, 0.0, 0.0, nan, -1.0};
    // A single ket pair, so every quartet shares one vector and each direction's list is either
    // full or empty.
    const std::vector<double> cdv = {1.0, 0.0, 0.0};
    const std::int64_t nbls = 4;
    const zam::I4View qbra = zam::i4view(zam::getimem(nbls), nbls), qket = zam::i4view(zam::getimem(nbls), nbls);
    // Quartets 2 and 4 share bra pair 2, so the lists must hold quartet numbers and not pair
    // numbers.
    const std::array<std::int32_t, 4> pairs = {1, 2, 3, 2};
    for (std::int64_t q = 1; q <= nbls; ++q) {
        qbra.set(q, pairs[std::size_t(q - 1)]);
        qket.set(q, 1);
    }
    zam::ForcPrep out;
    // The caller provides the lists and counts. Each list has room for all quartets in each of the
    // three directions, since one direction may take them all.
    for (zam::I4View* v : {&out.lzab, &out.lnzab, &out.lzcd, &out.lnzcd})
        *v = zam::i4view(zam::getimem(3 * nbls), 3 * nbls);
    for (zam::I4View* v : {&out.nzab, &out.nnzab, &out.nzcd, &out.nnzcd})
        *v = zam::i4view(zam::getimem(3), 3);
    const std::int64_t requests = zam::memstat().requests;
    zam::forcprep(9, nbls, 3, 1, qbra, qket, abv, cdv, out);
    // Exactly two reservations stay behind, the bra and the ket row blocks, and the caller has to
    // release them.
    EXPECT_EQ(zam::memstat().requests, requests + 2);
    // Lists are interleaved by direction: entry m of direction k stands at k + 3(m - 1). Only the
    // first n(k) entries are read, as the rest have no meaning.
    const auto list = [&](const zam::I4View& n, const zam::I4View& l, std::int64_t k) {
        std::vector<std::int32_t> v;
        for (std::int64_t m = 1; m <= n.get(k); ++m)
            v.push_back(l.get(k + 3 * (m - 1)));
        return v;
    };
    using L = std::vector<std::int32_t>;
    // In x, pair 1 has 0.0 and pair 2 has -0.0. Both compare equal to zero, so quartets 1, 2 and 4
    // are in the zero list and quartet 3 alone is not.
    EXPECT_EQ(list(out.nzab, out.lzab, 1), (L{1, 2, 4}));
    EXPECT_EQ(list(out.nnzab, out.lnzab, 1), (L{3}));
    EXPECT_EQ(list(out.nzab, out.lzab, 2), (L{1, 3}));
    EXPECT_EQ(list(out.nnzab, out.lnzab, 2), (L{2, 4}));
    EXPECT_EQ(list(out.nzab, out.lzab, 3), (L{1}));
    // In z, pair 2 is NaN, which is not equal to zero, so quartets 2 and 4 belong to the nonzero
    // list.
    EXPECT_EQ(list(out.nnzab, out.lnzab, 3), (L{2, 3, 4}));
    EXPECT_EQ(list(out.nnzcd, out.lnzcd, 1), (L{1, 2, 3, 4}));
    EXPECT_EQ(list(out.nzcd, out.lzcd, 2), (L{1, 2, 3, 4}));
    // Nine rows per quartet carry its vector.
    const std::span<const double> pv = zam::work_span(out.ipvbra, 3 * 9 * nbls);
    for (std::int64_t q = 1; q <= nbls; ++q)
        for (std::int64_t c = 0; c < 9; ++c) {
            const std::size_t r = std::size_t(9 * (q - 1) + c);
            // Direction x fills the first 36 words and y the next 36; the source holds three pairs
            // per direction, hence the offset of 3 in the second read. The z rows contain a NaN,
            // which would fail any equality test.
            EXPECT_EQ(pv[r], abv[std::size_t(pairs[std::size_t(q - 1)] - 1)]);
            EXPECT_EQ(pv[r + 9 * nbls], abv[std::size_t(pairs[std::size_t(q - 1)] + 2)]);
        }
    // An empty block still reserves both row blocks.
    zam::forcprep(9, 0, 3, 1, qbra, qket, abv, cdv, out);
    EXPECT_EQ(zam::memstat().requests, requests + 4);
    // Gives back the two row blocks of each of the two calls.
    zam::retmem(4);
}

// ---- second derivatives ----

// W_k[m, l] = 1000 k + 10 m + l for one quartet; bra components s..z and
// the s ket component in the output.
TEST(Der2kern, RowsOfTheFormulas)
{
    // Each checked slot is a formula over the ten weighted sets, numbered as in the Derint2 test:
    // 1 plain, 2 to 4 with 2a, 2b, 2c, 5 to 7 with 4ab, 4ac, 4bc, 8 to 10 with 4aa, 4bb, 4cc.
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::Der2Dims n;
    n.nbls = 1;
    // Two more levels than the output on each side: the bra goes from p up to f (20 components),
    // the ket from s up to d (10).
    n.nbrabuf = 20;
    n.nketbuf = 10;
    n.ncbra = 4;
    n.ncket = 1;
    std::vector<double> level(std::size_t(10 * 20 * 10));
    for (std::int64_t k = 1; k <= 10; ++k)
        for (std::int64_t l = 1; l <= 10; ++l)
            for (std::int64_t m = 1; m <= 20; ++m)
                level[std::size_t(m - 1 + 20 * (l - 1 + 10 * (k - 1)))] = 1000.0 * k + 10.0 * m + l;
    const auto W = [](int k, int m, int l = 1) { return 1000.0 * k + 10.0 * m + l; };
    // The A - B vector, with three different nonzero components so that a swapped direction or a
    // lost term changes the result.
    const std::vector<double> c = {0.5, -1.0, 2.0};
    std::vector<double> out(std::size_t(45 * 4), untouched);
    zam::der2kern(n, level, out, c);
    // The 45 slots are AA 1-6, AB 7-15, AC 16-24, BB 25-30, BC 31-39 and CC 40-45. Pairs on the
    // same centre keep only the six distinct directions.
    const auto slot = [&](int m, int s) { return out[std::size_t(s - 1 + 45 * (m - 1))]; };
    const double cx = c[0], cy = c[1], cz = c[2];
    // p x bra component (2): xx 5, xy 8, xz 9, xxx 11, xxy 12, xyy 14, xzz 16.
    EXPECT_EQ(slot(2, 1), W(8, 11) - 3 * W(2, 2));
    // With x and y different, only the x power of the p function can be lowered, which leaves the
    // single term in y.
    EXPECT_EQ(slot(2, 2), W(8, 12) - W(2, 3));
    // Raising twice on B expands (x + cx) squared on A, giving the terms with 1, 2cx and cx
    // squared. B holds an s function, so the last term has the factor 1, where slot 1 above has 2
    // x 1 + 1 = 3.
    EXPECT_EQ(slot(2, 25), W(9, 11) + 2 * cx * W(9, 5) + cx * cx * W(9, 2) - W(3, 2));
    EXPECT_EQ(slot(2, 26), W(9, 12) + cy * W(9, 5) + cx * W(9, 8) + cx * cy * W(9, 2));
    EXPECT_EQ(slot(2, 28), W(9, 14) + 2 * cy * W(9, 8) + cy * cy * W(9, 2) - W(3, 2));
    EXPECT_EQ(slot(2, 30), W(9, 16) + 2 * cz * W(9, 9) + cz * cz * W(9, 2) - W(3, 2));
    // s bra component: no lowering terms; AB(x, y) from the raised ones.
    EXPECT_EQ(slot(1, 1), W(8, 5) - W(2, 1));
    // W(5, 8) = 5081 and W(5, 2) = 5021 with cy = -1 give 60.
    EXPECT_EQ(slot(1, 8), W(5, 8) + cy * W(5, 2));
    // s ket: CC(x, x) = W10 at ket xx minus W4; BC(x, y) without lowering.
    EXPECT_EQ(slot(1, 40), W(10, 1, 5) - W(4, 1, 1));
    EXPECT_EQ(slot(2, 32), W(7, 5, 3) + cx * W(7, 2, 3));
}

// Two primitive quartets (d on A, p on B, p on C, s on D) on four centres:
// the ten weighted sets of the composite integrals (m0|l0) from the
// oracle, through the second-derivative step of a "hess" block; the 45
// second and 9 first derivatives of every output element against the
// oracle's, which differentiates the Gaussians on A, B and C directly.
TEST(Derint2, SecondDerivativesOfPrimitiveQuartetsMatchTheOracle)
{
    using oracle_vrr::real;
    // Runs in four stages: fill the ten weighted sets from the oracle, call derint2, build the
    // derivatives from the oracle directly, and compare. The block's buffers are laid out by hand
    // instead of by the block driver.
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::IntBlk& blk = zam::intblk();
    blk = zam::IntBlk{};
    blk.where = "hess";
    zam::blkdims({4, 2, 2, 1}, "hess");
    // The buffer sizes must be read before lshift. The bra d + p raised by two goes through order
    // 5, 56 components; the ket p + s raised by two goes through order 3, 20 components.
    const std::int64_t nbrabuf = blk.desc.ncbra, nketbuf = blk.desc.ncket;
    ASSERT_EQ(nbrabuf, 56);
    ASSERT_EQ(nketbuf, 20);
    zam::lshift(2, 2);
    // The same fields after lowering by two give the output sizes: bra through order 3, ket
    // through order 1.
    const std::int64_t ncbra = blk.desc.ncbra, ncket = blk.desc.ncket;
    ASSERT_EQ(ncbra, 20);
    ASSERT_EQ(ncket, 4);
    const std::int64_t nbls = 2;
    const std::int64_t set = nbls * nbrabuf * nketbuf;
    blk.buf.contrwords = 10 * set;
    blk.buf.contrbuf = zam::getmem(blk.buf.contrwords);
    const std::int64_t nn = nbls * ncbra * ncket;
    // Each output element needs 45 second derivatives, 9 first derivatives and 1 plain value.
    blk.buf.primwords = 55 * nn;
    blk.buf.primbuf = zam::getmem(blk.buf.primwords);

    const std::vector<oracle_vrr::Pow> mono = oracle_vrr::monomials(6);
    struct Geometry {
        std::array<oracle_vrr::Point, 4> centre;
        std::array<real, 4> exps;
    };
    const Geometry geo[2] = {{{{{0.1L, -0.2L, 0.3L}, {0.9L, 0.4L, -0.5L}, {-0.6L, 0.7L, 0.2L}, {0.3L, -0.8L, -0.4L}}},
                              {0.9L, 0.6L, 1.1L, 0.7L}},
                             {{{{0.0L, 0.5L, -0.1L}, {-0.7L, 0.2L, 0.6L}, {0.4L, -0.3L, 0.8L}, {-0.2L, 0.1L, -0.9L}}},
                              {1.3L, 0.8L, 0.5L, 1.2L}}};
    // The orders 5 and 3 match the largest components read below, number 56 on the bra and number
    // 20 on the ket.
    std::vector<oracle_vrr::Quartet> quartets;
    for (const Geometry& g : geo)
        quartets.emplace_back(oracle_vrr::Primitive{g.centre[0], g.exps[0]}, oracle_vrr::Primitive{g.centre[1], g.exps[1]},
                              oracle_vrr::Primitive{g.centre[2], g.exps[2]}, oracle_vrr::Primitive{g.centre[3], g.exps[3]},
                              5, 3);
    const std::span<double> level = zam::work_span(blk.buf.contrbuf, 10 * set);
    for (std::int64_t q = 0; q < nbls; ++q) {
        const real a = geo[q].exps[0], b = geo[q].exps[1], c = geo[q].exps[2];
        // The order of the weights is the order of the sets that derint2 reads. Each derivative of
        // a Gaussian brings down twice its exponent, so second derivatives need the products.
        const real w[10] = {1, 2 * a, 2 * b, 2 * c, 4 * a * b, 4 * a * c, 4 * b * c, 4 * a * a, 4 * b * b, 4 * c * c};
        for (std::int64_t l = 1; l <= nketbuf; ++l)
            for (std::int64_t m = 1; m <= nbrabuf; ++m) {
                // All bra powers sit on A and all ket powers on C, as in the composite integrals;
                // B and D enter through their s functions only.
                const real v = quartets[std::size_t(q)].value(mono[std::size_t(m - 1)], mono[std::size_t(l - 1)]);
                for (int k = 0; k < 10; ++k)
                    level[std::size_t(q + nbls * (m - 1 + nbrabuf * (l - 1)) + set * k)] = double(w[k] * v);
            }
    }
    // The pair numbers are crossed on purpose: quartet 1 uses pair 2 and quartet 2 uses pair 1, so
    // reading the vectors by quartet number would fail.
    const std::int64_t ipairs = zam::getimem(nbls);
    zam::i4view(ipairs, nbls).set(1, 2);
    zam::i4view(ipairs, nbls).set(2, 1);
    const std::int64_t ivec = zam::getmem(6);
    // Vectors are stored pair fastest, so pair 2, the geometry of quartet 1, goes to the odd
    // offsets.
    for (std::int64_t k = 0; k < 3; ++k) {
        zam::work_span(ivec, 6)[std::size_t(2 * k + 1)] = double(geo[0].centre[0][k] - geo[0].centre[1][k]);
        zam::work_span(ivec, 6)[std::size_t(2 * k)] = double(geo[1].centre[0][k] - geo[1].centre[1][k]);
    }
    const std::int64_t requests = zam::memstat().requests;
    zam::derint2(nbls, nbrabuf, nketbuf, 2, 1, ipairs, ivec);
    // Whatever scratch derint2 takes must be returned by the time it ends.
    EXPECT_EQ(zam::memstat().requests, requests);
    // The three result areas follow one another in the primitive buffer. With nn = 2 x 20 x 4 =
    // 160 they start at offsets 0, 7200 and 8640.
    EXPECT_EQ(blk.buf.ibder2, blk.buf.primbuf);
    EXPECT_EQ(blk.buf.ibder1, blk.buf.primbuf + 45 * nn);
    EXPECT_EQ(blk.buf.ibder0, blk.buf.primbuf + 54 * nn);

    // d/dX_j of one Gaussian term on position X: 2e (n + 1_j) - n_j (n - 1_j).
    struct Term {
        real coef;
        std::array<oracle_vrr::Pow, 4> p;
    };
    // Differentiates a sum of terms once and returns a new sum, so a second derivative is two
    // calls. Twice along x on x^2 gives 4e^2 x^4 - 10e x^2 + 2, which includes the cross terms
    // from lowering a raised power. The second part is skipped at power 0.
    const auto derive = [](const std::vector<Term>& in, int centre, int j, real e) {
        std::vector<Term> out;
        for (const Term& t : in) {
            Term up = t;
            up.coef *= 2 * e;
            up.p[std::size_t(centre)][std::size_t(j)] += 1;
            out.push_back(up);
            const int n = t.p[std::size_t(centre)][std::size_t(j)];
            if (n > 0) {
                Term down = t;
                down.coef *= -n;
                down.p[std::size_t(centre)][std::size_t(j)] -= 1;
                out.push_back(down);
            }
        }
        return out;
    };
    // The slots of the 45: (centre, direction) of both coordinates.
    std::vector<std::array<int, 4>> slots;
    const int diag[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    const auto one = [&](int x) {
        for (const auto& p : diag)
            slots.push_back({x, p[0], x, p[1]});
    };
    const auto two = [&](int x, int y) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                slots.push_back({x, i, y, j});
    };
    // This sequence fixes the slot numbers, 6 + 9 + 9 + 6 + 9 + 6 = 45, and must match the
    // kernel's order.
    one(0), two(0, 1), two(0, 2), one(1), two(1, 2), one(2);
    const std::span<const double> d2 = zam::work_span(blk.buf.ibder2, 45 * nn);
    const std::span<const double> d1 = zam::work_span(blk.buf.ibder1, 9 * nn);
    double worst = 0.0;
    // Only ket components 2-4 and bra components 5-20 are compared, the range passed as ebeg 5 and
    // fbeg 2 below.
    for (std::int64_t q = 0; q < nbls; ++q)
        for (std::int64_t l = 2; l <= 4; ++l)
            for (std::int64_t m = 5; m <= 20; ++m) {
                const std::vector<Term> base = {{1.0L, {mono[std::size_t(m - 1)], {}, mono[std::size_t(l - 1)], {}}}};
                const auto value = [&](const std::vector<Term>& terms) {
                    real sum = 0;
                    for (const Term& t : terms)
                        sum += t.coef * quartets[std::size_t(q)].value(t.p[0], t.p[1], t.p[2], t.p[3]);
                    return sum;
                };
                const std::int64_t element = q + nbls * (m - 1 + ncbra * (l - 1));
                for (int j = 0; j < 3; ++j)
                    for (int x = 0; x < 3; ++x) {
                        const real want = value(derive(base, x, j, geo[q].exps[std::size_t(x)]));
                        // First derivatives run over the centre fastest and the direction outside,
                        // the reverse nesting of the second derivatives.
                        const double got = d1[std::size_t(3 * j + x + 9 * element)];
                        EXPECT_NEAR(got, double(want), 1.0e-10 * std::max(1.0, std::abs(double(want))))
                            << q << " " << m << " " << l << " first " << 3 * j + x + 1;
                    }
                for (std::size_t s = 0; s < 45; ++s) {
                    const auto& [x, i, y, j] = slots[s];
                    const real want = value(derive(derive(base, x, i, geo[q].exps[std::size_t(x)]), y, j,
                                                   geo[q].exps[std::size_t(y)]));
                    const double got = d2[s + 45 * std::size_t(element)];
                    // Relative for values above 1 and absolute below, so that elements close to
                    // zero do not fail on rounding.
                    const double diff = std::abs(got - double(want)) / std::max(1.0, std::abs(double(want)));
                    worst = std::max(worst, diff);
                    EXPECT_LE(diff, 1.0e-10) << q << " " << m << " " << l << " slot " << s + 1 << " got " << got
                                             << " oracle " << double(want);
                }
            }
    ::testing::Test::RecordProperty("worst_relative_difference", std::to_string(worst));

    // The nine-component area is derbuild1's on the first four sets.
    std::vector<double> d(std::size_t(9 * nn), 0.0), p(std::size_t(nn), 0.0);
    // Here the vectors are already expanded per quartet, quartet fastest, with no pair numbers in
    // between; this is the form derbuild1 takes.
    const std::vector<double> v = {double(geo[0].centre[0][0] - geo[0].centre[1][0]), double(geo[1].centre[0][0] - geo[1].centre[1][0]),
                                   double(geo[0].centre[0][1] - geo[0].centre[1][1]), double(geo[1].centre[0][1] - geo[1].centre[1][1]),
                                   double(geo[0].centre[0][2] - geo[0].centre[1][2]), double(geo[1].centre[0][2] - geo[1].centre[1][2])};
    zam::DerDims n;
    n.nbls = nbls;
    n.eendr = nbrabuf;
    n.fendr = nketbuf;
    n.eend = ncbra;
    n.fend = ncket;
    n.ebeg = 5;
    n.fbeg = 2;
    // The input holds ten sets, but first derivatives use only the plain one and those with 2a, 2b
    // and 2c, which come first in the same order as in a gradient block.
    zam::derbuild1(n, level, 10, d, p, v, zam::derlists(5, 20), zam::derlists(2, 4));
    for (std::int64_t l = 2; l <= 4; ++l)
        for (std::int64_t m = 5; m <= 20; ++m)
            for (std::int64_t q = 0; q < nbls; ++q) {
                const std::int64_t element = q + nbls * (m - 1 + ncbra * (l - 1));
                for (std::int64_t c = 0; c < 9; ++c)
                    EXPECT_EQ(d1[std::size_t(c + 9 * element)], d[std::size_t(c + 9 * element)]);
            }
}

TEST(Derint2, AreasOverlappingTheSetsOrTooSmallAreFatal)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    // Each fault is set up in its own child process, so the damaged global block never reaches the
    // next case.
    const auto run = [](int fault) {
        zam::IntBlk& blk = zam::intblk();
        blk = zam::IntBlk{};
        blk.where = "hess";
        zam::blkdims({2, 1, 1, 1}, "hess");
        const std::int64_t nbrabuf = blk.desc.ncbra, nketbuf = blk.desc.ncket;
        zam::lshift(2, 2);
        const std::int64_t nn = blk.desc.ncbra * blk.desc.ncket;
        blk.buf.contrwords = 10 * nbrabuf * nketbuf;
        blk.buf.contrbuf = zam::getmem(blk.buf.contrwords);
        // For this block nn = 4 x 1, so the full area is 220 words and fault 1 records 219.
        blk.buf.primwords = 55 * nn - (fault == 1 ? 1 : 0);
        // A result area laid over the sets, as a shared buffer of a
        // generally contracted block would put it.
        blk.buf.primbuf = fault == 2 ? blk.buf.contrbuf + 3 : zam::getmem(blk.buf.primwords);
        // Lowered after the reservation, so only the recorded size is one word short.
        if (fault == 3)
            blk.buf.contrwords -= 1;
        const std::int64_t ipairs = zam::getimem(1);
        zam::i4view(ipairs, 1).set(1, 1);
        zam::derint2(1, nbrabuf, nketbuf, 1, 1, ipairs, zam::getmem(3));
    };
    EXPECT_EXIT(run(1), ::testing::ExitedWithCode(1), "derivatives larger than their area");
    EXPECT_EXIT(run(2), ::testing::ExitedWithCode(1), "derivative areas overlap the weighted sets");
    EXPECT_EXIT(run(3), ::testing::ExitedWithCode(1), "weighted sets larger than their area");
}

} // namespace

namespace {

// The force and Hessian drivers split sp shells before a derivative task;
// a derivative block with one has no kernel and must not come back as a
// result: the selectors, the segmented contraction and the ordering stop.
TEST(GenselDeathTest, DerivativeBlockWithAnSpShellEndsTheRun)
{
    // Each child sets up its own run: a re-executed child removes its own
    // scratch directory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* task;
        const char* message;
    };
    // The selectors name the kind of derivative block in their message, so the expected text
    // depends on the task.
    const Case cases[] = {{"forc", "sp shells in a gradient block"},
                          {"hess", "sp shells in a second-derivative block"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        // Called inside each death statement, so that the child that is meant to stop also builds
        // the block. Class 3 on the first centre is the sp shell.
        const auto setup = [&] {
            blocking_test::fresh_run();
            zam::datlog(5);
            zam::intblk() = zam::IntBlk{};
            zam::intblk().where = c.task;
            zam::blkdims({3, 1, 1, 1}, c.task);
        };
        // Both selectors must refuse the block, as either can be the entry for a derivative task.
        for (const bool route1 : {true, false})
            EXPECT_EXIT(
                {
                    setup();
                    zam::SelectorArgs args;
                    args.nq = 1;
                    args.nbra = args.nket = 1;
                    args.where = c.task;
                    (route1 ? zam::gensel1 : zam::gensel2)(args);
                },
                ::testing::ExitedWithCode(1), c.message);
        // Calls the contraction directly, past the selectors, to show that it refuses on its own.
        // The result has room for ten sections, enough for either task, and the pattern allows
        // line breaks between the routine's name and the reason.
        EXPECT_EXIT(
            {
                setup();
                const zam::BlockDesc d = zam::intblk().desc;
                const std::vector<double> xa(1, 1.0);
                const std::vector<double> p(std::size_t(d.ncbra * d.ncket), 1.0);
                std::vector<double> r(std::size_t(10 * d.ncbra * d.ncket), 0.0);
                const std::vector<std::int32_t> keep = {1};
                zam::SegBatch b;
                b.xa = b.xb = b.xc = xa;
                bool first = true;
                zam::contseg(first, d, c.task, 1, 1, p, r, keep, b);
            },
            ::testing::ExitedWithCode(1), "contseg(.|\n)*with sp shells");
        // The ordering step is checked for the second-derivative task only. The string_view makes
        // this a comparison of text; two char pointers would be compared by address.
        if (std::string_view(c.task) == "hess") {
            EXPECT_EXIT(
                {
                    setup();
                    zam::blkorder(1, zam::intblk().desc.ncbra, zam::intblk().desc.ncket, 1, 1, 1);
                },
                ::testing::ExitedWithCode(1), c.message);
        }
    }
}

} // namespace
