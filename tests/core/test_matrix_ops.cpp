// Algebra of named matrices: copy and add between the six shapes, products
// with transposition, accumulation and aliased results, similarity
// transformation, the trace of a product, transposition, and the
// eigenvalue and inverse fronts. Products and traces are checked against a
// dense reference formed in the test from what each shape stands for.
#include "core/matrix_ops.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include "fatal_matcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using zam::MatShape;

using zamtest::fatal_pattern;
using zamtest::regex_quote;

// The number of values comes from matinfo and the order is that of storage, so a 3x3 `s` or `a`
// gives its 6 packed values, a `d` or `v` of order 3 gives 3 and a `q` gives 9. Comparing this
// vector tests the stored form itself, where meaning() tests the matrix it stands for.
std::vector<double> stored(std::string_view name)
{
    const zam::MatInfo info = zam::matinfo(name);
    std::vector<double> values(std::size_t(info.count));
    zam::matto(name, values, info.count);
    return values;
}

// The vector's own length is passed as the count, so the caller must supply the values in storage
// order: full columns for `q` and `r`, the upper triangle packed column by column for `s` and `a`,
// the diagonal alone for `d`.
void store(std::string_view name, const std::vector<double>& values)
{
    zam::matfrom(name, values, std::int64_t(values.size()));
}

// Values follow the storage order of the shape and not the rows as read: {1, 2, 3, 4} for a 2x2
// `q` makes rows (1 3) and (2 4).
void define(std::string_view name, const char* shape, std::int64_t rows, std::int64_t columns,
            const std::vector<double>& values)
{
    zam::matdef(name, shape, rows, columns);
    store(name, values);
}

// A dense matrix, element (i,j) 1-based, column by column.
struct Dense {
    std::int64_t rows = 0, columns = 0;
    std::vector<double> x;
    // Starting from zeros matters to meaning(), which writes just the diagonal of a `d` and relies
    // on the rest being 0.
    Dense(std::int64_t r, std::int64_t c) : rows(r), columns(c), x(std::size_t(r * c), 0.0) {}
    // With 3 rows, element (2,3) lies at (3-1)*3 + 2-1 = 7. The indices are not range-checked per
    // dimension, so a wrong row index would quietly reach into a neighbouring column.
    double& operator()(std::int64_t i, std::int64_t j) { return x[std::size_t((j - 1) * rows + i - 1)]; }
    double operator()(std::int64_t i, std::int64_t j) const { return x[std::size_t((j - 1) * rows + i - 1)]; }
};

// What a matrix of each shape stands for in the algebra: `s` symmetric, `a`
// upper triangle as stored and lower triangle negated, `d` zero off the
// diagonal.
Dense meaning(std::string_view name)
{
    // Reads the stored values once and expands them, so the result is an independent copy. Taken
    // before an operation, it keeps the operand's old value even if the operation overwrites that
    // matrix.
    const zam::MatInfo info = zam::matinfo(name);
    const std::vector<double> x = stored(name);
    const std::int64_t n = info.rows;
    switch (info.shape) {
    case MatShape::s:
    case MatShape::a: {
        Dense m(n, n);
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 1; i <= j; ++i) {
                // Packed index of the upper triangle: (2,3) gives 3*2/2 + 2-1 = 4, the fifth
                // stored value.
                const double p = x[std::size_t(j * (j - 1) / 2 + i - 1)];
                m(i, j) = p;
                // The diagonal is left out of the mirroring, since for an `a` the second
                // assignment would negate the value just set.
                if (i != j)
                    m(j, i) = info.shape == MatShape::s ? p : -p;
            }
        return m;
    }
    case MatShape::d: {
        Dense m(n, n);
        for (std::int64_t i = 1; i <= n; ++i)
            m(i, i) = x[std::size_t(i - 1)];
        return m;
    }
    default: {
        // A vector is taken as one column whatever its column count says; the conversion table
        // below defines `v` with 3 columns and still stores 3 values.
        const std::int64_t columns = info.shape == MatShape::v ? 1 : info.columns;
        Dense m(n, columns);
        m.x.assign(x.begin(), x.begin() + n * columns);
        return m;
    }
    }
}

// The part of a dense matrix that a result of the given shape can hold.
Dense project(const Dense& z, MatShape shape)
{
    // Reads go to z and writes to the copy, so (i,j) and (j,i) are both formed from the old pair.
    // With 2 at (1,2) and 4 at (2,1), `s` gives 3 in both places and `a` gives -1 and 1. The `s`
    // and `a` cases need a square z, because they read z(j,i); other shapes come back unchanged.
    Dense m = z;
    for (std::int64_t j = 1; j <= z.columns; ++j)
        for (std::int64_t i = 1; i <= z.rows; ++i) {
            if (shape == MatShape::s)
                m(i, j) = 0.5 * (z(i, j) + z(j, i));
            else if (shape == MatShape::a)
                m(i, j) = 0.5 * (z(i, j) - z(j, i));
            else if (shape == MatShape::d && i != j)
                m(i, j) = 0.0;
        }
    return m;
}

// The result swaps the dimensions, so this works for rectangles too, and being a new object it may
// replace its argument in an expression.
Dense transpose(const Dense& m)
{
    Dense t(m.columns, m.rows);
    for (std::int64_t j = 1; j <= m.columns; ++j)
        for (std::int64_t i = 1; i <= m.rows; ++i)
            t(j, i) = m(i, j);
    return t;
}

Dense multiply(const Dense& a, const Dense& b)
{
    Dense c(a.rows, b.columns);
    for (std::int64_t i = 1; i <= a.rows; ++i)
        for (std::int64_t j = 1; j <= b.columns; ++j) {
            double sum = 0.0;
            for (std::int64_t k = 1; k <= a.columns; ++k)
                sum += a(i, k) * b(k, j);
            c(i, j) = sum;
        }
    return c;
}

void expect_near(const Dense& got, const Dense& want, double tolerance = 1e-12)
{
    // The dimension checks are ASSERTs because the loops below index both matrices with got's
    // bounds. A failure leaves just this helper, and the calling test runs on.
    ASSERT_EQ(got.rows, want.rows);
    ASSERT_EQ(got.columns, want.columns);
    // A tolerance of 0.0 demands equal values, which callers use where the arithmetic only moves
    // numbers or forms exact halves and sums.
    for (std::int64_t j = 1; j <= got.columns; ++j)
        for (std::int64_t i = 1; i <= got.rows; ++i)
            EXPECT_NEAR(got(i, j), want(i, j), tolerance) << "element (" << i << "," << j << ")";
}

