// Segmentation of l shells and general contractions (see split_shells.hpp).
// Shells, primitives, words and functions are 1-based.
#include "basis/split_shells.hpp"

#include "basis/shell_ops.hpp"
#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zam {

namespace {

// Snapshot of the named integers taken on entry to a split. The old counts and indices stay at
// hand after publish has replaced the names.
struct BasisNames {
    std::int64_t ncs, ibas, nsh, ictr, ncf, na;
};

BasisNames current_basis()
{
    return {igetival("ncs"), igetival("ibas"), igetival("nsh"), igetival("ictr"), igetival("ncf"), igetival("na")};
}

// The view addresses the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile.
I4View i4view_of(std::vector<std::int32_t>& values)
{
    return I4View(reinterpret_cast<std::byte*>(values.data()), std::int64_t(values.size()));
}

// Copies a 1-based work-array map into a 0-based vector whose entries are still 1-based function
// numbers, the form permtri expects.
std::vector<std::int32_t> map_values(const I4View& view)
{
    std::vector<std::int32_t> values(std::size_t(view.size()));
    for (std::int64_t k = 1; k <= view.size(); ++k)
        values[std::size_t(k - 1)] = view.get(k);
    return values;
}

// Sorts the new shells as the basis card does and writes the function map
// (old -> new) into fmap. The temporaries live off the work array.
void sort_new_shells(std::int64_t ncs, const InxTable& inx, const I4View& fmap, std::int64_t na)
{
    std::vector<std::int32_t> perm(static_cast<std::size_t>(ncs));
    std::vector<std::int32_t> copy(std::size_t(ncs * inx_words));
    // The clamp keeps a negative atom count from turning into a huge unsigned size. The
    // coordinates are fetched only because getnucxyz delivers them together with the atomic
    // numbers, which serve as the sort key of the centres.
    std::vector<double> xyz(std::size_t(3 * std::max<std::int64_t>(na, 0)));
    std::vector<std::int32_t> atomic_numbers(std::size_t(std::max<std::int64_t>(na, 0)));
    getnucxyz(na, xyz, atomic_numbers);
    reorder(ncs, inx, fmap, i4view_of(perm), i4view_of(copy), atomic_numbers);
}

// The four names describe one pair of tables and must change together, since published_inx and
// published_basdat combine an index with its count.
void publish(std::int64_t ncs, std::int64_t ibas, std::int64_t nsh, std::int64_t ictr)
{
    setival("ncs", std::int32_t(ncs));
    setival("ibas", std::int32_t(ibas));
    setival("nsh", std::int32_t(nsh));
    setival("ictr", std::int32_t(ictr));
}

// Moves one chosen coefficient into word 2, making the new row that of a singly contracted shell.
// Contraction c sits in word 1 + c, and the p part of an l shell in word 3. Words 3-10 of the
// target are not written, so callers zero the table first.
void copy_primitive(const BasdatTable& from, std::int64_t old_prim, const BasdatTable& to, std::int64_t new_prim,
                    std::int64_t coefficient_word)
{
    to.set(new_prim, 1, from.get(old_prim, 1));
    to.set(new_prim, 2, from.get(old_prim, coefficient_word));
    for (std::int64_t word = 11; word <= 13; ++word)
        to.set(new_prim, word, from.get(old_prim, word));
}

// ---- matrices of the calling module ------------------------------------

std::int64_t packed_size(std::int64_t n)
{
    return n * (n + 1) / 2;
}

void permute_packed_at(std::span<const std::int32_t> perm, std::int64_t n, std::int64_t address)
{
    permtri(perm, n, work_span(address, packed_size(n)));
}

// Only the index that runs fastest, the basis function, is renumbered: element k of each column
// moves to perm[k] within the same column, and the columns keep their order. The scratch copy is
// needed because a target element may not have been read yet.
void permute_square_at(std::span<const std::int32_t> perm, std::int64_t n, std::int64_t address)
{
    const std::span<double> a = work_span(address, n * n);
    std::vector<double> scratch(std::size_t(n * n));
    for (std::int64_t c = 0; c < n; ++c)
        for (std::int64_t k = 0; k < n; ++k)
            scratch[std::size_t(c * n + perm[std::size_t(k)] - 1)] = a[std::size_t(c * n + k)];
    std::copy(scratch.begin(), scratch.end(), a.begin());
}

std::int64_t named_matrix(std::string_view name)
{
    const std::int64_t address = mataddr(name);
    if (address < 0)
        fatalerr(1, "split_shells", "no such matrix " + std::string(name), 0, 0);
    return address;
}

// Tells permute_mode_matrices which split calls it; this matters only to mp2grad, where ldewsi is
// permuted for contractions alone.
enum class Split { Lshells, Contractions };

// Brings the caller's matrices, chosen by mode, into the new function order in place. A matrix
// must be permuted once per split: a second pass would scramble it again. The keys given to packed
// and square are named integers holding work-array addresses, whereas the mp2grad matrices other
// than ldewsi are found by matrix name.
void permute_mode_matrices(std::string_view mode, Split split, bool closed_shell, std::span<const std::int32_t> perm,
                           std::int64_t ncf)
{
    const auto packed = [&](std::string_view key) { permute_packed_at(perm, ncf, igetival(key)); };
    const auto square = [&](std::string_view key) { permute_square_at(perm, ncf, igetival(key)); };
    // Only the first eight characters count, and a seven-letter mode matches only without a
    // trailing blank. Any unlisted word takes the last branch, which permutes just the densities.
    const std::string word(mode.substr(0, std::min<std::size_t>(mode.size(), 8)));
    if (word == "nmrshift") {
        packed("lden");
        square("lvec");
    } else if (word == "mp2grad") {
        for (std::string_view name : {"den0", "fock", "ovla"})
            permute_packed_at(perm, ncf, named_matrix(name));
        permute_square_at(perm, ncf, named_matrix("cano"));
        if (split == Split::Contractions)
            packed("ldewsi");
    } else if (word == "hessian") {
        packed("ldensi");
        if (!closed_shell)
            packed("ldensB");
        // The overlap follows the others in both splits: the response
        // steps read it beside the densities and orbitals.
        int present = 0;
        // lsmat is optional: its existence is tested first, so igetival is asked for it only when
        // it is there.
        tstival("lsmat", present);
        if (present != 0)
            packed("lsmat");
        packed("lfock0");
        if (!closed_shell)
            packed("lfock0B");
        packed("ldewsi");
        square("lvec");
        if (!closed_shell)
            square("lvecB");
    } else {
        packed("ldensi");
        if (!closed_shell)
            packed("ldensB");
    }
}

bool basis_mode(std::string_view mode)
{
    return mode.substr(0, std::min<std::size_t>(mode.size(), 6)) == "basiss";
}

} // namespace

