// The normal-mode analysis (see vibfreq.hpp). Holds the inertia data of the
// projection only for the length of a call.
#include "geometry/frequencies/vibfreq.hpp"

#include "core/constants.hpp"
#include "core/eigen.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/freqprint.hpp"
#include "geometry/frequencies/thermchem.hpp"
#include "geometry/getmass.hpp"
#include "geometry/irreplbl.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/symdriver.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace zam {

namespace {

// ν = sign(λ) a sqrt(|λ| / b): a and b turn hartree/(bohr² amu) into cm⁻¹.
constexpr double wn_a = 3.94562;
// It divides under the root, so wavenumber_threshold has to multiply by it. Changing either
// constant shifts the printed wavenumbers and the low-mode cut-off together.
constexpr double wn_b = 5.89141e-7;
// km/mol per (e bohr / (bohr amu^1/2))².
constexpr double ir_factor = 975.12;
constexpr double raman_factor = 0.078415936;
// Atom images are matched in bohr; a fixed tolerance, not the eigenvalue
// threshold, which is no length and is 0 with lowf = 0.
constexpr double atom_map_tolerance = 1.0e-4;
// The tolerance applies to the summed characters of a whole candidate set, not to each mode in it.
constexpr double character_tolerance = 0.2;
constexpr std::int64_t max_irreps = 16;

// Loop indices are signed 64-bit integers and containers want unsigned ones. There is no range
// check, so callers must pass i >= 0.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

void print_matrix(std::string_view title, std::int64_t n, std::span<const double> a)
{
    io::writef(igetival("iout"), "(/,A)", title);
    printmat(n, n, n, a);
}

long long nearest(double x)
{
    return std::llround(x); // halves away from zero
}

} // namespace

double eigenvalue_wavenumber(double lambda)
{
    // The root is taken of the magnitude and the sign is put back afterwards, so an imaginary mode
    // comes out as a negative wavenumber instead of a NaN. For example, lambda = -1.0e-4 gives
    // sqrt(169.74) = 13.03, times 3.94562, so about -51.4.
    return std::copysign(wn_a * std::sqrt(std::fabs(lambda) / wn_b), lambda);
}

double wavenumber_threshold(double lowf)
{
    // The exact inverse of eigenvalue_wavenumber for a non-negative lowf, so modes can be sifted
    // on eigenvalues before any conversion. The default lowf = 15 gives 3.8017 squared times wn_b,
    // about 8.51e-6.
    return (lowf / wn_a) * (lowf / wn_a) * wn_b;
}

std::array<double, 3> centre_of_mass(std::int64_t natoms, std::span<const double> masses, std::span<const double> xyz)
{
    // The sum of the masses is the divisor, so it must not be zero. vibfreq hands zero entries to
    // getmass before it comes here.
    double total = 0.0;
    std::array<double, 3> centre{};
    for (std::int64_t a = 0; a < natoms; ++a) {
        total += masses[at(a)];
        for (int q = 0; q < 3; ++q)
            centre[at(q)] += masses[at(a)] * xyz[at(3 * a + q)];
    }
    for (double& c : centre)
        c /= total;
    return centre;
}

std::array<double, 9> inertia_tensor(std::int64_t natoms, std::span<const double> masses, std::span<const double> xyz,
                                     const std::array<double, 3>& centre)
{
    // Only the diagonal and one triangle are summed in the loop. Two atoms of mass 1 at z = +1 and
    // z = -1 give t[0] = t[4] = 2 and t[8] = 0, the zero moment about the axis of a linear
    // molecule.
    std::array<double, 9> t{};
    for (std::int64_t a = 0; a < natoms; ++a) {
        const double m = masses[at(a)];
        const double x = xyz[at(3 * a)] - centre[0], y = xyz[at(3 * a + 1)] - centre[1], z = xyz[at(3 * a + 2)] - centre[2];
        t[0] += m * (y * y + z * z);
        t[4] += m * (x * x + z * z);
        t[8] += m * (x * x + y * y);
        t[1] -= m * x * y;
        t[2] -= m * x * z;
        t[5] -= m * y * z;
    }
    // The other triangle is mirrored once at the end, so the tensor is exactly symmetric whichever
    // triangle a caller reads.
    t[3] = t[1];
    t[6] = t[2];
    t[7] = t[5];
    return t;
}

