// Small routines of the local MP2 set-up (see lmp2misc.hpp).
#include "mp2/local/lmp2misc.hpp"
#include "mp2/local/lmp2files.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// Finds the positions, from 0, of the smaller list within the larger in one forward pass, which
// requires both to have the same order. Large {2, 5, 7, 9} and small {5, 9} give {1, 3}.
std::vector<i64> subsequence(std::span<const std::int16_t> large, i64 nl, std::span<const std::int16_t> small, i64 ns)
{
    std::vector<i64> pos;
    for (i64 h = 0; h < nl && i64(pos.size()) < ns; ++h)
        if (large[std::size_t(h)] == small[std::size_t(pos.size())])
            pos.push_back(h);
    // A function that is absent or out of order holds up the match for the rest, so the count
    // falls short and the run stops instead of gathering wrong elements.
    if (i64(pos.size()) != ns)
        fatalerr(1, "kshrink", "domain is not part of the larger one", ns, nl);
    return pos;
}

// The same positions pick rows and columns, giving a square block of leading dimension n out of a
// matrix of leading dimension ld.
std::vector<double> gather(std::span<const double> k, i64 ld, const std::vector<i64>& pos)
{
    const auto n = i64(pos.size());
    std::vector<double> out(static_cast<std::size_t>(n * n));
    for (i64 t = 0; t < n; ++t)
        for (i64 r = 0; r < n; ++r)
            out[std::size_t(t * n + r)] = k[std::size_t(pos[std::size_t(t)] * ld + pos[std::size_t(r)])];
    return out;
}

} // namespace

// Rebuilds one n x n matrix from its scattered bin records: the key list is searched for the
// wanted key, and the matching records are read by direct access and unpacked into the target.
void readbin(i64 n, std::int32_t key, int u0, std::span<const std::int32_t> keys, i64 nbin, double scale,
             std::span<std::int32_t> buffer, std::span<double> target, i64 per_file, std::span<const std::int32_t> used)
{
    // Elements without an entry in the bins must read as zero, whatever the target held before.
    std::fill_n(target.begin(), n * n, 0.0);
    if (!used.empty() && used.size() != keys.size())
        fatalerr(1, "readbin", "record lengths do not match the records", i64(used.size()), i64(keys.size()));
    // The whole key list is scanned, so the records of one key may lie anywhere and in several
    // files. Their number r, from 1, fixes both the unit and the place in it.
    for (i64 r = 1; r <= i64(keys.size()); ++r) {
        if (keys[std::size_t(r - 1)] != key)
            continue;
        // The words past those in use are zeros: the first of them would
        // end the record.
        const i64 words = used.empty() ? 2 * nbin : std::clamp<i64>(used[std::size_t(r - 1)], 0, 2 * nbin) / 2 * 2;
        // An entry is two words, so a length in use is cut to an even number (7 becomes 6) and
        // kept within the bin's 2 * nbin. The buffer must hold that many words.
        const std::span<std::int32_t> record = buffer.first(std::size_t(words));
        const int unit = u0 + int((r - 1) / per_file);
        // Record numbers restart in each file: with per_file = 1000, r = 2001 is record 1 on unit
        // u0 + 2.
        if (!io::read_direct(unit, (r - 1) % per_file + 1, std::as_writable_bytes(record)))
            fatalerr(1, "readbin", "bin record missing", r, key);
        for (i64 e = 0; e < words / 2; ++e) {
            // Word 2e holds the value and word 2e + 1 the label; a zero label marks the end of the
            // entries in a record.
            std::int32_t w = record[std::size_t(2 * e + 1)];
            if (w == 0)
                break;
            double value = record[std::size_t(2 * e)];
            // The wide test comes before the sign test, so a negative label ends the record only
            // if it does not announce a wide value.
            if (is_wide_entry(w)) {
                // The rest of the value in the next entry, of the same labels.
                ++e;
                // The second half must exist within the words read and carry the matching label;
                // otherwise an unrelated entry would be joined to the value.
                if (e >= words / 2 || record[std::size_t(2 * e + 1)] != wide_entry_label(w))
                    fatalerr(1, "readbin", "wide value without its second entry", e, key);
                // e has already moved to the second entry, so the halves are the value words of
                // entries e - 1 and e. The loop's own increment then steps past both.
                value = double(wide_entry_value(record[std::size_t(2 * e - 2)], record[std::size_t(2 * e)]));
                w = wide_entry_label(w);
            } else if (w < 0) {
                break;
            }
            // The label packs two 16-bit function numbers, the row in the low half and the column
            // in the high half: 0x00030005 is row 5, column 3.
            const i64 mu = std::int16_t(std::uint32_t(w) & 0xffffu);
            const i64 lam = std::int16_t(std::uint32_t(w) >> 16);
            // The indices are checked before the store, since a damaged label would otherwise
            // write outside the matrix.
            if (mu < 1 || mu > n || lam < 1 || lam > n)
                fatalerr(1, "readbin", "wrong index", mu < 1 || mu > n ? mu : lam, n);
            // Values are assigned, not added, so a later entry for the same element replaces the
            // earlier one. Row 5, column 3 with n = 10 goes to index 24.
            target[std::size_t((lam - 1) * n + mu - 1)] = value * scale;
        }
    }
}

