// The amplitude store of the local MP2 iterations (see lmp2store.hpp).
#include "mp2/local/lmp2store.hpp"

#include "core/scratch.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zam {

namespace {

using i64 = std::int64_t;
using lmp2::say;

// Lays out, files and updates the pair amplitudes of the local MP2 iterations, and holds the small
// matrix steps that go with them. Blocks lie one after another in a single array found through an
// offset table, or as fixed-length records in direct-access files; the layout must be built before
// any block is fetched or added. The file routines share one process-wide list of open amplitude
// files, which opening replaces and removal empties. The matrix routines carry blocks between two
// bases and divide by energy denominators.
constexpr int iout = 6;

std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

// The amplitude files of the process (module-wide).
struct AmpFiles {
    // paths[k] belongs to unit unit0 + k, so the order of the paths matters when the files are
    // closed.
    int unit0 = 0;
    std::vector<std::string> paths;
};

// One static object serves amp_open, amp_remove and amp_open_paths, so the process has a single
// set of amplitude files at a time.
AmpFiles& amp_files()
{
    static AmpFiles files;
    return files;
}

// C = op(A) op(B) (+ C when add), all column-major with their row counts as
// leading dimensions.
void gemm(char ta, char tb, i64 m, i64 n, i64 k, const double* a, i64 lda, const double* b, i64 ldb, double* c,
          bool add)
{
    if (m < 1 || n < 1)
        return;
    // A product over an empty inner dimension is zero, so C still has to be cleared unless the
    // caller is accumulating.
    if (k < 1) {
        if (!add)
            for (i64 v = 0; v < n; ++v)
                std::fill_n(c + v * m, m, 0.0);
        return;
    }
    la::dgemm(ta, tb, la::Int(m), la::Int(n), la::Int(k), 1.0, a, la::Int(std::max<i64>(lda, 1)), b,
              la::Int(std::max<i64>(ldb, 1)), add ? 1.0 : 0.0, c, la::Int(m));
}

} // namespace

TfulLayout tfulmap(i64 nval, std::span<const std::int8_t> ns, std::span<const std::int16_t> nldom,
                   std::span<std::int32_t> to, std::int32_t iprint, std::span<const std::int32_t> uq,
                   std::span<const std::int16_t> npdom, std::span<const std::int16_t> nwdom,
                   std::span<const std::int16_t> w, bool weak, bool incore)
{
    TfulLayout out;
    i64 offset = 0, p = 0, d = 0;
    // Gives the first offset a defined value even if no pair is listed.
    if (!to.empty())
        to[0] = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (ns[at(i, j, nval)] != 0)
                continue;
            ++p;
            // Diagonal pairs use the orbital domain, the others the next pair domain. d advances
            // on off-diagonal strong pairs alone, so npdom must follow this same scan order.
            const i64 m = (i == j) ? nldom[std::size_t(i - 1)] : npdom[std::size_t(d++)];
            out.formal += m * m;
            to[std::size_t(p - 1)] = std::int32_t(offset);
            // An image pair (uq below 1) gets an offset but no space, so its entry equals that of
            // the next block and must not be used to read it. Domains of 3, 4 and 3 functions with
            // the third pair an image give offsets 0, 9, 25, a formal size of 34 and a length of
            // 26.
            if (uq[std::size_t(p - 1)] >= 1)
                offset += m * m;
        }
    const i64 nstrong = p;
    if (weak) {
        // With the strong blocks on file, tful holds weak blocks alone: offsets start again at 0
        // and the weak entries overwrite the strong ones from the front of the table.
        if (!incore) {
            p = 0;
            offset = 0;
        }
        for (i64 i = 1; i <= nval; ++i)
            for (i64 j = 1; j <= i; ++j) {
                if (w[at(i, j, nval)] == 0)
                    continue;
                ++p;
                const i64 m = i64(nwdom[std::size_t(i - 1)]) * nwdom[std::size_t(j - 1)];
                out.formal += m;
                to[std::size_t(p - 1)] = std::int32_t(offset);
                // uq stays numbered over strong and weak pairs together. In core p already runs on
                // from the strong pairs; otherwise their number has to be added.
                const i64 slot = incore ? p : nstrong + p;
                if (uq[std::size_t(slot - 1)] >= 1) {
                    offset += m;
                    out.weak_length += m;
                }
            }
    }
    // The extra element keeps the length at least 1 even when no block is stored.
    out.length = offset + 1;
    out.listed = p;
    if (iprint >= 3) {
        say(iout, "itst(lpar),uniq(lpar),lpar....");
        std::vector<io::FmtValue> triples;
        for (i64 l = 1; l <= p; ++l) {
            triples.emplace_back(static_cast<long long>(to[std::size_t(l - 1)]));
            triples.emplace_back(static_cast<long long>(uq[std::size_t(l - 1)]));
            triples.emplace_back(static_cast<long long>(l));
        }
        if (!triples.empty())
            for (const std::string& line :
                 io::format_records("(1X, I10, 2I5, I10, 2I5, I10, 2I5, I10, 2I5)", triples))
                io::write_line(iout, line);
    }
    if (weak && iprint >= 2) {
        say(iout, "Additional storage for weak pairs: ", out.weak_length);
        say(iout, "Dimension of all amplitudes: ", out.length, static_cast<long long>(p > 0 ? to[std::size_t(p - 1)] : 0),
            p);
        say(iout, "Formal dimension of all amplitudes: ", out.formal);
    }
    return out;
}

