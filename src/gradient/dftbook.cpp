// Basis bookkeeping and densities of the DFT gradient (see dftbook.hpp).
#include "gradient/dftbook.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zam {

void nbfatom(std::int64_t na, std::int64_t nsh, std::span<const std::int32_t> shells, std::span<std::int32_t> nbf)
{
    // Functions of the type codes s p l d d6 f f10 g15 h21 i28 g h i.
    static constexpr std::array<std::int32_t, 13> functions{1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
    std::fill_n(nbf.begin(), na, 0);
    for (std::int64_t s = 0; s < nsh; ++s) {
        const std::int32_t type = shells[std::size_t(4 * s)];
        const std::int32_t atom = shells[std::size_t(4 * s + 2)];
        const std::int32_t extra = shells[std::size_t(4 * s + 3)];
        if (type < 1 || type > 13)
            fatalerr(1, "nbfatom", "unknown shell type", type, s + 1);
        if (atom < 1 || atom > na)
            fatalerr(1, "nbfatom", "shell on an atom outside the molecule", atom, s + 1);
        nbf[std::size_t(atom - 1)] += (extra + 1) * functions[std::size_t(type - 1)];
    }
}

void reordmo(std::int64_t ncf, std::int64_t nmo, std::span<const std::int32_t> map, std::span<const double> C,
             std::span<double> Ct)
{
    for (std::int64_t i = 0; i < ncf; ++i) {
        const std::int64_t to = map[std::size_t(i)] - 1;
        for (std::int64_t k = 0; k < nmo; ++k)
            Ct[std::size_t(to * nmo + k)] = C[std::size_t(k * ncf + i)];
    }
}

namespace {

void density(std::int64_t ncf, std::int64_t nocc, std::span<const double> Ct, double factor, std::span<double> D)
{
    std::size_t at = 0;
    for (std::int64_t n = 0; n < ncf; ++n) {
        const double* cn = Ct.data() + n * nocc;
        for (std::int64_t j = 0; j <= n; ++j) {
            const double* cj = Ct.data() + j * nocc;
            double sum = 0.0;
            for (std::int64_t k = 0; k < nocc; ++k)
                sum += cn[k] * cj[k];
            D[at++] = factor * sum;
        }
    }
}

} // namespace

void dmx_rhf(std::int64_t ncf, std::int64_t nocc, std::span<const double> Ct, std::span<double> D)
{
    density(ncf, nocc, Ct, 2.0, D);
}

void dmx_uhf(std::int64_t ncf, std::int64_t nalpha, std::int64_t nbeta, std::span<const double> Cta,
             std::span<const double> Ctb, std::span<double> Da, std::span<double> Db)
{
    density(ncf, nalpha, Cta, 1.0, Da);
    density(ncf, nbeta, Ctb, 1.0, Db);
}

void reordsym(std::int64_t ncf, std::int64_t nsym, std::span<const std::int32_t> map,
              std::span<const std::int32_t> image, std::span<std::int32_t> out)
{
    for (std::int64_t i = 0; i < ncf; ++i) {
        const std::int64_t to = map[std::size_t(i)] - 1;
        for (std::int64_t j = 0; j < nsym; ++j) {
            const std::int32_t v = image[std::size_t(7 * i + j)];
            if (v == 0 || std::abs(std::int64_t(v)) > ncf)
                fatalerr(1, "reordsym", "function image out of range", v, i + 1);
            const std::int32_t mapped = map[std::size_t(std::abs(v) - 1)];
            out[std::size_t(7 * to + j)] = v < 0 ? -mapped : mapped;
        }
    }
}

} // namespace zam
