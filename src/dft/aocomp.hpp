// Packing of the significant basis functions of a batch: after the
// evaluators have filled the dense arrays, each point keeps only the
// functions whose test magnitude exceeds the threshold, in one packed list
// per batch.
//
// Outputs: start index n[0..npts] (n[0] = 0, the entries of point p (from 1)
// are n[p-1] .. n[p] - 1 counted from 0); the function list l (basis-function
// numbers 1..ncf, ascending within a point); the packed values and
// derivatives in the component orders of the inputs; m[p], the largest
// magnitude of each point. The packed arrays may be the input storage itself
// (packing in place): an entry is never written past the dense position it
// is read from.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Test magnitude |V|; m is the largest |V| kept.
void aocomp0(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp, std::span<double> m);
// Test magnitude max(|V|, |G|); m is the largest |V| kept.
void aocompg(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp,
             std::span<double> gp, std::span<double> m);
// Test magnitude max(|V|, |G|, |H|); m is the largest test magnitude kept.
void aocomp2(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<const double> h, std::span<std::int32_t> n,
             std::span<std::int32_t> l, std::span<double> vp, std::span<double> gp, std::span<double> hp,
             std::span<double> m);
// Test magnitude max(|V|, |G|, |H|, |T3|); m is the largest test magnitude kept.
void aocomp3(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<const double> h, std::span<const double> t3,
             std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp, std::span<double> gp,
             std::span<double> hp, std::span<double> t3p, std::span<double> m);

} // namespace zam
