// What a run does with a job file an earlier card or run left: the one rule.
//
// Every file a run may reuse (orbitals, the Hessian and the frame it lies
// in, the gradient, the loop checkpoints, the reaction path, the force
// field's set-up, the QM/MM cycle's state, the files of the molecule a
// geometry card finds) is
// described by one record: how its bytes stand against the identity written
// with it, the identity itself (what it holds, the centres and charge state
// of its molecule and the positions it lies at, the basis, the normalised
// cards that made it) and whether this run wrote it. This run is described
// by the same record. reuse_verdict compares the two for one kind of file
// and says what to do: take it, turn it into this run's frame, set it
// aside, remove it, or refuse the run, and which field decided (the first
// that differs, in the order of ReuseField), with the reason the report
// line names. Readers gather the records (file_record, job_identity) and
// carry the verdict out; none of them compares fields of its own.
//
// The rule by kind. Fields compared beyond the content and the molecule's
// centres (kinds and nuclear charges), which count for every kind but the
// gradient and the QM/MM state (the molecule's files compare the centres
// alone); "unvouched": bytes its identity does not vouch for (no identity,
// one for other bytes, one a killed run renamed ahead of its data).
//   kind               charge  geometry       basis   cards   unvouched  differs
//   orbitals           yes     turn (10)      (1)     -       set aside  set aside
//   named_orbitals     (2)     turn (10)      (1)     -       take (3)   refuse (10)
//   semi_orbitals      yes     frame (10)     -       -       set aside  (11)
//   analysed_orbitals  yes     earlier run's  yes     -       take (3)   refuse
//   hessian            yes     earlier run's  -       -       take (3)   set aside
//   frequency_hessian  yes     earlier run's  -       -       take (3)   refuse
//   hessian_frame      (4)     -              -       -       turn (5)   take (6)
//   gradient           -       -              -       -       -          remove (7)
//   hessian_loop       yes     -              yes     yes     set aside  set aside
//   field_loop         yes     -              yes     yes     (8)        set aside
//   path               yes     yes            yes     yes     set aside  set aside
//   forcefield_setup   yes     -              -       yes     refuse     refuse
//   qmmm_state         -       -              -       -       (8)        take (13)
//   molecule_files     -       -              -       -       remove (9) remove
//   optimizer_checkpoint (12) start (12)     (12)    (12)    set aside  set aside
// (1) orbitals ("orbitals", not semi-empirical ones, which carry their own
//     minimal basis) name their basis: "it names no basis" without one.
// (2) orbitals the deck asks for (gues=read, gues=use) are a start of any
//     charge state the file records.
// (3) a file a card reads because the deck asks for it is the deck's to
//     vouch for: taken as given (the reader says so); a missing one is
//     left to the reader's own message.
// (4) the charge state of a file taken as given and turned before
//     (unrecorded_origin) says nothing of it.
// (5) a Hessian no identity vouches for is turned from the frame of the
//     coordinates found beside it or the deck's (the caller's to know); one
//     whose identity names this molecule is turned from the positions its
//     identity records (ReuseVerdict::from), whatever they are.
// (6) a Hessian of another molecule or charge state is left as it is for
//     its reader's own verdict.
// (7) a gradient this run did not write or restore (ReuseField::origin)
//     goes as the run writes its first result.
// (8) refused when its bytes changed after they were written (its reader
//     names them damaged first); set aside without a record or when a
//     killed run left it.
// (9) a <job>.coord that does not read: the earlier molecule is unknown.
//     Without a <job>.coord there is no earlier molecule: all is taken.
// (10) orbitals are laid on this run's centres coefficient by coefficient:
//     those of the molecule in another orientation (ReuseRecord::other_frame,
//     the fit of job_file_frame) are turned into this one
//     (ReuseAction::turn, field frame) when the fit brings every centre
//     onto its partner (ReuseRecord::turnable) and their basis is the one
//     asked for (else the basis decides as ever); when it does not (another
//     geometry in another frame) they are set aside, after what the molecule
//     and the charge state decide and before the basis. Another geometry in
//     one frame is a start. Orbitals the deck asks for that differ otherwise
//     end the run before anything is written. The caller turns them; where
//     it cannot, it sets them aside for the frame.
// (11) semi-empirical orbitals of another molecule or charge state are set
//     aside; orbitals of another kind (ab initio ones) are no start of this
//     SCF, which replaces them: taken, for the reader's own check of the
//     file's kind to pass over silently. With no molecule on record for this
//     run (no <job>.coord) there is nothing to compare: taken. They are
//     laid on the centres as they are, and so fit a frame too (10), but
//     are never turned: of another orientation they are set aside.
// (12) the optimizer's checkpoint carries an OptimizationRecord and is
//     compared in its own order, each difference one line of its own: the
//     molecule with the charge and multiplicity the optimization ran at;
//     the scan point (cards); the start geometry, which is also met by the
//     checkpoint's last one (geometry); a transition-state search against a
//     minimum search (cards); then the identity's own content, molecule,
//     charge state and basis, all named "another basis" (the field says
//     which); the cards of the opti loop, those before it and the opti
//     card's set-up (cards). A checkpoint this run's loop left is taken.
//     Its identity lies inside the file, whose reader refuses one that does
//     not read: its bytes count as intact. Its frame is the optimizer's own
//     check.
// (13) the QM/MM cycle's state: its identity vouches for its bytes alone;
//     the cycle compares the system the file holds itself (a file of
//     another size ends the run).
// What the table leaves to the caller: the report line of a file taken as
// given or set aside for its bytes (unvouched_job_file), the content a
// checkpoint holds beyond its identity (a loop's pass state, the path's
// points, the optimizer's counts and the orientation of its geometry),
// mending <job>.basis2 for orbitals of <job>.basis, and the rotation fitted
// from the positions.
#pragma once

