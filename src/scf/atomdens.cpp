// Atom-grouped basis bookkeeping and density matrices from transposed
// orbital coefficients.
#include "scf/atomdens.hpp"

#include "core/errors.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>

namespace zam {

namespace {

using i64 = std::int64_t;

// The packed density of nocc orbitals (rows of ct, nmo_rows apart) times f.
// Both orbital columns are contiguous, so each element is one dot product.
void packed_density(i64 ncf, i64 nocc, i64 nmo_rows, std::span<const double> ct, double f, std::span<double> d)
{
    // Running index of the packed triangle; with indices from 0, element (2, 1) lands at 2*3/2 + 1
    // = 4.
    i64 at = 0;
    for (i64 n = 0; n < ncf; ++n) {
        const double* cn = ct.data() + n * nmo_rows;
        for (i64 j = 0; j <= n; ++j) {
            const double* cj = ct.data() + j * nmo_rows;
            double sum = 0.0;
            for (i64 k = 0; k < nocc; ++k)
                sum += cn[k] * cj[k];
            d[std::size_t(at++)] = f * sum;
        }
    }
}

} // namespace

void nbfatom(std::int64_t na, std::int64_t nsh, const I4View& shell_records, std::span<std::int32_t> nbf)
{
    std::fill(nbf.begin(), nbf.begin() + na, 0);
    for (i64 shell = 0; shell < nsh; ++shell) {
        const std::int32_t type = shell_records.get(shell * shell_record_words + 1);
        const std::int32_t atom = shell_records.get(shell * shell_record_words + 3);
        const std::int32_t extra = shell_records.get(shell * shell_record_words + 4);
        // The check comes before the atom number is used as an index into nbf.
        if (atom < 1 || atom > na)
            fatalerr(1, "nbfatom", "shell centre outside the molecule", shell + 1, atom);
        // The extra contractions come on top of the first one: a type with 3 functions and extra =
        // 2 adds 9.
        nbf[std::size_t(atom - 1)] += (extra + 1) * functions_per_component(type);
    }
}

void reordmo(std::int64_t ncf, std::int64_t nmo, std::span<const std::int32_t> map, std::span<const double> c,
             std::span<double> ct)
{
    for (i64 i = 0; i < ncf; ++i) {
        // Function i of the old order becomes a whole column of ct. With ncf = 3, nmo = 2 and
        // map[0] = 3, c[0] and c[3] go to ct[4] and ct[5]. The map must be a permutation, or some
        // columns stay unwritten, and c and ct must not overlap.
        const i64 to = map[std::size_t(i)] - 1;
        for (i64 k = 0; k < nmo; ++k)
            ct[std::size_t(to * nmo + k)] = c[std::size_t(k * ncf + i)];
    }
}

void dmx_rhf(std::int64_t ncf, std::int64_t nocc, std::span<const double> ct, std::span<double> d)
{
    // nocc is also the column spacing, so ct has to come from reordmo with nmo = nocc.
    packed_density(ncf, nocc, nocc, ct, 2.0, d);
}

void dmx_uhf(std::int64_t ncf, std::int64_t na, std::int64_t nb, std::span<const double> cta,
             std::span<const double> ctb, std::span<double> da, std::span<double> db)
{
    // Each spin has its own column spacing, na or nb; a spin without orbitals gives a zero
    // density.
    packed_density(ncf, na, na, cta, 1.0, da);
    packed_density(ncf, nb, nb, ctb, 1.0, db);
}

} // namespace zam
