// The complete hess card in real runs: what a run leaves (report, <job>.hess,
// <job>.deriv, `$hessqual`, the work array, no scratch), its default
// thresholds, symmetry against none, save and restart, and agreement with
// the numerical Hessian and with the frequency fixtures of psi4's analytic
// Hessians at its optimised geometries.
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace hessrun;

// Tight thresholds; the CPHF to 1e-10, since the dipole derivatives are
// linear in its error (test_hess_psi4_run).
constexpr const char* tight = "hess thr1=12 thr2=(11,12,10) thre=10";

// The Hessian files of the scratch directory, by extension (the SCF's
// numbered files, their checksums and locks aside).
std::set<std::string> scratch(const fs::path& dir)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "scr")) {
        const std::string ext = entry.path().extension().string();
        if (!ext.empty() && !std::isdigit(static_cast<unsigned char>(ext.at(1))) && ext != ".lock" &&
            ext != ".incomplete" && entry.path().filename() != "zam_scr_w.sum")
            found.insert(ext);
    }
    return found;
}

struct TableRow {
    double frequency = 0.0;
    std::string rest;
};

// The rows of the log's frequency table, lowest mode first.
std::vector<TableRow> frequency_rows(const std::string& log)
{
    std::vector<TableRow> rows;
    const std::vector<std::string> lines = lines_of(log);
    const long at = find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    if (at < 0)
        return rows;
    for (std::size_t i = std::size_t(at) + 1; i < lines.size() && lines[i].size() >= 29; ++i)
        rows.push_back({std::stod(lines[i].substr(10, 9)), lines[i].substr(29)});
    std::reverse(rows.begin(), rows.end());
    return rows;
}

struct HessOut {
    Job job;
    i64 n = 0;
    std::vector<double> H, P;
};

HessOut hess_run(const fs::path& dir, const std::string& deck, const fs::path& library = {})
{
    HessOut r{run(dir, deck, library), 0, {}, {}};
    EXPECT_EQ(r.job.result.status, 0) << r.job.report() << r.job.result.err;
    r.H = read_hess(dir / "w.hess", r.n);
    r.P = read_deriv(dir / "w.deriv", r.n);
    EXPECT_FALSE(r.H.empty());
    EXPECT_EQ(r.P.size(), std::size_t(3 * r.n));
    return r;
}

