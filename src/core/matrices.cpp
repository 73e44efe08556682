// The table of named matrices and the routines that reach a named matrix's
// values by name: element access, zeroing, copying to and from plain arrays,
// printing and record I/O. Owns the module-wide MatrixTable.
//
// Indexes of table entries, matrix elements and packed positions are 1-based
// throughout this file, as in the storage rules of matrices.hpp.
#include "core/matrices.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zam {

// The table is built on the first call and lives until the program ends. All definitions, lookups
// and markers share this one object, and nothing here locks it.
MatrixTable& matrix_table()
{
    static MatrixTable table;
    return table;
}

namespace matdetail {

// Names are compared in this form: cut to eight characters or padded with blanks. "overlap12" and
// "overlap1" are therefore the same matrix, and "s" equals "s  ". Upper and lower case stay
// distinct.
std::array<char, 8> name8(std::string_view name)
{
    std::array<char, 8> key;
    key.fill(' ');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 8), key.begin());
    return key;
}

std::string_view name_text(const std::array<char, 8>& name) { return {name.data(), name.size()}; }

MatEntry& entry(std::int64_t index) { return matrix_table().entry[std::size_t(index - 1)]; }

// Every failure is fatal, so callers use the result without a test. The reference points into the
// table itself: a change made through it, as in matredef, changes the entry.
MatEntry& lookup(std::string_view name, std::string_view label)
{
    const std::int64_t index = matfind(name);
    if (index == 0)
        fatalerr_missing(1, label, "no such matrix " + std::string(name_text(name8(name))), 0, 0);
    return entry(index);
}

// Counts the values the present shape uses, which can be fewer than m.count, the words the entry
// was defined with. A q of order 4 has 16 words; redefined by matredef as an s of order 4 it has
// 10 values while m.count stays 16.
std::int64_t shape_values(const MatEntry& m)
{
    switch (m.shape) {
    case MatShape::v:
    case MatShape::d:
        return m.rows;
    case MatShape::q:
        return m.rows * m.rows;
    case MatShape::s:
    case MatShape::a:
        return m.rows * (m.rows + 1) / 2;
    case MatShape::r:
        return m.rows * m.columns;
    }
    return 0;
}

std::span<double> values(const MatEntry& m) { return work_span(m.address, shape_values(m)); }

// Works the column number out from the shape instead of trusting m.columns, because matconn stores
// its caller's column argument unchanged even where the shape implies another.
std::int64_t algebra_columns(const MatEntry& m)
{
    switch (m.shape) {
    case MatShape::v:
        return 1;
    case MatShape::r:
        return m.columns;
    default:
        return m.rows;
    }
}

bool overlaps(const MatEntry& x, const MatEntry& y)
{
    const std::int64_t nx = shape_values(x);
    const std::int64_t ny = shape_values(y);
    if (nx <= 0 || ny <= 0)
        return false;
    // Both ranges include their last word. Five values at address 10 fill 10 to 14, so a matrix at
    // 15 does not overlap them and one at 14 does.
    return x.address <= y.address + ny - 1 && y.address <= x.address + nx - 1;
}

} // namespace matdetail

using matdetail::entry;
using matdetail::lookup;
using matdetail::name8;
using matdetail::name_text;

