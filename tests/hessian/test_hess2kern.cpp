// The kernels of the two-electron Hessian terms on block feeders: a random
// derivative tensor with the eightfold permutational symmetry of the
// integrals and translational invariance over the four positions, handed
// out as the block driver hands out blocks (canonical shell quartets, the
// permutational weights in the values, centre D left out, function
// quadruples in box order), against a naive contraction of the full
// tensor. Also the quartet helpers, the threshold of the second-derivative
// weights, the pass batching and its memory stop, and the debug prints.
#include "hess_fixture.hpp"

#include "core/errors.hpp"
#include "gradient/forc2e.hpp"
#include "hessian/hess2e.hpp"
#include "hessian/hess2kern.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

struct Shell {
    std::int32_t atom, size, offset;
};

// Permutations of the four positions that leave an integral unchanged.
constexpr std::array<std::array<int, 4>, 8> perms{{{0, 1, 2, 3},
                                                   {1, 0, 2, 3},
                                                   {0, 1, 3, 2},
                                                   {1, 0, 3, 2},
                                                   {2, 3, 0, 1},
                                                   {3, 2, 0, 1},
                                                   {2, 3, 1, 0},
                                                   {3, 2, 1, 0}}};

i64 pk(i64 u, i64 v)
{
    return u >= v ? u * (u - 1) / 2 + v : v * (v - 1) / 2 + u;
}

// Derivatives of every integral (i j|k l) with respect to the centres of
// its four positions, x y z each: T(t)[s][d].
struct Feeder {
    std::vector<Shell> shells;
    i64 ncf = 0, na = 0, ntri = 0;
    std::vector<std::int32_t> map;
    std::vector<double> T; // ((((i*ncf + j)*ncf + k)*ncf + l)*4 + s)*3 + d, 0-based functions

    explicit Feeder(std::vector<Shell> s, i64 atoms) : shells(std::move(s)), na(atoms)
    {
        for (const Shell& sh : shells) {
            ncf = std::max<i64>(ncf, sh.offset + sh.size);
            for (int f = 0; f < sh.size; ++f)
                map.resize(std::size_t(sh.offset + f + 1)), map[std::size_t(sh.offset + f)] = sh.atom;
        }
        ntri = ncf * (ncf + 1) / 2;
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const i64 n4 = ncf * ncf * ncf * ncf;
        std::vector<double> R(std::size_t(12 * n4));
        for (double& x : R)
            x = u(rng);
        T.assign(R.size(), 0.0);
        for (i64 t = 0; t < n4; ++t) {
            const std::array<i64, 4> idx{t / (ncf * ncf * ncf), t / (ncf * ncf) % ncf, t / ncf % ncf, t % ncf};
            for (const auto& p : perms) {
                std::array<i64, 4> moved{};
                std::array<int, 4> inverse{};
                for (int s = 0; s < 4; ++s) {
                    moved[std::size_t(s)] = idx[std::size_t(p[std::size_t(s)])];
                    inverse[std::size_t(p[std::size_t(s)])] = s;
                }
                const i64 tm = ((moved[0] * ncf + moved[1]) * ncf + moved[2]) * ncf + moved[3];
                for (int s = 0; s < 4; ++s)
                    for (int d = 0; d < 3; ++d)
                        T[std::size_t(12 * t + 3 * s + d)] += R[std::size_t(12 * tm + 3 * inverse[std::size_t(s)] + d)] / 8;
            }
            for (int d = 0; d < 3; ++d) {
                double mean = 0.0;
                for (int s = 0; s < 4; ++s)
                    mean += T[std::size_t(12 * t + 3 * s + d)] / 4;
                for (int s = 0; s < 4; ++s)
                    T[std::size_t(12 * t + 3 * s + d)] -= mean;
            }
        }
    }

