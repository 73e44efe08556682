// Radial integrals of the ECP operator: the Q function, the local table, the
// power series and Bessel values of the semi-local table, and the
// semi-local table itself. Owns the module-wide scratch of DomRad2 (series
// tables, quadrature points and Bessel values).
#include "integrals/ecp/ecp_radial.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zam {
namespace {

using std::size_t;

// Bound on n and on l separately in DoQ12f. With both at 30 the largest double factorials asked
// for are (n+l-1)!! = 59!! and (2l+1)!! = 61!!, the last entry of double_factorials, so raising
// this bound means lengthening that table too.
constexpr std::int32_t max_nl = 30;
// Relative size, against the running sum, below which a series term ends the summation.
constexpr double converged = 1.0e-14;
constexpr std::int32_t max_terms = 500;
// Below these x = k^2/(4 alpha) the asymptotic series of 1F1 is not yet
// accurate to 1e-14 relative (by n = 0..15; above 15 the last one).
constexpr std::array<double, 16> switch_points{36.0,    36.0,    33.0625, 33.0625, 30.25,   27.5625, 27.5625, 25.0,
                                               25.0,    22.5625, 22.5625, 20.25,   20.25,   18.0625, 18.0625, 16.0};

// m!! for m = -1..61 at position m + 1.
const std::array<double, 63>& double_factorials()
{
    // Built once, on the first call, from m!! = m (m-2)!!. The slot is shifted by one so that
    // (-1)!! = 1 has a place: 5!! sits at t[6] = t[4] * 5 = 3 * 5 = 15.
    static const std::array<double, 63> table = [] {
        std::array<double, 63> t{};
        t[0] = 1.0;
        t[1] = 1.0;
        for (size_t m = 1; m <= 61; ++m)
            t[m + 1] = (m >= 2 ? t[m - 1] : 1.0) * double(m);
        return t;
    }();
    return table;
}

// m must lie in -1..61; there is no check here, so the callers bound their orders first. DoQ12f
// reaches m = -1 at n = l = 0.
double dfact(std::int32_t m)
{
    return double_factorials()[size_t(m + 1)];
}

// The result is 1 for e <= 0, whatever the base. Sbess1pn relies on 0^0 = 1 to get the value 1 for
// order 0 at argument 0.
double int_power(double base, std::int32_t e)
{
    double value = 1.0;
    for (std::int32_t i = 0; i < e; ++i)
        value *= base;
    return value;
}

// 1F1((n+l+1)/2; l+3/2; x) by its power series, each term from the last by
// one ratio (separate numerator and denominator products overflow long
// before x = 100 needs its ~200 terms). All terms are positive.
double power_series(std::int32_t n, std::int32_t l, double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (std::int32_t j = 1;; ++j) {
        // The factor is (A+j-1)/(B+j-1) x/j with A = (n+l+1)/2 and B = l+3/2, both halves cleared.
        // For n = 2, l = 0, x = 1 the first term is 3/3 = 1.
        term *= x * double(n + l - 1 + 2 * j) / (double(j) * double(2 * l + 1 + 2 * j));
        sum += term;
        if (term < converged * sum)
            return sum;
        if (j > max_terms)
            fatalerr(3, "DoQ12f", "Power series Not converged", 0, 0);
    }
}

// The asymptotic series sum_j (a)_j (b)_j/(j! x^j), a = (1-n-l)/2, b =
// (l-n)/2 + 1, summed whole when it terminates; otherwise it must reach
// 1e-14 before its terms start to grow, else `ok` is false.
double asymptotic_series(std::int32_t n, std::int32_t l, double x, bool& ok)
{
    const double a = 0.5 * double(1 - n - l);
    const double b = 0.5 * double(l - n) + 1.0;
    // An odd n+l makes a zero or a negative integer, and an even n+l with n >= l+2 does the same
    // for b, so one factor reaches zero and the sum is finite. For n = 4, l = 2, b is 0 and the
    // sum is just 1.
    const bool terminating = (n + l) % 2 == 1 || n >= l + 2;
    double sum = 1.0;
    double term = 1.0;
    ok = true;
    for (std::int32_t j = 1;; ++j) {
        const double fa = a + double(j - 1);
        const double fb = b + double(j - 1);
        // The exact comparison with zero works because a and b are multiples of one half, which
        // doubles hold without rounding.
        if (fa == 0.0 || fb == 0.0)
            return sum;
        const double next = term * fa * fb / (double(j) * x);
        if (!terminating) {
            // A term larger than the one before marks the point where the divergent series stops
            // improving. The partial sum is returned with ok false, and DoQ12f then drops it and
            // goes on to its other formulas.
            if (std::abs(next) > std::abs(term) || j > max_terms) {
                ok = false;
                return sum;
            }
            if (std::abs(next) < converged * std::abs(sum))
                return sum;
        }
        term = next;
        sum += term;
    }
}

// The asymptotic form drops a second series, of relative size
// Gamma(A)/Gamma(B-A) exp(-x) x^(B-2A) (A = (n+l+1)/2, B = l + 3/2), which
// vanishes when B - A is a non-positive integer. The switch points keep it
// below 1e-14 only for low orders; above them it reaches 1e-12.
bool asymptotic_remainder_small(std::int32_t n, std::int32_t l, double x)
{
    const double A = 0.5 * double(n + l + 1);
    const double B = double(l) + 1.5;
    const double BA = B - A;
    // B - A equals (l-n)/2 + 1, so this is the case n >= l+2 with n+l even: 1/Gamma(B-A) is zero
    // and there is no second series to bound.
    if (BA <= 0.0 && BA == std::floor(BA))
        return true;
    // Worked out in logarithms so that exp(-x) and the power of x can neither underflow nor
    // overflow on the way. lgamma gives the logarithm of the absolute value, which also covers a
    // negative half-integer B - A.
    const double log_remainder = std::lgamma(A) - std::lgamma(BA) - x + (B - 2.0 * A) * std::log(x);
    return log_remainder < std::log(0.2 * converged);
}

} // namespace

