// Counting, normalisation, orders, checks and the unformatted copy of the
// basis tables (see shell_ops.hpp). Shells, words and functions are 1-based.
#include "basis/shell_ops.hpp"

#include "basis/shells.hpp"
#include "basis/basis_text.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace zam {

namespace {

// Largest exponent ratio 2 x max / max(1, min) that the plain integral route
// keeps accurate (10^4.5).
constexpr double stable_exponent_ratio = 31622.8;

// Overlap of two normalised primitives on one centre with angular momentum l. Equal exponents give
// 1; a = 1 and b = 4 with l = 0 give (4/5)^1.5 = 0.716. Both exponents must be positive.
double pair_overlap(double a, double b, std::int32_t l)
{
    return std::pow(2.0 * std::sqrt(a * b) / (a + b), double(l) + 1.5);
}

// Normalises coefficient word `word` of the primitives of one shell to unit
// self-overlap for angular momentum l, then applies the exponent factor.
void normalise_column(const InxTable& inx, const BasdatTable& basdat, std::int64_t shell, std::int64_t word,
                      std::int32_t l, double acc, bool p_part)
{
    // Word 1 of a shell is the number of primitives before its first one and word 5 its last,
    // hence the + 1 here.
    const std::int64_t first = inx.get(shell, 1) + 1;
    const std::int64_t last = inx.get(shell, 5);
    const std::int32_t type = inx.get(shell, 12);
    double overlap = 0.0;
    // The contraction's self-overlap, the double sum of c_j c_k S_jk. It must be complete before
    // the loop below overwrites the coefficients it reads.
    for (std::int64_t j = first; j <= last; ++j)
        for (std::int64_t k = first; k <= last; ++k)
            overlap += basdat.get(j, word) * basdat.get(k, word) *
                       pair_overlap(basdat.get(j, 1), basdat.get(k, 1), l);
    // A column of zeros, or nearly so, keeps its values instead of being divided by almost
    // nothing. A single primitive with coefficient 2 has overlap 4 and scale 0.5, so it becomes 1.
    const double scale = overlap < acc ? 1.0 : 1.0 / std::sqrt(overlap);
    for (std::int64_t k = first; k <= last; ++k) {
        const double a = basdat.get(k, 1);
        // The overlap above takes coefficients of normalised primitives, while the stored ones now
        // carry the exponent factor. Normalising the same table a second time would therefore give
        // wrong coefficients.
        basdat.set(k, word, basdat.get(k, word) * scale * exponent_factor(type, a, p_part));
    }
}

// The table as 12 x ncs plain integers.
std::vector<std::int32_t> table_copy(std::int64_t ncs, const InxTable& inx)
{
    // A snapshot: apply_order overwrites inx shell by shell and must still be able to read the old
    // rows.
    std::vector<std::int32_t> words(std::size_t(ncs * inx_words));
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        for (std::int64_t word = 1; word <= inx_words; ++word)
            words[std::size_t((shell - 1) * inx_words + word - 1)] = inx.get(shell, word);
    return words;
}

// The texts of a stop, so that both sort routines share apply_order yet report under their own
// names. These are views, and what they point to must outlive the call.
struct OrderLabels {
    std::string_view label;
    std::string_view size_message;
};

// Writes the shells in the order `order` (old shell indices, 0-based) back
// into inx, renumbers the functions, and fills copy, perm and fmap.
void apply_order(std::int64_t ncs, const InxTable& inx, const std::vector<std::int32_t>& old,
                 const std::vector<std::int64_t>& order, const I4View& fmap, const I4View& perm,
                 const I4View& copy, const OrderLabels& labels)
{
    const auto old_word = [&](std::int64_t shell, std::int64_t word) {
        return old[std::size_t((shell - 1) * inx_words + word - 1)];
    };
    // Tested before anything is stored, so a short work area stops the run with inx still
    // unchanged.
    if (copy.size() < ncs * inx_words || perm.size() < ncs)
        fatalerr(1, labels.label, "work areas shorter than the shell table", copy.size(), perm.size());
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        // Word 11 is the number of functions before the shell and word 10 its last function; both
        // bound the writes into fmap further down.
        if (old_word(shell, 11) < 0 || old_word(shell, 10) > fmap.size())
            fatalerr(1, labels.label, "function range outside the function map", shell, old_word(shell, 10));
        for (std::int64_t word = 1; word <= inx_words; ++word)
            copy.set((shell - 1) * inx_words + word, old_word(shell, word));
    }

