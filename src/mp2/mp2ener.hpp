// The pair stage of the canonical MP2 module: the Yoshimine bin sort of the
// half-transformed file `.htr` into `.bins` (one bin per occupied pair), the
// rebuild of the AO exchange matrices X(ij)(mu, nu) = (i mu | j nu) of a
// granule of pairs with their symmetry images, the pair energies, and the
// gradient records `.Kov` and `.Tij`.
//
// Pairs i >= j of the correlated orbitals (relative numbers 1..ncorr) are
// numbered i(i-1)/2 + j; a granule is a run of consecutive pairs whose bins
// form one `.bins` record, a batch a run of consecutive granules.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// The energy sums of the pairs (E2 = singlet + triplet = os + ss).
struct Mp2Sums {
    double e2 = 0.0;
    double norm = 1.0; // squared norm of the first-order wavefunction, plus 1
    double singlet = 0.0;
    double triplet = 0.0;
    double os = 0.0;
    double ss = 0.0;
};

// Label of a bin entry: row function in the low 16 bits, column function in
// the high ones.
inline std::int32_t binlabel(std::int64_t row, std::int64_t col)
{
    return std::int32_t(std::uint32_t(row) | (std::uint32_t(col) << 16));
}

// The granules: first and last pair of each.
struct Granules {
    std::vector<std::int64_t> first, last;
    std::int64_t ppg = 0;
    std::int64_t count() const { return std::int64_t(first.size()); }
};
inline constexpr std::int64_t max_granules = 45150;
// Granules of ppg pairs over npairs (the last one shorter).
Granules make_granules(std::int64_t npairs, std::int64_t ppg);

// What one batch of the pair stage needs.
struct PairStage {
    std::int64_t n = 0;      // basis functions
    std::int64_t ncorr = 0;  // correlated occupied orbitals
    std::int64_t first = 0;  // absolute number of the first of them
    std::int64_t nocc = 0;
    std::int64_t nvirt = 0;
    std::int64_t lbin = 0;
    double thresh = 0.0;
    int htr_unit = 41;
    std::int64_t htr_records = 0; // read up to the terminator record at most
    int bins_unit = 42;
    const Granules* granules = nullptr;
    // Symmetry: nsym operations, the signed image of every correlated
    // orbital (nsym per orbital) and of every function (7 per function).
    std::int64_t nsym = 0;
    std::span<const std::int32_t> orbital_images;
    std::span<const std::int32_t> function_images;
    std::span<const double> epsi;  // all orbital energies
    std::span<const double> virt;  // n x nvirt
    int iprint = 0;
    int pair_unit = 6;
    std::int64_t debug_pair = 0; // pmij: absolute pair number printed, 0 none
    // Gradient records: units of `.Tij` and `.Kov` (0: energy only) and the
    // occupied columns of the `.Kov` blocks (n x nrow).
    int tij_unit = 0;
    int kov_unit = 0;
    std::span<const double> kov_occ;
    std::int64_t nrow = 0;
};

// Running tallies of the batches.
struct PairTallies {
    Mp2Sums sums;
    double sort_seconds = 0.0;
    double kov_seconds = 0.0;
    double tij_seconds = 0.0;
    double energy_seconds = 0.0;
    std::int64_t kov_records = 0;
    std::int64_t tij_records = 0;
    std::int64_t bin_records = 0; // of the last batch
};

// The function pairs (mu, nu) that have a `.htr` record, either order: their
// X elements are computed ones, which no symmetry image overwrites.
class WrittenPairs {
public:
    void reset(std::int64_t n);
    void mark(std::int64_t mu, std::int64_t nu) { bits_[index(mu, nu)] = true; }
    bool has(std::int64_t mu, std::int64_t nu) const { return bits_[index(mu, nu)]; }

private:
    static std::size_t index(std::int64_t mu, std::int64_t nu)
    {
        const std::int64_t hi = mu > nu ? mu : nu, lo = mu > nu ? nu : mu;
        return std::size_t(hi * (hi - 1) / 2 + lo - 1);
    }
    std::vector<bool> bits_;
};

// Sorts the values of the granules g1..g2 from `.htr` into `.bins`; returns
// the `.bins` records written, fills the record-to-granule map and marks the
// function pairs the file holds.
std::int64_t binsort(const PairStage& s, std::int64_t g1, std::int64_t g2, std::vector<std::int32_t>& rec_granule,
                     WrittenPairs& written);

// X matrices of granule g (ppg n x n blocks, pair first(g) first) from the
// `.bins` records of the granule, completed by the symmetry images: an
// element of a function pair without a record takes the image of the
// lowest operation that carries it onto a pair with one, whatever the order
// of the records (the passes of the integral pass order them as the work
// array lets them).
void mp2trans(const PairStage& s, std::int64_t g, std::int64_t nrecords, std::span<const std::int32_t> rec_granule,
              const WrittenPairs& written, std::span<double> x);

// The energy sums of one pair from K(a, b) = (ia|jb) (nvirt x nvirt) and
// the orbital energies of i, j and the virtuals.
Mp2Sums pair_sums(std::span<const double> k, std::int64_t nvirt, double ei, double ej,
                  std::span<const double> evirt, bool diagonal);

// One batch: sort, rebuild, energies (and gradient records) of granules
// g1..g2, added to the tallies. g1 > g2 does nothing.
void mp2ener(const PairStage& s, std::int64_t g1, std::int64_t g2, PairTallies& tallies);

} // namespace zam
