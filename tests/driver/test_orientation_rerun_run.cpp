// A deck run again in the directory of an earlier run of the same molecule,
// written with its axes relabelled (x, y, z -> +-p1, +-p2, +-p3: turns and
// mirror images), must give the answer of the same deck run fresh in an
// empty directory: the job files the earlier run left lie in its frame, and
// whatever the rerun takes from them (orbitals, a Hessian, a <job>.coord)
// must be turned into the new one or set aside. Bent HCN in 18 of the 48
// signed permutations once converged to an excited state 0.614 Eh above the
// ground state from the first run's orbitals laid unturned on the new
// centres, and a transition-state search from a Hessian of the first
// orientation ended at -91.110755295 instead of the saddle.
//
// The fresh run of each deck is the reference of its rerun; the fresh runs
// themselves are held to psi4 where a fixture has the number:
// data/hcn_bent_sto3g_psi4.txt (bent HCN ground state, made by
// data/hcn_bent_sto3g_psi4.py), data/hcn_bent_ts_sto3g_psi4.txt (the saddle
// a search from it reaches, made by data/hcn_bent_ts_sto3g_psi4.py) and
// data/hess_frames_psi4_reference.txt
// (RHF/STO-3G frequencies of water, ammonia and HOOH at these geometries,
// made by data/hess_frames_psi4_reference.py).
#include "rerun_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

using Vec3 = std::array<double, 3>;

struct Atom {
    const char* symbol;
    Vec3 r; // angstrom
};

// Small molecules of several point groups, each run well under a second.
// Water, ammonia, HOOH and bent HCN are at the geometries of the psi4
// frequency fixture (HCN at the bent geometry of the orbital fault, not
// the fixture's); the skewed HOOH has no symmetry at all.
const std::map<std::string, std::vector<Atom>> molecules{
    {"hcn", {{"C", {0.0, 0.0, 0.0}}, {"N", {0.0, 0.0, 1.19}}, {"H", {1.15, 0.0, 0.60}}}},
    {"h2o", {{"O", {0.0, 0.0, 0.1173}}, {"H", {0.0, 0.7572, -0.4692}}, {"H", {0.0, -0.7572, -0.4692}}}},
    {"nh3",
     {{"N", {0.0, 0.0, 0.0}},
      {"H", {0.0, 0.94, -0.38}},
      {"H", {0.8140638796, -0.47, -0.38}},
      {"H", {-0.8140638796, -0.47, -0.38}}}},
    {"h2co",
     {{"C", {0.0, 0.0, 0.0}}, {"O", {0.0, 0.0, 1.21}}, {"H", {0.0, 0.94, -0.58}}, {"H", {0.0, -0.94, -0.58}}}},
    {"hooh",
     {{"O", {0.0, 0.7, -0.05}}, {"O", {0.0, -0.7, -0.05}}, {"H", {0.8, 0.9, 0.6}}, {"H", {-0.8, -0.9, 0.6}}}},
    {"skewed_hooh",
     {{"O", {0.0, 0.7, -0.05}}, {"O", {0.05, -0.72, -0.02}}, {"H", {0.8, 0.95, 0.6}}, {"H", {-0.75, -0.9, 0.5}}}},
};

// A signed permutation of the axes: the new coordinate k is sign[k] times
// the old coordinate axis[k].
struct Axes {
    std::array<int, 3> axis;
    std::array<int, 3> sign;
};

constexpr Axes as_written{{0, 1, 2}, {1, 1, 1}};

std::string name_of(const Axes& a)
{
    std::string name;
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0)
            name += '_';
        if (a.sign[k] < 0)
            name += 'm';
        name += static_cast<char>('x' + a.axis[k]);
    }
    return name;
}

std::vector<Axes> all_signed_permutations()
{
    std::vector<Axes> all;
    std::array<int, 3> p{0, 1, 2};
    do {
        for (int bits = 0; bits < 8; ++bits)
            all.push_back({p, {bits & 4 ? -1 : 1, bits & 2 ? -1 : 1, bits & 1 ? -1 : 1}});
    } while (std::next_permutation(p.begin(), p.end()));
    return all;
}

