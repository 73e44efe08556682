// The y and z factor tables of a list of smooth shells over a box table,
// shared by the stages of the FTC Coulomb build and of its gradient.
#pragma once

#include "ftc/coulomb.hpp"

#include <cstdint>
#include <vector>

namespace zam {

// Kept in std::vectors for the life of a stage; the two offset tables take
// pool blocks (the caller's mark releases them).
struct OwnedTables {
    std::vector<double> ytab;
    std::vector<double> ztab;
    FactorTables view;
};

void make_factor_tables(OwnedTables& t, std::int32_t n, const I4View& list, const InxTable& inx,
                        const BasdatTable& basdat, const I4View& box, double ymin, double zmin, double rho);

} // namespace zam
