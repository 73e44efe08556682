// Recurrence stage of a primitive block: the summed-level integrals (e0|f0)
// against a long-double McMurchie-Davidson oracle for shell quartets up to
// (ff|ff), the task codes of the block loop, both routes and all four modes;
// the promise that nothing outside the defined ranges is read or written;
// and the kernel edge cases.
#include "integrals/blocks/recur.hpp"

#include "core/lanes.hpp"
#include "core/params.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/recindex.hpp"
#include "oracle_eri_vrr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using oracle_vrr::Pow;
using Vec3 = std::array<double, 3>;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double guard_value = -12345.678;
constexpr std::size_t guard_words = 64;

const std::vector<Pow>& powers()
{
    static const std::vector<Pow> list = oracle_vrr::monomials(24);
    return list;
}

int degree(std::int64_t comp)
{
    const Pow& p = powers()[std::size_t(comp - 1)];
    return p[0] + p[1] + p[2];
}

std::int64_t ncomp_below(std::int64_t level)
{
    return level * (level + 1) * (level + 2) / 6;
}

// ---- block levels as the block set-up and the block loop hold them -------

int class_lvl(int cls)
{
    return cls <= 1 ? 1 : (cls <= 3 ? 2 : cls - 1);
}

struct Levels {
    zam::RecurBlock blk;
    bool bra_first = true; // recursion centre of the bra pair: its first shell
    bool ket_first = true;
};

Levels levels_of(const std::array<int, 4>& cls, const std::string& where, int iroute)
{
    const int raise = (where == "shif" || where == "forc") ? 1 : (where == "hess" ? 2 : 0);
    const int lower = where == "forc" ? 1 : (where == "hess" ? 2 : 0);
    std::array<int, 4> lvl{};
    for (int i = 0; i < 4; ++i)
        lvl[std::size_t(i)] = class_lvl(cls[std::size_t(i)]);
    Levels out;
    zam::RecurBlock& b = out.blk;
    b.lsbra = lvl[0] + lvl[1] - 1 + raise;
    b.lsket = lvl[2] + lvl[3] - 1 + raise;
    b.lstot = b.lsbra + b.lsket - 1;
    b.lmxbra = std::max(1, std::max(lvl[0], lvl[1]) - lower);
    b.lmxket = std::max(1, std::max(lvl[2], lvl[3]) - lower);
    b.lpbra = (cls[0] == 3 ? 1 : 0) + (cls[1] == 3 ? 2 : 0);
    b.lpket = (cls[2] == 3 ? 1 : 0) + (cls[3] == 3 ? 2 : 0);
    b.iroute = iroute;
    out.bra_first = lvl[0] >= lvl[1];
    out.ket_first = lvl[2] >= lvl[3];
    return out;
}

int lprime_of(const std::string& where, int lstot)
{
    return zam::recur_adjust(where, lstot, 0, 0).lprime;
}

// ---- primitive quartets and the stage's inputs ---------------------------

struct Quartet {
    std::array<Vec3, 4> centre{};
    std::array<double, 4> expo{};
};

// nkept quartets with random centres and exponents in [emin, emax]; with
// shared exponents all quartets of the block have the same four exponents
// (the shared-exponent route needs that), otherwise each has its own.
std::vector<Quartet> random_quartets(std::mt19937_64& rng, std::int64_t nkept, bool shared, double emin = 0.7,
                                     double emax = 1.4)
{
    std::uniform_real_distribution<double> pos(-1.2, 1.2);
    std::uniform_real_distribution<double> lexp(std::log(emin), std::log(emax));
    std::array<double, 4> common{};
    for (double& e : common)
        e = std::exp(lexp(rng));
    std::vector<Quartet> list(static_cast<std::size_t>(nkept));
    for (Quartet& q : list) {
        for (Vec3& c : q.centre)
            for (double& x : c)
                x = pos(rng);
        for (std::size_t i = 0; i < 4; ++i)
            q.expo[i] = shared ? common[i] : std::exp(lexp(rng));
    }
    return list;
}

struct Inputs {
    std::vector<double> targ, pref, rhz, rhe, hz, he, pa, qc, wp, wq, xv, xr, xe;
    zam::RecurInput view() const { return {targ, pref, rhz, rhe, hz, he, pa, qc, wp, wq, xv, xr, xe}; }
};

// The per-quartet inputs that the block selector would gather, formed here
// straight from the primitives; the prefactor makes OUT the plain integral.
Inputs make_inputs(const std::vector<Quartet>& quartets, const Levels& lv, bool per_quartet, bool bra_order)
{
    const std::int64_t n = std::int64_t(quartets.size());
    const std::int64_t nh = lv.blk.lstot;
    const std::int64_t nxe = ncomp_below(lv.blk.lstot);
    const std::int64_t rows = per_quartet ? n : 1;
    Inputs in;
    in.targ.resize(std::size_t(n));
    in.pref.resize(std::size_t(n));
    for (auto* v : {&in.pa, &in.qc, &in.wp, &in.wq, &in.xv})
        v->resize(std::size_t(3 * n));
    for (auto* v : {&in.rhz, &in.rhe, &in.xr})
        v->resize(std::size_t(rows));
    in.hz.resize(std::size_t(nh * rows));
    in.he.resize(std::size_t(nh * rows));
    in.xe.resize(std::size_t(3 * nxe * rows));
    const double pi = 3.14159265358979323846;
    for (std::int64_t q = 0; q < n; ++q) {
        const Quartet& qt = quartets[std::size_t(q)];
        const double a = qt.expo[0], b = qt.expo[1], c = qt.expo[2], d = qt.expo[3];
        const double zeta = a + b, eta = c + d;
        Vec3 p{}, qq{}, w{};
        double ab2 = 0.0, cd2 = 0.0, pq2 = 0.0;
        for (std::size_t x = 0; x < 3; ++x) {
            p[x] = (a * qt.centre[0][x] + b * qt.centre[1][x]) / zeta;
            qq[x] = (c * qt.centre[2][x] + d * qt.centre[3][x]) / eta;
            w[x] = (zeta * p[x] + eta * qq[x]) / (zeta + eta);
            ab2 += (qt.centre[0][x] - qt.centre[1][x]) * (qt.centre[0][x] - qt.centre[1][x]);
            cd2 += (qt.centre[2][x] - qt.centre[3][x]) * (qt.centre[2][x] - qt.centre[3][x]);
            pq2 += (p[x] - qq[x]) * (p[x] - qq[x]);
        }
        const Vec3& rb = qt.centre[lv.bra_first ? 0 : 1];
        const Vec3& rk = qt.centre[lv.ket_first ? 2 : 3];
        in.targ[std::size_t(q)] = zeta * eta / (zeta + eta) * pq2;
        in.pref[std::size_t(q)] = std::pow(pi, 3) / (zeta * eta * std::sqrt(zeta + eta)) *
                                  std::exp(-a * b / zeta * ab2) * std::exp(-c * d / eta * cd2);
        for (std::size_t x = 0; x < 3; ++x) {
            const std::size_t slot = x * std::size_t(n) + std::size_t(q);
            in.pa[slot] = p[x] - rb[x];
            in.qc[slot] = qq[x] - rk[x];
            in.wp[slot] = w[x] - p[x];
            in.wq[slot] = w[x] - qq[x];
            in.xv[slot] = (zeta * (p[x] - rb[x]) + eta * (qq[x] - rk[x])) / eta;
        }
        if (!per_quartet && q > 0)
            continue;
        const std::int64_t stride = per_quartet ? n : 1;
        in.rhz[std::size_t(q)] = eta / (zeta + eta);
        in.rhe[std::size_t(q)] = zeta / (zeta + eta);
        in.xr[std::size_t(q)] = bra_order ? zeta / eta : eta / zeta;
        for (std::int64_t k = 1; k <= nh; ++k) {
            in.hz[std::size_t((k - 1) * stride + q)] = double(k) / (2.0 * zeta);
            in.he[std::size_t((k - 1) * stride + q)] = double(k) / (2.0 * eta);
        }
        for (std::int64_t k = 1; k <= nxe; ++k)
            for (std::size_t x = 0; x < 3; ++x)
                in.xe[std::size_t(((k - 1) * 3 + std::int64_t(x)) * stride + q)] =
                    double(powers()[std::size_t(k - 1)][x]) / (2.0 * eta);
    }
    return in;
}