    std::int64_t total = 0;
    for (std::int64_t i = 1; i <= ncs; ++i) {
        // order counts shells from 0, while perm and the tables count from 1. perm leads from the
        // new place to the old shell.
        const std::int64_t o = order[std::size_t(i - 1)] + 1;
        perm.set(i, std::int32_t(o));
        // The primitive range in words 1 and 5 moves along unchanged, which is why basdat need not
        // be sorted with the shells.
        for (std::int64_t word = 1; word <= inx_words; ++word)
            inx.set(i, word, old_word(o, word));
        inx.set(i, 11, std::int32_t(total));
        // Size times number of contractions. A shell of size 3 with one extra contraction behind 4
        // functions gets word 11 = 4, 6 functions and word 10 = 10.
        total += std::int64_t(old_word(o, 3)) * (old_word(o, 4) + 1);
        inx.set(i, 10, std::int32_t(total));
    }
    // Runs after the renumbering because it needs the new ranges. fmap leads from old to new, the
    // opposite way to perm: if old functions 2-4 now follow function 6, then fmap(2) = 7 and
    // fmap(4) = 9.
    for (std::int64_t i = 1; i <= ncs; ++i) {
        const std::int64_t o = perm.get(i);
        const std::int64_t old_first = old_word(o, 11);
        const std::int64_t length = old_word(o, 10) - old_first;
        const std::int64_t new_first = inx.get(i, 11);
        // The old range must be as long as the size words say; otherwise the map would run into a
        // neighbouring shell's functions.
        if (length != inx.get(i, 10) - new_first)
            fatalerr(1, labels.label, labels.size_message, i, o);
        for (std::int64_t f = 1; f <= length; ++f)
            fmap.set(old_first + f, std::int32_t(new_first + f));
    }
}

} // namespace

// L shells are counted apart from the test for extra contractions, so one shell can enter both
// counts. The two maxima cover the shells with extra contractions and stay at their defaults when
// there are none.
SpecialShells gencount(std::int64_t ncs, const InxTable& inx)
{
    SpecialShells counts;
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        const std::int32_t extra = inx.get(shell, 4);
        if (type == shell_l)
            ++counts.nlshells;
        if (extra > 0) {
            ++counts.ngcshells;
            counts.max_extra = std::max(counts.max_extra, extra);
            counts.max_gc_type = std::max(counts.max_gc_type, type);
        }
    }
    return counts;
}

// What the norm of a primitive has beyond that of an s function with the same exponent; it grows
// as a^(l/2). For a = 4, type 2 gives 4 and types 4 and 5 give 16. p_part makes a difference for
// type 3 alone, whose two columns need different factors.
double exponent_factor(std::int32_t type, double a, bool p_part)
{
    switch (type) {
    case 1:
        return 1.0;
    case 2:
        return 2.0 * std::sqrt(a);
    case 3:
        return p_part ? 2.0 * std::sqrt(a) : 1.0;
    case 4:
    case 5:
        return 4.0 * a;
    case 6:
        return 4.0 / std::sqrt(10.0) * std::pow(a, 1.5);
    case 7:
        return 4.0 / std::sqrt(6.0) * std::pow(a, 1.5);
    case 8:
        return 16.0 / std::sqrt(15.0) * a * a;
    case 9:
        return 32.0 / std::sqrt(105.0) * std::pow(a, 2.5);
    case 10:
        return 64.0 / std::sqrt(945.0) * a * a * a;
    case 11:
        return a * a;
    case 12:
        return std::pow(a, 2.5);
    case 13:
        return a * a * a;
    default:
        // A type code without a factor ends the run here, so a new shell type needs its own case
        // before basnorm can handle it.
        fatalerr(1, "basnorm", "Unknown basis function type code", type, 0);
    }
}

// Changes the coefficients in place and leaves exponents and inx alone. It has to run once, on
// coefficients given for normalised primitives.
void basnorm(std::int64_t ncs, const InxTable& inx, const BasdatTable& basdat)
{
    const double acc = rgetrval("acc");
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        if (type == shell_l) {
            // An L shell has one set of exponents but two coefficient columns, s in word 2 and p
            // in word 3, each brought to unit norm on its own with its own l.
            normalise_column(inx, basdat, shell, 2, 0, acc, false);
            normalise_column(inx, basdat, shell, 3, 1, acc, true);
            continue;
        }
        const std::int32_t extra = inx.get(shell, 4);
        // The columns used are words 2 to 2 + extra, so the count is bounded before it becomes a
        // column index.
        if (extra < 0 || extra >= max_contractions)
            fatalerr(1, "basnorm", "extra-contraction count out of range", shell, extra);
        for (std::int64_t c = 0; c <= extra; ++c)
            normalise_column(inx, basdat, shell, 2 + c, shell_momentum(type), acc, false);
    }
}

