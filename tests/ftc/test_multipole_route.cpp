// The multipole route: the spherical-Cartesian transforms keep every
// density-block contraction, and ftc_multipole on two water molecules 40
// bohr apart (set up by the program's own cards, partitioned and given
// partners by the FTC set-up) reproduces the far sharp-partner Coulomb
// potential of the long-double integral oracle.
#include "ftc/multipole_route.hpp"

#include "../integrals/oracle_basis.hpp"
#include "../integrals/oracle_eri.hpp"
#include "basis/shells.hpp"
#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_setup.hpp"
#include "probe/probe_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using oracle::real;

// Goes by the function count, not the shell type: 5 spherical d functions become 6 Cartesian ones
// and 7 spherical f become 10. Counts of 1, 3, 4 (sp), 6 and 10 are already Cartesian and come
// back unchanged.
std::int32_t cart_of(std::int32_t nfun)
{
    return nfun == 5 ? 6 : nfun == 7 ? 10 : nfun;
}

TEST(FtcMultipoleRoute, SphericalTransformsKeepTheContraction)
{
    // Spherical f first (its columns must not spill into later shells),
    // then s, spherical d, sp, Cartesian f and spherical f again.
    zam::allocmem(200000);
    // Each entry is {function count, shell type}. The list gives 34 functions in the program's
    // basis and 41 Cartesian ones, so a mix-up of the two dimensions or offsets moves elements to
    // wrong places.
    const std::vector<std::array<std::int32_t, 2>> shells{{7, 6}, {1, 1}, {5, 4}, {4, 3}, {10, 7}, {7, 6}};
    const auto ncs = std::int32_t(shells.size());
    const zam::InxTable inx(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
    std::int32_t ncf = 0, ncart = 0;
    std::vector<std::int32_t> cart_first;
    for (std::int32_t s = 1; s <= ncs; ++s) {
        const auto [nfun, type] = shells[std::size_t(s - 1)];
        // Entry 11 holds the number of functions before the shell and entry 10 its last function,
        // so counted from 0 the shell runs from entry 11 up to, but not including, entry 10.
        inx.set(s, 3, nfun);
        inx.set(s, 11, ncf);
        inx.set(s, 10, ncf + nfun);
        inx.set(s, 12, type);
        // The Cartesian offsets have no slot in the shell table, so the test keeps its own: 0, 10,
        // 11, 17, 21, 31 for the six shells.
        cart_first.push_back(ncart);
        ncf += nfun;
        ncart += cart_of(nfun);
    }
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> d(std::size_t(ncf * ncf));
    // Each pair is drawn once and mirrored, which makes the density symmetric.
    for (std::int32_t i = 0; i < ncf; ++i)
        for (std::int32_t j = 0; j <= i; ++j)
            d[std::size_t(i + ncf * j)] = d[std::size_t(j + ncf * i)] = u(gen);
    std::vector<double> dc(std::size_t(ncart * ncart), 0.0);
    zam::sph2cart_density(ncs, inx, ncf, ncart, d, dc);

    for (std::int32_t si = 1; si <= ncs; ++si)
        for (std::int32_t sj = 1; sj <= ncs; ++sj) {
            // Both orders of a pair are run, so rectangular blocks are met with the larger shell
            // on either index.
            const std::int32_t size_i = inx.get(si, 3), size_j = inx.get(sj, 3);
            const std::int32_t nci = cart_of(size_i), ncj = cart_of(size_j);
            // In both blocks the index of shell sj runs fastest. For shells 1 and 3, jc is 6 by
            // 10, js is 5 by 7, and scratch has room for 5 by 10, the block with one index
            // transformed.
            std::vector<double> jc(std::size_t(ncj * nci)), js(std::size_t(size_j * size_i)),
                scratch(std::size_t(size_j * nci));
            // The identity is linear in the block, so random numbers can stand for integrals: if
            // the density is transformed one way and the block the other with the same
            // coefficients, both contractions must agree whatever the block holds.
            for (double& v : jc)
                v = u(gen);
            zam::cart2sph_block(size_i, size_j, nci, ncj, js, jc, scratch);
            double spherical = 0.0, cartesian = 0.0;
            for (std::int32_t i = 0; i < size_i; ++i)
                for (std::int32_t j = 0; j < size_j; ++j)
                    spherical += d[std::size_t(inx.get(sj, 11) + j + ncf * (inx.get(si, 11) + i))] *
                                 js[std::size_t(j + size_j * i)];
            for (std::int32_t i = 0; i < nci; ++i)
                for (std::int32_t j = 0; j < ncj; ++j)
                    cartesian += dc[std::size_t(cart_first[std::size_t(sj - 1)] + j +
                                                ncart * (cart_first[std::size_t(si - 1)] + i))] *
                                 jc[std::size_t(j + ncj * i)];
            // The tolerance is relative for sums above 1 in size and absolute below, where
            // cancellation between random terms would make a relative test too strict.
            EXPECT_NEAR(spherical, cartesian, 1e-12 * std::max(1.0, std::abs(cartesian)))
                << "shells " << si << ", " << sj;
        }
    zam::freework();
}

// One basis function of the program's tables as oracle terms.
std::vector<onetest::Function> oracle_functions(const zam::InxTable& inx, const zam::BasdatTable& basdat,
                                                std::int32_t ncs)
{
    // The functions are appended in the order of the shell table and of the components within a
    // shell, because the caller indexes the result directly with the program's function numbers,
    // counted from 0.
    std::vector<onetest::Function> out;
    for (std::int32_t s = 1; s <= ncs; ++s) {
        const std::int32_t type = inx.get(s, 12);
        std::vector<std::vector<onetest::Term>> comps;
        // Types 4 and 6 need spherical combinations of several terms. Type 3 is an sp shell, one s
        // component followed by three p, and the remaining types take single Cartesian powers of
        // their angular momentum.
        if (type == 4 || type == 6) {
            comps = onetest::spherical(type);
        } else if (type == 3) {
            comps.push_back({{1, {0, 0, 0}}});
            for (const auto& p : onetest::cartesian(1))
                comps.push_back({{1, p}});
        } else {
            for (const auto& p : onetest::cartesian(onetest::type_l[std::size_t(type - 1)]))
                comps.push_back({{1, p}});
        }
        for (std::size_t m = 0; m < comps.size(); ++m) {
            onetest::Function f;
            // Entry 1 counts the primitives before the shell and entry 5 is its last one. The
            // centre is read from the first primitive and used for the whole contraction.
            const std::int32_t first = inx.get(s, 1) + 1;
            f.centre = {basdat.get(first, 11), basdat.get(first, 12), basdat.get(first, 13)};
            for (std::int32_t p = first; p <= inx.get(s, 5); ++p) {
                const real a = basdat.get(p, 1);
                // An sp shell shares its exponents but has two coefficient columns: 2 for the s
                // component (m = 0) and 3 for the p components.
                const double c = type == 3 && m > 0 ? basdat.get(p, 3) : basdat.get(p, 2);
                f.exps.push_back(a);
                // This factor normalises an s Gaussian and is applied unchanged to the higher
                // angular momenta; nothing here adds their further powers of the exponent.
                f.coefs.push_back(real(c) * std::pow(2.0L * a / oracle::pi, 0.75L));
            }
            f.terms = comps[m];
            out.push_back(f);
        }
    }
    return out;
}

// Contracted integral (ab|cd). The angular terms are summed first for one quartet of exponents,
// then weighted once by the four coefficients, which already carry the normalisation. The cost
// grows with the product of the four contraction lengths.
real eri(const onetest::Function& a, const onetest::Function& b, const onetest::Function& c,
         const onetest::Function& d)
{
    real sum = 0.0L;
    for (std::size_t p = 0; p < a.exps.size(); ++p)
        for (std::size_t q = 0; q < b.exps.size(); ++q)
            for (std::size_t r = 0; r < c.exps.size(); ++r)
                for (std::size_t s = 0; s < d.exps.size(); ++s) {
                    real prim = 0.0L;
                    for (const auto& ta : a.terms)
                        for (const auto& tb : b.terms)
                            for (const auto& tc : c.terms)
                                for (const auto& td : d.terms)
                                    prim += ta.coef * tb.coef * tc.coef * td.coef *
                                            oracle::eri(ta.pow, tb.pow, tc.pow, td.pow, a.exps[p], b.exps[q],
                                                        c.exps[r], d.exps[s], a.centre, b.centre, c.centre, d.centre);
                    sum += a.coefs[p] * b.coefs[q] * c.coefs[r] * d.coefs[s] * prim;
                }
    return sum;
}

TEST(FtcMultipoleRoute, TwoWatersAgainstTheIntegralOracle)
{
    namespace fs = std::filesystem;
    const fs::path dir = zamtest::test_scratch_directory();
    probejob::start_job(fs::path(ZAM_TEST_DATA) / "two_waters_631gs.inp", dir, 6000000, 6, 7);
    probejob::read_deck([](const std::string&) {});
    const std::int32_t ncs = zam::igetival("ncs");
    const std::int32_t ncf = zam::igetival("ncf");
    const std::int32_t na = zam::igetival("na");
    // The split into molecules further down takes atoms 1 to 3 as the first water and the rest as
    // the second, so it depends on this count.
    ASSERT_EQ(na, 6);
    // The route's own set-up: the cut-off table of a 10-bohr cut-off.
    std::int32_t unit = 0, ncspl = 0, ncfpl = 0;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbas = 0, imulti = 0;
    // The partition must run before the sharp set-up, which takes its sharp-shell count and array
    // handles as input.
    zam::ftc_partition(6, 10.0, unit, isharp, ncspl, ncfpl, isize, ishells, irest, iflags, itype, iplbas, imulti, 0);
    ASSERT_EQ(ncspl, 8);
    double l[13];
    std::int32_t npw[6], maxovs = 0;
    std::int64_t iranges = 0, iranges2 = 0, iovs = 0, inovs = 0, iscales = 0, icore = 0, iouter = 0;
    zam::ftc_sharp_setup(2.75, 6, 6, 6, ncspl, ncfpl, unit, isharp, isize, ishells, itype, iplbas, l[0], l[1], l[2],
                         l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11], l[12], npw[0], npw[1], npw[2],
                         npw[3], npw[4], npw[5], 0, iranges, iranges2, maxovs, iovs, inovs, iscales, 1, icore, iouter,
                         3.75);

    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable basdat = zam::published_basdat();
    const zam::I4View sharps = zam::i4view(ishells, ncspl);
    // One column of maxovs entries per sharp shell: partner q of sharp shell t is entry q + maxovs
    // * (t - 1), and just the first counts(t) entries of a column are read.
    const zam::I4View partners = zam::i4view(iovs, std::int64_t(maxovs) * ncspl);
    const zam::I4View counts = zam::i4view(inovs, ncspl);
    const zam::I4View sharpness = zam::i4view(isharp, ncs);
    const zam::ByteView cutoff = zam::byteview(imulti, std::int64_t(na) * na);
    const zam::NucTable nuclei = zam::nuctable(na);

    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> d(std::size_t(ncf) * std::size_t(ncf));
    for (std::int32_t i = 0; i < ncf; ++i)
        for (std::int32_t j = 0; j <= i; ++j)
            d[std::size_t(i + ncf * j)] = d[std::size_t(j + ncf * i)] = u(gen);
    // Size of the packed lower triangle. Row r and column c, from 1 with r >= c, sit at r(r-1)/2 +
    // c - 1; row 3, column 2 is at 4.
    const std::size_t ntri = std::size_t(ncf) * std::size_t(ncf + 1) / 2;
    // The expected values below contain no s, while the result is multiplied by it before the
    // comparison. The route therefore has to divide by s, and a value other than 1 shows whether
    // it does.
    const double s = 0.37;
    const auto run = [&](std::int32_t nsharp, const zam::ByteView& table) {
        std::vector<double> acc(ntri, 0.0);
        const zam::MemStat before = zam::memstat();
        zam::ftc_multipole(ncs, inx, basdat, nsharp, sharps, na, ncf, d, partners, maxovs, counts, sharpness,
                           nuclei, table, s, acc);
        // The count of memory requests must be back where it was, so the route has to release
        // whatever work memory it takes, also when it adds nothing.
        EXPECT_EQ(zam::memstat().requests, before.requests);
        return acc;
    };
    // No sharp shell, or every atom near: nothing is added.
    EXPECT_EQ(run(0, cutoff), std::vector<double>(ntri, 0.0));
    const zam::ByteView all_near = zam::byteview(zam::getbmem2(std::int64_t(na) * na), std::int64_t(na) * na);
    for (std::int64_t k = 1; k <= all_near.size(); ++k)
        all_near.set(k, 1);
    EXPECT_EQ(run(ncspl, all_near), std::vector<double>(ntri, 0.0));

    std::vector<double> got = run(ncspl, cutoff);
    // A dummy atom behind the real ones: the table is read with its stride
    // and the dummy, far from everything, is never visited.
    const std::int64_t nd = na + 1;
    const zam::ByteView with_dummy = zam::byteview(zam::getbmem2(nd * nd), nd * nd);
    // With a stride of 7 instead of 6, the entry for i = 2, j = 1 moves from 7 to 8. The dummy's
    // row and column get 0, the value for far atoms, so the table alone would not keep the dummy
    // out.
    for (std::int64_t i = 1; i <= nd; ++i)
        for (std::int64_t j = 1; j <= nd; ++j)
            with_dummy.set(j + nd * (i - 1), i <= na && j <= na ? cutoff.get(j + na * (i - 1)) : 0);
    // Exact equality is meant: the same contributions added in the same order give the same bits.
    // The check has to precede the scaling below, which changes got in place.
    EXPECT_EQ(run(ncspl, with_dummy), got);

    // The Coulomb build's final scaling: off-diagonal s/2, diagonal s.
    for (std::int64_t r = 1; r <= ncf; ++r)
        for (std::int64_t c = 1; c <= r; ++c)
            got[std::size_t(r * (r - 1) / 2 + c - 1)] *= r == c ? s : s / 2.0;

    // The sharp-partner products of each molecule (sharp function first).
    struct Product {
        std::int32_t mu, nu, molecule;
    };
    std::vector<Product> products;
    for (std::int32_t t = 1; t <= ncspl; ++t) {
        const std::int32_t ish = sharps.get(t);
        for (std::int32_t q = 1; q <= counts.get(t); ++q) {
            const std::int32_t jsh = partners.get(q + std::int64_t(maxovs) * (t - 1));
            // Class 3 marks a sharp shell. Leaving out sharp-sharp pairs, the shell with itself
            // among them, means mu and nu belong to different shells, so no product falls on the
            // diagonal.
            if (sharpness.get(jsh) == 3)
                continue;
            for (std::int32_t mu = inx.get(ish, 11); mu < inx.get(ish, 10); ++mu)
                for (std::int32_t nu = inx.get(jsh, 11); nu < inx.get(jsh, 10); ++nu)
                    products.push_back({mu, nu, inx.get(ish, 2) <= 3 ? 1 : 2});
        }
    }
    const std::vector<onetest::Function> f = oracle_functions(inx, basdat, ncs);
    std::vector<real> expected(products.size(), 0.0L);
    for (std::size_t b = 0; b < products.size(); ++b)
        for (std::size_t k = 0; k < products.size(); ++k) {
            // Products on one molecule are not far from each other and are left out. Skipping k <
            // b visits each remaining pair once; both of its contributions are added together
            // below.
            if (products[k].molecule == products[b].molecule || k < b)
                continue;
            const Product& pb = products[b];
            const Product& pk = products[k];
            const real g = eri(f[std::size_t(pb.mu)], f[std::size_t(pb.nu)], f[std::size_t(pk.mu)],
                               f[std::size_t(pk.nu)]);
            // A product is listed once, sharp function first, but the density holds it as (mu, nu)
            // and (nu, mu); the factor 2 counts both and relies on d being symmetric. Since (b|k)
            // = (k|b), one costly integral serves both lines.
            expected[b] += 2.0L * g * d[std::size_t(pk.nu + ncf * pk.mu)];
            expected[k] += 2.0L * g * d[std::size_t(pb.nu + ncf * pb.mu)];
        }
    // Relative to the largest element: products whose low moments vanish
    // (px with a yz d function on one centre) get their leading terms
    // beyond order 4, so their own relative error is that of the truncation.
    double largest = 0.0;
    for (const real e : expected)
        largest = std::max(largest, std::abs(double(e)));
    std::vector<bool> touched(ntri, false);
    double worst = 0.0;
    for (std::size_t b = 0; b < products.size(); ++b) {
        // The triangle needs the larger index as the row, whichever function is the sharp one. For
        // mu = 4 and nu = 9, r = 10 and c = 5 give position 49.
        const std::int64_t r = std::max(products[b].mu, products[b].nu) + 1;
        const std::int64_t c = std::min(products[b].mu, products[b].nu) + 1;
        const std::size_t at = std::size_t(r * (r - 1) / 2 + c - 1);
        touched[at] = true;
        const double e = double(expected[b]);
        worst = std::max(worst, std::abs(got[at] - e) / largest);
        EXPECT_NEAR(got[at], e, 1e-6 * largest) << "functions " << products[b].mu + 1 << ", " << products[b].nu + 1;
    }
    // Nothing else changes, the diagonal least of all.
    for (std::size_t k = 0; k < ntri; ++k) {
        // An exact zero can be asked for because the accumulator starts at zero and the scaling
        // leaves a zero as it is.
        if (!touched[k]) {
            EXPECT_EQ(got[k], 0.0) << "element " << k;
        }
    }
    // Goes to the test report and decides nothing; it shows how much of the 1e-6 tolerance is
    // used.
    RecordProperty("worst_error_over_largest", testing::PrintToString(worst));
}

} // namespace
