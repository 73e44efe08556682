// Orbitals and densities on grids, computed in the process: zam's SCF
// orbitals against the test's own long-double evaluation of them (zam's
// shell table and primitives from the integral probe, zam's spherical
// transforms), densities against psi4's cubes, the same values whatever
// the thread count, and the screens' rules.
#include "probe_basis.hpp"
#include "psi4_cubes.hpp"
#include "zamgrid/density.hpp"
#include "zamgrid/interrupt.hpp"
#include "zamgrid/moldata.hpp"

#include "integrals/oneel/spherical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace {

using namespace zamgrid;
using gridtest::run_deck;
using gridtest::ProbeBasis;
using gridtest::monomials;
using gridtest::probe_basis;
namespace fs = std::filesystem;

// Every basis function of zam's basis at one point, in zam's order.
std::vector<long double> basis_values(const ProbeBasis& basis, int nbasis, const double* p)
{
    std::vector<long double> f(static_cast<std::size_t>(nbasis), 0.0L);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (const auto& shell : basis.shells) {
        // Shell.atom and shell.first both count from one, so each is lowered by one before it
        // indexes an array.
        const auto& c = basis.atoms[shell.atom - 1];
        const long double x = p[0] - static_cast<long double>(c[0]), y = p[1] - static_cast<long double>(c[1]),
                          z = p[2] - static_cast<long double>(c[2]);
        const long double r2 = x * x + y * y + z * z;
        const int type = shell.type;
        const int l = shell_l[type];
        // A primitive's row holds its exponent first and then one coefficient for each
        // contraction, so the row length less one is the number of contractions. For type 3 the
        // two columns are the s and the p coefficients.
        const int ncol = static_cast<int>(shell.prims[0].size()) - 1;
        std::vector<long double> radial(ncol, 0.0L);
        for (const auto& prim : shell.prims) {
            const long double a = prim[0];
            // The factor (2a/pi)^(3/4) normalises an s Gaussian and is used for every l. Whatever
            // else a higher shell needs must already be in its coefficients or in the transform.
            const long double e = std::pow(2.0L * a / pi, 0.75L) * std::exp(-a * r2);
            for (int g = 0; g < ncol; ++g)
                radial[g] += e * prim[1 + g];
        }
        int at = shell.first - 1;
        // A type 3 shell fills four places in the order s, x, y, z. The three p functions share
        // column 1, and the general path below, which handles a single l, is skipped.
        if (type == 3) {
            f[at] = radial[0];
            f[at + 1] = radial[1] * x, f[at + 2] = radial[1] * y, f[at + 3] = radial[1] * z;
            continue;
        }
        const std::vector<long double> m = l == 0 ? std::vector<long double>{1.0L} : monomials(l, x, y, z);
        // A null first routine means that the shell stays Cartesian, and its monomials are then
        // copied unchanged.
        const zam::SphPair sph = zam::sph_routines(type);
        // The position runs on from one contraction to the next, so their functions lie in
        // consecutive blocks. A spherical shell of l = 2 with two contractions fills places 0 to 4
        // past its first function with the first and 5 to 9 with the second.
        for (int g = 0; g < ncol; ++g) {
            std::vector<long double> v(m.size());
            for (std::size_t j = 0; j < m.size(); ++j)
                v[j] = radial[g] * m[j];
            if (sph.first != nullptr) {
                // zam's transform of the Cartesian values, in double: its
                // factors are of order one.
                std::vector<double> values(v.begin(), v.end()), work(v.size());
                // The transform leaves its result in the leading 2l + 1 entries of values; work is
                // scratch space of the same length.
                sph.first(work, values, 1);
                const int nsph = 2 * l + 1;
                for (int j = 0; j < nsph; ++j)
                    f[at++] = values[j];
            } else {
                for (long double u : v)
                    f[at++] = u;
            }
        }
    }
    return f;
}

struct OrbitalCase {
    const char* name;
    const char* deck_job; // a psi4 job's deck
    const char* set;      // "moa" or "mob"
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const OrbitalCase& c, std::ostream* out)
{
    *out << c.name;
}

class Orbitals : public testing::TestWithParam<OrbitalCase> {};