// Integral over r from 0 to infinity of r^n exp(-alpha r^2) i_l(k r), i_l being the modified
// spherical Bessel function, times exp(-shift). Three routes give the same quantity: the
// asymptotic series for large x, a finite polynomial for even n+l with n >= l+2, and the power
// series for the rest. n must not be negative, since it indexes switch_points, and alpha must be
// positive.
double DoQ12f(std::int32_t n, std::int32_t l, double k, double alpha, double shift)
{
    if (n > max_nl || l > max_nl)
        fatalerr(1, "DoQ12f", "Maximum value of n or l exceeded", std::max(n, l), max_nl);
    // i_l(0) is zero for every l above 0; only order 0, where i_0(0) = 1, goes on with k = 0.
    if (k == 0.0 && l != 0)
        return 0.0;
    const double x = k * k * 0.25 / alpha;
    const bool odd = (n + l) % 2 == 1;

    // Both tests are needed: the switch point makes the series itself accurate, the second test
    // bounds the part the asymptotic form leaves out. For n = 0 and alpha = 1 the first holds from
    // k = 12, where x = 36.
    if (x >= switch_points[size_t(std::min(n, 15))] && asymptotic_remainder_small(n, l, x)) {
        bool ok = false;
        const double sum = asymptotic_series(n, l, x, ok);
        // k^l / alpha^((n+l+1)/2) = (2 sqrt x)^l / alpha^((n+1)/2).
        if (ok)
            return std::sqrt(std::numbers::pi) * std::exp(x - shift) * std::pow(x, 0.5 * double(n - 2)) * sum /
                   (4.0 * std::pow(alpha, 0.5 * double(n + 1)));
    }

    // k^l Gamma(A) / (2 alpha^A (2l+1)!!), A = (n+l+1)/2.
    const double half_pi_root = odd ? 1.0 : std::sqrt(0.5 * std::numbers::pi);
    const double kl = l == 0 ? 1.0 : int_power(k, l);
    // Gamma(A)/(2 alpha^A) is written as (n+l-1)!! / (2 alpha)^A, times sqrt(pi/2) when n+l is
    // even. Check: n = l = 0 gives sqrt(pi/2)/sqrt(2 alpha) = sqrt(pi/alpha)/2, the plain Gaussian
    // integral.
    const double prefactor =
        kl * dfact(n + l - 1) * half_pi_root / (std::pow(2.0 * alpha, 0.5 * double(n + l + 1)) * dfact(2 * l + 1));
    if (x == 0.0)
        return prefactor * std::exp(-shift);
    // In this sum b stays negative until it reaches zero, so -x b is positive and no digits
    // cancel. For n = 4, l = 0 the loop adds x/1.5 at j = 1 and stops at j = 2 with b = 0: two
    // terms. The factor e^x is joined with the shift in one exponent.
    if (!odd && n >= l + 2 && x < switch_points[size_t(std::min(n, 15))]) {
        // Kummer's transformation: e^x 1F1(1 - (n-l)/2; l + 3/2; -x), a
        // polynomial of (n-l)/2 terms.
        double sum = 1.0;
        double term = 1.0;
        for (std::int32_t j = 1;; ++j) {
            const double b = 0.5 * double(l - n) + double(j);
            if (b == 0.0)
                break;
            term *= -x * b / (double(j) * (double(l) + 0.5 + double(j)));
            sum += term;
        }
        return prefactor * std::exp(x - shift) * sum;
    }
    return prefactor * power_series(n, l, x) * std::exp(-shift);
}

