// The Z-vector (CPHF) equations of the MP2 gradient and the terms the
// solution adds to the relaxed density DDT and to the energy-weighted
// density W. With Delta(a, i) = e_a - e_i (a virtual, i occupied, core
// included) and G the two-electron operator of the gradient,
//   Delta o Z + 4 C_v^T G(sym(C_v Z C_o^T)) C_o = -Yai,
// solved by a subspace method whose trial vectors (`.Zai`) and their G
// terms (`.Gai`) live as direct-access records of nvir nocc doubles; G is
// built from the change of the trial vector, first 1000 times looser than
// the final threshold. The frozen core's block Zic (nact x ncore) is known
// in closed form (zcorval).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zam {

// Zic(j, m) = (Yoo(m, ncore + j) - Yoo(ncore + j, m)) / (e(ncore + j) - e(m)),
// Yoo nocc x nocc, Zic nact x ncore.
void zcorval(std::span<double> zic, std::span<const double> yoo, std::int64_t nocc, std::int64_t nact,
             std::int64_t ncore, std::span<const double> epsi);

// B(k, l) = Bs(k, l), k, l < n; Bs with leading dimension n - 1, B with n.
void bmatgrow(std::span<double> b, std::span<const double> bs, std::int64_t n);
// DZ(a, i) = (evir(a) - epsi(i)) Z(a, i).
void zdiagmul(std::span<const double> z, std::span<double> dz, std::int64_t nvir, std::int64_t nocc,
              std::span<const double> evir, std::span<const double> epsi);
// Column and row n of B (leading dimension n): B(k, n) = Z_k . DZ + Z_k . G
// with Z_n = Z and Z_k record k of the `.Zai` unit; c(k) = -Z_k . Y. Z is
// restored.
void bmatcol(std::int64_t n, std::span<double> b, std::span<double> c, std::int64_t nvo, int zai_unit,
             std::span<const double> g, std::span<double> z, std::span<const double> dz, std::span<const double> y);
// Vector n replaced by sum_l c(l) vector l: from the old Bs (leading
// dimension n), Bs(k, n) = Bs(n, k) = sum_l Bs(k, l) c(l) for k < n and
// Bs(n, n) = c^T Bs c.
void bmatupd(std::span<const double> c, std::span<double> bs, std::int64_t n);
// Record n of the `.Gai` unit := sum_k c(k) record k, k = 1..n.
void gaicomb(std::span<const double> c, int gai_unit, std::int64_t n, std::int64_t nvir, std::int64_t nocc);
// m doubles as one direct-access record; a record past the end is fatal.
void wrvrec(int unit, std::int64_t rec, std::span<const double> a, std::int64_t m);
void rdvrec(int unit, std::int64_t rec, std::span<double> a, std::int64_t m);
// Z(a, i) = -(Y(a, i) + G(a, i)) / Delta(a, i) (mode != 0), -G / Delta (0).
void znext(std::span<double> z, std::span<const double> y, std::span<const double> g, std::span<const double> evir,
           std::span<const double> epsi, std::int64_t nvir, std::int64_t nocc, int mode);
// zict(j, m) = (e(ncore + j) + e(m)) Zic(j, m) / 2.
void zictwt(std::span<double> zict, std::span<const double> zic, std::span<const double> epsi, std::int64_t nact,
            std::int64_t ncore);
// A := A + A^T (n x n).
void symadd(std::span<double> a, std::int64_t n);
// Z as znext in mode 1, then zold := Z - zold; returns max |zold|.
double zstep(std::span<double> z, std::span<const double> y, std::span<const double> g, std::span<const double> evir,
             std::span<const double> epsi, std::int64_t nvir, std::int64_t nocc, std::span<double> zold);

// The two-electron operator: g (packed ncf) = G(d) of the packed density d
// at the integral threshold given.
using GBuild = std::function<void(std::span<const double> d, double threshold, std::span<double> g)>;

// The same for the densities the equations make, D = sym(X C^T) / 2 with
// X ncf x m and C the m occupied orbitals from `first` (0-based) on: g
// (packed) += G(D). Where the caller has one, it stands in for GBuild.
using GFactorBuild =
    std::function<void(std::span<const double> x, std::int64_t first, std::int64_t m, std::span<double> g)>;

struct CphfInput {
    std::int64_t ncf = 0, nocc = 0, ncore = 0;
    std::span<const double> cano; // ncf x ncf
    std::span<const double> eps;  // ncf
    std::span<const double> den0; // ncf x ncf, the SCF density
    std::span<const double> yai;  // nvir x nocc
    std::span<const double> zic;  // nact x ncore (empty without a frozen core)
    double thresh = 0.0;
    std::int32_t nprint = 0;
    int zai_unit = 41, gai_unit = 42; // open, direct, 8 nvir nocc bytes a record
};

struct CphfResult {
    std::int64_t iterations = 0;
    bool converged = false;
    double maxdz = 0.0; // the last change reported
};

// Solves for zai (nvir x nocc) and adds the Z terms to ddt and w (square
// ncf). A singular or malformed subspace system ends the run ("DGESV").
CphfResult cphfmp2(const CphfInput& in, const GBuild& gbuild, std::span<double> zai, std::span<double> ddt,
                   std::span<double> w, const GFactorBuild& factor = {});

} // namespace zam