namespace {

// Shape code of the first letter, 0 when it is none of v q s a r d.
int shape_code(std::string_view shape)
{
    if (shape.empty())
        return 0;
    switch (shape.front()) {
    case 'v': case 'V': return 1;
    case 'q': case 'Q': return 2;
    case 's': case 'S': return 3;
    case 'a': case 'A': return 4;
    case 'r': case 'R': return 5;
    case 'd': case 'D': return 6;
    default: return 0;
    }
}

// rows * columns, saturated: a product that does not fit is more storage than
// any work array holds, and getmem or the storage view reports it as such.
std::int64_t product(std::int64_t rows, std::int64_t columns)
{
    std::int64_t result = 0;
    if (__builtin_mul_overflow(rows, columns, &result))
        return std::numeric_limits<std::int64_t>::max();
    return result;
}

// Element count by the storage rules (matdef step 6, without normalisation).
std::int64_t storage_count(MatShape shape, std::int64_t rows, std::int64_t columns)
{
    switch (shape) {
    case MatShape::v:
    case MatShape::d:
        return rows;
    case MatShape::q:
        return product(rows, rows);
    case MatShape::s:
    case MatShape::a: {
        // The packed triangle of order n takes n(n + 1)/2 words, 10 for order 4. A saturated
        // product is passed on unhalved, so that it still reads as too large for a work array.
        const std::int64_t square = product(rows, rows + 1);
        return square == std::numeric_limits<std::int64_t>::max() ? square : square / 2;
    }
    case MatShape::r:
        return product(rows, columns);
    }
    return 0;
}

// Columns kept for a shape (matdef step 6).
std::int64_t kept_columns(MatShape shape, std::int64_t rows, std::int64_t columns)
{
    switch (shape) {
    case MatShape::v:
        return 1;
    case MatShape::r:
        return columns;
    default:
        return rows;
    }
}

// The table has room for 200 entries; a further definition would write past
// it, so it is refused.
void check_room(std::string_view label, std::int64_t error_number)
{
    const MatrixTable& table = matrix_table();
    if (table.count >= max_matrices)
        fatalerr(error_number, label, "more than 200 matrices defined", table.count + 1, max_matrices);
}

// Takes the next slot without testing for room, so check_room must run before it. The slot may
// still hold an entry dropped earlier by lowering table.count; resetting it keeps old fields from
// showing through.
MatEntry& append(std::string_view name)
{
    MatrixTable& table = matrix_table();
    ++table.count;
    MatEntry& m = entry(table.count);
    m = MatEntry{};
    m.name = name8(name);
    return m;
}

} // namespace

// ---- table -----------------------------------------------------------------

void matdef(std::string_view name, std::string_view shape, std::int64_t rows, std::int64_t columns)
{
    if (rows < 1 || columns < 1)
        fatalerr(0, "matdef", "matrix dimension less than 1", rows, columns);
    int code = shape_code(shape);
    if (code == 0)
        fatalerr(1, "matdef", "matrix shape not v,q,s,a,r,d", rows, columns);
    if (matfind(name) != 0)
        fatalerr(2, "matdef", "name multiply defined " + std::string(name_text(name8(name))), rows, columns);
    check_room("matdef", 3);

    // A vector given as one row with several columns becomes a rectangle: v with 1 x 5 is stored
    // as r 1 x 5, since a v would keep only its row count of 1.
    if (code == 1 && rows == 1 && columns > 1)
        code = 5;
    // A rectangle with equal sides becomes a q, so r 3 x 3 and q 3 x 3 lead to the same entry.
    // matsub applies the same rule to its column ranges, while matconn and matredef keep the shape
    // they are given.
    if (code == 5 && rows == columns)
        code = 2;
    const auto kind = MatShape(code);
    const std::int64_t count = storage_count(kind, rows, columns);
    // Reserve before the entry is appended, so that a refused request leaves
    // the table as it was.
    const std::int64_t address = getmem(count);

    MatEntry& m = append(name);
    m.shape = kind;
    m.rows = rows;
    m.columns = kept_columns(kind, rows, columns);
    m.count = count;
    m.address = address;
    // Marks the words as taken from the pool for this entry, which makes matrem give them back
    // with retmem.
    m.owns = true;
}

// Gives a name to words that are already there: nothing is reserved and nothing is cleared. The
// entry does not own its storage, so matrem drops the name and leaves the pool alone.
void matconn(std::string_view name, std::string_view shape, std::int64_t rows, std::int64_t columns,
             std::int64_t address)
{
    const int code = shape_code(shape);
    if (code == 0)
        fatalerr(1, "matconn", "matrix shape not v,q,s,a,r,d", rows, columns);
    if (matfind(name) != 0)
        fatalerr(2, "matconn", "name multiply defined " + std::string(name_text(name8(name))), rows, columns);
    // Only a zero row count is named by the error; a negative one (or a
    // rectangle without columns) would give a negative element count that the
    // copies and products would take as a length, so it is refused the same way.
    if (rows < 1 || (code == 5 && columns < 1))
        fatalerr(3, "matconn", "null matrix defined", rows, columns);
    if (address < 1)
        fatalerr(4, "matconn", "negative start address", address, rows);
    check_room("matconn", 5);

    const auto kind = MatShape(code);
    MatEntry& m = append(name);
    m.shape = kind;
    m.rows = rows;
    m.columns = columns;
    m.address = address;
    m.count = storage_count(kind, rows, columns);
    m.owns = false;
}

