// Populations, dipole and gradient of the semi-empirical module (see
// semi_props.hpp). The gradient needs no derivative integrals: at a
// converged density each atom pair's energy is differentiated by moving one
// atom of the pair, the pair's integrals being the whole-molecule ones.
#include "scf/semi/semi_props.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "scf/semi/semi_fock.hpp"
#include "scf/semi/semipar.hpp"

#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// Debye per (e angstrom), and atomic units per Debye.
constexpr double debye_per_e_angstrom = 4.803;
constexpr double au_per_debye = 0.39342658;
// Displacement between the two points of a difference, angstrom.
constexpr double step = 1.0e-6;

// Hybrid factor of an element: the dipole, in Debye per unit of s-p
// density, of the s-p charge distribution of the method's own exponents,
// 2 D1 e bohr = 5.0832 D1 (lithium's own value outside AM1). MNDO takes it
// too: a fixed column of factors from other exponents (sulfur 6.34555
// where its exponents give 4.67143, oxygen 2.13979 for 2.71749) put the
// dipole of thiophene at 1.327 D where its density has 0.689 D.
double hybrid_factor(int z, std::string_view method)
{
    if (z == 3)
        return method.starts_with("am1") ? 0.0 : 10.44578;
    // Lithium is handled above because this range test would give it zero. The test also keeps the
    // table index z - 1 within 3..52: sulfur reads entry 15, and its factor of 4.67143 corresponds
    // to D1 = 0.919 bohr.
    if (z < 4 || z > 53)
        return 0.0;
    return 5.0832 * semiparm().dd[std::size_t(z - 1)];
}

// The result is a zero-based position from 1-based indices: tri(1, 1) = 0 and tri(3, 2) = 3 + 1 =
// 4. With i < j it would land on an unrelated element.
i64 tri(i64 i, i64 j) { return i * (i - 1) / 2 + j - 1; } // 1-based, i >= j

double length3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Renumbers the pair's orbitals 1..n, rb's block first, and copies their density elements in
// packed order. rb must precede ra in the molecule, so that global() rises with p and tri() gets
// its larger index first. With four orbitals in rb, p = 5 is ra.first. The arrays hold 36
// elements, enough for eight orbitals. For a closed shell, beta is left as it was.
void gather_pair(SemiOrbitalRange ra, SemiOrbitalRange rb, const SemiDensities& dens, SemiPairDensity& out)
{
    const int nb = rb.last - rb.first + 1;
    const int n = nb + ra.last - ra.first + 1;
    const auto global = [&](int p) { return p <= nb ? rb.first + p - 1 : ra.first + p - nb - 1; };
    i64 k = 0;
    for (int p = 1; p <= n; ++p) {
        const i64 gp = global(p);
        for (int q = 1; q <= p; ++q, ++k) {
            const i64 g = tri(gp, global(q));
            out.total[std::size_t(k)] = dens.total[std::size_t(g)];
            out.alpha[std::size_t(k)] = dens.alpha[std::size_t(g)];
            if (dens.open_shell)
                out.beta[std::size_t(k)] = dens.beta[std::size_t(g)];
        }
    }
}

} // namespace

// Orbital ranges are 1-based and include their last index, so orbital 3 reads packed element 5. An
// atom whose last index is below its first gets zero.
void semipop(std::int64_t natoms, std::span<const int> aofirst, std::span<const int> aolast,
             std::span<const double> ptot, std::span<double> pop)
{
    for (i64 a = 0; a < natoms; ++a) {
        double sum = 0.0;
        for (i64 mu = aofirst[std::size_t(a)]; mu <= aolast[std::size_t(a)]; ++mu)
            sum += ptot[std::size_t(tri(mu, mu))];
        pop[std::size_t(a)] = sum;
    }
}

double semidip(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
               std::span<const int> aofirst, std::span<const double> ptot, std::span<const double> charges,
               std::span<double, 12> work, std::span<double, 3> dipole)
{
    std::fill(work.begin(), work.end(), 0.0);
    double* point = work.data();
    double* hybrid = work.data() + 4;
    double* sum = work.data() + 8;
    for (i64 a = 0; a < natoms; ++a) {
        const double q = charges[std::size_t(a)];
        // For a charged molecule this sum depends on where the coordinate origin lies. A charge of
        // 0.1 e at x = 1 angstrom adds 0.4803 D.
        for (int k = 0; k < 3; ++k)
            point[k] += debye_per_e_angstrom * q * xyz[std::size_t(3 * a + k)];
        const int z = zat[std::size_t(a)];
        // The hybrid term needs three p functions directly after the s function, so atoms with
        // fewer than four orbitals contribute their point charge alone.
        if (semi_orbital_count(z) < 4)
            continue;
        const double factor = hybrid_factor(z, method);
        const i64 s = aofirst[std::size_t(a)];
        // The minus sign is the electron's charge. For an atom starting at orbital 1 the elements
        // read are (2,1), (3,1) and (4,1), taken as x, y and z.
        for (int k = 0; k < 3; ++k)
            hybrid[k] -= factor * ptot[std::size_t(tri(s + 1 + k, s))];
    }
    for (int k = 0; k < 3; ++k)
        sum[k] = point[k] + hybrid[k];
    // Lengths are taken once the vectors are complete; the length of the total is not the sum of
    // the other two.
    for (double* v : {point, hybrid, sum})
        v[3] = length3(v);
    for (int k = 0; k < 3; ++k)
        dipole[std::size_t(k)] = sum[k] * au_per_debye;
    return sum[3] * au_per_debye;
}

