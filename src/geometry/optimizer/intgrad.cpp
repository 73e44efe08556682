// Internal gradient, generalized inverse and the sparse coordinate mode
// (see intgrad.hpp).
#include "geometry/optimizer/intgrad.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/convect.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primfc.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Bound on the largest absolute residual component, not on the error of the solution. The dense
// and the sparse solver are both given it, so their results stay comparable.
constexpr double grad_tolerance = 5.0e-9;
constexpr int grad_cycles = 999;

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

// Preconditioned conjugate gradients on (M M^t) x = rhs with the operator
// given as apply(v, out); the iteration and its lines as the dense solver's.
template <class Apply>
int sparse_cg(std::int64_t n, Apply apply, std::span<const double> rhs, std::span<const double> pre,
              std::span<double> x, int iprnt)
{
    const int iout = igetival("iout");
    std::vector<double> r(at(n)), z(at(n)), p(at(n)), q(at(n));
    // x comes in as a starting guess, so the first residual is rhs minus the operator applied to
    // it. Callers must therefore fill x before the call.
    apply(x, q);
    double rho = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        r[at(i)] = rhs[at(i)] - q[at(i)];
        z[at(i)] = pre[at(i)] * r[at(i)];
        p[at(i)] = z[at(i)];
        rho += r[at(i)] * z[at(i)];
    }
    // A start that already solves the system, or a zero right-hand side with a zero start, ends
    // here with success and no message. Going on would divide by a vanishing pq.
    if (std::fabs(rho) < 1.0e-30)
        return 0;
    for (int cycle = 1;; ++cycle) {
        apply(p, q);
        double pq = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            pq += p[at(i)] * q[at(i)];
        // Without curvature along p there is no step length, so the solve stops with -1 and prints
        // nothing. x keeps the last iterate.
        if (pq == 0.0)
            return -1;
        const double alpha = rho / pq;
        double largest = 0.0, sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            // x and r move together, so r follows the residual without a second application of the
            // operator in the cycle.
            x[at(i)] += alpha * p[at(i)];
            r[at(i)] -= alpha * q[at(i)];
            largest = std::max(largest, std::fabs(r[at(i)]));
            sum += r[at(i)] * r[at(i)];
        }
        if (iprnt >= 3)
            io::writef(iout, "(5X,'Cycle: ',I3,'  Maximum deviation: ',F12.8,'  RMS deviation: ',F12.8)",
                       static_cast<long long>(cycle), largest, std::sqrt(sum / static_cast<double>(n)));
        if (largest < grad_tolerance) {
            io::writef(iout, "(' Gradient converged in',I4,' cycles')", static_cast<long long>(cycle));
            return 0;
        }
        // Tested after the update and after the convergence check, so cycle 1000 is still carried
        // out and may still converge before the limit applies.
        if (cycle > grad_cycles) {
            io::writef(iout, "(/,2X,'***ERROR*** Exceeded allowed number of iterative',' cycles in <S_CONJUGATE>')");
            return -1;
        }
        double rho_new = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            z[at(i)] = pre[at(i)] * r[at(i)];
            rho_new += z[at(i)] * r[at(i)];
        }
        // The ratio of new to old rho keeps the next direction conjugate to the previous ones. rho
        // must therefore be replaced only after beta has been formed.
        const double beta = rho_new / rho;
        for (std::int64_t i = 0; i < n; ++i)
            p[at(i)] = z[at(i)] + beta * p[at(i)];
        rho = rho_new;
    }
}

// Called without regard to iprnt or the solver status, so the listing also appears after a failed
// solve and then shows the last iterate.
void print_gradient(const char* which, std::int64_t nic, std::span<const double> g)
{
    const int iout = igetival("iout");
    io::write_line(iout, std::string(" gradient from ") + which + " transformation is:");
    for (std::int64_t k = 0; k < nic; ++k)
        io::writef(iout, "(1X,I4,F13.7)", static_cast<long long>(k + 1), g[at(k)]);
}

