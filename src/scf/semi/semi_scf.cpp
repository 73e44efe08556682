// The semi-empirical SCF (see semi_scf.hpp). The basis is orthogonal, so the
// Fock matrix is diagonalised directly; once the density has settled the
// cycles switch for good to DIIS on the Fock matrix and pseudo-
// diagonalisation, which only rotates the occupied-virtual pairs that matter.
#include "scf/semi/semi_scf.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/invert.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "core/scratch.hpp"
#include "core/vectors.hpp"
#include "geometry/jobframe.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"
#include "scf/mosfile.hpp"
#include "scf/semi/semi_fock.hpp"
#include "scf/semi/semipar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Trailing blanks are removed because the callers append a suffix, and a blank would otherwise end
// up inside the file name.
std::string scratch_stem()
{
    std::string stem;
    getchval("scrf", stem);
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    return stem;
}

// Opens a new DIIS file on a free unit. The file is made here, exclusively
// and for the owner only; one left behind by a killed run of this user
// (never followed through a link) is removed first.
int open_diis_file(const std::string& path, i64 nao)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        fatalerr(1, "SEMIEMPIRICAL module", "cannot create the DIIS scratch file " + path + ": " + std::strerror(errno),
                 0, 0);
    ::close(fd);
    // A fatal stop inside the SCF must not leave the file in the scratch
    // directory.
    register_scratch(path);
    const int unit = io::free_unit(15);
    // A record holds one packed Fock matrix and one packed error matrix of 8-byte numbers: four
    // orbitals give 10 elements each, hence 160 bytes. The minimum of 8 keeps the record length
    // positive for an empty basis. semidiis must write and read exactly this layout.
    const i64 npack = nao * (nao + 1) / 2;
    if (!io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted, io::Access::Direct,
                           std::max<i64>(16 * npack, 8)))
        fatalerr(1, "SEMIEMPIRICAL module", "cannot open the DIIS scratch file " + path, unit, 0);
    return unit;
}

// Prints the lower triangle row by row; k runs straight through the packed storage, so row i takes
// the next i elements.
void print_rows(int unit, std::span<const double> packed, i64 n)
{
    i64 k = 0;
    for (i64 i = 1; i <= n; ++i) {
        std::vector<io::FmtValue> row;
        for (i64 j = 1; j <= i; ++j)
            row.emplace_back(packed[std::size_t(k++)]);
        for (const std::string& record : io::format_records("(1X,6F12.6)", row))
            io::write_line(unit, record);
    }
}

void print_values(int unit, std::string_view fmt, std::span<const double> values)
{
    std::vector<io::FmtValue> row(values.begin(), values.end());
    if (row.empty())
        return;
    for (const std::string& record : io::format_records(fmt, row))
        io::write_line(unit, record);
}

// Header and coefficient record of a semi-empirical orbital file, checked
// against this molecule before ReadMOS sees it: a file of another molecule
// is no start, and must not end the run. False, silently, for a missing file
// or one of another kind.
bool semi_orbitals_fit(const std::string& path, i64 nao, i64 nocc)
{
    if (!io::file_exists(path))
        return false;
    // Orbitals the run merely finds are a start only with an identity, and
    // semi-empirical ones must name this molecule in this frame: they are
    // laid on the centres unturned. Orbitals of another kind are no start
    // of this SCF, which replaces them.
    constexpr std::string_view consequence = "the semi-empirical SCF starts from atomic populations";
    if (unvouched_job_file("SEMIEMPIRICAL module", path, ReuseKind::semi_orbitals, consequence) ==
        Unvouched::set_aside)
        return false;
    ReuseRecord file = file_record(path);
    file.other_frame = made_in_another_frame(path);
    const ReuseVerdict verdict =
        reuse_verdict(ReuseKind::semi_orbitals, file,
                      ReuseRecord{.id = job_identity("SEMIEMPIRICAL module", "semi-empirical orbitals")});
    if (verdict.action != ReuseAction::take) {
        set_aside("SEMIEMPIRICAL module", path, verdict.reason, consequence);
        return false;
    }
    const int unit = io::free_unit(41);
    if (!io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted))
        return false;
    bool fits = false;
    bool semi_kind = false;
    try {
        std::vector<std::byte> bytes;
        // The header is two 4-byte integers, the orbital count and then the kind of file, and they
        // must be read in that order.
        if (io::read_record(unit, bytes) && bytes.size() == 8) {
            io::RecordReader header(std::move(bytes));
            const i64 nmo = header.i4();
            semi_kind = header.i4() == moskind::semiempirical;
            std::vector<std::byte> coef;
            // The conditions run left to right, so the coefficient record is read only after the
            // header has matched. There must be enough orbitals for the occupied ones and no more
            // than the basis allows; six orbitals over six functions need 288 bytes.
            fits = semi_kind && nmo >= nocc && nmo <= nao && io::read_record(unit, coef) &&
                   i64(coef.size()) == 8 * nao * nmo;
        }
    } catch (const io::IoError&) {
        fits = false;
    }
    io::close_unit(unit);
    if (semi_kind && !fits)
        warnterm("SEMIEMPIRICAL module",
                "orbital file " + path + " was written for another molecule; starting from atomic populations", 0, 0);
    return fits;
}

