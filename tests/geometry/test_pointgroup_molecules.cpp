// Molecules end to end: decks with idealised coordinates run through the
// real zam (`geom`, then `stop`), and the point group of <job>.sym and the
// oriented <job>.coord go through the vibrational analysis's entry. Every
// element of the tables must carry the molecule onto itself, which proves
// that the standard frame and the generators agree; the Cartesian
// displacements must decompose into whole multiplicities, and what is left
// after translations and rotations must be the molecule's textbook
// vibrational species. Orbital labels of SCF runs must not depend on the
// orientation in which the molecule was entered.
#include "../driver/zam_process.hpp"
#include "test_geometry_module_fixture.hpp"

#include "core/params.hpp"
#include "core/text.hpp"
#include "geometry/irreplbl.hpp"

#include <map>

namespace {

namespace fs = std::filesystem;
using geomtest::Molecule;
using zam::Mat3;
using zam::Vec3;

// Bohr per angstrom, as the program converts the input.
constexpr double angs = 1.8897259912491982;

struct Oriented {
    std::vector<std::string> names;
    std::vector<Vec3> xyz;
};

// A deck of the molecule in bohr, run in a directory of its own.
class PointGroupMolecules : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zamtest::test_directory();
        zam::param_tables() = zam::ParamTables{};
        zam::setival("iout", 6);
        zam::set_error_unit(0);
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    zamtest::RunResult run(const Molecule& m, const std::string& after_geometry)
    {
        // The molecule in angstrom with 14 decimals, in a file of its own.
        std::string text;
        char line[160];
        for (const geomtest::Centre& c : m.centres) {
            std::snprintf(line, sizeof line, "%s %.14f %.14f %.14f\n", c.name.c_str(), c.r[0] / angs, c.r[1] / angs,
                          c.r[2] / angs);
            text += line;
        }
        zamtest::spit(dir_ / "m.xyz", text);
        const std::string deck = "geom=zam file=m.xyz\n" + after_geometry + "stop\n";
        zamtest::spit(dir_ / "job.inp", deck);
        zamtest::Launch launch;
        launch.args = {"job.inp"};
        launch.cwd = dir_;
        launch.env["ZAM_SCRDIR"] = dir_.string() + "/";
        const zamtest::RunResult result = zamtest::run_zam(launch);
        EXPECT_EQ(result.status, 0) << result.err << zamtest::slurp(dir_ / "job.out");
        return result;
    }

    Oriented coord() const
    {
        Oriented o;
        for (const std::string& line : zamtest::lines_of(zamtest::slurp(dir_ / "job.coord"))) {
            if (line.starts_with("$"))
                continue;
            o.names.push_back(line.substr(0, 8));
            Vec3 r{};
            std::istringstream(line.substr(8)) >> r[0] >> r[1] >> r[2];
            o.xyz.push_back(r);
        }
        return o;
    }

    // The entry on the job's own <job>.sym.
    zam::GroupIrreps tables(std::int64_t natoms) const
    {
        zam::setjobnam((dir_ / "job").string());
        testing::internal::CaptureStdout();
        zam::GroupIrreps t = zam::IrrepLBL(natoms, 16);
        testing::internal::GetCapturedStdout();
        return t;
    }

    fs::path dir_;
};

double det(const Mat3& r)
{
    return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[3] * (r[1] * r[8] - r[2] * r[7]) + r[6] * (r[1] * r[5] - r[2] * r[4]);
}

// "3a1g + a1u + 2eg" as label -> multiplicity, labels blank-filled to 4.
std::map<std::string, long> species(const std::string& text)
{
    std::map<std::string, long> out;
    std::istringstream in(text);
    for (std::string term; in >> term;) {
        if (term == "+")
            continue;
        std::size_t digits = 0;
        while (digits < term.size() && std::isdigit(static_cast<unsigned char>(term[digits])) != 0)
            ++digits;
        const long count = digits == 0 ? 1 : std::stol(term.substr(0, digits));
        std::string label = term.substr(digits);
        label.resize(4, ' ');
        out[label] += count;
    }
    return out;
}

