// The forc card after an mp2 card in real runs: the MP2 gradient's report
// from the sorts to the force table, <job>.grad, every scratch file
// removed, and the runs it refuses (exit status not 0, <job>.control kept):
// an energy-only mp2 before it, and a dual-basis energy, whose virtual
// space and singles the gradient of the SCF orbitals does not describe.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace zamtest;

const std::string deck_w = "geom=zam\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\n"
                           "basi=6-31g*\nscf thre=9 loca=boys\n";

class Mp2Force : public ScfRun {
protected:
    bool leftovers() const
    {
        for (const auto& entry : fs::directory_iterator(scratch)) {
            const std::string name = entry.path().filename().string();
            for (const char* ext : {".Tij", ".Kov", ".bins", ".htr", ".Zai", ".Gai", ".fock1", ".over1"})
                if (name.ends_with(ext))
                    return true;
        }
        return false;
    }
};

TEST_F(Mp2Force, ReportsEveryStepAndWritesTheGradient)
{
    for (const char* core : {"", " nofr"}) {
        SCOPED_TRACE(*core != 0 ? "all electrons" : "frozen core");
        const RunResult r = run(deck_w + "mp2" + core + "\nforc prin=2\nstop\n");
        EXPECT_EQ(r.status, 0) << out();
        const std::string report = out();
        std::size_t at = 0;
        for (const char* line : {"print level = ", "Integral Threshold:", " Memory requirements for sort in MO basis:",
                                 " length of one bin:", " number of bins:", " memory for bins:",
                                 " number of index pairs:", " Construction of Matrix A:",
                                 " CPU and elapsed time for X, W, and Y-terms:",
                                 " CPU and elapsed time for construction of Gmat:",
                                 " Memory requirements for reversed Binsort:",
                                 " CPU and elapsed time for binsort, phase 1", " CPU & Elapsed time for D1 contribution",
                                 " AO Integrals     =", " Xnyi matrix      =", " CPU and elapsed time  for D1-terms: ",
                                 "files 39 40  opened for Fx and SX",
                                 "Master CPU time for Sx and 1e-part of FX=",
                                 " Start CPHF", " Initial Integral Threshold:    1.0000000000000001E-007",
                                 " Iter    Max DeltaZ  Elapsed Time   Threshold",
                                 " Switching to integral threshold:   1.0000000000000000E-010", " CPHF has converged ",
                                 " CPHF iterations:", "Master CPU time for   CPHF  solver    = ",
                                 "CPU and elapsed time for deriv.integ. & mult. with T :",
                                 "Total CPU and elapsed time in Rphas2 :", " Binsort Phase2",
                                 " MP2 gradients after A2-terms", " MP2 gradients after X-terms:",
                                 " MP2 gradients after W-terms:", " MP2 DIPOLE MOMENTS", "     dipole/au", "  total",
                                 "     dipole/D ", "    total", " Time forming gradient vector:",
                                 " Maximum Cartesian force component="}) {
            const std::size_t next = report.find(line, at);
            ASSERT_NE(next, std::string::npos) << line << "\n" << report.substr(at);
            at = next;
        }
        // (1X,I3,6X,F10.8,4X,F6.3,5X,E10.2), the last at the final threshold.
        static const std::regex iteration(R"( [ 0-9]{2}[0-9] {6}0\.[0-9]{8} {4}[ 0-9][0-9]\.[0-9]{3} {5}  0\.10E-(06|09))");
        std::vector<std::string> iterations;
        for (const std::string& l : lines_of(report))
            if (std::regex_match(l, iteration))
                iterations.push_back(l);
        ASSERT_GE(iterations.size(), 2u);
        EXPECT_TRUE(iterations.front().ends_with("0.10E-06"));
        EXPECT_TRUE(iterations.back().ends_with("0.10E-09"));
        EXPECT_EQ(report.find("Sum or total torque of the forces does not vanish"), std::string::npos);
        EXPECT_FALSE(leftovers());
        EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2");
        const std::string grad = slurp(dir / "w.grad");
        EXPECT_TRUE(grad.starts_with("$gradient\n")) << grad;
        EXPECT_NE(grad.find("$end"), std::string::npos);
    }
}

TEST_F(Mp2Force, RefusedRuns)
{
    struct Case {
        const char* name;
        std::string deck;
        const char* message;
    };
    // Equal bases: the basis check of the force module lets it through.
    const std::string dual = deck_w + "mp2 dual\nforc\n";
    for (const Case& c : {Case{"mp2 without gradient files", deck_w + "mp2\npop\nforc\n",
                               "Gradient files NOT written in preceeding MP2 step"},
                          Case{"dual basis", dual, "dual-basis MP2 gradient not available"}}) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.deck + "stop\n");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(out().find(c.message), std::string::npos) << out().substr(out().size() > 3000 ? out().size() - 3000 : 0);
        EXPECT_TRUE(control_value(control(), "$wavefunc").has_value());
    }
}

// A fatal stop inside the gradient, after its scratch files exist: a link
// planted where a later step makes its file is refused, and the run still
// ends through the fatal-error path with its scratch files and both locks
// gone (the link itself among them; its target untouched).
TEST_F(Mp2Force, FatalStopInsideTheGradientLeavesNoScratch)
{
    for (const char* planted : {"zam_scr_w.Zai", "zam_scr_w.Gai"}) {
        SCOPED_TRACE(planted);
        const fs::path target = dir / "target";
        spit(target, "not the run's\n");
        fs::create_symlink(target, scratch / planted);
        const RunResult r = run(deck_w + "mp2\nforc\nstop\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("ZAM Fatal Error:"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        EXPECT_FALSE(leftovers());
        EXPECT_FALSE(fs::exists(dir / "w.lock"));
        EXPECT_FALSE(fs::exists(scratch / "zam_scr_w.lock"));
        EXPECT_EQ(slurp(target), "not the run's\n");
        EXPECT_TRUE(control_value(control(), "$wavefunc").has_value());
        fs::remove(scratch / planted);
    }
}

} // namespace