// Extends a selection to whole shells: one flag equal to 1 sets the entire shell, and a shell
// without one is left alone. Ranges are inclusive and count from 1, so shell (4, 6) covers indices
// 3 to 5.
void shellfill(std::span<std::int16_t> flags, const ShellRanges& shells)
{
    for (const auto& [first, last] : shells)
        if (std::any_of(flags.begin() + first - 1, flags.begin() + last, [](std::int16_t f) { return f == 1; }))
            std::fill(flags.begin() + first - 1, flags.begin() + last, std::int16_t(1));
}

// Completes a domain to whole shells. The result is ascending and free of duplicates, and n may
// grow, so the list needs room for the added functions: {5} with shell (4, 6) becomes {4, 5, 6}.
// An empty list stays empty.
void domshell(std::span<std::int16_t> list, i64& n, i64 ncf, const ShellRanges& shells)
{
    std::vector<std::int16_t> flags(std::size_t(ncf), 0);
    for (i64 a = 0; a < n; ++a)
        flags[std::size_t(list[std::size_t(a)] - 1)] = 1;
    shellfill(flags, shells);
    // The list can be rewritten in place because its old contents now live in the flags.
    n = 0;
    for (i64 f = 1; f <= ncf; ++f)
        if (flags[std::size_t(f - 1)] != 0)
            list[std::size_t(n++)] = std::int16_t(f);
}

// Cuts a pair matrix down to a smaller domain in its own storage. Afterwards k has leading
// dimension ns, and pos gives the kept positions, from 0, within the larger domain.
void kshrink(i64 ns, std::span<const std::int16_t> small, i64 nl, std::span<const std::int16_t> large,
             std::span<double> k, std::vector<i64>& pos)
{
    pos = subsequence(large, nl, small, ns);
    // The block is gathered into a separate array first; the compacted elements would otherwise
    // overwrite ones still to be read.
    const std::vector<double> kij = gather(k, nl, pos);
    std::copy(kij.begin(), kij.end(), k.begin());
}

void kshrinkw(i64 ns, std::span<const std::int16_t> small, i64 nl, std::span<const std::int16_t> large,
              std::span<const double> k, KijCursor& cursor)
{
    // The charge uses the reduced dimension, which is the one a reader must use to stay on the
    // same file.
    kij_write(cursor, strong_charge(ns), gather(k, nl, subsequence(large, nl, small, ns)));
}

// Writes a pair operator over a domain of g functions that need not be part of the m functions it
// was built on: it is spread over the full basis and then gathered.
void kfullw(i64 ncf, std::span<const i64> pos, i64 g, i64 m, std::span<const std::int16_t> scatter,
            std::span<const double> k, KijCursor& cursor)
{
    std::vector<double> full(std::size_t(ncf * ncf), 0.0);
    for (i64 t = 0; t < m; ++t)
        for (i64 j = 0; j < m; ++j)
            full[std::size_t((scatter[std::size_t(t)] - 1) * ncf + scatter[std::size_t(j)] - 1)] +=
                k[std::size_t(t * m + j)];
    std::vector<double> kij(static_cast<std::size_t>(g * g));
    for (i64 t = 0; t < g; ++t)
        for (i64 r = 0; r < g; ++r)
            kij[std::size_t(t * g + r)] = full[std::size_t(pos[std::size_t(t)] * ncf + pos[std::size_t(r)])];
    kij_write(cursor, strong_charge(g), kij);
}

