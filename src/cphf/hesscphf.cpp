// The Hessian CPHF: entry, closed-shell driver and pass plan (see
// hesscphf.hpp).
#include "cphf/hesscphf.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/hesscphfu.hpp"
#include "cphf/rspctl.hpp"
#include "dft/dftsetup.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/coord.hpp"
#include "scf/fockfin.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int coord_unit = 1;
// Subtracted from the free memory before cphfpassC sizes a batch, so a batch never fills the pool
// to its last word.
constexpr i64 pass_reserve = 1'000'000; // words kept free for the routines of a pass

void list_line(int unit, std::span<const io::FmtValue> items)
{
    io::write_line(unit, io::list_directed(items));
}

// Finds the top of the pool by a reservation of zero words and gives that one reservation back at
// once, so the stack of reservations is the same before and after the call.
i64 first_free_word()
{
    const i64 top = getmem(0);
    retmem(1);
    return top;
}

// The atomic masses of <job>.coord into words 1..na of the block.
void read_masses(i64 na, std::span<double> masses)
{
    if (!io::try_open_unit(coord_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, "hesscphf", "Unable to open <coord> file " + jobfile(".coord"), 0, 0);
    std::vector<std::string> names(std::size_t(na), std::string(8, ' '));
    std::vector<double> xyz(static_cast<std::size_t>(3 * na)), charges(static_cast<std::size_t>(na));
    std::array<i64, 2> boundaries{};
    // The reader delivers names, coordinates and charges along with the masses; the first three
    // land in local vectors and are dropped on return.
    RdCoordF(coord_unit, na, names, xyz, -1, boundaries, charges, masses.first(std::size_t(na)));
    io::close_unit(coord_unit);
}

} // namespace

// Prints need, avail and their difference, and flushes the output before the final calls, so the
// figures are written out before the run ends. Both stops in cphfpassC come here.
void cphf_one_atom_stop(std::int64_t need, std::int64_t avail)
{
    const int iout = igetival("iout");
    const std::array<io::FmtValue, 1> l1{" not enough memory to handle one atom in cphf"};
    list_line(iout, l1);
    const std::array<io::FmtValue, 4> l2{" needed =", need, " available =", avail};
    list_line(iout, l2);
    const std::array<io::FmtValue, 2> l3{" increase declared memory by  =", need - avail};
    list_line(iout, l3);
    para_stop();
    const std::array<io::FmtValue, 1> l4{" stopped because of memory problem in cphf"};
    list_line(iout, l4);
    flushunit(iout);
    // avail can be negative, because cphfpassC has already taken pass_reserve off it; memcheck
    // gets 0 in that case, while fatalerr below reports the raw value.
    memcheck(std::max<i64>(avail, 0), need, 4, "cphf");
    fatalerr(1, "cphf", "stopped because of memory problem in cphf", need, avail);
}

void cphfbanner(std::int64_t /*na*/, std::int64_t nu)
{
    const int iout = igetival("iout");
    igetival("reset");
    igetival("printh");
    io::write_line(iout, "");
    io::write_line(iout, std::string(72, '-'));
    io::write_line(iout, "");
    const std::array<io::FmtValue, 1> title{"            The CPHF Solver "};
    list_line(iout, title);
    io::write_line(iout, "");
    io::writef(iout, "('threshold for 1st-order density = ',1PE11.4)", rgetrval("thres"));
    io::write_line(iout, igetival("delta") != 0 ? "Using delta density in CPHF screening: ON  "
                                                : "Using delta density in CPHF screening: OFF ");
    io::write_line(iout, igetival("scree") == 1 ? "Using 1-particle density type screening "
                                                : "Using 2-particle density type screening ");
    io::writef(iout, "('number of symmetry unique atoms = ',I3)", nu);
    io::write_line(iout, "");
    flushunit(iout);
}

// Prepares the integrals, publishes the masses and hands the solution to the closed- or open-shell
// driver, whose convergence flag is the result. The inner block ends the lifetime of the saved
// settings before the grid clean-up runs.
bool hesscphf(std::int32_t idft, std::span<const double> xcmix, bool closed, std::int32_t ictr, std::int64_t na,
              std::span<const std::int32_t> unique)
{
    const i64 nu = i64(unique.size());
    bool converged = true;
    {
        const SavedIntegralSettings saved; // as the Hessian module's later tasks expect them
        const double thref1 = rgetrval("thref1");
        const IntPrep prep = intprep(ictr, rspprt().ncache, intopt().iprn, thref1, 1, 1);
        if (prep.scftype.substr(0, 11) != "full-direct")
            io::write_line(6, "Integral calculation is " + prep.scftype.substr(0, 11) +
                                  (igetival("incore") > 0 ? " with core storage" : " with disk storage"));
        // para_hessatm runs with "na" raised by the number of dummy atoms, and the plain count is
        // put back right after it. An unset "ndum" counts as 0; with na = 10 and ndum = 2 the call
        // sees 12.
        if (igetival("resta") >= 1) {
            std::int32_t ndum = 0;
            int present = 0;
            tstival("ndum", present);
            if (present != 0)
                ndum = igetival("ndum");
            setival("na", std::int32_t(na + ndum));
            para_hessatm(rspprt().ncache, 1, std::int32_t(prep.nblocks));
            setival("na", std::int32_t(na));
        }
        cphfbanner(na, nu);

        const i64 lmass = getmem(2 * na);
        const std::span<double> masses = work_span(lmass, 2 * na);
        // read_masses fills the first na words, so this clearing is what defines the second half
        // of the block. It has to come before the read.
        std::fill(masses.begin(), masses.end(), 0.0);
        read_masses(na, masses);
        // Publishes the block by its word offset in the pool, not by a pointer.
        setival("atmass", std::int32_t(lmass));

        const i64 ncf = igetival("ncf");
        const i64 ntri = ncf * (ncf + 1) / 2;
        const InxTable inx(i4view(ictr, inx_words * i64(igetival("ncs"))));
        converged = closed ? cphfdrvC(idft, xcmix, inx, ncf, ntri, na, unique)
                           : cphfdrvU(idft, xcmix, inx, ncf, ntri, na, unique);
    }
    // The list handed over twice is simply 1..nu, positions within the unique atoms and not the
    // atom numbers held in unique.
    if (idft > 0 && igetival("nslv") == 0) {
        std::vector<std::int32_t> list(static_cast<std::size_t>(nu));
        for (i64 k = 0; k < nu; ++k)
            list[std::size_t(k)] = std::int32_t(k + 1);
        delgridf(-1, nu, list, list, 0);
    }
    return converged;
}

