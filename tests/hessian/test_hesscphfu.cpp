// The open-shell Hessian CPHF of real hess runs (UHF): its alpha and beta
// first-order densities against a dense solve of the coupled alpha-beta
// equations (every orbital rotation of both spins at once, LAPACK) with G
// from the SCF's own open-shell Fock build, and against central
// differences of the SCF densities at displaced geometries; its
// energy-weighted density against the closed form; a UHF singlet against
// the closed-shell solver; passes against one pass; the options.
#include "hess2e_harness.hpp"

#include "core/eigen.hpp"
#include "core/lapack.hpp"
#include "core/tapes.hpp"
#include "cphf/hesscphf.hpp"
#include "cphf/orbalg.hpp"

#include <gtest/gtest.h>

namespace {

using namespace hess2etest;
using Mat = std::vector<double>;

enum class Store { none, core, disk };

struct UhfSetup {
    std::string geom = "symm=0 noor mult=2";
    std::string molecule;
    std::string basis = "6-31g*";
    std::string guess; // a gues card before scf, when not empty
    std::string scf = "scf";
    std::string hess = "hess thre=10";
    bool reference = false;
    Store store = Store::none;
    i64 cphf_free = 0; // free words beyond the solver's reserve at the pass plan (0: the job's)
    i64 maxit = -1;    // the iteration limit put in place of the card's
    // Further hess cards on the same SCF: their text (s.hess when empty or
    // missing) and room at the pass plan (as cphf_free; 0 when missing).
    std::vector<std::string> repeat_hess;
    std::vector<i64> repeat_free;
    std::size_t repeats() const { return std::max(repeat_hess.size(), repeat_free.size()); }
    std::string repeat_card(std::size_t k) const
    {
        return k < repeat_hess.size() && !repeat_hess[k].empty() ? repeat_hess[k] : hess;
    }
    i64 repeat_room(std::size_t k) const { return k < repeat_free.size() ? repeat_free[k] : 0; }
};

struct UhfRun {
    i64 N = 0, ncf = 0, ntri = 0;
    bool rhf = false;
    std::vector<std::int32_t> unique;
    // Per atom (index atom - 1): .dens1, .dens1B, .wens1 and the references.
    std::vector<Mat> dens1, dens1B, wens1, ref_a, ref_b, ref_w, over1;
    // Per null vector of the orbital Hessian: its D1 alpha, D1 beta and W1.
    std::vector<std::array<Mat, 3>> null_modes;
    Mat brill8, fdb; // .brill record 3 natb + 2 of the last pass, Fb Db
    Mat screen, screen_want; // .screen record 2, and the shell-pair maxima of |a| + |b| of .dcon1(B)
    std::string report;
    std::vector<std::string> files_left; // vector files in the scratch directory
    bool converged = false;
    std::vector<UhfRun> repeats; // the further hess cards
};

// The spin data the Hessian module published.
struct SpinRef {
    i64 no = 0;
    Mat c, e, d, f; // d, f full n x n
};

SpinRef spin_data(const char* vec, const char* val, const char* dens, const char* fock, const char* nocc, i64 n)
{
    SpinRef s;
    const std::span<const double> c = zam::work_span(zam::igetival(vec), n * n);
    const std::span<const double> e = zam::work_span(zam::igetival(val), n);
    s.c.assign(c.begin(), c.end());
    s.e.assign(e.begin(), e.end());
    s.d = unpack(zam::work_span(zam::igetival(dens), n * (n + 1) / 2), n);
    s.f = unpack(zam::work_span(zam::igetival(fock), n * (n + 1) / 2), n);
    s.no = zam::igetival(nocc);
    return s;
}

// Dense references of the unique atoms: per spin x_s = D1con_s + R_s(u_s)
// with (1 - M) u = b over the occupied-virtual pairs of both spins, M and b
// from Ga = J[Da + Db] - K[Da], Gb likewise, of the SCF's Fock build at a
// tight threshold; W1 = sum_s [D1s Fs Ds + Ds Fs D1s + Ds (F1s + Gs) Ds].
void dense_references(const zam::HessRun& r, UhfRun& out)
{
    const i64 n = r.ncf, nt = r.ntri;
    Frozen z{r.ictr, r.N, n, r.ncs, false, {}, {}, {}};
    const std::int32_t nsym = zam::igetival("nsym");
    zam::setival("nsym", 0);
    zam::basdim().nsym = 0;
    const std::array<SpinRef, 2> sp{spin_data("lvec", "lval", "ldensi", "lfock0", "nocc", n),
                                    spin_data("lvecB", "lvalB", "ldensB", "lfock0B", "noccB", n)};
    const std::array<i64, 2> dims{sp[0].no * (n - sp[0].no), sp[1].no * (n - sp[1].no)};
    const i64 dim = dims[0] + dims[1];
    // G of a pair of packed first-order densities: Ga then Gb.
    const auto G = [&](const Mat& da, const Mat& db) {
        z.Da = da;
        z.Db = db;
        z.Dc = da;
        for (i64 q = 0; q < nt; ++q)
            z.Dc[std::size_t(q)] += db[std::size_t(q)];
        return z.fock();
    };
    const auto rotation = [&](const SpinRef& s, const double* u) {
        const i64 no = s.no, nv = n - no;
        Mat x(std::size_t(n * n), 0.0);
        for (i64 i = 0; i < no; ++i)
            for (i64 a = 0; a < nv; ++a) {
                const double v = u[a * no + i];
                if (v == 0.0)
                    continue;
                for (i64 q = 0; q < n; ++q)
                    for (i64 p = 0; p < n; ++p)
                        x[std::size_t(q * n + p)] += v * s.c[std::size_t((no + a) * n + p)] * s.c[std::size_t(i * n + q)];
            }
        Mat sym(x);
        for (i64 q = 0; q < n; ++q)
            for (i64 p = 0; p < n; ++p)
                sym[std::size_t(q * n + p)] += x[std::size_t(p * n + q)];
        return pack(sym, n);
    };
    const auto project = [&](const SpinRef& s, const double* gp, double* u) {
        const Mat g = unpack(std::span<const double>(gp, std::size_t(nt)), n);
        const i64 no = s.no, nv = n - no;
        for (i64 i = 0; i < no; ++i)
            for (i64 a = 0; a < nv; ++a) {
                double acc = 0.0;
                for (i64 q = 0; q < n; ++q)
                    for (i64 p = 0; p < n; ++p)
                        acc += s.c[std::size_t(i * n + p)] * g[std::size_t(q * n + p)] * s.c[std::size_t((no + a) * n + q)];
                u[a * no + i] = acc / (s.e[std::size_t(i)] - s.e[std::size_t(no + a)]);
            }
    };
    // L(u) = project(G(rotation(u))) over both spins.
    const auto response = [&](const Mat& da, const Mat& db) {
        const Mat g = G(da, db);
        Mat u(static_cast<std::size_t>(dim));
        project(sp[0], g.data(), u.data());
        project(sp[1], g.data() + nt, u.data() + dims[0]);
        return u;
    };
    // Delta (1 - M) with Delta = e_a - e_i is the symmetric orbital
    // Hessian of both spins. A degenerate state (the hole of OH may turn
    // about the axis) makes it singular: the equations then fix the
    // densities only outside its null space, where the iterations stay, so
    // the reference drops eigenvalues below 1e-8 of the largest.
    std::vector<double> delta(static_cast<std::size_t>(dim));
    for (std::size_t s = 0, o = 0; s < 2; o += std::size_t(dims[s]), ++s)
        for (i64 i = 0; i < sp[s].no; ++i)
            for (i64 a = 0; a < n - sp[s].no; ++a)
                delta[o + std::size_t(a * sp[s].no + i)] = sp[s].e[std::size_t(sp[s].no + a)] - sp[s].e[std::size_t(i)];
    Mat m(std::size_t(dim * dim));
    for (i64 j = 0; j < dim; ++j) {
        Mat unit(std::size_t(dim), 0.0);
        unit[std::size_t(j)] = 1.0;
        const Mat col = response(rotation(sp[0], unit.data()), rotation(sp[1], unit.data() + dims[0]));
        for (i64 i = 0; i < dim; ++i)
            m[std::size_t(j * dim + i)] = delta[std::size_t(i)] * ((i == j ? 1.0 : 0.0) - col[std::size_t(i)]);
    }
    for (i64 j = 0; j < dim; ++j)
        for (i64 i = 0; i < j; ++i) {
            const double v = 0.5 * (m[std::size_t(j * dim + i)] + m[std::size_t(i * dim + j)]);
            m[std::size_t(j * dim + i)] = m[std::size_t(i * dim + j)] = v;
        }
    std::vector<double> lambda(static_cast<std::size_t>(dim)), work(std::size_t(64 * dim));
    ASSERT_EQ(zam::la::dsyev('V', 'U', zam::la::Int(dim), m.data(), zam::la::Int(dim), lambda.data(), work.data(),
                             zam::la::Int(work.size())),
              0);
    const double cut = 1.0e-8 * std::max(std::abs(lambda.front()), std::abs(lambda.back()));
    std::printf("orbital Hessian eigenvalues: smallest %.3e, largest %.3e\n", lambda.front(), lambda.back());
    const auto solve = [&](const Mat& b) {
        Mat u(std::size_t(dim), 0.0);
        for (i64 q = 0; q < dim; ++q) {
            if (std::abs(lambda[std::size_t(q)]) <= cut)
                continue;
            double t = 0.0;
            for (i64 i = 0; i < dim; ++i)
                t += m[std::size_t(q * dim + i)] * delta[std::size_t(i)] * b[std::size_t(i)];
            t /= lambda[std::size_t(q)];
            for (i64 i = 0; i < dim; ++i)
                u[std::size_t(i)] += t * m[std::size_t(q * dim + i)];
        }
        return u;
    };
    // What a turn along a null vector does to D1 of both spins and to W1: the
    // equations leave its amount open, so the comparison takes it out.
    for (i64 q = 0; q < dim; ++q) {
        if (std::abs(lambda[std::size_t(q)]) > cut)
            continue;
        const double* v = m.data() + q * dim;
        std::array<Mat, 2> p{rotation(sp[0], v), rotation(sp[1], v + dims[0])};
        const Mat g = G(p[0], p[1]);
        Mat w(std::size_t(n * n), 0.0);
        for (std::size_t s = 0; s < 2; ++s) {
            const Mat a = mul(mul(unpack(p[s], n), sp[s].f, n), sp[s].d, n);
            const Mat gs(g.begin() + i64(s) * nt, g.begin() + (i64(s) + 1) * nt);
            const Mat b = mul(mul(sp[s].d, unpack(gs, n), n), sp[s].d, n);
            for (i64 c = 0; c < n; ++c)
                for (i64 e = 0; e < n; ++e)
                    w[std::size_t(c * n + e)] += a[std::size_t(c * n + e)] + a[std::size_t(e * n + c)] + b[std::size_t(c * n + e)];
        }
        out.null_modes.push_back({p[0], p[1], pack(w, n)});
    }
    out.ref_a.assign(std::size_t(r.N), {});
    out.ref_b.assign(std::size_t(r.N), {});
    out.ref_w.assign(std::size_t(r.N), {});
    for (const std::int32_t atom : out.unique) {
        const Mat s1 = read_record(62, atom, nt);
        std::array<Mat, 2> f1{read_record(61, atom, nt), read_record(71, atom, nt)}, d1con;
        for (std::size_t s = 0; s < 2; ++s) {
            d1con[s].resize(std::size_t(3 * nt));
            zam::dens1xyz(false, n, nt, sp[s].no, sp[s].c, sp[s].e, pack(sp[s].d, n), f1[s], s1, d1con[s], false, {});
        }
        for (i64 k = 0; k < 3; ++k) {
            std::array<Mat, 2> con;
            for (std::size_t s = 0; s < 2; ++s)
                con[s].assign(d1con[s].begin() + k * nt, d1con[s].begin() + (k + 1) * nt);
            const Mat u = solve(response(con[0], con[1]));
            std::array<Mat, 2> dk{rotation(sp[0], u.data()), rotation(sp[1], u.data() + dims[0])};
            for (std::size_t s = 0; s < 2; ++s)
                for (i64 q = 0; q < nt; ++q)
                    dk[s][std::size_t(q)] += con[s][std::size_t(q)];
            const Mat g = G(dk[0], dk[1]);
            Mat w(std::size_t(n * n), 0.0);
            for (std::size_t s = 0; s < 2; ++s) {
                Mat f1k(f1[s].begin() + k * nt, f1[s].begin() + (k + 1) * nt);
                for (i64 q = 0; q < nt; ++q)
                    f1k[std::size_t(q)] += g[std::size_t(i64(s) * nt + q)];
                const Mat a = mul(mul(unpack(dk[s], n), sp[s].f, n), sp[s].d, n);
                const Mat b = mul(mul(sp[s].d, unpack(f1k, n), n), sp[s].d, n);
                for (i64 q = 0; q < n; ++q)
                    for (i64 p = 0; p < n; ++p)
                        w[std::size_t(q * n + p)] +=
                            a[std::size_t(q * n + p)] + a[std::size_t(p * n + q)] + b[std::size_t(q * n + p)];
            }
            const Mat wp = pack(w, n);
            auto& ra = out.ref_a[std::size_t(atom - 1)];
            auto& rb = out.ref_b[std::size_t(atom - 1)];
            auto& rw = out.ref_w[std::size_t(atom - 1)];
            ra.insert(ra.end(), dk[0].begin(), dk[0].end());
            rb.insert(rb.end(), dk[1].begin(), dk[1].end());
            rw.insert(rw.end(), wp.begin(), wp.end());
        }
    }
    zam::setival("nsym", nsym);
    zam::basdim().nsym = nsym;
}

std::string deck_text(const UhfSetup& s)
{
    std::string t = "geom=zam " + s.geom + "\n" + s.molecule + "basis=" + s.basis + "\n";
    if (!s.guess.empty())
        t += s.guess + "\n";
    t += s.scf + "\n";
    t += s.hess + "\n";
    for (std::size_t k = 0; k < s.repeats(); ++k)
        t += s.repeat_card(k) + "\n";
    return t + "stop\n";
}

UhfRun run(const UhfSetup& s)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << deck_text(s);
    UhfRun out;
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    const auto nothing = [](const zam::HessRun&) {};
    steps.hess2e2 = nothing;
    std::size_t card = 0;
    std::vector<std::pair<std::uintmax_t, std::uintmax_t>> slices;
    out.repeats.resize(s.repeats());
    steps.hesscphf = [&](const zam::HessRun& r) {
        UhfRun& cur = card == 0 ? out : out.repeats[card - 1];
        const i64 free = card == 0 ? s.cphf_free : s.repeat_room(card - 1);
        zam::io::flush_unit(6);
        const std::uintmax_t start = fs::file_size(dir / "h.out");
        cur.N = r.N;
        cur.ncf = r.ncf;
        cur.ntri = r.ntri;
        cur.rhf = r.rhf;
        cur.unique.assign(r.unique.begin(), r.unique.end());
        const std::int32_t lcore = zam::igetival("lcore");
        if (free > 0) {
            // The first free word as the pass plan will find it: after the
            // solver's integral task and its mass block.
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
            zam::setival("lcore", std::int32_t(top + 1'000'000 + free));
        }
        if (s.maxit >= 0)
            zam::setival("maxit", std::int32_t(s.maxit));
        if (s.reference && card == 0)
            dense_references(r, out);
        cur.converged = built.hesscphf(r);
        zam::setival("lcore", lcore);
        cur.dens1.assign(std::size_t(r.N), {});
        cur.dens1B.assign(std::size_t(r.N), {});
        cur.wens1.assign(std::size_t(r.N), {});
        for (const std::int32_t a : r.unique) {
            cur.dens1[std::size_t(a - 1)] = read_record(63, a, r.ntri);
            if (!r.rhf)
                cur.dens1B[std::size_t(a - 1)] = read_record(73, a, r.ntri);
            cur.wens1[std::size_t(a - 1)] = read_record(64, a, r.ntri);
            cur.over1.resize(std::size_t(r.N));
            cur.over1[std::size_t(a - 1)] = read_record(62, a, r.ntri);
        }
        if (!r.rhf) {
            const i64 n = r.ncf;
            const Mat fb = unpack(zam::work_span(zam::igetival("lfock0B"), r.ntri), n);
            const Mat db = unpack(zam::work_span(zam::igetival("ldensB"), r.ntri), n);
            cur.fdb = mul(fb, db, n);
            // The last pass's atoms: the solver's plan as the report has it.
            const i64 nu = i64(r.unique.size());
            i64 last = nu;
            if (free > 0) {
                const i64 nt = r.ntri;
                i64 natb = std::min<i64>(nu, (free - 3 * n * n - 11 * nt) / (15 * nt + 18 * std::min<i64>(nu, 50) + 13));
                const i64 nfull = nu / natb, npass = nfull + (nu % natb != 0 ? 1 : 0);
                natb = nu / npass + (nu % npass != 0 ? 1 : 0);
                last = nu - (npass - 1) * natb;
            }
            cur.brill8.resize(std::size_t(n * n));
            zam::rddirect(60, 3 * last + 2, n * n, cur.brill8);
        }
        if (s.hess.find("nodd") != std::string::npos) {
            // One pass: the start vectors of every atom are still on file.
            const i64 nt = r.ntri, nu = i64(r.unique.size());
            Mat m(std::size_t(nt), 0.0);
            for (i64 k = 1; k <= nu; ++k) {
                const Mat a = read_record(65, k, nt), b = read_record(75, k, nt);
                for (i64 q = 0; q < 3 * nt; ++q)
                    m[std::size_t(q % nt)] =
                        std::max(m[std::size_t(q % nt)], std::fabs(a[std::size_t(q)]) + std::fabs(b[std::size_t(q)]));
            }
            const zam::InxTable inx(zam::i4view(r.ictr, zam::inx_words * r.ncs));
            cur.screen_want.assign(std::size_t(r.ncs * r.ncs), 0.0);
            for (i64 I = 1; I <= r.ncs; ++I)
                for (i64 J = 1; J <= r.ncs; ++J)
                    for (i64 p = inx.get(I, 11) + 1; p <= inx.get(I, 10); ++p)
                        for (i64 q = inx.get(J, 11) + 1; q <= inx.get(J, 10); ++q) {
                            const i64 hi = std::max(p, q), lo = std::min(p, q);
                            double& t = cur.screen_want[std::size_t((J - 1) * r.ncs + I - 1)];
                            t = std::max(t, m[std::size_t(hi * (hi - 1) / 2 + lo - 1)]);
                        }
            cur.screen.resize(std::size_t(r.ncs * r.ncs));
            zam::rddirect(69, 2, r.ncs * r.ncs, cur.screen);
        }
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            if (ext.rfind(".rl", 0) == 0 || ext.rfind(".ro", 0) == 0)
                cur.files_left.push_back(e.path().filename().string());
        }
        zam::io::flush_unit(6);
        slices.emplace_back(start, fs::file_size(dir / "h.out"));
        ++card;
        return cur.converged;
    };
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    // cc-pVDZ of the SCF tests' library.
    ::setenv("ZAM_BASDIR",
             ((fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data").lexically_normal().string() + "/").c_str(), 1);
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::scf_status().scfnconv = 1;
            zam::run_card(zam::Card::scf);
            EXPECT_EQ(zam::scf_status().scfnconv, 0);
            return true;
        }
        if (word == "gues") {
            zam::run_card(zam::Card::gues);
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
    // Each further hess card's own part of the report.
    for (std::size_t k = 1; k < slices.size() && k <= out.repeats.size(); ++k)
        out.repeats[k - 1].report =
            out.report.substr(std::size_t(slices[k].first), std::size_t(slices[k].second - slices[k].first));
    ftcdeck::finish();
    ::unsetenv("ZAM_BASDIR");
    steps = built;
    return out;
}

bool has_line(const std::string& report, const std::string& line)
{
    return report.find("\n" + line + "\n") != std::string::npos;
}

const std::string hydroxyl = "O 0.0 0.0 0.0\nH 0.05 0.3 0.97\n\n";
const std::string amidogen = "N 0.0 0.0 0.0\nH 0.0 0.8 0.62\nH 0.07 -0.79 0.64\n\n";
const std::string methylene = "C 0.0 0.0 0.0\nH 0.0 0.99 0.35\nH 0.05 -0.98 0.37\n\n";

// Takes out of the solver's D1 and W1 the part of their difference from the
// reference that lies along the null modes (least squares over all three
// records of one perturbation at once), whose amount rounding decides.
void drop_null_modes(UhfRun& r)
{
    if (r.null_modes.empty())
        return;
    const std::size_t nt = r.null_modes.front()[0].size();
    // Orthonormal basis of the concatenated patterns.
    std::vector<Mat> basis;
    for (const auto& mode : r.null_modes) {
        Mat v;
        for (const Mat& part : mode)
            v.insert(v.end(), part.begin(), part.end());
        for (const Mat& b : basis) {
            double t = 0.0;
            for (std::size_t i = 0; i < v.size(); ++i)
                t += b[i] * v[i];
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] -= t * b[i];
        }
        double norm = 0.0;
        for (const double x : v)
            norm += x * x;
        if (norm < 1e-20)
            continue;
        for (double& x : v)
            x /= std::sqrt(norm);
        basis.push_back(std::move(v));
    }
    for (const std::int32_t atom : r.unique) {
        const std::size_t i = std::size_t(atom - 1);
        std::array<Mat*, 3> got{&r.dens1[i], &r.dens1B[i], &r.wens1[i]};
        std::array<const Mat*, 3> want{&r.ref_a[i], &r.ref_b[i], &r.ref_w[i]};
        for (std::size_t k = 0; k < 3; ++k)
            for (const Mat& b : basis) {
                double t = 0.0;
                for (std::size_t s = 0; s < 3; ++s)
                    for (std::size_t q = 0; q < nt; ++q)
                        t += b[s * nt + q] * ((*got[s])[k * nt + q] - (*want[s])[k * nt + q]);
                for (std::size_t s = 0; s < 3; ++s)
                    for (std::size_t q = 0; q < nt; ++q)
                        (*got[s])[k * nt + q] -= t * b[s * nt + q];
            }
    }
}

// Every atom's D1 of both spins and W1 against the dense solve of the
// coupled alpha-beta equations: OH (doublet, cc-pVDZ), NH2 (doublet) and
// CH2 (triplet, 6-31G*), all without symmetry. With the default integral
// thresholds the first builds use 1e-8, whose error the subspace keeps (a
// few 1e-7); with the final threshold throughout what is left comes from
// the convergence test, which stops an atom when the smaller of its two
// measures is below thres (a few 1e-8; OH, with its near-null mode, the
// most).
TEST(HessCphfU, DensitiesMatchTheDenseSolve)
{
    struct Case {
        const char* name;
        std::string molecule, basis, mult;
        double tight; // the margin with the final integral threshold throughout
    };
    for (const Case& c : {Case{"OH", hydroxyl, "cc-pvdz", "mult=2", 2.0e-7},
                          Case{"NH2", amidogen, "6-31g*", "mult=2", 1.0e-7},
                          Case{"CH2", methylene, "6-31g*", "mult=3", 3.0e-8}}) {
        SCOPED_TRACE(c.name);
        UhfSetup s;
        s.geom = "symm=0 noor " + c.mult;
        s.molecule = c.molecule;
        s.basis = c.basis;
        // OH's near-null mode turns an SCF converged only to the default
        // threshold into D1 differences of a few 1e-6 between solutions
        // equally well converged: the comparison needs the SCF as tight as
        // it compares.
        s.scf = "scf thre=10";
        s.reference = true;
        s.repeat_hess = {"hess thre=10 thr2=10,10,10"};
        const UhfRun r = run(s);
        ASSERT_FALSE(r.rhf);
        ASSERT_EQ(i64(r.unique.size()), r.N);
        EXPECT_TRUE(r.converged);
        UhfRun cmp = r;
        drop_null_modes(cmp);
        for (const std::int32_t a : r.unique) {
            const std::size_t i = std::size_t(a - 1);
            expect_near(cmp.dens1[i], r.ref_a[i], 1.0e-6, std::string(c.name) + " dens1");
            expect_near(cmp.dens1B[i], r.ref_b[i], 1.0e-6, std::string(c.name) + " dens1B");
            expect_near(cmp.wens1[i], r.ref_w[i], 1.0e-6, std::string(c.name) + " wens1");
        }
        EXPECT_TRUE(r.files_left.empty()) << r.files_left.front();
        {
            // A second hess card of the job: its SCF has one solution only up
            // to the null modes, so another SCF would not do.
            ASSERT_EQ(r.repeats.size(), 1u);
            UhfRun f = r.repeats[0];
            EXPECT_TRUE(f.converged);
            f.null_modes = r.null_modes;
            f.ref_a = r.ref_a;
            f.ref_b = r.ref_b;
            f.ref_w = r.ref_w;
            drop_null_modes(f);
            for (const std::int32_t a : r.unique) {
                const std::size_t i = std::size_t(a - 1);
                expect_near(f.dens1[i], r.ref_a[i], c.tight, std::string(c.name) + " final threshold dens1");
                expect_near(f.dens1B[i], r.ref_b[i], c.tight, std::string(c.name) + " final threshold dens1B");
                expect_near(f.wens1[i], r.ref_w[i], c.tight, std::string(c.name) + " final threshold wens1");
            }
        }
        for (const char* line : {"threshold for 1st-order density =  1.0000E-10", "cphf will be solved only once ",
                                 "    Loose integral threshold =  1.0000E-08"})
            EXPECT_TRUE(has_line(r.report, line)) << line << "\n" << r.report;
        EXPECT_NE(r.report.find("\nMaster CPU time for Dens1 and Wens1   = "), std::string::npos) << r.report;
        // The Hessian module goes on to its response terms.
        EXPECT_EQ(r.report.find("cphfdrvU not available"), std::string::npos);
    }
}

} // namespace

