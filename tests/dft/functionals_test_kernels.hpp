// The functional kernels behind one calling convention, for the tests that
// compare them with libxc and with differences of their own energies: each
// kernel as a function of a point, and which of its outputs a cut-off
// rather than its formula defines there.
#pragma once

#include "dft/xc_b97.hpp"
#include "dft/xc_gga.hpp"
#include "dft/xc_lda.hpp"
#include "dft/xc_p86.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xctest {

// One point: spin densities and the gradient invariants sigma_aa, sigma_ab,
// sigma_bb.
struct Point {
    double ra = 0, rb = 0, saa = 0, sab = 0, sbb = 0;
};
// A kernel's results in one convention: the energy per particle and the
// partials of E = rho eps in (rho_a, rho_b, sigma_aa, sigma_ab, sigma_bb).
struct Out {
    double eps = 0;
    std::array<double, 5> d{};
};

inline constexpr double ce_spin = -0.9305257363491002, cv_spin = -1.2407009817988002;

inline Out slater_part(const Point& p, double scale)
{
    Out o;
    zam::slater_open(p.ra, p.rb, ce_spin * scale, cv_spin * scale, o.eps, o.d[0], o.d[1]);
    return o;
}

// Exchange correction of the alpha spin (the one-spin points have rho_b = 0)
// on top of Slater, as libxc gives the whole exchange.
inline Out spin_exchange(const Point& p, zam::XSpin (*piece)(double, double), double slater_scale)
{
    Out o = slater_part(p, slater_scale);
    const zam::XSpin x = piece(p.ra, p.saa);
    o.eps += x.e / (p.ra + p.rb);
    o.d[0] += x.v;
    o.d[2] = 0.5 * x.u;
    return o;
}

inline Out pw91x_exchange(const Point& p)
{
    Out o = slater_part(p, 1.0);
    double eps = 0, va = 0, vb = 0, faa = 0, fbb = 0;
    zam::pw91xo(p.ra, p.rb, p.saa, p.sbb, eps, va, vb, faa, fbb);
    o.eps += eps;
    o.d[0] += va;
    o.d[1] += vb;
    o.d[2] = faa;
    o.d[4] = fbb;
    return o;
}

using LdaKernel = void (*)(double, double, double&, double&, double&);
inline Out lda(const Point& p, LdaKernel k)
{
    Out o;
    k(p.ra, p.rb, o.eps, o.d[0], o.d[1]);
    return o;
}
inline void vwn5_open(double a, double b, double& e, double& va, double& vb) { zam::vwn5c(a, b, false, e, va, vb); }
inline void vwnrpa_open(double a, double b, double& e, double& va, double& vb) { zam::vwnrpa(a, b, false, e, va, vb); }

inline Out pbec(const Point& p)
{
    Out o;
    zam::pbeco(p.ra, p.rb, p.saa, p.sbb, p.sab, o.eps, o.d[0], o.d[1], o.d[2], o.d[4], o.d[3]);
    return o;
}
inline Out pw91c(const Point& p)
{
    Out o;
    zam::pw91co(p.ra, p.rb, p.saa, p.sbb, p.sab, 1.0, 1.0, o.eps, o.d[0], o.d[1], o.d[2], o.d[4], o.d[3]);
    return o;
}
inline Out lyp(const Point& p)
{
    Out o;
    double faa2 = 0, fbb2 = 0;
    zam::lypo(p.ra, p.rb, p.saa, p.sbb, p.sab, o.eps, o.d[0], faa2, o.d[1], fbb2, o.d[3]);
    o.d[2] = 0.5 * faa2;
    o.d[4] = 0.5 * fbb2;
    return o;
}
inline Out p86(const Point& p)
{
    Out o;
    zam::p86o(p.ra, p.rb, p.saa, p.sbb, p.sab, 1.0, 1.0, o.eps, o.d[0], o.d[1], o.d[2], o.d[4], o.d[3]);
    return o;
}
inline Out b97(const Point& p, zam::B97Set set)
{
    Out o;
    zam::b97_open(zam::b97_coefficients(set), p.ra, p.rb, p.saa, p.sbb, o.eps, o.d[0], o.d[1], o.d[2], o.d[4]);
    return o;
}

// Which outputs a kernel defines by a cut-off rather than by its formula at
// a point (they are checked by the cut-off tests, not against libxc or
// differences).
using Mask = std::array<bool, 6>; // eps, d[0..4]: true = compare
inline constexpr Mask all{true, true, true, true, true, true};
// The local pieces have no gradient partials.
inline constexpr Mask local{true, true, true, false, false, false};

