// Generally contracted shells through the real block driver and both
// selector families, both routes: every returned integral against the
// long-double oracle (to 1e-12 of the largest integral of its quartet
// block), the same integrals as the basis written out as segmented shells,
// the label sets of every quartet, and the work-array stack back at its
// start after every super-block.
//
// Values: a returned t is (ij|kl) w / 8 with w the permutational weight of
// the quartet's shells. Contraction columns go into words 2, 3, ... of the
// primitive table; the oracle takes the same numbers times (2a/pi)^(3/4).
#include "integrals/setup/recindex.hpp"
#include "oracle_eri.hpp"
#include "real_stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace driver_test;

constexpr double thres = 1.0e-10;

// A shell with its coefficient columns; `data` names its primitive data,
// so that a route-2 blocking groups only pairs of equal data.
struct GcShell {
    std::int32_t type = 1;
    std::int32_t atom = 1;
    std::vector<double> exps;
    std::vector<std::vector<double>> cols;
    int data = 0;
};

// Shell types used here: 1 s, 2 p, 4 spherical d, 5 Cartesian d, 7
// Cartesian f.
int angular(std::int32_t type)
{
    return type == 1 ? 0 : type == 2 ? 1 : type == 4 || type == 5 ? 2 : 3;
}

std::int64_t nfun(std::int32_t type)
{
    if (type == 4)
        return 5;
    const int l = angular(type);
    return (l + 1) * (l + 2) / 2;
}

// The same shells with every column a segmented shell of its own, in the
// same order, so that the function numbers stay.
std::vector<GcShell> segmented(const std::vector<GcShell>& shells)
{
    std::vector<GcShell> out;
    int data = 0;
    for (const GcShell& s : shells)
        for (const auto& col : s.cols)
            out.push_back({s.type, s.atom, s.exps, {col}, ++data});
    return out;
}

struct Geometry {
    const char* name;
    std::vector<std::array<double, 3>> xyz;
    bool screened = false; // the neglect threshold drops primitive quartets
};

