// The qmmm card in real runs: ethane as a QM methyl (C1 and its hydrogens)
// and an MM methyl, STO-3G. The three passes, the model system with its
// link atom, the QM/MM energy against its parts and the model system's
// energy against psi4 (data/qmmm_psi4_reference.txt), the forces against
// differences of the QM/MM energy, and the refused stale and mismatched
// job files.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

constexpr double angs = 1.8897259912491946; // the program's bohr per angstrom

std::vector<std::array<double, 3>> ethane_atoms()
{
    return {{0, 0, 0}, {1.028, 0, -0.363}, {-0.514, 0.8903, -0.363}, {-0.514, -0.8903, -0.363},
            {0, 0, 1.54}, {-1.028, 0, 1.903}, {0.514, 0.8903, 1.903}, {0.514, -0.8903, 1.903}};
}

std::string deck_of(const std::vector<std::array<double, 3>>& x, const std::string& cards)
{
    std::ostringstream deck;
    deck.precision(15);
    deck << "geom=zam symm=0 noor nocm\n";
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k == 4)
            deck << "$molecule\n";
        deck << (k % 4 == 0 ? "C " : "H ") << x[k][0] << " " << x[k][1] << " " << x[k][2] << "\n";
    }
    deck << "\n" << cards;
    return deck.str();
}

const std::string cycle = "ffld\nqmmm prin=5\nffld\nqmmm prin=5\nbasi=sto-3g\nscf\nforc\nqmmm prin=5\n";

std::map<std::string, double> psi4_reference()
{
    std::map<std::string, double> values;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "qmmm_psi4_reference.txt");
    for (std::string key; in >> key;) {
        if (key[0] == '#') {
            std::getline(in, key);
            continue;
        }
        in >> values[key];
    }
    return values;
}

