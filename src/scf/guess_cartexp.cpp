// Spherical-to-Cartesian rewrite of the d and f blocks of the atomic guess
// density. The transformation tables are constants (Cartesian rows,
// spherical columns); the two family members differ only in the table, the
// component counts and whether an f block behind has to be moved.
#include "scf/guess_cartexp.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"

#include <array>

namespace zam {
namespace {

constexpr double d_r12 = 0.2886751345948129; // 1/(2 sqrt 3)
constexpr double d_r3 = 0.5773502691896258;  // 1/sqrt 3

// Rows xx yy zz xy xz yz; columns Dz2-r2 Dx2-y2 Dxy Dxz Dyz. Row-major here.
constexpr std::array<double, 30> t_d = {
    -d_r12, 0.5,  0.0, 0.0, 0.0, // xx
    -d_r12, -0.5, 0.0, 0.0, 0.0, // yy
    d_r3,   0.0,  0.0, 0.0, 0.0, // zz
    0.0,    0.0,  1.0, 0.0, 0.0, // xy
    0.0,    0.0,  0.0, 1.0, 0.0, // xz
    0.0,    0.0,  0.0, 0.0, 1.0, // yz
};

// Rows xxx xxy xxz xyy xyz xzz yyy yyz yzz zzz; columns Fx2y Fx2z Fxy2 Fy2z
// Fxz2 Fyz2 Fxyz. Row-major here.
constexpr std::array<double, 70> t_f = {
    0.0,  0.0,  -1.0, 0.0,  -1.0, 0.0,  0.0, // xxx
    4.0,  0.0,  0.0,  0.0,  0.0,  -1.0, 0.0, // xxy
    0.0,  4.0,  0.0,  -1.0, 0.0,  0.0,  0.0, // xxz
    0.0,  0.0,  4.0,  0.0,  -1.0, 0.0,  0.0, // xyy
    0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  1.0, // xyz
    0.0,  0.0,  -1.0, 0.0,  4.0,  0.0,  0.0, // xzz
    -1.0, 0.0,  0.0,  0.0,  0.0,  -1.0, 0.0, // yyy
    0.0,  -1.0, 0.0,  4.0,  0.0,  0.0,  0.0, // yyz
    -1.0, 0.0,  0.0,  0.0,  0.0,  4.0,  0.0, // yzz
    0.0,  -1.0, 0.0,  -1.0, 0.0,  0.0,  0.0, // zzz
};

struct Family {
    const char* name;
    std::int64_t nsph;  // spherical components per shell
    std::int64_t ncart; // Cartesian components per shell
    const double* t;    // ncart x nsph, row-major
};

constexpr Family family_d{"cartexpd", 5, 6, t_d.data()};
constexpr Family family_f{"cartexpf", 7, 10, t_f.data()};

// One expansion pass; nbehind = number of functions (7 per f shell) that
// follow the block in the input and have to move behind the expanded block.
void cartexp(const Family& fam, std::int64_t ncf, std::int64_t nshell, std::span<const std::int32_t> count,
             std::int64_t p0, std::int64_t nbehind, std::span<double> R, std::span<double> D) {
    if (ncf < 0 || nshell < 0 || p0 < 0 || nbehind < 0 || std::ssize(count) < nshell)
        fatalerr(1, fam.name, "shell counts out of range, shells and position", nshell, p0);
    const std::int64_t nsq = ncf * ncf;
    const std::int64_t ntemp = fam.ncart * fam.nsph;
    if (std::ssize(D) < nsq || std::ssize(R) < nsq + ntemp)
        fatalerr(2, fam.name, "density or scratch area too small for basis size", ncf, std::ssize(R));
    std::int64_t nnew = 0;
    for (std::int64_t a = 0; a < nshell; ++a) {
        if (count[a] != fam.nsph && count[a] != fam.ncart)
            fatalerr(3, fam.name, "wrong number of components, shell and count", a + 1, count[a]);
        nnew += count[a];
    }
    // Both the spherical input and the expanded result must lie inside the
    // matrix; a caller that miscounts the atom's shells would otherwise write
    // past the end of D.
    const std::int64_t nold = fam.nsph * nshell;
    if (p0 + nold + nbehind > ncf || p0 + nnew + nbehind > ncf)
        fatalerr(4, fam.name, "expanded block does not fit the basis, end and size", p0 + nnew + nbehind, ncf);

    auto d = [&](std::int64_t i, std::int64_t j) -> double& { return D[i + j * ncf]; }; // 0-based here
    auto r = [&](std::int64_t i, std::int64_t j) -> double& { return R[i + j * ncf]; };
    std::span<double> temp = R.subspan(nsq, ntemp); // T*B, ncart x nsph, row-major
    const double* t = fam.t;
    const std::int64_t ns = fam.nsph;
    const std::int64_t nc = fam.ncart;

    zerovec(R, nsq);
    for (std::int64_t j = 0; j < p0; ++j)
        for (std::int64_t i = 0; i < p0; ++i)
            r(i, j) = d(i, j);

    std::int64_t new_a = p0;
    for (std::int64_t a = 0; a < nshell; ++a) {
        const std::int64_t old_a = p0 + ns * a;
        const bool cart_a = count[a] == nc;
        std::int64_t new_b = p0;
        for (std::int64_t b = 0; b <= a; ++b) {
            const std::int64_t old_b = p0 + ns * b;
            const bool cart_b = count[b] == nc;
            if (cart_a) {
                // temp = T * B (rows Cartesian of a, columns spherical of b)
                for (std::int64_t p = 0; p < nc; ++p)
                    for (std::int64_t q = 0; q < ns; ++q) {
                        double sum = 0.0;
                        for (std::int64_t k = 0; k < ns; ++k)
                            sum += t[p * ns + k] * d(old_a + k, old_b + q);
                        temp[p * ns + q] = sum;
                    }
                if (cart_b) {
                    for (std::int64_t p = 0; p < nc; ++p)
                        for (std::int64_t q = 0; q < nc; ++q) {
                            double sum = 0.0;
                            for (std::int64_t k = 0; k < ns; ++k)
                                sum += temp[p * ns + k] * t[q * ns + k];
                            r(new_a + p, new_b + q) = sum;
                        }
                } else {
                    for (std::int64_t p = 0; p < nc; ++p)
                        for (std::int64_t q = 0; q < ns; ++q)
                            r(new_a + p, new_b + q) = temp[p * ns + q];
                }
            } else if (cart_b) {
                for (std::int64_t p = 0; p < ns; ++p)
                    for (std::int64_t q = 0; q < nc; ++q) {
                        double sum = 0.0;
                        for (std::int64_t k = 0; k < ns; ++k)
                            sum += d(old_a + p, old_b + k) * t[q * ns + k];
                        r(new_a + p, new_b + q) = sum;
                    }
            } else {
                for (std::int64_t q = 0; q < ns; ++q)
                    for (std::int64_t p = 0; p < ns; ++p)
                        r(new_a + p, new_b + q) = d(old_a + p, old_b + q);
            }
            new_b += count[b];
        }
        new_a += count[a];
    }

    if (nbehind > 0) {
        const std::int64_t q_old = p0 + nold;
        const std::int64_t q_new = p0 + nnew;
        for (std::int64_t j = 0; j < nbehind; ++j)
            for (std::int64_t i = 0; i < nbehind; ++i)
                r(q_new + i, q_new + j) = d(q_old + i, q_old + j);
    }
    veccopy(nsq, R, D);
}

} // namespace

void cartexpd(std::int64_t ncf, std::int64_t nd, std::span<const std::int32_t> dcount, std::int64_t p0,
              std::int64_t nf, std::span<double> R, std::span<double> D) {
    if (nf < 0)
        fatalerr(1, "cartexpd", "number of f shells out of range", nf, 0);
    cartexp(family_d, ncf, nd, dcount, p0, 7 * nf, R, D);
}

void cartexpf(std::int64_t ncf, std::int64_t nf, std::span<const std::int32_t> fcount, std::int64_t p0,
              std::span<double> R, std::span<double> D) {
    cartexp(family_f, ncf, nf, fcount, p0, 0, R, D);
}

} // namespace zam