// The new entry is a window onto the parent's words, not a copy: a value written through one name
// is seen through the other. It stands after its parent in the table, so matrem has to remove it
// before the parent.
void matsub(std::string_view newname, std::string_view parent, std::int64_t first, std::int64_t last)
{
    const MatEntry& p = lookup(parent);
    if (matfind(newname) != 0)
        fatalerr(2, "matsub", "new name already in use " + std::string(name_text(name8(newname))), first, first);
    // For v and d the range selects elements along the rows, for the other shapes it selects
    // columns.
    const bool linear = p.shape == MatShape::v || p.shape == MatShape::d;
    const std::int64_t extent = linear ? p.rows : p.columns;
    if (first < 0 || first > extent)
        fatalerr(3, "matsub", "dimension icol1 out if range", first, last);
    // A first of 0 asks for the whole extent, and the caller's last is then ignored.
    if (first == 0) {
        first = 1;
        last = extent;
    }
    if (last < first || last > extent)
        fatalerr(4, "matsub", "dimension icol2 out if range", first, last);
    const bool packed = p.shape == MatShape::s || p.shape == MatShape::a;
    // Packed storage runs row by row through the triangle, so only a leading block is one unbroken
    // run of words: order 3 is the first 6 words. A block starting further down would be scattered
    // among elements outside it.
    if (packed && first > 1)
        fatalerr(3, "matsub", "symmetric submatrix must begin at 1", first, last);
    check_room("matsub", 5);

    const MatEntry parent_entry = p;
    MatEntry& m = append(newname);
    m.owns = false;
    if (linear) {
        m.shape = parent_entry.shape;
        m.rows = last - first + 1;
        m.columns = parent_entry.shape == MatShape::v ? 1 : m.rows;
        m.address = parent_entry.address + first - 1;
        m.count = m.rows;
    } else if (packed) {
        m.shape = parent_entry.shape;
        m.rows = last;
        m.columns = last;
        m.address = parent_entry.address;
        m.count = last * (last + 1) / 2;
    } else {
        m.rows = parent_entry.rows;
        m.columns = last - first + 1;
        // Columns lie one after another, so a column range is contiguous. Columns 2 to 3 of a q of
        // order 4 at address 100 start at 100 + 4 * 1 = 104 and form an r of 4 x 2 with 8 words.
        m.address = parent_entry.address + parent_entry.rows * (first - 1);
        m.shape = m.rows == m.columns ? MatShape::q : MatShape::r;
        m.count = m.rows * m.columns;
    }
}

// Renames and reshapes an entry in place; the values stay where they are and are not rearranged
// for the new shape.
void matredef(std::string_view oldname, std::string_view newname, std::string_view shape, std::int64_t rows,
              std::int64_t columns)
{
    const int code = shape_code(shape);
    if (code == 0)
        fatalerr(1, "matredef", "matrix shape not v,q,s,a,r", rows, columns);
    MatEntry& m = lookup(oldname);
    // As in matconn: a negative row count (or a rectangle without columns)
    // would pass the size check below with a negative count.
    if (rows < 1 || (code == 5 && columns < 1))
        fatalerr(3, "matredef", "null matrix defined", rows, columns);
    const auto kind = MatShape(code);
    // The test is against the words of the definition, not those of the present shape. A q of
    // order 4 has 16 words, so an s of order 5 (15 words) fits and one of order 6 (21 words) is
    // refused.
    if (storage_count(kind, rows, columns) > m.count)
        fatalerr(4, "matredef", "matrix cannot be extended", rows, columns);
    // m.count is left as it was on purpose of two uses: matrem finds the last word of the storage
    // from it, and a later matredef may grow back up to it.
    m.name = name8(newname);
    m.shape = kind;
    m.rows = rows;
    m.columns = kept_columns(kind, rows, columns);
}

