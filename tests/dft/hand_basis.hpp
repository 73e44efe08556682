// Basis tables written by hand into the work array (the published layouts:
// 12 shell words, 13 primitive words), with their primitive factors and
// smallest exponents, for tests of the grid evaluators on chosen shells.
#pragma once

#include "core/pool.hpp"
#include "dft/aovalues.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <vector>

namespace dfttest {

struct HandShell {
    std::int32_t type; // 1..13
    std::int32_t atom;
    std::vector<double> exponents;
    std::vector<std::vector<double>> coefficients; // per contraction set (sp: s, then p)
};

inline std::int32_t functions_of(std::int32_t type)
{
    static constexpr std::int32_t n[14] = {0, 1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
    return n[type];
}

struct HandBasis {
    zam::InxTable inx;
    zam::BasdatTable basdat;
    std::int32_t ncs = 0, ncf = 0, nsh = 0;
    std::vector<double> factors, amin;
};

// Needs a work array.
inline HandBasis hand_basis(const std::vector<HandShell>& shells)
{
    HandBasis b;
    b.ncs = std::int32_t(shells.size());
    for (const HandShell& s : shells)
        b.nsh += std::int32_t(s.exponents.size());
    b.inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * b.ncs), zam::inx_words * b.ncs));
    b.basdat = zam::BasdatTable(zam::work_span(zam::getmem(zam::basdat_words * b.nsh), zam::basdat_words * b.nsh));
    std::int32_t prim = 0;
    for (std::int32_t k = 1; k <= b.ncs; ++k) {
        const HandShell& s = shells[std::size_t(k - 1)];
        const std::int32_t ngc = s.type == 3 ? 0 : std::int32_t(s.coefficients.size()) - 1;
        b.inx.set(k, 1, prim);
        b.inx.set(k, 2, s.atom);
        b.inx.set(k, 3, functions_of(s.type));
        b.inx.set(k, 4, ngc);
        b.inx.set(k, 5, prim + std::int32_t(s.exponents.size()));
        b.inx.set(k, 11, b.ncf);
        b.inx.set(k, 12, s.type);
        for (std::size_t m = 0; m < s.exponents.size(); ++m) {
            ++prim;
            b.basdat.set(prim, 1, s.exponents[m]);
            for (std::size_t g = 0; g < s.coefficients.size(); ++g)
                b.basdat.set(prim, std::int64_t(2 + g), s.coefficients[g][m]);
        }
        b.ncf += (ngc + 1) * functions_of(s.type);
    }
    b.factors.resize(std::size_t(b.nsh));
    b.amin.resize(std::size_t(b.ncs));
    zam::primnorm(b.ncs, b.basdat, b.inx, b.factors);
    zam::minexps(b.ncs, b.basdat, b.inx, b.amin);
    return b;
}

} // namespace dfttest
