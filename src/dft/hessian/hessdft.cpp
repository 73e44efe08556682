// HESSDFT and its grid-centre drivers (see hessdft.hpp). One work-array
// request holds the fixed arrays, the grid tables, the driver scratch, the
// Hessian set aside while the XC terms are collected, and the derivative
// Fock arrays of a pass. Integer arrays take one word per element.
#include "dft/hessian/hessdft.hpp"

#include "core/clocks.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "dft/carver.hpp"
#include "dft/densities.hpp"
#include "dft/dftsetup.hpp"
#include "dft/gridsymm.hpp"
#include "dft/hessian/gridcomp.hpp"
#include "dft/hessian/hesskern.hpp"
#include "dft/hessian/hesswdrv.hpp"
#include "dft/hessian/xcdrv2.hpp"
#include "dft/lebedev.hpp"
#include "geometry/symhelpers.hpp"
#include "integrals/setup/storage.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gridwords.hpp"
#include "jobfiles/lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Integrates the exchange-correlation part of the nuclear Hessian and of the derivative Fock
// matrices over atom-centred grids. HESSDFT sizes and takes one work block, splits the atoms into
// passes that fit it, and runs the grid driver for every unique centre in each pass. The driver
// builds the grid and takes it batch by batch through basis values, densities, functional
// derivatives, compaction and kernels, adding into the pass's Fock arrays and the shared Hessian.
// After a pass its Fock terms go to direct-access records; after the last one the Hessian is
// symmetrised and added to what the caller supplied. Sizing and carving must agree, because the
// same scratch words serve several steps in turn.
constexpr int control_unit = 1;
constexpr int report_unit = 6;
constexpr i64 batch_points = 50;
constexpr i64 max_grid_points = i64(grid_max_radial) * grid_max_angular;
// Absolute limit below which xchsym sets a completed Hessian element to exactly zero.
constexpr double symmetry_cutoff = 1.0e-7;

// The batch arrays of one driver call.
struct DriverScratch {
    std::span<double> aov, aog, aoh, aot;
    std::span<std::int32_t> iaofn, iaost, iptk;
    std::span<double> rho_a, rho_b, grad_a, grad_b, aomx, kernel;
    std::array<std::span<double>, xc2o::size> rec{};
};

// Lays out the batch arrays in one fixed order. It runs once on a counting Carver to find the size
// and once on the real scratch, so an array added here enters both the memory check and the
// layout.
template <bool Open> DriverScratch carve(Carver& c, std::int32_t functional, i64 ncf, i64 natom, i64 mxpt)
{
    const bool gga = functional >= 4;
    const i64 nb = mxpt * ncf;
    constexpr std::size_t nrec = Open ? std::size_t(xc2o::size) : std::size_t(xc2c::size);
    constexpr std::size_t nlocal = Open ? 5 : 2;
    DriverScratch s;
    s.aov = c.take(nb);
    // The factors 3, 6 and 10 are the numbers of distinct first, second and third Cartesian
    // derivatives of a function; third derivatives are needed just for functional numbers from 4
    // up.
    s.aog = c.take(3 * nb);
    s.aoh = c.take(6 * nb);
    if (gga)
        s.aot = c.take(10 * nb);
    s.iaofn = c.take_int(nb);
    // One entry more than there are points, so that the functions of a point can be delimited by
    // its own start and the next one.
    s.iaost = c.take_int(mxpt + 1);
    s.iptk = c.take_int(mxpt);
    s.rho_a = c.take(mxpt);
    if constexpr (Open)
        s.rho_b = c.take(mxpt);
    s.aomx = c.take(mxpt);
    // Without gradient terms the spans past the first 2 (closed) or 5 (open) stay empty. These
    // counts match what gridcompc and gridcompu move for functional numbers 1 to 3; changing one
    // side alone breaks the other.
    for (std::size_t e = 0; e < (gga ? nrec : nlocal); ++e)
        s.rec[e] = c.take(mxpt);
    if (gga) {
        s.grad_a = c.take(3 * mxpt);
        if constexpr (Open)
            s.grad_b = c.take(3 * mxpt);
    }
    s.kernel = c.take(hess_kernel_scratch(Open, ncf, natom));
    return s;
}

// Size of the layout that dft_hess carves, found by a dry run in the same order: batch arrays
// first, then the weight-derivative arrays when wghtd is 1.
template <bool Open> i64 driver_words(std::int32_t functional, i64 ncf, i64 natom, i64 mxpt, std::int32_t wghtd)
{
    Carver counter;
    carve<Open>(counter, functional, ncf, natom, mxpt);
    if (wghtd == 1)
        carve_weight_scratch(counter, Open, natom, mxpt, ncf * (ncf + 1) / 2);
    // The grid builder borrows 3 natom words before the batches start.
    return std::max(counter.used(), 3 * natom);
}

// Per-pass statistics of one driver (module-wide, one set per shell kind).
struct HessStatistics {
    double grid = 0.0, aos = 0.0, density = 0.0, derivs = 0.0, potential = 0.0, weights = 0.0, kernels = 0.0;
    HessKernelTimers kernel;
    i64 points = 0, kept = 0;
};
// The state outlives the calls so that times and point counts add up over the centres of a pass;
// closed and open shell keep separate sets. A driver call with flag 1 clears its set.
HessStatistics& statistics(bool open)
{
    static std::array<HessStatistics, 2> state;
    return state[open ? 1 : 0];
}

