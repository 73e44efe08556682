// Functional-derivative dispatchers (see xcdrv2.hpp). Every term is called
// only when its weight in xcmix is non-zero and accumulated into one full
// record per point, from which the closed or open entries are stored.
#include "dft/hessian/xcdrv2.hpp"

#include "dft/functionals.hpp"
#include "dft/hessian/b97deriv.hpp"
#include "dft/hessian/xcderiv.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Accumulated partials of one point, named as the full correlation record.
struct Acc : XcRecord {
    // The weight scales the energy and each partial alike, so a term's second partials stay
    // consistent with its energy. Callers pass 1.0 for P86 and PW91 correlation, because those
    // routines take their local and non-local weights as arguments.
    void add(const XcRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.va;
        vb += w * r.vb;
        vsaa += w * r.vsaa;
        vsbb += w * r.vsbb;
        vsab += w * r.vsab;
        vaa += w * r.vaa;
        vbb += w * r.vbb;
        vab += w * r.vab;
        va_saa += w * r.va_saa;
        va_sbb += w * r.va_sbb;
        va_sab += w * r.va_sab;
        vb_saa += w * r.vb_saa;
        vb_sbb += w * r.vb_sbb;
        vb_sab += w * r.vb_sab;
        vsaa_saa += w * r.vsaa_saa;
        vsbb_sbb += w * r.vsbb_sbb;
        vsab_sab += w * r.vsab_sab;
        vsaa_sbb += w * r.vsaa_sbb;
        vsaa_sab += w * r.vsaa_sab;
        vsbb_sab += w * r.vsbb_sab;
    }
    // LYP is linear in the gammas, so the partials in two gammas receive nothing here and keep
    // what other terms have put there.
    void add(const LypRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.va;
        vb += w * r.vb;
        vsaa += w * r.vsaa;
        vsbb += w * r.vsbb;
        vsab += w * r.vsab;
        vaa += w * r.vaa;
        vbb += w * r.vbb;
        vab += w * r.vab;
        va_saa += w * r.va_saa;
        va_sbb += w * r.va_sbb;
        va_sab += w * r.va_sab;
        vb_saa += w * r.vb_saa;
        vb_sbb += w * r.vb_sbb;
        vb_sab += w * r.vb_sab;
    }
    // Only alpha-side and cross partials exist in the closed record. The beta fields of the sum
    // (vb, vsbb, vbb and so on) therefore stay incomplete, which is harmless because store_closed
    // and xcdrv2c never read them.
    void add(const LypClosedRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.va;
        vsaa += w * r.vsaa;
        vsab += w * r.vsab;
        vaa += w * r.vaa;
        vab += w * r.vab;
        va_saa += w * r.va_saa;
        va_sbb += w * r.va_sbb;
        va_sab += w * r.va_sab;
    }
    // A local term has no gamma dependence, so only the energy and the density partials grow. The
    // closed dispatcher adds its VWN share by hand instead of coming through here.
    void add(const LocalRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.va;
        vb += w * r.vb;
        vaa += w * r.vaa;
        vbb += w * r.vbb;
        vab += w * r.vab;
    }
    // Spin-separated exchange: no spin-cross partials.
    void add(const ExchangeRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.va;
        vb += w * r.vb;
        vsaa += w * r.vsaa;
        vsbb += w * r.vsbb;
        vaa += w * r.vaa;
        vbb += w * r.vbb;
        va_saa += w * r.va_saa;
        vb_sbb += w * r.vb_sbb;
        vsaa_saa += w * r.vsaa_saa;
        vsbb_sbb += w * r.vsbb_sbb;
    }
    // Maps the per-spin blocks onto the flat names: a.vs_s becomes vsaa_saa and a.v_s becomes
    // va_saa. After a closed call block b still holds its zero initialisers, so the beta lines
    // then add nothing.
    void add(const SpinBlockRecord& r, double w)
    {
        eps += w * r.eps;
        va += w * r.a.v;
        vsaa += w * r.a.vs;
        vaa += w * r.a.vv;
        vsaa_saa += w * r.a.vs_s;
        va_saa += w * r.a.v_s;
        vb += w * r.b.v;
        vsbb += w * r.b.vs;
        vbb += w * r.b.vv;
        vsbb_sbb += w * r.b.vs_s;
        vb_sbb += w * r.b.v_s;
    }
};

