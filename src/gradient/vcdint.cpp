/*
 * Walks every ordered pair of contracted shell blocks through for_each_block, has intder1 work on
 * a small local block, and either scatters that block into full matrices (vcdint12) or contracts
 * it at once with a packed density (vcdint3x3). The walker alone keeps the running function
 * offsets, so a callback may skip a pair without disturbing the positions of later ones. Both
 * entry points clear their output first and keep no state between calls.
 */
#include "gradient/vcdint.hpp"

#include "core/errors.hpp"
#include "gradient/intder1.hpp"

#include <algorithm>
#include <array>

namespace zam {

namespace {

// fn(i, ki, nfi, r0, j, kj, nfj, c0) for every contraction ki of every shell
// i and every contraction kj of every shell j, r0 and c0 the functions
// before the two blocks.
template <class Fn>
void for_each_block(const InxTable& shells, std::int64_t ncs, Fn fn)
{
    std::int64_t r0 = 0;
    for (std::int64_t i = 1; i <= ncs; ++i) {
        const std::int64_t nfi = shells.get(i, 3);
        for (std::int32_t ki = 0; ki <= shells.get(i, 4); ++ki, r0 += nfi) {
            // The ket offset restarts for each bra block while r0 runs on: a bra shell with 3
            // functions and get(i, 4) = 1 gives two blocks, at r0 and at r0 + 3.
            std::int64_t c0 = 0;
            for (std::int64_t j = 1; j <= ncs; ++j) {
                const std::int64_t nfj = shells.get(j, 3);
                for (std::int32_t kj = 0; kj <= shells.get(j, 4); ++kj, c0 += nfj)
                    fn(i, ki, nfi, r0, j, kj, nfj, c0);
            }
        }
    }
}

} // namespace

void vcdint12(const InxTable& shells, const BasdatTable& prim, std::int64_t ncs, std::int64_t ncf,
              std::int32_t type, std::int64_t atom, std::span<double> result)
{
    const std::int64_t size = 3 * ncf * ncf;
    if (ncf < 0 || std::int64_t(result.size()) < size)
        fatalerr(1, "vcdint12", "result array shorter than three matrices", std::int64_t(result.size()), ncf);
    std::fill(result.begin(), result.begin() + size, 0.0);
    std::array<double, intder1_block_size> block;
    for_each_block(shells, ncs,
                   [&](std::int64_t i, std::int32_t ki, std::int64_t nfi, std::int64_t r0, std::int64_t j,
                       std::int32_t kj, std::int64_t nfj, std::int64_t c0) {
                       // Type 1 calls intder1 only for bra shells on the atom; for the others this
                       // clearing is what makes the addition below leave zero rows.
                       std::fill(block.begin(), block.begin() + 3 * nfi * nfj, 0.0);
                       if (type == 1) {
                           if (shells.get(i, 2) == atom)
                               intder1(i, j, ki, kj, prim, block, shells, 10, 0);
                       } else if (type == 2) {
                           intder1(i, j, ki, kj, prim, block, shells, 11, 0);
                       } else {
                           fatalerr(1, "vcdint12", "integral type must be 1 or 2", type, type);
                       }
                       // Tested before the scatter, so a shell table with more functions than ncf
                       // stops here instead of writing outside its matrix.
                       if (r0 + nfi > ncf || c0 + nfj > ncf)
                           fatalerr(1, "vcdint12", "shell functions beyond ncf", r0 + nfi, c0 + nfj);
                       // In block the ket function runs fastest, in result the bra function. With
                       // nfi = 3 and nfj = 2, the element k = 1, a = 2, b = 1 is read from (3 + 2)
                       // * 2 + 1 = 11.
                       for (std::int64_t k = 0; k < 3; ++k)
                           for (std::int64_t a = 0; a < nfi; ++a)
                               for (std::int64_t b = 0; b < nfj; ++b)
                                   result[std::size_t(r0 + a + ncf * (c0 + b) + ncf * ncf * k)] +=
                                       block[std::size_t((k * nfi + a) * nfj + b)];
                   });
}

void vcdint3x3(const InxTable& shells, const BasdatTable& prim, std::int64_t ncs, std::span<const double> D,
               std::int64_t atom, std::span<double> T)
{
    if (T.size() < 9)
        fatalerr(1, "vcdint3x3", "tensor shorter than 3 x 3", std::int64_t(T.size()), 9);
    std::fill(T.begin(), T.begin() + 9, 0.0);
    std::array<double, intder1_block_size> block;
    for_each_block(shells, ncs,
                   [&](std::int64_t i, std::int32_t ki, std::int64_t nfi, std::int64_t r0, std::int64_t j,
                       std::int32_t kj, std::int64_t nfj, std::int64_t c0) {
                       // Only the bra is differentiated, so a pair with both shells on the atom
                       // counts in both orders, once with each shell as bra.
                       if (shells.get(i, 2) != atom)
                           return;
                       intder1(i, j, ki, kj, prim, block, shells, 9, 0);
                       for (std::int64_t a = 0; a < nfi; ++a)
                           for (std::int64_t b = 0; b < nfj; ++b) {
                               // Both orders of a pair reach the same stored element: the 0-based
                               // functions 1 and 3 give hi = 4, lo = 2 and position 4 * 3 / 2 + 2
                               // - 1 = 7.
                               const std::int64_t hi = std::max(r0 + a, c0 + b) + 1;
                               const std::int64_t lo = std::min(r0 + a, c0 + b) + 1;
                               const auto at = std::size_t(hi * (hi - 1) / 2 + lo - 1);
                               if (at >= D.size())
                                   fatalerr(1, "vcdint3x3", "density shorter than the basis",
                                            std::int64_t(D.size()), hi);
                               const double d = D[at];
                               // r is the slower of the two component indices in block and becomes
                               // the row of T; s becomes its column.
                               for (std::int64_t r = 0; r < 3; ++r)
                                   for (std::int64_t s = 0; s < 3; ++s)
                                       T[std::size_t(r + 3 * s)] -=
                                           d * block[std::size_t(((3 * r + s) * nfi + a) * nfj + b)];
                           }
                   });
}

} // namespace zam
