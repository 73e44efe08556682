// Hessian orientation helpers (see hessrot.hpp).
#include "geometry/hessrot.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// RdHESS and RdHPRIM share this unit number, so each closes it on success and before ending the
// run on unreadable contents.
constexpr int hess_unit = 40;
constexpr std::string_view hess_label = "OPTIMIZE module";
// Hartree per bohr squared.
constexpr double max_hessian_element = 1.0e5;

// The messages name the file; the report holds 80 characters of them.
[[noreturn]] void hess_error(int number, const std::string& message)
{
    fatalerr(number, hess_label, std::string_view(message).substr(0, 80), 0, 0);
}

// Closes the file before the run ends, so that nothing of it stays locked
// in a half-read state.
[[noreturn]] void unreadable(std::string_view path)
{
    io::close_unit(hess_unit);
    hess_error(45, "Unreadable data on Hessian file " + std::string(path));
}

// The proper rotation that best carries the centred positions a onto b
// (weights w): the unit quaternion of the largest eigenvalue of the 4 x 4
// matrix built from the weighted cross moments, which is a rotation for
// every arrangement, planar and linear ones too.
Mat3 best_rotation(std::span<const Vec3> a, std::span<const Vec3> b, std::span<const double> w)
{
    // s[i][j] sums weight times component i of a times component j of b. Multiplying all weights
    // by one positive factor scales the eigenvalues below but leaves the rotation the same.
    std::array<std::array<double, 3>, 3> s{};
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                s[i][j] += w[k] * a[k][i] * b[k][j];
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2], zx = s[2][0],
                 zy = s[2][1], zz = s[2][2];
    // Column by column; symmetric.
    std::array<double, 16> m{xx + yy + zz, yz - zy,      zx - xz,       xy - yx,  //
                             yz - zy,      xx - yy - zz, xy + yx,       zx + xz,  //
                             zx - xz,      xy + yx,      -xx + yy - zz, yz + zy,  //
                             xy - yx,      zx + xz,      yz + zy,       -xx - yy + zz};
    std::array<double, 4> values{};
    std::array<double, 64> work{};
    // dsyev overwrites m with the eigenvectors, one per column, in the order of the ascending
    // eigenvalues. The fourth column, m[12] to m[15], therefore belongs to the largest one.
    if (la::dsyev('V', 'U', 4, m.data(), 4, values.data(), work.data(), la::Int(work.size())) != 0)
        fatalerr(1, "FitROT", "Unable to diagonalise the quaternion matrix of the frame fit", std::int64_t(a.size()),
                 0);
    // The eigenvalues ascend: the last vector is the quaternion.
    const double q0 = m[12], q1 = m[13], q2 = m[14], q3 = m[15];
    // Dividing by the squared length removes any rounding in the eigenvector. Its sign does not
    // matter, since each matrix element is a sum of products of two components.
    const double norm = q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3;
    // For a quarter turn about z, q0 and q3 are both 0.7071 and the others 0. Then x becomes (0,
    // 1, 0) and y becomes (-1, 0, 0).
    const Vec3 x{(q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) / norm, 2.0 * (q1 * q2 + q0 * q3) / norm,
                 2.0 * (q1 * q3 - q0 * q2) / norm};
    const Vec3 y{2.0 * (q1 * q2 - q0 * q3) / norm, (q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3) / norm,
                 2.0 * (q2 * q3 + q0 * q1) / norm};
    const Vec3 z{2.0 * (q1 * q3 + q0 * q2) / norm, 2.0 * (q2 * q3 - q0 * q1) / norm,
                 (q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3) / norm};
    // Columns x, y, z: the images of the unit vectors.
    return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

} // namespace

