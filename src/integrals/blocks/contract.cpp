// Segmented contraction (see contract.hpp). The store and add calls, and
// the blocks in which screening kept every quartet, run separate loops so
// that the innermost loop over rows tests neither the first flag nor the
// kept list.
#include "integrals/blocks/contract.hpp"

#include "core/errors.hpp"

#include <cstring>

namespace zam {

namespace {

// One rectangle of components [e0, e1] x [f0, f1].
struct Region {
    std::int64_t e0, e1, f0, f1;
};

template <bool Store, bool Full>
void accumulate(const Region& g, std::int64_t nbls, std::int64_t nkept, std::int64_t ncbra, const double* p,
                double* s, const std::int32_t* keep)
{
    for (std::int64_t f = g.f0; f <= g.f1; ++f)
        for (std::int64_t e = g.e0; e <= g.e1; ++e) {
            const double* __restrict src = p + ((e - 1) + (f - 1) * ncbra) * nkept;
            double* __restrict dst = s + ((e - 1) + (f - 1) * ncbra) * nbls;
            if constexpr (Full) {
                if constexpr (Store)
                    std::memcpy(dst, src, std::size_t(nkept) * sizeof(double));
                else
                    for (std::int64_t h = 0; h < nkept; ++h)
                        dst[h] += src[h];
            } else {
                for (std::int64_t h = 0; h < nkept; ++h) {
                    if constexpr (Store)
                        dst[keep[h] - 1] = src[h];
                    else
                        dst[keep[h] - 1] += src[h];
                }
            }
        }
}

void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "sgacc1", what, words, std::int64_t(have));
}

} // namespace

void sgacc1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
            std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep)
{
    const std::string_view code = task.substr(0, 4);
    if (code != "fock" && code != "shif")
        fatalerr(1, "sgacc1", "task code without a summed-level kernel", 0, 0);
    if (nkept < 1 || nkept > nbls)
        fatalerr(1, "sgacc1", "kept quartets out of range", nkept, nbls);
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    need(p.size(), nkept * ncbra * ncket, "primitive batch too short");
    need(s.size(), nbls * ncbra * ncket, "summed-level buffer too short");
    // A full block is kept as 1..nbls; only a partial one reads the list.
    const bool full = nkept == nbls;
    if (!full) {
        need(keep.size(), nkept, "kept list too short");
        for (std::int64_t h = 0; h < nkept; ++h)
            if (keep[std::size_t(h)] < 1 || keep[std::size_t(h)] > nbls)
                fatalerr(1, "sgacc1", "kept quartet out of range", keep[std::size_t(h)], nbls);
    }

    const std::int64_t eb = ioffd(d.lmxbra) + 1, fb = ioffd(d.lmxket) + 1;
    Region regions[3];
    int nreg = 0;
    if (code == "fock") {
        regions[nreg++] = {eb, ncbra, fb, ncket};
    } else {
        // GIAO: one degree up on the bra or on the ket, never on both.
        const std::int64_t etop = ioffd(d.lsbra), ftop = ioffd(d.lsket);
        regions[nreg++] = {eb, etop, fb, ftop};
        regions[nreg++] = {etop + 1, ncbra, fb, ftop};
        regions[nreg++] = {eb, etop, ftop + 1, ncket};
    }
    const double* pp = p.data();
    double* sp = s.data();
    const std::int32_t* kp = keep.data();
    for (int i = 0; i < nreg; ++i) {
        if (first && full)
            accumulate<true, true>(regions[i], nbls, nkept, ncbra, pp, sp, kp);
        else if (first)
            accumulate<true, false>(regions[i], nbls, nkept, ncbra, pp, sp, kp);
        else if (full)
            accumulate<false, true>(regions[i], nbls, nkept, ncbra, pp, sp, kp);
        else
            accumulate<false, false>(regions[i], nbls, nkept, ncbra, pp, sp, kp);
    }
    first = false;
}

namespace {

void seg_task(bool& flag, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
              std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep)
{
    const std::string_view code = task.substr(0, 4);
    if (code == "fock" || code == "shif")
        sgacc1(flag, d, task, nbls, nkept, p, s, keep);
    else if (code == "forc" || code == "hess")
        fatalerr(1, code == "forc" ? "sgacc4" : "sgacc10", " not available in this build", 0, 0);
}

} // namespace

void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
             const SegBatch& batch)
{
    bool flag = first;
    seg_task(flag, d, task, nbls, nkept, p, s, keep);
    if (d.nlsh > 0) {
        // The sp kernels store on the first batch as well: they start from
        // the caller's flag, not from what the task kernel left.
        bool lflag = first;
        if (batch.route1)
            contlsh1(lflag, d, task, nbls, nkept, p, keep, batch.prims, batch.npbra, batch.npket);
        else
            contlsh2(lflag, d, task, nbls, nkept, p, keep, batch.prims);
        flag = flag && lflag;
    }
    first = flag;
}

void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep)
{
    if (d.nlsh > 0)
        fatalerr(1, "spcont", " not available in this build", d.nlsh, 0);
    bool flag = first;
    seg_task(flag, d, task, nbls, nkept, p, s, keep);
    first = flag;
}

} // namespace zam