// Element (i, j) moves to (perm[i], perm[j]). Only the lower triangle is stored, so the larger new
// number becomes the row. With n = 3 and perm = 3, 1, 2, element (2, 1) becomes (1, 3), is stored
// as (3, 1), and lands in 0-based slot 3. perm must name each of 1..n once; the checks cover
// length and range, not repeats.
void permtri(std::span<const std::int32_t> perm, std::int64_t n, std::span<double> a)
{
    if (std::int64_t(perm.size()) < n || std::int64_t(a.size()) < packed_size(n))
        fatalerr(1, "permtri", "matrix or permutation shorter than the order", n, 0);
    std::vector<double> scratch(std::size_t(packed_size(n)));
    // Walks the packed source row by row in step with the two loops, so it needs no index formula.
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const std::int64_t pi = perm[std::size_t(i - 1)];
            const std::int64_t pj = perm[std::size_t(j - 1)];
            if (pi < 1 || pi > n || pj < 1 || pj > n)
                fatalerr(1, "permtri", "permutation entry outside the order", i, pi);
            const std::int64_t r = std::max(pi, pj), c = std::min(pi, pj);
            scratch[std::size_t(r * (r - 1) / 2 + c - 1)] = a[std::size_t(k++)];
        }
    std::copy(scratch.begin(), scratch.end(), a.begin());
}

