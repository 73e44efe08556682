// Writes tests/dft/data/xc_reference.txt: reference values of the functional
// kernels from libxc (Debian's libxc-dev), set to this program's constants
// through libxc's external parameters; with "--second" it writes
// tests/dft/data/xc_reference_d2.txt, the second partials at the same
// points. Not part of the build; tests never link libxc. Build and run from
// the repository root:
//
//   g++ -O2 -std=c++20 tools/xc_reference/xc_reference.cpp -lxc -o /tmp/xc_reference
//   /tmp/xc_reference > tests/dft/data/xc_reference.txt
//   /tmp/xc_reference --second > tests/dft/data/xc_reference_d2.txt
//   /tmp/xc_reference --closed > tests/dft/data/xc_reference_closed.txt
//
// Layout: the first line says how the file was made; "point" lines give the
// inputs (index rho_a rho_b sigma_aa sigma_ab sigma_bb); every other line is
// "<name> <point> eps v_a v_b vs_aa vs_ab vs_bb" with libxc's zk, vrho and
// vsigma (exchange names are evaluated on one spin, rho_b = 0). The B97
// members are composed from PW92 values and the g(u) polynomials, because
// libxc's B97 uses the original PW92; the same composition over the original
// PW92 is checked here against libxc's own B97 kernels, and the largest
// relative difference goes on the first line.
//
// Closed-shell layout ("--closed"): libxc's unpolarised kernels, as the
// closed-shell drivers call theirs; every line is "<name> <rho> <sigma> eps
// vrho vsigma" with the total density and sigma = |grad rho|^2. The P86
// lines are libxc's GGA_C_P86_FT (its exponent has 0.11 (9 pi)^(1/6)) and
// come only where sigma is 0 or at least the kernel's cut-off of 1e-15.
//
// Second-partial layout: the same "point" lines; every other line is
// "<name> <point>" and libxc's v2rho2 (aa ab bb), v2rhosigma (a.aa a.ab a.bb
// b.aa b.ab b.bb) and v2sigma2 (aa.aa aa.ab aa.bb ab.ab ab.bb bb.bb), zeros
// for the local pieces' sigma partials. The B97 members are composed as
// above, their second partials by the chain rule written out below over
// libxc's PW92 second partials.
#include <xc.h>
#include <xc_version.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Point {
    double ra, rb, saa, sab, sbb;
};
struct Out {
    double zk = 0, va = 0, vb = 0, vsaa = 0, vsab = 0, vsbb = 0;
    std::array<double, 3> v2rho2{};
    std::array<double, 6> v2rhosigma{}, v2sigma2{};
};

struct Param {
    const char* name;
    double value;
};

