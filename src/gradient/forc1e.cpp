/*
 * Computes the one-electron part of the forces on the atoms and reports its time. forc1e obtains
 * the energy-weighted density from ewdens, then adds the overlap, kinetic, electron-nuclear,
 * pseudopotential and COSMO terms to one force array, while the nuclear repulsion goes to another.
 * Sizes, switches and array addresses come from the named-value store, and the orbitals from file.
 * For an open shell the shared density array holds the alpha plus beta sum while these terms are
 * formed, so anything that needs the total must run inside that stretch.
 */
#include "gradient/forc1e.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "cosmo/datafile.hpp"
#include "cosmo/scfsteps.hpp"
#include "cosmo/surfgrad.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/cosmogpot.hpp"
#include "gradient/forchelp.hpp"
#include "gradient/forcset.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "gradient/intder1.hpp"
#include "gradient/natder.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Tests for the key before reading it, so an optional setting counts as 0; an unset key and one
// set to 0 look the same to the callers.
std::int32_t named_or_zero(std::string_view key)
{
    int present = 0;
    tstival(key, present);
    return present == 1 ? igetival(key) : 0;
}

// The COSMO terms: surface and nuclear part, potential part, scaled by
// f(eps) and added to the forces f1. The surface data must be those of the
// current geometry.
void cosmo_forces(std::int64_t na, const InxTable& shells, const BasdatTable& prim, const NucTable& nuc,
                  std::int64_t ncs, std::span<const double> D, std::int32_t nslv, std::int32_t nprint,
                  std::span<double> f1)
{
    const std::int64_t nip = named_or_zero("c_nip");
    const std::int32_t lcavit = igetival("c_lcavit");
    const CosmoData data = cosmo_scf_data(nuc, na, "FORCE Module", "COSMO forces need");
    const std::int64_t nratom = igetival("c_nratom");
    const std::int64_t nps = igetival("c_nps");
    // Four values per nip entry; a negative count gives empty arrays instead of a huge size.
    std::vector<double> sude(std::size_t(4 * std::max<std::int64_t>(nip, 0)));
    std::vector<std::int32_t> isude(sude.size());
    std::string message;
    if (reasude(nip, sude, isude, message) != 0) {
        // Trailing blanks are cut. For an all-blank message find_last_not_of returns npos, which
        // plus 1 wraps to 0 and leaves an empty line.
        io::write_line(igetival("iout"), message.substr(0, message.find_last_not_of(' ') + 1));
        fatalerr(1, "FORCE Module", "Error in COSMO Forces", 0, 0);
    }
    // Kept apart from f1 so that the factor below scales the COSMO terms alone.
    std::vector<double> g(std::size_t(3 * na), 0.0);
    cosmo_gsurf(nratom, data.xyz, nps, data.cosurf, data.iatsp, data.q, data.areas, nip, sude, isude, lcavit, g,
                data.charges);
    // Turns the surface and nuclear gradient into a force. It must come before cosmo_gpot, whose
    // contribution is added as a force already.
    for (double& x : g)
        x = -x;
    if (nprint >= 2)
        prtforce1(na, g, "COSMO surface + nuclear (unscaled)");
    // D must be the total density here. With nslv nonzero the potential part is left out of g,
    // though the print below keeps its title.
    if (nslv == 0)
        cosmo_gpot(D, g, data.q, data.cosurf, shells, prim, data.iatsp, nps, ncs);
    if (nprint >= 2)
        prtforce1(na, g, "COSMO  + potential (unscaled)");
    const double fepsi = rgetrval("c_fepsi");
    for (double& x : g)
        x *= fepsi;
    if (nprint >= 2)
        prtforce1(na, g, "COSMO total (scaled)");
    for (std::size_t i = 0; i < g.size(); ++i)
        f1[i] += g[i];
}

} // namespace

// Returns the address of W, which stays reserved for the caller. W is reserved first, so that the
// three scratch blocks lie above it and can be released without it.
std::int64_t ewdens(bool closed)
{
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int64_t iw = getmem(ntri);
    const std::int64_t ic = getmem(ncf * ncf);
    const std::int64_t ie = getmem(ncf);
    const std::int64_t iocc = getmem(2);
    const std::span<double> W = work_span(iw, ntri);
    const std::span<double> c = work_span(ic, ncf * ncf);
    const std::span<double> e = work_span(ie, ncf);
    const std::span<double> occ = work_span(iocc, 2);
    if (closed) {
        // Orbital counts are stored as doubles, hence the casts below.
        rea(c, ncf * ncf, 4, "evec_rhf");
        rea(e, ncf, 4, "eval_rhf");
        rea(occ, 1, 4, "nocc_rhf");
        dmxwgt(ncf, std::int64_t(occ[0]), c, e, W, true);
        // dmxwgt forms nothing for an empty orbital set; W is still the
        // result.
        if (std::int64_t(occ[0]) == 0)
            zerovec(W, ntri);
    } else {
        rea(c, ncf * ncf, 4, "evea_uhf");
        rea(e, ncf, 4, "evaa_uhf");
        rea(occ, 2, 4, "nocc_uhf");
        const auto nalpha = std::int64_t(occ[0]);
        const auto nbeta = std::int64_t(occ[1]);
        // Both spins go into the same W, so it is cleared once, before the alpha call.
        zerovec(W, ntri);
        dmxwgt(ncf, nalpha, c, e, W, false);
        // The beta orbitals overwrite the alpha ones in c and e, so the alpha call must be
        // finished by now.
        rea(c, ncf * ncf, 4, "eveb_uhf");
        rea(e, ncf, 4, "evab_uhf");
        dmxwgt(ncf, -nbeta, c, e, W, false);
    }
    retmem(3);
    return iw;
}

