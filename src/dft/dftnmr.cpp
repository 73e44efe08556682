// The GIAO exchange-correlation quadrature of one atom (see dftnmr.hpp). The
// scratch block is carved into the batch arrays in one fixed layout; integer
// lists share the block's words. Packed triangles are 1-based by rows.
#include "dft/dftnmr.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/carver.hpp"
#include "dft/densities.hpp"
#include "dft/dftsetup.hpp"
#include "dft/gridsymm.hpp"
#include "dft/lebedev.hpp"
#include "dft/xcdrv.hpp"
#include "dft/xcupdate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int report_unit = 6;

// Phase times of the atom in hand.
struct PhaseTimes {
    double grid = 0.0, aos = 0.0, density = 0.0, derivs = 0.0, potential = 0.0, integration = 0.0;
};

// These are views only: every span points into the caller's scratch block and is reused by each
// batch. Spans whose feature is switched off stay empty, so code that reads them must test the
// same flags that carve was given.
struct BatchArrays {
    std::span<double> aov;
    std::span<std::int32_t> functions;
    // One entry more than there are points: the functions of point i (from 0) sit at starts[i] up
    // to, but not including, starts[i + 1], in both the packed values and the function list.
    std::span<std::int32_t> starts;
    std::span<double> pointmax;
    std::span<double> rho;
    std::span<double> psi;
    std::span<double> v;
    std::span<double> eps;
    // Point numbers from 1 within the batch, filled by potstoc. v and vg follow this shortened
    // order after it, while weights, rho, eps and the orbital values stay indexed by point.
    std::span<std::int32_t> kept;
    std::span<double> aog, grad, vg, work; // gradient-corrected only
    std::span<double> psi_vir, rho_vir;    // Malkin only
};

// DFTNMRC runs this twice, first on an empty Carver to measure the layout and then on the real
// scratch. Both runs must take the same pieces in the same order, so a new array belongs here and
// also in the count of dftnmr_words.
BatchArrays carve(Carver& c, bool gga, bool malkin, i64 n, i64 ncf, i64 nmo)
{
    BatchArrays s;
    s.aov = c.take(n * ncf);
    s.functions = c.take_int(n * ncf);
    s.starts = c.take_int(n + 1);
    s.pointmax = c.take(n);
    s.rho = c.take(n);
    s.psi = c.take(n * nmo);
    s.v = c.take(n);
    s.eps = c.take(n);
    s.kept = c.take_int(n);
    if (gga) {
        s.aog = c.take(3 * n * ncf);
        s.grad = c.take(3 * n);
        s.vg = c.take(3 * n);
        s.work = c.take(3 * nmo);
    }
    if (malkin) {
        s.psi_vir = c.take(n * (ncf - nmo));
        s.rho_vir = c.take(n);
    }
    return s;
}

void print_times(const PhaseTimes& t)
{
    io::write_line(report_unit, "");
    io::writef(report_unit,
               "(' Time taken to calculate grid: ',F7.2/' Time to calculate & sort AOs: ',F7.2/"
               "' Time to calculate density:    ',F7.2/' Time to calculate den.derivs: ',F7.2/"
               "' Time to evaluate potential:   ',F7.2/' Time numerical integration:   ',F7.2)",
               t.grid, t.aos, t.density, t.derivs, t.potential, t.integration);
    io::write_line(report_unit, "");
}

} // namespace

// Needs dftsetup to have run, since it reads the block positions stored there. The index of each
// control word must match the order of reservation in dftsetup, and natom is the count without
// dummy atoms that sized the pair tables.
void dftnmr_tables(DftNmrArgs& args, std::int64_t natom, std::int64_t nsh, std::int64_t ncs)
{
    const DftCtl& ctl = dftctl();
    const i64 maxpts = i64(grid_max_radial) * grid_max_angular;
    args.rdist = work_span(ctl.word[0], natom * natom);
    args.aij = work_span(ctl.word[1], natom * natom);
    args.nndist = work_span(ctl.word[2], natom);
    args.xang = work_span(ctl.word[3], 3 * lebedev_points);
    args.wang = work_span(ctl.word[4], lebedev_points);
    args.factors = work_span(ctl.word[5], nsh);
    args.amin = work_span(ctl.word[6], ncs);
    args.points = work_span(ctl.word[7], 3 * maxpts);
    args.weights = work_span(ctl.word[8], maxpts);
}