void print_statistics(const HessStatistics& s)
{
    io::writef(report_unit,
               "(/,' Time taken to calculate grid:   ',F7.2,/,' Time to calculate & sort AOs:   ',F7.2,/,"
               "' Time to calculate density:      ',F7.2,/,' Time to calculate den.derivs:   ',F7.2,/,"
               "' Time to evaluate potential:     ',F7.2,/,' Time weight derivatives:        ',F7.2,/,"
               "' Time numerical integration:     ',F7.2,/,' of which:',/,"
               "'      for density derivatives:   ',F7.2,/,'      for gradient invariant:    ',F7.2,/,"
               "'      for coefficients s and w   ',F7.2,/,'      for quadrature Fock:       ',F7.2,/,"
               "'      for quadrature Hessian:    ',F7.2,/,/,' Total number of grid points:    ',I8,/,"
               "' Number of contributing points:  ',I8,/)",
               s.grid, s.aos, s.density, s.derivs, s.potential, s.weights, s.kernels, s.kernel.t[0], s.kernel.t[1],
               s.kernel.t[2], s.kernel.t[3], s.kernel.t[4], s.points, s.kept);
    io::flush_unit(report_unit);
}

// Processes the grid of one centre for the atoms first..last. Results are added to fda, fdb, H and
// electrons, so the caller clears them beforehand. The flag is 1 on a pass's first centre and -1
// on its last, where the statistics are printed.
template <bool Open>
void dft_hess(const DftHessArgs& a, std::int32_t centre, std::int32_t first, std::int32_t last,
              std::span<double> fda, std::span<double> fdb, std::span<double> H, double& electrons,
              std::int32_t& flag)
{
    const std::string_view label = Open ? "DFTHessU" : "DFTHessC";
    HessStatistics& stat = statistics(Open);
    // Setting the flag to 0 through the reference lets the following centres of the pass
    // accumulate instead of clearing the statistics again.
    if (flag == 1) {
        stat = HessStatistics{};
        flag = 0;
    }
    const i64 N = a.natom;
    const i64 natpass = i64(last) - first + 1;
    if (natpass < 1 || natpass > N || first < 1 || last > N)
        fatalerr(1, label, "something is terrybly wrong", natpass, N);
    // Mode 1 means the pass holds all atoms, 2 a partial pass that includes the grid centre, 3 one
    // that does not. With five atoms and the pass 1..3, centre 2 gives mode 2 and centre 4 gives
    // mode 3.
    const int mode = natpass == N ? 1 : (centre >= first && centre <= last ? 2 : 3);

    const double thrsh = a.thrsh;
    // The cut on basis values and functional derivatives follows the square root of the density
    // threshold: thrsh = 1e-10 gives thint = 1e-6. The exponent cutoff is the x with exp(-x) =
    // thrsh, here about 23.03.
    const double thint = 0.1 * std::sqrt(thrsh);
    const double cutoff = -std::log(thrsh);
    if (a.printh >= 3) {
        const std::array<io::FmtValue, 4> line{"** DFT thresholds  thrsh:", thrsh, " thint:", thint};
        io::write_line(report_unit, io::list_directed(line));
    }
    const bool gga = a.functional >= 4;
    const i64 ncf = a.ncf;
    const i64 mxpt = a.mxpt;
    // Compares the scratch with the dry-run size before anything is written, since both the grid
    // builder and the carving below rely on that length.
    memcheck(i64(a.scratch.size()), driver_words<Open>(a.functional, ncf, N, mxpt, a.wghtd), 8, label);

    std::int32_t npts = 0;
    {
        // The stopwatches in this function are confined to small scopes so that each one charges
        // its own step and stops before the next begins.
        CpuStopwatch clock(stat.grid);
        const std::size_t n = std::size_t(N);
        // A local copy, so a change made by the grid builder cannot carry over to the next centre.
        std::int32_t nang = a.nang;
        // The builder borrows the first 3 natom words of scratch, the last third viewed as 32-bit
        // integers. This has to finish before the carving below hands the same words to the batch
        // arrays.
        atomgrid(a.natom, a.xyz, a.iatno, a.nrad, nang, a.factor, a.irad, a.scratch.subspan(0, n),
                 a.scratch.subspan(n, n),
                 {reinterpret_cast<std::int32_t*>(a.scratch.subspan(2 * n, n).data()), n}, a.rdist, a.aij, centre,
                 a.xang, a.wang, npts, a.points, a.weights,
                 smallest_exponent(a.amin.subspan(0, std::size_t(a.ncs))));
        // Symmetry is applied to the grid before the points are counted and cut into batches, so
        // both see the outcome.
        if (a.nsym > 0) {
            const double* c = a.xyz.data() + 3 * (centre - 1);
            gridsymm(a.natom, centre, c[0], c[1], c[2], a.nsym, a.ngener, a.codes, a.atom_map, npts, a.points,
                     a.weights);
        }
    }
    stat.points += npts;

    // Starts again at the first scratch word, overwriting what the grid builder left there. The
    // order must stay that of driver_words: batch arrays, then weight arrays.
    Carver carver(a.scratch);
    const DriverScratch s = carve<Open>(carver, a.functional, ncf, N, mxpt);
    const bool moving = a.wghtd == 1;
    const i64 ntri = ncf * (ncf + 1) / 2;
    const WeightScratch ws = moving ? carve_weight_scratch(carver, Open, N, mxpt, ntri) : WeightScratch{};
    // An empty span when the weights are held fixed; the functional dispatcher receives it
    // together with wghtd.
    const std::span<double> edens = moving ? ws.edens : std::span<double>{};
    ClosedXcArrays closed{};
    OpenXcArrays open{};
    // The record spans are copied, not their contents: closed and open refer to the carved
    // storage, so the compaction of a batch is what the kernels read.
    if constexpr (Open)
        open = s.rec;
    else
        std::copy_n(s.rec.begin(), xc2c::size, closed.begin());

    // Filled once per grid. The spans keep their place while their contents change with every
    // batch; just the kept count and the weights are set again inside the loop.
    HessKernelBatch batch;
    batch.list_start = s.iaost;
    batch.natom = a.natom;
    batch.first = first;
    batch.last = last;
    batch.centre = centre;
    batch.atom_of = a.atom_of;
    // A negative kernel_thrsh stands for the quadrature's own threshold.
    batch.thrsh = a.kernel_thrsh < 0.0 ? thrsh : a.kernel_thrsh;
    batch.dens_a = a.dens;
    batch.dens_b = a.dens_b;
    batch.grad_a = s.grad_a;
    batch.grad_b = s.grad_b;
    batch.values = s.aov;
    batch.gradients = s.aog;
    batch.second = s.aoh;
    batch.third = s.aot;
    batch.functions = s.iaofn;
    batch.pointmax = s.aomx;
    batch.kept = s.iptk;
    batch.scratch = s.kernel;
    HessKernelOut out{fda, fdb, H, &stat.kernel};
    // Opens the bracket that weight_grid_end closes after the last batch; it gets the Fock and
    // Hessian targets before any batch has added to them.
    if (moving)
        weight_grid_begin(mode, centre, N, ntri, fda, fdb, H, ws);

    // A grid without points still makes its one (empty) batch.
    i64 start = 0;
    do {
        // The last batch takes the remainder: 120 points with mxpt = 50 give batches of 50, 50 and
        // 20.
        const std::int32_t m = std::int32_t(std::min<i64>(mxpt, npts - start));
        const std::span<const double> pts = a.points.subspan(std::size_t(3 * start), std::size_t(3 * m));
        const std::span<const double> w = a.weights.subspan(std::size_t(start), std::size_t(m));
        {
            CpuStopwatch clock(stat.aos);
            // The arrays still hold the compacted values of the previous batch, so the part this
            // batch uses is cleared before the new basis values are formed.
            std::fill_n(s.aov.begin(), m * ncf, 0.0);
            std::fill_n(s.aog.begin(), 3 * m * ncf, 0.0);
            std::fill_n(s.aoh.begin(), 6 * m * ncf, 0.0);
            if (gga) {
                std::fill_n(s.aot.begin(), 10 * m * ncf, 0.0);
                AODer3(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov, s.aog, s.aoh,
                       s.aot);
                // Input and output are the same arrays: the compaction works in place, and from
                // here on values must be reached through the lists iaost and iaofn, no longer by
                // point and function number.
                aocomp3(m, a.ncf, thint, s.aov, s.aog, s.aoh, s.aot, s.iaost, s.iaofn, s.aov, s.aog, s.aoh, s.aot,
                        s.aomx);
            } else {
                AODer2(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov, s.aog, s.aoh);
                // The same in-place compaction without third derivatives, whose array was not
                // carved for these functionals.
                aocomp2(m, a.ncf, thint, s.aov, s.aog, s.aoh, s.iaost, s.iaofn, s.aov, s.aog, s.aoh, s.aomx);
            }
        }
        double exc = 0.0, batch_electrons = 0.0;
        std::int32_t nkept = 0;
        if constexpr (!Open) {
            {
                CpuStopwatch clock(stat.density);
                // The density comes first because the gradient step and the functional dispatcher
                // both take it as input.
                densc(m, a.ncf, s.iaost, a.dens, s.aov, s.iaofn, s.rho_a);
            }
            if (gga) {
                CpuStopwatch clock(stat.derivs);
                graddenc(m, a.ncf, thrsh, s.iaost, a.dens, s.aov, s.aog, s.iaofn, s.rho_a, s.grad_a);
            }
            CpuStopwatch clock(stat.potential);
            xcdrv2c(a.functional, m, thrsh, s.rho_a, s.grad_a, w, closed, exc, batch_electrons, edens, a.wghtd);
            // Compaction must follow the dispatcher at once: the kernels look at the first nkept
            // records and find the point of each through iptk. The weights and basis lists keep
            // their batch numbering.
            gridcompc(a.functional, m, thint, closed, s.iptk, nkept);
        } else {
            {
                CpuStopwatch clock(stat.density);
                densu(m, a.ncf, s.iaost, a.dens, a.dens_b, s.aov, s.iaofn, s.rho_a, s.rho_b);
            }
            if (gga) {
                CpuStopwatch clock(stat.derivs);
                // The first record array is free until the dispatcher fills it.
                const std::span<double> total = s.rec[xc2o::vra];
                // The gradient step takes the total density, so the two spins are added here. The
                // sum has done its work once graddenu returns, and xcdrv2o may then overwrite it.
                for (std::int32_t i = 0; i < m; ++i)
                    total[std::size_t(i)] = s.rho_a[std::size_t(i)] + s.rho_b[std::size_t(i)];
                graddenu(m, a.ncf, thrsh, s.iaost, a.dens, a.dens_b, s.aov, s.aog, s.iaofn, total, s.grad_a,
                         s.grad_b);
            }
            CpuStopwatch clock(stat.potential);
            xcdrv2o(a.functional, m, thrsh, s.rho_a, s.rho_b, s.grad_a, s.grad_b, w, open, exc, batch_electrons, edens,
                    a.wghtd);
            // The open-shell test adds the absolute values of both spins' derivatives, so a point
            // stays when either spin matters.
            gridcompu(a.functional, m, thint, open, s.iptk, nkept);
        }
        // Each grid's electrons count once, in the pass that holds its centre.
        if (mode != 3)
            electrons += batch_electrons;
        stat.kept += nkept;
        batch.nkept = nkept;
        // These are the uncompacted weights of the batch; a kept record k belongs to weight
        // iptk(k), not to weight k.
        batch.weights = w;
        if (moving) {
            {
                CpuStopwatch clock(stat.weights);
                // Runs before weight_kernel because it fills the weight arrays ws that the kernel
                // call receives.
                weight_derivatives(mode, m, {pts, w, a.xyz, a.aij, a.rdist}, batch, ws);
            }
            CpuStopwatch clock(stat.kernels);
            weight_kernel(mode, Open, a.functional, batch, closed, open, out, ws);
        } else {
            CpuStopwatch clock(stat.kernels);
            if constexpr (!Open) {
                // A pass without the grid's centre takes the cmpf kernels, the others the cmphf
                // kernels. The choice depends on the pass as well as the centre, so one grid can
                // take different kernels in different passes.
                if (mode == 3)
                    cmpf(a.functional, batch, closed, out);
                else
                    cmphf(a.functional, batch, closed, out);
            } else {
                if (mode == 3)
                    cmpfu(a.functional, batch, open, out);
                else
                    cmphfu(a.functional, batch, open, out);
            }
        }
        start += m;
    } while (start < npts);
    // Closes the bracket once all batches of the grid are in; it takes the same mode and targets
    // as weight_grid_begin.
    if (moving)
        weight_grid_end(mode, centre, N, ntri, fda, fdb, H, ws);

    if (flag == -1 && a.printh >= 1)
        print_statistics(stat);
}

