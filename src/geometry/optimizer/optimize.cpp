// The optimization step driver (see optimize.hpp).
#include "geometry/optimizer/optimize.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optchecks.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/optpen.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr double pi = std::numbers::pi;

// The internal-coordinate and Z-matrix optimizers come with the coordinate
// machinery of a later build; they do not fall back to Cartesian steps.
[[noreturn]] void not_built(int type)
{
    const std::string what = std::abs(type) == 2 ? "Z-matrix" : "Internal-coordinate";
    fatalerr(1, "OPTIMIZE module", what + " optimization not available in this build", type, 0);
}

void heading(int iout, int type, bool constraints)
{
    if (type == 0)
        io::writef(iout, constraints ? "(/,/,'** CONSTRAINED OPTIMIZATION IN CARTESIAN',' COORDINATES **')"
                                     : "(/,/,'** GEOMETRY OPTIMIZATION IN CARTESIAN COORDINATES **')");
    else if (type == 3)
        io::writef(iout, "(/,/,'** LARGE MOLECULE OPTIMIZATION IN CARTESIAN',' COORDINATES **')");
}

void cycle_report(const OptState& st, const OptSymData& sym, int type, int print, double energy,
                  std::span<const double> g)
{
    const int iout = igetival("iout");
    heading(iout, type, st.ncon > 0);
    io::writef(iout, st.iopt[optw::ts] == 1 ? "('   Searching for a Transition State')" : "('   Searching for a Minimum')");
    io::writef(iout, "(/,'   Optimization Cycle: ',I3)", st.ncycle);
    const std::int64_t ntot = st.natoms + st.ndum;
    printxyz(iout, 0, ntot, st.names, st.xc);
    std::string group = sym.group;
    group.resize(4, ' ');
    upcase(group, 4);
    io::writef(iout, "('   Point Group: ',A4,'  Number of degrees of',' freedom: ',I3,/)", group, st.ndeg);
    io::writef(iout, "(/,'   Energy is ',F16.9,/)", energy);
    if (st.nfix > 3 * st.ndum)
        PrFIX(iout, st.natoms, st.ifix);
    if (st.ncon > 0)
        PrCONS(iout, ntot, st.ncon, st.xc, st.ictyp, st.icon, st.rcon, st.icomp, st.icprim, st.wcomp);
    if (print >= 3) {
        std::vector<double> forces(g.begin(), g.begin() + 3 * st.natoms);
        for (double& f : forces)
            f = -f;
        printfrc(iout, st.natoms, st.names, forces);
    }
}

ConstraintView constraint_view(const OptState& st)
{
    return ConstraintView{st.ncon, st.ictyp, st.rcon, st.icon};
}

} // namespace

