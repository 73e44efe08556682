// One pass over the dense arrays per batch; the dense and packed arrays may
// share storage, so every read of an entry happens before its slot can be
// written (the packed index never passes the dense one).
#include "dft/aocomp.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// The arrays of one packing: values, then first, second and third
// derivatives, as many as the packing takes.
struct Component {
    const double* dense;
    double* packed;
};

// Components per function of each array, fixed so that the loops over them
// unroll.
constexpr int widths[4] = {1, 3, 6, 10};

template <int Width>
inline double largest(const double* x)
{
    double big = 0.0;
#pragma GCC unroll 10
    for (int c = 0; c < Width; ++c)
        big = std::max(big, std::abs(x[c]));
    return big;
}

template <int A, int NComp>
inline double magnitude_from(const Component (&arrays)[NComp], i64 dense, double magnitude)
{
    if constexpr (A < NComp)
        return magnitude_from<A + 1>(arrays, dense,
                                     std::max(magnitude, largest<widths[A]>(arrays[A].dense + dense * widths[A])));
    else
        return magnitude;
}

// npts x ncf functions; `ncomp` component arrays, the first the values. With
// value_max the point maximum follows |V|, otherwise the test magnitude.
template <int NComp>
void pack(std::int32_t npts, std::int32_t ncf, double threshold, const Component (&arrays)[NComp], bool value_max,
          std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> m)
{
    n[0] = 0;
    i64 j = 0;
    for (i64 p = 0; p < npts; ++p) {
        double running = 0.0;
        for (i64 k = 0; k < ncf; ++k) {
            const i64 dense = p * ncf + k;
            const double value = std::abs(arrays[0].dense[dense]);
            const double magnitude = magnitude_from<1>(arrays, dense, value);
            // Written whether kept or not (slot j is at or before the one just
            // read) and kept by moving on, so the unpredictable test makes no
            // branch.
            const bool kept = magnitude > threshold;
            l[std::size_t(j)] = std::int32_t(k + 1);
#pragma GCC unroll 4
            for (int a = 0; a < NComp; ++a) {
                const int w = widths[a];
                double entry[10];
#pragma GCC unroll 10
                for (int c = 0; c < w; ++c)
                    entry[c] = arrays[a].dense[dense * w + c];
#pragma GCC unroll 10
                for (int c = 0; c < w; ++c)
                    arrays[a].packed[j * w + c] = entry[c];
            }
            const double candidate = std::max(running, value_max ? value : magnitude);
            running = kept ? candidate : running;
            j += kept ? 1 : 0;
        }
        m[std::size_t(p)] = running;
        n[std::size_t(p + 1)] = std::int32_t(j);
    }
}

} // namespace

void aocomp0(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp, std::span<double> m)
{
    const Component arrays[1] = {{v.data(), vp.data()}};
    pack(npts, ncf, threshold, arrays, true, n, l, m);
}

void aocompg(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp,
             std::span<double> gp, std::span<double> m)
{
    const Component arrays[2] = {{v.data(), vp.data()}, {g.data(), gp.data()}};
    pack(npts, ncf, threshold, arrays, true, n, l, m);
}

void aocomp2(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<const double> h, std::span<std::int32_t> n,
             std::span<std::int32_t> l, std::span<double> vp, std::span<double> gp, std::span<double> hp,
             std::span<double> m)
{
    const Component arrays[3] = {{v.data(), vp.data()}, {g.data(), gp.data()}, {h.data(), hp.data()}};
    pack(npts, ncf, threshold, arrays, false, n, l, m);
}

void aocomp3(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
             std::span<const double> g, std::span<const double> h, std::span<const double> t3,
             std::span<std::int32_t> n, std::span<std::int32_t> l, std::span<double> vp, std::span<double> gp,
             std::span<double> hp, std::span<double> t3p, std::span<double> m)
{
    const Component arrays[4] = {
        {v.data(), vp.data()}, {g.data(), gp.data()}, {h.data(), hp.data()}, {t3.data(), t3p.data()}};
    pack(npts, ncf, threshold, arrays, false, n, l, m);
}

} // namespace zam