// Both sets are moved to their weighted centroids, then fitted once by a rotation and once by a
// reflection, and the two are compared by their weighted sums of squares. The shift between the
// centroids is not returned, so a caller that needs it must form it from the same weights.
FrameFit FitROT(std::int64_t n, std::span<const double> from, std::span<const double> to,
                std::span<const double> weights)
{
    FrameFit fit;
    if (n < 0 || from.size() < std::size_t(3 * n) || to.size() < std::size_t(3 * n) || weights.size() < std::size_t(n))
        fatalerr(1, "FitROT", "Position or weight arrays shorter than the atom count", n, 0);
    // This return must come before the test of the total weight, which would end the run for an
    // empty set.
    if (n == 0)
        return fit;
    double total = 0.0;
    Vec3 from_centre{}, to_centre{};
    for (std::int64_t k = 0; k < n; ++k) {
        const double w = weights[std::size_t(k)];
        // A negative weight could make the total vanish or turn the least-squares fit into its
        // opposite, so it is refused along with NaN and infinity.
        if (!std::isfinite(w) || w < 0.0)
            fatalerr(1, "FitROT", "Weight of the frame fit not a finite non-negative number", k + 1, 0);
        total += w;
        for (std::size_t c = 0; c < 3; ++c) {
            const double p = from[std::size_t(3 * k) + c], q = to[std::size_t(3 * k) + c];
            if (!std::isfinite(p) || !std::isfinite(q))
                fatalerr(1, "FitROT", "Position of the frame fit not a finite number", k + 1, 0);
            from_centre[c] += w * p;
            to_centre[c] += w * q;
        }
    }
    // The centroids are divided by this total below. Single weights of 0 are allowed, but not all
    // of them at once.
    if (!(total > 0.0))
        fatalerr(1, "FitROT", "Weights of the frame fit add up to no positive total", n, 0);
    const auto count = static_cast<std::size_t>(n);
    std::vector<Vec3> a(count), b(count), mirrored(count);
    double scale = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            a[k][c] = from[3 * k + c] - from_centre[c] / total;
            b[k][c] = to[3 * k + c] - to_centre[c] / total;
            mirrored[k][c] = -a[k][c];
        }
        // The weighted size of both sets has the same unit as the sums of squared misfits, which
        // lets the comparison further down use a relative tolerance.
        scale += weights[k] * (dot(a[k], a[k]) + dot(b[k], b[k]));
    }
    const std::span<const double> w = weights.first(count);
    const Mat3 proper = best_rotation(a, b, w);
    // The best reflection is the best rotation of the inverted positions,
    // followed by the inversion.
    Mat3 improper = best_rotation(mirrored, b, w);
    // The fit found R with R(-a) close to b, which is the same as (-R)a close to b. Negating all
    // nine elements includes the inversion and makes the determinant -1.
    for (double& x : improper)
        x = -x;
    // The returned weighted sum decides between the two fits, while largest is the unweighted
    // figure that becomes fit.misfit. An atom of weight 0 adds nothing to the sum but still counts
    // in largest.
    const auto misfits = [&](const Mat3& r, double& largest) {
        double sum = 0.0;
        largest = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            const Vec3 p = apply3(r, a[k]);
            const Vec3 d{p[0] - b[k][0], p[1] - b[k][1], p[2] - b[k][2]};
            sum += w[k] * dot(d, d);
            largest = std::max({largest, std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
        }
        return sum;
    };
    double largest_proper = 0.0, largest_improper = 0.0;
    const double proper_sum = misfits(proper, largest_proper);
    const double improper_sum = misfits(improper, largest_improper);
    // The reflection must win by more than rounding. With scale = 200 the margin is 2e-10, so a
    // planar molecule, where both sums are close to zero, keeps the rotation. If all atoms
    // coincide, both sums and the margin are 0 and the rotation is kept too.
    if (improper_sum < proper_sum - 1.0e-12 * scale) {
        fit.rotation = improper;
        fit.misfit = largest_improper;
    } else {
        fit.rotation = proper;
        fit.misfit = largest_proper;
    }
    return fit;
}

// Unlike FitROT this neither centres the positions nor tries a reflection, so both sets must
// already be given relative to the point that the turn leaves in place.
Mat3 FitTurn(std::int64_t n, std::span<const double> from, std::span<const double> to)
{
    if (n < 0 || from.size() < std::size_t(3 * n) || to.size() < std::size_t(3 * n))
        fatalerr(1, "FitTurn", "Position arrays shorter than the atom count", n, 0);
    const auto count = static_cast<std::size_t>(n);
    std::vector<Vec3> a(count), b(count);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            a[k][c] = from[3 * k + c];
            b[k][c] = to[3 * k + c];
        }
    const std::vector<double> w(count, 1.0);
    return best_rotation(a, b, w);
}

int ChkROT(const Mat3& rotation, int print, double tol)
{
    if (print >= 7) {
        io::writef(6, "(/,' Rotation Matrix is:')");
        printmat(3, 3, 3, rotation);
    }
    for (std::size_t col = 0; col < 3; ++col)
        for (std::size_t row = 0; row < 3; ++row) {
            const double unit_element = row == col ? 1.0 : 0.0;
            // Written as a negated <= so that a NaN element, for which every comparison is false,
            // counts as a deviation and not as a unit matrix.
            if (!(std::fabs(rotation[col * 3 + row] - unit_element) <= tol))
                return -1;
        }
    return 0;
}

