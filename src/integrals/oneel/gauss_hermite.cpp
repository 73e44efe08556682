// One-dimensional Gauss-Hermite integrals (see gauss_hermite.hpp). Owns the
// rule table `hermqd`, the Cartesian component tables of the angular
// classes and the per-root factor area `xyzint`.
//
// Everything here runs inside primitive-pair loops: fixed-size tables on the
// stack, no allocation.
#include "integrals/oneel/gauss_hermite.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/boys.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zam {

namespace {

using Comp = std::array<std::int8_t, 3>;

// Only the first ncart entries of comp are meaningful. The rest stay {0, 0, 0}, which looks like a
// valid s component, so loops must stop at ncart. power is the highest total power in the class: 1
// for sp, although its first component has power 0.
struct ClassTable {
    std::array<Comp, max_cart> comp{};
    std::int32_t ncart = 0;
    std::int32_t power = 0;
};

// The d order is the one exception to the rule "descending power of x, then
// of y"; sp is s followed by p.
constexpr std::array<ClassTable, max_class> build_class_tables()
{
    std::array<ClassTable, max_class> tables{};
    // Indexed by class minus one. Classes 2 (p) and 3 (sp) share power 1, so the power alone does
    // not identify a class.
    constexpr std::array<std::int32_t, max_class> power{0, 1, 1, 2, 3, 4, 5, 6};
    for (std::int32_t cls = 1; cls <= max_class; ++cls) {
        ClassTable& t = tables[std::size_t(cls - 1)];
        const std::int32_t l = power[std::size_t(cls - 1)];
        t.power = l;
        std::int32_t n = 0;
        if (cls == 3) {
            t.comp[0] = {0, 0, 0};
            t.comp[1] = {1, 0, 0};
            t.comp[2] = {0, 1, 0};
            t.comp[3] = {0, 0, 1};
            n = 4;
        } else if (cls == 4) {
            t.comp[0] = {2, 0, 0};
            t.comp[1] = {0, 2, 0};
            t.comp[2] = {0, 0, 2};
            t.comp[3] = {1, 1, 0};
            t.comp[4] = {1, 0, 1};
            t.comp[5] = {0, 1, 1};
            n = 6;
        } else {
            // For l = 3 this yields (3,0,0), (2,1,0), (2,0,1), (1,2,0), (1,1,1), (1,0,2) and so
            // on, (l+1)(l+2)/2 = 10 triples. l = 0 gives the single triple (0,0,0). The largest
            // class, l = 6, needs 28 places in comp.
            for (std::int32_t lx = l; lx >= 0; --lx)
                for (std::int32_t ly = l - lx; ly >= 0; --ly)
                    t.comp[std::size_t(n++)] = {std::int8_t(lx), std::int8_t(ly), std::int8_t(l - lx - ly)};
        }
        t.ncart = n;
    }
    return tables;
}

// Evaluated at compile time, so the table needs no start-up order, and an index past comp in the
// builder would stop the build.
constexpr std::array<ClassTable, max_class> class_tables = build_class_tables();

const ClassTable& class_table(std::int32_t cls)
{
    if (cls < 1 || cls > max_class)
        fatalerr(1, "xyzfac", "angular class outside 1..8", cls, 0);
    return class_tables[std::size_t(cls - 1)];
}

// Newton iteration on the orthonormal Hermite polynomials in extended
// precision, so that every stored node and weight is the double nearest the
// exact value to well within 1e-13.
HermQd build_hermqd()
{
    HermQd q;
    const long double pim4 = 0.7511255444649425L; // pi^(-1/4)
    for (std::int32_t n = 1; n <= hermqd_max_points; ++n) {
        // Only the non-negative nodes are solved for; the negative half follows by symmetry, with
        // equal weights.
        std::array<long double, hermqd_max_points> x{}; // descending
        std::array<long double, hermqd_max_points> w{};
        const std::int32_t half = (n + 1) / 2;
        long double z = 0.0L;
        for (std::int32_t i = 0; i < half; ++i) {
            // Starting guesses from the largest node inwards. From the second node on, each one
            // extrapolates from z, which still holds the node just found, and from earlier entries
            // of x, so the nodes must be solved in this order.
            if (i == 0)
                z = std::sqrt(2.0L * n + 1.0L) - 1.85575L * std::pow(2.0L * n + 1.0L, -0.16667L);
            else if (i == 1)
                z -= 1.14L * std::pow(static_cast<long double>(n), 0.426L) / z;
            else if (i == 2)
                z = 1.86L * z - 0.86L * x[0];
            else if (i == 3)
                z = 1.91L * z - 0.91L * x[1];
            else
                z = 2.0L * z - x[std::size_t(i - 2)];
            // An odd polynomial vanishes at 0, so the first Newton step is zero and the node stays
            // exactly at the centre instead of at a rounding residue.
            if (n % 2 == 1 && i == half - 1)
                z = 0.0L; // the middle node of an odd rule
            long double derivative = 0.0L;
            for (int iter = 0; iter < 200; ++iter) {
                long double p1 = pim4;
                long double p2 = 0.0L;
                // Three-term recurrence: after pass j, p1 is the normalised polynomial of degree j
                // + 1 and p2 that of degree j. The loop therefore ends with degree n in p1 and n -
                // 1 in p2.
                for (std::int32_t j = 0; j < n; ++j) {
                    const long double p3 = p2;
                    p2 = p1;
                    p1 = z * std::sqrt(2.0L / (j + 1)) * p2 - std::sqrt(static_cast<long double>(j) / (j + 1)) * p3;
                }
                // The derivative of the degree n polynomial is sqrt(2n) times the one of degree n
                // - 1, so no second recurrence is needed.
                derivative = std::sqrt(2.0L * n) * p2;
                const long double step = p1 / derivative;
                z -= step;
                // The tolerance is relative for nodes above 1 and absolute below, where a relative
                // test could not be met near z = 0.
                if (std::fabs(step) <= 1.0e-18L * std::max(1.0L, std::fabs(z)))
                    break;
            }
            // The weight from the polynomial at the converged node.
            long double p1 = pim4;
            // The recurrence runs once more because the derivative left by the iteration belongs
            // to z before its last step.
            long double p2 = 0.0L;
            for (std::int32_t j = 0; j < n; ++j) {
                const long double p3 = p2;
                p2 = p1;
                p1 = z * std::sqrt(2.0L / (j + 1)) * p2 - std::sqrt(static_cast<long double>(j) / (j + 1)) * p3;
            }
            derivative = std::sqrt(2.0L * n) * p2;
            x[std::size_t(i)] = z;
            x[std::size_t(n - 1 - i)] = -z;
            // These weights belong to the weight function e^(-x^2), which is thus already
            // included. For n = 1 the derivative is sqrt(2) pi^(-1/4), and the weight comes out as
            // sqrt(pi).
            w[std::size_t(i)] = 2.0L / (derivative * derivative);
            w[std::size_t(n - 1 - i)] = w[std::size_t(i)];
        }
        // The n-point rule occupies positions start + 1 to start + n; table1d adds the same 1 when
        // it looks up its first node.
        const std::int32_t start = hermqd_start[std::size_t(n - 1)];
        for (std::int32_t m = 0; m < n; ++m) {
            // ascending: the last of the descending list first
            q.abscissa[std::size_t(start + 1 + m)] = static_cast<double>(x[std::size_t(n - 1 - m)]);
            q.weight[std::size_t(start + 1 + m)] = static_cast<double>(w[std::size_t(n - 1 - m)]);
        }
    }
    return q;
}

// The table of gherm1d without checks: ii, jj >= 0, ii + jj + k within the
// largest rule, R holding (ii + 1)(jj + 1) values.
inline void table1d(std::int32_t ii, std::int32_t jj, std::int32_t k, double a, double b, double A, double B,
                    double* R)
{
    const HermQd& q = hermqd();
    // An n-point rule is exact through degree 2n - 1. Degrees 4 and 5 both give 3 points, degree 6
    // gives 4.
    const std::int32_t npoint = (ii + jj + k) / 2 + 1;
    const std::int32_t first = hermqd_start[std::size_t(npoint - 1)] + 1;
    // The product of the two Gaussians is one Gaussian of exponent zeta about P, and x = P +
    // node/sqrt(zeta) maps it to the rule. Neither the factor 1/sqrt(zeta) from dx nor the
    // constant of the product enters R, so they must come in elsewhere, for example through f.
    // zeta must be positive.
    const double zeta = a + b;
    const double P = (a * A + b * B) / zeta;
    const double scale = 1.0 / std::sqrt(zeta);
    const std::int32_t ncol = jj + 1;
    std::fill(R, R + std::ptrdiff_t((ii + 1) * ncol), 0.0);
    // gherm1d lets one centre reach the whole degree of the largest rule.
    std::array<double, max_rule_degree + 1> powb{};
    for (std::int32_t m = 0; m < npoint; ++m) {
        const double x = P + q.abscissa[std::size_t(first + m)] * scale;
        const double xa = x - A;
        const double xb = x - B;
        double wa = q.weight[std::size_t(first + m)];
        // The k-th power is of the coordinate itself, measured from the origin and not from A or
        // B.
        for (std::int32_t p = 0; p < k; ++p)
            wa *= x;
        powb[0] = 1.0;
        for (std::int32_t j = 1; j <= jj; ++j)
            powb[std::size_t(j)] = powb[std::size_t(j - 1)] * xb;
        // On entry to row i, wa holds weight x^k (x - A)^i, so it may be multiplied by xa only
        // after the row has been added. The row stride is jj + 1.
        for (std::int32_t i = 0; i <= ii; ++i) {
            double* row = R + std::ptrdiff_t(i * ncol);
            for (std::int32_t j = 0; j <= jj; ++j)
                row[j] += wa * powb[std::size_t(j)];
            wa *= xa;
        }
    }
}

constexpr std::int32_t table_size = (max_table_power + 1) * (max_table_power + 1);

} // namespace

