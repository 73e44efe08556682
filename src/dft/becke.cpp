// Atom-pair tables of the Becke partition and the single-point factor.
#include "dft/becke.hpp"

#include "core/errors.hpp"
#include "dft/atomgrid.hpp"
#include "dft/lebedev.hpp"
#include "dft/partition.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

// Size adjustment a_AB from chi = sqrt(R_A / R_B), clamped to |a| <= 0.5.
double size_adjustment(double chi)
{
    const double u = (chi - 1.0) / (chi + 1.0);
    double a = u / (u * u - 1.0);
    if (std::abs(a) > 0.5)
        a = a >= 0.0 ? 0.5 : -0.5;
    return a;
}

// The share of the adjustment a pair of two atoms with core shells takes.
// The Bragg radii measure an atom's size in a covalent bond and misjudge an
// ionic pair, whose anion is the larger ion: K-F (a = -0.41), Ca-F and
// Sr-F put the wall 0.7 Angstrom from the fluorine, inside the fluoride's
// valence shell, which the cation's 434 directions four bohr away cannot
// resolve (B3LYP def2-SVP 150 x 434: KF 2.1e-5 Eh off the converged
// energy and moving by 1.2e-5 as the molecule turns, CaF2 1.6e-5, SrF2
// 3.3e-5). Without any adjustment the wall at the midpoint leaves more of
// the cation's density to the anion's grid, and CaO on the default grid
// lay 1.3e-5 off. A quarter keeps all of these, KCl and CaO within 5e-6 on
// the default grid and 3e-6 on 150 x 434. A hydrogen or helium has no core
// and its soft density bears the wall close to it: those pairs keep the
// whole adjustment (HBr+ and HI+ B3LYP within 3e-7 of psi4 with it).
constexpr double core_pair_share = 0.25;

double pair_share(std::int32_t za, std::int32_t zb)
{
    return za <= 2 || zb <= 2 ? 1.0 : core_pair_share;
}

} // namespace

void beckeadj(std::int32_t natoms, std::span<const double> xyz, std::span<const std::int32_t> iatno,
              std::span<double> nndist, std::span<double> rdist, std::span<double> aij, std::span<double> xang,
              std::span<double> wang)
{
    const std::size_t n = std::size_t(natoms);
    for (std::size_t i = 0; i < n; ++i) {
        const double ri = braggr(iatno[i]);
        rdist[i * n + i] = 0.0;
        aij[i * n + i] = 0.0;
        for (std::size_t j = 0; j < i; ++j) {
            const double rj = braggr(iatno[j]);
            const double share = pair_share(iatno[i], iatno[j]);
            aij[i * n + j] = share * size_adjustment(std::sqrt(rj / ri));
            aij[j * n + i] = share * size_adjustment(std::sqrt(ri / rj));
            const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                         dz = xyz[3 * i + 2] - xyz[3 * j + 2];
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance == 0.0)
                fatalerr(1, "beckeadj", "two atoms at one position: no partition of space between them",
                         std::int64_t(j + 1), std::int64_t(i + 1));
            rdist[i * n + j] = rdist[j * n + i] = 1.0 / distance;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        double largest = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            largest = std::max(largest, rdist[i * n + k]);
        nndist[i] = largest > 0.0 ? 1.0 / largest : 0.0;
    }
    lebgrids(wang, xang);
}

void beckewtp(std::int32_t centre, double x, double y, double z, std::int32_t natoms, std::span<const double> xyz,
              std::span<const std::int32_t> iatno, std::span<const double> rdist, std::span<const double> aij,
              std::span<double> dist, std::span<double> cellp, std::span<std::int32_t> atlist, double& factor)
{
    if (natoms == 1) {
        factor = 1.0;
        return;
    }
    std::int64_t centre_position = 0;
    const double cutoff = partition::cutoff_inverse(braggr(iatno[std::size_t(centre - 1)]));
    const std::int64_t count = partition::make_list(natoms, centre, cutoff, rdist, atlist, centre_position);
    factor = partition::factor(x, y, z, natoms, xyz, rdist, aij, atlist, count, centre_position, dist, cellp);
}

void dwgtvec(double px, double py, double pz, double sx, double sy, double sz, double ax, double ay, double az,
             double rinv, double a, double mu, double& gx, double& gy, double& gz)
{
    const double dx = px - ax, dy = py - ay, dz = pz - az;
    const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A point on the nucleus itself has no direction; the cell coordinate
    // then moves only with the distance between the two nuclei.
    const double inv = r > 0.0 ? rinv / r : 0.0;
    const double scale = 1.0 - 2.0 * a * mu;
    const double rr = rinv * rinv * mu;
    gx = scale * (-inv * dx + rr * (sx - ax));
    gy = scale * (-inv * dy + rr * (sy - ay));
    gz = scale * (-inv * dz + rr * (sz - az));
}

} // namespace zam
