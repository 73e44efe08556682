// The orbital files of a job and the basis they belong to (orbfiles.hpp).
#include "jobfiles/orbfiles.hpp"

#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/thisrun.hpp"

namespace zam {

namespace {

constexpr std::string_view label = "File IO routine <orbital files>";

} // namespace

void write_orbital_identity(std::string_view writer, const std::string& path, std::string_view holds)
{
    write_identity(writer, path, job_identity(writer, std::string(holds)));
    this_run().orbitals_written = true;
}

std::string orbitals_mismatch(const std::string& mos, std::string_view holds, const std::string& orbital_basis,
                              bool any_charge_state)
{
    JobFileIdentity now = job_identity(label, std::string(holds), {}, orbital_basis);
    if (any_charge_state)
        if (const std::optional<JobFileIdentity> kept = read_identity(mos); kept && kept->state)
            now.state = kept->state;
    if (std::string why = job_file_mismatch(mos, now, 0); !why.empty())
        return why;
    // Semi-empirical orbitals are expanded in the method's own minimal basis.
    if (holds != "orbitals")
        return std::string();
    const std::optional<JobFileIdentity> kept = read_identity(mos);
    if (!kept || !kept->basis)
        return "it names no basis";
    if (now.basis == kept->basis)
        return std::string();
    const std::string basis = jobfile(".basis");
    // Only the job's own pairing file is mended, never another job's basis.
    if (orbital_basis == jobfile(".basis2") && text_file_sum(basis) == kept->basis) {
        copyfile(basis, orbital_basis);
        if (text_file_sum(orbital_basis) == kept->basis)
            return std::string();
    }
    return "it belongs to another basis";
}

bool basis2_follows_basis()
{
    const std::optional<JobFileIdentity> kept = read_identity(jobfile(".mos"));
    if (!kept || !kept->basis)
        return true;
    const std::optional<JobFileSum> held = text_file_sum(jobfile(".basis2"));
    return !(held == kept->basis && text_file_sum(jobfile(".basis")) != kept->basis);
}

OrbitalVerdict orbital_files_verdict(const std::string& stem, std::string_view holds,
                                     const std::string& orbital_basis)
{
    OrbitalVerdict verdict;
    for (const char* ext : {".mos", ".mob"}) {
        const std::string file = stem + ext;
        if (std::string_view(ext) == ".mob" && !io::file_exists(file))
            break;
        verdict.reason = orbitals_mismatch(file, holds, orbital_basis);
        if (!verdict.reason.empty()) {
            verdict.file = file;
            break;
        }
    }
    return verdict;
}

void set_aside_orbitals(std::string_view writer, const std::string& stem, std::string_view reason,
                        std::string_view consequence)
{
    for (const char* ext : {".mos", ".mob"})
        if (io::file_exists(stem + ext))
            set_aside(writer, stem + ext, reason, consequence);
}

void check_analysed_orbitals(std::string_view label, const std::string& path, std::string_view card)
{
    if (!io::file_exists(path))
        return;
    if (unvouched_job_file(label, path, JobFileAsk::named,
                           "the " + std::string(card) + " card analyses it as it is") != Unvouched::vouched)
        return;
    const JobFileIdentity now = job_identity(label, "orbitals");
    // This run's orbitals serve the molecule wherever the run has moved it
    // since (an optimisation stopped at its cycle limit leaves the next
    // geometry beside the last orbitals); an earlier run's serve only the
    // geometry they were made at.
    const unsigned compare = this_run().orbitals_written ? jobcmp::basis : jobcmp::basis | jobcmp::geometry;
    if (const std::string why = job_file_mismatch(path, now, compare); !why.empty())
        refuse_job_file(label, path, why,
                        "run the scf of this molecule at this geometry in this basis before the " + std::string(card) +
                            " card");
}

} // namespace zam