OptimizeResult OPTIMIZE(OptState& st, const OptSymData& sym, double energy, std::span<double> g)
{
    OptimizeResult result;
    const int iout = igetival("iout");
    const OptOptions& o = st.iopt;
    int type = o[optw::coord];
    const int print = o[optw::print];
    const bool ts = o[optw::ts] == 1;
    const std::int64_t natoms = st.natoms;
    const std::int64_t n3 = 3 * natoms;

    // 1. Working values.
    OptStepControl ctl;
    ctl.ts = ts;
    ctl.print = print;
    ctl.gdiis_max = o[optw::gdiis];
    if (ctl.gdiis_max < 0)
        ctl.gdiis_max = (st.ndeg >= 4 && natoms >= 4) ? 4 : 3;
    ctl.update = o[optw::update];
    if (ctl.update < 0)
        ctl.update = ctl.gdiis_max > 0 ? 5 : (ts ? 3 : 4);
    ctl.tolg = o[optw::gtol] * 1.0e-6;
    ctl.told = o[optw::dtol] * 1.0e-6;
    ctl.tole = o[optw::etol] * 1.0e-8;
    ctl.dmax = o[optw::stepsize] * 1.0e-3;
    ctl.hess_status = o[optw::hessian];
    const double stol = o[optw::stol] * 1.0e-3;
    const bool screen = o[optw::screen] == 1;
    const int project = o[optw::project];
    const bool full_back = o[optw::backtrans] == 1 || type == 0;

    // 2. No coordinate generation is needed for Cartesian steps; the others
    // are not part of this build.
    if (type != 0 && type != 3)
        not_built(type);

    // 3. The set-up call announces the coordinate system.
    ++st.ncycle;
    if (st.ncycle == 0) {
        if (print >= 2 && type == 0)
            io::writef(iout, "(/,' OPTIMIZATION WILL USE CARTESIAN COORDINATES')");
        return result;
    }
    ctl.cycle = st.ncycle;

    // 4. The cycle hands the core the geometry in the orientation of its
    // stored quantities (the rotation is the unit matrix): nothing to turn.

    // 5. Symmetrisation.
    const OptSymmetry osym{sym.ntrans, sym.ops, sym.map};
    {
        std::vector<double> work(at(n3));
        symcart(natoms, sym.ntrans, sym.map, sym.ops, work, 1.0e-8, std::span<double>(st.xc).first(at(n3)));
        symcart(natoms, sym.ntrans, sym.map, sym.ops, work, 1.0e-8, g.first(at(n3)));
    }
    if (ctl.hess_status == 0 && sym.ntrans > 1) {
        const std::vector<double> copy = st.hcart;
        SymHESS(natoms, sym.ntrans, sym.map, sym.ops, copy, 1.0e-8, st.hcart);
    }

    // 6. Dummy atoms follow their definitions.
    if (st.ndum > 0)
        PosDUM(st.ncycle, natoms, st.ndum, st.ncon, st.xc, dummy_columns, st.idum, st.ictyp, st.rcon, st.icon);

    // 7. Fixed coordinates.
    if (type == 0 && st.nfix > 3 * st.ndum)
        ClrFIX(n3, st.ifix, g, st.dlast, st.hcart);

    // 8. RMS gradient and the steepest-descent choice.
    if (o[optw::contype] == 0) {
        double gg = 0.0;
        for (std::int64_t i = 0; i < n3; ++i)
            gg += g[at(i)] * g[at(i)];
        st.rmsg = std::sqrt(gg / static_cast<double>(natoms));
        result.steepest = st.rmsg > stol && !ts;
    }
    ctl.steepest = result.steepest;

    // 9. Cartesian Hessian update.
    if (ctl.hess_status == 1 && type <= 0 && !result.steepest && full_back) {
        if (print >= 2)
            io::writef(iout, "(/,' Cartesian Hessian Update')");
        std::vector<double> w1(at(n3)), w2(at(n3));
        UpdHESS(n3, ctl.update, print, std::span<const double>(st.dlast).first(at(n3)), g.first(at(n3)), st.gold,
                w1, w2, st.hcart);
    }

    // 10. Cycle report.
    if (print >= 2)
        cycle_report(st, sym, type, print, energy, g);

    // 12. Start geometry.
    std::copy_n(st.xc.begin(), n3, st.xstart.begin());

    bool converged = false;
    if (type == 3) {
        // 16. Plain BFGS over the Cartesian coordinates.
        std::vector<double> w1(at(n3)), w2(at(n3));
        optbfgs(st.ncycle, n3, ctl.tolg, ctl.told, ctl.tole, ctl.dmax, ctl.hess_status == 0, print, energy, st.eold,
                std::span<double>(st.xc).first(at(n3)), g.first(at(n3)), st.gold, st.hcart, w1, w2,
                std::span<double>(st.dlast).first(at(n3)), st.rmsg, converged);
    } else {
        // 13. Cartesian steps by the constraint method.
        int contype = o[optw::contype];
        if (contype == 0) {
            OPTCART(ctl, natoms, st.names, std::span<double>(st.xc).first(at(n3)), st.nfix, st.ifix, screen, osym,
                    project, energy, st.eold, g.first(at(n3)), st.hcart, std::span<double>(st.dlast).first(at(n3)),
                    st.hist, st.rmsg, converged);
        } else {
            if (contype == 1 || contype == -1) {
                const OptConStatus status =
                    OPTCON(ctl, natoms, st.ndum, constraint_view(st), st.names, st.xc, st.nfix, st.ifix, screen, osym,
                           project, energy, st.eold, g.first(at(n3)), st.hcart, st.dlast, st.hist, st.osc, st.rmsg,
                           converged);
                if (status == OptConStatus::stopped) {
                    result.stopped = true;
                } else if (status == OptConStatus::no_step) {
                    if (contype == 1 || ts) {
                        io::writef(iout, "(/,2X,'***ERROR*** Problems with Lagrangian - Terminating',' Optimization')");
                        progexit(9);
                    }
                    st.iopt[optw::contype] = -2;
                    contype = -2;
                    if (print >= 1)
                        io::writef(iout, "('**WARNING** Problems with Lagrangian - Switching to',' Penalty functions')");
                }
            }
            if (contype == 2 || contype == -2) {
                if (contype == -2) {
                    st.hist.modevec.resize(std::max(st.hist.modevec.size(), at(n3)));
                    std::copy_n(g.begin(), n3, st.hist.modevec.begin());
                }
                OPTPEN(ctl, natoms, st.ndum, constraint_view(st), st.names, st.xc, st.nfix, st.ifix, screen, osym,
                       project, energy, st.eold, g.first(at(n3)), st.hcart, st.dlast, st.hist, st.rmsg, converged);
                if (converged && contype == -2) {
                    // The penalty solution is close; the multipliers make the
                    // constraints exact from there.
                    if (print >= 1)
                        io::writef(iout, "(/,'** Tidying up geometry using Lagrange multiplier',' algorithm **')");
                    st.iopt[optw::contype] = 1;
                    std::fill(st.hcart.begin(), st.hcart.end(), 0.0);
                    for (std::int64_t i = 0; i < n3; ++i)
                        st.hcart[at(i * n3 + i)] = 1.0;
                    std::copy_n(st.hist.modevec.begin(), n3, g.begin());
                    const std::int64_t q = 3 * (natoms + st.ndum);
                    std::fill(st.xc.begin() + q, st.xc.end(), 0.0);
                    st.osc.calls = 0;
                    st.osc.interpolations = 0;
                    converged = false;
                    ctl.hess_status = -2;
                    const OptConStatus status =
                        OPTCON(ctl, natoms, st.ndum, constraint_view(st), st.names, st.xc, st.nfix, st.ifix, screen,
                               osym, project, energy, st.eold, g.first(at(n3)), st.hcart, st.dlast, st.hist, st.osc,
                               st.rmsg, converged);
                    if (status == OptConStatus::no_step) {
                        io::writef(iout, "(/,2X,'***ERROR*** Problems with Lagrangian - Terminating',' Optimization')");
                        progexit(9);
                    }
                    result.stopped = status == OptConStatus::stopped;
                }
            }
        }
    }

    // 18. Finish.
    std::copy_n(g.begin(), n3, st.gold.begin());
    st.eold = energy;
    if (ts)
        st.iopt[optw::mode] = st.hist.mode;
    result.converged = converged;
    return result;
}