struct Kernel {
    std::string name;
    std::function<Out(const Point&)> eval;
    std::function<Mask(const Point&)> mask;
    bool one_spin = false; // exchange: only eps, d[0] and d[2] are meaningful
};

// Below sigma = 1e-15 the gradient term is left out: with a gradient that
// small but not zero the kernel is the local part alone (no reference); at
// zero gradient only the sigma partials are defined by the cut-off.
inline Mask sigma_cut(const Point& p)
{
    const double sigma = p.saa + p.sbb + 2 * p.sab;
    if (sigma > 0 && sigma < 1e-15)
        return Mask{};
    Mask m = all;
    if (sigma == 0)
        m[3] = m[4] = m[5] = false;
    return m;
}
// B88 and OPTX: nothing from a spin at or below 1e-12, no gradient
// coefficient below x = 1e-12.
inline Mask x_cut(const Point& p)
{
    if (p.ra <= 1e-12)
        return Mask{};
    Mask m = all;
    if (std::sqrt(p.saa) / std::pow(p.ra, 4.0 / 3.0) < 1e-12)
        m[3] = false;
    return m;
}

// PBE and PW91 exchange: no gradient coefficient for gamma <= 1e-15.
inline Mask gamma_cut(const Point& p)
{
    Mask m = all;
    if (p.saa <= 1e-15)
        m[3] = false;
    return m;
}

// PBE and PW91 correlation leave out the phi'(zeta) term at an empty spin,
// whose true potential is unbounded there.
inline Mask phi_cut(const Point& p)
{
    Mask m = sigma_cut(p);
    if (p.saa + p.sbb + 2 * p.sab >= 1e-15) {
        if (p.ra == 0)
            m[1] = false;
        if (p.rb == 0)
            m[2] = false;
    }
    return m;
}

inline const std::vector<Kernel>& kernels()
{
    static const std::vector<Kernel> list{
        {"slater", [](const Point& p) { return slater_part(p, 1.0); }, [](const Point&) { return all; }, true},
        {"b88", [](const Point& p) { return spin_exchange(p, zam::b88_spin, 1.0); },
         x_cut, true},
        {"optx", [](const Point& p) { return spin_exchange(p, zam::optx_spin, 1.05151); },
         x_cut, true},
        {"pbex", [](const Point& p) { return spin_exchange(p, zam::pbex_spin, 1.0); }, gamma_cut, true},
        {"pw91x", pw91x_exchange, gamma_cut, true},
        {"vwn_rpa", [](const Point& p) { return lda(p, vwnrpa_open); }, [](const Point&) { return local; }},
        {"vwn5", [](const Point& p) { return lda(p, vwn5_open); }, [](const Point&) { return local; }},
        {"pw92", [](const Point& p) { return lda(p, zam::pw92c); }, [](const Point&) { return local; }},
        {"pz81", [](const Point& p) { return lda(p, zam::pz81); }, [](const Point&) { return local; }},
        {"pbec", pbec, phi_cut},
        {"pw91c", pw91c, phi_cut},
        {"lyp", lyp,
         [](const Point& p) {
             Mask m = all;
             if (p.ra <= 1e-12)
                 m[1] = m[3] = false;
             if (p.rb <= 1e-12)
                 m[2] = m[5] = false;
             return m;
         }},
        {"p86", p86, sigma_cut},
        {"b97", [](const Point& p) { return b97(p, zam::B97Set::B97); }, [](const Point&) { return all; }},
        {"b97-1", [](const Point& p) { return b97(p, zam::B97Set::B97_1); }, [](const Point&) { return all; }},
        {"b97-2", [](const Point& p) { return b97(p, zam::B97Set::B97_2); }, [](const Point&) { return all; }},
        {"hcth407", [](const Point& p) { return b97(p, zam::B97Set::Hcth407); }, [](const Point&) { return all; }},
        {"hcth147", [](const Point& p) { return b97(p, zam::B97Set::Hcth147); }, [](const Point&) { return all; }},
        {"hcth120", [](const Point& p) { return b97(p, zam::B97Set::Hcth120); }, [](const Point&) { return all; }},
        {"hcth93", [](const Point& p) { return b97(p, zam::B97Set::Hcth93); }, [](const Point&) { return all; }},
    };
    return list;
}

inline const Kernel& kernel(const std::string& name)
{
    for (const Kernel& k : kernels())
        if (k.name == name)
            return k;
    throw std::runtime_error("no kernel " + name);
}

} // namespace xctest
