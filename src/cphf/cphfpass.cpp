// The closed-shell passes of the Hessian CPHF: set-up of each pass, its
// task-layer bodies, the iterations and the final densities (see
// hesscphf.hpp).
#include "cphf/hesscphf.hpp"

#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/aat.hpp"
#include "cphf/accel.hpp"
#include "cphf/direct.hpp"
#include "cphf/fock1.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rsputil.hpp"
#include "cphf/vecfiles.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/derivfile.hpp"
#include "scf/intstore.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int brill_unit = 60, fock1_unit = 61, over1_unit = 62, dens1_unit = 63, wens1_unit = 64,
              dcon1_unit = 65, resi1_unit = 66, lasd1_unit = 67, pcoef_unit = 79;

bool vcd_requested()
{
    int present = 0;
    tstival("vcd", present);
    return present != 0;
}

std::span<double> slot(std::span<double> v, i64 k, i64 ntri)
{
    return v.subspan(std::size_t((k - 1) * 3 * ntri), std::size_t(3 * ntri));
}

std::span<const double> slot(std::span<const double> v, i64 k, i64 ntri)
{
    return v.subspan(std::size_t((k - 1) * 3 * ntri), std::size_t(3 * ntri));
}

std::span<double> component(std::span<double> v, i64 c, i64 ntri)
{
    return v.subspan(std::size_t(c * ntri), std::size_t(ntri));
}

bool full_direct()
{
    return inttask().scftype.substr(0, 11) == "full-direct";
}

// FD(i, j) = sum_k F0(i, k) D0(k, j), both read as full symmetric matrices.
void fock_times_density(i64 n, std::span<const double> f0, std::span<const double> d0, std::span<double> fd)
{
    std::vector<double> f(std::size_t(n * n)), d(std::size_t(n * n));
    unpacksym(f0, f, 1.0, n);
    unpacksym(d0, d, 1.0, n);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i) {
            double s = 0.0;
            for (i64 k = 0; k < n; ++k)
                s += f[std::size_t(k * n + i)] * d[std::size_t(j * n + k)];
            fd[std::size_t(j * n + i)] = s;
        }
}

} // namespace

void para_d1c(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
              std::int64_t ntri, std::int64_t nocc, std::span<const double> d0, std::span<double> t2,
              std::span<double> t3, std::span<const double> c, std::span<const double> e, std::span<double> w,
              std::span<double> t1)
{
    const bool vcd = vcd_requested();
    const i64 n2 = ncf * ncf;
    std::vector<double> fd(static_cast<std::size_t>(n2));
    for (i64 h = 1; h <= iat2 - iat1 + 1; ++h) {
        const i64 atom = unique[std::size_t(iat1 + h - 2)];
        rddirect(fock1_unit, atom, 3 * ntri, t3);
        rddirect(over1_unit, atom, 3 * ntri, t2);
        rddirect(brill_unit, 1, n2, fd);
        yaxsym(ncf, ntri, fd, t2, t3, w);
        // Record 1 holds F0 D0: the right-hand sides of position h follow it.
        for (i64 k = 0; k < 3; ++k)
            wrdirect(brill_unit, 3 * h - 1 + k, n2, w.subspan(std::size_t(k * n2), std::size_t(n2)));
        dens1xyz(true, ncf, ntri, nocc, c, e, d0, t3, t2, t1, vcd, w);
        wrdirect(dcon1_unit, h, 3 * ntri, t1);
        if (vcd)
            wrdirect(pcoef_unit, h, 3 * ncf * nocc, w);
    }
}

