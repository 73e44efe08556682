// Built-in tables of the Tripos force field: the atom-type labels, the
// element tables of the connectivity perception and the parameter tables of
// stretches, bends, torsions and van der Waals pairs. Type numbers are the
// 1-based positions of the labels in `trilabel`; 0 is "no type".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam::tripos {

// Type numbers by label, for the tables and the typing rules.
enum TriposType : std::int32_t {
    T0 = 0, C3 = 1, C2, Car, C1, N3, N2, N1, O3, O2, S3, Nar, P3, H, Br, Cl, F, I, S2, Npl3, LP,
    Na, K, Ca, Li, Al, Du, Si, Nam, SO, SO2, N4, Blank32
};

inline constexpr std::int32_t ntypes = 32;

// The 32 labels, five characters each, as one text.
inline constexpr std::string_view trilabel =
    "C.3  C.2  C.ar C.1  N.3  N.2  N.1  O.3  O.2  S.3  N.ar P.3  H    Br   Cl   F    I    S.2  N.pl3LP   "
    "Na   K    Ca   Li   Al   Du   Si   N_am S.O  S.O2 N.4       ";
static_assert(trilabel.size() == 160);

// Label of a type number 1..32, trailing blanks kept (five characters).
std::string_view type_label(std::int32_t type);

// Highest atomic number the element tables cover.
inline constexpr std::int32_t max_tripos_element = 54;

// Default type of an element other than C, N, O, S (0 above 53).
std::int32_t trideftyp(std::int32_t z);
// Standard valence and bonding radius (angstrom) of elements 1..54.
std::int32_t trimaxval(std::int32_t z);
double tricovrad(std::int32_t z);

// Van der Waals well depth and radius by type; type 0 gives 0 for both,
// type 32 well depth 1.0 and radius 0.
double trivdweps(std::int32_t type);
double trivdwrad(std::int32_t type);

struct BondRow {
    std::int32_t type_a, type_b, order;
    double length, constant;
};
struct BendRow {
    std::int32_t end1, end2;
    double angle, constant;
};
struct TorsionRow {
    std::int32_t type1, type2, type3, type4, order;
    double barrier;
    std::int32_t periodicity;
};
struct BendBlock {
    std::int32_t first_row; // 1-based row of the block's first row
    std::int32_t rows;      // 0: no block
};

std::span<const BondRow> tribondpar();   // 112 rows
std::span<const BendRow> tribendpar();   // 201 rows
std::span<const TorsionRow> tritorpar(); // 76 rows
BendBlock tribendidx(std::int32_t centre_type);

} // namespace zam::tripos
