// Symmetrisation and projection of a Cartesian Hessian (see symproj.hpp).
#include "geometry/optimizer/symproj.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/geomprim.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Cleans a second-derivative matrix in two independent ways, by averaging it over symmetry
// operations or by removing rigid motions from it. SymHESS builds a new matrix in hout from hin,
// while ProjHESS overwrites h and borrows xyz during the call. Both address matrices column by
// column, so element (i, j) sits at j * n + i, and both return the full square.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

} // namespace

// With more than one operation hout is added to while hin is still being read, so the two must not
// overlap. With nop equal to 1 the averaging is skipped, but the cut at tau and the mirroring
// still take place.
void SymHESS(std::int64_t natoms, std::int64_t nop, std::span<const std::int32_t> map, std::span<const double> ops,
             std::span<const double> hin, double tau, std::span<double> hout)
{
    const std::int64_t n = 3 * natoms;
    // This copy is the identity's contribution, which is why the loop over operations starts at 1.
    std::copy_n(hin.begin(), n * n, hout.begin());
    if (nop != 1) {
        // Block (h, h') gains R^T hin(a(h), a(h')) R for every further operation.
        for (std::int64_t o = 1; o < nop; ++o) {
            const double* r = &ops[at(9 * o)];
            for (std::int64_t ha = 0; ha < natoms; ++ha) {
                const std::int64_t ia = map[at(o * natoms + ha)] - 1;
                for (std::int64_t hb = 0; hb < natoms; ++hb) {
                    const std::int64_t ib = map[at(o * natoms + hb)] - 1;
                    std::array<double, 9> block{}; // hin block (ia, ib) times R
                    for (int c = 0; c < 3; ++c)
                        for (int row = 0; row < 3; ++row) {
                            double sum = 0.0;
                            for (int k = 0; k < 3; ++k)
                                sum += hin[at((3 * ib + k) * n + 3 * ia + row)] * r[c * 3 + k];
                            block[at(c * 3 + row)] = sum;
                        }
                    for (int c = 0; c < 3; ++c)
                        for (int row = 0; row < 3; ++row) {
                            // r is stored by columns, so r[row * 3 + k] is R(k, row), which
                            // supplies the transpose on the left.
                            double sum = 0.0;
                            for (int k = 0; k < 3; ++k)
                                sum += r[row * 3 + k] * block[at(c * 3 + k)];
                            hout[at((3 * hb + c) * n + 3 * ha + row)] += sum;
                        }
                }
            }
        }
        const double scale = 1.0 / static_cast<double>(nop);
        for (std::int64_t i = 0; i < n * n; ++i)
            hout[at(i)] *= scale;
    }
    // Row i of the lower triangle is cut first, then copied to column i above the diagonal. The
    // old upper triangle is lost, so the result is exactly symmetric even if the average was not.
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j <= i; ++j)
            if (std::fabs(hout[at(j * n + i)]) < tau)
                hout[at(j * n + i)] = 0.0;
        for (std::int64_t j = 0; j <= i; ++j)
            hout[at(i * n + j)] = hout[at(j * n + i)];
    }
}

