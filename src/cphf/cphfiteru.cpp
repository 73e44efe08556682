// The open-shell Hessian CPHF iterations of one pass, the level-shift
// correction and the screening record of the start vectors (see
// hesscphfu.hpp).
#include "cphf/hesscphfu.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/accel.hpp"
#include "cphf/direct.hpp"
#include "cphf/fock1.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rsputil.hpp"
#include "cphf/vecfiles.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/intstore.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr std::array<int, 2> dcon1_unit{65, 75}, resi1_unit{66, 76}, lasd1_unit{67, 77};
constexpr int screen_unit = 69;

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

// Vector-file record of spin s for pass position k.
i64 vec_rec(std::size_t s, i64 k)
{
    return 2 * k - 1 + i64(s);
}

} // namespace

void lvshcorr(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> s,
              std::span<const double> d1, double shift, std::span<double> f1)
{
    // dxdhalf subtracts (f/2) S X S: the full shift is f = 2 shift.
    dxdhalf(w, n, ntri, s, d1, 2.0 * shift, f1);
}

void cphfscru(const InxTable& inx, std::span<double> d1a, std::span<double> d1b,
              std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t ncs, std::int64_t ncf,
              std::int64_t ntri)
{
    const i64 nv = 3 * natb, len = nv * ntri;
    for (i64 k = 1; k <= natb; ++k) {
        rddirect(dcon1_unit[0], k, 3 * ntri, slot(d1a, k, ntri));
        rddirect(dcon1_unit[1], k, 3 * ntri, slot(d1b, k, ntri));
    }
    for (i64 q = 0; q < len; ++q)
        d1a[std::size_t(q)] = std::abs(d1a[std::size_t(q)]) + std::abs(d1b[std::size_t(q)]);
    // Element-major: for each packed element the 3 natb values of the pass.
    for (i64 p = 0; p < nv; ++p)
        for (i64 e = 0; e < ntri; ++e)
            d1b[std::size_t(e * nv + p)] = d1a[std::size_t(p * ntri + e)];
    std::copy_n(d1b.begin(), len, d1a.begin());
    d1atmax(flags, natb, d1a.first(std::size_t(len)), ntri, d1b.first(std::size_t(ntri)));
    mmark();
    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    const I4View map = i4view(getimem(ncf), ncf);
    densmax(inx, ncf, ncs, d1b.first(std::size_t(ntri)), table, map);
    wrdirect(screen_unit, 2, ncs * ncs, table);
    retmark();
}

