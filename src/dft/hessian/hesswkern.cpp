// The weight terms of the moving-grid XC Hessian kernels (see hesswkern.hpp)
// as the policy of the one kernel loop nest. With W the point's weight, v_s
// = w_s/W and h_s = g_s/W the unweighted potentials, the XC Fock integrand of
// spin s per unit weight is
//   F_s(mu, nu) = v_s phi_mu phi_nu + h_s . grad(phi_mu phi_nu),
// so a weight derivative dW/dX_A adds dW/dX_A F_s to the Fock derivative of
// atom A, and to the Hessian block (A, B)
//   d2W/dX_A dX_B e + dW/dX_A df/dX_B + df/dX_A dW/dX_B,
// with df/dX_A = scale sum_s [v_s drho_s(A) + h_s . dgrad rho_s(A)] the
// change of the energy density through the density at a fixed point.
#include "dft/hessian/hesswkern.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
using hesskern_detail::passes;
using hesskern_detail::second_at;
using hesskern_detail::Stopwatch;

// Where the centre atom stands relative to the pass.
enum class CentreSlot {
    outside, // mode 3: not in the pass, nothing to complete here
    fold,    // mode 2: its Fock slot is completed per pair in the kernel
    driver   // mode 1: the driver completes its slot after the grid
};

