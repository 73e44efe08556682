// Edit descriptors against the classic runtime rules. Unless a row says
// otherwise, the expected output strings are reference strings produced with
// gfortran 12 formatted WRITE (one throwaway program writing each row as
// '("[",<descriptor>,"]")'); the input rows follow the classic input rules,
// also checked against gfortran 12 formatted READ, except where marked as this
// program's stricter choice.
#include "core/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using zam::io::FmtValue;
using zam::io::FormatError;
using zam::io::fstr;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tables hold bare descriptors, but a format is only accepted in parentheses: SP,F8.3 becomes
// (SP,F8.3).
std::string paren(const char* descriptor)
{
    return std::string("(") + descriptor + ")";
}

// One value written through one descriptor. The expected text is the whole field, so its leading
// and trailing blanks count: G12.4 of 1.25 has 4 - 1 = 3 decimals, right-aligned in the first 8
// columns, then 4 blanks where an exponent would stand. With E3 the blanks are 5 and the number
// moves one column left.
struct RealCase {
    const char* descriptor;
    double value;
    const char* expected;
};

// clang-format off
const RealCase kRealCases[] = {
    // F: optional leading zero, negative zero, correct rounding with ties to even
    {"F12.6", 0.0, "    0.000000"},
    {"F11.6", 0.5, "   0.500000"},
    {"F4.3", 0.5, ".500"},
    {"F5.3", -0.5, "-.500"},
    {"F4.3", -0.5, "****"},
    {"F8.3", 3.14159, "   3.142"},
    {"F5.2", -1e-3, "-0.00"},
    {"F5.2", -0.0, "-0.00"},
    {"F3.0", 2.5, " 2."},
    {"F3.0", 3.5, " 4."},
    {"F3.0", 0.5, " 0."},
    {"F5.2", 0.125, " 0.12"},
    {"F5.2", 0.375, " 0.38"},
    {"F5.3", 0.0005, "0.001"},
    {"F5.1", 1e10, "*****"},
    {"F0.2", 123.456, "123.46"},
    {"F0.3", 0.5, ".500"},
    {"F0.1", -0.5, "-.5"},
    {"F0.0", 0.0, "0."},
    {"F0.0", -0.4, "-0."},
    {"F0.2", -0.0, "-.00"},
    {"F3.1", 1.0, "1.0"},
    {"F4.1", 9.96, "10.0"},
    {"F3.1", 9.96, "***"},
    {"F25.1", 1e22, "10000000000000000000000.0"},
    {"F2.0", 0.0, "0."},
    {"F1.0", 0.0, "*"},
    {"F2.1", 0.0, ".0"},
    {"F20.14", 1.2345678901234567, "    1.23456789012346"},
    {"F20.17", 0.1, " 0.10000000000000001"},
    {"F10.4", -5e-5, "   -0.0001"},
    {"F10.4", -4e-5, "   -0.0000"},
    {"F6.0", -0.4, "   -0."},
    {"F30.0", 1.7976931348623157e308, "******************************"},
    {"F12.6", 4.9406564584124654e-324, "    0.000000"},
    {"F8.3", kNaN, "     NaN"},
    {"F8.3", kInf, "Infinity"},
    {"F8.3", -kInf, "    -Inf"},
    {"F9.3", -kInf, "-Infinity"},
    {"F2.0", kInf, "**"},
    {"F2.0", kNaN, "**"},
    {"F3.0", kInf, "Inf"},
    {"F4.0", -kInf, "-Inf"},
    {"F3.0", -kInf, "***"},
    {"F0.3", kNaN, "NaN"},
    {"F0.3", -kInf, "-Inf"},
    // kP with F multiplies by 10^k; negative k rounds left of the units digit
    {"1PF10.3", 1.5, "    15.000"},
    {"-1PF10.3", 1.5, "     0.150"},
    {"-3PF10.2", 1234.5, "      1.23"},
    {"-3PF10.2", 5.0, "      0.00"},
    {"-3PF10.2", 5.0000001, "      0.01"},
    {"2PF10.3", 0.0012345, "     0.123"},
    {"-2PF10.1", 49.99, "       0.5"},
    {"-2PF10.1", 5.0, "       0.0"},
    {"-2PF10.1", 15.0, "       0.2"},
    // E and D
    {"E12.4", -1.25, " -0.1250E+01"},
    {"E12.4", 0.0, "  0.0000E+00"},
    {"E10.4", 1.25, "0.1250E+01"},
    {"E10.4", -1.25, "-.1250E+01"},
    {"E9.4", -1.25, "*********"},
    {"E11.4", 1.25, " 0.1250E+01"},
    {"E12.4", 2.5, "  0.2500E+01"},
    {"E12.4", 1e100, "  0.1000+101"},
    {"E12.4", 1e-100, "  0.1000E-99"},
    {"E12.4", 1e-101, "  0.1000-100"},
    {"E12.4", 1e300, "  0.1000+301"},
    {"E12.4", 0.99995, "  0.1000E+01"},
    {"E12.4", 0.999949999, "  0.9999E+00"},
    {"E12.4", 4.9406564584124654e-324, "  0.4941-323"},
    {"E12.4", kInf, "    Infinity"},
    {"E12.4", kNaN, "         NaN"},
    {"E12.4", -kInf, "   -Infinity"},
    {"E12.4", -0.0, " -0.0000E+00"},
    {"E9.2", 1e-99, " 0.10E-98"},
    {"E12.4E3", 1.25, " 0.1250E+001"},
    {"E10.3E1", 1.25e10, "**********"},
    {"E12.4E1", 1e-9, "   0.1000E-8"},
    {"E12.4E4", 1e-300, "0.1000E-0299"},
    {"E3.4", 1.0, "***"},
    {"1PE12.4", 1.25, "  1.2500E+00"},
    {"2PE12.4", 1.25, "  12.500E-01"},
    {"-1PE12.4", 1.25, "  0.0125E+02"},
    {"-2PE12.4", 1.5, "  0.0015E+03"},
    {"1PE11.4", 0.000123456, " 1.2346E-04"},
    {"1PE12.4", 9.99995, "  1.0000E+01"},
    {"1PE12.4", 0.0, "  0.0000E+00"},
    {"1PE10.0", 1.5, "    2.E+00"},
    {"D12.4", -1.25, " -0.1250D+01"},
    {"D15.8", 1e200, " 0.10000000+201"},
    {"1PD12.4", 1.5, "  1.5000D+00"},
    // ES ignores the scale factor
    {"ES12.4", -1.25, " -1.2500E+00"},
    {"ES12.4", 0.0, "  0.0000E+00"},
    {"ES10.3E3", 1e-100, "1.000E-100"},
    {"ES12.4", 9.99995, "  1.0000E+01"},
    {"ES12.4", 1e100, "  1.0000+100"},
    {"ES10.0", 1.5, "    2.E+00"},
    {"ES10.3", 9.9995, " 9.999E+00"},
    // G: fixed form with trailing blanks in [0.1, 10^d) after rounding, else E
    {"G12.4", 1.25, "   1.250    "},
    {"G12.4", 0.1, "  0.1000    "},
    {"G12.4", 0.09, "  0.9000E-01"},
    {"G12.4", 1234.0, "   1234.    "},
    {"G12.4", 12345.0, "  0.1234E+05"},
    {"G12.4", 0.0, "   0.000    "},
    {"G12.4", -0.0, "  -0.000    "},
    {"G12.4", 9999.5, "  0.1000E+05"},
    {"G12.4", 9999.4, "   9999.    "},
    {"G12.4", 999.95, "   1000.    "},
    {"G12.4", 0.099996, "  0.1000    "},
    {"G12.4", 0.09999, "  0.9999E-01"},
    {"G12.4", -1.25, "  -1.250    "},
    {"G10.3", 1e10, " 0.100E+11"},
    {"G12.4E3", 1.25, "  1.250     "},
    {"G12.5E1", 1e9, "************"},
    {"1PG12.4", 1.25, "   1.250    "},
    {"1PG12.4", 12345.0, "  1.2345E+04"},
    {"G12.4", kNaN, "         NaN"},
    {"G12.4", kInf, "    Infinity"},
    {"G6.1", 0.5, ".5    "},
    {"G5.1", 1.0, "*****"},
    {"G6.1", 1.0, "1.    "},
    {"G15.8", 1.0 / 3.0, " 0.33333333    "},
    {"G20.14", 123.456, " 123.45600000000    "},
    {"G12.4", 1e-300, "  0.1000-299"},
    // SP forces the plus sign
    {"SP,F8.3", 1.5, "  +1.500"},
    {"SP,E12.4", 1.5, " +0.1500E+01"},
    {"SP,F8.3", 0.0, "  +0.000"},
    {"SP,F8.3", kInf, "    +Inf"},
    {"SP,ES11.3", 0.0, " +0.000E+00"},
    // the list-directed real form
    {"1PE24.16E3", 1.0 / 3.0, " 3.3333333333333331E-001"},
    {"1PE24.16E3", -1.7976931348623157e308, "-1.7976931348623157E+308"},
    {"1PE24.16E3", 4.9406564584124654e-324, " 4.9406564584124654E-324"},
};