// The file is checked first, and ReadMOS sees it only if it fits. On false the contents of c are
// not to be used; iter then builds its start from atomic populations.
bool read_start(const std::string& path, i64 nao, i64 nocc, std::span<double> c)
{
    if (!semi_orbitals_fit(path, nao, nocc))
        return false;
    std::int32_t kind = moskind::semiempirical;
    std::int32_t status = -1;
    i64 nmo = 0;
    ReadMOS(nao, c, {}, false, path, kind, status, nmo);
    return status == 0 && nmo >= nocc;
}

// Fock matrix of one spin before the two-electron terms: H, shifted by
// s (P_sigma - I) while a level shift acts.
void shifted_core(std::span<const double> h, std::span<const double> psig, double s, i64 nao, std::span<double> f)
{
    const i64 npack = nao * (nao + 1) / 2;
    copyvec(h, f, npack);
    if (s == 0.0)
        return;
    axpyvec(psig, s, f, npack);
    for (i64 i = 1; i <= nao; ++i)
        f[std::size_t(i * (i + 1) / 2 - 1)] -= s;
}

void diagonalise(std::span<const double> f, i64 nao, std::span<double> c, std::span<double> e, std::span<double> work)
{
    // The packed matrix is expanded straight into c, which lapdiag then overwrites with the
    // eigenvectors, so f stays intact for later use.
    expandsym(nao, f, c);
    lapdiag(c, nao, work, e);
    // Stopping on a non-finite eigenvalue keeps NaN from spreading through the density into the
    // following cycles.
    for (i64 i = 0; i < nao; ++i)
        if (!std::isfinite(e[std::size_t(i)]))
            fatalerr(1, "iter", " Diagonalization Failure!", 0, 0);
}

// Per-spin memory that lasts from one cycle to the next. dprev belongs to the extrapolation phase;
// slot, count and reset describe the DIIS history in that spin's file, so the two spins must not
// share one. reset starts true, which makes the first semidiis call open a new history. fov is the
// occupied-virtual block of pseudiag.
struct SpinState {
    std::vector<double> dprev; // diagonal of the density before the previous one
    std::int64_t slot = 1;
    std::int64_t count = 1;
    bool reset = true;
    std::vector<double> fov;
    std::vector<double> scratch; // three square matrices for DIIS and pseudo-diagonalisation
};

} // namespace

// Names given by the user replace both default names. A closed shell with a named file gets an
// empty beta name, while the default branch returns both names whatever the shell.
SemiOrbitalFiles semi_orbital_files(bool open_shell)
{
    int named = 0;
    tstchval("mos-file", named);
    if (named != 1)
        return {jobfile(".mos"), jobfile(".mob")};
    const auto text = [](std::string_view name) {
        std::string value;
        getchval(name, value);
        // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // result is an empty string.
        return value.substr(0, value.find_last_not_of(' ') + 1);
    };
    return {text("mos-file"), open_shell ? text("mob-file") : std::string()};
}

SemiDiisFiles::SemiDiisFiles(std::int64_t nao, bool open_shell)
{
    const std::string stem = scratch_stem();
    alpha_path_ = stem + ".da";
    alpha_unit_ = open_diis_file(alpha_path_, nao);
    if (open_shell) {
        beta_path_ = stem + ".db";
        beta_unit_ = open_diis_file(beta_path_, nao);
    }
}

SemiDiisFiles::~SemiDiisFiles() { remove(); }

// Can be called more than once: units are set to zero and paths cleared, so a later call, such as
// the destructor's after an explicit one, finds nothing to do.
void SemiDiisFiles::remove()
{
    for (int* unit : {&alpha_unit_, &beta_unit_}) {
        if (*unit != 0) {
            try {
                io::close_unit(*unit, true);
            } catch (const io::IoError&) {
                // Removed below by name either way.
            }
            *unit = 0;
        }
    }
    for (const std::string& path : {alpha_path_, beta_path_}) {
        if (path.empty())
            continue;
        ::unlink(path.c_str());
        // Takes the name off the list that register_scratch put it on, now that the file has been
        // dealt with here.
        forget_scratch(path);
    }
    alpha_path_.clear();
    beta_path_.clear();
}

