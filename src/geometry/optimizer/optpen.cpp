// Penalty-function step and the constraint terms of gradient and Hessian
// (see optpen.hpp).
#include "geometry/optimizer/optpen.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr double pi = 3.141592653589793;
// Central differences of the derivative columns over 2 x 0.005 bohr.
constexpr double fd_step = 0.005;

using Vec = std::array<double, 3>;

Vec atom_vec(std::span<const double> x, std::int64_t atom)
{
    const std::size_t i = at(3 * (atom - 1));
    return {x[i], x[i + 1], x[i + 2]};
}

Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Minus the gradient of the torsion i-j-k-l (the sign of ictors) into col,
// which is cleared first. The torsion routine's own column carries a factor
// |sin tau|, which would make the penalty gradient and its Hessian disagree
// with the penalised energy: the exact derivative is used instead. Nothing is
// written for a near-linear bond angle, as for the torsion value.
void torsion_column(std::int64_t ntot, std::span<const std::int32_t> a, std::span<const double> x,
                    std::span<double> col)
{
    const Vec xi = atom_vec(x, a[0]), xj = atom_vec(x, a[1]), xk = atom_vec(x, a[2]), xl = atom_vec(x, a[3]);
    const Vec f = minus(xi, xj), g = minus(xj, xk), h = minus(xl, xk);
    const Vec va = cross(f, g), vb = cross(h, g);
    const double aa = dot(va, va), bb = dot(vb, vb), gg = dot(g, g);
    const double glen = std::sqrt(gg);
    if (!(gg > 0.0) || std::sqrt(aa) < 1.0e-6 * std::sqrt(dot(f, f)) * glen ||
        std::sqrt(bb) < 1.0e-6 * std::sqrt(dot(h, h)) * glen)
        return;
    std::fill_n(col.begin(), 3 * ntot, 0.0);
    const double fg = dot(f, g) / (aa * glen), hg = dot(h, g) / (bb * glen);
    auto add = [&](std::int64_t atom, const Vec& v, double s) {
        for (int c = 0; c < 3; ++c)
            col[at(3 * (atom - 1) + c)] -= s * v[at(c)];
    };
    // d tau / d x for the four atoms.
    add(a[0], va, -glen / aa);
    add(a[1], va, glen / aa + fg);
    add(a[1], vb, -hg);
    add(a[2], vb, hg - glen / bb);
    add(a[2], va, -fg);
    add(a[3], vb, glen / bb);
}

// Value and derivative column (grad c = minus the coordinate's gradient) of
// constraint k; false for the types that contribute nothing here.
bool constraint_column(std::int64_t ntot, std::int32_t type, std::span<const std::int32_t> a,
                       std::span<const double> x, double& value, std::span<double> col)
{
    switch (type) {
    case con_stre:
        std::fill_n(col.begin(), 3 * ntot, 0.0);
        icstre(ntot, a[0], a[1], x.first(at(3 * ntot)), value, true, col.first(at(3 * ntot)));
        return true;
    case con_bend:
        // A near-linear bend has no derivative: its column stays zero.
        std::fill_n(col.begin(), 3 * ntot, 0.0);
        icbend(ntot, a[0], a[1], a[2], x.first(at(3 * ntot)), value, true, col.first(at(3 * ntot)));
        return true;
    case con_tors: {
        std::span<double> none;
        ictors(ntot, a[0], a[1], a[2], a[3], x.first(at(3 * ntot)), value, false, none);
        std::fill_n(col.begin(), 3 * ntot, 0.0);
        torsion_column(ntot, a, x, col);
        return true;
    }
    default:
        return false;
    }
}

std::span<const std::int32_t> atoms_of(const ConstraintView& cons, std::int64_t k)
{
    return cons.icon.subspan(at(4 * k), 4);
}

double rms(std::int64_t n, std::int64_t count, std::span<const double> v)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += v[at(i)] * v[at(i)];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// A zero step leaves geometry, gradient and Hessian as they were, so the
// next cycle fails alike until the cycle limit: the run ends at once, naming
// the constraint whose penalty dominates (the largest weighted residual,
// held in the coordinate slots by ConGRAD).
[[noreturn]] void no_penalty_step(const ConstraintView& cons, std::int64_t mm, std::span<const double> xyz)
{
    std::int64_t worst = -1;
    for (std::int64_t k = 0; k < cons.ncons; ++k) {
        const std::int32_t type = cons.ictyp[at(k)];
        if ((type == 1 || type == 2 || type == 4) &&
            (worst < 0 || std::fabs(xyz[at(mm + k)]) > std::fabs(xyz[at(mm + worst)])))
            worst = k;
    }
    if (worst < 0)
        fatalerr(1, "OPTPEN", "No penalty-function step can be formed", 0, 0);
    const std::int32_t type = cons.ictyp[at(worst)];
    const double target = cons.rcon[at(worst)];
    const double value = target - xyz[at(mm + worst)] / penalty_weight;
    const double scale = type == 1 ? 1.0 / unitcon().angs : 180.0 / unitcon().pi;
    const std::span<const std::int32_t> atoms = atoms_of(cons, worst);
    const std::size_t count = type == 1 ? 2 : type == 2 ? 3 : 4;
    std::string what = type == 1 ? "distance" : type == 2 ? "angle" : "dihedral";
    for (std::size_t a = 0; a < count; ++a)
        what += " " + std::to_string(atoms[a]);
    const auto number = [](double v) {
        const std::string text = io::fstr("(F16.6)", v);
        return text.substr(text.find_first_not_of(' '));
    };
    fatalerr(1, "OPTPEN",
             "No penalty-function step can be formed far from constraint " + std::to_string(worst + 1) + ": " + what +
                 " is " + number(value * scale) + ", held at " + number(target * scale),
             worst + 1, 0);
}

} // namespace