// Drops functions whose exchange elements are negligible, restores whole shells and repacks the
// matrix. n and list are updated, and the return value is the number dropped before the shells
// were completed.
i64 kreduce(std::span<const double> k, std::span<double> out, i64 ncf, i64& n, std::span<std::int16_t> list, i64 pair,
            std::int32_t iprint, double thr, const ShellRanges& shells)
{
    // The operator is spread over the full basis while the list still matches k. Functions that
    // shell completion brings in later find their elements here, or zeros if they were not in the
    // old domain.
    std::vector<double> full(std::size_t(ncf * ncf), 0.0);
    for (i64 t = 0; t < n; ++t)
        for (i64 j = 0; j < n; ++j)
            full[std::size_t((list[std::size_t(t)] - 1) * ncf + list[std::size_t(j)] - 1)] += k[std::size_t(t * n + j)];
    std::vector<i64> dropped;
    for (i64 t = 0; t < n; ++t) {
        bool keep = false;
        // One element of column t above thr in size keeps the function; a value equal to thr does
        // not. Only the column is examined, not the row.
        for (i64 r = 0; r < n && !keep; ++r)
            keep = std::abs(k[std::size_t(t * n + r)]) > thr;
        if (!keep)
            dropped.push_back(t);
    }
    i64 size = n;
    // Deleting from the back keeps the remaining positions valid. With {2, 4, 6, 8} and positions
    // 0 and 2 dropped, 6 goes first, then 2, leaving {4, 8}; from the front, the second deletion
    // would hit 8.
    for (auto d = dropped.rbegin(); d != dropped.rend(); ++d) {
        std::copy(list.begin() + *d + 1, list.begin() + size, list.begin() + *d);
        --size;
    }
    // A dropped function returns if another of its shell survived. For shell (1, 3) and list {1,
    // 2, 3} with 2 dropped, the size is 3 again while the return value is still 1.
    domshell(list, size, ncf, shells);
    for (i64 t = 0; t < size; ++t)
        for (i64 r = 0; r < size; ++r)
            out[std::size_t(t * size + r)] =
                full[std::size_t((list[std::size_t(t)] - 1) * ncf + list[std::size_t(r)] - 1)];
    // n still holds the old size here, which the comparison needs; it is replaced just below.
    if (size != n && iprint >= 3)
        say(igetival("iout"), "new local dimension for :", pair, " - ", i64(dropped.size()), size);
    n = size;
    return i64(dropped.size());
}

// Returns -1 when some symmetry operation takes orbital a to a higher number, else 0. The sign of
// the image is ignored, and the table has a stride of 7 per orbital however many operations are in
// use.
std::int32_t symhigher(std::int32_t nsym, i64 a, std::span<const std::int32_t> image)
{
    for (i64 ns = 1; ns <= nsym; ++ns)
        if (std::abs(image[std::size_t((a - 1) * 7 + ns - 1)]) > a)
            return -1;
    return 0;
}

std::int32_t pairkeep(std::int32_t nsym, i64 i, i64 j, std::span<const std::int32_t> image)
{
    // Without symmetry the pair is kept and nothing is printed.
    if (nsym == 0)
        return 0;
    bool neglected = false;
    for (i64 ns = 1; ns <= nsym && !neglected; ++ns) {
        const i64 li = std::abs(image[std::size_t((i - 1) * 7 + ns - 1)]);
        const i64 lj = std::abs(image[std::size_t((j - 1) * 7 + ns - 1)]);
        const i64 hi = std::max(li, lj), lo = std::min(li, lj);
        // A pair is neglected once an operation raises either orbital number, or gives an ordered
        // image pair that comes later in the triangle. For (5, 2), images 3 and 2 retain it, while
        // images 5 and 3 neglect it. The loop ends at the first such operation.
        neglected = li > i || lj > j || hi > i || (hi == i && lo > j);
    }
    say(igetival("iout"), neglected ? "pair neglected" : "pair retained", i, j);
    return neglected ? -1 : 0;
}

