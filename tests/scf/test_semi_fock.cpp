// Semi-empirical Fock terms against a dense J - K contraction over the NDDO
// (or MINDO/3) two-electron tensor built here from W and the one-centre
// parameters; the edge cases of the Fock and density routines; and heats of formation of H2,
// whose closed-shell density is fixed by symmetry.
#include "semi_test_support.hpp"

#include "scf/semi/semi_fock.hpp"

#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace semitest;

namespace {

// A molecule with its loaded parameters and integrals, together with the packed-index tables that
// twocfock expects.
struct System {
    Molecule mol;
    std::string method;
    Loaded l;
    std::vector<std::int64_t> ioff, idiag;
};

System make(const Molecule& mol, const std::string& method)
{
    System s{mol, method, load_and_integrate(mol, method), {}, {}};
    for (std::int64_t i = 1; i <= s.l.nao; ++i) {
        // For 1-based row i, ioff is the number of packed elements before the row and idiag the
        // 1-based position of its diagonal. For i = 3 these are 3 and 6.
        s.ioff.push_back(i * (i - 1) / 2);
        s.idiag.push_back(i * (i + 1) / 2);
    }
    return s;
}

// Position in the packed lower triangle. Swapping the indices lets full double loops read a
// symmetric matrix directly: tri(1, 4) and tri(4, 1) are both 4 * 5 / 2 + 1 = 11.
std::int64_t tri(std::int64_t i, std::int64_t j) // 0-based, any order
{
    if (i < j)
        std::swap(i, j);
    return i * (i + 1) / 2 + j;
}

// Dense (mu nu | la si) over all orbitals.
std::vector<double> dense_tensor(const System& s)
{
    const std::int64_t n = s.l.nao;
    // The tensor starts at zero and only the integrals that the method keeps are filled in, so the
    // neglected ones drop out of the contraction by themselves.
    std::vector<double> t(n * n * n * n, 0.0);
    const auto at = [n](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        return ((a * n + b) * n + c) * n + d;
    };
    const zam::SemiParamSet& set = zam::semiparm();
    const bool mindo = zam::semi_is_mindo(s.method);
    // One-centre integrals.
    for (std::int64_t a = 0; a < s.mol.natoms(); ++a) {
        // The parameter arrays are indexed by atomic number less one, and the orbital limits of
        // Loaded count from 1, so both are shifted here.
        const int z = s.mol.z[a] - 1;
        const std::int64_t o = s.l.aofirst[a] - 1;
        t[at(o, o, o, o)] = set.gss[z];
        // An atom whose first and middle orbitals coincide, such as hydrogen, has an s function
        // only and needs no p integrals.
        if (s.l.aomid[a] == s.l.aofirst[a])
            continue;
        // The exchange integral between two different p functions is not a separate parameter.
        // Rotational invariance on the atom fixes it as half the difference of gpp and gp2.
        const double hpp = 0.5 * (set.gpp[z] - set.gp2[z]);
        for (std::int64_t p = o + 1; p <= o + 3; ++p) {
            t[at(o, o, p, p)] = t[at(p, p, o, o)] = set.gsp[z];
            // The four equal permutations of (s p | s p) are all written, because the contraction
            // reads the tensor without using symmetry.
            t[at(o, p, o, p)] = t[at(o, p, p, o)] = t[at(p, o, o, p)] = t[at(p, o, p, o)] = set.hsp[z];
            for (std::int64_t q = o + 1; q <= o + 3; ++q) {
                if (p == q) {
                    t[at(p, p, p, p)] = set.gpp[z];
                } else {
                    t[at(p, p, q, q)] = set.gp2[z];
                    // Two of the four permutations are enough here: the loops also visit the pair
                    // with p and q exchanged, and that pass writes the other two.
                    t[at(p, q, p, q)] = t[at(p, q, q, p)] = hpp;
                }
            }
        }
    }
    // Two-centre integrals in the pair order of W.
    std::int64_t pos = 0;
    // The order of these loops is the order of W, with the later atom outside, and `pos` runs on
    // through all pairs. Changing the nesting would assign the integrals to the wrong orbitals
    // without any error.
    for (std::int64_t ia = 1; ia < s.mol.natoms(); ++ia) {
        for (std::int64_t ib = 0; ib < ia; ++ib) {
            if (mindo) {
                // MINDO/3 has a single repulsion value per atom pair, shared by all (i i | k k)
                // between the two atoms.
                const double g = s.l.w[pos++];
                for (std::int64_t i = s.l.aofirst[ia] - 1; i < s.l.aolast[ia]; ++i)
                    for (std::int64_t k = s.l.aofirst[ib] - 1; k < s.l.aolast[ib]; ++k)
                        t[at(i, i, k, k)] = t[at(k, k, i, i)] = g;
                continue;
            }
            // For the NDDO methods W holds each distinct product i >= j on the first atom with
            // each k >= l on the second. Two atoms with s and p functions take 10 * 10 = 100
            // values, such an atom and a hydrogen 10, and two hydrogens 1.
            for (std::int64_t i = s.l.aofirst[ia] - 1; i < s.l.aomid[ia]; ++i)
                for (std::int64_t j = s.l.aofirst[ia] - 1; j <= i; ++j)
                    for (std::int64_t k = s.l.aofirst[ib] - 1; k < s.l.aomid[ib]; ++k)
                        for (std::int64_t l = s.l.aofirst[ib] - 1; l <= k; ++l) {
                            const double g = s.l.w[pos++];
                            // One stored value fills up to eight elements: either order within
                            // each pair, and the pairs exchanged. Where i = j or k = l some of the
                            // writes coincide, which does no harm as they assign and do not add.
                            for (auto [a, b] : {std::pair{i, j}, std::pair{j, i}})
                                for (auto [c, d] : {std::pair{k, l}, std::pair{l, k}})
                                    t[at(a, b, c, d)] = t[at(c, d, a, b)] = g;
                        }
        }
    }
    return t;
}

// H + J(P) - K(Psig), packed.
std::vector<double> dense_fock(const System& s, const std::vector<double>& t, const std::vector<double>& p,
                               const std::vector<double>& psig)
{
    const std::int64_t n = s.l.nao;
    // The contraction is added to a copy of H, as in program_fock, so that the two results can be
    // compared element by element.
    std::vector<double> f(s.l.h);
    for (std::int64_t mu = 0; mu < n; ++mu)
        for (std::int64_t nu = 0; nu <= mu; ++nu) {
            double sum = 0.0;
            // Coulomb takes the total density with (mu nu | la si), exchange the density of one
            // spin with (mu la | nu si). Since the sums run over all la and si, off-diagonal
            // density elements count twice without an explicit factor.
            for (std::int64_t la = 0; la < n; ++la)
                for (std::int64_t si = 0; si < n; ++si)
                    sum += t[((mu * n + nu) * n + la) * n + si] * p[tri(la, si)] -
                           t[((mu * n + la) * n + nu) * n + si] * psig[tri(la, si)];
            f[tri(mu, nu)] += sum;
        }
    return f;
}

// Builds the Fock matrix of one spin with the routines under test. Both add to f, which therefore
// has to start as H. `p` is the total density, `psig` that of the spin wanted and `pother` that of
// the opposite spin; only the one-centre routine takes the last.
std::vector<double> program_fock(const System& s, const std::vector<double>& p, const std::vector<double>& psig,
                                 const std::vector<double>& pother)
{
    std::vector<double> f(s.l.h);
    zam::twocfock(s.mol.natoms(), s.method, s.l.aofirst, s.l.aomid, s.l.aolast, s.ioff, s.idiag, s.l.w, p, psig, f);
    zam::onecfock(s.mol.natoms(), s.mol.z, s.l.aofirst, s.l.aomid, s.l.aolast, p, psig, pother, f);
    return f;
}

// The elements form no physical density, nor do they need to: the Fock terms are linear in the
// density, so any symmetric matrix tests them. The generator is passed by reference so that
// successive calls give different matrices.
std::vector<double> random_packed(std::int64_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> dist(-0.6, 0.6);
    std::vector<double> p(n * (n + 1) / 2);
    for (double& v : p)
        v = dist(rng);
    return p;
}

// The geometry has no symmetry, which keeps integrals from vanishing or coinciding and hiding an
// index mistake.
const Molecule clch2oh{{6, 17, 8, 1, 1, 1},
                       {0.02, -0.01, 0.03, 1.75, 0.12, -0.08, -0.45, 1.31, 0.11, -0.38, -0.52, 0.91, -0.33, -0.60,
                        -0.86, -1.41, 1.33, 0.21}};
const Molecule ch2o{{6, 8, 1, 1}, {0.0, 0.0, 0.0, 0.3, 1.1, 0.35, 0.65, -0.8, 0.1, -0.95, -0.35, -0.2}};

} // namespace

