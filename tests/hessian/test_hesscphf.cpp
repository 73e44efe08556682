// The closed-shell Hessian CPHF of real hess runs: its first-order
// densities against a dense solve of the same equations (every orbital
// rotation at once, LAPACK) with G from the SCF's own Fock build, its
// energy-weighted densities against their closed form, and the same
// results whatever the options (passes, plain iteration, short subspace
// cycles, screening kinds, integral storage, symmetry).
#include "hess2e_harness.hpp"

#include "core/eigen.hpp"
#include "core/lapack.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/orbalg.hpp"

#include <gtest/gtest.h>

namespace {

using namespace hess2etest;

const std::string water_c1 = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.05 -0.74 0.61\n\n";
const std::string water_c2v = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n";

enum class Store { none, core, disk };

struct CphfRun {
    i64 N = 0, ncf = 0, ntri = 0, nocc = 0;
    std::vector<std::int32_t> unique;
    // Per atom (index atom - 1; empty for atoms that are not unique).
    std::vector<std::vector<double>> dens1, wens1, dens1ref, wens1ref;
    std::string report;
    bool converged = false;
};

struct CphfSetup {
    std::string geom = "symm=0";
    std::string molecule = water_c1;
    std::string hess = "hess";
    bool reference = false;
    Store store = Store::none;
    // Free words beyond the CPHF's reserve at the pass plan (0: the job's).
    i64 cphf_free = 0;
    // The iteration limit put in place of the card's (the card refuses 0).
    i64 maxit = -1;
};

using Mat = std::vector<double>;

Mat unpack(std::span<const double> p, i64 n)
{
    Mat m(std::size_t(n * n));
    zam::unpacksym(p, m, 1.0, n);
    return m;
}

Mat pack(const Mat& m, i64 n)
{
    Mat p(std::size_t(n * (n + 1) / 2));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            p[std::size_t(i * (i + 1) / 2 + j)] = m[std::size_t(j * n + i)];
    return p;
}

Mat mul(const Mat& a, const Mat& b, i64 n, bool ta = false)
{
    Mat c(std::size_t(n * n), 0.0);
    for (i64 j = 0; j < n; ++j)
        for (i64 k = 0; k < n; ++k) {
            const double bkj = b[std::size_t(j * n + k)];
            for (i64 i = 0; i < n; ++i)
                c[std::size_t(j * n + i)] += (ta ? a[std::size_t(i * n + k)] : a[std::size_t(k * n + i)]) * bkj;
        }
    return c;
}

// The dense references of the run's unique atoms: D1 = D1con + R(u) with
// (1 - M) u = b over all occupied-virtual pairs, M and b from G of the SCF
// Fock build at a tight threshold; W1 = 1/2 [D1 F0 D0 + D0 F0 D1 + D0 (F1 +
// G(D1)) D0].
void dense_references(const zam::HessRun& r, CphfRun& out)
{
    const i64 n = r.ncf, nt = r.ntri, no = out.nocc, nv = n - no, dim = no * nv;
    Frozen z{r.ictr, r.N, n, r.ncs, true, {}, {}, {}};
    const std::int32_t nsym = zam::igetival("nsym");
    zam::setival("nsym", 0);
    zam::basdim().nsym = 0;
    const auto G = [&](const Mat& d) {
        z.Da = d;
        z.Dc = d;
        return z.fock();
    };
    const std::span<const double> cs = zam::work_span(zam::igetival("lvec"), n * n);
    const std::span<const double> es = zam::work_span(zam::igetival("lval"), n);
    const Mat c(cs.begin(), cs.end()), e(es.begin(), es.end());
    const Mat d0 = unpack(zam::work_span(zam::igetival("ldensi"), nt), n);
    const Mat f0 = unpack(zam::work_span(zam::igetival("lfock0"), nt), n);
    const Mat fd = mul(f0, d0, n), d0p = pack(d0, n);
    const auto rotation = [&](const Mat& u) {
        Mat x(std::size_t(n * n), 0.0);
        for (i64 i = 0; i < no; ++i)
            for (i64 a = 0; a < nv; ++a) {
                const double v = 2.0 * u[std::size_t(a * no + i)];
                if (v == 0.0)
                    continue;
                for (i64 q = 0; q < n; ++q)
                    for (i64 p = 0; p < n; ++p)
                        x[std::size_t(q * n + p)] += v * c[std::size_t((no + a) * n + p)] * c[std::size_t(i * n + q)];
            }
        Mat sym(x);
        for (i64 q = 0; q < n; ++q)
            for (i64 p = 0; p < n; ++p)
                sym[std::size_t(q * n + p)] += x[std::size_t(p * n + q)];
        return pack(sym, n);
    };
    const auto project = [&](const Mat& gp) {
        const Mat g = unpack(gp, n);
        Mat u(std::size_t(dim), 0.0);
        for (i64 i = 0; i < no; ++i)
            for (i64 a = 0; a < nv; ++a) {
                double s = 0.0;
                for (i64 q = 0; q < n; ++q)
                    for (i64 p = 0; p < n; ++p)
                        s += c[std::size_t(i * n + p)] * g[std::size_t(q * n + p)] * c[std::size_t((no + a) * n + q)];
                u[std::size_t(a * no + i)] = s / (e[std::size_t(i)] - e[std::size_t(no + a)]);
            }
        return u;
    };
    Mat m(std::size_t(dim * dim));
    for (i64 j = 0; j < dim; ++j) {
        Mat unit(std::size_t(dim), 0.0);
        unit[std::size_t(j)] = 1.0;
        const Mat col = project(G(rotation(unit)));
        for (i64 i = 0; i < dim; ++i)
            m[std::size_t(j * dim + i)] = (i == j ? 1.0 : 0.0) - col[std::size_t(i)];
    }
    out.dens1ref.assign(std::size_t(r.N), {});
    out.wens1ref.assign(std::size_t(r.N), {});
    for (const std::int32_t atom : out.unique) {
        const Mat f1 = read_record(61, atom, nt), s1 = read_record(62, atom, nt);
        Mat d1con(std::size_t(3 * nt));
        zam::dens1xyz(true, n, nt, no, c, e, d0p, f1, s1, d1con, false, {});
        Mat& d1 = out.dens1ref[std::size_t(atom - 1)];
        Mat& w1 = out.wens1ref[std::size_t(atom - 1)];
        for (i64 k = 0; k < 3; ++k) {
            const Mat con(d1con.begin() + k * nt, d1con.begin() + (k + 1) * nt);
            Mat u = project(G(con)), lu = m;
            std::vector<zam::la::Int> piv(static_cast<std::size_t>(dim));
            ASSERT_EQ(zam::la::dgesv(zam::la::Int(dim), 1, lu.data(), zam::la::Int(dim), piv.data(), u.data(),
                                     zam::la::Int(dim)),
                      0);
            Mat dk = rotation(u);
            for (i64 q = 0; q < nt; ++q)
                dk[std::size_t(q)] += con[std::size_t(q)];
            d1.insert(d1.end(), dk.begin(), dk.end());
            const Mat g = G(dk);
            Mat f1k(f1.begin() + k * nt, f1.begin() + (k + 1) * nt);
            for (i64 q = 0; q < nt; ++q)
                f1k[std::size_t(q)] += g[std::size_t(q)];
            const Mat dfull = unpack(dk, n);
            const Mat a = mul(dfull, fd, n);
            const Mat b = mul(mul(d0, unpack(f1k, n), n), d0, n);
            Mat wk(std::size_t(n * n));
            for (i64 q = 0; q < n; ++q)
                for (i64 p = 0; p < n; ++p)
                    wk[std::size_t(q * n + p)] =
                        0.5 * (a[std::size_t(q * n + p)] + a[std::size_t(p * n + q)] + b[std::size_t(q * n + p)]);
            const Mat wp = pack(wk, n);
            w1.insert(w1.end(), wp.begin(), wp.end());
        }
    }
    zam::setival("nsym", nsym);
    zam::basdim().nsym = nsym;
}

CphfRun run(const CphfSetup& s)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << "geom=zam " + s.geom + "\n" + s.molecule + "basis=6-31g*\nscf\n" + s.hess + "\nstop\n";
    CphfRun out;
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    const auto nothing = [](const zam::HessRun&) {};
    steps.hess2e2 = nothing;
    steps.hesscphf = [&](const zam::HessRun& r) {
        out.N = r.N;
        out.ncf = r.ncf;
        out.ntri = r.ntri;
        out.nocc = zam::igetival("nocc");
        out.unique.assign(r.unique.begin(), r.unique.end());
        const std::int32_t lcore = zam::igetival("lcore");
        if (s.cphf_free > 0) {
            // The first free word as the pass plan will find it: after the
            // solver's integral task and its mass block. Leave it its
            // reserve and cphf_free words.
            const Settings before = Settings::now();
            zam::mmark();
            zam::intprep(r.ictr, zam::rspprt().ncache, zam::intopt().iprn, zam::rgetrval("thref1"), 1, 0);
            zam::getmem(2 * r.N);
            const i64 top = zam::getmem(0);
            zam::retmark();
            zam::intctl().thrint = before.t;
            zam::intctl().thrint_inv = before.ti;
            zam::intctl().thrint_sqc = before.tsq;
            zam::intctl().thrint_8inv = before.t8;
            zam::setival("cach", before.cach);
            zam::setival("lcore", std::int32_t(top + 1'000'000 + s.cphf_free));
        }
        if (s.maxit >= 0)
            zam::setival("maxit", std::int32_t(s.maxit));
        // The references first, with the integral state the builders
        // before the solver leave.
        if (s.reference)
            dense_references(r, out);
        built.hesscphf(r);
        zam::setival("lcore", lcore);
        out.converged = zam::cphf_converged();
        out.dens1.assign(std::size_t(r.N), {});
        out.wens1.assign(std::size_t(r.N), {});
        for (const std::int32_t a : r.unique) {
            out.dens1[std::size_t(a - 1)] = read_record(63, a, r.ntri);
            out.wens1[std::size_t(a - 1)] = read_record(64, a, r.ntri);
        }
    };
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::scf_status().scfnconv = 1;
            zam::run_card(zam::Card::scf);
            EXPECT_EQ(zam::scf_status().scfnconv, 0);
            return true;
        }
        if (word == "hess") {
            if (s.store != Store::none) {
                zam::setival("incore", s.store == Store::core ? 2000000 : 0);
                if (s.store == Store::core)
                    zam::setival("incorex", std::int32_t(zam::getmem(2000000)));
                zam::setival("indisk", s.store == Store::core ? 0 : 200);
            }
            zam::run_card(zam::Card::hess);
            return true;
        }
        return false;
    });
    zam::io::flush_unit(6);
    out.report = zamtest::slurp(dir / "h.out");
    ftcdeck::finish();
    steps = built;
    return out;
}

