// Symmetry images of shells and functions (see symimages.hpp). Owns no
// state; the two result tables belong to the caller.
#include "integrals/setup/symimages.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/oneint.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zam {

namespace {

// The stride stays 7 even when fewer operations are in use, so entry (k = 2, s = 3) lies at 7 * 2
// + 2 = 16. SymPairs sizes the tables with its own constant `rows`, which must agree.
constexpr std::int64_t image_entries = 7; // entries per shell or function

using Parity = std::array<std::int8_t, 3>;

// Row code - 1 holds the factors applied to x, y and z.
constexpr std::array<std::array<double, 3>, 7> operation_signs{{
    {-1.0, 1.0, 1.0},
    {1.0, -1.0, 1.0},
    {1.0, 1.0, -1.0},
    {-1.0, -1.0, 1.0},
    {-1.0, 1.0, -1.0},
    {1.0, -1.0, -1.0},
    {-1.0, -1.0, -1.0},
}};

// Every spherical function is a combination of Cartesian terms of one
// parity; these are the powers (mod 2) of one term of each.
constexpr std::array<Parity, 5> parity_d{{{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}};
// Entries follow the function index m that SymPairW uses along the sub-block diagonal; reordering
// them would give functions the wrong sign.
constexpr std::array<Parity, 7> parity_f{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}};
constexpr std::array<Parity, 9> parity_g{
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 1, 1}}};
constexpr std::array<Parity, 11> parity_h{{{1, 0, 0},
                                           {1, 0, 0},
                                           {0, 1, 0},
                                           {0, 1, 0},
                                           {0, 0, 1},
                                           {0, 0, 1},
                                           {0, 0, 1},
                                           {0, 1, 0},
                                           {1, 0, 0},
                                           {1, 1, 1},
                                           {1, 1, 1}}};

// m counts from 0 within one contraction. Types without a table take the powers of their Cartesian
// term, so powers {2, 1, 0} give parity {0, 1, 0}.
Parity function_parity(const ShellDesc& s, std::int32_t m)
{
    switch (s.type) {
    case 4:
        return parity_d[std::size_t(m)];
    case 6:
        return parity_f[std::size_t(m)];
    case 11:
        return parity_g[std::size_t(m)];
    case 12:
        return parity_h[std::size_t(m)];
    default: {
        const auto& p = cart_powers(s.cls)[std::size_t(m)];
        return {std::int8_t(p[0] % 2), std::int8_t(p[1] % 2), std::int8_t(p[2] % 2)};
    }
    }
}

// Only odd powers feel a sign change: parity {1, 1, 0} gives -1 under code 1, but (-1)(-1) = +1
// under code 4.
double parity_sign(const Parity& p, const std::array<double, 3>& signs)
{
    double sigma = 1.0;
    for (std::size_t d = 0; d < 3; ++d)
        if (p[d] != 0)
            sigma *= signs[d];
    return sigma;
}

} // namespace

void subblk(std::span<const double> src, std::span<double> dst, std::int64_t n, std::int64_t ngc, std::int64_t g1,
            std::int64_t g2)
{
    // g1 runs fastest: n = 3, ngc = 1, g1 = 1, g2 = 0 starts at 9 * (2 * 0 + 1) = 9. g1 must lie
    // in 0..ngc, or the offset lands in the row of another g2.
    const std::int64_t start = n * n * ((ngc + 1) * g2 + g1);
    if (n < 0 || start < 0 || std::int64_t(src.size()) < start + n * n || std::int64_t(dst.size()) < n * n)
        fatalerr(1, "subblk", "sub-block outside its block", n, start);
    std::copy(src.begin() + start, src.begin() + start + n * n, dst.begin());
}

