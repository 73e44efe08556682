// Reordering of blocks without transfer (see blkcopy.hpp). Since one shell
// of each pair has a single function, the running numbers x, y of the bra
// and ket components are the function-pair numbers, and the result column
// is (x - 1) ncrt(3) ncrt(4) + y; it is computed directly rather than from a
// rewritten position table.
#include "integrals/blocks/blkcopy.hpp"

#include "core/errors.hpp"

#include <cstring>

namespace zam {

namespace {

void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "blkcopy", what, words, std::int64_t(have));
}

} // namespace

void blkcopy(const BlockDesc& d, std::int64_t rows, std::span<double> r, std::span<const double> s,
             std::span<const double> b, std::span<const double> k, std::span<const double> p, std::int64_t tbra)
{
    if (d.lsbra != d.lmxbra || d.lsket != d.lmxket)
        fatalerr(1, "blkcopy", "block needs the horizontal transfer", d.lsbra, d.lsket);
    const std::int64_t n = rows;
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::int64_t ketfun = std::int64_t(d.ncrt[2]) * d.ncrt[3];
    const std::int64_t nx = ncbra - d.ifbra + 1, ny = ncket - d.ifket + 1;
    need(s.size(), n * ncbra * ncket, "summed-level buffer too short");
    need(r.size(), n * ((nx - 1) * ketfun + ny), "result buffer too short");
    const std::size_t bytes = std::size_t(n) * sizeof(double);
    auto rcol = [&](std::int64_t x, std::int64_t y) { return r.data() + ((x - 1) * ketfun + y - 1) * n; };

    for (std::int64_t e = d.ifbra; e <= ncbra; ++e)
        for (std::int64_t f = d.ifket; f <= ncket; ++f)
            std::memcpy(rcol(e - d.ifbra + 1, f - d.ifket + 1), s.data() + ((e - 1) + (f - 1) * ncbra) * n, bytes);
    // The s function of an sp shell comes from its sp-split buffer, which
    // carries that shell's own s contraction.
    if (d.lpket == 1 || d.lpket == 2) {
        need(k.size(), n * ncbra, "ket sp-split buffer too short");
        for (std::int64_t e = d.ifbra; e <= ncbra; ++e)
            std::memcpy(rcol(e - d.ifbra + 1, 1), k.data() + (e - 1) * n, bytes);
    }
    if (d.lpbra == 1 || d.lpbra == 2) {
        need(b.size(), n * tbra * ncket, "bra sp-split buffer too short");
        for (std::int64_t f = d.ifket; f <= ncket; ++f)
            std::memcpy(rcol(1, f - d.ifket + 1), b.data() + (f - 1) * tbra * n, bytes);
    }
    if (d.nlsh == 2) {
        need(p.size(), n, "pair sp-split buffer too short");
        std::memcpy(rcol(1, 1), p.data(), bytes);
    }
}

} // namespace zam
