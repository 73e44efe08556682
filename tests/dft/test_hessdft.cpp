// The XC terms of the DFT Hessian with fixed quadrature weights. The
// drivers' Hessian blocks and derivative Fock matrices are compared with
// central differences of the frozen-grid reference (frozen_grid.hpp) on the
// program's own SCF densities; the helpers of the pass driver against closed
// forms.
#include "frozen_grid.hpp"

#include "dft/hessian/hessdft.hpp"
#include "dft/hessian/hesskern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

using namespace frozengrid;

// Every grid coarse: the identities hold on any grid, and the dense
// reference stays quick.
constexpr const char* coarse_scf = "dft=blyp lrad=30 lang=3 thre=6";
constexpr const char* coarse_uscf = "dft=blyp grid=0.4 thre=6";

std::vector<std::int32_t> all_centres(const Job& j)
{
    std::vector<std::int32_t> c(static_cast<std::size_t>(j.na));
    std::iota(c.begin(), c.end(), 1);
    return c;
}

double max_abs(const std::vector<double>& a)
{
    double m = 0.0;
    for (double x : a)
        m = std::max(m, std::fabs(x));
    return m;
}

double relative_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst / std::max(max_abs(b), 1.0e-300);
}

// Modes 1 (a pass of all atoms), 2 and 3 (a pass of atom 2 alone, over all
// centres: the grid of atom 2 in mode 2, the others in mode 3) and mode 3
// alone (the centres other than 2): the Hessian blocks against differences
// of the gradient of the grids whose centre the pass holds, the derivative
// Fock matrices against differences of the Fock matrices of every grid run.
void check_against_differences(const Job& j, const Functional& f)
{
    SCOPED_TRACE(f.name);
    use_functional(f);
    Tables t(j);
    const Differences d = differences(j, t, f.number);
    const std::vector<std::int32_t> all = all_centres(j);
    // The reference's own gradient is the derivative of its energy.
    for (std::int32_t c : all)
        EXPECT_LT(relative_difference(d.grad[std::size_t(c - 1)], d.dexc[std::size_t(c - 1)]), 1.0e-6) << c;

    const std::int32_t N = std::int32_t(j.na);
    const DriverResult whole = run_drivers(j, t, f.number, 1.0e-12, 1, N, all);
    EXPECT_LT(hessian_deviation(j, whole.H, d, all), 1.0e-6);
    EXPECT_LT(fock_deviation(j, whole.fda, d.dfa, 1, N, all), 1.0e-6);
    if (j.open) {
        EXPECT_LT(fock_deviation(j, whole.fdb, d.dfb, 1, N, all), 1.0e-6);
    }

    const DriverResult one = run_drivers(j, t, f.number, 1.0e-12, 2, 2, all);
    EXPECT_LT(hessian_deviation(j, one.H, d, {2}), 1.0e-6);
    EXPECT_LT(fock_deviation(j, one.fda, d.dfa, 2, 2, all), 1.0e-6);
    if (j.open) {
        EXPECT_LT(fock_deviation(j, one.fdb, d.dfb, 2, 2, all), 1.0e-6);
    }

    std::vector<std::int32_t> others;
    for (std::int32_t c : all)
        if (c != 2)
            others.push_back(c);
    const DriverResult outside = run_drivers(j, t, f.number, 1.0e-12, 2, 2, others);
    EXPECT_EQ(max_abs(outside.H), 0.0);
    EXPECT_EQ(outside.electrons, 0.0);
    EXPECT_LT(fock_deviation(j, outside.fda, d.dfa, 2, 2, others), 1.0e-6);
    if (j.open) {
        EXPECT_LT(fock_deviation(j, outside.fdb, d.dfb, 2, 2, others), 1.0e-6);
    }
}

struct Case {
    const char* molecule;
    const std::string* geometry;
};

TEST(HessDftFrozenGrid, ClosedShellTermsAreCentralDifferences)
{
    for (const Case& c : {Case{"water", &water}, Case{"ammonia C1", &ammonia_c1}}) {
        SCOPED_TRACE(c.molecule);
        const Job j = converge(*c.geometry, false, coarse_scf);
        JobEnd end;
        for (const Functional& f : {svwn, blyp, pbe, b3lyp})
            check_against_differences(j, f);
    }
}

