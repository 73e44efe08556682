// Orbitals of the molecule in another orientation turned into this run's
// frame, so that a later run starts from them instead of setting them aside.
//
// The identity of an orbital file records the positions its molecule lay
// at; when the centres now are those positions turned (or mirrored) as a
// whole, atom k onto atom k, the orbitals are the old ones turned with the
// molecule: phi_new(r) = phi_old(R^T (r - t)) for x_new = R x_old + t. Each
// shell's functions span a space that turns into itself, so the coefficients
// of a shell on an atom become D times the old ones, D the matrix with
// f_m(R^T v) = sum_m' D(m', m) f_m'(v) about the shell's centre. D is found
// from the functions themselves (their values on points about the centre and
// on the same points turned), so it holds whatever normalisation and order
// the evaluator gives the components.
#pragma once

#include "geometry/symtypes.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The turn of every shell of a basis (shell table in the internal order the
// orbital files are written in, primitives normalised or not) under
// `rotation` (column by column), for the molecule at `xyz` (bohr, 3 per
// atom): one nf x nf matrix per shell (column by column, nf the functions
// of one component set; a generally contracted shell turns each of its sets
// with it). nullopt when a shell has no evaluator here (g functions and
// above) or its functions are not carried into their own span to 1e-10 of
// their size (then the orbitals cannot be turned).
std::optional<std::vector<std::vector<double>>> shell_turns(std::int64_t ncs, const InxTable& inx,
                                                            const BasdatTable& basdat,
                                                            std::span<const double> xyz, const Mat3& rotation);

// Applies the shell turns to nmo orbitals of ncf coefficients each (column
// by column) in place.
void turn_orbitals(std::int64_t ncs, const InxTable& inx, const std::vector<std::vector<double>>& turns,
                   std::int64_t ncf, std::int64_t nmo, std::span<double> coef);

// Turns the orbitals of stem.mos and, when it exists, stem.mob (orbitals in
// the basis of `basis_path`, this molecule's atoms) by `rotation` and writes
// them back in place with an identity of this frame. False, and nothing
// written, when a file does not read as orbitals of that basis or a shell
// cannot be turned.
bool turn_orbital_files(std::string_view label, const std::string& stem, const std::string& basis_path,
                        const Mat3& rotation);

} // namespace zam
