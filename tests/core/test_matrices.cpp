// Named-matrix table and the access by name: definition and its shape rules,
// overlays and sub-matrix views, redefinition, last-first removal against the
// pool, markers, lookups, the limits of the table; element access, filling,
// record I/O, printing and the trace.
#include "core/matrices.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"

#include "fatal_matcher.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zam::MatShape;

using zamtest::fatal_pattern;
using zamtest::regex_quote;

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_matrices", name, true);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies a matrix's whole storage block in storage order, so a packed shape comes back packed. The
// buffer is sized from the table's count because matto is fatal for a length that differs from it.
std::vector<double> stored(std::string_view name)
{
    const zam::MatInfo info = zam::matinfo(name);
    std::vector<double> values(std::size_t(info.count));
    zam::matto(name, values, info.count);
    return values;
}

// Starts each test with a newly allocated pool and an empty table. The tests rely on this when
// they expect the first definition at position 1 or a table count of 0 after their own removals.
class Matrices : public testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        zam::allocmem(200000);
        zam::matreset();
    }
};

using MatricesDeathTest = Matrices;

// ---- definition ----------------------------------------------------------------

TEST_F(Matrices, DefinitionNormalisesShapeAndReservesStorage)
{
    // A requested shape and size, followed by what the table should hold once matdef has
    // normalised them.
    struct Case {
        const char* shape;
        std::int64_t rows, columns;
        MatShape kept;
        std::int64_t kept_rows, kept_columns, count;
    };
    // The counts follow the kept shape: s of order 4 stores 4*5/2 = 10 values, a of order 3 stores
    // 3*4/2 = 6, and d of order 5 stores its 5 diagonal values.
    const Case cases[] = {
        {"v", 1, 5, MatShape::r, 1, 5, 5},   // a one-row vector is a rectangle
        {"r", 4, 4, MatShape::q, 4, 4, 16},  // a square rectangle is square
        {"v", 1, 4, MatShape::r, 1, 4, 4},
        {"q", 3, 7, MatShape::q, 3, 3, 9},   // columns ignored
        {"S", 4, 1, MatShape::s, 4, 4, 10},  // upper-case letter
        {"a", 3, 9, MatShape::a, 3, 3, 6},
        {"d", 5, 2, MatShape::d, 5, 5, 5},
        {"v", 6, 3, MatShape::v, 6, 1, 6},
        {"v", 1, 1, MatShape::v, 1, 1, 1},
        {"rect", 2, 3, MatShape::r, 2, 3, 6}, // only the first letter counts
    };
    // Addresses count from 1, so the first matrix begins one word above the current top. Each case
    // then moves the expectation on by its count: 5 words for m0 put m1 at the start plus 5, and
    // its 16 put m2 at the start plus 21. A gap or an overlap between two blocks fails here.
    std::int64_t expected_address = zam::memstat().top + 1;
    int k = 0;
    for (const Case& c : cases) {
        const std::string name = "m" + std::to_string(k++);
        SCOPED_TRACE(name);
        zam::matdef(name, c.shape, c.rows, c.columns);
        const zam::MatInfo info = zam::matinfo(name);
        EXPECT_EQ(info.shape, c.kept);
        EXPECT_EQ(info.rows, c.kept_rows);
        EXPECT_EQ(info.columns, c.kept_columns);
        EXPECT_EQ(info.count, c.count);
        EXPECT_EQ(info.address, expected_address);
        expected_address += c.count;
        EXPECT_EQ(zam::memstat().top, expected_address - 1);
    }
    EXPECT_EQ(zam::matrix_table().count, k);
}

TEST_F(MatricesDeathTest, DefinitionChecksDimensionThenShapeThenName)
{
    zam::matdef("fock", "s", 3, 3);
    // Each case also breaks every later rule, so the first failing check shows.
    EXPECT_FATAL(zam::matdef("fock", "x", 0, 3), 0, "matdef", "matrix dimension less than 1", 0, 3);
    // A zero column count is refused even for s, although a valid column count of an s matrix is
    // replaced by its row count.
    EXPECT_FATAL(zam::matdef("fock", "s", 3, 0), 0, "matdef", "matrix dimension less than 1", 3, 0);
    EXPECT_FATAL(zam::matdef("fock", "x", 3, 3), 1, "matdef", "matrix shape not v,q,s,a,r,d", 3, 3);
    EXPECT_FATAL(zam::matdef("fock", "", 3, 3), 1, "matdef", "matrix shape not v,q,s,a,r,d", 3, 3);
    EXPECT_FATAL(zam::matdef("fock", "q", 2, 2), 2, "matdef", "name multiply defined fock", 2, 2);
}

