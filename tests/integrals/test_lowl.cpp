// Low-angular-momentum blocks through the real block driver, both routes:
// every returned value against the long-double oracle, with the relation
// value t = (ij|kl) w / 8 (w the permutational weight of the quartet).
#include "oracle_eri.hpp"
#include "real_stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace driver_test;

const zam::BlockStages& low_stages()
{
    static constexpr zam::BlockStages stages{zam::pairdat1, zam::pairdat2, zam::lowsel1,  zam::lowsel2,
                                             fake_gensel,   fake_gensel,   fake_giaoxpr, fake_skip1cen};
    return stages;
}

constexpr double thres = 1.0e-10;

struct Returned {
    std::int64_t sh[4];
    std::int64_t comp; // Cartesian component 0-based of the quartet
    double value;
};

// Runs every quartet block of super-block s; returns the values with the
// shells of each quartet (all shells with one contraction).
std::vector<Returned> run_super(DriverRun& run, std::int64_t s, const std::vector<Shell>& shells)
{
    std::map<std::int64_t, std::int64_t> shell_of; // first function -> shell
    for (std::int64_t n = 1; n <= std::int64_t(shells.size()); ++n)
        shell_of[run.basis.inx.get(n, 11)] = n;
    std::vector<Returned> out;
    Call c;
    do {
        std::string code = "fock";
        zam::calcint2(s, run.basis.inx, thres, run.dens, code, run.labels, c.result, c.more, c.iend, low_stages());
        if (c.result.ncomp == 0)
            continue;
        const std::int64_t nq = c.result.nq, nc = c.result.ncomp;
        const auto v = zam::work_span(c.result.ibuf, nq * nc);
        for (std::int64_t r = 1; r <= nq; ++r)
            for (std::int64_t cc = 0; cc < nc; ++cc) {
                Returned x{};
                for (std::int64_t p = 0; p < 4; ++p)
                    x.sh[p] = shell_of.at(run.labels.get(4 * (r - 1) + p + 1));
                x.comp = cc;
                x.value = v[std::size_t(r - 1 + nq * cc)];
                out.push_back(x);
            }
    } while ((c.more & 1) != 0);
    return out;
}

oracle::ContractedShell oracle_shell(const Shell& s, const std::array<double, 3>& centre, int l, bool s_part = false,
                                     const std::vector<double>& pcoef = {})
{
    oracle::ContractedShell o;
    o.l = l;
    o.centre = {centre[0], centre[1], centre[2]};
    for (std::size_t k = 0; k < s.exponents.size(); ++k) {
        const double a = s.exponents[k];
        const double c = (!s_part && !pcoef.empty()) ? pcoef[k] : s.coefs[k];
        // Normalised primitives: (2a/pi)^(3/4), times 2 sqrt(a) for p.
        double n = std::pow(2.0 * a / M_PI, 0.75);
        if (l == 1)
            n *= 2.0 * std::sqrt(a);
        o.exps.push_back(a);
        o.coefs.push_back(c * n);
    }
    return o;
}

// The primitive table holds p coefficients as the basis normalisation
// leaves them, with the exponent factor 2 sqrt(a) already in; the kernels
// supply only the (2a/pi)^(3/4) part through the pair prefactors. The
// fixture writes raw coefficients, so a p column is scaled here.
void store_p_column(DriverRun& run, std::int64_t shell, std::int64_t word, const std::vector<double>& exps,
                    const std::vector<double>& coefs)
{
    const std::int64_t first = run.basis.inx.get(shell, 1);
    for (std::size_t k = 0; k < exps.size(); ++k)
        run.basis.basdat.set(first + std::int64_t(k) + 1, word, coefs[k] * 2.0 * std::sqrt(exps[k]));
}

TEST(LowL, OnePrimitiveRelation)
{
    for (const std::int32_t route : {1, 2}) {
        SCOPED_TRACE(route);
        Blocking b;
        b.blocks = {{{1, 1}}};
        b.maxq = {100};
        b.nsub = {1};
        const std::vector<Shell> shells{{1, 1, {1.0}, {1.0}, 0}};
        DriverRun run = start_run(shells, {1.0}, b, route);
        const auto got = run_super(run, 1, shells);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].value * thres, 0.14104739588693907, 1e-15);
        EXPECT_NEAR(got[0].value * thres * 8.0 / weight(1, 1, 1, 1), 1.1283791670955126, 1e-14);
    }
}

