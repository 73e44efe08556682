// Readers of the coordinate styles of the geometry card: the own free-format
// style (ReadZAM) and the files of other programs (PDB-style records, the
// BIOSYM archive layout, HyperChem, MOL files and the builder's $coord
// layout). Each reader reads from the unit's current position (the deck
// after the card, or a geometry file) and appends the centres it finds to a
// CentreList; lengths stay in the input's unit (rdstyle converts them).
//
// Centre numbers are 1-based, as in the nuclear table; only the first 80
// columns of an input line are looked at.
#pragma once

#include "core/nuctable.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Centres as a reader collects them, in the layout of the nuclear table
// (charge, x, y, z, name: five 8-byte words each), with their masses and
// molecule boundaries (0, then the number of centres up to the end of each
// molecule). It grows as centres come, so no input is too long for it.
class CentreList {
public:
    std::int64_t count() const { return static_cast<std::int64_t>(masses_.size()); }
    // The name is lower-cased, cut or blank-padded to 8 characters.
    void add(double charge, double x, double y, double z, std::string_view name, double mass = 0.0);
    NucTable table() { return NucTable(words_); }
    std::vector<double>& masses() { return masses_; }
    const std::vector<double>& masses() const { return masses_; }

    // Molecules: a molecule is closed at the current count; an empty one is
    // not recorded, so every molecule holds at least one centre.
    void close_molecule();
    std::vector<std::int64_t>& boundaries() { return boundaries_; }
    std::int64_t nmol() const { return static_cast<std::int64_t>(boundaries_.size()) - 1; }

private:
    std::vector<double> words_;
    std::vector<double> masses_;
    std::vector<std::int64_t> boundaries_{0};
};

// The next line of the unit as 80 columns, blank-padded; false at the end
// of the file. A read failure ends the run under the label. `uncut`, when
// given, receives the line as it was read.
bool read_geom_line(int unit, std::string& line, std::string_view label, std::string* uncut = nullptr);
// One line back on the unit (the line stays for the next reader).
void step_back(int unit);

// The own style: one line per centre, "symbol x y z [charge [mass]]",
// "$" lines between molecules, ended by a blank line, a card word or the
// end of the input (that line is stepped back for the card loop). Gives
// charges and masses of its own. A symbol that names no element, dummy or
// point charge, and a point charge given without its charge, end the run
// with a report that quotes the line. Returns the number of centres.
std::int64_t ReadZAM(int unit, std::int64_t print_level, CentreList& centres);

// True when the first four characters (lower-cased) of a line are a card
// word that ends an in-deck geometry.
bool ends_geometry(std::string_view line);

// The foreign layouts; each returns the number of centres. Charges come
// from the element symbol table, names are the two-character symbols.
std::int64_t readpdb(int unit, CentreList& centres);
// Every "end" line closes a molecule; two in a row end the geometry. The
// header is two lines in the deck (unit `inp`), four in a file.
std::int64_t readcar(int unit, CentreList& centres);
std::int64_t readhyper(int unit, CentreList& centres);
std::int64_t readmol(int unit, CentreList& centres);
std::int64_t readzmb(int unit, CentreList& centres);

// The blank-separated words of a text (views into it).
inline std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

} // namespace zam
