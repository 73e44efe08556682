// ECP input of the basis card (see ecp_input.hpp). Until the ECP integrals
// exist, an ECP that would apply to the molecule stops the run instead of
// being dropped, since a basis without its core potential gives wrong
// energies without any sign of it.
#include "basis/ecp_input.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::int64_t ecp_columns = 120;

[[noreturn]] void refuse(std::string_view label, std::string_view who)
{
    fatalerr(1, label, "effective core potentials cannot be used in this version: " + std::string(who), 0, 0);
}

std::vector<std::string> words_of(std::string line)
{
    line.resize(std::size_t(ecp_columns), ' ');
    lowcase(line, ecp_columns);
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ')
            ++pos;
        if (pos > start)
            words.push_back(line.substr(start, pos - start));
    }
    return words;
}

// The ECP symbol of a header word: its first two characters, the second kept
// only when it is a lower-case letter, blank-padded to 8.
std::string ecp_symbol(std::string_view word)
{
    std::string symbol(8, ' ');
    symbol[0] = word[0];
    if (word.size() > 1 && word[1] >= 'a' && word[1] <= 'z')
        symbol[1] = word[1];
    return symbol;
}

std::string lower_name(const NucTable& nuc, std::int64_t atom)
{
    std::string name = nuc.name(atom);
    lowcase(name, 8);
    return name;
}

} // namespace

void Rpsplib(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level)
{
    std::string element(name.substr(0, std::min<std::size_t>(8, name.size())));
    element.resize(8, ' ');
    const bool element_mode = nblen(element, 8) > 0;
    const NucTable nuc = natoms > 0 ? nuctable(natoms) : NucTable();

    try {
        std::string line;
        bool in_section = false;
        while (!in_section) {
            if (!io::read_line(unit, line))
                return;
            std::string head = line.substr(0, std::min<std::size_t>(24, line.size()));
            lowcase(head, 24);
            in_section = head == "effective core potential";
        }
        while (io::read_line(unit, line)) {
            const std::vector<std::string> words = words_of(line);
            if (words.size() < 4)
                continue;
            if (!io::parse_int(words[2]) || !io::parse_int(words[3]))
                continue;
            const std::string symbol = ecp_symbol(words[0]);
            for (std::int64_t atom = 1; atom <= natoms; ++atom) {
                const std::string atom_name = lower_name(nuc, atom);
                std::vector<std::string> stripped{atom_name};
                stripdig(1, stripped, stripped);
                const bool applies = element_mode
                                         ? symbol.substr(0, 2) == ecp_symbol(element).substr(0, 2) &&
                                               (atom_name == element || stripped[0] == element)
                                         : atom_name == symbol || stripped[0] == symbol;
                if (applies)
                    refuse("Rpsplib", "ECP for atom " + atom_name.substr(0, std::size_t(nblen(atom_name, 8))));
            }
        }
    } catch (const io::IoError& error) {
        fatalerr(1, "Rpsplib", error.what(), unit, 0);
    }
}

void rpspinp(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level)
{
    refuse("rpspinp", "ECP block for element " + std::string(name.substr(0, std::size_t(nblen(name, 8)))));
}

} // namespace zam
