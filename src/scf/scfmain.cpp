// SCFMOD, the executor of the `scf` card, and the two drivers, which run the
// three stages of the SCF on one RhfRun: rhfmain for one closed shell,
// uhfmain for two spins.
#include "scf/scfmain.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "scf/scfrhf.hpp"

#include <string>

namespace zam {

namespace {

constexpr int control_unit = 1;

struct ScfKeys {
    std::int64_t multiplicity = 1;
    std::int64_t nalpha = 0;
    std::int64_t nbeta = 0;
    std::string guess;
};

ScfKeys read_scf_keys()
{
    const std::string path = jobfile(".control");
    if (!io::try_open_unit(control_unit, path, io::Status::Old))
        fatalerr(1, "SCF Module", "Unable to open <control> file " + path, 0, 0);
    ScfKeys keys;
    double rval = 0.0;
    std::string text;
    rdcntrl(control_unit, 13, "$multiplicity", cntrl::integer, keys.multiplicity, rval, text);
    rdcntrl(control_unit, 7, "$nalpha", cntrl::integer, keys.nalpha, rval, text);
    rdcntrl(control_unit, 6, "$nbeta", cntrl::integer, keys.nbeta, rval, text);
    std::int64_t count = 0;
    rdcntrl(control_unit, 6, "$guess", cntrl::text, count, rval, keys.guess);
    io::close_unit(control_unit);
    keys.guess.resize(20, ' ');
    return keys;
}

// The three stages on one run, above a mark of their own.
void run_scf(RhfRun& run, int input_unit, std::string_view guess_text)
{
    run.wall_start = walltime();
    run.input_unit = input_unit;
    run.guess_text = std::string(guess_text.substr(0, 20));
    // Everything the driver takes lies above this mark, released in reverse
    // order of reservation by the stages and finally back to it.
    mmark();
    rhf_setup(run);
    rhf_iterate(run);
    rhf_results(run);
}

} // namespace

void SCFMOD(int input_unit)
{
    const ScfKeys keys = read_scf_keys();
    setrval("<s2>", 0.0);
    setival("nnmr", 0);
    if (keys.nalpha == 0)
        fatalerr(1, "SCF Module", "There Are No Electrons!", 0, 0);
    if (keys.nbeta == 0 && keys.multiplicity == 1)
        rhfmain(input_unit, keys.guess);
    else
        uhfmain(input_unit, keys.guess);
}

void rhfmain(int input_unit, std::string_view guess_text)
{
    RhfRun run;
    run_scf(run, input_unit, guess_text);
}

void uhfmain(int input_unit, std::string_view guess_text)
{
    RhfRun run;
    run.open_shell = true;
    const ScfKeys keys = read_scf_keys();
    run.nalpha = keys.nalpha;
    run.nbeta = keys.nbeta;
    run_scf(run, input_unit, guess_text);
}

} // namespace zam
