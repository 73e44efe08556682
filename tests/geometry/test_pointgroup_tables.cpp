// Point-group tables and their real irreducible representations: parsing of
// the names, generators, the closed element lists, and for every group the
// labels, that each representation is a homomorphism of the Cartesian group
// (the independent check), that the characters are orthogonal, and that x,
// y and z fall into the textbook representations.
#include "geometry/irreplbl.hpp"
#include "geometry/irreps.hpp"
#include "geometry/pgtables.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "jobfiles/symfile.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zam::Mat3;

// Each test starts from an empty parameter table with "iout" at 6, which sends the report lines to
// standard output. The tests can then compare them through CaptureStdout or swallow them.
class PointGroupTablesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The table belongs to the process, not to the fixture. Without a fresh one, a value set
        // by an earlier test would still be there.
        zam::param_tables() = zam::ParamTables{};
        zam::setival("iout", 6);
    }
};

// Everything the vibrational analysis builds for one group name.
struct Built {
    // The suffix in here is the one pggener leaves behind, not always the one parsed: for "ih  "
    // it ends as 'v'.
    zam::ParsedGroup parsed;
    std::vector<Mat3> generators;
    // Element 1 is the unit matrix. The entries of left, right and inverse count elements from 1,
    // so every use as a vector index subtracts 1.
    zam::GroupElements group;
    // Labels are blank-filled to four characters. The position in labels and dims also fixes where
    // a representation's characters and matrices lie in the field matrices.
    zam::IrrepSet reps;
    std::vector<double> generator_matrices;
    // The characters are stored k in a row for each representation, with k the group order. The
    // elements hold k column-wise d by d blocks for each representation, one representation after
    // the other.
    zam::IrrepMatrices matrices;
};

// Runs the chain step by step: parse the name, make the generators, close the group, list the
// representations, give the generators their matrices, and multiply these out along the closure's
// record. The order is fixed, since each step takes results of earlier ones.
Built build(const std::string& name)
{
    Built b;
    testing::internal::CaptureStdout();
    b.parsed = zam::parsegrp(name, 0);
    // The suffix goes in by reference and may come back changed, so this call has to precede
    // getrep and irrgens, which must see the same suffix as the generators.
    EXPECT_EQ(zam::pggener(b.parsed.family, b.parsed.order, b.parsed.suffix, b.generators, 0), 0);
    // The capacity of 120 is the order of ih, the largest group built here, so the closure is not
    // cut short.
    b.group = zam::grpclose(b.generators, 120, 1.0e-5, 0);
    b.reps = zam::getrep(b.parsed.family, b.parsed.order, b.parsed.suffix, 16);
    b.generator_matrices = zam::irrgens(b.parsed.family, b.parsed.order, b.parsed.suffix, b.generators, b.reps);
    const std::int64_t k = static_cast<std::int64_t>(b.group.elements.size());
    // irrmats gets no Cartesian matrices, only the left and right record. A representation matrix
    // is therefore formed by the same products as its element, which is why a wrong generator
    // matrix shows up as a broken homomorphism.
    b.matrices = zam::irrmats(k, b.group.left, b.group.right, b.reps, b.generator_matrices);
    // The text is dropped, but the capture has to end here: googletest allows one capture of
    // standard output at a time, and callers start their own.
    testing::internal::GetCapturedStdout();
    return b;
}

// Both r and e count from 1. In c2v with its 4 elements, representation 2 and element 3 give index
// (2 - 1) * 4 + 3 - 1 = 6.
double character(const Built& b, std::size_t r, std::size_t e)
{
    return b.matrices.characters[(r - 1) * b.group.elements.size() + e - 1];
}

// Returns the position counted from 1, as character() expects it. The label may be given without
// its trailing blanks.
std::size_t find_label(const Built& b, const std::string& label)
{
    std::string field = label;
    // The stored labels have four characters, so "a1" must become "a1  " before the comparison can
    // succeed.
    field.resize(4, ' ');
    for (std::size_t r = 0; r < b.reps.labels.size(); ++r)
        if (b.reps.labels[r] == field)
            return r + 1;
    ADD_FAILURE() << "no label " << label;
    // The failure is already recorded. Returning 1 keeps the caller's indexing in range, so the
    // test runs on to its end.
    return 1;
}

// ---- parsing, generators and closure ------------------------------------------------

TEST_F(PointGroupTablesTest, NamesParseIntoFamilyOrderAndSuffix)
{
    struct Case {
        const char* name;
        char family;
        int order;
        char suffix;
    };
    // Some names are rewritten by the parser: s3 is the same group as c3h, cs becomes c1h and ci
    // becomes s2. The cubic and icosahedral families have no axis order and carry 0.
    const Case cases[] = {{"c2v ", 'c', 2, 'v'}, {"d10h", 'd', 10, 'h'}, {"s6  ", 's', 6, ' '}, {"s3  ", 'c', 3, 'h'},
                          {"td  ", 't', 0, 'd'}, {"oh  ", 'o', 0, 'h'}, {"ih  ", 'i', 0, 'h'}, {"cs  ", 'c', 1, 'h'},
                          {"ci  ", 's', 2, ' '}, {"c1  ", 'c', 1, ' '}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zam::ParsedGroup parsed = zam::parsegrp(c.name, 0);
        EXPECT_EQ(parsed.family, c.family);
        EXPECT_EQ(parsed.order, c.order);
        EXPECT_EQ(parsed.suffix, c.suffix);
    }
    // A second argument of 1 turns the report line on. The name is printed as it was given,
    // without trailing blanks, so cs appears as cs and not as c1h.
    testing::internal::CaptureStdout();
    zam::parsegrp("d10h", 1);
    zam::parsegrp("cs  ", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " symmetry group of the molecule :   d10h\n symmetry group of the molecule :   cs\n");
}