void ConGRAD(std::int64_t ntot, const ConstraintView& cons, int mode, std::span<double> x, std::span<double> g,
             std::span<double> b)
{
    const std::int64_t m = 3 * ntot;
    std::fill_n(b.begin(), m * cons.ncons, 0.0);
    for (std::int64_t k = 0; k < cons.ncons; ++k) {
        const std::int32_t type = cons.ictyp[at(k)];
        double value = 0.0;
        if (!constraint_column(ntot, type, atoms_of(cons, k), x, value, b.subspan(at(m * k), at(m))))
            continue;
        const double target = cons.rcon[at(k)];
        // A torsion is periodic: measure it on the side of its target.
        if (type == con_tors && target * value < 0.0) {
            const double other = value - 2.0 * pi * (value > 0.0 ? 1.0 : -1.0);
            if (std::fabs(target - other) < std::fabs(target - value))
                value = other;
        }
        const double c = target - value;
        if (mode == 1)
            g[at(m + k)] = c;
        else
            x[at(m + k)] = penalty_weight * c;
    }
    for (std::int64_t k = 0; k < cons.ncons; ++k) {
        const double w = x[at(m + k)];
        for (std::int64_t i = 0; i < m; ++i)
            g[at(i)] += w * b[at(m * k + i)];
    }
}

void ConHESS(std::int64_t ntot, const ConstraintView& cons, int flag, std::span<double> x, std::span<const double> b,
             std::span<double> h)
{
    const std::int64_t m = 3 * ntot;
    auto hh = [&](std::int64_t i, std::int64_t j) -> double& { return h[at(j * m + i)]; };
    std::vector<double> plus(at(m)), minus_col(at(m));
    for (std::int64_t k = 0; k < cons.ncons; ++k) {
        const std::int32_t type = cons.ictyp[at(k)];
        const std::span<const std::int32_t> a = atoms_of(cons, k);
        const double w = x[at(m + k)];
        if (type == con_stre) {
            double r = 0.0;
            Vec u{};
            unitdiff(u, r, atom_vec(x, a[0]), atom_vec(x, a[1]));
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    const double block = ((p == q ? 1.0 : 0.0) - u[at(p)] * u[at(q)]) * w / r;
                    const std::int64_t ip = 3 * (a[0] - 1) + p, iq = 3 * (a[0] - 1) + q;
                    const std::int64_t jp = 3 * (a[1] - 1) + p, jq = 3 * (a[1] - 1) + q;
                    hh(ip, iq) -= block;
                    hh(jp, jq) -= block;
                    hh(ip, jq) += block;
                    hh(jp, iq) += block;
                }
            continue;
        }
        if (type != con_bend && type != con_tors)
            continue;
        // The coordinates the constraint depends on, each once.
        std::vector<std::int64_t> coords;
        const int natoms_used = type == con_bend ? 3 : 4;
        for (int n = 0; n < natoms_used; ++n)
            for (int c = 0; c < 3; ++c) {
                const std::int64_t i = 3 * (a[at(n)] - 1) + c;
                if (std::find(coords.begin(), coords.end(), i) == coords.end())
                    coords.push_back(i);
            }
        const auto nc = std::ssize(coords);
        // second(p, q) = d2 c / dx_p dx_q over the constraint's coordinates.
        std::vector<double> second(at(nc * nc));
        for (std::int64_t q = 0; q < nc; ++q) {
            const std::int64_t i = coords[at(q)];
            const double saved = x[at(i)];
            double value = 0.0;
            x[at(i)] = saved + fd_step;
            constraint_column(ntot, type, a, x, value, plus);
            x[at(i)] = saved - fd_step;
            constraint_column(ntot, type, a, x, value, minus_col);
            x[at(i)] = saved;
            for (std::int64_t p = 0; p < nc; ++p) {
                const std::int64_t j = coords[at(p)];
                second[at(q * nc + p)] = (plus[at(j)] - minus_col[at(j)]) / (2.0 * fd_step);
            }
        }
        // w d2c once per element, the two difference quotients of a coupling
        // averaged.
        for (std::int64_t q = 0; q < nc; ++q)
            for (std::int64_t p = 0; p < nc; ++p)
                hh(coords[at(p)], coords[at(q)]) += w * 0.5 * (second[at(q * nc + p)] + second[at(p * nc + q)]);
    }
    if (flag == 1)
        return;
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < cons.ncons; ++k)
                sum += b[at(m * k + i)] * b[at(m * k + j)];
            hh(i, j) += penalty_weight * sum;
            hh(j, i) = hh(i, j);
        }
}