// The defaults matter: a control file without multiplicity and beta entries leaves 1 and 0, which
// HESSDFT reads as a closed shell.
struct JobKeys {
    i64 idft = 0, natoms = 0, ndum1 = 0, ndum2 = 0, multiplicity = 1, nalpha = 0, nbeta = 0;
};

// Reads what HESSDFT needs from the control file and closes the unit again, leaving it free for
// read_grid_words, which uses the same number later.
JobKeys read_keys()
{
    JobKeys k;
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, "HESSDFT", "Unable to open <control> file " + control, 0, 0);
    RdDFT(control_unit, k.idft);
    // Without a functional the caller returns at once, so the other keys are left at their
    // defaults.
    if (k.idft >= 1) {
        double unused = 0.0;
        std::string text;
        rdcntrl(control_unit, 7, "$natoms", cntrl::integer, k.natoms, unused, text);
        rdcntrl(control_unit, 13, "$multiplicity", cntrl::integer, k.multiplicity, unused, text);
        rdcntrl(control_unit, 7, "$nalpha", cntrl::integer, k.nalpha, unused, text);
        rdcntrl(control_unit, 6, "$nbeta", cntrl::integer, k.nbeta, unused, text);
        if (const std::optional<std::string> line = find_key_line(control_unit, "$ndummy")) {
            // Fixed columns: the first count stands in columns 10 to 13, the second in 16 to 19.
            // An absent line means no dummy atoms, but an unreadable one is fatal, as a wrong atom
            // count would missize every array.
            const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
            if (!counts)
                fatalerr(1, "HESSDFT", "Unreadable $ndummy line in <control> file", 0, 0);
            k.ndum1 = (*counts)[0].as_int();
            k.ndum2 = (*counts)[1].as_int();
        }
    }
    io::close_unit(control_unit);
    return k;
}