// out(k) = sum over the row form of coordinate k of value v(component):
// B^t v; and y(component) = sum over its column form of value x(coord): B x.
void bt_times(const SparseB& b, std::int64_t nic, std::span<const double> v, std::span<double> out)
{
    // Entries of coordinate k occupy the half-open range row_start[k] to row_start[k + 1], so an
    // empty coordinate yields 0. The stored component numbers are 1-based, hence the -1 when v is
    // read.
    for (std::int64_t k = 0; k < nic; ++k) {
        double s = 0.0;
        for (std::int64_t t = b.row_start[at(k)]; t < b.row_start[at(k + 1)]; ++t)
            s += b.row_value[at(t)] * v[at(b.row_cart[at(t)] - 1)];
        out[at(k)] = s;
    }
}

void b_times(const SparseB& b, std::int64_t n3, std::span<const double> x, std::span<double> out)
{
    // Uses the column form, so each output component is finished in one pass and out needs no
    // clearing beforehand.
    for (std::int64_t a = 0; a < n3; ++a) {
        double s = 0.0;
        for (std::int64_t t = b.col_start[at(a)]; t < b.col_start[at(a + 1)]; ++t)
            s += b.col_value[at(t)] * x[at(b.col_coord[at(t)] - 1)];
        out[at(a)] = s;
    }
}

} // namespace

int IntGRAD(std::int64_t natoms, std::int64_t n, std::span<const double> b, std::span<const double> gc, int iprnt,
            std::span<double> vint2)
{
    const std::int64_t n3 = 3 * natoms;
    // CONJUGATE receives both b and its transpose bt, where bt stores the n coordinates of one
    // Cartesian component next to each other.
    std::vector<double> rhs(at(n)), pre(at(n)), bt(at(n * n3));
    for (std::int64_t k = 0; k < n; ++k) {
        double s = 0.0, norm = 0.0;
        for (std::int64_t a = 0; a < n3; ++a) {
            s += b[at(k * n3 + a)] * gc[at(a)];
            norm += b[at(k * n3 + a)] * b[at(k * n3 + a)];
            bt[at(a * n + k)] = b[at(k * n3 + a)];
        }
        rhs[at(k)] = s;
        // The preconditioner is the inverse diagonal of B^t B. A column of b must have a non-zero
        // element, since its squared length is the divisor.
        pre[at(k)] = 1.0 / norm;
        // Starting guess that would be exact if the columns of b were orthogonal. A column (2, 0,
        // 0) with gc = (6, 0, 0) gives s = 12, norm = 4 and a start of 3.
        vint2[at(k)] = pre[at(k)] * s;
    }
    if (iprnt >= 3)
        io::writef(igetival("iout"), "(/,5X,'Iterative generation of Internal Gradient')");
    return CONJUGATE(natoms, n, b, bt, rhs, pre, vint2, grad_tolerance, grad_cycles, iprnt) ? -1 : 0;
}

