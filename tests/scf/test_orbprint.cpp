// Orbital printout: the block layout (four columns, then the rest), the
// occupation marks, the row labels by shell type with the atom shown on the
// first function of each shell and contraction, and an atom number that
// overflows its field.
#include "scf/orbprint.hpp"

#include "scf_test_support.hpp"

#include <cstdio>

namespace {

using i64 = std::int64_t;

struct Shell {
    std::int32_t atom, type, extra;
};

// The shell table and atom table of a test basis, in the work array and in a
// local array respectively.
struct Basis {
    std::vector<double> atom_words;
    zam::NucTable atoms;
    zam::InxTable inx;
    i64 ncs = 0;

    Basis(const std::vector<std::string>& names, const std::vector<Shell>& shells)
        : atom_words(names.size() * 5, 0.0), atoms(atom_words), ncs(i64(shells.size()))
    {
        for (std::size_t a = 0; a < names.size(); ++a)
            atoms.set_name(i64(a + 1), names[a]);
        const i64 words = zam::getimem(12 * ncs);
        const zam::I4View view = zam::i4view(words, 12 * ncs);
        inx = zam::InxTable(view);
        for (i64 s = 1; s <= ncs; ++s) {
            for (i64 w = 1; w <= 12; ++w)
                inx.set(s, w, 0);
            inx.set(s, 2, shells[std::size_t(s - 1)].atom);
            inx.set(s, 4, shells[std::size_t(s - 1)].extra);
            inx.set(s, 12, shells[std::size_t(s - 1)].type);
        }
    }
};

std::string f11(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%11.6f", v);
    return text;
}

// Coefficient of function i in orbital j: j + i/10.
double coefficient(i64 i, i64 j) { return double(j) + 0.1 * double(i); }

std::vector<double> coefficients(i64 ncf, i64 norb)
{
    std::vector<double> c(std::size_t(ncf * norb));
    for (i64 j = 1; j <= norb; ++j)
        for (i64 i = 1; i <= ncf; ++i)
            c[std::size_t((j - 1) * ncf + i - 1)] = coefficient(i, j);
    return c;
}

using OrbPrint = scftest::ScfTest;

TEST_F(OrbPrint, BlocksOfFourAndThreeWithVirtualMarks)
{
    // Water in a minimal basis: O s s p, H s, H s.
    const Basis basis({"O", "H", "H"}, {{1, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 1, 0}, {3, 1, 0}});
    const std::vector<double> energies{-20.5, -1.25, -0.625, -0.5, -0.375, 0.25, 0.5};
    zam::printorb(7, energies, coefficients(7, 7), 5, 5, scftest::out_unit, basis.ncs, basis.atoms, basis.inx);

    // The text of each row: atom number (I3), a blank, name (A4), label (A16).
    const std::vector<std::string> rows{"  1 O   s               ", "  1 O   s               ",
                                        "  1 O   x               ", "    " "    y               ",
                                        "    " "    z               ", "  2 H   s               ",
                                        "  3 H   s               "};
    const std::string heads = " atom   type             no.";
    const std::string indent = std::string(26, ' ');
    const std::string occ = "     occ", virt = "    virt", gap = "   ";

    std::vector<std::string> want{" ", indent + "          1          2          3          4",
                                  heads + f11(-20.5) + f11(-1.25) + f11(-0.625) + f11(-0.5),
                                  std::string(29, ' ') + occ + gap + occ + gap + occ + gap + occ};
    for (i64 i = 1; i <= 7; ++i) {
        std::string line = rows[std::size_t(i - 1)] + "   " + std::to_string(i);
        for (i64 j = 1; j <= 4; ++j)
            line += f11(coefficient(i, j));
        want.push_back(line);
    }
    want.push_back(" ");
    want.push_back(" ");
    want.push_back(indent + "          5          6          7");
    want.push_back(heads + f11(-0.375) + f11(0.25) + f11(0.5));
    want.push_back(std::string(29, ' ') + occ + gap + virt + gap + virt);
    for (i64 i = 1; i <= 7; ++i) {
        std::string line = rows[std::size_t(i - 1)] + "   " + std::to_string(i);
        for (i64 j = 5; j <= 7; ++j)
            line += f11(coefficient(i, j));
        want.push_back(line);
    }
    want.push_back(" ");
    EXPECT_EQ(report_lines(), want);
}

TEST_F(OrbPrint, FullBlocksAndNoOrbitals)
{
    const Basis basis({"C"}, {{1, 5, 1}, {1, 2, 0}}); // two d6 contractions and a p shell: 15 functions
    const std::vector<double> energies(15, -1.0);
    zam::printorb(15, energies, coefficients(15, 15), 4, 4, scftest::out_unit, basis.ncs, basis.atoms, basis.inx);
    const std::vector<std::string> lines = report_lines();
    // Two blocks of four columns: 2 x (5 lines + 15 rows).
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[1].size(), 26u + 44u);
    EXPECT_EQ(lines[21].size(), 26u + 44u);
    EXPECT_EQ(lines[23], std::string(29, ' ') + "    virt   " + "    virt   " + "    virt   " + "    virt");

    clear_report();
    zam::printorb(15, energies, coefficients(15, 15), 0, 0, scftest::out_unit, basis.ncs, basis.atoms, basis.inx);
    EXPECT_EQ(report(), "");
}

TEST_F(OrbPrint, RowLabelsByShellType)
{
    // Carbon with two s shells, a p and a spherical d shell; a generally
    // contracted Cartesian d shell repeats its labels and its atom.
    const Basis basis({"C", "N"}, {{1, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 4, 0}, {2, 5, 1}});
    std::vector<double> energies(22, 0.0);
    zam::printorb(22, energies, coefficients(22, 1), 0, 1, scftest::out_unit, basis.ncs, basis.atoms, basis.inx);
    const std::vector<std::string> lines = report_lines();
    ASSERT_EQ(lines.size(), 4u + 22u + 1u);
    const std::vector<std::string> labels{"s", "s", "x", "y", "z", "3zz-rr", "xx-yy", "xy", "xz", "yz",
                                          "xx", "yy", "zz", "xy", "xz", "yz", "xx", "yy", "zz", "xy", "xz", "yz"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::string label = labels[i];
        label.resize(16, ' ');
        const bool first = i == 0 || i == 1 || i == 2 || i == 5 || i == 10 || i == 16;
        const std::string atom = !first ? "        " : i < 10 ? "  1 C   " : "  2 N   ";
        EXPECT_EQ(lines[4 + i].substr(0, 28), atom + label + zam::io::edit_i(i64(i + 1), 4)) << "row " << i + 1;
    }
}

TEST_F(OrbPrint, AtomNumbersBeyondThreeDigits)
{
    std::vector<std::string> names(1000, "H");
    const Basis basis(names, {{1000, 1, 0}});
    zam::printorb(1, std::vector<double>{-0.5}, std::vector<double>{1.0}, 0, 1, scftest::out_unit, basis.ncs,
                  basis.atoms, basis.inx);
    EXPECT_EQ(report_lines().at(4), "*** H   s                  1" + f11(1.0));
}

} // namespace
