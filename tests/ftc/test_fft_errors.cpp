// Argument checks of the FFT transforms: the range checks every vector form
// makes first (also for n = 1), and the checks that keep a transform inside
// the caller's arrays: sequences above the leading dimension, short arrays,
// and plans made for another length or kind.
#include "ftc/fft.hpp"

#include "core/fatal_matcher.hpp"
#include "ftc/fft_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Vector = std::function<void(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::span<double>,
                                  std::int32_t, std::span<const double>)>;

struct Form {
    const char* label;
    Vector call;
    bool complex;
};

const Form forms[] = {
    {"vzfftb", zam::vzfftb, true},
    {"vzfftf", zam::vzfftf, true},
    {"vrfftb", zam::vrfftb, false},
    {"vrfftf", zam::vrfftf, false},
};

std::vector<double> plan_for(bool complex, std::int32_t n)
{
    std::vector<double> plan(std::size_t(2 * n + 15));
    if (complex)
        zam::vzffti(n, plan);
    else
        zam::vrffti(n, plan);
    return plan;
}

TEST(FftErrorsDeath, RangeChecksComeFirst)
{
    ffttest::fresh_pool();
    for (const Form& form : forms) {
        for (const std::int32_t n : {1, 8}) {
            const std::vector<double> plan = plan_for(form.complex, n);
            std::vector<double> data(std::size_t(2 * 4 * n));
            EXPECT_FATAL(form.call(0, 3, 1, n, data, 4, plan), 1, form.label, "mi and mf must be positive integers",
                         0, 3);
            EXPECT_FATAL(form.call(2, -1, 1, n, data, 4, plan), 1, form.label,
                         "mi and mf must be positive integers", 2, -1);
            EXPECT_FATAL(form.call(1, 3, 0, n, data, 4, plan), 1, form.label, "ms must be nonzero", 0, 0);
            // Both wrong: the mi/mf check reports.
            EXPECT_FATAL(form.call(0, 0, 0, n, data, 4, plan), 1, form.label, "mi and mf must be positive integers",
                         0, 0);
        }
    }
}

// A sequence above ldc would be taken from the next element's place or from
// beyond the array; a short array or a plan for another length or kind
// would let the passes run outside the caller's arrays.
TEST(FftErrorsDeath, CallsThatWouldLeaveTheArrays)
{
    ffttest::fresh_pool();
    for (const Form& form : forms) {
        const std::int32_t n = 12;
        const std::vector<double> plan = plan_for(form.complex, n);
        std::vector<double> data(std::size_t(2 * 4 * n));
        EXPECT_FATAL(form.call(1, 5, 1, n, data, 4, plan), 1, form.label,
                     "mi and mf must not exceed the leading dimension", 5, 4);
        EXPECT_FATAL(form.call(6, 1, -1, 1, data, 4, plan), 1, form.label,
                     "mi and mf must not exceed the leading dimension", 6, 4);
        std::vector<double> shorter(std::size_t((form.complex ? 2 : 1) * 4 * n - 1));
        EXPECT_FATAL(form.call(1, 4, 1, n, shorter, 4, plan), 1, form.label, "data array shorter than the sequences",
                     std::int64_t(shorter.size()), std::int64_t(shorter.size()) + 1);
        const std::vector<double> other_length = plan_for(form.complex, 10);
        std::vector<double> padded(std::size_t(2 * 12 + 15));
        std::copy(other_length.begin(), other_length.end(), padded.begin());
        EXPECT_FATAL(form.call(1, 4, 1, n, data, 4, padded), 1, form.label,
                     "plan was made for another length or kind", 0, 12);
        // The report names what the table place holds: here a twiddle word
        // of the complex plan, or the zeros after the real one.
        const std::vector<double> other_kind = plan_for(!form.complex, n);
        std::int32_t stored;
        std::memcpy(&stored, reinterpret_cast<const char*>(other_kind.data()) + (form.complex ? 16 : 8) * n, 4);
        EXPECT_FATAL(form.call(1, 4, 1, n, data, 4, other_kind), 1, form.label,
                     "plan was made for another length or kind", stored, 12);
        EXPECT_FATAL(form.call(1, 4, 1, 0, data, 4, plan), 1, form.label, "transform length must be positive", 0,
                     0);
    }
    const std::vector<double> real12 = plan_for(false, 12);
    std::vector<double> line(24);
    EXPECT_FATAL(zam::zfftb1(12, line, real12), 1, "zfftb1", "plan was made for another length or kind", 0, 12);
    const std::vector<double> complex6 = plan_for(true, 6);
    std::vector<double> big(std::size_t(2 * 12 + 15));
    std::copy(complex6.begin(), complex6.end(), big.begin());
    EXPECT_FATAL(zam::zfftf1(12, line, big), 1, "zfftf1", "plan was made for another length or kind", 0, 12);
    std::vector<double> short_line(23);
    EXPECT_FATAL(zam::zfftf1(12, short_line, plan_for(true, 12)), 1, "zfftf1",
                 "data array shorter than the sequences", 23, 24);
}

} // namespace
