// The Z-matrix file and the Cartesian services on a Z-matrix (see
// zmatfile.hpp).
#include "geometry/optimizer/zmatfile.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// Reads the <job>.zmat file into a ZMatrix, writes it back, and turns a Z-matrix into Cartesian
// coordinates. The count from ChkZMAT sizes the arrays RdZMAT fills; RdZMAT numbers the values
// bond by bond, then angles, then torsions, and records in ztie which slots share a parameter.
// That slot numbering is the shared contract: zslot, parameter_lines and WrZFULL rely on it to
// pair names with values. ZtoCART works in bohr and radians while ZMatrix holds Angstrom and
// degrees, so ZFitFRAME converts a copy before calling it. ZMatCOORD builds on that fit to renew
// <job>.coord. Input errors end the run, whereas a bend pair that cannot be met comes back as
// status -1.
constexpr std::string_view read_label = "Z-Matrix Read";
constexpr std::string_view write_label = "Z-Matrix Write";
// RdZMAT puts this value in place of an angle within 0.001 degrees of it, which restores the
// digits an 8-character word cannot hold.
constexpr double tetrahedral = 109.4712206344907;

// Accessors and slot formulas count from 1 in signed integers; callers subtract 1 before the
// conversion, and no range is checked here.
std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

// Labels, parameter names and words all have exactly 8 characters after this, so plain string
// equality is enough to match them.
std::string pad8(std::string_view word)
{
    std::string s(word.substr(0, std::min<std::size_t>(word.size(), 8)));
    s.resize(8, ' ');
    return s;
}

bool blank(std::string_view s)
{
    // An empty string also gives npos, so it counts as blank.
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// Words of a line split at blanks, tabs and the extra delimiters, each cut to
// 8 characters; at most `most` words.
std::vector<std::string> split_words(std::string_view line, std::string_view extra, std::size_t most)
{
    std::vector<std::string> words;
    const auto delimiter = [&](char c) { return c == ' ' || c == '\t' || extra.find(c) != std::string_view::npos; };
    std::size_t pos = 0;
    // Text after the last wanted word is ignored. With most = 7, a centre line yields its label
    // and three reference/value pairs, and a remark behind them does no harm.
    while (words.size() < most) {
        while (pos < line.size() && delimiter(line[pos]))
            ++pos;
        // Trailing delimiters end the loop here, so no empty word is ever stored.
        if (pos >= line.size())
            break;
        const std::size_t start = pos;
        while (pos < line.size() && !delimiter(line[pos]))
            ++pos;
        words.push_back(pad8(line.substr(start, pos - start)));
    }
    return words;
}

[[noreturn]] void word_error(std::string_view format, const std::string& text)
{
    // The message goes out before progexit, and control does not come back, so callers carry on as
    // if the word were good.
    io::writef(igetival("iout"), format, text);
    progexit(memory_exit_status);
}

// The unsigned integer of a part of a number or of a reference word;
// blanks and tabs are skipped.
long long ZInt(std::string_view part, std::int64_t& digits)
{
    long long value = 0;
    digits = 0;
    for (const char c : part) {
        if (c == ' ' || c == '\t')
            continue;
        // The limit of 17 digits keeps value below 10^17, well inside the range of long long. A
        // sign or a second decimal point also ends up here as an error.
        if (c < '0' || c > '9' || digits >= 17) {
            std::string shown(part);
            // Pads on the left to 80 characters, so the text fills the A80 field right-justified.
            shown.insert(0, 80 > shown.size() ? 80 - shown.size() : 0, ' ');
            word_error("(/,2X,'***ERROR*** Integer Expected on Z-Matrix Line:',A80)", shown);
        }
        value = 10 * value + (c - '0');
        // Leading zeros count as digits: "05" gives value 5 with digits 2, which ZReal needs to
        // scale a fraction.
        ++digits;
    }
    return value;
}

// Keeps the file as text, so that WrZMAT can copy the part before the parameter list unchanged.
struct FileLines {
    std::vector<std::string> lines;
    std::size_t zmat = 0; // index of the "$zmat" line
};

// The whole file, with the position of its "$zmat" line; absent: false.
bool read_zmat_file(FileLines& file, bool fatal_if_missing, std::string_view missing_label,
                    std::string_view missing_message, int errnum)
{
    const int unit = io::free_unit(40);
    // A missing file is fatal or merely reported as false, as the caller chooses; ChkZMAT uses the
    // quiet form to find out whether a Z-matrix exists.
    if (!io::try_open_unit(unit, jobfile(".zmat"), io::Status::Old)) {
        if (fatal_if_missing)
            fatalerr(errnum, missing_label, missing_message, 0, 0);
        return false;
    }
    std::string line;
    while (io::read_line(unit, line))
        file.lines.push_back(line);
    io::close_unit(unit);
    // The first line that starts with "$zmat" counts, so "$zmatrix" matches as well; the marker
    // must stand in the first column.
    for (file.zmat = 0; file.zmat < file.lines.size(); ++file.zmat)
        if (file.lines[file.zmat].substr(0, 5) == "$zmat")
            return true;
    // A file without the section is fatal whatever fatal_if_missing says.
    fatalerr(3, read_label, "No $zmatrix section found on <zmat> file!", 0, 0);
}

bool ends_atom_block(const std::string& line)
{
    // Just the first 8 characters are tested for blanks, so a centre's label has to begin within
    // them; a line indented further ends the block.
    return blank(std::string_view(line).substr(0, std::min<std::size_t>(line.size(), 8))) ||
           line.substr(0, 4) == "$end";
}

struct Parameter {
    std::string name; // 8 characters
    std::string value_word;
    // Stays 0.0 until RdZMAT has checked that value_word is not blank and parsed it.
    double value = 0.0;
};

// Number of references (and values) centre i must give.
int needed_fields(std::int64_t i)
{
    // Gives 0, 1, 2 and 3 for centres 1 to 4, and 3 for every later one.
    return static_cast<int>(std::min<std::int64_t>(i - 1, 3));
}

} // namespace

