// The grid words the SCF leaves in <job>.control for every later quadrature
// of the run (forces, CPHF): the grid-size factor $factor and, when the scf
// card set them, the radial point count $lrad and the angular level $lang.
// Integrating on the SCF's grid keeps the derivatives consistent with the
// energy.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

struct GridWords {
    double factor = 1.0;
    std::int32_t nrad = 0; // 0: chosen by the grid builder
    std::int32_t nang = 0; // 0: pruned by the grid builder
};

// Reads the words on unit `unit` (opened and closed here). An absent
// $factor is fatal; absent $lrad and $lang mean the default grid. A
// control file that cannot be opened is fatal under `label`.
GridWords read_grid_words(int unit, std::string_view label);

} // namespace zam
