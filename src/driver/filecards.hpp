// The file and clean-up cards: the file card renames the job (job files and
// the log continue under the new name), points the run at another scratch
// directory or basis-set library, and marks the job files to be kept; the
// clea card deletes the optimizer files so that the next opti card starts a
// new optimisation.
#pragma once

#include <cstdint>

namespace zam {

// Reads the file card line and carries out its options in this order,
// whatever their order on the card:
//   save=<name>  job name (named texts savf and jobname, the job-name area)
//   chk=<stem>   restore of an earlier run's check files under the job
//                name (restchk)
//   scr=<dir>    scratch directory (scrdir, ending in "/") and a new
//                scratch-file stem scrf
//   always       the scratch directory is probed (fatal when it takes no
//                file) and record files 1 to 6 are reopened empty
//   keep         named integer keep = 1
//   basd=<dir>   basis-set library directory (BASDIR, ending in "/")
void readfnam(int unit);

// After a save option: moves the log (unit 8) with everything written so
// far to <savf>.log. The old log is removed only after the new one has been
// written; a new log that cannot be written is fatal and leaves the old one
// as it was.
void savelog();

// Reads the clea card line, deletes <job>.opt and <job>.optchk (and
// <job>.hess when columns 7 to 9 read "all", as in "clean all") and sets
// the optimisation-cycle counter to 0. Missing files are no error; a file
// that exists but cannot be deleted is fatal.
void clearopt(int unit, std::int64_t& opt_cycle);

} // namespace zam
