// Complex transforms of the FFT library: the vector forms vzfftb/vzfftf over
// a range of sequences and the single-sequence forms zfftb1/zfftf1. Both run
// the same self-sorting passes; a single sequence is a range of one with a
// leading dimension of 1. The passes ping-pong between the caller's array
// and one scratch block, so that at most one copy is made, at the end.
//
// Element x (0-based) of sequence s (0-based) of an array with leading
// dimension ldc is the complex number at reals 2(x ldc + s), 2(x ldc + s) + 1.
#include "ftc/fft.hpp"
#include "ftc/fft_detail.hpp"

#include "core/lanes.hpp"

#include <cstring>
#include <type_traits>
#include <vector>

namespace zam {

namespace {

using fft::for_each_seq;
using fft::SeqRange;

// A complex number as the two lanes of one vector (real part first): the
// lane-wise sums, differences and scalings are the operations of the
// component-wise code, and the products below are formed so that each part
// comes out of the same multiplications and the same final addition, so
// the transforms give the bits a component-wise code gives.
using Cx = lanes::D2;
using Swap = std::int64_t __attribute__((vector_size(16)));

using lanes::load;
using lanes::store;
inline double re(Cx z)
{
    return z[0];
}
inline double im(Cx z)
{
    return z[1];
}
inline Cx scale(double f, Cx a)
{
    return f * a;
}
// f i z for a real f (the direction sign, or a sine): (-f Im z, f Re z).
inline Cx times_i(double f, Cx z)
{
    return Cx{-f, f} * __builtin_shuffle(z, Swap{1, 0});
}
// (Re w Re d + (-Im w) Im d, Re w Im d + Im w Re d): the real part's
// a + (-b) is a - b exactly.
inline Cx mul(Cx w, Cx d)
{
    return Cx{re(w), re(w)} * d + Cx{-im(w), im(w)} * __builtin_shuffle(d, Swap{1, 0});
}

// The general pass of an odd prime radix ip: the outputs l and ip + 2 - l
// are formed together from the sums and differences of the paired inputs,
// with the roots of unity from the first pair of each twiddle block. The
// source serves as work space; the result ends in the destination when
// ido = 1 (returns true), else back in the source after the twiddles.
template <bool forward>
bool pass_general(const SeqRange& range, std::int64_t ido, std::int64_t ip, std::int64_t l1, const double* tw,
                  double* src, double* dst, std::int64_t ldc)
{
    const std::int64_t step = 2 * ldc;
    const std::int64_t slot = ido * l1; // elements per slot
    const std::int64_t ipph = (ip + 1) / 2;
    const double sign = forward ? -1.0 : 1.0;
    auto in = [&](std::int64_t r, std::int64_t j, std::int64_t k) { return src + (r + j * ido + k * ido * ip) * step; };
    auto out = [&](double* base, std::int64_t r, std::int64_t k, std::int64_t j) {
        return base + (r + k * ido + j * slot) * step;
    };
    auto slot_of = [&](double* base, std::int64_t j) { return base + j * slot * step; };
    auto root = [&](std::int64_t b) { return Cx{tw[(b - 1) * 2 * ido], tw[(b - 1) * 2 * ido + 1]}; };

    // 1. Sums and differences of the paired inputs, into the destination.
    for (std::int64_t k = 0; k < l1; ++k)
        for (std::int64_t r = 0; r < ido; ++r) {
            const double* a1 = in(r, 0, k);
            double* b1 = out(dst, r, k, 0);
            for_each_seq(range, [&](std::int64_t s) { store(b1 + 2 * s, load(a1 + 2 * s)); });
            for (std::int64_t j = 1; j < ipph; ++j) {
                const std::int64_t jc = ip - j;
                const double* aj = in(r, j, k);
                const double* ajc = in(r, jc, k);
                double* bj = out(dst, r, k, j);
                double* bjc = out(dst, r, k, jc);
                for_each_seq(range, [&](std::int64_t s) {
                    const Cx x = load(aj + 2 * s);
                    const Cx y = load(ajc + 2 * s);
                    store(bj + 2 * s, x + y);
                    store(bjc + 2 * s, x - y);
                });
            }
        }

    // 2. Partial sums into the source. Each sum is kept in registers over
    // its terms, taken in increasing j as the rounding requires; going
    // through memory for every term would bound a single sequence by the
    // latency of a store and a load per term. Two outputs l at a time:
    // their four sums are independent chains, so one does not wait for the
    // other's additions. Every output of one element is formed while its
    // inputs are in cache, rather than one output over the whole array.
    // Row l of the root tables: cos and sign sin of root l j at j >= 2, and
    // of root l itself at j = 0.
    const std::size_t row = std::size_t(ipph);
    std::vector<double> cosines(row * row);
    std::vector<double> sines(row * row);
    for (std::int64_t l = 1; l < ipph; ++l) {
        double* c = cosines.data() + row * std::size_t(l);
        double* sn = sines.data() + row * std::size_t(l);
        const Cx w = root(l);
        c[0] = re(w);
        sn[0] = sign * im(w);
        std::int64_t b = l;
        for (std::int64_t j = 2; j < ipph; ++j) {
            b += l;
            if (b > ip)
                b -= ip;
            const Cx wb = root(b);
            c[j] = re(wb);
            sn[j] = sign * im(wb);
        }
    }
    const double* d1 = slot_of(dst, 0);
    const double* d2 = slot_of(dst, 1);
    const double* dlast = slot_of(dst, ip - 1);
    for (std::int64_t t = 0; t < slot; ++t) {
        const std::int64_t e = t * step;
        for_each_seq(range, [&](std::int64_t s) {
            const std::int64_t o = e + 2 * s;
            const Cx a1 = load(d1 + o);
            const Cx a2 = load(d2 + o);
            const Cx alast = load(dlast + o);
            std::int64_t l = 1;
            for (; l + 1 < ipph; l += 2) {
                const double* cl = cosines.data() + row * std::size_t(l);
                const double* sl = sines.data() + row * std::size_t(l);
                const double* cm = cl + row;
                const double* sm = sl + row;
                Cx x = a1 + scale(cl[0], a2);
                Cx y = scale(sl[0], alast);
                Cx xx = a1 + scale(cm[0], a2);
                Cx yy = scale(sm[0], alast);
                for (std::int64_t j = 2; j < ipph; ++j) {
                    const Cx dj = load(slot_of(dst, j) + o);
                    const Cx djc = load(slot_of(dst, ip - j) + o);
                    x = x + scale(cl[j], dj);
                    y = y + scale(sl[j], djc);
                    xx = xx + scale(cm[j], dj);
                    yy = yy + scale(sm[j], djc);
                }
                store(slot_of(src, l) + o, x);
                store(slot_of(src, ip - l) + o, y);
                store(slot_of(src, l + 1) + o, xx);
                store(slot_of(src, ip - l - 1) + o, yy);
            }
            if (l < ipph) {
                const double* cl = cosines.data() + row * std::size_t(l);
                const double* sl = sines.data() + row * std::size_t(l);
                Cx x = a1 + scale(cl[0], a2);
                Cx y = scale(sl[0], alast);
                for (std::int64_t j = 2; j < ipph; ++j) {
                    x = x + scale(cl[j], load(slot_of(dst, j) + o));
                    y = y + scale(sl[j], load(slot_of(dst, ip - j) + o));
                }
                store(slot_of(src, l) + o, x);
                store(slot_of(src, ip - l) + o, y);
            }
        });
    }

    // 3. Output 0: the sum of all inputs.
    double* d0 = slot_of(dst, 0);
    for (std::int64_t t = 0; t < slot; ++t) {
        const std::int64_t e = t * step;
        for_each_seq(range, [&](std::int64_t s) {
            const std::int64_t o = e + 2 * s;
            Cx x = load(d0 + o);
            for (std::int64_t j = 1; j < ipph; ++j)
                x = x + load(slot_of(dst, j) + o);
            store(d0 + o, x);
        });
    }

    // 4. Outputs j and ip - j from the cosine and sine sums.
    for (std::int64_t j = 1; j < ipph; ++j) {
        const double* xj = slot_of(src, j);
        const double* xjc = slot_of(src, ip - j);
        double* dj = slot_of(dst, j);
        double* djc = slot_of(dst, ip - j);
        for (std::int64_t t = 0; t < slot; ++t) {
            const std::int64_t e = t * step;
            for_each_seq(range, [&](std::int64_t s) {
                const std::int64_t o = e + 2 * s;
                const Cx x = load(xj + o);
                const Cx y = times_i(1.0, load(xjc + o));
                store(dj + o, x + y);
                store(djc + o, x - y);
            });
        }
    }

    if (ido == 1)
        return true;

    // 5. Twiddles, back into the source; element r = 0 is not multiplied,
    // its pair holding the root of unity.
    double* c1 = slot_of(src, 0);
    for (std::int64_t t = 0; t < slot; ++t) {
        const std::int64_t e = t * step;
        for_each_seq(range, [&](std::int64_t s) { store(c1 + e + 2 * s, load(d1 + e + 2 * s)); });
    }
    for (std::int64_t j = 1; j < ip; ++j) {
        const double* block = tw + (j - 1) * 2 * ido;
        for (std::int64_t k = 0; k < l1; ++k)
            for (std::int64_t r = 0; r < ido; ++r) {
                const double* from = out(dst, r, k, j);
                double* to = out(src, r, k, j);
                if (r == 0) {
                    for_each_seq(range, [&](std::int64_t s) { store(to + 2 * s, load(from + 2 * s)); });
                } else {
                    const Cx w{block[2 * r], forward ? -block[2 * r + 1] : block[2 * r + 1]};
                    for_each_seq(range, [&](std::int64_t s) { store(to + 2 * s, mul(w, load(from + 2 * s))); });
                }
            }
    }
    return false;
}

// The fixed-radix passes and their driver, once for the baseline
// instruction set and once for AVX2, which takes two complex numbers a
// vector; both give the same bits (see fft_passes.hpp).
namespace baseline {
constexpr bool wide_lanes = false;
#include "ftc/fft_passes.hpp"
} // namespace baseline

#if defined(__x86_64__) && defined(__GNUC__)
#define ZAM_FFT_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr bool wide_lanes = true;
#include "ftc/fft_passes.hpp"
} // namespace avx2
#pragma GCC pop_options
#else
#define ZAM_FFT_AVX2 0
#endif

template <bool forward>
void run_passes(fft::Lanes lanes, const SeqRange& range, std::int64_t n, double* c, double* scratch,
                std::int64_t ldc, const double* twiddles, const fft::Factors& factors)
{
#if ZAM_FFT_AVX2
    if (lanes == fft::Lanes::avx2 && fft::lanes_available(fft::Lanes::avx2))
        return avx2::run_passes<forward>(range, n, c, scratch, ldc, twiddles, factors);
#endif
    baseline::run_passes<forward>(range, n, c, scratch, ldc, twiddles, factors);
}

template <bool forward>
void vector_transform(const char* label, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n,
                      std::span<double> c, std::int32_t ldc, std::span<const double> plan, fft::Lanes lanes)
{
    fft::vector_call(label, fft::PlanKind::complex, mi, mf, ms, n, c, ldc, plan,
                     [&](const SeqRange& range, double* scratch, const fft::Factors& factors) {
                         run_passes<forward>(lanes, range, n, c.data(), scratch, ldc, plan.data(), factors);
                     });
}

template <bool forward>
void single_transform(const char* label, std::int32_t n, std::span<double> c, std::span<const double> plan,
                      fft::Lanes lanes)
{
    if (n == 1)
        return;
    const std::int64_t words = 2 * std::int64_t(n);
    const fft::Factors factors =
        fft::check_plan(label, fft::PlanKind::complex, n, plan, std::int64_t(c.size()), words);
    const fft::Scratch scratch(words);
    run_passes<forward>(lanes, SeqRange{0, 1, 1}, n, c.data(), scratch.data(), 1, plan.data(), factors);
}

} // namespace

