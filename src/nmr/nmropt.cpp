// The nmr card's options and banner (see nmropt.hpp).
#include "nmr/nmropt.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/rspctl.hpp"
#include "geometry/geomcard.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/nmrpar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace zam {

// The position in this table is the functional number: functional_number() returns the index of
// the matching name, and the option echo prints the name at that index. Reordering or inserting
// entries therefore changes what a stored number means. For example "pbe" sits at 18 and "wah" at
// 22, the number that nmropt() tests to set ncphf to 0. Entry 0 is left empty for "no functional".
const std::array<std::string_view, 28> nmr_functionals{
    "",      "hfs",   "svwn",   "svwn5", "hfb",   "bvwn",   "bvwn5", "bp86",  "bpw91", "blyp",
    "bvp86", "optx",  "ovwn",   "ovwn5", "op86",  "opw91",  "olyp",  "pw91",  "pbe",   "o3lyp",
    "b3lyp", "b3pw91", "wah",   "user",  "b97",   "b97-1",  "b97-2", "hcth"};

namespace {

// The enumerators index words, kinds, found and cval directly, and ival and rval in steps of
// three, so a new option needs an entry at the same position in words and kinds, before count. The
// underscore in for_ only avoids the C++ keyword.
enum Opt {
    prin, for_, thr1, thr2, iter, thre, nogi, ncac, noac, gaug, trsl, rese, limi, lvsh,
    hydr, boro, carb, nitr, oxyg, fluo, sodi, magn, alum, sili, phos, sulf, chlo, dumm,
    nocp, malk, vcd, count
};

// Each word is exactly four characters, blank-padded where shorter ("for ", "vcd "); messages that
// quote a word trim that blank again.
constexpr std::array<std::string_view, count> words{
    "prin", "for ", "thr1", "thr2", "iter", "thre", "nogi", "ncac", "noac", "gaug", "trsl",
    "rese", "limi", "lvsh", "hydr", "boro", "carb", "nitr", "oxyg", "fluo", "sodi", "magn",
    "alum", "sili", "phos", "sulf", "chlo", "dumm", "nocp", "malk", "vcd "};
// What readopt() delivers per option, as the code below reads it: 0 no value, 1 to 3 that many
// integers, 11 and 12 one or two reals, 21 a string. Position 29 is malk, hence the 21 there.
constexpr std::array<int, count> kinds{1, 2, 11, 12, 1, 11, 1, 1, 0, 1, 1, 1, 3, 11, 0, 0,
                                       0, 0, 0,  0,  0, 0,  0, 0, 0, 0, 0, 0, 0, 21, 0};

// The element words hydr..dumm: nuclear charge and the echo's name.
struct Element {
    Opt word;
    double charge;
    std::string_view name;
};
// Charges are compared with == in selnucz(), so they have to be whole numbers that a double holds
// exactly. The names are echoed in a field of 10, which "phosphorus" fills completely; a longer
// one would be cut.
constexpr std::array<Element, 14> elements{{{hydr, 1, "hydrogen"},
                                            {boro, 5, "boron"},
                                            {carb, 6, "carbon"},
                                            {nitr, 7, "nitrogen"},
                                            {oxyg, 8, "oxygen"},
                                            {fluo, 9, "fluorine"},
                                            {sodi, 11, "sodium"},
                                            {magn, 12, "magnesium"},
                                            {alum, 13, "aluminium"},
                                            {sili, 14, "silicon"},
                                            {phos, 15, "phosphorus"},
                                            {sulf, 16, "sulfur"},
                                            {chlo, 17, "chlorine"},
                                            {dumm, 0, "dummy"}}};

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// 10^-x; an exponent that is not a positive finite number would give a
// threshold of 1 or more, or none at all.
double threshold(Opt option, double x)
{
    // The test on t catches what the test on x lets through: an exponent of 400 is finite and
    // positive, but 10^-400 underflows to zero. Writing !(x > 0.0) instead of x <= 0.0 also
    // rejects a NaN.
    const double t = std::pow(10.0, -x);
    if (!std::isfinite(x) || !(x > 0.0) || !(t > 0.0)) {
        const std::string word(words[option].substr(0, words[option].find_last_not_of(' ') + 1));
        fatalerr_remedy(1, "nmropt", "nmr option " + word + " out of range", 0, 0,
                        option_remedy("nmr", word, fmt::format("{}", x),
                                      "an exponent above 0 (threshold 10^-x)"));
    }
    return t;
}

std::int32_t functional_number(const std::string& value)
{
    // The whole name: b3pw91-d3 is no b3pw91.
    std::string name = value;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    // The search starts at 1 so that an empty name cannot match the empty entry 0. "PBE " is
    // lowered and trimmed to "pbe" and returns 18.
    for (std::size_t k = 1; k < nmr_functionals.size(); ++k)
        if (name == nmr_functionals[k])
            return std::int32_t(k);
    // Only reached when no name matched: the list of accepted names is built from the table
    // itself, so the message follows any change of it.
    std::string known;
    for (std::size_t k = 1; k < nmr_functionals.size(); ++k)
        known += (known.empty() ? "" : ", ") + std::string(nmr_functionals[k]);
    fatalerr_remedy(1, "nmropt", "undefined dft XC potential", 28, 28,
                    option_remedy("nmr", "malk", name, "one of " + known));
}

// A name of a fixed-length field: left-aligned, blank-padded.
std::string padded(std::string_view name, std::size_t width)
{
    // Longer names are cut to the width first, then resize() fills shorter ones with blanks, so
    // the result always has exactly width characters.
    std::string s(name.substr(0, std::min(width, name.size())));
    s.resize(width, ' ');
    return s;
}

// The banner is 72 columns wide, so inner has to bring 64 characters of its own, for instance 15
// blanks, a text of 34 and 15 blanks again.
std::string framed(std::string_view inner)
{
    return "----" + std::string(inner) + "----";
}

// Takes the three settings as arguments instead of reading nmrpar(), because nmropt() prints the
// banner before it has stored the new card's values there.
void nmrhead_with(int iout, std::int32_t nogiao, std::int32_t igauge, std::int32_t noacc)
{
    io::writef(iout, "(/,72('='))");
    free_form(iout, "                The NMR Chemical Shift Module ");
    free_form(iout, "");
    flushunit(iout);
    io::write_line(iout, std::string(72, '-'));
    io::write_line(iout, "----     Calculations of the Nuclear Magnetic Shielding Tensor      ----");
    io::write_line(iout, "----                        in ppm units                            ----");
    const ExtFld& ext = extfld();
    const std::string pad(15, ' ');
    const auto values = [&](std::string_view n1, std::string_view n2, std::string_view n3, double v1, double v2,
                            double v3) {
        io::write_line(iout, "----" + pad + std::string(n1) + "=" + io::edit_f(v1, 6, 4) + "   " + std::string(n2) +
                                 "=" + io::edit_f(v2, 6, 4) + "   " + std::string(n3) + "=" + io::edit_f(v3, 6, 4) +
                                 pad + " ----");
    };
    // The switches are stored as reals; truncation makes anything from 1.0 up to but not including
    // 2.0 count as on.
    if (std::int32_t(std::trunc(ext.field_switch)) == 1) {
        io::write_line(iout, framed(pad + "   external electric field is     " + pad));
        values("fx", "fy", "fz", ext.field[0], ext.field[1], ext.field[2]);
    }
    if (std::int32_t(std::trunc(ext.gradient_switch)) == 1) {
        const std::string side(13, ' ');
        io::write_line(iout, framed(side + "external electric field gradient is   " + side));
        // The six gradient elements are the lower triangle row by row: xx, then yx yy, then zx zy
        // zz.
        const auto& g = ext.gradient;
        values("xx", "yx", "yy", g[0], g[1], g[2]);
        values("zx", "zy", "zz", g[3], g[4], g[5]);
    }
    // The gauge atom is mentioned only when GIAOs are off; with nogiao 0 the line names the GIAO
    // method whatever igauge holds.
    if (nogiao == 0)
        io::write_line(iout, framed(pad + "      by the GIAO method          " + pad));
    else if (igauge == 0)
        io::write_line(iout, framed(pad + "the CPHF method - gauge orig. (0.0)" + std::string(14, ' ')));
    else
        io::write_line(iout, "----" + std::string(12, ' ') + "the CPHF method - gauge orig. on atom " +
                                 io::edit_i(igauge, 2) + std::string(12, ' ') + "---");
    if (noacc >= 1)
        io::write_line(iout, framed(std::string(18, ' ') + "without any acceleration" + std::string(22, ' ')));
    io::write_line(iout, std::string(72, '-'));
}

} // namespace

