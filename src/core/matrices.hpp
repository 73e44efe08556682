// Named matrices: blocks of the work array known by an 8-character name, with
// a shape and dimensions. This header owns the table of named matrices (an
// ordered stack of at most 200 entries, with up to 20 markers) and the
// element access, filling, printing and record I/O by name. The algebra
// between named matrices lives in core/matrix_ops.hpp.
//
// Shapes and storage (positions 1-based within a matrix's block):
//   v  vector              element i at i
//   q  square, full        (i,j) at (j-1)*rows + i
//   s  symmetric, packed   {i,j}, i <= j, at j(j-1)/2 + i (upper triangle by
//                          columns = lower triangle by rows)
//   a  antisymmetric, packed, same positions; in the algebra the stored value
//                          is (i,j) of the upper triangle, (j,i) its negative
//   r  rectangular, full   (i,j) at (j-1)*rows + i
//   d  diagonal            (i,i) at i
//
// Names are cut or blank-padded to 8 characters and compared exactly; a
// lookup takes the last entry of that name. Every failure ends the run
// through fatalerr.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t max_matrices = 200;
inline constexpr std::int64_t max_matrix_markers = 20;

// The shape codes are part of the interface (matinfo, error reports).
enum class MatShape : std::int32_t { v = 1, q = 2, s = 3, a = 4, r = 5, d = 6 };

struct MatEntry {
    std::array<char, 8> name{};     // blank-padded
    MatShape shape = MatShape::v;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::int64_t address = 0;       // 1-based word index of the first value
    std::int64_t count = 0;         // words of storage (for matdef: the block reserved)
    bool owns = false;              // set when matdef reserved the block
};

// The table of named matrices (module-wide): entries 1..count live in
// entry[0..count-1]; marker[k-1] holds the count when marker k was set.
struct MatrixTable {
    std::array<MatEntry, max_matrices> entry{};
    std::int64_t count = 0;
    std::array<std::int64_t, max_matrix_markers> marker{};
    std::int64_t nmarker = 0;
};

MatrixTable& matrix_table();

struct MatInfo {
    MatShape shape;
    std::int64_t rows;
    std::int64_t columns;
    std::int64_t address;
    std::int64_t count;
};

// ---- table -----------------------------------------------------------------

void matdef(std::string_view name, std::string_view shape, std::int64_t rows, std::int64_t columns);
void matconn(std::string_view name, std::string_view shape, std::int64_t rows, std::int64_t columns,
             std::int64_t address);
void matsub(std::string_view newname, std::string_view parent, std::int64_t first, std::int64_t last);
void matredef(std::string_view oldname, std::string_view newname, std::string_view shape, std::int64_t rows,
              std::int64_t columns);
void matrem(std::string_view name);
void matrem2(std::string_view name);
void matmark();
void matremark();
void matreset();
// Index of the named matrix (1-based); a missing name is fatal.
std::int64_t matchec(std::string_view name);
// Index of the named matrix, 0 when there is none.
std::int64_t matfind(std::string_view name);
MatInfo matinfo(std::string_view name);
// Word address of the named matrix, -1 when there is none.
std::int64_t mataddr(std::string_view name);

// ---- elements, filling, printing, records ----------------------------------

// matput/matget: for `a` the stored value at m(m-1)/2 + l (m = max, l = min)
// is read as element (m,l); (l,m) is its negative. For `v` and `d` j is not
// used.
void matput(std::string_view name, std::int64_t i, std::int64_t j, double value);
double matget(std::string_view name, std::int64_t i, std::int64_t j);
void matzero(std::string_view name);
// n must equal the element count of the matrix.
void matto(std::string_view name, std::span<double> array, std::int64_t n);
void matfrom(std::string_view name, std::span<const double> array, std::int64_t n);
void matwrite(std::string_view name, std::int64_t tape, std::int64_t code, std::string_view record);
void matread(std::string_view name, std::int64_t tape, std::string_view record);
void matprint(std::string_view name, int unit);
double mattrace(std::string_view name);

namespace matdetail {

// Cut or blank-padded to 8 characters.
std::array<char, 8> name8(std::string_view name);
std::string_view name_text(const std::array<char, 8>& name);
// The entry of a defined matrix (1-based index).
MatEntry& entry(std::int64_t index);
// Lookup with the fatal "no such matrix " error under the given label.
MatEntry& lookup(std::string_view name, std::string_view label = "matchec");
// Values the shape holds for its dimensions (what the algebra reads).
std::int64_t shape_values(const MatEntry& m);
// The first shape_values(m) words of the matrix's storage.
std::span<double> values(const MatEntry& m);
// Dimensions as the algebra sees them: q, s, a, d are rows x rows, v is
// rows x 1, r as kept. (A `q` laid over storage by matconn may carry a
// column count that its rows*rows values do not back.)
std::int64_t algebra_columns(const MatEntry& m);
// True when the storage of the two matrices shares a word.
bool overlaps(const MatEntry& x, const MatEntry& y);

} // namespace matdetail

} // namespace zam
