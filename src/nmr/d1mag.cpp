// The orbital-space steps of the magnetic CPHF (see d1mag.hpp).
#include "nmr/d1mag.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/nuctable.hpp"
#include "core/tapes.hpp"
#include "cphf/cphfgap.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
using std::size_t;

void need(std::string_view routine, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, routine, "array shorter than the basis needs", i64(have), want);
}

// The occupied-virtual block X (nocc x nvirt) divided by its denominators.
void divide(i64 ncf, i64 nocc, const MagDenoms& den, std::span<double> x)
{
    const i64 nvirt = ncf - nocc;
    for (i64 a = 0; a < nvirt; ++a)
        for (i64 i = 0; i < nocc; ++i) {
            double d = den.eps[size_t(i)] - den.eps[size_t(nocc + a)] - den.shift;
            if (!den.malkin.empty())
                d -= den.malkin[size_t(i * nvirt + a)];
            x[size_t(a * nocc + i)] /= d;
        }
}

// From X: c1 := C_v X^T (when wanted) and d := packed(-f C_v X^T C_o^T).
void finish(double f, i64 ncf, i64 nocc, std::span<const double> c, std::span<const double> x,
            std::span<double> w, std::span<double> d, std::span<double> c1)
{
    const i64 nvirt = ncf - nocc;
    std::vector<double> b(static_cast<size_t>(ncf * nocc), 0.0);
    if (nvirt > 0)
        la::dgemm('N', 'T', la::Int(ncf), la::Int(nocc), la::Int(nvirt), 1.0, c.data() + nocc * ncf, la::Int(ncf),
                  x.data(), la::Int(nocc), 0.0, b.data(), la::Int(ncf));
    if (!c1.empty())
        std::copy(b.begin(), b.end(), c1.begin());
    la::dgemm('N', 'T', la::Int(ncf), la::Int(ncf), la::Int(nocc), -f, b.data(), la::Int(ncf), c.data(), la::Int(ncf),
              0.0, w.data(), la::Int(ncf));
    for (i64 i = 0; i < ncf; ++i)
        for (i64 j = 0; j <= i; ++j)
            d[size_t(i * (i + 1) / 2 + j)] = w[size_t(j * ncf + i)] - w[size_t(i * ncf + j)];
}

// t (nocc x ncf) := C_o^T M, M the expanded antisymmetric triangle p.
void occ_rows(i64 ncf, i64 nocc, std::span<const double> p, std::span<const double> c, std::span<double> w,
              std::span<double> t)
{
    unpacksym(p, w, -1.0, ncf);
    la::dgemm('T', 'N', la::Int(nocc), la::Int(ncf), la::Int(ncf), 1.0, c.data(), la::Int(ncf), w.data(),
              la::Int(ncf), 0.0, t.data(), la::Int(nocc));
}

} // namespace

std::vector<std::int64_t> record_rows(std::int64_t ncf, std::span<const double> c_run, std::span<const double> c_record)
{
    std::map<std::vector<double>, i64> rows;
    std::vector<double> row(static_cast<size_t>(ncf));
    for (i64 r = 0; r < ncf; ++r) {
        for (i64 k = 0; k < ncf; ++k)
            row[size_t(k)] = c_record[size_t(k * ncf + r)];
        rows.emplace(row, r);
    }
    std::vector<i64> origin(static_cast<size_t>(ncf), -1);
    for (i64 r = 0; r < ncf; ++r) {
        for (i64 k = 0; k < ncf; ++k)
            row[size_t(k)] = c_run[size_t(k * ncf + r)];
        const auto at = rows.find(row);
        if (at == rows.end())
            fatalerr(1, "record_rows", "the orbitals of the run are not those of the record evec_rhf", r + 1, 0);
        origin[size_t(r)] = at->second;
    }
    return origin;
}

std::vector<double> run_overlap(std::int64_t ncf, std::span<const double> c_run)
{
    const i64 ntri = ncf * (ncf + 1) / 2;
    std::vector<double> s_record(static_cast<size_t>(ntri)), c_record(static_cast<size_t>(ncf * ncf));
    rea(s_record, ntri, 1, "s matrix");
    rea(c_record, ncf * ncf, 4, "evec_rhf");
    const std::vector<i64> origin = record_rows(ncf, c_run, c_record);
    std::vector<double> s(static_cast<size_t>(ntri));
    for (i64 r = 0; r < ncf; ++r)
        for (i64 q = 0; q <= r; ++q) {
            const i64 o = origin[size_t(r)], p = origin[size_t(q)];
            const i64 hi = std::max(o, p), lo = std::min(o, p);
            s[size_t(r * (r + 1) / 2 + q)] = s_record[size_t(hi * (hi + 1) / 2 + lo)];
        }
    return s;
}