// Replaces each l shell by an s and a p shell in newly reserved tables, sorts them, publishes them
// and permutes the matrices of the mode. The old tables are left intact for restore_lsh. Returns
// the number of l shells, which the caller passes to restore_lsh; at 0 nothing has been reserved
// or renamed and ictr is unchanged.
std::int32_t split_lsh(bool closed_shell, std::int32_t& ictr, std::string_view mode, const SymPairsFn& sympairs)
{
    const BasisNames old = current_basis();
    if (old.ncs < 1)
        return 0;
    const InxTable inx = inx_at(old.ictr, old.ncs);
    const BasdatTable basdat = basdat_at(old.ibas, old.nsh);
    // Sizing pass: each l shell adds one shell and a second set of its primitives. One l shell of
    // 3 primitives raises ncs by 1 and nsh by 3.
    std::int32_t nl = 0;
    std::int64_t lprims = 0;
    for (std::int64_t shell = 1; shell <= old.ncs; ++shell)
        if (inx.get(shell, 12) == shell_l) {
            ++nl;
            lprims += shell_primitives(inx, shell);
        }
    if (nl == 0)
        return 0;

    const std::int64_t ncs = old.ncs + nl;
    const std::int64_t nsh = old.nsh + lprims;
    const std::int64_t ibas = getmem(basdat_words * nsh);
    const std::int64_t new_ictr = getimem(inx_words * ncs);
    // The zeros matter: copy_primitive skips words 3-10, and the shell words not set below, among
    // them word 4, the count of extra contractions, must read 0.
    std::ranges::fill(work_span(ibas, basdat_words * nsh), 0.0);
    const BasdatTable prims = basdat_at(ibas, nsh);
    const InxTable shells = inx_at(new_ictr, ncs);
    for (std::int64_t k = 1; k <= inx_words * ncs; ++k)
        i4view(new_ictr, inx_words * ncs).set(k, 0);

    // lsh_tables: s parts keep the l shell's rows, p parts get rows appended
    // after all old primitives.
    std::int64_t shell_out = 0;
    std::int64_t appended = 0;
    for (std::int64_t shell = 1; shell <= old.ncs; ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        const std::int64_t first = inx.get(shell, 1) + 1, last = inx.get(shell, 5);
        if (type != shell_l) {
            ++shell_out;
            // Words 1 and 5 can be copied unchanged because the old primitives keep their row
            // numbers.
            for (std::int64_t word : {1, 2, 3, 4, 5, 10, 11, 12})
                shells.set(shell_out, word, inx.get(shell, word));
            for (std::int64_t k = first; k <= last; ++k)
                for (std::int64_t word = 1; word <= basdat_words; ++word)
                    prims.set(k, word, basdat.get(k, word));
            continue;
        }
        const std::int32_t centre = inx.get(shell, 2);
        const std::int32_t first_function = inx.get(shell, 11);
        ++shell_out;
        // Word 11 is the function before the first and word 10 the last. An l shell with words 11
        // and 10 equal to 5 and 9 gives an s shell with function 6 and a p shell with functions
        // 7-9, so the split itself renumbers nothing.
        shells.set(shell_out, 1, inx.get(shell, 1));
        shells.set(shell_out, 2, centre);
        shells.set(shell_out, 3, 1);
        shells.set(shell_out, 5, inx.get(shell, 5));
        shells.set(shell_out, 10, first_function + 1);
        shells.set(shell_out, 11, first_function);
        shells.set(shell_out, 12, shell_s);
        // Row just before the p part's first. With 20 old primitives and 3 already appended it is
        // 23, and the p rows start at 24.
        const std::int64_t p_first = old.nsh + appended;
        ++shell_out;
        shells.set(shell_out, 1, std::int32_t(p_first));
        shells.set(shell_out, 2, centre);
        shells.set(shell_out, 3, 3);
        shells.set(shell_out, 5, std::int32_t(p_first + last - first + 1));
        shells.set(shell_out, 10, inx.get(shell, 10));
        shells.set(shell_out, 11, first_function + 1);
        shells.set(shell_out, 12, shell_p);
        // Each exponent is stored twice, once with the s coefficient in the old row and once with
        // the p coefficient in the appended row.
        for (std::int64_t k = first; k <= last; ++k) {
            copy_primitive(basdat, k, prims, k, 2);
            copy_primitive(basdat, k, prims, p_first + (k - first) + 1, 3);
        }
        appended += last - first + 1;
    }

    // Since splitting keeps the function numbers, the map from the sort alone leads from old to
    // new.
    const std::int64_t fmap_index = getimem(old.ncf);
    const I4View fmap = i4view(fmap_index, old.ncf);
    sort_new_shells(ncs, shells, fmap, old.na);

    // restore_lsh reads these names back, so the spelling, including the trailing blank, must
    // agree there.
    setival("ncs_lsh ", std::int32_t(old.ncs));
    setival("ibas_lsh", std::int32_t(old.ibas));
    setival("nsh_lsh", std::int32_t(old.nsh));
    setival("ictr_lsh", std::int32_t(old.ictr));
    publish(ncs, ibas, nsh, new_ictr);
    ictr = std::int32_t(new_ictr);
    if (basis_mode(mode))
        return nl;

    setival("sfpr_sp", igetival("SymFunPr"));
    setival("sspr_sp", igetival("SymShPr"));
    if (!sympairs)
        fatalerr(1, "split_lsh", "no symmetry-image builder given", 0, 0);
    sympairs(0);
    permute_mode_matrices(mode, Split::Lshells, closed_shell, map_values(fmap), old.ncf);
    return nl;
}

