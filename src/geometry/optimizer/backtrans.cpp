// Back-transformation to Cartesian coordinates (see backtrans.hpp).
#include "geometry/optimizer/backtrans.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/intgrad.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/zmatfile.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Finds Cartesian coordinates whose internal coordinates match a target. GetCART corrects the
// atoms through the inverse B-matrix, GetCARTR rebuilds them from pair distances with DMatCART,
// and GetCARTZ rebuilds them row by row from a Z-matrix. The three share one loop: make a
// geometry, recompute its primitives, project these through ut to qcur, let TestCONV compare with
// qtarget, and correct by the difference. They return 0 on convergence and a nonzero code
// otherwise. GetCART and GetCARTR may shorten the step, rewriting dq and qtarget, so the caller
// has to look at stepscale.
constexpr double back_tolerance = 5.0e-9;
// How much farther than its linear estimate a converged back-transformation
// may move the atoms (bohr: the slack keeps tiny steps, whose curvature terms
// are relatively large, from being refused).
constexpr double branch_factor = 3.0;
constexpr double branch_slack = 0.05;

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

double distance_to(std::span<const double> from, std::span<const double> to)
{
    // The length comes from `from`; `to` may be longer but not shorter.
    double sum = 0.0;
    for (std::size_t i = 0; i < from.size(); ++i)
        sum += (to[i] - from[i]) * (to[i] - from[i]);
    return std::sqrt(sum);
}

void halving_line(int iout, int iprnt)
{
    if (iprnt >= 3)
        io::writef(iout, "(' Sum of Squares increases - halving stepsize')");
}

void reduced_step_warning(int iout, double stepscale)
{
    io::writef(iout, "('**WARNING** Problems converging back-transformation',/,'  Stepsize reduced by factor of ',F12.6)",
               stepscale);
}

void cycles_exceeded(int iout, const char* routine)
{
    io::writef(iout, "(/,2X,'***ERROR*** Exceeded allowed number of iterative',' cycles in ',A)", std::string(routine));
}

// primval += ut dq (dense or sparse).
void step_to_primitives(std::int64_t nprim, std::int64_t nic, bool sparse_form, std::span<const double> ut,
                        const SparseUT& sparse, std::span<const double> dq, std::span<double> primval)
{
    // ut is stored by internal coordinate, nprim values for each, so entry i of coordinate k is at
    // k * nprim + i.
    if (!sparse_form) {
        for (std::int64_t k = 0; k < nic; ++k)
            for (std::int64_t i = 0; i < nprim; ++i)
                primval[at(i)] += ut[at(k * nprim + i)] * dq[at(k)];
        return;
    }
    // t runs on across the coordinates and must not restart with k. With nutc = {2, 1}, entries 0
    // and 1 belong to the first coordinate and entry 2 to the second. iutr holds 1-based primitive
    // numbers.
    std::int64_t t = 0;
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int32_t e = 0; e < sparse.nutc[at(k)]; ++e, ++t)
            primval[at(sparse.iutr[at(t)] - 1)] += sparse.utv[at(t)] * dq[at(k)];
}

} // namespace

void TestCONV(int cycle, std::int64_t n, std::span<const double> target, std::span<const double> current, double tol,
              int iprnt, double& rms, bool& converged)
{
    const int iout = igetival("iout");
    if (iprnt >= 5) {
        io::writef(iout, "(/,5X,'Iterative generation of Cartesian Coordinates')");
        io::writef(iout, "('     Internal   True Value     Estimate     Difference')");
    }
    double largest = n > 0 ? std::fabs(target[0] - current[0]) : 0.0;
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = target[at(i)] - current[at(i)];
        largest = std::max(largest, std::fabs(d));
        if (iprnt >= 5)
            io::writef(iout, "(5X,I5,2X,F12.8,2X,F12.8,2X,F12.8)", static_cast<long long>(i + 1), target[at(i)],
                       current[at(i)], d);
        sum += d * d;
    }
    // The callers watch this value for a rising error; an empty set gives 0 and avoids the
    // division.
    rms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    if (iprnt >= 3)
        io::writef(iout, "(5X,'Cycle: ',I3,'  Maximum deviation: ',F12.8,'  RMS deviation: ',F12.8)",
                   static_cast<long long>(cycle), largest, rms);
    // The largest deviation decides, not the RMS. Against a tolerance of 5e-9, deviations of 3e-9
    // and 6e-9 have an RMS near 4.7e-9 but do not count as converged.
    converged = largest < tol;
}

