// Multipole moments of shell pairs against closed forms and the long-double
// moment oracle, the projections against brute-force tensor sums, and the
// interaction kernel against hand-worked terms and exact Coulomb sums of
// point-charge clusters.
#include "ftc/multipoles.hpp"

#include "ftc/multipole_route.hpp"

#include "../integrals/oracle_basis.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using oracle::real;

// Shell tables of a hand basis with the coefficients exactly as given.
struct RawShell {
    std::int32_t type;
    std::array<double, 3> centre;
    std::vector<double> exps;
    std::vector<double> s_coefs;
    std::vector<double> p_coefs; // sp shells
};

struct RawTables {
    zam::InxTable inx;
    zam::BasdatTable basdat;
};

RawTables raw_tables(const std::vector<RawShell>& shells)
{
    std::int64_t nprim = 0;
    for (const RawShell& s : shells)
        nprim += std::int64_t(s.exps.size());
    const auto ncs = std::int64_t(shells.size());
    RawTables t;
    t.inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
    t.basdat = zam::BasdatTable(
        zam::work_span(zam::getmem(zam::basdat_words * std::max<std::int64_t>(nprim, 1)), zam::basdat_words * std::max<std::int64_t>(nprim, 1)));
    std::int32_t row = 0;
    for (std::int64_t i = 1; i <= ncs; ++i) {
        const RawShell& s = shells[std::size_t(i - 1)];
        t.inx.set(i, 1, row);
        t.inx.set(i, 12, s.type);
        for (std::size_t k = 0; k < s.exps.size(); ++k) {
            ++row;
            t.basdat.set(row, 1, s.exps[k]);
            t.basdat.set(row, 2, s.s_coefs[k]);
            t.basdat.set(row, 3, s.p_coefs.empty() ? 0.0 : s.p_coefs[k]);
            for (std::int64_t a = 0; a < 3; ++a)
                t.basdat.set(row, 11 + a, s.centre[std::size_t(a)]);
        }
        t.inx.set(i, 5, row);
    }
    return t;
}

std::int32_t ncart(std::int32_t type)
{
    static constexpr std::array<std::int32_t, 7> counts{1, 3, 4, 6, 6, 10, 10};
    return counts[std::size_t(type - 1)];
}

std::vector<double> moments(const RawTables& t, std::int32_t ish1, std::int32_t ish2, std::int32_t type1,
                            std::int32_t type2)
{
    const std::size_t n = 35 * std::size_t(ncart(type1) * ncart(type2));
    std::vector<double> p(n), r(n, 0.0);
    zam::pair_multipoles(ish1, ish2, ncart(type1), ncart(type2), type1, type2, t.inx, t.basdat, p, r);
    return r;
}

TEST(FtcMultipoles, OneCentreSPairClosedForms)
{
    zam::allocmem(100000);
    for (const double alpha : {0.3, 1.0, 7.5}) {
        SCOPED_TRACE(alpha);
        const RawTables t = raw_tables({{1, {0.4, -1.0, 2.0}, {alpha}, {1.0}, {}}});
        const std::vector<double> m = moments(t, 1, 1, 1, 1);
        std::vector<double> expected(35, 0.0);
        expected[0] = 1.0;
        for (const std::size_t c : {4, 7, 9}) // xx, yy, zz
            expected[c] = 1.0 / (4.0 * alpha);
        for (const std::size_t c : {20, 30, 34}) // xxxx, yyyy, zzzz
            expected[c] = 3.0 / (16.0 * alpha * alpha);
        for (const std::size_t c : {23, 25, 32}) // xxyy, xxzz, yyzz
            expected[c] = 1.0 / (16.0 * alpha * alpha);
        for (std::size_t c = 0; c < 35; ++c)
            EXPECT_NEAR(m[c], expected[c], 1e-14 * std::max(1.0, std::abs(expected[c]))) << "component " << c;
    }
    zam::freework();
}

