// Classic edit descriptors: parsing of format texts, the output edit of each
// descriptor, format execution with records and reversion, and fixed-column
// and list-directed input. Holds no state between calls.
#include "core/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zam::io {

namespace {

// Upper limit for each number in a format text. It keeps the casts to int, and sums such as
// decimals plus scale factor, far from overflow.
constexpr long long kMaxFormatNumber = 1'000'000;
constexpr std::size_t kMaxRecordLength = std::size_t{1} << 24;
// Limit on work done without using a value in output, and on all edits for one line in input. It
// stops formats whose nested repeat counts multiply into practically endless loops.
constexpr long long kMaxIdleSteps = 1'000'000;
constexpr long long kMaxListRepeat = 1'000'000;

// Exact decimal expansion of any double fits in this many significant digits
// (the longest, of the smallest subnormals, has 767).
constexpr int kExactDigits = 800;

// ---------------------------------------------------------------------------
// Digits of a double

// Characters for std::to_chars: on the stack for the usual few dozen digits,
// on the heap only when a caller asks for hundreds of decimals.
class CharBuffer {
public:
    // Hands out room for n characters. The span is valid only until the next call or the end of
    // the buffer, and views made from it, such as Scientific::digits, share that limit.
    std::span<char> room(std::size_t n)
    {
        if (n <= local_.size())
            return {local_.data(), n};
        heap_.resize(n);
        return {heap_.data(), n};
    }

private:
    std::array<char, 400> local_;
    std::string heap_;
};

// |x| in scientific form rounded to `precision` digits after the point:
// digits d1 d2 ... (precision + 1 of them) and the exponent of d1.
struct Scientific {
    // Points into the buffer given to scientific_digits, or into the caller's string of zeros in
    // edit_exp_mode. Whoever holds a Scientific must keep that storage alive.
    std::string_view digits;
    int exponent = 0;
};

// Needs a finite ax that is not negative: a sign or a text such as inf would break the fixed
// layout assumed below.
Scientific scientific_digits(double ax, int precision, CharBuffer& buffer)
{
    // Besides the decimals the text needs one digit, the point, the letter e, a sign and up to
    // three exponent digits, so 16 spare characters are enough.
    const auto out = buffer.room(static_cast<std::size_t>(precision) + 16);
    const auto result = std::to_chars(out.data(), out.data() + out.size(), ax, std::chars_format::scientific, precision);
    char* const end = result.ptr;
    // Layout: d[.ddd]e±xx. Move the leading digit next to the decimals so that
    // all digits are contiguous.
    char* const e_pos = std::find(out.data(), end, 'e');
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over and a minus is
    // left in the text.
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), end, exponent);
    if (precision == 0)
        return {std::string_view(out.data(), 1), exponent};
    // Overwrites the point with the leading digit. For 1500 with precision 2 the text 1.50e+03
    // becomes 1150e+03, and the view from the second character on is 150 with exponent 3.
    out[1] = out[0];
    return {std::string_view(out.data() + 1, static_cast<std::size_t>(e_pos - out.data() - 1)), exponent};
}