// Fills the pool to its last word, so that a request for a single word must fail. The second
// request is for 2^40 * 2^40 = 2^80 elements, a product that would leave 0 in the low 64 bits and
// look like a request that fits.
TEST_F(MatricesDeathTest, StorageThatDoesNotFitIsAPoolError)
{
    const std::int64_t free = zam::memstat().length - zam::memstat().top;
    zam::matdef("fits", "v", free, 1);
    EXPECT_EQ(zam::matinfo("fits").count, free);
    EXPECT_EXIT(zam::matdef("more", "v", 1, 1), testing::ExitedWithCode(zam::fatal_exit_status),
                "memory overflow request no\\., amount needed");
    // A product beyond any pool is refused the same way, not wrapped around.
    EXPECT_EXIT(zam::matdef("huge", "r", std::int64_t(1) << 40, std::int64_t(1) << 40),
                testing::ExitedWithCode(zam::fatal_exit_status), "memory overflow request no\\., amount needed");
}

// Eight characters of a name count: density1X and density1Y both find density1. Trailing blanks
// make no difference, but a leading blank does. matfind answers with the position in the table,
// counted from 1.
TEST_F(Matrices, NamesAreCutPaddedAndCaseSensitive)
{
    zam::matdef("density1X", "d", 2, 2);
    EXPECT_EQ(zam::matfind("density1"), 1);
    EXPECT_EQ(zam::matfind("density1Y"), 1);
    EXPECT_EQ(zam::matfind("Density1"), 0);
    zam::matdef("ab", "d", 2, 2);
    EXPECT_EQ(zam::matfind("ab      "), 2);
    EXPECT_EQ(zam::matfind(" ab"), 0);
}

TEST_F(Matrices, LookupsOfMissingNamesReportNothing)
{
    // The two lookups report a missing name differently: matfind gives 0, which is no valid
    // position, and mataddr gives -1.
    EXPECT_EQ(zam::matfind("none"), 0);
    EXPECT_EQ(zam::mataddr("none"), -1);
    zam::matdef("x", "v", 3, 1);
    EXPECT_EQ(zam::mataddr("x"), zam::matinfo("x").address);
}

// The table is empty, so the lookup is what fails in each call. The message carries the name
// matchec for all of them except matzero, which reports under its own name. For matsub the missing
// name is the parent, its second argument.
TEST_F(MatricesDeathTest, LookupsOfMissingNamesAreFatalWhereTheyMustExist)
{
    EXPECT_FATAL(zam::matchec("fock"), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matinfo("fock"), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matrem("fock"), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matrem2("fock"), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matredef("fock", "f2", "s", 2, 2), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matsub("f2", "fock", 1, 1), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matget("fock", 1, 1), 1, "matchec", "no such matrix fock", 0, 0);
    EXPECT_FATAL(zam::matzero("fock"), 1, "matzero", "no such matrix fock", 0, 0);
}

// ---- overlays and views --------------------------------------------------------

TEST_F(Matrices, ConnectionKeepsDimensionsAndReservesNothing)
{
    // Both overlays lie inside this block of 40 words: r44 covers offsets 0 to 15 and q35 offsets
    // 16 to 24.
    const std::int64_t block = zam::getmem(40);
    const zam::MemStat before = zam::memstat();
    zam::matconn("r44", "r", 4, 4, block);
    zam::matconn("q35", "q", 3, 5, block + 16);
    const zam::MatInfo r44 = zam::matinfo("r44");
    // matconn keeps what matdef would normalise: a 4 x 4 rectangle stays r, and a q given 5
    // columns keeps the 5, while its count is still 3 * 3 = 9.
    EXPECT_EQ(r44.shape, MatShape::r);
    EXPECT_EQ(r44.count, 16);
    EXPECT_EQ(r44.address, block);
    const zam::MatInfo q35 = zam::matinfo("q35");
    EXPECT_EQ(q35.shape, MatShape::q);
    EXPECT_EQ(q35.columns, 5);
    EXPECT_EQ(q35.count, 9);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().top, before.top);

    // Removing the overlay leaves the pool alone.
    zam::matrem("q35");
    EXPECT_EQ(zam::matfind("q35"), 0);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().top, before.top);
}

