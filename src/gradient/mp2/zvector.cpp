// The Z-vector equations of the MP2 gradient (see zvector.hpp).
#include "gradient/mp2/zvector.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "gradient/mp2/mp2gutil.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

namespace {

using la::Int;

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

constexpr int iout_unit = 6;
// Also sizes the DIIS matrices in cphfmp2, whose subspace stays far smaller because of maxsub. The
// warning text there spells the number out and has to change with it.
constexpr int max_iterations = 40;
// Z enters the forces through the relaxed density: a largest change of
// 1e-5 left water in cc-pVTZ 3.5e-7 from the fully converged gradient,
// 1e-7 leaves 1e-8, four iterations later.
constexpr double converged_below = 1.0e-7, switch_below = 4.16e-4;

template <class... A>
void say(const A&... a)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(a)...};
    io::write_line(iout_unit, io::list_directed(values));
}

double largest(std::span<const double> v)
{
    double m = 0.0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Takes the lower triangle row by row, so (2, 1) counted from 0 is at 2 * 3 / 2 + 1 = 4. The upper
// triangle is ignored, so sq must be symmetric already.
std::vector<double> packed(std::span<const double> sq, std::int64_t n)
{
    std::vector<double> p;
    p.reserve(sz(n * (n + 1) / 2));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            p.push_back(sq[sz(i + n * j)]);
    return p;
}

// Inverse of packed for a symmetric matrix: walks the same order and writes each value to both
// triangles.
std::vector<double> unpacked(std::span<const double> p, std::int64_t n)
{
    std::vector<double> sq(sz(n * n));
    std::size_t k = 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j, ++k)
            sq[sz(i + n * j)] = sq[sz(j + n * i)] = p[k];
    return sq;
}

// sym(L R^T) / 2 for L (n x m) and R (n x m): the AO density of a
// non-symmetric orbital product, made symmetric.
std::vector<double> half_sym_product(const double* l, const double* r, std::int64_t n, std::int64_t m)
{
    std::vector<double> d(sz(n * n), 0.0);
    // Without columns the product is skipped and the result is a zero matrix.
    if (m > 0)
        la::dgemm('N', 'T', Int(n), Int(n), Int(m), 1.0, l, Int(n), r, Int(n), 0.0, d.data(), Int(n));
    // symadd also doubles the diagonal, so the factor 1/2 below restores the diagonal and averages
    // each off-diagonal pair.
    symadd(d, n);
    for (double& x : d)
        x *= 0.5;
    return d;
}

} // namespace

void zcorval(std::span<double> zic, std::span<const double> yoo, std::int64_t nocc, std::int64_t nact,
             std::int64_t ncore, std::span<const double> epsi)
{
    for (std::int64_t m = 0; m < ncore; ++m)
        for (std::int64_t j = 0; j < nact; ++j) {
            const std::int64_t v = ncore + j;
            // The core-active block needs no iteration: the antisymmetric part of Y is divided by
            // the energy gap. With Y(m, v) = 0.3, Y(v, m) = 0.1 and energies -1 (active) and -20
            // (core) it is 0.2 / 19, about 0.0105. Core and active energies must differ.
            zic[sz(j + nact * m)] =
                (yoo[sz(m + nocc * v)] - yoo[sz(v + nocc * m)]) / (epsi[sz(v)] - epsi[sz(m)]);
        }
}

void bmatgrow(std::span<double> b, std::span<const double> bs, std::int64_t n)
{
    // The row count grows from n - 1 to n, so every column after the first moves: for n = 3 the
    // element at offset 2 of bs goes to offset 3 of b. The two must therefore be separate arrays.
    // The new last row and column are left to bmatcol.
    for (std::int64_t l = 0; l < n - 1; ++l)
        for (std::int64_t k = 0; k < n - 1; ++k)
            b[sz(k + n * l)] = bs[sz(k + (n - 1) * l)];
}

void zdiagmul(std::span<const double> z, std::span<double> dz, std::int64_t nvir, std::int64_t nocc,
              std::span<const double> evir, std::span<const double> epsi)
{
    // The orbital-energy part of the CPHF operator, which is diagonal; the two-electron part comes
    // from the G vectors.
    for (std::int64_t i = 0; i < nocc; ++i)
        for (std::int64_t a = 0; a < nvir; ++a)
            dz[sz(a + nvir * i)] = (evir[sz(a)] - epsi[sz(i)]) * z[sz(a + nvir * i)];
}

