// The overlap matrix of the grid program against zam's own (the
// one-electron package through the integral probe, same function order)
// and against the long-double Hermite oracle of the integral tests, on
// basis sets with sp shells, spherical d and general contractions; then
// the small cases whose numbers are known in closed form, the storage of
// a single-file numbering and the work tables.
#include "cart_components.hpp"
#include "driver/scf_reference.hpp"
#include "integrals/oracle_oneint.hpp"
#include "zam_runs.hpp"
#include "zamgrid/gtoprod.hpp"
#include "zamgrid/jobfiles.hpp"
#include "zamgrid/overlap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace zamgrid;
namespace fs = std::filesystem;

const fs::path test_data = fs::path(ZAM_TEST_DATA);
const fs::path scf_library = test_data / ".." / ".." / "scf" / "data";
const fs::path gc_library = test_data / ".." / ".." / "driver" / "data" / "gc_basis";

using Full = std::vector<std::vector<double>>;

oracle::Pow component(int type, int i)
{
    const std::array<int, 3> e = gridtest::component(type, i);
    return {e[0], e[1], e[2]};
}

// The whole matrix from the oracle: Cartesian blocks of every shell pair in
// long double, then the program's spherical transform (checked against
// zam's own in the product-expansion suite).
Full oracle_overlap(const Molecule& m)
{
    Full full(static_cast<std::size_t>(m.nbasis), std::vector<double>(static_cast<std::size_t>(m.nbasis), 0.0));
    for (const Shell& a : m.shells)
        for (const Shell& b : m.shells) {
            const int nca = cart_count[static_cast<std::size_t>(a.type)];
            const int ncb = cart_count[static_cast<std::size_t>(b.type)];
            const int stra = a.type == 3 ? 3 : 1 + a.ngc, strb = b.type == 3 ? 3 : 1 + b.ngc;
            const oracle::Point A{a.center->x, a.center->y, a.center->z};
            const oracle::Point B{b.center->x, b.center->y, b.center->z};
            std::vector<double> block(static_cast<std::size_t>(a.ngc * b.ngc * nca * ncb));
            std::size_t at = 0;
            for (int ka = 0; ka < a.ngc; ++ka)
                for (int kb = 0; kb < b.ngc; ++kb)
                    for (int i = 0; i < nca; ++i)
                        for (int j = 0; j < ncb; ++j) {
                            oracle::real sum = 0.0L;
                            for (int pa = 0; pa < a.nprim; ++pa)
                                for (int pb = 0; pb < b.nprim; ++pb) {
                                    const double* ra = a.basdat->data() + pa * stra;
                                    const double* rb = b.basdat->data() + pb * strb;
                                    const oracle::real ca = a.type == 3 ? (i == 0 ? ra[1] : ra[2]) : ra[1 + ka];
                                    const oracle::real cb = b.type == 3 ? (j == 0 ? rb[1] : rb[2]) : rb[1 + kb];
                                    const oracle::real na = std::pow(2.0L * ra[0] / oracle::pi, 0.75L);
                                    const oracle::real nb = std::pow(2.0L * rb[0] / oracle::pi, 0.75L);
                                    sum += ca * cb * na * nb *
                                           oracle::overlap_moment(component(a.type, i), component(b.type, j), ra[0],
                                                                  rb[0], A, B, {0, 0, 0});
                                }
                            block[at++] = static_cast<double>(sum);
                        }
            std::vector<double> scratch(static_cast<std::size_t>(nca * ncb));
            double* const blocks[1] = {block.data()};
            cart_to_sph(blocks, scratch, a.type, a.ngc, b.type, b.ngc);
            at = 0;
            for (int ka = 0; ka < a.ngc; ++ka)
                for (int kb = 0; kb < b.ngc; ++kb)
                    for (int i = 0; i < a.size; ++i)
                        for (int j = 0; j < b.size; ++j)
                            full[static_cast<std::size_t>(a.nfirst - 1 + ka * a.size + i)]
                                [static_cast<std::size_t>(b.nfirst - 1 + kb * b.size + j)] = block[at++];
        }
    return full;
}

// The triangle of the module, filled with NaN first so that an element it
// never stores shows.
DMatrix grid_overlap(const Molecule& m)
{
    DMatrix s(alloc_trimat(m.nbasis), m.nbasis);
    for (int r = 0; r < m.nbasis; ++r)
        for (int c = 0; c <= r; ++c)
            s[r][c] = std::numeric_limits<double>::quiet_NaN();
    init_overlap(m);
    ov_matrix(s.data(), m);
    free_overlap();
    return s;
}

// Largest deviation of the triangle from a full matrix; NaN counts as
// infinite.
double largest_deviation(const DMatrix& s, const Full& reference)
{
    double worst = 0.0;
    for (std::size_t r = 0; r < reference.size(); ++r)
        for (std::size_t c = 0; c <= r; ++c) {
            const double d = std::abs(s[static_cast<int>(r)][c] - reference[r][c]);
            worst = std::isnan(d) ? INFINITY : std::max(worst, d);
        }
    return worst;
}

