// Basis-table layouts and the small services of the basis-set, initial-guess
// and geometry modules (see neighbours.hpp). They move to those modules'
// data when the modules arrive.
#include "jobfiles/neighbours.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <array>
#include <cmath>

namespace zam {

// Gives bounds-checked access to the shell, primitive and ECP tables and derives data for the
// shell and nuclear tables. InxTable and BasdatTable send their row and word numbers through
// index, which ends the run before a bad number reaches memory. buildinx turns shell records into
// rows through InxTable::set and takes the function counts from functions_per_component, whose
// array is indexed by type code minus 1, so code 4 gives 5. nucparam stands apart: it reads the
// nuclear table and leaves its sums as named reals.
std::int32_t functions_per_component(std::int32_t type)
{
    static constexpr std::array<std::int32_t, max_shell_type> functions{1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
    if (type < 1 || type > max_shell_type)
        fatalerr(1, "buildinx", "Unknown basis function type code", type, 0);
    return functions[std::size_t(type - 1)];
}

// The result counts from 1, as the I4View does: shell 2, word 3 gives 12 + 3 = 15. nshells()
// rounds down, so an incomplete last row counts as outside the table.
std::int64_t InxTable::index(std::int64_t shell, std::int64_t word) const
{
    if (shell < 1 || shell > nshells() || word < 1 || word > inx_words)
        fatalerr(1, "INX", "shell or word outside the shell table", shell, word);
    return (shell - 1) * inx_words + word;
}

std::int32_t InxTable::get(std::int64_t shell, std::int64_t word) const
{
    return words_.get(index(shell, word));
}

// Can be const because the table is a view: the words it refers to change, not the object.
void InxTable::set(std::int64_t shell, std::int64_t word, std::int32_t value) const
{
    words_.set(index(shell, word), value);
}

// Counts from 0, unlike InxTable::index, because the words are held in a span: primitive 2, word 1
// gives 13.
std::size_t BasdatTable::index(std::int64_t prim, std::int64_t word) const
{
    if (prim < 1 || prim > nprims() || word < 1 || word > basdat_words)
        fatalerr(1, "BASDAT", "primitive or word outside the primitive table", prim, word);
    return std::size_t((prim - 1) * basdat_words + word - 1);
}

double BasdatTable::get(std::int64_t prim, std::int64_t word) const
{
    return words_[index(prim, word)];
}

void BasdatTable::set(std::int64_t prim, std::int64_t word, double value) const
{
    words_[index(prim, word)] = value;
}

// The result shares storage with this table, so a set through it changes this one as well. An
// nprim of 0 gives an empty table.
BasdatTable BasdatTable::first(std::int64_t nprim) const
{
    if (nprim < 0 || nprim > nprims())
        fatalerr(1, "BASDAT", "more primitives than the primitive table holds", nprim, nprims());
    return BasdatTable(words_.first(std::size_t(nprim * basdat_words)));
}

namespace {

std::int64_t psp_word(const I4View& ecp_table, std::int64_t maxlpsp, std::int64_t npsp, std::int64_t n,
                      std::int64_t word)
{
    if (n < 1 || n > npsp)
        fatalerr(1, "get_psp_centre", "n is out of range", n, npsp);
    // With maxlpsp 4 a record has 10 words, so word 3 of record 3 is word 2 * 10 + 3 = 23 of the
    // table.
    const std::int64_t record_words = maxlpsp + 6;
    const std::int64_t k = (n - 1) * record_words + word;
    // npsp comes from the caller, so the position is also tested against the actual size of the
    // table.
    if (maxlpsp < 0 || k > ecp_table.size())
        fatalerr(1, "get_psp_centre", "ECP record outside the ECP table", n, npsp);
    return ecp_table.get(k);
}

} // namespace

std::int32_t get_psp_centre(const I4View& ecp_table, std::int64_t maxlpsp, std::int64_t npsp, std::int64_t n)
{
    return std::int32_t(psp_word(ecp_table, maxlpsp, npsp, n, 3));
}

std::int32_t get_psp_core(const I4View& ecp_table, std::int64_t maxlpsp, std::int64_t npsp, std::int64_t n)
{
    return std::int32_t(psp_word(ecp_table, maxlpsp, npsp, n, 2));
}

// Works in two passes after clearing the rows. The first overwrites the caller's primitive counts,
// so the records can be used once: a second call would add up the totals again and spoil words 1
// and 5.
void buildinx(std::int64_t natoms, std::int64_t ncs, const I4View& shell_records, const InxTable& inx)
{
    if (ncs < 0 || ncs * shell_record_words > shell_records.size() || ncs > inx.nshells())
        fatalerr(1, "buildinx", "shell tables too short for the shell count", ncs, inx.nshells());
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        for (std::int64_t word = 1; word <= inx_words; ++word)
            inx.set(shell, word, 0);

    const auto record = [&](std::int64_t shell, std::int64_t word) {
        return (shell - 1) * shell_record_words + word;
    };
    std::int64_t last_prim = 0;
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t nprim = shell_records.get(record(shell, 2));
        if (nprim < 1)
            fatalerr(1, "buildinx", "shell without primitives", shell, nprim);
        // Counts of 3, 1 and 2 become 3, 4 and 6. Since each count is at least 1, the totals rise
        // strictly and no shell gets an empty range.
        last_prim += nprim;
        shell_records.set(record(shell, 2), std::int32_t(last_prim));
    }

    std::int32_t previous_last = 0;
    std::int32_t previous_function = 0;
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t type = shell_records.get(record(shell, 1));
        const std::int32_t extra = shell_records.get(record(shell, 4));
        const std::int32_t functions = functions_per_component(type);
        if (extra < 0)
            fatalerr(1, "buildinx", "negative count of general contractions", shell, extra);
        inx.set(shell, 1, previous_last);
        inx.set(shell, 2, shell_records.get(record(shell, 3)));
        inx.set(shell, 3, functions);
        inx.set(shell, 4, extra);
        inx.set(shell, 5, shell_records.get(record(shell, 2)));
        inx.set(shell, 11, previous_function);
        // extra leaves out the first contraction, hence the + 1. An s shell without extras
        // followed by a d shell (code 4) with one extra ends at functions 1 and 1 + 2 * 5 = 11.
        inx.set(shell, 10, previous_function + (extra + 1) * functions);
        inx.set(shell, 12, type);
        // Where this shell ends, the next begins: its primitives run from word 1 plus 1 to word 5,
        // its functions from word 11 plus 1 to word 10.
        previous_last = inx.get(shell, 5);
        previous_function = inx.get(shell, 10);
    }
}

