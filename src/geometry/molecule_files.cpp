// Removal of the job files of an earlier molecule (see molecule_files.hpp).
#include "geometry/molecule_files.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace zam {

namespace {

constexpr std::array<std::string_view, 6> molecule_files{".mos", ".mob", ".basis", ".basis2", ".hess", ".grad"};
// Derivative files go only with a known other molecule: beside a coordinate
// file that does not read, they are left to their readers.
constexpr std::array<std::string_view, 2> derivative_files{".deriv", ".aat"};
// Charges are written with 14 decimals.
constexpr double charge_tolerance = 1e-9;

// The atoms the $npseud sections of the old <job>.basis and <job>.basis2
// list: their charges on <job>.coord are the ones a core potential lowered.
std::set<std::int64_t> old_ecp_atoms()
{
    std::set<std::int64_t> atoms;
    for (const std::string_view ext : {std::string_view(".basis"), std::string_view(".basis2")}) {
        std::ifstream in(jobfile(ext));
        std::string line;
        while (std::getline(in, line) && !line.starts_with("$npseud")) {
        }
        if (!in)
            continue;
        std::int64_t count = 0;
        if (!(std::istringstream(line.substr(7)) >> count))
            continue;
        for (std::int64_t n = 0; n < count && std::getline(in, line); ++n) {
            std::int64_t atom = 0;
            if (std::istringstream(line) >> atom)
                atoms.insert(atom);
        }
    }
    return atoms;
}

// The record of the molecule an earlier geometry step left (<job>.coord):
// missing without the file, changed when it does not read. An atom a core
// potential replaced electrons of keeps its lowered charge on the
// coordinate file, and the deck run again gives its full one: the same
// atom, whose orbitals the identities check; it is recorded with the charge
// the deck gives it.
ReuseRecord earlier_molecule(std::int64_t natoms, const NucTable& nuc)
{
    ReuseRecord file;
    if (!io::file_exists(jobfile(".coord"))) {
        file.bytes = JobFileBytes::missing;
        return file;
    }
    std::optional<std::vector<JobFileAtom>> old = coord_file_atoms();
    if (!old) {
        file.bytes = JobFileBytes::changed;
        return file;
    }
    if (static_cast<std::int64_t>(old->size()) == natoms) {
        std::optional<std::set<std::int64_t>> ecp_atoms;
        for (std::int64_t k = 1; k <= natoms; ++k) {
            JobFileAtom& centre = (*old)[static_cast<std::size_t>(k - 1)];
            const bool lowered = centre.charge > 0.0 && centre.charge < nuc.charge(k) &&
                                 std::abs(centre.charge - std::round(centre.charge)) <= charge_tolerance;
            if (lowered) {
                if (!ecp_atoms)
                    ecp_atoms = old_ecp_atoms();
                if (ecp_atoms->contains(k))
                    centre.charge = nuc.charge(k);
            }
        }
    }
    file.id = JobFileIdentity{};
    file.id->atoms = std::move(*old);
    return file;
}

} // namespace

std::vector<std::string> forget_other_molecule(std::int64_t natoms, const NucTable& nuc)
{
    std::vector<std::string> removed;
    // The geometry and the charge do not count here: the files removed are
    // those no later card may take for this molecule's (the identities of the
    // files that remain decide the rest).
    ReuseRecord run{.id = JobFileIdentity{}};
    for (std::int64_t k = 1; k <= natoms; ++k)
        run.id->atoms.push_back({nuc.name(k), nuc.charge(k), {}});
    const ReuseVerdict verdict = reuse_verdict(ReuseKind::molecule_files, earlier_molecule(natoms, nuc), run);
    if (verdict.action != ReuseAction::remove)
        return removed;
    // Beside a coordinate file that does not read, the derivative files are
    // left to their readers.
    const bool known_other = verdict.field != ReuseField::bytes;
    std::vector<std::string_view> exts(molecule_files.begin(), molecule_files.end());
    if (known_other)
        exts.insert(exts.end(), derivative_files.begin(), derivative_files.end());
    for (const std::string_view ext : exts) {
        const std::string path = jobfile(ext);
        std::error_code error;
        if (std::filesystem::remove(path, error)) {
            removed.push_back(path);
            // The identity of a removed file goes with it, unlisted.
            remove_identity(path);
        } else if (error) {
            fatalerr(1, "GEOMETRY module", "Unable to remove " + path + " of the previous molecule: " + error.message(),
                     0, 0);
        }
    }
    return removed;
}

} // namespace zam
