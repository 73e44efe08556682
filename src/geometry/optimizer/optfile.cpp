// The opti card and the options file <job>.opt (see optfile.hpp).
#include "geometry/optimizer/optfile.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/optgeom.hpp"
#include "geometry/optimizer/primgen.hpp"
#include "jobfiles/coord.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// The section readers of optdata.hpp open the same unit 40, so <job>.opt must be closed here
// before one of them, such as InpCONN, is called.
constexpr int opt_unit = 40;
constexpr int coord_unit = 1;
constexpr int user_unit = 41;
constexpr std::size_t line_columns = 80;
constexpr std::string_view opt_label = "OPTIMIZE module";

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// substr stops at the end of the line, so a line shorter than the head simply compares unequal.
bool starts_with(std::string_view line, std::string_view head) { return line.substr(0, head.size()) == head; }

std::string first80(const std::string& line) { return line.substr(0, std::min(line.size(), line_columns)); }

std::string trimmed_right(std::string line)
{
    // For an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// ---- the option ranges of <job>.opt ------------------------------------------

// The numeric keys of <job>.opt with the optimizer's limits and messages.
// The reader refuses a value outside them; the card checks its values
// against the same entries before the file is written.
struct Int {
    // A key holds at most the first eight characters of its keyword and is compared as the start
    // of the line. column is the 1-based column from which the value is searched, and word is the
    // entry of the options array it goes to.
    std::string_view key;
    std::size_t column;
    std::size_t word;
    std::int64_t low, high;
    int errnum;
    std::string_view message;
};
constexpr std::array<Int, 11> ints{{
    {"$optcoor", 11, optw::coord, -2, 2, 1, "Unallowed Coordinate Type for Optimization"},
    {"$contype", 10, optw::contype, -2, 2, 10, "Unallowed $contype option.  Allowed Values: -2 to 2"},
    {"$project", 10, optw::project, 0, 2, 11, "Unallowed $project option.  Allowed Values: 0, 1 or 2"},
    {"$gdiis", 8, optw::gdiis, -1, INT32_MAX, 3, "Subspace Size for $gdiis Must be a Positive Integer"},
    {"$mode", 7, optw::mode, 0, INT32_MAX, 17, "Mode Following $mode must be a Positive Integer"},
    {"$hessian", 10, optw::hessian, -3, 0, 18, "Unallowed $hessian option.  Allowed Values: -3 to 0"},
    {"$update", 9, optw::update, -1, 5, 18, "Unallowed $update option.  Allowed Values: -1 to 5"},
    {"$optcycl", 11, optw::optcycle, 1, INT32_MAX, 18,
     "Maximum Optimization Cycles must be a Positive Integer"},
    {"$regener", 13, optw::regen, 0, 2, 2, "Unallowed $regenerate option.  Allowed Values: 0, 1 or 2"},
    {"$backtra", 12, optw::backtrans, INT32_MIN, INT32_MAX, 0, ""},
    {"$coordty", 12, optw::coordtype, INT32_MIN, INT32_MAX, 0, ""},
}};
struct Real {
    std::string_view key;
    std::size_t column;
    std::size_t word;
    double low; // accepted from (inclusive), or above 0 when strict
    bool strict;
    // The options array holds integers, so a real value is stored multiplied by scale: a $gtol of
    // 0.0003 with scale 1.0e6 is kept as 300.
    double scale;
    int errnum;
    std::string_view message;
};
constexpr std::array<Real, 9> reals{{
    {"$gtol", 7, optw::gtol, 1.0e-6, false, 1.0e6, 12,
     "Gradient Convergence $gtol must not be less than 10**-6"},
    {"$dtol", 7, optw::dtol, 1.0e-6, false, 1.0e6, 13, "Maximum Stepsize $dtol must not be less than 10**-6"},
    {"$etol", 7, optw::etol, 1.0e-8, false, 1.0e8, 14,
     "Energy Convergence $etol must not be less than 10**-8"},
    {"$stol", 7, optw::stol, 1.0e-3, false, 1.0e3, 15,
     "RMS Gradient for Steepest Descent ($stol) must be > 10**-3"},
    {"$stepsiz", 11, optw::stepsize, 1.0e-3, false, 1.0e3, 16,
     "Maximum Allowed Stepsize must not be less than 10**-3"},
    {"$ctol", 7, optw::ctol, 1.0e-6, false, 1.0e6, 19,
     "Constraint Criterion $ctol must not be less than 10**-6"},
    {"$bskal", 9, optw::bskal, 0.0, true, 1.0e3, 21, "Scaling Factor for Inverse-Distances must be positive"},
    {"$cutoff", 9, optw::cutoff, 0.0, true, 1.0e6, 22, "Bonding Distance Cutoff must be positive"},
    // $linear is written with decimals (F7.3): read as a real,
    // rounded to whole degrees, then checked.
    {"$linear", 9, optw::linear, 0.0, false, 1.0, 20, ""},
}};

// Declared ahead because checked_real needs it; the definition stands with the readers further
// down.
std::int32_t scaled(double value, double scale);

// The optimizer's refusal of a value; from the card (`remedy` set) with
// the line that names the card's option, its value and deck line.
[[noreturn]] void refuse_key(int errnum, std::string_view message, const std::string& remedy)
{
    // An empty remedy means that the value came from the options file and not from the card.
    if (remedy.empty())
        fatalerr(errnum, opt_label, message, 0, 0);
    fatalerr_remedy(errnum, opt_label, message, 0, 0, remedy);
}

// The value the reader keeps for an integer key (fatal outside its range).
std::int64_t checked_int(const Int& k, std::int64_t value, const std::string& remedy = {})
{
    // Both limits are allowed values. The card check and RdOPTIM share this function, so a changed
    // limit in the table takes effect in both.
    if (value < k.low || value > k.high)
        refuse_key(k.errnum, k.message, remedy);
    return value;
}

// The scaled value the reader keeps for a real key (fatal outside its range).
std::int32_t checked_real(const Real& k, double value, const std::string& remedy = {})
{
    // The angle is rounded before it is compared, so 149.6 is taken as 150 and 149.4 is refused.
    if (k.word == optw::linear) {
        const std::int32_t degrees = scaled(value, 1.0);
        if (degrees < 150 || degrees > 180)
            refuse_key(20, "Near-Linear Bend $linear must be between 150 and 180 degrees", remedy);
        return degrees;
    }
    // The tolerance is compared on the scaled integer that is stored, so a
    // value that rounds below the limit is refused.
    const bool bad = k.strict ? !(value > k.low) : !(std::round(value * k.scale) >= std::round(k.low * k.scale));
    // Both tests are written as a negated comparison so that a NaN, for which every comparison is
    // false, is refused too. For a limit of 1.0e-6, 0.0000007 rounds to 1 and passes here, while
    // 0.0000004 rounds to 0 and fails.
    if (bad)
        refuse_key(k.errnum, k.message, remedy);
    return scaled(value, k.scale);
}

const Int& int_key(std::string_view key)
{
    // The key must be spelled exactly as in the table, because the search result is dereferenced
    // directly. The keys in card_limits therefore have to follow any change in the tables.
    return *std::find_if(ints.begin(), ints.end(), [&](const Int& k) { return k.key == key; });
}

const Real& real_key(std::string_view key)
{
    return *std::find_if(reals.begin(), reals.end(), [&](const Real& k) { return k.key == key; });
}

// ---- the card --------------------------------------------------------------

enum Opt : std::size_t {
    // These values index option_words, card_types and the arrays of CardValues, so an option must
    // be added at the same position in all of them, and before n_opt, which sizes them.
    o_coor, o_rege, o_type, o_mode, o_gdii, o_dmax, o_gtol, o_dtol, o_etol, o_stol, o_upda, o_proj, o_tran,
    o_optc, o_ctol, o_line, o_scal, o_back, o_cuto, o_hcnv, o_noto, o_hess, o_prin, o_file, o_qmmm, o_opti,
    n_opt
};

constexpr std::array<std::string_view, n_opt> option_words{"coor", "rege", "type", "mode", "gdii", "dmax", "gtol",
                                                           "dtol", "etol", "stol", "upda", "proj", "tran", "optc",
                                                           "ctol", "line", "scal", "back", "cuto", "hcnv", "noto",
                                                           "hess", "prin", "file", "qmmm", "opti"};
// The entries must fit how the options are fetched later: those read as text have 21 here, those
// read through integer() 1 and through real() 11, and those only asked for with given() 0.
constexpr std::array<int, n_opt> card_types{21, 21, 21, 1, 1, 11, 11, 11, 11, 11, 21, 21, 0,
                                            1,  11, 11, 11, 21, 11, 0, 0,  21, 1,  21, 0, 0};

// Each option owns three consecutive numeric slots, and the accessors return the first. o_mode is
// 3, so its integer stands in ival[9]. An option that was not given has found 0 and leaves its
// slots at zero.
struct CardValues {
    std::array<std::int64_t, 3 * n_opt> ival{};
    std::array<double, 3 * n_opt> rval{};
    std::array<std::string, n_opt> cval{};
    std::array<int, n_opt> found{};

    bool given(Opt o) const { return found[o] == 1; }
    std::int64_t integer(Opt o) const { return ival[3 * o]; }
    double real(Opt o) const { return rval[3 * o]; }
    // The first `n` characters of the text value, lower-cased.
    std::string text(Opt o, std::int64_t n) const
    {
        // Works on a copy and pads it with blanks to n characters, so lowcase has n characters to
        // work on even when the option has no text.
        std::string t = cval[o];
        if (t.size() < at(n))
            t.resize(at(n), ' ');
        lowcase(t, n);
        return t;
    }
};

// Where the deck reading fails inside a data group.
[[noreturn]] void deck_problem()
{
    io::writef(igetival("iout"), "(/,2X,'***ERROR*** Problems Reading Optimization Options',/,"
                                 "'   Check Your Input File')");
    progexit(9);
}

// The next deck line (80 columns), or nothing at the end of the deck.
std::optional<std::string> next_opti_line(int unit)
{
    return next_deck_line(unit, "preopt", line_columns);
}

// Passes over (or copies to <job>.opt) the data groups behind the card: runs
// of lines from a "$" line to the next "$" line.
void data_groups(int unit, bool copy)
{
    // Each turn takes one group with both its "$" lines, so "$fix", its data lines and "$endfix"
    // count as one, and the next turn looks for another group. The "$" lines are paired by
    // position alone; their words are not compared.
    while (true) {
        const std::optional<std::string> line = next_opti_line(unit);
        if (!line)
            fatalerr(1, "preopt", "Input deck ends behind the opti card", 0, 0);
        if (line->empty() || (*line)[0] != '$') {
            // The line that ends the groups belongs to the next card, so it is put back for
            // whoever reads the deck next.
            io::backspace_unit(unit);
            return;
        }
        if (copy)
            io::write_line(opt_unit, trimmed_right(*line));
        while (true) {
            const std::optional<std::string> inner = next_opti_line(unit);
            if (!inner)
                deck_problem();
            if (copy)
                io::write_line(opt_unit, trimmed_right(*inner));
            // Only a "$" in the first column closes the group. An empty line inside a group is
            // data and is copied, whereas between groups it ends the search.
            if (!inner->empty() && (*inner)[0] == '$')
                break;
        }
    }
}

// optcoord and coordtype are the numbers written behind $optcoord and $coordtype; connectivity
// tells preopt whether to estimate the number of primitives.
struct CoordChoice {
    int optcoord;
    int coordtype;
    bool connectivity;
};

CoordChoice coordinate_choice(const CardValues& v)
{
    const std::string c = v.text(o_coor, 7);
    if (starts_with(c, "cart"))
        return {0, 0, false};
    if (starts_with(c, "int") || starts_with(c, "deloc"))
        return {1, 0, true};
    // The second number matters again in RdOPTIM, which picks a default cutoff for coordinate
    // types 1 and 2.
    if (starts_with(c, "surface"))
        return {1, 1, true};
    if (starts_with(c, "cluster"))
        return {1, 2, true};
    if (starts_with(c, "zmat"))
        return {2, 0, false};
    // Reached when the card has no coor option. write_option_lines then writes no coordinate
    // lines, so the reader keeps its defaults, but the primitives are still estimated because
    // connectivity is true.
    return {0, 0, true};
}

int update_code(const std::string& u)
{
    if (starts_with(u, "no"))
        return 0;
    if (starts_with(u, "ms"))
        return 1;
    if (starts_with(u, "powell"))
        return 2;
    if (starts_with(u, "bofill"))
        return 3;
    // Must be tested before "bfgs", which is a prefix of it and would otherwise take bfgs-safe as
    // plain bfgs. This is also why the caller asks for nine characters of text.
    if (starts_with(u, "bfgs-safe"))
        return 5;
    if (starts_with(u, "bfgs"))
        return 4;
    return -1; // the reader's own default
}

int projection_code(const std::string& p)
{
    if (starts_with(p, "no"))
        return 0;
    if (starts_with(p, "partial"))
        return 1;
    return 2; // "full" and anything else: the reader's default
}

int hessian_code(const std::string& h)
{
    if (starts_with(h, "unit"))
        return -2;
    if (starts_with(h, "defa"))
        return -3;
    return -1; // the reader's default
}

// The fixed field each numeric option is written to in <job>.opt, the
// largest value the card takes, and the key whose reader limits the value
// from below. Every value is checked here, before the file is touched: one
// beyond the largest, one that is not a number, or one the field cannot
// hold with the card's message; one below the optimizer's own lower limit
// with the optimizer's message, as the reader would refuse it.
struct CardLimit {
    // width and decimals must equal the edit descriptor that write_option_lines uses for the
    // option, such as 10 and 8 for F10.8 of $etol; otherwise a value could pass the check and
    // still not fit its field.
    Opt option;
    int width;
    int decimals; // -1: an integer field
    double largest;
    std::string_view range;
    std::string_view key; // of the reader's entry; empty: the field alone limits it
};
constexpr std::array<CardLimit, 13> card_limits{{
    {o_mode, 4, -1, 9999, "the mode must lie in 0 to 9999", "$mode"},
    {o_gdii, 4, -1, 9999, "the subspace size must lie in -1 to 9999", "$gdiis"},
    {o_dmax, 9, 6, 10.0, "the step size must lie in 0.001 to 10", "$stepsiz"},
    {o_gtol, 9, 6, 1.0, "the gradient criterion must lie in 0.000001 to 1", "$gtol"},
    {o_dtol, 9, 6, 1.0, "the displacement criterion must lie in 0.000001 to 1", "$dtol"},
    {o_etol, 10, 8, 1.0, "the energy criterion must lie in 0.00000001 to 1 hartree", "$etol"},
    {o_stol, 6, 3, 10.0, "the steepest-descent gradient must lie above 0.001 and at most 10", "$stol"},
    {o_optc, 4, -1, 9999, "the cycle count must lie in 1 to 9999", "$optcycl"},
    {o_ctol, 9, 6, 1.0, "the constraint criterion must lie in 0.000001 to 1", "$ctol"},
    {o_line, 7, 3, 999.999, "the near-linear limit must lie in 150 to 180 degrees", "$linear"},
    {o_scal, 7, 3, 100.0, "the inverse-distance scale must lie above 0 and at most 100", "$bskal"},
    {o_cuto, 9, 6, 50.0, "the bonding cutoff must lie above 0 and at most 50 angstrom", "$cutoff"},
    {o_prin, 2, -1, 99, "the print level must lie in -9 to 99", ""},
}};

// The words of the text options, as the card tells them apart (by how the
// value begins); another word once ran as the fallback of its table
// (coor=xyz a Cartesian optimisation, type=xyz a minimisation).
constexpr std::array<std::string_view, 6> coor_words{"cart", "int", "deloc", "surface", "cluster", "zmat"};
// The words are compared by how the value begins, so "bfgs" in the list below also admits
// bfgs-safe, and update_code tells the two apart.
constexpr std::array<std::string_view, 2> type_words{"ts", "min"};
constexpr std::array<std::string_view, 5> upda_words{"no", "ms", "powell", "bofill", "bfgs"};
constexpr std::array<std::string_view, 3> proj_words{"no", "partial", "full"};
// rege, back and hess know one or two words each: rege=all regenerates
// the primitives as well, back=full back-transforms fully, hess=unit and
// hess=defa choose the start Hessian. Another word once ran as the bare
// option does (its blank value), which a bare rege, back or hess still
// means: regeneration of the coordinates alone, no full back-transformation,
// the reader's start Hessian.
constexpr std::array<std::string_view, 1> rege_words{"all"};
constexpr std::array<std::string_view, 1> back_words{"full"};
constexpr std::array<std::string_view, 2> hess_words{"unit", "defa"};
constexpr std::array<std::string_view, 3> bare_text_options{"rege", "back", "hess"};
// A word added to one of these lists also needs a branch in the function that turns it into a
// number, since those functions map a word they do not know to a default.
constexpr std::array<OptionRule, 7> card_rules{{
    {"rege", -1, 1, false, rege_words, "rege takes all (a bare rege regenerates the coordinates alone)"},
    {"back", -1, 1, false, back_words, "back takes full (a bare back: no full back-transformation)"},
    {"hess", -1, 1, false, hess_words, "hess takes unit or defa (a bare hess: the optimizer's own start Hessian)"},
    {"coor", -1, 1, false, coor_words,
     "coor takes cart, int (or deloc: delocalised internals), surface, cluster or zmat"},
    {"type", -1, 1, false, type_words, "type takes ts (a transition state) or min (a minimum, the default)"},
    {"upda", -1, 1, false, upda_words, "upda takes no, ms, powell, bofill, bfgs or bfgs-safe"},
    {"proj", -1, 1, false, proj_words, "proj takes no, partial or full"},
}};

// Runs before <job>.opt is opened for writing, so a refused card leaves the file of an earlier one
// untouched. Options that were not given are skipped and keep the reader's default.
void check_card_values(const CardValues& v)
{
    for (const CardLimit& limit : card_limits) {
        if (!v.given(limit.option))
            continue;
        const std::string_view word = option_words[limit.option];
        // Text left in the character slot of a numeric option means that its value was not a
        // number, so the numeric slot is not looked at.
        if (v.cval[limit.option].find_first_not_of(' ') != std::string::npos)
            option_out_of_range(opt_label, "opti", word, v.cval[limit.option], limit.range);
        if (limit.decimals < 0) {
            const std::int64_t value = v.integer(limit.option);
            // The lower end is caught by the field: -1000 needs five columns, does not fit I4 and
            // is edited as asterisks. For prin, which has no reader key, this is the only lower
            // limit, and it gives -9 in two columns.
            if (double(value) > limit.largest || io::edit_i(value, limit.width).find('*') != std::string::npos)
                option_out_of_range(opt_label, "opti", word, std::to_string(value), limit.range);
            // gdii=0 goes to the file as the reader's default, -1.
            if (!limit.key.empty())
                checked_int(int_key(limit.key), limit.option == o_gdii && value == 0 ? -1 : value,
                            option_remedy("opti", word, std::to_string(value), "a value in range: " + std::string(limit.range)));
        } else {
            const double value = v.real(limit.option);
            // Infinity and NaN are refused first; a NaN would slip through the comparison with the
            // largest value.
            if (!std::isfinite(value) || value > limit.largest ||
                io::edit_f(value, limit.width, limit.decimals).find('*') != std::string::npos)
                option_out_of_range(opt_label, "opti", word, value, limit.range);
            const Real& key = real_key(limit.key);
            const std::string remedy =
                option_remedy("opti", word, fmt::format("{}", value), "a value in range: " + std::string(limit.range));
            // A value below the lower limit would round up to it in the
            // stored field (dmax=0.0005 ran as 0.001): refused as written.
            if (key.word != optw::linear && !key.strict && value < key.low * (1.0 - 1.0e-12))
                refuse_key(key.errnum, key.message, remedy);
            // The reader sees the value as the field holds it.
            const std::optional<double> written = io::parse_real(io::edit_f(value, limit.width, limit.decimals));
            // Catches what the field loses: scal=0.0004 is above 0 as typed, but F7.3 holds 0.000,
            // which the strict test refuses. The typed value is used only if the field does not
            // parse.
            checked_real(key, written.value_or(value), remedy);
        }
    }
}

// Expects <job>.opt open and positioned behind "$optimize". The keywords start in column 1 and the
// values at or behind the column given in the reader's tables, so format and table have to change
// together.
void write_option_lines(const CardValues& v, const CoordChoice& coord)
{
    const int u = opt_unit;
    if (v.given(o_coor)) {
        io::writef(u, "('$optcoord  ',I2)", coord.optcoord);
        io::writef(u, "('$coordtype  ',I2)", coord.coordtype);
    }
    if (v.given(o_noto))
        io::write_line(u, "$notors");
    if (v.given(o_rege))
        io::writef(u, "('$regenerate  ',I1)", starts_with(v.text(o_rege, 3), "all") ? 2 : 1);
    // There is no line for type=min, since a file without $transition_state already means a
    // minimisation.
    if (v.given(o_type) && starts_with(v.text(o_type, 3), "ts"))
        io::write_line(u, "$transition_state");
    if (v.given(o_mode))
        io::writef(u, "('$mode  ',I4)", v.integer(o_mode));
    // Must apply the same change of 0 to -1 as check_card_values, which tested the value in that
    // form.
    if (v.given(o_gdii))
        io::writef(u, "('$gdiis  ',I4)", v.integer(o_gdii) == 0 ? -1 : v.integer(o_gdii));
    if (v.given(o_dmax))
        io::writef(u, "('$stepsize  ',F9.6)", v.real(o_dmax));
    if (v.given(o_gtol))
        io::writef(u, "('$gtol',2X,F9.6)", v.real(o_gtol));
    if (v.given(o_dtol))
        io::writef(u, "('$dtol',2X,F9.6)", v.real(o_dtol));
    if (v.given(o_etol))
        io::writef(u, "('$etol  ',F10.8)", v.real(o_etol));
    if (v.given(o_stol))
        io::writef(u, "('$stol  ',F6.3)", v.real(o_stol));
    if (v.given(o_upda))
        io::writef(u, "('$update  ',I2)", update_code(v.text(o_upda, 9)));
    if (v.given(o_proj))
        io::writef(u, "('$project  ',I2)", projection_code(v.text(o_proj, 7)));
    if (v.given(o_tran))
        io::write_line(u, "$gradterm");
    if (v.given(o_optc))
        io::writef(u, "('$optcycle  ',I4)", v.integer(o_optc));
    if (v.given(o_ctol))
        io::writef(u, "('$ctol',2X,F9.6)", v.real(o_ctol));
    if (v.given(o_line))
        io::writef(u, "('$linear  ',F7.3)", v.real(o_line));
    if (v.given(o_scal))
        io::writef(u, "('$bskal  ',F7.3)", v.real(o_scal));
    if (v.given(o_back))
        io::writef(u, "('$backtrans  ',I2)", starts_with(v.text(o_back, 4), "full") ? 1 : 0);
    if (v.given(o_cuto))
        io::writef(u, "('$cutoff  ',F9.6)", v.real(o_cuto));
    if (v.given(o_hcnv))
        io::write_line(u, "$hcnvrt");
    if (v.given(o_hess))
        io::writef(u, "('$hessian  ',I2)", hessian_code(v.text(o_hess, 4)));
    if (v.given(o_prin))
        io::writef(u, "('$print  ',I2)", v.integer(o_prin));
    if (v.given(o_qmmm))
        io::write_line(u, "$qmmm");
}

// The lines of the file named by the file option, read whole before
// <job>.opt is touched further.
std::vector<std::string> user_file_lines(const std::string& name)
{
    if (!io::try_open_unit(user_unit, name, io::Status::Old))
        fatalerr(1, "preopt", "Unable to open the file named by the file option: " + name, 0, 0);
    std::vector<std::string> lines;
    std::string line;
    // Lines are cut to 80 columns like the deck lines, so text behind column 80 does not reach
    // <job>.opt.
    while (io::read_line(user_unit, line))
        lines.push_back(trimmed_right(first80(line)));
    io::close_unit(user_unit);
    return lines;
}

void read_geometry(std::int64_t natoms, std::vector<std::string>& names, std::vector<double>& xyz)
{
    names.assign(at(natoms), std::string(8, ' '));
    xyz.assign(at(3 * natoms), 0.0);
    // Two entries are the boundaries of a single molecule, matching the molecule count of 1 passed
    // to RdCoord.
    std::vector<std::int64_t> boundaries(2, 0);
    io::open_unit(coord_unit, jobfile(".coord"), io::Status::Old);
    RdCoord(coord_unit, natoms, names, xyz, 1, boundaries);
    io::close_unit(coord_unit);
}

// An upper estimate used for dimensions, found from pair distances for a cluster and from the
// bonds otherwise. The second way reads $connect from <job>.opt, so that file must be complete and
// closed by then.
std::int64_t primitive_estimate(std::int64_t natoms, const CardValues& v, bool cluster, bool torsions)
{
    std::vector<std::string> names;
    std::vector<double> xyz;
    read_geometry(natoms, names, xyz);
    if (cluster) {
        // The fallback of 5.0 angstrom has to agree with the cutoff RdOPTIM sets for coordinate
        // type 2, or the estimate would count other pairs than the optimizer uses.
        const double cutoff = v.given(o_cuto) ? v.real(o_cuto) : 5.0;
        const std::int64_t nprim = NumPAIRS(natoms, xyz, cutoff) + 5 * natoms;
        const std::array<io::FmtValue, 2> items{io::FmtValue(" Estimated maximum number of primitives is:"),
                                                io::FmtValue(nprim)};
        io::write_line(igetival("iout"), io::list_directed(items));
        return nprim;
    }
    std::vector<std::int32_t> z(at(natoms), 0);
    for (std::int64_t i = 0; i < natoms; ++i) {
        std::string sym = names[at(i)];
        elemnum(sym, z[at(i)]);
    }
    std::vector<std::int32_t> ic(at(natoms * natoms), 0);
    // The bonds given by the user are entered first, and MakeCONN then works on the same matrix
    // together with the geometry.
    InpCONN(jobfile(".opt"), natoms, ic);
    if (MakeCONN(natoms, z, xyz, 0.85, ic) != 0)
        fatalerr(1, "preopt", "**ERROR FORMING CONNECTIVITY MATRIX**", 0, 0);
    const std::int64_t p = NumPRIM(natoms, torsions ? 1 : 0, ic);
    // Doubles the count, but adds at least two per atom, which matters for few primitives: with 8
    // atoms, p = 10 gives 26 and p = 30 gives 60.
    return std::max(2 * p, p + 2 * natoms);
}

// ---- the readers -------------------------------------------------------------

// The first free-form value of the line from 1-based column `column` on.
std::string value_token(const std::string& line, std::size_t column)
{
    // Column 7 of "$gtol  0.000300" is the second blank behind the keyword, so the rest still
    // holds the whole number and its first item is the value. A line shorter than the column gives
    // an empty rest.
    const std::string rest = line.size() >= column ? line.substr(column - 1) : std::string();
    const std::vector<std::string> tokens = io::split_list(rest);
    return tokens.empty() ? std::string() : tokens.front();
}

[[noreturn]] void not_a_number(const std::string& line)
{
    fatalerr(23, opt_label, "Value in <opt> file is not a number: " + line.substr(0, 8), 0, 0);
}

std::int64_t int_value(const std::string& line, std::size_t column)
{
    const std::optional<long long> v = io::parse_int(value_token(line, column));
    if (!v)
        not_a_number(line);
    return *v;
}

double real_value(const std::string& line, std::size_t column)
{
    const std::optional<double> v = io::parse_real(value_token(line, column));
    if (!v)
        not_a_number(line);
    return *v;
}

std::int32_t scaled(double value, double scale)
{
    // Rounding, not truncation, so a product that lands just short of 300 in binary is still
    // stored as 300.
    const double s = std::round(value * scale); // halves away from zero
    // The bound lies below the largest 32-bit integer, which keeps the conversion defined, and the
    // negated form also stops a NaN.
    if (!(std::abs(s) < 2.0e9))
        fatalerr(25, opt_label, "Option value in <opt> file out of range", 0, 0);
    return static_cast<std::int32_t>(s);
}

std::int32_t as_i32(std::int64_t v)
{
    if (v < INT32_MIN || v > INT32_MAX)
        fatalerr(25, opt_label, "Option value in <opt> file out of range", 0, 0);
    return static_cast<std::int32_t>(v);
}

// Skips a data section of <job>.opt to its end line.
void skip_section(std::string_view end)
{
    std::string line;
    // Reaching the end of the file is no error here; the caller's own read then ends its loop.
    // RdOPTDIM is the reader that insists on the end markers.
    while (io::read_line(opt_unit, line))
        if (starts_with(line, end))
            return;
}

// On true the unit is left open behind the header line and the caller has to close it. On false
// nothing is open, whether the file or the header is absent.
bool open_opt_at_header(bool fatal_without_header)
{
    if (!io::try_open_unit(opt_unit, jobfile(".opt"), io::Status::Old))
        return false;
    std::string line;
    while (io::read_line(opt_unit, line))
        if (starts_with(line, "$opt"))
            return true;
    io::close_unit(opt_unit);
    if (fatal_without_header)
        fatalerr(4, opt_label, "No $optimize keyword found on <opt> file!", 0, 0);
    return false;
}

// Counts the lines of a section up to its end line; the end of the file
// first is the section's fatal error.
std::int64_t count_section(std::string_view end, int errnum, std::string_view message)
{
    std::int64_t count = 0;
    std::string line;
    // Every line up to the marker counts, blank ones included, because the section readers read
    // exactly as many lines as are counted here. The file is left behind the marker, so the caller
    // goes on with the next keyword.
    while (io::read_line(opt_unit, line)) {
        if (starts_with(line, end))
            return count;
        ++count;
    }
    fatalerr(errnum, opt_label, message, 0, 0);
}

} // namespace

