// Effective-core-potential input as the basis card meets it: the "effective
// core potential" section of a basis-set file (`Rpsplib`) and `ecp`/`psp`
// blocks inside basis text (`rpspinp`).
//
// An ECP as read:
//   header     library: <symbol word> <not read> <core electrons> <W>
//              basis text: ecp|psp <core electrons> <W>
//   W + 1 parts, the local part first, then l = 0 .. W-1, each
//              <t> [anything]        count line, t >= 1
//              <c> <n> <zeta>        t term lines, c r^(n-2) exp(-zeta r^2)
// Lines are split into blank-separated words within columns 1-120.
//
// For every atom an ECP applies to, one record of `maxlpsp` + 6 integers
// goes to the scratch file on unit 55 and the ECP's terms to unit 56 (the
// layouts are ecp_tables.hpp's); the counts keep track of what was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Size of the angular part of an ECP record; W may be 1 .. maxlpsp + 1.
inline constexpr std::int64_t maxlpsp_default = 6;
// The two ECP scratch units of the basis card: records and radial terms.
inline constexpr int psp_scratch_unit = 55;
inline constexpr int radp_scratch_unit = 56;
// Radial terms one ECP may hold (all its parts together).
inline constexpr std::int64_t max_ecp_terms = 100;

// Running counts of the ECP records collected by one basis card.
struct EcpCounts {
    std::int64_t npsp = 0;   // ECP records
    std::int64_t nradp = 0;  // radial terms
    std::int64_t nelpsp = 0; // core electrons replaced
    // The centre of every record written so far, in order: an atom may
    // carry one ECP only.
    std::vector<std::int64_t> centres;
};

// unit: a basis-set file positioned at its start. name: 8 characters, blank
// for every atom, otherwise the atom word of a `next` source line (element
// mode: only ECPs of that element, only for atoms of that cleaned name).
// Reads to the end of the file.
void Rpsplib(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level);

// unit: a basis-set file positioned at its start; name as for Rpsplib. The
// elements of the molecule (of that name in element mode) that the file's
// "effective core potential for <el> ..." line says the section holds and
// for which it holds no potential: a block lost from the file. A section
// line without "for" promises nothing.
std::vector<std::string> ecp_section_lacks(int unit, std::string_view name, std::int64_t natoms);

// unit: a basis-set file positioned at its start; name as for Rpsplib. The
// elements of the molecule (of that name in element mode) whose potential
// ("i-ecp 0 28 3") stands outside an "effective core potential" section:
// before its line, or in a file that lost the line. Such a potential is
// never read, and its atoms would run with all their electrons on a basis
// made for the valence ones.
std::vector<std::string> ecp_blocks_outside_section(int unit, std::string_view name, std::int64_t natoms);

// unit: positioned at the `ecp`/`psp` line of an element record; name: the
// element of the record with its special characters. Leaves the unit behind
// the block's last term line.
void rpspinp(int unit, std::string_view name, std::int64_t natoms, EcpCounts& counts, int print_level);

// The blank-separated words of columns 1..maxcol of a line, as the ECP
// readers see them (only the space separates words).
struct PspLine {
    std::string text; // 128 characters, blank-filled
    std::vector<std::string> words;
};
PspLine pspwords(std::string_view line, std::int64_t maxcol);

// The name of atom n of the nuclear table in lower case (8 characters);
// n outside 1..natoms ends the run ("invalid atom number").
std::string getatsymex(std::int64_t n, std::int64_t natoms);

} // namespace zam
