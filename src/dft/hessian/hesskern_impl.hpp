// The loop nest of hess_kernel (see hesskern.hpp), in a header so that a
// weight-term policy defined elsewhere instantiates the same code.
//
// Per kept point, with P_s = D (closed) or 2 D_s (open) and the sums over the
// point's entries S_s(mu) = sum_nu P_s(mu,nu) phi_nu, T_s(mu) = sum_nu
// P_s(mu,nu) grad phi_nu:
//   drho_s(k, A)    = - sum_{mu on A} d_k phi_mu S_s(mu)
//   dgrd_s(c, k, A) = - sum_{mu on A} [S_s(mu) d_c d_k phi_mu + d_k phi_mu T_s,c(mu)]
// the coefficients cfr_s, cfg_s are the changes of w_s and g_s through those
// derivatives, and with Pk_s(mu) = w_s d_k phi_mu + g_s . grad d_k phi_mu,
// U_s(mu) = g_s . grad phi_mu the derivative of the Fock element (mu, nu)
// of spin s by atom A is
//   - [mu on A] (U_s(nu) d_k phi_mu + phi_nu Pk_s(mu))
//   - [nu on A] (U_s(mu) d_k phi_nu + phi_mu Pk_s(nu))
//   + phi_mu phi_nu cfr_s(k, A) + sum_c (phi_mu d_c phi_nu + phi_nu d_c phi_mu) cfg_s(c, k, A).
// The Hessian block (A a, B b) of the point is scale times
//   sum_s [cfr_s(b, B) drho_s(a, A) + sum_c cfg_s(c, b, B) dgrd_s(c, a, A)]
//   + sum_{mu on A, nu on B} P_s(mu,nu) [Pa_s(mu) d_b phi_nu + d_a phi_mu Yb_s(nu)]
//   + [A = B] sum_{mu on A} [S_s(mu) (w_s d_a d_b phi_mu + g_s . grad d_a d_b phi_mu)
//                            + d_a d_b phi_mu g_s . T_s(mu)]
// with Yb_s(nu) = g_s . grad d_b phi_nu.
#pragma once

#include "core/clocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace zam {

