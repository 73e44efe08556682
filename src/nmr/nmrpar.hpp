// The module-wide data of the NMR shielding module: the options of the
// `nmr` card, the blocks of the SCF results the driver holds, the gauge
// origin of the common-origin mode and the translation of the molecule.
// One area per process, kept between runs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zam {

struct NmrPar {
    std::array<double, 3> trans{};  // translation vector of the molecule, bohr
    std::int32_t maxit = 30;        // coupled-perturbed iteration limit
    std::int32_t ncache = 0;        // cache option of the GIAO integral calls
    std::int32_t iprint = 0;        // print level
    std::int32_t nogiao = 0;        // 0: GIAO basis; else a common gauge origin
    std::int32_t noacc = 0;         // 1: iterations without acceleration
    std::int32_t igauge = 0;        // gauge-origin atom, 0: the coordinate origin
    std::int32_t itrsl = 0;         // translation mode 0..3
    std::int64_t lden = 0, lval = 0, lvec = 0; // work-array blocks of the SCF results
    std::vector<std::int32_t> atoms; // atoms whose shieldings are wanted (1-based)
    double thr2 = 1.0e-10;          // integral threshold of the GIAO Fock build
    double thr3 = 1.0e-8;           // third integral threshold
    double thres = 1.0e-5;          // convergence threshold of the coupled-perturbed equations
    std::array<double, 3> gauge{};  // common gauge origin, bohr
};
NmrPar& nmrpar();

} // namespace zam