void magdenom_check(std::int64_t ncf, std::int64_t nocc, const MagDenoms& den)
{
    cphfgap(nocc, ncf, den.eps);
    if (den.shift == 0.0 && den.malkin.empty())
        return;
    const i64 nvirt = ncf - nocc;
    for (i64 i = 0; i < nocc; ++i)
        for (i64 a = 0; a < nvirt; ++a) {
            double d = den.eps[size_t(i)] - den.eps[size_t(nocc + a)] - den.shift;
            if (!den.malkin.empty())
                d -= den.malkin[size_t(i * nvirt + a)];
            if (std::fabs(d) >= cphf_min_gap && std::isfinite(d))
                continue;
            std::string value = io::edit_es(d, 12, 4);
            value.erase(0, value.find_first_not_of(' '));
            fatalerr(1, "d1magupd",
                     "zero denominator of the magnetic CPHF: occupied orbital " + std::to_string(i + 1) +
                         " and virtual orbital " + std::to_string(nocc + a + 1) + " give " + value +
                         " hartree with the level shift and the Malkin correction",
                     i + 1, nocc + a + 1);
        }
}

void d1magunc(double f, std::int64_t ncf, std::int64_t nocc, std::span<const double> f1, std::span<const double> s1,
              std::span<const double> c, const MagDenoms& den, std::span<double> d, std::span<double> c1)
{
    const i64 ntri = ncf * (ncf + 1) / 2, nvirt = ncf - nocc;
    need("d1magunc", f1.size(), ntri);
    need("d1magunc", s1.size(), ntri);
    need("d1magunc", d.size(), ntri);
    const auto words = [](i64 n) { return static_cast<size_t>(n); };
    std::vector<double> w(words(ncf * ncf)), b(words(nocc * ncf)), u(words(nocc * ncf)),
        x(size_t(std::max<i64>(nocc * nvirt, 1)));
    occ_rows(ncf, nocc, f1, c, w, b);
    occ_rows(ncf, nocc, s1, c, w, u);
    for (i64 m = 0; m < ncf; ++m)
        for (i64 i = 0; i < nocc; ++i)
            b[size_t(m * nocc + i)] -= den.eps[size_t(i)] * u[size_t(m * nocc + i)];
    if (nvirt > 0)
        la::dgemm('N', 'N', la::Int(nocc), la::Int(nvirt), la::Int(ncf), 1.0, b.data(), la::Int(nocc),
                  c.data() + nocc * ncf, la::Int(ncf), 0.0, x.data(), la::Int(nocc));
    divide(ncf, nocc, den, x);
    finish(f, ncf, nocc, c, x, w, d, c1);
}

void d1magupd(double f, std::int64_t ncf, std::int64_t nocc, std::span<const double> fock, std::span<const double> c,
              const MagDenoms& den, std::span<double> d, std::span<double> c1)
{
    const i64 ntri = ncf * (ncf + 1) / 2, nvirt = ncf - nocc;
    need("d1magupd", fock.size(), ntri);
    need("d1magupd", d.size(), ntri);
    const auto words = [](i64 n) { return static_cast<size_t>(n); };
    std::vector<double> w(words(ncf * ncf)), b(words(nocc * ncf)), x(words(std::max<i64>(nocc * nvirt, 1)));
    occ_rows(ncf, nocc, fock, c, w, b);
    if (nvirt > 0)
        la::dgemm('N', 'N', la::Int(nocc), la::Int(nvirt), la::Int(ncf), 1.0, b.data(), la::Int(nocc),
                  c.data() + nocc * ncf, la::Int(ncf), 0.0, x.data(), la::Int(nocc));
    divide(ncf, nocc, den, x);
    finish(f, ncf, nocc, c, x, w, d, c1);
}

