// Extended Hueckel start: the function counts, the minimal basis laid (with
// and without effective core potentials), the rows of the basis table that
// the published description fixes, the Hueckel matrix rules, and the orbital
// energies of four molecules against an independent computation (psi4
// overlaps of the same basis, the same matrix rules in numpy; fixture
// m1_psi4_reference.txt, made by m1_psi4_reference.py).
#include "scf/huckel.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/oneel/oneint2b.hpp"
#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A molecule and room for its minimal basis.
struct Mini {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    std::vector<std::int32_t> core;
    std::vector<std::int32_t> shell_words;
    std::vector<double> prim_words;
    zam::InxTable inx;
    zam::BasdatTable basdat;

    Mini(std::vector<std::int32_t> zs, std::vector<double> coords, std::vector<std::int32_t> ecp = {})
        : z(std::move(zs)), xyz(std::move(coords)), core(std::move(ecp))
    {
        if (core.empty())
            core.assign(z.size(), 0);
        const std::size_t max_shells = 8 * z.size() + 1;
        shell_words.assign(zam::inx_words * max_shells, -7);
        prim_words.assign(zam::basdat_words * 3 * max_shells, -7.0);
        inx = zam::InxTable(zam::I4View(reinterpret_cast<std::byte*>(shell_words.data()),
                                        std::int64_t(shell_words.size())));
        basdat = zam::BasdatTable(prim_words);
    }
    std::int64_t natoms() const { return std::int64_t(z.size()); }
};

class Huckel : public scftest::ScfTest {
protected:
    void SetUp() override
    {
        ScfTest::SetUp();
        zam::setrval("acc", 1e-15);
    }
};

// The reference file: key, then numbers.
std::map<std::string, std::vector<double>> reference()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/m1_psi4_reference.txt");
    std::map<std::string, std::vector<double>> values;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<double> numbers;
        for (double x; words >> x;)
            numbers.push_back(x);
        if (key.starts_with("huckel_"))
            numbers.erase(numbers.begin()); // the count
        values[key] = numbers;
    }
    return values;
}

TEST_F(Huckel, CountsFunctionsPerElementAndStopsAboveKrypton)
{
    struct Case {
        std::vector<std::int32_t> z;
        std::int64_t nfun;
        std::int32_t status;
    };
    const Case cases[] = {
        {{8, 1, 1}, 7, 0},                       // water: 5 + 1 + 1
        {{2, 4, 10, 12, 18, 20, 30, 36}, 1 + 2 + 5 + 6 + 9 + 10 + 15 + 18, 0},
        {{}, 0, 0},                              // no atoms
        {{6, 37, 1}, 5, -1},                     // stops at rubidium
        {{37}, 0, -1},
    };
    for (const Case& c : cases) {
        std::int64_t nfun = -1;
        std::int32_t status = 5;
        zam::minicount(std::int64_t(c.z.size()), c.z, nfun, status);
        EXPECT_EQ(nfun, c.nfun) << c.z.size();
        EXPECT_EQ(status, c.status) << c.z.size();
    }
}