// The value is a long long so that the rows with both ends of its range pass through fstr
// unchanged. A sign takes a column of its own: -12345 fills I6, and -123456 needs seven columns
// and gives stars.
struct IntCase {
    const char* descriptor;
    long long value;
    const char* expected;
};

// In Iw.m the m is the least number of digits, so I5.3 of 7 is 007 after two blanks, and m = 0
// prints the value 0 as blanks. G on an integer uses only the width and ignores the digits after
// the point.
const IntCase kIntCases[] = {
    {"I5", 42, "   42"},
    {"I5", -42, "  -42"},
    {"I6", 1234567, "******"},
    {"I6", -12345, "-12345"},
    {"I6", -123456, "******"},
    {"I0", 0, "0"},
    {"I0", -17, "-17"},
    {"I5.3", 7, "  007"},
    {"I5.3", -7, " -007"},
    {"I5.0", 0, "     "},
    {"I3.1", 0, "  0"},
    {"I2", 123, "**"},
    {"I0.5", 42, "00042"},
    {"I0.0", 0, " "},
    {"I1", -1, "*"},
    {"SP,I4", 5, "  +5"},
    {"SP,I0", 0, "+0"},
    {"I0", std::numeric_limits<long long>::max(), "9223372036854775807"},
    {"I20", std::numeric_limits<long long>::min(), "-9223372036854775808"},
    {"I19", std::numeric_limits<long long>::min(), "*******************"},
    {"G12.4", 42, "          42"},
    {"I4.4", 7, "0007"},
};
// clang-format on

