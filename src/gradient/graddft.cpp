// The DFT gradient driver and its quadrature over one grid centre (see
// graddft.hpp). One work-array block holds every array of the run; the
// batch arrays are carved from its tail.
#include "gradient/graddft.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/tapes.hpp"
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
#include "dft/lebedev.hpp"
#include "dft/partition.hpp"
#include "dft/xcdrv.hpp"
#include "geometry/symhelpers.hpp"
#include "gradient/derutil.hpp"
#include "gradient/xcgrad.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/gridwords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int control_unit = 1;
// The number of grid points handled together. It sizes the batch arrays in GRADDFT, so a larger
// value costs memory in proportion to the number of basis functions.
constexpr std::int32_t batch_points = 50;
// The density threshold of the quadrature.
constexpr double density_threshold = 1.0e-12;

struct Timers {
    double grid = 0.0, aos = 0.0, density = 0.0, derivs = 0.0, potential = 0.0, integration = 0.0, weights = 0.0;
};

// Everything the quadrature of one centre reads or accumulates.
struct Run {
    std::int32_t functional = 0;
    std::int32_t na = 0;
    std::int64_t ncf = 0;
    std::int32_t ncs = 0;
    std::int32_t weight = 0;
    std::int32_t nprint = 1;
    std::vector<double> xyz;
    std::vector<std::int32_t> iatno;
    std::vector<std::int32_t> atom_of;
    // Symmetry of the grids: operations in use (0 when every grid is whole).
    std::int32_t nsym = 0;
    std::int32_t ngener = 0;
    std::vector<std::int32_t> codes, atom_map;
    GridWords grid;
    BasdatTable basdat;
    InxTable inx;
    // These spans, like the batch arrays below, are windows into the one work-array block of
    // GRADDFT. They own nothing and are valid only until that block is released.
    std::span<double> nndist, rdist, aij, xang, wang, factors, amin, points, weights;
    std::span<const double> Da, Db;
    // One ncf x ncf matrix per direction x, y, z. ga serves the closed shell or the alpha spin; gb
    // stays empty for a closed shell, and later code tests for that.
    XcGradMatrices ga, gb;
    // W takes the weight derivatives and K the finished gradient, both as x, y, z for each atom.
    std::span<double> W, K;
    double electrons = 0.0;
    double exc = 0.0;
    // Batch arrays.
    std::span<double> vals, grads, hess, rho_a, rho_b, total, grad_a, grad_b, v_a, v_b, vg_a, vg_b, edens, pmax;
    std::span<std::int32_t> list, start, kept, partition_atoms;
    std::span<double> becke_r, becke_cell, becke_t, becke_mu;
};

void print_rows(int unit, std::string_view title, i64 na, std::span<const double> a)
{
    const std::array<io::FmtValue, 1> head{io::FmtValue(title)};
    io::write_line(unit, io::list_directed(head));
    for (i64 k = 0; k < na; ++k) {
        const std::array<io::FmtValue, 3> row{a[std::size_t(3 * k)], a[std::size_t(3 * k + 1)],
                                              a[std::size_t(3 * k + 2)]};
        io::write_line(unit, io::list_directed(row));
    }
}

