// Run-option cards (see runopts.hpp). Owns the cpuopt area.
#include "driver/runopts.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <string_view>

namespace zam {

namespace {

constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();

// Memory values up to this count in millions of words (the limit itself
// counts in millions for mem, in words for core and memr).
constexpr std::int64_t million_limit = 2000;
constexpr std::int64_t million = 1000000;
constexpr std::int64_t max_indisk = 1000000;
constexpr std::int32_t default_double = 8;
// Without a doub value a double is taken to be 8 bytes, so ints alone gives
// 8 / ints; doub alone assumes 4-byte integers.
constexpr std::int64_t assumed_integer_bytes = 4;

// The values of one option-reader call.
template <std::size_t N>
struct Options {
    std::array<std::int64_t, 3 * N> ival{};
    std::array<double, 3 * N> rval{};
    std::array<std::string, N> cval{};
    std::array<int, N> found{};

    bool given(std::size_t option) const { return found[option] == 1; }
    std::int64_t integer(std::size_t option) const { return ival[3 * option]; }
    double real(std::size_t option) const { return rval[3 * option]; }
};

std::int32_t as_named_integer(std::string_view label, std::string_view option, std::int64_t value)
{
    if (value < int32_min || value > int32_max)
        fatalerr_remedy(1, label, "value out of range for option " + std::string(option), value, 0,
                        option_remedy(label == "jobparam" ? "calc" : "cpu", option, std::to_string(value),
                                      "a 4-byte integer"));
    return static_cast<std::int32_t>(value);
}

// cpu card option indices.
enum CpuOption : std::size_t { cpu_ints, cpu_accu, cpu_cach, cpu_memr, cpu_doub, cpu_noptions };
constexpr std::array<std::string_view, cpu_noptions> cpu_words{"ints", "accu", "cach", "memr", "doub"};
constexpr std::array<int, cpu_noptions> cpu_types{1, 1, 1, 1, 1};

// calc card option indices.
enum CalcOption : std::size_t { calc_time, calc_chec, calc_meth, calc_prec, calc_dire, calc_noptions };
constexpr std::array<std::string_view, calc_noptions> calc_words{"time", "chec", "meth", "prec", "dire"};
constexpr std::array<int, calc_noptions> calc_types{11, 0, 21, 1, 1};
constexpr std::array<std::string_view, 4> methods{"abin", "molm", "semi", "dft "};

// A double has at most 17 significant digits; the integral blocks are
// sized by the cache, which holds at least one word (larger values are
// checked against the 4-byte count where they are taken).
constexpr std::array<OptionRule, 2> cpu_rules{{
    {"accu", 1, 17, false, {}, "the accurate digits of a double must lie in 1 to 17"},
    {"cach", 1, std::numeric_limits<double>::max(), false, {}, "the cache size must be 1 word or more"},
}};
constexpr std::array<OptionRule, 1> calc_rules{{
    {"time", 0, std::numeric_limits<double>::max(), false, {}, "the time must not be negative"},
}};

// Memory card option indices.
enum MemOption : std::size_t { mem_mem, mem_percent, mem_core, mem_disk, mem_noptions };
constexpr std::array<std::string_view, mem_noptions> mem_words{"mem ", "%mem", "core", "disk"};
constexpr std::array<int, mem_noptions> mem_types{1, 1, 1, 1};

constexpr std::string_view request_sizes = "give 1 to 2000 (millions of words) or 2001 to 2147483647 words";
constexpr std::string_view core_sizes = "give 0 to 1999 (millions of words) or 2000 to 2147483647 words";
constexpr std::string_view disk_sizes = "give 0 to 2147483647 (at most 1000000 is used)";

std::string_view sizes_of(std::string_view option)
{
    return option == "core" ? core_sizes : option == "disk" ? disk_sizes : request_sizes;
}

// Each value is checked against the 4-byte limit before it is scaled, so
// that no product can overflow.
// The line under a refusal: the deck line and what to give. `card` is the
// card's own word (mem or %mem), which the option reader names the card by.
[[noreturn]] void refuse_size(std::string_view card, std::string_view option, std::string_view value,
                              const std::string& message)
{
    fatalerr_remedy(1, "memopt", message, 0, 0, option_remedy(card, option, value, "a size in that range"));
}

std::int64_t within_a_word_count(std::string_view card, std::string_view option, std::int64_t value)
{
    const std::string text = std::to_string(value);
    if (value < 0)
        refuse_size(card, option, text,
                    "negative memory size " + text + " for option " + std::string(option) + ": " +
                        std::string(sizes_of(option)));
    if (value > int32_max)
        refuse_size(card, option, text,
                    "memory size " + text + " for option " + std::string(option) + " beyond a 4-byte word count: " +
                        std::string(sizes_of(option)));
    return value;
}

// A request of 0 words keeps the earlier request, which is what a card that
// changes only core or disk means by it. Alone on its card it would ask for
// nothing and get the earlier size unseen; a value that is not a whole
// number (read as 0 after a warning) is never meant as that.
std::int64_t positive_request(std::string_view option, std::int64_t value, std::string_view text,
                              bool sizes_other_areas)
{
    if (!text.empty())
        refuse_size(option, option, text,
                    "memory size " + std::string(text) + " for option " + std::string(option) +
                        " is not a whole number: " + std::string(request_sizes));
    if (within_a_word_count(option, option, value) == 0 && !sizes_other_areas)
        refuse_size(option, option, "0",
                    "memory size 0 for option " + std::string(option) + ": " + std::string(request_sizes));
    return value;
}

// How a size was read: "10 million words" or "4000 words".
std::string words_read(std::int64_t value, bool millions)
{
    return millions ? std::to_string(value) + " million words" : std::to_string(value) + " words";
}

} // namespace

CpuOpt& cpuopt()
{
    static CpuOpt area;
    return area;
}

void cpudefs()
{
    CpuOpt& area = cpuopt();
    area = CpuOpt{};
    setival("ints", area.ints);
    setival("double", default_double);
    setival("accu", area.accu);
    setival("cach", area.cach);
    setival("memr", area.memr);
    setival("nslv", 0);
}

void cpucard(int unit)
{
    Options<cpu_noptions> opt;
    readopt(unit, cpu_noptions, cpu_words, cpu_types, opt.ival, opt.rval, opt.cval, opt.found, {}, {}, cpu_rules);
    CpuOpt& area = cpuopt();

    // Everything is checked before anything is published, so that a refused
    // card leaves the earlier values whole.
    const bool ints_given = opt.given(cpu_ints);
    const bool doub_given = opt.given(cpu_doub);
    if (ints_given && opt.integer(cpu_ints) < 1)
        fatalerr_remedy(1, "cpucard", "ints (bytes per integer) must be at least 1", opt.integer(cpu_ints), 0,
                        option_remedy("cpu", "ints", std::to_string(opt.integer(cpu_ints)), "1 to 8"));
    const std::int32_t doub = doub_given ? as_named_integer("cpucard", "doub", opt.integer(cpu_doub)) : 0;
    std::int64_t per_word = area.ints;
    if (ints_given && doub_given)
        per_word = doub / opt.integer(cpu_ints);
    else if (ints_given)
        per_word = default_double / opt.integer(cpu_ints);
    else if (doub_given)
        per_word = doub / assumed_integer_bytes;
    if (per_word < 1)
        fatalerr_remedy(1, "cpucard", "fewer than one integer per 8-byte word", doub_given ? doub : default_double,
                        ints_given ? opt.integer(cpu_ints) : assumed_integer_bytes,
                        ints_given ? option_remedy("cpu", "ints", std::to_string(opt.integer(cpu_ints)),
                                                   "at most the bytes of a double (doub, 8 by default)")
                                   : option_remedy("cpu", "doub", std::to_string(doub), "4 or more"));

    std::int32_t accu = area.accu;
    if (opt.given(cpu_accu))
        accu = as_named_integer("cpucard", "accu", opt.integer(cpu_accu));
    std::int32_t cach = area.cach;
    if (opt.given(cpu_cach))
        cach = as_named_integer("cpucard", "cach", opt.integer(cpu_cach));
    std::int32_t memr = area.memr;
    if (opt.given(cpu_memr)) {
        std::int64_t words = opt.integer(cpu_memr);
        if (words < 0)
            fatalerr_remedy(1, "cpucard", "negative memory request", words, 0,
                            option_remedy("cpu", "memr", std::to_string(words),
                                          "0 to 1999 (millions of words) or 2000 to 2147483647 words"));
        if (words < million_limit)
            words *= million;
        memr = as_named_integer("cpucard", "memr", words);
    }

    area.ints = static_cast<std::int32_t>(per_word);
    area.accu = accu;
    area.cach = cach;
    area.memr = memr;
    setival("ints", area.ints);
    if (opt.given(cpu_accu))
        setival("accu", area.accu);
    if (opt.given(cpu_cach))
        setival("cach", area.cach);
    if (opt.given(cpu_memr))
        setival("memr", area.memr);
    if (doub_given)
        setival("double", doub);
}

void jobparam(int unit)
{
    setchval("meth", "abin");
    Options<calc_noptions> opt;
    readopt(unit, calc_noptions, calc_words, calc_types, opt.ival, opt.rval, opt.cval, opt.found, {}, {}, calc_rules);

    if (opt.given(calc_time))
        setrval("time", opt.real(calc_time));
    if (opt.given(calc_chec))
        setival("chec", 1);
    if (opt.given(calc_meth)) {
        const std::string& text = opt.cval[calc_meth];
        std::string word = text.substr(0, 4);
        word.resize(4, ' ');
        lowcase(word, 4);
        bool known = false;
        for (const std::string_view method : methods)
            known = known || word == method;
        if (!known)
            fatalerr_remedy(1, "jobparam", "unknown option" + text, 0, 0,
                            option_remedy("calc", "meth", text.substr(0, text.find_last_not_of(' ') + 1),
                                          "abin, molm, semi or dft"));
        setchval("meth", word);
    }
    if (opt.given(calc_prec))
        setival("prec", as_named_integer("jobparam", "prec", opt.integer(calc_prec)));
    if (opt.given(calc_dire))
        setival("dire", as_named_integer("jobparam", "dire", opt.integer(calc_dire)));
}

std::int64_t memopt(int unit, std::int64_t& lcore, std::int64_t& incore, std::int64_t& indisk,
                    bool& store_chosen, std::string& reading)
{
    Options<mem_noptions> opt;
    readop1_refusing(unit, mem_noptions, mem_words, mem_types, opt.ival, opt.rval, opt.cval, opt.found);

    const bool other_areas = opt.given(mem_core) || opt.given(mem_disk);
    const std::string_view request_word = opt.given(mem_percent) ? "%mem" : "mem";
    std::int64_t request =
        opt.given(mem_mem) ? positive_request("mem", opt.integer(mem_mem), opt.cval[mem_mem], other_areas) : 0;
    if (opt.given(mem_percent))
        request = positive_request("%mem", opt.integer(mem_percent), opt.cval[mem_percent], other_areas);
    std::int64_t new_incore = incore;
    std::int64_t new_indisk = indisk;
    for (const auto& [option, index] : {std::pair{"core", mem_core}, std::pair{"disk", mem_disk}})
        if (opt.given(index) && !opt.cval[index].empty())
            refuse_size(request_word, option, opt.cval[index],
                        "memory size " + opt.cval[index] + " for option " + option +
                            " is not a whole number: " + std::string(sizes_of(option)));
    if (opt.given(mem_core))
        new_incore = within_a_word_count(request_word, "core", opt.integer(mem_core));
    if (opt.given(mem_disk))
        new_indisk = within_a_word_count(request_word, "disk", opt.integer(mem_disk));

    // The same number means millions or words by its size: the report says
    // which was taken.
    std::string read;
    if (request != 0)
        read = std::string(request_word) + "=" + std::to_string(request) + " read as " +
               words_read(request, request <= million_limit);
    if (opt.given(mem_core))
        read += std::string(read.empty() ? "" : ", ") + "core=" + std::to_string(new_incore) + " read as " +
                words_read(new_incore, new_incore != 0 && new_incore < million_limit);
    if (request == 0)
        request = lcore - incore; // the earlier request, without its in-core area
    else if (request <= million_limit)
        request *= million;
    if (new_incore < million_limit)
        new_incore *= million;
    new_indisk = std::min(new_indisk, max_indisk);

    const std::int64_t total = request + new_incore;
    if (total > int32_max)
        fatalerr(1, "memopt", "total memory beyond a 4-byte word count", request, new_incore);
    incore = new_incore;
    indisk = new_indisk;
    lcore = total;
    store_chosen = store_chosen || opt.given(mem_core) || opt.given(mem_disk);
    if (!read.empty())
        reading = read;
    return lcore;
}

} // namespace zam
