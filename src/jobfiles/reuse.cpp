// What a run does with a job file an earlier card or run left (reuse.hpp).
#include "jobfiles/reuse.hpp"

#include "core/params.hpp"
#include "core/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Nuclear charges are written with 14 decimals in <job>.coord.
constexpr double nuclear_charge_tolerance = 1e-9;

constexpr std::string_view other_frame_reason = "it was made in another orientation of the molecule";

} // namespace

std::string job_file_bytes_reason(JobFileBytes bytes)
{
    switch (bytes) {
    case JobFileBytes::missing:
        return "it is missing";
    case JobFileBytes::no_record:
        return "it has no record of the job that made it";
    case JobFileBytes::unfinished:
        return "a run was killed while it replaced it";
    case JobFileBytes::changed:
        return "it was changed after it was written";
    case JobFileBytes::intact:
        break;
    }
    return std::string();
}

namespace {

std::string bytes_reason(JobFileBytes bytes)
{
    return job_file_bytes_reason(bytes);
}

// What each kind does with a file that differs from this run's record.
ReuseAction on_difference(ReuseKind kind)
{
    switch (kind) {
    case ReuseKind::named_orbitals:
    case ReuseKind::analysed_orbitals:
    case ReuseKind::frequency_hessian:
    case ReuseKind::forcefield_setup:
        return ReuseAction::refuse;
    case ReuseKind::gradient:
    case ReuseKind::molecule_files:
        return ReuseAction::remove;
    case ReuseKind::hessian_frame:
    case ReuseKind::qmmm_state:
        return ReuseAction::take;
    case ReuseKind::orbitals:
    case ReuseKind::semi_orbitals:
    case ReuseKind::hessian:
    case ReuseKind::hessian_loop:
    case ReuseKind::field_loop:
    case ReuseKind::path:
    case ReuseKind::optimizer_checkpoint:
        break;
    }
    return ReuseAction::set_aside;
}

// What each kind does with a file whose identity does not vouch for its
// bytes (no_record, unfinished, changed): the deck's own files are taken
// as given, those a run merely comes upon are set aside.
ReuseAction on_unvouched(ReuseKind kind, JobFileBytes bytes)
{
    switch (kind) {
    case ReuseKind::named_orbitals:
    case ReuseKind::analysed_orbitals:
    case ReuseKind::hessian:
    case ReuseKind::frequency_hessian:
        return ReuseAction::take;
    case ReuseKind::hessian_frame:
        return ReuseAction::turn;
    case ReuseKind::field_loop:
    case ReuseKind::qmmm_state:
        return bytes == JobFileBytes::changed ? ReuseAction::refuse : ReuseAction::set_aside;
    case ReuseKind::forcefield_setup:
        return ReuseAction::refuse;
    case ReuseKind::molecule_files:
        return ReuseAction::remove;
    case ReuseKind::orbitals:
    case ReuseKind::semi_orbitals:
    case ReuseKind::gradient:
    case ReuseKind::hessian_loop:
    case ReuseKind::path:
    case ReuseKind::optimizer_checkpoint:
        break;
    }
    return ReuseAction::set_aside;
}

// The jobcmp fields a kind compares beyond the content and the molecule.
unsigned compared(ReuseKind kind, const ReuseRecord& file)
{
    switch (kind) {
    case ReuseKind::analysed_orbitals:
        // This run's orbitals serve the molecule wherever the run has moved
        // it since; an earlier run's only the geometry they were made at.
        return file.this_run ? jobcmp::basis : jobcmp::basis | jobcmp::geometry;
    case ReuseKind::hessian:
    case ReuseKind::frequency_hessian:
        // A card of this run hands its Hessian on to the next (a scan point
        // to the next point, a search to its path).
        return file.this_run ? 0u : jobcmp::geometry;
    case ReuseKind::hessian_loop:
    case ReuseKind::field_loop:
        return jobcmp::basis | jobcmp::made_by;
    case ReuseKind::path:
        return jobcmp::geometry | jobcmp::basis | jobcmp::made_by;
    case ReuseKind::forcefield_setup:
        return jobcmp::made_by;
    case ReuseKind::qmmm_state:
    case ReuseKind::orbitals:
    case ReuseKind::named_orbitals:
    case ReuseKind::semi_orbitals:
    case ReuseKind::hessian_frame:
    case ReuseKind::gradient:
    case ReuseKind::molecule_files:
    case ReuseKind::optimizer_checkpoint:
        break;
    }
    return 0u;
}

ReuseVerdict verdict(ReuseAction action, FieldDifference difference)
{
    ReuseVerdict v;
    v.action = difference.field == ReuseField::none ? ReuseAction::take : action;
    v.field = difference.field;
    v.reason = std::move(difference.reason);
    return v;
}

ReuseVerdict taken()
{
    return ReuseVerdict{};
}

// Orbitals: the molecule and its charge state, then the basis their
// coefficients are expressed in.
ReuseVerdict orbitals_verdict(ReuseKind kind, const ReuseRecord& file, const ReuseRecord& run)
{
    // Orbitals the deck asks for are its own to vouch for; a missing file
    // is left to the reader.
    if (kind == ReuseKind::named_orbitals && file.bytes != JobFileBytes::intact)
        return verdict(file.bytes == JobFileBytes::missing ? ReuseAction::take : on_unvouched(kind, file.bytes),
                       {ReuseField::bytes, bytes_reason(file.bytes)});
    JobFileIdentity now = *run.id;
    if (kind == ReuseKind::named_orbitals && file.id && file.id->state)
        now.state = file.id->state;
    if (kind == ReuseKind::semi_orbitals && file.bytes == JobFileBytes::intact && file.id) {
        // Orbitals of another kind are no start of a semi-empirical SCF,
        // which replaces them; its reader passes over them.
        if (file.id->holds != now.holds)
            return verdict(ReuseAction::take, identity_difference(*file.id, now, 0));
        if (now.atoms.empty())
            return taken();
    }
    const ReuseAction differs = on_difference(kind);
    if (FieldDifference d = record_difference(file, now, 0); d.field != ReuseField::none)
        return verdict(differs, std::move(d));
    // Of another frame they are no start as they are, but no fault of the
    // deck's: orbitals in a basis whose centres the fit carries onto these
    // are turned into this frame, others set aside.
    const bool turn = file.other_frame && file.turnable && kind != ReuseKind::semi_orbitals && now.holds == "orbitals";
    if (file.other_frame && !turn)
        return verdict(ReuseAction::set_aside, {ReuseField::frame, std::string(other_frame_reason)});
    // Semi-empirical orbitals are expanded in the method's own minimal basis.
    if (now.holds != "orbitals")
        return taken();
    if (!file.id->basis)
        return verdict(differs, {ReuseField::basis, "it names no basis"});
    if (file.id->basis != now.basis)
        return verdict(differs, {ReuseField::basis, "it belongs to another basis"});
    if (turn)
        return verdict(ReuseAction::turn, {ReuseField::frame, std::string(other_frame_reason)});
    return taken();
}

// The Hessian a card reads: the deck's to vouch for when no identity names
// its bytes (put there by hand, turned from the deck's frame before, left
// by a killed run), so it is taken as given; a missing one is left to its
// reader's own message. Its content is what it holds.
ReuseVerdict hessian_verdict(ReuseKind kind, const ReuseRecord& file, const ReuseRecord& run)
{
    if (file.bytes != JobFileBytes::intact || !file.id)
        return verdict(ReuseAction::take, {ReuseField::bytes, bytes_reason(file.bytes)});
    JobFileIdentity now = *run.id;
    now.holds = file.id->holds;
    return verdict(on_difference(kind), identity_difference(*file.id, now, compared(kind, file)));
}

// The frame a geometry card turns <job>.hess from.
ReuseVerdict hessian_frame_verdict(const ReuseRecord& file, const ReuseRecord& run)
{
    ReuseVerdict v;
    v.action = ReuseAction::turn;
    if (file.bytes == JobFileBytes::missing) {
        v.action = ReuseAction::take;
        v.field = ReuseField::bytes;
        v.reason = bytes_reason(file.bytes);
        return v;
    }
    // Where a file no identity vouches for was made cannot be read from it.
    if (!file.id) {
        v.field = ReuseField::bytes;
        v.reason = bytes_reason(file.bytes);
        return v;
    }
    JobFileIdentity now = *run.id;
    now.holds = file.id->holds;
    // A file taken as given and turned once has no charge state of its own:
    // the one the run that turned it recorded says nothing of the matrix.
    if (file.id->made_by == unrecorded_origin)
        now.state = file.id->state;
    if (FieldDifference d = identity_difference(*file.id, now, 0); d.field != ReuseField::none)
        return verdict(ReuseAction::take, std::move(d));
    for (const JobFileAtom& atom : file.id->atoms)
        v.from.insert(v.from.end(), atom.xyz.begin(), atom.xyz.end());
    return v;
}

// The files an earlier molecule left: the same centres by kind and nuclear
// charge, whatever their positions and charge state.
ReuseVerdict molecule_files_verdict(const ReuseRecord& file, const ReuseRecord& run)
{
    // A directory without a coordinate file has no earlier molecule: what
    // lies there was put there for this one.
    if (file.bytes == JobFileBytes::missing)
        return taken();
    if (!file.id)
        return verdict(ReuseAction::remove, {ReuseField::bytes, "its coordinate file does not read"});
    return verdict(ReuseAction::remove,
                   molecule_difference(file.id->atoms, std::nullopt, run.id->atoms, std::nullopt, false));
}

// The optimizer's checkpoint, in the order its lines are named.
ReuseVerdict optimizer_verdict(const ReuseRecord& file, const ReuseRecord& run)
{
    const auto aside = [](ReuseField field, std::string reason) {
        return verdict(ReuseAction::set_aside, {field, std::move(reason)});
    };
    if (file.bytes != JobFileBytes::intact)
        return aside(ReuseField::bytes, bytes_reason(file.bytes));
    if (file.this_run)
        return taken();
    if (!file.id || !file.optimization)
        return aside(ReuseField::bytes, bytes_reason(JobFileBytes::changed));
    const OptimizationRecord& kept = *file.optimization;
    const OptimizationRecord& now = *run.optimization;
    // The molecule as the identity and this run's job files record it; the
    // charge and multiplicity are those the optimization ran at.
    if (FieldDifference d = molecule_difference(file.id->atoms, kept.state, run.id->atoms, now.state, false);
        d.field != ReuseField::none)
        return aside(d.field, "another molecule, charge or multiplicity");
    if (kept.scan_point != now.scan_point)
        return aside(ReuseField::cards, kept.scan_point.empty() ? "an optimization outside the scan"
                                                                 : "another optimization: " + kept.scan_point);
    // The geometry the deck starts from: the same start, or the checkpoint's
    // own last geometry when the deck takes <job>.coord as it stands.
    const std::span<const double> start(now.start);
    const std::span<const double> reached(kept.reached);
    if (!same_positions(kept.start, start) &&
        !same_positions(reached.first(std::min(reached.size(), start.size())), start))
        return aside(ReuseField::geometry, "another start geometry");
    if (kept.ts != now.ts)
        return aside(ReuseField::cards, kept.ts ? "a transition-state search, not a minimum search"
                                                : "a minimum search, not a transition-state search");
    if (FieldDifference d = identity_difference(*file.id, *run.id, jobcmp::basis); d.field != ReuseField::none)
        return aside(d.field, "another basis");
    if (kept.loop_cards != now.loop_cards)
        return aside(ReuseField::cards, "another method: the cards of the opti loop differ");
    if (kept.surface_cards != now.surface_cards)
        return aside(ReuseField::cards, "another surface: the cards before the opti loop differ");
    if (kept.setup != now.setup)
        return aside(ReuseField::cards, "another set-up: the options or sections of the opti card differ");
    return taken();
}

} // namespace