int GenINV(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, int iprnt, std::span<double> ginv)
{
    const int iout = igetival("iout");
    const std::int64_t n3 = 3 * natoms, np = prims.size();
    if (iprnt >= 5)
        io::writef(iout, "(/,' Constructing Generalized Inverse')");
    // A mask of ones and a scale of 1.0 put the primitives in unweighted, and the torsion
    // reference array is local, so nothing the caller holds is changed.
    std::vector<double> mask(at(np), 1.0), torref(at(np)), primval(at(np)), bprim(at(n3 * np));
    if (MakeBPRIM(natoms, xc, prims, mask, torref, false, true, 0, 1.0, iprnt, bprim, primval) != 0)
        return -1;
    // Element (i, j) is the dot product of two primitive columns, so G is symmetric and has no
    // negative eigenvalues apart from rounding.
    std::vector<double> g(at(np * np));
    for (std::int64_t i = 0; i < np; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::int64_t a = 0; a < n3; ++a)
                s += bprim[at(i * n3 + a)] * bprim[at(j * n3 + a)];
            g[at(i * np + j)] = g[at(j * np + i)] = s;
        }
    if (iprnt >= 7) {
        io::writef(6, "(/,' B*B(t) Matrix')");
        printmat(np, np, np, g);
    }
    // Checked before the diagonaliser runs, because a NaN or infinity in G would spread into the
    // eigenvalues and make the count of zeros below meaningless.
    if (!std::all_of(g.begin(), g.end(), [](double v) { return std::isfinite(v); })) {
        io::writef(iout, "(/,2X,'***ERROR*** Unable to Diagonalize B*B(t) in',' <GenINV>')");
        return -1;
    }
    std::vector<double> eig(at(np)), work(at(np * np));
    // g is overwritten: from here on its column e is the eigenvector that belongs to eig[e], and G
    // itself is no longer available.
    lapdiag(g, np, work, eig);
    if (iprnt >= 6) {
        io::writef(6, "(/,'   Eigenvalues of B*B(t):')");
        for (std::int64_t i = 0; i < np; i += 6) {
            std::string line = " ";
            for (std::int64_t j = i; j < std::min(np, i + 6); ++j)
                line += io::fstr("(F12.6)", eig[at(j)]);
            io::write_line(6, line);
        }
        io::writef(6, "(/,'   Eigenvectors:')");
        printmat(np, np, np, g);
    }
    std::int64_t nzero = 0;
    // Replaces the eigenvalues by their reciprocals in place. Near-zero ones are counted and left
    // alone, since inverting them would blow up the redundant directions.
    for (double& lambda : eig) {
        if (std::fabs(lambda) > 1.0e-7)
            lambda = 1.0 / lambda;
        else
            ++nzero;
    }
    // Equivalent to np - nzero = 3N - 6. Three atoms with three independent primitives give 0 + 9
    // = 3 + 6; a fourth, redundant primitive needs one zero eigenvalue, 1 + 9 = 4 + 6.
    if (nzero + n3 != np + 6) {
        io::writef(iout, "(/,2X,'***ERROR*** G-matrix has Wrong Number of Zero',' Eigenvalues')");
        return -1;
    }
    std::vector<double> gminus(at(np * np), 0.0);
    // Starting at nzero relies on eigenvalues in ascending order, which puts the zero ones first.
    // The entries before it were not inverted and must stay out of the sum.
    for (std::int64_t e = nzero; e < np; ++e)
        for (std::int64_t j = 0; j < np; ++j)
            for (std::int64_t i = 0; i < np; ++i)
                gminus[at(j * np + i)] += g[at(e * np + i)] * eig[at(e)] * g[at(e * np + j)];
    std::fill_n(ginv.begin(), np * n3, 0.0);
    for (std::int64_t a = 0; a < n3; ++a)
        for (std::int64_t j = 0; j < np; ++j) {
            // Forms G^- times bprim^t one Cartesian column at a time. A primitive touches few
            // atoms, so most of these factors are zero and their inner loops can be skipped.
            const double bj = bprim[at(j * n3 + a)];
            if (bj == 0.0)
                continue;
            for (std::int64_t i = 0; i < np; ++i)
                ginv[at(a * np + i)] += gminus[at(j * np + i)] * bj;
        }
    if (iprnt >= 7) {
        io::writef(6, "(/,'  Generalized Inverse Matrix')");
        printmat(n3, np, n3, ginv);
    }
    return 0;
}

