// The cavity surface of the solvation model: segments on the atomic spheres
// that the solvent probe can touch, their areas, basis points and owning
// atoms, the cavity's area and volume, and the outer copies of the sphere
// segments used by the outlying-charge correction. Lengths in bohr.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct CavitySettings {
    std::int64_t maxnps = 0;
    std::int64_t nspa = 92;
    std::int64_t nsph = 32;
    std::int64_t nppa = 1082;
    double disex = 10.0;
    double rsolv = 0.0;
    double routf = 0.85;
    double phsran = 0.0;
    double ampran = 1.0e-5;
    std::int32_t lcavit = 0;
};

// Segments 1..npsphe lie on the atomic spheres, npsphe+1..nps close the
// seams and crevices of a closed cavity (no basis points, count 0), and
// nps+1..nps+npsphe are the outer copies of the sphere segments.
// Per-segment arrays are 0-based here; the basis-point list holds 1-based
// indices into the basis grid.
struct Cavity {
    std::int64_t nps = 0;
    std::int64_t npsphe = 0;
    double area = 0.0;
    double volume = 0.0;
    double disex2 = 0.0;
    std::vector<double> cosurf;       // 3 per segment
    std::vector<std::int32_t> iatsp;  // owning atom, 1-based
    std::vector<double> ar;           // area
    std::vector<std::int32_t> nar;    // basis points of the segment
    std::vector<std::int32_t> nsetf;  // first basis-list index, 1-based
    std::vector<std::int32_t> nset;   // basis-point list
    std::vector<double> tm;           // 9 per atom: rows e1, e2, e3, column by column
    // One record per sphere pair with free seam arcs, as written to the
    // sude file: four reals and four integers (j, k, seam count, segments
    // before the seam) each.
    std::vector<double> sude_reals;
    std::vector<std::int32_t> sude_integers;
};

// Areas of two intersecting atomic spheres R1, R2 at distance d with probe
// radius rsolv, each with its seam share (as, part of a), and the exact
// derivatives of a1 and a2 with respect to d.
struct PairArea {
    double a1 = 0.0, a2 = 0.0;
    double as1 = 0.0, as2 = 0.0;
    double da1 = 0.0, da2 = 0.0;
};
PairArea pairarea(double R1, double R2, double d, double rsolv);

// An exposed triple point on the intersection circle of atoms j and k: its
// angle on the circle and +1 where a free arc starts, -1 where one ends.
struct ArcEnd {
    double angle;
    int sign;
};

// Orders the triple points of one circle so that entries 1-2, 3-4, ... are
// the free arcs, moving a leading arc end round by 2 pi. Returns 0, or -1
// with message naming the atoms (1-based) when no entry starts an arc.
std::int32_t order_arc_ends(std::vector<ArcEnd>& ends, std::int64_t j, std::int64_t k, std::string& message);

// Builds the cavity of natoms atoms at xyz (perturbed in place) with integer
// charges iatom (1 marks a hydrogen sphere) and extended radii rext (atomic
// radius plus probe radius). dirsm, dirsmh and dirvec are the full-sphere,
// hydrogen and basis grids. With settings.lcavit nonzero the seams between
// intersecting spheres and the crevices where three meet are closed and
// their records go to the sude file. Returns 0, or -1 with message set.
std::int32_t consts(std::span<double> xyz, std::span<const std::int32_t> iatom, std::span<const double> rext,
                    std::span<const double> dirsm, std::span<const double> dirsmh, std::span<const double> dirvec,
                    const CavitySettings& settings, Cavity& cavity, std::string& message);

} // namespace zam