// Fills Q(N, lambda), lambda <= N <= nmax, with the sum over the len terms of d pref times the
// DoQ12f integral of power n+N, order lambda, exponent alpha+zeta and shift E. Only entries with N
// - lambda even are computed; the others stay zero. The diagonal N = lambda comes first, then the
// entries below it are derived from the diagonal. Q is stored with N fastest and ld+1 rows per
// lambda, so ld must be at least nmax.
void DomRad1(std::int32_t nmax, std::span<const std::int32_t> n, double k, double alpha,
             std::span<const double> zeta, std::span<const double> d, std::int32_t len, double pref, double E,
             double lnthr, std::int32_t ld, std::span<double> Q)
{
    if (len < 1)
        fatalerr(1, "DomRad1", "Improper value of parameter len", len, 0);
    const size_t stride = size_t(ld) + 1;
    auto at = [&](std::int32_t N, std::int32_t lambda) -> double& { return Q[size_t(N) + stride * size_t(lambda)]; };
    for (std::int32_t N = 0; N <= nmax; ++N)
        for (std::int32_t lambda = 0; lambda <= N; ++lambda)
            at(N, lambda) = 0.0;

    constexpr std::int32_t max_recursion = 14;
    constexpr double downward_limit = 5.0;
    // Compares the largest exponent the term can reach, after the shift by E, with the log
    // threshold. The diagonal is filled in two separate loops, and both must use this same test or
    // orders above 14 would sum a different set of terms than those below.
    auto takes_part = [&](size_t i) { return 0.25 * k * k / (alpha + zeta[i]) - E > lnthr; };

    for (size_t i = 0; i < size_t(len); ++i) {
        if (!takes_part(i))
            continue;
        const double A = alpha + zeta[i];
        const double w = d[i] * pref;
        const std::int32_t ni = n[i];
        // With k = 0 only order 0 survives, and its entries have even N. These are final: the
        // derivation at the end divides by k, so the function returns before it.
        if (k == 0.0) {
            for (std::int32_t N = 0; N <= nmax; N += 2)
                at(N, 0) += w * DoQ12f(ni + N, 0, 0.0, A, E);
            continue;
        }
        // The recursion below needs two seeds and at least one step, so nmax 0 and 1 are evaluated
        // directly.
        if (nmax < 2) {
            at(0, 0) += w * DoQ12f(ni, 0, k, A, E);
            if (nmax == 1)
                at(1, 1) += w * DoQ12f(ni + 1, 1, k, A, E);
            continue;
        }
        const std::int32_t m = std::min(nmax, max_recursion);
        std::array<double, max_recursion + 1> T{};
        const double c = 2.0 * A / k;
        const double x = 0.25 * k * k / A;
        // One three-term relation links T(lambda-1), T(lambda) and T(lambda+1), where T(lambda)
        // has power ni+lambda and order lambda. Its middle coefficient k - (2 lambda+1)c has the
        // sign of 2x - (2 lambda+1). At x = 5 it is negative from lambda = 5 up, where the
        // downward form adds positive quantities, and positive for lambda <= 4, where the upward
        // form does. Small x therefore runs down from the two highest orders and large x runs up
        // from the two lowest.
        if (x <= downward_limit) {
            T[size_t(m)] = w * DoQ12f(ni + m, m, k, A, E);
            T[size_t(m - 1)] = w * DoQ12f(ni + m - 1, m - 1, k, A, E);
            for (std::int32_t lambda = m - 1; lambda >= 1; --lambda)
                T[size_t(lambda - 1)] =
                    (2.0 * A * T[size_t(lambda + 1)] - (k - double(2 * lambda + 1) * c) * T[size_t(lambda)]) /
                    double(ni + 2 * lambda - 1);
        } else {
            const double half_inverse = 1.0 / (2.0 * A);
            T[0] = w * DoQ12f(ni, 0, k, A, E);
            T[1] = w * DoQ12f(ni + 1, 1, k, A, E);
            for (std::int32_t lambda = 1; lambda <= m - 1; ++lambda)
                T[size_t(lambda + 1)] = ((k - double(2 * lambda + 1) * c) * T[size_t(lambda)] +
                                         double(ni + 2 * lambda - 1) * T[size_t(lambda - 1)]) *
                                        half_inverse;
        }
        for (std::int32_t lambda = 0; lambda <= m; ++lambda)
            at(lambda, lambda) += T[size_t(lambda)];
    }
    // After this point k is nonzero and nmax at least 2, as the division by k and the steps of two
    // below require.
    if (k == 0.0 || nmax < 2)
        return;
    // The recursion stops at order 14; each higher diagonal entry is evaluated on its own, term by
    // term.
    if (nmax > max_recursion)
        for (size_t i = 0; i < size_t(len); ++i) {
            if (!takes_part(i))
                continue;
            const double A = alpha + zeta[i];
            const double w = d[i] * pref;
            for (std::int32_t lambda = max_recursion + 1; lambda <= nmax; ++lambda)
                at(lambda, lambda) += w * DoQ12f(n[i] + lambda, lambda, k, A, E);
        }
    // i_l - i_(l+2) = (2l+3)/z i_(l+1), integrated against r^N exp(-A r^2):
    // independent of the term, so it holds for the weighted sum.
    const double inverse_k = 1.0 / k;
    // D is the distance N - lambda, and both entries on the right lie at distance D-2, so D must
    // be the outer loop. The first step gives Q(2,0) = Q(2,2) + 3/k Q(1,1), from diagonal entries
    // only.
    for (std::int32_t D = 2; D <= nmax; D += 2)
        for (std::int32_t lambda = 0; lambda <= nmax - D; ++lambda)
            at(lambda + D, lambda) =
                at(lambda + D, lambda + 2) + double(2 * lambda + 3) * inverse_k * at(lambda + D - 1, lambda + 1);
}

// Sets t[k] = (x^2/2)^k / k! for k = k0..nmax. With k0 > 0 it continues from t[k0-1], which must
// already be there, so a table can be lengthened without redoing its start. For x = 2 the values
// are 1, 2, 2, 4/3.
void Csumterm(std::int32_t k0, std::int32_t nmax, double x, std::span<double> t, std::int32_t maxt)
{
    if (maxt < nmax)
        fatalerr(1, "Csumterm", "Maximum number of terms exceeded", nmax, maxt);
    if (k0 < 0)
        fatalerr(2, "Csumterm", "Improper call", k0, 0);
    const double z = 0.5 * x * x;
    std::int32_t start = k0;
    if (k0 == 0) {
        t[0] = 1.0;
        start = 1;
    }
    for (std::int32_t k = start; k <= nmax; ++k)
        t[size_t(k)] = t[size_t(k - 1)] * z / double(k);
}

