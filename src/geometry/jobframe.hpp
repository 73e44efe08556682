// Whether a job file was made in another frame of the molecule: the
// positions its identity records against the centres of <job>.coord. The
// SCF start of either kind (orbitals in a basis, semi-empirical orbitals)
// asks it before the reuse verdict (ReuseRecord::other_frame).
#pragma once

#include <string>

namespace zam {

// Orbitals are laid on the centres of <job>.coord as they are, coefficient
// by coefficient: orbitals made in another frame of the molecule (a
// standard orientation turned or mirrored between two runs, the deck
// written with its axes exchanged) start the SCF from a state turned
// against its nuclei, from which it may converge to an excited state. The
// positions the identity of `path` names are in another frame when the best
// fit onto the centres now turns them by more than a geometry step does (a
// reflection, or a large turn) and fits them clearly better than leaving
// them unturned (the turn of a linear molecule about its axis, or of one
// atom, moves no centre and says nothing of the frame). A file of another
// molecule (other atoms, or centres no turn brings near these), one without
// a readable identity, and a run without <job>.coord are in no other frame.
bool made_in_another_frame(const std::string& path);

} // namespace zam
