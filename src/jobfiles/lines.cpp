// Single-line records of <job>.control (see lines.hpp): their column layouts
// and the range checks that keep every written line readable.
#include "jobfiles/lines.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// The Wr routines test their values against the field widths, build a key line and hand it to
// put_key_line or put_key_lines. The Rd routines look the line up with find_line and, except for
// RdDFT, which splits free text, cut it by column with decode. A write format and its read format
// must agree column for column, because the readers skip the literal text with nX instead of
// matching it. Failures end in fatalerr under a label built from the routine name: code 2 for a
// failed lookup, 5 for values that cannot be written, 6 for lines that cannot be decoded.
std::string label_of(std::string_view routine)
{
    return "File IO routine <" + std::string(routine) + ">";
}

// The checks run before the line is built: a field of asterisks must never
// reach the file.
struct FieldCheck {
    std::string_view routine;
    std::string_view key;

    // Tries the edit itself and looks for asterisks, so sign and rounding count just as in the
    // written line. F12.6 leaves five places before the point: 99999.5 passes, while 100000.0 and
    // -10000.0 need 13 characters and are refused.
    void real(double value, int width, int decimals) const
    {
        // Infinities and NaN may edit to letters, which a search for asterisks would miss, so they
        // are tested separately.
        if (!std::isfinite(value) || io::edit_f(value, width, decimals).find('*') != std::string::npos)
            refuse();
    }
    // I2 holds -9 to 99 and I5 holds -9999 to 99999; a number beyond that edits to asterisks.
    void integer(std::int64_t value, int width) const
    {
        if (io::edit_i(value, width).find('*') != std::string::npos)
            refuse();
    }
    [[noreturn]] void refuse() const
    {
        fatalerr(5, label_of(routine), "Value does not fit its field on the " + std::string(key) + " line", 0, 0);
    }
};

// An empty result means that the key is absent, which the callers treat as normal. A failed read
// must not look the same, so it ends the run here.
std::optional<std::string> find_line(int unit, std::string_view key, std::string_view routine)
{
    try {
        return find_key_line(unit, key);
    } catch (const io::IoError& error) {
        fatalerr(2, label_of(routine), error.what(), 0, 0);
    }
}

// The result holds one value per data descriptor of fmt, in order; the X skips yield none. Callers
// index it with fixed numbers, so a changed format needs changed indices.
std::vector<io::FmtValue> decode(const std::string& line, std::string_view fmt, std::string_view key,
                                 std::string_view routine)
{
    auto values = io::read_formatted(line, fmt);
    if (!values)
        fatalerr(6, label_of(routine), "Unreadable " + std::string(key) + " line in <control> file", 0, 0);
    return std::move(*values);
}

// Gives exactly four characters, cut or padded with blanks on the right: "ab" becomes "ab  " and
// "abcdef" becomes "abcd". The A4 fields and the comparison with "zmat" rely on that length.
std::string four_characters(std::string_view text)
{
    std::string field(4, ' ');
    text.substr(0, 4).copy(field.data(), 4);
    return field;
}

} // namespace

void WrS2(int unit, double s2, double multiplicity)
{
    const FieldCheck check{"WrS2", "$<s2>"};
    check.real(s2, 12, 6);
    check.real(multiplicity, 12, 6);
    // The literal is six characters long with its blank, which is the 6X of RdS2; another length
    // would shift both numbers for the reader.
    put_key_line(unit, "$<s2>", io::fstr("('$<s2> ',2F12.6)", s2, multiplicity), "WrS2");
}

void RdS2(int unit, double& s2, double& multiplicity, bool& found)
{
    found = false;
    const auto line = find_line(unit, "$<s2>", "RdS2");
    if (!line)
        return;
    const auto values = decode(*line, "(6X,2F12.6)", "$<s2>", "RdS2");
    s2 = values[0].as_real();
    multiplicity = values[1].as_real();
    found = true;
}

void WrDIPOLE(int unit, std::span<const double, 3> dipole, std::string_view source)
{
    const FieldCheck check{"WrDIPOLE", "$dipole"};
    for (double component : dipole)
        check.real(component, 20, 14);
    // The source goes into the line as plain text, so a line break in it would split the record.
    // Bytes above 127 fail as well: as signed char they are negative and below the blank, as
    // unsigned char they lie above '~'.
    if (source.size() > 60 || std::ranges::any_of(source, [](char c) { return c < ' ' || c > '~'; }))
        fatalerr(5, label_of("WrDIPOLE"), "Unfit dipole source \"" + std::string(source) + "\"", 0, 0);
    // One rewrite: a dipole never stands beside the name of another method.
    const std::array<KeyLine, 2> edits{
        KeyLine{"$dipole", io::fstr("('$dipole',3F20.14)", dipole[0], dipole[1], dipole[2])},
        KeyLine{"$dipmethod",
                source.empty() ? std::nullopt : std::optional<std::string>("$dipmethod  " + std::string(source))}};
    put_key_lines(unit, edits, "WrDIPOLE");
}