// Fills rows nfrom..nmax of Q(n, l) = DoQ12f(n+ks, l, y, 1), for n+l even only; entries of the
// other parity are not touched. Rows 0 to 3 are evaluated directly and later ones come from rows
// n-2 and n-4 of the same order, so when nfrom > 0 the four rows before it must already be filled
// for the same ks and y.
void recq1(std::int32_t lmax, std::int32_t ks, std::int32_t nfrom, std::int32_t nmax, double y, std::int32_t ndim,
           std::span<double> Q)
{
    if (ndim < nmax)
        fatalerr(1, "recq1", "Maximum n value exceeded:", nmax, ndim);
    const size_t stride = size_t(ndim) + 1;
    auto at = [&](std::int32_t n, std::int32_t l) -> double& { return Q[size_t(n) + stride * size_t(l)]; };
    for (std::int32_t n = nfrom; n <= 3; ++n)
        for (std::int32_t l = 0; l <= lmax; ++l)
            if ((n + l) % 2 == 0)
                at(n, l) = DoQ12f(n + ks, l, y, 1.0);
    const double quarter_y2 = 0.25 * y * y;
    for (std::int32_t n = std::max(nfrom, 4); n <= nmax; ++n) {
        // The recurrence is in the true power of r, row plus ks, not in the row number.
        const double N = double(n + ks);
        for (std::int32_t l = 0; l <= lmax; ++l)
            if ((n + l) % 2 == 0)
                at(n, l) = (quarter_y2 - 2.5 + N) * at(n - 2, l) +
                           0.25 * (double(l) + 4.0 - N) * (double(l) + N - 3.0) * at(n - 4, l);
    }
}

// Integral of u^(na+ks) exp(-u^2) i_l1(x u) i_m(y u), without the factor x^l1, which the caller
// supplies. i_l1 is expanded in powers of x u, so the sum runs over t[k] Q(l1+na+2k, m) / (2
// l1+2k+1)!!. nt and nq hold the last filled index of the two tables and are advanced here, so
// later calls with the same x, y and ks reuse the longer tables. On entry nt >= 1 and nq >=
// l1+na+2 are needed.
double Sumspn(std::int32_t na, std::int32_t ks, std::int32_t l1, std::int32_t m, double x, double y,
              std::int32_t nbatch, std::int32_t& nt, std::int32_t maxt, std::span<double> t, std::int32_t& nq,
              std::int32_t lmax, std::int32_t ndim, std::span<double> Q)
{
    constexpr std::int32_t max_l1 = 20;
    if (l1 > max_l1)
        fatalerr(1, "Sumsp", "Maximum l1 value exceeded ", l1, max_l1);
    const size_t stride = size_t(ndim) + 1;
    auto q = [&](std::int32_t row) { return Q[size_t(row) + stride * size_t(m)]; };

    // c carries (2 l1+2k+1)!! from term to term. For l1 = 2 it is 5!! = 15 at k = 0 and 105 at k =
    // 1. The factor t[0] = 1 is left out of the first term.
    double c = dfact(2 * l1 + 1);
    double sum = q(l1 + na) / c;
    c *= double(2 * l1 + 3);
    sum += t[1] * q(l1 + na + 2) / c;

    // Last term covered by the tables as they stand. With nq = 20, na = 2, l1 = 2 and nt = 10 it
    // is (20-2-2-2)/2 = 7, which reads row 18.
    const std::int32_t kmax = std::min((nq - na - l1 - 2) / 2, nt);
    for (std::int32_t k = 2; k <= kmax; ++k) {
        c *= double(2 * l1 + 2 * k + 1);
        const double term = t[size_t(k)] * q(l1 + na + 2 * k) / c;
        sum += term;
        if (std::abs(term / sum) < converged)
            return sum;
    }
    // klast is the last term already summed and N1 its row. Terms 0 and 1 are in the sum whatever
    // kmax is, hence the floor of 1.
    std::int32_t klast = std::max(kmax, 1);
    std::int32_t N1 = l1 + na + 2 * klast;

    for (;;) {
        // The batch is cut to the rows left in Q, the slots left in t and the caller's batch size;
        // zero means that one of the tables is full.
        const std::int32_t nb = std::min({(ndim - N1) / 2, maxt - klast, nbatch});
        if (nb <= 0)
            break;
        const std::int32_t ktarget = klast + nb;
        if (nt < ktarget) {
            Csumterm(nt + 1, ktarget, x, t, maxt);
            nt = ktarget;
        }
        const std::int32_t need = N1 + 2 * nb;
        if (nq < need) {
            recq1(lmax, ks, nq + 1, need, y, ndim, Q);
            nq = need;
        }
        for (std::int32_t k = klast + 1; k <= ktarget; ++k) {
            c *= double(2 * l1 + 2 * k + 1);
            const double term = t[size_t(k)] * q(N1 + 2 * (k - klast)) / c;
            sum += term;
            if (std::abs(term / sum) < converged)
                return sum;
        }
        N1 += 2 * nb;
        klast = ktarget;
    }

    // No room left in the tables: the same recurrences for the one column.
    if (klast > max_terms - 1)
        fatalerr(2, "Sumspn", "Sum not converged after 500 terms", 0, 0);
    double term_t = t[size_t(klast)];
    // The two latest rows of column m start the recurrence of recq1, which then runs in two
    // scalars and leaves the tables, nt and nq as they are.
    double qa = q(N1 - 2);
    double qb = q(N1);
    const double quarter_y2 = 0.25 * y * y;
    for (std::int32_t k = klast + 1; k <= max_terms; ++k) {
        const double N = double(N1 + 2 * (k - klast) + ks);
        term_t *= 0.5 * x * x / double(k);
        const double qnew = (quarter_y2 - 2.5 + N) * qb + 0.25 * (double(m) + 4.0 - N) * (double(m) + N - 3.0) * qa;
        c *= double(2 * l1 + 2 * k + 1);
        const double term = term_t * qnew / c;
        sum += term;
        if (std::abs(term / sum) < converged)
            return sum;
        qa = qb;
        qb = qnew;
    }
    fatalerr(2, "Sumspn", "Sum not converged after 500 terms", 0, 0);
}

