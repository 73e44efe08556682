// Boys and Pipek-Mezey localisation of the occupied valence orbitals (Jacobi
// sweeps of plane rotations) and the records and table of locorbs.
#include "scf/localise.hpp"

#include "basis/shells.hpp"
#include "core/eigen.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "integrals/oneel/oneint.hpp"
#include "scf/natorb.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Stands in for h, the tangent of four times the rotation angle, when the denominator a is too
// small to divide by. It leads to an angle of magnitude pi/32, a sine near 0.098, before any 45
// degree shift.
constexpr double tan_pi_8 = 0.414213562373095;
// Used in sin(x + pi/4) = sqrt_half (sin x + cos x). Ten digits do not spoil orthogonality: both
// localisers compute c from the sine they get back.
constexpr double sqrt_half = 0.7071067812;
// The local MP2 pairs and the canonical MP2 screening follow the localised
// orbitals: stopped at a largest rotation sine of 5e-8 they kept ~1e-8 of
// the start, and a rerun from the last run's orbitals moved a local MP2
// energy by up to 3e-6 at thre=1e-6. Converged this far they do not.
constexpr double sweep_limit = 1.0e-12;
// Tested only between sweeps, so the returned count can pass it by part of a sweep.
constexpr i64 max_rotations = 1000000;

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name, "locorbs"));
}

// Full ncf x ncf matrix of a packed symmetric one.
std::vector<double> full_of(std::span<const double> packed, i64 n)
{
    std::vector<double> full(std::size_t(n * n));
    if (n > 0)
        expandsym(n, packed, full);
    return full;
}

// Diagonal of C^T A C for the ncol columns of c (n rows), A full n x n.
std::vector<double> diagonal_of(std::span<const double> a, std::span<const double> c, i64 n, i64 ncol)
{
    std::vector<double> ac(std::size_t(n * ncol));
    std::vector<double> d(static_cast<std::size_t>(ncol), 0.0);
    if (n < 1 || ncol < 1)
        return d;
    // Only the product A C is formed in full; one dot product per column then gives the diagonal
    // without building the ncol x ncol matrix.
    la::dgemm('N', 'N', la::Int(n), la::Int(ncol), la::Int(n), 1.0, a.data(), la::Int(n), c.data(), la::Int(n), 0.0,
              ac.data(), la::Int(n));
    for (i64 k = 0; k < ncol; ++k)
        d[std::size_t(k)] = la::ddot(la::Int(n), c.data() + k * n, 1, ac.data() + k * n, 1);
    return d;
}

// Applies the plane rotation i' = c i + s j, j' = -s i + c j to the full
// symmetric n x n matrix m (rows and columns i and j).
void rotate_symmetric(std::vector<double>& m, i64 n, i64 i, i64 j, double c, double s)
{
    const auto at = [&](i64 r, i64 q) -> double& { return m[std::size_t(q * n + r)]; };
    // Saved first because the closing assignments overwrite these elements while their old values
    // are still needed.
    const double xii = at(i, i), xij = at(i, j), xjj = at(j, j);
    for (i64 k = 0; k < n; ++k) {
        if (k == i || k == j)
            continue;
        const double ki = at(k, i), kj = at(k, j);
        // Both mirror elements are written, since later rotations read whole columns, on both
        // sides of the diagonal.
        at(k, i) = at(i, k) = c * ki + s * kj;
        at(k, j) = at(j, k) = -s * ki + c * kj;
    }
    // The 2 x 2 block in closed form. With xii = xjj = 0, xij = 1 and c = s = 0.7071 it becomes 1
    // and -1 on the diagonal and 0 off it.
    at(i, i) = c * c * xii + 2.0 * c * s * xij + s * s * xjj;
    at(j, j) = s * s * xii - 2.0 * c * s * xij + c * c * xjj;
    at(i, j) = at(j, i) = c * s * (xjj - xii) + (c * c - s * s) * xij;
}

} // namespace

