// The dipole after an MP2 gradient is the relaxed MP2 dipole, and a numh
// loop over the MP2 gradient differences it: the IR intensities of water
// MP2 (frozen core) against NWChem's `task mp2 freq` at NWChem's MP2
// optimum (tests/gradient/data/mp2_freq_nwchem.txt and the inputs beside
// it). With the SCF dipole derivatives on the same Hessian the 6-31G*
// intensities come out 101.3, 14.0, 45.4 km/mol against 88.6, 5.5, 38.7
// (cc-pVTZ: 85.4, 13.4, 62.5 against 64.5, 5.7, 55.2).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;

struct Reference {
    std::vector<std::array<double, 3>> atoms; // O, H, H in angstrom
    double dipole_mp2 = 0.0;                  // along z, O at +z
    double dipole_scf = 0.0;
    std::vector<double> freq, ir;
};

std::map<std::string, Reference> nwchem_references()
{
    std::ifstream in(
        (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / "data" / "mp2_freq_nwchem.txt").lexically_normal());
    std::map<std::string, Reference> m;
    Reference* r = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "basis") {
            std::string name;
            words >> name;
            r = &m[name];
        } else if (r != nullptr && key == "geometry") {
            std::string symbol;
            std::array<double, 3> x{};
            words >> symbol >> x[0] >> x[1] >> x[2];
            r->atoms.push_back(x);
        } else if (r != nullptr && key == "dipole_mp2") {
            words >> r->dipole_mp2;
        } else if (r != nullptr && key == "dipole_scf") {
            words >> r->dipole_scf;
        } else if (r != nullptr && (key == "freq" || key == "ir")) {
            double v = 0.0;
            while (words >> v)
                (key == "freq" ? r->freq : r->ir).push_back(v);
        }
    }
    return m;
}

// NWChem's masses, so that the frequencies compare without the isotope
// shift of the standard atomic weights.
std::string water(const Reference& r)
{
    std::ostringstream g;
    g.precision(10);
    g << "geom=zam\n";
    const char* lines[] = {"O", "H", "H"};
    for (std::size_t a = 0; a < 3; ++a)
        g << lines[a] << " " << r.atoms[a][0] << " " << r.atoms[a][1] << " " << r.atoms[a][2] << " "
          << (a == 0 ? "8 15.994910" : "1 1.007825") << "\n";
    return g.str() + "\n";
}

// The numbers after `label` on every line of the report that starts with it.
std::vector<double> report_values(const std::string& out, const std::string& label)
{
    std::vector<double> v;
    for (const std::string& line : lines_of(out))
        if (line.starts_with(label)) {
            std::istringstream words(line.substr(label.size()));
            double x = 0.0;
            while (words >> x)
                v.push_back(x);
        }
    return v;
}

// The dipole of <job>.control along the direction from O to the middle of
// the H atoms in <job>.coord (the program turns the molecule into its own
// frame), as NWChem's z with O at +z gives it negated.
double dipole_towards_hydrogens(const std::filesystem::path& dir, const std::string& control)
{
    std::istringstream d(control_value(control, "$dipole").value_or(""));
    std::array<double, 3> mu{};
    d >> mu[0] >> mu[1] >> mu[2];
    std::vector<std::array<double, 3>> x;
    for (const std::string& line : lines_of(slurp(dir / "w.coord"))) {
        std::istringstream words(line);
        std::string name;
        std::array<double, 3> p{};
        if (words >> name >> p[0] >> p[1] >> p[2] && (name == "o" || name == "h"))
            x.push_back(p);
    }
    EXPECT_EQ(x.size(), 3u);
    if (x.size() != 3)
        return 0.0;
    std::array<double, 3> u{};
    double norm = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
        u[c] = 0.5 * (x[1][c] + x[2][c]) - x[0][c];
        norm += u[c] * u[c];
    }
    return (mu[0] * u[0] + mu[1] * u[1] + mu[2] * u[2]) / std::sqrt(norm);
}

class Mp2Freq : public ScfRun {
protected:
    // The library sets (cc-pVTZ) lie with the SCF tests' data.
    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        Launch l = launch();
        l.env["ZAM_BASDIR"] =
            (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "scf" / "data").lexically_normal().string() +
            "/";
        return run_zam(l);
    }
    void check(const std::string& basis)
    {
        const auto refs = nwchem_references();
        ASSERT_EQ(refs.count(basis), 1u);
        const Reference& ref = refs.at(basis);
        ASSERT_EQ(ref.atoms.size(), 3u);
        const std::string body = "scf thre=9 loca=boys\nmp2\nforc\n";

        // The gradient alone: its dipole goes to $dipole with its name.
        RunResult r = run(water(ref) + "basi=" + basis + "\n" + body + "stop\n");
        ASSERT_EQ(r.status, 0) << out();
        EXPECT_NEAR(dipole_towards_hydrogens(dir, control()), -ref.dipole_mp2, 1e-5) << control();
        EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), "MP2 (relaxed)");

        // numh over the MP2 gradient, then freq.
        r = run(water(ref) + "basi=" + basis + "\n" + body + "numh\n" + body + "jump\nfreq\nstop\n");
        ASSERT_EQ(r.status, 0) << out();
        const std::string report = out();
        EXPECT_NE(report.find(" IR intensities from the MP2 (relaxed) dipole derivatives"), std::string::npos);
        const std::vector<double> freq = report_values(report, " Frequency:");
        const std::vector<double> ir = report_values(report, " IR Intens:");
        ASSERT_EQ(freq.size(), ir.size());
        std::vector<double> f, i;
        for (std::size_t k = 0; k < freq.size(); ++k)
            if (freq[k] > 500.0) {
                f.push_back(freq[k]);
                i.push_back(ir[k]);
            }
        ASSERT_EQ(f.size(), 3u) << report;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(f[k], ref.freq[k], 1.0) << "mode " << k + 1;
            EXPECT_NEAR(i[k], ref.ir[k], 1.5) << "mode " << k + 1;
        }
        // The loop puts the reference point's MP2 dipole back.
        EXPECT_NEAR(dipole_towards_hydrogens(dir, control()), -ref.dipole_mp2, 1e-5) << control();
        EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), "MP2 (relaxed)");
    }
};

TEST_F(Mp2Freq, NumhOverTheMp2GradientGivesNwchemIntensities631gs) { check("6-31g*"); }

// cc-pVTZ: some minutes on one core, past what the suite can spend; run it
// with --gtest_also_run_disabled_tests.
TEST_F(Mp2Freq, DISABLED_NumhOverTheMp2GradientGivesNwchemIntensitiesCcpvtz) { check("cc-pvtz"); }

} // namespace