using B97Closed = void (*)(double, double, B97ClosedRecord&);
using B97Open = void (*)(double, double, double, double, B97OpenRecord&);

// Both dispatchers ask for a B97-type routine only when functional >= 24, so the default case
// serves 27 and above. A new number needs its own case, or it silently runs as HCTH.
B97Closed b97_closed_routine(std::int32_t functional)
{
    switch (functional) {
    case 24: return b97d2c;
    case 25: return b971d2c;
    case 26: return b972d2c;
    default: return hcthd2c;
    }
}

// Must select the same functional for each number as b97_closed_routine, or closed and open runs
// of one functional would differ.
B97Open b97_open_routine(std::int32_t functional)
{
    switch (functional) {
    case 24: return b97d2o;
    case 25: return b971d2o;
    case 26: return b972d2o;
    default: return hcthd2o;
    }
}

// Stores the alpha-side and mixed entries only; at equal spins the beta ones follow by symmetry,
// for example vsbb = vsaa and vsbb_sab = vsaa_sab. vra and vrara are left to the caller, since
// local functionals need them too.
void store_closed(const ClosedXcArrays& rec, std::size_t p, const Acc& a)
{
    using namespace xc2c;
    rec[vrarb][p] = a.vab;
    rec[vgaa][p] = a.vsaa;
    rec[vgab][p] = a.vsab;
    rec[vragaa][p] = a.va_saa;
    rec[vragbb][p] = a.va_sbb;
    rec[vragab][p] = a.va_sab;
    rec[vgaagaa][p] = a.vsaa_saa;
    rec[vgaagbb][p] = a.vsaa_sbb;
    rec[vgaagab][p] = a.vsaa_sab;
    rec[vgabgab][p] = a.vsab_sab;
}

// Here the spins differ, so both sides of every gamma partial are stored. The five pure density
// entries are written by the caller for local and gradient functionals alike.
void store_open(const OpenXcArrays& rec, std::size_t p, const Acc& a)
{
    using namespace xc2o;
    rec[vgaa][p] = a.vsaa;
    rec[vgbb][p] = a.vsbb;
    rec[vgab][p] = a.vsab;
    rec[vragaa][p] = a.va_saa;
    rec[vragbb][p] = a.va_sbb;
    rec[vragab][p] = a.va_sab;
    rec[vrbgaa][p] = a.vb_saa;
    rec[vrbgbb][p] = a.vb_sbb;
    rec[vrbgab][p] = a.vb_sab;
    rec[vgaagaa][p] = a.vsaa_saa;
    rec[vgaagbb][p] = a.vsaa_sbb;
    rec[vgaagab][p] = a.vsaa_sab;
    rec[vgbbgbb][p] = a.vsbb_sbb;
    rec[vgbbgab][p] = a.vsbb_sab;
    rec[vgabgab][p] = a.vsab_sab;
}

// Vectors lie as consecutive x, y, z triples per point: p = 2 reads elements 6, 7 and 8.
double dot3(std::span<const double> u, std::span<const double> v, std::size_t p)
{
    return u[3 * p] * v[3 * p] + u[3 * p + 1] * v[3 * p + 1] + u[3 * p + 2] * v[3 * p + 2];
}

} // namespace