namespace hesskern_detail {

using i64 = std::int64_t;

// Positions of d_a d_b in the six second derivatives and of d_a d_b d_c in
// the ten third derivatives.
inline constexpr int second_at[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
constexpr int third_position(int a, int b, int c)
{
    int n[3] = {0, 0, 0};
    ++n[a];
    ++n[b];
    ++n[c];
    // xxx xxy xyy yyy xxz xyz yyz xzz yzz zzz
    if (n[2] == 0)
        return n[1];
    if (n[2] == 1)
        return 4 + n[1];
    if (n[2] == 2)
        return 7 + n[1];
    return 9;
}
struct ThirdTable {
    int at[3][3][3];
    constexpr ThirdTable() : at{}
    {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 3; ++c)
                    at[a][b][c] = third_position(a, b, c);
    }
};
inline constexpr ThirdTable third_at{};

inline double packed(const double* d, i64 i, i64 j)
{
    return i >= j ? d[i * (i - 1) / 2 + j - 1] : d[j * (j - 1) / 2 + i - 1];
}

inline double absmax(const double* x, i64 n)
{
    double m = 0.0;
    for (i64 i = 0; i < n; ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

// A gate passes when the bound exceeds the threshold or is not a number, so
// that a NaN reaches the result instead of being screened away.
inline bool passes(double bound, double thrsh)
{
    return !(bound <= thrsh);
}

class Stopwatch {
public:
    explicit Stopwatch(HessKernelTimers* t) : t_(t), last_(t ? cputime() : 0.0) {}
    void lap(int phase)
    {
        if (!t_)
            return;
        const double now = cputime();
        t_->t[std::size_t(phase)] += now - last_;
        last_ = now;
    }

private:
    HessKernelTimers* t_;
    double last_;
};

} // namespace hesskern_detail

inline std::int64_t hess_kernel_scratch(bool open_shell, std::int64_t ncf, std::int64_t natom)
{
    const std::int64_t ns = open_shell ? 2 : 1;
    // per spin: S, T (3), Pk (3), U per entry; drho, dgrd, cfr, cfg per atom;
    // the invariant derivatives and their coefficients (at most 6 x 3N);
    // atom list, atom map and entry atoms; the Hessian block of the point.
    return ns * 8 * ncf + ns * 24 * natom + 18 * natom + 2 * natom + ncf + 9 * natom * natom + 8;
}

template <bool Open, bool Gga, HessStage Stage, class Weights>
void hess_kernel(const HessKernelBatch& b, const XcRecordView<Open>& rec, HessKernelOut& out, Weights& weights)
{
    using namespace hesskern_detail;
    constexpr int NS = Open ? 2 : 1;
    constexpr double scale = Open ? 1.0 : 2.0;
    constexpr double pfac = Open ? 2.0 : 1.0;
    constexpr bool hessian = Stage == HessStage::fock_hessian;
    // With weight terms the grid moves with its centre atom: the centre's
    // own derivatives come from translational invariance, so the centre is
    // never a differentiated atom here.
    constexpr bool moving_grid = Weights::active;
    const auto differentiated = [&](std::int32_t atom) { return !moving_grid || atom != b.centre; };
    if (b.nkept < 1)
        return;
    const i64 N = b.natom;
    const i64 natb = i64(b.last) - b.first + 1;
    const double thrsh = b.thrsh;
    const i64 ncf = i64(b.atom_of.size());

    // Scratch.
    double* base = b.scratch.data();
    i64 at = 0;
    const auto take = [&](i64 n) {
        double* p = base + at;
        at += n;
        return p;
    };
    double *S[2], *T[2], *Pk[2], *U[2], *drho[2], *dgrd[2], *cfr[2], *cfg[2];
    for (int s = 0; s < NS; ++s) {
        S[s] = take(ncf);
        T[s] = take(3 * ncf);
        Pk[s] = take(3 * ncf);
        U[s] = take(ncf);
        drho[s] = take(3 * N);
        dgrd[s] = take(9 * N);
        cfr[s] = take(3 * N);
        cfg[s] = take(9 * N);
    }
    double* inv = take(18 * N); // derivatives of the invariants and their coefficients
    std::int32_t* atoms = reinterpret_cast<std::int32_t*>(take(N));
    std::int32_t* local = reinterpret_cast<std::int32_t*>(take(N));
    std::int32_t* entry_atom = reinterpret_cast<std::int32_t*>(take(ncf / 2 + 1));
    double* Q = hessian ? take(9 * N * N) : nullptr;
    std::fill_n(local, N, -1);

    const double* Da = b.dens_a.data();
    const double* Db = Open ? b.dens_b.data() : nullptr;
    const double* dens[2] = {Da, Db};
    const std::int32_t* fn = b.functions.data();
    const double* vals = b.values.data();
    const double* grads = b.gradients.data();
    const double* sec = b.second.data();
    const double* thr3 = b.third.data();
    std::span<double> fd[2] = {out.fda, out.fdb};
    double* H = out.hxc.data();
    const i64 n3 = 3 * N;

    for (std::int32_t k = 0; k < b.nkept; ++k) {
        Stopwatch clock(out.timers);
        const i64 pt = i64(b.kept[std::size_t(k)]) - 1;
        const i64 e0 = b.list_start[std::size_t(pt)];
        const i64 ne = i64(b.list_start[std::size_t(pt + 1)]) - e0;
        const double w = b.weights[std::size_t(pt)];
        const double O = b.pointmax[std::size_t(pt)];
        const std::size_t kk = std::size_t(k);

        // First-derivative coefficients of the point.
        double ws[2] = {0.0, 0.0};
        double gs[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
        double rho_grad[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
        if constexpr (Gga)
            for (int c = 0; c < 3; ++c) {
                rho_grad[0][c] = b.grad_a[std::size_t(3 * pt + c)];
                if constexpr (Open)
                    rho_grad[1][c] = b.grad_b[std::size_t(3 * pt + c)];
            }
        if constexpr (!Open) {
            using namespace xc2c;
            ws[0] = w * rec[vra][kk];
            if constexpr (Gga) {
                const double wg = w * (rec[vgaa][kk] + 0.5 * rec[vgab][kk]);
                for (int c = 0; c < 3; ++c)
                    gs[0][c] = 2.0 * wg * rho_grad[0][c];
            }
        } else {
            using namespace xc2o;
            ws[0] = w * rec[vra][kk];
            ws[1] = w * rec[vrb][kk];
            if constexpr (Gga) {
                const double gaa = w * rec[vgaa][kk], gbb = w * rec[vgbb][kk], gab = w * rec[vgab][kk];
                for (int c = 0; c < 3; ++c) {
                    gs[0][c] = 2.0 * gaa * rho_grad[0][c] + gab * rho_grad[1][c];
                    gs[1][c] = 2.0 * gbb * rho_grad[1][c] + gab * rho_grad[0][c];
                }
            }
        }

        // The atoms of the point.
        i64 nat = 0;
        for (i64 e = 0; e < ne; ++e) {
            const std::int32_t A = b.atom_of[std::size_t(fn[e0 + e] - 1)];
            if (local[A - 1] < 0) {
                local[A - 1] = std::int32_t(nat);
                atoms[nat++] = A;
            }
            entry_atom[e] = local[A - 1];
        }

        // Density derivatives.
        for (int s = 0; s < NS; ++s) {
            std::fill_n(drho[s], 3 * nat, 0.0);
            if constexpr (Gga)
                std::fill_n(dgrd[s], 9 * nat, 0.0);
            const double* D = dens[s];
            for (i64 e = 0; e < ne; ++e) {
                const i64 mu = fn[e0 + e];
                double sum = 0.0, tx = 0.0, ty = 0.0, tz = 0.0;
                for (i64 f = 0; f < ne; ++f) {
                    const double p = pfac * packed(D, mu, fn[e0 + f]);
                    sum += p * vals[e0 + f];
                    if constexpr (Gga) {
                        const double* gf = grads + 3 * (e0 + f);
                        tx += p * gf[0];
                        ty += p * gf[1];
                        tz += p * gf[2];
                    }
                }
                S[s][e] = sum;
                const double* ge = grads + 3 * (e0 + e);
                const bool moves = differentiated(atoms[entry_atom[e]]);
                double* dr = drho[s] + 3 * entry_atom[e];
                if (moves)
                    for (int c = 0; c < 3; ++c)
                        dr[c] -= ge[c] * sum;
                if constexpr (Gga) {
                    T[s][3 * e] = tx;
                    T[s][3 * e + 1] = ty;
                    T[s][3 * e + 2] = tz;
                    if (!moves)
                        continue;
                    const double* he = sec + 6 * (e0 + e);
                    double* dg = dgrd[s] + 9 * entry_atom[e];
                    const double t[3] = {tx, ty, tz};
                    for (int kd = 0; kd < 3; ++kd)
                        for (int c = 0; c < 3; ++c)
                            dg[3 * kd + c] -= sum * he[second_at[kd][c]] + ge[kd] * t[c];
                }
            }
        }
        clock.lap(0);

        // Coefficients: the changes of w_s and g_s.
        if constexpr (!Open) {
            using namespace xc2c;
            if constexpr (!Gga) {
                const double wrr = w * rec[vrara][kk];
                for (i64 i = 0; i < 3 * nat; ++i)
                    cfr[0][i] = wrr * drho[0][i];
            } else {
                const double* g = rho_grad[0];
                double* dgam = inv;
                for (i64 i = 0; i < 3 * nat; ++i) {
                    const double* dg = dgrd[0] + 3 * i;
                    dgam[i] = 2.0 * (g[0] * dg[0] + g[1] * dg[1] + g[2] * dg[2]);
                }
                clock.lap(1);
                const double wrr = w * (rec[vrara][kk] + rec[vrarb][kk]);
                const double wg = w * (rec[vgaa][kk] + 0.5 * rec[vgab][kk]);
                const double wrg = w * (rec[vragaa][kk] + rec[vragab][kk] + rec[vragbb][kk]);
                const double wgg = w * (rec[vgaagaa][kk] + rec[vgaagbb][kk] + 2.0 * rec[vgaagab][kk] +
                                        0.5 * rec[vgabgab][kk]);
                for (i64 i = 0; i < 3 * nat; ++i) {
                    cfr[0][i] = wrr * drho[0][i] + wrg * dgam[i];
                    const double h = 2.0 * (wrg * drho[0][i] + wgg * dgam[i]);
                    for (int c = 0; c < 3; ++c)
                        cfg[0][3 * i + c] = 2.0 * wg * dgrd[0][3 * i + c] + g[c] * h;
                }
            }
        } else {
            using namespace xc2o;
            const double waa = w * rec[vrara][kk], wbb = w * rec[vrbrb][kk], wab = w * rec[vrarb][kk];
            if constexpr (!Gga) {
                for (i64 i = 0; i < 3 * nat; ++i) {
                    cfr[0][i] = waa * drho[0][i] + wab * drho[1][i];
                    cfr[1][i] = wbb * drho[1][i] + wab * drho[0][i];
                }
            } else {
                const double* ga = rho_grad[0];
                const double* gb = rho_grad[1];
                double* dgaa = inv;
                double* dgbb = inv + 3 * N;
                double* dgab = inv + 6 * N;
                for (i64 i = 0; i < 3 * nat; ++i) {
                    const double* da = dgrd[0] + 3 * i;
                    const double* db = dgrd[1] + 3 * i;
                    dgaa[i] = 2.0 * (ga[0] * da[0] + ga[1] * da[1] + ga[2] * da[2]);
                    dgbb[i] = 2.0 * (gb[0] * db[0] + gb[1] * db[1] + gb[2] * db[2]);
                    dgab[i] = ga[0] * db[0] + ga[1] * db[1] + ga[2] * db[2] + gb[0] * da[0] + gb[1] * da[1] +
                              gb[2] * da[2];
                }
                clock.lap(1);
                const auto v = [&](std::size_t entry) { return w * rec[entry][kk]; };
                const double ragaa = v(vragaa), ragbb = v(vragbb), ragab = v(vragab);
                const double rbgaa = v(vrbgaa), rbgbb = v(vrbgbb), rbgab = v(vrbgab);
                const double gaagaa = v(vgaagaa), gaagbb = v(vgaagbb), gaagab = v(vgaagab);
                const double gbbgbb = v(vgbbgbb), gbbgab = v(vgbbgab), gabgab = v(vgabgab);
                const double wgaa = v(vgaa), wgbb = v(vgbb), wgab = v(vgab);
                for (i64 i = 0; i < 3 * nat; ++i) {
                    const double ra = drho[0][i], rb = drho[1][i];
                    const double xaa = dgaa[i], xbb = dgbb[i], xab = dgab[i];
                    cfr[0][i] = waa * ra + wab * rb + ragaa * xaa + ragbb * xbb + ragab * xab;
                    cfr[1][i] = wab * ra + wbb * rb + rbgaa * xaa + rbgbb * xbb + rbgab * xab;
                    const double caa = ragaa * ra + rbgaa * rb + gaagaa * xaa + gaagbb * xbb + gaagab * xab;
                    const double cbb = ragbb * ra + rbgbb * rb + gaagbb * xaa + gbbgbb * xbb + gbbgab * xab;
                    const double cab = ragab * ra + rbgab * rb + gaagab * xaa + gbbgab * xbb + gabgab * xab;
                    const double* da = dgrd[0] + 3 * i;
                    const double* db = dgrd[1] + 3 * i;
                    for (int c = 0; c < 3; ++c) {
                        cfg[0][3 * i + c] =
                            2.0 * wgaa * da[c] + wgab * db[c] + 2.0 * ga[c] * caa + gb[c] * cab;
                        cfg[1][3 * i + c] =
                            2.0 * wgbb * db[c] + wgab * da[c] + 2.0 * gb[c] * cbb + ga[c] * cab;
                    }
                }
            }
        }
        clock.lap(2);

        // Per-entry potentials: Pk_s(mu) and U_s(mu), with their bounds.
        double pm_all = 0.0, um_all = 0.0;
        for (i64 e = 0; e < ne; ++e) {
            const double* ge = grads + 3 * (e0 + e);
            const double* he = sec + 6 * (e0 + e);
            for (int s = 0; s < NS; ++s) {
                double u = 0.0;
                for (int kd = 0; kd < 3; ++kd) {
                    double p = ws[s] * ge[kd];
                    if constexpr (Gga)
                        for (int c = 0; c < 3; ++c)
                            p += gs[s][c] * he[second_at[kd][c]];
                    Pk[s][3 * e + kd] = p;
                }
                if constexpr (Gga)
                    u = gs[s][0] * ge[0] + gs[s][1] * ge[1] + gs[s][2] * ge[2];
                U[s][e] = u;
            }
        }
        // Response bounds over every atom of the point, not only those of
        // the pass: the same terms pass in any split of the atoms into passes.
        double rm = 0.0, sm = 0.0;
        i64 npass_here = 0;
        for (i64 i = 0; i < nat; ++i) {
            if (atoms[i] >= b.first && atoms[i] <= b.last)
                ++npass_here;
            for (int s = 0; s < NS; ++s) {
                rm = std::max(rm, absmax(cfr[s] + 3 * i, 3));
                if constexpr (Gga)
                    sm = std::max(sm, absmax(cfg[s] + 9 * i, 9));
            }
        }
        const auto pmax_of = [&](i64 e) {
            double m = 0.0;
            for (int s = 0; s < NS; ++s)
                m = std::max(m, absmax(Pk[s] + 3 * e, 3));
            return m;
        };
        const auto umax_of = [&](i64 e) {
            double m = 0.0;
            for (int s = 0; s < NS; ++s)
                m = std::max(m, std::fabs(U[s][e]));
            return m;
        };
        for (i64 e = 0; e < ne; ++e) {
            pm_all = std::max(pm_all, pmax_of(e));
            um_all = std::max(um_all, umax_of(e));
        }

        // Derivative Fock matrices.
        for (i64 e = 0; e < ne; ++e) {
            const i64 mu = fn[e0 + e];
            const std::int32_t Amu = atoms[entry_atom[e]];
            const bool mu_in = Amu >= b.first && Amu <= b.last && differentiated(Amu);
            const double phimu = vals[e0 + e];
            const double* gmu = grads + 3 * (e0 + e);
            const double g1mu = std::max({std::fabs(gmu[0]), std::fabs(gmu[1]), std::fabs(gmu[2])});
            const double pm_mu = pmax_of(e), um_mu = umax_of(e);
            // Bounds over every partner: |phi|, |grad phi| <= O.
            const double own = mu_in ? um_all * g1mu + O * pm_mu : 0.0;
            const double other = um_mu * O + std::fabs(phimu) * pm_all;
            const double response =
                npass_here > 0 ? std::fabs(phimu) * O * rm + 3.0 * O * (std::fabs(phimu) + g1mu) * sm : 0.0;
            if (!passes(std::max({own, other, response}), thrsh))
                continue;
            const i64 row = mu * (mu - 1) / 2 - 1;
            for (i64 f = 0; f <= e; ++f) {
                const i64 nu = fn[e0 + f];
                const i64 ij = row + nu;
                const std::int32_t Anu = atoms[entry_atom[f]];
                const double phinu = vals[e0 + f];
                const double* gnu = grads + 3 * (e0 + f);
                if (mu_in) {
                    const double bound = umax_of(f) * g1mu + std::fabs(phinu) * pm_mu;
                    if (passes(bound, thrsh)) {
                        const i64 slot = (ij * natb + (Amu - b.first)) * 3;
                        for (int s = 0; s < NS; ++s)
                            for (int kd = 0; kd < 3; ++kd)
                                fd[s][std::size_t(slot + kd)] -= U[s][f] * gmu[kd] + phinu * Pk[s][3 * e + kd];
                    }
                }
                if (Anu >= b.first && Anu <= b.last && differentiated(Anu)) {
                    const double g1nu = std::max({std::fabs(gnu[0]), std::fabs(gnu[1]), std::fabs(gnu[2])});
                    const double bound = um_mu * g1nu + std::fabs(phimu) * pmax_of(f);
                    if (passes(bound, thrsh)) {
                        const i64 slot = (ij * natb + (Anu - b.first)) * 3;
                        for (int s = 0; s < NS; ++s)
                            for (int kd = 0; kd < 3; ++kd)
                                fd[s][std::size_t(slot + kd)] -= U[s][e] * gnu[kd] + phimu * Pk[s][3 * f + kd];
                    }
                }
                if (npass_here == 0)
                    continue;
                const double pp = phimu * phinu;
                double fc[3] = {0.0, 0.0, 0.0};
                double fsum = 0.0;
                if constexpr (Gga)
                    for (int c = 0; c < 3; ++c) {
                        fc[c] = phimu * gnu[c] + phinu * gmu[c];
                        fsum += std::fabs(fc[c]);
                    }
                if (!passes(std::fabs(pp) * rm + fsum * sm, thrsh))
                    continue;
                for (i64 i = 0; i < nat; ++i) {
                    const std::int32_t C = atoms[i];
                    if (C < b.first || C > b.last || !differentiated(C))
                        continue;
                    const i64 slot = (ij * natb + (C - b.first)) * 3;
                    for (int s = 0; s < NS; ++s)
                        for (int kd = 0; kd < 3; ++kd) {
                            double add = pp * cfr[s][3 * i + kd];
                            if constexpr (Gga) {
                                const double* cg = cfg[s] + 9 * i + 3 * kd;
                                add += fc[0] * cg[0] + fc[1] * cg[1] + fc[2] * cg[2];
                            }
                            fd[s][std::size_t(slot + kd)] += add;
                        }
                }
            }
        }
        clock.lap(3);

        if constexpr (hessian) {
            const i64 m3 = 3 * nat;
            std::fill_n(Q, m3 * m3, 0.0);
            // Q(row, col): row = 3 i + a, col = 3 j + b, column-major.
            for (int s = 0; s < NS; ++s) {
                for (i64 col = 0; col < m3; ++col)
                    for (i64 row = 0; row < m3; ++row) {
                        double q = cfr[s][col] * drho[s][row];
                        if constexpr (Gga) {
                            const double* cg = cfg[s] + 3 * col;
                            const double* dg = dgrd[s] + 3 * row;
                            q += cg[0] * dg[0] + cg[1] * dg[1] + cg[2] * dg[2];
                        }
                        Q[col * m3 + row] += q;
                    }
                const double* D = dens[s];
                for (i64 e = 0; e < ne; ++e) {
                    const i64 mu = fn[e0 + e];
                    const i64 i = entry_atom[e];
                    const double* gmu = grads + 3 * (e0 + e);
                    const double* pmu = Pk[s] + 3 * e;
                    for (i64 f = 0; f < ne; ++f) {
                        const double p = pfac * packed(D, mu, fn[e0 + f]);
                        if (p == 0.0)
                            continue;
                        const i64 j = entry_atom[f];
                        const double* gnu = grads + 3 * (e0 + f);
                        const double* pnu = Pk[s] + 3 * f;
                        for (int bd = 0; bd < 3; ++bd) {
                            // Yb_s(nu) = Pb_s(nu) - w_s d_b phi_nu
                            const double ynu = pnu[bd] - ws[s] * gnu[bd];
                            double* qc = Q + (3 * j + bd) * m3 + 3 * i;
                            for (int ad = 0; ad < 3; ++ad)
                                qc[ad] += p * (pmu[ad] * gnu[bd] + gmu[ad] * ynu);
                        }
                    }
                    // The second derivative of phi_mu itself (A = B).
                    const double* he = sec + 6 * (e0 + e);
                    const double* te = Gga ? thr3 + 10 * (e0 + e) : nullptr;
                    const double smu = S[s][e];
                    for (int bd = 0; bd < 3; ++bd)
                        for (int ad = 0; ad < 3; ++ad) {
                            const double hab = he[second_at[ad][bd]];
                            double q = smu * ws[s] * hab;
                            if constexpr (Gga)
                                for (int c = 0; c < 3; ++c)
                                    q += gs[s][c] * (smu * te[third_at.at[ad][bd][c]] + hab * T[s][3 * e + c]);
                            Q[(3 * i + bd) * m3 + 3 * i + ad] += q;
                        }
                }
            }
            for (i64 j = 0; j < nat; ++j)
                for (i64 i = 0; i < nat; ++i) {
                    const i64 A = atoms[i], B = atoms[j];
                    if (A > B || !differentiated(std::int32_t(A)) || !differentiated(std::int32_t(B)))
                        continue;
                    for (int bd = 0; bd < 3; ++bd)
                        for (int ad = 0; ad < 3; ++ad)
                            H[(3 * (B - 1) + bd) * n3 + 3 * (A - 1) + ad] += scale * Q[(3 * j + bd) * m3 + 3 * i + ad];
                }
            clock.lap(4);
        }

        if constexpr (Weights::active) {
            HessPointContext<Open> ctx;
            ctx.batch = &b;
            ctx.kept_index = k;
            ctx.point = std::int32_t(pt);
            ctx.weight = w;
            ctx.entry0 = e0;
            ctx.nentry = ne;
            ctx.atoms = std::span<const std::int32_t>(atoms, std::size_t(nat));
            for (int s = 0; s < NS; ++s) {
                ctx.w[std::size_t(s)] = ws[s];
                for (int c = 0; c < 3; ++c)
                    ctx.g[std::size_t(s)][std::size_t(c)] = gs[s][c];
                ctx.drho[std::size_t(s)] = {drho[s], std::size_t(3 * nat)};
                ctx.dgrd[std::size_t(s)] = {dgrd[s], std::size_t(Gga ? 9 * nat : 0)};
                ctx.cfr[std::size_t(s)] = {cfr[s], std::size_t(3 * nat)};
                ctx.cfg[std::size_t(s)] = {cfg[s], std::size_t(Gga ? 9 * nat : 0)};
            }
            weights.point(ctx, out);
        }

        for (i64 i = 0; i < nat; ++i)
            local[atoms[i] - 1] = -1;
    }
}

} // namespace zam