// ---- oracle values -------------------------------------------------------

// Reference (e0|f0) of every quartet (interleaved like OUT, quartet
// fastest) for all pairs with degree(e) + degree(f) <= L' - 1, e on the bra
// recursion centre and f on the ket one, with the class scales.
struct Reference {
    std::vector<long double> value;
    std::vector<long double> scale;
};

Reference oracle_table(const std::vector<Quartet>& quartets, const Levels& lv, int lprime)
{
    const std::int64_t n = std::int64_t(quartets.size());
    const std::size_t words = std::size_t(n * ncomp_below(lv.blk.lsbra) * ncomp_below(lv.blk.lsket));
    Reference ref{std::vector<long double>(words), std::vector<long double>(words)};
    for (std::int64_t q = 0; q < n; ++q) {
        const Quartet& qt = quartets[std::size_t(q)];
        const auto prim = [&](std::size_t i) {
            return oracle_vrr::Primitive{{qt.centre[i][0], qt.centre[i][1], qt.centre[i][2]}, qt.expo[i]};
        };
        const std::size_t ib = lv.bra_first ? 0 : 1;
        const std::size_t ik = lv.ket_first ? 2 : 3;
        const oracle_vrr::Quartet oracle(prim(ib), prim(1 - ib), prim(ik), prim(5 - ik), lv.blk.lsbra - 1,
                                         lv.blk.lsket - 1);
        const oracle_vrr::LevelTable t = oracle_vrr::summed_levels(oracle, lv.blk.lsbra, lv.blk.lsket, lprime - 1);
        for (std::size_t w = 0; w < t.value.size(); ++w) {
            ref.value[w * std::size_t(n) + std::size_t(q)] = t.value[w];
            ref.scale[w * std::size_t(n) + std::size_t(q)] = t.scale[w];
        }
    }
    return ref;
}

// The entries of OUT that the stage defines for a mode (its promise after
// the call): OUT(1,1), the column and the row of the modes that copy them,
// and the transfer region.
bool defined_entry(std::int64_t e, std::int64_t f, const Levels& lv, const std::string& where, int mode,
                   int dbra, int dket)
{
    const zam::RecurAdjust adj = zam::recur_adjust(where, lv.blk.lstot, dbra, dket);
    const bool bra_order = !(mode == 3 || mode == 4);
    const int de = degree(e), df = degree(f);
    if (e == 1 && f == 1)
        return true;
    if (f == 1 && mode != 4 && de <= adj.dbra + 1)
        return true;
    if (e == 1 && mode != 2 && df <= adj.dket + 1)
        return true;
    const bool transfers = bra_order ? lv.blk.lsket >= 2 : lv.blk.lsbra >= 2;
    return transfers && de >= lv.blk.lmxbra - 1 && df >= lv.blk.lmxket - 1 && de + df <= adj.lprime - 1;
}

// ---- running the stage ---------------------------------------------------

struct StageRun {
    std::vector<double> out;
    std::vector<double> vrr;
    std::vector<double> xfr;
    bool guards_intact = true;
};

std::vector<double> guarded(std::int64_t words)
{
    std::vector<double> v(std::size_t(words) + guard_words, nan_value);
    std::fill(v.end() - std::ptrdiff_t(guard_words), v.end(), guard_value);
    return v;
}

bool guards_ok(const std::vector<double>& v)
{
    return std::all_of(v.end() - std::ptrdiff_t(guard_words), v.end(), [](double x) { return x == guard_value; });
}

// Every buffer starts as NaN: a defined result that depends on a value the
// stage did not write comes out NaN. The guard words behind each buffer
// must survive.
StageRun run_stage(const Levels& lv, const std::string& where, const Inputs& in, std::int64_t nkept, int mode,
                   int dbra, int dket)
{
    const std::int64_t m1 = lv.blk.lstot;
    const std::int64_t m2 = ncomp_below(lv.blk.lstot);
    const std::int64_t nxfr = zam::recur_xfrsize(lv.blk.lstot, lv.blk.lsbra, lv.blk.lsket);
    const std::int64_t nout = nkept * ncomp_below(lv.blk.lsbra) * ncomp_below(lv.blk.lsket);
    std::vector<double> vrr = guarded(nkept * m1 * m2);
    std::vector<double> xfr = guarded(nkept * nxfr);
    std::vector<double> out = guarded(nout);
    const zam::RecurBuffers buf{std::span<double>(vrr).first(std::size_t(nkept * m1 * m2)),
                                std::span<double>(xfr).first(std::size_t(nkept * nxfr)),
                                std::span<double>(out).first(std::size_t(nout))};
    zam::xferblk(lv.blk, where, in.view(), buf, nkept, m1, m2, nxfr, dbra, dket, mode);
    StageRun run;
    run.guards_intact = guards_ok(vrr) && guards_ok(xfr) && guards_ok(out);
    out.resize(std::size_t(nout));
    vrr.resize(std::size_t(nkept * m1 * m2));
    xfr.resize(std::size_t(nkept * nxfr));
    run.out = std::move(out);
    run.vrr = std::move(vrr);
    run.xfr = std::move(xfr);
    return run;
}

struct Order {
    int mode;
    int dbra;
    int dket;
};

// Both orders of a block, with the sp variant of each: modes 1 and 2 build the
// bra (depths lstot - 2 and lsket - 2), modes 3 and 4 the ket.
std::array<Order, 4> all_orders(const zam::RecurBlock& b)
{
    return {Order{1, b.lstot - 2, b.lsket - 2}, Order{2, b.lstot - 2, b.lsket - 2},
            Order{3, b.lsbra - 2, b.lstot - 2}, Order{4, b.lsbra - 2, b.lstot - 2}};
}

class RecurStage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        zam::thrset(1.0e-10);
        zam::datlog(6);
    }
};

struct Config {
    std::array<int, 4> cls; // angular classes: 1 s, 2 p, 3 sp, 4 d, 5 f
    int nkept;
};

std::string name_of(const std::array<int, 4>& cls)
{
    const char* letters = "?spLdf";
    std::string s = "(";
    for (int i = 0; i < 4; ++i) {
        s += letters[cls[std::size_t(i)]];
        if (i == 1)
            s += "|";
    }
    return s + ")";
}