// A closed formula for the layout of carve. With 50 points, 100 functions and 20 orbitals a local
// functional gives 200 + 1000 + 10000 + 1 = 11201 words. Gradients add 15000 + 300 + 60 = 15360,
// and the Malkin arrays add 50 * 81 = 4050, which is 80 virtual orbitals plus one density per
// point.
std::int64_t dftnmr_words(std::int32_t functional, std::int64_t nbatch, std::int64_t ncf, std::int64_t nmo,
                          bool malkin)
{
    const i64 b = nbatch;
    i64 words = 4 * b + b * nmo + 2 * ncf * b + 1;
    if (functional >= 4)
        words += 3 * ncf * b + 6 * b + 3 * nmo;
    if (malkin)
        words += b * (ncf - nmo + 1);
    return words;
}

// Walks the kept points and, for each, the pairs of functions that are present there, so the cost
// follows the packed lists and not ncf squared. The function numbers of a point must ascend: the
// inner loop stops at k = j and relies on l[k] <= l[j] to stay in the lower triangle.
void xcrmat(std::int32_t functional, std::int32_t count, std::span<const double> w, std::span<const double> v,
            std::span<const double> vg, std::span<const std::int32_t> n, std::span<const double> vp,
            std::span<const double> gp, std::span<const std::int32_t> l, std::span<const std::int32_t> p,
            std::span<const double> pts, double thrsh, std::int64_t t, std::span<double> m)
{
    const bool gga = functional >= 4;
    double* const mx = m.data();
    double* const my = mx + t;
    double* const mz = my + t;
    for (std::int32_t c = 0; c < count; ++c) {
        // Two index systems meet here: c runs over kept points, point is the number in the batch
        // from 1. With p = {1, 3}, the second pass reads v[1] but w[2], the coordinates from
        // pts[6], and the functions from n[2] to n[3].
        const std::size_t point = std::size_t(p[std::size_t(c)]);
        const std::size_t first = std::size_t(n[point - 1]);
        const std::size_t last = std::size_t(n[point]);
        const double weight = w[point - 1];
        const double wv = weight * v[std::size_t(c)];
        const double rx = pts[3 * (point - 1)], ry = pts[3 * (point - 1) + 1], rz = pts[3 * (point - 1) + 2];
        if (!gga) {
            for (std::size_t j = first; j < last; ++j) {
                const double s = wv * vp[j];
                // Written as a negated comparison so that a NaN term is skipped too and never
                // reaches the matrix.
                if (!(std::abs(s) > thrsh))
                    continue;
                const i64 mu = l[j];
                // The extra -1 turns the packed position from 1 into an offset from 0. For mu = 3
                // and nu = 2, row is 3 - 1 = 2 and the element is at 4, the fifth of the triangle.
                const i64 row = mu * (mu - 1) / 2 - 1;
                for (std::size_t k = first; k <= j; ++k) {
                    const double q = s * vp[k];
                    const i64 at = row + l[k];
                    mx[at] += rx * q;
                    my[at] += ry * q;
                    mz[at] += rz * q;
                }
            }
            continue;
        }
        // The weight is folded into the gradient potential once here, so the terms below must not
        // apply it again.
        const double gx = weight * vg[3 * std::size_t(c)];
        const double gy = weight * vg[3 * std::size_t(c) + 1];
        const double gz = weight * vg[3 * std::size_t(c) + 2];
        for (std::size_t j = first; j < last; ++j) {
            const double phi = vp[j];
            // Holds the potential term and the half of the product rule that differentiates the
            // row function. Multiplied by phi_nu below, it gives both for the pair.
            const double s = wv * phi + gx * gp[3 * j] + gy * gp[3 * j + 1] + gz * gp[3 * j + 2];
            if (!(std::abs(s) > thrsh))
                continue;
            const i64 mu = l[j];
            const i64 row = mu * (mu - 1) / 2 - 1;
            const double ax = gx * phi, ay = gy * phi, az = gz * phi;
            for (std::size_t k = first; k <= j; ++k) {
                // The first part is the other half of the product rule, with the gradient on the
                // column function. The sum q is what each position component multiplies; the bare
                // G_k phi_mu phi_nu term is added apart from it, as it carries no position factor.
                const double q = (gx * gp[3 * k] + gy * gp[3 * k + 1] + gz * gp[3 * k + 2]) * phi + s * vp[k];
                const i64 at = row + l[k];
                mx[at] += rx * q + ax * vp[k];
                my[at] += ry * q + ay * vp[k];
                mz[at] += rz * q + az * vp[k];
            }
        }
    }
}