void massweigh(int mode, std::int64_t natoms, std::span<const double> masses, std::span<double> v)
{
    if (mode != 1 && mode != -1)
        return;
    for (std::int64_t a = 0; a < natoms; ++a) {
        // One root serves the three coordinates of an atom. Masses must be positive for mode -1,
        // which divides by it.
        const double s = std::sqrt(masses[at(a)]);
        for (std::int64_t q = 0; q < 3; ++q)
            v[at(3 * a + q)] = mode == 1 ? v[at(3 * a + q)] * s : v[at(3 * a + q)] / s;
    }
}

void masshess(std::int64_t natoms, std::span<const double> masses, std::span<double> h)
{
    // Integer division by 3 turns a coordinate into its atom: r = 4 is the y coordinate of atom 1,
    // counting from 0. The factor is the same for (r, c) and (c, r), so a symmetric Hessian stays
    // symmetric, which the later diagonalisation of one triangle relies on.
    const std::int64_t n = 3 * natoms;
    for (std::int64_t c = 0; c < n; ++c)
        for (std::int64_t r = 0; r < n; ++r)
            h[at(c * n + r)] /= std::sqrt(masses[at(r / 3)]) * std::sqrt(masses[at(c / 3)]);
}

void projtrrot(std::int64_t natoms, int print, std::span<double> xyz, std::span<const double> masses,
               std::span<double> projector, std::span<double> vectors, std::span<double> h)
{
    // Six columns of length n are written into vectors, which must therefore hold n * n values
    // with n >= 6. vibfreq ensures this by refusing fewer than two atoms.
    const std::int64_t n = 3 * natoms;
    // The caller's coordinates are moved in place, and the loop at the end of the function adds
    // the same centre back. A new early return in between would leave the molecule shifted.
    const std::array<double, 3> centre = centre_of_mass(natoms, masses, xyz);
    for (std::int64_t a = 0; a < natoms; ++a)
        for (int q = 0; q < 3; ++q)
            xyz[at(3 * a + q)] -= centre[at(q)];
    // The centre passed is zero because xyz has just been moved to the centre of mass; passing
    // centre again would subtract it twice.
    std::array<double, 9> inertia = inertia_tensor(natoms, masses, xyz, {0.0, 0.0, 0.0});
    std::array<double, 3> moments{};
    std::array<double, 9> work{};
    // On return inertia no longer holds the tensor but its eigenvectors, column by column:
    // inertia[3 * k + q] is component q of principal axis k.
    if (la::dsyev('V', 'U', 3, inertia.data(), 3, moments.data(), work.data(), 9) != 0) {
        io::writef(igetival("iout"), "(/,2X,'***ERROR*** Unable to Diagonalize inertia tensor')");
        fatalerr(1, "projtrrot", "Unable to Diagonalize inertia tensor", 0, 0);
    }

    // The whole square is cleared although only the first six columns are filled. The area is
    // reused as scratch space for the matrix product further down.
    std::fill(vectors.begin(), vectors.begin() + n * n, 0.0);
    for (std::int64_t a = 0; a < natoms; ++a) {
        const double s = std::sqrt(masses[at(a)]);
        // p holds the atom's position measured along the three principal axes rather than along x,
        // y and z.
        std::array<double, 3> p{};
        for (int k = 0; k < 3; ++k)
            for (int q = 0; q < 3; ++q)
                p[at(k)] += xyz[at(3 * a + q)] * inertia[at(3 * k + q)];
        // Columns 0 to 2 are translations along x, y and z, columns 3 to 5 rotations about the
        // principal axes, all scaled by sqrt(m). Using the centre of mass and the principal axes
        // makes the six mutually orthogonal, so scaling them to unit length is enough. Their
        // overall signs do not matter, since each enters the projector as v v^T.
        for (int q = 0; q < 3; ++q) {
            const double e1 = inertia[at(q)], e2 = inertia[at(3 + q)], e3 = inertia[at(6 + q)];
            vectors[at(q * n + 3 * a + q)] = s;
            vectors[at(3 * n + 3 * a + q)] = s * (p[2] * e2 - p[1] * e3);
            vectors[at(4 * n + 3 * a + q)] = s * (p[0] * e3 - p[2] * e1);
            vectors[at(5 * n + 3 * a + q)] = s * (p[1] * e1 - p[0] * e2);
        }
    }
    // The rotation about the axis of a linear molecule moves no atom, so its column has almost no
    // length. It is left unscaled, since dividing by that tiny norm would blow rounding noise up
    // into a false direction. Such a molecule thus loses five motions and not six.
    for (std::int64_t k = 0; k < 6; ++k) {
        double norm = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            norm += vectors[at(k * n + i)] * vectors[at(k * n + i)];
        if (norm > 1.0e-8)
            for (std::int64_t i = 0; i < n; ++i)
                vectors[at(k * n + i)] /= std::sqrt(norm);
    }
    // These vectors can be printed only here, because the first dgemm below overwrites them.
    if (print >= 6) {
        io::writef(igetival("iout"), "(/,' Vectors for Translations and Rotations')");
        printmat(6, n, 6, vectors);
    }
    for (std::int64_t c = 0; c < n; ++c)
        for (std::int64_t r = 0; r < n; ++r) {
            // Start from the unit matrix and take away the part along each rigid motion; what is
            // left passes internal motions unchanged.
            double s = r == c ? 1.0 : 0.0;
            for (std::int64_t k = 0; k < 6; ++k)
                s -= vectors[at(k * n + r)] * vectors[at(k * n + c)];
            projector[at(c * n + r)] = s;
        }
    if (print >= 6)
        print_matrix(" The Projection Matrix", n, projector);
    const auto ln = static_cast<la::Int>(n);
    // dgemm must not write into one of its own inputs, so h P goes to vectors first and P (h P)
    // then goes back to h. Projecting from both sides keeps h symmetric.
    la::dgemm('N', 'N', ln, ln, ln, 1.0, h.data(), ln, projector.data(), ln, 0.0, vectors.data(), ln);
    la::dgemm('N', 'N', ln, ln, ln, 1.0, projector.data(), ln, vectors.data(), ln, 0.0, h.data(), ln);
    if (print >= 2)
        io::writef(igetival("iout"), "(/,' Translations and Rotations Projected Out of Hessian')");
    for (std::int64_t a = 0; a < natoms; ++a)
        for (int q = 0; q < 3; ++q)
            xyz[at(3 * a + q)] += centre[at(q)];
}

