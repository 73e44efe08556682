// The hess card's options (see hessopt.hpp).
#include "hessian/hessopt.hpp"

#include "core/errors.hpp"
#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/rspctl.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace zam {

namespace {

// Unit 1 is held only while hessopt writes the $print entry: it is opened, written and closed
// inside the prin branch.
constexpr int control_unit = 1;

// The position of an option is its index into words, kinds, found and cval, and three times that
// position is its first slot in ival and rval. A new option must therefore take the same place in
// the enum, in words and in kinds, with count kept last.
enum Opt { prin, thr1, thr2, thre, iter, ncac, noac, rese, limi, lvsh, rest, save, nowd, nodd, scre, grid, count };

constexpr std::array<std::string_view, count> words{"prin", "thr1", "thr2", "thre", "iter", "ncac", "noac", "rese",
                                                    "limi", "lvsh", "rest", "save", "nowd", "nodd", "scre", "grid"};
// Entry k belongs to option k of the enum. The code below reads all three value slots for thr2
// (13) and limi (3) alone; for the entries of 0 it asks only whether the option was found.
constexpr std::array<int, count> kinds{1, 11, 13, 11, 1, 1, 0, 1, 3, 11, 0, 0, 0, 0, 1, 11};

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// The line under the message names the value and the deck line.
[[noreturn]] void out_of_range(Opt option, double value, std::string_view to)
{
    const std::string word(words[option].substr(0, words[option].find_last_not_of(' ') + 1));
    fatalerr_remedy(1, "hessopt", "hess option " + word + " out of range", 0, 0,
                    option_remedy("hess", word, fmt::format("{}", value), to));
}

// 10^-x for a positive finite exponent whose power is a positive number.
double threshold(Opt option, double x)
{
    // An exponent of 10 gives 1e-10. The negated comparisons also refuse a NaN, and the test of t
    // refuses an exponent so large that the power underflows: 400 would give a threshold of
    // exactly 0.
    const double t = std::pow(10.0, -x);
    if (!std::isfinite(x) || !(x > 0.0) || !(t > 0.0))
        out_of_range(option, x, "an exponent above 0 (threshold 10^-x)");
    return t;
}

// The test is made on the 64-bit value, before narrowing: 2147483648 would otherwise turn into a
// negative count. An option named without a value arrives as 0 and is refused here too.
std::int32_t at_least_one(Opt option, std::int64_t value)
{
    if (value < 1 || value > std::numeric_limits<std::int32_t>::max())
        out_of_range(option, double(value), "a count in 1 to 2147483647");
    return std::int32_t(value);
}

} // namespace

// Works on the caller's four thresholds in place and may leave them untouched, so hessopt calls it
// before it publishes them.
void hesslindep(double& threg2, double& thref1, double& thref2, double& thres, bool defaults)
{
    const int iout = igetival("iout");
    int present = 0;
    tstrval("xlows", present);
    const double xlow = present != 0 ? rgetrval("xlows") : 0.1;
    // A basis that is not nearly dependent leaves without a message; the 0.1 used when xlows is
    // absent takes this way out.
    if (xlow > 5.0e-5)
        return;
    free_form(iout, "");
    io::write_line(iout, "              Near Linear Dependency in the Basis Set");
    // Thresholds given on the card win over the sharpening: the notice is printed and the caller's
    // values stay as they are.
    if (!defaults) {
        io::write_line(iout, "                integral threshold would be sharper ");
        io::write_line(iout, "                were it not for input thresholds    ");
        return;
    }
    // The steps assign fixed values and do not scale the incoming ones. An xlows of 3e-5 lowers
    // only thref2, to 1e-9, while 5e-7 falls in the third step and sets 1e-10, 1e-11 and 1e-11.
    if (xlow > 1.0e-5) {
        thref2 = 1.0e-9;
    } else if (xlow > 1.0e-6) {
        thref1 = 1.0e-11;
        thref2 = 1.0e-10;
    } else if (xlow > 1.0e-7) {
        threg2 = 1.0e-10;
        thref1 = 1.0e-11;
        thref2 = 1.0e-11;
    } else {
        threg2 = 1.0e-11;
        thref1 = 1.0e-12;
        thref2 = 1.0e-12;
        thres = 5.0e-5;
    }
    io::writef(iout, "(' Sharpen integral thresholds = ',3(1P,E11.4,2X))", threg2, thref1, thref2);
}

