// The polarizability's first-order Fock matrices (see polfock1.hpp).
#include "cphf/polfock1.hpp"

#include "core/params.hpp"
#include "cphf/fock1.hpp"
#include "cphf/rsputil.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <algorithm>

namespace zam {

// Runs the Fock builds of one solve: a call clears the output, lets the integral loop fill it and
// rescales the result. A flag shared by the module makes the first build of a storing run store
// the integrals once, and later builds go straight to the loop. polfock1_end closes the solve by
// resetting that flag, so it must run before the next solve starts.
PolStore& polstore()
{
    static PolStore state;
    return state;
}

void polfock1(std::int32_t /*idft*/, double /*ax*/, std::int64_t nsbl, const InxTable& inx, std::int64_t ntri,
              double thr, std::span<const double> d1fld, std::span<double> f1fld, const I4View& labels)
{
    if (inttask().scftype.substr(0, 11) != "full-direct" && !polstore().stored) {
        pstore(nsbl, inx, rgetrval("thr2"), labels);
        polstore().stored = true;
    }
    // Clears the three triangles but no more than the span holds; values beyond 3 ntri stay as
    // they were.
    const std::int64_t n = std::min<std::int64_t>(3 * ntri, std::int64_t(f1fld.size()));
    std::fill_n(f1fld.begin(), std::max<std::int64_t>(n, 0), 0.0);
    fckblk().start = 1;
    para_fock1(nsbl, inx, ntri, thr, d1fld, f1fld, labels);
    // Must follow the build: with thr = 1e-10 a diagonal element is multiplied by 1e-10 and an
    // off-diagonal one by 5e-11.
    scal3tri(f1fld, ntri, thr);
}

void para_fock1(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> d1fld,
                std::span<double> f1fld, const I4View& labels)
{
    fock1bld(nsbl, inx, ntri, thr, d1fld, f1fld, labels, 0, 0);
}

void polfock1_end()
{
    if (!polstore().stored)
        return;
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
    polstore().stored = false;
}

} // namespace zam