// Compares the new density with the stored one, extrapolates on every third cycle, limits the
// diagonal changes and leaves the same result in pnew and pold. The return value is the largest
// diagonal change before any of this, which iter uses as its density criterion. k counts from 1,
// and dprev is first used at k = 3, when two earlier calls have filled it.
double densxtrp(std::int64_t nao, std::span<double> pnew, std::span<double> pold, std::span<double> dprev,
                std::int64_t k)
{
    // The first three cycles are in effect unlimited; from the fourth on a diagonal element may
    // move by at most 0.05.
    const double limit = k < 4 ? 1.0e10 : 0.05;
    const bool extrapolate = k % 3 == 0;
    double largest = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    for (i64 i = 1; i <= nao; ++i) {
        const std::size_t ii = std::size_t(i * (i + 1) / 2 - 1);
        const double a = pnew[ii];
        const double b = pold[ii];
        largest = std::max(largest, std::abs(a - b));
        if (extrapolate) {
            s1 += (a - b) * (a - b);
            s2 += (a - 2.0 * b + dprev[std::size_t(i - 1)]) * (a - 2.0 * b + dprev[std::size_t(i - 1)]);
        }
        // The history moves on here, after both old values have been used. From now on dprev holds
        // the previous diagonal and pold the new one, which is how the second loop reads them.
        dprev[std::size_t(i - 1)] = b;
        pold[ii] = a;
    }
    // For changes that shrink geometrically this factor leads to the limit of the series. A
    // diagonal going 0.9, 1.1, 1.2 has s1 = 0.01 and s2 = 0.01, so the factor is 1 and the element
    // becomes 1.3. The test on s1 keeps the factor below 10, and s2 = 0 gives no extrapolation
    // instead of a division by zero.
    const double factor = extrapolate && s2 > 0.0 && s1 < 100.0 * s2 ? std::sqrt(s1 / s2) : 0.0;
    i64 pos = 0;
    for (i64 i = 1; i <= nao; ++i) {
        for (i64 j = 1; j < i; ++j, ++pos) {
            const std::size_t q = std::size_t(pos);
            // Off-diagonal elements are extrapolated with the same factor but not limited. pold
            // still holds the previous cycle's value here, as the first loop replaced only its
            // diagonal.
            pnew[q] += factor * (pnew[q] - pold[q]);
            pold[q] = pnew[q];
        }
        const std::size_t ii = std::size_t(pos++);
        const double a = pold[ii];
        const double delta = a - dprev[std::size_t(i - 1)];
        // With the limit at 0.05, a step from 1.10 to 1.30 is cut to 1.15. A limited element takes
        // no part in the extrapolation.
        const double value =
            std::abs(delta) <= limit ? a + factor * delta : dprev[std::size_t(i - 1)] + std::copysign(limit, delta);
        pnew[ii] = value;
        pold[ii] = value;
    }
    return largest;
}

