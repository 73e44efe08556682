// The local MP2 iterations on the model state of lmp2_resid_model.hpp: the
// loop drives every strong residual to zero, the energies are those of the
// final amplitudes, symmetry and storage do not change them; the stop rules;
// the printed lines.
#include "lmp2_resid_model.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "mp2/local/lmp2iter.hpp"
#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2pairorb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace lmp2test;

constexpr double kscale = 0.05; // operators of a weakly correlated system: pair energies stay negative

class Lmp2Iterations : public ModuleEnvironment {
protected:
    void TearDown() override
    {
        zam::kij_remove();
        zam::amp_remove();
        ModuleEnvironment::TearDown();
    }

    static Mat scaled(const Mat& k)
    {
        Mat out = k;
        for (double& v : out)
            v *= kscale;
        return out;
    }

    // The `.kij` records in sweep order (diagonal, off-diagonal strong, weak
    // representatives) and one `.orb` file.
    static void write_operators(const Model& model, const ModelTables& t)
    {
        zam::kij_begin(40);
        zam::KijCursor cursor;
        const auto put = [&](i64 p) {
            const i64 i = t.ip[std::size_t(p - 1)], j = t.jp[std::size_t(p - 1)];
            const auto [rows, cols] = model.lists(i, j);
            const double charge = p > t.nstrong ? zam::weak_charge(i64(rows.size()), i64(cols.size()))
                                                : zam::strong_charge(i64(rows.size()));
            zam::kij_write(cursor, charge, scaled(model.kij(i, j)));
        };
        for (const bool diagonal : {true, false})
            for (i64 p = 1; p <= t.nstrong; ++p)
                if (t.uq[std::size_t(p - 1)] >= 1 && (t.ip[std::size_t(p - 1)] == t.jp[std::size_t(p - 1)]) == diagonal)
                    put(p);
        if (t.weak)
            for (i64 p = t.nstrong + 1; p <= t.nstrong + t.nweak; ++p)
                if (t.uq[std::size_t(p - 1)] >= 1)
                    put(p);
        zam::orb_open(1);
        zam::kij_rewind();
    }

    zam::Lmp2IterInput input(const Model& model, const ModelTables& t, bool incore, bool square)
    {
        eval.assign(std::size_t(model_nval), 0.0);
        for (i64 i = 1; i <= model_nval; ++i)
            eval[std::size_t(i - 1)] = model.floc[ix(i, i, model_nval)];
        rinv.assign(std::size_t(model_nval * model_nval), 0.0);
        for (i64 i = 1; i <= model_nval; ++i)
            for (i64 j = 1; j <= model_nval; ++j)
                if (i != j)
                    rinv[ix(i, j, model_nval)] = 1.0 / (1.0 + double(i + j));
        zam::Lmp2IterInput in;
        in.tabs = t.tabs();
        in.mats = {model.floc, model.f, model.s, model.sds, {}};
        in.overlap_source = model.s;
        in.eval = eval;
        in.rinv = rinv;
        in.nweak = t.nweak;
        in.nnd = i64(t.npdom.size());
        in.munik = t.munik;
        in.criterion = 1e-7;
        in.clim = 1e-14;
        in.escf = -76.0;
        in.neglected = -0.001;
        in.incore = incore;
        in.square = square;
        return in;
    }

    // Residuals of every representative strong pair at the final amplitudes
    // (in core), read from the records again.
    double largest_residual(const Model& model, ModelTables& t, const zam::Lmp2IterResult& res)
    {
        write_operators(model, t);
        zam::Lmp2PairTabs tabs = t.tabs();
        std::vector<std::int16_t> img(std::size_t(t.maxdom * std::max<i32>(t.nsym, 1) * (t.nstrong + model_nval)));
        if (t.nsym >= 1)
            zam::mkimglist(t.symfunpr, t.ldom, t.nldom, model_nval, model_ncf, img, t.maxdom, t.nsym, t.npdom,
                           t.pdom, t.wdom, t.nwdom, t.weak, t.ns, t.nstrong);
        tabs.img = img;
        std::vector<double> tful = res.tful;
        zam::Lmp2Amps amps;
        amps.tful = tful;
        amps.to = res.to;
        zam::KijCursor cursor;
        zam::Lmp2Clocks clocks;
        std::vector<double> x1(std::size_t(model_ncf * model_ncf), 0.0);
        double largest = 0.0;
        for (const bool diagonal : {true, false})
            for (i64 p = 1; p <= t.nstrong; ++p)
                if (t.uq[std::size_t(p - 1)] >= 1 &&
                    (t.ip[std::size_t(p - 1)] == t.jp[std::size_t(p - 1)]) == diagonal) {
                    const Mat r = zam::sresid(tabs, {model.floc, model.f, model.s, model.sds, {}}, amps, {}, p, 6,
                                              cursor, x1, clocks);
                    for (const double v : r)
                        largest = std::max(largest, std::abs(v));
                }
        zam::kij_remove();
        return largest;
    }