// Water 6-31G*: scf, hess, freq. The report in its order, the two files
// in their formats, the quality key, the work array as the card found it,
// no scratch file and no <job>.deriv_temp left.
TEST(HessCard, WaterLeavesItsFilesAndNoScratch)
{
    const fs::path dir = test_directory();
    const HessOut r = hess_run(dir, water + "basi=6-31g*\nscf\nhess\nfreq\nstop\n");
    const std::vector<std::string> lines = lines_of(r.job.report());
    long one = -1;
    for (std::size_t k = 0; k < lines.size() && one < 0; ++k)
        if (lines[k].starts_with("Master CPU time for 1e part of hessian  ="))
            one = long(k);
    long cphf = -1;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == "             The CPHF Solver ")
            cphf = long(k);
    long closing = -1;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == " Memory status:      end of hessian")
            closing = long(k);
    ASSERT_GE(closing, 0);
    EXPECT_LT(0, cphf);
    EXPECT_GE(one, 0);
    EXPECT_LT(one, cphf);
    EXPECT_LT(cphf, closing);
    // Requests as before the card; the one mark is the card loop's.
    long before = -1;
    for (long k = closing - 1; k >= 0; --k)
        if (lines[std::size_t(k)] == " Memory status:") {
            before = k;
            break;
        }
    ASSERT_GE(before, 0);
    EXPECT_EQ(lines[std::size_t(closing + 1)].substr(0, 20), lines[std::size_t(before + 1)].substr(0, 20));
    EXPECT_EQ(lines[std::size_t(closing + 1)].substr(20, 17), " memory marks=  1");

    const std::vector<std::string> hess = lines_of(slurp(dir / "w.hess"));
    ASSERT_GE(hess.size(), 3u);
    EXPECT_EQ(hess[0], "$hessian");
    EXPECT_EQ(hess[1], "Dimension      9");
    EXPECT_EQ(hess.back(), "$end");
    EXPECT_EQ(r.n, 9);
    EXPECT_NE(r.job.control().find("$hessqual      1"), std::string::npos) << r.job.control();

    const std::vector<std::string> deriv = lines_of(slurp(dir / "w.deriv"));
    ASSERT_EQ(deriv.size(), 11u);
    // The analytic derivatives are the SCF's, whatever dipole is on file.
    EXPECT_EQ(deriv[0], "$dipole derivatives  HF");
    EXPECT_NE(r.job.report().find(" IR intensities from the HF dipole derivatives"), std::string::npos);
    for (std::size_t k = 1; k <= 9; ++k) {
        ASSERT_EQ(deriv[k].size(), 70u) << deriv[k];
        EXPECT_EQ(deriv[k].substr(0, 10), std::string(10, ' '));
        for (std::size_t f = 0; f < 3; ++f)
            EXPECT_EQ(deriv[k][10 + 20 * f + 5], '.') << deriv[k];
    }
    EXPECT_EQ(deriv[10], "$end");
    EXPECT_FALSE(fs::exists(dir / "w.deriv_temp"));
    EXPECT_EQ(scratch(dir), std::set<std::string>{});
    // freq reads what the card wrote: three modes with intensities.
    const std::vector<TableRow> rows = frequency_rows(slurp(dir / "w.log"));
    ASSERT_EQ(rows.size(), 3u) << slurp(dir / "w.log");
    for (const TableRow& row : rows)
        EXPECT_GT(std::stod(row.rest.substr(0, 10)), 0.1);

    // With the default thresholds within 1e-4 of psi4 (the tight ones are
    // checked in test_hess_psi4_run).
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_psi4_reference.txt");
    std::vector<double> ref;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, kind;
        int row = 0;
        if (words >> key >> kind >> row && key == "water_631gs" && kind == "hessian")
            for (double x; words >> x;)
                ref.push_back(x);
    }
    EXPECT_LT(largest_difference(r.H, ref), 1.0e-4);
}

// The same molecule with its point group and without (symm=0, in the frame
// of the symmetric run): ammonia (C3v), formaldehyde (C2v), ethylene (D2h:
// inversion and mirrors among the operations), the open shell NH2 (C2v) and
// BF3 (D3h: the 120-degree operations move heavy atoms) go through the
// unique atoms' rows and the completion by the group, the C1 runs through
// every atom pair; the completed rows sum to zero as the computed ones do.
// (Benzene D6h against C1 takes minutes: it is a benchmark, bench_hess's
// BM_hess_symmetry.) BF3 guards the second-derivative integrals: with the
// fixed recursion order they depended on the orientation of a pair of
// fluorine atoms, and the two F atoms whose blocks the group turns out of
// the unique ones disagreed with the computed blocks by 2.4e-6, their rows
// summing to 7e-7. Two N2 14 bohr apart (D2h, one unique atom) guard two
// things far-apart atoms show: the completion's clearing of small
// elements, which cleared couplings of 9e-8 that the C1 run has, and the
// screening of the CPHF's symmetric G(D1) builds, which took the density
// maxima of the unique atom's perturbations at each quartet's own
// functions, not at its images', and lost 3e-8. At these thresholds every
// case's rows sum to 5e-9 or less, with symmetry and without alike (the
// CPHF's 1e-10 sets it).
const std::string n2_pair = "geom=zam\nN 0.0 3.704 0.55\nN 0.0 3.704 -0.55\nN 0.0 -3.704 0.55\n"
                            "N 0.0 -3.704 -0.55\n\n";
const std::string bf3 = "geom=zam\nB 0.0 0.0 0.0\nF 0.0 1.31 0.0\nF 1.1344932789576 -0.655 0.0\n"
                        "F -1.1344932789576 -0.655 0.0\n\n";