void ZMatrix::resize(std::int64_t n)
{
    nz = n;
    zsymb.assign(at(n), std::string(8, ' '));
    zgeo.assign(at(3 * n), 0.0);
    // The reader fills columns 1 to 3. Column 4 stays 0, which ZtoCART takes as an ordinary
    // torsion.
    zconn.assign(at(4 * n), 0);
    // Slot arrays get 3n entries, more than the ndeg slots in use; the rest keep tie 0, so loops
    // over ztie must stop at the last real slot.
    ztie.assign(at(3 * n), 0);
    zvname.assign(at(3 * n), std::string(8, ' '));
    zparval.assign(at(3 * n), 0.0);
    nzvar = 0;
}

std::int64_t ZMatrix::ndeg() const
{
    // The clamps matter for small systems: nz = 1, 2, 3, 4 give 0, 1, 3, 6 slots.
    return std::max<std::int64_t>(nz - 1, 0) + std::max<std::int64_t>(nz - 2, 0) + std::max<std::int64_t>(nz - 3, 0);
}

ZSlot zslot(std::int64_t nz, std::int64_t k)
{
    // For nz = 4, slots 1 to 3 are the bonds of centres 2 to 4, slots 4 and 5 the angles of
    // centres 3 and 4, and slot 6 the torsion of centre 4 (6 - 8 + 6). k must lie in 1..ndeg; it
    // is not checked.
    if (k <= nz - 1)
        return {k + 1, 1};
    if (k <= 2 * nz - 3)
        return {k - nz + 3, 2};
    return {k - 2 * nz + 6, 3};
}

void ChkZMAT(std::int64_t& nz, int& istat)
{
    // Set first, so that the early return for a missing file already carries the right answer.
    istat = -1;
    nz = 0;
    FileLines file;
    if (!read_zmat_file(file, false, read_label, "", 0))
        return;
    for (std::size_t k = file.zmat + 1;; ++k) {
        if (k >= file.lines.size())
            fatalerr(5, read_label, "No End-of-File marker ($end) found on <zmat> file!", 0, 0);
        // Either the separator line or "$end" stops the count, so parameter lines are never taken
        // for centres.
        if (ends_atom_block(file.lines[k]))
            break;
        ++nz;
    }
    istat = 0;
}

double ZReal(std::string_view word)
{
    const std::string w = pad8(word);
    // This test lets a misplaced sign through, as in "1-2"; ZInt then rejects it, because the sign
    // is stripped from the first position only.
    if (w.find_first_not_of("0123456789.+- \t") != std::string::npos)
        word_error("(/,2X,'***ERROR*** Real Number Expected for Z-Matrix',' Variable: ',A8)", w);
    std::string_view body(w);
    double sign = 1.0;
    if (body[0] == '+' || body[0] == '-') {
        sign = body[0] == '-' ? -1.0 : 1.0;
        body.remove_prefix(1);
    }
    // Without a point dot is npos, and substr(0, dot) then takes the whole word.
    const std::size_t dot = body.find('.');
    std::int64_t digits = 0;
    const long long whole = ZInt(body.substr(0, dot), digits);
    double value = static_cast<double>(whole);
    if (dot != std::string_view::npos) {
        const long long fraction = ZInt(body.substr(dot + 1), digits);
        // The digit count restores the place of the fraction: "-1.05" gives whole 1, fraction 5
        // and digits 2, so 1 + 5/100, and the sign is applied last to give -1.05.
        value += static_cast<double>(fraction) / std::pow(10.0, static_cast<double>(digits));
    }
    return sign * value;
}