// Random primitive quartets up to (ff|ff), for every task code, both
// routes and all four modes: every entry the stage defines must equal the
// oracle, no defined entry may depend on an undefined one, and nothing may
// be written outside the buffers.
TEST_F(RecurStage, SummedLevelIntegralsMatchOracle)
{
    const std::vector<Config> configs = {
        {{2, 2, 1, 1}, 4}, {{1, 1, 2, 2}, 4}, {{4, 1, 2, 1}, 3}, {{2, 1, 4, 1}, 3}, {{1, 4, 1, 2}, 3},
        {{3, 1, 1, 1}, 3}, {{1, 1, 3, 1}, 3}, {{3, 1, 3, 1}, 3}, {{3, 3, 3, 3}, 3}, {{4, 3, 2, 2}, 3},
        {{1, 1, 4, 3}, 3}, {{4, 4, 4, 4}, 2}, {{5, 4, 2, 2}, 2}, {{5, 5, 1, 1}, 2}, {{1, 1, 5, 5}, 2},
        {{2, 5, 4, 1}, 2}, {{5, 1, 5, 2}, 2}, {{5, 5, 5, 5}, 2}};
    std::mt19937_64 rng(20240611);
    double worst = 0.0;
    std::int64_t checked = 0;
    for (const Config& cfg : configs)
        for (const std::string where : {"fock", "shif", "forc", "hess"}) {
            const Levels probe = levels_of(cfg.cls, where, 2);
            if (probe.blk.lstot <= 2)
                continue; // the low-angular-momentum kernels take these
            for (const bool shared : {true, false}) {
                const std::vector<Quartet> quartets = random_quartets(rng, cfg.nkept, shared);
                const int lprime = lprime_of(where, probe.blk.lstot);
                const Reference ref = oracle_table(quartets, probe, lprime);
                for (const int iroute : {2, 1}) {
                    if (iroute == 2 && !shared)
                        continue; // the shared route needs shared exponents
                    const Levels lv = levels_of(cfg.cls, where, iroute);
                    for (const Order& ord : all_orders(lv.blk)) {
                        const bool bra_order = ord.mode <= 2;
                        const Inputs in = make_inputs(quartets, lv, iroute == 1, bra_order);
                        const StageRun run = run_stage(lv, where, in, cfg.nkept, ord.mode, ord.dbra, ord.dket);
                        SCOPED_TRACE(name_of(cfg.cls) + " " + where + " route " + std::to_string(iroute) + " mode " +
                                     std::to_string(ord.mode) + (shared ? " shared" : " own") + " exponents");
                        EXPECT_TRUE(run.guards_intact);
                        const std::int64_t ncbra = ncomp_below(lv.blk.lsbra);
                        const std::int64_t ncket = ncomp_below(lv.blk.lsket);
                        for (std::int64_t f = 1; f <= ncket; ++f)
                            for (std::int64_t e = 1; e <= ncbra; ++e) {
                                if (!defined_entry(e, f, lv, where, ord.mode, ord.dbra, ord.dket))
                                    continue;
                                for (std::int64_t q = 0; q < cfg.nkept; ++q) {
                                    const std::size_t slot = std::size_t(((f - 1) * ncbra + e - 1) * cfg.nkept + q);
                                    const long double r = ref.value[slot];
                                    const double got = run.out[slot];
                                    ASSERT_FALSE(std::isnan(double(r))) << "e " << e << " f " << f;
                                    const long double err = std::fabs((long double)got - r) / ref.scale[slot];
                                    worst = std::max(worst, std::isnan(double(err)) ? 1.0 : double(err));
                                    ASSERT_LE(err, 1.0e-12L) << "e " << e << " f " << f << " q " << q << " got "
                                                             << got << " ref " << double(r);
                                    ++checked;
                                }
                            }
                    }
                }
            }
        }
    std::printf("checked %lld entries, worst error relative to the class %.3g\n", (long long)checked, worst);
}

// The shared route and route 1 run the same operations in the same order:
// on quartets that share their exponents they agree to the last bit.
TEST_F(RecurStage, RoutesAgreeExactlyOnSharedExponents)
{
    std::mt19937_64 rng(77);
    for (const std::array<int, 4> cls : {std::array<int, 4>{4, 2, 3, 1}, std::array<int, 4>{2, 1, 5, 4}})
        for (const std::string where : {"fock", "hess"}) {
            const std::vector<Quartet> quartets = random_quartets(rng, 5, true);
            const Levels shared = levels_of(cls, where, 2);
            const Levels own = levels_of(cls, where, 1);
            for (const Order& ord : all_orders(shared.blk)) {
                const StageRun a = run_stage(shared, where, make_inputs(quartets, shared, false, ord.mode <= 2), 5,
                                             ord.mode, ord.dbra, ord.dket);
                const StageRun b = run_stage(own, where, make_inputs(quartets, own, true, ord.mode <= 2), 5, ord.mode,
                                             ord.dbra, ord.dket);
                ASSERT_EQ(a.out.size(), b.out.size());
                for (std::size_t i = 0; i < a.out.size(); ++i) {
                    if (!std::isnan(a.out[i]) || !std::isnan(b.out[i])) {
                        ASSERT_EQ(a.out[i], b.out[i]) << name_of(cls) << " " << where << " mode " << ord.mode
                                                      << " word " << i;
                    }
                }
            }
        }
}

// Route 1 without the transfer table forms its factors N_i(k)/(2 eta) from
// the first row of the half-multiples: the integrals stay the oracle's, and
// they are bit for bit those of the table filled with N_i(k) times that row
// (the table the block loop used to gather).
TEST_F(RecurStage, RouteOneTransferFactorsFromTheHalfMultiples)
{
    std::mt19937_64 rng(4103);
    const std::vector<Config> configs = {{{4, 4, 4, 4}, 3}, {{5, 4, 2, 2}, 1}, {{2, 2, 5, 5}, 2}, {{5, 5, 1, 1}, 2},
                                         {{4, 1, 5, 4}, 5}};
    for (const Config& cfg : configs)
        for (const std::string where : {"fock", "forc", "hess"}) {
            const Levels lv = levels_of(cfg.cls, where, 1);
            const std::vector<Quartet> quartets = random_quartets(rng, cfg.nkept, false);
            const Reference ref = oracle_table(quartets, lv, lprime_of(where, lv.blk.lstot));
            for (const Order& ord : all_orders(lv.blk)) {
                SCOPED_TRACE(name_of(cfg.cls) + " " + where + " mode " + std::to_string(ord.mode));
                Inputs without = make_inputs(quartets, lv, true, ord.mode <= 2);
                Inputs table = without;
                without.xe.clear();
                for (std::int64_t k = 1; k <= ncomp_below(lv.blk.lstot); ++k)
                    for (std::size_t x = 0; x < 3; ++x)
                        for (std::int64_t q = 0; q < cfg.nkept; ++q)
                            table.xe[std::size_t(((k - 1) * 3 + std::int64_t(x)) * cfg.nkept + q)] =
                                double(powers()[std::size_t(k - 1)][x]) * table.he[std::size_t(q)];
                const StageRun a = run_stage(lv, where, without, cfg.nkept, ord.mode, ord.dbra, ord.dket);
                const StageRun b = run_stage(lv, where, table, cfg.nkept, ord.mode, ord.dbra, ord.dket);
                EXPECT_TRUE(a.guards_intact);
                const std::int64_t ncbra = ncomp_below(lv.blk.lsbra), ncket = ncomp_below(lv.blk.lsket);
                for (std::int64_t f = 1; f <= ncket; ++f)
                    for (std::int64_t e = 1; e <= ncbra; ++e) {
                        if (!defined_entry(e, f, lv, where, ord.mode, ord.dbra, ord.dket))
                            continue;
                        for (std::int64_t q = 0; q < cfg.nkept; ++q) {
                            const std::size_t slot = std::size_t(((f - 1) * ncbra + e - 1) * cfg.nkept + q);
                            ASSERT_EQ(std::memcmp(&a.out[slot], &b.out[slot], sizeof(double)), 0)
                                << "e " << e << " f " << f << " q " << q;
                            const long double err = std::fabs((long double)a.out[slot] - ref.value[slot]) / ref.scale[slot];
                            ASSERT_LE(err, 1.0e-12L) << "e " << e << " f " << f << " q " << q;
                        }
                    }
            }
        }
}

