// The nump loop end to end: water's polarizability against psi4 1.3.2
// central dipole differences (tests/properties/data/make_psi4_polar.py),
// the symmetry short-cut with and without a base field, the control file
// after the loop, dipole derivatives against the numerical Hessian's, a
// loop resumed from its checkpoint, and its refusals.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DeckRun {
    int status;
    std::string out;
    fs::path dir;
};

DeckRun run_in(const fs::path& dir, const std::string& deck)
{
    fs::create_directories(dir / "scr");
    std::ofstream(dir / "w.inp") << deck;
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = dir;
    l.env["ZAM_SCRDIR"] = (dir / "scr").string();
    const zamtest::RunResult r = zamtest::run_zam(l);
    return DeckRun{r.status, zamtest::slurp(dir / "w.out") + r.err, dir};
}

DeckRun run_deck(const std::string& deck, const std::string& subdir = "run")
{
    const fs::path dir = zamtest::test_scratch_directory() / subdir;
    fs::remove_all(dir);
    return run_in(dir, deck);
}

std::string water(const std::string& geom_options)
{
    return "geom=zam" + geom_options +
           "\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n\n"
           "basi=6-31g*\ngues=core\nscf thre=8\n";
}
const std::string loop = "nump\nscf thre=8\njump\nstop\n";

// The printed tensor: XX, XY, YY, XZ, YZ, ZZ.
std::vector<double> tensor(const std::string& out)
{
    const std::vector<std::string> lines = zamtest::split_lines(out);
    for (std::size_t k = 0; k + 3 < lines.size(); ++k)
        if (lines[k] == " <== POLARIZABILITY TENSOR  (atomic units) ==>") {
            std::istringstream in(lines[k + 3]);
            std::vector<double> v;
            double x = 0.0;
            while (in >> x)
                v.push_back(x);
            return v;
        }
    return {};
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::array<double, 9> psi4_alpha()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/psi4_polar.txt");
    std::array<double, 9> a{};
    std::string line, word;
    std::size_t row = 0;
    while (std::getline(in, line))
        if (line.rfind("alpha", 0) == 0) {
            std::istringstream s(line);
            s >> word >> a[3 * row] >> a[3 * row + 1] >> a[3 * row + 2];
            ++row;
        }
    return a;
}

std::string key_line(const std::string& control, const std::string& key)
{
    for (const std::string& line : zamtest::split_lines(control))
        if (line.rfind(key, 0) == 0 && (line.size() == key.size() || line[key.size()] == ' '))
            return line;
    return "";
}

// Water without symmetry and with it (two negative fields by symmetry):
// the same tensor, equal to psi4's central differences; the loop leaves
// the field-free control file behind.
TEST(NumpCard, WaterPolarizabilityMatchesPsi4WithAndWithoutSymmetry)
{
    const std::array<double, 9> ref = psi4_alpha();
    const std::array<double, 6> packed{ref[0], ref[1], ref[4], ref[2], ref[5], ref[8]};
    std::vector<double> results[2];
    int run = 0;
    for (const std::string options : {" noor nocm symm=0", ""}) {
        const DeckRun r = run_deck(water(options) + loop, "w" + std::to_string(run));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string before = zamtest::slurp(r.dir / "w.control");
        EXPECT_NE(r.out.find(" CALCULATING POLARIZABILITY BY CENTRAL DIFFERENCE ON DIPOLE MOMENT IN FIELD"),
                  std::string::npos);
        EXPECT_NE(r.out.find(" Setting External Field in the +X Direction"), std::string::npos);
        EXPECT_NE(r.out.find(" **  APPARENTLY SUCCESSFUL POLAR CALCULATION  **"), std::string::npos);
        const bool symmetric = options.empty();
        EXPECT_EQ(count(r.out, " Setting External Field in the "), symmetric ? 4u : 6u) << r.out;
        EXPECT_EQ(count(r.out, " ** -Ve Field Equivalent by Symmetry - Skipping **"), symmetric ? 2u : 0u);
        results[run] = tensor(r.out);
        ASSERT_EQ(results[run].size(), 6u) << r.out;
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(results[run][k], packed[k], 1e-5) << options << " element " << k;

        const std::string control = zamtest::slurp(r.dir / "w.control");
        EXPECT_EQ(key_line(control, "$pol"), "$pol   field=  0.005000  type= 0");
        EXPECT_EQ(key_line(control, "$field"), "");
        EXPECT_EQ(key_line(control, "$noorient"), "");
        EXPECT_FALSE(fs::exists(r.dir / "w.polchk"));
        EXPECT_EQ(zamtest::slurp(r.dir / "w.deriv"), "$end\n");
        ++run;
    }
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(results[0][k], results[1][k], 3e-6) << k;
}