std::int32_t class_power(std::int32_t cls)
{
    return class_table(cls).power;
}

std::int32_t class_ncart(std::int32_t cls)
{
    return class_table(cls).ncart;
}

// The span points into the static table, so it stays valid for the whole run, and it covers just
// the ncart filled entries.
std::span<const std::array<std::int8_t, 3>> cart_powers(std::int32_t cls)
{
    const ClassTable& t = class_table(cls);
    return {t.comp.data(), std::size_t(t.ncart)};
}

// The rules are built on the first call; the language guarantees that this happens once even with
// several threads, and the table is constant afterwards.
const HermQd& hermqd()
{
    static const HermQd table = build_hermqd();
    return table;
}

// Checked entry to table1d. For i = -1, j = 4, k = 0 the degree is 4 and needs 3 points; counting
// the -1 would give degree 3 and only 2 points. R may be longer than needed, and the surplus is
// left alone.
void gherm1d(std::int32_t i, std::int32_t j, std::int32_t k, double a, double b, double A, double B,
             std::span<double> R)
{
    // The rule is chosen from the powers actually tabulated: a negative power
    // still has its row of power 0, and counting it negative would pick a
    // rule too short for the other centre's powers.
    const std::int32_t ii = std::max(i, 0);
    const std::int32_t jj = std::max(j, 0);
    if (k < 0 || ii + jj + k > max_rule_degree)
        fatalerr(1, "gherm1d", "no Gauss-Hermite rule for this degree", ii + jj + std::max(k, 0), max_rule_degree);
    const std::int64_t need = std::int64_t(ii + 1) * (jj + 1);
    if (std::int64_t(R.size()) < need)
        fatalerr(1, "gherm1d", "table array too short", std::int64_t(R.size()), need);
    table1d(ii, jj, k, a, b, A, B, R.data());
}