// The quadrature over the grid of one centre (1 on the first call of the
// run, which clears the accumulators; -1 on the last, which prints the
// timers at print level 2 and above).
template <bool Open> void DFTGrad(Run& r, std::int32_t centre, std::int32_t& flag)
{
    // flag is a reference: the first call clears the sums and sets it to 0, so the calls for the
    // following centres add to what is there. K is cleared here too, which is why GRADDFT can add
    // to it without clearing it.
    if (flag == 1) {
        for (const XcGradMatrices* g : {&r.ga, &r.gb})
            for (std::span<double> s : {g->x, g->y, g->z})
                std::fill(s.begin(), s.end(), 0.0);
        std::fill(r.W.begin(), r.W.end(), 0.0);
        std::fill(r.K.begin(), r.K.end(), 0.0);
        r.electrons = 0.0;
        flag = 0;
    }
    Timers time;
    const double thrsh = density_threshold;
    // With thrsh = 1e-12 the square root is 1e-6, so thint is 1e-7; lnthr below is about 27.6, the
    // same threshold as a positive exponent.
    const double thint = 0.1 * std::sqrt(thrsh);
    const double lnthr = -std::log(thrsh);
    if (r.nprint > 2) {
        const std::array<io::FmtValue, 4> line{"** DFT thresholds  thrsh:", thrsh, " thint:", thint};
        io::write_line(6, io::list_directed(line));
    }
    // Functionals numbered 4 and above use the density gradient. Their matrices then need second
    // derivatives of the basis functions, so hess and the gradient arrays have storage only in
    // this case.
    const bool gga = r.functional >= 4;
    const i64 ncf = r.ncf;

    std::int32_t npts = 0;
    {
        CpuStopwatch clock(time.grid);
        std::int32_t nang = r.grid.nang;
        atomgrid(r.na, r.xyz, r.iatno, r.grid.nrad, nang, r.grid.factor, 0, r.becke_r, r.becke_cell,
                 r.partition_atoms, r.rdist, r.aij, centre, r.xang, r.wang, npts, r.points, r.weights,
                 smallest_exponent(r.amin));
        // With symmetry in use, gridsymm reduces the grid just built, changing npts, points and
        // weights together. It must run before the batches are cut, since they take their bounds
        // from npts.
        if (r.nsym > 0) {
            const double* c = r.xyz.data() + 3 * (centre - 1);
            gridsymm(r.na, centre, c[0], c[1], c[2], r.nsym, r.ngener, r.codes, r.atom_map, npts, r.points,
                     r.weights);
        }
    }
    // The atoms of the centre's partition, as the grid builder took them.
    BeckeScratch becke;
    if (r.weight > 0) {
        i64 position = 0;
        const double cutoff = partition::cutoff_inverse(braggr(r.iatno[std::size_t(centre - 1)]));
        // A lone atom has no neighbours to select, so the list builder is bypassed and the single
        // entry is set to atom 1 by hand.
        const i64 count = r.na == 1 ? 1
                                    : partition::make_list(r.na, centre, cutoff, r.rdist, r.partition_atoms,
                                                           position);
        if (r.na == 1)
            r.partition_atoms[0] = 1;
        // The scratch spans are cut to the number of listed atoms, so the square tables t and mu
        // are count x count and not na x na.
        becke.atoms = r.partition_atoms.subspan(0, std::size_t(count));
        becke.r = r.becke_r.subspan(0, std::size_t(count));
        becke.cell = r.becke_cell.subspan(0, std::size_t(count));
        becke.t = r.becke_t.subspan(0, std::size_t(count * count));
        becke.mu = r.becke_mu.subspan(0, std::size_t(count * count));
    }

    // 120 points are taken as batches of 50, 50 and 20. Points and weights are windows into the
    // full grid, while the batch arrays are reused from their start each time.
    for (i64 first = 0; first < npts; first += batch_points) {
        const std::int32_t m = std::int32_t(std::min<i64>(batch_points, npts - first));
        const std::span<const double> pts = r.points.subspan(std::size_t(3 * first), std::size_t(3 * m));
        const std::span<const double> w = r.weights.subspan(std::size_t(first), std::size_t(m));
        {
            CpuStopwatch clock(time.aos);
            // The arrays still hold the compressed values of the batch before, so the part this
            // batch uses is cleared first.
            std::fill_n(r.vals.begin(), m * ncf, 0.0);
            std::fill_n(r.grads.begin(), 3 * m * ncf, 0.0);
            if (gga) {
                std::fill_n(r.hess.begin(), 6 * m * ncf, 0.0);
                AODer2(m, r.ncs, std::int32_t(ncf), pts, r.xyz, r.factors, r.basdat, r.inx, lnthr, r.amin, r.vals,
                       r.grads, r.hess);
                // The compression works in place: the same arrays are input and output. Afterwards
                // a function's column no longer follows from its number, and the values must be
                // read through start and list, as the density and gradient routines below do.
                aocomp2(m, std::int32_t(ncf), thint, r.vals, r.grads, r.hess, r.start, r.list, r.vals, r.grads,
                        r.hess, r.pmax);
            } else {
                AOGrad(m, r.ncs, std::int32_t(ncf), pts, r.xyz, r.factors, r.basdat, r.inx, lnthr, r.amin, r.vals,
                       r.grads);
                aocompg(m, std::int32_t(ncf), thint, r.vals, r.grads, r.start, r.list, r.vals, r.grads, r.pmax);
            }
        }
        // The number of points that survive the potential screening. Their indices within the
        // batch go to kept, and the integration and weight steps run over these npp points only.
        std::int32_t npp = 0;
        if constexpr (!Open) {
            {
                CpuStopwatch clock(time.density);
                densc(m, std::int32_t(ncf), r.start, r.Da, r.vals, r.list, r.rho_a);
            }
            if (gga) {
                CpuStopwatch clock(time.derivs);
                graddenc(m, std::int32_t(ncf), thrsh, r.start, r.Da, r.vals, r.grads, r.list, r.rho_a, r.grad_a);
            }
            {
                CpuStopwatch clock(time.potential);
                // Energy and electron count build up over batches and centres. edens keeps the
                // energy density of each point for the weight derivatives below, so this call has
                // to come before GradWT.
                xcdrvc(r.functional, m, thrsh, 1, r.rho_a, r.grad_a, w, r.v_a, r.vg_a, r.exc, r.electrons, r.edens);
                densstoc(m, r.functional, 0, thint, r.v_a, r.vg_a, r.kept, npp);
            }
            CpuStopwatch clock(time.integration);
            xcgradc(npp, r.functional, ncf, r.start, thrsh, w, r.v_a, r.vg_a, r.vals, r.grads, r.hess, r.list, r.kept,
                    r.ga);
        } else {
            {
                CpuStopwatch clock(time.density);
                densu(m, std::int32_t(ncf), r.start, r.Da, r.Db, r.vals, r.list, r.rho_a, r.rho_b);
            }
            if (gga) {
                CpuStopwatch clock(time.derivs);
                // The open-shell gradient routine takes the total density next to the two spin
                // densities, so the sum is formed here, and only for functionals that need
                // gradients.
                for (std::int32_t i = 0; i < m; ++i)
                    r.total[std::size_t(i)] = r.rho_a[std::size_t(i)] + r.rho_b[std::size_t(i)];
                graddenu(m, std::int32_t(ncf), thrsh, r.start, r.Da, r.Db, r.vals, r.grads, r.list, r.total,
                         r.grad_a, r.grad_b);
            }
            {
                CpuStopwatch clock(time.potential);
                xcdrvo(r.functional, m, thrsh, r.rho_a, r.rho_b, r.grad_a, r.grad_b, w, r.v_a, r.v_b, r.vg_a, r.vg_b,
                       r.exc, r.electrons, r.edens);
                densstou(m, r.functional, 0, thint, r.v_a, r.v_b, r.vg_a, r.vg_b, r.kept, npp);
            }
            CpuStopwatch clock(time.integration);
            xcgradu(npp, r.functional, ncf, r.start, thrsh, w, r.v_a, r.v_b, r.vg_a, r.vg_b, r.vals, r.grads, r.hess,
                    r.list, r.kept, r.ga, r.gb);
        }
        if (r.weight > 0) {
            CpuStopwatch clock(time.weights);
            // pts and w cover the whole batch; kept picks the npp surviving points out of them, so
            // neither may be compressed before this call.
            GradWT(npp, pts, w, r.kept, centre, r.edens, r.na, r.xyz, r.aij, r.rdist, becke, r.W);
            if (Open) {
                const std::array<io::FmtValue, 1> line{" back from <GradWT>  GWT is:"};
                io::write_line(6, io::list_directed(line));
                printmat(r.na, 3, r.na, r.W);
            }
        }
    }
    // On the weight path the contraction into K is done here, centre by centre, because it needs
    // to know which centre the grid belongs to. GRADDFT therefore skips its own contraction when
    // weight is set.
    if (r.weight > 0) {
        if constexpr (Open)
            wgtsumu(r.na, ncf, r.atom_of, centre, r.Da, r.Db, r.ga, r.gb, r.W, r.K);
        else
            wgtsumc(r.na, ncf, r.atom_of, centre, r.Da, r.ga, r.W, r.K);
    }
    if (flag == -1 && r.nprint > 1)
        io::writef(6,
                   "(/,' Time taken to calculate grid: ',F7.2,/,' Time to calculate & sort AOs: ',F7.2,/,' Time to "
                   "calculate density:    ',F7.2,/,' Time to calculate den.derivs: ',F7.2,/,' Time to evaluate "
                   "potential:   ',F7.2,/,' Time numerical integration:   ',F7.2,/,' Time for weight derivatives:  "
                   "',F7.2,/)",
                   time.grid, time.aos, time.density, time.derivs, time.potential, time.integration, time.weights);
}

} // namespace