// Blockings: every shell pair its own pair block, or the pairs of equal
// primitive data together (triangle blocks and several quartets per block).
Blocking one_pair_per_block(std::int64_t ncs)
{
    Blocking b;
    for (std::int64_t i = 1; i <= ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            b.blocks.push_back({{i, j}});
    const std::size_t nsuper = b.blocks.size() * (b.blocks.size() + 1) / 2;
    b.maxq.assign(nsuper, 100);
    b.nsub.assign(nsuper, 1);
    return b;
}

Blocking grouped(const std::vector<GcShell>& shells)
{
    Blocking b;
    std::map<std::pair<int, int>, std::size_t> block_of;
    for (std::size_t i = 1; i <= shells.size(); ++i)
        for (std::size_t j = 1; j <= i; ++j) {
            const auto key = std::make_pair(shells[i - 1].data, shells[j - 1].data);
            const auto [it, fresh] = block_of.try_emplace(key, b.blocks.size());
            if (fresh)
                b.blocks.emplace_back();
            b.blocks[it->second].push_back({std::int64_t(i), std::int64_t(j)});
        }
    const std::size_t nsuper = b.blocks.size() * (b.blocks.size() + 1) / 2;
    b.maxq.assign(nsuper, 100);
    b.nsub.assign(nsuper, 1);
    return b;
}

// One integral as returned: the absolute (0-based) function of each
// position, its shells and contractions, and (ij|kl).
struct Integral {
    std::array<std::int64_t, 4> fun{};
    std::array<std::int64_t, 4> shell{};
    std::array<std::int64_t, 4> contr{};
    std::array<int, 4> comp{};
    double value = 0.0;
};

using ReturnedBlock = std::vector<Integral>;

struct RunResult {
    std::vector<ReturnedBlock> blocks;
    std::int64_t general_blocks = 0; // blocks with ngc >= 2
    std::int64_t low_general = 0;    // of them, blocks of angular-sum code <= 2
    std::int64_t prim_total = 0;     // primitive quartets considered
    std::int64_t prim_kept = 0;      // and computed
};

// Every super-block of the blocking through calcint2; checks the label
// array of every block and the pool after every super-block.
RunResult run_basis(const std::vector<GcShell>& shells, const Geometry& geo, const Blocking& blocking,
                    std::int32_t route, bool unstable)
{
    std::vector<Shell> plain;
    for (const GcShell& s : shells)
        plain.push_back({s.type, s.atom, s.exps, s.cols[0], std::int32_t(s.cols.size()) - 1});
    DriverRun run = start_run(plain, std::vector<double>(geo.xyz.size(), 1.0), blocking, route);
    zam::datlog(5);
    place(run, geo.xyz);
    for (std::int64_t n = 1; n <= std::int64_t(shells.size()); ++n) {
        const GcShell& s = shells[std::size_t(n - 1)];
        const std::int64_t first = run.basis.inx.get(n, 1);
        for (std::size_t c = 0; c < s.cols.size(); ++c)
            for (std::size_t k = 0; k < s.exps.size(); ++k)
                run.basis.basdat.set(first + std::int64_t(k) + 1, 2 + std::int64_t(c), s.cols[c][k]);
    }
    // First function (0-based) of every shell, from the shell table.
    std::vector<std::int64_t> first_fun;
    for (std::int64_t n = 1; n <= std::int64_t(shells.size()); ++n)
        first_fun.push_back(run.basis.inx.get(n, 11));
    const auto locate = [&](std::int64_t label, std::int64_t& shell, std::int64_t& contr) {
        for (std::size_t n = 0; n < shells.size(); ++n) {
            const std::int64_t nf = nfun(shells[n].type);
            const std::int64_t off = label - first_fun[n];
            if (off >= 0 && off < nf * std::int64_t(shells[n].cols.size())) {
                EXPECT_EQ(off % nf, 0) << "label " << label << " not at a contraction's first function";
                shell = std::int64_t(n) + 1;
                contr = off / nf;
                return;
            }
        }
        ADD_FAILURE() << "label " << label << " names no shell";
    };

    RunResult out;
    for (std::int64_t s = 1; s <= run.nsuper; ++s) {
        const std::int64_t requests = zam::memstat().requests;
        Call c;
        do {
            std::string code = "fock";
            zam::calcint2(s, run.basis.inx, thres, run.dens, code, run.labels, c.result, c.more, c.iend,
                          real_stages(unstable));
            if (c.result.ncomp == 0 || c.iend == -1)
                continue;
            const std::int64_t nq = c.result.nq, nc = c.result.ncomp, ng = c.result.ngc;
            const zam::BlockDesc& d = zam::intblk().desc;
            out.general_blocks += ng >= 2 ? 1 : 0;
            out.low_general += ng >= 2 && d.lstot <= 2 ? 1 : 0;
            const auto pos = zam::labpos(nq, ng);
            const auto v = zam::work_span(c.result.ibuf, nq * nc * ng);
            ReturnedBlock block;
            for (std::int64_t r = 1; r <= nq; ++r) {
                EXPECT_EQ(run.labels.get(pos[2] + r - 1), ng);
                std::array<std::int64_t, 4> prev_contr{-1, -1, -1, -1};
                for (std::int64_t t = 0; t < ng; ++t) {
                    Integral x;
                    for (std::size_t p = 0; p < 4; ++p)
                        locate(run.labels.get(4 * ((r - 1) * ng + t) + std::int64_t(p) + 1), x.shell[p], x.contr[p]);
                    // Contraction sets in order, the fourth position fastest.
                    if (t > 0) {
                        EXPECT_LT(prev_contr, x.contr) << "quartet " << r << " set " << t;
                    }
                    prev_contr = x.contr;
                    std::array<std::int64_t, 4> n{};
                    for (std::size_t p = 0; p < 4; ++p) {
                        n[p] = nfun(shells[std::size_t(x.shell[p] - 1)].type);
                        EXPECT_EQ(run.labels.get(pos[1] + std::int64_t(p)), n[p]);
                    }
                    // A slab keeps the room of the Cartesian block; the
                    // values are indexed by the final function counts.
                    const std::int64_t nfinal = n[0] * n[1] * n[2] * n[3];
                    EXPECT_LE(nfinal, nc);
                    const double w = weight(x.shell[0], x.shell[1], x.shell[2], x.shell[3]);
                    for (std::int64_t cc = 0; cc < nfinal; ++cc) {
                        Integral y = x;
                        std::int64_t rest = cc;
                        for (int p = 3; p >= 0; --p) {
                            y.comp[std::size_t(p)] = int(rest % n[std::size_t(p)]);
                            rest /= n[std::size_t(p)];
                        }
                        for (std::size_t p = 0; p < 4; ++p)
                            y.fun[p] = first_fun[std::size_t(y.shell[p] - 1)] + y.contr[p] * n[p] + y.comp[p];
                        y.value = v[std::size_t(t * nq * nc + r - 1 + nq * cc)] * thres * 8.0 / w;
                        block.push_back(y);
                    }
                }
            }
            out.blocks.push_back(std::move(block));
        } while ((c.more & 1) != 0);
        EXPECT_EQ(zam::memstat().requests, requests) << "super-block " << s;
    }
    out.prim_total = zam::intblk().stats.prim_total;
    out.prim_kept = zam::intblk().stats.prim_kept;
    return out;
}

// The canonical member of the eight equivalent orders of a function quartet.
std::array<std::int64_t, 4> canonical(std::array<std::int64_t, 4> f)
{
    if (f[0] < f[1])
        std::swap(f[0], f[1]);
    if (f[2] < f[3])
        std::swap(f[2], f[3]);
    if (std::make_pair(f[0], f[1]) < std::make_pair(f[2], f[3])) {
        std::swap(f[0], f[2]);
        std::swap(f[1], f[3]);
    }
    return f;
}

// Oracle values, computed once per canonical function quartet.
class Oracle {
public:
    Oracle(const std::vector<GcShell>& shells, const Geometry& geo) : shells_(shells), geo_(geo) {}

    double value(const Integral& x)
    {
        const auto key = canonical(x.fun);
        const auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second;
        std::array<oracle::ContractedShell, 4> o;
        for (std::size_t p = 0; p < 4; ++p) {
            const GcShell& s = shells_[std::size_t(x.shell[p] - 1)];
            o[p].l = angular(s.type);
            const auto& at = geo_.xyz[std::size_t(s.atom - 1)];
            o[p].centre = {at[0], at[1], at[2]};
            for (std::size_t k = 0; k < s.exps.size(); ++k) {
                o[p].exps.push_back(s.exps[k]);
                o[p].coefs.push_back(s.cols[std::size_t(x.contr[p])][k] *
                                     std::pow(2.0L * s.exps[k] / oracle::pi, 0.75L));
            }
        }
        const double v =
            double(oracle::eri_contracted(o[0], x.comp[0], o[1], x.comp[1], o[2], x.comp[2], o[3], x.comp[3]));
        cache_.emplace(key, v);
        return v;
    }

private:
    const std::vector<GcShell>& shells_;
    const Geometry& geo_;
    std::map<std::array<std::int64_t, 4>, double> cache_;
};

// s, p and Cartesian d shells with two or three contractions, an s shell
// twice with the same data (pairs of equal data share route-2 blocks) and
// segmented shells among them; ordered by type as the basis input sorts.
std::vector<GcShell> basis()
{
    const std::vector<double> se{5.2, 1.1, 0.31};
    const std::vector<std::vector<double>> sc{{0.3, 0.6, 0.2}, {-0.2, 0.1, 0.9}};
    return {
        {1, 1, se, sc, 1},
        {1, 2, se, sc, 1},
        {1, 3, {0.8, 0.2}, {{0.5, 0.6}}, 2},
        {2, 1, {2.4, 0.6}, {{0.4, 0.7}, {0.9, -0.3}, {0.1, 0.5}}, 3},
        {2, 3, {1.7, 0.45}, {{0.6, 0.5}}, 4},
        {5, 2, {1.3, 0.4}, {{0.6, 0.5}, {-0.4, 0.8}}, 5},
    };
}

// Off-axis centres, close enough that screening drops nothing.
const Geometry near{"near", {{0.1, 0.2, -0.3}, {0.5, -0.4, 1.2}, {-0.7, 0.9, 0.4}}};
// The third atom far enough that screening drops some quartets of a block
// for some primitive quartets and keeps them for others: the slots of the
// quartets dropped first must start at zero. What the neglect threshold
// leaves out is of its order.
const Geometry far{"one far", {{0.1, 0.2, -0.3}, {0.5, -0.4, 1.2}, {-5.5, 6.0, 3.4}}, true};

// 1e-12 of the largest integral of a block, but no less than 1e-16: in a
// block whose integrals all vanish by symmetry (a p function and three s
// functions on one atom) the rounding of the recursion is all there is.
double tolerance(double largest, bool screened)
{
    return std::max(1e-12 * largest, screened ? thres : 1e-16);
}

// Every integral of every block against the oracle, to tolerance().
void check_against_oracle(const RunResult& got, Oracle& oracle, bool screened)
{
    for (const ReturnedBlock& block : got.blocks) {
        std::vector<double> want;
        double largest = 0.0;
        for (const Integral& x : block) {
            want.push_back(oracle.value(x));
            largest = std::max(largest, std::abs(want.back()));
        }
        for (std::size_t k = 0; k < block.size(); ++k) {
            const Integral& x = block[k];
            EXPECT_NEAR(x.value, want[k], tolerance(largest, screened))
                << "shells " << x.shell[0] << x.shell[1] << x.shell[2] << x.shell[3] << " contractions "
                << x.contr[0] << x.contr[1] << x.contr[2] << x.contr[3] << " components " << x.comp[0] << x.comp[1]
                << x.comp[2] << x.comp[3];
        }
    }
}

TEST(GcBlocks, EveryIntegralMatchesTheOracleOnBothRoutes)
{
    const std::vector<GcShell> shells = basis();
    for (const Geometry* geo_ptr : {&near, &far}) {
        const Geometry& geo = *geo_ptr;
        Oracle oracle(shells, geo);
        struct Variant {
            const char* name;
            Blocking blocking;
            bool unstable;
        };
        const Variant variants[] = {{"one pair per block", one_pair_per_block(std::int64_t(shells.size())), false},
                                    {"grouped pairs", grouped(shells), false},
                                    {"grouped pairs, recursion order chosen", grouped(shells), true}};
        for (const Variant& var : variants)
            for (const std::int32_t route : {1, 2}) {
                SCOPED_TRACE(std::string(geo.name) + ", " + var.name + ", route " + std::to_string(route));
                const RunResult got = run_basis(shells, geo, var.blocking, route, var.unstable);
                // Both kernel families saw generally contracted blocks.
                EXPECT_GT(got.low_general, 0);
                EXPECT_GT(got.general_blocks, got.low_general);
                // Every unique function quartet once.
                std::map<std::array<std::int64_t, 4>, int> seen;
                for (const ReturnedBlock& block : got.blocks)
                    for (const Integral& x : block)
                        ++seen[canonical(x.fun)];
                std::int64_t ncf = 0;
                for (const GcShell& s : shells)
                    ncf += nfun(s.type) * std::int64_t(s.cols.size());
                const std::int64_t npair = ncf * (ncf + 1) / 2;
                // Within a quartet of equal shells a function quartet can
                // come back under two contraction sets; unscreened, every
                // one is returned at least once.
                if (geo.screened) {
                    EXPECT_LT(got.prim_kept, got.prim_total);
                    EXPECT_LE(std::int64_t(seen.size()), npair * (npair + 1) / 2);
                } else {
                    EXPECT_EQ(got.prim_kept, got.prim_total);
                    EXPECT_EQ(std::int64_t(seen.size()), npair * (npair + 1) / 2);
                }
                check_against_oracle(got, oracle, geo.screened);
            }
    }
}

// Also with a spherical d shell, whose contraction sets the block driver
// transforms slab by slab.
TEST(GcBlocks, SameIntegralsAsTheSegmentedShells)
{
    std::vector<GcShell> spherical = basis();
    spherical.back().type = 4;
    const std::pair<const char*, std::vector<GcShell>> bases[] = {{"Cartesian d", basis()}, {"spherical d", spherical}};
    for (const auto& [name, shells] : bases)
        for (const std::int32_t route : {1, 2}) {
            const std::vector<GcShell> twin = segmented(shells);
            SCOPED_TRACE(std::string(name) + ", route " + std::to_string(route));
            const RunResult gc = run_basis(shells, near, grouped(shells), route, false);
            const RunResult seg = run_basis(twin, near, one_pair_per_block(std::int64_t(twin.size())), route, false);
            EXPECT_EQ(seg.general_blocks, 0);
            std::map<std::array<std::int64_t, 4>, double> reference;
            for (const ReturnedBlock& block : seg.blocks)
                for (const Integral& x : block)
                    reference[canonical(x.fun)] = x.value;
            std::map<std::array<std::int64_t, 4>, int> compared;
            for (const ReturnedBlock& block : gc.blocks) {
                double largest = 0.0;
                for (const Integral& x : block)
                    largest = std::max(largest, std::abs(x.value));
                for (const Integral& x : block) {
                    const auto it = reference.find(canonical(x.fun));
                    ASSERT_NE(it, reference.end());
                    EXPECT_NEAR(x.value, it->second, tolerance(largest, false))
                        << x.fun[0] << " " << x.fun[1] << " " << x.fun[2] << " " << x.fun[3];
                    ++compared[it->first];
                }
            }
            EXPECT_EQ(compared.size(), reference.size());
        }
}

} // namespace