// The compile-time switches remove the gradient terms (Gga), the Hessian (Second) and the centre's
// Fock slot (Slot) where a kernel has no use for them. One object serves one batch; its work
// arrays are overwritten from point to point, so it must not be shared between threads.
template <bool Open, bool Gga, bool Second, CentreSlot Slot> class WeightTerms {
public:
    static constexpr bool active = true;
    static constexpr int NS = Open ? 2 : 1;

    // The batch is held by reference and the weight arrays as spans, so they must outlive the
    // object. The work arrays are allocated here once, which keeps allocation out of the loop over
    // points.
    WeightTerms(const HessKernelBatch& b, std::span<const double> wg, std::span<const double> wh)
        : b_(b), wg_(wg), wh_(wh), natom_(b.natom), ncf_(i64(b.atom_of.size())),
          pk_(std::size_t(NS * 3 * ncf_)), u_(std::size_t(NS * ncf_)), df_(std::size_t(3 * natom_))
    {
        // The centre never receives a direct weight term, even when the pass holds it: its share
        // follows from the other atoms by translational invariance.
        for (std::int32_t a = b.first; a <= b.last; ++a)
            if (a != b.centre)
                pass_.push_back(a);
    }

    // Both steps use the same potentials per unit weight, v and h. The Fock step comes first, and
    // the two laps charge the steps to separate timers.
    void point(const HessPointContext<Open>& ctx, HessKernelOut& out)
    {
        Stopwatch clock(out.timers);
        const i64 n3 = 3 * natom_, pt = ctx.point, c0 = b_.centre - 1;
        const double* wg = wg_.data() + n3 * pt;
        // With W = 0.5 and w = 0.2, v becomes 0.4. At zero weight v and h are set to zero instead
        // of dividing, so F and df/dX vanish there and the Hessian receives just the wh term.
        const double inv = ctx.weight != 0.0 ? 1.0 / ctx.weight : 0.0;
        std::array<double, 2> v{0.0, 0.0};
        std::array<std::array<double, 3>, 2> h{};
        for (int s = 0; s < NS; ++s) {
            v[std::size_t(s)] = ctx.w[std::size_t(s)] * inv;
            for (std::size_t c = 0; c < 3; ++c)
                h[std::size_t(s)][c] = ctx.g[std::size_t(s)][c] * inv;
        }
        fock(ctx, out, wg, v, h);
        clock.lap(3);
        if constexpr (Second) {
            hessian(ctx, out, wg, v, h, c0);
            clock.lap(4);
        }
    }

private:
    void fock(const HessPointContext<Open>& ctx, HessKernelOut& out, const double* wg,
              const std::array<double, 2>& v, const std::array<std::array<double, 3>, 2>& h)
    {
        constexpr bool fold = Slot == CentreSlot::fold;
        // Number of atoms in the pass, which is the stride between the slots of neighbouring
        // function pairs in the Fock arrays.
        const i64 natb = i64(b_.last) - b_.first + 1;
        const i64 e0 = ctx.entry0, ne = ctx.nentry;
        const double O = b_.pointmax[std::size_t(ctx.point)];
        const std::int32_t* fn = b_.functions.data();
        const double* vals = b_.values.data();
        const double* grads = b_.gradients.data();
        const double* sec = b_.second.data();
        const std::span<double> fd[2] = {out.fda, out.fdb};
        const double thrsh = b_.thrsh;

        // The largest weight derivative of any atom but the centre, so that
        // the same weight terms pass whatever the split into passes, and
        // their sum (what the centre's slot loses in mode 2).
        double wmax = 0.0;
        // The loop covers the whole molecule and not just pass_: atoms outside the pass also
        // change the weight, so the centre's slot has to lose their terms too.
        std::array<double, 3> wsum{0.0, 0.0, 0.0};
        for (i64 a = 0; a < natom_; ++a) {
            if (a == b_.centre - 1)
                continue;
            const double* g = wg + 3 * a;
            // The sum of magnitudes bounds each component: (1, -2, 3) gives 6.
            wmax = std::max(wmax, std::fabs(g[0]) + std::fabs(g[1]) + std::fabs(g[2]));
            for (std::size_t k = 0; k < 3; ++k)
                wsum[k] += g[k];
        }
        double vmag = 0.0, hmag = 0.0; // over the spins
        for (int s = 0; s < NS; ++s) {
            vmag += std::fabs(v[std::size_t(s)]);
            for (std::size_t c = 0; c < 3; ++c)
                hmag += std::fabs(h[std::size_t(s)][c]);
        }

        // Mode 2: the centre's slot is minus the terms every other atom gets
        // in a pass of all atoms, under the very gates of that pass. Per
        // entry Pk_s = w_s grad phi + g_s . hess phi and U_s = g_s . grad phi;
        // the response coefficients summed over the atoms.
        std::array<std::array<double, 3>, 2> rsum{};
        std::array<std::array<double, 9>, 2> gsum{};
        // rm and sm are the largest coefficients of single atoms, not of the sums. Contributions
        // of different atoms can cancel in rsum and gsum, and a gate on the sums could then drop a
        // pair that a pass of all atoms keeps.
        double pm_all = 0.0, um_all = 0.0, rm = 0.0, sm = 0.0;
        if constexpr (fold) {
            const i64 nat = i64(ctx.atoms.size());
            for (int s = 0; s < NS; ++s) {
                const std::size_t ss = std::size_t(s);
                for (i64 i = 0; i < nat; ++i) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        const double r = ctx.cfr[ss][std::size_t(3 * i) + k];
                        rsum[ss][k] += r;
                        rm = std::max(rm, std::fabs(r));
                    }
                    if constexpr (Gga)
                        for (std::size_t k = 0; k < 9; ++k) {
                            const double g = ctx.cfg[ss][std::size_t(9 * i) + k];
                            gsum[ss][k] += g;
                            sm = std::max(sm, std::fabs(g));
                        }
                }
                for (i64 e = 0; e < ne; ++e) {
                    const double* ge = grads + 3 * (e0 + e);
                    const double* he = sec + 6 * (e0 + e);
                    double* pk = pk_.data() + 3 * (s * ncf_ + e);
                    for (int kd = 0; kd < 3; ++kd) {
                        // These terms use the weighted potentials ctx.w and ctx.g, not v and h,
                        // because here the functions move and the weight stays a plain factor.
                        double p = ctx.w[ss] * ge[kd];
                        if constexpr (Gga)
                            for (int c = 0; c < 3; ++c)
                                p += ctx.g[ss][std::size_t(c)] * he[second_at[kd][c]];
                        pk[kd] = p;
                    }
                    // Without gradient terms U stays zero, so the products with it below drop out
                    // and the gates need no separate case.
                    double u = 0.0;
                    if constexpr (Gga)
                        u = ctx.g[ss][0] * ge[0] + ctx.g[ss][1] * ge[1] + ctx.g[ss][2] * ge[2];
                    u_[std::size_t(s * ncf_ + e)] = u;
                }
            }
        }
        // The bounds of the kernel's own gates: largest over the spins.
        const auto pk_max = [&](i64 e) {
            double m = 0.0;
            for (int s = 0; s < NS; ++s) {
                const double* pk = pk_.data() + 3 * (s * ncf_ + e);
                m = std::max({m, std::fabs(pk[0]), std::fabs(pk[1]), std::fabs(pk[2])});
            }
            return m;
        };
        const auto u_max = [&](i64 e) {
            double m = 0.0;
            for (int s = 0; s < NS; ++s)
                m = std::max(m, std::fabs(u_[std::size_t(s * ncf_ + e)]));
            return m;
        };
        // Largest values over all entries at the point. They stand in for the unknown partner when
        // a whole row mu is tested.
        if constexpr (fold)
            for (i64 e = 0; e < ne; ++e) {
                pm_all = std::max(pm_all, pk_max(e));
                um_all = std::max(um_all, u_max(e));
            }

        for (i64 e = 0; e < ne; ++e) {
            const i64 mu = fn[e0 + e];
            const double phimu = vals[e0 + e];
            const double* gmu = grads + 3 * (e0 + e);
            const double g1mu = std::max({std::fabs(gmu[0]), std::fabs(gmu[1]), std::fabs(gmu[2])});
            // The grid moves with the centre, so a function on the centre keeps its value at the
            // point and has no derivative term of its own.
            const bool mu_moves = b_.atom_of[std::size_t(mu - 1)] != b_.centre;
            // Over every partner nu: |phi_nu| and each |d_c phi_nu| <= O.
            const double phi_bound = std::fabs(phimu) * O, fc_bound = (std::fabs(phimu) + g1mu) * O;
            // Each component of grad(phi_mu phi_nu) is at most (|phi_mu| + g1mu) O. With phi_mu =
            // 0.1, g1mu = 0.2 and O = 0.5 the bounds are 0.05 for the product and 0.15 for a
            // gradient component. A row that fails here has no pair that could pass the weight
            // gate below.
            const bool weight_entry = passes(wmax * (vmag * phi_bound + hmag * fc_bound), thrsh);
            bool fixed_entry = false;
            if constexpr (fold) {
                // Row bounds for the three pair gates below: mu moving, nu moving, and the density
                // response. Each replaces the factors of nu by their largest values. The 3.0
                // covers the three components summed in fsum.
                const double own = mu_moves ? um_all * g1mu + O * pk_max(e) : 0.0;
                const double other = u_max(e) * O + std::fabs(phimu) * pm_all;
                const double response = std::fabs(phimu) * O * rm + 3.0 * O * (std::fabs(phimu) + g1mu) * sm;
                // The largest of the three decides, not their sum, since the pair gates also test
                // the three terms one by one.
                fixed_entry = passes(std::max({own, other, response}), thrsh);
            }
            if (!weight_entry && !fixed_entry)
                continue;
            // Zero-based start of row mu in the packed lower triangle, for one-based function
            // numbers: mu = 3, nu = 2 gives 3 - 1 + 2 = 4, the fifth element. This needs nu <= mu
            // for f <= e, so the functions of a point must be listed in ascending order.
            const i64 row = mu * (mu - 1) / 2 - 1;
            for (i64 f = 0; f <= e; ++f) {
                const i64 nu = fn[e0 + f];
                const double phinu = vals[e0 + f];
                const double* gnu = grads + 3 * (e0 + f);
                const double pp = phimu * phinu;
                // Stays zero without gradient terms, which reduces F to v phi_mu phi_nu.
                double fc[3] = {0.0, 0.0, 0.0};
                double fsum = 0.0;
                if constexpr (Gga)
                    for (int c = 0; c < 3; ++c) {
                        fc[c] = phimu * gnu[c] + phinu * gmu[c];
                        fsum += std::fabs(fc[c]);
                    }
                double F[2] = {0.0, 0.0};
                double fmag = 0.0;
                for (int s = 0; s < NS; ++s) {
                    const std::size_t ss = std::size_t(s);
                    F[s] = v[ss] * pp + h[ss][0] * fc[0] + h[ss][1] * fc[1] + h[ss][2] * fc[2];
                    // Magnitudes are added over components and spins, so cancellation cannot hide
                    // a large term and both spins share one decision.
                    fmag += std::fabs(v[ss] * pp) + std::fabs(h[ss][0] * fc[0]) + std::fabs(h[ss][1] * fc[1]) +
                            std::fabs(h[ss][2] * fc[2]);
                }
                const i64 ij = row + nu;
                // wmax is the same in every pass, so a pair is kept or dropped alike for all
                // atoms. A gate per atom would let the centre's slot, built from wsum, differ from
                // the sum of what the others received.
                const bool weight_pair = weight_entry && passes(wmax * fmag, thrsh);
                if (weight_pair)
                    for (std::int32_t a : pass_) {
                        const double* g = wg + 3 * (a - 1);
                        // Fock slots count atoms from the first of the pass, while wg counts them
                        // from the first of the molecule. For ij = 4, natb = 4, first = 5 and a =
                        // 6 the slot starts at (4*4 + 1)*3 = 51.
                        const i64 slot = (ij * natb + (a - b_.first)) * 3;
                        for (int s = 0; s < NS; ++s)
                            for (int kd = 0; kd < 3; ++kd)
                                fd[s][std::size_t(slot + kd)] += g[kd] * F[s];
                    }
                if constexpr (fold) {
                    const bool nu_moves = b_.atom_of[std::size_t(nu - 1)] != b_.centre;
                    const double g1nu = std::max({std::fabs(gnu[0]), std::fabs(gnu[1]), std::fabs(gnu[2])});
                    // Moving phi_mu changes the integrand by -(U(nu) grad phi_mu + phi_nu Pk(mu)),
                    // so the bound pairs the U of one function with the gradient of the other. The
                    // test for nu below is the same with the roles exchanged.
                    const bool mu_term =
                        fixed_entry && mu_moves && passes(u_max(f) * g1mu + std::fabs(phinu) * pk_max(e), thrsh);
                    const bool nu_term =
                        fixed_entry && nu_moves && passes(u_max(e) * g1nu + std::fabs(phimu) * pk_max(f), thrsh);
                    const bool response = fixed_entry && passes(std::fabs(pp) * rm + fsum * sm, thrsh);
                    if (!(mu_term || nu_term || response || weight_pair))
                        continue;
                    // The offset is within the pass because centre_inside has been checked before
                    // this kernel starts.
                    const i64 slot = (ij * natb + (b_.centre - b_.first)) * 3;
                    for (int s = 0; s < NS; ++s) {
                        const std::size_t ss = std::size_t(s);
                        const double* pke = pk_.data() + 3 * (s * ncf_ + e);
                        const double* pkf = pk_.data() + 3 * (s * ncf_ + f);
                        const double ue = u_[std::size_t(s * ncf_ + e)], uf = u_[std::size_t(s * ncf_ + f)];
                        for (int kd = 0; kd < 3; ++kd) {
                            // Minus the sum over the other atoms, weight terms included.
                            double t = 0.0;
                            if (weight_pair)
                                t += wsum[std::size_t(kd)] * F[s];
                            if (response) {
                                t += pp * rsum[ss][std::size_t(kd)];
                                if constexpr (Gga)
                                    for (int c = 0; c < 3; ++c)
                                        t += fc[c] * gsum[ss][std::size_t(3 * kd + c)];
                            }
                            if (mu_term)
                                t -= uf * gmu[kd] + phinu * pke[kd];
                            if (nu_term)
                                t -= ue * gnu[kd] + phimu * pkf[kd];
                            // The final minus turns the sum into the centre's share: a weight term
                            // alone, with wsum = 0.3 and F = 2.0, puts -0.6 into the slot.
                            fd[s][std::size_t(slot + kd)] -= t;
                        }
                    }
                }
            }
        }
    }

    // Adds this point's weight terms to the blocks A <= B without the centre. H and wh are both
    // addressed as 3N x 3N matrices with the coordinates of B choosing the column.
    void hessian(const HessPointContext<Open>& ctx, HessKernelOut& out, const double* wg,
                 const std::array<double, 2>& v, const std::array<std::array<double, 3>, 2>& h, i64 c0)
    {
        constexpr double scale = HessPointContext<Open>::scale;
        const i64 n3 = 3 * natom_;
        // df/dX of the atoms with functions at the point; zero elsewhere.
        std::fill(df_.begin(), df_.end(), 0.0);
        const i64 nat = i64(ctx.atoms.size());
        for (i64 i = 0; i < nat; ++i) {
            // The density derivatives are stored by position i in the point's atom list, df_ by
            // atom number. Spreading them out here lets the pair loop below address every atom
            // directly.
            double* d = df_.data() + 3 * (ctx.atoms[std::size_t(i)] - 1);
            for (int s = 0; s < NS; ++s) {
                const std::size_t ss = std::size_t(s);
                for (int kd = 0; kd < 3; ++kd) {
                    // Built from v and h, this is per unit weight. Multiplied by dW/dX it then
                    // carries the weight once, through dW/dX itself.
                    double x = v[ss] * ctx.drho[ss][std::size_t(3 * i + kd)];
                    if constexpr (Gga)
                        for (int c = 0; c < 3; ++c)
                            x += h[ss][std::size_t(c)] * ctx.dgrd[ss][std::size_t(9 * i + 3 * kd + c)];
                    d[kd] += scale * x;
                }
            }
        }
        const double* whp = wh_.data() + n3 * n3 * i64(ctx.point);
        double* H = out.hxc.data();
        // The loop takes in atoms without functions at the point as well. Their df/dX is zero, but
        // their positions still change the weight, so the wh term and one mixed product can
        // remain.
        for (i64 bb = 0; bb < natom_; ++bb) {
            if (bb == c0)
                continue;
            for (i64 a = 0; a <= bb; ++a) {
                if (a == c0)
                    continue;
                for (int q = 0; q < 3; ++q) {
                    // With 3 atoms, bb = 2 and q = 1 give column offset 7*9 = 63; a = 0 and p = 2
                    // then address element 65. Diagonal blocks are filled as full 3 x 3 blocks,
                    // not as triangles.
                    const i64 col = (3 * bb + q) * n3;
                    for (int p = 0; p < 3; ++p) {
                        const i64 row = 3 * a + p;
                        // wh already contains the energy density, so no factor is applied here.
                        // Both mixed products are needed: on the diagonal they coincide, and dW =
                        // 0.1 with df = 2.0 adds 0.4, not 0.2.
                        H[col + row] += whp[col + row] + wg[row] * df_[std::size_t(3 * bb + q)] +
                                        df_[std::size_t(row)] * wg[3 * bb + q];
                    }
                }
            }
        }
    }

    const HessKernelBatch& b_;
    std::span<const double> wg_, wh_;
    // ncf_ is the length of atom_of and also the stride between the two spins in pk_ and u_, so an
    // entry index must stay below it.
    i64 natom_, ncf_;
    std::vector<std::int32_t> pass_; // pass atoms other than the centre
    // df_ is cleared at every point before use. pk_ and u_ are set in mode 2 alone, for the
    // entries of the current point; what lies beyond them is left from earlier points.
    std::vector<double> pk_, u_, df_;
};

