// First-order one-electron files of the MP2 gradient (see mp2fx.hpp).
#include "gradient/mp2/mp2fx.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/derutil.hpp"
#include "gradient/getbasic.hpp"
#include "hessian/hess1e.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

namespace zam {

namespace {

// Computes the first derivatives of the one-electron Fock matrix and of the overlap matrix for the
// atoms of the basis and writes them to two direct-access files. One work-array block serves both
// passes: the kinetic, electron-nuclear and, when present, pseudopotential terms are gathered in
// it and written out, then it is cleared and filled with the overlap derivatives. Optional
// settings count as 0 when their name is not defined.
std::int64_t named_or_zero(const char* name)
{
    int present = 0;
    tstival(name, present);
    return present != 0 ? igetival(name) : 0;
}

void caption(const char* text)
{
    io::write_line(6, std::string(" ") + text);
}

} // namespace

// Both units stay open on return, because mp2gmain later reads them through fxtrace and closes
// them itself.
void mp2fxset(std::int64_t natoms, std::int32_t nprint, int fock_unit, int over_unit)
{
    const double cpu0 = cputime(), wall0 = walltime();
    mmark();
    const std::int32_t ictr = getbasic(-1);
    const BasDim& dims = basdim();
    const std::int64_t na = dims.na, ncf = dims.ncf, ncs = dims.ncs, ntri = ncf * (ncf + 1) / 2;
    setrval("thref1", 1.0e-8);
    std::string stem;
    getchval("scrf", stem);
    // Cuts trailing blanks so the suffix joins the name directly; for an all-blank value npos + 1
    // wraps to 0 and the stem becomes empty.
    stem.erase(stem.find_last_not_of(' ') + 1);
    // A record is one atom's x, y and z packed triangles of 8-byte reals: ncf = 10 gives ntri = 55
    // and 1320 bytes.
    io::open_unit(fock_unit, stem + ".fock1", io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                  24 * ntri);
    io::open_unit(over_unit, stem + ".over1", io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                  24 * ntri);
    if (nprint >= 2)
        io::write_line(6, io::list_directed(std::array<io::FmtValue, 4>{" files", static_cast<long long>(fock_unit),
                                                                         static_cast<long long>(over_unit),
                                                                         " opened for Fx and SX"}));
    // The arrays of the na atoms of the basis (natoms may count dummies).
    const std::int64_t words = 3 * std::max(natoms, na) * ntri;
    const std::int64_t lfock1 = getmem(words);
    setival("lfock1", std::int32_t(lfock1));
    const std::span<double> f = work_span(lfock1, words);
    std::ranges::fill(f, 0.0);
    // The block is sized for the larger atom count, so this view fits even when natoms is below
    // na; with natoms = 5 and na = 3 the last two atoms' space stays zero.
    const std::span<double> fa = f.first(std::size_t(3 * na * ntri));

    const std::int64_t printh = named_or_zero("printh");
    const InxTable inx(i4view(ictr, inx_words * ncs));
    const BasdatTable prim = basdat_at(igetival("ibas"), igetival("nsh"));
    const NucTable nuc = nuctable(na + named_or_zero("ndum1"));
    const ExtFld& ext = extfld();
    const std::array<double, 9> field{ext.field[0],    ext.field[1],    ext.field[2],    ext.gradient[0], ext.gradient[1],
                                      ext.gradient[2], ext.gradient[3], ext.gradient[4], ext.gradient[5]};
    // The atom list is one-based and complete: na = 3 gives 1, 2, 3.
    std::vector<std::int32_t> list(static_cast<std::size_t>(na));
    std::iota(list.begin(), list.end(), 1);
    kinfder(1, na, inx, std::int32_t(ext.field_switch), std::int32_t(ext.gradient_switch), field, prim, nuc, ncs, ncf,
            ntri, list, fa);
    if (printh >= 6) {
        caption("Derivative Fock after 1st-order Kinetic ");
        prfder(fa, na, ntri, 1.0);
    }
    enucfder(na, 1, na, inx, prim, nuc, ncs, ncf, ntri, list, fa);
    if (printh >= 6) {
        caption("Derivative Fock after 1st-order Ele-Nuc  ");
        prfder(fa, na, ntri, 1.0);
    }
    const std::int64_t npsp = named_or_zero("npsp");
    if (npsp >= 1) {
        psp_fder_drv(true, na, 1, na, npsp, ncf, ncs, inx, nuc, prim, list, fa, fa);
        if (printh >= 7) {
            caption("Derivative Fock after pseudopotentials");
            prfder(fa, na, ntri, 1.0);
        }
    }
    std::vector<double> rec(static_cast<std::size_t>(3 * ntri));
    wrderrec(fock_unit, na, ntri, rec, fa);
    // The Fock derivatives must be on file before this point, since the overlap pass reuses their
    // storage; clearing keeps them out of the overlap records.
    std::ranges::fill(f, 0.0);
    over1mat(1, na, inx, prim, nuc, ncs, ncf, ntri, list, fa);
    if (printh >= 6) {
        caption("1st-order Overlap          ");
        prfder(fa, na, ntri, 1.0);
    }
    wrderrec(over_unit, na, ntri, rec, fa);
    if (nprint >= 2)
        io::writef(6, "('Master CPU time for Sx and 1e-part of FX=',F8.2,' Elapsed = ',F8.2,' min')",
                   (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    // Releases the derivative block; from here on the matrices exist only in the two files.
    retmark();
}

} // namespace zam
