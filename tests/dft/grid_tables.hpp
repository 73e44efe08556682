// The per-molecule tables of the quadrature (beckeadj) and room for one
// atom's grid, for tests that build grids of hand-placed atoms.
#pragma once

#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"

#include <cstdint>
#include <vector>

namespace dfttest {

inline constexpr double bohr_per_angstrom = 1.88972599;

struct GridTables {
    GridTables(std::vector<double> coordinates, std::vector<std::int32_t> atomic_numbers)
        : xyz(std::move(coordinates)), z(std::move(atomic_numbers)), natoms(std::int32_t(z.size())),
          nndist(z.size()), rdist(z.size() * z.size()), aij(z.size() * z.size()), xang(3 * 1130), wang(1130),
          dist(z.size()), cellp(z.size()), atlist(z.size())
    {
        zam::beckeadj(natoms, xyz, z, nndist, rdist, aij, xang, wang);
    }

    // The grid of `centre`; nang as the caller's variable; the basis'
    // smallest exponent (0: none given).
    std::int32_t grid(std::int32_t centre, std::int32_t nrad, std::int32_t& nang, double q, std::int32_t scheme,
                      double smallest_exponent = 0.0)
    {
        const std::size_t room = std::size_t(400) * 434;
        points.resize(3 * room);
        weights.resize(room);
        std::int32_t npts = -1;
        zam::atomgrid(natoms, xyz, z, nrad, nang, q, scheme, dist, cellp, atlist, rdist, aij, centre, xang, wang,
                      npts, points, weights, smallest_exponent);
        return npts;
    }

    double factor(std::int32_t centre, const double* p)
    {
        double s = -1.0;
        zam::beckewtp(centre, p[0], p[1], p[2], natoms, xyz, z, rdist, aij, dist, cellp, atlist, s);
        return s;
    }

    std::vector<double> xyz;
    std::vector<std::int32_t> z;
    std::int32_t natoms;
    std::vector<double> nndist, rdist, aij, xang, wang, dist, cellp;
    std::vector<std::int32_t> atlist;
    std::vector<double> points, weights;
};

} // namespace dfttest