// Returns the number of atoms per pass. It measures the memory free at the time of the call, so it
// must run before the batch arrays are reserved.
std::int64_t cphfpassC(std::int64_t nu, std::int64_t ncf, std::int64_t ntri)
{
    const int iout = igetival("iout");
    const i64 avail = i64(igetival("lcore")) - first_free_word() - pass_reserve;
    const i64 need1 = 3 * ncf * ncf + 18 * ntri + 22;
    if (need1 > avail)
        cphf_one_atom_stop(need1, avail);
    // Fixed needs come off first and the rest is divided by the cost per atom. cphfdrvC itself
    // takes 9 ntri fixed (t1, t2, t3) and 6 ntri per atom (pf, pd); the rest of the estimate stays
    // free for the work below it.
    i64 natb0 = (avail - 3 * ncf * ncf - 9 * ntri) / (9 * ntri + std::min<i64>(nu, 50) + 13);
    natb0 = std::min(natb0, nu);
    // Can still trigger after the test above: with nu >= 10 the divisor exceeds the 9 ntri + 22
    // words which that test guarantees, so the quotient may be 0. An empty atom list (nu = 0) ends
    // here too.
    if (natb0 <= 0)
        cphf_one_atom_stop(need1, avail);
    // Both divisions round up, which evens out the passes without exceeding natb0. With nu = 9 and
    // natb0 = 8, npass = 16 / 8 = 2 and natb = 10 / 2 = 5, giving passes of 5 and 4 atoms instead
    // of 8 and 1.
    const i64 npass = (nu + natb0 - 1) / natb0;
    const i64 natb = (nu + npass - 1) / npass;
    if (npass == 1)
        io::write_line(iout, "cphf will be solved only once ");
    else
        io::writef(iout, "('cphf will be solved ',I5,' times')", npass);
    io::write_line(iout, "");
    return natb;
}

// Checks memory, checks the orbital gap, sizes the batch, reserves its arrays and runs cphfsetC
// over all unique atoms. The arrays are sized for one batch of natb atoms, not for nu.
bool cphfdrvC(std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
              std::int64_t ntri, std::int64_t na, std::span<const std::int32_t> unique)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime();
    const double wall0 = walltime();
    const i64 nu = i64(unique.size());

    // Memory pre-check, the numbers in full (a field of five would hide
    // any real work array behind asterisks).
    const MemStat ms = memstat();
    const i64 top = first_free_word();
    const i64 lcore = igetival("lcore");
    if (top + 21 * ntri + 6 * ncf >= lcore) {
        // Both figures are taken relative to the start of the pool; the same base is subtracted
        // from each, so their difference is unchanged.
        const i64 needed = top + 21 * ntri + 6 * ncf - ms.base_minus_one;
        const i64 available = lcore - ms.base_minus_one;
        io::writef(iout, "(1X,' more memory needed in CPHF : needed=',I0,'  available=',I0)", needed, available);
        flushunit(iout);
        fatalerr(1, "CPHF ", "Memory: needed and available ", needed, available);
    }

    // These four are views into pool blocks located through named offsets, not copies, so the
    // blocks must stay reserved until cphfsetC returns. Density and Fock matrix are packed (ntri),
    // the orbitals square (ncf * ncf).
    const std::span<const double> d0 = work_span(igetival("ldensi"), ntri);
    const std::span<const double> f0 = work_span(igetival("lfock0"), ntri);
    const std::span<const double> c = work_span(igetival("lvec"), ncf * ncf);
    const std::span<const double> e = work_span(igetival("lval"), ncf);
    const i64 nocc = igetival("nocc");
    // A vanishing gap would turn every update into inf/NaN.
    cphfgap(nocc, ncf, e);

    // Pairs with retmark below, which releases every array reserved in between in one step; the
    // spans in a must not be used after that.
    mmark();
    const i64 natb = cphfpassC(nu, ncf, ntri);
    CphfArrays a;
    a.pf = work_span(getmem(natb * 3 * ntri), natb * 3 * ntri);
    a.t1 = work_span(getmem(3 * ntri), 3 * ntri);
    a.t2 = work_span(getmem(3 * ntri), 3 * ntri);
    a.t3 = work_span(getmem(3 * ntri), 3 * ntri);
    a.pd = work_span(getmem(natb * 3 * ntri), natb * 3 * ntri);
    // One flag per atom of the batch, 0 meaning still iterated. a.conv only views this vector,
    // which therefore has to outlive the cphfsetC call.
    std::vector<std::int32_t> conv(static_cast<std::size_t>(natb), 0);
    a.conv = conv;
    const bool converged = cphfsetC(na, natb, unique, idft, xcmix, inx, ncf, ntri, nocc, d0, f0, c, e, a);
    io::writef(iout, "('Master CPU time for D1con +  D1 + W1  = ',F8.2,'  Elapsed = ',F8.2,' min',/)",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    retmark();
    return converged;
}

} // namespace zam
