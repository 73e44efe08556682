// The pair stage on a made-up half-transformed file: exchange matrices of
// every pair, written as `.htr` records, come back through the bin sort and
// the granule rebuild (bins small enough to fill several times, granules
// of two pairs, one batch or two), with symmetry images filled in, and the
// pair energies equal those of the matrices themselves.
#include "mp2/mp2ener.hpp"

#include "common/test_scratch.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/mp2pass.hpp"
#include "mp2/packed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A power of two: values on the packing grid pack back to themselves.
const double thresh = std::ldexp(1.0, -33);

// The matrices that went into the records, kept so that a test can hold the rebuilt ones against
// them. The pair (i, j) with i >= j counts from 1 as ij = i(i-1)/2 + j: (3,2) is ij = 5 and sits
// in x[4].
struct Made {
    std::int64_t n = 0, m = 0;
    // Stored by columns: element (mu, nu), counted from 1, is at mu - 1 + n * (nu - 1).
    std::vector<std::vector<double>> x; // X(ij)(mu, nu), pair ij - 1
    // Counts the records of function pairs; the closing record is not in it.
    std::int64_t records = 0;
};

double pack_round(double v) { return zam::unpack(zam::pack(v, thresh), thresh); }

// X(ij) random (X(ii) symmetric), on the packing grid; the `.htr` records
// of every function pair k >= l, one left out (zero) to show that an
// empty record is not needed.
Made make_htr(std::int64_t n, std::int64_t m, int unit, const std::string& path)
{
    Made d;
    d.n = n;
    d.m = m;
    // A fixed seed: a failure comes back with the same matrices on the next run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0e-2, 1.0e-2);
    for (std::int64_t i = 1; i <= m; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            std::vector<double> x(std::size_t(n * n));
            for (double& v : x)
                v = pack_round(u(gen));
            // X(ii) has to be symmetric because a record has one slot for the orbital pair (i, i),
            // which holds element (k, l); there is no place for a different (l, k).
            if (i == j)
                for (std::int64_t a = 0; a < n; ++a)
                    for (std::int64_t b = 0; b < a; ++b)
                        x[std::size_t(b + n * a)] = x[std::size_t(a + n * b)];
            d.x.push_back(x);
        }
    // The unit stays open on return, since the sort reads from it; the caller closes it.
    zam::io::open_unit(unit, path, zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct,
                       zam::htr_record_length(m));
    // Layout of a record: k and l in 8 bytes, then m * m bytes with the n parts, then m * m
    // four-byte p parts. With m = 3 that is 8 + 9 + 36 = 53 bytes.
    std::vector<std::byte> rec(std::size_t(8 + 5 * m * m));
    for (std::int32_t k = 1; k <= n; ++k)
        for (std::int32_t l = 1; l <= k; ++l) {
            // No record will carry this pair, so (3,2) and (2,3) are set to zero in the reference
            // too; the rebuild must then give zeros there. Of the 28 pairs of 7 functions 27 get a
            // record.
            if (k == 3 && l == 2) {
                for (auto& x : d.x)
                    x[std::size_t(2 + n * 1)] = x[std::size_t(1 + n * 2)] = 0.0;
                continue;
            }
            const std::int32_t kl[2] = {k, l};
            std::memcpy(rec.data(), kl, 8);
            // One record serves both halves of the matrices: slots with a >= b carry element (k,
            // l), slots with a < b the transposed (l, k) of the same orbital pair. For a = 2, b =
            // 3 the matrix is that of pair (3,2), x[4], read at (l, k).
            for (std::int64_t b = 1; b <= m; ++b)
                for (std::int64_t a = 1; a <= m; ++a) {
                    // G(a, b) = X(ab)(k, l) for a >= b, X(ba)(l, k) else.
                    const std::int64_t hi = std::max(a, b), lo = std::min(a, b);
                    const std::vector<double>& x = d.x[std::size_t(hi * (hi - 1) / 2 + lo - 1)];
                    const double g = a >= b ? x[std::size_t(k - 1 + n * (l - 1))] : x[std::size_t(l - 1 + n * (k - 1))];
                    const zam::Packed p = zam::pack(g, thresh);
                    const std::size_t at = std::size_t(a - 1 + m * (b - 1));
                    // The p parts start at byte 8 + m * m, which is 17 for m = 3 and no multiple
                    // of four, hence the memcpy in place of a store through an integer pointer.
                    rec[8 + at] = std::byte(std::uint8_t(p.n));
                    std::memcpy(rec.data() + 8 + m * m + 4 * at, &p.p, 4);
                }
            // Direct-access records count from 1, so the counter goes up before the write.
            zam::io::write_direct(unit, ++d.records, rec);
        }
    // The closing record has k = l = -1 and follows the last pair. It has the full record length,
    // and htr_records has to count it: the tests pass the number of pair records plus one.
    std::vector<std::byte> end(rec.size(), std::byte{0});
    const std::int32_t minus[2] = {-1, -1};
    std::memcpy(end.data(), minus, 8);
    zam::io::write_direct(unit, d.records + 1, end);
    return d;
}

