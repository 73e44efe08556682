// The packed significant functions of a batch of grid points (aocomp.hpp)
// laid out densely, so that the density, density-gradient and XC Fock
// kernels work by matrix products over the whole batch instead of pair by
// pair at each point. A function missing from a point's list is a zero in
// the dense column of that point, which leaves every sum as the packed
// loops form it; the order of the additions changes, and a screened-out
// term may be added and taken away again where that spares a product.
//
// Dense matrices are column-major, one row per function of the batch (in
// ascending function number) and one column per point: entry (row r,
// point p) at r + rows * p.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// The dense route is taken while rows^2 npts, the terms its products stream,
// stays within this many times sum_p L_p^2, the terms the pair loops gather
// (L_p the length of point p's list); matrix products run that much faster
// than the gathered pair loops, so a batch of points far apart, whose
// functions have little in common, stays with the pair loops.
inline constexpr double dense_cost_ratio = 6.0;

// The functions met by the listed points of a batch.
struct BatchFunctions {
    std::vector<std::int32_t> mu;  // function numbers (from 1), ascending
    std::vector<std::int32_t> row; // row of function mu at row[mu], -1 when not met
    std::int64_t rows() const { return std::int64_t(mu.size()); }
};

// The union of the lists of points[0..count) (0-based point numbers whose
// entries are [n[p], n[p+1]) of l).
BatchFunctions batch_functions(std::span<const std::int32_t> n, std::span<const std::int32_t> l,
                               std::span<const std::int32_t> points);

// Points close together share their functions: ordered by the octant of
// their direction from the centre and then outwards, a batch covers one
// part of space and its dense products run over fewer functions. The Fock
// build orders each atom's grid so once, with the grid, and the grid file
// keeps the order.
void order_grid_points(const double* centre, std::int32_t npts, std::span<double> points, std::span<double> weights);

// Points 0..npts-1, all of them.
std::vector<std::int32_t> all_points(std::int32_t npts);

// Runs of consecutive function numbers among the ascending mu: each run
// {first function (from 1), first position in mu, length}, so that the
// rows of a run meet contiguous elements of a packed triangle's row.
struct FunctionRun {
    std::int64_t mu = 0, row = 0, length = 0;
};
void function_runs(std::span<const std::int32_t> mu, std::vector<FunctionRun>& runs);

// The block of a packed lower triangle (element (mu, nu) at mu(mu-1)/2 + nu
// from 1) on the batch's functions, as a full symmetric rows x rows matrix
// S(j, k) = D(mu_j, mu_k).
void symmetric_block(const BatchFunctions& f, const double* d, std::vector<double>& block);

// C = A B on rows x rows times rows x ncol, C overwritten.
void batch_product(std::int64_t rows, std::int64_t ncol, const double* a, const double* b, double* c);

// C = A B^T with A and B rows x inner, C rows x rows; with `add` C is added
// to, else overwritten.
void batch_outer(std::int64_t rows, std::int64_t inner, const double* a, const double* b, double* c, bool add);

// The upper triangle (diagonal included) of C = A B^T + B A^T with A and B
// rows x inner, C rows x rows; with `add` C is added to, else overwritten.
void batch_sym_outer(std::int64_t rows, std::int64_t inner, const double* a, const double* b, double* c, bool add);

// The significant functions of a batch straight from the evaluators' dense
// arrays (aovalues.hpp) in the layout above, made once per batch and read
// by the density and the Fock update alike, so that neither packs nor
// scatters: an entry is listed where the packing (aocomp.hpp) would keep
// it, and an entry not listed is a zero in every matrix, exactly as the
// dense routes make them from the packed lists. Rows are the functions
// listed at one point at least; `pays` is the dense cost rule over all the
// points. The arrays keep their storage from batch to batch.
struct DenseFunctions {
    BatchFunctions f;
    std::int64_t rows = 0, npts = 0;
    bool gga = false;
    bool pays = false;
    std::vector<double> phi;            // rows x npts
    std::vector<double> grad;           // GGA: x, y, z blocks of rows x npts each
    std::vector<unsigned char> listed;  // rows x npts
    std::vector<std::int32_t> length;   // entries listed at each point
    // Working storage: every entry's listing (ncf per point) and the
    // functions listed at one point at least (nonzero: listed), also as
    // bytes when made from the evaluators' listing.
    std::vector<std::uint64_t> all_listed, anywhere;
    std::vector<unsigned char> listed_anywhere;
    std::vector<FunctionRun> runs; // of f.mu
    // The density's block, products and screened values (densities.cpp)
    // and the Fock update's columns and products (xcupdate.cpp), which only
    // grow, so that a batch allocates nothing once the first has run.
    struct DensityWork {
        std::vector<double> block[2], z[2], dmax_rows, taken_value;
        std::vector<std::int64_t> taken_at;
        // Set by an owner whose density matrices stay the same while the
        // layout lives (one pass of the batch loop): a spin's block is then
        // made again only when the batch's functions or the matrix differ
        // from those it was made of. Diffuse sets list nearly every
        // function in every batch, so most batches keep the block.
        bool fixed_density = false;
        std::vector<std::int32_t> block_mu[2];
        const double* block_of[2] = {nullptr, nullptr};
    } density;
    struct FockWork {
        std::vector<std::int64_t> source, taken_out;
        std::vector<std::int32_t> mu, points;
        std::vector<unsigned char> met, listed, kept;
        std::vector<double> value, gradient, phi, all_phi, kept_phi, product;
        std::vector<double> h[2], kept_a[2], grad_term[2];
        std::vector<FunctionRun> runs;
    } fock;
};

// v (and, non-empty, g) dense over ncf functions as AOVal and AOGradBlocks
// write them (the gradient in three blocks); an entry is listed when its
// test magnitude (|V|, or max(|V|, |G|)) exceeds the threshold; m[p]
// becomes the largest |V| listed at point p, as the packing gives it.
void dense_functions(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
                     std::span<const double> g, std::span<double> m, DenseFunctions& out);

// The same from the listing the evaluators made with the values
// (AOValListed, AOGradListed in aovalues.hpp): listed[p ncf + k] is 1 for an
// entry listed, 0 else.
void dense_functions(std::int32_t npts, std::int32_t ncf, std::span<const unsigned char> listed,
                     std::span<const double> v, std::span<const double> g, std::span<double> m, DenseFunctions& out);

} // namespace zam
