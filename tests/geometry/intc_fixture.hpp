// Fixture molecules of the internal-coordinate tests (bohr, idealised
// geometries) and small helpers to build primitive lists and read the report.
#pragma once

#include "core/constants.hpp"
#include "core/params.hpp"
#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/primlist.hpp"
#include "test_opt_fixture.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace intctest {

struct Molecule {
    std::vector<std::string> names;
    std::vector<double> xyz;
    std::int64_t natoms() const { return static_cast<std::int64_t>(names.size()); }
    void add(const std::string& name, double x, double y, double z)
    {
        names.push_back(name);
        xyz.insert(xyz.end(), {x, y, z});
    }
};

// The optimizer test set-up with the bohr-per-angstrom factor that the
// program's start-up publishes.
class IntcTest : public opttest::OptTest {
protected:
    void SetUp() override
    {
        OptTest::SetUp();
        zam::setconst();
        zam::setrval("angs", zam::unitcon().angs);
    }
};

inline constexpr double deg = 3.141592653589793 / 180.0;

inline Molecule water(double shift_z = 0.0)
{
    Molecule m;
    m.add("O", 0.0, 0.0, shift_z);
    m.add("H", 0.0, 1.43, 1.11 + shift_z);
    m.add("H", 0.0, -1.43, 1.11 + shift_z);
    return m;
}

inline Molecule ammonia()
{
    Molecule m;
    m.add("N", 0.0, 0.0, 0.0);
    for (int k = 0; k < 3; ++k)
        m.add("H", 1.77 * std::cos(120.0 * k * deg), 1.77 * std::sin(120.0 * k * deg), -0.7);
    return m;
}

inline Molecule formaldehyde()
{
    Molecule m;
    m.add("C", 0.0, 0.0, 0.0);
    m.add("O", 0.0, 0.0, 2.28);
    m.add("H", 0.0, 1.77, -1.1);
    m.add("H", 0.0, -1.77, -1.1);
    return m;
}

inline Molecule ethane()
{
    Molecule m;
    m.add("C", 0.0, 0.0, 1.45);
    m.add("C", 0.0, 0.0, -1.45);
    for (int k = 0; k < 3; ++k)
        m.add("H", 1.94 * std::cos(120.0 * k * deg), 1.94 * std::sin(120.0 * k * deg), 2.13);
    for (int k = 0; k < 3; ++k)
        m.add("H", 1.94 * std::cos((60.0 + 120.0 * k) * deg), 1.94 * std::sin((60.0 + 120.0 * k) * deg), -2.13);
    return m;
}

inline Molecule acetonitrile()
{
    Molecule m;
    m.add("C", 0.0, 0.0, 0.0);
    m.add("C", 0.0, 0.0, 2.76);
    m.add("N", 0.0, 0.0, 4.95);
    for (int k = 0; k < 3; ++k)
        m.add("H", 1.94 * std::cos(120.0 * k * deg), 1.94 * std::sin(120.0 * k * deg), -0.68);
    return m;
}

inline Molecule benzene()
{
    Molecule m;
    for (int k = 0; k < 6; ++k)
        m.add("C", 2.64 * std::cos(60.0 * k * deg), 2.64 * std::sin(60.0 * k * deg), 0.0);
    for (int k = 0; k < 6; ++k)
        m.add("H", 4.68 * std::cos(60.0 * k * deg), 4.68 * std::sin(60.0 * k * deg), 0.0);
    return m;
}

// Two waters, the second shifted along z by `gap` bohr and turned by 90
// degrees about z (so that the six atoms are not in one plane).
inline Molecule water_dimer(double gap)
{
    Molecule m = water();
    m.add("O", 0.0, 0.0, gap);
    m.add("H", 1.43, 0.0, 1.11 + gap);
    m.add("H", -1.43, 0.0, 1.11 + gap);
    return m;
}

// Hydrogen peroxide, torsion 115 degrees (no symmetry).
inline Molecule h2o2()
{
    Molecule m;
    m.add("O", 0.0, 0.0, 0.0);
    m.add("O", 2.74, 0.0, 0.0);
    m.add("H", -0.32, 1.80, 0.0);
    m.add("H", 3.06, 1.80 * std::cos(115.0 * deg), 1.80 * std::sin(115.0 * deg));
    return m;
}

// The sparse form of a coordinate matrix ut (np x nic): its non-zero
// elements column by column.
struct SparseForm {
    std::vector<std::int32_t> nutc, iutr;
    std::vector<double> utv;
    SparseForm(const std::vector<double>& ut, std::int64_t np, std::int64_t nic)
        : nutc(static_cast<std::size_t>(nic), 0)
    {
        for (std::int64_t k = 0; k < nic; ++k)
            for (std::int64_t i = 0; i < np; ++i)
                if (const double u = ut[static_cast<std::size_t>(k * np + i)]; u != 0.0) {
                    ++nutc[static_cast<std::size_t>(k)];
                    iutr.push_back(static_cast<std::int32_t>(i + 1));
                    utv.push_back(u);
                }
    }
    zam::SparseUT view() const { return {nutc, iutr, utv}; }
};

// Number of primitives of each type 1..7 (index 0 unused).
inline std::array<int, 8> type_counts(const zam::PrimList& prims)
{
    std::array<int, 8> n{};
    for (std::int64_t i = 1; i <= prims.size(); ++i)
        ++n[static_cast<std::size_t>(prims.type(i))];
    return n;
}

} // namespace intctest