void para_rhsc(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
               std::int64_t ntri, std::span<const double> d0, std::span<const double> fd, std::span<double> t3,
               std::span<const double> pf, std::span<const double> pd, std::span<double> w, std::span<double> t1)
{
    for (i64 h = 1; h <= iat2 - iat1 + 1; ++h) {
        const i64 atom = unique[std::size_t(iat1 + h - 2)];
        rddirect(fock1_unit, atom, 3 * ntri, t3);
        rhsprod3(true, ncf, ntri, d0, fd, t3, slot(pf, h, ntri), slot(pd, h, ntri), w, t1);
        wrdirect(dens1_unit, atom, 3 * ntri, slot(pd, h, ntri));
        wrdirect(wens1_unit, atom, 3 * ntri, t1);
    }
}

void cphfsetC(std::int64_t na, std::int64_t natb, std::span<const std::int32_t> unique, std::int32_t idft,
              std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf, std::int64_t ntri,
              std::int64_t nocc, std::span<const double> d0, std::span<const double> f0, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a)
{
    const int iout = igetival("iout");
    const std::span<double> masses = work_span(igetival("atmass"), 2 * na);
    const i64 n2 = ncf * ncf;
    const i64 nu = i64(unique.size());
    {
        std::vector<double> fd(static_cast<std::size_t>(n2));
        fock_times_density(ncf, f0, d0, fd);
        wrdirect(brill_unit, 1, n2, fd);
    }
    const bool vcd = vcd_requested();
    std::vector<double> tensors(vcd ? std::size_t(9 * na) : 0, 0.0);
    const double thres = rgetrval("thres");
    const i64 npass = (nu + natb - 1) / natb;
    cphf_converged() = true;
    for (i64 p = 1; p <= npass; ++p) {
        const i64 iat1 = (p - 1) * natb + 1;
        const i64 iat2 = std::min(iat1 + natb - 1, nu);
        const i64 cnt = iat2 - iat1 + 1;
        io::writef(iout, "('  Solving the CPHF equations ',I3,' time for ',I3,' atoms')", p, cnt);
        flushunit(iout);
        for (i64 h = 1; h <= cnt; ++h) {
            const double mass = masses[std::size_t(unique[std::size_t(iat1 + h - 2)] - 1)];
            masses[std::size_t(na + h - 1)] = 1.0 / std::sqrt(mass);
        }
        {
            const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
            para_d1c(iat1, iat2, unique, ncf, ntri, nocc, d0, a.t2, a.t3, c, e, w, a.t1);
            retmem(1);
        }
        cphfsolC(na, unique, cnt, iat1 - 1, idft, xcmix, inx, nocc, ncf, ntri, thres, c, e, a);
        para_cphfcode(-1);
        const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
        if (vcd)
            aatelec(na, iat1, iat2, ncf, nocc, ntri, unique, w, tensors);
        rddirect(brill_unit, 1, n2, a.t2);
        para_rhsc(iat1, iat2, unique, ncf, ntri, d0, a.t2.first(std::size_t(n2)), a.t3, a.pf, a.pd, w, a.t1);
        retmem(1);
        io::write_line(iout, "");
    }
    if (vcd)
        WrAAT(na, tensors);
    para_cphfcode(-2);
    io::write_line(iout, "");
}

void cphfsolC(std::int64_t na, std::span<const std::int32_t> unique, std::int64_t cnt, std::int64_t offset,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
              std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime();
    const double wall0 = walltime();
    std::vector<std::vector<double>> h(12, std::vector<double>(std::size_t(cnt)));
    const D1hHistory hist{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11]};
    if (!cphfiterC(na, cnt, offset, unique, idft, xcmix, inx, nocc, ncf, ntri, thres, c, e, a, hist))
        cphf_converged() = false;
    io::write_line(iout, "");
    io::writef(iout, "('Master CPU time for   CPHF  solver    = ',F8.2,'  Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
}

