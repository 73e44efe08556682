// SCF results printout: moments about the centroid against moments of point
// charges taken there directly, the printed block laid out by hand with
// convenient unit constants, the conditions for the centroid lines, and
// scfprint on a two-function system with hand-made integrals: the traces,
// the dipole records on tape 1, the orbital sections and the warnings.
#include "scf/scfprint.hpp"

#include "scf_test_support.hpp"

#include <cmath>
#include <cstdio>

namespace {

using scftest::define;
using scftest::stored;
using i64 = std::int64_t;

struct Charge {
    double q;
    std::array<double, 3> r;
};

// Moments of point charges about a point, computed directly.
zam::Moments moments_about(const std::vector<Charge>& charges, const std::array<double, 3>& o)
{
    // The loops below only add to the sums, so they rely on the members of a new Moments being
    // zero.
    zam::Moments m;
    for (const Charge& c : charges) {
        const std::array<double, 3> d{c.r[0] - o[0], c.r[1] - o[1], c.r[2] - o[2]};
        for (std::size_t i = 0; i < 3; ++i)
            m.dipole[i] += c.q * d[i];
        std::size_t k = 0;
        // This order, xx, yy, zz, xy, xz, yz, is the one in which the quadrupole lines print. The
        // values are plain sums of q times two displacements, with no trace removed.
        for (auto [i, j] : {std::pair{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}})
            m.second[k++] += c.q * d[std::size_t(i)] * d[std::size_t(j)];
        // The nested loops with i <= j <= l give the ten distinct products in the order xxx, xxy,
        // xxz, xyy, xyz, xzz, yyy, yyz, yzz, zzz, which is also the printed octupole order.
        k = 0;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = i; j < 3; ++j)
                for (std::size_t l = j; l < 3; ++l)
                    m.third[k++] += c.q * d[i] * d[j] * d[l];
    }
    return m;
}

// Formats an expected number with the same printf conversion as the report, so computed values can
// be searched for as text. The result has to fit in 63 characters, otherwise snprintf cuts it.
std::string fixed(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Sets the unit constants and a neutral default charge before each test, and builds the atom table
// that the routines find through the store. A test that needs another charge sets it again in its
// own body.
class ScfPrint : public scftest::ScfTest {
protected:
    void SetUp() override
    {
        ScfTest::SetUp();
        // Constants that keep the hand layout simple: 1 au of dipole is 2 D,
        // second moments keep their value and third moments halve.
        zam::setrval("one", 1.0);
        // Values in au are divided by these constants. A dipole of 0.1 prints as 0.1 / 0.5 = 0.2
        // D, a second moment of 1 as 1 / (0.5 * 2) = 1, and a third moment of 1 as 1 / (0.5 * 2 *
        // 2) = 0.5.
        zam::setrval("deby", 0.5);
        zam::setrval("angs", 2.0);
        // The energy units are also divisors: -1.5 Eh becomes -1.5 / 0.25 = -6 aJ, -1.5 / 0.001 =
        // -1500 kJ/mol and -1.5 / 0.5 = -3 eV.
        zam::setrval("ajou", 0.25);
        zam::setrval("kJ/mol", 0.001);
        zam::setrval("kcal/mol", 0.002);
        zam::setrval("evol", 0.5);
        zam::setrval("dkel", 1e-5);
        zam::setrval("Hertz", 1e-10);
        zam::setrval("charge", 0.0);
        zam::setival("nsym", 0);
    }

    // The atom table at `inuc`.
    zam::NucTable atoms(const std::vector<Charge>& nuclei)
    {
        const i64 n = i64(nuclei.size());
        // Five words per atom. The start goes into the store as `inuc`, and the table is a view of
        // the same words, so what is set through it is what a reader of `inuc` finds.
        const i64 index = zam::getmem(5 * n);
        zam::setival("inuc", std::int32_t(index));
        const zam::NucTable table(zam::work_span(index, 5 * n));
        // Atoms are numbered from 1 in the table and from 0 in the vector.
        for (i64 a = 1; a <= n; ++a) {
            table.set_charge(a, nuclei[std::size_t(a - 1)].q);
            table.set_xyz(a, nuclei[std::size_t(a - 1)].r);
            table.set_name(a, "H");
        }
        return table;
    }
};

TEST_F(ScfPrint, MomentsAboutTheCentroidOfNuclearCharge)
{
    const std::vector<Charge> nuclei{{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.4, 1.1, -0.2}}, {1.0, {-1.3, 0.9, 0.4}}};
    const std::vector<Charge> electrons{{-3.0, {0.2, 0.0, 0.1}}, {-4.0, {0.3, -0.5, 0.2}}, {-2.0, {-0.4, 0.6, 0.9}}};
    std::vector<Charge> all = nuclei;
    all.insert(all.end(), electrons.begin(), electrons.end());
    // The net charge has to agree with the point charges, because moving the origin by c changes
    // the dipole by -Q c. A wrong Q would shift the centroid dipole even with correct origin
    // moments.
    zam::setrval("charge", 1.0); // 10 - 9

    const zam::NucTable table = atoms(nuclei);
    zam::Moments centroid;
    zam::centmom(3, table, moments_about(all, {0.0, 0.0, 0.0}), centroid);
    // Only the nuclei define the centroid: the charge-weighted sums over the total of 10 give
    // (0.09, 0.04, 0.26).
    const std::array<double, 3> c{(0.8 + 1.4 - 1.3) / 10.0, (-1.6 + 1.1 + 0.9) / 10.0, (2.4 - 0.2 + 0.4) / 10.0};
    // The reference comes straight from the charges, without any formula for shifting moments, so
    // it is independent of the way centmom gets there.
    const zam::Moments want = moments_about(all, c);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(centroid.dipole[i], want.dipole[i], 1e-13);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(centroid.second[i], want.second[i], 1e-13) << i;
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(centroid.third[i], want.third[i], 1e-13) << i;
}