// The calls break several rules at once to fix the order of the checks: shape, then duplicate
// name, then dimensions, then start address. The address must be at least 1, so 0 is refused as
// well as a negative one.
TEST_F(MatricesDeathTest, ConnectionChecks)
{
    zam::matconn("old", "v", 3, 1, 1);
    EXPECT_FATAL(zam::matconn("old", "z", 0, 1, -5), 1, "matconn", "matrix shape not v,q,s,a,r,d", 0, 1);
    EXPECT_FATAL(zam::matconn("old", "v", 0, 1, -5), 2, "matconn", "name multiply defined old", 0, 1);
    EXPECT_FATAL(zam::matconn("new", "v", 0, 1, -5), 3, "matconn", "null matrix defined", 0, 1);
    EXPECT_FATAL(zam::matconn("new", "v", 3, 1, 0), 4, "matconn", "negative start address", 0, 3);
    // A negative row count would be a negative length for every later copy.
    EXPECT_FATAL(zam::matconn("new", "s", -4, 1, 1), 3, "matconn", "null matrix defined", -4, 1);
    EXPECT_FATAL(zam::matconn("new", "r", 4, -1, 1), 3, "matconn", "null matrix defined", 4, -1);
}

TEST_F(MatricesDeathTest, ConnectionBeyondTheWorkArrayIsNotReached)
{
    const std::int64_t length = zam::memstat().length;
    // Five of the ten words, length - 4 to length, lie inside the array and the other five beyond
    // it. matconn accepts this, and the error comes when matzero asks for the data.
    zam::matconn("tail", "v", 10, 1, length - 4);
    EXPECT_EXIT(zam::matzero("tail"), testing::ExitedWithCode(zam::fatal_exit_status), "view outside the work array");
}

// Views take a range of columns, or of elements for v and d, and point into the parent's storage.
// The offset is the number of stored values ahead of the range: columns 5 to 7 of r3x10 skip 4 * 3
// = 12 values and hold 9. Since that view is 3 x 3 its shape becomes q. For s13 the first three
// rows of the packed triangle are the first 6 values.
TEST_F(Matrices, SubMatrixViews)
{
    zam::matdef("vec6", "v", 6, 1);
    zam::matdef("r10x3", "r", 10, 3);
    zam::matdef("r3x10", "r", 3, 10);
    zam::matdef("sym5", "s", 5, 5);
    zam::matdef("dia4", "d", 4, 4);
    const zam::MemStat before = zam::memstat();
    struct Case {
        const char* view;
        const char* parent;
        std::int64_t first, last;
        MatShape shape;
        std::int64_t rows, columns, offset, count;
    };
    const Case cases[] = {
        {"v24", "vec6", 2, 4, MatShape::v, 3, 1, 1, 3},
        {"vall", "vec6", 0, 99, MatShape::v, 6, 1, 0, 6}, // first 0: the whole extent
        {"r23", "r10x3", 2, 3, MatShape::r, 10, 2, 10, 20},
        {"q57", "r3x10", 5, 7, MatShape::q, 3, 3, 12, 9},
        {"s13", "sym5", 1, 3, MatShape::s, 3, 3, 0, 6},
        {"d34", "dia4", 3, 4, MatShape::d, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        zam::matsub(c.view, c.parent, c.first, c.last);
        const zam::MatInfo info = zam::matinfo(c.view);
        EXPECT_EQ(info.shape, c.shape);
        EXPECT_EQ(info.rows, c.rows);
        EXPECT_EQ(info.columns, c.columns);
        EXPECT_EQ(info.address, zam::mataddr(c.parent) + c.offset);
        EXPECT_EQ(info.count, c.count);
    }
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().requests, before.requests);

    // A view shows the parent's values.
    zam::matput("r3x10", 2, 6, 7.5);
    // Column 6 of the parent is the second of columns 5 to 7, so the parent's (2,6) is the view's
    // (2,2).
    EXPECT_EQ(zam::matget("q57", 2, 2), 7.5);
}