OptOptions default_optopt()
{
    // The values are positional and must follow the order of the optw indices. Real options stand
    // here in their scaled integer form, as checked_real would return them.
    return {-1, 0, 0, 1, 0, 0, 0, 300, 300, 100, 300, 300, 0, -1, -1,
            2,  0, 50, 1, 165, 1000, 0, 0, 0, 1, 0, 0, 0, 2, 0};
}

std::optional<OptLoopCards> preopt(int unit, std::int64_t npass, std::int64_t natoms)
{
    setival("isumscf", 1);
    CardValues v;
    readopt(unit, n_opt, option_words, card_types, v.ival, v.rval, v.cval, v.found, bare_text_options, {}, card_rules);
    // On later passes the card and its groups are only read past, so that the deck stands at the
    // next card; <job>.opt from the first pass stays as it is and no loop cards are returned.
    if (npass >= 1) {
        data_groups(unit, false);
        return std::nullopt;
    }
    check_card_values(v);
    // The named file is read first: a missing one stops the run before
    // <job>.opt of an earlier card is replaced.
    std::vector<std::string> user_lines;
    if (v.given(o_file))
        user_lines = user_file_lines(trimmed_right(v.cval[o_file]));

    // From here the old options file is replaced, so whatever can refuse the card itself has to
    // run above this point.
    const CoordChoice coord = coordinate_choice(v);
    io::open_unit(opt_unit, jobfile(".opt"), io::Status::Renew);
    io::write_line(opt_unit, "$optimize");
    write_option_lines(v, coord);
    // The groups stand directly behind the opti card, so they must be taken from the deck before
    // the following cards are examined.
    data_groups(unit, true);
    // Cards that change no pass (stop, text, titl, pop, comments) are no
    // part of the optimisation a checkpoint belongs to.
    OptLoopCards cards{loop_cards(unit, true), cards_before_loop(unit, false)};
    // These lines come after the card's own and before "$end". RdOPTIM stores each keyword as it
    // meets it, so a value given in the named file replaces the one from the card.
    for (const std::string& line : user_lines)
        io::write_line(opt_unit, line);
    io::write_line(opt_unit, "$end");
    // Closed before the estimate, because InpCONN opens the same file on the same unit.
    io::close_unit(opt_unit);

    std::int64_t nprim = 0;
    if (coord.connectivity) {
        const bool cluster = v.given(o_coor) && starts_with(v.text(o_coor, 7), "cluster");
        nprim = primitive_estimate(natoms, v, cluster, !v.given(o_noto));
    }
    // Set in every case, so that Cartesian and Z-matrix runs, which need no estimate, leave 0 and
    // not the value of an earlier optimisation.
    setival("nprim", as_i32(nprim));
    return cards;
}