std::int32_t inlist(i64 value, std::span<const double> list, i64 n)
{
    // The list stores integers as doubles, and the conversion truncates, so 7.9 would match 7.
    for (i64 k = 0; k < n; ++k)
        if (i64(list[std::size_t(k)]) == value)
            return 1;
    return 0;
}

double getelem(i64 row, i64 col, std::span<const double> a, i64 lda)
{
    // Row and column count from 1: row 2, column 3 with lda 10 is a[21].
    return a[std::size_t((col - 1) * lda + row - 1)];
}

// Removes functions one at a time until the smallest eigenvalue of the domain's overlap reaches
// the threshold. On entry the list must be part1 followed by part2 with n = m1 + m2; the three
// lists and their sizes are shortened together.
void redund2(i64& n, std::span<std::int16_t> list, i64 ncf, double threshold, i64 tag, std::int32_t iprint,
             std::span<std::int16_t> part1, std::span<std::int16_t> part2, i64& m1, i64& m2)
{
    const std::span<const double> ovl = work_span(matinfo("ovl").address, ncf * ncf);
    i64 removed = 0;
    while (n >= 1) {
        // The packed matrix is built anew in each pass because the list has changed and dspevx
        // destroys its input. It holds the upper triangle column by column, as 'U' expects.
        std::vector<double> packed;
        packed.reserve(std::size_t(n * (n + 1) / 2));
        for (i64 b = 0; b < n; ++b)
            for (i64 a = 0; a <= b; ++a)
                packed.push_back(ovl[std::size_t((list[std::size_t(b)] - 1) * ncf + list[std::size_t(a)] - 1)]);
        std::vector<double> value(static_cast<std::size_t>(n)), vector(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(8 * n));
        std::vector<la::Int> iwork(static_cast<std::size_t>(5 * n)), ifail(static_cast<std::size_t>(n));
        la::Int found = 0;
        // Range 'I' with indices 1 to 1 asks for the lowest eigenpair alone, which is enough to
        // judge the domain and to choose what goes.
        const la::Int info = la::dspevx('V', 'I', 'U', la::Int(n), packed.data(), 0.0, 0.0, 1, 1,
                                        2.0 * la::dlamch('S'), &found, value.data(), vector.data(), la::Int(n),
                                        work.data(), iwork.data(), ifail.data());
        if (info != 0)
            fatalerr(1, "dspeVX", "diagonalization failed", info, tag);
        // An eigenvalue equal to the threshold is accepted. If it is never reached, the loop ends
        // with an empty domain.
        if (threshold <= value[0])
            break;
        // The largest component, the later position on a tie (components
        // within 1e-10 relative count as equal, so that twins lose the later
        // copy whatever the last bits of the solver).
        i64 k = 0;
        for (i64 a = 1; a < n; ++a)
            if (std::abs(vector[std::size_t(a)]) >= std::abs(vector[std::size_t(k)]) * (1.0 - 1.0e-10))
                k = a;
        ++removed;
        std::copy(list.begin() + k + 1, list.begin() + n, list.begin() + k);
        --n;
        // The position in the joint list decides which part loses the function: with m1 = 3,
        // position 3 is the first entry of part2. m1 must still have its old value when that
        // offset is formed.
        if (k < m1) {
            std::copy(part1.begin() + k + 1, part1.begin() + m1, part1.begin() + k);
            --m1;
        } else {
            std::copy(part2.begin() + (k - m1) + 1, part2.begin() + m2, part2.begin() + (k - m1));
            --m2;
        }
    }
    if (iprint >= 3) {
        const int iout = igetival("iout");
        say(iout, removed, " functions removed from domain for ", tag);
        say(iout, "Dimension: ", n);
        std::vector<io::FmtValue> items{io::FmtValue("AOs: ")};
        for (i64 a = 0; a < n; ++a)
            items.emplace_back(int(list[std::size_t(a)]));
        io::write_line(iout, io::list_directed(items));
    }
}