// Values that make every product distinct; an `a` gets a zero diagonal and a
// `d` only its n values.
void fill(std::string_view name, double seed)
{
    const zam::MatInfo info = zam::matinfo(name);
    std::vector<double> values(std::size_t(info.count));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = std::sin(seed * double(k + 1) + 0.3 * seed) * (1.0 + 0.1 * double(k));
    // Packed diagonal positions are i(i+1)/2 - 1, that is 0, 2 and 5 for order 3. They are zeroed
    // because meaning() keeps a stored diagonal while project() to `a` yields 0 there; with zeros
    // the two agree.
    if (info.shape == MatShape::a)
        for (std::int64_t i = 1; i <= info.rows; ++i)
            values[std::size_t(i * (i + 1) / 2 - 1)] = 0.0;
    store(name, values);
}

class MatrixOps : public testing::Test {
protected:
    // Runs before each test, so the short names used throughout can be defined afresh and one
    // test's matrices do not reach the next.
    void SetUp() override
    {
        zam::initvals();
        zam::allocmem(200000);
        zam::matreset();
    }
};

using MatrixOpsDeathTest = MatrixOps;

// The table and the pool as they stand; an operation must leave both as it
// found them (no temporary left behind).
struct Snapshot {
    // The members are read when the object is constructed, so a Snapshot has to be declared after
    // the test has defined its matrices and before the operation. A matrix defined later counts as
    // a change unless it is removed before the comparison.
    std::int64_t count = zam::matrix_table().count;
    std::int64_t requests = zam::memstat().requests;
    std::int64_t top = zam::memstat().top;
    void expect_unchanged() const
    {
        EXPECT_EQ(zam::matrix_table().count, count);
        EXPECT_EQ(zam::memstat().requests, requests);
        EXPECT_EQ(zam::memstat().top, top);
    }
};

// ---- copy and add between shapes -------------------------------------------------

// Order-3 sources: Q(i,j) = 3(i-1) + j, i.e. rows (1 2 3) (4 5 6) (7 8 9);
// packed 1..6 for `s` and `a`; 1 2 3 for `v` and `d`.
const std::vector<double> square_source{1, 4, 7, 2, 5, 8, 3, 6, 9};
// As upper triangle by columns this is (1,1)=1, (1,2)=2, (2,2)=3, (1,3)=4, (2,3)=5, (3,3)=6. The
// diagonal is deliberately nonzero for `a` as well, which makes the treatment of its diagonal
// visible.
const std::vector<double> packed_source{1, 2, 3, 4, 5, 6};
const std::vector<double> linear_source{1, 2, 3};

