// The lmp2 card (see lmp2opt.hpp).
#include "mp2/local/lmp2opt.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

using lmp2::say;

// Each enumerator is the position of its option in words, kinds and the arrays that readopt fills,
// so the three lists must keep one order. A new option goes before count, which sizes them all.
enum Opt { prin, nofr, pmij, orbs, thre, core, epsi, dual, full, relb, tcou, lalb, clim, rest, redu, nowe, coro,
           nrem, smal, eqor, count };

constexpr std::array<std::string_view, count> words{"prin", "nofr", "pmij", "orbs", "thre", "core", "epsi",
                                                    "dual", "full", "relb", "tcou", "lalb", "clim", "rest",
                                                    "redu", "nowe", "coro", "nrem", "smal", "eqor"};
// An entry has to agree with how lmp2opts reads the option's values: prin and rest (1) are read as
// one integer, orbs and relb (2) as two, clim and eqor (11) as one real, epsi (12) as two and thre
// (13) as three.
constexpr std::array<int, count> kinds{1, 0, 2, 2, 13, 11, 12, 0, 0, 2, 0, 0, 11, 1, 0, 0, 0, 0, 0, 11};

constexpr std::string_view label = "newtransloc";
// The text repeats lmp2_tightest_threshold and lmp2_loosest_threshold by hand, so a change of
// either limit has to be made here too. thre=9.5 stands for 3.16e-10, just inside the lower one.
constexpr std::string_view threshold_range =
    "an integral threshold in 3e-10 to 1e-6 (thre=9.5 to thre=6, or the threshold itself)";

// The domain list of relb: b reals in free format from the deck, over as
// many lines as it takes; b = 0 still takes one line.
void read_relb_values(int inp, std::int64_t orbital, std::int64_t dimension, std::span<double> block)
{
    std::int64_t got = 0;
    std::string line;
    do {
        if (!io::read_line(inp, line))
            fatalerr(1, label, "lmp2 option relb: the deck ends inside the domain list", orbital, got);
        for (const std::string& token : io::split_list(line)) {
            // Numbers beyond the dimension are dropped with the rest of their line: for a
            // dimension of 3, the lines "1 2" and "3 4" store 1, 2, 3 and ignore the 4.
            if (got == dimension)
                break;
            const auto value = io::parse_real(token);
            if (!value)
                fatalerr(1, label, "lmp2 option relb: not a number in the domain list: " + token, orbital, got);
            // The first two words of the block hold the orbital and the dimension, which the
            // caller has already written, so the block needs dimension + 2 words.
            block[std::size_t(2 + got)] = *value;
            ++got;
        }
    } while (got < dimension);
}

} // namespace

double lmp2_threshold(double value)
{
    // 9.5 becomes 3.16e-10, while 1e-6 and exactly 1.0 stay as they are. Zero and negative values
    // also pass through unchanged and a very large one underflows to 0, so callers that need a
    // positive threshold have to test for it.
    return value > 1.0 ? std::pow(10.0, -value) : value;
}

