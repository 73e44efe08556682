// CPHFDFT and its grid drivers (see cphfdft.hpp). One work-array request
// holds every array of a call: the atom tables, the row maxima of the
// first-order densities, the swap plan, the Becke and Lebedev tables, the
// grid buffers, the basis tables and the driver scratch, whose batch arrays
// are carved from it per grid centre. Integer arrays take one word per
// element.
#include "dft/hessian/cphfdft.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/carver.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "dft/densities.hpp"
#include "dft/dftsetup.hpp"
#include "dft/hessian/gridcomp.hpp"
#include "dft/hessian/hessdft.hpp"
#include "dft/lebedev.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gridwords.hpp"
#include "jobfiles/lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int control_unit = 1;
constexpr int report_unit = 6;
// The memory plan in CPHFDFT also writes this number out as a literal 50. A larger batch is still
// covered there, because the plan is raised to what dftcphf_scratch reports for batch_points.
constexpr i64 batch_points = 50;
// Capacity of the point and weight buffers for the grid of one centre; the grids of different
// centres are never held together.
constexpr i64 max_grid_points = i64(grid_max_radial) * grid_max_angular;

// The batch arrays of one driver call, in the order of the scratch layout.
struct DriverScratch {
    // Function values of the batch. The compaction step packs them in place, so afterwards an
    // entry is found through iaost and iaofn and no longer by its function number.
    std::span<double> aov;
    std::span<std::int32_t> iaofn;
    std::span<std::int32_t> iaost;
    std::span<double> rho_a, rho_b;
    std::span<std::int32_t> iptk;
    std::span<double> aomx;
    // Three gradient components per function value. This span and the density gradients stay empty
    // for functionals 1 to 3.
    std::span<double> aog;
    std::span<double> grad_a, grad_b;
    // Sized for the open shell; a closed-shell call fills the first xc2c::size entries and leaves
    // the others empty.
    std::array<std::span<double>, xc2o::size> rec{};
};

// The one definition of the scratch layout: driver_words runs it to count and dft_cphf runs it to
// get the arrays, so an array added here is included in the size checks as well.
template <bool Open> DriverScratch carve(Carver& c, std::int32_t functional, i64 ncf, i64 mxpt)
{
    // Functionals 1 to 3 have weights on Slater and local correlation only. Everything from 4 up
    // takes the gradient arrays, including the user mix 23, whatever its weights are.
    const bool gga = functional >= 4;
    const i64 nb = mxpt * ncf;
    constexpr std::size_t nrec = Open ? std::size_t(xc2o::size) : std::size_t(xc2c::size);
    // The leading records, 5 for the open and 2 for the closed shell, are taken for every
    // functional; the rest are taken in the gradient branch below. The order of the record indices
    // therefore has to keep the local ones first.
    constexpr std::size_t nlocal = Open ? 5 : 2;
    DriverScratch s;
    s.aov = c.take(nb);
    s.iaofn = c.take_int(nb);
    // One entry more than there are points, so that the list of the last point has an end as well.
    s.iaost = c.take_int(mxpt + 1);
    s.rho_a = c.take(mxpt);
    if constexpr (Open)
        s.rho_b = c.take(mxpt);
    for (std::size_t e = 0; e < nlocal; ++e)
        s.rec[e] = c.take(mxpt);
    s.iptk = c.take_int(mxpt);
    s.aomx = c.take(mxpt);
    if (gga) {
        s.aog = c.take(3 * nb);
        s.grad_a = c.take(3 * mxpt);
        if constexpr (Open)
            s.grad_b = c.take(3 * mxpt);
        for (std::size_t e = nlocal; e < nrec; ++e)
            s.rec[e] = c.take(mxpt);
    }
    return s;
}