// zam's matrix: the " S i j value" lines of the probe.
Full zam_overlap(const std::string& job, const fs::path& basdir, int nbasis)
{
    Full full(static_cast<std::size_t>(nbasis), std::vector<double>(static_cast<std::size_t>(nbasis),
                                                                     std::numeric_limits<double>::quiet_NaN()));
    std::istringstream lines(gridtest::run_probe(job, basdir, "-ovl"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        int i = 0, j = 0;
        double value = 0.0;
        if (words >> tag && tag == "S" && words >> i >> j >> value && i >= 1 && i <= nbasis && j >= 1 && j <= i)
            full[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = value;
    }
    return full;
}

struct ZamBasisCase {
    const char* name;
    std::string deck;
    fs::path basdir;
    int sp_shells;       // type 3 shells expected
    int spherical_d;     // type 4 shells expected
    bool general;        // a shell with ngc > 1 expected
};

void PrintTo(const ZamBasisCase& c, std::ostream* out)
{
    *out << c.name;
}

class OverlapOfZamBases : public testing::TestWithParam<ZamBasisCase> {};

TEST_P(OverlapOfZamBases, EqualsZamAndTheOracle)
{
    const ZamBasisCase& c = GetParam();
    const std::string job = gridtest::run_deck(c.name, c.deck, c.basdir);
    const gridtest::InDirectory here(fs::path(job).parent_path());
    const std::unique_ptr<Molecule> molecule = read_jobfiles(c.name);
    ASSERT_NE(molecule, nullptr);
    const Molecule& m = *molecule;

    // The fixture really holds the kind of shell it is chosen for.
    int sp = 0, sph = 0;
    bool general = false;
    for (const Shell& shell : m.shells) {
        sp += shell.type == 3;
        sph += shell.type == 4;
        general = general || shell.ngc > 1;
    }
    EXPECT_EQ(sp, c.sp_shells);
    EXPECT_EQ(sph, c.spherical_d);
    EXPECT_EQ(general, c.general);

    const DMatrix s = grid_overlap(m);
    EXPECT_LE(largest_deviation(s, zam_overlap(job, c.basdir, m.nbasis)), 1e-10);
    EXPECT_LE(largest_deviation(s, oracle_overlap(m)), 1e-12);

    // Normalised s and p functions (those of sp shells too) have unit
    // self-overlap.
    for (const Shell& shell : m.shells) {
        if (shell_l[static_cast<std::size_t>(shell.type)] > 1)
            continue;
        for (int f = shell.nfirst - 1; f < shell.nfirst - 1 + shell.ngc * shell.size; ++f)
            EXPECT_NEAR(s[f][f], 1.0, 1e-12) << "function " << f + 1;
    }
}

const std::string water_geometry = "geom=zam\n"
                                   "O    0.000000    0.000000    0.000000\n"
                                   "H    0.000000    0.757000    0.587000\n"
                                   "H    0.000000   -0.757000    0.587000\n";
INSTANTIATE_TEST_SUITE_P(
    Bases, OverlapOfZamBases,
    testing::Values(ZamBasisCase{"water_631gs", water_geometry + "\nbasi=6-31g*\nstop\n", {}, 2, 0, false},
                    ZamBasisCase{"water_ccpvdz", water_geometry + "\nbasi=cc-pvdz\nstop\n", scf_library, 0, 1, false},
                    ZamBasisCase{"benzene_631gs", zamtest::benzene + "basi=6-31g*\nstop\n", {}, 12, 0, false},
                    ZamBasisCase{"water_general", water_geometry + "\nbasi=cc-pvdz\nstop\n", gc_library, 0, 1, true}),
    [](const testing::TestParamInfo<ZamBasisCase>& info) { return std::string(info.param.name); });

// Hand-made molecules: atoms, and shells whose basdat rows are given as
// stored (coefficients already normalised).
struct HandShell {
    int type, atom, ngc, nfirst;
    std::vector<double> rows;
};

std::unique_ptr<Molecule> hand_molecule(std::vector<Atom> atoms, const std::vector<HandShell>& shells)
{
    auto m = std::make_unique<Molecule>();
    m->atoms = std::move(atoms);
    m->natoms = static_cast<int>(m->atoms.size());
    for (const HandShell& h : shells) {
        Shell shell;
        shell.type = h.type;
        shell.size = type_size(h.type);
        shell.ngc = h.ngc;
        shell.nprim = static_cast<int>(h.rows.size()) / (h.type == 3 ? 3 : 1 + h.ngc);
        shell.nfirst = h.nfirst;
        shell.basdat = std::make_shared<const std::vector<double>>(h.rows);
        shell.center = &m->atoms[static_cast<std::size_t>(h.atom)];
        m->nbasis += shell.size * shell.ngc;
        m->shells.push_back(shell);
    }
    m->nshell = static_cast<int>(m->shells.size());
    return m;
}

TEST(Overlap, ClosedFormsAndWorkTablesOfAnSOnlyMolecule)
{
    // Two s primitives on one centre with equal exponents: the pair factor
    // is 1, so the element is the product of the stored coefficients; the
    // third shell on another atom gives exp(-ab/(a+b) R^2) times the
    // normalised product (2 sqrt(ab)/(a+b))^(3/2).
    const double ca = 0.37, cb = 1.9, alpha = 0.8, beta = 2.3, distance = 1.7;
    const auto m = hand_molecule({Atom{"h", 1, 1, 0, 0, 0}, Atom{"h", 1, 1, 0, 0, distance}},
                                 {{1, 0, 1, 1, {alpha, ca}}, {1, 0, 1, 2, {alpha, cb}}, {1, 1, 1, 3, {beta, 1.0}}});
    binom_free();
    DMatrix s(alloc_trimat(3), 3);
    init_overlap(*m);
    const OverlapState& st = overlap_state();
    EXPECT_EQ(st.ov_dftab.size(), 1u);
    EXPECT_EQ(st.ov_powtab.size(), 3u); // raised to 2
    EXPECT_EQ(st.ov_fj_max, 0);
    EXPECT_EQ(binom_state().top, 0);
    ov_matrix(s.data(), *m);
    free_overlap();
    const double pair = std::pow(2.0 * std::sqrt(alpha * beta) / (alpha + beta), 1.5) *
                        std::exp(-alpha * beta / (alpha + beta) * distance * distance);
    EXPECT_NEAR(s[1][0], ca * cb, 1e-15);
    EXPECT_NEAR(s[0][0], ca * ca, 1e-15);
    EXPECT_NEAR(s[2][0], ca * pair, 1e-15);
    EXPECT_NEAR(s[2][1], cb * pair, 1e-15);
    EXPECT_NEAR(s[2][2], 1.0, 1e-15);
}

TEST(Overlap, WorkTablesGrowOnlyAndTheBinomialTableCoversTwiceLmax)
{
    const auto with_f = hand_molecule({Atom{"c", 1, 6, 0, 0, 0}}, {{7, 0, 2, 1, {1.1, 0.5, 0.7}}});
    const auto s_only = hand_molecule({Atom{"h", 1, 1, 0, 0, 0}}, {{1, 0, 1, 1, {1.0, 1.0}}});
    binom_free();
    EXPECT_EQ(init_overlap(*with_f), 6);
    EXPECT_EQ(binom_state().top, 6); // fjlm of an f pair needs l + m = 6
    const OverlapState& st = overlap_state();
    EXPECT_EQ(st.ov_fj_max, 3);
    EXPECT_EQ(st.ov_prim_n, 10);
    EXPECT_EQ(st.ov_block_n, 20);
    EXPECT_EQ(st.ov_df_max, 6);
    EXPECT_DOUBLE_EQ(st.ov_dftab[5], 15.0);
    EXPECT_DOUBLE_EQ(st.ov_dftab[6], 48.0);
    init_overlap(*s_only); // a smaller molecule keeps the larger tables
    EXPECT_EQ(st.ov_fj_max, 3);
    EXPECT_EQ(st.ov_block_n, 20);
    EXPECT_EQ(st.ov_pow_max, 6);
    free_overlap();
    EXPECT_EQ(st.ov_fj_max, -1);
    EXPECT_EQ(st.ov_fx, nullptr);
    EXPECT_EQ(st.ov_block_n, 0);
    EXPECT_EQ(st.ov_df_max, -1);
    EXPECT_TRUE(st.ov_block.empty());
}

// Functions numbered atom by atom (the single-file form) while the shells
// keep another order: a shell pair below the diagonal then holds elements
// above it, which belong at their mirror position. An sp shell with itself
// fills its 10 elements of the triangle; a shell of two contractions is
// numbered contraction-major; a spherical d with an s becomes 5 values.
TEST(Overlap, EveryElementOfTheTriangleIsStoredWhateverTheShellOrder)
{
    const std::vector<Atom> atoms{Atom{"o", 1, 8, 0.1, -0.2, 0.3}, Atom{"h", 1, 1, 1.2, 0.9, -0.4}};
    // Functions: atom 1 owns 1..4 (sp) and 5..9 (d), atom 2 owns 10..11
    // (s with two contractions); the shells come in the order s, sp, d.
    const auto m = hand_molecule(atoms, {{1, 1, 2, 10, {1.3, 0.6, 0.2, 0.4, 0.5, 0.9}},
                                         {3, 0, 1, 1, {5.0, 0.3, 0.4, 0.9, 0.7, 0.6}},
                                         {4, 0, 1, 5, {0.8, 1.0}}});
    ASSERT_EQ(m->nbasis, 11);
    const DMatrix s = grid_overlap(*m);
    EXPECT_LE(largest_deviation(s, oracle_overlap(*m)), 1e-13);
}

} // namespace
