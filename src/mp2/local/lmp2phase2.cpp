// Phase 2 of local MP2 (see lmp2phase2.hpp).
#include "mp2/local/lmp2phase2.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "jobfiles/neighbours.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2misc.hpp"
#include "mp2/local/lmp2redun.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2sym.hpp"
#include "mp2/local/lmp2weak.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// Linear-dependence threshold handed to domredun for the strong domains and to domsweep for the
// weak ones, so both are reduced by the same measure.
constexpr double thr_lin = 1.0e-7;

// Views the storage of a named matrix without copying; writing through the span changes the
// matrix. The count must match the storage form: n * n for a full matrix, n for a diagonal one
// such as `unit`.
std::span<double> named(std::string_view name, i64 count)
{
    return work_span(matinfo(name).address, count);
}

// Called before a record is read by name. A position of 0 means the record is not yet known, and
// the tape is then scanned.
void know_record(i64 tape, std::string_view name)
{
    i64 where = tape, position = 0;
    tapefind(where, name, position);
    if (position == 0)
        tapescan(tape, 0);
}

// C (m x n) = A^T (k x m)^T B (k x n) or A B, through BLAS.
void gemm(char ta, i64 m, i64 n, i64 k, const double* a, i64 lda, const double* b, i64 ldb, double* c)
{
    // The factor 0.0 makes the product overwrite c, so nothing is accumulated from earlier calls.
    // The leading dimension of c is m.
    la::dgemm(ta, 'N', la::Int(m), la::Int(n), la::Int(k), 1.0, a, la::Int(lda), b, la::Int(ldb), 0.0, c,
              la::Int(m));
}

// P^T X P for X over the row list (nr) and P = proj(rows, final list) (nr x n).
std::vector<double> project(std::span<const std::int16_t> rows, i64 nr, std::span<const std::int16_t> fin, i64 n,
                            i64 ncf)
{
    // X is cut to the row list on both sides, while the columns of P run over the final list. The
    // two lists may differ: a function dropped from the final domain still contributes as a row of
    // P, so the rows must be the domain as it stood before any reduction.
    const std::span<const double> xmat = named("xmat", ncf * ncf);
    const std::span<const double> proj = named("proj", ncf * ncf);
    std::vector<double> xloc(static_cast<std::size_t>(nr * nr)), pfi(static_cast<std::size_t>(nr * n)), pki(static_cast<std::size_t>(nr * n)),
        rkc(std::size_t(n * n));
    for (i64 b = 0; b < nr; ++b)
        for (i64 a = 0; a < nr; ++a)
            xloc[std::size_t(b * nr + a)] = xmat[std::size_t((rows[std::size_t(b)] - 1) * ncf + rows[std::size_t(a)] - 1)];
    for (i64 b = 0; b < n; ++b)
        for (i64 a = 0; a < nr; ++a)
            pfi[std::size_t(b * nr + a)] = proj[std::size_t((fin[std::size_t(b)] - 1) * ncf + rows[std::size_t(a)] - 1)];
    // X P is formed first (nr x n), then P^T is applied from the left (n x n). This costs two
    // products instead of a sum over four indices.
    gemm('N', nr, n, nr, xloc.data(), nr, pfi.data(), nr, pki.data());
    gemm('T', n, n, nr, pfi.data(), nr, pki.data(), nr, rkc.data());
    return rkc;
}

// The sub-matrix of X over a list (the unprojected operator).
std::vector<double> plain(std::span<const std::int16_t> list, i64 n, i64 ncf)
{
    // Serves the unprojected formalism, where rows and columns come from the same list and no
    // projector is applied.
    const std::span<const double> xmat = named("xmat", ncf * ncf);
    std::vector<double> x(static_cast<std::size_t>(n * n));
    for (i64 c = 0; c < n; ++c)
        for (i64 a = 0; a < n; ++a)
            x[std::size_t(c * n + a)] = xmat[std::size_t((list[std::size_t(c)] - 1) * ncf + list[std::size_t(a)] - 1)];
    return x;
}