TEST_F(MatricesDeathTest, SubMatrixChecks)
{
    zam::matdef("sym5", "s", 5, 5);
    zam::matdef("r3x4", "r", 3, 4);
    zam::matdef("used", "v", 2, 1);
    EXPECT_FATAL(zam::matsub("used", "r3x4", 1, 2), 2, "matsub", "new name already in use used", 1, 1);
    EXPECT_FATAL(zam::matsub("x", "r3x4", -1, 2), 3, "matsub", "dimension icol1 out if range", -1, 2);
    EXPECT_FATAL(zam::matsub("x", "r3x4", 5, 5), 3, "matsub", "dimension icol1 out if range", 5, 5);
    // Column 3 exists, so the first check passes and the second fails because the range would end
    // before it begins. The next call fails the same check from the other side, with column 5 of
    // 4.
    EXPECT_FATAL(zam::matsub("x", "r3x4", 3, 2), 4, "matsub", "dimension icol2 out if range", 3, 2);
    EXPECT_FATAL(zam::matsub("x", "r3x4", 2, 5), 4, "matsub", "dimension icol2 out if range", 2, 5);
    // In the packed triangle only the leading rows form a smaller triangle in consecutive words.
    // Rows 2 to 4 have elements of column 1 stored between their own, so no start address could
    // describe that view.
    EXPECT_FATAL(zam::matsub("x", "sym5", 2, 4), 3, "matsub", "symmetric submatrix must begin at 1", 2, 4);
}

TEST_F(MatricesDeathTest, RedefinitionRenamesWithinTheStorage)
{
    zam::matdef("fock", "q", 4, 4);
    const zam::MatInfo before = zam::matinfo("fock");
    zam::matredef("fock", "tmpf", "s", 4, 4);
    EXPECT_EQ(zam::matfind("fock"), 0);
    const zam::MatInfo after = zam::matinfo("tmpf");
    EXPECT_EQ(after.shape, MatShape::s);
    EXPECT_EQ(after.address, before.address);
    EXPECT_EQ(after.count, 16); // the element count stays
    // A diagonal of 16 fits because the limit is the 16 words kept from the first definition, not
    // the 10 that an s of order 4 needs. The request for 17 below is one too many.
    zam::matredef("tmpf", "fock", "d", 16, 1); // d is accepted
    EXPECT_EQ(zam::matinfo("fock").shape, MatShape::d);
    // The old and the new name may be the same, which changes only the shape and dimensions.
    zam::matredef("fock", "fock", "q", 4, 4);

    EXPECT_FATAL(zam::matredef("fock", "f", "d", 17, 1), 4, "matredef", "matrix cannot be extended", 17, 1);
    EXPECT_FATAL(zam::matredef("fock", "f", "x", 2, 2), 1, "matredef", "matrix shape not v,q,s,a,r", 2, 2);
    EXPECT_FATAL(zam::matredef("fock", "f", "q", 0, 2), 3, "matredef", "null matrix defined", 0, 2);
    EXPECT_FATAL(zam::matredef("fock", "f", "v", -3, 1), 3, "matredef", "null matrix defined", -3, 1);
}

// matredef accepts a new name that another entry already has, where matdef stops. The earlier
// entry stays in the table at position 1 but is hidden, because the search finds the later one.
TEST_F(Matrices, RedefinitionMayShadowAnotherName)
{
    zam::matdef("a", "v", 2, 1);
    zam::matdef("b", "v", 3, 1);
    zam::matredef("b", "a", "v", 3, 1);
    // The last entry of a name is the one found.
    EXPECT_EQ(zam::matfind("a"), 2);
    EXPECT_EQ(zam::matinfo("a").rows, 3);
}

// ---- removal and markers -------------------------------------------------------

