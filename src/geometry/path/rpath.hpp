// The reaction-path follower's arithmetic: the state machine that moves
// downhill from a transition state one pass at a time (rpath), the parabola
// fits of its line search (parabmin, linbrack) and the printout of a path
// point (PrPATHC, PrPATHZ). Paths run in mass-weighted or plain Cartesian
// coordinates, lengths in bohr, times sqrt(amu) when mass-weighted, or in
// the variables of the Z-matrix (bohr and radians).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct ZMatrix;

// What <job>.path keeps between passes. A Z-matrix path has nvar variables:
// origin holds the Z-matrix's value slots, the other vectors nvar values.
struct PathState {
    std::int32_t npoint = 0, nvar = 0;
    double dmax = 0.15;
    std::int32_t sign = 1, iter = 20;
    double dtol = 0.005;
    std::int32_t print = 2, istate = 0, nsub = 0;
    double ea = 0.0, sa = 0.0, eb = 0.0, sb = 0.0, ec = 0.0, sc = 0.0, sm = 0.0;
    bool lfit = false;
    // Energies of the path's points: the transition state (point 1), the
    // last point and the one before it, the lowest and its number.
    double ets = 0.0, elast = 0.0, eprev = 0.0, elow = 0.0;
    std::int32_t nlow = 0;
    // previous: the gradient at the last point while its steepest-descent
    // step is taken; from the line search on, that point itself. In the
    // quasi-Newton descent that ends the path (state 6) reference is the
    // last point, previous its gradient, direction the step tried from it
    // (the fraction sb of it taken), hessian the inverse Hessian (n x n)
    // and sm non-zero once it has been updated.
    std::vector<double> origin, reference, previous, direction, hessian; // 3N, 3N, 3N, 3N, 9N^2
    // Set (not kept in the path file) when the path ends without reaching
    // its minimum: why, for the end line.
    std::string unreached;
};

// A Z-matrix path moves the variables of z; the Cartesian xyz of the pass
// then only give the frame of the gradient and of the Hessian.
struct PathZMatrix {
    ZMatrix* z = nullptr;      // zgeo in Angstrom and degrees
    std::vector<double> zvar;  // the nvar variables, bohr and radians
};

struct PathGeometry {
    std::int64_t natoms = 0;
    std::span<const std::string> names;
    std::span<const double> masses;
    bool mass_weighted = true;
    std::int64_t nops = 1;
    std::span<const double> ops;          // 9 per operation
    std::span<const std::int32_t> map;    // natoms per operation
    std::span<double> xyz;                // 3N, bohr: moved by the pass
    double energy = 0.0;
    std::span<double> gradient;           // 3N energy gradient (passes 2 and 4)
    PathZMatrix* zmat = nullptr;          // a Z-matrix path
};

// Operations of the symmetry file in the layout of PathGeometry.
struct PathSymmetry {
    std::int64_t nops = 1;
    std::vector<double> ops;         // 9 per operation, the identity first
    std::vector<std::int32_t> map;   // natoms per operation
};

// The operations among nops (ops, map as in PathGeometry) that carry v
// (3 x natoms: a geometry in the frame of the operations, or a displacement)
// onto itself, atoms permuted, within 1e-6 of its largest component.
PathSymmetry path_kept_symmetry(std::int64_t natoms, std::int64_t nops, std::span<const double> ops,
                                std::span<const std::int32_t> map, std::span<const double> v);

// Minimum of the parabola through (0, ea) with slope -sb and (sb, eb)
// (two), or through the three points.
double parabmin(double ea, double sa, double eb, double sb, double ec, double sc, bool two);
// Puts (s, e) into the bracket sa < sb < sc around the lowest eb; a point
// beyond sc moves the bracket along.
void linbrack(double e, double s, double& ea, double& sa, double& eb, double& sb, double& ec, double& sc);

void PrPATHC(int unit, std::int64_t npoint, std::int64_t natoms, bool mass_weighted,
             std::span<const std::string> names, std::span<const double> origin, std::span<const double> xyz,
             double energy);

// zval: the value slots of the present variables (bohr and radians), whose
// distance from origin is printed in Z-matrix units.
void PrPATHZ(int unit, std::int64_t npoint, const ZMatrix& z, std::span<const double> origin,
             std::span<const double> zval, double energy);

// The value slots of the variables zvar, the constants taken from z.
std::vector<double> path_zslots(const ZMatrix& z, std::span<const double> zvar);

// Gives the transition vector v the sign its rule fixes: its largest
// component positive (the first of those within a thousandth of the
// largest), so that sign=1 takes the same side whatever sign the
// eigensolver returned.
void orient_transition_vector(std::span<double> v);

// Points past the lowest one, every one of them higher, after which the
// path has left its minimum behind and stops.
inline constexpr std::int32_t path_rising_points = 3;

// What a gradient below dtol at a point of the path means. fell: the
// energy below the transition state; last: what the last step fell;
// toward_start, toward_last: -gradient . (x - x0), the fall the present
// gradient, taken as constant, gives for the way from the transition state
// and from the point before.
enum class PathEnd {
    saddle,  // beside the saddle point, where the gradient is small by nature: the path goes on
    bottom,  // in the valley of the minimum, the energy levelling off: quasi-Newton steps finish the path
    falling, // the energy still falling as fast as the gradient says: the path halts before its end
};
PathEnd path_end(double fell, double last, double toward_start, double toward_last);

// One action; finished is set at the minimum, which quasi-Newton steps
// reach from the point where the gradient falls below dtol in its valley
// (path_end), or when the energy has risen for path_rising_points points.
// A path that stops before its end (its gradient below dtol while the
// energy still falls, its energy rising, or no lower energy along a
// quasi-Newton step) says why in s.unreached.
void rpath(PathState& s, PathGeometry& g, bool& finished);

} // namespace zam
