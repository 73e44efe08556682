// The second-derivative routines behind one calling convention for the tests:
// each term as a function of a point giving e, the first partials and the
// symmetric 5 x 5 second partials in (rho_a, rho_b, sigma_aa, sigma_ab,
// sigma_bb), with the Slater part added to the exchange corrections as libxc
// gives whole exchange; and which variables a cut-off rather than the
// formula defines at a point.
#pragma once

#include "dft/hessian/b97deriv.hpp"
#include "dft/hessian/xcderiv.hpp"
#include "functionals_test_kernels.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xc2test {

using xctest::Point;

// Puts second-derivative routines with differing record layouts behind two functions of a density
// point: one returns a Full, the other a mask of variables. Control starts at routine(), which
// looks a name up in the table of routines(); the entry's lambda calls the zam routine and hands
// its record to an adapter that copies it into a Full. The exchange adapters start from slater()
// and add the routine's spin blocks to it, while the correlation adapters copy values directly.
// These enumerators index d, h and Vars alike, so their order is shared by the whole file.
enum Var : std::size_t { RA, RB, SAA, SAB, SBB };
using Vars = std::array<bool, 5>;

// Entries start at zero and the adapters fill only those their term has, so an untouched entry
// reads as a partial that vanishes.
struct Full {
    double eps = 0;
    std::array<double, 5> d{};
    std::array<std::array<double, 5>, 5> h{};
    // Writes both triangles, so naming each pair once, in either order, keeps h symmetric.
    void set(std::size_t i, std::size_t j, double v) { h[i][j] = h[j][i] = v; }
};

inline Full from_record(const zam::XcRecord& r)
{
    Full o;
    o.eps = r.eps;
    // Positional: sigma_ab sits between the two same-spin sigmas, as in Var, although the routines
    // below take it last.
    o.d = {r.va, r.vb, r.vsaa, r.vsab, r.vsbb};
    o.set(RA, RA, r.vaa);
    o.set(RB, RB, r.vbb);
    o.set(RA, RB, r.vab);
    o.set(RA, SAA, r.va_saa);
    o.set(RA, SBB, r.va_sbb);
    o.set(RA, SAB, r.va_sab);
    o.set(RB, SAA, r.vb_saa);
    o.set(RB, SBB, r.vb_sbb);
    o.set(RB, SAB, r.vb_sab);
    o.set(SAA, SAA, r.vsaa_saa);
    o.set(SBB, SBB, r.vsbb_sbb);
    o.set(SAB, SAB, r.vsab_sab);
    o.set(SAA, SBB, r.vsaa_sbb);
    o.set(SAA, SAB, r.vsaa_sab);
    o.set(SBB, SAB, r.vsbb_sab);
    return o;
}

// Local terms do not depend on the gradient, so all sigma rows and columns stay zero.
inline Full from_local(const zam::LocalRecord& r)
{
    Full o;
    o.eps = r.eps;
    o.d[RA] = r.va;
    o.d[RB] = r.vb;
    o.set(RA, RA, r.vaa);
    o.set(RB, RB, r.vbb);
    o.set(RA, RB, r.vab);
    return o;
}

// Slater exchange of both spins in closed form (the dispatcher's inline
// term), times scale.
inline Full slater(const Point& p, double scale)
{
    Full o;
    const double ce = xctest::ce_spin * scale, cv = xctest::cv_spin * scale;
    // Divided by only inside the branches, where one density is positive; with both spins empty
    // the result is all zeros.
    const double rho = p.ra + p.rb;
    if (p.ra > 0) {
        o.eps += ce * std::pow(p.ra, 4.0 / 3.0) / rho;
        o.d[RA] = cv * std::cbrt(p.ra);
        // Grows as rho^(-2/3) and would divide by zero for an empty spin, hence the guard. For ra
        // = 8, rb = 0: eps = ce * 16 / 8 = 2 ce, d = 2 cv and h = cv / 12.
        o.h[RA][RA] = cv / (3.0 * std::pow(p.ra, 2.0 / 3.0));
    }
    if (p.rb > 0) {
        o.eps += ce * std::pow(p.rb, 4.0 / 3.0) / rho;
        o.d[RB] = cv * std::cbrt(p.rb);
        o.h[RB][RB] = cv / (3.0 * std::pow(p.rb, 2.0 / 3.0));
    }
    return o;
}

// Adds instead of assigning, so the Slater part already in o survives. r and s must differ, or the
// mixed partial would land twice on the diagonal.
inline void add_block(Full& o, const zam::SpinBlock& b, std::size_t r, std::size_t s)
{
    o.d[r] += b.v;
    o.d[s] += b.vs;
    o.h[r][r] += b.vv;
    o.h[s][s] += b.vs_s;
    o.h[r][s] += b.v_s;
    o.h[s][r] += b.v_s;
}

using SpinBlockRoutine = void (*)(double, double, double, double, double, double, double, double, double, double,
                                  bool, zam::SpinBlockRecord&);
