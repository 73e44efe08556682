// The frame of a job file against that of <job>.coord (jobframe.hpp).
#include "geometry/jobframe.hpp"

#include "geometry/hessrot.hpp"
#include "geometry/symhelpers.hpp"
#include "jobfiles/jobident.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace zam {

namespace {

// The frame is told from the positions the identity names: they are in
// another one when the best fit onto the centres now turns them by more
// than a geometry step does (a reflection, or a turn beyond
// frame_turn_degrees) and fits them better by more than frame_gain_bohr
// than leaving them unturned. Centres no turn brings within frame_fit_bohr
// of these are another geometry, no frame's: gues=read projects orbitals
// of such a file onto this basis as ever.
constexpr double frame_turn_degrees = 20.0;
constexpr double frame_gain_bohr = 0.05;
constexpr double frame_fit_bohr = 0.5;
// Positions are kept to 17 digits and the standard orientation is found to
// far better than this: a larger misfit is another geometry.
constexpr double turn_fit_bohr = 1.0e-4;

} // namespace

bool made_in_another_frame(const std::string& path)
{
    return job_file_frame(path).other;
}

JobFileFrame job_file_frame(const std::string& path)
{
    JobFileFrame frame;
    const std::optional<JobFileIdentity> kept = read_identity(path);
    const std::optional<std::vector<JobFileAtom>> now = coord_file_atoms();
    if (!kept || !now || kept->atoms.size() != now->size() || now->size() < 2)
        return frame;
    for (std::size_t atom = 0; atom < now->size(); ++atom)
        if (kept->atoms[atom].charge != (*now)[atom].charge)
            return frame;
    const auto n = static_cast<std::int64_t>(now->size());
    std::vector<double> from, to;
    std::array<double, 3> from_centre{}, to_centre{};
    for (std::size_t atom = 0; atom < now->size(); ++atom)
        for (std::size_t c = 0; c < 3; ++c) {
            from.push_back(kept->atoms[atom].xyz[c]);
            to.push_back((*now)[atom].xyz[c]);
            from_centre[c] += from.back() / static_cast<double>(n);
            to_centre[c] += to.back() / static_cast<double>(n);
        }
    const std::vector<double> weights(now->size(), 1.0);
    const FrameFit fit = FitROT(n, from, to, weights);
    const Mat3& r = fit.rotation;
    const double cos_turn = (r[0] + r[4] + r[8] - 1.0) / 2.0;
    const bool turned = det3(r) < 0.0 || cos_turn < std::cos(frame_turn_degrees * std::numbers::pi / 180.0);
    if (!turned || fit.misfit > frame_fit_bohr)
        return frame;
    double unturned = 0.0;
    for (std::size_t k = 0; k < from.size(); ++k)
        unturned = std::max(unturned, std::abs((from[k] - from_centre[k % 3]) - (to[k] - to_centre[k % 3])));
    frame.other = unturned > fit.misfit + frame_gain_bohr;
    frame.turnable = frame.other && fit.misfit <= turn_fit_bohr;
    frame.rotation = r;
    frame.from_centre = from_centre;
    frame.to_centre = to_centre;
    frame.misfit = fit.misfit;
    return frame;
}

} // namespace zam
