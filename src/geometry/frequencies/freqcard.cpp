// The freq card (see freqcard.hpp).
#include "geometry/frequencies/freqcard.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/jobkeys.hpp"
#include "geometry/frequencies/vibfreq.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/symdriver.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/symfile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int job_unit = 1;
constexpr std::string_view label = "FREQUENCY module";

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

struct Range {
    double start, end, step;
};

// The checks of one range, in the order the card has always made them; a
// zero start and a step that cannot reach the end are refused as well,
// since ln 0 and an endless loop would follow.
// The line under each refusal names the option, its value and deck line.
void check_range(std::string_view option, const Range& r, int first_error, std::string_view below,
                 std::string_view at_zero, std::string_view order, std::string_view step, std::string_view no_step)
{
    const auto refuse = [&](int error, std::string_view message) {
        fatalerr_remedy(error, label, message, 0, 0,
                        option_remedy("freq", option, fmt::format("{},{},{}", r.start, r.end, r.step),
                                      "start,end,step with 0 < start < end and a step within the range"));
    };
    if (r.start < 0.0)
        refuse(first_error, below);
    if (r.start == 0.0)
        refuse(first_error, at_zero);
    if (r.end != 0.0 && r.start > r.end)
        refuse(first_error + 1, order);
    if (r.step != 0.0 && r.end - r.start < r.step)
        refuse(first_error + 2, step);
    if (r.end > r.start && r.step <= 0.0)
        refuse(first_error + 2, no_step);
}

// Bounds of what the report and the control lines hold: temperatures in
// kelvin, pressures in atmospheres, the cut-off in cm**-1.
constexpr std::array<OptionRule, 3> freq_rules{{
    {"temp", -1.0e5, 1.0e5, false, {}, "the temperatures must lie in 0 to 100000 K"},
    {"pres", -1.0e6, 1.0e6, false, {}, "the pressures must lie in 0 to 1000000 atm"},
    {"lowf", 0.0, 1.0e5, false, {}, "the frequency cut-off must lie in 0 to 100000 cm**-1"},
}};

// What the report and the terminal say of a Hessian of doubtful quality
// ($hessqual below 1): the report's two lines (after its warning line) and,
// for the terminal, what to do about it.
struct QualityWarning {
    std::string_view first, second, remedy;
};

std::optional<QualityWarning> quality_warning(std::int64_t quality)
{
    if (quality < 0)
        return QualityWarning{"        Frequencies are calculated from a crude Hessian",
                              "             obtained during a geometry optimisation     ",
                              "compute the Hessian at this geometry with hess or numh before freq"};
    if (quality == 0)
        return QualityWarning{"    Frequencies are calculated from unknown quality Hessian",
                              "             obtained probably in previous steps           ", ""};
    return std::nullopt;
}

} // namespace

void rdfreq(int input_unit)
{
    const int iout = igetival("iout");
    io::writef(iout, "(/,72('='))");
    io::write_line(iout, "         Vibrational Frequency & Thermodynamics Module ");
    io::write_line(iout, "  ");
    io::flush_unit(iout);

    static constexpr std::array<std::string_view, 5> words{"freq", "temp", "pres", "lowf", "prin"};
    static constexpr std::array<int, 5> types{0, 13, 13, 11, 1};
    std::array<std::int64_t, 15> ival{};
    std::array<double, 15> rval{};
    std::array<std::string, 5> cval{};
    std::array<int, 5> found{};
    readop1(input_unit, 5, words, types, ival, rval, cval, found, {}, freq_rules);

    Range t{298.18, 0.0, 0.0};
    if (found[1] == 1) {
        t = {rval[3], rval[4], rval[5]};
        check_range("temp", t, 3, "Thermodynamic Analysis meaningless below Zero Kelvin!",
                    "Thermodynamic Analysis meaningless at Zero Kelvin!",
                    "Start Temperature must be LESS than end Temperature",
                    "Temperature step greater than Temperature range!",
                    "Temperature step must be positive for a Temperature range!");
    }
    Range p{1.0, 0.0, 0.0};
    if (found[2] == 1) {
        p = {rval[6], rval[7], rval[8]};
        check_range("pres", p, 6, "Thermodynamic Analysis meaningless below Zero Pressure!",
                    "Thermodynamic Analysis meaningless at Zero Pressure!",
                    "Start Pressure must be LESS than end Pressure", "Pressure step greater than Pressure range!",
                    "Pressure step must be positive for a Pressure range!");
    }
    const double lowf = found[3] == 1 ? rval[9] : 15.0;
    const std::int64_t print = found[4] == 1 ? ival[12] : 3;

    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    put_control_real(job_unit, "$temp", t.start);
    put_control_real(job_unit, "$tend", t.end);
    put_control_real(job_unit, "$tstep", t.step);
    put_control_real(job_unit, "$pres", p.start);
    put_control_real(job_unit, "$pend", p.end);
    put_control_real(job_unit, "$pstep", p.step);
    put_control_real(job_unit, "$lowF", lowf);
    put_control_int(job_unit, "$print", print);
    io::close_unit(job_unit);
}