TEST_F(MatrixOps, ConversionsBetweenShapes)
{
    struct Case {
        const char* source;
        const char* target;
        // 1 copies, 2 adds and 3 adds f times the source: `v` to `d` with op 3 and f = 2 turns 10
        // into 10 + 2*1 = 12. The rows with op 1 or 2 carry f = 0, and their results do not depend
        // on it.
        int op;
        double f;
        std::vector<double> before; // target's stored values before
        std::vector<double> after;
    };
    // The old values differ from those of the sources, so an element that has to stay as it was
    // can be told from one that was set, such as the 12, 13 and 14 left by `v` to `q`.
    const std::vector<double> square_before{11, 12, 13, 14, 15, 16, 17, 18, 19};
    const std::vector<double> packed_before{11, 12, 13, 14, 15, 16};
    const Case cases[] = {
        {"v", "d", 1, 0, {10, 20, 30}, {1, 2, 3}},
        {"d", "v", 2, 0, {10, 20, 30}, {11, 22, 33}},
        {"v", "d", 3, 2, {10, 20, 30}, {12, 24, 36}},
        // a linear source sets the diagonal only
        {"v", "q", 1, 0, square_before, {1, 12, 13, 14, 2, 16, 17, 18, 3}},
        {"d", "s", 2, 0, packed_before, {12, 12, 15, 14, 15, 19}},
        {"q", "d", 1, 0, {0, 0, 0}, {1, 5, 9}},
        {"q", "v", 3, -1, {10, 20, 30}, {9, 15, 21}},
        // symmetric part (1,2)=(2+4)/2, (1,3)=(3+7)/2, (2,3)=(6+8)/2
        {"q", "s", 1, 0, packed_before, {1, 3, 5, 5, 7, 9}},
        {"q", "a", 1, 0, packed_before, {0, -1, 0, -2, -1, 0}},
        {"q", "a", 2, 0, packed_before, {11, 11, 13, 12, 14, 16}},
        {"s", "d", 1, 0, {0, 0, 0}, {1, 3, 6}},
        {"s", "q", 1, 0, square_before, {1, 2, 4, 2, 3, 5, 4, 5, 6}},
        // adding: the diagonal once, the off-diagonal values to both mirrors
        {"s", "q", 2, 0, square_before, {12, 14, 17, 16, 18, 21, 21, 23, 25}},
        // the mirror is set second, so the diagonal ends negated
        {"a", "q", 1, 0, square_before, {-1, -2, -4, 2, -3, -5, 4, 5, -6}},
        // adding, the two contributions to a diagonal element cancel
        {"a", "q", 2, 0, square_before, {11, 10, 9, 16, 15, 11, 21, 23, 19}},
        {"a", "q", 3, 2, square_before, {11, 8, 5, 18, 15, 6, 25, 28, 19}},
        {"s", "s", 3, 0.5, packed_before, {11.5, 13, 14.5, 16, 17.5, 19}},
        {"q", "q", 2, 0, square_before, {12, 16, 20, 16, 20, 24, 20, 24, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.target + " op " + std::to_string(c.op));
        // Table and pool are set up anew for each row, as the same names return with other shapes.
        zam::matreset();
        zam::allocmem(1000);
        // The prefixes keep the two names apart when source and target have the same shape.
        const std::string source = std::string("src") + c.source;
        const std::string target = std::string("dst") + c.target;
        const std::string_view shape = c.source;
        const std::vector<double>& values = shape == "q" ? square_source
                                            : (shape == "s" || shape == "a") ? packed_source
                                                                             : linear_source;
        define(source, c.source, 3, 3, values);
        define(target, c.target, 3, 3, c.before);
        zam::matmanip(source, target, c.op, c.f);
        // Exact comparison is possible because the values are small integers and halves, which a
        // double holds without rounding.
        EXPECT_EQ(stored(target), c.after);
        // The source must come out untouched, whichever operation was applied to the target.
        EXPECT_EQ(stored(source), values);
    }
}

TEST_F(MatrixOps, FrontsAndScaling)
{
    define("q", "q", 2, 2, {1, 2, 3, 4});
    define("s", "s", 2, 2, {0, 0, 0});
    // The off-diagonal value is (2+3)/2 = 2.5. Each later step builds on the `s` left by the one
    // before, so the order of these calls is part of the expected values.
    zam::matcopy("q", "s");
    EXPECT_EQ(stored("s"), (std::vector<double>{1, 2.5, 4}));
    zam::matadd("q", "s");
    EXPECT_EQ(stored("s"), (std::vector<double>{2, 5, 8}));
    zam::mataddf("q", 0.0, "s");
    EXPECT_EQ(stored("s"), (std::vector<double>{2, 5, 8}));
    // 2 - 2*1, 5 - 2*2.5 and 8 - 2*4 are all exactly 0, which undoes the copy and the add.
    zam::mataddf("q", -2.0, "s");
    EXPECT_EQ(stored("s"), (std::vector<double>{0, 0, 0}));
    define("a", "a", 3, 3, {1, 2, 3, 4, 5, 6});
    // Scaling works on the stored values, including the diagonal of an `a`.
    zam::matscal("a", -1.0);
    EXPECT_EQ(stored("a"), (std::vector<double>{-1, -2, -3, -4, -5, -6}));
}

TEST_F(MatrixOps, RoundTripsThroughPackedShapes)
{
    define("q", "q", 3, 3, square_source);
    zam::matdef("s", "s", 3, 3);
    zam::matdef("a", "a", 3, 3);
    zam::matdef("back", "q", 3, 3);
    // Going through `s` keeps the symmetric part and going through `a` the antisymmetric part.
    // `back` serves both trips, since a copy into a `q` from a packed source sets all of its
    // elements.
    zam::matcopy("q", "s");
    zam::matcopy("s", "back");
    const Dense q = meaning("q");
    expect_near(meaning("back"), project(q, MatShape::s), 0.0);
    zam::matcopy("q", "a");
    zam::matcopy("a", "back");
    expect_near(meaning("back"), project(q, MatShape::a), 0.0);
    // The copy from `a` negates the diagonal, so these may be negative zeros; they compare equal
    // to 0.0.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(zam::matget("back", i, i), 0.0);
}

TEST_F(MatrixOps, OverlappingTargetReadsTheSourceFirst)
{
    // A packed target laid over the square source's own storage: the
    // conversion must see the source as it was.
    define("q", "q", 3, 3, square_source);
    // Six packed values starting one element in cover the second to seventh of the nine values of
    // q. If the conversion wrote while reading, the first result, 1, would replace Q(2,1) = 4, and
    // the next would become (2+1)/2 = 1.5 instead of 3.
    zam::matconn("over", "s", 3, 3, zam::mataddr("q") + 1);
    // Taken after matconn because the overlay is itself an entry in the table.
    const Snapshot before;
    zam::matcopy("q", "over");
    // Elements outside the overlay, the first and the last two, must keep their source values 1, 6
    // and 9.
    std::vector<double> expected = square_source;
    const std::vector<double> symmetric{1, 3, 5, 5, 7, 9};
    std::copy(symmetric.begin(), symmetric.end(), expected.begin() + 1);
    EXPECT_EQ(stored("q"), expected);
    before.expect_unchanged();
}

TEST_F(MatrixOpsDeathTest, RefusedConversions)
{
    zam::matdef("v3", "v", 3, 1);
    zam::matdef("d3", "d", 3, 3);
    zam::matdef("q3", "q", 3, 3);
    zam::matdef("s3", "s", 3, 3);
    zam::matdef("a3", "a", 3, 3);
    zam::matdef("r32", "r", 3, 2);
    zam::matdef("r34", "r", 3, 4);
    zam::matdef("s4", "s", 4, 4);
    // The cases fix the order of the checks as well. `r32` to `s4` differs in rows and columns and
    // reports the rows. A column mismatch has its own code between two `r`, while `r32` to `q3`
    // and `d3` to `r32` are refused for their shapes.
    struct Case {
        const char* source;
        const char* target;
        int code;
        const char* message;
        // For code 1 these are the two row counts, for code 2 the two column counts; in the shape
        // refusals the second is the target's column count.
        std::int64_t n1, n2;
    };
    const Case cases[] = {
        {"q3", "s4", 1, "matrix rows do not match", 3, 4},
        {"r32", "s4", 1, "matrix rows do not match", 3, 4},
        {"r32", "r34", 2, "matrix columns do not match", 2, 4},
        {"v3", "a3", 3, "cannot copy linear to A or R", 3, 3},
        {"d3", "r32", 3, "cannot copy linear to A or R", 3, 2},
        {"q3", "r32", 6, "cannot copy Q to R", 3, 2},
        {"a3", "d3", 7, "copying A to D does not make sense", 3, 3},
        {"s3", "a3", 8, "Rectangular m. can be only copied to R", 3, 3},
        {"a3", "s3", 8, "Rectangular m. can be only copied to R", 3, 3},
        {"r32", "q3", 8, "Rectangular m. can be only copied to R", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.target);
        // The expected routine is matmanip although matcopy is called, because the front hands the
        // work on and the refusal comes from there.
        EXPECT_FATAL(zam::matcopy(c.source, c.target), c.code, "matmanip", c.message, c.n1, c.n2);
    }
    // Source and target are the same matrix here, so even the case without any conversion has to
    // reject the operation number.
    EXPECT_FATAL(zam::matmanip("q3", "q3", 4, 1.0), 1, "matmanip", "wrong operation", 4, 4);
    // Between different shapes an unknown operation is refused as well.
    EXPECT_FATAL(zam::matmanip("q3", "s3", 0, 1.0), 1, "matmanip", "wrong operation", 0, 0);
    EXPECT_FATAL(zam::matcopy("q3", "none"), 1, "matchec", "no such matrix none", 0, 0);
}

// ---- products ----------------------------------------------------------------------

struct ProductCase {
    // Dimensions are those of the matrices as defined, before any transposition: a 4x3 `a` with fa
    // = 't' acts as 3x4. An fa or fb of 'n' takes the operand as it is; fc is 'a' to add to the
    // result and 'n' to replace it.
    const char* a;
    std::int64_t arows, acols;
    char fa;
    const char* b;
    std::int64_t brows, bcols;
    char fb;
    const char* r;
    std::int64_t rrows, rcols;
    char fc;
};

// Found by googletest when it prints the parameter, so a failing case reads as "r3x4n * r4x2n ->
// r3x2n" and not as raw bytes. It has to stay in the namespace of ProductCase for that lookup.
std::ostream& operator<<(std::ostream& out, const ProductCase& c)
{
    return out << c.a << c.arows << "x" << c.acols << c.fa << " * " << c.b << c.brows << "x" << c.bcols << c.fb
               << " -> " << c.r << c.rrows << "x" << c.rcols << c.fc;
}

// The set-up comes from MatrixOps and GetParam from the second base.
class Products : public MatrixOps, public testing::WithParamInterface<ProductCase> {};

TEST_P(Products, MatchDenseReference)
{
    const ProductCase& c = GetParam();
    zam::matdef("A", c.a, c.arows, c.acols);
    zam::matdef("B", c.b, c.brows, c.bcols);
    zam::matdef("R", c.r, c.rrows, c.rcols);
    // Different seeds give the three matrices unrelated values. R is filled even when it will be
    // replaced, so that old contents surviving an 'n' product would show up.
    fill("A", 1.1);
    fill("B", 2.3);
    fill("R", 0.7);
    const Dense a = meaning("A");
    const Dense b = meaning("B");
    // Must be read before the product overwrites R; it is the term added in the accumulating
    // cases.
    const Dense r0 = meaning("R");
    const Snapshot before;

    zam::matmmul2("A", "B", "R", c.fa, c.fb, c.fc);

    Dense product = multiply(c.fa == 't' ? transpose(a) : a, c.fb == 't' ? transpose(b) : b);
    // The old R can be added before the projection because projecting is linear and leaves r0 as
    // it is: r0 already has the form of R's shape, with a zero diagonal for `a` thanks to fill().
    if (c.fc == 'a')
        for (std::size_t k = 0; k < product.x.size(); ++k)
            product.x[k] += r0.x[k];
    const MatShape rshape = zam::matinfo("R").shape;
    expect_near(meaning("R"), project(product, rshape));
    before.expect_unchanged();
    // The table must hold no entry of this name once the product is done. The unchanged count
    // alone would not tell which name was left.
    EXPECT_EQ(zam::matfind("MxQ27XZb"), 0);
}

// In every case the columns of the first factor, after transposition, equal the rows of the
// second. Where R is `s`, `a` or `d` the full product generally does not fit, and R receives the
// part project() keeps: even `s` times `s` is in general not symmetric, so its symmetric part is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Products,
    testing::Values(ProductCase{"r", 3, 4, 'n', "r", 4, 2, 'n', "r", 3, 2, 'n'},
                    ProductCase{"r", 4, 3, 't', "r", 4, 2, 'n', "r", 3, 2, 'n'},
                    ProductCase{"r", 3, 4, 'n', "r", 2, 4, 't', "r", 3, 2, 'a'},
                    ProductCase{"q", 3, 3, 't', "q", 3, 3, 't', "q", 3, 3, 'n'},
                    ProductCase{"s", 3, 3, 'n', "q", 3, 3, 'n', "q", 3, 3, 'n'},
                    ProductCase{"q", 3, 3, 'n', "s", 3, 3, 't', "q", 3, 3, 'a'},
                    ProductCase{"a", 3, 3, 'n', "q", 3, 3, 'n', "q", 3, 3, 'n'},
                    ProductCase{"q", 3, 3, 'n', "a", 3, 3, 't', "q", 3, 3, 'n'},
                    ProductCase{"s", 3, 3, 'n', "a", 3, 3, 'n', "r", 3, 3, 'a'},
                    ProductCase{"q", 3, 3, 'n', "q", 3, 3, 't', "s", 3, 3, 'n'},
                    ProductCase{"q", 3, 3, 'n', "q", 3, 3, 'n', "s", 3, 3, 'a'},
                    ProductCase{"q", 3, 3, 't', "q", 3, 3, 'n', "a", 3, 3, 'a'},
                    ProductCase{"r", 3, 4, 'n', "r", 4, 3, 'n', "d", 3, 3, 'n'},
                    ProductCase{"r", 3, 4, 'n', "r", 4, 3, 'n', "d", 3, 3, 'a'},
                    ProductCase{"d", 3, 3, 'n', "r", 3, 2, 'n', "r", 3, 2, 'n'},
                    ProductCase{"d", 3, 3, 't', "r", 2, 3, 't', "r", 3, 2, 'a'},
                    ProductCase{"r", 2, 3, 'n', "d", 3, 3, 'n', "r", 2, 3, 'n'},
                    ProductCase{"r", 3, 2, 't', "d", 3, 3, 'n', "r", 2, 3, 'a'},
                    ProductCase{"d", 3, 3, 'n', "s", 3, 3, 'n', "q", 3, 3, 'n'},
                    ProductCase{"a", 3, 3, 't', "d", 3, 3, 'n', "q", 3, 3, 'n'},
                    ProductCase{"d", 3, 3, 'n', "q", 3, 3, 'n', "d", 3, 3, 'n'},
                    ProductCase{"d", 3, 3, 'n', "d", 3, 3, 'n', "d", 3, 3, 'n'},
                    ProductCase{"d", 3, 3, 'n', "d", 3, 3, 'n', "d", 3, 3, 'a'},
                    ProductCase{"d", 3, 3, 'n', "d", 3, 3, 'n', "q", 3, 3, 'n'},
                    ProductCase{"d", 3, 3, 'n', "d", 3, 3, 'n', "q", 3, 3, 'a'},
                    ProductCase{"r", 3, 2, 'n', "v", 2, 1, 'n', "v", 3, 1, 'n'},
                    ProductCase{"v", 3, 1, 't', "r", 3, 2, 'n', "r", 1, 2, 'a'},
                    ProductCase{"s", 3, 3, 'n', "s", 3, 3, 'n', "s", 3, 3, 'n'}));

