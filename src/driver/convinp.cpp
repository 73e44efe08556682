// The input-deck converter (see convinp.hpp). Holds no state: the deck is
// read whole, the converted deck built in memory and checked, and only then
// written.
#include "driver/convinp.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/param_text.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zam {

namespace {

// The converter sees the first 80 columns of a line; the card loop reads
// no more of a converted one.
constexpr std::size_t card_columns = 80;
constexpr std::string_view label = "convinp";

// The route keywords and their value types (0 flag, 1 integer, 11 real,
// 21 text).
enum Route : std::size_t {
    r_sp, r_forc, r_opt, r_freq, r_nmr, r_mp2, r_dyna, r_pop, r_symm, r_xxxx, r_geom, r_nosy, r_unit, r_gues, r_scf,
    r_scfc, r_vshi, r_coor, r_optc, r_ts, r_maxd, r_gdii, r_time, r_maxc, r_temp, r_step, r_test, r_file, r_xxxx2,
    r_card, route_count
};
constexpr std::array<std::string_view, route_count> route_words{
    "sp  ", "forc", "opt ", "freq", "nmr ", "mp2 ", "dyna", "pop ", "symm", "xxxx", "geom", "nosy", "unit", "gues", "scf ",
    "scfc", "vshi", "coor", "optc", "ts  ", "maxd", "gdii", "time", "maxc", "temp", "step", "test", "file", "xxxx", "card"};
constexpr std::array<int, route_count> route_types{0, 0,  21, 0, 0, 0, 0, 21, 11, 0, 21, 0, 21, 21, 21,
                                                   1, 11, 21, 1, 0, 1, 1, 1,  1,  11, 1, 0, 21, 0, 0};

// Bohr per 0.0001 angstrom: the finite-difference step of the route is in
// units of 0.0001 angstrom.
constexpr double step_unit = 0.00018897269;

std::string strip(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return trimmed(text.substr(first));
}

std::string lower(std::string text)
{
    lowcase(text, static_cast<std::int64_t>(text.size()));
    return text;
}

// The first n characters, blank-padded.
std::string field(std::string_view text, std::size_t n)
{
    std::string out(text.substr(0, std::min(n, text.size())));
    out.resize(n, ' ');
    return out;
}

// A text padded to at least n characters; a longer one stays whole.
std::string at_least(std::string text, std::size_t n)
{
    if (text.size() < n)
        text.resize(n, ' ');
    return text;
}

// A fixed-width number, or the whole number when it does not fit.
std::string fitted(const std::string& edited, const std::string& whole)
{
    return edited.find('*') == std::string::npos ? edited : whole;
}

// The values of the route keywords; `found` combines all route lines.
struct RouteOptions {
    std::array<int, route_count> found{};
    std::array<std::int64_t, 3 * route_count> ival{};
    std::array<double, 3 * route_count> rval{};
    std::array<std::string, route_count> cval;

