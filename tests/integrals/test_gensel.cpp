// General blocks (angular-sum code 3 and up) through the real block driver
// and the general selectors, both routes: every returned integral against
// the long-double oracle, with value t = (ij|kl) w / 8 (w the permutational
// weight of the quartet), and the work-array stack back at its start after
// every super-block.
#include "integrals/setup/recindex.hpp"
#include "oracle_eri.hpp"
#include "real_stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace driver_test;

constexpr double thres = 1.0e-10;

int angular(std::int32_t type)
{
    switch (type) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 5:
        return 2;
    case 7:
        return 3;
    default:
        return -1;
    }
}

oracle::ContractedShell oracle_shell(const Shell& s, const std::array<double, 3>& centre)
{
    oracle::ContractedShell o;
    o.l = angular(s.type);
    o.centre = {centre[0], centre[1], centre[2]};
    for (std::size_t k = 0; k < s.exponents.size(); ++k) {
        const double a = s.exponents[k];
        o.exps.push_back(a);
        o.coefs.push_back(s.coefs[k] * std::pow(2.0 * a / M_PI, 0.75));
    }
    return o;
}

// One returned quartet: its shells and its ncrtq values (t, as returned).
struct Quartet {
    std::array<std::int64_t, 4> sh{};
    std::vector<double> values;
};

// Every quartet block of the super-blocks, in the order returned; checks
// that each super-block leaves the pool's request count as it found it.
std::vector<Quartet> run_all(DriverRun& run, const std::vector<std::int64_t>& supers, std::int64_t ncs,
                             bool force_unstable)
{
    std::map<std::int64_t, std::int64_t> shell_of;
    for (std::int64_t n = 1; n <= ncs; ++n)
        shell_of[run.basis.inx.get(n, 11)] = n;
    std::vector<Quartet> out;
    for (const std::int64_t s : supers) {
        const std::int64_t requests = zam::memstat().requests;
        Call c;
        do {
            std::string code = "fock";
            zam::calcint2(s, run.basis.inx, thres, run.dens, code, run.labels, c.result, c.more, c.iend,
                          real_stages(force_unstable));
            if (c.result.ncomp == 0)
                continue;
            const std::int64_t nq = c.result.nq, nc = c.result.ncomp;
            const auto v = zam::work_span(c.result.ibuf, nq * nc);
            for (std::int64_t r = 1; r <= nq; ++r) {
                Quartet x;
                for (std::int64_t p = 0; p < 4; ++p)
                    x.sh[std::size_t(p)] = shell_of.at(run.labels.get(4 * (r - 1) + p + 1));
                for (std::int64_t cc = 0; cc < nc; ++cc)
                    x.values.push_back(v[std::size_t(r - 1 + nq * cc)]);
                out.push_back(x);
            }
        } while ((c.more & 1) != 0);
        EXPECT_EQ(zam::memstat().requests, requests) << "super-block " << s;
    }
    return out;
}

struct GenCase {
    const char* name;
    std::vector<Shell> shells;
    Blocking blocking;
    std::vector<std::int64_t> supers;
    std::int64_t quartets; // unique shell quartets returned
};

// Water-like geometry, the shells ordered s, p, d, f so that the first
// shell of every pair has the higher momentum.
const std::vector<std::array<double, 3>> xyz{{0.0, 0.0, 0.1173}, {0.0, 1.4310, -0.4692}, {0.0, -1.4310, -0.4692}};

std::vector<GenCase> cases()
{
    const Shell s1{1, 2, {3.42525091, 0.62391373, 0.16885540}, {0.15432897, 0.53532814, 0.44463454}, 0};
    const Shell p1{2, 1, {5.0331513, 1.1695961, 0.380389}, {0.15591627, 0.60768372, 0.39195739}, 0};
    const Shell d1{5, 1, {1.2, 0.35}, {0.6, 0.5}, 0};
    const Shell d2{5, 3, {0.8, 0.25}, {0.7, 0.45}, 0};
    // Route 2 shares the primitive data of the pairs of a pair block:
    // shells in one block differ only in their centres.
    const Shell d1b{5, 2, {1.2, 0.35}, {0.6, 0.5}, 0};
    const Shell p1b{2, 3, {5.0331513, 1.1695961, 0.380389}, {0.15591627, 0.60768372, 0.39195739}, 0};
    const Shell f1{7, 2, {0.9, 0.3}, {0.7, 0.4}, 0};
    return {
        // One triangle pair block of (dd) pairs: (dd|dd) with coinciding
        // shells on both sides.
        {"(dd|dd)", {d1, d1b}, {{{{1, 1}, {2, 1}, {2, 2}}}, {100}, {1}}, {1}, 6},
        // Pair blocks (dp) and (ps): (dp|dp), (dp|ps) and (ps|ps).
        {"(dp|ps)", {s1, p1, d1}, {{{{3, 2}}, {{2, 1}}}, {100, 100, 100}, {1, 1, 1}}, {1, 2, 3}, 3},
        // f with p and d: (fp|fp), (fp|ds), (ds|ds).
        {"(fp|ds)", {s1, p1, d2, f1}, {{{{4, 2}}, {{3, 1}}}, {100, 100, 100}, {1, 1, 1}}, {1, 2, 3}, 3},
        // (pp|pp) and (pp|ss) of one triangle and one square block.
        {"(pp|ss)", {s1, p1, p1b},
         {{{{2, 2}, {3, 2}, {3, 3}}, {{1, 1}}}, {100, 100, 100}, {1, 1, 1}}, {1, 2, 3}, 6 + 3 + 1},
    };
}