TEST(HessDftFrozenGrid, OpenShellTermsAreCentralDifferences)
{
    for (const Case& c : {Case{"amidogen", &amidogen}, Case{"ammonia cation C1", &ammonium_c1}}) {
        SCOPED_TRACE(c.molecule);
        const Job j = converge(*c.geometry, true, coarse_uscf);
        JobEnd end;
        for (const Functional& f : {svwn, blyp, pbe, b3lyp})
            check_against_differences(j, f);
    }
}

// Each instantiation (shell, local or gradient-corrected, Fock or Fock and
// Hessian stage) with its screening against the same sums unscreened.
TEST(HessDftKernels, ScreenedTermsStayCloseToTheUnscreenedOnes)
{
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        const Job j = converge(open ? amidogen : water, open, open ? coarse_uscf : coarse_scf);
        JobEnd end;
        for (const Functional& f : {svwn, pbe}) {
            SCOPED_TRACE(f.name);
            use_functional(f);
            Tables t(j);
            const std::vector<std::int32_t> all = all_centres(j);
            for (const auto& [first, last] : {std::array<std::int32_t, 2>{1, std::int32_t(j.na)}, {2, 2}}) {
                const DriverResult loose = run_drivers(j, t, f.number, 1.0e-12, first, last, all);
                const DriverResult exact = run_drivers(j, t, f.number, 1.0e-12, first, last, all, 0.0);
                EXPECT_LT(relative_difference(loose.H, exact.H), 1.0e-8);
                EXPECT_LT(relative_difference(loose.fda, exact.fda), 1.0e-8);
                if (open) {
                    EXPECT_LT(relative_difference(loose.fdb, exact.fdb), 1.0e-8);
                }
            }
        }
    }
}

// Equal spin densities through the open kernels give the closed results.
TEST(HessDftKernels, EqualSpinsGiveTheClosedShell)
{
    const Job closed = converge(water, false, coarse_scf);
    JobEnd end;
    Job open = closed;
    open.open = true;
    open.db = closed.da;
    for (double& x : open.da)
        x *= 0.5;
    for (double& x : open.db)
        x *= 0.5;
    // Not LYP: its open-shell form is cut at low densities where the closed
    // one is not (the SCF's own cuts). The bound is rounding: the densities
    // come from matrix products whose blocking follows the BLAS kernel and
    // its thread count, and the two shells' products have different shapes
    // (measured 6e-13 on one thread, 1.0e-12 on several).
    for (const Functional& f : {svwn, pbe}) {
        SCOPED_TRACE(f.name);
        use_functional(f);
        Tables t(closed);
        for (const double thrsh : {0.0, 1.0e-12}) {
            const std::vector<std::int32_t> all = all_centres(closed);
            const DriverResult c = run_drivers(closed, t, f.number, thrsh, 1, 3, all);
            const DriverResult o = run_drivers(open, t, f.number, thrsh, 1, 3, all);
            EXPECT_LT(relative_difference(o.H, c.H), 5.0e-12) << thrsh;
            EXPECT_LT(relative_difference(o.fda, c.fda), 5.0e-12) << thrsh;
            EXPECT_LT(relative_difference(o.fdb, c.fda), 5.0e-12) << thrsh;
            EXPECT_NEAR(o.electrons, c.electrons, 1.0e-10);
        }
    }
}

// Water turned by a quarter turn about z, (x, y, z) -> (-y, x, z), which
// maps the angular grids onto themselves: the Hessian turns with it. The
// point bounds are sums of component magnitudes, which the turn leaves
// alone; bounds on signed sums of components would screen other terms in
// the two orientations.
TEST(HessDftKernels, TurnedWaterGivesTheTurnedHessian)
{
    const std::string turned = "geom=zam symm=0 noor nocm\n"
                               "O   0.0586500000   0.0507923899   0.0879750000\n"
                               "H  -0.8903544357  -0.0138695597  -0.0240227821\n"
                               "H   0.4211544357  -0.3924695597  -0.6797772179\n\n";
    std::vector<std::vector<double>> H(2), F(2);
    for (int k = 0; k < 2; ++k) {
        const Job j = converge(k == 0 ? water : turned, false, "dft=pbe lrad=30 lang=3 thre=10");
        JobEnd end;
        use_functional(pbe);
        Tables t(j);
        // A loose kernel threshold puts the screening to work: the same
        // terms must pass it in both orientations.
        const DriverResult r = run_drivers(j, t, pbe.number, 1.0e-12, 1, 3, all_centres(j), 1.0e-6);
        H[std::size_t(k)] = r.H;
    }
    // R: new = R old with R = [[0,-1,0],[1,0,0],[0,0,1]]; H' = R H R^T.
    constexpr int from[3] = {1, 0, 2};
    constexpr double sign[3] = {-1.0, 1.0, 1.0};
    std::vector<double> expect(81, 0.0);
    for (int A = 0; A < 3; ++A)
        for (int B = 0; B < 3; ++B)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    expect[std::size_t((3 * B + b) * 9 + 3 * A + a)] =
                        sign[a] * sign[b] * H[0][std::size_t((3 * B + from[b]) * 9 + 3 * A + from[a])];
    EXPECT_LT(relative_difference(H[1], expect), 1.0e-8);
}

