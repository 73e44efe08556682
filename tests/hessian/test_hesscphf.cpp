// The closed-shell Hessian CPHF of real hess runs: its first-order
// densities against a dense solve of the same equations (every orbital
// rotation at once, LAPACK) with G from the SCF's own Fock build, its
// energy-weighted densities against their closed form, and the same
// results whatever the options (passes, plain iteration, short subspace
// cycles, screening kinds, integral storage, symmetry).
#include "hess2e_harness.hpp"

#include "basis/shells.hpp"
#include "core/eigen.hpp"
#include "core/tapes.hpp"
#include "gradient/vcdint.hpp"
#include "jobfiles/derivfile.hpp"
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
    std::string report, control, log;
    bool converged = false;
    // VCD: per atom the coefficients of .pcoef, the dense tensors, and the
    // tensors of <job>.aat.
    std::vector<std::vector<double>> pcoef;
    std::vector<double> aat_dense, aat_file;
    std::vector<double> c;
    double d0_gap = 0.0; // largest |D0 - 2 C_occ C_occ^T|
};

struct CphfSetup {
    std::string geom = "symm=0";
    std::string molecule = water_c1;
    std::string hess = "hess";
    bool reference = false;
    Store store = Store::none;
    // Free words beyond the CPHF's reserve at the pass plan (0: the job's).
    i64 cphf_free = 0;
    // lcore := the memory pre-check's limit plus this (-1: not set).
    i64 precheck_slack = -1;
    // The iteration limit put in place of the card's (the card refuses 0).
    i64 maxit = -1;
    // Axial tensors from a made-up magnetic response; nogiao drops the
    // terms of gauge-including orbitals.
    bool vcd = false, nogiao = false;
};

using Mat = std::vector<double>;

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

// The tensors of the unique atoms from .pcoef, "c1_magn", S, C0 and the
// derivative integrals, each term as a dense sum.
void dense_tensors(const zam::HessRun& r, bool giao, CphfRun& out)
{
    const i64 n = r.ncf, no = out.nocc, nco = n * no;
    const Mat s = unpack(zam::work_span(zam::igetival("lsmat"), r.ntri), n);
    const std::span<const double> c0 = zam::work_span(zam::igetival("lvec"), nco);
    const std::span<const double> d0 = zam::work_span(zam::igetival("ldensi"), r.ntri);
    Mat b(std::size_t(3 * nco));
    zam::rea(b, 3 * nco, 2, "c1_magn");
    const zam::InxTable inx(zam::i4view(r.ictr, zam::inx_words * r.ncs));
    const zam::BasdatTable prim = zam::basdat_at(zam::igetival("ibas"), zam::igetival("nsh"));
    const zam::NucTable nuc = zam::nuctable(r.N);
    // sum_{mu,i} a(mu, i) [M b](mu, i).
    const auto tr = [&](const double* a, const double* m, const double* bb) {
        long double t = 0.0L;
        for (i64 i = 0; i < no; ++i)
            for (i64 mu = 0; mu < n; ++mu)
                for (i64 nu = 0; nu < n; ++nu)
                    t += (long double)a[i * n + mu] * m[nu * n + mu] * bb[i * n + nu];
        return double(t);
    };
    out.aat_dense.assign(std::size_t(9 * r.N), 0.0);
    Mat q(std::size_t(3 * n * n)), p(std::size_t(3 * n * n));
    zam::vcdint12(inx, prim, r.ncs, n, 2, 0, q);
    for (std::size_t h = 0; h < out.unique.size(); ++h) {
        const i64 atom = out.unique[h];
        const Mat& c1 = out.pcoef[std::size_t(atom - 1)];
        zam::vcdint12(inx, prim, r.ncs, n, 1, atom, p);
        std::array<double, 9> cc{};
        if (giao)
            zam::vcdint3x3(inx, prim, r.ncs, d0, atom, cc);
        const double z = nuc.charge(atom);
        const auto x = nuc.xyz(atom);
        const std::array<double, 9> nucl{0.0, z * x[2] / 4, -z * x[1] / 4, -z * x[2] / 4, 0.0,
                                         z * x[0] / 4, z * x[1] / 4, -z * x[0] / 4, 0.0};
        for (i64 col = 0; col < 3; ++col)
            for (i64 m = 0; m < 3; ++m) {
                double t = tr(c1.data() + col * nco, s.data(), b.data() + m * nco);
                t += tr(c0.data(), p.data() + col * n * n, b.data() + m * nco);
                if (giao)
                    t += -2.0 * tr(c1.data() + col * nco, q.data() + m * n * n, c0.data());
                t += cc[std::size_t(3 * col + m)] + nucl[std::size_t(3 * col + m)];
                out.aat_dense[std::size_t(9 * (atom - 1) + 3 * col + m)] = t;
            }
    }
}