// Turns the run-time functional number into the compile-time Gga switch. The terms object and
// hess_kernel must get the same value, since the terms read gradient data of the context only when
// Gga is set.
template <bool Open, HessStage Stage, CentreSlot Slot>
void moving_grid(std::int32_t functional, const HessKernelBatch& b, const XcRecordView<Open>& rec,
                 std::span<const double> wg, std::span<const double> wh, HessKernelOut& out)
{
    constexpr bool second = Stage == HessStage::fock_hessian;
    // A batch with no kept points adds nothing, so the work arrays are not even allocated.
    if (b.nkept < 1)
        return;
    // Numbers from 4 up take the path with gradient terms, lower ones the path with the density
    // alone.
    if (functional >= 4) {
        WeightTerms<Open, true, second, Slot> terms(b, wg, wh);
        hess_kernel<Open, true, Stage>(b, rec, out, terms);
    } else {
        WeightTerms<Open, false, second, Slot> terms(b, wg, wh);
        hess_kernel<Open, false, Stage>(b, rec, out, terms);
    }
}

// A pass without the centre must not hold it, and the centre-atom kernels
// need it in the pass.
void centre_outside(const HessKernelBatch& b, const char* label)
{
    // If the centre were in such a pass, its slot would stay without the completion that modes 1
    // and 2 give it.
    if (b.centre >= b.first && b.centre <= b.last)
        fatalerr(1, label, "icntr is wrong", b.centre, b.first);
}