TEST_F(MatrixOps, TwoDiagonalsIntoSquareGiveExactZerosOffTheDiagonal)
{
    define("d1", "d", 3, 3, {1, 2, 3});
    define("d2", "d", 3, 3, {4, 5, 6});
    // NaN compares unequal to everything, itself included, so an element that was left unwritten,
    // or zeroed by multiplying the old content, would fail the comparison.
    define("R", "q", 3, 3, std::vector<double>(9, std::nan("")));
    zam::matmmult("d1", "d2", "R");
    EXPECT_EQ(stored("R"), (std::vector<double>{4, 0, 0, 0, 10, 0, 0, 0, 18}));
}

TEST_F(MatrixOps, ResultMayBeAnOperand)
{
    zam::matdef("A", "q", 3, 3);
    zam::matdef("B", "q", 3, 3);
    fill("A", 0.9);
    fill("B", 1.7);
    const Dense a = meaning("A");
    const Dense b = meaning("B");
    // Covers all three products below, so a temporary left by any of them is noticed at the end.
    const Snapshot before;

    zam::matmmult("A", "B", "A"); // A := A B
    expect_near(meaning("A"), multiply(a, b));
    // A holds the last result at this point; the original values go back so that the next
    // expectation can again be formed from `a`.
    store("A", a.x);
    zam::matmmul2("B", "A", "A", 'n', 't', 'n'); // A := B A^T
    expect_near(meaning("A"), multiply(b, transpose(a)));
    store("A", a.x);
    // Both factors and the result are one matrix, and its old value is needed three times: in each
    // factor and as the term added to.
    zam::matmmul2("A", "A", "A", 't', 'n', 'a'); // A := A + A^T A
    Dense expected = multiply(transpose(a), a);
    for (std::size_t k = 0; k < expected.x.size(); ++k)
        expected.x[k] += a.x[k];
    expect_near(meaning("A"), expected);
    before.expect_unchanged();
}