void matrem(std::string_view name)
{
    const std::int64_t index = matchec(name);
    MatrixTable& table = matrix_table();
    const MatEntry& m = entry(index);
    if (m.owns) {
        // The pool gives back its latest allocation, so the matrix must end exactly at the pool's
        // top. With address 101 and count 20 its last word is 120; a higher top means that
        // something was reserved afterwards, and retmem would release that instead.
        const std::int64_t last_word = m.address + m.count - 1;
        const std::int64_t pool_top = memstat().top;
        if (last_word != pool_top || index != table.count)
            fatalerr(2, "matrem", "there was a memory allocation later", last_word, pool_top);
        retmem(1);
    } else if (index != table.count) {
        fatalerr(3, "matrem", "only the last matrix can be removed", table.count, index);
    }
    --table.count;
}

// Drops the last entry without calling retmem, even when the entry owns its words. The storage
// stays reserved in the pool, unlike with matrem.
void matrem2(std::string_view name)
{
    const std::int64_t index = matchec(name);
    MatrixTable& table = matrix_table();
    if (index != table.count)
        fatalerr(3, "matrem", "only the last matrix can be removed", table.count, index);
    --table.count;
}

// Markers form a stack of table counts. With 3 entries at matmark and 2 defined afterwards,
// matremark sets the count from 5 back to 3 and takes the marker off, so nested pairs unwind from
// the inside out.
void matmark()
{
    MatrixTable& table = matrix_table();
    if (table.nmarker + 1 > max_matrix_markers)
        fatalerr(0, "matmark", "more than 20 matrix markers", table.nmarker + 1, max_matrix_markers);
    ++table.nmarker;
    table.marker[std::size_t(table.nmarker - 1)] = table.count;
}

void matremark()
{
    MatrixTable& table = matrix_table();
    if (table.nmarker < 1)
        fatalerr(0, "matremark", "no preceding matrix marker", table.nmarker, max_matrix_markers);
    // Only the table is cut back; the pool words of the dropped entries are not returned by this
    // routine.
    table.count = table.marker[std::size_t(table.nmarker - 1)];
    --table.nmarker;
}

// Empties the table and the marker stack by their counts alone. The pool is not touched, and old
// entries stay in their slots until append overwrites them.
void matreset()
{
    MatrixTable& table = matrix_table();
    table.count = 0;
    table.nmarker = 0;
}

std::int64_t matchec(std::string_view name)
{
    const std::int64_t index = matfind(name);
    if (index == 0)
        fatalerr(1, "matchec", "no such matrix " + std::string(name_text(name8(name))), 0, 0);
    return index;
}

std::int64_t matfind(std::string_view name)
{
    const std::array<char, 8> key = name8(name);
    const MatrixTable& table = matrix_table();
    // The search runs from the newest entry to the oldest, so if two entries carry the same name,
    // the later one is found. The result is a 1-based index, which leaves 0 free for "not found".
    for (std::int64_t index = table.count; index >= 1; --index)
        if (entry(index).name == key)
            return index;
    return 0;
}

MatInfo matinfo(std::string_view name)
{
    const MatEntry& m = lookup(name);
    // The caller gets copies of the fields, so what it holds does not follow a later matredef.
    return {m.shape, m.rows, m.columns, m.address, m.count};
}

std::int64_t mataddr(std::string_view name)
{
    // An unknown name is not fatal here, unlike in matinfo: it gives -1, which cannot be mistaken
    // for an address, since those start at 1.
    const std::int64_t index = matfind(name);
    return index == 0 ? -1 : entry(index).address;
}

// ---- elements ----------------------------------------------------------------

