// Options, commands and orbital lists.
#include "zamgrid/input.hpp"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zamgrid {

namespace {

// Holds the settings of a run in one table shared by the whole program and turns lines of words
// into changes to that table and a queue of commands. A line is split by read_cmdline;
// parse_options then writes values into the table, and parse_commands copies command entries with
// their argument words. Both parsers lower-case the words in place, which report_unknown_words
// relies on, since it compares them as they stand. The box and grid functions exchange their
// numbers through the same table, while select_mos works from the molecule and a list text alone.
std::array<OptionRecord, 25> make_options()
{
    // The three helpers fill the one value field that belongs to the type letter and leave the
    // others zero or empty, so opt_d of an integer option gives 0.0.
    auto d = [](const char* name, double v) { return OptionRecord{name, 'd', 0, v, {}}; };
    auto i = [](const char* name, int v) { return OptionRecord{name, 'i', v, 0.0, {}}; };
    auto c = [](const char* name, const char* v) { return OptionRecord{name, 'c', 0, 0.0, v}; };
    // The count must agree with the array size of 25: with fewer entries the array would end in
    // records without a name.
    return {d("-xs", 0.0), d("-ys", 0.0), d("-zs", 0.0), d("-xl", 0.0), d("-yl", 0.0), d("-zl", 0.0),
            i("-xp", 30), i("-yp", 30), i("-zp", 30), d("-memmax", 400.0), d("-thresh", 1.0e-6),
            d("-moacc", 1.0e-6), i("-numt", -4), c("-base", ""), c("-path", "."), i("-banner", 0),
            i("-force", 0), i("-fgrid", 1), d("-xr", 0.5), d("-yr", 0.5), d("-zr", 0.5),
            OptionRecord{"-point", 'l', 0, 0.0, {}}, d("-px", 0.0), d("-py", 0.0), d("-pz", 0.0)};
}

std::array<OptionRecord, 25> options = make_options();

// The number after a name tells how many following words belong to the command. The position in
// this table is the command number that add_exeq takes, and the argument places stay empty here
// because entries are copied from it.
const std::array<ExeqEntry, 14> commands{{{"-end", 0, {}},
                                          {"-ep", 0, {}},
                                          {"-den", 0, {}},
                                          {"-dena", 0, {}},
                                          {"-denb", 0, {}},
                                          {"-spin", 0, {}},
                                          {"-moa", 1, {}},
                                          {"-mob", 1, {}},
                                          {"-loa", 1, {}},
                                          {"-lob", 1, {}},
                                          {"-nos", 1, {}},
                                          {"-partd", 3, {}},
                                          {"-parts", 3, {}},
                                          {"-chelp", 0, {}}}};

} // namespace

std::array<OptionRecord, 25>& option_table()
{
    return options;
}

// Assigns over the existing records, so references obtained from option() or opt_c() stay valid
// but show the default values afterwards.
void reset_options()
{
    options = make_options();
}

// Searches by exact, case-sensitive comparison and returns the record itself, so that writing
// through the reference changes the setting for all later readers.
OptionRecord& option(std::string_view name)
{
    for (OptionRecord& record : options)
        if (record.name == name)
            return record;
    // A string_view need not end in a null character, hence the explicit length in the format.
    std::fprintf(stdout, "Input option: no option %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort(); // a name of the program's own code
}

double opt_d(std::string_view name)
{
    return option(name).dvalue;
}

int opt_i(std::string_view name)
{
    return option(name).ivalue;
}

// The reference points into the table: a later set_option on the same record changes the text
// behind it, so copy it if the old value is still needed.
const std::string& opt_c(std::string_view name)
{
    return option(name).cvalue;
}

const std::array<ExeqEntry, 14>& command_table()
{
    return commands;
}

// Changes the letters A to Z in place whatever the locale, and returns the same word so that calls
// can be nested.
std::string& lower_case(std::string& word)
{
    for (char& ch : word)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return word;
}

// Leaves used untouched when there is no digit, so callers start it at 0. On success it counts the
// characters consumed, blanks and sign included: " -12x" gives -12 with used at 4.
std::optional<int> read_int(std::string_view text, std::size_t& used)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const std::size_t digits = at;
    long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Stops growing at INT_MAX + 1, so the product cannot overflow however many digits follow.
        // The extra one lets a negative number reach INT_MIN: "99999999999" ends as 2147483647 and
        // "-99999999999" as -2147483648.
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
        ++at;
    }
    if (at == digits)
        return std::nullopt;
    used = at;
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int leading_int(std::string_view text)
{
    std::size_t used = 0;
    return read_int(text, used).value_or(0);
}