    std::vector<double> eval, rinv;
};

// The loop ends on converged amplitudes whose strong residuals vanish; the
// symmetry-reduced run gives the energies of the full one, amplitudes on
// disk those in core, the reduced pair bases those of the square ones, and
// amplitudes, operators and bases held in memory where they fit (the
// files read once) those read back every pass; where they do not fit the
// files stay, as they do where the process's limits leave no room for them
// beside the work array (heap).
TEST_F(Lmp2Iterations, ConvergeToVanishingResiduals)
{
    struct Case {
        const char* name;
        bool symmetry, incore, square;
        std::int64_t resident = 0; // words the iterations may hold
        bool held = false;         // the report says they are held
        std::optional<std::int64_t> heap = std::nullopt; // words the limits leave
    };
    const Case cases[] = {
        {"c1 core square", false, true, true},
        {"sym core square", true, true, true},
        {"c1 disk square", false, false, true},
        {"sym core reduced", true, true, false},
        {"c1 held square", false, false, true, 1 << 24, true},
        {"sym held reduced", true, false, false, 1 << 24, true},
        {"c1 too little to hold", false, false, true, 8, false},
        {"c1 held within a limit", false, false, true, 1 << 24, true, 1 << 24},
    };
    const Model model(WeakClass::A);
    double reference = 0.0, reference_weak = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTables t = model.layout(c.symmetry, true);
        write_operators(model, t);
        zam::Lmp2IterInput in = input(model, t, c.incore, c.square);
        in.resident_words = c.resident;
        in.heap_words = c.heap;
        const std::size_t before = report().size();
        const zam::Lmp2IterResult res = zam::mp2iter(in);
        zam::kij_remove();
        EXPECT_EQ(report().find("amplitudes and pair operators kept in core", before) != std::string::npos, c.held);
        EXPECT_TRUE(res.amplitudes_converged);
        EXPECT_LT(res.passes, 20);
        EXPECT_LT(res.estrong, 0.0);
        EXPECT_NEAR(res.ecorr, res.estrong + res.eweak - 0.001, 1e-15);
        if (c.incore || c.held) {
            EXPECT_LT(largest_residual(model, t, res), 1e-6);
        }
        if (&c == &cases[0]) {
            reference = res.estrong;
            reference_weak = res.eweak;
        } else {
            EXPECT_NEAR(res.estrong, reference, 1e-9) << res.passes;
            EXPECT_NEAR(res.eweak, reference_weak, 1e-9);
        }
    }
    const std::string out = report();
    for (const char* line : {"Start MP2 - iterations ", " ITER         ESTRONG            EWEAK       DELTAT     DELTATW",
                             "                Final SCF/MP2 results ", "        Total SCF Energy         =   -76.00000000",
                             "        Weak pairs:              =", "        Neglected Pairs (est.):  =    -0.00100000",
                             "Convergence after ", "Average dimension of local domains: ", " % of full"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    zam::io::flush_unit(log_unit);
    EXPECT_NE(zamtest::slurp(dir / "job.log").find("        Total MP2 Energy         ="), std::string::npos);
    // No amplitude or operator file is left.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".Tlm"), std::string::npos) << name;
        EXPECT_EQ(name.find(".kij"), std::string::npos) << name;
    }
}