TEST(Format, RealDescriptorsMatchReference)
{
    // Rounding works on the exact binary value, which explains rows that look inconsistent. 0.125
    // is a true tie in F5.2 and goes to the even 0.12, while 0.0005 is stored slightly above the
    // tie and becomes 0.001 in F5.3. 9.9995 is stored slightly below, so ES10.3 gives 9.999.
    for (const RealCase& c : kRealCases)
        EXPECT_EQ(fstr(paren(c.descriptor), c.value), c.expected) << c.descriptor << " of " << c.value;
}

TEST(Format, IntegerDescriptorsMatchReference)
{
    // EXPECT instead of ASSERT keeps the loop going after a mismatch, so one run reports every
    // wrong row with its descriptor.
    for (const IntCase& c : kIntCases)
        EXPECT_EQ(fstr(paren(c.descriptor), c.value), c.expected) << c.descriptor << " of " << c.value;
}

TEST(Format, SingleEdits)
{
    using namespace zam::io;
    EXPECT_EQ(edit_e(-1.25, 12, 4), " -0.1250E+01");
    // The fourth argument is the number of exponent digits. 0 keeps the default form, here D+01,
    // and is passed only to reach the exponent letter behind it.
    EXPECT_EQ(edit_e(-1.25, 12, 4, 0, 'D'), " -0.1250D+01");
    EXPECT_EQ(edit_e(1.25, 12, 4, 3), " 0.1250E+001");
    EXPECT_EQ(edit_f(0.0, 12, 6), "    0.000000");
    // Four columns leave no room for the optional zero before the point, so it is dropped before
    // the field would turn to stars.
    EXPECT_EQ(edit_f(0.5, 4, 3), ".500");
    // Width 0 means as wide as needed, so no blank is put in front.
    EXPECT_EQ(edit_f(123.456, 0, 2), "123.46");
    EXPECT_EQ(edit_i(1234567, 6), "******");
    EXPECT_EQ(edit_i(-17, 0), "-17");
    EXPECT_EQ(edit_i(7, 5, 3), "  007");
    EXPECT_EQ(edit_es(-1.25, 12, 4), " -1.2500E+00");
    EXPECT_EQ(edit_es(1e-100, 10, 3, 3), "1.000E-100");
    // 0.09 lies below 0.1 and takes the exponent form; 1.25 on the next line lies in the fixed
    // range and keeps four trailing blanks.
    EXPECT_EQ(edit_g(0.09, 12, 4), "  0.9000E-01");
    EXPECT_EQ(edit_g(1.25, 12, 4), "   1.250    ");
    // Aw on output: cut to the first w characters, or right-aligned.
    EXPECT_EQ(edit_a("abcdef", 3), "abc");
    EXPECT_EQ(edit_a("abc", 5), "  abc");
    EXPECT_EQ(edit_a("abc"), "abc");
    EXPECT_EQ(edit_l(true, 3), "  T");
    EXPECT_EQ(edit_l(false, 1), "F");
}

// A bad argument throws, unlike a value too wide for its field, which gives stars.
TEST(Format, SingleEditsRejectBadArguments)
{
    using namespace zam::io;
    EXPECT_THROW(edit_i(1, -1), FormatError);
    // At least 4 digits can never fit in 3 columns, so this is an error whatever the value is.
    EXPECT_THROW(edit_i(1, 3, 4), FormatError);
    EXPECT_THROW(edit_f(1.0, -2, 1), FormatError);
    EXPECT_THROW(edit_f(1.0, 8, -1), FormatError);
    EXPECT_THROW(edit_f(1.0, 2'000'000, 1), FormatError);
    EXPECT_THROW(edit_e(1.0, 0, 4), FormatError);
    EXPECT_THROW(edit_e(1.0, 10, 0), FormatError);  // E10.0 has no digit to show
    EXPECT_THROW(edit_e(1.0, 12, 4, 0, 'Q'), FormatError);
    EXPECT_THROW(edit_g(1.5, 10, 0), FormatError);
    EXPECT_THROW(edit_l(true, 0), FormatError);
}

// The expected vector has one string per record, so empty records count too: (I5,/) with one value
// gives the number and then an empty record.
struct RecordCase {
    const char* fmt;
    std::vector<FmtValue> values;
    std::vector<std::string> expected;
};

// Both ends are included, and a start above the end gives an empty list. The values are integers,
// so they only suit descriptors that take integers.
std::vector<FmtValue> int_range(int from, int to)
{
    std::vector<FmtValue> values;
    for (int i = from; i <= to; ++i)
        values.emplace_back(i);
    return values;
}

// The first value is an integer and the others are the reals 0.5, 1.0, 1.5 and so on.
// first_halves(3, 15) gives 16 values: one for I4, seven for the first line, seven for the second
// and one for the third.
std::vector<FmtValue> first_halves(int leading, int count)
{
    std::vector<FmtValue> values{leading};
    for (int i = 1; i <= count; ++i)
        values.emplace_back(0.5 * i);
    return values;
}

