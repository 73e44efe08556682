// The FTC basis partition: thresholds, classification, the sharp lists and
// the published flags.
#include "ftc/partition.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// Functions of the shell types 1..7 (s p sp d d6 f f10) in the numbering
// of sharp functions.
constexpr std::array<std::int32_t, 7> sharp_functions{1, 3, 4, 5, 6, 7, 10};

// Column group 1..4 (s, p/sp, d, f) of a type code; 0 for any other type.
std::int32_t type_group(std::int32_t type)
{
    // p and sp share a group, as do the spherical and Cartesian forms of d and of f. The 0 for an
    // unknown code lets determine_sharpdim stop the run before the value is used as a column.
    switch (type) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
        return 3;
    case 6:
    case 7:
        return 4;
    default:
        return 0;
    }
}

std::int32_t first_primitive(const InxTable& inx, std::int64_t shell)
{
    // Word 1 of the shell record is the number of the last primitive before the shell and word 5
    // that of its last one. With 4 and 7 there, the shell owns primitives 5 to 7, three in all.
    return inx.get(shell, 1) + 1;
}

std::int32_t primitive_count(const InxTable& inx, std::int64_t shell)
{
    return inx.get(shell, 5) - inx.get(shell, 1);
}

} // namespace

void zero_i4(const I4View& block)
{
    for (std::int64_t k = 1; k <= block.size(); ++k)
        block.set(k, 0);
}

void set_partition_table(std::span<double> table)
{
    // Each line is one accuracy level. Both sets of thresholds fall from level to level in every
    // column, so a higher level can only move a shell towards the sharp class: an s shell with
    // exponent 3.0 is intermediate at level 3 (1.10 to 4.39) and sharp at level 7 (upper 2.86).
    static constexpr std::array<double, partition_words> thresholds{
        1.52, 1.52, 1.24, 1.31, 6.06, 6.06, 4.93, 5.23, //
        1.28, 1.28, 1.06, 1.08, 5.09, 5.09, 4.24, 4.31, //
        1.10, 1.10, 0.94, 0.93, 4.39, 4.39, 3.73, 3.71, //
        0.97, 0.97, 0.84, 0.82, 3.87, 3.87, 3.33, 3.28, //
        0.87, 0.87, 0.76, 0.74, 3.46, 3.46, 3.01, 2.95, //
        0.79, 0.79, 0.69, 0.68, 3.13, 3.13, 2.75, 2.69, //
        0.72, 0.72, 0.64, 0.62, 2.86, 2.86, 2.53, 2.47, //
        0.66, 0.66, 0.59, 0.58, 2.63, 2.63, 2.35, 2.29, //
        0.61, 0.61, 0.55, 0.54, 2.44, 2.44, 2.19, 2.13, //
        0.57, 0.57, 0.52, 0.50, 2.26, 2.26, 2.05, 1.99};
    // The copy does not look at the length of the table; the caller must supply at least
    // partition_words reals.
    std::ranges::copy(thresholds, table.begin());
}

void determine_sharpdim(std::int32_t ncs, std::int32_t& ncspl, std::int32_t& ncfpl, const BasdatTable& basdat,
                        const InxTable& inx, std::span<const double> table, const I4View& sharpness,
                        std::int32_t level)
{
    // The level picks a table row; any other value would read past it.
    if (level < 1 || level > partition_levels)
        fatalerr(1, "determine_sharpdim", "FTC accuracy level outside 1..10", level, 0);
    // The two counts are outputs that the loop increments, so they are cleared here whatever the
    // caller passed in. They later fix the sizes of the sharp lists and of the primitive table.
    ncspl = 0;
    ncfpl = 0;
    const std::size_t row = std::size_t(partition_columns) * std::size_t(level - 1);
    for (std::int32_t i = 1; i <= ncs; ++i) {
        const std::int32_t group = type_group(inx.get(i, 12));
        if (group == 0)
            fatalerr(1, "determine_sharpdim", "unknown basis function", 0, 0);
        const double alpha = basdat.get(first_primitive(inx, i), 1);
        // Group g uses column g for the lower threshold and g + 4 for the upper, both 1-based. For
        // level 3 the row starts at 16, so a p shell (group 2) reads table[17] = 1.10 and
        // table[21] = 4.39.
        const double lower = table[row + std::size_t(group - 1)];
        const double upper = table[row + std::size_t(group + 3)];
        if (alpha > upper) {
            sharpness.set(i, 3);
            ++ncspl;
            // All primitives of a sharp shell are counted, though just the first one was tested,
            // because collect_sharp_shells copies every one of them into its table.
            ncfpl += primitive_count(inx, i);
        } else if (alpha > lower) {
            sharpness.set(i, 2);
        } else {
            sharpness.set(i, 1);
        }
    }
}