// Without the line, dipole keeps the caller's values, but found and source are reset first, so a
// name from an earlier call cannot survive.
void RdDIPOLE(int unit, std::span<double, 3> dipole, bool& found, std::string& source)
{
    found = false;
    source.clear();
    const auto line = find_line(unit, "$dipole", "RdDIPOLE");
    if (!line)
        return;
    const auto values = decode(*line, "(7X,3F20.14)", "$dipole", "RdDIPOLE");
    for (std::size_t k = 0; k < 3; ++k)
        dipole[k] = values[k].as_real();
    found = true;
    if (const auto name = find_line(unit, "$dipmethod", "RdDIPOLE")) {
        source = name->substr(std::string_view("$dipmethod").size());
        // An all-blank rest works too: find_first_not_of gives npos and the whole string is
        // erased, then find_last_not_of gives npos, which plus 1 wraps to 0, a valid position in
        // the empty string.
        source.erase(0, source.find_first_not_of(' '));
        source.erase(source.find_last_not_of(' ') + 1);
    }
}

// Runs the longer overload and drops the source, so $dipmethod is still looked up and a failed
// read of it is fatal here as well.
void RdDIPOLE(int unit, std::span<double, 3> dipole, bool& found)
{
    std::string source;
    RdDIPOLE(unit, dipole, found, source);
}

std::string scf_dipole_source(bool dft, bool cosmo)
{
    return std::string(dft ? "DFT" : "HF") + (cosmo ? " (COSMO)" : "");
}

std::string mp2_dipole_source(int iscs)
{
    // A value of iscs other than 1 or 2 falls through to "MP2 (relaxed)".
    return std::string(iscs == 1 ? "SCS-MP2" : iscs == 2 ? "scaled MP2" : "MP2") + " (relaxed)";
}

void WrFIELD(int unit, std::span<const double, 3> field)
{
    const FieldCheck check{"WrFIELD", "$field"};
    for (double component : field)
        check.real(component, 10, 6);
    // The 2X puts the first component in column 9, behind the 8X of RdFIELD. F10.6 leaves three
    // places before the point, so 999.5 fits and -100.0 does not.
    put_key_line(unit, "$field", io::fstr("('$field',2X,3F10.6)", field[0], field[1], field[2]), "WrFIELD");
}

void RdFIELD(int unit, std::span<double, 3> field, bool& found)
{
    found = false;
    const auto line = find_line(unit, "$field", "RdFIELD");
    if (!line)
        return;
    const auto values = decode(*line, "(8X,3F10.6)", "$field", "RdFIELD");
    for (std::size_t k = 0; k < 3; ++k)
        field[k] = values[k].as_real();
    found = true;
}

// Both forms share one key. In the Z-matrix form the word zmat stands in columns 8 to 11, where
// the atom form has its coordinate type, and the variable name moves to columns 14 to 17.
void WrSCAN(int unit, bool zmat, std::string_view name, std::span<const std::int64_t, 4> atoms, double first,
            double last, double step)
{
    const FieldCheck check{"WrSCAN", "$scan"};
    check.real(first, 12, 6);
    check.real(last, 12, 6);
    check.real(step, 12, 6);
    const std::string word = four_characters(name);
    std::string line;
    if (zmat) {
        line = io::fstr("('$scan  zmat  ',A4,2X,3F12.6)", word, first, last, step);
    } else {
        // The comparison uses the word already cut to four characters, so "zmatrix" is refused
        // too: its first four letters are what RdSCAN would see.
        if (word == "zmat")
            fatalerr(5, label_of("WrSCAN"), "Coordinate type zmat is the Z-matrix form of the $scan line", 0, 0);
        for (std::int64_t atom : atoms)
            check.integer(atom, 5);
        line = io::fstr("('$scan  ',A4,2X,4I5,2X,3F12.6)", word, atoms[0], atoms[1], atoms[2], atoms[3], first, last,
                        step);
    }
    put_key_line(unit, "$scan", line, "WrSCAN");
}

void RdSCAN(int unit, bool& zmat, std::string& name, std::span<std::int64_t, 4> atoms, double& first, double& last,
            double& step)
{
    const auto line = find_line(unit, "$scan", "RdSCAN");
    if (!line)
        return;
    // Offset 7 is where the coordinate type starts. The form must be known before decoding,
    // because the two layouts hold the numbers in different columns.
    if (line->substr(7, 4) == "zmat") {
        const auto values = decode(*line, "(13X,A4,2X,3F12.6)", "$scan", "RdSCAN");
        zmat = true;
        name = std::string(values[0].as_text());
        first = values[1].as_real();
        last = values[2].as_real();
        step = values[3].as_real();
        return;
    }
    // Eight values come back: the type at index 0, the atoms at 1 to 4 and the three reals at 5 to
    // 7.
    const auto values = decode(*line, "(7X,A4,2X,4I5,2X,3F12.6)", "$scan", "RdSCAN");
    zmat = false;
    name = std::string(values[0].as_text());
    for (std::size_t k = 0; k < 4; ++k)
        atoms[k] = values[1 + k].as_int();
    first = values[5].as_real();
    last = values[6].as_real();
    step = values[7].as_real();
}

