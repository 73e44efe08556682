// Angular-radial sums of one primitive pair and one ECP centre: the local
// part (one value per total exponent triple, spread over the block) and the
// semi-local part (radial table times products of the two sides' projector
// angular integrals).
#include "integrals/ecp/ecp_sums.hpp"

#include "core/errors.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_radial.hpp"
#include "integrals/ecp/omega.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zam {
namespace {

using std::size_t;

// This absolute cut is used twice in direction_of: a shorter vector counts as zero, and a longer
// one whose x-y part falls below it counts as lying on the z axis.
constexpr double zero_direction = 1.0e-12;
constexpr double local_constant = 2.256758334191025;      // 4/sqrt(pi)
constexpr double semilocal_constant = 28.35926161448825;  // 16 sqrt(pi)
// Also the position of m = 0 in the buffer handed to omega2one, which writes entry 6 + m, so lp
// may not exceed 6.
constexpr std::int32_t projector_buffer = 6; // m = -6..6

// T is a full box in the six exponents, so with la = 1 it also has an entry for the bra monomial
// xy of degree 2. The local part can fill such entries; the semi-local part stays within total
// degrees la and lb and leaves them alone.
struct BlockShape {
    size_t sx, sy, sz, tx, ty, tz; // strides of the six indices of T
};

// The ket z bound is not needed, since it affects only the size of T. With all bounds 1 the
// strides are 1, 2, 4, 8, 16, 32 and T has 64 entries.
BlockShape block_shape(std::int32_t lax, std::int32_t lay, std::int32_t laz, std::int32_t lbx, std::int32_t lby)
{
    BlockShape b{};
    b.sx = 1;
    b.sy = size_t(lax) + 1;
    b.sz = b.sy * (size_t(lay) + 1);
    b.tx = b.sz * (size_t(laz) + 1);
    b.ty = b.tx * (size_t(lbx) + 1);
    b.tz = b.ty * (size_t(lby) + 1);
    return b;
}

// Adds v to every T entry whose bra and ket exponents add up to (ix, iy, iz).
void spread(double v, std::int32_t ix, std::int32_t iy, std::int32_t iz, std::int32_t lax, std::int32_t lay,
            std::int32_t laz, std::int32_t lbx, std::int32_t lby, std::int32_t lbz, const BlockShape& b,
            std::span<double> T)
{
    // The bounds keep both i and ix - i in range: for ix = 2, lax = 1, lbx = 2 the pairs are (0,
    // 2) and (1, 1). If ix exceeds lax + lbx the loop is empty, so callers may pass totals larger
    // than the block can hold.
    for (std::int32_t i = std::max(0, ix - lbx); i <= std::min(lax, ix); ++i)
        for (std::int32_t j = std::max(0, iy - lby); j <= std::min(lay, iy); ++j)
            for (std::int32_t k = std::max(0, iz - lbz); k <= std::min(laz, iz); ++k)
                T[size_t(i) * b.sx + size_t(j) * b.sy + size_t(k) * b.sz + size_t(ix - i) * b.tx +
                  size_t(iy - j) * b.ty + size_t(iz - k) * b.tz] += v;
}

// The direction of a vector: polar angle and whether it lies on the z axis.
struct Direction {
    double length = 0.0;
    int kind = 0; // 0 zero, 1 on the z axis, 2 general
    double theta = 0.0;
    double phi = 0.0;
};

Direction direction_of(const std::array<double, 3>& k)
{
    Direction d;
    d.length = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    if (d.length < zero_direction) {
        // An exact zero keeps the length given to the radial tables consistent with kind 0, for
        // which only order 0 is summed.
        d.length = 0.0;
        return d;
    }
    const double planar = std::sqrt(k[0] * k[0] + k[1] * k[1]);
    // atan2 keeps the polar angle accurate close to the axis, where the
    // arc cosine of k_z/|k| loses half the digits.
    d.theta = std::atan2(planar, k[2]);
    // Both ends of the axis land here, with theta near 0 for +z and near pi for -z; phi has no
    // meaning and stays 0.
    if (planar < zero_direction) {
        d.kind = 1;
        return d;
    }
    d.kind = 2;
    d.phi = ecp_azimuth(k[0], k[1]);
    return d;
}

// Fills Y up to degree L for a direction of kind 1 or 2.
void fill_harmonics(const Direction& d, std::int32_t L, std::span<double> Y)
{
    // Kind 0 leaves Y as it was. That is allowed because Sumar0 takes no harmonics and omega2one
    // does not read them for selector 0.
    if (d.kind == 2) {
        yrleg(L, d.theta, d.phi, Y);
    } else if (d.kind == 1) {
        // The axial kernels read only the m = 0 entries, at l*l + l. Clearing the whole square
        // first removes the harmonics of an earlier direction from the reused scratch.
        std::fill_n(Y.begin(), size_t(L + 1) * size_t(L + 1), 0.0);
        yrleg0(L, d.theta, Y);
    }
}

struct Monomial {
    std::int32_t x, y, z;
};

// Monomials of degrees 0..10 by degree, x power ascending, then y power.
const std::vector<Monomial>& monomials()
{
    // Built once, on first use. Degree 1 comes out as z, y, x. The 286 entries stop at degree 10,
    // which is why Sumar2 rejects a larger la or lb before it indexes the table.
    static const std::vector<Monomial> table = [] {
        std::vector<Monomial> t;
        for (std::int32_t d = 0; d <= 10; ++d)
            for (std::int32_t ex = 0; ex <= d; ++ex)
                for (std::int32_t ey = 0; ey <= d - ex; ++ey)
                    t.push_back({ex, ey, d - ex - ey});
        return t;
    }();
    return table;
}

// Counts the monomials of all lower degrees: degree 2 starts at 2*3*4/6 = 4, after 1 + 3 entries.
// Called with the highest degree plus one, it gives the table size.
size_t first_monomial(std::int32_t degree)
{
    return size_t(degree) * size_t(degree + 1) * size_t(degree + 2) / 6;
}

// Projector angular integrals of one side for projector lp: for every
// monomial up to degree lmono and order lambda in its range, the 2 lp + 1
// values of omega2one, at ((monomial * (lmax + 1)) + lambda) * (2 lp + 1).
struct SideOmega {
    std::int32_t lp = 0;
    std::int32_t lmax = 0;
    std::vector<double> values;
    // One flag per monomial and order, set when at least one of the 2 lp + 1 values is not 0.0; it
    // lets Sumar2 skip whole products.
    std::vector<char> nonzero;