void expect_same(const CphfRun& got, const CphfRun& want, double tol, const std::string& what)
{
    ASSERT_EQ(got.unique, want.unique) << what;
    for (const std::int32_t a : want.unique) {
        expect_near(got.dens1[std::size_t(a - 1)], want.dens1[std::size_t(a - 1)], tol, what + " dens1");
        expect_near(got.wens1[std::size_t(a - 1)], want.wens1[std::size_t(a - 1)], tol, what + " wens1");
    }
}

bool has_line(const std::string& report, const std::string& line)
{
    return report.find("\n" + line + "\n") != std::string::npos;
}

// Water 6-31G* without symmetry at thres 1e-10: every atom's D1 and W1
// against the dense solve and the closed form. The subspace step stops
// growing once the updates fall below 1e-7 (a fixed rule of the step), so
// the solution settles within about 7e-7 of the exact one; with a subspace
// restart every third iteration it stays within a few 1e-6 (a restart that
// made the estimate the new base solved another equation: 1e-4 off).
TEST(HessCphf, DensitiesMatchTheDenseSolve)
{
    CphfSetup s;
    s.hess = "hess thre=10";
    s.reference = true;
    const CphfRun r = run(s);
    ASSERT_EQ(r.unique, (std::vector<std::int32_t>{1, 2, 3}));
    for (const std::int32_t a : r.unique) {
        expect_near(r.dens1[std::size_t(a - 1)], r.dens1ref[std::size_t(a - 1)], 1.0e-6, "dens1");
        expect_near(r.wens1[std::size_t(a - 1)], r.wens1ref[std::size_t(a - 1)], 1.0e-6, "wens1");
    }
    CphfSetup short_cycles = s;
    short_cycles.hess = "hess thre=10 rese=3";
    short_cycles.reference = false;
    const CphfRun rr = run(short_cycles);
    for (const std::int32_t a : rr.unique) {
        expect_near(rr.dens1[std::size_t(a - 1)], r.dens1ref[std::size_t(a - 1)], 5.0e-6, "dens1 rese=3");
        expect_near(rr.wens1[std::size_t(a - 1)], r.wens1ref[std::size_t(a - 1)], 5.0e-6, "wens1 rese=3");
    }
    for (const char* line : {"threshold for 1st-order density =  1.0000E-10",
                             "Using delta density in CPHF screening: ON  ",
                             "Using 1-particle density type screening ", "number of symmetry unique atoms =   3",
                             "cphf will be solved only once ", "  Solving the CPHF equations   1 time for   3 atoms",
                             "    Loose integral threshold =  1.0000E-08"})
        EXPECT_TRUE(has_line(r.report, line)) << line << "\n" << r.report;
    EXPECT_NE(r.report.find("     last iteration with full dens1   "), std::string::npos);
    EXPECT_NE(r.report.find("\nMaster CPU time for D1con +  D1 + W1  = "), std::string::npos);
}

