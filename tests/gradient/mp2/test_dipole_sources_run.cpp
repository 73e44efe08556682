// Which dipole the finite-difference loops take after each method: the
// decks of the README's table (Hessians and frequencies), each run through
// numh and freq (or nump), with the name in $dipmethod, on the dipole line
// of <job>.deriv and in the freq report. That the numbers are those of the
// method is shown where it matters: the MP2 intensities against NWChem
// (test_mp2freq_run.cpp), and here the dipole derivatives of a numh over
// the MP2 gradient against those over the SCF gradient, which differ.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n\n";

class DipoleSources : public ScfRun {
protected:
    std::vector<double> deriv_numbers() const
    {
        std::vector<double> v;
        for (const std::string& line : lines_of(slurp(dir / "w.deriv"))) {
            if (line.starts_with("$"))
                continue;
            std::istringstream words(line);
            double x = 0.0;
            while (words >> x)
                v.push_back(x);
        }
        return v;
    }
    std::string deriv_head() const
    {
        const std::vector<std::string> lines = lines_of(slurp(dir / "w.deriv"));
        return lines.empty() ? std::string() : lines.front();
    }
};

TEST_F(DipoleSources, NumhAndFreqNameTheDipoleOfTheLoopsMethod)
{
    struct Case {
        const char* name;
        std::string setup; // cards before the loop body (basis, solvent)
        std::string body;  // the energy and gradient cards of the loop
        const char* source;
    };
    const Case cases[] = {
        {"HF", "basi=3-21g\n", "scf\nforc\n", "HF"},
        {"DFT", "basi=3-21g\n", "scf dft=b3lyp\nforc\n", "DFT"},
        {"MP2", "basi=3-21g\n", "scf loca=boys\nmp2\nforc\n", "MP2 (relaxed)"},
        {"SCS-MP2", "basi=3-21g\n", "scf loca=boys\nmp2 scs\nforc\n", "SCS-MP2 (relaxed)"},
        // Local MP2 publishes no energy and has no gradient: the loop
        // differences the SCF, and the dipole is the SCF's.
        {"local MP2", "basi=3-21g\n", "scf loca=boys\nlmp2\nforc\n", "HF"},
        {"semi-empirical", "", "semi=am1\n", "AM1"},
        {"COSMO", "basi=3-21g\ncosm solv=water\n", "scf\nforc\n", "HF (COSMO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(water + c.setup + c.body + "numh\n" + c.body + "jump\nfreq\nstop\n");
        ASSERT_EQ(r.status, 0) << out();
        EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), c.source) << control();
        EXPECT_EQ(deriv_head(), std::string("$dipole derivatives  ") + c.source);
        EXPECT_NE(out().find(std::string(" IR intensities from the ") + c.source + " dipole derivatives"),
                  std::string::npos);
    }
}

TEST_F(DipoleSources, Mp2DipoleDerivativesAreNotTheScfOnes)
{
    // Before the MP2 gradient put its dipole in place these agreed to 1e-9.
    const std::string hf = "basi=3-21g\nscf loca=boys\nforc\n";
    const std::string mp2 = "basi=3-21g\nscf loca=boys\nmp2\nforc\n";
    ASSERT_EQ(run(water + hf + "numh\n" + hf + "jump\nstop\n").status, 0) << out();
    const std::vector<double> d_hf = deriv_numbers();
    ASSERT_EQ(run(water + mp2 + "numh\n" + mp2 + "jump\nstop\n").status, 0) << out();
    const std::vector<double> d_mp2 = deriv_numbers();
    ASSERT_EQ(d_hf.size(), 27u);
    ASSERT_EQ(d_mp2.size(), 27u);
    double largest = 0.0;
    for (std::size_t k = 0; k < 27; ++k)
        largest = std::max(largest, std::abs(d_hf[k] - d_mp2[k]));
    EXPECT_GT(largest, 0.01);
}

TEST_F(DipoleSources, AnalyticHessianNamesItsOwnScfDipole)
{
    // hess after an MP2 gradient: $dipole is the MP2 one, the derivatives
    // the analytic Hessian gives are the SCF's.
    const RunResult r = run(water + "basi=3-21g\nscf loca=boys\nmp2\nforc\nhess\nfreq\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), "MP2 (relaxed)");
    EXPECT_EQ(deriv_head(), "$dipole derivatives  HF");
    EXPECT_NE(out().find(" IR intensities from the HF dipole derivatives"), std::string::npos);
}

TEST_F(DipoleSources, Mp2GradientAfterACosmoScfStops)
{
    // Without the solvent's response its forces and dipole are not the
    // derivatives of the COSMO MP2 energy; the $dipole of the SCF stays.
    const RunResult r = run(water + "basi=3-21g\ncosm solv=water\nscf loca=boys\nmp2\nforc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("MP2 gradient after a COSMO SCF not available"), std::string::npos) << out();
    EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), "HF (COSMO)");
}

TEST_F(DipoleSources, NumpOverAnMp2EnergyWithoutItsGradientStops)
{
    // The polarizability would be the SCF's under an MP2 energy.
    const RunResult r =
        run(water + "basi=3-21g\nscf loca=boys\nmp2\nnump\nscf loca=boys\nmp2\njump\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("The MP2 energy of the nump loop has no dipole of its own"), std::string::npos) << out();
    // With the gradient in the loop the polarizability is the MP2 one, and
    // the field-free MP2 dipole is put back.
    const RunResult ok =
        run(water + "basi=3-21g\nscf loca=boys\nmp2\nforc\nnump\nscf loca=boys\nmp2\nforc\njump\nstop\n");
    ASSERT_EQ(ok.status, 0) << out();
    EXPECT_EQ(control_value(control(), "$dipmethod").value_or(""), "MP2 (relaxed)");
}

} // namespace