// Writes f[i] = exp(-x) i_l(x) for the first npt arguments. The decaying factor is part of the
// result, so large arguments do not overflow, and the caller must account for it in its own
// exponent.
void Sbess1pn(std::int32_t l, std::span<const double> x, std::int32_t npt, std::span<double> f)
{
    constexpr std::int32_t max_l = 20;
    constexpr std::int32_t max_points = 20;
    constexpr double closed_form_start = 11.0;
    // The closed form is a difference of two sums; where the positive sum
    // exceeds the result by more than this the difference has lost more
    // than two digits, and the power series (all terms positive) is used.
    constexpr double max_cancellation = 100.0;
    if (l > max_l)
        fatalerr(1, "Sbess1pn", "Maximum l value exceeded", l, max_l);
    if (npt > max_points)
        fatalerr(2, "Sbess1pn", "Cannot compute more points than", max_points, 0);

    std::array<double, max_l + 1> b{};
    b[0] = 1.0;
    // b[m] = (l+m)! / (m! (l-m)!), the coefficients of the closed form in powers of 1/(2x). For l
    // = 2 they are 1, 6 and 12.
    for (std::int32_t m = 1; m <= l; ++m)
        b[size_t(m)] = b[size_t(m - 1)] * double((l + m) * (l - m + 1)) / double(m);

    for (size_t i = 0; i < size_t(std::max(npt, 0)); ++i) {
        const double xi = x[i];
        if (xi > closed_form_start) {
            const double z = 0.5 / xi;
            double alternating = 0.0;
            double positive = 0.0;
            double power = 1.0;
            for (std::int32_t m = 0; m <= l; ++m) {
                const double term = b[size_t(m)] * power;
                positive += term;
                alternating += (m % 2 == 0) ? term : -term;
                power *= z;
            }
            // If too much cancels, control falls through to the power series below, even though x
            // is above the closed-form limit.
            if (positive <= max_cancellation * std::abs(alternating)) {
                const double e2 = std::exp(-2.0 * xi);
                // The e^(-2x) part changes sign with the parity of l. For l = 0 this is (1 -
                // e^(-2x))/(2x), which is e^(-x) sinh(x)/x.
                f[i] = l % 2 == 0 ? z * (alternating - e2 * positive) : z * (alternating + e2 * positive);
                continue;
            }
        }
        // sum_k (x^2/2)^k/(k! (2l+2k+1)!!) times x^l e^-x / (2l+1)!!, each
        // term from the last by one ratio.
        const double z = 0.5 * xi * xi;
        double term = 1.0;
        double sum = 1.0;
        for (std::int32_t k = 1;; ++k) {
            term *= z / (double(k) * double(2 * l + 2 * k + 1));
            sum += term;
            if (std::abs(term) <= converged * std::abs(sum))
                break;
            if (k > max_terms)
                fatalerr(1, "Sbess1pn", "Sum Not converged after 500 terms", 0, 0);
        }
        // At x = 0 the sum is 1 and the power decides: 1 for order 0, zero for the others.
        f[i] = sum * int_power(xi, l) * std::exp(-xi) / dfact(2 * l + 1);
    }
}

namespace {

// Gauss-Hermite rule (weight exp(-h^2)) of `points` nodes, in decreasing
// order, by Newton's method on the normalised Hermite recursion.
struct HermiteRule {
    std::vector<double> nodes;
    std::vector<double> weights;
};

// Only the non-negative half of the nodes is solved for and then mirrored. With an odd count, such
// as 5, the middle index is its own mirror and the node there is zero to rounding.
HermiteRule hermite_rule(int points)
{
    HermiteRule rule;
    rule.nodes.assign(size_t(points), 0.0);
    rule.weights.assign(size_t(points), 0.0);
    const double pim4 = std::pow(std::numbers::pi, -0.25);
    const int half = (points + 1) / 2;
    double z = 0.0;
    for (int i = 0; i < half; ++i) {
        // Starting guesses for Newton's method. From the third node on they extrapolate from nodes
        // already found, so the nodes must be computed in this order, largest first.
        if (i == 0)
            z = std::sqrt(double(2 * points + 1)) - 1.85575 * std::pow(double(2 * points + 1), -0.16667);
        else if (i == 1)
            z -= 1.14 * std::pow(double(points), 0.426) / z;
        else if (i == 2)
            z = 1.86 * z - 0.86 * rule.nodes[0];
        else if (i == 3)
            z = 1.91 * z - 0.91 * rule.nodes[1];
        else
            z = 2.0 * z - rule.nodes[size_t(i - 2)];
        double derivative = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p1 = pim4;
            double p2 = 0.0;
            // After the loop p1 is the normalised Hermite polynomial of degree points at z and p2
            // the one of degree points-1. The derivative is sqrt(2 points) p2, and it also yields
            // the weight 2/derivative^2.
            for (int j = 1; j <= points; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt(double(j - 1) / j) * p3;
            }
            derivative = std::sqrt(2.0 * points) * p2;
            const double previous = z;
            z = previous - p1 / derivative;
            if (std::abs(z - previous) <= 1.0e-15 * std::max(1.0, std::abs(z)))
                break;
        }
        rule.nodes[size_t(i)] = z;
        rule.nodes[size_t(points - 1 - i)] = -z;
        rule.weights[size_t(i)] = 2.0 / (derivative * derivative);
        rule.weights[size_t(points - 1 - i)] = rule.weights[size_t(i)];
    }
    return rule;
}

