// Internals shared by the transforms of the FFT library: the checks every
// transform makes before it touches anything, the factor table of a plan,
// the range of selected sequences and the scratch block of the work array.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam::fft {

// Room of the factor table: 15 words of two 4-byte entries.
inline constexpr std::int64_t factor_words = 15;
inline constexpr std::int32_t max_factor_entries = 2 * factor_words;

enum class PlanKind { complex, real };

// Offset in words of the factor table of a plan for length n.
inline std::int64_t factor_table_word(PlanKind kind, std::int64_t n)
{
    return kind == PlanKind::complex ? 2 * n : n;
}

// The factors of a plan, read once per call.
struct Factors {
    std::int32_t count = 0;
    std::array<std::int32_t, max_factor_entries> radix{};
};

// The selected sequences as 0-based first index, a positive stride and a
// count; a downward range is the same set taken from its lower end, which
// the passes may visit in any order since the sequences are independent.
struct SeqRange {
    std::int64_t first = 0;
    std::int64_t stride = 1;
    std::int64_t count = 0;
};

SeqRange sequence_range(std::int32_t mi, std::int32_t mf, std::int32_t ms);

// The argument checks of the vector transforms, in the order in which they
// report: mi and mf positive, ms nonzero, no selected sequence above ld.
void check_range(std::string_view label, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t ld);

// For n > 1: n itself, the data array (at least `words` reals) and the plan,
// whose stored length must be n and whose factors must multiply to n.
Factors check_plan(std::string_view label, PlanKind kind, std::int32_t n, std::span<const double> plan,
                   std::int64_t data_size, std::int64_t words);

// Calls f(s) for each selected sequence s (0-based); a unit stride gets a
// loop of its own so that the passes stream through contiguous words.
template <class F>
inline void for_each_seq(const SeqRange& range, F&& f)
{
    if (range.stride == 1) {
        const std::int64_t last = range.first + range.count;
        for (std::int64_t s = range.first; s < last; ++s)
            f(s);
    } else {
        for (std::int64_t t = 0; t < range.count; ++t)
            f(range.first + t * range.stride);
    }
}

// The complex transforms run their fixed-radix passes one complex number
// a vector on the baseline instruction set, or two with AVX2 where the
// processor has it; both give the same bits. The transforms take the
// widest available; a request for AVX2 on a processor without it runs the
// baseline.
enum class Lanes { baseline, avx2 };
bool lanes_available(Lanes lanes);
Lanes widest_lanes();

// vzfftf/vzfftb (forward or not) and zfftf1/zfftb1 on the lanes asked for.
void complex_transform(bool forward, Lanes lanes, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n,
                       std::span<double> c, std::int32_t ldc, std::span<const double> plan);
void complex_transform1(bool forward, Lanes lanes, std::int32_t n, std::span<double> c, std::span<const double> plan);

// One block of the work array for the length of a call: taken on
// construction, released (one request) on destruction.
class Scratch {
public:
    explicit Scratch(std::int64_t nwords);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    double* data() const { return words_.data(); }

private:
    std::span<double> words_;
};

// The frame of a vector transform: the range checks (also for n = 1), the
// n = 1 shortcut, the checks of array and plan, one scratch block of the
// whole array's size, then stages(range, scratch, factors).
template <class Stages>
void vector_call(std::string_view label, PlanKind kind, std::int32_t mi, std::int32_t mf, std::int32_t ms,
                 std::int32_t n, std::span<double> data, std::int32_t ld, std::span<const double> plan,
                 Stages stages)
{
    check_range(label, mi, mf, ms, ld);
    if (n == 1)
        return;
    const std::int64_t words = (kind == PlanKind::complex ? 2 : 1) * std::int64_t(n) * ld;
    const Factors factors = check_plan(label, kind, n, plan, std::int64_t(data.size()), words);
    const Scratch scratch(words);
    stages(sequence_range(mi, mf, ms), scratch.data(), factors);
}

} // namespace zam::fft