// Where the limits leave no room beside the work array for the blocks the
// iterations need (or for the in-core amplitudes asked for), the run stops
// naming a larger limit and, for the in-core amplitudes, their option,
// instead of failing an allocation halfway.
TEST_F(Lmp2Iterations, LimitTooSmallForTheIterationsStops)
{
    const Model model(WeakClass::A);
    for (const bool incore : {false, true}) {
        SCOPED_TRACE(incore ? "in core" : "on disk");
        ModelTables t = model.layout(false, true);
        write_operators(model, t);
        zam::Lmp2IterInput in = input(model, t, incore, true);
        in.heap_words = 0;
        EXPECT_EXIT(zam::mp2iter(in), ::testing::ExitedWithCode(zam::fatal_exit_status),
                    std::string("no room beside the work array for the local MP2 iterations(.|\n)*") +
                        (incore ? "leave out the coro option" : "run it") + "(.|\n)*may use at least [0-9]+ MB");
        zam::kij_remove();
    }
}

// Without weak pairs: the strong-pair heading, weak and neglected pairs
// counted together. Amplitudes that never meet their criterion stop on the
// energy (changed by less than 1e-6 twice), and the run says so.
TEST_F(Lmp2Iterations, EnergyConvergedTwiceWithoutWeakPairs)
{
    const Model model(WeakClass::A);
    ModelTables t = model.layout(false, false);
    write_operators(model, t);
    zam::Lmp2IterInput in = input(model, t, true, true);
    in.criterion = 0.0; // never reached
    in.clim = 1e-6;
    in.nneglected = 0;
    const zam::Lmp2IterResult res = zam::mp2iter(in);
    EXPECT_LT(res.passes, 20);
    EXPECT_FALSE(res.amplitudes_converged);
    EXPECT_TRUE(res.energy_converged);
    const std::string out = report();
    EXPECT_NE(out.find("           SCF/MP2 results for strong pairs"), std::string::npos);
    EXPECT_NE(out.find(" ITER          EMP2         DELTAT "), std::string::npos);
    EXPECT_NE(out.find("2  Neglected Pairs:"), std::string::npos);
    EXPECT_EQ(out.find("Weak pairs:"), std::string::npos);
    EXPECT_NE(out.find("WARNING: The correlation energy seem to be converged\n but not the amplitudes"),
              std::string::npos);
    EXPECT_NE(out.find("Convergence after "), std::string::npos);
}

