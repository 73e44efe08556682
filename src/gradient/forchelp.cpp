/*
 * Builds packed densities from weighted orbitals, adds the forces that point charges and a uniform
 * field exert on the nuclei, and prints a force array. The routines keep no state between calls
 * and work on arrays the caller owns. dmxwgt takes its mode from the sign of m, while nucforce
 * only adds, so the caller must clear F or have other terms in it beforehand. Both stop the job
 * when an array is too short, before writing anything.
 */
#include "gradient/forchelp.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

void dmxwgt(std::int64_t n, std::int64_t m, std::span<const double> C, std::span<const double> w, std::span<double> D,
            bool dbl)
{
    if (n <= 0 || m == 0)
        return;
    const std::int64_t norb = m < 0 ? -m : m;
    if (std::int64_t(C.size()) < n * norb || std::int64_t(w.size()) < norb ||
        std::int64_t(D.size()) < n * (n + 1) / 2)
        fatalerr(1, "dmxwgt", "arrays shorter than the orbitals and the density", n, m);
    // ij walks the packed triangle in storage order, (0,0), (1,0), (1,1), (2,0) at 0, 1, 2, 3, and
    // ends at n(n+1)/2, the length the doubling loop uses.
    std::int64_t ij = 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j, ++ij) {
            double s = 0.0;
            for (std::int64_t k = 0; k < norb; ++k)
                s += C[std::size_t(k * n + i)] * C[std::size_t(k * n + j)] * w[std::size_t(k)];
            if (m > 0)
                D[std::size_t(ij)] = s;
            else
                D[std::size_t(ij)] += s;
        }
    if (m > 0 && dbl)
        for (std::int64_t k = 0; k < ij; ++k)
            D[std::size_t(k)] *= 2.0;
}

void nucforce(std::int64_t natoms, const NucTable& nuclei, std::span<double> F, std::int32_t fieldon,
              const std::array<double, 3>& E)
{
    if (std::int64_t(F.size()) < 3 * natoms)
        fatalerr(1, "nucforce", "force array shorter than the atoms", std::int64_t(F.size()), natoms);
    for (std::int64_t i = 1; i <= natoms; ++i) {
        const double zi = nuclei.charge(i);
        const auto ri = nuclei.xyz(i);
        // s gathers the negated force per unit charge: d points from i to j and the field enters
        // with a minus, so the one subtraction at the end gives repulsion and +Z E. Charges 1 and
        // 2 at x = 0 and 2 give f = 2/8 and s = 0.5, and atom 1 is pushed by -0.5.
        std::array<double, 3> s{0.0, 0.0, 0.0};
        if (fieldon == 1)
            s = {-E[0], -E[1], -E[2]};
        for (std::int64_t j = 1; j <= natoms; ++j) {
            const double zj = nuclei.charge(j);
            // 0 * (0/0) would put NaN into every force.
            if (j == i || zi * zj == 0.0)
                continue;
            const auto rj = nuclei.xyz(j);
            const std::array<double, 3> d{rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (r2 == 0.0)
                fatalerr(1, "nucforce", "two charged nuclei at one position", std::min(i, j),
                         std::max(i, j));
            const double f = zj / (r2 * std::sqrt(r2));
            for (std::size_t k = 0; k < 3; ++k)
                s[k] += f * d[k];
        }
        for (std::size_t k = 0; k < 3; ++k)
            F[std::size_t(3 * (i - 1)) + k] -= zi * s[k];
    }
}

void prtforce1(std::int64_t natoms, std::span<const double> F, std::string_view label)
{
    const int iout = igetival("iout");
    const std::array<io::FmtValue, 1> text{io::FmtValue(label)};
    io::write_line(iout, io::list_directed(text));
    for (std::int64_t i = 1; i <= natoms; ++i) {
        const auto k = std::size_t(3 * (i - 1));
        io::writef(iout, "(I4,2X,3F13.7)", i, F[k], F[k + 1], F[k + 2]);
    }
}

} // namespace zam
