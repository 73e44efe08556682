// A Hessian left by an earlier run lies in the frame that run wrote it in:
// a deck of the same molecule run again in its directory in any orientation
// (as written, with x and z exchanged, turned and moved), with the Hessian's
// identity kept or removed, gives the frequencies and intensities of that
// deck's fresh run. The standard orientation of two such decks is often one
// and the same frame with the equivalent atoms exchanged, so the turn from
// the deck's own coordinates into it is not the turn the old Hessian needs.
//
// References: data/hess_frames_psi4_reference.txt (psi4 1.3.2 RHF/STO-3G
// analytic Hessians at the decks' geometry, analysed with zam's masses and
// wavenumber constant; made by data/hess_frames_psi4_reference.py).
#include "rerun_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

using Vec3 = std::array<double, 3>;

using Atom = FrameAtom;
using Reference = FrameReference;

Reference psi4_reference(const std::string& name)
{
    Reference ref = hess_frames_reference(name);
    EXPECT_FALSE(ref.atoms.empty()) << "no reference for " << name;
    return ref;
}

// The orientations a chemist may write the same molecule in.
enum class Orientation { as_written, x_and_z_exchanged, turned_and_moved };
constexpr std::array<Orientation, 3> orientations{Orientation::as_written, Orientation::x_and_z_exchanged,
                                                  Orientation::turned_and_moved};

const char* name_of(Orientation o)
{
    switch (o) {
    case Orientation::as_written:
        return "as written";
    case Orientation::x_and_z_exchanged:
        return "x and z exchanged";
    case Orientation::turned_and_moved:
        return "turned and moved";
    }
    return "";
}