// A block of many quartets, which the stage takes in runs, gives each
// quartet, bit for bit, what it gets when it is computed alone, in every
// entry the stage defines; for every order, the task codes with fewer and
// more transfer steps, and runs that do not divide the block.
TEST_F(RecurStage, LargeBlockEqualsItsQuartetsComputedAlone)
{
    std::mt19937_64 rng(91);
    const std::int64_t nkept = 203;
    for (const std::array<int, 4> cls : {std::array<int, 4>{4, 4, 2, 1}, std::array<int, 4>{4, 2, 4, 4},
                                          std::array<int, 4>{5, 4, 1, 1}})
        for (const std::string where : {"fock", "forc"}) {
            const std::vector<Quartet> quartets = random_quartets(rng, nkept, true);
            const Levels lv = levels_of(cls, where, 2);
            const std::int64_t ncbra = ncomp_below(lv.blk.lsbra), ncket = ncomp_below(lv.blk.lsket);
            for (const Order& ord : all_orders(lv.blk)) {
                SCOPED_TRACE(name_of(cls) + " " + where + " mode " + std::to_string(ord.mode));
                const bool bra_order = ord.mode <= 2;
                const StageRun block =
                    run_stage(lv, where, make_inputs(quartets, lv, false, bra_order), nkept, ord.mode, ord.dbra, ord.dket);
                EXPECT_TRUE(block.guards_intact);
                for (std::int64_t q = 0; q < nkept; ++q) {
                    const StageRun alone = run_stage(lv, where, make_inputs({quartets[std::size_t(q)]}, lv, false, bra_order),
                                                     1, ord.mode, ord.dbra, ord.dket);
                    for (std::int64_t f = 1; f <= ncket; ++f)
                        for (std::int64_t e = 1; e <= ncbra; ++e) {
                            if (!defined_entry(e, f, lv, where, ord.mode, ord.dbra, ord.dket))
                                continue;
                            const double a = block.out[std::size_t(((f - 1) * ncbra + e - 1) * nkept + q)];
                            const double b = alone.out[std::size_t((f - 1) * ncbra + e - 1)];
                            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "quartet " << q << " e " << e << " f " << f;
                        }
                }
            }
        }
}

// Route-1 blocks run their transfer from a plan made on a shape's first
// call (whose entries, step by step, go grouped by their terms), one to
// three quartets with their count fixed at compile time, more in lanes: on
// that first call and on later ones every word equals, bit for bit, the
// word of the same quartet in a block of 43 that walks the steps (given
// the transfer exponent table, which the plans do not read).
TEST_F(RecurStage, PlannedBlocksGiveTheBitsOfAWalkedOne)
{
    std::mt19937_64 rng(53);
    for (const std::array<int, 4> cls : {std::array<int, 4>{5, 4, 4, 2}, std::array<int, 4>{5, 5, 2, 1},
                                          std::array<int, 4>{2, 2, 5, 4}, std::array<int, 4>{4, 4, 4, 4}}) {
        const std::string where = "fock";
        constexpr std::int64_t nwalk = 43;
        const std::vector<Quartet> quartets = random_quartets(rng, nwalk, false);
        const Levels lv = levels_of(cls, where, 1);
        const std::int64_t ncbra = ncomp_below(lv.blk.lsbra), ncket = ncomp_below(lv.blk.lsket);
        for (const Order& ord : all_orders(lv.blk)) {
            const bool bra_order = ord.mode <= 2;
            // Without the transfer table, as the Fock build runs them.
            const auto inputs = [&](const std::vector<Quartet>& qs) {
                Inputs in = make_inputs(qs, lv, true, bra_order);
                in.xe.clear();
                return in;
            };
            // The walked reference: its table holds N_i(k) times the h
            // the plans read, so that both form the same products.
            Inputs walked = make_inputs(quartets, lv, true, bra_order);
            for (std::int64_t k = 1; k <= ncomp_below(lv.blk.lstot); ++k)
                for (std::size_t x = 0; x < 3; ++x)
                    for (std::int64_t q = 0; q < nwalk; ++q)
                        walked.xe[std::size_t(((k - 1) * 3 + std::int64_t(x)) * nwalk + q)] =
                            double(powers()[std::size_t(k - 1)][x]) * walked.he[std::size_t(q)];
            const StageRun block = run_stage(lv, where, walked, nwalk, ord.mode, ord.dbra, ord.dket);
            for (const std::int64_t m : {1, 2, 3, 1, 2, 3, 4, 7, 42, 7}) {
                SCOPED_TRACE(name_of(cls) + " mode " + std::to_string(ord.mode) + " quartets " + std::to_string(m));
                const std::vector<Quartet> few(quartets.begin(), quartets.begin() + m);
                const StageRun small = run_stage(lv, where, inputs(few), m, ord.mode, ord.dbra, ord.dket);
                EXPECT_TRUE(small.guards_intact);
                for (std::int64_t f = 1; f <= ncket; ++f)
                    for (std::int64_t e = 1; e <= ncbra; ++e) {
                        if (!defined_entry(e, f, lv, where, ord.mode, ord.dbra, ord.dket))
                            continue;
                        for (std::int64_t q = 0; q < m; ++q) {
                            const double a = block.out[std::size_t(((f - 1) * ncbra + e - 1) * nwalk + q)];
                            const double b = small.out[std::size_t(((f - 1) * ncbra + e - 1) * m + q)];
                            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "quartet " << q << " e " << e << " f " << f;
                        }
                    }
            }
        }
    }
}