namespace {

// Shared by xyzfac and gherm3d: the product of three tables with the zero
// rule for negative shifted powers.
template <class C1, class C2>
void assemble(const C1& p1, std::int64_t n1, const C2& p2, std::int64_t n2, const Powers3& o1, const Powers3& o2,
              const Powers3& top2, double f, const double* tx, const double* ty, const double* tz,
              std::span<double> out)
{
    // These strides must equal the jj + 1 with which table1d laid out the tables, so top2 has to
    // be the same second-centre powers that were used to fill them.
    const std::int32_t cx = std::max(top2[0], 0) + 1;
    const std::int32_t cy = std::max(top2[1], 0) + 1;
    const std::int32_t cz = std::max(top2[2], 0) + 1;
    for (std::int64_t m1 = 0; m1 < n1; ++m1) {
        double* row = out.data() + m1 * n2;
        const std::int32_t ax = p1[m1][0] + o1[0];
        const std::int32_t ay = p1[m1][1] + o1[1];
        const std::int32_t az = p1[m1][2] + o1[2];
        // A shift of -1 on a component without that coordinate gives a negative power, whose
        // integral counts as zero. The test also has to come before the row pointers are formed,
        // which would otherwise point before the tables.
        if (ax < 0 || ay < 0 || az < 0) {
            std::fill(row, row + n2, 0.0);
            continue;
        }
        const double* rx = tx + std::ptrdiff_t(ax * cx);
        const double* ry = ty + std::ptrdiff_t(ay * cy);
        const double* rz = tz + std::ptrdiff_t(az * cz);
        for (std::int64_t m2 = 0; m2 < n2; ++m2) {
            const std::int32_t bx = p2[m2][0] + o2[0];
            const std::int32_t by = p2[m2][1] + o2[1];
            const std::int32_t bz = p2[m2][2] + o2[2];
            // With cx = 3, ax = 1 and bx = 2 the x factor is tx[5]. The test on the second
            // centre's powers keeps negative indices out of the product.
            row[m2] = (bx < 0 || by < 0 || bz < 0) ? 0.0 : f * rx[bx] * ry[by] * rz[bz];
        }
    }
}

// table1d checks nothing, so its limits are enforced here. Negative tops are allowed and count as
// power 0, but a negative k is fatal. The degree is tested separately because two tops within the
// table size can still exceed the largest rule together with k.
void check_tops(std::string_view label, const Powers3& top1, const Powers3& top2, const Powers3& k)
{
    for (std::size_t d = 0; d < 3; ++d) {
        if (top1[d] > max_table_power || top2[d] > max_table_power)
            fatalerr(1, label, "power beyond the one-dimensional tables", std::max(top1[d], top2[d]),
                     max_table_power);
        if (k[d] < 0 || std::max(top1[d], 0) + std::max(top2[d], 0) + k[d] > max_rule_degree)
            fatalerr(1, label, "no Gauss-Hermite rule for this degree",
                     std::max(top1[d], 0) + std::max(top2[d], 0) + k[d], max_rule_degree);
    }
}

} // namespace

