// The iterations of one pass of the Hessian CPHF, for one spin or two (see
// cphfiters.hpp).
#include "cphf/cphfiters.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/accel.hpp"
#include "cphf/direct.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/hesscphfu.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rsputil.hpp"
#include "cphf/vecfiles.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/intstore.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

std::span<double> slot(std::span<double> v, i64 k, i64 ntri)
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

std::string rl_name(i64 j)
{
    std::string rl, ro;
    rlroname(j, rl, ro);
    return rl;
}

std::string ro_name(i64 j)
{
    std::string rl, ro;
    rlroname(j, rl, ro);
    return ro;
}

} // namespace

bool cphfiter_spins(std::int64_t na, std::int64_t natb, std::int32_t idft, const InxTable& inx, std::int64_t ncf,
                    std::int64_t ntri, double thres, std::span<const CphfIterSpin> spins, const CphfIterSteps& steps,
                    std::span<std::int32_t> flags, std::span<double> t1, std::span<double> t2,
                    const D1hHistory& hist)
{
    const i64 m3 = 3 * ntri;
    const i64 nspin = i64(spins.size());
    const auto spin_at = [&](i64 s) -> const CphfIterSpin& { return spins[std::size_t(s)]; };
    const auto vec_rec = [&](i64 s, i64 k) { return nspin * (k - 1) + 1 + s; };
    for (i64 k = 0; k < natb; ++k) {
        for (const std::span<double> s : {hist.pdx, hist.pdy, hist.pdz, hist.phx, hist.phy, hist.phz})
            s[std::size_t(k)] = 100000.0;
        flags[std::size_t(k)] = 0;
    }
    const int iout = igetival("iout");
    const bool noacc = igetival("noacc") != 0;
    const double xlvsh = rgetrval("xlvsh");
    mmark();
    const i64 maxit = igetival("maxit");
    i64 wide = 1;
    for (const CphfIterSpin& sp : spins)
        wide = std::max({wide, sp.nocc, ncf - sp.nocc});
    const std::span<double> w1 = work_span(getmem(ncf * ncf), ncf * ncf);
    const std::span<double> w2 = work_span(getmem(ncf * wide), ncf * wide);
    i64 nsb = 0, ilab = 0;
    getntri(nsb, ilab);
    const I4View labels = i4view(ilab, std::max<i64>(intctl().maxlab_blk, 1));
    const double thref1 = rgetrval("thref1");
    const double thref2 = rgetrval("thref2");
    if (!full_direct())
        pstore(nsb, inx, thref1, labels);
    std::int32_t stage = thref1 == thref2 ? 3 : 1;
    i64 it = 0;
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
    if (delta == 0)
        steps.screen(flags);
    for (i64 k = 1; k <= natb; ++k)
        for (const CphfIterSpin& sp : spins) {
            rddirect(sp.dcon1, k, m3, slot(sp.d1, k, ntri));
            wrdirect(sp.resi1, k, m3, slot(sp.d1, k, ntri));
            wrdirect(sp.lasd1, k, m3, slot(sp.d1, k, ntri));
        }
    // A cycle ends at the latest after the 30 vector files: without
    // acceleration the estimate is a running sum (.lasd1 + r_K) that loses
    // nothing; with it a restart.
    // A cycle of one iteration cannot accelerate, and the convergence test
    // of its orthogonalised update misses what stays along the base: with
    // an update turning parallel to its base the plain iteration would pass
    // the test far from the solution. Cycles run two iterations at least.
    const i64 reset_in = igetival("reset");
    const i64 reset = reset_in >= 1 ? std::clamp<i64>(reset_in, 2, cphf_vector_names) : cphf_vector_names;
    const std::span<const double> smat = work_span(igetival("lsmat"), ntri);
    const std::span<const double> masses = work_span(igetival("atmass"), 2 * na);
    const auto level_shift = [&](i64 k) {
        if (xlvsh == 0.0)
            return;
        Vec tmp(std::size_t(3 * ncf * ncf));
        for (const CphfIterSpin& sp : spins) {
            // The closed shell's total density carries both spins: half the
            // shift of each spin's own density.
            if (nspin == 1)
                dxdhalf(tmp, ncf, ntri, smat, slot(sp.d1, k, ntri), xlvsh, slot(sp.f1, k, ntri));
            else
                lvshcorr(tmp, ncf, ntri, smat, slot(sp.d1, k, ntri), xlvsh, slot(sp.f1, k, ntri));
        }
    };
    const auto update = [&](i64 k) {
        for (const CphfIterSpin& sp : spins)
            for (i64 c = 0; c < 3; ++c)
                d1update(steps.factor, ncf, sp.nocc, xlvsh, component(slot(sp.f1, k, ntri), c, ntri), sp.c, sp.e,
                         component(slot(sp.d1, k, ntri), c, ntri), w1, w2);
    };
    const auto vec_io = [&](const std::string& name, i64 k, const char* action) {
        for (i64 s = 0; s < nspin; ++s)
            file4cphf_o(m3, vec_rec(s, k), name, slot(spin_at(s).d1, k, ntri), action);
    };

    // The vectors of an atom's subspace cycle (its base in .resi1 record k,
    // the rl and ro files) are kept in units of the cycle's base, one factor
    // per atom and component common to the spins. The subspace step drops
    // every update whose largest element is below its fixed size
    // (cphf_negligible_update), so one cycle resolves the solution only to
    // about that much of its base; a restart from the residual, brought to
    // a largest element of 1, resolves the correction as finely as the
    // first cycle resolved the solution. The Fock builds take the trial
    // vectors in those units too, so that their screening keeps the
    // relative precision of the first cycle's builds (in the solution's
    // units a small correction would be screened to the integral
    // threshold's absolute size); the estimates and the convergence test
    // see the vectors in the units of the solution.
    std::vector<std::array<double, 3>> scale(std::size_t(natb), std::array<double, 3>{1.0, 1.0, 1.0});
    const auto rescale = [&](i64 k, std::span<double> v, bool to_solution) {
        for (i64 c = 0; c < 3; ++c) {
            const double f = scale[std::size_t(k - 1)][std::size_t(c)];
            if (f == 1.0)
                continue;
            for (double& x : component(v, c, ntri))
                x = to_solution ? x * f : x / f;
        }
    };

    // A subspace restart of atom k after n iterations of its cycle. The
    // cycle's directions p_1 (.resi1 record k), p_2.. (ro1..) and updates
    // r_J = L(p_J) give its estimate y = sum alpha_J p_J with alpha_J =
    // <y, p_J>/<p_J, p_J> (directions orthogonal per component in the
    // product summed over the spins), and with it the residual of the whole
    // estimate x: p_1 + sum alpha_J (r_J - p_J) = D1con + L(x) - x. The
    // next cycle solves y' = res + L(y') from the trial vector res, and x =
    // x_r + y' (x_r, the estimate at the restart, kept in .resi1 record
    // natb + k). Taking the estimate itself as the new base would solve
    // x = x_old + L(x) instead of the CPHF equations.
    std::vector<char> restarted(std::size_t(natb), 0);
    const auto restart_cycle = [&](i64 k, i64 n) {
        std::vector<Vec> res(static_cast<std::size_t>(nspin), Vec(static_cast<std::size_t>(m3)));
        Vec y(static_cast<std::size_t>(m3)), p(y), r(y);
        if (n == 1) {
            // After one iteration the estimate is x_r + base + r_1, and the
            // update of r_1 is not known: the restart keeps x_r + base,
            // whose residual is r_1, the next base.
            for (i64 s = 0; s < nspin; ++s) {
                const CphfIterSpin& sp = spin_at(s);
                rddirect(sp.resi1, k, m3, y);
                rescale(k, y, true);
                if (restarted[std::size_t(k - 1)] != 0) {
                    rddirect(sp.resi1, natb + k, m3, p);
                    vadd(m3, y, p, y);
                }
                wrdirect(sp.resi1, natb + k, m3, y);
                file4cphf_o(m3, vec_rec(s, k), rl_name(1), res[std::size_t(s)], "read");
            }
        } else {
            std::vector<Vec> ys(static_cast<std::size_t>(nspin));
            for (i64 s = 0; s < nspin; ++s) {
                const CphfIterSpin& sp = spin_at(s);
                const std::span<double> x = slot(sp.f1, k, ntri);
                ys[std::size_t(s)].assign(x.begin(), x.end());
                if (restarted[std::size_t(k - 1)] != 0) {
                    rddirect(sp.resi1, natb + k, m3, p);
                    vsub(m3, ys[std::size_t(s)], p, ys[std::size_t(s)]);
                }
                rescale(k, ys[std::size_t(s)], false);
                rddirect(sp.resi1, k, m3, res[std::size_t(s)]);
            }
            const auto direction = [&](i64 s, i64 j) {
                if (j == 1)
                    rddirect(spin_at(s).resi1, k, m3, p);
                else
                    file4cphf_o(m3, vec_rec(s, k), ro_name(j - 1), p, "read");
            };
            for (i64 j = 1; j <= n; ++j) {
                std::array<double, 3> yp{}, pp{};
                for (i64 s = 0; s < nspin; ++s) {
                    direction(s, j);
                    const Vec& ysp = ys[std::size_t(s)];
                    for (i64 c = 0; c < 3; ++c)
                        for (i64 q = c * ntri; q < (c + 1) * ntri; ++q) {
                            yp[std::size_t(c)] += ysp[std::size_t(q)] * p[std::size_t(q)];
                            pp[std::size_t(c)] += p[std::size_t(q)] * p[std::size_t(q)];
                        }
                }
                for (i64 s = 0; s < nspin; ++s) {
                    direction(s, j);
                    file4cphf_o(m3, vec_rec(s, k), rl_name(j), r, "read");
                    Vec& rs = res[std::size_t(s)];
                    for (i64 c = 0; c < 3; ++c) {
                        const double alpha =
                            pp[std::size_t(c)] > 1.0e-15 ? yp[std::size_t(c)] / pp[std::size_t(c)] : 0.0;
                        for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                            rs[std::size_t(q)] += alpha * (r[std::size_t(q)] - p[std::size_t(q)]);
                    }
                }
            }
            for (const CphfIterSpin& sp : spins)
                wrdirect(sp.resi1, natb + k, m3, slot(sp.f1, k, ntri));
        }
        for (i64 c = 0; c < 3; ++c) {
            double big = 0.0;
            for (const Vec& rs : res)
                for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                    big = std::max(big, std::abs(rs[std::size_t(q)]));
            if (big > 0.0) {
                for (Vec& rs : res)
                    for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                        rs[std::size_t(q)] /= big;
                scale[std::size_t(k - 1)][std::size_t(c)] *= big;
            }
        }
        for (i64 s = 0; s < nspin; ++s) {
            const CphfIterSpin& sp = spin_at(s);
            wrdirect(sp.resi1, k, m3, res[std::size_t(s)]);
            const std::span<double> d = slot(sp.d1, k, ntri);
            std::copy(res[std::size_t(s)].begin(), res[std::size_t(s)].end(), d.begin());
        }
        restarted[std::size_t(k - 1)] = 1;
    };

    // Each atom runs its own subspace cycles (cycle[k]: its iteration in
    // the current one, naming its vector files), so that an atom's
    // iterations and restarts do not depend on the other atoms of its pass.
    std::vector<i64> cycle(std::size_t(natb), 1);
    i64 files = 0; // vector files written in the pass
    if (maxit != 0) {
        std::vector<char> stalled(std::size_t(natb), 0);
        for (;;) {
            ++it;
            const double cpu0 = cputime();
            const double wall0 = walltime();
            steps.fock(flags, thr, xcword, nsb, labels);
            std::fill(stalled.begin(), stalled.end(), 0);
            for (i64 k = 1; k <= natb; ++k) {
                if (flags[std::size_t(k - 1)] != 0)
                    continue;
                const i64 lk = cycle[std::size_t(k - 1)];
                files = std::max(files, lk);
                const std::string rl = rl_name(lk), ro = ro_name(lk);
                level_shift(k);
                update(k);
                if (!noacc) {
                    // An update that the subspace step will drop while the
                    // solution still moves by more than thres: the cycle has
                    // reached its resolution.
                    for (i64 c = 0; c < 3; ++c) {
                        double big = 0.0;
                        for (const CphfIterSpin& sp : spins)
                            for (const double v : component(slot(sp.d1, k, ntri), c, ntri))
                                big = std::max(big, std::abs(v));
                        if (big <= cphf_negligible_update && big * scale[std::size_t(k - 1)][std::size_t(c)] > thres)
                            stalled[std::size_t(k - 1)] = 1;
                    }
                }
                vec_io(rl, k, "write");
                if (noacc) {
                    // The plain sum start + r_1 + ... + r_K, kept running.
                    for (const CphfIterSpin& sp : spins) {
                        rddirect(sp.lasd1, k, m3, slot(sp.f1, k, ntri));
                        vadd(m3, slot(sp.f1, k, ntri), slot(sp.d1, k, ntri), slot(sp.f1, k, ntri));
                    }
                } else {
                    if (nspin == 1) {
                        const CphfIterSpin& sp = spin_at(0);
                        roortho(sp.resi1, lk, ntri, k, t2, slot(sp.d1, k, ntri));
                    } else {
                        roorthou(spin_at(0).resi1, spin_at(1).resi1, lk, ntri, k, vec_rec(0, k), vec_rec(1, k), t1,
                                 t2, slot(spin_at(0).d1, k, ntri), slot(spin_at(1).d1, k, ntri));
                    }
                    vec_io(ro, k, "write");
                    if (lk >= 2) {
                        if (nspin == 1) {
                            const CphfIterSpin& sp = spin_at(0);
                            cphfextr(sp.resi1, lk, ntri, k, t2, t1, slot(sp.f1, k, ntri));
                        } else {
                            cphfextru(spin_at(0).resi1, spin_at(1).resi1, vec_rec(0, k), vec_rec(1, k), lk, ntri, k,
                                      t1, t2, slot(spin_at(0).f1, k, ntri), slot(spin_at(1).f1, k, ntri));
                        }
                    } else {
                        // Base + r_1 (the base of the first cycle is the
                        // start vector, as in .lasd1).
                        for (i64 s = 0; s < nspin; ++s) {
                            const CphfIterSpin& sp = spin_at(s);
                            rddirect(sp.resi1, k, m3, slot(sp.f1, k, ntri));
                            file4cphf_o(m3, vec_rec(s, k), rl, t1, "read");
                            vadd(m3, slot(sp.f1, k, ntri), t1, slot(sp.f1, k, ntri));
                        }
                    }
                    for (const CphfIterSpin& sp : spins) {
                        rescale(k, slot(sp.f1, k, ntri), true);
                        rescale(k, slot(sp.d1, k, ntri), true);
                        if (restarted[std::size_t(k - 1)] != 0) {
                            // The cycle solves for the change since the restart.
                            rddirect(sp.resi1, natb + k, m3, t1);
                            vadd(m3, slot(sp.f1, k, ntri), t1, slot(sp.f1, k, ntri));
                        }
                        if (idft != 0) {
                            rddirect(sp.lasd1, k, m3, t1);
                            vsub(m3, slot(sp.f1, k, ntri), t1, slot(sp.d1, k, ntri));
                        }
                    }
                }
                for (const CphfIterSpin& sp : spins)
                    wrdirect(sp.lasd1, k, m3, slot(sp.f1, k, ntri));
            }
            {
                std::vector<double> hblk(std::size_t(9 * natb * natb)), hs(hblk.size());
                for (i64 s = 0; s < nspin; ++s) {
                    const CphfIterSpin& sp = spin_at(s);
                    hdiagblk(sp.brill0, flags, natb, ncf, ntri, sp.d1.first(std::size_t(natb * m3)),
                             s == 0 ? std::span<double>(hblk) : std::span<double>(hs));
                    if (s > 0)
                        for (std::size_t q = 0; q < hblk.size(); ++q)
                            hblk[q] += hs[q];
                }
                hessmwd(hblk, masses, na, natb);
                // The convergence test sees the total of the spins.
                const std::span<double> total = spin_at(0).d1.first(std::size_t(natb * m3));
                for (i64 s = 1; s < nspin; ++s)
                    for (i64 k = 1; k <= natb; ++k)
                        if (flags[std::size_t(k - 1)] == 0)
                            vadd(m3, slot(total, k, ntri), slot(spin_at(s).d1, k, ntri), slot(total, k, ntri));
                double rmax = 0.0;
                bool grew = false;
                d1hconv(total, hblk, thres, ntri, it, cputime() - cpu0, walltime() - wall0, conv, stage, flags, rmax,
                        natb, hist, grew);
                if (conv == 1 || it == maxit)
                    break;
                // The next trial vectors: the newest direction (raw vector
                // without acceleration).
                for (i64 k = 1; k <= natb; ++k)
                    if (flags[std::size_t(k - 1)] == 0) {
                        const i64 lk = cycle[std::size_t(k - 1)];
                        vec_io(noacc ? rl_name(lk) : ro_name(lk), k, "read");
                    }
                cphfthr(stage, nsame, rmax, grew, thr, thrprev, thref1, thres);
            }
            // The end of an atom's cycle: at `reset` iterations or when its
            // subspace stalled; without acceleration after the 30 vector
            // files (the running sum goes on).
            for (i64 k = 1; k <= natb; ++k) {
                if (flags[std::size_t(k - 1)] != 0)
                    continue;
                i64& lk = cycle[std::size_t(k - 1)];
                if (noacc) {
                    lk = lk == cphf_vector_names ? 1 : lk + 1;
                } else if (lk == reset || stalled[std::size_t(k - 1)] != 0) {
                    restart_cycle(k, lk);
                    lk = 1;
                } else {
                    ++lk;
                }
            }
        }
        delcphfscr(m3, files);
    }

    // The final full iteration from the last estimates, at the final
    // integral threshold and with the level shift the iterations used.
    for (i64 k = 1; k <= natb; ++k)
        for (const CphfIterSpin& sp : spins)
            rddirect(sp.lasd1, k, m3, slot(sp.d1, k, ntri));
    setival("delta", 1);
    const double cpu0 = cputime();
    const double wall0 = walltime();
    std::fill(flags.begin(), flags.end(), 0);
    steps.fock(flags, thref1, xcword, nsb, labels);
    for (i64 k = 1; k <= natb; ++k) {
        level_shift(k);
        if (steps.final_begin)
            steps.final_begin(k);
        for (i64 s = 0; s < nspin; ++s) {
            const CphfIterSpin& sp = spin_at(s);
            for (i64 c = 0; c < 3; ++c) {
                d1update(steps.factor, ncf, sp.nocc, xlvsh, component(slot(sp.f1, k, ntri), c, ntri), sp.c, sp.e,
                         component(slot(sp.d1, k, ntri), c, ntri), w1, w2);
                if (s == 0 && steps.final_component)
                    steps.final_component(k, c, w2);
            }
            rddirect(sp.dcon1, k, m3, t1);
            vadd(m3, slot(sp.d1, k, ntri), t1, slot(sp.d1, k, ntri));
            wrdirect(sp.resi1, k, m3, slot(sp.d1, k, ntri));
        }
        if (steps.final_end)
            steps.final_end(k);
    }
    cphf_iterations_end(iout, it + 1, cpu0, wall0, conv != 0, maxit, thres);
    if (!full_direct() && igetival("indisk") > 0)
        delintf();
    retmark();
    return conv != 0;
}

} // namespace zam
