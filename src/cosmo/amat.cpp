// Segment interaction matrix of the cavity. Self terms and near pairs are
// averaged over the basis points of the segments; far pairs use the centres.
#include "cosmo/amat.hpp"

#include "core/units.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace zam {

namespace {

// Builds the matrix of segment interactions, factors its cavity block and later uses the saved
// blocks to correct for charge outside the cavity. setamat writes three scratch files and leaves
// the factor in amat, which cosmo_solve can use repeatedly to turn potentials into charges.
// cosmo_oc then reads those files back under the same job name, so it must follow a successful
// setamat with the same segment counts, and it can run once per set because reading deletes them.
// Segments are ordered throughout: 1 to npsphe are sphere segments, then closure segments up to
// nps, then npsphe outer ones.
constexpr double kPi = 3.141592653589793;

// Gives messages a fixed width of 100 characters: shorter text is filled with blanks, longer text
// would be cut.
std::string padded(std::string text)
{
    text.resize(100, ' ');
    return text;
}

// Column j starts after the j(j-1)/2 elements of the earlier columns, and the final -1 makes the
// offset 0-based: (2, 3) gives 2 + 3 - 1 = 4. Callers must pass the smaller index first, since (3,
// 2) would land on another element.
std::size_t packed_index(std::int64_t i, std::int64_t j) // 1-based, i <= j
{
    return static_cast<std::size_t>(i + j * (j - 1) / 2 - 1);
}

// Coulomb term smoothed inside the disc radius rho.
double smoothed(double d, double rho)
{
    // Linear from 2.1/rho at d = 0 down to 1/rho at d = rho, where it meets the plain 1/d without
    // a jump. For rho = 2 the values at d = 0, 1 and 2 are 1.05, 0.775 and 0.5. The finite value
    // at zero lets coinciding points through without a division by zero.
    if (d <= rho)
        return 2.1 / rho + (1.0 / rho - 2.1 / rho) * (d / rho);
    return 1.0 / d;
}

using Vec3 = std::array<double, 3>;

// Stores the doubles as one record of raw bytes, so the record length alone tells the reader how
// many values it holds.
void write_reals(int unit, std::span<const double> values)
{
    io::write_record(unit, std::as_bytes(values));
}

} // namespace

// Rises from 0 at eps = 1 towards 1 for large eps; eps = 80 gives 79 / 80.5, about 0.981.
double cosmo_fepsi(double eps)
{
    return eps > 0.0 ? (eps - 1.0) / (eps + 0.5) : 1.0;
}

