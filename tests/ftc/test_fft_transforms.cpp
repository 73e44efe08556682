// The transforms of the FFT library against the discrete Fourier sums taken
// term by term in long double: every radix pass (2, 3, 4, 5, the general
// odd-prime pass with R = 1 and R > 1) and mixed factors, the half-complex
// layout of the real forms, closed forms of short lengths, round trips,
// ranges of sequences and the use of the work array.
#include "ftc/fft.hpp"

#include "core/pool.hpp"
#include "ftc/fft_detail.hpp"
#include "ftc/fft_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ffttest::Cl;

// The runs from 1 to 40 meet every small mix of factors, including the degenerate n = 1. The
// longer ones add repeated primes above 5 (49 = 7 x 7, 121 = 11 x 11, 169 = 13 x 13), products of
// two such primes (77, 143), the lone prime 97 and products of 2, 3 and 5 such as 90 and 120.
std::vector<std::int32_t> lengths()
{
    std::vector<std::int32_t> n;
    for (std::int32_t k = 1; k <= 40; ++k)
        n.push_back(k);
    for (std::int32_t k : {49, 60, 64, 77, 81, 90, 96, 97, 100, 120, 121, 125, 128, 143, 169})
        n.push_back(k);
    return n;
}

// The plan takes 2n + 15 doubles, 39 for n = 12. It depends on n alone, so one plan serves both
// directions, the vector forms with whatever leading dimension, and the single-sequence forms.
std::vector<double> complex_plan(std::int32_t n)
{
    std::vector<double> plan(std::size_t(2 * n + 15));
    zam::vzffti(n, plan);
    return plan;
}

// The real plan is shorter, n + 15 doubles or 27 for n = 12, and is not interchangeable with the
// complex plan of the same length.
std::vector<double> real_plan(std::int32_t n)
{
    std::vector<double> plan(std::size_t(n + 15));
    zam::vrffti(n, plan);
    return plan;
}

// Relative to the largest element of the reference result, not to the element compared: rounding
// errors of the large terms reach every output, so an output that nearly cancels cannot be held to
// its own size.
constexpr double tolerance = 1e-13;

class FftValues : public testing::Test {
protected:
    // Runs before each test, since the transforms take their work array from the pool.
    void SetUp() override { ffttest::fresh_pool(); }
};

// Three sequences side by side (ldc = 3) through the vector forms and each
// of them alone through the single-sequence forms.
TEST_F(FftValues, ComplexAgainstTheSums)
{
    constexpr std::int32_t ldc = 3;
    for (const std::int32_t n : lengths()) {
        const std::vector<double> plan = complex_plan(n);
        // Complex values are stored as neighbouring real and imaginary parts, hence the factor 2:
        // n = 12 takes 2 x 3 x 12 = 72 doubles.
        const std::vector<double> input = ffttest::random_values(std::size_t(2 * ldc * n), unsigned(n));
        // The sign is that of the exponent: -1 selects the forward transform and +1 the backward
        // one, and the reference sum below receives the same sign.
        for (const int sign : {-1, +1}) {
            std::vector<double> vec = input;
            if (sign < 0)
                zam::vzfftf(1, ldc, 1, n, vec, ldc, plan);
            else
                zam::vzfftb(1, ldc, 1, n, vec, ldc, plan);
            for (std::int32_t m = 0; m < ldc; ++m) {
                std::vector<Cl> x(static_cast<std::size_t>(n));
                std::vector<double> one(std::size_t(2 * n));
                for (std::int32_t j = 0; j < n; ++j) {
                    // The sequence index runs fastest, so consecutive elements of one sequence lie
                    // 2 ldc doubles apart. With ldc = 3, element j = 2 of sequence m = 1 has its
                    // real part at 2 (2 x 3 + 1) = 14 and its imaginary part at 15. The copy in
                    // one packs the same sequence without gaps.
                    const std::size_t at = std::size_t(2 * (j * ldc + m));
                    x[std::size_t(j)] = Cl(input[at], input[at + 1]);
                    one[std::size_t(2 * j)] = input[at];
                    one[std::size_t(2 * j + 1)] = input[at + 1];
                }
                if (sign < 0)
                    zam::zfftf1(n, one, plan);
                else
                    zam::zfftb1(n, one, plan);
                // Computed from x, which was copied out of input; vec has already been
                // overwritten, because the transforms work in place.
                const std::vector<Cl> y = ffttest::dft(x, sign);
                const long double bound = tolerance * ffttest::largest(y);
                for (std::int32_t j = 0; j < n; ++j) {
                    const std::size_t at = std::size_t(2 * (j * ldc + m));
                    const Cl expected = y[std::size_t(j)];
                    // The reference stays in long double and the difference is taken there, so the
                    // reference adds no rounding to double of its own.
                    ASSERT_LE(std::abs(vec[at] - expected.real()), bound) << "n " << n << " sign " << sign;
                    ASSERT_LE(std::abs(vec[at + 1] - expected.imag()), bound) << "n " << n << " sign " << sign;
                    ASSERT_LE(std::abs(one[std::size_t(2 * j)] - expected.real()), bound) << "single n " << n;
                    ASSERT_LE(std::abs(one[std::size_t(2 * j + 1)] - expected.imag()), bound) << "single n " << n;
                }
            }
        }
    }
}

