// The surface and nuclear terms of the COSMO gradient, and the reader of
// the surface-derivative file of a closed cavity. Lengths in bohr; the
// screening charges are the unscaled ones of the last SCF cycle.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Reads the 4 nip reals and 4 nip integers of the c_sude file; nothing for
// nip < 1. Returns 0, or -1 with the message set.
std::int32_t reasude(std::int64_t nip, std::span<double> reals, std::span<std::int32_t> integers,
                     std::string& message);

// Adds to g (3 per atom) the derivative with respect to the atom positions
// of sum_{i<j, different atoms} q_i q_j / |s_j - s_i| + sum_i sum_{a != a_i}
// q_i Z_a / |s_i - X_a|, the segments moving with their atoms, and for
// lcavit 1 the seam terms of the sude records.
void cosmo_gsurf(std::int64_t natoms, std::span<const double> xyz, std::int64_t nps, std::span<const double> cosurf,
                 std::span<const std::int32_t> iatsp, std::span<const double> q, std::span<const double> areas,
                 std::int64_t nip, std::span<const double> sude, std::span<const std::int32_t> isude,
                 std::int32_t lcavit, std::span<double> g, std::span<const std::int32_t> charges);

} // namespace zam