// Row maxima of the density (both spins).
void row_maxima(i64 ncf, std::span<const double> da, std::span<const double> db, std::span<double> r)
{
    std::fill_n(r.begin(), ncf, 0.0);
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j) {
            // Zero-based position in the packed lower triangle: i = 3, j = 2 gives 3 + 2 - 1 = 4.
            const std::size_t e = std::size_t(i * (i - 1) / 2 + j - 1);
            const double v = std::max(std::fabs(da[e]), db.empty() ? 0.0 : std::fabs(db[e]));
            // Just j <= i is stored, so an element counts for row i and, by symmetry, for row j as
            // well.
            r[std::size_t(i - 1)] = std::max(r[std::size_t(i - 1)], v);
            r[std::size_t(j - 1)] = std::max(r[std::size_t(j - 1)], v);
        }
}

// Prints up to six values to a line; the format starts a new record for the rest of a longer row.
void print_block_row(int unit, std::span<const double> values)
{
    std::vector<io::FmtValue> row(values.begin(), values.end());
    for (const std::string& record : io::format_records("(1X,6(2X,F10.6))", row))
        io::write_line(unit, record);
}

} // namespace

std::int64_t dfthess_scratch(bool open_shell, std::int32_t functional, std::int64_t ncf, std::int64_t natom,
                             std::int64_t mxpt, std::int32_t wghtd)
{
    return open_shell ? driver_words<true>(functional, ncf, natom, mxpt, wghtd)
                      : driver_words<false>(functional, ncf, natom, mxpt, wghtd);
}

void DFTHessC(const DftHessArgs& args, std::int32_t centre, std::int32_t first, std::int32_t last,
              std::span<double> fda, std::span<double> H, double& electrons, std::int32_t& flag)
{
    dft_hess<false>(args, centre, first, last, fda, {}, H, electrons, flag);
}

void DFTHessU(const DftHessArgs& args, std::int32_t centre, std::int32_t first, std::int32_t last,
              std::span<double> fda, std::span<double> fdb, std::span<double> H, double& electrons,
              std::int32_t& flag)
{
    dft_hess<true>(args, centre, first, last, fda, fdb, H, electrons, flag);
}

