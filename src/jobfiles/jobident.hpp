// Identities of the job files a later run may continue from.
//
// A run leaves files in the job directory that the next run of the deck
// reads instead of starting afresh: the orbitals (<job>.mos, <job>.mob)
// with the basis they are expressed in (<job>.basis2), the optimizer's
// checkpoint, the Hessian, the reaction path. Such a file is only as good
// as the job it was made for: orbitals of another basis, a density where
// orbitals are wanted, a history of another method or start geometry give a
// wrong continuation or a confusing stop. So every such file carries an
// identity, and its reader checks it before it takes a number from the file.
//
// The identity is a small text file beside the data, <file>.id (the data
// file keeps its own layout, so other readers are not disturbed):
//   zam job file identity
//   file <name without directory> <size in bytes> <checksum, 16 hex digits>
//   holds <what the file holds, e.g. "orbitals", "density">
//   atoms <n>
//   <name> <nuclear charge> <x> <y> <z>         n lines, bohr, 17 digits
//                                               (blanks of a name as '_')
//   charge <charge> <multiplicity>              absent when unknown (and in
//                                               files made before it was kept)
//   basis <size> <checksum>                     or "basis none"
//   made <the cards or options that made it>    free text to the line end
// The checksum of the data file binds the two: an identity that survived a
// run killed between the data and its identity, or a data file copied in
// from another job without its own identity, no longer matches and the file
// is treated as one of unknown origin.
//
// Order of writing: a file a later run continues from goes through one
// JobFileWriter, which renames the identity over the old one first and the
// data file after it, the identity naming also the bytes of the file it
// replaces ("replaces <size> <checksum>"). A run killed between the two
// renames leaves the old data with the new identity, which the next run
// tells from damage: job_file_bytes says "unfinished" and the file is set
// aside like any cycle a killed run left. Other files are written whole
// first (beside, then renamed, as every Renew unit or replace_whole does),
// then write_identity. A reader gets the verdict on a file from
// reuse_verdict (reuse.hpp: the one rule for every kind of file; the
// job_file_mismatch and identity_mismatch below are its comparisons, for
// readers that keep more of their own), and then either continues, saying
// so in the report, or calls set_aside (one warning line; the run starts
// that part afresh) or refuse_job_file (a fatal error naming the file and
// what to do).
#pragma once

#include "core/units.hpp"
#include "jobfiles/samemolecule.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct JobFileSum {
    std::int64_t size = 0;
    std::uint64_t sum = 0;
    bool operator==(const JobFileSum&) const = default;
};

struct JobFileIdentity {
    std::string holds;
    std::vector<JobFileAtom> atoms;
    std::optional<ChargeState> state; // the molecule's charge and multiplicity
    std::optional<JobFileSum> basis; // the basis the content is expressed in
    std::string made_by;
};

// What identity_mismatch compares beyond the kind of content and the
// molecule (molecule_mismatch: its centres, charge and multiplicity), which
// always count.
namespace jobcmp {
inline constexpr unsigned geometry = 1; // coordinates (same_positions)
inline constexpr unsigned basis = 2;
inline constexpr unsigned made_by = 4;
inline constexpr unsigned all = geometry | basis | made_by;
} // namespace jobcmp

// The identity this run gives a file it writes now: the atoms of
// <job>.coord (none when there is no readable coordinate file), the charge
// and multiplicity of <job>.control (control_charge_state) and the
// text_file_sum of basis_path (empty: <job>.basis; none when the file is
// absent). An unreadable basis file is fatal under label.
JobFileIdentity job_identity(std::string_view label, std::string holds, std::string made_by = {},
                             const std::string& basis_path = {});

// The centres of <job>.coord (dummy and ghost centres included), nullopt
// when the file is missing or does not read as a coordinate file.
std::optional<std::vector<JobFileAtom>> coord_file_atoms();

// Checksum of a file, nullopt when it cannot be read.
std::optional<JobFileSum> job_file_sum(const std::string& path);
// Checksum of a text file's lines without their trailing blanks: what a
// basis is identified by, so that a copy through copyfile (which drops
// them) is the same basis. nullopt when the file cannot be read.
std::optional<JobFileSum> text_file_sum(const std::string& path);

// The cards that made a file as one line of its identity: each line break
// as "; ", trailing blanks dropped. Two identities name the same cards when
// their lines are equal.
std::string identity_line(std::string_view made_by);

// <path>.id
std::string identity_path(const std::string& path);

// The identity as the text of its file, and back (nullopt for a text that is
// not one; the data file's line is not checked here).
std::string identity_text(const std::string& path, const JobFileIdentity& id);
std::optional<JobFileIdentity> parse_identity(const std::string& text, std::string* file_line = nullptr);