TEST_F(ScfPrint, ResultsBlockAndTheCentroidLines)
{
    zam::Moments origin;
    // The components are chosen so that the length is exact: sqrt(0.01 + 0.04 + 0.04) = 0.3 au, or
    // 0.6 D.
    origin.dipole = {0.1, -0.2, 0.2};
    origin.second = {1, 2, 3, 4, 5, 6};
    origin.third = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The energies are consistent: -2.5 + 0.5 + 0.5 = -1.5, and a kinetic energy of 1.5 gives a
    // virial coefficient of 1. The same moments are passed for origin and centroid, so nothing
    // follows the final heading.
    zam::prtresult(-1.5, -2.5, 0.5, 1.5, 0.5, origin, origin, scftest::out_unit);
    const std::vector<std::string> want{
        "",
        "======================= SCF RESULTS =========================",
        "",
        " Total Energy =       -1.500000000 Eh",
        " nuclear ener.=        0.500000000",
        " one-el.ener. =       -2.500000000",
        " two-el.ener. =        0.500000000",
        " kinetic ener.=        1.500000000",
        " virial coeff.=           1.000000",
        "",
        " dipole/au=      0.100000   -0.200000    0.200000  total=    0.300000 au",
        " dipole/D =      0.200000   -0.400000    0.400000  total=    0.600000 D",
        " quadrupole/     XX=       1.0000   YY=       2.0000   ZZ=       3.0000",
        " (Debye*Ang)     XY=       4.0000   XZ=       5.0000   YZ=       6.0000",
        "",
        " octupole/      XXX=       0.5000  XXY=       1.0000  XXZ=       1.5000",
        " (Debye*A**2)   XYY=       2.0000  XYZ=       2.5000  XZZ=       3.0000",
        "                YYY=       3.5000  YYZ=       4.0000  YZZ=       4.5000",
        "                ZZZ=       5.0000",
        "-------------------------------------------------------------",
        "    Total Energy in different units :",
        "",
        "       -6.000000aJ       -1500.000kJ/mol        -750.000kcal/mol",
        "        -3.00000eV      -150000.00K -0.150000000E+11Hz ",
        "",
        "======================= SCF RESULTS =========================",
        " Electric moments relative to the centroid of nuclear charge (if different)",
    };
    EXPECT_EQ(report_lines(), want);

    // Just above each threshold (2e-7 au of dipole; 6e-5 D*A; 6e-4 D*A^2,
    // which is 1.2e-3 au here) the centroid values are printed; just below
    // they are not.
    struct Case {
        double dipole, second, third;
        std::vector<std::string> extra;
    };
    // Each case after the first moves one kind of moment only, which shows that the three
    // conditions act separately. The dipole shift of 2e-7 au is too small for the printed digits,
    // so there it is the presence of the line that is tested. The others do show: 1.00006 rounds
    // to 1.0001, and 1.0012 / 2 gives 0.5006.
    const Case cases[] = {
        {1e-7, 4e-5, 8e-4, {}},
        {2e-7, 0.0, 0.0, {" dipole/D =      0.200000   -0.400000    0.400000"}},
        {0.0, 6e-5, 0.0,
         {" quadrupole/     XX=       1.0001   YY=       2.0000   ZZ=       3.0000",
          " (Debye*Ang)     XY=       4.0000   XZ=       5.0000   YZ=       6.0000", ""}},
        {0.0, 0.0, 1.2e-3,
         {" octupole/      XXX=       0.5006  XXY=       1.0000  XXZ=       1.5000",
          " (Debye*A**2)   XYY=       2.0000  XYZ=       2.5000  XZZ=       3.0000",
          "                YYY=       3.5000  YYZ=       4.0000  YZZ=       4.5000",
          "                ZZZ=       5.0000"}},
    };
    for (const Case& t : cases) {
        clear_report();
        zam::Moments centroid = origin;
        centroid.dipole[0] += t.dipole;
        centroid.second[0] += t.second;
        centroid.third[0] += t.third;
        zam::prtresult(-1.5, -2.5, 0.5, 1.5, 0.5, origin, centroid, scftest::out_unit);
        const std::vector<std::string> lines = report_lines();
        // The leading lines are the block compared above, as the origin moments and energies are
        // the same, so only what comes after the heading is kept.
        std::vector<std::string> tail(lines.begin() + std::ptrdiff_t(want.size()), lines.end());
        EXPECT_EQ(tail, t.extra) << t.dipole << " " << t.second << " " << t.third;
    }
}

