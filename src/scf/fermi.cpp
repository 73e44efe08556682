/*
 * Fills the orbitals of one spin with Fermi-Dirac occupations, builds the density from them and
 * takes back a level shift. One occupation formula serves all of it: FermiLev evaluates it at
 * trial levels until the sum matches the electron count, fermidens weights the orbital columns
 * with the result, and fermishift applies it again at a level its caller passes in. The level that
 * fermidens returns, infinite for an empty or full spin, can serve there.
 */
#include "scf/fermi.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double infinity = std::numeric_limits<double>::infinity();

// The occupation and its derivative factor g = f (1 - f).
struct Occupation {
    double f;
    double g;
};

// Each branch keeps the exponent at or below zero, so exp may underflow to 0 but cannot overflow.
// For e - mu = kT ln 3, x is 1/3, f is 0.25 and g is 0.1875.
Occupation occupation(double e, double mu, double kT)
{
    if (e < mu) {
        const double x = std::exp((e - mu) / kT);
        const double f = 1.0 / (x + 1.0);
        // Here 1 - f equals x * f, which keeps g accurate where f rounds to 1.
        return {f, x * f * f};
    }
    const double x = std::exp((mu - e) / kT);
    const double f = x / (x + 1.0);
    return {f, f / (x + 1.0)};
}

} // namespace

double fermi_occupation(double e, double mu, double kT)
{
    return occupation(e, mu, kT).f;
}

void fermi_check(i64 nel, int iterations)
{
    if (iterations > fermi_max_good)
        fatalerr(1, "FermiLev", "Determination of the Fermi level does not converge", nel, iterations);
}

FermiLevel FermiLev(i64 n, i64 nel, std::span<const double> eps, double kT, std::span<double> f)
{
    // The negated test rejects a NaN width too.
    if (n < 0 || i64(eps.size()) < n || i64(f.size()) < n || nel < 0 || !(kT > 0.0))
        fatalerr(1, "FermiLev", "invalid Fermi level request", nel, n);
    const auto occupy_all = [&](double value) {
        std::fill(f.begin(), f.begin() + n, value);
    };
    if (nel == 0) {
        occupy_all(0.0);
        return {-infinity, 0};
    }
    if (nel >= n) {
        // No orbital above the occupied ones: every one is full.
        if (nel > n)
            fatalerr(1, "FermiLev", "more electrons than orbitals", nel, n);
        occupy_all(1.0);
        return {infinity, 0};
    }

    const double target = double(nel);
    const auto lowest = std::min_element(eps.begin(), eps.begin() + n);
    const auto highest = std::max_element(eps.begin(), eps.begin() + n);
    // 40 kT beyond the outermost orbitals the count is nel away from 0 or n
    // by far less than the tolerance.
    double lo = *lowest - 40.0 * kT;
    double hi = *highest + 40.0 * kT;
    double mu = 0.5 * (eps[std::size_t(nel - 1)] + eps[std::size_t(nel)]);
    int k = 0;
    for (k = 1; k <= fermi_max_iterations; ++k) {
        double count = 0.0;
        double slope = 0.0;
        for (i64 j = 0; j < n; ++j) {
            const Occupation o = occupation(eps[std::size_t(j)], mu, kT);
            f[std::size_t(j)] = o.f;
            count += o.f;
            slope += o.g;
        }
        const double excess = count - target;
        if (std::abs(excess) <= fermi_tolerance)
            break;
        // Leaving before mu moves keeps f matched to mu and k at the limit, which fermi_check then
        // rejects.
        if (k == fermi_max_iterations)
            break;
        if (excess > 0.0)
            hi = std::min(hi, mu);
        else
            lo = std::max(lo, mu);
        // The count rises with mu at the rate slope / kT, hence the factor kT in the Newton step.
        double next = mu - excess * kT / slope;
        if (!std::isfinite(next) || next <= lo || next >= hi)
            next = 0.5 * (lo + hi);
        mu = next;
    }
    fermi_check(nel, k);
    return {mu, k};
}

double fermidens(std::string_view v, std::string_view eps, double kT, i64 nel, bool dbl, std::string_view d)
{
    const i64 n = matinfo(eps).rows;
    if (nel == 0) {
        matzero(d);
        return -infinity;
    }
    matdef("occnum", "d", n, n);
    matdef("Cnmatrix", "q", n, n);
    const std::span<const double> e = matdetail::values(matdetail::lookup(eps));
    const std::span<double> f = matdetail::values(matdetail::lookup("occnum"));
    const FermiLevel level = FermiLev(n, nel, e, kT, f);
    matcopy(v, "Cnmatrix");
    const std::span<double> cn = matdetail::values(matdetail::lookup("Cnmatrix"));
    // Scaling column j by f(j) reduces the weighted sum to one product, Cnmatrix times v
    // transposed.
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i)
            cn[std::size_t(j * n + i)] *= f[std::size_t(j)];
    matmmul2("Cnmatrix", v, d, 'n', 't', 'n');
    matrem("Cnmatrix");
    matrem("occnum");
    if (dbl)
        matscal(d, 2.0);
    return level.mu;
}

void fermishift(std::string_view eps, i64 n, double shift, double mu, double kT)
{
    for (i64 i = 1; i <= n; ++i) {
        const double e = matget(eps, i, i);
        // The occupation is taken at the energy before this update, so mu must belong to the
        // energies as passed in, and a second call would add the shift again. With shift 0.5 and
        // occupation 0.25 the energy rises by 0.125.
        matput(eps, i, i, e + shift * fermi_occupation(e, mu, kT));
    }
}

} // namespace zam