CphfRun run(const CphfSetup& s)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << "geom=zam " + s.geom + "\n" + s.molecule + "basis=6-31g*\nscf thre=10\n" + s.hess + "\nstop\n";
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
        if (s.cphf_free > 0 || s.precheck_slack >= 0) {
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
            zam::setival("lcore", std::int32_t(s.precheck_slack >= 0
                                                   ? top + 21 * r.ntri + 6 * r.ncf + s.precheck_slack
                                                   : top + 1'000'000 + s.cphf_free));
        }
        if (s.maxit >= 0)
            zam::setival("maxit", std::int32_t(s.maxit));
        if (s.vcd) {
            // A made-up magnetic response of the occupied orbitals.
            const i64 nco = r.ncf * out.nocc;
            std::vector<double> b(std::size_t(3 * nco));
            for (i64 k = 0; k < 3 * nco; ++k)
                b[std::size_t(k)] = std::sin(0.37 * double(k) + 0.11) * 0.3;
            zam::wri(b, 3 * nco, 2, 0, "c1_magn");
            zam::setival("nogiao", s.nogiao ? 1 : 0);
        }
        // The references first, with the integral state the builders
        // before the solver leave.
        if (s.reference)
            dense_references(r, out);
        out.converged = built.hesscphf(r);
        zam::setival("lcore", lcore);
        out.dens1.assign(std::size_t(r.N), {});
        out.wens1.assign(std::size_t(r.N), {});
        for (const std::int32_t a : r.unique) {
            out.dens1[std::size_t(a - 1)] = read_record(63, a, r.ntri);
            out.wens1[std::size_t(a - 1)] = read_record(64, a, r.ntri);
        }
        if (s.vcd) {
            const i64 nco = r.ncf * out.nocc;
            const std::span<const double> c = zam::work_span(zam::igetival("lvec"), r.ncf * r.ncf);
            out.c.assign(c.begin(), c.end());
            {
                const std::span<const double> d0 = zam::work_span(zam::igetival("ldensi"), r.ntri);
                double worst = 0.0;
                for (i64 p = 0; p < r.ncf; ++p)
                    for (i64 q = 0; q <= p; ++q) {
                        double v = 0.0;
                        for (i64 i = 0; i < out.nocc; ++i)
                            v += 2.0 * c[std::size_t(i * r.ncf + p)] * c[std::size_t(i * r.ncf + q)];
                        worst = std::max(worst, std::fabs(v - d0[std::size_t(p * (p + 1) / 2 + q)]));
                    }
                out.d0_gap = worst;
            }
            out.pcoef.assign(std::size_t(r.N), {});
            // One pass: pass position h is unique atom h.
            if (s.cphf_free == 0) {
                for (std::size_t h = 0; h < out.unique.size(); ++h) {
                    std::vector<double> rec(std::size_t(3 * nco));
                    zam::rddirect(79, i64(h + 1), 3 * nco, rec);
                    out.pcoef[std::size_t(out.unique[h] - 1)] = rec;
                }
                dense_tensors(r, !s.nogiao, out);
            }
            std::vector<double> a(std::size_t(9 * r.N));
            bool found = false;
            zam::RdAAT(3 * r.N, a, found);
            EXPECT_TRUE(found);
            // a(3(atom-1)+j, i) = T(i, j, atom), a by columns of 3N.
            out.aat_file.assign(std::size_t(9 * r.N), 0.0);
            for (i64 atom = 1; atom <= r.N; ++atom)
                for (i64 j = 1; j <= 3; ++j)
                    for (i64 i = 1; i <= 3; ++i)
                        out.aat_file[std::size_t(9 * (atom - 1) + 3 * (j - 1) + i - 1)] =
                            a[std::size_t(3 * (atom - 1) + j - 1 + 3 * r.N * (i - 1))];
        }
        return out.converged;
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
            if (s.vcd)
                zam::setival("vcd", 1);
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
    zam::io::flush_unit(zam::igetival("icond"));
    out.report = zamtest::slurp(dir / "h.out");
    if (fs::exists(dir / "h.control"))
        out.control = zamtest::slurp(dir / "h.control");
    if (fs::exists(dir / "h.log"))
        out.log = zamtest::slurp(dir / "h.log");
    ftcdeck::finish();
    steps = built;
    return out;
}

