// CHELP charges through the grid program: the pop step starts zamgrid on the
// current job (`zamgrid <job> -chelp -end`), waits for it and prints the
// charges it leaves in <job>.chelp. A missing program or result costs only
// the CHELP charges: a warning, and the run goes on.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zam {

// names: the caller's 8-character atom names, one per analysed atom. The
// title and the charges go to the output unit and the log, warnings to
// the output unit only.
void runchelp(std::string_view job, std::span<const std::string> names, int iout, int icon);

} // namespace zam