void wrvrec(int unit, std::int64_t rec, std::span<const double> a, std::int64_t m)
{
    io::write_direct(unit, rec, std::as_bytes(a.first(sz(m))));
}

void rdvrec(int unit, std::int64_t rec, std::span<double> a, std::int64_t m)
{
    // A short record ends the run, since a partly filled vector would spoil the whole subspace.
    if (!io::read_direct(unit, rec, std::as_writable_bytes(a.first(sz(m)))))
        fatalerr(1, "MP2 Gradient", "a CPHF vector file ends before the record asked for", rec, m);
}

void bmatcol(std::int64_t n, std::span<double> b, std::span<double> c, std::int64_t nvo, int zai_unit,
             std::span<const double> g, std::span<double> z, std::span<const double> dz, std::span<const double> y)
{
    // z serves as the read buffer for the older vectors, so the newest one is saved here and put
    // back at the end.
    const std::vector<double> keep(z.begin(), z.begin() + std::ptrdiff_t(nvo));
    // Runs downwards because z holds vector n on entry, so the first pass needs no read. Each pass
    // overwrites z.
    for (std::int64_t k = n; k >= 1; --k) {
        if (k < n)
            rdvrec(zai_unit, k, z, nvo);
        // The operator applied to vector n is dz plus g, both belonging to the newest vector; only
        // the left factor changes with k. Writing v to the row and the column relies on the
        // operator being symmetric.
        const double v = la::ddot(Int(nvo), z.data(), 1, dz.data(), 1) + la::ddot(Int(nvo), z.data(), 1, g.data(), 1);
        b[sz((k - 1) + n * (n - 1))] = v;
        b[sz((n - 1) + n * (k - 1))] = v;
        // All n right-hand sides are formed anew, since the solver has overwritten c with the
        // previous solution.
        c[sz(k - 1)] = -la::ddot(Int(nvo), z.data(), 1, y.data(), 1);
    }
    std::copy(keep.begin(), keep.end(), z.begin());
}

// Keeps the subspace matrix in step when trial vector n is replaced by the mixture sum c(k) z(k).
// The last column becomes B c and the corner c^T B c, so no vector needs to be read again.
void bmatupd(std::span<const double> c, std::span<double> bs, std::int64_t n)
{
    std::vector<double> u(sz(n), 0.0);
    double s = 0.0;
    // The sums still need the old last column, so nothing is stored until all of u is known. For B
    // = (2 1; 1 3) and c = (0.5, 1), u is (2, 3.5) and the corner 0.5 * 2 + 1 * 3.5 = 4.5.
    for (std::int64_t k = 0; k < n; ++k) {
        for (std::int64_t l = 0; l < n; ++l)
            u[sz(k)] += bs[sz(k + n * l)] * c[sz(l)];
        s += c[sz(k)] * u[sz(k)];
    }
    for (std::int64_t k = 0; k < n - 1; ++k)
        bs[sz(k + n * (n - 1))] = bs[sz((n - 1) + n * k)] = u[sz(k)];
    bs[sz((n - 1) + n * (n - 1))] = s;
}

// Forms the G vector of the mixture from those on file, which works because G is linear in Z and
// so saves an integral pass. Record n is read first and overwritten last; records below n stay as
// they are.
void gaicomb(std::span<const double> c, int gai_unit, std::int64_t n, std::int64_t nvir, std::int64_t nocc)
{
    const std::int64_t nvo = nvir * nocc;
    std::vector<double> gzk(sz(nvo)), gzkp(sz(nvo));
    rdvrec(gai_unit, n, gzk, nvo);
    la::dscal(Int(nvo), c[sz(n - 1)], gzk.data(), 1);
    for (std::int64_t k = 1; k < n; ++k) {
        rdvrec(gai_unit, k, gzkp, nvo);
        la::daxpy(Int(nvo), c[sz(k - 1)], gzkp.data(), 1, gzk.data(), 1);
    }
    wrvrec(gai_unit, n, gzk, nvo);
}