WeakOffsets wdomoffs(i64 nval, std::span<const std::int16_t> nwdom, std::span<std::int32_t> off_orb,
                     std::span<std::int32_t> off_eig, i64 ncf, i64 ncore)
{
    WeakOffsets out;
    // Returns before any table entry is written and before the average would divide by zero.
    if (nval < 1)
        return out;
    for (i64 i = 0; i < nval; ++i) {
        // Offsets are taken before the sizes are added, so they are 0-based starts: domains of 2
        // and 3 functions give off_orb 0, 4 and off_eig 0, 2.
        off_orb[std::size_t(i)] = std::int32_t(out.orbitals);
        off_eig[std::size_t(i)] = std::int32_t(out.energies);
        const i64 n = nwdom[std::size_t(i)];
        out.orbitals += n * n;
        out.energies += n;
    }
    // A closing entry makes off_orb nval + 1 long, so the difference of neighbours is a block's
    // size; off_eig has no such entry.
    off_orb[std::size_t(nval)] = std::int32_t(out.orbitals);
    const float average = float(out.energies) / float(nval);
    const i64 virtuals = ncf - ncore - nval;
    const float percent = virtuals > 0 ? 100.0f * average / float(virtuals) : 0.0f;
    say(iout, "Average domains-size for weak pairs:", double(average), double(percent), "% of full");
    return out;
}

void mkimglist(std::span<const std::int32_t> symfunpr, std::span<const std::int16_t> ldom,
               std::span<const std::int16_t> nldom, i64 nval, i64 ncf, std::span<std::int16_t> img, i64 ld,
               std::int32_t nsym, std::span<const std::int16_t> npdom, std::span<const std::int16_t> pdom,
               std::span<const std::int16_t> wdom, std::span<const std::int16_t> nwdom, bool weak,
               std::span<const std::int8_t> ns, std::int32_t nstrong)
{
    const auto images = [&](std::span<const std::int16_t> list, i64 n, i64 slot) {
        // Without this stop a longer list would run on into the column of the next operation.
        if (n > ld)
            fatalerr(1, "mkimglist", "domain longer than the image table", n, ld);
        for (i64 a = 0; a < n; ++a) {
            const i64 f = list[std::size_t(a)];
            // The table is laid out as (position, operation, slot). Only the image's number is
            // kept; the sign in symfunpr is dropped by abs and has to be applied separately when a
            // block is rebuilt.
            for (i64 op = 1; op <= nsym; ++op)
                img[std::size_t(((slot - 1) * nsym + op - 1) * ld + a)] =
                    std::int16_t(std::abs(symfunpr[std::size_t((f - 1) * 7 + op - 1)]));
        }
    };
    for (i64 i = 1; i <= nval; ++i)
        images(ldom.subspan(std::size_t((i - 1) * ncf)), nldom[std::size_t(i - 1)], i);
    i64 d = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j < i; ++j)
            if (ns[at(i, j, nval)] == 0) {
                // Off-diagonal strong pairs take the slots after the nval orbitals, in the same
                // scan order as in tfulmap, so that d picks the matching pair domain.
                ++d;
                images(pdom.subspan(std::size_t((d - 1) * ncf)), npdom[std::size_t(d - 1)], nval + d);
            }
    if (weak)
        for (i64 i = 1; i <= nval; ++i)
            images(wdom.subspan(std::size_t((i - 1) * ncf)), nwdom[std::size_t(i - 1)], nstrong + i);
}

AmpFilePlan amp_file_plan(i64 munik, i64 record_bytes)
{
    AmpFilePlan plan;
    // The size is formed in double, which avoids integer overflow for large sets, and the leading
    // 1 gives at least one file even for munik = 0.
    plan.nfiles = i64(1.0 + double(munik) * double(record_bytes) / amp_file_limit);
    // Adding 1 after the integer division makes room for the remainder: 10 slots in 3 files give 4
    // per file, so slot 9 is record 1 of file 2 (files count from 0, records from 1). A last file
    // may stay empty.
    plan.per_file = munik / plan.nfiles + 1;
    for (i64 s = 1; s <= munik; ++s) {
        plan.file.push_back(std::int32_t((s - 1) / plan.per_file));
        plan.record.push_back(std::int32_t((s - 1) % plan.per_file + 1));
    }
    return plan;
}

