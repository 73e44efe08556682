// ECP input of the basis card (see ecp_input.hpp).
#include "basis/ecp_input.hpp"

#include "basis/basis_text.hpp"
#include "basis/basrea.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

// Only the first 120 columns of a line are lower-cased and split into words. What stands further
// right is printed with a fatal report, up to the line buffer, but never read as data.
constexpr std::int64_t ecp_columns = 120;
constexpr std::size_t line_buffer = 128;
// Indexed by l. The trailing x entries stand in for values above 6, and letter() maps anything
// past the end to the last of them.
constexpr std::string_view angular_letters = "spdfghixxxx";

// What differs between the two readers: the prefix of their printed lines,
// the label of their fatal errors and the message of a bad term count.
struct Reader {
    std::string_view prefix;
    std::string_view label;
    std::string_view count_message;
};

constexpr Reader library_reader{"Rpsplib", "rpsplib", "wrong no. of radial terms"};
constexpr Reader block_reader{"Rpspinp", "rpspinp", "incorrect no, of radial terms"};

// One radial term: coefficient, power of r and exponent, in the order of the input line.
// write_records puts them out in another order, power first and coefficient last.
struct Term {
    double c = 0.0;
    std::int64_t n = 0;
    double zeta = 0.0;
};

// One potential, independent of any atom. record holds w - 1, the core electrons, a slot for the
// atom number, the 1-based first term of part w, the first terms of parts 0 to w - 1 and, in its
// last word, the number of terms. Parts of 1, 2 and 3 terms with w = 2 give the starts 1, 2, 4 and
// the last word 6. Starts of parts that do not exist stay 0.
struct Ecp {
    std::int64_t core = 0;
    std::int64_t w = 0;
    std::array<std::int64_t, maxlpsp_default + 6> record{};
    std::vector<Term> terms;
};

char letter(std::int64_t l)
{
    return angular_letters[std::size_t(std::min<std::int64_t>(l, std::int64_t(angular_letters.size()) - 1))];
}

// The reader's current line: what a fatal report shows as the offending
// line.
struct LineReader {
    int unit;
    int iout;
    const Reader& reader;
    // Starts as a blank line, so a failure before the first successful read still has something to
    // print. At the end of the file next() leaves the previous line here, and that line is then
    // the one reported.
    PspLine line{std::string(line_buffer, ' '), {}};

    // The next line split into words (lower case); false at the end of the
    // file.
    bool next()
    {
        std::string text;
        try {
            if (!io::read_line(unit, text))
                return false;
        } catch (const io::IoError& error) {
            fatalerr(1, reader.label, error.what(), unit, 0);
        }
        // Lower case comes before the split, because the header words are compared with lower-case
        // atom names.
        lowcase(text, std::min<std::int64_t>(ecp_columns, std::int64_t(text.size())));
        line = pspwords(text, ecp_columns);
        return true;
    }

    // The reader's lines, then the fatal error.
    [[noreturn]] void fail(std::string_view first, std::string_view message, std::int64_t n1 = 0,
                           std::int64_t n2 = 0) const
    {
        try {
            io::write_line(iout, std::string(reader.prefix) + ": " + std::string(first));
            io::write_line(iout, " " + line.text);
        } catch (const io::IoError&) {
            // The fatal report below still ends the run.
        }
        // A damaged basis file is named: the deck's own blocks need not be.
        const std::string file = unit == basis_file_unit ? io::unit_path(unit) : std::string();
        fatalerr(1, reader.label,
                 file.empty() ? std::string(message) : std::string(message) + " in basis set file " + file, n1, n2);
    }

    // The caller must have checked that word k exists: the index is not tested here or in
    // real_word. A word that does not parse ends the run through fail().
    std::int64_t integer_word(std::size_t k, std::string_view what) const
    {
        const std::optional<long long> value = io::parse_int(line.words[k]);
        if (!value)
            fail(std::string(what) + " is not an integer", std::string(what) + " is not an integer");
        return *value;
    }

    double real_word(std::size_t k, std::string_view what) const
    {
        const std::optional<double> value = io::parse_real(line.words[k]);
        if (!value)
            fail(std::string(what) + " is not a number", std::string(what) + " is not a number");
        return *value;
    }
};