// Works point by point as an outer product of squared virtual and squared occupied orbitals. Both
// orbital arrays cover the whole batch, not just the kept points, so they are addressed by point
// number.
void xcmalkin(std::int32_t count, std::span<const std::int32_t> p, std::span<const double> w,
              std::span<const double> rho, std::span<const double> e, std::span<const double> v, bool v_by_point,
              std::int32_t nocc, std::span<const double> psi_occ, std::int32_t nvir, std::span<const double> psi_vir,
              std::span<double> malkin)
{
    for (std::int32_t c = 0; c < count; ++c) {
        const std::size_t point = std::size_t(p[std::size_t(c)]) - 1;
        const double density = rho[point];
        // A point without density carries no orbital either: its share is
        // zero, not 0/0.
        if (!(density > 0.0))
            continue;
        // After potstoc the potential is in kept order; after a fresh xcdrvc call it is in point
        // order. The wrong choice would pair the energy of one point with the potential of
        // another.
        const double potential = v_by_point ? v[point] : v[std::size_t(c)];
        // With w = 0.5, e = -0.6, v = -0.8 and a density of 0.2 the factor is 2 * 0.5 * 0.2 / 0.2
        // = 1.
        const double factor = 2.0 * w[point] * (e[point] - potential) / density;
        const double* occ = psi_occ.data() + point * std::size_t(nocc);
        const double* vir = psi_vir.data() + point * std::size_t(nvir);
        for (std::int32_t i = 0; i < nocc; ++i) {
            const double fi = factor * occ[i] * occ[i];
            double* column = malkin.data() + std::size_t(i) * std::size_t(nvir);
            for (std::int32_t a = 0; a < nvir; ++a)
                column[a] += fi * vir[a] * vir[a];
        }
    }
}