TEST(SemiFock, MatchesDenseContraction)
{
    std::mt19937 rng(42);
    struct Case {
        const Molecule* mol;
        const char* method;
    } cases[] = {{&clch2oh, "pm3"}, {&clch2oh, "mndo"}, {&ch2o, "am1"}, {&ch2o, "mindo"}};
    for (const Case& c : cases) {
        const System s = make(*c.mol, c.method);
        const std::vector<double> t = dense_tensor(s);
        const std::int64_t n = s.l.nao;
        // Closed shell: both spin densities are half the total.
        std::vector<double> p = random_packed(n, rng);
        // With equal spins the exchange density is half the total, so the same half serves as both
        // own and opposite spin.
        std::vector<double> half(p);
        for (double& v : half)
            v *= 0.5;
        const std::vector<double> f = program_fock(s, p, half, half);
        const std::vector<double> ref = dense_fock(s, t, p, half);
        for (std::size_t k = 0; k < f.size(); ++k)
            ASSERT_NEAR(f[k], ref[k], 1e-12) << c.method << " closed " << k;
        // Open shell: each spin against its own exchange.
        const std::vector<double> pa = random_packed(n, rng);
        const std::vector<double> pb = random_packed(n, rng);
        std::vector<double> pt(pa);
        for (std::size_t k = 0; k < pt.size(); ++k)
            pt[k] += pb[k];
        // The total density stays the same while the two spin densities change places, giving
        // first the alpha and then the beta matrix.
        const std::vector<double> fa = program_fock(s, pt, pa, pb);
        const std::vector<double> fb = program_fock(s, pt, pb, pa);
        const std::vector<double> ra = dense_fock(s, t, pt, pa);
        const std::vector<double> rb = dense_fock(s, t, pt, pb);
        for (std::size_t k = 0; k < fa.size(); ++k) {
            ASSERT_NEAR(fa[k], ra[k], 1e-12) << c.method << " alpha " << k;
            ASSERT_NEAR(fb[k], rb[k], 1e-12) << c.method << " beta " << k;
        }
    }
}