// hesstinv on the upper block form; N = 2, centre 2: block (1,2) -= block
// (1,1), then block (2,2) -= the new block (1,2).
TEST(HessDftHelpers, TranslationalInvarianceFillsTheCentreBlocks)
{
    std::vector<double> h(36, 0.0);
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 6; ++r)
            if (r / 3 <= c / 3)
                h[std::size_t(c * 6 + r)] = 1.0 + r + 10.0 * c;
    std::vector<double> expect = h;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            expect[std::size_t((3 + c) * 6 + r)] -= h[std::size_t(c * 6 + r)];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            expect[std::size_t((3 + c) * 6 + 3 + r)] -= expect[std::size_t((3 + c) * 6 + r)];
    zam::hesstinv(h, 2, 2);
    for (std::size_t k = 0; k < h.size(); ++k)
        EXPECT_DOUBLE_EQ(h[k], expect[k]) << k;

    // A symmetric matrix whose rows sum to zero keeps them summing to what
    // the centre block held: with the centre blocks cleared first, the
    // completed matrix has zero block-row sums again. Three atoms, centre 2.
    const int n = 9;
    std::vector<double> full(81, 0.0);
    // Off-diagonal blocks symmetric in both the atoms and the components, so
    // that the diagonal blocks that make the block rows sum to zero are
    // symmetric too.
    for (int A = 0; A < 3; ++A)
        for (int B = 0; B < 3; ++B)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    if (A != B)
                        full[std::size_t((3 * B + b) * n + 3 * A + a)] = std::sin(1.0 + A + B + 0.7 * (a + b) + a * b);
    for (int A = 0; A < 3; ++A)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                double s = 0.0;
                for (int B = 0; B < 3; ++B)
                    if (B != A)
                        s += full[std::size_t((3 * B + b) * n + 3 * A + a)];
                full[std::size_t((3 * A + b) * n + 3 * A + a)] = -s;
            }
    std::vector<double> upper(81, 0.0);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            if (r / 3 <= c / 3 && r / 3 != 1 && c / 3 != 1)
                upper[std::size_t(c * n + r)] = full[std::size_t(c * n + r)];
    zam::hesstinv(upper, 3, 2);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            if (r / 3 <= c / 3 && (r / 3 == 1 || c / 3 == 1)) {
                EXPECT_NEAR(upper[std::size_t(c * n + r)], full[std::size_t(c * n + r)], 1.0e-12) << r << " " << c;
            }
}

TEST(HessDftHelpers, PassPlan)
{
    struct Row {
        std::int64_t natoms, natonce;
        std::vector<std::array<std::int64_t, 2>> passes;
    };
    const std::vector<Row> rows{{10, 3, {{1, 3}, {4, 6}, {7, 8}, {9, 10}}},
                                {10, 10, {{1, 10}}},
                                {3, 1, {{1, 1}, {2, 2}, {3, 3}}},
                                {5, 2, {{1, 2}, {3, 4}, {5, 5}}}};
    for (const Row& r : rows) {
        const std::int64_t ntri = 10;
        const std::int64_t fixed = 1000;
        // lfree = fixed + natonce atoms + 1
        const zam::HdftPlan plan = zam::hdftmem(true, fixed + 3 * ntri * r.natonce + 1, fixed, r.natoms, ntri);
        EXPECT_EQ(plan.natonce, std::min(r.natoms, r.natonce));
        EXPECT_EQ(plan.npass, std::int64_t(r.passes.size()));
        EXPECT_EQ(zam::hdftpasses(r.natoms, plan), r.passes) << r.natoms << " " << r.natonce;
    }
}