// The AVX2 passes (two complex numbers a vector: neighbouring sequences of
// a unit-stride range, neighbouring elements of one contiguous sequence,
// neighbouring blocks of a last pass) give the bits of the baseline
// passes: every length of lengths() and the FTC box lengths, forward and
// backward, through ranges of even and odd counts, unit and other strides,
// a single sequence of a wider array, and the single-sequence forms.
TEST_F(FftValues, Avx2PassesGiveTheBitsOfTheBaseline)
{
    // The check must come before any call with Lanes::avx2, since executing these instructions on
    // a processor without them ends the process. The skip macro returns from the test body.
    if (!zam::fft::lanes_available(zam::fft::Lanes::avx2))
        GTEST_SKIP() << "no AVX2 on this processor";
    using zam::fft::Lanes;
    struct Range {
        std::int32_t mi, mf, ms;
    };
    constexpr std::int32_t ldc = 7;
    // Seven neighbours make three pairs and one left over; 2 to 7 makes three full pairs that
    // begin away from the start of the array. The steps 2 and -3 select 1, 3, 5, 7 and 7, 4, 1,
    // which are not neighbours, and 4 to 4 is one sequence with its elements still ldc apart.
    const std::vector<Range> ranges{{1, 7, 1}, {2, 7, 1}, {1, 7, 2}, {7, 1, -3}, {4, 4, 1}};
    std::vector<std::int32_t> ns = lengths();
    // These lengths contain no prime above 5, for example 270 = 2 x 27 x 5 and 288 = 32 x 9.
    for (const std::int32_t n : {180, 216, 270, 288, 360})
        ns.push_back(n);
    for (const std::int32_t n : ns) {
        const std::vector<double> plan = complex_plan(n);
        std::vector<double> input(std::size_t(2 * n * ldc));
        // A formula instead of random numbers: the values depend only on k and n, and both lane
        // choices start from copies of the same array.
        for (std::size_t k = 0; k < input.size(); ++k)
            input[k] = std::sin(0.61 * double(k) + 0.2 * double(n)) + 0.25 * std::cos(1.7 * double(k));
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << (forward ? " forward" : " backward"));
            for (const Range& r : ranges) {
                std::vector<double> base = input, wide = input;
                zam::fft::complex_transform(forward, Lanes::baseline, r.mi, r.mf, r.ms, n, base, ldc, plan);
                zam::fft::complex_transform(forward, Lanes::avx2, r.mi, r.mf, r.ms, n, wide, ldc, plan);
                // The comparison covers the whole array, so sequences outside the range must agree
                // too. It works on bytes, which tells -0.0 from 0.0 where == would not. Equal bits
                // require the same roundings: a sum taken in another order, or a fused
                // multiply-add in just one of the two, can fail here.
                EXPECT_EQ(std::memcmp(base.data(), wide.data(), base.size() * sizeof(double)), 0)
                    << r.mi << " " << r.mf << " " << r.ms;
            }
            // The first 2n doubles are taken as one contiguous sequence of n complex numbers; they
            // are not a sequence of the seven-column layout above.
            std::vector<double> base(input.begin(), input.begin() + 2 * n), wide = base;
            zam::fft::complex_transform1(forward, Lanes::baseline, n, base, plan);
            zam::fft::complex_transform1(forward, Lanes::avx2, n, wide, plan);
            EXPECT_EQ(std::memcmp(base.data(), wide.data(), base.size() * sizeof(double)), 0) << "single";
        }
    }
}

