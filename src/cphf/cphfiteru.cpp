// The open-shell Hessian CPHF iterations of one pass, the level-shift
// correction and the screening record of the start vectors (see
// hesscphfu.hpp).
#include "cphf/hesscphfu.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/accel.hpp"
#include "cphf/cphfiters.hpp"
#include "cphf/direct.hpp"
#include "cphf/fock1.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rsputil.hpp"
#include "cphf/vecfiles.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/intstore.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// The first entry belongs to spin 0, the second to spin 1. para_d1u writes the start vectors to
// units 65 and 75 from its own list of these numbers, so the two lists must stay equal.
constexpr std::array<int, 2> dcon1_unit{65, 75}, resi1_unit{66, 76}, lasd1_unit{67, 77};
constexpr int screen_unit = 69;

// Positions k count from 1: with ntri = 10, slot 2 covers values 30 to 59.
std::span<double> slot(std::span<double> v, i64 k, i64 ntri)
{
    return v.subspan(std::size_t((k - 1) * 3 * ntri), std::size_t(3 * ntri));
}

} // namespace

// Changes f1 in place by -shift S D1 S: a shift of 0.5 is passed on as 1.0, of which dxdhalf takes
// half.
void lvshcorr(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> s,
              std::span<const double> d1, double shift, std::span<double> f1)
{
    // dxdhalf subtracts (f/2) S X S: the full shift is f = 2 shift.
    dxdhalf(w, n, ntri, s, d1, 2.0 * shift, f1);
}

// Folds the start vectors of both spins into one ncs x ncs table. Both d1 arrays serve as scratch
// and need 3 natb ntri values each; the trial vectors they held are lost.
void cphfscru(const InxTable& inx, std::span<double> d1a, std::span<double> d1b,
              std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t ncs, std::int64_t ncf,
              std::int64_t ntri)
{
    const i64 nv = 3 * natb, len = nv * ntri;
    for (i64 k = 1; k <= natb; ++k) {
        rddirect(dcon1_unit[0], k, 3 * ntri, slot(d1a, k, ntri));
        rddirect(dcon1_unit[1], k, 3 * ntri, slot(d1b, k, ntri));
    }
    // Absolute values are summed so that spins of opposite sign cannot cancel: 0.5 and -0.5 count
    // as 1.0, not 0.
    for (i64 q = 0; q < len; ++q)
        d1a[std::size_t(q)] = std::abs(d1a[std::size_t(q)]) + std::abs(d1b[std::size_t(q)]);
    // Element-major: for each packed element the 3 natb values of the pass.
    for (i64 p = 0; p < nv; ++p)
        for (i64 e = 0; e < ntri; ++e)
            d1b[std::size_t(e * nv + p)] = d1a[std::size_t(p * ntri + e)];
    // The reordered values return to d1a because the next call puts its ntri results into d1b.
    std::copy_n(d1b.begin(), len, d1a.begin());
    d1atmax(flags, natb, d1a.first(std::size_t(len)), ntri, d1b.first(std::size_t(ntri)));
    d1maxsym(d1b.first(std::size_t(ntri)), ncf);
    mmark();
    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    const I4View map = i4view(getimem(ncf), ncf);
    densmax(inx, ncf, ncs, d1b.first(std::size_t(ntri)), table, map);
    // The table lies in the work pool, so it has to be on file before retmark gives its words
    // back.
    wrdirect(screen_unit, 2, ncs * ncs, table);
    retmark();
}

bool cphfiterU(std::int64_t na, std::int64_t natb, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf,
               std::int64_t ntri, double thres, const std::array<CphfSpin, 2>& spin, const CphfArraysU& a,
               const D1hHistory& hist)
{
    const i64 m3 = 3 * ntri;
    const std::span<std::int32_t> flags = a.flags.first(std::size_t(natb));
    std::array<CphfIterSpin, 2> spins;
    // Spin 0 takes records 1 to 3 natb + 1 of .brill, so spin 1 starts at 3 natb + 2, which is 8
    // for two atoms. The arrays are cut to this pass's natb, which can be below the count they
    // were reserved for.
    for (std::size_t s = 0; s < 2; ++s)
        spins[s] = CphfIterSpin{dcon1_unit[s], resi1_unit[s], lasd1_unit[s], s == 0 ? 1 : 3 * natb + 2,
                                spin[s].nocc, spin[s].c, spin[s].e, a.d1[s].first(std::size_t(natb * m3)),
                                a.f1[s].first(std::size_t(natb * m3))};
    CphfIterSteps steps;
    steps.factor = 1.0;
    // One call builds the Fock matrices of both spins. The lambdas capture locals by reference, so
    // they are valid only while this function runs.
    steps.fock = [&](std::span<const std::int32_t> fl, double thr, std::int32_t& xcword, i64 nsb,
                     const I4View& labels) {
        para_fock1u(na, fl, natb, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thr, xcword,
                    spins[0].d1, spins[1].d1, spins[0].f1, spins[1].f1, labels);
    };
    steps.screen = [&](std::span<const std::int32_t> fl) {
        cphfscru(inx, spins[0].d1, spins[1].d1, fl, natb, igetival("ncs"), ncf, ntri);
    };
    return cphfiter_spins(na, natb, idft, inx, ncf, ntri, thres, spins, steps, flags, a.t1, a.t2, hist);
}

} // namespace zam