// When values are left at the end of the format, a new record starts at the last top-level group.
// (I2,2(I3,I4)) with 1 to 12 puts 1 to 5 in the first record, then repeats only 2(I3,I4) with 6 to
// 9 and 10 to 12. Output ends at the first data descriptor without a value, so in the row with 'e'
// and 8 values the second record stops before the literal.
TEST(Format, RecordsLiteralsGroupsAndReversion)
{
    // T, TL, TR and X only move the column. In '[',T10,'b',T2,'a',']' the b lands in column 10,
    // then a and ] go to columns 2 and 3, and the six columns between are filled with blanks. A
    // move at the end adds nothing, unless something is written after it, even an empty literal.
    const RecordCase cases[] = {
        {"(A8,2X,3F20.14)",
         {"h       ", 1.0, -0.5, 0.12345678901234567},
         {"h             1.00000000000000   -0.50000000000000    0.12345678901235"}},
        {"(' request number=',I4,' memory marks=',I3,' last used address=',I9)",
         {2, 0, 0},
         {" request number=   2 memory marks=  0 last used address=        0"}},
        {"('Total CPU and elapsed time =',2F10.2,' min')", {0.25, 1.5}, {"Total CPU and elapsed time =      0.25      1.50 min"}},
        {"(/,2X,'***ERROR*** Unable to Diagonalize Hessian Matrix')", {}, {"", "  ***ERROR*** Unable to Diagonalize Hessian Matrix"}},
        {"(/,72('='))", {}, {"", std::string(72, '=')}},
        {"(10X,3F20.14)", {1.0 / 3.0, -2.0 / 3.0, 1e10}, {"              0.33333333333333   -0.66666666666667********************"}},
        // reversion to the last top-level group, with its repeat count
        {"(1X,I4,2X,7F12.7/(7X,7F12.7))",
         first_halves(3, 15),
         {"    3     0.5000000   1.0000000   1.5000000   2.0000000   2.5000000   3.0000000   3.5000000",
          "          4.0000000   4.5000000   5.0000000   5.5000000   6.0000000   6.5000000   7.0000000",
          "          7.5000000"}},
        {"(2I3)", int_range(1, 5), {"  1  2", "  3  4", "  5"}},
        {"(I2,2(I3,I4))", int_range(1, 12), {" 1  2   3  4   5", "  6   7  8   9", " 10  11 12"}},
        {"(I2,2(I3,I4),'e')", int_range(1, 8), {" 1  2   3  4   5e", "  6   7  8"}},
        {"('a',2(I1,2(I2)),'b')", int_range(1, 8), {"a1 2 34 5 6b", "7 8"}},
        {"(2(1X,I2),/,3X,A)", {1, 2, "xyz", 3}, {"  1  2", "   xyz", "  3"}},
        // literals up to the next data descriptor are written; ':' stops
        {"(I3,:,' more')", {1}, {"  1"}},
        {"(I3,' more')", {1}, {"  1 more"}},
        {"('x=',I3,' y=',I3)", {1}, {"x=  1 y="}},
        {"(3('ab',I2))", {1}, {"ab 1ab"}},
        {"(2(I2,:,','))", {1, 2}, {" 1, 2"}},
        {"(2(I2,','))", {1, 2}, {" 1, 2,"}},
        {"(I3,5X,I3)", {1}, {"  1"}},
        // positioning: only what is written lengthens a record
        {"('[',T10,'b',T2,'a',']')", {}, {"[a]      b"}},
        {"('abcdef',TL3,'X')", {}, {"abcXef"}},
        {"('ab',TR3,'c')", {}, {"ab   c"}},
        {"('[ab',5X)", {}, {"[ab"}},
        {"('[ab',5X,'')", {}, {"[ab     "}},
        {"('[ab',T20)", {}, {"[ab"}},
        {"('abcdef',T2,'X')", {}, {"aXcdef"}},
        {"('abc',TL10,'X')", {}, {"Xbc"}},
        {"(1X,I5,T3,'ZZ')", {12345}, {" 1ZZ45"}},
        {"(X,I2)", {7}, {"  7"}},
        // literals with both quotes
        {"(1X,\"it's\",'don''t')", {}, {" it'sdon't"}},
        // the scale factor stays in force, also over '/' and reversion
        {"(1PE11.4,F8.3)", {1.5, 1.5}, {" 1.5000E+00  15.000"}},
        {"(1PE11.4,0PF8.3)", {1.5, 1.5}, {" 1.5000E+00   1.500"}},
        {"(1P,2E11.4,/,F8.3)", {1.5, 1.5, 1.5}, {" 1.5000E+00 1.5000E+00", "  15.000"}},
        {"(1P,E11.4/(F8.3))", {1.5, 1.5, 1.5}, {" 1.5000E+00", "  15.000", "  15.000"}},
        {"(1P2E12.4)", {1.5, 2.5}, {"  1.5000E+00  2.5000E+00"}},
        {"(-1PE12.4,E12.4)", {1.5, 2.5}, {"  0.0150E+02  0.0250E+02"}},
        {"(SP,I4,F6.2)", {5, 1.5, 6, 2.5}, {"  +5 +1.50", "  +6 +2.50"}},
        // records
        {"(I5,/)", {1}, {"    1", ""}},
        {"(' Eh'/' Brillouin=',E12.5)", {2.5}, {" Eh", " Brillouin= 0.25000E+01"}},
        {"(I1,2/I1)", {1, 2}, {"1", "", "2"}},
        {"()", {}, {""}},
        {"(I3)", {}, {""}},
        {"('a',I3)", {}, {"a"}},
        // texts, logicals, G of any kind, blanks and case
        {"(A3,A,A5)", {"abcdef", "xy", "z"}, {"abcxy    z"}},
        {"(L3,L1)", {true, false}, {"  TF"}},
        {"(G12.4,G5.2,G3.1)", {42, "abc", true}, {"          42  abc  T"}},
        {"( i3 , f 6 . 2 )", {1, 2.5}, {"  1  2.50"}},
    };
    // Whole vectors are compared, so a missing or extra record fails as well. In the scale factor
    // rows 1P leaves the value of an E field alone (1.5000E+00) but multiplies an F field by ten,
    // and stays in force until 0P: 1.5 through F8.3 prints 15.000.
    for (const RecordCase& c : cases)
        EXPECT_EQ(zam::io::format_records(c.fmt, c.values), c.expected) << c.fmt;
}