// Two orbitals far apart, each with its own functions (1, 2 and 3, 4): no
// overlap or Fock element between the two groups and no occupied Fock
// element between the orbitals, so the weak pair (2, 1) couples to nothing
// and its converged amplitudes must solve the MP2 pair equation over the
// weak domains alone,
//   K + F_22 T S_11 + S_22 T F_11 - (f_11 + f_22) S_22 T S_11 = 0,
// here solved directly as the 4 x 4 linear system
//   (S_11 (x) F_22 + F_11 (x) S_22 - (f_11 + f_22) S_11 (x) S_22) vec T = -vec K,
// with the pair energy 4 K.T. Without the pair's own occupied Fock terms
// the loop settles at -K/(e_a + e_b) in the pseudo-canonical bases instead.
TEST_F(Lmp2Iterations, AnIsolatedWeakPairSolvesTheMP2PairEquation)
{
    constexpr i64 ncf = 4, nval = 2;
    // column-major, the two blocks of functions apart
    const Mat s = {1.0, 0.2, 0, 0, 0.2, 1.0, 0, 0, 0, 0, 1.0, -0.3, 0, 0, -0.3, 1.0};
    const Mat f = {0.8, 0.1, 0, 0, 0.1, 1.9, 0, 0, 0, 0, 1.1, 0.25, 0, 0, 0.25, 2.6};
    const Mat floc = {-0.9, 0.0, 0.0, -0.6};
    const double f11 = floc[0], f22 = floc[3];
    const std::vector<i16> dom = {1, 2, 0, 0, 3, 4, 0, 0}; // ncf x nval
    const std::vector<i16> ndom = {2, 2}, odn = {0, 0};
    const std::vector<i16> w = {0, 1, 1, 0};                // W(2, 1) = W(1, 2) = 1
    const std::vector<std::int8_t> ns = {0, 1, 1, 0};
    // packed numbers (1,1) 1, (2,1) 2, (2,2) 3; pair numbers: strong (1,1)
    // 1 and (2,2) 2, the weak pair 3
    const std::vector<i32> pi = {1, 2, 2, 3}, sn = {1, 0, 2}, ps = {1, 0, 1, 0, 1, 0}, uq = {1, 2, 1},
                           ip = {1, 2, 2}, jp = {1, 2, 1}, ro = {1, 2};
    zam::Lmp2IterInput in;
    in.tabs.ncf = ncf;
    in.tabs.nval = nval;
    in.tabs.nstrong = 2;
    in.tabs.nldom = ndom;
    in.tabs.ldom = dom;
    in.tabs.nwdom = ndom;
    in.tabs.wdom = dom;
    in.tabs.ns = ns;
    in.tabs.pi = pi;
    in.tabs.sn = sn;
    in.tabs.ps = ps;
    in.tabs.uq = uq;
    in.tabs.ip = ip;
    in.tabs.jp = jp;
    in.tabs.ro = ro;
    in.tabs.odn = odn;
    in.tabs.w = w;
    in.tabs.weak = true;
    const Mat eval = {f11, f22}, rinv = {0.0, 0.1, 0.1, 0.0};
    in.mats = {floc, f, s, {}, {}};
    in.overlap_source = s;
    in.eval = eval;
    in.rinv = rinv;
    in.nweak = 1;
    in.criterion = 1e-9;
    in.clim = 1e-14;
    in.incore = true;
    in.square = true;
    const Mat kdiag = {0.01, 0.004, 0.004, 0.02};
    const Mat kweak = {0.03, -0.012, 0.02, 0.045}; // rows [2] = {3, 4}, columns [1] = {1, 2}
    zam::kij_begin(40);
    zam::KijCursor cursor;
    zam::kij_write(cursor, zam::strong_charge(2), kdiag);
    zam::kij_write(cursor, zam::strong_charge(2), kdiag);
    zam::kij_write(cursor, zam::weak_charge(2, 2), kweak);
    zam::orb_open(1);
    zam::kij_rewind();
    const zam::Lmp2IterResult res = zam::mp2iter(in);
    EXPECT_TRUE(res.amplitudes_converged);

    // the blocks over [2] x [2] (functions 3, 4) and [1] x [1] (1, 2)
    const auto block = [](const Mat& a, i64 first) {
        return Mat{a[ix(first, first, ncf)], a[ix(first + 1, first, ncf)], a[ix(first, first + 1, ncf)],
                   a[ix(first + 1, first + 1, ncf)]};
    };
    const Mat s22 = block(s, 3), f22m = block(f, 3), s11 = block(s, 1), f11m = block(f, 1);
    // vec(A T B) = (B^T (x) A) vec T for 2 x 2 blocks, column-major vec
    std::vector<double> a(16, 0.0), b(4);
    for (i64 c = 0; c < 2; ++c)
        for (i64 r = 0; r < 2; ++r)
            for (i64 l = 0; l < 2; ++l)
                for (i64 k = 0; k < 2; ++k) {
                    const auto at2 = [](const Mat& m, i64 row, i64 col) { return m[std::size_t(col * 2 + row)]; };
                    const double v = at2(s11, l, c) * at2(f22m, r, k) + at2(f11m, l, c) * at2(s22, r, k) -
                                     (f11 + f22) * at2(s11, l, c) * at2(s22, r, k);
                    a[std::size_t((l * 2 + k) * 4 + c * 2 + r)] = v; // row (r, c), column (k, l)
                }
    for (std::size_t e = 0; e < 4; ++e)
        b[e] = -kweak[e];
    std::vector<zam::la::Int> piv(4);
    ASSERT_EQ(zam::la::dgesv(4, 1, a.data(), 4, piv.data(), b.data(), 4), 0);
    double exact = 0.0;
    for (std::size_t e = 0; e < 4; ++e)
        exact += 4.0 * kweak[e] * b[e];
    EXPECT_LT(exact, 0.0);
    EXPECT_NEAR(res.eweak, exact, 1e-10 * std::abs(exact));
    const i64 base = res.to[2];
    for (std::size_t e = 0; e < 4; ++e)
        EXPECT_NEAR(res.tful[std::size_t(base) + e], b[e], 1e-9) << e;
}

