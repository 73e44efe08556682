// The basis text reader `basin`, the `next` source line reader `basnext`
// and the library stem `basfname` (see basis_text.hpp). Columns, atoms,
// shells and primitives are 1-based, as in the record layout.
#include "basis/basis_text.hpp"

#include "basis/basrea.hpp"
#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <tuple>

namespace zam {

namespace {

// Columns 21-120 hold ten fields although the tables can keep nine coefficients: the tenth is read
// so that a value written there stops the run instead of being dropped.
constexpr std::int64_t coefficient_fields = 10;
// A line blank in columns 1-4 continues a shell only when something stands
// within its first 100 columns.
constexpr std::size_t continuation_columns = 100;
constexpr std::size_t source_line_length = 256;

// Columns first..first+count-1 of a line, blank beyond its end.
std::string columns(std::string_view line, std::size_t first, std::size_t count)
{
    // The result is count characters wide even for a short line, so it can be compared with
    // fixed-width words: a line holding just "for" gives "for " for columns 1-4. first is 1-based,
    // hence the index first - 1 + k.
    std::string text(count, ' ');
    for (std::size_t k = 0; k < count; ++k)
        if (first - 1 + k < line.size())
            text[k] = line[first - 1 + k];
    return text;
}

// Lower case serves the comparisons of words. The line itself keeps its letter case, which the
// messages quote and a file path needs.
std::string lower_columns(std::string_view line, std::size_t first, std::size_t count)
{
    std::string text = columns(line, first, count);
    lowcase(text, std::int64_t(count));
    return text;
}

// A line shorter than count is judged by what it has, so an empty line is blank. Spaces alone
// count as blank; a tab does not.
bool blank_within(std::string_view line, std::size_t count)
{
    const std::string_view head = line.substr(0, std::min(count, line.size()));
    return head.find_first_not_of(' ') == std::string_view::npos;
}

// Cuts longer text as well as padding shorter text, so element words, atom words and atom names
// can be compared directly at one width.
std::string pad8(std::string text)
{
    text.resize(8, ' ');
    return text;
}

} // namespace

// Blanks and digits are dropped wherever they stand: "h12" becomes "h" and "h*3" becomes "h*",
// each padded to 8. Letter case is kept, and basin compares the result with lower-case element
// words.
std::string cleaned_name(const std::string& name)
{
    std::string cleaned;
    for (char c : name)
        if (c != ' ' && (c < '0' || c > '9'))
            cleaned += c;
    return pad8(cleaned);
}

namespace {

// One line as read. The blank flags are kept beside the values because the 1.0 default depends on
// whether a field was left empty, which the number alone cannot tell from a written zero.
struct PrimitiveLine {
    double exponent = 0.0;
    std::array<double, coefficient_fields> coef{};
    std::array<bool, coefficient_fields> blank{};
};

// Shell and primitive numbers for the messages of one shell being read,
// and the file it comes from (empty for the deck and the built-in sets).
struct ShellPlace {
    // The contracted shells in the tables before this one. A shell given to three atoms counts
    // three times, so this is not the shell's position in the text.
    std::int64_t shells_stored = 0;
    std::int64_t primitive = 0;
    std::string_view source;
};

std::string in_source(std::string_view source)
{
    return source.empty() ? std::string() : " in basis set file " + std::string(source);
}

PrimitiveLine read_primitive(std::string_view line, const ShellPlace& place)
{
    const auto field = [&](std::size_t first) {
        const std::string text = columns(line, first, 10);
        const std::optional<double> value = io::read_real_field(text, 6);
        if (!value)
            fatalerr(1, "basin", "unreadable number in basis text: " + text + in_source(place.source),
                     place.shells_stored, place.primitive);
        return std::pair{*value, blank_within(text, 10)};
    };
    PrimitiveLine prim;
    prim.exponent = field(11).first;
    // Field c starts at column 21 + 10c: coefficient 1 (c = 0) in columns 21-30, coefficient 10 (c
    // = 9) in columns 111-120.
    for (std::size_t c = 0; c < coefficient_fields; ++c)
        std::tie(prim.coef[c], prim.blank[c]) = field(21 + 10 * c);
    // The primitive table keeps nine coefficient words; a tenth contraction
    // would have no place.
    if (prim.coef[coefficient_fields - 1] != 0.0)
        fatalerr(1, "basin", "more than 9 contractions in a shell (coefficient 10 given)" + in_source(place.source),
                 place.shells_stored, place.primitive);
    // Written as a negated comparison so that a NaN is refused too; a test for exponent <= 0 would
    // let it pass.
    if (!(prim.exponent > 0.0))
        fatalerr(1, "basin", "non-positive exponent" + in_source(place.source), place.shells_stored, place.primitive);
    return prim;
}

// Position (1-based) of the last non-zero coefficient among fields 2..9,
// less one: the extra contractions a line asks for.
std::int32_t extra_contractions(const PrimitiveLine& prim)
{
    // The index counts from zero, so it equals the number of contractions beyond the first. Zeros
    // in between still count: coefficients 0.5, 0, 0, 0.2 give 3. Stopping at 1 also keeps the
    // unsigned index from wrapping.
    for (std::size_t c = coefficient_fields - 1; c >= 1; --c)
        if (prim.coef[c] != 0.0)
            return std::int32_t(c);
    return 0;
}

// extra is the number of contractions beyond the first. It stays 0 for an l shell, where the
// second coefficient belongs to the p part and is no further contraction.
struct Shell {
    std::int32_t type = 0;
    std::int32_t extra = 0;
    std::vector<PrimitiveLine> lines;
};

void print_shell(int iout, const Shell& shell)
{
    io::writef(iout, "(1X,A4)", std::string(shell_input_word(shell.type)));
    for (const PrimitiveLine& prim : shell.lines) {
        // With extra at 0, the general branch below would leave out the p coefficient of an l
        // shell.
        if (shell.type == shell_l) {
            io::writef(iout, "(1X,'eta=',F14.7,3X,'c(s)=',F14.7,3X,'c(p)=',F14.7)", prim.exponent, prim.coef[0],
                       prim.coef[1]);
            continue;
        }
        std::vector<io::FmtValue> values{prim.exponent};
        for (std::int32_t c = 0; c <= shell.extra; ++c)
            values.emplace_back(prim.coef[std::size_t(c)]);
        // The first record takes the exponent and six coefficients, and later records six more:
        // nine coefficients print as six and three. The colon ends the output when the values run
        // out.
        for (const std::string& record : io::format_records("(1X,'eta=',F14.7,3X,'c=',6F14.7:/(24X,6F14.7))", values))
            io::write_line(iout, record);
    }
}

// Reads the shell whose first line is the next line of the unit.
Shell read_shell(int unit, std::int32_t type, std::int64_t shells_stored, std::string_view source)
{
    if (type == shell_i_spherical)
        fatalerr(1, "basin", "Sorry - cannot use spherical i-functions at this time" + in_source(source), 0, 0);
    Shell shell;
    shell.type = type;
    std::string line;
    // basin has stepped back over the line after looking at its type word, so this reads the same
    // line again, now for its numbers.
    io::read_line(unit, line);
    shell.lines.push_back(read_primitive(line, {shells_stored, 1, source}));
    if (type != shell_l)
        shell.extra = extra_contractions(shell.lines.front());

    // The end of a shell shows only in the line after it. That line is stepped back over, so that
    // basin can judge it as a new shell, an element record or the end of the text.
    while (io::read_line(unit, line)) {
        const std::string head = columns(line, 1, 4);
        const bool continuation = (head == "    " && !blank_within(line, continuation_columns)) || head == "c   ";
        if (!continuation) {
            io::backspace_unit(unit);
            break;
        }
        const std::int64_t k = std::int64_t(shell.lines.size()) + 1;
        // k includes the line just read, so a shell may have exactly max_contraction_length
        // primitives and the next one stops the run.
        if (k > max_contraction_length)
            fatalerr(1, "basin", "maximum contr. length 30 exceeded" + in_source(source), k, 0);
        shell.lines.push_back(read_primitive(line, {shells_stored, k, source}));
        // A later line may fill more fields than the first, so the widest line decides. The fields
        // that other lines leave zero are then stored as zero coefficients.
        if (type != shell_l)
            shell.extra = std::max(shell.extra, extra_contractions(shell.lines.back()));
    }

    // Only a blank field stands for 1.0: the first coefficient of the first
    // line (both of them on an l shell), and of every line of a shell with
    // one contraction. A written zero is kept as the user wrote it.
    PrimitiveLine& first = shell.lines.front();
    if (first.blank[0])
        first.coef[0] = 1.0;
    if (type == shell_l && first.blank[1])
        first.coef[1] = 1.0;
    // This must wait for the last line, since any line can raise extra. Three s lines with blank
    // coefficients each get 1.0; if one of them has a second coefficient, just the first line gets
    // the default.
    if (shell.extra == 0)
        for (PrimitiveLine& prim : shell.lines)
            if (prim.blank[0])
                prim.coef[0] = 1.0;
    return shell;
}

// Appends one complete copy of the shell for each chosen atom, because every primitive row carries
// the coordinates of its centre.
void store_shell(const Shell& shell, std::span<const std::int64_t> atoms, const NucTable& nuc, BasisBuild& tables)
{
    const std::int64_t components = functions_per_component(shell.type);
    const std::int64_t nprim = std::int64_t(shell.lines.size());
    for (std::int64_t atom : atoms) {
        const std::int64_t functions = components * (shell.extra + 1);
        // The counters are 64-bit but the shell record holds 32-bit words, so the totals are
        // checked before they are narrowed. The check is made per atom, as each copy moves the
        // counters on.
        if (tables.nsh + nprim > std::numeric_limits<std::int32_t>::max() ||
            tables.ncf + functions > std::numeric_limits<std::int32_t>::max())
            fatalerr(1, "basin", "basis too large for the shell table", tables.ncs, tables.nsh);
        // Words 1 and 11 are the counts before this shell, words 5 and 10 the counts including it.
        // With 10 primitives stored and 3 in the shell, word 1 is 10 and word 5 is 13, so its
        // primitives are 11 to 13.
        const std::array<std::int32_t, inx_words> record{
            std::int32_t(tables.nsh), std::int32_t(atom), std::int32_t(components), shell.extra,
            std::int32_t(tables.nsh + nprim), 0, 0, 0, 0, std::int32_t(tables.ncf + functions),
            std::int32_t(tables.ncf), shell.type};
        tables.inx.insert(tables.inx.end(), record.begin(), record.end());
        const std::array<double, 3> xyz = nuc.xyz(atom);
        for (const PrimitiveLine& prim : shell.lines) {
            std::array<double, basdat_words> row{};
            row[0] = prim.exponent;
            row[1] = prim.coef[0];
            // The third word of a row has two uses: the p coefficient of an l shell, or the second
            // contraction of another shell. The loop below does not run for an l shell, whose
            // extra is 0, so the two never collide.
            if (shell.type == shell_l)
                row[2] = prim.coef[1];
            // At most extra is 8, which fills row[9], just before the coordinates at row[10]. This
            // is why read_primitive refuses a tenth contraction.
            for (std::int32_t c = 1; c <= shell.extra; ++c)
                row[std::size_t(1 + c)] = prim.coef[std::size_t(c)];
            row[10] = xyz[0];
            row[11] = xyz[1];
            row[12] = xyz[2];
            tables.basdat.insert(tables.basdat.end(), row.begin(), row.end());
        }
        ++tables.ncs;
        tables.nsh += nprim;
        tables.ncf += functions;
        // Primitive functions do not depend on extra: a shell of 3 components, 4 primitives and
        // extra 1 adds 12 here but 6 to ncf.
        tables.nbf += components * nprim;
    }
}

// The text has stopped at an empty line. When element records follow it,
// they are lost, which is rarely what the writer of the text meant. The unit
// is left where it stood.
void warn_if_records_follow(int unit)
{
    std::string line;
    std::int64_t steps = 0;
    bool records_follow = false;
    while (true) {
        if (!io::read_line(unit, line)) {
            ++steps; // back over the end of file
            break;
        }
        ++steps;
        if (blank_within(line, line.size()))
            continue;
        // The first line that is not empty decides. A deck card or anything else there is an
        // ordinary end of the basis text and gives no warning.
        records_follow = lower_columns(line, 1, 4) == "for ";
        break;
    }
    for (std::int64_t k = 0; k < steps; ++k)
        io::backspace_unit(unit);
    if (records_follow)
        warnmsg("WARNING from basin:", "an empty line ends the basis text; element records after it are not read", 0,
                0);
}

// The first line after the empty lines at the unit's position ("" at the
// end of the text); the unit is left where it stood.
std::string line_after_empty_lines(int unit)
{
    std::string line;
    std::string found;
    std::int64_t steps = 0;
    while (true) {
        ++steps; // a line read, or back over the end of file
        if (!io::read_line(unit, line))
            break;
        if (!blank_within(line, line.size())) {
            found = line;
            break;
        }
    }
    for (std::int64_t k = 0; k < steps; ++k)
        io::backspace_unit(unit);
    return found;
}

// The states of basin. SeekElement skips to the next element record; ElementRecord picks its atoms
// and goes back to SeekElement if there are none; Shells takes one shell or ECP block at a time
// until another element record or the end of the text. Each state finds the unit before the line
// it has to handle, so whoever looks ahead must step back.
enum class Step { SeekElement, ElementRecord, Shells, Finish };

} // namespace

void basin(int unit, std::string_view atom_word, int print_level, const NucTable& nuc, BasisBuild& tables,
           EcpCounts& ecp)
{
    const int iout = igetival("iout");
    const std::int64_t na = igetival("na");
    const std::string word = pad8(std::string(atom_word.substr(0, std::min<std::size_t>(8, atom_word.size()))));
    // A blank word selects by element alone. In a selective read, both the record and the atom
    // must match the word.
    const bool selective = nblen(word, 8) > 0;
    if (print_level > 0) {
        io::write_line(iout, " basis functions");
        io::write_line(iout, "");
    }

    std::string tag;
    if (selective)
        atomtag(word, tag);
    // A basis file ends its shells only with its ECP section or its end; in
    // the deck a card line ends them. A file's other lines are damage, which
    // would otherwise cut the basis of an element without a word.
    const std::string source = unit == basis_file_unit ? io::unit_path(unit) : std::string();
    // Holds just the elements that matched an atom, as blocks without one are left before this
    // list is touched. A repeated block for an element absent from the molecule therefore does no
    // harm.
    std::vector<std::string> elements_read;

    // Becomes true once a shell is stored, not when a record matches: after a matching block that
    // held only an ECP, a selective read goes on to later records.
    bool stored_any = false;
    std::vector<std::int64_t> chosen;
    std::string element;
    std::string line;
    Step step = Step::SeekElement;
    try {
        while (step != Step::Finish) {
            switch (step) {
            case Step::SeekElement:
                // Set beforehand, so that a text running out without another element record ends
                // the loop.
                step = Step::Finish;
                while (io::read_line(unit, line)) {
                    if (lower_columns(line, 1, 4) == "for ") {
                        io::backspace_unit(unit);
                        step = Step::ElementRecord;
                        break;
                    }
                }
                break;

            case Step::ElementRecord: {
                // Tested before the record is read, so the unit stays in front of it.
                if (selective && stored_any) {
                    step = Step::Finish;
                    break;
                }
                io::read_line(unit, line);
                std::string symbol = lower_columns(line, 11, 4);
                // The record's symbol takes on the special characters of the atom word: for the
                // word "h*", a record for h becomes "h*" and can then match both the word and the
                // atoms so labelled.
                if (selective && nblen(tag, 2) > 0)
                    catsuf(tag, symbol);
                element = pad8(symbol);
                chosen.clear();
                // The names must agree in full. When all atoms are read for, an atom labelled "h*"
                // gets nothing from a plain h record.
                for (std::int64_t atom = 1; atom <= na; ++atom)
                    if (cleaned_name(nuc.name(atom)) == element && (!selective || word == element))
                        chosen.push_back(atom);
                // The block's shells are passed over by SeekElement without being parsed, so
                // unreadable numbers in the block of an unused element do not stop the run.
                if (chosen.empty()) {
                    step = Step::SeekElement;
                    break;
                }
                // Two blocks of one element in a file give its atoms every
                // shell twice, a basis no SCF can use.
                if (!source.empty() && !selective) {
                    if (std::ranges::find(elements_read, element) != elements_read.end())
                        fatalerr(1, "basin",
                                 "basis set file " + source + " holds two blocks for element " +
                                     element.substr(0, std::size_t(nblen(element, 8))),
                                 0, 0);
                    elements_read.push_back(element);
                }
                if (print_level > 0) {
                    std::vector<io::FmtValue> values{element.substr(0, 4)};
                    for (std::int64_t atom : chosen)
                        values.emplace_back(static_cast<long long>(atom));
                    for (const std::string& record :
                         io::format_records("(' For atom: ',A4,2X,10I4/(17X,10I4))", values))
                        io::write_line(iout, record);
                }
                step = Step::Shells;
                break;
            }

            case Step::Shells: {
                if (!io::read_line(unit, line)) {
                    step = Step::Finish;
                    break;
                }
                // The line is only looked at here. Each branch needs it unread: the element
                // record, the ECP reader, read_shell, and whoever reads on after the text has
                // ended.
                io::backspace_unit(unit);
                const std::string head = lower_columns(line, 1, 4);
                if (head == "for ") {
                    step = Step::ElementRecord;
                    break;
                }
                // The state stays at Shells, so shells that follow the ECP block still go to the
                // same atoms.
                if (head == "psp " || head == "ecp ") {
                    rpspinp(unit, element, na, ecp, print_level);
                    break;
                }
                const std::int32_t type = shell_type_code(head);
                if (type == 0) {
                    // In a file, shells or primitive lines after an empty line
                    // are the same element's: the line cut them off.
                    if (blank_within(line, continuation_columns) && !source.empty()) {
                        io::read_line(unit, line);
                        const std::string next = line_after_empty_lines(unit);
                        io::backspace_unit(unit);
                        const std::string next_head = lower_columns(next, 1, 4);
                        if (shell_type_code(next_head) != 0 || next_head == "    " || next_head == "c   ")
                            fatalerr(1, "basin",
                                     "basis set file " + source + ": an empty line among the shells of element " +
                                         element.substr(0, std::size_t(nblen(element, 8))) +
                                         " cuts off the shells after it (\"" + next.substr(0, 60) + "\")",
                                     0, 0);
                    }
                    if (blank_within(line, continuation_columns))
                        warn_if_records_follow(unit);
                    else if (!source.empty() && lower_columns(line, 1, 24) != "effective core potential")
                        fatalerr(1, "basin",
                                 "basis set file " + source + ": the line \"" + line.substr(0, 60) +
                                     "\" among the shells of element " +
                                     element.substr(0, std::size_t(nblen(element, 8))) +
                                     " is no shell (unknown shell type \"" + head.substr(0, std::size_t(nblen(head, 4))) + "\")",
                                 0, 0);
                    step = Step::Finish;
                    break;
                }
                // The shell is parsed and printed once, however many atoms then receive a copy.
                const Shell shell = read_shell(unit, type, tables.ncs, source);
                if (print_level > 0)
                    print_shell(iout, shell);
                store_shell(shell, chosen, nuc, tables);
                stored_any = true;
                break;
            }

            case Step::Finish:
                break;
            }
        }
    } catch (const io::IoError& error) {
        fatalerr(1, "basin", error.what(), unit, 0);
    }
}

NextSource basnext(int input_unit, int output_unit)
{
    // Preset to the end mark, so the early returns for the end of the deck and for a line that is
    // no "for" line need to set nothing.
    NextSource source{"Finish  ", "", ""};
    std::string line;
    try {
        if (!io::read_line(input_unit, line))
            return source;
        if (line.size() > source_line_length)
            line.resize(source_line_length);
        if (lower_columns(line, 1, 3) != "for") {
            io::backspace_unit(input_unit);
            return source;
        }
        source.word = pad8(lower_columns(line, 11, 4));
        // The window slides along the line and the first keyword found wins, so the source may
        // stand anywhere from column 14 on.
        for (std::size_t c = 14; c <= 75; ++c) {
            const std::string window = lower_columns(line, c, 5);
            if (window.starts_with("file")) {
                // For "file=" starting at column c, the path begins at column c + 5, index c + 4.
                // It keeps its letter case, unlike a basis name.
                const std::string rest = c + 5 <= line.size() ? line.substr(c + 4) : std::string();
                source.path = rest.substr(0, std::size_t(nblen(rest, std::int64_t(rest.size()))));
                return source;
            }
            if (window == "basis") {
                std::string name = c + 6 <= line.size() ? line.substr(c + 5) : std::string();
                lowcase(name, std::int64_t(name.size()));
                const std::string stem = basfname(name.substr(0, std::size_t(nblen(name, std::int64_t(name.size())))));
                // A library name stays inside the library.
                if (stem.find('/') != std::string::npos)
                    fatalerr(1, "basnext",
                             "basis set name " + stem + " contains a path separator: a library name may not", 0, 0);
                const std::array<io::FmtValue, 3> values{"Basis set ", stem, " from library"};
                io::write_line(output_unit, io::list_directed(values));
                std::string basdir;
                getchval("BASDIR", basdir);
                // Directory and stem are joined without a separator, so BASDIR has to end with
                // one.
                source.path = basdir.substr(0, std::size_t(nblen(basdir, std::int64_t(basdir.size())))) + stem + ".bas";
                // The name goes back beside the path because the caller turns to the built-in sets
                // when no library file of that path is there.
                source.name = name.substr(0, std::size_t(nblen(name, std::int64_t(name.size()))));
                return source;
            }
        }
        // A "for" line without a source is itself the first element record of inline text.
        // Stepping back leaves it for basin; otherwise its shells would have no element.
        source.word = std::string(8, ' ');
        io::backspace_unit(input_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, "basnext", error.what(), input_unit, 0);
    }
    return source;
}

std::string basfname(std::string_view name)
{
    std::string expanded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // The first character is copied as it is, since the star rule below looks at the one
        // before.
        if (i == 0) {
            expanded += c;
            continue;
        }
        if (name[i - 1] == '*' && c == '*')
            continue;
        // The first star of a pair writes for both and the second is skipped above: "6-31g**"
        // becomes "6-31g(d,p)", the same text as the spelled-out form.
        if (c == '*' && i + 1 < name.size() && name[i + 1] == '*')
            expanded += "(d,p)";
        else if (c == '*')
            expanded += "(d)";
        else
            expanded += c;
    }
    // The second pass makes the text fit for a file name: "(" turns into "-", while ")" and ","
    // vanish, so "6-31g(d,p)" gives "6-31g-dp". Letter case is left alone; basnext and basrea
    // lower the name first.
    std::string stem;
    for (char c : expanded) {
        if (c == ')' || c == ',')
            continue;
        stem += c == '(' ? '-' : c;
    }
    return stem;
}

} // namespace zam