// Two s functions on two atoms at (0,0,0) and (0,0,1.4); every integral
// matrix is a packed 2 x 2 made from its kind and components.
std::vector<double> integral(int kind, int c1, int c2)
{
    // Kind and components each change the values, so a swapped argument shows up in the traces.
    // For kind 3, component 1 the base is 0.31 and the matrix is {1.31, 0.155, 1.69}.
    const double base = 0.1 * kind + 0.01 * c1 + 0.001 * c2;
    return {1.0 + base, 0.5 * base, 2.0 - base};
}

class ScfPrintRun : public ScfPrint {
protected:
    // Stands in for the integral program: it fills the first three elements of `out` and counts
    // the requests, so a test can tell how many matrices were computed.
    zam::OneElectronMatrix integrals = [this](int kind, int c1, int c2, std::span<double> out) {
        ++calls;
        const std::vector<double> m = integral(kind, c1, c2);
        std::copy(m.begin(), m.end(), out.begin());
    };
    int calls = 0;
    zam::InxTable inx;

    void system(double charge, double large_coefficient)
    {
        zam::setrval("charge", charge);
        atoms({{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}});
        const i64 words = zam::getimem(24);
        inx = zam::InxTable(zam::i4view(words, 24));
        for (i64 s = 1; s <= 2; ++s) {
            for (i64 w = 1; w <= 12; ++w)
                inx.set(s, w, 0);
            inx.set(s, 2, std::int32_t(s));
            inx.set(s, 12, 1);
        }
        define("dens", "s", 2, 2, {0.6, 0.5, 0.4});
        // Orbitals are stored one after the other: the first is (0.5, 0.5), the second
        // (large_coefficient, -1). Whether the large value causes a warning therefore depends on
        // the second orbital being occupied.
        define("coef", "q", 2, 2, {0.5, 0.5, large_coefficient, -1.0});
        define("diag", "d", 2, 2, {-0.6, 0.4});
        zam::wri(std::vector<double>{1.0, 0.6, 1.0}, 3, 1, 0, "s matrix");
    }

    // tr(P M) of the packed 2 x 2 density and an integral matrix.
    static double trace(const std::vector<double>& p, const std::vector<double>& m)
    {
        // Packed storage holds the off-diagonal element once while the full trace meets it twice,
        // hence the factor 2.
        return p[0] * m[0] + 2.0 * p[1] * m[1] + p[2] * m[2];
    }
};

TEST_F(ScfPrintRun, TracesRecordsAndSections)
{
    system(0.0, 7.0);
    std::array<double, 3> dipole{};
    const std::vector<double> p{0.6, 0.5, 0.4};
    // The count is compared after the call to show that scfprint leaves no matrices of its own in
    // the table.
    const i64 table = zam::matrix_table().count;
    zam::scfprint(1, 0, 2, 2, 2, -1.0, -2.0, 0.3, 1.0 / 1.4, scftest::out_unit, 1, inx, zam::I4View{}, 0, dipole,
                  integrals);
    EXPECT_EQ(zam::matrix_table().count, table);
    // One kinetic matrix, three dipole, six second moment and ten third moment components.
    EXPECT_EQ(calls, 1 + 3 + 6 + 10);

    // Electrons negative, the nuclei add 1.4 along z.
    EXPECT_NEAR(dipole[0], -trace(p, integral(3, 1, 0)), 1e-15);
    EXPECT_NEAR(dipole[1], -trace(p, integral(3, 2, 0)), 1e-15);
    // In numbers, the electrons give -(0.798 + 0.165 + 0.668) = -1.631, so the z component is
    // -0.231.
    EXPECT_NEAR(dipole[2], -trace(p, integral(3, 3, 0)) + 1.4, 1e-15);
    for (const auto& [name, c] : {std::pair{"aoX", 1}, {"aoY", 2}, {"aoZ", 3}}) {
        std::vector<double> record(3);
        zam::rea(record, 3, 1, name);
        // Exact equality is right here, since the record should hold the integrals as delivered,
        // with no arithmetic in between.
        EXPECT_EQ(record, integral(3, c, 0)) << name;
    }

    const std::string text = report();
    EXPECT_NE(text.find(" kinetic ener.=" + fixed("%19.9f", trace(p, integral(2, 0, 0))) + "\n"), std::string::npos);
    // Neutral: no centroid dipole line.
    EXPECT_EQ(text.find(" dipole/D =  ", text.find("(if different)")), std::string::npos);
    EXPECT_NE(text.find("\n\n  Alpha spin\n   orbital symmetries and energies\n   occupied orbitals\n"),
              std::string::npos)
        << text;
    // The large coefficient belongs to the virtual orbital: no warning; no
    // orbital table below print level 3.
    EXPECT_EQ(text.find("Warning: largest"), std::string::npos);
    EXPECT_EQ(text.find(" atom   type"), std::string::npos);
    EXPECT_EQ(text.find("Beta spin"), std::string::npos);
}