#include "jobfiles/jobident.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

enum class ReuseKind {
    orbitals,          // <job>.mos/.mob an SCF finds without a gues card
    named_orbitals,    // orbitals the deck asks for (gues=read, gues=use)
    semi_orbitals,     // <job>.mos a semi-empirical SCF finds
    analysed_orbitals, // orbitals pop and prop analyse
    hessian,           // <job>.hess opti and the path start from
    frequency_hessian, // <job>.hess the freq card reads
    hessian_frame,     // <job>.hess a geometry card carries into its frame
    gradient,          // <job>.grad
    hessian_loop,      // the numerical Hessian's checkpoint
    field_loop,        // the finite-field polarizability's checkpoint
    path,              // the reaction path's file
    forcefield_setup,  // the force field's checkpoint of its set-up
    qmmm_state,        // <job>.qmmm, the QM/MM cycle's state between its passes
    molecule_files,    // the files a geometry card finds of an earlier molecule
    optimizer_checkpoint, // <job>.optchk an opti loop enters with
};

enum class ReuseAction { take, turn, set_aside, remove, refuse };

// The fields of a record, in the order they are compared.
enum class ReuseField { none, bytes, origin, holds, molecule, charge_state, geometry, frame, basis, cards };

// What the optimizer's checkpoint keeps of its optimization beyond the
// job-file identity, and what this run's opti card asks for.
struct OptimizationRecord {
    ChargeState state;          // the charge and multiplicity it ran at
    std::vector<double> start;  // the geometry it started from, bohr
    // The checkpoint's last geometry (the file's only; may hold more than
    // the centres): a deck that takes <job>.coord as it stands starts there.
    std::vector<double> reached;
    std::string scan_point;     // empty outside a scan
    bool ts = false;            // a transition-state search
    std::string loop_cards;     // the cards of the opti loop
    std::string surface_cards;  // the cards before it
    std::string setup;          // the opti card's options and sections a continuation keeps
};