void RdZMAT(std::int64_t nz, ZMatrix& z)
{
    FileLines file;
    read_zmat_file(file, true, read_label, "Z-Matrix Read Requested but no <zmat> file found!", 2);
    // Must come before anything is stored: it sets nz, which the geo and conn accessors use as
    // their column stride.
    z.resize(nz);
    std::vector<std::vector<std::string>> words(at(nz));
    std::size_t k = file.zmat + 1;
    for (std::int64_t i = 0; i < nz; ++i, ++k) {
        if (k >= file.lines.size())
            fatalerr(4, read_label, "Unexpected End of Z-Matrix on <zmat> file", 0, 0);
        // Seven words are the label and three reference/value pairs. Absent words are filled with
        // blanks below, so later code may index all seven and test them with blank().
        words[at(i)] = split_words(file.lines[k], "", 7);
        words[at(i)].resize(7, std::string(8, ' '));
    }
    // Skipped without a look at its content.
    ++k; // the separator line
    std::vector<Parameter> params;
    std::vector<std::size_t> param_line;
    for (; k < file.lines.size(); ++k) {
        if (file.lines[k].substr(0, 4) == "$end")
            break;
        // "=" is a delimiter here, so "R1 = 1.09", "R1=1.09" and "R1 1.09" all give the same two
        // words.
        std::vector<std::string> pw = split_words(file.lines[k], "=", 2);
        if (pw.empty())
            continue;
        pw.resize(2, std::string(8, ' '));
        params.push_back({pw[0], pw[1], 0.0});
        // Line number within the parameter list for messages: the line right after the separator
        // has k = zmat + nz + 2 and so gets 1. Blank lines are counted too.
        param_line.push_back(k - file.zmat - static_cast<std::size_t>(nz) - 1);
    }
    // zparval has 3nz entries and the loop below stores into it by parameter number, so a longer
    // list must stop here.
    if (static_cast<std::int64_t>(params.size()) > 3 * nz)
        fatalerr(1, read_label, "Too Many Parameters in Z-Matrix Parameter List", 0, 0);
    const int iout = igetival("iout");
    bool failed = false;
    for (std::size_t p = 0; p < params.size(); ++p) {
        // A name without a value would silently give 0.0 (an end line in
        // capitals ends up here too).
        if (blank(params[p].value_word)) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Parameter Line ',I3,' gives no value for ',A8)",
                       static_cast<long long>(param_line[p]), params[p].name);
            failed = true;
            continue;
        }
        params[p].value = ZReal(params[p].value_word);
        z.zparval[p] = params[p].value;
    }
    // Stops before the slots are filled, after every parameter line without a value has been
    // reported.
    if (failed)
        progexit(memory_exit_status);
    for (std::int64_t i = 1; i <= nz; ++i)
        z.zsymb[at(i - 1)] = words[at(i - 1)][0];

    // Numbers the values in reading order. This equals the slot number of zslot only if every
    // centre gives exactly its fields, which the checks further down enforce.
    std::int64_t nslot = 0;
    std::vector<std::int64_t> bad_sign_line;
    // The columns form the outer loop because slots run through all bonds before the first angle,
    // and all angles before the first torsion.
    for (int column = 1; column <= 3; ++column) {
        // References of this column (RdZREF).
        for (std::int64_t i = 1; i <= nz; ++i) {
            // Word 0 is the label; column c has its reference in word 2c - 1 and its value in word
            // 2c, so the angle pair is words 3 and 4.
            const std::string& w = words[at(i - 1)][at(2 * column - 1)];
            std::int32_t ref = 0;
            if (!blank(w)) {
                // Labels are tried before numbers, and the first equal label wins. With two
                // centres both called "h", the word "h" means the earlier one; the later one has
                // to be given by number.
                const auto label = std::find(z.zsymb.begin(), z.zsymb.end(), w);
                if (label != z.zsymb.end()) {
                    ref = static_cast<std::int32_t>(label - z.zsymb.begin() + 1);
                } else {
                    std::int64_t digits = 0;
                    const long long n = ZInt(w, digits);
                    // The cap keeps the number within 32 bits; so large a reference is still
                    // refused below as a centre not yet defined.
                    ref = static_cast<std::int32_t>(std::min<long long>(n, 1000000000LL));
                }
            }
            z.conn(i, column) = ref;
        }
        // Values of this column (RdZVAL).
        for (std::int64_t i = 1; i <= nz; ++i) {
            const std::string& w = words[at(i - 1)][at(2 * column)];
            // A blank value takes no slot number. Where the centre needed one, the field check
            // below ends the run.
            if (blank(w)) {
                z.geo(i, column) = 0.0;
                continue;
            }
            const std::int64_t slot = ++nslot;
            bool found = false;
            for (const Parameter& p : params) {
                const bool plain = w == p.name;
                // Both sides have 9 characters: the name "T1" gives "-T1" padded to 9, which
                // equals the word "-T1" plus one blank. A negated use therefore needs a name of at
                // most 7 characters.
                const bool negated = !plain && ("-" + p.name) == w + " ";
                if (!plain && !negated)
                    continue;
                found = true;
                z.geo(i, column) = negated ? -p.value : p.value;
                // The bare name is stored even for a negated use, so the tie search finds it; the
                // minus sign lives in the tie.
                z.zvname[at(slot - 1)] = p.name;
                std::int32_t tie = 0;
                // Takes the earliest slot with this name, which is its first use and holds tie 0,
                // so ties never form chains. If T1 fills slot 6 and -T1 slot 7, ztie is 0 for slot
                // 6 and -6 for slot 7.
                for (std::int64_t j = 1; j < slot; ++j)
                    if (z.ztie[at(j - 1)] != ztie_constant && z.zvname[at(j - 1)] == p.name) {
                        tie = static_cast<std::int32_t>(negated ? -j : j);
                        break;
                    }
                // The variable of a first use holds the slot's value and is
                // written back under the bare name: a negated first use would
                // write the wrong sign into the file.
                if (tie == 0 && negated)
                    bad_sign_line.push_back(i);
                z.ztie[at(slot - 1)] = tie;
                // The first parameter of a given name decides; a second line with the same name
                // has no effect on the slots.
                break;
            }
            // A word that is no parameter name must be a number; ZReal ends the run if it is not.
            if (!found) {
                z.geo(i, column) = ZReal(w);
                z.ztie[at(slot - 1)] = ztie_constant;
                z.zvname[at(slot - 1)] = std::string(8, ' ');
            }
        }
    }
    for (const std::int64_t line : bad_sign_line) {
        io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' uses a parameter first with a minus sign')",
                   static_cast<long long>(line));
        failed = true;
    }

    // ChkZGEO, with the fields every centre needs: a blank or zero field
    // where a centre needs one, or one it does not use, shifts the slot
    // numbering every consumer relies on.
    for (std::int64_t i = 1; i <= nz; ++i) {
        // Centre 1 needs no pair, centre 2 one, centre 3 two. The words are tested rather than the
        // stored numbers, because a blank and a typed 0 both give 0 in conn.
        const int need = needed_fields(i);
        bool fields_ok = true;
        for (int c = 1; c <= 3; ++c) {
            const bool has_ref = !blank(words[at(i - 1)][at(2 * c - 1)]);
            const bool has_val = !blank(words[at(i - 1)][at(2 * c)]);
            if (c <= need ? (!has_ref || !has_val || z.conn(i, c) < 1) : (has_ref || has_val))
                fields_ok = false;
        }
        if (!fields_ok) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' does not give exactly the',"
                             "' references and values its centre needs')",
                       static_cast<long long>(i));
            failed = true;
        }
        if (i < 2)
            continue;
        const long long line = i;
        // ZtoCART places the centres in ascending order and reads positions already set, so centre
        // 4 may refer to 1, 2 and 3 but not to itself or 5.
        if (z.conn(i, 1) >= i || z.conn(i, 2) >= i || z.conn(i, 3) >= i) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' refers to a',' not yet defined centre')", line);
            failed = true;
        }
        // The last comparison is held back for centre 2, whose unused columns 2 and 3 are both 0.
        if (z.conn(i, 1) == z.conn(i, 2) || z.conn(i, 1) == z.conn(i, 3) || (z.conn(i, 2) == z.conn(i, 3) && i > 2)) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' has multiple',' references to the same centre')",
                       line);
            failed = true;
        }
        // Lengths and angles must not be negative; torsions are left out of these tests because
        // their sign gives the direction of the turn.
        if (z.geo(i, 1) < 0.0) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' has a',' negative bond length')", line);
            failed = true;
        }
        if (z.geo(i, 2) < 0.0) {
            io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Line ',I3,' has a',' negative bond angle')", line);
            failed = true;
        }
    }
    if (failed)
        progexit(memory_exit_status);
    for (std::int64_t i = 3; i <= nz; ++i)
        if (std::fabs(z.geo(i, 2) - tetrahedral) < 0.001)
            z.geo(i, 2) = tetrahedral;
    z.nzvar = 0;
    // Stops at nslot, since the unused entries behind it also hold 0.
    for (std::int64_t s = 0; s < nslot; ++s)
        if (z.ztie[at(s)] == 0)
            ++z.nzvar;
}