// Writes the block row by row, out[m1 n2 + m2], with the first class as the slow index. One table
// per direction serves all component pairs, so the quadrature runs three times whatever the size
// of the block.
void xyzfac(std::int32_t c1, std::int32_t c2, double a, double b, double f, const Vec3& A, const Vec3& B,
            const Powers3& o1, const Powers3& o2, const Powers3& k, std::span<double> out)
{
    const ClassTable& t1 = class_table(c1);
    const ClassTable& t2 = class_table(c2);
    const std::int64_t n1 = t1.ncart;
    const std::int64_t n2 = t2.ncart;
    if (std::int64_t(out.size()) < n1 * n2)
        fatalerr(1, "xyzfac", "block array too short", std::int64_t(out.size()), n1 * n2);
    // One component can put the whole class power into a single direction, so each direction is
    // tabulated to the full power plus its shift: a d class shifted by +1 in x needs x powers up
    // to 3.
    const Powers3 top1{t1.power + o1[0], t1.power + o1[1], t1.power + o1[2]};
    const Powers3 top2{t2.power + o2[0], t2.power + o2[1], t2.power + o2[2]};
    check_tops("xyzfac", top1, top2, k);

    // Deliberately not initialised: table1d clears and fills the part it uses, and assemble reads
    // no further than the tops.
    std::array<std::array<double, table_size>, 3> tables;
    for (std::size_t d = 0; d < 3; ++d)
        table1d(std::max(top1[d], 0), std::max(top2[d], 0), k[d], a, b, A[d], B[d], tables[d].data());
    assemble(t1.comp, n1, t2.comp, n2, o1, o2, top2, f, tables[0].data(), tables[1].data(), tables[2].data(), out);
}

