// The open-shell Hessian CPHF: driver, pass plan, passes and their
// task-layer bodies (see hesscphfu.hpp). The iterations are in
// cphfiteru.cpp.
#include "cphf/hesscphfu.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/direct.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// In the pairs, index 0 is alpha and index 1 beta. The .over1, .fock1 and .dens1 records are
// addressed by atom number, those of .dcon1 by position in the pass.
constexpr int brill_unit = 60, over1_unit = 62, wens1_unit = 64;
constexpr std::array<int, 2> fock1_unit{61, 71}, dens1_unit{63, 73}, dcon1_unit{65, 75};
constexpr i64 pass_reserve = 1'000'000; // words kept free for the routines of a pass

// A reservation of zero words yields the next free position; releasing it at once leaves the pool
// as it was.
i64 first_free_word()
{
    const i64 top = getmem(0);
    retmem(1);
    return top;
}

std::span<double> slot(std::span<double> v, i64 k, i64 ntri)
{
    return v.subspan(std::size_t((k - 1) * 3 * ntri), std::size_t(3 * ntri));
}

// Fs Ds of both spins as .brill records 1 and 3 natb + 2.
void write_fd(i64 natb, i64 ncf, const std::array<CphfSpin, 2>& spin, std::span<double> t1)
{
    ppwrite(1, ncf, spin[0].f0, spin[0].d0, t1);
    ppwrite(3 * natb + 2, ncf, spin[1].f0, spin[1].d0, t1);
}

} // namespace

// Stops the run early if not even 21 ntri + 6 ncf words are free; for ncf = 10 and ntri = 55 that
// is 1215 words. The test uses absolute pool positions, while the message subtracts the pool's
// base so that it shows word counts.
void cphfmemchk(std::int64_t ncf, std::int64_t ntri)
{
    // The numbers in full: a field of five would hide any real work array
    // behind asterisks.
    const int iout = igetival("iout");
    const MemStat ms = memstat();
    const i64 top = first_free_word();
    const i64 lcore = igetival("lcore");
    if (top + 21 * ntri + 6 * ncf >= lcore) {
        const i64 needed = top + 21 * ntri + 6 * ncf - ms.base_minus_one;
        const i64 available = lcore - ms.base_minus_one;
        io::writef(iout, "(1X,' more memory needed in CPHF : needed=',I0,'  available=',I0)", needed, available);
        flushunit(iout);
        fatalerr(1, "CPHF ", "Memory: needed and available ", needed, available);
    }
}

// Finds how many atoms fit into one pass and then evens out the passes. It measures the pool as it
// stands, so whatever is reserved before the call lowers the result.
CphfPlanU cphfpassU(std::int64_t natunq, std::int64_t ncf, std::int64_t ntri)
{
    const int iout = igetival("iout");
    // This is the formula below solved for one atom with natunq = 1: 11 + 15 = 26 ntri and 18 + 13
    // = 31 words. More atoms raise the cost per atom, so the quotient can still be 0 after this
    // test and is checked again.
    const i64 need1 = 3 * ncf * ncf + 26 * ntri + 31;
    const i64 avail = i64(igetival("lcore")) - first_free_word() - pass_reserve;
    if (need1 > avail)
        cphf_one_atom_stop(need1, avail);
    // Of the 15 ntri per atom, 12 are the d1 and f1 slots of the two spins; of the fixed 11 ntri,
    // 9 are t1, t2 and t3. The 3 ncf^2 term covers the square matrices w.
    i64 natb = (avail - 3 * ncf * ncf - 11 * ntri) / (15 * ntri + 18 * std::min<i64>(natunq, 50) + 13);
    natb = std::min(natb, natunq);
    if (natb <= 0)
        cphf_one_atom_stop(need1, avail);
    CphfPlanU plan;
    plan.nfull = natunq / natb;
    const i64 npass = plan.nfull + (natunq % natb != 0 ? 1 : 0);
    // Rounding up over the passes spreads the atoms evenly. Ten atoms with room for 7 give nfull =
    // 1 and two passes of 5 rather than 7 and 3; nine with room for 4 give three passes of 3. The
    // remainder natunq - nfull natb then lies between 0 and natb.
    plan.natb = natunq / npass + (natunq % npass != 0 ? 1 : 0);
    if (npass == 1)
        io::write_line(iout, "cphf will be solved only once ");
    else
        io::writef(iout, "('cphf will be solved ',I5,' times')", npass);
    io::write_line(iout, "");
    return plan;
}

