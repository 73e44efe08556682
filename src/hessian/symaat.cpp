// Axial tensors of symmetry-equivalent atoms (see symaat.hpp).
#include "hessian/symaat.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>

namespace zam {

// Carries each unique atom's 3 x 3 tensor to its symmetry images. The tensor P is copied once per
// unique atom; each operation then forms T = R P, multiplies by R transposed and adds the result,
// with the sign of det(R), to the image's place in output. The flags in done are shared by all
// unique atoms, so an image is filled once, by the first unique atom and operation that reach it.
void symaat(std::int64_t na, std::int64_t nops, std::span<const std::int32_t> unique,
            std::span<const std::int32_t> equivalent, std::span<const double> ops, std::span<const double> input,
            std::span<double> output, std::span<std::int32_t> done)
{
    if (std::int64_t(unique.size()) < na || std::int64_t(done.size()) < na ||
        std::int64_t(equivalent.size()) < na * nops || std::int64_t(ops.size()) < 9 * nops ||
        std::int64_t(input.size()) < 9 * na || std::int64_t(output.size()) < 9 * na)
        fatalerr(1, "symaat", "symmetry or tensor arrays shorter than the atoms and operations", na, nops);
    std::fill_n(done.begin(), na, 0);
    for (std::int64_t A = 1; A <= na; ++A) {
        if (unique[std::size_t(A - 1)] == 0)
            continue;
        // With na = 3, A = 2, k = 0 and m = 1, the element comes from input[3 + 0 + 9] = input[12]
        // and lands in P[3].
        std::array<double, 9> P{}; // P(k, m) at 3(m-1) + k - 1
        for (std::int64_t k = 0; k < 3; ++k)
            for (std::int64_t m = 0; m < 3; ++m)
                P[std::size_t(3 * m + k)] = input[std::size_t(3 * (A - 1) + k + 3 * na * m)];
        for (std::int64_t op = 1; op <= nops; ++op) {
            const std::int32_t B = equivalent[std::size_t((op - 1) * na + A - 1)];
            // Checked before B indexes done and output; a table entry of 0 therefore ends the run.
            if (B < 1 || B > na)
                fatalerr(1, "symaat", "equivalent atom outside 1..na", B, na);
            // Several operations can carry A onto the same B, for example when A lies on a
            // symmetry element. Because output is added to, a second pass would double the tensor.
            if (done[std::size_t(B - 1)] == 1)
                continue;
            done[std::size_t(B - 1)] = 1;
            const auto R = [&](std::int64_t a, std::int64_t b) { return ops[std::size_t(9 * (op - 1) + 3 * b + a)]; };
            // Expansion along the first row. Only the sign is used, so rounding in the matrix
            // elements does not scale the tensor.
            const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(2, 1) * R(1, 2)) -
                               R(0, 1) * (R(1, 0) * R(2, 2) - R(2, 0) * R(1, 2)) +
                               R(0, 2) * (R(1, 0) * R(2, 1) - R(2, 0) * R(1, 1));
            const double sign = det < 0.0 ? -1.0 : 1.0;
            std::array<double, 9> T{}; // T = R P
            for (std::int64_t p = 0; p < 3; ++p)
                for (std::int64_t q = 0; q < 3; ++q) {
                    double s = 0.0;
                    for (std::int64_t r = 0; r < 3; ++r)
                        s += R(p, r) * P[std::size_t(3 * q + r)];
                    T[std::size_t(3 * q + p)] = s;
                }
            for (std::int64_t k = 0; k < 3; ++k)
                for (std::int64_t m = 0; m < 3; ++m) {
                    double s = 0.0;
                    for (std::int64_t r = 0; r < 3; ++r)
                        s += T[std::size_t(3 * r + k)] * R(m, r);
                    // Output runs by rows within an atom, unlike input and P: B = 2, k = 0, m = 1
                    // goes to output[10].
                    output[std::size_t(9 * (B - 1) + 3 * k + m)] += sign * s;
                }
        }
    }
}

} // namespace zam