int RdHESS(std::string_view path, std::int64_t n, int print, std::span<double> h)
{
    if (n < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RdHESS", "Hessian array shorter than its dimension", n, static_cast<std::int64_t>(h.size()));
    const std::string name(path);
    // Failure to open is the one case reported by return value; after this point each problem with
    // the file ends the run.
    if (!io::try_open_unit(hess_unit, name, io::Status::Old))
        return -1;
    std::string line;
    for (;;) {
        if (!io::read_line(hess_unit, line)) {
            io::close_unit(hess_unit);
            hess_error(44, "No $hess marker found on Hessian file" + name);
        }
        if (line.starts_with("$hess"))
            break;
    }
    if (!io::read_line(hess_unit, line))
        unreadable(name);
    // The format skips 11 characters and reads the dimension from the next five, so the header's
    // column positions matter.
    const auto dimension = io::read_formatted(line, "(11X,I5)");
    if (!dimension)
        unreadable(name);
    if ((*dimension)[0].as_int() != n) {
        io::close_unit(hess_unit);
        hess_error(42, "Hessian dimension on file <" + name + "> incompatible with current system");
    }
    // The rows are read into a copy, so that a file that breaks off leaves
    // the caller's matrix as it was.
    std::vector<double> full(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int64_t got = 0;
        // Row i holds its first i elements and may run over several lines: row 7 can come as five
        // numbers and then two. Each row begins on a new line.
        while (got < i) {
            if (!io::read_line(hess_unit, line))
                unreadable(name);
            for (const std::string& token : io::split_list(line)) {
                // Numbers left on the line after the i-th are dropped and do not spill into the
                // next row.
                if (got == i)
                    break;
                const auto value = io::parse_real(token);
                if (!value)
                    unreadable(name);
                // No force constant comes near the bound; a value beyond it
                // (or none at all) is damage, and would pass on as
                // frequencies that cannot be printed.
                if (!(std::fabs(*value) <= max_hessian_element)) {
                    io::close_unit(hess_unit);
                    hess_error(45, "Non-finite or absurd element on Hessian file " + name);
                }
                ++got;
                // got has already been raised, so it is the 1-based column here. Each value goes
                // to both mirror positions: for n = 3, i = 3 and got = 2 these are indices 5 and
                // 7.
                full[static_cast<std::size_t>((got - 1) * n + i - 1)] = *value;
                full[static_cast<std::size_t>((i - 1) * n + got - 1)] = *value;
            }
        }
    }
    // $end must be the line right after the last row, so a file with more rows than its dimension
    // states is refused. The read is tested first because line would otherwise still hold the last
    // row.
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end")) {
        io::close_unit(hess_unit);
        hess_error(43, "No End-of-File $end found on Hessian file" + name);
    }
    // The caller's matrix is written only now, after the end line has been confirmed. Elements of
    // h beyond n * n stay as they were.
    std::copy(full.begin(), full.end(), h.begin());
    if (print > 1) {
        const std::array<io::FmtValue, 2> text{io::FmtValue("Hessian read from file "), io::FmtValue(name)};
        io::write_line(igetival("iout"), io::list_directed(text));
    }
    io::close_unit(hess_unit);
    return 0;
}

bool job_hess_usable(std::string_view user, std::string& why)
{
    // Cleared first so that a false result with an empty why means there is no file, while a
    // filled why means the file was rejected.
    why.clear();
    const std::string path = jobfile(".hess");
    // The existence test comes before the identity checks, which need a file to examine.
    if (!io::file_exists(path))
        return false;
    // The optimisation and the path start from the Hessian the deck has put
    // there: one without an identity is the deck's to vouch for.
    if (unvouched_job_file(hess_label, path, ReuseKind::hessian,
                           "the " + std::string(user) + " starts from it as it is") == Unvouched::taken)
        return true;
    bool earlier = false;
    why = job_hess_mismatch(earlier);
    if (!why.empty()) {
        set_aside(hess_label, path, why, std::string("the ") + std::string(user) + " does not start from it");
        return false;
    }
    // A Hessian that matches but stems from an earlier run is used with a line in the output; one
    // from the current run is used without this line.
    if (earlier)
        io::writef(igetival("iout"), "(/,' Hessian file ',A,' of an earlier run taken: ',A)", path,
                   "it belongs to this molecule and geometry");
    return true;
}

namespace {

[[noreturn]] void hprim_error(int unit, std::string_view format)
{
    // A negative unit means that the file was never opened, so there is nothing to close.
    if (unit >= 0)
        io::close_unit(unit);
    io::writef(igetival("iout"), format);
    progexit(9);
}

constexpr std::string_view hprim_problem =
    "(/,2X,'***ERROR*** Problems Reading Primitive Hessian Data',' in <RdHPRIM>')";

} // namespace