void irintens(std::int64_t n, std::span<const double> v, std::span<const double> dipder, std::array<double, 3>& dmudq,
              double& intensity)
{
    // Each sum is the dipole change along the mode, one Cartesian component per column of dipder.
    // The result scales with the square of v, so v must be the displacement before it is
    // normalised to unit length.
    for (std::int64_t k = 0; k < 3; ++k) {
        double s = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            s += v[at(i)] * dipder[at(k * n + i)];
        dmudq[at(k)] = s;
    }
    intensity = ir_factor * (dmudq[0] * dmudq[0] + dmudq[1] * dmudq[1] + dmudq[2] * dmudq[2]);
}

void ramintens(std::int64_t n, std::span<const double> v, std::span<const double> polder, double& activity,
               double& depolarisation)
{
    std::array<double, 6> alpha{}; // xx xy yy xz yz zz
    for (std::int64_t j = 0; j < 6; ++j)
        for (std::int64_t i = 0; i < n; ++i)
            alpha[at(j)] += v[at(i)] * polder[at(j * n + i)];
    const double xx = alpha[0], xy = alpha[1], yy = alpha[2], xz = alpha[3], yz = alpha[4], zz = alpha[5];
    // The tensor is split into its mean and its anisotropy gamma2, neither of which depends on the
    // orientation of the molecule.
    const double mean = (xx + yy + zz) / 3.0;
    const double gamma2 =
        0.5 * ((xx - yy) * (xx - yy) + (xx - zz) * (xx - zz) + (yy - zz) * (yy - zz) + 6.0 * (xy * xy + xz * xz + yz * yz));
    const double s = 45.0 * mean * mean + 7.0 * gamma2;
    activity = raman_factor * s;
    // The denominator equals 45 mean^2 + 4 gamma2. With only xy = 1, mean = 0 and gamma2 = 3, so s
    // = 21 and the ratio is 9 / 12 = 0.75. With xx = yy = zz = 1, gamma2 = 0 and the ratio is 0.
    // The cut-off avoids a division by zero for a mode with no Raman activity.
    depolarisation = s - 3.0 * gamma2 > 1.0e-5 ? 3.0 * gamma2 / (s - 3.0 * gamma2) : 0.0;
}

