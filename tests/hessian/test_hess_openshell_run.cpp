// The hess card for open shells (UHF) in real runs, against an independent
// program and against the numerical Hessian extrapolated to a zero step.
//
// References: hess_nwchem_reference.txt, made once by
// data/hess_nwchem_reference.py (nwchem 7.0.2, task scf hessian, Cartesian
// functions, the program's own coordinates and basis from
// hess_<case>.coord and hess_<case>.basis, which "zamfiles" made from the
// decks of hess_run_support.hpp).
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace {

using namespace hessrun;

constexpr const char* tight = "hess thr1=12 thr2=(11,12,10) thre=10";

struct Reference {
    std::vector<double> hessian; // by columns (symmetric)
    std::vector<double> dipder;  // 3N x 3 by rows
};

Reference nwchem_reference(const std::string& name)
{
    Reference ref;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_nwchem_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, kind;
        int row = 0;
        if (!(words >> key >> kind >> row) || key != name)
            continue;
        std::vector<double>& into = kind == "hessian" ? ref.hessian : ref.dipder;
        for (double x; words >> x;)
            into.push_back(x);
    }
    EXPECT_FALSE(ref.hessian.empty()) << "no reference " << name;
    return ref;
}

// The wavenumbers of the log's frequency table, in its order.
std::vector<double> wavenumbers(const std::string& log)
{
    std::vector<double> found;
    const std::vector<std::string> lines = lines_of(log);
    const long at = find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    if (at < 0)
        return found;
    for (std::size_t i = std::size_t(at) + 1; i < lines.size() && lines[i].size() >= 29; ++i)
        found.push_back(std::stod(lines[i].substr(10, 9)));
    return found;
}

// A Hessian file as the hess card writes it (rows of the lower triangle).
void write_hess(const fs::path& path, const std::vector<double>& H, i64 n)
{
    std::ostringstream text;
    char number[32];
    text << "$hessian\nDimension  " << std::string(5 - std::to_string(n).size(), ' ') << n << "\n";
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            std::snprintf(number, sizeof number, "%25.16E", H[std::size_t(i + n * j)]);
            text << number << (j == i || j % 3 == 2 ? "\n" : "");
        }
    text << "$end\n";
    spit(path, text.str());
}

struct Case {
    const char* name;
    const std::string* geometry;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HessAgainstNwchem : public testing::TestWithParam<Case> {};

// UHF doublets and a triplet: every element and dipole derivative within
// 1e-6 (the bound is 1e-5; measured up to 1.2e-7), the invariants,
// and the wavenumbers freq gives (the program's masses) from the card's
// Hessian and from the reference Hessian put in its place.
TEST_P(HessAgainstNwchem, EveryElementDipoleDerivativeAndWavenumber)
{
    const Case& c = GetParam();
    const fs::path dir = test_directory();
    const std::string deck = "mem=8\n" + *c.geometry + "basi=6-31g*\nscf thre=10\n" + tight + "\nfreq\nstop\n";
    const Job job = run(dir / "card", deck);
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    i64 n = 0;
    const std::vector<double> H = read_hess(job.dir / "w.hess", n);
    ASSERT_FALSE(H.empty());
    const std::vector<double> P = read_deriv(job.dir / "w.deriv", n);
    const Reference ref = nwchem_reference(c.name);
    const double worst = largest_difference(H, ref.hessian);
    const double worst_dipder = largest_difference(P, ref.dipder);
    EXPECT_LT(worst, 1.0e-6);
    EXPECT_LT(worst_dipder, 1.0e-6);
    std::ostringstream measured;
    measured << std::scientific << std::setprecision(1) << worst << " " << worst_dipder;
    testing::Test::RecordProperty("worst_hessian_dipder", measured.str());
    expect_invariants(H, P, n, 0, 1.0e-7, 1.0e-6);

    // freq on the reference Hessian, in a copy of the job.
    const fs::path peer = dir / "peer";
    fs::create_directories(peer / "scr");
    for (const auto& entry : fs::directory_iterator(job.dir))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), peer / entry.path().filename());
    write_hess(peer / "w.hess", ref.hessian, n);
    fs::remove(peer / "w.log");
    const Job freq = run(peer, *c.geometry + "basi=6-31g*\nfreq\nstop\n");
    ASSERT_EQ(freq.result.status, 0) << freq.report() << freq.result.err;
    const std::vector<double> ours = wavenumbers(slurp(job.dir / "w.log"));
    const std::vector<double> theirs = wavenumbers(slurp(peer / "w.log"));
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t k = 0; k < ours.size(); ++k)
        EXPECT_NEAR(ours[k], theirs[k], 0.1) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, HessAgainstNwchem,
                         testing::Values(Case{"oh_631gs", &hydroxyl}, Case{"nh2_631gs", &amidogen},
                                         Case{"ch2_631gs", &methylene}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// OH against the numerical Hessian of the same deck. Central differences of
// the forces err by h^2 f'''/6: 2.7e-5 in the stretch at the step 0.005
// bohr, four times less at 0.0025. Extrapolated to a zero step (Richardson)
// the difference to the analytic Hessian falls to 1e-7, so what is left at
// a finite step is the step's error. A linear molecule's numerical Hessian
// moves the atoms along the axis only: the axial coordinates are compared.
TEST(HessOpenShell, HydroxylAgreesWithTheNumericalHessianAtZeroStep)
{
    const fs::path base = test_directory();
    const std::string head = "mem=8\n" + hydroxyl + "basi=6-31g*\n";
    const Job analytic = run(base / "hess", head + "scf thre=10\n" + tight + "\nstop\n");
    ASSERT_EQ(analytic.result.status, 0) << analytic.report() << analytic.result.err;
    struct Numeric {
        std::vector<double> H, P;
    };
    std::vector<Numeric> steps;
    for (const char* step : {"0.005", "0.0025"}) {
        const Job job = run(base / step, head + "numh fdst=" + step + "\nscf thre=10\nforc\njump\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        i64 n = 0;
        Numeric r{read_hess(job.dir / "w.hess", n), {}};
        ASSERT_EQ(n, 6);
        r.P = read_deriv(job.dir / "w.deriv", n);
        ASSERT_EQ(r.P.size(), 18u);
        steps.push_back(r);
    }
    i64 n = 0;
    const std::vector<double> H = read_hess(analytic.dir / "w.hess", n);
    const std::vector<double> P = read_deriv(analytic.dir / "w.deriv", n);
    ASSERT_EQ(n, 6);
    ASSERT_EQ(P.size(), 18u);
    for (const i64 r : {2, 5}) {
        for (const i64 col : {2, 5}) {
            const std::size_t k = std::size_t(r + n * col);
            const double coarse = steps[0].H[k], fine = steps[1].H[k];
            EXPECT_GT(std::abs(coarse - H[k]), 1.0e-5) << "the coarse step's error is seen";
            EXPECT_NEAR((4.0 * fine - coarse) / 3.0, H[k], 1.0e-6) << r << " " << col;
        }
        const std::size_t k = std::size_t(3 * r + 2);
        EXPECT_NEAR((4.0 * steps[1].P[k] - steps[0].P[k]) / 3.0, P[k], 1.0e-6) << r;
    }
}

} // namespace