TEST_F(Huckel, TableRowsAreThoseThePublishedDescriptionFixes)
{
    struct Row {
        std::int32_t z, subshell;
        std::array<double, 3> e, c;
    };
    const Row rows[] = {
        {1, 0, {7.034063, 1.064756, 0.236559}, {0.070452, 0.407826, 0.647752}},
        {2, 0, {13.626736, 1.999349, 0.382993}, {0.080241, 0.409143, 0.657278}},
        {3, 0, {35.04615, 5.20169, 1.05624}, {0.07376, 0.397471, 0.665092}},
        {3, 1, {0.851253, 0.083951, 0.032554}, {-0.09397, 0.5701, 0.49975}},
        {4, 1, {2.334856, 0.196976, 0.067449}, {-0.08282, 0.557553, 0.516043}},
        {5, 2, {3.214892, 0.646136, 0.153916}, {0.1059, 0.45718, 0.631861}},
        {6, 0, {153.17226, 23.07303, 4.92329}, {0.07074, 0.39538, 0.663311}},
        {6, 2, {4.91292, 0.997616, 0.232685}, {0.109931, 0.462713, 0.627514}},
        {7, 1, {8.919426, 0.706141, 0.225054}, {-0.08089, 0.567202, 0.511092}},
        {8, 0, {281.86658, 42.416, 9.09562}, {0.06906, 0.393159, 0.665669}},
        {8, 1, {11.789326, 0.912894, 0.286661}, {-0.08082, 0.58209, 0.49716}},
        {8, 2, {8.27414, 1.715463, 0.383013}, {0.124271, 0.476594, 0.613044}},
        {9, 2, {10.725667, 2.225817, 0.486105}, {0.12627, 0.477948, 0.614008}},
        {10, 1, {19.32719, 1.44182, 0.44408}, {-0.08025, 0.595298, 0.484868}},
        {10, 2, {13.35252, 2.77947, 0.60097}, {0.12884, 0.480441, 0.611672}},
        {19, 6, {0.252312, 0.037631, 0.016218}, {-0.15298, 0.681728, 0.414483}},
    };
    const auto all = zam::minibasis_rows();
    for (const Row& r : rows) {
        const auto same = [&](const zam::MiniShellRow& m) { return m.z == r.z && m.subshell == r.subshell; };
        const auto it = std::find_if(all.begin(), all.end(), same);
        ASSERT_NE(it, all.end()) << r.z << " " << r.subshell;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(it->exponent[k], float(r.e[k])) << r.z << " " << r.subshell;
            EXPECT_EQ(it->coefficient[k], float(r.c[k])) << r.z << " " << r.subshell;
        }
    }
    // Every element has exactly the shells of its row of the table of shells.
    const std::map<std::int32_t, std::vector<std::int32_t>> layout{
        {1, {0}}, {4, {0, 1}}, {9, {0, 1, 2}}, {12, {0, 1, 2, 3}}, {17, {0, 1, 2, 3, 4}},
        {20, {0, 1, 2, 3, 4, 6}}, {30, {0, 1, 2, 3, 4, 5, 6}}, {36, {0, 1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& [z, subshells] : layout) {
        std::vector<std::int32_t> found;
        for (const zam::MiniShellRow& m : all)
            if (m.z == z)
                found.push_back(m.subshell);
        EXPECT_EQ(found, subshells) << z;
    }
    EXPECT_EQ(zam::huckel_energy(21, zam::sub_3d), double(-0.257829f));
    EXPECT_EQ(zam::huckel_energy(19, zam::sub_4s), double(-0.254409f));
    EXPECT_EQ(zam::huckel_energy(19, zam::sub_3d), 0.0);
    EXPECT_EQ(zam::huckel_energy(37, zam::sub_1s), 0.0);
}

TEST_F(Huckel, LaysWaterAsFiveShellsOfThreePrimitives)
{
    Mini water({8, 1, 1}, {0, 0, -0.14, 1.43, 0, 1.13, -1.43, 0, 1.13});
    std::int64_t nshell = 0, nprim = 0;
    zam::minibas(water.natoms(), water.z, water.xyz, water.core, nshell, nprim, water.basdat, water.inx);
    ASSERT_EQ(nshell, 5);
    ASSERT_EQ(nprim, 15);
    // word: 1 prims before, 2 atom, 3 functions, 5 last prim, 10 last function, 11 before, 12 type
    const std::int32_t expected[5][7] = {{0, 1, 1, 3, 1, 0, 1},   {3, 1, 1, 6, 2, 1, 1},  {6, 1, 3, 9, 5, 2, 2},
                                         {9, 2, 1, 12, 6, 5, 1}, {12, 3, 1, 15, 7, 6, 1}};
    const int words[7] = {1, 2, 3, 5, 10, 11, 12};
    for (int s = 0; s < 5; ++s)
        for (int w = 0; w < 7; ++w)
            EXPECT_EQ(water.inx.get(s + 1, words[w]), expected[s][w]) << "shell " << s + 1 << " word " << words[w];
    EXPECT_EQ(water.inx.get(3, 4), 0);
    EXPECT_EQ(water.inx.get(3, 7), 0);
    // Hydrogen 1s of the second atom: raw table values on its centre.
    EXPECT_EQ(water.basdat.get(10, 1), double(7.034063f));
    EXPECT_EQ(water.basdat.get(12, 2), double(0.647752f));
    EXPECT_EQ(water.basdat.get(10, 11), 1.43);
    EXPECT_EQ(water.basdat.get(10, 13), 1.13);
    EXPECT_EQ(water.basdat.get(10, 5), 0.0);
}

TEST_F(Huckel, EffectiveCorePotentialsRemoveLeadingShells)
{
    struct Case {
        std::int32_t z, core;
        std::vector<std::int32_t> types; // shell types laid, in order
    };
    const Case cases[] = {
        {19, 10, {1, 2, 1}},         // K: 3s 3p 4s
        {6, 4, {2}},                 // C: 2p only
        {3, 2, {1}},                 // Li: 2s
        {3, 3, {}},                  // Li: nothing
        {13, 12, {2}},               // Al: 3p only
        {11, 12, {}},                // Na: nothing
        {21, 18, {4, 1}},            // Sc: 3d 4s
        {20, 18, {1}},               // Ca: 4s
        {31, 30, {2}},               // Ga: 4p only
        {25, 30, {}},                // Mn: nothing
        {1, 2, {1}},                 // H keeps its 1s
    };
    for (const Case& c : cases) {
        Mini atom({c.z}, {0, 0, 0}, {c.core});
        std::int64_t nshell = 0, nprim = 0;
        zam::minibas(1, atom.z, atom.xyz, atom.core, nshell, nprim, atom.basdat, atom.inx);
        std::vector<std::int32_t> types;
        for (std::int64_t s = 1; s <= nshell; ++s)
            types.push_back(atom.inx.get(s, 12));
        EXPECT_EQ(types, c.types) << "Z " << c.z << " core " << c.core;
        EXPECT_EQ(nprim, 3 * nshell);
    }
    // Z above krypton lays nothing.
    Mini rb({37}, {0, 0, 0});
    std::int64_t nshell = 9, nprim = 9;
    zam::minibas(1, rb.z, rb.xyz, rb.core, nshell, nprim, rb.basdat, rb.inx);
    EXPECT_EQ(nshell, 0);
    EXPECT_EQ(nprim, 0);
}

// The Hueckel matrix from a hand-made overlap of all ones off the diagonal,
// so that each element shows the factor of its rule.
TEST_F(Huckel, MatrixFactorsFollowTheCoreAndValenceRules)
{
    // Water: O 1s (core), O 2s, O 2p x3, H, H.
    {
        const std::vector<std::int32_t> z{8, 1, 1}, core{0, 0, 0};
        const std::int64_t n = 7;
        std::vector<double> s(n * n, 0.5), h(n * n, 99.0);
        zam::huckmat(3, z, core, n, s, h);
        const double o1s = double(-20.386997f), o2s = double(-2.331496f), o2p = double(-0.598205f),
                     h1s = double(-0.465916f);
        const auto at = [&](int r, int c) { return h[std::size_t(c * n + r)]; };
        EXPECT_EQ(at(0, 0), o1s);
        EXPECT_EQ(at(2, 2), o2p);
        EXPECT_DOUBLE_EQ(at(0, 5), 0.4375 * (o1s + h1s) * 0.5); // core - valence
        EXPECT_DOUBLE_EQ(at(5, 0), at(0, 5));
        EXPECT_DOUBLE_EQ(at(5, 6), 0.875 * 2 * h1s * 0.5);   // H - H
        EXPECT_DOUBLE_EQ(at(1, 3), 0.875 * (o2s + o2p) * 0.5); // O 2s - 2p
        EXPECT_DOUBLE_EQ(at(1, 0), 0.4375 * (o2s + o1s) * 0.5);
    }
    // Two carbons: their 1s functions are not coupled.
    {
        const std::vector<std::int32_t> z{6, 6}, core{0, 0};
        const std::int64_t n = 10;
        std::vector<double> s(n * n, 0.5), h(n * n, 99.0);
        zam::huckmat(2, z, core, n, s, h);
        EXPECT_EQ(h[std::size_t(5 * n + 0)], 0.0);
        EXPECT_EQ(h[std::size_t(0 * n + 5)], 0.0);
    }
    // Chlorine: 1s-2s is 0.5 * 1.98 * (E1s + E2s) * S, 2s-2p core-core 2.0.
    {
        const std::vector<std::int32_t> z{17}, core{0};
        const std::int64_t n = 9;
        std::vector<double> s(n * n, 0.5), h(n * n, 99.0);
        zam::huckmat(1, z, core, n, s, h);
        const double e1 = double(-103.92151f), e2 = double(-18.418398f), p2 = double(-7.95622f);
        EXPECT_DOUBLE_EQ(h[std::size_t(1 * n + 0)], 0.5 * 1.98 * (e1 + e2) * 0.5);
        EXPECT_DOUBLE_EQ(h[std::size_t(2 * n + 1)], 0.5 * 2.0 * (e2 + p2) * 0.5);
    }
    // Potassium with 10 core electrons: its functions start at k = 6 (3s),
    // the 3s-3p pair is core-core on one atom and 4s is valence.
    {
        const std::vector<std::int32_t> z{19}, core{10};
        const std::int64_t n = 5;
        std::vector<double> s(n * n, 0.5), h(n * n, 99.0);
        zam::huckmat(1, z, core, n, s, h);
        EXPECT_EQ(h[0], double(-3.347961f));
        EXPECT_EQ(h[std::size_t(4 * n + 4)], double(-0.254409f));
        EXPECT_DOUBLE_EQ(h[std::size_t(1 * n + 0)], 0.5 * 2.0 * (double(-3.347961f) + double(-1.991929f)) * 0.5);
        EXPECT_DOUBLE_EQ(h[std::size_t(4 * n + 0)], 0.4375 * (double(-3.347961f) + double(-0.254409f)) * 0.5);
    }
}

class HuckelEnergies : public Huckel, public testing::WithParamInterface<const char*> {};

TEST_P(HuckelEnergies, MatchTheIndependentComputation)
{
    struct Molecule {
        std::vector<std::int32_t> z;
        std::vector<double> xyz;
    };
    const std::map<std::string, Molecule> molecules{
        {"water", {{8, 1, 1}, {0, 0, -0.14322581, 1.43153, 0, 1.136538, -1.43153, 0, 1.136538}}},
        {"hcl", {{1, 17}, {0, 0, 0, 0, 0, 2.4}}},
        {"sch", {{21, 1}, {0, 0, 0, 0, 0, 3.4}}},
        {"hbr", {{35, 1}, {0, 0, 0, 0, 0, 2.67}}},
    };
    const std::string name = GetParam();
    const Molecule& m = molecules.at(name);
    const std::vector<double> expected = reference().at("huckel_" + name);
    Mini mol(m.z, m.xyz);
    std::int64_t nbf = 0;
    std::int32_t status = -9;
    zam::minicount(mol.natoms(), mol.z, nbf, status);
    ASSERT_EQ(std::size_t(nbf), expected.size());

    std::vector<double> h(nbf * nbf), s(nbf * nbf), work(nbf * nbf + 5), eps(nbf), scratch(zam::inton2b_work_size);
    std::int64_t nshell = 0;
    zam::hucksolv(mol.natoms(), nbf, mol.z, mol.xyz, nshell, mol.basdat, mol.inx, mol.core, h, s, work, eps,
                  scratch, h, status);
    ASSERT_EQ(status, 0);
    for (std::int64_t k = 0; k < nbf; ++k)
        EXPECT_NEAR(eps[k], expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k]))) << name << " orbital " << k + 1;

    // The orbitals are S-orthonormal in the normalised basis left in the tables.
    std::vector<double> overlap(nbf * nbf);
    zam::inton2b(0, mol.natoms(), overlap, mol.inx, mol.inx, 0, 0, mol.basdat, mol.basdat, mol.xyz, mol.z, nshell,
                 nshell, nbf, nbf, scratch);
    for (std::int64_t i = 0; i < nbf; ++i)
        EXPECT_NEAR(overlap[i * nbf + i], 1.0, 1e-12) << "function " << i + 1;
    for (std::int64_t a = 0; a < nbf; ++a)
        for (std::int64_t b = 0; b < nbf; ++b) {
            double x = 0;
            for (std::int64_t i = 0; i < nbf; ++i)
                for (std::int64_t j = 0; j < nbf; ++j)
                    x += h[a * nbf + i] * overlap[j * nbf + i] * h[b * nbf + j];
            EXPECT_NEAR(x, a == b ? 1.0 : 0.0, 1e-9) << a << " " << b;
        }
}

