// The reaction-path state machine (see rpath.hpp).
#include "geometry/path/rpath.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/vibfreq.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/zmatcoords.hpp"
#include "geometry/optimizer/zmatfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr std::string_view label = "rpath";
// Eigenvalues of the projected Hessian closer to zero than this are the
// translations and rotations, whatever their sign.
constexpr double zero_mode = 1.0e-5;
// Energies of one line search before the search is given up.
constexpr std::int32_t max_trials = 20;
constexpr double symmetry_tolerance = 1.0e-8;
// Components of the transition vector this close to its largest, as a
// fraction of it, tie for deciding its sign.
constexpr double tie_fraction = 1.0e-3;
// The fall to the minimum that the quadratic model of the valley floor may
// still promise at the path's last point: far below what a path or an
// optimisation resolves.
constexpr double minimum_fall = 1.0e-8;
// The last step onto the path's end falls no more than this.
constexpr double final_fall = 1.0e-7;
// A quasi-Newton step that falls less than this has reached the floor the
// energies resolve (the report prints them to 1e-9): its point would print
// as the last one again.
constexpr double resolved_fall = 1.0e-9;
// Halvings of a quasi-Newton step that found no lower energy before the
// descent returns to its last point.
constexpr int max_halvings = 12;

// v in fixed notation without blanks: digits decimals (6), or more where
// the value is smaller than they show.
std::string trimmed_real(double v, int digits = 6)
{
    if (v != 0.0 && std::fabs(v) < std::pow(10.0, -digits))
        digits = std::min(12, static_cast<int>(std::ceil(-std::log10(std::fabs(v)))) + 2);
    const std::string edit = "(F30." + std::to_string(digits) + ")";
    std::string text = io::fstr(edit, v);
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

double dot(std::span<const double> a, std::span<const double> b)
{
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

// h times v, h square of the size of v.
std::vector<double> times(std::span<const double> h, std::span<const double> v)
{
    const std::size_t n = v.size();
    std::vector<double> w(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            w[i] += h[i * n + j] * v[j];
    return w;
}

double norm(std::span<const double> v)
{
    double s = 0.0;
    for (const double x : v)
        s += x * x;
    return std::sqrt(s);
}

void line(int iout, std::string_view text, double value)
{
    io::write_line(iout, std::string(text) + io::fstr("(F9.6)", value));
}

void rule_and_step(int unit, std::string_view title, std::int64_t npoint, double energy)
{
    io::write_line(unit, " " + std::string(70, '-'));
    io::write_line(unit, title);
    io::writef(unit, "('  Step: ',I4,'  Energy is ',F18.9)", npoint, energy);
}

double distance(std::span<const double> a, std::span<const double> b, std::int64_t n)
{
    double d = 0.0;
    for (std::int64_t k = 0; k < n; ++k)
        d += (a[at(k)] - b[at(k)]) * (a[at(k)] - b[at(k)]);
    return std::sqrt(d);
}

std::int64_t zslots(const ZMatrix& z)
{
    return std::max<std::int64_t>(3 * z.nz - 6, 1);
}

// The Z-matrix's variables, gradient and (first call) Hessian at the
// present geometry; g.xyz, the Cartesians of <job>.coord, give the frame of
// the Cartesian gradient and Hessian.
void path_zcoordinates(PathState& s, PathGeometry& g, bool with_hessian, std::span<double> zgrad)
{
    ZMatrix& z = *g.zmat->z;
    const std::int64_t nz = z.nz;
    const std::int64_t ndeg = zslots(z);
    std::vector<std::string> zname(z.zsymb);
    for (std::string& name : zname)
        if (zdummy(name))
            name = "Du      ";
    std::array<double, 9> rotm{};
    std::vector<double> fitted, zgeo(z.zgeo), zval(at(ndeg)), zxc(at(3 * nz));
    std::vector<double> zhess(with_hessian ? at(s.nvar * s.nvar) : 0);
    int ihess = with_hessian ? 0 : 1;
    if (ZFitFRAME(z, g.xyz, rotm, fitted) != 0 ||
        GetZINT(nz, g.natoms, ndeg, s.nvar, s.print, ihess, zname, zgeo, z.zconn, z.ztie, 0, g.gradient,
                s.hessian, rotm, zxc, zval, g.zmat->zvar, zgrad, zhess,
                std::numeric_limits<std::int64_t>::max() / 16) != 0)
        fatalerr(1, label, "Z-Matrix gives no path coordinates at this geometry", nz, s.npoint);
    if (with_hessian)
        s.hessian = std::move(zhess);
}

} // namespace

PathEnd path_end(double fell, double last, double toward_start, double toward_last)
{
    // Not yet below the transition state: the path goes on, and stops if
    // its energy keeps above its lowest point.
    if (!(fell > 0.0))
        return PathEnd::saddle;
    // Beside the saddle point the energy falls with the square of the
    // distance from it and the gradient grows with the distance: the fall
    // is half of toward_start, the gradient small by nature. Once the fall
    // exceeds the whole of it the curvature along the path has turned.
    if (toward_start > 0.0 && fell <= toward_start)
        return PathEnd::saddle;
    // Coming down to a minimum, the gradient at the end of a step predicts
    // a part of what the step fell: on a parabola 2r/(2r+L) for a step of
    // length L that stops r before the minimum, less than the whole however
    // far the minimum; a step that rose has passed it. A step that fell no
    // more than the gradient predicts shows no curvature to come down to a
    // minimum by: a shoulder, on which the path still falls.
    if (last <= 0.0 || toward_last < last)
        return PathEnd::bottom;
    return PathEnd::falling;
}

void orient_transition_vector(std::span<double> v)
{
    // The eigensolver gives the vector either sign, and a Hessian that
    // differs in its last digits (a rerun's) may get the other one: the
    // side of the path would follow that accident. The sign is fixed by the
    // vector itself: its largest component positive; components within a
    // thousandth of the largest count as equal (atoms the symmetry makes
    // alike, or nearly so in a Hessian without symmetry), the first of them
    // deciding.
    double largest = 0.0;
    for (const double x : v)
        largest = std::max(largest, std::fabs(x));
    if (!(largest > 0.0))
        return;
    for (const double x : v) {
        if (std::fabs(x) < (1.0 - tie_fraction) * largest)
            continue;
        if (x < 0.0)
            for (double& y : v)
                y = -y;
        return;
    }
}

PathSymmetry path_kept_symmetry(std::int64_t natoms, std::int64_t nops, std::span<const double> ops,
                                std::span<const std::int32_t> map, std::span<const double> v)
{
    // The identity alone needs no test (and may come without its matrix).
    if (nops <= 1)
        return PathSymmetry{1, std::vector<double>(ops.begin(), ops.end()),
                            std::vector<std::int32_t>(map.begin(), map.end())};
    double largest = 0.0;
    for (std::int64_t k = 0; k < 3 * natoms; ++k)
        largest = std::max(largest, std::fabs(v[at(k)]));
    const double tol = 1.0e-6 * largest;
    PathSymmetry kept;
    kept.nops = 0;
    for (std::int64_t op = 0; op < nops; ++op) {
        const std::span<const double> r = ops.subspan(at(9 * op), 9);
        const std::span<const std::int32_t> image = map.subspan(at(natoms * op), at(natoms));
        bool keeps = true;
        for (std::int64_t a = 0; a < natoms && keeps; ++a) {
            const std::int64_t b = image[at(a)] - 1;
            if (b < 0 || b >= natoms)
                fatalerr(1, label, "Atom map of the symmetry file out of range", image[at(a)], natoms);
            for (std::size_t row = 0; row < 3; ++row) {
                const double moved =
                    r[row] * v[at(3 * a)] + r[3 + row] * v[at(3 * a + 1)] + r[6 + row] * v[at(3 * a + 2)];
                if (std::fabs(moved - v[at(3 * b) + row]) > tol)
                    keeps = false;
            }
        }
        // The identity always counts and stays first, as the symmetrisers
        // take it to be.
        if (keeps || op == 0) {
            kept.ops.insert(kept.ops.end(), r.begin(), r.end());
            kept.map.insert(kept.map.end(), image.begin(), image.end());
            ++kept.nops;
        }
    }
    return kept;
}

std::vector<double> path_zslots(const ZMatrix& z, std::span<const double> zvar)
{
    const std::int64_t nz = z.nz;
    const std::int64_t ndeg = zslots(z);
    // The constants in bohr and radians, as the coordinate routine forms
    // them, so that they never change along the path.
    const double angs = unitcon().angs;
    const double torad = unitcon().pi / 180.0;
    std::vector<double> geo(z.zgeo), zval(at(ndeg), 0.0);
    for (std::int64_t i = 0; i < nz; ++i) {
        geo[at(i)] *= angs;
        geo[at(nz + i)] *= torad;
        geo[at(2 * nz + i)] *= torad;
    }
    ZPACK(nz, geo, zval);
    BackToZ(nz, ndeg, z.nzvar, z.ztie, zvar, zval, geo);
    return zval;
}

double parabmin(double ea, double sa, double eb, double sb, double ec, double sc, bool two)
{
    if (two)
        return sb * sb * sb / (2.0 * (eb - ea + sb * sb));
    const double f = (ec - eb) / (sc - sb);
    const double g = (f - (ec - ea) / (sc - sa)) / (sb - sa);
    return -(f - g * (sb + sc)) / (2.0 * g);
}

void linbrack(double e, double s, double& ea, double& sa, double& eb, double& sb, double& ec, double& sc)
{
    if (s < sb) {
        if (e <= eb) {
            ec = eb, sc = sb;
            eb = e, sb = s;
        } else {
            ea = e, sa = s;
        }
    } else if (s > sb && s < sc) {
        if (e < eb) {
            ea = eb, sa = sb;
            eb = e, sb = s;
        } else {
            ec = e, sc = s;
        }
    } else if (s > sc) {
        // A step beyond the bracket was taken because the energy still fell:
        // the bracket moves along, or the next trial would be the same point
        // for ever.
        ea = eb, sa = sb;
        eb = ec, sb = sc;
        ec = e, sc = s;
    }
}

void PrPATHC(int unit, std::int64_t npoint, std::int64_t natoms, bool mass_weighted,
             std::span<const std::string> names, std::span<const double> origin, std::span<const double> xyz,
             double energy)
{
    rule_and_step(unit,
                  mass_weighted ? " REACTION PATH IN MASS-WEIGHTED CARTESIAN COORDINATES"
                                : " REACTION PATH IN CARTESIAN COORDINATES",
                  npoint, energy);
    printxyz(unit, 0, natoms, names, xyz);
    io::writef(unit, "('  Distance from Origin of Search: ',F9.6,'  atomic units')",
               distance(xyz, origin, 3 * natoms));
    io::write_line(unit, " " + std::string(70, '-'));
}

void PrPATHZ(int unit, std::int64_t npoint, const ZMatrix& z, std::span<const double> origin,
             std::span<const double> zval, double energy)
{
    rule_and_step(unit, " REACTION PATH IN Z-MATRIX COORDINATES", npoint, energy);
    PrZMAT(unit, z);
    io::writef(unit, "('  Distance from Origin of Search: ',F9.6,'  Z-matrix units')",
               distance(zval, origin, zslots(z)));
    io::write_line(unit, " " + std::string(70, '-'));
}

namespace {

// One pass of the path: the state machine moves from state to state until
// one asks the program for an energy or a gradient at a new geometry (move)
// or for a gradient where it stands, or the path ends (finished).
class PathPass {
public:
    PathPass(PathState& state, PathGeometry& geometry, bool& finished);
    void run();

private:
    // The states of the path file, one step each; each says whether the
    // next state follows in this pass.
    bool start_search();
    bool leave_transition_state();
    bool descend();
    bool first_energy();
    bool begin_line_search();
    bool line_search();
    bool finish_descent();

    std::vector<double> transition_vectors(std::vector<double>& eig) const;
    void halt_early(double force);
    void line_search_first(double e);
    void line_search_second(double e);
    void line_search_later(double e);
    void next_trial();
    void accept_point();
    void begin_finish(double gnorm);
    void quasi_newton_step();
    void record_point();
    std::vector<double> start_point() const;
    double descent_toward(std::span<const double> point) const;
    void move_geometry();

    void symmetrise(const PathSymmetry& sym, std::span<double> v);
    void say(std::string_view text) const;
    void say_value(std::string_view text, double v) const;
    void printout() const;
    void weighted_gradient();
    void warn(const std::string& what) const;

    PathState& s;
    PathGeometry& g;
    bool& finished;
    const int iout;
    const int icond;
    const std::int64_t natoms;
    const bool zpath;
    // Path coordinates: the Cartesians, or the Z-matrix's variables.
    const std::int64_t n;
    std::vector<double> work;
    PathSymmetry present;
    std::vector<double> zgrad;
    std::span<double> x, gradient;
    std::vector<double> step;
    bool move = false;
};

PathPass::PathPass(PathState& state, PathGeometry& geometry, bool& done)
    : s(state), g(geometry), finished(done), iout(igetival("iout")), icond(igetival("icond")),
      natoms(geometry.natoms), zpath(geometry.zmat != nullptr), n(zpath ? state.nvar : 3 * natoms),
      work(at(3 * natoms)), step(at(n), 0.0)
{
    // A transition vector that is not totally symmetric leads the path into
    // the subgroup it keeps: everything is symmetrised with the operations
    // the present geometry still has, never with those of the start alone.
    present = path_kept_symmetry(natoms, g.nops, g.ops, g.map, g.xyz.first(at(3 * natoms)));
    if (!zpath)
        symmetrise(present, g.xyz);
    if (s.istate == 2 || s.istate == 4 || s.istate == 6)
        symmetrise(present, g.gradient);
    const bool first = s.istate == 0 && s.npoint == 0;
    if (first && present.nops > 1) {
        const std::vector<double> copy = s.hessian;
        SymHESS(natoms, present.nops, present.map, present.ops, copy, symmetry_tolerance, s.hessian);
    }
    zgrad.assign(zpath ? at(n) : 0, 0.0);
    if (zpath && (first || s.istate == 2 || s.istate == 4 || s.istate == 6)) {
        if (first)
            std::fill(g.gradient.begin(), g.gradient.end(), 0.0);
        path_zcoordinates(s, g, first, zgrad);
    }
    x = zpath ? std::span<double>(g.zmat->zvar) : g.xyz.first(at(n));
    gradient = zpath ? std::span<double>(zgrad) : g.gradient.first(at(n));
}

void PathPass::symmetrise(const PathSymmetry& sym, std::span<double> v)
{
    if (sym.nops > 1)
        symcart(natoms, sym.nops, sym.map, sym.ops, work, symmetry_tolerance, v);
}

void PathPass::say(std::string_view text) const
{
    if (s.print >= 1)
        io::write_line(iout, text);
}

void PathPass::say_value(std::string_view text, double v) const
{
    if (s.print >= 1)
        line(iout, text, v);
}

void PathPass::printout() const
{
    for (const int unit : {iout, icond}) {
        if (zpath)
            PrPATHZ(unit, s.npoint, *g.zmat->z, s.origin, path_zslots(*g.zmat->z, x), g.energy);
        else
            PrPATHC(unit, s.npoint, natoms, g.mass_weighted, g.names, s.origin, g.xyz, g.energy);
    }
}

void PathPass::weighted_gradient()
{
    if (g.mass_weighted && !zpath)
        massweigh(-1, natoms, g.masses, gradient);
}

void PathPass::warn(const std::string& what) const
{
    for (const int unit : {iout, icond})
        io::write_line(unit, " **WARNING** The " + what);
}

void PathPass::run()
{
    if (s.print >= 1) {
        io::write_line(iout, "");
        io::write_line(iout, zpath ? "** REACTION PATH SEARCH IN Z-MATRIX COORDINATES **"
                             : g.mass_weighted ? "** REACTION PATH SEARCH IN MASS-WEIGHTED CARTESIAN COORDINATES **"
                                               : "** REACTION PATH SEARCH IN CARTESIAN COORDINATES **");
        io::write_line(iout, "");
    }
    for (bool again = true; again;) {
        switch (s.istate) {
        case 0:
            again = start_search();
            break;
        case 1:
            again = leave_transition_state();
            break;
        case 2:
            again = descend();
            break;
        case 3:
            again = first_energy();
            break;
        case 4:
            again = begin_line_search();
            break;
        case 5:
            again = line_search();
            break;
        case 6:
            again = finish_descent();
            break;
        default:
            fatalerr(1, label, "Path file holds no valid state", s.istate, 0);
        }
    }
    move_geometry();
}

bool PathPass::start_search()
{
    s.npoint = 1;
    if (zpath)
        s.origin = path_zslots(*g.zmat->z, x);
    else
        std::copy(x.begin(), x.end(), s.origin.begin());
    say(" Start of New Reaction Path Search");
    s.istate = 1;
    return false;
}

// The eigenvectors (columns) of the Hessian at the transition state, in the
// path's coordinates with the translations and rotations projected out, and
// in eig their eigenvalues, the lowest first.
std::vector<double> PathPass::transition_vectors(std::vector<double>& eig) const
{
    std::vector<double> h = s.hessian;
    if (zpath) {
        if (s.print >= 4) {
            io::write_line(iout, "\n Hessian Matrix in Z-Matrix Variables:");
            printmat(n, n, n, h);
        }
    } else if (g.mass_weighted) {
        masshess(natoms, g.masses, h);
        if (s.print >= 4) {
            io::write_line(iout, "\n Mass-Weighted Hessian Matrix:");
            printmat(n, n, n, h);
        }
        std::vector<double> projector(at(n * n)), vectors(at(n * n));
        projtrrot(natoms, s.print, g.xyz, g.masses, projector, vectors, h);
    } else {
        ProjHESS(natoms, g.xyz, 2, s.print, h);
    }
    if (s.print >= 4 && !zpath) {
        io::write_line(iout, " Hessian Matrix after Projection:");
        printmat(n, n, n, h);
    }
    eig.assign(at(n), 0.0);
    std::vector<double> lwork(at(std::max<std::int64_t>(3 * n, 1) * 4));
    const auto ln = static_cast<la::Int>(n);
    if (la::dsyev('V', 'U', ln, h.data(), ln, eig.data(), lwork.data(), static_cast<la::Int>(lwork.size())) != 0)
        fatalerr(1, label, "Unable to diagonalise the Hessian", n, 0);
    if (s.print >= 3) {
        io::write_line(iout, "\n Hessian Eigenvalues (atomic units)");
        std::vector<io::FmtValue> values(eig.begin(), eig.end());
        for (const std::string& rec : io::format_records("(1X,6F12.6)", values))
            io::write_line(iout, rec);
    }
    return h;
}

// Point 1 is the transition state: the first step follows its transition
// vector. Later points ask for their gradient.
bool PathPass::leave_transition_state()
{
    if (s.npoint >= 2) {
        say(" Computing Gradient");
        s.istate = 2;
        return false;
    }
    say(" Taking Hessian mode as Initial Reaction Path Step");
    printout();
    s.ets = s.elast = s.eprev = s.elow = g.energy;
    s.nlow = 1;
    std::vector<double> eig;
    std::vector<double> h = transition_vectors(eig);
    // The projected translations and rotations lie near zero with either
    // sign: only clearly negative modes count.
    const auto negative = std::count_if(eig.begin(), eig.end(), [](double e) { return e < -zero_mode; });
    if (negative != 1)
        fatalerr(1, label, "Starting Geometry Does NOT Correspond to TS", negative, 0);
    orient_transition_vector(std::span<double>(h).first(at(n)));
    std::copy(eig.begin(), eig.end(), s.direction.begin());
    std::copy(h.begin(), h.end(), s.hessian.begin());
    std::copy(x.begin(), x.end(), s.reference.begin());
    for (std::int64_t k = 0; k < n; ++k) {
        s.previous[at(k)] = -s.sign * h[at(k)];
        step[at(k)] = s.sign * s.dmax * h[at(k)];
    }
    s.istate = 2;
    move = true;
    return false;
}

// The transition state in the path's coordinates: the Cartesians of point
// 1, or the variables among the Z-matrix's value slots.
std::vector<double> PathPass::start_point() const
{
    if (!zpath)
        return s.origin;
    std::vector<double> variables;
    const ZMatrix& z = *g.zmat->z;
    for (std::int64_t k = 0; k < zslots(z); ++k)
        if (z.ztie[at(k)] == 0)
            variables.push_back(s.origin[at(k)]);
    return variables;
}

// -gradient . (x - point): the energy by which the present gradient, taken
// as constant, says the path fell on the way from point to here. It needs
// no metric: the gradient and the displacement are those of the same
// coordinates, before the gradient is mass-weighted.
double PathPass::descent_toward(std::span<const double> point) const
{
    double d = 0.0;
    for (std::int64_t k = 0; k < n; ++k)
        d -= gradient[at(k)] * (x[at(k)] - point[at(k)]);
    return d;
}

// The path halts with its energy still falling: what the run says.
void PathPass::halt_early(double force)
{
    s.unreached = "reaction path halted at point " + std::to_string(s.npoint) + " while its energy still fell (" +
                  trimmed_real(s.ets - s.elast) + " Eh below the transition state, largest force " +
                  trimmed_real(force) + " Eh/bohr): its gradient fell below dtol=" + trimmed_real(s.dtol) +
                  " - give a smaller dtol";
    warn(s.unreached);
}

// From the gradient at the last point, a steepest-descent step of dmax; its
// end starts the line search. The path ends here where the gradient is
// below dtol away from the saddle point.
bool PathPass::descend()
{
    if (s.npoint == 1) {
        say(" Taken Hessian mode as Initial Reaction Path Step");
        s.istate = 3;
        return false;
    }
    say(" Taking Steepest Descent as Initial Reaction Path Step");
    double force = 0.0;
    for (std::int64_t k = 0; k < 3 * natoms; ++k)
        force = std::max(force, std::fabs(g.gradient[at(k)]));
    // s.previous holds the point before this one (begin_line_search).
    const double toward_start = descent_toward(start_point());
    const double toward_last = descent_toward(s.previous);
    weighted_gradient();
    const double gnorm = norm(gradient);
    if (gnorm < s.dtol) {
        PathEnd verdict = path_end(s.ets - s.elast, s.eprev - s.elast, toward_start, toward_last);
        // No gradient gives no direction to step in.
        if (!(gnorm > 0.0) && verdict == PathEnd::saddle)
            verdict = PathEnd::falling;
        if (verdict == PathEnd::falling) {
            say(" Steepest Descent step below threshold - SEARCH HALTED");
            finished = true;
            halt_early(force);
            return false;
        }
        if (verdict == PathEnd::bottom) {
            begin_finish(gnorm);
            return false;
        }
    }
    say_value(" Step size is ", s.dmax);
    for (std::int64_t k = 0; k < n; ++k) {
        step[at(k)] = -(s.dmax / gnorm) * gradient[at(k)];
        s.previous[at(k)] = gradient[at(k)];
    }
    std::copy(x.begin(), x.end(), s.reference.begin());
    s.istate = 3;
    move = true;
    return false;
}

bool PathPass::first_energy()
{
    s.ea = g.energy;
    say(" Computing Gradient");
    s.istate = 4;
    return false;
}

// The line search runs along the bisector of the gradients before and after
// the steepest-descent step, from the end of that step.
bool PathPass::begin_line_search()
{
    say(" Computing Gradient Bisector");
    weighted_gradient();
    const double pn = norm(s.previous), gn = norm(gradient);
    for (std::int64_t k = 0; k < n; ++k)
        s.direction[at(k)] = s.previous[at(k)] / pn - gradient[at(k)] / gn;
    const double un = norm(s.direction);
    double d = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        s.direction[at(k)] /= un;
        d -= gradient[at(k)] * s.direction[at(k)];
    }
    if (d < 0.0)
        fatalerr(1, label, "d1 .lt. zero", 0, 0);
    say(" Initializing Line Search");
    say_value(" gradient projector step has length ", d);
    s.sb = d;
    if (d > 2.0 * s.dmax) {
        say_value(" gradient projector step too large - reducing to ", s.dmax);
        s.sb = s.dmax;
    }
    for (std::int64_t k = 0; k < n; ++k)
        step[at(k)] = s.sb * s.direction[at(k)];
    // The gradient before the step is spent: s.previous keeps the last
    // point of the path instead, for the end test at the next one.
    std::copy(s.reference.begin(), s.reference.end(), s.previous.begin());
    std::copy(x.begin(), x.end(), s.reference.begin());
    s.sa = 0.0;
    s.nsub = 0;
    s.istate = 5;
    move = true;
    return false;
}

// The next trial, as the second and later energies of a search choose it.
void PathPass::next_trial()
{
    if (s.ea > s.eb && s.ec > s.eb) {
        s.sm = parabmin(s.ea, s.sa, s.eb, s.sb, s.ec, s.sc, false);
        s.lfit = true;
        say(" Fit Parabola using three energies");
        say_value("  estimated minimum is ", s.sm);
    } else {
        s.sm = s.eb > s.ea ? s.sb / 2.0 : 2.0 * s.sc - s.sb;
        s.lfit = false;
    }
    say_value(" Continuing Line Search - taking step of length ", s.sm);
    for (std::int64_t k = 0; k < n; ++k)
        step[at(k)] = s.sm * s.direction[at(k)];
    move = true;
}

// The first energy of the search, at sb: the second trial from a parabola
// through it and the start's energy and slope, or a doubled (halved) step.
void PathPass::line_search_first(double e)
{
    s.eb = e;
    if (s.sb == s.dmax) {
        s.sc = s.eb > s.ea ? s.sb / 2.0 : 2.0 * s.sb;
        s.lfit = false;
        say_value(" Continuing Line Search - taking step of length ", s.sc);
    } else {
        s.sm = parabmin(s.ea, s.sa, s.eb, s.sb, 0.0, 0.0, true);
        s.lfit = true;
        say(" Fit Parabola using two energies and projected gradient");
        say_value("  estimated minimum is ", s.sm);
        if (s.sm < 0.0)
            fatalerr(1, label, "dm .lt. zero", 0, 0);
        if (s.sm > s.dmax) {
            s.sc = 2.0 * s.sb;
            s.lfit = false;
            say_value(" Estimated minimum too far - taking step of length ", s.sc);
        } else {
            s.sc = s.sm;
        }
    }
    for (std::int64_t k = 0; k < n; ++k)
        step[at(k)] = s.sc * s.direction[at(k)];
    s.nsub = 1;
    move = true;
}

// The second energy, at sc: the end of the search where a fitted trial
// came out lowest, or where the steps are too short to matter.
void PathPass::line_search_second(double e)
{
    if (s.lfit && e < s.eb && e < s.ea) {
        s.ec = e;
        say(" Successful Termination of Line Search");
        s.ea = e;
        accept_point();
        return;
    }
    if (s.lfit && s.sb < s.dtol && s.sc < s.dtol) {
        s.ec = e;
        double taken = s.sc;
        if (e > s.eb) {
            s.ea = s.eb;
            taken = s.sb;
        } else {
            s.ea = e;
        }
        say_value(" Energies very close - minimum taken to be ", taken);
        accept_point();
        return;
    }
    s.ec = e;
    if (s.sc < s.sb) {
        std::swap(s.sb, s.sc);
        std::swap(s.eb, s.ec);
    }
    next_trial();
    s.nsub = 3;
}

// A later energy, at sm: the end of the search where a fitted trial came
// out lowest of the bracket; else the bracket takes it in.
void PathPass::line_search_later(double e)
{
    if (s.lfit && e < s.ea && e < s.eb && e < s.ec) {
        say(" Successful Termination of Line Search");
        s.ea = e;
        accept_point();
        return;
    }
    // Energies of this search so far: the first two and one per further
    // pair of passes.
    if (s.nsub / 2 + 1 >= max_trials)
        fatalerr(1, label, "Line search finds no minimum in 20 energies - the path file is kept", s.nsub / 2 + 1,
                 s.npoint);
    linbrack(e, s.sm, s.ea, s.sa, s.eb, s.sb, s.ec, s.sc);
    next_trial();
    ++s.nsub;
}

// Passes of odd nsub bring an energy the search asked for; the even ones
// act on it.
bool PathPass::line_search()
{
    if (s.nsub % 2 == 1) {
        say(" Computing Energy for Line Search");
        ++s.nsub;
        return false;
    }
    if (s.print >= 1)
        io::writef(iout, "(' Line Search  Step:',I4)", s.nsub + 1);
    const double e = g.energy;
    if (s.nsub == 0) {
        line_search_first(e);
        return false;
    }
    if (s.nsub == 2) {
        line_search_second(e);
    } else {
        line_search_later(e);
    }
    // An accepted point goes on at once to ask for its gradient, unless
    // the path stopped there.
    return !move && !finished;
}

// The line search's minimum is the next point of the path. Where the
// energy has stayed above the lowest point for path_rising_points points
// the path stops.
void PathPass::accept_point()
{
    ++s.npoint;
    s.istate = 1;
    s.nsub = 0;
    printout();
    std::copy(x.begin(), x.end(), s.reference.begin());
    s.eprev = s.elast;
    s.elast = s.ea;
    if (s.ea < s.elow) {
        s.elow = s.ea;
        s.nlow = s.npoint;
        return;
    }
    if (s.npoint - s.nlow < path_rising_points)
        return;
    // Where the fixed steepest-descent step overshoots (past the minimum,
    // or on a surface so flat that the gradient is mostly that of the stiff
    // modes) the line search only finds the lowest point beyond it: the
    // path would walk up and down for ever.
    say(" Reaction path energy rising - SEARCH STOPPED");
    s.unreached = "reaction path stopped at point " + std::to_string(s.npoint) +
                  ": its energy stayed above that of point " + std::to_string(s.nlow) + " (" +
                  trimmed_real(s.elow, 9) + " Eh) for " + std::to_string(s.npoint - s.nlow) + " points";
    warn(s.unreached);
    finished = true;
}

// Steepest descent with a fixed step crosses and recrosses the floor of a
// valley whose stiff walls set the gradient, and falls ever more slowly
// along it: once the gradient is below dtol there, quasi-Newton steps from
// the last point finish the descent (as an optimisation of that point
// would), each point they reach lower than the one before. The path ends
// where the quadratic model of the floor promises less than minimum_fall
// below it. In this state s.reference holds the last point, s.previous its
// gradient, s.direction the step tried from it, of which the fraction s.sb
// is taken (0: back at the last point), s.hessian the inverse Hessian and
// s.sm whether it has been updated yet.
void PathPass::begin_finish(double gnorm)
{
    say(" Gradient below threshold in the valley of the minimum - descent finished by quasi-Newton steps");
    if (!(gnorm > 0.0)) {
        say(" Steepest Descent step below threshold - SEARCH HALTED");
        finished = true;
        return;
    }
    // The first step is a steepest-descent one of dmax; the curvature it
    // meets scales the inverse Hessian at the first update. The path file
    // keeps n x n Hessian elements (the path's coordinates) from its first
    // pass on.
    if (s.hessian.size() < at(n * n))
        s.hessian.resize(at(n * n));
    std::fill(s.hessian.begin(), s.hessian.begin() + n * n, 0.0);
    for (std::int64_t k = 0; k < n; ++k)
        s.hessian[at(k * n + k)] = s.dmax / gnorm;
    s.sm = 0.0;
    quasi_newton_step();
    s.istate = 6;
    s.nsub = 0;
}

// From the last point, at most dmax along -H^-1 g.
void PathPass::quasi_newton_step()
{
    const std::span<const double> h(s.hessian.data(), at(n * n));
    std::vector<double> p = times(h, gradient);
    for (double& v : p)
        v = -v;
    if (!(dot(p, gradient) < 0.0)) {
        // The update has lost the way downhill: start it again.
        const double gnorm = norm(gradient);
        std::fill(s.hessian.begin(), s.hessian.begin() + n * n, 0.0);
        for (std::int64_t k = 0; k < n; ++k) {
            s.hessian[at(k * n + k)] = s.dmax / gnorm;
            p[at(k)] = -(s.dmax / gnorm) * gradient[at(k)];
        }
        s.sm = 0.0;
    }
    double length = norm(p);
    if (length > s.dmax)
        for (double& v : p)
            v *= s.dmax / length;
    if (zpath) {
        // A bond angle of the Z-matrix lies between 0 and pi, and its
        // minimum may be at pi (a linear chain): the step goes at most half
        // the way to either bound, which the Z-matrix would fold back.
        const ZMatrix& z = *g.zmat->z;
        const double pi = unitcon().pi;
        double cut = 1.0;
        std::int64_t m = 0;
        for (std::int64_t k = 0; k < zslots(z) && m < n; ++k) {
            if (z.ztie[at(k)] != 0)
                continue;
            const double a = x[at(m)], d = p[at(m)];
            if (k >= z.nz - 1 && k < 2 * z.nz - 3) {
                if (d > 0.0 && a + d > pi - 0.5 * (pi - a))
                    cut = std::min(cut, 0.5 * (pi - a) / d);
                if (d < 0.0 && a + d < 0.5 * a)
                    cut = std::min(cut, -0.5 * a / d);
            }
            ++m;
        }
        for (double& v : p)
            v *= cut;
    }
    length = norm(p);
    say_value(" Quasi-Newton step of length ", length);
    std::copy(x.begin(), x.end(), s.reference.begin());
    std::copy(gradient.begin(), gradient.end(), s.previous.begin());
    std::copy(p.begin(), p.end(), s.direction.begin());
    std::copy(p.begin(), p.end(), step.begin());
    s.sb = 1.0;
    move = true;
}

// A lower point of the quasi-Newton descent becomes the next point of the
// path.
void PathPass::record_point()
{
    ++s.npoint;
    printout();
    s.eprev = s.elast;
    s.elast = g.energy;
    if (g.energy < s.elow) {
        s.elow = g.energy;
        s.nlow = s.npoint;
    }
}

// Passes of odd nsub let the program compute energy and gradient at the
// point tried; the even ones act on them.
bool PathPass::finish_descent()
{
    if (s.nsub % 2 == 1) {
        say(" Computing Energy and Gradient");
        ++s.nsub;
        return false;
    }
    weighted_gradient();
    const std::span<double> h(s.hessian.data(), at(n * n));
    if (s.sb == 0.0) {
        // Back at the last point, below which no step of the model found a
        // lower energy: the end of the path if what the model promises
        // below it is within what the energies resolve.
        const double fall = 0.5 * dot(gradient, times(h, gradient));
        finished = true;
        if (fall < final_fall) {
            say(" Steepest Descent step below threshold - SEARCH HALTED");
            return false;
        }
        say(" No lower energy along the quasi-Newton step - SEARCH STOPPED");
        s.unreached = "reaction path stopped at point " + std::to_string(s.npoint) +
                      ": no lower energy along its quasi-Newton step, " + trimmed_real(fall, 9) +
                      " Eh above the minimum its model of the valley gives";
        warn(s.unreached);
        return false;
    }
    if (!(g.energy < s.elast - resolved_fall)) {
        if (g.energy < s.elast || s.sb < std::ldexp(1.0, -max_halvings)) {
            say(" Energy not lowered by the quasi-Newton step - returning to the last point");
            std::fill(step.begin(), step.end(), 0.0);
            s.sb = 0.0;
        } else {
            s.sb /= 2.0;
            say_value(" Energy not lowered - quasi-Newton step halved to length ", s.sb * norm(s.direction));
            for (std::int64_t k = 0; k < n; ++k)
                step[at(k)] = s.sb * s.direction[at(k)];
        }
        move = true;
        s.nsub = 1;
        return false;
    }
    record_point();
    // The inverse-Hessian update from the step taken and the change of the
    // gradient along it, skipped where the curvature it shows is not
    // positive.
    std::vector<double> d(at(n)), y(at(n));
    for (std::int64_t k = 0; k < n; ++k) {
        d[at(k)] = s.sb * s.direction[at(k)];
        y[at(k)] = gradient[at(k)] - s.previous[at(k)];
    }
    const double dy = dot(d, y);
    if (dy > 0.0) {
        if (s.sm == 0.0) {
            std::fill(h.begin(), h.end(), 0.0);
            for (std::int64_t k = 0; k < n; ++k)
                h[at(k * n + k)] = dy / dot(y, y);
            s.sm = 1.0;
        }
        const std::vector<double> hy = times(h, y);
        const double yhy = dot(y, hy);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                h[at(i * n + j)] += (dy + yhy) / (dy * dy) * d[at(i)] * d[at(j)] -
                                    (hy[at(i)] * d[at(j)] + d[at(i)] * hy[at(j)]) / dy;
    }
    const double fall = 0.5 * dot(gradient, times(h, gradient));
    const double gnorm = norm(gradient);
    // Where the gradient vanishes there is no way further down.
    if (!(gnorm > 0.0) || (gnorm < s.dtol && fall < minimum_fall && s.eprev - s.elast < final_fall)) {
        say(" Steepest Descent step below threshold - SEARCH HALTED");
        finished = true;
        return false;
    }
    quasi_newton_step();
    s.nsub = 1;
    return false;
}

// The step of this pass taken: the Z-matrix rebuilt from its variables, or
// the Cartesians moved in the symmetry the step keeps.
void PathPass::move_geometry()
{
    if (zpath) {
        // The Z-matrix is rebuilt from the variables whether they moved or
        // not: the coordinate routine left them in bohr and radians.
        if (move)
            for (std::int64_t k = 0; k < n; ++k)
                x[at(k)] = s.reference[at(k)] + step[at(k)];
        ZMatrix& z = *g.zmat->z;
        std::vector<double> zval = path_zslots(z, x);
        BackToZ(z.nz, zslots(z), z.nzvar, z.ztie, x, zval, z.zgeo);
        return;
    }
    if (!move)
        return;
    if (g.mass_weighted)
        massweigh(-1, natoms, g.masses, step);
    const PathSymmetry kept = path_kept_symmetry(natoms, present.nops, present.ops, present.map, step);
    symmetrise(kept, step);
    for (std::int64_t k = 0; k < n; ++k)
        g.xyz[at(k)] = s.reference[at(k)] + step[at(k)];
    symmetrise(kept, g.xyz);
}

} // namespace

void rpath(PathState& s, PathGeometry& g, bool& finished)
{
    PathPass(s, g, finished).run();
}

} // namespace zam