// One function-local static serves the whole program, so values survive from one nmr card to the
// next. That is why nmropt() sets its defaults again before applying the options.
NmrPar& nmrpar()
{
    static NmrPar area;
    return area;
}

// Prints the banner from the stored settings, so it reflects a card only after nmropt() has filled
// the area.
void nmrhead(int iout)
{
    const NmrPar& par = nmrpar();
    nmrhead_with(iout, par.nogiao, par.igauge, par.noacc);
}

// Appends to the list rather than replacing it, so several element words and a "for" range add up.
// An atom already present is skipped; new ones follow in ascending order, numbered from 1.
void selnucz(double z, const NucTable& nuc, std::int64_t na, std::vector<std::int32_t>& list)
{
    for (std::int64_t atom = 1; atom <= na; ++atom)
        if (nuc.charge(atom) == z && std::ranges::find(list, std::int32_t(atom)) == list.end())
            list.push_back(std::int32_t(atom));
}

// Adjusts the caller's values in place when the lowest overlap eigenvalue measure "xlows", which
// the driver publishes from the control file, is small. From 5e-6 upwards, or when it was not set
// (0.1 is assumed), all three arguments stay as they came in.
void lindepthr(double& thr, double& conv, double& out)
{
    int present = 0;
    tstrval("xlows", present);
    const double xlows = present != 0 ? rgetrval("xlows") : 0.1;
    if (xlows >= 5.0e-6)
        return;
    const int iout = igetival("iout");
    free_form(iout, "");
    io::write_line(iout, "              Near Linear Dependency in Basis Set");
    io::write_line(iout, "                sharpen threshold for integrals  ");
    const std::int64_t nsym = named_or_zero("nsym");
    const double d = nsym > 0 ? double(nsym) : 1.0;
    // The limit shrinks with xlows and with the number of symmetry operations, but the floor of
    // 1e-12 is applied last. With xlows 2e-6 and no symmetry, 1e-10 becomes 2e-12; with nsym 4 the
    // quotient 5e-13 is lifted to 1e-12.
    thr = std::max(1.0e-12, std::min(thr, xlows * 1.0e-6 / d));
    out = thr;
    // A second, stricter limit: only below 1e-7 is the convergence threshold relaxed too, the
    // default 1e-5 becoming 5e-5.
    if (xlows < 1.0e-7) {
        conv *= 5.0;
        io::write_line(iout, "                loosen  threshold for cphf conv ");
    }
}

