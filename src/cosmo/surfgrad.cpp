// Surface and nuclear terms of the COSMO gradient.
#include "cosmo/surfgrad.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

std::string padded(std::string text)
{
    text.resize(100, ' ');
    return text;
}

} // namespace

// Reads the count, then the reals, then the integers, in the order writsude wrote them. Both spans
// need room for 4*nip values. After a return of -1 they may be partly overwritten and must not be
// used.
std::int32_t reasude(i64 nip, std::span<double> reals, std::span<std::int32_t> integers, std::string& message)
{
    message.clear();
    if (nip < 1)
        return 0;
    std::string name;
    getchval("c_sude", name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<i64>(name.size()))));
    const int unit = io::free_unit(10);
    if (unit > 99) {
        message = padded("COSMO: get_file: cannot find free filehandle");
        return -1;
    }
    if (!io::file_exists(name) || !io::try_open_unit(unit, name, io::Status::Private)) {
        message = padded("COSMO: reasude  cannot open file sude");
        return -1;
    }
    const auto count = static_cast<std::size_t>(4 * nip);
    std::string line;
    // The record count must be the cavity's: a file of another cavity
    // would be read short or past its seams.
    const std::vector<std::string> head = io::read_line(unit, line) ? io::split_list(line) : std::vector<std::string>{};
    const std::optional<long long> written = head.size() == 1 ? io::parse_int(head[0]) : std::nullopt;
    if (!written || *written != nip) {
        io::close_unit(unit);
        message = padded("COSMO: reasude  file sude does not hold the seam records of this cavity");
        return -1;
    }
    std::vector<std::string> tokens;
    // Values continue over as many lines as they need; the integers start on
    // the line after the last real.
    auto gather = [&](std::size_t n) {
        tokens.clear();
        while (tokens.size() < n && io::read_line(unit, line))
            for (const std::string& t : io::split_list(line))
                tokens.push_back(t);
        return tokens.size() >= n;
    };
    // ok ends the loop at the first item that does not parse, and that slot gets 0. The same flag
    // then keeps the integers from being read after a failure in the reals.
    bool ok = gather(count);
    for (std::size_t i = 0; ok && i < count; ++i) {
        const std::optional<double> v = io::parse_real(tokens[i]);
        ok = v.has_value();
        reals[i] = v.value_or(0.0);
    }
    ok = ok && gather(count);
    for (std::size_t i = 0; ok && i < count; ++i) {
        const std::optional<long long> v = io::parse_int(tokens[i]);
        ok = v.has_value();
        integers[i] = static_cast<std::int32_t>(v.value_or(0));
    }
    // Closing before ok is tested releases the unit on success and on failure alike.
    io::close_unit(unit);
    if (!ok) {
        message = padded("COSMO: reasude  cannot read file sude");
        return -1;
    }
    return 0;
}