// Thresholds: libxc replaces a spin density below dens_threshold by it and
// sigma by at least sigma_threshold^2; 1e-300 keeps zeta = +-1 exact. LYP
// gives NaN at an empty spin with that, so it takes 1e-40. (The exchange
// kernels give NaN at zero gradient: their one-spin points have none.)
Out eval(int id, const Point& p, const std::vector<Param>& params = {}, double dens_threshold = 1e-300,
         double sigma_threshold = 1e-300)
{
    xc_func_type f;
    if (xc_func_init(&f, id, XC_POLARIZED) != 0) {
        std::fprintf(stderr, "libxc functional %d not found\n", id);
        std::exit(1);
    }
    xc_func_set_dens_threshold(&f, dens_threshold);
    xc_func_set_zeta_threshold(&f, 1e-300);
    if (sigma_threshold > 0)
        xc_func_set_sigma_threshold(&f, sigma_threshold);
    // One call with the whole parameter vector: setting them one by one
    // by name resets every other parameter to its default.
    if (!params.empty()) {
        const int n = xc_func_info_get_n_ext_params(f.info);
        std::vector<double> values(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            values[std::size_t(i)] = xc_func_info_get_ext_params_default_value(f.info, i);
        for (const Param& q : params) {
            int i = 0;
            while (i < n && std::string(xc_func_info_get_ext_params_name(f.info, i)) != q.name)
                ++i;
            if (i == n) {
                std::fprintf(stderr, "libxc functional %d has no parameter %s\n", id, q.name);
                std::exit(1);
            }
            values[std::size_t(i)] = q.value;
        }
        xc_func_set_ext_params(&f, values.data());
    }
    const double rho[2] = {p.ra, p.rb};
    const double sigma[3] = {p.saa, p.sab, p.sbb};
    double zk = 0, vrho[2] = {0, 0}, vsigma[3] = {0, 0, 0};
    Out o;
    if (f.info->family == XC_FAMILY_LDA) {
        xc_lda_exc_vxc_fxc(&f, 1, rho, &zk, vrho, o.v2rho2.data());
    } else {
        xc_gga_exc_vxc_fxc(&f, 1, rho, sigma, &zk, vrho, vsigma, o.v2rho2.data(), o.v2rhosigma.data(),
                           o.v2sigma2.data());
    }
    xc_func_end(&f);
    o.zk = zk;
    o.va = vrho[0];
    o.vb = vrho[1];
    o.vsaa = vsigma[0];
    o.vsab = vsigma[1];
    o.vsbb = vsigma[2];
    return o;
}

// PW92: the original (LDA_C_PW) or the modified form with the rounded
// f''(0) = 1.709921 of this program (LDA_C_PW_MOD has the exact one).
Out pw92(int id, const Point& p)
{
    if (id == XC_LDA_C_PW_MOD)
        return eval(id, p, {{"_fz20", 1.709921}});
    return eval(id, p);
}

struct B97Set {
    const char* name;
    int degree;
    std::array<double, 5> cx, css, cab;
    int libxc_id;
};

// The B97 form over a given PW92 (libxc id), written from the published form.
Out b97_first(const B97Set& c, const Point& p, int pw_id)
{
    constexpr double cx = 0.9305257363491, gx = 0.004, gss = 0.2, gab = 0.006;
    auto g = [&](const std::array<double, 5>& k, double gam, double x2, double& dgdx2) {
        const double den = 1 + gam * x2, u = gam * x2 / den;
        double v = 0, dv = 0, up = 1;
        for (int i = 0; i <= c.degree; ++i) {
            v += k[i] * up;
            if (i < c.degree)
                dv += (i + 1) * k[i + 1] * up;
            up *= u;
        }
        dgdx2 = dv * gam / (den * den);
        return v;
    };
    const double rs[2] = {p.ra, p.rb};
    const double ss[2] = {p.saa, p.sbb};
    bool present[2];
    double ex[2], ess[2], w[2], x2[2], r83[2], gxv[2], dgx[2], gssv[2], dgss[2];
    double energy = 0;
    for (int s = 0; s < 2; ++s) {
        present[s] = rs[s] >= 1e-15;
        if (!present[s])
            continue;
        r83[s] = std::pow(rs[s], 8.0 / 3.0);
        x2[s] = ss[s] / r83[s];
        ex[s] = -cx * std::pow(rs[s], 4.0 / 3.0);
        const Out l = pw92(pw_id, {rs[s], 0, 0, 0, 0});
        ess[s] = rs[s] * l.zk;
        w[s] = l.va;
        gxv[s] = g(c.cx, gx, x2[s], dgx[s]);
        gssv[s] = g(c.css, gss, x2[s], dgss[s]);
        energy += ex[s] * gxv[s] + ess[s] * gssv[s];
    }
    Out o;
    double eab = 0, gabv = 0, dgab = 0, vc[2] = {0, 0};
    const double rho = (present[0] ? rs[0] : 0) + (present[1] ? rs[1] : 0);
    if (present[0] && present[1]) {
        const Out l = pw92(pw_id, {rs[0], rs[1], 0, 0, 0});
        eab = rho * l.zk - ess[0] - ess[1];
        vc[0] = l.va;
        vc[1] = l.vb;
        gabv = g(c.cab, gab, 0.5 * (x2[0] + x2[1]), dgab);
        energy += eab * gabv;
    }
    double v[2] = {0, 0}, vs[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        if (!present[s])
            continue;
        const bool both = present[0] && present[1];
        const double d = ex[s] * dgx[s] + ess[s] * dgss[s] + (both ? eab * dgab / 2 : 0.0);
        vs[s] = d / r83[s];
        v[s] = 4.0 / 3.0 * ex[s] / rs[s] * gxv[s] + w[s] * gssv[s] + (both ? (vc[s] - w[s]) * gabv : 0.0) -
               8.0 / 3.0 * x2[s] / rs[s] * d;
    }
    o.zk = energy / rho;
    o.va = v[0];
    o.vb = v[1];
    o.vsaa = vs[0];
    o.vsbb = vs[1];
    return o;
}

// The second partials of the same composition, by the chain rule (its energy
// and first partials repeat b97_first's in another arrangement).
Out b97_second(const B97Set& c, const Point& p, int pw_id)
{
    constexpr double cx = 0.9305257363491, gx = 0.004, gss = 0.2, gab = 0.006;
    // S(x) = sum k_i u^i, u = gam x/(1 + gam x): value, dS/dx, d2S/dx2
    struct Series {
        double s, d1, d2;
    };
    auto g = [&](const std::array<double, 5>& k, double gam, double x) {
        const double den = 1 + gam * x, u = gam * x / den;
        const double du = gam / (den * den), d2u = -2 * gam * gam / (den * den * den);
        double v = 0, dv = 0, d2v = 0, up = 1;
        for (int i = 0; i <= c.degree; ++i) {
            v += k[i] * up;
            if (i + 1 <= c.degree)
                dv += (i + 1) * k[i + 1] * up;
            if (i + 2 <= c.degree)
                d2v += (i + 2) * (i + 1) * k[i + 2] * up;
            up *= u;
        }
        return Series{v, dv * du, d2v * du * du + dv * d2u};
    };
    const double rs[2] = {p.ra, p.rb};
    const double ss[2] = {p.saa, p.sbb};
    bool present[2];
    // per spin: the energies and their rho-derivatives, x and its partials
    double ex[2], ex1[2], ex2[2], ess[2], ess1[2], ess2[2];
    double x[2], xr[2], xrr[2], xg[2], xrg[2];
    Series sx[2], sss[2];
    double energy = 0;
    double v[2] = {0, 0}, vs[2] = {0, 0}, vrr[2] = {0, 0}, vrg[2] = {0, 0}, vgg[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        present[s] = rs[s] >= 1e-15;
        if (!present[s])
            continue;
        const double r = rs[s];
        const double r83 = std::pow(r, 8.0 / 3.0);
        x[s] = ss[s] / r83;
        xr[s] = -8.0 / 3.0 * x[s] / r;
        xrr[s] = 88.0 / 9.0 * x[s] / (r * r);
        xg[s] = 1 / r83;
        xrg[s] = -8.0 / 3.0 / (r83 * r);
        ex[s] = -cx * std::pow(r, 4.0 / 3.0);
        ex1[s] = -4.0 / 3.0 * cx * std::cbrt(r);
        ex2[s] = -4.0 / 9.0 * cx / std::pow(r, 2.0 / 3.0);
        const Out l = pw92(pw_id, {r, 0, 0, 0, 0});
        ess[s] = r * l.zk;
        ess1[s] = l.va;
        ess2[s] = l.v2rho2[0];
        sx[s] = g(c.cx, gx, x[s]);
        sss[s] = g(c.css, gss, x[s]);
        energy += ex[s] * sx[s].s + ess[s] * sss[s].s;
        // e(rho) S(x(rho, gamma)) for the two same-spin products
        const double e[2] = {ex[s], ess[s]}, e1[2] = {ex1[s], ess1[s]}, e2[2] = {ex2[s], ess2[s]};
        const Series* sr[2] = {&sx[s], &sss[s]};
        for (int t = 0; t < 2; ++t) {
            const Series& q = *sr[t];
            v[s] += e1[t] * q.s + e[t] * q.d1 * xr[s];
            vs[s] += e[t] * q.d1 * xg[s];
            vrr[s] += e2[t] * q.s + 2 * e1[t] * q.d1 * xr[s] + e[t] * (q.d2 * xr[s] * xr[s] + q.d1 * xrr[s]);
            vrg[s] += e1[t] * q.d1 * xg[s] + e[t] * (q.d2 * xr[s] * xg[s] + q.d1 * xrg[s]);
            vgg[s] += e[t] * q.d2 * xg[s] * xg[s];
        }
    }
    Out o;
    const double rho = (present[0] ? rs[0] : 0) + (present[1] ? rs[1] : 0);
    double vab_rr = 0, vab_rg[2][2] = {{0, 0}, {0, 0}}, vab_gg = 0;
    if (present[0] && present[1]) {
        const Out l = pw92(pw_id, {rs[0], rs[1], 0, 0, 0});
        const double eab = rho * l.zk - ess[0] - ess[1];
        const double e1[2] = {l.va - ess1[0], l.vb - ess1[1]};
        const double e2[2] = {l.v2rho2[0] - ess2[0], l.v2rho2[2] - ess2[1]};
        const double e12 = l.v2rho2[1];
        const Series q = g(c.cab, gab, 0.5 * (x[0] + x[1]));
        energy += eab * q.s;
        // x_ab = (x_a + x_b)/2: its partials are halves of the spin ones
        double hr[2], hrr[2], hg[2], hrg[2];
        for (int s = 0; s < 2; ++s) {
            hr[s] = 0.5 * xr[s];
            hrr[s] = 0.5 * xrr[s];
            hg[s] = 0.5 * xg[s];
            hrg[s] = 0.5 * xrg[s];
            v[s] += e1[s] * q.s + eab * q.d1 * hr[s];
            vs[s] += eab * q.d1 * hg[s];
            vrr[s] += e2[s] * q.s + 2 * e1[s] * q.d1 * hr[s] + eab * (q.d2 * hr[s] * hr[s] + q.d1 * hrr[s]);
            vgg[s] += eab * q.d2 * hg[s] * hg[s];
        }
        vab_rr = e12 * q.s + e1[0] * q.d1 * hr[1] + e1[1] * q.d1 * hr[0] + eab * q.d2 * hr[0] * hr[1];
        // rho_s with gamma_t
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                vab_rg[s][t] = e1[s] * q.d1 * hg[t] + eab * (q.d2 * hr[s] * hg[t] + (s == t ? q.d1 * hrg[s] : 0.0));
        vab_gg = eab * q.d2 * hg[0] * hg[1];
    }
    o.zk = energy / rho;
    o.va = v[0];
    o.vb = v[1];
    o.vsaa = vs[0];
    o.vsbb = vs[1];
    o.v2rho2 = {vrr[0], vab_rr, vrr[1]};
    o.v2rhosigma = {vrg[0] + vab_rg[0][0], 0, vab_rg[0][1], vab_rg[1][0], 0, vrg[1] + vab_rg[1][1]};
    o.v2sigma2 = {vgg[0], 0, vab_gg, 0, 0, vgg[1]};
    return o;
}

Out b97_compose(const B97Set& c, const Point& p, int pw_id)
{
    Out o = b97_first(c, p, pw_id);
    const Out second = b97_second(c, p, pw_id);
    o.v2rho2 = second.v2rho2;
    o.v2rhosigma = second.v2rhosigma;
    o.v2sigma2 = second.v2sigma2;
    return o;
}

std::vector<Param> b97_params(const B97Set& c)
{
    static const char* xn[5] = {"_cx0", "_cx1", "_cx2", "_cx3", "_cx4"};
    static const char* sn[5] = {"_css0", "_css1", "_css2", "_css3", "_css4"};
    static const char* an[5] = {"_cos0", "_cos1", "_cos2", "_cos3", "_cos4"};
    std::vector<Param> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back({xn[i], c.cx[i]});
        out.push_back({sn[i], c.css[i]});
        out.push_back({an[i], c.cab[i]});
    }
    return out;
}