// Builds the grid of one atom, then takes it batch by batch through function values, packing,
// orbitals and density, potential, and the sums into M and the Malkin matrix. The steps depend on
// order, as several overwrite their input. Results are added, so the caller must clear both
// matrices before the first atom.
void DFTNMRC(const DftNmrArgs& a, std::int32_t centre, std::int32_t& flag)
{
    const bool last_call = flag == -1;
    if (flag == 1)
        flag = 0;
    // For thrsh = 1e-10 this gives thint = 1e-6 for function values and the potential, and a
    // cutoff of about 23.03 for exponents.
    const double thint = 0.1 * std::sqrt(a.thrsh);
    const double cutoff = -std::log(a.thrsh);
    if (a.iprint > 2) {
        const std::array<io::FmtValue, 4> line{"** DFT thresholds  thrsh:", a.thrsh, " thint:", thint};
        io::write_line(report_unit, io::list_directed(line));
    }

    const bool malkin = a.malk != 0;
    // Gradients serve the functional, and also a gradient-corrected one of
    // the correction behind a local SCF functional.
    const bool gga = a.functional >= 4 || (malkin && a.malk >= 4);
    const i64 n = a.nbatch;
    const i64 ncf = a.ncf;
    const i64 nmo = a.nmo;
    const i64 nvir = ncf - nmo;
    const i64 t = ncf * (ncf + 1) / 2;
    // Sizes are tested before anything is written. No virtual orbitals at all (nvir = 0) is
    // accepted, but at least one occupied one is required; the virtual and Malkin arrays matter
    // only when the correction is on.
    if (nmo < 1 || nvir < 0 || n < 1 || i64(a.m.size()) < 3 * t ||
        i64(a.occupied.size()) < nmo * ncf || (malkin && (i64(a.virtuals.size()) < nvir * ncf ||
                                                           i64(a.malkin.size()) < nvir * nmo)))
        fatalerr(1, "DFTNMRC", " orbital or result arrays do not fit the basis", ncf, nmo);
    Carver counter;
    carve(counter, gga, malkin, n, ncf, nmo);
    // The grid generator borrows the block's first 3 natom words as well.
    const i64 need = std::max({dftnmr_words(gga ? std::max(a.functional, a.malk) : a.functional, n, ncf, nmo, malkin),
                               counter.used(), 3 * i64(a.natom)});
    memcheck(std::min<i64>(a.memory, i64(a.scratch.size())), need, 8, "DFTNMRC");

    PhaseTimes times;
    std::int32_t npts = 0;
    {
        CpuStopwatch clock(times.grid);
        const std::size_t na = std::size_t(a.natom);
        std::int32_t nang = a.nang;
        // The three natom pieces at the front of scratch, the last viewed as integers, are free
        // again once the grid is made. This is why the batch arrays are carved only afterwards;
        // the grid itself lies in a.points and a.weights.
        atomgrid(a.natom, a.xyz, a.iatno, a.nrad, nang, a.factor, a.irad, a.scratch.subspan(0, na),
                 a.scratch.subspan(na, na),
                 {reinterpret_cast<std::int32_t*>(a.scratch.subspan(2 * na, na).data()), na}, a.rdist, a.aij, centre,
                 a.xang, a.wang, npts, a.points, a.weights, smallest_exponent(a.amin));
        if (a.nsym > 0) {
            const double* c = a.xyz.data() + 3 * std::size_t(centre - 1);
            gridsymm(a.natom, centre, c[0], c[1], c[2], a.nsym, a.ngener, a.codes, a.atom_map, npts, a.points,
                     a.weights);
        }
    }

    Carver carver(a.scratch);
    const BatchArrays s = carve(carver, gga, malkin, n, ncf, nmo);
    // The last batch may be short: 120 points in batches of 50 run as 50, 50 and 20. An atom left
    // without points skips the loop and adds nothing.
    for (i64 first = 0; first < npts; first += n) {
        const std::int32_t m = std::int32_t(std::min<i64>(n, npts - first));
        const std::span<const double> pts = a.points.subspan(std::size_t(3 * first), std::size_t(3 * m));
        const std::span<const double> w = a.weights.subspan(std::size_t(first), std::size_t(m));
        {
            CpuStopwatch clock(times.aos);
            // The array still holds the packed values of the previous batch, so the part used by
            // these m points is cleared first.
            std::fill_n(s.aov.begin(), m * ncf, 0.0);
            if (!gga) {
                AOVal(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov);
                // Packs in place, input and output being the same array. From here on aov can be
                // read only through starts and functions.
                aocomp0(m, a.ncf, thint, s.aov, s.starts, s.functions, s.aov, s.pointmax);
            } else {
                std::fill_n(s.aog.begin(), 3 * m * ncf, 0.0);
                AOGrad(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov, s.aog);
                aocompg(m, a.ncf, thint, s.aov, s.aog, s.starts, s.functions, s.aov, s.aog, s.pointmax);
            }
        }
        {
            CpuStopwatch clock(times.density);
            if (malkin)
                rhomo(m, a.ncf, s.starts, std::int32_t(nvir), a.virtuals, s.aov, s.functions, s.psi_vir, s.rho_vir);
            rhomo(m, a.ncf, s.starts, a.nmo, a.occupied, s.aov, s.functions, s.psi, s.rho);
            // Two electrons per occupied orbital. This must precede gradrhomo and the potential,
            // which both take the full density.
            for (std::int32_t i = 0; i < m; ++i)
                s.rho[std::size_t(i)] *= 2.0;
        }
        if (gga) {
            CpuStopwatch clock(times.derivs);
            std::fill_n(s.grad.begin(), 3 * m, 0.0);
            gradrhomo(m, a.ncf, a.thrsh, s.starts, a.nmo, a.occupied, s.aog, s.functions, s.rho, s.psi, s.work,
                      s.grad);
        }
        std::int32_t count = 0;
        {
            CpuStopwatch clock(times.potential);
            double exc = 0.0, electrons = 0.0;
            xcdrvc(a.functional, m, a.thrsh, 0, s.rho, s.grad, w, s.v, s.vg, exc, electrons, s.eps);
            // Shortens v and vg to the points that matter and sets kept and count. eps is not
            // passed, so it keeps its point order.
            potstoc(a.functional, 0, m, thint, 0, {}, {}, s.v, s.vg, s.kept, count);
        }
        CpuStopwatch clock(times.integration);
        // Must come before the correction's own functional is evaluated below, because that call
        // overwrites v and vg. It takes the SCF functional number, so a local one ignores
        // gradients computed only for the correction.
        xcrmat(a.functional, count, w, s.v, s.vg, s.starts, s.aov, s.aog, s.functions, s.kept, pts, a.thrsh, t, a.m);
        if (!malkin)
            continue;
        // When both functionals are the same, the shortened v of the SCF potential serves again.
        // Otherwise v is refilled in point order, and this flag tells xcmalkin which order it
        // gets; the kept list still comes from the SCF potential.
        const bool again = a.malk != a.functional;
        if (again) {
            // The correction's own functional, over the same points.
            const XcMix mix = xcmix();
            // The mix is shared state that xcdrvc is not handed as an argument, so it is swapped
            // just for this call and put back for the next batch.
            xcmix() = a.malk_mix;
            double exc = 0.0, electrons = 0.0;
            xcdrvc(a.malk, m, a.thrsh, 0, s.rho, s.grad, w, s.v, s.vg, exc, electrons, s.eps);
            xcmix() = mix;
        }
        xcmalkin(count, s.kept, w, s.rho, s.eps, s.v, again, a.nmo, s.psi, std::int32_t(nvir), s.psi_vir, a.malkin);
    }

    if (last_call && a.iprint > 1)
        print_times(times);
}

} // namespace zam