TEST_F(MatricesDeathTest, RemovalIsLastFirstAgainstThePool)
{
    zam::matdef("first", "s", 10, 10);
    zam::matdef("second", "q", 3, 3);
    const zam::MatInfo first = zam::matinfo("first");
    // A matrix can give its storage back only if its last word is the top of the pool. Here the 9
    // words of second lie above it, and the message reports both positions.
    const std::int64_t last_word = first.address + first.count - 1;
    EXPECT_FATAL(zam::matrem("first"), 2, "matrem", "there was a memory allocation later", last_word,
                 zam::memstat().top);
    zam::matrem("second");
    const std::int64_t top = zam::memstat().top;
    zam::matrem("first");
    // A symmetric matrix of order 10 held 10*11/2 = 55 words.
    EXPECT_EQ(zam::memstat().top, top - 55);
    EXPECT_EQ(zam::matrix_table().count, 0);
}

TEST_F(MatricesDeathTest, RemovalNoticesABlockTakenAfterTheMatrix)
{
    zam::matdef("mat", "v", 5, 1);
    const std::int64_t last_word = zam::matinfo("mat").address + 4;
    zam::getmem(3);
    // The matrix is the last one in the table, yet the plain block of 3 words above it blocks the
    // removal just as a later matrix would.
    EXPECT_FATAL(zam::matrem("mat"), 2, "matrem", "there was a memory allocation later", last_word, last_word + 3);
    // Giving back that one block makes the matrix's last word the top again, so the same call now
    // succeeds.
    zam::retmem(1);
    zam::matrem("mat");
}

// Views and overlays own no pool storage, so the pool's top cannot tell whether one may go. The
// position in the table decides instead: col is entry 2 of 3, and the message reports those
// numbers as 3 and 2. matrem2 keeps the same rule and reports under the name matrem.
TEST_F(MatricesDeathTest, OverlaysAndViewsComeOffOnlyFromTheTop)
{
    zam::matdef("own", "q", 2, 2);
    zam::matsub("col", "own", 2, 2);
    zam::matconn("over", "v", 4, 1, zam::mataddr("own"));
    EXPECT_FATAL(zam::matrem("col"), 3, "matrem", "only the last matrix can be removed", 3, 2);
    EXPECT_FATAL(zam::matrem2("col"), 3, "matrem", "only the last matrix can be removed", 3, 2);
    const zam::MemStat before = zam::memstat();
    zam::matrem2("over");
    zam::matrem("col");
    EXPECT_EQ(zam::memstat().top, before.top);
    // matrem2 releases nothing, not even a block the entry reserved.
    zam::matrem2("own");
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::matrix_table().count, 0);
}

// Markers nest: matremark drops the entries defined since the latest marker and then that marker,
// so the second call goes back to the first one. The words of the dropped matrices stay reserved,
// as the unchanged top and request count show.
TEST_F(Matrices, MarkersDropGroupsWithoutReleasingStorage)
{
    zam::matdef("keep", "v", 2, 1);
    zam::matmark();
    zam::matdef("one", "v", 3, 1);
    zam::matmark();
    zam::matdef("two", "q", 3, 3);
    zam::matdef("three", "s", 3, 3);
    const zam::MemStat before = zam::memstat();
    zam::matremark();
    EXPECT_EQ(zam::mataddr("two"), -1);
    EXPECT_EQ(zam::mataddr("three"), -1);
    EXPECT_NE(zam::mataddr("one"), -1);
    zam::matremark();
    EXPECT_EQ(zam::mataddr("one"), -1);
    EXPECT_NE(zam::mataddr("keep"), -1);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().requests, before.requests);
}

TEST_F(MatricesDeathTest, MarkerLimits)
{
    EXPECT_FATAL(zam::matremark(), 0, "matremark", "no preceding matrix marker", 0, 20);
    for (int k = 0; k < 20; ++k)
        zam::matmark();
    EXPECT_FATAL(zam::matmark(), 0, "matmark", "more than 20 matrix markers", 21, 20);
    // Clearing the table also clears its markers; otherwise the next matremark would find one of
    // the 20.
    zam::matreset();
    EXPECT_EQ(zam::matrix_table().nmarker, 0);
    EXPECT_FATAL(zam::matremark(), 0, "matremark", "no preceding matrix marker", 0, 20);
}

