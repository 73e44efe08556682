// Start-up of zam (see startup.hpp). Holds no state.
#include "driver/startup.hpp"

#include "core/clocks.hpp"
#include "core/constants.hpp"
#include "core/matrices.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "driver/jobsetup.hpp"
#include "driver/runopts.hpp"
#include "driver/driver.hpp"
#include "driver/sysserv.hpp"
#include "integrals/setup/int_options.hpp"
#include "scf/scf_status.hpp"

namespace zam {

void mainprog(std::span<const std::string_view> args)
{
    // The first walltime call fixes the zero of every elapsed time of the run.
    cputime();
    walltime();
    msgclear();
    std::int32_t seed = 0;
    randseed(seed);
    scf_status() = ScfStatus{};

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

    const JobUnits& units = job_units();
    io::write_line(units.iout, " JOB FINISHED");
    // A report that cannot be completed must not end as a success.
    io::flush_unit(units.iout);
    io::flush_unit(units.icond);
    if (io::is_open(timing_unit))
        io::flush_unit(timing_unit);
}

} // namespace zam