bool cphfiterC(std::int64_t na, std::int64_t cnt, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
               std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
               std::span<const double> e, const CphfArrays& a, const D1hHistory& hist)
{
    const i64 m3 = 3 * ntri;
    for (i64 k = 0; k < cnt; ++k) {
        for (const std::span<double> s : {hist.pdx, hist.pdy, hist.pdz, hist.phx, hist.phy, hist.phz})
            s[std::size_t(k)] = 100000.0;
        a.conv[std::size_t(k)] = 0;
    }
    const int iout = igetival("iout");
    const bool noacc = igetival("noacc") != 0;
    const double xlvsh = rgetrval("xlvsh");
    mmark();
    const i64 maxit = igetival("maxit");
    const i64 nvirt = ncf - nocc;
    const std::span<double> w1 = work_span(getmem(ncf * ncf), ncf * ncf);
    const i64 lw2 = std::max<i64>(ncf * std::max(nocc, nvirt), 1);
    const std::span<double> w2 = work_span(getmem(lw2), lw2);
    i64 nsb = 0, ilab = 0;
    getntri(nsb, ilab);
    const I4View labels = i4view(ilab, std::max<i64>(intctl().maxlab_blk, 1));
    const double thref1 = rgetrval("thref1");
    const double thref2 = rgetrval("thref2");
    if (!full_direct())
        pstore(nsb, inx, thref1, labels);
    std::int32_t stage = thref1 == thref2 ? 3 : 1;
    i64 liter = 0, it = 0;
    std::int32_t conv = 0;
    std::int32_t xcword = 0;
    if (maxit != 0) {
        io::write_line(iout, "");
        io::write_line(iout, "CPHF       Res-x       Res-y       Res-z       cpu   elapsed  oscillating");
        io::write_line(iout, "iter       H(rx)       H(ry)       H(rz) ");
    }
    double thr = thref2;
    if (maxit != 0) {
        io::writef(iout, "(A,1PE11.4)",
                   stage < 3 ? "    Loose integral threshold = " : "    Final integral threshold = ", thr);
        flushunit(iout);
    }
    double thrprev = thr;
    std::int32_t nsame = 0;
    const std::int32_t delta = igetival("delta");
    intctl().screen = igetival("scree") == 1 ? "fock" : "2pde";
    const i64 ncs = igetival("ncs");
    if (delta == 0)
        cphfscrc(inx, a.conv.first(std::size_t(cnt)), cnt, ncs, ncf, ntri);
    for (i64 k = 1; k <= cnt; ++k) {
        rddirect(dcon1_unit, k, m3, slot(a.pd, k, ntri));
        wrdirect(resi1_unit, k, m3, slot(a.pd, k, ntri));
        wrdirect(lasd1_unit, k, m3, slot(a.pd, k, ntri));
    }
    // A cycle ends at the latest after the 30 vector-file pairs: without
    // acceleration the estimate is a running sum (.lasd1 + r_K, the plain
    // sum of the cycle) and loses nothing; with it the estimate becomes the
    // new base.
    const i64 reset_in = igetival("reset");
    const i64 reset = reset_in >= 1 ? std::min<i64>(reset_in, cphf_vector_names) : cphf_vector_names;
    const std::span<const double> smat = work_span(igetival("lsmat"), ntri);
    const std::span<const double> masses = work_span(igetival("atmass"), 2 * na);
    const std::span<double> pd = a.pd.first(std::size_t(cnt * m3));
    const std::span<double> pf = a.pf.first(std::size_t(cnt * m3));
    const std::span<std::int32_t> flags = a.conv.first(std::size_t(cnt));
    const auto level_shift = [&](i64 k) {
        if (xlvsh == 0.0)
            return;
        std::vector<double> tmp(std::size_t(3 * ncf * ncf));
        dxdhalf(tmp, ncf, ntri, smat, slot(pd, k, ntri), xlvsh, slot(pf, k, ntri));
    };
    const auto update = [&](i64 k) {
        for (i64 cc = 0; cc < 3; ++cc)
            d1update(2.0, ncf, nocc, xlvsh, component(slot(pf, k, ntri), cc, ntri), c, e,
                     component(slot(pd, k, ntri), cc, ntri), w1, w2);
    };

    // The vectors of a subspace cycle (the base in .resi1 record k, the rl
    // and ro files) are kept in units of the cycle's base, one factor per
    // atom and component. The subspace step drops every update whose
    // largest element is below its fixed 1e-7, so one cycle resolves the
    // solution only to about 1e-7 of its base; a restart from the residual,
    // brought to a largest element of 1, resolves the correction as finely
    // as the first cycle resolved the solution. The Fock builds, their
    // screening and the convergence test see the vectors in the units of
    // the solution.
    std::vector<double> scale(std::size_t(3 * cnt), 1.0);
    const auto rescale = [&](i64 k, std::span<double> v, bool to_solution) {
        for (i64 cc = 0; cc < 3; ++cc) {
            const double f = scale[std::size_t(3 * (k - 1) + cc)];
            if (f == 1.0)
                continue;
            for (double& x : component(v, cc, ntri))
                x = to_solution ? x * f : x / f;
        }
    };

    // A subspace restart. The cycle's directions p_1 (.resi1 record k),
    // p_2.. (ro1..) and updates r_J = L(p_J) give the cycle's estimate
    // y = sum alpha_K p_K with alpha_K = <y, p_K>/<p_K, p_K> (orthogonal
    // directions, per component), and with it the residual of the whole
    // estimate x: p_1 + sum alpha_K (r_K - p_K) = D1con + L(x) - x. The new
    // cycle solves y' = res + L(y') from the trial vector res, and x = x +
    // y' (the estimate at the restart kept in .resi1 record cnt + k). Taking
    // the estimate itself as the new base would solve x = x_old + L(x)
    // instead of the CPHF equations.
    bool restarted = false;
    const auto restart_cycle = [&](i64 k, i64 n) {
        const std::span<double> y = a.t1, p = a.t2, r = a.t3.first(std::size_t(m3)), res = slot(pd, k, ntri);
        if (n == 1) {
            // After one iteration the estimate is x + base + r_1, and the
            // update of r_1 is not known: the restart keeps x + base, whose
            // residual is r_1, the next base.
            rddirect(resi1_unit, k, m3, y);
            rescale(k, y, true);
            if (restarted) {
                rddirect(resi1_unit, cnt + k, m3, p);
                vadd(m3, y, p, y);
            }
            wrdirect(resi1_unit, cnt + k, m3, y);
            std::string rlk, rok;
            rlroname(1, rlk, rok);
            file4cphf_o(m3, k, rlk, res, "read");
        } else {
            std::copy_n(slot(pf, k, ntri).begin(), m3, y.begin());
            if (restarted) {
                rddirect(resi1_unit, cnt + k, m3, p);
                vsub(m3, y, p, y);
            }
            rescale(k, y, false);
            rddirect(resi1_unit, k, m3, res);
            for (i64 kk = 1; kk <= n; ++kk) {
                std::string rlk, rok;
                if (kk == 1) {
                    rddirect(resi1_unit, k, m3, p);
                } else {
                    rlroname(kk - 1, rlk, rok);
                    file4cphf_o(m3, k, rok, p, "read");
                }
                rlroname(kk, rlk, rok);
                file4cphf_o(m3, k, rlk, r, "read");
                for (i64 cc = 0; cc < 3; ++cc) {
                    const std::size_t o = std::size_t(cc * ntri);
                    double yp = 0.0, pp = 0.0;
                    for (i64 q = 0; q < ntri; ++q) {
                        yp += y[o + std::size_t(q)] * p[o + std::size_t(q)];
                        pp += p[o + std::size_t(q)] * p[o + std::size_t(q)];
                    }
                    const double alpha = pp > 1.0e-15 ? yp / pp : 0.0;
                    for (i64 q = 0; q < ntri; ++q)
                        res[o + std::size_t(q)] += alpha * (r[o + std::size_t(q)] - p[o + std::size_t(q)]);
                }
            }
            wrdirect(resi1_unit, cnt + k, m3, slot(pf, k, ntri));
        }
        for (i64 cc = 0; cc < 3; ++cc) {
            const std::span<double> comp = component(res, cc, ntri);
            double big = 0.0;
            for (const double v : comp)
                big = std::max(big, std::abs(v));
            if (big > 0.0) {
                for (double& v : comp)
                    v /= big;
                scale[std::size_t(3 * (k - 1) + cc)] *= big;
            }
        }
        wrdirect(resi1_unit, k, m3, res);
        rescale(k, res, true);
    };

    if (maxit != 0) {
        liter = 1;
        std::vector<char> stalled(std::size_t(cnt), 0);
        for (;;) {
            ++it;
            std::string rl, ro;
            rlroname(liter, rl, ro);
            const double cpu0 = cputime();
            const double wall0 = walltime();
            para_fock1c(na, flags, cnt, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thr, xcword,
                        pd, pf, labels);
            std::fill(stalled.begin(), stalled.end(), 0);
            for (i64 k = 1; k <= cnt; ++k) {
                if (flags[std::size_t(k - 1)] != 0)
                    continue;
                level_shift(k);
                update(k);
                if (!noacc) {
                    rescale(k, slot(pd, k, ntri), false);
                    // An update that the subspace step will drop while the
                    // solution still moves by more than thres: the cycle has
                    // reached its resolution.
                    for (i64 cc = 0; cc < 3; ++cc) {
                        double big = 0.0;
                        for (const double v : component(slot(pd, k, ntri), cc, ntri))
                            big = std::max(big, std::abs(v));
                        if (big <= cphf_negligible_update && big * scale[std::size_t(3 * (k - 1) + cc)] > thres)
                            stalled[std::size_t(k - 1)] = 1;
                    }
                }
                file4cphf_o(m3, k, rl, slot(pd, k, ntri), "write");
                if (noacc) {
                    // The plain sum start + r_1 + ... + r_K, kept running.
                    rddirect(lasd1_unit, k, m3, slot(pf, k, ntri));
                    vadd(m3, slot(pf, k, ntri), slot(pd, k, ntri), slot(pf, k, ntri));
                } else {
                    roortho(resi1_unit, liter, ntri, k, a.t2, slot(pd, k, ntri));
                    file4cphf_o(m3, k, ro, slot(pd, k, ntri), "write");
                    if (liter >= 2) {
                        cphfextr(resi1_unit, liter, ntri, k, a.t2, a.t1, slot(pf, k, ntri));
                    } else {
                        // Base + r_1 (the base of the first cycle is the
                        // start vector, as in .lasd1).
                        rddirect(resi1_unit, k, m3, slot(pf, k, ntri));
                        file4cphf_o(m3, k, rl, a.t1, "read");
                        vadd(m3, slot(pf, k, ntri), a.t1, slot(pf, k, ntri));
                    }
                    rescale(k, slot(pf, k, ntri), true);
                    rescale(k, slot(pd, k, ntri), true);
                    if (restarted) {
                        // The cycle solves for the change since the restart.
                        rddirect(resi1_unit, cnt + k, m3, a.t1);
                        vadd(m3, slot(pf, k, ntri), a.t1, slot(pf, k, ntri));
                    }
                    if (idft != 0) {
                        rddirect(lasd1_unit, k, m3, a.t1);
                        vsub(m3, slot(pf, k, ntri), a.t1, slot(pd, k, ntri));
                    }
                }
                wrdirect(lasd1_unit, k, m3, slot(pf, k, ntri));
            }
            {
                std::vector<double> hblk(std::size_t(9 * cnt * cnt));
                hdiagblk(1, flags, cnt, ncf, ntri, pd, hblk);
                hessmwd(hblk, masses, na, cnt);
                double rmax = 0.0;
                bool grew = false;
                d1hconv(pd, hblk, thres, ntri, liter, cputime() - cpu0, walltime() - wall0, conv, stage, flags, rmax,
                        cnt, hist, grew);
                if (conv == 1 || it == maxit)
                    break;
                if (!noacc)
                    for (i64 k = 1; k <= cnt; ++k)
                        if (flags[std::size_t(k - 1)] == 0) {
                            file4cphf_o(m3, k, ro, slot(pd, k, ntri), "read");
                            rescale(k, slot(pd, k, ntri), true);
                        }
                cphfthr(stage, nsame, rmax, grew, thr, thrprev, thref1, thres);
            }
            bool stall = false;
            for (i64 k = 1; k <= cnt; ++k)
                stall = stall || (flags[std::size_t(k - 1)] == 0 && stalled[std::size_t(k - 1)] != 0);
            if (noacc ? liter == cphf_vector_names : (liter == reset || stall)) {
                for (i64 k = 1; k <= cnt; ++k) {
                    if (flags[std::size_t(k - 1)] != 0 || noacc)
                        continue;
                    restart_cycle(k, liter);
                }
                restarted = restarted || !noacc;
                delcphfscr(m3, liter);
                liter = 1;
            } else {
                ++liter;
            }
        }
        delcphfscr(m3, liter);
    }

    // The final full iteration from the last estimates.
    for (i64 k = 1; k <= cnt; ++k)
        rddirect(lasd1_unit, k, m3, slot(pd, k, ntri));
    setival("delta", 1);
    const double cpu0 = cputime();
    const double wall0 = walltime();
    std::fill(flags.begin(), flags.end(), 0);
    para_fock1c(na, flags, cnt, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thref1, xcword, pd,
                pf, labels);
    const bool vcd = [] {
        int present = 0;
        tstival("vcd", present);
        return present != 0;
    }();
    std::vector<double> coef(vcd ? std::size_t(3 * ncf * nocc) : 0);
    for (i64 k = 1; k <= cnt; ++k) {
        level_shift(k);
        if (vcd)
            rddirect(pcoef_unit, k, 3 * ncf * nocc, coef);
        for (i64 cc = 0; cc < 3; ++cc) {
            d1update(2.0, ncf, nocc, xlvsh, component(slot(pf, k, ntri), cc, ntri), c, e,
                     component(slot(pd, k, ntri), cc, ntri), w1, w2);
            if (vcd)
                for (i64 q = 0; q < ncf * nocc; ++q)
                    coef[std::size_t(cc * ncf * nocc + q)] += w2[std::size_t(q)];
        }
        if (vcd)
            wrdirect(pcoef_unit, k, 3 * ncf * nocc, coef);
        rddirect(dcon1_unit, k, m3, a.t1);
        vadd(m3, slot(pd, k, ntri), a.t1, slot(pd, k, ntri));
        wrdirect(resi1_unit, k, m3, slot(pd, k, ntri));
    }
    cphf_iterations_end(iout, liter + 1, cpu0, wall0, conv != 0, maxit, thres);
    if (!full_direct() && igetival("indisk") > 0)
        delintf();
    retmark();
    return conv != 0;
}

void cphf_iterations_end(int iout, std::int64_t iterations, double cpu0, double wall0, bool converged,
                         std::int64_t maxit, double thres)
{
    io::writef(iout, "(I3,5X,' last iteration with full dens1   ',1X,F8.2,1X,F8.2,1X,L5)", iterations,
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0, false);
    flushunit(iout);
    if (!converged) {
        io::write_line(iout, "");
        io::write_line(iout, "--   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   --");
        io::writef(iout, "('--      maxiter =',I4,'  threshold = ',D12.6,'         --')", maxit, thres);
        io::write_line(iout, "--                        S O R R Y                     --");
        flushunit(iout);
        // The Hessian built from these densities is approximate: say so
        // where the run's warnings are kept, too.
        io::writef(igetival("icond"),
                   "(' Warning: the CPHF did not converge in ',I0,' iterations; the Hessian is approximate')",
                   maxit);
        flushunit(igetival("icond"));
    }
}

} // namespace zam
