// Exchange-correlation drivers (see xcdrv.hpp). Every piece is evaluated
// only when its weight in xcmix is non-zero; the B97 family (numbers 24 and
// above) carries its whole functional in one kernel and ignores the weights.
#include "dft/xcdrv.hpp"

#include "dft/functionals.hpp"
#include "dft/xc_b97.hpp"
#include "dft/xc_gga.hpp"
#include "dft/xc_lda.hpp"
#include "dft/xc_p86.hpp"

namespace zam {

namespace {

using B97Closed = void (*)(double, double, double&, double&, double&);
using B97Open = void (*)(double, double, double, double, double&, double&, double&, double&, double&);

// The switch has no error case: 27 and every other number without its own label gets hcth407c.
// Both drivers ask for a kernel only at 24 and above, so a new functional in this family needs its
// own case here or it silently runs as hcth407c.
B97Closed b97_closed_kernel(std::int32_t functional)
{
    switch (functional) {
    case 24: return b97c;
    case 25: return b971c;
    case 26: return b972c;
    default: return hcth407c;
    }
}

// Must list the same numbers as b97_closed_kernel, or closed and open shell runs of one functional
// would use different kernels.
B97Open b97_open_kernel(std::int32_t functional)
{
    switch (functional) {
    case 24: return b97o;
    case 25: return b971o;
    case 26: return b972o;
    default: return hcth407o;
    }
}

} // namespace

// Closed shell: rho is the total density, while grad is the gradient of one spin's density, since
// its square goes to the kernels beside rho_s. grad and vg hold x, y, z together for each point
// and are touched only from functional 4 up, so below that they may be empty. exc and electrons
// are added to, never reset, so a caller can sum over batches but must zero them before the first.
void xcdrvc(std::int32_t functional, std::int32_t npts, double threshold, std::int32_t output_kind,
            std::span<const double> rho, std::span<const double> grad, std::span<const double> w, std::span<double> v,
            std::span<double> vg, double& exc, double& electrons, std::span<double> edens)
{
    const XcMix& mix = xcmix();
    const bool gga = functional >= 4;
    for (std::int32_t i = 0; i < npts; ++i) {
        const std::size_t p = std::size_t(i);
        const double density = rho[p];
        // The potentials are zeroed rather than left alone, so v and vg need no clearing
        // beforehand. A skipped point adds nothing to exc or electrons. A density equal to the
        // threshold is still evaluated.
        if (threshold > density) {
            v[p] = 0.0;
            if (gga)
                vg[3 * p] = vg[3 * p + 1] = vg[3 * p + 2] = 0.0;
            continue;
        }
        const double rho_s = 0.5 * density;
        double gamma = 0.0;
        if (gga)
            gamma = grad[3 * p] * grad[3 * p] + grad[3 * p + 1] * grad[3 * p + 1] + grad[3 * p + 2] * grad[3 * p + 2];
        // The branches below all build these three: eps is the energy per electron, pot the
        // potential, and k the factor that turns the gradient into vg.
        double eps = 0.0, pot = 0.0, k = 0.0;
        if (functional >= 24) {
            double u = 0.0;
            b97_closed_kernel(functional)(rho_s, gamma, eps, pot, u);
            k = 2.0 * u;
        } else {
            // Energy and potential have separate weights here, unlike the later terms, where one
            // weight scales both.
            slater_closed(density, mix.xs * mix.slater_closed_e, mix.xs * mix.slater_closed_v, eps, pot);
            // Functional 1 stops at the Slater term, whatever the VWN weights are.
            if (functional >= 2) {
                double e = 0.0, va = 0.0, vb = 0.0;
                if (mix.xvwn != 0.0) {
                    // The closed form takes the total density in the first slot and zero in the
                    // second, with the flag true; the open driver passes the two spin densities
                    // and false. vb is not read, as both spins share one potential.
                    vwnrpa(density, 0.0, true, e, va, vb);
                    eps += mix.xvwn * e;
                    pot += mix.xvwn * va;
                }
                // A user mix may weight both VWN fits; each gets its share.
                if (mix.xvwn5 != 0.0) {
                    vwn5c(density, 0.0, true, e, va, vb);
                    eps += mix.xvwn5 * e;
                    pot += mix.xvwn5 * va;
                }
            }
            if (gga) {
                auto add = [&](double weight, const XSpin& r) {
                    eps += weight * r.e;
                    pot += weight * r.v;
                    k += weight * r.u;
                };
                if (mix.xb88 != 0.0)
                    add(mix.xb88, b88_closed(rho_s, gamma));
                if (mix.xoptx != 0.0)
                    add(mix.xoptx, optx_closed(rho_s, gamma));
                if (mix.xp86l != 0.0 || mix.xp86nl != 0.0) {
                    double e = 0.0, vx = 0.0, u = 0.0;
                    // The two weights go into the kernel, which mixes the local and non-local
                    // parts itself, so its results are added without a further weight. pw91cc
                    // works the same way.
                    p86c(rho_s, gamma, mix.xp86l, mix.xp86nl, e, vx, u);
                    eps += e;
                    pot += vx;
                    k += 4.0 * u;
                }
                if (mix.xpw91x != 0.0)
                    add(mix.xpw91x, pw91x_closed(rho_s, gamma));
                if (mix.xpw91l != 0.0 || mix.xpw91nl != 0.0) {
                    double e = 0.0, vx = 0.0, u = 0.0;
                    pw91cc(rho_s, gamma, mix.xpw91l, mix.xpw91nl, e, vx, u);
                    eps += e;
                    pot += vx;
                    k += 4.0 * u;
                }
                if (mix.xlyp != 0.0)
                    add(mix.xlyp, lyp_closed(rho_s, gamma));
                if (mix.xpbex != 0.0)
                    add(mix.xpbex, pbex_closed(rho_s, gamma));
                if (mix.xpbec != 0.0) {
                    double e = 0.0, va = 0.0, vb = 0.0, faa = 0.0, fbb = 0.0, fab = 0.0;
                    // The open-shell kernel run with equal spins, so gamma stands for gaa, gbb and
                    // gab alike. With grad_a = grad_b the open driver's 2 faa grad_a + fab grad_b
                    // becomes (2 faa + fab) grad: faa = 0.1 and fab = 0.3 give k = 0.5 at weight
                    // 1.
                    pbeco(rho_s, rho_s, gamma, gamma, gamma, e, va, vb, faa, fbb, fab);
                    eps += mix.xpbec * e;
                    pot += mix.xpbec * va;
                    k += mix.xpbec * (2.0 * faa + fab);
                }
            }
        }
        if (gga) {
            vg[3 * p] = k * grad[3 * p];
            vg[3 * p + 1] = k * grad[3 * p + 1];
            vg[3 * p + 2] = k * grad[3 * p + 2];
        }
        // eps is per electron, so the density multiplies it here. With w = 0.5, density = 0.4 and
        // eps = -0.6, exc gains -0.12 and electrons 0.2; edens is -0.24 for output_kind 1 and -0.6
        // otherwise.
        exc += w[p] * density * eps;
        electrons += w[p] * density;
        v[p] = pot;
        edens[p] = output_kind == 1 ? eps * density : eps;
    }
}

// Open shell counterpart of xcdrvc, with each spin's own density and gradient. It has no
// output_kind: edens is always the energy per volume. exc and electrons are again running sums.
void xcdrvo(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho_a,
            std::span<const double> rho_b, std::span<const double> grad_a, std::span<const double> grad_b,
            std::span<const double> w, std::span<double> v_a, std::span<double> v_b, std::span<double> vg_a,
            std::span<double> vg_b, double& exc, double& electrons, std::span<double> edens)
{
    const XcMix& mix = xcmix();
    const bool gga = functional >= 4;
    for (std::int32_t i = 0; i < npts; ++i) {
        const std::size_t p = std::size_t(i);
        const double ra = rho_a[p], rb = rho_b[p];
        const double density = ra + rb;
        // The test is on the sum of the spins, so one spin may be zero at an evaluated point (a
        // lone electron, say) and the kernels must cope with that. A positive threshold also keeps
        // a zero density from the division in add_spins.
        if (threshold > density) {
            v_a[p] = v_b[p] = 0.0;
            if (gga)
                for (std::size_t c = 0; c < 3; ++c)
                    vg_a[3 * p + c] = vg_b[3 * p + c] = 0.0;
            continue;
        }
        double gaa = 0.0, gbb = 0.0, gab = 0.0;
        if (gga)
            for (std::size_t c = 0; c < 3; ++c) {
                gaa += grad_a[3 * p + c] * grad_a[3 * p + c];
                gbb += grad_b[3 * p + c] * grad_b[3 * p + c];
                gab += grad_a[3 * p + c] * grad_b[3 * p + c];
            }
        // ka and kb multiply a spin's own gradient; kab multiplies the other spin's and stays zero
        // unless a correlation term with gab sets it.
        double eps = 0.0, va = 0.0, vb = 0.0, ka = 0.0, kb = 0.0, kab = 0.0;
        if (functional >= 24) {
            double uaa = 0.0, ubb = 0.0;
            b97_open_kernel(functional)(ra, rb, gaa, gbb, eps, va, vb, uaa, ubb);
            ka = 2.0 * uaa;
            kb = 2.0 * ubb;
        } else {
            slater_open(ra, rb, mix.xs * mix.slater_open_e, mix.xs * mix.slater_open_v, eps, va, vb);
            if (functional >= 2) {
                double e = 0.0, a = 0.0, b = 0.0;
                if (mix.xvwn != 0.0) {
                    vwnrpa(ra, rb, false, e, a, b);
                    eps += mix.xvwn * e;
                    va += mix.xvwn * a;
                    vb += mix.xvwn * b;
                }
                if (mix.xvwn5 != 0.0) {
                    vwn5c(ra, rb, false, e, a, b);
                    eps += mix.xvwn5 * e;
                    va += mix.xvwn5 * a;
                    vb += mix.xvwn5 * b;
                }
            }
            if (gga) {
                auto add_spins = [&](double weight, const XSpin& a, const XSpin& b) {
                    // The spin kernels return energy per volume, so the sum is divided by the
                    // total density to match eps. For ra = 0.3, rb = 0.1 and energies -0.2 and
                    // -0.06, eps gains -0.26 / 0.4 = -0.65 at weight 1.
                    eps += weight * (a.e + b.e) / density;
                    va += weight * a.v;
                    vb += weight * b.v;
                    ka += weight * a.u;
                    kb += weight * b.u;
                };
                if (mix.xb88 != 0.0)
                    add_spins(mix.xb88, b88_spin(ra, gaa), b88_spin(rb, gbb));
                if (mix.xoptx != 0.0)
                    add_spins(mix.xoptx, optx_spin(ra, gaa), optx_spin(rb, gbb));
                double e = 0.0, a = 0.0, b = 0.0, faa = 0.0, fbb = 0.0, fab = 0.0;
                if (mix.xp86l != 0.0 || mix.xp86nl != 0.0) {
                    p86o(ra, rb, gaa, gbb, gab, mix.xp86l, mix.xp86nl, e, a, b, faa, fbb, fab);
                    eps += e;
                    va += a;
                    vb += b;
                    ka += 2.0 * faa;
                    kb += 2.0 * fbb;
                    // A plain assignment, good only while this is the first term to set kab; a
                    // cross term placed above it would be lost.
                    kab = fab;
                }
                if (mix.xpw91x != 0.0) {
                    // Exchange does not couple the spins, so there is no fab here and kab is left
                    // alone. Unlike the spin kernels in add_spins, e is added without dividing by
                    // the density.
                    pw91xo(ra, rb, gaa, gbb, e, a, b, faa, fbb);
                    eps += mix.xpw91x * e;
                    va += mix.xpw91x * a;
                    vb += mix.xpw91x * b;
                    ka += 2.0 * mix.xpw91x * faa;
                    kb += 2.0 * mix.xpw91x * fbb;
                }
                if (mix.xpw91l != 0.0 || mix.xpw91nl != 0.0) {
                    pw91co(ra, rb, gaa, gbb, gab, mix.xpw91l, mix.xpw91nl, e, a, b, faa, fbb, fab);
                    eps += e;
                    va += a;
                    vb += b;
                    ka += 2.0 * faa;
                    kb += 2.0 * fbb;
                    kab += fab;
                }
                if (mix.xlyp != 0.0) {
                    double faa2 = 0.0, fbb2 = 0.0;
                    // The outputs come in another order than pbeco's, each potential followed by
                    // its gradient factor, and faa2 and fbb2 are added without the 2 used for the
                    // other kernels' faa and fbb.
                    lypo(ra, rb, gaa, gbb, gab, e, a, faa2, b, fbb2, fab);
                    eps += mix.xlyp * e;
                    va += mix.xlyp * a;
                    vb += mix.xlyp * b;
                    ka += mix.xlyp * faa2;
                    kb += mix.xlyp * fbb2;
                    kab += mix.xlyp * fab;
                }
                if (mix.xpbex != 0.0)
                    add_spins(mix.xpbex, pbex_spin(ra, gaa), pbex_spin(rb, gbb));
                if (mix.xpbec != 0.0) {
                    pbeco(ra, rb, gaa, gbb, gab, e, a, b, faa, fbb, fab);
                    eps += mix.xpbec * e;
                    va += mix.xpbec * a;
                    vb += mix.xpbec * b;
                    ka += 2.0 * mix.xpbec * faa;
                    kb += 2.0 * mix.xpbec * fbb;
                    kab += mix.xpbec * fab;
                }
            }
        }
        if (gga)
            for (std::size_t c = 0; c < 3; ++c) {
                // gaa is quadratic in grad_a, which gives the 2 already in ka, while gab is linear
                // in it and brings in grad_b with kab unscaled.
                vg_a[3 * p + c] = ka * grad_a[3 * p + c] + kab * grad_b[3 * p + c];
                vg_b[3 * p + c] = kb * grad_b[3 * p + c] + kab * grad_a[3 * p + c];
            }
        exc += w[p] * density * eps;
        electrons += w[p] * density;
        v_a[p] = va;
        v_b[p] = vb;
        edens[p] = eps * density;
    }
}

} // namespace zam