// Positions in `saved` (increasing) of the functions of `kept` (a
// subsequence of it).
std::vector<i64> positions(std::span<const std::int16_t> saved, i64 ns, std::span<const std::int16_t> kept, i64 nk)
{
    // One forward pass over both lists, which works because they share the same order. Saved {2,
    // 5, 7, 9} and kept {5, 9} give the 0-based positions {1, 3}. The loop stops once nk functions
    // are found, so kept is not read past its end. A function missing from saved, or out of order,
    // leaves the map short and ends the run.
    std::vector<i64> map;
    map.reserve(std::size_t(nk));
    for (i64 h = 0; h < ns && i64(map.size()) < nk; ++h)
        if (saved[std::size_t(h)] == kept[std::size_t(map.size())])
            map.push_back(h);
    if (i64(map.size()) != nk)
        fatalerr(1, "phase2", "domain is not part of the one it came from", nk, ns);
    return map;
}

// ld is the leading dimension of the source, the dimension before the reduction. With map {1, 3}
// and ld = 4, element (0, 1) of the result comes from offset 3 * 4 + 1 = 13. The result is a
// separate buffer, so the caller may copy it back over the source.
std::vector<double> compact(std::span<const double> k, i64 ld, const std::vector<i64>& map)
{
    const auto n = i64(map.size());
    std::vector<double> out(static_cast<std::size_t>(n * n));
    for (i64 b = 0; b < n; ++b)
        for (i64 a = 0; a < n; ++a)
            out[std::size_t(b * n + a)] = k[std::size_t(map[std::size_t(b)] * ld + map[std::size_t(a)])];
    return out;
}

// X of the pair whose bin is b, from its bin records.
void read_pair(const Lmp2Run& run, i64 b, std::span<std::int32_t> buffer)
{
    // The target is the single shared matrix `xmat`, which project and plain read afterwards. A
    // pair must therefore be projected or copied out before the next one is read.
    const BinSort& sort = run.bins;
    readbin(run.ncf, std::int32_t(b), sort.unit0, sort.recbin, sort.length / 2, run.opt.thresh, buffer,
            named("xmat", run.ncf * run.ncf), sort.per_file, sort.recwords);
}

} // namespace

ShellRanges shell_ranges(i64 ncs)
{
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    ShellRanges r(static_cast<std::size_t>(ncs));
    // Ranges are 1-based and inclusive. Entry 11 holds the number before the first function, hence
    // the + 1: entries 5 and 8 give {6, 8}.
    for (i64 s = 1; s <= ncs; ++s)
        r[std::size_t(s - 1)] = {i64(inx.get(s, 11)) + 1, i64(inx.get(s, 10))};
    return r;
}

// Drops functions whose column of the projected diagonal operator is negligible, but only in whole
// shells. On return n, list and rkc describe the shortened domain, with the matrix packed n x n at
// the front of rkc. The list should consist of complete shells, because a shell with one kept
// function comes back complete.
void writek3(std::span<double> rkc, i64& n, std::span<std::int16_t> list, double thr3, const ShellRanges& shells,
             i64 ncf, std::int32_t iprint, i64 i)
{
    // Step 1: only |x| > thr3 keeps a column.
    std::vector<i64> negligible;
    // A column is kept at its first element above thr3 in magnitude; an element equal to thr3 does
    // not keep it.
    for (i64 g = 0; g < n; ++g) {
        bool keep = false;
        for (i64 l = 0; l < n && !keep; ++l)
            keep = std::abs(rkc[std::size_t(g * n + l)]) > thr3;
        if (!keep)
            negligible.push_back(g);
    }
    const auto m = i64(negligible.size());
    if (m == 0)
        return;
    // Steps 2 and 3.
    const std::vector<std::int16_t> saved(list.begin(), list.begin() + n);
    // Indexed by the 1-based function number, hence ncf + 1 entries with entry 0 unused.
    std::vector<char> flag(std::size_t(ncf + 1), 0);
    for (i64 a = 0, d = 0; a < n; ++a) {
        if (d < m && negligible[std::size_t(d)] == a) {
            ++d;
            continue;
        }
        flag[std::size_t(saved[std::size_t(a)])] = 1;
    }
    // A domain with no significant column left ends the run here, before the list is rewritten.
    if (n - m < 1)
        fatalerr(1, "writek3", "dim zero", n - m, i);
    // Step 4: a shell goes only when all its functions are negligible.
    for (const auto& [first, last] : shells)
        if (std::any_of(flag.begin() + first, flag.begin() + last + 1, [](char f) { return f != 0; }))
            std::fill(flag.begin() + first, flag.begin() + last + 1, char(1));
    // Reading the flags in ascending order leaves the list sorted, which positions and the
    // inclusion test in reduce_strong depend on. With shells 1-3 and 4-6 and functions 2, 4, 5 and
    // 6 negligible, the new list is 1, 2, 3.
    i64 count = 0;
    for (i64 f = 1; f <= ncf; ++f)
        if (flag[std::size_t(f)] != 0)
            list[std::size_t(count++)] = std::int16_t(f);
    // Step 5.
    if (count != n) {
        // Needed only when the size changed. If the shell rule brought back all the negligible
        // functions, rkc already fits the list.
        const std::vector<i64> map = positions(saved, n, list, count);
        const std::vector<double> k = compact(rkc, n, map);
        std::copy(k.begin(), k.end(), rkc.begin());
        if (iprint >= 3)
            say(igetival("iout"), "new local dimension for :", i, " - ", m, count);
        n = count;
    }
}

