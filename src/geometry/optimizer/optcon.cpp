// Lagrange-multiplier step with its oscillation check, bordered Hessian,
// constraint-mode ordering and convergence test (see optcon.hpp).
#include "geometry/optimizer/optcon.hpp"

#include "core/errors.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/sort.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/formstep.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The sum runs over n entries but is divided by count, which OPTCON sets to the number of modes in
// use. Entries 3 and 4 with count 1 give 5, with count 2 about 3.54.
double rms(std::int64_t n, std::int64_t count, std::span<const double> v)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += v[at(i)] * v[at(i)];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

int atoms_of_type(std::int32_t type)
{
    switch (type) {
    case con_stre:
        return 2;
    case con_bend:
        return 3;
    case con_tors:
        return 4;
    default:
        return 0;
    }
}

[[noreturn]] void assignment_error()
{
    io::writef(igetival("iout"), "(/,2X,'***ERROR*** Something Wrong in Assigning Constraint',' modes')");
    progexit(9);
}

} // namespace

// On entry step is the displacement that led to x. If three successive energies zigzag and the
// multiplier gradient of a constraint changes sign each time, the multiplier and the atoms of that
// constraint are put back between the last two points: x is changed in place, and step becomes the
// displacement made. The three-cycle history is updated on each call, also on those that return
// early.
void ChkOSC(std::int64_t n, const ConstraintView& cons, int print, double tolg, double energy, std::span<double> x,
            std::span<double> step, std::span<const double> w, OscillationState& osc)
{
    const std::int64_t c = cons.ncons;
    const std::int64_t q = n - c;
    osc.mult_grads.resize(at(3 * c), 0.0);
    ++osc.calls;
    osc.energies = {osc.energies[1], osc.energies[2], energy};
    // Columns 0, 1 and 2 run from oldest to newest. The shift below must go in this order, or old
    // values would be overwritten before they are copied.
    auto hist = [&](std::int64_t i, int column) -> double& { return osc.mult_grads[at(column * c + i)]; };
    for (std::int64_t i = 0; i < c; ++i) {
        hist(i, 0) = hist(i, 1);
        hist(i, 1) = hist(i, 2);
        hist(i, 2) = w[at(q + i)];
    }
    // The cycle after an interpolation only records its values, so two interpolations never follow
    // directly on each other.
    if (osc.interpolated) {
        osc.interpolated = false;
        return;
    }
    if (osc.calls < 3)
        return;
    const auto& e = osc.energies;
    // The middle energy must be strictly lower or strictly higher than both neighbours: -1.0,
    // -1.2, -1.1 goes on, while a steady fall returns with x and step untouched.
    if (!((e[1] < e[0] && e[1] < e[2]) || (e[1] > e[0] && e[1] > e[2])))
        return;
    const std::vector<double> saved(x.begin(), x.begin() + n);
    // The point of the previous cycle.
    for (std::int64_t i = 0; i < n; ++i)
        step[at(i)] = x[at(i)] - step[at(i)];
    // A variable shared by two oscillating constraints (an atom of both) is
    // moved once, by the first of them.
    std::vector<bool> moved(at(n), false);
    auto interpolate = [&](std::int64_t v, double a, double b) {
        if (moved[at(v)])
            return;
        x[at(v)] = b * x[at(v)] + a * step[at(v)];
        moved[at(v)] = true;
    };
    bool flagged = false;
    for (std::int64_t i = 0; i < c; ++i) {
        const double g1 = hist(i, 0), g2 = hist(i, 1), g3 = hist(i, 2);
        const bool alternating = (g1 < 0.0 && g2 > 0.0 && g3 < 0.0) || (g1 > 0.0 && g2 < 0.0 && g3 > 0.0);
        // A multiplier gradient already below tolg is left alone. Alternating signs also guarantee
        // that g2 - g3 below is not zero.
        if (std::fabs(g3) < tolg || !alternating)
            continue;
        flagged = true;
        // The weights place the point where a straight line through g2 and g3 crosses zero, and
        // they add up to 1. With g2 = 0.03 and g3 = -0.01, a is 0.25 for the previous point and b
        // is 0.75 for the current one: 0.25 * 0.03 - 0.75 * 0.01 = 0.
        const double a = -g3 / (g2 - g3);
        const double b = g2 / (g2 - g3);
        interpolate(q + i, a, b);
        const int natoms_used = atoms_of_type(cons.ictyp[at(i)]);
        for (int k = 0; k < natoms_used; ++k) {
            const std::int64_t atom = cons.icon[at(4 * i + k)];
            for (int xyz = 0; xyz < 3; ++xyz)
                interpolate(3 * (atom - 1) + xyz, a, b);
        }
    }
    // Unmoved variables get a step of 0. If no constraint was flagged, x is unchanged and the
    // whole step comes back as zero, no longer as the previous displacement.
    for (std::int64_t i = 0; i < n; ++i)
        step[at(i)] = x[at(i)] - saved[at(i)];
    if (!flagged)
        return;
    osc.interpolated = true;
    ++osc.interpolations;
    if (print > 1)
        io::writef(igetival("iout"), "('**WARNING** Energy is Oscillating  Using Linear',' Interpolation')");
}

