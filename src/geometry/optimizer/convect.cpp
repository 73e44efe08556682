// Constraint vectors and the conjugate-gradient internal gradient (see
// convect.hpp).
#include "geometry/optimizer/convect.hpp"

#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Turns geometry constraints into vectors over the primitive coordinates, and solves for the
// internal gradient by conjugate gradients. ConVECT keeps two matrices in step: v has the
// constraint vectors as given and w their projections onto the optimization space. Groups are
// found on w, and both matrices are compacted towards the front as groups form. CONJUGATE does not
// call ConVECT; the two share the convention that matrices are stored column by column in flat
// spans.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

} // namespace

// Element i of vector k is at k * np + i in both v and w. The first constraint opens group 1
// unconditionally, so nc must be at least 1.
std::int64_t ConVECT(std::int64_t m, std::int64_t np, std::int64_t nc, std::span<const std::int32_t> prims,
                     std::span<const std::int32_t> ncomp, std::span<const double> coefs,
                     std::span<const std::int32_t> comp_prims, std::span<const double> u, double tol, int print,
                     std::span<std::int32_t> flags, std::span<double> v, std::span<double> w)
{
    const int iout = igetival("iout");
    if (print >= 3)
        io::writef(iout, "(/,' Constructing Initial Set of Constraint Vectors')");
    std::fill_n(v.begin(), np * nc, 0.0);
    // Two cursors walk the composite data: composite counts the composites met so far, component
    // is where the current one's terms start. With ncomp = {2, 3} the second composite reads terms
    // 2 to 4, so composites must be stored in the order their zeros appear in prims.
    std::int64_t composite = 0, component = 0;
    for (std::int64_t k = 0; k < nc; ++k) {
        const std::int32_t prim = prims[at(k)];
        if (prim != 0) {
            v[at(k * np + prim - 1)] = 1.0;
            continue;
        }
        const std::int64_t count = ncomp[at(composite++)];
        double norm = 0.0;
        for (std::int64_t q = 0; q < count; ++q)
            norm += coefs[at(component + q)] * coefs[at(component + q)];
        norm = std::sqrt(norm);
        // Coefficients 3 and 4 have norm 5 and are stored as 0.6 and 0.8. The test on norm leaves
        // a composite with all-zero coefficients as a zero column instead of dividing by zero.
        for (std::int64_t q = 0; q < count && norm > 0.0; ++q)
            v[at(k * np + comp_prims[at(component + q)] - 1)] = coefs[at(component + q)] / norm;
        component += count;
    }
    std::fill_n(w.begin(), np * nc, 0.0);
    // Sums (v_k . u_j) u_j over the columns of u, which is the orthogonal projection because those
    // columns are orthonormal.
    for (std::int64_t k = 0; k < nc; ++k)
        for (std::int64_t j = 0; j < m; ++j) {
            double overlap = 0.0;
            for (std::int64_t i = 0; i < np; ++i)
                overlap += v[at(k * np + i)] * u[at(j * np + i)];
            for (std::int64_t i = 0; i < np; ++i)
                w[at(k * np + i)] += overlap * u[at(j * np + i)];
        }
    if (print >= 6) {
        io::writef(iout, "(' Projected Constraint Vectors')");
        printmat(nc, np, nc, w);
    }
    // A flag of 0 means not yet in a group; the loop below ends when no zero is left.
    std::fill_n(flags.begin(), nc, 0);
    flags[0] = 1;
    std::int64_t group = 1; // 1-based; its vectors are in column group
    for (;;) {
        const std::int64_t lead = group - 1;
        for (std::int64_t l = group; l < nc; ++l) {
            if (flags[at(l)] != 0)
                continue;
            bool same = true;
            for (std::int64_t i = 0; i < np && same; ++i)
                same = std::fabs(std::fabs(w[at(lead * np + i)]) - std::fabs(w[at(l * np + i)])) <= tol;
            if (!same)
                continue;
            // The sign is read from the leader's first component above tol. A leader without one
            // has no sign to compare, so it absorbs nobody and near-zero constraints each keep a
            // group of their own.
            std::int64_t first = -1;
            for (std::int64_t i = 0; i < np && first < 0; ++i)
                if (std::fabs(w[at(lead * np + i)]) > tol)
                    first = i;
            if (first < 0)
                continue;
            const bool plus = std::fabs(w[at(lead * np + first)] - w[at(l * np + first)]) <= tol;
            flags[at(l)] = static_cast<std::int32_t>(plus ? group : -group);
        }
        bool leader_seen = false;
        for (std::int64_t l = 0; l < nc; ++l) {
            if (std::abs(flags[at(l)]) != group)
                continue;
            // The first flag of this group belongs to the leader itself, whose vector is already
            // in column lead; adding it again would count it twice.
            if (!leader_seen) {
                leader_seen = true;
                continue;
            }
            const double sign = flags[at(l)] > 0 ? 1.0 : -1.0;
            for (std::int64_t i = 0; i < np; ++i) {
                // A partner of opposite sign is subtracted, so the two reinforce each other: 0.6
                // and -0.6 give 1.2, not 0. The sum is not averaged; w is normalised at the end, v
                // stays a plain sum.
                v[at(lead * np + i)] += sign * v[at(l * np + i)];
                w[at(lead * np + i)] += sign * w[at(l * np + i)];
            }
        }
        std::int64_t next = -1;
        for (std::int64_t l = group; l < nc && next < 0; ++l)
            if (flags[at(l)] == 0)
                next = l;
        if (next < 0)
            break;
        flags[at(next)] = static_cast<std::int32_t>(group + 1);
        // Overwriting column group loses nothing: it is either next itself or already added to its
        // leader, since next is the first unassigned one. With flags {1, 1, 0}, column 2 moves
        // into column 1 and the flags become {1, 1, 2}.
        std::copy_n(w.begin() + next * np, np, w.begin() + group * np);
        std::copy_n(v.begin() + next * np, np, v.begin() + group * np);
        ++group;
    }
    for (std::int64_t j = 0; j < group; ++j) {
        double len2 = 0.0;
        for (std::int64_t i = 0; i < np; ++i)
            len2 += w[at(j * np + i)] * w[at(j * np + i)];
        const double length = std::sqrt(len2);
        // A constraint the optimization space cannot express keeps its
        // (near-)zero vector, which SCHMIDT then drops. Its projection is
        // round-off: a coordinate the symmetry of the geometry has taken out
        // of the space, such as the torsion of a planar molecule whose point
        // group was found at a less symmetric start. Normalised, that noise
        // would pass for a constraint direction inside the space and take
        // the place of an active coordinate. The tolerance bounds the
        // length: a short projection above it is a direction of the space.
        if (length >= tol) {
            for (std::int64_t i = 0; i < np; ++i)
                w[at(j * np + i)] /= length;
            continue;
        }
        // The optimization will not hold it: the user must hear so.
        if (print >= 1)
            for (std::int64_t k = 0; k < nc; ++k)
                if (std::abs(flags[at(k)]) == j + 1)
                    io::writef(iout, "('**WARNING** Constraint ',I3,' has no component in the optimization',"
                                     "' space (projection ',1PE9.2,') - it is dropped')",
                               k + 1, length);
    }
    // The count includes groups whose projection fell below tol; their columns of w are left
    // unnormalised.
    return group;
}

