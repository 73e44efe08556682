// Effective-core-potential input as the basis card meets it: the "effective
// core potential" section of a basis-set file (`Rpsplib`) and `ecp`/`psp`
// blocks inside basis text (`rpspinp`).
//
// This build has no ECP integrals, so ECP input is refused: `rpspinp` ends
// the run, and `Rpsplib` ends it when the section holds an ECP for an atom
// of the molecule (a file whose ECPs concern other elements is fine).
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

// Running counts of the ECP records collected by the basis card.
struct EcpCounts {
    std::int64_t npsp = 0;   // ECP records
    std::int64_t nradp = 0;  // radial terms
    std::int64_t nelpsp = 0; // core electrons replaced
};

// Size of the angular part of an ECP record.
inline constexpr std::int64_t maxlpsp_default = 6;

// unit: a basis-set file positioned at its start. name: 8 characters, blank
// for every atom, otherwise the element name of a `next` source line.
void Rpsplib(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level);

// unit: positioned at the `ecp`/`psp` line of an element record for name.
void rpspinp(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level);

} // namespace zam
