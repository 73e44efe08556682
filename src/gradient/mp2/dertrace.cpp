// Derivative-matrix traces and the MP2 dipole (see dertrace.hpp).
#include "gradient/mp2/dertrace.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/oneel/oneint.hpp"
#include "scf/orthog.hpp"

#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

// Sum over the whole square of a packed symmetric P times a square X.
double packed_trace(const double* p, std::span<const double> x, std::int64_t n)
{
    double s = 0.0;
    // k runs through the lower triangle row by row, so element (i, j), j <= i, sits at i (i + 1) /
    // 2 + j. For n = 2 the sum is p[0] x[0] + p[1] (x[1] + x[2]) + p[2] x[3]: an off-diagonal
    // element counts for both halves, and X need not be symmetric.
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j, ++k)
            s += i == j ? p[k] * x[sz(i + n * i)] : p[k] * (x[sz(i + n * j)] + x[sz(j + n * i)]);
    return s;
}

} // namespace

// Subtracts from forces, so earlier contributions stay. Record a of the unit holds the x, y and z
// matrices of atom a one after another, npack words each; npack has to match ncf (ncf + 1) / 2 for
// the traces to line up.
void fxtrace(std::int64_t na, std::span<double> forces, int unit, std::int64_t npack, std::span<const double> x,
             std::int64_t ncf)
{
    // A negative count would wrap to a huge size in sz.
    npack = std::max<std::int64_t>(npack, 0);
    std::vector<double> rec(sz(3 * npack));
    for (std::int64_t a = 1; a <= na; ++a) {
        if (!io::read_direct(unit, a, std::as_writable_bytes(std::span(rec))))
            fatalerr(1, "MP2 Gradient", "a derivative-matrix file ends before the record of an atom", a, na);
        for (std::int64_t c = 0; c < 3; ++c)
            forces[sz(c + 3 * (a - 1))] -= packed_trace(rec.data() + c * npack, x, ncf);
    }
}

std::array<double, 3> mp2dip(std::span<double> ddt, std::span<const double> den0, std::int64_t ncf,
                             const InxTable& inx, std::int64_t ncs)
{
    // ddt is changed in place and returns to the caller as the sum with den0; a second call would
    // add den0 again.
    for (std::int64_t k = 0; k < ncf * ncf; ++k)
        ddt[sz(k)] += den0[sz(k)];
    const std::int64_t na = igetival("na");
    std::vector<double> dipp(sz(ncf * (ncf + 1) / 2));
    std::array<double, 3> dip{};
    for (std::int32_t c = 1; c <= 3; ++c) {
        inton(kind_dipole, na, dipp, inx, c, 0, published_basdat(), nuctable(na), ncs);
        // Minus for the electrons' negative charge. dipp is reused by the next component, so the
        // trace is taken here.
        dip[sz(c - 1)] = -packed_trace(dipp.data(), ddt, ncf);
    }
    io::write_line(6, "");
    io::write_line(6, " MP2 DIPOLE MOMENTS");
    nucdip(na, std::span<double, 3>(dip), nuctable(na));
    const auto length = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    io::writef(6, "(5X,'dipole/au',3F10.6,'  total',F10.6)", dip[0], dip[1], dip[2], length(dip));
    // Only the printout is in debye (1 au is about 2.5417 D); the returned dip stays in atomic
    // units.
    std::array<double, 3> debye{};
    for (int c = 0; c < 3; ++c)
        debye[sz(c)] = dip[sz(c)] / 0.39342658;
    io::writef(6, "(5X,'dipole/D ',3F10.6,'    total',F10.6)", debye[0], debye[1], debye[2], length(debye));
    io::write_line(6, "");
    return dip;
}

} // namespace zam