bool second_partials = false;

void line(const char* name, int index, const Out& o)
{
    if (!second_partials) {
        std::printf("%s %d %.17g %.17g %.17g %.17g %.17g %.17g\n", name, index, o.zk, o.va, o.vb, o.vsaa, o.vsab,
                    o.vsbb);
        return;
    }
    std::printf("%s %d", name, index);
    for (double d : o.v2rho2)
        std::printf(" %.17g", d);
    for (double d : o.v2rhosigma)
        std::printf(" %.17g", d);
    for (double d : o.v2sigma2)
        std::printf(" %.17g", d);
    std::printf("\n");
}

} // namespace

// libxc's unpolarised zk, vrho and vsigma at (rho, sigma).
Out eval_closed(int id, double rho, double sigma)
{
    xc_func_type f;
    if (xc_func_init(&f, id, XC_UNPOLARIZED) != 0) {
        std::fprintf(stderr, "libxc functional %d not found\n", id);
        std::exit(1);
    }
    xc_func_set_dens_threshold(&f, 1e-300);
    xc_func_set_sigma_threshold(&f, 1e-300);
    Out o;
    if (f.info->family == XC_FAMILY_LDA)
        xc_lda_exc_vxc(&f, 1, &rho, &o.zk, &o.va);
    else
        xc_gga_exc_vxc(&f, 1, &rho, &sigma, &o.zk, &o.va, &o.vsaa);
    xc_func_end(&f);
    return o;
}

