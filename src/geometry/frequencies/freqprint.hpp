// The two printouts of the normal-mode analysis: the modes three side by
// side with their displacements (prnmodes, on the output) and the table of
// one line per mode, highest first (prfreqtab, on the log).
#pragma once

#include "geometry/frequencies/vibfreq.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

struct ModePrint {
    std::int64_t natoms = 0;
    std::span<const std::string> names;
    std::int64_t nmodes = 0;
    std::span<const double> frequencies;
    std::span<const double> modes;       // n x nmodes unit vectors
    bool have_dipder = false, have_polder = false, have_aat = false;
    std::span<const double> intensities; // n x 4
    std::span<const double> dmudq;       // 3 x n
    const ModeLabels& labels;
};

void prnmodes(int unit, const ModePrint& p);
void prfreqtab(int unit, const ModePrint& p);

} // namespace zam
