// Classic edit descriptors: the field notation in which every report line and
// job file of the program is laid out, e.g. (A8,2X,3F20.14), with the output
// and input rules of the classic scientific runtimes. Nobody counts blanks by
// hand; they call fstr / format_records, or the single edits below.
//
// Output descriptors: Iw Iw.m I0 Fw.d F0.d Ew.d Ew.dEe Dw.d ESw.d ESw.dEe
// Gw.d Gw.dEe Aw A Lw nX (X alone = 1X) Tn TLn TRn '...' "..." (a doubled
// quote inside stands for one) / r/ : kP SP SS S BN BZ, repeat counts rI5,
// r(...) and nested groups. Commas separate items; they may be left out only
// around / and : and after kP. Blanks outside literals are insignificant.
//
// Conventions worth knowing:
// - A field too narrow for its value is all asterisks.
// - Reals are rounded correctly from the exact binary value, ties to even.
// - A negative value that rounds to zero keeps its sign ("-0.00"), so does -0.
// - F drops the optional leading zero of a value below one when the field has
//   no room for it (F4.3 of 0.5 is ".500"); F0.d never writes it.
// - E/D with an exponent above 99 drop the letter ("0.1000+101"); above 999 the
//   field is asterisks. Ew.dEe writes exactly e exponent digits.
// - kP stays in force for the rest of the format (also after reversion); it
//   multiplies F output by 10^k, shifts the E/D mantissa, and leaves ES and
//   the fixed form of G alone.
// - NaN prints as "NaN", infinities as "Infinity" or "Inf" with their sign,
//   right-aligned, whichever fits.
// - Positioning (X, TR, T past the end) writes nothing by itself: blanks
//   appear only when something is written further right, so a trailing 2X
//   does not lengthen a record.
// - BN and BZ are accepted and ignored: input always ignores embedded blanks.
// - G takes any kind of value: integers as Iw, logicals as Lw, texts as Aw.
//
// Limits that turn a broken format into a FormatError instead of a runaway:
// numbers in a format are at most 1,000,000; a record is at most 16 MiB; and
// execution may not take more than a million edits without using a value
// (read_formatted: a million edits and fields for the line).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zam::io {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One value for a data edit descriptor. Texts are copied, so a value may
// outlive the string it was made from.
class FmtValue {
public:
    FmtValue(int v) : value_(static_cast<long long>(v)) {}
    FmtValue(long v) : value_(static_cast<long long>(v)) {}
    FmtValue(long long v) : value_(v) {}
    FmtValue(unsigned v) : value_(static_cast<long long>(v)) {}
    FmtValue(unsigned long v);  // FormatError above the largest long long
    FmtValue(double v) : value_(v) {}
    FmtValue(bool v) : value_(v) {}
    FmtValue(const char* s);  // FormatError for a null pointer
    FmtValue(std::string_view s) : value_(std::string(s)) {}
    FmtValue(const std::string& s) : value_(s) {}

    bool is_int() const noexcept { return value_.index() == 0; }
    bool is_real() const noexcept { return value_.index() == 1; }
    bool is_logical() const noexcept { return value_.index() == 2; }
    bool is_text() const noexcept { return value_.index() == 3; }

    // Each accessor throws FormatError when the value is of another kind; there
    // is no conversion between kinds.
    long long as_int() const;
    double as_real() const;
    bool as_logical() const;
    std::string_view as_text() const;

    // "integer", "real", "logical" or "text", for messages.
    std::string_view kind_name() const noexcept;

private:
    std::variant<long long, double, bool, std::string> value_;
};

// Applies a classic format to the values and returns one string per output
// record. '/' starts a new record. When the values outlast the format, it is
// re-used (format reversion) from the left parenthesis of the last top-level
// group, with that group's repeat count, or from the start when there is no
// group, on a new record. Output stops at the first data descriptor (or ':')
// that finds no value left, or at the end of the format; literals, positioning
// and '/' before that point are still carried out. A value of the wrong kind
// for its descriptor, a malformed format, and values left over that no data
// descriptor can take all throw FormatError.
std::vector<std::string> format_records(std::string_view fmt, std::span<const FmtValue> values);

namespace detail {
std::string join_records(const std::vector<std::string>& records);
}