const std::vector<double> h_exp{3.42525091, 0.62391373, 0.16885540};
const std::vector<double> h_coef{0.15432897, 0.53532814, 0.44463454};

struct BlockingCase {
    const char* name;
    Blocking b;
    std::vector<std::int64_t> supers;
};

TEST(LowL, HydrogenMoleculeAllBlockings)
{
    const std::vector<Shell> shells{{1, 1, h_exp, h_coef, 0}, {1, 2, h_exp, h_coef, 0}};
    const std::vector<std::array<double, 3>> xyz{{0, 0, 0}, {0, 0, 1.4}};
    // One triangle block; two pair blocks (diagonal and off-diagonal
    // super-blocks); and a diagonal super-block cut into square pieces.
    const BlockingCase cases[] = {
        {"one block", {{{{1, 1}, {2, 1}, {2, 2}}}, {100}, {1}}, {1}},
        {"two blocks", {{{{1, 1}, {2, 2}}, {{2, 1}}}, {100, 100, 100}, {1, 1, 1}}, {1, 2, 3}},
        {"pieces", {{{{1, 1}, {2, 1}, {2, 2}}}, {2}, {6}}, {1}},
    };
    for (const std::int32_t route : {1, 2}) {
        std::map<std::string, double> seen; // route-independent values
        for (const BlockingCase& bc : cases) {
            SCOPED_TRACE(std::string(bc.name) + " route " + std::to_string(route));
            DriverRun run = start_run(shells, {1.0, 1.0}, bc.b, route);
            place(run, xyz);
            std::int64_t count = 0;
            for (const std::int64_t s : bc.supers)
                for (const Returned& x : run_super(run, s, shells)) {
                    ++count;
                    const auto o1 = oracle_shell(shells[std::size_t(x.sh[0] - 1)], xyz[std::size_t(x.sh[0] - 1)], 0);
                    const auto o2 = oracle_shell(shells[std::size_t(x.sh[1] - 1)], xyz[std::size_t(x.sh[1] - 1)], 0);
                    const auto o3 = oracle_shell(shells[std::size_t(x.sh[2] - 1)], xyz[std::size_t(x.sh[2] - 1)], 0);
                    const auto o4 = oracle_shell(shells[std::size_t(x.sh[3] - 1)], xyz[std::size_t(x.sh[3] - 1)], 0);
                    const double want = double(oracle::eri_contracted(o1, 0, o2, 0, o3, 0, o4, 0));
                    const double w = weight(x.sh[0], x.sh[1], x.sh[2], x.sh[3]);
                    const double got = x.value * thres * 8.0 / w;
                    EXPECT_NEAR(got, want, 1e-11) << x.sh[0] << x.sh[1] << x.sh[2] << x.sh[3];
                    // Named values of the molecule, bra and ket in either order.
                    std::string key = std::to_string(x.sh[0]) + std::to_string(x.sh[1]) + std::to_string(x.sh[2]) +
                                      std::to_string(x.sh[3]);
                    if (key == "1111" || key == "2222") {
                        EXPECT_NEAR(got, 0.7746, 5e-5);
                    }
                    if (key == "1122" || key == "2211") {
                        EXPECT_NEAR(got, 0.5697, 5e-5);
                    }
                    if (key == "2111" || key == "1121" || key == "2221" || key == "2122") {
                        EXPECT_NEAR(got, 0.4441, 5e-5);
                    }
                    if (key == "2121") {
                        EXPECT_NEAR(got, 0.2970, 5e-5);
                    }
                    seen[key] = got;
                }
            // All six unique quartets, each once.
            EXPECT_EQ(count, 6);
        }
    }
}