// Checks that every element maps the molecule onto itself and returns the
// vibrational species (translations and rotations removed; two rotations
// for a linear molecule).
std::map<std::string, long> vibrations(const zam::GroupIrreps& t, const Oriented& m, bool linear)
{
    const std::size_t k = t.elements.elements.size();
    const std::size_t n = m.xyz.size();
    std::vector<double> chi(k, 0.0);
    for (std::size_t e = 0; e < k; ++e) {
        const Mat3& r = t.elements.elements[e];
        double fixed = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 image = zam::apply3(r, m.xyz[i]);
            std::size_t hits = 0;
            for (std::size_t j = 0; j < n; ++j)
                if (m.names[j] == m.names[i] && geomtest::distance(image, m.xyz[j]) < 1.0e-6) {
                    ++hits;
                    if (j == i)
                        fixed += 1.0;
                }
            EXPECT_EQ(hits, 1u) << "element " << e + 1 << " atom " << i + 1;
        }
        const double trace = r[0] + r[4] + r[8];
        const double rotations = linear ? det(r) * (r[0] + r[4]) : det(r) * trace;
        chi[e] = fixed * trace - trace - rotations;
    }
    std::map<std::string, long> out;
    long dims = 0;
    for (std::size_t rep = 0; rep < t.reps.labels.size(); ++rep) {
        double overlap = 0.0;
        double norm = 0.0;
        for (std::size_t e = 0; e < k; ++e) {
            const double c = t.matrices.characters[rep * k + e];
            overlap += c * chi[e];
            norm += c * c;
        }
        const double count = overlap / norm;
        EXPECT_NEAR(count, std::round(count), 1.0e-8) << t.reps.labels[rep];
        if (std::lround(count) != 0)
            out[t.reps.labels[rep]] = std::lround(count);
        dims += std::lround(count) * t.reps.dims[rep];
    }
    const auto natoms = static_cast<long>(n);
    EXPECT_EQ(dims, 3 * natoms - (linear ? 5 : 6));
    return out;
}

Molecule formaldehyde()
{
    return {{{"c", 6.0, {0.0, 0.0, -1.0}},
             {"o", 8.0, {0.0, 0.0, 1.28}},
             {"h", 1.0, {1.77, 0.0, -2.1}},
             {"h", 1.0, {-1.77, 0.0, -2.1}}}};
}

// C60: the even permutations of (0, 1, 3p), (1, 2 + p, 2p) and (p, 2, 2p + 1)
// with every sign, p the golden ratio; edges of 2 units, 1.4 angstrom.
Molecule fullerene()
{
    const double p = (1.0 + std::sqrt(5.0)) / 2.0;
    const double unit = 0.7 * angs;
    const std::vector<Vec3> seeds = {{0.0, 1.0, 3.0 * p}, {1.0, 2.0 + p, 2.0 * p}, {p, 2.0, 2.0 * p + 1.0}};
    Molecule m;
    for (const Vec3& s : seeds)
        for (int shift = 0; shift < 3; ++shift)
            for (int signs = 0; signs < 8; ++signs) {
                Vec3 v{};
                for (int c = 0; c < 3; ++c)
                    v[static_cast<std::size_t>(c)] =
                        s[static_cast<std::size_t>((c + shift) % 3)] * ((signs >> c & 1) != 0 ? -unit : unit);
                bool known = false;
                for (const geomtest::Centre& a : m.centres)
                    known = known || geomtest::distance(a.r, v) < 1.0e-9;
                if (!known)
                    m.centres.push_back({"c", 6.0, v});
            }
    return m;
}