void UpdCART(std::int64_t natoms, std::int64_t nic, std::span<const double> binv, std::span<const double> qtarget,
             std::span<const double> qcur, std::span<double> xc)
{
    const std::int64_t n3 = 3 * natoms;
    for (std::int64_t k = 0; k < nic; ++k) {
        // The remaining error is applied rather than the original step. The inverse B-matrix is
        // linear in it, so one pass is exact only for small changes and the caller has to iterate.
        // binv holds 3 * natoms values per internal coordinate.
        const double d = qtarget[at(k)] - qcur[at(k)];
        for (std::int64_t a = 0; a < n3; ++a)
            xc[at(a)] += binv[at(k * n3 + a)] * d;
    }
}

int GetCART(std::int64_t natoms, std::int64_t nic, int iregen, std::span<double> qtarget, std::span<double> dq,
            const PrimList& prims, std::span<const double> primmask, std::span<double> torref,
            std::span<const double> ut, const SymOps& sym, double bskal, int iprnt, double& stepscale,
            std::span<double> xc, std::int64_t nmem)
{
    const std::int64_t n3 = 3 * natoms, nprim = prims.size();
    const std::int64_t demand = n3 + 3 * nic + 6 * natoms * nprim + 2 * nprim + 2 * nprim * nprim;
    // nmem is checked as a budget only; the working arrays below are vectors allocated here.
    if (nmem < demand)
        allocerr(8 * demand, 7, "GetCART");
    const int iout = igetival("iout");
    if (iprnt >= 2)
        io::writef(iout, "(/,' New Cartesian Coordinates Obtained by Inverse',' Iteration')");
    std::vector<double> q0(at(nic)), dq0(dq.begin(), dq.begin() + nic), xc0(xc.begin(), xc.begin() + n3);
    // q0 is the starting point, recovered as target minus step. Together with dq0 and xc0 it lets
    // a shortened attempt start again from the same place, so qtarget and dq must agree on entry.
    for (std::int64_t k = 0; k < nic; ++k)
        q0[at(k)] = qtarget[at(k)] - dq[at(k)];
    std::vector<double> b(at(n3 * nic)), binv(at(n3 * nic)), ginv(at(nic * nic)), primval(at(nprim)),
        qcur(at(nic)), work(at(n3));
    stepscale = 1.0;
    double rms = 1.0e6, previous = 0.0;
    // cycle counts through restarts and carries the overall limit, while since counts from the
    // last restart.
    int cycle = 0, since = 0;
    bool inversion_failed = false, converged_elsewhere = false;
    double first_move = 0.0;
    int ierr = 0;
    for (;;) {
        ++cycle;
        ++since;
        int bstatus = 0;
        // An iterate may carry a bend of a nearly linear chain through the
        // straight line, where the bend has no derivative: that is a step
        // the coordinates cannot take, as a singular B-matrix is, not the
        // end of the run; the caller can go on in Cartesian coordinates.
        const bool built = TryMakeBMAT(natoms, xc, prims, primmask, torref, true, true, 2, bskal, iprnt, nic, ut, b,
                                       primval, bstatus) == 0;
        // The B-matrix is symmetrised before it is inverted, and only where iregen is -1 and there
        // is more than the one operation.
        if (built && iregen == -1 && sym.ntrans > 1)
            SymBMAT(natoms, nic, sym.ntrans, sym.trans, sym.neqatm, b);
        // A B-matrix that could not be built gets the code -1 and so follows the same path as a
        // failed inversion.
        ierr = built ? InvBMAT(natoms, nic, iprnt, b, ginv, binv) : -1;
        if (ierr != 0) {
            // A failure at the full step is answered by one halving below. Once the step has been
            // shortened, a further failure ends the search. A nonzero return leaves xc at the last
            // iterate, so a caller that wants the starting geometry must keep its own copy.
            if (stepscale != 1.0) {
                io::writef(iout, built ? "(/,2X,'***ERROR*** Unable to Invert B-Matrix')"
                                       : "(/,2X,'***ERROR*** B-Matrix Construction Failed in <GetCART>',"
                                         "' - a Primitive Internal Coordinate is Ill-Conditioned')");
                return ierr;
            }
            inversion_failed = true;
        } else {
            AtVEC(nprim, nic, primval, ut, qcur);
            // Kept only for cycles that produced a new rms, because a failed inversion has none to
            // compare.
            previous = rms;
            bool converged = false;
            TestCONV(cycle, nic, qtarget, qcur, back_tolerance, iprnt, rms, converged);
            // Beside a nearly linear bend, torsions through it turn by a
            // large angle for a small move of the atoms: the iteration can
            // meet the step's internal values on another branch, far from
            // the start, at another molecule. A step of the right branch
            // moves the atoms about as far as its first, linear estimate.
            if (converged && since > 1 && distance_to(xc0, xc) > branch_factor * first_move + branch_slack)
                converged_elsewhere = true;
            else if (converged)
                break;
            // Restarts do not renew this allowance. Convergence is tested first, so a result found
            // in cycle 31 is still accepted.
            if (cycle > 30) {
                cycles_exceeded(iout, "GetCART");
                return -1;
            }
        }
        // The first three cycles of an attempt may get worse without penalty; from the fourth on,
        // a rising rms shortens the step.
        if ((rms > previous && since >= 4) || inversion_failed || converged_elsewhere) {
            // At 1/64 the comparison still fails and the step is halved once more, so 1/128 is the
            // last scale tried for a wrong branch.
            if (converged_elsewhere && stepscale < 1.0 / 64.0) {
                if (iprnt >= 1)
                    io::writef(iout, "(/,2X,'***ERROR*** Back-transformation Leaves the Branch of the Step',"
                                     "' in <GetCART>')");
                return -1;
            }
            stepscale *= 0.5;
            std::copy(xc0.begin(), xc0.end(), xc.begin());
            // Scaled from the saved step, so the factors do not compound. With q0 = 1.0, dq0 = 0.4
            // and a scale of 0.25, dq becomes 0.1 and the target 1.1. The caller's arrays thus
            // describe the step actually taken.
            for (std::int64_t k = 0; k < nic; ++k) {
                dq[at(k)] = dq0[at(k)] * stepscale;
                qtarget[at(k)] = q0[at(k)] + dq[at(k)];
            }
            // The next cycle copies this into previous, so the error of the abandoned attempt
            // cannot count against the new one.
            rms = 1.0e6;
            halving_line(iout, iprnt);
            inversion_failed = false;
            converged_elsewhere = false;
            since = 0;
            continue;
        }
        UpdCART(natoms, nic, binv, qtarget, qcur, xc);
        // Measured anew for each attempt, after its first update, which is why the branch test
        // waits for since > 1. A first move of 0.1 bohr allows 3 * 0.1 + 0.05 = 0.35 bohr in
        // total.
        if (since == 1)
            first_move = distance_to(xc0, xc);
        // Runs after first_move is taken, so that value reflects the linear estimate alone. The
        // operation count is raised to at least 1 for molecules given with ntrans of 0.
        symcart(natoms, std::max<std::int64_t>(sym.ntrans, 1), sym.neqatm, sym.trans, work, back_tolerance, xc);
    }
    if (stepscale != 1.0)
        reduced_step_warning(iout, stepscale);
    io::writef(iout, "(' Full backtransformation converged in',I4,' cycles')", static_cast<long long>(cycle));
    return 0;
}