// For a rotation by t the sum of squared centroids is a constant minus (a cos 4t + b sin 4t), so
// the extrema lie at tan 4t = b / a and the maximum is where the bracket is negative. Example: m =
// (1, 0, 0), d = 0 gives a = 1, b = 0, h = 0 and, as a > 0, s = 0.7071: a 45 degree turn that
// moves two coinciding centroids 2 apart.
double boys_sine(std::span<const double, 3> m, std::span<const double, 3> d)
{
    double a = 0.0, b = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        a += m[k] * m[k] - 0.25 * d[k] * d[k];
        b += m[k] * d[k];
    }
    const double h = std::abs(a) >= 1.0e-6 ? b / a : (b > 0.0 ? -tan_pi_8 : tan_pi_8);
    double s = 0.0;
    if (std::abs(h) < 0.2) {
        // Series of sin(atan(h) / 4) to third order, with 1/12 + 1/384 = 0.0859375. For h = 0.1 it
        // gives 0.0249141. At h = b / a the bracket has the sign of a, so testing a alone picks
        // the extremum.
        s = 0.25 * h - 0.0859375 * h * h * h;
        if (a > 0.0)
            s = sqrt_half * (s + std::sqrt(1.0 - s * s));
    } else {
        const double theta = std::atan(h);
        s = std::sin(0.25 * theta);
        // A positive value marks the minimum; pi/4 more in the angle is pi more in 4t and reverses
        // the sign. The angle stays between -pi/8 and 3 pi/8, so its cosine is positive, as the
        // caller's c = sqrt(1 - s * s) assumes.
        if (a * std::cos(theta) + b * std::sin(theta) > 0.0)
            s = std::sin(0.25 * theta + 0.25 * M_PI);
    }
    return s;
}

// The counterpart of boys_sine with opposite signs: the sum of squared populations varies with a
// cos 4t + 2 b sin 4t, so the maximum needs a positive value and the 45 degree shift belongs to a
// < 0. The sine counts in the other direction too, which is why pipekloc passes -sn to drot.
double pipek_sine(double a, double b, double acc)
{
    double h = 0.0;
    if (std::abs(a) >= acc)
        h = 2.0 * b / a;
    else if (std::abs(b) > acc)
        h = tan_pi_8;
    double s = std::abs(h) < 0.2 ? 0.25 * h - 0.0859375 * h * h * h : std::sin(0.25 * std::atan(h));
    if (a < 0.0)
        s = sqrt_half * (s + std::sqrt(1.0 - s * s));
    return s;
}