void check_header(const LineReader& in, std::int64_t core, std::int64_t w)
{
    // Only an even, non-negative number of core electrons is accepted; zero passes.
    if (core < 0 || core % 2 != 0)
        in.fail("incorrect core charge", "incorrect core charge");
    // w also fixes how many parts are read (w + 1) and how many starts are stored. At the upper
    // limit, maxlpsp_default + 1, the last start falls in the word just before the final one of
    // the record, so a larger w would overwrite the term count or run off the array.
    if (w < 1 || w > maxlpsp_default + 1)
        in.fail("incorrect angular momentum", "incorrect angular momentum");
}

// One part: its count line and term lines.
void read_part(LineReader& in, Ecp& ecp, std::int64_t l, int print_level)
{
    // A blank count line is an error, not something to skip: parts are found purely by position,
    // so every count line must follow directly after the previous part's last term.
    if (!in.next() || in.line.words.empty())
        in.fail("error while reading number of radial terms", in.reader.count_message);
    const std::int64_t t = in.integer_word(0, "number of radial terms");
    if (t < 1)
        in.fail("incorrect number of radial terms", in.reader.count_message);
    // The limit holds for the whole potential, not for one part, and is tested before the terms
    // are read. With 98 terms stored, a part of 2 still fits a limit of 100 and a part of 3 does
    // not.
    const std::int64_t total = std::int64_t(ecp.terms.size()) + t;
    if (total > max_ecp_terms)
        in.fail("more than 100 radial terms in one pseudopotential", "too many radial terms in one pseudopotential",
                total, max_ecp_terms);
    if (print_level >= 1) {
        // The part with l equal to w is printed under its own letter, the others as differences
        // from it: for w = 2 the headings are d, then s-d and p-d.
        const std::string name =
            l == ecp.w ? std::string(1, letter(l)) + " potential     " : std::string{letter(l), '-', letter(ecp.w)} +
                                                                              " potential   ";
        io::write_line(in.iout, " " + io::edit_i(t, 2) + "      ----- " + name + "-----");
    }
    for (std::int64_t k = 0; k < t; ++k) {
        // Words after the third are ignored, so a term line may carry trailing text.
        if (!in.next() || in.line.words.size() < 3)
            in.fail("error while reading radial term", in.reader.count_message);
        // The braces evaluate from left to right, so the first bad word on the line is the one
        // reported.
        const Term term{in.real_word(0, "radial coefficient"), in.integer_word(1, "radial power"),
                        in.real_word(2, "radial exponent")};
        // A negative power or a non-positive exponent makes the potential
        // integrals diverge.
        if (term.n < 0 || !(term.zeta > 0.0))
            in.fail("incorrect radial term", "incorrect radial term", term.n, 0);
        if (print_level >= 1)
            io::write_line(in.iout, " coeff=" + io::edit_f(term.c, 14, 8) + " n=" + io::edit_i(term.n, 2) +
                                        " exp=" + io::edit_f(term.zeta, 14, 8));
        ecp.terms.push_back(term);
    }
}

// The body of one ECP after its header.
Ecp read_body(LineReader& in, std::int64_t core, std::int64_t w, int print_level, std::string_view atom)
{
    Ecp ecp;
    ecp.core = core;
    ecp.w = w;
    ecp.record[0] = w - 1;
    ecp.record[1] = core;
    if (print_level >= 1) {
        if (!atom.empty())
            io::write_line(in.iout, " For atom: " + io::edit_a(atom, 4));
        io::write_line(in.iout, " Pseudopotential: izcore=" + io::edit_i(core, 3) + " lmax+1=" + io::edit_i(w, 3));
    }
    // Part w comes first in the input, ahead of l = 0, so it always starts at term 1. The loop
    // below must keep this order, as each start is taken from the number of terms read so far.
    ecp.record[3] = 1;
    read_part(in, ecp, w, print_level);
    for (std::int64_t l = 0; l < w; ++l) {
        // Taken before the part is read: the terms already stored plus one is the 1-based position
        // of this part's first term.
        ecp.record[std::size_t(4 + l)] = std::int64_t(ecp.terms.size()) + 1;
        read_part(in, ecp, l, print_level);
    }
    ecp.record[std::size_t(maxlpsp_default + 5)] = std::int64_t(ecp.terms.size());
    return ecp;
}

// Lower-case names of the atoms with blanks and digits removed.
std::vector<std::string> cleaned_names(std::int64_t natoms)
{
    std::vector<std::string> names;
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        names.push_back(cleaned_name(getatsymex(atom, natoms)));
    return names;
}