// Starts from the defaults and overwrites an entry for each keyword found. A missing file or
// header is not an error, and the defaults then stand.
void RdOPTIM(OptOptions& optopt)
{
    optopt = default_optopt();
    bool cutoff_read = false;
    if (open_opt_at_header(false)) {
        std::string raw;
        while (io::read_line(opt_unit, raw)) {
            std::string line = first80(raw);
            // Padding to 80 columns lets a bare "$end" match "$end " with its blank, while markers
            // such as "$endfix" do not end the reading.
            line.resize(line_columns, ' ');
            if (starts_with(line, "$end "))
                break;
            static constexpr std::array<std::pair<std::string_view, std::size_t>, 5> flags{{{"$transit", optw::ts},
                                                                                            {"$gradter", optw::gradterm},
                                                                                            {"$notors", optw::notors},
                                                                                            {"$qmmm", optw::qmmm},
                                                                                            {"$hcnvrt", optw::hcnvrt}}};
            // The data lines of these sections are no keywords and would be refused as unknown
            // below, so they are skipped up to the marker; the readers of optdata.hpp take them
            // later.
            static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> sections{
                {{"$fix", "$endfix"},
                 {"$dummy", "$enddum"},
                 {"$constra", "$endcons"},
                 {"$connect", "$endconn"},
                 {"$surface", "$endsurf"}}};
            // The first table with a fitting key takes the line, and the flag keeps the later
            // tables from handling it again.
            bool matched = false;
            for (const Int& k : ints)
                if (!matched && starts_with(line, k.key)) {
                    matched = true;
                    optopt[k.word] = as_i32(checked_int(k, int_value(line, k.column)));
                }
            for (const Real& k : reals)
                if (!matched && starts_with(line, k.key)) {
                    matched = true;
                    optopt[k.word] = checked_real(k, real_value(line, k.column));
                    // Remembered separately, because the stored number alone does not show whether
                    // it was read or is the default.
                    if (k.word == optw::cutoff)
                        cutoff_read = true;
                }
            for (const auto& [key, word] : flags)
                if (!matched && starts_with(line, key)) {
                    matched = true;
                    optopt[word] = 1;
                }
            if (!matched && starts_with(line, "$print")) {
                matched = true;
                optopt[optw::print] = as_i32(int_value(line, 8));
            }
            for (const auto& [key, end] : sections)
                if (!matched && starts_with(line, key)) {
                    matched = true;
                    skip_section(end);
                }
            // Blank lines are allowed; anything else left over stops the run, so a misspelt
            // keyword cannot pass unnoticed.
            if (!matched && line.find_first_not_of(' ') != std::string::npos)
                fatalerr(24, opt_label, "Unknown keyword in <opt> file: " + line.substr(0, 8), 0, 0);
        }
        io::close_unit(opt_unit);
    }
    // Decided after the loop because $coordtype and $cutoff may come in either order. The numbers
    // carry the scale of 1.0e6 that $cutoff has in the table, so these are cutoffs of 3 and 5.
    if (!cutoff_read && optopt[optw::coordtype] == 1)
        optopt[optw::cutoff] = 3000000;
    if (!cutoff_read && optopt[optw::coordtype] == 2)
        optopt[optw::cutoff] = 5000000;
}