// Throughout the sweeps mo[k] equals loctr^T (C^T A C) loctr for the starting orbitals C, so a
// pair's sine comes from a few stored elements and a rotation costs O(nval), independent of ncf.
// Until the final product cval keeps its old columns.
std::int64_t boysloc(std::int64_t ncf, std::int64_t nval, std::span<double> cval, std::span<const double> x,
                     std::span<const double> y, std::span<const double> z)
{
    // The dipole matrices in the small valence basis; the rotations are
    // accumulated and the coefficients multiplied once at the end.
    std::array<std::vector<double>, 3> mo;
    const std::array<std::span<const double>, 3> ao{x, y, z};
    std::vector<double> work(std::size_t(ncf * nval));
    for (std::size_t k = 0; k < 3; ++k) {
        mo[k].resize(std::size_t(nval * nval));
        la::dgemm('N', 'N', la::Int(ncf), la::Int(nval), la::Int(ncf), 1.0, ao[k].data(), la::Int(ncf), cval.data(),
                  la::Int(ncf), 0.0, work.data(), la::Int(ncf));
        la::dgemm('T', 'N', la::Int(nval), la::Int(nval), la::Int(ncf), 1.0, cval.data(), la::Int(ncf), work.data(),
                  la::Int(ncf), 0.0, mo[k].data(), la::Int(nval));
    }
    std::vector<double> loctr(std::size_t(nval * nval), 0.0);
    for (i64 k = 0; k < nval; ++k)
        loctr[std::size_t(k * nval + k)] = 1.0;

    const auto sine = [&](i64 i, i64 j) {
        std::array<double, 3> m{}, d{};
        for (std::size_t k = 0; k < 3; ++k) {
            m[k] = mo[k][std::size_t(j * nval + i)];
            d[k] = mo[k][std::size_t(j * nval + j)] - mo[k][std::size_t(i * nval + i)];
        }
        return boys_sine(m, d);
    };
    i64 count = 0;
    double smax = 0.0;
    do {
        // The first pass only finds the largest rotation; the second applies
        // those above a fifth of it.
        smax = 0.0;
        for (i64 j = 1; j < nval; ++j)
            for (i64 i = 0; i < j; ++i)
                smax = std::max(smax, std::abs(sine(i, j)));
        for (i64 j = 1; j < nval; ++j)
            for (i64 i = 0; i < j; ++i) {
                // Computed afresh, because earlier rotations of this pass may have changed the
                // elements of the pair.
                const double s = sine(i, j);
                if (std::abs(s) <= 0.2 * smax)
                    continue;
                ++count;
                const double c = std::sqrt(1.0 - s * s);
                // Must use the same c, s and direction as rotate_symmetric; otherwise loctr would
                // no longer describe the basis in which mo is held.
                la::drot(la::Int(nval), loctr.data() + i * nval, 1, loctr.data() + j * nval, 1, c, s);
                for (std::vector<double>& m : mo)
                    rotate_symmetric(m, nval, i, j, c, s);
            }
    } while (smax > sweep_limit && count < max_rotations);

    // dgemm may not write over its own input, so the old coefficients move to work, which has the
    // same size and is free by now.
    std::copy(cval.begin(), cval.begin() + ncf * nval, work.begin());
    la::dgemm('N', 'N', la::Int(ncf), la::Int(nval), la::Int(nval), 1.0, work.data(), la::Int(ncf), loctr.data(),
              la::Int(nval), 0.0, cval.data(), la::Int(ncf));
    return count;
}

// Unlike boysloc this rotates cval itself as it goes. The product sc = S C is rotated alongside,
// so the overlap matrix is multiplied in only once.
std::int64_t pipekloc(std::int64_t ncf, std::int64_t nval, std::span<double> cval, std::span<const double> s,
                      std::span<const std::int32_t> atom_of, std::int64_t natoms)
{
    std::vector<double> sc(std::size_t(ncf * nval));
    la::dgemm('N', 'N', la::Int(ncf), la::Int(nval), la::Int(ncf), 1.0, s.data(), la::Int(ncf), cval.data(),
              la::Int(ncf), 0.0, sc.data(), la::Int(ncf));
    const double acc = rgetrval("acc");
    const auto atoms = static_cast<std::size_t>(natoms);
    std::vector<double> qjj(atoms), qii(atoms), p(atoms);

    // Mulliken populations of the pair per atom, rebuilt from the current
    // columns: O(ncf) per pair.
    const auto pipekang = [&](i64 i, i64 j) {
        std::fill(qjj.begin(), qjj.end(), 0.0);
        std::fill(qii.begin(), qii.end(), 0.0);
        std::fill(p.begin(), p.end(), 0.0);
        const double* ci = cval.data() + i * ncf;
        const double* cj = cval.data() + j * ncf;
        const double* si = sc.data() + i * ncf;
        const double* sj = sc.data() + j * ncf;
        for (i64 mu = 0; mu < ncf; ++mu) {
            const std::size_t a = std::size_t(atom_of[std::size_t(mu)]);
            qjj[a] += cj[mu] * sj[mu];
            qii[a] += ci[mu] * si[mu];
            // Twice the symmetrised cross population of i and j on the atom. Example with two
            // orthonormal functions on two atoms: i = (1, 1) and j = (1, -1), both over sqrt(2),
            // give equal qii and qjj, p = (1, -1), a = -2, b = 0 and s = 0.7071; the rotation then
            // leaves i on the second atom and j on the first.
            p[a] += cj[mu] * si[mu] + sj[mu] * ci[mu];
        }
        double a = 0.0, b = 0.0;
        for (std::size_t k = 0; k < std::size_t(natoms); ++k) {
            const double diff = qjj[k] - qii[k];
            a += diff * diff - p[k] * p[k];
            b += diff * p[k];
        }
        return pipek_sine(a, b, acc);
    };

    i64 count = 0;
    double smax = 0.0;
    do {
        smax = 0.0;
        for (i64 j = 1; j < nval; ++j)
            for (i64 i = 0; i < j; ++i) {
                const double sn = pipekang(i, j);
                // One pass both searches and rotates, so the threshold follows the largest sine
                // met so far in the sweep. Sines 0.1, 0.01, 0.5 in turn mean rotate, skip, rotate.
                smax = std::max(smax, std::abs(sn));
                if (std::abs(sn) <= 0.2 * smax)
                    continue;
                ++count;
                const double c = std::sqrt(1.0 - sn * sn);
                la::drot(la::Int(ncf), cval.data() + i * ncf, 1, cval.data() + j * ncf, 1, c, -sn);
                la::drot(la::Int(ncf), sc.data() + i * ncf, 1, sc.data() + j * ncf, 1, c, -sn);
            }
    } while (smax > sweep_limit && count < max_rotations);
    return count;
}