// Visits each pair i <= j once. Cavity pairs go to amat, pairs with an outer segment go to the
// files, and amat itself is saved before the factorisation overwrites it.
std::int32_t setamat(const Cavity& cavity, std::span<const double> xyz, std::span<const double> rext,
                     std::span<const double> dirvec, double rsolv, double routf, std::int64_t nppa,
                     std::vector<double>& amat, std::string_view job, std::string& message)
{
    const std::int64_t nps = cavity.nps;
    const std::int64_t npsphe = cavity.npsphe;
    const std::int64_t npsd = nps + npsphe;
    const std::string stem(job);

    const int unit2 = io::free_unit(10);
    if (unit2 > 99) {
        message = padded("COSMO: get_file: cannot find free filehandle");
        return -1;
    }
    if (!io::try_open_unit(unit2, stem + ".a2mat", io::Status::Replace, io::Form::Unformatted)) {
        message = padded("subroutine setamat: could not open file a2mat.tmp");
        return -1;
    }
    const int unit3 = io::free_unit(10);
    if (unit3 > 99) {
        message = padded("COSMO: get_file: cannot find free filehandle");
        return -1;
    }
    if (!io::try_open_unit(unit3, stem + ".a3mat", io::Status::Replace, io::Form::Unformatted)) {
        message = padded("subroutine setamat: could not open file a3mat.tmp");
        return -1;
    }

    amat.assign(static_cast<std::size_t>(nps * (nps + 1) / 2), 0.0);
    // One work row serves all i. Entries before i may be left from an earlier pass, but the parts
    // written out start at nps + 1 or at i and have been refilled by then.
    std::vector<double> row(static_cast<std::size_t>(npsd));
    // Stands in for the inverse distance of a basis point to itself, on the unit sphere; nppa =
    // 100 gives 10.5.
    const double fdiag = 1.05 * std::sqrt(static_cast<double>(nppa));

    auto is_closure = [&](std::int64_t i) { return i > npsphe && i <= nps; };
    // Sphere segments lie at the extended radius less rsolv, outer ones a further routf * rsolv
    // out. With r = 3.0, rsolv = 1.3 and routf = 0.85 that is 1.7 and 2.805. Closure segments are
    // handled by area instead and don't come here.
    auto radius = [&](std::int64_t i) {
        const std::int32_t a = cavity.iatsp[static_cast<std::size_t>(i - 1)];
        const double r = rext[static_cast<std::size_t>(a - 1)];
        return i <= nps ? r - rsolv : r - rsolv + routf * rsolv;
    };
    // Two 1-based lookups: nsetf gives where the list of segment i begins in nset, and nset gives
    // the basis point number. With nsetf = 5 and k = 2, nset[6] is read; if it holds 7, the
    // direction starts at dirvec[18].
    auto direction = [&](std::int64_t i, std::int64_t k) { // k-th basis point of segment i, 0-based
        const std::size_t p = static_cast<std::size_t>(
            cavity.nset[static_cast<std::size_t>(cavity.nsetf[static_cast<std::size_t>(i - 1)] - 1 + k)] - 1);
        return Vec3{dirvec[3 * p], dirvec[3 * p + 1], dirvec[3 * p + 2]};
    };
    // Basis points of segment i in space.
    auto points = [&](std::int64_t i, bool rotated) {
        const std::int64_t n = cavity.nar[static_cast<std::size_t>(i - 1)];
        const std::int32_t a = cavity.iatsp[static_cast<std::size_t>(i - 1)];
        const double rho = radius(i);
        std::vector<Vec3> out;
        out.reserve(static_cast<std::size_t>(n));
        const double* tm = &cavity.tm[static_cast<std::size_t>(9 * (a - 1))];
        for (std::int64_t k = 0; k < n; ++k) {
            const Vec3 h = direction(i, k);
            if (!rotated) {
                out.push_back({rho * h[0], rho * h[1], rho * h[2]});
                continue;
            }
            Vec3 p{};
            for (int c = 0; c < 3; ++c)
                p[c] = xyz[static_cast<std::size_t>(3 * (a - 1) + c)] +
                       rho * (h[0] * tm[3 * c] + h[1] * tm[3 * c + 1] + h[2] * tm[3 * c + 2]);
            out.push_back(p);
        }
        return out;
    };
    auto position = [&](std::int64_t i) {
        const std::size_t b = static_cast<std::size_t>(3 * (i - 1));
        return Vec3{cavity.cosurf[b], cavity.cosurf[b + 1], cavity.cosurf[b + 2]};
    };
    auto distance = [](const Vec3& a, const Vec3& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };

    for (std::int64_t i = 1; i <= npsd; ++i) {
        const double area_i = cavity.ar[static_cast<std::size_t>(i - 1)];
        double aii = 0.0;
        if (is_closure(i)) {
            // A closure segment has no basis points to average over, so its self term depends on
            // its area alone.
            aii = 3.7221530869015833 / std::sqrt(area_i);
        } else {
            const std::int64_t n = cavity.nar[static_cast<std::size_t>(i - 1)];
            double sum = 0.0;
            for (std::int64_t k = 0; k < n; ++k) {
                // Each point adds its own term once and each pair k > l counts twice, which gives
                // the full n by n double sum. Distances are taken between unit directions, so the
                // division below by the radius brings in the real scale, and n * n makes it an
                // average.
                sum += fdiag;
                const Vec3 hk = direction(i, k);
                for (std::int64_t l = 0; l < k; ++l)
                    sum += 2.0 / distance(hk, direction(i, l));
            }
            aii = sum / (radius(i) * static_cast<double>(n) * static_cast<double>(n));
        }
        if (i <= nps)
            amat[packed_index(i, i)] = aii;
        row[static_cast<std::size_t>(i - 1)] = aii;

        const Vec3 si = position(i);
        // Filled on first need and kept for all j of this i, so a segment with only far partners
        // builds no points. The two lists use different frames and must not be mixed.
        std::vector<Vec3> own_points;
        std::vector<Vec3> space_points;
        for (std::int64_t j = i + 1; j <= npsd; ++j) {
            const Vec3 sj = position(j);
            const double d2 = (sj[0] - si[0]) * (sj[0] - si[0]) + (sj[1] - si[1]) * (sj[1] - si[1]) +
                              (sj[2] - si[2]) * (sj[2] - si[2]);
            const double area_j = cavity.ar[static_cast<std::size_t>(j - 1)];
            double aij = 0.0;
            // disex2 is compared with the squared distance, so no root is needed to choose the
            // branch.
            if (d2 >= cavity.disex2) {
                aij = 1.0 / std::sqrt(d2);
            } else if (is_closure(i)) {
                // Two discs: the smoothing radius is the mean of the radii of circles with the two
                // areas. Since j > i, the partner here is another closure segment or an outer one.
                aij = smoothed(std::sqrt(d2), (std::sqrt(area_i / kPi) + std::sqrt(area_j / kPi)) / 2.0);
            } else if (is_closure(j)) {
                if (space_points.empty())
                    space_points = points(i, true);
                const double rho_i = radius(i);
                // A basis point of i stands for 1/nppa of its sphere, 4 pi rho_i^2 / nppa, whose
                // disc radius is the second root. For rho_i = 2 and nppa = 100 it is 0.4.
                const double rho = (std::sqrt(area_j / kPi) + std::sqrt(4.0 * rho_i * rho_i / static_cast<double>(nppa))) / 2.0;
                double sum = 0.0;
                for (const Vec3& b : space_points)
                    sum += smoothed(distance(sj, b), rho);
                aij = sum / static_cast<double>(space_points.size());
            } else {
                const bool same_atom = cavity.iatsp[static_cast<std::size_t>(i - 1)] == cavity.iatsp[static_cast<std::size_t>(j - 1)];
                std::vector<Vec3>& pi = same_atom ? own_points : space_points;
                if (pi.empty())
                    pi = points(i, !same_atom);
                const std::vector<Vec3> pj = points(j, !same_atom);
                double sum = 0.0;
                for (const Vec3& p : pi)
                    for (const Vec3& q : pj)
                        sum += 1.0 / distance(p, q);
                aij = sum / (static_cast<double>(pi.size()) * static_cast<double>(pj.size()));
            }
            if (j <= nps)
                amat[packed_index(i, j)] = aij;
            row[static_cast<std::size_t>(j - 1)] = aij;
        }
        // A cavity row yields npsphe couplings to the outer segments; an outer row yields its part
        // from the diagonal on. With nps = 3 and npsphe = 2, a2mat gets three records of 2 values,
        // and a3mat records of 2 and 1.
        if (i <= nps)
            write_reals(unit2, std::span<const double>(row).subspan(static_cast<std::size_t>(nps)));
        else
            write_reals(unit3, std::span<const double>(row).subspan(static_cast<std::size_t>(i - 1)));
    }
    io::close_unit(unit2);
    io::close_unit(unit3);

    const int unit1 = io::free_unit(10);
    if (unit1 > 99) {
        message = padded("COSMO: get_file: cannot find free filehandle");
        return -1;
    }
    if (!io::try_open_unit(unit1, stem + ".amat", io::Status::Replace, io::Form::Unformatted)) {
        message = padded("COSMO setamat: could not open amat file");
        return -1;
    }
    // Must come before cosmo_chol, which works in place: cosmo_oc needs the unfactored matrix for
    // its energy.
    write_reals(unit1, amat);
    io::close_unit(unit1);

    if (nps > 0 && cosmo_chol(amat, nps) != 0) {
        message = padded("COSMO problem: a1mat not positive definite in consts.f");
        return -1;
    }
    return 0;
}

