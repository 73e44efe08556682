// The internal exchange operator files `.kij` and the pair-orbital files
// `.orb` of local MP2, their shared file cursor, and the state the set-up
// hands to the amplitude iterations.
//
// `.kij` files: `<scrf>.kij`, `<scrf>.kij.01`, ... on units kbase + 1,
// kbase + 2, ...; unformatted sequential, one record per operator, no header
// and no pair number. A record holds the operator column by column as 8-byte
// doubles: a strong pair's n x n matrix over its final domain (`ldom` column
// i for a diagonal pair (i, i), `pdom` column odcol(k) for a non-diagonal
// one), element (a, c) at a + n (c - 1); a weak pair's n_i x n_j block over
// weak domain(i) x weak domain(j), element (a, b) at a + n_i (b - 1).
// Record order: the diagonal strong pairs with a bin by increasing i, the
// non-diagonal strong pairs with a bin in triangle order, then the
// representative weak pairs in triangle order.
//
// `.orb` files: `<scrf>.orb`, `<scrf>.orb.01`, ... on units obase + 1, ...,
// one per `.kij` file in use (obase = kbase + that count); written and read
// by the iterations with the same cursor as the `.kij` files.
//
// The cursor (every writer and every reader walks it the same way): file f
// from 1 and the doubles charged to it u from 0. A record charges n^2 + n
// for a strong pair and n_i n_j for a weak one; when u + charge exceeds the
// limit (strictly) the record goes to file f + 1 with u = charge, else to
// file f with u += charge. Readers restart it at (1, 0) with every file
// rewound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct Lmp2Run;

inline constexpr double kij_doubles_per_file = 268'300'000.0;
inline constexpr double kij_bytes_per_file = 2.147e9;

inline double strong_charge(std::int64_t n)
{
    return double(n) * double(n) + double(n);
}
inline double weak_charge(std::int64_t ni, std::int64_t nj)
{
    return double(ni) * double(nj);
}

struct KijCursor {
    std::int32_t file = 1; // f, from 1
    double used = 0.0;     // u
    double limit = kij_doubles_per_file;

    // Moves over one record of the given charge; the file (from 1) that
    // holds it.
    std::int32_t advance(double charge);
};

// The files of the process (module-wide): the scratch stem and the paths of
// the files opened so far; removed at the exit of the process, whatever ends
// it, like the `.htr` and `.bins` files.
struct KijFiles {
    int kbase = 0;                       // first `.kij` unit minus one
    int obase = 0;                       // first `.orb` unit minus one
    std::vector<std::string> kij_paths;  // file f on unit kbase + f
    std::vector<std::string> orb_paths;  // file f on unit obase + f
};
KijFiles& kij_files();
std::string kij_path(const std::string& stem, std::int64_t k); // k from 0
std::string orb_path(const std::string& stem, std::int64_t k);

// Sets the base unit; no file is opened before the cursor reaches it.
void kij_begin(int kbase);
// Opens the `.kij` files 1 ... f that are not open yet.
void kij_open_through(std::int64_t f);
// Writes one record at the cursor (opening its file when the cursor first
// reaches it).
void kij_write(KijCursor& cursor, double charge, std::span<const double> values);
// Reads the next record at the cursor into values (its size is the record's
// length in doubles); a missing or short record ends the run.
void kij_read(KijCursor& cursor, double charge, std::span<double> values);
// Rewinds every `.kij` and `.orb` file in use (the readers' cursor restarts).
void kij_rewind();
// Opens `count` `.orb` files on units obase + 1, ... (obase = kbase +
// the number of `.kij` files in use).
void orb_open(std::int64_t count);
// Closes and deletes every `.kij` and `.orb` file.
void kij_remove();

// The state the amplitude iterations receive, besides the run state (pair,
// symmetry and domain tables in Lmp2Run, named matrices `occu`, `floc`,
// `ovl`, `fck`, `proj`, `sds` with `redu`, and `dsijx`, M x M, 1/R_ij of the
// orbital centroids, 0 on the diagonal).
struct Lmp2Handover {
    int kbase = 0;                  // first `.kij` unit minus one
    int obase = 0;                  // first `.orb` unit minus one
    std::int64_t nkij = 1;          // `.kij` (and `.orb`) files in use
    KijCursor written;              // the cursor after the last record written
    bool weak = false;              // weak pairs treated (option on and at least one)
    std::vector<std::int16_t> wdom; // weak domains, ncf x nval (only with weak pairs)
    std::vector<std::int16_t> nwdom; // their sizes, nval
    std::vector<std::int32_t> nbins_a, nbins_b; // the two nbins tables for the iterations
    std::int64_t ndiag = 0;         // overlap diagonalisations so far
    double tdiag = 0.0;             // their CPU seconds
    double cpu_projection_end = 0.0;  // clocks at the end of the projection phase
    double wall_projection_end = 0.0;
};

} // namespace zam