// Builds the joint domain of each weak pair, marked by a zero in sn, as one column of maxdim rows:
// the functions of i, then those of j, less what redund2 removes. Columns follow triangle order,
// counting weak pairs only.
void mklbmw(std::span<std::int16_t> wdom, std::span<const std::int16_t> nwdom, i64 ncf, i64 nval,
            std::span<std::int16_t> pairdom, std::span<std::int16_t> npairdom, std::span<const std::int32_t> sn,
            i64 maxdim, std::int32_t iprint)
{
    const int iout = igetival("iout");
    std::vector<std::int16_t> flag(std::size_t(ncf * nval), 0);
    for (i64 o = 1; o <= nval; ++o)
        for (i64 a = 0; a < nwdom[std::size_t(o - 1)]; ++a)
            flag[std::size_t((o - 1) * ncf + wdom[std::size_t((o - 1) * ncf + a)] - 1)] = 1;
    // Disjointness: the list of every shared function, then the stop.
    bool shared = false;
    for (i64 i = 1, p = 0, w = 0; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            // p steps over the whole triangle, diagonal included, so it must advance for skipped
            // pairs too; the increment therefore sits inside the test.
            if (sn[std::size_t(p++)] != 0)
                continue;
            ++w;
            for (i64 mu = 1; mu <= ncf; ++mu)
                if (flag[std::size_t((i - 1) * ncf + mu - 1)] + flag[std::size_t((j - 1) * ncf + mu - 1)] == 2) {
                    say(iout, "warning:", w, "have ao ", mu, " in common");
                    shared = true;
                }
        }
    // The stop waits until the clashes of all weak pairs are printed. A shared function would
    // stand twice in the joint list and make its overlap singular.
    if (shared)
        fatalerr(1, "mklbmw", "stopping", 0, 0);
    i64 nweak = 0;
    double total = 0.0;
    for (i64 i = 1, p = 0; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (sn[std::size_t(p++)] != 0)
                continue;
            ++nweak;
            // These are working copies of the sizes; redund2 lowers them through its references.
            i64 m1 = nwdom[std::size_t(i - 1)], m2 = nwdom[std::size_t(j - 1)];
            // Tested before the lists are joined, since a longer one would run into the next
            // pair's column.
            if (m1 + m2 > maxdim)
                fatalerr(1, "mklbmw", "weak-pair domain longer than its column", m1 + m2, maxdim);
            const std::span<std::int16_t> col = pairdom.subspan(std::size_t((nweak - 1) * maxdim), std::size_t(maxdim));
            // The parts are copies: the orbitals' own weak domains, lists and
            // sizes, stay as they are for the other pairs.
            std::vector<std::int16_t> p1(wdom.begin() + (i - 1) * ncf, wdom.begin() + (i - 1) * ncf + m1);
            std::vector<std::int16_t> p2(wdom.begin() + (j - 1) * ncf, wdom.begin() + (j - 1) * ncf + m2);
            std::copy(p1.begin(), p1.end(), col.begin());
            std::copy(p2.begin(), p2.end(), col.begin() + m1);
            i64 n = m1 + m2;
            // The negative tag marks a weak pair in the messages of redund2.
            redund2(n, col, ncf, 1.0e-7, -nweak, iprint, p1, p2, m1, m2);
            npairdom[std::size_t(nweak - 1)] = std::int16_t(n);
            // The joint length and the two parts are shortened separately, so their agreement is
            // confirmed before the column is used.
            if (n != m1 + m2)
                fatalerr(1, "checklbw", "wrong dimension", m1, m2);
            total += double(n);
        }
    if (iprint >= 3) {
        say(iout, "symmetrical dim. for ", nweak, " weak pairs");
        std::vector<io::FmtValue> items;
        for (i64 w = 0; w < nweak; ++w)
            items.emplace_back(int(npairdom[std::size_t(w)]));
        io::write_line(iout, io::list_directed(items));
    }
    // The test on nweak also keeps the average from dividing by zero.
    if (iprint >= 2 && nweak > 0)
        say(iout, "Average dimension for ", nweak, " weak pairs: ", total / double(nweak));
}