void centre_inside(const HessKernelBatch& b, const char* label)
{
    // The centre's slot is found from centre - first. With a pass of atoms 5 to 8 and centre 3 the
    // offset would be -2, and the terms would land in the slots of another function pair.
    if (b.centre < b.first || b.centre > b.last)
        fatalerr(1, label, "icntr is wrong", b.centre, b.first);
}

} // namespace

void cwmpf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, std::span<const double> wg,
           HessKernelOut& out)
{
    centre_outside(b, "cwmpf");
    // The empty wh is never read, because the fock stage compiles the Hessian step out.
    moving_grid<false, HessStage::fock, CentreSlot::outside>(functional, b, rec, wg, {}, out);
}

void cwmpfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, std::span<const double> wg,
            HessKernelOut& out)
{
    centre_outside(b, "cwmpfu");
    moving_grid<true, HessStage::fock, CentreSlot::outside>(functional, b, rec, wg, {}, out);
}

void cwmphf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec,
            std::span<const double> wg, std::span<const double> wh, HessKernelOut& out)
{
    centre_inside(b, "cwmphf");
    // The fold completes the centre's Fock slot pair by pair, so the driver must not subtract the
    // other atoms' sum again in this mode.
    moving_grid<false, HessStage::fock_hessian, CentreSlot::fold>(functional, b, rec, wg, wh, out);
}

void cwmphfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec,
             std::span<const double> wg, std::span<const double> wh, HessKernelOut& out)
{
    centre_inside(b, "cwmphfu");
    moving_grid<true, HessStage::fock_hessian, CentreSlot::fold>(functional, b, rec, wg, wh, out);
}

// No check of the centre here: a pass of all atoms contains it in any case. Its Fock slot gets no
// weight term from this class and is complete only after weight_grid_end.
void cwmphfa(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec,
             std::span<const double> wg, std::span<const double> wh, HessKernelOut& out)
{
    moving_grid<false, HessStage::fock_hessian, CentreSlot::driver>(functional, b, rec, wg, wh, out);
}

void cwmphfau(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec,
              std::span<const double> wg, std::span<const double> wh, HessKernelOut& out)
{
    // As in the closed-shell case, but the weight terms go to both fda and fdb, and the caller
    // completes the centre's slot in each.
    moving_grid<true, HessStage::fock_hessian, CentreSlot::driver>(functional, b, rec, wg, wh, out);
}

} // namespace zam
