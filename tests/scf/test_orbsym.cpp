// Orbital symmetry labels: the labels of every subgroup against the standard
// character tables, the listing of water in C2v with its occupancy summary,
// ammonia treated in Cs with its degenerate e pair marked, orbitals that are
// not symmetry-adapted, and a run without symmetry.
#include "scf/orbsym.hpp"

#include "scf_test_support.hpp"
#include "symmetry_fixtures.hpp"

#include <cstdio>

namespace {

using i64 = std::int64_t;
using scftest::PairTable;

std::vector<double> identity(std::size_t n)
{
    std::vector<double> c(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        c[i * n + i] = 1.0;
    return c;
}

std::string label8(const std::string& text)
{
    std::string label = text;
    label.resize(8, ' ');
    return label;
}

// A label line, (I4,3X,5(A8,5X)), as laid out by hand.
std::string label_line(int first, const std::vector<std::string>& labels)
{
    char number[8];
    std::snprintf(number, sizeof number, "%4d", first);
    std::string line = std::string(number) + "   ";
    for (std::size_t k = 0; k < labels.size(); ++k)
        line += label8(labels[k]) + (k + 1 < labels.size() ? "     " : "");
    return line;
}

std::string energy_line(const std::vector<double>& energies)
{
    std::string line;
    for (double e : energies) {
        char field[32];
        std::snprintf(field, sizeof field, "%13.5f", e);
        line += field;
    }
    return line;
}

class OrbSym : public scftest::ScfTest {
protected:
    void group(const char* sflies, const char* abelian)
    {
        zam::setchval("Sflies", sflies);
        zam::setchval("Abelian", abelian);
    }
};

TEST_F(OrbSym, LabelsOfEverySubgroup)
{
    struct Irrep {
        std::vector<int> chi; // characters in the slot order of the group's operations
        const char* label;
        std::int32_t index;
    };
    struct Group {
        const char* name;
        std::vector<Irrep> irreps;
    };
    // Operations: Cs sigma; C2 C2; Ci i; C2v sigma(yz) sigma(xz) C2(z);
    // D2 C2(z) C2(y) C2(x); C2h sigma(xy) C2(z) i; D2h sigma(yz) sigma(xz)
    // sigma(xy) C2(z) C2(y) C2(x) i.
    const Group groups[] = {
        {"Cs ", {{{1}, "A'", 3}, {{-1}, "A\"", 4}}},
        {"C2 ", {{{1}, "A", 1}, {{-1}, "B", 2}}},
        {"ci ", {{{1}, "Ag", 5}, {{-1}, "Au", 6}}},
        {"C2v", {{{1, 1, 1}, "A1", 7}, {{-1, -1, 1}, "A2", 8}, {{1, -1, -1}, "B2", 10}, {{-1, 1, -1}, "B1", 9}}},
        {"d2 ", {{{1, 1, 1}, "A", 1}, {{1, -1, -1}, "B1", 9}, {{-1, 1, -1}, "B2", 10}, {{-1, -1, 1}, "B3", 11}}},
        {"C2h", {{{1, 1, 1}, "Ag", 5}, {{-1, -1, 1}, "Bg", 12}, {{-1, 1, -1}, "Au", 6}, {{1, -1, -1}, "Bu", 13}}},
        {"D2h",
         {{{1, 1, 1, 1, 1, 1, 1}, "Ag", 5},
          {{-1, -1, 1, 1, -1, -1, 1}, "B1g", 14},
          {{-1, 1, -1, -1, 1, -1, 1}, "B2g", 16},
          {{1, -1, -1, -1, -1, 1, 1}, "B3g", 18},
          {{-1, -1, -1, 1, 1, 1, -1}, "Au", 6},
          {{1, 1, -1, 1, -1, -1, -1}, "B1u", 15},
          {{1, -1, 1, -1, 1, -1, -1}, "B2u", 17},
          {{-1, 1, 1, -1, -1, 1, -1}, "B3u", 19}}},
    };
    for (const Group& g : groups) {
        // One function per representation, its own image with the sign of
        // the character: function k is an orbital of representation k.
        const std::size_t n = g.irreps.size();
        const std::size_t nsym = g.irreps.front().chi.size();
        PairTable ops(nsym, std::vector<std::int32_t>(n));
        for (std::size_t op = 0; op < nsym; ++op)
            for (std::size_t f = 0; f < n; ++f)
                ops[op][f] = std::int32_t(f + 1) * g.irreps[f].chi[op];
        zam::mmark();
        const zam::I4View pairs = scftest::pair_view(ops, i64(n));
        const std::vector<double> c = identity(n);
        std::vector<double> scratch(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::string label;
            std::int32_t index = -1;
            // With S = 1, S C is C.
            zam::orbirrep(i64(nsym), i64(n), i64(k + 1), c, std::span(c).subspan(k * n, n), pairs, g.name, label,
                          index, scratch);
            EXPECT_EQ(label, label8(g.irreps[k].label)) << g.name << " orbital " << k + 1;
            EXPECT_EQ(index, g.irreps[k].index) << g.name << " orbital " << k + 1;
        }
        zam::retmark();
    }
}

TEST_F(OrbSym, WaterInC2v)
{
    const std::size_t n = 7;
    const std::vector<double> s = scftest::invariant_overlap(scftest::water_c2v, n, 3);
    const std::vector<std::vector<int>> irreps{{1, 1, 1}, {1, 1, 1}, {1, -1, -1}, {1, 1, 1},
                                               {-1, 1, -1}, {1, 1, 1}, {1, -1, -1}};
    std::vector<double> coef;
    for (std::size_t k = 0; k < irreps.size(); ++k) {
        const std::vector<double> c = scftest::projected_orbital(scftest::water_c2v, irreps[k], s, n, 40 + unsigned(k));
        coef.insert(coef.end(), c.begin(), c.end());
    }
    const std::vector<double> e{-20.5, -1.3, -0.7, -0.55, -0.5, 0.2, 0.3};
    group("c2v ", "C2v");
    const zam::I4View pairs = scftest::pair_view(scftest::water_c2v, i64(n));
    zam::orbsym(3, i64(n), 5, 2, coef, scftest::packed_of(s, n), pairs, true, e);

    const std::vector<std::string> want{
        "   orbital symmetries and energies",
        "   occupied orbitals",
        label_line(1, {"A1", "A1", "B2", "A1", "B1"}),
        energy_line({-20.5, -1.3, -0.7, -0.55, -0.5}),
        "   virtual orbitals",
        label_line(6, {"A1", "B2"}),
        energy_line({0.2, 0.3}),
        // (' Summary occupancy',9(2X,A3,1X)) and (16X,9I6)
        " Summary occupancy" "  A1 " " " "  B1 " " " "  B2 ",
        std::string(16, ' ') + "     3" "     1" "     1",
    };
    EXPECT_EQ(report_lines(), want);
    EXPECT_EQ(report().find(" ?"), std::string::npos);
}

TEST_F(OrbSym, AmmoniaInCsMarksTheDegeneratePair)
{
    const std::size_t n = 8;
    const std::vector<double> s = scftest::invariant_overlap(scftest::ammonia_cs, n, 9);
    const std::vector<std::vector<int>> irreps{{1}, {1}, {1}, {-1}, {1}, {1}, {-1}, {1}};
    std::vector<double> coef;
    for (std::size_t k = 0; k < irreps.size(); ++k) {
        const std::vector<double> c = scftest::projected_orbital(scftest::ammonia_cs, irreps[k], s, n, 60 + unsigned(k));
        coef.insert(coef.end(), c.begin(), c.end());
    }
    // 1a1, 2a1, the e pair, 3a1; the first virtual orbitals are an e pair too.
    const std::vector<double> e{-15.5, -1.1, -0.63, -0.63, -0.42, 0.25, 0.31, 0.31};
    group("c3v ", "Cs ");
    const zam::I4View pairs = scftest::pair_view(scftest::ammonia_cs, i64(n));
    zam::orbsym(1, i64(n), 5, 3, coef, scftest::packed_of(s, n), pairs, true, e);

    const std::vector<std::string> want{
        "   orbital symmetries and energies",
        "   occupied orbitals",
        label_line(1, {"A'", "A'", "A' (E)", "A\" (E)", "A'"}),
        energy_line({-15.5, -1.1, -0.63, -0.63, -0.42}),
        "   virtual orbitals",
        label_line(6, {"A'", "A\" (E)", "A' (E)"}),
        energy_line({0.25, 0.31, 0.31}),
        " Summary occupancy" "  A' " " " "  A\" ",
        std::string(16, ' ') + "     4" "     1",
    };
    EXPECT_EQ(report_lines(), want);

    // Without energies no pair is marked; in an Abelian full group neither.
    clear_report();
    zam::orbsym(1, i64(n), 5, 0, coef, scftest::packed_of(s, n), pairs, false, e);
    EXPECT_EQ(report_lines().at(2), label_line(1, {"A'", "A'", "A'", "A\"", "A'"}));
    clear_report();
    group("cs  ", "Cs ");
    zam::orbsym(1, i64(n), 5, 0, coef, scftest::packed_of(s, n), pairs, true, e);
    EXPECT_EQ(report_lines().at(2), label_line(1, {"A'", "A'", "A'", "A\"", "A'"}));
}

TEST_F(OrbSym, OrbitalsThatAreNotSymmetryAdapted)
{
    const std::size_t n = 7;
    const std::vector<double> s = scftest::invariant_overlap(scftest::water_c2v, n, 3);
    std::vector<double> coef = scftest::projected_orbital(scftest::water_c2v, {1, 1, 1}, s, n, 1);
    // A mixture of A1 and B2 functions: pz and py of oxygen, normalised.
    std::vector<double> mixed(n, 0.0);
    mixed[3] = 1.0;
    mixed[4] = 1.0;
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            norm += mixed[i] * s[j * n + i] * mixed[j];
    for (double& v : mixed)
        v /= std::sqrt(norm);
    coef.insert(coef.end(), mixed.begin(), mixed.end());
    coef.resize(n * n, 0.0);
    group("c2v ", "C2v");
    const zam::I4View pairs = scftest::pair_view(scftest::water_c2v, i64(n));
    zam::orbsym(3, i64(n), 2, 0, coef, scftest::packed_of(s, n), pairs, false, std::vector<double>(n, 0.0));
    const std::vector<std::string> want{
        "   orbital symmetries",
        "   occupied orbitals",
        label_line(1, {"A1", " ?"}),
        " Summary occupancy" "  A1 " " " "  " " ? ", // entry 20 is a blank and "?"
        std::string(16, ' ') + "     1" "     1",
    };
    EXPECT_EQ(report_lines(), want);
}

TEST_F(OrbSym, WithoutSymmetryOnlyEnergiesAreListed)
{
    const std::size_t n = 3;
    const std::vector<double> s = scftest::packed_of(identity(n), n);
    const std::vector<double> e{-1.0, -0.5, 0.5};
    // No symmetry: the group names are not needed.
    zam::orbsym(0, i64(n), 2, 5, identity(n), s, zam::I4View{}, true, e);
    const std::vector<std::string> want{
        "   orbital symmetries and energies", "   occupied orbitals", energy_line({-1.0, -0.5}),
        "   virtual orbitals",                energy_line({0.5}),
    };
    EXPECT_EQ(report_lines(), want);

    // No occupied orbitals and no virtual ones asked for.
    clear_report();
    group("c2v ", "C2v");
    const zam::I4View pairs = scftest::pair_view(scftest::water_c2v, 7);
    zam::orbsym(3, 7, 0, 0, identity(7), scftest::packed_of(identity(7), 7), pairs, false, std::vector<double>(7));
    EXPECT_EQ(report_lines(),
              (std::vector<std::string>{"   orbital symmetries", "   occupied orbitals", " Summary occupancy", ""}));
}

} // namespace