// The orbit of one general point under the group's elements.
Molecule orbit(const std::string& group, std::int64_t order, const Vec3& point)
{
    testing::internal::CaptureStdout();
    const zam::GroupIrreps t = zam::IrrepTables(group, order, 16);
    testing::internal::GetCapturedStdout();
    Molecule m;
    for (const Mat3& r : t.elements.elements)
        m.centres.push_back({"h", 1.0, zam::apply3(r, point)});
    double closest = 1.0e9;
    for (std::size_t i = 0; i < m.centres.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            closest = std::min(closest, geomtest::distance(m.centres[i].r, m.centres[j].r));
    EXPECT_GT(closest, 1.3) << group;
    return m;
}

TEST_F(PointGroupMolecules, ElementsMapTheMoleculeAndModesFallIntoTheTextbookSpecies)
{
    struct Case {
        const char* what;
        Molecule molecule;
        const char* group; // of <job>.sym
        bool linear;
        const char* modes;
    };
    const Case cases[] = {
        {"ammonia", geomtest::ammonia(), "c3v ", false, "2a1 + 2e"},
        {"methane", geomtest::methane(), "td  ", false, "a1 + e + 2t2"},
        {"sulfur hexafluoride", geomtest::sf6(), "oh  ", false, "a1g + eg + t2g + 2t1u + t2u"},
        {"staggered ethane", geomtest::ethane(), "d3d ", false, "3a1g + a1u + 2a2u + 3eg + 3eu"},
        {"allene", geomtest::allene(), "d2d ", false, "3a1 + b1 + 3b2 + 4e"},
        {"hydrogen cyanide", geomtest::hcn(), "c*v ", true, "2a1 + e1"},
        {"nitrogen", geomtest::nitrogen(), "d*h ", true, "a1g"},
        {"hydrogen peroxide", geomtest::peroxide(), "c2  ", false, "4a + 2b"},
        // In the frame the program chooses: the molecular plane yz, and for
        // ethylene z along the C=C bond.
        {"water", geomtest::tilted(geomtest::water()), "c2v ", false, "2a1 + b2"},
        {"ethylene", geomtest::tilted(geomtest::ethylene()), "d2h ", false,
         "3ag + au + 2b1u + 2b2u + 2b3g + b2g + b3u"},
        {"fullerene", fullerene(), "ih  ", false, "2ag + 3t1g + 4t2g + 6gg + 8hg + au + 4t1u + 5t2u + 6gu + 7hu"},
        // A general orbit: three times the regular representation, less
        // translations and rotations.
        {"orbit of t", orbit("t   ", 12, {0.9, 0.35, 2.2}), "t   ", false, "3a + 3e + 7t"},
        {"orbit of th", orbit("th  ", 24, {1.6, 0.7, 3.4}), "th  ", false, "3ag + 3eg + 8tg + 3au + 3eu + 8tu"},
        {"orbit of o", orbit("o   ", 24, {1.3, 0.5, 3.1}), "o   ", false, "3a1 + 3a2 + 6e + 7t1 + 9t2"},
        {"orbit of i", orbit("i   ", 60, {1.9, 0.7, 5.3}), "i   ", false, "3a + 7t1 + 9t2 + 12g + 15h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.molecule, "");
        const Oriented m = coord();
        ASSERT_EQ(m.xyz.size(), c.molecule.centres.size());
        const zam::GroupIrreps t = tables(static_cast<std::int64_t>(m.xyz.size()));
        std::string group = zamtest::slurp(dir_ / "job.sym").substr(std::string("$symmetry\n$group  ").size(), 4);
        EXPECT_EQ(group, c.group);
        EXPECT_EQ(vibrations(t, m, c.linear), species(c.modes));
    }
}

TEST_F(PointGroupMolecules, BenzeneModesWithTheTwoFoldAxisTheFrameTakesAsX)
{
    run(geomtest::tilted(geomtest::benzene()), "");
    const Oriented m = coord();
    const zam::GroupIrreps t = tables(static_cast<std::int64_t>(m.xyz.size()));
    ASSERT_EQ(t.group, "d6h ");
    // b1 is symmetric under the two-fold axis along x: with x through
    // atoms the set of the textbook table, else b1 and b2 trade places.
    bool x_through_atoms = false;
    for (const Vec3& r : m.xyz)
        x_through_atoms = x_through_atoms || (std::fabs(r[1]) < 1.0e-6 && std::fabs(r[2]) < 1.0e-6);
    const std::string modes = x_through_atoms
                                  ? "2a1g + a2g + 2b2g + e1g + 4e2g + a2u + 2b1u + 2b2u + 3e1u + 2e2u"
                                  : "2a1g + a2g + 2b1g + e1g + 4e2g + a2u + 2b2u + 2b1u + 3e1u + 2e2u";
    EXPECT_EQ(vibrations(t, m, false), species(modes));
}

// The occupied-orbital labels and the occupancy summary of an SCF run.
std::vector<std::string> orbital_labels(const std::string& report)
{
    const std::vector<std::string> lines = zamtest::lines_of(report);
    std::vector<std::string> labels;
    bool occupied = false;
    for (const std::string& line : lines) {
        if (line == "   occupied orbitals") {
            occupied = true;
            labels.clear();
            continue;
        }
        if (line == "   virtual orbitals" || line.starts_with(" Summary occupancy"))
            occupied = false;
        if (occupied && line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[3])) != 0 &&
            line.find('.') == std::string::npos) {
            std::istringstream in(line.substr(7));
            for (std::string label; in >> label;)
                labels.push_back(label);
        }
    }
    return labels;
}

TEST_F(PointGroupMolecules, OrbitalLabelsDoNotDependOnTheInputOrientation)
{
    // Turns that put the molecular plane into xy, yz, xz or a general plane.
    const std::vector<Mat3> turns = {
        zam::unit_mat3, geomtest::rotation_about({1.0, 0.0, 0.0}, std::numbers::pi / 2),
        geomtest::rotation_about({0.0, 1.0, 0.0}, std::numbers::pi / 2),
        geomtest::rotation_about({0.0, 0.0, 1.0}, std::numbers::pi / 2),
        geomtest::rotation_about({0.3, 1.0, -0.4}, 0.83)};
    struct Case {
        const char* what;
        Molecule molecule;
        std::vector<std::string> labels; // textbook, in the frame the program chooses
    };
    const Case cases[] = {
        // Planar C2v molecules in the yz plane: the out-of-plane pi or lone
        // pair is b1, the in-plane b orbitals b2.
        {"water", geomtest::water(), {"A1", "A1", "B2", "A1", "B1"}},
        {"formaldehyde", formaldehyde(), {"A1", "A1", "A1", "A1", "B2", "A1", "B1", "B2"}},
        // D2h with z along C=C and x out of the plane: the pi orbital is b3u.
        {"ethylene", geomtest::ethylene(), {"Ag", "B1u", "Ag", "B1u", "B2u", "Ag", "B3g", "B3u"}},
    };
    for (const Case& c : cases)
        for (std::size_t turn = 0; turn < turns.size(); ++turn) {
            SCOPED_TRACE(std::string(c.what) + " turn " + std::to_string(turn));
            Molecule m = c.molecule;
            for (geomtest::Centre& a : m.centres)
                a.r = zam::apply3(turns[turn], a.r);
            run(m, "basi=sto-3g\ngues=core\nscf\n");
            EXPECT_EQ(orbital_labels(zamtest::slurp(dir_ / "job.out")), c.labels);
        }
}

} // namespace
