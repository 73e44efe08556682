// The gradient files of the mp2 card element by element: water in 6-31G*
// (sp shells, Cartesian d), frozen core and all electrons; every value of
// `.Kov` and `.Tij` against the molecular-orbital integrals made from the
// run's own canonical orbitals and every AO integral of the long-double
// oracle of tests/integrals (McMurchie-Davidson, independent of the
// program's integral code).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "../scf/water_oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;

// Packed values of one record: n exponent bytes, then n 4-byte mantissas,
// in units of thresh.
std::vector<double> unpack(const std::string& bytes, std::size_t at, std::size_t n, double thresh)
{
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto e = std::int8_t(bytes[at + k]);
        std::int32_t p = 0;
        std::memcpy(&p, bytes.data() + at + n + 4 * k, 4);
        double x = double(p) * thresh;
        if (e < 0)
            x *= std::pow(10.0, -double(e));
        else if (e > 0)
            x += (x < 0.0 ? -1.0 : 1.0) * double(e) * 2147483648.0 * thresh;
        v[k] = x;
    }
    return v;
}

// (pq|rs) over molecular orbitals, C by columns (n x n).
struct MoIntegrals {
    std::size_t n;
    std::vector<double> v;
    MoIntegrals(const wateroracle::EriTensor& ao, const std::vector<double>& c) : n(std::size_t(ao.n))
    {
        // Four quarter transformations, one index at a time.
        std::vector<double> a(ao.v), b(a.size());
        for (int step = 0; step < 4; ++step) {
            // a(x, y, z, w) with w fastest -> b(p, x, y, z): the last index
            // transformed and moved to the front.
            for (std::size_t x = 0; x < n * n * n; ++x)
                for (std::size_t p = 0; p < n; ++p) {
                    double s = 0.0;
                    for (std::size_t m = 0; m < n; ++m)
                        s += c[m + n * p] * a[x * n + m];
                    b[p * n * n * n + x] = s;
                }
            std::swap(a, b);
        }
        v = std::move(a);
    }
    double at(std::size_t p, std::size_t q, std::size_t r, std::size_t s) const
    {
        return v[((p * n + q) * n + r) * n + s];
    }
};

// The oracle's water basis with the exponents and coefficients exactly as
// the run's basis file <job>.basis has them (the fixture rounds a few
// contraction coefficients): each shell takes those of the shell of its
// element with the same type letter and first exponent.
onetest::Basis basis_of_run(const fs::path& file)
{
    struct FileShell {
        std::string element, type;
        std::vector<double> exps;
        std::vector<std::vector<double>> coefs;
    };
    std::vector<FileShell> shells;
    std::string element;
    for (const std::string& line : lines_of(slurp(file))) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word.empty() || word[0] == '$')
            continue;
        if (word == "for") {
            in >> element;
            continue;
        }
        std::istringstream values(line);
        if (std::isalpha(static_cast<unsigned char>(word[0]))) {
            shells.push_back({element, word, {}, {}});
            values >> word;
        }
        double e = 0.0;
        values >> e;
        shells.back().exps.push_back(e);
        std::vector<double> c;
        for (double x; values >> x;)
            c.push_back(x);
        shells.back().coefs.resize(c.size());
        for (std::size_t k = 0; k < c.size(); ++k)
            shells.back().coefs[k].push_back(c[k]);
    }
    onetest::Basis b = wateroracle::water(wateroracle::WaterBasis::sp);
    const std::map<int, std::string> letter{{1, "s"}, {3, "l"}, {5, "d6"}};
    for (onetest::Shell& sh : b.shells) {
        const std::string el = sh.atom == 1 ? "o" : "h";
        bool found = false;
        for (const FileShell& f : shells)
            if (f.element == el && f.type == letter.at(sh.type) &&
                std::abs(f.exps[0] - sh.exps[0]) <= 1e-5 * sh.exps[0]) {
                EXPECT_EQ(f.exps.size(), sh.exps.size());
                sh.exps = f.exps;
                sh.coefs = f.coefs;
                found = true;
                break;
            }
        EXPECT_TRUE(found) << el << " " << sh.type << " " << sh.exps[0];
    }
    return b;
}

