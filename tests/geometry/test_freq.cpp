// The freq card on Hessians written before the run: the H2 case with its
// exact report lines, psi4's RHF/6-31G* Hessians (frequencies, labels,
// intensities and thermochemistry against psi4's own analysis), the range
// refusals of the card, the temperature grid, the printout layouts, and the
// intensity, symmetry-number and rotor formulas on their own.
#include "../driver/zam_process.hpp"
#include "core/constants.hpp"
#include "geometry/frequencies/thermchem.hpp"
#include "geometry/frequencies/vibfreq.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The card tests turn a Molecule into job files, run the whole program on them as a separate
// process, and search its output and log. The Molecule comes from h2, from a psi4 fixture or from
// turned, and run_freq writes the files, starts the program and collects the texts. table_rows and
// value_after take the numbers out of those texts. The remaining tests call the intensity,
// symmetry-number, thermochemistry and labelling routines directly. A Molecule holds angstrom,
// whereas the coordinate file needs bohr, which is what this factor is for.
constexpr double bohr_per_angstrom = 1.0 / 0.52917720859;

// The number of atoms is the length of names, and the other arrays must fit it: 3N coordinates and
// (3N)**2 Hessian elements. h2 leaves the reference values and the dipole derivatives empty, so a
// test that uses it cannot ask for them.
struct Molecule {
    std::vector<std::string> names;
    std::vector<double> xyz; // angstrom
    // The full square by rows, in hartree/bohr**2; run_freq writes its lower triangle.
    std::vector<double> hessian;
    std::vector<double> dipder; // 3N x 3 by rows of the fixture
    std::vector<double> frequencies, ir;
    // The entropy is in thousandths of the enthalpy's unit per kelvin, so that g = h - 298.15 s /
    // 1000.
    double zpe = 0.0, h = 0.0, s = 0.0, g = 0.0;
};

// Reads the rest of the line whose key has just been taken. The list stops at the word "factor";
// what follows it on the line is not a value.
std::vector<double> numbers(std::istream& in)
{
    std::vector<double> v;
    std::string line;
    std::getline(in, line);
    std::istringstream s(line);
    std::string word;
    while (s >> word) {
        if (word == "factor")
            break;
        v.push_back(std::stod(word));
    }
    return v;
}

Molecule psi4_molecule(const std::string& name)
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/freq/" + name + ".psi4");
    Molecule m;
    std::string line, key;
    std::getline(in, line); // how it was made
    std::size_t natoms = 0;
    in >> key >> natoms;
    for (std::size_t a = 0; a < natoms; ++a) {
        std::string symbol;
        double x, y, z;
        in >> symbol >> x >> y >> z;
        m.names.push_back(symbol);
        m.xyz.insert(m.xyz.end(), {x, y, z});
    }
    const std::size_t n = 3 * natoms;
    while (in >> key) {
        // Both blocks are read by count and not by line, so the number of atoms must be known
        // before them. For water, n = 9 gives 81 Hessian elements and 27 dipole derivatives.
        if (key == "hessian" || key == "dipole_derivatives") {
            std::vector<double>& target = key == "hessian" ? m.hessian : m.dipder;
            const std::size_t count = key == "hessian" ? n * n : 3 * n;
            target.resize(count);
            for (double& v : target)
                in >> v;
        } else if (key == "frequencies") {
            m.frequencies = numbers(in);
        } else if (key == "ir_km_per_mol") {
            m.ir = numbers(in);
        } else if (key == "thermo298.15") {
            // The line alternates labels and values; k takes each label and drops it.
            std::string k;
            in >> k >> m.zpe >> k >> m.h >> k >> m.s >> k >> m.g;
        } else {
            // An unknown key is passed over with the rest of its line, so a fixture may hold
            // further one-line entries.
            std::getline(in, line);
        }
    }
    return m;
}

// An element outside this map throws, so a fixture with a new element needs an entry here.
int atomic_number(const std::string& symbol)
{
    static const std::map<std::string, int> z{{"H", 1}, {"C", 6}, {"N", 7}, {"O", 8}, {"F", 9}};
    return z.at(symbol);
}

struct FreqRun {
    int status = -1;
    std::string out, log, err; // err: the terminal's standard error
    fs::path dir;
};