// Recomputes the pair's core terms and integrals at the given positions and evaluates the energy
// with the densities held fixed. dens must be packed as gather_pair leaves it; ra and rb serve
// only for block sizes and the offset of mid.
double pairener(int za, int zb, std::span<const double, 3> xa, std::span<const double, 3> xb, SemiOrbitalRange ra,
                SemiOrbitalRange rb, const SemiPairDensity& dens, std::string_view method, bool open_shell)
{
    const int nb = rb.last - rb.first + 1;
    const int na = ra.last - ra.first + 1;
    // Shifts the ranges to pair numbering while keeping mid's offset: rb = {5, 8, 8} becomes {1,
    // 4, 4}, and a one-orbital ra then becomes {5, 5, 5}.
    const SemiOrbitalRange lb{1, 1 + rb.mid - rb.first, nb};
    const SemiOrbitalRange la{nb + 1, nb + 1 + ra.mid - ra.first, nb + na};
    const i64 n = na + nb;
    const std::size_t npack = std::size_t(n * (n + 1) / 2);

    std::array<double, 36> h{};
    std::array<double, 100> w{};
    i64 nw = 0;
    double epair = 0.0;
    semi_pair_core(za, zb, xa, xb, method, la, lb, h, w, nw, epair);

    const std::array<int, 2> first{lb.first, la.first};
    const std::array<int, 2> mid{lb.mid, la.mid};
    const std::array<int, 2> last{lb.last, la.last};
    std::array<i64, 8> ioff{};
    std::array<i64, 8> idiag{};
    for (i64 i = 1; i <= n; ++i) {
        ioff[std::size_t(i - 1)] = i * (i - 1) / 2;
        idiag[std::size_t(i - 1)] = i * (i + 1) / 2;
    }
    const std::span<const double> hs(h.data(), npack);
    const std::span<const double> ws(w.data(), std::size_t(nw));
    const auto spin_energy = [&](const std::array<double, 36>& psig) {
        // The two-electron terms are added onto a copy of h, because h itself is needed again by
        // semielec and by the second spin.
        std::array<double, 36> f = h;
        twocfock(2, method, first, mid, last, ioff, idiag, ws, std::span<const double>(dens.total.data(), npack),
                 std::span<const double>(psig.data(), npack), std::span<double>(f.data(), npack));
        return semielec(n, std::span<const double>(psig.data(), npack), hs, std::span<const double>(f.data(), npack));
    };
    const double eelec = open_shell ? spin_energy(dens.alpha) + spin_energy(dens.beta) : 2.0 * spin_energy(dens.alpha);
    return eelec + epair;
}

void semigrad(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
              int print_level, std::span<const int> aofirst, std::span<const int> aomid,
              std::span<const int> aolast, const SemiDensities& dens, bool central, std::span<double> grad)
{
    std::fill(grad.begin(), grad.begin() + 3 * natoms, 0.0);
    SemiPairDensity pair;
    const double scale = semi_kcal_per_ev / step;
    for (i64 i = 1; i < natoms; ++i) {
        const SemiOrbitalRange ra{aofirst[std::size_t(i)], aomid[std::size_t(i)], aolast[std::size_t(i)]};
        for (i64 j = 0; j < i; ++j) {
            const SemiOrbitalRange rb{aofirst[std::size_t(j)], aomid[std::size_t(j)], aolast[std::size_t(j)]};
            gather_pair(ra, rb, dens, pair);
            std::array<double, 3> a{xyz[std::size_t(3 * i)], xyz[std::size_t(3 * i + 1)], xyz[std::size_t(3 * i + 2)]};
            std::array<double, 3> b{xyz[std::size_t(3 * j)], xyz[std::size_t(3 * j + 1)], xyz[std::size_t(3 * j + 2)]};
            // Captures a and b by reference, so each call sees the displacement made just before
            // it.
            const auto energy = [&] {
                return pairener(zat[std::size_t(i)], zat[std::size_t(j)], a, b, ra, rb, pair, method, dens.open_shell);
            };
            double e0 = 0.0;
            // Moving b by half a step along all three axes centres the one-sided difference in the
            // coordinate being moved. At a separation of 1.5, e0 is taken at 1.4999995 and the
            // displaced energy at 1.5000005. This costs four energies per pair instead of six.
            if (!central) {
                for (double& x : b)
                    x += 0.5 * step;
                e0 = energy();
            }
            for (int k = 0; k < 3; ++k) {
                const double x0 = a[std::size_t(k)];
                double d = 0.0;
                if (central) {
                    a[std::size_t(k)] = x0 - 0.5 * step;
                    const double eminus = energy();
                    a[std::size_t(k)] = x0 + 0.5 * step;
                    const double eplus = energy();
                    d = (eminus - eplus) * scale;
                } else {
                    a[std::size_t(k)] = x0 + step;
                    d = (e0 - energy()) * scale;
                }
                // The saved value is put back rather than the step subtracted, so no rounding
                // error carries into the next axis.
                a[std::size_t(k)] = x0;
                // The pair energy depends on relative position, so atom j receives the opposite of
                // atom i's contribution and one displaced atom is enough.
                grad[std::size_t(3 * i + k)] += d;
                grad[std::size_t(3 * j + k)] -= d;
            }
        }
    }
    if (print_level > 2) {
        const int iout = igetival2("iout");
        io::writef(iout, "(//12X,'Cartesian Gradient (Kcal/mol/A)'/)");
        io::writef(iout, "(3X,'ATOM  AT. NO.',5X,'X',12X,'Y',12X,'Z'/)");
        for (i64 a = 0; a < natoms; ++a)
            io::writef(iout, "(2I6,3F13.6)", a + 1, zat[std::size_t(a)], grad[std::size_t(3 * a)],
                       grad[std::size_t(3 * a + 1)], grad[std::size_t(3 * a + 2)]);
    }
}

} // namespace zam
