// The sharp-grid set-up: after the partition it fixes the molecular and
// padded grids, finds the shells that overlap every sharp shell (its
// partners), gives every sharp shell a grid box (the union of its own and
// its partners' second ranges, cut to a core range plus a smoothing margin),
// sets the smoothing window, and writes every component of every sharp
// shell on its box to `<scrf>.sharpgrd`.
//
// `<scrf>.sharpgrd` is unformatted sequential without header: for each sharp
// shell in the order of `ICSSHARPS`, each of its components, each x-plane
// of its box, one record of ny nz 4-byte integers, z fastest. The plane
// scale factors stay in memory, one per record in file order.
//
// Integer tables are 4-byte, positions 1-based words of the work array;
// grid ranges are 6 integers a shell (x low, x high, y low, y high, z low,
// z high). The blocks the driver reserves stay reserved for the caller.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The smoothing window of the latest set-up: width w (grid points), the
// falling-edge coefficients a6, a5, a4 and the rising-edge ones b6, b5, b4,
// b3. Along an axis with core [lo, hi] the weight is 1 inside, b6 t^6 +
// b5 t^5 + b4 t^4 + b3 t^3 with t = i - (lo - w) below, 1 + a6 t^6 + a5 t^5
// + a4 t^4 with t = i - hi above.
struct SharpWindow {
    std::array<double, 8> words{};

    double width() const { return words[0]; }
};

SharpWindow& sharp_window();

// The point counts of the molecular and the padded grid a set-up makes at
// this grid density and these range rows; reserves and writes nothing.
struct FtcGridCounts {
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t nfx = 0, nfy = 0, nfz = 0;
};

FtcGridCounts ftc_grid_counts(double griddens, std::int32_t irangeacc, std::int32_t irangeacc2);

// Partner count of every sharp shell (shells whose centres coincide or lie
// closer than the sum of their second extents, the shell itself included)
// and the largest count (0 without sharp shells).
void count_sharp_overlaps(std::int32_t ncs, std::int32_t ncspl, const BasdatTable& basdat, const InxTable& inx,
                          std::span<const double> extent2, const I4View& icssharps, const I4View& nsharpovs,
                          std::int32_t& maxovs);

// Stores the window (w = 10 with final_density nonzero, else 4), then per
// sharp shell k in list order: the partners in ascending order in column k
// of isharpovs (leading dimension maxovs), the union of their second
// ranges written back as the shell's range in igridranges2, and with
// icorecut = 1 the core and outer ranges, both held inside the union.
void sharp_taper(std::int32_t ncs, std::int32_t ncspl, const BasdatTable& basdat, const InxTable& inx,
                 std::span<const double> extent2, const I4View& icssharps, std::int32_t maxovs,
                 const I4View& isharpovs, const I4View& igridranges2, const I4View& range1, const I4View& range2,
                 std::int32_t icorecut, std::int32_t final_density);

// The grid box of sharp shell k: its range per axis and point counts.
struct SharpBox {
    std::array<std::int32_t, 3> lo{};
    std::array<std::int32_t, 3> n{};
};

SharpBox sharp_box(std::int32_t k, std::int32_t shell, const I4View& igridranges2, const I4View& range2,
                   std::int32_t icorecut);

// Records the sharp shells need: the sum over the shells of components
// times x-planes of the box. A type the evaluator refuses is fatal here,
// before any file is touched.
std::int64_t sharp_record_count(std::int32_t ncspl, const I4View& icssharps, const I4View& icspltype,
                                const I4View& igridranges2, const I4View& range2, std::int32_t icorecut);

// Evaluates every component of every sharp shell on its box and writes the
// records to the open unit; the scale factors fill `scales` from its start,
// and running past its end is fatal before the record is written.
void sharp_gridfunctions(std::int32_t ncspl, const I4View& icssharps, const I4View& igridranges2,
                         std::span<const double> plbasdat, const I4View& icsplsize, const I4View& icspltype,
                         double lxmin, double lymin, double lzmin, double griddens, int unit, std::span<double> scales,
                         const I4View& range2, std::int32_t icorecut);

// The driver. Reads ncs, ibas, ictr and scrf from the parameter store; a
// failed open, write or close of `<scrf>.sharpgrd` ends the run naming the
// file and removes it. The scale-factor block holds exactly one factor per
// record; its position comes back in iscales.
void ftc_sharp_setup(const double& griddens, const std::int32_t& irangeacc, const std::int32_t& irangeacc2,
                     const std::int32_t& expaccl, const std::int32_t& ncspl, const std::int32_t& ncfpl,
                     const std::int32_t& iunit, const std::int64_t& isharpness, const std::int64_t& icsplsize,
                     const std::int64_t& icssharps, const std::int64_t& icspltype, const std::int64_t& iplbasdat,
                     double& lxmin, double& lxmax, double& lymin, double& lymax, double& lzmin, double& lzmax,
                     double& lxo, double& lyo, double& lzo, double& lxe, double& lye, double& lze, double& pldmax,
                     std::int32_t& npwx, std::int32_t& npwy, std::int32_t& npwz, std::int32_t& npwxe,
                     std::int32_t& npwye, std::int32_t& npwze, const std::int32_t& iinit, std::int64_t& igridranges,
                     std::int64_t& igridranges2, std::int32_t& maxovs, std::int64_t& isharpovs,
                     std::int64_t& nsharpovs, std::int64_t& iscales, const std::int32_t& icorecut,
                     std::int64_t& irange1, std::int64_t& irange2, const double& griddf);

} // namespace zam