// One writer for a job file and the identity that vouches for it. The
// file is written on unit() (a Renew unit: beside the old file, which stays
// until commit); commit puts the identity in place, then the file. A
// writer that is not committed (a fatal error while filling it) leaves the
// old file and identity as they were; a run killed before or inside commit
// leaves only names that the next run of the job removes
// (<file>.zamnew.XXXXXX, <file>.id.zamnew.XXXXXX).
class JobFileWriter {
public:
    JobFileWriter(std::string_view label, std::string path, io::Form form = io::Form::Unformatted,
                  io::Access access = io::Access::Sequential, std::int64_t recl = 0);
    JobFileWriter(const JobFileWriter&) = delete;
    JobFileWriter& operator=(const JobFileWriter&) = delete;
    ~JobFileWriter();
    int unit() const { return unit_; }
    // Fatal under the label when the file or its identity cannot be written.
    void commit(const JobFileIdentity& id);

private:
    std::string label_;
    std::string path_;
    int unit_ = -1;
};

// What the identity of a file no job is known to have made says made it: a
// file taken as given and written again by a run that turned it into the
// frame of a new <job>.coord (a Hessian copied in by hand). Its identity
// names the frame the file now lies in, so that it is not turned a second
// time, and nothing of its origin: its readers treat it as a file without a
// record (job_file_bytes).
inline constexpr std::string_view unrecorded_origin = "no record of the job that made it; turned into this frame";

// How the bytes of a job file stand against its identity.
enum class JobFileBytes {
    missing,    // no data file
    no_record,  // no identity file, or one made by unrecorded_origin
    intact,     // the bytes the identity was written for
    unfinished, // the bytes its identity says it replaces: a run ended between the two renames
    changed,    // other bytes, or an identity that does not read
};
JobFileBytes job_file_bytes(const std::string& path);
// Why a file's bytes are not the ones its identity vouches for ("it is
// missing", "it has no record of the job that made it", "a run was killed
// while it replaced it", "it was changed after it was written"); empty when
// they are.
std::string job_file_bytes_mismatch(const std::string& path);

// Fatal under `label` when the file's bytes are `changed`: "<path> is
// damaged: its contents do not match the checksum written with it: <advice>".
void refuse_damaged_job_file(std::string_view label, const std::string& path, std::string_view advice);

// The data file, its identity and the checksum file an earlier version kept
// beside it (<path>.sum) go.
void remove_job_file(const std::string& path);

// Writes <path>.id for the data file `path`, which must be whole already;
// replaced whole (replace_whole). Fatal under label when it cannot be.
void write_identity(std::string_view label, const std::string& path, const JobFileIdentity& id);

// The identity kept for `path`, when its file exists, reads and names the
// data file as it is now (size and checksum).
std::optional<JobFileIdentity> read_identity(const std::string& path);

// Why a file with identity `kept` cannot serve where `now` is wanted;
// empty when it belongs (identity_difference of reuse.hpp, whose
// reuse_verdict decides what a reader does with such a file). `compare`: the jobcmp bits to check besides the
// content kind and the atoms.
std::string identity_mismatch(const JobFileIdentity& kept, const JobFileIdentity& now, unsigned compare);

// identity_mismatch for the file on disk: also "it has no record of the
// job that made it", "it was changed after it was written" and "a run was
// killed while it replaced it". Empty when
// the file belongs; a missing data file is a mismatch too ("it is missing").
std::string job_file_mismatch(const std::string& path, const JobFileIdentity& now, unsigned compare);

// Writes the text `data` whole to `path`: beside it, renamed over it (a
// Renew unit: synced with the other files of the pass).
void replace_whole(std::string_view label, const std::string& path, std::string_view data);

// Moves `path` aside to <path>.old (replacing an older one) and drops its
// identity (and an earlier version's <path>.sum), then writes the one report line
//   " Job file <path> set aside as <path>.old (<reason>): <consequence>"
// A file that cannot be moved is fatal under label (a file that stays
// would be read again).
void set_aside(std::string_view label, const std::string& path, std::string_view reason,
               std::string_view consequence);

// Ends the run: "<path> does not belong to this job: <reason>" with the
// remedy line.
[[noreturn]] void refuse_job_file(std::string_view label, const std::string& path, std::string_view reason,
                                  std::string_view remedy);

// Removes <path>.id (when a data file is removed or no longer kept).
void remove_identity(const std::string& path);

// Whether a job file of extension `extension` (".mos", as jobfile takes it)
// is one whose identity <file>.id vouches for it: the orbitals, the Hessian
// and the checkpoints of the loops and cycles. Without its identity such a
// file is of unknown origin (a copy of it comes with its identity or
// without any).
bool carries_identity(std::string_view extension);

} // namespace zam