void znext(std::span<double> z, std::span<const double> y, std::span<const double> g, std::span<const double> evir,
           std::span<const double> epsi, std::int64_t nvir, std::int64_t nocc, int mode)
{
    for (std::int64_t i = 0; i < nocc; ++i)
        for (std::int64_t a = 0; a < nvir; ++a) {
            const std::size_t k = sz(a + nvir * i);
            // Mode 0 leaves out the right-hand side y, giving the step from g alone.
            const double rhs = mode != 0 ? y[k] + g[k] : g[k];
            // Solves the diagonal part exactly with the two-electron part held fixed. y = 0.02, g
            // = 0.01 and a gap of 0.5 give -0.06. The virtual energy must differ from the occupied
            // one.
            z[k] = -rhs / (evir[sz(a)] - epsi[sz(i)]);
        }
}

void zictwt(std::span<double> zict, std::span<const double> zic, std::span<const double> epsi, std::int64_t nact,
            std::int64_t ncore)
{
    // Each element is weighted with the mean of its active and core energies. epsi must hold the
    // core energies first, as the offset ncore shows.
    for (std::int64_t m = 0; m < ncore; ++m)
        for (std::int64_t j = 0; j < nact; ++j)
            zict[sz(j + nact * m)] = 0.5 * (epsi[sz(ncore + j)] + epsi[sz(m)]) * zic[sz(j + nact * m)];
}

void symadd(std::span<double> a, std::int64_t n)
{
    // Each pair is visited once and the sum written to both places: 1 and 3 both become 4. On the
    // diagonal both terms are the same element, so it doubles.
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i <= j; ++i) {
            const double s = a[sz(i + n * j)] + a[sz(j + n * i)];
            a[sz(i + n * j)] = a[sz(j + n * i)] = s;
        }
}

double zstep(std::span<double> z, std::span<const double> y, std::span<const double> g, std::span<const double> evir,
             std::span<const double> epsi, std::int64_t nvir, std::int64_t nocc, std::span<double> zold)
{
    // z is overwritten with the next vector. zold holds the previous vector on entry and the
    // change on return, so it cannot serve as the old vector a second time.
    znext(z, y, g, evir, epsi, nvir, nocc, 1);
    const std::int64_t nvo = nvir * nocc;
    for (std::int64_t k = 0; k < nvo; ++k)
        zold[sz(k)] = z[sz(k)] - zold[sz(k)];
    return largest(zold.first(sz(nvo)));
}

