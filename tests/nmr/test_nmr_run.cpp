// The nmr card in whole runs. The real program runs the card to its end,
// leaving no scratch file behind; the program with stand-ins for the later
// steps (standin_main.cpp) shows what the steps before them leave: the basis prepared for
// the run and restored, the run counter, the scratch files, and the
// first-order matrices, whose change under a rigid translation of the
// molecule the SCF's own matrices fix exactly.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// The text of a run is not kept here: report(), lines() and state() read the files again at each
// call. A second run in the same directory would therefore change what an earlier Job returns,
// which is why each run of a test gets a directory of its own.
struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    std::vector<std::string> lines() const { return lines_of(report()); }
    std::string state() const { return slurp(dir / "w.state"); }
};

const fs::path gc_library = fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis";

// Runs one deck in dir and returns without judging the exit status, so that tests of refused input
// can look at it. The input is w.inp, and the readers below rely on that name when they open
// w.out, w.state and w.giao1. With standin false, launch.program keeps the default of Launch.
Job run(const fs::path& dir, const std::string& deck, bool standin = true, const fs::path& basis_dir = {})
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    if (standin)
        launch.program = fs::path(ZAM_BIN_DIR) / "zam_nmr_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
    // An empty basis_dir leaves ZAM_BASDIR unset by this function. Otherwise the ".." steps of
    // paths such as gc_library are folded out and a closing slash is added.
    if (!basis_dir.empty())
        launch.env["ZAM_BASDIR"] = basis_dir.lexically_normal().string() + "/";
    return {dir, run_zam(launch)};
}

// Makes the geometry card from atoms given as a run of symbol, x, y, z separated by any white
// space, moved by (tx, ty, tz). The text ends with an empty line, which closes the atom list, so
// the next card can be appended directly.
std::string geometry(const std::string& atoms, double tx = 0.0, double ty = 0.0, double tz = 0.0,
                     const std::string& options = "")
{
    std::istringstream in(atoms);
    std::string out = "geom=zam bohr noor nocm symm=0" + options + "\n";
    std::string symbol;
    double x = 0.0, y = 0.0, z = 0.0;
    char text[120];
    while (in >> symbol >> x >> y >> z) {
        // Twelve decimals round a shifted coordinate by at most 5e-13 bohr, well below the 1e-10
        // to which the translation test compares matrix elements.
        std::snprintf(text, sizeof text, "%-3s %.12f %.12f %.12f\n", symbol.c_str(), x + tx, y + ty, z + tz);
        out += text;
    }
    return out + "\n";
}

const std::string water = "O 0.0 -0.143225816552 0.0  H 1.638036840407 1.136548822547 0.0  "
                          "H -1.638036840407 1.136548822547 0.0";

// The response scratch files left anywhere below the scratch directory.
std::vector<std::string> response_files(const Job& job)
{
    // The search goes into subdirectories and needs the scr directory, which run() has made. No
    // name can end in two of the suffixes, so a file is listed at most once. The order of the list
    // is that of the directory iterator, so it is only fit for comparison with an empty list.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(job.dir / "scr"))
        for (const char* suffix : {".fock1", ".over1", ".dens1", ".resi1", ".dcon1", ".screen", ".temp1"})
            if (entry.path().filename().string().ends_with(suffix))
                found.push_back(entry.path().filename().string());
    return found;
}

std::vector<std::string> standins(const Job& job)
{
    std::vector<std::string> out;
    for (const std::string& line : job.lines())
        if (line.starts_with("stand-in "))
            out.push_back(line.substr(9));
    return out;
}

