// The basis file: the water layout, the reload order of LoadBASIS, the copy
// kept as <job>.basis2, exact round trips of exponents and coefficients,
// contraction counts taken from the columns present, the older fixed-column
// layout, block heads compared on all their characters, and the shell table
// built by buildinx.
#include "jobfiles/basisfile.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/neighbours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

fs::path golden(const char* name)
{
    return fs::path(ZAM_TEST_DATA) / name;
}

zam::I4View view_of(std::vector<std::int32_t>& v)
{
    return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
}

bool same_bits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One shell as the basis card hands it over: type, centre, extra
// contractions, and per primitive the exponent and its coefficients.
struct Shell {
    std::int32_t type;
    std::int32_t centre;
    std::int32_t extra;
    std::vector<std::vector<double>> prims;
};

// The tables of a basis, built with buildinx as the basis card would.
struct Tables {
    std::vector<std::int32_t> inx_words;
    std::vector<double> basdat_words;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    std::int64_t ncs = 0;
    std::int64_t nsh = 0;
    std::int64_t ncf = 0;

    Tables(const std::vector<Shell>& shells, const std::vector<double>& xyz)
    {
        ncs = std::int64_t(shells.size());
        std::vector<std::int32_t> records;
        for (const Shell& s : shells) {
            records.insert(records.end(), {s.type, std::int32_t(s.prims.size()), s.centre, s.extra});
            nsh += std::int64_t(s.prims.size());
        }
        inx_words.assign(std::size_t(ncs * zam::inx_words), 0);
        basdat_words.assign(std::size_t(nsh * zam::basdat_words), 0.0);
        inx = zam::InxTable(view_of(inx_words));
        basdat = zam::BasdatTable(basdat_words);
        zam::buildinx(0, ncs, view_of(records), inx);
        ncf = inx.get(ncs, 10);
        std::int64_t prim = 0;
        for (const Shell& s : shells) {
            for (const std::vector<double>& p : s.prims) {
                ++prim;
                for (std::size_t k = 0; k < p.size(); ++k)
                    basdat.set(prim, std::int64_t(k) + 1, p[k]);
                for (std::int64_t c = 0; c < 3; ++c)
                    basdat.set(prim, 11 + c, xyz[std::size_t(3 * (s.centre - 1) + c)]);
            }
        }
    }
};

const std::vector<double> water_xyz{0.0, 0.0, -0.14322581, 1.43153, 0.0, 1.136538, -1.43153, 0.0, 1.136538};

const Shell o_s{1, 1, 0, {{130.70932, 0.15432897}, {23.808861, 0.53532814}, {6.4436083, 0.44463454}}};
const Shell o_l{3, 1, 0,
                {{5.0331513, -0.09996723, 0.15591627},
                 {1.1695961, 0.39951283, 0.60768372},
                 {0.380389, 0.70011547, 0.39195739}}};
Shell h_s(std::int32_t atom)
{
    return {1, atom, 0, {{18.731137, 0.0334946}, {2.8253937, 0.23472695}, {0.6401217, 0.81375733}}};
}
Shell h_s2(std::int32_t atom)
{
    return {1, atom, 0, {{0.1612778, 1.0}}};
}

// The basis card's shell order: all shells of atom 1, then of atom 2, ...
std::vector<Shell> water_shells()
{
    return {o_s, o_l, h_s(2), h_s2(2), h_s(3), h_s2(3)};
}

class BasisFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_basisfile" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
        spit("water.control", "$natoms      3\n$nmol      1\n$end\n");
        fs::copy_file(golden("b2_water.coord"), "water.coord");
    }

    void TearDown() override
    {
        zam::io::close_unit(1);
        zam::io::close_unit(55);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    static void write(const Tables& t, std::string_view name = "sto-3g")
    {
        zam::WrBASIS(t.ncf, t.ncs, t.nsh, 0, t.inx, t.basdat, name, 55);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(BasisFile, WaterMatchesGoldenAndRecordsTheName)
{
    const Tables t(water_shells(), water_xyz);
    EXPECT_EQ(t.ncf, 9);
    write(t, "a-basis-name-longer-than-twenty");
    EXPECT_EQ(slurp("water.basis"), slurp(golden("b2_water.basis")));
    EXPECT_FALSE(fs::exists("water.basis2"));
    // The key holds the first 20 characters of the name.
    EXPECT_EQ(slurp("water.control"), "$natoms      3\n$nmol      1\n$basis  a-basis-name-longer-\n$end\n");
}

TEST_F(BasisFile, DummyCentresTakeNoPartInTheBlocks)
{
    spit("water.control", "$natoms      4\n$ndummy      1     0\n$nmol      2\n$end\n");
    std::string coord = slurp(golden("b2_water.coord"));
    coord.insert(coord.find("$end"), "$molecule\nX4            1.0 1.0 1.0 0.0 0.0\n");
    spit("water.coord", coord);
    write(Tables(water_shells(), water_xyz));
    EXPECT_EQ(slurp("water.basis"), slurp(golden("b2_water.basis")));
}

TEST_F(BasisFile, LoadGivesEachShellOnEveryAtomOfItsKind)
{
    const Tables original(water_shells(), water_xyz);
    write(original);
    Tables loaded(water_shells(), water_xyz);
    std::fill(loaded.inx_words.begin(), loaded.inx_words.end(), -1);
    std::fill(loaded.basdat_words.begin(), loaded.basdat_words.end(), -1.0);
    zam::LoadBASIS(3, 6, 14, loaded.inx, loaded.basdat);

    // O s, O l, then the first hydrogen shell on H2 and H3, then the second.
    // Words 1 2 3 4 5 10 11 12; words 6-9 zero.
    const std::int32_t expected[6][8] = {{0, 1, 1, 0, 3, 1, 0, 1},   {3, 1, 4, 0, 6, 5, 1, 3},
                                         {6, 2, 1, 0, 9, 6, 5, 1},   {9, 3, 1, 0, 12, 7, 6, 1},
                                         {12, 2, 1, 0, 13, 8, 7, 1}, {13, 3, 1, 0, 14, 9, 8, 1}};
    const int words[8] = {1, 2, 3, 4, 5, 10, 11, 12};
    for (int shell = 1; shell <= 6; ++shell) {
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(loaded.inx.get(shell, words[w]), expected[shell - 1][w]) << shell << " word " << words[w];
        for (int w = 6; w <= 9; ++w)
            EXPECT_EQ(loaded.inx.get(shell, w), 0);
    }
    // Primitive p of the reload is primitive source[p] of the card's order.
    const std::int64_t source[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 10, 14};
    for (std::int64_t p = 1; p <= 14; ++p) {
        const std::int64_t nvalues = p >= 4 && p <= 6 ? 3 : 2; // the L shell has two coefficients
        for (std::int64_t w = 1; w <= nvalues; ++w)
            EXPECT_TRUE(same_bits(loaded.basdat.get(p, w), original.basdat.get(source[p - 1], w)))
                << p << " word " << w;
        for (std::int64_t c = 0; c < 3; ++c)
            EXPECT_EQ(loaded.basdat.get(p, 11 + c), original.basdat.get(source[p - 1], 11 + c)) << p;
    }
}

TEST_F(BasisFile, SecondWriteKeepsThePreviousFileAsBasis2)
{
    write(Tables(water_shells(), water_xyz));
    std::vector<Shell> changed = water_shells();
    changed[0].prims[0][0] = 131.0;
    write(Tables(changed, water_xyz), "other");
    EXPECT_EQ(slurp("water.basis2"), slurp(golden("b2_water.basis")));
    EXPECT_NE(slurp("water.basis"), slurp("water.basis2"));

    // Lines far beyond 80 columns are carried whole.
    std::vector<Shell> wide{{4, 1, 8, {std::vector<double>(10, -0.123456789012345678)}}, h_s(2), h_s(3)};
    write(Tables(wide, water_xyz));
    const std::string wide_basis = slurp("water.basis");
    write(Tables(water_shells(), water_xyz));
    EXPECT_EQ(slurp("water.basis2"), wide_basis);
    // Six columns, the exponent and nine coefficients behind two blanks each.
    const std::size_t first_line = wide_basis.find("\nd  ") + 1;
    EXPECT_EQ(wide_basis.find('\n', first_line) - first_line, 6u + 24u + 9u * 26u);
}

// Values the older seven-decimal layout lost or could not hold come back
// bit for bit: 0.00193998 was written as 0.0019400, values <= -10 or >= 100
// overflowed the ten-column coefficient field.
TEST_F(BasisFile, ExponentsAndCoefficientsRoundTripExactly)
{
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::vector<Shell> shells{
        {1, 1, 0, {{1234567.891, 0.00193998}, {150.25, -12.5}, {1.0e-7, 123.456789}}},
        {11, 1, 2, {{0.3, 0.0, -0.0, 1.0e-300}}},
        h_s(2), h_s(3)};
    for (int k = 0; k < 4; ++k) {
        std::vector<double> p;
        for (int v = 0; v < 4; ++v)
            p.push_back(mantissa(random) * std::pow(10.0, double(random() % 12) - 6.0));
        p[0] = std::abs(p[0]);
        shells[1].prims.push_back(p);
    }
    const Tables original(shells, water_xyz);
    write(original);
    Tables loaded(shells, water_xyz);
    std::fill(loaded.basdat_words.begin(), loaded.basdat_words.end(), 42.0);
    zam::LoadBASIS(3, original.ncs, original.nsh, loaded.inx, loaded.basdat);
    for (std::int64_t p = 1; p <= 8; ++p) {
        const std::int64_t nvalues = p <= 3 ? 2 : 4;
        for (std::int64_t w = 1; w <= nvalues; ++w)
            EXPECT_TRUE(same_bits(loaded.basdat.get(p, w), original.basdat.get(p, w)))
                << p << " word " << w << ": " << loaded.basdat.get(p, w) << " vs " << original.basdat.get(p, w);
    }
    // The g shell keeps both extra contractions though its first line
    // holds zeros.
    EXPECT_EQ(loaded.inx.get(2, 4), 2);
}

TEST_F(BasisFile, ContractionCountComesFromTheColumnsPresent)
{
    // The older layout: the last line of the d shell has a zero in its
    // second column; all three contractions are kept.
    spit("water.basis", slurp(golden("b2_legacy.basis")));
    const std::vector<std::string> names{"C1      ", "C2      "};
    const std::vector<double> xyz{0.5, 0.25, 0.125, -1.0, -2.0, -3.0};
    std::vector<std::int32_t> records(4 * 4, -1);
    std::vector<double> words(8 * zam::basdat_words, -1.0);
    zam::io::open_unit(1, "water.basis", zam::io::Status::Old);
    const zam::BasisCounts counts = zam::RdBASIS(1, 2, names, xyz, view_of(records), zam::BasdatTable(words));
    EXPECT_EQ(counts.nshells, 4);
    EXPECT_EQ(counts.nprims, 8);
    // d on C1, d on C2, l on C1, l on C2.
    EXPECT_EQ(records, (std::vector<std::int32_t>{4, 3, 1, 2, 4, 3, 2, 2, 3, 1, 1, 0, 3, 1, 2, 0}));
    const zam::BasdatTable b(words);
    const double d_rows[3][4] = {{12.34567, 0.1, -0.2, 0.3}, {3.5, 0.00194, 1.5, -9.9999999}, {0.75, 0.5, 0.0, 0.25}};
    for (int copy = 0; copy < 2; ++copy)
        for (int p = 0; p < 3; ++p) {
            for (int w = 0; w < 4; ++w)
                EXPECT_EQ(b.get(3 * copy + p + 1, w + 1), d_rows[p][w]) << copy << " " << p << " " << w;
            EXPECT_EQ(b.get(3 * copy + p + 1, 13), xyz[std::size_t(3 * copy + 2)]);
        }
    EXPECT_EQ(b.get(7, 2), -0.1);
    EXPECT_EQ(b.get(8, 3), 0.4);
    EXPECT_EQ(b.get(8, 11), -1.0);
    // The file stands behind its end line.
    std::string rest;
    EXPECT_FALSE(zam::io::read_line(1, rest));
}

// Two kinds whose digit-free names agree in their first four characters get
// a block each, and each block serves only its own atoms.
TEST_F(BasisFile, BlockHeadsCompareAllEightCharacters)
{
    spit("water.control", "$natoms      2\n$nmol      1\n$end\n");
    const std::vector<double> xyz{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    zam::WrCoord(2, std::vector<std::string>{"Xlonga1", "Xlongb2"}, xyz, 1, {}, std::vector<double>(2),
                 std::vector<double>(2));
    const Tables t({{1, 1, 0, {{1.5, 1.0}}}, {2, 2, 0, {{2.5, 1.0}}}}, xyz);
    write(t);
    const std::string text = slurp("water.basis");
    EXPECT_NE(text.find("for       Xlonga\ns "), std::string::npos) << text;
    EXPECT_NE(text.find("for       Xlongb\np "), std::string::npos) << text;

    Tables loaded({{1, 1, 0, {{0.0, 0.0}}}, {2, 2, 0, {{0.0, 0.0}}}}, xyz);
    zam::LoadBASIS(2, 2, 2, loaded.inx, loaded.basdat);
    EXPECT_EQ(loaded.inx.get(1, 2), 1);
    EXPECT_EQ(loaded.inx.get(1, 12), 1);
    EXPECT_EQ(loaded.inx.get(2, 2), 2);
    EXPECT_EQ(loaded.inx.get(2, 12), 2);
    EXPECT_EQ(loaded.basdat.get(2, 1), 2.5);
    EXPECT_EQ(loaded.basdat.get(2, 11), 4.0);
}

TEST_F(BasisFile, EcpAtomsFromTheScratchFile)
{
    spit("water.psp", "header 1\nheader 2\nheader 3\n2 10 1 7 7\n 1, 2, 3\n");
    zam::io::open_unit(55, "water.psp", zam::io::Status::Old);
    std::string header;
    zam::io::read_line(55, header); // the writer rewinds the file itself
    const Tables t(water_shells(), water_xyz);
    zam::WrBASIS(t.ncf, t.ncs, t.nsh, 2, t.inx, t.basdat, "ecp", 55);
    std::string expected = slurp(golden("b2_water.basis"));
    expected.insert(expected.find("$basis"), "$npseud      2\n    1   10\n    3    2\n");
    EXPECT_EQ(slurp("water.basis"), expected);
}

TEST_F(BasisFile, MalformedSectionsAreFatal)
{
    const std::string head = "$nbasis 1\n$basis\nfor       O\n";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"unknown type", head + "q      1.0 1.0\n$end\n", "Error no. 1 in File IO routine <RdBASIS>[^\n]*\n *"
                                                          "Unknown basis function type: q  "},
        {"upper-case type", head + "S      1.0 1.0\n$end\n", "Unknown basis function type: S  "},
        {"no atom for the block", "$basis\nfor       Fe\ns      1.0 1.0\n$end\n",
         "No atom of the molecule for the basis block Fe"},
        {"shell before any block", "$basis\ns      1.0 1.0\n$end\n", "Basis shell before the first block head"},
        {"primitive outside a shell", head + "       1.0 1.0\n$end\n", "Primitive line outside a shell"},
        {"columns differ", head + "p      1.0 1.0 2.0\n       1.0 1.0\n$end\n",
         "Primitive lines of one shell differ in their contractions"},
        {"exponent alone", head + "s      1.0\n$end\n", "Wrong number of values on a primitive line"},
        {"L shell short", head + "l      1.0 1.0\n$end\n", "Wrong number of values on a primitive line"},
        {"not a number", head + "s      1.0 0.5x\n$end\n", "Unreadable number on <basis> file: 0.5x"},
        {"overflowed field", head + "s      1.0 **********\n$end\n", "Unreadable number on <basis> file"},
        {"no end", head + "s      1.0 1.0\n", "No End-Of-File marker \\(\\$end\\) found on <basis> file"},
        {"too many shells", head + "s      1.0 1.0\ns      1.0 1.0\ns      1.0 1.0\n$end\n",
         "More shells on <basis> file than expected"},
        {"too many primitives",
         head + "s      1.0 1.0\n       1.0 1.0\n       1.0 1.0\n       1.0 1.0\n       1.0 1.0\n$end\n",
         "More primitives on <basis> file than expected"},
    };
    const std::vector<std::string> names{"O1      "};
    const std::vector<double> xyz{0.0, 0.0, 0.0};
    for (const Case& c : cases) {
        spit("water.basis", c.text);
        zam::io::open_unit(1, "water.basis", zam::io::Status::Old);
        std::vector<std::int32_t> records(2 * 4);         // two shells
        std::vector<double> words(4 * zam::basdat_words); // four primitives
        EXPECT_EXIT(zam::RdBASIS(1, 1, names, xyz, view_of(records), zam::BasdatTable(words)),
                    testing::ExitedWithCode(zam::fatal_exit_status), c.message)
            << c.name;
        zam::io::close_unit(1);
    }
}

// The counts of a file come from RdBASIS's own reader: what it loads is
// what is counted (each block on every atom of its kind, l shells as four
// functions, general contractions by their columns), and a file it would
// refuse stops the count too instead of giving what was read before.
TEST_F(BasisFile, CountsAreThoseOfTheReaderAndItsFaultsAreFatal)
{
    const auto counts = [] {
        const zam::BasisHeld held = zam::basis_file_holds("water.basis", 3);
        return std::array<std::int64_t, 3>{held.functions, held.shells, held.primitives};
    };
    spit("water.basis", slurp(golden("b2_water.basis")));
    EXPECT_EQ(counts(), (std::array<std::int64_t, 3>{9, 6, 14}));
    // Two contractions of one s shell, three d components.
    spit("water.basis", "$basis\nfor       O\ns      1.0 1.0 0.5\n       0.5 0.2 1.0\nd6     1.0 1.0\n"
                        "for       H\np      1.0 1.0\n$end\n");
    EXPECT_EQ(counts(), (std::array<std::int64_t, 3>{2 + 6 + 2 * 3, 1 + 1 + 2, 2 + 1 + 2}));

    const std::string head = "$basis\nfor       O\n";
    const std::pair<std::string, const char*> faults[] = {
        {head + "s      1.0 1.0\n       1.0 1.0\n", "No End-Of-File marker \\(\\$end\\) found on <basis> file"},
        {head + "q      1.0 1.0\n$end\n", "Unknown basis function type: q  "},
        {head + "s      1.0 0.5x\n$end\n", "Unreadable number on <basis> file: 0.5x"},
        {"$basis\nfor       Fe\ns      1.0 1.0\n$end\n", "No atom of the molecule for the basis block Fe"},
        {head + "p      1.0 1.0 2.0\n       1.0 1.0\n$end\n", "Primitive lines of one shell differ"},
        {"$nbasis 1\n", "\\$basis"},
    };
    for (const auto& [text, message] : faults) {
        SCOPED_TRACE(text);
        spit("water.basis", text);
        EXPECT_EXIT(zam::basis_file_holds("water.basis", 3), testing::ExitedWithCode(zam::fatal_exit_status), message);
    }
    EXPECT_EXIT(zam::basis_file_holds("absent.basis", 3), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to open the basis file absent.basis");
}

TEST_F(BasisFile, LoadRefusesABasisOfAnotherSize)
{
    write(Tables(water_shells(), water_xyz));
    // Every hydrogen gets the shells of the first one: a basis with a shell
    // on H2 only does not fit the tables on reload.
    std::vector<Shell> uneven = water_shells();
    uneven.erase(uneven.begin() + 5);
    const Tables t(uneven, water_xyz);
    write(t);
    Tables loaded(uneven, water_xyz);
    EXPECT_EXIT(zam::LoadBASIS(3, t.ncs, t.nsh, loaded.inx, loaded.basdat),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "More (shells|primitives) on <basis> file than expected");

    write(Tables(water_shells(), water_xyz));
    Tables more(water_shells(), water_xyz);
    more.inx_words.resize(more.inx_words.size() + zam::inx_words);
    more.basdat_words.resize(more.basdat_words.size() + zam::basdat_words);
    EXPECT_EXIT(zam::LoadBASIS(3, 7, 15, zam::InxTable(view_of(more.inx_words)), zam::BasdatTable(more.basdat_words)),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "Basis on <basis> file differs from the basis tables: shells, primitives parameters:6 14");
}

TEST_F(BasisFile, WriterRefusesBadInputAndKeepsTheOldFile)
{
    write(Tables(water_shells(), water_xyz));
    Tables bad(water_shells(), water_xyz);
    bad.inx.set(2, 12, 14);
    EXPECT_EXIT(write(bad), testing::ExitedWithCode(zam::fatal_exit_status), "Unknown basis function type code");
    EXPECT_EQ(slurp("water.basis"), slurp(golden("b2_water.basis")));

    // Fewer atoms in <job>.coord than $natoms.
    std::string coord = slurp(golden("b2_water.coord"));
    const std::size_t h3 = coord.find("H3");
    coord.erase(h3, coord.find('\n', h3) + 1 - h3);
    spit("water.coord", coord);
    EXPECT_EXIT(write(Tables(water_shells(), water_xyz)), testing::ExitedWithCode(zam::fatal_exit_status),
                "Too few atoms on <coord> file: found, expected parameters:2 3");
    EXPECT_EQ(slurp("water.basis"), slurp(golden("b2_water.basis")));
}

TEST(Buildinx, WordsFromShellRecords)
{
    // d with two primitives and one extra contraction, an L shell, an i28.
    std::vector<std::int32_t> records{4, 2, 1, 1, 3, 3, 2, 0, 10, 1, 2, 0};
    std::vector<std::int32_t> words(3 * zam::inx_words, 77);
    const zam::InxTable inx(view_of(words));
    zam::buildinx(2, 3, view_of(records), inx);
    const std::vector<std::int32_t> expected{
        0, 1, 5,  1, 2, 0, 0, 0, 0, 10, 0,  4,  // d: 2 x 5 functions
        2, 2, 4,  0, 5, 0, 0, 0, 0, 14, 10, 3,  // l: 4 functions
        5, 2, 28, 0, 6, 0, 0, 0, 0, 42, 14, 10, // i28
    };
    EXPECT_EQ(words, expected);
    // The primitive counts have become running totals.
    EXPECT_EQ(records, (std::vector<std::int32_t>{4, 2, 1, 1, 3, 5, 2, 0, 10, 6, 2, 0}));

    records = {14, 1, 1, 0};
    EXPECT_EXIT(zam::buildinx(1, 1, view_of(records), inx), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unknown basis function type code");
}

} // namespace