std::string amp_path(const std::string& stem, i64 k)
{
    std::string path = stem + ".Tlm";
    // The first file has no number; k = 2 gives the ending ".Tlm.02".
    if (k > 0) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%02lld", static_cast<long long>(k));
        path += suffix;
    }
    return path;
}

AmpFilePlan amp_open(i64 munik, i64 maxdom, int t0, std::vector<std::int32_t>& unit_of)
{
    const i64 word = i64(sizeof(double));
    const i64 record_bytes = word * maxdom * maxdom;
    say(iout, "munik=", munik, record_bytes, word, double(munik) * double(record_bytes));
    AmpFilePlan plan = amp_file_plan(munik, record_bytes);
    say(iout, plan.nfiles, " files needed for amplitudes", t0);
    // Tested before anything is opened, so that this end leaves no file behind.
    if (plan.nfiles > amp_max_files) {
        say(iout, plan.nfiles, " files needed but only 11 allowed");
        fatalerr(1, "mp2iter", "too many files", plan.nfiles, 0);
    }
    // Has to come before unit0 is changed, because the files of an earlier call are closed through
    // their old unit numbers.
    amp_remove();
    AmpFiles& files = amp_files();
    std::string stem;
    getchval("scrf", stem);
    // For an all-blank name the search returns npos, and npos + 1 wraps to 0, so the whole string
    // is erased.
    stem.erase(stem.find_last_not_of(' ') + 1);
    files.unit0 = t0;
    for (i64 k = 0; k < plan.nfiles; ++k) {
        const std::string path = amp_path(stem, k);
        // The path is recorded and registered before the open, so that cleanup knows the file even
        // if the open fails.
        files.paths.push_back(path);
        register_scratch(path);
        if (!io::try_open_unit(t0 + int(k), path, io::Status::PrivateReplace, io::Form::Unformatted,
                               io::Access::Direct, record_bytes))
            fatalerr(1, "mp2iter", "cannot open the amplitude file " + path, t0 + k, 0);
    }
    unit_of.assign(plan.file.size(), 0);
    for (std::size_t s = 0; s < plan.file.size(); ++s)
        unit_of[s] = t0 + plan.file[s];
    return plan;
}

void amp_remove()
{
    AmpFiles& files = amp_files();
    for (std::size_t k = 0; k < files.paths.size(); ++k) {
        const int unit = files.unit0 + int(k);
        // The unit may have been closed or attached to another file since, so it is closed only
        // while it still holds this path.
        if (io::is_open(unit) && io::unit_path(unit) == files.paths[k])
            io::close_unit(unit, true);
        // Runs whether or not the unit was open, and the result is ignored, so a file already gone
        // is no error.
        std::remove(files.paths[k].c_str());
        forget_scratch(files.paths[k]);
    }
    // An empty list makes a second call do nothing.
    files.paths.clear();
}

std::vector<std::string> amp_open_paths()
{
    return amp_files().paths;
}

void rddirrec(std::span<double> target, std::span<double> buffer, i64 n, i64 reclen, i64 record, int unit)
{
    // A record that fills the target (a block of the largest domain) goes
    // straight there, without the pass through the buffer.
    const bool whole = n == reclen && i64(target.size()) >= reclen;
    // A read always delivers reclen numbers, so a shorter block must pass through the buffer or it
    // would overrun its target.
    const std::span<double> into = whole ? target.first(std::size_t(reclen)) : buffer.first(std::size_t(reclen));
    if (!io::read_direct(unit, record, std::as_writable_bytes(into)))
        fatalerr(1, "rddirrec", "amplitude record missing", record, unit);
    if (!whole)
        std::copy_n(buffer.begin(), n, target.begin());
}

void wrdirrec(std::span<const double> source, std::span<double> buffer, i64 n, i64 reclen, i64 record, int unit)
{
    // The whole buffer is written, and what lies beyond n is left over from earlier use. A reader
    // must therefore know the block's own size and take just the first n numbers.
    std::copy_n(source.begin(), n, buffer.begin());
    io::write_direct(unit, record, std::as_bytes(buffer.first(std::size_t(reclen))));
}

void tfuladd(std::span<double> tful, std::span<const double> r, i64 p, i64 n, std::span<const std::int32_t> to)
{
    addrij(tful, r, p, n, to);
}