// Removes redundant functions from a domain in place. ident is the orbital number for a diagonal
// pair and minus the pair number for an off-diagonal one.
void reduce_strong(const Lmp2Run& run, i64& n, std::span<std::int16_t> list, i64 ident, Phase2Counters& counters)
{
    // Set when the job has no symmetry; it hides the function of the same name in this scope.
    const bool plain = run.nsym == 0;
    if (plain && !counters.whole.empty() &&
        std::includes(list.begin(), list.begin() + n, counters.whole.begin(), counters.whole.end())) {
        // The stored set already spans the virtual space, so a domain containing it can span no
        // more and is replaced by it without a diagonalisation. The inclusion test needs both
        // lists in ascending order.
        n = i64(counters.whole.size());
        std::copy(counters.whole.begin(), counters.whole.end(), list.begin());
        return;
    }
    // The projected functions span the virtual space and no more.
    domredun(n, list, run.ncf, thr_lin, ident, run.opt.iprint, counters.ndiag, counters.tdiag, {}, &counters.domains,
             run.ncf - run.nocc);
    // Remembers the first reduced domain that reaches the full virtual dimension, for example 90
    // functions with ncf = 100 and nocc = 10. Later calls, for pair domains too, reuse it, so the
    // outcome depends on the order in which domains arrive.
    if (plain && counters.whole.empty() && n == run.ncf - run.nocc)
        counters.whole.assign(list.begin(), list.begin() + n);
}

// Projects the operator of diagonal pair i, truncates and reduces the orbital's domain, and writes
// the matrix over what remains. It changes ldom and nldom, which phase2 later merges into the pair
// domains, and expects `xmat` to hold this pair.
void projkii(Lmp2Run& run, i64 i, const ShellRanges& shells, Phase2Counters& counters, KijCursor& cursor)
{
    const i64 ncf = run.ncf;
    const std::span<std::int16_t> list(run.ldom.data() + (i - 1) * ncf, std::size_t(ncf));
    i64 n = run.nldom[std::size_t(i - 1)];
    // Steps 1 to 4.
    const double c0 = cputime();
    std::vector<double> rkc = project(list, n, list, n, ncf);
    counters.tproj += cputime() - c0;
    // Step 5.
    writek3(rkc, n, list, run.opt.trunc_projected, shells, ncf, run.opt.iprint, i);
    run.nldom[std::size_t(i - 1)] = std::int16_t(n);
    // Steps 6 and 7.
    if (run.opt.remove_redundant) {
        // reduce_strong overwrites the list in place, so the earlier one is kept to locate the
        // surviving rows and columns in rkc.
        const std::vector<std::int16_t> saved(list.begin(), list.begin() + n);
        const i64 before = n;
        // Where this entry is below 1 the domain is not reduced here; list and saved then agree
        // and the compaction below copies the matrix unchanged.
        if (run.symorb[std::size_t(2 * (i - 1))] >= 1)
            reduce_strong(run, n, list, i, counters);
        run.nldom[std::size_t(i - 1)] = std::int16_t(n);
        // No second projection is needed: dropping columns of P only removes the matching rows and
        // columns of P^T X P. The leading dimension is the one left by writek3.
        const std::vector<double> kij = compact(rkc, before, positions(saved, before, list, n));
        kij_write(cursor, strong_charge(n), kij);
    } else {
        // rkc keeps its allocated length after a truncation, so only the leading n * n elements
        // are written.
        kij_write(cursor, strong_charge(n), std::span<const double>(rkc.data(), std::size_t(n * n)));
    }
}

