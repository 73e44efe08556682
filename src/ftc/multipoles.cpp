// Multipole moments of shell pairs and the projections of a multipole set.
#include "ftc/multipoles.hpp"

#include "core/pool.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Angular class of a type code: d6 counts as d, both f types as f.
std::int32_t angular_class(std::int32_t type)
{
    // Types 1 to 4 are their own class, so only the second d code and the two f codes are folded.
    // A seven-function f shell (type 6) therefore yields class 5 and ten Cartesian components, and
    // a spherical d shell yields six; nc1 and nc2 in the callers must be these Cartesian counts,
    // not the spherical ones.
    return type == 5 ? 4 : type >= 6 ? 5 : type;
}

// The component list of a class as power triples.
std::int32_t class_components(std::int32_t cls, std::array<Powers3, max_cart>& out)
{
    // The array is sized for the largest class, so entries past the returned count keep whatever
    // the caller put there. prim_product_ints cuts its spans to this count before passing them on.
    const auto powers = cart_powers(cls);
    for (std::size_t k = 0; k < powers.size(); ++k)
        out[k] = {powers[k][0], powers[k][1], powers[k][2]};
    return std::int32_t(powers.size());
}

// The centre is repeated on every primitive row of the basis table; the first row stands for the
// whole shell. Word 1 of the shell record counts the primitives before the shell, hence the + 1.
Vec3 first_primitive_centre(const InxTable& inx, const BasdatTable& basdat, std::int32_t shell)
{
    const std::int32_t p = inx.get(shell, 1) + 1;
    return {basdat.get(p, 11), basdat.get(p, 12), basdat.get(p, 13)};
}

} // namespace

const std::array<Powers3, multipole_components>& multipole_powers()
{
    // Built once, on the first call, and shared afterwards; the initialisation of a local static
    // is thread-safe in C++.
    static const std::array<Powers3, multipole_components> powers = [] {
        std::array<Powers3, multipole_components> list{};
        std::size_t c = 0;
        // The orders contribute 1 + 3 + 6 + 10 + 15 = 35 entries, which fills the array exactly.
        // For l = 2 the loops give xx, xy, xz, yy, yz, zz at positions 4 to 9.
        // multipole_projections reads the set by these fixed positions, so the loop order cannot
        // change without changing it too.
        for (std::int32_t l = 0; l <= 4; ++l)
            for (std::int32_t x = l; x >= 0; --x)
                for (std::int32_t y = l - x; y >= 0; --y)
                    list[c++] = {x, y, l - x - y};
        return list;
    }();
    return powers;
}

void prim_product_ints(std::int32_t class1, std::int32_t class2, double alpha1, double alpha2, double f,
                       const Vec3& c1, const Vec3& c2, const Powers3& m1, const Powers3& m2, const Powers3& m0,
                       std::span<double> out)
{
    std::array<Powers3, max_cart> p1{};
    std::array<Powers3, max_cart> p2{};
    const std::int32_t n1 = class_components(class1, p1);
    const std::int32_t n2 = class_components(class2, p2);
    Powers3 i1{};
    Powers3 i2{};
    // Highest power met on each axis: that of the shell class plus that of the operator attached
    // to its side. An f shell with the operator zzzz reaches 3 + 4 = 7 in z, so its table has (7 +
    // 1)(3 + 1) = 32 entries against another f shell.
    for (std::size_t d = 0; d < 3; ++d) {
        i1[d] = class_power(class1) + m1[d];
        i2[d] = class_power(class2) + m2[d];
    }
    // One-dimensional tables of (i1 + 1)(i2 + 1) values; the moments need
    // at most (3 + 4 + 1)(3 + 1).
    std::array<double, 64> tx{};
    std::array<double, 64> ty{};
    std::array<double, 64> tz{};
    gherm3d(std::span(p1).first(std::size_t(n1)), std::span(p2).first(std::size_t(n2)), m1, m2, m0, alpha1, alpha2,
            c1, c2, i1, i2, f, tx, ty, tz, out);
}