void S_MakeB(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<double> torref,
             int tormode, double bskal, int iprnt, std::int64_t nic, const SparseUT& ut, SparseB& b,
             std::span<double> primval)
{
    const std::int64_t n3 = 3 * natoms;
    std::fill_n(primval.begin(), prims.size(), 0.0);
    // Starts from an empty structure because the row arrays grow by push_back; elements of an
    // earlier geometry would otherwise stay in front.
    b = SparseB{};
    b.row_start.assign(at(nic + 1), 0);
    std::vector<double> column(at(n3));
    std::vector<std::int64_t> per_cart(at(n3 + 1), 0);
    // Runs through the elements of ut across all coordinates and is not reset per coordinate, so
    // nutc must hold the element counts in the order in which the elements are stored.
    std::int64_t t = 0;
    const int iout = igetival("iout");
    if (iprnt >= 7)
        io::write_line(iout, " Print Out of non-zero elements from full B");
    for (std::int64_t k = 0; k < nic; ++k) {
        std::fill(column.begin(), column.end(), 0.0);
        for (std::int32_t e = 0; e < ut.nutc[at(k)]; ++e, ++t) {
            const std::int64_t i = ut.iutr[at(t)];
            PrimSlots slots;
            double value = 0.0;
            if (PrimBROW(i, natoms, xc, prims, torref, true, tormode, bskal, iprnt, slots, value) != 0)
                progexit(memory_exit_status);
            // A primitive shared by several coordinates is evaluated again for each of them, and
            // its value is simply stored again under the same 1-based number.
            primval[at(i - 1)] = value;
            // Three derivatives per atom of the primitive are added into the dense column with the
            // coefficient as weight. It must be +=, since primitives of one coordinate can share
            // atoms.
            for (int s = 0; s < 3 * prim_natoms(prims.type(i)); ++s)
                column[at(slots.idx[at(s)] - 1)] += slots.der[at(s)] * ut.utv[at(t)];
        }
        if (iprnt >= 7)
            io::write_line(iout, io::fstr("(' non-zero entries for NIC:',I6)", static_cast<long long>(k + 1)));
        // The threshold applies to the finished sum, so contributions that cancel leave no entry.
        // Scanning a upwards stores the components of a row in ascending order.
        for (std::int64_t a = 0; a < n3; ++a)
            if (std::fabs(column[at(a)]) > 1.0e-9) {
                b.row_cart.push_back(static_cast<std::int32_t>(a + 1));
                b.row_value.push_back(column[at(a)]);
                ++per_cart[at(a + 1)];
                if (iprnt >= 7)
                    io::writef(iout, "(1X,I6,F14.8)", static_cast<long long>(a + 1), column[at(a)]);
            }
        // Closes row k: the running element count is both the end of this row and the start of the
        // next.
        b.row_start[at(k + 1)] = b.nnzb();
    }
    if (iprnt >= 7)
        io::writef(iout, "(' TOTAL NUMBER OF NON-ZERO ELEMENTS IS:',I8)", static_cast<long long>(b.nnzb()));
    b.col_start.assign(at(n3 + 1), 0);
    // Running sum that turns counts into offsets, possible because per_cart is shifted by one.
    // Counts 2, 0, 1 give starts 0, 2, 2, 3, where the repeated 2 marks an empty component.
    for (std::int64_t a = 0; a < n3; ++a)
        b.col_start[at(a + 1)] = b.col_start[at(a)] + per_cart[at(a + 1)];
    b.col_coord.assign(at(b.nnzb()), 0);
    b.col_value.assign(at(b.nnzb()), 0.0);
    // Next free position in each column. It is a copy because the positions advance while filling,
    // and col_start has to keep the true starts.
    std::vector<std::int64_t> fill(b.col_start.begin(), b.col_start.end() - 1);
    // Walking the rows in order puts the coordinates of each column in ascending order without a
    // sort.
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int64_t e = b.row_start[at(k)]; e < b.row_start[at(k + 1)]; ++e) {
            const std::int64_t a = b.row_cart[at(e)] - 1;
            b.col_coord[at(fill[at(a)])] = static_cast<std::int32_t>(k + 1);
            b.col_value[at(fill[at(a)]++)] = b.row_value[at(e)];
        }
}

void S_AtVEC(std::int64_t nic, std::span<const double> primval, const SparseUT& ut, std::span<double> vint1)
{
    // Walks ut in the same running order as S_MakeB, whose primval it can use directly.
    // Coefficients 0.6 and 0.8 on primitives of value 2.0 and 1.0 give 1.2 + 0.8 = 2.0.
    std::int64_t t = 0;
    for (std::int64_t k = 0; k < nic; ++k) {
        double s = 0.0;
        for (std::int32_t e = 0; e < ut.nutc[at(k)]; ++e, ++t)
            s += ut.utv[at(t)] * primval[at(ut.iutr[at(t)] - 1)];
        vint1[at(k)] = s;
    }
}

int S_IntGRD1(std::int64_t natoms, std::int64_t nic, std::span<const double> gc, int iprnt, const SparseB& b,
              std::span<double> vint2)
{
    const std::int64_t n3 = 3 * natoms;
    std::vector<double> rhs(at(nic)), pre(at(nic)), y(at(n3));
    bt_times(b, nic, gc, rhs);
    for (std::int64_t k = 0; k < nic; ++k) {
        double norm = 0.0;
        for (std::int64_t t = b.row_start[at(k)]; t < b.row_start[at(k + 1)]; ++t)
            norm += b.row_value[at(t)] * b.row_value[at(t)];
        // Inverse diagonal of B^t B taken from the stored elements, so a coordinate needs at least
        // one element above the S_MakeB threshold.
        pre[at(k)] = 1.0 / norm;
        vint2[at(k)] = pre[at(k)] * rhs[at(k)];
    }
    if (iprnt >= 3)
        io::writef(igetival("iout"), "(/,5X,'Iterative generation of Internal Gradient')");
    // The operator is applied as B^t (B v) through the scratch vector y, so the nic x nic product
    // matrix is never formed.
    const int status = sparse_cg(
        nic,
        [&](std::span<const double> v, std::span<double> out) {
            b_times(b, n3, v, y);
            bt_times(b, nic, y, out);
        },
        rhs, pre, vint2, iprnt);
    print_gradient("first", nic, vint2);
    return status;
}