// Embeds a full set of pair distances: squared distances become dot products about the centroid,
// and the leading eigenvectors of that matrix, scaled by the roots of their eigenvalues, are the
// coordinates. Distances fix neither orientation nor handedness, so xc may come out turned or
// mirrored against the old geometry. Returns -1 when a pair has no distance or an eigenvalue is
// clearly negative.
int DMatCART(std::int64_t natoms, const PrimList& prims, std::span<const double> dist, std::span<double> xc)
{
    const std::int64_t n = natoms;
    std::vector<double> d(at(n * n), 0.0);
    std::vector<char> set(at(n * n), 0);
    for (std::int64_t k = 1; k <= prims.size(); ++k) {
        const std::int64_t i = prims.atom(k, 1) - 1, j = prims.atom(k, 2) - 1;
        if (prims.type(k) != prim_invr || i == j)
            continue;
        const double d2 = dist[at(k - 1)] * dist[at(k - 1)];
        // Both triangles are filled because the row sums below read the full matrix.
        d[at(j * n + i)] = d[at(i * n + j)] = d2;
        set[at(j * n + i)] = set[at(i * n + j)] = 1;
    }
    // An atom pair without a distance would enter the embedding as 0.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < i; ++j)
            if (!set[at(j * n + i)])
                return -1;
    // The pair sum over n squared is subtracted from the row mean to give an atom's squared
    // distance from the centroid. Two atoms 2 apart have d = 4, s = 4/4 = 1 and centre = 4/2 - 1 =
    // 1 for both.
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < i; ++j)
            s += d[at(j * n + i)];
    s /= static_cast<double>(n * n);
    std::vector<double> centre(at(n));
    for (std::int64_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (std::int64_t j = 0; j < n; ++j)
            if (j != i)
                row += d[at(j * n + i)];
        centre[at(i)] = row / static_cast<double>(n) - s;
    }
    // Off the diagonal the cosine law gives the dot product of two position vectors. In the
    // two-atom case this is 0.5 * (1 + 1 - 4) = -1, the eigenvalues are 0 and 2, and the atoms
    // land at +1 and -1 on x.
    std::vector<double> m(at(n * n));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            m[at(j * n + i)] = i == j ? centre[at(i)] : 0.5 * (centre[at(i)] + centre[at(j)] - d[at(j * n + i)]);
    std::vector<double> eig(at(n)), work(at(n * n));
    // From here on m is read as the eigenvectors, one after another, with eig in ascending order.
    lapdiag(m, n, work, eig);
    // The floor of 1 keeps the tolerance below from shrinking to nothing for very small
    // geometries.
    const double largest = std::max(std::fabs(eig[at(n - 1)]), 1.0);
    for (int axis = 0; axis < 3; ++axis) {
        const std::int64_t e = n - 1 - axis; // x from the largest eigenvalue
        // With fewer than three atoms e goes below 0, and that axis is filled with zeros.
        double lambda = e >= 0 ? eig[at(e)] : 0.0;
        // A clearly negative eigenvalue: the distances are not those of any
        // geometry in three dimensions.
        if (lambda < -1.0e-8 * largest)
            return -1;
        // What remains below 0 here is rounding noise, common for planar or linear molecules, and
        // would make the root undefined.
        lambda = std::max(lambda, 0.0);
        for (std::int64_t a = 0; a < n; ++a)
            xc[at(3 * a + axis)] = e >= 0 ? std::sqrt(lambda) * m[at(e * n + a)] : 0.0;
    }
    return 0;
}