// Closed-shell points: rho is the total density, while grad_a is used as the gradient of one spin
// and is not halved. exc and electrons are added to, never reset, so batches can be summed but the
// caller must initialise them. For functional <= 3 grad_a is not read.
void xcdrv2c(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho,
             std::span<const double> grad_a, std::span<const double> w, const ClosedXcArrays& rec, double& exc,
             double& electrons, std::span<double> edens, std::int32_t edens_flag)
{
    using namespace xc2c;
    const XcMix& mix = xcmix();
    // The number picks which families are tried and the mix only weights them: 0 and 1 give Slater
    // alone, 2 and 3 add VWN, 4 to 23 add the gradient terms, and 24 upwards bypass the mix. A B88
    // weight therefore has no effect with functional 3.
    const bool gga = functional > 3;
    for (std::int32_t i = 0; i < npts; ++i) {
        const std::size_t p = std::size_t(i);
        const double density = rho[p];
        // The threshold has to be positive for empty points to be caught here: at zero density the
        // Slater second derivative below divides by r13 squared.
        if (density < threshold) {
            rec[vra][p] = rec[vrara][p] = 0.0;
            // The loop relies on the index order in xc2c, where vra and vrara must precede vrarb
            // and everything from there on is gradient-only storage. Local functionals leave those
            // arrays untouched.
            if (gga)
                for (std::size_t k = vrarb; k < size; ++k)
                    rec[k][p] = 0.0;
            // A skipped point adds nothing to exc or electrons, and its edens entry keeps its
            // previous value.
            continue;
        }
        Acc a{}; // the record type has no member initialisers
        if (functional >= 24) {
            B97ClosedRecord b;
            // The routine takes the density of one spin, hence the half. Partials not copied
            // below, among them those in gamma_ab, keep the zeros of a.
            b97_closed_routine(functional)(0.5 * density, dot3(grad_a, grad_a, p), b);
            a.eps = b.eps;
            a.va = b.va;
            a.vsaa = b.vsaa;
            a.vaa = b.vaa;
            a.va_saa = b.va_saa;
            a.vsaa_saa = b.vsaa_saa;
        } else {
            const double r13 = std::cbrt(density);
            a.eps = mix.xs * mix.slater_closed_e * r13;
            a.va = mix.xs * mix.slater_closed_v * r13;
            // This is the second partial in one spin density, twice the derivative of va in the
            // total density. With density 8, r13 is 2, va is 2c and vaa is (2/3)c/4 = c/6, which
            // equals 2 times c/3 times 8^(-2/3). Slater has no spin-cross part.
            a.vaa = mix.xs * (2.0 / 3.0) * mix.slater_closed_v / (r13 * r13);
            if (functional >= 2) {
                // A mix may weight both VWN fits, as the SCF evaluates them:
                // each gets its share, or the second derivatives would not
                // be those of the energy the SCF minimised.
                LocalRecord l;
                if (mix.xvwn != 0.0) {
                    vwnd2(density, 0.0, true, l);
                    a.eps += mix.xvwn * l.eps;
                    a.va += mix.xvwn * l.va;
                    // The closed VWN value is already the sum of the same-spin and cross-spin
                    // second partials, so vab gets no share. With VWN in the mix, vrara and vrarb
                    // are thus meaningful as a sum, not one by one.
                    a.vaa += mix.xvwn * l.vaa;
                }
                if (mix.xvwn5 != 0.0) {
                    vwn5d2(density, 0.0, true, l);
                    a.eps += mix.xvwn5 * l.eps;
                    a.va += mix.xvwn5 * l.va;
                    a.vaa += mix.xvwn5 * l.vaa;
                }
            }
            if (gga) {
                const double rho_s = 0.5 * density;
                // The per-spin routines need powers of the spin density, so r13 cannot be reused:
                // density 2 gives s13 = 1 but r13 = 1.26.
                const double s13 = std::cbrt(rho_s);
                const double s43 = rho_s * s13;
                // Equal spins have equal gradients, so this one value serves as gamma_aa, gamma_bb
                // and gamma_ab in the correlation calls. Their sum gamma_aa + gamma_bb + 2
                // gamma_ab is then 4 gamma, the square of the total gradient.
                const double gamma = dot3(grad_a, grad_a, p);
                const double grad = std::sqrt(gamma);
                SpinBlockRecord x;
                if (mix.xb88 != 0.0) {
                    // The closed form divides one spin's energy by that spin's density. Both spins
                    // contribute equally, so this is also the energy per particle of the whole
                    // density and adds directly to a.eps.
                    b88d2(rho_s, s13, s43, grad, gamma, rho_s, s13, s43, grad, gamma, true, x);
                    a.add(x, mix.xb88);
                }
                if (mix.xoptx != 0.0) {
                    optxd2(rho_s, s13, s43, grad, gamma, rho_s, s13, s43, grad, gamma, true, x);
                    a.add(x, mix.xoptx);
                }
                // Like a, this record starts without values, so it may be added only after a
                // routine has filled it in the same branch.
                XcRecord c;
                if (mix.xp86l != 0.0 || mix.xp86nl != 0.0) {
                    p86d2(rho_s, rho_s, gamma, gamma, gamma, mix.xp86l, mix.xp86nl, c);
                    // Both weights went into the call; applying them again would square them,
                    // turning a weight of 0.5 into 0.25.
                    a.add(c, 1.0);
                }
                if (mix.xpw91x != 0.0) {
                    Pw91xClosedRecord r;
                    pw91xd2c(rho_s, gamma, r);
                    // No add overload takes the closed PW91 record, so its values pass through an
                    // ExchangeRecord whose beta fields stay zero.
                    ExchangeRecord e;
                    e.eps = r.eps;
                    e.va = r.va;
                    e.vsaa = r.vsaa;
                    e.vaa = r.vaa;
                    e.va_saa = r.va_saa;
                    e.vsaa_saa = r.vsaa_saa;
                    a.add(e, mix.xpw91x);
                }
                if (mix.xpw91l != 0.0 || mix.xpw91nl != 0.0) {
                    pw91cd2(rho_s, rho_s, gamma, gamma, gamma, mix.xpw91l, mix.xpw91nl, c);
                    a.add(c, 1.0);
                }
                if (mix.xlyp != 0.0) {
                    LypClosedRecord l;
                    lypd2c(rho_s, s43, gamma, l);
                    a.add(l, mix.xlyp);
                }
                if (mix.xpbex != 0.0) {
                    ExchangeRecord e;
                    pbexd2(rho_s, rho_s, gamma, gamma, e);
                    a.add(e, mix.xpbex);
                }
                if (mix.xpbec != 0.0) {
                    pbecd2(rho_s, rho_s, gamma, gamma, gamma, c);
                    a.add(c, mix.xpbec);
                }
            }
        }
        if (gga)
            store_closed(rec, p, a);
        rec[vra][p] = a.va;
        rec[vrara][p] = a.vaa;
        // Every eps is per particle of the total density, so multiplying by density restores
        // energy per volume before the quadrature weight is applied. electrons integrates the
        // density over the points kept.
        const double v = density * w[p];
        exc += a.eps * v;
        electrons += v;
        if (edens_flag == 1)
            edens[p] = a.eps * density;
    }
}