// Builds the symmetric matrix with hl in the upper left, the constraint gradients b along both
// borders and zeros in the multiplier block. With q = 6 and c = 1, entry 2 of b goes to entries 6
// * 7 + 2 = 44 and 2 * 7 + 6 = 20.
void BordHESS(std::int64_t q, std::int64_t c, std::span<const double> hl, std::span<const double> b,
              std::span<double> hb)
{
    const std::int64_t n = q + c;
    std::fill_n(hb.begin(), n * n, 0.0);
    for (std::int64_t j = 0; j < q; ++j)
        std::copy_n(hl.begin() + j * q, q, hb.begin() + j * n);
    for (std::int64_t j = 0; j < c; ++j)
        for (std::int64_t i = 0; i < q; ++i) {
            hb[at((q + j) * n + i)] = b[at(j * q + i)];
            hb[at(i * n + q + j)] = b[at(j * q + i)];
        }
}

// Moves the k modes that belong to the constraints to the front of the nfound modes and leaves the
// others after them in their old order. A mode is assigned to a constraint when it has the largest
// component along that multiplier, which sits at position g + i of a vector.
void ReOrdNEG(std::int64_t g, std::int64_t k, std::int64_t m, std::int64_t nfound, std::span<double> b,
              std::span<double> u, int print)
{
    const std::int64_t cmult = m - g;
    struct Mode {
        double value;
        std::vector<double> vec;
    };
    std::vector<Mode> candidates;
    for (std::int64_t i = 0; i < nfound; ++i)
        candidates.push_back({b[at(i)], std::vector<double>(u.begin() + i * m, u.begin() + (i + 1) * m)});
    std::vector<Mode> held;
    std::vector<bool> assigned(at(cmult), false);
    for (std::int64_t i = 0; i < cmult; ++i) {
        if (assigned[at(i)])
            continue;
        const std::int64_t a = std::ssize(held) + 1;
        // Candidates are the first nfound - a + 1 modes left; none, or none
        // with a component along this coordinate, leaves it unassigned and
        // the count check below reports it.
        const std::int64_t ncand = std::min<std::int64_t>(nfound - a + 1, std::ssize(candidates));
        std::int64_t best = -1;
        double largest = 0.0;
        for (std::int64_t j = 0; j < ncand; ++j) {
            const double s = candidates[at(j)].vec[at(g + i)] * candidates[at(j)].vec[at(g + i)];
            if (s > largest) {
                largest = s;
                best = j;
            }
        }
        if (best < 0)
            assignment_error();
        held.push_back(std::move(candidates[at(best)]));
        candidates.erase(candidates.begin() + best);
        // With fewer modes than multipliers, one mode has to stand for several. If its components
        // on two multipliers are 0.5 and -0.5, both squares are 0.25, the second multiplier counts
        // as assigned too, and only one mode is held.
        if (cmult != k)
            for (std::int64_t i2 = 0; i2 < cmult; ++i2) {
                const double s = held.back().vec[at(g + i2)] * held.back().vec[at(g + i2)];
                if (std::fabs(s - largest) <= 1.0e-6)
                    assigned[at(i2)] = true;
            }
    }
    if (std::ssize(held) != k)
        assignment_error();
    std::vector<double> values(at(k));
    for (std::int64_t i = 0; i < k; ++i)
        values[at(i)] = held[at(i)].value;
    std::vector<std::int64_t> order(at(k));
    sortidx(k, values, order);
    auto put = [&](std::int64_t place, const Mode& mode) {
        b[at(place)] = mode.value;
        std::copy(mode.vec.begin(), mode.vec.end(), u.begin() + place * m);
    };
    // sortidx fills order with 1-based positions, hence the - 1.
    for (std::int64_t i = 0; i < k; ++i)
        put(i, held[at(order[at(i)] - 1)]);
    for (std::int64_t i = 0; i < std::ssize(candidates); ++i)
        put(k + i, candidates[at(i)]);
    if (print > 3) {
        const int iout = igetival("iout");
        io::writef(iout, "(/,'  ReOrdering Negative modes')");
        io::writef(iout, "('  Hessian Eigenvalues:')");
        for (std::int64_t i = 0; i < nfound; i += 6) {
            std::string line = " ";
            for (std::int64_t j = i; j < std::min(nfound, i + 6); ++j)
                line += io::edit_f(b[at(j)], 12, 6);
            io::write_line(iout, line);
        }
        io::writef(iout, "(/,'  Hessian Eigenvectors:')");
        printmat(nfound, m, nfound, u);
    }
}

