// The GIAO first-order Fock build (see giaofock.hpp).
#include "nmr/giaofock.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "cphf/rsphelp.hpp"
#include "gradient/getbasic.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/storage.hpp"
#include "nmr/giaoxc.hpp"
#include "nmr/nmrpar.hpp"
#include "scf/fockfin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace zam {

namespace {

// cpu0 and wall0 are clock readings in seconds taken before the step. The step name is pasted into
// a quoted literal of the format, so it must not contain an apostrophe.
void timing_line(int unit, std::string_view step, double cpu0, double wall0)
{
    io::writef(unit, "('Master CPU time for " + std::string(step) + " = ',F8.2,'  Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(unit);
}

} // namespace

void zerodiag3(std::span<double> f1, std::int64_t t)
{
    const std::int64_t ncf = igetival("ncf");
    // A t larger than the triangle is accepted here, since only the offsets between components
    // depend on it; giaofock demands equality.
    if (ncf * (ncf + 1) / 2 > t || std::int64_t(f1.size()) < 3 * t)
        fatalerr(1, "zerodiag3", " first-order block shorter than the basis", t, ncf);
    for (std::int64_t c = 0; c < 3; ++c)
        for (std::int64_t i = 1; i <= ncf; ++i)
            f1[std::size_t(c * t + i * (i + 1) / 2 - 1)] = 0.0;
}

// Each integral is added to two Coulomb and up to four exchange elements of the triangles.
// Contributions accumulate, so f1 must be zeroed beforehand, and diagonal elements collect values
// that zerodiag3 has to clear afterwards.
void giaofockblk(std::int32_t idft, std::span<const double> xcmix, std::span<const double> buf,
                 std::span<const double> d, std::span<double> f1, std::span<const std::int64_t> off, std::int64_t t,
                 std::int64_t nq, std::int64_t nf4, std::int64_t ngc, std::span<const std::int32_t> lab1,
                 std::span<const std::int32_t> lab2, std::span<const std::int32_t> lab3)
{
    // Hartree-Fock takes full exchange, giving c = 0.5; a functional with fraction 0.2 gives c =
    // 0.1. An empty xcmix counts as a functional without exact exchange.
    const double cx = idft == 0 ? 1.0 : xcmix.empty() ? 0.0 : xcmix[0];
    const bool exchange = idft == 0 || cx != 0.0;
    const double c = 0.5 * cx;
    // A block holds nf4 components per combination, the product of the
    // Cartesian counts; spherical shells use the first of them.
    const std::int64_t ilen = lab2[0], jlen = lab2[1], klen = lab2[2], llen = lab2[3];
    if (ilen * jlen * klen * llen > nf4 || std::int64_t(buf.size()) < 6 * nq * nf4 * ngc)
        fatalerr(1, "giaofockblk", " block sizes do not match its labels", nf4, ilen * jlen * klen * llen);
    const std::int64_t ncf = std::int64_t(off.size());
    double* const fx = f1.data();
    const double* const v = buf.data();
    // Packed position and sign of A(p, q) for a stored triangle.
    const auto at = [&](std::int64_t p, std::int64_t q, double& s) {
        if (p >= q) {
            s = 1.0;
            return off[std::size_t(p - 1)] + q - 1;
        }
        s = -1.0;
        return off[std::size_t(q - 1)] + p - 1;
    };
    // The density is symmetric, so the mirror element is read without a sign.
    const auto den = [&](std::int64_t p, std::int64_t q) {
        return p >= q ? d[std::size_t(off[std::size_t(p - 1)] + q - 1)] : d[std::size_t(off[std::size_t(q - 1)] + p - 1)];
    };
    for (std::int64_t q = 1; q <= nq; ++q) {
        // A quartet may have fewer combinations than ngc, but its labels still occupy ngc places:
        // with ngc = 3 the second quartet starts at label 12.
        const std::int64_t present = lab3[std::size_t(q - 1)];
        for (std::int64_t g = 1; g <= present; ++g) {
            const std::size_t l0 = std::size_t(4 * ((q - 1) * ngc + g - 1));
            const std::int64_t i0 = lab1[l0], j0 = lab1[l0 + 1], k0 = lab1[l0 + 2], m0 = lab1[l0 + 3];
            // The labels are the numbers of functions before each shell, so 0 is valid and label
            // plus length may just reach ncf. Beyond that the packed offsets would leave f1 and d.
            if (i0 + ilen > ncf || j0 + jlen > ncf || k0 + klen > ncf || m0 + llen > ncf || i0 < 0 || j0 < 0 ||
                k0 < 0 || m0 < 0)
                fatalerr(1, "giaofockblk", " function labels beyond the basis", i0, ncf);
            std::int64_t m = 0;
            for (std::int64_t i = i0 + 1; i <= i0 + ilen; ++i)
                for (std::int64_t j = j0 + 1; j <= j0 + jlen; ++j)
                    for (std::int64_t k = k0 + 1; k <= k0 + klen; ++k)
                        for (std::int64_t l = m0 + 1; l <= m0 + llen; ++l, ++m) {
                            // Storage order from the fastest index: six values, quartets,
                            // components, combinations. With nq = 10 and nf4 = 36, the next
                            // component lies 60 values on and the next combination 2160. m has to
                            // follow the loops with l fastest.
                            const double* x = v + 6 * ((q - 1) + nq * (m + nf4 * (g - 1)));
                            double sij = 0, skl = 0;
                            const std::int64_t pij = at(i, j, sij), pkl = at(k, l, skl);
                            const double dij = den(i, j), dkl = den(k, l);
                            for (std::int64_t u = 0; u < 3; ++u) {
                                const double a = x[2 * u], b = x[2 * u + 1];
                                double* T = fx + u * t;
                                // Exchanging i and j swaps a with b and flips sij, so the product
                                // stays the same whichever function comes first.
                                T[pij] += sij * dkl * (a - b);
                                T[pkl] += skl * dij * (a + b);
                            }
                            if (!exchange)
                                continue;
                            double sli = 0, slj = 0, sik = 0, sjk = 0;
                            // The argument order carries the sign: at(l, i) and at(i, l) find the
                            // same place with opposite signs. It must stay matched to the choice
                            // of a or b below.
                            const std::int64_t pli = at(l, i, sli), plj = at(l, j, slj), pik = at(i, k, sik),
                                               pjk = at(j, k, sjk);
                            const double djk = den(j, k), dik = den(i, k), djl = den(j, l), dil = den(i, l);
                            for (std::int64_t u = 0; u < 3; ++u) {
                                const double a = x[2 * u], b = x[2 * u + 1];
                                double* T = fx + u * t;
                                T[pli] += c * sli * djk * a;
                                T[plj] += c * slj * dik * b;
                                T[pik] += c * sik * djl * b;
                                T[pjk] += c * sjk * dil * a;
                            }
                        }
        }
    }
}

void giaofock(std::int32_t idft, std::span<const double> xcmix, std::int64_t nsbl, const InxTable& inx,
              std::int64_t t, double thr, std::span<const double> dens, std::span<const double> d,
              std::span<double> f1, const I4View& labels, std::int64_t first, std::int64_t count)
{
    const double cpu0 = cputime();
    const std::int64_t ncf = igetival("ncf");
    // t is also the stride between the x, y and z triangles, and it has to match the row offsets
    // built next.
    if (ncf * (ncf + 1) / 2 != t || std::int64_t(d.size()) < t || std::int64_t(f1.size()) < 3 * t)
        fatalerr(1, "giaofock", " packed length does not fit the basis", t, ncf);
    std::vector<std::int64_t> off(static_cast<std::size_t>(ncf));
    for (std::int64_t i = 1; i <= ncf; ++i)
        off[std::size_t(i - 1)] = i * (i - 1) / 2;
    intblk().where = "shif";
    // The screening kind of this loop only: a store or Fock build after it
    // screens with the one it set up.
    const std::string screen = intctl().screen;
    intctl().screen = "giao";
    zerointstat("shif");
    // first = 5 with count = 3 runs super-blocks 5 to 7; with first = 0, count is ignored.
    const std::int64_t lo = first == 0 ? 1 : first;
    const std::int64_t hi = first == 0 ? nsbl : first + count - 1;
    std::vector<std::int32_t> lab;
    for (std::int64_t s = lo; s <= hi; ++s) {
        std::int32_t more = 0;
        // One super-block can come in several portions; calcint2 is called again with the same s
        // as long as the lowest bit of more is set.
        do {
            std::string code = "shif";
            Calcint2Result r;
            std::int32_t iend = 0;
            calcint2(s, inx, thr, dens, code, labels, r, more, iend);
            // Leaves only the portion loop. The next super-block follows, and the screening kind
            // is still restored after the last one.
            if ((iend & 1) != 0)
                break;
            // In a do-while loop, continue goes to the test of more, so an empty portion does not
            // cut off those after it.
            if (r.ncomp < 1)
                continue;
            // The block lives above the pool's top: copy the labels out
            // before anything else may reserve.
            const std::int64_t nlab = 4 * r.nq * r.ngc + 4 + r.nq;
            lab.resize(std::size_t(nlab));
            for (std::int64_t m = 0; m < nlab; ++m)
                lab[std::size_t(m)] = labels.get(m + 1);
            const std::array<std::int64_t, 3> pos = labpos(r.nq, r.ngc);
            const std::span<const std::int32_t> all(lab);
            const std::span<const std::int32_t> lab2 = all.subspan(std::size_t(pos[1] - 1), 4);
            if (std::int64_t(lab2[0]) * lab2[1] * lab2[2] * lab2[3] < 1)
                continue;
            // The components of a combination follow each other at the
            // stride of the Cartesian product, r.ncomp, also where spherical
            // shells make the function quadruples fewer.
            const std::int64_t nf4 = r.ncomp;
            giaofockblk(idft, xcmix, work_span(r.ibuf, 6 * r.nq * nf4 * r.ngc), d, f1, off, t, r.nq, nf4, r.ngc,
                        all.subspan(0, std::size_t(4 * r.nq * r.ngc)), lab2,
                        all.subspan(std::size_t(pos[2] - 1), std::size_t(r.nq)));
        } while ((more & 1) != 0);
    }
    intctl().screen = screen;
    zerodiag3(f1, t);
    prtintstat(thr, cputime() - cpu0, 0.0, "shif");
}

void para_giao(std::int32_t idft, std::span<const double> xcmix, std::int64_t nsbl, const InxTable& inx,
               std::int64_t t, double thr, std::span<const double> dens, std::span<const double> d,
               std::span<double> f1, const I4View& labels)
{
    // first = 0 selects the whole range 1 to nsbl.
    giaofock(idft, xcmix, nsbl, inx, t, thr, dens, d, f1, labels, 0, 0);
}

// Reserves the lasting correction matrix, then the labels and f1, runs the integral loop, adds the
// functional's part, symmetrizes, and adds the result to the stored H1. Pool reservations are
// released by count, last first, so a new one changes the retmem calls below.
void giaofockdrv(std::int32_t idft, std::span<const double> xcmix, std::int32_t ictr)
{
    const SavedIntegralSettings saved;
    NmrPar& par = nmrpar();
    const double thr = par.thr2;
    const int iout = igetival("iout");
    const IntPrep prep = intprep(ictr, par.ncache, par.iprint, thr, 2, 1);
    if (prep.scftype.substr(0, 11) != "full-direct")
        io::write_line(iout, "Integral calculation is " + prep.scftype +
                                  (named_or_zero("incore") >= 1 ? " with core storage" : " with disk storage"));
    const std::int64_t ncf = igetival("ncf"), ncs = igetival("ncs");
    const std::int64_t t = ncf * (ncf + 1) / 2;
    const InxTable inx(i4view(ictr, inx_words * ncs));
    FreePosition& fp = free_position();

    // The Malkin correction matrix outlives the step: reserved first.
    const std::int64_t malk = named_or_zero("malk");
    std::int64_t imalk = 0, nmalk = 0;
    if (malk != 0) {
        const std::int64_t nmo = igetival("nmo");
        nmalk = (ncf - nmo) * nmo;
        // At least one word is reserved even if nmalk is 0, which happens when each orbital is
        // occupied.
        imalk = getmem(std::max<std::int64_t>(nmalk, 1));
        std::ranges::fill(work_span(imalk, nmalk), 0.0);
        fp.free += nmalk;
    }
    // Set in both cases, so that without the correction readers find 0 and not an index from an
    // earlier step.
    setival("imalk", std::int32_t(imalk));

    const std::int64_t nlab = std::max<std::int64_t>(1, prep.maxlab_blk);
    const I4View labels = i4view(getimem(nlab), nlab);
    fp.free += nlab;
    // Orbitals that do not depend on the field have no field-derivative integrals. The exit comes
    // after imalk is set, gives back only the labels, and leaves unit 61 untouched.
    if (par.nogiao != 0) {
        retmem(1);
        fp.free -= nlab;
        return;
    }
    const std::int64_t if1 = getmem(3 * t);
    const std::span<double> f1 = work_span(if1, 3 * t);
    std::ranges::fill(f1, 0.0);
    fp.free += 3 * t;
    const std::span<const double> d = work_span(par.lden, t);
    // A zero-length reservation, released at once, yields the current top of the pool.
    fp.free = getmem(0);
    retmem(1);

    const double cpu0 = cputime(), wall0 = walltime();
    const std::int64_t itab = getmem(2 * ncs * ncs);
    const std::span<double> table = work_span(itab, 2 * ncs * ncs);
    {
        const I4View map = i4view(getimem(ncf), ncf);
        densmax(inx, ncf, ncs, d, table.first(std::size_t(ncs * ncs)), map);
        retmem(1);
    }
    rddirect(69, 1, ncs * ncs, table.subspan(std::size_t(ncs * ncs)));
    // The early exits of the quartet screening compare with the square of
    // the largest density factor: for this kind at most three times the
    // largest density element times the largest screening element.
    double smax = 0.0;
    for (const double x : table.subspan(std::size_t(ncs * ncs)))
        smax = std::max(smax, std::abs(x));
    const double dmax2 = intctl().dens_max2;
    // This is (3 dmax smax) squared: dens_max2 = 4 and smax = 0.5 give 9 * 4 * 0.25 = 9.
    intctl().dens_max2 = 9.0 * dmax2 * smax * smax;

    para_giao(idft, xcmix, prep.nblocks, inx, t, thr, table, d, f1, labels);
    retmem(1);
    timing_line(iout, "GIAO 2e integrals", cpu0, wall0);
    // The loop delivers f1 in units of the threshold. Scaling must come before giaoxc receives the
    // same block through if1 and before the sum with H1, which is not in those units.
    for (double& x : f1)
        x *= thr;

    if (idft != 0) {
        const double cpu1 = cputime(), wall1 = walltime();
        giaoxc(idft, std::int32_t(malk), if1, igetival("na") - named_or_zero("ndum"), ncf, igetival("ibas"),
               par.iprint);
        timing_line(iout, "GIAO XC integrals", cpu1, wall1);
    }

    const std::int64_t nsym = named_or_zero("nsym");
    // Done once both the integral and the functional parts are in f1, and before H1 is added, so
    // the one-electron part is not symmetrized here.
    if (nsym > 0) {
        const std::int64_t ngener = igetival("ngener");
        magsym(ngener, ncf, f1, i4view(igetival("SymFunPr"), 7 * ncf), i4view(igetival("nsyo"), ngener));
    }
    {
        const std::span<double> h1 = work_span(getmem(3 * t), 3 * t);
        // Read, add and write back: giao1e must have written the record before, and a second run
        // of this step would add the two-electron part twice.
        rddirect(61, 1, 3 * t, h1);
        for (std::int64_t k = 0; k < 3 * t; ++k)
            h1[std::size_t(k)] += f1[std::size_t(k)];
        wrdirect(61, 1, 3 * t, h1);
    }
    if (malk != 0 && nsym > 0) {
        io::write_line(iout, "**WARNING**  With degenerate Molecular Orbitals turn");
        io::write_line(iout, "  off symmetry with the Malkin correction");
        // With nsym = 3 the matrix is multiplied by 4. The scaling is in place, so the printout
        // below and later readers through imalk get the scaled values.
        for (double& x : work_span(imalk, nmalk))
            x *= double(nsym + 1);
    }
    if (malk != 0 && par.iprint > 0) {
        const std::array<io::FmtValue, 1> line{" Malkin correction matrix"};
        io::write_line(iout, io::list_directed(line));
        const std::int64_t nmo = igetival("nmo");
        printmat(nmo, ncf - nmo, nmo, work_span(imalk, nmalk));
    }
    // Releases h1, f1 and the labels. The correction matrix, reserved before them, stays, and the
    // free position is then taken from the top above it.
    retmem(3);
    fp.free = getmem(0);
    retmem(1);
}

} // namespace zam