// One table of options, each against the dense solve at thres 1e-10:
// passes, the plain iteration, short subspace cycles, screening from the
// start vectors, two-particle screening, no loose stage. An atom counts as
// converged when the smaller of its two measures (the trial vector, the
// Hessian block it contributes) is below thres, so its density may stop a
// few 1e-6 from the exact one while its Hessian terms are converged: 5e-6.
TEST(HessCphf, OptionsGiveTheSameDensities)
{
    CphfSetup base;
    base.hess = "hess thre=10 iter=2";
    base.reference = true;
    CphfRun want = run(base);
    want.dens1 = want.dens1ref;
    want.wens1 = want.wens1ref;
    struct Case {
        const char* name;
        std::string hess;
        Store store = Store::none;
        i64 free = 0;
        const char* line = nullptr;
    };
    const i64 ncf = want.ncf, ntri = ncf * (ncf + 1) / 2;
    // Room for two atoms but not three: 3 ncf^2 + 9 ntri + 2 (9 ntri + 16).
    const i64 two_atoms = 3 * ncf * ncf + 9 * ntri + 2 * (9 * ntri + 16) + 5;
    const std::vector<Case> cases{
        {"passes", "hess thre=10", Store::none, two_atoms, "cphf will be solved     2 times"},
        {"noac", "hess thre=10 noac iter=90", Store::none, 0, nullptr},
        {"rese=2", "hess thre=10 rese=2", Store::none, 0, nullptr},
        {"nodd", "hess thre=10 nodd", Store::none, 0, "Using delta density in CPHF screening: OFF "},
        {"scre=2", "hess thre=10 scre=2", Store::none, 0, "Using 2-particle density type screening "},
        {"thref1=thref2", "hess thre=10 thr2=10,10,10", Store::none, 0, "    Final integral threshold =  1.0000E-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CphfSetup s;
        s.hess = c.hess;
        s.store = c.store;
        s.cphf_free = c.free;
        const CphfRun got = run(s);
        expect_same(got, want, 5.0e-6, c.name);
        if (c.line != nullptr) {
            EXPECT_TRUE(has_line(got.report, c.line)) << c.line << "\n" << got.report;
        }
    }
}

// The C2v molecule solves its two unique atoms (oxygen and the first
// hydrogen) with symmetry on; they equal the run without symmetry (to the
// convergence margin of the options table).
TEST(HessCphf, SymmetricWaterSolvesItsUniqueAtoms)
{
    CphfSetup plain;
    plain.molecule = water_c2v;
    plain.hess = "hess thre=10";
    const CphfRun all = run(plain);
    CphfSetup sym = plain;
    sym.geom = "";
    const CphfRun unique = run(sym);
    ASSERT_EQ(unique.unique.size(), 2u);
    EXPECT_TRUE(has_line(unique.report, "number of symmetry unique atoms =   2"));
    for (const std::int32_t a : unique.unique) {
        expect_near(unique.dens1[std::size_t(a - 1)], all.dens1[std::size_t(a - 1)], 5.0e-6, "dens1 C2v");
        expect_near(unique.wens1[std::size_t(a - 1)], all.wens1[std::size_t(a - 1)], 5.0e-6, "wens1 C2v");
    }
}

// No iteration: the final step runs on the start vectors and says so; the
// run is marked unconverged, and no vector file is left behind.
TEST(HessCphf, NoIterationsEndsWithTheNotice)
{
    CphfSetup s;
    s.maxit = 0;
    const CphfRun r = run(s);
    EXPECT_FALSE(r.converged);
    EXPECT_TRUE(has_line(r.report, "--   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   --")) << r.report;
    EXPECT_TRUE(has_line(r.report, "--      maxiter =   0  threshold = 0.100000D-04         --")) << r.report;
    EXPECT_NE(r.report.find("\n  1      last iteration with full dens1   "), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("CPHF       Res-x"), std::string::npos);
}

} // namespace
