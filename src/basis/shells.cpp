// Shell-type codes and the views of the published basis tables.
#include "basis/shells.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <array>

namespace zam {

namespace {

// Input words of codes 1..13 as they stand in columns 1-4 of basis text.
constexpr std::array<std::string_view, max_shell_type> input_words{
    "s   ", "p   ", "l   ", "d   ", "d6  ", "f   ", "f10 ", "g15 ", "h21 ", "i28 ", "g   ", "h   ", "i   "};

// Indexed by type code minus 1, so the order must match input_words. Spherical and Cartesian sets
// share a class: d (code 4) and d6 (code 5) both give 4, g15 (code 8) and g (code 11) both give 6.
constexpr std::array<std::int32_t, max_shell_type> classes{1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};
constexpr std::array<std::int32_t, max_shell_type> momenta{0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};

// Turns a type code into a 0-based table index, stopping the run before a bad code can read past
// the arrays.
std::size_t checked(std::int32_t type)
{
    if (type < 1 || type > max_shell_type)
        fatalerr(1, "shell type", "Unknown basis function type code", type, 0);
    return std::size_t(type - 1);
}

} // namespace

std::int32_t shell_type_code(std::string_view word)
{
    // The table holds blank-padded words, so an unpadded "s" gives 0, while text beyond column 4
    // is ignored.
    if (word.size() < 4)
        return 0;
    for (std::size_t k = 0; k < input_words.size(); ++k)
        if (word.substr(0, 4) == input_words[k])
            return std::int32_t(k + 1);
    return 0;
}

std::string_view shell_input_word(std::int32_t type)
{
    return input_words[checked(type)];
}

std::int32_t shell_class(std::int32_t type)
{
    return classes[checked(type)];
}

std::int32_t shell_momentum(std::int32_t type)
{
    return momenta[checked(type)];
}

InxTable inx_at(std::int64_t ictr, std::int64_t ncs)
{
    return InxTable(i4view(ictr, inx_words * ncs));
}

BasdatTable basdat_at(std::int64_t ibas, std::int64_t nsh)
{
    return BasdatTable(work_span(ibas, basdat_words * nsh));
}

InxTable published_inx()
{
    // The names are read at each call, so a view taken before a split still addresses the old
    // table.
    return inx_at(igetival("ictr"), igetival("ncs"));
}

BasdatTable published_basdat()
{
    return basdat_at(igetival("ibas"), igetival("nsh"));
}

std::int64_t shell_functions(const InxTable& inx, std::int64_t shell)
{
    return std::int64_t(inx.get(shell, 3)) * (std::int64_t(inx.get(shell, 4)) + 1);
}

std::int64_t shell_primitives(const InxTable& inx, std::int64_t shell)
{
    // Word 1 is the primitive just before the shell's first: words 4 and 7 mean primitives 5, 6
    // and 7, a count of 3.
    return std::int64_t(inx.get(shell, 5)) - inx.get(shell, 1);
}

} // namespace zam