FieldDifference molecule_difference(std::span<const JobFileAtom> kept_atoms,
                                    const std::optional<ChargeState>& kept_state,
                                    std::span<const JobFileAtom> now_atoms,
                                    const std::optional<ChargeState>& now_state, bool geometry)
{
    bool same = kept_atoms.size() == now_atoms.size() && !now_atoms.empty();
    for (std::size_t a = 0; same && a < now_atoms.size(); ++a)
        same = atom_kind(kept_atoms[a].name) == atom_kind(now_atoms[a].name) &&
               std::fabs(kept_atoms[a].charge - now_atoms[a].charge) <= nuclear_charge_tolerance;
    if (!same)
        return {ReuseField::molecule, "it belongs to another molecule"};
    if (!kept_state && now_state)
        return {ReuseField::charge_state, "it has no record of the charge and multiplicity"};
    if (kept_state != now_state)
        return {ReuseField::charge_state, "it belongs to another charge or multiplicity"};
    if (geometry)
        for (std::size_t a = 0; a < now_atoms.size(); ++a)
            if (!same_positions(kept_atoms[a].xyz, now_atoms[a].xyz))
                return {ReuseField::geometry, "it belongs to another geometry"};
    return {};
}

FieldDifference identity_difference(const JobFileIdentity& kept, const JobFileIdentity& now, unsigned compare)
{
    if (kept.holds != now.holds)
        return {ReuseField::holds, "it holds " + kept.holds + ", not " + now.holds};
    if (FieldDifference d = molecule_difference(kept.atoms, kept.state, now.atoms, now.state,
                                                (compare & jobcmp::geometry) != 0);
        d.field != ReuseField::none)
        return d;
    if ((compare & jobcmp::basis) != 0 && kept.basis != now.basis)
        return {ReuseField::basis, "it belongs to another basis"};
    if ((compare & jobcmp::made_by) != 0 && identity_line(kept.made_by) != identity_line(now.made_by))
        return {ReuseField::cards, "other cards or options made it"};
    return {};
}