TEST(Format, FstrJoinsRecordsAndTakesCppTypes)
{
    const std::string name = "c       ";
    // An unsigned size type has to be taken as an integer value without a cast at the call.
    const std::size_t count = 12;
    EXPECT_EQ(fstr("(A8,2X,3F20.14)", name, 0.0, 1.5, -2.25),
              "c             0.00000000000000    1.50000000000000   -2.25000000000000");
    EXPECT_EQ(fstr("(' request number=',I4,' memory marks=',I3,' last used address=',I9)", 2, 0, 0),
              " request number=   2 memory marks=  0 last used address=        0");
    EXPECT_EQ(fstr("(I3,A,L2)", count, std::string_view("x"), false), " 12x F");
    // The third value starts a second record, and fstr joins records with a line break but adds
    // none at the end.
    EXPECT_EQ(fstr("(2I3)", 1, 2L, 3LL), "  1  2\n  3");
    // With no value the A ends the output at once, leaving one empty record.
    EXPECT_EQ(fstr("(A)"), "");
}

TEST(Format, MalformedFormatsThrow)
{
    // Each row should break one rule only, so that the throw proves that rule. Some lie close to
    // valid formats: () alone is one empty record while 2() is refused, and a blank inside a
    // descriptor is ignored while a blank does not replace a comma.
    const char* bad[] = {
        "I5",          // no parentheses
        "(I5",         // unclosed
        "(I5))",       // text after the end
        "(I5,(F5.2)",  // unclosed group
        "(Q5)",        // unknown descriptor
        "(F10)",       // F needs .d
        "(I)",         // I needs a width
        "(A0)",        // zero width
        "(L0)",
        "(E0.3)",
        "(G0)",
        "(E12.4E0)",
        "(D10.3E2)",   // D takes no exponent width
        "(I5.7)",      // m above w
        "(0I5)",       // zero repeat
        "(0X)",
        "(T0)",
        "('abc)",      // unterminated literal
        "(3'ab')",     // repeat on a literal
        "(5Habcde)",   // Hollerith is not supported
        "(I5,,F5.2)",  // empty item
        "(,I5)",
        "(I5,)",
        "(2())",       // empty group
        "(I5 F5.2)",   // missing comma
        "(I5 2X)",     // would otherwise silently read as I52X
        "('a'I5)",
        "(1PI5)",      // P directly before a descriptor it does not scale
        "(P,F5.2)",    // P without k
        "(-2X)",       // sign on a non-scale item
        "(2T5)",       // T takes no repeat count
        "(BQ)",
        "(I1000001)",  // number beyond the limit
        "(I99999999999999999999)",
    };
    for (const char* fmt : bad) {
        // The value list is empty, so output would stop at the first data descriptor. (I5,,F5.2)
        // must throw all the same, which means the whole format is checked and not just the part
        // reached.
        EXPECT_THROW(zam::io::format_records(fmt, {}), FormatError) << fmt;
        // The reader must refuse the same formats. The text 1 is a good number, so the exception
        // comes from the format and not from the data.
        EXPECT_THROW(zam::io::read_formatted("1", fmt), FormatError) << fmt;
    }
}

TEST(Format, WrongKindAndLeftoverValuesThrow)
{
    // No kind is converted to another: a real is refused by I, an integer by F, and a logical by
    // I, although C++ itself would convert them.
    EXPECT_THROW(fstr("(I5)", 1.0), FormatError);
    EXPECT_THROW(fstr("(F5.1)", 1), FormatError);
    EXPECT_THROW(fstr("(E12.4)", "1.0"), FormatError);
    EXPECT_THROW(fstr("(A5)", 5), FormatError);
    EXPECT_THROW(fstr("(L2)", 1), FormatError);
    EXPECT_THROW(fstr("(I5)", true), FormatError);
    // Values that no data descriptor can take must not loop for ever.
    EXPECT_THROW(fstr("('abc')", 1), FormatError);
    // I3 takes the 1, then the format goes back to its last group, 2('b'), which has no data
    // descriptor. The 2 could never be taken, however often the group is repeated.
    EXPECT_THROW(fstr("(I3,'a',2('b'))", 1, 2), FormatError);
    // Valid syntax, but no layout exists for this scale factor.
    EXPECT_THROW(fstr("(5PE10.3)", 1.0), FormatError);
    EXPECT_THROW(fstr("(-4PE10.3)", 1.0), FormatError);
    EXPECT_THROW(fstr("(G10.0)", 1.5), FormatError);
    // A wrong value in the middle throws, it does not truncate the record.
    EXPECT_THROW(fstr("(3I3)", 1, 2.0, 3), FormatError);
    try {
        // I3 takes the 1, then the integer 2 meets F5.1. The message has to name that descriptor,
        // so that the faulty item can be found in a long format.
        fstr("(I3,F5.1)", 1, 2);
        FAIL() << "no exception";
    }
    catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find("F5.1"), std::string::npos) << error.what();
    }
}