namespace {

std::vector<std::string> parameter_lines(const ZMatrix& z)
{
    std::vector<std::string> lines;
    const std::int64_t ndeg = z.ndeg();
    for (std::int64_t k = 1; k <= ndeg; ++k) {
        // Ties and constants are passed over, so a shared parameter is written once, under its
        // name and with the value of its first slot. Parameters of the old file that no slot uses
        // do not come back.
        if (z.ztie[at(k - 1)] != 0)
            continue;
        // The value comes from geo, not from zparval, so callers must have updated geo and it must
        // be in Angstrom and degrees.
        const ZSlot s = zslot(z.nz, k);
        lines.push_back(io::fstr("(A8,1X,F12.6)", z.zvname[at(k - 1)], z.geo(s.centre, s.column)));
    }
    lines.emplace_back("$end");
    return lines;
}

void write_zmat_file(const std::vector<std::string>& lines, std::string_view label)
{
    const int unit = io::free_unit(40);
    // An I/O failure is turned into a fatal error under the caller's label.
    try {
        io::open_unit(unit, jobfile(".zmat"), io::Status::Renew);
        for (const std::string& line : lines)
            io::write_line(unit, line);
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        io::close_unit(unit, true);
        fatalerr(1, label, error.what(), 0, 0);
    }
}

} // namespace

