// A frozen-grid reference for the XC Hessian: the exchange-correlation
// energy, its gradient and the XC Fock matrices at a fixed density matrix,
// with the grid points and weights of the reference geometry held fixed
// while the basis functions move with their atoms. Written with dense loops
// over all functions, apart from the kernels it checks, so that central
// differences of its gradient and Fock matrices are independent references
// for the Hessian terms and derivative Fock matrices of the quadrature
// drivers with fixed weights.
//
// The job is a converged SCF of the program itself, run in this process; its
// density stays fixed while the functional is switched (use_functional).
// Results are split by grid centre, so that a subset of grids (a batch mode
// of the drivers) is a sum over centres.
#pragma once

#include "../ftc/ftc_deck.hpp"
#include "common/test_scratch.hpp"
#include "core/elements.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "dft/dftsetup.hpp"
#include "dft/functionals.hpp"
#include "dft/hessian/hessdft.hpp"
#include "dft/hessian/xcdrv2.hpp"
#include "dft/lebedev.hpp"
#include "driver/cards.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gridwords.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace frozengrid {

namespace fs = std::filesystem;
using i64 = std::int64_t;

inline constexpr int control_unit = 1;

struct Functional {
    const char* name;
    std::int32_t number;
};
inline constexpr Functional svwn{"svwn", 2}, blyp{"blyp", 9}, pbe{"pbe", 18}, b3lyp{"b3lyp", 20};

// Geometries kept in place (no reorientation) and without symmetry.
inline const std::string water = "geom=zam symm=0 noor nocm\n"
                                  "O   0.0507923899  -0.0586500000   0.0879750000\n"
                                  "H  -0.0138695597   0.8903544357  -0.0240227821\n"
                                  "H  -0.3924695597  -0.4211544357  -0.6797772179\n\n";
// A 4-atom molecule without symmetry: ammonia with one hydrogen moved.
inline const std::string ammonia_c1 = "geom=zam symm=0 noor nocm\n"
                                      "n    0.010000    0.020000    0.113000\n"
                                      "h    0.957700    0.030000   -0.243700\n"
                                      "h   -0.448850    0.832072   -0.283700\n"
                                      "h   -0.498850   -0.802072   -0.203700\n\n";
inline const std::string amidogen = "geom=zam symm=0 noor nocm mult=2\n"
                                    "n    0.010000    0.000000    0.140000\n"
                                    "h    0.030000    0.800000   -0.430000\n"
                                    "h   -0.020000   -0.810000   -0.420000\n\n";
// The ammonia cation doublet, C1.
inline const std::string ammonium_c1 = "geom=zam symm=0 noor nocm char=1 mult=2\n"
                                       "n    0.010000    0.020000    0.063000\n"
                                       "h    0.997700    0.030000   -0.143700\n"
                                       "h   -0.468850    0.862072   -0.183700\n"
                                       "h   -0.518850   -0.832072   -0.103700\n\n";

// The job of a converged SCF, left running, with its densities (beta empty
// for a closed shell) also published as ldensi/ldensB.
struct Job {
    i64 na = 0, ncf = 0, ntri = 0;
    bool open = false;
    std::vector<double> da, db;
    fs::path dir;
};