TEST(SemiFock, HydrogenEdgeCases)
{
    const Molecule h2{{1, 1}, {0, 0, 0, 0.3, 0.4, 0.5}};
    const System s = make(h2, "pm3");
    const double gss = zam::semiparm().gss[0];
    // The total is the sum of the spins: 0.5 + 0.2 = 0.7, 0.2 + 0.1 = 0.3 and 0.4 + 0.7 = 1.1.
    const std::vector<double> p = {0.7, 0.3, 1.1}, pa = {0.5, 0.2, 0.4}, pb = {0.2, 0.1, 0.7};
    std::vector<double> one(3, 0.0);
    zam::onecfock(2, h2.z, s.l.aofirst, s.l.aomid, s.l.aolast, p, pa, pb, one);
    // On a lone s function the Coulomb term p gss and the exchange term pa gss leave only the
    // opposite spin: (0.7 - 0.5) gss = 0.2 gss. The element between the atoms gets no one-centre
    // term.
    EXPECT_DOUBLE_EQ(one[0], pb[0] * gss);
    EXPECT_EQ(one[1], 0.0);
    EXPECT_DOUBLE_EQ(one[2], pb[2] * gss);
    std::vector<double> two(3, 0.0);
    zam::twocfock(2, "pm3", s.l.aofirst, s.l.aomid, s.l.aolast, s.ioff, s.idiag, s.l.w, p, pa, two);
    const double g = s.l.w[0];
    // Each diagonal element feels the total charge on the other atom, 1.1 g and 0.7 g, and the
    // off-diagonal one only the exchange with its own spin, -0.2 g.
    EXPECT_DOUBLE_EQ(two[0], g * p[2]);
    EXPECT_DOUBLE_EQ(two[1], -g * pa[1]);
    EXPECT_DOUBLE_EQ(two[2], g * p[0]);
    // A single atom: twocfock adds nothing and reads no W.
    const Molecule o{{8}, {0, 0, 0}};
    const System so = make(o, "pm3");
    std::vector<double> f(10, 1.5);
    zam::twocfock(1, "pm3", so.l.aofirst, so.l.aomid, so.l.aolast, so.ioff, so.idiag, {}, std::vector<double>(10, 1.0),
                  std::vector<double>(10, 0.5), f);
    EXPECT_EQ(f, std::vector<double>(10, 1.5));
}