// Completes the blocks of the grid centre from the condition that a row of atom blocks sums to
// zero. It reads and writes the upper block form alone, and the diagonal block comes last because
// it uses the off-diagonal ones filled before it.
void hesstinv(std::span<double> h, std::int64_t natoms, std::int64_t centre)
{
    const i64 n = 3 * natoms;
    // Atoms count from 1, components from 0, and columns are contiguous: with two atoms, at(1, 2,
    // 0, 0) is element 3 * 6 = 18.
    const auto at = [&](i64 row_atom, i64 col_atom, i64 r, i64 c) -> double& {
        return h[std::size_t((3 * (col_atom - 1) + c) * n + 3 * (row_atom - 1) + r)];
    };
    // Block (I, J) of the symmetric matrix from the upper block form.
    const auto block = [&](i64 I, i64 J, i64 r, i64 c) { return I <= J ? at(I, J, r, c) : at(J, I, c, r); };
    const i64 cc = centre;
    // Atoms before the centre own the rows of their shared block, so the sum runs along block row
    // I.
    for (i64 I = 1; I < cc; ++I)
        for (i64 r = 0; r < 3; ++r)
            for (i64 c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (i64 J = 1; J <= natoms; ++J)
                    if (J != cc)
                        sum += block(I, J, r, c);
                at(I, cc, r, c) -= sum;
            }
    // For atoms behind the centre the stored block has the centre as its row, so the sum runs down
    // block column J.
    for (i64 J = cc + 1; J <= natoms; ++J)
        for (i64 r = 0; r < 3; ++r)
            for (i64 c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (i64 B = 1; B <= natoms; ++B)
                    if (B != cc)
                        sum += B == J ? at(J, J, c, r) : block(B, J, r, c);
                at(cc, J, r, c) -= sum;
            }
    for (i64 r = 0; r < 3; ++r)
        for (i64 c = 0; c < 3; ++c) {
            // By now the blocks shared with the centre are complete. Those with B behind the
            // centre are stored with the centre as row and are therefore read transposed.
            double sum = 0.0;
            for (i64 B = 1; B < cc; ++B)
                sum += at(B, cc, r, c);
            for (i64 B = cc + 1; B <= natoms; ++B)
                sum += at(cc, B, c, r);
            at(cc, cc, r, c) -= sum;
        }
}

// Writes the owning atom of every basis function by walking the shells in order; the difference of
// shell entries 10 and 11 is the number of functions a shell contributes.
void bfatoms(std::int64_t ncf, std::int64_t ncs, const InxTable& inx, std::span<std::int32_t> list)
{
    i64 count = 0;
    for (i64 s = 1; s <= ncs; ++s) {
        const i64 nfun = i64(inx.get(s, 10)) - inx.get(s, 11);
        for (i64 f = 0; f < nfun; ++f) {
            // Writing stops at ncf but counting goes on, so the list is never overrun and the
            // error below reports the true total.
            if (count < ncf)
                list[std::size_t(count)] = inx.get(s, 2);
            ++count;
        }
    }
    // A count other than ncf would index the density out of its rows.
    if (count != ncf)
        fatalerr(1, "HESSDFT", "basis-function count differs from ncf", count, ncf);
}

std::int64_t hessdft_fixed_words(bool closed, std::int32_t functional, std::int32_t wghtd, std::int64_t N,
                                 std::int64_t ncf, std::int64_t nsh)
{
    const bool gga = functional >= 4;
    // Tables kept for the whole run: smallest exponents, neighbour distances, primitive factors,
    // points and weights (3 + 1 words per point), two atom-pair tables and the Lebedev points and
    // weights.
    const i64 A = ncf + N + nsh + 4 * max_grid_points + 2 * N * N + 4 * lebedev_points;
    // The literal 50 equals batch_points. S also takes the dry-run size for batch_points itself,
    // so the larger of the two decides.
    i64 B = 50 * (11 * ncf + 6) + 9 * N * N + 3 * N + 1;
    if (!closed)
        B += 200 + 9 * N * N + 9 * N;
    if (gga)
        B += 50 * (10 * ncf + 13) + 36 * N * N + 24 * N;
    if (gga && !closed)
        B += 450 + 45 * N * N + 33 * N;
    if (wghtd == 1)
        B += 50 * (9 * N * N + 3 * N + 2) + 20 * N * N + N;
    const i64 P = 5 * N + 2 * ncf;
    const i64 ntri = ncf * (ncf + 1) / 2;
    // Scratch is borrowed outside the drivers too: fderacc needs 3 ntri words as its record buffer
    // and the final symmetrisation 9 N * N, which 27 N * N covers. Small driver needs must not
    // push it below these.
    const i64 D = std::max(27 * N * N + 72, 3 * ntri);
    const i64 S = std::max({B, D, dfthess_scratch(!closed, functional, ncf, N, batch_points, wghtd)});
    // The Hessian set aside while the XC terms are collected stays in the
    // work area (a file in the working directory would outlive a crash).
    return P + A + S + 9 * N * N;
}

// Decides how many atoms' derivative Fock matrices fit into what the fixed arrays leave. Each atom
// takes three packed matrices per spin; room for not even one is fatal, with the shortfall printed
// in bytes at 8 per word.
HdftPlan hdftmem(bool closed, std::int64_t lfree, std::int64_t fixed, std::int64_t natoms, std::int64_t ntri)
{
    // One word is held back from the free memory.
    const i64 free = lfree - fixed - 1;
    const i64 per = (closed ? 3 : 6) * ntri;
    if (free < per) {
        const auto line = [](std::initializer_list<io::FmtValue> v) {
            io::write_line(report_unit, io::list_directed(std::span<const io::FmtValue>(v.begin(), v.size())));
        };
        line({"Not enough memory in HessDFT!"});
        line({"Memory needed for one atom (bytes):", 8 * per});
        line({"Free memory (bytes)               :", 8 * free});
        line({"Please, increase memory allocation by at least", 8 * (per - free), " bytes"});
        fatalerr_status(1, "HESSDFT", "not enough memory", 0, 0, memory_exit_status);
    }
    HdftPlan plan;
    // With ncf = 10, ntri is 55 and a closed-shell atom takes 165 words; 1000 free words hold 6
    // atoms at a time, so 8 atoms need 2 passes.
    plan.natonce = free / per;
    if (plan.natonce >= natoms) {
        plan.npass = 1;
        plan.natonce = natoms;
    } else {
        plan.npass = natoms / plan.natonce + (natoms % plan.natonce != 0 ? 1 : 0);
    }
    return plan;
}