TEST(HessDftHelpersDeathTest, OneAtomThatDoesNotFitEndsWithStatusNine)
{
    EXPECT_EXIT(zam::hdftmem(false, 1000 + 6 * 10, 1000, 3, 10), testing::ExitedWithCode(9),
                "not enough memory");
}

// xchsym over C2v water (atoms 2 and 3 exchanged by the operations 2 and
// 3): the completed matrix is symmetric, zero below 1e-7, and equals the sum
// of the images of the upper triangle.
TEST(HessDftHelpers, SymmetryCompletionSumsTheImages)
{
    const std::int64_t N = 3, n = 9;
    const std::vector<std::int32_t> codes{1, 2, 4}; // x, y, xy sign changes
    const std::vector<std::int32_t> map{1, 2, 3, 1, 3, 2, 1, 3, 2};
    std::vector<double> h(81, 0.0);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r <= c; ++r)
            h[std::size_t(c * n + r)] = std::cos(0.3 + r + 2.0 * c);
    h[std::size_t(8 * n + 7)] = 1.0e-9; // stays below the cut
    std::vector<double> sym = h;
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r)
            sym[std::size_t(c * n + r)] = sym[std::size_t(r * n + c)];
    const double signs[4][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}};
    std::vector<double> w0(81);
    zam::xchsym(3, N, codes, map, h, w0);
    for (int A = 0; A < 3; ++A)
        for (int C = 0; C < 3; ++C)
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    double e = sym[std::size_t((3 * C + q) * n + 3 * A + p)];
                    for (int k = 0; k < 3; ++k) {
                        const int a2 = map[std::size_t(k * 3 + A)] - 1, c2 = map[std::size_t(k * 3 + C)] - 1;
                        e += signs[k + 1][p] * signs[k + 1][q] * sym[std::size_t((3 * c2 + q) * n + 3 * a2 + p)];
                    }
                    if (std::fabs(e) < 1.0e-7)
                        e = 0.0;
                    EXPECT_NEAR(w0[std::size_t((3 * C + q) * n + 3 * A + p)], e, 1.0e-14);
                    EXPECT_EQ(w0[std::size_t((3 * C + q) * n + 3 * A + p)],
                              w0[std::size_t((3 * A + p) * n + 3 * C + q)]);
                }
}

} // namespace

namespace {

// The first-order Fock records of the Hessian module for HESSDFT to add
// into, removed at the end.
class FockRecords {
public:
    FockRecords(const Job& j) : j_(j)
    {
        const std::int64_t recl = 8 * 3 * j.ntri;
        for (int unit : units())
            zam::io::open_unit(unit, (j.dir / ("rec" + std::to_string(unit))).string(), zam::io::Status::Replace,
                               zam::io::Form::Unformatted, zam::io::Access::Direct, recl);
    }
    ~FockRecords()
    {
        for (int unit : units())
            zam::io::close_unit(unit, true);
    }
    std::vector<int> units() const { return j_.open ? std::vector<int>{61, 71} : std::vector<int>{61}; }
    // Record a of every unit, one after the other (zeros when absent).
    std::vector<double> all() const
    {
        std::vector<double> out;
        std::vector<double> rec(std::size_t(3 * j_.ntri));
        for (int unit : units())
            for (i64 a = 1; a <= j_.na; ++a) {
                if (!zam::io::read_direct(unit, a, std::as_writable_bytes(std::span<double>(rec))))
                    std::fill(rec.begin(), rec.end(), 0.0);
                out.insert(out.end(), rec.begin(), rec.end());
            }
        return out;
    }

private:
    const Job& j_;
};

i64 free_words()
{
    const zam::MemStat m = zam::memstat();
    return m.length - m.top;
}

std::string report(const Job& j)
{
    zam::io::flush_unit(6);
    std::ifstream in(j.dir / "scf.out");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A symmetric stand-in for what the Hessian held before the XC terms.
std::vector<double> earlier_hessian(i64 na)
{
    const i64 n = 3 * na;
    std::vector<double> h(std::size_t(n * n));
    for (i64 c = 0; c < n; ++c)
        for (i64 r = 0; r <= c; ++r)
            h[std::size_t(c * n + r)] = h[std::size_t(r * n + c)] = 0.01 * std::cos(double(r + 7 * c));
    return h;
}

double electrons_in(const std::string& text)
{
    const std::string key = " Number of electrons over grid:";
    const std::size_t at = text.rfind(key);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + key.size()));
}