// (ij|kl) over the basis functions, every permutation filled.
wateroracle::EriTensor eri_tensor(const onetest::Basis& basis)
{
    using wateroracle::i64;
    const auto f = onetest::functions(basis);
    wateroracle::EriTensor e;
    e.n = i64(f.size());
    const i64 n = e.n;
    e.v.assign(std::size_t(n * n * n * n), 0.0);
    for (i64 i = 1; i <= n; ++i)
        for (i64 j = 1; j <= i; ++j)
            for (i64 k = 1; k <= i; ++k)
                for (i64 l = 1; l <= k; ++l) {
                    if (fockref::packed(k, l) > fockref::packed(i, j))
                        continue;
                    const double x = double(wateroracle::function_eri(f[std::size_t(i - 1)], f[std::size_t(j - 1)],
                                                                      f[std::size_t(k - 1)], f[std::size_t(l - 1)]));
                    for (const auto& [a, b, c, d] : std::vector<std::array<i64, 4>>{
                             {i, j, k, l}, {j, i, k, l}, {i, j, l, k}, {j, i, l, k},
                             {k, l, i, j}, {l, k, i, j}, {k, l, j, i}, {l, k, j, i}})
                        e.v[std::size_t((((a - 1) * n + b - 1) * n + c - 1) * n + d - 1)] = x;
                }
    return e;
}

class Mp2GradientFiles : public ScfRun {};

TEST_F(Mp2GradientFiles, HoldTheMolecularOrbitalIntegralsAndAmplitudes)
{
    const double thresh = 1.0e-10;
    wateroracle::EriTensor ao;
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen core" : "all electrons");
        const RunResult r = run("geom=zam bohr\nO 0.0 0.0 0.2217\nH 0.0 1.4309 -0.8869\nH 0.0 -1.4309 -0.8869\n\n"
                                "basi=6-31g*\nscf thre=9 loca=pipe\nmp2 thre=10" +
                                std::string(frozen ? "" : " nofr") + "\nforc\nstop\n");
        ASSERT_NE(r.status, 0);
        ASSERT_NE(out().find(" *** Quantitites Stored for MP2 gradient ***"), std::string::npos) << out();
        if (ao.n == 0)
            ao = eri_tensor(basis_of_run(dir / "w.basis"));
        std::vector<double> c, eps;
        for (const TapeRecord& t : tape_records(scratch / "zam_scr_w.14")) {
            if (t.name == "evec_rhf")
                c = t.values;
            if (t.name == "eval_rhf")
                eps = t.values;
        }
        const std::size_t n = std::size_t(ao.n), nocc = 5, nv = n - nocc;
        ASSERT_EQ(eps.size(), n);
        ASSERT_EQ(c.size(), n * n);
        const MoIntegrals mo(ao, c);
        const std::size_t first = frozen ? 1 : 0, nrow = frozen ? nocc : nocc - first;
        const std::size_t m0 = frozen ? 0 : first, size = nv * nrow;
        const std::string kov = slurp(scratch / "zam_scr_w.Kov"), tij = slurp(scratch / "zam_scr_w.Tij");
        const std::size_t ncorr = nocc - first, npairs = ncorr * (ncorr + 1) / 2;
        ASSERT_EQ(kov.size(), npairs * 10 * size);
        ASSERT_EQ(tij.size(), npairs * 5 * nv * nv);
        double worst_k = 0.0, worst_t = 0.0;
        std::size_t ij = 0;
        for (std::size_t i = first; i < nocc; ++i)
            for (std::size_t j = first; j <= i; ++j, ++ij) {
                const std::vector<double> k = unpack(kov, ij * 10 * size, 2 * size, thresh);
                for (std::size_t m = 0; m < nrow; ++m)
                    for (std::size_t a = 0; a < nv; ++a) {
                        const std::size_t va = nocc + a, om = m0 + m;
                        const double d1 = std::abs(k[a + nv * m] - mo.at(i, va, j, om));
                        const double d2 = std::abs(k[size + a + nv * m] - mo.at(i, om, j, va));
                        worst_k = std::max({worst_k, d1, d2});
                    }
                const std::vector<double> t = unpack(tij, ij * 5 * nv * nv, nv * nv, thresh);
                for (std::size_t b = 0; b < nv; ++b)
                    for (std::size_t a = 0; a < nv; ++a) {
                        const double d = eps[i] + eps[j] - eps[nocc + a] - eps[nocc + b];
                        worst_t = std::max(worst_t, std::abs(t[a + nv * b] - mo.at(i, nocc + a, j, nocc + b) / d));
                    }
            }
        EXPECT_LE(worst_k, 1e-9);
        EXPECT_LE(worst_t, 1e-9);
        RecordProperty(frozen ? "kov_frozen" : "kov_all", std::to_string(worst_k));
    }
}

} // namespace
