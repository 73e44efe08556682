// The amplitude store of the local MP2 iterations: where every pair's
// amplitude block lives (the vector `tful`, or, for the strong pairs in
// on-disk mode, one record per representative pair in the amplitude files
// `<scrf>.Tlm`, `<scrf>.Tlm.01`, ...), the offset table `TO`, the domain
// image lists `IMG`, the weak-domain orbital offsets, and the small kernels
// that move one pair's block between the store and a working matrix.
//
// Numbers are 1-based (pairs, orbitals, functions, slots); tables are
// column-major with the layouts of mp2/local/lmp2sym.hpp. Pair number p is
// a strong pair (1..nstrong, triangle order) or the weak pair nstrong + w.
// TO(p) is the 0-based offset of pair p's block in `tful`, kept at to[p-1].
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// ---- layout ---------------------------------------------------------------

struct TfulLayout {
    std::int64_t length = 0;      // L, elements of tful (the blocks plus one)
    std::int64_t weak_length = 0; // Lw, elements of the weak blocks (0 without weak pairs)
    std::int64_t formal = 0;      // F, elements of every block, images included
    std::int64_t listed = 0;      // entries of TO written
};

// Offsets of every pair's block. Strong pairs take n^2 (orbital domain of i
// for a diagonal pair, else the pair domain), weak pairs n_i n_j (weak
// domains); image pairs (UQ 0) take no space and get the current offset. In
// on-disk mode the weak pairs alone are laid out from 0 at TO(w). Listing
// at print level >= 3, storage lines at >= 2 when weak pairs are included.
TfulLayout tfulmap(std::int64_t nval, std::span<const std::int8_t> ns, std::span<const std::int16_t> nldom,
                   std::span<std::int32_t> to, std::int32_t iprint, std::span<const std::int32_t> uq,
                   std::span<const std::int16_t> npdom, std::span<const std::int16_t> nwdom,
                   std::span<const std::int16_t> w, bool weak, bool incore);

// Offsets of every orbital's weak-domain pseudo-canonical orbitals (n^2) and
// energies (n); off_orb has nval + 1 entries. Returns {sum n^2, sum n} and
// prints the average weak-domain size.
struct WeakOffsets {
    std::int64_t orbitals = 0;
    std::int64_t energies = 0;
};
WeakOffsets wdomoffs(std::int64_t nval, std::span<const std::int16_t> nwdom, std::span<std::int32_t> off_orb,
                     std::span<std::int32_t> off_eig, std::int64_t ncf, std::int64_t ncore);

// IMG(a, op, s) = |SymFunPr(op, f)| for function f at position a of the
// domain in slot s: s = i orbital domains, nval + d pair domains, nstrong + i
// weak domains (when weak). img has ld x nsym x (nstrong + nval) entries; a
// domain longer than ld ends the run.
void mkimglist(std::span<const std::int32_t> symfunpr, std::span<const std::int16_t> ldom,
               std::span<const std::int16_t> nldom, std::int64_t nval, std::int64_t ncf, std::span<std::int16_t> img,
               std::int64_t ld, std::int32_t nsym, std::span<const std::int16_t> npdom,
               std::span<const std::int16_t> pdom, std::span<const std::int16_t> wdom,
               std::span<const std::int16_t> nwdom, bool weak, std::span<const std::int8_t> ns,
               std::int32_t nstrong);

// ---- amplitude files ------------------------------------------------------

// The largest byte count of one amplitude file.
inline constexpr double amp_file_limit = 2147000000.0;
inline constexpr std::int64_t amp_max_files = 11;

// nT, and the file (from 0) and record (from 1) of every unique slot.
struct AmpFilePlan {
    std::int64_t nfiles = 0;
    std::int64_t per_file = 0;         // q
    std::vector<std::int32_t> file;    // by slot, from 0
    std::vector<std::int32_t> record;  // by slot, from 1
};
AmpFilePlan amp_file_plan(std::int64_t munik, std::int64_t record_bytes);