// Three conditions must hold together: the largest gradient is below tolg, nfound equals nwanted,
// and either the largest displacement is below told or the energy change is below tole. A
// displacement still above told therefore does not prevent convergence once the energy has
// settled.
bool ConvCON(std::int64_t natoms, std::int64_t ntot, std::int64_t k, std::span<const std::string> names,
             std::span<const double> x, std::span<const double> d, std::span<const double> w, double energy,
             double eold, int print, double tolg, double told, double tole, std::int64_t nfound,
             std::int64_t nwanted)
{
    const int iout = igetival("iout");
    const std::int64_t q = 3 * ntot;
    if (print > 2) {
        cart_displacement_table(iout, natoms, names, x, d, w);
        io::writef(iout, "(/,21X,' Lagrange Multipliers for Constraints',/,"
                         "'       Constraint  Current Value    Gradient  ','Displacement   New Value')");
        for (std::int64_t i = 0; i < k; ++i)
            io::writef(iout, "(10X,I3,9X,F9.6,4X,F9.6,4X,F9.6,4X,F9.6)", i + 1, x[at(q + i)], w[at(q + i)],
                       d[at(q + i)], x[at(q + i)] + d[at(q + i)]);
    }
    double gmax = 0.0, dmax = 0.0;
    auto count = [&](std::int64_t i) {
        gmax = std::max(gmax, std::fabs(w[at(i)]));
        dmax = std::max(dmax, std::fabs(d[at(i)]));
    };
    for (std::int64_t i = 0; i < 3 * natoms; ++i)
        count(i);
    // The multipliers start at q, after the dummy atoms, whose coordinates stay out of both
    // maxima.
    for (std::int64_t i = 0; i < k; ++i)
        count(q + i);
    const double de = energy - eold;
    if (print >= 2)
        opt_convergence_table(iout, gmax, dmax, de, tolg, told, tole, nfound == nwanted);
    return gmax < tolg && (dmax < told || std::fabs(de) < tole) && nfound == nwanted;
}