// One file, or this run, as reuse sees it. For this run only `id` (the
// identity it would write now, job_identity) and `optimization` count.
struct ReuseRecord {
    JobFileBytes bytes = JobFileBytes::intact;
    // The identity the file carries, when one names its bytes as they are
    // (also that of a file taken as given and turned, whose bytes count as
    // no_record).
    std::optional<JobFileIdentity> id;
    bool this_run = false; // written (or restored) by this run
    // The positions the identity records fit this run's only after a
    // reflection or a turn (the caller's fit in the geometry layer,
    // made_in_another_frame): laid on the new centres unturned, orbitals
    // would start a turned state.
    bool other_frame = false;
    // The fit of other_frame brings every centre onto its partner: orbitals
    // in a basis can be turned with it.
    bool turnable = false;
    std::optional<OptimizationRecord> optimization = std::nullopt; // optimizer_checkpoint only
};

struct ReuseVerdict {
    ReuseAction action = ReuseAction::take;
    ReuseField field = ReuseField::none; // the first that differs; none: nothing does
    std::string reason;                  // as the report line names it; empty: nothing differs
    std::vector<double> from;            // turn: the positions (bohr) it lies at; empty: unknown
};

// The record of the file `path` as it is on disk.
ReuseRecord file_record(const std::string& path);

// What to do with a file of `kind` whose record is `file` in the run whose
// record is `run`. Pure: reads and writes nothing.
ReuseVerdict reuse_verdict(ReuseKind kind, const ReuseRecord& file, const ReuseRecord& run);

// The reason for bytes that are not those their identity vouches for
// ("it is missing", "it has no record of the job that made it", "a run was
// killed while it replaced it", "it was changed after it was written");
// empty for intact.
std::string job_file_bytes_reason(JobFileBytes bytes);

// The one rule for a file whose identity does not vouch for it: it has no
// <file>.id (made before identities, or copied in without it), one written
// for other bytes (changed by hand, or copied over a file that had one), or
// one a killed run renamed ahead of its data (unfinished); the reason is
// job_file_bytes_reason's. What its origin is cannot be known, so the
// reader's kind decides, by the table's unvouched column:
// - taken: a file the deck asks for (gues=read or gues=use, with or without
//   file=; the orbitals pop and prop analyse; the Hessian freq, opti and
//   the path start from), with the report line
//     " **WARNING** Job file <path> taken as given (<reason>): <consequence>"
// - set aside: a file the run came upon on its own, to continue from it
//   (the start of an scf without a gues card, a loop checkpoint, the
//   reaction path), with set_aside's line and `consequence`; that part of
//   the run starts afresh.
// - refused: the run ends naming it, `consequence` as the remedy.
// vouched: the identity names the file as it is, or there is no file; the
// reader goes on to judge the identity (reuse_verdict).
enum class Unvouched { vouched, taken, set_aside };
Unvouched unvouched_job_file(std::string_view label, const std::string& path, ReuseKind kind,
                             std::string_view consequence);

// The name of a field, as the table test and the documentation use it.
std::string_view reuse_field_name(ReuseField field);

// The first field in which two identities differ and its reason; the
// comparisons behind reuse_verdict, identity_mismatch and molecule_mismatch.
struct FieldDifference {
    ReuseField field = ReuseField::none;
    std::string reason;
};
FieldDifference molecule_difference(std::span<const JobFileAtom> kept_atoms,
                                    const std::optional<ChargeState>& kept_state,
                                    std::span<const JobFileAtom> now_atoms,
                                    const std::optional<ChargeState>& now_state, bool geometry);
FieldDifference identity_difference(const JobFileIdentity& kept, const JobFileIdentity& now, unsigned compare);
// The difference of the bytes alone ("it is missing", ..., as
// job_file_bytes_mismatch), then of the identities.
FieldDifference record_difference(const ReuseRecord& file, const JobFileIdentity& now, unsigned compare);

} // namespace zam