inline Job converge(const std::string& geometry, bool open, const char* scf_words = "dft=blyp thre=6")
{
    Job j;
    j.dir = zamtest::test_scratch_directory();
    const fs::path deck = j.dir / "scf.inp";
    std::ofstream(deck) << geometry << "basis=6-31g*\nscf " << scf_words << "\nstop\n";
    ftcdeck::begin(deck, j.dir, [&](const std::string& word) {
        if (word != "scf ")
            return false;
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        return true;
    });
    j.open = open;
    j.na = zam::igetival("na") - zam::igetival("ndum");
    j.ncf = zam::igetival("ncf");
    j.ntri = j.ncf * (j.ncf + 1) / 2;
    j.da.resize(std::size_t(j.ntri));
    zam::rea(j.da, j.ntri, 4, open ? "dena_uhf" : "den0_rhf");
    const i64 ia = zam::getmem(j.ntri);
    std::copy(j.da.begin(), j.da.end(), zam::work_span(ia, j.ntri).begin());
    zam::setival("ldensi", std::int32_t(ia));
    if (open) {
        j.db.resize(std::size_t(j.ntri));
        zam::rea(j.db, j.ntri, 4, "denb_uhf");
        const i64 ib = zam::getmem(j.ntri);
        std::copy(j.db.begin(), j.db.end(), zam::work_span(ib, j.ntri).begin());
        zam::setival("ldensB", std::int32_t(ib));
    }
    return j;
}

struct JobEnd {
    ~JobEnd() { ftcdeck::finish(); }
};

inline void set_control(std::string_view key, int type, i64 ival)
{
    zam::io::open_unit(control_unit, zam::jobfile(".control"), zam::io::Status::Old);
    zam::wrcntrl(control_unit, i64(key.size()), key, type, ival, 0.0, {});
    zam::io::close_unit(control_unit);
}

// Selects the functional for both the control file and the mix.
inline void use_functional(const Functional& f)
{
    double fraction = 0.0;
    zam::dftfunset(5, 6, f.number, fraction);
    set_control("$dft", zam::cntrl::integer, f.number);
}

// The tables every quadrature of the job shares, and the arguments of the
// Hessian drivers (no symmetry: every grid whole).
struct Tables {
    std::int32_t na = 0, ncs = 0, ncf = 0;
    std::vector<double> xyz, rdist, aij, nndist, xang, wang, points, weights, factors, amin, scratch;
    std::vector<std::int32_t> z, atom_of;
    zam::BasdatTable basdat;
    zam::InxTable inx;
    zam::GridWords grid;

    explicit Tables(const Job& j)
    {
        na = std::int32_t(j.na);
        ncf = std::int32_t(j.ncf);
        xyz.resize(std::size_t(3 * na));
        z.resize(std::size_t(na));
        zam::getnucxyz(na, xyz, z);
        const i64 nsh = zam::igetival("nsh");
        ncs = std::int32_t(zam::igetival("ncs"));
        rdist.resize(std::size_t(na * na));
        aij.resize(rdist.size());
        nndist.resize(std::size_t(na));
        xang.resize(3 * zam::lebedev_points);
        wang.resize(zam::lebedev_points);
        zam::beckeadj(na, xyz, z, nndist, rdist, aij, xang, wang);
        const i64 maxpts = i64(zam::grid_max_radial) * zam::grid_max_angular;
        points.resize(std::size_t(3 * maxpts));
        weights.resize(std::size_t(maxpts));
        factors.resize(std::size_t(nsh));
        amin.resize(std::size_t(ncs));
        basdat = zam::published_basdat();
        inx = zam::published_inx();
        zam::primnorm(ncs, basdat, inx, factors);
        zam::minexps(ncs, basdat, inx, amin);
        grid = zam::read_grid_words(control_unit, "test");
        atom_of.resize(std::size_t(ncf));
        zam::bfatoms(ncf, ncs, inx, atom_of);
    }

    zam::DftHessArgs hess_args(const Job& j, std::int32_t functional, double thrsh)
    {
        zam::DftHessArgs a;
        a.functional = functional;
        a.natom = na;
        a.xyz = xyz;
        a.iatno = z;
        a.nrad = grid.nrad;
        a.nang = grid.nang;
        a.factor = grid.factor;
        a.rdist = rdist;
        a.aij = aij;
        a.xang = xang;
        a.wang = wang;
        a.points = points;
        a.weights = weights;
        a.thrsh = thrsh;
        a.ncf = ncf;
        a.ncs = ncs;
        a.basdat = basdat;
        a.inx = inx;
        a.factors = factors;
        a.amin = amin;
        a.atom_of = atom_of;
        a.dens = j.da;
        a.dens_b = j.db;
        scratch.assign(std::size_t(zam::dfthess_scratch(j.open, functional, ncf, na, 50)), 0.0);
        a.scratch = scratch;
        return a;
    }