// Improves the orbitals in place by 2 x 2 rotations between occupied and virtual ones, without a
// full diagonalisation. e is read but not updated, so it must come from an earlier
// diagonalisation. The columns of c must hold the nocc occupied orbitals first. With no occupied
// or no virtual orbitals there is nothing to rotate.
void pseudiag(std::int64_t nao, std::int64_t nocc, std::span<const double> e, std::span<const double> f,
              std::span<double> work, std::span<double> fov, std::span<double> c)
{
    const i64 nvirt = nao - nocc;
    if (nvirt <= 0 || nocc <= 0)
        return;
    // f(i, a) = C_i^T F C_a for all pairs at once: F C_virt, then C_occ^T times it.
    if (i64(work.size()) < nao * nao + nao * nvirt)
        fatalerr(1, "pseudiag", "work shorter than the square Fock matrix and its product", nao * (nao + nvirt),
                 i64(work.size()));
    const std::span<double> full_f = work.first(std::size_t(nao * nao));
    const std::span<double> fcv = work.subspan(std::size_t(nao * nao), std::size_t(nao * nvirt));
    expandsym(nao, f, full_f);
    la::dgemm('N', 'N', la::Int(nao), la::Int(nvirt), la::Int(nao), 1.0, full_f.data(), la::Int(nao),
              c.data() + nocc * nao, la::Int(nao), 0.0, fcv.data(), la::Int(nao));
    la::dgemm('T', 'N', la::Int(nocc), la::Int(nvirt), la::Int(nao), 1.0, c.data(), la::Int(nao), fcv.data(),
              la::Int(nao), 0.0, fov.data(), la::Int(nocc));
    double largest = 0.0;
    for (i64 k = 0; k < nocc * nvirt; ++k)
        largest = std::max(largest, std::abs(fov[std::size_t(k)]));
    // Nothing couples the two sets: a rotation would be 0/0 between
    // degenerate pairs.
    if (largest == 0.0)
        return;
    // Couplings below 4% of the largest are left for a later cycle. As largest is positive here,
    // any pair that passes has a nonzero coupling, so d below cannot be zero even when the two
    // energies are equal.
    const double threshold = 0.04 * largest;
    for (i64 a = nocc; a < nao; ++a) {
        double* ca = c.data() + a * nao;
        for (i64 i = 0; i < nocc; ++i) {
            const double fia = fov[std::size_t((a - nocc) * nocc + i)];
            if (std::abs(fia) < threshold)
                continue;
            // Solves the pair's 2 x 2 problem exactly. Energies of -10 and -7 with a coupling of 2
            // give delta = -3, d = -5 and x = 0.6, hence alpha = 0.894 and beta = 0.447. Giving d
            // the sign of delta keeps x from being negative, so alpha is never smaller than beta
            // in size and each orbital keeps its main character.
            const double delta = e[std::size_t(i)] - e[std::size_t(a)];
            const double d = std::copysign(std::sqrt(delta * delta + 4.0 * fia * fia), delta);
            const double x = std::min(delta / d, 1.0);
            const double alpha = std::sqrt((1.0 + x) / 2.0);
            const double beta = std::copysign(std::sqrt((1.0 - x) / 2.0), fia);
            double* ci = c.data() + i * nao;
            for (i64 m = 0; m < nao; ++m) {
                // The old occupied coefficient is saved because the virtual one below needs it
                // after ci[m] has been overwritten. The rotation keeps the two orbitals
                // orthonormal.
                const double old_i = ci[m];
                ci[m] = alpha * old_i - beta * ca[m];
                ca[m] = beta * old_i + alpha * ca[m];
            }
        }
    }
}

