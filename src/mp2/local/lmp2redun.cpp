// Removal of redundant functions from a local domain (see lmp2redun.hpp).
#include "mp2/local/lmp2redun.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2util.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// The domain's overlap, packed upper triangle (column by column), from the
// named matrix ovl (or the overlap given) through the list.
std::vector<double> domain_overlap(std::span<const std::int16_t> list, i64 n, i64 ncf,
                                   std::span<const double> given = {})
{
    const std::span<const double> ovl = given.empty() ? work_span(matinfo("ovl").address, ncf * ncf) : given;
    std::vector<double> packed(std::size_t(n * (n + 1) / 2));
    std::size_t k = 0;
    for (i64 b = 0; b < n; ++b)
        for (i64 a = 0; a <= b; ++a)
            packed[k++] = ovl[std::size_t((list[std::size_t(b)] - 1) * ncf + list[std::size_t(a)] - 1)];
    return packed;
}

struct Eigen {
    i64 found = 0;
    std::vector<double> values;  // n
    std::vector<double> vectors; // n x found
};

// DSPEVX on the packed overlap: by index (il..iu) or by value (vl, vu].
Eigen packed_eigen(std::vector<double> packed, i64 n, char range, double vl, double vu, i64 il, i64 iu, i64 ident)
{
    Eigen e;
    e.values.assign(std::size_t(std::max<i64>(n, 1)), 0.0);
    // By index no more than iu - il + 1 vectors come back.
    const i64 columns = range == 'I' ? std::clamp<i64>(iu - il + 1, 1, std::max<i64>(n, 1)) : n;
    e.vectors.assign(std::size_t(std::max<i64>(n * columns, 1)), 0.0);
    std::vector<double> work(std::size_t(8 * std::max<i64>(n, 1)));
    std::vector<la::Int> iwork(std::size_t(5 * std::max<i64>(n, 1))), ifail(std::size_t(std::max<i64>(n, 1)));
    la::Int found = 0;
    const double abstol = 2.0 * la::dlamch('S');
    const la::Int info = la::dspevx('V', range, 'U', la::Int(n), packed.data(), vl, vu, la::Int(il), la::Int(iu), abstol,
                                    &found, e.values.data(), e.vectors.data(), la::Int(std::max<i64>(n, 1)), work.data(),
                                    iwork.data(), ifail.data());
    if (info != 0)
        fatalerr(1, "dspeVX", "diagonalization failed", info, ident);
    e.found = found;
    return e;
}

// The domain's overlap in full storage, upper triangle (column by column),
// from the named matrix ovl (or the overlap given) through the list, with
// its largest diagonal magnitude.
std::pair<std::vector<double>, double> upper_overlap(std::span<const std::int16_t> list, i64 n, i64 ncf,
                                                     std::span<const double> given)
{
    const std::span<const double> ovl = given.empty() ? work_span(matinfo("ovl").address, ncf * ncf) : given;
    std::vector<double> a(std::size_t(n * n));
    double diagonal = 0.0;
    for (i64 b = 0; b < n; ++b) {
        const double* column = ovl.data() + (list[std::size_t(b)] - 1) * ncf;
        for (i64 r = 0; r <= b; ++r)
            a[std::size_t(b * n + r)] = column[list[std::size_t(r)] - 1];
        diagonal = std::max(diagonal, std::abs(a[std::size_t(b * n + b)]));
    }
    return {std::move(a), diagonal};
}

// True when every eigenvalue of the domain overlap lies above the threshold
// by more than the solver's rounding: S - sigma 1 has a Cholesky factor for
// a sigma a little above the threshold. A factor is a few times cheaper
// than the eigenpair, and where it exists the eigenpair would only confirm
// the domain; where it does not (an eigenvalue below or near the
// threshold), the eigenpair decides as before.
bool clearly_above(std::span<const std::int16_t> list, i64 n, i64 ncf, double threshold, std::span<const double> given)
{
    auto [a, diagonal] = upper_overlap(list, n, ncf, given);
    const double sigma = threshold + 1.0e-3 * std::abs(threshold) + 8.0 * double(n) * la::dlamch('E') * diagonal;
    for (i64 b = 0; b < n; ++b)
        a[std::size_t(b * n + b)] -= sigma;
    return la::dpotrf('U', la::Int(n), a.data(), la::Int(n)) == 0;
}