    const double* at(size_t monomial, std::int32_t lambda) const
    {
        return values.data() + (monomial * size_t(lmax + 1) + size_t(lambda)) * size_t(2 * lp + 1);
    }
    bool any(size_t monomial, std::int32_t lambda) const
    {
        return nonzero[monomial * size_t(lmax + 1) + size_t(lambda)] != 0;
    }
};

// Lowest order that a monomial times a harmonic of degree lp can contain. A monomial of degree d
// holds orders d, d-2, and so on, so once d reaches lp only parity limits the result: lp = 3,
// degree 1 starts at 2, while lp = 1, degree 2 starts at 1.
std::int32_t lambda_low(std::int32_t lp, std::int32_t degree)
{
    return lp >= degree ? lp - degree : (lp + degree) % 2;
}

void side_omega(SideOmega& side, std::int32_t lp, std::int32_t lmono, std::int32_t lambda_cap, int kind,
                std::span<const double> Y, std::int32_t dpre, std::span<const double> PRE)
{
    side.lp = lp;
    side.lmax = lp + lmono;
    const size_t width = size_t(2 * lp + 1);
    const size_t count = first_monomial(lmono + 1);
    // The same object serves one projector after another with a changing layout, so everything is
    // reset; orders not visited below stay zero and unflagged.
    side.values.assign(count * size_t(side.lmax + 1) * width, 0.0);
    side.nonzero.assign(count * size_t(side.lmax + 1), 0);
    std::array<double, 2 * projector_buffer + 1> buffer{};
    double scratch = 0.0;
    for (std::int32_t degree = 0; degree <= lmono; ++degree) {
        // A cap of 0, used for a zero direction, leaves order 0 alone, or nothing when lambda_low
        // is above 0. The bound lp + degree also keeps the call within what omega2one accepts.
        const std::int32_t high = std::min(lp + degree, lambda_cap);
        for (size_t mono = first_monomial(degree); mono < first_monomial(degree + 1); ++mono) {
            const Monomial& e = monomials()[mono];
            for (std::int32_t lambda = lambda_low(lp, degree); lambda <= high; lambda += 2) {
                omega2one(e.x, e.y, e.z, lp, lambda, projector_buffer, kind, Y, dpre, PRE, scratch, buffer);
                double* out = side.values.data() + (mono * size_t(side.lmax + 1) + size_t(lambda)) * width;
                bool any = false;
                for (std::int32_t m = -lp; m <= lp; ++m) {
                    // Shifts m from its centred place in the buffer to a packed row: for lp = 1,
                    // buffer entries 5, 6, 7 become 0, 1, 2.
                    out[size_t(m + lp)] = buffer[size_t(projector_buffer + m)];
                    any = any || out[size_t(m + lp)] != 0.0;
                }
                side.nonzero[mono * size_t(side.lmax + 1) + size_t(lambda)] = any ? 1 : 0;
            }
        }
    }
}

} // namespace