TEST_F(FftValues, RealAgainstTheSums)
{
    constexpr std::int32_t ldr = 3;
    for (const std::int32_t n : lengths()) {
        const std::vector<double> plan = real_plan(n);
        // One double per element here, so the array holds ldr n values and element e of sequence m
        // is at e ldr + m.
        const std::vector<double> input = ffttest::random_values(std::size_t(ldr * n), unsigned(1000 + n));
        for (const bool forward : {true, false}) {
            std::vector<double> r = input;
            if (forward)
                zam::vrfftf(1, ldr, 1, n, r, ldr, plan);
            else
                zam::vrfftb(1, ldr, 1, n, r, ldr, plan);
            for (std::int32_t m = 0; m < ldr; ++m) {
                std::vector<long double> x(static_cast<std::size_t>(n));
                for (std::int32_t e = 0; e < n; ++e)
                    x[std::size_t(e)] = input[std::size_t(e * ldr + m)];
                // The backward reference reads x as half-complex coefficients, not as the result
                // of a forward transform. Any n real numbers are a valid set of these, so the same
                // random input serves both directions.
                const std::vector<long double> y = forward ? ffttest::real_forward(x) : ffttest::real_backward(x);
                const long double bound = tolerance * ffttest::largest(y);
                for (std::int32_t e = 0; e < n; ++e)
                    ASSERT_LE(std::abs(r[std::size_t(e * ldr + m)] - y[std::size_t(e)]), bound)
                        << (forward ? "vrfftf" : "vrfftb") << " n " << n << " element " << e + 1;
            }
        }
    }
}

// Neither direction divides by n, so the pair multiplies by n: a value 0.5 comes back as 6 for n =
// 12. Callers who want the input back must scale it themselves.
TEST_F(FftValues, ForwardThenBackwardGivesNTimesTheInput)
{
    for (const std::int32_t n : lengths()) {
        const std::vector<double> cplan = complex_plan(n);
        const std::vector<double> rplan = real_plan(n);
        // The same 4n doubles are read as two complex sequences (leading dimension 2) and as four
        // real ones (leading dimension 4). Both uses fill the array exactly, so one loop over k
        // can check c and r together.
        const std::vector<double> input = ffttest::random_values(std::size_t(4 * n), unsigned(7 * n));
        std::vector<double> c = input;
        zam::vzfftf(1, 2, 1, n, c, 2, cplan);
        zam::vzfftb(1, 2, 1, n, c, 2, cplan);
        std::vector<double> one(input.begin(), input.begin() + 2 * n);
        zam::zfftf1(n, one, cplan);
        zam::zfftb1(n, one, cplan);
        std::vector<double> r = input;
        zam::vrfftf(1, 4, 1, n, r, 4, rplan);
        zam::vrfftb(1, 4, 1, n, r, 4, rplan);
        for (std::size_t k = 0; k < input.size(); ++k) {
            // The bound grows with n because the expected values do.
            ASSERT_NEAR(c[k], n * input[k], 1e-13 * n) << n;
            ASSERT_NEAR(r[k], n * input[k], 1e-13 * n) << n;
            // The single-sequence copy holds only the first 2n of the 4n doubles.
            if (k < one.size()) {
                ASSERT_NEAR(one[k], n * input[k], 1e-13 * n) << n;
            }
        }
    }
}