TEST(FtcMultipoles, TwoCentreSPairDipolePointsToTheFirstShell)
{
    zam::allocmem(100000);
    const double a1 = 0.8, a2 = 2.5;
    const std::array<double, 3> c1{1.0, -0.5, 0.3}, c2{-0.2, 0.4, 0.0};
    const RawTables t = raw_tables({{1, c1, {a1}, {1.0}, {}}, {1, c2, {a2}, {1.0}, {}}});
    const std::vector<double> m = moments(t, 1, 2, 1, 1);
    for (std::size_t d = 0; d < 3; ++d)
        EXPECT_NEAR(m[1 + d], m[0] * a1 * (c1[d] - c2[d]) / (a1 + a2), 1e-14);
    zam::freework();
}

// Cartesian oracle functions of one shell of a raw table: every component
// with the word-2 coefficient, an sp shell's x, y, z with word 3.
std::vector<onetest::Function> oracle_components(const RawShell& s)
{
    const auto& powers = zam::cart_powers(s.type == 5 ? 4 : s.type >= 6 ? 5 : s.type);
    std::vector<onetest::Function> out;
    for (std::size_t k = 0; k < powers.size(); ++k) {
        onetest::Function f;
        f.centre = {s.centre[0], s.centre[1], s.centre[2]};
        const bool p_part = s.type == 3 && k > 0;
        for (std::size_t q = 0; q < s.exps.size(); ++q) {
            f.exps.push_back(s.exps[q]);
            f.coefs.push_back(real(p_part ? s.p_coefs[q] : s.s_coefs[q]) *
                              std::pow(2.0L * s.exps[q] / oracle::pi, 0.75L));
        }
        f.terms = {{1.0L, {powers[k][0], powers[k][1], powers[k][2]}}};
        out.push_back(f);
    }
    return out;
}

TEST(FtcMultipoles, ContractedPairsAgainstTheMomentOracle)
{
    // The second shell sits at the origin, about which the oracle takes
    // its moments. Spherical types give the blocks of their Cartesian
    // twins; an sp shell weights its s and p parts apart on either side.
    zam::allocmem(400000);
    const std::array<double, 3> origin{0.0, 0.0, 0.0};
    const std::array<double, 3> off{0.7, -0.4, 1.1};
    const std::vector<std::pair<RawShell, RawShell>> pairs{
        {{2, off, {1.3, 0.4}, {0.6, 0.5}, {}}, {5, origin, {2.0, 0.7}, {0.3, 0.8}, {}}},
        {{3, off, {3.0, 0.9}, {-0.2, 0.9}, {0.4, 0.7}}, {3, origin, {1.7}, {1.0}, {0.5}}},
        {{4, origin, {1.1}, {0.9}, {}}, {6, origin, {0.9, 3.2}, {0.7, 0.2}, {}}},
        {{7, off, {0.6}, {1.0}, {}}, {1, origin, {5.0, 1.2}, {0.3, 0.7}, {}}},
    };
    for (const auto& [s1, s2] : pairs) {
        SCOPED_TRACE(testing::Message() << "types " << s1.type << ", " << s2.type);
        const RawTables t = raw_tables({s1, s2});
        const std::int32_t n1 = ncart(s1.type), n2 = ncart(s2.type);
        const std::vector<double> m = moments(t, 1, 2, s1.type, s2.type);
        const auto f1 = oracle_components(s1);
        const auto f2 = oracle_components(s2);
        const auto& powers = zam::multipole_powers();
        for (std::size_t c = 0; c < 35; ++c) {
            const auto op = onetest::moment_op({powers[c][0], powers[c][1], powers[c][2]});
            for (std::int32_t i = 0; i < n2; ++i)
                for (std::int32_t j = 0; j < n1; ++j) {
                    const double expected = double(onetest::element(f1[std::size_t(j)], f2[std::size_t(i)], op));
                    EXPECT_NEAR(m[std::size_t(j + n1 * i) + std::size_t(n1 * n2) * c], expected,
                                1e-13 * std::max(1.0, std::abs(expected)))
                        << "component " << c << " (" << j << ", " << i << ")";
                }
        }
        // The result is added to: a second call doubles it.
        std::vector<double> p(m.size()), twice = m;
        zam::pair_multipoles(1, 2, n1, n2, s1.type, s2.type, t.inx, t.basdat, p, twice);
        double largest = 0.0;
        for (const double v : m)
            largest = std::max(largest, std::abs(v));
        for (std::size_t k = 0; k < m.size(); ++k)
            EXPECT_NEAR(twice[k], 2.0 * m[k], 1e-14 * largest);
        zam::retmem(2);
    }
    zam::freework();
}