int S_IntGRD2(std::int64_t natoms, std::int64_t nic, std::span<const double> gc, int iprnt, const SparseB& b,
              std::span<double> vint2)
{
    const std::int64_t n3 = 3 * natoms;
    // Here the unknown y lives in Cartesian space: (B B^t) y = gc is solved first and the gradient
    // follows as B^t y. The system has size 3N whatever the number of coordinates.
    std::vector<double> pre(at(n3)), y(at(n3)), w(at(nic));
    for (std::int64_t a = 0; a < n3; ++a) {
        double norm = 0.0;
        for (std::int64_t t = b.col_start[at(a)]; t < b.col_start[at(a + 1)]; ++t)
            norm += b.col_value[at(t)] * b.col_value[at(t)];
        // A component no coordinate moves carries no gradient.
        pre[at(a)] = norm > 0.0 ? 1.0 / norm : 0.0;
        y[at(a)] = pre[at(a)] * gc[at(a)];
    }
    if (iprnt >= 3)
        io::writef(igetival("iout"), "(/,5X,'Iterative generation of Internal Gradient')");
    const int status = sparse_cg(
        n3,
        [&](std::span<const double> v, std::span<double> out) {
            bt_times(b, nic, v, w);
            b_times(b, n3, w, out);
        },
        gc, pre, y, iprnt);
    // The solver leaves a Cartesian vector, and only this product turns it into the internal
    // gradient. vint2 is not read before this point, so its old contents do not matter.
    bt_times(b, nic, y, vint2);
    print_gradient("second", nic, vint2);
    return status;
}

void S_DefHES(std::int64_t nic, int tswitch, const PrimList& prims, std::span<const double> xc,
              std::span<const std::int32_t> ian, std::span<double> f, const SparseUT& ut, std::span<double> hint)
{
    for (std::int64_t i = 1; i <= prims.size(); ++i)
        f[at(i - 1)] = PrimFC(prims, i, tswitch, ian, xc);
    std::fill_n(hint.begin(), nic * nic, 0.0);
    // Over the shared primitives of each pair of coordinate columns: sort
    // free, a dense scatter of one column at a time.
    std::vector<double> scatter(at(prims.size()), 0.0);
    // Offsets of the coordinate columns in ut. A running index is not enough here, because the
    // inner loop goes back to earlier columns l.
    std::vector<std::int64_t> start(at(nic + 1), 0);
    for (std::int64_t k = 0; k < nic; ++k)
        start[at(k + 1)] = start[at(k)] + ut.nutc[at(k)];
    for (std::int64_t k = 0; k < nic; ++k) {
        // Holds column k weighted by the force constants. With coefficients 0.6 and 0.8 and
        // constants 0.5 and 0.25, scatter is 0.3 and 0.2 and the diagonal element is 0.18 + 0.16 =
        // 0.34.
        for (std::int64_t t = start[at(k)]; t < start[at(k + 1)]; ++t)
            scatter[at(ut.iutr[at(t)] - 1)] += ut.utv[at(t)] * f[at(ut.iutr[at(t)] - 1)];
        // diag(f) makes the product symmetric, so l <= k is enough and the value is written to
        // both triangles. Primitives absent from column k read 0 from scatter and drop out.
        for (std::int64_t l = 0; l <= k; ++l) {
            double s = 0.0;
            for (std::int64_t t = start[at(l)]; t < start[at(l + 1)]; ++t)
                s += scatter[at(ut.iutr[at(t)] - 1)] * ut.utv[at(t)];
            hint[at(l * nic + k)] = hint[at(k * nic + l)] = s;
        }
        // Clears just the entries that column k touched, which costs less than refilling the
        // vector. Without it the next column would start with leftovers of this one.
        for (std::int64_t t = start[at(k)]; t < start[at(k + 1)]; ++t)
            scatter[at(ut.iutr[at(t)] - 1)] = 0.0;
    }
}

} // namespace zam
