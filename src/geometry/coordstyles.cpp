// The own coordinate style and the pieces every style reader shares (see
// coordstyles.hpp): the growing centre list and the line reader.
#include "geometry/coordstyles.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/elementdata.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace zam {

namespace {

constexpr std::size_t line_columns = 80;
constexpr std::size_t name_length = 8;

// Card words that end an in-deck geometry of the own style; three-letter
// words carry their blank.
constexpr std::array<std::string_view, 36> geometry_end_words{
    "titl", "file", "cpu ", "text", "calc", "geom", "basi", "inte", "gues", "scf ", "forc", "intc",
    "freq", "nbo ", "pop ", "pop=", "semi", "opti", "mass", "nmr ", "lmp2", "numh", "rest", "nucl",
    "mp2 ", "mem=", "%mem", "jump", "clea", "stop", "mtst", "dyna", "anfc", "corr", "ffld", "scan"};

constexpr std::string_view zam_label = "GEOMETRY module";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string unpadded(const std::string& text)
{
    return text.substr(0, static_cast<std::size_t>(nblen(text, static_cast<std::int64_t>(text.size()))));
}

} // namespace

void CentreList::add(double charge, double x, double y, double z, std::string_view name, double mass)
{
    words_.insert(words_.end(), {charge, x, y, z, 0.0});
    masses_.push_back(mass);
    std::string lowered(name.substr(0, std::min(name.size(), name_length)));
    lowcase(lowered, static_cast<std::int64_t>(lowered.size()));
    table().set_name(count(), lowered);
}

void CentreList::close_molecule()
{
    if (count() > boundaries_.back())
        boundaries_.push_back(count());
}

bool read_geom_line(int unit, std::string& line, std::string_view label, std::string* uncut)
{
    try {
        if (!io::read_line(unit, line))
            return false;
    } catch (const io::IoError& error) {
        fatalerr(1, label, std::string("Read error on geometry input: ") + error.what(), 0, 0);
    }
    if (uncut != nullptr)
        *uncut = line;
    line.resize(line_columns, ' ');
    return true;
}

void step_back(int unit)
{
    try {
        io::backspace_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, zam_label, error.what(), unit, 0);
    }
}

bool ends_geometry(std::string_view line)
{
    std::string word(line.substr(0, std::min<std::size_t>(4, line.size())));
    word.resize(4, ' ');
    lowcase(word, 4);
    return std::find(geometry_end_words.begin(), geometry_end_words.end(), word) != geometry_end_words.end();
}

std::int64_t ReadZAM(int unit, std::int64_t /*print_level*/, CentreList& centres)
{
    const std::int64_t first = centres.count();
    std::string line;
    std::string uncut;
    while (read_geom_line(unit, line, zam_label, &uncut)) {
        const auto length = static_cast<std::size_t>(leftjust(line, static_cast<std::int64_t>(line_columns)));
        line.replace(length, line_columns - length, line_columns - length, ' ');
        line.back() = ' ';
        if (line.find_first_not_of(' ') == std::string::npos || ends_geometry(line))
            break;
        if (line.starts_with("$coord") || line.starts_with("$end"))
            continue;
        if (line.front() == '$') {
            centres.close_molecule();
            continue;
        }

        check_line_columns(uncut, line_columns, zam_label);
        const std::int64_t centre = centres.count() + 1;
        const std::size_t blank = line.find(' ');
        if (blank > name_length)
            fatalerr(1, zam_label, "Atomic Symbol Too Long for input atom", centre, 0);
        std::string name = line.substr(0, blank);
        lowcase(name, static_cast<std::int64_t>(name.size()));
        name.resize(name_length, ' ');

        const std::vector<std::string_view> words = split_words(std::string_view(line).substr(blank));
        // The line is named: a charge and multiplicity line of another
        // program's style ("0 1") is the common case.
        const auto no_atom_line = [&] {
            const bool charge_line = words.size() == 1 && io::parse_int(line.substr(0, blank)) &&
                                     io::parse_int(words.front());
            fatalerr_remedy(1, zam_label,
                            "Problems reading geometry - check your input: the geometry line \"" + unpadded(line) +
                                "\" (centre " + std::to_string(centre) +
                                ") is no atom line (symbol x y z, then a charge and a mass if given)",
                            centre, 0,
                            charge_line ? "charge and multiplicity go on the geometry card as char= and mult= "
                                          "(geom=zam char=0 mult=1), not on a line of the geometry: remove the line"
                                        : "give each centre as its symbol and three coordinates");
        };
        if (words.size() < 3 || words.size() > 5)
            no_atom_line();
        std::array<double, 5> numbers{};
        for (std::size_t k = 0; k < words.size(); ++k) {
            const std::optional<double> value = io::parse_real(words[k]);
            if (!value)
                no_atom_line();
            numbers[k] = *value;
        }

        double charge = 0.0;
        double mass = 0.0;
        if (is_digit(name[0])) {
            const std::optional<long long> number = io::parse_int(name.substr(0, 2));
            if (!number)
                fatalerr(1, "ReadZAM", "Numerical atomic symbol is incomprehensible, atom=", centre, centre);
            if (*number < 0)
                fatalerr(1, "ReadZAM", "Negative atomic number, atom=", centre, *number);
            name.replace(0, 2, elemsymbol(*number));
            charge = static_cast<double>(*number);
            mass = atwtB(*number);
        } else {
            // The symbol is checked on its own line, so that the report can
            // show the line: a mistyped element must never become a dummy
            // centre of a silently different molecule.
            std::string symbol = name.substr(0, 2);
            std::int32_t z = -1;
            elemnum(symbol, z);
            const std::string where =
                " (centre " + std::to_string(centre) + ") in the geometry line: " + unpadded(line);
            const std::string typed = line.substr(0, blank);
            if (z < 0)
                fatalerr(1, zam_label, "Unknown atomic symbol " + typed + where, 0, 0);
            // A point charge without its charge would be a centre that does
            // nothing at all; it is taken for a mistyped atom.
            if (name[0] == 'q' && words.size() == 3)
                fatalerr(1, zam_label, "Point charge " + typed + " without its charge (x y z charge)" + where, 0, 0);
            if (words.size() == 3) {
                charge = static_cast<double>(z);
                mass = atwtB(z);
            }
        }
        if (words.size() >= 4) {
            charge = numbers[3];
            mass = words.size() == 5 ? numbers[4] : 0.0;
        }
        centres.add(charge, numbers[0], numbers[1], numbers[2], name, mass);
    }
    // The line that ended the geometry belongs to the card loop; after the
    // end of the input this steps back over the end only.
    step_back(unit);
    centres.close_molecule();
    return centres.count() - first;
}

} // namespace zam