// Gives every contraction a shell of its own, using the same sequence as split_lsh. Here the split
// itself renumbers functions, so two maps are composed before the matrices are permuted. Returns
// the number of shells that carried extra contractions, for restore_gcsh; 0 means nothing was
// changed.
std::int32_t split_gcsh(bool closed_shell, std::int32_t& ictr, std::string_view mode, const SymPairsFn& sympairs)
{
    const BasisNames old = current_basis();
    if (old.ncs < 1)
        return 0;
    const InxTable inx = inx_at(old.ictr, old.ncs);
    const BasdatTable basdat = basdat_at(old.ibas, old.nsh);
    std::int32_t ngc = 0;
    std::int64_t ncs = 0;
    std::int64_t nsh = 0;
    // A segment leaves out the primitives its contraction gives a zero: the
    // library writes the contractions of a set over the union of their
    // primitives, and a segment that kept the zeros would cost as much as
    // the whole shell.
    const auto kept = [&](std::int64_t shell, std::int64_t k, std::int64_t contraction) {
        // A shell without extra contractions keeps all its primitives, zeros included: an l shell
        // may have a zero s coefficient beside a p coefficient that is needed.
        return inx.get(shell, 4) == 0 || basdat.get(k, 1 + contraction) != 0.0;
    };
    const auto segment_primitives = [&](std::int64_t shell, std::int64_t contraction) {
        std::int64_t count = 0;
        for (std::int64_t k = inx.get(shell, 1) + 1; k <= inx.get(shell, 5); ++k)
            count += kept(shell, k, contraction) ? 1 : 0;
        return count;
    };
    // Sizing pass, using the same kept test as append so that the reserved rows match those
    // written. A shell with word 4 equal to 2 counts as 3 shells.
    for (std::int64_t shell = 1; shell <= old.ncs; ++shell) {
        const std::int64_t contractions = inx.get(shell, 4) + 1;
        if (contractions > 1)
            ++ngc;
        ncs += contractions;
        for (std::int64_t c = 1; c <= contractions; ++c) {
            // An empty segment would be a shell whose words 1 and 5 are equal, so it is refused
            // before anything is reserved.
            const std::int64_t count = segment_primitives(shell, c);
            if (count == 0)
                fatalerr(1, "split_gcsh", "a contraction of a shell has no primitive", shell, c);
            nsh += count;
        }
    }
    if (ngc == 0)
        return 0;

    const std::int64_t ibas = getmem(basdat_words * nsh);
    const std::int64_t new_ictr = getimem(inx_words * ncs);
    const std::int64_t composite_index = getimem(old.ncf);
    const std::int64_t split_index = getimem(old.ncf);
    const std::int64_t sort_index = getimem(old.ncf);
    std::ranges::fill(work_span(ibas, basdat_words * nsh), 0.0);
    const I4View shell_words = i4view(new_ictr, inx_words * ncs);
    for (std::int64_t k = 1; k <= shell_words.size(); ++k)
        shell_words.set(k, 0);
    const BasdatTable prims = basdat_at(ibas, nsh);
    const InxTable shells = inx_at(new_ictr, ncs);
    const I4View split_map = i4view(split_index, old.ncf);

    // gcsh_tables: first contractions in the old shell order, then the
    // further contractions of each generally contracted shell.
    std::int64_t shell_out = 0;
    // Running totals shared by successive append calls; the order of the calls therefore fixes the
    // numbering before the sort.
    std::int64_t functions = 0;
    std::int64_t primitives = 0;
    // Writes one contraction as the next shell, with its kept primitives and its part of
    // split_map. Word 5 is computed before the loop advances primitives, so it still counts from
    // the shell's start.
    const auto append = [&](std::int64_t shell, std::int64_t contraction) {
        const std::int32_t type = inx.get(shell, 12);
        const std::int64_t components = inx.get(shell, 3);
        const std::int64_t first = inx.get(shell, 1) + 1, last = inx.get(shell, 5);
        ++shell_out;
        shells.set(shell_out, 1, std::int32_t(primitives));
        shells.set(shell_out, 2, inx.get(shell, 2));
        shells.set(shell_out, 3, std::int32_t(components));
        shells.set(shell_out, 5, std::int32_t(primitives + segment_primitives(shell, contraction)));
        shells.set(shell_out, 10, std::int32_t(functions + components));
        shells.set(shell_out, 11, std::int32_t(functions));
        shells.set(shell_out, 12, type);
        for (std::int64_t k = first; k <= last; ++k) {
            if (!kept(shell, k, contraction))
                continue;
            ++primitives;
            copy_primitive(basdat, k, prims, primitives, 1 + contraction);
            // An l shell (never generally contracted) keeps its p part.
            if (type == shell_l)
                prims.set(primitives, 3, basdat.get(k, 3));
        }
        // Old functions run contraction by contraction inside a shell. For a p shell with word 11
        // equal to 10, contraction 3 starts after 10 + 2 x 3 = 16 and covers functions 17-19.
        const std::int64_t old_first = inx.get(shell, 11) + (contraction - 1) * components;
        for (std::int64_t m = 1; m <= components; ++m)
            split_map.set(old_first + m, std::int32_t(functions + m));
        functions += components;
    };
    for (std::int64_t shell = 1; shell <= old.ncs; ++shell)
        append(shell, 1);
    // The sort is stable, so shells that tie in it stay in the order appended here.
    for (std::int64_t shell = 1; shell <= old.ncs; ++shell)
        for (std::int64_t c = 2; c <= inx.get(shell, 4) + 1; ++c)
            append(shell, c);

    const I4View sort_map = i4view(sort_index, old.ncf);
    sort_new_shells(ncs, shells, sort_map, old.na);
    const I4View composite = i4view(composite_index, old.ncf);
    // split_map leads from the old number to the one before sorting, sort_map from there to the
    // final one. If old function 17 becomes 40 in the split and the sort moves 40 to 22, composite
    // holds 22.
    for (std::int64_t i = 1; i <= old.ncf; ++i)
        composite.set(i, sort_map.get(split_map.get(i)));

    // These names are separate from those of split_lsh, so both splits can be in force. Each saves
    // the tables it found, so they must be undone in reverse order.
    setival("ncs_gcsh", std::int32_t(old.ncs));
    setival("ibas_gcsh", std::int32_t(old.ibas));
    setival("nsh_gcsh", std::int32_t(old.nsh));
    setival("ictr_gcsh", std::int32_t(old.ictr));
    publish(ncs, ibas, nsh, new_ictr);
    ictr = std::int32_t(new_ictr);

    if (!sympairs)
        fatalerr(1, "split_gcsh", "no symmetry-image builder given", 0, 0);
    // Called after publish and before the mode test, so it runs for a basiss mode too.
    sympairs(0);
    if (basis_mode(mode))
        return ngc;
    permute_mode_matrices(mode, Split::Contractions, closed_shell, map_values(composite), old.ncf);
    return ngc;
}

