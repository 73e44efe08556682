// Natural orbitals of an open-shell wavefunction: the eigenvectors of the
// total density alpha + beta in the metric of the overlap, their occupation
// numbers, and the expectation value of S**2 derived from them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

struct SpinExpectation {
    double s2 = 0.0;
    double multiplicity = 1.0;
};

// The natural orbitals of the named densities da + db (packed, order n):
// coef := the natural orbitals (orthonormal in the metric S = U^T U), diag :=
// their occupation numbers, descending from 2 to 0; tape 4 records
// "nato_uhf" and "naoc_uhf" (code 0). S**2 = (na - nb)^2 / 4 + (na + nb) -
// sum_k n(k)^2 / 2 and the multiplicity sqrt(4 S**2 + 1) are returned and
// printed (" Expectation value of S**2 and multiplicity="), S**2 is
// published as the named real `<s2>`. The occupation numbers between 0.005
// and 1.995 are listed; with iprint >= 1 also those natural orbitals.
// scratch (`s`, order n) is overwritten.
SpinExpectation uhfnatorb(std::int64_t n, std::int64_t na, std::int64_t nb, std::string_view da, std::string_view db,
                          std::string_view scratch, std::string_view u, std::string_view uinv, std::string_view diag,
                          std::string_view coef, int iprint);

// Prints the named coefficient matrix (`q`, ncf rows) through printorb with
// values[0..) above the columns, orbitals 1 .. nocc + extra, labelled from
// the published shell and atom tables; the two middle arguments are not read.
void orbprint(std::span<const double> values, std::string_view coef, std::int64_t unused1, std::int64_t unused2,
              std::int64_t extra, std::int64_t nocc, int unit);

} // namespace zam