double largest_row_sum(const std::vector<double>& H, i64 n)
{
    double worst = 0.0;
    for (i64 r = 0; r < n; ++r)
        for (i64 j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (i64 B = 0; B < n / 3; ++B)
                sum += H[std::size_t(r + n * (3 * B + j))];
            worst = std::max(worst, std::abs(sum));
        }
    return worst;
}

struct SymmetryCase {
    const char* name;
    const std::string* geometry;
    const char* memory;
    const char* geometry_options = ""; // what the C1 deck's geometry card needs besides
};

void PrintTo(const SymmetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HessSymmetry : public testing::TestWithParam<SymmetryCase> {};

TEST_P(HessSymmetry, SymmetricRunEqualsTheRunWithoutSymmetry)
{
    const SymmetryCase& c = GetParam();
    const fs::path base = test_directory();
    const std::string tail = "basi=6-31g*\nscf thre=10\n" + std::string(tight) + "\nstop\n";
    const HessOut sym = hess_run(base / "sym", c.memory + *c.geometry + tail);
    EXPECT_EQ(sym.job.report().find("Point Group: C1 "), std::string::npos);
    std::string plain = std::string(c.memory) + "geom=zam bohr symm=0 noor nocm" + c.geometry_options + "\n";
    std::ifstream coord(base / "sym" / "w.coord");
    std::string line;
    std::getline(coord, line);
    while (std::getline(coord, line) && !line.starts_with("$"))
        plain += line.substr(0, 8) + " " + line.substr(10, 60) + "\n";
    const HessOut c1 = hess_run(base / "c1", plain + "\n" + tail);
    EXPECT_NE(c1.job.report().find("Point Group: C1 "), std::string::npos);
    EXPECT_LT(largest_difference(sym.H, c1.H), 1.0e-8);
    EXPECT_LT(largest_difference(sym.P, c1.P), 1.0e-8);
    EXPECT_LT(largest_row_sum(sym.H, sym.n), 2.0e-8);
    EXPECT_LT(largest_row_sum(c1.H, c1.n), 2.0e-8);
}

INSTANTIATE_TEST_SUITE_P(Cases, HessSymmetry,
                         testing::Values(SymmetryCase{"ammonia", &ammonia, "mem=8\n"},
                                         SymmetryCase{"formaldehyde", &formaldehyde, "mem=8\n"},
                                         SymmetryCase{"ethylene", &ethylene, "mem=8\n"},
                                         SymmetryCase{"amidogen", &amidogen, "mem=8\n", " mult=2"},
                                         SymmetryCase{"bf3", &bf3, "mem=8\n"},
                                         SymmetryCase{"n2_pair", &n2_pair, "mem=8\n"}),
                         [](const testing::TestParamInfo<SymmetryCase>& info) { return std::string(info.param.name); });

// A work array of 2,000,000 words is no larger than the Hessian's own block
// limit: the second-derivative blocks are sized to what is free, so ammonia
// runs with it, and with less still (the limit
// lowered on the card), to the Hessian of a large array. A basis whose one
// quartet of f functions does not fit those 2,000,000 words ends with the
// words it needs, before the SCF; the default array holds it.
TEST(HessMemory, SmallWorkArraysGiveTheHessianOfALargeOne)
{
    const fs::path base = test_directory();
    const std::string tail = "basi=6-31g*\nscf thre=10\n" + std::string(tight);
    const HessOut large = hess_run(base / "large", "mem=8\n" + ammonia + tail + "\nstop\n");
    const HessOut standard = hess_run(base / "two_million", "mem=2\n" + ammonia + tail + "\nstop\n");
    EXPECT_LT(largest_difference(standard.H, large.H), 1.0e-9);
    EXPECT_LT(largest_difference(standard.P, large.P), 1.0e-9);
    const HessOut small = hess_run(base / "small", "mem=1200000\n" + ammonia + tail + " limi=(600000,0,100)\nstop\n");
    EXPECT_LT(largest_difference(small.H, large.H), 1.0e-9);
    EXPECT_LT(largest_difference(small.P, large.P), 1.0e-9);

    const std::string tz = water + "basi=cc-pvtz\nscf thre=8\nhess\nstop\n";
    const Job f = run(base / "f", "mem=2\n" + tz, scf_library);
    EXPECT_EQ(f.result.status, 1);
    EXPECT_NE(f.result.err.find("lcore too samll for new limxmem: parameters:2000000 "), std::string::npos)
        << f.result.err;
    EXPECT_EQ(f.report().find("SCF RESULTS"), std::string::npos) << "the stop came after the SCF";
    EXPECT_FALSE(fs::exists(base / "f" / "w.hess"));
    // The default work array, sized from the machine, holds the deck: the
    // SCF reaches psi4's energy (data/hess_water_tz_psi4.in) and the
    // Hessian is written.
    const Job whole = run(base / "f_default", tz, scf_library);
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    static const std::regex energy(R"(\$energy +(-?[0-9.]+))");
    std::smatch m;
    const std::string control = whole.control();
    ASSERT_TRUE(std::regex_search(control, m, energy)) << control;
    EXPECT_NEAR(std::stod(m[1].str()), -76.0179218512, 1e-8);
    EXPECT_TRUE(fs::exists(base / "f_default" / "w.hess"));
}

// save keeps the set (all but the first-order densities, which the dipole
// derivatives use up); rest takes the terms before the CPHF from it and
// gives the files of a complete run from the same SCF (each deck runs its
// SCF again, from the orbitals of the run before: a copy of the job makes
// the complete run start where the restart starts); another geometry is
// refused.
TEST(HessCard, SaveThenRestartGivesTheSameFiles)
{
    const fs::path dir = test_directory();
    const fs::path twin = dir / "twin";
    const std::string head = water + "basi=6-31g*\nscf thre=10\n";
    const HessOut saved = hess_run(dir, head + std::string(tight) + " save\nstop\n");
    const std::set<std::string> kept{".brill", ".fock1", ".over1", ".wens1", ".dcon1", ".resi1",
                                     ".lasd1", ".hess1", ".screen", ".hesskey", ".hesssum"};
    EXPECT_EQ(scratch(dir), kept);
    EXPECT_NE(saved.job.report().find("Master CPU time for 2e-2nd deriv.integ."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.deriv_temp"));
    fs::create_directories(twin / "scr");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), twin / entry.path().filename());

    fs::remove(dir / "w.hess");
    fs::remove(dir / "w.deriv");
    const HessOut restarted = hess_run(dir, head + std::string(tight) + " rest\nstop\n");
    EXPECT_EQ(restarted.job.report().find("Master CPU time for 2e-2nd deriv.integ."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.deriv_temp"));
    EXPECT_EQ(scratch(dir), std::set<std::string>{});
    const HessOut complete = hess_run(twin, head + std::string(tight) + "\nstop\n");
    EXPECT_LT(largest_difference(restarted.H, complete.H), 1.0e-10);
    EXPECT_LT(largest_difference(restarted.P, complete.P), 1.0e-10);

    hess_run(dir, head + std::string(tight) + " save\nstop\n");
    const Job moved = run(dir, "geom=zam bohr\nO  0.0  -0.15  0.0\nH  1.638036840407  1.136548822547  0.0\n"
                               "H -1.638036840407  1.136548822547  0.0\n\nbasi=6-31g*\nscf thre=10\nhess rest\nstop\n");
    EXPECT_EQ(moved.result.status, 1);
    EXPECT_NE(moved.result.err.find("the restart files were made for another molecule"), std::string::npos)
        << moved.result.err;
}

// Against the numerical Hessian of the same deck (central differences of
// analytic forces, a step of 0.005 bohr so that its own error stays below
// 1e-5): the Hessian within 5e-5, the wavenumbers within 0.5 cm-1 and the
// dipole derivatives within 1e-4. HI has a core potential on iodine; the
// numerical Hessian of a linear molecule moves the atoms along its axis
// only, so only the axial coordinates are compared there.
struct NumhCase {
    const char* name;
    std::string molecule;
    const char* basis;
    fs::path library;
    std::vector<i64> compared; // coordinates compared (empty: all)
};

void PrintTo(const NumhCase& c, std::ostream* os)
{
    *os << c.name;
}

class HessNumh : public testing::TestWithParam<NumhCase> {};

TEST_P(HessNumh, AgreesWithTheNumericalHessian)
{
    const NumhCase& c = GetParam();
    const fs::path base = test_directory();
    const std::string head = "mem=8\n" + c.molecule + c.basis + "\n";
    const HessOut analytic = hess_run(base / "hess", head + "scf thre=10\n" + tight + "\nfreq\nstop\n", c.library);
    const HessOut numeric =
        hess_run(base / "numh", head + "numh fdst=0.005\nscf thre=10\nforc\njump\nfreq\nstop\n", c.library);
    ASSERT_EQ(analytic.n, numeric.n);
    std::vector<i64> coords = c.compared;
    if (coords.empty())
        for (i64 k = 0; k < analytic.n; ++k)
            coords.push_back(k);
    double worst = 0.0, worst_dipder = 0.0;
    for (const i64 r : coords) {
        for (const i64 col : coords)
            worst = std::max(worst, std::abs(analytic.H[std::size_t(r + analytic.n * col)] -
                                             numeric.H[std::size_t(r + analytic.n * col)]));
        for (std::size_t g = 0; g < 3; ++g)
            worst_dipder =
                std::max(worst_dipder, std::abs(analytic.P[std::size_t(3 * r) + g] - numeric.P[std::size_t(3 * r) + g]));
    }
    EXPECT_LT(worst, 5.0e-5);
    EXPECT_LT(worst_dipder, 1.0e-4);
    if (!c.compared.empty())
        return;
    const std::vector<TableRow> a = frequency_rows(slurp(base / "hess" / "w.log"));
    const std::vector<TableRow> b = frequency_rows(slurp(base / "numh" / "w.log"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k].frequency, b[k].frequency, 0.5) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HessNumh,
    testing::Values(NumhCase{"water", water, "basi=6-31g*", {}, {}},
                    NumhCase{"hooh", hooh, "basi=cc-pvdz", gc_library, {}},
                    NumhCase{"hydrogen_iodide", "geom=zam\nH 0.0 0.0 0.0\nI 0.0 0.0 1.61\n\n", "basi=def2-svp", {},
                             {2, 5}}),
    [](const testing::TestParamInfo<NumhCase>& info) { return std::string(info.param.name); });

// psi4's RHF/6-31G* Hessians at its optimised geometries (the fixtures of
// the frequency tests): freq on the card's <job>.hess gives the same
// wavenumbers, and the same infrared intensities where the fixture has
// them.
TEST(HessCard, FrequenciesOfThePsi4Geometries)
{
    for (const char* name : {"water", "ammonia", "formaldehyde", "methane"}) {
        SCOPED_TRACE(name);
        std::ifstream in(fs::path(ZAM_TEST_DATA) / ".." / ".." / "geometry" / "data" / "freq" /
                         (std::string(name) + ".psi4"));
        std::string line, key;
        std::getline(in, line);
        std::size_t natoms = 0;
        in >> key >> natoms;
        std::string deck = "mem=8\ngeom=zam\n";
        for (std::size_t a = 0; a < natoms; ++a) {
            std::string symbol, x, y, z;
            in >> symbol >> x >> y >> z;
            deck += symbol + " " + x + " " + y + " " + z + "\n";
        }
        std::vector<double> frequencies, ir;
        while (in >> key) {
            if (key == "frequencies" || key == "ir_km_per_mol") {
                std::getline(in, line);
                std::istringstream words(line);
                for (std::string w; words >> w && w != "factor";)
                    (key == "frequencies" ? frequencies : ir).push_back(std::stod(w));
            }
        }
        const fs::path dir = test_directory() / name;
        hess_run(dir, deck + "\nbasi=6-31g*\nscf thre=10\n" + tight + "\nfreq\nstop\n");
        const std::vector<TableRow> rows = frequency_rows(slurp(dir / "w.log"));
        ASSERT_EQ(rows.size(), frequencies.size()) << slurp(dir / "w.log");
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_NEAR(rows[k].frequency, frequencies[k], 0.05) << k;
            if (!ir.empty()) {
                const double intensity = std::stod(rows[k].rest.substr(0, 10));
                EXPECT_NEAR(intensity, ir[k], 0.001 * ir[k] + 0.002) << k;
            }
        }
    }
}

// The whole run with an ECP: AuH in LANL2DZ from the core guess (the atomic
// guess stops above Xe), default thresholds. A diatomic's Cartesian Hessian
// is fixed by its bond curve: with H on the z axis the blocks are +-K,
// K = E'' e_z e_z^T + (E'/r)(e_x e_x^T + e_y e_y^T), here away from the
// minimum so that both terms show. E' and E'' are five-point differences
// of psi4's energies (data/hess_auh_psi4_reference.txt).
TEST(HessCard, GoldHydrideWithAnEcpFollowsItsBondCurve)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_auh_psi4_reference.txt");
    std::string line;
    double r = 0.0, d1 = 0.0, d2 = 0.0;
    while (std::getline(in, line))
        if (!line.starts_with("#"))
            std::istringstream(line) >> r >> d1 >> d2;
    ASSERT_GT(r, 0.0);
    const fs::path dir = test_directory();
    std::ostringstream deck;
    deck.precision(17);
    deck << "geom=zam bohr symm=0 noor nocm\nau 0.0 0.0 0.0\nh 0.0 0.0 " << r
         << "\n\nbasi=lanl2dz\ngues=core\nscf\nhess\nstop\n";
    const HessOut out = hess_run(dir, deck.str());
    ASSERT_EQ(out.n, 6);
    const double diagonal[3] = {d1 / r, d1 / r, d2};
    for (i64 i = 0; i < 6; ++i)
        for (i64 j = 0; j < 6; ++j) {
            const double sign = (i < 3) == (j < 3) ? 1.0 : -1.0;
            const double want = i % 3 == j % 3 ? sign * diagonal[i % 3] : 0.0;
            EXPECT_NEAR(out.H[std::size_t(i + 6 * j)], want, 1e-5) << i << "," << j;
        }
    EXPECT_EQ(scratch(dir), std::set<std::string>{});
}

} // namespace