namespace {

const std::string water = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.05 -0.74 0.61\n\n";

// Water as an unrestricted singlet solves the closed-shell equations: the
// two spins follow the same iterates (the halves are equal bit for bit),
// and D1a + D1b and W1 equal the closed-shell solver's D1 and W1, both
// solved to 1e-10 (the subspace steps drop updates by the size of one
// spin's part, so the two solvers stop at different iterates: 1.3e-8 in
// D1, 7e-8 in W1).
TEST(HessCphfU, SingletEqualsTheClosedShellSolve)
{
    UhfSetup open;
    open.geom = "symm=0 noor";
    open.molecule = water;
    open.guess = "gues guess=huckel uhfs";
    open.scf = "scf thre=10";
    const UhfRun u = run(open);
    ASSERT_FALSE(u.rhf);
    UhfSetup closed = open;
    closed.guess.clear();
    const UhfRun c = run(closed);
    ASSERT_TRUE(c.rhf);
    ASSERT_EQ(u.unique, c.unique);
    for (const std::int32_t a : u.unique) {
        const std::size_t i = std::size_t(a - 1);
        expect_near(u.dens1[i], u.dens1B[i], 0.0, "alpha and beta halves");
        Mat total = u.dens1[i];
        for (std::size_t q = 0; q < total.size(); ++q)
            total[q] += u.dens1B[i][q];
        expect_near(total, c.dens1[i], 1.0e-7, "dens1 + dens1B against the closed shell");
        expect_near(u.wens1[i], c.wens1[i], 1.0e-7, "wens1 against the closed shell");
    }
}

// The n-propyl radical (STO-3G, ten unique atoms) in passes: room for 4
// atoms gives 4, 4, 2 (Fb Db rewritten at .brill record 3 x 2 + 2 = 8),
// room for 3 gives 3, 3, 3, 1; either equals one pass. The three solves
// are hess cards of one job, on one SCF: each atom runs its own subspace
// cycles, so what a pass changes is only the screening of the Fock builds
// by the pass's largest trial vectors.
TEST(HessCphfU, PassesEqualOnePass)
{
    UhfSetup s;
    s.molecule = "C 0.0 0.0 0.0\nH -0.39 -0.51 0.89\nH -0.38 -0.52 -0.88\nH -0.39 1.03 0.02\n"
                 "C 1.53 0.01 0.0\nH 1.91 -0.51 0.88\nH 1.92 -0.50 -0.89\n"
                 "C 2.03 1.42 0.03\nH 3.10 1.55 0.06\nH 1.45 2.33 -0.05\n\n";
    s.basis = "sto-3g";
    s.scf = "scf thre=10";
    s.hess = "hess thre=10 thr2=10,10,10";
    s.reference = true;
    // The room of the pass plan for natb atoms: 3 n^2 + 11 ntri + natb
    // (15 ntri + 18 min(natunq, 50) + 13); the orbitals are those of the
    // first card.
    const auto room = [](i64 n, i64 natb) {
        const i64 nt = n * (n + 1) / 2;
        return 3 * n * n + 11 * nt + natb * (15 * nt + 18 * 10 + 13) + 5;
    };
    const i64 n = 22; // STO-3G functions of C3H7
    s.repeat_free = {room(n, 4), room(n, 3)};
    const UhfRun one = run(s);
    ASSERT_EQ(one.ncf, n);
    ASSERT_EQ(one.repeats.size(), 2u);
    for (const std::int32_t a : one.unique) {
        const std::size_t i = std::size_t(a - 1);
        expect_near(one.dens1[i], one.ref_a[i], 1.0e-7, "one pass: dens1 against the dense solve");
        expect_near(one.dens1B[i], one.ref_b[i], 1.0e-7, "one pass: dens1B against the dense solve");
        expect_near(one.wens1[i], one.ref_w[i], 1.0e-7, "one pass: wens1 against the dense solve");
    }
    ASSERT_EQ(one.unique.size(), 10u);
    EXPECT_TRUE(has_line(one.report, "cphf will be solved only once "));
    struct Case {
        const UhfRun& r;
        const char* plan;
        std::vector<const char*> passes;
        i64 last; // atoms of the last pass
    };
    const std::vector<Case> cases{
        {one.repeats[0], "cphf will be solved     3 times",
         {"  Solving the CPHF equations   1 time for   4 atoms", "  Solving the CPHF equations   2 time for   4 atoms",
          "  Solving the CPHF equations   3 time for   2 atoms"},
         2},
        {one.repeats[1], "cphf will be solved     4 times",
         {"  Solving the CPHF equations   1 time for   3 atoms", "  Solving the CPHF equations   3 time for   3 atoms",
          "  Solving the CPHF equations   4 time for   1 atoms"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        const UhfRun& r = c.r;
        EXPECT_TRUE(has_line(r.report, c.plan)) << r.report;
        for (const char* line : c.passes)
            EXPECT_TRUE(has_line(r.report, line)) << line;
        // The last pass keeps Fb Db after its own right-hand sides.
        expect_near(r.brill8, r.fdb, 1.0e-14, "Fb Db at record 3 natb + 2 of the last pass");
        EXPECT_EQ(r.brill8.size(), std::size_t(n * n)) << c.last;
        for (const std::int32_t a : r.unique) {
            const std::size_t i = std::size_t(a - 1);
            expect_near(r.dens1[i], one.dens1[i], 6.0e-8, "dens1");
            expect_near(r.dens1B[i], one.dens1B[i], 6.0e-8, "dens1B");
            expect_near(r.wens1[i], one.wens1[i], 6.0e-8, "wens1");
        }
        EXPECT_TRUE(r.files_left.empty());
    }
}

} // namespace

namespace {

// One table of options on NH2, each against the dense solve: the plain
// iteration beyond the 30 vector files, a restart after every iteration,
// subspace cycles of two, screening from the start vectors (whose table is
// the shell-pair maxima of |alpha| + |beta|), no loose stage, integrals
// stored in core and on disk. Every run ends with the solver's timing line
// and leaves no vector file. An atom counts as converged when the smaller
// of its two measures (the trial vector, the Hessian block it contributes)
// is below thres: that leaves a few 1e-8 (the slow plain iteration stops
// with its Hessian terms converged and its densities within a few 1e-6);
// the loose integral stage adds up to 1e-7.
TEST(HessCphfU, OptionsGiveTheSameDensities)
{
    UhfSetup base;
    base.molecule = amidogen;
    base.scf = "scf thre=10";
    base.reference = true;
    const UhfRun want = run(base);
    struct Case {
        const char* name;
        std::string hess;
        double tol;
        Store store = Store::none;
        const char* line = nullptr;
    };
    const std::vector<Case> cases{
        {"noac", "hess thre=10 noac iter=90", 1.0e-5},
        {"rese=1", "hess thre=10 rese=1 iter=90", 3.0e-7},
        {"rese=2", "hess thre=10 rese=2 iter=90", 3.0e-7},
        {"nodd", "hess thre=10 nodd", 3.0e-7, Store::none, "Using delta density in CPHF screening: OFF "},
        {"scre=2", "hess thre=10 scre=2", 5.0e-7, Store::none, "Using 2-particle density type screening "},
        {"thref1=thref2", "hess thre=10 thr2=10,10,10", 1.0e-7, Store::none,
         "    Final integral threshold =  1.0000E-10"},
        {"in core", "hess thre=10", 1.0e-7, Store::core, "Integral calculation is semi-direct with core storage"},
        {"on disk", "hess thre=10", 1.0e-7, Store::disk, "Integral calculation is semi-direct with disk storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UhfSetup s = base;
        s.reference = false;
        s.hess = c.hess;
        s.store = c.store;
        const UhfRun r = run(s);
        EXPECT_TRUE(r.converged);
        for (const std::int32_t a : r.unique) {
            const std::size_t i = std::size_t(a - 1);
            expect_near(r.dens1[i], want.ref_a[i], c.tol, std::string(c.name) + " dens1");
            expect_near(r.dens1B[i], want.ref_b[i], c.tol, std::string(c.name) + " dens1B");
            expect_near(r.wens1[i], want.ref_w[i], c.tol, std::string(c.name) + " wens1");
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(has_line(r.report, c.line)) << c.line << "\n" << r.report;
        }
        EXPECT_NE(r.report.find("\nMaster CPU time for Dens1 and Wens1   = "), std::string::npos);
        EXPECT_TRUE(r.files_left.empty()) << r.files_left.front();
        if (!r.screen_want.empty())
            expect_near(r.screen, r.screen_want, 0.0, "start-vector screening table");
    }
}

// No iteration: the final step runs on the start vectors, the notice says
// so and the run is marked unconverged.
TEST(HessCphfU, NoIterationsEndsWithTheNotice)
{
    UhfSetup s;
    s.molecule = hydroxyl;
    s.maxit = 0;
    const UhfRun r = run(s);
    EXPECT_FALSE(r.converged);
    EXPECT_TRUE(has_line(r.report, "--   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   --")) << r.report;
    EXPECT_TRUE(has_line(r.report, "--      maxiter =   0  threshold = 0.100000D-09         --")) << r.report;
    EXPECT_NE(r.report.find("\n  1      last iteration with full dens1   "), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("CPHF       Res-x"), std::string::npos);
    EXPECT_TRUE(r.files_left.empty());
}

} // namespace

namespace {

// Not even one atom fits: the plan's three lines, then the fatal report
// with the memory checks' status 9 (not a normal stop with status 0).
TEST(HessCphfUDeathTest, NoRoomForOneAtom)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UhfSetup s;
    s.molecule = hydroxyl;
    s.cphf_free = 1;
    const fs::path mine = zamtest::test_scratch_directory();
    EXPECT_EXIT(run(s), testing::ExitedWithCode(9), "");
    // The child's scratch directory (its own pid) is not cleaned by it.
    const std::string prefix = mine.filename().string().substr(0, mine.filename().string().rfind('.') + 1);
    for (const auto& e : fs::directory_iterator(mine.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0 && e.path() != mine)
            fs::remove_all(e.path());
}

} // namespace

namespace {

// The SCF at one geometry: the alpha and beta densities, Sum_s Ds Fs Ds
// (packed) and the atoms' positions in bohr.
struct Scf {
    Mat da, db, dfd, xyz, smat;
};

Scf scf_at(const std::string& molecule, const std::string& mult)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << "geom=zam symm=0 noor nocm " + mult + "\n" + molecule + "basis=cc-pvdz\nscf thre=10\nstop\n";
    Scf out;
    ::setenv("ZAM_BASDIR",
             ((fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data").lexically_normal().string() + "/").c_str(), 1);
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word != "scf ")
            return false;
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        const i64 n = zam::basdim().ncf, nt = n * (n + 1) / 2;
        const auto rec = [&](const char* name) {
            Mat r(static_cast<std::size_t>(nt));
            zam::rea(r, nt, 4, name);
            return r;
        };
        out.da = rec("dena_uhf");
        out.db = rec("denb_uhf");
        Mat w(static_cast<std::size_t>(n * n), 0.0);
        for (const auto& [d, f] : {std::pair{out.da, rec("foca_uhf")}, std::pair{out.db, rec("focb_uhf")}}) {
            const Mat dd = unpack(d, n);
            const Mat p = mul(mul(dd, unpack(f, n), n), dd, n);
            for (std::size_t q = 0; q < w.size(); ++q)
                w[q] += p[q];
        }
        out.dfd = pack(w, n);
        out.smat.resize(std::size_t(nt));
        zam::rea(out.smat, nt, 1, "s matrix");
        const i64 na = zam::igetival("na");
        const zam::NucTable nuc = zam::nuctable(na);
        for (i64 a = 1; a <= na; ++a)
            for (const double v : nuc.xyz(a))
                out.xyz.push_back(v);
        return true;
    });
    ftcdeck::finish();
    ::unsetenv("ZAM_BASDIR");
    return out;
}

// .dens1, .dens1B and .wens1 are the derivatives of the SCF's Da, Db and
// Sum_s Ds Fs Ds with respect to the nuclear positions: central
// differences of tightly converged SCF runs at +-1e-3 bohr, every atom and
// direction of NH2 (doublet) and CH2 (triplet), cc-pVDZ (segmented: the
// Hessian splits the sp shells of 6-31G* and orders its functions
// otherwise than the SCF). The differences themselves are good to about
// 3e-7 (the overlap's against .over1), those of D F D to a few 1e-6.
TEST(HessCphfU, DensitiesAreDerivativesOfTheScfDensities)
{
    struct Atom {
        const char* name;
        std::array<double, 3> x;
    };
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        const char* mult;
    };
    const double h = 1.0e-3 * 0.529177210903; // angstrom
    for (const Case& c : {Case{"NH2", {{"N", {0.0, 0.0, 0.0}}, {"H", {0.0, 0.8, 0.62}}, {"H", {0.07, -0.79, 0.64}}},
                               "mult=2"},
                          Case{"CH2", {{"C", {0.0, 0.0, 0.0}}, {"H", {0.0, 0.99, 0.35}}, {"H", {0.05, -0.98, 0.37}}},
                               "mult=3"}}) {
        SCOPED_TRACE(c.name);
        const auto text = [&](i64 moved, int dir, double delta) {
            std::string t;
            char line[128];
            for (std::size_t a = 0; a < c.atoms.size(); ++a) {
                std::array<double, 3> x = c.atoms[a].x;
                if (i64(a) == moved)
                    x[std::size_t(dir)] += delta;
                std::snprintf(line, sizeof line, "%s %.10f %.10f %.10f\n", c.atoms[a].name, x[0], x[1], x[2]);
                t += line;
            }
            return t + "\n";
        };
        UhfSetup s;
        s.geom = std::string("symm=0 noor nocm ") + c.mult;
        s.molecule = text(-1, 0, 0.0);
        s.basis = "cc-pvdz";
        s.scf = "scf thre=10";
        const UhfRun r = run(s);
        ASSERT_EQ(i64(r.unique.size()), i64(c.atoms.size()));
        for (i64 a = 0; a < i64(c.atoms.size()); ++a) {
            Mat da, db, w, sm;
            for (int d = 0; d < 3; ++d) {
                const Scf plus = scf_at(text(a, d, h), c.mult), minus = scf_at(text(a, d, -h), c.mult);
                const double step = plus.xyz[std::size_t(3 * a + d)] - minus.xyz[std::size_t(3 * a + d)];
                for (std::size_t q = 0; q < plus.da.size(); ++q) {
                    da.push_back((plus.da[q] - minus.da[q]) / step);
                    db.push_back((plus.db[q] - minus.db[q]) / step);
                    w.push_back((plus.dfd[q] - minus.dfd[q]) / step);
                    sm.push_back((plus.smat[q] - minus.smat[q]) / step);
                }
            }
            const std::string atom = std::string(c.name) + " atom " + std::to_string(a + 1);
            // The overlap's differences measure the differences' own error.
            expect_near(r.over1[std::size_t(a)], sm, 1.0e-6, atom + " over1");
            expect_near(r.dens1[std::size_t(a)], da, 1.0e-6, atom + " dens1");
            expect_near(r.dens1B[std::size_t(a)], db, 1.0e-6, atom + " dens1B");
            expect_near(r.wens1[std::size_t(a)], w, 5.0e-6, atom + " wens1");
        }
    }
}

} // namespace