void rotstren(std::int64_t n, std::span<const double> v, std::span<const double> dipder, std::span<const double> aat,
              double& strength)
{
    const UnitCon& u = unitcon();
    const double factor = u.hbar * u.hbar * u.hbar * 1.0e59 / (u.c_cms * u.amu * u.me);
    double s = 0.0;
    for (std::int64_t k = 0; k < 3; ++k) {
        double dmu = 0.0, dm = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            dmu += v[at(i)] * dipder[at(k * n + i)];
            dm += v[at(i)] * aat[at(k * n + i)];
        }
        // The product of the electric and magnetic changes is summed without squaring, so the
        // strength keeps its sign.
        s += dmu * dm;
    }
    strength = factor * s;
}

ModeLabels ModeLBL(std::int64_t natoms, std::int64_t nmodes, std::string_view group, std::int64_t nops, int print,
                   std::span<const double> xyz, std::span<const double> modes)
{
    const std::int64_t n = 3 * natoms;
    ModeLabels out;
    out.symmetry.assign(at(nmodes), "???");
    out.infrared.assign(at(nmodes), "???");
    out.raman.assign(at(nmodes), "???");
    if (nmodes == 0)
        return out;
    const GroupIrreps g = IrrepTables(group, nops, max_irreps);
    const std::vector<Mat3>& elems = g.elements.elements;
    const auto h = static_cast<std::int64_t>(elems.size());
    const auto r = static_cast<std::int64_t>(g.reps.labels.size());
    std::vector<std::int32_t> map(at(natoms * h));
    if (SymAtMap(natoms, xyz, h, elems, atom_map_tolerance, map) != 0) {
        // The molecule does not stand in the frame the group's elements
        // assume: no character could be trusted.
        if (print >= 1)
            io::writef(igetival("iout"), "('**WARNING** Incomplete Symmetry Analysis of Normal',' Modes')");
        return out;
    }
    // chars(o, i): the character of mode i under element o.
    std::vector<double> chars(at(h * nmodes));
    std::vector<double> image(at(n));
    for (std::int64_t o = 0; o < h; ++o) {
        const Mat3& R = elems[at(o)];
        for (std::int64_t i = 0; i < nmodes; ++i) {
            const std::span<const double> mode = modes.subspan(at(i * n), at(n));
            for (std::int64_t a = 0; a < natoms; ++a) {
                // map counts atoms from 1. Element o carries atom a onto atom b, so the rotated
                // displacement of a is stored in the place of b.
                const std::int64_t b = map[at(o * natoms + a)] - 1;
                for (int p = 0; p < 3; ++p)
                    image[at(3 * b + p)] = R[at(p)] * mode[at(3 * a)] + R[at(3 + p)] * mode[at(3 * a + 1)] +
                                           R[at(6 + p)] * mode[at(3 * a + 2)];
            }
            // The overlap of the moved mode with itself is its character, provided the mode has
            // unit length: +1 if the element leaves it unchanged, -1 if it reverses it. Members of
            // a degenerate set may give values in between.
            double c = 0.0;
            for (std::int64_t k = 0; k < n; ++k)
                c += image[at(k)] * mode[at(k)];
            chars[at(i * h + o)] = c;
        }
    }
    const auto chi = [&](std::int64_t j, std::int64_t o) { return g.matrices.characters[at(j * h + o)]; };
    std::int64_t assigned = 0;
    // Single modes are tried first, then runs of 2 to 5 neighbours, which works because degenerate
    // modes lie next to each other in eigenvalue order. Under the identity a run of k modes sums
    // to k, so it can match only a representation of dimension k. In C3v a pair with sums 2, -1
    // and 0 fits E.
    for (std::int64_t k = 1; k <= 5 && assigned < nmodes; ++k) {
        for (std::int64_t i = 0; i + k <= nmodes;) {
            if (out.symmetry[at(i)] != "???") {
                ++i;
                continue;
            }
            std::int64_t match = -1;
            for (std::int64_t j = 0; j < r && match < 0; ++j) {
                bool fits = true;
                for (std::int64_t o = 0; o < h && fits; ++o) {
                    double sum = 0.0;
                    for (std::int64_t l = 0; l < k; ++l)
                        sum += chars[at((i + l) * h + o)];
                    fits = std::fabs(sum - chi(j, o)) <= character_tolerance;
                }
                if (fits)
                    match = j;
            }
            if (match < 0) {
                ++i;
                continue;
            }
            for (std::int64_t l = 0; l < k; ++l) {
                out.symmetry[at(i + l)] = g.reps.labels[at(match)].substr(0, 3);
                // Each member of the set gets the character of the full representation. The
                // activity count below needs that, as the share of a single degenerate mode would
                // give a fraction.
                for (std::int64_t o = 0; o < h; ++o)
                    chars[at((i + l) * h + o)] = chi(match, o);
            }
            assigned += k;
            i += k;
        }
    }
    if (assigned != nmodes && print >= 1)
        io::writef(igetival("iout"), "('**WARNING** Incomplete Symmetry Analysis of Normal',' Modes')");
    for (std::int64_t i = 0; i < nmodes; ++i) {
        if (out.symmetry[at(i)] == "???")
            continue;
        // These sums count how often the mode's representation occurs among the dipole components
        // (m_ir) and among the polarizability components (m_raman), before division by the group
        // order.
        double m_ir = 0.0, m_raman = 0.0;
        for (std::int64_t o = 0; o < h; ++o) {
            const Mat3& R = elems[at(o)];
            // tr is the character of a vector, and tr2 the trace of R times R. The symmetric
            // tensor then has the character (tr^2 + tr2) / 2, which is (9 + 3) / 2 = 6 for the
            // identity, one per polarizability component.
            const double tr = R[0] + R[4] + R[8];
            double tr2 = 0.0;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    tr2 += R[at(3 * q + p)] * R[at(3 * p + q)];
            m_ir += tr * chars[at(i * h + o)];
            m_raman += 0.5 * (tr * tr + tr2) * chars[at(i * h + o)];
        }
        // The quotient should be a whole number, so rounding removes numerical noise before the
        // test. With identity and inversion only, a mode of characters 1 and -1 gives (3 + 3) / 2
        // = 3 for infrared and (6 - 6) / 2 = 0 for Raman: "YES" and "NO ".
        out.infrared[at(i)] = nearest(m_ir / static_cast<double>(h)) > 0 ? "YES" : "NO ";
        out.raman[at(i)] = nearest(m_raman / static_cast<double>(h)) > 0 ? "YES" : "NO ";
    }
    return out;
}

