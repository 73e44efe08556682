// Atom labels of the own geometry style against the basis card: digits
// after the element keep the element's basis records, any other label takes
// the records written for it alone, and an atom left without any is refused
// naming the atom, its label and its element.
#include "opt_run_support.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace zamtest;

std::string water(const char* o, const char* h1, const char* h2)
{
    return std::string("geom=zam\n") + o + " 0.0 0.0 0.117\n" + h1 + " 0.0 0.757 -0.469\n" + h2 +
           " 0.0 -0.757 -0.469\n\n";
}

// One primitive line of basis text: type word in columns 1-10, exponent in
// 11-20, coefficients in 21-30 and 31-40.
std::string primitive(const char* type, double exponent, double c1, double c2 = 0.0)
{
    char line[64];
    if (c2 != 0.0)
        std::snprintf(line, sizeof line, "%-10s%10.6f%10.7f%10.7f\n", type, exponent, c1, c2);
    else
        std::snprintf(line, sizeof line, "%-10s%10.6f%10.7f\n", type, exponent, c1);
    return line;
}

// STO-3G of oxygen and hydrogen as basis text under the given element
// words (columns 11-14), for inline input after `basi next`.
std::string sto3g_records(const char* oxygen, const std::vector<const char*>& hydrogens)
{
    std::string text = std::string("for       ") + oxygen + "\n" + primitive("s", 130.70932, 0.15432897) +
                       primitive("", 23.808861, 0.53532814) + primitive("", 6.4436083, 0.44463454) +
                       primitive("l", 5.0331513, -0.09996723, 0.15591627) +
                       primitive("", 1.1695961, 0.39951283, 0.60768372) +
                       primitive("", 0.3803890, 0.70011547, 0.39195739);
    for (const char* h : hydrogens)
        text += std::string("for       ") + h + "\n" + primitive("s", 3.42525091, 0.15432897) +
                primitive("", 0.62391373, 0.53532814) + primitive("", 0.16885540, 0.44463454);
    return text;
}

class AtomLabels : public OptiRun {
protected:
    std::optional<std::string> energy_of(const std::string& deck)
    {
        const RunResult r = run(deck + "scf thre=9\nstop\n");
        EXPECT_EQ(r.status, 0) << r.err << out();
        return control_value(slurp(dir / "w.control"), "$energy");
    }
};

TEST_F(AtomLabels, NumberedAtomsKeepTheBasisOfTheirElement)
{
    const auto plain = energy_of(water("O", "H", "H") + "basi=sto-3g\n");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(energy_of(water("O1", "H12", "H3") + "basi=sto-3g\n"), plain);
}

TEST_F(AtomLabels, LabelledAtomsTakeTheRecordsWrittenForTheirLabel)
{
    const auto plain = energy_of(water("O", "H", "H") + "basi next\n" + sto3g_records("o", {"h"}));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(energy_of(water("Ow", "Hw", "H*") + "basi next\n" + sto3g_records("ow", {"hw", "h*"})), plain);
}

TEST_F(AtomLabels, ALabelWithoutRecordsIsRefusedNamingAtomLabelAndElement)
{
    struct Case {
        const char* o;
        const char* h;
        const char* remedy;
    };
    const std::vector<Case> cases{
        {"Ow", "H", "atom 1 (label ow) is element O with a label of its own, which takes only basis records written "
                    "for ow: name it O or O1 to give it the basis of O, or give records for ow in basis text after "
                    "basi=... next"},
        {"O", "H*", "atom 2 (label h*) is element H with a label of its own"},
        {"O", "Hx", "atom 2 (label hx) is element H with a label of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remedy);
        const RunResult r = run(water(c.o, c.h, c.h) + "basi=sto-3g\nscf\nstop\n");
        EXPECT_EQ(r.status, 1);
        const std::string report = out();
        EXPECT_NE(report.find("check basis or use DUMMY - no basis defined for atom parameters:"), std::string::npos)
            << report;
        EXPECT_NE(report.find(c.remedy), std::string::npos) << report;
        EXPECT_NE(r.err.find(c.remedy), std::string::npos) << r.err;
    }
}

} // namespace