TEST_F(MatrixOps, DiagonalScalesInPlace)
{
    define("D", "d", 3, 3, {2, 3, 5});
    zam::matdef("B", "q", 3, 3);
    fill("B", 0.4);
    const Dense d = meaning("D");
    const Dense b = meaning("B");
    // A high-water mark keeps the peak, so it also reveals a temporary that was released again,
    // which Snapshot could not see.
    const std::int64_t high_water = zam::memstat().high_water;

    // Element (i,j) of D B is D(i) times B(i,j) alone. Each element depends on no other, so the
    // rows can be scaled by 2, 3 and 5 where they lie.
    zam::matmmult("D", "B", "B"); // rows scaled in place
    expect_near(meaning("B"), multiply(d, b));
    zam::matmmult("B", "D", "B"); // columns scaled in place
    expect_near(meaning("B"), multiply(multiply(d, b), d));
    EXPECT_EQ(zam::memstat().high_water, high_water); // no temporary was needed

    // Scaling the transpose of B into B itself cannot run in place.
    store("B", b.x);
    // Here element (i,j) needs B(j,i), which would already be overwritten for half of the pairs if
    // the work were done directly in B.
    zam::matmmul2("D", "B", "B", 'n', 't', 'n');
    expect_near(meaning("B"), multiply(d, transpose(b)));
}

TEST_F(MatrixOps, ResultOverlaidOnAnOperandUnderAnotherName)
{
    zam::matdef("A", "q", 3, 3);
    zam::matdef("B", "q", 3, 3);
    fill("A", 0.6);
    fill("B", 1.3);
    const Dense a = meaning("A");
    const Dense b = meaning("B");
    // The result shares B's storage but not its name, so comparing names would not detect the
    // overlap; the addresses have to be considered. The product is then read back through B.
    zam::matconn("alias", "q", 3, 3, zam::mataddr("B"));
    zam::matmmult("A", "B", "alias");
    expect_near(meaning("B"), multiply(a, b));
}

TEST_F(MatrixOpsDeathTest, ProductDimensionChecks)
{
    zam::matdef("A", "r", 3, 4);
    zam::matdef("B", "r", 4, 2);
    zam::matdef("R", "r", 3, 2);
    zam::matdef("R2", "r", 2, 2);
    zam::matdef("R3", "r", 3, 3);
    // The checks use the dimensions after transposition: B is 4x2, so its transpose has 2 rows
    // against the 4 columns of A. The next two calls multiply properly to 3x2 and fail on the rows
    // and then the columns of the result.
    EXPECT_FATAL(zam::matmmul2("A", "B", "R", 'n', 't', 'n'), 1, "matmmul2", "columns of a .ne. rows of b", 4, 2);
    EXPECT_FATAL(zam::matmmult("A", "B", "R2"), 2, "matmmul2", "rows of a .ne. rows of c", 3, 2);
    EXPECT_FATAL(zam::matmmult("A", "B", "R3"), 3, "matmmul2", "columns of b .ne.columns of c", 2, 3);
    EXPECT_FATAL(zam::matmmult("A", "none", "R"), 1, "matchec", "no such matrix none", 0, 0);
    // A vector result that is also an operand goes through a rectangular
    // temporary, which a vector cannot be copied into.
    zam::matdef("S", "q", 3, 3);
    zam::matdef("v", "v", 3, 1);
    // The dimensions fit, 3x3 times 3x1 into 3x1, so the product itself is accepted and the
    // refusal comes from matmanip when the temporary is copied back.
    EXPECT_FATAL(zam::matmmult("S", "v", "v"), 3, "matmanip", "cannot copy linear to A or R", 3, 1);
}

