// Water in STO-3G and 6-31G (bases with sp shells) through the real block
// driver, the low and general selectors, both routes: every integral of
// every returned quartet against the long-double oracle, with value
// t = (ij|kl) w / 8 (w the permutational weight of the quartet), and the
// pool's request count back at its start after every super-block; and the
// same molecule with its sp shells split into s and p shells gives the same
// integrals. Basis data: /usr/share/psi4/basis/sto-3g.gbs and 6-31g.gbs (O
// and H). The threshold is far below the integrals compared, so that
// primitive screening drops nothing that shows at 1e-11.
//
// DISABLED until the general selectors hand the primitive quartet of each
// batch to contseg (the SegBatch overload, contract.hpp): without it a
// block with sp shells ends the run in contseg.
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

constexpr double thres = 1.0e-14;

// A shell of the test basis with the p coefficients of an sp shell.
struct SpShell {
    Shell shell;
    std::vector<double> pcoef;
};

// The oracle shell of one part: the s part (cs) or the p part (cp) of an
// sp shell, or the shell itself; normalised primitives as the basis card
// makes them: (2a/pi)^(3/4), times 2 sqrt(a) for p.
oracle::ContractedShell part(const SpShell& s, const std::array<double, 3>& c, bool p_part)
{
    oracle::ContractedShell o;
    o.l = p_part ? 1 : 0;
    o.centre = {c[0], c[1], c[2]};
    for (std::size_t k = 0; k < s.shell.exponents.size(); ++k) {
        const double a = s.shell.exponents[k];
        double n = std::pow(2.0 * a / M_PI, 0.75);
        if (p_part)
            n *= 2.0 * std::sqrt(a);
        o.exps.push_back(a);
        o.coefs.push_back((p_part && s.shell.type == 3 ? s.pcoef[k] : s.shell.coefs[k]) * n);
    }
    return o;
}

const std::vector<std::array<double, 3>> xyz{{0.0, 0.0, 0.2217}, {0.0, 1.4309, -0.8867}, {0.0, -1.4309, -0.8867}};

struct Molecule {
    const char* name;
    std::vector<SpShell> shells; // in basis order: s shells, then sp
    Blocking blocking;
};

Molecule sto3g()
{
    const SpShell o1s{{1, 1, {130.70932, 23.808861, 6.4436083}, {0.15432897, 0.53532814, 0.44463454}, 0}, {}};
    const SpShell h1a{{1, 2, {3.4252509, 0.6239137, 0.1688554}, {0.15432897, 0.53532814, 0.44463454}, 0}, {}};
    const SpShell h1b{{1, 3, {3.4252509, 0.6239137, 0.1688554}, {0.15432897, 0.53532814, 0.44463454}, 0}, {}};
    const SpShell o2sp{{3, 1, {5.0331513, 1.1695961, 0.3803890}, {-0.09996723, 0.39951283, 0.70011547}, 0},
                       {0.15591627, 0.60768372, 0.39195739}};
    // Pair blocks whose pairs share their primitive data (route 2).
    Blocking b{{{{1, 1}}, {{2, 1}, {3, 1}}, {{2, 2}, {3, 3}}, {{3, 2}}, {{4, 1}}, {{4, 2}, {4, 3}}, {{4, 4}}}, {}, {}};
    return {"STO-3G", {o1s, h1a, h1b, o2sp}, b};
}