// Sorts by type code upwards, then by contraction length downwards, then by the key of the centre
// downwards; shells equal in all three keep their order. inx is rewritten, and perm, fmap and copy
// tell the caller how to carry other data along.
void reorder(std::int64_t ncs, const InxTable& inx, const I4View& fmap, const I4View& perm, const I4View& copy,
             std::span<const std::int32_t> key)
{
    const std::vector<std::int32_t> old = table_copy(ncs, inx);
    const auto old_word = [&](std::int64_t shell, std::int64_t word) {
        return old[std::size_t((shell - 1) * inx_words + word - 1)];
    };
    const auto centre_key = [&](std::int64_t shell) -> std::int32_t {
        const std::int32_t centre = old_word(shell, 2);
        // Centre 0 belongs to no atom and has no entry in key, so it counts as key 0.
        if (centre == 0)
            return 0;
        if (centre < 0 || centre > std::int64_t(key.size()))
            fatalerr(1, "reorder", "shell centre outside the atoms", shell, centre);
        return key[std::size_t(centre - 1)];
    };

    std::vector<std::int64_t> order(std::size_t(std::max<std::int64_t>(ncs, 0)));
    std::iota(order.begin(), order.end(), 0);
    if (ncs >= 2) {
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            const std::int64_t sa = a + 1, sb = b + 1;
            if (old_word(sa, 12) != old_word(sb, 12))
                return old_word(sa, 12) < old_word(sb, 12);
            // Word 5 minus word 1 is the number of primitives: words 10 and 16 mean 6, and such a
            // shell comes before one of 3.
            const std::int32_t la = old_word(sa, 5) - old_word(sa, 1), lb = old_word(sb, 5) - old_word(sb, 1);
            if (la != lb)
                return la > lb;
            return centre_key(sa) > centre_key(sb);
        });
    }
    apply_order(ncs, inx, old, order, fmap, perm, copy, {"reorder", "shell size wrong"});
}

// Groups the shells by atom. The work areas come in another order than in reorder (copy, perm,
// fmap), and as they share one type the compiler would not notice a swap.
void SortBAS2(std::int64_t ncs, const I4View& copy, const I4View& perm, const I4View& fmap, const InxTable& inx)
{
    const std::vector<std::int32_t> old = table_copy(ncs, inx);
    std::vector<std::int64_t> order(std::size_t(std::max<std::int64_t>(ncs, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        // a counts from 0, so a * inx_words + 1 is word 2, the centre. The stable sort keeps the
        // order that the shells of one atom had among themselves.
        return old[std::size_t(a * inx_words + 1)] < old[std::size_t(b * inx_words + 1)];
    });
    apply_order(ncs, inx, old, order, fmap, perm, copy,
                {"Call from <SortBAS2>", "Shell Size Wrong When Reordering Per Atom"});
}

namespace {

// What to do for an atom without shells. Element records go to the atoms
// named by the element and digits alone; a name with other letters or
// characters after the element (ow, h*) is a label that takes only records
// written for it, which the user may not know.
std::string missing_basis_remedy(std::int64_t atom, const std::string& name)
{
    // For a blank name the search gives npos, and npos + 1 = 0 leaves an empty label.
    std::string label = name.substr(0, name.find_last_not_of(' ') + 1);
    std::string symbol = label;
    std::int32_t z = 0;
    elemnum(symbol, z);
    // elemnum leaves z below 1 for a name it knows no element for; the message then falls back on
    // the label.
    const std::string element = z >= 1 ? element_symbol(z) : std::string();
    std::string lower_element = element;
    lowcase(lower_element, std::int64_t(lower_element.size()));
    std::string bare = cleaned_name(label);
    bare = bare.substr(0, bare.find_last_not_of(' ') + 1);
    const std::string where = "atom " + std::to_string(atom) + " (label " + label + ")";
    // An atom ow is oxygen, but its cleaned name ow differs from o, so it gets the advice on
    // labels. When the cleaned name is just the element, the basis itself lacks the records and
    // the other text applies.
    if (!element.empty() && bare != lower_element)
        return where + " is element " + element + " with a label of its own, which takes only basis records written for " +
               bare + ": name it " + element + " or " + element + "1 to give it the basis of " + element +
               ", or give records for " + bare + " in basis text after basi=... next";
    return where + ": the basis has no records for " + (element.empty() ? label : element) +
           "; choose a basis that has them, add them with file= or next, or give dumm for an atom without functions";
}

} // namespace

void chkbasis(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const NucTable& nuc,
              std::string_view files)
{
    std::vector<std::int64_t> shells_on(std::size_t(std::max<std::int64_t>(natoms, 0)), 0);
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t centre = inx.get(shell, 2);
        // Must precede the count below, which uses the centre as an index.
        if (centre < 1 || centre > natoms)
            fatalerr(1, "chkbasis", "shell centre outside the atoms", shell, centre);
        ++shells_on[std::size_t(centre - 1)];
    }
    // Every atom is looked at, so one run names all the atoms the basis
    // misses, ghost atoms before them included.
    std::int64_t first_missing = 0;
    const int iout = igetival("iout");
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        // A centre without charge may go without functions; the limit of 1e-5 allows for rounding,
        // and abs keeps negative charges in the check.
        if (shells_on[std::size_t(atom - 1)] > 0 || std::abs(nuc.charge(atom)) <= 1e-5)
            continue;
        if (first_missing == 0)
            first_missing = atom;
        io::writef(iout, "(' no basis functions on atom ',I0,2X,A8)", atom, nuc.name(atom));
    }
    // The stop waits until the loop has listed all atoms concerned; the remedy is worked out for
    // the first of them.
    if (first_missing != 0)
        fatalerr_remedy_first(1, "chkbasis", "check basis or use DUMMY - no basis defined for atom", first_missing, 0,
                        missing_basis_remedy(first_missing, nuc.name(first_missing)) +
                            (files.empty() ? std::string() : " (basis files read: " + std::string(files) + ")"));
}