// Carves from a Carver without storage, just to read the count. For a closed shell and a local
// functional this is 2 * mxpt * ncf + 6 * mxpt + 1 words: with 50 points and 10 functions, 1301.
template <bool Open> i64 driver_words(std::int32_t functional, i64 ncf, i64 mxpt)
{
    Carver counter;
    carve<Open>(counter, functional, ncf, mxpt);
    return counter.used();
}

// Handles one grid centre: gets its grid, then takes the points in batches through function
// values, compaction, densities, functional derivatives, selection of points and the response
// kernel. Each step reads what the one before left in the scratch arrays, so the order is fixed.
template <bool Open> void dft_cphf(const DftCphfArgs& a, std::int32_t centre)
{
    // A threshold of 1e-12 gives thint = 1e-7, used for dropping function values and points, and
    // cutoff = 27.6, the negative logarithm handed to the function evaluation.
    const double thint = 0.1 * std::sqrt(a.thrsh);
    const double cutoff = -std::log(a.thrsh);
    if (a.iprint >= 2) {
        const std::array<io::FmtValue, 4> line{"** DFT thresholds  thrsh:", a.thrsh, " thint:", thint};
        io::write_line(report_unit, io::list_directed(line));
    }
    const bool gga = a.functional >= 4;
    const i64 ncf = a.ncf;
    const i64 mxpt = a.mxpt;
    // A maximum and not a sum, because the grid builder is done with its borrowed words before the
    // batch arrays are carved over them.
    const i64 need = std::max(driver_words<Open>(a.functional, ncf, mxpt), 3 * i64(a.natom));
    memcheck(std::min<i64>(a.memory, i64(a.scratch.size())), need, 8, Open ? "DFTCphfU" : "DFTCphfC");

    std::int32_t npts = 0;
    const std::string grid_file = dft_file_name(".grid.", centre);
    // The first call of an atom batch builds the grid and writes it to a file per centre; later
    // calls read that file back. The files must therefore outlive the call, and all iterations
    // integrate on the same points.
    if (a.first_call) {
        // The grid builder borrows the first 3 natom words of the scratch.
        const std::size_t n = std::size_t(a.natom);
        std::int32_t nang = a.nang;
        atomgrid(a.natom, a.xyz, a.iatno, a.nrad, nang, a.factor, a.irad, a.scratch.subspan(0, n),
                 a.scratch.subspan(n, n),
                 {reinterpret_cast<std::int32_t*>(a.scratch.subspan(2 * n, n).data()), n}, a.rdist, a.aij, centre,
                 a.xang, a.wang, npts, a.points, a.weights, smallest_exponent(a.amin));
        WrGRID(grid_file, npts, a.points, a.weights);
    } else {
        RdGRID(grid_file, npts, a.points, a.weights);
    }

    // From here on the words lent to the grid builder are overwritten; its atom arrays must not be
    // used below this point.
    Carver carver(a.scratch);
    const DriverScratch s = carve<Open>(carver, a.functional, ncf, mxpt);
    const std::array<std::span<double>, xc2o::size>& all = s.rec;
    // Both are sets of views on the same scratch words; copying the spans copies no data, and the
    // set of the other spin case stays empty.
    ClosedXcArrays closed{};
    OpenXcArrays open{};
    if constexpr (Open)
        open = all;
    else
        std::copy_n(all.begin(), xc2c::size, closed.begin());

    XcRespBatch batch;
    batch.functional = a.functional;
    batch.natb = a.natb;
    batch.nact = a.nactive;
    // A negative kernel threshold stands for "none given" and falls back to the general one.
    // CPHFDFT passes a value of its own.
    batch.thrsh = a.kernel_thrsh < 0.0 ? a.thrsh : a.kernel_thrsh;
    batch.rowmax = a.d1max;
    batch.grad_a = s.grad_a;
    batch.grad_b = s.grad_b;
    batch.values = s.aov;
    batch.gradients = s.aog;
    batch.functions = s.iaofn;
    batch.pointmax = s.aomx;
    batch.kept = s.iptk;
    batch.list_start = s.iaost;
    // The response kernels' dense blocks, sized from the largest batch
    // (its listed functions and points), live outside the work array.
    XcRespWork kernel_work;
    // The batch holds just a pointer, so kernel_work has to live as long as the loop; declared
    // outside it, one object serves all batches of the centre.
    batch.work = &kernel_work;

    // The loop runs once for a grid without points: its single batch is
    // empty.
    i64 first = 0;
    // With 120 points the batches hold 50, 50 and 20. The fields set above stay the same for the
    // whole centre; the number of kept points and the weights are renewed in each pass.
    do {
        const std::int32_t m = std::int32_t(std::min<i64>(mxpt, npts - first));
        const std::span<const double> pts = a.points.subspan(std::size_t(3 * first), std::size_t(3 * m));
        const std::span<const double> w = a.weights.subspan(std::size_t(first), std::size_t(m));
        // The table still holds the packed list of the preceding batch, so the part this batch
        // uses is cleared before new values go in.
        std::fill_n(s.aov.begin(), m * ncf, 0.0);
        if (!gga) {
            AOVal(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov);
            // Input and output are the same array: the full table is replaced by its packed list,
            // and the density routines below depend on the list arrays filled here.
            aocomp0(m, a.ncf, thint, s.aov, s.iaost, s.iaofn, s.aov, s.aomx);
        } else {
            std::fill_n(s.aog.begin(), 3 * m * ncf, 0.0);
            AOGrad(m, a.ncs, a.ncf, pts, a.xyz, a.factors, a.basdat, a.inx, cutoff, a.amin, s.aov, s.aog);
            aocompg(m, a.ncf, thint, s.aov, s.aog, s.iaost, s.iaofn, s.aov, s.aog, s.aomx);
        }
        double exc = 0.0, electrons = 0.0;
        std::int32_t nkept = 0;
        if constexpr (!Open) {
            densc(m, a.ncf, s.iaost, a.dens, s.aov, s.iaofn, s.rho_a);
            if (gga)
                graddenc(m, a.ncf, a.thrsh, s.iaost, a.dens, s.aov, s.aog, s.iaofn, s.rho_a, s.grad_a);
            // The energy and electron count are required arguments whose results are not used
            // here; this step is run for the records in closed.
            xcdrv2c(a.functional, m, a.thrsh, s.rho_a, s.grad_a, w, closed, exc, electrons, {}, -1);
            // Selects the points worth passing on from the size of the records; the kernel then
            // visits the nkept entries of iptk and not all m points.
            gridcompc(a.functional, m, thint, closed, s.iptk, nkept);
        } else {
            densu(m, a.ncf, s.iaost, a.dens, a.dens_b, s.aov, s.iaofn, s.rho_a, s.rho_b);
            if (gga) {
                // The first record array is free until the dispatcher fills it.
                const std::span<double> total = s.rec[xc2o::vra];
                // The gradient routine takes the total density as well as the two spin densities'
                // matrices, so the sum is formed first. It must be used before xcdrv2o, which
                // overwrites this record.
                for (std::int32_t i = 0; i < m; ++i)
                    total[std::size_t(i)] = s.rho_a[std::size_t(i)] + s.rho_b[std::size_t(i)];
                graddenu(m, a.ncf, a.thrsh, s.iaost, a.dens, a.dens_b, s.aov, s.aog, s.iaofn, total, s.grad_a,
                         s.grad_b);
            }
            xcdrv2o(a.functional, m, a.thrsh, s.rho_a, s.rho_b, s.grad_a, s.grad_b, w, open, exc, electrons, {}, 0);
            gridcompu(a.functional, m, thint, open, s.iptk, nkept);
        }
        batch.nkept = nkept;
        batch.weights = w;
        // All batches and centres are handed the same Fock arrays, and neither this driver nor
        // CPHFDFT clears them; what the caller has put there is still present when the first batch
        // arrives.
        if constexpr (!Open)
            xcfock1c(batch, closed, a.d1a, a.f1a);
        else
            xcfock1u(batch, open, a.d1a, a.d1b, a.f1a, a.f1b);
        first += m;
    } while (first < npts);
}