Vec3 placed(Orientation o, const Vec3& r)
{
    switch (o) {
    case Orientation::as_written:
        return r;
    case Orientation::x_and_z_exchanged:
        // A reflection: a chiral molecule (HOOH) becomes its mirror image.
        return {r[2], r[1], r[0]};
    case Orientation::turned_and_moved: {
        // 50 degrees about (1, 2, 3), then off the origin.
        const double len = std::sqrt(14.0), x = 1.0 / len, y = 2.0 / len, z = 3.0 / len;
        const double a = 50.0 * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a), t = 1.0 - c;
        const double m[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                                {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                                {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
        Vec3 out{0.3, -0.2, 0.5};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[i] += m[i][j] * r[j];
        return out;
    }
    }
    return r;
}

std::string deck(const Reference& ref, Orientation o, const std::string& cards)
{
    std::ostringstream text;
    text << "geom=zam\n" << std::fixed << std::setprecision(12);
    for (const Atom& a : ref.atoms) {
        const Vec3 r = placed(o, a.r);
        text << a.symbol << " " << r[0] << " " << r[1] << " " << r[2] << "\n";
    }
    text << "\nbasi=sto-3g\n" << cards << "stop\n";
    return text.str();
}

Modes modes_of(const fs::path& dir)
{
    return zamtest::modes_of(slurp(dir / "w.out"));
}


void expect_same_modes(const Modes& got, const Modes& fresh, const std::string& what)
{
    ASSERT_EQ(got.frequencies.size(), fresh.frequencies.size()) << what;
    ASSERT_FALSE(fresh.frequencies.empty()) << what;
    for (std::size_t k = 0; k < fresh.frequencies.size(); ++k)
        EXPECT_NEAR(got.frequencies[k], fresh.frequencies[k], frequency_step) << what << ", mode " << k + 1;
    const auto a = intensity_by_frequency(got), b = intensity_by_frequency(fresh);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < b.size(); ++k)
        EXPECT_NEAR(a[k].second, b[k].second, intensity_step * 3.0)
            << what << ", intensity of the modes at " << b[k].first << " cm-1";
}

struct Case {
    const char* molecule;
    const char* hessian; // the card that makes it: hess or numh
};

// Tight thresholds: at the defaults the Hessian carries up to 2e-5 Eh/bohr^2
// of its convergence, which moves the lowest modes by a few hundredths of a
// wavenumber from one frame to the next. The differences of numh take a
// short step: at the default 0.02 bohr the anharmonic terms of the
// displacements leave up to 0.6 cm-1, and their share depends on the axes
// (HOOH turned about its C2 axis by the standard orientation: 0.4 cm-1
// between two frames); at 0.0025 bohr they agree with psi4 to 0.01.
std::string hessian_cards(const Case& c)
{
    return std::string(c.hessian) == "hess" ? "scf thre=10\nhess thr2=13,10,8 thre=8\n"
                                            : "numh fdst=0.0025\nscf thre=10\nforc\njump\n";
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.molecule << " " << c.hessian;
}

class HessianFrames : public testing::TestWithParam<Case> {};

TEST_P(HessianFrames, RerunInAnyOrientationGivesTheFreshFrequencies)
{
    const Case& c = GetParam();
    const Reference ref = psi4_reference(c.molecule);
    ASSERT_FALSE(ref.atoms.empty());
    const std::string make = hessian_cards(c) + "freq\n";
    const fs::path base = test_directory();

    // Each deck's own answer, in a directory of its own.
    std::array<Modes, 3> fresh;
    for (std::size_t o = 0; o < orientations.size(); ++o) {
        const fs::path dir = base / ("fresh" + std::to_string(o));
        fs::create_directories(dir);
        const RunResult r = run_deck_in(dir, deck(ref, orientations[o], make));
        ASSERT_EQ(r.status, 0) << name_of(orientations[o]) << "\n" << r.out << r.err << slurp(dir / "w.out");
        fresh[o] = modes_of(dir);
        // psi4's four decimals against the two printed; numh's differences
        // of converged gradients also keep the step's own error, 0.02 at
        // 0.0025 bohr (HOOH's lowest mode: 899.64 with symmetry and
        // without, against psi4's analytic 899.6608).
        const double tolerance = std::string(c.hessian) == "numh" ? 0.03 : 0.02;
        ASSERT_EQ(fresh[o].frequencies.size(), ref.frequencies.size()) << name_of(orientations[o]);
        for (std::size_t k = 0; k < ref.frequencies.size(); ++k)
            EXPECT_NEAR(fresh[o].frequencies[k], ref.frequencies[k], tolerance)
                << name_of(orientations[o]) << ", mode " << k + 1;
    }

    // The deck as written made the Hessian; the same molecule is then run in
    // each orientation beside what it left, the identity kept or removed.
    const fs::path first = base / "fresh0";
    for (const bool keep_identity : {true, false})
        for (std::size_t o = 0; o < orientations.size(); ++o) {
            const std::string what = std::string(name_of(orientations[o])) +
                                     (keep_identity ? ", identity kept" : ", identity removed");
            const fs::path dir = base / ("again" + std::to_string(o) + (keep_identity ? "k" : "r"));
            fs::create_directories(dir);
            for (const auto& entry : fs::directory_iterator(first))
                fs::copy(entry.path(), dir / entry.path().filename());
            if (!keep_identity) {
                ASSERT_TRUE(fs::remove(dir / "w.hess.id")) << what;
            }
            const RunResult r = run_deck_in(dir, deck(ref, orientations[o], "scf thre=10\nfreq\n"));
            const std::string report = slurp(dir / "w.out");
            ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err << report;
            EXPECT_EQ(r.err, "") << what;
            if (!keep_identity) {
                EXPECT_NE(report.find(" **WARNING** Job file w.hess taken as given (it has no record of the job "
                                      "that made it)"),
                          std::string::npos)
                    << what << "\n" << report;
            }
            expect_same_modes(modes_of(dir), fresh[o], what);
            if (!HasFailure())
                fs::remove_all(dir);
        }
}

// The bent HCN is left out of the numh rows: it is no stationary point, and
// its soft imaginary mode keeps the step error of differences taken along
// the axes of each frame (-144.45 as written and with x and z exchanged,
// -144.41 turned and moved, at a step of 0.0025 bohr; psi4 analytic
// -144.36), which is the differences' own matter, not the frame the Hessian
// is read in.
INSTANTIATE_TEST_SUITE_P(Molecules, HessianFrames,
                         testing::Values(Case{"h2o", "hess"}, Case{"nh3", "hess"}, Case{"hooh", "hess"},
                                         Case{"hcn", "hess"}, Case{"ch4", "hess"}, Case{"h2o", "numh"},
                                         Case{"nh3", "numh"}, Case{"hooh", "numh"}, Case{"ch4", "numh"}),
                         [](const auto& info) {
                             return std::string(info.param.molecule) + "_" + info.param.hessian;
                         });

// ---- a Hessian without an identity ------------------------------------------

void expect_reference_frequencies(const Modes& got, const Reference& ref, const std::string& what)
{
    ASSERT_EQ(got.frequencies.size(), ref.frequencies.size()) << what;
    for (std::size_t k = 0; k < ref.frequencies.size(); ++k)
        EXPECT_NEAR(got.frequencies[k], ref.frequencies[k], 0.02) << what << ", mode " << k + 1;
}

const std::string taken_as_given =
    " **WARNING** Job file w.hess taken as given (it has no record of the job that made it)";

// The deck of the positions of a <job>.coord (bohr): the frame a Hessian
// found beside that file lies in.
std::string deck_of_coord(const fs::path& coord, const std::string& cards)
{
    std::ostringstream text;
    text << "geom=zam bohr\n" << std::setprecision(17);
    std::istringstream lines(slurp(coord));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('$'))
            continue;
        std::istringstream words(line);
        std::string name;
        Vec3 r{};
        if (!(words >> name >> r[0] >> r[1] >> r[2]))
            continue;
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalpha(c); }), name.end());
        text << name << " " << r[0] << " " << r[1] << " " << r[2] << "\n";
    }
    text << "\nbasi=sto-3g\n" << cards << "stop\n";
    return text.str();
}

