// Removal of the job files of an earlier molecule (see molecule_files.hpp).
#include "geometry/molecule_files.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/jobident.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace zam {

namespace {

constexpr std::array<std::string_view, 6> molecule_files{".mos", ".mob", ".basis", ".basis2", ".hess", ".grad"};
// Derivative files may be given before a job's first geometry (no old
// molecule on record); only a known other molecule's are removed.
constexpr std::array<std::string_view, 2> derivative_files{".deriv", ".aat"};
// Charges are written with 14 decimals.
constexpr double charge_tolerance = 1e-9;

struct OldCentre {
    std::string name;
    double charge = 0.0;
};

// The centres of <job>.coord, or nothing when the file is missing or does
// not read as a coordinate file: an unknown molecule is another molecule.
std::optional<std::vector<OldCentre>> old_centres()
{
    const std::optional<std::vector<JobFileAtom>> atoms = coord_file_atoms();
    if (!atoms)
        return std::nullopt;
    std::vector<OldCentre> centres;
    for (const JobFileAtom& a : *atoms)
        centres.push_back({a.name, a.charge});
    return centres;
}

std::string digits_removed(const std::string& name)
{
    std::string padded = name;
    padded.resize(8, ' ');
    std::array<std::string, 1> out;
    stripdig(1, std::span<const std::string>(&padded, 1), out);
    return out[0];
}

bool same_molecule(const std::vector<OldCentre>& old, std::int64_t natoms, const NucTable& nuc)
{
    if (static_cast<std::int64_t>(old.size()) != natoms)
        return false;
    for (std::int64_t k = 1; k <= natoms; ++k) {
        const OldCentre& centre = old[static_cast<std::size_t>(k - 1)];
        if (std::abs(centre.charge - nuc.charge(k)) > charge_tolerance)
            return false;
        std::string name = nuc.name(k);
        lowcase(name, static_cast<std::int64_t>(name.size()));
        std::string old_name = centre.name;
        lowcase(old_name, static_cast<std::int64_t>(old_name.size()));
        if (digits_removed(name) != digits_removed(old_name))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> forget_other_molecule(std::int64_t natoms, const NucTable& nuc)
{
    std::vector<std::string> removed;
    const std::optional<std::vector<OldCentre>> old = old_centres();
    if (old && same_molecule(*old, natoms, nuc))
        return removed;
    std::vector<std::string_view> exts(molecule_files.begin(), molecule_files.end());
    if (old)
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