// After the loop the cards see the field-free molecule: the energy and
// dipole of the first pass; with a base field of the geometry card, that
// field stays on, and the short-cut takes only operations that keep it.
TEST(NumpCard, ControlFileAndBaseFieldAfterTheLoop)
{
    DeckRun r = run_deck(water("") + "nump\nscf thre=8\njump\nscf thre=8\nstop\n", "free");
    ASSERT_EQ(r.status, 0) << r.out;
    const DeckRun plain = run_deck(water("") + "stop\n", "plain");
    const std::string a = zamtest::slurp(r.dir / "w.control"), b = zamtest::slurp(plain.dir / "w.control");
    EXPECT_EQ(key_line(a, "$energy").substr(0, 28), key_line(b, "$energy").substr(0, 28));
    EXPECT_NEAR(std::stod(key_line(a, "$dipole").substr(40)), std::stod(key_line(b, "$dipole").substr(40)), 1e-7);

    // Base field along x, normal to the molecule's plane: no operation of
    // the molecule keeps it and turns x round, so only the y step is
    // derived (mirror xz). The field mixes in a small xz element.
    r = run_deck(water(" noor fiel=0.001,0.0,0.0") + loop, "base");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, " ** -Ve Field Equivalent by Symmetry - Skipping **"), 1u) << r.out;
    EXPECT_EQ(count(r.out, " Setting External Field in the "), 5u);
    const std::string control = zamtest::slurp(r.dir / "w.control");
    EXPECT_EQ(key_line(control, "$field"), "$field    0.001000  0.000000  0.000000");
    const DeckRun nosym = run_deck(water(" noor nocm symm=0 fiel=0.001,0.0,0.0") + loop, "base0");
    ASSERT_EQ(nosym.status, 0) << nosym.out;
    const std::vector<double> t1 = tensor(r.out), t0 = tensor(nosym.out);
    ASSERT_EQ(t1.size(), 6u);
    ASSERT_EQ(t0.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(t1[k], t0[k], 3e-6) << k;
    EXPECT_NEAR(t1[3], 0.000206, 2e-6);
}

std::vector<double> deriv_values(const fs::path& file, const std::string& section, std::size_t n)
{
    std::ifstream in(file);
    std::string line;
    std::vector<double> v;
    bool inside = false;
    while (std::getline(in, line) && v.size() < n) {
        if (line.rfind("$", 0) == 0) {
            inside = line.rfind(section, 0) == 0;
            continue;
        }
        if (!inside)
            continue;
        std::istringstream s(line);
        double x = 0.0;
        while (s >> x)
            v.push_back(x);
    }
    return v;
}