// Any count other than 20 or 10 gets the 5-point rule. All three rules are built on the first
// call, whichever is asked for.
const HermiteRule& rule_of(int points)
{
    static const HermiteRule r20 = hermite_rule(20);
    static const HermiteRule r10 = hermite_rule(10);
    static const HermiteRule r5 = hermite_rule(5);
    return points == 20 ? r20 : points == 10 ? r10 : r5;
}

constexpr std::int32_t series_rows = 110;
// Orders 0..15, one column each. This is where the limit of 15 on max(la, lb) + lp in DomRad2
// comes from; the two must change together.
constexpr std::int32_t series_columns = 16;
constexpr std::int32_t series_terms = 50;
constexpr std::int32_t series_batch = 10;
constexpr std::int32_t max_bessel_order = 21; // lp + la <= 15 plus room

// Module-wide scratch of DomRad2: the series tables of one primitive and the
// quadrature points and Bessel values of one primitive.
struct RadialScratch {
    std::array<double, size_t(series_rows + 1) * series_columns> q{};
    std::array<double, series_terms + 1> t{};
    std::array<double, 20> argA{};
    std::array<double, 20> argB{};
    std::array<double, 20> radius{};
    std::array<double, 20> weight{};
    // Twenty slots per order, with order lambda starting at lambda * 20, however few quadrature
    // points are in use.
    std::array<double, 20 * max_bessel_order> besselA{};
    std::array<double, 20 * max_bessel_order> besselB{};
};

// One object shared by all calls of DomRad2, so two calls must not run at the same time. Nothing
// in it has to survive from one primitive to the next; each refills what it reads.
RadialScratch& radial_scratch()
{
    static RadialScratch scratch;
    return scratch;
}

} // namespace