int closed_shell_table()
{
    const double pi = std::acos(-1.0);
    std::printf("# libxc %s (Debian libxc-dev 5.2.3-1), unpolarised, via tools/xc_reference/xc_reference.cpp "
                "--closed: <name> <rho> <sigma> zk vrho vsigma; vwn5 LDA_C_VWN, vwn_rpa LDA_C_VWN_RPA, pz81 "
                "LDA_C_PZ, p86 GGA_C_P86_FT\n",
                xc_version_string());
    // Densities over the range the drivers meet, on both sides of rs = 1
    // (where the two PZ81 forms meet), and reduced gradients
    // s = |grad rho|/(2 k_F rho).
    std::vector<double> rhos;
    for (int k = -10; k <= 4; ++k)
        rhos.push_back(std::pow(10.0, k) * 0.7);
    const double rs1 = 3.0 / (4.0 * pi);
    rhos.push_back(rs1 * (1.0 + 1e-6));
    rhos.push_back(rs1 * (1.0 - 1e-6));
    const std::vector<double> reduced{0.0, 0.05, 0.8, 3.0, 30.0};
    auto print = [](const char* name, double rho, double sigma, const Out& o) {
        std::printf("%s %.17g %.17g %.17g %.17g %.17g\n", name, rho, sigma, o.zk, o.va, o.vsaa);
    };
    for (double rho : rhos) {
        print("vwn5", rho, 0.0, eval_closed(XC_LDA_C_VWN, rho, 0.0));
        print("vwn_rpa", rho, 0.0, eval_closed(XC_LDA_C_VWN_RPA, rho, 0.0));
        print("pz81", rho, 0.0, eval_closed(XC_LDA_C_PZ, rho, 0.0));
        for (double s : reduced) {
            const double grad = s * 2.0 * std::cbrt(3.0 * pi * pi * rho) * rho;
            const double sigma = grad * grad;
            if (sigma != 0.0 && sigma < 1e-15)
                continue;
            print("p86", rho, sigma, eval_closed(XC_GGA_C_P86_FT, rho, sigma));
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--closed")
        return closed_shell_table();
    second_partials = argc > 1 && std::string(argv[1]) == "--second";
    const double pi = std::acos(-1.0);
    // Spin-resolved points: total densities, spin polarisations and reduced
    // gradients s = |grad rho|/(2 k_F rho); the two spin gradients point in
    // different directions so that sigma_ab differs from sqrt(saa sbb).
    const std::vector<double> rhos{1e-10, 1e-3, 3.0 / (4.0 * pi), 10.0, 1e4};
    const std::vector<double> zetas{-1.0, -0.999, -0.3, 0.0, 0.5, 1.0};
    const std::vector<double> reduced{0.0, 0.8, 30.0};
    std::vector<Point> points;
    for (double rho : rhos)
        for (double zeta : zetas)
            for (double s : reduced) {
                const double ra = 0.5 * rho * (1 + zeta), rb = 0.5 * rho * (1 - zeta);
                const double grad = s * 2.0 * std::cbrt(3.0 * pi * pi * rho) * rho;
                const double ga[3] = {0.6 * grad * ra / rho, 0.8 * grad * ra / rho, 0.0};
                const double gb[3] = {0.8 * grad * rb / rho, 0.0, 0.6 * grad * rb / rho};
                points.push_back({ra, rb, ga[0] * ga[0] + ga[1] * ga[1], ga[0] * gb[0],
                                  gb[0] * gb[0] + gb[2] * gb[2]});
            }
    // One-spin points for the exchange pieces: spin densities and the
    // reduced gradient of the spin-scaled density.
    const std::vector<double> spin_rhos{5e-14, 1e-10, 1e-6, 1e-3, 0.2, 3.0 / (8.0 * pi), 5.0, 1e4};
    const std::vector<double> spin_reduced{0.02, 0.8, 30.0};
    const std::size_t first_spin_point = points.size();
    for (double r : spin_rhos)
        for (double s : spin_reduced) {
            const double grad = s * 2.0 * std::cbrt(3.0 * pi * pi * 2.0 * r) * r;
            points.push_back({r, 0.0, grad * grad, 0.0, 0.0});
        }

    const std::vector<B97Set> b97{
        {"b97", 2, {0.8094, 0.5073, 0.7481}, {0.1737, 2.3487, -2.4868}, {0.9454, 0.7471, -4.5961}, XC_HYB_GGA_XC_B97},
        {"b97-1", 2, {0.789518, 0.573805, 0.660975}, {0.0820011, 2.71681, -2.87103}, {0.955689, 0.788552, -5.47869},
         XC_HYB_GGA_XC_B97_1},
        {"b97-2", 2, {0.827642, 0.04784, 1.76125}, {0.585808, -0.691682, 0.394796}, {0.999849, 1.40626, -7.4406},
         XC_HYB_GGA_XC_B97_2},
        {"hcth407", 4, {1.08184, -0.5183, 3.4256, -2.629, 2.2886}, {1.18777, -2.4029, 5.6174, -9.1792, 6.248},
         {0.58908, 4.4237, -19.222, 42.572, -42.005}, XC_GGA_XC_HCTH_407},
        {"hcth147", 4, {1.09025, -0.7992, 5.5721, -5.8676, 3.0454}, {0.56258, 0.0171, -1.3064, 1.0575, 0.8854},
         {0.54235, 7.0146, -28.382, 35.033, -20.428}, XC_GGA_XC_HCTH_147},
        {"hcth120", 4, {1.09163, -0.7472, 5.0783, -4.1075, 1.1717}, {0.48951, -0.2607, 0.4329, -1.9925, 2.4853},
         {0.51473, 6.9298, -24.707, 23.11, -11.323}, XC_GGA_XC_HCTH_120},
        {"hcth93", 4, {1.0932, -0.744056, 5.5992, -6.78549, 4.49357},
         {0.222601, -0.0338622, -0.012517, -0.802496, 1.55396}, {0.729974, 3.35287, -11.543, 8.08564, -4.47857},
         XC_GGA_XC_HCTH_93},
    };

    // The composition over the original PW92 against libxc's own B97 kernels,
    // at points where both spins are present.
    double worst = 0, worst_eps = 0, worst_second = 0;
    for (const B97Set& c : b97)
        for (std::size_t i = 0; i < first_spin_point; ++i) {
            const Point& p = points[i];
            if (p.ra < 1e-15 || p.rb < 1e-15)
                continue;
            const Out mine = b97_compose(c, p, XC_LDA_C_PW);
            const Out ref = eval(c.libxc_id, p, b97_params(c));
            const double pairs[5][2] = {{mine.zk, ref.zk}, {mine.va, ref.va}, {mine.vb, ref.vb},
                                        {mine.vsaa, ref.vsaa}, {mine.vsbb, ref.vsbb}};
            for (const auto& q : pairs) {
                const double scale = std::max(std::fabs(q[1]), 1e-300);
                worst = std::max(worst, std::fabs(q[0] - q[1]) / scale);
                if (&q == &pairs[0])
                    worst_eps = std::max(worst_eps, std::fabs(q[0] - q[1]) / scale);
            }
            // second partials, each against the largest of its libxc group
            auto group = [&](const double* a, const double* b, std::size_t n) {
                double scale = 1e-300;
                for (std::size_t k = 0; k < n; ++k)
                    scale = std::max(scale, std::fabs(b[k]));
                for (std::size_t k = 0; k < n; ++k)
                    worst_second = std::max(worst_second, std::fabs(a[k] - b[k]) / scale);
            };
            group(mine.v2rho2.data(), ref.v2rho2.data(), 3);
            group(mine.v2rhosigma.data(), ref.v2rhosigma.data(), 6);
            group(mine.v2sigma2.data(), ref.v2sigma2.data(), 6);
        }

    std::printf("# libxc %s (Debian libxc-dev 5.2.3-1) via tools/xc_reference/xc_reference.cpp; ext params: "
                "pw_mod _fz20=1.709921, pbe _mu=0.2195164512208958 _beta=0.066725, p86 _ftilde=0.11*(9pi)^(1/6), "
                "b97/hcth the short coefficients; b97 family composed over LDA_C_PW_MOD (the same composition over "
                "LDA_C_PW matches libxc's B97/HCTH to %.1e relative in eps, %.1e in any derivative)\n",
                xc_version_string(), worst_eps, worst);
    if (second_partials)
        std::printf("# second partials: libxc's fxc (v2rho2, v2rhosigma, v2sigma2) with the settings above; the b97 "
                    "family's chain rule over LDA_C_PW matches libxc's B97/HCTH second partials to %.1e relative to "
                    "the largest of each group\n",
                    worst_second);
    for (std::size_t i = 0; i < points.size(); ++i)
        std::printf("point %zu %.17g %.17g %.17g %.17g %.17g\n", i, points[i].ra, points[i].rb, points[i].saa,
                    points[i].sab, points[i].sbb);

    const double ftilde = 0.11 * std::pow(9.0 * pi, 1.0 / 6.0);
    for (std::size_t i = 0; i < first_spin_point; ++i) {
        const Point& p = points[i];
        const int k = int(i);
        if (i % reduced.size() == 0) { // the local pieces do not see the gradient
            line("vwn_rpa", k, eval(XC_LDA_C_VWN_RPA, p));
            line("vwn5", k, eval(XC_LDA_C_VWN, p));
            line("pw92", k, pw92(XC_LDA_C_PW_MOD, p));
            line("pz81", k, eval(XC_LDA_C_PZ, p));
        }
        line("pbec", k, eval(XC_GGA_C_PBE, p, {{"_beta", 0.066725}}));
        line("pw91c", k, eval(XC_GGA_C_PW91, p));
        line("lyp", k, eval(XC_GGA_C_LYP, p, {}, 1e-40));
        line("p86", k, eval(XC_GGA_C_P86, p, {{"_ftilde", ftilde}}));
        for (const B97Set& c : b97)
            line(c.name, k, b97_compose(c, p, XC_LDA_C_PW_MOD));
    }
    for (std::size_t i = first_spin_point; i < points.size(); ++i) {
        const Point& p = points[i];
        const int k = int(i);
        line("slater", k, eval(XC_LDA_X, p));
        line("b88", k, eval(XC_GGA_X_B88, p));
        line("optx", k, eval(XC_GGA_X_OPTX, p));
        line("pw91x", k, eval(XC_GGA_X_PW91, p));
        line("pbex", k, eval(XC_GGA_X_PBE, p, {{"_mu", 0.2195164512208958}}));
    }
    return 0;
}
