// A real Hessian run in the test process for the two-electron terms: the
// deck's geometry, basis and SCF cards run through the program's own
// handlers, then its hess card with the two-electron builders of this
// build and stand-ins for the later steps. What the two builders leave
// (the Hessian after hess2e2, every atom's .fock1/.fock1B record) is kept,
// and on request the references at frozen densities: minus the central
// differences (±1e-4 bohr) of the two-electron forces (forc2e), and the
// differences of G(D0) of the SCF's Fock build (scffock), the basis moving
// with each atom, without symmetry, with a tight integral threshold.
#pragma once

#include "../ftc/ftc_deck.hpp"
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"

#include "core/eigen.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "cphf/direct.hpp"
#include "cphf/rspctl.hpp"
#include "driver/cards.hpp"
#include "gradient/forc2e.hpp"
#include "hessian/hess2e.hpp"
#include "hessian/hessian.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/scf_status.hpp"
#include "scf/scffock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace hess2etest {

namespace fs = std::filesystem;
using i64 = std::int64_t;

struct Result {
    i64 N = 0, ncf = 0, ntri = 0;
    bool rhf = true;
    std::vector<double> H;                   // after hess2e2, 3N x 3N by columns
    std::vector<std::vector<double>> fock1;  // per atom, 3 ntri
    std::vector<std::vector<double>> fock1B; // open shell
    std::string report;                      // the job's report
    // References (when asked for).
    std::vector<double> Hnum;
    std::vector<std::vector<double>> fock1num, fock1Bnum;
    std::vector<i64> moved; // the atoms of the references
    std::vector<double> Da, Db; // the densities the builders used
    // Integral settings around each builder.
    bool settings_kept = true;
};

struct Options {
    bool references = false;
    // Free words for the first-order Fock passes (0: the job's memory).
    i64 fder_free = 0;
    // The atoms whose displacements the references take (empty: all).
    std::vector<i64> atoms;
    // Densities put in place of the SCF's (ldensi, ldensB) before the
    // builders, when not empty.
    std::vector<double> Da, Db;
    // Basis library directory (ZAM_BASDIR) when not empty.
    std::string basis_dir;
};

// The integral settings the builders must give back.
struct Settings {
    double t, ti, tsq, t8;
    std::int32_t cach;
    static Settings now()
    {
        const zam::IntCtl& c = zam::intctl();
        return {c.thrint, c.thrint_inv, c.thrint_sqc, c.thrint_8inv, zam::igetival("cach")};
    }
    bool operator==(const Settings&) const = default;
};

inline std::vector<double> read_record(int unit, i64 atom, i64 ntri)
{
    std::vector<double> r(std::size_t(3 * ntri));
    zam::rddirect(unit, atom, 3 * ntri, r);
    return r;
}

// Two-electron forces and G(D0) at the current basis positions.
struct Frozen {
    std::int32_t ictr;
    i64 N, ncf, ncs;
    bool rhf;
    std::vector<double> Da, Db, Dc;
    double thr = 1.0e-12;

    std::vector<double> forces() const
    {
        std::vector<double> F(std::size_t(3 * N), 0.0);
        zam::mmark();
        const zam::IntPrep prep = zam::intprep(ictr, 1, 0, thr, 3, 0);
        const i64 nlab = std::max<i64>(1, prep.maxlab_blk);
        const zam::I4View labels = zam::i4view(zam::getimem(nlab), nlab);
        const zam::InxTable inx(zam::i4view(ictr, zam::inx_words * ncs));
        zam::forc2e(0, 0.0, rhf, prep.nblocks, inx, thr, Da, Db, F, labels, 0, 0);
        zam::retmark();
        for (double& f : F)
            f *= thr;
        return F;
    }
    // G (closed) or Ga followed by Gb (open).
    std::vector<double> fock() const
    {
        const i64 ntri = ncf * (ncf + 1) / 2;
        std::vector<double> fa(std::size_t(ntri), 0.0), fb(rhf ? 0 : std::size_t(ntri), 0.0);
        zam::mmark();
        const zam::IntPrep prep = zam::intprep(ictr, 1, 0, thr, 1, 0);
        const i64 nlab = std::max<i64>(4096, prep.maxlab_blk);
        const zam::I4View labels = zam::i4view(zam::getimem(nlab), nlab);
        const zam::InxTable inx(zam::i4view(ictr, zam::inx_words * ncs));
        zam::scffock(0, 0.0, prep.nblocks, 1, rhf, ncf, inx, thr, 0, Dc, fa, fb, Da, Db, labels, 1);
        zam::retmark();
        fa.insert(fa.end(), fb.begin(), fb.end());
        return fa;
    }
};

