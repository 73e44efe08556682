/*
 * Reads the shells for the derivative integrals and turns finished derivative blocks from
 * Cartesian components into the shells' own functions. derbasis takes each shell through dershell
 * and measures the caller's density and force arrays against the result, so these checks are done
 * before any integral is formed. sphpack works in place on a block that is still wholly Cartesian.
 */
#include "gradient/dershell.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/spherical.hpp"

#include <algorithm>
#include <array>

namespace zam {

ShellDesc dershell(const InxTable& inx, std::int64_t shell, std::int64_t nprims, std::string_view label)
{
    const std::int32_t type = inx.get(shell, 12);
    if (type == 13)
        fatalerr(1, label, "spherical i shells cannot be used in derivative integrals", shell, type);
    return shelldesc(inx, shell, nprims);
}

std::vector<ShellDesc> derbasis(const InxTable& inx, std::int64_t ncs, std::int64_t nprims, std::string_view label,
                                std::int64_t density_size, std::int64_t force_size, std::int64_t atom)
{
    std::vector<ShellDesc> shells;
    shells.reserve(std::size_t(std::max<std::int64_t>(ncs, 0)));
    std::int64_t nfun = 0;
    // Starting from `atom` makes the force check cover an atom that carries no shell, and keeps it
    // valid when ncs is 0.
    std::int64_t max_atom = atom;
    std::int64_t min_atom = atom;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        shells.push_back(dershell(inx, s, nprims, label));
        nfun = std::max(nfun, std::int64_t(shells.back().first_fun) + shells.back().nfunctions());
        max_atom = std::max<std::int64_t>(max_atom, shells.back().centre);
        min_atom = std::min<std::int64_t>(min_atom, shells.back().centre);
    }
    // A packed lower triangle: 3 functions need 3*4/2 = 6 values.
    if (density_size < nfun * (nfun + 1) / 2)
        fatalerr(1, label, "density shorter than the basis", density_size, nfun * (nfun + 1) / 2);
    if (force_size < 3 * max_atom || min_atom < 1)
        fatalerr(1, label, "force array shorter than the atoms of the basis", force_size, max_atom);
    return shells;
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
        // Index a goes first, so the pass over b finds a.nfun rows, no longer a.ncart. For two
        // spherical d shells a component shrinks from 36 to 25 values: component 1 is read at 36
        // and packed to 25.
        if (a.spherical)
            ra.second(work, block, b.ncart);
        if (b.spherical)
            rb.first(work, block, a.nfun);
        std::copy(block.begin(), block.begin() + sph_size, buf.begin() + c * sph_size);
    }
}

} // namespace zam
