// The functional kernels over a batch of grid points (spin-polarised and
// closed-shell), and, when libxc is installed, the same functionals through
// libxc on the same points as the peer: a comparison benchmark only, linked
// into nothing else. Densities log-uniform over 1e-8..1e3, spin
// polarisations uniform, reduced gradients over 0..5.
#include "dft/xc_b97.hpp"
#include "dft/xc_gga.hpp"
#include "dft/xc_lda.hpp"
#include "dft/xc_p86.hpp"

#include <benchmark/benchmark.h>

#ifdef ZAM_WITH_LIBXC
#include <xc.h>
#endif

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Times density functional kernels one grid point at a time over a shared, lazily built set of
// random points. Each BM_ function wraps one kernel in a small lambda that picks the densities and
// gradient products it needs, and run() supplies the loop, the output buffer and the rate in
// points per second. When libxc is compiled in, libxc_batch feeds it the same points, but as whole
// arrays per call.
constexpr std::int64_t npts = 4096;

struct Batch {
    std::vector<double> rho;   // (a, b) per point
    std::vector<double> sigma; // (aa, ab, bb) per point
};

const Batch& batch()
{
    // Built on the first call and shared afterwards, so every benchmark reads identical points and
    // their generation stays outside the timed loops. The order of the draws below fixes the
    // points for the constant seed.
    static const Batch b = [] {
        Batch out;
        std::mt19937_64 gen(7);
        std::uniform_real_distribution<double> logrho(std::log(1e-8), std::log(1e3));
        std::uniform_real_distribution<double> zeta(-1.0, 1.0), s(0.0, 5.0), cosine(-1.0, 1.0);
        const double pi = std::acos(-1.0);
        for (std::int64_t i = 0; i < npts; ++i) {
            const double rho = std::exp(logrho(gen)), z = zeta(gen);
            // z splits the total density: z = 0.5 gives ra = 0.75 rho and rb = 0.25 rho, and ra +
            // rb stays rho.
            const double ra = 0.5 * rho * (1 + z), rb = 0.5 * rho * (1 - z);
            // Inverts the reduced gradient s = |grad rho| / (2 (3 pi^2)^(1/3) rho^(4/3)) to get
            // the gradient length.
            const double g = s(gen) * 2 * std::cbrt(3 * pi * pi * rho) * rho;
            // Each spin takes the share of the gradient that it has of the density.
            const double ga = g * ra / rho, gb = g * rb / rho;
            out.rho.insert(out.rho.end(), {ra, rb});
            // The cosine keeps |ab| <= sqrt(aa * bb), as for the dot product of two real vectors.
            out.sigma.insert(out.sigma.end(), {ga * ga, ga * gb * cosine(gen), gb * gb});
        }
        return out;
    }();
    return b;
}

template <class Kernel>
void run(benchmark::State& state, Kernel&& kernel)
{
    const Batch& b = batch();
    // Six slots per point fit the largest kernels here (energy and five derivatives); smaller ones
    // leave their tail untouched.
    std::vector<double> out(6 * npts);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < npts; ++i) {
            const double* r = &b.rho[std::size_t(2 * i)];
            const double* s = &b.sigma[std::size_t(3 * i)];
            double* o = &out[std::size_t(6 * i)];
            kernel(r, s, o);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * npts);
}

