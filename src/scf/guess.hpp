// The guess module: its executor GUESS, which decides from <job>.control
// which start the next SCF gets and reserves the memory of the orbital
// guess (guess_orbitals.hpp), and the two services through which the SCF
// and the other writers of <job>.mos keep the orbital files and the basis
// of a later read guess in step.
//
// The card loop calls, at a `gues` card, rdguescard(inp, true) and then
// GUESS; at an `scf` card that no `gues` card has preceded since the last
// `scf` card, rdguescard(inp, false) and then GUESS, before the SCF.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

// The executor. free_length: the words of the work array the card loop
// hands over (lcore minus the first free word). Reads `$natoms`, `$ndummy`,
// `$guess`, `$nalpha`, `$nbeta`, `$wavefunc` and `$uhf_singlet` from
// <job>.control and the dimensions of <job>.basis (and <job>.basis2 for a
// read guess); writes <job>.mos/<job>.mob, `$nbeta` and the named values
// `NBeta`, `mos-file`, `mob-file`. The kinds "core" and "use" make no
// orbitals; an unrestricted-singlet request with them still sets `$nbeta`.
// The default kind with an atom beyond xenon makes none either and turns
// `$guess` into "core", so that the SCF starts from its core Hamiltonian.
// Fatal (label "GUESS module"): "UHF Singlet requested and System is Not a
// Singlet!", "Sorry! No Guess Available for atoms above Xe", "GUESS=READ
// Specified and old <basis> File Does Not Exist", a missing <job>.coord, a
// guess whose orbital file could not be written. Too little memory ends the
// run through allocerr (label "GUESS", exit status 9).
void GUESS(std::int64_t free_length);

// Where the SCF takes its start orbitals from after the guess: read is false
// for the kind "core" (the SCF then diagonalises its core Hamiltonian
// without looking at an older <job>.mos); otherwise the files named by
// `mos-file`/`mob-file` (or <job>.mos/<job>.mob) with the kind to ask, 3
// after an atomic-density guess, else 1. Reads `$guess` of <job>.control.
struct GuessStart {
    bool read = true;
    std::string mos_file;
    std::string mob_file;
    std::int32_t kind = 1;
};
GuessStart guess_start();

// Makes <job>.basis2 a copy of <job>.basis (through a temporary file and a
// rename, so that a failed copy leaves the old one). Every writer of
// <job>.mos calls it once the file is written, so that a later read guess
// pairs the orbitals with the basis they were written in.
void refresh_basis2();

// The counts of the basis file `path` ($nbasis, $nshell, $nprim,
// $npseud), checked against what it gives the natoms real atoms; counts
// that disagree or are out of range are fatal.
struct BasisDims {
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int64_t nprim = 0;
    std::int64_t npseud = 0;
};
BasisDims read_basis_dims(const std::string& path, std::int64_t natoms);

// The real atoms of <job>.control: $natoms less the dummy centres of
// $ndummy.
std::int64_t control_real_atoms();

// Minimal-basis dimensions of an element by atomic number (1..54): functions
// and shells of three-primitive shells; fatal above 54.
struct MinBasisDim {
    std::int64_t functions;
    std::int64_t shells;
};
MinBasisDim minbasdim(std::int32_t z);

} // namespace zam
