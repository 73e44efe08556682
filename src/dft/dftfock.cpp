// The XC Fock build of one atom (see dftfock.hpp). One template serves both
// spins; the scratch block is carved into the arrays of the batch loop in
// the fixed layout whose size dftsetup records, the integer lists sharing
// the block's words.
#include "dft/dftfock.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/densities.hpp"
#include "dft/dftsetup.hpp"
#include "dft/gridsymm.hpp"
#include "dft/lebedev.hpp"
#include "dft/xcbatch.hpp"
#include "dft/xcdrv.hpp"
#include "dft/xcupdate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Pass statistics, from the call at position 1 to the next such call.
struct PassStats {
    double grid = 0.0, aos = 0.0, density = 0.0, derivs = 0.0, potential = 0.0, integration = 0.0;
    i64 points = 0;
    i64 contributing = 0;
};

PassStats& pass_stats()
{
    static PassStats stats;
    return stats;
}

// The batch loop's stages follow one another, so one clock reading ends a
// stage and starts the next: a batch reads the clock once per stage rather
// than twice, and reads it once more only where an untimed step lies
// between two stages. A reading is a system call, costing about as much as
// a small batch's functional: a clock that is off (the stage times are not
// printed) reads nothing.
class StageClock {
public:
    explicit StageClock(bool on) : on_(on), last_(on ? cputime() : 0.0) {}
    // The time since the last reading goes to `sum`.
    void charge(double& sum)
    {
        if (!on_)
            return;
        const double now = cputime();
        sum += now - last_;
        last_ = now;
    }
    // The time since the last reading goes to no stage.
    void skip()
    {
        if (on_)
            last_ = cputime();
    }

private:
    bool on_;
    double last_;
};

// Integer lists live in words of the scratch block: the block is the
// caller's storage of doubles, and every integer is written before it is
// read, so the words carry integers only while the batch uses them.
std::span<std::int32_t> int_view(std::span<double> words)
{
    return {reinterpret_cast<std::int32_t*>(words.data()), words.size()};
}

// Opens the potential and density files of the atom for a pass: created
// afresh by pass 1, so nothing of an earlier run is ever read back; later
// passes need the files pass 1 wrote.
void open_pass_files(std::int32_t centre, std::int32_t pass, i64 recl)
{
    const std::array<std::pair<int, const char*>, 2> files{{{potential_unit, ".pots."}, {density_unit, ".dens."}}};
    for (const auto& [unit, kind] : files) {
        const std::string name = dft_file_name(kind, centre);
        // Owner-only and never through a link, like the record files.
        const io::Status status = pass == 1 ? io::Status::PrivateReplace : io::Status::Private;
        if ((pass >= 2 && !io::file_exists(name)) ||
            !io::try_open_unit(unit, name, status, io::Form::Unformatted, io::Access::Direct, recl))
            fatalerr(1, "DFTFock", "Unable to open file " + name, centre, pass);
    }
}

void print_stats()
{
    const PassStats& s = pass_stats();
    io::writef(6,
               "(/' Time taken to calculate grid:      ',F8.2/' Time to calculate & sort AOs:      ',F8.2/"
               "' Time to calculate density:         ',F8.2/' Time to calculate den.derivs:      ',F8.2/"
               "' Time to evaluate & sort potential: ',F8.2/' Time numerical integration:        ',F8.2/"
               "' Total number of grid points:       ',I8/' Number of contributing points:     ',I8)",
               s.grid, s.aos, s.density, s.derivs, s.potential, s.integration, s.points, s.contributing);
}