// c is the 1-based number among the off-diagonal strong pairs. `rows` is the pair domain as it was
// before phase2 rebuilt it, and the columns come from the final one; the lists themselves are not
// changed here.
void projkij(Lmp2Run& run, i64 c, std::span<const std::int16_t> rows, Phase2Counters& counters, KijCursor& cursor)
{
    const i64 ncf = run.ncf;
    const i64 n = run.npdom[std::size_t(c - 1)];
    const std::span<const std::int16_t> fin(run.pdom.data() + (c - 1) * ncf, std::size_t(ncf));
    const double c0 = cputime();
    const std::vector<double> rkc = project(rows, i64(rows.size()), fin, n, ncf);
    counters.tproj += cputime() - c0;
    kij_write(cursor, strong_charge(n), rkc);
}

// Handles the diagonal pairs first, since their truncated orbital domains determine the pair
// domains. The unions are then built, reduced and passed through symmetry before the off-diagonal
// pairs are projected. The records thus follow the order diagonal pairs, then off-diagonal pairs,
// with pairs lacking a bin left out.
void phase2(Lmp2Run& run, Phase2Counters& counters, KijCursor& cursor)
{
    const int iout = igetival("iout");
    const i64 n = run.ncf, m = run.nval, nnd = run.pairs.nnd;
    const bool unprojected = run.opt.redu;
    // The unprojected formalism keeps its domains as given, even when the removal of redundant
    // functions is switched on.
    const bool reduce = !unprojected && run.opt.remove_redundant;
    const ShellRanges shells = shell_ranges(run.ncs);
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(run.bins.length));
    // Step 1.
    if (run.opt.iprint >= 3) {
        say(iout, "******Local Domains after checking******");
        say(iout, "Thresholds = ", run.opt.trunc_projected, thr_lin);
    }
    const auto strong = [&](i64 i, i64 j) { return run.notstrong[std::size_t((j - 1) * m + i - 1)] == 0; };
    const auto write_plain = [&](std::span<const std::int16_t> list, i64 size) {
        kij_write(cursor, strong_charge(size), plain(list, size, n));
    };
    // Step 3.
    for (i64 i = 1, k = 0; i <= m; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (!strong(i, j))
                continue;
            // Counted before the tests below, so k stays in step with the strong pair numbers of
            // plist even for skipped pairs.
            ++k;
            const i64 b = run.pairbin[std::size_t(k - 1)];
            // Off-diagonal pairs wait for step 9. A bin number below 1 means there is nothing to
            // read, and no record is written for that pair.
            if (j != i || b < 1)
                continue;
            read_pair(run, b, buffer);
            if (unprojected)
                write_plain(std::span<const std::int16_t>(run.ldom.data() + (i - 1) * n, std::size_t(n)),
                            run.nldom[std::size_t(i - 1)]);
            else
                projkii(run, i, shells, counters, cursor);
        }
    // Step 4.
    if (run.nsym >= 1)
        symdom(run.symorb, run.symfunpr, run.ldom, run.nldom, m, n, run.opt.iprint);
    // Step 5.
    say(iout, "Diagonal pairs:");
    // At this point the counters cover the diagonal pairs alone; step 8 adds to the same ones.
    // Division by 60 gives minutes.
    say(iout, counters.ndiag, counters.tdiag / 60.0);
    // Step 6.
    const std::vector<std::int16_t> saved(run.pdom), nsaved(run.npdom);
    // Step 7: unions of the final orbital domains.
    {
        // One column of flags per orbital. Scanning two columns together yields a sorted union
        // without duplicates: {1, 4} and {2, 4} become {1, 2, 4}.
        std::vector<char> flags(std::size_t(n * m), 0);
        for (i64 i = 1; i <= m; ++i)
            for (i64 a = 0; a < run.nldom[std::size_t(i - 1)]; ++a)
                flags[std::size_t((i - 1) * n + run.ldom[std::size_t((i - 1) * n + a)] - 1)] = 1;
        i64 c = 0;
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j < i; ++j) {
                if (!strong(i, j))
                    continue;
                // c numbers the strong pairs with j < i and selects the column of pdom. The same
                // count must be repeated in steps 8 and 9 for the columns to match.
                ++c;
                std::int16_t* col = run.pdom.data() + (c - 1) * n;
                i64 size = 0;
                for (i64 mu = 1; mu <= n; ++mu)
                    if (flags[std::size_t((i - 1) * n + mu - 1)] != 0 || flags[std::size_t((j - 1) * n + mu - 1)] != 0)
                        col[size++] = std::int16_t(mu);
                run.npdom[std::size_t(c - 1)] = std::int16_t(size);
            }
    }
    // Step 8.
    if (reduce)
        for (i64 i = 1, k = 0, c = 0; i <= m; ++i)
            for (i64 j = 1; j <= i; ++j) {
                if (!strong(i, j))
                    continue;
                // k counts all strong pairs and indexes pairbin, c only the off-diagonal ones.
                // With three orbitals and all pairs strong, pair (3, 1) has k = 4 and c = 2.
                ++k;
                if (j == i)
                    continue;
                ++c;
                // A pair without a bin keeps its unreduced union in this loop.
                if (run.pairbin[std::size_t(k - 1)] < 1)
                    continue;
                i64 size = run.npdom[std::size_t(c - 1)];
                reduce_strong(run, size, std::span<std::int16_t>(run.pdom.data() + (c - 1) * n, std::size_t(n)), -c,
                              counters);
                run.npdom[std::size_t(c - 1)] = std::int16_t(size);
            }
    // Comes after the reduction and before any off-diagonal record is written, because the record
    // sizes follow from the final npdom.
    if (run.nsym >= 1 && nnd > 0)
        pdomsym(run.pairsym, run.pdom, run.npdom, m, n, run.notstrong, run.odcol);
    // Step 9.
    for (i64 i = 1, k = 0, c = 0; i <= m; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (!strong(i, j))
                continue;
            ++k;
            if (j == i)
                continue;
            ++c;
            const i64 b = run.pairbin[std::size_t(k - 1)];
            if (b < 1)
                continue;
            // All pair domains are final by now; only the operators are still to be read and
            // projected.
            read_pair(run, b, buffer);
            const std::span<const std::int16_t> col(run.pdom.data() + (c - 1) * n, std::size_t(n));
            if (unprojected)
                write_plain(col, run.npdom[std::size_t(c - 1)]);
            else
                projkij(run, c,
                        std::span<const std::int16_t>(saved.data() + (c - 1) * n, std::size_t(nsaved[std::size_t(c - 1)])),
                        counters, cursor);
        }
    // Step 10.
    say(iout, "Projection: ", counters.tproj / 60.0);
}