// Each spin contributes its own block, so partials mixing alpha with beta, and everything in
// sigma_ab, stay zero.
inline Full spin_block(const Point& p, SpinBlockRoutine routine, double slater_scale)
{
    Full o = slater(p, slater_scale);
    zam::SpinBlockRecord r;
    const double a13 = std::cbrt(p.ra), b13 = std::cbrt(p.rb);
    // The routine takes powers worked out beforehand: for each spin rho, rho^(1/3), rho^(4/3), the
    // gradient norm sqrt(sigma), then sigma itself.
    routine(p.ra, a13, p.ra * a13, std::sqrt(p.saa), p.saa, p.rb, b13, p.rb * b13, std::sqrt(p.sbb), p.sbb, false, r);
    o.eps += r.eps;
    add_block(o, r.a, RA, SAA);
    add_block(o, r.b, RB, SBB);
    return o;
}

using ExchangeRoutine = void (*)(double, double, double, double, zam::ExchangeRecord&);
inline Full exchange(const Point& p, ExchangeRoutine routine)
{
    Full o = slater(p, 1.0);
    zam::ExchangeRecord r;
    routine(p.ra, p.rb, p.saa, p.sbb, r);
    o.eps += r.eps;
    // The braces fill the block by position: first partials in rho and sigma, then the two pure
    // second partials, and the mixed one last.
    add_block(o, {r.va, r.vsaa, r.vaa, r.vsaa_saa, r.va_saa}, RA, SAA);
    add_block(o, {r.vb, r.vsbb, r.vbb, r.vsbb_sbb, r.vb_sbb}, RB, SBB);
    return o;
}

inline Full lyp_full(const Point& p)
{
    zam::LypRecord r;
    zam::lypd2o(p.ra, p.rb, p.saa, p.sbb, p.sab, r);
    // The six trailing zeros are the sigma-sigma second partials: LYP is linear in the sigmas, so
    // its record carries none. The list is positional and has to follow the field order of
    // XcRecord.
    zam::XcRecord full{r.eps,    r.va,     r.vb,     r.vsaa,   r.vsbb,   r.vsab,   r.vaa, r.vbb, r.vab, r.va_saa,
                       r.va_sbb, r.va_sab, r.vb_saa, r.vb_sbb, r.vb_sab, 0.0,      0.0,   0.0,   0.0,   0.0,
                       0.0};
    return from_record(full);
}

inline Full b97_full(const Point& p, zam::B97Set set)
{
    zam::B97OpenRecord r;
    zam::b97d2_open(zam::b97_coefficients(set), p.ra, p.rb, p.saa, p.sbb, r);
    Full o;
    o.eps = r.eps;
    // The routine takes no sigma_ab, so that first partial is an explicit zero and its row in h is
    // never set.
    o.d = {r.va, r.vb, r.vsaa, 0.0, r.vsbb};
    o.set(RA, RA, r.vaa);
    o.set(RB, RB, r.vbb);
    o.set(RA, RB, r.vab);
    o.set(RA, SAA, r.va_saa);
    o.set(RA, SBB, r.va_sbb);
    o.set(RB, SAA, r.vb_saa);
    o.set(RB, SBB, r.vb_sbb);
    o.set(SAA, SAA, r.vsaa_saa);
    o.set(SBB, SBB, r.vsbb_sbb);
    o.set(SAA, SBB, r.vsaa_sbb);
    return o;
}

// Needs a nonzero total density; ra = 0.3, rb = 0.1 gives 0.5, and a single occupied spin gives 1
// or -1.
inline double zeta_of(const Point& p) { return (p.ra - p.rb) / (p.ra + p.rb); }

// Variables whose partials the formula defines at the point.
inline Vars all_vars() { return {true, true, true, true, true}; }
// Only clears flags, never sets them, so it can follow any other mask. The test is for exactly
// zero: a tiny density keeps its flag.
inline Vars drop_empty_spin(Vars v, const Point& p)
{
    if (p.ra == 0)
        v[RA] = false;
    if (p.rb == 0)
        v[RB] = false;
    return v;
}
// Local terms: the empty spin's curvature carries the unbounded f''(zeta).
inline Vars local_vars(const Point& p) { return drop_empty_spin({true, true, false, false, false}, p); }
// Gradient correlation: nothing between 0 and the 1e-15 cut of sigma (the
// term is the local part alone there), no sigma partials at sigma = 0.
inline Vars sigma_vars(const Point& p)
{
    // Squared gradient of the total density. It can vanish while the spin parts do not: saa = sbb
    // = 1 with sab = -1 gives 0, which keeps the density flags but clears the sigma ones.
    const double sigma = p.saa + p.sbb + 2 * p.sab;
    if (sigma > 0 && sigma < 1e-15)
        return {};
    Vars v = drop_empty_spin(all_vars(), p);
    if (sigma == 0)
        v[SAA] = v[SAB] = v[SBB] = false;
    return v;
}
// One-spin exchange: the alpha spin only.
inline Vars x_vars(const Point& p)
{
    // The bounds here are on rho and on the gradient norm, so the second one means sigma above
    // 1e-24.
    if (p.ra <= 1e-12)
        return {};
    return {true, false, std::sqrt(p.saa) > 1e-12, false, false};
}
// Here the bound is on sigma itself. At saa = 1e-20 this mask drops SAA, while x_vars keeps it
// because the norm 1e-10 exceeds 1e-12.
inline Vars s_vars(const Point& p)
{
    if (p.ra <= 1e-15)
        return {};
    return {true, false, p.saa > 1e-15, false, false};
}