int GetCARTR(std::int64_t natoms, std::int64_t nic, std::span<double> qtarget, std::span<double> dq,
             const PrimList& prims, std::span<double> primmask, std::span<double> torref, std::span<const double> ut,
             double bskal, int iprnt, std::span<double> primval, double& stepscale, std::span<double> xc,
             std::int64_t nmem)
{
    const std::int64_t nprim = prims.size();
    memcheck(nmem, 3 * nic + 2 * nprim + 2 * natoms * natoms + 39 * natoms, 8, "GetCARTR");
    const int iout = igetival("iout");
    // The caller's mask is overwritten, so every primitive is active from here on.
    std::fill_n(primmask.begin(), nprim, 1.0);
    stepscale = 1.0;
    if (iprnt >= 2)
        io::writef(iout, "(/,' New Cartesian Coordinates Obtained by Distance',' Matrix algorithm')");
    // primval is changed in the loop, so its starting values are saved too; a shortened attempt
    // has to start from them.
    std::vector<double> q0(at(nic)), dq0(dq.begin(), dq.begin() + nic), pv0(primval.begin(), primval.begin() + nprim);
    for (std::int64_t k = 0; k < nic; ++k)
        q0[at(k)] = qtarget[at(k)] - dq[at(k)];
    std::vector<double> dist(at(nprim)), qcur(at(nic)), bprim(at(3 * natoms * nprim));
    double rms = 1.0e6;
    int cycle = 0, since = 0;
    for (;;) {
        ++cycle;
        ++since;
        // The first pass adds the whole step, later passes only the remaining error left in dq at
        // the end of the loop.
        step_to_primitives(nprim, nic, false, ut, {}, dq, primval);
        // The primitives are bskal / r: the distance is bskal / value.
        for (std::int64_t i = 0; i < nprim; ++i)
            dist[at(i)] = bskal / primval[at(i)];
        // xc is built afresh in each cycle; its earlier values play no part.
        if (DMatCART(natoms, prims, dist, xc) != 0) {
            io::writef(iout, "(/,2X,'***ERROR*** Distances do not Embed in Three Dimensions in',' <GetCARTR>')");
            return -1;
        }
        // Replaces the stepped primitives by those of the embedded geometry, because an arbitrary
        // set of distances need not fit any three-dimensional one. The next correction then starts
        // from values that belong together.
        if (MakeBPRIM(natoms, xc, prims, primmask, torref, true, false, 2, bskal, 0, bprim, primval) != 0) {
            io::writef(iout, "(/,2X,'***ERROR*** Primitive not Defined at New Geometry in',' <GetCARTR>')");
            return -1;
        }
        AtVEC(nprim, nic, primval, ut, qcur);
        const double previous = rms;
        bool converged = false;
        TestCONV(cycle, nic, qtarget, qcur, back_tolerance, iprnt, rms, converged);
        if (rms > previous && since >= 4) {
            stepscale *= 0.5;
            std::copy(pv0.begin(), pv0.end(), primval.begin());
            // Same rescaling as in GetCART, but the restart goes through primval instead of xc.
            for (std::int64_t k = 0; k < nic; ++k) {
                dq[at(k)] = dq0[at(k)] * stepscale;
                qtarget[at(k)] = q0[at(k)] + dq[at(k)];
            }
            rms = 1.0e6;
            halving_line(iout, iprnt);
            since = 0;
            continue;
        }
        if (converged) {
            if (stepscale != 1.0) {
                reduced_step_warning(iout, stepscale);
                // The loop has been using dq for the remaining error, so the shortened step has to
                // be rebuilt from dq0.
                for (std::int64_t k = 0; k < nic; ++k)
                    dq[at(k)] = dq0[at(k)] * stepscale;
            }
            io::writef(iout, "(' distance matrix converged in ',I4,' cycles')", static_cast<long long>(cycle));
            return 0;
        }
        if (cycle > 999) {
            cycles_exceeded(iout, "GetCARTR");
            return -1;
        }
        for (std::int64_t k = 0; k < nic; ++k)
            dq[at(k)] = qtarget[at(k)] - qcur[at(k)];
    }
}

