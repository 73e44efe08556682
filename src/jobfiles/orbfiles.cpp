// The orbital files of a job and the basis they belong to (orbfiles.hpp).
#include "jobfiles/orbfiles.hpp"

#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/thisrun.hpp"

namespace zam {

namespace {

// Decides whether orbital files on disk may serve the present molecule and basis. The identity
// recorded with a file is compared with one built for the current job, and reuse_verdict answers
// take, turn or refuse. orbital_file_verdict does this for one file and is the base of
// orbitals_mismatch and orbital_files_verdict; it may also rewrite <job>.basis2 on the way, so
// asking is not free of side effects. write_orbital_identity sets a flag in this_run() that
// check_analysed_orbitals reads later in the same run.
constexpr std::string_view label = "File IO routine <orbital files>";

} // namespace

// The flag is raised after the identity is written and belongs to the run as a whole, not to path.
void write_orbital_identity(std::string_view writer, const std::string& path, std::string_view holds)
{
    write_identity(writer, path, job_identity(writer, std::string(holds)));
    this_run().orbitals_written = true;
}

// The result has three forms: an empty reason means take the file, a reason with turn set means it
// can be used once turned, and a reason without turn means refusal. Callers must look at turn
// before they read a reason as a refusal.
OrbitalFileVerdict orbital_file_verdict(const std::string& mos, std::string_view holds,
                                        const std::string& orbital_basis, bool any_charge_state, bool other_frame,
                                        bool turnable)
{
    const ReuseKind kind = any_charge_state ? ReuseKind::named_orbitals : ReuseKind::orbitals;
    ReuseRecord file = file_record(mos);
    file.other_frame = other_frame;
    file.turnable = turnable;
    const ReuseRecord run{.id = job_identity(label, std::string(holds), {}, orbital_basis)};
    const ReuseVerdict verdict = reuse_verdict(kind, file, run);
    if (verdict.action == ReuseAction::take)
        return {};
    if (verdict.action == ReuseAction::turn)
        return {verdict.reason, true};
    // The repair below is for a basis mismatch alone. It also needs a recorded sum: with one
    // present, an empty result of text_file_sum cannot compare equal by accident.
    if (verdict.field != ReuseField::basis || !file.id || !file.id->basis)
        return {verdict.reason, false};
    // Orbitals of the basis of <job>.basis where <job>.basis2 holds another
    // (a run stopped between two basis cards): the pairing file is mended,
    // only the job's own, never another job's basis.
    const std::string basis = jobfile(".basis");
    if (orbital_basis == jobfile(".basis2") && text_file_sum(basis) == file.id->basis) {
        copyfile(basis, orbital_basis);
        // The sum is taken again after the copy, so an incomplete copy still ends in refusal. With
        // another frame the file is judged afresh, because the first verdict stopped at the basis
        // and did not settle whether the orbitals can be turned.
        if (text_file_sum(orbital_basis) == file.id->basis)
            return other_frame ? orbital_file_verdict(mos, holds, orbital_basis, any_charge_state, other_frame, turnable)
                               : OrbitalFileVerdict{};
    }
    return {verdict.reason, false};
}

// A file that merely needs turning gives an empty string, like a perfect match; a caller that must
// tell them apart needs orbital_file_verdict.
std::string orbitals_mismatch(const std::string& mos, std::string_view holds, const std::string& orbital_basis,
                              bool any_charge_state, bool other_frame, bool turnable)
{
    const OrbitalFileVerdict verdict =
        orbital_file_verdict(mos, holds, orbital_basis, any_charge_state, other_frame, turnable);
    return verdict.turn ? std::string() : verdict.reason;
}

// False in one case: .basis2 has the sum recorded for the .mos file and .basis does not. With sums
// A for the orbitals, A for .basis2 and B for .basis, copying .basis over would lose the basis the
// orbitals belong to. Without a recorded sum the answer is true.
bool basis2_follows_basis()
{
    const std::optional<JobFileIdentity> kept = read_identity(jobfile(".mos"));
    if (!kept || !kept->basis)
        return true;
    const std::optional<JobFileSum> held = text_file_sum(jobfile(".basis2"));
    return !(held == kept->basis && text_file_sum(jobfile(".basis")) != kept->basis);
}

OrbitalVerdict orbital_files_verdict(const std::string& stem, std::string_view holds,
                                     const std::string& orbital_basis, bool other_frame, bool turnable)
{
    OrbitalVerdict verdict;
    for (const char* ext : {".mos", ".mob"}) {
        const std::string file = stem + ext;
        // A missing .mob is normal and ends the loop, whereas a missing .mos still goes through
        // the verdict.
        if (std::string_view(ext) == ".mob" && !io::file_exists(file))
            break;
        const OrbitalFileVerdict one = orbital_file_verdict(file, holds, orbital_basis, false, other_frame, turnable);
        // Turning is recorded from .mos alone. A later refusal of .mob adds file and reason but
        // leaves turn set, so callers have to look at both.
        if (one.turn && std::string_view(ext) == ".mos") {
            verdict.turn = true;
            verdict.turn_reason = one.reason;
        } else if (!one.reason.empty() && !one.turn) {
            verdict.file = file;
            verdict.reason = one.reason;
            break;
        }
    }
    return verdict;
}

// A file that does not exist is passed over, so either of the two may be missing.
void set_aside_orbitals(std::string_view writer, const std::string& stem, std::string_view reason,
                        std::string_view consequence)
{
    for (const char* ext : {".mos", ".mob"})
        if (io::file_exists(stem + ext))
            set_aside(writer, stem + ext, reason, consequence);
}

// Judges one file before it is analysed and returns quietly if it is absent. Files that
// unvouched_job_file does not report as vouched go no further; for the others, just a refusal ends
// in refuse_job_file.
void check_analysed_orbitals(std::string_view label, const std::string& path, std::string_view card)
{
    if (!io::file_exists(path))
        return;
    if (unvouched_job_file(label, path, ReuseKind::analysed_orbitals,
                           "the " + std::string(card) + " card analyses it as it is") != Unvouched::vouched)
        return;
    // This run's orbitals serve the molecule wherever the run has moved it
    // since (an optimisation stopped at its cycle limit leaves the next
    // geometry beside the last orbitals).
    ReuseRecord file = file_record(path);
    file.this_run = this_run().orbitals_written;
    const ReuseVerdict verdict =
        reuse_verdict(ReuseKind::analysed_orbitals, file, ReuseRecord{.id = job_identity(label, "orbitals")});
    if (verdict.action == ReuseAction::refuse)
        refuse_job_file(label, path, verdict.reason,
                        "run the scf of this molecule at this geometry in this basis before the " + std::string(card) +
                            " card");
}

} // namespace zam