// Sets up a complete input for the pair stage without symmetry: 7 functions, 3 correlated
// orbitals, 4 virtuals. The fixture shares its name with zam::PairStage, so the library's type has
// to be written with its namespace here.
class PairStage : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test in this file calls allocmem before any other zam routine that it runs and
        // freework as its last step.
        zam::allocmem(200000);
        const auto dir = zamtest::test_scratch_directory();
        made = make_htr(n, m, 41, (dir / "t.htr").string());
        // The record length is 9 * lbin times the pairs in a granule: 9 * 5 * 2 = 90 here, 9 * 100
        // * 3 = 2700 in the symmetry tests. A change of lbin or of the granule size has to be made
        // here as well.
        zam::io::open_unit(42, (dir / "t.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 9 * lbin * 2);
        // Three orbitals make 3 * 4 / 2 = 6 pairs, taken two to a granule.
        granules = zam::make_granules(m * (m + 1) / 2, 2);
        // The first m energies are the occupied ones, the rest the virtual ones. The gap keeps
        // every MP2 denominator e_i + e_j - e_a - e_b away from zero: the smallest in size is -0.5
        // - 0.5 - 0.2 - 0.2 = -1.4.
        eps = {-1.3, -0.9, -0.5, 0.2, 0.45, 0.7, 1.1};
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Virtual coefficients, n rows by n - m columns. They are random and not orthonormal,
        // which does no harm: the reference sums use the same numbers.
        virt.resize(std::size_t(n * (n - m)));
        for (double& v : virt)
            v = u(gen);
        s.n = n;
        s.ncorr = m;
        s.first = 1;
        s.nocc = m;
        s.nvirt = n - m;
        s.lbin = lbin;
        s.thresh = thresh;
        s.htr_records = made.records + 1;
        // A pointer to the fixture's own member, so granules has to outlive every use of s.
        s.granules = &granules;
        s.epsi = eps;
        s.virt = virt;
    }
    void TearDown() override
    {
        zam::io::close_unit(41, true);
        zam::io::close_unit(42, true);
        zam::freework();
    }

    // The sums straight from the matrices.
    zam::Mp2Sums direct() const
    {
        zam::Mp2Sums total;
        const std::int64_t nv = n - m;
        std::size_t ij = 0;
        // ij runs along with (i, j) in the order in which make_htr stored the matrices.
        for (std::int64_t i = 1; i <= m; ++i)
            for (std::int64_t j = 1; j <= i; ++j, ++ij) {
                std::vector<double> k(std::size_t(nv * nv), 0.0);
                for (std::int64_t a = 0; a < nv; ++a)
                    for (std::int64_t b = 0; b < nv; ++b)
                        for (std::int64_t mu = 0; mu < n; ++mu)
                            for (std::int64_t nu = 0; nu < n; ++nu)
                                k[std::size_t(a + nv * b)] += virt[std::size_t(mu + n * a)] *
                                                              made.x[ij][std::size_t(mu + n * nu)] *
                                                              virt[std::size_t(nu + n * b)];
                const zam::Mp2Sums p = zam::pair_sums(k, nv, eps[std::size_t(i - 1)], eps[std::size_t(j - 1)],
                                                      std::span<const double>(eps).subspan(std::size_t(m)), i == j);
                total.e2 += p.e2;
                total.norm += p.norm;
                total.singlet += p.singlet;
                total.triplet += p.triplet;
                total.os += p.os;
                total.ss += p.ss;
            }
        return total;
    }

    const std::int64_t n = 7, m = 3, lbin = 5;
    Made made;
    zam::Granules granules;
    std::vector<double> eps, virt;
    zam::PairStage s;
};

