// The GIAO transformation of block intermediates (see giao2e.hpp).
#include "integrals/blocks/giao2e.hpp"

#include "core/errors.hpp"
#include "integrals/setup/recindex.hpp"

#include <array>
#include <cstddef>

namespace zam {

void giaok2e(std::int64_t nbls, std::int64_t ngc, std::span<const double> src, std::int64_t dE, std::int64_t dF,
             std::span<double> out, std::int64_t nE, std::int64_t nF, std::int64_t e1, std::int64_t e2,
             std::int64_t f1, std::int64_t f2, std::span<const double> w1, std::span<const double> w2,
             std::span<const double> w3, std::span<const double> w4)
{
    if (std::int64_t(src.size()) < nbls * dE * dF * ngc || std::int64_t(out.size()) < 6 * nbls * nE * nF * ngc)
        fatalerr(1, "giaok2e", "intermediate shorter than its extents", std::int64_t(src.size()), nbls * dE * dF * ngc);
    if (e2 > nE || f2 > nF || std::int64_t(w1.size()) < 3 * nbls || std::int64_t(w2.size()) < 3 * nbls ||
        std::int64_t(w3.size()) < 3 * nbls || std::int64_t(w4.size()) < 3 * nbls)
        fatalerr(2, "giaok2e", "range beyond the output or short pair vectors", e2, nE);
    const RecIndex& rx = recindex();
    const auto in = [&](std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g) {
        return src[std::size_t(q - 1 + nbls * (e - 1 + dE * (f - 1 + dF * g)))];
    };
    for (std::int64_t g = 0; g < ngc; ++g)
        for (std::int64_t f = f1; f <= f2; ++f) {
            std::array<std::int64_t, 3> fr{};
            for (std::int64_t u = 0; u < 3; ++u) {
                fr[std::size_t(u)] = rx.raise(f, u + 1);
                if (fr[std::size_t(u)] < 1 || fr[std::size_t(u)] > dF)
                    fatalerr(3, "giaok2e", "raised ket function beyond the intermediate", f, dF);
            }
            for (std::int64_t e = e1; e <= e2; ++e) {
                std::array<std::int64_t, 3> er{};
                for (std::int64_t u = 0; u < 3; ++u) {
                    er[std::size_t(u)] = rx.raise(e, u + 1);
                    if (er[std::size_t(u)] < 1 || er[std::size_t(u)] > dE)
                        fatalerr(4, "giaok2e", "raised bra function beyond the intermediate", e, dE);
                }
                for (std::int64_t q = 1; q <= nbls; ++q) {
                    const double i0 = in(q, e, f, g);
                    const std::array<double, 3> ie{in(q, er[0], f, g), in(q, er[1], f, g), in(q, er[2], f, g)};
                    const std::array<double, 3> jf{in(q, e, fr[0], g), in(q, e, fr[1], g), in(q, e, fr[2], g)};
                    const auto w = [&](std::span<const double> v, std::int64_t u) {
                        return v[std::size_t(q - 1 + nbls * u)];
                    };
                    double* o = out.data() + 6 * (q - 1 + nbls * (e - 1 + nE * (f - 1 + nF * g)));
                    for (std::int64_t u = 0; u < 3; ++u) {
                        const std::int64_t u1 = (u + 1) % 3, u2 = (u + 2) % 3;
                        const double t1 = w(w1, u1) * ie[std::size_t(u2)] - w(w1, u2) * ie[std::size_t(u1)] +
                                          w(w3, u) * i0;
                        const double t2 = w(w2, u1) * jf[std::size_t(u2)] - w(w2, u2) * jf[std::size_t(u1)] +
                                          w(w4, u) * i0;
                        o[2 * u] = t1 + t2;
                        o[2 * u + 1] = t2 - t1;
                    }
                }
            }
        }
}

} // namespace zam