// The references of the run's molecule at frozen densities.
inline void references(const zam::HessRun& run, const std::vector<i64>& moved, Result& out)
{
    const i64 N = run.N, ncf = run.ncf, ncs = run.ncs, ntri = run.ntri;
    Frozen z{run.ictr, N, ncf, ncs, run.rhf, {}, {}, {}};
    const auto copy = [&](std::string_view key) {
        const std::span<const double> s = zam::work_span(zam::igetival(key), ntri);
        return std::vector<double>(s.begin(), s.end());
    };
    z.Da = copy("ldensi");
    z.Dc = z.Da;
    if (!run.rhf) {
        z.Db = copy("ldensB");
        for (i64 k = 0; k < ntri; ++k)
            z.Dc[std::size_t(k)] += z.Db[std::size_t(k)];
    }
    const std::int32_t nsym = zam::igetival("nsym");
    zam::setival("nsym", 0);
    zam::basdim().nsym = 0;
    const zam::InxTable inx(zam::i4view(run.ictr, zam::inx_words * ncs));
    const zam::BasdatTable basdat = zam::basdat_at(zam::igetival("ibas"), zam::igetival("nsh"));
    const zam::NucTable nuc = zam::nuctable(N);
    const double h = 1.0e-4;
    out.Hnum.assign(std::size_t(9 * N * N), 0.0);
    out.fock1num.assign(std::size_t(N), std::vector<double>(std::size_t(3 * ntri)));
    if (!run.rhf)
        out.fock1Bnum = out.fock1num;
    for (i64 A = 1; A <= N; ++A) {
        if (!moved.empty() && std::find(moved.begin(), moved.end(), A) == moved.end())
            continue;
        out.moved.push_back(A);
        std::set<i64> prims;
        for (i64 s = 1; s <= ncs; ++s)
            if (inx.get(s, 2) == A)
                for (i64 p = inx.get(s, 1) + 1; p <= inx.get(s, 5); ++p)
                    prims.insert(p);
        for (int d = 0; d < 3; ++d) {
            // The integrals take the centres from the nuclear table, the
            // primitives carry them too.
            const auto move = [&](double delta) {
                for (const i64 p : prims)
                    basdat.set(p, 11 + d, basdat.get(p, 11 + d) + delta);
                auto xyz = nuc.xyz(A);
                xyz[std::size_t(d)] += delta;
                nuc.set_xyz(A, xyz);
            };
            const auto at = [&](double delta, bool fock) {
                move(delta);
                std::vector<double> v = fock ? z.fock() : z.forces();
                move(-delta);
                return v;
            };
            for (const bool fock : {false, true}) {
                const auto p1 = at(h, fock), m1 = at(-h, fock);
                std::vector<double> der(p1.size());
                for (std::size_t k = 0; k < der.size(); ++k)
                    der[k] = (p1[k] - m1[k]) / (2.0 * h);
                const i64 col = 3 * (A - 1) + d;
                if (!fock) {
                    for (i64 row = 0; row < 3 * N; ++row)
                        out.Hnum[std::size_t(row + 3 * N * col)] = -der[std::size_t(row)];
                } else {
                    for (i64 k = 0; k < ntri; ++k) {
                        out.fock1num[std::size_t(A - 1)][std::size_t(d * ntri + k)] = der[std::size_t(k)];
                        if (!run.rhf)
                            out.fock1Bnum[std::size_t(A - 1)][std::size_t(d * ntri + k)] =
                                der[std::size_t(ntri + k)];
                    }
                }
            }
        }
    }
    zam::setival("nsym", nsym);
    zam::basdim().nsym = nsym;
}

