// Orbital symmetry labels on real integrals: water (C2v) and ammonia treated
// in Cs in a minimal STO-3G basis. The overlap and core Hamiltonian come from
// the one-electron integral driver, the function pair table from the
// symmetry images of the basis, and the orbitals from the core Hamiltonian
// through the Cholesky orthogonaliser. This checks that the tables of the
// integral code and the conventions of the labelling agree.
#include "integrals/oneel/oneint.hpp"
#include "integrals/setup/symimages.hpp"
#include "scf/denssymm.hpp"
#include "scf/orbsym.hpp"
#include "scf/orthog.hpp"

#include "scf_test_support.hpp"

#include <cmath>

namespace {

using i64 = std::int64_t;
using scftest::stored;

struct Atom {
    const char* name;
    double z;
    std::array<double, 3> r; // bohr
};

// STO-3G exponents and contraction coefficients (of normalised primitives).
constexpr std::array<double, 3> o1s_exp{130.70932, 23.808861, 6.4436083};
constexpr std::array<double, 3> o1s_c{0.15432897, 0.53532814, 0.44463454};
constexpr std::array<double, 3> o2sp_exp{5.0331513, 1.1695961, 0.3803890};
constexpr std::array<double, 3> o2s_c{-0.09996723, 0.39951283, 0.70011547};
constexpr std::array<double, 3> o2p_c{0.15591627, 0.60768372, 0.39195739};
constexpr std::array<double, 3> n1s_exp{99.106169, 18.052312, 4.8856602};
constexpr std::array<double, 3> n2sp_exp{3.7804559, 0.8784966, 0.2857144};
constexpr std::array<double, 3> h1s_exp{3.42525091, 0.62391373, 0.16885540};

struct Shell {
    i64 atom;
    std::int32_t type; // 1 s, 2 p
    std::array<double, 3> exponent, coefficient;
};

class OrbSymBasis : public scftest::ScfTest {
protected:
    i64 ncf = 0;
    zam::NucTable nuc;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    zam::I4View funpr;
    i64 ncs = 0, nsh = 0;

    // Atoms, a heavy atom with 1s, 2s and 2p, hydrogens with 1s.
    void molecule(const std::vector<Atom>& atoms, const std::array<double, 3>& heavy1s,
                  const std::array<double, 3>& heavy2sp, std::span<const std::int32_t> codes)
    {
        const i64 na = i64(atoms.size());
        const i64 nuc_index = zam::getmem(5 * na);
        zam::setival("inuc", std::int32_t(nuc_index));
        nuc = zam::NucTable(zam::work_span(nuc_index, 5 * na));
        for (i64 a = 1; a <= na; ++a) {
            nuc.set_charge(a, atoms[std::size_t(a - 1)].z);
            nuc.set_xyz(a, atoms[std::size_t(a - 1)].r);
            nuc.set_name(a, atoms[std::size_t(a - 1)].name);
        }
        std::vector<Shell> shells{{1, 1, heavy1s, o1s_c}, {1, 1, heavy2sp, o2s_c}, {1, 2, heavy2sp, o2p_c}};
        for (i64 a = 2; a <= na; ++a)
            shells.push_back({a, 1, h1s_exp, o1s_c});
        ncs = i64(shells.size());
        nsh = 3 * ncs;

        const i64 records = zam::getimem(4 * ncs);
        const zam::I4View record = zam::i4view(records, 4 * ncs);
        const i64 prims = zam::getmem(13 * nsh);
        basdat = zam::BasdatTable(zam::work_span(prims, 13 * nsh));
        i64 p = 0;
        ncf = 0;
        for (i64 s = 1; s <= ncs; ++s) {
            const Shell& sh = shells[std::size_t(s - 1)];
            record.set(4 * (s - 1) + 1, sh.type);
            record.set(4 * (s - 1) + 2, 3);
            record.set(4 * (s - 1) + 3, std::int32_t(sh.atom));
            record.set(4 * (s - 1) + 4, 0);
            ncf += sh.type == 1 ? 1 : 3;
            for (std::size_t k = 0; k < 3; ++k) {
                ++p;
                for (i64 w = 1; w <= 13; ++w)
                    basdat.set(p, w, 0.0);
                const double a = sh.exponent[k];
                // The s-type primitive factor is applied by the integral
                // code; a p primitive needs 2 sqrt(a) more.
                basdat.set(p, 1, a);
                basdat.set(p, 2, sh.coefficient[k] * (sh.type == 2 ? 2.0 * std::sqrt(a) : 1.0));
                const auto r = atoms[std::size_t(sh.atom - 1)].r;
                basdat.set(p, 11, r[0]);
                basdat.set(p, 12, r[1]);
                basdat.set(p, 13, r[2]);
            }
        }
        const i64 table = zam::getimem(12 * ncs);
        inx = zam::InxTable(zam::i4view(table, 12 * ncs));
        zam::buildinx(na, ncs, record, inx);

        zam::setival("ncf", std::int32_t(ncf));
        zam::setival("iprn", 0);
        zam::setrval("ithr", 1e-12);

        const i64 fun = zam::getimem(7 * ncf);
        funpr = zam::i4view(fun, 7 * ncf);
        const i64 sh = zam::getimem(7 * ncs);
        const zam::I4View shpr = zam::i4view(sh, 7 * ncs);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        std::vector<double> moved(std::size_t(13 * nsh));
        zam::SymPairW(ncs, nsh, ncf, i64(codes.size()), codes, nuc, basdat, moved, inx, funpr, shpr, 1e-8);
    }