// One record and one copy of the terms for every atom of the given cleaned
// name, in increasing atom number.
void write_records(const LineReader& in, const Ecp& ecp, const std::vector<std::string>& names,
                   const std::string& selected, EcpCounts& counts)
{
    // The charges tested below are those in the table before this potential is applied. This
    // function only counts the core electrons; it does not lower the charges itself.
    const NucTable nuc = nuctable(std::int64_t(names.size()));
    for (std::int64_t atom = 1; atom <= std::int64_t(names.size()); ++atom) {
        if (names[std::size_t(atom - 1)] != selected)
            continue;
        const std::string name = trimmed(getatsymex(atom, std::int64_t(names.size())));
        // A ghost (charge 0.0) lends the molecule its basis functions only:
        // a core potential would give it back the nucleus it does not have.
        const double charge = nuc.charge(atom);
        if (charge == 0.0)
            continue;
        // Two sources (a library section and a deck block, or two files)
        // would both reach the integrals and the charge.
        if (std::ranges::find(counts.centres, atom) != counts.centres.end())
            in.fail("second pseudopotential for atom " + name, "atom " + name + " has two pseudopotentials", atom,
                    0);
        std::string symbol = name.substr(0, std::min<std::size_t>(2, name.size()));
        // A negative z means that no element was found; both comparisons with the element's charge
        // are then skipped, while the sign and whole-number tests on the atom's charge still
        // apply.
        std::int32_t z = -1;
        elemnum(symbol, z);
        if (z >= 0 && ecp.core > z)
            in.fail("more core electrons than the nuclear charge of atom " + name,
                    "more core electrons than the nuclear charge of atom " + name, ecp.core, z);
        // The potential stands for the core of the element's own nucleus, so
        // the atom's charge becomes Z - core. A whole charge up to Z is the
        // element (possibly lowered by an earlier basis); a fractional or
        // larger one is a point-charge-like use the potential cannot serve.
        if (charge < 0.0 || charge != std::round(charge) || (z >= 0 && charge > double(z)))
            in.fail("atom " + name + " with charge " + io::edit_g(charge, 12, 5) + " cannot carry a pseudopotential",
                    "atom " + name + " with a core potential needs charge 0.0 (ghost) or its element's charge",
                    atom, 0);

        std::string record;
        for (std::int64_t word = 1; word <= maxlpsp_default + 6; ++word) {
            std::int64_t value = ecp.record[std::size_t(word - 1)];
            // The atom number fills word 3. The starts (words 4 to w + 4) and the last word count
            // within this potential, so they are shifted by the terms already written for earlier
            // atoms. With 6 terms before it, a potential with starts 1, 2, 4 and end 6 is written
            // as 7, 8, 10 and 12. Unused starts are not shifted and stay 0.
            if (word == 3)
                value = atom;
            else if ((word >= 4 && word <= ecp.w + 4) || word == maxlpsp_default + 6)
                value += counts.nradp;
            record += (word == 1 ? "" : " ") + io::edit_i(value, 7);
        }
        try {
            io::write_line(psp_scratch_unit, record);
            for (const Term& term : ecp.terms)
                io::write_line(radp_scratch_unit, io::edit_i(term.n, 7) + " " + io::edit_e(term.zeta, 25, 17) + " " +
                                                      io::edit_e(term.c, 25, 17));
        } catch (const io::IoError& error) {
            fatalerr(1, in.reader.label, error.what(), atom, 0);
        }
        // Updated only after the record is written, because the shift above needs the number of
        // terms before this atom. Each atom gets its own copy of the terms, so two atoms with a
        // 6-term potential add 12 to nradp.
        counts.npsp += 1;
        counts.nelpsp += ecp.core;
        counts.nradp += std::int64_t(ecp.terms.size());
        counts.centres.push_back(atom);
    }
}

// Cuts or blank-fills to exactly 8 characters, so that names can be compared with == against the
// equally padded symbols of ecp_symbol.
std::string pad8(std::string_view text)
{
    std::string padded(text.substr(0, std::min<std::size_t>(8, text.size())));
    padded.resize(8, ' ');
    return padded;
}

// The ECP symbol of a header word: its first two characters, the second
// kept only when it is a lower-case letter, blank-padded to 8.
std::string ecp_symbol(std::string_view word)
{
    // The word must not be empty. "cl-ecp" gives "cl", "c-ecp" gives "c" since the hyphen is
    // dropped, and upper-case second letters are dropped too, so callers lower-case the line
    // first.
    std::string symbol(8, ' ');
    symbol[0] = word[0];
    if (word.size() > 1 && word[1] >= 'a' && word[1] <= 'z')
        symbol[1] = word[1];
    return symbol;
}

} // namespace