TEST(SemiFock, EnergyAndDensity)
{
    std::mt19937 rng(7);
    const std::int64_t n = 5;
    const std::vector<double> h = random_packed(n, rng), p = random_packed(n, rng);
    double full = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            full += h[tri(i, j)] * p[tri(i, j)];
    // The energy is half the trace of P (H + F), so passing H in place of F reduces it to the
    // trace of P H, which the double loop above sums over the full square.
    EXPECT_NEAR(zam::semielec(n, p, h, h), full, 1e-13);

    // Orthonormal columns: a rotation in the (1,3) plane and a sign flip.
    std::vector<double> c(n * n, 0.0);
    // Orbital i occupies the n elements from i * n on. Starting from unit vectors keeps the set
    // orthonormal through the sign change and the rotation that follow.
    for (std::int64_t i = 0; i < n; ++i)
        c[i * n + i] = 1.0;
    c[1 * n + 1] = -1.0;
    const double cs = std::cos(0.4), sn = std::sin(0.4);
    c[0 * n + 0] = cs;
    c[0 * n + 2] = sn;
    c[2 * n + 0] = -sn;
    c[2 * n + 2] = cs;
    std::vector<double> work(n * n), d(n * (n + 1) / 2);
    zam::semidens(n, n, c, work, d);
    // A complete orthonormal set gives the unit matrix, whatever the signs and rotations. It also
    // fixes the scale at one electron per orbital, not two.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            EXPECT_NEAR(d[tri(i, j)], i == j ? 1.0 : 0.0, 1e-15);
    zam::semidens(n, 2, c, work, d);
    // With two orbitals the rotation shows: element (1,1) is cos(0.4) squared, about 0.848, and
    // (3,1) is cos(0.4) sin(0.4), about 0.359. The flipped sign of the second orbital cancels in
    // its square.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            EXPECT_NEAR(d[tri(i, j)], c[i] * c[j] + c[n + i] * c[n + j], 1e-15);
    // `d` still holds the previous density, so this shows that the routine clears its result even
    // when there are no occupied orbitals.
    zam::semidens(n, 0, c, work, d);
    for (double v : d)
        EXPECT_EQ(v, 0.0);
}

// The electronic energy of a density that turns with the molecule does not
// change.
TEST(SemiFock, EnergyInvariantUnderRotation)
{
    const double ca = std::cos(1.1), sa = std::sin(1.1), cb = std::cos(0.45), sb = std::sin(0.45);
    // A rotation about x by 0.45 followed by one about z by 1.1, so that all three axes are mixed.
    double q[3][3] = {{ca, -sa * cb, sa * sb}, {sa, ca * cb, -ca * sb}, {0, sb, cb}};
    Molecule turned = clch2oh;
    for (std::int64_t a = 0; a < turned.natoms(); ++a)
        for (int i = 0; i < 3; ++i)
            turned.xyz[3 * a + i] = q[i][0] * clch2oh.xyz[3 * a] + q[i][1] * clch2oh.xyz[3 * a + 1] +
                                    q[i][2] * clch2oh.xyz[3 * a + 2] - 0.7;
    for (const char* method : {"pm3", "mindo"}) {
        const Molecule& base = std::string(method) == "mindo" ? ch2o : clch2oh;
        Molecule moved = base;
        // The shift of -0.7 after the rotation tests independence of the origin as well.
        for (std::int64_t a = 0; a < moved.natoms(); ++a)
            for (int i = 0; i < 3; ++i)
                moved.xyz[3 * a + i] = q[i][0] * base.xyz[3 * a] + q[i][1] * base.xyz[3 * a + 1] +
                                       q[i][2] * base.xyz[3 * a + 2] - 0.7;
        const System s0 = make(base, method);
        const System s1 = make(moved, method);
        const std::int64_t n = s0.l.nao;
        // Orbital rotation D: identity on s, q on each p triple.
        std::vector<double> d(n * n, 0.0);
        for (std::int64_t a = 0; a < base.natoms(); ++a) {
            const std::int64_t o = s0.l.aofirst[a] - 1;
            d[o * n + o] = 1.0;
            // The p functions turn like the coordinates, which relies on their following the s
            // function in the order x, y, z.
            if (s0.l.aomid[a] > s0.l.aofirst[a])
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        d[(o + 1 + i) * n + o + 1 + j] = q[i][j];
        }
        std::mt19937 rng(11);
        const std::vector<double> pa = random_packed(n, rng), pb = random_packed(n, rng);
        const auto turn = [&](const std::vector<double>& p) {
            std::vector<double> out(p.size(), 0.0);
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j <= i; ++j) {
                    double sum = 0.0;
                    for (std::int64_t k = 0; k < n; ++k)
                        for (std::int64_t l = 0; l < n; ++l)
                            sum += d[i * n + k] * d[j * n + l] * p[tri(k, l)];
                    // This is D P D^T: the density has to turn with the orbitals, otherwise the
                    // energies would belong to different electronic states.
                    out[tri(i, j)] = sum;
                }
            return out;
        };
        const auto energy = [&](const System& s, const std::vector<double>& a, const std::vector<double>& b) {
            std::vector<double> t(a);
            for (std::size_t k = 0; k < t.size(); ++k)
                t[k] += b[k];
            const std::vector<double> fa = program_fock(s, t, a, b);
            const std::vector<double> fb = program_fock(s, t, b, a);
            // Each spin contributes with its own Fock matrix. The shared Coulomb energy is not
            // counted twice, because of the half in semielec.
            return zam::semielec(n, a, s.l.h, fa) + zam::semielec(n, b, s.l.h, fb);
        };
        EXPECT_NEAR(energy(s1, turn(pa), turn(pb)), energy(s0, pa, pb), 1e-10) << method;
        // The core repulsion is compared separately, since it does not depend on the density and
        // is not part of the energy above.
        EXPECT_NEAR(s1.l.ecore, s0.l.ecore, 1e-10) << method;
    }
}