// The verdict after 20 passes without convergence: the energies as they
// stand, "No Convergence EMP2=", and the warning on the log as well.
TEST_F(Lmp2Iterations, NoConvergenceVerdict)
{
    zam::Lmp2Convergence conv(1e-6);
    for (int k = 1; k < 20; ++k)
        conv.next_pass(0.0);
    ASSERT_TRUE(conv.finished());
    const zam::Lmp2Totals totals{-0.2, -0.01, -76.0, -0.001, 10, 3, 2, true};
    EXPECT_NEAR(zam::lmp2_results(conv, totals), -0.211, 1e-15);
    const std::string out = report();
    for (const char* line : {"                Final SCF/MP2 results ", "        Weak pairs:              =    -0.01000000",
                             "        MP2 correlation Energy   =    -0.21100000",
                             "        Total MP2 Energy         =   -76.21100000", "No Convergence EMP2="})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(out.find("WARNING: The correlation energy"), std::string::npos);
    EXPECT_EQ(out.find("Convergence after "), std::string::npos);
    zam::io::flush_unit(log_unit);
    const std::string log = zamtest::slurp(dir / "job.log");
    EXPECT_NE(log.find("local MP2 not converged after 20 passes"), std::string::npos) << log;
    EXPECT_NE(log.find("        Total MP2 Energy         =   -76.21100000"), std::string::npos);
}