// The records of format_records joined with '\n' (no '\n' after the last).
template <class... A>
std::string fstr(std::string_view fmt, const A&... a)
{
    const std::array<FmtValue, sizeof...(A)> values{FmtValue(a)...};
    return detail::join_records(format_records(fmt, values));
}

// Single edits, with the rules above (no scale factor, no forced '+').
// A width of 0 for I and F means as few characters as needed. Arguments out of
// range (negative width, d below 0, an E/D/G width of 0, Iw.m with m > w, a
// width above 1,000,000) throw FormatError.
std::string edit_i(long long v, int w, int m = -1);  // Iw / Iw.m
std::string edit_f(double v, int w, int d);           // Fw.d
std::string edit_e(double v, int w, int d, int e = 0, char letter = 'E');  // Ew.d, Ew.dEe; letter 'D' for Dw.d
std::string edit_es(double v, int w, int d, int e = 0);  // ESw.d, ESw.dEe
std::string edit_g(double v, int w, int d);              // Gw.d (d >= 1)
std::string edit_a(std::string_view s, int w = -1);      // Aw: cut to w, or right-aligned behind blanks; w < 0: the whole text
std::string edit_l(bool v, int w);                       // Lw (w >= 1)
// Iw for a count that must stay readable: widened to its digits where Iw
// would show asterisks (a work-array length of ten digits in an I9 field).
std::string edit_count(long long v, int w);

// List-directed (free-format) output, the one convention of this program:
// one record that begins with one blank; the items follow in order, each
// after one blank, except that a text directly after a text follows it with
// nothing between. Texts are written as they are, integers with as few digits
// as needed (I0), logicals as T or F, and reals as 1PE24.16E3: 17 significant
// digits, enough to read the same double back, always with the letter E and
// three exponent digits, right-aligned in 24 columns. The values
// "Level shift=", 0.001, "iter", 3 give the record
//   " Level shift=  1.0000000000000000E-003 iter 3".
std::string list_directed(std::span<const FmtValue> values);

// ---- Input ----

// Fw.d / Ew.d / Dw.d input field: blanks anywhere are ignored; an empty or
// blank field reads 0; without a decimal point the last d digits are
// decimals (F10.4 of "1234567" is 123.4567); the exponent may be written
// 1.0E-3, 1.0D-3 or 1.0-3 (letters in either case). Anything else, a lone sign
// or point, NaN, Infinity, or a value beyond the double range is nullopt; a
// value below the smallest double reads 0.
std::optional<double> read_real_field(std::string_view field, int d);

// Iw input field: blanks ignored, blank field reads 0, nullopt for anything
// that is not an integer in the range of long long.
std::optional<long long> read_int_field(std::string_view field);

// List-directed input: splits a line into value tokens. Values are separated
// by blanks (or tabs) and/or one comma; two commas with only blanks between
// them, or a comma at the start, enclose a null value, returned as an empty
// token; a comma at the end of the line is just a separator. "/" ends the
// list. r*value stands for r copies of value and r* for r null values (r a
// positive integer; other forms, and counts that would take the line past
// 1,000,000 tokens, stay one token, which then reads as no number). A value in quotes ('...' or "...", doubled quote
// inside) is one token, returned without its quotes.
std::vector<std::string> split_list(std::string_view line);

// List-directed real: 1.5, -2, .5, 1.0D-3, 1.e5, 3E+2, 1.0d0, 1.0-3; blanks
// around the token are ignored. Anything else (also NaN, Infinity and values
// beyond the double range) is nullopt, never a silent 0.
std::optional<double> parse_real(std::string_view token);

// List-directed integer: optional sign and digits; blanks around are ignored.
std::optional<long long> parse_int(std::string_view token);

// Reads the fixed-column fields of one line by a format such as
// "(A8,2X,3F20.14)": one value per data descriptor, in one pass over the
// format (no reversion). The line is padded with blanks as needed, so missing
// numeric fields read 0. Literals, X, TR, TL and T move the column; kP applies
// to reals without an exponent. I gives an integer, F/E/D/ES/G a real, L a
// logical (optional '.', then T or F), Aw a text of w characters and A the
// rest of the line. nullopt when a field is malformed. A format error, a
// field width of 0, or '/' (there is only one line) throw FormatError.
std::optional<std::vector<FmtValue>> read_formatted(std::string_view line, std::string_view fmt);

}  // namespace zam::io
