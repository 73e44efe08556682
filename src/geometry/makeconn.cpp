// Atomic connectivity (see makeconn.hpp). Atom numbers are 1-based
// throughout this file; atom k lives at index k - 1.
#include "geometry/makeconn.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// Homonuclear reference bond lengths (bohr) of the elements 1 to 92. They
// are kept as single-precision values, so that a bond right at a limit is
// decided the way the stored tables of earlier runs decided it.
constexpr std::array<float, 92> bond_length = {
    1.42f, 4.0f,  5.1f,  4.16f, 3.21f, 2.93f, 2.74f, 2.74f, 2.65f, 6.0f,  // 1-10
    5.86f, 5.67f, 5.01f, 4.35f, 4.16f, 3.87f, 3.78f, 8.0f,  7.37f, 6.58f, // 11-20
    5.44f, 5.0f,  4.62f, 4.42f, 4.4f,  4.38f, 4.38f, 4.36f, 4.35f, 4.72f, // 21-30
    4.72f, 4.62f, 4.58f, 4.44f, 4.35f, 9.0f,  8.16f, 7.22f, 6.12f, 5.5f,  // 31-40
    5.06f, 4.88f, 4.8f,  4.7f,  4.72f, 4.84f, 5.06f, 5.33f, 5.67f, 5.3f,  // 41-50
    5.33f, 5.18f, 5.03f, 9.0f,  8.88f, 7.48f, 6.4f,  6.0f,  6.0f,  6.0f,  // 51-60
    6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  // 61-70
    6.0f,  5.44f, 5.06f, 4.92f, 4.84f, 4.76f, 4.76f, 4.88f, 5.06f, 5.44f, // 71-80
    5.86f, 5.82f, 5.75f, 6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  6.0f,  // 81-90
    6.0f,  6.0f};                                                         // 91-92

// Centres that are no element (dummies, point charges) have no reference
// length and so no distance bond.
double reference_length(std::int32_t z)
{
    // Anything outside 1 to 92 must be caught before the table is indexed with z - 1. MakeCONN
    // relies on the 0.0 as a marker: it makes the product of two reference lengths zero, and the
    // pair is skipped.
    if (z < 1 || z > static_cast<std::int32_t>(bond_length.size()))
        return 0.0;
    return static_cast<double>(bond_length[static_cast<std::size_t>(z - 1)]);
}

// A view of the caller's matrix, not a copy: the const methods still write through the span.
// Indices are not checked here, so check_sizes has to run before one is built.
class Network {
public:
    Network(std::int64_t n, std::span<std::int32_t> ic) : n_(n), ic_(ic) {}

    std::int32_t& at(std::int64_t i, std::int64_t j) const
    {
        // With n = 3, entry (2, 3) lies at (3 - 1) * 3 + 2 - 1 = 7.
        return ic_[static_cast<std::size_t>((j - 1) * n_ + i - 1)];
    }
    // Both triangles are written together because readers look at either one; the search in
    // JoinFRAG reads whole rows.
    void bond(std::int64_t i, std::int64_t j, std::int32_t value) const
    {
        at(i, j) = value;
        at(j, i) = value;
    }

private:
    std::int64_t n_;
    std::span<std::int32_t> ic_;
};

