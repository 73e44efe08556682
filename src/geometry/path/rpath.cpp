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
// A path whose last step gave more than this part of its whole descent
// from the transition state was still falling where it halted.
constexpr double still_falling = 0.5;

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

void rpath(PathState& s, PathGeometry& g, bool& finished)
{
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    const std::int64_t natoms = g.natoms;
    const bool zpath = g.zmat != nullptr;
    // Path coordinates: the Cartesians, or the Z-matrix's variables.
    const std::int64_t n = zpath ? s.nvar : 3 * natoms;
    std::vector<double> work(at(3 * natoms));
    // A transition vector that is not totally symmetric leads the path into
    // the subgroup it keeps: everything is symmetrised with the operations
    // the present geometry still has, never with those of the start alone.
    const PathSymmetry present = path_kept_symmetry(natoms, g.nops, g.ops, g.map, g.xyz.first(at(3 * natoms)));
    const auto symmetrise = [&](const PathSymmetry& sym, std::span<double> v) {
        if (sym.nops > 1)
            symcart(natoms, sym.nops, sym.map, sym.ops, work, symmetry_tolerance, v);
    };
    if (!zpath)
        symmetrise(present, g.xyz);
    if (s.istate == 2 || s.istate == 4)
        symmetrise(present, g.gradient);
    const bool first = s.istate == 0 && s.npoint == 0;
    if (first && present.nops > 1) {
        const std::vector<double> copy = s.hessian;
        SymHESS(natoms, present.nops, present.map, present.ops, copy, symmetry_tolerance, s.hessian);
    }
    std::vector<double> zgrad(zpath ? at(n) : 0);
    if (zpath && (first || s.istate == 2 || s.istate == 4)) {
        if (first)
            std::fill(g.gradient.begin(), g.gradient.end(), 0.0);
        path_zcoordinates(s, g, first, zgrad);
    }
    const std::span<double> x = zpath ? std::span<double>(g.zmat->zvar) : g.xyz.first(at(n));
    const std::span<double> gradient = zpath ? std::span<double>(zgrad) : g.gradient.first(at(n));
    if (s.print >= 1) {
        io::write_line(iout, "");
        io::write_line(iout, zpath ? "** REACTION PATH SEARCH IN Z-MATRIX COORDINATES **"
                             : g.mass_weighted ? "** REACTION PATH SEARCH IN MASS-WEIGHTED CARTESIAN COORDINATES **"
                                               : "** REACTION PATH SEARCH IN CARTESIAN COORDINATES **");
        io::write_line(iout, "");
    }
    const auto say = [&](std::string_view text) {
        if (s.print >= 1)
            io::write_line(iout, text);
    };
    const auto say_value = [&](std::string_view text, double v) {
        if (s.print >= 1)
            line(iout, text, v);
    };
    const auto printout = [&] {
        for (const int unit : {iout, icond}) {
            if (zpath)
                PrPATHZ(unit, s.npoint, *g.zmat->z, s.origin, path_zslots(*g.zmat->z, x), g.energy);
            else
                PrPATHC(unit, s.npoint, natoms, g.mass_weighted, g.names, s.origin, g.xyz, g.energy);
        }
    };
    const auto weighted_gradient = [&] {
        if (g.mass_weighted && !zpath)
            massweigh(-1, natoms, g.masses, gradient);
    };

    std::vector<double> step(at(n), 0.0);
    bool move = false;
    bool again = true;
    while (again) {
        again = false;
        switch (s.istate) {
        case 0:
            s.npoint = 1;
            if (zpath)
                s.origin = path_zslots(*g.zmat->z, x);
            else
                std::copy(x.begin(), x.end(), s.origin.begin());
            say(" Start of New Reaction Path Search");
            s.istate = 1;
            break;
        case 1:
            if (s.npoint >= 2) {
                say(" Computing Gradient");
                s.istate = 2;
                break;
            }
            {
                say(" Taking Hessian mode as Initial Reaction Path Step");
                printout();
                s.ets = s.elast = s.eprev = s.elow = g.energy;
                s.nlow = 1;
                std::vector<double> h = s.hessian;
                if (zpath) {
                    if (s.print >= 4) {
                        io::write_line(iout, " Hessian Matrix in Z-Matrix Variables:");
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
                std::vector<double> eig(at(n)), lwork(at(std::max<std::int64_t>(3 * n, 1) * 4));
                const auto ln = static_cast<la::Int>(n);
                if (la::dsyev('V', 'U', ln, h.data(), ln, eig.data(), lwork.data(),
                              static_cast<la::Int>(lwork.size())) != 0)
                    fatalerr(1, label, "Unable to diagonalise the Hessian", n, 0);
                if (s.print >= 3) {
                    io::write_line(iout, "\n Hessian Eigenvalues (atomic units)");
                    std::vector<io::FmtValue> values(eig.begin(), eig.end());
                    for (const std::string& rec : io::format_records("(1X,6F12.6)", values))
                        io::write_line(iout, rec);
                }
                // The projected translations and rotations lie near zero
                // with either sign: only clearly negative modes count.
                std::int64_t negative = 0;
                for (const double e : eig)
                    if (e < -zero_mode)
                        ++negative;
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
            }
            break;
        case 2: {
            if (s.npoint == 1) {
                say(" Taken Hessian mode as Initial Reaction Path Step");
                s.istate = 3;
                break;
            }
            say(" Taking Steepest Descent as Initial Reaction Path Step");
            double force = 0.0;
            for (std::int64_t k = 0; k < 3 * natoms; ++k)
                force = std::max(force, std::fabs(g.gradient[at(k)]));
            weighted_gradient();
            const double gnorm = norm(gradient);
            if (gnorm < s.dtol) {
                say(" Steepest Descent step below threshold - SEARCH HALTED");
                finished = true;
                // A small gradient is the end of the path only where the
                // energy has stopped falling, its last step a small part of
                // the descent. Near a flat transition state the gradient
                // falls below dtol at the first step, while the descent has
                // only begun (on the top of the barrier the gradient grows
                // with the distance, so a later step does not halt there).
                const double fell = s.ets - s.elast, last = s.eprev - s.elast;
                const bool settled = fell > 0.0 && last <= still_falling * fell;
                if (!settled) {
                    s.unreached = "reaction path halted at point " + std::to_string(s.npoint) +
                                  " while its energy still fell (" + trimmed_real(fell) +
                                  " Eh below the transition state, largest force " + trimmed_real(force) +
                                  " Eh/bohr): its gradient fell below dtol=" + trimmed_real(s.dtol) +
                                  " - give a smaller dtol";
                    for (const int unit : {iout, icond})
                        io::write_line(unit, " **WARNING** The " + s.unreached);
                }
                break;
            }
            say_value(" Step size is ", s.dmax);
            for (std::int64_t k = 0; k < n; ++k) {
                step[at(k)] = -(s.dmax / gnorm) * gradient[at(k)];
                s.previous[at(k)] = gradient[at(k)];
            }
            std::copy(x.begin(), x.end(), s.reference.begin());
            s.istate = 3;
            move = true;
            break;
        }
        case 3:
            s.ea = g.energy;
            say(" Computing Gradient");
            s.istate = 4;
            break;
        case 4: {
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
            std::copy(x.begin(), x.end(), s.reference.begin());
            std::copy(gradient.begin(), gradient.begin() + n, s.previous.begin());
            s.sa = 0.0;
            s.nsub = 0;
            s.istate = 5;
            move = true;
            break;
        }
        case 5: {
            if (s.nsub % 2 == 1) {
                say(" Computing Energy for Line Search");
                ++s.nsub;
                break;
            }
            if (s.print >= 1)
                io::writef(iout, "(' Line Search  Step:',I4)", s.nsub + 1);
            const double e = g.energy;
            bool accept = false;
            // The next trial, as steps 3 of the second and later energies choose it.
            const auto next_trial = [&] {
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
            };
            if (s.nsub == 0) {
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
            } else if (s.nsub == 2) {
                if (s.lfit && e < s.eb && e < s.ea) {
                    s.ec = e;
                    say(" Successful Termination of Line Search");
                    s.ea = e;
                    accept = true;
                } else if (s.lfit && s.sb < s.dtol && s.sc < s.dtol) {
                    s.ec = e;
                    double taken = s.sc;
                    if (e > s.eb) {
                        s.ea = s.eb;
                        taken = s.sb;
                    } else {
                        s.ea = e;
                    }
                    say_value(" Energies very close - minimum taken to be ", taken);
                    accept = true;
                } else {
                    s.ec = e;
                    if (s.sc < s.sb) {
                        std::swap(s.sb, s.sc);
                        std::swap(s.eb, s.ec);
                    }
                    next_trial();
                    s.nsub = 3;
                }
            } else {
                if (s.lfit && e < s.ea && e < s.eb && e < s.ec) {
                    say(" Successful Termination of Line Search");
                    s.ea = e;
                    accept = true;
                } else {
                    // Energies of this search so far: the first two and one
                    // per further pair of passes.
                    if (s.nsub / 2 + 1 >= max_trials)
                        fatalerr(1, label, "Line search finds no minimum in 20 energies - the path file is kept",
                                 s.nsub / 2 + 1, s.npoint);
                    linbrack(e, s.sm, s.ea, s.sa, s.eb, s.sb, s.ec, s.sc);
                    next_trial();
                    ++s.nsub;
                }
            }
            if (accept) {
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
                } else if (s.npoint - s.nlow >= path_rising_points) {
                    // Where the fixed steepest-descent step overshoots
                    // (past the minimum, or on a surface so flat that the
                    // gradient is mostly that of the stiff modes) the line
                    // search only finds the lowest point beyond it: the
                    // path would walk up and down for ever.
                    say(" Reaction path energy rising - SEARCH STOPPED");
                    s.unreached = "reaction path stopped at point " + std::to_string(s.npoint) +
                                  ": its energy stayed above that of point " + std::to_string(s.nlow) + " (" +
                                  trimmed_real(s.elow, 9) + " Eh) for " + std::to_string(s.npoint - s.nlow) +
                                  " points";
                    for (const int unit : {iout, icond})
                        io::write_line(unit, " **WARNING** The " + s.unreached);
                    finished = true;
                    break;
                }
                again = true;
            }
            break;
        }
        default:
            fatalerr(1, label, "Path file holds no valid state", s.istate, 0);
        }
    }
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

} // namespace zam
