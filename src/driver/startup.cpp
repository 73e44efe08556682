// Start-up of zam (see startup.hpp). Holds no state.
#include "driver/startup.hpp"

#include "core/clocks.hpp"
#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/matrices.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "driver/jobsetup.hpp"
#include "driver/param_text.hpp"
#include "driver/runopts.hpp"
#include "driver/driver.hpp"
#include "driver/sysserv.hpp"
#include "integrals/setup/int_options.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/summary.hpp"
#include "scf/scf_status.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// The text after a key line's key, when the file has that line.
std::optional<std::string> key_text(const std::vector<std::string>& lines, std::string_view key)
{
    for (const std::string& line : lines)
        if (line.starts_with(key) && (line.size() == key.size() || line[key.size()] == ' '))
            return stripped(std::string_view(line).substr(key.size()));
    return std::nullopt;
}

} // namespace

std::string job_end_text()
{
    std::string text = driver_text::param_text("jobname");
    // A card that stopped at its limit left a number that is no result,
    // though the run went on: the end line must not show it as a success.
    std::string unconverged;
    for (const std::string& what : unconverged_results())
        unconverged += "  " + what;
    // Local MP2 leaves job.control the SCF's energy; its own is the run's.
    if (const std::optional<UncarriedEnergy> local = uncarried_energy())
        return text + "  " + local->method + " energy " + stripped(io::edit_f(local->value, 20, 9)) + " Eh" +
               unconverged;
    // The job files may hold the energy of an earlier run in this folder.
    if (!energy_written_this_run())
        return text + unconverged;
    // Read without the file units: this runs on the way out of a failed
    // run too, where a second failure must not start.
    std::ifstream control(jobfile(".control"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(control, line);)
        lines.push_back(line);
    const std::optional<std::string> energy = key_text(lines, "$energy");
    if (!energy)
        return text + unconverged;
    const std::optional<double> value = io::parse_real(*energy);
    if (!value)
        return text + unconverged;
    std::string method = named_energy_method().empty() ? key_text(lines, "$wavefunc").value_or("")
                                                       : std::string(named_energy_method());
    const std::optional<long long> functional = io::parse_int(key_text(lines, "$dft").value_or("0"));
    if (functional && !xc_potential_name(*functional).empty() && method.ends_with("DFT"))
        method += " " + std::string(xc_potential_name(*functional));
    const std::string what = method.starts_with("Semiemp") ? " heat of formation " : " energy ";
    return text + "  " + method + what + stripped(io::edit_f(*value, 20, 9)) + " Eh" + unconverged;
}

void mainprog(std::span<const std::string_view> args)
{
    // The first walltime call fixes the zero of every elapsed time of the run.
    cputime();
    walltime();
    msgclear();
    std::int32_t seed = 0;
    randseed(seed);
    scf_status() = ScfStatus{};
    reset_energy_written();
    reset_unconverged();

    initvals();
    matreset();
    cpudefs();
    defparms();
    intopt_defaults();
    setconst();

    setchval("version", "3.3");
    setchval("revision", "19");
    setchval("archit", "i386");
    setival("stderr", 0);
    setival("ncpus", ncpuonline());

    para_driver(args);
    try {
        io::sync_renewed_files();
    } catch (const io::IoError& failure) {
        fatalerr(1, "DRIVER", failure.what(), 0, 0);
    }

    const JobUnits& units = job_units();
    for (const std::string& what : unconverged_results())
        io::write_line(units.iout, " Result not reached: " + what);
    io::write_line(units.iout, " JOB FINISHED");
    // A report that cannot be completed must not end as a success.
    io::flush_unit(units.iout);
    io::flush_unit(units.icond);
    if (io::is_open(timing_unit))
        io::flush_unit(timing_unit);
    end_line(" JOB FINISHED");
}

} // namespace zam