// The packed lower triangle of one component of a first-order array, one
// record per row.
void print_triangle(std::span<const double> a, i64 nv, i64 slot, i64 ncf)
{
    std::vector<io::FmtValue> row;
    for (i64 i = 1; i <= ncf; ++i) {
        row.clear();
        // Element (i, j) with j <= i sits at i(i-1)/2 + j - 1 in the triangle, and each element
        // holds its nv components side by side. With nv = 6 and slot 4, element (3, 2) is triangle
        // entry 4 and array index 4 * 6 + 4 = 28.
        for (i64 j = 1; j <= i; ++j)
            row.emplace_back(a[std::size_t((i * (i - 1) / 2 + j - 1) * nv + slot)]);
        for (const std::string& record : io::format_records("(1X,6(2X,F10.6))", row))
            io::write_line(report_unit, record);
    }
}

// Prints one triangle for each atom and axis, and the beta one after it for an open shell. The
// atom numbers are positions in the array, so they match the caller's batch only after the swaps
// have been undone.
void print_blocks(std::string_view title, std::string_view what, std::span<const double> alpha,
                  std::span<const double> beta, bool open, i64 natb, i64 ncf)
{
    io::write_line(report_unit, title);
    const i64 nv = 3 * natb;
    static constexpr std::array<char, 3> axes{'X', 'Y', 'Z'};
    for (i64 a = 1; a <= natb; ++a)
        for (i64 c = 0; c < 3; ++c) {
            const i64 slot = 3 * (a - 1) + c;
            const std::string name = std::string(1, axes[std::size_t(c)]) + "-derivative " + std::string(what);
            const std::array<io::FmtValue, 3> head{" Atom:", a, " " + name + " is:"};
            io::write_line(report_unit, io::list_directed(head));
            print_triangle(alpha, nv, slot, ncf);
            if (open) {
                const std::array<io::FmtValue, 3> beta_head{" Atom:", a, " beta " + name + " is:"};
                io::write_line(report_unit, io::list_directed(beta_head));
                print_triangle(beta, nv, slot, ncf);
            }
        }
}