void SymPairW(std::int64_t ncs, std::int64_t nsh, std::int64_t ncf, std::int64_t nsym,
              std::span<const std::int32_t> codes, const NucTable& nuc, const BasdatTable& basdat,
              std::span<double> moved, const InxTable& inx, const I4View& funtab, const I4View& shtab, double t0)
{
    // Without operations neither table is touched and no work-array block is taken.
    if (nsym == 0)
        return;
    if (nsym < 0 || nsym > 7 || std::int64_t(codes.size()) < nsym)
        fatalerr(1, "SymPairW", "symmetry operation count out of range", nsym, std::int64_t(codes.size()));
    // Each code selects a row of operation_signs, so it has to be in range before the main loop.
    for (std::int64_t k = 0; k < nsym; ++k)
        if (codes[std::size_t(k)] < 1 || codes[std::size_t(k)] > 7)
            fatalerr(1, "SymPairW", "unknown symmetry operation code", k + 1, codes[std::size_t(k)]);
    if (ncs < 0 || ncs > inx.nshells() || nsh < 0 || nsh > basdat.nprims() ||
        std::int64_t(moved.size()) < basdat_words * nsh)
        fatalerr(1, "SymPairW", "basis tables shorter than the basis", ncs, nsh);
    if (ncf < 0 || funtab.size() < image_entries * ncf || shtab.size() < image_entries * ncs)
        fatalerr(1, "SymPairW", "image tables shorter than the basis", ncf, ncs);

    const double thr = 4.0 * t0;
    const BasdatTable moved_table(moved.first(std::size_t(basdat_words * nsh)));
    std::vector<ShellDesc> shells(static_cast<std::size_t>(ncs));
    for (std::int64_t s = 1; s <= ncs; ++s) {
        shells[std::size_t(s - 1)] = shelldesc(inx, s, nsh);
        // first_fun counts from 0, so the sum is the shell's last 1-based function number. This
        // bound keeps the later funtab writes inside the table.
        if (shells[std::size_t(s - 1)].first_fun + shells[std::size_t(s - 1)].nfunctions() > ncf)
            fatalerr(1, "SymPairW", "shell functions beyond ncf", s, ncf);
    }

    const std::int64_t self_index = getmem(onepair_block_size);
    const std::int64_t image_index = getmem(onepair_block_size);
    const std::span<double> self_block = work_span(self_index, onepair_block_size);
    const std::span<double> image_block = work_span(image_index, onepair_block_size);
    // Holds shells of up to 28 functions per contraction; subblk stops with an error on a larger
    // one.
    std::array<double, 28 * 28> self_sub;
    std::array<double, 28 * 28> image_sub;
    const OneOp overlap = oneop(1, 0, 0, 0, nuc);

    for (std::int64_t k = 1; k <= nsym; ++k) {
        const auto& signs = operation_signs[std::size_t(codes[std::size_t(k - 1)] - 1)];
        for (std::int64_t p = 1; p <= nsh; ++p) {
            // Only the three centre coordinates in words 11 to 13 change; the other words are
            // carried over, so a moved shell differs from the original by position alone.
            for (std::int64_t w = 1; w <= 10; ++w)
                moved_table.set(p, w, basdat.get(p, w));
            for (std::int64_t d = 0; d < 3; ++d)
                moved_table.set(p, 11 + d, basdat.get(p, 11 + d) * signs[std::size_t(d)]);
        }
        // Only funtab is cleared here. The tests for 0 in shtab below need the caller to have
        // zeroed that table, as SymPairs does.
        for (std::int64_t f = 1; f <= ncf; ++f)
            funtab.set(image_entries * (f - 1) + k, 0);

        for (std::int64_t s = 1; s <= ncs; ++s) {
            const ShellDesc& ss = shells[std::size_t(s - 1)];
            const std::int64_t n = ss.nfun;
            const std::int64_t shell_entry = image_entries * (s - 1) + k;
            pairblock(ss, basdat, ss, basdat, overlap, self_block);
            for (std::int32_t g = 0; g <= ss.ngc; ++g) {
                subblk(self_block, self_sub, n, ss.ngc, g, g);
                for (std::int64_t t = 1; t <= ncs; ++t) {
                    const ShellDesc& st = shells[std::size_t(t - 1)];
                    // Besides skipping shells that cannot match, this lets n and ss.ngc describe
                    // the layout of the image block too.
                    if (st.type != ss.type || st.nfun != ss.nfun || st.ngc != ss.ngc)
                        continue;
                    // Shell t at its image position against shell s in place.
                    pairblock(st, moved_table, ss, basdat, overlap, image_block);
                    for (std::int32_t gt = 0; gt <= st.ngc; ++gt) {
                        // Shell s is the second shell of the pair, so its contraction g is the
                        // fast index and gt the slow one.
                        subblk(image_block, image_sub, n, ss.ngc, g, gt);
                        double deviation = 0.0;
                        // Absolute values are compared because a function may change sign under
                        // the operation and still match.
                        for (std::int64_t m = 0; m < n; ++m)
                            deviation += std::fabs(std::fabs(image_sub[std::size_t(m * n + m)]) -
                                                   std::fabs(self_sub[std::size_t(m * n + m)]));
                        if (deviation < thr)
                            shtab.set(shell_entry, std::int32_t(t));
                        for (std::int64_t m = 0; m < n; ++m) {
                            const std::int64_t f = ss.first_fun + std::int64_t(g) * n + m + 1;
                            const auto image = std::int32_t(st.first_fun + std::int64_t(gt) * n + m + 1);
                            // Moving the primitives shifts the centre but does not reflect the
                            // function itself; sigma adds that sign. For parity {1, 0, 0} under
                            // code 1 with the centre at x = 0, image and self overlap are equal,
                            // so P = -Q, P + Q = 0 and the entry becomes -image.
                            const double sigma = parity_sign(function_parity(ss, std::int32_t(m)), signs);
                            const double P = sigma * image_sub[std::size_t(m * n + m)];
                            const double Q = self_sub[std::size_t(m * n + m)];
                            const std::int64_t entry = image_entries * (f - 1) + k;
                            if (std::fabs(P - Q) < thr)
                                funtab.set(entry, image);
                            if (std::fabs(P + Q) < thr)
                                funtab.set(entry, -image);
                            // Single functions can agree although the shell as a whole does not.
                            // Until a shell match is recorded for s, such entries are dropped
                            // again; the shell test therefore has to come before this loop.
                            if (shtab.get(shell_entry) == 0)
                                funtab.set(entry, 0);
                        }
                    }
                }
            }
        }

        // Runs after all candidates have been tried for operation k, since a 0 before that only
        // means no match so far.
        for (std::int64_t s = 1; s <= ncs; ++s)
            if (shtab.get(image_entries * (s - 1) + k) == 0)
                fatalerr(1, "SymPairW", "no symmetry image found for shell", s, k);
        for (std::int64_t f = 1; f <= ncf; ++f)
            if (funtab.get(image_entries * (f - 1) + k) == 0)
                fatalerr(1, "SymPairW", "no symmetry image found for basis function", f, k);
    }
    // Releases both overlap blocks together, so the code in between must leave the work-array
    // stack as it found it.
    retmem(2);
}

} // namespace zam
