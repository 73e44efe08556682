// The exchange-correlation part of the GIAO first-order Fock matrices of a
// DFT wavefunction: the quadrature of the potential-weighted position matrix
// M over the symmetry-unique atoms (dft/dftnmr.hpp) turned into
// (R_mu - R_nu) x M and added to the first-order Fock block, and with the
// Malkin correction the filling of its matrix.
#pragma once

#include <cstdint>

namespace zam {

// idft: the SCF functional (1..27); malk: the functional of the Malkin
// correction (0 none; its matrix at the named integer `imalk`); if1: the
// work-array index of the first-order Fock block (three packed
// antisymmetric triangles, x, y, z); natom: the real atoms (na - ndum).
// Reads the SCF orbitals at `lvec` and the threshold `ithr`. Everything it
// reserves is released before it returns.
void giaoxc(std::int32_t idft, std::int32_t malk, std::int64_t if1, std::int64_t natom, std::int64_t ncf,
            std::int64_t ibas, std::int32_t iprint);

} // namespace zam