void forc1e(bool closed, const InxTable& shells, std::int32_t nprint)
{
    const double cpu_start = cputime();
    const double wall_start = walltime();
    const ExtFld& ext = extfld();
    const auto fieldon = std::int32_t(std::trunc(ext.field_switch));
    const std::int64_t ldensi = igetival("ldensi");
    const std::int64_t lforc1 = igetival("lforc1");
    const std::int64_t lforc3 = igetival("lforc3");
    // The beta density is looked up only for an open shell; a closed-shell run need not have set
    // it.
    const std::int64_t ldensB = closed ? 0 : igetival("ldensB");
    const std::int32_t nslv = named_or_zero("nslv");
    const int iout = igetival("iout");
    const std::int64_t na = igetival("na");
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ncs = igetival("ncs");
    const std::int64_t nsh = igetival("nsh");
    const std::int64_t ibas = igetival("ibas");

    // COSMO forces are those of the surface data of the last SCF: when that
    // SCF had no COSMO (a `cosm` card after it) the data belong to another
    // run, and the run ends before anything is computed.
    int cosmo_present = 0;
    tstival("cosmo", cosmo_present);
    // Stores the default, so that the read below finds the key defined.
    if (cosmo_present == 0)
        setival("cosmo", 0);
    const bool cosmo = igetival("cosmo") != 0;
    if (cosmo && named_or_zero(cosmo_current_key) != 1)
        fatalerr(1, "FORCE Module", "COSMO forces need a COSMO SCF at this geometry", 0, 0);

    const std::int64_t iw = ewdens(closed);
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::span<double> W = work_span(iw, ntri);
    const std::span<double> D = work_span(ldensi, ntri);
    std::span<double> DB;
    if (!closed) {
        DB = work_span(ldensB, ntri);
        // Overwrites the shared alpha density with the total, which the terms below expect. The
        // subtraction near the end must match it, or later users of the array would take the total
        // for alpha.
        sumvec(ntri, D, DB, D);
    }

    const NucTable nuc = nuctable(na);
    const std::span<double> f1 = work_span(lforc1, 3 * na);
    const std::span<double> f3 = work_span(lforc3, 3 * na);
    // Nuclear repulsion goes to f3, the other contributions to f1.
    nucforce(na, nuc, f3, fieldon, ext.field);
    if (nprint >= 2)
        prtforce1(na, f3, "nucrep");

    const BasdatTable prim(work_span(ibas, basdat_words * nsh));
    // Takes both matrices: D for the kinetic and field terms, W for the overlap derivatives.
    stforc(shells, fieldon, ext.field, prim, ncs, D, W, f1);
    if (nprint >= 2)
        prtforce1(na, f1, "s1+t1");

    // Runs over the nuclei one at a time, each call adding to f1. With nslv nonzero this term is
    // not formed here.
    if (nslv == 0) {
        for (std::int64_t atom = 1; atom <= na; ++atom)
            natgrad1(atom, shells, prim, nuc, ncs, D, f1);
        if (nprint >= 2)
            prtforce1(na, f1, "ele-nuc");
    }

    if (const std::int32_t npsp = named_or_zero("npsp"); npsp >= 1) {
        // The screening threshold is ten times tighter than thr1: 1e-10 would give 1e-11.
        psp_forc_drv(na, npsp, ncf, ncs, shells, nuc, prim, D, 0.1 * derivrun().thr1, f1);
        if (nprint >= 2)
            prtforce1(na, f1, "Pseudopotential contribution");
    }

    // These stay 0 without COSMO, so the subtraction in the final timing line holds either way.
    double cosmo_cpu = 0.0;
    double cosmo_wall = 0.0;
    if (cosmo) {
        const double c0 = cputime();
        const double w0 = walltime();
        cosmo_forces(na, shells, prim, nuc, ncs, D, nslv, nprint, f1);
        cosmo_cpu = cputime() - c0;
        cosmo_wall = walltime() - w0;
        io::writef(iout, "('Master CPU time for COSMO      gradient =',F8.2,' Elapsed = ',F8.2,' min')",
                   cosmo_cpu / 60.0, cosmo_wall / 60.0);
    }

    // Gives the array back its alpha density, up to rounding. It has to follow the COSMO part, the
    // last user of the total.
    if (!closed)
        subvec(ntri, D, DB, D);

    // COSMO time has its own line and is taken out here: 150 s in all with 30 s of COSMO prints as
    // 2.00 min.
    io::writef(iout, "('Master CPU time for 1e part of gradient =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu_start - cosmo_cpu) / 60.0, (walltime() - wall_start - cosmo_wall) / 60.0);
    flushunit(iout);
}

} // namespace zam