// Closed forms of short lengths and of the constant and alternating
// sequences, real forward (h from x) and backward (x from h).
TEST_F(FftValues, RealClosedForms)
{
    // The sine of 60 degrees, the size of the imaginary part of the cube roots of unity.
    const double taui = std::sqrt(3.0) / 2;
    struct Case {
        bool forward;
        std::vector<double> in;
        std::vector<double> out;
    };
    // Four different values, of both signs, so that exchanged elements or a wrong sign change the
    // result. For a, b, c forward the expected values are 1.5, 0.7 - 0.4 = 0.3 and 0.8660 x 3.4 =
    // 2.944.
    const double a = 0.7, b = -1.3, c = 2.1, d = 0.4;
    // The half-complex order is the sum, then real and imaginary part of each further frequency,
    // and for even n one last real value for the alternating sequence. Backward, each inner
    // coefficient stands for a conjugate pair and counts twice (2b, sqrt 3 c), while the first and
    // the last one of even n count once: a lone c in slot 8 gives c, -c, c and so on.
    const Case cases[] = {
        {true, {a, b}, {a + b, a - b}},
        {true, {a, b, c}, {a + b + c, a - 0.5 * (b + c), taui * (c - b)}},
        {true, {a, b, c, d}, {a + b + c + d, a - c, d - b, a - b + c - d}},
        {true, {c, c, c, c, c, c, c}, {7 * c, 0, 0, 0, 0, 0, 0}},
        {true, {c, -c, c, -c, c, -c}, {0, 0, 0, 0, 0, 6 * c}},
        {false, {a, b}, {a + b, a - b}},
        {false, {a, b, c}, {a + 2 * b, a - b - std::sqrt(3.0) * c, a - b + std::sqrt(3.0) * c}},
        {false, {c, 0, 0, 0, 0}, {c, c, c, c, c}},
        {false, {0, 0, 0, 0, 0, 0, 0, c}, {c, -c, c, -c, c, -c, c, -c}},
    };
    for (const Case& t : cases) {
        // The length follows from the case's input, so in and out must have the same number of
        // elements.
        const std::int32_t n = std::int32_t(t.in.size());
        const std::vector<double> plan = real_plan(n);
        std::vector<double> r = t.in;
        if (t.forward)
            zam::vrfftf(1, 1, 1, n, r, 1, plan);
        else
            zam::vrfftb(1, 1, 1, n, r, 1, plan);
        for (std::int32_t e = 0; e < n; ++e)
            EXPECT_NEAR(r[std::size_t(e)], t.out[std::size_t(e)], 1e-14) << n << (t.forward ? " forward" : " backward");
    }
}