namespace {

// The span looks straight into the named matrix, so writing through it changes the stored matrix.
std::span<double> mat(std::string_view name)
{
    const MatInfo info = matinfo(name);
    return work_span(info.address, info.count);
}

// Columns of a n x n symmetric matrix replaced by its eigenvectors
// (eigenvalues ascending).
void eigenvectors(std::vector<double>& a, i64 n)
{
    // The workspace has at least one element even for n = 0, because LAPACK requires a positive
    // length.
    std::vector<double> w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(std::max<i64>(64 * n, 1)));
    if (la::dsyev('V', 'U', la::Int(n), a.data(), la::Int(n), w.data(), work.data(), la::Int(work.size())) != 0)
        fatalerr(1, "corrorb", "diagonalization failed", n, 0);
}

// C = op(A) B (m x k times k x n) with plain loops over column-major data.
std::vector<double> product(const std::vector<double>& a, bool ta, i64 m, i64 k, const std::vector<double>& b, i64 n)
{
    std::vector<double> c(std::size_t(m * n), 0.0);
    // The leading dimension of a is its stored row count, which is k when it is used transposed
    // and m otherwise.
    la::dgemm(ta ? 'T' : 'N', 'N', la::Int(m), la::Int(n), la::Int(k), 1.0, a.data(), la::Int(ta ? k : m), b.data(),
              la::Int(k), 0.0, c.data(), la::Int(m));
    return c;
}

} // namespace

// Rotates the orbitals of i and j so that they overlap in pairs. It reads orbi, orbj, eigi and
// eigj, replaces all four and leaves the pair overlaps in tempx, which it defines and corrsolve
// reads; removing tempx is left to the caller.
void corrorb(i64 i, i64 j, i64 ncf, i64 ni, i64 nj, std::span<const std::int16_t> dom)
{
    const std::span<const double> ovl = mat("ovl"), fck = mat("fck");
    // Cuts the block with rows in the domain of orbital ci and columns in that of cj out of a full
    // matrix. The domains are columns of ncf rows holding numbers from 1.
    const auto block = [&](std::span<const double> full, i64 ci, i64 cj, i64 r, i64 c) {
        std::vector<double> b(std::size_t(r * c));
        for (i64 q = 0; q < c; ++q)
            for (i64 p = 0; p < r; ++p)
                b[std::size_t(q * r + p)] = full[std::size_t((dom[std::size_t((cj - 1) * ncf + q)] - 1) * ncf +
                                                             dom[std::size_t((ci - 1) * ncf + p)] - 1)];
        return b;
    };
    const auto get = [](std::string_view name, i64 n) {
        const std::span<double> v = mat(name);
        return std::vector<double>(v.begin(), v.begin() + n);
    };
    const i64 s = std::min(ni, nj);
    matdef("tempx", "d", s, s);
    std::vector<double> oi = get("orbi", ni * ni), oj = get("orbj", nj * nj);
    const std::vector<double> ei = get("eigi", ni), ej = get("eigj", nj);
    const std::vector<double> sij = block(ovl, i, j, ni, nj);
    // Orbital overlap Oi^T S Oj. The lambda refers to oi and oj themselves, so calling it again
    // after the rotations uses the new orbitals.
    const auto rotated = [&] { return product(product(oi, true, ni, ni, sij, nj), false, ni, nj, oj, nj); };
    std::vector<double> ta = rotated();
    // Domain j, then domain i; the small shift orders near-equal overlaps
    // by their orbital energies.
    std::vector<double> tc = product(ta, true, nj, ni, ta, nj);
    for (i64 k = 0; k < nj; ++k)
        tc[std::size_t(k * nj + k)] += 1e-6 * ej[std::size_t(k)];
    eigenvectors(tc, nj);
    oj = product(oj, false, nj, nj, tc, nj);
    std::vector<double> tat(std::size_t(nj * ni));
    // The transpose is formed by hand because product can transpose its first factor only.
    for (i64 q = 0; q < nj; ++q)
        for (i64 p = 0; p < ni; ++p)
            tat[std::size_t(p * nj + q)] = ta[std::size_t(q * ni + p)];
    // ta still belongs to the unrotated j orbitals, which does no harm: an orthogonal rotation of
    // j cancels in T T^T.
    tc = product(ta, false, ni, nj, tat, ni);
    for (i64 k = 0; k < ni; ++k)
        tc[std::size_t(k * ni + k)] += 1e-6 * ei[std::size_t(k)];
    eigenvectors(tc, ni);
    oi = product(oi, false, ni, ni, tc, ni);
    ta = rotated();
    const std::span<double> tempx = mat("tempx");
    // Eigenvalues ascend, so the strongest overlaps come last and the surplus orbitals of the
    // larger side come first; the pairs lie on the diagonal ending in the lower right corner. For
    // ni = 2, nj = 3 they are ta[2] and ta[5].
    for (i64 k = 0; k < s; ++k)
        tempx[std::size_t(k)] = ni <= nj ? ta[std::size_t((nj - ni + k) * ni + k)] : ta[std::size_t(k * ni + ni - nj + k)];
    std::ranges::copy(oi, mat("orbi").begin());
    std::ranges::copy(oj, mat("orbj").begin());
    // The rotation mixes orbitals of different energies, so the old ones no longer apply. The new
    // values are the diagonal of O^T F O; its off-diagonal elements are discarded.
    const auto diagonal = [&](const std::vector<double>& o, i64 c, i64 n, std::string_view target) {
        const std::vector<double> f = block(fck, c, c, n, n);
        const std::vector<double> t = product(o, true, n, n, product(f, false, n, n, o, n), n);
        const std::span<double> e = mat(target);
        for (i64 k = 0; k < n; ++k)
            e[std::size_t(k)] = t[std::size_t(k * n + k)];
    };
    diagonal(oi, i, ni, "eigi");
    diagonal(oj, j, nj, "eigj");
}