// A few of the 48 for the other rows: a turn of the axes, a mirror, an
// exchange with a mirror, the inversion of a turn, a plain exchange.
const std::vector<Axes> some_permutations{{{2, 0, 1}, {1, 1, 1}},
                                          {{0, 1, 2}, {-1, 1, 1}},
                                          {{0, 2, 1}, {1, -1, 1}},
                                          {{1, 2, 0}, {-1, -1, -1}},
                                          {{1, 0, 2}, {1, 1, 1}}};

std::string deck(const std::string& molecule, const Axes& a, const std::string& basis, const std::string& cards)
{
    std::ostringstream text;
    text << "geom=zam\n" << std::fixed << std::setprecision(10);
    for (const Atom& atom : molecules.at(molecule)) {
        text << atom.symbol;
        for (std::size_t c = 0; c < 3; ++c)
            text << " " << a.sign[c] * atom.r[static_cast<std::size_t>(a.axis[c])];
        text << "\n";
    }
    text << "\nbasi=" << basis << "\n" << cards << "stop\n";
    return text.str();
}

fs::path made_directory(const fs::path& base, const std::string& name)
{
    const fs::path dir = base / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Everything a run left, as a chemist's next run in the same directory finds it.
void copy_job_files(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
}

// A run that must end normally: its report, or a failure with what it said.
// Only a Hessian of unknown making (one alone in a directory) has a warning
// on the terminal.
std::string run_ok(const fs::path& dir, const std::string& text, const std::string& what,
                   bool terminal_warning = false)
{
    const RunResult r = run_deck_in(dir, text);
    const std::string report = slurp(dir / "w.out");
    EXPECT_EQ(r.status, 0) << what << "\n" << text << r.out << r.err << report;
    if (!terminal_warning) {
        EXPECT_EQ(r.err, "") << what;
    }
    return report;
}

double psi4_energy(const std::string& name, const std::string& fixture = "hcn_bent_sto3g_psi4.txt")
{
    return fixture_value(fixture, name);
}

// psi4's frequencies (cm^-1, ascending) of a molecule of the frequency
// fixture; empty for one it does not hold at these geometries.
std::vector<double> psi4_frequencies(const std::string& molecule)
{
    return hess_frames_reference(molecule).frequencies;
}

constexpr double energy_tolerance = 1.0e-8;

// The intensities too where the dipole derivatives came along with the Hessian.
void expect_same_modes(const Modes& got, const Modes& fresh, const std::string& what, bool intensities = true)
{
    ASSERT_FALSE(fresh.frequencies.empty()) << what;
    ASSERT_EQ(got.frequencies.size(), fresh.frequencies.size()) << what;
    for (std::size_t k = 0; k < fresh.frequencies.size(); ++k)
        EXPECT_NEAR(got.frequencies[k], fresh.frequencies[k], frequency_step) << what << ", mode " << k + 1;
    if (!intensities)
        return;
    const auto a = intensity_by_frequency(got), b = intensity_by_frequency(fresh);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < b.size(); ++k)
        EXPECT_NEAR(a[k].second, b[k].second, intensity_step * 3.0)
            << what << ", intensity of the modes at " << b[k].first << " cm-1";
}

const std::string taken_as_given =
    " **WARNING** Job file w.hess taken as given (it has no record of the job that made it)";

// ---- the SCF beside the orbitals of another orientation ---------------------

struct ScfCase {
    std::string molecule;
    std::string method; // a name for the row
    std::string basis;
    std::string cards;
    Axes axes;
};

void PrintTo(const ScfCase& c, std::ostream* os)
{
    *os << c.molecule << " " << c.method << "/" << c.basis << " " << name_of(c.axes);
}

class OrientationRerunScf : public testing::TestWithParam<ScfCase> {};