class HessianWithoutIdentity : public testing::TestWithParam<const char*> {};

// A Hessian copied alone into a new directory (no <job>.coord: no earlier
// molecule) is kept and lies in the frame of the deck's coordinates: freq
// takes it as given, rather than finding it removed as "the previous
// molecule's" and stopping with "No <hess> file found".
TEST_P(HessianWithoutIdentity, AloneInANewDirectoryIsTakenAsGiven)
{
    const Reference ref = psi4_reference(GetParam());
    ASSERT_FALSE(ref.atoms.empty());
    const fs::path base = test_directory();
    const fs::path made = base / "made", alone = base / "alone";
    fs::create_directories(made);
    fs::create_directories(alone);
    const RunResult first = run_deck_in(made, deck(ref, Orientation::turned_and_moved, "scf thre=10\nhess thr2=13,10,8 thre=8\nstop\n"));
    ASSERT_EQ(first.status, 0) << first.out << slurp(made / "w.out");
    fs::copy(made / "w.hess", alone / "w.hess");

    const RunResult r = run_deck_in(alone, deck_of_coord(made / "w.coord", "scf thre=10\nfreq\n"));
    const std::string report = slurp(alone / "w.out");
    ASSERT_EQ(r.status, 0) << r.out << r.err << report;
    EXPECT_EQ(report.find("Job files of the previous molecule removed"), std::string::npos) << report;
    EXPECT_NE(report.find(taken_as_given), std::string::npos) << report;
    expect_reference_frequencies(modes_of(alone), ref, "alone");
}