TEST_F(FftValues, ComplexClosedForms)
{
    const double s3 = std::sqrt(3.0) / 2;
    for (const int sign : {-1, +1}) {
        // n = 3: X_1,2 = x_0 - (x_1 + x_2)/2 +- s i (sqrt 3/2)(x_1 - x_2).
        std::vector<double> x{0.3, -0.2, 1.1, 0.5, -0.7, 0.9};
        const std::vector<double> plan = complex_plan(3);
        std::vector<double> y = x;
        if (sign < 0)
            zam::zfftf1(3, y, plan);
        else
            zam::zfftb1(3, y, plan);
        // The values are mr = 0.1, mi = -0.9, dr = 1.8 and di = -0.4. The forward transform (sign
        // -1) then gives y[2] = 0.1 - 0.3464 = -0.2464 and y[3] = -0.9 - 1.5588 = -2.4588.
        const double mr = x[0] - (x[2] + x[4]) / 2, mi = x[1] - (x[3] + x[5]) / 2;
        const double dr = x[2] - x[4], di = x[3] - x[5];
        // i (dr + i di) = -di + i dr
        EXPECT_NEAR(y[2], mr - sign * s3 * di, 1e-15);
        EXPECT_NEAR(y[3], mi + sign * s3 * dr, 1e-15);
        // The third output is the second with the sign of the i term reversed, so changing
        // direction exchanges the two.
        EXPECT_NEAR(y[4], mr + sign * s3 * di, 1e-15);
        EXPECT_NEAR(y[5], mi - sign * s3 * dr, 1e-15);
    }
    for (const std::int32_t n : {2, 4, 7, 12, 49}) {
        const std::vector<double> plan = complex_plan(n);
        // A unit value at j = 1 transforms to 1 everywhere; exp(+2 pi i j/n)
        // forward gives n at k = 2 and zero elsewhere.
        std::vector<double> unit(std::size_t(2 * n), 0.0);
        // Only the real part of the first element is set; the comment above counts elements from
        // 1, the arrays from 0.
        unit[0] = 1.0;
        zam::vzfftf(1, 1, 1, n, unit, 1, plan);
        std::vector<double> wave(std::size_t(2 * n));
        for (std::int32_t j = 0; j < n; ++j) {
            wave[std::size_t(2 * j)] = std::cos(2 * M_PI * j / n);
            wave[std::size_t(2 * j + 1)] = std::sin(2 * M_PI * j / n);
        }
        zam::vzfftf(1, 1, 1, n, wave, 1, plan);
        for (std::int32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(unit[std::size_t(2 * k)], 1.0, 1e-15) << n;
            EXPECT_NEAR(unit[std::size_t(2 * k + 1)], 0.0, 1e-15) << n;
            // Index k = 1 is the comment's k = 2. For n = 2 the wave is 1, -1 and transforms to 0,
            // 2. The peak reaches 49, hence a wider bound than for the unit value.
            EXPECT_NEAR(wave[std::size_t(2 * k)], k == 1 ? n : 0.0, 1e-13) << n;
            EXPECT_NEAR(wave[std::size_t(2 * k + 1)], 0.0, 1e-13) << n;
        }
    }
}