void WrZMAT(const ZMatrix& z, bool rebuild_coord)
{
    FileLines file;
    if (!io::file_exists(jobfile(".zmat")))
        fatalerr(1, write_label, "No Z-Matrix file found in <WrZMAT>!", 0, 0);
    read_zmat_file(file, true, write_label, "No Z-Matrix file found in <WrZMAT>!", 1);
    // Keeps everything up to "$zmat", the nz centre lines and the separator. With "$zmat" at index
    // 0 and nz = 3 that is 5 lines; the old parameters and whatever follows them are dropped.
    const std::size_t keep = std::min(file.lines.size(), file.zmat + 1 + at(z.nz) + 1);
    std::vector<std::string> lines(file.lines.begin(), file.lines.begin() + static_cast<std::ptrdiff_t>(keep));
    for (std::string& line : parameter_lines(z))
        lines.push_back(std::move(line));
    write_zmat_file(lines, write_label);
    // The Z-matrix file is already written at this point; a bad bend pair reported by ZMatCOORD
    // then ends the run.
    if (rebuild_coord && ZMatCOORD(z) != 0)
        fatalerr(1, write_label, "Z-Matrix gives no Cartesian geometry for <coord> file", 0, 0);
}

void WrZFULL(std::span<const double> xc, ZMatrix& z)
{
    const double angs = unitcon().angs;
    // Turns the radians of icbend and ictors into degrees; lengths are divided by angs, the number
    // of bohr in one Angstrom.
    const double todeg = 180.0 / unitcon().pi;
    double value = 0.0;
    std::vector<double> scratch(at(3 * z.nz));
    // Measures every coordinate anew, tied and constant ones included. Tied slots may come out
    // slightly different, but the file carries just the first slot's value for them.
    for (std::int64_t i = 2; i <= z.nz; ++i) {
        icstre(z.nz, i, z.conn(i, 1), xc, value, false, scratch);
        z.geo(i, 1) = value / angs;
        if (i >= 3) {
            icbend(z.nz, i, z.conn(i, 1), z.conn(i, 2), xc, value, false, scratch);
            z.geo(i, 2) = value * todeg;
        }
        if (i >= 4) {
            ictors(z.nz, i, z.conn(i, 1), z.conn(i, 2), z.conn(i, 3), xc, value, false, scratch);
            z.geo(i, 3) = value * todeg;
        }
    }
    std::vector<std::string> lines{"$zmatrix"};
    const auto field = [&](std::int64_t slot, double v) {
        const std::int32_t tie = z.ztie[at(slot - 1)];
        // A constant is written as its new number. Number and name fields are both 14 characters
        // wide, so the columns line up.
        if (tie == ztie_constant)
            return io::fstr("(1X,F12.6)", v) + " ";
        std::string name = (tie < 0 ? "-" : "") + trimmed(z.zvname[at(slot - 1)]);
        name.resize(14, ' ');
        return name;
    };
    for (std::int64_t i = 1; i <= z.nz; ++i) {
        std::string line = z.zsymb[at(i - 1)];
        // The inverse of zslot: for nz = 4 and centre 4 the slots are 3, 5 and 6. Entries beyond
        // the centre's own fields are meaningless, and the loop below does not reach them.
        const std::array<std::int64_t, 3> slots{i - 1, z.nz + i - 3, 2 * z.nz + i - 6};
        for (int c = 1; c <= needed_fields(i); ++c) {
            // References are written as centre numbers, even where the file read had labels.
            line += io::fstr("(1X,I4)", static_cast<long long>(z.conn(i, c))) + " ";
            line += field(slots[at(c - 1)], z.geo(i, c));
        }
        lines.push_back(line);
    }
    // This blank line is the separator that ends_atom_block looks for.
    lines.emplace_back("");
    for (std::string& line : parameter_lines(z))
        lines.push_back(std::move(line));
    write_zmat_file(lines, write_label);
}