// One pass of all atoms and passes of one atom (memory for exactly one
// more than the fixed plan): the same Hessian and records, and the
// electrons of all passes counted; a run that names slave processes
// integrates as a serial one.
TEST(HessDftPasses, OneAtomAPassGivesTheResultOfOnePass)
{
    // With the weight derivatives too: their passes without the grid centre
    // and their per-pair completion of it give the one-pass result.
    for (const std::int32_t wghtd : {0, 1})
    for (const bool open : {false, true}) {
        SCOPED_TRACE(std::string(open ? "open" : "closed") + (wghtd == 1 ? ", weight derivatives" : ""));
        const Job j = open ? converge(amidogen, true, coarse_uscf) : converge(ammonia_c1, false, coarse_scf);
        JobEnd end;
        use_functional(b3lyp);
        zam::setival("wghtd", wghtd);
        zam::setival("printh", 2);
        const i64 nsh = zam::igetival("nsh");
        const i64 fixed = zam::hessdft_fixed_words(!open, b3lyp.number, wghtd, j.na, j.ncf, nsh);
        const i64 per = (open ? 6 : 3) * j.ntri;
        std::vector<std::vector<double>> H, records;
        std::vector<double> electrons;
        // The third run names slave processes: the quadrature still runs here.
        for (const i64 lfree : {free_words(), fixed + per + 1, free_words()}) {
            zam::setival("nslv", H.size() == 2 ? 2 : 0);
            FockRecords units(j);
            std::vector<double> h = earlier_hessian(j.na);
            zam::HESSDFT(h, lfree, [](int) { FAIL() << "no symmetry, no symmetrisation"; });
            H.push_back(h);
            records.push_back(units.all());
            electrons.push_back(electrons_in(report(j)));
        }
        const std::string text = report(j);
        EXPECT_NE(text.find("DFT contributions to Fder will be calculated in 1 pass"), std::string::npos);
        const std::string several = "DFT contributions to Fder will be calculated in " +
                                    std::string(j.na < 10 ? " " : "") + std::to_string(j.na) + " passes";
        EXPECT_NE(text.find(several), std::string::npos) << several;
        EXPECT_LT(relative_difference(H[1], H[0]), 1.0e-10);
        EXPECT_LT(relative_difference(records[1], records[0]), 1.0e-10);
        EXPECT_EQ(H[2], H[0]);
        EXPECT_EQ(records[2], records[0]);
        EXPECT_GT(max_abs(records[0]), 0.0);
        EXPECT_NEAR(electrons[0], open ? 9.0 : 10.0, 5.0e-3); // coarse grids
        EXPECT_NEAR(electrons[1], electrons[0], 1.0e-10);
        // The symmetric completion: H stays symmetric.
        const i64 n = 3 * j.na;
        for (i64 c = 0; c < n; ++c)
            for (i64 r = 0; r < c; ++r)
                EXPECT_EQ(H[0][std::size_t(c * n + r)], H[0][std::size_t(r * n + c)]);
    }
}

TEST(HessDftPasses, NoFunctionalChangesAndPrintsNothing)
{
    const Job j = converge(water, false, coarse_scf);
    JobEnd end;
    set_control("$dft", zam::cntrl::integer, 0);
    FockRecords units(j);
    const std::string before = report(j);
    std::vector<double> h = earlier_hessian(j.na);
    zam::HESSDFT(h, free_words(), [](int) { FAIL(); });
    EXPECT_EQ(h, earlier_hessian(j.na));
    EXPECT_EQ(max_abs(units.all()), 0.0);
    EXPECT_EQ(report(j), before);
}

