// The orbital files a later run starts from (<job>.mos, <job>.mob) and the
// basis they are expressed in (<job>.basis2), kept together by the job-file
// identities of jobident.hpp.
//
// Every orbital file of the job carries an identity that names what it
// holds ("orbitals", "semi-empirical orbitals", "density") and the basis it
// was written in. <job>.basis2 is meant to be that basis; a basis card
// keeps it so when it moves the old basis there, and the guess pairs the
// orbitals with the file that matches their identity.
#pragma once

#include <string>
#include <string_view>

namespace zam {

// Written by the orbital-file writer once `path` is whole.
void write_orbital_identity(std::string_view label, const std::string& path, std::string_view holds);

// Why the orbitals of `mos` cannot start this job's SCF as `holds`; empty
// when they can. The basis of orbitals (holds "orbitals") must be the
// content of `orbital_basis` (<job>.basis2, or stem.basis copied there);
// when it is that of <job>.basis instead (a run stopped between two basis
// cards), <job>.basis is copied to `orbital_basis` and they belong. With
// `any_charge_state` orbitals of the same atoms made for another charge or
// multiplicity belong too: orbitals the deck asks for (gues=read, gues=use)
// are a start, and the SCF converges the state the deck asks for.
// `other_frame`: the caller's fit found the orbitals made in another
// orientation of the molecule (ReuseRecord::other_frame); `turnable`: it
// carries every centre onto its partner (ReuseRecord::turnable).
std::string orbitals_mismatch(const std::string& mos, std::string_view holds, const std::string& orbital_basis,
                              bool any_charge_state = false, bool other_frame = false, bool turnable = false);

// orbitals_mismatch with the turn: `turn` when the orbitals belong once
// turned into this frame (reason then names why they need it).
struct OrbitalFileVerdict {
    std::string reason;
    bool turn = false;
};
OrbitalFileVerdict orbital_file_verdict(const std::string& mos, std::string_view holds,
                                        const std::string& orbital_basis, bool any_charge_state, bool other_frame,
                                        bool turnable);

// Whether a basis card is to copy the old <job>.basis to <job>.basis2
// before it writes the new one: not when <job>.mos belongs to the basis
// that <job>.basis2 already holds and not to <job>.basis (a rerun's first
// basis card would otherwise pair the last run's second basis with the
// orbitals of its first one).
bool basis2_follows_basis();

// The verdict on the orbital files stem.mos and, when it exists, stem.mob
// for a start in which they hold `holds`: the file that does not belong
// and why (reason empty: both belong, and so does stem.mob's absence).
// `turn`: stem.mos belongs once turned into this frame, and so does stem.mob
// unless it is the file named.
struct OrbitalVerdict {
    std::string file;
    std::string reason;
    bool turn = false;
    std::string turn_reason;
};
OrbitalVerdict orbital_files_verdict(const std::string& stem, std::string_view holds,
                                     const std::string& orbital_basis, bool other_frame = false,
                                     bool turnable = false);

// Sets stem.mos and stem.mob (those that exist) aside with one report line
// each.
void set_aside_orbitals(std::string_view label, const std::string& stem, std::string_view reason,
                        std::string_view consequence);

// Before a card analyses the orbitals of `path` (pop, prop): they must be
// orbitals of this molecule in the basis of <job>.basis (and, when no
// orbitals were written by this run, at this geometry), else the run is
// refused naming the file. A file its identity does not
// name (put there or changed by hand) is taken as given, and the report
// says so; a missing one is left to the reader's own message.
void check_analysed_orbitals(std::string_view label, const std::string& path, std::string_view card);

} // namespace zam