// Adds the current Fock matrix and its error to the history on file, then replaces f by the
// combination of stored matrices with the smallest error. p must still be the density f was built
// from, so iter calls this before semidens replaces it. The return value is the mean square of the
// packed error elements. On either early return f is left as it came in and the next call starts a
// new history.
double semidiis(std::int64_t nao, std::span<const double> p, std::span<double> f, std::span<double> work1,
                std::span<double> work2, std::span<double> b, std::int64_t& slot, std::int64_t& count,
                std::int64_t maxdiis, int unit, bool& reset, int print_level, std::span<double> scratch)
{
    const i64 npack = nao * (nao + 1) / 2;
    const i64 ld = maxdiis + 1;
    const auto bat = [&](i64 i, i64 j) -> double& { return b[std::size_t((j - 1) * ld + i - 1)]; };
    if (reset) {
        count = 1;
        slot = 1;
        reset = false;
    } else {
        // The slots are used as a ring: with maxdiis = 3 they run 1, 2, 3, 1, and the oldest
        // record is overwritten. While the history grows, slot equals count, so the row that held
        // the old border is refilled with products below.
        count = std::min(count + 1, maxdiis);
        slot = slot % maxdiis + 1;
    }
    // Error vector FP - PF = FP - (FP)^T, packed.
    const i64 nn = nao * nao;
    if (i64(scratch.size()) < 3 * nn)
        fatalerr(1, "semidiis", "scratch shorter than three square matrices", 3 * nn, i64(scratch.size()));
    const std::span<double> full_f = scratch.first(std::size_t(nn));
    const std::span<double> full_p = scratch.subspan(std::size_t(nn), std::size_t(nn));
    const std::span<double> fp = scratch.subspan(std::size_t(2 * nn), std::size_t(nn));
    expandsym(nao, f, full_f);
    expandsym(nao, p, full_p);
    la::dgemm('N', 'N', la::Int(nao), la::Int(nao), la::Int(nao), 1.0, full_f.data(), la::Int(nao), full_p.data(),
              la::Int(nao), 0.0, fp.data(), la::Int(nao));
    i64 pos = 0;
    // F and P are symmetric, so (PF)ij is (FP)ji and one matrix product is enough. The result is
    // antisymmetric with a zero diagonal, so its lower triangle carries all of it.
    for (i64 i = 0; i < nao; ++i)
        for (i64 j = 0; j <= i; ++j, ++pos)
            work2[std::size_t(pos)] = fp[std::size_t(j * nao + i)] - fp[std::size_t(i * nao + j)];
    // The current Fock matrix is kept in work1 because f is cleared before the combination is
    // summed. work1 and work2 also spare reading the current slot back, which matters since each
    // read overwrites the record buffer.
    copyvec(f, work1, npack);
    // Records pass through the front of the scratch (two packed matrices
    // fit in two square ones).
    const std::span<double> record = scratch.first(std::size_t(2 * npack));
    std::copy_n(work1.begin(), npack, record.begin());
    std::copy_n(work2.begin(), npack, record.begin() + npack);
    io::write_direct(unit, slot, std::as_bytes(std::span<const double>(record)));

    const std::span<const double> error(work2.first(std::size_t(npack)));
    const std::span<double> stored = record;
    const auto read_slot = [&](i64 s) {
        if (!io::read_direct(unit, s, std::as_writable_bytes(stored)))
            fatalerr(1, "semidiis", "DIIS scratch record missing", s, unit);
    };
    // Only the row and column of the current slot are recomputed; products between older records
    // stay valid in b across calls. The border of -1 is rewritten every time because its position
    // moves with count.
    for (i64 i = 1; i <= count; ++i) {
        bat(count + 1, i) = -1.0;
        bat(i, count + 1) = -1.0;
        double dot = 0.0;
        if (i == slot) {
            dot = dotvec(npack, error, error);
        } else {
            read_slot(i);
            dot = dotvec(npack, stored.subspan(std::size_t(npack)), error);
        }
        bat(slot, i) = dot;
        bat(i, slot) = dot;
    }
    const double bcur = bat(slot, slot);
    const double measure = bcur / double(npack);
    bat(count + 1, count + 1) = 0.0;
    // F and P commute (a converged or symmetry-fixed density): there is no
    // error to extrapolate and scaling by it would put NaN in the history.
    if (!(bcur > 0.0) || !std::isfinite(bcur)) {
        reset = true;
        return measure;
    }

    const i64 nb = count + 1;
    std::vector<double> a(static_cast<std::size_t>(nb * nb));
    // Dividing the products by the newest one keeps the matrix near unit size as the errors
    // shrink, so the determinant test below keeps its meaning. The border is not scaled, and the
    // coefficients do not change.
    for (i64 j = 1; j <= nb; ++j)
        for (i64 i = 1; i <= nb; ++i)
            a[std::size_t((j - 1) * nb + i - 1)] = (i <= count && j <= count) ? bat(i, j) / bcur : bat(i, j);
    const int iout = igetival2("iout");
    if (print_level >= 5) {
        io::write_line(iout, " EMAT");
        for (i64 i = 1; i <= nb; ++i) {
            std::vector<double> row;
            for (i64 j = 1; j <= nb; ++j)
                row.push_back(a[std::size_t((j - 1) * nb + i - 1)]);
            print_values(iout, "(6E13.6)", row);
        }
    }
    std::vector<std::int64_t> prow(static_cast<std::size_t>(nb));
    std::vector<std::int64_t> pcol(static_cast<std::size_t>(nb));
    const double det = gjinvert(a, nb, 1.0e-8, prow, pcol);
    if (print_level >= 4)
        io::writef(iout, "('  Determinant of DIIS error matrix:',E16.5)", det);
    // A well-conditioned bordered matrix has a clearly negative determinant; with a single record
    // it is [1 -1; -1 0] and the determinant is -1. A value near zero means the stored errors are
    // almost linearly dependent and the coefficients would be unreliable.
    if (det > -1.0e-6) {
        reset = true;
        return measure;
    }
    // The right-hand side is zero except for -1 in the last place, so the solution is minus the
    // last column of the inverse. The coefficients sum to 1, and a single record gets exactly 1,
    // which returns the current Fock matrix.
    std::vector<double> coef(static_cast<std::size_t>(count));
    for (i64 i = 1; i <= count; ++i)
        coef[std::size_t(i - 1)] = -a[std::size_t((nb - 1) * nb + i - 1)];
    if (print_level >= 5) {
        io::write_line(iout, " EVEC");
        print_values(iout, "(6F12.6)", coef);
        io::writef(iout, "('    LAGRANGIAN MULTIPLIER (ERROR) =',F13.6)", a[std::size_t(nb * nb - 1)]);
    }
    zerovec(f, npack);
    for (i64 i = 1; i <= count; ++i) {
        if (i == slot) {
            axpyvec(work1, coef[std::size_t(i - 1)], f, npack);
        } else {
            read_slot(i);
            axpyvec(stored, coef[std::size_t(i - 1)], f, npack);
        }
    }
    return measure;
}

