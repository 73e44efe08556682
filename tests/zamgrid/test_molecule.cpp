// The molecule record: element symbols and numbers, shell type codes,
// shells made from basis blocks with their normalisation (checked by the
// closed-form self-overlap of the normalised function), the shell order
// and the shell maxima.
#include "zamgrid/molecule.hpp"
#include "zamgrid/shells.hpp"

#include "grid_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace zamgrid;

TEST(Molecule, ElementSymbolsAndNumbers)
{
    struct Case {
        const char* name;
        const char* symbol;
        int atno;
    };
    const Case cases[] = {{"He2", "He", 2}, {"C12", "C", 6},  {"Cl3", "Cl", 17}, {"Db", "Db", 105},
                          {"Ha", "Ha", 105}, {"X", "X", 0},   {"Xx", "Xx", 0},   {"q", "q", 0},
                          {"o", "o", 8},     {"h", "h", 1},   {"CA1", "CA", 20}, {"12345678", "", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(symbol_m(c.name), c.symbol) << c.name;
        EXPECT_EQ(atomic_number(c.name), c.atno) << c.name;
    }
    EXPECT_EQ(element_symbol(0, 0), "Xx");
    EXPECT_EQ(element_symbol(106, 0), "Xx");
    EXPECT_EQ(element_symbol(17, -1), "cl");
    EXPECT_EQ(element_symbol(17, 1), "CL");
    EXPECT_EQ(element_symbol(17, 0), "Cl");
    EXPECT_EQ(element_symbol(105, 0), "Ha");
    EXPECT_EQ(element_symbol(104, 0), "Rf");
    for (int z = 1; z <= 105; ++z)
        EXPECT_EQ(atomic_number(element_symbol(z, z % 3 - 1)), z) << z;
}

TEST(Molecule, NineCharacterNameIsFatal)
{
    EXPECT_EQ(symbol_m("Abcdefg8"), "Abcdefg");
    EXPECT_GRID_FATAL(symbol_m("Abcdefgh9"), "Atomic symbol Abcdefgh9 is  longer than 8 characters");
}

TEST(Molecule, ShellTypeCodes)
{
    const char* words[] = {"s", "p", "l", "d", "d6", "f", "f10", "g15", "h21", "i28", "g", "h", "i"};
    const int sizes[] = {1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
    for (int code = 1; code <= 13; ++code) {
        EXPECT_EQ(shell_type_code(words[code - 1]), code);
        EXPECT_EQ(type_size(code), sizes[code - 1]);
    }
    for (const char* word : {"S", "sp", "d5", "", "for", "1.0"})
        EXPECT_EQ(shell_type_code(word), 0) << word;
    EXPECT_EQ(type_size(0), 0);
    EXPECT_EQ(type_size(14), 0);
}

// <phi|phi> of contraction g of a shell for one angular component whose
// one-dimensional powers are (lx, ly, lz): sum over primitive pairs of
// prefact_j c_j prefact_k c_k times the Gaussian integral of
// x^2lx y^2ly z^2lz exp(-(a_j + a_k) r^2).
double self_overlap(const Shell& shell, int column, int lx, int ly, int lz)
{
    const auto moment = [](int l, double p) {
        double double_factorial = 1.0; // (2l - 1)!!
        for (int k = 2 * l - 1; k > 1; k -= 2)
            double_factorial *= k;
        return std::sqrt(std::numbers::pi / p) * double_factorial / std::pow(2.0 * p, l);
    };
    const int stride = shell.type == 3 ? 3 : 1 + shell.ngc;
    const std::vector<double>& b = *shell.basdat;
    double s = 0.0;
    for (int j = 0; j < shell.nprim; ++j)
        for (int k = 0; k < shell.nprim; ++k) {
            const double p = b[j * stride] + b[k * stride];
            s += (*shell.prefact)[j] * b[j * stride + column] * (*shell.prefact)[k] * b[k * stride + column] *
                 moment(lx, p) * moment(ly, p) * moment(lz, p);
        }
    return s;
}

struct Block {
    int type;
    int nprim;
    std::vector<double> values;
};

std::vector<Shell> shells_of(const Block& block, std::span<const Atom> atoms, int& nfirst)
{
    std::vector<Shell> shells;
    std::vector<std::string> tags;
    for (const Atom& atom : atoms)
        tags.push_back(symbol_m(atom.name));
    EXPECT_TRUE(make_shell(shells, block.type, block.nprim, atoms, tags, "o", nfirst, block.values));
    return shells;
}

TEST(Molecule, ShellsAreNormalisedAndShareTheirBlock)
{
    std::vector<Atom> atoms(4);
    atoms[0].name = "o1";
    atoms[1].name = "h";
    atoms[2].name = "o";
    atoms[3].name = "o22";
    // 6-31G* oxygen: the sp valence shell (s and p coefficients), a single
    // d6 primitive, and a made-up two-column s block (general contraction).
    const Block sp{3, 3, {15.539616, -0.1107775, 0.0708743, 3.5999336, -0.1480263, 0.3397528, 1.0137618, 1.130767, 0.7271586}};
    const Block d6{5, 1, {0.8, 1.0}};
    const Block general{1, 3, {5484.6717, 0.0018311, 0.3, 825.23495, 0.0139501, -0.2, 188.04696, 0.0684451, 0.9}};

    int nfirst = 1;
    const std::vector<Shell> l = shells_of(sp, atoms, nfirst);
    ASSERT_EQ(l.size(), 3u); // on o1, o and o22, not on h
    EXPECT_EQ(l[0].center, &atoms[0]);
    EXPECT_EQ(l[1].center, &atoms[2]);
    EXPECT_EQ(l[2].center, &atoms[3]);
    EXPECT_EQ(l[0].ngc, 1);
    EXPECT_EQ(l[0].size, 4);
    EXPECT_EQ(l[0].nfirst, 1);
    EXPECT_EQ(l[1].nfirst, 5);
    EXPECT_EQ(l[2].nfirst, 9);
    EXPECT_EQ(nfirst, 13);
    EXPECT_EQ(l[0].basdat.get(), l[2].basdat.get());
    EXPECT_EQ(l[0].prefact.get(), l[2].prefact.get());
    EXPECT_NEAR(self_overlap(l[0], 1, 0, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR(self_overlap(l[0], 2, 1, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR((*l[0].prefact)[1], std::pow(2.0 * 3.5999336 / std::numbers::pi, 0.75), 1e-14);

    const std::vector<Shell> d = shells_of(d6, atoms, nfirst);
    EXPECT_EQ(nfirst, 13 + 3 * 6);
    // One primitive: the coefficient becomes alpha^(l/2) D (S = 1), which
    // normalises the xy component.
    EXPECT_DOUBLE_EQ((*d[0].basdat)[1], 0.8 * 4.0);
    EXPECT_NEAR(self_overlap(d[0], 1, 1, 1, 0), 1.0, 1e-13);

    const std::vector<Shell> g = shells_of(general, atoms, nfirst);
    EXPECT_EQ(g[0].ngc, 2);
    EXPECT_EQ(g[0].size, 1);
    EXPECT_EQ(g[1].nfirst, g[0].nfirst + 2);
    EXPECT_NEAR(self_overlap(g[0], 1, 0, 0, 0), 1.0, 1e-13);
    EXPECT_NEAR(self_overlap(g[0], 2, 0, 0, 0), 1.0, 1e-13);

    // A single primitive of each spherical or Cartesian type: alpha^B * D.
    const double alpha = 1.7;
    const struct {
        int type;
        double b, d;
    } singles[] = {{1, 0, 1}, {2, 0.5, 2}, {4, 1, 4}, {6, 1.5, 1.2649110640673518}, {7, 1.5, 1.632993161855452},
                   {8, 2, 4.131182235954578}, {9, 2.5, 3.1228802334353065}, {10, 3, 2.0819201556235374}, {11, 2, 1}};
    for (const auto& single : singles) {
        std::vector<double> row{alpha, 1.0};
        normalize_shell(row, single.type, 1, 1);
        EXPECT_NEAR(row[1], std::pow(alpha, single.b) * single.d, 1e-13) << single.type;
    }

    // Values that do not fill whole rows make nothing.
    std::vector<Shell> none;
    std::vector<std::string> tags{"o"};
    EXPECT_FALSE(make_shell(none, 3, 3, std::span(atoms).first(1), tags, "o", nfirst, std::vector<double>(8, 1.0)));
    EXPECT_FALSE(make_shell(none, 1, 2, std::span(atoms).first(1), tags, "o", nfirst, std::vector<double>(5, 1.0)));
    EXPECT_TRUE(make_shell(none, 1, 2, std::span(atoms).first(1), tags, "o", nfirst, {}));
    EXPECT_TRUE(none.empty());
}

Shell shell_on(const Atom& atom, int type, int nprim, int ngc = 1)
{
    Shell shell;
    shell.type = type;
    shell.size = type_size(type);
    shell.ngc = ngc;
    shell.nprim = nprim;
    shell.center = &atom;
    return shell;
}

TEST(Molecule, ShellOrderAndMaxima)
{
    Molecule molecule;
    EXPECT_EQ(get_lmax(molecule) + get_maxcontr(molecule) + get_maxprim(molecule) + get_maxcart(molecule) +
                  get_maxcc(molecule),
              0);
    molecule.atoms.resize(3);
    molecule.atoms[0].atno = 6;
    molecule.atoms[1].atno = 6;
    molecule.atoms[2].atno = 1;
    const Atom* c1 = &molecule.atoms[0];
    const Atom* c2 = &molecule.atoms[1];
    const Atom* h = &molecule.atoms[2];
    // Block order as read: s(3), s(6), p on each carbon, then an s(3) on H.
    molecule.shells = {shell_on(*c1, 1, 3), shell_on(*c2, 1, 3), shell_on(*c1, 1, 6), shell_on(*c2, 1, 6),
                       shell_on(*c1, 2, 2), shell_on(*c2, 2, 2), shell_on(*h, 1, 3)};
    sort_shells(molecule);
    struct Want {
        int type, nprim;
        const Atom* center;
        int nfirst;
    };
    // Equal s(3) shells of C and H: carbon first.
    const Want want[] = {{1, 6, c1, 1}, {1, 6, c2, 2}, {1, 3, c1, 3}, {1, 3, c2, 4},
                         {1, 3, h, 5},  {2, 2, c1, 6}, {2, 2, c2, 9}};
    ASSERT_EQ(molecule.shells.size(), std::size(want));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        EXPECT_EQ(molecule.shells[k].type, want[k].type) << k;
        EXPECT_EQ(molecule.shells[k].nprim, want[k].nprim) << k;
        EXPECT_EQ(molecule.shells[k].center, want[k].center) << k;
        EXPECT_EQ(molecule.shells[k].nfirst, want[k].nfirst) << k;
    }
    // Already in order: only the numbering changes.
    molecule.shells[3].nfirst = 99;
    sort_shells(molecule);
    EXPECT_EQ(molecule.shells[3].nfirst, 4);
    EXPECT_EQ(molecule.shells[2].center, c1);

    molecule.shells = {shell_on(*c1, 3, 2)};
    EXPECT_EQ(get_lmax(molecule), 1);
    EXPECT_EQ(get_maxcontr(molecule), 2);
    EXPECT_EQ(get_maxcart(molecule), 4);
    EXPECT_EQ(get_maxcc(molecule), 4);
    molecule.shells = {shell_on(*c1, 4, 5, 2), shell_on(*h, 1, 7, 3)};
    EXPECT_EQ(get_lmax(molecule), 2);
    EXPECT_EQ(get_maxcontr(molecule), 3);
    EXPECT_EQ(get_maxprim(molecule), 7);
    EXPECT_EQ(get_maxcart(molecule), 6);
    EXPECT_EQ(get_maxcc(molecule), 12);
}

} // namespace