// Call eval and vars with the same point, since the mask depends on the densities and gradients
// there.
struct Routine {
    std::string name;
    std::function<Full(const Point&)> eval;
    std::function<Vars(const Point&)> vars;
    bool exchange = false; // evaluated at the one-spin points
};

inline const std::vector<Routine>& routines()
{
    using zam::B97Set;
    // Built on the first call and constant afterwards, so references into it stay valid. Names
    // must be unique because the lookup stops at the first match. In the slater entry Vars{p.ra >
    // 0} sets RA alone; the other four flags default to false.
    static const std::vector<Routine> list{
        {"slater", [](const Point& p) { return slater(p, 1.0); }, [](const Point& p) { return Vars{p.ra > 0}; },
         true},
        {"b88", [](const Point& p) { return spin_block(p, zam::b88d2, 1.0); }, x_vars, true},
        {"optx", [](const Point& p) { return spin_block(p, zam::optxd2, 1.05151); }, x_vars, true},
        {"pbex", [](const Point& p) { return exchange(p, zam::pbexd2); }, s_vars, true},
        {"pw91x", [](const Point& p) { return exchange(p, zam::pw91xd2o); }, s_vars, true},
        {"vwn_rpa",
         [](const Point& p) {
             zam::LocalRecord r;
             zam::vwnd2(p.ra, p.rb, false, r);
             return from_local(r);
         },
         local_vars},
        {"vwn5",
         [](const Point& p) {
             zam::LocalRecord r;
             zam::vwn5d2(p.ra, p.rb, false, r);
             return from_local(r);
         },
         local_vars},
        {"pw92",
         [](const Point& p) {
             zam::LocalRecord r;
             zam::pw92d2(p.ra, p.rb, r);
             return from_local(r);
         },
         local_vars},
        {"pz81",
         [](const Point& p) {
             zam::LocalRecord r;
             // This routine writes through separate arguments instead of a record, so their order
             // has to match: energy, first partials, then aa, bb and ab.
             zam::pz81d2(p.ra, p.rb, r.eps, r.va, r.vb, r.vaa, r.vbb, r.vab);
             return from_local(r);
         },
         local_vars},
        {"pbec",
         [](const Point& p) {
             zam::XcRecord r;
             zam::pbecd2(p.ra, p.rb, p.saa, p.sbb, p.sab, r);
             return from_record(r);
         },
         sigma_vars},
        {"pw91c",
         [](const Point& p) {
             zam::XcRecord r;
             zam::pw91cd2(p.ra, p.rb, p.saa, p.sbb, p.sab, 1.0, 1.0, r);
             return from_record(r);
         },
         sigma_vars},
        {"lyp", lyp_full, [](const Point&) { return all_vars(); }},
        {"p86",
         [](const Point& p) {
             zam::XcRecord r;
             zam::p86d2(p.ra, p.rb, p.saa, p.sbb, p.sab, 1.0, 1.0, r);
             return from_record(r);
         },
         sigma_vars},
        {"b97", [](const Point& p) { return b97_full(p, B97Set::B97); }, [](const Point&) { return all_vars(); }},
        {"b97-1", [](const Point& p) { return b97_full(p, B97Set::B97_1); }, [](const Point&) { return all_vars(); }},
        {"b97-2", [](const Point& p) { return b97_full(p, B97Set::B97_2); }, [](const Point&) { return all_vars(); }},
        {"hcth407", [](const Point& p) { return b97_full(p, B97Set::Hcth407); }, [](const Point&) { return all_vars(); }},
        {"hcth147", [](const Point& p) { return b97_full(p, B97Set::Hcth147); }, [](const Point&) { return all_vars(); }},
        {"hcth120", [](const Point& p) { return b97_full(p, B97Set::Hcth120); }, [](const Point&) { return all_vars(); }},
        {"hcth93", [](const Point& p) { return b97_full(p, B97Set::Hcth93); }, [](const Point&) { return all_vars(); }},
    };
    return list;
}

inline const Routine& routine(const std::string& name)
{
    for (const Routine& r : routines())
        if (r.name == name)
            return r;
    // A misspelt name ends the test here instead of silently checking nothing.
    throw std::runtime_error("no routine " + name);
}

} // namespace xc2test