namespace fft {

bool lanes_available(Lanes lanes)
{
    if (lanes == Lanes::baseline)
        return true;
#if ZAM_FFT_AVX2
    return lanes::wide();
#else
    return false;
#endif
}

Lanes widest_lanes()
{
    return lanes_available(Lanes::avx2) ? Lanes::avx2 : Lanes::baseline;
}

void complex_transform(bool forward, Lanes lanes, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n,
                       std::span<double> c, std::int32_t ldc, std::span<const double> plan)
{
    if (forward)
        vector_transform<true>("vzfftf", mi, mf, ms, n, c, ldc, plan, lanes);
    else
        vector_transform<false>("vzfftb", mi, mf, ms, n, c, ldc, plan, lanes);
}

void complex_transform1(bool forward, Lanes lanes, std::int32_t n, std::span<double> c, std::span<const double> plan)
{
    if (forward)
        single_transform<true>("zfftf1", n, c, plan, lanes);
    else
        single_transform<false>("zfftb1", n, c, plan, lanes);
}

} // namespace fft

void vzfftb(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> c, std::int32_t ldc,
            std::span<const double> plan)
{
    vector_transform<false>("vzfftb", mi, mf, ms, n, c, ldc, plan, fft::widest_lanes());
}

void vzfftf(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> c, std::int32_t ldc,
            std::span<const double> plan)
{
    vector_transform<true>("vzfftf", mi, mf, ms, n, c, ldc, plan, fft::widest_lanes());
}

void zfftb1(std::int32_t n, std::span<double> c, std::span<const double> plan)
{
    single_transform<false>("zfftb1", n, c, plan, fft::widest_lanes());
}

void zfftf1(std::int32_t n, std::span<double> c, std::span<const double> plan)
{
    single_transform<true>("zfftf1", n, c, plan, fft::widest_lanes());
}

} // namespace zam