void expect_same(const CphfRun& got, const CphfRun& want, double tol_d, double tol_w, const std::string& what)
{
    ASSERT_EQ(got.unique, want.unique) << what;
    for (const std::int32_t a : want.unique) {
        expect_near(got.dens1[std::size_t(a - 1)], want.dens1[std::size_t(a - 1)], tol_d, what + " dens1");
        expect_near(got.wens1[std::size_t(a - 1)], want.wens1[std::size_t(a - 1)], tol_w, what + " wens1");
    }
}

bool has_line(const std::string& report, const std::string& line)
{
    return report.find("\n" + line + "\n") != std::string::npos;
}

// Water 6-31G* without symmetry at thres 1e-10: every atom's D1 and W1
// against the dense solve and the closed form. With the default integral
// thresholds the first iterations build with 1e-8, whose error the
// subspace keeps: a few 1e-8. With the final threshold 1e-10 throughout the
// densities agree to 1e-9, with short subspace cycles too (the restarts
// build their corrections with the precision of the first builds). (A subspace
// step that stopped taking updates below 1e-7 left 6e-7; a restart that
// made the estimate the new base solved another equation: 1e-4.)
TEST(HessCphf, DensitiesMatchTheDenseSolve)
{
    CphfSetup s;
    s.hess = "hess thre=10";
    s.reference = true;
    const CphfRun r = run(s);
    ASSERT_EQ(r.unique, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(r.converged);
    for (const std::int32_t a : r.unique) {
        expect_near(r.dens1[std::size_t(a - 1)], r.dens1ref[std::size_t(a - 1)], 3.0e-8, "dens1");
        expect_near(r.wens1[std::size_t(a - 1)], r.wens1ref[std::size_t(a - 1)], 1.0e-7, "wens1");
    }
    for (const char* line : {"threshold for 1st-order density =  1.0000E-10",
                             "Using delta density in CPHF screening: ON  ",
                             "Using 1-particle density type screening ", "number of symmetry unique atoms =   3",
                             "cphf will be solved only once ", "  Solving the CPHF equations   1 time for   3 atoms",
                             "    Loose integral threshold =  1.0000E-08"})
        EXPECT_TRUE(has_line(r.report, line)) << line << "\n" << r.report;
    EXPECT_NE(r.report.find("     last iteration with full dens1   "), std::string::npos);
    EXPECT_NE(r.report.find("\nMaster CPU time for D1con +  D1 + W1  = "), std::string::npos);
    // The same equations (the SCF, the derivative Fock matrices at thref1)
    // with the final integral threshold from the first iteration on. A
    // restart after every iteration would be the plain iteration, whose
    // convergence measure (the update made orthogonal to the base) misses
    // what stays along the base (2e-7 here, 2.5e-3 for the NH2 radical):
    // cycles run two iterations at least.
    const struct {
        const char* name;
        const char* hess;
        double tol_d, tol_w;
    } tight[] = {{"final threshold", "hess thre=10 thr2=10,10,10", 3.0e-9, 1.0e-8},
                 {"rese=3", "hess thre=10 thr2=10,10,10 rese=3", 3.0e-9, 1.0e-8},
                 {"rese=1", "hess thre=10 thr2=10,10,10 rese=1 iter=60", 3.0e-9, 1.0e-8}};
    for (const auto& c : tight) {
        SCOPED_TRACE(c.name);
        CphfSetup t;
        t.hess = c.hess;
        const CphfRun rt = run(t);
        EXPECT_TRUE(rt.converged);
        for (const std::int32_t a : rt.unique) {
            expect_near(rt.dens1[std::size_t(a - 1)], r.dens1ref[std::size_t(a - 1)], c.tol_d, c.name);
            expect_near(rt.wens1[std::size_t(a - 1)], r.wens1ref[std::size_t(a - 1)], c.tol_w, c.name);
        }
    }
}

// One table of options, each against the dense solve at thres 1e-10:
// passes, the plain iteration, short subspace cycles, screening from the
// start vectors, two-particle screening, no loose stage, stored integrals.
// The loose integral stage leaves a few 1e-8 in D1 (1e-7), which W1 takes
// up with the first-order Fock matrix of the last estimate (3e-7).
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
        {"in core", "hess thre=10", Store::core, 0, "Integral calculation is semi-direct with core storage"},
        {"on disk", "hess thre=10", Store::disk, 0, "Integral calculation is semi-direct with disk storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CphfSetup s;
        s.hess = c.hess;
        s.store = c.store;
        s.cphf_free = c.free;
        const CphfRun got = run(s);
        expect_same(got, want, 1.0e-7, 3.0e-7, c.name);
        if (c.line != nullptr) {
            EXPECT_TRUE(has_line(got.report, c.line)) << c.line << "\n" << got.report;
        }
    }
}