// Far below any threshold of removal: an eigenvalue this small (relative to
// the largest diagonal) is an exact linear dependence seen through rounding.
constexpr double exact_dependence = 1.0e-10;

// Drops at once the functions that exactly depend on others (pivoted
// Cholesky, pivots below exact_dependence of the largest diagonal); the
// rest keep their order and span what the domain spanned. Which of a set of
// exactly dependent functions goes is otherwise decided by rounding in the
// eigenvector, so nothing is lost by letting the pivots decide, and every
// one of them would have cost an eigenpair. Returns how many went.
i64 drop_exact(i64& n, std::span<std::int16_t> list, i64 ncf, std::span<const double> given)
{
    auto [a, diagonal] = upper_overlap(list, n, ncf, given);
    std::vector<la::Int> piv(static_cast<std::size_t>(n));
    std::vector<double> work(static_cast<std::size_t>(2 * n));
    la::Int rank = 0;
    if (la::dpstrf('U', la::Int(n), a.data(), la::Int(n), piv.data(), &rank, exact_dependence * diagonal, work.data()) < 0 ||
        rank >= n)
        return 0;
    std::vector<char> keep(std::size_t(n), 0);
    for (la::Int k = 0; k < rank; ++k)
        keep[std::size_t(piv[std::size_t(k)] - 1)] = 1;
    i64 kept = 0;
    for (i64 b = 0; b < n; ++b)
        if (keep[std::size_t(b)] != 0)
            list[std::size_t(kept++)] = list[std::size_t(b)];
    const i64 dropped = n - kept;
    n = kept;
    return dropped;
}

double max_diagonal(std::span<const std::int16_t> list, i64 n, i64 ncf, std::span<const double> given)
{
    const std::span<const double> ovl = given.empty() ? work_span(matinfo("ovl").address, ncf * ncf) : given;
    double diagonal = 0.0;
    for (i64 b = 0; b < n; ++b)
        diagonal = std::max(diagonal, std::abs(ovl[std::size_t((list[std::size_t(b)] - 1) * (ncf + 1))]));
    return diagonal;
}

void removed_lines(i64 removed, i64 ident, i64 n, std::span<const std::int16_t> list)
{
    const int iout = igetival("iout");
    lmp2::say(iout, removed, " functions removed from domain for ", ident);
    lmp2::say(iout, "Dimension: ", n);
    std::vector<io::FmtValue> items{io::FmtValue("AOs: ")};
    for (i64 a = 0; a < n; ++a)
        items.emplace_back(int(list[std::size_t(a)]));
    io::write_line(iout, io::list_directed(items));
}

// Deletes the picked positions (1-based, ascending) from the list.
void delete_positions(i64& n, std::span<std::int16_t> list, std::span<std::int16_t> picks)
{
    i64 kept = 0;
    std::size_t next = 0;
    for (i64 a = 1; a <= n; ++a) {
        if (next < picks.size() && picks[next] == a) {
            ++next;
            continue;
        }
        list[std::size_t(kept++)] = list[std::size_t(a - 1)];
    }
    n = kept;
}

// The eigenpairs of the domain overlap within +-1e-6: how many functions
// must go.
Eigen near_null(std::span<const std::int16_t> list, i64 n, i64 ncf, i64 ident)
{
    Eigen e = packed_eigen(domain_overlap(list, n, ncf), n, 'V', -1.0e-6, 1.0e-6, 0, 0, ident);
    lmp2::say(igetival("iout"), e.found, " functions must be removed");
    return e;
}

} // namespace

