// Whether a job file was made in another frame of the molecule: the
// positions its identity records against the centres of <job>.coord. The
// SCF start of either kind (orbitals in a basis, semi-empirical orbitals)
// asks it before the reuse verdict (ReuseRecord::other_frame).
#pragma once

#include "geometry/symtypes.hpp"

#include <array>
#include <string>

namespace zam {

// Orbitals are laid on the centres of <job>.coord coefficient by
// coefficient: orbitals made in another frame of the molecule (a standard
// orientation turned or mirrored between two runs, the deck written with
// its axes exchanged) laid on them unturned start the SCF from a state
// turned against its nuclei, from which it may converge to an excited
// state; they must be turned first (orbital_turn.hpp) or set aside. The
// positions the identity of `path` names are in another frame when the best
// fit onto the centres now turns them by more than a geometry step does (a
// reflection, or a large turn) and fits them clearly better than leaving
// them unturned (the turn of a linear molecule about its axis, or of one
// atom, moves no centre and says nothing of the frame). A file of another
// molecule (other atoms, or centres no turn brings near these), one without
// a readable identity, and a run without <job>.coord are in no other frame.
bool made_in_another_frame(const std::string& path);

// The frame of the file `path` as made_in_another_frame tells it, with the
// fit behind it: the identity's positions x carried onto the centres now as
// R (x - from_centre) + to_centre (`rotation` R, proper or improper). The
// fit is close enough for orbitals to be turned (`turnable`) only when it
// brings every centre onto its partner within rounding: orbitals of another
// geometry in another frame are no turn's.
struct JobFileFrame {
    bool other = false;
    bool turnable = false;
    Mat3 rotation = unit_mat3;
    std::array<double, 3> from_centre{};
    std::array<double, 3> to_centre{};
    double misfit = 0.0;
};
JobFileFrame job_file_frame(const std::string& path);

} // namespace zam