TEST_F(MatricesDeathTest, TableHoldsTwoHundredEntries)
{
    // All 199 overlays share word 1, which fills the table without using the pool. The last entry
    // is a matdef so that it can also serve as a valid parent for matsub below.
    for (int k = 1; k <= 199; ++k)
        zam::matconn("c" + std::to_string(k), "v", 1, 1, 1);
    zam::matdef("last", "v", 4, 1);
    EXPECT_EQ(zam::matrix_table().count, 200);
    EXPECT_EQ(zam::matfind("c1"), 1);
    // Each of the three ways to add an entry is refused with its own error number. The names are
    // new and the dimensions valid, so the full table is the only rule broken.
    EXPECT_FATAL(zam::matdef("extra", "v", 1, 1), 3, "matdef", "more than 200 matrices defined", 201, 200);
    EXPECT_FATAL(zam::matconn("extra", "v", 1, 1, 1), 5, "matconn", "more than 200 matrices defined", 201, 200);
    EXPECT_FATAL(zam::matsub("extra", "last", 1, 2), 5, "matsub", "more than 200 matrices defined", 201, 200);
    // Removing one makes room again.
    zam::matrem("last");
    zam::matdef("again", "v", 4, 1);
    EXPECT_EQ(zam::matfind("again"), 200);
}

// ---- elements ------------------------------------------------------------------

TEST_F(Matrices, ElementPositionsByShape)
{
    zam::matdef("vec", "v", 4, 1);
    zam::matdef("dia", "d", 4, 4);
    zam::matdef("sym", "s", 3, 3);
    zam::matdef("asy", "a", 3, 3);
    zam::matdef("rec", "r", 2, 3);
    for (const char* name : {"vec", "dia", "sym", "asy", "rec"})
        zam::matzero(name);

    zam::matput("vec", 3, 7, 2.5); // j is not used for a vector
    EXPECT_EQ(stored("vec"), (std::vector<double>{0, 0, 2.5, 0}));
    zam::matfrom("dia", std::vector<double>{1, 2, 3, 4}, 4);
    // For a diagonal matrix the row alone selects the value, so (4,1) reads the fourth stored
    // value and not a zero.
    EXPECT_EQ(zam::matget("dia", 4, 1), 4.0);

    zam::matput("sym", 1, 3, 1.0);
    EXPECT_EQ(zam::matget("sym", 3, 1), 1.0);
    // The lower triangle is packed row by row: (3,1) is word 3*2/2 + 1 = 4, index 3 here. Both
    // (1,3) and (3,1) lead to it.
    EXPECT_EQ(stored("sym")[3], 1.0);

    // The accessors read the stored value as the lower element (3,1).
    zam::matput("asy", 1, 3, 1.0);
    // Writing 1 to (1,3) stores -1, the value of (3,1). Reading (1,3) changes the sign back, so a
    // caller gets what it put in.
    EXPECT_EQ(stored("asy")[3], -1.0);
    EXPECT_EQ(zam::matget("asy", 1, 3), 1.0);
    EXPECT_EQ(zam::matget("asy", 3, 1), -1.0);
    zam::matput("asy", 2, 2, 0.5);
    // A diagonal element is stored with its sign unchanged: (2,2) is word 2*1/2 + 2 = 3, index 2.
    EXPECT_EQ(stored("asy")[2], 0.5);
    EXPECT_EQ(zam::matget("asy", 2, 2), 0.5);

    zam::matput("rec", 2, 3, 6.0);
    zam::matput("rec", 1, 2, 3.0);
    // Rectangles are stored column by column: (2,3) is word (3-1)*2 + 2 = 6 and (1,2) is word 3.
    EXPECT_EQ(stored("rec"), (std::vector<double>{0, 0, 3, 0, 0, 6}));
}

TEST_F(MatricesDeathTest, ElementIndexesStayInsideTheMatrix)
{
    zam::matdef("rec", "r", 2, 3);
    zam::matdef("vec", "v", 4, 1);
    // Row 3 of column 1 would work out as word 3, which is inside the storage but belongs to
    // (1,2). Each index therefore has to be checked against its own dimension, not just the
    // resulting position.
    EXPECT_FATAL(zam::matput("rec", 3, 1, 1.0), 1, "matput", "element index out of range", 3, 1);
    EXPECT_FATAL(zam::matput("rec", 1, 4, 1.0), 1, "matput", "element index out of range", 1, 4);
    EXPECT_FATAL(zam::matget("rec", 0, 1), 1, "matget", "element index out of range", 0, 1);
    EXPECT_FATAL(zam::matget("vec", 5, 1), 1, "matget", "element index out of range", 5, 1);
}

