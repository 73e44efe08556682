// Symmetry completion of per-atom derivative records (see dersym.hpp). The
// two record buffers live in the work array, as the callers' memory
// estimates count them.
#include "hessian/dersym.hpp"

#include "cphf/direct.hpp"
#include "gradient/forc2e.hpp"

#include <array>
#include <cstdlib>

namespace zam {

namespace {

// The x, y, z signs of operation codes 1..7.
constexpr std::array<std::array<std::int32_t, 3>, 7> code_signs{{
    {-1, +1, +1},
    {+1, -1, +1},
    {+1, +1, -1},
    {-1, -1, +1},
    {-1, +1, -1},
    {+1, -1, -1},
    {-1, -1, -1},
}};

// Column k of opsign() from the code at position k, k = 1..n; the signs
// of every position as a table.
std::array<std::array<double, 3>, 7> store_signs(std::int32_t n, const I4View& codes)
{
    // symsgn has to run first, as the signs are read back from opsign(); the returned copy no
    // longer depends on that shared object.
    symsgn(n, codes);
    const OpSign& s = opsign();
    std::array<std::array<double, 3>, 7> out{};
    for (std::size_t k = 0; k < 7; ++k)
        out[k] = {double(s.sx[k]), double(s.sy[k]), double(s.sz[k])};
    return out;
}

// The image pair of every pair under operation k (0-based), with its sign.
struct PairImage {
    // Position in the packed lower triangle, counted from 1.
    std::int64_t pair;
    double sign;
};

// funpr holds seven entries per function, each the image's number with a minus sign when the
// function changes sign. Images -2 and 5 give pair 5 * 4 / 2 + 2 = 12 with sign -1; two negative
// images cancel to +1.
PairImage pair_image(const I4View& funpr, std::int32_t k, std::int64_t i, std::int64_t j)
{
    const std::int32_t a = funpr.get(7 * (i - 1) + k + 1);
    const std::int32_t b = funpr.get(7 * (j - 1) + k + 1);
    const std::int64_t p = std::abs(a), q = std::abs(b);
    const std::int64_t pair = p >= q ? p * (p - 1) / 2 + q : q * (q - 1) / 2 + p;
    return {pair, (a < 0) != (b < 0) ? -1.0 : 1.0};
}

} // namespace

// Fills in the records of the symmetry images from those of the unique atoms, which must already
// be on the file. Functions, their signs and the x, y, z components are all transformed together.
void dersymgen(int unit, std::int64_t offset, std::int32_t nops, std::int64_t ncf, std::int64_t ntri, std::int64_t na,
               const I4View& codes, const I4View& funpr, const I4View& nupr, std::span<const std::int32_t> unique)
{
    if (nops <= 0)
        return;
    const auto signs = store_signs(nops, codes);
    mmark();
    const std::span<double> A = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> B = work_span(getmem(3 * ntri), 3 * ntri);
    for (std::int32_t k = 0; k < nops; ++k)
        for (const std::int32_t atom : unique) {
            const std::int32_t image = nupr.get(atom + na * k);
            // An atom that the operation leaves in place already has its record.
            if (image == atom)
                continue;
            rddirect(unit, offset + atom, 3 * ntri, A);
            std::int64_t ij = 0;
            for (std::int64_t i = 1; i <= ncf; ++i)
                for (std::int64_t j = 1; j <= i; ++j, ++ij) {
                    // The operation maps the pairs one to one, so every element of B is set and no
                    // clearing is needed between atoms.
                    const PairImage im = pair_image(funpr, k, i, j);
                    for (std::int64_t c = 0; c < 3; ++c)
                        B[std::size_t(c * ntri + im.pair - 1)] =
                            im.sign * signs[std::size_t(k)][std::size_t(c)] * A[std::size_t(c * ntri + ij)];
                }
            wrdirect(unit, offset + image, 3 * ntri, B);
        }
    // Releases both buffers taken since mmark; A and B must not be used afterwards.
    retmark();
}

// Adds to each record its image under one generator after another, each working on the file as the
// previous one left it. The result is the sum of the two partners, not their mean.
void dersymavg(int unit, std::int32_t ngen, std::int64_t ncf, std::int64_t ntri, std::int64_t natoms,
               const I4View& codes, const I4View& funpr, const I4View& nupr)
{
    if (ngen <= 0)
        return;
    const auto signs = store_signs(ngen, codes);
    mmark();
    const std::span<double> A = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> B = work_span(getmem(3 * ntri), 3 * ntri);
    for (std::int32_t k = 0; k < ngen; ++k)
        for (std::int64_t atom = 1; atom <= natoms; ++atom) {
            // Every operation code is its own inverse, so an atom and its image meet twice, once
            // from each side; the halving below relies on that.
            const std::int32_t image = nupr.get(atom + natoms * k);
            rddirect(unit, atom, 3 * ntri, A);
            if (image != atom)
                rddirect(unit, image, 3 * ntri, B);
            std::int64_t ij = 0;
            for (std::int64_t i = 1; i <= ncf; ++i)
                for (std::int64_t j = 1; j <= i; ++j, ++ij) {
                    const PairImage im = pair_image(funpr, k, i, j);
                    const std::int64_t ij2 = im.pair - 1;
                    for (std::int64_t c = 0; c < 3; ++c) {
                        const double f = im.sign * signs[std::size_t(k)][std::size_t(c)];
                        double& a = A[std::size_t(c * ntri + ij)];
                        if (image == atom) {
                            double& a2 = A[std::size_t(c * ntri + ij2)];
                            // Pair and image lie in the same record here. A pair that maps onto
                            // itself is visited once and not halved: it doubles for f = 1 and
                            // vanishes for f = -1.
                            double v = a + f * a2;
                            // The second visit of a partner pair finds both
                            // written: the half keeps them as they are.
                            if (ij2 < ij)
                                v *= 0.5;
                            a = v;
                            a2 = f * v;
                        } else {
                            double& b = B[std::size_t(c * ntri + ij2)];
                            double v = a + f * b;
                            // The second meeting finds partners already summed. With f = -1,
                            // values 3 and 1 first become 2 and -2; seen from the other side, -2 -
                            // 2 = -4 is halved back to -2.
                            if (image < atom)
                                v *= 0.5;
                            a = v;
                            b = f * v;
                        }
                    }
                }
            // Both records go back before the next atom is read, since the second meeting must
            // find the summed values on the file.
            wrdirect(unit, atom, 3 * ntri, A);
            if (image != atom)
                wrdirect(unit, image, 3 * ntri, B);
        }
    retmark();
}

} // namespace zam
