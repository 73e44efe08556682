#include "gradient/dershell.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/spherical.hpp"

#include <algorithm>
#include <array>

namespace zam {

namespace {

using SphRoutine = void (*)(std::span<double>, std::span<double>, std::int64_t);

struct SphPair {
    SphRoutine first = nullptr;  // first-index form
    SphRoutine second = nullptr; // second-index form
};

SphPair sph_routines(std::int32_t type)
{
    switch (type) {
    case 4:
        return {sph_d1, sph_d2};
    case 6:
        return {sph_f1, sph_f2};
    case 11:
        return {sph_g1, sph_g2};
    case 12:
        return {sph_h1, sph_h2};
    default:
        return {};
    }
}

} // namespace

ShellDesc dershell(const InxTable& inx, std::int64_t shell, std::int64_t nprims, std::string_view label)
{
    const std::int32_t type = inx.get(shell, 12);
    if (type == 13)
        fatalerr(1, label, "spherical i shells cannot be used in derivative integrals", shell, type);
    return shelldesc(inx, shell, nprims);
}

void sphpack(std::span<double> buf, std::int32_t ncomp, const ShellDesc& a, const ShellDesc& b)
{
    if (!a.spherical && !b.spherical)
        return;
    const std::int64_t cart_size = std::int64_t(a.ncart) * b.ncart;
    const std::int64_t sph_size = std::int64_t(a.nfun) * b.nfun;
    const SphPair ra = sph_routines(a.type);
    const SphPair rb = sph_routines(b.type);
    std::array<double, max_cart * max_cart> work;
    // Blocks only shrink, so each lands at or before where it was read and
    // the later ones are still intact.
    for (std::int32_t c = 0; c < ncomp; ++c) {
        const std::span<double> block = buf.subspan(std::size_t(c * cart_size), std::size_t(cart_size));
        if (a.spherical)
            ra.second(work, block, b.ncart);
        if (b.spherical)
            rb.first(work, block, a.nfun);
        std::copy(block.begin(), block.begin() + sph_size, buf.begin() + c * sph_size);
    }
}

} // namespace zam