TEST_F(MatrixOps, SimilarityTransformation)
{
    zam::matdef("A", "s", 4, 4);
    zam::matdef("U", "r", 4, 2);
    zam::matdef("Rs", "s", 2, 2);
    zam::matdef("Rq", "q", 2, 2);
    fill("A", 0.8);
    fill("U", 1.9);
    // U^T A U is (2x4)(4x4)(4x2), hence 2x2. As A is symmetric the result is too, so `s` and `q`
    // can both hold it without loss.
    const Dense expected = multiply(multiply(transpose(meaning("U")), meaning("A")), meaning("U"));
    const Snapshot before;
    zam::matsimtr("A", "U", "Rs");
    zam::matsimtr("A", "U", "Rq");
    expect_near(meaning("Rs"), expected);
    expect_near(meaning("Rq"), expected);
    before.expect_unchanged();
}

TEST_F(MatrixOpsDeathTest, SimilarityTransformationChecks)
{
    zam::matdef("A", "r", 3, 4);
    zam::matdef("S", "s", 4, 4);
    zam::matdef("U", "r", 3, 2);
    zam::matdef("R", "q", 2, 2);
    EXPECT_FATAL(zam::matsimtr("A", "U", "R"), 1, "matsimtr", "only a square (or symmetric) matrix may be transformed",
                 3, 4);
    // S is square and passes the first check; the 3 columns of U^T then meet the 4 rows of S. The
    // numbers 3 and 4 in this order show that U^T A is the product formed first.
    EXPECT_FATAL(zam::matsimtr("S", "U", "R"), 1, "matmmul2", "columns of a .ne. rows of b", 3, 4);
}

// ---- trace of a product ------------------------------------------------------------

TEST_F(MatrixOps, TraceOfProductIsTheElementwiseSum)
{
    const char* shapes[] = {"q", "s", "a", "d"};
    for (const char* first : shapes)
        for (const char* second : shapes) {
            SCOPED_TRACE(std::string(first) + " . " + second);
            zam::matreset();
            zam::allocmem(1000);
            zam::matdef("A", first, 4, 4);
            zam::matdef("B", second, 4, 4);
            fill("A", 1.4);
            fill("B", 0.6);
            const Dense a = meaning("A");
            const Dense b = meaning("B");
            // The sum of A(i,j) B(i,j) is the trace of A^T B, which differs from that of A B when
            // a factor is not symmetric: for two `a` the sign is opposite. Summing over the
            // expanded matrices counts each packed off-diagonal value twice, once per triangle.
            double sum = 0.0;
            for (std::size_t k = 0; k < a.x.size(); ++k)
                sum += a.x[k] * b.x[k];
            const Snapshot before;
            EXPECT_NEAR(zam::matprodtr("A", "B"), sum, 1e-12);
            before.expect_unchanged();
        }
    // A symmetric times an antisymmetric matrix is exactly 0.
    zam::matreset();
    zam::matdef("S", "s", 4, 4);
    zam::matdef("N", "a", 4, 4);
    fill("S", 0.3);
    fill("N", 0.5);
    // The terms at (i,j) and (j,i) are equal with opposite sign and the diagonal of N is 0. Exact
    // equality rules out a small remainder from rounding.
    EXPECT_EQ(zam::matprodtr("S", "N"), 0.0);
    EXPECT_EQ(zam::matprodtr("N", "S"), 0.0);

    zam::matdef("R1", "r", 4, 2);
    zam::matdef("R2", "r", 4, 2);
    define("v1", "v", 3, 1, {1, 2, 3});
    define("v2", "v", 3, 1, {4, 5, 6});
    fill("R1", 0.2);
    fill("R2", 0.9);
    double sum = 0.0;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j)
            sum += zam::matget("R1", i, j) * zam::matget("R2", i, j);
    EXPECT_NEAR(zam::matprodtr("R1", "R2"), sum, 1e-12);
    // 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(zam::matprodtr("v1", "v2"), 32.0);
}

TEST_F(MatrixOpsDeathTest, TraceOfProductNeedsEqualDimensions)
{
    zam::matdef("S3", "s", 3, 3);
    zam::matdef("S4", "s", 4, 4);
    zam::matdef("R32", "r", 3, 2);
    EXPECT_FATAL(zam::matprodtr("S3", "S4"), 1, "matprodtr",
                 "multiplication is impossible or matrix is not symmetrical", 3, 4);
    // Both have 3 rows and differ in columns. The reported numbers are the row counts, so they
    // come out equal although the call is refused.
    EXPECT_FATAL(zam::matprodtr("S3", "R32"), 1, "matprodtr",
                 "multiplication is impossible or matrix is not symmetrical", 3, 3);
}

// ---- transposition -----------------------------------------------------------------