TEST(FtcMultipoles, ShellWithoutPrimitivesLeavesTheResultAndTheStack)
{
    zam::allocmem(10000);
    // Shell 1 has no primitives (its last index is its first minus one);
    // it reads its centre from the next row, which exists.
    RawTables t = raw_tables({{1, {0, 0, 0}, {}, {}, {}}, {1, {0, 0, 0}, {1.0}, {1.0}, {}}});
    std::vector<double> p(35), r(35, 0.25);
    const zam::MemStat before = zam::memstat();
    zam::pair_multipoles(1, 2, 1, 1, 1, 1, t.inx, t.basdat, p, r);
    zam::pair_multipoles(2, 1, 1, 1, 1, 1, t.inx, t.basdat, p, r);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(r, std::vector<double>(35, 0.25));
    zam::freework();
}

// Symmetric tensor element of a 35-component set for an index list.
double tensor(const std::vector<double>& m, const std::vector<int>& axes)
{
    zam::Powers3 g{0, 0, 0};
    for (const int a : axes)
        ++g[std::size_t(a)];
    const auto& powers = zam::multipole_powers();
    for (std::size_t c = 0; c < 35; ++c)
        if (powers[c] == g)
            return m[c];
    return 0.0;
}

TEST(FtcMultipoles, ProjectionsAgainstTensorSums)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(35);
    for (double& v : m)
        v = u(gen);
    // Hand-read cases: d = 0 keeps the traces only; d = x picks x parts.
    std::array<double, 8> p{};
    zam::multipole_projections(m, 0.0, 0.0, 0.0, p);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(p[k], 0.0);
    EXPECT_DOUBLE_EQ(p[6], m[4] + m[7] + m[9]);
    EXPECT_DOUBLE_EQ(p[7], m[20] + m[30] + m[34] + 2.0 * (m[23] + m[25] + m[32]));
    zam::multipole_projections(m, 1.0, 0.0, 0.0, p);
    const std::array<double, 6> x{m[1], m[4], m[10] + m[13] + m[15], m[10], m[20] + m[23] + m[25], m[20]};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(p[k], x[k]) << k;

    // A general d against the index sums over all 3^n tuples.
    const std::array<double, 3> d{0.3, -1.7, 0.9};
    zam::multipole_projections(m, d[0], d[1], d[2], p);
    std::array<double, 8> brute{};
    for (int a = 0; a < 3; ++a) {
        brute[0] += d[std::size_t(a)] * tensor(m, {a});
        brute[6] += tensor(m, {a, a});
        for (int b = 0; b < 3; ++b) {
            const double dd = d[std::size_t(a)] * d[std::size_t(b)];
            brute[1] += dd * tensor(m, {a, b});
            brute[7] += tensor(m, {a, a, b, b});
            for (int c = 0; c < 3; ++c) {
                brute[3] += dd * d[std::size_t(c)] * tensor(m, {a, b, c});
                brute[4] += dd * tensor(m, {a, b, c, c});
                for (int e = 0; e < 3; ++e)
                    brute[5] += dd * d[std::size_t(c)] * d[std::size_t(e)] * tensor(m, {a, b, c, e});
            }
        }
    }
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            brute[2] += d[std::size_t(a)] * tensor(m, {a, b, b});
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(p[k], brute[k], 1e-13) << k;
}