// A first pass over the file that finds the array sizes, so the section readers know how many
// lines to expect. A missing file gives the default dimensions, but an existing one must have both
// its header and its "$end". Keywords without influence on a size are passed over here.
OptDims RdOPTDIM()
{
    OptDims d;
    if (!io::try_open_unit(opt_unit, jobfile(".opt"), io::Status::Old))
        return d;
    std::string line;
    bool header = false;
    while (io::read_line(opt_unit, line))
        if (starts_with(line, "$opt")) {
            header = true;
            break;
        }
    if (!header) {
        io::close_unit(opt_unit);
        fatalerr(4, opt_label, "No $optimize keyword found on <opt> file!", 0, 0);
    }
    while (true) {
        std::string raw;
        if (!io::read_line(opt_unit, raw)) {
            io::close_unit(opt_unit);
            fatalerr(5, opt_label, "No $end section marker found in <opt> file!", 0, 0);
        }
        line = first80(raw);
        // Section markers also begin with "$end", but they are consumed while their section is
        // counted and do not come up here in a well-formed file.
        if (starts_with(line, "$end"))
            break;
        if (starts_with(line, "$optcoor")) {
            const std::int64_t v = int_value(line, 11);
            if (std::abs(v) > 4)
                fatalerr(1, opt_label, "Unallowed Coordinate Type for Optimization", 0, 0);
            d.coord = static_cast<std::int32_t>(v);
        } else if (starts_with(line, "$regener")) {
            d.regen = as_i32(int_value(line, 13));
        } else if (starts_with(line, "$gdiis")) {
            const std::int64_t v = int_value(line, 8);
            if (v < -1)
                fatalerr(3, opt_label, "Subspace Size for $gdiis Must be a Positive Integer", 0, 0);
            d.ngdiis = as_i32(v);
        } else if (starts_with(line, "$coordty")) {
            d.coordtype = as_i32(int_value(line, 11));
        } else if (starts_with(line, "$fix")) {
            // The counts are added up, so a section that occurs twice contributes the lines of
            // both.
            d.nfix += count_section("$endfix", 6, "No $endfix marker found for Fixed Atoms");
        } else if (starts_with(line, "$dummy")) {
            d.ndum += count_section("$enddum", 7, "No $enddummy marker found for Dummy Atoms");
        } else if (starts_with(line, "$constra")) {
            while (true) {
                if (!io::read_line(opt_unit, raw))
                    fatalerr(8, opt_label, "No $endconstraint marker found for Constraints", 0, 0);
                if (starts_with(raw, "$endcons"))
                    break;
                // A plain line is one constraint. A composite block is also one constraint,
                // whatever its length, and its lines count as primitives: two plain lines and a
                // block of three terms give ncon 3, ncomp 1 and ncprim 3.
                if (!starts_with(raw, "#composi")) {
                    ++d.ncon;
                    continue;
                }
                ++d.ncomp;
                std::int64_t terms = 0;
                while (true) {
                    if (!io::read_line(opt_unit, raw))
                        fatalerr(8, opt_label, "No $endcomposite marker found for Composite Constraint", 0, 0);
                    if (starts_with(raw, "#endcomp"))
                        break;
                    ++terms;
                }
                // An empty block is refused, since it would be counted as a constraint with
                // nothing to define it.
                if (terms == 0)
                    fatalerr(8, opt_label, "There is a Composite Constraint with NO primitives", 0, 0);
                d.ncprim += terms;
                ++d.ncon;
            }
        } else if (starts_with(line, "$connect")) {
            d.nconn += count_section("$endconn", 9, "No $endconnect marker found for Atom Connectivity Data");
        } else if (starts_with(line, "$surface")) {
            d.nsurf += count_section("$endsurf", 9, "No $endsurface marker found for Surface Constraint Data");
        }
    }
    io::close_unit(opt_unit);
    return d;
}

std::int64_t NumPAIRS(std::int64_t natoms, std::span<const double> xyz, double cutoff)
{
    // The cutoff comes in angstrom and is converted once to the unit of xyz. Squares are compared
    // to spare a square root for each pair, and a pair exactly at the cutoff is not counted.
    const double limit = cutoff * rgetrval("angs");
    const double limit2 = limit * limit;
    std::int64_t count = 0;
    // j stays below i, so a pair is counted once and an atom is never paired with itself: four
    // atoms give at most 6 pairs, one atom or none gives 0.
    for (std::int64_t i = 1; i < natoms; ++i)
        for (std::int64_t j = 0; j < i; ++j) {
            double r2 = 0.0;
            for (std::int64_t k = 0; k < 3; ++k) {
                const double d = xyz[at(3 * i + k)] - xyz[at(3 * j + k)];
                r2 += d * d;
            }
            if (r2 < limit2)
                ++count;
        }
    return count;
}

} // namespace zam