// Dipole derivatives from the fields equal those the numerical Hessian
// takes from displaced dipoles, sign included.
TEST(NumpCard, DipoleDerivativesMatchTheNumericalHessian)
{
    const std::string head = water("") + "forc\n";
    const DeckRun fields = run_deck(head + "nump pold\nscf thre=8\nforc\njump\nstop\n", "nump");
    ASSERT_EQ(fields.status, 0) << fields.out;
    EXPECT_NE(zamtest::slurp(fields.dir / "w.control").find("$pol   field=  0.005000  type= 2"), std::string::npos);
    EXPECT_NE(fields.out.find(" <== DIPOLE MOMENT DERIVATIVES  (atomic units) ==>"), std::string::npos);
    EXPECT_NE(fields.out.find(" <== POLARIZABILITY DERIVATIVES  (atomic units) ==>"), std::string::npos);
    const DeckRun displaced = run_deck(head + "numh\nscf thre=8\nforc\njump\nstop\n", "numh");
    ASSERT_EQ(displaced.status, 0) << displaced.out;
    const std::vector<double> a = deriv_values(fields.dir / "w.deriv", "$dipole", 27);
    const std::vector<double> b = deriv_values(displaced.dir / "w.deriv", "$dipole", 27);
    ASSERT_EQ(a.size(), 27u);
    ASSERT_EQ(b.size(), 27u);
    for (std::size_t k = 0; k < 27; ++k)
        EXPECT_NEAR(a[k], b[k], 1e-3) << k;
    EXPECT_LT(a[0], -0.5); // oxygen carries a negative atomic polar tensor
    EXPECT_EQ(deriv_values(fields.dir / "w.deriv", "$polarizability", 54).size(), 54u);
}