void FREQ(std::int64_t free_words)
{
    io::open_unit(job_unit, jobfile(".sym"), io::Status::Old);
    const std::int64_t natoms = control_int(job_unit, "$natoms");
    io::close_unit(job_unit);
    if (natoms < 1)
        fatalerr(1, label, "No atoms in the symmetry file", natoms, 0);

    VibInput in;
    in.natoms = natoms;
    const JobSymmetry sym = read_job_symmetry(natoms);
    in.group = sym.group;
    in.group.resize(4, ' ');
    in.nops = in.group.substr(0, 3) == "c*v" ? 12 : in.group.substr(0, 3) == "d*h" ? 24 : sym.nops;
    const std::int64_t n = 3 * natoms;
    const std::int64_t need = 18 * natoms * natoms + 64 * natoms + 4 * natoms * in.nops + 284 * in.nops + 811 +
                              std::max<std::int64_t>(9 * natoms * natoms, 48);
    if (free_words < need)
        allocerr(8 * need, 4, "FREQ");

    const int iout = igetival("iout");
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    in.temp = control_real(job_unit, "$temp");
    in.tend = control_real(job_unit, "$tend");
    in.tstep = control_real(job_unit, "$tstep");
    in.pres = control_real(job_unit, "$pres");
    in.pend = control_real(job_unit, "$pend");
    in.pstep = control_real(job_unit, "$pstep");
    in.lowf = control_real(job_unit, "$lowF");
    in.print = static_cast<int>(control_int(job_unit, "$print"));
    const std::int64_t quality = control_int_if(job_unit, "$hessqual").value_or(0);
    io::close_unit(job_unit);
    const std::optional<QualityWarning> warning = quality_warning(quality);
    if (warning) {
        io::write_line(iout, "                     *** WARNING *** ");
        io::write_line(iout, warning->first);
        io::write_line(iout, warning->second);
        io::write_line(iout, "    ");
    }
    io::write_line(iout, "");
    if (in.tend != 0.0)
        io::writef(iout,
                   "(' Thermodynamic properties will be computed at the',' following Temperatures(K):',/,"
                   "' Start Temperature: ',F10.5,' End Temperature: ',F10.5,' Step: ',F9.5)",
                   in.temp, in.tend, in.tstep);
    if (in.pend != 0.0)
        io::writef(iout,
                   "(' Thermodynamic properties will be computed at the',' following Pressures(atm):',/,"
                   "' Start Pressure: ',F10.5,' End Pressure: ',F10.5,' Step: ',F9.5)",
                   in.pres, in.pend, in.pstep);

    in.names.assign(at(natoms), std::string(8, ' '));
    in.xyz.assign(at(n), 0.0);
    in.masses.assign(at(natoms), 0.0);
    {
        std::vector<double> charges(at(natoms));
        std::vector<std::int64_t> boundaries(2);
        io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
        RdCoordF(job_unit, natoms, in.names, in.xyz, 1, boundaries, charges, in.masses);
        io::close_unit(job_unit);
    }
    in.hessian.assign(at(n * n), 0.0);
    const std::string hess_path = jobfile(".hess");
    if (io::file_exists(hess_path)) {
        // Frequencies of a Hessian made for another molecule or geometry
        // would be numbers of nothing: an earlier run's file must name this
        // molecule at this geometry, one of this run this molecule. A file
        // its identity no longer names (put there or changed by hand) is
        // taken as given.
        if (unvouched_job_file(label, hess_path, ReuseKind::frequency_hessian, "the freq card reads it as it is") ==
            Unvouched::vouched) {
            const std::string holds = job_hess_holds();
            bool earlier = false;
            const ReuseVerdict verdict = job_hess_verdict(ReuseKind::frequency_hessian, earlier);
            if (verdict.action == ReuseAction::refuse)
                refuse_job_file(label, hess_path, verdict.reason,
                                "compute the Hessian of this molecule at this geometry before the freq card (hess or "
                                "numh), or delete " + hess_path);
            if (holds == "approximate Hessian")
                io::write_line(iout, " Hessian file " + hess_path +
                                         " holds an approximate Hessian (updated by the optimizer): the frequencies "
                                         "are estimates");
            else if (holds == "force-field Hessian")
                io::write_line(iout, " Hessian file " + hess_path + " holds a force-field Hessian");
        }
    }
    if (RdHESS(hess_path, n, in.print, in.hessian) != 0)
        fatalerr_remedy(1, label, "No <hess> file found", 0, 0,
                        "compute the Hessian first: hess (analytic) or numh (numerical) before the freq card");
    // The frequencies of such a Hessian can be far off: the terminal learns
    // of it too, not only the report.
    if (warning)
        tell_terminal("*** WARNING *** " + stripped(warning->first) + " " + stripped(warning->second) +
                      (warning->remedy.empty() ? std::string() : "\n(" + std::string(warning->remedy) + ")"));
    in.dipder.assign(at(3 * n), 0.0);
    in.polder.assign(at(6 * n), 0.0);
    in.aat.assign(at(3 * n), 0.0);
    std::string dipole_source;
    RdDERIV(n, in.dipder, in.polder, in.have_dipder, in.have_polder, dipole_source);
    // Intensities of a correlated Hessian over SCF dipoles look plausible
    // and are wrong: the report names the dipole they come from.
    if (in.have_dipder)
        io::write_line(igetival("iout"), dipole_source.empty()
                                             ? " IR intensities from dipole derivatives of a method " +
                                                   jobfile(".deriv") + " does not name"
                                             : " IR intensities from the " + dipole_source + " dipole derivatives");
    // A derivative file without its section would otherwise drop the
    // intensities without a word; the run still ends as a success, so the
    // terminal hears of it as well.
    const auto left_out = [](const std::string& line) {
        io::write_line(igetival("iout"), line);
        tell_terminal(line);
    };
    if (!in.have_dipder && io::file_exists(jobfile(".deriv")))
        left_out(" **WARNING** No dipole derivatives on " + jobfile(".deriv") + " - infrared intensities are left out");
    RdAAT(n, in.aat, in.have_aat);
    if (!in.have_aat && io::file_exists(jobfile(".aat")))
        left_out(" **WARNING** No atomic axial tensors on " + jobfile(".aat") +
                 " - rotational strengths (VCD) are left out");
    vibfreq(std::move(in));
}

} // namespace zam