// One orbital: no off-diagonal pair, so the average distance of that class
// is 0 (no division by zero), and the one pair converges at once.
TEST_F(Lmp2Iterations, OneOrbitalHasNoOffDiagonalAverage)
{
    const Model model(WeakClass::A);
    const std::vector<i16> list = {2, 3, 5, 7, 9};
    const i64 n = i64(list.size());
    std::vector<i16> ldom(std::size_t(model_ncf), 0);
    std::copy(list.begin(), list.end(), ldom.begin());
    const std::vector<i16> nldom = {i16(n)}, odn = {0}, w = {0};
    const std::vector<std::int8_t> ns = {0};
    const std::vector<i32> pi = {1}, sn = {1}, ps = {1, 0}, uq = {1}, ip = {1}, jp = {1}, ro = {1};
    zam::Lmp2IterInput in;
    in.tabs.ncf = model_ncf;
    in.tabs.nval = 1;
    in.tabs.nstrong = 1;
    in.tabs.nldom = nldom;
    in.tabs.ldom = ldom;
    in.tabs.ns = ns;
    in.tabs.pi = pi;
    in.tabs.sn = sn;
    in.tabs.ps = ps;
    in.tabs.uq = uq;
    in.tabs.ip = ip;
    in.tabs.jp = jp;
    in.tabs.ro = ro;
    in.tabs.odn = odn;
    in.tabs.w = w;
    const Mat floc = {-0.9}, eval = {-0.9}, rinv = {0.0};
    in.mats = {floc, model.f, model.s, {}, {}};
    in.overlap_source = model.s;
    in.eval = eval;
    in.rinv = rinv;
    in.incore = true;
    Mat k(std::size_t(n * n));
    for (i64 c = 1; c <= n; ++c)
        for (i64 r = 1; r <= c; ++r)
            k[ix(r, c, n)] = k[ix(c, r, n)] = 0.01 / double(r + c);
    zam::kij_begin(40);
    zam::KijCursor cursor;
    zam::kij_write(cursor, zam::strong_charge(n), k);
    zam::orb_open(1);
    const zam::Lmp2IterResult res = zam::mp2iter(in);
    EXPECT_TRUE(res.amplitudes_converged);
    EXPECT_LT(res.estrong, 0.0);
    const std::string out = report();
    EXPECT_NE(out.find(" 0  nondiagonal strong pairs\n Average distance:  0.0000 energy:    0.0000000"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("NaN"), std::string::npos);
}

// Nine projected functions in a six-dimensional virtual space (three
// correlated orbitals, no core): three strong domains hold six independent
// functions each (the whole space, over different lists), two hold four and
// five, and the pair (3, 1) is weak. Most domains are whole, so the whole
// ones iterate in one shared basis beside the partial ones; with no memory
// for that basis every pair works over its own functions. Both must reach
// the same amplitudes, energies and number of passes (amplitudes in core or
// on disk), and the shared run's amplitudes must make the residuals formed
// over the domain functions vanish.
class Lmp2MixedDomains : public Lmp2Iterations {
protected:
    static constexpr i64 ncf = 9, nval = 3, nvirt = 6;

    void SetUp() override
    {
        Lmp2Iterations::SetUp();
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // The functions' coefficients over an orthonormal virtual basis.
        Mat c(std::size_t(nvirt * ncf));
        for (i64 f = 1; f <= ncf; ++f) {
            double norm = 0.0;
            for (i64 a = 1; a <= nvirt; ++a) {
                double& v = c[ix(a, f, nvirt)];
                v = (f == a ? 1.0 : 0.0) + (f > nvirt ? 0.6 : 0.25) * u(gen);
                norm += v * v;
            }
            for (i64 a = 1; a <= nvirt; ++a)
                c[ix(a, f, nvirt)] /= std::sqrt(norm);
        }
        Mat fv(std::size_t(nvirt * nvirt));
        for (i64 b = 1; b <= nvirt; ++b)
            for (i64 a = 1; a <= b; ++a)
                fv[ix(a, b, nvirt)] = fv[ix(b, a, nvirt)] = a == b ? 0.5 + 0.3 * double(a) : 0.05 * u(gen);
        const Mat ct = transposed(c, nvirt, ncf);
        s = matmul(ct, c, ncf, nvirt, ncf);
        f = matmul(matmul(ct, fv, ncf, nvirt, nvirt), c, ncf, nvirt, ncf);
        floc = {-1.0, 0.05, 0.03, 0.05, -0.8, 0.04, 0.03, 0.04, -0.9};
        eval = {floc[0], floc[4], floc[8]};
        rinv = {0.0, 0.2, 0.1, 0.2, 0.0, 0.3, 0.1, 0.3, 0.0};
        const std::vector<std::vector<i16>> orbital = {{1, 2, 3, 4, 5, 6}, {2, 3, 5, 7}, {4, 5, 6, 7, 8, 9}};
        const std::vector<std::vector<i16>> pair = {{1, 2, 3, 5, 7, 8}, {2, 3, 5, 7, 9}}; // (2,1), (3,2)
        const std::vector<std::vector<i16>> weak = {{1, 2}, {3, 7}, {4, 8, 9}};
        const auto columns = [](const std::vector<std::vector<i16>>& lists, std::vector<i16>& n,
                                std::vector<i16>& table) {
            table.assign(std::size_t(ncf) * lists.size(), 0);
            for (std::size_t l = 0; l < lists.size(); ++l) {
                n.push_back(i16(lists[l].size()));
                std::copy(lists[l].begin(), lists[l].end(), table.begin() + std::ptrdiff_t(l * ncf));
            }
        };
        columns(orbital, nldom, ldom);
        columns(pair, npdom, pdom);
        columns(weak, nwdom, wdom);
        // Strong pairs in triangle order (1,1) 1, (2,1) 2, (2,2) 3, (3,2) 4,
        // (3,3) 5; the weak pair (3,1) is 6.
        ns = {0, 0, 1, 0, 0, 0, 1, 0, 0};
        w = {0, 0, 1, 0, 0, 0, 1, 0, 0};
        pi = {1, 2, 4, 2, 3, 5, 4, 5, 6};
        sn = {1, 2, 3, 0, 4, 5};
        ps = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
        uq = {1, 2, 3, 4, 5, 1};
        ip = {1, 2, 2, 3, 3, 3};
        jp = {1, 1, 2, 2, 3, 1};
        odn = {0, 1, 0, 2, 0};
        ro = {1, 2, 3};
        // Exchange operators over each pair's lists, in sweep order (the
        // diagonal pairs, the off-diagonal ones, the weak one): C^T k C
        // of an operator k over the virtual space, as the projection
        // makes them.
        const auto operator_over = [&](const std::vector<i16>& rows, const std::vector<i16>& cols, bool symmetric) {
            Mat k(std::size_t(nvirt * nvirt));
            for (double& v : k)
                v = 0.02 * u(gen);
            if (symmetric)
                for (i64 b = 1; b <= nvirt; ++b)
                    for (i64 a = 1; a < b; ++a)
                        k[ix(a, b, nvirt)] = k[ix(b, a, nvirt)];
            const std::vector<i16> all = {1, 2, 3, 4, 5, 6};
            const Mat cr = gathered(c, nvirt, all, rows), cc = gathered(c, nvirt, all, cols);
            const auto nr = i64(rows.size()), nc = i64(cols.size());
            return matmul(matmul(transposed(cr, nvirt, nr), k, nr, nvirt, nvirt), cc, nr, nvirt, nc);
        };
        for (const auto& list : orbital)
            operators.push_back(operator_over(list, list, true));
        for (const auto& list : pair)
            operators.push_back(operator_over(list, list, false));
        operators.push_back(operator_over(weak[2], weak[0], false));
    }

    void write_records() const
    {
        zam::kij_begin(40);
        zam::KijCursor cursor;
        for (std::size_t r = 0; r + 1 < operators.size(); ++r)
            zam::kij_write(cursor, zam::strong_charge(i64(std::lround(std::sqrt(double(operators[r].size()))))),
                           operators[r]);
        zam::kij_write(cursor, zam::weak_charge(3, 2), operators.back());
        zam::orb_open(1);
        zam::kij_rewind();
    }

    zam::Lmp2PairTabs tabs() const
    {
        zam::Lmp2PairTabs t;
        t.ncf = ncf;
        t.nval = nval;
        t.nstrong = 5;
        t.nldom = nldom;
        t.ldom = ldom;
        t.npdom = npdom;
        t.pdom = pdom;
        t.nwdom = nwdom;
        t.wdom = wdom;
        t.ns = ns;
        t.pi = pi;
        t.sn = sn;
        t.ps = ps;
        t.uq = uq;
        t.ip = ip;
        t.jp = jp;
        t.ro = ro;
        t.odn = odn;
        t.w = w;
        t.weak = true;
        return t;
    }

    zam::Lmp2IterResult iterate(bool incore, bool shared, std::int64_t resident = 0)
    {
        write_records();
        zam::Lmp2IterInput in;
        in.tabs = tabs();
        in.mats = {floc, f, s, {}, {}};
        in.overlap_source = s;
        in.eval = eval;
        in.rinv = rinv;
        in.nweak = 1;
        in.nnd = 2;
        in.munik = 5;
        in.criterion = 1e-10;
        in.clim = 1e-14;
        in.incore = incore;
        in.square = true;
        in.iprint = 2;
        if (!shared)
            in.shared_words = 0;
        in.resident_words = resident;
        const std::size_t from = report().size();
        zam::Lmp2IterResult res = zam::mp2iter(in);
        zam::kij_remove();
        const std::string out = report().substr(from);
        EXPECT_NE(out.find("strong pairs over the whole virtual space:  3 5"), std::string::npos) << out;
        EXPECT_EQ(out.find("one domain for the whole-space strong pairs:  6 6") != std::string::npos, shared) << out;
        EXPECT_EQ(out.find("one domain for all strong pairs:"), std::string::npos);
        return res;
    }

    Mat s, f, floc, eval, rinv;
    std::vector<i16> nldom, ldom, npdom, pdom, nwdom, wdom, w, odn;
    std::vector<std::int8_t> ns;
    std::vector<i32> pi, sn, ps, uq, ip, jp, ro;
    std::vector<Mat> operators;
};

TEST_F(Lmp2MixedDomains, SharedBasisGivesThePairBasesResults)
{
    const zam::Lmp2IterResult reference = iterate(true, false);
    ASSERT_TRUE(reference.amplitudes_converged);
    EXPECT_LT(reference.estrong, 0.0);
    EXPECT_LT(reference.eweak, 0.0);
    struct Case {
        const char* name;
        bool incore, shared;
        std::int64_t resident = 0;
    };
    // Held in memory: the shared run its partial pairs' amplitudes, the
    // pair-basis run also the operators and bases.
    for (const Case& c : {Case{"shared, in core", true, true}, Case{"shared, on disk", false, true},
                          Case{"pair bases, on disk", false, false}, Case{"shared, held", false, true, 1 << 20},
                          Case{"pair bases, held", false, false, 1 << 20}}) {
        SCOPED_TRACE(c.name);
        const zam::Lmp2IterResult res = iterate(c.incore, c.shared, c.resident);
        EXPECT_TRUE(res.amplitudes_converged);
        EXPECT_EQ(res.passes, reference.passes);
        EXPECT_NEAR(res.estrong, reference.estrong, 1e-12);
        EXPECT_NEAR(res.eweak, reference.eweak, 1e-12);
        if (!c.incore && c.resident == 0)
            continue;
        ASSERT_EQ(res.tful.size(), reference.tful.size());
        for (std::size_t e = 0; e < res.tful.size(); ++e)
            EXPECT_NEAR(res.tful[e], reference.tful[e], 1e-11) << e;
        // The residuals over the domain functions at the shared run's
        // amplitudes.
        write_records();
        zam::Lmp2PairTabs t = tabs();
        const std::vector<i16> img(1, 0);
        t.img = img;
        t.maxdom = 6;
        std::vector<double> tful = res.tful;
        zam::Lmp2Amps amps;
        amps.tful = tful;
        amps.to = res.to;
        zam::KijCursor cursor;
        zam::Lmp2Clocks clocks;
        std::vector<double> x1(std::size_t(ncf * ncf), 0.0);
        double largest = 0.0;
        for (const i64 p : {1, 3, 5, 2, 4})
            for (const double v : zam::sresid(t, {floc, f, s, {}, {}}, amps, {}, p, 6, cursor, x1, clocks))
                largest = std::max(largest, std::abs(v));
        zam::kij_remove();
        EXPECT_LT(largest, 1e-9);
    }
}

TEST(Lmp2StopRules, Table)
{
    // energy twice below the tolerance (the first pass compares with 0)
    zam::Lmp2Convergence a(1e-6);
    a.energy(-5e-7);
    EXPECT_TRUE(a.once);
    EXPECT_FALSE(a.twice);
    a.energy(-5.5e-7);
    EXPECT_TRUE(a.twice);
    EXPECT_TRUE(a.finished());
    // a tighter clim is honoured: 5e-7 changes do not count
    zam::Lmp2Convergence b(1e-8);
    b.energy(-0.2);
    b.energy(-0.2 + 5e-7);
    b.energy(-0.2 + 1e-6);
    EXPECT_FALSE(b.once);
    b.energy(-0.2 + 1e-6 + 5e-9);
    b.energy(-0.2 + 1e-6 + 1e-8);
    EXPECT_TRUE(b.twice);
    // a looser clim keeps the default 1e-6
    zam::Lmp2Convergence c(1e-4);
    c.energy(-0.2);
    c.energy(-0.2 + 5e-6);
    EXPECT_FALSE(c.once);
    // weak pairs frozen at 5e-6 from the previous pass (0 in pass 1)
    zam::Lmp2Convergence d(1e-6);
    d.weak_energy(-5e-6);
    EXPECT_TRUE(d.weak_frozen);
    zam::Lmp2Convergence e(1e-6);
    e.weak_energy(-6e-6);
    EXPECT_FALSE(e.weak_frozen);
    e.next_pass(-6e-6);
    e.weak_energy(-6e-6 - 4e-6);
    EXPECT_TRUE(e.weak_frozen);
    // amplitudes: strictly below the criterion, both kinds
    zam::Lmp2Convergence f(1e-6);
    f.updates(3e-6, 0.0, 3e-6);
    EXPECT_FALSE(f.amplitudes);
    f.updates(2.9e-6, 3e-6, 3e-6);
    EXPECT_FALSE(f.amplitudes);
    f.updates(2.9e-6, 0.0, 3e-6);
    EXPECT_TRUE(f.amplitudes);
    EXPECT_TRUE(f.table_on());
    // the pass numbered 20 is the last
    zam::Lmp2Convergence g(1e-6);
    for (int k = 1; k < 19; ++k)
        g.next_pass(0.0);
    EXPECT_EQ(g.pass, 19);
    EXPECT_FALSE(g.last);
    g.next_pass(0.0);
    EXPECT_TRUE(g.last);
    EXPECT_TRUE(g.table_on());
}

TEST(Lmp2Lines, FixedFormats)
{
    EXPECT_EQ(zam::lmp2_iteration_line(3, -0.2, -0.001, 0.0001234, 0.0, true),
              "    3       -0.2000000       -0.0010000     0.0001234     0.0000000");
    EXPECT_EQ(zam::lmp2_iteration_line(12, -0.2, 0.0, 0.5, 0.0, false), "   12       -0.2000000     0.5000000");
    EXPECT_EQ(zam::lmp2_pair_line(4, 2, -0.0123456789, 2, 1.23456),
              "      4     2  -0.01234568                 2   1.2346");
    EXPECT_EQ(zam::lmp2_summary_line(0.0, -0.05), " Average distance:  0.0000 energy:   -0.0500000");
    EXPECT_EQ(zam::lmp2_result_line("        Total MP2 Energy         =", -76.2),
              "        Total MP2 Energy         =   -76.20000000");
}

} // namespace