// The text is always 128 characters wide and ends in at least one blank, as no more than 127
// characters of the line are kept. Only blanks separate words; a tab stays part of its word. The
// words are copies, so the result can be moved or assigned freely.
PspLine pspwords(std::string_view line, std::int64_t maxcol)
{
    PspLine result;
    result.text = std::string(line.substr(0, std::min(line.size(), line_buffer - 1)));
    result.text.resize(line_buffer, ' ');
    const std::string_view seen = std::string_view(result.text).substr(0, std::size_t(maxcol));
    std::size_t pos = 0;
    while (pos < seen.size()) {
        while (pos < seen.size() && seen[pos] == ' ')
            ++pos;
        const std::size_t start = pos;
        while (pos < seen.size() && seen[pos] != ' ')
            ++pos;
        if (pos > start)
            result.words.emplace_back(seen.substr(start, pos - start));
    }
    return result;
}

// Atom numbers count from 1, and one outside 1 to natoms is fatal. The name comes back in lower
// case and padded to 8 characters, still with its digits; cleaned_names strips those.
std::string getatsymex(std::int64_t n, std::int64_t natoms)
{
    if (n < 1 || n > natoms)
        fatalerr(1, "getatsymex", "invalid atom number", n, natoms);
    std::string name = pad8(nuctable(natoms).name(n));
    lowcase(name, 8);
    return name;
}

// Reads from the unit's current position to the end of the file. With a blank name, each header
// serves the atoms whose cleaned name equals its symbol. With a name given, headers are matched on
// its first two characters and the potential goes to the atoms whose cleaned name equals the whole
// name. The name is compared as passed in, so it must already be in lower case.
void Rpsplib(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level)
{
    LineReader in{unit, igetival("iout"), library_reader};
    const std::string element = pad8(name);
    const bool element_mode = nblen(element, 8) > 0;
    const std::string key = element_mode ? ecp_symbol(element).substr(0, 2) : std::string();
    const std::vector<std::string> names = cleaned_names(natoms);

    try {
        for (;;) {
            std::string line;
            // A file without the section heading simply has no potentials: the counts stay as they
            // are and no error is raised.
            if (!io::read_line(unit, line))
                return;
            std::string head = line.substr(0, std::min<std::size_t>(24, line.size()));
            lowcase(head, std::int64_t(head.size()));
            if (head == "effective core potential")
                break;
        }
    } catch (const io::IoError& error) {
        fatalerr(1, library_reader.label, error.what(), unit, 0);
    }

    // The line after a potential's last term is the next potential's header
    // or the end: a term line there is one more than the last part's count,
    // which would be dropped without a word.
    bool after_potential = false;
    while (in.next()) {
        const std::vector<std::string>& words = in.line.words;
        // The exchange clears the flag on every line, so only the line directly after a potential
        // is tested. Later three-word lines may belong to potentials that were passed over.
        if (std::exchange(after_potential, false) && words.size() == 3 && io::parse_real(words[0]) &&
            io::parse_int(words[1]) && io::parse_real(words[2]))
            in.fail("radial term after the last part of the potential",
                    "more radial terms than the count of the potential's last part");
        // Count and term lines of potentials that are not wanted have fewer than four words, so
        // their bodies are skipped here without being interpreted.
        if (words.size() < 4)
            continue;
        const std::string symbol = ecp_symbol(words[0]);
        const bool candidate = element_mode ? symbol.substr(0, 2) == key : std::ranges::find(names, symbol) != names.end();
        if (!candidate)
            continue;
        const std::optional<long long> core = io::parse_int(words[2]);
        const std::optional<long long> w = io::parse_int(words[3]);
        // A line that merely begins like a wanted symbol but has no integers as third and fourth
        // words is taken as text and passed over. Once both parse, bad values are fatal in
        // check_header.
        if (!core || !w)
            continue;
        check_header(in, *core, *w);
        const Ecp ecp = read_body(in, *core, *w, print_level, element_mode ? element : symbol);
        write_records(in, ecp, names, element_mode ? element : symbol, counts);
        after_potential = true;
    }
}