void OPTPEN(const OptStepControl& ctl, std::int64_t natoms, std::int64_t ndum, const ConstraintView& cons,
            std::span<const std::string> names, std::span<double> xyz, std::int64_t nfixed,
            std::span<const std::int32_t> fixflags, bool screen, const OptSymmetry& sym, int project, double energy,
            double eold, std::span<const double> g, std::span<const double> h, std::span<double> d, OptHistory& hist,
            double& rmsg, bool& converged)
{
    const int iout = igetival("iout");
    if (ctl.print > 1)
        io::writef(iout, "(/,'   Using Penalty Function Algorithm',/)");
    const std::int64_t ntot = natoms + ndum;
    const std::int64_t n = 3 * natoms;
    const std::int64_t mm = 3 * ntot;
    const std::int64_t m = mm - nfixed;

    // Penalised gradient and Hessian over all atoms.
    std::vector<double> gp(at(mm + cons.ncons), 0.0), bmat(at(mm * cons.ncons));
    std::copy_n(g.begin(), n, gp.begin());
    ConGRAD(ntot, cons, 2, xyz, gp, bmat);
    std::vector<double> hfull(at(mm * mm), 0.0);
    for (std::int64_t j = 0; j < n; ++j)
        std::copy_n(h.begin() + j * n, n, hfull.begin() + j * mm);
    ConHESS(ntot, cons, 2, xyz, bmat, hfull);
    std::vector<double> work(at(n));
    symcart(natoms, sym.nop, sym.map, sym.ops, work, 1.0e-8, std::span<double>(gp).first(at(n)));
    // The dummy atoms' rows and columns go: they are fixed reference points.
    std::vector<double> hreal(at(n * n)), hsym(at(n * n));
    for (std::int64_t j = 0; j < n; ++j)
        std::copy_n(hfull.begin() + j * mm, n, hreal.begin() + j * n);
    SymHESS(natoms, sym.nop, sym.map, sym.ops, hreal, 1.0e-8, hsym);

    const bool real_free = nfixed == 3 * ndum;
    if (real_free) {
        if (project == 0) {
            if (ctl.print >= 2)
                io::writef(iout, "(/,' Projection of Translations/Rotations Skipped',' by Request')");
        } else {
            // A copy: the projection shifts the coordinates to their centroid
            // and back, which would move them by rounding.
            std::vector<double> centre(xyz.begin(), xyz.begin() + n);
            ProjHESS(natoms, centre, project, ctl.print, hsym);
        }
    }
    std::vector<double> gr(at(m)), hr(at(m * m));
    if (nfixed > 0) {
        RmFIX(n, fixflags.first(at(n)), gp, hsym, false, m, gr, hr);
    } else {
        std::copy_n(gp.begin(), m, gr.begin());
        hr = hsym;
    }
    rmsg = rms(m, m, gr);
    if (ctl.print > 3) {
        io::writef(iout, nfixed == 0 && project > 0 ? "(/,'   Hessian Matrix after Projection')"
                                                    : "(/,'   Hessian Matrix (unprojected)')");
        printmat(m, m, m, hr);
    }
    // Mode selection, GDIIS (on the real atoms' full coordinates only) or a
    // minimum-search step; a step that cannot be formed is a zero step.
    OptStepControl step_ctl = ctl;
    step_ctl.ts = false;
    hist.mode = 0;
    std::vector<double> dr(at(m), 0.0);
    std::int64_t used = m, nfound = 0;
    if (!opt_mode_step(step_ctl, m, screen, m == n, rmsg, 1.0e-8, false, hr, xyz.first(at(n)), gr, hist, dr, used,
                       nfound))
        no_penalty_step(cons, mm, xyz);
    ChkSTEP(m, ctl.dmax, ctl.print, dr);
    std::vector<double> gfull(at(mm), 0.0);
    if (nfixed > 0) {
        AddFIX(natoms, ndum, mm, fixflags, dr, gr, d, gfull);
    } else {
        std::copy_n(dr.begin(), mm, d.begin());
        std::copy_n(gr.begin(), mm, gfull.begin());
    }
    converged = ConvCART(natoms, names, xyz, d, gfull, energy, eold, ctl.print, ctl.tolg, ctl.told, ctl.tole, nfound,
                         0);
    hist.gmax = largest_component(gfull, 3 * natoms);
    opt_cycle_line(ctl.cycle, energy, rmsg, rms(n, used, d), ctl.print);
    if (!converged)
        opt_take_step(natoms, sym, mm, d, xyz);
}

} // namespace zam