// Runs the deck text (geometry, basis, scf and hess cards) in a fresh job.
inline Result run(const std::string& deck_text, const Options& options = {})
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << deck_text;
    Result out;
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
        density("ldensi", options.Da, out.Da);
        if (!r.rhf)
            density("ldensB", options.Db, out.Db);
        const Settings before = Settings::now();
        built.hess2e2(r);
        out.settings_kept = out.settings_kept && Settings::now() == before;
        out.H.assign(r.H.begin(), r.H.end());
    };
    steps.hess2e1 = [&](const zam::HessRun& r) {
        out.N = r.N;
        out.ncf = r.ncf;
        out.ntri = r.ntri;
        out.rhf = r.rhf;
        const Settings before = Settings::now();
        const std::int32_t lcore = zam::igetival("lcore");
        if (options.fder_free > 0) {
            // The first free word as hess2e1 will find it: after its task
            // set-up, label array and screening table.
            zam::mmark();
            const zam::IntPrep prep =
                zam::intprep(r.ictr, zam::rspprt().ncache, zam::intopt().iprn, zam::rgetrval("thref1"), 3, 0);
            zam::getimem(std::max<i64>(1, prep.maxlab_blk));
            zam::getmem(2 * r.ncs * r.ncs);
            const i64 first_free = zam::getmem(0);
            zam::retmark();
            zam::intctl().thrint = before.t;
            zam::intctl().thrint_inv = before.ti;
            zam::intctl().thrint_sqc = before.tsq;
            zam::intctl().thrint_8inv = before.t8;
            zam::setival("cach", before.cach);
            zam::setival("lcore", std::int32_t(first_free + 1'000'000 + options.fder_free));
        }
        built.hess2e1(r);
        zam::setival("lcore", lcore);
        out.settings_kept = out.settings_kept && Settings::now() == before;
        for (i64 a = 1; a <= r.N; ++a) {
            out.fock1.push_back(read_record(61, a, r.ntri));
            if (!r.rhf)
                out.fock1B.push_back(read_record(71, a, r.ntri));
        }
        if (options.references)
            references(r, options.atoms, out);
    };
    const auto nothing = [](const zam::HessRun&) {};
    steps.hess1e = nothing;
    steps.hesscphf = [](const zam::HessRun&) { return true; };
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    if (!options.basis_dir.empty())
        ::setenv("ZAM_BASDIR", options.basis_dir.c_str(), 1);
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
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
    return out;
}

// Dense n x n (column-major) from a packed lower triangle, and back.
inline std::vector<double> unpack(std::span<const double> p, i64 n)
{
    std::vector<double> m(std::size_t(n * n));
    zam::unpacksym(p, m, 1.0, n);
    return m;
}

inline std::vector<double> pack(const std::vector<double>& m, i64 n)
{
    std::vector<double> p(std::size_t(n * (n + 1) / 2));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            p[std::size_t(i * (i + 1) / 2 + j)] = m[std::size_t(j * n + i)];
    return p;
}

// A B (or A^T B) of dense n x n matrices.
inline std::vector<double> mul(const std::vector<double>& a, const std::vector<double>& b, i64 n, bool ta = false)
{
    std::vector<double> c(std::size_t(n * n), 0.0);
    for (i64 j = 0; j < n; ++j)
        for (i64 k = 0; k < n; ++k) {
            const double bkj = b[std::size_t(j * n + k)];
            for (i64 i = 0; i < n; ++i)
                c[std::size_t(j * n + i)] += (ta ? a[std::size_t(i * n + k)] : a[std::size_t(k * n + i)]) * bkj;
        }
    return c;
}

// |a - b| <= tol for every element, the first failures reported.
inline void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol,
                        const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int failures = 0;
    double worst = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const double e = std::fabs(got[k] - want[k]);
        worst = std::max(worst, e);
        if (!(e <= tol) && failures < 5) {
            ADD_FAILURE() << what << ": element " << k << " " << got[k] << " expected " << want[k];
            ++failures;
        }
    }
    std::printf("%s: largest difference %.3e\n", what.c_str(), worst);
}

// The columns of the atoms of an upper-triangle array (row <= column),
// completed by symmetry; full: the array is complete.
inline std::vector<double> columns(const std::vector<double>& H, i64 N, const std::vector<i64>& atoms, bool full)
{
    std::vector<double> u;
    for (const i64 A : atoms)
        for (i64 c = 3 * (A - 1); c < 3 * A; ++c)
            for (i64 r = 0; r < 3 * N; ++r)
                u.push_back(full || r <= c ? H[std::size_t(r + 3 * N * c)] : H[std::size_t(c + 3 * N * r)]);
    return u;
}

} // namespace hess2etest