double interaction(const std::vector<double>& pair, const std::vector<double>& atom, std::array<double, 3> r)
{
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    std::array<double, 8> p8{};
    zam::multipole_projections(atom, r[0], r[1], r[2], p8);
    return zam::multipole_interaction(pair, atom, p8, r[0], r[1], r[2], len);
}

TEST(FtcMultipoles, InteractionTermsAlongX)
{
    // One pair component against one atomic component at R = (r, 0, 0).
    struct Case {
        std::size_t pair_c;
        std::size_t atom_c;
        double times_r_power; // value * r^power / (P M)
        int power;
    };
    const std::vector<Case> cases{
        {0, 0, 1.0, 1},   // qA qE / r
        {1, 0, -1.0, 2},  // pair px with qE
        {0, 1, 1.0, 2},   // qA with atomic px
        {4, 0, 1.0, 3},   // pair xx with qE
        {0, 20, 1.0, 5},  // qA with atomic xxxx
        {10, 1, -4.0, 5}, // pair xxx with atomic px
        {1, 20, 0.0, 1},  // orders 1 + 4
        {20, 1, 0.0, 1},  // orders 4 + 1
        {20, 10, 0.0, 1}, // orders 4 + 3
    };
    const double r = 3.7;
    for (const Case& c : cases) {
        std::vector<double> pair(35, 0.0), atom(35, 0.0);
        pair[c.pair_c] = 0.8;
        atom[c.atom_c] = -1.3;
        const double expected = c.times_r_power * 0.8 * -1.3 / std::pow(r, c.power);
        EXPECT_NEAR(interaction(pair, atom, {r, 0.0, 0.0}), expected, 1e-15)
            << "pair " << c.pair_c << ", atom " << c.atom_c;
    }
}

TEST(FtcMultipoles, ChargeClustersInteractAsTheirCoulombSum)
{
    // Clusters of charges within 0.1 bohr of their centres, 10 bohr apart
    // in several directions, net charged or not: the order-4 expansion
    // against the exact sum.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto& powers = zam::multipole_powers();
    for (int trial = 0; trial < 6; ++trial) {
        std::array<double, 3> dir{u(gen), u(gen), u(gen)};
        const double n = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        const std::array<double, 3> a{0.2, -0.3, 0.1};
        const std::array<double, 3> e{a[0] - 10.0 * dir[0] / n, a[1] - 10.0 * dir[1] / n, a[2] - 10.0 * dir[2] / n};
        struct Charge {
            double q;
            std::array<double, 3> at;
        };
        std::vector<Charge> ca, ce;
        for (int k = 0; k < 4; ++k) {
            ca.push_back({u(gen), {a[0] + 0.05 * u(gen), a[1] + 0.05 * u(gen), a[2] + 0.05 * u(gen)}});
            ce.push_back({u(gen), {e[0] + 0.05 * u(gen), e[1] + 0.05 * u(gen), e[2] + 0.05 * u(gen)}});
        }
        const auto set = [&](const std::vector<Charge>& cs, const std::array<double, 3>& o) {
            std::vector<double> m(35, 0.0);
            for (const Charge& c : cs)
                for (std::size_t k = 0; k < 35; ++k)
                    m[k] += c.q * std::pow(c.at[0] - o[0], powers[k][0]) * std::pow(c.at[1] - o[1], powers[k][1]) *
                            std::pow(c.at[2] - o[2], powers[k][2]);
            return m;
        };
        real exact = 0.0L;
        for (const Charge& x : ca)
            for (const Charge& y : ce) {
                real d2 = 0.0L;
                for (std::size_t k = 0; k < 3; ++k)
                    d2 += (real(x.at[k]) - y.at[k]) * (real(x.at[k]) - y.at[k]);
                exact += real(x.q) * y.q / std::sqrt(d2);
            }
        const double got = interaction(set(ca, a), set(ce, e), {a[0] - e[0], a[1] - e[1], a[2] - e[2]});
        EXPECT_NEAR(got, double(exact), 1e-9 * std::abs(double(exact))) << "trial " << trial;
    }
}

} // namespace