// Runs one cycle: the Lagrangian gradient and bordered Hessian are built, reduced by the fixed
// coordinates and diagonalised, and the step from the modes is expanded again and tested. The
// caller must read converged as well as the status, because a converged cycle also returns step,
// with x not moved.
OptConStatus OPTCON(const OptStepControl& ctl, std::int64_t natoms, std::int64_t ndum, const ConstraintView& cons,
                    std::span<const std::string> names, std::span<double> x, std::int64_t nfixed,
                    std::span<const std::int32_t> fixflags, bool screen, const OptSymmetry& sym, int project,
                    double energy, double eold, std::span<const double> g, std::span<double> h, std::span<double> d,
                    OptHistory& hist, OscillationState& osc, double& rmsg, bool& converged)
{
    const int iout = igetival("iout");
    if (ctl.print > 1)
        io::writef(iout, "(/,'   Using Lagrange Multiplier Algorithm',/)");
    const std::int64_t c = cons.ncons;
    const std::int64_t ntot = natoms + ndum;
    // p counts the real coordinates, q adds the dummies, n adds the multipliers and m leaves out
    // the fixed coordinates. Three atoms, one dummy, one constraint and three fixed coordinates
    // give 9, 12, 13 and 10.
    const std::int64_t p = 3 * natoms, q = 3 * ntot, n = q + c, m = n - nfixed;
    converged = false;

    // Lagrangian gradient: energy gradient (zero on the dummy atoms) plus
    // sum lambda grad c, and the residuals in the multiplier part.
    std::vector<double> w(at(n), 0.0), bmat(at(q * c));
    std::copy_n(g.begin(), p, w.begin());
    ConGRAD(ntot, cons, 1, x, w, bmat);
    // Must run while d still holds the step of the previous cycle. After an interpolation x is
    // already moved, so the function returns without forming another step.
    ChkOSC(n, cons, ctl.print, ctl.tolg, energy, x, d, w, osc);
    if (osc.interpolated)
        return OptConStatus::step;

    if (hist.modevec.size() < at(m))
        hist.modevec.resize(at(m), 0.0);
    // The fixed coordinates are then as many as the dummies have, which is taken to mean that the
    // real atoms can translate and rotate freely, so those motions may be projected out of the
    // Hessian.
    const bool real_free = nfixed == 3 * ndum;
    std::vector<double> wr(at(m)), u(at(m * m)), b(at(m)), f(at(m)), dr(at(m));
    std::vector<double> wsym, hl(at(q * q)), hreal(at(p * p)), hsym(at(p * p)), hb(at(n * n)), work(at(p));
    double scale = 1.0;
    std::int64_t used = 0, nfound = 0, kept = 0, nwanted = 0;
    // Each pass rebuilds its arrays from w and h, because they are overwritten along the way. A
    // further pass happens only when FormSTEP fails and ScalHESS reports a factor other than 1.
    for (;;) {
        wsym = w;
        std::fill(hl.begin(), hl.end(), 0.0);
        for (std::int64_t j = 0; j < p; ++j)
            std::copy_n(h.begin() + j * p, p, hl.begin() + j * q);
        ConHESS(ntot, cons, 1, x, bmat, hl);
        symcart(natoms, sym.nop, sym.map, sym.ops, work, 1.0e-8, std::span<double>(wsym).first(at(p)));
        for (std::int64_t j = 0; j < p; ++j)
            std::copy_n(hl.begin() + j * q, p, hreal.begin() + j * p);
        SymHESS(natoms, sym.nop, sym.map, sym.ops, hreal, 1.0e-8, hsym);
        if (real_free) {
            if (project == 0) {
                if (ctl.print > 1)
                    io::writef(iout, "(/,' Projection of Translations/Rotations Skipped',' by Request')");
            } else {
                // A copy: the projection shifts the coordinates to their centroid
                // and back, which would move them by rounding.
                std::vector<double> centre(x.begin(), x.begin() + p);
                ProjHESS(natoms, centre, project, ctl.print, hsym);
            }
        }
        for (std::int64_t j = 0; j < p; ++j)
            std::copy_n(hsym.begin() + j * p, p, hl.begin() + j * q);
        BordHESS(q, c, hl, bmat, hb);
        if (nfixed > 0) {
            RmFIX(n, fixflags, wsym, hb, false, m, wr, u);
        } else {
            std::copy_n(wsym.begin(), m, wr.begin());
            std::copy_n(hb.begin(), m * m, u.begin());
        }
        if (ctl.print > 3) {
            io::writef(iout, real_free && project > 0 ? "(/,'   Hessian Matrix after Projection')"
                                                      : "(/,'   Hessian Matrix (unprojected)')");
            printmat(m, m, m, u);
        }
        diag_opt_hessian(m, u, b);
        used = EigHESS(m, c, ctl.print, u, b, screen, wr, 1.0e-8, kept);
        ChkEIG(used, 1.0e-4, 25.0, b);
        nfound = NumNEG(used, b);
        // There are more negative modes than the constraints account for, so those of the
        // constraints must be told apart. The multipliers are the last c of the m reduced
        // coordinates, hence the offset m - c.
        if (kept < nfound)
            ReOrdNEG(m - c, kept, m, nfound, b, u, ctl.print);
        // Each constraint kept brings one negative eigenvalue into the bordered Hessian, and a
        // transition state adds one: 2 constraints give 2 for a minimum and 3 for a transition
        // state.
        nwanted = kept + (ctl.ts ? 1 : 0);
        rmsg = rms(m, used, wr);
        std::fill(dr.begin(), dr.end(), 0.0);
        const int status =
            FormSTEP(ctl.cycle, used, m, kept, nfound, nwanted, hist.mode, ctl.print, u, b, wr, f, hist.modevec, dr);
        if (status == 0)
            break;
        ScalHESS(p, ctl.print, b, h, scale);
        // A factor of 1 means the Hessian was not rescaled, and another pass would fail in the
        // same way without end.
        if (scale == 1.0)
            return OptConStatus::no_step;
    }
    ChkSTEP(m, ctl.dmax, ctl.print, dr);
    std::vector<double> wfull(at(n), 0.0);
    if (nfixed > 0) {
        AddFIX(natoms, ndum, n, fixflags, dr, wr, d, wfull);
    } else {
        std::copy_n(dr.begin(), n, d.begin());
        std::copy_n(wr.begin(), n, wfull.begin());
    }
    converged = ConvCON(natoms, ntot, kept, names, x, d, wfull, energy, eold, ctl.print, ctl.tolg, ctl.told,
                        ctl.tole, nfound, nwanted);
    hist.gmax = std::max(largest_component(wfull, 3 * natoms),
                         largest_component(std::span<const double>(wfull).subspan(at(q)), kept));
    opt_cycle_line(ctl.cycle, energy, rmsg, rms(n, used, d), ctl.print);
    // Convergence takes precedence over the oscillation limit. On this return x has not been moved
    // by the current step.
    if (osc.interpolations >= 6 && !converged) {
        // On standard error too: the run ends unconverged with status 0,
        // as at the cycle limit.
        for (const int unit : {iout, 0})
            if (unit == 0 || iout != 0)
                io::writef(unit, "(/,' ** PERSISTENT OSCILLATORY BEHAVIOUR **',/,"
                                 "'    This is the best structure you are likely to get.',/,"
                                 "'    If unsatisfactory, try using the Penalty function',/,"
                                 "'    algorithm and then tidy up using Lagrange multipliers')");
        // Reported as what it is: the optimization stops without converging
        // and keeps its files, as at the cycle limit.
        return OptConStatus::stopped;
    }
    // Once converged, x stays at the geometry the gradient was computed for.
    if (!converged)
        opt_take_step(natoms, sym, n, d, x);
    return OptConStatus::step;
}

} // namespace zam
