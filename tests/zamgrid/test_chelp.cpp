// CHELP in the process: the shell filter's edges, averaging over equivalent
// atoms, the fit of an exactly representable potential (point charges and
// dummy atoms in the atom list), the result file's layout and its failures.
#include "grid_support.hpp"
#include "zamgrid/chelp.hpp"

#include <fmt/core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace zamgrid;
namespace fs = std::filesystem;

Atom atom(const char* name, int z, double x, double y, double zc, double charge)
{
    Atom a;
    a.name = name;
    a.atno = z;
    a.x = x, a.y = y, a.z = zc;
    a.charge = charge;
    return a;
}

// Water (bohr) with a point charge and a dummy atom after its atoms.
std::unique_ptr<Molecule> water(int ndummy1 = 1, int ndummy2 = 1)
{
    auto m = std::make_unique<Molecule>();
    m->atoms = {atom("o", 8, 0.0, 0.0, -0.13, 8), atom("h1", 1, 0.0, 1.43, 1.0, 1), atom("h2", 1, 0.0, -1.43, 1.0, 1)};
    if (ndummy1 > 0)
        m->atoms.push_back(atom("q", 0, 3.0, 0.5, 4.0, 0.75));
    if (ndummy2 > 0)
        m->atoms.push_back(atom("x", 0, 0.0, 0.0, 0.0, 0.0));
    m->natoms = static_cast<int>(m->atoms.size());
    m->ndummy1 = ndummy1;
    m->ndummy2 = ndummy2;
    return m;
}

TEST(ChelpFilter, ShellEdgesAndAtomsThatDoNotCount)
{
    const double h = 1.2 * chelp_bohr_per_angstrom, o = 1.52 * chelp_bohr_per_angstrom;
    auto m = std::make_unique<Molecule>();
    m->atoms = {atom("h", 1, 0, 0, 0, 1), atom("o", 8, 10, 0, 0, 8), atom("xx", 0, -10, 0, 0, 0),
                atom("q", 0, 0, 5, 0, 1), atom("x", 0, 0, -2.5, 0, 0)};
    m->natoms = 5;
    m->ndummy1 = 1;
    m->ndummy2 = 1;
    const double idle[3] = {100, 100, 100};
    EXPECT_EQ(chelp_inrange(idle), 1); // no set-up: every point
    ASSERT_EQ(chelp_init(m.get(), 1e-6), 1);
    EXPECT_EQ(chelp_state().natoms, 3);
    EXPECT_EQ(chelp_state().threshold, 1e-6);
    struct Case {
        const char* what;
        std::array<double, 3> p;
        int in;
    };
    const Case cases[] = {
        {"exactly one radius from H", {h, 0, 0}, 1},
        {"exactly 1.8 radii from H", {0, 1.8 * h, 0}, 1},
        {"just beyond 1.8 radii", {0, 0, std::nextafter(1.8 * h, 10.0)}, 0},
        {"just inside one radius", {0, std::nextafter(h, 0.0), 0}, 0},
        {"inside O's shell, far from H", {10 - 1.5 * o, 0, 0}, 1},
        {"in H's shell but within one radius of O", {10 - 0.9 * o, 0, 0}, 0},
        // Z = 0 has radius 0: it admits only its own position and rejects
        // nothing.
        {"at the ghost atom", {-10, 0, 0}, 1},
        {"near the ghost atom", {-10.1, 0, 0}, 0},
        // The point charge and the dummy atom after the real atoms neither
        // admit nor reject.
        {"at the point charge", {0, 5, 0}, 0},
        {"near the dummy atom, in H's shell", {0, -2.5, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chelp_inrange(c.p.data()), c.in) << c.what;
    chelp_reset();
    EXPECT_EQ(chelp_inrange(idle), 1);
    EXPECT_EQ(chelp_state().threshold, 1e-7);

    Molecule empty;
    ASSERT_EQ(chelp_init(&empty, 1e-6), 1);
    EXPECT_EQ(chelp_inrange(idle), 0); // N = 0 rejects every point
    chelp_reset();
    EXPECT_EQ(chelp_init(nullptr, 1e-6), 0);
    EXPECT_EQ(vdw_radius(0), 0.0);
    EXPECT_EQ(vdw_radius(111), 0.0);
    EXPECT_EQ(vdw_radius(110), 2.1);
    EXPECT_EQ(vdw_radius(37), 3.23);
}

TEST(ChelpSymmetry, AveragesEachOrbitAndKeepsItsSum)
{
    // Five atoms under a group of two operations: 1 and 4 fixed, 2 <-> 3,
    // 5 fixed; then the same with every atom unique, and without symmetry.
    SymmetryData sym;
    sym.ntrans = 2;
    sym.nunique = 3;
    sym.unique = {1, 2, 5};
    sym.equiv.reset(alloc_imat(5, 2), 5);
    const int images[5][2] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}};
    for (int a = 0; a < 5; ++a)
        for (int k = 0; k < 2; ++k)
            sym.equiv[a][k] = images[a][k];
    std::vector<double> q{-0.8, 0.41, 0.39, 0.3, -0.3};
    chelp_symavg(q, sym);
    EXPECT_EQ(q, (std::vector<double>{-0.8, 0.4, 0.4, 0.3, -0.3}));
    std::vector<double> r{-0.8, 0.41, 0.39, 0.3, -0.3};
    sym.nunique = 5;
    chelp_symavg(r, sym);
    EXPECT_EQ(r[1], 0.41);
    sym.nunique = 3;
    sym.ntrans = 1;
    chelp_symavg(r, sym);
    EXPECT_EQ(r[2], 0.39);
}