// Sets mapsym(j) to the number of an earlier equivalent primitive, negated for a torsion of
// opposite sign; 0 means that no earlier partner was found.
void GetSymPrim(std::int64_t natoms, const PrimList& prims, const SymOps& sym, std::span<const double> primval,
                std::span<std::int32_t> mapsym)
{
    const std::int64_t nprim = prims.size();
    std::vector<std::int32_t> icls(at(natoms), 0);
    std::fill_n(mapsym.begin(), nprim, 0);
    // Puts each atom in the class of the lowest-numbered atom an operation takes it to; a class
    // once set is kept. If the identity is followed by an operation swapping atoms 2 and 3, the
    // classes are 1, 2, 2.
    for (std::int64_t i = 1; i <= natoms; ++i)
        for (std::int64_t k = 0; k < sym.ntrans; ++k)
            for (std::int64_t j = i; j <= natoms; ++j)
                if (icls[at(j - 1)] == 0 && sym.neqatm[at(k * natoms + j - 1)] == i)
                    icls[at(j - 1)] = static_cast<std::int32_t>(i);
    const auto cls = [&](std::int64_t p, int slot) { return icls[at(prims.atom(p, slot) - 1)]; };
    for (std::int64_t i = 1; i <= nprim; ++i) {
        const std::int32_t type = prims.type(i);
        // Inverse distances are not handled, so a list holding them must not be passed in.
        if (type != prim_stre && type != prim_bend && type != prim_tors) {
            io::writef(igetival("iout"), "(/,2X,'***ERROR*** Unknown primitive type in <GetSymPrim>')");
            progexit(9);
        }
        const double vi = primval[at(i - 1)];
        for (std::int64_t j = i + 1; j <= nprim; ++j) {
            if (prims.type(j) != type || mapsym[at(j - 1)] != 0)
                continue;
            const double vj = primval[at(j - 1)];
            if (type == prim_stre) {
                // Values are compared exactly, so primval has to come from a geometry whose
                // equivalent primitives agree to the last bit. The two atoms may match in either
                // order.
                if (vi == vj && ((cls(i, 1) == cls(j, 1) && cls(i, 2) == cls(j, 2)) ||
                                 (cls(i, 1) == cls(j, 2) && cls(i, 2) == cls(j, 1))))
                    mapsym[at(j - 1)] = static_cast<std::int32_t>(i);
            } else if (type == prim_bend) {
                // Slot 3 is the apex of the bend and has to match itself; just the two end atoms
                // may be exchanged.
                if (vi == vj && cls(i, 3) == cls(j, 3) &&
                    ((cls(i, 1) == cls(j, 1) && cls(i, 2) == cls(j, 2)) ||
                     (cls(i, 1) == cls(j, 2) && cls(i, 2) == cls(j, 1))))
                    mapsym[at(j - 1)] = static_cast<std::int32_t>(i);
            } else if (std::fabs(vi) == std::fabs(vj)) {
                const bool same = cls(i, 1) == cls(j, 1) && cls(i, 2) == cls(j, 2) && cls(i, 3) == cls(j, 3) &&
                                  cls(i, 4) == cls(j, 4);
                // A torsion read from its other end has the same value, so the fully reversed
                // order counts as a match.
                const bool reversed = cls(i, 1) == cls(j, 4) && cls(i, 2) == cls(j, 3) && cls(i, 3) == cls(j, 2) &&
                                      cls(i, 4) == cls(j, 1);
                // Magnitudes are equal here, so the sum tells the signs apart: 1.2 and 1.2 give
                // 2.4 and map to i, 1.2 and -1.2 give 0 and map to -i.
                if (same || reversed)
                    mapsym[at(j - 1)] = static_cast<std::int32_t>(std::fabs(vi + vj) >= 1.0e-6 ? i : -i);
            }
        }
    }
}