int ZtoCART(std::int64_t nz, std::span<const double> zgeo, std::span<const std::int32_t> zconn,
            std::span<double> xc)
{
    using V = std::array<double, 3>;
    const auto geo = [&](std::int64_t i, int c) { return zgeo[at((c - 1) * nz + i - 1)]; };
    const auto conn = [&](std::int64_t i, int c) { return zconn[at((c - 1) * nz + i - 1)]; };
    const auto pos = [&](std::int64_t a) { return V{xc[at(3 * a - 3)], xc[at(3 * a - 2)], xc[at(3 * a - 1)]}; };
    const auto put = [&](std::int64_t a, const V& p) {
        for (int c = 0; c < 3; ++c)
            xc[at(3 * a - 3 + c)] = p[at(c)];
    };
    const auto sub = [](const V& a, const V& b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](const V& a, const V& b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    // thr is compared with the squared length, so 1.0e-4 means a length of 0.01; a shorter vector
    // becomes zero instead of being blown up by the division.
    const auto unit = [&](V v, double thr) {
        const double s = dot(v, v);
        if (s <= thr)
            return V{0.0, 0.0, 0.0};
        const double r = std::sqrt(s);
        return V{v[0] / r, v[1] / r, v[2] / r};
    };
    int status = 0;
    // The first three centres fix the frame: centre 1 at the origin, centre 2 on the z axis,
    // centre 3 in the xz plane.
    if (nz >= 1)
        put(1, {0.0, 0.0, 0.0});
    if (nz >= 2)
        put(2, {0.0, 0.0, geo(2, 1)});
    if (nz >= 3) {
        const double r = geo(3, 1), theta = geo(3, 2);
        // xc[5] is z of centre 2. Bound to centre 1 the angle opens from +z, bound to centre 2
        // from -z: with centre 2 at z = 2, r = 1 and an angle of 60 degrees, z is 2 - 0.5 = 1.5.
        const double z = conn(3, 1) == 1 ? r * std::cos(theta) : xc[5] - r * std::cos(theta);
        put(3, {r * std::sin(theta), 0.0, z});
    }
    const int iout = nz >= 4 ? igetival("iout") : 0;
    for (std::int64_t i = 4; i <= nz; ++i) {
        const std::int64_t a = conn(i, 1), b = conn(i, 2), c = conn(i, 3);
        const double r = geo(i, 1), theta = geo(i, 2), phi = geo(i, 3);
        const V pa = pos(a), pb = pos(b), pc = pos(c);
        V p{};
        // Column 4 of zconn selects the meaning of the third value: 0 a torsion, 1 a second bond
        // angle, anything else an elevation out of a plane.
        const int kind = conn(i, 4);
        if (kind == 0) {
            // Local axes at centre a: ex points to b, ey to the side of c, ez completes the
            // right-handed set.
            const V d = sub(pb, pa);
            const double d2 = dot(d, d);
            if (d2 < 1.0e-16) {
                io::writef(iout, "(/,2X,'***ERROR*** Atoms ',I6,' and ',I6,' Are Coincident!')",
                           static_cast<long long>(b), static_cast<long long>(a));
                progexit(memory_exit_status);
            }
            const double dl = std::sqrt(d2);
            const V ex{d[0] / dl, d[1] / dl, d[2] / dl};
            V w = sub(pc, pa);
            const double proj = dot(w, ex);
            V perp{w[0] - proj * ex[0], w[1] - proj * ex[1], w[2] - proj * ex[2]};
            V ey{};
            // When c lies on the line a-b, the torsion has no natural zero direction, so some
            // vector perpendicular to that line has to serve.
            if (std::sqrt(dot(perp, perp)) > 1.0e-4) {
                ey = unit(perp, 0.0);
            } else {
                const double rxy = std::sqrt(d[0] * d[0] + d[1] * d[1]);
                // (-dy, dx, 0) is perpendicular to d but loses its length when d runs nearly along
                // z; then (0, dz, -dy) is used.
                if (rxy >= 0.1) {
                    ey = V{-d[1] / rxy, d[0] / rxy, 0.0};
                } else {
                    const double ryz = std::sqrt(d[1] * d[1] + d[2] * d[2]);
                    ey = V{0.0, d[2] / ryz, -d[1] / ryz};
                }
            }
            const V ez = cross(ex, ey);
            const double ct = std::cos(theta), st = std::sin(theta);
            // phi = 0 puts the new centre on the same side as c. With theta = 90 degrees it lies
            // at pa + r ey for phi = 0 and at pa - r ez for phi = 90 degrees.
            for (int q = 0; q < 3; ++q)
                p[at(q)] = pa[at(q)] + r * (ct * ex[at(q)] + st * std::cos(phi) * ey[at(q)] -
                                            st * std::sin(phi) * ez[at(q)]);
        } else {
            // u and v point from a to its two partners, and w is the normal of their plane.
            const V u = unit(sub(pb, pa), 1.0e-4), v = unit(sub(pc, pa), 1.0e-4);
            const V w = unit(cross(u, v), 1.0e-8);
            if (kind == 1) {
                // Here phi is the angle between the new bond and v. alpha and beta solve alpha +
                // beta s = cos(theta) and alpha s + beta = cos(phi), which fixes the part of the
                // bond direction within the plane.
                const double s = dot(u, v);
                const double alpha = (std::cos(theta) - s * std::cos(phi)) / (1.0 - s * s);
                const double beta = (std::cos(phi) - s * std::cos(theta)) / (1.0 - s * s);
                // What is left of the unit length for the normal. With s = 0 and both angles 60
                // degrees, alpha = beta = 0.5 and g = 0.5, so gamma is about 0.707; with both at
                // 30 degrees g is -0.5, and no such direction exists.
                const double g = 1.0 - alpha * alpha - beta * beta - 2.0 * alpha * beta * s;
                double gamma = 0.0;
                if (g >= 0.0) {
                    // A g between -1.0e-4 and 0 counts as rounding and leaves gamma at 0, which
                    // puts the centre in the plane.
                    gamma = std::sqrt(g);
                } else if (-g >= 1.0e-4) {
                    io::writef(iout, "(/,2X,'***ERROR*** Bad Bend Pair at atom ',I6)", static_cast<long long>(a));
                    gamma = -std::sqrt(-g);
                    // The centre is placed as the pair allows, but the
                    // geometry is not the one asked for.
                    status = -1;
                }
                for (int q = 0; q < 3; ++q)
                    p[at(q)] = pa[at(q)] + r * (alpha * u[at(q)] + beta * v[at(q)] + gamma * w[at(q)]);
            } else {
                // pp lies in the plane of u and v, perpendicular to u and pointing away from v, so
                // the centre lands on the side of u opposite to c.
                const V pp = unit(cross(u, w), 1.0e-8);
                // Dividing by cos(phi) keeps theta the true angle to u, since the in-plane part is
                // shortened by cos(phi) once the bond is lifted by phi. The clamp in the next line
                // covers a kappa beyond 1 in size.
                const double kappa = std::cos(theta) / std::cos(phi);
                const double lambda = std::sqrt(std::max(0.0, 1.0 - kappa * kappa));
                for (int q = 0; q < 3; ++q)
                    p[at(q)] = pa[at(q)] + r * ((kappa * u[at(q)] + lambda * pp[at(q)]) * std::cos(phi) +
                                                w[at(q)] * std::sin(phi));
            }
        }
        // Stored at once, because later centres read this position through pos().
        put(i, p);
    }
    return status;
}

void PrZMAT(int iout, const ZMatrix& z)
{
    io::writef(iout, "(/,10X,' Z-Matrix  (Angstroms and Degrees)',/)");
    for (std::int64_t i = 1; i <= z.nz; ++i) {
        const long long n = i;
        const std::string& name = z.zsymb[at(i - 1)];
        const auto c = [&](int col) { return static_cast<long long>(z.conn(i, col)); };
        // The first three centres lack some of the fields, so they need shorter formats.
        if (i == 1)
            io::writef(iout, "(2X,I3,2X,A8)", n, name);
        else if (i == 2)
            io::writef(iout, "(2X,I3,2X,A8,1X,I4,1X,F10.6)", n, name, c(1), z.geo(i, 1));
        else if (i == 3)
            io::writef(iout, "(2X,I3,2X,A8,1X,I4,1X,F10.6,1X,I4,1X,F10.4)", n, name, c(1), z.geo(i, 1), c(2),
                       z.geo(i, 2));
        else
            io::writef(iout, "(2X,I3,2X,A8,1X,I4,1X,F10.6,1X,I4,1X,F10.4,1X,I4,1X,F10.4)", n, name, c(1),
                       z.geo(i, 1), c(2), z.geo(i, 2), c(3), z.geo(i, 3));
    }
}

bool zdummy(std::string_view name)
{
    // A missing character counts as a blank, so the one-letter label "x" is a dummy while "xe" is
    // not.
    const char first = name.empty() ? ' ' : name[0];
    const char second = name.size() > 1 ? name[1] : ' ';
    return (first == 'x' && second != 'e') || ((first == 'D' || first == 'd') && second == 'u') || first == 'q';
}

std::vector<std::int32_t> ZRealNumbers(const ZMatrix& z)
{
    std::vector<std::int32_t> real_of(static_cast<std::size_t>(z.nz + 1), 0);
    std::int32_t nreal = 0;
    // The counter advances for real atoms only: the labels o, x, h give 1, 0, 2 behind the unused
    // entry 0.
    for (std::int64_t c = 1; c <= z.nz; ++c)
        real_of[static_cast<std::size_t>(c)] = zdummy(z.zsymb[static_cast<std::size_t>(c - 1)]) ? 0 : ++nreal;
    return real_of;
}

std::int64_t RmDUMMY(std::int64_t nz, std::span<const std::string> zsymb, std::span<const double> xc,
                     std::span<std::string> rsymb, std::span<double> rxc)
{
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < nz; ++i) {
        if (zdummy(zsymb[at(i)]))
            continue;
        // n never exceeds i, so the copy does not overwrite a centre still to be read when input
        // and output are the same arrays. Entries from n on keep their old content.
        rsymb[at(n)] = zsymb[at(i)];
        for (int c = 0; c < 3; ++c)
            rxc[at(3 * n + c)] = xc[at(3 * i + c)];
        ++n;
    }
    return n;
}

