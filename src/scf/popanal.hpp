// The analysis step of the pop card: Mulliken and Lowdin populations (gross
// orbital populations, atomic charges, bond orders, valencies) of a density
// in an atom-grouped basis-function order, the CHELP step, and atomic
// charges from the dipole derivatives of <job>.deriv. Everything is printed
// on the output unit `iout` and, except the gross orbital populations, on
// the log unit `icon`.
//
// Square matrices are n x n, column by column; atoms are numbered from 1 in
// the report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Which analyses a method word selects (each test asks whether the word
// begins with the listed word).
struct PopSelection {
    bool mulliken = false;
    bool lowdin = false;
    bool chelp = false;
    bool gross = false; // gross orbital populations in each analysis
};
PopSelection pop_selection(std::string_view method, int print_level);

// d: closed-shell density (occupation 2 included) or the alpha density,
// overwritten; db: the beta density, read only when open_shell; s and
// sroot: the overlap matrix and its square root; work: an n x n work
// matrix. nbf: functions per atom. An open shell is analysed with the total
// density and prints free valencies.
void popanal(std::string_view method, std::int64_t natoms, std::span<const std::string> names,
             std::span<const double> z, std::int64_t ncf, bool open_shell, double threshold, int print_level,
             std::span<const std::int32_t> nbf, std::span<double> d, std::span<const double> db,
             std::span<const double> s, std::span<const double> sroot, std::span<double> work);

// Charges from the dipole derivatives of <job>.deriv: q_A is the mean of
// the diagonal of atom A's 3 x 3 block. Nothing is printed without a file
// or a "$dipole" section. dipoles and polarizabilities are buffers of at
// least 9 natoms and 18 natoms values.
void dipchg(std::int64_t natoms, std::span<const std::string> names, int iout, int icon, std::span<double> dipoles,
            std::span<double> polarizabilities);

} // namespace zam
