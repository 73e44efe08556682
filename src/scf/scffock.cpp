// The SCF Fock build step (see scffock.hpp): int_fock through the task
// layer, then the finishing scale and the symmetrisation.
#include "scf/scffock.hpp"

#include "core/params.hpp"
#include "scf/fockfin.hpp"
#include "scf/int_fock.hpp"

namespace zam {

FckBlk& fckblk()
{
    static FckBlk area;
    return area;
}

void scffock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
             const InxTable& inx, double thint, std::int32_t iter_state, std::span<const double> dc,
             std::span<double> fa, std::span<double> fb, std::span<const double> da, std::span<const double> db,
             const I4View& labels, std::int32_t iforwhat)
{
    const std::int64_t gran = igetival("gran");
    fckblk().start = 1;
    para_fock(idft, ax, nblocks, nfock, rhf, ncf, inx, thint, dc, fa, fb, da, db, labels, 0, gran, iter_state,
              iforwhat);
    // The FTC Coulomb build of the SCF still has to add its part.
    if (iforwhat == 11)
        return;
    if (rhf)
        fockscal(ncf, nfock, fa, thint);
    else
        fockscalu(ncf, fa, fb, thint);
    if (igetival("nsym") == 0)
        return;
    const std::int64_t ngener = igetival("ngener");
    const I4View images = i4view(igetival("SymFunPr"), 7 * ncf);
    focksymm_scf(ngener, ncf, nfock, fa, images);
    if (!rhf)
        focksymm_scf(ngener, ncf, nfock, fb, images);
}

} // namespace zam