TEST(NmrRun, RealProgramRunsTheCardToItsEnd)
{
    const fs::path base = test_directory();
    const Job job = run(base, geometry(water) + "basi=6-31g*\nscf\nnmr prin=1 hydr for=1,1 thr2=9,7\nstop\n", false);
    EXPECT_EQ(job.result.status, 0) << job.result.err;
    const std::vector<std::string> lines = job.lines();
    // The positions found from here on are compared with one another, so the test fixes the order
    // of the report as well as its lines. The lower bound on head also keeps the index head - 1
    // valid.
    const long head = find_line(lines, "                 The NMR Chemical Shift Module ");
    ASSERT_GE(head, 2) << job.report();
    EXPECT_EQ(lines[std::size_t(head - 1)], std::string(72, '='));
    EXPECT_GE(find_line(lines, "----" + std::string(15, ' ') + "      by the GIAO method          " + std::string(15, ' ') +
                                   "----"),
              head);
    // The card gives thresholds as negative powers of ten: thr2=9,7 means 1e-9 and 1e-7, printed
    // with a leading zero mantissa as 0.10000E-08 and 0.10000E-06.
    const long thr2 = find_line(lines, " NMR option = thr2 is on - value =  0.10000E-08  0.10000E-06 ");
    EXPECT_GT(thr2, head);
    EXPECT_GT(find_line(lines, " NMR option = hydr is on - value = hydrogen   nuclei of interest"), thr2);
    const long count = find_line(lines, " NMR shift requested for   3 nuclei ");
    EXPECT_GT(count, thr2);
    EXPECT_NE(job.report().find("\nMaster CPU time for GIAO 1e integrals = "), std::string::npos);
    EXPECT_NE(job.report().find("\nMaster CPU time for GIAO 2e integrals = "), std::string::npos);
    EXPECT_NE(job.report().find("\n--   Shielding"), std::string::npos);
    // The scratch files go with the run.
    EXPECT_EQ(response_files(job), std::vector<std::string>{});

    // The mass card is the same module; an unknown Malkin functional stops it.
    const Job mass = run(base / "mass", geometry(water) + "basi=3-21g\nscf\nmass malk=xyz\nstop\n", false);
    EXPECT_EQ(mass.result.status, 1);
    // The module's heading must be there although the run fails: the functional is rejected after
    // the module has started. The check for scratch files below thus covers an exit by error too.
    EXPECT_NE(mass.report().find("The NMR Chemical Shift Module"), std::string::npos);
    EXPECT_NE(mass.result.err.find("undefined dft XC potential"), std::string::npos) << mass.result.err;
    EXPECT_EQ(response_files(mass), std::vector<std::string>{});
}

TEST(NmrRun, OpenShellWavefunctionIsRefusedBeforeAnythingIsOpened)
{
    const fs::path base = test_directory();
    const Job job = run(base, "geom=zam mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 0.97\n\nbasi=6-31g*\nscf\nnmr\nstop\n");
    EXPECT_EQ(job.result.status, 1);
    EXPECT_NE(job.result.err.find("NMR not available for open-shell or MP2"), std::string::npos) << job.result.err;
    // The heading is the sign that the module has started, so its absence shows that the refusal
    // came first.
    EXPECT_EQ(job.report().find("The NMR Chemical Shift Module"), std::string::npos);
    // A basis card after the SCF: its orbitals belong to the other basis.
    const Job changed = run(base / "basis", geometry(water) + "basi=6-31g*\nscf\nbasi=6-31g\nnmr\nstop\n");
    EXPECT_EQ(changed.result.status, 1);
    EXPECT_NE(changed.result.err.find("the basis set changed after the last scf: run scf before nmr"), std::string::npos)
        << changed.result.err;
    // A semi-empirical wavefunction has no basis to take derivatives in.
    const Job semi = run(base / "semi", geometry(water) + "semi\nnmr\nstop\n");
    EXPECT_EQ(semi.result.status, 1);
    EXPECT_NE(semi.result.err.find("semi-empirical"), std::string::npos) << semi.result.err;
    EXPECT_EQ(semi.report().find("The NMR Chemical Shift Module"), std::string::npos);
}

// A basis whose only generally contracted shells are s shells with two
// contractions (the NMR run segments those) beside plain p and d shells.
const std::string s_doubly = "for       o\n"
                             "s             11720.    .00071   -.00016\n"
                             "               1759.    .00547  -.001263\n"
                             "               400.8   .027837  -.006267\n"
                             "               113.7     .1048  -.025716\n"
                             "               37.03   .283062  -.070924\n"
                             "               13.27   .448719  -.165411\n"
                             "               5.025   .270952  -.116955\n"
                             "               1.013   .015458   .557368\n"
                             "s              .3023        1.\n"
                             "p               17.7   .043018\n"
                             "               3.854   .228913\n"
                             "               1.046   .508728\n"
                             "p              .2753        1.\n"
                             "d              1.185        1.\n"
                             "for       h\n"
                             "s              13.01   .019685\n"
                             "               1.962   .137977\n"
                             "               .4446   .478148\n"
                             "s               .122        1.\n"
                             "p               .727        1.\n";

