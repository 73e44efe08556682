// The translation of the molecule for the magnetic CPHF (`trsl` of the nmr
// card): a vector T is searched that makes the cross products
// (r_A + T) x (r_B + T) of the atom pairs small, weighted by their function
// pairs; without symmetry the molecule is moved by it for the solve and
// moved back before the shieldings, with symmetry (or mode 3) it only
// reaches the solver.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zam {

// "forw": search, print, and move the molecule (atoms and primitive
// centres) when it may be moved; "back": move it back when "forw" did.
// Reads and sets the translation mode and vector of nmrpar().
void nmrtrans(const InxTable& inx, std::string_view mode);

// n_A n_B for atoms A > B at (A - 1) + na (B - 1) (column-major, lower
// triangle; diagonal and upper triangle zero): the function pairs between
// the two atoms.
std::vector<std::int64_t> nmrpairwts(std::int64_t na, const InxTable& inx);

// Least squares: T minimising sum over pairs of (n_A n_B)^2
// |(r_A + T) x (r_B + T)|^2. mode := 0 (not found) when the normal matrix
// is singular (a linear molecule), when there is no atom pair, or when
// every component of T is below 0.1 bohr.
void trslfit(std::int64_t na, const NucTable& nuc, std::array<double, 3>& t, const InxTable& inx,
             std::int32_t& mode);

// Pair average: per pair the solution of c + d x T = 0 from one component
// of d, averaged with the weights n_A n_B. mode := 0 as for trslfit.
void trslavg(std::int64_t na, const NucTable& nuc, std::array<double, 3>& t, const InxTable& inx,
             std::int32_t& mode);

} // namespace zam