    double t(i64 i, i64 j, i64 k, i64 l, int s, int d) const
    {
        return T[std::size_t(12 * (((i * ncf + j) * ncf + k) * ncf + l) + 3 * s + d)];
    }
    // d(i j|k l)/d(atom A, direction d), 0-based functions.
    double atom_derivative(i64 i, i64 j, i64 k, i64 l, i64 A, int d) const
    {
        const std::array<i64, 4> f{i, j, k, l};
        double v = 0.0;
        for (int s = 0; s < 4; ++s)
            if (map[std::size_t(f[std::size_t(s)])] == A)
                v += t(i, j, k, l, s, d);
        return v;
    }

    // The blocks: one per canonical shell quartet.
    struct Block {
        std::vector<double> X;
        std::vector<std::int32_t> L1;
        std::array<std::int32_t, 4> sizes{};
        std::array<int, 4> shells{};
        zam::DerBlock view() const
        {
            zam::DerBlock b;
            b.X = X;
            b.nq = 1;
            b.ng = 1;
            b.ni = i64(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
            b.L1 = L1;
            b.sizes = sizes;
            return b;
        }
    };
    std::vector<Block> blocks() const
    {
        std::vector<Block> out;
        const int n = int(shells.size());
        for (int a = 0; a < n; ++a)
            for (int b = 0; b <= a; ++b)
                for (int c = 0; c < n; ++c)
                    for (int d = 0; d <= c; ++d) {
                        if (pk(c + 1, d + 1) > pk(a + 1, b + 1))
                            continue;
                        const double w = (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) *
                                         (a == c && b == d ? 0.5 : 1.0);
                        Block blk;
                        const std::array<int, 4> q{a, b, c, d};
                        blk.shells = q;
                        for (std::size_t s = 0; s < 4; ++s) {
                            blk.L1.push_back(shells[std::size_t(q[s])].offset);
                            blk.sizes[s] = shells[std::size_t(q[s])].size;
                        }
                        const auto& [sa, sb, sc, sd] = blk.sizes;
                        for (i64 i = 0; i < sa; ++i)
                            for (i64 j = 0; j < sb; ++j)
                                for (i64 k = 0; k < sc; ++k)
                                    for (i64 l = 0; l < sd; ++l)
                                        for (int dir = 0; dir < 3; ++dir)
                                            for (int s = 0; s < 3; ++s)
                                                blk.X.push_back(w * t(blk.L1[0] + i, blk.L1[1] + j, blk.L1[2] + k,
                                                                      blk.L1[3] + l, s, dir));
                        // Stored dir-major within the nine: Ax Bx Cx Ay ...
                        out.push_back(std::move(blk));
                    }
        return out;
    }
};

// The blocks of equal shell sizes taken two at a time into one block of two
// quartets (nq = 2) or of two contraction combinations (ng = 2), as the
// driver hands out several quartets of one class; the rest stay single.
struct Merged {
    std::vector<double> X;
    std::vector<std::int32_t> L1;
    std::array<std::int32_t, 4> sizes{};
    i64 nq = 1, ng = 1;
    zam::DerBlock view() const
    {
        zam::DerBlock b;
        b.X = X;
        b.nq = nq;
        b.ng = ng;
        b.ni = i64(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
        b.L1 = L1;
        b.sizes = sizes;
        return b;
    }
};

std::vector<Merged> merge(const std::vector<Feeder::Block>& blocks, int layout)
{
    std::vector<Merged> out;
    std::vector<bool> used(blocks.size(), false);
    for (std::size_t a = 0; a < blocks.size(); ++a) {
        if (used[a])
            continue;
        used[a] = true;
        Merged m{blocks[a].X, blocks[a].L1, blocks[a].sizes, 1, 1};
        if (layout != 0)
            for (std::size_t b = a + 1; b < blocks.size(); ++b) {
                if (used[b] || blocks[b].sizes != blocks[a].sizes)
                    continue;
                used[b] = true;
                const std::vector<double>& x0 = blocks[a].X;
                const std::vector<double>& x1 = blocks[b].X;
                m.L1.insert(m.L1.end(), blocks[b].L1.begin(), blocks[b].L1.end());
                if (layout == 1) {
                    // Two quartets: the nine values of each quartet per quadruple.
                    m.nq = 2;
                    m.X.clear();
                    for (std::size_t t = 0; t < x0.size() / 9; ++t) {
                        m.X.insert(m.X.end(), x0.begin() + std::ptrdiff_t(9 * t), x0.begin() + std::ptrdiff_t(9 * t + 9));
                        m.X.insert(m.X.end(), x1.begin() + std::ptrdiff_t(9 * t), x1.begin() + std::ptrdiff_t(9 * t + 9));
                    }
                } else {
                    // Two combinations: one slab after the other.
                    m.ng = 2;
                    m.X.insert(m.X.end(), x1.begin(), x1.end());
                }
                break;
            }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<double> random_density(i64 ncf, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    std::vector<double> D(std::size_t(ncf * (ncf + 1) / 2));
    for (double& x : D)
        x = u(rng);
    return D;
}

double at(const std::vector<double>& D, i64 u, i64 v) // 0-based functions
{
    return D[std::size_t(pk(u + 1, v + 1) - 1)];
}

// The naive first-order Fock matrix of atom A (one spin): Coulomb with C,
// exchange with x times X.
std::vector<double> naive_fock(const Feeder& f, i64 A, const std::vector<double>& C, const std::vector<double>& X,
                               double x)
{
    std::vector<double> F(std::size_t(3 * f.ntri), 0.0);
    for (int d = 0; d < 3; ++d)
        for (i64 m = 0; m < f.ncf; ++m)
            for (i64 n = 0; n <= m; ++n) {
                double v = 0.0;
                for (i64 l = 0; l < f.ncf; ++l)
                    for (i64 s = 0; s < f.ncf; ++s)
                        v += at(C, l, s) * f.atom_derivative(m, n, l, s, A, d) -
                             x * at(X, l, s) * f.atom_derivative(m, l, n, s, A, d);
                F[std::size_t(d * f.ntri + pk(m + 1, n + 1) - 1)] = v;
            }
    return F;
}

// Pass arrays of atoms first..last as per-atom records (x, y, z matrices),
// finished as hess2e1 finishes them with threshold 1.
std::vector<std::vector<double>> records(const Feeder& f, std::vector<double> F, i64 nat, bool open)
{
    if (open) {
        std::vector<double> dummy(F.size());
        zam::scalepairu(f.ncf, nat, F, dummy, 1.0);
    } else {
        i64 k = 0;
        for (i64 i = 1; i <= f.ncf; ++i)
            for (i64 j = 1; j <= i; ++j)
                for (i64 s = 0; s < 3 * nat; ++s, ++k)
                    F[std::size_t(k)] *= j < i ? 0.5 : 1.0;
    }
    std::vector<std::vector<double>> out(std::size_t(nat), std::vector<double>(std::size_t(3 * f.ntri)));
    for (i64 a = 0; a < nat; ++a)
        for (int d = 0; d < 3; ++d)
            for (i64 p = 0; p < f.ntri; ++p)
                out[std::size_t(a)][std::size_t(d * f.ntri + p)] = F[std::size_t((p * nat + a) * 3 + d)];
    return out;
}

void expect_all_near(const std::vector<double>& a, const std::vector<double>& b, double tol, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    int bad = 0;
    for (std::size_t k = 0; k < a.size() && bad < 5; ++k)
        if (!(std::fabs(a[k] - b[k]) <= tol)) {
            ADD_FAILURE() << what << " element " << k << ": " << a[k] << " vs " << b[k];
            ++bad;
        }
}

// Shells of sizes 1, 3, 1, 2 on atoms 1, 1, 2, 3 (two shells share atom 1).
Feeder small_feeder()
{
    return Feeder({{1, 1, 0}, {1, 3, 1}, {2, 1, 4}, {3, 2, 5}}, 3);
}

TEST(FockDerivativeKernels, EveryMemberEqualsTheNaiveContraction)
{
    const Feeder f = small_feeder();
    const auto blocks = f.blocks();
    const std::vector<double> D = random_density(f.ncf, 1), Da = random_density(f.ncf, 2),
                              Db = random_density(f.ncf, 3);
    std::vector<double> Dt(D.size());
    for (std::size_t k = 0; k < D.size(); ++k)
        Dt[k] = Da[k] + Db[k];
    struct Case {
        const char* name;
        bool open;
        double x; // exchange fraction of the naive contraction
        std::function<void(const zam::DerBlock&, const zam::FdPass&)> kernel;
    };
    const double a = 0.3;
    const std::vector<Case> cases{
        {"fdcon_rhf", false, 1.0, [&](auto& b, auto& p) { zam::fdcon_rhf(b, D, p, f.map); }},
        {"fdcon_coul", false, 0.0, [&](auto& b, auto& p) { zam::fdcon_coul(b, D, p, f.map); }},
        {"fdcon_hyb", false, a, [&](auto& b, auto& p) { zam::fdcon_hyb(b, D, a, p, f.map); }},
        {"fdcon_uhf", true, 1.0, [&](auto& b, auto& p) { zam::fdcon_uhf(b, Da, Db, p, f.map); }},
        {"fdcon_ucoul", true, 0.0, [&](auto& b, auto& p) { zam::fdcon_ucoul(b, Da, Db, p, f.map); }},
        {"fdcon_uhyb", true, a, [&](auto& b, auto& p) { zam::fdcon_uhyb(b, Da, Db, a, p, f.map); }},
    };
    // All atoms in one pass, and passes of one atom each; blocks of one
    // quartet, of two quartets, of two contraction combinations.
    const std::vector<std::array<i64, 2>> passes{{1, 3}, {1, 1}, {2, 2}, {3, 3}, {2, 3}};
    ASSERT_LT(merge(blocks, 1).size(), blocks.size());
    for (const int layout : {0, 1, 2}) {
        for (const Case& c : cases)
            for (const auto& [first, last] : passes) {
                SCOPED_TRACE(std::string(c.name) + " pass " + std::to_string(first) + ".." + std::to_string(last) +
                             " layout " + std::to_string(layout));
                const i64 nat = last - first + 1;
                std::vector<double> Fa(std::size_t(3 * nat * f.ntri), 0.0), Fb(c.open ? Fa.size() : 0, 0.0);
                const zam::FdPass pass{Fa, Fb, first, last};
                for (const auto& b : merge(blocks, layout))
                    c.kernel(b.view(), pass);
                const auto ra = records(f, Fa, nat, c.open);
                const auto rb = c.open ? records(f, Fb, nat, true) : ra;
                for (i64 A = first; A <= last; ++A) {
                    const std::size_t s = std::size_t(A - first);
                    if (c.open) {
                        expect_all_near(ra[s], naive_fock(f, A, Dt, Da, c.x), 1e-12, "alpha");
                        expect_all_near(rb[s], naive_fock(f, A, Dt, Db, c.x), 1e-12, "beta");
                    } else {
                        expect_all_near(ra[s], naive_fock(f, A, D, D, c.x / 2), 1e-12, "closed");
                    }
                }
            }
    }
}

TEST(FockDerivativeKernels, SpinAndExchangeLimits)
{
    const Feeder f = small_feeder();
    const auto blocks = f.blocks();
    const std::vector<double> D = random_density(f.ncf, 4);
    std::vector<double> half(D);
    for (double& x : half)
        x /= 2;
    const auto pass_of = [&](const std::function<void(const zam::DerBlock&, const zam::FdPass&)>& k, bool open) {
        std::vector<double> Fa(std::size_t(9 * f.ntri), 0.0), Fb(open ? Fa.size() : 0, 0.0);
        const zam::FdPass pass{Fa, Fb, 1, 3};
        for (const auto& b : blocks)
            k(b.view(), pass);
        std::vector<std::vector<double>> r = records(f, Fa, 3, open);
        if (open) {
            const auto rb = records(f, Fb, 3, true);
            r.insert(r.end(), rb.begin(), rb.end());
        }
        return r;
    };
    // Da = Db = D/2: both spins equal the closed shell.
    const auto closed = pass_of([&](auto& b, auto& p) { zam::fdcon_rhf(b, D, p, f.map); }, false);
    const auto open = pass_of([&](auto& b, auto& p) { zam::fdcon_uhf(b, half, half, p, f.map); }, true);
    for (std::size_t a = 0; a < 3; ++a) {
        expect_all_near(open[a], closed[a], 1e-12, "alpha = closed");
        expect_all_near(open[a + 3], closed[a], 1e-12, "beta = closed");
    }
    // The hybrid with no exact exchange is the Coulomb kernel.
    const std::vector<double> Da = random_density(f.ncf, 5), Db = random_density(f.ncf, 6);
    const auto hyb0 = pass_of([&](auto& b, auto& p) { zam::fdcon_uhyb(b, Da, Db, 0.0, p, f.map); }, true);
    const auto coul = pass_of([&](auto& b, auto& p) { zam::fdcon_ucoul(b, Da, Db, p, f.map); }, true);
    for (std::size_t a = 0; a < 6; ++a)
        expect_all_near(hyb0[a], coul[a], 0.0, "uhyb ax=0 = ucoul");
}

TEST(FockDerivativeKernels, OneAtomQuartetCancelsAndAFourthCentreAloneAddsMinusTheOthers)
{
    // Four shells on atom 1: the centre contributions cancel.
    const Feeder one({{1, 2, 0}, {1, 1, 2}, {1, 3, 3}, {1, 1, 6}}, 1);
    const std::vector<double> D = random_density(one.ncf, 7);
    std::vector<double> F(std::size_t(3 * one.ntri), 0.0);
    for (const auto& b : one.blocks())
        zam::fdcon_rhf(b.view(), D, {F, {}, 1, 1}, one.map);
    for (const double x : F)
        EXPECT_NEAR(x, 0.0, 1e-13);
    // A quartet of shells on atoms 1, 2, 3, 4 with only atom 4 in the pass:
    // its slot receives the terms of -(g1 + g2 + g3).
    const Feeder four({{1, 1, 0}, {2, 2, 1}, {3, 1, 3}, {4, 2, 4}}, 4);
    const std::vector<double> P = random_density(four.ncf, 8);
    for (const auto& b : four.blocks()) {
        if (b.shells != std::array<int, 4>{3, 2, 1, 0})
            continue;
        const zam::DerBlock v = b.view();
        const std::int32_t atom = four.map[std::size_t(v.L1[3])];
        ASSERT_EQ(atom, 1);
        std::vector<double> G(std::size_t(3 * four.ntri), 0.0), want(G.size(), 0.0);
        zam::fdcon_rhf(v, P, {G, {}, atom, atom}, four.map);
        // The same updates by hand from the fourth centre's derivative.
        i64 t = 0;
        for (i64 i = 1; i <= v.sizes[0]; ++i)
            for (i64 j = 1; j <= v.sizes[1]; ++j)
                for (i64 k = 1; k <= v.sizes[2]; ++k)
                    for (i64 l = 1; l <= v.sizes[3]; ++l, ++t)
                        for (int d = 0; d < 3; ++d) {
                            const double* x = v.X.data() + 9 * t;
                            const double g4 = -(x[3 * d] + x[3 * d + 1] + x[3 * d + 2]);
                            const i64 I = v.L1[0] + i, J = v.L1[1] + j, K = v.L1[2] + k, L = v.L1[3] + l;
                            const auto add = [&](i64 p, double y) { want[std::size_t(3 * (p - 1) + d)] += y; };
                            add(pk(I, J), g4 * 4 * P[std::size_t(pk(K, L) - 1)]);
                            add(pk(K, L), g4 * 4 * P[std::size_t(pk(I, J) - 1)]);
                            add(pk(I, K), -g4 * P[std::size_t(pk(J, L) - 1)]);
                            add(pk(J, L), -g4 * P[std::size_t(pk(I, K) - 1)]);
                            add(pk(J, K), -g4 * P[std::size_t(pk(I, L) - 1)]);
                            add(pk(I, L), -g4 * P[std::size_t(pk(J, K) - 1)]);
                        }
        expect_all_near(G, want, 1e-14, "fourth centre alone");
        // Nothing for a pass that holds none of its atoms.
        std::vector<double> none(G.size(), 0.0);
        zam::fdcon_rhf(v, P, {none, {}, 5, 5}, four.map);
        for (const double x : none)
            EXPECT_EQ(x, 0.0);
    }
}

// Second-derivative kernels on a random reduced block of one quartet.
struct D2Case {
    std::vector<double> S;
    std::vector<std::int32_t> L1{0, 2, 3, 5};
    std::array<std::int32_t, 4> sizes{2, 1, 2, 1};
    std::vector<std::int32_t> map{1, 1, 2, 3, 3, 4};
    D2Case()
    {
        std::mt19937_64 rng(21);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        S.resize(45 * 4);
        for (double& x : S)
            x = u(rng);
    }
    zam::DerBlock view() const
    {
        zam::DerBlock b;
        b.X = S;
        b.nq = 1;
        b.ng = 1;
        b.ni = i64(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
        b.L1 = L1;
        b.sizes = sizes;
        return b;
    }
};

TEST(SecondDerivativeKernels, OpenAtEqualSpinsAndExchangeFactors)
{
    const D2Case c;
    const std::vector<double> D = random_density(6, 9);
    std::vector<double> half(D);
    for (double& x : half)
        x /= 2;
    const auto H_of = [&](const std::function<void(const zam::HessSink&)>& k) {
        std::vector<double> H(144, 0.0);
        k({H, 4, 0, {}});
        return H;
    };
    const double thr = 1e-12;
    const auto rhf = H_of([&](auto& s) { zam::d2con_rhf(c.view(), D, thr, c.map, s, 0, 0.3); });
    const auto uhf = H_of([&](auto& s) { zam::d2con_uhf(c.view(), half, half, thr, c.map, s, 0, 0.3); });
    expect_all_near(uhf, rhf, 1e-14, "uhf at D/2 = rhf");
    // Hartree-Fock exchange is whole whatever the fraction.
    const auto full = H_of([&](auto& s) { zam::d2con_rhf(c.view(), D, thr, c.map, s, 1, 1.0); });
    expect_all_near(rhf, full, 1e-14, "idft 0 = fraction 1");
    const auto hyb = H_of([&](auto& s) { zam::d2con_rhf(c.view(), D, thr, c.map, s, 1, 0.25); });
    const auto uhyb = H_of([&](auto& s) { zam::d2con_uhf(c.view(), half, half, thr, c.map, s, 1, 0.25); });
    expect_all_near(uhyb, hyb, 1e-14, "hybrid uhf = rhf");
    const auto coul = H_of([&](auto& s) { zam::d2con_coul(c.view(), D, thr, c.map, s); });
    const auto coulu = H_of([&](auto& s) { zam::d2con_coulu(c.view(), half, half, thr, c.map, s); });
    expect_all_near(coulu, coul, 1e-14, "coulu = coul");
    const auto hyb0 = H_of([&](auto& s) { zam::d2con_rhf(c.view(), D, thr, c.map, s, 1, 0.0); });
    expect_all_near(hyb0, coul, 1e-14, "fraction 0 = coul");
    // The weights by hand: 4 D(ij) D(kl) - f [D(il) D(jk) + D(jl) D(ik)].
    std::array<double, 45> R{};
    i64 t = 0;
    for (i64 i = 1; i <= 2; ++i)
        for (i64 j = 3; j <= 3; ++j)
            for (i64 k = 4; k <= 5; ++k)
                for (i64 l = 6; l <= 6; ++l, ++t) {
                    const auto d = [&](i64 u, i64 v) { return D[std::size_t(pk(u, v) - 1)]; };
                    const double w = 4 * d(i, j) * d(k, l) - 0.25 * (d(i, l) * d(j, k) + d(j, l) * d(i, k));
                    for (std::size_t m = 0; m < 45; ++m)
                        R[m] += w * c.S[std::size_t(45 * t) + m];
                }
    std::array<double, 78> E{};
    zam::d2expand(R, E);
    // Atoms 1 2 3 4 are different: H(A, B) block = the AB block of E, and
    // the diagonal block of D the DD block.
    EXPECT_NEAR(hyb[std::size_t(0 + 12 * 3)], E[6], 1e-13);   // A x, B x
    EXPECT_NEAR(hyb[std::size_t(1 + 12 * 5)], E[6 + 5], 1e-13); // A y, B z
    EXPECT_NEAR(hyb[std::size_t(9 + 12 * 10)], E[72 + 1], 1e-13); // D x, D y
}

TEST(SecondDerivativeKernels, AWeightAtTheThresholdContributes)
{
    // One quadruple; D(ij) = 1/2 and D(kl) = thr/2 make the Coulomb weight
    // exactly thr; the exchange densities are zero.
    D2Case c;
    c.sizes = {1, 1, 1, 1};
    c.L1 = {0, 1, 2, 3};
    c.map = {1, 2, 3, 4};
    const double thr = 1.0e-9;
    std::vector<double> D(10, 0.0);
    D[std::size_t(pk(2, 1) - 1)] = 0.5;
    const auto H_at = [&](double dkl) {
        D[std::size_t(pk(4, 3) - 1)] = dkl;
        std::vector<double> H(144, 0.0);
        zam::d2con_coul(c.view(), D, thr, c.map, {H, 4, 0, {}});
        return H;
    };
    const auto at_thr = H_at(thr / 2);
    EXPECT_NE(at_thr[std::size_t(0 + 12 * 3)], 0.0);
    EXPECT_NEAR(at_thr[std::size_t(0 + 12 * 3)], thr * c.S[6], 1e-24);
    for (const double x : H_at(std::nextafter(thr / 2, 0.0)))
        EXPECT_EQ(x, 0.0);
}

TEST(QuartetHelpers, ExpandPairAndSymmetry)
{
    // AB(x, y) = 1 alone.
    std::array<double, 45> r{};
    r[6 + 1] = 1.0;
    std::array<double, 78> e{};
    zam::d2expand(r, e);
    std::array<double, 78> want{};
    want[6 + 1] = 1.0;   // AB(x, y)
    want[24 + 1] = -1.0; // AD(x, y)
    want[48 + 3] = -1.0; // BD(y, x)
    want[72 + 1] = 1.0;  // DD(x, y)
    for (std::size_t k = 0; k < 78; ++k)
        EXPECT_EQ(e[k], want[k]) << k;

    // Equal atoms: centres (1, 2) and (2, 1) add the same symmetric sum.
    zam::QuartetMatrix Q{};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& x : Q)
        x = u(rng);
    std::vector<double> H1(36, 0.0), H2(36, 0.0);
    zam::d2addpair(H1, 2, 2, 2, Q, 1, 2);
    zam::d2addpair(H2, 2, 2, 2, Q, 2, 1);
    expect_all_near(H1, H2, 0.0, "centres swapped");
    EXPECT_EQ(H1[std::size_t(4 + 6 * 3)], 0.0); // lower triangle untouched
    EXPECT_EQ(H1[std::size_t(3 + 6 * 4)], Q[std::size_t(0 + 12 * 4)] + Q[std::size_t(3 + 12 * 1)]);

    // An operation that keeps every atom with signs (+, +, +) adds Q again.
    zam::work_pool();
    zam::initvals();
    if (zam::work_pool().length == 0)
        zam::allocmem(10'000);
    zam::mmark();
    const zam::I4View images = zam::i4view(zam::getimem(4), 4);
    for (std::int32_t a = 1; a <= 4; ++a)
        images.set(a, a);
    zam::OpSign& s = zam::opsign();
    const zam::OpSign saved = s;
    s.sx[0] = s.sy[0] = s.sz[0] = 1;
    std::vector<double> twice(144, 0.0);
    const std::array<std::int32_t, 4> atoms{1, 3, 2, 4};
    const auto direct = [&](std::vector<double>& H) {
        for (int c = 0; c < 4; ++c)
            zam::d2adddiag(H, 4, atoms[std::size_t(c)], Q, c + 1);
        for (const auto& [p, q] : std::vector<std::array<int, 2>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}})
            zam::d2addpair(H, 4, atoms[std::size_t(p)], atoms[std::size_t(q)], Q, p + 1, q + 1);
    };
    direct(twice);
    direct(twice);
    std::vector<double> sym(144, 0.0);
    direct(sym);
    zam::d2addsym(4, 1, images, atoms, Q, sym);
    expect_all_near(sym, twice, 1e-15, "identity-like image");
    s = saved;
    zam::retmark();
}

class FderBatchTest : public hesstest::HessTest {
protected:
    // Sets lcore so that fderbatch finds `free` words.
    void free_words(i64 free)
    {
        const i64 first = zam::getmem(0);
        zam::retmem(1);
        zam::setival("lcore", std::int32_t(first + 1'000'000 + free));
    }
};

TEST_F(FderBatchTest, PassesFromMemory)
{
    zam::setival("nsym", 0);
    const i64 ntri = 100;
    struct Case {
        i64 free;
        bool rhf;
        std::int32_t mode;
        i64 nsym, npass, nper;
    };
    const Case cases[] = {
        {1500, true, 0, 0, 3, 4},  // 10 atoms, 4 per pass: (1,4)(5,8)(9,10)
        {2100, true, 0, 0, 2, 5},  // 6 per pass give two passes of 5
        {30000, true, 0, 0, 1, 10},
        {2700, false, 0, 0, 3, 4}, // open shell: half
        {2100, true, 0, 1, 3, 4},  // symmetry reserve of 6 ntri
        {2100, true, 1, 1, 2, 5},  // not for DFT
        {2100, true, -5, 1, 2, 5}, // nor for the one-electron stage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        zam::setival("nsym", std::int32_t(c.nsym));
        free_words(c.free);
        const zam::FderBatch b = zam::fderbatch(c.mode, c.rhf, 10, ntri);
        EXPECT_EQ(b.npass, c.npass);
        EXPECT_EQ(b.nper, c.nper);
    }
    zam::setival("nsym", 0);
}

TEST_F(FderBatchTest, OneAtomTooManyStopsWithTheMemoryStatus)
{
    zam::setival("nsym", 0);
    const i64 ntri = 1000;
    free_words(6 * ntri - 1);
    EXPECT_EXIT(zam::fderbatch(0, true, 3, ntri), ::testing::ExitedWithCode(zam::memory_exit_status), "hess2e1");
    const std::vector<std::string> lines = report();
    const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("  not enough memory to handle one atom in Fder")) << zamtest::slurp(dir / "job.out");
    EXPECT_TRUE(has("  needed = 6000  available = 5999"));
    EXPECT_TRUE(has("  increase declared memory by  = 1"));
    EXPECT_TRUE(has("  stopped because of memory problem in hess2e1"));
}

// The debug prints scale by the task threshold: a value of 1/2 stored as
// 0.5/thr prints as 0.500000.
TEST_F(FderBatchTest, IntegralPrintsUseTheTaskThreshold)
{
    const double thr = 1.0e-9;
    std::vector<double> S(45, 0.0);
    S[0] = 0.5 / thr;
    zam::DerBlock b;
    b.X = S;
    b.nq = b.ng = b.ni = 1;
    const std::vector<std::int32_t> L1{0, 1, 2, 3};
    b.L1 = L1;
    b.sizes = {1, 1, 1, 1};
    const std::vector<std::int32_t> map{1, 2, 3, 4};
    zam::io::open_unit(6, (dir / "six.out").string(), zam::io::Status::Replace);
    zam::d2print(b, map, thr);
    std::vector<double> X(9, 0.0);
    X[0] = 0.25 / thr;
    b.X = X;
    zam::prtderint(b, thr);
    zam::io::close_unit(6);
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(dir / "six.out"));
    ASSERT_GE(lines.size(), 40u);
    EXPECT_EQ(lines[3], "Atoms =  1   2   3   4    ( 4  different centers)");
    EXPECT_EQ(lines[5], "d2/dAidAj: ijkl= 1 2 3 4     0.500000      0.000000      0.000000");
    EXPECT_EQ(lines[6], std::string(43, ' ') + "0.000000      0.000000");
    const auto at =
        std::find(lines.begin(), lines.end(), "                   d/dA          d/dB         d/dC         d/dD");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), " 1  2  3  4      0.250000     0.000000     0.000000    -0.250000   d/dx");
}

} // namespace