// The options are handled in a fixed order, which is also the order of the printout. relb is the
// one option that reads further lines of the deck, after readopt is done with the card.
Lmp2Opt lmp2opts(int inp)
{
    const int iout = igetival("iout");
    igetival("icond");
    const std::string equals(50, '=');
    say(iout, equals);
    say(iout, "            The Local MP2 Module  ");
    say(iout, equals);
    say(iout, " ");
    say(iout, "+++++++++++++ JOB PARAMETERS ++++++++++++++++++++");

    // Every option owns three slots, whatever it takes: value k of option o is at 3 * o + k, so
    // the second orbs value is at 3 * 3 + 1 = 10. The slots start at zero, which the tests for
    // values left out below rely on.
    std::array<std::int64_t, 3 * count> ival{};
    std::array<double, 3 * count> rval{};
    std::array<std::string, count> cval;
    std::array<int, count> found{};
    // A bare rest is a restart from the exchange matrices (level 0 or 1).
    static constexpr std::array<std::string_view, 1> bare{"rest"};
    // A threshold below 0 (a second epsi of 0 keeps the default) has no
    // meaning, and a criterion of 0 or below is never met.
    static constexpr std::array<OptionRule, 3> rules{{
        {"epsi", 0, std::numeric_limits<double>::max(), false, {}, "the pair thresholds must not be negative"},
        {"clim", 0, std::numeric_limits<double>::max(), true, {}, "the convergence criterion must lie above 0"},
        {"eqor", 0, std::numeric_limits<double>::max(), false, {},
         "the equivalence threshold must not be negative (a value above 1 means 10^-x)"},
    }};
    // The limits on epsi, clim and eqor are enforced through the rules handed over here and are
    // not tested again below; thre and relb are checked where their values are used.
    readopt(inp, count, words, kinds, ival, rval, cval, found, bare, {}, rules);
    // Presence has to be asked separately from the value, because 0 is both the initial content of
    // a slot and a value the card may give.
    const auto given = [&](Opt o) { return found[o] != 0; };
    const auto int_value = [&](Opt o, int k = 0) { return ival[std::size_t(3 * o + k)]; };
    const auto real_value = [&](Opt o, int k = 0) { return rval[std::size_t(3 * o + k)]; };

    Lmp2Opt opt;
    if (given(prin))
        opt.iprint = std::int32_t(int_value(prin));
    say(iout, "printlevel =", opt.iprint);
    opt.nofr = given(nofr);
    if (given(orbs)) {
        opt.orbs_given = true;
        opt.orbs = {int_value(orbs, 0), int_value(orbs, 1)};
    }
    if (given(thre)) {
        // The test that follows is written as a negated comparison so that a NaN fails it too.
        // thre=400 gives 10^-400, which underflows to 0 and stops there.
        opt.thresh = lmp2_threshold(real_value(thre, 0));
        // A threshold of zero or less (or one that underflows) would make
        // the integral units infinite.
        if (!(opt.thresh > 0.0) || !std::isfinite(opt.thresh))
            fatalerr_remedy(1, label, "lmp2 option thre: the integral threshold must be a positive number", 0, 0,
                            option_remedy("lmp2", "thre", fmt::format("{}", real_value(thre, 0)), threshold_range));
        // The half-transformed integrals are kept as 4-byte integers in units
        // of the threshold: a valence integral of about 0.6 hartree already
        // needs 2^31 units of 3e-10. Units above 1e-6 lose more than a
        // microhartree (water 6-31G*: 1e-4 hartree at 1e-5, 0.07 at 1e-3).
        if (opt.thresh < lmp2_tightest_threshold)
            fatalerr_remedy(
                1, label, "lmp2 option thre: thresholds tighter than 3e-10 (thre=9.5) overflow the packed integrals",
                0, 0, option_remedy("lmp2", "thre", fmt::format("{}", real_value(thre, 0)), threshold_range));
        // thre=5.5 gives 3.2e-6 and stops here. So does thre=1, which is not above 1.0 and is
        // therefore taken as the threshold 1 itself.
        if (opt.thresh > lmp2_loosest_threshold)
            fatalerr_remedy(
                1, label,
                "lmp2 option thre: thresholds looser than 1e-6 (thre=6) lose the integrals in the packed units", 0,
                0, option_remedy("lmp2", "thre", fmt::format("{}", real_value(thre, 0)), threshold_range));
        // A truncation threshold below 0 kept the default unseen (0 keeps it
        // as the card's way of leaving it).
        if (real_value(thre, 1) < 0.0 || real_value(thre, 2) < 0.0)
            fatalerr_remedy(1, label, "lmp2 option thre: the truncation thresholds must not be negative", 0, 0,
                            option_remedy("lmp2", "thre",
                                          fmt::format("{},{},{}", real_value(thre, 0), real_value(thre, 1),
                                                      real_value(thre, 2)),
                                          "thresholds of 0 (the default) or above"));
        // The exit threshold has no value of its own on the card: it follows the integral
        // threshold, and without this line would stay at its default of 5e-9 whatever thre says.
        opt.exit_thresh = opt.thresh;
        // The values are converted like the first one: thre=9,8,0 sets the integral threshold to
        // 1e-9 and the unprojected truncation to 1e-8, and leaves the projected one at 1e-5.
        if (real_value(thre, 1) > 0.0)
            opt.trunc_unprojected = lmp2_threshold(real_value(thre, 1));
        if (real_value(thre, 2) > 0.0)
            opt.trunc_projected = lmp2_threshold(real_value(thre, 2));
    }
    if (given(epsi)) {
        // Unlike the second value, a first value of 0 is taken literally and replaces the default.
        // epsi=7 gives a neglect threshold of 1e-7 and keeps the weak threshold at 1e-5.
        opt.eps_neglect = lmp2_threshold(real_value(epsi, 0));
        if (real_value(epsi, 1) > 0.0)
            opt.eps_weak = lmp2_threshold(real_value(epsi, 1));
    }
    if (given(dual))
        fatalerr(1, label, "The Local MP2 module is NOT ready for dual basis set yet", 0, 0);
    if (given(full)) {
        say(iout, "\"FULL\"", " calculation local basis not used");
        opt.full = true;
    }
    if (given(relb)) {
        const std::int64_t orbital = int_value(relb, 0);
        const std::int64_t dimension = int_value(relb, 1);
        // The basis size bounds the dimension before it is used, since it sets both the size of
        // the reserved block and the count of numbers read from the deck.
        const std::int64_t ncf = igetival("ncf");
        if (dimension < 0 || dimension > ncf)
            fatalerr_remedy(1, label, "lmp2 option relb: the domain dimension must lie between 0 and the basis size",
                            dimension, ncf,
                            option_remedy("lmp2", "relb", fmt::format("{},{}", orbital, dimension),
                                          fmt::format("an orbital and a dimension in 0 to {}", ncf)));
        say(iout, "Local domain for orbital: ", orbital);
        say(iout, "given as input, dimension :", dimension);
        opt.relb = getmem(dimension + 2);
        const std::span<double> block = work_span(opt.relb, dimension + 2);
        // The block holds doubles only, so the two integers are stored converted. They must be in
        // place before the list is read, which fills the words after them.
        block[0] = double(orbital);
        block[1] = double(dimension);
        read_relb_values(inp, orbital, dimension, block);
        std::vector<io::FmtValue> echo;
        for (std::int64_t k = 0; k < dimension; ++k)
            echo.emplace_back(block[std::size_t(2 + k)]);
        io::write_line(iout, io::list_directed(echo));
    } else {
        // One word is reserved even without relb, so opt.relb holds a position returned by getmem
        // in both cases.
        opt.relb = getmem(1);
    }
    opt.tcou = given(tcou);
    say(iout, opt.tcou ? "Multiplication with S inside the loop" : "Multiplication with S outside the loop");
    if (given(lalb)) {
        say(iout, "large local basis will be used");
        opt.lalb = true;
    }
    if (given(clim))
        opt.clim = real_value(clim);
    say(iout, "convergence criterion in MP2 iterations: ", opt.clim);
    if (given(rest)) {
        const std::int64_t level = int_value(rest);
        // The level selects the message: 0, 1 or anything lower names the exchange matrices, 2 the
        // bins file, and anything higher the half-transformed integrals.
        if (level <= 1) {
            say(iout, "Restart from Internal exchange matrices");
            say(iout, "File xxxx.kij required");
        } else if (level == 2) {
            say(iout, "Restart from bins file xxx.bins required");
        } else {
            say(iout, "Restart from halftransformed integrals");
            say(iout, "File xxxx.hftr required");
        }
    }
    if (given(redu)) {
        say(iout, "unprojected formalism will be used");
        opt.redu = true;
    }
    // nowe switches off something that is on by default, hence the negation; nrem below works the
    // same way on remove_redundant.
    opt.weak = !given(nowe);
    say(iout, opt.weak ? "weak pairs will  be included" : "weak pairs will not be included in this calculation");
    opt.coro = given(coro);
    say(iout, opt.coro ? "amplitudes stored in core" : "amplitudes stored on disk");
    if (given(nrem)) {
        say(iout, " Redundant functions will not be removed");
        opt.remove_redundant = false;
    }
    igetival("na");
    if (given(smal)) {
        say(iout, " SMAL option for integral storage forced");
        opt.smal = true;
    }
    // eqor=8 gives 1e-8, the same as the default, and eqor=0 is kept as 0.
    if (given(eqor))
        opt.eqor = lmp2_threshold(real_value(eqor));
    say(iout, "Threshold for symmetry equivalent orbitals:", opt.eqor);
    // These lines print the values held in opt, after defaults and conversion: a card with thre=9
    // shows 1e-9 here, not 9.
    say(iout, "MP2 integral threshold: ", opt.thresh);
    say(iout, "MP2 exit threshold: ", opt.exit_thresh);
    say(iout, "MP2 truncation threshold(unprojected): ", opt.trunc_unprojected);
    say(iout, "MP2 truncation threshold(projected): ", opt.trunc_projected);
    say(iout, "Pair neglect threshold: ", opt.eps_neglect);
    say(iout, "Weak pair threshold: ", opt.eps_weak);
    return opt;
}

} // namespace zam
