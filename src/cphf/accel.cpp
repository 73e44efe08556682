// Subspace acceleration of the CPHF solvers (see accel.hpp).
#include "cphf/accel.hpp"

#include "core/errors.hpp"
#include "cphf/direct.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/vecfiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Squared norm at or below which a stored direction's component counts as empty in roortho_parts,
// where the norm is a divisor.
constexpr double tiny = 1.0e-15;

// Callers pass 3 * m as want, the length of one full vector. The size is cast to signed, so both
// sides of the comparison have the same type.
void need(std::string_view label, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, label, "vector shorter than three components", i64(have), want);
}

// Fetches r_k, which lies in the rl file numbered k. The ro name that rlroname also delivers is
// not needed here.
void read_update(i64 k, i64 m, i64 irec, std::span<double> v)
{
    std::string rl, ro;
    rlroname(k, rl, ro);
    file4cphf_o(3 * m, irec, rl, v, "read");
}

double dot(const double* a, const double* b, i64 m)
{
    double s = 0.0;
    for (i64 k = 0; k < m; ++k)
        s += a[k] * b[k];
    return s;
}

// One spin part of a vector: its base record (p1) in the caller's unit,
// its record in the vector files, a work vector, and the vector the
// operation forms or changes. The closed shell has one part; the open
// shell two, whose dot products are summed, so that one coefficient per
// component and stored vector serves both spins.
struct Part {
    int unit;
    i64 base_rec;
    i64 vec_rec;
    std::span<double> w;
    std::span<double> x;
};

void need_parts(std::string_view label, std::span<const Part> parts, i64 m)
{
    for (const Part& p : parts) {
        need(label, p.w.size(), 3 * m);
        need(label, p.x.size(), 3 * m);
    }
}

void read_update(const Part& p, i64 k, i64 m, std::span<double> v)
{
    read_update(k, m, p.vec_rec, v);
}

// Directions are numbered one ahead of their files: p1 is the base record in the caller's unit,
// and p_k for k > 1 sits in the ro file numbered k - 1. For example, k = 3 reads the second ro
// file.
void read_direction(const Part& p, i64 k, i64 m, std::span<double> v)
{
    if (k == 1) {
        rddirect(p.unit, p.base_rec, 3 * m, v);
        return;
    }
    std::string rl, ro;
    rlroname(k - 1, rl, ro);
    file4cphf_o(3 * m, p.vec_rec, ro, v, "read");
}

// The sum is rebuilt from the files on each call, so x needs no earlier content. With nvec = 0 it
// is just the base vector.
void rlsum_parts(std::span<const Part> parts, i64 nvec, i64 m)
{
    for (const Part& p : parts) {
        rddirect(p.unit, p.base_rec, 3 * m, p.x);
        for (i64 i = 1; i <= nvec; ++i) {
            read_update(p, i, m, p.w);
            for (i64 k = 0; k < 3 * m; ++k)
                p.x[std::size_t(k)] += p.w[std::size_t(k)];
        }
    }
}

// nvec counts the base vector, so only the ro files 1 .. nvec - 1 must exist when this runs. The
// new direction may therefore be orthogonalised before its own ro file is written.
void roortho_parts(std::span<const Part> parts, i64 nvec, i64 m)
{
    for (i64 i = 0; i < nvec; ++i) {
        std::array<double, 3> s{}, q{};
        // The sums over all parts must be complete before any x changes, because both spins share
        // one g. Each part needs a w of its own, since the subtraction below reuses the direction
        // loaded here.
        for (const Part& p : parts) {
            read_direction(p, i + 1, m, p.w);
            for (i64 c = 0; c < 3; ++c) {
                s[std::size_t(c)] += dot(p.w.data() + c * m, p.x.data() + c * m, m);
                q[std::size_t(c)] += dot(p.w.data() + c * m, p.w.data() + c * m, m);
            }
        }
        for (i64 c = 0; c < 3; ++c) {
            // The projection uses the x already reduced by the earlier directions. For example, s
            // = 6 and q = 3 give g = 2, so twice the direction is removed; an empty direction
            // gives g = 0 and leaves x as it is.
            const double g = q[std::size_t(c)] > tiny ? s[std::size_t(c)] / q[std::size_t(c)] : 0.0;
            for (const Part& p : parts)
                for (i64 k = 0; k < m; ++k)
                    p.x[std::size_t(c * m + k)] -= g * p.w[std::size_t(c * m + k)];
        }
    }
}