// Prepares the matrices that the later steps look up by name (`floc`, `proj`, `ovl`, `fck`), then
// runs phase2 over the bin files. `xmat` and `occu` must exist on entry, and the bins must have
// been sorted.
void lmp2projection(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const i64 n = run.ncf, m = run.nval;
    // Step 1.
    const double c0 = cputime(), w0 = walltime();
    // Step 2: floc before the projection, the same in both formalisms.
    matdef("dnmt", "s", n, n);
    matdef("ovls", "s", n, n);
    know_record(1, "s matrix");
    matread("ovls", 1, "s matrix");
    matdef("fcks", "s", n, n);
    know_record(4, "fock_rhf");
    matread("fcks", 4, "fock_rhf");
    {
        // floc = C^T F C with C the matrix `occu`. F is overwritten by its projected form in step
        // 4, so this has to happen earlier.
        matdef("flo1", "r", n, m);
        matmmult("fcks", "occu", "flo1");
        matmmul2("occu", "flo1", "floc", 't', 'n', 'n');
        matrem("flo1");
    }
    know_record(4, "den0_rhf");
    matread("dnmt", 4, "den0_rhf");
    // The projector in both formalisms: the unprojected iterations keep
    // their amplitude increments in the virtual space with it.
    matdef("unit", "d", n, n);
    std::ranges::fill(named("unit", n), 1.0);
    // Builds P = 1 - DS/2 in three steps: DS, its scaling by -1/2, and the added unit matrix. For
    // a closed shell D = 2 C C^T, so P C = C - C (C^T S C) = 0 and the occupied orbitals are
    // removed.
    matmmult("dnmt", "ovls", "proj");
    matscal("proj", -0.5);
    matadd("unit", "proj");
    matrem("unit");
    if (run.opt.redu) {
        // Step 3.
        matdef("tttt", "q", n, n);
        // sds becomes S D S, formed through D S.
        matmmult("dnmt", "ovls", "tttt");
        matmmult("ovls", "tttt", "sds");
        matrem("tttt");
    } else {
        // Step 4.
        matsimtr("ovls", "proj", "ovls");
        matsimtr("fcks", "proj", "fcks");
    }
    // Step 5.
    matcopy("ovls", "ovl");
    matcopy("fcks", "fck");
    matrem("fcks");
    matrem("ovls");
    matrem("dnmt");
    // Step 6: the `.kij` files follow the bin files; each is opened when the
    // cursor first reaches it, so that no record goes to a unit never opened.
    Lmp2Handover& h = run.handover;
    // `.kij` file f gets unit kbase + f. With unit0 = 40 and three bin files, kbase is 42 and the
    // first `.kij` file uses unit 43.
    h.kbase = run.bins.unit0 + int(bin_files().paths.size()) - 1;
    kij_begin(h.kbase);
    say(iout, run.bins.nkij, h.kbase + 1);
    // Step 7.
    Phase2Counters counters;
    h.written.file = 1; // the limit stays as set (268,300,000 doubles)
    h.written.used = 0.0;
    // The cursor lives in the handover, so lmp2handover can append the weak records where the
    // strong ones stop.
    phase2(run, counters, h.written);
    // Step 8.
    h.nkij = h.written.file;
    // The cursor's file number is the last file reached, which equals the count because numbering
    // starts at 1.
    h.ndiag = counters.ndiag;
    h.tdiag = counters.tdiag;
    // Step 9.
    say(iout, "Number of files used for Kij-operators: ", h.nkij);
    say(iout, counters.ndiag, " diagonalizations for ", counters.tdiag / 60.0, " min.");
    // Step 10.
    bin_remove();
    // Step 11.
    h.cpu_projection_end = cputime();
    // These end times also serve as the start of the interval that lmp2handover reports for the
    // iterations.
    h.wall_projection_end = walltime();
    if (run.opt.iprint >= 2) {
        say(iout, " Projection of Internal Exchange Operators: ");
        say(iout, "Removal of redundant basis functions:");
        io::writef(iout, "(1X,'CPU-time  ',F10.2,' minutes elapsed time',F10.2,' minutes')",
                   (h.cpu_projection_end - c0) / 60.0, (h.wall_projection_end - w0) / 60.0);
    }
    // Step 12.
    say(iout, "Total CPU and elapsed time through sort and projection");
    io::writef(iout, "(' CPU time :',F10.2,'min. Elapsed time:',F10.2,'min.')", (cputime() - run.cpu_start) / 60.0,
               (walltime() - run.wall_start) / 60.0);
}

