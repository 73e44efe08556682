// The symmetry set-up from <job>.sym: which operations of the full group it
// keeps (exact sign patterns on the diagonal, the last of a pattern wins),
// the subgroup names, the tables it publishes, the reload of the oriented
// geometry, and damaged symmetry files.
#include "test_geometry_module_fixture.hpp"

#include "core/pool.hpp"
#include "geometry/symsetup.hpp"
#include "jobfiles/symfile.hpp"

namespace {

using namespace geomtest;

// These jobs have no basis: the set-up must not ask for its images.
void no_basis(int mode)
{
    // A call only records a failure and returns, so the set-up runs on and the remaining checks of
    // the test still report.
    ADD_FAILURE() << "basis images requested (mode " << mode << ") without a basis";
}

// With zeros off the diagonal the nine values read the same by rows or by columns, so the storage
// order of Mat3 does not matter here.
Mat3 diag(double x, double y, double z)
{
    return {x, 0, 0, 0, y, 0, 0, 0, z};
}

// Reads exactly three characters, so shorter names come back padded with a blank, as in "cs ".
std::string abelian()
{
    std::string name;
    zam::getchval("Abelian", name, 3);
    return name;
}

// Copies a published table of 32-bit integers. The view counts from 1, so the loop runs from 1 to
// count; the caller has to know the length, because nothing here asks for it.
std::vector<std::int32_t> ints_at(const char* name, std::int64_t count)
{
    const zam::I4View view = zam::i4view(zam::igetival(name), count);
    std::vector<std::int32_t> values;
    for (std::int64_t k = 1; k <= count; ++k)
        values.push_back(view.get(k));
    return values;
}

// Each operation adds nine numbers to flat and each image list adds one column of nreal atom
// numbers. Operations and image lists must therefore be equally many and in the same order. Atom 1
// is the only one listed as unique, whatever the group.
void write_sym(const std::string& group, std::int64_t nreal, const std::vector<Mat3>& ops,
               const std::vector<std::vector<std::int64_t>>& images)
{
    std::vector<double> flat;
    std::vector<std::int64_t> equivalences;
    for (const Mat3& op : ops)
        flat.insert(flat.end(), op.begin(), op.end());
    for (const auto& column : images)
        equivalences.insert(equivalences.end(), column.begin(), column.end());
    std::vector<std::int64_t> unique{1};
    zam::WrSYM(nreal, zam::unit_mat3, group, std::int64_t(ops.size()), 1, 1, unique, flat, equivalences);
}

using SymSetupTest = GeometryJob;

TEST_F(SymSetupTest, SubgroupNamesFromTheCodes)
{
    struct Case {
        std::vector<std::int32_t> codes;
        const char* name;
        const char* shown;
    };
    // Three codes can mean c2v, c2h or d2, so the name has to come from which codes are present
    // and not just from their number.
    const Case cases[] = {{{}, "c1 ", "C1 "},        {{2}, "cs ", "Cs "},          {{5}, "c2 ", "C2 "},
                          {{7}, "ci ", "Ci "},       {{1, 2, 4}, "c2v", "C2v"},    {{1, 5, 6}, "c2h", "C2h"},
                          {{3, 4, 7}, "c2h", "C2h"}, {{4, 5, 6}, "d2 ", "D2 "},    {{1, 2, 3, 4, 5, 6, 7}, "d2h", "D2h"}};
    for (const Case& c : cases) {
        // The call returns the name, publishes it as "Abelian" and prints it with a capital
        // letter; the three checks cover one result each.
        EXPECT_EQ(zam::SymAbelian(std::int64_t(c.codes.size()), c.codes, "xyz "), c.name);
        EXPECT_EQ(abelian(), c.name);
        EXPECT_NE(report().find(std::string("   Largest Abelian subgroup of the molecular point group is ") + c.shown +
                                "\n"),
                  std::string::npos)
            << c.name;
    }
    std::string sflies;
    zam::getchval("Sflies", sflies, 4);
    EXPECT_EQ(sflies, "xyz ");
}

TEST_F(SymSetupTest, KeepsTheExactSignPatternsAndTheLastOfEach)
{
    // C3v-like list for four atoms: the identity, a three-fold rotation, a
    // mirror with diagonal (1, -1, 1) given twice with different images, and
    // a matrix whose diagonal is nearly a pattern.
    write_job(ammonia());
    // The three-fold rotation has the diagonal (-0.5, -0.5, 1), which is no pattern of plus and
    // minus ones, so it must be dropped.
    const double c = -0.5;
    const double s = std::sqrt(3.0) / 2.0;
    const std::vector<Mat3> ops{zam::unit_mat3, {c, s, 0, -s, c, 0, 0, 0, 1}, diag(1, -1, 1), diag(1, -1, 1),
                                diag(-1, 0.99999999, 1)};
    // Operations 3 and 4 share a pattern but carry the images 1 2 4 3 and 1 3 2 4, which shows
    // whose images survive. Operation 5 misses 1 by 1e-8 and must fail the exact comparison.
    write_sym("c3v ", 4, ops, {{1, 2, 3, 4}, {1, 3, 4, 2}, {1, 2, 4, 3}, {1, 3, 2, 4}, {1, 2, 3, 4}});
    zam::SymSetup(4, 4, no_basis);
    // The identity is not counted: of five operations one remains, and a group of two elements has
    // one generator.
    EXPECT_EQ(zam::igetival("nsym"), 1);
    EXPECT_EQ(zam::igetival("ngener"), 1);
    EXPECT_EQ(abelian(), "cs ");
    EXPECT_EQ(ints_at("nsyo", 7), (std::vector<std::int32_t>{2, 0, 0, 0, 0, 0, 0}));
    const std::vector<std::int32_t> table = ints_at("SymNuPr", 4);
    EXPECT_EQ(table, (std::vector<std::int32_t>{1, 3, 2, 4})) << "the images of the later operation";
    // Both names must lead to the same table.
    EXPECT_EQ(zam::igetival("SymNuPr1"), zam::igetival("SymNuPr"));
    EXPECT_EQ(zam::symcnt().nsym, 1);
    EXPECT_EQ(zam::symcnt().codes[0], 2);
}

TEST_F(SymSetupTest, CodesInAscendingOrderWhateverTheFileOrder)
{
    write_job(water());
    write_sym("c2v ", 3, {zam::unit_mat3, diag(-1, -1, 1), diag(1, -1, 1), diag(-1, 1, 1)},
              {{1, 2, 3}, {1, 3, 2}, {1, 2, 3}, {1, 3, 2}});
    zam::SymSetup(3, 3, no_basis);
    EXPECT_EQ(ints_at("nsyo", 7), (std::vector<std::int32_t>{1, 2, 4, 0, 0, 0, 0}));
    // Three kept operations and the identity make a group of four, which two generators span.
    EXPECT_EQ(zam::igetival("ngener"), 2);
    EXPECT_EQ(abelian(), "c2v");
    // Columns in code order: code 1 (file operation 4), 2 (3), 4 (2).
    const std::vector<std::int32_t> table = ints_at("SymNuPr", 3 * 3);
    EXPECT_EQ(table, (std::vector<std::int32_t>{1, 3, 2, 1, 2, 3, 1, 3, 2}));
}

TEST_F(SymSetupTest, NoSymmetryPublishesEmptyTables)
{
    write_job(water());
    write_sym("c1  ", 3, {zam::unit_mat3}, {{1, 2, 3}});
    zam::SymSetup(3, 3, no_basis);
    EXPECT_EQ(zam::igetival("nsym"), 0);
    EXPECT_EQ(zam::igetival("ngener"), 0);
    EXPECT_EQ(abelian(), "c1 ");
    // All seven entries are published as zeros even without symmetry, so a reader can fetch the
    // table without looking at nsym first.
    EXPECT_EQ(ints_at("nsyo", 7), std::vector<std::int32_t>(7, 0));
    std::string sflies;
    zam::getchval("Sflies", sflies, 4);
    EXPECT_EQ(sflies, "c1  ");
}

TEST_F(SymSetupTest, ReloadsTheOrientedGeometryIntoTheNuclearTable)
{
    write_job(water());
    write_sym("c1  ", 3, {zam::unit_mat3}, {{1, 2, 3}});
    const zam::NucTable nuc = zam::nuctable(3);
    // Puts nucleus 2 in a wrong place on purpose. The same nuc object is read after the set-up, so
    // the correct coordinates must have been written into the existing table.
    nuc.set_xyz(2, std::array<double, 3>{9.0, 9.0, 9.0});
    zam::SymSetup(3, 3, no_basis);
    EXPECT_EQ(nuc.xyz(2), (std::array<double, 3>{1.43, 1.11, 0.0}));
}

TEST_F(SymSetupTest, DamagedSymmetryFilesAreFatal)
{
    write_job(water());
    write_sym("c2v ", 3, {zam::unit_mat3, diag(-1, -1, 1)}, {{1, 2, 3}, {1, 3, 2}});
    // Each damaged text is derived from this intact file, so one case differs from it in one
    // respect.
    const std::string good = slurp(dir_ / "job.sym");
    auto without = [&](const std::string& start) {
        std::string text;
        for (const std::string& line : split_lines(good))
            if (!line.starts_with(start))
                text += line + "\n";
        return text;
    };
    // Changes the first occurrence only. If the text is not found, replace throws, so a changed
    // file layout cannot pass unnoticed as an undamaged file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"no operations", without("symmetry_operation"), "No Symmetry Operations found on <sym> file!"},
        {"no equivalent atoms", without("$equivalent_atoms_array"), "Equivalent atoms array missing from <sym> file!"},
        {"atom out of range", replaced("   1   3   2", "   1   4   2"), "Atom number out of range on <sym> file"},
        {"no operation count", replaced("$ntrans    2", "$ntrans    0"), "out of range on <sym> file"},
        {"other molecule", replaced("$natoms    3", "$natoms    4"), "Atom count on <sym> file differs"},
        {"cut short", good.substr(0, good.find("$equivalent")), "Unexpected End of <sym> file!"},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the exit check runs SymSetup in a child process.
        std::ofstream(dir_ / "job.sym") << c.text;
        EXPECT_EXIT(zam::SymSetup(3, 3, no_basis), testing::ExitedWithCode(zam::fatal_exit_status),
                    fatal_pattern("GEOMETRY module", c.message))
            << c.what;
    }
    fs::remove(dir_ / "job.sym");
    EXPECT_EXIT(zam::SymSetup(3, 3, no_basis), testing::ExitedWithCode(zam::fatal_exit_status),
                fatal_pattern("GEOMETRY module", "Unable to find <sym> file"));
}

} // namespace