void ReordCART(std::int64_t natoms, std::span<const std::int32_t> izord, std::span<const double> rows,
               std::span<double> xc)
{
    // izord names the 1-based atom each row belongs to: with {3, 1, 2} the first row goes to atom
    // 3. rows and xc must not overlap, since targets are written before later rows are read.
    for (std::int64_t k = 0; k < natoms; ++k)
        for (int q = 0; q < 3; ++q)
            xc[at(3 * (izord[at(k)] - 1) + q)] = rows[at(3 * k + q)];
}

void PrimToZ(std::int64_t natoms, std::span<const double> primval, std::span<const std::int32_t> izprim,
             std::span<double> zrowval)
{
    // izprim runs through the columns one after another, and column c starts at row c + 1. Four
    // atoms use 3 + 2 + 1 = 6 entries. Cells before those rows are not written and keep what the
    // caller put there.
    std::int64_t next = 0;
    for (int column = 1; column <= 3; ++column)
        for (std::int64_t r = column + 1; r <= natoms; ++r)
            zrowval[at((column - 1) * natoms + r - 1)] = primval[at(izprim[at(next++)] - 1)];
}

int GetCARTZ(std::int64_t natoms, std::int64_t nic, int iregen, std::span<const double> qtarget,
             std::span<double> dq, const PrimList& prims, std::span<double> primmask, std::span<double> torref,
             std::span<const double> ut, const SparseUT& sparse, const SymOps& sym, int iprnt,
             std::span<double> primval, const ZMatSelection& zsel, int izstat, std::span<double> xc, std::int64_t nmem)
{
    const std::int64_t nprim = prims.size();
    const std::int64_t demand = 7 * natoms + std::max(3 * natoms, nprim) + (sym.ntrans > 1 ? nprim : 0);
    if (nmem < demand)
        allocerr(8 * demand, 8, "GetCARTZ");
    const int iout = igetival("iout");
    std::fill_n(primmask.begin(), nprim, 1.0);
    std::vector<std::int32_t> mapsym(at(nprim), 0);
    // Done before any step is added, because the exact comparison needs the primitives of the
    // starting geometry. Without symmetry mapsym stays unused.
    if (sym.ntrans > 1)
        GetSymPrim(natoms, prims, sym, primval, mapsym);
    if (iprnt >= 2)
        io::writef(iout, "(/,' New Cartesian Coordinates Obtained by Z-Matrix',' Construction')");
    std::vector<double> zrowval(at(3 * natoms), 0.0), rows(at(3 * natoms)), qcur(at(nic)), bprim(at(3 * natoms * nprim));
    for (int cycle = 1;; ++cycle) {
        // iregen of -1 selects the sparse form here and again in the projection below; the two
        // choices have to agree.
        step_to_primitives(nprim, nic, iregen == -1, ut, sparse, dq, primval);
        PrimToZ(natoms, primval, zsel.izprim, zrowval);
        if (ZtoCART(natoms, zrowval, zsel.iz, rows) != 0)
            return -1;
        // ZtoCART delivers atoms in Z-matrix order, which izstat marks as differing from the
        // molecule's own.
        if (izstat != 0)
            ReordCART(natoms, zsel.izord, rows, xc);
        else
            std::copy(rows.begin(), rows.end(), xc.begin());
        // Only primitives named in izprim shaped the rows. The others follow from the new
        // geometry, so all are recomputed before the comparison and an error can remain to be
        // iterated away.
        if (MakeBPRIM(natoms, xc, prims, primmask, torref, true, false, 2, 1.0, 0, bprim, primval) != 0) {
            io::writef(iout, "(/,2X,'***ERROR*** Primitive not Defined at New Geometry in',' <GetCARTZ>')");
            return -1;
        }
        // Has to precede the projection, so that qcur is formed from the paired values.
        if (sym.ntrans > 1)
            SymPAIR(nprim, mapsym, primval);
        if (iregen == -1)
            S_AtVEC(nic, primval, sparse, qcur);
        else
            AtVEC(nprim, nic, primval, ut, qcur);
        // The rms is not used to shorten the step here, so a diverging iteration runs on until the
        // cycle limit returns -1.
        double rms = 0.0;
        bool converged = false;
        TestCONV(cycle, nic, qtarget, qcur, back_tolerance, iprnt, rms, converged);
        if (converged) {
            io::writef(iout, "(' z-matrix converged in ',I4,' cycles')", static_cast<long long>(cycle));
            return 0;
        }
        if (cycle > 30) {
            cycles_exceeded(iout, "GetCARTZ");
            return -1;
        }
        // dq now holds the remaining error for the next pass, no longer the caller's step.
        for (std::int64_t k = 0; k < nic; ++k)
            dq[at(k)] = qtarget[at(k)] - qcur[at(k)];
    }
}

} // namespace zam