    // The grid of one centre, as the drivers build it.
    void centre_grid(std::int32_t centre, std::vector<double>& p, std::vector<double>& w)
    {
        std::vector<double> dist(static_cast<std::size_t>(na)), cell(static_cast<std::size_t>(na));
        std::vector<std::int32_t> list(static_cast<std::size_t>(na));
        std::int32_t nang = grid.nang, npts = 0;
        zam::atomgrid(na, xyz, z, grid.nrad, nang, grid.factor, 0, dist, cell, list, rdist, aij, centre, xang, wang,
                      npts, points, weights);
        p.assign(points.begin(), points.begin() + 3 * npts);
        w.assign(weights.begin(), weights.begin() + npts);
    }
};

// What the drivers give for one pass over a list of centres.
struct DriverResult {
    std::vector<double> H, fda, fdb;
    double electrons = 0.0;
};

// kernel_thrsh: the kernels' own screening threshold (negative: thrsh).
inline DriverResult run_drivers(const Job& j, Tables& t, std::int32_t functional, double thrsh, std::int32_t first,
                                std::int32_t last, const std::vector<std::int32_t>& centres,
                                double kernel_thrsh = -1.0)
{
    zam::DftHessArgs a = t.hess_args(j, functional, thrsh);
    a.kernel_thrsh = kernel_thrsh;
    DriverResult r;
    const i64 n3 = 3 * j.na;
    const i64 natb = i64(last) - first + 1;
    r.H.assign(std::size_t(n3 * n3), 0.0);
    r.fda.assign(std::size_t(3 * natb * j.ntri), 0.0);
    if (j.open)
        r.fdb.assign(r.fda.size(), 0.0);
    std::int32_t flag = 1;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (i + 1 == centres.size() && i > 0)
            flag = -1;
        if (j.open)
            zam::DFTHessU(a, centres[i], first, last, r.fda, r.fdb, r.H, r.electrons, flag);
        else
            zam::DFTHessC(a, centres[i], first, last, r.fda, r.H, r.electrons, flag);
    }
    return r;
}

// Per centre: E_xc, its gradient (3N) and the XC Fock matrices (packed,
// alpha and beta; closed: the one matrix of the total density).
struct CentreValues {
    double exc = 0.0;
    std::vector<double> grad, fa, fb;
};