TEST(HessDftPassesDeathTest, MemoryBelowThePlanEndsWithStatusNine)
{
    const Job j = converge(water, false, coarse_scf);
    JobEnd end;
    use_functional(blyp);
    zam::setival("wghtd", 0);
    const i64 fixed = zam::hessdft_fixed_words(true, blyp.number, 0, j.na, j.ncf, zam::igetival("nsh"));
    const i64 per = 3 * j.ntri;
    FockRecords units(j);
    std::vector<double> h(std::size_t(81), 0.0);
    // One word short of one atom's derivative Fock matrices.
    EXPECT_EXIT(zam::HESSDFT(h, fixed + per, [](int) {}), testing::ExitedWithCode(9), "not enough memory");
    // Short of the fixed plan itself.
    EXPECT_EXIT(zam::HESSDFT(h, fixed - 1, [](int) {}), testing::ExitedWithCode(9), "Unable to allocate");
    // A basis whose shells give another function count than ncf.
    Tables t(j);
    std::vector<std::int32_t> list(std::size_t(j.ncf + 1));
    EXPECT_EXIT(zam::bfatoms(j.ncf + 1, t.ncs, t.inx, list), testing::ExitedWithCode(1),
                "basis-function count differs from ncf");
}

} // namespace

namespace {

// A weight-term policy that records what the kernel hands it.
struct RecordingWeights {
    static constexpr bool active = true;
    int calls = 0;
    std::vector<double> drho, cfr;
    std::vector<std::int32_t> atoms;
    double w = 0.0;
    void point(const zam::HessPointContext<false>& ctx, zam::HessKernelOut&)
    {
        ++calls;
        drho.assign(ctx.drho[0].begin(), ctx.drho[0].end());
        cfr.assign(ctx.cfr[0].begin(), ctx.cfr[0].end());
        atoms.assign(ctx.atoms.begin(), ctx.atoms.end());
        w = ctx.w[0];
        EXPECT_EQ(ctx.batch->values.size(), 2u);
    }
};

// The weight-term slot sees every kept point once, after the kernel's own
// terms, with the point's first-derivative data: one point, two s-type
// values on atoms 2 and 1, a local functional.
TEST(HessDftKernels, WeightSlotSeesEachKeptPoint)
{
    const std::vector<std::int32_t> start{0, 2}, functions{1, 2}, kept{1}, atom_of{2, 1};
    const std::vector<double> values{0.3, -0.5}, gradients{0.1, 0.2, -0.3, 0.4, 0.0, 0.5};
    const std::vector<double> second(12, 0.0), weights{0.7}, pointmax{0.5};
    const std::vector<double> dens{1.0, 0.2, 0.6}; // D11, D21, D22
    std::vector<double> vra{0.9}, vrara{-1.5}, empty;
    zam::ClosedXcArrays rec{};
    rec[zam::xc2c::vra] = vra;
    rec[zam::xc2c::vrara] = vrara;
    std::vector<double> scratch(std::size_t(zam::hess_kernel_scratch(false, 2, 2)));
    zam::HessKernelBatch b;
    b.nkept = 1;
    b.list_start = start;
    b.natom = 2;
    b.first = 1;
    b.last = 2;
    b.atom_of = atom_of;
    b.dens_a = dens;
    b.weights = weights;
    b.values = values;
    b.gradients = gradients;
    b.second = second;
    b.functions = functions;
    b.pointmax = pointmax;
    b.kept = kept;
    b.scratch = scratch;
    std::vector<double> fda(3 * 2 * 3, 0.0), hxc(36, 0.0);
    zam::HessKernelOut out{fda, {}, hxc, nullptr};
    RecordingWeights slot;
    zam::hess_kernel<false, false, zam::HessStage::fock_hessian>(b, rec, out, slot);
    EXPECT_EQ(slot.calls, 1);
    EXPECT_DOUBLE_EQ(slot.w, 0.7 * 0.9);
    ASSERT_EQ(slot.atoms, (std::vector<std::int32_t>{2, 1}));
    // drho(k, atom of mu) = -d_k phi_mu sum_nu D(mu, nu) phi_nu
    const double s1 = 1.0 * 0.3 + 0.2 * -0.5, s2 = 0.2 * 0.3 + 0.6 * -0.5;
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(slot.drho[std::size_t(k)], -gradients[std::size_t(k)] * s1);
        EXPECT_DOUBLE_EQ(slot.drho[std::size_t(3 + k)], -gradients[std::size_t(3 + k)] * s2);
        EXPECT_DOUBLE_EQ(slot.cfr[std::size_t(k)], 0.7 * -1.5 * slot.drho[std::size_t(k)]);
    }
}

} // namespace
