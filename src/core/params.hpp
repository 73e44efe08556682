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
// What the loops ask for: their differences over the default steps (0.02
// bohr, 0.005 au) then stay below 1e-6 of the Hessian and the tensor.
inline constexpr double loop_scf_digits = 9.0;

} // namespace zam