void domredun(i64& n, std::span<std::int16_t> list, i64 ncf, double threshold, i64 ident, std::int32_t iprint,
              i64& ndiag, double& tdiag, std::span<const double> overlap, DomainCache* cache, i64 rank)
{
    const double* source = overlap.empty() ? work_span(matinfo("ovl").address, ncf * ncf).data() : overlap.data();
    if (cache != nullptr && !cache->bound) {
        cache->overlap = source;
        cache->threshold = threshold;
        cache->bound = true;
    }
    const bool cached = cache != nullptr && cache->overlap == source && cache->threshold == threshold;
    std::vector<std::int16_t> key;
    if (cached) {
        key.assign(list.begin(), list.begin() + std::max<i64>(n, 0));
        const auto found = cache->reduced.find(key);
        if (found != cache->reduced.end()) {
            const i64 removed = n - i64(found->second.size());
            n = i64(found->second.size());
            std::copy(found->second.begin(), found->second.end(), list.begin());
            if (iprint >= 3)
                removed_lines(removed, ident, n, list);
            return;
        }
    }
    i64 removed = 0;
    bool exact_done = false;
    while (n >= 1) {
        ++ndiag;
        const double start = cputime();
        // More functions than the space has dimensions cannot all stay: only
        // a domain within the rank is worth the test.
        if (rank >= 1 && n <= rank && clearly_above(list, n, ncf, threshold, overlap)) {
            tdiag += cputime() - start;
            break;
        }
        const Eigen e = packed_eigen(domain_overlap(list, n, ncf, overlap), n, 'I', 0.0, 0.0, 1, 1, ident);
        if (e.values[0] >= threshold) {
            tdiag += cputime() - start;
            break;
        }
        // Exact dependencies all go in one step, once; what is left near
        // the threshold goes one function at a time below.
        if (!exact_done && e.values[0] < exact_dependence * max_diagonal(list, n, ncf, overlap)) {
            exact_done = true;
            const i64 dropped = drop_exact(n, list, ncf, overlap);
            tdiag += cputime() - start;
            if (dropped > 0) {
                removed += dropped;
                continue;
            }
        } else {
            tdiag += cputime() - start;
        }
        // The last position of the largest magnitude. Components that are
        // equal but for the rounding of the eigensolver (exact duplicates)
        // count as equal, so that the later duplicate goes whatever the
        // last bits say.
        i64 p = 0;
        for (i64 a = 1; a < n; ++a)
            if (std::abs(e.vectors[std::size_t(a)]) >= std::abs(e.vectors[std::size_t(p)]) * (1.0 - 1.0e-10))
                p = a;
        ++removed;
        std::copy(list.begin() + p + 1, list.begin() + n, list.begin() + p);
        --n;
    }
    if (cached)
        cache->reduced.emplace(std::move(key), std::vector<std::int16_t>(list.begin(), list.begin() + std::max<i64>(n, 0)));
    if (iprint >= 3)
        removed_lines(removed, ident, n, list);
}

void domredall(i64& n, std::span<std::int16_t> list, i64 ncf, i64 ident)
{
    if (n < 1)
        return;
    const Eigen e = near_null(list, n, ncf, ident);
    const i64 k = e.found;
    std::vector<std::int16_t> picks(std::size_t(std::max<i64>(k, 1)));
    std::vector<double> weights(std::size_t(std::max<i64>(n, 1)));
    bigrows(e.vectors, picks, weights, n, k);
    isort2(picks, k);
    delete_positions(n, list, std::span(picks).first(std::size_t(k)));
    removed_lines(k, ident, n, list);
}

void domredxq(i64& n, std::span<std::int16_t> list, i64 ncf, i64 ident)
{
    if (n < 1)
        return;
    const Eigen e = near_null(list, n, ncf, ident);
    const i64 k = e.found;
    const std::vector<double> overlap = domain_overlap(list, n, ncf);
    matdef("xqq", "v", std::max<i64>(n, 1), 1);
    const std::span<double> xqq = work_span(matinfo("xqq").address, std::max<i64>(n, 1));
    for (i64 a = 0; a < n; ++a) {
        double projector = 0.0;
        for (i64 c = 0; c < k; ++c)
            projector += e.vectors[std::size_t(c * n + a)] * e.vectors[std::size_t(c * n + a)];
        xqq[std::size_t(a)] = projector / overlap[std::size_t((a + 1) * (a + 2) / 2 - 1)];
    }
    matprint("xqq", igetival("iout"));
    std::vector<double> weights(xqq.begin(), xqq.begin() + n);
    matrem("xqq");
    std::vector<std::int16_t> picks(std::size_t(std::max<i64>(k, 1)));
    for (i64 c = 0; c < k; ++c) {
        const auto largest = std::max_element(weights.begin(), weights.end()) - weights.begin();
        picks[std::size_t(c)] = std::int16_t(largest + 1);
        weights[std::size_t(largest)] = 0.0;
    }
    isort2(picks, k);
    delete_positions(n, list, std::span(picks).first(std::size_t(k)));
    removed_lines(k, ident, n, list);
}

} // namespace zam
