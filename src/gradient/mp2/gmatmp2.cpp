// G(D) for the MP2 gradient (see gmatmp2.hpp).
#include "gradient/mp2/gmatmp2.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "mp2/gfock.hpp"
#include "scf/fockfin.hpp"

#include <algorithm>

namespace zam {

// Sets up an integral task at the caller's threshold, zeroes the packed result, has gfock_mp2
// build the matrix from the density and, when symmetry is on, completes it over the group.
void gmatmp2(std::int64_t ncf, double threshold, const InxTable& inx, std::span<const double> d, std::span<double> g)
{
    const TwoIntSetup setup = twoint_init(threshold, 1, 0);
    const std::int64_t nlab = std::max<std::int64_t>(intctl().maxlab_blk, 1);
    const I4View labels = i4view(getimem(nlab), nlab);
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    std::fill_n(g.begin(), ntri, 0.0);
    gfock_mp2(setup.nsuper, 1, ncf, inx, threshold, d, g, d, labels, 0, 0);
    // With nsym = 0 the matrix from gfock_mp2 is already final.
    if (igetival("nsym") > 0)
        focksymm_scf(igetival("ngener"), ncf, 1, g, i4view(igetival("SymFunPr"), 7 * ncf));
}

} // namespace zam