// Separates a text such as "0" from one such as "abc", for which leading_double gives the same 0.
bool starts_with_number(std::string_view text)
{
    const std::string copy(text);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end != copy.c_str();
}

// Blanks before the number are accepted but nothing may follow it: " 12" passes, while "12 " and
// "12a" do not.
bool whole_int(std::string_view text)
{
    std::size_t used = 0;
    return read_int(text, used).has_value() && used == text.size();
}

double leading_double(std::string_view text)
{
    // strtod reads up to a null character, which a string_view does not promise, so it works on a
    // copy.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() ? 0.0 : v;
}

// The type letter of the record decides how the value word is read. Text that is not a number
// still stores 0 and returns true after a notice; false means that the record was not changed.
bool set_option(OptionRecord& record, const std::string* value)
{
    // Handled before the null test because a toggle needs no value word: naming it twice brings it
    // back to where it was.
    if (record.type == 'l') {
        record.ivalue = record.ivalue == 0 ? 1 : 0;
        return true;
    }
    // A valued option without its value word keeps its value.
    if (value == nullptr)
        return false;
    switch (record.type) {
    case 'c': {
        // The base name has the smaller room, 256 characters against 259 for other text. A longer
        // value is refused whole rather than cut.
        const std::size_t room = record.name == "-base" ? max_base_name : max_text_value;
        if (value->size() > room) {
            fmt::print("Input set_option: value of {} longer than {} characters, not taken\n", record.name, room);
            return false;
        }
        record.cvalue = *value;
        return true;
    }
    case 'd': {
        const double v = leading_double(*value);
        if (v == 0.0 && !starts_with_number(*value))
            fmt::print("Input set_option: {} expects a number, not {}: 0 taken\n", record.name, *value);
        record.dvalue = v;
        return true;
    }
    default: {
        std::size_t used = 0;
        const std::optional<int> v = read_int(*value, used);
        if (!v)
            fmt::print("Input set_option: {} expects a whole number, not {}: 0 taken\n", record.name, *value);
        record.ivalue = v.value_or(0);
        return true;
    }
    }
}

// Returns 1 as soon as one word names an option, even if set_option then refuses the value. Words
// that are no option are passed over without a notice.
int parse_options(std::vector<std::string>& words)
{
    int matched = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        lower_case(words[i]);
        for (OptionRecord& record : options)
            if (record.name == words[i]) {
                // The value is copied into the record before the loop reaches that word and
                // lower-cases it, so a path or base name keeps its capitals in the table.
                set_option(record, i + 1 < words.size() ? &words[i + 1] : nullptr);
                matched = 1;
                break;
            }
    }
    return matched;
}

// Works in two passes: the first marks names together with the words they claim, the second
// reports what is left. For "-xp 40 foo" the words -xp and 40 are marked, foo is reported and the
// result is 1.
int report_unknown_words(const std::vector<std::string>& words, std::size_t first)
{
    const std::size_t n = words.size();
    std::vector<bool> known(n, false);
    for (std::size_t i = first; i < n; ++i) {
        for (const OptionRecord& record : options)
            if (record.name == words[i]) {
                known[i] = true;
                // A toggle claims no following word, so in "-point 1" the 1 remains unknown and
                // gets the extra hint below.
                if (record.type != 'l' && i + 1 < n)
                    known[i + 1] = true;
            }
        for (const ExeqEntry& command : commands)
            if (command.name == words[i]) {
                known[i] = true;
                // The bound on i + k lets a command at the end of the line have fewer words than
                // it asks for.
                for (std::size_t k = 1; k <= static_cast<std::size_t>(command.nargs) && i + k < n; ++k)
                    known[i + k] = true;
            }
    }
    int unknown = 0;
    const auto is_flag = [](const std::string& word) {
        return std::any_of(options.begin(), options.end(),
                           [&](const OptionRecord& record) { return record.type == 'l' && record.name == word; });
    };
    for (std::size_t i = first; i < n; ++i)
        if (!known[i]) {
            fmt::print("Input: {} is neither an option nor a command: skipped\n", words[i]);
            // A value after a flag is the likeliest slip: the flag is on by
            // its word alone.
            if (i > first && is_flag(words[i - 1]))
                fmt::print("(the flag {} takes no value: give {} alone)\n", words[i - 1], words[i - 1]);
            ++unknown;
        }
    return unknown;
}