// B B^T is applied through apply_g alone, so the np x np matrix is never stored. x is updated in
// place and holds the last iterate when the cycle limit is passed.
bool CONJUGATE(std::int64_t na, std::int64_t np, std::span<const double> bt, std::span<const double> bmat,
               std::span<const double> b, std::span<const double> c, std::span<double> x, double tol, int limit,
               int print)
{
    const int iout = igetival("iout");
    const std::int64_t ncart = 3 * na;
    std::vector<double> p(at(np)), r(at(np)), q(at(np)), z(at(np)), t(at(ncart));
    // Checked before x is touched. A zero row of B makes the same row of B B^T zero, so the system
    // says nothing about that unknown; a non-finite c would spread through z and p into x.
    for (std::int64_t i = 0; i < np; ++i) {
        double row = 0.0;
        for (std::int64_t k = 0; k < ncart; ++k)
            row += bmat[at(k * np + i)] * bmat[at(k * np + i)];
        if (row == 0.0 || !std::isfinite(c[at(i)]))
            return true;
    }
    // q := B (B^T v), never forming B B^T.
    auto apply_g = [&](std::span<const double> vec, std::span<double> out) {
        // t is shared between calls and accumulates, so it must be cleared here. Using bt for the
        // first product and bmat for the second lets both inner loops run over contiguous memory.
        std::fill(t.begin(), t.end(), 0.0);
        for (std::int64_t i = 0; i < np; ++i)
            for (std::int64_t k = 0; k < ncart; ++k)
                t[at(k)] += bt[at(i * ncart + k)] * vec[at(i)];
        std::fill_n(out.begin(), np, 0.0);
        for (std::int64_t k = 0; k < ncart; ++k)
            for (std::int64_t i = 0; i < np; ++i)
                out[at(i)] += bmat[at(k * np + i)] * t[at(k)];
    };
    apply_g(x, q);
    double rho = 0.0;
    for (std::int64_t i = 0; i < np; ++i) {
        r[at(i)] = b[at(i)] - q[at(i)];
        z[at(i)] = c[at(i)] * r[at(i)];
        p[at(i)] = z[at(i)];
        rho += r[at(i)] * z[at(i)];
    }
    // rho is r.z; a value this small is taken to mean that the start vector already solves the
    // system. x is returned unchanged, and a division of zero by zero is avoided.
    if (std::fabs(rho) < 1.0e-30)
        return false;
    for (int cycle = 1;; ++cycle) {
        apply_g(p, q);
        double pq = 0.0;
        for (std::int64_t i = 0; i < np; ++i)
            pq += p[at(i)] * q[at(i)];
        if (pq == 0.0)
            return true;
        // For a single equation 4x = 8 with c = 0.25 and x = 0: r = 8, z = p = 2, rho = 16, q = 8
        // and pq = 16, so alpha = 1 and x = 2 with no residual left.
        const double alpha = rho / pq;
        double dmax = 0.0, sum2 = 0.0;
        for (std::int64_t i = 0; i < np; ++i) {
            x[at(i)] += alpha * p[at(i)];
            // The residual is carried along by this recurrence, not recomputed from x, and the
            // convergence test relies on it.
            r[at(i)] -= alpha * q[at(i)];
            dmax = std::max(dmax, std::fabs(r[at(i)]));
            sum2 += r[at(i)] * r[at(i)];
        }
        const double rms = std::sqrt(sum2 / static_cast<double>(np));
        if (print >= 3)
            io::writef(iout, "(5X,'Cycle: ',I3,'  Maximum deviation: ',F12.8,'  RMS deviation: ',F12.8)", cycle, dmax,
                       rms);
        // The largest component decides; the RMS value is for printing.
        if (dmax < tol) {
            io::writef(iout, "(' Gradient converged in',I4,' cycles')", cycle);
            return false;
        }
        // Tested after the step and the convergence check, so a limit of 10 fails at the end of
        // cycle 11.
        if (cycle > limit) {
            io::writef(iout, "(/,2X,'***ERROR*** Exceeded allowed number of iterative',' cycles in <CONJUGATE>')");
            return true;
        }
        double rho_new = 0.0;
        for (std::int64_t i = 0; i < np; ++i) {
            z[at(i)] = c[at(i)] * r[at(i)];
            rho_new += z[at(i)] * r[at(i)];
        }
        // Needs the old rho, which is replaced after the new direction is formed. The beta term
        // keeps that direction conjugate to the previous one with respect to B B^T.
        const double beta = rho_new / rho;
        for (std::int64_t i = 0; i < np; ++i)
            p[at(i)] = z[at(i)] + beta * p[at(i)];
        rho = rho_new;
    }
}

} // namespace zam
