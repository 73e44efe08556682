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
#include "geometry/optimizer/optintc.hpp"
#include "geometry/optimizer/optpen.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr double pi = std::numbers::pi;

[[noreturn]] void internal_coordinates_failed()
{
    io::writef(igetival("iout"),
               "(/,2X,'***ERROR*** Problems with Internal Coordinates',/,14X,'Terminating Optimization')");
    progexit(9);
}

// A switch to Cartesian coordinates holds for the rest of the optimization.
void switch_to_cartesian(OptState& st, int& type, int print)
{
    st.iopt[optw::coord] = 0;
    st.hist.ndiis = 0;
    // The mode a transition-state search follows is a vector over the old
    // coordinates: it means nothing over the Cartesian ones.
    std::fill(st.hist.modevec.begin(), st.hist.modevec.end(), 0.0);
    type = 0;
    if (print >= 1)
        io::writef(igetival("iout"),
                   "('**WARNING** Problems with Internal Coordinates',/,'  Switching to Cartesian Coordinates')");
}

void heading(int iout, int type, bool constraints, int regen, int coordtype)
{
    if (type == 0) {
        io::writef(iout, constraints ? "(/,/,'** CONSTRAINED OPTIMIZATION IN CARTESIAN',' COORDINATES **')"
                                     : "(/,/,'** GEOMETRY OPTIMIZATION IN CARTESIAN COORDINATES **')");
    } else if (type == 1 || type == -1) {
        if (!constraints && regen == -1) {
            io::writef(iout, "(/,/,'** GEOMETRY OPTIMIZATION IN REDUNDANT INTERNAL',' COORDINATES **')");
            return;
        }
        static constexpr std::array<std::string_view, 3> free{
            "(/,/,'** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL',' COORDINATES **')",
            "(/,/,'** SURFACE OPTIMIZATION IN DELOCALIZED INTERNAL',' COORDINATES **')",
            "(/,/,'** GEOMETRY OPTIMIZATION IN DELOCALIZED CLUSTER',' COORDINATES **')"};
        static constexpr std::array<std::string_view, 3> constrained{
            "(/,/,'** CONSTRAINED OPTIMIZATION IN DELOCALIZED INTERNAL',' COORDINATES **')",
            "(/,/,'** CONSTRAINED SURFACE OPTIMIZATION IN DELOCALIZED',' INTERNAL COORDINATES **')",
            "(/,/,'** CONSTRAINED OPTIMIZATION IN DELOCALIZED CLUSTER',' COORDINATES **')"};
        if (coordtype >= 0 && coordtype <= 2)
            io::writef(iout, (constraints ? constrained : free)[static_cast<std::size_t>(coordtype)]);
    } else if (type == 2 || type == -2) {
        io::writef(iout, "(/,/,'** GEOMETRY OPTIMIZATION IN Z-MATRIX COORDINATES **')");
    } else if (type == 3) {
        io::writef(iout, "(/,/,'** LARGE MOLECULE OPTIMIZATION IN CARTESIAN',' COORDINATES **')");
    } else {
        io::writef(iout, "(/,/,'** LARGE MOLECULE OPTIMIZATION IN DELOCALIZED',' INTERNAL COORDINATES **')");
    }
}