TEST_F(ScfPrintRun, ChargedOpenShellWithOrbitalsAndWarnings)
{
    system(1.0, 7.0);
    define("densB", "s", 2, 2, {0.1, 0.0, 0.2});
    // The first beta orbital is occupied and holds -6.5, which tests that the warning looks at the
    // magnitude and not at the signed value.
    define("coefB", "q", 2, 2, {-6.5, 0.5, 0.5, -1.0});
    define("diagB", "d", 2, 2, {-0.5, 0.5});
    std::array<double, 3> dipole{};
    zam::scfprint(2, 1, 2, 2, 2, -1.0, -2.0, 0.3, 1.0 / 1.4, scftest::out_unit, 0, inx, zam::I4View{}, 3, dipole,
                  integrals);
    // "dens" now holds the total density.
    const std::vector<double> total = stored("dens");
    // Alpha plus beta: 0.6 + 0.1 and 0.4 + 0.2 may round, whereas 0.5 + 0.0 is exact and is
    // compared as such.
    EXPECT_NEAR(total[0], 0.7, 1e-15);
    EXPECT_EQ(total[1], 0.5);
    EXPECT_NEAR(total[2], 0.6, 1e-15);

    const std::string text = report();
    // A molecule of charge 1 has a centroid dipole of its own (centroid at z = 0.7).
    const std::size_t centroid = text.find("(if different)\n");
    // This has to stop the test, because the position is used for substr below.
    ASSERT_NE(centroid, std::string::npos);
    // The nuclei give 1.4, and moving the origin to the centroid takes off 1 * 0.7. With the
    // electronic part of -2.098 this is -1.398 au, printed as -2.796 D. The x and y components do
    // not shift, as the centroid lies on the z axis.
    const double mu_z = (-trace({0.7, 0.5, 0.6}, integral(3, 3, 0)) + 1.4 - 0.7) / 0.5;
    const std::string line = " dipole/D =  " + fixed("%12.6f", -trace({0.7, 0.5, 0.6}, integral(3, 1, 0)) / 0.5) +
                             fixed("%12.6f", -trace({0.7, 0.5, 0.6}, integral(3, 2, 0)) / 0.5) +
                             fixed("%12.6f", mu_z) + "\n";
    // The heading's "(if different)" and its newline take 15 characters, so the dipole line must
    // follow at once.
    EXPECT_EQ(text.substr(centroid + 15, line.size()), line);
    // Both orbital tables (no virtual orbitals asked for), both spins, and
    // the warnings of the occupied orbitals with the magnitude found.
    EXPECT_EQ(text.find("virt"), std::string::npos);
    // With two alpha electrons the second orbital is occupied, so the 7.0 that passed silently in
    // the closed-shell test is now reported.
    EXPECT_NE(text.find("Warning: largest alpha SCF coefficient exceeds 5.0     7.00000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n  Beta spin\n   orbital symmetries and energies\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: largest beta SCF coefficient exceeds 5.0     6.50000\n"), std::string::npos) << text;
    // The header lists the energies of the orbitals shown: two for alpha, but only the occupied
    // one for beta.
    const std::size_t first_table = text.find(" atom   type             no.  -0.600000   0.400000\n");
    const std::size_t second_table = text.find(" atom   type             no.  -0.500000\n");
    // Both searches must succeed before the order means anything, as npos for the second would
    // also satisfy the comparison below.
    EXPECT_NE(first_table, std::string::npos) << text;
    EXPECT_NE(second_table, std::string::npos) << text;
    EXPECT_LT(first_table, second_table);
}

} // namespace
