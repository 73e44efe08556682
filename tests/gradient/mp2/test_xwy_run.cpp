// The A, X, W and Y terms of the MP2 gradient on the gradient files of a
// real mp2 run (water, 6-31G*, frozen core and all electrons, plain and
// spin-component scaled), against dense formulas over every ordered pair of
// active orbitals built from the run's orbitals and the long-double oracle
// integrals (tests/mp2/mo_oracle.hpp): Aik = sum_ab Tbar^T Tab also from
// the decoded amplitudes themselves (1e-12, one batch and two); X, W, Y,
// DDT (1e-8); the trace of DDT S vanishes; the AO amplitude bins decode to
// C_v T C_v^T of each pair within one code unit.
#include "gradient/mp2/aterms.hpp"
#include "gradient/mp2/binsorev.hpp"
#include "gradient/mp2/xwyterms.hpp"

#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "../../mp2/mo_oracle.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zamtest;
using namespace mooracle;
using i64 = std::int64_t;

// Runs real water calculations, then feeds their amplitude and integral files to the A-term sort,
// the X/W/Y routine and the reverse bin sort, and compares the results with sums written out in
// full. The path is run, read orbitals and matrices from the tapes, open the two files, sort Aik,
// pass it on to the X/W/Y terms, and finally sort the amplitudes into AO bins. Expected values
// come from two sources: the decoded file for tight checks of the sorts, and independent integrals
// for the final matrices. The three unit numbers are reused in each round, so the units have to be
// closed between rounds.
constexpr int tij_unit = 41, kov_unit = 42, bins_unit = 43;

// The pool is taken after the base set-up and given back before the base tear-down. The units are
// closed here as well, because a failed ASSERT leaves the test body before its own closing calls.
class Mp2GradientTerms : public ScfRun {
protected:
    void SetUp() override
    {
        ScfRun::SetUp();
        zam::allocmem(10000);
    }
    void TearDown() override
    {
        for (const int u : {tij_unit, kov_unit, bins_unit})
            zam::io::close_unit(u);
        zam::freework();
        ScfRun::TearDown();
    }
};

// Expands a lower triangle stored by rows into a full symmetric matrix. k runs along with (i, j):
// for n = 3, packed[3] is element (2,0) and goes to sq[2] and sq[6].
std::vector<double> unpacked_square(const std::vector<double>& packed, std::size_t n)
{
    std::vector<double> sq(n * n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k)
            sq[i + n * j] = sq[j + n * i] = packed[k];
    return sq;
}