// The C2v molecule solves its two unique atoms (oxygen and the first
// hydrogen) with symmetry on; they equal the run without symmetry (to the
// margin the loose integral stage leaves).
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
        expect_near(unique.dens1[std::size_t(a - 1)], all.dens1[std::size_t(a - 1)], 1.0e-7, "dens1 C2v");
        expect_near(unique.wens1[std::size_t(a - 1)], all.wens1[std::size_t(a - 1)], 3.0e-7, "wens1 C2v");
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
    // The Hessian of these densities is marked approximate, and the log
    // says why.
    EXPECT_NE(r.control.find("$hessqual      0"), std::string::npos) << r.control;
    EXPECT_NE(r.log.find("the CPHF did not converge"), std::string::npos) << r.log;
}

} // namespace

namespace {

// VCD (a made-up "c1_magn" record): the first-order coefficients left in
// .pcoef give the first-order densities, 2 (C1 C_occ^T + C_occ C1^T) = D1;
// the tensors of <job>.aat
// equal the dense sums of their terms, with and without the terms of
// gauge-including orbitals; prin=2 prints every term; two passes keep the
// tensors of the first.
TEST(HessCphf, AxialTensorsFromTheFirstOrderCoefficients)
{
    for (const bool nogiao : {false, true}) {
        SCOPED_TRACE(nogiao ? "nogiao" : "giao");
        CphfSetup s;
        s.hess = "hess prin=2";
        s.vcd = true;
        s.nogiao = nogiao;
        const CphfRun r = run(s);
        const i64 n = r.ncf, no = r.nocc, nco = n * no;
        for (const std::int32_t atom : r.unique) {
            const std::vector<double>& c1 = r.pcoef[std::size_t(atom - 1)];
            ASSERT_EQ(i64(c1.size()), 3 * nco);
            std::vector<double> d1;
            for (i64 k = 0; k < 3; ++k) {
                Mat x(std::size_t(n * n), 0.0);
                for (i64 i = 0; i < no; ++i)
                    for (i64 q = 0; q < n; ++q)
                        for (i64 p = 0; p < n; ++p)
                            x[std::size_t(q * n + p)] += 2.0 * (c1[std::size_t(k * nco + i * n + p)] *
                                                                    r.c[std::size_t(i * n + q)] +
                                                                r.c[std::size_t(i * n + p)] *
                                                                    c1[std::size_t(k * nco + i * n + q)]);
                const Mat xp = pack(x, n);
                d1.insert(d1.end(), xp.begin(), xp.end());
            }
            // The start vectors take -D0 S1 D0 / 2 with the SCF's density,
            // the coefficients -D0 S1 C_occ / 4: they agree as far as D0 is
            // 2 C_occ C_occ^T (the test's SCF converges far enough for 1e-12).
            std::printf("D0 - 2 C C^T: %.3e\n", r.d0_gap);
            expect_near(d1, r.dens1[std::size_t(atom - 1)], 1.0e-10 + 0.5 * r.d0_gap, "2 (C1 C^T + C C1^T)");
        }
        expect_near(r.aat_file, r.aat_dense, 1.0e-12, "tensors");
        for (const char* label : {"CmCx  1", "CmC  1", "nucl  1", "Atomic Axial Tensor for atom  1"})
            EXPECT_NE(r.report.find(std::string("\n") + label + "\n"), std::string::npos) << label;
        EXPECT_EQ(r.report.find("\nCCx  1\n") == std::string::npos, nogiao);
        EXPECT_EQ(r.report.find("\nCC  1\n") == std::string::npos, nogiao);
        if (!nogiao) {
            CphfSetup two = s;
            two.hess = "hess";
            two.cphf_free = 3 * n * n + 9 * (n * (n + 1) / 2) + 2 * (9 * (n * (n + 1) / 2) + 16) + 5;
            const CphfRun p = run(two);
            EXPECT_TRUE(has_line(p.report, "cphf will be solved     2 times"));
            expect_near(p.aat_file, r.aat_file, 1.0e-7, "tensors of two passes");
        }
    }
}

} // namespace

namespace {

// Memory: the pre-check fails at its limit (fatal, status 1, both numbers
// in full); one word above it the pass plan finds no room for one atom and
// ends through the fatal report with the memory checks' status 9 (not a
// normal stop with status 0).
TEST(HessCphfDeathTest, MemoryLimits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CphfSetup s;
    s.precheck_slack = 0;
    EXPECT_EXIT(run(s), testing::ExitedWithCode(1), "Memory: needed and available ");
    s.precheck_slack = 1;
    EXPECT_EXIT(run(s), testing::ExitedWithCode(9), "");
}

} // namespace
