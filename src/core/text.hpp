// Text helpers on fixed-length, blank-padded texts, shared by the whole
// program, and the job-name area from which job files are named.
//
// A count n means the first n characters of the text; a count beyond the
// text's length is taken as its length. Positions and lengths are 1-based
// character counts as in the report layouts. Only the letters A-Z and a-z
// are case-converted; every other byte passes unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Job name from the input file name: leading and trailing blanks go, the
// last extension of the file part is dropped, a directory part stays
// ("dir/mol.inp" gives "dir/mol"). Only the first 256 characters of the
// trimmed path count. A path that leaves no file name ("", "dir/",
// "dir/.inp") is fatal: "Empty basename: ".
std::string Basename(std::string_view path);

// Whether two words differ by one letter: one missing, one extra, one
// changed, or two neighbours exchanged (a misspelt word of a deck).
bool one_edit_apart(std::string_view a, std::string_view b);

// The text without its trailing blanks (the value of a fixed-width field).
std::string trimmed(std::string_view text);
// The text without its leading and trailing blanks.
std::string stripped(std::string_view text);

// Position of the last non-blank among the first n characters; 0 when they
// are all blank or n <= 0. nblen2 is the same routine under its second name.
std::int64_t nblen(std::string_view text, std::int64_t n);
std::int64_t nblen2(std::string_view text, std::int64_t n);

// Moves the first n characters left over their leading blanks and returns
// n minus the count of leading blanks (0 when all blank or n <= 0). The
// characters behind the moved part keep their old values: the caller takes
// the first `length` characters.
std::int64_t leftjust(std::string& text, std::int64_t n);

// Blanks every character from n back to the last "/" (which stays, as does
// everything before it); without a "/" the first n characters become blanks.
void dirpart(std::string& text, std::int64_t n);

void upcase(std::string& text, std::int64_t n);
void lowcase(std::string& text, std::int64_t n);
void lowcase2(std::string& text, std::int64_t n);
void blankstr(std::string& text, std::int64_t n);

// result (a field of result.size() characters) := a without leading blanks,
// followed by the first nb characters of b, so that at most `maximum`
// characters are used (a maximum beyond the field is taken as the field);
// returns the position of the last non-blank character of result.
std::int64_t joinstr(std::string_view a, std::int64_t maximum, std::string_view b, std::int64_t nb, std::string& result);

// Copies the deck from the input unit's position to its end onto the output
// unit: lines beginning with "!" or "?" are left out, the rest lose an
// unquoted "!" comment and trailing blanks; one empty line follows the last.
// Neither unit is rewound or closed.
void echoinp(int input_unit, int output_unit);
// The same rules for one line (its first `length` characters), written on unit.
void echoline(std::string_view line, std::int64_t length, int unit);
// The same rules for one line, returned: false for a line that is a comment
// as a whole.
bool strip_comment(std::string_view line, std::string& copy);

// An input line is read as its first `columns` columns; text beyond them
// would be dropped without a word and the run would compute something else
// than was asked for. Such a line is fatal (under `label`), the line quoted.
void check_line_columns(std::string_view line, std::size_t columns, std::string_view label);

// Module-wide job-name area: the job name as 256 blank-padded characters and
// the count of them that form <job> in job-file names (none when negative).
// The card loop fills it together with the named text `jobname`.
struct JobNameArea {
    std::string name = std::string(256, ' ');
    std::int64_t length = 0;
};
JobNameArea& jobnam();
// Stores a job name (cut to 256 characters) and its trimmed length.
void setjobnam(std::string_view name);
// <job><ext> from the job-name area, e.g. jobfile(".control").
std::string jobfile(std::string_view ext);

} // namespace zam