double ecp_azimuth(double kx, double ky)
{
    // atan2 gives negative angles for the lower half plane; the direction (0, -1) becomes 3 pi/2
    // instead of -pi/2.
    const double phi = std::atan2(ky, kx);
    return phi < 0.0 ? phi + 2.0 * std::numbers::pi : phi;
}

void Sumar0(std::span<const double> Q, std::span<const double> PRE, std::int32_t lax, std::int32_t lay,
            std::int32_t laz, std::int32_t lbx, std::int32_t lby, std::int32_t lbz, std::int32_t nx,
            std::int32_t ny, std::int32_t nz, std::int32_t nmax, std::int32_t dpre, std::span<double> T)
{
    const BlockShape b = block_shape(lax, lay, laz, lbx, lby);
    const size_t side = size_t(dpre) + 1;
    // Steps of 2 suffice because a monomial with an odd exponent integrates to zero over the
    // sphere when there is no direction factor.
    for (std::int32_t ix = 0; ix <= nx; ix += 2)
        for (std::int32_t iy = 0; iy <= ny; iy += 2)
            for (std::int32_t iz = 0; iz <= nz; iz += 2) {
                const std::int32_t N = ix + iy + iz;
                if (N > nmax)
                    continue;
                const double v = Q[size_t(N)] * PRE[size_t(ix) + side * (size_t(iy) + side * size_t(iz))];
                if (v != 0.0)
                    spread(v, ix, iy, iz, lax, lay, laz, lbx, lby, lbz, b, T);
            }
}

void Sumar1(std::span<const double> Q, std::span<const double> Y, std::span<const double> PRE, std::int32_t lax,
            std::int32_t lay, std::int32_t laz, std::int32_t lbx, std::int32_t lby, std::int32_t lbz,
            std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t kind, std::int32_t nmax,
            std::int32_t dpre, std::span<double> T)
{
    // This is the limit of omega1 and omega0 and also sizes the buffer they write, so it is tested
    // before either is called.
    constexpr std::int32_t limit = 16;
    if (nmax > limit)
        fatalerr(1, "Sumar1", "maximum l value exceeded", nmax, limit);
    const BlockShape b = block_shape(lax, lay, laz, lbx, lby);
    // Must match the ld that Sumar2 gives DomRad1, namely nmax.
    const size_t ld = size_t(nmax) + 1;
    std::array<double, limit + 1> buffer{};
    for (std::int32_t ix = 0; ix <= nx; ++ix)
        for (std::int32_t iy = 0; iy <= ny; ++iy)
            for (std::int32_t iz = 0; iz <= nz; ++iz) {
                const std::int32_t N = ix + iy + iz;
                if (N > nmax)
                    continue;
                // This kind is not Direction::kind: Sumar2 recodes general (2) to 1 and axial (1)
                // to 0. For an axial direction omega0 reads PRE up to z power iz + lambda, which
                // can reach 2 nmax.
                if (kind == 1)
                    omega1(ix, iy, iz, Y, dpre, PRE, buffer);
                else
                    omega0(ix, iy, iz, Y, dpre, PRE, buffer);
                double s = 0.0;
                // Only orders of the parity of N contribute, and the other entries of Q are
                // working space that must not be read. For N = 3 the sum takes orders 1 and 3.
                for (std::int32_t lambda = N % 2; lambda <= N; lambda += 2)
                    s += buffer[size_t(lambda)] * Q[size_t(N) + ld * size_t(lambda)];
                if (s != 0.0)
                    spread(s, ix, iy, iz, lax, lay, laz, lbx, lby, lbz, b, T);
            }
}