void cycle_report(const OptState& st, const OptSymData& sym, int type, int print, double energy,
                  std::span<const double> g)
{
    const int iout = igetival("iout");
    heading(iout, type, st.ncon > 0, st.iopt[optw::regen], st.iopt[optw::coordtype]);
    io::writef(iout, st.iopt[optw::ts] == 1 ? "('   Searching for a Transition State')" : "('   Searching for a Minimum')");
    io::writef(iout, "(/,'   Optimization Cycle: ',I3)", st.ncycle);
    const std::int64_t ntot = st.natoms + st.ndum;
    if (std::abs(type) == 2) {
        PrZMAT(iout, st.zmat);
    } else {
        printxyz(iout, 0, ntot, st.names, st.xc);
        std::string group = sym.group;
        group.resize(4, ' ');
        upcase(group, 4);
        io::writef(iout, "('   Point Group: ',A4,'  Number of degrees of',' freedom: ',I3,/)", group, st.ndeg);
    }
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

// Whether the step moved any atom off the start geometry of the cycle.
bool moved(const OptState& st, std::int64_t n3)
{
    for (std::int64_t i = 0; i < n3; ++i)
        if (std::fabs(st.xc[at(i)] - st.xstart[at(i)]) > 1.0e-10)
            return true;
    return false;
}

ConstraintView constraint_view(const OptState& st)
{
    return ConstraintView{st.ncon, st.ictyp, st.rcon, st.icon};
}

// What the energies and gradients a loop hands the optimizer can resolve:
// an energy change below energy_precision and a change of no gradient
// component beyond gradient_precision mean the step moved the molecule by
// less than its numbers can tell. A search that sees nothing change for
// stalled_limit cycles in a row would take the same step for the rest of
// its cycles.
constexpr double energy_precision = 1.0e-9;   // hartree
constexpr double gradient_precision = 1.0e-7; // hartree/bohr
constexpr std::int64_t stalled_limit = 3;

// Counts the cycle (its step formed, not converged) as stalled or not and
// decides at the limit: converged when the criteria hold within the
// gradient's precision (gmax the step's largest gradient component), the
// search stopped otherwise.
void stall_test(OptState& st, const OptStepControl& ctl, double energy, std::span<const double> g, bool& converged,
                OptimizeResult& result)
{
    const std::int64_t n3 = 3 * st.natoms;
    double change = 0.0;
    for (std::int64_t i = 0; i < n3; ++i)
        change = std::max(change, std::fabs(g[at(i)] - st.gold[at(i)]));
    if (std::fabs(energy - st.eold) < energy_precision && change < gradient_precision)
        ++st.stalled;
    else
        st.stalled = 0;
    if (st.stalled < stalled_limit)
        return;
    const int iout = igetival("iout");
    if (st.hist.modes_as_wanted && st.hist.gmax < ctl.tolg + gradient_precision) {
        converged = true;
        // The step was taken into the state: the geometry stays the one the
        // numbers belong to.
        std::copy_n(st.xstart.begin(), n3, st.xc.begin());
        io::write_line(iout, " Converged: the energy and the gradient no longer change beyond their precision,"
                             " and the gradient left is as small as that precision allows");
        return;
    }
    result.stopped = true;
    result.stalled = true;
    for (const int unit : {iout, static_cast<int>(igetival("icond"))})
        io::write_line(unit, " ** The energy and the gradient have not changed beyond their precision for " +
                                 std::to_string(stalled_limit) +
                                 " cycles, short of the criteria: the search cannot go on **");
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
    bool full_back = o[optw::backtrans] == 1 || type == 0;
    const bool full_back_at_entry = full_back;

    const bool ts_mode = ts && o[optw::mode] > 0; // a transition-state search that follows a mode
    if (full_back)
        st.intc.fullback = true;

    // 2. Coordinate generation.
    if (type == 4)
        fatalerr(1, "OPTIMIZE module", "Large-molecule internal-coordinate optimization not available in this build",
                 type, 0);
    const bool internal = type == 1 || type == -1;
    if (internal && (st.ncycle == -1 || (o[optw::regen] > 0 && st.ncycle != 0))) {
        // The set-up call comes before any cycle has placed the dummy atoms:
        // coordinates built on dummies still at the origin would be
        // degenerate.
        if (st.ncycle == -1 && st.ndum > 0)
            PosDUM(1, st.natoms, st.ndum, st.ncon, st.xc, dummy_columns, st.idum, st.ictyp, st.rcon, st.icon);
        if (IntcGEN(st, sym, print) != 0) {
            if (type > 0 || ts_mode)
                internal_coordinates_failed();
            // The coordinates the generation left half built would go to
            // the checkpoint, whose reader refuses them in the next cycle.
            const bool fullback = st.intc.fullback;
            st.intc = IntcState();
            st.intc.fullback = fullback;
            switch_to_cartesian(st, type, print);
            result.switched = true;
        } else if (st.ncycle != -1) {
            // Regenerated coordinates: the followed mode's vector was over
            // the old ones.
            std::fill(st.hist.modevec.begin(), st.hist.modevec.end(), 0.0);
        }
    }

    // 3. The set-up call announces the coordinate system.
    ++st.ncycle;
    if (st.ncycle == 0) {
        if (print >= 2) {
            if (type == 0)
                io::writef(iout, "(/,' OPTIMIZATION WILL USE CARTESIAN COORDINATES')");
            else if ((type == 1 || type == -1) && o[optw::regen] >= 0)
                io::writef(iout, o[optw::coordtype] <= 1
                                     ? "(/,' OPTIMIZATION WILL USE DELOCALIZED INTERNAL',' COORDINATES')"
                                     : "(/,' OPTIMIZATION WILL USE DELOCALIZED CLUSTER',' COORDINATES')");
            else if (type == 1 || type == -1)
                io::writef(iout, "(/,' OPTIMIZATION WILL USE REDUNDANT INTERNAL',' COORDINATES')");
            else if (type == 2 || type == -2)
                io::writef(iout, "(/,' OPTIMIZATION WILL USE Z-MATRIX COORDINATES')");
        }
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
    if (ctl.hess_status == 1 && type <= 0 && !result.steepest && full_back_at_entry) {
        if (print >= 2)
            io::writef(iout, "(/,' Cartesian Hessian Update')");
        std::vector<double> w1(at(n3)), w2(at(n3));
        UpdHESS(n3, ctl.update, print, std::span<const double>(st.dlast).first(at(n3)), g.first(at(n3)), st.gold,
                w1, w2, st.hcart);
    }

    // 10. Cycle report.
    if (print >= 2)
        cycle_report(st, sym, type, print, energy, g);

    bool converged = false;
    // No step routine has tested the criteria yet.
    st.hist.gmax = std::numeric_limits<double>::infinity();
    const int hess_status = ctl.hess_status;
    const int update = ctl.update;
    // A switch to Cartesian coordinates within this call: the Cartesian step
    // starts from the Hessian status the call began with, the fixed
    // coordinates cleared.
    const auto go_cartesian = [&] {
        switch_to_cartesian(st, type, print);
        result.switched = true;
        ctl.hess_status = hess_status;
        ctl.update = update;
        if (st.nfix > 3 * st.ndum)
            ClrFIX(n3, st.ifix, g, st.dlast, st.hcart);
    };

    // 11. Internal gradient and Hessian.
    if (type == 1 || type == -1) {
        // A transition-state search climbs the mode a Cartesian search would:
        // taken from the Hessian read for the first cycle before the
        // transformation works on it.
        std::vector<double> cartmode;
        if (ts && !ts_mode && st.ncycle == 1 && ctl.hess_status == 0)
            cartmode = cartesian_ts_mode(st);
        const int err = IntcGRAD(st, sym, ctl, result.steepest, g);
        if (err == 0 && !cartmode.empty())
            seed_intc_ts_mode(st, cartmode);
        const IntcState& in = st.intc;
        full_back = full_back || in.fullback || in.kstb > 0 || sym.ntrans > 1 || o[optw::coordtype] > 0 ||
                    in.kprm == -1;
        if (err != 0) {
            if (type < 0 && !ts_mode && full_back)
                go_cartesian();
            else
                internal_coordinates_failed();
        } else if (st.ncycle == 1 && in.kstb > 0) {
            std::fill_n(st.intc.vint1.begin() + in.nic, in.nic - in.nactive, 0.0);
        }
    }

    // 12. Start geometry.
    std::copy_n(st.xc.begin(), n3, st.xstart.begin());

    // 15. Z-matrix step: the new geometry leaves as Z-matrix values only.
    if (type == 2 || type == -2) {
        const int zstatus = ZmatSTEP(st, sym, ctl, energy, g, converged);
        if (zstatus == 1) {
            result.stopped = true;
        } else if (zstatus != 0) {
            if (type > 0 || ts_mode)
                internal_coordinates_failed();
            go_cartesian();
        }
    }

    // 14. Internal coordinates.
    if (type == 1 || type == -1) {
        if (IntcSTEP(st, sym, ctl, energy, full_back, converged) != 0 || (!converged && !moved(st, n3))) {
            // A step that leaves every atom where it was, short of
            // convergence, would be taken again in every cycle: the
            // internal coordinates have failed as surely as a step that
            // cannot be back-transformed.
            if (type > 0 || ts_mode)
                internal_coordinates_failed();
            std::copy_n(st.xstart.begin(), n3, st.xc.begin());
            go_cartesian();
            converged = false;
        } else if (converged || o[optw::hcnvrt] == 1) {
            IntcHESS(st);
        }
    }

    if (type == 3) {
        // 16. Plain BFGS over the Cartesian coordinates.
        std::vector<double> w1(at(n3)), w2(at(n3));
        optbfgs(st.ncycle, n3, ctl.tolg, ctl.told, ctl.tole, ctl.dmax, ctl.hess_status == 0, print, energy, st.eold,
                std::span<double>(st.xc).first(at(n3)), g.first(at(n3)), st.gold, st.hcart, w1, w2,
                std::span<double>(st.dlast).first(at(n3)), st.rmsg, converged);
    } else if (type == 0) {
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

    // The first cycle has no earlier numbers to compare.
    if (!converged && !result.stopped && st.ncycle >= 2)
        stall_test(st, ctl, energy, g, converged, result);
    else if (!result.stopped)
        st.stalled = 0;

    // A run stopped for oscillation keeps its checkpoint for a restart,
    // which must not find the count of the oscillations that stopped it and
    // stop again after one cycle.
    if (result.stopped) {
        st.osc.calls = 0;
        st.osc.interpolations = 0;
        st.osc.interpolated = false;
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