TEST(Gensel, EveryIntegralMatchesTheOracleOnBothRoutes)
{
    for (const GenCase& gc : cases())
        for (const bool unstable : {false, true})
            for (const std::int32_t route : {1, 2}) {
                SCOPED_TRACE(std::string(gc.name) + " route " + std::to_string(route) +
                             (unstable ? " recursion order chosen" : ""));
                DriverRun run = start_run(gc.shells, {8.0, 1.0, 1.0}, gc.blocking, route);
                zam::datlog(5); // recursion tables up to f shells
                place(run, xyz);
                const auto got = run_all(run, gc.supers, std::int64_t(gc.shells.size()), unstable);
                EXPECT_EQ(std::int64_t(got.size()), gc.quartets);
                for (const Quartet& q : got) {
                    std::array<oracle::ContractedShell, 4> o;
                    for (std::size_t p = 0; p < 4; ++p) {
                        const std::int64_t n = q.sh[p];
                        const Shell& sh = gc.shells[std::size_t(n - 1)];
                        o[p] = oracle_shell(sh, xyz[std::size_t(sh.atom - 1)]);
                    }
                    const auto want = oracle::eri_block(o[0], o[1], o[2], o[3]);
                    ASSERT_EQ(want.size(), q.values.size());
                    const double w = weight(q.sh[0], q.sh[1], q.sh[2], q.sh[3]);
                    for (std::size_t k = 0; k < want.size(); ++k)
                        EXPECT_NEAR(q.values[k] * thres * 8.0 / w, double(want[k]), 1e-11)
                            << q.sh[0] << q.sh[1] << q.sh[2] << q.sh[3] << " column " << k + 1;
                }
            }
}

} // namespace

namespace {

TEST(Gensel, PairprodcFormsTheBraCoefficientRows)
{
    driver_test::DriverRun run = driver_test::start_run({{1, 1, {1.0}, {1.0}, 0}}, {1.0}, {{{{1, 1}}}, {1}, {1}});
    (void)run;
    // Two bra pairs, ga = 2, gb = 3, primitives i = 2, j = 1; ca(p, a, i)
    // = 100 p + 10 a + i, cb(p, b, j) = p + b / 10 + j / 100.
    const std::int64_t ld = 2, ga = 2, gb = 3;
    std::vector<double> ca(std::size_t(ld * ga * 2)), cb(std::size_t(ld * gb * 1));
    for (std::int64_t i = 1; i <= 2; ++i)
        for (std::int64_t a = 1; a <= ga; ++a)
            for (std::int64_t p = 1; p <= ld; ++p)
                ca[std::size_t(p - 1 + ld * (a - 1 + ga * (i - 1)))] = 100.0 * p + 10.0 * a + i;
    for (std::int64_t b = 1; b <= gb; ++b)
        for (std::int64_t p = 1; p <= ld; ++p)
            cb[std::size_t(p - 1 + ld * (b - 1))] = p + b / 10.0 + 0.01;
    const std::int64_t n = 3, lr = 7;
    const std::int64_t ipr = zam::getimem(n);
    const zam::I4View pr = zam::i4view(ipr, n);
    const std::int32_t pairs[] = {2, 1, 2};
    for (std::int64_t q = 1; q <= n; ++q)
        pr.set(q, pairs[q - 1]);
    std::vector<double> out(std::size_t(lr * n), -1.0);
    zam::pairprodc(n, pr, ld, 2, 1, ga, gb, lr, ca, cb, out);
    for (std::int64_t q = 1; q <= n; ++q) {
        const double p = pairs[q - 1];
        for (std::int64_t a = 1; a <= ga; ++a)
            for (std::int64_t b = 1; b <= gb; ++b)
                EXPECT_DOUBLE_EQ(out[std::size_t((a - 1) * gb + b - 1 + lr * (q - 1))],
                                 (100.0 * p + 10.0 * a + 2) * (p + b / 10.0 + 0.01));
        EXPECT_EQ(out[std::size_t(lr - 1 + lr * (q - 1))], -1.0); // beyond ga gb: untouched
    }
    std::vector<double> none(4, -2.0);
    zam::pairprodc(0, pr, ld, 2, 1, ga, gb, lr, ca, cb, none);
    EXPECT_EQ(none, std::vector<double>(4, -2.0));
}

} // namespace