void strip_carriage_returns(std::vector<std::string>& words)
{
    // Characters go first and empty words second, so a word made of nothing but a carriage return
    // disappears as well.
    for (std::string& word : words)
        std::erase(word, '\r');
    std::erase_if(words, [](const std::string& word) { return word.empty(); });
}

// The command number is used as an index without a check and must lie within the command table.
// Word pointers beyond the command's count are ignored, and a null one within it leaves that
// argument empty.
void add_exeq(CommandQueue& queue, int command, const std::string* w1, const std::string* w2,
              const std::string* w3)
{
    // A copy of the table entry, so the arguments filled in below do not reach the table or other
    // queued commands.
    ExeqEntry entry = commands[static_cast<std::size_t>(command)];
    const std::string* given[3] = {w1, w2, w3};
    for (int k = 0; k < entry.nargs; ++k)
        if (given[k] != nullptr)
            entry.args[static_cast<std::size_t>(k)] = *given[k];
    queue.push_back(std::move(entry));
}

// Keeps the commands in the order of the words, repeats included. Words matching no command are
// skipped silently.
CommandQueue parse_commands(std::vector<std::string>& words)
{
    CommandQueue queue;
    const std::size_t n = words.size();
    for (std::size_t i = 0; i < n; ++i) {
        lower_case(words[i]);
        for (std::size_t c = 0; c < commands.size(); ++c)
            if (commands[c].name == words[i]) {
                // Hands over up to three following words whatever the command, since add_exeq
                // takes as many as it needs. They are copied before the loop lower-cases them, so
                // arguments keep their case.
                add_exeq(queue, static_cast<int>(c), i + 1 < n ? &words[i + 1] : nullptr,
                         i + 2 < n ? &words[i + 2] : nullptr, i + 3 < n ? &words[i + 3] : nullptr);
                break;
            }
    }
    return queue;
}

std::vector<std::string> read_cmdline(std::FILE* in)
{
    std::string line;
    // Covers a call after the end was already met, so that a caller looping over lines still
    // receives an -end command.
    if (std::feof(in) || std::ferror(in)) {
        line = " -end";
    } else {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, in) != nullptr)
            line = buffer;
        const std::size_t newline = line.find('\n');
        // The newline becomes a blank, which the splitting below treats as a separator; otherwise
        // it would stick to the last word.
        if (newline != std::string::npos)
            line[newline] = ' ';
        // A last line without a newline sets the end mark during its own read, so its words and
        // the -end come back together.
        if (std::feof(in) || std::ferror(in))
            line += " -end";
    }
    // A line typed on another system ends in a carriage return, which must
    // not become part of its last word.
    std::erase(line, '\r');
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