Molecule g631()
{
    const SpShell o1s{{1,
                       1,
                       {5484.6717, 825.23495, 188.04696, 52.9645, 16.897570, 5.7996353},
                       {0.0018311, 0.0139501, 0.0684451, 0.2327143, 0.4701930, 0.3585209},
                       0},
                      {}};
    const SpShell h1a{{1, 2, {18.731137, 2.8253937, 0.6401217}, {0.0334946, 0.23472695, 0.81375733}, 0}, {}};
    const SpShell h1b{{1, 3, {18.731137, 2.8253937, 0.6401217}, {0.0334946, 0.23472695, 0.81375733}, 0}, {}};
    const SpShell h2a{{1, 2, {0.1612778}, {1.0}, 0}, {}};
    const SpShell h2b{{1, 3, {0.1612778}, {1.0}, 0}, {}};
    const SpShell o2sp{{3, 1, {15.539616, 3.5999336, 1.0137618}, {-0.1107775, -0.1480263, 1.1307670}, 0},
                       {0.0708743, 0.3397528, 0.7271586}};
    const SpShell o3sp{{3, 1, {0.2700058}, {1.0}, 0}, {1.0}};
    // Shells 1 O1s, 2-3 H1s, 4-5 H2s, 6 O2sp, 7 O3sp.
    Blocking b{{{{1, 1}},
                {{2, 1}, {3, 1}},
                {{2, 2}, {3, 3}},
                {{4, 2}, {5, 3}},
                {{4, 4}, {5, 5}},
                {{6, 1}},
                {{6, 2}, {6, 3}},
                {{6, 4}, {6, 5}},
                {{6, 6}},
                {{7, 1}},
                {{7, 4}, {7, 5}},
                {{7, 6}},
                {{7, 7}},
                {{3, 2}},
                {{4, 1}, {5, 1}},
                {{4, 3}, {5, 2}},
                {{5, 4}},
                {{7, 2}, {7, 3}}},
               {},
               {}};
    return {"6-31G", {o1s, h1a, h1b, h2a, h2b, o2sp, o3sp}, b};
}

// The functions of a shell: (part is p, Cartesian component 0-based).
std::vector<std::pair<bool, int>> functions(const SpShell& s)
{
    if (s.shell.type == 1)
        return {{false, 0}};
    std::vector<std::pair<bool, int>> f;
    if (s.shell.type == 3)
        f.push_back({false, 0});
    for (int c = 0; c < 3; ++c)
        f.push_back({true, c});
    return f;
}

// The integrals of every function quartet, all eight orders, as (ij|kl)
// over the basis functions (first function of a shell: word 11 + 1).
struct Tensor {
    std::int64_t n = 0;
    std::vector<double> v;
    double& at(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l)
    {
        return v[std::size_t(((i * n + j) * n + k) * n + l)];
    }
    void put(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l, double x)
    {
        for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}})
            for (const auto& [c, d] : {std::pair{k, l}, std::pair{l, k}}) {
                at(a, b, c, d) = x;
                at(c, d, a, b) = x;
            }
    }
};