TEST_F(PairStage, RebuiltMatricesAreTheWrittenOnes)
{
    std::vector<std::int32_t> map;
    zam::WrittenPairs written;
    const std::int64_t nrec = zam::binsort(s, 1, granules.count(), map, written);
    // 20 function pairs, each pair's bin fills every 5 values: several
    // records per granule.
    EXPECT_GT(nrec, granules.count());
    // Room for the largest granule, two matrices; each mp2trans call fills it anew.
    std::vector<double> x(std::size_t(2 * n * n));
    for (std::int64_t g = 1; g <= granules.count(); ++g) {
        // Uses the map, the written pairs and the record count that binsort gave, so the sort has
        // to come first and cover granule g.
        zam::mp2trans(s, g, nrec, map, written, x);
        for (std::int64_t ij = granules.first[std::size_t(g - 1)]; ij <= granules.last[std::size_t(g - 1)]; ++ij)
            for (std::int64_t e = 0; e < n * n; ++e)
                EXPECT_EQ(x[std::size_t((ij - granules.first[std::size_t(g - 1)]) * n * n + e)],
                          made.x[std::size_t(ij - 1)][std::size_t(e)])
                    << ij << " " << e;
    }
}

TEST_F(PairStage, OneBatchOrTwoGiveTheSameSums)
{
    zam::PairTallies one, two;
    zam::mp2ener(s, 1, granules.count(), one);
    zam::mp2ener(s, 1, 1, two);
    // The tallies add up from call to call: after granule 1 and then the rest, two must hold what
    // one got in a single call.
    zam::mp2ener(s, 2, granules.count(), two);
    zam::mp2ener(s, 3, 2, two); // an empty batch does nothing
    const zam::Mp2Sums ref = direct();
    for (const zam::PairTallies* t : {&one, &two}) {
        EXPECT_NEAR(t->sums.e2, ref.e2, 1e-14);
        EXPECT_NEAR(t->sums.norm, ref.norm, 1e-14);
        EXPECT_NEAR(t->sums.os, ref.os, 1e-14);
        EXPECT_NEAR(t->sums.ss, ref.ss, 1e-14);
        EXPECT_NEAR(t->sums.singlet + t->sums.triplet, t->sums.e2, 1e-14);
        EXPECT_NEAR(t->sums.os + t->sums.ss, t->sums.e2, 1e-14);
    }
    // Without this, a same-spin part that is zero throughout would let the checks on ss pass while
    // testing nothing.
    EXPECT_NE(ref.ss, 0.0);
}

