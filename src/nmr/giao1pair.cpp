// Contracted GIAO blocks of a shell pair (see giao1pair.hpp).
#include "nmr/giao1pair.hpp"

#include "core/errors.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/oneel/spherical.hpp"
#include "nmr/giaokern.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zam {

namespace {

using std::size_t;

// Indexed by the shell-type code itself, so entry 0 only fills the gap. Several codes share a
// class because the kernels work on Cartesian functions only: codes 10 and 13 both give class 8,
// and the spherical reduction follows after contraction.
constexpr std::array<std::int32_t, 14> type_class{0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};

// The kernel's output: twelve blocks of the largest Cartesian pair.
std::array<double, 12 * size_t(max_cart) * size_t(max_cart)> kernel_out;
// Scratch shared by all calls, like kernel_out, so two calls of giao1pair must not overlap in
// time.
std::array<double, size_t(max_cart) * size_t(max_cart)> sph_work;

} // namespace

std::int32_t giao_class(std::int32_t type)
{
    // Guards the table lookup. Code 0 is refused although the table has an entry for it.
    if (type < 1 || type > max_shell_type)
        fatalerr(1, "giao1pair", "shell type code outside 1..13", type, 0);
    return type_class[size_t(type)];
}

void giao1pair(std::int64_t shellA, std::int64_t shellB, std::int32_t gA, std::int32_t gB, const BasdatTable& bas,
               const InxTable& inx, std::int32_t kind, std::int32_t component, const Vec3& point,
               std::span<double> out)
{
    const std::int32_t typeA = inx.get(shellA, 12), typeB = inx.get(shellB, 12);
    // Both codes pass giao_class without complaint, so they have to be stopped here, before any
    // kernel runs.
    for (const std::int32_t type : {typeA, typeB}) {
        if (type == 3)
            fatalerr(2, "giao1pair", "sp shells must be split before the GIAO integrals", type, 0);
        if (type == 13)
            fatalerr(3, "giao1pair", "spherical i shells have no GIAO integrals", type, 0);
    }
    const std::int32_t cA = giao_class(typeA), cB = giao_class(typeB);
    const std::int32_t nfA = inx.get(shellA, 3), nfB = inx.get(shellB, 3);
    const std::int32_t ncA = class_ncart(cA), ncB = class_ncart(cB);
    const size_t m = size_t(ncA) * size_t(ncB);
    const std::int32_t nblocks = giao_nblocks(kind);
    // The blocks are built at Cartesian size and shrunk in place, so out needs the larger size
    // even when the result is smaller: 4 blocks with m = 36 take 144 values, although 25 functions
    // per block leave only 100.
    if (out.size() < size_t(nblocks) * m)
        fatalerr(4, "giao1pair", "output area too short for the blocks", std::int64_t(out.size()),
                 std::int64_t(size_t(nblocks) * m));
    std::fill_n(out.begin(), size_t(nblocks) * m, 0.0);
    const double thr1 = rspthr_thr1("giao1pair");
    const std::span<double> kout(kernel_out.data(), size_t(nblocks) * m);
    // Field 1 is the primitive before the shell's first, field 5 its last: 4 and 7 mean primitives
    // 5 to 7.
    for (std::int64_t i = inx.get(shellA, 1) + 1; i <= inx.get(shellA, 5); ++i) {
        const double a = bas.get(i, 1);
        const double coefA = bas.get(i, 2 + gA);
        const Vec3 RA{bas.get(i, 11), bas.get(i, 12), bas.get(i, 13)};
        for (std::int64_t j = inx.get(shellB, 1) + 1; j <= inx.get(shellB, 5); ++j) {
            const double b = bas.get(j, 1);
            const double coefB = bas.get(j, 2 + gB);
            const Vec3 RB{bas.get(j, 11), bas.get(j, 12), bas.get(j, 13)};
            const double zeta = a + b;
            const double mu = a * b / zeta;
            const double r2 = (RA[0] - RB[0]) * (RA[0] - RB[0]) + (RA[1] - RB[1]) * (RA[1] - RB[1]) +
                              (RA[2] - RB[2]) * (RA[2] - RB[2]);
            const double s = 0.6366197723675 * mu / std::sqrt(a * b);
            const double p = s * std::sqrt(s) * std::exp(-mu * r2);
            // The test sees the prefactor but not the contraction coefficients, so the same
            // primitive pairs are skipped for each gA and gB.
            if (thr1 > std::fabs(p))
                continue;
            if (kind == giao_charge)
                giaoknuc(cA, cB, a, b, p, RA, RB, point, kout);
            else if (kind == giao_nucmom)
                giaokmom(cA, cB, a, b, p, RA, RB, point, kout);
            else
                giaokher(cA, cB, kind, component, a, b, p, RA, RB, kout);
            const double c = coefA * coefB;
            for (size_t k = 0; k < size_t(nblocks) * m; ++k)
                out[k] += c * kout[k];
        }
    }
    // A is reduced first, while B still has ncB Cartesian functions; B then works on the nfA
    // functions left. Swapping the two steps would make both counts wrong. A null routine means
    // the shell needs no transformation.
    const SphPair sphA = sph_routines(typeA), sphB = sph_routines(typeB);
    for (size_t k = 0; k < size_t(nblocks); ++k) {
        const std::span<double> block = out.subspan(k * m, m);
        if (sphA.second != nullptr)
            sphA.second(sph_work, block, ncB);
        if (sphB.first != nullptr)
            sphB.first(sph_work, block, nfA);
    }
    const size_t compact = size_t(nfA) * size_t(nfB);
    // Closes the gaps left by the reduction; block 0 is already in place. With m = 36 and 25
    // values kept, block 1 moves from 36 to 25 and block 2 from 72 to 50. Ascending order keeps a
    // block from being overwritten before it has moved.
    for (size_t k = 1; k < size_t(nblocks); ++k)
        std::copy_n(out.begin() + std::ptrdiff_t(k * m), compact, out.begin() + std::ptrdiff_t(k * compact));
}

void giaogath(std::int64_t n, std::int64_t stride1, std::int64_t stride2, std::span<const std::int32_t> list1,
              std::span<const std::int32_t> list2, std::span<const double> src1, std::span<const double> src2,
              std::span<const double> src3, std::span<const double> src4, std::span<double> dest1,
              std::span<double> dest2, std::span<double> dest3, std::span<double> dest4)
{
    for (std::int64_t k = 0; k < 3; ++k)
        for (std::int64_t i = 0; i < n; ++i) {
            const size_t to = size_t(i + k * n);
            // The lists count from 1, hence the -1. With n = 2, stride1 = 10 and list1 = {3, 7},
            // the second element of the second component goes from 10 + 7 - 1 = 16 to position 3.
            // Nothing is range-checked, so the caller must keep the list entries within the
            // sources.
            const size_t from1 = size_t(k * stride1 + list1[size_t(i)] - 1);
            const size_t from2 = size_t(k * stride2 + list2[size_t(i)] - 1);
            dest1[to] = src1[from1];
            dest3[to] = src3[from1];
            dest2[to] = src2[from2];
            dest4[to] = src4[from2];
        }
}

} // namespace zam
