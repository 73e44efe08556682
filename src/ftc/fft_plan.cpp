// Plans of the FFT library (vzffti, vrffti) and the checks that every
// transform makes of its arguments and plan before it touches anything.
#include "ftc/fft.hpp"
#include "ftc/fft_detail.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"

#include <cmath>
#include <cstddef>

namespace zam {

namespace {

// The double nearest to 2 pi; the angle unit of every table is 2 pi / n.
constexpr double two_pi = 6.283185307179586;

I4View factor_table(std::span<double> plan, std::int64_t word)
{
    return {reinterpret_cast<std::byte*>(plan.data() + word), fft::max_factor_entries};
}

// Trial division in the given order of the first divisors, then odd
// divisors from 7 on. A factor 2 is kept first, so that the real passes
// meet an even ido only in the radix-2 and radix-4 passes.
void factorise(std::int32_t n, const std::array<std::int32_t, 4>& first_divisors, const I4View& table)
{
    std::int32_t remainder = n;
    std::int32_t nf = 0;
    std::int32_t d = 0;
    for (std::int32_t trial = 0; remainder != 1; ++trial) {
        d = trial < 4 ? first_divisors[std::size_t(trial)] : d + 2;
        while (remainder % d == 0) {
            ++nf;
            table.set(nf + 2, d);
            remainder /= d;
            if (d == 2 && nf != 1) {
                for (std::int32_t i = nf; i >= 2; --i)
                    table.set(i + 2, table.get(i + 1));
                table.set(3, 2);
            }
            if (remainder == 1)
                break;
        }
    }
    table.set(1, n);
    table.set(2, nf);
}

void check_setup(std::string_view label, std::int32_t n, std::int64_t size, std::int64_t needed)
{
    if (n < 1)
        fatalerr(1, label, " transform length must be positive", n, 0);
    if (n > 1 && size < needed)
        fatalerr(1, label, " plan array too short", size, needed);
}

} // namespace

void vzffti(std::int32_t n, std::span<double> plan)
{
    check_setup("vzffti", n, std::int64_t(plan.size()), 2 * std::int64_t(n) + fft::factor_words);
    if (n == 1)
        return;
    const I4View table = factor_table(plan, 2 * std::int64_t(n));
    factorise(n, {3, 4, 2, 5}, table);

    const double unit = two_pi / double(n);
    std::int64_t w = 2; // 1-based word of the sine of the current pair
    std::int32_t l1 = 1;
    for (std::int32_t k = 1; k <= table.get(2); ++k) {
        const std::int32_t ip = table.get(k + 2);
        const std::int32_t ido = n / (l1 * ip);
        std::int32_t e = 0;
        for (std::int32_t j = 1; j < ip; ++j) {
            const std::int64_t w0 = w;
            plan[std::size_t(w - 2)] = 1.0;
            plan[std::size_t(w - 1)] = 0.0;
            e += l1;
            const double phi = double(e) * unit;
            for (std::int32_t m = 1; m <= ido; ++m) {
                w += 2;
                plan[std::size_t(w - 2)] = std::cos(double(m) * phi);
                plan[std::size_t(w - 1)] = std::sin(double(m) * phi);
            }
            // The general passes read the roots of unity of their radix
            // from the first pair of each block.
            if (ip > 5) {
                plan[std::size_t(w0 - 2)] = plan[std::size_t(w - 2)];
                plan[std::size_t(w0 - 1)] = plan[std::size_t(w - 1)];
            }
        }
        l1 *= ip;
    }
}

void vrffti(std::int32_t n, std::span<double> plan)
{
    check_setup("vrffti", n, std::int64_t(plan.size()), std::int64_t(n) + fft::factor_words);
    if (n == 1)
        return;
    const I4View table = factor_table(plan, n);
    for (std::int32_t e = 1; e <= 15; ++e)
        table.set(e, 0);
    factorise(n, {4, 2, 3, 5}, table);

    const double unit = two_pi / double(n);
    std::int64_t s = 0;
    std::int32_t l1 = 1;
    const std::int32_t nf = table.get(2);
    for (std::int32_t k = 1; k < nf; ++k) {
        const std::int32_t ip = table.get(k + 2);
        const std::int32_t ido = n / (l1 * ip);
        std::int32_t e = 0;
        for (std::int32_t j = 1; j < ip; ++j) {
            e += l1;
            const double phi = double(e) * unit;
            for (std::int32_t q = 1; q <= (ido - 1) / 2; ++q) {
                plan[std::size_t(s + 2 * q - 2)] = std::cos(double(q) * phi);
                plan[std::size_t(s + 2 * q - 1)] = std::sin(double(q) * phi);
            }
            s += ido;
        }
        l1 *= ip;
    }
}

namespace fft {

SeqRange sequence_range(std::int32_t mi, std::int32_t mf, std::int32_t ms)
{
    const std::int64_t count = (std::int64_t(mf) - mi + ms) / ms;
    if (count < 1)
        return {0, 1, 0};
    if (ms > 0)
        return {std::int64_t(mi) - 1, ms, count};
    return {std::int64_t(mi) - 1 + (count - 1) * ms, -std::int64_t(ms), count};
}

void check_range(std::string_view label, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t ld)
{
    if (mi < 1 || mf < 1)
        fatalerr(1, label, " mi and mf must be positive integers", mi, mf);
    if (ms == 0)
        fatalerr(1, label, " ms must be nonzero", ms, 0);
    // A sequence beyond the leading dimension would be read and written in
    // the neighbouring element's place, or past the end of the array.
    if (mi > ld || mf > ld)
        fatalerr(1, label, " mi and mf must not exceed the leading dimension", mi > ld ? mi : mf, ld);
}

Factors check_plan(std::string_view label, PlanKind kind, std::int32_t n, std::span<const double> plan,
                   std::int64_t data_size, std::int64_t words)
{
    if (n < 1)
        fatalerr(1, label, " transform length must be positive", n, 0);
    if (data_size < words)
        fatalerr(1, label, " data array shorter than the sequences", data_size, words);
    const std::int64_t table_word = factor_table_word(kind, n);
    if (std::int64_t(plan.size()) < table_word + factor_words)
        fatalerr(1, label, " plan array too short", std::int64_t(plan.size()), table_word + factor_words);
    // The factor table of a plan for another length or kind would steer the
    // passes outside the arrays: the stored length and the product of the
    // factors must both be n.
    const I4View table(reinterpret_cast<std::byte*>(const_cast<double*>(plan.data() + table_word)),
                       max_factor_entries);
    const std::int32_t stored = table.get(1);
    const std::int32_t nf = table.get(2);
    bool sound = stored == n && nf >= 1 && nf <= max_factor_entries - 2;
    Factors factors;
    std::int64_t product = 1;
    for (std::int32_t k = 1; sound && k <= nf; ++k) {
        const std::int32_t radix = table.get(k + 2);
        sound = radix >= 2 && product * radix <= n;
        product *= radix;
        factors.radix[std::size_t(k - 1)] = radix;
    }
    if (!sound || product != n)
        fatalerr(1, label, " plan was made for another length or kind", stored, n);
    factors.count = nf;
    return factors;
}

Scratch::Scratch(std::int64_t nwords) : words_(work_span(getmem(nwords), nwords)) {}

Scratch::~Scratch()
{
    retmem(1);
}

} // namespace fft

} // namespace zam