std::string fixed(double v, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Runs `geom`, `basi` and the cards on job files written before the run: a
// coordinate file naming the same molecule (so that the geometry card keeps
// the Hessian and turns it into the standard orientation), the Hessian of
// the input frame and, when given, the dipole derivatives.
FreqRun run_freq(const Molecule& m, const std::string& cards, bool with_deriv = false)
{
    FreqRun r;
    r.dir = zamtest::test_directory();
    const std::size_t natoms = m.names.size();
    const std::size_t n = 3 * natoms;
    std::ostringstream coord, deck, hess, deriv;
    coord << "$coordinates\n";
    deck << "geom=zam\n";
    for (std::size_t a = 0; a < natoms; ++a) {
        char line[160];
        // The coordinate file is in bohr and the deck below in angstrom, and both must describe
        // the same geometry: the H2 bond of 0.74 angstrom is written here as about 1.3984 bohr.
        // The last two fields are the charge and a zero.
        std::snprintf(line, sizeof line, "%-8s  %20.14f%20.14f%20.14f%20.14f%20.14f\n", m.names[a].c_str(),
                      m.xyz[3 * a] * bohr_per_angstrom, m.xyz[3 * a + 1] * bohr_per_angstrom,
                      m.xyz[3 * a + 2] * bohr_per_angstrom, double(atomic_number(m.names[a])), 0.0);
        coord << line;
        deck << m.names[a] << " " << fixed(m.xyz[3 * a], 12) << " " << fixed(m.xyz[3 * a + 1], 12) << " "
             << fixed(m.xyz[3 * a + 2], 12) << "\n";
    }
    coord << "$end\n";
    // The blank line in front ends the geometry input, so that the basis card is not taken for
    // another atom.
    deck << "\nbasi=sto-3g\n" << cards;
    hess << "$hessian\nDimension  " << n << "\n";
    for (std::size_t i = 0; i < n; ++i) {
        // One line for each row of the lower triangle, diagonal included: 45 numbers in 9 lines
        // for water.
        for (std::size_t j = 0; j <= i; ++j)
            hess << " " << fixed(m.hessian[i * n + j], 14);
        hess << "\n";
    }
    hess << "$end\n";
    zamtest::spit(r.dir / "job.coord", coord.str());
    zamtest::spit(r.dir / "job.hess", hess.str());
    zamtest::spit(r.dir / "job.inp", deck.str());
    if (with_deriv) {
        deriv << "$dipole derivatives\n";
        // Row k holds the derivatives of the three dipole components with respect to coordinate k,
        // behind a blank field of ten columns.
        for (std::size_t k = 0; k < n; ++k) {
            char line[96];
            std::snprintf(line, sizeof line, "%10s%20.14f%20.14f%20.14f\n", "", m.dipder[3 * k], m.dipder[3 * k + 1],
                          m.dipder[3 * k + 2]);
            deriv << line;
        }
        deriv << "$end\n";
        zamtest::spit(r.dir / "job.deriv", deriv.str());
    }
    zamtest::Launch l;
    l.args = {"job.inp"};
    l.cwd = r.dir;
    const zamtest::RunResult result = zamtest::run_zam(l);
    r.status = result.status;
    r.err = result.err;
    // The files are read whatever the exit status, because the tests of refused cards look for
    // their message in them.
    r.out = zamtest::slurp(r.dir / "job.out");
    r.log = zamtest::slurp(r.dir / "job.log");
    return r;
}

struct TableRow {
    int number;
    std::string symmetry;
    double frequency;
    // Three-character activity marks, and in rest the whole line from column 30 on, where the
    // intensity fields begin.
    std::string ir, raman, rest;
};

// The rows of the log's frequency table, highest mode first.
std::vector<TableRow> table_rows(const std::string& log)
{
    std::vector<TableRow> rows;
    const std::vector<std::string> lines = zamtest::lines_of(log);
    long at = zamtest::find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    // Without the table there are no rows, and the caller's check of their number fails.
    if (at < 0)
        return rows;
    // The table ends at the first line shorter than 29 characters. That length also keeps the
    // substr calls below within the line.
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < lines.size() && lines[i].size() >= 29; ++i) {
        const std::string& l = lines[i];
        rows.push_back({std::stoi(l.substr(0, 4)), l.substr(7, 3), std::stod(l.substr(10, 9)), l.substr(21, 3),
                        l.substr(26, 3), l.substr(29)});
    }
    return rows;
}

// The number behind the first occurrence of `label` at or after `from`.
double value_after(const std::string& text, const std::string& label, std::size_t from = 0)
{
    const std::size_t at = text.find(label, from);
    // NAN compares false with everything, so a missing label fails the caller's EXPECT_NEAR
    // instead of passing as some number.
    if (at == std::string::npos)
        return NAN;
    const std::size_t start = at + label.size();
    // stod stops at the first character that is not part of the number, so a unit behind the value
    // does no harm.
    return std::stod(text.substr(start, text.find('\n', start) - start));
}

