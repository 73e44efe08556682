// The record of what this run has written of its job files (thisrun.hpp).
#include "jobfiles/thisrun.hpp"

namespace zam {

ThisRun& this_run()
{
    static ThisRun run;
    return run;
}

} // namespace zam