// Shell 2 goes in as the first class and shell 1 as the second. The second class runs fastest in
// the output of prim_product_ints, so each block comes out with the shell-1 component fastest, the
// layout that pair_multipoles indexes.
void prim_multipoles(std::int32_t nc1, std::int32_t nc2, std::int32_t type1, std::int32_t type2, double alpha2,
                     double alpha1, double f, const Vec3& c2, const Vec3& c1, std::span<double> s,
                     std::span<double> p)
{
    const std::size_t block = std::size_t(nc1) * std::size_t(nc2);
    const std::int32_t class1 = angular_class(type1);
    const std::int32_t class2 = angular_class(type2);
    const auto& powers = multipole_powers();
    for (std::size_t c = 0; c < powers.size(); ++c) {
        // The operator's powers join those of the shell-2 components, which
        // is what refers the moments to C2.
        prim_product_ints(class2, class1, alpha2, alpha1, f, c2, c1, powers[c], {0, 0, 0}, {0, 0, 0},
                          s.first(block));
        // S is overwritten on each turn, so the block is saved before the next operator. Two f
        // shells give blocks of 10 x 10 = 100 values, and component c starts at 100 c.
        std::copy_n(s.begin(), block, p.begin() + std::ptrdiff_t(c * block));
    }
}

// Loops over all primitive pairs of the two shells. P is rewritten for each pair, while R is added
// to, so the caller must clear R before the first call if it wants the moments of this pair alone.
void pair_multipoles(std::int32_t ish1, std::int32_t ish2, std::int32_t nc1, std::int32_t nc2, std::int32_t type1,
                     std::int32_t type2, const InxTable& inx, const BasdatTable& basdat, std::span<double> p,
                     std::span<double> r)
{
    const std::int64_t block = std::int64_t(nc1) * nc2;
    // Scratch for one block, taken from the work-array pool and given back by the retmem(1) at the
    // end. An early return added between the two would leave the block reserved.
    const std::span<double> s = work_span(getmem(block), block);
    const Vec3 c2 = first_primitive_centre(inx, basdat, ish2);
    const Vec3 c1 = first_primitive_centre(inx, basdat, ish1);
    const double r2 = (c1[0] - c2[0]) * (c1[0] - c2[0]) + (c1[1] - c2[1]) * (c1[1] - c2[1]) +
                      (c1[2] - c2[2]) * (c1[2] - c2[2]);
    for (std::int32_t q2 = inx.get(ish2, 1) + 1; q2 <= inx.get(ish2, 5); ++q2) {
        const double alpha2 = basdat.get(q2, 1);
        const double s2 = basdat.get(q2, 2);
        const double p2 = basdat.get(q2, 3);
        for (std::int32_t q1 = inx.get(ish1, 1) + 1; q1 <= inx.get(ish1, 5); ++q1) {
            const double alpha1 = basdat.get(q1, 1);
            const double s1 = basdat.get(q1, 2);
            const double p1 = basdat.get(q1, 3);
            const double sum = alpha1 + alpha2;
            // (2/pi)^(3/2), the product of the two s-type factors' constants.
            const double f = 0.507949087473928 * std::pow(alpha1 * alpha2, 0.75) / (sum * std::sqrt(sum)) *
                             std::exp(-alpha1 * alpha2 * r2 / sum);
            prim_multipoles(nc1, nc2, type1, type2, alpha2, alpha1, f, c2, c1, s, p);
            for (std::int64_t c = 0; c < multipole_components; ++c)
                for (std::int32_t i = 0; i < nc2; ++i) {
                    // In an sp shell component 0 is the s function and takes the first
                    // coefficient, components 1 to 3 take the second. Every other type uses the
                    // first coefficient throughout.
                    const double w2 = type2 == 3 && i > 0 ? p2 : s2;
                    for (std::int32_t j = 0; j < nc1; ++j) {
                        const double w1 = type1 == 3 && j > 0 ? p1 : s1;
                        // With nc1 = 3 and nc2 = 4 a block has 12 values, so j = 2, i = 1, c = 1
                        // lands at 2 + 3 + 12 = 17.
                        const std::size_t at = std::size_t(j + std::int64_t(nc1) * i + block * c);
                        r[at] += w2 * p[at] * w1;
                    }
                }
        }
    }
    retmem(1);
}

