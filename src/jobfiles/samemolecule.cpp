// Whether two records of a molecule are the same molecule (samemolecule.hpp).
#include "jobfiles/samemolecule.hpp"

#include "core/elements.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/reuse.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Reduces atom names, coordinates and charge states to forms that can be compared, so that two
// records of a molecule can be matched. The verdict itself comes from molecule_difference, of
// which molecule_mismatch passes on the reason. control_charge_state supplies the charge and
// multiplicity from the job's control file, fetching each key through control_value.
std::optional<double> control_value(int unit, std::string_view key)
{
    int flag = 1;
    io::rewind_unit(unit);
    fdcntrl(unit, static_cast<std::int64_t>(key.size()), key, flag);
    if (flag != 0)
        return std::nullopt;
    // Reading starts from the top again, wherever the search left the unit.
    io::rewind_unit(unit);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::real, ival, rval, cval);
    return rval;
}

} // namespace

std::string atom_kind(const std::string& name)
{
    // An identity file writes a blank of a name as '_'.
    std::string padded = name;
    std::replace(padded.begin(), padded.end(), '_', ' ');
    // For an all-blank name find_first_not_of gives npos, which min turns into erasing the whole
    // text.
    padded.erase(0, std::min(padded.size(), padded.find_first_not_of(' ')));
    // stripdig gets exactly 8 characters: "_O1" becomes "O1" and six blanks here, and "o" at the
    // end.
    padded.resize(8, ' ');
    std::array<std::string, 1> out;
    stripdig(1, std::span<const std::string>(&padded, 1), out);
    std::string kind = out[0];
    lowcase(kind, static_cast<std::int64_t>(kind.size()));
    kind.erase(kind.find_last_not_of(' ') + 1);
    return kind;
}

bool same_positions(std::span<const double> a, std::span<const double> b)
{
    if (a.size() != b.size())
        return false;
    // The negated test makes a NaN coordinate count as different; a difference of exactly the
    // tolerance still counts as the same.
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!(std::fabs(a[k] - b[k]) <= same_position_bohr))
            return false;
    return true;
}

std::string molecule_mismatch(std::span<const JobFileAtom> kept_atoms, const std::optional<ChargeState>& kept_state,
                              std::span<const JobFileAtom> now_atoms, const std::optional<ChargeState>& now_state,
                              bool geometry)
{
    return molecule_difference(kept_atoms, kept_state, now_atoms, now_state, geometry).reason;
}

std::optional<ChargeState> control_charge_state()
{
    const std::string path = jobfile(".control");
    if (!io::file_exists(path))
        return std::nullopt;
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, path, io::Status::Old))
        return std::nullopt;
    std::optional<double> charge, multiplicity;
    // The unit is closed on the error path too, so a failed read gives nullopt without leaving the
    // file open.
    try {
        charge = control_value(unit, "$charge");
        multiplicity = control_value(unit, "$multiplicity");
        io::close_unit(unit);
    } catch (const io::IoError&) {
        io::close_unit(unit);
        return std::nullopt;
    }
    if (!charge || !multiplicity)
        return std::nullopt;
    return ChargeState{*charge, *multiplicity};
}

} // namespace zam
