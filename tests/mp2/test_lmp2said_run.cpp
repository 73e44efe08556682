// What a run with the lmp2 card says of its results: the end line names the
// local MP2 energy (job.control keeps the SCF's, which the loops over lmp2
// difference), a card after lmp2 that takes the SCF's energy, gradient or
// dipole says so on standard error and in the report; and the integral
// threshold's whole range runs where the core integrals pass 2^31 of its
// units, to psi4's canonical energy.
#include "driver/zam_process.hpp"
#include "driver/scf_reference.hpp"
#include "mp2/mp2_psi4_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water_w = "geom=zam\n"
                            "O 0.0 0.0 0.1173\n"
                            "H 0.0 0.7572 -0.4692\n"
                            "H 0.0 -0.7572 -0.4692\n\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
};

Job run(const std::string& name, const std::string& deck)
{
    const fs::path dir = test_directory() / name;
    fs::create_directories(dir);
    // The integral phase's default memory plan needs more than the default
    // work array.
    return {dir, run_deck_in(dir, "mem=5\n" + deck)};
}

std::vector<double> values_after(const std::string& text, const std::string& label)
{
    std::vector<double> found;
    for (const std::string& line : lines_of(text)) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos)
            found.push_back(std::stod(line.substr(at + label.size())));
    }
    return found;
}

std::optional<double> control_energy(const fs::path& dir, const std::string& key)
{
    for (const std::string& line : lines_of(slurp(dir / "w.control")))
        if (line.starts_with(key + " "))
            return std::stod(line.substr(key.size()));
    return std::nullopt;
}

std::string end_line(const RunResult& r)
{
    const std::vector<std::string> lines = lines_of(r.out);
    return lines.empty() ? std::string() : lines.back();
}

const std::string total_mp2 = "        Total MP2 Energy         =";
const std::string fallback = " after lmp2 takes the SCF's energy, gradient and dipole";

// After lmp2 the end line names its energy (the report's "Total MP2 Energy",
// to the report's eight decimals), not the SCF's that job.control keeps; a
// forc, numh or nump after it says, once each, on standard error and in the
// report, that it takes the SCF's quantities; a loop's end or a later SCF
// writes its own energy, which the end line then names.
TEST(Lmp2Said, EndLineAndScfFallbacks)
{
    const std::string body = "scf thre=9 loca=boys\nlmp2\n";
    struct Case {
        const char* name;
        std::string cards;
        bool local_end;                    // the end line names the local MP2 energy
        std::vector<std::string> fallbacks; // the cards that say they take the SCF's
    };
    const std::vector<Case> cases{
        {"lmp2", body, true, {}},
        {"forc", body + "forc\n", true, {"forc"}},
        {"numh", body + "forc\nnumh\n" + body + "forc\njump\nfreq\n", false, {"forc", "numh"}},
        {"nump", body + "nump\n" + body + "jump\n", false, {"nump"}},
        {"scf after", body + "scf thre=9\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.name, water_w + "basi=3-21g\n" + c.cards + "stop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const std::string out = job.report();
        const std::string end = end_line(job.result);
        EXPECT_NE(end.find(" JOB FINISHED"), std::string::npos) << end;
        const std::optional<double> energy = control_energy(job.dir, "$energy");
        const std::optional<double> escf = control_energy(job.dir, "$escf");
        ASSERT_TRUE(energy && escf);
        // job.control keeps the SCF's energy, as the README states (a loop
        // puts back the energy of its reference point, after the last
        // displaced SCF).
        if (c.local_end) {
            EXPECT_NEAR(*energy, *escf, 1e-9);
        }
        if (c.local_end) {
            const std::vector<double> totals = values_after(out, total_mp2);
            ASSERT_FALSE(totals.empty());
            const std::size_t at = end.find("  local MP2 energy ");
            ASSERT_NE(at, std::string::npos) << end;
            const double said = std::stod(end.substr(at + 19));
            EXPECT_NEAR(said, totals.back(), 5.1e-9) << end;
            EXPECT_LT(said, *escf - 0.1);
        } else {
            EXPECT_NE(end.find("  RHF energy "), std::string::npos) << end;
        }
        for (const char* card : {"forc", "numh", "nump"}) {
            const std::string note = std::string(card) + fallback;
            const bool expected = std::find(c.fallbacks.begin(), c.fallbacks.end(), card) != c.fallbacks.end();
            std::size_t in_err = 0;
            for (std::size_t at = job.result.err.find(note); at != std::string::npos;
                 at = job.result.err.find(note, at + 1))
                ++in_err;
            EXPECT_EQ(in_err, expected ? 1u : 0u) << card << ": " << job.result.err;
            EXPECT_EQ(out.find(note) != std::string::npos, expected) << card;
        }
    }
}

// The integral threshold at both ends of its stated range (3e-10 and
// thre=9.5) with the core correlated: the core integrals pass 2^31 units
// (4.8 hartree is 1.6e10 units of 3e-10), and the run still ends with the
// canonical MP2 energy of psi4 (all electrons, mp2_psi4_energies.txt) when
// every pair is strong over full domains, for both localisations and both
// basis sets.
TEST(Lmp2Said, ThresholdAtTheEdgesOfItsRangeRuns)
{
    struct Case {
        const char* psi4_case;
        const char* basis;
        const char* localisation;
        const char* threshold;
    };
    const std::map<std::string, Psi4Entry> psi4 = psi4_energies();
    for (const Case& c : {Case{"water_631gs", "6-31g* segm", "boys", "3e-10"},
                          Case{"water_631gs", "6-31g* segm", "pipe", "9.5"},
                          Case{"water_ccpvdz", "cc-pvdz", "pipe", "3e-10"},
                          Case{"water_ccpvdz", "cc-pvdz", "boys", "9.5"}}) {
        SCOPED_TRACE(std::string(c.psi4_case) + " " + c.localisation + " thre=" + c.threshold);
        const Psi4Entry& ref = psi4.at(c.psi4_case);
        const Job job = run(std::string(c.psi4_case) + "_" + c.localisation,
                            water + "basi=" + c.basis + "\nscf thre=9 loca=" + c.localisation +
                                "\nlmp2 full nofr epsi=(20,20) clim=1e-8 thre=(" + c.threshold + ",9,9)\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const std::vector<double> corr = values_after(job.report(), "        MP2 correlation Energy   =");
        ASSERT_FALSE(corr.empty());
        // Printed to 1e-8; the truncation to whole units of 3e-10 moves it
        // by less.
        EXPECT_NEAR(corr.back(), ref.e2, 2e-8);
        EXPECT_NE(end_line(job.result).find("  local MP2 energy "), std::string::npos) << end_line(job.result);
    }
}

} // namespace