// The four-lane copies of the kernels do each lane's operations in the
// portable order: with them and with the portable code forced, every word
// of the stage's three buffers comes out the same, bit for bit (NaN where
// neither writes), for the classes that carry the work and for quartet
// counts that end in every kind of remainder (four, two and single lanes)
// and that go through the stage in runs.
TEST_F(RecurStage, FourLaneCopiesGiveThePortableBits)
{
    if (!zam::lanes::wide())
        GTEST_SKIP() << "this processor runs no four-lane kernel";
    std::mt19937_64 rng(4101);
    const std::vector<std::array<int, 4>> classes = {{2, 2, 1, 1}, {4, 1, 1, 1}, {4, 2, 1, 1}, {4, 2, 2, 1},
                                                     {2, 2, 2, 1}, {3, 3, 1, 1}, {1, 1, 4, 2}, {4, 4, 4, 4},
                                                     {5, 4, 3, 1}};
    for (const std::array<int, 4>& cls : classes)
        for (const std::string where : {"fock", "forc", "hess"})
            for (const std::int64_t nkept : {1, 3, 6, 7, 41, 301}) {
                if (nkept == 301 && (cls[0] == 5 || where == "hess"))
                    continue; // the runs are covered by the smaller classes
                for (const int iroute : {2, 1}) {
                    const Levels lv = levels_of(cls, where, iroute);
                    const std::vector<Quartet> quartets = random_quartets(rng, nkept, iroute == 2);
                    for (const Order& ord : all_orders(lv.blk)) {
                        SCOPED_TRACE(name_of(cls) + " " + where + " route " + std::to_string(iroute) + " mode " +
                                     std::to_string(ord.mode) + " nkept " + std::to_string(nkept));
                        const Inputs in = make_inputs(quartets, lv, iroute == 1, ord.mode <= 2);
                        const StageRun wide = run_stage(lv, where, in, nkept, ord.mode, ord.dbra, ord.dket);
                        const zam::lanes::PortableOnly portable_only;
                        const StageRun portable = run_stage(lv, where, in, nkept, ord.mode, ord.dbra, ord.dket);
                        EXPECT_TRUE(wide.guards_intact && portable.guards_intact);
                        for (const auto& [a, b] : {std::pair{&wide.out, &portable.out},
                                                   std::pair{&wide.vrr, &portable.vrr},
                                                   std::pair{&wide.xfr, &portable.xfr}}) {
                            ASSERT_EQ(a->size(), b->size());
                            for (std::size_t i = 0; i < a->size(); ++i)
                                ASSERT_EQ(std::memcmp(&(*a)[i], &(*b)[i], sizeof(double)), 0) << "word " << i;
                        }
                    }
                }
            }
}

// What each order leaves behind: a (pp|ss) "fock" block in mode 2 ends after
// the bra recurrence (no transfer: the workspace is never touched), builds
// the p components at orders 0 and 1 and the d components at order 0 only,
// the order 0 of both in OUT's column alone, and leaves the column (e0|00)
// for all ten e; an (ss|pp) block in mode 4 likewise leaves the row.
TEST_F(RecurStage, StagesRunOnlyAsFarAsTheLevelsNeed)
{
    std::mt19937_64 rng(5);
    const std::vector<Quartet> quartets = random_quartets(rng, 3, true);
    {
        const Levels lv = levels_of({2, 2, 1, 1}, "fock", 2);
        ASSERT_EQ(lv.blk.lstot, 3);
        const StageRun run = run_stage(lv, "fock", make_inputs(quartets, lv, false, true), 3, 2, 1, -1);
        EXPECT_TRUE(std::all_of(run.xfr.begin(), run.xfr.end(), [](double x) { return std::isnan(x); }));
        const auto v = [&](std::int64_t q, std::int64_t m, std::int64_t k) {
            return run.vrr[std::size_t(((k - 1) * 3 + m) * 3 + q)];
        };
        for (std::int64_t q = 0; q < 3; ++q) {
            EXPECT_FALSE(std::isnan(v(q, 0, 1)));
            for (std::int64_t k = 2; k <= 4; ++k) {
                EXPECT_TRUE(std::isnan(v(q, 0, k))) << "order 0 of component " << k << " written to V";
                EXPECT_FALSE(std::isnan(v(q, 1, k)));
            }
            for (std::int64_t k = 5; k <= 10; ++k) {
                EXPECT_TRUE(std::isnan(v(q, 0, k))) << "order 0 of component " << k << " written to V";
                EXPECT_TRUE(std::isnan(v(q, 1, k))) << "d component at order 1 built";
            }
            for (std::int64_t e = 1; e <= 10; ++e)
                EXPECT_FALSE(std::isnan(run.out[std::size_t((e - 1) * 3 + q)]));
        }
    }
    {
        const Levels lv = levels_of({1, 1, 2, 2}, "fock", 2);
        const StageRun run = run_stage(lv, "fock", make_inputs(quartets, lv, false, false), 3, 4, -1, 1);
        EXPECT_TRUE(std::all_of(run.xfr.begin(), run.xfr.end(), [](double x) { return std::isnan(x); }));
        for (std::size_t i = 0; i < run.out.size(); ++i)
            EXPECT_FALSE(std::isnan(run.out[i])) << "row entry " << i;
    }
}

// Debug builds fill the buffers before each call, so that the parts the
// stage leaves undefined (here the corner beyond L' - 1 of a "forc" block)
// are NaN in the result and spoil whatever reads them downstream.
TEST_F(RecurStage, DebugBuildsLeaveUndefinedEntriesNaN)
{
#ifdef NDEBUG
    GTEST_SKIP() << "release build: the buffers are not filled";
#else
    std::mt19937_64 rng(9);
    const std::vector<Quartet> quartets = random_quartets(rng, 2, true);
    const Levels lv = levels_of({4, 1, 4, 1}, "forc", 2);
    const Inputs in = make_inputs(quartets, lv, false, true);
    const std::int64_t m1 = lv.blk.lstot, m2 = ncomp_below(lv.blk.lstot);
    const std::int64_t nxfr = zam::recur_xfrsize(lv.blk.lstot, lv.blk.lsbra, lv.blk.lsket);
    const std::int64_t ncbra = ncomp_below(lv.blk.lsbra), ncket = ncomp_below(lv.blk.lsket);
    std::vector<double> vrr(std::size_t(2 * m1 * m2), 0.0), xfr(std::size_t(2 * nxfr), 0.0),
        out(std::size_t(2 * ncbra * ncket), 0.0);
    zam::xferblk(lv.blk, "forc", in.view(), {vrr, xfr, out}, 2, m1, m2, nxfr, lv.blk.lstot - 2, lv.blk.lsket - 2, 2);
    const int lprime = lprime_of("forc", lv.blk.lstot);
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            if (degree(e) + degree(f) > lprime - 1) {
                EXPECT_TRUE(std::isnan(out[std::size_t(((f - 1) * ncbra + e - 1) * 2)])) << e << " " << f;
            }
#endif
}

// Levels that do not belong together, or buffers too small for the block,
// end the run through the fatal-error path before any index is formed.
TEST_F(RecurStage, InconsistentCallsAreFatal)
{
    std::mt19937_64 rng(3);
    const std::vector<Quartet> quartets = random_quartets(rng, 2, true);
    const Levels fock = levels_of({4, 4, 2, 1}, "fock", 2);
    const Inputs in = make_inputs(quartets, fock, false, true);
    const std::int64_t m1 = fock.blk.lstot, m2 = ncomp_below(fock.blk.lstot);
    const std::int64_t nxfr = zam::recur_xfrsize(fock.blk.lstot, fock.blk.lsbra, fock.blk.lsket);
    std::vector<double> vrr(std::size_t(2 * m1 * m2)), xfr(std::size_t(2 * nxfr)), out(std::size_t(2 * 35 * 4));
    const zam::RecurBuffers buf{vrr, xfr, out};
    const int dbra = fock.blk.lstot - 2, dket = fock.blk.lsket - 2;
    // A derivative task on levels without the derivative raise.
    EXPECT_EXIT(zam::xferblk(fock.blk, "hess", in.view(), buf, 2, m1, m2, nxfr, dbra, dket, 2),
                testing::ExitedWithCode(1), "total level does not fit the task");
    zam::RecurBlock broken = fock.blk;
    broken.lstot += 1;
    EXPECT_EXIT(zam::xferblk(broken, "fock", in.view(), buf, 2, m1, m2, nxfr, dbra, dket, 2),
                testing::ExitedWithCode(1), "inconsistent level sums");
    EXPECT_EXIT(zam::xferblk(fock.blk, "fock", in.view(), {vrr, xfr, std::span<double>(out).first(100)}, 2, m1, m2,
                             nxfr, dbra, dket, 2),
                testing::ExitedWithCode(1), "output buffer too small");
    EXPECT_EXIT(zam::xferblk(fock.blk, "fock", in.view(), buf, 2, m1, m2, 3, dbra, dket, 2),
                testing::ExitedWithCode(1), "transfer workspace too small");
}

