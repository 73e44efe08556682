// The one-electron stage in real runs, checked through what a `hess save`
// leaves before the CPHF: the Hessian of the saved set (.hess1) against
// minus the differences of the total SCF forces at frozen D0 and W0, every
// atom's .fock1/.fock1B record against the differences of h + G(D0) at
// frozen D0, and .over1 against the differences of S, the basis moving with
// each atom (without symmetry, tight integral thresholds). The steps after
// the first-order terms are stand-ins, so nothing here depends on how the
// real program goes on.
#include "hess2e_harness.hpp"

#include "geometry/geomcard.hpp"
#include "gradient/forchelp.hpp"
#include "gradient/intder1.hpp"
#include "gradient/natder.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/oneint.hpp"

#include <gtest/gtest.h>

namespace {

using namespace hess2etest;

const std::string library = (fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis").lexically_normal();
const std::string water = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n";

std::string deck(const std::string& geom_options, const std::string& atoms, const std::string& basis,
                 const std::string& hess = "hess save thr2=12,12,10")
{
    return "geom=zam " + geom_options + "\n" + atoms + "basis=" + basis + "\nscf\n" + hess + "\nstop\n";
}

// What the saved set holds after the one-electron stage, per atom: the
// first-order Fock (both spins) and overlap records, and the references.
struct Saved {
    i64 N = 0, ntri = 0, npsp = 0;
    bool rhf = true, saved = false;
    std::vector<double> Da, Db, W; // the densities of the terms
    std::vector<double> H;      // .hess1, by columns
    std::vector<std::vector<double>> fock1, fock1B, over1;
    std::vector<double> Hnum;
    std::vector<std::vector<double>> fock1num, fock1Bnum, over1num;
    std::vector<i64> moved;
    std::string report;
};

struct Plan {
    bool references = true;
    std::vector<i64> atoms; // atoms the references move (empty: all)
    // Free words for the one-electron passes (0: the job's memory).
    i64 passes_free = 0;
    std::vector<double> Da, Db, W; // densities put in place before the terms
    std::string basis_dir;
};

// Total SCF forces, h + G(D0) (each spin) and S at the current positions
// of the atoms and their functions, at frozen densities.
struct Frozen1e {
    Frozen two;
    std::vector<double> Dc, W;
    i64 npsp = 0;
    const zam::InxTable inx;
    const zam::BasdatTable bas;
    const zam::NucTable nuc;

    std::vector<double> forces() const
    {
        const zam::ExtFld& ext = zam::extfld();
        const auto fieldon = std::int32_t(ext.field_switch);
        std::vector<double> F = two.forces();
        zam::nucforce(two.N, nuc, F, fieldon, ext.field);
        zam::stforc(inx, fieldon, ext.field, bas, two.ncs, Dc, W, F);
        for (i64 a = 1; a <= two.N; ++a)
            zam::natgrad1(a, inx, bas, nuc, two.ncs, Dc, F);
        if (npsp > 0)
            zam::psp_forc_drv(two.N, npsp, two.ncf, two.ncs, inx, nuc, bas, Dc, 1e-14, F);
        return F;
    }
    // S, then h + G (closed) or h + Ga and h + Gb (open).
    std::vector<double> matrices() const
    {
        const i64 ntri = two.ncf * (two.ncf + 1) / 2;
        const std::size_t n = std::size_t(ntri);
        std::vector<double> S(n), h(n), M(n);
        zam::inton(zam::kind_overlap, two.N, S, inx, 0, 0, bas, nuc, two.ncs);
        zam::inton(zam::kind_h0, two.N, h, inx, 0, 0, bas, nuc, two.ncs);
        const zam::ExtFld& ext = zam::extfld();
        if (ext.field_switch != 0.0)
            for (int k = 0; k < 3; ++k) {
                zam::inton(zam::kind_dipole, two.N, M, inx, k + 1, 0, bas, nuc, two.ncs);
                for (std::size_t p = 0; p < n; ++p)
                    h[p] += ext.field[std::size_t(k)] * M[p];
            }
        if (npsp > 0) {
            // The ECP driver writes its matrix.
            zam::psp_mat_drv(two.N, npsp, two.ncf, two.ncs, inx, nuc, bas, 1e-14, M);
            for (std::size_t p = 0; p < n; ++p)
                h[p] += M[p];
        }
        const std::vector<double> G = two.fock();
        std::vector<double> out = S;
        for (std::size_t s = 0; s < (two.rhf ? 1u : 2u); ++s)
            for (std::size_t p = 0; p < n; ++p)
                out.push_back(h[p] + G[s * n + p]);
        return out;
    }
};

// The references of the run's molecule: Richardson differences (h = 1e-3
// bohr) of the forces and matrices, each atom moving with its functions.
void references(const zam::HessRun& run, const std::vector<i64>& moved, Saved& out)
{
    const i64 N = run.N, ncs = run.ncs, ntri = run.ntri;
    const auto copy = [&](std::string_view key) {
        const std::span<const double> s = zam::work_span(zam::igetival(key), ntri);
        return std::vector<double>(s.begin(), s.end());
    };
    Frozen1e z{Frozen{run.ictr, N, run.ncf, ncs, run.rhf, {}, {}, {}},
               {},
               copy("ldewsi"),
               out.npsp,
               zam::InxTable(zam::i4view(run.ictr, zam::inx_words * ncs)),
               zam::basdat_at(zam::igetival("ibas"), zam::igetival("nsh")),
               zam::nuctable(N)};
    z.two.Da = copy("ldensi");
    z.two.Dc = z.two.Da;
    if (!run.rhf) {
        z.two.Db = copy("ldensB");
        for (i64 k = 0; k < ntri; ++k)
            z.two.Dc[std::size_t(k)] += z.two.Db[std::size_t(k)];
    }
    z.Dc = z.two.Dc;
    const std::int32_t nsym = zam::igetival("nsym");
    const double ithr = zam::rgetrval("ithr");
    zam::setival("nsym", 0);
    zam::basdim().nsym = 0;
    zam::setrval("ithr", 0.0);
    const double h = 1.0e-3;
    out.Hnum.assign(std::size_t(9 * N * N), 0.0);
    out.over1num.assign(std::size_t(N), std::vector<double>(std::size_t(3 * ntri)));
    out.fock1num = out.over1num;
    if (!run.rhf)
        out.fock1Bnum = out.over1num;
    for (i64 A = 1; A <= N; ++A) {
        if (!moved.empty() && std::find(moved.begin(), moved.end(), A) == moved.end())
            continue;
        out.moved.push_back(A);
        std::set<i64> prims;
        for (i64 s = 1; s <= ncs; ++s)
            if (z.inx.get(s, 2) == A)
                for (i64 p = z.inx.get(s, 1) + 1; p <= z.inx.get(s, 5); ++p)
                    prims.insert(p);
        for (int d = 0; d < 3; ++d) {
            const auto move = [&](double delta) {
                for (const i64 p : prims)
                    z.bas.set(p, 11 + d, z.bas.get(p, 11 + d) + delta);
                auto xyz = z.nuc.xyz(A);
                xyz[std::size_t(d)] += delta;
                z.nuc.set_xyz(A, xyz);
            };
            std::array<std::vector<double>, 4> f, m;
            const std::array<double, 4> steps{2 * h, h, -h, -2 * h};
            for (std::size_t k = 0; k < 4; ++k) {
                move(steps[k]);
                f[k] = z.forces();
                m[k] = z.matrices();
                move(-steps[k]);
            }
            const auto der = [&](const std::array<std::vector<double>, 4>& v, std::size_t i) {
                return (-v[0][i] + 8.0 * v[1][i] - 8.0 * v[2][i] + v[3][i]) / (12.0 * h);
            };
            const i64 col = 3 * (A - 1) + d;
            for (i64 row = 0; row < 3 * N; ++row)
                out.Hnum[std::size_t(row + 3 * N * col)] = -der(f, std::size_t(row));
            const std::size_t a = std::size_t(A - 1);
            for (i64 k = 0; k < ntri; ++k) {
                const std::size_t at = std::size_t(d * ntri + k);
                out.over1num[a][at] = der(m, std::size_t(k));
                out.fock1num[a][at] = der(m, std::size_t(ntri + k));
                if (!run.rhf)
                    out.fock1Bnum[a][at] = der(m, std::size_t(2 * ntri + k));
            }
        }
    }
    zam::setival("nsym", nsym);
    zam::basdim().nsym = nsym;
    zam::setrval("ithr", ithr);
}

// Runs the deck (geometry, basis, scf and a hess card) in a fresh job with
// the builders of this build up to the one-electron stage.
Saved run(const std::string& deck_text, const Plan& setup = {})
{
    const fs::path dir = zamtest::test_scratch_directory();
    std::ofstream(dir / "h.inp") << deck_text;
    Saved out;
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    steps.hess2e2 = [&](const zam::HessRun& r) {
        const auto density = [&](std::string_view key, const std::vector<double>& given, std::vector<double>& used) {
            const std::span<double> D = zam::work_span(zam::igetival(key), r.ntri);
            if (!given.empty()) {
                ASSERT_EQ(i64(given.size()), r.ntri);
                std::copy(given.begin(), given.end(), D.begin());
            }
            used.assign(D.begin(), D.end());
        };
        density("ldensi", setup.Da, out.Da);
        if (!r.rhf)
            density("ldensB", setup.Db, out.Db);
        density("ldewsi", setup.W, out.W);
        built.hess2e2(r);
    };
    steps.hess1e = [&](const zam::HessRun& r) {
        const std::int32_t lcore = zam::igetival("lcore");
        if (setup.passes_free > 0) {
            const i64 first_free = zam::getmem(0);
            zam::retmem(1);
            zam::setival("lcore", std::int32_t(first_free + 1'000'000 + setup.passes_free));
        }
        built.hess1e(r);
        zam::setival("lcore", lcore);
    };
    steps.hesscphf = [&](const zam::HessRun& r) {
        out.N = r.N;
        out.ntri = r.ntri;
        out.rhf = r.rhf;
        out.npsp = zam::named_or_zero("npsp");
        out.saved = zam::igetival("savef") > 0;
        const i64 M = 3 * r.N;
        if (out.saved) {
            out.H.assign(std::size_t(M * M), 0.0);
            zam::rddirect(68, 1, M * M, out.H);
        }
        for (i64 a = 1; a <= r.N; ++a) {
            out.fock1.push_back(read_record(61, a, r.ntri));
            out.over1.push_back(read_record(62, a, r.ntri));
            if (!r.rhf)
                out.fock1B.push_back(read_record(71, a, r.ntri));
        }
        if (setup.references)
            references(r, setup.atoms, out);
        return true;
    };
    const auto nothing = [](const zam::HessRun&) {};
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    if (!setup.basis_dir.empty())
        ::setenv("ZAM_BASDIR", setup.basis_dir.c_str(), 1);
    ftcdeck::begin(dir / "h.inp", dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::scf_status().scfnconv = 1;
            zam::run_card(zam::Card::scf);
            EXPECT_EQ(zam::scf_status().scfnconv, 0);
            return true;
        }
        if (word == "hess") {
            zam::run_card(zam::Card::hess);
            return true;
        }
        return false;
    });
    zam::io::flush_unit(6);
    out.report = zamtest::slurp(dir / "h.out");
    ftcdeck::finish();
    ::unsetenv("ZAM_BASDIR");
    steps = built;
    // A field of the geometry card outlives the job in this process.
    zam::extfld() = zam::ExtFld{};
    return out;
}