// Adds one unit in the last place, carrying through nines: 199 becomes 200. If all digits were
// nines the string grows by one, so 99 becomes 100.
void increment_digits(std::string& digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

// round(|x| * 10^ndec) as a decimal digit string without leading zeros ("0"
// for zero), rounded correctly from the exact binary value, ties to even.
std::string scaled_integer_digits(double ax, int ndec, CharBuffer& buffer)
{
    std::string digits;
    if (ndec >= 0) {
        // The largest double has 309 digits before the point, so 330 beyond the decimals covers
        // those and the point.
        const auto out = buffer.room(static_cast<std::size_t>(ndec) + 330);
        const auto result = std::to_chars(out.data(), out.data() + out.size(), ax, std::chars_format::fixed, ndec);
        digits.reserve(static_cast<std::size_t>(result.ptr - out.data()));
        for (const char* p = out.data(); p != result.ptr; ++p)
            if (*p != '.')
                digits.push_back(*p);
    }
    else {
        // Rounding left of the units digit (negative scale factor): round the
        // exact expansion by hand.
        const Scientific exact = scientific_digits(ax, kExactDigits, buffer);
        // For 1350 and ndec -2 the exponent is 3, so keep is 3 - 2 + 1 = 2: the digits 13 stay and
        // 50 is dropped.
        const long long keep = static_cast<long long>(exact.exponent) + ndec + 1;  // digits left of the rounding point
        if (keep <= 0) {
            digits = "0";
            // Only a value of at least half a rounding unit can round up; that
            // needs the first dropped digit to be its leading digit.
            if (keep == 0) {
                // The result is 0 or 1 here. With ndec -2, 51 rounds to 1, while 50 is an exact
                // tie and goes to the even 0.
                const char first = exact.digits[0];
                const bool rest_nonzero = exact.digits.find_first_not_of('0', 1) != std::string_view::npos;
                if (first > '5' || (first == '5' && rest_nonzero))
                    digits = "1";
            }
        }
        else {
            digits.assign(exact.digits.substr(0, static_cast<std::size_t>(keep)));
            const std::string_view dropped = exact.digits.substr(static_cast<std::size_t>(keep));
            const char first = dropped.empty() ? '0' : dropped[0];
            const bool rest_nonzero = dropped.size() > 1 && dropped.find_first_not_of('0', 1) != std::string_view::npos;
            const bool odd = ((digits.back() - '0') & 1) != 0;
            // A tie goes to the even neighbour: for ndec -2, 1250 gives 12 because 2 is even, and
            // 1350 gives 14 because 3 is odd.
            if (first > '5' || (first == '5' && (rest_nonzero || odd)))
                increment_digits(digits);
        }
    }
    // Small values come with zeros in front, for example 005 for 0.05 with two decimals.
    // fixed_body counts digits to place the point, so these must go; one zero stays for zero
    // itself.
    const auto first_nonzero = digits.find_first_not_of('0');
    if (first_nonzero == std::string::npos)
        return "0";
    digits.erase(0, first_nonzero);
    return digits;
}

// ---------------------------------------------------------------------------
// Output edits

struct EditMode {
    // Settings that a format changes as it runs. The direct edit functions pass a default
    // EditMode, so no scale factor or plus sign reaches them.
    int scale = 0;      // kP
    bool plus = false;  // SP
};

std::string asterisks(int w)
{
    return std::string(static_cast<std::size_t>(w), '*');
}

// Right-aligns a body in w columns; w == 0 keeps the body as it is.
std::string fit(std::string_view body, int w)
{
    if (w == 0)
        return std::string(body);
    if (body.size() > static_cast<std::size_t>(w))
        return asterisks(w);
    std::string field(static_cast<std::size_t>(w) - body.size(), ' ');
    field.append(body);
    return field;
}

std::string_view sign_of(bool negative, bool plus)
{
    return negative ? "-" : (plus ? "+" : "");
}

// Shared range test of the edits. min_w is 0 where a minimal-width field is allowed (F and I) and
// 1 elsewhere.
void check_width(int w, int min_w, std::string_view descriptor)
{
    if (w < min_w || w > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor {}: width {} out of range", descriptor, w));
}

void check_decimals(int d, std::string_view descriptor)
{
    if (d < 0 || d > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor {}: {} digits out of range", descriptor, d));
}

// NaN and infinities for F, E, D, ES and G; nullopt for a finite value.
std::optional<std::string> edit_special(double v, int w, bool plus)
{
    // NaN carries no sign, even under SP. Widths 1 and 2 cannot hold it and fill with asterisks.
    if (std::isnan(v))
        return w == 0 || w >= 3 ? fit("NaN", w) : asterisks(w);
    if (!std::isinf(v))
        return std::nullopt;
    const std::string_view sign = sign_of(v < 0, plus);
    const auto width = static_cast<std::size_t>(w);
    if (w == 0)
        return fmt::format("{}Inf", sign);
    // The long word is used only when it fits together with its sign. Under SP a width of 8 is one
    // short for +Infinity and shows +Inf after four blanks.
    if (width >= sign.size() + 8)
        return fit(fmt::format("{}Infinity", sign), w);
    if (width >= sign.size() + 3)
        return fit(fmt::format("{}Inf", sign), w);
    return asterisks(w);
}

// The F field of a finite value, or nullopt when it does not fit in w.
std::optional<std::string> fixed_body(double v, int w, int d, int scale, bool plus)
{
    CharBuffer buffer;
    // The scale factor simply adds to the decimals, so under 2P the value 0.5 prints as 50. The
    // returned digits are an integer without a point; the point is put back below.
    const std::string digits = scaled_integer_digits(std::fabs(v), d + scale, buffer);
    const auto decimals = static_cast<std::size_t>(d);

    // The sign comes from the sign bit, not from the rounded digits, so -0.0 and small negative
    // values that round to zero keep their minus.
    std::string body(sign_of(std::signbit(v), plus));
    std::string_view int_part;
    std::string fraction;
    if (digits.size() > decimals || (d == 0)) {
        // The last d digits are the fraction. 3.14159 with d = 2 arrives as 314 and splits into 3
        // and 14.
        int_part = std::string_view(digits).substr(0, digits.size() - decimals);
        fraction = digits.substr(digits.size() - decimals);
    }
    else {
        // Too few digits to reach the point, so zeros fill the gap. 0.05 with d = 2 arrives as 5
        // and becomes the fraction 05.
        fraction.assign(decimals - digits.size(), '0');
        fraction += digits;
    }
    const std::size_t needed = body.size() + int_part.size() + 1 + decimals;
    // The zero in front of the point is optional: written when there is room,
    // never in a minimal-width field.
    if (int_part.empty() && w > 0 && needed < static_cast<std::size_t>(w))
        int_part = "0";
    body += int_part;
    body += '.';
    body += fraction;
    if (w > 0 && body.size() > static_cast<std::size_t>(w))
        return std::nullopt;
    return fit(body, w);
}

// Tries in turn a NaN or infinity, the fixed field and, when that does not fit, a field of
// asterisks. With w = 0 the field always fits.
std::string edit_f_mode(double v, int w, int d, const EditMode& mode)
{
    check_width(w, 0, "F");
    check_decimals(d, "F");
    if (auto special = edit_special(v, w, mode.plus))
        return *special;
    if (auto field = fixed_body(v, w, d, mode.scale, mode.plus))
        return *field;
    return asterisks(w);
}

// E, D (scientific = false) and ES (scientific = true).
std::string edit_exp_mode(double v, int w, int d, int e, char letter, bool scientific, const EditMode& mode)
{
    const std::string_view descriptor = scientific ? "ES" : (letter == 'D' ? "D" : "E");
    check_width(w, 1, descriptor);
    check_decimals(d, descriptor);
    if (e < 0 || e > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor {}: exponent width {} out of range", descriptor, e));
    // ES behaves like a scale factor of 1, with one digit before the point, and ignores the one
    // set by kP.
    const int k = scientific ? 1 : mode.scale;
    // Significant digits shown: d + k for k <= 0 (zeros after the point),
    // d + 1 for k > 0. Outside -d < k < d + 2 there is no valid layout.
    if (!scientific && (k <= -d || k >= d + 2))
        throw FormatError(fmt::format("scale factor {}P out of range for {}{}.{}", k, letter, w, d));
    // Must come before the digits are taken, since scientific_digits cannot deal with NaN or
    // infinity. The range checks above still apply to such values.
    if (auto special = edit_special(v, w, mode.plus))
        return *special;

    // For d = 4, k = -1 keeps 3 digits behind one zero, k = 0 keeps 4, and k = 1 keeps 5, one of
    // them before the point. Rounding happens once, at exactly this count.
    const int nsig = scientific ? d + 1 : (k <= 0 ? d + k : d + 1);
    const double ax = std::fabs(v);
    CharBuffer buffer;
    std::string zeros;
    Scientific digits;
    long long exponent = 0;
    // Zero has no leading digit to take an exponent from, so its digits are filled in by hand and
    // the exponent stays 0 whatever the scale factor.
    if (ax == 0.0) {
        zeros.assign(static_cast<std::size_t>(nsig), '0');
        digits.digits = zeros;
    }
    else {
        digits = scientific_digits(ax, nsig - 1, buffer);
        // E shows 0.ddd x 10^(x + 1) shifted by k; ES shows d.ddd x 10^x.
        exponent = scientific ? digits.exponent : static_cast<long long>(digits.exponent) + 1 - k;
    }

    std::string body(sign_of(std::signbit(v), mode.plus));
    bool optional_zero = false;
    // 1250 with d = 4 gives .1250E+04 for k = 0 and .0125E+05 for k = -1. In both cases the
    // integer part is empty, so a zero may be added once the length is known.
    if (k <= 0) {
        optional_zero = true;
        body += '.';
        body.append(static_cast<std::size_t>(-k), '0');
        body += digits.digits;
    }
    else {
        // The first k digits go before the point. 1250 with d = 4 and k = 1 gives 1.2500E+03. The
        // range check on k ensures that there are enough digits.
        body += digits.digits.substr(0, static_cast<std::size_t>(k));
        body += '.';
        body += digits.digits.substr(static_cast<std::size_t>(k));
    }

    const long long magnitude = exponent < 0 ? -exponent : exponent;
    const char exp_sign = exponent < 0 ? '-' : '+';
    // Without a stated exponent width the exponent part always takes four columns: E+05 with the
    // letter, or +105 without it once three digits are needed.
    if (e == 0) {
        if (magnitude <= 99)
            body += fmt::format("{}{}{:02d}", letter, exp_sign, magnitude);
        else if (magnitude <= 999)
            body += fmt::format("{}{:03d}", exp_sign, magnitude);
        else
            return asterisks(w);
    }
    else {
        const std::string exp_digits = fmt::format("{:0{}d}", magnitude, e);
        // The exponent width is a fixed number of digits, zero-filled. An exponent of 100 does not
        // fit in two, and the whole field turns to asterisks.
        if (exp_digits.size() > static_cast<std::size_t>(e))
            return asterisks(w);
        body += letter;
        body += exp_sign;
        body += exp_digits;
    }

    // Only spare room is used for the zero, so it never causes an overflow. Searching for the
    // point puts the zero after a sign.
    if (optional_zero && body.size() < static_cast<std::size_t>(w)) {
        const std::size_t point = body.find('.');
        body.insert(point, 1, '0');
    }
    return fit(body, w);
}

// Chooses between the fixed and the exponent form by the size of the value, and leaves the actual
// editing to fixed_body or edit_exp_mode.
std::string edit_g_mode(double v, int w, int d, int e, const EditMode& mode)
{
    check_width(w, 1, "G");
    if (d < 1 || d > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor G{}.{}: a real needs at least one digit", w, d));
    if (e < 0 || e > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor G: exponent width {} out of range", e));
    if (auto special = edit_special(v, w, mode.plus))
        return *special;

    // Fixed form when the value rounded to d significant digits lies in
    // [0.1, 10^d): F(w-n).(d-e0) followed by n blanks; the scale factor does
    // not apply to it.
    const int blanks = e == 0 ? 4 : e + 2;
    std::optional<int> fixed_decimals;
    const double ax = std::fabs(v);
    if (ax == 0.0) {
        // Zero counts as one digit before the point, leaving d - 1 decimals.
        fixed_decimals = d - 1;
    }
    else {
        CharBuffer buffer;
        // Taken from the rounded digits, because rounding can move the value up a decade. 9.96
        // with d = 2 rounds to 10, so e0 is 2 and the field has no decimals.
        const int e0 = scientific_digits(ax, d - 1, buffer).exponent + 1;
        if (e0 >= 0 && e0 <= d)
            fixed_decimals = d - e0;
    }
    if (!fixed_decimals)
        return edit_exp_mode(v, w, d, e, 'E', false, mode);
    // With so few columns nothing is left for the number once the trailing blanks are set aside.
    if (w - blanks < 1)
        return asterisks(w);
    auto field = fixed_body(v, w - blanks, *fixed_decimals, 0, mode.plus);
    if (!field)
        return asterisks(w);
    // The blanks stand where an exponent would be, so that both forms line up in a column. For
    // 12.5 under G10.3, e0 is 2 and one decimal is left: 12.5 in six columns, then four blanks.
    field->append(static_cast<std::size_t>(blanks), ' ');
    return *field;
}

// m is the least number of digits, filled with zeros, and a negative m means that none was given.
// 7 under I5.3 gives two blanks and 007.
std::string edit_i_mode(long long v, int w, int m, const EditMode& mode)
{
    check_width(w, 0, "I");
    if (m > kMaxFormatNumber || (w > 0 && m > w))
        throw FormatError(fmt::format("edit descriptor I{}.{}: minimum digits out of range", w, m));
    // Negated as an unsigned number, since the most negative long long has no positive counterpart
    // and a signed negation would overflow.
    const unsigned long long magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude);
    std::string_view digits(text.data(), static_cast<std::size_t>(result.ptr - text.data()));
    // Iw.0 of zero shows no digit at all.
    if (m == 0 && v == 0)
        digits = {};

    std::string body(sign_of(v < 0, mode.plus));
    if (m > 0 && digits.size() < static_cast<std::size_t>(m))
        body.append(static_cast<std::size_t>(m) - digits.size(), '0');
    body += digits;
    // A minimal-width field is never empty (I0.0 of zero is one blank).
    if (w == 0 && body.empty())
        return " ";
    return fit(body, w);
}

std::string edit_l_mode(bool v, int w)
{
    check_width(w, 1, "L");
    return fit(v ? "T" : "F", w);
}

// A negative w means no width, and the text passes unchanged. Otherwise the field has exactly w
// bytes: abcde gives abc for w = 3 and gets two blanks in front for w = 7.
std::string edit_a_text(std::string_view s, int w)
{
    if (w > kMaxFormatNumber)
        throw FormatError(fmt::format("edit descriptor A{}: width out of range", w));
    if (w < 0)
        return std::string(s);
    // Output rule: a long text keeps its first w characters.
    if (s.size() >= static_cast<std::size_t>(w))
        return std::string(s.substr(0, static_cast<std::size_t>(w)));
    std::string field(static_cast<std::size_t>(w) - s.size(), ' ');
    field.append(s);
    return field;
}

// ---------------------------------------------------------------------------
// Format texts

enum class Op : std::uint8_t {
    I,
    F,
    E,
    D,
    ES,
    G,
    A,
    L,
    X,  // also TR
    T,
    TL,
    Literal,
    Slash,
    Colon,
    Scale,
    SignPlus,
    SignDefault,
    Blank,  // BN, BZ: accepted, no effect
    GroupOpen,
    GroupClose,
    End,
};

// Tells the edits that take a value from those that only place text or change settings.
// format_records decides by it when to draw a value, and edit_value must handle every Op listed
// here.
bool is_data(Op op)
{
    switch (op) {
    case Op::I:
    case Op::F:
    case Op::E:
    case Op::D:
    case Op::ES:
    case Op::G:
    case Op::A:
    case Op::L:
        return true;
    default:
        return false;
    }
}

// One step of a parsed format. The meaning of w and d depends on op, so read them only after op
// has been looked at.
struct Item {
    Op op = Op::End;
    int repeat = 1;
    int w = 0;   // width; -1 for A without one; n of nX/Tn/TLn/TRn; k of kP
    int d = 0;   // decimals, or m of Iw.m (-1 when absent)
    int e = 0;   // exponent digits of Ew.dEe (0 when absent)
    std::size_t source_begin = 0, source_end = 0;  // descriptor text, for messages
    std::string text;  // literal
};

struct ParsedFormat {
    std::vector<Item> items;     // ends with Op::End
    // Index of the GroupOpen of the last group directly inside the outer parentheses, or 0 without
    // one. For (I3,2(F6.2)) it is 1, so a second record repeats the group with its count of 2, and
    // not the I3.
    std::size_t reversion = 0;   // where format reversion restarts
};

// Turns a format text into a flat list of items in a single pass. Blanks outside literals do not
// matter and letters may be in either case. Every error is thrown as a FormatError giving the
// position.
class FormatParser {
public:
    explicit FormatParser(std::string_view fmt) : fmt_(fmt) {}

    ParsedFormat parse()
    {
        skip_blanks();
        if (at_end() || fmt_[pos_] != '(')
            fail("a format must begin with '('");
        ++pos_;
        ParsedFormat parsed;
        std::size_t depth = 0;  // open groups inside the outer parentheses
        // What came last decides whether a comma was needed before the next item.
        enum class Prev { Open, Comma, Item, Break, Scale } prev = Prev::Open;
        std::optional<std::size_t> last_top_group;

        for (;;) {
            skip_blanks();
            if (at_end())
                fail("missing ')'");
            const std::size_t start = pos_;
            const char c = fmt_[pos_];

            if (c == ',') {
                if (prev == Prev::Open || prev == Prev::Comma)
                    fail("empty item");
                ++pos_;
                prev = Prev::Comma;
                continue;
            }
            if (c == ')') {
                if (prev == Prev::Comma)
                    fail("empty item before ')'");
                ++pos_;
                // At depth 0 this is the outer parenthesis, and only blanks may follow it. The
                // test for an empty group comes later, so the format () is accepted.
                if (depth == 0) {
                    skip_blanks();
                    if (!at_end())
                        fail("text after the closing ')'");
                    break;
                }
                if (prev == Prev::Open)
                    fail("empty group");
                --depth;
                emit(parsed, Op::GroupClose, start);
                prev = Prev::Item;
                continue;
            }
            // Handled ahead of the separator check, because a slash or colon is itself a separator
            // and may follow an item directly.
            if (c == '/' || c == ':') {
                ++pos_;
                emit(parsed, c == '/' ? Op::Slash : Op::Colon, start);
                prev = Prev::Break;
                continue;
            }

            // Every other item needs a separator before it.
            if (prev == Prev::Item)
                fail("missing ','");

            if (c == '\'' || c == '"') {
                if (prev == Prev::Scale)
                    fail("missing ',' after the scale factor");
                std::string text = read_literal();
                emit(parsed, Op::Literal, start).text = std::move(text);
                prev = Prev::Item;
                continue;
            }

            // Optional number: a repeat count, the n of nX, or the k of kP.
            std::optional<long long> number;
            bool negative = false;
            // The sign is taken before the letter is known. It is refused further down unless a P
            // follows the number.
            if (c == '+' || c == '-') {
                negative = c == '-';
                ++pos_;
                skip_blanks();
                if (at_end() || !is_digit(fmt_[pos_]))
                    fail("sign without a number");
            }
            if (!at_end() && is_digit(fmt_[pos_]))
                number = read_number();
            skip_blanks();
            if (at_end())
                fail("missing ')'");
            const char letter = upper(fmt_[pos_]);

            // Placed before the checks on signs and zero, because -2P and 0P are valid here and
            // nowhere else.
            if (letter == 'P') {
                if (!number)
                    fail("scale factor without a number");
                ++pos_;
                const long long k = negative ? -*number : *number;
                emit(parsed, Op::Scale, start).w = static_cast<int>(k);
                prev = Prev::Scale;
                continue;
            }
            if (negative || (c == '+'))
                fail("a sign belongs only to a scale factor");
            // A scale factor may run straight into a real descriptor, also one with a repeat count
            // as in 1P2F8.3. Anything else needs a comma after it.
            if (prev == Prev::Scale && !(letter == 'F' || letter == 'E' || letter == 'D' || letter == 'G'))
                fail("missing ',' after the scale factor");
            if (number && *number == 0)
                fail("a repeat count or position must be positive");

            if (letter == '(') {
                ++pos_;
                // Overwritten by each further group at depth 0 and left alone by nested ones, so
                // the last such group remains for reversion.
                if (depth == 0)
                    last_top_group = parsed.items.size();
                ++depth;
                // Here the number is how many times the group runs, which step_group counts down.
                emit(parsed, Op::GroupOpen, start).repeat = static_cast<int>(number.value_or(1));
                prev = Prev::Open;
                continue;
            }
            // Only a slash with a count, as in 2/, arrives here; a bare one was dealt with above.
            if (letter == '/') {
                ++pos_;
                emit(parsed, Op::Slash, start).repeat = static_cast<int>(number.value_or(1));
                prev = Prev::Break;
                continue;
            }
            if (letter == 'X') {
                ++pos_;
                emit(parsed, Op::X, start).w = static_cast<int>(number.value_or(1));
                prev = Prev::Item;
                continue;
            }

            Item item;
            item.repeat = static_cast<int>(number.value_or(1));
            const bool may_repeat = parse_descriptor(letter, item);
            // Found out only after the descriptor has been read, since the letter decides whether
            // a count is allowed. 3T5, for example, is refused.
            if (number && !may_repeat)
                fail("this item takes no repeat count");
            item.source_begin = start;
            item.source_end = pos_;
            parsed.items.push_back(std::move(item));
            prev = Prev::Item;
        }

        // The terminator is always present, so the loops that run the items need no bounds check.
        emit(parsed, Op::End, fmt_.size());
        parsed.reversion = last_top_group.value_or(0);
        return parsed;
    }

private:
    [[noreturn]] void fail(std::string_view what) const
    {
        // Positions are counted from 1. At the end of the text the position is one past the last
        // character.
        throw FormatError(fmt::format("format {}: {} at position {}", fmt_, what, std::min(pos_, fmt_.size()) + 1));
    }

    // Appends an item whose text runs from start to the current position.
    Item& emit(ParsedFormat& parsed, Op op, std::size_t start) const
    {
        Item& item = parsed.items.emplace_back();
        item.op = op;
        item.source_begin = start;
        item.source_end = std::max(start, pos_);
        return item;
    }

    bool at_end() const { return pos_ >= fmt_.size(); }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

    void skip_blanks()
    {
        while (!at_end() && (fmt_[pos_] == ' ' || fmt_[pos_] == '\t'))
            ++pos_;
    }

    // Unsigned number; blanks between its digits are insignificant.
    long long read_number()
    {
        long long value = 0;
        skip_blanks();
        if (at_end() || !is_digit(fmt_[pos_]))
            fail("number expected");
        while (!at_end() && is_digit(fmt_[pos_])) {
            value = value * 10 + (fmt_[pos_] - '0');
            // Checked at every digit, so even a very long row of digits cannot overflow the value.
            if (value > kMaxFormatNumber)
                fail("number too large");
            ++pos_;
            skip_blanks();
        }
        return value;
    }

    std::optional<long long> read_optional_number()
    {
        skip_blanks();
        if (!at_end() && is_digit(fmt_[pos_]))
            return read_number();
        return std::nullopt;
    }

    // Steps past c when it comes next and otherwise leaves the letter unread, though blanks before
    // it are skipped either way. c must be given in upper case.
    bool next_is(char c)
    {
        skip_blanks();
        if (!at_end() && upper(fmt_[pos_]) == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::string read_literal()
    {
        const char quote = fmt_[pos_++];
        std::string text;
        for (;;) {
            if (at_end())
                fail("unterminated literal");
            const char c = fmt_[pos_++];
            if (c == quote) {
                // A doubled quote stands for one quote inside the text: 'it''s' reads as it's.
                // Blanks are kept, since nothing here skips them.
                if (!at_end() && fmt_[pos_] == quote) {
                    text.push_back(quote);
                    ++pos_;
                    continue;
                }
                return text;
            }
            text.push_back(c);
        }
    }

    // Parses the descriptor that starts with `letter` at pos_; returns whether
    // it accepts a repeat count.
    bool parse_descriptor(char letter, Item& item)
    {
        ++pos_;
        switch (letter) {
        case 'I': {
            item.op = Op::I;
            item.w = static_cast<int>(read_number());
            item.d = next_is('.') ? static_cast<int>(read_number()) : -1;
            // The width 0 is exempt: a minimal-width field grows to hold the digits asked for.
            if (item.w > 0 && item.d > item.w)
                fail("minimum digits larger than the width");
            return true;
        }
        case 'F':
            item.op = Op::F;
            item.w = static_cast<int>(read_number());
            if (!next_is('.'))
                fail("'.' expected");
            item.d = static_cast<int>(read_number());
            return true;
        case 'E':
        case 'D':
        case 'G': {
            item.op = letter == 'E' ? Op::E : (letter == 'D' ? Op::D : Op::G);
            // ES has to be recognised before the width is read. The E tested for after the
            // decimals is a different one, which introduces the exponent width.
            if (letter == 'E' && next_is('S'))
                item.op = Op::ES;
            item.w = static_cast<int>(read_number());
            if (item.w == 0)
                fail("positive width required");
            if (!next_is('.'))
                fail("'.' expected");
            item.d = static_cast<int>(read_number());
            // D takes no exponent width, so an E after it is left unread and reported as a missing
            // comma.
            if (item.op != Op::D && next_is('E')) {
                item.e = static_cast<int>(read_number());
                if (item.e == 0)
                    fail("exponent width must be positive");
            }
            return true;
        }
        case 'A': {
            item.op = Op::A;
            const auto w = read_optional_number();
            item.w = w ? static_cast<int>(*w) : -1;
            if (item.w == 0)
                fail("positive width required");
            return true;
        }
        case 'L':
            item.op = Op::L;
            item.w = static_cast<int>(read_number());
            if (item.w == 0)
                fail("positive width required");
            return true;
        case 'T':
            // TR is stored as X because both just move right. L and R are tried first, and a plain
            // T is what remains.
            item.op = next_is('L') ? Op::TL : (next_is('R') ? Op::X : Op::T);
            item.w = static_cast<int>(read_number());
            if (item.w == 0)
                fail("a position must be positive");
            return false;
        case 'S':
            // SS and a bare S mean the same, so a second S is consumed if present and otherwise
            // ignored.
            item.op = next_is('P') ? Op::SignPlus : Op::SignDefault;
            if (item.op == Op::SignDefault)
                next_is('S');
            return false;
        case 'B':
            item.op = Op::Blank;
            if (!next_is('N') && !next_is('Z'))
                fail("BN or BZ expected");
            return false;
        default:
            // Steps back so that the message names the letter itself and gives its position.
            --pos_;
            fail(fmt::format("unknown edit descriptor '{}'", fmt_[pos_]));
        }
    }

    std::string_view fmt_;
    std::size_t pos_ = 0;
};

ParsedFormat parse_format(std::string_view fmt)
{
    return FormatParser(fmt).parse();
}

// ---------------------------------------------------------------------------
// Format execution

class RecordWriter {
public:
    void put(std::string_view s)
    {
        const std::size_t end = pos_ + s.size();
        if (end > kMaxRecordLength)
            throw FormatError("format record longer than 16 MiB");
        // Fills the columns skipped by earlier positioning, and only now that something is
        // written. A trailing X therefore adds no blanks to the record.
        if (pos_ > record_.size())
            record_.resize(pos_, ' ');
        // Replaces what lies under s and appends the rest. Writing XY at column 3 of abcdef gives
        // abXYef; at the end of the record nothing is replaced.
        record_.replace(pos_, std::min(s.size(), record_.size() - pos_), s);
        pos_ = end;
    }

    // Positioning alone writes nothing; see put().
    void move_right(long long n)
    {
        if (pos_ + static_cast<std::size_t>(n) > kMaxRecordLength)
            throw FormatError("format record longer than 16 MiB");
        pos_ += static_cast<std::size_t>(n);
    }
    // Stops at the first column, so moving left past the start is no error.
    void move_left(long long n) { pos_ = static_cast<std::size_t>(std::max(0LL, static_cast<long long>(pos_) - n)); }
    void move_to(long long column)
    {
        // Columns in a format count from 1, so T1 leaves the position at 0.
        pos_ = 0;
        move_right(column - 1);
    }

    void new_record()
    {
        records_.push_back(std::move(record_));
        // A moved-from string may hold anything, so it is cleared explicitly before the next
        // record starts.
        record_.clear();
        pos_ = 0;
    }

    std::vector<std::string> finish()
    {
        // The record in progress is closed even when empty, so the result has at least one record.
        // The writer is spent after this call.
        new_record();
        return std::move(records_);
    }

private:
    std::vector<std::string> records_;
    std::string record_;
    std::size_t pos_ = 0;
};

std::string_view source_of(std::string_view fmt, const Item& item)
{
    return fmt.substr(item.source_begin, item.source_end - item.source_begin);
}

// Applies one data descriptor to one value. A value of the wrong kind is an error naming the
// descriptor and the value's number, counted from 1; nothing is converted.
std::string edit_value(std::string_view fmt, const Item& item, const FmtValue& value, std::size_t index, const EditMode& mode)
{
    const auto wrong_kind = [&](std::string_view wanted) {
        return FormatError(fmt::format("format {}: {} needs {} value, value {} is {}", fmt, source_of(fmt, item), wanted, index + 1,
                                       value.kind_name()));
    };
    switch (item.op) {
    case Op::I:
        if (!value.is_int())
            throw wrong_kind("an integer");
        return edit_i_mode(value.as_int(), item.w, item.d, mode);
    case Op::F:
        if (!value.is_real())
            throw wrong_kind("a real");
        return edit_f_mode(value.as_real(), item.w, item.d, mode);
    case Op::E:
    case Op::D:
    case Op::ES:
        if (!value.is_real())
            throw wrong_kind("a real");
        // The range of the scale factor depends on the decimals, which the parser does not
        // compare, so the edit can still throw. The format text is added to the message here.
        try {
            return edit_exp_mode(value.as_real(), item.w, item.d, item.e, item.op == Op::D ? 'D' : 'E', item.op == Op::ES, mode);
        }
        catch (const FormatError& error) {
            throw FormatError(fmt::format("format {}: {}", fmt, error.what()));
        }
    case Op::G:
        // G takes its form from the kind of the value. For integers, logicals and texts only the
        // width matters; decimals and exponent width apply to reals.
        if (value.is_int())
            return edit_i_mode(value.as_int(), item.w, -1, mode);
        if (value.is_logical())
            return edit_l_mode(value.as_logical(), item.w);
        if (value.is_text())
            return edit_a_text(value.as_text(), item.w);
        try {
            return edit_g_mode(value.as_real(), item.w, item.d, item.e, mode);
        }
        catch (const FormatError& error) {
            throw FormatError(fmt::format("format {}: {}", fmt, error.what()));
        }
    case Op::A:
        if (!value.is_text())
            throw wrong_kind("a text");
        return edit_a_text(value.as_text(), item.w);
    case Op::L:
        if (!value.is_logical())
            throw wrong_kind("a logical");
        return edit_l_mode(value.as_logical(), item.w);
    default:
        throw FormatError("internal: not a data edit descriptor");
    }
}

// One open group: the index of its GroupOpen and the passes left, counting the current one.
struct GroupFrame {
    std::size_t open;
    int left;
};

// Steps through groups: returns the next item index after a GroupOpen or
// GroupClose at pc.
std::size_t step_group(const std::vector<Item>& items, std::size_t pc, std::vector<GroupFrame>& stack)
{
    if (items[pc].op == Op::GroupOpen) {
        stack.push_back({pc, items[pc].repeat});
        return pc + 1;
    }
    GroupFrame& frame = stack.back();
    // Goes back to the item after the GroupOpen, so that no second frame is pushed. For 3(I2) left
    // starts at 3, the first two closes repeat the group and the third one leaves it.
    if (--frame.left > 0)
        return frame.open + 1;
    stack.pop_back();
    return pc + 1;
}

// ---------------------------------------------------------------------------
// Input fields

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A real written as in F input, without blanks. Without a point the last
// `implied` digits are decimals; without an exponent the value is divided by
// 10^scale (kP on input). An empty text is not a number here.
std::optional<double> parse_real_text(std::string_view s, int implied, int scale)
{
    std::size_t i = 0;
    bool negative = false;
    // The sign is kept apart to the end, so that -0 and negative values that underflow come out as
    // -0.0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::string mantissa;
    std::size_t fraction_digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            mantissa.push_back(s[i]);
            if (point)
                ++fraction_digits;
        }
        else if (s[i] == '.' && !point) {
            point = true;
        }
        else {
            break;
        }
    }
    if (mantissa.empty())
        return std::nullopt;

    bool has_exponent = false;
    long long exponent = 0;
    if (i < s.size()) {
        const char c = s[i];
        // The letter may be left out when the exponent has a sign, so 1.5+3 reads as 1500.
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D')
            ++i;
        else if (c != '+' && c != '-')
            return std::nullopt;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            exp_negative = s[i++] == '-';
        if (i == s.size())
            return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!is_digit(s[i]))
                return std::nullopt;
            // Saturate: anything this large over- or underflows anyway.
            exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
        }
        if (exp_negative)
            exponent = -exponent;
        has_exponent = true;
    }

    // A written point overrides the implied decimals. 1234 with implied 2 gets the power -2 and
    // reads as 12.34, whereas 12.5 gets -1 from its own single decimal.
    long long power = exponent - static_cast<long long>(point ? fraction_digits : static_cast<std::size_t>(implied));
    if (!has_exponent)
        power -= scale;
    // Leading zeros go so that the length of the mantissa reflects its size, which the range test
    // below relies on. A mantissa of zeros only is zero whatever its exponent.
    const auto first_nonzero = mantissa.find_first_not_of('0');
    if (first_nonzero == std::string::npos)
        return negative ? -0.0 : 0.0;
    mantissa.erase(0, first_nonzero);

    const std::string text = fmt::format("{}e{}", mantissa, power);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Below the smallest subnormal reads as zero; beyond the largest double
        // is no number.
        if (static_cast<long long>(mantissa.size()) + power > 0)
            return std::nullopt;
        value = 0.0;
    }
    else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string without_blanks(std::string_view field)
{
    std::string packed;
    packed.reserve(field.size());
    for (const char c : field)
        if (!is_blank(c))
            packed.push_back(c);
    return packed;
}

// Blanks are dropped wherever they stand, so 1 2.5 reads as 12.5, and a field of blanks is zero.
std::optional<double> read_real_scaled(std::string_view field, int d, int scale)
{
    const std::string packed = without_blanks(field);
    if (packed.empty())
        return 0.0;
    return parse_real_text(packed, d, scale);
}

std::optional<long long> parse_int_text(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // This check leaves overflow as the only way for from_chars to fail, and also refuses a second
    // sign.
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
        return std::nullopt;
    unsigned long long magnitude = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (result.ec != std::errc())
        return std::nullopt;
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (negative) {
        if (magnitude > max + 1)
            return std::nullopt;
        // The most negative value is returned directly, because its magnitude does not fit in a
        // long long and could not be negated.
        return magnitude == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    if (magnitude > max)
        return std::nullopt;
    return static_cast<long long>(magnitude);
}

// Only the first letter after an optional point counts, so T, .TRUE. and true all read as true.
// Unlike the numeric fields, a blank field is no value and gives nullopt.
std::optional<bool> read_logical_field(std::string_view field)
{
    std::string_view s = trim_blanks(field);
    if (!s.empty() && s.front() == '.')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    if (s.front() == 'T' || s.front() == 't')
        return true;
    if (s.front() == 'F' || s.front() == 'f')
        return false;
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// FmtValue

FmtValue::FmtValue(unsigned long v)
{
    // Values are held as signed long long, so the upper half of the unsigned range is refused
    // instead of turning negative.
    if (v > static_cast<unsigned long>(std::numeric_limits<long long>::max()))
        throw FormatError(fmt::format("integer {} too large for formatted output", v));
    value_ = static_cast<long long>(v);
}

FmtValue::FmtValue(const char* s)
{
    // Tested first because building a std::string from a null pointer is undefined.
    if (s == nullptr)
        throw FormatError("null text given for formatted output");
    value_ = std::string(s);
}

long long FmtValue::as_int() const
{
    if (!is_int())
        throw FormatError(fmt::format("{} value used as an integer", kind_name()));
    return std::get<long long>(value_);
}

double FmtValue::as_real() const
{
    if (!is_real())
        throw FormatError(fmt::format("{} value used as a real", kind_name()));
    return std::get<double>(value_);
}

bool FmtValue::as_logical() const
{
    if (!is_logical())
        throw FormatError(fmt::format("{} value used as a logical", kind_name()));
    return std::get<bool>(value_);
}

std::string_view FmtValue::as_text() const
{
    if (!is_text())
        throw FormatError(fmt::format("{} value used as a text", kind_name()));
    return std::get<std::string>(value_);
}

std::string_view FmtValue::kind_name() const noexcept
{
    // The indices follow the order of the alternatives in value_. Reordering them would make the
    // names wrong without an error from the compiler.
    switch (value_.index()) {
    case 0:
        return "integer";
    case 1:
        return "real";
    case 2:
        return "logical";
    default:
        return "text";
    }
}

// ---------------------------------------------------------------------------
// Output

std::vector<std::string> format_records(std::string_view fmt, std::span<const FmtValue> values)
{
    const ParsedFormat parsed = parse_format(fmt);
    const std::vector<Item>& items = parsed.items;
    RecordWriter out;
    // Kept for the whole call and not reset when the format starts over, so a scale factor or SP
    // stays in force in later records until another item changes it.
    EditMode mode;
    std::vector<GroupFrame> stack;
    std::size_t next_value = 0;
    bool used_value_this_pass = false;
    // Set back to 0 by each data item, so long outputs are not limited as long as they keep using
    // values.
    long long idle_steps = 0;
    std::size_t pc = 0;

    // Every edit that uses no value counts against the limit, each new record
    // of r/ included.
    const auto count_idle = [&](long long steps) {
        idle_steps += steps;
        if (idle_steps > kMaxIdleSteps)
            throw FormatError(fmt::format("format {}: more than {} edits without a value", fmt, kMaxIdleSteps));
    };

    for (;;) {
        count_idle(1);
        const Item& item = items[pc];
        if (is_data(item.op)) {
            for (int r = 0; r < item.repeat; ++r) {
                // Output ends at the first data descriptor without a value, after the literals
                // before it. One value 5 under (I3,' x',I3) gives two blanks, 5 and then x.
                if (next_value == values.size())
                    return out.finish();
                out.put(edit_value(fmt, item, values[next_value], next_value, mode));
                ++next_value;
            }
            used_value_this_pass = true;
            idle_steps = 0;
            ++pc;
            continue;
        }
        switch (item.op) {
        case Op::GroupOpen:
        case Op::GroupClose:
            pc = step_group(items, pc, stack);
            continue;
        case Op::End:
            // With values left the format reverts: a new record begins and the items run again
            // from the reversion point.
            if (next_value == values.size())
                return out.finish();
            // Without this check a format that cannot take the remaining
            // values would be re-used for ever.
            if (!used_value_this_pass)
                throw FormatError(fmt::format("format {}: {} values left over and no data edit descriptor to take them", fmt,
                                              values.size() - next_value));
            used_value_this_pass = false;
            out.new_record();
            stack.clear();
            pc = parsed.reversion;
            continue;
        case Op::Literal:
            out.put(item.text);
            break;
        case Op::Slash:
            // The step for this item was counted at the top of the loop, so only the others are
            // added. Counting first stops an excessive run before its records are created.
            count_idle(item.repeat - 1);
            for (int r = 0; r < item.repeat; ++r)
                out.new_record();
            break;
        case Op::Colon:
            // Ends the output here if no values are left, which suppresses later literals. The
            // values 1 and 2 under (3(I2,:,',')) give " 1, 2" with no trailing comma.
            if (next_value == values.size())
                return out.finish();
            break;
        case Op::X:
            out.move_right(item.w);
            break;
        case Op::TL:
            out.move_left(item.w);
            break;
        case Op::T:
            out.move_to(item.w);
            break;
        case Op::Scale:
            mode.scale = item.w;
            break;
        case Op::SignPlus:
            mode.plus = true;
            break;
        case Op::SignDefault:
            mode.plus = false;
            break;
        default:
            break;
        }
        ++pc;
    }
}

// Puts a newline between records and none after the last, so a single record comes back unchanged.
std::string detail::join_records(const std::vector<std::string>& records)
{
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += records[i];
    }
    return joined;
}

std::string edit_count(long long v, int w)
{
    const std::string fitted = edit_i(v, w);
    // An asterisk can appear only when the number did not fit. The field then grows instead: 12345
    // in width 3 gives 12345.
    return fitted.find('*') == std::string::npos ? fitted : edit_i(v, 0);
}

std::string edit_i(long long v, int w, int m)
{
    return edit_i_mode(v, w, m, EditMode{});
}

std::string edit_f(double v, int w, int d)
{
    return edit_f_mode(v, w, d, EditMode{});
}

std::string edit_e(double v, int w, int d, int e, char letter)
{
    // Checked here because edit_exp_mode writes the letter into the field as given.
    if (letter != 'E' && letter != 'D')
        throw FormatError(fmt::format("exponent letter '{}' is neither E nor D", letter));
    return edit_exp_mode(v, w, d, e, letter, false, EditMode{});
}

std::string edit_es(double v, int w, int d, int e)
{
    return edit_exp_mode(v, w, d, e, 'E', true, EditMode{});
}

std::string edit_g(double v, int w, int d)
{
    return edit_g_mode(v, w, d, 0, EditMode{});
}

std::string edit_a(std::string_view s, int w)
{
    return edit_a_text(s, w);
}

std::string edit_l(bool v, int w)
{
    return edit_l_mode(v, w);
}

// One record for all values, starting with a blank. Values are parted by one blank, except that
// neighbouring texts are joined directly: a and b give ab.
std::string list_directed(std::span<const FmtValue> values)
{
    std::string record = " ";
    bool previous_text = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const FmtValue& value = values[i];
        if (i > 0 && !(previous_text && value.is_text()))
            record += ' ';
        if (value.is_text())
            record += value.as_text();
        else if (value.is_int())
            record += edit_i_mode(value.as_int(), 0, -1, EditMode{});
        else if (value.is_logical())
            record += value.as_logical() ? 'T' : 'F';
        else
            record += edit_exp_mode(value.as_real(), 24, 16, 3, 'E', false, EditMode{.scale = 1});
        previous_text = value.is_text();
    }
    return record;
}

// ---------------------------------------------------------------------------
// Input

std::optional<double> read_real_field(std::string_view field, int d)
{
    if (d < 0)
        throw FormatError(fmt::format("read_real_field: {} decimals", d));
    return read_real_scaled(field, d, 0);
}

// Blanks are ignored throughout the field and an empty one is 0, as in read_real_field. Use
// parse_int for a token where an empty text must not pass as a number.
std::optional<long long> read_int_field(std::string_view field)
{
    const std::string packed = without_blanks(field);
    if (packed.empty())
        return 0;
    return parse_int_text(packed);
}

// Splits a list-directed line into its tokens. Nulls come out as empty strings: 1,,3 gives 1, an
// empty token and 3. A comma at the very end adds no token.
std::vector<std::string> split_list(std::string_view line)
{
    std::vector<std::string> tokens;
    const auto is_separator = [](char c) { return is_blank(c) || c == ',' || c == '/'; };
    // A comma while a value is still due encloses a null value; at the start
    // one is due.
    bool value_due = true;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == '/')
            break;
        if (c == ',') {
            if (value_due)
                tokens.emplace_back();
            // After a comma a value is due again. Blanks do not touch this flag, so "1 , 2" holds
            // two values and no null.
            value_due = true;
            ++i;
            continue;
        }

        const std::size_t start = i;
        // r* prefix
        long long repeat = 1;
        std::size_t j = i;
        while (j < line.size() && is_digit(line[j]))
            ++j;
        bool counted = false;
        if (j > i && j < line.size() && line[j] == '*') {
            const auto r = parse_int_text(line.substr(i, j - i));
            // The limit is on all tokens together, so several repeat counts on one line cannot add
            // up beyond it. A count that is refused leaves the token as plain text.
            if (r && *r >= 1 && *r <= kMaxListRepeat - static_cast<long long>(tokens.size())) {
                repeat = *r;
                counted = true;
                i = j + 1;
            }
        }

        std::string value;
        if (i < line.size() && (line[i] == '\'' || line[i] == '"')) {
            const char quote = line[i++];
            // Separators inside quotes belong to the text. The quotes are removed and a doubled
            // one becomes a single one; without a closing quote the text runs to the end of the
            // line.
            while (i < line.size()) {
                if (line[i] == quote) {
                    if (i + 1 < line.size() && line[i + 1] == quote) {
                        value.push_back(quote);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.push_back(line[i++]);
            }
            // Whatever sticks to the closing quote belongs to the token.
            while (i < line.size() && !is_separator(line[i]))
                value.push_back(line[i++]);
        }
        else {
            // An uncounted token runs from its start; keep "0*5" and the like
            // whole so that they read as no number.
            if (!counted)
                i = start;
            const std::size_t value_start = i;
            while (i < line.size() && !is_separator(line[i]))
                ++i;
            value.assign(line.substr(value_start, i - value_start));
        }
        // 3*0.5 gives three tokens 0.5, and 2* with nothing behind it gives two empty ones.
        for (long long r = 0; r < repeat; ++r)
            tokens.push_back(value);
        value_due = false;
    }
    return tokens;
}

// Stricter than read_real_field: an empty token, or one with blanks inside, is no number. A token
// without a point is a whole number.
std::optional<double> parse_real(std::string_view token)
{
    const std::string_view s = trim_blanks(token);
    if (s.empty() || std::any_of(s.begin(), s.end(), is_blank))
        return std::nullopt;
    return parse_real_text(s, 0, 0);
}

std::optional<long long> parse_int(std::string_view token)
{
    return parse_int_text(trim_blanks(token));
}

// Reads one line by a format, once through and without reversion. Data that does not fit its
// descriptor gives nullopt, while a format unusable for input throws FormatError.
std::optional<std::vector<FmtValue>> read_formatted(std::string_view line, std::string_view fmt)
{
    const ParsedFormat parsed = parse_format(fmt);
    const std::vector<Item>& items = parsed.items;
    std::vector<FmtValue> values;
    std::vector<GroupFrame> stack;
    int scale = 0;
    long long column = 0;  // 0-based
    long long steps = 0;

    // Columns beyond the end of the line read as blanks.
    const auto field_at = [&](long long width) {
        if (column + width > static_cast<long long>(kMaxRecordLength))
            throw FormatError(fmt::format("format {}: record longer than 16 MiB", fmt));
        // The field starts out blank and is covered by whatever part of the line exists. Numbers
        // beyond a short line therefore read as 0, and a logical there gives nullopt.
        std::string field(static_cast<std::size_t>(width), ' ');
        if (column < static_cast<long long>(line.size())) {
            const std::string_view present = line.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(width));
            std::copy(present.begin(), present.end(), field.begin());
        }
        column += width;
        return field;
    };
    const auto need_width = [&](const Item& item) {
        // I0 and F0.d are valid for output, where the value sets the width. Input has nothing to
        // take it from.
        if (item.w == 0)
            throw FormatError(fmt::format("format {}: {} has no width for input", fmt, source_of(fmt, item)));
    };

    // Every item and every field counts against the limit.
    const auto count_steps = [&](long long n) {
        steps += n;
        if (steps > kMaxIdleSteps)
            throw FormatError(fmt::format("format {}: more than {} edits for one line", fmt, kMaxIdleSteps));
    };

    std::size_t pc = 0;
    for (;;) {
        count_steps(1);
        const Item& item = items[pc];
        if (is_data(item.op))
            count_steps(item.repeat);
        switch (item.op) {
        case Op::End:
            return values;
        case Op::GroupOpen:
        case Op::GroupClose:
            pc = step_group(items, pc, stack);
            continue;
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::D:
        case Op::ES:
        case Op::G:
        case Op::L:
            need_width(item);
            for (int r = 0; r < item.repeat; ++r) {
                const std::string field = field_at(item.w);
                if (item.op == Op::I) {
                    const auto v = read_int_field(field);
                    if (!v)
                        return std::nullopt;
                    values.emplace_back(*v);
                }
                else if (item.op == Op::L) {
                    const auto v = read_logical_field(field);
                    if (!v)
                        return std::nullopt;
                    values.emplace_back(*v);
                }
                else {
                    // Without an exponent in the field the scale factor divides: under 1P, 1234 in
                    // F6.2 reads as 1.234, two places for the decimals and one for the scale.
                    const auto v = read_real_scaled(field, item.d, scale);
                    if (!v)
                        return std::nullopt;
                    values.emplace_back(*v);
                }
            }
            break;
        case Op::A:
            for (int r = 0; r < item.repeat; ++r) {
                if (item.w < 0) {
                    // A without a width takes the rest of the line.
                    const auto from = std::min(static_cast<std::size_t>(column), line.size());
                    values.emplace_back(line.substr(from));
                    // The column moves to the end of the line, or stays if it is already beyond
                    // it, so a second A without a width reads an empty text.
                    column = static_cast<long long>(std::max(line.size(), static_cast<std::size_t>(column)));
                }
                else {
                    values.emplace_back(field_at(item.w));
                }
            }
            break;
        case Op::Literal:
            // A literal only skips as many columns as it has characters; what the line holds there
            // is not compared.
            column += static_cast<long long>(item.text.size());
            break;
        case Op::X:
            column += item.w;
            break;
        case Op::TL:
            column = std::max(0LL, column - item.w);
            break;
        case Op::T:
            column = item.w - 1;
            break;
        case Op::Scale:
            scale = item.w;
            break;
        case Op::Slash:
            // Thrown only when the slash is reached, so a field that fails earlier returns nullopt
            // first.
            throw FormatError(fmt::format("format {}: '/' in a format for one line", fmt));
        default:
            break;
        }
        ++pc;
    }
}

}  // namespace zam::io