// The reference is built once for each case and then compared at two cutoffs, so a difference
// between the two passes comes from the screening and not from the reference.
TEST_P(Orbitals, MatchTheLongDoubleEvaluationOfZamsOrbitals)
{
    const OrbitalCase& c = GetParam();
    const std::string job = gridtest::run_psi4_job(c.deck_job);
    const fs::path basdir =
        std::string(c.deck_job) == "waterdz" ? fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data" : fs::path();
    const ProbeBasis basis = probe_basis(job, basdir);
    // Read_moldata is given a bare job name, so the working directory must be the job's before it
    // is called.
    const gridtest::InDirectory here(fs::path(job).parent_path());
    std::unique_ptr<Molecule> m = read_moldata(c.deck_job);
    ASSERT_NE(m, nullptr);
    const bool beta = std::string(c.set) == "mob";
    const OrbitalSet* set = beta ? m->mo_beta.get() : m->mo_alpha.get();
    ASSERT_NE(set, nullptr);
    std::unique_ptr<Grid> grid = gridtest::test_box(*m);
    ASSERT_NE(grid, nullptr);
    std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
    const int occupied = beta ? m->nbeta : m->nalpha;
    // The first, the highest occupied, the lowest empty and the last orbital. The numbers count
    // from one, as fill_mo expects, so the coefficient rows below are taken at the number less
    // one. With five occupied orbitals the list is 1, 5, 6 and norb.
    const std::vector<int> orbitals{1, occupied, occupied + 1, set->norb};

    // Reference values at every point for the four orbitals.
    std::vector<std::vector<long double>> reference(orbitals.size(), std::vector<long double>(grid->ntotal));
    // Point_xyz takes no grid argument and works from the current one, so this call has to come
    // before the loop.
    set_grid(grid.get());
    for (int p = 0; p < grid->ntotal; ++p) {
        double xyz[3];
        point_xyz(xyz, p);
        const std::vector<long double> f = basis_values(basis, m->nbasis, xyz);
        for (std::size_t k = 0; k < orbitals.size(); ++k) {
            long double v = 0.0L;
            for (int mu = 0; mu < m->nbasis; ++mu)
                v += f[mu] * set->coef[orbitals[k] - 1][mu];
            reference[k][p] = v;
        }
    }
    for (const double moacc : {1e-12, 1e-6}) {
        // The looser cutoff drops larger contributions, so its tolerance is wider. The exact
        // comparison works because both sides are the same literal.
        const double tolerance = moacc == 1e-12 ? 1e-10 : 1e-5;
        ASSERT_EQ(init_density(m.get(), grid.get(), moacc, 2), 1);
        for (std::size_t k = 0; k < orbitals.size(); ++k) {
            testing::internal::CaptureStdout();
            ASSERT_TRUE(fill_mo(gv.get(), set, std::to_string(orbitals[k]), c.set));
            testing::internal::GetCapturedStdout();
            double worst = 0.0;
            for (int p = 0; p < grid->ntotal; ++p)
                worst = std::max(worst, std::fabs(gv->values[p] - static_cast<double>(reference[k][p])));
            EXPECT_LE(worst, tolerance) << c.set << " " << orbitals[k] << " moacc " << moacc;
        }
    }
    reset_density();
}

INSTANTIATE_TEST_SUITE_P(Zam, Orbitals,
                         testing::Values(OrbitalCase{"water_631gs", "water631", "moa"},
                                         OrbitalCase{"water_ccpvdz", "waterdz", "moa"},
                                         OrbitalCase{"oh_uhf_beta", "oh", "mob"}),
                         [](const testing::TestParamInfo<OrbitalCase>& info) { return std::string(info.param.name); });

// The cube's box as a grid of the program: corner, spacing, points.
std::unique_ptr<Grid> cube_grid(const gridtest::Cube& cube)
{
    // A cube gives its corner, while new_grid wants the centre and half-lengths. Since n points
    // span n - 1 intervals, 5 points at a step of 0.5 give a half-length of 1.0 and a centre 1.0
    // past the corner.
    std::array<double, 3> centre{};
    double half[3], step[3];
    for (int c = 0; c < 3; ++c) {
        half[c] = 0.5 * (cube.n[c] - 1) * cube.step;
        centre[c] = cube.origin[c] + half[c];
        step[c] = cube.step;
    }
    return new_grid(3, centre, half, step, cube.n);
}

struct DensityCase {
    const char* job;
    const char* cube;
    int kind; // 0 total, 1 alpha, 2 beta, 3 spin
};