    // Core-Hamiltonian orbitals into "coef" and "diag"; S into "S".
    void core_orbitals()
    {
        const i64 nt = ncf * (ncf + 1) / 2;
        zam::matdef("S", "s", ncf, ncf);
        zam::matdef("h0", "s", ncf, ncf);
        zam::inton(0, nuc.natoms(), zam::matdetail::values(zam::matdetail::lookup("S")).first(std::size_t(nt)), inx,
                   0, 0, basdat, nuc, ncs);
        zam::inton(1, nuc.natoms(), zam::matdetail::values(zam::matdetail::lookup("h0")).first(std::size_t(nt)), inx,
                   0, 0, basdat, nuc, ncs);
        double xlow = 0.0;
        zam::Cholesky("S", "u", ncf, xlow);
        zam::U_inverse("u", "uinv", ncf);
        zam::matdef("diag", "d", ncf, ncf);
        zam::matdef("coef", "q", ncf, ncf);
        zam::matdef("dens", "s", ncf, ncf);
        zam::fockdiag("h0", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');
        clear_report();
    }
};

TEST_F(OrbSymBasis, WaterCoreOrbitalsInC2v)
{
    // Water in the yz plane, C2 along z: sigma(yz), sigma(xz), C2(z).
    const std::array<std::int32_t, 3> codes{1, 2, 4};
    molecule({{"O", 8.0, {0.0, 0.0, 0.2217}}, {"H", 1.0, {0.0, 1.4309, -0.8867}}, {"H", 1.0, {0.0, -1.4309, -0.8867}}},
             o1s_exp, o2sp_exp, codes);
    ASSERT_EQ(ncf, 7);
    core_orbitals();
    zam::setchval("Sflies", "c2v ");
    zam::setchval("Abelian", "C2v");
    zam::orbsym(3, ncf, 5, 2, stored("coef"), stored("S"), funpr, true, stored("diag"));
    const std::vector<std::string> lines = report_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], " Summary occupancy  A1    B1    B2 ");
    EXPECT_EQ(lines.back(), std::string(16, ' ') + "     3     1     1");
    EXPECT_EQ(report().find(" ?"), std::string::npos) << report();

    // The closed-shell density of these orbitals is already symmetric.
    zam::mkdens("coef", "dens", 5, true);
    std::vector<double> p = stored("dens");
    double dev = -1.0;
    zam::denssymm(2, ncf, p, funpr, dev);
    EXPECT_LT(dev, 1e-12);
}

TEST_F(OrbSymBasis, AmmoniaInCsMarksTheEPair)
{
    // C3 axis along z, H1 in the xz plane: Cs keeps sigma(xz). An exactly
    // degenerate pair comes out of the eigensolver as any orthonormal pair
    // of its plane, which need not be adapted to the plane of Cs; H1 is
    // moved out by 1e-5 bohr so that the pair splits (far below the 1e-5
    // hartree that counts as degenerate) into an A' and an A" orbital, as
    // the orbitals of an SCF run in Cs split.
    const double h = -0.6, r = 1.77;
    const std::array<std::int32_t, 1> codes{2};
    molecule({{"N", 7.0, {0.0, 0.0, 0.1}},
              {"H", 1.0, {r + 1e-5, 0.0, h}},
              {"H", 1.0, {-0.5 * r, 0.5 * std::sqrt(3.0) * r, h}},
              {"H", 1.0, {-0.5 * r, -0.5 * std::sqrt(3.0) * r, h}}},
             n1s_exp, n2sp_exp, codes);
    ASSERT_EQ(ncf, 8);
    core_orbitals();
    zam::setchval("Sflies", "c3v ");
    zam::setchval("Abelian", "Cs ");
    const std::vector<double> e = stored("diag");
    ASSERT_GT(std::abs(e[3] - e[2]), 1e-8);
    ASSERT_LT(std::abs(e[3] - e[2]), 1e-5);
    zam::orbsym(1, ncf, 5, 0, stored("coef"), stored("S"), funpr, true, e);
    const std::string text = report();
    // Exactly one A' and one A" of the occupied orbitals carry the mark.
    EXPECT_NE(text.find("A' (E)"), std::string::npos) << text;
    EXPECT_NE(text.find("A\" (E)"), std::string::npos) << text;
    EXPECT_EQ(text.find(" ?"), std::string::npos) << text;
    EXPECT_NE(text.find(" Summary occupancy  A'    A\" \n" + std::string(16, ' ') + "     4     1\n"),
              std::string::npos)
        << text;
}

} // namespace
