// G(D) of one symmetric density for the MP2 gradient: an SCF-type integral
// task at the caller's threshold, the direct build of gfock_mp2 and, in a
// symmetric run, the completion over the point group.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// g (packed, ncf(ncf+1)/2) = J[D] - K[D]/2 of the packed density d. The
// task and its tables stay on the work array: callers surround the call
// with a mark and its release.
void gmatmp2(std::int64_t ncf, double threshold, const InxTable& inx, std::span<const double> d, std::span<double> g);

} // namespace zam