std::optional<std::string> private_directory(const std::string& directory)
{
    struct stat info {};
    // A path that cannot be examined, is no directory or is closed to group and others is returned
    // unchanged. An empty path fails in stat as well, so the call to back() below always has a
    // character to look at.
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return directory;
    std::string own = directory;
    if (own.back() != '/')
        own += '/';
    // For a shared /tmp and user number 1000 the result is /tmp/zam-1000, so users of the same
    // scratch directory do not collide.
    own += "zam-" + std::to_string(::geteuid());
    // An existing entry is accepted at this point because an earlier run may have made it; whether
    // it is a directory of this user is settled below.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        fmt::print("Input scratch_path: cannot create the private scratch directory {}: {}\n", own,
                   std::strerror(errno));
        return std::nullopt;
    }
    // O_NOFOLLOW refuses a link in the last part of the path and O_DIRECTORY refuses other kinds
    // of file. Owner and mode are then examined through the descriptor, so they concern the very
    // object that was opened.
    const int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fmt::print("Input scratch_path: cannot use the private scratch directory {}: {}\n", own, std::strerror(errno));
        return std::nullopt;
    }
    const bool owned = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    // The mode is changed only after ownership is established and only when it is not exactly
    // 0700, the special bits included in the comparison.
    const bool private_mode = owned && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!owned) {
        fmt::print("Input scratch_path: the scratch directory {} belongs to another user\n", own);
        return std::nullopt;
    }
    if (!private_mode) {
        fmt::print("Input scratch_path: cannot make the scratch directory {} private\n", own);
        return std::nullopt;
    }
    return own;
}

// On false the caller's directory is left as it was.
bool scratch_path(std::string& directory)
{
    const char* scratch = std::getenv("ZAM_SCRDIR");
    // An unset, empty or overlong variable (256 characters or more) is passed over, and the
    // caller's own directory is used with its slash added.
    if (scratch != nullptr && *scratch != '\0' && std::string_view(scratch).size() < 256) {
        // Others may write to a shared scratch directory: a name planted
        // there must not decide where a grid file goes.
        const std::optional<std::string> own = private_directory(scratch);
        if (!own)
            return false;
        directory = *own;
    }
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return true;
}

