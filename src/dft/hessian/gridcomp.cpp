// Point compaction and the derivative-Fock and Hessian helpers of the XC
// Hessian quadrature (see gridcomp.hpp).
#include "dft/hessian/gridcomp.hpp"

#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zam {

namespace {

// Thins a batch of grid points to those that matter and folds finished derivative Fock and Hessian
// terms into their targets. The compaction copies entry p down to slot k; k never exceeds p and
// the test on p runs before anything is written there, so the records can be overwritten in place.
// The 1-based index it leaves is the link back to arrays that are not compacted, such as the
// weights. The adding helpers build on what their targets already hold.
template <std::size_t N, class Keep>
void compact(std::size_t moved, std::int32_t npts, const std::array<std::span<double>, N>& rec,
             std::span<std::int32_t> index, std::int32_t& kept, Keep keep)
{
    kept = 0;
    for (std::int32_t i = 0; i < npts; ++i) {
        const std::size_t p = std::size_t(i);
        // written as !(x > t) would keep a NaN; x > t never does
        if (!keep(p))
            continue;
        const std::size_t k = std::size_t(kept);
        index[k] = i + 1;
        for (std::size_t e = 0; e < moved; ++e)
            rec[e][k] = rec[e][p];
        ++kept;
    }
}

} // namespace

void gridcompc(std::int32_t functional, std::int32_t npts, double threshold, const ClosedXcArrays& rec,
               std::span<std::int32_t> index, std::int32_t& kept)
{
    // For functional numbers up to 3 the driver carves just the first two record arrays and leaves
    // the other spans empty, so moving them all would index past their end.
    const std::size_t moved = functional <= 3 ? std::size_t(2) : std::size_t(xc2c::size);
    compact(moved, npts, rec, index, kept, [&](std::size_t p) { return std::fabs(rec[xc2c::vra][p]) > threshold; });
}

void gridcompu(std::int32_t functional, std::int32_t npts, double threshold, const OpenXcArrays& rec,
               std::span<std::int32_t> index, std::int32_t& kept)
{
    const std::size_t moved = functional <= 3 ? std::size_t(5) : std::size_t(xc2o::size);
    compact(moved, npts, rec, index, kept, [&](std::size_t p) {
        return std::fabs(rec[xc2o::vra][p]) + std::fabs(rec[xc2o::vrb][p]) > threshold;
    });
}

void fdertrans(std::span<double> fda, std::int64_t natoms, std::int64_t ncf, std::int64_t centre)
{
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    for (std::int64_t k = 0; k < ntri; ++k) {
        const std::size_t base = std::size_t(3 * natoms * k);
        const std::size_t c0 = base + std::size_t(3 * (centre - 1));
        for (std::int64_t a = 1; a <= natoms; ++a) {
            // The centre's slot is the target here; subtracting it from itself would wipe out what
            // it held.
            if (a == centre)
                continue;
            const std::size_t a0 = base + std::size_t(3 * (a - 1));
            for (std::size_t c = 0; c < 3; ++c)
                fda[c0 + c] -= fda[a0 + c];
        }
    }
}

void hessblkadd(std::span<double> h, std::span<const double> r, std::int64_t natoms)
{
    const std::size_t n = std::size_t(3 * natoms);
    for (std::int64_t b = 0; b < natoms; ++b)
        for (std::int64_t a = 0; a <= b; ++a)
            for (std::size_t s = 0; s < 3; ++s)
                for (std::size_t q = 0; q < 3; ++q) {
                    // Atom b owns the columns: with two atoms, b = 1, a = 0 and s = q = 0 give 3 *
                    // 6 = 18, the first row of the fourth column.
                    const std::size_t at = (std::size_t(3 * b) + s) * n + std::size_t(3 * a) + q;
                    h[at] += r[at];
                }
}

void fderacc(int unit, std::int64_t ntri, std::int64_t first, std::int64_t last, std::span<const double> fda,
             std::span<double> buffer)
{
    const std::size_t n = std::size_t(ntri);
    const std::size_t natb = std::size_t(last - first + 1);
    const auto bytes = std::as_writable_bytes(buffer.first(3 * n));
    for (std::int64_t a = first; a <= last; ++a) {
        // a record not yet written reads as zeros
        if (!io::read_direct(unit, a, bytes))
            std::fill(buffer.begin(), buffer.begin() + std::ptrdiff_t(3 * n), 0.0);
        // FDA interleaves atoms and components within an element, the record keeps three separate
        // matrices: with natb = 2, slot = 1, k = 1 and c = 2, FDA entry 11 goes to buffer[2n + 1].
        const std::size_t slot = std::size_t(a - first);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 3; ++c)
                buffer[c * n + k] += fda[(k * natb + slot) * 3 + c];
        io::write_direct(unit, a, bytes);
    }
}

} // namespace zam