bool cphfdrvU(std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, std::int64_t na, std::span<const std::int32_t> unique)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime();
    const double wall0 = walltime();
    cphfmemchk(ncf, ntri);

    std::array<CphfSpin, 2> spin;
    const std::array<const char*, 2> kd{"ldensi", "ldensB"}, kf{"lfock0", "lfock0B"}, kc{"lvec", "lvecB"},
        ke{"lval", "lvalB"}, ko{"nocc", "noccB"}, names{"alpha", "beta"};
    for (std::size_t s = 0; s < 2; ++s) {
        spin[s].d0 = work_span(igetival(kd[s]), ntri);
        spin[s].f0 = work_span(igetival(kf[s]), ntri);
        spin[s].c = work_span(igetival(kc[s]), ncf * ncf);
        spin[s].e = work_span(igetival(ke[s]), ncf);
        spin[s].nocc = igetival(ko[s]);
        // A vanishing gap would turn every update of that spin into inf/NaN.
        cphfgap(spin[s].nocc, ncf, spin[s].e, names[s]);
    }

    mmark();
    // The plan is taken before the arrays are reserved, so that the pass
    // plan sees the whole free work array.
    const CphfPlanU plan = cphfpassU(i64(unique.size()), ncf, ntri);
    // Each atom needs three components of ntri packed values per spin.
    const i64 natb = plan.natb, len = natb * 3 * ntri;
    CphfArraysU a;
    a.f1[0] = work_span(getmem(len), len);
    a.f1[1] = work_span(getmem(len), len);
    a.t3 = work_span(getmem(3 * ntri), 3 * ntri);
    a.t1 = work_span(getmem(3 * ntri), 3 * ntri);
    a.t2 = work_span(getmem(3 * ntri), 3 * ntri);
    a.d1[0] = work_span(getmem(len), len);
    a.d1[1] = work_span(getmem(len), len);
    // The vector owns the flags and a.flags only refers to them, so it has to outlive the cphfsetU
    // call. A flag of 0 marks an atom that still takes part in the Fock builds.
    std::vector<std::int32_t> flags(static_cast<std::size_t>(natb), 0);
    a.flags = flags;
    const bool converged = cphfsetU(na, natb, plan.nfull, unique, idft, xcmix, inx, ncf, ntri, spin, a);
    io::writef(iout, "('Master CPU time for Dens1 and Wens1   = ',F8.2,'  Elapsed = ',F8.2,' min',/)",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    retmark();
    return converged;
}

// Prepares a pass: for each atom and spin it writes the three monitor matrices to .brill and the
// start vector to .dcon1. write_fd must have run with the same atom count, because the position of
// the second spin's F D record depends on it.
void para_d1u(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
              std::int64_t ntri, const std::array<CphfSpin, 2>& spin, std::span<double> t1, std::span<double> t2,
              std::span<double> w, std::span<double> t3)
{
    const i64 n2 = ncf * ncf, natb = iat2 - iat1 + 1;
    std::vector<double> fd(static_cast<std::size_t>(n2));
    for (i64 k = 1; k <= natb; ++k) {
        // iat1 and k both count from 1, hence the -2: iat1 = 5 and k = 1 pick unique[4].
        const i64 atom = unique[std::size_t(iat1 + k - 2)];
        rddirect(over1_unit, atom, 3 * ntri, t1);
        for (std::size_t s = 0; s < 2; ++s) {
            // One spin's density: the product enters twice, as the closed
            // shell's doubly occupied density enters once.
            rddirect(fock1_unit[s], atom, 3 * ntri, t2);
            // Read again for each atom because fd is doubled in place; a copy kept from the atom
            // before would end up with a factor of 4. The record on file stays undoubled for
            // para_rhsu.
            rddirect(brill_unit, s == 0 ? 1 : 3 * natb + 2, n2, fd);
            for (double& v : fd)
                v *= 2.0;
            yaxsym(ncf, ntri, fd, t1, t2, w);
            // Each spin's matrices follow its F D record. For natb = 2, spin 0 has F D in record 1
            // and matrices in 2 to 7, spin 1 has F D in 8 and matrices in 9 to 14.
            const i64 first = s == 0 ? 3 * k - 1 : 3 * natb + 3 * k;
            for (i64 c = 0; c < 3; ++c)
                wrdirect(brill_unit, first + c, n2, w.subspan(std::size_t(c * n2), std::size_t(n2)));
            dens1xyz(false, ncf, ntri, spin[s].nocc, spin[s].c, spin[s].e, spin[s].d0, t2, t1, t3, false, {});
            wrdirect(dcon1_unit[s], k, 3 * ntri, t3);
        }
    }
}

