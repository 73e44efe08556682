// The electrostatic potential in the process: the set-up's batches, tables
// and budget, the hydrogen closed form, progress, screening, thread counts,
// and zam's own SCF densities against the long-double nuclear-attraction
// oracle of the integral tests.
#include "probe_basis.hpp"
#include "psi4_cubes.hpp"
#include "zamgrid/boys.hpp"
#include "zamgrid/chelp.hpp"
#include "zamgrid/density.hpp"
#include "zamgrid/elepot.hpp"
#include "zamgrid/gtoprod.hpp"
#include "zamgrid/moldata.hpp"

#include "integrals/oracle_oneint.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>

namespace {

using namespace zamgrid;
namespace fs = std::filesystem;

// A molecule of bare shells (no primitives), enough for the set-up.
std::unique_ptr<Molecule> bare_shells(std::vector<std::array<int, 3>> shells) // type, ngc, nprim
{
    auto m = std::make_unique<Molecule>();
    for (const auto& s : shells) {
        Shell shell;
        shell.type = s[0];
        shell.ngc = s[1];
        shell.nprim = s[2];
        shell.size = type_size(s[0]);
        m->shells.push_back(shell);
    }
    m->nshell = static_cast<int>(m->shells.size());
    return m;
}

std::unique_ptr<Grid> cube(int n, double half)
{
    const std::array<double, 3> centre{0.0, 0.0, 0.0};
    const double h[3] = {half, half, half};
    const double step[3] = {0.1, 0.1, 0.1};
    const int points[3] = {n, n, n};
    return new_grid(3, centre, h, step, points);
}

struct BatchCase {
    const char* name;
    std::vector<std::array<int, 3>> shells;
    double memmax;
    int numt;
    int nbatch;
    std::vector<std::pair<std::int64_t, int>> sizes; // size, how many batches
};

void PrintTo(const BatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class ElepotBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(ElepotBatches, CutThePointsWithinTheBudget)
{
    const BatchCase& c = GetParam();
    const auto m = bare_shells(c.shells);
    const auto grid = cube(80, 4.0); // 512,000 points
    ASSERT_EQ(init_elepot(m.get(), grid.get(), c.memmax, 1e-6, c.numt), 1);
    const ElepotState& st = elepot_state();
    EXPECT_EQ(st.nthreads, c.numt);
    EXPECT_EQ(st.nbatch, c.nbatch);
    std::vector<std::int64_t> want;
    for (const auto& [size, count] : c.sizes)
        want.insert(want.end(), static_cast<std::size_t>(count), size);
    EXPECT_EQ(st.batch_size, want);
    EXPECT_EQ(st.maxbatch, want.front());
    free_elepot();
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, ElepotBatches,
    testing::Values(
        // 13,107,200 bytes a thread; 288 bytes a point: u = 45,511.
        BatchCase{"maxcc6_four_threads", {{5, 1, 3}, {1, 1, 6}}, 400, 4, 12, {{42667, 8}, {42666, 4}}},
        // An sp shell: 4 components, u = 102,400.
        BatchCase{"maxcc4_four_threads", {{3, 1, 3}}, 400, 4, 5, {{102400, 5}}},
        // Far more points fit than there are (u beyond 2^31): one batch of
        // all of them.
        BatchCase{"budget_beyond_the_points", {{1, 1, 1}}, 1e9, 1, 1, {{512000, 1}}}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(ElepotSetUp, ABlockBeyondTheBudgetNamesTheMemmaxItNeeds)
{
    // Three i28 contractions: 84^2 doubles a point, 56,448 bytes; four
    // threads need -memmax 2 (1.72 rounded up).
    const auto m = bare_shells({{10, 3, 2}});
    const auto grid = cube(4, 1.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_elepot(m.get(), grid.get(), 1.0, 1e-6, 4), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Elepot init_elepot:"), std::string::npos) << said;
    EXPECT_NE(said.find("-memmax must be at least 2"), std::string::npos) << said;
    const ElepotState& st = elepot_state();
    EXPECT_EQ(st.fact_top, -1);
    EXPECT_TRUE(st.acoef.empty());
    EXPECT_EQ(st.nbatch, 0);
    EXPECT_EQ(init_elepot(m.get(), grid.get(), 2.0, 1e-6, 4), 1);
    free_elepot();
    free_elepot(); // twice is harmless
}

TEST(ElepotSetUp, ExpansionTablesThreadsAndTheTablesTheWorkersRead)
{
    const auto grid = cube(4, 1.0);
    {
        const auto p = bare_shells({{2, 1, 2}, {1, 1, 1}});
        ASSERT_EQ(init_elepot(p.get(), grid.get(), 400, 1e-6, 3), 1);
        const ElepotState& st = elepot_state();
        EXPECT_EQ(st.nthreads, 3);
        EXPECT_EQ(st.lmax, 1);
        EXPECT_EQ(st.nboys, 2);
        EXPECT_EQ(st.fact_top, 2);
        EXPECT_EQ(st.a(0, 0, 0), 1.0);
        EXPECT_EQ(st.a(1, 0, 0), -1.0);
        EXPECT_EQ(st.a(2, 0, 0), 1.0);
        EXPECT_EQ(st.a(2, 0, 1), -2.0);
        EXPECT_EQ(st.a(2, 1, 0), 2.0);
        const std::vector<std::vector<std::array<int, 3>>> lists{
            {{0, 0, 0}}, {{0, 0, 0}}, {{1, 0, 0}}, {{0, 0, 0}, {2, 1, 0}}, {{1, 0, 0}, {2, 0, 1}}, {{2, 0, 0}}};
        ASSERT_EQ(st.alist.size(), lists.size());
        for (std::size_t k = 0; k < lists.size(); ++k) {
            ASSERT_EQ(st.alist[k].size(), lists[k].size()) << k;
            EXPECT_EQ(st.alist_len[k], static_cast<int>(lists[k].size()));
            for (std::size_t t = 0; t < lists[k].size(); ++t)
                EXPECT_EQ((std::array<int, 3>{st.alist[k][t].i, st.alist[k][t].r, st.alist[k][t].u}), lists[k][t]);
        }
    }
    {
        // An f shell: the workers expand up to la + lb = 6, so the binomial
        // table and the Boys table must cover 6 before they start.
        const auto f = bare_shells({{7, 1, 1}});
        ASSERT_EQ(init_elepot(f.get(), grid.get(), 400, 1e-6, 0), 1);
        EXPECT_EQ(elepot_state().nthreads, 1);
        EXPECT_GE(binom_state().top, 6);
        EXPECT_GE(fmch_state().vmax, 6);
        EXPECT_EQ(elepot_state().nboys, 6);
    }
    {
        const auto s = bare_shells({{1, 1, 3}});
        ASSERT_EQ(init_elepot(s.get(), grid.get(), 400, 1e-6, -4), 1);
        const ElepotState& st = elepot_state();
        EXPECT_EQ(st.nthreads, std::clamp<int>(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), 1, 4));
        EXPECT_EQ(st.lmax, 0);
        EXPECT_EQ(st.nboys, 2);
        EXPECT_EQ(st.fact_top, 0);
        ASSERT_EQ(st.alist.size(), 1u);
        EXPECT_EQ(st.alist[0].size(), 1u);
        EXPECT_EQ(st.a(0, 0, 0), 1.0);
    }
    free_elepot();
}

// Molecules of the single-file form in the test's scratch directory.
class ZmmMolecule : public testing::Test {
protected:
    ZmmMolecule() : here_(zamtest::test_scratch_directory()) {}

    std::unique_ptr<Molecule> read(const std::string& content)
    {
        gridtest::write_file("t.zmm", content);
        testing::internal::CaptureStdout();
        std::unique_ptr<Molecule> m = read_moldata("t");
        testing::internal::GetCapturedStdout();
        return m;
    }

private:
    gridtest::InDirectory here_;
};

// The molecule of a job in its directory, as zamgrid reads it.
std::unique_ptr<Molecule> job_molecule(const fs::path& dir, const std::string& job)
{
    const gridtest::InDirectory here(dir);
    testing::internal::CaptureStdout();
    std::unique_ptr<Molecule> m = read_moldata(job);
    testing::internal::GetCapturedStdout();
    return m;
}

// Runs the potential on the grid and returns the values.
std::vector<double> potential(Molecule& m, const Grid& grid, double thresh, int numt, std::string* said = nullptr)
{
    std::vector<double> values(static_cast<std::size_t>(grid.ntotal), 0.0);
    EXPECT_EQ(init_elepot(&m, &grid, 400, thresh, numt), 1);
    testing::internal::CaptureStdout();
    fill_elepot(&values, &m);
    const std::string out = testing::internal::GetCapturedStdout();
    if (said != nullptr)
        *said = out;
    free_elepot();
    return values;
}

// One H 1s of exponent 1 holding one electron (h.zmm's orbital, doubly
// occupied with coefficient 1/sqrt 2): its potential is erf(sqrt2 r)/r, the
// nucleus 1/r left out at r = 0.
TEST_F(ZmmMolecule, HydrogenPotentialHasItsClosedForm)
{
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", "h.zmm");
    std::unique_ptr<Molecule> m = job_molecule(".", "h");
    ASSERT_NE(m, nullptr);
    // Points on the x axis 0, 0.25, ..., 3.5 bohr (the grid's first point
    // at the nucleus), off axis along y and z.
    const std::array<double, 3> centre{1.75, 0.5, 0.25};
    const double half[3] = {1.75, 0.5, 0.25};
    const double step[3] = {0.25, 0.5, 0.25};
    const int points[3] = {15, 3, 3};
    const auto grid = new_grid(3, centre, half, step, points);
    ASSERT_NE(grid, nullptr);
    std::string said;
    const std::vector<double> v = potential(*m, *grid, 1e-12, 1, &said);
    EXPECT_EQ(said, "Computing Electrostatic Potential:\n 100%\n DONE\n");
    set_grid(grid.get());
    for (int p = 0; p < grid->ntotal; ++p) {
        double xyz[3];
        point_xyz(xyz, p);
        const double r = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
        const double expected = r == 0.0 ? -2.0 * std::sqrt(2.0 / M_PI) : (1.0 - std::erf(std::sqrt(2.0) * r)) / r;
        EXPECT_NEAR(v[static_cast<std::size_t>(p)], expected, 1e-13) << "r = " << r;
    }
    EXPECT_NEAR(v[0], -1.5957691216057308, 1e-14);
}

// Two hydrogens, one s shell each: three pairs. One thread reports after
// each; a threshold above every estimate leaves exactly the nuclear part;
// more threads than pairs change nothing.
TEST_F(ZmmMolecule, ProgressScreeningAndIdleThreads)
{
    std::unique_ptr<Molecule> m = read("$nalpha 1\n$nbeta 1\n$coord\n0 0 0 H\n0 0 1.4 H\n$atoms\n1 2\nbasis=A\n"
                                       "$basis\n*\nA\n*\n2 s\n1.2 0.6\n0.3 0.5\n"
                                       "$scfmo\n 1 eigenvalue=-0.6 ncoefs=2\n0.55 0.55\n$end\n");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->shells.size(), 2u);
    const auto grid = cube(6, 2.5);
    std::string said;
    const std::vector<double> one = potential(*m, *grid, 1e-10, 1, &said);
    EXPECT_EQ(said, "Computing Electrostatic Potential:\n 33%\n 67%\n 100%\n DONE\n");
    const std::vector<double> seven = potential(*m, *grid, 1e-10, 7, &said);
    EXPECT_EQ(said, "Computing Electrostatic Potential:\n DONE\n"); // thread 6 has no pair
    for (std::size_t p = 0; p < one.size(); ++p)
        EXPECT_NEAR(seven[p], one[p], 1e-14 * std::abs(one[p]));

    const std::vector<double> screened = potential(*m, *grid, 1e10, 2);
    std::vector<double> nuclear(screened.size());
    set_grid(grid.get());
    nuc_potential(nuclear, m->atoms, m->natoms);
    EXPECT_EQ(std::memcmp(screened.data(), nuclear.data(), nuclear.size() * sizeof(double)), 0);
    EXPECT_NE(one, nuclear);
}

// The electronic potential of zam's SCF density from the oracle: every
// primitive pair of every shell pair integrated in long double, contracted
// with zam's coefficients and transforms.
std::vector<long double> oracle_electronic(const gridtest::ProbeBasis& basis, const Molecule& m,
                                           const std::vector<std::array<double, 3>>& points)
{
    struct Fn {
        std::vector<std::array<int, 3>> pow;
        std::vector<long double> exps;
        std::vector<std::vector<long double>> w; // w[f][prim * ncart + c]
        std::array<long double, 3> centre{};
        int first = 0;
    };
    std::vector<Fn> shells;
    const long double pi = oracle::pi;
    for (const auto& s : basis.shells) {
        Fn fn;
        const int l = shell_l[static_cast<std::size_t>(s.type)];
        fn.pow = gridtest::cart_powers(l);
        if (s.type == 3)
            fn.pow.insert(fn.pow.begin(), std::array<int, 3>{0, 0, 0});
        const std::size_t nc = fn.pow.size();
        const auto& at = basis.atoms[static_cast<std::size_t>(s.atom - 1)];
        fn.centre = {at[0], at[1], at[2]};
        fn.first = s.first;
        const std::size_t np = s.prims.size();
        for (const auto& prim : s.prims)
            fn.exps.push_back(prim[0]);
        if (s.type == 3) {
            fn.w.assign(4, std::vector<long double>(np * nc, 0.0L));
            for (std::size_t p = 0; p < np; ++p) {
                const long double n = std::pow(2.0L * fn.exps[p] / pi, 0.75L);
                for (std::size_t f = 0; f < 4; ++f)
                    fn.w[f][p * nc + f] = n * s.prims[p][f == 0 ? 1 : 2];
            }
        } else {
            const auto t = gridtest::cart_to_function(s.type, l);
            const std::size_t ncol = s.prims[0].size() - 1;
            for (std::size_t g = 0; g < ncol; ++g)
                for (const auto& row : t) {
                    std::vector<long double> w(np * nc, 0.0L);
                    for (std::size_t p = 0; p < np; ++p) {
                        const long double n = std::pow(2.0L * fn.exps[p] / pi, 0.75L);
                        for (std::size_t c = 0; c < nc; ++c)
                            w[p * nc + c] = n * s.prims[p][1 + g] * row[c];
                    }
                    fn.w.push_back(w);
                }
        }
        shells.push_back(fn);
    }
    const auto& d = *m.dens_total;
    std::vector<long double> result;
    for (const auto& q : points) {
        const oracle::Point C{q[0], q[1], q[2]};
        long double v = 0.0L;
        for (std::size_t a = 0; a < shells.size(); ++a)
            for (std::size_t b = 0; b <= a; ++b) {
                const Fn& A = shells[a];
                const Fn& B = shells[b];
                const std::size_t na = A.pow.size() * A.exps.size(), nb = B.pow.size() * B.exps.size();
                std::vector<long double> g(na * nb);
                for (std::size_t pa = 0; pa < A.exps.size(); ++pa)
                    for (std::size_t ca = 0; ca < A.pow.size(); ++ca)
                        for (std::size_t pb = 0; pb < B.exps.size(); ++pb)
                            for (std::size_t cb = 0; cb < B.pow.size(); ++cb)
                                g[(pa * A.pow.size() + ca) * nb + pb * B.pow.size() + cb] = oracle::potential(
                                    A.pow[ca], B.pow[cb], A.exps[pa], B.exps[pb], A.centre, B.centre, C);
                for (std::size_t fa = 0; fa < A.w.size(); ++fa)
                    for (std::size_t fb = 0; fb < B.w.size(); ++fb) {
                        const int mu = A.first - 1 + static_cast<int>(fa), nu = B.first - 1 + static_cast<int>(fb);
                        if (a == b && nu > mu)
                            continue;
                        long double integral = 0.0L;
                        for (std::size_t i = 0; i < na; ++i)
                            for (std::size_t j = 0; j < nb; ++j)
                                integral += A.w[fa][i] * B.w[fb][j] * g[i * nb + j];
                        const double p = mu >= nu ? d[mu][nu] : d[nu][mu];
                        v -= (mu == nu ? 1.0L : 2.0L) * p * integral;
                    }
            }
        result.push_back(v);
    }
    return result;
}

struct OracleCase {
    const char* job;
};

void PrintTo(const OracleCase& c, std::ostream* out)
{
    *out << c.job;
}

class ElepotOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(ElepotOracle, ElectronicPartMatchesTheLongDoubleIntegrals)
{
    const std::string job = gridtest::run_psi4_job(GetParam().job);
    const fs::path basdir = std::string(GetParam().job) == "waterdz"
                                ? fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data"
                                : fs::path();
    const gridtest::ProbeBasis basis = gridtest::probe_basis(job, basdir);
    std::unique_ptr<Molecule> m = job_molecule(fs::path(job).parent_path(), GetParam().job);
    ASSERT_NE(m, nullptr);
    // 30 points (2 x 3 x 5) through the molecule and 3 bohr around it, one
    // line close to the nuclei.
    const std::array<double, 3> centre{0.1, 0.05, 0.6};
    const double half[3] = {1.5, 2.9, 3.1};
    const double step[3] = {1, 1, 1};
    const int npt[3] = {2, 3, 5};
    const auto grid = new_grid(3, centre, half, step, npt);
    ASSERT_NE(grid, nullptr);
    std::string said;
    const std::vector<double> v = potential(*m, *grid, 1e-12, 3, &said);
    std::vector<double> nuclear(v.size());
    std::vector<std::array<double, 3>> points(v.size());
    set_grid(grid.get());
    nuc_potential(nuclear, m->atoms, m->natoms);
    for (std::size_t p = 0; p < v.size(); ++p)
        point_xyz(points[p].data(), static_cast<int>(p));
    const std::vector<long double> ref = oracle_electronic(basis, *m, points);
    double worst = 0.0;
    for (std::size_t p = 0; p < v.size(); ++p) {
        const double electronic = v[p] - nuclear[p];
        worst = std::max(worst, std::abs(electronic - static_cast<double>(ref[p])));
        EXPECT_NEAR(electronic, static_cast<double>(ref[p]), 1e-10) << p;
        EXPECT_LT(electronic, -1e-3) << p;
    }
    std::cout << GetParam().job << ": largest difference from the oracle " << worst << "\n";
}

INSTANTIATE_TEST_SUITE_P(Zam, ElepotOracle, testing::Values(OracleCase{"water631"}, OracleCase{"waterdz"},
                                                             OracleCase{"oh"}),
                         [](const testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.job); });

// psi4's potential of the same SCF (its own SCF on zam's atoms and basis)
// on the box of the density checks, less the points at the nuclei.
TEST_P(ElepotOracle, MatchesPsi4OnTheBox)
{
    const std::string job = gridtest::run_psi4_job(GetParam().job);
    std::unique_ptr<Molecule> m = job_molecule(fs::path(job).parent_path(), GetParam().job);
    ASSERT_NE(m, nullptr);
    const auto grid = gridtest::test_box(*m);
    ASSERT_NE(grid, nullptr);
    const std::vector<gridtest::EspPoint> psi4 = gridtest::read_esp(std::string(GetParam().job) + "_box.esp");
    ASSERT_GT(psi4.size(), 2000u);
    for (const double thresh : {1e-9, 1e-6}) {
        const std::vector<double> v = potential(*m, *grid, thresh, 2);
        set_grid(grid.get());
        double worst = 0.0;
        for (const gridtest::EspPoint& p : psi4) {
            const int at = point_number(p.label.data());
            worst = std::max(worst, std::abs(v[static_cast<std::size_t>(at)] - p.value));
        }
        EXPECT_LT(worst, 1e-7) << "-thresh " << thresh;
        std::cout << GetParam().job << " -thresh " << thresh << ": largest difference from psi4 " << worst << "\n";
    }
}

// The pairs are dealt to the threads in turn and summed in thread order:
// every count gives the same potential to rounding (relative to the nuclear
// and electronic parts, which cancel far out), and one count repeats its
// bytes.
TEST(Elepot, ThreadCountsAgree)
{
    const std::string job = gridtest::run_psi4_job("waterdz");
    std::unique_ptr<Molecule> m = job_molecule(fs::path(job).parent_path(), "waterdz");
    ASSERT_NE(m, nullptr);
    const auto grid = cube(12, 4.0);
    const std::vector<double> one = potential(*m, *grid, 1e-6, 1);
    std::vector<double> nuclear(one.size());
    nuc_potential(nuclear, m->atoms, m->natoms);
    for (const int n : {2, 3, 4}) {
        const std::vector<double> v = potential(*m, *grid, 1e-6, n);
        for (std::size_t p = 0; p < v.size(); ++p)
            ASSERT_NEAR(v[p], one[p], 1e-12 * std::max(std::abs(one[p]), nuclear[p])) << n << " threads, point " << p;
    }
    const std::vector<double> a = potential(*m, *grid, 1e-6, 3), b = potential(*m, *grid, 1e-6, 3);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

} // namespace