bool locorbs(std::int64_t nocc, std::string& method, int iprint, double core, std::string_view coef_name)
{
    const bool beta = coef_name == "coefB";
    const i64 ncf = igetival("ncf");
    const std::span<double> coef = values_of(coef_name);
    const std::span<const double> energies = values_of(beta ? "diagB" : "diag");

    // Counts energies below core and takes that many leading columns as core, which relies on
    // ascending energies. Energies -20.5, -1.3, -0.6 with core = -3 give ival = 1 and nval = 2.
    i64 ival = 0; // 0-based: the first valence orbital
    for (i64 k = 0; k < nocc; ++k)
        if (energies[std::size_t(k)] < core)
            ++ival;
    if (ival >= nocc)
        return false;
    const i64 nval = nocc - ival;

    // Exactly five characters, to fill the A5 field of the heading and to make method[0] valid
    // even for an empty word.
    method.resize(5, ' ');
    std::string word = method.substr(0, 4);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (word != "boys" && word != "pipe")
        return false;
    if (method[0] == 'b' || method[0] == 'p')
        method[0] = char(std::toupper(static_cast<unsigned char>(method[0])));

    const i64 na = igetival("na");
    const i64 ncs = igetival("ncs");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();
    const NucTable nuc = nuctable(na);
    std::vector<double> packed(std::size_t(ncf * (ncf + 1) / 2));
    // A view into coef, so the localisers change the valence columns in place and the core columns
    // stay as they are.
    const std::span<double> cval = coef.subspan(std::size_t(ival * ncf), std::size_t(nval * ncf));

    i64 rotations = 0;
    // A single valence orbital has no partner to rotate with; the records and the table are still
    // produced, with 0 rotations.
    if (nval >= 2) {
        if (word == "boys") {
            const std::vector<double> x = full_of(values_of("dipx"), ncf);
            const std::vector<double> y = full_of(values_of("dipy"), ncf);
            const std::vector<double> z = full_of(values_of("dipz"), ncf);
            rotations = boysloc(ncf, nval, cval, x, y, z);
        } else {
            inton(kind_overlap, na, packed, inx, 0, 0, basdat, nuc, ncs);
            const std::vector<double> s = full_of(packed, ncf);
            std::vector<std::int32_t> atom_of(static_cast<std::size_t>(ncf), 0);
            for (i64 shell = 1; shell <= ncs; ++shell) {
                // Shell numbers and atom numbers are 1-based, function offsets 0-based. An offset
                // of 5 with entries 3 and 1 for the function count covers functions 5 to 10, since
                // 3 * (1 + 1) = 6.
                const i64 first = inx.get(shell, 11);
                const i64 nfun = i64(inx.get(shell, 3)) * (1 + inx.get(shell, 4));
                for (i64 f = first; f < first + nfun && f < ncf; ++f)
                    atom_of[std::size_t(f)] = inx.get(shell, 2) - 1;
            }
            rotations = pipekloc(ncf, nval, cval, s, atom_of, na);
        }
    }

    // Diagonal Fock elements, and the valence orbitals sorted by them
    // (passes of exchanges, equal values never exchanged directly).
    const std::span<const double> occu = coef.first(std::size_t(nocc * ncf));
    std::vector<double> eloc = diagonal_of(full_of(values_of(beta ? "fockB" : "fock"), ncf), occu, ncf, nocc);
    std::vector<i64> list(static_cast<std::size_t>(nocc));
    std::iota(list.begin(), list.end(), 0);
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        // Core positions are never touched. Valence values -0.5, -0.9, -0.7 become -0.9, -0.5,
        // -0.7 and then -0.9, -0.7, -0.5 in the first pass, with list 1, 2, 0 when ival = 0; a
        // second pass finds nothing to exchange and ends the loop.
        for (i64 f = ival + 1; f < nocc; ++f)
            for (i64 l = ival; l < f; ++l)
                if (eloc[std::size_t(l)] > eloc[std::size_t(f)]) {
                    std::swap(eloc[std::size_t(l)], eloc[std::size_t(f)]);
                    std::swap(list[std::size_t(l)], list[std::size_t(f)]);
                    exchanged = true;
                    break;
                }
    }
    // The columns are permuted from a copy, as writing in place would destroy some before they are
    // read. list holds indices counted from the first occupied orbital, the copy starts at ival,
    // hence the subtraction.
    const std::vector<double> tempmocp(cval.begin(), cval.end());
    for (i64 l = ival; l < nocc; ++l) {
        const i64 from = list[std::size_t(l)] - ival;
        std::copy_n(tempmocp.begin() + from * ncf, ncf, coef.begin() + l * ncf);
    }
    wri(coef, ncf * ncf, 4, 0, beta ? "loca_uhf" : "loca_rhf");
    wri(eloc, nocc, 4, 0, beta ? "eloc_uhf" : "eloc_rhf");

    std::array<std::vector<double>, 3> centroid;
    static constexpr std::array<std::string_view, 3> dipoles{"dipx", "dipy", "dipz"};
    static constexpr std::array<std::string_view, 3> records{"xcor_loc", "ycor_loc", "zcor_loc"};
    for (std::size_t k = 0; k < 3; ++k) {
        // occu views coef after the reordering, so centroids, and the second moments below, come
        // out in the same order as eloc.
        centroid[k] = diagonal_of(full_of(values_of(dipoles[k]), ncf), occu, ncf, nocc);
        wri(centroid[k], nocc, 4, 0, records[k]);
    }
    // Refills packed, which held the overlap in the Pipek-Mezey case.
    inton(kind_rsquare, na, packed, inx, 0, 0, basdat, nuc, ncs);
    const std::vector<double> r2mo = diagonal_of(full_of(packed, ncf), occu, ncf, nocc);
    wri(r2mo, nocc, 4, 0, "rr_loc");

    const int iout = igetival("iout");
    if (iprint >= 4)
        orbprint(eloc, coef_name, 0, 0, 0, nocc, iout);

    const double angs = rgetrval("angs");
    io::write_line(iout, "");
    io::writef(iout, "(' The ',A5,' localized orbitals after ',I0,' rotations:')", method, rotations);
    io::write_line(iout, "");
    io::writef(iout, "(6X,'  Energy (Eh)',15X,'Centroid (Ang)',13X,'Radius (Ang)')");
    io::write_line(iout, "");
    for (i64 i = 0; i < nocc; ++i) {
        const std::size_t k = std::size_t(i);
        const double x = centroid[0][k], y = centroid[1][k], z = centroid[2][k];
        // Spread about the centroid, the root of <r^2> - |<r>|^2: a second moment of 2.5 with
        // centroid (0, 0, 1) gives 1.2247. The clamp keeps rounding from passing a negative number
        // to sqrt.
        const double r = std::sqrt(std::max(0.0, r2mo[k] - x * x - y * y - z * z));
        io::writef(iout, "(I6,5F13.7)", i + 1, eloc[k], x / angs, y / angs, z / angs, r / angs);
    }
    return true;
}

} // namespace zam