class QmmmRun : public testing::Test {
protected:
    void SetUp() override { dir = test_directory(); }
    RunResult run(const std::string& deck)
    {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
        spit(dir / "w.inp", deck);
        return run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
    }
    std::string out() const { return slurp(dir / "w.out"); }
    double control_real(const std::string& key) const
    {
        std::istringstream in(slurp(dir / "w.control"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0)
                return std::stod(line.substr(key.size()));
        return NAN;
    }
    // Atom lines of <job>.coord (bohr) and the number of "$molecule" lines.
    std::vector<std::array<double, 3>> coord(int& separators) const
    {
        std::vector<std::array<double, 3>> x;
        separators = 0;
        std::istringstream in(slurp(dir / "w.coord"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("$molecule", 0) == 0)
                ++separators;
            if (line.empty() || line[0] == '$')
                continue;
            std::array<double, 3> v{};
            std::istringstream(line.substr(10)) >> v[0] >> v[1] >> v[2];
            x.push_back(v);
        }
        return x;
    }
    double energy_of(const std::vector<std::array<double, 3>>& x)
    {
        EXPECT_EQ(run(deck_of(x, cycle)).status, 0) << out();
        return control_real("$energy");
    }
    fs::path dir;
};

TEST_F(QmmmRun, FirstPassWritesTheModelSystem)
{
    ASSERT_EQ(run(deck_of(ethane_atoms(), "ffld\nqmmm prin=5\n")).status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find("** QM/MM MODULE **"), std::string::npos);
    EXPECT_NE(report.find(" Atom    1 QM Connected to Atom    5 MM   bond factor   0.696162"), std::string::npos);
    EXPECT_NE(report.find(" QM/MM memory status:"), std::string::npos);
    int separators = 0;
    const auto x = coord(separators);
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(separators, 0);
    // The link hydrogen on C1 -> C5, 1.072090 angstrom from C1.
    EXPECT_NEAR(x[4][0], 0.0, 1e-12);
    EXPECT_NEAR(x[4][1], 0.0, 1e-12);
    EXPECT_NEAR(x[4][2] / angs, psi4_reference()["link_distance_angstrom"], 1e-9);
    EXPECT_NEAR(x[4][2] / angs, 1.072090, 1e-6);
    EXPECT_EQ(fs::file_size(dir / "w.qmmm"), (4u + 8u) + (72u * 64 + 92u * 8 + 20 + 8u));
}

TEST_F(QmmmRun, EnergyIsTheSumOfItsPartsAndTheModelMatchesPsi4)
{
    const RunResult r = run(deck_of(ethane_atoms(), cycle));
    ASSERT_EQ(r.status, 0) << out();
    // The end line names the QM/MM total, not the model system's SCF.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(w  QM/MM energy -?[0-9]+\.[0-9]{9} Eh JOB FINISHED\n)")))
        << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(r.out.find("energy ") + 7)), control_real("$energy"), 5e-10);
    const std::string report = out();
    static const std::regex line(R"( (MM|QM) energy:\s+(\S+)\s+Total energy:\s+(\S+))");
    std::vector<std::pair<std::string, double>> parts;
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
        parts.push_back({(*it)[1], std::stod((*it)[2])});
    ASSERT_EQ(parts.size(), 3u) << report;
    EXPECT_EQ(parts[2].first, "QM");
    const double total = control_real("$energy");
    EXPECT_NEAR(total, parts[0].second - parts[1].second + parts[2].second, 1e-10);
    EXPECT_NEAR(parts[2].second, psi4_reference()["model_energy"], 1e-8);
    EXPECT_NE(report.find(" MM Calculation on MODEL system - modifying gradient"), std::string::npos);
    EXPECT_NE(report.find(" Restoring FULL system"), std::string::npos);
    std::size_t statuses = 0;
    for (std::size_t at = report.find(" QM/MM memory status:"); at != std::string::npos;
         at = report.find(" QM/MM memory status:", at + 1))
        ++statuses;
    EXPECT_EQ(statuses, 3u);
    // The full system is back: eight atoms in two molecules, in the input frame.
    int separators = 0;
    const auto x = coord(separators);
    ASSERT_EQ(x.size(), 8u);
    EXPECT_EQ(separators, 1);
    EXPECT_NEAR(x[4][2], 1.54 * angs, 1e-12);
    EXPECT_EQ(fs::file_size(dir / "w.qmmm"), (4u + 8u) + (72u * 64 + 92u * 8 + 20 + 8u));
    // The model system's force field kept its own set-up.
    EXPECT_TRUE(fs::exists(dir / "w.ffchk1"));
    EXPECT_TRUE(fs::exists(dir / "w.ffchk"));
}

// The coupling is mechanical: a QM water beside an MM water has, in its QM
// pass, the energy of the water alone, and where no bond joins the regions
// no link atom is made, though the stage line names them (as the README
// says).
TEST_F(QmmmRun, CouplingIsMechanicalAndNoBondCutMakesNoLinkAtom)
{
    const std::string qm = "O -1.551007 -0.114520 0.0\nH -1.934259 0.762503 0.0\nH -0.599677 0.040712 0.0\n";
    const std::string mm = "O 1.350625 0.111469 0.0\nH 1.680398 -0.373741 -0.758561\nH 1.680398 -0.373741 0.758561\n";
    const std::string geometry = "geom=zam symm=0 noor nocm\n";
    ASSERT_EQ(run(geometry + qm + "\nbasi=sto-3g\nscf thre=8\n").status, 0) << out();
    const double alone = control_real("$energy");
    const RunResult r = run(geometry + qm + "$molecule\n" + mm +
                            "\nffld=uff\nqmmm prin=4\nffld=uff\nqmmm prin=4\nbasi=sto-3g\nscf thre=8\nforc\nqmmm prin=4\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Generating Link Atoms and Preparing Model System"), std::string::npos);
    EXPECT_EQ(report.find("QM Connected to Atom"), std::string::npos) << report;
    static const std::regex line(R"( QM energy:\s+(\S+)\s+Total energy:)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, line)) << report;
    EXPECT_NEAR(std::stod(m[1]), alone, 1e-9);
}