// The images of one operation (a reflection): functions 1 <-> 2 swapped,
// function 3 odd, orbital 2 odd. Of the function pairs only (2,1), (2,2),
// (3,2), (3,3) are written; the rebuild fills in (1,1), (3,1) and the
// transposed elements from the images.
TEST(PairStageSymmetry, ImagesCompleteTheMatrices)
{
    zam::allocmem(100000);
    const std::int64_t n = 3, m = 2;
    // Function images: 1 -> 2, 2 -> 1, 3 -> -3 (7 entries per function).
    std::vector<std::int32_t> fimages(7 * n, 0);
    fimages[0] = 2;
    fimages[7] = 1;
    fimages[14] = -3;
    const std::vector<std::int32_t> oimages{1, -1}; // orbital 1 even, 2 odd
    // X(ij)(mu, nu) with X(ij)(R mu, R nu) = s_mu s_nu s_i s_j X(ij)(mu, nu).
    const auto value = [&](std::int64_t ij, std::int64_t mu, std::int64_t nu) {
        // (i mu | i nu) is symmetric in mu and nu.
        if (ij != 2)
            return pack_round(1.0e-3 * double(ij) + 1.0e-4 * double(mu + nu) + 1.0e-5 * double(mu * nu));
        return pack_round(1.0e-3 * double(ij) + 1.0e-4 * double(mu) + 1.0e-5 * double(nu));
    };
    const auto dir = zamtest::test_scratch_directory();
    zam::io::open_unit(41, (dir / "s.htr").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, zam::htr_record_length(m));
    std::vector<std::vector<double>> x(3, std::vector<double>(std::size_t(n * n), 0.0));
    const auto image = [&](std::int64_t f) { return fimages[std::size_t(7 * (f - 1))]; };
    for (std::int64_t ij = 1; ij <= 3; ++ij) {
        const std::int64_t i = ij == 1 ? 1 : 2, j = ij == 3 ? 2 : 1;
        for (std::int64_t mu = 1; mu <= n; ++mu)
            for (std::int64_t nu = 1; nu <= n; ++nu) {
                double& t = x[std::size_t(ij - 1)][std::size_t(mu - 1 + n * (nu - 1))];
                // Already set as the image of an earlier element.
                if (t != 0.0)
                    continue;
                const double v = value(ij, mu, nu);
                t = v;
                const std::int64_t p = image(mu), q = image(nu);
                const double sign = (p < 0 ? -1.0 : 1.0) * (q < 0 ? -1.0 : 1.0) * double(oimages[std::size_t(i - 1)]) *
                                    double(oimages[std::size_t(j - 1)]);
                // For pair 2, element (1,1) is 2.11e-3; functions 1 and 2 change places without a
                // sign and orbital 2 is odd, so (2,2) becomes -2.11e-3. Element (3,3) is its own
                // image: u is then t itself, no longer zero, and stays as it is.
                double& u = x[std::size_t(ij - 1)][std::size_t(std::abs(p) - 1 + n * (std::abs(q) - 1))];
                if (u == 0.0)
                    u = sign * v;
            }
    }
    std::int64_t nrec = 0;
    std::vector<std::byte> rec(std::size_t(8 + 5 * m * m));
    for (const auto& [k, l] : std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {3, 2}, {3, 3}}) {
        const std::int32_t kl[2] = {k, l};
        std::memcpy(rec.data(), kl, 8);
        for (std::int64_t b = 1; b <= m; ++b)
            for (std::int64_t a = 1; a <= m; ++a) {
                const std::int64_t hi = std::max(a, b), lo = std::min(a, b);
                const std::vector<double>& xm = x[std::size_t(hi * (hi - 1) / 2 + lo - 1)];
                const double g = a >= b ? xm[std::size_t(k - 1 + n * (l - 1))] : xm[std::size_t(l - 1 + n * (k - 1))];
                const zam::Packed p = zam::pack(g, thresh);
                const std::size_t at = std::size_t(a - 1 + m * (b - 1));
                rec[8 + at] = std::byte(std::uint8_t(p.n));
                std::memcpy(rec.data() + 8 + m * m + 4 * at, &p.p, 4);
            }
        zam::io::write_direct(41, ++nrec, rec);
    }
    std::vector<std::byte> end(rec.size(), std::byte{0});
    const std::int32_t minus[2] = {-1, -1};
    std::memcpy(end.data(), minus, 8);
    zam::io::write_direct(41, nrec + 1, end);
    zam::io::open_unit(42, (dir / "s.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 9 * 100 * 3);
    // All three pairs in one granule, so a single mp2trans call returns every matrix.
    const zam::Granules granules = zam::make_granules(3, 3);
    // Energies and virtuals stay unset: this test stops at the rebuilt matrices and never calls
    // mp2ener.
    zam::PairStage s;
    s.n = n;
    s.ncorr = m;
    s.first = 1;
    s.lbin = 100;
    s.thresh = thresh;
    s.htr_records = nrec + 1;
    s.granules = &granules;
    s.nsym = 1;
    s.orbital_images = oimages;
    s.function_images = fimages;
    std::vector<std::int32_t> map;
    zam::WrittenPairs written;
    const std::int64_t nb = zam::binsort(s, 1, 1, map, written);
    std::vector<double> got(std::size_t(3 * n * n));
    zam::mp2trans(s, 1, nb, map, written, got);
    // 1e-18 is a few units in the last place of values near 1e-3, while one step of thresh is
    // 1.2e-10: a value off by a packing step fails.
    for (std::int64_t ij = 0; ij < 3; ++ij)
        for (std::int64_t e = 0; e < n * n; ++e)
            EXPECT_NEAR(got[std::size_t(ij * n * n + e)], x[std::size_t(ij)][std::size_t(e)], 1e-18) << ij << " " << e;
    zam::io::close_unit(41, true);
    zam::io::close_unit(42, true);
    zam::freework();
}

// Orbitals a little off symmetry: the images of a computed element differ a
// little from the computed elements they land on, and two images of
// different computed elements land on one element of a pair without a
// record. Under operations 1 (functions 1 <-> 2), 2 (3 <-> 4) and 3 (both),
// the pair (3,2) has no record and is the image of (3,1) under 1 and of
// (4,1) under 3. The integral pass writes its records in an order that
// follows the passes the work array allows: either order rebuilds the same
// matrices, the computed elements as written and (3,2) from the lowest
// operation, 1.
TEST(PairStageSymmetry, MatricesDoNotDependOnTheOrderOfTheRecords)
{
    zam::allocmem(100000);
    const std::int64_t n = 4, m = 2, nsym = 3;
    std::vector<std::int32_t> fimages(7 * n, 0);
    // Rows are functions, columns operations: under operation 2, function 3 goes to 4, so the
    // computed (3,1) lands on (4,1), which is computed too and must keep its own value.
    const std::int32_t images[4][3] = {{2, 1, 2}, {1, 2, 1}, {3, 4, 4}, {4, 3, 3}};
    for (std::int64_t f = 0; f < n; ++f)
        for (std::int64_t l = 0; l < nsym; ++l)
            fimages[std::size_t(7 * f + l)] = images[f][l];
    const std::vector<std::int32_t> oimages(std::size_t(nsym * m), 1);
    // X(ij) with no symmetry among functions at all (X(ii) symmetric).
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0e-2, 1.0e-2);
    std::vector<std::vector<double>> x(3, std::vector<double>(std::size_t(n * n)));
    for (std::size_t ij = 0; ij < 3; ++ij)
        for (std::int64_t a = 0; a < n; ++a)
            for (std::int64_t b = 0; b < n; ++b) {
                // Pairs 0 and 2 are (1,1) and (2,2). Below the diagonal they copy the element that
                // the outer loop set when a had the value of b.
                const bool diagonal = ij != 1;
                x[ij][std::size_t(a + n * b)] =
                    diagonal && b < a ? x[ij][std::size_t(b + n * a)] : pack_round(u(gen));
            }
    const auto at = [&](std::size_t ij, std::int64_t a, std::int64_t b) { return x[ij][std::size_t(a - 1 + n * (b - 1))]; };
    const std::vector<std::pair<int, int>> pairs{{1, 1}, {3, 1}, {4, 1}, {3, 3}, {4, 3}};
    const auto dir = zamtest::test_scratch_directory();
    std::vector<std::vector<double>> rebuilt;
    // Both rounds reuse the same units and file names, so the units are closed at the end of each
    // round.
    for (const bool reversed : {false, true}) {
        zam::io::open_unit(41, (dir / "o.htr").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, zam::htr_record_length(m));
        std::vector<std::pair<int, int>> order = pairs;
        if (reversed)
            std::reverse(order.begin(), order.end());
        std::int64_t nrec = 0;
        std::vector<std::byte> rec(std::size_t(8 + 5 * m * m));
        for (const auto& [k, l] : order) {
            const std::int32_t kl[2] = {k, l};
            std::memcpy(rec.data(), kl, 8);
            for (std::int64_t b = 1; b <= m; ++b)
                for (std::int64_t a = 1; a <= m; ++a) {
                    const std::int64_t hi = std::max(a, b), lo = std::min(a, b);
                    const std::size_t ij = std::size_t(hi * (hi - 1) / 2 + lo - 1);
                    const zam::Packed p = zam::pack(a >= b ? at(ij, k, l) : at(ij, l, k), thresh);
                    const std::size_t e = std::size_t(a - 1 + m * (b - 1));
                    rec[8 + e] = std::byte(std::uint8_t(p.n));
                    std::memcpy(rec.data() + 8 + m * m + 4 * e, &p.p, 4);
                }
            zam::io::write_direct(41, ++nrec, rec);
        }
        std::vector<std::byte> end(rec.size(), std::byte{0});
        const std::int32_t minus[2] = {-1, -1};
        std::memcpy(end.data(), minus, 8);
        zam::io::write_direct(41, nrec + 1, end);
        zam::io::open_unit(42, (dir / "o.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 9 * 100 * 3);
        const zam::Granules granules = zam::make_granules(3, 3);
        zam::PairStage s;
        s.n = n;
        s.ncorr = m;
        s.first = 1;
        s.lbin = 100;
        s.thresh = thresh;
        s.htr_records = nrec + 1;
        s.granules = &granules;
        s.nsym = nsym;
        s.orbital_images = oimages;
        s.function_images = fimages;
        std::vector<std::int32_t> map;
        zam::WrittenPairs written;
        const std::int64_t nb = zam::binsort(s, 1, 1, map, written);
        std::vector<double> got(std::size_t(3 * n * n));
        zam::mp2trans(s, 1, nb, map, written, got);
        rebuilt.push_back(got);
        zam::io::close_unit(41, true);
        zam::io::close_unit(42, true);
    }
    // Exact equality, which also covers elements that the checks below do not compare with x, such
    // as (2,1), which no record or image supplies.
    EXPECT_EQ(rebuilt[0], rebuilt[1]);
    const auto got = [&](std::size_t ij, std::int64_t a, std::int64_t b) {
        return rebuilt[1][ij * std::size_t(n * n) + std::size_t(a - 1 + n * (b - 1))];
    };
    for (std::size_t ij = 0; ij < 3; ++ij) {
        SCOPED_TRACE(ij);
        for (const auto& [k, l] : pairs) {
            EXPECT_EQ(got(ij, k, l), at(ij, k, l)) << k << " " << l;
            EXPECT_EQ(got(ij, l, k), at(ij, l, k)) << l << " " << k;
        }
        // All signs are +1, so the image is a plain copy. Had operation 3 won, the value would be
        // that of (4,1), a different random number.
        EXPECT_EQ(got(ij, 3, 2), at(ij, 3, 1));
        EXPECT_EQ(got(ij, 2, 3), at(ij, 1, 3));
    }
    zam::freework();
}

} // namespace