void WrPOL(int unit, double field, std::int64_t type)
{
    const FieldCheck check{"WrPOL", "$pol"};
    check.real(field, 10, 6);
    check.integer(type, 2);
    // The literals are 13 and 7 characters long, the 13X and 7X of RdPOL. Their labels help a
    // human reader; RdPOL does not verify them.
    put_key_line(unit, "$pol", io::fstr("('$pol   field=',F10.6,'  type=',I2)", field, type), "WrPOL");
}

// There is no found flag, so a caller has to set field and type to usable values beforehand.
void RdPOL(int unit, double& field, std::int64_t& type)
{
    const auto line = find_line(unit, "$pol", "RdPOL");
    if (!line)
        return;
    const auto values = decode(*line, "(13X,F10.6,7X,I2)", "$pol", "RdPOL");
    field = values[0].as_real();
    type = values[1].as_int();
}

// F7.4 leaves two places before the point: 99.5 fits, while 100.0 and -10.0 are refused.
void WrPROPG(int unit, double fac, double r0f, std::int64_t lmax, std::int64_t nrad, std::int64_t nang)
{
    const FieldCheck check{"WrPROPG", "$prop_grid"};
    check.real(fac, 7, 4);
    check.real(r0f, 7, 4);
    check.integer(lmax, 5);
    check.integer(nrad, 5);
    check.integer(nang, 5);
    put_key_line(unit, "$prop_grid",
                 io::fstr("('$prop_grid  fac=',F7.4,'  r0f=',F7.4,'  LMax=',I5,2X,2I5)", fac, r0f, lmax, nrad, nang),
                 "WrPROPG");
}

// An absent line leaves the five arguments as they were.
void RdPROPG(int unit, double& fac, double& r0f, std::int64_t& lmax, std::int64_t& nrad, std::int64_t& nang)
{
    const auto line = find_line(unit, "$prop_grid", "RdPROPG");
    if (!line)
        return;
    const auto values = decode(*line, "(16X,F7.4,6X,F7.4,7X,I5,2X,2I5)", "$prop_grid", "RdPROPG");
    fac = values[0].as_real();
    r0f = values[1].as_real();
    lmax = values[2].as_int();
    nrad = values[3].as_int();
    nang = values[4].as_int();
}

// A long coor is cut without complaint, while a number too wide for its field ends the run. With
// two places for sign, -1 fits and -10 does not.
void WrPATH(int unit, std::string_view coor, double dmax, std::int64_t sign, std::int64_t iter, double dtol)
{
    const FieldCheck check{"WrPATH", "$path"};
    check.real(dmax, 9, 6);
    check.integer(sign, 2);
    check.integer(iter, 4);
    check.real(dtol, 9, 6);
    put_key_line(unit, "$path",
                 io::fstr("('$path  ',A4,2X,F9.6,2X,I2,2X,I4,2X,F9.6)", four_characters(coor), dmax, sign, iter, dtol),
                 "WrPATH");
}

void RdPATH(int unit, std::string& coor, double& dmax, std::int64_t& sign, std::int64_t& iter, double& dtol)
{
    const auto line = find_line(unit, "$path", "RdPATH");
    if (!line)
        return;
    const auto values = decode(*line, "(7X,A4,2X,F9.6,2X,I2,2X,I4,2X,F9.6)", "$path", "RdPATH");
    coor = std::string(values[0].as_text());
    dmax = values[1].as_real();
    sign = values[2].as_int();
    iter = values[3].as_int();
    dtol = values[4].as_real();
}

void RdDFT(int unit, std::int64_t& idft)
{
    idft = 0;
    const auto line = find_line(unit, "$dft", "RdDFT");
    if (!line)
        return;
    // This line has no fixed columns: up to 16 characters behind the four of the key are split and
    // the first token counts, so "$dft   7" gives 7.
    const std::vector<std::string> tokens = io::split_list(line->substr(4, 16));
    const auto value = tokens.empty() ? std::nullopt : io::parse_int(tokens.front());
    // A line that is present but has no token, or no integer as its first one, is fatal; returning
    // 0 would make it look like an absent line.
    if (!value)
        fatalerr(6, label_of("RdDFT"), "Unreadable $dft line in <control> file", 0, 0);
    idft = *value;
}

} // namespace zam