TEST(Format, RunawayFormatsEndInAnErrorQuickly)
{
    // A steady clock is not moved by changes of the system time, so the limit below measures
    // elapsed time only.
    const auto start = std::chrono::steady_clock::now();
    // The nested counts ask for 10^12 steps, and TL1 writes nothing, so a limit on the output
    // length alone would not end this loop. The next two rows ask for as many columns and as many
    // records.
    EXPECT_THROW(zam::io::format_records("(1000000(1000000(TL1)))", {}), FormatError);
    EXPECT_THROW(zam::io::format_records("(1000000(1000000X))", {}), FormatError);
    EXPECT_THROW(zam::io::format_records("(1000000(1000000/))", {}), FormatError);
    EXPECT_THROW((void)zam::io::read_formatted("1", "(1000000(1000000I1))"), FormatError);
    // The limit is wide so that a slow machine passes; it only has to tell an early stop from a
    // loop that runs through its counts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Format, FmtValueKinds)
{
    EXPECT_TRUE(FmtValue(3).is_int());
    EXPECT_TRUE(FmtValue(3u).is_int());
    EXPECT_TRUE(FmtValue(2.5).is_real());
    EXPECT_TRUE(FmtValue(2.5f).is_real());
    // A bool converts to an integer in C++, so it needs a case of its own to stay a logical.
    EXPECT_TRUE(FmtValue(true).is_logical());
    // A string literal decays to a pointer, and a pointer converts to bool, so text must be picked
    // out before that conversion can apply.
    EXPECT_TRUE(FmtValue("abc").is_text());
    EXPECT_EQ(FmtValue(std::string("abc")).as_text(), "abc");
    EXPECT_EQ(FmtValue(std::numeric_limits<long long>::min()).as_int(), std::numeric_limits<long long>::min());
    // Reading a value as another kind throws even where the conversion would be exact, as from 1
    // to 1.0.
    EXPECT_THROW((void)FmtValue(1).as_real(), FormatError);
    EXPECT_THROW((void)FmtValue(1.0).as_int(), FormatError);
    EXPECT_THROW((void)FmtValue("1").as_int(), FormatError);
    // With a 64-bit unsigned long this is 2^63, one more than a long long holds. It must throw and
    // not wrap to a negative number.
    EXPECT_THROW(FmtValue(static_cast<unsigned long>(std::numeric_limits<long long>::max()) + 1), FormatError);
    EXPECT_THROW(FmtValue(static_cast<const char*>(nullptr)), FormatError);
    // A value owns its text.
    std::vector<FmtValue> values;
    {
        // The string is destroyed at the end of this block, so a value that only kept a pointer or
        // a view would be read after its text is gone.
        std::string temporary = "owned text";
        values.emplace_back(temporary);
    }
    EXPECT_EQ(values[0].as_text(), "owned text");
}

// ---- Input ----

struct RealFieldCase {
    const char* field;
    // Number of decimals assumed when the field has no point: 1234567 with d = 4 is 123.4567. A
    // point in the field overrides it. An exponent is applied afterwards, so 12345E2 with d = 2 is
    // 123.45 times 100.
    int d;
    // Empty when the field is no number. A blank field is different: it is a valid 0.
    std::optional<double> expected;
};

TEST(Format, RealInputFields)
{
    // Blanks inside a field are skipped, so 1 2.5 reads as 12.5, and the exponent letter may be
    // left out before a sign. Too small a number becomes 0, while too large a number is refused
    // and does not turn into infinity.
    const RealFieldCase cases[] = {
        {"1234567", 4, 123.4567},
        {"  12.5", 4, 12.5},
        {"          ", 4, 0.0},
        {"", 4, 0.0},
        {"1.0D-3", 4, 0.001},
        {"1.0d-3", 4, 0.001},
        {"1.0E-3", 4, 0.001},
        {"1.0-3", 4, 0.001},
        {"1.0+3", 4, 1000.0},
        {"1 2.5", 4, 12.5},
        {"12345E2", 2, 12345.0},
        {"12345", 0, 12345.0},
        {"-.5", 4, -0.5},
        {"  1.5e 2", 4, 150.0},
        {"1.0 E 3", 4, 1000.0},
        {"-1.5e2", 4, -150.0},
        {"1.0E-400", 4, 0.0},
        // no number, never a silent 0
        {"abc", 4, std::nullopt},
        {"1.2.3", 4, std::nullopt},
        {" 1.0E  ", 4, std::nullopt},
        {"1e", 4, std::nullopt},
        {"1.0E1.5", 4, std::nullopt},
        {"1.5x", 4, std::nullopt},
        // gfortran reads these as 0, NaN or Infinity; here they are no numbers
        {"   -   ", 4, std::nullopt},
        {".", 4, std::nullopt},
        {"+.", 4, std::nullopt},
        {"NaN", 4, std::nullopt},
        {"Infinity", 4, std::nullopt},
        {"1.0E+400", 4, std::nullopt},
    };
    for (const RealFieldCase& c : cases)
        EXPECT_EQ(zam::io::read_real_field(c.field, c.d), c.expected) << '"' << c.field << "\" d=" << c.d;
    // 0.0 and -0.0 compare equal, so the sign has to be tested by itself.
    EXPECT_TRUE(std::signbit(*zam::io::read_real_field("-0.0", 2)));
    // A negative d is an error of the caller and throws; bad text in the field only gives an empty
    // result.
    EXPECT_THROW((void)zam::io::read_real_field("1", -1), FormatError);
}

TEST(Format, IntegerInputFields)
{
    // The lowest long long is valid while its digits without the minus sign are out of range, so a
    // reader that parses the digits first and negates afterwards would fail the row with the
    // minimum.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"   42", 42},
        {"     ", 0},
        {"", 0},
        {" -4 2", -42},
        {"+7", 7},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"4.0  ", std::nullopt},
        {"  -  ", std::nullopt},
        {"1e2", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(zam::io::read_int_field(field), expected) << '"' << field << '"';
}

TEST(Format, ListTokens)
{
    using Tokens = std::vector<std::string>;
    // An empty token stands for a value left out, as between two commas, while a comma at the end
    // of the line adds none. Blanks around a comma belong to it, a slash outside quotes ends the
    // line, and a count followed by * repeats the token, so 2*,5 gives two empty tokens and then
    // 5. A count of 0 or one with a point is no repeat, and the token stays whole.
    const std::pair<const char*, Tokens> cases[] = {
        {"1.5 -2 .5 1.0D-3", {"1.5", "-2", ".5", "1.0D-3"}},
        {"1.e5, 3E+2 1.0d0", {"1.e5", "3E+2", "1.0d0"}},
        {"  1 ,2\t3  ", {"1", "2", "3"}},
        {"3*0.0 1", {"0.0", "0.0", "0.0", "1"}},
        {"2*'a b',c", {"a b", "a b", "c"}},
        {"1,,2", {"1", "", "2"}},
        {"1, ,2", {"1", "", "2"}},
        {",1", {"", "1"}},
        {"1,", {"1"}},
        {"2*,5", {"", "", "5"}},
        {"1 2 / 3", {"1", "2"}},
        {"1/2", {"1"}},
        {"'it''s / here' x", {"it's / here", "x"}},
        {"0*5 2.5*1", {"0*5", "2.5*1"}},
        {"", {}},
        {"   ", {}},
        {"/", {}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(zam::io::split_list(line), expected) << '"' << line << '"';
    // A repeat count beyond the limit is not expanded (and reads as no number).
    const Tokens huge = zam::io::split_list("2000000*0");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_FALSE(zam::io::parse_real(huge[0]));
}

TEST(Format, ListRealsAndIntegers)
{
    // List tokens are read more strictly than fixed columns: an empty token is no number and not
    // 0, and a blank between digits is refused. Blanks around the token are still allowed.
    const std::pair<const char*, std::optional<double>> reals[] = {
        {"1.5", 1.5},    {"-2", -2.0},       {".5", 0.5},        {"1.0D-3", 0.001},  {"1.e5", 1e5},
        {"3E+2", 300.0}, {"1.0d0", 1.0},     {"+4", 4.0},        {"1.0-3", 0.001},   {" 2.5 ", 2.5},
        {"", std::nullopt},      {"abc", std::nullopt},  {"1.0.0", std::nullopt}, {"e5", std::nullopt},
        {"1e", std::nullopt},    {"--1", std::nullopt},  {"1,0", std::nullopt},   {"nan", std::nullopt},
        {"inf", std::nullopt},   {"0x10", std::nullopt}, {"1e5f", std::nullopt},  {"3*0.0", std::nullopt},
        {"1 2", std::nullopt},   {"1e999", std::nullopt},
    };
    for (const auto& [token, expected] : reals)
        EXPECT_EQ(zam::io::parse_real(token), expected) << '"' << token << '"';

    // An integer token may not have a point or an exponent, even where the value would be whole,
    // as in 1e3.
    const std::pair<const char*, std::optional<long long>> ints[] = {
        {"42", 42}, {"-7", -7}, {"+3", 3}, {" 5 ", 5},
        {"4.2", std::nullopt}, {"", std::nullopt}, {"1e3", std::nullopt}, {"1 2", std::nullopt},
        {"9223372036854775808", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& [token, expected] : ints)
        EXPECT_EQ(zam::io::parse_int(token), expected) << '"' << token << '"';
}

TEST(Format, ReadFormattedLines)
{
    using zam::io::read_formatted;
    {
        const auto v = read_formatted("c             0.00000000000000    1.50000000000000   -2.25000000000000", "(A8,2X,3F20.14)");
        // Stops the test if the line was refused, since the lines below look into the result
        // without checking it again.
        ASSERT_TRUE(v);
        ASSERT_EQ(v->size(), 4u);
        // A text field keeps its trailing blanks, so the result is as wide as the descriptor.
        EXPECT_EQ((*v)[0].as_text(), "c       ");
        EXPECT_EQ((*v)[1].as_real(), 0.0);
        EXPECT_EQ((*v)[2].as_real(), 1.5);
        EXPECT_EQ((*v)[3].as_real(), -2.25);
    }
    {
        // A short line is padded: missing numeric fields read 0, texts blanks.
        const auto v = read_formatted("   12", "(I5,F10.3,A3)");
        ASSERT_TRUE(v);
        EXPECT_EQ((*v)[0].as_int(), 12);
        // The line ends after column 5, so F10.3 sees only padding and gives 0. Whoever must tell
        // a missing number from a real 0 has to look at the length of the line.
        EXPECT_EQ((*v)[1].as_real(), 0.0);
        EXPECT_EQ((*v)[2].as_text(), "   ");
    }
    {
        const auto v = read_formatted("$hessian     12", "(11X,I5)");
        ASSERT_TRUE(v);
        ASSERT_EQ(v->size(), 1u);
        // 11X leaves columns 12 to 16 for I5, and the line ends at column 15. The padded blank in
        // column 16 is skipped and not read as a zero, so the result is 12 and not 120.
        EXPECT_EQ((*v)[0].as_int(), 12);
    }
    {
        // Positioning, literals skipping their columns, A for the rest.
        const auto v = read_formatted("ab 12 34 tail text", "(T4,I2,TL2,I2,TR1,I2,'x',A)");
        // T4 moves to column 4 and I2 reads 12; TL2 goes back, so the next I2 reads the same 12
        // again. TR1 skips column 6, I2 reads 34 from columns 7 and 8, and 'x' passes over column
        // 9 without comparing it with the blank there. A without a width takes the rest.
        ASSERT_TRUE(v);
        ASSERT_EQ(v->size(), 4u);
        EXPECT_EQ((*v)[0].as_int(), 12);
        EXPECT_EQ((*v)[1].as_int(), 12);
        EXPECT_EQ((*v)[2].as_int(), 34);
        EXPECT_EQ((*v)[3].as_text(), "tail text");
    }
    {
        // kP divides a real without an exponent only.
        const auto v = read_formatted("       1.5     1.5E0", "(1P,2F10.3)");
        ASSERT_TRUE(v);
        // 1P divides 1.5 by ten on input, and the result may differ in the last bit from the
        // literal 0.15, hence the tolerant comparison. The second field has an exponent and is
        // taken unscaled, so it must match exactly.
        EXPECT_DOUBLE_EQ((*v)[0].as_real(), 0.15);
        EXPECT_EQ((*v)[1].as_real(), 1.5);
    }
    {
        const auto v = read_formatted(" .T fal", "(L3,1X,L3)");
        ASSERT_TRUE(v);
        // A leading dot is passed over and the first letter decides, in either case, so .T is true
        // and fal is false.
        EXPECT_TRUE((*v)[0].as_logical());
        EXPECT_FALSE((*v)[1].as_logical());
    }
    {
        const auto v = read_formatted("  1  2  3  4", "(2(I3,I3))");
        ASSERT_TRUE(v);
        // The repeat count of the group is followed on input as well: two rounds of two fields use
        // all 12 columns.
        EXPECT_EQ(v->size(), 4u);
    }
    // Bad data gives an empty result, while a format that cannot be used for reading throws, as in
    // the last three checks of this test.
    EXPECT_FALSE(read_formatted("  1x2", "(I5)"));
    // A blank logical field is refused, unlike a blank number, which reads as 0.
    EXPECT_FALSE(read_formatted("   ", "(L3)"));
    EXPECT_FALSE(read_formatted(" x ", "(L3)"));
    // The first field is good, but one bad field rejects the whole line, so a caller never gets
    // part of the values.
    EXPECT_FALSE(read_formatted("1.0  abc", "(F5.1,F5.1)"));
    // The reader works on a single line, so a format that moves on to another record has no
    // meaning here.
    EXPECT_THROW((void)read_formatted("1", "(I5,/,I5)"), FormatError);
    // Width 0 lets output choose its own width, but on input it does not say which columns to
    // read.
    EXPECT_THROW((void)read_formatted("1", "(I0)"), FormatError);
    EXPECT_THROW((void)read_formatted("1", "(F0.3)"), FormatError);
}

// Exact bits, so that -0.0 and 0.0 differ.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Format, ListDirectedOutput)
{
    // The row shows where blanks go: one before each item, but none between two texts that follow
    // each other, so " ok" and "!" are joined. The two blanks before 1.0 are the separator and the
    // empty sign column of the 24-column real; -2.5 uses that column for its minus.
    const FmtValue values[] = {"Level shift=", 0.001, "iter", 3, " ok", "!", true, -2.5};
    EXPECT_EQ(zam::io::list_directed(values),
              " Level shift=  1.0000000000000000E-003 iter 3  ok! T -2.5000000000000000E+000");
    // Even without values the record keeps its leading blank.
    EXPECT_EQ(zam::io::list_directed({}), " ");

    // Every double comes back exactly through list-directed output and input.
    const double reals[] = {0.1, -1.0 / 3.0, 0.0, -0.0, 1e-300, 4.9406564584124654e-324, 2.2250738585072014e-308,
                            1.7976931348623157e308, -123456.789e100, 6.02214076e23};
    // The real form shows 17 significant digits, which is enough to tell any two doubles apart.
    // The row covers both zeros, the smallest subnormal, the smallest normal number and the
    // largest double.
    std::vector<FmtValue> row(std::begin(reals), std::end(reals));
    const std::vector<std::string> tokens = zam::io::split_list(zam::io::list_directed(row));
    // Has to stop the test on a mismatch, because the loop uses the token index for reals as well.
    ASSERT_EQ(tokens.size(), std::size(reals));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto back = zam::io::parse_real(tokens[i]);
        ASSERT_TRUE(back) << tokens[i];
        // Compares bits, as a plain comparison would accept 0.0 for -0.0.
        EXPECT_TRUE(same_double(*back, reals[i])) << tokens[i];
    }
}

TEST(Format, FixedColumnRoundTrip)
{
    // Values written with F20.14 read back to within the last printed digit.
    const double values[] = {0.0, 1.0 / 3.0, -2.0 / 3.0, 12345.678901234567, -1e-15};
    for (const double x : values) {
        const std::string line = fstr("(A8,2X,F20.14)", "atom    ", x);
        const auto back = zam::io::read_formatted(line, "(A8,2X,F20.14)");
        ASSERT_TRUE(back) << line;
        // Index 1 because the text is value 0. Rounding to 14 decimals moves a number by at most
        // half of the last digit, 0.5e-14. The value -1e-15 prints with zeros only and comes back
        // off by 1e-15, still within that limit.
        EXPECT_NEAR((*back)[1].as_real(), x, 0.5e-14) << line;
    }
}

}  // namespace
