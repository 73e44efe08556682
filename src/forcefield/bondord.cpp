// Bond-order helpers (see bondord.hpp).
#include "forcefield/bondord.hpp"

#include <cmath>
#include <vector>

namespace zam {

double bond_order_value(std::int32_t code)
{
    switch (code) {
    case 1: return 1.0;
    case 2: return 2.0;
    case 3: return 3.0;
    // An amide bond weighs as a single bond in the sums although its code is above that of a
    // triple bond.
    case 4: return 1.0;
    case 5: return 1.5;
    default: return 0.0;
    }
}

// The neighbours of atom i are read down column i. highest compares codes, not order values, so an
// amide bond (4) ranks above a triple bond (3). Open bonds (-1) count neither as neighbours nor in
// the valence.
void bondsum(std::int64_t nstride, std::span<const std::int32_t> bondord, std::int64_t i, std::int32_t& highest,
             std::int32_t& neighbours, std::int32_t& valence)
{
    highest = 0;
    neighbours = 0;
    valence = 0;
    if (nstride < 1)
        return;
    double sum = 0.0;
    for (std::int64_t row = 1; row <= nstride; ++row) {
        const std::int32_t code = ffelem(bondord, nstride, row, i);
        if (code <= 0)
            continue;
        ++neighbours;
        if (code > highest)
            highest = code;
        sum += bond_order_value(code);
    }
    // Three aromatic bonds sum to 4.5 and give 5; one aromatic and one single bond sum to 2.5 and
    // give 3.
    valence = static_cast<std::int32_t>(std::lround(sum));
}

// Atoms are taken in ascending order and the matrix is changed in place, so a later atom sums the
// codes already converted by earlier ones.
void arombond(std::int64_t n, std::span<const std::int32_t> iatno, std::span<std::int32_t> bondord)
{
    // The carbon rule compares with the single-precision 4.4 of the original
    // table, which separates sums of 4.5 and above from 4.0.
    const double carbon_aromatic = static_cast<double>(4.4f);
    struct Neighbour {
        std::int64_t atom;
        std::int32_t code;
    };
    std::vector<Neighbour> recorded;
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t z = iatno[static_cast<std::size_t>(i - 1)];
        if (z != 6 && z != 7)
            continue;
        const bool carbon = z == 6;
        const double limit = carbon ? 4.5 : 3.0;
        recorded.clear();
        double sum = 0.0;
        bool five = false;
        for (std::int64_t row = 1; row <= n; ++row) {
            const std::int32_t code = ffelem(std::span<const std::int32_t>(bondord), n, row, i);
            if (code <= 0)
                continue;
            // A fifth bonded neighbour makes the atom ineligible, and it is passed over with its
            // bonds unchanged.
            if (recorded.size() == 4) {
                five = true;
                break;
            }
            sum += bond_order_value(code);
            recorded.push_back({row, code});
        }
        if (five)
            continue;
        if (sum > limit) {
            // The recorded codes stay those read above, so a repeated pass
            // meets the same neighbours again and lowers the sum again.
            bool converted = true;
            // Each pass takes 0.5 off per double bond to C or N, so the loop ends. Nitrogen with
            // bonds 2, 1, 1 starts at 4.0, goes to 3.5 and then to 3.0, where it stops; the one
            // double bond is now aromatic.
            while (converted && sum > limit) {
                converted = false;
                for (const Neighbour& nb : recorded) {
                    const std::int32_t znb = iatno[static_cast<std::size_t>(nb.atom - 1)];
                    if (nb.code == 2 && (znb == 6 || znb == 7)) {
                        sum -= 0.5;
                        ffelem(bondord, n, i, nb.atom) = 5;
                        ffelem(bondord, n, nb.atom, i) = 5;
                        converted = true;
                    }
                }
            }
        }
        if (!carbon)
            continue;
        // Catches carbons the loop left above 4.4, here without regard to the neighbour's element.
        // Bonds 2, 5, 1 sum to 4.5, which does not pass the loop's limit but does pass this one.
        if (sum > carbon_aromatic && !recorded.empty())
            for (const Neighbour& nb : recorded)
                if (nb.code == 2) {
                    ffelem(bondord, n, i, nb.atom) = 5;
                    ffelem(bondord, n, nb.atom, i) = 5;
                }
    }
}

// The product is built in a temporary, so c may be the same array as a or b.
void crossff(const std::array<double, 3>& a, const std::array<double, 3>& b, std::array<double, 3>& c)
{
    const std::array<double, 3> result{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                       a[0] * b[1] - a[1] * b[0]};
    c = result;
}

} // namespace zam