void BM_pw92c(benchmark::State& state)
{
    run(state, [](const double* r, const double*, double* o) { zam::pw92c(r[0], r[1], o[0], o[1], o[2]); });
}
void BM_vwn5c(benchmark::State& state)
{
    run(state, [](const double* r, const double*, double* o) { zam::vwn5c(r[0], r[1], false, o[0], o[1], o[2]); });
}
void BM_b88(benchmark::State& state)
{
    run(state, [](const double* r, const double* s, double* o) {
        // Exchange does not couple the spins, so each is evaluated alone, with sigma aa or bb, and
        // only the energies are summed.
        const zam::XSpin a = zam::b88_spin(r[0], s[0]), b = zam::b88_spin(r[1], s[2]);
        o[0] = a.e + b.e;
        o[1] = a.v;
        o[2] = b.v;
        o[3] = a.u;
        o[4] = b.u;
    });
}
void BM_lypo(benchmark::State& state)
{
    run(state, [](const double* r, const double* s, double* o) {
        // The batch stores sigma as aa, ab, bb, but the kernel takes ab last, hence s[0], s[2],
        // s[1].
        zam::lypo(r[0], r[1], s[0], s[2], s[1], o[0], o[1], o[2], o[3], o[4], o[5]);
    });
}
void BM_pbeco(benchmark::State& state)
{
    run(state, [](const double* r, const double* s, double* o) {
        zam::pbeco(r[0], r[1], s[0], s[2], s[1], o[0], o[1], o[2], o[3], o[4], o[5]);
    });
}
void BM_p86o(benchmark::State& state)
{
    run(state, [](const double* r, const double* s, double* o) {
        zam::p86o(r[0], r[1], s[0], s[2], s[1], 1.0, 1.0, o[0], o[1], o[2], o[3], o[4], o[5]);
    });
}
void BM_b97o(benchmark::State& state)
{
    run(state, [](const double* r, const double* s, double* o) {
        zam::b97o(r[0], r[1], s[0], s[2], o[0], o[1], o[2], o[3], o[4]);
    });
}
void BM_b97c(benchmark::State& state)
{
    // Closed shell: only the alpha values are passed.
    run(state, [](const double* r, const double* s, double* o) { zam::b97c(r[0], s[0], o[0], o[1], o[2]); });
}
BENCHMARK(BM_pw92c);
BENCHMARK(BM_vwn5c);
BENCHMARK(BM_b88);
BENCHMARK(BM_lypo);
BENCHMARK(BM_pbeco);
BENCHMARK(BM_p86o);
BENCHMARK(BM_b97o);
BENCHMARK(BM_b97c);

#ifdef ZAM_WITH_LIBXC
// libxc's own batch loop over the same points (energy and first derivatives).
void libxc_batch(benchmark::State& state, int id, int polarised)
{
    const Batch& b = batch();
    xc_func_type f;
    xc_func_init(&f, id, polarised);
    std::vector<double> rho = b.rho, sigma = b.sigma;
    if (polarised == XC_UNPOLARIZED) { // total density, |grad rho|^2 = 4 sigma_aa
        rho.resize(npts);
        sigma.resize(npts);
        for (std::int64_t i = 0; i < npts; ++i) {
            // Reads from the batch, since the resized copy has lost its upper half. An alpha
            // density of 0.3 becomes 0.6, and a sigma_aa of 0.5 becomes 2.0.
            rho[std::size_t(i)] = 2 * b.rho[std::size_t(2 * i)];
            sigma[std::size_t(i)] = 4 * b.sigma[std::size_t(3 * i)];
        }
    }
    // Sized for the polarised layout, which is also large enough for the unpolarised one.
    std::vector<double> zk(npts), vrho(2 * npts), vsigma(3 * npts);
    for (auto _ : state) {
        // LDA functionals take no sigma; everything else registered below goes through the GGA
        // call, the B97 hybrid included.
        if (f.info->family == XC_FAMILY_LDA)
            xc_lda_exc_vxc(&f, npts, rho.data(), zk.data(), vrho.data());
        else
            xc_gga_exc_vxc(&f, npts, rho.data(), sigma.data(), zk.data(), vrho.data(), vsigma.data());
        benchmark::DoNotOptimize(zk.data());
    }
    xc_func_end(&f);
    state.SetItemsProcessed(state.iterations() * npts);
}
BENCHMARK_CAPTURE(libxc_batch, pw92c, XC_LDA_C_PW_MOD, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, vwn5c, XC_LDA_C_VWN, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, b88, XC_GGA_X_B88, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, lypo, XC_GGA_C_LYP, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, pbeco, XC_GGA_C_PBE, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, p86o, XC_GGA_C_P86, XC_POLARIZED);
BENCHMARK_CAPTURE(libxc_batch, b97o, XC_HYB_GGA_XC_B97, XC_POLARIZED);
// The peer of BM_b97c, and the one capture that takes the closed-shell conversion above.
BENCHMARK_CAPTURE(libxc_batch, b97c, XC_HYB_GGA_XC_B97, XC_UNPOLARIZED);
#endif

} // namespace

BENCHMARK_MAIN();