// The atom batch of the last call: a new one rebuilds the grids.
struct CphfDftState {
    // Starts at 0, so a first batch with offset 0 does not count as new; the caller's ncall must
    // then be 0 for the grids to be built.
    i64 iatoff = 0;
};
CphfDftState& cphfdft_state()
{
    static CphfDftState state;
    return state;
}

} // namespace

// The batch size natb does not enter the layout. The lower bound of 3 natom is the grid builder's
// loan, which can exceed the batch arrays when there are many atoms and few functions.
std::int64_t dftcphf_scratch(bool open_shell, std::int32_t functional, std::int64_t ncf, std::int64_t /*natb*/,
                             std::int64_t natom, std::int64_t mxpt)
{
    const i64 words = open_shell ? driver_words<true>(functional, ncf, mxpt) : driver_words<false>(functional, ncf, mxpt);
    return std::max(words, 3 * natom);
}

void DFTCphfC(const DftCphfArgs& args, std::int32_t centre)
{
    dft_cphf<false>(args, centre);
}

void DFTCphfU(const DftCphfArgs& args, std::int32_t centre)
{
    dft_cphf<true>(args, centre);
}

// Exchanges the x, y and z components of atom k with those of atom plan[k-1] in every triangle
// element. The pairs of a plan share no atom, so running the same plan a second time restores the
// array; CPHFDFT relies on this at its end.
void d1atswap(std::span<double> a, std::span<const std::int32_t> plan, std::int64_t natb, std::int64_t ncf,
              std::int64_t nactive)
{
    const i64 nv = 3 * natb;
    const i64 ntri = ncf * (ncf + 1) / 2;
    for (i64 k = 1; k <= nactive; ++k) {
        const i64 q = plan[std::size_t(k - 1)];
        if (q == 0)
            continue;
        for (i64 e = 0; e < ntri; ++e)
            for (i64 c = 0; c < 3; ++c)
                std::swap(a[std::size_t(e * nv + 3 * (k - 1) + c)], a[std::size_t(e * nv + 3 * (q - 1) + c)]);
    }
}