namespace {

// No molecular vibration reaches 10000 cm**-1 (H2 stays below 4500): a
// frequency beyond it comes from a geometry far from any stationary point,
// most often one given in the wrong length unit.
void warn_far_from_stationary(std::span<const double> frequencies)
{
    constexpr double largest_vibration = 10000.0;
    // Magnitudes are compared, so a large imaginary frequency, stored as negative, counts too. An
    // empty list yields end() and returns without a warning.
    const auto extreme = std::ranges::max_element(frequencies, {}, [](double f) { return std::fabs(f); });
    if (extreme == frequencies.end() || !(std::fabs(*extreme) >= largest_vibration))
        return;
    warnterm(" ",
             "WARNING: a frequency of " + io::fstr("(F0.2)", *extreme) +
                 " cm**-1: the geometry is far from a stationary point (are its coordinates in the right units?)",
             0, 0);
}

} // namespace

VibResult vibfreq(VibInput in)
{
    // in was taken by value, so the masses filled in and the Hessian overwritten below belong to
    // this call.
    const std::int64_t natoms = in.natoms;
    // The six rigid motions that are projected out need room in 3N.
    if (natoms < 2)
        fatalerr(1, "vibfreq", "A single atom has no vibrations: frequencies need two atoms or more", natoms, 0);
    const std::int64_t n = 3 * natoms;
    const double threshold = wavenumber_threshold(in.lowf);
    VibResult res;
    for (std::int64_t a = 0; a < natoms; ++a) {
        if (in.masses[at(a)] != 0.0)
            continue;
        // Only entries that are exactly zero are looked up, from the first two characters of the
        // atom's name. getmass gets a one-element view and so writes straight into in.masses.
        std::string symbol = in.names[at(a)].substr(0, 2);
        std::int32_t z = 0;
        elemnum(symbol, z);
        const std::array<std::int32_t, 1> zs{z};
        getmass(1, zs, std::span<double>(in.masses).subspan(at(a), 1));
    }
    res.masses = in.masses;

    std::vector<double> work(at(std::max<std::int64_t>(n * n, 48)));
    std::vector<double> modes(at(n * n));
    std::vector<double> eig(at(n));
    if (n > 0) {
        // Mass weighting has to come before the projection, because the rigid motions in projtrrot
        // are built in mass-weighted coordinates.
        masshess(natoms, in.masses, in.hessian);
        if (in.print >= 5)
            print_matrix(" Mass-Weighted Hessian Matrix:", n, in.hessian);
        // work receives the projector, while modes serves as scratch and is overwritten by the
        // copy of the projected Hessian below.
        projtrrot(natoms, in.print, in.xyz, in.masses, work, modes, in.hessian);
        if (in.print >= 5)
            print_matrix(" Projected Mass-Weighted Hessian Matrix:", n, in.hessian);
        std::copy(in.hessian.begin(), in.hessian.end(), modes.begin());
        std::vector<double> dsyev_work(at(std::max<std::int64_t>(3 * n, 1) * 4));
        const auto ln = static_cast<la::Int>(n);
        // dsyev replaces the matrix in modes by its eigenvectors and returns the eigenvalues in
        // ascending order, which the search for degenerate neighbours in ModeLBL depends on.
        if (la::dsyev('V', 'U', ln, modes.data(), ln, eig.data(), dsyev_work.data(),
                      static_cast<la::Int>(dsyev_work.size())) != 0)
            fatalerr(1, "vibfreq", "Unable to diagonalise the projected Hessian", n, 0);
        if (in.print >= 3) {
            std::vector<io::FmtValue> values;
            for (const double l : eig)
                values.emplace_back(std::copysign(std::sqrt(std::fabs(l)), l));
            io::write_line(igetival("iout"), "\n Vibrational Frequencies in atomic units");
            for (const std::string& rec : io::format_records("(1X,6F12.6)", values))
                io::write_line(igetival("iout"), rec);
        }
        std::int64_t ncons = 0;
        // The threshold is in eigenvalue units, not cm-1. From here on nmodes, not n, is the
        // number of modes, and the code below takes them from the front of modes and eig.
        res.nmodes = EigHESS(n, 0, 0, modes, eig, false, {}, threshold, ncons);
        res.nneg = NumNEG(res.nmodes, eig);
    }
    const std::int64_t nmodes = res.nmodes;
    res.frequencies.assign(at(nmodes), 0.0);
    res.modes.assign(modes.begin(), modes.begin() + nmodes * n);
    // Four columns with a stride of n, not nmodes. With n = 9, mode 0 has its values at 0, 9, 18
    // and 27; slots past nmodes stay zero.
    res.intensities.assign(at(4 * n), 0.0);
    res.dmudq.assign(at(3 * n), 0.0);
    for (std::int64_t k = 0; k < nmodes; ++k) {
        res.frequencies[at(k)] = eigenvalue_wavenumber(eig[at(k)]);
        const std::span<double> v = std::span<double>(res.modes).subspan(at(k * n), at(n));
        // Dividing by sqrt(m) turns the eigenvector into Cartesian displacements, the form in
        // which the derivative tables are contracted.
        massweigh(-1, natoms, in.masses, v);
        if (in.have_dipder) {
            std::array<double, 3> d{};
            irintens(n, v, in.dipder, d, res.intensities[at(k)]);
            std::copy(d.begin(), d.end(), res.dmudq.begin() + 3 * k);
        }
        if (in.have_polder)
            ramintens(n, v, in.polder, res.intensities[at(n + k)], res.intensities[at(2 * n + k)]);
        // The rotational strength also reads the dipole derivatives, so in.dipder must be filled
        // whenever have_aat is set.
        if (in.have_aat)
            rotstren(n, v, in.dipder, in.aat, res.intensities[at(3 * n + k)]);
        // Normalising comes after the intensities, which need the original length of v, and before
        // ModeLBL, whose characters need unit vectors.
        double norm = 0.0;
        for (const double x : v)
            norm += x * x;
        for (double& x : v)
            x /= std::sqrt(norm);
    }
    res.labels = ModeLBL(natoms, nmodes, in.group, in.nops, in.print, in.xyz, res.modes);
    warn_far_from_stationary(res.frequencies);

    const ModePrint p{natoms, in.names, nmodes, res.frequencies, res.modes, in.have_dipder, in.have_polder,
                      in.have_aat, res.intensities, res.dmudq, res.labels};
    prnmodes(igetival("iout"), p);
    prfreqtab(igetival("icond"), p);
    // ThermoInput holds only views into in and res, so both must stay alive and unresized until
    // thermchem returns.
    thermchem(ThermoInput{natoms, in.group, in.xyz, in.names, in.masses, in.temp, in.tend, in.tstep, in.pres, in.pend,
                          in.pstep, res.nneg, nmodes, res.frequencies});
    return res;
}

} // namespace zam