// The deck as written run first; the same molecule in the row's orientation
// then run beside everything it left, and once more with the first run's
// <job>.coord put back in between (orbitals of the second frame beside the
// coordinates of the first): the energy of the orientation's fresh run.
TEST_P(OrientationRerunScf, EnergyIsTheFreshRuns)
{
    const ScfCase& c = GetParam();
    const fs::path base = test_directory();
    const fs::path first = made_directory(base, "first"), fresh = made_directory(base, "fresh"),
                   again = made_directory(base, "again");
    run_ok(first, deck(c.molecule, as_written, c.basis, c.cards), "first run");
    run_ok(fresh, deck(c.molecule, c.axes, c.basis, c.cards), "fresh run");
    const double reference = control_energy(fresh);
    ASSERT_TRUE(std::isfinite(reference));
    if (c.molecule == "hcn" && c.basis == "sto-3g") {
        // The fresh runs themselves reach the ground state psi4 finds.
        EXPECT_NEAR(reference, psi4_energy(c.method == "rhf" ? "scf" : "b3lyp"), 1.0e-6);
    }

    copy_job_files(first, again);
    const std::string deck_again = deck(c.molecule, c.axes, c.basis, c.cards);
    run_ok(again, deck_again, "rerun");
    EXPECT_NEAR(control_energy(again), reference, energy_tolerance) << "rerun beside the first run's files";

    fs::copy_file(first / "w.coord", again / "w.coord", fs::copy_options::overwrite_existing);
    run_ok(again, deck_again, "rerun beside the older <job>.coord");
    EXPECT_NEAR(control_energy(again), reference, energy_tolerance) << "rerun beside the older <job>.coord";
    if (!HasFailure())
        fs::remove_all(base);
}

std::vector<ScfCase> scf_cases()
{
    std::vector<ScfCase> cases;
    for (const Axes& a : all_signed_permutations())
        cases.push_back({"hcn", "rhf", "sto-3g", "scf\n", a});
    const std::array<ScfCase, 3> methods{{{"", "rhf", "sto-3g", "scf\n", as_written},
                                          {"", "rhf", "3-21g", "scf\n", as_written},
                                          {"", "b3lyp", "sto-3g", "scf dft=b3lyp\n", as_written}}};
    for (const auto& [molecule, atoms] : molecules)
        for (const ScfCase& m : methods) {
            if (molecule == "hcn" && m.method == "rhf" && m.basis == "sto-3g")
                continue;
            for (std::size_t k = 0; k < 3; ++k)
                cases.push_back({molecule, m.method, m.basis, m.cards, some_permutations[k]});
        }
    return cases;
}

std::string basis_name(const std::string& basis)
{
    return basis == "sto-3g" ? "sto3g" : "b321g";
}

INSTANTIATE_TEST_SUITE_P(Decks, OrientationRerunScf, testing::ValuesIn(scf_cases()), [](const auto& info) {
    const ScfCase& c = info.param;
    return c.molecule + "_" + c.method + "_" + basis_name(c.basis) + "_" + name_of(c.axes);
});

// ---- freq from a Hessian of another orientation ----------------------------

struct FreqCase {
    std::string molecule;
    std::string hessian; // the card that makes it: hess or numh
    Axes axes;
};

void PrintTo(const FreqCase& c, std::ostream* os)
{
    *os << c.molecule << " " << c.hessian << " " << name_of(c.axes);
}

// Tight thresholds and a short step for numh (as the Hessian frame tests
// explain): at the defaults the convergence left in a Hessian moves the
// lowest modes by a few hundredths from one frame to the next.
std::string hessian_cards(const std::string& hessian)
{
    return hessian == "hess" ? "scf thre=10\nhess thr2=13,10,8 thre=8\n"
                             : "numh fdst=0.0025\nscf thre=10\nforc\njump\n";
}

const std::string freq_cards = "scf thre=10\nfreq\n";

class OrientationRerunFreq : public testing::TestWithParam<FreqCase> {};