INSTANTIATE_TEST_SUITE_P(Molecules, HuckelEnergies, testing::Values("water", "hcl", "sch", "hbr"));

TEST_F(Huckel, CountThatDoesNotMatchTheBasisIsAFailureNotARun)
{
    // Carbon with 3 core electrons: one function absent by count, but no
    // whole shell goes, so the caller's nbf (5 - 1) misses the basis (4 vs 5).
    Mini c({6}, {0, 0, 0}, {3});
    std::vector<double> h(16, 0.0), s(16), work(21), eps(4), scratch(zam::inton2b_work_size);
    std::int64_t nshell = 0;
    std::int32_t status = 0;
    zam::hucksolv(1, 4, c.z, c.xyz, nshell, c.basdat, c.inx, c.core, h, s, work, eps, scratch, h, status);
    EXPECT_EQ(status, -2);
}

TEST_F(Huckel, NoAtomsSolvesAnEmptyProblem)
{
    Mini none({}, {});
    std::vector<double> h(1), s(1), work(5), eps(1), scratch(zam::inton2b_work_size);
    std::int64_t nshell = 7;
    std::int32_t status = 9;
    zam::hucksolv(0, 0, none.z, none.xyz, nshell, none.basdat, none.inx, none.core, h, s, work, eps, scratch, h,
                  status);
    EXPECT_EQ(nshell, 0);
    EXPECT_EQ(status, 0);
}

} // namespace
