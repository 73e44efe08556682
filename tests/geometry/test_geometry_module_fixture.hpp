// Shared fixture of the GEOMETRY module and symmetry set-up tests: every test
// is a fresh job in a scratch directory of its own (the working directory
// while it runs), with the report on unit 21, the log on unit 22, a work
// array and the start-up constants. Molecules are written to <job>.control
// and <job>.coord the way the geometry card writes them, and the job files
// the module writes are read back as text.
#pragma once

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/geometry_module.hpp"
#include "geometry/symsetup.hpp"
#include "geometry/symtypes.hpp"
#include "jobfiles/geomkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace geomtest {

namespace fs = std::filesystem;
using zam::Mat3;
using zam::Vec3;

// Sets up a scratch job around each test, feeds it a molecule and reads back what was written. A
// Molecule passes through write_job into the nuclear table and the job files, run_geometry runs
// GEOMETRY and then SymSetup, and the readers parse job.sym, job.coord, the report and the log
// from disk. So write_job has to come before run_geometry, and a reader shows its file as it
// stands at the moment of the call. The functions at the end supply idealised shapes, which
// tilted() can take out of their symmetric frame.
inline constexpr int out_unit = 21;
inline constexpr int log_unit = 22;
inline constexpr double pi = std::numbers::pi;

using zamtest::regex_quote;
using zamtest::slurp;
using zamtest::split_lines;

// The fatal-error report of a label and message.
inline std::string fatal_pattern(const std::string& label, const std::string& message)
{
    // Label and message are quoted so that characters such as `*` match themselves, while the
    // group between them also runs across line ends. The parts must appear in this order: label,
    // message, termination line.
    return regex_quote(" in " + label + " **") + "(.|\n)*" + regex_quote(message) + "(.|\n)*ZAM Error Termination";
}

struct Centre {
    std::string name;
    double charge;
    Vec3 r;
    double mass = 0.0;
};

struct Molecule {
    // The order is fixed: real atoms, then `ndum1` point charges, then `ndum2` dummies. write_job
    // finds the real atoms by counting back from the end, so a charge placed among the atoms would
    // be taken for one.
    std::vector<Centre> centres;
    std::int64_t ndum1 = 0; // point charges, after the real atoms
    std::int64_t ndum2 = 0; // uncharged dummies, last
    std::int64_t size() const { return static_cast<std::int64_t>(centres.size()); }
};

// write_job hands these to WrGEOM unchanged; `field_vector` goes along even when `field` is false.
struct JobOptions {
    int print = 2;
    double dist = 0.0;
    double threshold = 1.0e-5;
    bool reorient = true;
    bool centre = true;
    bool field = false;
    Vec3 field_vector{};
};