// For each basis, a run with two nmr cards is compared with a run that stops after the SCF. Their
// state files must agree in everything but the run counter, so a basis changed for the NMR step
// and not put back shows up as a difference.
TEST(NmrRun, StandInRunRestoresTheBasisAndCountsItsRuns)
{
    const fs::path base = test_directory();
    fs::create_directories(base / "lib");
    spit(base / "lib" / "sdouble.bas", s_doubly);
    struct Case {
        const char* name;
        std::string basis;
        fs::path library;
        bool segmented;
    };
    // Only the second basis may be segmented, and the message is checked both ways: it has to
    // appear there and has to be absent for the other two.
    const std::vector<Case> cases{{"sp shells", "basi=6-31g", {}, false},
                                  {"s-only double contractions", "basi=sdouble", base / "lib", true},
                                  {"general p contractions", "basi=cc-pvdz", gc_library, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = geometry(water) + c.basis + "\nscf\n";
        const Job plain = run(base / (std::string(c.name) + " plain"), start + "stop\n", true, c.library);
        ASSERT_EQ(plain.result.status, 0) << plain.report();
        const Job job = run(base / c.name, start + "nmr\nnmr prin=1\nstop\n", true, c.library);
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        const std::vector<std::string> lines = standins(job);
        // Each nmr card gives four lines, so two cards give eight. Positions 1 and 5 are left out
        // of the table below; position 1 is the line of scratch file sizes, which has its own
        // test. The count must be asserted first, as the table indexes up to 7.
        ASSERT_EQ(lines.size(), 8u);
        for (const auto& [at, text] : {std::pair{0, "giaofockdrv nnmr=1"}, std::pair{2, "cphfnmr nnmr=1"},
                                       std::pair{3, "nmrshield nnmr=1"}, std::pair{4, "giaofockdrv nnmr=2"},
                                       std::pair{6, "cphfnmr nnmr=2"}, std::pair{7, "nmrshield nnmr=2"}})
            EXPECT_EQ(lines[std::size_t(at)], text);
        const bool message = job.report().find("   General Contracted shells have been segmented for NMR \n"
                                               "   because there were only s-doubly gen.contracted orbitals\n") !=
                             std::string::npos;
        EXPECT_EQ(message, c.segmented);
        // The basis the runs leave is the one they found.
        std::string expected = plain.state();
        // The plain run has had no nmr card and leaves the counter at 0. Two cards must leave 2,
        // and the replacement covers just the six characters of "nnmr 0", so all the rest is
        // compared as it stands.
        const auto at = expected.find("nnmr 0");
        ASSERT_NE(at, std::string::npos) << expected;
        expected.replace(at, 6, "nnmr 2");
        EXPECT_EQ(job.state(), expected);
        EXPECT_EQ(response_files(job), std::vector<std::string>{});
    }
}

TEST(NmrRun, ScratchRecordsHoldThreeTrianglesAndTheShellPairTable)
{
    const fs::path base = test_directory();
    // Water 6-31G*: 19 functions (t = 190) in 10 shells once the sp shells
    // are split.
    for (const auto& [card, temp] : {std::pair{std::string("scf"), false}, std::pair{std::string("scf dft=svwn"), true}}) {
        const Job job = run(base / (temp ? "dft" : "hf"), geometry(water) + "basi=6-31g*\n" + card + "\nnmr\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.report();
        // Sizes are in bytes, with 8 bytes to a number: three triangles of 190 elements are 3 *
        // 190 * 8 = 4560, and the table of 10 by 10 shells is 100 * 8 = 800. The files of size 0
        // are expected to exist but to be empty at this point. The .temp1 entry is expected only
        // with the dft card.
        std::string want = "scratch .fock1=4560 .over1=4560 .dens1=0 .resi1=0 .dcon1=0 .screen=800";
        if (temp)
            want += " .temp1=0";
        EXPECT_EQ(standins(job)[1], want);
        EXPECT_EQ(response_files(job), std::vector<std::string>{});
    }
}

// <job>.giao1 of a stand-in run, by title.
std::map<std::string, std::vector<double>> matrices(const Job& job)
{
    std::map<std::string, std::vector<double>> out;
    std::istringstream in(slurp(job.dir / "w.giao1"));
    std::string title;
    std::size_t n = 0;
    in >> title >> n;
    // The first title and number of the file have been read as a heading with no values after it.
    // Every later block is a title, a count n and n values; a title that came twice would keep its
    // last block.
    while (in >> title >> n) {
        std::vector<double>& v = out[title];
        v.resize(n);
        for (double& x : v)
            in >> x;
    }
    return out;
}

// One case of the translation test. An empty library leaves the basis directory at its default,
// ecp tells whether the report must show the core-potential contribution, and scf is the whole SCF
// card, replaced where a case needs options.
struct Molecule {
    const char* name;
    std::string atoms;
    std::string basis;
    fs::path library;
    bool ecp;
    std::string scf = "scf";
};

class Translation : public testing::TestWithParam<Molecule> {};

// With D the centre of function i minus that of function j, a shift of the molecule by T must
// change S1(i, j) by (D x T) S(i, j) and H1(i, j) by (D x T) times the field-free one-electron
// element. Both factors come from the unshifted run, so no reference numbers are stored.
TEST_P(Translation, ChangesTheMatricesByTheCrossProductWithTheSCFMatrices)
{
    const Molecule& m = GetParam();
    const fs::path base = test_directory();
    // No component is zero and no two are equal, so a swapped axis or a wrong sign in the cross
    // product cannot cancel out.
    const double T[3] = {0.37, -1.21, 0.83};
    // thr1=16: no primitive pair is left out, as in the SCF's matrices.
    const std::string tail = m.basis + "\n" + m.scf + "\nnmr prin=3 thr1=16\nstop\n";
    // The two runs are independent: side by side they take half the time.
    auto here = std::async(std::launch::async, [&] { return run(base / "here", geometry(m.atoms) + tail, true, m.library); });
    const Job moved = run(base / "moved", geometry(m.atoms, T[0], T[1], T[2]) + tail, true, m.library);
    // Waits for the other run and passes on an exception thrown in it. The lambda holds references
    // to m, base and tail, which are still alive here; the two runs write to separate directories.
    const Job at = here.get();
    ASSERT_EQ(at.result.status, 0) << at.report() << at.result.err;
    ASSERT_EQ(moved.result.status, 0) << moved.report();
    auto a = matrices(at), b = matrices(moved);
    const std::size_t ntri = a["s"].size();
    ASSERT_GT(ntri, 0u);
    const std::vector<double>& centre = a["centre"];
    const std::size_t ncf = centre.size() / 3;
    // The number of functions comes from the centres, three coordinates each, and must fit the
    // triangle length: 19 functions need 19 * 20 / 2 = 190 elements. The packed indices below
    // depend on it.
    ASSERT_EQ(ncf * (ncf + 1) / 2, ntri);
    double largest = 0.0;
    for (std::size_t k = 0; k < 3 * ntri; ++k)
        largest = std::max({largest, std::fabs(a["h1"][k]), std::fabs(a["s1"][k])});
    std::size_t same_atom = 0;
    for (std::size_t i = 0; i < ncf; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // Zero-based index into a lower triangle packed by rows: i = 2, j = 1 gives 3 + 1 = 4.
            // The three components follow one another, so component c of the pair is at c * ntri +
            // k.
            const std::size_t k = i * (i + 1) / 2 + j;
            double D[3];
            for (std::size_t d = 0; d < 3; ++d)
                D[d] = centre[3 * i + d] - centre[3 * j + d];
            // For water with i on the first hydrogen and j on the oxygen, D is about (1.638,
            // 1.280, 0) and the product about (1.062, -1.360, -2.456).
            const double DxT[3] = {D[1] * T[2] - D[2] * T[1], D[2] * T[0] - D[0] * T[2], D[0] * T[1] - D[1] * T[0]};
            const double h = a["h0"][k] + a["u"][k];
            if (D[0] == 0.0 && D[1] == 0.0 && D[2] == 0.0)
                ++same_atom;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t at_c = c * ntri + k;
                if (D[0] == 0.0 && D[1] == 0.0 && D[2] == 0.0) {
                    // Exact equality is meant. For two functions on one atom D is zero, so the
                    // shift must leave both matrices unchanged, and S1 itself has to vanish
                    // without any rounding residue.
                    ASSERT_EQ(a["s1"][at_c], 0.0) << "one-atom pair " << i + 1 << "," << j + 1;
                }
                // The tolerance is absolute for elements up to 1 and relative above that: an
                // element of 250 may be off by 2.5e-8.
                ASSERT_NEAR(b["s1"][at_c] - a["s1"][at_c], DxT[c] * a["s"][k], 1e-10 * std::max(1.0, std::fabs(a["s1"][at_c])))
                    << "S1 component " << c << " element " << i + 1 << "," << j + 1;
                ASSERT_NEAR(b["h1"][at_c] - a["h1"][at_c], DxT[c] * h, 1e-10 * std::max(1.0, std::fabs(a["h1"][at_c])))
                    << "H1 component " << c << " element " << i + 1 << "," << j + 1;
            }
        }
    // These two counts guard against an empty success: the one-atom branch must have been taken,
    // and the matrices must not be all zero.
    EXPECT_GT(same_atom, 0u);
    EXPECT_GT(largest, 0.0);
    // The print level 3 shows the matrices; with an ECP also after its term.
    const std::string report = at.report();
    for (const char* title : {"overlapx", "overlapy", "overlapz", "fockmatx", "fockmaty", "fockmatz"})
        EXPECT_NE(report.find(title), std::string::npos) << title;
    // Compared as a truth value, so the heading must also be absent for the molecules without a
    // core potential.
    EXPECT_EQ(report.find("After psp contribution") != std::string::npos, m.ecp);
}

// The last argument makes the test names from Molecule::name; GoogleTest accepts only letters,
// digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Molecules, Translation,
    testing::Values(Molecule{"water_631gs", water, "basi=6-31g*", {}, false},
                    Molecule{"hooh_ccpvdz",
                             "O 0.0 1.3712 -0.1243  O 0.0 -1.3712 -0.1243  H 1.5817 1.6411 0.9861  "
                             "H -1.5817 -1.6411 0.9861",
                             "basi=cc-pvdz", gc_library, false},
                    Molecule{"hi_def2svp", "I 0.0 0.0 0.0  H 0.0 0.0 3.04", "basi=def2-svp", {}, true},
                    Molecule{"ch2i2_def2tzvp",
                             "C 0.0 0.0 1.1  I 0.0 3.3 -0.45  I 0.0 -3.3 -0.45  H 1.7 0.0 2.2  H -1.7 0.0 2.2",
                             "basi=def2-tzvp", {}, true,
                             // The matrices do not depend on the orbitals: a
                             // loose SCF keeps the run short.
                             "scf thre=1"}),
    [](const testing::TestParamInfo<Molecule>& info) { return std::string(info.param.name); });

