// Model Hessian of the primitive internals (see primfc.hpp).
#include "geometry/optimizer/primfc.hpp"

#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/deloc.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

double distance(std::span<const double> xc, std::int64_t i, std::int64_t j)
{
    // Atoms are 1-based with three coordinates each, so atom 2 starts at element 3.
    double s = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double d = xc[at(3 * i - 3 + c)] - xc[at(3 * j - 3 + c)];
        s += d * d;
    }
    return std::sqrt(s);
}

double stretch_offset(std::int32_t zmax, std::int32_t zmin)
{
    // The tests rely on zmax >= zmin and go up by element range. C-H (6,1) gives 0.352, C-C (6,6)
    // gives 1.085 and Cl-C (17,6) gives 1.522. A partner with number 0 is not taken for hydrogen
    // and falls in the following range.
    if (zmax == 1)
        return -0.244;
    if (zmax <= 10)
        return zmin == 1 ? 0.352 : 1.085;
    if (zmin == 1)
        return 0.660;
    return zmin <= 10 ? 1.522 : 2.068;
}

// The stretch rule diverges as r approaches its offset: below this
// distance from it the constant stays at its value there.
constexpr double min_stretch_excess = 0.5;

} // namespace

double PrimFC(const PrimList& prims, std::int64_t i, int tswitch, std::span<const std::int32_t> ian,
              std::span<const double> xc)
{
    const auto a = prims.atoms(i);
    auto z = [&](std::int32_t atom) { return ian[at(atom - 1)]; };
    switch (prims.type(i)) {
    case prim_stre: {
        const double r = distance(xc, a[0], a[1]);
        const double f = stretch_offset(std::max(z(a[0]), z(a[1])), std::min(z(a[0]), z(a[1])));
        // For C-C at 2.9 bohr the excess is 2.9 - 1.085 = 1.815, and 1.734 / 1.815^3 is about
        // 0.29. The lower bound on the excess limits the constant to 1.734 / 0.125 = 13.872.
        return 1.734 / std::pow(std::max(r - f, min_stretch_excess), 3);
    }
    case prim_bend:
        // One hydrogen or dummy among the three atoms is enough for the softer constant.
        return (z(a[0]) <= 1 || z(a[1]) <= 1 || z(a[2]) <= 1) ? 0.160 : 0.250;
    case prim_outp:
        return 0.045;
    case prim_tors: {
        const double r1 = RBOND(z(a[1]));
        const double r2 = RBOND(z(a[2]));
        // A central atom without a reference length (a dummy, or beyond the
        // table) takes the constant used under constraints.
        if (tswitch != 0 || r1 == 0.0 || r2 == 0.0)
            return 0.045;
        const double r = distance(xc, a[1], a[2]);
        // The constant grows as the central bond shortens: 0.1 below the reference length gives
        // 0.0025 + 0.007 = 0.0095. At 0.01 above it the formula gives 0.0018, and the floor of
        // 0.002 takes over, which also keeps the constant positive for long bonds.
        return std::max(0.002, 0.0025 - 0.07 * (r - std::sqrt(r1 * r2)));
    }
    default:
        // Types not listed above, colinear bends and inverse distances among them, share one
        // constant.
        return 0.2;
    }
}

void DefHESI(std::int64_t nic, int tswitch, const PrimList& prims, std::span<const double> xc,
             std::span<const std::int32_t> ian, std::span<double> f, std::span<const double> ut,
             std::span<double> hint)
{
    const std::int64_t nprim = prims.size();
    // All constants must be in f before the products start, since each element of hint sums over
    // every primitive. f keeps them for the caller.
    for (std::int64_t i = 1; i <= nprim; ++i)
        f[at(i - 1)] = PrimFC(prims, i, tswitch, ian, xc);
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int64_t l = 0; l <= k; ++l) {
            // Element (k,l) is the sum of ut(i,k) f(i) ut(i,l). It is symmetric in k and l, so the
            // lower triangle is computed and stored in both places.
            double sum = 0.0;
            for (std::int64_t i = 0; i < nprim; ++i)
                sum += ut[at(k * nprim + i)] * f[at(i)] * ut[at(l * nprim + i)];
            hint[at(l * nic + k)] = sum;
            hint[at(k * nic + l)] = sum;
        }
}