// ---- kernels -------------------------------------------------------------

std::vector<double> random_values(std::mt19937_64& rng, std::size_t n)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(rng);
    return v;
}

// Depth 0 or less builds the degree-1 components only (orders 0..L'-2), and
// with L' = 2 only order 0 of them, whatever the depth: nothing else of V is
// written.
TEST_F(RecurStage, VerticalRecurrenceStopsAtItsOrders)
{
    struct Case {
        int lprime;
        int depth;
    };
    std::mt19937_64 rng(11);
    const std::int64_t nkept = 3, m1 = 5, m2 = 20;
    for (const Case c : {Case{4, 0}, Case{4, -1}, Case{2, 3}}) {
        const std::vector<double> a = random_values(rng, 9), b = random_values(rng, 9);
        const std::vector<double> r{0.3}, h{0.5, 1.0, 1.5, 2.0};
        std::vector<double> v(std::size_t(nkept * m1 * m2), nan_value);
        for (std::int64_t m = 0; m < c.lprime; ++m)
            for (std::int64_t q = 0; q < nkept; ++q)
                v[std::size_t(m * nkept + q)] = 1.0 / double(m + q + 1);
        zam::vrrsh({r, h, a, b}, c.lprime, c.depth, v, m1, nkept);
        const auto at = [&](std::int64_t q, std::int64_t m, std::int64_t k) {
            return v[std::size_t(((k - 1) * m1 + m) * nkept + q)];
        };
        for (std::int64_t q = 0; q < nkept; ++q)
            for (std::int64_t j = 2; j <= 4; ++j)
                for (std::int64_t m = 0; m < m1; ++m) {
                    if (m <= c.lprime - 2)
                        EXPECT_DOUBLE_EQ(at(q, m, j), a[std::size_t((j - 2) * nkept + q)] * at(q, m, 1) +
                                                          b[std::size_t((j - 2) * nkept + q)] * at(q, m + 1, 1));
                    else
                        EXPECT_TRUE(std::isnan(at(q, m, j)));
                }
        for (std::size_t i = std::size_t(4 * m1 * nkept); i < v.size(); ++i)
            ASSERT_TRUE(std::isnan(v[i])) << "lprime " << c.lprime << " depth " << c.depth << " word " << i;
    }
}

// The order-0 values a vertical recurrence builds for the copy's
// components 2..last go, bit for bit, to their places in the copy
// (entries stride words apart) instead of V, and the recurrence says how
// far the copy reaches; every other word of V is what a run without a copy
// leaves there, the order-0 words of the copied components stay as they
// were, and components it does not build and the words between the
// entries of the copy stay untouched. A copy too small for its entries is
// fatal.
TEST_F(RecurStage, VerticalRecurrenceCopiesItsOrderZeroValues)
{
    std::mt19937_64 rng(13);
    const std::int64_t nkept = 5, m1 = 5, m2 = 35, stride = nkept + 3;
    const std::vector<double> a = random_values(rng, 15), b = random_values(rng, 15);
    const std::vector<double> r{0.3}, h{0.5, 1.0, 1.5, 2.0};
    struct Case {
        int lprime, depth;
        std::int64_t last;
        std::int64_t built; // components of the degrees the recurrence reaches
    };
    for (const Case c : {Case{4, 1, 6, 10}, Case{4, 1, 20, 10}, Case{5, 2, 20, 20}, Case{3, 4, 35, 10}}) {
        SCOPED_TRACE("lprime " + std::to_string(c.lprime) + " depth " + std::to_string(c.depth));
        std::vector<double> alone(std::size_t(nkept * m1 * m2), nan_value);
        for (std::int64_t m = 0; m < c.lprime; ++m)
            for (std::int64_t q = 0; q < nkept; ++q)
                alone[std::size_t(m * nkept + q)] = 1.0 / double(m + q + 1);
        std::vector<double> v = alone;
        EXPECT_EQ(zam::vrrsh({r, h, a, b}, c.lprime, c.depth, alone, m1, nkept), 1);
        std::vector<double> copy(std::size_t((c.last - 1) * stride + nkept), guard_value);
        const std::int64_t in_copy = zam::vrrsh({r, h, a, b}, c.lprime, c.depth, v, m1, nkept, {copy, stride, c.last});
        EXPECT_EQ(in_copy, std::min(c.last, c.built));
        for (std::int64_t k = 1; k <= c.last; ++k)
            for (std::int64_t w = 0; w < stride && (k - 1) * stride + w < std::int64_t(copy.size()); ++w) {
                const double got = copy[std::size_t((k - 1) * stride + w)];
                if (k >= 2 && k <= c.built && w < nkept) {
                    const double want = alone[std::size_t((k - 1) * m1 * nkept + w)];
                    ASSERT_FALSE(std::isnan(want)) << "component " << k;
                    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "component " << k << " quartet " << w;
                } else {
                    ASSERT_EQ(got, guard_value) << "component " << k << " word " << w;
                }
            }
        for (std::int64_t k = 1; k <= m2; ++k)
            for (std::int64_t m = 0; m < m1; ++m)
                for (std::int64_t q = 0; q < nkept; ++q) {
                    const std::size_t word = std::size_t(((k - 1) * m1 + m) * nkept + q);
                    if (m == 0 && k >= 2 && k <= in_copy) {
                        ASSERT_TRUE(std::isnan(v[word])) << "component " << k << " written to V";
                    } else {
                        ASSERT_EQ(std::memcmp(&v[word], &alone[word], sizeof(double)), 0)
                            << "component " << k << " order " << m << " quartet " << q;
                    }
                }
    }
    std::vector<double> v(std::size_t(nkept * m1 * m2), 0.5), small(std::size_t(4 * stride), 0.0);
    EXPECT_EXIT(zam::vrrsh({r, h, a, b}, 4, 1, v, m1, nkept, {small, stride, 10}), testing::ExitedWithCode(1),
                "result rows do not fit the recurrence");
    EXPECT_EXIT(zam::vrrsh({r, h, a, b}, 4, 1, v, m1, nkept, {v, nkept - 1, 10}), testing::ExitedWithCode(1),
                "result rows do not fit the recurrence");
}

