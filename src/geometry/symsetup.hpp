// The Abelian symmetry of the molecule from <job>.sym: the operations of the
// full point group that are axis-aligned sign changes (the subgroups of
// D2h), the largest Abelian subgroup they form, and the tables through which
// the integral, SCF, gradient, Hessian and property modules use it.
//
// Published after each geometry step: `nsym` and `ngener` (integers),
// `SymNuPr` (work-array index of 7 columns of natoms 4-byte integers: entry
// (i, k) the atom onto which the k-th operation carries atom i, 0 for dummy
// centres), `SymNuPr1` (the same for the nreal real atoms; the same block
// without dummy centres), `nsyo` (index of 7 integers: the codes in use in
// ascending order, then zeros), `Sflies` (the point group) and `Abelian`
// (the subgroup, 3 characters); `symcnt` holds the count and codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zam {

// `symcnt`: the operations besides the identity (0, 1, 3 or 7) and their
// codes in ascending order, the unused slots 0. Written by SymSetup; the
// symmetry switch of the integral package (symoff, symon) changes the
// count only.
struct SymCnt {
    std::int32_t nsym = 0;
    std::array<std::int32_t, 7> codes{};
};

SymCnt& symcnt();

// Reloads the oriented molecule into the nuclear table (the masses and the
// charge it reads are not kept), reads the operations and equivalent atoms
// of <job>.sym, publishes the tables above and, when a basis that still fits
// the molecule exists, has `sympairs` (the integral package's SymPairs,
// called with -1) rebuild its shell and function images for the new
// geometry. natoms counts all centres, nreal the real atoms.
void SymSetup(std::int64_t natoms, std::int64_t nreal, const std::function<void(int)>& sympairs);

// Names the subgroup formed by `count` codes in ascending order, prints it
// on `iout` and sets `Sflies` (the point group, 4 characters) and `Abelian`.
// Returns the 3-character name.
std::string SymAbelian(std::int64_t count, std::span<const std::int32_t> codes, const std::string& group);

} // namespace zam
