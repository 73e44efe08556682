// The zero-gap rule of the response solvers (see cphfgap.hpp).
#include "cphf/cphfgap.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"

#include <cmath>
#include <string>

namespace zam {

void cphfgap(std::int64_t nocc, std::int64_t ncf, std::span<const double> eps, std::string_view spin)
{
    if (nocc < 1 || nocc >= ncf)
        return;
    if (std::int64_t(eps.size()) < ncf)
        fatalerr(1, "cphfgap", "fewer orbital energies than basis functions", std::int64_t(eps.size()), ncf);
    // The orbitals need not come in energy order (a swapped guess keeps its
    // order), so every occupied-virtual pair is judged.
    double smallest = HUGE_VAL;
    std::int64_t occ = 0, virt = 0;
    for (std::int64_t i = 1; i <= nocc; ++i)
        for (std::int64_t a = nocc + 1; a <= ncf; ++a) {
            const double gap = std::fabs(eps[std::size_t(a - 1)] - eps[std::size_t(i - 1)]);
            if (gap < smallest || std::isnan(gap)) {
                smallest = gap;
                occ = i;
                virt = a;
            }
        }
    if (smallest >= cphf_min_gap)
        return;
    const std::string which = spin.empty() ? std::string() : std::string(spin) + " ";
    fatalerr(1, "cphfgap",
             "zero orbital-energy gap: " + which + "occupied orbital " + std::to_string(occ) + " and virtual orbital " +
                 std::to_string(virt) + " differ by " + stripped(io::edit_es(smallest, 12, 4)) + " hartree",
             occ, virt);
}

} // namespace zam
