// Potential part of the COSMO gradient, through the attraction-derivative
// integrals of a point charge.
#include "gradient/cosmogpot.hpp"

#include "gradient/dershell.hpp"
#include "gradient/natder.hpp"

#include <algorithm>
#include <array>

namespace zam {

namespace {

// Adds the contribution of one surface charge at S to g. For each shell pair natder1 supplies the
// derivatives for the two shell centres, and these are contracted with the density and the charge.
// g is only added to, so contributions of several segments pile up and clearing it is left to the
// caller.
void segment(const std::vector<ShellDesc>& desc, const InxTable& inx, const BasdatTable& basdat, const Vec3& S,
             std::int64_t owner, std::span<const double> density, std::span<double> g, double q)
{
    std::array<double, natder1_block_size> dA;
    std::array<double, natder1_block_size> dB;
    const std::int64_t fs = 3 * (owner - 1);
    for_each_shell_pair(desc, [&](std::int64_t ics, std::int32_t igc, std::int64_t jcs, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ics - 1)];
        const ShellDesc& sj = desc[std::size_t(jcs - 1)];
        const std::int64_t nfi = si.nfun;
        const std::int64_t nfj = sj.nfun;
        const std::int64_t fa = 3 * (std::int64_t(si.centre) - 1);
        const std::int64_t fb = 3 * (std::int64_t(sj.centre) - 1);
        natder1(ics, jcs, igc, jgc, basdat, dA, dB, inx, S, q);
        for_each_function_pair(si, igc, sj, jgc, ics == jcs && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   // at and weight come from the pair loop, which decides where
                                   // the density element lies and how much it counts.
                                   const double w = q * weight * density[at];
                                   for (std::int64_t k = 0; k < 3; ++k) {
                                       // The direction k varies slowest and the function b
                                       // fastest. With nfi = 3 and nfj = 6, the element k = 1, a =
                                       // 2, b = 0 is at (3 + 2) * 6 = 30.
                                       const auto v = std::size_t((k * nfi + a) * nfj + b);
                                       g[std::size_t(fa + k)] += w * dA[v];
                                       g[std::size_t(fb + k)] += w * dB[v];
                                       // Moving all centres together changes nothing, so the
                                       // derivative for S is minus the sum of the other two. It is
                                       // booked on the owner because the segment moves with that
                                       // atom; the three contributions always add up to zero.
                                       g[std::size_t(fs + k)] -= w * (dA[v] + dB[v]);
                                   }
                               });
    });
}

} // namespace

// Builds the shell descriptions anew at each call; for a whole surface cosmo_gpot does this once
// and shares them.
void cosmo_gpotseg(const InxTable& inx, const BasdatTable& basdat, const Vec3& S, std::int64_t owner,
                   std::int64_t ncs, std::span<const double> density, std::span<double> g, double q)
{
    segment(derbasis(inx, ncs, basdat.nprims(), "cosmo_gpotseg", std::int64_t(density.size()),
                     std::int64_t(g.size()), owner),
            inx, basdat, S, owner, density, g, q);
}

void cosmo_gpot(std::span<const double> density, std::span<double> g, std::span<const double> q,
                std::span<const double> cosurf, const InxTable& inx, const BasdatTable& basdat,
                std::span<const std::int32_t> iatsp, std::int64_t nps, std::int64_t ncs)
{
    if (nps < 1)
        return;
    // derbasis is called once for all segments, so it is given the highest owner number in place
    // of a single owner.
    std::int64_t highest = 1;
    for (std::int64_t s = 0; s < nps; ++s)
        highest = std::max<std::int64_t>(highest, iatsp[std::size_t(s)]);
    const std::vector<ShellDesc> desc = derbasis(inx, ncs, basdat.nprims(), "cosmo_gpot",
                                                 std::int64_t(density.size()), std::int64_t(g.size()), highest);
    for (std::int64_t s = 0; s < nps; ++s) {
        // cosurf holds three coordinates per segment, so segment s starts at 3 * s.
        const auto p = std::size_t(3 * s);
        segment(desc, inx, basdat, Vec3{cosurf[p], cosurf[p + 1], cosurf[p + 2]}, iatsp[std::size_t(s)], density,
                g, q[std::size_t(s)]);
    }
}

} // namespace zam