// Each symmetric tensor is stored with one copy of every distinct element, so a full contraction
// must weight an element by the number of index orders it stands for. The displacement need not be
// normalised; a contraction with n factors of d scales as its length to the power n.
void multipole_projections(std::span<const double> m, double dx, double dy, double dz, std::span<double> p)
{
    // Component positions (from 0) in the set.
    const double dipx = m[1], dipy = m[2], dipz = m[3];
    const double qxx = m[4], qxy = m[5], qxz = m[6], qyy = m[7], qyz = m[8], qzz = m[9];
    const double oxxx = m[10], oxxy = m[11], oxxz = m[12], oxyy = m[13], oxyz = m[14], oxzz = m[15];
    const double oyyy = m[16], oyyz = m[17], oyzz = m[18], ozzz = m[19];
    const double hxxxx = m[20], hxxxy = m[21], hxxxz = m[22], hxxyy = m[23], hxxyz = m[24], hxxzz = m[25];
    const double hxyyy = m[26], hxyyz = m[27], hxyzz = m[28], hxzzz = m[29], hyyyy = m[30], hyyyz = m[31];
    const double hyyzz = m[32], hyzzz = m[33], hzzzz = m[34];
    p[0] = dx * dipx + dy * dipy + dz * dipz;
    p[1] = dx * dx * qxx + 2.0 * dx * dy * qxy + 2.0 * dx * dz * qxz + dy * dy * qyy + 2.0 * dy * dz * qyz +
           dz * dz * qzz;
    // The octupole is first traced over one index pair, leaving a vector that is then projected on
    // d.
    p[2] = dx * (oxxx + oxyy + oxzz) + dy * (oxxy + oyyy + oyzz) + dz * (oxxz + oyyz + ozzz);
    // Weights 1, 3 and 6 are the index orders of xxx, xxy and xyz. With every element and every
    // displacement equal to 1 the sum is 3 + 18 + 6 = 27 = 3^3.
    p[3] = dx * dx * dx * oxxx + dy * dy * dy * oyyy + dz * dz * dz * ozzz +
           3.0 * (dx * dx * dy * oxxy + dx * dx * dz * oxxz + dx * dy * dy * oxyy + dx * dz * dz * oxzz +
                  dy * dy * dz * oyyz + dy * dz * dz * oyzz) +
           6.0 * dx * dy * dz * oxyz;
    // One index pair is traced first, which leaves a symmetric 3 x 3 matrix; its off-diagonal
    // elements count twice in the projection.
    p[4] = dx * dx * (hxxxx + hxxyy + hxxzz) + dy * dy * (hxxyy + hyyyy + hyyzz) + dz * dz * (hxxzz + hyyzz + hzzzz) +
           2.0 * dx * dy * (hxxxy + hxyyy + hxyzz) + 2.0 * dx * dz * (hxxxz + hxyyz + hxzzz) +
           2.0 * dy * dz * (hxxyz + hyyyz + hyzzz);
    const double x2 = dx * dx, y2 = dy * dy, z2 = dz * dz;
    // Weights 4, 6 and 12 are the index orders of xxxy, xxyy and xxyz. With all values 1 the sum
    // is 3 + 24 + 18 + 36 = 81 = 3^4, a quick check after any edit here.
    p[5] = x2 * x2 * hxxxx + y2 * y2 * hyyyy + z2 * z2 * hzzzz +
           4.0 * (x2 * dx * dy * hxxxy + x2 * dx * dz * hxxxz + dx * y2 * dy * hxyyy + y2 * dy * dz * hyyyz +
                  dx * z2 * dz * hxzzz + dy * z2 * dz * hyzzz) +
           6.0 * (x2 * y2 * hxxyy + x2 * z2 * hxxzz + y2 * z2 * hyyzz) +
           12.0 * (x2 * dy * dz * hxxyz + dx * y2 * dz * hxyyz + dx * dy * z2 * hxyzz);
    // The last two are plain traces and do not depend on the displacement.
    p[6] = qxx + qyy + qzz;
    p[7] = hxxxx + hyyyy + hzzzz + 2.0 * (hxxyy + hxxzz + hyyzz);
}

} // namespace zam