bool cphfiterU(std::int64_t na, std::int64_t natb, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
               std::int64_t ntri, double thres, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a,
               const D1hHistory& hist)
{
    const i64 m3 = 3 * ntri;
    for (i64 k = 0; k < natb; ++k) {
        for (const std::span<double> s : {hist.pdx, hist.pdy, hist.pdz, hist.phx, hist.phy, hist.phz})
            s[std::size_t(k)] = 100000.0;
        a.flags[std::size_t(k)] = 0;
    }
    const int iout = igetival("iout");
    const bool noacc = igetival("noacc") != 0;
    const double xlvsh = rgetrval("xlvsh");
    mmark();
    const i64 maxit = igetival("maxit");
    i64 wide = 1;
    for (const CphfSpin& sp : spin)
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
    const i64 ncs = igetival("ncs");
    const std::span<std::int32_t> flags = a.flags.first(std::size_t(natb));
    const std::array<std::span<double>, 2> d1{a.d1[0].first(std::size_t(natb * m3)),
                                              a.d1[1].first(std::size_t(natb * m3))};
    const std::array<std::span<double>, 2> f1{a.f1[0].first(std::size_t(natb * m3)),
                                              a.f1[1].first(std::size_t(natb * m3))};
    const std::array<std::span<double>, 2> tw{a.t1, a.t2};
    if (delta == 0)
        cphfscru(inx, d1[0], d1[1], flags, natb, ncs, ncf, ntri);
    for (i64 k = 1; k <= natb; ++k)
        for (std::size_t s = 0; s < 2; ++s) {
            rddirect(dcon1_unit[s], k, m3, slot(d1[s], k, ntri));
            wrdirect(resi1_unit[s], k, m3, slot(d1[s], k, ntri));
            wrdirect(lasd1_unit[s], k, m3, slot(d1[s], k, ntri));
        }
    // A cycle ends at the latest after the 30 vector-file pairs: without
    // acceleration the sum so far becomes the base of the next cycle and
    // nothing is lost; with it a restart.
    const i64 reset_in = igetival("reset");
    // A restart needs a cycle of two vectors at least.
    const i64 reset = reset_in >= 1 ? std::clamp<i64>(reset_in, 2, cphf_vector_names) : cphf_vector_names;
    const std::span<const double> smat = work_span(igetival("lsmat"), ntri);
    const std::span<const double> masses = work_span(igetival("atmass"), 2 * na);
    const auto level_shift = [&](i64 k) {
        if (xlvsh == 0.0)
            return;
        std::vector<double> tmp(std::size_t(3 * ncf * ncf));
        for (std::size_t s = 0; s < 2; ++s)
            lvshcorr(tmp, ncf, ntri, smat, slot(d1[s], k, ntri), xlvsh, slot(f1[s], k, ntri));
    };
    const auto update = [&](i64 k) {
        for (std::size_t s = 0; s < 2; ++s)
            for (i64 c = 0; c < 3; ++c)
                d1update(1.0, ncf, spin[s].nocc, xlvsh, component(slot(f1[s], k, ntri), c, ntri), spin[s].c,
                         spin[s].e, component(slot(d1[s], k, ntri), c, ntri), w1, w2);
    };
    const auto vec_io = [&](const std::string& name, i64 k, const char* action) {
        for (std::size_t s = 0; s < 2; ++s)
            file4cphf_o(m3, vec_rec(s, k), name, slot(d1[s], k, ntri), action);
    };

    // A subspace restart. A cycle solves y = b + L(y) for the change of
    // the estimate since its start, x = x_r + S y (x_r the estimate at the
    // restart, kept in .resi1(B) record natb + k; S per component): the
    // first cycle has b = D1con, x_r = 0, S = 1. Its directions p_1 (the
    // base b, .resi1(B) record k), p_2.. (ro1..) and updates r_J = L(p_J)
    // give the cycle's estimate y = sum alpha_J p_J with alpha_J =
    // <y, p_J>/<p_J, p_J> (directions orthogonal in the product summed over
    // both spins, per component), and with it the residual of the whole
    // estimate, D1con + L(x) - x = S (b + sum alpha_J (r_J - p_J)). The next
    // cycle starts from that residual as its base and trial vector, scaled
    // to a largest element of 1: the subspace step ignores updates below a
    // fixed size, so an unscaled correction would stop the cycle after a
    // few digits. (Taking the estimate itself as the new base would solve
    // x = x_old + L(x) instead of the CPHF equations.)
    std::vector<char> restarted(static_cast<std::size_t>(natb), 0);
    std::vector<std::array<double, 3>> scale(static_cast<std::size_t>(natb), std::array<double, 3>{1.0, 1.0, 1.0});
    const auto restart_cycle = [&](i64 k, i64 n) {
        std::array<double, 3>& sc = scale[std::size_t(k - 1)];
        std::array<std::vector<double>, 2> y, res;
        std::vector<double> p(static_cast<std::size_t>(m3)), r(static_cast<std::size_t>(m3));
        for (std::size_t s = 0; s < 2; ++s) {
            const std::span<double> x = slot(f1[s], k, ntri);
            y[s].assign(x.begin(), x.end());
            if (restarted[std::size_t(k - 1)] != 0) {
                rddirect(resi1_unit[s], natb + k, m3, p);
                vsub(m3, y[s], p, y[s]);
            }
            for (i64 c = 0; c < 3; ++c)
                for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                    y[s][std::size_t(q)] /= sc[std::size_t(c)];
            res[s].resize(std::size_t(m3));
            rddirect(resi1_unit[s], k, m3, res[s]);
        }
        for (i64 j = 1; j <= n; ++j) {
            std::string rlj, roj, roprev;
            rlroname(j, rlj, roj);
            if (j > 1) {
                std::string rlp;
                rlroname(j - 1, rlp, roprev);
            }
            const auto direction = [&](std::size_t s) {
                if (j == 1)
                    rddirect(resi1_unit[s], k, m3, p);
                else
                    file4cphf_o(m3, vec_rec(s, k), roprev, p, "read");
            };
            std::array<double, 3> yp{}, pp{};
            for (std::size_t s = 0; s < 2; ++s) {
                direction(s);
                for (i64 c = 0; c < 3; ++c)
                    for (i64 q = c * ntri; q < (c + 1) * ntri; ++q) {
                        yp[std::size_t(c)] += y[s][std::size_t(q)] * p[std::size_t(q)];
                        pp[std::size_t(c)] += p[std::size_t(q)] * p[std::size_t(q)];
                    }
            }
            for (std::size_t s = 0; s < 2; ++s) {
                direction(s);
                file4cphf_o(m3, vec_rec(s, k), rlj, r, "read");
                for (i64 c = 0; c < 3; ++c) {
                    const double alpha = pp[std::size_t(c)] > 1.0e-15 ? yp[std::size_t(c)] / pp[std::size_t(c)] : 0.0;
                    for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                        res[s][std::size_t(q)] += alpha * (r[std::size_t(q)] - p[std::size_t(q)]);
                }
            }
        }
        for (i64 c = 0; c < 3; ++c) {
            double big = 0.0;
            for (std::size_t s = 0; s < 2; ++s)
                for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                    big = std::max(big, std::abs(res[s][std::size_t(q)]));
            big *= sc[std::size_t(c)];
            if (big > 0.0) {
                const double factor = sc[std::size_t(c)] / big;
                for (std::size_t s = 0; s < 2; ++s)
                    for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                        res[s][std::size_t(q)] *= factor;
                sc[std::size_t(c)] = big;
            }
        }
        for (std::size_t s = 0; s < 2; ++s) {
            wrdirect(resi1_unit[s], natb + k, m3, slot(f1[s], k, ntri));
            wrdirect(resi1_unit[s], k, m3, res[s]);
            std::copy(res[s].begin(), res[s].end(), slot(d1[s], k, ntri).begin());
        }
        restarted[std::size_t(k - 1)] = 1;
    };
    // The estimate x = x_r + S y of atom k from the cycle's y in f1.
    const auto full_estimate = [&](i64 k) {
        const std::array<double, 3>& sc = scale[std::size_t(k - 1)];
        for (std::size_t s = 0; s < 2; ++s) {
            const std::span<double> x = slot(f1[s], k, ntri);
            for (i64 c = 0; c < 3; ++c)
                for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
                    x[std::size_t(q)] *= sc[std::size_t(c)];
            if (restarted[std::size_t(k - 1)] != 0) {
                rddirect(resi1_unit[s], natb + k, m3, tw[s]);
                vadd(m3, x, tw[s], x);
            }
        }
    };

    // Each atom runs its own subspace cycles (cycle[k]: its iteration in
    // the current one, naming its vector files), so that an atom's
    // iterations do not depend on the other atoms of its pass.
    std::vector<i64> cycle(static_cast<std::size_t>(natb), 1);
    i64 files = 0; // vector files written in the pass
    if (maxit != 0) {
        for (;;) {
            ++it;
            const double cpu0 = cputime();
            const double wall0 = walltime();
            para_fock1u(na, flags, natb, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thr, xcword,
                        d1[0], d1[1], f1[0], f1[1], labels);
            std::vector<char> stalled(static_cast<std::size_t>(natb), 0);
            for (i64 k = 1; k <= natb; ++k) {
                if (flags[std::size_t(k - 1)] != 0)
                    continue;
                const i64 lk = cycle[std::size_t(k - 1)];
                files = std::max(files, lk);
                std::string rl, ro;
                rlroname(lk, rl, ro);
                level_shift(k);
                update(k);
                vec_io(rl, k, "write");
                if (noacc) {
                    // The base (the start vectors, or the sum at the end of
                    // the previous cycle) plus the cycle's raw vectors.
                    rlsumu(resi1_unit[0], resi1_unit[1], lk, ntri, k, vec_rec(0, k), vec_rec(1, k),
                           slot(f1[0], k, ntri), slot(f1[1], k, ntri), tw[0], tw[1]);
                } else {
                    roorthou(resi1_unit[0], resi1_unit[1], lk, ntri, k, vec_rec(0, k), vec_rec(1, k), tw[0], tw[1],
                             slot(d1[0], k, ntri), slot(d1[1], k, ntri));
                    vec_io(ro, k, "write");
                    if (lk >= 2) {
                        const CphfCoefficients coef =
                            cphfextru(resi1_unit[0], resi1_unit[1], vec_rec(0, k), vec_rec(1, k), lk, ntri, k, tw[0],
                                      tw[1], slot(f1[0], k, ntri), slot(f1[1], k, ntri));
                        // Negligible updates in a component that has a
                        // response: the cycle has resolved what it can.
                        for (const std::vector<double>& cc : coef)
                            if (!cc.empty() && i64(cc.size()) < lk)
                                stalled[std::size_t(k - 1)] = 1;
                    } else {
                        for (std::size_t s = 0; s < 2; ++s) {
                            rddirect(resi1_unit[s], k, m3, slot(f1[s], k, ntri));
                            file4cphf_o(m3, vec_rec(s, k), rl, tw[s], "read");
                            vadd(m3, slot(f1[s], k, ntri), tw[s], slot(f1[s], k, ntri));
                        }
                    }
                    full_estimate(k);
                    if (idft != 0) {
                        for (std::size_t s = 0; s < 2; ++s) {
                            rddirect(lasd1_unit[s], k, m3, tw[s]);
                            vsub(m3, slot(f1[s], k, ntri), tw[s], slot(d1[s], k, ntri));
                        }
                    } else {
                        // The directions in the scale of the estimate.
                        const std::array<double, 3>& sc = scale[std::size_t(k - 1)];
                        for (std::size_t s = 0; s < 2; ++s)
                            for (i64 c = 0; c < 3; ++c)
                                for (double& v : component(slot(d1[s], k, ntri), c, ntri))
                                    v *= sc[std::size_t(c)];
                    }
                }
                for (std::size_t s = 0; s < 2; ++s)
                    wrdirect(lasd1_unit[s], k, m3, slot(f1[s], k, ntri));
            }
            {
                std::vector<double> ha(std::size_t(9 * natb * natb)), hb(ha.size());
                hdiagblk(1, flags, natb, ncf, ntri, d1[0], ha);
                hdiagblk(3 * natb + 2, flags, natb, ncf, ntri, d1[1], hb);
                for (std::size_t q = 0; q < ha.size(); ++q)
                    ha[q] += hb[q];
                hessmwd(ha, masses, na, natb);
                // The convergence test sees the total of both spins.
                for (i64 k = 1; k <= natb; ++k)
                    if (flags[std::size_t(k - 1)] == 0)
                        vadd(m3, slot(d1[0], k, ntri), slot(d1[1], k, ntri), slot(d1[0], k, ntri));
                double rmax = 0.0;
                bool grew = false;
                d1hconv(d1[0], ha, thres, ntri, it, cputime() - cpu0, walltime() - wall0, conv, stage, flags, rmax,
                        natb, hist, grew);
                if (conv == 1 || it == maxit)
                    break;
                for (i64 k = 1; k <= natb; ++k)
                    if (flags[std::size_t(k - 1)] == 0) {
                        std::string rl, ro;
                        rlroname(cycle[std::size_t(k - 1)], rl, ro);
                        vec_io(noacc ? rl : ro, k, "read");
                    }
                cphfthr(stage, nsame, rmax, grew, thr, thrprev, thref1, thres);
            }
            // The end of a cycle: at `reset` iterations, when the subspace
            // stalled, and without acceleration after the 30 vector files
            // (the sum so far becomes the base of the next cycle).
            for (i64 k = 1; k <= natb; ++k) {
                if (flags[std::size_t(k - 1)] != 0)
                    continue;
                i64& lk = cycle[std::size_t(k - 1)];
                if (noacc && lk == cphf_vector_names) {
                    for (std::size_t s = 0; s < 2; ++s)
                        wrdirect(resi1_unit[s], k, m3, slot(f1[s], k, ntri));
                    lk = 1;
                } else if (!noacc && (lk == reset || stalled[std::size_t(k - 1)] != 0)) {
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
        for (std::size_t s = 0; s < 2; ++s)
            rddirect(lasd1_unit[s], k, m3, slot(d1[s], k, ntri));
    setival("delta", 1);
    const double cpu0 = cputime();
    const double wall0 = walltime();
    std::fill(flags.begin(), flags.end(), 0);
    para_fock1u(na, flags, natb, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thref1, xcword,
                d1[0], d1[1], f1[0], f1[1], labels);
    for (i64 k = 1; k <= natb; ++k) {
        level_shift(k);
        update(k);
        for (std::size_t s = 0; s < 2; ++s) {
            rddirect(dcon1_unit[s], k, m3, tw[s]);
            vadd(m3, slot(d1[s], k, ntri), tw[s], slot(d1[s], k, ntri));
            wrdirect(resi1_unit[s], k, m3, slot(d1[s], k, ntri));
        }
    }
    cphf_iterations_end(iout, it + 1, cpu0, wall0, conv != 0, maxit, thres);
    if (!full_direct() && igetival("indisk") > 0)
        delintf();
    retmark();
    return conv != 0;
}

} // namespace zam