void check(const Molecule& m, std::int32_t route, std::int64_t& quartets, std::int64_t& sp_quartets,
           Tensor* tensor = nullptr, bool compare = true)
{
    Blocking b = m.blocking;
    const std::int64_t npb = std::int64_t(b.blocks.size());
    b.maxq.assign(std::size_t(npb * (npb + 1) / 2), 100);
    b.nsub.assign(b.maxq.size(), 1);
    std::vector<Shell> shells;
    for (const SpShell& s : m.shells)
        shells.push_back(s.shell);
    DriverRun run = start_run(shells, {8.0, 1.0, 1.0}, b, route);
    zam::datlog(3);
    place(run, xyz);
    for (std::int64_t n = 1; n <= std::int64_t(m.shells.size()); ++n) {
        const SpShell& s = m.shells[std::size_t(n - 1)];
        if (s.shell.type == 1)
            continue;
        // p coefficients carry the p factor: word 3 of an sp shell, word 2
        // of a p shell.
        const std::int64_t first = run.basis.inx.get(n, 1);
        const std::vector<double>& pc = s.shell.type == 3 ? s.pcoef : s.shell.coefs;
        for (std::size_t k = 0; k < pc.size(); ++k)
            run.basis.basdat.set(first + std::int64_t(k) + 1, s.shell.type == 3 ? 3 : 2,
                                 pc[k] * 2.0 * std::sqrt(s.shell.exponents[k]));
    }
    std::map<std::int64_t, std::int64_t> shell_of;
    for (std::int64_t n = 1; n <= std::int64_t(m.shells.size()); ++n)
        shell_of[run.basis.inx.get(n, 11)] = n;
    for (std::int64_t sb = 1; sb <= run.nsuper; ++sb) {
        const std::int64_t requests = zam::memstat().requests;
        Call c;
        do {
            std::string code = "fock";
            zam::calcint2(sb, run.basis.inx, thres, run.dens, code, run.labels, c.result, c.more, c.iend, real_stages());
            if (c.result.ncomp == 0)
                continue;
            const std::int64_t nq = c.result.nq, nc = c.result.ncomp;
            const auto v = zam::work_span(c.result.ibuf, nq * nc);
            for (std::int64_t r = 1; r <= nq; ++r) {
                std::array<std::int64_t, 4> sh{};
                for (std::int64_t p = 0; p < 4; ++p)
                    sh[std::size_t(p)] = shell_of.at(run.labels.get(4 * (r - 1) + p + 1));
                ++quartets;
                bool has_sp = false;
                std::array<std::vector<std::pair<bool, int>>, 4> f;
                for (std::size_t p = 0; p < 4; ++p) {
                    f[p] = functions(m.shells[std::size_t(sh[p] - 1)]);
                    has_sp = has_sp || m.shells[std::size_t(sh[p] - 1)].shell.type == 3;
                }
                sp_quartets += has_sp ? 1 : 0;
                ASSERT_EQ(std::int64_t(f[0].size() * f[1].size() * f[2].size() * f[3].size()), nc);
                const double w = weight(sh[0], sh[1], sh[2], sh[3]);
                std::int64_t col = 0;
                for (const auto& f1 : f[0])
                    for (const auto& f2 : f[1])
                        for (const auto& f3 : f[2])
                            for (const auto& f4 : f[3]) {
                                std::array<oracle::ContractedShell, 4> o;
                                const std::array<std::pair<bool, int>, 4> fs = {f1, f2, f3, f4};
                                for (std::size_t p = 0; p < 4; ++p) {
                                    const SpShell& s = m.shells[std::size_t(sh[p] - 1)];
                                    o[p] = part(s, xyz[std::size_t(s.shell.atom - 1)], fs[p].first);
                                }
                                const double want = double(oracle::eri_contracted(
                                    o[0], f1.second, o[1], f2.second, o[2], f3.second, o[3], f4.second));
                                const double got = v[std::size_t(r - 1 + nq * col)] * thres * 8.0 / w;
                                if (tensor != nullptr) {
                                    std::array<std::int64_t, 4> fn{};
                                    const std::array<std::int64_t, 4> idx = {
                                        std::int64_t(&f1 - f[0].data()), std::int64_t(&f2 - f[1].data()),
                                        std::int64_t(&f3 - f[2].data()), std::int64_t(&f4 - f[3].data())};
                                    for (std::size_t p = 0; p < 4; ++p)
                                        fn[p] = run.basis.inx.get(sh[p], 11) + idx[p];
                                    tensor->put(fn[0], fn[1], fn[2], fn[3], got);
                                }
                                if (!compare) {
                                    ++col;
                                    continue;
                                }
                                EXPECT_NEAR(got, want, 1e-11) << m.name << " route " << route << " quartet " << sh[0]
                                                              << sh[1] << sh[2] << sh[3] << " column " << col + 1;
                                ++col;
                            }
            }
        } while ((c.more & 1) != 0);
        EXPECT_EQ(zam::memstat().requests, requests) << m.name << " super-block " << sb;
    }
}

TEST(SpCalcint2, WaterMatchesTheOracleOnBothRoutes)
{
    for (const Molecule& m : {sto3g(), g631()}) {
        std::int64_t counts[2] = {0, 0};
        for (const std::int32_t route : {1, 2}) {
            std::int64_t quartets = 0, sp = 0;
            check(m, route, quartets, sp);
            EXPECT_GT(sp, 0);
            counts[route - 1] = quartets;
        }
        // Every unique shell quartet once: n(n+1)/2 pairs, p(p+1)/2 quartets.
        const std::int64_t n = std::int64_t(m.shells.size()), p = n * (n + 1) / 2;
        EXPECT_EQ(counts[0], p * (p + 1) / 2) << m.name;
        EXPECT_EQ(counts[1], p * (p + 1) / 2) << m.name;
    }
}