FieldDifference record_difference(const ReuseRecord& file, const JobFileIdentity& now, unsigned compare)
{
    if (file.bytes != JobFileBytes::intact)
        return {ReuseField::bytes, bytes_reason(file.bytes)};
    if (!file.id)
        return {ReuseField::bytes, bytes_reason(JobFileBytes::changed)};
    return identity_difference(*file.id, now, compare);
}

ReuseRecord file_record(const std::string& path)
{
    ReuseRecord record;
    record.bytes = job_file_bytes(path);
    if (record.bytes != JobFileBytes::missing)
        record.id = read_identity(path);
    return record;
}

ReuseVerdict reuse_verdict(ReuseKind kind, const ReuseRecord& file, const ReuseRecord& run)
{
    switch (kind) {
    case ReuseKind::orbitals:
    case ReuseKind::named_orbitals:
    case ReuseKind::semi_orbitals:
        return orbitals_verdict(kind, file, run);
    case ReuseKind::optimizer_checkpoint:
        return optimizer_verdict(file, run);
    case ReuseKind::hessian:
    case ReuseKind::frequency_hessian:
        return hessian_verdict(kind, file, run);
    case ReuseKind::hessian_frame:
        return hessian_frame_verdict(file, run);
    case ReuseKind::molecule_files:
        return molecule_files_verdict(file, run);
    case ReuseKind::qmmm_state:
        if (file.bytes != JobFileBytes::intact && file.bytes != JobFileBytes::missing)
            return verdict(on_unvouched(kind, file.bytes), {ReuseField::bytes, bytes_reason(file.bytes)});
        return taken();
    case ReuseKind::gradient:
        if (file.bytes == JobFileBytes::missing || file.this_run)
            return taken();
        return verdict(ReuseAction::remove, {ReuseField::origin, "it is an earlier run's"});
    case ReuseKind::analysed_orbitals:
        // A missing file is left to its reader's own message.
        if (file.bytes == JobFileBytes::missing)
            return verdict(ReuseAction::take, {ReuseField::bytes, bytes_reason(file.bytes)});
        [[fallthrough]];
    case ReuseKind::hessian_loop:
    case ReuseKind::field_loop:
    case ReuseKind::path:
    case ReuseKind::forcefield_setup:
        break;
    }
    if (file.bytes != JobFileBytes::intact && file.bytes != JobFileBytes::missing)
        return verdict(on_unvouched(kind, file.bytes), {ReuseField::bytes, bytes_reason(file.bytes)});
    return verdict(on_difference(kind), record_difference(file, *run.id, compared(kind, file)));
}