// The split's tables stay where they are: releasing "the most recent
// request" here would free whatever the caller reserved after the split.
void restore_lsh(std::int32_t& ictr, std::int32_t count)
{
    // count is what split_lsh returned; at 0 no names were saved, so there is nothing to put back.
    // Matrices permuted by the split are not turned back here and stay in the split's function
    // order.
    if (count == 0)
        return;
    ictr = igetival("ictr_lsh");
    publish(igetival("ncs_lsh "), igetival("ibas_lsh"), igetival("nsh_lsh"), ictr);
    setival("SymFunPr", igetival("sfpr_sp"));
    setival("SymShPr", igetival("sspr_sp"));
}

void restore_gcsh(std::int32_t& ictr, std::int32_t count, const SymPairsFn& sympairs)
{
    if (count == 0)
        return;
    // The caller's index and the published one are set to the same value, as in the split.
    ictr = igetival("ictr_gcsh");
    publish(igetival("ncs_gcsh"), igetival("ibas_gcsh"), igetival("nsh_gcsh"), ictr);
    if (!sympairs)
        fatalerr(1, "restore_gcsh", "no symmetry-image builder given", 0, 0);
    // Unlike restore_lsh, which puts saved indices back, this calls the builder again, after the
    // old tables have been published.
    sympairs(0);
}

} // namespace zam