// Steps 1 and 2 sum the negative derivative, step 3 turns the sign and step 4 adds with the
// derivative's own sign, so the order of the steps matters. Each contribution goes to two atoms
// with opposite signs, so the terms added here sum to zero over the atoms, apart from rounding,
// which makes a handy check after a change.
void cosmo_gsurf(i64 natoms, std::span<const double> xyz, i64 nps, std::span<const double> cosurf,
                 std::span<const std::int32_t> iatsp, std::span<const double> q, std::span<const double> areas,
                 i64 nip, std::span<const double> sude, std::span<const std::int32_t> isude, std::int32_t lcavit,
                 std::span<double> g, std::span<const std::int32_t> charges)
{
    // Every index below comes from files read back: each must lie inside the
    // tables it indexes before anything is summed.
    if (static_cast<i64>(iatsp.size()) < nps || static_cast<i64>(q.size()) < nps ||
        static_cast<i64>(areas.size()) < nps || static_cast<i64>(cosurf.size()) < 3 * nps ||
        static_cast<i64>(xyz.size()) < 3 * natoms || static_cast<i64>(charges.size()) < natoms ||
        static_cast<i64>(g.size()) < 3 * natoms)
        fatalerr(1, "cosmo_gsurf", "COSMO: surface arrays shorter than their counts", nps, natoms);
    for (i64 i = 0; i < nps; ++i)
        if (iatsp[static_cast<std::size_t>(i)] < 1 || iatsp[static_cast<std::size_t>(i)] > natoms)
            fatalerr(1, "cosmo_gsurf", "COSMO: the atom of a segment is not one of the molecule's", i + 1,
                     iatsp[static_cast<std::size_t>(i)]);
    if (lcavit == 1) {
        if (nip < 0 || static_cast<i64>(isude.size()) < 4 * nip || static_cast<i64>(sude.size()) < 4 * nip)
            fatalerr(1, "cosmo_gsurf", "COSMO: seam records shorter than their count", nip, 0);
        // A record holds two 1-based atom numbers, a segment count and a zero-based first segment.
        // With nps = 100, p0 = 96 and ns = 4 fit, covering 96 to 99, while ns = 5 is refused. j
        // and k must differ because the seam step divides by their distance.
        for (i64 r = 0; r < nip; ++r) {
            const auto b = static_cast<std::size_t>(4 * r);
            const i64 j = isude[b], k = isude[b + 1], ns = isude[b + 2], p0 = isude[b + 3];
            const bool atoms = j >= 1 && j <= natoms && k >= 1 && k <= natoms && j != k;
            const bool segments = ns >= 0 && p0 >= 0 && p0 + ns <= nps;
            // The first two reals are divisors in the seam step, so they must be nonzero as well
            // as finite; the last two only need to be finite.
            const bool divisors = std::isfinite(sude[b]) && std::isfinite(sude[b + 1]) && sude[b] != 0.0 &&
                                  sude[b + 1] != 0.0 && std::isfinite(sude[b + 2]) && std::isfinite(sude[b + 3]);
            if (!atoms || !segments || !divisors)
                fatalerr(1, "cosmo_gsurf", "COSMO: a seam record of the sude file does not fit the cavity", r + 1, 0);
        }
    }
    // Gives the offset of the owning atom's x component in g and xyz: atom 2 gives 3. Two segments
    // share an atom exactly when their offsets are equal. It relies on the range check of iatsp
    // above.
    auto owner = [&](i64 i) { return static_cast<std::size_t>(3 * (iatsp[static_cast<std::size_t>(i)] - 1)); };
    // 1. Pairs of segments on different atoms.
    for (i64 i = 0; i < nps; ++i) {
        const std::size_t ai = owner(i);
        const double* si = &cosurf[static_cast<std::size_t>(3 * i)];
        for (i64 j = i + 1; j < nps; ++j) {
            const std::size_t aj = owner(j);
            // Segments of one atom move together, so their distance does not change with the atom
            // positions and the pair adds nothing.
            if (ai == aj)
                continue;
            const double* sj = &cosurf[static_cast<std::size_t>(3 * j)];
            const double d[3] = {sj[0] - si[0], sj[1] - si[1], sj[2] - si[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // The divisor is the cube of the distance, as w is multiplied by the unnormalised
            // vector d. Charges 0.1 and 0.2 at distance 2 along x give w = 0.02 / 8 = 0.0025 and a
            // component of 0.005, which equals 0.02 / 2^2.
            const double w = q[static_cast<std::size_t>(i)] * q[static_cast<std::size_t>(j)] / (r2 * std::sqrt(r2));
            for (std::size_t c = 0; c < 3; ++c) {
                g[ai + c] -= w * d[c];
                g[aj + c] += w * d[c];
            }
        }
    }
    // 2. Seam segments of a closed cavity.
    if (lcavit == 1) {
        for (i64 r = 0; r < nip; ++r) {
            const auto b = static_cast<std::size_t>(4 * r);
            const std::int32_t j = isude[b];
            const std::int32_t k = isude[b + 1];
            const i64 ns = isude[b + 2];
            const i64 p0 = isude[b + 3];
            double sj = 0.0;
            double sk = 0.0;
            // The records use a contiguous range of segments. Those on atom j go to sj and the
            // rest of the range to sk, so each sum can be weighted with its own atom's reals.
            for (i64 i = p0; i < p0 + ns; ++i) {
                const auto n = static_cast<std::size_t>(i);
                const double t = q[n] * q[n] / std::sqrt(areas[n]);
                (iatsp[n] == j ? sj : sk) += t;
            }
            if (ns == 0)
                continue;
            const double p = sj * sude[b + 2] / sude[b] + sk * sude[b + 3] / sude[b + 1];
            const auto xj = static_cast<std::size_t>(3 * (j - 1));
            const auto xk = static_cast<std::size_t>(3 * (k - 1));
            const double u[3] = {xyz[xk] - xyz[xj], xyz[xk + 1] - xyz[xj + 1], xyz[xk + 2] - xyz[xj + 2]};
            const double dist = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            const double c = -1.8610765434507917 * p * p / dist;
            for (std::size_t m = 0; m < 3; ++m) {
                g[xj + m] -= c * u[m];
                g[xk + m] += c * u[m];
            }
        }
    }
    // 3.
    for (i64 i = 0; i < 3 * natoms; ++i)
        g[static_cast<std::size_t>(i)] = -g[static_cast<std::size_t>(i)];
    // 4. Charge-nucleus terms.
    for (i64 i = 0; i < nps; ++i) {
        const std::size_t ai = owner(i);
        const double* s = &cosurf[static_cast<std::size_t>(3 * i)];
        for (i64 a = 0; a < natoms; ++a) {
            const auto xa = static_cast<std::size_t>(3 * a);
            // Both are offsets of three per atom, so equality means the segment sits on this
            // nucleus's own sphere. That distance stays fixed when the atom moves.
            if (xa == ai)
                continue;
            const double d[3] = {s[0] - xyz[xa], s[1] - xyz[xa + 1], s[2] - xyz[xa + 2]};
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // A segment practically on top of a nucleus is left out, which keeps the division by r
            // cubed from blowing up.
            if (r <= 1.0e-5)
                continue;
            // With q = -0.1, charge 6 and r = 3, f is -0.6 / 27, about -0.0222; along the axis the
            // nucleus gets 3f, about -0.0667, and the segment's atom the opposite.
            const double f = q[static_cast<std::size_t>(i)] * charges[static_cast<std::size_t>(a)] / (r * r * r);
            for (std::size_t c = 0; c < 3; ++c) {
                g[xa + c] += f * d[c];
                g[ai + c] -= f * d[c];
            }
        }
    }
}

} // namespace zam