// Runs in a fixed order: basis and symmetry tables, one memory block, densities, grid tables, then
// one DFTGrad call per unique centre. After that the matrices are completed over the group,
// contracted with the densities into K, and K is subtracted from the forces on file. The force
// file must already hold the other terms, and a second run on the same file would count this term
// twice.
void GRADDFT(const GradDftJob& job)
{
    const double cpu0 = cputime();
    const double wall0 = walltime();
    Run r;
    r.functional = job.functional;
    r.na = std::int32_t(job.natoms);
    r.weight = job.weight;
    r.nprint = job.nprint;
    r.grid = read_grid_words(control_unit, "GRADDFT");
    const i64 na = r.na;
    r.ncf = igetival("ncf");
    r.ncs = igetival("ncs");
    const i64 ncf = r.ncf;
    const i64 nprim = igetival("nsh");
    r.basdat = published_basdat();
    r.inx = published_inx();
    r.xyz.assign(std::size_t(3 * na), 0.0);
    r.iatno.assign(std::size_t(na), 0);
    getnucxyz(na, r.xyz, r.iatno);

    // The atom of every function; the contraction and the weight path read it.
    r.atom_of.assign(std::size_t(ncf), 0);
    // Column 11 of inx holds the function before the shell's first and column 10 its last: 4 and 7
    // mean functions 5, 6 and 7. Column 2 is the atom. The bounds are checked before each write,
    // so a damaged table stops the job instead of writing outside atom_of.
    for (std::int32_t s = 1; s <= r.ncs; ++s) {
        const std::int32_t atom = r.inx.get(s, 2);
        for (i64 f = r.inx.get(s, 11) + 1; f <= r.inx.get(s, 10); ++f) {
            if (atom < 1 || atom > na || f < 1 || f > ncf)
                fatalerr(1, "GRADDFT", "basis shell outside the atoms or functions of the molecule", s, atom);
            r.atom_of[std::size_t(f - 1)] = atom;
        }
    }
    // Atoms count from 1, so a 0 left over marks a function that no shell covered; used later as
    // an atom number it would index before the first atom.
    if (std::ranges::find(r.atom_of, 0) != r.atom_of.end())
        fatalerr(1, "GRADDFT", "basis function on no shell", ncf, 0);

    // With the weight derivatives every grid is integrated whole: the
    // per-centre gradients of that path cannot be completed over the group
    // afterwards.
    const i64 nsym_mol = igetival("nsym");
    std::vector<std::int64_t> unique;
    std::vector<std::int32_t> images;
    // r.nsym stays 0 unless both conditions hold, and the later symmetry steps test r.nsym and not
    // the molecule's own count. The tables have room for 7 operations; codes and atom_map are
    // copied for the nsym in use, images in full.
    if (nsym_mol > 0 && r.weight == 0) {
        r.nsym = std::int32_t(nsym_mol);
        r.ngener = igetival("ngener");
        const I4View codes = i4view(igetival("nsyo"), 7);
        const I4View map = i4view(igetival("SymNuPr1"), 7 * na);
        for (i64 j = 1; j <= r.nsym; ++j)
            r.codes.push_back(codes.get(j));
        for (i64 k = 1; k <= r.nsym * na; ++k)
            r.atom_map.push_back(map.get(k));
        const I4View fun = i4view(igetival("SymFunPr"), 7 * ncf);
        images.resize(std::size_t(7 * ncf));
        for (i64 k = 1; k <= 7 * ncf; ++k)
            images[std::size_t(k - 1)] = fun.get(k);
        unique = uniqatoms(na, r.nsym, r.xyz, r.atom_map);
    } else {
        // Without symmetry each atom is its own unique centre, so the loop over centres below
        // covers the whole molecule.
        for (i64 a = 1; a <= na; ++a)
            unique.push_back(a);
    }

    // One block: tables, grid, matrices and the batch arrays.
    const bool gga = r.functional >= 4;
    // The largest grid a centre can have. points and weights are sized once for it and reused by
    // each centre.
    const i64 maxpts = i64(grid_max_radial) * grid_max_angular;
    const i64 n = batch_points;
    const i64 ntri = ncf * (ncf + 1) / 2;
    std::span<double> density_a, density_b;
    // Called twice, first to count words and then to hand out the real storage. Both passes must
    // ask for the same pieces in the same order, so a new array belongs in here and its size may
    // depend only on values that do not change in between.
    const auto layout = [&](Carver& carve) {
        r.nndist = carve.take(na);
        r.rdist = carve.take(na * na);
        r.aij = carve.take(na * na);
        r.xang = carve.take(3 * lebedev_points);
        r.wang = carve.take(lebedev_points);
        r.factors = carve.take(nprim);
        r.amin = carve.take(r.ncs);
        r.points = carve.take(3 * maxpts);
        r.weights = carve.take(maxpts);
        r.ga = {carve.take(ncf * ncf), carve.take(ncf * ncf), carve.take(ncf * ncf)};
        if (!job.closed)
            r.gb = {carve.take(ncf * ncf), carve.take(ncf * ncf), carve.take(ncf * ncf)};
        r.W = carve.take(3 * na);
        r.K = carve.take(3 * na);
        r.vals = carve.take(n * ncf);
        r.grads = carve.take(3 * n * ncf);
        r.hess = gga ? carve.take(6 * n * ncf) : std::span<double>();
        r.list = carve.take_int(n * ncf);
        r.start = carve.take_int(n + 1);
        r.kept = carve.take_int(n);
        for (std::span<double>* s : {&r.rho_a, &r.rho_b, &r.total, &r.v_a, &r.v_b, &r.edens, &r.pmax})
            *s = carve.take(n);
        for (std::span<double>* s : {&r.grad_a, &r.grad_b, &r.vg_a, &r.vg_b})
            *s = gga ? carve.take(3 * n) : std::span<double>();
        r.becke_r = carve.take(na);
        r.becke_cell = carve.take(na);
        r.becke_t = carve.take(na * na);
        r.becke_mu = carve.take(na * na);
        r.partition_atoms = carve.take_int(na);
        density_a = carve.take(ntri);
        if (!job.closed)
            density_b = carve.take(ntri);
    };
    // This carver has no storage behind it; the spans it sets in r are placeholders that the
    // second pass overwrites.
    Carver sizing;
    layout(sizing);
    const i64 size = sizing.used();
    const MemStat stat = memstat();
    // The room is checked before the request, so a shortage is reported under this routine's name,
    // with the need given in bytes at 8 per word.
    if (size > stat.length - stat.top)
        allocerr(8 * size, 7, "GRADDFT");
    const i64 at = getmem(size);
    Carver carve(work_span(at, size));
    layout(carve);

    // The SCF's densities, in the function order of the live basis (the
    // one the force module's other terms read them in).
    if (job.closed) {
        rea(density_a, ntri, 4, "den0_rhf");
    } else {
        rea(density_a, ntri, 4, "dena_uhf");
        rea(density_b, ntri, 4, "denb_uhf");
    }
    r.Da = density_a;
    r.Db = density_b;

    // These three fill the tables that each centre reads: distances and cell adjustments, the
    // smallest exponent per shell, and the primitive factors. They have to follow the second
    // layout pass, which gives the tables their storage, and precede the first DFTGrad call.
    beckeadj(r.na, r.xyz, r.iatno, r.nndist, r.rdist, r.aij, r.xang, r.wang);
    minexps(r.ncs, r.basdat, r.inx, r.amin);
    primnorm(r.ncs, r.basdat, r.inx, r.factors);

    const i64 nu = i64(unique.size());
    std::int32_t flag = 1;
    for (i64 i = 0; i < nu; ++i) {
        // Three centres are called with flag 1, 0, -1. A single centre keeps 1, because clearing
        // the sums matters more than the closing timer printout.
        if (i == nu - 1 && nu >= 2)
            flag = -1;
        const std::int32_t centre = std::int32_t(unique[std::size_t(i)]);
        if (job.closed)
            DFTGrad<false>(r, centre, flag);
        else
            DFTGrad<true>(r, centre, flag);
    }
    // Brings the count from the reduced grids back to the whole molecule: nsym = 3 multiplies by
    // 4, and nsym = 0 leaves it unchanged.
    r.electrons *= double(r.nsym + 1);

    // Only the unique centres were integrated, so the matrices are completed over the group before
    // they are contracted. c runs 1, 2, 3 for x, y, z and tells dersymm which direction the matrix
    // belongs to. The beta set is empty for a closed shell and is passed over.
    if (r.nsym > 0)
        for (const XcGradMatrices* g : {&r.ga, &r.gb}) {
            if (g->x.empty())
                continue;
            std::int32_t c = 1;
            for (std::span<double> s : {g->x, g->y, g->z})
                dersymm(r.ngener, r.codes, ncf, images, c++, s);
        }
    // Each spin's matrices are contracted with that spin's own density and both add to the same K.
    // With weight derivatives K is already complete, and contracting again would count the term
    // twice.
    if (r.weight == 0) {
        xcgrad_contract(ncf, r.atom_of, r.Da, r.ga, r.K);
        if (!job.closed)
            xcgrad_contract(ncf, r.atom_of, r.Db, r.gb, r.K);
    }

    const int iout = igetival("iout");
    if (r.nprint >= 2)
        print_rows(iout, " DFT gradient contribution is:", na, r.K);
    // The file holds forces: the gradient goes in with the other sign.
    std::vector<double> forces(std::size_t(3 * na));
    // The stored forces are read, changed and written back whole, so the contributions of the
    // other terms are kept.
    RdGRAD(na, forces, "save");
    for (std::size_t k = 0; k < forces.size(); ++k)
        forces[k] -= r.K[k];
    WrGRAD(na, forces);

    // Both clock differences are divided by 60 to print minutes.
    io::writef(6, "('Master CPU time for XC part of gradient =',F8.2,' Elapsed = ',F8.2,' min',/)",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    const std::array<io::FmtValue, 2> count{"Number of electrons over grid:   ", r.electrons};
    io::write_line(6, io::list_directed(count));
    // Releases the single block, after which all the spans in r are dead; K is last read in the
    // force update above.
    retmem(1);
}

} // namespace zam
