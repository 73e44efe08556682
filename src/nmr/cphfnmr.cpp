// The magnetic coupled-perturbed solver (see cphfnmr.hpp).
#include "nmr/cphfnmr.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "cphf/cphfiter.hpp"
#include "cphf/direct.hpp"
#include "cphf/rsputil.hpp"
#include "gradient/getbasic.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/d1mag.hpp"
#include "nmr/magfock1.hpp"
#include "nmr/nmrpar.hpp"
#include "scf/intstore.hpp"
#include "tasks/tasks.hpp"
#include "scf/scffock.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
using std::size_t;

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

void refresh_free_position()
{
    free_position().free = getmem(0);
    retmem(1);
}

std::span<double> component(std::span<double> block, i64 k, i64 n)
{
    return block.subspan(size_t(k * n), size_t(n));
}

// The denominators of the run: orbital energies, level shift, Malkin
// matrix (published by the GIAO Fock build).
MagDenoms denominators(i64 ncf, i64 nocc)
{
    MagDenoms den;
    den.eps = work_span(nmrpar().lval, ncf);
    den.shift = rgetrval("xlvsh");
    if (named_or_zero("malk") != 0) {
        const i64 imalk = named_or_zero("imalk");
        const i64 n = (ncf - nocc) * nocc;
        if (imalk <= 0 || igetival("nmo") != nocc)
            fatalerr(1, "CPHF ", "the Malkin correction matrix does not match the occupied orbitals", imalk, nocc);
        den.malkin = work_span(imalk, std::max<i64>(n, 1)).first(size_t(n));
    }
    return den;
}

// The integrals stored for the solve go with it.
void end_store()
{
    if (named_or_zero("indisk") > 0)
        delintf();
    FckCtl& fck = fckctl();
    fck.nvalues = 0;
    fck.nlabels = 0;
    fck.nrecords = 0;
    fck.ncovered = 0;
    FckBlk& blk = fckblk();
    blk.start = 0;
    blk.phase = 0;
    blk.last_stored = 0;
}

// The iterations: x = D_c + L(x), L the update of the Fock build of x.
bool cphfmagit(std::int32_t idft, double ax, const InxTable& inx, i64 nocc, double thres, i64 ncf, i64 ntri,
               std::span<double> solution, std::span<double> trial, std::span<double> fock, std::span<double> c1)
{
    const NmrPar& par = nmrpar();
    mmark();
    const MagDenoms den = denominators(ncf, nocc);
    i64 nsuper = 0, ilabels = 0;
    getntri(nsuper, ilabels);
    const I4View labels = i4view(ilabels, std::max<i64>(1, intctl().maxlab_blk));
    CphfIterOptions opt;
    opt.thres = thres;
    opt.thr2 = rgetrval("thr2");
    opt.thr3 = rgetrval("thr3");
    opt.maxit = par.maxit;
    opt.noacc = par.noacc == 1;
    opt.reset = igetival("reset");
    // The integrals once, at the final threshold, when the run keeps them.
    const bool stored = inttask().scftype.substr(0, 11) != "full-direct";
    if (stored)
        pstore(nsuper, inx, opt.thr2, labels);
    // With a level shift the update divides by shifted denominators; the
    // shift is taken back through the trial vector, so that the solution
    // is that of the unshifted equations.
    std::vector<double> overlap;
    if (den.shift != 0.0)
        overlap = run_overlap(ncf, work_span(par.lvec, ncf * ncf));
    const auto build = [&](std::span<const double> x, std::span<double> f, double thr, std::int32_t stage) {
        para_code(stage);
        magfock1(idft, ax, nsuper, inx, ntri, thr, stage, x, f, labels);
    };
    const auto update = [&](std::span<double> f, std::span<const double> x, std::span<double> target, bool refine) {
        magshiftback(ncf, ntri, den.shift, overlap, x, f);
        std::vector<double> increment(refine && !c1.empty() ? static_cast<size_t>(ncf * nocc) : 0);
        for (i64 k = 0; k < 3; ++k) {
            d1magupd(2.0, ncf, nocc, component(f, k, ntri), work_span(par.lvec, ncf * ncf), den,
                     component(target, k, ntri), increment);
            if (!increment.empty()) {
                const std::span<double> ck = component(c1, k, ncf * nocc);
                for (size_t q = 0; q < increment.size(); ++q)
                    ck[q] += increment[q];
            }
        }
    };
    const CphfIterResult result = cphfiter(opt, ntri, build, update, solution, trial, fock);
    const int iout = igetival("iout");
    if (par.iprint > 2) {
        printtri(component(solution, 0, ntri), ncf, iout, "DX-final");
        printtri(component(solution, 1, ntri), ncf, iout, "Dy-final");
        printtri(component(solution, 2, ntri), ncf, iout, "Dz-final");
    }
    if (stored)
        end_store();
    retmark();
    return result.converged;
}

} // namespace