// At step 2 every target comes from the s component, so the array two
// steps back is never read (both routes); and the copy into OUT starts at
// the step that reaches the ket's larger shell level: step 2 for lmxket 1,
// step 3 for lmxket 3.
TEST_F(RecurStage, TransferStepsReadAndCopyOnlyWhatTheyMust)
{
    std::mt19937_64 rng(13);
    const std::int64_t nkept = 2;
    zam::XferLevels lv{6, 6, 4, 3, 2, 1, 20, 10};
    const std::vector<double> c = random_values(rng, 6);
    const std::vector<double> t{0.7, 0.7}, gshared(3 * 35, 0.25), gquart(2 * 3 * 35, 0.25);
    const std::vector<double> y1 = random_values(rng, std::size_t(nkept * 56));
    const std::vector<double> y2(std::size_t(nkept * 56), nan_value);
    zam::XfrStp& st = zam::xfrstp();
    st = {2, 2, 4, 5, 1};
    for (const bool per_quartet : {false, true}) {
        std::vector<double> ys(std::size_t(nkept * 35 * 4), nan_value);
        std::vector<double> out(std::size_t(nkept * 20 * 10), guard_value);
        const zam::XferFactors fac{c, t, per_quartet ? std::span<const double>(gquart) : std::span<const double>(gshared)};
        const zam::StepArray prev{y1, 56, 1}, prev2{y2, 56, 1};
        if (per_quartet)
            zam::xsbkq(ys, 35, prev, prev2, out, nkept, fac, lv);
        else
            zam::xsbk(ys, 35, prev, prev2, out, nkept, fac, lv);
        for (std::int64_t f = 2; f <= 4; ++f)
            for (std::int64_t e = 1; e <= 35; ++e)
                for (std::int64_t q = 0; q < nkept; ++q)
                    ASSERT_FALSE(std::isnan(ys[std::size_t(((f - 1) * 35 + e - 1) * nkept + q)]));
    }

    for (const int lmxket : {1, 3}) {
        lv.lmxket = lmxket;
        const std::int64_t nxfr = zam::recur_xfrsize(lv.lstot, lv.lsbra, lv.lsket);
        std::vector<double> x(std::size_t(nkept * nxfr), 0.0);
        std::copy(y1.begin(), y1.end(), x.begin());
        std::vector<double> out(std::size_t(nkept * 20 * 10), guard_value);
        zam::xfbk(out, nkept, x, nxfr, {c, t, gshared}, lv);
        for (std::int64_t f = 2; f <= 10; ++f) {
            const bool copied = degree(f) + 1 >= lmxket;
            const double word = out[std::size_t(((f - 1) * 20 + 4) * nkept)]; // e = 5, a d component
            EXPECT_EQ(word != guard_value, copied) << "lmxket " << lmxket << " f " << f;
        }
        EXPECT_EQ(zam::xfrstp().ixstep, 3);
    }
}

} // namespace

namespace {

// The first step array read where the vertical recurrence left it (entry
// e at (e - 1) stride, other orders in between) gives, bit for bit, what
// the same entries copied to the start of the transfer workspace give, in
// both directions and on both routes; the words between the entries are
// never read.
TEST_F(RecurStage, FirstStepArrayReadInPlaceEqualsTheCopiedOne)
{
    std::mt19937_64 rng(29);
    const std::int64_t nkept = 3, m1 = 6, y1_long = 56;
    const std::int64_t stride = m1 * nkept;
    const std::vector<double> c = random_values(rng, std::size_t(3 * nkept));
    const std::vector<double> t_shared{0.6}, t_quartet = random_values(rng, std::size_t(nkept));
    const std::vector<double> g_shared = random_values(rng, 3 * 35);
    const std::vector<double> g_quartet = random_values(rng, std::size_t(3 * 35 * nkept));
    const std::vector<double> y1 = random_values(rng, std::size_t(nkept * y1_long));
    std::vector<double> v(std::size_t((y1_long - 1) * stride + nkept), nan_value);
    for (std::int64_t e = 0; e < y1_long; ++e)
        std::copy_n(y1.begin() + e * nkept, nkept, v.begin() + e * stride);
    struct Case {
        bool bra_to_ket;
        zam::XferLevels lv;
    };
    for (const Case& k : {Case{true, {6, 6, 4, 3, 2, 1, 20, 10}}, Case{false, {6, 6, 3, 4, 1, 2, 10, 20}}})
        for (const bool per_quartet : {false, true}) {
            SCOPED_TRACE(std::string(k.bra_to_ket ? "bra to ket" : "ket to bra") + (per_quartet ? " route 1" : " route 2"));
            const zam::XferFactors fac{c, per_quartet ? std::span<const double>(t_quartet) : std::span<const double>(t_shared),
                                       per_quartet ? std::span<const double>(g_quartet) : std::span<const double>(g_shared)};
            const std::int64_t nxfr = zam::recur_xfrsize(k.lv.lstot, k.lv.lsbra, k.lv.lsket);
            std::vector<double> x(std::size_t(nkept * nxfr), 0.0);
            std::copy(y1.begin(), y1.end(), x.begin());
            std::vector<double> copied(std::size_t(nkept * k.lv.ncbra * k.lv.ncket), guard_value);
            std::vector<double> in_place = copied;
            if (k.bra_to_ket)
                (per_quartet ? zam::xfbkq : zam::xfbk)(copied, nkept, x, nxfr, fac, k.lv);
            else
                (per_quartet ? zam::xfkbq : zam::xfkb)(copied, nkept, x, nxfr, fac, k.lv);
            std::vector<double> scratch(std::size_t(nkept * nxfr), nan_value);
            const zam::StepArray first{v, k.bra_to_ket ? y1_long : 1, k.bra_to_ket ? 1 : y1_long, stride};
            zam::xfer_from(k.bra_to_ket, per_quartet, in_place, nkept, first, scratch, nxfr, fac, k.lv);
            std::size_t written = 0;
            for (std::size_t i = 0; i < copied.size(); ++i) {
                ASSERT_EQ(std::memcmp(&copied[i], &in_place[i], sizeof(double)), 0) << "word " << i;
                written += copied[i] != guard_value ? 1 : 0;
            }
            EXPECT_GT(written, copied.size() / 4);

            // Y1's entries 2..n where a vertical recurrence with a copy
            // leaves them: in OUT's column (row), V's words there unset.
            const std::int64_t n = k.bra_to_ket ? k.lv.ncbra : k.lv.ncket;
            const std::int64_t apart = k.bra_to_ket ? nkept : k.lv.ncbra * nkept;
            std::vector<double> in_out = copied, v_rest = v;
            for (std::int64_t e = 2; e <= n; ++e) {
                std::copy_n(y1.begin() + (e - 1) * nkept, nkept, in_out.begin() + (e - 1) * apart);
                std::fill_n(v_rest.begin() + (e - 1) * stride, nkept, nan_value);
            }
            std::fill(scratch.begin(), scratch.end(), nan_value);
            const zam::StepArray rest{v_rest, first.dbra, first.dket, stride};
            zam::xfer_from(k.bra_to_ket, per_quartet, in_out, nkept, rest, scratch, nxfr, fac, k.lv, 0, n);
            for (std::int64_t entry = 0; entry < k.lv.ncbra * k.lv.ncket; ++entry)
                for (std::int64_t q = 0; q < nkept; ++q) {
                    const std::size_t i = std::size_t(entry * nkept + q);
                    const bool y1_entry = k.bra_to_ket ? entry >= 1 && entry < n
                                                       : entry % k.lv.ncbra == 0 && entry / k.lv.ncbra >= 1 &&
                                                             entry / k.lv.ncbra < n;
                    const std::int64_t e = k.bra_to_ket ? entry : entry / k.lv.ncbra;
                    const double want = y1_entry ? y1[std::size_t(e * nkept + q)] : copied[i];
                    ASSERT_EQ(std::memcmp(&in_out[i], &want, sizeof(double)), 0) << "entry " << entry << " quartet " << q;
                }
        }

    // A part of Y1 in OUT that reaches beyond OUT's column, or ends inside a
    // degree, is fatal.
    const zam::XferLevels lv{6, 6, 4, 3, 2, 1, 20, 10};
    const std::int64_t nxfr = zam::recur_xfrsize(lv.lstot, lv.lsbra, lv.lsket);
    std::vector<double> out(std::size_t(nkept * lv.ncbra * lv.ncket), 0.0), scratch(std::size_t(nkept * nxfr), 0.0);
    const zam::StepArray first{v, y1_long, 1, stride};
    const zam::XferFactors fac{c, t_shared, g_shared};
    for (const std::int64_t n : {35, 7})
        EXPECT_EXIT(zam::xfer_from(true, false, out, nkept, first, scratch, nxfr, fac, lv, 0, n),
                    testing::ExitedWithCode(1), "first step array does not fit the block")
            << n;
}

} // namespace

