// The function-image table in a new function order (see dftbook.hpp).
#include "gradient/dftbook.hpp"

#include "core/errors.hpp"

#include <cstdlib>

namespace zam {

// Both the row and the entry are renumbered, the sign staying with the entry. With map = {3, 1,
// 2}, an entry -2 of function 1 becomes -1 in row 3. Rows are written out of order, so out must
// not overlap image.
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