// Fills R(N, lA, lB), N = a+b with a <= la and b <= lb, with the sum over len primitives of coef
// scale exp(-E0) times the integral of r^(N+npow) exp(-p r^2) i_lA(kA r) i_lB(kB r), p =
// alphaA+alphaB+zeta. Only a few seed orders are integrated per primitive; the lower orders follow
// at the end from relations that do not depend on the primitive. Zero kA or kB take separate
// branches, because those relations divide by them.
void DomRad2(std::int32_t la, std::int32_t lb, std::int32_t lp, std::span<const std::int32_t> npow, double kA,
             double kB, double alphaA, double alphaB, std::span<const double> zeta, std::span<const double> coef,
             std::int32_t len, std::int32_t ndim, std::int32_t lmx, double scale, double cutlog, std::span<double> R)
{
    if (la + lb > ndim)
        fatalerr(1, "DomRad2", "Maximum n value exceeded:", la + lb, ndim);
    if (lmx < std::max(la, lb) + lp)
        fatalerr(2, "DomRad2", "Maximum l value exceeded:", std::max(la, lb) + lp, lmx);
    if (len < 1)
        fatalerr(3, "DomRad2", "Improper value of parameter len", len, 0);

    const size_t s1 = size_t(ndim) + 1;
    const size_t s2 = s1 * (size_t(lmx) + 1);
    auto at = [&](std::int32_t N, std::int32_t lA, std::int32_t lB) -> double& {
        return R[size_t(N) + s1 * size_t(lA) + s2 * size_t(lB)];
    };
    // The zeros do more than start the sums: the completion steps at the end take a zero entry as
    // not yet filled.
    for (std::int32_t N = 0; N <= la + lb; ++N)
        for (std::int32_t l2 = 0; l2 <= std::min(lp + N, lp + lb); ++l2)
            for (std::int32_t l1 = 0; l1 <= std::min(lp + N, lp + la); ++l1)
                at(N, l1, l2) = 0.0;

    const double E0 = kA * kA / (4.0 * alphaA) + kB * kB / (4.0 * alphaB);
    const std::int32_t parity = lp % 2;
    // Seed orders of power index a: parity..lp for a = 0, lp + a above.
    auto first_seed = [&](std::int32_t a) { return a == 0 ? parity : lp + a; };
    // For lp = 2 the seeds are orders 0 and 2 at a = 0, order 3 at a = 1 and order 4 at a = 2. No
    // order belongs to two values of a, so each R entry receives a primitive's contribution once.
    auto last_seed = [&](std::int32_t a) { return a == 0 ? lp : lp + a; };

    // Lower orders from higher ones along one side, at fixed orders of the
    // other: i_l = i_(l+2) + (2l+3)/z i_(l+1). The other side's orders are
    // its seeds, or only 0 when its argument is zero.
    auto complete = [&](bool along_A, std::int32_t other_first, std::int32_t other_step, bool only_zero_other,
                        bool zero_test) {
        const std::int32_t l_side = along_A ? la : lb;
        const std::int32_t l_other = along_A ? lb : la;
        const double k = along_A ? kA : kB;
        auto cell = [&](std::int32_t N, std::int32_t side, std::int32_t other) -> double& {
            return along_A ? at(N, side, other) : at(N, other, side);
        };
        // Depth has to be the outer loop: order lambda+2 at a and order lambda+1 at a-1 both
        // belong to the previous depth, or to the seeds at depth 0. With lp = 2 and a = 1, order 1
        // is order 3 at the same N plus 5/k times order 2 at N-1.
        for (std::int32_t depth = 0; lp + l_side - 2 - 2 * depth >= 0; ++depth)
            for (std::int32_t a = 1; a <= l_side; ++a) {
                const std::int32_t lambda = lp + a - 2 - 2 * depth;
                if (lambda < 0)
                    continue;
                const double f = double(2 * lambda + 3) / k;
                for (std::int32_t b = other_first; b <= l_other; b += other_step) {
                    const std::int32_t N = a + b;
                    const std::int32_t lo = only_zero_other ? 0 : first_seed(b);
                    const std::int32_t hi = only_zero_other ? 0 : last_seed(b);
                    for (std::int32_t other = lo; other <= hi; other += 2) {
                        double& target = cell(N, lambda, other);
                        // Different pairs (a, b) share the same N, such as (1,1) and (2,0), so an
                        // entry may already have been seeded or completed; it is then kept.
                        if (zero_test && target != 0.0)
                            continue;
                        target = cell(N, lambda + 2, other) + f * cell(N - 1, lambda + 1, other);
                    }
                }
            }
    };

    // Both Bessel functions reduce to order 0 with value 1. Order 0 on a side needs lp+a even, so
    // for odd lp both a and b are at least 1 and N starts at 2. E0 is zero here, which makes the
    // neglect test the same for every primitive.
    if (kA == 0.0 && kB == 0.0) {
        for (size_t i = 0; i < size_t(len); ++i) {
            if (!(0.0 > cutlog))
                continue;
            const double p = alphaA + alphaB + zeta[i];
            for (std::int32_t N = 2 * parity; N <= la + lb; N += 2)
                at(N, 0, 0) += DoQ12f(N + npow[i], 0, 0.0, p) * coef[i] * scale;
        }
        return;
    }
    if (kB == 0.0 || kA == 0.0) {
        const bool on_A = kB == 0.0; // the Bessel function of side A remains
        const double k = on_A ? kA : kB;
        const double weight = scale;
        const std::int32_t l_bessel = on_A ? la : lb;
        const std::int32_t l_other = on_A ? lb : la;
        // The side with zero argument contributes only its order 0, which requires lp+b even; b
        // therefore runs over the parity of lp.
        for (std::int32_t a = 0; a <= l_bessel; ++a)
            for (std::int32_t b = parity; b <= l_other; b += 2) {
                const std::int32_t N = a + b;
                for (std::int32_t lambda = first_seed(a); lambda <= last_seed(a); lambda += 2) {
                    double& target = on_A ? at(N, lambda, 0) : at(N, 0, lambda);
                    for (size_t i = 0; i < size_t(len); ++i) {
                        const double p = alphaA + alphaB + zeta[i];
                        if (k * k / (4.0 * p) - E0 > cutlog)
                            target += DoQ12f(N + npow[i], lambda, k, p, E0) * coef[i] * weight;
                    }
                }
            }
        // Runs after the sum over primitives, on the side with nonzero k only, with the other
        // order fixed at 0.
        if (lp + (on_A ? la : lb) >= 2)
            complete(on_A, parity, 2, true, false);
        return;
    }

    RadialScratch& scratch = radial_scratch();
    for (size_t i = 0; i < size_t(len); ++i) {
        const double p = alphaA + alphaB + zeta[i];
        const double s = 1.0 / std::sqrt(p);
        // With r = u/sqrt(p) the Gaussian becomes exp(-u^2), and kAs and kBs are the Bessel
        // arguments per unit of u. The integrand then peaks near u0, with T = u0^2 the exponent
        // gained there.
        const double kAs = kA * s;
        const double kBs = kB * s;
        const double u0 = 0.5 * (kA + kB) * s;
        const double T = u0 * u0;
        // T - E0 in a form without the cancellation of two large numbers
        // (both reach 5e4 where the quadrature needs e^(T - E0) to 1e-13).
        const double gap = -((alphaA * kB - alphaB * kA) * (alphaA * kB - alphaB * kA) +
                             zeta[i] * (alphaB * kA * kA + alphaA * kB * kB)) /
                           (4.0 * p * alphaA * alphaB);
        // Written as a negation so that a NaN gap also skips the primitive.
        if (!(gap > cutlog))
            continue;
        if (std::max(la, lb) + lp > 15)
            fatalerr(4, "DomRad2", "Maximum lq1 value exceeded", std::max(la, lb) + lp, 15);
        const std::int32_t ni = npow[i];

        if (T < 50.0) {
            const double pref = coef[i] * std::exp(-E0) * scale;
            // The smaller argument is the one expanded in powers in Sumspn, where it converges
            // faster; the larger one goes into the Q table, whose columns must then reach order lp
            // + lbig.
            const bool big_B = kBs >= kAs;
            const double kbig = big_B ? kBs : kAs;
            const double ksmall_scaled = big_B ? kAs : kBs;
            const double ksmall = big_B ? kA : kB;
            const std::int32_t lbig = big_B ? lb : la;
            // Enough rows for the two terms Sumspn reads before any check: row lsmall+N+2 is at
            // most lp + 2 max(la, lb) + min(la, lb) + 2, which stays below this count because
            // max(la, lb) is at most 15.
            std::int32_t nq = std::min(la + lb + 2 * lp + 20, series_rows);
            recq1(lp + lbig, ni, 0, nq, kbig, series_rows, scratch.q);
            Csumterm(0, 10, ksmall_scaled, scratch.t, series_terms);
            std::int32_t nt = 10;
            for (std::int32_t a = 0; a <= la; ++a)
                for (std::int32_t b = 0; b <= lb; ++b) {
                    const std::int32_t N = a + b;
                    const std::int32_t small_first = big_B ? first_seed(a) : first_seed(b);
                    const std::int32_t small_last = big_B ? last_seed(a) : last_seed(b);
                    const std::int32_t big_first = big_B ? first_seed(b) : first_seed(a);
                    const std::int32_t big_last = big_B ? last_seed(b) : last_seed(a);
                    for (std::int32_t lsmall = small_first; lsmall <= small_last; lsmall += 2) {
                        // Sumspn works in u and omits ksmall^lsmall. Going back to r brings s once
                        // for dr, N+ni times for the power of r and lsmall times for the expanded
                        // Bessel function.
                        const double factor =
                            int_power(ksmall, lsmall) * int_power(s, lsmall + ni + N + 1) * pref;
                        for (std::int32_t lbig_order = big_first; lbig_order <= big_last; lbig_order += 2) {
                            const double S = Sumspn(N, ni, lsmall, lbig_order, ksmall_scaled, kbig, series_batch, nt,
                                                    series_terms, scratch.t, nq, lp + lbig, series_rows, scratch.q);
                            double& target = big_B ? at(N, lsmall, lbig_order) : at(N, lbig_order, lsmall);
                            target += S * factor;
                        }
                    }
                }
            continue;
        }

        // The peak has unit width in u while its centre u0 grows with T, so the rest of the
        // integrand flattens across it and fewer nodes suffice. At T = 50, u0 is about 7.07,
        // beyond the outermost node of the 20-point rule (about 5.39), so every radius stays
        // positive.
        const int points = T <= 500.0 ? 20 : T <= 50000.0 ? 10 : 5;
        const HermiteRule& rule = rule_of(points);
        // The Bessel values carry exp(-(kAs+kBs)u). Completing the square with exp(-u^2) leaves
        // the Hermite weight around u0 and the constant e^T, which joins exp(-E0) as exp(gap).
        const double pref = std::exp(gap) * coef[i] * s * scale;
        for (int j = 0; j < points; ++j) {
            const double u = u0 + rule.nodes[size_t(j)];
            scratch.radius[size_t(j)] = u * s;
            scratch.argA[size_t(j)] = kAs * u;
            scratch.argB[size_t(j)] = kBs * u;
        }
        // Bessel values of every seed order, once per primitive.
        const std::span<const double> argA(scratch.argA.data(), size_t(points));
        const std::span<const double> argB(scratch.argB.data(), size_t(points));
        // Steps by 2 up to lp and by 1 above it, which visits exactly the seed orders. For lp = 2
        // and la = 2 these are 0, 2, 3 and 4.
        for (std::int32_t lambda = parity; lambda <= lp + la; lambda += (lambda < lp ? 2 : 1))
            Sbess1pn(lambda, argA, points, std::span<double>(scratch.besselA).subspan(size_t(lambda) * 20, 20));
        for (std::int32_t lambda = parity; lambda <= lp + lb; lambda += (lambda < lp ? 2 : 1))
            Sbess1pn(lambda, argB, points, std::span<double>(scratch.besselB).subspan(size_t(lambda) * 20, 20));
        for (std::int32_t a = 0; a <= la; ++a)
            for (std::int32_t b = 0; b <= lb; ++b) {
                const std::int32_t N = a + b;
                for (int j = 0; j < points; ++j)
                    scratch.weight[size_t(j)] =
                        int_power(scratch.radius[size_t(j)], N + ni) * rule.weights[size_t(j)];
                for (std::int32_t lA = first_seed(a); lA <= last_seed(a); lA += 2) {
                    const double* fA = scratch.besselA.data() + size_t(lA) * 20;
                    for (std::int32_t lB = first_seed(b); lB <= last_seed(b); lB += 2) {
                        const double* fB = scratch.besselB.data() + size_t(lB) * 20;
                        double sum = 0.0;
                        for (int j = 0; j < points; ++j)
                            sum += scratch.weight[size_t(j)] * fA[j] * fB[j];
                        at(N, lA, lB) += pref * sum;
                    }
                }
            }
    }

    // First the low orders of A at the seeds of B, then the reverse; the step for low orders on
    // both sides reads the results of both, so it has to come last.
    if (lp + la >= 2)
        complete(true, 0, 1, false, true);
    if (lp + lb >= 2)
        complete(false, 0, 1, false, true);
    // Both relations are applied at once: the product of the two sums gives four terms, and each
    // factor 1/r lowers N by one. The entries read have A orders one depth earlier, which is why
    // depthA is the outermost loop.
    if (lp + la >= 2 && lp + lb >= 2)
        for (std::int32_t depthA = 0; lp + la - 2 - 2 * depthA >= 0; ++depthA)
            for (std::int32_t a = 1; a <= la; ++a) {
                const std::int32_t lA = lp + a - 2 - 2 * depthA;
                if (lA < 0)
                    continue;
                const double fA = double(2 * lA + 3) / kA;
                for (std::int32_t depthB = 0; lp + lb - 2 - 2 * depthB >= 0; ++depthB)
                    for (std::int32_t b = 1; b <= lb; ++b) {
                        const std::int32_t lB = lp + b - 2 - 2 * depthB;
                        if (lB < 0)
                            continue;
                        const double fB = double(2 * lB + 3) / kB;
                        const std::int32_t N = a + b;
                        double& target = at(N, lA, lB);
                        if (target != 0.0)
                            continue;
                        target = (fB * at(N - 1, lA + 2, lB + 1) + at(N, lA + 2, lB + 2)) +
                                 fA * (fB * at(N - 2, lA + 1, lB + 1) + at(N - 1, lA + 1, lB + 2));
                    }
            }
}

} // namespace zam