TEST(LowL, RoutesAgree)
{
    const std::vector<Shell> shells{{1, 1, h_exp, h_coef, 0}, {1, 2, h_exp, h_coef, 0}};
    const std::vector<std::array<double, 3>> xyz{{0, 0, 0}, {0.3, -0.2, 1.4}};
    Blocking b{{{{1, 1}, {2, 1}, {2, 2}}}, {100}, {1}};
    std::vector<double> values[2];
    for (const std::int32_t route : {1, 2}) {
        DriverRun run = start_run(shells, {1.0, 1.0}, b, route);
        place(run, xyz);
        for (const Returned& x : run_super(run, 1, shells))
            values[route - 1].push_back(x.value * thres);
    }
    ASSERT_EQ(values[0].size(), values[1].size());
    for (std::size_t k = 0; k < values[0].size(); ++k)
        EXPECT_NEAR(values[0][k], values[1][k], 1e-12);
}

// One p (or sp) shell with s shells: pair (p, s) puts it on position 1,
// and the (ss|ps) super-block on position 3. Every component, s part and
// p components, against the oracle.
TEST(LowL, PBlocksAgainstOracle)
{
    struct PCase {
        const char* name;
        std::int32_t type;
        int l;
    };
    const PCase cases[] = {{"p", 2, 1}, {"sp", 3, 1}};
    const std::vector<std::array<double, 3>> xyz{{0.1, 0.2, -0.3}, {0.5, -0.4, 1.2}};
    const std::vector<double> pc{0.3, 0.7};
    for (const PCase& pcse : cases)
        for (const std::int32_t route : {1, 2}) {
            SCOPED_TRACE(std::string(pcse.name) + " route " + std::to_string(route));
            const std::vector<Shell> shells{{1, 1, {1.3, 0.4}, {0.6, 0.5}, 0}, {pcse.type, 2, {0.9, 0.25}, {0.4, 0.8}, 0}};
            // Pair blocks: (1,1) ss and (2,1) ps; super-blocks 1 (ss|ss), 2 (ps|ss).
            Blocking b{{{{1, 1}}, {{2, 1}}}, {100, 100, 100}, {1, 1, 1}};
            DriverRun run = start_run(shells, {1.0, 1.0}, b, route);
            place(run, xyz);
            const Shell& psh = shells[1];
            if (pcse.type == 3) // sp: word 3 holds the p coefficients
                store_p_column(run, 2, 3, psh.exponents, pc);
            else
                store_p_column(run, 2, 2, psh.exponents, psh.coefs);
            std::int64_t count = 0;
            for (const std::int64_t s : {1, 2})
                for (const Returned& x : run_super(run, s, shells)) {
                    ++count;
                    std::vector<oracle::ContractedShell> o;
                    int comp = 0;
                    for (int p = 0; p < 4; ++p) {
                        const Shell& sh = shells[std::size_t(x.sh[p] - 1)];
                        if (sh.type == 1) {
                            o.push_back(oracle_shell(sh, xyz[std::size_t(x.sh[p] - 1)], 0));
                        } else if (sh.type == 2) {
                            o.push_back(oracle_shell(sh, xyz[std::size_t(x.sh[p] - 1)], 1));
                            comp = int(x.comp);
                        } else if (x.comp == 0) {
                            o.push_back(oracle_shell(sh, xyz[std::size_t(x.sh[p] - 1)], 0, true));
                        } else {
                            o.push_back(oracle_shell(sh, xyz[std::size_t(x.sh[p] - 1)], 1, false, pc));
                            comp = int(x.comp) - 1;
                        }
                    }
                    int c[4] = {0, 0, 0, 0};
                    for (int p = 0; p < 4; ++p)
                        if (o[std::size_t(p)].l == 1)
                            c[p] = comp;
                    const double want = double(oracle::eri_contracted(o[0], c[0], o[1], c[1], o[2], c[2], o[3], c[3]));
                    const double got = x.value * thres * 8.0 / weight(x.sh[0], x.sh[1], x.sh[2], x.sh[3]);
                    EXPECT_NEAR(got, want, 1e-11) << x.sh[0] << x.sh[1] << x.sh[2] << x.sh[3] << " c" << x.comp;
                }
            EXPECT_EQ(count, pcse.type == 2 ? 1 + 3 : 1 + 4);
        }
}