TEST_F(MatrixOpsDeathTest, TranspositionInPlace)
{
    define("q", "q", 3, 3, square_source);
    zam::matpose("q");
    EXPECT_EQ(stored("q"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    zam::matpose("q");
    EXPECT_EQ(stored("q"), square_source);

    define("a", "a", 3, 3, packed_source);
    zam::matpose("a");
    // In place, the transpose of an `a` is formed by negating all stored values, the diagonal too.
    // matpose2 into a `q` treats that diagonal differently, as the next test shows.
    EXPECT_EQ(stored("a"), (std::vector<double>{-1, -2, -3, -4, -5, -6}));
    zam::matpose("a");
    EXPECT_EQ(stored("a"), packed_source);

    define("s", "s", 3, 3, packed_source);
    define("v", "v", 3, 1, linear_source);
    define("d", "d", 3, 3, linear_source);
    // The stored values of `s` and `d` already describe their transpose, and a `v` stays as it is
    // and does not turn into a row.
    for (const char* name : {"s", "v", "d"}) {
        const std::vector<double> values = stored(name);
        zam::matpose(name);
        EXPECT_EQ(stored(name), values) << name;
    }
    zam::matdef("r", "r", 2, 3);
    // A 2x3 matrix would have to become 3x2, which the same table entry cannot describe without
    // changing its dimensions.
    EXPECT_FATAL(zam::matpose("r"), 2, "matpose", "rectangular matrix cannot be transposed in situ", 2, 3);
}

TEST_F(MatrixOps, TranspositionIntoAnotherMatrix)
{
    zam::matdef("r23", "r", 2, 3);
    zam::matdef("r32", "r", 3, 2);
    zam::matdef("back", "r", 2, 3);
    fill("r23", 0.5);
    zam::matpose2("r23", "r32", 'n');
    expect_near(meaning("r32"), transpose(meaning("r23")), 0.0);
    zam::matpose2("r32", "back", 'n');
    EXPECT_EQ(stored("back"), stored("r23"));
    // `back` already equals r23, so adding the transpose of r32 doubles it; x + x is exactly 2x,
    // which allows the exact comparison.
    zam::matpose2("r32", "back", 'a');
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(stored("back")[k], 2 * stored("r23")[k]);

    define("q", "q", 3, 3, square_source);
    const Dense q = meaning("q");
    zam::matdef("s", "s", 3, 3);
    zam::matdef("a", "a", 3, 3);
    zam::matdef("d", "d", 3, 3);
    // Transposition does not change the symmetric part, so q itself serves as the reference here.
    // For the `a` below the sign flips and the reference has to start from transpose(q).
    zam::matpose2("q", "s", 'n');
    expect_near(meaning("s"), project(q, MatShape::s), 0.0);
    zam::matpose2("q", "a", 'n');
    expect_near(meaning("a"), project(transpose(q), MatShape::a), 0.0);
    zam::matpose2("q", "d", 'n');
    EXPECT_EQ(stored("d"), (std::vector<double>{1, 5, 9}));

    // B := B + A^T leaves A alone.
    define("b", "q", 3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    zam::matpose2("q", "b", 'a');
    EXPECT_EQ(stored("b"), (std::vector<double>{11, 22, 33, 44, 55, 66, 77, 88, 99}));
    EXPECT_EQ(stored("q"), square_source);

    // The transpose of an `a`: off the diagonal -A(i,j), the packed diagonal
    // values as they are.
    define("n", "a", 3, 3, packed_source);
    zam::matdef("nq", "q", 3, 3);
    zam::matpose2("n", "nq", 'n');
    EXPECT_EQ(stored("nq"), (std::vector<double>{1, 2, 4, -2, 3, 5, -4, -5, 6}));
    // Adding doubles the off-diagonal values, 2 to 4 and -5 to -10, but the diagonal stays 1, 3,
    // 6, because an `a` contributes nothing there when added.
    zam::matpose2("n", "nq", 'a');
    EXPECT_EQ(stored("nq"), (std::vector<double>{1, 4, 8, -4, 3, 10, -8, -10, 6}));
}

TEST_F(MatrixOps, TransposeAddedToItself)
{
    define("q", "q", 3, 3, square_source);
    const Dense q = meaning("q");
    const Snapshot before;
    // Both elements of a pair need the other's old value. Adding one at a time would give 4+2 = 6
    // at (2,1) and then 2+6 = 8 at (1,2), where 6 is right.
    zam::matpose2("q", "q", 'a');
    Dense expected = transpose(q);
    for (std::size_t k = 0; k < expected.x.size(); ++k)
        expected.x[k] += q.x[k];
    expect_near(meaning("q"), expected, 0.0);
    zam::matpose2("q", "q", 'n');
    expect_near(meaning("q"), expected, 0.0); // symmetric now
    before.expect_unchanged();
}

TEST_F(MatrixOps, SquareRectangleLaidOverStorage)
{
    // Only matconn makes an `r` with equal rows and columns; its transpose
    // into itself and into packed or diagonal targets.
    const std::int64_t block = zam::getmem(4);
    // The matrix is laid over a block of 4 taken from the pool, enough for its 2x2 elements.
    zam::matconn("sq", "r", 2, 2, block);
    store("sq", {1, 3, 2, 4}); // rows (1 2) (3 4)
    zam::matpose2("sq", "sq", 'n');
    EXPECT_EQ(stored("sq"), (std::vector<double>{1, 2, 3, 4}));
    zam::matdef("s", "s", 2, 2);
    zam::matdef("d", "d", 2, 2);
    // sq was transposed in place just before and now has rows (1 3) and (2 4); the mean (3+2)/2 =
    // 2.5 is the same either way.
    zam::matpose2("sq", "s", 'n');
    EXPECT_EQ(stored("s"), (std::vector<double>{1, 2.5, 4}));
    store("d", {10, 20});
    zam::matpose2("sq", "d", 'a');
    EXPECT_EQ(stored("d"), (std::vector<double>{11, 24}));
}

TEST_F(MatrixOpsDeathTest, TranspositionChecks)
{
    zam::matdef("r23", "r", 2, 3);
    zam::matdef("r22", "r", 2, 2);
    zam::matdef("q2", "q", 2, 2);
    zam::matdef("r24", "r", 2, 4);
    zam::matdef("a2", "a", 2, 2);
    zam::matdef("d2", "d", 2, 2);
    // The target would have to be 3x2, so a rectangle cannot take its own transpose even though
    // the element count agrees.
    EXPECT_FATAL(zam::matpose2("r23", "r23", 'n'), 1, "matpose2", "dimensions do not match", 2, 3);
    EXPECT_FATAL(zam::matpose2("q2", "r24", 'n'), 6, "matmanip", "cannot copy Q to R", 2, 4);
    // With 'a' the same pair is refused by matpose and not by matmanip, and the numbers 2 and 4
    // are the target's: when adding, the target itself is transposed in place.
    EXPECT_FATAL(zam::matpose2("q2", "r24", 'a'), 2, "matpose", "rectangular matrix cannot be transposed in situ", 2,
                 4);
    EXPECT_FATAL(zam::matpose2("a2", "d2", 'n'), 7, "matmanip", "copying A to D does not make sense", 2, 2);
    EXPECT_FATAL(zam::matpose2("none", "q2", 'n'), 1, "matchec", "no such matrix none", 0, 0);
}

// ---- eigenvalues and inverse -------------------------------------------------------

TEST_F(MatrixOps, DiagonalisationOfSquareAndPackedMatrices)
{
    // Q and S are the same matrix, stored in full and packed: (1,1)=4, (1,2)=1, (2,2)=3, (1,3)=2,
    // (2,3)=0, (3,3)=1.
    define("Q", "q", 3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 1});
    define("S", "s", 3, 3, {4, 1, 3, 2, 0, 1});
    zam::matdef("e1", "d", 3, 3);
    zam::matdef("e2", "d", 3, 3);
    zam::matdef("V1", "q", 3, 3);
    zam::matdef("V2", "q", 3, 3);
    const Snapshot before;
    zam::matdiag("Q", "e1", "V1");
    zam::matdiag("S", "e2", "V2");
    before.expect_unchanged();
    EXPECT_EQ(zam::matfind("MX97sqWH"), 0);
    // Equal to the last bit, not merely close: storage form must not influence the computation,
    // including the sign of each eigenvector.
    EXPECT_EQ(stored("e1"), stored("e2"));
    EXPECT_EQ(stored("V1"), stored("V2"));

    const std::vector<double> e = stored("e1");
    // Ascending order, with a sum of 8.0 matching the trace 4+3+1. The tolerance is half a unit of
    // the sixth decimal, to which these are rounded.
    const double reference[] = {-0.068708, 2.722246, 5.346462};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(e[std::size_t(k)], reference[k], 5e-7);
    // A V = V diag(e) and V^T V = 1.
    const Dense a = meaning("Q");
    const Dense v = meaning("V1");
    const Dense av = multiply(a, v);
    const Dense vtv = multiply(transpose(v), v);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            // Column j of V belongs to eigenvalue j, so each column of A V is that column scaled
            // by e(j). This ties the order of the vectors to that of the values.
            EXPECT_NEAR(av(i, j), v(i, j) * e[std::size_t(j - 1)], 1e-12);
            EXPECT_NEAR(vtv(i, j), i == j ? 1.0 : 0.0, 1e-12);
        }
    // The input must survive, so the work cannot be done in Q's own storage.
    EXPECT_EQ(stored("Q"), (std::vector<double>{4, 1, 2, 1, 3, 0, 2, 0, 1}));
}

TEST_F(MatrixOpsDeathTest, DiagonalisationChecks)
{
    zam::matdef("R", "r", 3, 2);
    zam::matdef("S", "s", 3, 3);
    zam::matdef("S4", "s", 4, 4);
    zam::matdef("e", "d", 3, 3);
    zam::matdef("Eq", "q", 3, 3);
    zam::matdef("V", "q", 3, 3);
    // The first number goes with the shape, 5 for an `r` here and in the refusals of matinv, and
    // the second is the row count.
    EXPECT_FATAL(zam::matdiag("R", "e", "V"), 4, "matdiag", "this can diagonalize only a symmetric matrix", 5, 3);
    EXPECT_FATAL(zam::matdiag("S", "e", "S"), 5, "matdiag", "eigenvector matrix must be quadratic", 3, 3);
    EXPECT_FATAL(zam::matdiag("S", "Eq", "V"), 6, "matdiag", "eigenvalue matrix must be diagonal", 2, 3);
    EXPECT_FATAL(zam::matdiag("S4", "e", "V"), 7, "matdiag", "dimension mismatch", 4, 3);
    EXPECT_FATAL(zam::matdiag("S", "none", "V"), 1, "matchec", "no such matrix none", 0, 0);
}

TEST_F(MatrixOps, Inverse)
{
    define("D", "d", 2, 2, {2, 4});
    zam::matinv("D");
    EXPECT_EQ(stored("D"), (std::vector<double>{0.5, 0.25}));

    // D exists already and belongs to the baseline; Q, S, Z and P come later and are removed again
    // before the comparison.
    const Snapshot before;
    define("Q", "q", 3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 1});
    zam::matinv("Q");
    // The determinant is 4*3 - 1*1 + 2*(-6) = -1, so the inverse consists of integers. The `s`
    // below holds the same matrix and must give the packed form of the same result.
    const std::vector<double> inverse{-3, 1, 6, 1, 0, -2, 6, -2, -11};
    const std::vector<double> q = stored("Q");
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(q[k], inverse[k], 1e-12);

    define("S", "s", 3, 3, {4, 1, 3, 2, 0, 1});
    zam::matinv("S");
    const std::vector<double> packed_inverse{-3, 1, 0, 6, -2, -11};
    const std::vector<double> s = stored("S");
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(s[k], packed_inverse[k], 1e-12);

    // A zero on the diagonal does not make a matrix singular.
    define("Z", "q", 2, 2, {0, 3, 2, 1});
    // Z has rows (0 2) and (3 1) and determinant -6. Elimination starting from the leading 0 would
    // divide by zero, so the rows or columns must be taken in another order.
    zam::matinv("Z");
    const std::vector<double> z = stored("Z");
    const std::vector<double> z_inverse{-1.0 / 6, 0.5, 1.0 / 3, 0};
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(z[k], z_inverse[k], 1e-15);
    define("P", "s", 2, 2, {0, 2, 0});
    zam::matinv("P");
    EXPECT_EQ(stored("P"), (std::vector<double>{0, 0.5, 0}));

    // Removal runs in the reverse order of definition; table count, requests and top then have to
    // be back at the baseline.
    zam::matrem("P");
    zam::matrem("Z");
    zam::matrem("S");
    zam::matrem("Q");
    before.expect_unchanged();
}

TEST_F(MatrixOpsDeathTest, InverseRefusals)
{
    define("A", "a", 2, 2, {0, 1, 0});
    define("D", "d", 2, 2, {2, 0});
    define("Q", "q", 2, 2, {1, 2, 2, 4});
    zam::matdef("R", "r", 2, 3);
    // This matrix, rows (0 1) and (-1 0), has determinant 1 and would have an inverse, so the
    // refusal rests on the shape alone.
    EXPECT_FATAL(zam::matinv("A"), 2, "matinv", "an antisymmetric matrix cannot be inverted", 4, 2);
    EXPECT_FATAL(zam::matinv("D"), 2, "matinv", "matrix is singular", 2, 2);
    // The second column is twice the first, and 1*4 - 2*2 is exactly 0 in floating point, so the
    // refusal does not hang on a rounding remainder.
    EXPECT_FATAL(zam::matinv("Q"), 2, "matinv", "matrix is singular", 2, 2);
    EXPECT_FATAL(zam::matinv("R"), 2, "matinv", "matrix must be quadratic or (anti)symmetric", 5, 2);
}

} // namespace