inline double distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A rotation about a general axis (column by column).
inline Mat3 rotation_about(const Vec3& axis, double angle)
{
    // The axis may have any length except zero, which would divide by zero below.
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / len, y = axis[1] / len, z = axis[2] / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Element (row, column) sits at index row + 3 * column. A quarter turn about z gives {0, 1, 0,
    // -1, 0, 0, 0, 0, 1}: the first three numbers are the image of x, which is y.
    return {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, t * x * y - s * z, t * y * y + c,
            t * y * z + s * x, t * x * z + s * y, t * y * z - s * x, t * z * z + c};
}

// The molecule in a general frame: turned and moved off the origin.
inline Molecule tilted(Molecule m)
{
    const Mat3 r = rotation_about({0.3, 1.0, -0.4}, 0.83);
    for (Centre& c : m.centres) {
        const Vec3 turned = zam::apply3(r, c.r);
        // The shift comes after the turn, so an atom at the origin lands exactly on (0.7, -1.3,
        // 2.1). Distances within the molecule stay as they were.
        c.r = {turned[0] + 0.7, turned[1] - 1.3, turned[2] + 2.1};
    }
    return m;
}

// Four parallel lists: index k in each of them belongs to the same atom line of the file.
struct CoordFile {
    std::vector<std::string> names;
    std::vector<Vec3> xyz;
    std::vector<double> charges;
    std::vector<double> masses;
};

class GeometryJob : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        // Names of parameterised tests contain slashes, which would split the leaf into nested
        // directories.
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        dir_ = fs::path(root ? root : testing::TempDir().c_str()) / "geometry_module" / leaf;
        // A failed test leaves its directory behind, so files of an earlier run may still be here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Must be taken before the change of directory below, since TearDown goes back to it.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);

        // The tables outlive a single test within one process; a new set keeps values of the
        // previous test out of this one.
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::allocmem(4'000'000);
        zam::setival("accu", 15);
        zam::defparms();
        zam::setconst();
        zam::setival("iout", out_unit);
        zam::setival("icond", log_unit);
        zam::setjobnam("job");
        zam::io::open_unit(out_unit, (dir_ / "job.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, (dir_ / "job.log").string(), zam::io::Status::Replace);
        zam::set_error_unit(0);
    }

    void TearDown() override
    {
        zam::io::close_unit(out_unit);
        zam::io::close_unit(log_unit);
        // The process has to leave the scratch directory before it is removed, or it would stand
        // in a directory that no longer exists.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // <job>.control and <job>.coord as the geometry card leaves them; the
    // nuclear table is published as `inuc` and `na`.
    void write_job(const Molecule& m, const JobOptions& o = {})
    {
        const std::int64_t n = m.size();
        // Five words for each centre: the charge, three coordinates and the name. Water with its
        // three centres takes 15.
        const std::int64_t inuc = zam::getmem(5 * n);
        zam::setival("inuc", static_cast<std::int32_t>(inuc));
        zam::setival("na", static_cast<std::int32_t>(n));
        const zam::NucTable nuc = zam::nuctable(n);
        std::vector<double> masses;
        // The nuclear table counts from 1, the vector of centres from 0.
        for (std::int64_t k = 1; k <= n; ++k) {
            const Centre& c = m.centres[static_cast<std::size_t>(k - 1)];
            nuc.set_charge(k, c.charge);
            nuc.set_xyz(k, c.r);
            nuc.set_name(k, c.name);
            masses.push_back(c.mass);
        }
        double electrons = 0.0;
        // The bound leaves out point charges and dummies at the end of the list, so their charges
        // add no electrons.
        for (std::int64_t k = 0; k < n - m.ndum1 - m.ndum2; ++k)
            electrons += m.centres[static_cast<std::size_t>(k)].charge;
        // Half the electrons, rounded: water has 8 + 1 + 1 = 10 and gives 5. An odd count rounds
        // up, 9 giving 5.
        const auto nalpha = static_cast<std::int64_t>(std::llround(electrons / 2.0));
        const std::vector<std::int64_t> boundaries{0, n};
        zam::WrGEOM(n, m.ndum1, m.ndum2, nuc, 1, boundaries, masses, 0.0, 1, nalpha, 0, o.print, o.dist, o.threshold,
                    o.reorient, o.centre, o.field, o.field_vector);
    }

    // GEOMETRY and the symmetry set-up, as the geometry card runs them;
    // `sympairs` stands for the integral package's image builder, which the
    // set-up calls when a basis of the molecule exists (the calls are kept).
    zam::GeometryCounts run_geometry(const std::function<void(int)>& sympairs = {})
    {
        std::vector<double> work(2'000'000);
        const zam::GeometryCounts counts = zam::GEOMETRY(static_cast<std::int64_t>(work.size()), work);
        // The second count is that of the real atoms, without the dummies.
        zam::SymSetup(counts.natoms, counts.natoms - counts.ndummy, [&](int mode) {
            // Noted before the callback is tried, so the mode is kept even when no callback was
            // given.
            sympairs_calls.push_back(mode);
            if (sympairs)
                sympairs(mode);
        });
        return counts;
    }

    // Modes in the order of the calls; a second run_geometry in the same test adds to the list.
    std::vector<int> sympairs_calls;

    std::vector<std::string> sym_lines() const { return split_lines(slurp(dir_ / "job.sym")); }

    // The text behind a key of <job>.sym, blanks removed at both ends.
    std::string sym_value(const std::string& key) const
    {
        // The first line that starts with the key wins, so a key that begins another key should be
        // given in full.
        for (const std::string& line : sym_lines())
            if (line.starts_with(key)) {
                std::string value = line.substr(key.size());
                value.erase(0, value.find_first_not_of(' '));
                // For a value of blanks only, the line above has emptied the string; the search
                // then gives npos, and npos + 1 wraps to 0, which is a valid position to erase
                // from.
                value.erase(value.find_last_not_of(' ') + 1);
                return value;
            }
        // This does not stop the test, which goes on with an empty value.
        ADD_FAILURE() << "no key " << key << " in job.sym";
        return {};
    }

    Mat3 sym_rotation() const
    {
        const std::vector<std::string> lines = sym_lines();
        Mat3 r{};
        for (std::size_t k = 0; k < lines.size(); ++k)
            if (lines[k].starts_with("$rotation_matrix:")) {
                // The file holds the matrix row by row, Mat3 column by column: the second line
                // fills r[1], r[4] and r[7].
                for (std::size_t row = 0; row < 3; ++row) {
                    std::istringstream in(lines[k + 1 + row]);
                    in >> r[row] >> r[row + 3] >> r[row + 6];
                }
                return r;
            }
        ADD_FAILURE() << "no rotation matrix in job.sym";
        return r;
    }

    CoordFile coord() const
    {
        CoordFile file;
        for (const std::string& line : split_lines(slurp(dir_ / "job.coord"))) {
            if (line.starts_with("$"))
                continue;
            // The name is the first eight columns, with any padding blanks kept; a comparison has
            // to include them.
            file.names.push_back(line.substr(0, 8));
            std::istringstream in(line.substr(8));
            Vec3 r{};
            double charge = 0.0;
            // Stays zero if the line ends after the charge.
            double mass = 0.0;
            in >> r[0] >> r[1] >> r[2] >> charge >> mass;
            file.xyz.push_back(r);
            file.charges.push_back(charge);
            file.masses.push_back(mass);
        }
        return file;
    }

    std::string report() const
    {
        // The unit is still open, so text held in its buffer would be missing from the file
        // without this.
        zam::io::flush_unit(out_unit);
        return slurp(dir_ / "job.out");
    }
    std::string log() const
    {
        zam::io::flush_unit(log_unit);
        return slurp(dir_ / "job.log");
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// ---- idealised molecules (bohr) ---------------------------------------------

inline Molecule water()
{
    // The two-fold axis is y. Each O-H bond is sqrt(1.43^2 + 1.11^2) = 1.81 bohr long.
    return {{{"o", 8.0, {0.0, 0.0, 0.0}}, {"h", 1.0, {1.43, 1.11, 0.0}}, {"h", 1.0, {-1.43, 1.11, 0.0}}}};
}

inline Molecule ammonia()
{
    Molecule m{{{"n", 7.0, {0.0, 0.0, 0.0}}}};
    for (int k = 0; k < 3; ++k)
        m.centres.push_back({"h", 1.0, {1.77 * std::cos(2 * pi * k / 3), 1.77 * std::sin(2 * pi * k / 3), -0.72}});
    return m;
}

inline Molecule methane()
{
    // The hydrogens take alternate corners of a cube with half edge `a`: the product of the three
    // signs is positive at each. C-H is 1.19 * sqrt(3) = 2.06 bohr.
    const double a = 1.19;
    return {{{"c", 6.0, {0, 0, 0}},
             {"h", 1.0, {a, a, a}},
             {"h", 1.0, {a, -a, -a}},
             {"h", 1.0, {-a, a, -a}},
             {"h", 1.0, {-a, -a, a}}}};
}

inline Molecule ethylene()
{
    return {{{"c", 6.0, {1.26, 0, 0}},
             {"c", 6.0, {-1.26, 0, 0}},
             {"h", 1.0, {2.33, 1.75, 0}},
             {"h", 1.0, {2.33, -1.75, 0}},
             {"h", 1.0, {-2.33, 1.75, 0}},
             {"h", 1.0, {-2.33, -1.75, 0}}}};
}

inline Molecule allene()
{
    // The upper CH2 group lies in the xz plane and the lower one in the yz plane. Putting both in
    // one plane would give a different symmetry.
    return {{{"c", 6.0, {0, 0, 0}},
             {"c", 6.0, {0, 0, 2.48}},
             {"c", 6.0, {0, 0, -2.48}},
             {"h", 1.0, {1.75, 0, 3.5}},
             {"h", 1.0, {-1.75, 0, 3.5}},
             {"h", 1.0, {0, 1.75, -3.5}},
             {"h", 1.0, {0, -1.75, -3.5}}}};
}

inline Molecule ethane()
{
    Molecule m{{{"c", 6.0, {0, 0, 1.455}}, {"c", 6.0, {0, 0, -1.455}}}};
    for (int k = 0; k < 3; ++k) {
        const double up = 2 * pi * k / 3;
        // A sixth of a turn staggers the lower hydrogens, at 60, 180 and 300 degrees against 0,
        // 120 and 240 above. Without it the two ends would be eclipsed.
        const double down = up + pi / 3;
        m.centres.push_back({"h", 1.0, {1.92 * std::cos(up), 1.92 * std::sin(up), 2.1}});
        m.centres.push_back({"h", 1.0, {1.92 * std::cos(down), 1.92 * std::sin(down), -2.1}});
    }
    return m;
}

inline Molecule benzene()
{
    Molecule m;
    for (int k = 0; k < 6; ++k) {
        // Carbon and hydrogen share each ray, 60 degrees apart, so C-C equals the ring radius of
        // 2.64 bohr.
        const double phi = pi * k / 3;
        m.centres.push_back({"c", 6.0, {2.64 * std::cos(phi), 2.64 * std::sin(phi), 0}});
        m.centres.push_back({"h", 1.0, {4.69 * std::cos(phi), 4.69 * std::sin(phi), 0}});
    }
    return m;
}

inline Molecule sf6()
{
    const double a = 2.95;
    return {{{"s", 16.0, {0, 0, 0}},
             {"f", 9.0, {a, 0, 0}},
             {"f", 9.0, {-a, 0, 0}},
             {"f", 9.0, {0, a, 0}},
             {"f", 9.0, {0, -a, 0}},
             {"f", 9.0, {0, 0, a}},
             {"f", 9.0, {0, 0, -a}}}};
}

// Only a two-fold axis (along z): a skew chain with a dihedral near 95 degrees.
inline Molecule peroxide()
{
    // Changing the signs of x and y swaps the two halves. Seen along the O-O bond, the hydrogens
    // lie at (1.2, 1.1) and (-1.2, 1.1), which gives the dihedral 2 * atan(1.2 / 1.1) = 95
    // degrees.
    return {{{"o", 8.0, {1.39, 0, 0}},
             {"o", 8.0, {-1.39, 0, 0}},
             {"h", 1.0, {1.9, 1.2, 1.1}},
             {"h", 1.0, {-1.9, -1.2, 1.1}}}};
}

inline Molecule hcn()
{
    // Linear without a centre of inversion, unlike nitrogen and carbon dioxide below.
    return {{{"h", 1.0, {0, 0, -3.0}}, {"c", 6.0, {0, 0, -1.0}}, {"n", 7.0, {0, 0, 1.19}}}};
}

inline Molecule nitrogen()
{
    return {{{"n", 7.0, {0, 0, 1.04}}, {"n", 7.0, {0, 0, -1.04}}}};
}

inline Molecule carbon_dioxide()
{
    return {{{"c", 6.0, {0, 0, 0}}, {"o", 8.0, {0, 0, 2.2}}, {"o", 8.0, {0, 0, -2.2}}}};
}

} // namespace geomtest