// The counterpart of xyzfac for free component lists, with tables owned by the caller that remain
// filled on return. The powers are bounded by i1 and i2 and by the largest rule, not by
// max_table_power.
void gherm3d(std::span<const Powers3> p1, std::span<const Powers3> p2, const Powers3& o1, const Powers3& o2,
             const Powers3& k, double a, double b, const Vec3& A, const Vec3& B, const Powers3& i1,
             const Powers3& i2, double f, std::span<double> tx, std::span<double> ty, std::span<double> tz,
             std::span<double> out)
{
    const auto n1 = std::int64_t(p1.size());
    const auto n2 = std::int64_t(p2.size());
    if (std::int64_t(out.size()) < n1 * n2)
        fatalerr(1, "gherm3d", "block array too short", std::int64_t(out.size()), n1 * n2);
    // The tables are sized by i1 and i2; a component reaching past them
    // would read outside the caller's arrays.
    for (const Powers3& p : p1)
        for (std::size_t d = 0; d < 3; ++d)
            if (p[d] + o1[d] > i1[d])
                fatalerr(1, "gherm3d", "component power above the table size", p[d] + o1[d], i1[d]);
    for (const Powers3& p : p2)
        for (std::size_t d = 0; d < 3; ++d)
            if (p[d] + o2[d] > i2[d])
                fatalerr(1, "gherm3d", "component power above the table size", p[d] + o2[d], i2[d]);
    const std::array<std::span<double>, 3> t{tx, ty, tz};
    for (std::size_t d = 0; d < 3; ++d)
        gherm1d(i1[d], i2[d], k[d], a, b, A[d], B[d], t[d]);
    // i2 is passed as top2 even if the components reach less far, because gherm1d used it for the
    // row stride.
    assemble(p1, n1, p2, n2, o1, o2, i2, f, tx.data(), ty.data(), tz.data(), out);
}

// A single area shared by all callers and threads; its contents last until the next writer.
XyzInt& xyzint()
{
    static XyzInt area;
    return area;
}

// Before the call, nroot must be set and the factors filled for those roots up to the powers of
// both classes. No scale factor is applied here, so it must already be in the factors.
void xyzsum(std::int32_t c1, std::int32_t c2, std::span<double> out)
{
    const ClassTable& t1 = class_table(c1);
    const ClassTable& t2 = class_table(c2);
    const std::int32_t nroot = oneqp().nroot;
    // A count outside the area would sum factors that nobody filled.
    if (nroot < 1 || nroot > xyz_max_roots)
        fatalerr(1, "xyzsum", "number of roots outside 1..9", nroot, xyz_max_roots);
    const std::int64_t n2 = t2.ncart;
    if (std::int64_t(out.size()) < t1.ncart * n2)
        fatalerr(1, "xyzsum", "block array too short", std::int64_t(out.size()), t1.ncart * n2);
    const XyzInt& area = xyzint();
    for (std::int64_t m1 = 0; m1 < t1.ncart; ++m1) {
        const Comp& u = t1.comp[std::size_t(m1)];
        for (std::int64_t m2 = 0; m2 < n2; ++m2) {
            const Comp& v = t2.comp[std::size_t(m2)];
            double sum = 0.0;
            // The product is formed root by root and then summed, so x, y and z must number the
            // roots alike. The index takes the second centre's power first, then the first
            // centre's.
            for (std::int32_t r = 0; r < nroot; ++r)
                sum += area.x[std::size_t(XyzInt::at(v[0], u[0], r))] * area.y[std::size_t(XyzInt::at(v[1], u[1], r))] *
                       area.z[std::size_t(XyzInt::at(v[2], u[2], r))];
            out[std::size_t(m1 * n2 + m2)] = sum;
        }
    }
}

} // namespace zam
