// The UFF atom-type table: 127 five-character labels, whose 1-based
// position is the type number stored per atom (`ufftyp`), and the per-type
// parameter columns of `uffpar`; plus the element tables of the UFF
// connectivity perception (covalent radius, normal valence, default type).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zam::uff {

inline constexpr std::int32_t ntypes = 127;
// Highest atomic number the element tables cover.
inline constexpr std::int32_t max_uff_element = 103;

// Type numbers the typing rules and the parameter builder name.
enum UffType : std::int32_t {
    H_ = 1, H_b = 2, B_3 = 6, B_2 = 7, C_3 = 8, C_R = 9, C_2 = 10, C_1 = 11, N_3 = 12, N_R = 13, N_2 = 14,
    N_1 = 15, O_3 = 16, O_3_z = 17, O_R = 18, O_2 = 19, O_1 = 20, P_3_3 = 27, P_3_5 = 28, P_3_q = 29, S_3_2 = 30,
    S_3_4 = 31, S_3_6 = 32, S_R = 33, S_2 = 34, Ti3_4 = 40, Ti6_4 = 41, Fe3_2 = 45, Fe6_2 = 46, As3_3 = 53,
    Mo6_6 = 62, Mo3_6 = 63, Sb3_3 = 72, W_6_6 = 95, W_3_4 = 96, W_3_6 = 97, Re6_5 = 98, Re3_7 = 99, Bi3_3 = 107
};

// Parallel columns indexed by type - 1; entry 128 (index 127) is all zero.
struct UffPar {
    std::array<std::array<char, 5>, 128> ufflabel; // blank-padded
    std::array<double, 128> zeff;
    std::array<double, 128> bord;   // natural bond order
    std::array<double, 128> theta0; // degrees
    std::array<std::int32_t, 128> ncoord; // bend form: 0 general, 1 linear, 3 trigonal, 4 square
    std::array<double, 128> dvdw;   // kcal/mol
    std::array<double, 128> xvdw;   // angstrom
    std::array<double, 128> rbond;  // angstrom
    std::array<double, 128> chi;
    std::array<double, 128> vtors;  // V (> 0) sp3, -U (< 0) sp2 and resonant, 0 none
};
const UffPar& uffpar();

// The label of type 1..127 without its padding.
std::string_view ufflabel(std::int32_t type);

// Type number of a label compared as five blank-padded characters from the
// top of the list; 0 when no label matches.
std::int32_t uff_type_of_label(std::string_view label);

// Element tables for Z = 1..103 (the caller checks the range).
std::int32_t uffdeftyp(std::int32_t z);
double uffcovrad(std::int32_t z);
std::int32_t uffmaxval(std::int32_t z);

} // namespace zam::uff