// Each cycle builds the Fock matrices from the current densities, evaluates the energy, tests
// convergence and only then makes new orbitals and densities. On a converged return the densities,
// Fock matrices and eelec therefore belong together. When the cycles run out, the densities are
// already one step newer than eelec.
int iter(const SemiScfSystem& sys, const SemiScfOptions& opts, const SemiDiisFiles& files, std::span<double> ptot,
         const SemiSpin& alpha, const SemiSpin& beta, std::span<double> work, double& eelec)
{
    const i64 n = sys.nao;
    const i64 npack = n * (n + 1) / 2;
    const bool open = sys.open_shell;
    const int iout = igetival2("iout");
    const double ethr = opts.ethr;
    const double dthr = std::max(opts.dthr, ethr);
    const double lvsh = opts.lvsh;
    const double kcal = semi_kcal_per_ev;

    // Start: orbitals of an earlier semi-empirical run of this molecule, or
    // the atomic populations.
    bool started = false;
    if (!opts.nogu) {
        const SemiOrbitalFiles names = semi_orbital_files(open);
        const std::string& apath = names.alpha;
        const std::string& bpath = names.beta;
        started = read_start(apath, n, sys.nalpha, alpha.c);
        if (started) {
            semidens(n, sys.nalpha, alpha.c, work, alpha.p);
            if (open) {
                // An open shell needs both files. If the beta one cannot be used, started turns
                // false and the alpha density just formed is discarded for the atomic start.
                started = read_start(bpath, n, sys.nbeta, beta.c);
                if (started) {
                    semidens(n, sys.nbeta, beta.c, work, beta.p);
                    sumvec(npack, alpha.p, beta.p, ptot);
                }
            } else {
                copyvec(alpha.p, ptot, npack);
                scalvec(ptot, 2.0, npack);
            }
        }
    }
    if (!started) {
        zerovec(ptot, npack);
        zerovec(alpha.p, npack);
        if (open)
            zerovec(beta.p, npack);
        // The atomic populations are shared between the spins in proportion to the electron
        // counts: with 5 alpha and 3 beta electrons a population of 4 becomes 2.5 and 1.5. Without
        // electrons the spin densities stay zero, which avoids dividing by zero.
        const double ne = double(sys.nalpha + sys.nbeta);
        for (i64 i = 1; i <= n; ++i) {
            const std::size_t ii = std::size_t(i * (i + 1) / 2 - 1);
            const double d = sys.pao0[std::size_t(i - 1)];
            ptot[ii] = d;
            if (!open) {
                alpha.p[ii] = d / 2.0;
            } else if (ne > 0.0) {
                alpha.p[ii] = d * double(sys.nalpha) / ne;
                beta.p[ii] = d * double(sys.nbeta) / ne;
            }
        }
    }
    // The store follows the density that is extrapolated: the total one of
    // a closed shell.
    copyvec(open ? std::span<const double>(alpha.p) : std::span<const double>(ptot), alpha.pold, npack);
    if (open)
        copyvec(beta.p, beta.pold, npack);
    if (sys.print_level >= 6) {
        io::writef(iout, "(//10X,'ONE-ELECTRON MATRIX AT ENTRANCE TO ITER')");
        print_rows(iout, sys.h, n);
        io::write_line(iout, " Initial Density matrix is:");
        print_rows(iout, ptot, n);
    }

    SpinState sa;
    SpinState sb;
    sa.dprev.assign(std::size_t(n), 0.0);
    sb.dprev.assign(std::size_t(n), 0.0);
    // At least one element is allocated even when there are no occupied or no virtual orbitals.
    sa.fov.assign(std::size_t(std::max<i64>(sys.nalpha * (n - sys.nalpha), 1)), 0.0);
    if (open)
        sb.fov.assign(std::size_t(std::max<i64>(sys.nbeta * (n - sys.nbeta), 1)), 0.0);
    std::vector<double> v1(static_cast<std::size_t>(npack));
    std::vector<double> v2(static_cast<std::size_t>(npack));

    i64 k = 0;
    double eps = 1.0;
    double eps_beta = 0.0;
    double previous_hf = 0.0;
    bool near = false;
    bool diis_phase = false;
    // DIIS may begin only once release is set. Without a noticeable level shift that is so from
    // the start; otherwise the density must settle first.
    bool release = std::abs(lvsh) < 0.001;
    double delta_hf = 0.0;
    // In a closed shell the other spin has the same density, so the alpha one stands in for it.
    // This is a view, so it follows the updates of later cycles.
    const std::span<const double> pa_other = open ? std::span<const double>(beta.p) : alpha.p;

    for (;;) {
        ++k;
        // The shift fades as (k + 1) to the power 3/2: it is lvsh / 2.83 in the first cycle and
        // lvsh / 8 in the third.
        double s = lvsh == 0.0 ? 0.0 : lvsh / ((double(k) + 1.0) * std::sqrt(double(k) + 1.0));
        for (;;) {
            shifted_core(sys.h, alpha.p, s, n, alpha.f);
            twocfock(sys.natoms, sys.method, sys.aofirst, sys.aomid, sys.aolast, sys.ioff, sys.idiag, sys.w, ptot,
                     alpha.p, alpha.f);
            onecfock(sys.natoms, sys.zat, sys.aofirst, sys.aomid, sys.aolast, ptot, alpha.p, pa_other, alpha.f);
            // Both Fock matrices are built before either density changes, so the two spins see the
            // same total density.
            if (open) {
                shifted_core(sys.h, beta.p, s, n, beta.f);
                twocfock(sys.natoms, sys.method, sys.aofirst, sys.aomid, sys.aolast, sys.ioff, sys.idiag, sys.w,
                         ptot, beta.p, beta.f);
                onecfock(sys.natoms, sys.zat, sys.aofirst, sys.aomid, sys.aolast, ptot, beta.p, alpha.p, beta.f);
            }
            if (sys.print_level >= 6) {
                io::writef(iout, "('   FOCK MATRIX ON ITERATION',I4)", k);
                print_rows(iout, alpha.f, n);
                if (open) {
                    io::writef(iout, "('  BETA FOCK MATRIX ON ITERATION',I4)", k);
                    print_rows(iout, beta.f, n);
                }
            }
            eelec = open ? semielec(n, alpha.p, sys.h, alpha.f) + semielec(n, beta.p, sys.h, beta.f)
                         : 2.0 * semielec(n, alpha.p, sys.h, alpha.f);
            const double hf = (eelec + sys.ecore) * kcal + sys.atomic_heat;
            delta_hf = hf - previous_hf;
            const double de = std::abs(delta_hf) / kcal;
            // Convergence needs a small density change, a small energy change now, and an energy
            // change below ten times the threshold in the cycle before. near starts false, so the
            // first cycle cannot pass.
            if (eps < dthr && de < ethr && near) {
                if (std::abs(s) >= 1.0e-10) {
                    // The converged test is repeated without the shift.
                    s = 0.0;
                    // previous_hf and near are not touched on this path, so the repeat is judged
                    // against the same earlier cycle. If it fails, the cycle goes on with the
                    // unshifted Fock matrices.
                    continue;
                }
                return semi_converged;
            }
            near = de < 10.0 * ethr;
            if (sys.print_level >= 3)
                io::writef(iout, "(' Iteration:',I4,' E: ',F15.7,' DeltaE: ',F14.7,' DeltaD: ',D10.4)", k, hf,
                           delta_hf, std::max(eps, eps_beta));
            previous_hf = hf;
            break;
        }

        // In the first cycle previous_hf is still zero and the difference says nothing about the
        // direction, hence k > 1.
        const bool rising = delta_hf > 0.0 && k > 1;
        const std::string_view alpha_label = open ? "ALPHA" : "     ";
        const auto print_orbitals = [&](const SemiSpin& spin, std::string_view label) {
            if (sys.print_level >= 4) {
                io::writef(iout, "(3X,A5,'  EIGENVALUES ON ITERATION',I3)", label, k);
                print_values(iout, "(6F13.6)", spin.e.first(std::size_t(n)));
            }
            if (sys.print_level >= 5) {
                io::writef(iout, "(//3X,A5,' EIGENVECTORS ON ITERATION',I3)", label, k);
                printmat(n, n, n, spin.c);
            }
        };
        const auto orbitals = [&](const SemiSpin& spin, SpinState& state, i64 nocc, int unit) -> double {
            // Before DIIS the Fock matrix is diagonalised as it stands. The -1 is a placeholder
            // that the callers do not use, as eps then comes from densxtrp.
            if (!diis_phase) {
                diagonalise(spin.f, n, spin.c, spin.e, work);
                return -1.0;
            }
            if (state.scratch.empty())
                state.scratch.resize(static_cast<std::size_t>(3 * n * n));
            const double measure = semidiis(n, spin.p, spin.f, v1, v2, spin.b, state.slot, state.count, sys.maxdiis,
                                            unit, state.reset, sys.print_level, state.scratch);
            // Pseudo-diagonalisation steps with the orbital energies of the
            // last diagonalisation; once the heat rises those energies no
            // longer fit the Fock matrix (the steps overshoot and the cycles
            // run away), so the extrapolated matrix is diagonalised instead.
            if (rising)
                diagonalise(spin.f, n, spin.c, spin.e, work);
            else
                pseudiag(n, nocc, spin.e, spin.f, state.scratch, state.fov, spin.c);
            return measure;
        };

        const double ma = orbitals(alpha, sa, sys.nalpha, files.alpha_unit());
        // From here on eps has another meaning: it is the mean square DIIS error rather than the
        // largest change of a diagonal density element. The same thresholds are applied to both.
        if (diis_phase)
            eps = ma;
        print_orbitals(alpha, alpha_label);
        semidens(n, sys.nalpha, alpha.c, work, alpha.p);
        if (!open) {
            // The total density is extrapolated (its diagonal limits are
            // those of the total density) and the alpha density follows it,
            // so that the densities handed on stay P = 2 P_alpha.
            copyvec(alpha.p, ptot, npack);
            scalvec(ptot, 2.0, npack);
            if (!diis_phase) {
                eps = densxtrp(n, ptot, alpha.pold, sa.dprev, k);
                copyvec(ptot, alpha.p, npack);
                scalvec(alpha.p, 0.5, npack);
            }
        } else {
            if (!diis_phase)
                eps = densxtrp(n, alpha.p, alpha.pold, sa.dprev, k);
            const double mb = orbitals(beta, sb, sys.nbeta, files.beta_unit());
            if (diis_phase)
                eps_beta = mb;
            print_orbitals(beta, " BETA");
            semidens(n, sys.nbeta, beta.c, work, beta.p);
            if (!diis_phase)
                eps_beta = densxtrp(n, beta.p, beta.pold, sb.dprev, k);
            sumvec(npack, alpha.p, beta.p, ptot);
        }
        if (sys.print_level >= 6) {
            io::writef(iout, "(' DENSITY MATRIX ON ITERATION',I4)", k);
            print_rows(iout, ptot, n);
        }

        // The order of these tests matters. A level-shifted run whose eps first falls below a
        // third of opts.diis sets release after the switch has been tested, so DIIS starts one
        // cycle later at the earliest. diis_phase is never cleared.
        release = release || eps < ethr;
        if (eps < opts.diis && release)
            diis_phase = true;
        if (eps < 0.3333 * opts.diis)
            release = true;

        // Tested at the end of the cycle, so at least one full cycle is run whatever maxit is.
        if (k >= opts.maxit) {
            if (sys.print_level >= 1) {
                io::writef(iout, "(//2X,'***ERROR*** SCF Did Not Converge'/)");
                io::writef(iout, "(/5X,' DeltaE = ',E12.4,5X,' Delta Density = ',D10.4/)", std::abs(delta_hf), eps);
            }
            return semi_not_converged;
        }
    }
}