// A loop stopped after its first field step is resumed by the next run of
// the deck: the field of that step is set again and the results are those
// of an uninterrupted loop, bit for bit. A checkpoint of another loop is
// refused.
TEST(NumpCard, ResumedLoopAndForeignCheckpoint)
{
    const std::string deck = water(" noor nocm symm=0") + "forc\n";
    const std::string body = "nump dipd\nscf thre=8\nforc\n";
    const DeckRun whole = run_deck(deck + body + "jump\nstop\n", "whole");
    ASSERT_EQ(whole.status, 0) << whole.out;
    const fs::path dir = zamtest::test_scratch_directory() / "resume";
    fs::remove_all(dir);
    DeckRun r = run_in(dir, deck + body + "stop\njump\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(fs::exists(dir / "w.polchk"));
    r = run_in(dir, deck + body + "jump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> t1 = tensor(whole.out), t2 = tensor(r.out);
    ASSERT_EQ(t1.size(), 6u);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(zamtest::slurp(dir / "w.deriv"), zamtest::slurp(whole.dir / "w.deriv"));
    EXPECT_FALSE(fs::exists(dir / "w.polchk"));

    // Interrupted again, then a loop with another field strength.
    r = run_in(dir, deck + body + "stop\njump\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // The card is one of the loop's: its checkpoint is set aside with one
    // line, and the loop gives the fresh run's answer.
    const std::string other = deck + "nump dipd fiel=0.001\nscf thre=8\nforc\njump\nstop\n";
    r = run_in(dir, other);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Job file w.polchk set aside as w.polchk.old (other cards or options made it): the "
                         "finite-field loop starts afresh"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("continued"), std::string::npos) << r.out;
    const DeckRun fresh = run_deck(other, "other_field");
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    const std::vector<double> t3 = tensor(r.out), t4 = tensor(fresh.out);
    ASSERT_EQ(t3.size(), 6u);
    ASSERT_EQ(t4.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(t3[k], t4[k], 1e-6) << k;
}

// The orientation matrix of <job>.sym, column by column.
std::array<double, 9> orientation(const fs::path& sym)
{
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(sym));
    std::array<double, 9> m{};
    for (std::size_t k = 0; k + 3 < lines.size(); ++k)
        if (lines[k] == "$rotation_matrix:")
            for (std::size_t row = 0; row < 3; ++row) {
                std::istringstream in(lines[k + 1 + row]);
                in >> m[row] >> m[row + 3] >> m[row + 6];
            }
    return m;
}

// Water in C2v stopped after its first field step: the deck run again finds
// the step's field on the job files, which its geometry card drops (kept, it
// would orient the molecule in the field's subgroup, another frame than the
// loop's). The loop resumes in the uninterrupted run's frame and ends with
// its tensor and dipole derivatives.
TEST(NumpCard, LoopOfASymmetricMoleculeResumesInTheUninterruptedRunsFrame)
{
    const std::string deck =
        "geom=zam\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n\n"
        "basi=6-31g*\ngues=core\nscf thre=10\nforc\n";
    const std::string body = "nump dipd\nscf thre=10\nforc\n";
    const DeckRun whole = run_deck(deck + body + "jump\nstop\n", "whole_c2v");
    ASSERT_EQ(whole.status, 0) << whole.out;
    const fs::path dir = zamtest::test_scratch_directory() / "resume_c2v";
    fs::remove_all(dir);
    DeckRun r = run_in(dir, deck + body + "stop\njump\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(count(r.out, " Setting External Field in the "), 1u) << r.out;
    ASSERT_TRUE(fs::exists(dir / "w.polchk"));
    ASSERT_NE(zamtest::slurp(dir / "w.control").find("$field "), std::string::npos);
    r = run_in(dir, deck + body + "jump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Polarizability checkpoint w.polchk continued"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "w.polchk"));
    EXPECT_NE(r.out.find(" **  APPARENTLY SUCCESSFUL POLAR CALCULATION  **"), std::string::npos);
    EXPECT_EQ(orientation(whole.dir / "w.sym"), orientation(dir / "w.sym"));

    const std::vector<double> t1 = tensor(whole.out), t2 = tensor(r.out);
    ASSERT_EQ(t1.size(), 6u);
    ASSERT_EQ(t2.size(), 6u);
    // The printed six decimals bound the comparison.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(t2[k], t1[k], 1.5e-6) << k;

    // <job>.deriv carries more digits than the print.
    const std::vector<double> d1 = deriv_values(whole.dir / "w.deriv", "$dipole", 27);
    const std::vector<double> d2 = deriv_values(dir / "w.deriv", "$dipole", 27);
    ASSERT_EQ(d1.size(), 27u);
    ASSERT_EQ(d2.size(), 27u);
    for (std::size_t k = 0; k < 27; ++k)
        EXPECT_NEAR(d2[k], d1[k], 1e-8) << k;
}

// A work array one word short of the module's need ends the run.
TEST(NumpCard, ShortWorkArray)
{
    const fs::path dir = zamtest::test_scratch_directory() / "mem";
    fs::remove_all(dir);
    DeckRun r = run_in(dir, "geom=zam\nc 0 0 0\nh 0.63 0.63 0.63\nh -0.63 -0.63 0.63\nh -0.63 0.63 -0.63\n"
                            "h 0.63 -0.63 -0.63\n\nbasi=sto-3g\nscf\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // need = 5 N + 193 NS + M + 1113 = 2104 words for methane.
    r = run_in(dir, "mem=2103\nnump\nscf\njump\nstop\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("Unable to allocate        16832 bytes  in Subroutine       POLNUM"), std::string::npos)
        << r.out;
}

// Fields where central differences of the SCF's derivatives mean nothing:
// refused at the card, before the first field pass.
TEST(NumpCard, FieldOutsideTheDifferenceRangeIsRefused)
{
    struct Case {
        const char* option;
        const char* message;
    };
    const Case cases[] = {
        {"fiel=1e-300", "nump fiel=1e-300 is out of range: the finite field must lie in 1e-05 to 0.05 au"},
        {"fiel=10", "nump fiel=10 is out of range"},
        {"fiel=-0.005", "nump fiel=-0.005 is out of range"},
        {"fiel", "nump fiel=0 is out of range"},
        {"fiel=abc", "nump option fiel=abc is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const DeckRun r = run_deck(water("") + "nump " + c.option + "\nscf thre=8\njump\nstop\n", "field");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("ZAM Fatal Error:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("POLARIZABILITY"), std::string::npos);
    }
}

} // namespace