Unvouched unvouched_job_file(std::string_view label, const std::string& path, ReuseKind kind,
                             std::string_view consequence)
{
    const JobFileBytes bytes = job_file_bytes(path);
    if (bytes == JobFileBytes::missing || bytes == JobFileBytes::intact)
        return Unvouched::vouched;
    const std::string reason = bytes_reason(bytes);
    switch (on_unvouched(kind, bytes)) {
    case ReuseAction::take:
    case ReuseAction::turn:
        io::write_line(igetival("iout"),
                       fmt::format(" **WARNING** Job file {} taken as given ({}): {}", path, reason, consequence));
        return Unvouched::taken;
    case ReuseAction::refuse:
        refuse_job_file(label, path, reason, consequence);
    case ReuseAction::set_aside:
    case ReuseAction::remove:
        break;
    }
    set_aside(label, path, reason, consequence);
    return Unvouched::set_aside;
}

std::string_view reuse_field_name(ReuseField field)
{
    switch (field) {
    case ReuseField::none:
        return "none";
    case ReuseField::bytes:
        return "bytes";
    case ReuseField::origin:
        return "origin";
    case ReuseField::holds:
        return "holds";
    case ReuseField::molecule:
        return "molecule";
    case ReuseField::charge_state:
        return "charge state";
    case ReuseField::geometry:
        return "geometry";
    case ReuseField::frame:
        return "frame";
    case ReuseField::basis:
        return "basis";
    case ReuseField::cards:
        return "cards";
    }
    return "none";
}

} // namespace zam