// Spreads the atoms evenly instead of filling the first passes: 10 atoms at 4 a time make 3
// passes, 1..4, 5..7 and 8..10. The ranges are contiguous and cover each atom once, and the
// longest still fits natonce because npass was rounded up.
std::vector<std::array<std::int64_t, 2>> hdftpasses(std::int64_t natoms, const HdftPlan& plan)
{
    i64 natper = plan.natonce, rem = 0;
    if (plan.npass > 1) {
        natper = natoms / plan.npass;
        rem = natoms - plan.npass * natper;
    }
    std::vector<std::array<i64, 2>> passes;
    i64 last = 0;
    for (i64 ipass = 1; ipass <= plan.npass; ++ipass) {
        const i64 first = last + 1;
        // The first rem passes take one atom more; ending the last pass at natoms closes the range
        // exactly.
        last = ipass == plan.npass ? natoms : (ipass <= rem ? first + natper : first + natper - 1);
        passes.push_back({first, last});
    }
    return passes;
}

// Builds in w0 the full symmetric Hessian, summed over the identity and the nsym operations. It
// overwrites the lower triangle of h, and with nsym = 0 it still symmetrises and removes tiny
// values.
void xchsym(std::int32_t nsym, std::int64_t natoms, std::span<const std::int32_t> codes,
            std::span<const std::int32_t> atom_map, std::span<double> h, std::span<double> w0)
{
    // Axis signs of the operations with codes 1 to 7: three reflections, three twofold rotations
    // and the inversion. A diagonal sign matrix is enough because none of them mixes axes.
    static constexpr std::array<std::array<double, 3>, 7> signs{{{-1, 1, 1},
                                                                 {1, -1, 1},
                                                                 {1, 1, -1},
                                                                 {-1, -1, 1},
                                                                 {-1, 1, -1},
                                                                 {1, -1, -1},
                                                                 {-1, -1, -1}}};
    const i64 n = 3 * natoms;
    // Copies the upper triangle to the lower before the group sum, since atom images can turn an
    // upper block into a lower one.
    for (i64 j = 0; j < n; ++j)
        for (i64 i = j + 1; i < n; ++i)
            h[std::size_t(j * n + i)] = h[std::size_t(i * n + j)];
    // This copy is the identity's share, which has no code of its own in the list.
    std::copy_n(h.begin(), n * n, w0.begin());
    for (i64 k = 0; k < nsym; ++k) {
        const std::int32_t code = codes[std::size_t(k)];
        // An unknown operation contributes nothing.
        if (code < 1 || code > 7)
            continue;
        // An element is scaled by the product of its two axis signs: under code 1, with signs (-1,
        // 1, 1), an xy element changes sign while xx and yy do not.
        const std::array<double, 3>& r = signs[std::size_t(code - 1)];
        for (i64 A = 1; A <= natoms; ++A)
            for (i64 C = 1; C <= natoms; ++C) {
                // The map holds one run of natoms images per operation: with 3 atoms, the second
                // operation (k = 1) and A = 2 give entry 4.
                const i64 a2 = atom_map[std::size_t(k * natoms + A - 1)];
                const i64 c2 = atom_map[std::size_t(k * natoms + C - 1)];
                for (i64 q = 0; q < 3; ++q)
                    for (i64 p = 0; p < 3; ++p)
                        w0[std::size_t((3 * (C - 1) + q) * n + 3 * (A - 1) + p)] +=
                            r[std::size_t(p)] * r[std::size_t(q)] * h[std::size_t((3 * (c2 - 1) + q) * n + 3 * (a2 - 1) + p)];
            }
    }
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            // The lower value is cleaned and then copied to the upper place, so the result is
            // symmetric to the last bit even where the group sum rounded differently.
            double& v = w0[std::size_t(j * n + i)];
            if (std::fabs(v) < symmetry_cutoff)
                v = 0.0;
            w0[std::size_t(i * n + j)] = v;
        }
}

// Prints one atom's record in the layout fderacc writes: the packed X, Y and Z matrices one after
// another, row i starting at i(i-1)/2 with i values. A record never written prints as zeros.
void prfderxc(int unit, int out_unit, std::int64_t atom, std::int64_t ncf, std::int64_t ntri,
              std::span<double> buffer)
{
    if (!io::read_direct(unit, atom, std::as_writable_bytes(buffer.first(std::size_t(3 * ntri)))))
        std::fill_n(buffer.begin(), 3 * ntri, 0.0);
    static constexpr std::array<std::string_view, 3> heads{" X-derivative Fock matrix is:",
                                                           " Y-derivative Fock matrix is:",
                                                           " Z-derivative Fock matrix is:"};
    for (i64 c = 0; c < 3; ++c) {
        const std::array<io::FmtValue, 3> head{" Atom:", atom, heads[std::size_t(c)]};
        io::write_line(out_unit, io::list_directed(head));
        for (i64 i = 1; i <= ncf; ++i)
            print_block_row(out_unit, buffer.subspan(std::size_t(c * ntri + i * (i - 1) / 2), std::size_t(i)));
    }
}