// Works row by row, with the diagonal first so that its inverse root is ready to scale the rest of
// the row. The packed matrix {4, 2, 5} becomes {0.5, 1, 0.5}: 1/sqrt(4), 2 * 0.5 and 1/sqrt(5 -
// 1).
std::int32_t cosmo_chol(std::span<double> packed, std::int64_t n)
{
    std::int32_t flag = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        for (std::int64_t j = i; j <= n; ++j) {
            double t = packed[packed_index(i, j)];
            for (std::int64_t k = 1; k < i; ++k)
                t -= packed[packed_index(k, i)] * packed[packed_index(k, j)];
            if (j == i) {
                // A zero pivot fails like a negative one: its inverse root
                // would otherwise poison every later row without a report.
                if (t <= 0.0) {
                    flag = -1;
                    // Falls back on the unreduced diagonal so that the loop can go on; after a
                    // return of -1 the contents are no valid factor.
                    t = packed[packed_index(i, i)];
                }
                packed[packed_index(i, i)] = 1.0 / std::sqrt(t);
            } else {
                packed[packed_index(i, j)] = t * packed[packed_index(i, i)];
            }
        }
    }
    return flag;
}

// Forward substitution with the transposed factor fills q from the front, then back substitution
// overwrites it from the end. With the factor {0.5, 1, 0.5}, phi = {8, 12} and scale 1, the first
// pass gives {4, 4} and the second {1, 2}.
void cosmo_solve(std::span<const double> factor, std::span<double> q, std::span<const double> phi, std::int64_t n,
                 double scale)
{
    for (std::int64_t i = 1; i <= n; ++i) {
        double y = scale * phi[static_cast<std::size_t>(i - 1)];
        for (std::int64_t k = 1; k < i; ++k)
            y -= factor[packed_index(k, i)] * q[static_cast<std::size_t>(k - 1)];
        q[static_cast<std::size_t>(i - 1)] = y * factor[packed_index(i, i)];
    }
    for (std::int64_t i = n; i >= 1; --i) {
        double x = q[static_cast<std::size_t>(i - 1)];
        for (std::int64_t k = i + 1; k <= n; ++k)
            x -= factor[packed_index(i, k)] * q[static_cast<std::size_t>(k - 1)];
        q[static_cast<std::size_t>(i - 1)] = x * factor[packed_index(i, i)];
    }
}