int ZFitFRAME(const ZMatrix& z, std::span<const double> xref, std::array<double, 9>& rot, std::vector<double>& xnew)
{
    const double angs = unitcon().angs;
    const double torad = unitcon().pi / 180.0;
    // Works on a copy, so z keeps its Angstrom and degrees.
    std::vector<double> geo(z.zgeo);
    for (std::int64_t i = 0; i < z.nz; ++i) {
        geo[at(i)] *= angs;
        geo[at(z.nz + i)] *= torad;
        geo[at(2 * z.nz + i)] *= torad;
    }
    std::vector<double> xc(at(3 * z.nz));
    if (ZtoCART(z.nz, geo, z.zconn, xc) != 0)
        return -1;
    std::vector<std::string> syms(at(z.nz));
    atomsyms(z.nz, z.zsymb, syms);
    // Packs names and coordinates in place; from here on the first 3 nreal entries of xc are the
    // real atoms, which must be in the order of xref.
    const std::int64_t nreal = RmDUMMY(z.nz, syms, xc, syms, xc);

    // Quaternion fit (the eigenvector of the largest eigenvalue of Horn's
    // 4 x 4 matrix): the proper rotation that brings the centred new
    // Cartesians closest to the centred reference.
    std::array<double, 3> cnew{}, cref{};
    for (std::int64_t a = 0; a < nreal; ++a)
        for (int q = 0; q < 3; ++q) {
            cnew[at(q)] += xc[at(3 * a + q)] / static_cast<double>(nreal);
            cref[at(q)] += xref[at(3 * a + q)] / static_cast<double>(nreal);
        }
    // Sums of products of new coordinate p and reference coordinate q, both taken from their
    // centroids.
    std::array<std::array<double, 3>, 3> s{};
    for (std::int64_t a = 0; a < nreal; ++a)
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                s[at(p)][at(q)] += (xc[at(3 * a + p)] - cnew[at(p)]) * (xref[at(3 * a + q)] - cref[at(q)]);
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    std::vector<double> n4{sxx + syy + szz, syz - szy,        szx - sxz,        sxy - syx,
                           syz - szy,       sxx - syy - szz,  sxy + syx,        szx + sxz,
                           szx - sxz,       sxy + syx,        -sxx + syy - szz, syz + szy,
                           sxy - syx,       szx + sxz,        syz + szy,        -sxx - syy + szz};
    std::vector<double> work(16), w(4);
    lapdiag(n4, 4, work, w);
    // The last four elements hold the eigenvector that belongs to the largest eigenvalue. Its
    // overall sign does not matter, because the rotation is quadratic in it; (1, 0, 0, 0) gives
    // the unit matrix.
    const double q0 = n4[12], q1 = n4[13], q2 = n4[14], q3 = n4[15];
    const double rows[3][3] = {{q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2.0 * (q1 * q2 - q0 * q3),
                                2.0 * (q1 * q3 + q0 * q2)},
                               {2.0 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3,
                                2.0 * (q2 * q3 - q0 * q1)},
                               {2.0 * (q1 * q3 - q0 * q2), 2.0 * (q2 * q3 + q0 * q1),
                                q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rot[at(3 * c + r)] = rows[r][c];
    xnew.assign(at(3 * nreal), 0.0);
    for (std::int64_t a = 0; a < nreal; ++a)
        for (int r = 0; r < 3; ++r) {
            // Rotates about the centroid of the new coordinates, then shifts to that of the
            // reference.
            double v = cref[at(r)];
            for (int c = 0; c < 3; ++c)
                v += rows[r][c] * (xc[at(3 * a + c)] - cnew[at(c)]);
            xnew[at(3 * a + r)] = v;
        }
    return 0;
}

int ZMatCOORD(const ZMatrix& z)
{
    // Sizes the arrays for RdCoordF, so it has to be known before <job>.coord is read.
    std::int64_t nreal = 0;
    for (const std::string& name : z.zsymb)
        nreal += zdummy(name) ? 0 : 1;
    // Names, charges, masses and molecules stay those of the present file.
    const int unit = io::free_unit(40);
    if (!io::try_open_unit(unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, write_label, "No <coord> file to carry the Z-Matrix geometry", 0, 0);
    std::vector<std::string> names(at(nreal));
    std::vector<double> old_xc(at(3 * nreal)), charges(at(nreal)), masses(at(nreal));
    std::vector<std::int64_t> bounds(at(nreal + 1), 0);
    RdCoordF(unit, nreal, names, old_xc, 0, bounds, charges, masses);
    io::close_unit(unit);
    std::int64_t nmol = 1;
    // bounds holds the last atom number of each molecule. With nreal = 5 and bounds 0, 3, 5 the
    // loop goes on from 3 and stops at 5, giving nmol = 2.
    while (nmol < nreal && bounds[at(nmol)] < nreal)
        ++nmol;
    if (bounds[at(nmol)] != nreal)
        fatalerr(1, write_label, "The <coord> file does not hold the atoms of the Z-Matrix", nreal, 0);
    // The new geometry takes the place of the old one: fitted onto it, it
    // keeps the orientation the symmetry of <job>.sym was found in.
    std::array<double, 9> rot{};
    std::vector<double> xc;
    // Comes before WrCoord, so a failed fit leaves <job>.coord as it was.
    if (ZFitFRAME(z, old_xc, rot, xc) != 0)
        return -1;
    WrCoord(nreal, names, xc, nmol, bounds, charges, masses);
    return 0;
}

} // namespace zam