TEST_F(Mp2GradientTerms, MatchTheDenseFormulas)
{
    // This is the unit of the stored integers and has to agree with thre=10 of the mp2 line,
    // otherwise all decoded amplitudes would be scaled.
    const double thresh = 1.0e-10;
    wateroracle::EriTensor ao;
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen core" : "all electrons");
        // The deck keeps its scratch: the amplitude files outlive the run for the test.
        const RunResult r = run("file keep\n" + water_geometry + "basi=6-31g*\nscf thre=9 loca=pipe\nmp2 thre=10 grad" +
                                std::string(frozen ? "" : " nofr") + "\nstop\n");
        ASSERT_EQ(r.status, 0) << out();
        // Both runs share geometry and basis, so the costly AO integrals are computed once, in the
        // first round.
        if (ao.n == 0)
            ao = eri_tensor(basis_of_run(dir / "w.basis"));
        std::vector<double> c, eps, fock_packed, s_packed;
        // If a name occurs more than once on the tape, the last record wins.
        for (const TapeRecord& t : tape_records(scratch / "zam_scr_w.14")) {
            if (t.name == "evec_rhf")
                c = t.values;
            if (t.name == "eval_rhf")
                eps = t.values;
            if (t.name == "fock_rhf")
                fock_packed = t.values;
        }
        for (const TapeRecord& t : tape_records(scratch / "zam_scr_w.11"))
            if (t.name == "s matrix")
                s_packed = t.values;
        // Water has ten electrons, hence five occupied orbitals. The frozen run has 4 active
        // orbitals and 10 pairs, the other 5 and 15.
        const std::size_t n = std::size_t(ao.n), nocc = 5, nv = n - nocc, ncore = frozen ? 1 : 0;
        const std::size_t nact = nocc - ncore, npairs = nact * (nact + 1) / 2;
        ASSERT_EQ(c.size(), n * n);
        ASSERT_EQ(fock_packed.size(), n * (n + 1) / 2);
        ASSERT_EQ(s_packed.size(), n * (n + 1) / 2);
        const std::vector<double> fock = unpacked_square(fock_packed, n), ovla = unpacked_square(s_packed, n);
        const MoIntegrals mo(ao, c);
        // T_ij(a,b) = (ia|jb) / (e_i + e_j - e_a - e_b). The arguments i and j count active
        // orbitals, so ncore is added before orbitals or energies are looked up.
        const auto T = [&](std::size_t i, std::size_t j, std::size_t a, std::size_t b) { // active i, j
            const std::size_t oi = ncore + i, oj = ncore + j;
            return mo.at(oi, nocc + a, oj, nocc + b) / (eps[oi] + eps[oj] - eps[nocc + a] - eps[nocc + b]);
        };
        const fs::path tij_path = scratch / "zam_scr_w.Tij", kov_path = scratch / "zam_scr_w.Kov";
        ASSERT_TRUE(fs::exists(tij_path));
        // A record holds one pair: a code byte and a four-byte integer for each of the nv * nv
        // amplitudes.
        zam::io::open_unit(tij_unit, tij_path.string(), zam::io::Status::Old, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, i64(5 * nv * nv));
        // The record length counts all occupied orbitals, with the core included even when it is
        // frozen.
        zam::io::open_unit(kov_unit, kov_path.string(), zam::io::Status::Old, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, i64(10 * nv * nocc));
        for (const auto& [iscs, p1, p2] : {std::tuple{0, 1.0, 1.0}, std::tuple{2, 1.3, 0.5}}) {
            SCOPED_TRACE("iscs " + std::to_string(iscs));
            // The routines below receive only iscs as an argument, so p1 and p2 must be set before
            // they are called.
            zam::setrval("p1", p1);
            zam::setrval("p2", p2);
            const double s = iscs == 0 ? 2.0 : p1 + p2, q = iscs == 0 ? 1.0 : p2;
            // Aik from the sort, against the same sum over the decoded file.
            std::vector<std::vector<double>> stored;
            // Record d belongs to the pair i >= j with d = i (i + 1) / 2 + j, counted from 0.
            for (std::size_t d = 0; d < npairs; ++d)
                stored.push_back(unpack(slurp(tij_path), d * 5 * nv * nv, nv * nv, thresh));
            // Only pairs with i >= j are on file. The other order follows from T_ij(a,b) =
            // T_ji(b,a): the pair (0,1) reads record 1 with a and b exchanged.
            const auto ts = [&](std::size_t i, std::size_t j, std::size_t a, std::size_t b) {
                return i >= j ? stored[i * (i + 1) / 2 + j][a + nv * b] : stored[j * (j + 1) / 2 + i][b + nv * a];
            };
            std::vector<double> want_aik(nact * nact, 0.0);
            for (std::size_t a = 0; a < nv; ++a)
                for (std::size_t b = 0; b < nv; ++b)
                    for (std::size_t i = 0; i < nact; ++i)
                        for (std::size_t k = 0; k < nact; ++k)
                            for (std::size_t m = 0; m < nact; ++m)
                                want_aik[i + nact * k] += (s * ts(m, i, a, b) - q * ts(i, m, a, b)) * ts(m, k, a, b);
            // Declared outside the loop because the result of the last sort is handed to the X/W/Y
            // terms.
            std::vector<double> aik;
            // The first pass takes all pairs in one batch. The second splits them, 10 as 5 + 5 and
            // 15 as 7 + 7 + 1, and plans 3 records per bin in both cases. The result may not
            // depend on the split.
            for (const i64 o : {i64(npairs), i64(npairs / 2)}) {
                // The record length follows o, so the file is created anew in each pass.
                zam::io::open_unit(bins_unit, (dir / "a.bins").string(), zam::io::Status::Replace,
                                   zam::io::Form::Unformatted, zam::io::Access::Direct, 10 * o);
                aik.assign(nact * nact, 0.0);
                zam::ATerms(i64(nact), i64(nv), tij_unit, bins_unit, 0, o, o == i64(npairs) ? 1 : i64(npairs) / o + 1,
                            thresh, iscs, aik);
                zam::io::close_unit(bins_unit, true);
                for (std::size_t k = 0; k < aik.size(); ++k)
                    EXPECT_NEAR(aik[k], want_aik[k], 1e-12) << o << " " << k;
            }
            const zam::XwyTerms got = zam::xwyterms({.ncf = i64(n), .nocc = i64(nocc), .ncore = i64(ncore),
                                                     .thresh = thresh, .iscs = iscs, .cano = c, .eps = eps,
                                                     .fock = fock, .ovla = ovla, .aik = aik},
                                                    tij_unit, kov_unit, 0);
            // Dense: every ordered active pair, amplitudes and integrals of the oracle.
            std::vector<double> tsum1(nv * nv, 0.0), tsum2(tsum1), tsum4(tsum1), b1(nv * nocc, 0.0);
            // This second reference for Aik uses the independent amplitudes. It enters DDT and Y
            // below, which keeps those free of the rounding in the stored file.
            std::vector<double> aik_o(nact * nact, 0.0);
            for (std::size_t i = 0; i < nact; ++i)
                for (std::size_t j = 0; j < nact; ++j) {
                    const double eij = eps[ncore + i] + eps[ncore + j];
                    // This is the transposed tilde matrix, so that the product T(a,e) tt(e,b)
                    // forms T (s T^T - q T).
                    const auto tt = [&](std::size_t a, std::size_t b) { return s * T(i, j, b, a) - q * T(i, j, a, b); };
                    for (std::size_t a = 0; a < nv; ++a)
                        for (std::size_t b = 0; b < nv; ++b) {
                            // t2 is t1 with the virtual energy inside the sum. Together with the
                            // pair energy times t1, collected in tsum4, it gives the
                            // energy-weighted part of W.
                            double t1 = 0.0, t2 = 0.0;
                            for (std::size_t e = 0; e < nv; ++e) {
                                t1 += T(i, j, a, e) * tt(e, b);
                                t2 += T(i, j, a, e) * eps[nocc + e] * tt(e, b);
                            }
                            tsum1[a + nv * b] += t1;
                            tsum2[a + nv * b] += t2;
                            tsum4[a + nv * b] += eij * t1;
                        }
                    // K_ij(a, m) = (ia|jm), m over all occupied with a frozen core.
                    const std::size_t m0 = frozen ? 0 : ncore;
                    // The column index m counts from the first occupied orbital in both runs, so
                    // b1 has nocc columns although i and j cover active orbitals only.
                    for (std::size_t a = 0; a < nv; ++a)
                        for (std::size_t m = 0; m < nocc; ++m) {
                            double sum = 0.0;
                            for (std::size_t e = 0; e < nv; ++e)
                                sum += tt(a, e) * mo.at(ncore + i, nocc + e, ncore + j, m0 + m);
                            b1[a + nv * m] += sum;
                        }
                }
            for (std::size_t a = 0; a < nv; ++a)
                for (std::size_t b = 0; b < nv; ++b)
                    for (std::size_t i = 0; i < nact; ++i)
                        for (std::size_t k = 0; k < nact; ++k)
                            for (std::size_t m = 0; m < nact; ++m)
                                aik_o[i + nact * k] += (s * T(m, i, a, b) - q * T(i, m, a, b)) * T(m, k, a, b);
            const auto cv = [&](std::size_t mu, std::size_t a) { return c[mu + n * (nocc + a)]; };
            std::vector<double> x(n * n, 0.0), w(n * n, 0.0), y(n * nocc, 0.0), ddt(n * n, 0.0);
            for (std::size_t mu = 0; mu < n; ++mu)
                for (std::size_t nu = 0; nu < n; ++nu) {
                    // The MO blocks are carried to the AO basis element by element: X and the
                    // first part of W from the virtual block.
                    double sx = 0.0, sw = 0.0;
                    for (std::size_t a = 0; a < nv; ++a)
                        for (std::size_t b = 0; b < nv; ++b) {
                            sx += cv(mu, a) * tsum1[a + nv * b] * cv(nu, b);
                            sw += cv(mu, a) * (2.0 * tsum2[a + nv * b] - 2.0 * tsum4[a + nv * b]) * cv(nu, b);
                        }
                    // The virtual index goes with mu and the occupied one with nu. This part of W
                    // is not symmetrized, so exchanging the two would fail the comparison.
                    for (std::size_t a = 0; a < nv; ++a)
                        for (std::size_t m = 0; m < nocc; ++m)
                            sw -= 4.0 * cv(mu, a) * b1[a + nv * m] * c[nu + n * m];
                    double sa = 0.0;
                    for (std::size_t i = 0; i < nact; ++i)
                        for (std::size_t k = 0; k < nact; ++k)
                            sa += c[mu + n * (ncore + i)] * aik_o[i + nact * k] * c[nu + n * (ncore + k)];
                    x[mu + n * nu] = sx;
                    w[mu + n * nu] = sw;
                    // The virtual block enters with a plus sign and the active occupied block with
                    // a minus sign.
                    ddt[mu + n * nu] = 2.0 * sx - 2.0 * sa;
                }
            for (std::size_t mu = 0; mu < n; ++mu)
                for (std::size_t m = 0; m < nocc; ++m) {
                    double sum = 0.0;
                    for (std::size_t nu = 0; nu < n; ++nu)
                        for (std::size_t a = 0; a < nv; ++a)
                            sum -= 4.0 * ovla[mu + n * nu] * cv(nu, a) * b1[a + nv * m];
                    // Aik covers active orbitals only, so core columns of Y get the integral term
                    // alone. The condition also keeps the unsigned difference m - ncore from
                    // wrapping around.
                    if (m >= ncore)
                        for (std::size_t nu = 0; nu < n; ++nu)
                            for (std::size_t k = 0; k < nact; ++k)
                                sum -= 4.0 * fock[mu + n * nu] * c[nu + n * (ncore + k)] * aik_o[k + nact * (m - ncore)];
                    y[mu + n * m] = sum;
                }
            // Reports one largest deviation per matrix rather than one failure per element. A
            // wrong size ends only this lambda, and the remaining matrices are still compared.
            const auto expect_close = [](const std::vector<double>& g, const std::vector<double>& wv, const char* what) {
                ASSERT_EQ(g.size(), wv.size()) << what;
                double worst = 0.0;
                for (std::size_t k = 0; k < g.size(); ++k)
                    worst = std::max(worst, std::abs(g[k] - wv[k]));
                EXPECT_LE(worst, 1e-8) << what;
            };
            expect_close(aik, aik_o, "Aik");
            expect_close(got.x, x, "X");
            expect_close(got.w, w, "W");
            expect_close(got.y, y, "Y");
            expect_close(got.ddt, ddt, "DDT");
            // S is symmetric, so the sum of elementwise products is the trace of DDT S. With
            // orthonormal orbitals it equals 2 tr(tsum1) - 2 tr(Aik), and both traces are the same
            // sum over ordered pairs.
            double trace = 0.0;
            for (std::size_t k = 0; k < n * n; ++k)
                trace += got.ddt[k] * ovla[k];
            EXPECT_NEAR(trace, 0.0, 1e-10);
        }
        // AO amplitude bins: P = 2 O, so each bin has a record never written.
        const i64 o = i64(npairs / 2 + npairs % 2), rr = i64(npairs) / o + 1;
        // Ten pairs give o = 5 and rr = 3, fifteen give o = 8 and rr = 2. A slot takes ten bytes,
        // that is two packed values.
        zam::io::open_unit(bins_unit, (dir / "ao.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 10 * o);
        // A view of the virtual columns of c, which must stay unchanged while it is in use.
        const std::span<const double> virt(c.data() + n * nocc, n * nv);
        const i64 written = zam::BinSoRev(i64(n), i64(nact), 0, tij_unit, bins_unit, thresh, i64(nv), o, rr, virt);
        // Closed before the file is read back by its path below.
        zam::io::close_unit(bins_unit);
        // There is one bin for each AO pair mu >= nu. The flush count rounds up, so a partly
        // filled last batch counts too: 15 pairs with o = 8 go out as 8 + 7.
        const i64 nbins = i64(n * (n + 1) / 2), flushes = (i64(npairs) + o - 1) / o;
        EXPECT_EQ(written, nbins * flushes);
        const std::string bins = slurp(dir / "ao.bins");
        double worst = 0.0;
        for (std::size_t p = 0; p < npairs; ++p) {
            const std::vector<double> t = unpack(slurp(tij_path), p * 5 * nv * nv, nv * nv, thresh);
            std::size_t b = 0;
            for (std::size_t mu = 0; mu < n; ++mu)
                for (std::size_t nu = 0; nu <= mu; ++nu, ++b) {
                    // Records of a bin are consecutive, rr for each bin whether written or not.
                    // For b = 2, p = 7, o = 5 and rr = 3 the value is in record 2 * 3 + 1 = 7,
                    // slot 2, and the record starts at byte 350.
                    const std::size_t rec = b * std::size_t(rr) + p / std::size_t(o), slot = p % std::size_t(o);
                    const std::vector<double> pair = unpack(bins, rec * 10 * std::size_t(o), 2 * std::size_t(o), thresh);
                    // A slot holds the (mu,nu) element and then the (nu,mu) element. They differ
                    // for i != j, as the amplitude matrix of such a pair is not symmetric in
                    // general.
                    double amn = 0.0, anm = 0.0;
                    for (std::size_t a = 0; a < nv; ++a)
                        for (std::size_t e = 0; e < nv; ++e) {
                            amn += c[mu + n * (nocc + a)] * t[a + nv * e] * c[nu + n * (nocc + e)];
                            anm += c[nu + n * (nocc + a)] * t[a + nv * e] * c[mu + n * (nocc + e)];
                        }
                    worst = std::max({worst, std::abs(pair[2 * slot] - amn), std::abs(pair[2 * slot + 1] - anm)});
                }
        }
        // Packing cuts the fraction, which can cost up to one unit of thresh.
        EXPECT_LE(worst, thresh);
        // The next round opens the files of a new run on the same two units.
        zam::io::close_unit(tij_unit);
        zam::io::close_unit(kov_unit);
    }
}

} // namespace