namespace {

// Gives for each function the largest first-order density element in its row, over the active
// components alone. These are the first 3 * nactive of the ld components, so the arrays must have
// been swapped before. With no active atom all maxima are 0.
template <class Value>
void row_maxima(std::int64_t ld, std::int64_t nactive, std::int64_t ncf, std::span<double> d1max, Value value)
{
    std::fill_n(d1max.begin(), ncf, 0.0);
    const i64 K = 3 * nactive;
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j) {
            const i64 e = i * (i - 1) / 2 + j - 1;
            double m = 0.0;
            for (i64 k = 0; k < K; ++k)
                m = std::max(m, value(e * ld + k));
            // Only the lower triangle is stored, so an element counts for row i and, as its mirror
            // image, for row j.
            d1max[std::size_t(i - 1)] = std::max(d1max[std::size_t(i - 1)], m);
            d1max[std::size_t(j - 1)] = std::max(d1max[std::size_t(j - 1)], m);
        }
}

} // namespace

void d1maxrow(std::int64_t ld, std::int64_t nactive, std::int64_t ncf, std::span<const double> d1,
              std::span<double> d1max)
{
    row_maxima(ld, nactive, ncf, d1max, [&](i64 at) { return std::fabs(d1[std::size_t(at)]); });
}

// Takes the larger of the two spins at each element, so that one bound per function holds for
// alpha and beta alike.
void d1maxrowu(std::int64_t ld, std::int64_t nactive, std::int64_t ncf, std::span<const double> d1a,
               std::span<const double> d1b, std::span<double> d1max)
{
    row_maxima(ld, nactive, ncf, d1max, [&](i64 at) {
        return std::max(std::fabs(d1a[std::size_t(at)]), std::fabs(d1b[std::size_t(at)]));
    });
}

// Plans how to bring the active atoms (flag 0) to the front. Flags {1, 0, 1, 0} give nactive = 2:
// atom 1 is converged and the first active atom beyond position 2 is 4, so the plan is {4, 0, 0,
// 0} and the atoms end up as 4, 2, 3, 1.
bool cphf_swap_plan(std::span<const std::int32_t> iconv, std::int32_t& nactive, std::vector<std::int32_t>& plan)
{
    const i64 natb = i64(iconv.size());
    nactive = std::int32_t(std::count(iconv.begin(), iconv.end(), 0));
    plan.assign(std::size_t(natb), 0);
    // With no active atom, or with all of them active, the order is right already; the plan stays
    // all zeros.
    if (nactive == 0 || nactive == natb)
        return false;
    bool swapped = false;
    i64 search = nactive + 1;
    for (i64 k = 1; k <= nactive; ++k) {
        if (iconv[std::size_t(k - 1)] == 0)
            continue;
        i64 q = search;
        // Needs no end test: there are as many active atoms behind position nactive as converged
        // ones in front of it, and each is used once because the search goes on after the last
        // hit.
        while (iconv[std::size_t(q - 1)] != 0)
            ++q;
        plan[std::size_t(k - 1)] = std::int32_t(q);
        search = q + 1;
        swapped = true;
    }
    return swapped;
}