// Open-shell counterpart of xcdrv2c, with the same accumulation into exc and electrons and the
// same edens handling. Each spin brings its own density and gradient.
void xcdrv2o(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho_a,
             std::span<const double> rho_b, std::span<const double> grad_a, std::span<const double> grad_b,
             std::span<const double> w, const OpenXcArrays& rec, double& exc, double& electrons,
             std::span<double> edens, std::int32_t edens_flag)
{
    using namespace xc2o;
    const XcMix& mix = xcmix();
    const bool gga = functional > 3;
    for (std::int32_t i = 0; i < npts; ++i) {
        const std::size_t p = std::size_t(i);
        // Small negative densities are cut to zero before the sum, so -1e-12 and 0.2 give exactly
        // 0.2, and the cube roots below cannot turn negative.
        const double ra = std::max(rho_a[p], 0.0), rb = std::max(rho_b[p], 0.0);
        const double density = ra + rb;
        if (threshold > density) {
            // Unlike the closed case, vrarb is cleared and stored for local functionals too. The
            // two loops need vra to vrarb to be the density block in xc2o, with vgaa starting the
            // gamma block.
            for (std::size_t k = vra; k <= vrarb; ++k)
                rec[k][p] = 0.0;
            if (gga)
                for (std::size_t k = vgaa; k < size; ++k)
                    rec[k][p] = 0.0;
            continue;
        }
        double gaa = 0.0, gbb = 0.0, gab = 0.0;
        if (gga) {
            gaa = dot3(grad_a, grad_a, p);
            gbb = dot3(grad_b, grad_b, p);
            // Unlike gaa and gbb this can be negative: opposite unit gradients give -1.
            gab = dot3(grad_a, grad_b, p);
        }
        Acc a{}; // the record type has no member initialisers
        if (functional >= 24) {
            B97OpenRecord b;
            // The routine gets no gamma_ab, so all partials in it stay at the zeros of a.
            b97_open_routine(functional)(ra, rb, gaa, gbb, b);
            a.eps = b.eps;
            a.va = b.va;
            a.vb = b.vb;
            a.vsaa = b.vsaa;
            a.vsbb = b.vsbb;
            a.vaa = b.vaa;
            a.vbb = b.vbb;
            a.vab = b.vab;
            a.va_saa = b.va_saa;
            a.va_sbb = b.va_sbb;
            a.vb_saa = b.vb_saa;
            a.vb_sbb = b.vb_sbb;
            a.vsaa_saa = b.vsaa_saa;
            a.vsbb_sbb = b.vsbb_sbb;
            a.vsaa_sbb = b.vsaa_sbb;
        } else {
            // An empty spin has no Slater term: its cube root would divide
            // by zero (the cut of the SCF's exchange kernels).
            const double a13 = std::cbrt(ra), b13 = std::cbrt(rb);
            const double ce = mix.xs * mix.slater_open_e, cv = mix.xs * mix.slater_open_v;
            if (ra > 1e-15) {
                // Each spin's energy per volume goes as its density to the 4/3 and is divided by
                // the total density, so the two shares add up to one energy per particle. With ra
                // = rb = 1 each gives ce/2, together ce.
                a.eps += ce * ra * a13 / density;
                // Plain assignment works only because the Slater part comes first; moved after any
                // add call, it would wipe that term's contribution.
                a.va = cv * a13;
                a.vaa = cv / (3.0 * a13 * a13);
            }
            if (rb > 1e-15) {
                a.eps += ce * rb * b13 / density;
                a.vb = cv * b13;
                a.vbb = cv / (3.0 * b13 * b13);
            }
            if (functional >= 2) {
                LocalRecord l;
                if (mix.xvwn != 0.0) {
                    vwnd2(ra, rb, false, l);
                    // The open VWN record keeps vaa and vab apart, so the general add applies and
                    // vrarb receives its own share.
                    a.add(l, mix.xvwn);
                }
                if (mix.xvwn5 != 0.0) {
                    vwn5d2(ra, rb, false, l);
                    a.add(l, mix.xvwn5);
                }
            }
            if (gga) {
                const double a43 = ra * a13, b43 = rb * b13;
                const double ga = std::sqrt(gaa), gb = std::sqrt(gbb);
                SpinBlockRecord x;
                if (mix.xb88 != 0.0) {
                    b88d2(ra, a13, a43, ga, gaa, rb, b13, b43, gb, gbb, false, x);
                    a.add(x, mix.xb88);
                }
                if (mix.xoptx != 0.0) {
                    optxd2(ra, a13, a43, ga, gaa, rb, b13, b43, gb, gbb, false, x);
                    a.add(x, mix.xoptx);
                }
                XcRecord c;
                if (mix.xp86l != 0.0 || mix.xp86nl != 0.0) {
                    p86d2(ra, rb, gaa, gbb, gab, mix.xp86l, mix.xp86nl, c);
                    a.add(c, 1.0);
                }
                // PW91 and PBE exchange can share this record because exchange_record overwrites
                // every field of it.
                ExchangeRecord e;
                if (mix.xpw91x != 0.0) {
                    pw91xd2o(ra, rb, gaa, gbb, e);
                    a.add(e, mix.xpw91x);
                }
                if (mix.xpw91l != 0.0 || mix.xpw91nl != 0.0) {
                    pw91cd2(ra, rb, gaa, gbb, gab, mix.xpw91l, mix.xpw91nl, c);
                    // As with P86, the weights are already inside the record.
                    a.add(c, 1.0);
                }
                if (mix.xlyp != 0.0) {
                    LypRecord l;
                    lypd2o(ra, rb, gaa, gbb, gab, l);
                    a.add(l, mix.xlyp);
                }
                if (mix.xpbex != 0.0) {
                    pbexd2(ra, rb, gaa, gbb, e);
                    a.add(e, mix.xpbex);
                }
                if (mix.xpbec != 0.0) {
                    pbecd2(ra, rb, gaa, gbb, gab, c);
                    a.add(c, mix.xpbec);
                }
            }
        }
        // For a local functional the gamma arrays are never indexed, neither here nor at skipped
        // points.
        if (gga)
            store_open(rec, p, a);
        rec[vra][p] = a.va;
        rec[vrb][p] = a.vb;
        rec[vrara][p] = a.vaa;
        rec[vrbrb][p] = a.vbb;
        rec[vrarb][p] = a.vab;
        const double v = density * w[p];
        exc += a.eps * v;
        electrons += v;
        if (edens_flag == 1)
            edens[p] = a.eps * density;
    }
}

} // namespace zam