void d1const(double f, std::int64_t ncf, std::int64_t ntri, std::int64_t nocc, std::span<const double> c,
             const MagDenoms& den, std::span<const double> d0, std::span<const double> f1,
             std::span<const double> s1, std::span<double> dc, std::span<double> c1)
{
    need("d1const", f1.size(), 3 * ntri);
    need("d1const", s1.size(), 3 * ntri);
    need("d1const", dc.size(), 3 * ntri);
    const bool coefficients = !c1.empty();
    if (coefficients)
        need("d1const", c1.size(), 3 * ncf * nocc);
    const auto part = [&](std::span<const double> s, i64 k) { return s.subspan(size_t(k * ntri), size_t(ntri)); };
    for (i64 k = 0; k < 3; ++k) {
        const std::span<double> out = coefficients ? c1.subspan(size_t(k * ncf * nocc), size_t(ncf * nocc))
                                                   : std::span<double>();
        d1magunc(f, ncf, nocc, part(f1, k), part(s1, k), c, den,
                 dc.subspan(size_t(k * ntri), size_t(ntri)), out);
    }
    const size_t n2 = size_t(ncf * ncf);
    std::vector<double> y(n2), q(n2), r(n2);
    unpacksym(d0, y, 1.0, ncf);
    for (i64 k = 0; k < 3; ++k) {
        unpacksym(part(s1, k), q, -1.0, ncf);
        la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, y.data(), la::Int(ncf), q.data(),
                  la::Int(ncf), 0.0, r.data(), la::Int(ncf));
        la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 0.5, r.data(), la::Int(ncf), y.data(),
                  la::Int(ncf), 0.0, q.data(), la::Int(ncf));
        const std::span<double> out = dc.subspan(size_t(k * ntri), size_t(ntri));
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                out[size_t(i * (i + 1) / 2 + j)] += q[size_t(i * ncf + j)];
        if (coefficients)
            la::dgemm('N', 'N', la::Int(ncf), la::Int(nocc), la::Int(ncf), 0.25, r.data(), la::Int(ncf), c.data(),
                      la::Int(ncf), 1.0, c1.data() + k * ncf * nocc, la::Int(ncf));
    }
}

void d1transl(const InxTable& inx, std::span<const double> d0, const std::array<double, 3>& t, std::int64_t ntri,
              std::span<double> target)
{
    need("d1transl", target.size(), 3 * ntri);
    const std::int64_t ncs = inx.nshells();
    const NucTable nuc = nuctable(basdim().na);
    for (std::int64_t I = 1; I <= ncs; ++I) {
        const auto RI = nuc.xyz(inx.get(I, 2));
        const i64 firstI = inx.get(I, 11), countI = i64(inx.get(I, 4) + 1) * inx.get(I, 3);
        for (std::int64_t J = 1; J <= I; ++J) {
            const auto RJ = nuc.xyz(inx.get(J, 2));
            const double d[3] = {RI[0] - RJ[0], RI[1] - RJ[1], RI[2] - RJ[2]};
            const double dxt[3] = {d[1] * t[2] - d[2] * t[1], d[2] * t[0] - d[0] * t[2], d[0] * t[1] - d[1] * t[0]};
            if (dxt[0] == 0.0 && dxt[1] == 0.0 && dxt[2] == 0.0)
                continue;
            const i64 firstJ = inx.get(J, 11), countJ = i64(inx.get(J, 4) + 1) * inx.get(J, 3);
            for (i64 i = firstI + 1; i <= firstI + countI; ++i)
                for (i64 j = firstJ + 1; j <= std::min(i, firstJ + countJ); ++j) {
                    const size_t p = size_t(i * (i - 1) / 2 + j - 1);
                    for (size_t k = 0; k < 3; ++k)
                        target[k * size_t(ntri) + p] -= dxt[k] * d0[p];
                }
        }
    }
}

void magshiftback(std::int64_t ncf, std::int64_t ntri, double shift, std::span<const double> s,
                  std::span<const double> trial, std::span<double> fock)
{
    if (shift == 0.0)
        return;
    const size_t n2 = size_t(ncf * ncf);
    std::vector<double> sf(n2), m(n2), w(n2);
    unpacksym(s, sf, 1.0, ncf);
    for (i64 k = 0; k < 3; ++k) {
        unpacksym(trial.subspan(size_t(k * ntri), size_t(ntri)), m, -1.0, ncf);
        la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, sf.data(), la::Int(ncf), m.data(),
                  la::Int(ncf), 0.0, w.data(), la::Int(ncf));
        la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 0.5 * shift, w.data(), la::Int(ncf), sf.data(),
                  la::Int(ncf), 0.0, m.data(), la::Int(ncf));
        // The triangle stands for -M(i, j) below the diagonal.
        const std::span<double> out = fock.subspan(size_t(k * ntri), size_t(ntri));
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j < i; ++j)
                out[size_t(i * (i + 1) / 2 + j)] -= m[size_t(j * ncf + i)];
    }
}

} // namespace zam