namespace {

// The response kernels drop every point whose first-order potential lies
// below their cut, an absolute bound: the drops of one iteration add up
// over the 1e5 points of the grids, and those of every iteration stay in
// the solution, whether its trial vector is large (the first iterations) or
// small (the last ones, where a loose cut drops most of what the vector
// adds), so one cut holds in all iterations. At the final threshold of the
// first-order builds (1e-10 by default) the UB3LYP Hessian of H2O+ in
// aug-cc-pVDZ lies 4e-9 from the one at 1e-12, the cut of the other XC
// Hessian terms (kernels that also dropped single function pairs put it
// 4e-7 away).
double response_kernel_cut(double thrsh)
{
    // The solver's threshold is capped at the final one and never goes below that of the other
    // Hessian terms. With 1e-10 and 1e-12 for these, a solver value of 1e-8 gives 1e-10 and one of
    // 1e-13 gives 1e-12.
    int defined = 0;
    tstrval("thref1", defined);
    const double final_threshold = defined != 0 ? rgetrval("thref1") : xc_hessian_threshold;
    return std::max(xc_hessian_threshold, std::min(thrsh, final_threshold));
}

} // namespace

// Adds the exchange-correlation part for one atom batch: reads the job's functional and spin case,
// takes one memory block, moves the active atoms to the front, runs the driver over all grid
// centres and moves the atoms back. The density arrays are changed during the call and returned in
// their original order.
void CPHFDFT(std::int64_t na, std::int64_t natb, std::span<const std::int32_t> iconv, std::int64_t iatoff,
             std::int64_t /*nlist*/, std::span<const std::int32_t> /*list*/, std::span<double> d1a,
             std::span<double> d1b, std::span<double> f1a, std::span<double> f1b, double thrsh, std::int32_t& ncall,
             std::int64_t lfree)
{
    const std::string control = jobfile(".control");
    std::int64_t idft = 0, multiplicity = 1, nalpha = 0, nbeta = 0;
    {
        if (!io::try_open_unit(control_unit, control, io::Status::Old))
            fatalerr(1, "CPHFDFT", "Unable to open <control> file " + control, 0, 0);
        RdDFT(control_unit, idft);
        if (idft >= 1) {
            double unused = 0.0;
            std::string text;
            rdcntrl(control_unit, 13, "$multiplicity", cntrl::integer, multiplicity, unused, text);
            rdcntrl(control_unit, 7, "$nalpha", cntrl::integer, nalpha, unused, text);
            rdcntrl(control_unit, 6, "$nbeta", cntrl::integer, nbeta, unused, text);
        }
        io::close_unit(control_unit);
    }
    // Without a functional the call ends here, before memory is taken or ncall and the first-order
    // arrays are touched.
    if (idft < 1)
        return;
    // Closed shell needs both conditions: a job with a nonzero $nbeta runs the open-shell way even
    // at multiplicity 1.
    const bool open = !(nbeta == 0 && multiplicity == 1);
    const i64 ncf = igetival("ncf");
    const i64 ncs = igetival("ncs");
    const i64 nsh = igetival("nsh");
    const i64 ntri = ncf * (ncf + 1) / 2;
    const i64 nv = 3 * natb;
    if (natb < 1 || i64(iconv.size()) < natb || na < 1)
        fatalerr(1, "CPHFDFT", "atom batch does not fit its flags", natb, i64(iconv.size()));
    // Every triangle element carries three components for each atom of the batch: 2 atoms and 10
    // functions need 6 * 55 = 330 words.
    for (const std::span<double> a : {d1a, f1a})
        if (i64(a.size()) < nv * ntri)
            fatalerr(1, "CPHFDFT", "first-order array shorter than the batch", i64(a.size()), nv * ntri);
    if (open)
        for (const std::span<double> a : {d1b, f1b})
            if (i64(a.size()) < nv * ntri)
                fatalerr(1, "CPHFDFT", "first-order array shorter than the batch", i64(a.size()), nv * ntri);
    const std::span<const double> dens = work_span(igetival("ldensi"), ntri);
    // The beta address is looked up for an open shell only; the closed-shell driver gets an empty
    // span and does not read it.
    const std::span<const double> dens_b = open ? work_span(igetival("ldensB"), ntri) : std::span<const double>{};

    // The memory plan: the shared tables (grids on all na atoms) and the
    // driver scratch, never less than its layout takes.
    const i64 t = 7 * na + ncf + na + natb + nsh + ncf + na + 4 * max_grid_points + 2 * na * na + 4 * lebedev_points;
    const bool gga = idft >= 4;
    // The driver layout written out for a closed shell and a local functional, plus 3 natb words.
    // The comparison with dftcphf_scratch below keeps the plan large enough when the layout in
    // carve grows.
    i64 m = 50 * (2 * ncf + 6) + 3 * natb + 1;
    if (open)
        m += 200 + 9 * natb;
    if (gga)
        m += 24 * natb + 50 * (3 * ncf + 13) + (open ? 400 + 24 * natb : 0);
    m = std::max(m, dftcphf_scratch(open, std::int32_t(idft), ncf, natb, na, batch_points));
    // Tested before the block is requested, so that a shortage is reported with the full need, in
    // bytes at 8 per word.
    if (lfree < t + m)
        allocerr(8 * (t + m), 7, "CPHFDFT");
    const i64 base = getmem(t + m);
    const std::span<double> block = work_span(base, t + m);
    std::fill(block.begin(), block.end(), 0.0);
    Carver carver(block);
    const std::span<double> xyz = carver.take(3 * na);
    const std::span<std::int32_t> iatno = carver.take_int(na);
    const std::span<double> d1max = carver.take(ncf);
    const std::span<double> nndist = carver.take(na);
    const std::span<double> aij = carver.take(na * na);
    const std::span<double> rdist = carver.take(na * na);
    const std::span<double> xang = carver.take(3 * lebedev_points);
    const std::span<double> wang = carver.take(lebedev_points);
    const std::span<double> points = carver.take(3 * max_grid_points);
    const std::span<double> weights = carver.take(max_grid_points);
    const std::span<double> factors = carver.take(nsh);
    const std::span<double> amin = carver.take(ncs);
    // The tables carved above take fewer words than t allows for, as a basis has no more shells
    // than functions; the scratch gets the surplus, and the check confirms that at least m words
    // are left.
    const i64 scratch_words = t + m - carver.used();
    memcheck(scratch_words, m, 7, "CPHFDFT");
    const std::span<double> scratch = carver.take(scratch_words);
    getnucxyz(na, xyz, iatno);

    const double cpu0 = cputime();
    const double wall0 = walltime();
    CphfDftState& state = cphfdft_state();
    // A change of batch offset resets the counter, which makes this the first call again and has
    // the grids rebuilt.
    if (iatoff != state.iatoff) {
        ncall = 0;
        state.iatoff = iatoff;
    }
    std::int32_t nactive = 0;
    std::vector<std::int32_t> plan;
    const std::span<const std::int32_t> flags = iconv.first(std::size_t(natb));
    const bool swapped = cphf_swap_plan(flags, nactive, plan);
    // Densities and Fock matrices move by the same plan, because component k of the one belongs to
    // component k of the other. The kernels can then work on the leading nactive atoms without
    // looking at the flags.
    if (swapped) {
        d1atswap(d1a, plan, natb, ncf, nactive);
        d1atswap(f1a, plan, natb, ncf, nactive);
        if (open) {
            d1atswap(d1b, plan, natb, ncf, nactive);
            d1atswap(f1b, plan, natb, ncf, nactive);
        }
    }
    if (open)
        d1maxrowu(nv, nactive, ncf, d1a, d1b, d1max);
    else
        d1maxrow(nv, nactive, ncf, d1a, d1max);

    // The grid of the energy: the SCF's words, as the forces take them.
    const GridWords grid = read_grid_words(control_unit, "CPHFDFT");
    std::int64_t iprint = 0;
    {
        io::try_open_unit(control_unit, control, io::Status::Old);
        double unused = 0.0;
        std::string text;
        rdcntrl(control_unit, 6, "$print", cntrl::integer, iprint, unused, text);
        io::close_unit(control_unit);
    }

    const BasdatTable basdat = published_basdat();
    const InxTable inx = published_inx();
    // These three fill the tables that every centre shares: the Becke and Lebedev data, the
    // smallest exponent of each shell and the primitive factors. They must run before the loop, as
    // the grid builder and the function evaluation read them.
    beckeadj(std::int32_t(na), xyz, iatno, nndist, rdist, aij, xang, wang);
    minexps(std::int32_t(ncs), basdat, inx, amin);
    primnorm(std::int32_t(ncs), basdat, inx, factors);
    // Has to precede the setting of first_call, which tests for 1.
    ++ncall;

    DftCphfArgs args;
    args.functional = std::int32_t(idft);
    args.natom = std::int32_t(na);
    args.natb = std::int32_t(natb);
    args.nactive = nactive;
    args.xyz = xyz;
    args.iatno = iatno;
    args.iprint = std::int32_t(iprint);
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
    // The solver's threshold is that of its integrals: 1e-8 in the early
    // iterations, 1e-10 at the end. The grid, the function values and the
    // densities take the cut of the other XC Hessian terms, or the solver's
    // when that is tighter: all of them differentiate one energy on one
    // grid. The response kernels take their own (response_kernel_cut).
    args.thrsh = std::min(thrsh, xc_hessian_threshold);
    // Gets the solver's own threshold and not the tightened one above, so that the kernels can use
    // a looser cut than the grid and the densities.
    args.kernel_thrsh = response_kernel_cut(thrsh);
    args.ncf = std::int32_t(ncf);
    args.ncs = std::int32_t(ncs);
    args.basdat = basdat;
    args.inx = inx;
    args.factors = factors;
    args.amin = amin;
    args.dens = dens;
    args.dens_b = dens_b;
    args.d1a = d1a;
    args.d1b = open ? std::span<const double>(d1b) : std::span<const double>{};
    args.d1max = d1max;
    args.memory = scratch_words;
    args.scratch = scratch;
    args.f1a = f1a;
    args.f1b = open ? f1b : std::span<double>{};
    args.first_call = ncall == 1;
    // Runs over all na atoms of the molecule, not just the natb of the batch: the integral needs
    // the grid of every centre, whichever atoms are displaced.
    for (std::int32_t centre = 1; centre <= std::int32_t(na); ++centre) {
        if (open)
            DFTCphfU(args, centre);
        else
            DFTCphfC(args, centre);
    }

    // Undoes the exchange with the same plan. It comes before the printout, so that the atom
    // numbers there are those of the caller.
    if (swapped) {
        d1atswap(d1a, plan, natb, ncf, nactive);
        d1atswap(f1a, plan, natb, ncf, nactive);
        if (open) {
            d1atswap(d1b, plan, natb, ncf, nactive);
            d1atswap(f1b, plan, natb, ncf, nactive);
        }
    }
    if (iprint >= 5) {
        print_blocks(" 1st-order density matrices are:", "density matrix", d1a, d1b, open, natb, ncf);
        print_blocks(" Partial Fock matrices are:", "Fock matrix", f1a, f1b, open, natb, ncf);
    }
    if (iprint >= 3)
        io::writef(report_unit, "(A,F8.2,A,F8.2,A)", "Master CPU time for XC part of CPHF Fock matrices  =",
                   (cputime() - cpu0) / 60.0, " Elapsed = ", (walltime() - wall0) / 60.0, " min");
    io::flush_unit(report_unit);
    // Gives back the one block taken above; every span carved from it, the scratch included, ends
    // here.
    retmem(1);
}

} // namespace zam