namespace {

// Storage position of element (i,j). The caller's indexes are checked: an
// element outside the matrix would be a word of some other block.
std::int64_t element_position(const MatEntry& m, std::int64_t i, std::int64_t j, std::string_view label)
{
    const bool linear = m.shape == MatShape::v || m.shape == MatShape::d;
    // For v and d only i is checked and used; j may hold anything.
    if (i < 1 || i > m.rows || (!linear && (j < 1 || j > matdetail::algebra_columns(m))))
        fatalerr(1, label, "element index out of range", i, j);
    switch (m.shape) {
    case MatShape::v:
    case MatShape::d:
        return i;
    case MatShape::q:
    case MatShape::r:
        // Column by column: element (2,3) of a matrix with 4 rows is at 2 * 4 + 2 = 10.
        return (j - 1) * m.rows + i;
    case MatShape::s:
    case MatShape::a: {
        // Ordering the indexes sends both triangles to the one that is stored: (3,2) and (2,3)
        // both give 3 * 2 / 2 + 2 = 5. The sign of an `a` is left to matput and matget.
        const std::int64_t high = std::max(i, j);
        const std::int64_t low = std::min(i, j);
        return high * (high - 1) / 2 + low;
    }
    }
    return 0;
}

} // namespace

void matput(std::string_view name, std::int64_t i, std::int64_t j, double value)
{
    const MatEntry& m = lookup(name);
    const std::int64_t position = element_position(m, i, j, "matput");
    // The stored value of an `a` is element (high,low); the upper element is
    // its negative.
    if (m.shape == MatShape::a && i < j)
        value = -value;
    matdetail::values(m)[std::size_t(position - 1)] = value;
}

double matget(std::string_view name, std::int64_t i, std::int64_t j)
{
    const MatEntry& m = lookup(name);
    const std::int64_t position = element_position(m, i, j, "matget");
    const double value = matdetail::values(m)[std::size_t(position - 1)];
    // Mirrors the sign change in matput: putting 5.0 at (1,2) of an `a` stores -5.0, which matget
    // returns as 5.0 for (1,2) and as -5.0 for (2,1). A diagonal value is passed through
    // unchanged.
    return m.shape == MatShape::a && i < j ? -value : value;
}

void matzero(std::string_view name)
{
    const MatEntry& m = lookup(name, "matzero");
    // Clears all the words of the definition, which after a shrinking matredef includes those
    // beyond the present shape.
    zerovec(work_span(m.address, m.count), m.count);
}

void matto(std::string_view name, std::span<double> array, std::int64_t n)
{
    const MatEntry& m = lookup(name);
    // n has to equal the storage count exactly, not the number of values in the present shape:
    // after a q of order 4 is redefined as an s of order 4, it is still 16.
    if (n != m.count)
        fatalerr(1, "matfrom", "matrix lengths should agree", n, m.count);
    copyvec(work_span(m.address, m.count), array, n);
}

void matfrom(std::string_view name, std::span<const double> array, std::int64_t n)
{
    const MatEntry& m = lookup(name);
    if (n != m.count)
        fatalerr(1, "matfrom", "matrix lengths should agree", n, m.count);
    copyvec(array, work_span(m.address, m.count), n);
}

void matwrite(std::string_view name, std::int64_t tape, std::int64_t code, std::string_view record)
{
    const MatEntry& m = lookup(name);
    // The length is the storage count, as in matread, so a matredef between writing and reading
    // does not change the number of words asked for.
    wri(work_span(m.address, m.count), m.count, tape, code, record);
}

void matread(std::string_view name, std::int64_t tape, std::string_view record)
{
    const MatEntry& m = lookup(name);
    rea(work_span(m.address, m.count), m.count, tape, record);
}

double mattrace(std::string_view name)
{
    const MatEntry& m = lookup(name);
    if (m.rows != m.columns)
        fatalerr(1, "mattrace", "matrix is not symmetrical", m.rows, m.columns);
    const std::int64_t n = m.rows;
    const std::span<const double> x = matdetail::values(m);
    double trace = 0.0;
    for (std::int64_t k = 1; k <= n; ++k) {
        // The diagonal lies at a different stride for each storage form. For order 3 it is at 1,
        // 2, 3 in a d, at 1, 3, 6 in a packed triangle and at 1, 5, 9 in a full square; a 1 x 1 v
        // also ends in the last case.
        std::int64_t position = 0;
        switch (m.shape) {
        case MatShape::d:
            position = k;
            break;
        case MatShape::s:
        case MatShape::a:
            position = k * (k + 1) / 2;
            break;
        default:
            position = (k - 1) * n + k;
            break;
        }
        trace += x[std::size_t(position - 1)];
    }
    return trace;
}