// One table of ranges for the complex and the real vector forms: the
// selected sequences equal the transform of that sequence alone, the others
// keep their random values bit for bit.
TEST_F(FftValues, RangesOfSequences)
{
    struct Range {
        std::int32_t mi, mf, ms;
        std::vector<int> selected; // 1-based
    };
    // A range behaves like a counted loop with first, last and step. The last value need not be
    // hit: 6 to 1 by -2 stops at 2, just as 6 to 2 does. A step pointing away from the last value
    // selects nothing, and 3 to 3 selects one sequence whatever the step.
    const Range ranges[] = {
        {1, 6, 2, {1, 3, 5}}, {5, 2, -1, {2, 3, 4, 5}}, {6, 1, -2, {2, 4, 6}}, {6, 2, -2, {2, 4, 6}},
        {5, 2, 1, {}},        {2, 5, -1, {}},           {3, 3, 4, {3}},        {1, 6, 1, {1, 2, 3, 4, 5, 6}},
    };
    constexpr std::int32_t ld = 6;
    for (const std::int32_t n : {7, 12, 49, 90}) {
        const std::vector<double> cplan = complex_plan(n);
        const std::vector<double> rplan = real_plan(n);
        const std::vector<double> input = ffttest::random_values(std::size_t(2 * ld * n), unsigned(n + 5));
        for (const Range& range : ranges) {
            // The kinds 0 to 3 are vzfftf, vzfftb, vrfftf and vrfftb.
            for (int kind = 0; kind < 4; ++kind) {
                const bool complex = kind < 2;
                const bool forward = kind % 2 == 0;
                const std::int32_t width = complex ? 2 : 1; // reals per element
                // The input is sized for the complex forms; the real ones use its first half, with
                // the same leading dimension counted in elements.
                std::vector<double> data(input.begin(), input.begin() + width * ld * n);
                auto run = [&](std::int32_t mi, std::int32_t mf, std::int32_t ms, std::vector<double>& a,
                               std::int32_t lead) {
                    if (complex && forward)
                        zam::vzfftf(mi, mf, ms, n, a, lead, cplan);
                    else if (complex)
                        zam::vzfftb(mi, mf, ms, n, a, lead, cplan);
                    else if (forward)
                        zam::vrfftf(mi, mf, ms, n, a, lead, rplan);
                    else
                        zam::vrfftb(mi, mf, ms, n, a, lead, rplan);
                };
                run(range.mi, range.mf, range.ms, data, ld);
                for (int m = 1; m <= ld; ++m) {
                    // Starts as the untouched input of sequence m. It is transformed only if m is
                    // selected, so for the other sequences it remains the expected, unchanged
                    // content.
                    std::vector<double> alone(std::size_t(width * n));
                    for (std::int32_t j = 0; j < n; ++j)
                        for (int w = 0; w < width; ++w)
                            alone[std::size_t(width * j + w)] = input[std::size_t(width * (j * ld + m - 1) + w)];
                    const bool selected =
                        std::find(range.selected.begin(), range.selected.end(), m) != range.selected.end();
                    if (selected)
                        run(1, 1, 1, alone, 1);
                    for (std::int32_t j = 0; j < n; ++j)
                        for (int w = 0; w < width; ++w) {
                            // Here m counts from 1 as the ranges do, hence m - 1: for a real form
                            // with j = 2 and m = 3 the index is 2 x 6 + 2 = 14.
                            const double got = data[std::size_t(width * (j * ld + m - 1) + w)];
                            const double want = alone[std::size_t(width * j + w)];
                            // Selected sequences are held to a rounding bound, the others to
                            // identical bytes, so even a store that changes just the sign of a
                            // zero in a neighbouring sequence is caught.
                            if (selected)
                                ASSERT_NEAR(got, want, 1e-13 * n) << "n " << n << " kind " << kind << " seq " << m;
                            else
                                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                                    << "n " << n << " kind " << kind << " seq " << m << " changed";
                        }
                }
            }
        }
    }
}

// The general passes of odd prime radices form all outputs of a group of
// sequences together; each sequence of a vector transform must still get
// the bits of its transform alone, for group sizes of four with a
// remainder, prime lengths of sharp boxes and a prime after other factors.
TEST_F(FftValues, PrimeRadixVectorsGiveTheBitsOfSingleSequences)
{
    // Eleven sequences are two groups of four and a remainder of three.
    constexpr std::int32_t ld = 11;
    // 7, 53 and 89 are primes by themselves, 106 = 2 x 53 puts one behind another factor, and 231
    // = 3 x 7 x 11 has two primes above 5 in one plan.
    for (const std::int32_t n : {7, 53, 89, 106, 231}) {
        const std::vector<double> cplan = complex_plan(n);
        const std::vector<double> rplan = real_plan(n);
        const std::vector<double> input = ffttest::random_values(std::size_t(2 * ld * n), unsigned(n + 11));
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind);
            const bool complex = kind < 2;
            const bool forward = kind % 2 == 0;
            const std::int32_t width = complex ? 2 : 1;
            // Always the sequences 1 to count with step 1, so the same call serves the full array
            // and, with count and leading dimension 1, a sequence alone.
            auto run = [&](std::int32_t count, std::vector<double>& a, std::int32_t lead) {
                if (complex && forward)
                    zam::vzfftf(1, count, 1, n, a, lead, cplan);
                else if (complex)
                    zam::vzfftb(1, count, 1, n, a, lead, cplan);
                else if (forward)
                    zam::vrfftf(1, count, 1, n, a, lead, rplan);
                else
                    zam::vrfftb(1, count, 1, n, a, lead, rplan);
            };
            std::vector<double> data(input.begin(), input.begin() + width * ld * n);
            run(ld, data, ld);
            for (std::int32_t m = 0; m < ld; ++m) {
                std::vector<double> alone(std::size_t(width * n));
                for (std::int32_t j = 0; j < n; ++j)
                    for (int w = 0; w < width; ++w)
                        alone[std::size_t(width * j + w)] = input[std::size_t(width * (j * ld + m) + w)];
                // A lone sequence cannot fill a group of four, so this result is formed without
                // grouping.
                run(1, alone, 1);
                for (std::int32_t j = 0; j < n; ++j)
                    for (int w = 0; w < width; ++w) {
                        const double got = data[std::size_t(width * (j * ld + m) + w)];
                        const double want = alone[std::size_t(width * j + w)];
                        // No tolerance: a result that depended on how many sequences were
                        // transformed together would differ in its last bits.
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "seq " << m << " element " << j;
                    }
            }
        }
    }
}