// The saved Hessian's upper triangle, the records of the moved atoms and
// the sums over all atoms.
void check(const Saved& r, const std::string& what, bool invariant = true)
{
    ASSERT_TRUE(r.saved) << what;
    ASSERT_FALSE(r.moved.empty()) << what;
    expect_near(columns(r.H, r.N, r.moved, false), columns(r.Hnum, r.N, r.moved, true), 1.0e-6, what + " .hess1");
    for (const i64 A : r.moved) {
        const std::size_t a = std::size_t(A - 1);
        expect_near(r.over1[a], r.over1num[a], 1.0e-8, what + " .over1");
        expect_near(r.fock1[a], r.fock1num[a], 1.0e-7, what + " .fock1");
        if (!r.rhf)
            expect_near(r.fock1B[a], r.fock1Bnum[a], 1.0e-7, what + " .fock1B");
    }
    // S(A) sums to zero over the atoms; so does F(A) without a field.
    std::vector<const std::vector<std::vector<double>>*> sets{&r.over1};
    if (invariant) {
        sets.push_back(&r.fock1);
        if (!r.rhf)
            sets.push_back(&r.fock1B);
    }
    for (const auto* set : sets) {
        std::vector<double> sum(std::size_t(3 * r.ntri), 0.0);
        for (const auto& rec : *set)
            for (std::size_t k = 0; k < sum.size(); ++k)
                sum[k] += rec[k];
        expect_near(sum, std::vector<double>(sum.size(), 0.0), 1.0e-10, what + " sum over atoms");
    }
}