// ---- printing ----------------------------------------------------------------

namespace {

// The two formats belong together: header numbers end in columns 13, 28, 43, 58 and 73, and the
// value fields end in 20, 34, 48, 62 and 76, so each number stands over its own field. A change to
// one width needs the other format checked.
constexpr std::string_view header_format = "(9X,4(I4,11X),I4)";
constexpr std::string_view value_format = "(1X,I5,5F14.7)";

// A header line with the numbers first..last (at most five).
void print_header(int unit, std::int64_t first, std::int64_t last)
{
    std::vector<io::FmtValue> numbers;
    for (std::int64_t k = first; k <= last; ++k)
        numbers.emplace_back(k);
    for (const std::string& record : io::format_records(header_format, numbers))
        io::write_line(unit, record);
}

// A value line: the leading number and up to five values.
void print_values(int unit, std::int64_t lead, std::span<const double> group)
{
    std::vector<io::FmtValue> items{io::FmtValue(lead)};
    for (const double value : group)
        items.emplace_back(value);
    for (const std::string& record : io::format_records(value_format, items))
        io::write_line(unit, record);
}

} // namespace

void matprint(std::string_view name, int unit)
{
    const MatEntry& m = lookup(name);
    const std::span<const double> x = matdetail::values(m);
    io::writef(unit, "(1X,A8)", std::string(name_text(m.name)));
    const std::int64_t n = m.rows;
    switch (m.shape) {
    case MatShape::v:
    case MatShape::d:
    case MatShape::s:
    case MatShape::a: {
        // The second header always reads 6 to 10, whatever the order.
        print_header(unit, 1, std::min<std::int64_t>(n, 5));
        if (n > 5)
            print_header(unit, 6, 10);
        if (m.shape == MatShape::v || m.shape == MatShape::d) {
            // The leading number is the index of the first value on the line, so 7 values give a
            // line marked 1 with five values and a line marked 6 with two.
            for (std::int64_t first = 1; first <= n; first += 5) {
                const std::int64_t width = std::min<std::int64_t>(5, n - first + 1);
                print_values(unit, first, x.subspan(std::size_t(first - 1), std::size_t(width)));
            }
        } else {
            for (std::int64_t i = 1; i <= n; ++i) {
                // The words before row i are the i(i - 1)/2 of the shorter rows above it. Row 7
                // starts after 21 words and prints as two lines of five and two values, both
                // marked 7.
                const std::int64_t row_start = i * (i - 1) / 2;
                for (std::int64_t first = 1; first <= i; first += 5) {
                    const std::int64_t width = std::min<std::int64_t>(5, i - first + 1);
                    print_values(unit, i, x.subspan(std::size_t(row_start + first - 1), std::size_t(width)));
                }
            }
        }
        break;
    }
    case MatShape::q:
    case MatShape::r: {
        const std::int64_t columns = matdetail::algebra_columns(m);
        // The elements of one row lie n words apart, while print_values takes an unbroken span, so
        // each piece of a row is gathered here first.
        std::array<double, 5> row{};
        // Wide matrices are printed in blocks of up to five columns, each with its own header and
        // all the rows: 7 columns give a block for 1 to 5 and one for 6 to 7.
        for (std::int64_t first = 1; first <= columns; first += 5) {
            const std::int64_t last = std::min(columns, first + 4);
            print_header(unit, first, last);
            for (std::int64_t i = 1; i <= n; ++i) {
                std::size_t width = 0;
                for (std::int64_t j = first; j <= last; ++j)
                    row[width++] = x[std::size_t((j - 1) * n + i - 1)];
                print_values(unit, i, std::span<const double>(row.data(), width));
            }
        }
        break;
    }
    }
}

} // namespace zam
