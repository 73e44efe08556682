// Integral thresholds (intthr) and the eigenvalue shift (shiftdiag).
#include "scf/thresholds.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Thresholds relative to r: the loose threshold may not exceed 1e-3 r and
// the final one 1e-4 r.
constexpr double initial_cap = 1.0e-3;
constexpr double final_cap = 1.0e-4;

} // namespace

void intthr(double r, double& initial, double& final_threshold, int unit, double tau)
{
    // Every cap below divides by r; a zero, negative or NaN reference would
    // either loop for ever or let a meaningless threshold through.
    if (!(r > 0.0) || !std::isfinite(r))
        fatalerr(1, "intthr", "reference value for the integral thresholds is not positive", 0, 0);
    const double ithr = rgetrval("ithr");
    const double ith1 = rgetrval("ith1");
    // An infinite threshold would never come under the cap.
    if (!std::isfinite(ithr) || !std::isfinite(ith1))
        fatalerr(2, "intthr", "integral thresholds are not finite numbers", 0, 0);

    final_threshold = ithr;
    const double loosest = std::max(ithr, ith1);
    initial = loosest / r > initial_cap ? initial_cap * r : loosest;

    if (ithr / r > final_cap) {
        int steps = 0;
        while (final_threshold / r > final_cap) {
            final_threshold *= 0.1;
            ++steps;
        }
        io::write_line(unit, "**WARNING** Near Linear Dependency in Basis");
        io::writef(unit, "('  Sharpening final integral threshold by ',I1,' orders of magnitude')", steps);
    }
    // Powers of ten computed two ways differ in the last place: a threshold
    // that equals the bound up to rounding is not sharpened.
    const double bound = tau / scf_noise_factor * (1.0 + 1.0e-9);
    const double finest = finest_integral_threshold * (1.0 + 1.0e-9);
    if (tau > 0.0 && final_threshold > bound && final_threshold > finest) {
        int steps = 0;
        while (final_threshold > bound && final_threshold > finest) {
            final_threshold *= 0.1;
            ++steps;
        }
        io::write_line(unit, " SCF threshold is tighter than the integral threshold supports");
        io::writef(unit, "('  Sharpening final integral threshold by ',I1,' orders of magnitude')", steps);
    }
    io::writef(unit, "(' Integral thresholds are: Final=',D12.4,' Initial=',D12.4)", final_threshold, initial);
}

void shiftdiag(std::string_view name, std::int64_t n, double shift)
{
    for (std::int64_t i = 1; i <= n; ++i)
        matput(name, i, i, matget(name, i, i) + shift);
}

} // namespace zam