void collect_sharp_shells(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                          std::span<double> plbasdat, const I4View& icsplsize, const I4View& icspltype,
                          const I4View& sharpness, const I4View& icssharps, const I4View& offsets,
                          const I4View& rest)
{
    // Four running positions: k numbers the sharp shells, m the rows of the primitive table (from
    // 0), r the other shells, and f the next free function number (from 1). The output blocks must
    // have been sized by determine_sharpdim from the same sharpness codes; any other class than 3
    // goes to the rest list.
    std::int32_t k = 0;
    std::size_t m = 0;
    std::int32_t r = 0;
    std::int32_t f = 1;
    for (std::int32_t i = 1; i <= ncs; ++i) {
        if (sharpness.get(i) != 3) {
            rest.set(++r, i);
            continue;
        }
        const std::int32_t type = inx.get(i, 12);
        ++k;
        icsplsize.set(k, primitive_count(inx, i));
        icspltype.set(k, type);
        icssharps.set(k, i);
        // Indexed by the shell's number in the whole basis, not by its place k in the sharp list.
        // Sharp shells of types 1, 3 and 4 in turn start at functions 1, 2 and 6, and the next one
        // would start at 11. Shells that are not sharp keep the 0 set beforehand.
        offsets.set(i, f);
        f += sharp_functions[std::size_t(type - 1)];
        for (std::int32_t p = first_primitive(inx, i); p <= inx.get(i, 5); ++p) {
            // Rows run on without gaps from shell to shell, so a reader finds a shell's first row
            // by adding up the sizes in icsplsize. The second coefficient goes last, after the
            // centre, which differs from the column order of the basis table.
            const std::span<double> row = plbasdat.subspan(6 * m++, 6);
            row[0] = basdat.get(p, 1);
            row[1] = basdat.get(p, 2);
            row[2] = basdat.get(p, 11);
            row[3] = basdat.get(p, 12);
            row[4] = basdat.get(p, 13);
            row[5] = basdat.get(p, 3);
        }
    }
}

void mark_sharp_shells(std::int32_t ncs, std::int32_t ncspl, const I4View& icssharps, const I4View& flags)
{
    // The block may hold anything when it arrives, so every flag is cleared before the sharp ones
    // are set. With no sharp shells the second loop does nothing and all flags stay 0.
    for (std::int32_t i = 1; i <= ncs; ++i)
        flags.set(i, 0);
    for (std::int32_t k = 1; k <= ncspl; ++k)
        flags.set(icssharps.get(k), 1);
}