double distance(std::span<const double> xyz, std::int64_t i, std::int64_t j)
{
    double sum = 0.0;
    for (std::int64_t c = 0; c < 3; ++c) {
        const double d = xyz[static_cast<std::size_t>(3 * (i - 1) + c)] - xyz[static_cast<std::size_t>(3 * (j - 1) + c)];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Angle a-m-b at m in radians; -1 when one of the two bonds has no length.
double angle_at(std::span<const double> xyz, std::int64_t a, std::int64_t m, std::int64_t b)
{
    double dot = 0.0;
    double la = 0.0;
    double lb = 0.0;
    for (std::int64_t c = 0; c < 3; ++c) {
        const double xm = xyz[static_cast<std::size_t>(3 * (m - 1) + c)];
        const double u = xyz[static_cast<std::size_t>(3 * (a - 1) + c)] - xm;
        const double v = xyz[static_cast<std::size_t>(3 * (b - 1) + c)] - xm;
        dot += u * v;
        la += u * u;
        lb += v * v;
    }
    if (la == 0.0 || lb == 0.0)
        return -1.0;
    // Rounding can carry the cosine of nearly parallel bonds just past 1, where acos gives NaN;
    // those small angles are the ones MakeCONN tests for.
    const double cosine = std::clamp(dot / std::sqrt(la * lb), -1.0, 1.0);
    return std::acos(cosine);
}

void check_sizes(std::int64_t n, std::span<std::int32_t> ic, std::span<const double> xyz, std::string_view label)
{
    if (n < 0 || static_cast<std::int64_t>(ic.size()) < n * n || static_cast<std::int64_t>(xyz.size()) < 3 * n)
        fatalerr(1, label, "arrays shorter than the atom count", n, 0);
}

} // namespace

// Grows one connected part from the first bond found. Each round follows existing bonds as far as
// they lead, then bonds the nearest outside atom and goes on from there. Bonds are added to ic and
// none is removed.
int JoinFRAG(std::int64_t n, std::span<std::int32_t> ic, std::span<const double> xyz)
{
    check_sizes(n, ic, xyz, "JoinFRAG");
    if (n < 2)
        return -1;
    const Network net(n, ic);
    std::int64_t first_i = 0;
    std::int64_t first_j = 0;
    for (std::int64_t i = 2; i <= n && first_i == 0; ++i)
        for (std::int64_t j = 1; j <= i && first_i == 0; ++j)
            if (net.at(i, j) != 0) {
                first_i = i;
                first_j = j;
            }
    // Without a bond there is no part to grow from. Two atoms are bonded at whatever distance they
    // have; for more, ic is left as it was.
    if (first_i == 0) {
        if (n != 2)
            return -1;
        net.bond(1, 2, 1);
        return 0;
    }

    std::vector<char> visited(static_cast<std::size_t>(n), 0);
    // Atoms are never taken out, so the queue is also the list of atoms reached; expanded marks
    // the first whose bonds are still to be followed.
    std::vector<std::int64_t> queue;
    auto reach = [&](std::int64_t atom) {
        visited[static_cast<std::size_t>(atom - 1)] = 1;
        queue.push_back(atom);
    };
    reach(first_i);
    // A nonzero diagonal entry gives the same atom twice. Queued twice, it would count twice
    // towards n and could end the search too early.
    if (first_j != first_i)
        reach(first_j);
    std::size_t expanded = 0;
    for (;;) {
        while (expanded < queue.size()) {
            const std::int64_t a = queue[expanded++];
            for (std::int64_t k = 1; k <= n; ++k)
                if (!visited[static_cast<std::size_t>(k - 1)] && net.at(a, k) != 0)
                    reach(k);
        }
        if (static_cast<std::int64_t>(queue.size()) >= n)
            return 0;
        // The closest contact between the part reached and the rest. Any
        // distance qualifies, so that far-apart fragments are joined too.
        std::vector<std::int64_t> rest;
        for (std::int64_t k = 1; k <= n; ++k)
            if (!visited[static_cast<std::size_t>(k - 1)])
                rest.push_back(k);
        double shortest = std::numeric_limits<double>::infinity();
        std::int64_t best_a = 0;
        std::int64_t best_u = 0;
        for (const std::int64_t a : queue)
            for (const std::int64_t u : rest) {
                const double d = distance(xyz, a, u);
                // The first pair is taken whatever its distance, even an infinite or NaN one, so
                // that best_a and best_u are valid atom numbers below.
                if (d < shortest || best_a == 0) {
                    shortest = d;
                    best_a = a;
                    best_u = u;
                }
            }
        net.bond(best_a, best_u, 1);
        // Contacts of exactly the shortest length are all bonded, so the atom order does not
        // choose between equal ones. Only best_u is queued; a tied atom that its bonds do not lead
        // to is reached in a later round.
        for (const std::int64_t a : queue)
            for (const std::int64_t u : rest)
                if (distance(xyz, a, u) == shortest)
                    net.bond(a, u, 1);
        reach(best_u);
    }
}

// ic is not cleared: entries set on entry stay and take part in the steps below, so a network from
// distances alone needs a zeroed matrix.
int MakeCONN(std::int64_t n, std::span<const std::int32_t> z, std::span<const double> xyz, double fac,
             std::span<std::int32_t> ic)
{
    check_sizes(n, ic, xyz, "MakeCONN");
    if (static_cast<std::int64_t>(z.size()) < n)
        fatalerr(1, "MakeCONN", "fewer atomic numbers than atoms", n, static_cast<std::int64_t>(z.size()));
    const Network net(n, ic);
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const double product = reference_length(z[static_cast<std::size_t>(i - 1)]) *
                                   reference_length(z[static_cast<std::size_t>(j - 1)]);
            if (product <= 0.0)
                continue;
            const double d = distance(xyz, i, j);
            // Coincident centres count as bonded, and testing them first avoids a division by
            // zero. For C and H, sqrt(2.93 * 1.42) is about 2.04; with fac = 0.8 a distance of 2.5
            // gives 0.816 and a bond, 2.6 gives 0.785 and none.
            if (d == 0.0 || std::sqrt(product) / d > fac)
                net.bond(i, j, 1);
        }

    // Two bonds of one atom along nearly the same direction: the longer one
    // passes through the nearer atom and is no bond of its own.
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t m = 1; m < i; ++m) {
            if (net.at(i, m) != 1)
                continue;
            for (std::int64_t t = m + 1; t < i; ++t) {
                if (net.at(t, m) != 1 || net.at(i, t) != 1)
                    continue;
                const double angle = angle_at(xyz, i, m, t);
                if (angle < 0.0 || angle >= 0.002)
                    continue;
                if (distance(xyz, i, m) <= distance(xyz, i, t))
                    net.bond(i, t, 0);
                else
                    net.bond(i, m, 0);
            }
        }
    // Joining comes last because removing bonds can split the network again.
    return JoinFRAG(n, ic, xyz);
}

double RBOND(std::int32_t z) { return reference_length(z); }

void TorWRAP(double ref, double& angle)
{
    constexpr double pi = 3.141592653589793;
    if (!((ref > 0.0 && angle < 0.0) || (ref < 0.0 && angle > 0.0)))
        return;
    // image carries the sign of angle, so the true 2 pi image is -image and its distance from ref
    // is |ref + image|. For ref = 3.1 and angle = -3.0, image is -3.283; 6.1 exceeds 0.183, and
    // angle becomes 3.283. The result may thus lie beyond pi.
    const double image = std::copysign(std::fabs(2.0 * pi - std::fabs(angle)), angle);
    if (std::fabs(ref - angle) > std::fabs(ref + image))
        angle = -image;
}

} // namespace zam