bool cphfmag(std::int32_t idft, double ax, std::int32_t ncphf, const InxTable& inx, std::int64_t nocc, double thres,
             std::span<double> solution, std::span<double> start, std::span<double> fock, std::span<double> over,
             std::span<double> c1)
{
    const NmrPar& par = nmrpar();
    const int iout = igetival("iout");
    const i64 ncf = igetival("ncf");
    const i64 ntri = ncf * (ncf + 1) / 2;
    mmark();
    const double cpu0 = cputime(), wall0 = walltime();
    const MagDenoms den = denominators(ncf, nocc);
    // Every denominator of the solve, shift and Malkin term included, is
    // judged before the first division.
    magdenom_check(ncf, nocc, den);
    const std::span<const double> c = work_span(par.lvec, ncf * ncf);
    d1const(2.0, ncf, ntri, nocc, c, den, work_span(par.lden, ntri), fock, over, start, c1);
    wrdirect(65, 1, 3 * ntri, start);
    io::writef(iout, "(A,F8.2,A,F8.2,A)", "Master CPU time for D1 constant part  = ", (cputime() - cpu0) / 60.0,
               "  Elapsed = ", (walltime() - wall0) / 60.0, " min");
    bool converged = true;
    const bool coupled = idft == 0 || (ax != 0.0 && ncphf == 1);
    if (coupled) {
        std::fill(over.begin(), over.end(), 0.0);
        // The translational part of a rigid translation: the solution does
        // not depend on where the iterations start, so it is only shown.
        if (par.itrsl == 3) {
            d1transl(inx, work_span(par.lden, ntri), par.trans, ntri, over);
            if (par.iprint > 2) {
                io::write_line(6, "");
                io::write_line(6, "*** Translational part of D1         ***");
                io::write_line(6, "");
                printtri(component(over, 0, ntri), ncf, 6, "DX-start");
                printtri(component(over, 1, ntri), ncf, 6, "DY-start");
                printtri(component(over, 2, ntri), ncf, 6, "DZ-start");
            }
        }
        io::write_line(iout, "");
        io::write_line(iout, std::string(72, '-'));
        free_form(iout, "");
        free_form(iout, "            The CPHF Solver ");
        converged = cphfmagit(idft, ax, inx, nocc, thres, ncf, ntri, solution, over, fock, c1);
    } else {
        std::copy_n(start.begin(), 3 * ntri, solution.begin());
    }
    if (!c1.empty())
        wri(c1, 3 * ncf * nocc, 2, 0, "c1_magn");
    retmark();
    refresh_free_position();
    return converged;
}

void cphfnmr(std::int32_t idft, double ax, const InxTable& inx)
{
    refresh_free_position();
    mmark();
    const i64 ncf = igetival("ncf");
    const i64 ntri = ncf * (ncf + 1) / 2;
    const std::span<double> start = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> solution = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> fock = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> over = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> occ = work_span(getmem(2), 2);
    std::fill(start.begin(), start.end(), 0.0);
    std::fill(solution.begin(), solution.end(), 0.0);
    rea(occ, 1, 4, "nocc_rhf");
    const i64 nocc = i64(occ[0]);
    if (nocc < 1 || nocc >= ncf)
        fatalerr(1, "CPHF ", "no occupied-virtual pair: nothing responds to the field", nocc, ncf);
    rddirect(61, 1, 3 * ntri, fock);
    rddirect(62, 1, 3 * ntri, over);
    int vcd = 0;
    tstival("vcd", vcd);
    std::span<double> c1;
    if (vcd != 0) {
        c1 = work_span(getmem(3 * ncf * nocc), 3 * ncf * nocc);
        std::fill(c1.begin(), c1.end(), 0.0);
    }
    refresh_free_position();
    const i64 needed = free_position().free + 6 * ncf;
    const i64 lcore = igetival("lcore");
    const int iout = igetival("iout");
    if (lcore <= needed) {
        const i64 base = named_or_zero("ioffset");
        io::writef(iout, "(1X,A,I5,A,I5)", " more memory needed in CPHF : needed=", needed - base, "  available=",
                   lcore - base);
        fatalerr(1, "CPHF ", "Memory: needed and available ", needed - base, lcore - base);
    }
    const double thres = nmrpar().thres;
    setrval("thres", thres);
    const std::int32_t ncphf = igetival("ncphf");
    const bool converged = cphfmag(idft, ax, ncphf, inx, nocc, thres, solution, start, fock, over, c1);
    // The log carries the shieldings: it says so too when they come from a
    // solve that did not converge.
    if (!converged) {
        io::write_line(igetival("icond"), "**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **");
        note_unconverged("NMR CPHF not converged");
    }
    // The GIAO phases of a moved molecule differ from those of the molecule
    // in place by a constant per function pair: its first-order densities
    // by the translational part, which the shieldings, taken in place, must
    // not see.
    if (const NmrPar& par = nmrpar(); par.itrsl == 1 || par.itrsl == 2) {
        const std::array<double, 3> back{-par.trans[0], -par.trans[1], -par.trans[2]};
        d1transl(inx, work_span(par.lden, ntri), back, ntri, solution);
    }
    wri(solution, 3 * ntri, 4, 0, "den1_rhf");
    retmark();
    refresh_free_position();
}

} // namespace zam