// Works in phases whose order matters: defaults go into locals, readopt reads the card, given
// options replace the defaults, the results are published and echoed, and the integral thresholds
// come last because hesslindep may still change them.
double hessopt(int inp, std::int64_t idft, bool rhf)
{
    const int iout = igetival("iout");
    IntOpt& opt = intopt();
    RspPrt& prt = rspprt();
    prt.maxprice = opt.maxprice;

    io::writef(iout, "(/,72('='))");
    free_form(iout, "                The Analytical Hessian Module ");
    free_form(iout, "");
    if (idft != 0)
        free_form(iout, rhf ? "                           RHF/DFT " : "                           UHF/DFT ");
    else
        free_form(iout, rhf ? "                             RHF " : "                             UHF ");
    free_form(iout, "");
    flushunit(iout);

    basdim().nsym = std::int32_t(named_or_zero("nsym"));

    // Written as card exponents these defaults are thr1=10, thr2=9,10,8 and thre=5.
    double thr_1 = 1.0e-10;
    double threg2 = 1.0e-9, thref1 = 1.0e-10, thref2 = 1.0e-8;
    double thres = 1.0e-5;
    std::int32_t maxit = 30;
    // The cache multiple starts from the one in the integral options; ncac replaces only this
    // response copy.
    prt.ncache = opt.ncache;
    std::int32_t print = 0, noacc = 0, reset = 20, resta = 0, savef = 0, wghtd = 1, delta = 1, scree = 1;
    // The block limits are kept in the shared integral options and not in locals, so a run without
    // limi has to reset them here or it would inherit whatever an earlier step left. The echo
    // reads them back from the same place.
    opt.limxmem = hess_block_limit;
    opt.limblks = 0;
    opt.limpair = 100;
    double gridfactor = 0.0;

    // Slots of options without a value keep these zeros, which the range
    // checks below refuse where zero is no valid value.
    std::array<std::int64_t, 3 * count> ival{};
    // Three slots for each option, those of option o starting at 3 * o: thr2 is option 2 and owns
    // slots 6 to 8, limi is option 8 and owns slots 24 to 26.
    std::array<double, 3 * count> rval{};
    std::array<std::string, count> cval;
    std::array<int, count> found{};
    // A bare grid keeps the SCF's grid, as grid=0 does.
    static constexpr std::array<std::string_view, 1> bare{"grid"};
    // scre chooses between the one-particle (1) and the two-particle (2)
    // density; the cache multiple times the cpu card's cache words must stay
    // a 4-byte count.
    static constexpr std::array<OptionRule, 2> rules{{
        {"ncac", -std::numeric_limits<double>::infinity(), 131071, false, {},
         "the integral cache multiple must lie in 1 to 131071"},
        {"scre", 1, 2, false, {}, "scre takes 1 (one-particle density) or 2 (two-particle density)"},
    }};
    readopt(inp, count, words, kinds, ival, rval, cval, found, bare, {}, rules);
    const auto given = [&](Opt o) { return found[o] != 0; };
    const auto int_value = [&](Opt o, int k = 0) { return ival[std::size_t(3 * o + k)]; };
    const auto real_value = [&](Opt o, int k = 0) { return rval[std::size_t(3 * o + k)]; };

    if (given(prin)) {
        // Clamping keeps the sign and the sense of an oversized print level: 3000000000 becomes
        // 2147483647 and does not wrap to a negative number.
        print = std::int32_t(std::clamp<std::int64_t>(int_value(prin), std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
        // The control file has to exist already; it is opened as old, and the run stops if that
        // fails.
        if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
            fatalerr(1, "hessopt", "Unable to open <control> file " + jobfile(".control"), 0, 0);
        wrcntrl(control_unit, 6, "$print", cntrl::integer, print, 0.0, {});
        io::close_unit(control_unit);
    }
    if (given(thr1))
        thr_1 = threshold(thr1, real_value(thr1));
    // Three separate exponents, for threg2, thref1 and thref2 in this order. A slot still at zero
    // is refused by threshold, so each of them needs a positive value.
    if (given(thr2)) {
        threg2 = threshold(thr2, real_value(thr2, 0));
        thref1 = threshold(thr2, real_value(thr2, 1));
        thref2 = threshold(thr2, real_value(thr2, 2));
    }
    if (given(thre))
        thres = threshold(thre, real_value(thre));
    if (given(iter))
        maxit = at_least_one(iter, int_value(iter));
    // The rule for ncac bounds it only from above; values below 1 are caught here.
    if (given(ncac))
        prt.ncache = at_least_one(ncac, int_value(ncac));
    if (given(noac))
        noacc = 1;
    if (given(rese))
        reset = at_least_one(rese, int_value(rese));
    if (given(limi)) {
        set_block_limits("hessopt", "hess", std::span(ival).subspan(std::size_t(3 * limi), 3), cval[limi]);
    }
    if (given(rest))
        resta = 1;
    if (given(save))
        savef = 1;
    // nowd and nodd clear flags that start at 1, whereas noac, rest and save set flags that start
    // at 0.
    if (given(nowd))
        wghtd = 0;
    if (given(nodd))
        delta = 0;
    // The rule for scre admits only 1 and 2, so the plain cast cannot lose anything.
    if (given(scre))
        scree = std::int32_t(int_value(scre));
    if (given(grid)) {
        gridfactor = real_value(grid);
        // 0 (a bare grid) keeps the SCF's grid. Any other factor sizes the
        // radial shells as the SCF's does: 50 q f shells with f = 0.6 for the
        // lightest atoms and q scaled by 0.6 until the threshold switches, so
        // below 1/18 an atom is left without a shell and drops out of the
        // integration; above 1000 the grid outgrows any memory.
        // A value that is not a number reads as 0, which would keep the
        // SCF's grid in place of the one asked for.
        if (!cval[grid].empty())
            option_out_of_range("hessopt", "hess", "grid", cval[grid],
                                "the grid factor must be 0 (the SCF's grid) or from 1/18 to 1000");
        const bool keeps_scf_grid = gridfactor == 0.0;
        // The product is truncated to whole shells: a factor of 0.05 gives 0.9, hence 0, and is
        // refused, while 0.1 gives 1.8, hence 1, and passes. The finite test and the upper bound
        // stand before the cast because converting a NaN or an infinity to an integer is
        // undefined.
        if (!keeps_scf_grid && !(std::isfinite(gridfactor) && gridfactor <= 1.0e3 &&
                                 std::int64_t(50.0 * (0.6 * gridfactor) * 0.6) >= 1))
            option_out_of_range("hessopt", "hess", "grid", gridfactor,
                                "the grid factor must be 0 (the SCF's grid) or from 1/18 to 1000");
    }
    prt.print = print;
    rspthr().thr1 = thr_1;

    setival("printh", print);
    setrval("thr1", thr_1);
    // The published reset interval is capped at 30: rese=50 is stored as 30, and the default of 20
    // passes unchanged.
    setival("reset", std::min(reset, 30));
    setival("maxit", maxit);
    setival("noacc", noacc);
    // The level shift of the CPHF is not built: the value is read and let go.
    setrval("xlvsh", 0.0);
    setival("resta", resta);
    setival("savef", savef);
    setival("wghtd", wghtd);
    setival("delta", delta);
    setival("scree", scree);
    prtopt() = print;

    const auto head = [&](Opt o) { return std::string(words[o]); };
    // One format serves one to three values: as in Fortran, output ends at the first edit
    // descriptor that has no item left.
    const std::string_view ints = "(' HESS option = ',A4,'   is on ; value = ',3(I10,2X))";
    const std::string_view reals = "(' HESS option = ',A4,'   is on ; value = ',3(F10.5,1X))";
    const std::string_view texts = "(' HESS option = ',A4,'   is on ; value =',A35)";
    if (given(prin))
        io::writef(iout, ints, head(prin), std::int64_t(print));
    if (given(thr1))
        io::writef(iout, reals, head(thr1), real_value(thr1));
    // The echo shows the exponents as typed on the card, not the thresholds made from them.
    if (given(thr2))
        io::writef(iout, reals, head(thr2), real_value(thr2, 0), real_value(thr2, 1), real_value(thr2, 2));
    if (given(thre))
        io::writef(iout, reals, head(thre), real_value(thre));
    if (given(iter))
        io::writef(iout, ints, head(iter), std::int64_t(maxit));
    if (given(ncac))
        io::writef(iout, ints, head(ncac), std::int64_t(prt.ncache));
    if (given(noac))
        io::writef(iout, ints, head(noac), std::int64_t(1));
    if (given(rese))
        io::writef(iout, ints, head(rese), std::int64_t(reset));
    if (given(limi))
        io::writef(iout, ints, head(limi), std::int64_t(opt.limxmem), std::int64_t(opt.limblks),
                   std::int64_t(opt.limpair));
    if (given(lvsh))
        io::writef(iout, texts, head(lvsh), " not active yet");
    if (given(rest))
        io::writef(iout, ints, head(rest), std::int64_t(1));
    if (given(save))
        io::writef(iout, ints, head(save), std::int64_t(1));
    if (given(nowd))
        io::writef(iout, texts, head(nowd), " No Weight Derivatives in DFT");
    if (given(nodd))
        io::writef(iout, texts, head(nodd), " No Delta Density in CPHF    ");
    // The one-particle density is the default, so scre=1 is not echoed.
    if (given(scre) && scree >= 2)
        io::writef(iout, texts, head(scre), " 2-particle density screening");
    // The factor is echoed for a DFT run only, but it is returned in either case.
    if (given(grid) && idft > 0)
        io::writef(iout, reals, head(grid), gridfactor);

    // Runs after the echo, which thus shows the card's own values, and before the four setrval
    // calls that make the thresholds visible to the other modules.
    hesslindep(threg2, thref1, thref2, thres, !given(thr2));
    setrval("threg2", threg2);
    setrval("thref1", thref1);
    setrval("thref2", thref2);
    setrval("thres", thres);

    free_form(iout, "");
    flushunit(iout);
    // An absent grid, a bare one and grid=0 all return 0.0, so the caller need not tell them
    // apart.
    return gridfactor;
}

} // namespace zam