// Follows the same steps as RdHESS but takes its path from the job name, treats a missing file as
// fatal and goes on to read the integer list after the matrix.
std::int64_t RdHPRIM(std::int64_t n, std::span<double> h, std::vector<std::int32_t>& list)
{
    if (n < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RdHPRIM", "Hessian array shorter than its dimension", n, static_cast<std::int64_t>(h.size()));
    const std::string name = jobfile(".hprim");
    if (!io::try_open_unit(hess_unit, name, io::Status::Old))
        hprim_error(-1, "(/,2X,'***ERROR*** Unable to find HPRIM file in <RdHPRIM>')");
    std::string line;
    do {
        if (!io::read_line(hess_unit, line))
            hprim_error(hess_unit, hprim_problem);
    } while (!line.starts_with("$hessprim"));
    if (!io::read_line(hess_unit, line))
        hprim_error(hess_unit, hprim_problem);
    const auto dimension = io::read_formatted(line, "(11X,I5)");
    if (!dimension)
        hprim_error(hess_unit, hprim_problem);
    if ((*dimension)[0].as_int() != n)
        hprim_error(hess_unit, "(/,2X,'***ERROR*** Primitive Hessian on HPRIM file',' Incompatible with Current System')");
    std::vector<double> full(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int64_t got = 0;
        // Same triangular layout as in RdHESS: row i supplies i numbers over one or more lines,
        // and surplus numbers on its last line are ignored.
        while (got < i) {
            if (!io::read_line(hess_unit, line))
                hprim_error(hess_unit, hprim_problem);
            for (const std::string& token : io::split_list(line)) {
                if (got == i)
                    break;
                const auto value = io::parse_real(token);
                if (!value)
                    hprim_error(hess_unit, hprim_problem);
                ++got;
                full[static_cast<std::size_t>((got - 1) * n + i - 1)] = *value;
                full[static_cast<std::size_t>((i - 1) * n + got - 1)] = *value;
            }
        }
    }
    // The order of the three tests matters: the first read must give $end before the second
    // replaces line with the header of the integer list.
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end") || !io::read_line(hess_unit, line))
        hprim_error(hess_unit, hprim_problem);
    const auto count = io::read_formatted(line, "(18X,I5)");
    // A count of 0 is accepted; no entry lines are then read, and the closing $end must follow at
    // once.
    if (!count || (*count)[0].as_int() < 0)
        hprim_error(hess_unit, hprim_problem);
    const std::int64_t m = (*count)[0].as_int();
    std::vector<std::int32_t> entries;
    while (static_cast<std::int64_t>(entries.size()) < m) {
        if (!io::read_line(hess_unit, line))
            hprim_error(hess_unit, hprim_problem);
        const auto values = io::read_formatted(line, "(10I5)");
        if (!values)
            hprim_error(hess_unit, hprim_problem);
        // Lines are read in fields of ten, so 13 entries take two lines. The size test stops at m,
        // which keeps the unused fields of the last line out of the list.
        for (const io::FmtValue& value : *values)
            if (static_cast<std::int64_t>(entries.size()) < m)
                entries.push_back(static_cast<std::int32_t>(value.as_int()));
    }
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end"))
        hprim_error(hess_unit, hprim_problem);
    io::close_unit(hess_unit);
    // Both outputs are set only after the second $end has been found and the unit closed.
    std::copy(full.begin(), full.end(), h.begin());
    // The final -1 is not counted in the return value: list has m + 1 elements, and an empty list
    // still holds the -1.
    entries.push_back(-1);
    list = std::move(entries);
    return m;
}

void RotHESS(std::int64_t natoms, const Mat3& rotation, std::span<double> h)
{
    // A negative natoms makes n negative too, but the check below tests natoms first and ends the
    // run before n is used as a size.
    const std::int64_t n = 3 * natoms;
    if (natoms < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RotHESS", "Hessian array shorter than its dimension", natoms, static_cast<std::int64_t>(h.size()));
    auto at = [&](std::int64_t row, std::int64_t col) -> double& {
        return h[static_cast<std::size_t>(col * n + row)];
    };
    // The transpose stands in for the inverse, so the rotation must be orthogonal.
    const Mat3 transposed = transpose3(rotation);
    for (std::int64_t a = 0; a < natoms; ++a)
        for (std::int64_t b = 0; b < natoms; ++b) {
            // The block is copied out first because every new element depends on all nine old
            // ones, and the result goes back to the same place in h.
            Mat3 block{};
            for (std::int64_t col = 0; col < 3; ++col)
                for (std::int64_t row = 0; row < 3; ++row)
                    block[static_cast<std::size_t>(col * 3 + row)] = at(3 * a + row, 3 * b + col);
            // A quarter turn that carries x onto y moves a block's xx element to yy. Block (b,a)
            // gets the transpose of what block (a,b) gets, so a symmetric Hessian stays symmetric
            // up to rounding.
            const Mat3 turned = matmul3(matmul3(rotation, block), transposed);
            for (std::int64_t col = 0; col < 3; ++col)
                for (std::int64_t row = 0; row < 3; ++row)
                    at(3 * a + row, 3 * b + col) = turned[static_cast<std::size_t>(col * 3 + row)];
        }
}

} // namespace zam