// One scratch request per call of the array's full size, released before
// return; none for n = 1; the plan is only read.
TEST_F(FftValues, WorkArrayAndPlanDiscipline)
{
    struct Call {
        const char* name;
        std::int64_t words; // scratch expected for n = 12, ld = 5
    };
    for (const std::int32_t n : {1, 12}) {
        const std::vector<double> cplan = complex_plan(n);
        const std::vector<double> rplan = real_plan(n);
        // Copies taken before the first call; the six calls below share the plans, and the
        // comparison after them covers all six.
        const std::vector<double> cplan0 = cplan, rplan0 = rplan;
        const std::int64_t ld = 5;
        // For n = 12 these are 120 words for the complex vector forms, 24 for the single-sequence
        // ones and 60 for the real ones. The vector sizes count all five sequences although the
        // calls transform only 2 to 4.
        const Call calls[] = {{"vzfftb", 2 * n * ld}, {"vzfftf", 2 * n * ld}, {"zfftb1", 2 * n},
                              {"zfftf1", 2 * n},      {"vrfftb", n * ld},     {"vrfftf", n * ld}};
        for (const Call& call : calls) {
            // A new pool for each call: a high-water mark does not fall when memory is released,
            // so the 120 words of vzfftf would otherwise hide the 24 of zfftb1.
            ffttest::fresh_pool();
            const zam::MemStat before = zam::memstat();
            // Large enough for every call: the real forms use the first half and the
            // single-sequence forms the first 2n doubles. It is an ordinary vector, outside the
            // pool's counts.
            std::vector<double> data = ffttest::random_values(std::size_t(2 * n * ld), 3);
            const std::string name = call.name;
            if (name == "vzfftb")
                zam::vzfftb(2, 4, 1, n, data, 5, cplan);
            else if (name == "vzfftf")
                zam::vzfftf(2, 4, 1, n, data, 5, cplan);
            else if (name == "zfftb1")
                zam::zfftb1(n, data, cplan);
            else if (name == "zfftf1")
                zam::zfftf1(n, data, cplan);
            else if (name == "vrfftb")
                zam::vrfftb(2, 4, 1, n, data, 5, rplan);
            else
                zam::vrfftf(2, 4, 1, n, data, 5, rplan);
            const zam::MemStat after = zam::memstat();
            // Equal requests and an equal top show that the call left nothing reserved; the peak
            // below shows what it held meanwhile.
            EXPECT_EQ(after.requests, before.requests) << name;
            EXPECT_EQ(after.top, before.top) << name;
            // Equality, not an upper bound: a second array held at the same time would raise the
            // peak, and a smaller request would lower it. For n = 1 the listed words do not apply
            // and the peak must not move.
            EXPECT_EQ(after.high_water - before.top, n == 1 ? 0 : call.words) << name << " n " << n;
        }
        EXPECT_EQ(std::memcmp(cplan.data(), cplan0.data(), cplan.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(rplan.data(), rplan0.data(), rplan.size() * sizeof(double)), 0);
    }
}

} // namespace
