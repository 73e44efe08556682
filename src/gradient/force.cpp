// The force module and its card (see force.hpp). Owns the call counter.
#include "gradient/force.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/forc1e.hpp"
#include "gradient/forc2drv.hpp"
#include "gradient/forcset.hpp"
#include "gradient/graddft.hpp"
#include "gradient/scfcheck.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/sumforc.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gradfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int control_unit = 1;
constexpr std::string_view label = "FORCE Module";

// Every call counts, including one that returns early for a semiempirical wavefunction. The count
// decides whether the external field is printed.
std::int64_t call_counter = 0;

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// Only the integer result is used; the real and text arguments are there to satisfy the shared
// reader.
std::int64_t read_int(std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(control_unit, std::int64_t(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// A nonzero flag from the search means that the key is absent, which lets callers tell a missing
// key from a stored zero.
std::optional<std::int64_t> read_optional_int(std::string_view key)
{
    int flag = 0;
    fdcntrl(control_unit, std::int64_t(key.size()), key, flag);
    if (flag != 0)
        return std::nullopt;
    return read_int(key);
}

// The name must match exactly, so trailing blanks have to be removed beforehand. An unknown name
// gives an empty string, for which the caller prints no label line.
std::string wavefunction_label(std::string_view wavefunc)
{
    struct Label {
        std::string_view wavefunc, text;
    };
    static constexpr std::array<Label, 8> labels{{
        {"RHF", "                            RHF              "},
        {"UHF", "                            UHF              "},
        {"RDFT", "                          RHF/DFT            "},
        {"UDFT", "                          UHF/DFT            "},
        {"RMP2", "                          RHF/MP2            "},
        {"UMP2", "                          UHF/MP2            "},
        {"RMP2-dual", "                        RHF/Dual-MP2         "},
        {"UMP2-dual", "                        UHF/Dual-MP2         "},
    }};
    for (const Label& l : labels)
        if (l.wavefunc == wavefunc)
            return std::string(l.text);
    return {};
}

void field_line(int iout, const std::array<std::string_view, 3>& names, double a, double b, double c)
{
    io::writef(iout, "(12X,A2,'=',F6.4,2X,1X,A2,'=',F6.4,2X,1X,A2,'=',F6.4,13X)", names[0], a, names[1], b, names[2],
               c);
}

// The options of the forc card, read and checked alike whichever
// wavefunction the card follows.
struct ForcCard {
    // Each of the six options owns three value slots, so option m starts at 3m: thr1 is read at
    // rval[3], thr2 at rval[6], ncac at ival[9] and the three limits at ival[12..14]. The text and
    // the found flags have one entry per option.
    std::array<std::int64_t, 18> ival{};
    std::array<double, 18> rval{};
    std::array<std::string, 6> cval;
    std::array<int, 6> found{};
};

constexpr std::array<std::string_view, 6> forc_words{"prin", "thr1", "thr2", "ncac", "limi", "wght"};

ForcCard read_forc_card(int inp)
{
    // The type codes stand in the order of forc_words; a new option needs an entry in both, and
    // wider arrays in ForcCard.
    static constexpr std::array<int, 6> types{1, 11, 11, 1, 3, 0};
    // thr1 and thr2 neglect the derivative integrals below 10^-x: below 6
    // the gradient is wrong in its fourth digit or worse (water 6-31G*: the
    // SCF force on O 0.0716 at 3 for 0.0159), beyond 300 the threshold
    // leaves the doubles.
    // ncac multiplies the cpu card's cache (16384 words), a product that
    // must stay a 4-byte count.
    static constexpr std::array<OptionRule, 3> rules{{
        {"thr1", 6, 300, false, {}, "the integral threshold exponent must lie in 6 to 300 (threshold 10^-x)"},
        {"thr2", 6, 300, false, {}, "the integral threshold exponent must lie in 6 to 300 (threshold 10^-x)"},
        {"ncac", 1, 131071, false, {}, "the integral cache multiple must lie in 1 to 131071"},
    }};
    ForcCard card;
    readopt(inp, 6, forc_words, types, card.ival, card.rval, card.cval, card.found, {}, {}, rules);
    return card;
}

} // namespace

// The switches are stored as reals and compared after truncation, so only values from 1 up to but
// not including 2 turn a block on. The gradient is printed as a lower triangle by rows.
void prtfield()
{
    const int iout = igetival("iout");
    const ExtFld& ext = extfld();
    if (std::int32_t(std::trunc(ext.field_switch)) == 1) {
        io::write_line(iout, "               external electric field is                 ");
        field_line(iout, {"fx", "fy", "fz"}, ext.field[0], ext.field[1], ext.field[2]);
        io::write_line(iout, "");
    }
    if (std::int32_t(std::trunc(ext.gradient_switch)) == 1) {
        const auto& g = ext.gradient;
        io::write_line(iout, "          external electric field gradient is             ");
        field_line(iout, {"xx", "yx", "yy"}, g[0], g[1], g[2]);
        field_line(iout, {"zx", "zy", "zz"}, g[3], g[4], g[5]);
        io::write_line(iout, "");
    }
}

// Defaults are set first, then the options found on the card replace them, and only the final
// values are published as parameters. The caller receives the print level as the result and the
// weight flag through the reference.
std::int32_t rdforccard(int inp, std::string_view wavefunc, double xlow, std::int32_t& weight)
{
    const int iout = igetival("iout");
    DerivRun& run = derivrun();
    IntOpt& opt = intopt();
    run.maxprice = opt.maxprice;

    io::write_line(iout, "");
    io::write_line(iout, std::string(72, '='));
    free_form(iout, "                The Analytical Forces Module ");
    free_form(iout, " ");
    if (const std::string text = wavefunction_label(wavefunc); !text.empty())
        free_form(iout, text);
    free_form(iout, " ");
    flushunit(iout);

    run.thr1 = 1.0e-11;
    run.nprint = 1;
    // The default tightens when the basis is nearly linearly dependent. An xlow of 1e-3 gives 1e-6
    // and leaves 1e-10; 5e-6 gives 2.5e-11, which is used; 1e-6 would give 1e-12 and is raised to
    // 1e-11 with the warning. A thr2 on the card overrides this result.
    run.thr2 = std::min(1.0e-10, xlow * xlow);
    if (run.thr2 < 1.0e-11) {
        io::writef(iout, "('**WARNING** Smallest eigenvalue of overlap is ',D12.4/'  Final gradient may be "
                         "numerically inaccurate')",
                   xlow);
        run.thr2 = 1.0e-11;
    }
    run.ncache = opt.ncache;
    // These limits are set before the card is read, so that a limi option can replace them.
    opt.limxmem = force_block_limit;
    opt.limblks = 0;
    opt.limpair = 100;
    weight = 0;

    const ForcCard card = read_forc_card(inp);
    const auto& [ival, rval, cval, found] = card;
    // Besides non-finite input this refuses exponents whose power underflows to zero, such as 400.
    // A zero threshold would break the integral code's scaling by 1/threshold.
    const auto power = [](double x) {
        const double t = std::pow(10.0, -x);
        if (!std::isfinite(x) || !(t > 0.0) || !std::isfinite(t))
            fatalerr(1, "rdforccard", "integral threshold exponent out of range", 0, 0);
        return t;
    };
    if (found[0] != 0)
        run.nprint = std::int32_t(ival[0]);
    if (found[1] != 0)
        run.thr1 = power(rval[3]);
    if (found[2] != 0)
        run.thr2 = power(rval[6]);
    if (found[3] != 0)
        run.ncache = std::int32_t(ival[9]);
    if (found[4] != 0) {
        set_block_limits("rdforccard", "forc", std::span(ival).subspan(12, 3), cval[4]);
    }
    if (found[5] != 0)
        weight = 1;

    // Published after the card has been applied, so later steps see the values in use. thr1 is
    // kept both as a parameter and in rspthr(), and thr3 follows thr2; these copies must be
    // changed together.
    setival("nprint", run.nprint);
    setrval("thr1", run.thr1);
    rspthr().thr1 = run.thr1;
    setrval("thr2", run.thr2);
    setrval("thr3", run.thr2);

    // The echo appears only when at least one option was given, and it shows the converted
    // settings: an exponent of 10 is printed as the threshold 1e-10.
    if (std::ranges::any_of(found, [](int f) { return f != 0; })) {
        io::write_line(iout, "");
        io::write_line(iout, std::string(58, '-'));
        const auto head = [&](std::size_t m) {
            return "Force option = " + io::edit_a(forc_words[m], 4) + "  is on ; value = ";
        };
        if (found[0] != 0)
            io::write_line(iout, head(0) + io::edit_i(run.nprint, 10));
        if (found[1] != 0)
            io::write_line(iout, head(1) + io::edit_e(run.thr1, 12, 5));
        if (found[2] != 0)
            io::write_line(iout, head(2) + io::edit_e(run.thr2, 12, 5));
        if (found[3] != 0)
            io::write_line(iout, head(3) + io::edit_i(run.ncache, 10));
        if (found[4] != 0)
            io::write_line(iout, head(4) + io::edit_i(opt.limxmem, 10) + "  " + io::edit_i(opt.limblks, 10) + "  " +
                                     io::edit_i(opt.limpair, 10) + "  ");
        if (found[5] != 0)
            io::write_line(iout, " Weight Derivatives will be used in DFT gradient");
        io::write_line(iout, "");
        io::write_line(iout, std::string(58, '-'));
    }
    return run.nprint;
}

// Control data and the card are read first, then the force arrays and densities are set up. The
// one-electron terms follow, then either the MP2 gradient or the two-electron step with an
// optional DFT part. These later steps exchange their results through named parameters and the
// gradient file.
void FORCE(int inp, const Mp2ForceEntry& mp2force)
{
    ++call_counter;
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + control, 0, 0);
    std::int64_t nchar = 0;
    double unused = 0.0;
    std::string wavefunc;
    rdcntrl(control_unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
    // Trailing blanks are cut because the comparisons below are exact. For an all-blank text the
    // search returns npos, and npos + 1 wraps to 0, which leaves an empty string.
    wavefunc = wavefunc.substr(0, wavefunc.find_last_not_of(' ') + 1);
    if (semiempirical_wavefunction(wavefunc)) {
        // The semi card wrote its own gradient; the options are still
        // refused as after any SCF when they are wrong.
        io::close_unit(control_unit);
        read_forc_card(inp);
        return;
    }

    const std::int64_t natoms = read_int("$natoms");
    const std::int64_t multiplicity = read_int("$multiplicity");
    const std::int64_t nalpha = read_int("$nalpha");
    const std::int64_t nbeta = read_int("$nbeta");
    double xlow = 0.0;
    std::string text;
    rdcntrl(control_unit, 5, "$xlow", cntrl::real, nchar, xlow, text);
    // A missing $dft key means functional number 0, that is Hartree-Fock.
    const std::int32_t nfunc = std::int32_t(read_optional_int("$dft").value_or(0));
    std::int64_t ndummy = 0;
    // The line holds two counts, and both kinds of centre are left out of nreal. With natoms = 6
    // and counts 1 and 2, three atoms remain. A missing line means none.
    if (const std::optional<std::string> line = find_key_line(control_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, label, "Unreadable $ndummy line in <control> file", 0, 0);
        ndummy = (*counts)[0].as_int() + (*counts)[1].as_int();
    }
    const std::int64_t nreal = natoms - ndummy;
    if (nalpha == 0)
        fatalerr(1, label, "There Are No Electrons!", 0, 0);
    check_scf_results(control_unit, label, "forc", false);
    // The multiplicity is needed as well as nbeta: a hydrogen atom has nalpha = 1 and nbeta = 0,
    // but its multiplicity of 2 makes it open shell.
    const bool closed = nbeta == 0 && multiplicity == 1;
    // These two addresses are kept so that both normal exits below can put them back after the
    // basis has been worked on.
    const std::int32_t sym_functions = igetival("SymFunPr");
    const std::int32_t sym_shells = igetival("SymShPr");

    // Mode 0: a gap request left open by a later mode would outlive the
    // module's release of its blocks.
    std::int32_t ictr = getbasic(0);
    std::int32_t weight = 0;
    // The card is read while the control file is still open, because the weight flag and print
    // level are written back to it next.
    const std::int32_t nprint = rdforccard(inp, wavefunc, xlow, weight);
    if (nfunc >= 1)
        wrcntrl(control_unit, 7, "$weight", cntrl::integer, weight, 0.0, {});
    wrcntrl(control_unit, 6, "$print", cntrl::integer, nprint, 0.0, {});
    io::close_unit(control_unit);
    check_electron_counts(nalpha, nbeta, multiplicity, igetival("ncf"), label);
    if (call_counter == 1)
        prtfield();

    // The letters after the first are compared, so RMP2 and UMP2 and their dual variants all
    // match. The length test comes first to keep substr in range.
    const bool mp2 = wavefunc.size() >= 3 && wavefunc.substr(1, 2) == "MP";
    if (mp2) {
        if (!closed || wavefunc.starts_with("U"))
            fatalerr(1, label, "open-shell MP2 gradient not available", 0, 0);
        // The gradient works with the SCF's orbitals: a dual-basis energy
        // (other virtual space, singles) is not what it differentiates.
        if (wavefunc.find("-dual") != std::string::npos)
            fatalerr(1, label, "dual-basis MP2 gradient not available", 0, 0);
        // Its Z-vector has no solvent response: after a COSMO SCF the forces
        // and the relaxed dipole are not the derivatives of the MP2 energy
        // (water 6-31G*: 6 % in a force, 1.5e-3 au in the dipole).
        int cosmo_set = 0;
        tstival("cosmo", cosmo_set);
        if (cosmo_set != 0 && igetival("cosmo") != 0)
            fatalerr(1, label, "MP2 gradient after a COSMO SCF not available", 0, 0);
        // The MP2 step is passed in as a callable, and an empty one means that it was not linked
        // to this call.
        if (!mp2force)
            fatalerr(1, label, "MP2FORCE not available in this build", 0, 0);
        // The mp2 card of this job publishes mp2only; an MP2 wavefunction of
        // an earlier job left no gradient files (nor, perhaps, an SCF density).
        int present = 0;
        tstival("mp2only", present);
        if (present == 0)
            fatalerr(1, "MP2 Gradient module", "Gradient files NOT written in preceeding MP2 step", 0, 0);
    }
    const std::int64_t n3 = 3 * natoms;
    // The order matters: lforc3 is reserved before the mark, so it survives the release at the end
    // of forc2drv. lforc1, lforc2 and the densities lie above the mark and are gone by then.
    const std::int64_t lforc3 = getmem(n3);
    mmark();
    const std::int64_t lforc1 = getmem(n3);
    const std::int64_t lforc2 = getmem(n3);
    // The gradient steps find the arrays through these parameters, not through arguments.
    setival("lforc1", std::int32_t(lforc1));
    setival("lforc2", std::int32_t(lforc2));
    setival("lforc3", std::int32_t(lforc3));

    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    std::int64_t ldensi = 0;
    if (mp2) {
        // The MP2 gradient finds the density by name and permutes it with
        // the basis split.
        matreset();
        matmark();
        matdef("den0", "s", ncf, ncf);
        ldensi = mataddr("den0");
    } else {
        ldensi = getmem(ntri);
    }
    setival("ldensi", std::int32_t(ldensi));
    // The closed-shell record goes straight into the block reserved above, also for MP2. An open
    // shell needs a second block of the same size for the beta density.
    if (closed) {
        rea(work_span(ldensi, ntri), ntri, 4, "den0_rhf");
    } else {
        const std::int64_t ldensB = getmem(ntri);
        setival("ldensB", std::int32_t(ldensB));
        rea(work_span(ldensi, ntri), ntri, 4, "dena_uhf");
        rea(work_span(ldensB, ntri), ntri, 4, "denb_uhf");
    }
    // The later steps add to these arrays, and forc2drv scales all of lforc2, so leftovers from
    // earlier use of the pool would end up in the forces.
    for (const std::int64_t at : {lforc1, lforc2, lforc3})
        std::ranges::fill(work_span(at, n3), 0.0);

    const InxTable shells(i4view(ictr, inx_words * std::int64_t(igetival("ncs"))));
    // The one-electron terms are formed with the basis as the SCF used it, before any segmentation
    // in the two-electron step.
    forc1e(closed, shells, nprint);
    if (mp2) {
        // It writes <job>.grad and releases the work array to the mark.
        mp2force(natoms, nreal, closed, ictr);
        prtgradf(nfunc, nreal);
        // Only lforc3 is left to release, because the MP2 step has already gone back to the mark.
        retmem(1);
        memstatus("end of forces");
        setival("SymFunPr", sym_functions);
        setival("SymShPr", sym_shells);
        return;
    }
    forc2drv(nfunc, natoms, nreal, closed, ictr);
    // The exchange-correlation part is added to the gradient file, so it has to follow forc2drv,
    // which writes the total there first. The separate mark returns whatever this step reserves.
    if (nfunc >= 1) {
        mmark();
        GRADDFT({.functional = nfunc, .natoms = nreal, .closed = closed, .weight = weight, .nprint = nprint});
        retmark();
    }

    // lforc3 is reused as a buffer here. Its nuclear part is already in the file's total, which is
    // read back over it so that the printed forces include the DFT part.
    const std::span<double> total = work_span(lforc3, n3);
    RdGRAD(nreal, total, "save");
    prtforc(nreal, nfunc, nuctable(igetival("na")), total);

    retmem(1);
    memstatus("end of forces");
    // The saved symmetry addresses are restored here as on the MP2 exit above; a new normal exit
    // past the set-up has to do the same.
    setival("SymFunPr", sym_functions);
    setival("SymShPr", sym_shells);
}

} // namespace zam