// Solves y(a, b) - r/2 y(b, a) = x(a, b) in closed form for the paired orbitals, r being the
// product of their two overlaps. With r = 1, x(a, b) = 3 and x(b, a) = 0, the result is y(a, b) =
// 4 and y(b, a) = 2. x and y must not share storage, since x(b, a) is read after y(a, b) is
// written.
void corrsolve(std::span<double> y, std::span<const double> x, i64 n, i64 m)
{
    const std::span<const double> tempx = mat("tempx");
    // The paired orbitals form the last s rows and columns, as corrorb orders them: n = 3, m = 5
    // gives r0 = 0 and c0 = 2. Elements of y outside this square are not written.
    const i64 s = std::min(n, m), r0 = std::max<i64>(1, n - m + 1) - 1, c0 = std::max<i64>(1, m - n + 1) - 1;
    const auto at = [&](i64 a, i64 b) { return std::size_t((c0 + b) * n + r0 + a); };
    for (i64 b = 0; b < s; ++b)
        for (i64 a = 0; a < s; ++a) {
            const double r = tempx[std::size_t(a)] * tempx[std::size_t(b)];
            // X(b, a) of the block: the transposed position.
            y[at(a, b)] = 2.0 / (4.0 - r * r) * (2.0 * x[at(a, b)] + r * x[at(b, a)]);
        }
}

void rmo2rij()
{
    // The transposition acts on the stored matrices and is not undone here, so later users of orbi
    // and orbj find them changed.
    matpose("orbi");
    matpose("orbj");
    const MatInfo rmo = matinfo("Rmo");
    matdef("tmp1", "r", rmo.rows, rmo.columns);
    matmmul2("orbi", "Rmo", "tmp1", 't', 'n', 'n');
    matmmul2("tmp1", "orbj", "Rij", 'n', 'n', 'n');
    // The scratch matrix is removed so that the name is free again; rij2rmo defines the same one.
    matrem("tmp1");
}

void rij2rmo()
{
    matpose("orbi");
    const MatInfo rij = matinfo("Rij");
    // The intermediate has the shape of Rij because orbi is square.
    matdef("tmp1", "r", rij.rows, rij.columns);
    matmmul2("orbi", "Rij", "tmp1", 'n', 'n', 'n');
    matmmul2("tmp1", "orbj", "Rmo", 'n', 'n', 'n');
    matrem("tmp1");
}