// The frozen grids of all centres, evaluated with the basis functions on
// the atoms at `xyz` (bohr).
inline std::vector<CentreValues> evaluate(const Job& j, Tables& t, std::int32_t functional,
                                          std::span<const double> xyz)
{
    const i64 ncf = j.ncf, na = j.na;
    const bool open = j.open;
    const bool gga = functional >= 4;
    const int ns = open ? 2 : 1;
    // P = D (closed, total) or 2 D_s: rho_s = 1/2 sum P phi phi.
    std::array<std::vector<double>, 2> P;
    for (int s = 0; s < ns; ++s) {
        P[std::size_t(s)].assign(std::size_t(ncf * ncf), 0.0);
        const std::vector<double>& d = s == 0 ? j.da : j.db;
        for (i64 i = 0; i < ncf; ++i)
            for (i64 k = 0; k <= i; ++k) {
                const double v = (open ? 2.0 : 1.0) * d[std::size_t(i * (i + 1) / 2 + k)];
                P[std::size_t(s)][std::size_t(i * ncf + k)] = v;
                P[std::size_t(s)][std::size_t(k * ncf + i)] = v;
            }
    }
    constexpr int second_at[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    const i64 nb = 50;
    std::vector<double> v(std::size_t(nb * ncf)), g(std::size_t(3 * nb * ncf)), h(std::size_t(6 * nb * ncf));
    std::vector<double> rho(static_cast<std::size_t>(nb)), rho_b(static_cast<std::size_t>(nb)),
        ga(static_cast<std::size_t>(3 * nb)), gb(static_cast<std::size_t>(3 * nb));
    std::array<std::vector<double>, zam::xc2o::size> store;
    zam::OpenXcArrays orec{};
    zam::ClosedXcArrays crec{};
    for (std::size_t e = 0; e < store.size(); ++e) {
        store[e].assign(std::size_t(nb), 0.0);
        orec[e] = store[e];
        if (e < crec.size())
            crec[e] = store[e];
    }
    std::vector<CentreValues> out(static_cast<std::size_t>(na));
    std::vector<double> pts, wts;
    
    for (std::int32_t c = 1; c <= na; ++c) {
        CentreValues& cv = out[std::size_t(c - 1)];
        cv.grad.assign(std::size_t(3 * na), 0.0);
        cv.fa.assign(std::size_t(j.ntri), 0.0);
        cv.fb.assign(open ? std::size_t(j.ntri) : 0, 0.0);
        t.centre_grid(c, pts, wts);
        const i64 npts = i64(wts.size());
        for (i64 p0 = 0; p0 < npts; p0 += nb) {
            const std::int32_t m = std::int32_t(std::min(nb, npts - p0));
            std::fill(v.begin(), v.end(), 0.0);
            std::fill(g.begin(), g.end(), 0.0);
            std::fill(h.begin(), h.end(), 0.0);
            const std::span<const double> bp(pts.data() + 3 * p0, std::size_t(3 * m));
            const std::span<const double> bw(wts.data() + p0, std::size_t(m));
            zam::AODer2(m, t.ncs, std::int32_t(ncf), bp, xyz, t.factors, t.basdat, t.inx, 100.0, t.amin, v, g, h);
            for (i64 q = 0; q < m; ++q) {
                const double* vq = v.data() + q * ncf;
                const double* gq = g.data() + 3 * q * ncf;
                for (int s = 0; s < ns; ++s) {
                    double r = 0.0, gr[3] = {0.0, 0.0, 0.0};
                    for (i64 mu = 0; mu < ncf; ++mu)
                        for (i64 nu = 0; nu < ncf; ++nu) {
                            const double pv = P[std::size_t(s)][std::size_t(mu * ncf + nu)];
                            r += 0.5 * pv * vq[mu] * vq[nu];
                            for (int k = 0; k < 3; ++k)
                                gr[k] += pv * vq[nu] * gq[3 * mu + k];
                        }
                    (s == 0 ? rho : rho_b)[std::size_t(q)] = open ? r : 2.0 * r;
                    for (int k = 0; k < 3; ++k)
                        (s == 0 ? ga : gb)[std::size_t(3 * q + k)] = gr[k];
                }
            }
            double exc = 0.0, electrons = 0.0;
            if (open)
                zam::xcdrv2o(functional, m, 1.0e-12, rho, rho_b, ga, gb, bw, orec, exc, electrons, {}, 0);
            else
                zam::xcdrv2c(functional, m, 1.0e-12, rho, ga, bw, crec, exc, electrons, {}, 0);
            cv.exc += exc;
            for (i64 q = 0; q < m; ++q) {
                const double w = bw[std::size_t(q)];
                const std::size_t qq = std::size_t(q);
                double ws[2] = {0.0, 0.0}, gs[2][3] = {{0, 0, 0}, {0, 0, 0}};
                if (!open) {
                    using namespace zam::xc2c;
                    ws[0] = w * store[vra][qq];
                    if (gga)
                        for (int k = 0; k < 3; ++k)
                            gs[0][k] = 2.0 * w * (store[vgaa][qq] + 0.5 * store[vgab][qq]) * ga[3 * qq + k];
                } else {
                    using namespace zam::xc2o;
                    ws[0] = w * store[vra][qq];
                    ws[1] = w * store[vrb][qq];
                    if (gga)
                        for (int k = 0; k < 3; ++k) {
                            gs[0][k] = w * (2.0 * store[vgaa][qq] * ga[3 * qq + k] + store[vgab][qq] * gb[3 * qq + k]);
                            gs[1][k] = w * (2.0 * store[vgbb][qq] * gb[3 * qq + k] + store[vgab][qq] * ga[3 * qq + k]);
                        }
                }
                const double* vq = v.data() + q * ncf;
                const double* gq = g.data() + 3 * q * ncf;
                const double* hq = h.data() + 6 * q * ncf;
                for (int s = 0; s < ns; ++s) {
                    std::vector<double>& f = s == 0 ? cv.fa : cv.fb;
                    for (i64 mu = 0; mu < ncf; ++mu)
                        for (i64 nu = 0; nu <= mu; ++nu) {
                            double x = ws[s] * vq[mu] * vq[nu];
                            for (int k = 0; k < 3; ++k)
                                x += gs[s][k] * (vq[mu] * gq[3 * nu + k] + vq[nu] * gq[3 * mu + k]);
                            f[std::size_t(mu * (mu + 1) / 2 + nu)] += x;
                        }
                    // dE/dA_k = scale sum_s [w_s drho_s + g_s . dgrd_s]
                    const std::vector<double>& Ps = P[std::size_t(s)];
                    for (i64 mu = 0; mu < ncf; ++mu) {
                        double sm = 0.0, tm[3] = {0.0, 0.0, 0.0};
                        for (i64 nu = 0; nu < ncf; ++nu) {
                            const double pv = Ps[std::size_t(mu * ncf + nu)];
                            sm += pv * vq[nu];
                            for (int k = 0; k < 3; ++k)
                                tm[k] += pv * gq[3 * nu + k];
                        }
                        const i64 A = t.atom_of[std::size_t(mu)] - 1;
                        for (int k = 0; k < 3; ++k) {
                            double d = -ws[s] * gq[3 * mu + k] * sm;
                            for (int cc = 0; cc < 3; ++cc)
                                d -= gs[s][cc] * (sm * hq[6 * mu + second_at[k][cc]] + gq[3 * mu + k] * tm[cc]);
                            cv.grad[std::size_t(3 * A + k)] += (open ? 1.0 : 2.0) * d;
                        }
                    }
                }
            }
        }
    }
    return out;
}

// Central differences, step h (bohr), of the per-centre gradient and Fock
// matrices along every atom coordinate: dgrad[c][(3N) x (3N), column =
// displaced coordinate], dfa[c][coordinate][ntri] (dfb likewise).
struct Differences {
    std::vector<std::vector<double>> dgrad;
    std::vector<std::vector<std::vector<double>>> dfa, dfb;
    std::vector<double> exc; // per centre at the reference geometry
    std::vector<std::vector<double>> grad;
    std::vector<std::vector<double>> dexc; // per centre: differences of E_xc (3N)
};

// Central differences with steps h and h/2 combined (Richardson): the
// core functions' curvature makes the O(h^2) error of one step visible.
inline Differences differences(const Job& j, Tables& t, std::int32_t functional, double step = 2.0e-4)
{
    const i64 n3 = 3 * j.na;
    Differences d;
    d.dgrad.assign(std::size_t(j.na), std::vector<double>(std::size_t(n3 * n3), 0.0));
    d.dfa.assign(std::size_t(j.na), std::vector<std::vector<double>>(std::size_t(n3)));
    d.dfb = d.dfa;
    d.dexc.assign(std::size_t(j.na), std::vector<double>(std::size_t(n3), 0.0));
    const std::vector<CentreValues> ref = evaluate(j, t, functional, t.xyz);
    for (const CentreValues& c : ref) {
        d.exc.push_back(c.exc);
        d.grad.push_back(c.grad);
    }
    const auto combine = [](double wide, double narrow) { return (4.0 * narrow - wide) / 3.0; };
    for (i64 q = 0; q < n3; ++q) {
        std::array<std::vector<CentreValues>, 4> at;
        const std::array<double, 4> shifts{step, -step, 0.5 * step, -0.5 * step};
        for (std::size_t k = 0; k < 4; ++k) {
            std::vector<double> x = t.xyz;
            x[std::size_t(q)] += shifts[k];
            at[k] = evaluate(j, t, functional, x);
        }
        for (i64 c = 0; c < j.na; ++c) {
            const std::size_t cc = std::size_t(c);
            const CentreValues &p1 = at[0][cc], &m1 = at[1][cc], &p2 = at[2][cc], &m2 = at[3][cc];
            d.dexc[cc][std::size_t(q)] = combine((p1.exc - m1.exc) / (2.0 * step), (p2.exc - m2.exc) / step);
            for (i64 r = 0; r < n3; ++r) {
                const std::size_t rr = std::size_t(r);
                d.dgrad[cc][std::size_t(q * n3 + r)] =
                    combine((p1.grad[rr] - m1.grad[rr]) / (2.0 * step), (p2.grad[rr] - m2.grad[rr]) / step);
            }
            std::vector<double>& fa = d.dfa[cc][std::size_t(q)];
            fa.resize(p1.fa.size());
            for (std::size_t e = 0; e < fa.size(); ++e)
                fa[e] = combine((p1.fa[e] - m1.fa[e]) / (2.0 * step), (p2.fa[e] - m2.fa[e]) / step);
            std::vector<double>& fb = d.dfb[cc][std::size_t(q)];
            fb.resize(p1.fb.size());
            for (std::size_t e = 0; e < fb.size(); ++e)
                fb[e] = combine((p1.fb[e] - m1.fb[e]) / (2.0 * step), (p2.fb[e] - m2.fb[e]) / step);
        }
    }
    return d;
}

// The worst difference relative to the largest reference value: the upper
// atom blocks (A <= B) of a Hessian against the sum over `centres` of the
// differences of their gradients.
inline double hessian_deviation(const Job& j, const std::vector<double>& H, const Differences& d,
                                const std::vector<std::int32_t>& centres)
{
    const i64 n3 = 3 * j.na;
    double worst = 0.0, scale = 0.0;
    for (i64 col = 0; col < n3; ++col)
        for (i64 row = 0; row < n3; ++row) {
            if (row / 3 > col / 3)
                continue;
            double ref = 0.0;
            for (std::int32_t c : centres)
                ref += d.dgrad[std::size_t(c - 1)][std::size_t(col * n3 + row)];
            scale = std::max(scale, std::fabs(ref));
            worst = std::max(worst, std::fabs(H[std::size_t(col * n3 + row)] - ref));
        }
    return worst / scale;
}

// The same for a derivative Fock array of the pass first..last.
inline double fock_deviation(const Job& j, const std::vector<double>& fd,
                             const std::vector<std::vector<std::vector<double>>>& dfd, std::int32_t first,
                             std::int32_t last, const std::vector<std::int32_t>& centres)
{
    const i64 natb = i64(last) - first + 1;
    double worst = 0.0, scale = 0.0;
    for (i64 e = 0; e < j.ntri; ++e)
        for (i64 a = 0; a < natb; ++a)
            for (i64 k = 0; k < 3; ++k) {
                const i64 q = 3 * (first - 1 + a) + k;
                double ref = 0.0;
                for (std::int32_t c : centres)
                    ref += dfd[std::size_t(c - 1)][std::size_t(q)][std::size_t(e)];
                scale = std::max(scale, std::fabs(ref));
                worst = std::max(worst, std::fabs(fd[std::size_t((e * natb + a) * 3 + k)] - ref));
            }
    return worst / scale;
}

} // namespace frozengrid