// H2 at 0.74 angstrom: P = 1 everywhere by symmetry. Heats of formation from
// the module's own constants, and with MOPAC's eV per hartree and bohr radius
// against MOPAC's printed values (five decimals); MOPAC's other conversion
// factors (eV to kcal/mol among them) leave 3.5e-5 kcal/mol between the two.
TEST(SemiFock, HydrogenMoleculeHeatOfFormation)
{
    // The bond points along (0.6, 0, 0.8), a unit vector, so its length is 0.74 and the integrals
    // have to be turned out of the local frame.
    const Molecule h2{{1, 1}, {0.1, -0.2, 0.3, 0.1 + 0.74 * 0.6, -0.2, 0.3 + 0.74 * 0.8}};
    const auto heat = [&](const std::string& method) {
        // The integrals are computed anew in each call, so the unit guards below take effect on
        // them and not just on the final conversion.
        const System s = make(h2, method);
        const std::vector<double> p(3, 1.0), pa(3, 0.5);
        const std::vector<double> f = program_fock(s, p, pa, pa);
        // Both spins have the same density and Fock matrix, so one of them is computed and
        // doubled.
        const double eelec = 2.0 * zam::semielec(2, pa, s.l.h, f);
        return (eelec + s.l.ecore) * zam::semi_kcal_per_ev + s.l.heat;
    };
    EXPECT_NEAR(heat("pm3"), -12.709419, 1e-6);
    EXPECT_NEAR(heat("am1"), -3.687268, 1e-6);
    EXPECT_NEAR(heat("mndo"), 2.826660, 1e-6);
    EXPECT_NEAR(heat("mindo"), 0.154816, 1e-6);
    {
        // The guard lives to the end of its block, so the changed constant covers these three
        // checks and the next block sets its own.
        EvGuard ev(mopac_ev);
        EXPECT_NEAR(heat("pm3"), -12.711107, 1e-6);
        EXPECT_NEAR(heat("am1"), -3.688274, 1e-6);
        EXPECT_NEAR(heat("mndo"), 2.825912, 1e-6);
    }
    {
        UnitsGuard units(mopac_ev, mopac_bohr_per_angstrom);
        std::ifstream in(std::string(ZAM_TEST_DATA) + "/semi/h2_heats.txt");
        ASSERT_TRUE(in.good());
        std::string line;
        // The first line of the data file is not a value and is skipped; pairs of method name and
        // heat follow until reading fails.
        std::getline(in, line);
        int checked = 0;
        for (std::string method; in >> method;) {
            double value = 0.0;
            in >> value;
            // The tolerance leaves room for the 3.5e-5 between the conversion factors and the 5e-6
            // of rounding in the printed values.
            EXPECT_NEAR(heat(method), value, 5e-5) << method;
            ++checked;
        }
        // Without this count a file with no readable pairs would pass, as the loop would check
        // nothing.
        EXPECT_EQ(checked, 3);
    }
}