// A planar molecule's axial tensors: a displacement in the plane couples
// only to the field normal to it and the normal displacement only to
// fields in the plane, so the in-plane x in-plane and normal x normal
// elements vanish. Water in the yz plane, with its point group (the
// completion by the group) and without (every atom from its own CPHF);
// `nmr vcd` leaves the magnetic response the hess card reads.
TEST(HessCard, PlanarMoleculeAxialTensorsHaveTheirSymmetryZeros)
{
    struct Case {
        const char* name;
        const char* geometry;
    };
    for (const Case& c : {Case{"C2v", "geom=zam noor\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n"},
                          Case{"C1", "geom=zam symm=0 noor\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.74 0.61\n\n"}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        const Job job = run(dir, std::string(c.geometry) + "basi=6-31g*\nscf thre=10\nnmr vcd\nhess thre=10\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        const std::vector<std::string> lines = lines_of(slurp(dir / "w.aat"));
        ASSERT_EQ(lines.size(), 11u) << slurp(dir / "w.aat");
        EXPECT_EQ(lines.front(), "$aa tensors");
        EXPECT_EQ(lines.back(), "$end");
        double coupled = 0.0;
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t i = 0; i < 3; ++i) {
                std::istringstream row(lines[1 + 3 * a + i]);
                for (std::size_t j = 0; j < 3; ++j) {
                    double m = 0.0;
                    ASSERT_TRUE(row >> m) << lines[1 + 3 * a + i];
                    if ((i == 0) == (j == 0))
                        EXPECT_LT(std::abs(m), 1.0e-10) << "atom " << a + 1 << " element " << i << j;
                    else
                        coupled = std::max(coupled, std::abs(m));
                }
            }
        EXPECT_GT(coupled, 0.1);
    }
}