// The Hessian made (and analysed) by the deck as written; freq alone then
// run in the row's orientation beside it, with its identity kept or
// removed, and once more with the first run's <job>.coord put back: the
// frequencies and intensities of the orientation's fresh run, which makes
// its own Hessian.
TEST_P(OrientationRerunFreq, FrequenciesAreTheFreshRuns)
{
    const FreqCase& c = GetParam();
    const fs::path base = test_directory();
    const fs::path first = made_directory(base, "first"), fresh = made_directory(base, "fresh");
    const std::string make = hessian_cards(c.hessian) + "freq\n";
    run_ok(first, deck(c.molecule, as_written, "sto-3g", make), "first run");
    const Modes reference = modes_of(run_ok(fresh, deck(c.molecule, c.axes, "sto-3g", make), "fresh run"));
    // psi4's four decimals against the two printed; numh keeps the step's
    // own error besides (0.02 at 0.0025 bohr).
    const std::vector<double> psi4 = psi4_frequencies(c.molecule);
    if (!psi4.empty() && c.molecule != "hcn") {
        ASSERT_EQ(reference.frequencies.size(), psi4.size());
        for (std::size_t k = 0; k < psi4.size(); ++k)
            EXPECT_NEAR(reference.frequencies[k], psi4[k], c.hessian == "numh" ? 0.03 : 0.02)
                << "fresh run, mode " << k + 1;
    }

    const std::string again_deck = deck(c.molecule, c.axes, "sto-3g", freq_cards);
    for (const bool keep_identity : {true, false}) {
        const std::string what = keep_identity ? "identity kept" : "identity removed";
        const fs::path again = made_directory(base, keep_identity ? "again_kept" : "again_removed");
        copy_job_files(first, again);
        if (!keep_identity) {
            ASSERT_TRUE(fs::remove(again / "w.hess.id"));
        }
        const std::string report = run_ok(again, again_deck, what);
        if (!keep_identity) {
            EXPECT_NE(report.find(taken_as_given), std::string::npos) << what << "\n" << report;
        }
        expect_same_modes(modes_of(report), reference, what);

        fs::copy_file(first / "w.coord", again / "w.coord", fs::copy_options::overwrite_existing);
        expect_same_modes(modes_of(run_ok(again, again_deck, what + ", older <job>.coord put back")), reference,
                          what + ", older <job>.coord put back");
    }
    if (!HasFailure())
        fs::remove_all(base);
}