// Turns the converged or last slots of a pass into final records. It relies on the d1 and f1 slots
// just as the solver left them, so it has to run before the next pass reuses them. fd holds the
// undoubled products.
void para_rhsu(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
               std::int64_t ntri, const std::array<CphfSpin, 2>& spin,
               const std::array<std::span<const double>, 2>& fd, const std::array<std::span<double>, 2>& f1,
               const std::array<std::span<double>, 2>& d1, std::span<double> w, std::span<double> ob,
               std::span<double> oa)
{
    std::vector<double> q(static_cast<std::size_t>(3 * ntri));
    for (i64 k = 1; k <= iat2 - iat1 + 1; ++k) {
        const i64 atom = unique[std::size_t(iat1 + k - 2)];
        for (std::size_t s = 0; s < 2; ++s) {
            rddirect(fock1_unit[s], atom, 3 * ntri, q);
            rhsprod3(false, ncf, ntri, spin[s].d0, fd[s], q, slot(f1[s], k, ntri), slot(d1[s], k, ntri), w,
                     s == 0 ? oa : ob);
            wrdirect(dens1_unit[s], atom, 3 * ntri, slot(d1[s], k, ntri));
        }
        // The densities are stored per spin, but .wens1 gets only the sum over the spins,
        // collected in oa.
        vadd(3 * ntri, oa, ob, oa);
        wrdirect(wens1_unit, atom, 3 * ntri, oa);
    }
}

bool cphfsetU(std::int64_t na, std::int64_t natb, std::int64_t nfull, std::span<const std::int32_t> unique,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a)
{
    const int iout = igetival("iout");
    const std::span<double> masses = work_span(igetival("atmass"), 2 * na);
    const i64 n2 = ncf * ncf;
    const i64 natunq = i64(unique.size());
    write_fd(natb, ncf, spin, a.t1);
    const double thres = rgetrval("thres");
    bool converged = true;
    // With 10 atoms, natb = 4 and nfull = 2, two atoms are left for a third pass. That pass can
    // also be as large as the others, as with 5 and 5.
    const i64 rest = natunq - nfull * natb;
    const i64 npass = nfull + (rest > 0 ? 1 : 0);
    for (i64 p = 1; p <= npass; ++p) {
        const bool last_short = p > nfull;
        const i64 cnt = last_short ? rest : natb;
        const i64 first = (p - 1) * natb + 1;
        const i64 last = first + cnt - 1;
        // The records of .brill follow the pass's own atom count.
        if (last_short)
            write_fd(cnt, ncf, spin, a.t1);
        io::writef(iout, "('  Solving the CPHF equations ',I3,' time for ',I3,' atoms')", p, cnt);
        flushunit(iout);
        for (i64 k = 1; k <= cnt; ++k)
            invsqrt1(unique[std::size_t(first + k - 2)], na, k, masses);
        {
            const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
            para_d1u(first, last, unique, ncf, ntri, spin, a.t1, a.t2, w, a.t3);
            // Gives w back before the solver starts, so that the iterations can use those words.
            retmem(1);
        }
        // A pass that fails to converge does not end the loop: its results are still written and
        // the later passes run, but the return value stays false. The offset first - 1 is the
        // number of unique atoms handled before this pass.
        if (!cphfsolU(na, unique, cnt, first - 1, idft, xcmix, inx, ncf, ntri, thres, spin, a))
            converged = false;
        para_cphfcode(-1);
        // The iterations used T1 and T3 as scratch.
        rddirect(brill_unit, 1, n2, a.t1);
        rddirect(brill_unit, 3 * cnt + 2, n2, a.t3);
        {
            const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
            const std::span<double> ob = work_span(getmem(3 * ntri), 3 * ntri);
            const std::span<double> oa = work_span(getmem(3 * ntri), 3 * ntri);
            const std::array<std::span<const double>, 2> fd{a.t1.first(std::size_t(n2)), a.t3.first(std::size_t(n2))};
            para_rhsu(first, last, unique, ncf, ntri, spin, fd, a.f1, a.d1, w, ob, oa);
            // The count must match the three reservations above, or the pool would drift from pass
            // to pass.
            retmem(3);
        }
        if (!last_short)
            io::write_line(iout, "");
    }
    para_cphfcode(-2);
    io::write_line(iout, "");
    return converged;
}

bool cphfsolU(std::int64_t na, std::span<const std::int32_t> unique, std::int64_t natb, std::int64_t offset,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, double thres, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime();
    const double wall0 = walltime();
    // Twelve histories with one value per atom, all zero at the start of each pass, so nothing
    // carries over from the atoms of the pass before.
    std::vector<std::vector<double>> h(12, std::vector<double>(std::size_t(natb)));
    const D1hHistory hist{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11]};
    const bool converged = cphfiterU(na, natb, offset, unique, idft, xcmix, inx, ncf, ntri, thres, spin, a, hist);
    io::write_line(iout, "");
    io::writef(iout, "('Master CPU time for   CPHF  solver    = ',F8.2,'  Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    return converged;
}

} // namespace zam