// Turns a residual into an amplitude update in place, r = -r / (e1 + e2 + shift), and reports the
// largest element of a. With r = 0.2, energies 0.5 and 0.3 and shift 0.2, the update is -0.2. The
// caller must keep the denominators away from zero.
void tdenom(std::span<double> r, std::span<const double> a, std::span<const double> e1, std::span<const double> e2,
            i64 n, i64 m, double shift, double& amax)
{
    for (i64 b = 0; b < m; ++b)
        for (i64 p = 0; p < n; ++p)
            r[std::size_t(b * n + p)] = -r[std::size_t(b * n + p)] / (e1[std::size_t(p)] + e2[std::size_t(b)] + shift);
    // The maximum is taken over a, not over the new r, and is 0 for an empty block.
    amax = 0.0;
    for (i64 k = 0; k < n * m; ++k)
        amax = std::max(amax, std::abs(a[std::size_t(k)]));
}

// Places the n x m block q to the right of the leading n x n block of p, in columns n + 1 to n +
// m. For n = 2, m = 1, ldp = 4, q fills p[8] and p[9]; the rows below n are not touched.
void blkappend(std::span<double> p, std::span<const double> q, i64 n, i64 m, i64 ldp)
{
    for (i64 c = 0; c < m; ++c)
        for (i64 r = 0; r < n; ++r)
            p[std::size_t((n + c) * ldp + r)] = q[std::size_t(c * n + r)];
}

i64 lastfun(i64 shell, const ShellRanges& shells)
{
    // The checked access throws for a shell number outside the table; shell 0 wraps to a huge
    // index and is caught as well.
    return shells.at(std::size_t(shell - 1)).second;
}

// Turns a flag matrix into one list per column: the count first, then the row numbers whose flag
// is 0. Flags (0, -1, 0) give 2, 1, 3. A column needs up to n + 1 places, and what lies beyond the
// count is left over from before.
void logtolst(std::span<std::int16_t> list, i64 ld, i64 n, std::span<const std::int8_t> l)
{
    for (i64 i = 0; i < n; ++i) {
        i64 count = 0;
        for (i64 j = 0; j < n; ++j)
            if (l[std::size_t(i * n + j)] == 0)
                list[std::size_t(i * ld + 1 + count++)] = std::int16_t(j + 1);
        list[std::size_t(i * ld)] = std::int16_t(count);
    }
}

// Builds the symmetric flag matrix in the form logtolst reads: -1 where the pair's value is
// nonzero, 0 where it is zero, so the zero-valued pairs are the ones listed.
void pairlog(std::span<std::int8_t> l, i64 n, std::span<const std::int32_t> m, std::span<const std::int32_t> v)
{
    for (i64 p = 0; p < n; ++p)
        for (i64 q = 0; q <= p; ++q) {
            // Only the lower triangle of m is read; its entry is a position, from 1, in v and is
            // checked before use.
            const std::int32_t k = m[std::size_t(q * n + p)];
            if (k < 1 || k > i64(v.size()))
                fatalerr(1, "pairlog", "index outside the value list", k, i64(v.size()));
            const std::int8_t t = v[std::size_t(k - 1)] != 0 ? std::int8_t(-1) : std::int8_t(0);
            l[std::size_t(q * n + p)] = t;
            l[std::size_t(p * n + q)] = t;
        }
}

void wrdirint(int unit, i64 rec, i64 n, std::span<const std::int32_t> values)
{
    // The record is the first n integers as raw bytes; values must hold at least n of them.
    io::write_direct(unit, rec, std::as_bytes(values.first(std::size_t(n))));
}

void prtints(std::span<const std::int32_t> values, i64 n)
{
    std::vector<io::FmtValue> items;
    for (i64 k = 0; k < n; ++k)
        items.emplace_back(values[std::size_t(k)]);
    // Printing goes to unit 6 directly, not to the unit named by iout as elsewhere in these
    // routines.
    io::write_line(6, io::list_directed(items));
}

} // namespace zam