// Two work vectors serve every spin in turn: a direction in wd, an update
// in wu (the parts' own w are not used).
CphfCoefficients cphfextr_parts(std::span<const Part> parts, std::span<double> wd, std::span<double> wu, i64 nvec,
                                i64 m)
{
    if (nvec > cphf_vector_names)
        fatalerr(1, "cphfextr", "more vectors than the 30 vector files", nvec, cphf_vector_names);
    // x holds p1 until the right-hand side of each component has been formed from it.
    for (const Part& p : parts)
        rddirect(p.unit, p.base_rec, 3 * m, p.x);
    // A component drops as many trailing vectors as it has negligible
    // updates (largest element over both spins at most 1e-7).
    std::array<i64, 3> nc{nvec, nvec, nvec};
    for (i64 k = 1; k <= nvec; ++k) {
        std::array<double, 3> big{};
        for (const Part& p : parts) {
            read_update(p, k, m, wu);
            for (i64 c = 0; c < 3; ++c)
                for (i64 q = 0; q < m; ++q)
                    big[std::size_t(c)] = std::max(big[std::size_t(c)], std::abs(wu[std::size_t(c * m + q)]));
        }
        // Only the number of negligible updates matters, not their positions: with nvec = 5 and
        // two such updates, the component uses p1 .. p3. If all are negligible, n is 0 and the
        // component of x ends as zero.
        for (i64 c = 0; c < 3; ++c)
            if (big[std::size_t(c)] <= cphf_negligible_update)
                --nc[std::size_t(c)];
    }
    CphfCoefficients coef;
    for (i64 c = 0; c < 3; ++c) {
        const i64 n = nc[std::size_t(c)];
        const auto un = static_cast<std::size_t>(n);
        std::vector<double> bm(un * un, 0.0), a(un, 0.0), b(un, 0.0), alpha(un);
        for (const Part& p : parts)
            for (i64 k = 1; k <= n; ++k) {
                // The full vector is read although only component c is used. Holding one direction
                // and one update at a time keeps memory at two vectors, at the price of n * n
                // update reads per part and component.
                read_direction(p, k, m, wd);
                const double* pk = wd.data() + c * m;
                b[std::size_t(k - 1)] += dot(pk, p.x.data() + c * m, m);
                a[std::size_t(k - 1)] += dot(pk, pk, m);
                for (i64 j = 1; j <= n; ++j) {
                    read_update(p, j, m, wu);
                    // Row k, column j, stored by columns: for n = 2, the product of p1 with r_2
                    // goes to index 2.
                    bm[std::size_t((j - 1) * n + k - 1)] += dot(pk, wu.data() + c * m, m);
                }
            }
        for (i64 k = 0; k < n; ++k) {
            // Putting x = sum alpha_J p_J into x = p1 + L(x), with L(p_J) = r_J, and projecting on
            // p_K gives this system. The squared norms enter on the diagonal alone because the
            // directions are mutually orthogonal, which roortho_parts must have ensured
            // beforehand.
            bm[std::size_t(k * n + k)] -= a[std::size_t(k)];
            b[std::size_t(k)] = -b[std::size_t(k)];
        }
        // At least one element is kept, so the block is not empty when n is 0.
        std::vector<double> am(std::size_t(std::max<i64>(n * n, 1)));
        cpblock(bm, n, am, n);
        subsolve(n, am, b, alpha);
        // Component c of p1 is no longer needed once b is built, so its place can take the
        // solution. The other components must stay untouched until their own turn.
        for (const Part& p : parts)
            for (i64 q = 0; q < m; ++q)
                p.x[std::size_t(c * m + q)] = 0.0;
        for (const Part& p : parts)
            for (i64 k = 1; k <= n; ++k) {
                read_direction(p, k, m, wd);
                for (i64 q = 0; q < m; ++q)
                    p.x[std::size_t(c * m + q)] += alpha[std::size_t(k - 1)] * wd[std::size_t(c * m + q)];
            }
        coef[std::size_t(c)] = std::move(alpha);
    }
    return coef;
}

} // namespace

void rlsum(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> x,
           std::span<double> w)
{
    // One record number serves twice here: for p1 in the caller's unit and for the vectors in the
    // rl and ro files.
    const std::array<Part, 1> parts{Part{unit, irec, irec, w, x}};
    need_parts("rlsum", parts, m);
    rlsum_parts(parts, nvec, m);
}

void roortho(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w,
             std::span<double> d)
{
    const std::array<Part, 1> parts{Part{unit, irec, irec, w, d}};
    need_parts("roortho", parts, m);
    roortho_parts(parts, nvec, m);
}

void cphfextr(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w1,
              std::span<double> w2, std::span<double> x)
{
    const std::array<Part, 1> parts{Part{unit, irec, irec, w1, x}};
    need_parts("cphfextr", parts, m);
    // w2 belongs to no part, so need_parts does not cover it.
    need("cphfextr", w2.size(), 3 * m);
    cphfextr_parts(parts, w1, w2, nvec, m);
}

void rlsumu(int unita, int unitb, std::int64_t nvec, std::int64_t m, std::int64_t k, std::int64_t reca,
            std::int64_t recb, std::span<double> xa, std::span<double> xb, std::span<double> wa,
            std::span<double> wb)
{
    // Both spins share base record k, each in its own unit, while reca and recb keep them apart
    // within the common vector files.
    const std::array<Part, 2> parts{Part{unita, k, reca, wa, xa}, Part{unitb, k, recb, wb, xb}};
    need_parts("rlsumu", parts, m);
    rlsum_parts(parts, nvec, m);
}

void roorthou(int unita, int unitb, std::int64_t nvec, std::int64_t m, std::int64_t k, std::int64_t reca,
              std::int64_t recb, std::span<double> wa, std::span<double> wb, std::span<double> da,
              std::span<double> db)
{
    const std::array<Part, 2> parts{Part{unita, k, reca, wa, da}, Part{unitb, k, recb, wb, db}};
    need_parts("roorthou", parts, m);
    roortho_parts(parts, nvec, m);
}

CphfCoefficients cphfextru(int unita, int unitb, std::int64_t reca, std::int64_t recb, std::int64_t nvec,
                           std::int64_t m, std::int64_t k, std::span<double> wa, std::span<double> wb,
                           std::span<double> xa, std::span<double> xb)
{
    const std::array<Part, 2> parts{Part{unita, k, reca, wa, xa}, Part{unitb, k, recb, wb, xb}};
    need_parts("cphfextru", parts, m);
    // wa and wb are not tied to a spin here: wa takes the directions and wb the updates of both
    // spins. They must not overlap, as each product needs the two together.
    return cphfextr_parts(parts, wa, wb, nvec, m);
}

} // namespace zam