Molecule h2()
{
    Molecule m;
    m.names = {"H", "H"};
    m.xyz = {0, 0, 0, 0, 0, 0.74};
    m.hessian.assign(36, 0.0);
    // Only the two z coordinates, elements 2 and 5 of six, are coupled. The diagonal and
    // off-diagonal elements have opposite signs, so moving both atoms together costs no energy and
    // one vibration is left.
    m.hessian[2 * 6 + 2] = m.hessian[5 * 6 + 5] = 0.37;
    m.hessian[2 * 6 + 5] = m.hessian[5 * 6 + 2] = -0.37;
    return m;
}

TEST(FreqCard, HydrogenMoleculeGivesOneModeAndItsThermochemistry)
{
    const FreqRun r = run_freq(h2(), "freq\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> log = zamtest::lines_of(r.log);
    // The 38 blanks are the empty intensity, depolarisation and rotational fields: the run has no
    // dipole derivatives.
    EXPECT_GE(zamtest::find_line(log, "   1   a1g  4404.58  NO   YES" + std::string(38, ' ')), 0) << r.log;
    EXPECT_EQ(table_rows(r.log).size(), 1u);
    // Output and log must carry the same block. Without temp= and pres= on the card it is computed
    // at 298.18 K and 1 atm. The values are printed with three decimals, so the narrow tolerance
    // asks for those very digits; the zero point energy is half of 4404.58 cm**-1 in kcal/mol.
    for (const std::string* text : {&r.out, &r.log}) {
        const std::size_t head =
            text->find(" STANDARD THERMODYNAMIC QUANTITIES AT   298.18 K  AND     1.00 ATM");
        ASSERT_NE(head, std::string::npos) << *text;
        EXPECT_NE(text->find("   Rotational Symmetry Number is   2", head), std::string::npos);
        EXPECT_NE(text->find("   The Molecule is a Symmetric Top", head), std::string::npos);
        EXPECT_NEAR(value_after(*text, "Zero point vibrational energy:", head), 6.297, 1e-9);
        EXPECT_NEAR(value_after(*text, "Rotational Entropy:", head), 3.037, 1e-9);
        EXPECT_NEAR(value_after(*text, "Total Enthalpy:", head), 8.371, 1e-9);
        EXPECT_NEAR(value_after(*text, "Total Entropy:", head), 31.119, 1e-9);
    }
    EXPECT_NE(r.out.find(" Frequency:      4404.58\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("obtained probably in previous steps"), std::string::npos);
}

// A Hessian of a geometry far from a stationary point (H2 with the bond's
// force constant -10 and -200 hartree/bohr**2, as a deck in the wrong length
// unit gives): frequencies below -9999.99 cm**-1 print in their columns, the
// table's below -99999.99 in ES9.2, and the terminal learns that the
// geometry is no stationary point. The frequency scales as the square root
// of the force constant from the 4404.58 cm**-1 of 0.37.
TEST(FreqCard, FrequenciesFarBeyondAnyVibrationPrintAndWarn)
{
    const struct {
        double force_constant;
        const char* table_field; // columns 11-19 of the log's table
    } cases[] = {{-10.0, "-22898.30"}, {-200.0, "-1.02E+05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force_constant);
        Molecule m = h2();
        // A negative force constant makes the mode imaginary, and an imaginary frequency is
        // printed with a minus sign.
        m.hessian[2 * 6 + 2] = m.hessian[5 * 6 + 5] = c.force_constant;
        m.hessian[2 * 6 + 5] = m.hessian[5 * 6 + 2] = -c.force_constant;
        const FreqRun r = run_freq(m, "freq\n");
        ASSERT_EQ(r.status, 0) << r.out;
        // For -10 this is -4404.58 times the root of 27.03, about -22898.3, which still fits the
        // table's field. For -200 it is about -102404, which does not.
        const double expected = -4404.58 * std::sqrt(-c.force_constant / 0.37);
        const std::size_t at = r.out.find(" Frequency:");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        // Asterisks are what Fortran-style output prints for a number too wide for its field.
        EXPECT_EQ(line.find('*'), std::string::npos) << line;
        EXPECT_EQ(line.size(), 24u) << line;
        // The reference 4404.58 is itself rounded to two decimals, and scaling it scales that
        // rounding error too; the tolerance therefore grows by the same root.
        EXPECT_NEAR(std::stod(line.substr(11)), expected, 0.02 * std::sqrt(-c.force_constant / 0.37)) << line;
        const std::vector<TableRow> rows = table_rows(r.log);
        ASSERT_EQ(rows.size(), 1u) << r.log;
        const std::vector<std::string> log = zamtest::lines_of(r.log);
        const long row = zamtest::find_line(log, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
        ASSERT_GE(row, 0);
        EXPECT_EQ(log[std::size_t(row) + 1].substr(10, 9), c.table_field);
        EXPECT_NE(r.err.find("WARNING: a frequency of -"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cm**-1: the geometry is far from a stationary point"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("the geometry is far from a stationary point"), std::string::npos);
    }
    // A frequency of a molecule gives no such warning.
    EXPECT_EQ(run_freq(h2(), "freq\n").err.find("stationary point"), std::string::npos);
}

// An empty list of labels skips the comparison mode by mode; such a molecule must still have all
// its modes labelled in some way.
struct Psi4Case {
    const char* name;
    int sigma;
    const char* rotor;
    // Expected (symmetry, IR, Raman) labels, lowest mode first.
    std::vector<std::array<const char*, 3>> labels;
};

TEST(FreqCard, Psi4HessiansGiveItsFrequenciesLabelsAndThermochemistry)
{
    const std::vector<Psi4Case> cases{
        {"water", 2, "an Asymmetric Top", {{"a1 ", "YES", "YES"}, {"a1 ", "YES", "YES"}, {"b2 ", "YES", "YES"}}},
        {"ammonia",
         3,
         "a Symmetric Top",
         {{"a1 ", "YES", "YES"},
          {"e  ", "YES", "YES"},
          {"e  ", "YES", "YES"},
          {"a1 ", "YES", "YES"},
          {"e  ", "YES", "YES"},
          {"e  ", "YES", "YES"}}},
        {"formaldehyde", 2, "an Asymmetric Top", {}},
        {"ch2f2", 2, "an Asymmetric Top", {}},
        {"co2",
         2,
         "a Symmetric Top",
         {{"e1u", "YES", "NO "}, {"e1u", "YES", "NO "}, {"a1g", "NO ", "YES"}, {"a2u", "YES", "NO "}}},
        {"methane",
         12,
         "a Spherical Top",
         {{"t2 ", "YES", "YES"},
          {"t2 ", "YES", "YES"},
          {"t2 ", "YES", "YES"},
          {"e  ", "NO ", "YES"},
          {"e  ", "NO ", "YES"},
          {"a1 ", "NO ", "YES"},
          {"t2 ", "YES", "YES"},
          {"t2 ", "YES", "YES"},
          {"t2 ", "YES", "YES"}}},
    };
    for (const Psi4Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Molecule m = psi4_molecule(c.name);
        // The temperature is given because psi4's reference values are for 298.15 K, while the
        // card's own default is 298.18 K.
        const FreqRun r = run_freq(m, "freq temp=298.15\n");
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<TableRow> rows = table_rows(r.log);
        // The log lists the highest mode first, the fixture and the expected labels the lowest.
        std::reverse(rows.begin(), rows.end());
        ASSERT_EQ(rows.size(), m.frequencies.size()) << r.log;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_NEAR(rows[k].frequency, m.frequencies[k], 0.05) << k;
            // Question marks stand in the symmetry field of a mode that could not be labelled.
            EXPECT_EQ(rows[k].symmetry.find('?'), std::string::npos) << k;
            if (!c.labels.empty()) {
                EXPECT_EQ(rows[k].symmetry, c.labels[k][0]) << k;
                EXPECT_EQ(rows[k].ir, c.labels[k][1]) << k;
                EXPECT_EQ(rows[k].raman, c.labels[k][2]) << k;
            }
        }
        const std::size_t head = r.log.find(" STANDARD THERMODYNAMIC QUANTITIES AT   298.15 K");
        ASSERT_NE(head, std::string::npos);
        // The number is padded to three columns, "  2" or " 12", so that 2 cannot match the end of
        // 12.
        EXPECT_NE(r.log.find("Rotational Symmetry Number is " + fixed(c.sigma, 0).insert(0, 3 - fixed(c.sigma, 0).size(), ' '), head),
                  std::string::npos);
        EXPECT_NE(r.log.find(std::string(" The Molecule is ") + c.rotor, head), std::string::npos);
        const double zpe = value_after(r.log, "Zero point vibrational energy:", head);
        const double h = value_after(r.log, "Total Enthalpy:", head);
        const double s = value_after(r.log, "Total Entropy:", head);
        EXPECT_NEAR(zpe, m.zpe, 0.01);
        EXPECT_NEAR(h, m.h, 0.01);
        EXPECT_NEAR(s, m.s, 0.01);
        // The free energy is formed here from the printed enthalpy and entropy, with the entropy's
        // thousandths taken into account.
        EXPECT_NEAR(h - 298.15 * s / 1000.0, m.g, 0.01);
    }
}

// CH2F2's a2 mode: inactive in the infrared, active in Raman; all other
// modes active in both.
TEST(FreqCard, DifluoromethaneA2ModeIsInfraredInactive)
{
    const FreqRun r = run_freq(psi4_molecule("ch2f2"), "freq\n");
    ASSERT_EQ(r.status, 0) << r.out;
    int a2 = 0;
    for (const TableRow& row : table_rows(r.log)) {
        if (row.symmetry == "a2 ") {
            ++a2;
            EXPECT_EQ(row.ir, "NO ");
            EXPECT_EQ(row.raman, "YES");
        } else {
            EXPECT_EQ(row.ir, "YES") << row.symmetry;
        }
    }
    // Without this count a table that had no a2 mode at all would pass the loop.
    EXPECT_EQ(a2, 1);
}

// The molecule, its Hessian and its dipole derivatives in a frame turned by
// a general rotation: every Cartesian index, of coordinates and of dipole
// components, takes one factor R.
Molecule turned(Molecule m)
{
    // 0.2304 + 0.4096 + 0.36 = 1. With an axis of any other length the matrix below would be no
    // rotation and would distort the molecule. No component is zero, so all three axes are mixed.
    const double axis[3] = {0.48, -0.64, 0.6}; // unit length
    const double angle = 1.1, c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    double r[3][3];
    // The rotation matrix from axis and angle: this loop sets the symmetric part, and the six
    // lines after it add the antisymmetric part with the sine.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = t * axis[i] * axis[j] + (i == j ? c : 0.0);
    r[0][1] -= s * axis[2];
    r[1][0] += s * axis[2];
    r[0][2] += s * axis[1];
    r[2][0] -= s * axis[1];
    r[1][2] -= s * axis[0];
    r[2][1] += s * axis[0];
    const std::size_t n = m.xyz.size();
    // rot(k, l): the block-diagonal 3N x 3N rotation.
    const auto rot = [&](std::size_t k, std::size_t l) { return k / 3 == l / 3 ? r[k % 3][l % 3] : 0.0; };
    // The sums go into new arrays because each element needs many old ones; turning in place would
    // mix turned and unturned values.
    std::vector<double> xyz(n, 0.0), hessian(n * n, 0.0), dipder(3 * n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t l = 0; l < n; ++l) {
            // The rotation has no elements between different atoms, so those pairs would add zero,
            // and skipping them saves the two inner loops.
            if (k / 3 != l / 3)
                continue;
            xyz[k] += rot(k, l) * m.xyz[l];
            // A dipole derivative has two Cartesian indices, the moved coordinate and the dipole
            // component, so it takes one factor for each. The same holds for the two coordinates
            // of a Hessian element below.
            for (std::size_t cc = 0; cc < 3; ++cc)
                for (std::size_t e = 0; e < 3; ++e)
                    dipder[3 * k + cc] += rot(k, l) * r[cc][e] * m.dipder[3 * l + e];
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t q = 0; q < n; ++q)
                    hessian[k * n + p] += rot(k, l) * rot(p, q) * m.hessian[l * n + q];
        }
    m.xyz = std::move(xyz);
    m.hessian = std::move(hessian);
    m.dipder = std::move(dipder);
    return m;
}

TEST(FreqCard, InfraredIntensitiesFromDipoleDerivatives)
{
    // Water stands in psi4's frame as in the standard orientation, so its
    // dipole derivatives need no turn; turned, the geometry card must carry
    // the derivatives into the standard orientation with the Hessian.
    const Molecule water = psi4_molecule("water");
    const struct {
        const char* name;
        Molecule m;
    } cases[] = {{"water", water}, {"water in a turned frame", turned(water)}};
    for (const auto& [name, m] : cases) {
        SCOPED_TRACE(name);
        // The last argument adds the file of dipole derivatives, without which the intensity
        // column stays blank.
        const FreqRun r = run_freq(m, "freq\n", true);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<TableRow> rows = table_rows(r.log);
        std::reverse(rows.begin(), rows.end());
        ASSERT_EQ(rows.size(), m.ir.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The first ten characters of the rest are the infrared intensity field, columns 30 to
            // 39 of the table.
            const double intensity = std::stod(rows[k].rest.substr(0, 10));
            // One part in a thousand, plus a fixed share so that a very small intensity is not
            // held to less than its printed digits.
            EXPECT_NEAR(intensity, m.ir[k], 0.001 * m.ir[k] + 0.002) << k;
            // The Raman and rotational fields stay blank without their data.
            EXPECT_EQ(rows[k].rest.substr(10), std::string(28, ' '));
        }
        EXPECT_NE(r.out.find(" IR Intens:"), std::string::npos);
        EXPECT_NE(r.out.find(" dmuz/dQ:"), std::string::npos);
        // Without Raman data the whole line is left out of the mode printout, and not printed with
        // zeros.
        EXPECT_EQ(r.out.find(" Raman Intens:"), std::string::npos);
    }
}

TEST(FreqCard, TemperatureGridRunsEveryBlock)
{
    // The grid covers the end of the range even when the step does not meet it: 300 to 420 in
    // steps of 50 runs four temperatures, the last being 450. Three pressures at one temperature
    // give three blocks with the same temperature in their headings.
    const struct {
        const char* card;
        std::vector<const char*> temperatures;
    } cases[] = {
        {"freq temp=300,400,50\n", {"300.00", "350.00", "400.00"}},
        {"freq temp=300,420,50\n", {"300.00", "350.00", "400.00", "450.00"}},
        {"freq temp=300\n", {"300.00"}},
        {"freq temp=300 pres=1,3,1\n", {"300.00", "300.00", "300.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const FreqRun r = run_freq(h2(), c.card);
        ASSERT_EQ(r.status, 0) << r.out;
        for (const std::string* text : {&r.out, &r.log}) {
            std::size_t at = 0;
            for (const char* t : c.temperatures) {
                at = text->find(std::string(" STANDARD THERMODYNAMIC QUANTITIES AT   ") + t + " K", at);
                ASSERT_NE(at, std::string::npos) << t;
                // Moves past the block just found, so that an equal temperature must be found in a
                // later block and not in the same one again.
                ++at;
            }
            EXPECT_EQ(text->find(" STANDARD THERMODYNAMIC QUANTITIES AT", at), std::string::npos);
        }
        // The list of temperatures is announced for a temperature range only; "300,4" picks out
        // the two cards that have one.
        EXPECT_EQ(r.out.find("following Temperatures(K)") != std::string::npos,
                  std::string(c.card).find("300,4") != std::string::npos);
    }
}

TEST(FreqCard, RangesThatCannotBeRunAreRefused)
{
    // A range without a step is refused, as is a negative step. An end of 0 is not treated as
    // lying below the start: temp=300,0,10 is refused for its step with number 5, temp=300,200 for
    // its end with number 4.
    const struct {
        const char* card;
        int error;
        const char* message;
    } cases[] = {
        {"freq temp=-5\n", 3, "Thermodynamic Analysis meaningless below Zero Kelvin!"},
        {"freq temp=0\n", 3, "Thermodynamic Analysis meaningless at Zero Kelvin!"},
        {"freq temp=300,200\n", 4, "Start Temperature must be LESS than end Temperature"},
        {"freq temp=200,300,150\n", 5, "Temperature step greater than Temperature range!"},
        {"freq temp=300,0,10\n", 5, "Temperature step greater than Temperature range!"},
        {"freq temp=300,400\n", 5, "Temperature step must be positive for a Temperature range!"},
        {"freq temp=300,400,-10\n", 5, "Temperature step must be positive for a Temperature range!"},
        {"freq pres=0\n", 6, "Thermodynamic Analysis meaningless at Zero Pressure!"},
        {"freq pres=2,1\n", 7, "Start Pressure must be LESS than end Pressure"},
        {"freq pres=1,2\n", 8, "Pressure step must be positive for a Pressure range!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const FreqRun r = run_freq(h2(), c.card);
        EXPECT_NE(r.status, 0);
        // Number and text are sought as two adjacent lines, so that the right message under the
        // wrong number fails.
        EXPECT_NE(r.out.find("** Error no. " + std::to_string(c.error) + " in FREQUENCY module **\n " + c.message),
                  std::string::npos)
            << r.out;
        // The refusal must come before any thermochemistry is printed.
        EXPECT_EQ(r.out.find("STANDARD THERMODYNAMIC"), std::string::npos);
    }
}

TEST(FreqCard, MissingHessianIsFatal)
{
    Molecule m = h2();
    // This run serves to write the job files. The program is then started again in the same
    // directory with the Hessian removed.
    FreqRun r = run_freq(m, "freq\n");
    fs::remove(r.dir / "job.hess");
    zamtest::Launch l;
    l.args = {"job.inp"};
    l.cwd = r.dir;
    EXPECT_NE(zamtest::run_zam(l).status, 0);
    EXPECT_NE(zamtest::slurp(r.dir / "job.out").find("** Error no. 1 in FREQUENCY module **\n No <hess> file found"),
              std::string::npos);
}

// Four modes: a full block and one with a single mode; five modes (ammonia
// with its lowest mode below lowf): a block with two modes under one X Y Z.
TEST(FreqCard, ModeBlocksOfFourAndFiveModes)
{
    // CO2 is linear and has 3 x 3 - 5 = 4 modes. They are printed three to a block, so the fourth
    // stands alone in the second block.
    const FreqRun four = run_freq(psi4_molecule("co2"), "freq\n");
    ASSERT_EQ(four.status, 0) << four.out;
    EXPECT_NE(four.out.find(" Label:               1" + std::string(22, ' ') + "2" + std::string(22, ' ') + "3\n"),
              std::string::npos)
        << four.out;
    EXPECT_NE(four.out.find("\n Label:               4\n"), std::string::npos);
    EXPECT_NE(four.out.find("               X      Y      Z        X      Y      Z        X      Y      Z\n"),
              std::string::npos);
    EXPECT_NE(four.out.find("\n               X      Y      Z\n"), std::string::npos);

    // Ammonia has six modes; the limit of 1300 cm**-1 drops the lowest, and the second block then
    // holds modes 4 and 5.
    const FreqRun five = run_freq(psi4_molecule("ammonia"), "freq lowf=1300\n");
    ASSERT_EQ(five.status, 0) << five.out;
    EXPECT_EQ(table_rows(five.log).size(), 5u);
    EXPECT_NE(five.out.find("\n Label:               4" + std::string(22, ' ') + "5\n"), std::string::npos) << five.out;
    const std::size_t last = five.out.find(" Label:               4");
    // Searched from the label of mode 4 on, because the first block has headings of its own.
    const std::size_t heading = five.out.find("\n               X      Y      Z\n", last);
    ASSERT_NE(heading, std::string::npos);
    // Each atom row of the last block carries the two modes' displacements.
    const std::string row = zamtest::lines_of(five.out.substr(heading + 1))[1];
    // The first nine columns hold the atom's label; behind them each mode has three displacements,
    // so two modes make six numbers.
    std::istringstream fields(row.substr(9));
    int values = 0;
    for (double v = 0.0; fields >> v;)
        ++values;
    EXPECT_EQ(values, 6) << row;
}

TEST(FreqIntensities, RamanDepolarisation)
{
    const std::int64_t n = 3;
    const std::vector<double> v{1.0, 0.0, 0.0};
    std::vector<double> isotropic(6 * n, 0.0), xx_only(6 * n, 0.0);
    // Six tensor components are stored one after another, each with n coordinates; the three set
    // here are the diagonal ones. The vector v picks the first coordinate.
    isotropic[0 * n] = isotropic[2 * n] = isotropic[5 * n] = 1.0; // xx, yy, zz
    xx_only[0] = 1.0;
    // Starts at -1, so that the expected zero shows that the routine has written it.
    double activity = 0.0, depolarisation = -1.0;
    zam::ramintens(n, v, isotropic, activity, depolarisation);
    EXPECT_DOUBLE_EQ(depolarisation, 0.0);
    // The activity is 45 a**2 + 7 g**2 times a constant, with a the mean and g the anisotropy. The
    // isotropic tensor has a = 1 and g = 0, which leaves 45 and no depolarisation.
    EXPECT_NEAR(activity, 0.078415936 * 45.0, 1e-12);
    zam::ramintens(n, v, xx_only, activity, depolarisation);
    // With xx alone a = 1/3 and g**2 = 1. The depolarisation 3 g**2 / (45 a**2 + 4 g**2) is 3 / (5
    // + 4), and the activity has the factor 5 + 7 = 12.
    EXPECT_NEAR(depolarisation, 1.0 / 3.0, 1e-14);
    EXPECT_NEAR(activity, 0.078415936 * 12.0, 1e-12);
}

TEST(Thermochemistry, RotationalSymmetryNumbersCountProperRotationsOnly)
{
    // Names are padded to four characters. An improper axis counts half its order, since every
    // second power of it is a proper rotation: s4 gives 2 and s6 gives 3. "c10v" makes sure that a
    // two-digit order is read whole.
    const std::map<std::string, int> sigma{{"c1  ", 1}, {"cs  ", 1}, {"ci  ", 1},  {"c2  ", 2},  {"c2v ", 2},
                                           {"c3v ", 3}, {"c2h ", 2}, {"s4  ", 2},  {"s6  ", 3},  {"d2h ", 4},
                                           {"d3d ", 6}, {"d6h ", 12}, {"td  ", 12}, {"oh  ", 24}, {"ih  ", 60},
                                           {"c*v ", 1}, {"d*h ", 2}, {"c10v", 10}};
    for (const auto& [group, expected] : sigma)
        EXPECT_EQ(zam::rotational_symmetry_number(group), expected) << group;
}

class ThermoMoments : public opttest::OptTest {};

// A molecule without modes: only the rigid-rotor and translational terms.
zam::ThermoInput molecule(std::int64_t natoms, std::string_view group, std::span<const double> xyz,
                          std::span<const std::string> names, std::span<const double> masses)
{
    zam::ThermoInput in;
    in.natoms = natoms;
    in.group = group;
    in.xyz = xyz;
    in.names = names;
    in.masses = masses;
    return in;
}

// An atom has no rotational terms; a linear molecule whose group is not
// named linear (symmetry switched off) is still treated as linear.
TEST_F(ThermoMoments, AtomsAndLinearMoleculesAreFoundByTheirMoments)
{
    zam::setconst();
    const std::vector<std::string> one{"Ar"};
    const std::vector<double> atom_xyz{0.1, -0.2, 0.3}, atom_mass{39.948};
    zam::ThermoInput atom = molecule(1, "c1  ", atom_xyz, one, atom_mass);
    atom.temp = 298.15;
    const zam::ThermoValues a = zam::thermo_values(atom, 298.15, 1.0);
    EXPECT_EQ(a.h_rot, 0.0);
    EXPECT_EQ(a.s_rot, 0.0);
    // Three halves of RT from translation and one RT from the pressure-volume term; an atom adds
    // nothing else.
    EXPECT_NEAR(a.h_total, 2.5 * a.rt, 1e-12);
    // Argon's Sackur-Tetrode entropy at 298.15 K and 1 atm, 36.98 cal/(mol K).
    EXPECT_NEAR(a.s_trans, 36.98, 0.01);

    const std::vector<std::string> two{"H", "H"};
    const std::vector<double> h2_xyz{0, 0, -0.7, 0, 0, 0.7}, h2_mass{1.00794, 1.00794};
    const zam::ThermoInput named = molecule(2, "d*h ", h2_xyz, two, h2_mass);
    // The same molecule under a group name that does not say it is linear, so the moments of
    // inertia have to show it.
    const zam::ThermoInput unnamed = molecule(2, "c1  ", h2_xyz, two, h2_mass);
    const zam::ThermoValues l = zam::thermo_values(named, 298.15, 1.0);
    const zam::ThermoValues u = zam::thermo_values(unnamed, 298.15, 1.0);
    // The moment about the bond axis is zero, and treating the molecule as a nonlinear rotor would
    // carry that zero into the entropy.
    EXPECT_TRUE(std::isfinite(u.s_rot));
    // Both must have the rotational enthalpy of a linear rotor, which does not depend on the
    // symmetry number.
    EXPECT_DOUBLE_EQ(u.h_rot, l.h_rot);
    // sigma 1 instead of 2: R ln 2 more.
    EXPECT_NEAR(u.s_rot - l.s_rot, 8.3144126 / 4.184 * std::log(2.0), 1e-9);
}

// Modes of a molecule that does not stand in its group's frame cannot be
// labelled: "???" with the warning, never an image outside the atom list.
TEST_F(ThermoMoments, ModesOfAMoleculeOutsideItsFrameAreNotLabelled)
{
    // Three different positions with no symmetry between them, so no operation of c2v other than
    // the identity maps the atoms onto each other.
    const std::vector<double> xyz{0.3, 0.1, 0.0, 1.2, 1.5, 0.4, -1.3, 1.1, 0.2};
    std::vector<double> modes(9 * 3, 0.0);
    // Mode k moves the second atom along axis k: each mode takes nine numbers, and that atom's
    // begin at offset 3.
    for (int k = 0; k < 3; ++k)
        modes[static_cast<std::size_t>(k * 9 + 3 + k)] = 1.0;
    const zam::ModeLabels labels = zam::ModeLBL(3, 3, "c2v ", 4, 1, xyz, modes);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(labels.symmetry[static_cast<std::size_t>(k)], "???");
        EXPECT_EQ(labels.infrared[static_cast<std::size_t>(k)], "???");
    }
    EXPECT_NE(take_output().find("**WARNING** Incomplete Symmetry Analysis of Normal Modes"), std::string::npos);
}

} // namespace