// Atom 0 means the coordinate origin. Other numbers go straight to the table, so the caller must
// have checked them against the atom count, as nmropt() does for igauge.
std::array<double, 3> gaugeorg(const NucTable& nuc, std::int32_t atom)
{
    if (atom == 0)
        return {0.0, 0.0, 0.0};
    return nuc.xyz(atom);
}

// The strict comparison keeps the first of several equally heavy atoms. With no atom of positive
// charge out is not written, so the caller has to initialise it.
void heavyat(const NucTable& nuc, std::int64_t n, std::int32_t& out)
{
    double largest = 0.0;
    for (std::int64_t atom = 1; atom <= n; ++atom)
        if (nuc.charge(atom) > largest) {
            largest = nuc.charge(atom);
            out = std::int32_t(atom);
        }
}

void nmropt(int inp, std::int32_t idft)
{
    const int iout = igetival("iout");
    NmrPar& par = nmrpar();
    // A reference to the shared integral options: the block limits set further down change them
    // for the integral code as well, not just for this function.
    IntOpt& opt = intopt();

    // Three slots per option, the largest number of values an option takes; value k of option o is
    // at 3 o + k.
    std::array<std::int64_t, 3 * count> ival{};
    std::array<double, 3 * count> rval{};
    std::array<std::string, count> cval;
    std::array<int, count> found{};
    // A bare malk takes the SCF's own functional.
    constexpr std::array<std::string_view, 1> bare{"malk"};
    // The cache multiplies the cpu card's cache words; trsl chooses one of
    // three moves (0: none).
    static constexpr std::array<OptionRule, 3> rules{{
        {"ncac", 1, 131071, false, {}, "the integral cache multiple must lie in 1 to 131071"},
        {"trsl", 0, 3, false, {}, "trsl takes 0 (no move), 1, 2 or 3"},
        {"gaug", 0, 2147483647, false, {}, "the gauge-origin atom must lie in 0 (the GIAO gauge) to the atom count"},
    }};
    readopt(inp, count, words, kinds, ival, rval, cval, found, bare, {}, rules);
    const auto given = [&](Opt o) { return found[o] != 0; };
    const auto int_value = [&](Opt o, int k = 0) { return ival[std::size_t(3 * o + k)]; };
    const auto real_value = [&](Opt o, int k = 0) { return rval[std::size_t(3 * o + k)]; };
    // Clamps instead of casting, so an oversized input such as 3000000000 becomes 2147483647 and
    // still fails or passes the later range checks with its own sign.
    const auto as_int = [](std::int64_t v) {
        return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };

    // Printed from the raw card values before any of the checks below, so the banner already
    // stands in the output when one of them stops the run.
    nmrhead_with(iout, given(nogi) ? as_int(int_value(nogi)) : 0, given(gaug) ? as_int(int_value(gaug)) : 0,
                 given(noac) ? 1 : 0);

    // Defaults, then the options given.
    par.iprint = 0;
    par.maxit = 30;
    par.ncache = opt.ncache;
    par.nogiao = 0;
    par.noacc = 0;
    par.igauge = 0;
    par.itrsl = 0;
    par.atoms.clear();
    double t1 = 1.0e-10, t2 = 1.0e-10, t3 = 1.0e-8, conv = 1.0e-5, shift = 0.0;
    // ncphf starts at 0 for functional 22 and at 1 otherwise; the nocp option can only lower it to
    // 0.
    std::int32_t reset = 20, ncphf = idft == 22 ? 0 : 1, malkin = 0;
    opt.limxmem = nmr_block_limit;
    opt.limblks = 0;
    opt.limpair = 100;

    const std::int64_t na = basdim().na;
    if (given(prin))
        par.iprint = as_int(int_value(prin));
    if (given(for_)) {
        // Both ends are compared as 64-bit numbers before any narrowing. The range is inclusive:
        // 2,4 selects atoms 2, 3 and 4, and a single atom is written 3,3.
        const std::int64_t i = int_value(for_, 0), j = int_value(for_, 1);
        // Atoms outside the molecule (or a reversed range) once chose
        // nothing without a word, and the run printed every atom.
        if (!(1 <= i && i <= j && j <= na))
            option_out_of_range("nmropt", "nmr", "for", fmt::format("{},{}", i, j),
                                fmt::format("the atoms i,j must lie in 1 to {} with i at most j", na));
        if (1 <= i && i <= j && j <= na)
            for (std::int64_t atom = i; atom <= j; ++atom)
                if (std::ranges::find(par.atoms, std::int32_t(atom)) == par.atoms.end())
                    par.atoms.push_back(std::int32_t(atom));
    }
    if (given(thr1))
        t1 = threshold(thr1, real_value(thr1));
    // The one option with two exponents: 11,9 gives t2 = 1e-11 and t3 = 1e-9.
    if (given(thr2)) {
        t2 = threshold(thr2, real_value(thr2, 0));
        t3 = threshold(thr2, real_value(thr2, 1));
    }
    if (given(iter))
        par.maxit = as_int(int_value(iter));
    if (given(thre))
        conv = threshold(thre, real_value(thre));
    if (given(nogi))
        par.nogiao = as_int(int_value(nogi));
    if (given(ncac))
        par.ncache = as_int(int_value(ncac));
    if (given(noac))
        par.noacc = 1;
    if (given(gaug))
        par.igauge = as_int(int_value(gaug));
    if (given(trsl))
        par.itrsl = as_int(int_value(trsl));
    if (given(rese))
        reset = as_int(int_value(rese));
    if (given(limi)) {
        set_block_limits("nmropt", "nmr", std::span(ival).subspan(std::size_t(3 * limi), 3), cval[limi]);
    }
    if (given(lvsh))
        shift = cphf_level_shift("nmropt", "nmr", real_value(lvsh));
    // No iteration, or passes of no iteration, would print a zero first-order
    // density as the result.
    if (par.maxit < 1)
        fatalerr_remedy(1, "nmropt", "nmr option iter below 1: no CPHF iteration would run", par.maxit, 0,
                        option_remedy("nmr", "iter", std::to_string(par.maxit), "1 or more"));
    if (reset < 1)
        fatalerr_remedy(1, "nmropt", "nmr option rese below 1: the CPHF subspace needs a vector", reset, 0,
                        option_remedy("nmr", "rese", std::to_string(reset), "1 or more (at most 30 are used)"));
    // A gauge origin on an atom the molecule does not have has no position.
    if (par.igauge < 0 || par.igauge > na)
        fatalerr_remedy(1, "nmropt", "gauge-origin atom outside the molecule", par.igauge, na,
                        option_remedy("nmr", "gaug", std::to_string(par.igauge),
                                      fmt::format("an atom in 0 (the GIAO gauge) to {}", na)));
    // Comes after the "for" range, so the list holds that range first and then the atoms of each
    // element word, in the order of the elements table and not of the card.
    const NucTable nuc = nuctable(na);
    for (const Element& e : elements)
        if (given(e.word))
            selnucz(e.charge, nuc, na, par.atoms);
    if (given(nocp))
        ncphf = 0;
    if (given(malk)) {
        std::string value = cval[malk];
        value.erase(value.find_last_not_of(' ') + 1);
        if (value.empty()) {
            // The bare form takes the SCF's functional: none (no correction)
            // after a Hartree-Fock SCF, which publishes no functional.
            int present = 0;
            tstival("dft", present);
            malkin = present != 0 ? std::int32_t(igetival("dft")) : 0;
        } else {
            malkin = functional_number(value);
        }
    }

    // out goes in holding t3, so t3 survives when lindepthr() changes nothing; otherwise both
    // thresholds end up equal. The call has to follow the option handling and precede the stores
    // below, or the sharpened values would not reach the later steps. t1 is not adjusted.
    double out = t3;
    lindepthr(t2, conv, out);
    t3 = out;
    par.thr2 = t2;
    par.thr3 = t3;
    par.thres = conv;
    rspthr().thr1 = t1;

    // The same thresholds go both into nmrpar() and under names in the parameter store, so a
    // change to one has to be made to the other.
    setival("nogiao", par.nogiao);
    setrval("thr2", t2);
    setrval("thr3", t3);
    setrval("xlvsh", shift);
    setival("ncphf", ncphf);
    setival("malk", malkin);
    // Values above 30 are accepted but capped here, while those below 1 have already been refused.
    setival("reset", std::min(reset, 30));
    if (given(vcd))
        setival("vcd", 1);

    free_form(iout, "");
    // The echo depends on prin being present, not on its value.
    if (given(prin)) {
        const auto head = [&](Opt o) { return " NMR option = " + std::string(words[o]) + " is on"; };
        const auto ints = [&](Opt o, int n) {
            std::string line = head(o) + " - value = ";
            for (int k = 0; k < n; ++k)
                line += io::edit_i(int_value(o, k), 10) + "  ";
            io::write_line(iout, line);
        };
        const auto reals = [&](Opt o, std::initializer_list<double> v) {
            std::string line = head(o) + " - value = ";
            for (const double x : v)
                line += io::edit_e(x, 12, 5) + " ";
            io::write_line(iout, line);
        };
        ints(prin, 1);
        if (given(for_))
            ints(for_, 2);
        if (given(thr1))
            reals(thr1, {t1});
        // These are the thresholds after lindepthr(), so they can be smaller than the card asked
        // for. The thre line below shows the exponent as typed instead.
        if (given(thr2))
            reals(thr2, {t2, t3});
        if (given(iter))
            ints(iter, 1);
        if (given(thre))
            reals(thre, {real_value(thre)});
        if (given(nogi)) {
            ints(nogi, 1);
            if (par.nogiao != 0)
                io::write_line(iout, " GIAO basis is not used.");
        }
        if (given(trsl))
            ints(trsl, 1);
        if (given(rese))
            ints(rese, 1);
        if (given(limi))
            ints(limi, 3);
        if (given(lvsh))
            reals(lvsh, {real_value(lvsh)});
        for (const Element& e : elements)
            if (given(e.word))
                io::write_line(iout, head(e.word) + " - value = " + padded(e.name, 10) + " nuclei of interest");
        if (given(nocp))
            io::write_line(iout, head(nocp));
        // Number 0, no functional, selects the empty table entry and prints as six blanks.
        if (given(malk))
            io::write_line(iout, head(malk) + " - XC functional: " + padded(nmr_functionals[std::size_t(malkin)], 6));
        if (given(vcd))
            io::write_line(iout, head(vcd));
    }

    // Done after the echo, which therefore still shows the trsl value of the card.
    if (par.nogiao == 1)
        par.itrsl = 0;
    // An empty list stands for the whole molecule. It is empty without any selecting option, and
    // also when the element words given match no atom.
    if (par.atoms.empty())
        for (std::int64_t atom = 1; atom <= na; ++atom)
            par.atoms.push_back(std::int32_t(atom));
    io::write_line(iout, " NMR shift requested for " + io::edit_i(std::int64_t(par.atoms.size()), 3) + " nuclei ");
    flushunit(iout);
}

} // namespace zam