// Three centres off one line, so that the x, y and z components are
// independent; two s shells and one p (or sp) shell, several pairs per
// pair block. Both orders of the two pair blocks, so that the p function
// sits on the bra side in one blocking and on the ket side in the other.
TEST(LowL, PBlocksOffAxisBothSides)
{
    const std::vector<std::array<double, 3>> xyz{{0.1, 0.2, -0.3}, {0.5, -0.4, 1.2}, {-0.7, 0.9, 0.4}};
    const std::vector<double> pc{0.45, 0.6, 0.2};
    for (const std::int32_t type : {2, 3})
        for (const bool p_first : {false, true}) {
            std::vector<double> values[2]; // per route, in the order returned
            for (const std::int32_t route : {1, 2}) {
                SCOPED_TRACE("type " + std::to_string(type) + (p_first ? " p block first" : " s block first") +
                             " route " + std::to_string(route));
                // Route 2 needs one set of exponents and coefficients per
                // pair block, so the two s shells differ only in their centre.
                const std::vector<Shell> shells{{1, 1, {2.1, 0.7, 0.15}, {0.2, 0.5, 0.4}, 0},
                                                {1, 3, {2.1, 0.7, 0.15}, {0.2, 0.5, 0.4}, 0},
                                                {type, 2, {1.6, 0.55, 0.2}, {0.3, 0.6, 0.35}, 0}};
                const std::vector<Pair> ss{{1, 1}, {2, 1}, {2, 2}};
                const std::vector<Pair> ps{{3, 1}, {3, 2}};
                Blocking b{{p_first ? ps : ss, p_first ? ss : ps}, {100, 100, 100}, {1, 1, 1}};
                DriverRun run = start_run(shells, {1.0, 1.0, 1.0}, b, route);
                place(run, xyz);
                if (type == 3)
                    store_p_column(run, 3, 3, shells[2].exponents, pc);
                else
                    store_p_column(run, 3, 2, shells[2].exponents, shells[2].coefs);
                // The mixed super-block: (ps|ss) or (ss|ps) by the pair-block order.
                std::int64_t count = 0, on_bra = 0, on_ket = 0;
                std::vector<double> got_values;
                for (const Returned& x : run_super(run, 2, shells)) {
                    ++count;
                    got_values.push_back(x.value * thres);
                    std::vector<oracle::ContractedShell> o;
                    int c[4] = {0, 0, 0, 0};
                    for (int p = 0; p < 4; ++p) {
                        const Shell& sh = shells[std::size_t(x.sh[p] - 1)];
                        const auto& at = xyz[std::size_t(sh.atom - 1)];
                        if (sh.type == 1) {
                            o.push_back(oracle_shell(sh, at, 0));
                            continue;
                        }
                        (p < 2 ? on_bra : on_ket) += 1;
                        if (sh.type == 2) {
                            o.push_back(oracle_shell(sh, at, 1));
                            c[p] = int(x.comp);
                        } else if (x.comp == 0) {
                            o.push_back(oracle_shell(sh, at, 0, true));
                        } else {
                            o.push_back(oracle_shell(sh, at, 1, false, pc));
                            c[p] = int(x.comp) - 1;
                        }
                    }
                    const double want = double(oracle::eri_contracted(o[0], c[0], o[1], c[1], o[2], c[2], o[3], c[3]));
                    const double got = x.value * thres * 8.0 / weight(x.sh[0], x.sh[1], x.sh[2], x.sh[3]);
                    EXPECT_NEAR(got, want, 1e-11)
                        << x.sh[0] << x.sh[1] << x.sh[2] << x.sh[3] << " c" << x.comp;
                }
                // Six quartets (two ps pairs by three ss pairs), each with
                // all its components.
                EXPECT_EQ(count, 6 * (type == 2 ? 3 : 4));
                // The pair block listed second is the bra block of the
                // mixed super-block.
                EXPECT_EQ(p_first ? on_ket : on_bra, count);
                values[route - 1] = std::move(got_values);
            }
            ASSERT_EQ(values[0].size(), values[1].size());
            for (std::size_t k = 0; k < values[0].size(); ++k)
                EXPECT_NEAR(values[0][k], values[1][k], 1e-12) << k;
        }
}

} // namespace