TEST_F(PointGroupTablesTest, GeneratorsAndTheirReport)
{
    std::vector<Mat3> generators;
    // Must be a variable, because pggener writes to it.
    char suffix = 'h';
    testing::internal::CaptureStdout();
    EXPECT_EQ(zam::pggener('i', 0, suffix, generators, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " the group has the following generators :\n   c5(z)\n"
                                                      "   c3 for i or ih\n   mirror plane sigma(xz)\n");
    // The third generator of ih is the mirror plane sigma(xz), and the suffix is changed to match.
    // Code that runs after pggener must therefore not expect to find 'h' for this group.
    EXPECT_EQ(suffix, 'v');
    ASSERT_EQ(generators.size(), 3u);
    suffix = 'd';
    testing::internal::CaptureStdout();
    EXPECT_EQ(zam::pggener('d', 3, suffix, generators, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " the group has the following generators :\n   s6(z)\n   c2(x)\n");
    // S6 about z: a turn by 60 degrees with z reversed.
    EXPECT_NEAR(generators[0][0], 0.5, 1.0e-15);
    // The positive sign pins the storage order. Matrices are kept by columns, so index 1 is the yx
    // element, which is +sin 60 for a counterclockwise turn; stored by rows it would be xy and
    // negative.
    EXPECT_NEAR(generators[0][1], std::sqrt(3.0) / 2.0, 1.0e-15);
    EXPECT_EQ(generators[0][8], -1.0);
}

// Checks the order of each closed list, then the bookkeeping that irrmats relies on: the
// generation record and the inverses.
TEST_F(PointGroupTablesTest, ClosureOrdersAndRecords)
{
    struct Case {
        const char* name;
        std::size_t order;
    };
    const Case cases[] = {{"c1  ", 1}, {"cs  ", 2},  {"ci  ", 2},   {"c2v ", 4},  {"d3d ", 12}, {"td  ", 24},
                          {"oh  ", 48}, {"ih  ", 120}, {"d10h", 40}, {"s8  ", 8}, {"th  ", 24}, {"i   ", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.name);
        EXPECT_EQ(b.group.flag, 0);
        ASSERT_EQ(b.group.elements.size(), c.order);
        // The record rebuilds every element.
        for (std::size_t e = 2; e <= c.order; ++e) {
            // A record with right equal to 0 names a generator by its negative number, so left =
            // -2 means generators[1]. Otherwise the element is the product left times right of two
            // listed elements. Element 1, the unit matrix, has the record 0, 0 and is skipped by
            // the loop.
            const std::int64_t left = b.group.left[e - 1];
            const std::int64_t right = b.group.right[e - 1];
            const Mat3 expected = right == 0 ? b.generators[static_cast<std::size_t>(-left - 1)]
                                             : zam::matmul3(b.group.elements[static_cast<std::size_t>(left - 1)],
                                                            b.group.elements[static_cast<std::size_t>(right - 1)]);
            EXPECT_LT(zam::matdist3(expected, b.group.elements[e - 1]), 1.0e-12);
            // One product is enough to test the inverse, since for a square matrix a right inverse
            // is also the left inverse.
            const Mat3 product = zam::matmul3(b.group.elements[e - 1],
                                              b.group.elements[static_cast<std::size_t>(b.group.inverse[e - 1] - 1)]);
            EXPECT_LT(zam::matdist3(product, zam::unit_mat3), 1.0e-12);
        }
    }
    // c2v in the order E, C2(z), sigma(xz), sigma(xz) C2(z) = sigma(yz).
    const Built c2v = build("c2v ");
    // The sequence is checked as well as the contents, because characters are stored by element
    // number. Element 4 arises as element 3 times element 2, so swapping the generators would
    // renumber the list.
    const std::vector<Mat3> expected = {zam::unit_mat3,
                                        {-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0},
                                        {1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0},
                                        {-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
    for (std::size_t e = 0; e < 4; ++e)
        EXPECT_LT(zam::matdist3(c2v.group.elements[e], expected[e]), 1.0e-15);
}

// A group that does not fit is cut off, not fatal, at this level. The caller has to look at flag,
// as the 20 elements kept of the 48 do not form the whole group.
TEST_F(PointGroupTablesTest, ClosureStopsAtItsCapacity)
{
    zam::ParsedGroup parsed = zam::parsegrp("oh  ", 0);
    std::vector<Mat3> generators;
    zam::pggener(parsed.family, parsed.order, parsed.suffix, generators, 0);
    testing::internal::CaptureStdout();
    const zam::GroupElements group = zam::grpclose(generators, 20, 1.0e-5, 0);
    // The message appears although the print level is 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " size of group larger than parameter ndi14 =  20\n");
    EXPECT_EQ(group.flag, 1);
    EXPECT_EQ(group.elements.size(), 20u);
}

// ---- representations --------------------------------------------------------------------

TEST_F(PointGroupTablesTest, LabelListsInTheirFixedOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> labels;
    };
    // Groups with an inversion centre mark their labels g and u; those with a horizontal mirror
    // but no inversion use one or two primes. The s_n lists show the difference: s6 contains the
    // inversion as the third power of its generator, s8 does not and has plain a, b and e labels.
    const Case cases[] = {
        {"c1  ", {"a"}},
        {"c2  ", {"a", "b"}},
        {"c3  ", {"a", "e"}},
        {"c5  ", {"a", "e1", "e2"}},
        {"c2v ", {"a1", "a2", "b1", "b2"}},
        {"c3v ", {"a1", "a2", "e"}},
        {"c4v ", {"a1", "a2", "b1", "b2", "e"}},
        {"c6v ", {"a1", "a2", "b1", "b2", "e1", "e2"}},
        {"cs  ", {"a'", "a\""}},
        {"ci  ", {"ag", "au"}},
        {"c2h ", {"ag", "bg", "au", "bu"}},
        {"c3h ", {"a'", "e'", "a\"", "e\""}},
        {"s4  ", {"a", "b", "e"}},
        {"s6  ", {"ag", "eg", "au", "eu"}},
        {"s8  ", {"a", "b", "e1", "e2", "e3"}},
        {"d2  ", {"a", "b1", "b2", "b3"}},
        {"d2h ", {"ag", "b1g", "b2g", "b3g", "au", "b1u", "b2u", "b3u"}},
        {"d3h ", {"a1'", "a2'", "e'", "a1\"", "a2\"", "e\""}},
        {"d2d ", {"a1", "a2", "b1", "b2", "e"}},
        {"d3d ", {"a1g", "a2g", "eg", "a1u", "a2u", "eu"}},
        {"d4d ", {"a1", "a2", "b1", "b2", "e1", "e2", "e3"}},
        {"t   ", {"a", "e", "t"}},
        {"th  ", {"ag", "eg", "tg", "au", "eu", "tu"}},
        {"td  ", {"a1", "a2", "e", "t1", "t2"}},
        {"o   ", {"a1", "a2", "e", "t1", "t2"}},
        {"oh  ", {"a1g", "a2g", "eg", "t1g", "t2g", "a1u", "a2u", "eu", "t1u", "t2u"}},
        {"i   ", {"a", "t1", "t2", "g", "h"}},
        {"ih  ", {"ag", "t1g", "t2g", "gg", "hg", "au", "t1u", "t2u", "gu", "hu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.name);
        std::vector<std::string> expected;
        // The loop takes each label by value, so that it can be filled to four characters without
        // touching the const table.
        for (std::string label : c.labels) {
            label.resize(4, ' ');
            expected.push_back(label);
        }
        EXPECT_EQ(b.reps.labels, expected);
    }
    // Without complex pairs the packed block is as long as the group.
    for (const char* name : {"c3v ", "oh  ", "ih  ", "d6h "}) {
        // The squared dimensions of these groups add up to the order, for oh 2 * (1 + 1 + 4 + 9 +
        // 9) = 48. A complex pair combined into one e breaks this: in c3 the labels a and e give 1
        // + 4 = 5 for 3 elements.
        const Built b = build(name);
        EXPECT_EQ(b.reps.packed_size, static_cast<std::int64_t>(b.group.elements.size())) << name;
    }
}

// Every group of the tables: the families c_n, c_nv, c_nh, s_n (n even),
// d_n, d_nd and d_nh with every order 1 to 99 whose label list fits 16
// representations, and the cubic and icosahedral groups; with the order
// each must close to.
struct GroupCase {
    // Blank-filled to four characters, the form in which the entry takes a group name.
    std::string name;
    std::size_t order;
};

// The number of real irreducible representations of each family (complex
// pairs combined into one): what decides whether a group fits the limit.
std::size_t label_count(char family, int n, char suffix)
{
    // The integer division drops the half left over for even m, where the real b is counted
    // separately: m = 5 and m = 6 both give 2 pairs.
    const auto pairs = [](int m) { return static_cast<std::size_t>((m - 1) / 2); }; // complex pairs of C_m
    // Odd m has a1, a2 and (m - 1) / 2 two-dimensional ones, even m has four one-dimensional ones
    // and m / 2 - 1 two-dimensional ones. So m = 5 gives 4 and m = 6 gives 6.
    const auto dihedral = [](int m) { return static_cast<std::size_t>(m % 2 == 1 ? (m + 3) / 2 : m / 2 + 3); };
    switch (family) {
    case 'c':
        if (suffix == 'v')
            return dihedral(n);
        // The horizontal mirror commutes with the rotations and doubles the list of c_n: c15h has
        // 2 * (1 + 0 + 7) = 16 labels, c16h already 2 * (1 + 1 + 7) = 18.
        if (suffix == 'h')
            return 2 * (1 + static_cast<std::size_t>(n % 2 == 0) + pairs(n));
        return 1 + static_cast<std::size_t>(n % 2 == 0) + pairs(n);
    // Counts both a and b without asking for the parity, so it holds for even n only;
    // supported_groups skips the odd ones. s30 gives 2 + 14 = 16 and s32 gives 17.
    case 's': // S_n is cyclic of order n
        return 1 + 1 + pairs(n);
    case 'd':
        if (n == 2 && suffix != 'd')
            return suffix == 'h' ? 8 : 4;
        // With odd n the group contains the inversion and has twice the list of d_n, so d13d has 2
        // * 8 = 16. With even n it has the structure of a dihedral group of order 4n, so d14d
        // counts as dihedral(28) = 17.
        if (suffix == 'd')
            return n % 2 == 1 ? 2 * dihedral(n) : dihedral(2 * n);
        // The horizontal mirror doubles the list again: d10h has 2 * 8 = 16 labels and d12h has 2
        // * 9 = 18.
        return suffix == 'h' ? 2 * dihedral(n) : dihedral(n);
    // The cubic and icosahedral groups are not counted here. supported_groups adds them by name.
    default:
        return 0;
    }
}

// Applies label_count, which is written independently of getrep, to choose the groups. A
// disagreement between the two then shows up as a failing or fatal run of the homomorphism test.
std::vector<GroupCase> supported_groups()
{
    std::vector<GroupCase> groups;
    struct Family {
        char family;
        char suffix;
        // For example 4 for d_nh, so d10h must close to 4 * 10 = 40 elements.
        std::size_t factor; // group order per n
    };
    const Family families[] = {{'c', ' ', 1}, {'c', 'v', 2}, {'c', 'h', 2}, {'s', ' ', 1},
                               {'d', ' ', 2}, {'d', 'd', 4}, {'d', 'h', 4}};
    for (const Family& f : families)
        for (int n = 1; n <= 99; ++n) {
            // An odd s_n is the same group as c_nh and is covered by that family.
            if (f.family == 's' && n % 2 == 1)
                continue;
            // This has to skip and not end the loop, because the count does not grow steadily with
            // n: d12h needs 18 labels and is left out, while d13h needs 2 * 8 = 16 and fits.
            if (label_count(f.family, n, f.suffix) > 16)
                continue;
            std::string name = std::string(1, f.family) + std::to_string(n);
            if (f.suffix != ' ')
                name += f.suffix;
            // Family letter, two digits and suffix fill the four characters exactly, as in "d10h",
            // which is why n stops at 99. Shorter names get blanks.
            name.resize(4, ' ');
            groups.push_back({name, f.factor * static_cast<std::size_t>(n)});
        }
    for (const GroupCase& fixed : {GroupCase{"t   ", 12}, GroupCase{"th  ", 24}, GroupCase{"td  ", 24},
                                   GroupCase{"o   ", 24}, GroupCase{"oh  ", 48}, GroupCase{"i   ", 60},
                                   GroupCase{"ih  ", 120}})
        groups.push_back(fixed);
    return groups;
}

// Guards the list itself. If label_count went wrong and dropped groups, the tests that loop over
// supported_groups would still pass, only on fewer groups.
TEST_F(PointGroupTablesTest, TheSupportedRangeAndItsEdges)
{
    const std::vector<GroupCase> groups = supported_groups();
    auto supported = [&](const std::string& name) {
        std::string field = name;
        field.resize(4, ' ');
        return std::any_of(groups.begin(), groups.end(), [&](const GroupCase& g) { return g.name == field; });
    };
    // Several of these sit exactly at 16 labels: d10h, d13h, d13d, c29v, c15h, s30, c31 and d29.
    for (const char* name : {"d10h", "d11h", "d13h", "d13d", "d12d", "c29v", "c15h", "s30", "c31", "c27v", "d29"})
        EXPECT_TRUE(supported(name)) << name;
    // Rejected orders can lie below accepted ones: c28v needs 28 / 2 + 3 = 17 labels, while c29v
    // needs (29 + 3) / 2 = 16.
    for (const char* name : {"c32", "c28v", "c16h", "s32", "d28", "d14d", "d12h", "d15h", "c30v"})
        EXPECT_FALSE(supported(name)) << name;
    EXPECT_EQ(label_count('d', 10, 'h'), 16u);
    EXPECT_EQ(label_count('d', 12, 'h'), 18u);
}

// The products of the Cartesian matrices supply the multiplication table without using the
// generation record, so the representation matrices are tested against something they were not
// built from.
TEST_F(PointGroupTablesTest, EveryRepresentationIsAHomomorphismWithOrthogonalCharacters)
{
    for (const GroupCase& g : supported_groups()) {
        SCOPED_TRACE(g.name);
        testing::internal::CaptureStdout();
        // Goes through the public entry instead of build(), so its own checks on the name and the
        // order are passed for every supported group too.
        const zam::GroupIrreps t = zam::IrrepTables(g.name, static_cast<std::int64_t>(g.order), 16);
        testing::internal::GetCapturedStdout();
        // Aggregate initialisation goes by position: this list must follow the order of the fields
        // in Built. The copy lets character() serve here as well.
        const Built b{t.parsed, t.generators, t.elements, t.reps, t.generator_matrices, t.matrices};
        const std::size_t k = b.group.elements.size();
        ASSERT_EQ(k, g.order);
        const std::size_t nrep = b.reps.labels.size();
        ASSERT_LE(nrep, 16u);
        // Multiplication table of the Cartesian elements.
        std::vector<std::size_t> product(k * k, 0);
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t c = 0; c < k; ++c) {
                const Mat3 p = zam::matmul3(b.group.elements[a], b.group.elements[c]);
                // The entries are element numbers from 1, and 0 is left for a product that matches
                // nothing. The assertion after the loop thus also proves that the list is closed.
                for (std::size_t e = 0; e < k; ++e)
                    if (zam::matdist3(p, b.group.elements[e]) < 1.0e-8)
                        product[a * k + c] = e + 1;
                ASSERT_NE(product[a * k + c], 0u);
            }
        double order_sum = 0.0;
        std::size_t start = 0; // of representation r's element block
        for (std::size_t r = 1; r <= nrep; ++r) {
            const std::size_t d = static_cast<std::size_t>(b.reps.dims[r - 1]);
            const std::size_t dd = d * d;
            const double* m = b.matrices.elements.data() + start;
            // The blocks differ in size, so the start is summed up and not computed from r. For
            // c3v with k = 6 the representations a1, a2 and e begin at 0, 6 and 12, and the data
            // end at 36.
            start += k * dd;
            // The unit matrix is element 1, and its character is the dimension.
            EXPECT_NEAR(character(b, r, 1), static_cast<double>(d), 1.0e-12);
            double worst = 0.0;
            for (std::size_t a = 0; a < k; ++a)
                for (std::size_t c = 0; c < k; ++c) {
                    // The blocks for the elements a and c and for their product. Only the
                    // product's number counts from 1 and needs the subtraction.
                    const double* ma = m + a * dd;
                    const double* mc = m + c * dd;
                    const double* mp = m + (product[a * k + c] - 1) * dd;
                    for (std::size_t j = 0; j < d; ++j)
                        for (std::size_t i = 0; i < d; ++i) {
                            // Element (i, j) of the matrix product, with the blocks stored by
                            // columns: row i, column l lies at l * d + i. Swapping the indices
                            // would test the reversed product and fail for groups that do not
                            // commute.
                            double sum = 0.0;
                            for (std::size_t l = 0; l < d; ++l)
                                sum += ma[l * d + i] * mc[j * d + l];
                            worst = std::max(worst, std::fabs(sum - mp[j * d + i]));
                        }
                }
            EXPECT_LT(worst, 1.0e-8) << "representation " << b.reps.labels[r - 1];
            // Orthogonal to every other; a complex pair combined into one
            // real e has twice the norm of an irreducible one (and counts
            // d^2 / 2 towards the group order).
            double norm = 0.0;
            for (std::size_t e = 1; e <= k; ++e)
                norm += character(b, r, e) * character(b, r, e);
            // For c3, a has the norm 3 and adds 1; e has the characters 2, -1, -1 and the norm 6,
            // and adds 4 * 3 / 6 = 2. Together that is the order 3.
            order_sum += static_cast<double>(dd) * static_cast<double>(k) / norm;
            for (std::size_t s = 1; s <= nrep; ++s) {
                double sum = 0.0;
                for (std::size_t e = 1; e <= k; ++e)
                    sum += character(b, r, e) * character(b, s, e);
                // With s equal to r this is 1 for an irreducible representation and 2 for a
                // combined complex pair, such as 6 / 3 for the e of c3.
                const double ratio = sum / static_cast<double>(k);
                if (s != r) {
                    EXPECT_NEAR(ratio, 0.0, 1.0e-8) << b.reps.labels[r - 1] << " with " << b.reps.labels[s - 1];
                } else {
                    EXPECT_TRUE(std::fabs(ratio - 1.0) < 1.0e-8 || std::fabs(ratio - 2.0) < 1.0e-8)
                        << b.reps.labels[r - 1] << " norm " << ratio;
                }
            }
        }
        // Nothing missing: the squared dimensions add up to the order.
        EXPECT_NEAR(order_sum, static_cast<double>(k), 1.0e-8);
    }
}

// Ties the labels to the axes. Orthogonality alone would not notice b1 and b2 exchanged, as the
// characters would still be a valid table.
TEST_F(PointGroupTablesTest, CartesianCoordinatesFallIntoTheTextbookRepresentations)
{
    // Which representation z and the pair or triple of x, y belong to.
    struct Case {
        const char* name;
        const char* z;
        const char* x;
        const char* y;
    };
    const Case cases[] = {
        {"c2v ", "a1", "b1", "b2"}, {"c3v ", "a1", "e", "e"},     {"d2h ", "b1u", "b3u", "b2u"},
        {"d2  ", "b1", "b3", "b2"}, {"c2h ", "au", "bu", "bu"},   {"d3h ", "a2\"", "e'", "e'"},
        {"d6h ", "a2u", "e1u", "e1u"}, {"d2d ", "b2", "e", "e"},  {"d3d ", "a2u", "eu", "eu"},
        {"s4  ", "b", "e", "e"},     {"td  ", "t2", "t2", "t2"},  {"oh  ", "t1u", "t1u", "t1u"},
        {"th  ", "tu", "tu", "tu"},  {"ih  ", "t1u", "t1u", "t1u"}, {"i   ", "t1", "t1", "t1"},
        {"cs  ", "a\"", "a'", "a'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.name);
        const std::size_t k = b.group.elements.size();
        // Put in the order x, y, z, so that the loop index is also the row and column of the
        // coordinate in the matrix.
        const char* targets[3] = {c.x, c.y, c.z};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // Projection of the coordinate's diagonal character onto the
            // representation; nonzero exactly for the one it belongs to.
            const std::size_t r = find_label(b, targets[axis]);
            // In c2v, xx runs 1, -1, 1, -1 over the elements, just like the characters of b1,
            // which gives 4; with a1 the sum would be 0. The factor axis * 4 picks the diagonal
            // entries 0, 4 and 8.
            double sum = 0.0;
            for (std::size_t e = 1; e <= k; ++e)
                sum += character(b, r, e) * b.group.elements[e - 1][axis * 4];
            EXPECT_GT(std::fabs(sum), 0.5) << "axis " << axis;
        }
        // The whole Cartesian representation decomposes into these alone.
        double total = 0.0;
        // Each label is kept once. In c3v both x and y name e, and counting it twice would give 5
        // instead of 3.
        std::vector<std::string> seen;
        for (const char* t : targets)
            if (std::find(seen.begin(), seen.end(), t) == seen.end())
                seen.emplace_back(t);
        for (const std::string& label : seen) {
            const std::size_t r = find_label(b, label);
            // Dividing by the norm and not by the group order gives the right multiplicity for a
            // combined complex pair too, whose norm is twice the order.
            double norm = 0.0;
            double overlap = 0.0;
            for (std::size_t e = 1; e <= k; ++e) {
                const Mat3& q = b.group.elements[e - 1];
                norm += character(b, r, e) * character(b, r, e);
                overlap += character(b, r, e) * (q[0] + q[4] + q[8]);
            }
            // In c3v, a1 occurs once with dimension 1 and e once with dimension 2, which gives 3.
            // In cs, a' occurs twice and a" once. A total of 3 leaves no room for another
            // representation.
            total += overlap / norm * b.reps.dims[r - 1];
        }
        EXPECT_NEAR(total, 3.0, 1.0e-8);
    }
}

TEST_F(PointGroupTablesTest, GeneratorCharactersOfTheFixedCases)
{
    // Finds a generator, numbered from 1, among the closed elements by its record: right is 0 and
    // left is the negative generator number. Its position in the list need not be the generator's
    // number, as products can come in between.
    auto generator_character = [](const Built& b, std::size_t r, std::size_t gen) {
        for (std::size_t e = 1; e <= b.group.elements.size(); ++e)
            if (b.group.right[e - 1] == 0 && b.group.left[e - 1] == -static_cast<std::int64_t>(gen))
                return character(b, r, e);
        ADD_FAILURE() << "generator " << gen << " not in the list";
        return 0.0;
    };
    {
        const Built b = build("d2h ");
        // In the order ag, b1g, b2g, b3g, au, b1u, b2u, b3u. The mirror reverses z, which belongs
        // to b1u, and leaves x and y, which belong to b3u and b2u.
        const std::vector<double> mirror = {1.0, 1.0, -1.0, -1.0, -1.0, -1.0, 1.0, 1.0};
        for (std::size_t r = 1; r <= 8; ++r)
            EXPECT_NEAR(generator_character(b, r, 3), mirror[r - 1], 1.0e-12) << b.reps.labels[r - 1];
    }
    {
        const Built b = build("d3d ");
        // The sixfold improper turn has -1 for eg and +1 for eu, the reverse of a turn by 120
        // degrees in the g set. Its Cartesian trace is 0, which agrees with a2u plus eu: -1 + 1.
        const std::vector<double> s6 = {1.0, 1.0, -1.0, -1.0, -1.0, 1.0};
        for (std::size_t r = 1; r <= 6; ++r)
            EXPECT_NEAR(generator_character(b, r, 1), s6[r - 1], 1.0e-12) << b.reps.labels[r - 1];
    }
    {
        const Built b = build("s6  ");
        // The same values as in d3d, without the split into a1 and a2.
        const std::vector<double> s6 = {1.0, -1.0, -1.0, 1.0};
        for (std::size_t r = 1; r <= 4; ++r)
            EXPECT_NEAR(generator_character(b, r, 1), s6[r - 1], 1.0e-12) << b.reps.labels[r - 1];
    }
    {
        const Built b = build("ih  ");
        // The character of a turn by 72 degrees, about 1.618. In t2 the same generator acts like a
        // turn by 144 degrees, with 1 + 2 cos 144 = -0.618. The element is a proper rotation, so
        // the g and u forms agree.
        const double golden = 1.0 + 2.0 * std::cos(2.0 * std::numbers::pi / 5.0);
        EXPECT_NEAR(generator_character(b, find_label(b, "t1g"), 1), golden, 1.0e-9);
        EXPECT_NEAR(generator_character(b, find_label(b, "t1u"), 1), golden, 1.0e-9);
        EXPECT_NEAR(generator_character(b, find_label(b, "t2g"), 1), -0.6180339887, 1.0e-9);
        EXPECT_NEAR(generator_character(b, find_label(b, "t2u"), 1), -0.6180339887, 1.0e-9);
        // Generator 3 is the mirror plane. It is improper, so au changes sign, while t1u has the
        // trace of a mirror, 1 + 1 - 1 = 1.
        EXPECT_NEAR(generator_character(b, find_label(b, "au"), 3), -1.0, 1.0e-12);
        EXPECT_NEAR(generator_character(b, find_label(b, "t1u"), 3), 1.0, 1.0e-12);
    }
}

TEST_F(PointGroupTablesTest, ElementTableAndGenerationRecordAtPrintLevelTwo)
{
    zam::ParsedGroup parsed = zam::parsegrp("c2v ", 0);
    std::vector<Mat3> generators;
    zam::pggener(parsed.family, parsed.order, parsed.suffix, generators, 0);
    testing::internal::CaptureStdout();
    // The capacity equals the order of c2v. A list that is exactly full is no overflow, so nothing
    // is printed at level 1.
    zam::grpclose(generators, 4, 1.0e-5, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    zam::grpclose(generators, 4, 1.0e-5, 2);
    // The headings run xx, yx, zx, since the matrices are stored by columns. The signs in -0.0000
    // come from zeros or rounding remainders with a negative sign and are part of the compared
    // text, so a change in how the products are formed can alter it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "           xx      yx      zx      xy      yy      zy      xz      yz      zz\n"
              "   1   1.0000  0.0000  0.0000  0.0000  1.0000  0.0000  0.0000  0.0000  1.0000\n"
              "   2  -1.0000  0.0000  0.0000 -0.0000 -1.0000  0.0000  0.0000  0.0000  1.0000\n"
              "   3   1.0000  0.0000  0.0000  0.0000 -1.0000  0.0000  0.0000  0.0000  1.0000\n"
              "   4  -1.0000 -0.0000  0.0000 -0.0000  1.0000  0.0000  0.0000  0.0000  1.0000\n"
              "\n group element generation record (negative numbers correspond to generators) :\n"
              "    1=  0*  0    2= -1*  0    3= -2*  0    4=  3*  2\n");
}

// A death test whose child writes the report lines and the fatal report on
// standard error, where EXPECT_EXIT looks.
#define EXPECT_FATAL(statement, pattern)                                                                               \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            zam::setival("iout", 0);                                                                                   \
            zam::set_error_unit(0);                                                                                    \
            statement;                                                                                                 \
        },                                                                                                             \
        testing::ExitedWithCode(zam::fatal_exit_status), pattern)

TEST_F(PointGroupTablesTest, TheSmallestRejectedOrderOfEachFamilyIsFatal)
{
    // In this style the child process starts the test program anew and runs this test from its
    // beginning, so the setup ahead of the fatal statement is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::int64_t order;
        int needed;
    };
    // The orders are the true ones, such as 4 * 12 = 48 for d12h, so the closure succeeds and it
    // is the label limit that stops the run. The last column is what label_count gives.
    const Case cases[] = {{"c32 ", 32, 17},  {"c28v", 56, 17},  {"c16h", 32, 18}, {"s32 ", 32, 17},
                          {"d28 ", 56, 17},  {"d14d", 56, 17}, {"d12h", 48, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plus after a blank is the regular expression's repeat, so the numbers may be padded to
        // any width. The group with the newline lets the match run across lines to the later parts
        // of the report.
        EXPECT_FATAL(zam::IrrepTables(c.name, c.order, 16),
                     " more than +16 +representations *\n +increase parameter ndi17 to +" + std::to_string(c.needed) +
                         "\n(.|\n)*in getrep(.|\n)*error");
    }
}

TEST_F(PointGroupTablesTest, TheEntryRefusesWhatIsNoGroup)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Names that parse without complaint into an empty or wrong list.
    for (const char* name : {"????", "c*h ", "C2v ", "x2  ", "c   ", "s   ", "d   ", "dh  ", "c2x ", "s4h ", "oo  ",
                             "td1 ", "c2v1"}) {
        SCOPED_TRACE(name);
        EXPECT_FATAL(zam::IrrepTables(name, 4, 16), "in IrrepLBL(.|\n)*Not a point group: \"" +
                                                         zamtest::regex_quote(name) + "\"");
    }
    // The closure outgrows the order the molecule's file gives, or falls
    // short of it: the modes would be labelled from a wrong list.
    EXPECT_FATAL(zam::IrrepTables("oh  ", 20, 16),
                 "size of group larger than parameter ndi14 =  20(.|\n)*Incomplete element list of point group oh");
    // d3h has 12 elements. The closure ends without overflow, and it is the comparison with the
    // given 24 that refuses the group.
    EXPECT_FATAL(zam::IrrepTables("d3h ", 24, 16), "Element count differs from the group order for d3h");
    // The linear groups stand in as c6v and d6h; the names at the edges pass.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zam::IrrepTables("c*v ", 12, 16).group, "c6v ");
    EXPECT_EQ(zam::IrrepTables("d*h ", 24, 16).reps.labels.size(), 12u);
    EXPECT_EQ(zam::IrrepTables("cs  ", 2, 16).reps.labels.size(), 2u);
    EXPECT_EQ(zam::IrrepTables("ci  ", 2, 16).reps.labels.size(), 2u);
    EXPECT_EQ(zam::IrrepTables("c1  ", 1, 16).reps.labels.size(), 1u);
    // s3 is c3h: 6 elements and the four labels a', e', a" and e".
    EXPECT_EQ(zam::IrrepTables("s3  ", 6, 16).reps.labels.size(), 4u);
    testing::internal::GetCapturedStdout();
}

// <job>.sym of a three-atom molecule with the given group and operations.
void write_sym(const std::string& group, std::int64_t ntrans)
{
    const std::string job = zamtest::scratch_path("pointgroup_tables", "job", false);
    // IrrepLBL is given no file name and finds <job>.sym through this job name, so it must be set
    // before the file is written and read.
    zam::setjobnam(job);
    std::vector<double> ops;
    // Each operation is written as the unit matrix. The elements are closed from the generators of
    // the named group, so for these tests only the name and the number of operations in the file
    // matter.
    for (std::int64_t k = 0; k < ntrans; ++k)
        ops.insert(ops.end(), zam::unit_mat3.begin(), zam::unit_mat3.end());
    const std::vector<std::int64_t> unique{1, 2};
    const std::vector<std::int64_t> equivalences(static_cast<std::size_t>(3 * ntrans), 1);
    zam::WrSYM(3, zam::unit_mat3, group, ntrans, 3, 2, unique, ops, equivalences);
}

TEST_F(PointGroupTablesTest, TheEntryReadsTheGroupOfTheSymmetryFile)
{
    // The child process repeats the test up to its own fatal statement and so writes the symmetry
    // files again itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_sym("c2v ", 4);
    testing::internal::CaptureStdout();
    zam::GroupIrreps t = zam::IrrepLBL(3, 16);
    // A linear molecule's file counts the operations its search found; the
    // stand-in group has its own order.
    write_sym("c*v ", 4);
    // Read from a second file under the same job name; the result t of the first one is
    // unaffected.
    const zam::GroupIrreps linear = zam::IrrepLBL(3, 16);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.group, "c2v ");
    EXPECT_EQ(t.elements.elements.size(), 4u);
    EXPECT_EQ(t.reps.labels.size(), 4u);
    EXPECT_EQ(linear.group, "c6v ");
    // 12 and not the 4 of the file: for a linear group the file's count is not used as the order
    // to reach.
    EXPECT_EQ(linear.elements.elements.size(), 12u);
    // A search that named no group leaves "????" in the file.
    write_sym("????", 1);
    EXPECT_FATAL(zam::IrrepLBL(3, 16), "in IrrepLBL(.|\n)*Not a point group: \"\\?\\?\\?\\?\"");
    // The file's operation count is the order the closure must reach.
    write_sym("d3h ", 6);
    // d3h needs 12 elements but the file gives 6, so the closure stops at its capacity and the
    // entry turns that into a fatal error.
    EXPECT_FATAL(zam::IrrepLBL(3, 16), "size of group larger than parameter ndi14 =   6(.|\n)*point group d3h");
    std::filesystem::remove_all(std::filesystem::path(zamtest::scratch_path("pointgroup_tables", "job", false)).parent_path());
}

TEST_F(PointGroupTablesTest, RepresentationReportAndLimit)
{
    testing::internal::CaptureStdout();
    zam::getrep('c', 2, 'v', 16);
    const zam::IrrepSet d10h = zam::getrep('d', 10, 'h', 16);
    // Each line holds up to 15 labels, so the sixteenth of d10h wraps. The short list of c2v stays
    // on the line of the heading.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n There are 4 real representations:   a1   a2   b1   b2  \n"
              "\n There are 16 real representations:\n"
              " a1g  a2g  b1g  b2g  e1g  e2g  e3g  e4g  a1u  a2u  b1u  b2u  e1u  e2u  e3u \n"
              " e4u \n");
    // Exactly as many labels as the limit is accepted; only more than that is fatal.
    EXPECT_EQ(d10h.labels.size(), 16u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calls getrep directly, which shows that the limit is enforced there and not only by the
    // entry around it: d12h needs 18 labels.
    EXPECT_EXIT(
        {
            zam::set_error_unit(0);
            zam::getrep('d', 12, 'h', 16);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "in getrep");
}

} // namespace