// A Hessian without an identity turned by a geometry card into the frame of
// a new <job>.coord is written with an identity that names that frame (and
// nothing of its origin): put back beside the older <job>.coord, it is not
// turned a second time from there, and freq still takes it as given.
TEST_P(HessianWithoutIdentity, TurnedOnceIsNotTurnedAgain)
{
    const Reference ref = psi4_reference(GetParam());
    ASSERT_FALSE(ref.atoms.empty());
    const fs::path base = test_directory();
    const fs::path made = base / "made";
    fs::create_directories(made);
    const RunResult first = run_deck_in(made, deck(ref, Orientation::as_written, "scf thre=10\nhess thr2=13,10,8 thre=8\nstop\n"));
    ASSERT_EQ(first.status, 0) << first.out << slurp(made / "w.out");
    ASSERT_TRUE(fs::remove(made / "w.hess.id"));
    for (const Orientation o : {Orientation::x_and_z_exchanged, Orientation::turned_and_moved}) {
        const fs::path dir = base / (std::string("again") + std::to_string(static_cast<int>(o)));
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(made))
            fs::copy(entry.path(), dir / entry.path().filename());
        const std::string again = deck(ref, o, "scf thre=10\nfreq\n");
        const RunResult turned = run_deck_in(dir, again);
        const std::string first_report = slurp(dir / "w.out");
        ASSERT_EQ(turned.status, 0) << name_of(o) << "\n" << turned.out << first_report;
        EXPECT_NE(first_report.find(taken_as_given), std::string::npos) << name_of(o) << "\n" << first_report;
        expect_reference_frequencies(modes_of(dir), ref, std::string(name_of(o)) + ", turned");

        fs::copy_file(made / "w.coord", dir / "w.coord", fs::copy_options::overwrite_existing);
        const RunResult r = run_deck_in(dir, again);
        const std::string report = slurp(dir / "w.out");
        ASSERT_EQ(r.status, 0) << name_of(o) << "\n" << r.out << report;
        EXPECT_EQ(report.find("Existing Hessian rotated"), std::string::npos) << name_of(o) << "\n" << report;
        EXPECT_NE(report.find(taken_as_given), std::string::npos) << name_of(o) << "\n" << report;
        expect_reference_frequencies(modes_of(dir), ref, std::string(name_of(o)) + ", beside the older coordinates");
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, HessianWithoutIdentity, testing::Values("h2o", "nh3"));

// ---- a reaction path from a Hessian taken as given ---------------------------

// Planar ammonia, the transition state of its inversion, written in the yz
// plane: its standard orientation is another frame, and the Hessian an
// earlier run computed there already lies in it.
const std::string planar_ammonia = "geom=zam\nn 0 0 0\nh 0 1.0 0\nh 0 -0.5 0.866025\nh 0 -0.5 -0.866025\n\n"
                                   "basi=sto-3g\nscf thre=8\n";
const std::string path_loop = "path iter=3\nscf thre=8\nforc\npath\njump\nstop\n";

std::vector<double> path_points(const std::string& report)
{
    std::vector<double> points;
    const std::regex point(R"(  Step:\s+\d+  Energy is\s+(\S+))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), point); it != std::sregex_iterator(); ++it)
        points.push_back(std::stod((*it)[1]));
    return points;
}

// Without its identity the Hessian is taken as given in the frame of the
// coordinates it was found beside: the path starts along its imaginary mode
// as the fresh run's does, instead of stopping on a Hessian turned out of
// its frame ("Starting Geometry Does NOT Correspond to TS").
TEST(HessianFramesPath, TransitionStateHessianWithoutIdentityStartsThePath)
{
    const fs::path base = test_directory();
    const fs::path fresh = base / "fresh", again = base / "again";
    fs::create_directories(fresh);
    fs::create_directories(again);
    const RunResult reference = run_deck_in(fresh, planar_ammonia + "hess\n" + path_loop);
    ASSERT_EQ(reference.status, 2) << reference.out << slurp(fresh / "w.out");
    const std::vector<double> points = path_points(slurp(fresh / "w.out"));
    ASSERT_GE(points.size(), 3u) << slurp(fresh / "w.out");

    ASSERT_EQ(run_deck_in(again, planar_ammonia + "hess\nstop\n").status, 0) << slurp(again / "w.out");
    ASSERT_TRUE(fs::remove(again / "w.hess.id"));
    const RunResult r = run_deck_in(again, planar_ammonia + path_loop);
    const std::string report = slurp(again / "w.out");
    EXPECT_EQ(r.status, 2) << r.out << report;
    EXPECT_NE(r.out.find("reaction path not converged in 3 steps"), std::string::npos) << r.out;
    EXPECT_EQ(report.find("Does NOT Correspond"), std::string::npos) << report;
    EXPECT_NE(report.find(" **WARNING** Job file w.hess taken as given (it has no record of the job that made "
                          "it): the reaction path starts from it as it is"),
              std::string::npos)
        << report;
    const std::vector<double> got = path_points(report);
    ASSERT_EQ(got.size(), points.size()) << report;
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(got[k], points[k], 1.0e-8) << "point " << k + 1;
}

} // namespace