namespace {

// A whole transfer writes the entries that belong in OUT there alone, and
// its later steps read them there; they equal, bit for bit, what the steps
// taken one at a time (each step array kept whole, its entries copied into
// OUT) leave there, in both directions and on both routes, also for a total
// level below the level sum (a gradient block), with the copies starting
// before the last step, with two steps between the first copy and the last
// step (so that a step reads OUT through both previous arrays), with the
// copies reaching the s component of the source side, and with OUT's
// entries further apart than the quartet count.
TEST_F(RecurStage, WholeTransferEqualsItsStepsTakenOneAtATime)
{
    std::mt19937_64 rng(31);
    const std::int64_t nkept = 5; // two lane pairs and a single quartet
    struct Case {
        bool bra_to_ket;
        zam::XferLevels lv;
    };
    const std::array<Case, 10> cases{{{true, {6, 6, 4, 3, 3, 2, 20, 10}},
                                      {true, {5, 6, 4, 3, 2, 3, 20, 10}},
                                      {false, {6, 6, 3, 4, 2, 3, 10, 20}},
                                      {false, {5, 6, 3, 4, 3, 2, 10, 20}},
                                      {true, {9, 9, 5, 5, 3, 3, 35, 35}},
                                      {false, {9, 9, 5, 5, 3, 3, 35, 35}},
                                      {true, {7, 9, 5, 5, 2, 2, 35, 35}},
                                      {true, {6, 7, 3, 5, 1, 2, 10, 35}},
                                      {false, {6, 7, 5, 3, 2, 1, 35, 10}},
                                      {true, {7, 7, 3, 5, 2, 3, 10, 35}}}};
    for (const Case& k : cases)
        for (const bool per_quartet : {false, true}) {
            SCOPED_TRACE(std::string(k.bra_to_ket ? "bra to ket" : "ket to bra") + " lprime " +
                         std::to_string(k.lv.lprime) + (per_quartet ? " route 1" : " route 2"));
            const zam::XferLevels& lv = k.lv;
            const std::int64_t y1_long = ncomp_below(lv.lstot);
            const std::vector<double> c = random_values(rng, std::size_t(3 * nkept));
            const std::vector<double> t = random_values(rng, std::size_t(per_quartet ? nkept : 1));
            const std::vector<double> g =
                random_values(rng, std::size_t(3 * ncomp_below(lv.lprime - 1) * (per_quartet ? nkept : 1)));
            const zam::XferFactors fac{c, t, g};
            const std::vector<double> y1 = random_values(rng, std::size_t(nkept * y1_long));
            const std::int64_t nxfr = zam::recur_xfrsize(lv.lstot, lv.lsbra, lv.lsket);

            std::vector<double> x(std::size_t(nkept * nxfr), nan_value);
            std::copy(y1.begin(), y1.end(), x.begin());
            std::vector<double> whole(std::size_t(nkept * lv.ncbra * lv.ncket), guard_value);
            if (k.bra_to_ket)
                (per_quartet ? zam::xfbkq : zam::xfbk)(whole, nkept, x, nxfr, fac, lv);
            else
                (per_quartet ? zam::xfkbq : zam::xfkb)(whole, nkept, x, nxfr, fac, lv);

            // The same steps one at a time, each into an array of its own.
            std::vector<double> stepped(whole.size(), guard_value);
            const std::int32_t nsteps = k.bra_to_ket ? lv.lsket : lv.lsbra;
            const std::int32_t source_max = k.bra_to_ket ? lv.lmxbra : lv.lmxket;
            std::vector<std::vector<double>> arrays{y1};
            std::vector<zam::StepArray> views{{arrays[0], k.bra_to_ket ? y1_long : 1, k.bra_to_ket ? 1 : y1_long}};
            zam::XfrStp& st = zam::xfrstp();
            for (std::int32_t s = 2; s <= nsteps; ++s) {
                st = {s, std::int32_t(ncomp_below(s - 1) + 1), std::int32_t(ncomp_below(s)), lv.lprime - s + 1,
                      std::max(1, s + source_max - nsteps)};
                const std::int64_t dlong = ncomp_below(lv.lprime - s + 1), dshort = ncomp_below(s);
                const std::int64_t dbra = k.bra_to_ket ? dlong : dshort, dket = k.bra_to_ket ? dshort : dlong;
                std::vector<double> ys(std::size_t(nkept * dbra * dket), nan_value);
                const zam::StepArray& prev = views.back();
                const zam::StepArray& prev2 = views.size() > 1 ? views[views.size() - 2] : views.back();
                if (k.bra_to_ket)
                    (per_quartet ? zam::xsbkq : zam::xsbk)(ys, dbra, prev, prev2, stepped, nkept, fac, lv);
                else
                    (per_quartet ? zam::xskbq : zam::xskb)(ys, dbra, prev, prev2, stepped, nkept, fac, lv);
                arrays.push_back(std::move(ys));
                views.clear();
                for (std::size_t a = arrays.size() >= 2 ? arrays.size() - 2 : 0; a < arrays.size(); ++a) {
                    const bool first = a == 0;
                    const std::int64_t sa = std::int64_t(a) + 1;
                    const std::int64_t along = first ? y1_long : ncomp_below(lv.lprime - sa + 1);
                    const std::int64_t ashort = first ? 1 : ncomp_below(sa);
                    views.push_back({arrays[a], k.bra_to_ket ? along : ashort, k.bra_to_ket ? ashort : along});
                }
            }
            std::size_t written = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                ASSERT_EQ(std::memcmp(&whole[i], &stepped[i], sizeof(double)), 0) << "word " << i;
                written += whole[i] != guard_value ? 1 : 0;
            }
            EXPECT_GT(written, whole.size() / 4);

            // The quartets as a run of a larger block: OUT's entries ld words
            // apart, the words between them untouched.
            const std::int64_t ld = nkept + 3;
            std::vector<double> spaced(std::size_t((lv.ncbra * lv.ncket - 1) * ld + nkept), guard_value);
            std::vector<double> scratch(std::size_t(nkept * nxfr), nan_value);
            const zam::StepArray first{y1, k.bra_to_ket ? y1_long : 1, k.bra_to_ket ? 1 : y1_long};
            zam::xfer_from(k.bra_to_ket, per_quartet, spaced, nkept, first, scratch, nxfr, fac, lv, ld);
            for (std::int64_t entry = 0; entry < lv.ncbra * lv.ncket; ++entry)
                for (std::int64_t w = 0; w < ld && entry * ld + w < std::int64_t(spaced.size()); ++w) {
                    const double got = spaced[std::size_t(entry * ld + w)];
                    if (w < nkept) {
                        const double want = stepped[std::size_t(entry * nkept + w)];
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "entry " << entry << " quartet " << w;
                    } else {
                        ASSERT_EQ(got, guard_value) << "entry " << entry << " word " << w;
                    }
                }
        }
}

} // namespace