TEST(Hess1eDifferences, ClosedShells)
{
    // Water with its C2v symmetry: the records of the second hydrogen come
    // from the first's.
    const Saved w = run(deck("", water, "6-31g*"));
    check(w, "water");
    // Ammonia with a mirror plane only.
    const std::string ammonia = "N 0.0 0.0 0.12\nH 0.94 0.0 -0.27\nH -0.47 0.814 -0.27\nH -0.47 -0.814 -0.27\n\n";
    const Saved n = run(deck("noor", ammonia, "6-31g*", "hess save thr2=13,13,10"));
    check(n, "ammonia");
    // HOOH in cc-pVDZ (general contractions), one oxygen and one hydrogen.
    const std::string hooh = "O 0.0 0.7 0.0\nO 0.0 -0.7 0.0\nH 0.9 0.9 0.3\nH -0.9 -0.9 0.3\n\n";
    Plan s;
    s.atoms = {1, 3};
    s.basis_dir = library;
    const Saved h = run(deck("symm=0", hooh, "cc-pvdz"), s);
    check(h, "hooh");
}

TEST(Hess1eDifferences, OpenShellHydroxyl)
{
    const Saved r = run(deck("symm=0 mult=2", "O 0.0 0.0 0.0\nH 0.0 0.3 0.97\n\n", "6-31g*"));
    EXPECT_FALSE(r.rhf);
    check(r, "hydroxyl");
}

