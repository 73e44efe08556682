// A job file whose identity does not vouch for it (its <file>.id missing,
// or naming other bytes) meets one rule in every reader: a file the deck
// asks for (gues=read, gues=use, gues=read file=, pop, prop, freq, the
// start Hessian of opti) is taken as given with a warning line; one the run
// finds on its own to start from (an scf or semi without a gues card) is set
// aside, and that part of the run starts afresh.
//
// References: data/rerun_jobfiles_psi4_energies.txt (the psi4 RHF/STO-3G
// energy of this water).
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <regex>
#include <string>

namespace {

using namespace zamtest;

const std::string water = "geom=zam bohr\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
                          "h 0.0 -1.4309058 -0.8866667\n\nbasi=sto-3g\n";

double end_energy(const std::string& terminal)
{
    std::smatch m;
    return std::regex_search(terminal, m, std::regex(R"((-?\d+\.\d+) Eh)")) ? std::stod(m[1]) : NAN;
}

struct Reader {
    const char* name;
    std::string made_by;                         // the run that leaves the job files
    std::function<void(const fs::path&)> damage; // takes the file's identity away
    std::string deck;                            // the reader's run
    std::string file;                            // the file without an identity
    std::string line;                            // the line the report holds
    bool set_aside;                              // else taken as given
    // The end line's energy: none asked, the psi4 RHF energy, or that of the
    // run that made the file (a start from atomic populations).
    enum class Energy { none, psi4, first } energy;
};

void PrintTo(const Reader& r, std::ostream* os)
{
    *os << r.name;
}

void drop_identity(const fs::path& file)
{
    fs::remove(file.string() + ".id");
}

const char* const no_record = "it has no record of the job that made it";

std::string taken(const std::string& file, const std::string& reason, const std::string& consequence)
{
    return " **WARNING** Job file " + file + " taken as given (" + reason + "): " + consequence;
}

std::string aside(const std::string& file, const std::string& reason, const std::string& consequence)
{
    return " Job file " + file + " set aside as " + file + ".old (" + reason + "): " + consequence;
}

std::vector<Reader> readers()
{
    const std::string scf_run = water + "scf thre=8\nhess\nstop\n";
    const auto no_id = [](const std::string& name) {
        return [name](const fs::path& dir) { drop_identity(dir / name); };
    };
    using E = Reader::Energy;
    return {
        {"scf_start", scf_run, no_id("w.mos"), water + "scf thre=8\nstop\n", "w.mos",
         aside("w.mos", no_record, "the SCF starts from its default guess"), true, E::psi4},
        {"gues_read", scf_run, no_id("w.mos"), water + "gues=read\nscf thre=8\nstop\n", "w.mos",
         taken("w.mos", no_record, "the guess reads it as it is"), false, E::psi4},
        {"gues_use", scf_run, no_id("w.mos"), water + "gues=use\nscf thre=8\nstop\n", "w.mos",
         taken("w.mos", no_record, "the guess reads it as it is"), false, E::psi4},
        // Another job's orbitals copied in without their identity.
        {"gues_read_file", scf_run,
         [](const fs::path& dir) {
             fs::copy_file(dir / "w.mos", dir / "o.mos");
             fs::copy_file(dir / "w.basis", dir / "o.basis");
         },
         water + "gues=read file=o\nscf thre=8\nstop\n", "o.mos",
         taken("o.mos", no_record, "the guess reads it as it is"), false, E::psi4},
        {"pop", scf_run, no_id("w.mos"), water + "pop\nstop\n", "w.mos",
         taken("w.mos", no_record, "the pop card analyses it as it is"), false, E::none},
        {"prop", scf_run, no_id("w.mos"), water + "prop spin\nstop\n", "w.mos",
         taken("w.mos", no_record, "the prop card analyses it as it is"), false, E::none},
        {"freq", scf_run, no_id("w.hess"), water + "freq\nstop\n", "w.hess",
         taken("w.hess", no_record, "the freq card reads it as it is"), false, E::none},
        {"freq_changed", scf_run, [](const fs::path& dir) { spit(dir / "w.hess", slurp(dir / "w.hess") + "\n"); },
         water + "freq\nstop\n", "w.hess",
         taken("w.hess", "it was changed after it was written", "the freq card reads it as it is"), false,
         E::none},
        {"opti_start_hessian", scf_run, no_id("w.hess"), water + "opti\nscf thre=8\nforc\njump\nstop\n", "w.hess",
         taken("w.hess", no_record, "the optimization starts from it as it is"), false, E::none},
        {"semi_start", water + "semi\nstop\n", no_id("w.mos"), water + "semi\nstop\n", "w.mos",
         aside("w.mos", no_record, "the semi-empirical SCF starts from atomic populations"), true, E::first},
    };
}

class UnvouchedJobFile : public OptiRun, public testing::WithParamInterface<Reader> {};

TEST_P(UnvouchedJobFile, FollowsTheOneRule)
{
    const Reader& c = GetParam();
    const RunResult first = run(c.made_by);
    ASSERT_EQ(first.status, 0) << out();
    c.damage(dir);
    ASSERT_TRUE(fs::exists(dir / c.file));
    const std::string bytes = slurp(dir / c.file);

    const RunResult r = run(c.deck);
    const std::string report = out();
    ASSERT_EQ(r.status, 0) << r.out << report;
    EXPECT_EQ(count_of(report, c.line), 1) << c.line << "\n" << report;
    EXPECT_EQ(report.find("does not belong"), std::string::npos) << report;
    if (c.set_aside) {
        EXPECT_EQ(slurp(dir / (c.file + ".old")), bytes);
    } else {
        EXPECT_FALSE(fs::exists(dir / (c.file + ".old")));
        EXPECT_EQ(report.find(" set aside as "), std::string::npos) << report;
    }
    if (c.energy == Reader::Energy::psi4) {
        EXPECT_NEAR(end_energy(r.out), fixture_value("rerun_jobfiles_psi4_energies.txt", "water_sto3g"), 1.0e-6)
            << r.out;
    } else if (c.energy == Reader::Energy::first) {
        EXPECT_NEAR(end_energy(r.out), end_energy(first.out), 1.0e-8) << r.out << first.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, UnvouchedJobFile, testing::ValuesIn(readers()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