// The same water with every sp shell split into an s shell (the s
// coefficients) and a p shell (the p coefficients), sorted by type as the
// basis input sorts them, one pair per pair block: the same integrals.
TEST(SpCalcint2, SplittingTheSpShellsGivesTheSameIntegrals)
{
    const Molecule m = g631();
    std::vector<SpShell> s_shells, p_shells;
    std::vector<std::int64_t> split_of_s, split_of_p; // sp-basis shell of each split shell
    for (std::size_t k = 0; k < m.shells.size(); ++k) {
        const SpShell& sh = m.shells[k];
        if (sh.shell.type != 3) {
            s_shells.push_back(sh);
            split_of_s.push_back(std::int64_t(k) + 1);
            continue;
        }
        SpShell s = sh, p = sh;
        s.shell.type = 1;
        s.pcoef.clear();
        p.shell.type = 2;
        p.shell.coefs = sh.pcoef;
        p.pcoef.clear();
        s_shells.push_back(s);
        split_of_s.push_back(std::int64_t(k) + 1);
        p_shells.push_back(p);
        split_of_p.push_back(std::int64_t(k) + 1);
    }
    Molecule split{"6-31G split", s_shells, {}};
    for (const SpShell& p : p_shells)
        split.shells.push_back(p);
    std::vector<std::int64_t> origin = split_of_s;
    origin.insert(origin.end(), split_of_p.begin(), split_of_p.end());
    const std::int64_t ns = std::int64_t(split.shells.size());
    for (std::int64_t i = 1; i <= ns; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            split.blocking.blocks.push_back({{i, j}});
    for (const std::int32_t route : {1, 2}) {
        std::int64_t q = 0, sp = 0;
        Tensor whole{13, std::vector<double>(13 * 13 * 13 * 13, std::nan(""))};
        check(m, route, q, sp, &whole, false);
        // First function of each sp-basis shell, from the basis order.
        std::vector<std::int64_t> first(m.shells.size() + 1, 0);
        for (std::size_t k = 1; k < m.shells.size(); ++k)
            first[k + 1] = first[k] + std::int64_t(functions(m.shells[k - 1]).size());
        Tensor parts{13, std::vector<double>(13 * 13 * 13 * 13, std::nan(""))};
        check(split, route, q, sp, &parts, true);
        // Split function -> sp-basis function: the s shell takes the sp
        // shell's first function, the p shell the next three.
        std::vector<std::int64_t> to_whole;
        for (std::int64_t k = 0; k < ns; ++k) {
            const SpShell& sh = split.shells[std::size_t(k)];
            const std::int64_t base = first[std::size_t(origin[std::size_t(k)])];
            const bool from_sp = m.shells[std::size_t(origin[std::size_t(k)] - 1)].shell.type == 3;
            for (std::int64_t c = 0; c < (sh.shell.type == 2 ? 3 : 1); ++c)
                to_whole.push_back(base + c + (from_sp && sh.shell.type == 2 ? 1 : 0));
        }
        ASSERT_EQ(to_whole.size(), 13u);
        for (std::int64_t i = 0; i < 13; ++i)
            for (std::int64_t j = 0; j < 13; ++j)
                for (std::int64_t k = 0; k < 13; ++k)
                    for (std::int64_t l = 0; l < 13; ++l) {
                        const double a = parts.at(i, j, k, l);
                        const double b = whole.at(to_whole[std::size_t(i)], to_whole[std::size_t(j)],
                                                  to_whole[std::size_t(k)], to_whole[std::size_t(l)]);
                        ASSERT_FALSE(std::isnan(a) || std::isnan(b)) << i << j << k << l;
                        ASSERT_NEAR(a, b, 1e-12) << "route " << route << " functions " << i << " " << j << " " << k
                                                 << " " << l;
                    }
    }
}

} // namespace