// Name of file k (from 0): <stem>.Tlm, then <stem>.Tlm.01, ...
std::string amp_path(const std::string& stem, std::int64_t k);

// Plans and opens the files on units t0, t0 + 1, ... (owner only, direct
// access, records of maxdom^2 reals), with the report lines; more than 11
// files end the run before any file is made. Units by slot in unit_of.
AmpFilePlan amp_open(std::int64_t munik, std::int64_t maxdom, int t0, std::vector<std::int32_t>& unit_of);
// Closes and removes every amplitude file (also done at the exit of the
// process whatever ends it).
void amp_remove();
// Paths of the open amplitude files.
std::vector<std::string> amp_open_paths();

// Reads a whole record (reclen reals) into the buffer and copies its first n
// values to the target; a missing record ends the run.
void rddirrec(std::span<double> target, std::span<double> buffer, std::int64_t n, std::int64_t reclen,
              std::int64_t record, int unit);
// Copies n values into the buffer and writes the whole buffer as the record.
void wrdirrec(std::span<const double> source, std::span<double> buffer, std::int64_t n, std::int64_t reclen,
              std::int64_t record, int unit);

// ---- block kernels -------------------------------------------------------

// tful(TO(p) + k) += r(k), k = 1..n (n = n^2 for a strong pair).
void tfuladd(std::span<double> tful, std::span<const double> r, std::int64_t p, std::int64_t n,
             std::span<const std::int32_t> to);
// t(1..n) = tful(TO(p) + 1 ..): gettij with n elements, gettsq with n*n.
void gettij(std::span<const double> tful, std::span<double> t, std::int64_t p, std::int64_t n,
            std::span<const std::int32_t> to);
void gettsq(std::span<const double> tful, std::span<double> t, std::int64_t p, std::int64_t n,
            std::span<const std::int32_t> to);
// 4 sum R(k) T(k) with T the block of p in tful (n_i n_j elements).
double rtdot4(std::span<const double> tful, std::span<const double> r, std::int64_t p, std::int64_t ni,
              std::int64_t nj, std::span<const std::int32_t> to);
// tful block of p += R (n elements).
void addrij(std::span<double> tful, std::span<const double> r, std::int64_t p, std::int64_t n,
            std::span<const std::int32_t> to);
// sum x(i) y(i), 0 when n < 1.
double vdot(std::span<const double> x, std::span<const double> y, std::int64_t n);
// X := X - X^T / 2 (n x n).
void subhtr(std::span<double> x, std::int64_t n);

// n_i, n_j and the list starts (i-1) rows + 1, (j-1) rows + 1.
struct PairDims {
    std::int64_t ni = 0, nj = 0, oi = 0, oj = 0;
};
PairDims pairdims(std::int64_t i, std::int64_t j, std::span<const std::int16_t> sizes, std::int64_t rows);

// Between a pair's domain basis and its pseudo-canonical basis orbi (a x b):
// rmoback R = orbi Rmo orbi^T (a x a); rijfwd Rmo = orbi^T R orbi (b x b).
// The square forms take a = b = n.
void rmoback(std::span<const double> orbi, std::span<const double> rmo, std::span<double> r, std::int64_t a,
             std::int64_t b);
void rijfwd(std::span<const double> orbi, std::span<const double> r, std::span<double> rmo, std::int64_t a,
            std::int64_t b);
void rmobacksq(std::span<const double> orbi, std::span<const double> rmo, std::span<double> r, std::int64_t n);
void rijfwdsq(std::span<const double> orbi, std::span<const double> r, std::span<double> rmo, std::int64_t n);
// R(j, i) := -R(j, i) / (e(j) + e(i) + shift); returns the largest |X|.
double tdenom(std::span<double> r, std::span<const double> x, std::int64_t n, std::span<const double> e,
              double shift);

} // namespace zam