struct ChelpFileText {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, double>> charges;
};

ChelpFileText read_chelp(const std::string& name)
{
    ChelpFileText f;
    f.lines = zamtest::read_lines(name);
    bool inside = false;
    for (std::size_t k = 0; k < f.lines.size(); ++k) {
        const std::string& line = f.lines[k];
        if (line == " Atom       Charge") {
            inside = true;
            ++k;
            continue;
        }
        if (inside && line.empty())
            break;
        if (inside) {
            std::istringstream words(line);
            std::pair<std::string, double> c;
            words >> c.first >> c.second;
            f.charges.push_back(c);
        }
    }
    return f;
}

class ChelpFit : public testing::Test {
protected:
    ChelpFit() : here_(zamtest::test_scratch_directory()) {}
    ~ChelpFit() override { chelp_reset(); }

    // A 12 x 12 x 12 box around water and the potential of the charges q
    // on its atoms plus its point charge.
    std::unique_ptr<GridValues> exact_potential(const Molecule& m, const std::vector<double>& q, double half = 5.5)
    {
        const std::array<double, 3> centre{0.0, 0.0, 0.4};
        const double h[3] = {half, half, half};
        const double step[3] = {1, 1, 1};
        const int n[3] = {12, 12, 12};
        grid_ = new_grid(3, centre, h, step, n);
        auto gv = new_gridvalues(grid_.get());
        set_grid(grid_.get());
        for (int p = 0; p < grid_->ntotal; ++p) {
            double r[3];
            point_xyz(r, p);
            double v = 0.0;
            for (std::size_t k = 0; k < m.atoms.size(); ++k) {
                const Atom& a = m.atoms[k];
                const double charge = k < q.size() ? q[k] : a.charge;
                v += charge / std::sqrt((r[0] - a.x) * (r[0] - a.x) + (r[1] - a.y) * (r[1] - a.y) +
                                        (r[2] - a.z) * (r[2] - a.z) + 1e-300);
            }
            gv->values[static_cast<std::size_t>(p)] = v;
        }
        return gv;
    }

    std::unique_ptr<Grid> grid_;

private:
    gridtest::InDirectory here_;
};