namespace {

// One file of the matrix: every record read as doubles, the file deleted.
// A missing file, or a record of another length than expected, fails.
bool read_and_delete(const std::string& path, std::vector<std::vector<double>>& records,
                     std::span<const std::size_t> lengths)
{
    const int unit = io::free_unit(10);
    if (unit > 99 || !io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted))
        return false;
    bool ok = true;
    records.clear();
    std::vector<std::byte> bytes;
    for (std::size_t length : lengths) {
        bool got = false;
        try {
            got = io::read_record(unit, bytes);
        } catch (const io::IoError&) {
            got = false;
        }
        // The byte count guards against files from a run with other segment counts; reading stops
        // at the first mismatch.
        if (!got || bytes.size() != length * sizeof(double)) {
            ok = false;
            break;
        }
        std::vector<double> values(length);
        if (length > 0)
            std::memcpy(values.data(), bytes.data(), bytes.size());
        records.push_back(std::move(values));
    }
    // The file is deleted even when a record failed, so a second attempt can't read it.
    io::close_unit(unit, true);
    return ok;
}

} // namespace

// The outer charges are found with full screening, scale -1; fepsi enters only in the final
// energy. phio is added to, not reset, so its content on entry counts as potential on the outer
// surface.
std::int32_t cosmo_oc(double ediel, std::span<const double> q, std::vector<double>& amat, std::span<double> phio,
                      double fepsi, std::int64_t nps, std::int64_t npsphe, OutlyingCorrection& result,
                      std::string_view job, std::string& message)
{
    const std::string stem(job);
    const auto n = static_cast<std::size_t>(nps);
    const auto m = static_cast<std::size_t>(npsphe);
    amat.assign(n * (n + 1) / 2, 0.0);
    std::vector<double> coupling(m * n, 0.0); // B(k, i) at k + m*i
    std::vector<double> outer(m * (m + 1) / 2, 0.0);

    std::vector<std::vector<double>> records;
    const std::array<std::size_t, 1> amat_length{n * (n + 1) / 2};
    if (!read_and_delete(stem + ".amat", records, amat_length)) {
        message = padded("COSMO cosmo_oc: cannot open cosmo file ");
        return -1;
    }
    amat = records[0];
    // The parentheses matter: this is n lengths of m each, one record per cavity segment.
    if (!read_and_delete(stem + ".a2mat", records, std::vector<std::size_t>(n, m))) {
        message = padded("COSMO cosmo_oc: cannot open cosmo file a2mat.tmp");
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < m; ++k)
            coupling[k + m * i] = records[i][k];
    std::vector<std::size_t> outer_lengths;
    for (std::size_t r = 0; r < m; ++r)
        outer_lengths.push_back(m - r);
    if (!read_and_delete(stem + ".a3mat", records, outer_lengths)) {
        message = padded("COSMO cosmo_oc: cannot open cosmo file a3mat.tmp");
        return -1;
    }
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t s = r; s < m; ++s)
            outer[packed_index(static_cast<std::int64_t>(r + 1), static_cast<std::int64_t>(s + 1))] = records[r][s - r];

    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < m; ++k)
            phio[k] += coupling[k + m * i] * q[i];
    if (cosmo_chol(outer, npsphe) != 0) {
        message = padded("COSMO cosmo_oc: a3mat not positive definite");
        return -1;
    }
    result.qo.assign(m, 0.0);
    cosmo_solve(outer, result.qo, phio, npsphe, -1.0);

    result.qc.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    // Outer charge k is folded onto cavity segment k, which relies on both surfaces listing their
    // sphere segments in the same order and on npsphe <= nps.
    for (std::size_t k = 0; k < m; ++k)
        result.qc[k] += result.qo[k];
    result.qsum = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        result.qsum += q[k];
    result.dq = 0.0;
    for (double x : result.qo)
        result.dq += x;

    result.phic.assign(n, 0.0);
    double energy = 0.0;
    const std::vector<double>& qc = result.qc;
    for (std::int64_t i = 1; i <= nps; ++i) {
        const auto ii = static_cast<std::size_t>(i - 1);
        // Each pair is stored once but acts both ways, so it updates two potentials and enters the
        // energy in full, while the diagonal enters by half. Together they give -1/2 qc A qc; a
        // single segment with a = 2 and charge 3 gives -9.
        for (std::int64_t k = 1; k < i; ++k) {
            const auto kk = static_cast<std::size_t>(k - 1);
            const double a = amat[packed_index(k, i)];
            result.phic[ii] -= a * qc[kk];
            result.phic[kk] -= a * qc[ii];
            energy -= a * qc[kk] * qc[ii];
        }
        const double a = amat[packed_index(i, i)];
        result.phic[ii] -= a * qc[ii];
        energy -= 0.5 * a * qc[ii] * qc[ii];
    }
    // Only the new energy is scaled here; ediel is subtracted as passed in, so it must already
    // include the dielectric scaling.
    result.de = fepsi * energy - ediel;
    return 0;
}

} // namespace zam
