// The CPHF screening estimate (see cphfscreen.hpp).
#include "cphf/cphfscreen.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/direct.hpp"
#include "scf/fockfin.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

// Builds the shell-pair screening table from orbitals alone. cphfscreen condenses the coefficients
// to one occupied and one virtual maximum per function, spreads their products over the gap into a
// square table, and lets shmaxsq reduce that to shell pairs. scrwrite stores the result on unit
// 69. Both bracket their scratch with mmark and retmark, so the inner scratch is back before the
// outer table is released.
void cphfscreen(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t nocc,
                std::span<const double> C, std::span<const double> eps, std::span<double> S)
{
    if (std::int64_t(S.size()) < ncs * ncs)
        fatalerr(1, "cphfscreen", "screening table shorter than ncs**2", std::int64_t(S.size()), ncs * ncs);
    std::fill_n(S.begin(), ncs * ncs, 0.0);
    // Without an occupied or a virtual orbital no first-order density
    // exists: nothing to screen for, and no gap to divide by.
    if (nocc < 1 || nocc >= ncf)
        return;
    if (std::int64_t(C.size()) < ncf * ncf)
        fatalerr(1, "cphfscreen", "orbital coefficients shorter than ncf**2", std::int64_t(C.size()), ncf * ncf);
    // Must precede the division further down, which a vanishing gap would turn into infinity.
    cphfgap(nocc, ncf, eps);

    mmark();
    const std::span<double> A = work_span(getmem(ncf * ncf), ncf * ncf);
    const std::span<double> o = work_span(getmem(ncf), ncf);
    const std::span<double> v = work_span(getmem(ncf), ncf);
    for (std::int64_t mu = 0; mu < ncf; ++mu) {
        double occ = 0.0, virt = 0.0;
        for (std::int64_t k = 0; k < nocc; ++k)
            occ = std::max(occ, std::fabs(C[std::size_t(mu + ncf * k)]));
        for (std::int64_t k = nocc; k < ncf; ++k)
            virt = std::max(virt, std::fabs(C[std::size_t(mu + ncf * k)]));
        o[std::size_t(mu)] = occ;
        v[std::size_t(mu)] = virt;
    }
    // Orbital energies -0.5 and 0.3 give a gap of 0.8 and a scale of 1.25; with o = 0.9 and v =
    // 0.4 the element becomes 0.45.
    const double scale = 1.0 / std::fabs(eps[std::size_t(nocc - 1)] - eps[std::size_t(nocc)]);
    // The table is not symmetric: rows carry the occupied maxima, columns the virtual ones.
    for (std::int64_t nu = 0; nu < ncf; ++nu)
        for (std::int64_t mu = 0; mu < ncf; ++mu)
            A[std::size_t(mu + ncf * nu)] = o[std::size_t(mu)] * v[std::size_t(nu)] * scale;
    const I4View map = i4view(getimem(ncf), ncf);
    shmaxsq(inx, ncf, ncs, A, S, map);
    retmark();
}

void scrwrite(const InxTable& inx, std::int64_t nocc, std::int64_t ncf, std::span<const double> C,
              std::span<const double> eps)
{
    const std::int64_t ncs = igetival("ncs");
    mmark();
    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    cphfscreen(inx, ncs, ncf, nocc, C, eps, table);
    wrdirect(69, 1, ncs * ncs, table);
    retmark();
}

} // namespace zam