// Fills the atom and orbital part of sys and the packed index tables. The number of orbitals is
// taken from the length of ioff, so idiag and pao0 must cover as many. The integrals, electron
// counts, shell type, core energy and DIIS size that iter also reads are not set here.
void semi_system_atoms(SemiScfSystem& sys, std::int64_t natoms, std::span<const int> zat, std::string_view method,
                       int print_level, std::span<const int> aofirst, std::span<const int> aomid,
                       std::span<const int> aolast, std::span<std::int64_t> ioff, std::span<std::int64_t> idiag,
                       std::span<const double> pao0)
{
    const std::int64_t n = std::int64_t(ioff.size());
    for (std::int64_t i = 1; i <= n; ++i) {
        // Both tables count from 1: orbital 3 has ioff = 3 and idiag = 6, so element (3,2) is
        // number 3 + 2 = 5 and the diagonal (3,3) is number 6.
        ioff[std::size_t(i - 1)] = i * (i - 1) / 2;
        idiag[std::size_t(i - 1)] = i * (i + 1) / 2;
    }
    sys.natoms = natoms;
    sys.zat = zat;
    sys.method = method;
    sys.print_level = print_level;
    sys.aofirst = aofirst;
    sys.aomid = aomid;
    sys.aolast = aolast;
    sys.ioff = ioff;
    sys.idiag = idiag;
    sys.nao = n;
    sys.pao0 = pao0;
}

} // namespace zam
