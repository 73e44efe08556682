// The command language of zamgrid: the option table that holds every
// setting of a run, the command table, the parsers that turn a line of
// words into option values and a queue of commands, the reader of
// standard-input lines, the grid-file directory, the default box and the
// orbital lists of the density commands.
#pragma once

#include "zamgrid/molecule.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zamgrid {

struct OptionRecord {
    std::string name;
    char type = 'd'; // 'c' text, 'd' real, 'i' integer, 'l' toggle
    std::int32_t ivalue = 0;
    double dvalue = 0.0;
    std::string cvalue;
};

// Room of a text value, and of the base name of the grid files.
inline constexpr std::size_t max_text_value = 259;
inline constexpr std::size_t max_base_name = 256;

std::array<OptionRecord, 25>& option_table();
// Restores the defaults (the box values become 0 until default_box).
void reset_options();
OptionRecord& option(std::string_view name);
double opt_d(std::string_view name);
int opt_i(std::string_view name);
const std::string& opt_c(std::string_view name);

struct ExeqEntry {
    std::string name;
    int nargs = 0;
    std::array<std::string, 3> args;
};
const std::array<ExeqEntry, 14>& command_table();
using CommandQueue = std::deque<ExeqEntry>;

std::string& lower_case(std::string& word);
// False, keeping the value, for a text longer than its place (a notice
// says so).
bool set_option(OptionRecord& record, const std::string* value);
int parse_options(std::vector<std::string>& words);
CommandQueue parse_commands(std::vector<std::string>& words);
void add_exeq(CommandQueue& queue, int command, const std::string* w1, const std::string* w2,
              const std::string* w3);
// One line of standard input (at most 255 characters; the rest comes with
// the next call) split at blanks; " -end" is appended at the end of input.
std::vector<std::string> read_cmdline(std::FILE* in);
// The directory becomes $ZAM_SCRDIR (when set), or zam-<uid> inside it,
// made owner-only, when others may write to it; a '/' is appended. False,
// after a notice, when that private directory cannot be used.
bool scratch_path(std::string& directory);
// The private directory of this user for a directory others may write to
// (the directory itself otherwise); none, after a notice, when it is a
// link, another user's or cannot be made.
std::optional<std::string> private_directory(const std::string& directory);
// Warns of every word from `first` on that is neither an option, a
// command nor the value or argument word of one; returns their count.
int report_unknown_words(const std::vector<std::string>& words, std::size_t first);
// Carriage returns belong to no word (lines typed on another system).
void strip_carriage_returns(std::vector<std::string>& words);

// The decimal integer at the start of the text (blanks skipped, optional
// sign), as the C library reads it with "%d"; none when there is no digit.
std::optional<int> read_int(std::string_view text, std::size_t& used);
// True when the whole text is one decimal integer.
bool whole_int(std::string_view text);
// True when the text begins with a floating-point number.
bool starts_with_number(std::string_view text);
// 0 when the text does not begin with a number.
int leading_int(std::string_view text);
double leading_double(std::string_view text);

// A weight per orbital of the set (1, or the occupation of a natural
// orbital) for the occupied orbitals or the orbitals of the list; doubled
// for a closed shell, negated when asked. None, after a notice, when the
// set is not available.
std::optional<std::vector<double>> select_mos(const Molecule& molecule, const std::string* list, int type,
                                              bool negate);

void default_box(const Molecule& molecule);
struct GridParams {
    std::array<double, 3> centre{}, half{}, step{};
    std::array<int, 3> points{};
};
GridParams grid_params();

} // namespace zamgrid
