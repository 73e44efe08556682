// Molecular-orbital integrals of a zam run of water in 6-31G* (sp shells,
// Cartesian d) at the geometry of tests/scf/water_oracle.hpp: every AO
// integral from the long-double oracle of tests/integrals (McMurchie-
// Davidson, independent of the program's integral code) over the basis as
// the run's <job>.basis has it, transformed with the run's orbitals; and
// the decoder of the packed records of the MP2 files.
#pragma once

#include "common/test_text.hpp"
#include "driver/zam_process.hpp"
#include "../scf/water_oracle.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mooracle {

namespace fs = std::filesystem;

// The deck lines of the molecule (bohr) whose integrals the oracle knows.
inline const std::string water_geometry =
    "geom=zam bohr\nO 0.0 0.0 0.2217\nH 0.0 1.4309 -0.8869\nH 0.0 -1.4309 -0.8869\n\n";

// Packed values of one record: n exponent bytes, then n 4-byte mantissas,
// in units of thresh.
inline std::vector<double> unpack(const std::string& bytes, std::size_t at, std::size_t n, double thresh)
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
inline onetest::Basis basis_of_run(const fs::path& file)
{
    struct FileShell {
        std::string element, type;
        std::vector<double> exps;
        std::vector<std::vector<double>> coefs;
    };
    std::vector<FileShell> shells;
    std::string element;
    for (const std::string& line : zamtest::lines_of(zamtest::slurp(file))) {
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
inline wateroracle::EriTensor eri_tensor(const onetest::Basis& basis)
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

} // namespace mooracle