void DefHESP(int tswitch, const PrimList& prims, std::span<const double> xc, std::span<const std::int32_t> ian,
             std::span<double> hprim)
{
    const std::int64_t nprim = prims.size();
    // Only the diagonal is written afterwards, so the couplings have to be cleared first.
    std::fill_n(hprim.begin(), nprim * nprim, 0.0);
    for (std::int64_t i = 1; i <= nprim; ++i)
        hprim[at((i - 1) * nprim + i - 1)] = PrimFC(prims, i, tswitch, ian, xc);
}

void PartHESS(std::int64_t natoms, std::span<const std::int32_t> ian, std::span<const double> xc,
              const PrimList& prims, std::int64_t nic, std::span<const double> hcart, int iprnt,
              std::span<const double> ut, std::span<double> hint)
{
    const std::int64_t n3 = 3 * natoms;
    std::vector<char> missing(at(natoms + 1), 0);
    bool any = false;
    for (std::int64_t a = 1; a <= natoms; ++a) {
        bool unit = true;
        // Only the three diagonal elements of the atom are compared with 1. The atom counts as
        // having no data when all three agree within 1e-8.
        for (std::int64_t c = 3 * a - 3; c < 3 * a; ++c)
            unit = unit && std::fabs(1.0 - hcart[at(c * n3 + c)]) < 1.0e-8;
        missing[at(a)] = unit ? 1 : 0;
        any = any || unit;
    }
    // With data for every atom hint is left exactly as it came in.
    if (!any)
        return;
    if (iprnt >= 2)
        io::writef(static_cast<int>(igetival("iout")),
                   "(' Partial Cartesian Hessian only - using default',' primitive force constants')");
    const std::int64_t nprim = prims.size();
    std::vector<char> flagged(at(nprim), 0);
    for (std::int64_t i = 1; i <= nprim; ++i) {
        // The number of slots to inspect depends on the type. Other types look at all four, and
        // the range test below passes over slots holding 0 or a number beyond natoms.
        const int used = prims.type(i) == prim_stre ? 2 : prims.type(i) == prim_bend ? 3 : 4;
        bool clean = true;
        for (int p = 1; p <= used; ++p) {
            const std::int32_t atom = prims.atom(i, p);
            clean = clean && !(atom >= 1 && atom <= natoms && missing[at(atom)]);
        }
        flagged[at(i - 1)] = clean ? 1 : 0;
    }
    // W = UT HINT, then the transformed Hessian back on the primitives.
    std::vector<double> w(at(nprim * nic), 0.0);
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int64_t i = 0; i < nprim; ++i) {
            // hint is read in full into w here, before the last call of this routine hands it over
            // for the result.
            double sum = 0.0;
            for (std::int64_t l = 0; l < nic; ++l)
                sum += ut[at(l * nprim + i)] * hint[at(k * nic + l)];
            w[at(k * nprim + i)] = sum;
        }
    std::vector<double> p(at(nprim * nprim), 0.0);
    for (std::int64_t i = 0; i < nprim; ++i) {
        // A primitive that touches an atom without data gets a diagonal element and no couplings.
        // i counts from 0 here and PrimFC from 1, hence i + 1. The 0 selects the torsion constant
        // that depends on the bond length.
        if (!flagged[at(i)]) {
            p[at(i * nprim + i)] = PrimFC(prims, i + 1, 0, ian, xc);
            continue;
        }
        for (std::int64_t j = 0; j < nprim; ++j) {
            if (!flagged[at(j)])
                continue;
            // This completes UT HINT UT^t for pairs in which both primitives have data. Mixed
            // pairs stay at zero from the initial fill.
            double sum = 0.0;
            for (std::int64_t k = 0; k < nic; ++k)
                sum += ut[at(k * nprim + i)] * w[at(k * nprim + j)];
            p[at(j * nprim + i)] = sum;
        }
    }
    if (iprnt >= 6) {
        io::write_line(static_cast<int>(igetival("iout")), " Primitive Hessian is:");
        printmat(nprim, nprim, nprim, p);
    }
    HPrimToDIC(nic, nprim, p, ut, hint);
}

} // namespace zam