TEST_F(MatricesDeathTest, FillingWholeStorage)
{
    zam::matdef("fock", "q", 4, 4);
    // The entry is now a 2 x 2 symmetric matrix that still has the 16 words of its first
    // definition.
    zam::matredef("fock", "fock", "s", 2, 2);
    std::vector<double> values(16);
    for (int k = 0; k < 16; ++k)
        values[std::size_t(k)] = k + 1;
    // The element count, not the shape's 3 values, is what these move.
    zam::matfrom("fock", values, 16);
    std::vector<double> back(16, -1.0);
    zam::matto("fock", back, 16);
    EXPECT_EQ(back, values);
    zam::matzero("fock");
    EXPECT_EQ(stored("fock"), std::vector<double>(16, 0.0));

    EXPECT_FATAL(zam::matfrom("fock", values, 15), 1, "matfrom", "matrix lengths should agree", 15, 16);
    // matto reports a wrong length under the name matfrom, so the expected text names that
    // routine.
    EXPECT_FATAL(zam::matto("fock", back, 17), 1, "matfrom", "matrix lengths should agree", 17, 16);
}

TEST_F(MatricesDeathTest, Trace)
{
    zam::matdef("asy", "a", 3, 3);
    // In packed rows the diagonal lies at words 1, 3 and 6, giving 1 + 2 + 4 = 7. The larger
    // numbers are off the diagonal and would show in the sum if a wrong word were read.
    zam::matfrom("asy", std::vector<double>{1, 20, 2, 30, 40, 4}, 6);
    EXPECT_EQ(zam::mattrace("asy"), 7.0);
    zam::matdef("sq", "q", 2, 2);
    zam::matfrom("sq", std::vector<double>{1, 10, 20, 3}, 4);
    EXPECT_EQ(zam::mattrace("sq"), 4.0);
    zam::matdef("dia", "d", 3, 3);
    zam::matfrom("dia", std::vector<double>{1, 2, 4}, 3);
    EXPECT_EQ(zam::mattrace("dia"), 7.0);
    zam::matdef("rec", "r", 2, 3);
    EXPECT_FATAL(zam::mattrace("rec"), 1, "mattrace", "matrix is not symmetrical", 2, 3);
}

// ---- records -------------------------------------------------------------------

class MatrixRecords : public Matrices {
protected:
    // Unit 14 is opened on a new file because tape 4, which the test passes to matwrite and
    // matread, ends up there.
    void SetUp() override
    {
        Matrices::SetUp();
        zam::setival("iout", 6);
        zam::setival("icond", 6);
        zam::tapeinit();
        path_ = scratch_path("tape14");
        zam::io::open_unit(14, path_, zam::io::Status::Replace, zam::io::Form::Unformatted);
    }
    void TearDown() override { zam::io::close_unit(14, true); }
    std::string path_;
};

TEST_F(MatrixRecords, PackedMatrixGoesOutAsOneRecordOfItsValues)
{
    zam::matdef("smat", "s", 10, 10);
    std::vector<double> values(55);
    for (int k = 0; k < 55; ++k)
        values[std::size_t(k)] = 0.5 * k - 3.0;
    zam::matfrom("smat", values, 55);
    zam::matwrite("smat", 4, 1, "s matrix");
    // The file is read back through a separate stream while the unit is still open, so buffered
    // output has to reach it first.
    zam::io::flush_unit(14);

    // Length, name, count twice, 55 reals, length again (little-endian).
    const std::string bytes = read_file(path_);
    ASSERT_EQ(bytes.size(), 4u + 8u + 4u + 4u + 55u * 8u + 4u);
    std::int32_t lead = 0, count1 = 0, count2 = 0, trail = 0;
    // Copying the bytes avoids reading numbers through a pointer that may not be aligned for them.
    std::memcpy(&lead, bytes.data(), 4);
    std::memcpy(&count1, bytes.data() + 12, 4);
    std::memcpy(&count2, bytes.data() + 16, 4);
    std::memcpy(&trail, bytes.data() + bytes.size() - 4, 4);
    // The length words count what lies between them: 8 bytes of name, two 4-byte counts and 55 * 8
    // bytes of values, 456 in all. The file is 8 bytes longer for the two length words themselves.
    EXPECT_EQ(lead, 16 + 55 * 8);
    EXPECT_EQ(trail, lead);
    EXPECT_EQ(bytes.substr(4, 8), "s matrix");
    EXPECT_EQ(count1, 55);
    EXPECT_EQ(count2, 55);
    double last = 0.0;
    // The values begin at byte 20, after the leading length, the name and the two counts.
    std::memcpy(&last, bytes.data() + 20 + 54 * 8, 8);
    EXPECT_EQ(last, values[54]);

    // The record name need not be the matrix name.
    zam::matdef("copy", "s", 10, 10);
    // Zeroing first makes sure that the values compared below come from the record.
    zam::matzero("copy");
    zam::matread("copy", 4, "s matrix");
    EXPECT_EQ(stored("copy"), values);
}