// Carries the run from the projected operators to the end of the iterations. It relies on
// lmp2projection having set the write cursor, the file base and the named matrices.
void lmp2handover(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const i64 n = run.ncf, m = run.nval;
    Lmp2Handover& h = run.handover;
    // Step 2 (before the `.orb` files: the weak records may open further
    // `.kij` files, and the `.orb` files go after the last of them).
    h.weak = run.weak && run.pairs.nweak >= 1;
    // Skipped when weak pairs are switched off or none was found; the weak domain arrays are then
    // not set up here.
    if (h.weak) {
        const double c0 = cputime();
        h.wdom.assign(std::size_t(n * m), 0);
        h.nwdom.assign(std::size_t(m), 0);
        {
            const InxTable inx(i4view(igetival("ictr"), inx_words * run.ncs));
            WeakBasis basis;
            basis.na = igetival("na");
            for (i64 s = 1; s <= run.ncs; ++s) {
                basis.shell_atom.push_back(inx.get(s, 2));
                basis.shells.emplace_back(i64(inx.get(s, 11)) + 1, i64(inx.get(s, 10)));
            }
            know_record(1, "s matrix");
            // weakdom is given the plain overlap, read afresh from tape as a packed triangle,
            // because `ovl` may already be projected.
            std::vector<double> packed(static_cast<std::size_t>(n * (n + 1) / 2));
            rea(packed, i64(packed.size()), 1, "s matrix");
            std::vector<double> ovl(static_cast<std::size_t>(n * n));
            // Unpacks the triangle into both halves of the square matrix: element (3, 1) comes
            // from packed position 3 and also fills (1, 3).
            for (i64 i = 1; i <= n; ++i)
                for (i64 j = 1; j <= i; ++j)
                    ovl[std::size_t((j - 1) * n + i - 1)] = ovl[std::size_t((i - 1) * n + j - 1)] =
                        packed[std::size_t(i * (i - 1) / 2 + j - 1)];
            weakdom(basis, n, m, named("occu", n * m), ovl, h.wdom, h.nwdom, run.opt.iprint);
        }
        // The weak pairs work over projected functions in both formalisms
        // (see lmp2iter.cpp); in the unprojected one `ovl` is the plain
        // overlap, whose domain blocks know nothing of the occupied space.
        std::vector<double> pao_overlap;
        // Left empty in the projected formalism, where `ovl` is already the overlap of the
        // projected functions.
        if (run.opt.redu)
            pao_overlap = pao_matrix(named("ovl", n * n), named("proj", n * n), n);
        domsweep(n, m, run.opt.iprint, h.wdom, h.nwdom, thr_lin, h.ndiag, h.tdiag, pao_overlap);
        weakstart(run, h.wdom, h.nwdom, h.written);
        say(iout, "time weak pairs: ", (cputime() - c0) / 60.0);
    }
    // Set again because weakstart may have moved the cursor into further files since
    // lmp2projection stored the count.
    h.nkij = std::max<i64>(h.written.file, 1);
    kij_open_through(h.nkij);
    // Step 1: one `.orb` file per `.kij` file in use.
    orb_open(h.nkij);
    // Read only after orb_open, once the `.orb` files have their place behind the `.kij` files.
    h.obase = kij_files().obase;
    say(iout, "orbitals", h.nkij, h.obase + 1);
    // Step 3.
    matdef("dsijx", "q", m, m);
    // The tape holds the triangle written by plist, so it is read into a symmetric matrix and
    // copied to the square `dsijx`. Its diagonal is 0, as is the entry of a pair with coincident
    // centroids.
    matdef("dsijs", "s", m, m);
    know_record(4, "Rijinv");
    matread("dsijs", 4, "Rijinv");
    matcopy("dsijs", "dsijx");
    matrem("dsijs");
    // Step 4.
    const i64 nbins = run.unique.munik;
    // Both arrays are sized and cleared before mp2iter is called with the run.
    h.nbins_a.assign(std::size_t(nbins), 0);
    h.nbins_b.assign(std::size_t(nbins), 0);
    lmp2_steps().mp2iter(run);
    // Step 5.
    io::writef(iout, "(A)", " MP2-iterations:");
    // The interval starts at the end of the projection, so it includes the weak pair setup as well
    // as the iterations. The `.kij` files are removed only after mp2iter has returned.
    io::writef(iout, "(1X,'CPU-time  ',F10.2,' minutes elapsed time',F10.2,' minutes')",
               (cputime() - h.cpu_projection_end) / 60.0, (walltime() - h.wall_projection_end) / 60.0);
    // Step 6.
    kij_remove();
}

} // namespace zam