// The potential of charges on the real atoms plus the point charge's own:
// the fit gives back exactly the atoms' charges, one line per real atom,
// and the dipole of those charges.
TEST_F(ChelpFit, RecoversTheChargesOfAnExactPotential)
{
    const auto m = water();
    m->charge = 1;
    const std::vector<double> q{-0.5, 0.8, 0.7}; // sums to the molecule's charge
    const auto gv = exact_potential(*m, q);
    ASSERT_EQ(chelp_init(m.get(), 1e-6), 1);
    ASSERT_TRUE(chelpg(gv.get(), "w"));
    const ChelpFileText f = read_chelp("w.chelp");
    ASSERT_EQ(f.charges.size(), 3u) << zamtest::slurp("w.chelp");
    const char* names[] = {"o", "h1", "h2"};
    double mu[3] = {0, 0, 0};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(f.charges[k].first, names[k]);
        EXPECT_NEAR(f.charges[k].second, q[k], 2e-6);
        mu[1] += q[k] * m->atoms[k].y;
        mu[2] += q[k] * m->atoms[k].z;
    }
    ASSERT_GE(f.lines.size(), 16u);
    EXPECT_EQ(f.lines[0], "");
    EXPECT_EQ(f.lines[1].rfind("Used ", 0), 0u);
    EXPECT_NE(f.lines[1].find(" out of 1728 points"), std::string::npos);
    EXPECT_EQ(f.lines[3], "CHELPG results: ");
    EXPECT_EQ(f.lines[5].rfind("RMS error (a.u.) 0.000000     Max. relative error ", 0), 0u) << f.lines[5];
    EXPECT_EQ(f.lines[7], " Atom       Charge");
    EXPECT_EQ(f.lines[9], " o          -0.500000");
    EXPECT_EQ(f.lines[13], " Total       1.000000");
    EXPECT_EQ(f.lines[15], fmt::format(" CHELP dipole/D  =  0.000000 {: f} {: f} total= {: f} D", mu[1] / 0.393427328,
                                       mu[2] / 0.393427328, std::hypot(mu[1], mu[2]) / 0.393427328));
    EXPECT_EQ(f.lines.size(), 17u);
}

// Every failure leaves a file without charges: the message follows what
// was written before it.
TEST_F(ChelpFit, FailuresWriteTheirMessageAndNoCharges)
{
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        double half;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no atoms", {}, 5.5, {"CHELP has not been properly initialized"}},
        {"a box inside the atoms", {atom("o", 8, 0, 0, 0.4, 8)}, 1.0, {"Chelp chelpg: no points inside chelp range"}},
        // Two atoms at one place: their columns are equal.
        {"a singular system",
         {atom("o", 8, 0, 0, 0, 8), atom("h", 1, 0, 0, 0, 1)},
         5.5,
         {"", "Used 476 out of 1728 points", "Chelp chelpg: call to Lapack dgesv returned info=2 "}},
    };
    for (const Case& c : cases) {
        Molecule m;
        m.atoms = c.atoms;
        m.natoms = static_cast<int>(c.atoms.size());
        const auto gv = exact_potential(m, {}, c.half);
        for (double& v : gv->values)
            v += 0.1; // every point above the threshold
        ASSERT_EQ(chelp_init(&m, 1e-6), 1);
        EXPECT_FALSE(chelpg(gv.get(), "f")) << c.name;
        EXPECT_EQ(zamtest::read_lines("f.chelp"), c.lines) << c.name;
        chelp_reset();
    }
    // No potential at all.
    const auto m = water(0, 0);
    ASSERT_EQ(chelp_init(m.get(), 1e-6), 1);
    EXPECT_FALSE(chelpg(nullptr, "f"));
    EXPECT_EQ(zamtest::read_lines("f.chelp"), std::vector<std::string>{"Chelp chelpg: no electrostatic potential defined"});
}

// Points whose potential is below the threshold do not enter the fit.
TEST_F(ChelpFit, PointsBelowTheThresholdAreLeftOut)
{
    const auto m = water(0, 0);
    const auto gv = exact_potential(*m, {-0.8, 0.4, 0.4});
    ASSERT_EQ(chelp_init(m.get(), 1e-6), 1);
    ASSERT_TRUE(chelpg(gv.get(), "a"));
    const std::string all = zamtest::read_lines("a.chelp")[1];
    std::size_t small = 0;
    for (double v : gv->values)
        if (std::abs(v) < 0.02)
            ++small;
    chelp_reset();
    ASSERT_EQ(chelp_init(m.get(), 0.02), 1);
    ASSERT_TRUE(chelpg(gv.get(), "b"));
    int used_all = 0, used_b = 0, total = 0;
    std::sscanf(all.c_str(), "Used %d out of %d", &used_all, &total);
    std::sscanf(zamtest::read_lines("b.chelp")[1].c_str(), "Used %d out of %d", &used_b, &total);
    EXPECT_LT(used_b, used_all);
    EXPECT_GE(static_cast<std::size_t>(used_all - used_b), 1u);
    EXPECT_LE(static_cast<std::size_t>(used_all - used_b), small);
    EXPECT_NEAR(read_chelp("b.chelp").charges[0].second, -0.8, 1e-5);
}

} // namespace