// Adds the exchange-correlation terms to H and to the derivative Fock records on units 61 and 71.
// H must hold its earlier contributions on entry, because they are set aside and added back at the
// end.
void HESSDFT(std::span<double> H, std::int64_t lfree, const FockRecordSymmetriser& symmetrise)
{
    const JobKeys keys = read_keys();
    // Without a functional, H and the records stay as they are.
    if (keys.idft < 1)
        return;
    const double cpu0 = cputime();
    const double wall0 = walltime();
    // Dummy atoms carry no grid and no derivatives here, so both kinds are taken off the atom
    // count.
    const i64 N = keys.natoms - keys.ndum1 - keys.ndum2;
    const bool closed = keys.nbeta == 0 && keys.multiplicity == 1;
    const std::int32_t functional = std::int32_t(keys.idft);
    const i64 ncf = igetival("ncf");
    const i64 ncs = igetival("ncs");
    const i64 nsh = igetival("nsh");
    const i64 ntri = ncf * (ncf + 1) / 2;
    const std::int32_t wghtd = std::int32_t(named_or_zero("wghtd"));
    const std::int32_t printh = std::int32_t(named_or_zero("printh"));
    const int iout = igetival("iout");
    const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
    if (N < 1 || i64(H.size()) < 9 * N * N)
        fatalerr(1, "HESSDFT", "Hessian array does not fit the atoms", i64(H.size()), N);

    const i64 fixed = hessdft_fixed_words(closed, functional, wghtd, N, ncf, nsh);
    // The fixed part is checked first because hdftmem subtracts it from lfree; the per-atom share
    // is tested there.
    if (lfree < fixed)
        allocerr(8 * fixed, 7, "HESSDFT");
    const HdftPlan plan = hdftmem(closed, lfree, fixed, N, ntri);
    const i64 per = (closed ? 3 : 6) * ntri;
    // The drivers need the fixed part plus one pass of Fock arrays, not all atoms at once; later
    // passes use the same arrays again.
    const i64 total = fixed + per * plan.natonce;
    const i64 base = getmem(total);
    const std::span<double> block = work_span(base, total);
    std::fill(block.begin(), block.end(), 0.0);

    Carver carver(block);
    const std::span<double> xyz = carver.take(3 * N);
    // Two 32-bit integers fill one 8-byte word, so asking for 2 N reserves a word per atom, of
    // which the first N integers are used.
    const std::span<std::int32_t> iatno = carver.take_int(2 * N).first(std::size_t(N));
    const std::span<std::int32_t> atom_of = carver.take_int(2 * ncf).first(std::size_t(ncf));
    const std::span<double> dmax = carver.take(ncf);
    const std::span<double> nndist = carver.take(N);
    const std::span<double> aij = carver.take(N * N);
    const std::span<double> rdist = carver.take(N * N);
    const std::span<double> xang = carver.take(3 * lebedev_points);
    const std::span<double> wang = carver.take(lebedev_points);
    const std::span<double> points = carver.take(3 * max_grid_points);
    const std::span<double> weights = carver.take(max_grid_points);
    const std::span<double> factors = carver.take(nsh);
    const std::span<double> amin = carver.take(ncf);
    const std::span<double> saved = carver.take(9 * N * N);
    // Scratch receives all that the tables leave of the fixed part. A table added above without
    // counting it in hessdft_fixed_words would shrink the scratch silently until memcheck stops
    // the driver.
    const i64 scratch_words = fixed - carver.used();
    const std::span<double> scratch = carver.take(scratch_words);
    const std::span<double> fda = carver.take(3 * ntri * plan.natonce);
    const std::span<double> fdb = closed ? std::span<double>{} : carver.take(3 * ntri * plan.natonce);

    getnucxyz(N, xyz, iatno);
    // The densities are views of existing work-array storage, not of the block taken here, and are
    // read without being changed.
    const std::span<const double> dens = work_span(igetival("ldensi"), ntri);
    const std::span<const double> dens_b = closed ? std::span<const double>{} : work_span(igetival("ldensB"), ntri);
    row_maxima(ncf, dens, dens_b, dmax);

    // The XC terms are collected apart from what H holds and completed
    // (symmetric, over the group) before they are added back.
    std::copy_n(H.begin(), 9 * N * N, saved.begin());
    std::fill_n(H.begin(), 9 * N * N, 0.0);

    // The SCF's grid words: the derivatives belong to the energy on its grid.
    const GridWords grid = read_grid_words(control_unit, "HESSDFT");
    std::vector<std::int32_t> codes, atom_map;
    std::int32_t ngener = 0;
    std::vector<std::int64_t> unique;
    if (nsym > 0) {
        ngener = igetival("ngener");
        // Operation codes and atom images are copied into plain vectors that the drivers and
        // xchsym index from zero; the images stay grouped by operation.
        const I4View code_view = i4view(igetival("nsyo"), nsym);
        const I4View map_view = i4view(igetival("SymNuPr1"), i64(nsym) * N);
        for (i64 j = 1; j <= nsym; ++j)
            codes.push_back(code_view.get(j));
        for (i64 k = 1; k <= i64(nsym) * N; ++k)
            atom_map.push_back(map_view.get(k));
        unique = uniqatoms(N, nsym, xyz, atom_map);
    } else {
        // Without symmetry every atom's grid is integrated.
        for (i64 a = 1; a <= N; ++a)
            unique.push_back(a);
    }
    const BasdatTable basdat = published_basdat();
    const InxTable inx = published_inx();
    bfatoms(ncf, ncs, inx, atom_of);
    // Fills the neighbour distances, both pair tables and the Lebedev tables from the coordinates,
    // so it has to run before the first grid is built.
    beckeadj(std::int32_t(N), xyz, iatno, nndist, rdist, aij, xang, wang);
    minexps(std::int32_t(ncs), basdat, inx, amin);
    primnorm(std::int32_t(ncs), basdat, inx, factors);

    // The spans set here point into the block, so args is valid until retmem releases it. Centre,
    // pass range and targets change from call to call and are passed separately.
    DftHessArgs args;
    args.functional = functional;
    args.natom = std::int32_t(N);
    args.xyz = xyz;
    args.iatno = iatno;
    args.nsym = nsym;
    args.ngener = ngener;
    args.codes = codes;
    args.atom_map = atom_map;
    args.printh = printh;
    args.nrad = grid.nrad;
    args.nang = grid.nang;
    args.factor = grid.factor;
    args.mxpt = std::int32_t(batch_points);
    args.rdist = rdist;
    args.aij = aij;
    args.xang = xang;
    args.wang = wang;
    args.points = points;
    args.weights = weights;
    args.thrsh = xc_hessian_threshold;
    args.ncf = std::int32_t(ncf);
    args.ncs = std::int32_t(ncs);
    args.basdat = basdat;
    args.inx = inx;
    args.factors = factors;
    args.amin = amin;
    args.wghtd = wghtd;
    args.atom_of = atom_of;
    args.dens = dens;
    args.dens_b = dens_b;
    args.dmax = dmax;
    args.scratch = scratch;

    if (plan.npass > 1)
        io::writef(iout, "(A,I2,A)", "DFT contributions to Fder will be calculated in ", plan.npass, " passes");
    else
        io::write_line(iout, "DFT contributions to Fder will be calculated in 1 pass");
    {
        const std::array<io::FmtValue, 1> blank{"  "};
        io::write_line(iout, io::list_directed(blank));
    }
    io::flush_unit(iout);
    const std::vector<std::array<i64, 2>> passes = hdftpasses(N, plan);

    // Summed over all passes. A centre lies in exactly one pass and the driver skips the count in
    // the others, so no grid is counted twice.
    double electrons = 0.0;
    const i64 nuniq = i64(unique.size());
    for (const auto& [first, last] : passes) {
        const i64 natcurr = last - first + 1;
        if (natcurr > plan.natonce || natcurr < 1)
            fatalerr(1, "HESSDFT", " too many atom in current pass", natcurr, plan.natonce);
        // Every pass reuses these arrays for other atoms and starts from zero. H is not cleared
        // here, because it gathers terms from all passes.
        std::fill_n(fda.begin(), 3 * ntri * natcurr, 0.0);
        if (!closed)
            std::fill_n(fdb.begin(), 3 * ntri * natcurr, 0.0);
        // Cut to the atoms of this pass because their number is the stride within an element; a
        // shorter pass is packed more tightly than natonce would suggest.
        const std::span<double> fda_pass = fda.first(std::size_t(3 * ntri * natcurr));
        const std::span<double> fdb_pass = closed ? std::span<double>{} : fdb.first(std::size_t(3 * ntri * natcurr));
        std::int32_t flag = 1;
        for (i64 i = 0; i < nuniq; ++i) {
            // A single centre keeps flag 1, since its only call has to clear the statistics; they
            // are then not printed.
            if (i == nuniq - 1 && i > 0)
                flag = -1;
            const std::int32_t centre = std::int32_t(unique[std::size_t(i)]);
            if (closed)
                DFTHessC(args, centre, std::int32_t(first), std::int32_t(last), fda_pass, H, electrons, flag);
            else
                DFTHessU(args, centre, std::int32_t(first), std::int32_t(last), fda_pass, fdb_pass, H, electrons,
                         flag);
        }
        // The drivers are done with this pass, so their scratch can serve as the record buffer.
        // The terms are added to the records, not written over them.
        fderacc(61, ntri, first, last, fda_pass, scratch);
        if (!closed)
            fderacc(71, ntri, first, last, fdb_pass, scratch);
    }

    // Completion: the symmetric matrix from its upper blocks, summed over
    // the group's images of the unique grids.
    const std::span<double> w0 = scratch.first(std::size_t(9 * N * N));
    // The unique grids carry one share of the group: with nsym = 3 the order including the
    // identity is 4, and the count is multiplied by that.
    if (nsym > 0)
        electrons *= double(nsym + 1);
    xchsym(nsym, N, codes, atom_map, H, w0);
    // Restores the caller's contributions set aside before the passes and adds the completed
    // terms.
    for (i64 k = 0; k < 9 * N * N; ++k)
        H[std::size_t(k)] = saved[std::size_t(k)] + w0[std::size_t(k)];
    if (printh >= 4) {
        io::write_line(iout, " Direct Hessian contribution is:");
        const i64 n = 3 * N;
        for (i64 i = 1; i <= N; ++i)
            for (i64 j = 1; j <= N; ++j) {
                const std::array<io::FmtValue, 4> head{" Atom: ", i, " with Atom: ", j};
                io::write_line(iout, io::list_directed(head));
                for (i64 r = 1; r <= 3; ++r) {
                    // Atom i supplies the columns and atom j the rows, so three consecutive
                    // columns give one printed line.
                    const i64 row = 3 * (j - 1) + r - 1;
                    const std::array<double, 3> v{w0[std::size_t((3 * i - 3) * n + row)],
                                                  w0[std::size_t((3 * i - 2) * n + row)],
                                                  w0[std::size_t((3 * i - 1) * n + row)]};
                    print_block_row(iout, v);
                }
            }
    }
    // Ends the life of every span carved from the block, including w0 and scratch; nothing below
    // may touch them.
    retmem(1);

    // The skeleton records of the unique grids become the full ones: each
    // record summed with its images, together with the two-electron part
    // the Hessian module left for this step.
    if (nsym > 0) {
        // Must wait until all passes have added their terms: a record combined with its images
        // before that would miss the later atoms' shares.
        symmetrise(61);
        if (!closed)
            symmetrise(71);
    }
    if (printh >= 5) {
        // A separate buffer, as the work block has already been given back.
        std::vector<double> buffer(std::size_t(3 * ntri));
        io::write_line(iout, closed ? " Fock-Derivative matrices are:" : " Alpha Fock-Derivative matrices are:");
        for (i64 a = 1; a <= N; ++a)
            prfderxc(61, iout, a, ncf, ntri, buffer);
        if (!closed) {
            io::write_line(iout, " Beta Fock-Derivative matrices are:");
            for (i64 a = 1; a <= N; ++a)
                prfderxc(71, iout, a, ncf, ntri, buffer);
        }
    }
    io::writef(report_unit, "(A,F8.2,A,F8.2,A)", "Master CPU time for XC part of Hessian  =", (cputime() - cpu0) / 60.0,
               " Elapsed = ", (walltime() - wall0) / 60.0, " min");
    if (printh >= 2) {
        const std::array<io::FmtValue, 2> count{" Number of electrons over grid:", electrons};
        io::write_line(report_unit, io::list_directed(count));
    }
    io::flush_unit(report_unit);
}

} // namespace zam