    bool has(Route k) const { return found[k] == 1; }
    std::int64_t integer(Route k) const { return ival[3 * k]; }
    double real(Route k) const { return rval[3 * k]; }
    // Text values are compared in lower case; only file names keep theirs.
    std::string text(Route k) const
    {
        const std::string value = strip(cval[k]);
        return k == r_file ? value : lower(value);
    }
};

// Reads one route line with readop2 through a one-line scratch file; the
// keywords found take the values of this line.
void read_route_words(const std::string& line, RouteOptions& options)
{
    const int unit = io::free_unit(60);
    RouteOptions line_options;
    // In the scratch directory while it takes files (the first card that
    // needs it reports it otherwise), else in the temporary directory.
    if (!io::try_open_unit(unit, driver_text::param_text("scrdir"), io::Status::Scratch))
        io::open_unit(unit, "", io::Status::Scratch);
    io::write_line(unit, line);
    io::rewind_unit(unit);
    readop2(unit, route_count, route_words, route_types, line_options.ival, line_options.rval, line_options.cval,
            line_options.found);
    io::close_unit(unit);
    for (std::size_t k = 0; k < route_count; ++k) {
        if (line_options.found[k] != 1)
            continue;
        options.found[k] = 1;
        for (std::size_t m = 3 * k; m < 3 * k + 3; ++m) {
            options.ival[m] = line_options.ival[m];
            options.rval[m] = line_options.rval[m];
        }
        options.cval[k] = line_options.cval[k];
    }
}

[[noreturn]] void input_error(const std::string& message, const std::string& line)
{
    fatalerr(1, label, message + ": \"" + line + "\"", 0, 0);
}

// The %mem= value as the %MEM card reads it: up to 2000 megawords (of a
// million words), a larger count in words. A plain number above 2000 is a
// count of words; with a unit (KB, MB, GB, TB of 8-byte words, or KW, MW,
// GW, TW; powers of 1024) the size is rounded up to whole megawords.
std::int64_t memory_value(const std::string& line, std::string_view value_text)
{
    const std::string value = lower(strip(value_text));
    std::size_t digits = value.find_first_not_of("+-0123456789");
    if (digits == std::string::npos)
        digits = value.size();
    const std::optional<long long> number = io::parse_int(value.substr(0, digits));
    const std::string unit = strip(value.substr(digits));
    if (!number)
        input_error("The memory size is not a number", line);
    constexpr std::int64_t mega = 1000000;
    if (unit.empty()) {
        const std::int64_t megawords = *number > 2000 ? *number / mega + 1 : *number;
        return megawords > 2000 ? *number : megawords;
    }
    const std::array<std::string_view, 4> prefixes{"k", "m", "g", "t"};
    double size = -1.0;
    for (std::size_t p = 0; p < prefixes.size(); ++p) {
        if (unit.size() == 2 && unit[0] == prefixes[p][0] && (unit[1] == 'b' || unit[1] == 'w'))
            size = static_cast<double>(*number) * std::pow(1024.0, static_cast<double>(p + 1)) /
                   (unit[1] == 'b' ? 8.0 : 1.0);
    }
    if (size < 0.0)
        input_error("The memory size has no known unit (KB, MB, GB, TB, KW, MW, GW, TW)", line);
    const double megawords = std::ceil(size / static_cast<double>(mega));
    if (megawords > 1.0e12)
        input_error("The memory size is too large", line);
    const auto whole = static_cast<std::int64_t>(megawords);
    return whole > 2000 ? whole * mega : whole;
}

// The deck as the converter reads it.
class Deck {
public:
    explicit Deck(int inp)
    {
        io::rewind_unit(inp);
        for (std::string line; io::read_line(inp, line);)
            lines_.push_back(line);
        io::rewind_unit(inp);
        // The working copy ends with an empty line of its own; a deck that
        // ends inside its route section must not seem to end it there.
        if (!lines_.empty() && lines_.back().empty())
            lines_.pop_back();
    }
    const std::vector<std::string>& lines() const { return lines_; }
    bool at_end() const { return next_ >= lines_.size(); }
    void seek(std::size_t at) { next_ = at; }
    // The next line, checked for text beyond the columns read.
    const std::string& take()
    {
        const std::string& line = lines_.at(next_++);
        check_line_columns(line, card_columns, label);
        return line;
    }
    // The next line as it is, for a title that may be cut.
    const std::string& take_title() { return lines_.at(next_++); }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

char first_mark(const std::string& line)
{
    const std::string columns = line.substr(0, card_columns);
    const std::size_t first = columns.find_first_not_of(' ');
    return first == std::string::npos ? '\0' : columns[first];
}

// A line that begins in column 1 with a word containing "conv".
bool conv_line(const std::string& line)
{
    if (line.empty() || line[0] == ' ')
        return false;
    const std::string columns = line.substr(0, card_columns);
    return lower(columns.substr(0, columns.find(' '))).find("conv") != std::string::npos;
}

std::optional<std::size_t> route_line(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char mark = first_mark(lines[i]);
        if (mark == '$')
            return std::nullopt;
        if (mark == '#')
            return i;
    }
    return std::nullopt;
}

// What the converter learns of the foreign deck.
struct Foreign {
    std::optional<std::int64_t> memory;
    std::optional<std::string> checkpoint;
    std::optional<std::string> scratch;
    std::string print;      // " PRINT=3" for a #p route line
    std::string method;
    std::string basis;
    bool dft = false;
    RouteOptions route;
    std::vector<std::string> titles;
    std::int64_t charge = 0;
    std::int64_t multiplicity = 0;
    std::vector<std::string> molecule;
};

void read_resources(Deck& deck, std::size_t route, Foreign& f)
{
    while (!deck.at_end() && route > 0) {
        --route;
        const std::string line = strip(deck.take());
        const std::string low = lower(line);
        if (low.empty() || conv_line(line))
            continue;
        if (low.starts_with("%mem="))
            f.memory = memory_value(line, line.substr(5));
        else if (low.starts_with("%chk="))
            f.checkpoint = strip(line.substr(5));
        else if (low.starts_with("%rwf="))
            f.scratch = strip(line.substr(5));
        else if (low.starts_with('%'))
            warnterm(label, "WARNING: resource line not converted: " + line, 0, 0);
        else
            warnterm(label, "WARNING: line before the route line not converted: " + line, 0, 0);
    }
}

// Method/basis and the keywords of the route line.
void read_route(const std::string& raw, Foreign& f)
{
    const std::string line = strip(raw);
    // "#", "#p", "#n" or "#t" alone is the marker of the print level; "#hf/..." has none.
    std::size_t start = 1;
    const std::string marker = lower(line.substr(0, line.find(' ')));
    if (marker == "#" || marker == "#p" || marker == "#n" || marker == "#t")
        start = marker.size();
    if (marker == "#p")
        f.print = " PRINT=3";
    const std::size_t j = line.find_first_not_of(' ', start);
    const std::size_t slash = j == std::string::npos ? std::string::npos : line.find('/', j);
    if (slash == std::string::npos)
        input_error("The route line names no method/basis", line);
    f.method = lower(line.substr(j, slash - j));
    if (f.method.starts_with('r') || f.method.starts_with('u'))
        f.method.erase(0, 1);
    const std::size_t basis_end = std::min(line.find(' ', slash), line.size());
    f.basis = lower(line.substr(slash + 1, basis_end - slash - 1));
    if (strip(f.method).empty() || f.basis.empty())
        input_error("The route line names no method/basis", line);
    f.dft = f.method.starts_with("hfs") || !(f.method.starts_with("hf") || f.method.starts_with("mp"));
    read_route_words("card " + line.substr(basis_end), f.route);
    if (f.method.starts_with("mp2"))
        f.route.found[r_mp2] = 1;
}

[[noreturn]] void ends_early(std::string_view where)
{
    fatalerr(1, label, "The input deck ends " + std::string(where), 0, 0);
}

void read_charge(Deck& deck, Foreign& f)
{
    std::vector<std::int64_t> values;
    while (values.size() < 2) {
        if (deck.at_end())
            ends_early("before its charge and multiplicity");
        const std::string& line = deck.take();
        // Values on the line after the first two are not read.
        for (const std::string& token : io::split_list(line)) {
            if (values.size() == 2)
                break;
            const std::optional<long long> value = io::parse_int(token);
            if (!value)
                input_error("The charge and multiplicity are not two integers", strip(line));
            values.push_back(*value);
        }
    }
    f.charge = values[0];
    f.multiplicity = values[1];
}

Foreign read_foreign(Deck& deck, std::size_t route)
{
    Foreign f;
    read_resources(deck, route, f);
    read_route(deck.take(), f);
    for (;;) {
        if (deck.at_end())
            ends_early("inside its route section");
        const std::string line = strip(deck.take());
        if (line.empty())
            break;
        read_route_words(line, f.route);
    }
    for (;;) {
        if (deck.at_end())
            ends_early("inside its title section");
        const std::string line = strip(deck.take_title());
        if (line.empty())
            break;
        f.titles.push_back(line);
    }
    read_charge(deck, f);
    if (!f.route.has(r_file)) {
        while (!deck.at_end())
            f.molecule.push_back(deck.take());
    }
    return f;
}

// The geometry card: the fixed columns of the line, a value too wide for
// its columns written whole.
std::string geometry_line(const Foreign& f)
{
    const RouteOptions& r = f.route;
    std::string line = "GEOM=ZMAT GEOP SYMM=";
    if (r.has(r_geom)) {
        std::string style = field(r.text(r_geom), 4);
        if (style == "cart")
            style = "zam ";
        line = "GEOM=" + style + " GEOP SYMM=";
    }
    const double threshold = r.has(r_nosy) ? 0.0 : r.has(r_symm) ? r.real(r_symm) : 0.00001;
    line += fitted(io::edit_f(threshold, 8, 6), io::edit_f(threshold, 0, 6));
    line += " CHARge=" + fitted(io::edit_i(f.charge, 4), io::edit_i(f.charge, 0));
    line += " MULT=" + fitted(io::edit_i(f.multiplicity, 1), io::edit_i(f.multiplicity, 0));
    const std::string unit = r.text(r_unit);
    line += r.has(r_unit) && (unit.starts_with("au") || unit.starts_with("bohr")) ? " bohr " : "      ";
    if (r.has(r_file))
        line += " FILE=" + r.text(r_file);
    return line;
}

// The cards of the converted deck, in their order.
std::vector<std::string> converted_deck(Foreign f)
{
    const RouteOptions& r = f.route;
    std::vector<std::string> cards;
    const std::string functional = at_least(f.dft ? " DFTP=" + f.method : std::string{}, 20);
    const std::string level_shift =
        at_least(r.has(r_vshi) ? " LVSH=" + strip(io::edit_f(r.real(r_vshi), 6, 2)) : std::string{}, 20);

    if (f.memory)
        cards.push_back("%MEM=" + std::to_string(*f.memory));
    if (f.checkpoint) {
        std::string files = "FILE SAVE=" + *f.checkpoint + " CHK=" + *f.checkpoint;
        if (f.scratch)
            files += " SCR=" + *f.scratch;
        cards.push_back(files);
    } else if (f.scratch) {
        cards.push_back("FILE  SCR=" + *f.scratch);
    }
    cards.push_back("TITLE=" + (f.titles.empty() ? std::string{} : f.titles.front()));
    if (f.titles.size() > 1)
        cards.push_back("TEXT " + f.titles.back());
    cards.push_back(geometry_line(f));

    const std::string style = r.text(r_geom);
    const bool zmatrix = !r.has(r_geom) || style.starts_with("zmat");
    bool variables = false;
    for (const std::string& raw : f.molecule) {
        const std::string line = lower(strip(raw));
        if (line.starts_with("conv"))
            continue;
        if (line.empty() || line.starts_with("variable")) {
            if (!variables && zmatrix)
                cards.push_back("VARIABLES");
            variables = true;
            continue;
        }
        cards.push_back(line);
    }

    std::string guess = r.has(r_gues) ? r.text(r_gues) : std::string{};
    const std::string& basis = f.basis;
    if (!basis.starts_with("sto") && !basis.starts_with("3-") && !basis.starts_with("min") &&
        !basis.starts_with("semi") && !guess.starts_with("read")) {
        cards.push_back("BASIS=3-21G");
        cards.push_back("SCF ITER=6 " + functional + level_shift);
        guess = "read";
    }
    cards.push_back("BASIS=" + at_least(basis, 15) + f.print);
    if (r.has(r_gues) && !basis.starts_with("semi"))
        cards.push_back("GUESS=" + field(guess, 4));

    const bool optimise = r.has(r_opt);
    const bool dynamics = r.has(r_dyna);
    if (optimise) {
        // A transition-state search asked for by the word ts alone (opt(ts))
        // is one all the same.
        const std::string opt_value = r.text(r_opt);
        const bool ts = r.has(r_ts) || !opt_value.empty();
        const std::string ts_value = opt_value.empty() ? std::string("ts") : field(opt_value, 4);
        const auto trimmed_field = [](const std::string& text) {
            const std::string kept = trimmed(text);
            return kept.empty() ? std::string(" ") : kept;
        };
        std::string card = "OPTI";
        card += trimmed_field(r.has(r_coor) ? " COOR=" + field(r.text(r_coor), 4) : std::string{});
        card += trimmed_field(ts ? " TYPE=" + ts_value : std::string{});
        card += trimmed_field(r.has(r_optc) ? " OPTC=" + std::to_string(r.integer(r_optc)) : std::string{});
        cards.push_back(card + f.print);
    }
    if (dynamics) {
        const std::string time = r.has(r_time) ? std::to_string(r.integer(r_time)) : std::string{};
        const std::string cycles = r.has(r_maxc) ? strip(io::edit_i(r.integer(r_maxc), 6)) : std::string{};
        const std::string temperature = r.has(r_temp) ? strip(io::edit_f(r.real(r_temp), 5, 0)) : std::string{};
        cards.push_back("DYNA STEP=" + at_least(time, 10) + " MAXC=" + at_least(cycles, 10) + " TEMP=" +
                        at_least(temperature, 10));
    }
    if (!optimise && !dynamics) {
        const bool tight = r.has(r_forc) || r.has(r_freq) || r.has(r_nmr) || r.has(r_mp2) ||
                           r.text(r_scf).starts_with("tigh");
        if (!tight)
            cards.push_back("INTE THRE=7,9");
        const std::string iterations = r.has(r_scfc) ? " ITER=" + std::to_string(r.integer(r_scfc)) : std::string{};
        cards.push_back("SCF LOCA=PIPEK" + iterations + " " + (tight ? std::string{} : std::string(" THRE=4")) + " " +
                        trimmed(functional) + trimmed(level_shift));
        if (r.has(r_forc))
            cards.push_back("FORCE");
    } else {
        cards.push_back("SCF LOCA=PIPEK" + f.print + functional);
        cards.push_back("FORCE");
        if (dynamics && r.has(r_nmr))
            cards.push_back("NMR");
        cards.push_back("JUMP");
        if (optimise)
            cards.push_back("GEOM GEOP");
    }
    if (r.has(r_pop) && !dynamics)
        cards.push_back(r.text(r_pop).starts_with("nbo") ? std::string("NBO") : "POP=" + field(r.text(r_pop), 4));
    if (r.has(r_nmr) && !dynamics)
        cards.push_back("NMR" + f.print);
    if (r.has(r_mp2))
        cards.push_back((r.has(r_maxd) ? "MP2 MAXD=" + std::to_string(r.integer(r_maxd)) : std::string("MP2")) +
                        f.print);
    if (r.has(r_freq)) {
        cards.push_back(r.has(r_step)
                            ? "NUMH FDSTep=" + strip(io::edit_f(static_cast<double>(r.integer(r_step)) * step_unit, 10, 6))
                            : std::string("NUMH"));
        cards.push_back("GEOM NOORient Print=1");
        cards.push_back("SCF " + functional);
        cards.push_back("FORCe");
        cards.push_back("JUMP");
        cards.push_back("GEOM print=1");
        cards.push_back("FREQ");
    }

    // Every card as the card loop reads it: left-justified, no trailing
    // blanks, within 80 columns; only a title may lose its end.
    for (std::string& card : cards) {
        card = strip(card);
        const bool title = card.starts_with("TITLE=") || card.starts_with("TEXT ");
        if (card.size() > card_columns && title)
            card = trimmed(card.substr(0, card_columns));
        if (card.size() > card_columns)
            fatalerr(1, label, "The converted card is longer than 80 characters: \"" + card + "\"", 0, 0);
    }
    return cards;
}

void install(int inp, const std::vector<std::string>& cards, const std::string& target)
{
    const int unit = io::free_unit(60);
    try {
        // <job>.zam replaces an earlier one only once it is complete.
        io::open_unit(unit, target, io::Status::Renew);
        for (const std::string& card : cards)
            io::write_line(unit, card);
        io::sync_unit(unit);
        io::close_unit(unit);
    } catch (const io::IoError& failure) {
        io::close_unit(unit, true);
        fatalerr(1, label, std::string("Unable to write the converted deck: ") + failure.what(), 0, 0);
    }
    // The working copy holds the converted deck and nothing after it.
    io::rewind_unit(inp);
    for (const std::string& card : cards)
        io::write_line(inp, card);
    io::end_file(inp);
    io::rewind_unit(inp);
}

} // namespace

void convinp(int inp, std::string_view input)
{
    Deck deck(inp);
    bool conv = false;
    for (const std::string& line : deck.lines())
        conv = conv || conv_line(line);
    const std::optional<std::size_t> route = route_line(deck.lines());
    if (!route)
        return;

    const std::string target = driver_text::param_text("jobname") + ".zam";
    std::error_code error;
    if (!input.empty() && std::filesystem::equivalent(std::string(input), target, error))
        fatalerr(1, label, "The input file would be overwritten by the converted deck " + target, 0, 0);

    Foreign foreign = read_foreign(deck, *route);
    const std::vector<std::string> cards = converted_deck(std::move(foreign));
    install(inp, cards, target);
    if (!conv)
        return;
    const int iout = igetival("iout");
    io::write_line(iout, " The input converter found the CONV keyword");
    io::write_line(iout, " Only input conversion was done, ZAM input is in " + target);
    progexit(0);
}

} // namespace zam