void near_pair_table(std::int32_t na, double cutoff, const NucTable& nuclei, const ByteView& table)
{
    for (std::int32_t i = 1; i <= na; ++i) {
        const std::array<double, 3> a = nuclei.xyz(i);
        for (std::int32_t j = 1; j <= na; ++j) {
            const std::array<double, 3> b = nuclei.xyz(j);
            const double dx = b[0] - a[0];
            const double dy = b[1] - a[1];
            const double dz = b[2] - a[2];
            // The test includes the cut-off distance itself, and an atom is at distance 0 from
            // itself, so with a cut-off of zero or more the diagonal is 1. The multipole route
            // works on the pairs whose byte is 0.
            const bool near = std::sqrt(dx * dx + dy * dy + dz * dz) <= cutoff;
            // Both orders of a pair are stored. For na = 3, j = 1 and i = 2 the byte is number 1 +
            // 3 = 4.
            table.set(std::int64_t(j) + std::int64_t(na) * (i - 1), near ? 1 : 0);
        }
    }
}

// The order of the reservations matters: a temporary block is taken last and released before the
// next lasting one, so that retmem(1) gives back just that block.
void ftc_partition(const std::int32_t& expaccl, const double& cutoff, std::int32_t& iunit, std::int64_t& isharpness,
                   std::int32_t& ncspl, std::int32_t& ncfpl, std::int64_t& icsplsize, std::int64_t& icssharps,
                   std::int64_t& irest, std::int64_t& iflags, std::int64_t& icspltype, std::int64_t& iplbasdat,
                   std::int64_t& imulticut, const std::int32_t& nomultipole)
{
    iunit = sharp_grid_unit;
    const std::int32_t na = igetival("na");
    const std::int32_t ncs = igetival("ncs");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();

    if (nomultipole != 0) {
        // No table is built on this path and `imultipolecut` is not set here; the 1 is a valid
        // position that must not be read as a table.
        imulticut = 1;
    } else {
        const std::int64_t pairs = std::int64_t(na) * na;
        imulticut = getbmem2(pairs);
        setival("imultipolecut", std::int32_t(imulticut));
        near_pair_table(na, cutoff, nuctable(na), byteview(imulticut, pairs));
    }

    isharpness = getimem(ncs);
    const I4View sharpness = i4view(isharpness, ncs);
    zero_i4(sharpness);

    // The thresholds are needed for the classification alone. They are released before the output
    // blocks are reserved, since those depend on the counts that the classification returns and
    // have to outlive this call.
    const std::int64_t itable = getmem(partition_words);
    const std::span<double> table = work_span(itable, partition_words);
    std::ranges::fill(table, 0.0);
    set_partition_table(table);
    determine_sharpdim(ncs, ncspl, ncfpl, basdat, inx, table, sharpness, expaccl);
    retmem(1);

    // Each shell is listed once, either as sharp or in the rest, so the two list lengths add up to
    // ncs.
    const std::int32_t nrest = ncs - ncspl;
    iplbasdat = getmem(6 * std::int64_t(ncfpl));
    const std::span<double> plbasdat = work_span(iplbasdat, 6 * std::int64_t(ncfpl));
    std::ranges::fill(plbasdat, 0.0);
    icsplsize = getimem(ncspl);
    icspltype = getimem(ncspl);
    icssharps = getimem(ncspl);
    irest = getimem(nrest);
    const I4View sizes = i4view(icsplsize, ncspl);
    const I4View types = i4view(icspltype, ncspl);
    const I4View sharps = i4view(icssharps, ncspl);
    const I4View rest = i4view(irest, nrest);
    for (const I4View* block : {&sizes, &types, &sharps, &rest})
        zero_i4(*block);

    // Working block for the function numbers, taken after all the lists that stay, so the
    // retmem(1) below leaves those in place.
    const std::int64_t ioffsets = getimem(ncs);
    const I4View offsets = i4view(ioffsets, ncs);
    zero_i4(offsets);
    collect_sharp_shells(ncs, basdat, inx, plbasdat, sizes, types, sharpness, sharps, offsets, rest);
    retmem(1);

    // Reserved after the last release, so the flags remain for the caller together with the other
    // tables.
    iflags = getimem(ncs);
    mark_sharp_shells(ncs, ncspl, sharps, i4view(iflags, ncs));
    setival("ftc0", std::int32_t(iflags));
}

} // namespace zam