// A semi-empirical model system closes the cycle the same way.
TEST_F(QmmmRun, SemiEmpiricalQmStep)
{
    ASSERT_EQ(run(deck_of(ethane_atoms(), "ffld\nqmmm prin=4\nffld\nqmmm prin=4\nsemi\nqmmm prin=4\n")).status, 0)
        << out();
    const std::string report = out();
    static const std::regex line(R"( (MM|QM) energy:\s+(\S+)\s+Total energy:\s+(\S+))");
    std::vector<double> parts;
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
        parts.push_back(std::stod((*it)[2]));
    ASSERT_EQ(parts.size(), 3u) << report;
    EXPECT_NEAR(control_real("$energy"), parts[0] - parts[1] + parts[2], 1e-10);
    int separators = 0;
    EXPECT_EQ(coord(separators).size(), 8u);
    EXPECT_EQ(fs::file_size(dir / "w.qmmm"), (4u + 8u) + (72u * 64 + 92u * 8 + 20 + 8u));
}

TEST_F(QmmmRun, OptimisationLoopConverges)
{
    const std::string loop = "opti coor=cart\nffld\nqmmm\nffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\njump\n";
    ASSERT_EQ(run(deck_of(ethane_atoms(), loop)).status, 0) << out();
    EXPECT_FALSE(fs::exists(dir / "w.opt"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    EXPECT_FALSE(fs::exists(dir / "w.ffchk"));
    // The model system's series ends with the optimisation as well.
    EXPECT_FALSE(fs::exists(dir / "w.ffchk1"));
    int separators = 0;
    EXPECT_EQ(coord(separators).size(), 8u);
}

// The full system in UFF, the model system in the Tripos field: each pass
// keeps its own field in every cycle, so the converged total is the one the
// same passes give outside a loop at the final geometry (where every card
// starts a series of its own).
TEST_F(QmmmRun, TwoFieldOptimisationKeepsEachPassesField)
{
    const std::string passes = "ffld=uff\nqmmm\nffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\n";
    ASSERT_EQ(run(deck_of(ethane_atoms(), "opti\n" + passes + "jump\n")).status, 0) << out();
    EXPECT_EQ(out().find("MAXIMUM OPTIMIZATION CYCLES REACHED"), std::string::npos);
    for (const char* file : {"w.opt", "w.optchk", "w.ffchk", "w.ffchk1"})
        EXPECT_FALSE(fs::exists(dir / file)) << file;
    const double total = control_real("$energy");
    int separators = 0;
    std::vector<std::array<double, 3>> x = coord(separators);
    ASSERT_EQ(x.size(), 8u);
    for (auto& atom : x)
        for (double& v : atom)
            v /= angs;
    ASSERT_EQ(run(deck_of(x, passes)).status, 0) << out();
    EXPECT_NEAR(total, control_real("$energy"), 1e-9);
}

TEST_F(QmmmRun, ForcesAreDerivativesOfTheQmmmEnergy)
{
    const auto atoms = ethane_atoms();
    ASSERT_EQ(run(deck_of(atoms, cycle)).status, 0) << out();
    std::vector<std::array<double, 3>> forces;
    {
        std::istringstream in(slurp(dir / "w.grad"));
        std::string l;
        std::getline(in, l);
        while (std::getline(in, l) && l[0] != '$') {
            std::array<double, 3> v{};
            std::istringstream(l.substr(10)) >> v[0] >> v[1] >> v[2];
            forces.push_back(v);
        }
    }
    ASSERT_EQ(forces.size(), 8u);
    for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (const auto& f : forces)
            sum += f[c];
        EXPECT_LT(std::abs(sum), 1e-6);
    }
    // QM carbon, QM hydrogen, MM carbon, MM hydrogen; steps of 1e-3 bohr.
    const double h = 1e-3 / angs;
    for (const auto& [atom, axis] : std::vector<std::pair<int, int>>{{0, 2}, {1, 0}, {4, 2}, {5, 0}, {2, 1}}) {
        auto x = atoms;
        x[atom][axis] += h;
        const double plus = energy_of(x);
        x[atom][axis] -= 2 * h;
        const double minus = energy_of(x);
        EXPECT_NEAR(forces[atom][axis], -(plus - minus) / 2e-3, 1e-5) << atom << " " << axis;
    }
}

TEST_F(QmmmRun, StaleAndMismatchedJobFilesAreRefused)
{
    // The model system's pass (stage 1) after a QM result instead of its
    // force field: refused, not folded as a force-field result.
    EXPECT_NE(run(deck_of(ethane_atoms(), "ffld\nqmmm\nbasi=sto-3g\nscf\nforc\nqmmm\n")).status, 0);
    EXPECT_NE(out().find("needs a force-field energy and gradient"), std::string::npos);
    // A <job>.qmmm of another molecule left in the directory between the
    // passes of its cycle: set aside, never folded into this cycle.
    ASSERT_EQ(run(deck_of(ethane_atoms(), "ffld\nqmmm\n")).status, 0) << out();
    const std::string stale = slurp(dir / "w.qmmm");
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    spit(dir / "w.qmmm", stale);
    spit(dir / "w.inp", "geom=zam symm=0 noor nocm\nO 0 0 0\nH 0 0.76 0.58\nH 0 -0.76 0.58\n\nffld\nqmmm\n");
    EXPECT_EQ(run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}}).status, 0) << out();
    EXPECT_NE(out().find(" Job file w.qmmm set aside as w.qmmm.old"), std::string::npos) << out();
    EXPECT_EQ(slurp(dir / "w.qmmm.old"), stale);
    // One that ended its cycle (stage 0 again) but is of another molecule
    // is refused, naming the file; without its identity it is set aside.
    ASSERT_EQ(run(deck_of(ethane_atoms(), cycle)).status, 0) << out();
    const std::string ended = slurp(dir / "w.qmmm");
    const std::string ended_id = slurp(dir / "w.qmmm.id");
    for (const bool with_identity : {true, false}) {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
        spit(dir / "w.qmmm", ended);
        if (with_identity)
            spit(dir / "w.qmmm.id", ended_id);
        spit(dir / "w.inp", "geom=zam symm=0 noor nocm\nO 0 0 0\nH 0 0.76 0.58\nH 0 -0.76 0.58\n\nffld\nqmmm\n");
        const RunResult r = run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
        if (with_identity) {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(out().find("does not belong"), std::string::npos) << out();
        } else {
            EXPECT_EQ(r.status, 0) << out();
            EXPECT_NE(out().find(" Job file w.qmmm set aside as w.qmmm.old (it has no record of the job that made "
                                 "it): the cycle starts again at its first pass"),
                      std::string::npos)
                << out();
        }
    }
}

// A run that stops after the first pass of its cycle (here: the deck ends
// there) leaves job.qmmm between passes; the whole deck run after it in the
// same directory starts the cycle again and reaches a fresh run's energy.
TEST_F(QmmmRun, CycleLeftBetweenItsPassesIsSetAsideByTheNextRun)
{
    ASSERT_EQ(run(deck_of(ethane_atoms(), cycle)).status, 0) << out();
    const double fresh = control_real("$energy");
    ASSERT_EQ(run(deck_of(ethane_atoms(), "ffld\nqmmm\n")).status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.qmmm"));
    spit(dir / "w.inp", deck_of(ethane_atoms(), cycle));
    for (int again = 0; again < 2; ++again) {
        const RunResult r = run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
        ASSERT_EQ(r.status, 0) << out();
        EXPECT_NEAR(control_real("$energy"), fresh, 1e-9);
        // Only the run that found a cycle left between passes says so.
        EXPECT_EQ(out().find(" Job file w.qmmm set aside as w.qmmm.old (an earlier run left its QM/MM cycle after "
                             "pass 1): the cycle starts again at its first pass") != std::string::npos,
                  again == 0)
            << out();
    }
}

} // namespace
