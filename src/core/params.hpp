// The named-parameter store: process-wide integers, reals and 256-character
// texts under 8-character names, through which modules hand values to one
// another within a run.
//
// A name is made an 8-character key: a longer one is cut, a shorter one
// blank-padded; keys compare exactly (case-sensitive, a leading blank counts,
// trailing blanks do not). The three tables are separate name spaces, kept in
// insertion order and searched linearly. Reading an absent name is fatal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t max_int_params = 1000;
inline constexpr std::int64_t max_real_params = 500;
inline constexpr std::int64_t max_char_params = 100;
inline constexpr std::size_t char_param_length = 256;

// The three tables (module-wide). A key holds the 8 characters of a name in
// memory order.
struct ParamTables {
    std::array<std::uint64_t, max_int_params> int_key{};
    std::array<std::int32_t, max_int_params> int_value{};
    std::int64_t nint = 0;
    std::array<std::uint64_t, max_real_params> real_key{};
    std::array<double, max_real_params> real_value{};
    std::int64_t nreal = 0;
    std::array<std::uint64_t, max_char_params> char_key{};
    std::array<std::string, max_char_params> char_value{}; // each exactly 256 characters
    std::int64_t nchar = 0;
    bool initialised = false;
};

ParamTables& param_tables();

// Empties the tables on its first call; later calls do nothing.
void initvals();

void setival(std::string_view name, std::int32_t value);
void getival(std::string_view name, std::int32_t& value);
std::int32_t igetival(std::string_view name);
std::int32_t igetival2(std::string_view name);
// flag := 1 when the name is present, else 0.
void tstival(std::string_view name, int& flag);

void setrval(std::string_view name, double value);
void getrval(std::string_view name, double& value);
double rgetrval(std::string_view name);
void tstrval(std::string_view name, int& flag);

// The value is stored cut or blank-padded to 256 characters.
void setchval(std::string_view name, std::string_view value);
// value := the stored 256 characters, cut or blank-padded to `length`.
void getchval(std::string_view name, std::string& value, std::size_t length = char_param_length);
void tstchval(std::string_view name, int& flag);

// The real a finite-difference loop (numh, nump) sets while its body runs:
// the convergence digits (threshold 10^-digits) its SCFs must reach at
// least, since the loop's differences amplify what they leave unconverged;
// 0 when no loop runs.
inline constexpr std::string_view loop_scf_digits_name = "loopthre";
// The digits an SCF converges to when an mp2 or lmp2 card correlates its
// orbitals (the scf card's own thre when tighter).
inline constexpr double correlated_scf_digits = 9.0;
// What a loop may let its SCFs add to the central difference it forms:
// the agreement a rerun's Hessian keeps with a fresh run's (1e-6 au), far
// below what the difference itself drops at the default step (the h^2 term
// of methanol's Hessian at 0.02 bohr is 3e-4 Eh/bohr^2), and what a
// difference of converged gradients gives against an independent one.
inline constexpr double loop_difference_noise = 1.0e-6;
// How far the quantity a loop differences moves per unit of the Brillouin
// value its SCF stopped at. A gradient (numh) moves about as far (methanol:
// its Hessians with SCFs at 1e-7 and at 1e-9 differ by 2.6e-6 at 0.02
// bohr). A dipole (nump) is no energy derivative of the orbitals and moves
// further: a continued water 3-21G loop with SCFs at 1e-7 left the tensor
// 1.7e-5 from the fresh run's at 0.005 au, dipoles 1.7e-7 apart; ten
// leaves room for more polarisable molecules.
inline constexpr double gradient_scf_response = 1.0;
inline constexpr double dipole_scf_response = 10.0;
// The digits an SCF inside a loop needs for a central difference over
// `step` (bohr for numh's gradients, au of field for nump's dipoles) of a
// quantity of the given response: an SCF stopped at Brillouin value 10^-d
// leaves it off by about response 10^-d, which the difference divides by
// 2 step. 8 for numh at 0.02 bohr, 9 for nump at 0.005 au; at most 10 (the
// integral threshold's digits: tighter the SCF cannot settle).
double loop_scf_digits(double step, double response);

} // namespace zam