TEST(NmrRun, CommonGaugeOriginLeavesOnlyTheAngularMomentum)
{
    const fs::path base = test_directory();
    // Iodine is atom 1, the one chosen by gaug=1, and sits at the origin; the hydrogen is at z =
    // 3.04. The selection of pairs below depends on this placement.
    const std::string start = geometry("I 0.0 0.0 0.0  H 0.0 0.0 3.04") + "basi=def2-svp\nscf\n";
    const Job giao = run(base / "giao", start + "nmr\nstop\n");
    const Job common = run(base / "common", start + "nmr nogi=1 gaug=1 prin=3\nstop\n");
    ASSERT_EQ(giao.result.status, 0) << giao.report();
    ASSERT_EQ(common.result.status, 0) << common.report();
    EXPECT_NE(common.report().find(" GIAO basis is not used."), std::string::npos);
    // No core-potential step without GIAOs.
    EXPECT_EQ(common.report().find("After psp contribution"), std::string::npos);
    auto g = matrices(giao), c = matrices(common);
    const std::vector<double>& centre = g["centre"];
    const std::size_t ncf = centre.size() / 3, ntri = ncf * (ncf + 1) / 2;
    // Without GIAOs the basis does not depend on the field, so the first-order overlap must be
    // exactly zero; the comparison also fixes its length.
    EXPECT_EQ(c["s1"], std::vector<double>(3 * ntri, 0.0));
    // About the gauge atom the pairs of that atom keep -L of their own
    // centre, which is all the GIAO matrix holds for them.
    std::size_t compared = 0;
    for (std::size_t i = 0; i < ncf; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // A centre with z equal to 0 belongs to the iodine, as the hydrogen lies off that
            // plane. Pairs with a function on hydrogen are skipped, since the two gauges differ
            // for them.
            const bool on_iodine = centre[3 * i + 2] == 0.0 && centre[3 * j + 2] == 0.0;
            if (!on_iodine)
                continue;
            ++compared;
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_NEAR(c["h1"][k * ntri + i * (i + 1) / 2 + j], g["h1"][k * ntri + i * (i + 1) / 2 + j], 1e-12)
                    << i + 1 << "," << j + 1;
        }
    // Fails if no pair was recognised as lying on the iodine, in which case the loop would have
    // compared nothing.
    EXPECT_GT(compared, 0u);
}

} // namespace