template <bool Open> void dft_fock(const DftFockArgs& a, std::int32_t centre, std::int32_t& position)
{
    PassStats& stats = pass_stats();
    if (position == 1) {
        position = 0;
        *a.exc = 0.0;
        *a.electrons = 0.0;
        stats = PassStats{};
    }
    const double thint = 0.1 * std::sqrt(a.thrsh);
    // A pass after the first takes the change of the density, and whatever
    // a screen drops of a change (density terms, the gradient where the
    // change is small, Fock rows) is lost for good from the accumulated
    // density and XC matrix: cut from every pass, it drifts away from what a
    // whole-density pass makes. So these passes screen none of it; the cut
    // of small densities still acts on the accumulated density (xcdrvc).
    const double change_thrsh = a.pass >= 2 ? 0.0 : a.thrsh;
    // A potential change left out is not lost (the record keeps what was
    // taken in, potstoc), but it stays out of the matrix until it grows:
    // below thint, the cut for a whole potential, it could stay out for good
    // while being far above what the SCF's threshold allows.
    const double potential_threshold = a.pass >= 2 ? a.thrsh : thint;
    const double cutoff = -std::log(a.thrsh);
    if (a.iprint > 2) {
        const std::array<io::FmtValue, 4> line{"** DFT thresholds  thrsh:", a.thrsh, " thint:", thint};
        io::write_line(6, io::list_directed(line));
    }

    const bool gga = a.functional >= 4;
    const i64 n = a.nbatch;
    const i64 ncf = a.ncf;
    const i64 y = n * ncf;
    const i64 need = Open ? (gga ? 5 * y + 19 * n + 1 : 2 * y + 7 * n + 1) : (gga ? 5 * y + 11 * n + 1 : 2 * y + 5 * n + 1);
    // The grid generator borrows the block's first 3 natom words as well.
    const std::string_view label = Open ? "DFTFockU" : "DFTFockC";
    memcheck(std::min<i64>(a.memory, i64(a.scratch.size())), std::max<i64>(need, 3 * i64(a.natom)), 8, label);

    std::int32_t npts = 0;
    {
        CpuStopwatch clock(stats.grid);
        if (a.grid_flag) {
            const std::span<double> work = a.scratch;
            atomgrid(a.natom, a.xyz, a.iatno, a.nrad, *a.nang, a.factor, a.irad, work.subspan(0, std::size_t(a.natom)),
                     work.subspan(std::size_t(a.natom), std::size_t(a.natom)),
                     int_view(work.subspan(2 * std::size_t(a.natom), std::size_t(a.natom))), a.rdist, a.aij,
                     centre, a.xang, a.wang, npts, a.points, a.weights, smallest_exponent(a.amin));
            if (a.nsym > 0) {
                const double* c = a.xyz.data() + 3 * std::size_t(centre - 1);
                gridsymm(a.natom, centre, c[0], c[1], c[2], a.nsym, a.ngener, a.codes, a.atom_map, npts, a.points,
                         a.weights);
            }
            order_grid_points(a.xyz.data() + 3 * std::size_t(centre - 1), npts, a.points, a.weights);
            WrGRID(dft_file_name(".grid.", centre), npts, a.points, a.weights);
        } else {
            RdGRID(dft_file_name(".grid.", centre), npts, a.points, a.weights);
        }
    }
    stats.points += npts;

    if (a.pass >= 1) {
        const i64 per_point = (Open ? 2 : 1) * (gga ? 4 : 1) * 8;
        open_pass_files(centre, a.pass, per_point * n);
    }

    const std::span<double> s = a.scratch;
    auto block = [&](i64 first, i64 length) { return s.subspan(std::size_t(first), std::size_t(length)); };
    const std::span<double> vvals = block(0, y);
    const std::span<std::int32_t> lst = int_view(block(y, y));
    const std::span<std::int32_t> nidx = int_view(block(2 * y, n + 1));
    const i64 base = 2 * y + n + 1;
    // Closed: racc, rho, P, M; open: total/racc_a, racc_b, rho_a, rho_b, P, M.
    const i64 narrays = Open ? 6 : 4;
    auto arr = [&](i64 k) { return block(base + k * n, n); };
    const i64 gbase = base + narrays * n;
    const std::span<double> gvals = gga ? block(gbase, 3 * y) : std::span<double>{};
    auto garr = [&](i64 k) { return gga ? block(gbase + 3 * y + 3 * k * n, 3 * n) : std::span<double>{}; };
    const std::span<std::int32_t> selected = int_view(arr(narrays - 2));
    const std::span<double> pmax = arr(narrays - 1);

    // The batch's functions on the dense layout that the density and the
    // Fock update share; the packed lists are made only for a batch (or a
    // Fock update) that takes the pair loops.
    DenseFunctions layout;
    // The density matrices stay the same throughout the batch loop.
    layout.density.fixed_density = true;
    // Beyond its reach a shell lists nothing, so it is not evaluated there.
    std::vector<double> reach(std::size_t(std::max(a.ncs, 0)));
    listing_reach(a.ncs, a.basdat, a.inx, a.factors, cutoff, a.amin, thint, gga, reach);
    std::vector<double> blocks;
    std::vector<unsigned char> listing(static_cast<std::size_t>(y));
    i64 p = 0;
    i64 record = 1;
    // The stage times are printed only at the end of a pass with print
    // level 2 or more.
    const bool timed = a.iprint > 1;
    StageClock clock(timed);
    for (i64 left = npts; left > 0; left -= n, p += n, ++record) {
        const std::int32_t m = std::int32_t(std::min(left, n));
        const std::span<const double> pts = a.points.subspan(std::size_t(3 * p), std::size_t(3 * m));
        const std::span<const double> w = a.weights.subspan(std::size_t(p), std::size_t(m));
        const std::span<double> dense_v = vvals.subspan(0, std::size_t(m * ncf));
        const std::span<double> dense_g = gga ? gvals.subspan(0, std::size_t(3 * m * ncf)) : std::span<double>{};
        bool packed = false;
        auto pack = [&] {
            if (packed)
                return;
            if (gga) {
                // The packing reads the gradient interleaved, x y z per entry.
                blocks.assign(dense_g.begin(), dense_g.end());
                const i64 plane = i64(m) * ncf;
                for (i64 k = 0; k < plane; ++k)
                    for (i64 c = 0; c < 3; ++c)
                        dense_g[std::size_t(3 * k + c)] = blocks[std::size_t(k + c * plane)];
                aocompg(m, a.ncf, thint, vvals, gvals, nidx, lst, vvals, gvals, pmax);
            }
            else
                aocomp0(m, a.ncf, thint, vvals, nidx, lst, vvals, pmax);
            packed = true;
        };
        {
            // Every entry is written, those out of reach as zeros, and
            // listed as the packing lists it.
            const std::span<unsigned char> listed(listing.data(), std::size_t(m * ncf));
            if (!gga)
                AOValListed(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, vvals, thint,
                            listed, reach);
            else
                AOGradListed(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, vvals, gvals,
                             thint, listed, reach);
            dense_functions(m, a.ncf, listed, dense_v, dense_g, pmax, layout);
        }
        if (!layout.pays)
            pack();
        clock.charge(stats.aos);
        std::int32_t count = 0;
        if constexpr (!Open) {
            const std::span<double> racc = arr(0), rho = arr(1);
            const std::span<double> gacc = garr(0), g = garr(1);
            // A GGA's density and gradient come from one product; the
            // gradient's own part is timed inside it.
            double derivs = 0.0;
            if (layout.pays)
                densbatchc(layout, change_thrsh, a.dens, a.dmax, pmax, rho, g, timed ? &derivs : nullptr);
            else if (gga)
                densgradscrc(m, a.ncf, change_thrsh, nidx, a.dens, a.dmax, vvals, gvals, lst, pmax, rho, g,
                             timed ? &derivs : nullptr);
            else
                densscrc(m, a.ncf, change_thrsh, nidx, a.dens, a.dmax, vvals, lst, pmax, rho);
            clock.charge(stats.density);
            stats.density -= derivs;
            stats.derivs += derivs;
            densaccc(a.functional, a.pass, m, record, rho, g, racc, gacc);
            clock.skip();
            xcdrvc(a.functional, m, a.thrsh, 0, racc, gacc, w, rho, g, *a.exc, *a.electrons, pmax);
            potstoc(a.functional, a.pass, m, potential_threshold, record, racc, gacc, rho, g, selected, count);
            clock.charge(stats.potential);
            stats.contributing += count;
            if (!(layout.pays && xcfockbatchc(layout, count, change_thrsh, w, rho, g, selected, a.fock))) {
                pack();
                xcfockc(a.functional, count, a.ncf, nidx, change_thrsh, w, rho, g, vvals, gvals, lst, selected, a.fock);
            }
            clock.charge(stats.integration);
        } else {
            const std::span<double> acc_a = arr(0), acc_b = arr(1), rho_a = arr(2), rho_b = arr(3);
            const std::span<double> gacc_a = garr(0), gacc_b = garr(1), g_a = garr(2), g_b = garr(3);
            double derivs = 0.0;
            if (layout.pays)
                densbatchu(layout, change_thrsh, a.dens, a.dens_b, a.dmax, pmax, rho_a, rho_b, g_a, g_b,
                           timed ? &derivs : nullptr);
            else if (gga)
                densgradscru(m, a.ncf, change_thrsh, nidx, a.dens, a.dens_b, a.dmax, vvals, gvals, lst, pmax, rho_a,
                             rho_b, g_a, g_b, timed ? &derivs : nullptr);
            else
                densscru(m, a.ncf, change_thrsh, nidx, a.dens, a.dens_b, a.dmax, vvals, lst, pmax, rho_a, rho_b);
            clock.charge(stats.density);
            stats.density -= derivs;
            stats.derivs += derivs;
            densaccu(a.functional, a.pass, m, record, rho_a, rho_b, g_a, g_b, acc_a, acc_b, gacc_a, gacc_b);
            clock.skip();
            xcdrvo(a.functional, m, a.thrsh, acc_a, acc_b, gacc_a, gacc_b, w, rho_a, rho_b, g_a, g_b, *a.exc,
                   *a.electrons, pmax);
            potstou(a.functional, a.pass, m, potential_threshold, record, acc_a, acc_b, gacc_a, gacc_b, rho_a, rho_b,
                    g_a, g_b, selected, count);
            clock.charge(stats.potential);
            stats.contributing += count;
            if (!(layout.pays &&
                  xcfockbatchu(layout, count, change_thrsh, w, rho_a, rho_b, g_a, g_b, selected, a.fock, a.fock_b))) {
                pack();
                xcfocku(a.functional, count, a.ncf, nidx, change_thrsh, w, rho_a, rho_b, g_a, g_b, vvals, gvals, lst,
                        selected, a.fock, a.fock_b);
            }
            clock.charge(stats.integration);
        }
    }

    if (position == -1 && a.iprint > 1)
        print_stats();
    if (a.pass >= 1) {
        io::close_unit(potential_unit);
        io::close_unit(density_unit);
    }
}

} // namespace

void dft_tables(DftFockArgs& args, std::int64_t natom, std::int64_t nsh, std::int64_t ncs)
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

void DFTFockC(const DftFockArgs& args, std::int32_t centre, std::int32_t& position)
{
    dft_fock<false>(args, centre, position);
}

void DFTFockU(const DftFockArgs& args, std::int32_t centre, std::int32_t& position)
{
    dft_fock<true>(args, centre, position);
}

} // namespace zam