void gettij(std::span<const double> tful, std::span<double> t, i64 p, i64 n, std::span<const std::int32_t> to)
{
    if (n > 0)
        std::copy_n(tful.begin() + to[std::size_t(p - 1)], n, t.begin());
}

void gettsq(std::span<const double> tful, std::span<double> t, i64 p, i64 n, std::span<const std::int32_t> to)
{
    // Here n is the domain size of a square block, while gettij takes the number of elements.
    gettij(tful, t, p, n * n, to);
}

double rtdot4(std::span<const double> tful, std::span<const double> r, i64 p, i64 ni, i64 nj,
              std::span<const std::int32_t> to)
{
    // An empty block gives an empty vector and the result 0.
    std::vector<double> t(std::size_t(std::max<i64>(ni * nj, 0)));
    gettij(tful, t, p, ni * nj, to);
    return 4.0 * vdot(r, t, ni * nj);
}

void addrij(std::span<double> tful, std::span<const double> r, i64 p, i64 n, std::span<const std::int32_t> to)
{
    // Only pairs that own storage may be updated here: for an image the offset points at the block
    // that follows.
    const i64 base = to[std::size_t(p - 1)];
    for (i64 k = 0; k < n; ++k)
        tful[std::size_t(base + k)] += r[std::size_t(k)];
}

double vdot(std::span<const double> x, std::span<const double> y, i64 n)
{
    double sum = 0.0;
    for (i64 k = 0; k < n; ++k)
        sum += x[std::size_t(k)] * y[std::size_t(k)];
    return sum;
}

void subhtr(std::span<double> x, i64 n)
{
    // Forms X - X^T/2 in place, which needs the old values: x21 = 2 and x12 = 4 become 0 and 3,
    // but without the copy x12 would see the new x21 and stay 4. Diagonal elements are halved.
    const std::vector<double> copy(x.begin(), x.begin() + n * n);
    for (i64 c = 0; c < n; ++c)
        for (i64 r = 0; r < n; ++r)
            x[std::size_t(c * n + r)] -= 0.5 * copy[std::size_t(r * n + c)];
}

PairDims pairdims(i64 i, i64 j, std::span<const std::int16_t> sizes, i64 rows)
{
    // The last two members are 1-based starts of columns i and j in an array with the given number
    // of rows: i = 3 and rows = 50 give 101.
    return {sizes[std::size_t(i - 1)], sizes[std::size_t(j - 1)], (i - 1) * rows + 1, (j - 1) * rows + 1};
}

void rmoback(std::span<const double> orbi, std::span<const double> rmo, std::span<double> r, i64 a, i64 b)
{
    // R = O X O^T with O of a x b, taking a b x b block to a x a. The first product is complete
    // before r is written, so r may share storage with rmo but not with orbi.
    std::vector<double> tmp(std::size_t(a * b));
    gemm('N', 'N', a, b, b, orbi.data(), a, rmo.data(), b, tmp.data(), false);
    gemm('N', 'T', a, a, b, tmp.data(), a, orbi.data(), a, r.data(), false);
}

void rijfwd(std::span<const double> orbi, std::span<const double> r, std::span<double> rmo, i64 a, i64 b)
{
    // The opposite direction, O^T R O, from a x a to b x b. It returns the block given to rmoback
    // when the columns of orbi are orthonormal.
    std::vector<double> tmp(std::size_t(b * a));
    gemm('T', 'N', b, a, a, orbi.data(), a, r.data(), a, tmp.data(), false);
    gemm('N', 'N', b, b, a, tmp.data(), b, orbi.data(), a, rmo.data(), false);
}

void rmobacksq(std::span<const double> orbi, std::span<const double> rmo, std::span<double> r, i64 n)
{
    rmoback(orbi, rmo, r, n, n);
}

void rijfwdsq(std::span<const double> orbi, std::span<const double> r, std::span<double> rmo, i64 n)
{
    rijfwd(orbi, r, rmo, n, n);
}

double tdenom(std::span<double> r, std::span<const double> x, i64 n, std::span<const double> e, double shift)
{
    // Turns a residual into an amplitude step in place: r = 0.2 with energies 0.5 and 0.7 and
    // shift 0.8 gives -0.1. No denominator may be zero, which the caller's energies and shift must
    // ensure.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            r[std::size_t(i * n + j)] = -r[std::size_t(i * n + j)] / (e[std::size_t(j)] + e[std::size_t(i)] + shift);
    // The returned maximum is that of x, not of the new r. If both share storage it is taken after
    // the division.
    double largest = 0.0;
    for (i64 k = 0; k < n * n; ++k)
        largest = std::max(largest, std::abs(x[std::size_t(k)]));
    return largest;
}

} // namespace zam