void nucparam(std::int64_t n, const NucTable& nuc, std::span<const double> masses)
{
    // The negative test has to come before the cast, which would turn a negative count into a huge
    // one.
    if (n < 0 || n > nuc.natoms() || std::size_t(n) > masses.size())
        fatalerr(1, "nucparam", "atom count beyond the nuclear table", n, nuc.natoms());
    double qtot = 0.0;
    double weig = 0.0;
    double eapr = 0.0;
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const double z = nuc.charge(atom);
        qtot += z;
        weig += masses[std::size_t(atom - 1)];
        // A charge of 1 contributes -(0.4 * 1.038) = -0.4152, a charge of 0 nothing.
        eapr -= z * (z - 0.6) * (0.038 * z + 1.0);
    }
    // Stored before the distance test, so the three values are set even when a close pair then
    // ends the run.
    setrval("qtot", qtot);
    setrval("weig", weig);
    setrval("eapr", eapr);

    const double too_close = rgetrval("10-8");
    // Zero stands for "no pair yet", as atoms count from 1. The search goes on after a hit, and
    // the pair kept here is the one named in the final message.
    std::int64_t first = 0;
    std::int64_t second = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        const auto a = nuc.xyz(i);
        for (std::int64_t j = i + 1; j <= n; ++j) {
            const auto b = nuc.xyz(j);
            const double dx = a[0] - b[0];
            const double dy = a[1] - b[1];
            const double dz = a[2] - b[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < too_close) {
                io::writef(6, "(' nuclei i and j are too close ',2I4)", i, j);
                if (first == 0) {
                    first = i;
                    second = j;
                }
            }
        }
    }
    // Two centres at one place (a ghost on its own atom, say) give the
    // basis two copies of the same functions.
    if (first != 0)
        fatalerr(20, "nucparam",
                 "atoms " + std::to_string(first) + " and " + std::to_string(second) +
                     " are at one place (closer than " + io::fstr("(1PE7.1)", too_close) +
                     " bohr): remove one of them, or move it",
                 first, second);
}

} // namespace zam
