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

// Segments 1..nps form the cavity surface, nps+1..nps+npsphe the outer
// copies of the sphere segments. Per-segment arrays are 0-based here; the
// basis-point list holds 1-based indices into the basis grid.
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
};

// Builds the cavity of natoms atoms at xyz (perturbed in place) with integer
// charges iatom (1 marks a hydrogen sphere) and extended radii rext (atomic
// radius plus probe radius). dirsm, dirsmh and dirvec are the full-sphere,
// hydrogen and basis grids. Returns 0, or -1 with message set.
std::int32_t consts(std::span<double> xyz, std::span<const std::int32_t> iatom, std::span<const double> rext,
                    std::span<const double> dirsm, std::span<const double> dirsmh, std::span<const double> dirvec,
                    const CavitySettings& settings, Cavity& cavity, std::string& message);

} // namespace zam