std::vector<FreqCase> freq_cases()
{
    std::vector<FreqCase> cases;
    for (const auto& [molecule, atoms] : molecules) {
        for (std::size_t k = 0; k < 3; ++k)
            cases.push_back({molecule, "hess", some_permutations[k]});
        // numh takes a gradient per displacement: two orientations, one for
        // the two slowest (the skewed HOOH has no symmetry to share them).
        const std::size_t numh_rows = molecule == "skewed_hooh" || molecule == "h2co" ? 1 : 2;
        for (std::size_t k = 0; k < numh_rows; ++k)
            cases.push_back({molecule, "numh", some_permutations[k + 1]});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Decks, OrientationRerunFreq, testing::ValuesIn(freq_cases()), [](const auto& info) {
    return info.param.molecule + "_" + info.param.hessian + "_" + name_of(info.param.axes);
});

// ---- a transition-state search from a Hessian of another orientation -------

const std::string numh_cards = "numh\nscf\nforc\njump\n";
const std::string ts_cards = "opti type=ts\nscf\nforc\njump\n";

class OrientationRerunTsSearch : public testing::TestWithParam<Axes> {};

// numh in the orientation as written; opti type=ts in the row's orientation
// beside it, with the Hessian's identity kept or removed, directly or after
// a run of the new orientation has turned the Hessian and the first run's
// <job>.coord has been put back: the saddle of the fresh run of numh and
// the search in that orientation.
TEST_P(OrientationRerunTsSearch, ReachesTheFreshRunsSaddle)
{
    const Axes& axes = GetParam();
    const fs::path base = test_directory();
    const fs::path first = made_directory(base, "first"), fresh = made_directory(base, "fresh");
    run_ok(first, deck("hcn", as_written, "sto-3g", numh_cards), "numh as written");
    const std::string fresh_report = run_ok(fresh, deck("hcn", axes, "sto-3g", numh_cards + ts_cards), "fresh run");
    EXPECT_NE(fresh_report.find(" Converged: "), std::string::npos) << fresh_report;
    const double reference = control_energy(fresh);
    // psi4's search from the same start ends 1.0e-8 below it, at its own
    // (tighter) gradient criteria; a Hessian laid unturned on the new frame
    // once ended the search at -91.110755295.
    EXPECT_NEAR(reference, psi4_energy("ts", "hcn_bent_ts_sto3g_psi4.txt"), 5.0e-8);

    const std::string search = deck("hcn", axes, "sto-3g", ts_cards);
    for (const bool keep_identity : {true, false})
        for (const bool coord_put_back : {false, true}) {
            const std::string what = std::string(keep_identity ? "identity kept" : "identity removed") +
                                     (coord_put_back ? ", older <job>.coord put back" : "");
            const fs::path again = made_directory(base, std::string("again_") + (keep_identity ? "k" : "r") +
                                                            (coord_put_back ? "c" : ""));
            copy_job_files(first, again);
            if (!keep_identity) {
                ASSERT_TRUE(fs::remove(again / "w.hess.id"));
            }
            if (coord_put_back) {
                run_ok(again, deck("hcn", axes, "sto-3g", "scf\n"), what + ", scf between");
                fs::copy_file(first / "w.coord", again / "w.coord", fs::copy_options::overwrite_existing);
            }
            const std::string report = run_ok(again, search, what);
            EXPECT_NE(report.find(" Converged: "), std::string::npos) << what << "\n" << report;
            EXPECT_NEAR(control_energy(again), reference, energy_tolerance) << what;
        }
    if (!HasFailure())
        fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(BentHcn, OrientationRerunTsSearch,
                         testing::Values(Axes{{2, 0, 1}, {1, 1, 1}}, Axes{{0, 1, 2}, {-1, 1, 1}},
                                         Axes{{1, 2, 0}, {-1, -1, -1}}, Axes{{2, 1, 0}, {1, 1, -1}}),
                         [](const auto& info) { return name_of(info.param); });

// ---- a Hessian alone in a new directory ------------------------------------

struct LoneCase {
    std::string molecule;
    Axes axes;
    bool with_identity;
};

void PrintTo(const LoneCase& c, std::ostream* os)
{
    *os << c.molecule << " " << name_of(c.axes) << (c.with_identity ? " with identity" : " without identity");
}

// The deck in the row's orientation makes its Hessian; w.hess alone (with
// or without w.hess.id; no dipole derivatives, so no intensities) is copied
// into an empty directory and the same deck run there with freq: the
// frequencies of the deck's own fresh run.
void expect_lone_hessian_gives_the_fresh_frequencies(const LoneCase& c)
{
    const fs::path base = test_directory();
    const fs::path made = made_directory(base, "made"), alone = made_directory(base, "alone");
    const Modes reference = modes_of(
        run_ok(made, deck(c.molecule, c.axes, "sto-3g", hessian_cards("hess") + "freq\n"), "fresh run"));
    fs::copy(made / "w.hess", alone / "w.hess");
    if (c.with_identity)
        fs::copy(made / "w.hess.id", alone / "w.hess.id");
    const std::string report = run_ok(alone, deck(c.molecule, c.axes, "sto-3g", freq_cards), "alone", true);
    EXPECT_EQ(report.find("Job files of the previous molecule removed"), std::string::npos) << report;
    if (!c.with_identity) {
        EXPECT_NE(report.find(taken_as_given), std::string::npos) << report;
    }
    expect_same_modes(modes_of(report), reference, "alone", false);
    if (!::testing::Test::HasFailure())
        fs::remove_all(base);
}

class OrientationRerunLoneHessian : public testing::TestWithParam<LoneCase> {};

TEST_P(OrientationRerunLoneHessian, FreqGivesTheFreshFrequencies)
{
    expect_lone_hessian_gives_the_fresh_frequencies(GetParam());
}

std::string lone_name(const LoneCase& c)
{
    return c.molecule + "_" + name_of(c.axes) + (c.with_identity ? "_with_id" : "_without_id");
}

std::vector<LoneCase> lone_cases()
{
    std::vector<LoneCase> cases;
    for (const char* molecule : {"h2o", "hcn", "nh3", "skewed_hooh"}) {
        cases.push_back({molecule, as_written, true});
        for (const Axes& a : some_permutations)
            cases.push_back({molecule, a, true});
    }
    // Without an identity the Hessian is taken to lie in the frame of the
    // deck's coordinates; a deck whose standard orientation is that frame
    // (water as written, a molecule without symmetry) finds it there.
    cases.push_back({"h2o", as_written, false});
    for (const Axes& a : some_permutations)
        cases.push_back({"skewed_hooh", a, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Decks, OrientationRerunLoneHessian, testing::ValuesIn(lone_cases()),
                         [](const auto& info) { return lone_name(info.param); });

} // namespace