// Gives 1 when no shell is above class 3 or the exponent ratio stays within the limit. Otherwise
// the heaviest charge and the highest class decide between 0 and -1.
int basstab(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const BasdatTable& basdat,
            const NucTable& nuc)
{
    // The highest class of all shells: the sorted table ends with the highest
    // type code, which is not the highest class when spherical and Cartesian
    // sets mix (g15 sorts before spherical d).
    std::int32_t highest = 0;
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        highest = std::max(highest, shell_class(inx.get(shell, 12)));
    if (highest <= 3)
        return 1;

    double largest = 0.0;
    // Starts above ordinary exponents so that the first primitive replaces it.
    double smallest = 1e10;
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        for (std::int64_t k = inx.get(shell, 1) + 1; k <= inx.get(shell, 5); ++k) {
            largest = std::max(largest, basdat.get(k, 1));
            smallest = std::min(smallest, basdat.get(k, 1));
        }
    // Exponents below 1 count as 1, so diffuse functions do not raise the ratio. With a smallest
    // exponent of 0.1, a largest of 15000 gives 30000 and returns 1, while 20000 gives 40000 and
    // goes on to the charges.
    if (2.0 * largest / std::max(1.0, smallest) <= stable_exponent_ratio)
        return 1;

    long heaviest = 0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        heaviest = std::max(heaviest, std::lround(nuc.charge(atom)));
    // Only shells of class 4 and above reach this point. Up to charge 10, classes 4 and 5 give 0;
    // from 11 to 36 class 4 alone does; beyond that the answer is -1.
    if (heaviest <= 10)
        return highest <= 5 ? 0 : -1;
    if (heaviest <= 36)
        return highest == 4 ? 0 : -1;
    return -1;
}

// Writes two records from the start of the unit, the shell table and then the primitives. rdbastab
// depends on that order and has to be called with the same ncs and nsh, since the counts are not
// stored.
void wrbastab(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, std::int64_t nsh, int unit)
{
    std::vector<double> prims(std::size_t(nsh * basdat_words));
    for (std::int64_t k = 1; k <= nsh; ++k)
        for (std::int64_t word = 1; word <= basdat_words; ++word)
            prims[std::size_t((k - 1) * basdat_words + word - 1)] = basdat.get(k, word);
    try {
        io::rewind_unit(unit);
        io::RecordWriter().i4s(table_copy(ncs, inx)).write(unit);
        io::RecordWriter().reals(prims).write(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, "wrbastab", error.what(), unit, 0);
    }
}

void rdbastab(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, std::int64_t nsh, int unit)
{
    std::vector<std::int32_t> shells;
    std::vector<double> prims;
    try {
        io::rewind_unit(unit);
        std::vector<std::byte> bytes;
        // bytes is moved into the reader after each record and filled afresh by the next read.
        if (!io::read_record(unit, bytes))
            fatalerr(1, "rdbastab", "end of file before the shell table", unit, 0);
        shells = io::RecordReader(std::move(bytes)).i4s(ncs * inx_words);
        if (!io::read_record(unit, bytes))
            fatalerr(1, "rdbastab", "end of file before the primitive table", unit, 0);
        prims = io::RecordReader(std::move(bytes)).reals(nsh * basdat_words);
    } catch (const io::IoError& error) {
        fatalerr(1, "rdbastab", error.what(), unit, 0);
    }
    // The tables are stored into after both records have been read, so a failed read never leaves
    // them half replaced.
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        for (std::int64_t word = 1; word <= inx_words; ++word)
            inx.set(shell, word, shells[std::size_t((shell - 1) * inx_words + word - 1)]);
    for (std::int64_t k = 1; k <= nsh; ++k)
        for (std::int64_t word = 1; word <= basdat_words; ++word)
            basdat.set(k, word, prims[std::size_t((k - 1) * basdat_words + word - 1)]);
}

} // namespace zam
