/*
 * Forms the natural orbitals of an unrestricted wave function from the sum of its two spin
 * densities, and derives the spin expectation value from their occupation numbers. The occupations
 * drive the rest: their squares give the spin contamination, and their descending order lets one
 * scan find the fractionally occupied range to print. That range goes through the same orbital
 * printer that serves callers with other named matrices.
 */
#include "scf/natorb.hpp"

#include "basis/shells.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "scf/orbprint.hpp"
#include "scf/orthog.hpp"

#include <cmath>
#include <span>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double fully_occupied = 1.995;
constexpr double empty = 0.005;

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

} // namespace

SpinExpectation uhfnatorb(i64 n, i64 na, i64 nb, std::string_view da, std::string_view db, std::string_view scratch,
                          std::string_view u, std::string_view uinv, std::string_view diag, std::string_view coef,
                          int iprint)
{
    // The level-shifted diagonalisation of a zero Fock matrix with shift 1
    // diagonalises -U P U^T, P = Da + Db, with its solver settings and
    // returns the eigenvectors as U^-1 Y: ascending eigenvalues are the
    // negated occupation numbers in descending order.
    matcopy(da, scratch);
    matadd(db, scratch);
    matdef("natzero", "s", n, n);
    matzero("natzero");
    fockdiag("natzero", u, uinv, diag, coef, scratch, 1.0, 0, 'U');
    matrem("natzero");
    // Turns the negated eigenvalues into occupation numbers; it has to precede the record on tape
    // 4 and the scan below.
    matscal(diag, -1.0);
    matwrite(coef, 4, 0, "nato_uhf");
    matwrite(diag, 4, 0, "naoc_uhf");

    const std::span<double> occ = values_of(diag);
    // 1-based bounds, 0 meaning not found. Occupations 2.0, 1.98, 1.0, 0.02, 0.001 give 2 and 4; a
    // closed shell 2, 2, 0, 0 gives 3 and 2, an empty range, so no list is printed.
    i64 first = 0;
    i64 last = 0;
    double sum = 0.0;
    for (i64 k = 1; k <= n; ++k) {
        const double nk = occ[std::size_t(k - 1)];
        sum += nk * nk;
        if (first == 0 && nk < fully_occupied)
            first = k;
        if (last == 0 && nk < empty)
            last = k - 1;
    }
    // Twice <S^2>, using that the squared occupations sum to na + nb plus twice the alpha-beta
    // overlap term. For na = 2, nb = 1 and occupations 2, 1: 0.5 + 6 - 5 = 1.5, so <S^2> = 0.75
    // and the multiplicity is sqrt(4) = 2.
    const double e = 0.5 * double((na - nb) * (na - nb)) + 2.0 * double(na + nb) - sum;
    SpinExpectation result;
    result.s2 = 0.5 * e;
    result.multiplicity = std::sqrt(std::max(2.0 * e + 1.0, 0.0));
    setrval("<s2>", result.s2);

    const int iout = int(igetival("iout"));
    io::writef(iout, "(/' Expectation value of S**2 and multiplicity=',2F11.7)", result.s2, result.multiplicity);
    if (first >= 1 && last >= first) {
        io::writef(iout, "(' natural occupation numbers between ',F5.3,' and ',F5.3)", empty, fully_occupied);
        for (i64 k = first; k <= last; ++k)
            io::writef(iout, "(1X,I4,2X,F10.6)", k, occ[std::size_t(k - 1)]);
        if (iprint >= 1) {
            matsub("natorb", coef, first, last);
            // natorb starts at column first, so the occupations are shifted by first - 1 to stay
            // paired with their orbitals.
            orbprint(occ.subspan(std::size_t(first - 1)), "natorb", 0, 0, 0, last - first + 1, iout);
            matrem("natorb");
        }
    }
    return result;
}

void orbprint(std::span<const double> values, std::string_view coef, i64, i64, i64 extra, i64 nocc, int unit)
{
    const i64 ncf = igetival("ncf");
    const i64 ncs = igetival("ncs");
    const std::span<const double> c = values_of(coef);
    const i64 columns = i64(c.size()) / std::max<i64>(ncf, 1);
    // Limited to the columns the matrix has; the values are cut to the same number, or fewer if
    // the span is shorter.
    const i64 shown = std::min(nocc + extra, columns);
    printorb(ncf, values.first(std::size_t(std::min<i64>(shown, i64(values.size())))), c, extra, nocc, unit, ncs,
             nuctable(igetival("na")), published_inx());
}

} // namespace zam