// The multipole integrals of a field move with neither centre alone: with
// the derivative of the second centre taken as minus that of the first,
// .hess1 and .fock1 miss terms of the order of the field.
TEST(Hess1eDifferences, WaterInAField)
{
    const Saved r = run(deck("symm=0 fiel=0.004,-0.006,0.01", water, "6-31g*"));
    check(r, "water in a field", false);
}

// Core potentials: their first-order Fock terms join the records, their
// second derivatives the Hessian (contribution 5), both against the
// differences with the ECP terms of the forces and of h. (The SCF has no
// start for atoms beyond xenon, so gold is checked on the integral level.)
TEST(Hess1eDifferences, HydrogenIodideWithACorePotential)
{
    Plan p;
    p.basis_dir = (fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR").lexically_normal().string() + "/";
    const Saved r =
        run(deck("symm=0 noor", "H 0.0 0.0 0.0\nI 0.1 0.2 1.6\n\n", "def2-svp", "hess save prin=3 thr2=12,12,10"), p);
    ASSERT_GT(r.npsp, 0);
    check(r, "HI");
    for (const char* caption : {"\n Derivative Fock after 1st-order Pseudopot\n", "+ contr. no=5 : Pseudopotentials "})
        EXPECT_NE(r.report.find(caption), std::string::npos) << caption;
}

// Memory for two atoms per pass: two passes, the same records and Hessian;
// prin=3 prints the first-order matrices after each term.
TEST(Hess1ePasses, TwoPassesAndTheirPrintout)
{
    Plan s;
    s.references = false;
    const Saved one = run(deck("symm=0", water, "6-31g*", "hess save prin=3"), s);
    EXPECT_NE(one.report.find("Hder will be calculated in 1 pass"), std::string::npos);
    for (const char* caption : {"\n Derivative Fock after 1st-order Kinetic \n", "\n Derivative Fock after 1st-order Ele-Nuc  \n",
                                "\n 1st-order Overlap          \n"})
        EXPECT_NE(one.report.find(caption), std::string::npos) << caption;
    EXPECT_EQ(one.report.find("Pseudopot"), std::string::npos);
    s.passes_free = 9 * one.ntri + 100;
    s.Da = one.Da;
    s.W = one.W;
    const Saved two = run(deck("symm=0", water, "6-31g*", "hess save"), s);
    EXPECT_NE(two.report.find("Hder will be calculated in  2 passes"), std::string::npos) << two.report;
    EXPECT_NE(two.report.find("  Constructing Hder matrices   2 time for   1 atoms"), std::string::npos);
    expect_near(two.H, one.H, 1.0e-13, "H in two passes");
    for (std::size_t a = 0; a < 3; ++a) {
        expect_near(two.fock1[a], one.fock1[a], 1.0e-13, "fock1 in two passes");
        expect_near(two.over1[a], one.over1[a], 1.0e-13, "over1 in two passes");
    }
    // An open shell in two passes: both spins.
    const std::string oh = "O 0.0 0.0 0.0\nH 0.0 0.3 0.97\n\n";
    s = Plan{};
    s.references = false;
    const Saved uone = run(deck("symm=0 mult=2", oh, "6-31g*", "hess save prin=3"), s);
    for (const char* caption : {"\n Alpha derivative Fock after 1st-order Kinetic \n",
                                "\n Beta derivative Fock after 1st-order Ele-Nuc  \n"})
        EXPECT_NE(uone.report.find(caption), std::string::npos) << caption;
    s.passes_free = 9 * uone.ntri + 100;
    s.Da = uone.Da;
    s.Db = uone.Db;
    s.W = uone.W;
    const Saved utwo = run(deck("symm=0 mult=2", oh, "6-31g*", "hess save"), s);
    EXPECT_NE(utwo.report.find("Hder will be calculated in  2 passes"), std::string::npos) << utwo.report;
    expect_near(utwo.H, uone.H, 1.0e-13, "open-shell H in two passes");
    for (std::size_t a = 0; a < 2; ++a) {
        expect_near(utwo.fock1[a], uone.fock1[a], 1.0e-13, "alpha in two passes");
        expect_near(utwo.fock1B[a], uone.fock1B[a], 1.0e-13, "beta in two passes");
        expect_near(utwo.over1[a], uone.over1[a], 1.0e-13, "overlap in two passes");
    }
}

} // namespace