// Reads exactly one potential and leaves the unit after its last term line, so the deck can go on
// from there. The block header has the core electrons and w as its second and third words, one
// place earlier than in a library. Its first word is not used: the atoms are chosen by the name
// argument, and if none match, nothing is written.
void rpspinp(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level)
{
    LineReader in{unit, igetival("iout"), block_reader};
    if (!in.next() || in.line.words.size() < 3)
        in.fail("incorrect pseudopotential block header", "incorrect psp block header");
    const std::int64_t core = in.integer_word(1, "number of core electrons");
    const std::int64_t w = in.integer_word(2, "number of semi-local parts");
    check_header(in, core, w);
    const Ecp ecp = read_body(in, core, w, print_level, {});
    write_records(in, ecp, cleaned_names(natoms), pad8(name), counts);
}

// Returns the symbols that the section heading promises after "for" and that the molecule
// contains, but for which the section has no header. With the heading "effective core potential
// for cl br", a header for cl only and a molecule containing br, the result is br. A heading
// without such a list promises nothing, so the result is then empty.
std::vector<std::string> ecp_section_lacks(int unit, std::string_view name, std::int64_t natoms)
{
    const std::string element = pad8(name);
    const bool element_mode = nblen(element, 8) > 0;
    std::vector<std::string> covered;
    std::vector<std::string> present;
    try {
        std::string line;
        bool in_section = false;
        while (io::read_line(unit, line)) {
            // The cap is far wider than the 120 columns used for potentials, so a long list of
            // elements in the heading is not cut short.
            std::string text = line.substr(0, std::min<std::size_t>(line.size(), 4096));
            lowcase(text, std::int64_t(text.size()));
            if (!in_section) {
                if (text.substr(0, 24) != "effective core potential")
                    continue;
                in_section = true;
                std::istringstream words(text.substr(std::min<std::size_t>(24, text.size())));
                std::string word;
                if (words >> word && word == "for")
                    while (words >> word)
                        covered.push_back(word);
                continue;
            }
            // Binding the reference to a member of the temporary keeps the whole PspLine alive
            // until the end of the loop body.
            const std::vector<std::string>& words = pspwords(text, ecp_columns).words;
            if (words.size() >= 4 && io::parse_int(words[2]) && io::parse_int(words[3]))
                present.push_back(trimmed(ecp_symbol(words[0])));
        }
    } catch (const io::IoError& error) {
        fatalerr(1, library_reader.label, error.what(), unit, 0);
    }
    std::vector<std::string> lacking;
    for (const std::string& atom : cleaned_names(natoms)) {
        const std::string symbol = trimmed(atom);
        if (element_mode && atom != element)
            continue;
        // The last test keeps a symbol from being listed once for every atom of that element.
        if (std::ranges::find(covered, symbol) != covered.end() && std::ranges::find(present, symbol) == present.end() &&
            std::ranges::find(lacking, symbol) == lacking.end())
            lacking.push_back(symbol);
    }
    return lacking;
}

// Looks for potential headers placed before the section heading, where Rpsplib does not read them.
// It stops at the heading or at the end of the file and returns each wanted symbol once, in file
// order.
std::vector<std::string> ecp_blocks_outside_section(int unit, std::string_view name, std::int64_t natoms)
{
    const std::string element = pad8(name);
    const bool element_mode = nblen(element, 8) > 0;
    const std::vector<std::string> names = cleaned_names(natoms);
    std::vector<std::string> outside;
    try {
        std::string line;
        while (io::read_line(unit, line)) {
            std::string text = line.substr(0, std::min<std::size_t>(line.size(), 4096));
            lowcase(text, std::int64_t(text.size()));
            if (text.substr(0, 24) == "effective core potential")
                break;
            const std::vector<std::string>& words = pspwords(text, ecp_columns).words;
            // Stricter than the test inside the section, because ordinary basis data stands here:
            // the first word must have at least one character before "-ecp", and the third and
            // fourth words must be integers.
            if (words.size() < 4 || words[0].size() <= 4 || !words[0].ends_with("-ecp") || !io::parse_int(words[2]) ||
                !io::parse_int(words[3]))
                continue;
            const std::string symbol = ecp_symbol(words[0]);
            const bool wanted = element_mode ? symbol.substr(0, 2) == ecp_symbol(element).substr(0, 2)
                                             : std::ranges::find(names, symbol) != names.end();
            if (wanted && std::ranges::find(outside, trimmed(symbol)) == outside.end())
                outside.push_back(trimmed(symbol));
        }
    } catch (const io::IoError& error) {
        fatalerr(1, library_reader.label, error.what(), unit, 0);
    }
    return outside;
}

} // namespace zam
