// Three-component helpers of the response builds (see rsputil.hpp).
#include "cphf/rsputil.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

// Prepares and finishes the data of the response integral loops: it reduces three components to
// one largest size per element, rescales the built triangles, and gives the loop its block count
// and label space. The components lie n values apart, so n must be the same length with which they
// were laid out. getntri reads the counts of the current integral task and so has to follow its
// set-up.
void max3abs(std::span<const double> x, std::int64_t n, std::span<double> out)
{
    if (n < 1)
        return;
    if (std::int64_t(x.size()) < 3 * n || std::int64_t(out.size()) < n)
        fatalerr(1, "max3abs", "arrays shorter than three components of n", std::int64_t(x.size()), n);
    for (std::int64_t p = 0; p < n; ++p)
        out[std::size_t(p)] = std::max({std::abs(x[std::size_t(p)]), std::abs(x[std::size_t(n + p)]),
                                        std::abs(x[std::size_t(2 * n + p)])});
}

void scal3tri(std::span<double> f, std::int64_t n, double factor)
{
    if (n < 1)
        return;
    const std::int64_t ncf = igetival("ncf");
    if (std::int64_t(f.size()) < 3 * n || ncf * (ncf + 1) / 2 > n)
        fatalerr(1, "scal3tri", "three packed matrices shorter than the basis needs", std::int64_t(f.size()), n);
    for (std::int64_t c = 0; c < 3; ++c) {
        double* m = f.data() + c * n;
        for (std::int64_t p = 1; p <= ncf; ++p)
            m[p * (p + 1) / 2 - 1] *= 2.0;
        // Together with the doubling above, a diagonal element ends up times factor and the others
        // times factor/2: for factor 1, a 3 stays 3 on the diagonal and becomes 1.5 off it.
        for (std::int64_t k = 0; k < n; ++k)
            m[k] *= 0.5 * factor;
    }
}

void getntri(std::int64_t& nsuper, std::int64_t& ilabels)
{
    const IntCtl& ctl = intctl();
    nsuper = ctl.nbl2 * (ctl.nbl2 + 1) / 2;
    // Requests at least one integer, so the caller has a block to release even when the label
    // length is 0.
    ilabels = getimem(std::max<std::int64_t>(ctl.maxlab_blk, 1));
}

} // namespace zam
