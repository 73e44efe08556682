// Whether two records of a molecule are the same molecule.
//
// Every file a later run may continue from (orbitals, Hessian, the loop
// checkpoints, the optimizer's checkpoint) records the molecule it was made
// for, and the geometry card asks the same of the job files an earlier
// molecule left. All of them ask it here, so that "the same molecule" means
// one thing: the same centres in the same order (the same kind of atom by
// name, the same nuclear charge, a ghost or dummy centre being one of
// charge 0), the same charge and multiplicity, and, where the geometry
// counts, every coordinate within one tolerance.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct JobFileAtom {
    std::string name;             // as in <job>.coord, 8 characters at most
    double charge = 0.0;          // nuclear charge (0 for a ghost centre)
    std::array<double, 3> xyz{}; // bohr
};

// The molecule's charge and multiplicity ($charge, $multiplicity).
struct ChargeState {
    double charge = 0.0;
    double multiplicity = 1.0;
    bool operator==(const ChargeState&) const = default;
};

// Coordinates closer than this (bohr) are the same position: far below any
// step a loop or optimizer takes, far above what a round trip through the
// job files (17 digits) changes.
inline constexpr double same_position_bohr = 1.0e-8;

// The kind of atom a centre name gives: the name without its digits, in
// lower case (O1, o and "o 1" are one kind; H* and Ow are kinds of their
// own, as the symmetry search takes them).
std::string atom_kind(const std::string& name);

// Whether two lists of coordinates are the same positions.
bool same_positions(std::span<const double> a, std::span<const double> b);

// Why the molecule `now` is not the molecule `kept`; empty when it is. The
// reasons: "it belongs to another molecule" (centres, their kinds or
// nuclear charges), "it belongs to another charge or multiplicity", "it has
// no record of the charge and multiplicity" (made before they were
// recorded), and with `geometry` "it belongs to another geometry". The
// reason of molecule_difference (reuse.hpp), which also names the field.
std::string molecule_mismatch(std::span<const JobFileAtom> kept_atoms, const std::optional<ChargeState>& kept_state,
                              std::span<const JobFileAtom> now_atoms, const std::optional<ChargeState>& now_state,
                              bool geometry);

// The charge and multiplicity of <job>.control; nullopt when the file or
// either key is missing.
std::optional<ChargeState> control_charge_state();

} // namespace zam
