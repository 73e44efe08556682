// Projection of guess orbitals onto the current basis (see project.hpp).
// Matrices are 0-based column-major spans; orbital counts are 1-based where
// they are reported.
#include "scf/project.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "scf/orthog.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "GUESS module";

void need(std::span<const double> array, std::int64_t count, std::string_view what)
{
    if (std::int64_t(array.size()) < count)
        fatalerr(1, label, std::string(what) + " shorter than the projection needs", std::int64_t(array.size()),
                 count);
}

// Eigenvalues (ascending) and eigenvectors of the leading k x k block of the
// m x m matrix o; an eigensolver failure is fatal.
void leading_eigen(std::span<const double> o, std::int64_t m, std::int64_t k, std::vector<double>& vectors,
                   std::vector<double>& values)
{
    vectors.assign(std::size_t(k * k), 0.0);
    values.assign(std::size_t(k), 0.0);
    for (std::int64_t c = 0; c < k; ++c)
        std::copy_n(o.begin() + c * m, k, vectors.begin() + c * k);
    if (k == 0)
        return;
    const la::Int n = la::Int(k);
    std::vector<double> work(std::size_t(std::max<std::int64_t>({1, k * k, 3 * k})));
    const la::Int info = la::dsyev('V', 'U', n, vectors.data(), n, values.data(), work.data(), la::Int(work.size()));
    if (info != 0)
        fatalerr(1, label, "Unable to Diagonalize Composite Overlap!", info, 0);
}

bool independent(const std::vector<double>& values)
{
    // A NaN eigenvalue counts as dependent, so that no NaN reaches C1.
    return values.empty() || values.front() >= projection_dependency_threshold;
}

} // namespace

std::int64_t projorb_work_size(std::int64_t m, std::int64_t ncf)
{
    return m * (m + ncf + 1);
}

std::int64_t projorb(std::int64_t m, std::int64_t ncf, std::int64_t nmo2, std::span<double> s, std::span<double> s12,
                     std::span<const double> c0, std::span<double> work, std::span<double> c1,
                     std::int64_t required)
{
    constexpr std::int64_t int_max = std::numeric_limits<la::Int>::max();
    if (m < 0 || ncf < 1 || nmo2 < 1 || m > ncf || m > nmo2 || ncf > int_max || nmo2 > int_max)
        fatalerr(1, label, "Orbital count outside the bases of the projection", m, std::min(ncf, nmo2));
    if (m == 0)
        return 0;
    need(s, ncf * ncf, "overlap");
    need(s12, ncf * nmo2, "mixed overlap");
    need(c0, nmo2 * m, "guess orbitals");
    need(c1, ncf * m, "projected orbitals");
    need(work, projorb_work_size(m, ncf), "work area");

    const la::Int n = la::Int(ncf);
    const la::Int n2 = la::Int(nmo2);
    const la::Int nm = la::Int(m);
    const std::span<double> d = work.first(std::size_t(ncf * m));
    const std::span<double> o = work.subspan(std::size_t(ncf * m), std::size_t(m * m));

    // P := S12 C0, kept in S12 for the composite overlap.
    la::dgemm('N', 'N', n, nm, n2, 1.0, s12.data(), n, c0.data(), n2, 0.0, d.data(), n);
    std::copy(d.begin(), d.end(), s12.begin());

    // D := S^-1 P, the least-squares images in the current basis.
    const la::Int info = la::dposv('U', n, nm, s.data(), n, d.data(), n);
    // S is the overlap of the current basis.
    if (info != 0)
        fatalerr_remedy(1, label, "Unable to Convert Coeff Matrix!", info, 0, singular_overlap_remedy());

    // O := P^T D = D^T S D.
    la::dgemm('T', 'N', nm, nm, n, 1.0, s12.data(), n, d.data(), n, 0.0, o.data(), nm);

    // The leading orbitals carried: the eigenvalues of the leading blocks of O
    // only fall as the block grows (interlacing), so the longest block that
    // is still independent is found by bisection.
    std::vector<double> vectors;
    std::vector<double> values;
    std::int64_t kept = m;
    leading_eigen(o, m, m, vectors, values);
    if (!independent(values)) {
        std::int64_t good = 0;
        std::int64_t bad = m;
        while (bad - good > 1) {
            const std::int64_t mid = (good + bad) / 2;
            leading_eigen(o, m, mid, vectors, values);
            (independent(values) ? good : bad) = mid;
        }
        kept = good;
        if (kept < required)
            fatalerr(1, label, "Guess Orbitals Linearly Dependent in Current Basis", kept, required);
        warnmsg("**WARNING** in GUESS module", "  Linearly Dependent Guess Orbitals Dropped:", m - kept, 0);
        leading_eigen(o, m, kept, vectors, values);
    }

    // C1 := D U diag(lambda^-1/2) U^T for the kept orbitals, through C1 as
    // the intermediate and D as the result.
    const la::Int nk = la::Int(kept);
    std::fill(c1.begin(), c1.begin() + ncf * m, 0.0);
    if (kept > 0) {
        la::dgemm('N', 'N', n, nk, nk, 1.0, d.data(), n, vectors.data(), nk, 0.0, c1.data(), n);
        for (std::int64_t c = 0; c < kept; ++c) {
            const double factor = 1.0 / std::sqrt(values[std::size_t(c)]);
            for (std::int64_t r = 0; r < ncf; ++r)
                c1[std::size_t(c * ncf + r)] *= factor;
        }
        la::dgemm('N', 'T', n, nk, nk, 1.0, c1.data(), n, vectors.data(), nk, 0.0, d.data(), n);
        std::fill(c1.begin(), c1.begin() + ncf * m, 0.0);
        std::copy_n(d.begin(), ncf * kept, c1.begin());
    }
    if (!std::all_of(c1.begin(), c1.begin() + ncf * m, [](double x) { return std::isfinite(x); }))
        fatalerr(1, label, "Projected Guess Orbitals are not finite", 0, 0);
    return kept;
}

} // namespace zam