// Entry k - 1 of the result belongs to orbital k, and the length is the size of the set, so
// unselected orbitals hold 0.
std::optional<std::vector<double>> select_mos(const Molecule& molecule, const std::string* list, int type,
                                              bool negate)
{
    const AvailFlags flags = molecule.avail ? *molecule.avail : AvailFlags{};
    const OrbitalSet* set = nullptr;
    int on = 0;
    const char* what = "";
    switch (type) {
    case 1: set = molecule.mo_alpha.get(), on = flags.moa, what = "Alpha Orbitals"; break;
    case -1: set = molecule.mo_beta.get(), on = flags.mob, what = "Beta Orbitals"; break;
    case 2: set = molecule.lo_alpha.get(), on = flags.loa, what = "Localized Alpha Orbitals"; break;
    case -2: set = molecule.lo_beta.get(), on = flags.lob, what = "Localized Beta Orbitals"; break;
    case 0: set = molecule.natural.get(), on = flags.nos, what = "Natural Orbitals"; break;
    default:
        fmt::print("Zamgrid select_mos; orbital type {} not supported\n", type);
        return std::nullopt;
    }
    if (!on || set == nullptr) {
        fmt::print("{} not available for current molecule\n", what);
        return std::nullopt;
    }
    const int n = set->norb;
    // Without a list, natural orbitals are all taken, as their occupations do the weighting; other
    // sets are taken up to the electron count of their spin.
    const int m = type == 0 ? n : (type > 0 ? molecule.nalpha : molecule.nbeta);
    std::vector<double> weight(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    auto value = [&](int k) {
        // The energy field of a natural set serves as its occupations. If the file gave none, the
        // weight is 0 instead of a read past the end.
        return type == 0 ? (k - 1 < static_cast<int>(set->energy.size()) ? set->energy[k - 1] : 0.0) : 1.0;
    };
    if (list == nullptr) {
        for (int k = 1; k <= std::min(m, n); ++k)
            weight[k - 1] = value(k);
    } else {
        std::size_t at = 0;
        // The comparison includes the size itself so that a last item is handled like the others;
        // at then moves beyond the size and ends the loop.
        while (at <= list->size()) {
            std::size_t comma = list->find(',', at);
            if (comma == std::string::npos)
                comma = list->size();
            const std::string_view item(list->data() + at, comma - at);
            at = comma + 1;
            if (item.empty())
                continue;
            std::optional<int> lo, hi;
            std::size_t used = 0;
            // Four forms are understood: "4" is one orbital, "-4" means 1 to 4, "7-" means 7 to
            // the end of the set, and "3-5" is a closed range.
            if (item.find('-') == std::string_view::npos) {
                lo = hi = read_int(item, used);
            } else if (item.front() == '-') {
                lo = 1;
                hi = read_int(item.substr(1), used);
            } else if (item.back() == '-') {
                lo = read_int(item, used);
                hi = n;
            } else {
                lo = read_int(item, used);
                if (lo && used < item.size() && item[used] == '-') {
                    std::size_t more = 0;
                    hi = read_int(item.substr(used + 1), more);
                }
            }
            // Unreadable items, numbers below 1 and reversed ranges such as "5-3" are dropped
            // without a notice, and the rest of the list still counts.
            if (!lo || !hi || *lo < 1 || *hi < *lo)
                continue;
            // Weights are assigned, not added, so an orbital named twice, as in "2,1-3", counts
            // once. With 10 orbitals "8-12" sets 8 to 10, and the notice below names 11.
            for (int k = *lo; k <= std::min(*hi, n); ++k)
                weight[k - 1] = value(k);
            // One notice for the numbers of the item beyond the set.
            if (*hi > n)
                fmt::print("Zamgrid select_mos; mo no. {} cannot be included in the list\n", std::max(*lo, n + 1));
        }
    }
    for (double& w : weight) {
        // Tiny occupations become exact zeros. The later tests for zero keep negation from
        // producing -0; an occupied orbital of a closed shell, negated, ends at -2.
        if (std::fabs(w) < 1.0e-7)
            w = 0.0;
        if (negate && w != 0.0)
            w = -w;
        if (molecule.closed && w != 0.0)
            w *= 2.0;
    }
    return weight;
}

// Overwrites the six box options from the extent of the atoms, so box values parsed before this
// call are lost.
void default_box(const Molecule& molecule)
{
    double lo[3] = {1.0e10, 1.0e10, 1.0e10};
    double hi[3] = {-1.0e10, -1.0e10, -1.0e10};
    for (const Atom& atom : molecule.atoms) {
        const double xyz[3] = {atom.x, atom.y, atom.z};
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], xyz[c]);
            hi[c] = std::max(hi[c], xyz[c]);
        }
    }
    const char* start[3] = {"-xs", "-ys", "-zs"};
    const char* length[3] = {"-xl", "-yl", "-zl"};
    for (int c = 0; c < 3; ++c) {
        // A margin of 5.7 goes on both sides: atoms from -1 to 2 give a start of -6.7 and a length
        // of 14.4.
        option(start[c]).dvalue = lo[c] - 5.7;
        option(length[c]).dvalue = (hi[c] + 5.7) - (lo[c] - 5.7);
    }
}

// Reads the table at the moment of the call, so options changed later need a new call.
GridParams grid_params()
{
    GridParams g;
    if (opt_i("-point") == 0) {
        const char* start[3] = {"-xs", "-ys", "-zs"};
        const char* length[3] = {"-xl", "-yl", "-zl"};
        const char* step[3] = {"-xr", "-yr", "-zr"};
        const char* points[3] = {"-xp", "-yp", "-zp"};
        for (int c = 0; c < 3; ++c) {
            // The options describe a box by start and length, the result by centre and half
            // length: start -6.7 and length 14.4 become centre 0.5 and half 7.2.
            g.centre[c] = opt_d(start[c]) + opt_d(length[c]) / 2.0;
            g.half[c] = opt_d(length[c]) / 2.0;
            g.step[c] = opt_d(step[c]);
            g.points[c] = opt_i(points[c]);
        }
    } else {
        // In point mode the box, step and count options play no part. Three points at a step of
        // 0.5 span exactly twice the half length around the given point.
        g.centre = {opt_d("-px"), opt_d("-py"), opt_d("-pz")};
        g.half = {0.5, 0.5, 0.5};
        g.step = {0.5, 0.5, 0.5};
        g.points = {3, 3, 3};
    }
    return g;
}

} // namespace zamgrid
