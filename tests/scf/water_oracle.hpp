// Water with a hand-made segmented basis (s, p, spherical d) and with
// 6-31G* (sp shells, Cartesian d), and every integral (ij|kl) of them from
// the long-double oracle of tests/integrals (McMurchie-Davidson, independent
// of the program's integral code), contracted with densities as the plain
// reference of the Fock-build tests.
#pragma once

#include "fock_reference.hpp"
#include "../integrals/blocking_fixture.hpp"
#include "../integrals/oracle_basis.hpp"
#include "../integrals/oracle_eri.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockstore.hpp"
#include "scf/int_fock.hpp"
#include "scf/scffock.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace wateroracle {

using i64 = std::int64_t;
using fockref::packed;

enum class WaterBasis { segmented, sp, sharp_d };

// Water in the yz plane, C2 axis along z (bohr). Shells in the order the
// basis input sorts them: by type, then by falling primitive count.
//   segmented  s, p and spherical d shells, no sp shell;
//   sp         6-31G* with its sp shells and Cartesian d;
//   sharp_d    segmented with a tight d exponent (3.2, a sharp shell of
//              the FTC partition).
inline onetest::Basis water(WaterBasis kind = WaterBasis::segmented)
{
    using onetest::Shell;
    onetest::Basis b;
    b.atoms = {{8.0, {0.0, 0.0, 0.2217}}, {1.0, {0.0, 1.4309, -0.8869}}, {1.0, {0.0, -1.4309, -0.8869}}};
    if (kind == WaterBasis::sp) {
        const std::vector<double> h{18.7311370, 2.82539370, 0.64012170};
        const std::vector<double> hc{0.03349460, 0.23472695, 0.81375733};
        b.shells = {
            {1, 1, {5484.67166, 825.234946, 188.046958, 52.9645, 16.8975704, 5.79963534},
             {{0.00183107, 0.0139501, 0.0684451, 0.232714, 0.470193, 0.358521}}},
            {1, 2, h, {hc}},
            {1, 3, h, {hc}},
            {1, 2, {0.16127780}, {{1.0}}},
            {1, 3, {0.16127780}, {{1.0}}},
            {3, 1, {15.5396162, 3.59993359, 1.01376175},
             {{-0.110778, -0.148026, 1.130767}, {0.0708743, 0.339753, 0.727159}}},
            {3, 1, {0.27000582}, {{1.0}, {1.0}}},
            {5, 1, {0.8}, {{1.0}}},
        };
        return b;
    }
    const std::vector<double> h_exps{13.01, 1.962, 0.4446};
    const std::vector<double> h_coefs{0.0334946, 0.22472695, 0.81375733};
    b.shells = {
        {1, 1, {2266.18, 340.87, 77.363}, {{0.0053431, 0.0399, 0.178538}}},
        {1, 2, h_exps, {h_coefs}},
        {1, 3, h_exps, {h_coefs}},
        {1, 1, {0.3372}, {{1.0}}},
        {1, 2, {0.122}, {{1.0}}},
        {1, 3, {0.122}, {{1.0}}},
        {2, 1, {17.7215, 3.8635, 1.048}, {{0.043018, 0.228913, 0.508728}}},
        {2, 1, {0.2764}, {{1.0}}},
        {2, 2, {0.727}, {{1.0}}},
        {2, 3, {0.727}, {{1.0}}},
        {4, 1, {kind == WaterBasis::sharp_d ? 3.2 : 1.185}, {{1.0}}},
    };
    return b;
}

// (ij|kl) over the basis functions, every permutation filled.
struct EriTensor {
    i64 n = 0;
    std::vector<double> v;
    double at(i64 i, i64 j, i64 k, i64 l) const
    {
        return v[std::size_t((((i - 1) * n + j - 1) * n + k - 1) * n + l - 1)];
    }
};

inline oracle::real function_eri(const onetest::Function& a, const onetest::Function& b, const onetest::Function& c,
                          const onetest::Function& d)
{
    oracle::real sum = 0.0L;
    for (const auto& ta : a.terms)
        for (const auto& tb : b.terms)
            for (const auto& tc : c.terms)
                for (const auto& td : d.terms)
                    for (std::size_t p = 0; p < a.exps.size(); ++p)
                        for (std::size_t q = 0; q < b.exps.size(); ++q)
                            for (std::size_t r = 0; r < c.exps.size(); ++r)
                                for (std::size_t s = 0; s < d.exps.size(); ++s)
                                    sum += ta.coef * tb.coef * tc.coef * td.coef * a.coefs[p] * b.coefs[q] *
                                           c.coefs[r] * d.coefs[s] *
                                           oracle::eri(ta.pow, tb.pow, tc.pow, td.pow, a.exps[p], b.exps[q],
                                                       c.exps[r], d.exps[s], a.centre, b.centre, c.centre,
                                                       d.centre);
    return sum;
}

inline EriTensor eri_tensor(WaterBasis kind)
{
    {
        const auto f = onetest::functions(water(kind));
        EriTensor e;
        e.n = i64(f.size());
        const i64 n = e.n;
        e.v.assign(std::size_t(n * n * n * n), 0.0);
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j)
                for (i64 k = 1; k <= i; ++k)
                    for (i64 l = 1; l <= k; ++l) {
                        if (packed(k, l) > packed(i, j))
                            continue;
                        const double x = double(function_eri(f[std::size_t(i - 1)], f[std::size_t(j - 1)],
                                                             f[std::size_t(k - 1)], f[std::size_t(l - 1)]));
                        for (const auto& [a, b, c, d] : std::vector<std::array<i64, 4>>{
                                 {i, j, k, l}, {j, i, k, l}, {i, j, l, k}, {j, i, l, k},
                                 {k, l, i, j}, {l, k, i, j}, {k, l, j, i}, {l, k, j, i}})
                            e.v[std::size_t((((a - 1) * n + b - 1) * n + c - 1) * n + d - 1)] = x;
                    }
        return e;
    }
}

inline const EriTensor& water_eri(WaterBasis kind)
{
    if (kind == WaterBasis::sp) {
        static const EriTensor sp = eri_tensor(WaterBasis::sp);
        return sp;
    }
    if (kind == WaterBasis::sharp_d) {
        static const EriTensor sharp_d = eri_tensor(WaterBasis::sharp_d);
        return sharp_d;
    }
    static const EriTensor segmented = eri_tensor(WaterBasis::segmented);
    return segmented;
}

// sum_kl [cj Dj(kl) (ij|kl) - ck Dk(kl) (ik|jl)], packed.
inline std::vector<double> contraction(const std::vector<double>& dj, const std::vector<double>& dk, double cj, double ck,
                                WaterBasis kind = WaterBasis::segmented)
{
    const EriTensor& e = water_eri(kind);
    return fockref::contraction(
        e.n, [&e](i64 i, i64 j, i64 k, i64 l) { return e.at(i, j, k, l); }, dj, dk, cj, ck);
}

// A new run for a Fock build: the blocking test's start-up values and work
// array of lcore words, and the integral and Fock-build control data reset.
inline void fresh_fock_run(std::int64_t lcore)
{
    blocking_test::fresh_run(lcore);
    zam::set_error_unit(0);
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    zam::inttask() = zam::IntTask{};
    zam::fckctl() = zam::FckCtl{};
    zam::fckblk() = zam::FckBlk{};
    zam::intfock_state() = zam::IntFockState{};
}

} // namespace wateroracle