TEST(Densities, MatchPsi4CubesOfTheSameSCF)
{
    // Cases of one job stand next to each other, because the loop remembers just the last job it
    // ran and reads the molecule again when the name changes.
    const DensityCase cases[] = {{"water631", "water631_Dt.cube", 0}, {"waterdz", "waterdz_Dt.cube", 0},
                                 {"oh", "oh_Dt.cube", 0},             {"oh", "oh_Da.cube", 1},
                                 {"oh", "oh_Db.cube", 2},             {"oh", "oh_Ds.cube", 3}};
    std::string ran;
    std::unique_ptr<Molecule> m;
    for (const DensityCase& c : cases) {
        SCOPED_TRACE(c.cube);
        if (ran != c.job) {
            const std::string stem = gridtest::run_psi4_job(c.job);
            const gridtest::InDirectory here(fs::path(stem).parent_path());
            m = read_moldata(c.job);
            ran = c.job;
        }
        ASSERT_NE(m, nullptr);
        std::vector<std::array<double, 3>> atoms;
        for (const Atom& a : m->atoms)
            atoms.push_back({a.x, a.y, a.z});
        const gridtest::Cube cube = gridtest::read_cube(c.cube, atoms);
        std::unique_ptr<Grid> grid = cube_grid(cube);
        ASSERT_NE(grid, nullptr);
        std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
        ASSERT_EQ(init_density(m.get(), grid.get(), 1e-10, 3), 1);
        // Occupations per orbital, lowest first. A closed shell puts two electrons in each alpha
        // orbital and has no beta part to add; otherwise each spin gets one per orbital.
        std::vector<double> alpha(m->mo_alpha->norb, 0.0), beta;
        for (int k = 0; k < m->nalpha; ++k)
            alpha[k] = m->closed ? 2.0 : 1.0;
        if (m->mo_beta) {
            beta.assign(m->mo_beta->norb, 0.0);
            // Minus one turns the sum of the two spin densities into their difference, which is
            // the spin density.
            for (int k = 0; k < m->nbeta; ++k)
                beta[k] = c.kind == 3 ? -1.0 : 1.0;
        }
        testing::internal::CaptureStdout();
        // A null orbital set leaves that spin out: kind 2 drops alpha and kind 1 drops beta. A
        // molecule without beta orbitals also passes null there, next to an empty occupation
        // vector.
        fill_density(gv.get(), c.kind == 2 ? nullptr : m->mo_alpha.get(), &alpha,
                     c.kind == 1 || !m->mo_beta ? nullptr : m->mo_beta.get(), &beta, "den");
        testing::internal::GetCapturedStdout();
        gridtest::expect_density(gv->values, cube.values, 0.0, c.cube);
        reset_density();
    }
}

// Every point is computed by the same operations whatever thread takes it.
TEST(Densities, AnyThreadCountGivesTheSameBits)
{
    const std::string stem = gridtest::run_psi4_job("oh");
    const gridtest::InDirectory here(fs::path(stem).parent_path());
    std::unique_ptr<Molecule> m = read_moldata("oh");
    ASSERT_NE(m, nullptr);
    std::unique_ptr<Grid> grid = gridtest::test_box(*m);
    std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
    std::vector<double> alpha(m->mo_alpha->norb, 0.0), beta(m->mo_beta->norb, 0.0);
    std::fill(alpha.begin(), alpha.begin() + m->nalpha, 1.0);
    std::fill(beta.begin(), beta.begin() + m->nbeta, -1.0);
    std::vector<std::vector<double>> spin, orbital;
    // The odd counts make an even split of the points unlikely, and the run with one thread is the
    // reference for the others.
    for (const int n : {1, 2, 3, 4, 7}) {
        ASSERT_EQ(init_density(m.get(), grid.get(), 1e-6, n), 1);
        EXPECT_EQ(density_state().nthreads, n);
        testing::internal::CaptureStdout();
        fill_density(gv.get(), m->mo_alpha.get(), &alpha, m->mo_beta.get(), &beta, "spin");
        // The same buffer receives the orbital next, so the density is copied out before it is
        // overwritten.
        spin.push_back(gv->values);
        EXPECT_TRUE(fill_mo(gv.get(), m->mo_alpha.get(), "3", "moa"));
        orbital.push_back(gv->values);
        testing::internal::GetCapturedStdout();
    }
    const std::size_t bytes = spin[0].size() * sizeof(double);
    for (std::size_t k = 1; k < spin.size(); ++k) {
        // Comparing bytes is stricter than comparing values: it would also tell 0.0 from -0.0.
        EXPECT_EQ(std::memcmp(spin[k].data(), spin[0].data(), bytes), 0) << k;
        EXPECT_EQ(std::memcmp(orbital[k].data(), orbital[0].data(), bytes), 0) << k;
    }
    reset_density();
    EXPECT_EQ(density_state().nthreads, 1);
    // Zero asks for one thread and a positive request is taken as it is. A negative one asks for
    // up to that many, limited by the processors online: -4 gives 2 on a machine with two and 4 on
    // one with eight.
    EXPECT_EQ(thread_count(0), 1);
    EXPECT_EQ(thread_count(3), 3);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(thread_count(-4), static_cast<int>(std::min(online, 4L)));
    EXPECT_EQ(thread_count(-1), 1);
}

} // namespace