void ProjHESS(std::int64_t natoms, std::span<double> xyz, int code, int print, std::span<double> h)
{
    const int iout = igetival("iout");
    const std::int64_t n = 3 * natoms;
    double cx = 0.0, cy = 0.0, cz = 0.0;
    // Rotation vectors are orthogonal to the translations only when the centroid is at the origin;
    // cx, cy and cz keep the shift for the way back.
    centcoor(natoms, cx, cy, cz, xyz);
    std::array<double, 9> tensor{};
    for (std::int64_t a = 0; a < natoms; ++a) {
        const double x = xyz[at(3 * a)], y = xyz[at(3 * a + 1)], z = xyz[at(3 * a + 2)];
        tensor[0] += y * y + z * z;
        tensor[4] += x * x + z * z;
        tensor[8] += x * x + y * y;
        tensor[1] -= x * y;
        tensor[2] -= x * z;
        tensor[5] -= y * z;
    }
    tensor[3] = tensor[1];
    tensor[6] = tensor[2];
    tensor[7] = tensor[5];
    std::array<double, 3> moments{};
    std::array<double, 9> work{};
    // dsyev replaces tensor by its eigenvectors, one per column in order of rising moment, so p1
    // belongs to the smallest.
    const lapack_int info = la::dsyev('V', 'U', 3, tensor.data(), 3, moments.data(), work.data(), 9);
    if (info != 0) {
        io::writef(iout, "(/,2X,'***ERROR*** Unable to Diagonalize inertia tensor')");
        progexit(9);
    }
    const double* p1 = &tensor[0];
    const double* p2 = &tensor[3];
    const double* p3 = &tensor[6];
    // Sized for two uses, six vectors now and an n x n product later: one atom needs 18 elements
    // for the first, but 9 for the second.
    std::vector<double> w(at(n * std::max<std::int64_t>(n, 6)), 0.0);
    auto col = [&](int c, std::int64_t row) -> double& { return w[at(c * n + row)]; };
    for (std::int64_t a = 0; a < natoms; ++a) {
        const double* r = &xyz[at(3 * a)];
        const double a1 = p1[0] * r[0] + p1[1] * r[1] + p1[2] * r[2];
        const double a2 = p2[0] * r[0] + p2[1] * r[1] + p2[2] * r[2];
        const double a3 = p3[0] * r[0] + p3[1] * r[1] + p3[2] * r[2];
        for (int k = 0; k < 3; ++k) {
            col(k, 3 * a + k) = 1.0;
            col(3, 3 * a + k) = a2 * p3[k] - a3 * p2[k];
            col(4, 3 * a + k) = a3 * p1[k] - a1 * p3[k];
            col(5, 3 * a + k) = a1 * p2[k] - a2 * p1[k];
        }
    }
    for (int c = 0; c < 6; ++c) {
        double len2 = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            len2 += col(c, i) * col(c, i);
        // A linear molecule has no rotation about its own axis and a single atom has none at all.
        // Such a vector is practically zero and stays unscaled, which avoids dividing by its
        // length.
        if (len2 > 1.0e-8) {
            const double inv = 1.0 / std::sqrt(len2);
            for (std::int64_t i = 0; i < n; ++i)
                col(c, i) *= inv;
        }
    }
    if (print >= 6) {
        io::writef(iout, "(/,' Vectors for Translations and Rotations')");
        printmat(6, n, 6, w);
    }
    const int nvec = code == 1 ? 3 : code == 2 ? 6 : 0;
    std::vector<double> p(at(n * n), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        p[at(i * n + i)] = 1.0;
    // Subtracting the products one by one yields a projector because the vectors are mutually
    // orthogonal; for the rotations, the principal axes ensure this.
    for (int c = 0; c < nvec; ++c)
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t i = 0; i < n; ++i)
                p[at(j * n + i)] -= col(c, i) * col(c, j);
    if (print >= 6) {
        io::writef(iout, "(/,' The Projection Matrix')");
        printmat(n, n, n, p);
    }
    if (n > 0) {
        const auto dim = static_cast<lapack_int>(n);
        // The product H P overwrites the vectors in w, which are no longer needed once p is built.
        la::dgemm('N', 'N', dim, dim, dim, 1.0, h.data(), dim, p.data(), dim, 0.0, w.data(), dim);
        la::dgemm('N', 'N', dim, dim, dim, 1.0, p.data(), dim, w.data(), dim, 0.0, h.data(), dim);
    }
    if (print >= 2) {
        if (code == 1)
            io::writef(iout, "(/,' Translations Projected Out of Hessian')");
        else if (code == 2)
            io::writef(iout, "(/,' Translations and Rotations Projected Out of Hessian')");
    }
    for (std::int64_t a = 0; a < natoms; ++a) {
        xyz[at(3 * a)] += cx;
        xyz[at(3 * a + 1)] += cy;
        xyz[at(3 * a + 2)] += cz;
    }
}

} // namespace zam