void Sumar2(double alpha, double w1, double beta, double w2, const EcpTerms& ecp, const std::array<double, 3>& ca,
            const std::array<double, 3>& cb, std::int32_t la, std::int32_t lb, std::int32_t nmax, std::int32_t dpre,
            std::span<const double> PRE, const SumarScratch& scratch, double E, double thr, std::span<double> T,
            bool& done)
{
    const double lnthr = std::log(thr);

    // Local part.
    if (ecp.nloc >= 1 && !(ecp.nloc == 1 && ecp.d[0] == 0.0)) {
        // With r measured from C, the Gaussian product is exp(-E) exp(-(alpha + beta) r^2 + k.r),
        // which fixes the sign and factor of k. A single local term with coefficient 0 counts as
        // no local part.
        const std::array<double, 3> k{-2.0 * (alpha * ca[0] + beta * cb[0]), -2.0 * (alpha * ca[1] + beta * cb[1]),
                                      -2.0 * (alpha * ca[2] + beta * cb[2])};
        const Direction dir = direction_of(k);
        // Truncated in double: |k|^2 passes 2^31 for exponents of ~1e6.
        const double K = std::trunc(dir.length * dir.length);
        // The exponent -p r^2 + k r peaks at k^2/(4p), so this bounds each term's size. With K =
        // 100, p = 5, E = 30 it is 5 - 30 = -25, which passes for thr = 1e-12 (lnthr about -27.6).
        // One passing term is enough; DomRad1 screens them singly.
        bool passes = false;
        for (size_t i = 0; i < size_t(ecp.nloc) && !passes; ++i)
            passes = K * 0.25 / (ecp.zeta[i] + alpha + beta) - E > lnthr;
        if (passes) {
            done = true;
            const double pref = local_constant * w1 * w2;
            DomRad1(nmax, ecp.n, dir.length, alpha + beta, ecp.zeta, ecp.d, ecp.nloc, pref, E, lnthr, nmax,
                    scratch.Q);
            if (dir.kind == 0) {
                Sumar0(scratch.Q, PRE, la, la, la, lb, lb, lb, nmax, nmax, nmax, nmax, dpre, T);
            } else {
                // YA holds the harmonics of the combined k only until Sumar1 returns; the
                // semi-local part then refills it for the bra side.
                fill_harmonics(dir, nmax, scratch.YA);
                Sumar1(scratch.Q, scratch.YA, PRE, la, la, la, lb, lb, lb, nmax, nmax, nmax, dir.kind == 2 ? 1 : 0,
                       nmax, dpre, T);
            }
        }
    }

    // Semi-local part.
    const std::array<double, 3> kA{-2.0 * alpha * ca[0], -2.0 * alpha * ca[1], -2.0 * alpha * ca[2]};
    const std::array<double, 3> kB{-2.0 * beta * cb[0], -2.0 * beta * cb[1], -2.0 * beta * cb[2]};
    const Direction dirA = direction_of(kA);
    const Direction dirB = direction_of(kB);
    if (ecp.lpmax < 0)
        return;
    // The highest order a side can reach is lpmax plus its own bound, which sets the degree needed
    // here.
    fill_harmonics(dirA, ecp.lpmax + la, scratch.YA);
    fill_harmonics(dirB, ecp.lpmax + lb, scratch.YB);
    const double pref = semilocal_constant * w1 * w2;
    // Equals E up to rounding, but is built from the two lengths, as DomRad2 defines its own E0.
    // The two Bessel factors together grow as exp((kA + kB) r), so the sum of the lengths takes
    // the place of |k| in the screening.
    const double Eprime = dirA.length * dirA.length / (4.0 * alpha) + dirB.length * dirB.length / (4.0 * beta);
    const double Kprime = std::trunc((dirA.length + dirB.length) * (dirA.length + dirB.length));
    const BlockShape b = block_shape(la, la, la, lb, lb);

    size_t offset = size_t(ecp.nloc);
    SideOmega omegaA;
    SideOmega omegaB;
    for (std::int32_t lp = 0; lp <= ecp.lpmax; ++lp) {
        const size_t count = size_t(ecp.nsl[size_t(lp)]);
        const size_t first = offset;
        // Advance before the screening can skip the projector, or later projectors would read the
        // wrong terms. With nloc = 2 and nsl = {3, 1}, lp = 0 owns terms 2 to 4 and lp = 1 owns
        // term 5.
        offset += count;
        bool passes = false;
        for (size_t i = first; i < first + count && !passes; ++i)
            passes = Kprime * 0.25 / (ecp.zeta[i] + alpha + beta) - Eprime > lnthr;
        if (!passes)
            continue;
        done = true;
        const std::int32_t lab = std::max(la, lb) + lp;
        // Overwrites the local table in Q, which is already used up. nmax and lab fix the strides
        // s1 and s2 below, so they must change together.
        DomRad2(la, lb, lp, ecp.n.subspan(first, count), dirA.length, dirB.length, alpha, beta,
                ecp.zeta.subspan(first, count), ecp.d.subspan(first, count), std::int32_t(count), nmax, lab, pref,
                lnthr, scratch.Q);
        if (la > 10 || lb > 10)
            fatalerr(2, "Sumar2", "maximum n value exceeded", std::max(la, lb), 10);
        if (lab > 16)
            fatalerr(3, "Sumar2", "maximum l value exceeded", lab, 16);
        if (lp > 6)
            fatalerr(4, "Sumar2", "maximum lp value exceeded", lp, 6);

        // i_l(0) vanishes for l > 0, so a side centred on C contributes order 0 alone.
        const std::int32_t capA = dirA.kind == 0 ? 0 : lp + la;
        const std::int32_t capB = dirB.kind == 0 ? 0 : lp + lb;
        // Here Direction::kind goes through unchanged, since omega2one tells all three cases
        // apart, unlike Sumar1.
        side_omega(omegaA, lp, la, capA, dirA.kind, scratch.YA, dpre, PRE);
        side_omega(omegaB, lp, lb, capB, dirB.kind, scratch.YB, dpre, PRE);
        const size_t s1 = size_t(nmax) + 1;
        const size_t s2 = s1 * size_t(lab + 1);
        const size_t width = size_t(2 * lp + 1);
        for (std::int32_t N = 0; N <= la + lb; ++N)
            for (std::int32_t i = 0; i <= std::min(la, N); ++i) {
                const std::int32_t j = N - i;
                if (j > lb)
                    continue;
                const std::int32_t highA = std::min(lp + i, capA);
                const std::int32_t highB = std::min(lp + j, capB);
                for (std::int32_t lA = lambda_low(lp, i); lA <= highA; lA += 2)
                    for (std::int32_t lB = lambda_low(lp, j); lB <= highB; lB += 2) {
                        // R depends only on the degrees and orders, so one value serves all
                        // monomial pairs of degrees i and j. For nmax = 2, lab = 2 the strides are
                        // 3 and 9, and N = 2, lA = 2, lB = 0 is entry 8.
                        const double R = scratch.Q[size_t(N) + s1 * size_t(lA) + s2 * size_t(lB)];
                        // Only exact zeros are skipped. A tight pair far
                        // from C has entries below any fixed cut in its low
                        // degrees and above it in its high ones; dropping
                        // the low ones spoils the cancellation when the
                        // table is re-centred on A and B for the derivative
                        // integrals, and the kept entries come back
                        // multiplied by up to (2 alpha |CA|)^2.
                        if (R == 0.0)
                            continue;
                        for (size_t ma = first_monomial(i); ma < first_monomial(i + 1); ++ma) {
                            if (!omegaA.any(ma, lA))
                                continue;
                            const double* va = omegaA.at(ma, lA);
                            const Monomial& ea = monomials()[ma];
                            const size_t base = size_t(ea.x) * b.sx + size_t(ea.y) * b.sy + size_t(ea.z) * b.sz;
                            for (size_t mb = first_monomial(j); mb < first_monomial(j + 1); ++mb) {
                                if (!omegaB.any(mb, lB))
                                    continue;
                                const double* vb = omegaB.at(mb, lB);
                                double dot = 0.0;
                                // The sum over m is the projector itself; it works because both
                                // sides store m in the same order, from -lp up.
                                for (size_t m = 0; m < width; ++m)
                                    dot += va[m] * vb[m];
                                const Monomial& eb = monomials()[mb];
                                T[base + size_t(eb.x) * b.tx + size_t(eb.y) * b.ty + size_t(eb.z) * b.tz] += R * dot;
                            }
                        }
                    }
            }
    }
}

} // namespace zam