// Solves for Z by a small subspace method whose vectors and their G parts lie on two files. Each
// step builds G only for the change in Z, mixes the trial vectors, and replaces the newest one by
// the mixture. Afterwards the result is folded into DDT and W.
CphfResult cphfmp2(const CphfInput& in, const GBuild& gbuild, std::span<double> zai, std::span<double> ddt,
                   std::span<double> w, const GFactorBuild& factor)
{
    const std::int64_t ncf = in.ncf, nocc = in.nocc, ncore = in.ncore, nact = nocc - ncore, nvir = ncf - nocc;
    const std::int64_t nvo = nvir * nocc, msub = maxsub(ncf);
    const double* const occa = in.cano.data();
    const double* const occu = occa + ncore * ncf;
    const double* const virt = occa + nocc * ncf;
    const std::span<const double> eocc = in.eps.first(sz(nocc)), evir = in.eps.subspan(sz(nocc), sz(nvir));
    const int zu = in.zai_unit, gu = in.gai_unit;

    std::vector<double> gz(sz(nvo)), delz(sz(nvo)), gzold(sz(nvo)), dz(sz(nvo)), rec(sz(nvo)), ttxx(sz(ncf * nocc)),
        gmat(sz(ncf * (ncf + 1) / 2));
    std::vector<double> b(sz(max_iterations * max_iterations)), bs(b.size()), c(sz(max_iterations));
    const double thrfin = std::min(in.thresh, 1.0e-10);
    // Early steps run with integrals a thousand times coarser: a requested 1e-9 gives a final
    // threshold of 1e-10 and a start at 1e-7.
    double thr = 1000.0 * thrfin;

    // G of a trial vector's change: 4 C_v^T G(sym(C_v Z C_o^T)/2) C_o.
    const auto g_of = [&](std::span<const double> z, double threshold, std::vector<double>& out) {
        la::dgemm('N', 'N', Int(ncf), Int(nocc), Int(nvir), 1.0, virt, Int(ncf), z.data(), Int(nvir), 0.0, ttxx.data(),
                  Int(ncf));
        // The factor route takes the half-transformed product itself and no threshold, so for it
        // the threshold switch amounts to a DIIS restart. gmat is cleared because factor adds to
        // what is there.
        if (factor) {
            std::fill(gmat.begin(), gmat.end(), 0.0);
            factor(ttxx, 0, nocc, gmat);
        } else {
            gbuild(packed(half_sym_product(ttxx.data(), occa, ncf, nocc), ncf), threshold, gmat);
        }
        const std::vector<double> gsq = unpacked(gmat, ncf);
        std::vector<double> ztmp(sz(nvir * ncf));
        la::dgemm('T', 'N', Int(nvir), Int(ncf), Int(ncf), 1.0, virt, Int(ncf), gsq.data(), Int(ncf), 0.0, ztmp.data(),
                  Int(nvir));
        la::dgemm('N', 'N', Int(nvir), Int(nocc), Int(ncf), 4.0, ztmp.data(), Int(nvir), occa, Int(ncf), 0.0,
                  out.data(), Int(nvir));
    };

    // With no G yet the first vector is -Y over the energy gaps. Its change is the vector itself,
    // so the first G is a full one.
    znext(zai, in.yai, std::vector<double>(sz(nvo), 0.0), evir, eocc, nvir, nocc, 1);
    std::copy_n(zai.begin(), nvo, delz.begin());
    say(" Start CPHF");
    io::write_line(iout_unit, "");
    say(" Initial Integral Threshold:  ", thr);
    io::write_line(iout_unit, "");
    say(" Iter    Max DeltaZ  Elapsed Time   Threshold");
    wrvrec(zu, 1, zai, nvo);
    std::int64_t it = 0, iter = 1;
    bool loose = true, converged = false;
    double maxdz = 0.0, reported = 0.0;
    const double cpu0 = cputime();
    const auto line = [&](double wall0, double dz_shown, double threshold) {
        io::writef(iout_unit, "(1X,I3,6X,F10.8,4X,F6.3,5X,E10.2)", iter, dz_shown, (walltime() - wall0) / 60.0,
                   threshold);
    };
    for (;;) {
        const double wall0 = walltime();
        ++it;
        g_of(delz, thr, gz);
        // b was destroyed by the solver, so the older part comes back from bs, which bmatupd has
        // already adapted to the mixture.
        if (it >= 2)
            bmatgrow(b, bs, it);
        zdiagmul(zai, dz, nvir, nocc, evir, eocc);
        if (it == 1) {
            gzold = gz;
        } else {
            // Record it - 1 holds the G of the previous mixture. Adding the G of the change gives
            // that of the current trial vector, which is only right because delz was measured from
            // that same mixture.
            rdvrec(gu, it - 1, gzold, nvo);
            la::daxpy(Int(nvo), 1.0, gz.data(), 1, gzold.data(), 1);
        }
        wrvrec(gu, it, gzold, nvo);
        bmatcol(it, b, c, nvo, zu, gzold, zai, dz, in.yai);
        // dgesv overwrites b with its factors and c with the solution; bmatupd needs the matrix
        // itself, so it is saved first.
        std::copy_n(b.begin(), it * it, bs.begin());
        {
            std::vector<Int> ipiv(sz(it));
            const Int info = la::dgesv(Int(it), 1, b.data(), Int(it), ipiv.data(), c.data(), Int(it));
            if (info < 0)
                fatalerr(1, "DGESV", "wrong argument", info, it);
            // A singular subspace matrix means the trial vectors are linearly dependent, and the
            // run ends instead of going on with a meaningless mixture.
            if (info > 0)
                fatalerr(1, "DGESV", "singular matrix", info, it);
        }
        if (in.nprint >= 4) {
            say(" Coefficients:");
            const std::vector<io::FmtValue> v(c.begin(), c.begin() + std::ptrdiff_t(it));
            for (const std::string& record : io::format_records("(1X,5F10.7)", v))
                io::write_line(iout_unit, record);
        }
        // The subspace solution replaces trial vector it.
        la::dscal(Int(nvo), c[sz(it - 1)], zai.data(), 1);
        // dz is free as a read buffer from here on, since bmatcol has already used it.
        for (std::int64_t k = 1; k < it; ++k) {
            rdvrec(zu, k, dz, nvo);
            la::daxpy(Int(nvo), c[sz(k - 1)], dz.data(), 1, zai.data(), 1);
        }
        wrvrec(zu, it, zai, nvo);
        bool restarted = false;
        if (it >= 2) {
            // Compares this mixture with the one of the previous step, which replaced trial vector
            // it - 1 on file. The first step after a start or restart has nothing to compare with.
            rdvrec(zu, it - 1, rec, nvo);
            for (std::int64_t k = 0; k < nvo; ++k)
                delz[sz(k)] = zai[sz(k)] - rec[sz(k)];
            maxdz = largest(delz);
            reported = maxdz;
            if (maxdz < converged_below) {
                converged = true;
            } else if (loose && (maxdz < switch_below || iter >= msub)) {
                line(wall0, maxdz, thr);
                thr = thrfin;
                say(" Switching to integral threshold: ", thr);
                say(" Restarting DIIS");
                restarted = true;
                loose = false;
            } else if (it >= msub) {
                line(wall0, maxdz, thr);
                say("Switching to full Z and restarting DIIS");
                restarted = true;
            }
            if (restarted) {
                // The whole vector becomes the change, so the next G is built from scratch instead
                // of on top of earlier increments. It is stored as record 1, and it = 0 makes the
                // next pass number 1 again.
                std::copy_n(zai.begin(), nvo, delz.begin());
                wrvrec(zu, 1, zai, nvo);
                it = 0;
                // Only the running value is reset; reported keeps the last measured change for the
                // messages after the loop.
                maxdz = 0.0;
            }
        }
        if (!restarted) {
            if (!converged) {
                // Matrix and G record must both describe the mixture before the next trial vector
                // is derived from it, otherwise the next pass would add its increment to the wrong
                // base.
                bmatupd(c, bs, it);
                gaicomb(c, gu, it, nvir, nocc);
                rdvrec(gu, it, gzold, nvo);
                znext(zai, in.yai, gzold, evir, eocc, nvir, nocc, 1);
                wrvrec(zu, it + 1, zai, nvo);
                rdvrec(zu, it, rec, nvo);
                // The next G is built for this difference alone. It shrinks as the iteration
                // converges, so integral screening can skip more.
                for (std::int64_t k = 0; k < nvo; ++k)
                    delz[sz(k)] = zai[sz(k)] - rec[sz(k)];
                maxdz = largest(delz);
                reported = maxdz;
                // A second chance to stop: if the step beyond the mixture is already small, that
                // newer vector is accepted as Z.
                if (maxdz < converged_below) {
                    say("Convergence criterion met");
                    converged = true;
                }
            }
            line(wall0, maxdz, thr);
            if (converged) {
                say(" CPHF has converged ");
                break;
            }
        }
        // Tested before the increment, so iter is the number of iterations done in either way out
        // of the loop.
        if (iter == max_iterations) {
            // A last iteration that restarted has reset its change: report
            // the one it measured.
            say(" CPHF did not converge: Max diff :", reported);
            break;
        }
        ++iter;
    }
    io::flush_unit(iout_unit);
    if (!converged) {
        // The gradient goes on from the last vector; say so where warnings
        // are looked for, too.
        const std::string note = "Warning: the MP2 gradient's CPHF did not converge in 40 iterations (max change " +
                                 io::edit_e(reported, 10, 3) +
                                 "); the gradient is approximate";
        int has_log = 0;
        // icond is looked up before its value is asked for. The second test avoids printing the
        // warning twice when the log is the output unit itself.
        tstival("icond", has_log);
        if (has_log != 0 && igetival("icond") != iout_unit) {
            io::write_line(igetival("icond"), " " + note);
            io::flush_unit(igetival("icond"));
        }
        tell_terminal(note);
    }
    io::writef(iout_unit, "(1X,/,'Elapsed time for ',I2,' CPHF iterations:',F10.2,' min.')", iter,
               (cputime() - cpu0) / 60.0);

    // The relaxed density: DDT += sym(C_v Z C_o^T)/2 + sym(C_u Zic C_c^T)/2.
    la::dgemm('N', 'N', Int(ncf), Int(nocc), Int(nvir), 1.0, virt, Int(ncf), zai.data(), Int(nvir), 0.0, ttxx.data(),
              Int(ncf));
    // ttxx has just been formed again from the final Z; during the iterations it held the product
    // for a change only.
    std::vector<double> dptm = half_sym_product(ttxx.data(), occa, ncf, nocc);
    std::vector<double> dtotal = dptm, zictm;
    if (ncore >= 1) {
        zictm.resize(sz(ncf * ncore));
        la::dgemm('N', 'N', Int(ncf), Int(ncore), Int(nact), 1.0, occu, Int(ncf), in.zic.data(), Int(nact), 0.0,
                  zictm.data(), Int(ncf));
        // occa starts with the core orbitals, so its first ncore columns are the right factor
        // here.
        const std::vector<double> zicao = half_sym_product(zictm.data(), occa, ncf, ncore);
        for (std::size_t k = 0; k < dtotal.size(); ++k)
            dtotal[k] += zicao[k];
    }
    for (std::size_t k = 0; k < dtotal.size(); ++k)
        ddt[k] += dtotal[k];
    // W += -1/2 D0 G(DP) D0 - sym(E)/2 - sym(Ec)/2.
    if (factor) {
        std::fill(gmat.begin(), gmat.end(), 0.0);
        factor(ttxx, 0, nocc, gmat);
        // The core part is added to the same gmat, so the sum is the G of the full dtotal, just as
        // the other route gets it in one call.
        if (ncore >= 1)
            factor(zictm, 0, ncore, gmat);
    } else {
        gbuild(packed(dtotal, ncf), in.thresh, gmat);
    }
    const std::vector<double> gsq = unpacked(gmat, ncf);
    // dptm is only scratch from here on; its density has already gone into dtotal. Here it takes
    // -1/2 G D0, and the next product multiplies D0 from the left and adds to W.
    la::dgemm('N', 'N', Int(ncf), Int(ncf), Int(ncf), -0.5, gsq.data(), Int(ncf), in.den0.data(), Int(ncf), 0.0,
              dptm.data(), Int(ncf));
    la::dgemm('N', 'N', Int(ncf), Int(ncf), Int(ncf), 1.0, in.den0.data(), Int(ncf), dptm.data(), Int(ncf), 1.0,
              w.data(), Int(ncf));
    std::vector<double> ztil(sz(nvo)), ztemp(sz(ncf * nocc));
    for (std::int64_t i = 0; i < nocc; ++i)
        for (std::int64_t a = 0; a < nvir; ++a)
            ztil[sz(a + nvir * i)] = eocc[sz(i)] * zai[sz(a + nvir * i)];
    la::dgemm('N', 'N', Int(ncf), Int(nocc), Int(nvir), 1.0, virt, Int(ncf), ztil.data(), Int(nvir), 0.0, ztemp.data(),
              Int(ncf));
    std::vector<double> ztilda = half_sym_product(ztemp.data(), occa, ncf, nocc);
    for (std::size_t k = 0; k < ztilda.size(); ++k)
        w[k] -= ztilda[k]; // -1/2 (E + E^T)
    if (ncore >= 1) {
        std::vector<double> zict(sz(nact * ncore)), zictm(sz(ncf * ncore));
        // This zictm is a local one holding the energy-weighted product; it hides the unweighted
        // matrix of the same name, which factor has already used.
        zictwt(zict, in.zic, in.eps, nact, ncore);
        la::dgemm('N', 'N', Int(ncf), Int(ncore), Int(nact), 1.0, occu, Int(ncf), zict.data(), Int(nact), 0.0,
                  zictm.data(), Int(ncf));
        const std::vector<double> e = half_sym_product(zictm.data(), occa, ncf, ncore);
        for (std::size_t k = 0; k < e.size(); ++k)
            w[k] -= e[k];
    }
    // A run that did not converge returns normally, so the caller has to look at the flag;
    // reported is the last largest change measured.
    return {iter, converged, reported};
}

} // namespace zam