int ChkCONS(std::int64_t natoms, std::int64_t ncon, std::span<const double> xyz, std::span<const std::int32_t> ictyp,
            std::span<const double> rcon, std::span<const std::int32_t> icon, std::span<const std::int32_t> icflag,
            double tol, int print, std::vector<std::int32_t>& flags, std::vector<double>& dev)
{
    flags.clear();
    dev.clear();
    int violated = 0;
    for (std::int64_t k = 0; k < ncon; ++k) {
        const std::int32_t type = ictyp[at(k)];
        std::int32_t flag = 0;
        // A composite constraint has no value of its own here: its place in
        // the list is kept with a zero deviation.
        double deviation = 0.0;
        if (type != con_composite) {
            std::array<std::int32_t, 4> a{};
            std::copy_n(icon.begin() + 4 * k, 4, a.begin());
            double value = 0.0;
            if (type >= con_stre && type <= con_linp) {
                value = ConValue(type, natoms, a, xyz);
            } else {
                const double r = ConValue(con_stre, natoms, a, xyz);
                value = r > 0.0 ? 1.0 / r : 0.0;
            }
            const double target = rcon[at(k)];
            if (type == con_tors && (value < 0.0) != (target < 0.0)) {
                const double image = value < 0.0 ? value + 2.0 * pi : value - 2.0 * pi;
                if (std::fabs(image - target) < std::fabs(value - target))
                    value = image;
            }
            deviation = target - value;
            if (std::fabs(deviation) > tol) {
                flag = 1;
                violated = -1;
            }
        }
        if (icflag[at(k)] != 0)
            continue;
        if (std::fabs(deviation) > 0.3) {
            deviation = std::copysign(0.3, deviation);
            if (print >= 1)
                io::writef(igetival("iout"), "('**WARNING** Constraint Gradient Reduced for',' constraint ',I3)", k + 1);
        }
        flags.push_back(flag);
        dev.push_back(deviation);
    }
    return violated;
}

void ClrFIX(std::int64_t n, std::span<const std::int32_t> ifix, std::span<double> g, std::span<double> step,
            std::span<double> h)
{
    for (std::int64_t i = 0; i < n; ++i) {
        if (ifix[at(i)] != 1)
            continue;
        g[at(i)] = 0.0;
        step[at(i)] = 0.0;
        for (std::int64_t j = 0; j < n; ++j) {
            h[at(i + j * n)] = 0.0;
            h[at(j + i * n)] = 0.0;
        }
    }
}

void DispCOORD(std::int64_t n, int print, std::span<const double> x, std::span<double> xold)
{
    double norm = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        xold[at(i)] = x[at(i)] - xold[at(i)];
        norm += xold[at(i)] * xold[at(i)];
    }
    if (print >= 2)
        io::writef(igetival("iout"), "(/,' Displacement from previous Coordinates is: ',F9.6)", std::sqrt(norm));
}

} // namespace zam