// ---- printing ------------------------------------------------------------------

class MatrixPrint : public Matrices {
protected:
    // Prints one matrix to a scratch file and returns the text. The unit is closed before the file
    // is read, so the whole output is there.
    std::string print(const std::string& name)
    {
        const std::string path = scratch_path(name + ".txt");
        zam::io::open_unit(30, path, zam::io::Status::Replace);
        zam::matprint(name, 30);
        zam::io::close_unit(30);
        return read_file(path);
    }
    static std::string golden(const std::string& file) { return read_file(std::string(ZAM_TEST_DATA) + "/" + file); }
};

TEST_F(MatrixPrint, RectangleInGroupsOfFiveColumns)
{
    // Seven columns need one full group of five and one of two. The values spell out their place:
    // (1,3) is 1.3 and (2,7) is -2.7, so a misplaced element shows in the text, and the negative
    // row tests the sign.
    zam::matdef("RECT3BY7", "r", 3, 7);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 7; ++j)
            zam::matput("RECT3BY7", i, j, (i == 2 ? -1.0 : 1.0) * (i + j / 10.0));
    EXPECT_EQ(print("RECT3BY7"), golden("mat_print_r3x7.txt"));
}

TEST_F(MatrixPrint, SymmetricRowsOfTheLowerTriangle)
{
    zam::matdef("SYMM7ORD", "s", 7, 7);
    std::vector<double> values(28);
    // Quarters are exact in binary, so the printed digits do not depend on rounding.
    for (int k = 1; k <= 28; ++k)
        values[std::size_t(k - 1)] = k / 4.0;
    zam::matfrom("SYMM7ORD", values, 28);
    EXPECT_EQ(print("SYMM7ORD"), golden("mat_print_s7.txt"));
}

TEST_F(MatrixPrint, VectorAndDiagonalInGroupsOfFive)
{
    // The second header always runs 6 to 10.
    zam::matdef("diag", "d", 7, 7);
    zam::matfrom("diag", std::vector<double>{1, 2, 3, 4, 5, 6, 7}, 7);
    const std::string expected = " diag    \n"
                                 "            1              2              3              4              5\n"
                                 "            6              7              8              9             10\n"
                                 "     1     1.0000000     2.0000000     3.0000000     4.0000000     5.0000000\n"
                                 "     6     6.0000000     7.0000000\n";
    EXPECT_EQ(print("diag"), expected);

    zam::matdef("v2", "v", 2, 1);
    // 123456.0000000 is exactly 14 characters wide, so it fills its field and follows the number
    // before it without a blank.
    zam::matfrom("v2", std::vector<double>{-0.5, 123456.0}, 2);
    // Too wide for F14.7: asterisks.
    zam::matdef("wide", "v", 1, 1);
    // 1.0e7 would need 8 digits, the point and 7 decimals, 16 characters for a field of 14.
    zam::matfrom("wide", std::vector<double>{1.0e7}, 1);
    EXPECT_EQ(print("v2"), " v2      \n"
                           "            1              2\n"
                           "     1    -0.5000000123456.0000000\n");
    EXPECT_EQ(print("wide"), " wide    \n"
                             "            1\n"
                             "     1**************\n");
}

} // namespace
