// Basis tables built from a short list of shells, off the work array, as the
// basis card lays them out: shells in list order, primitives consecutive,
// functions numbered without gaps.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <vector>

namespace basis_test {

// type, centre, extra contractions, and per primitive the exponent followed
// by its coefficients.
struct ShellSpec {
    std::int32_t type;
    std::int32_t centre;
    std::int32_t extra;
    std::vector<std::vector<double>> prims;
};

inline zam::I4View view_of(std::vector<std::int32_t>& values)
{
    return zam::I4View(reinterpret_cast<std::byte*>(values.data()), std::int64_t(values.size()));
}

struct Tables {
    std::vector<std::int32_t> inx_words;
    std::vector<double> basdat_words;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    std::int64_t ncs = 0;
    std::int64_t nsh = 0;
    std::int64_t ncf = 0;

    explicit Tables(const std::vector<ShellSpec>& shells, const std::vector<double>& xyz = {})
    {
        ncs = std::int64_t(shells.size());
        std::vector<std::int32_t> records;
        for (const ShellSpec& s : shells) {
            records.insert(records.end(), {s.type, std::int32_t(s.prims.size()), s.centre, s.extra});
            nsh += std::int64_t(s.prims.size());
        }
        inx_words.assign(std::size_t(ncs * zam::inx_words), 0);
        basdat_words.assign(std::size_t(nsh * zam::basdat_words), 0.0);
        inx = zam::InxTable(view_of(inx_words));
        basdat = zam::BasdatTable(basdat_words);
        if (ncs > 0) {
            zam::buildinx(0, ncs, view_of(records), inx);
            ncf = inx.get(ncs, 10);
        }
        std::int64_t prim = 0;
        for (const ShellSpec& s : shells)
            for (const std::vector<double>& p : s.prims) {
                ++prim;
                for (std::size_t k = 0; k < p.size(); ++k)
                    basdat.set(prim, std::int64_t(k) + 1, p[k]);
                if (!xyz.empty())
                    for (std::int64_t c = 0; c < 3; ++c)
                        basdat.set(prim, 11 + c, xyz[std::size_t(3 * (s.centre - 1) + c)]);
            }
    }

    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

} // namespace basis_test
