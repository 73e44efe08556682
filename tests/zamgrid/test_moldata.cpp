// The molecule completed for the commands: density matrices, what it can
// deliver, its key and its overlap matrix.
#include "grid_support.hpp"
#include "zamgrid/moldata.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zamgrid;
namespace fs = std::filesystem;

// Checks what Compute_density, avail_flags and density_key derive from a molecule, first on
// hand-made ones and then through read_moldata. The helpers make a one-atom molecule with two s
// functions and an orbital set of two coefficients per row, which a test attaches as mo_alpha or
// mo_beta. Orbitals must be attached before Compute_density runs, and the flags and the key are
// taken after it, since they depend on the densities. The last test reads a fixture and expects
// all these results already filled in.
std::unique_ptr<OrbitalSet> orbitals(std::vector<std::vector<double>> rows, int kind = 1)
{
    auto set = std::make_unique<OrbitalSet>();
    set->norb = static_cast<int>(rows.size());
    set->kind = kind;
    set->coef = DMatrix(alloc_dmat(set->norb, 2), set->norb);
    for (int k = 0; k < set->norb; ++k)
        for (int mu = 0; mu < 2; ++mu)
            set->coef[k][mu] = rows[k][mu];
    return set;
}

// Two s functions on one atom.
std::unique_ptr<Molecule> two_functions(int nalpha, int nbeta, int closed)
{
    auto m = std::make_unique<Molecule>();
    m->atoms.resize(1);
    m->atoms[0].atno = 1;
    m->natoms = 1;
    const std::vector<std::string> tags{"h"};
    // make_shell advances nfirst, so the two shells start at functions 1 and 2; nshell and nbasis
    // are set by hand to match.
    int nfirst = 1;
    make_shell(m->shells, 1, 1, m->atoms, tags, "h", nfirst, std::vector<double>{1.0, 1.0});
    make_shell(m->shells, 1, 1, m->atoms, tags, "h", nfirst, std::vector<double>{0.3, 1.0});
    m->nshell = 2;
    m->nbasis = 2;
    m->nalpha = nalpha;
    m->nbeta = nbeta;
    m->closed = closed;
    return m;
}

TEST(Moldata, ClosedShellDensities)
{
    std::unique_ptr<Molecule> m = two_functions(1, 0, 1);
    // With nalpha 1 only the first row is occupied: element [1][0] is 0.6 * -0.3 = -0.18, doubled
    // to -0.36 in the total. The nines would show at once if the second row were summed too.
    m->mo_alpha = orbitals({{0.6, -0.3}, {9.0, 9.0}});
    Compute_density(*m);
    ASSERT_TRUE(m->dens_alpha && m->dens_total);
    EXPECT_EQ(m->dens_beta, nullptr);
    EXPECT_DOUBLE_EQ((*m->dens_alpha)[0][0], 0.36);
    EXPECT_DOUBLE_EQ((*m->dens_alpha)[1][0], -0.18);
    EXPECT_DOUBLE_EQ((*m->dens_alpha)[1][1], 0.09);
    EXPECT_DOUBLE_EQ((*m->dens_total)[1][0], -0.36);
    EXPECT_NE(m->dens_total, m->dens_alpha);
    const std::unique_ptr<AvailFlags> f = avail_flags(m.get());
    EXPECT_EQ(f->ep, 1);
    EXPECT_EQ(f->moa, 1);
    EXPECT_EQ(f->mob, 0);
    EXPECT_EQ(f->den, 1);
}

// Flags of open shells: a density is delivered only when every occupied
// set is there in full.
TEST(Moldata, OpenShellFlagsNeedEveryOccupiedOrbital)
{
    // The flag ep needs the occupied orbitals in full but accepts guess orbitals (kind 2); moa and
    // den do not.
    struct Case {
        const char* name;
        int nalpha, nbeta;
        bool beta_set;
        int alpha_rows;
        int alpha_kind;
        int ep, moa, mob, den;
        bool total_is_alpha;
    } cases[] = {
        {"both sets", 2, 1, true, 2, 1, 1, 1, 1, 1, false},
        {"beta set missing", 2, 1, false, 2, 1, 0, 1, 0, 0, true},
        {"no beta electrons, no beta set", 2, 0, false, 2, 1, 1, 1, 0, 1, true},
        {"alpha set shorter than occupied", 2, 1, true, 1, 1, 0, 1, 1, 0, false},
        {"guess orbitals", 2, 1, true, 2, 2, 1, 0, 1, 0, false},
        {"no alpha electrons", 0, 1, true, 2, 1, 1, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Molecule> m = two_functions(c.nalpha, c.nbeta, 0);
        std::vector<std::vector<double>> rows{{0.6, 0.2}, {0.1, -0.9}};
        // Cutting to one row while nalpha is 2 makes the set shorter than the occupied orbitals.
        rows.resize(c.alpha_rows);
        m->mo_alpha = orbitals(rows, c.alpha_kind);
        if (c.beta_set)
            m->mo_beta = orbitals({{0.5, 0.5}, {0.5, -0.5}});
        Compute_density(*m);
        const std::unique_ptr<AvailFlags> f = avail_flags(m.get());
        EXPECT_EQ(f->ep, c.ep);
        EXPECT_EQ(f->moa, c.moa);
        EXPECT_EQ(f->mob, c.mob);
        EXPECT_EQ(f->den, c.den);
        // Without a beta set the total is the same object as the alpha density, not a copy, even
        // when beta electrons are missing from it.
        if (c.total_is_alpha) {
            EXPECT_EQ(m->dens_total, m->dens_alpha);
        }
        if (c.alpha_rows < c.nalpha) {
            EXPECT_EQ(m->dens_alpha, nullptr);
        }
        // No alpha electrons still gives a matrix, filled with zeros, unlike a set that is too
        // short, which gives none.
        if (c.nalpha == 0) {
            ASSERT_TRUE(m->dens_alpha);
            EXPECT_EQ((*m->dens_alpha)[1][1], 0.0);
        }
    }
}

// The key stands for the density and the atoms it belongs to.
TEST(Moldata, KeyFollowsDensityAndAtoms)
{
    auto keyed = [](double shift, double coef) {
        std::unique_ptr<Molecule> m = two_functions(1, 0, 1);
        m->atoms[0].x = shift;
        m->mo_alpha = orbitals({{coef, 0.2}});
        Compute_density(*m);
        density_key(*m);
        return m->key;
    };
    const std::uint32_t key = keyed(0.0, 0.6);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(keyed(0.0, 0.6), key);
    EXPECT_NE(keyed(0.5, 0.6), key); // moved, same density matrix
    EXPECT_NE(keyed(0.0, 0.61), key);
    // No orbitals are attached, so there is no density, and key 0 stands for that.
    std::unique_ptr<Molecule> empty = two_functions(1, 0, 1);
    Compute_density(*empty);
    density_key(*empty);
    EXPECT_EQ(empty->key, 0u);
}

TEST(Moldata, ReadMoldataCompletesTheMolecule)
{
    const fs::path dir = zamtest::test_scratch_directory();
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", dir / "h.zmm");
    const gridtest::InDirectory here(dir);
    const std::unique_ptr<Molecule> m = read_moldata("h");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->overlap);
    EXPECT_NEAR(m->overlap[0][0], 1.0, 1e-12);
    ASSERT_TRUE(m->dens_total);
    // The fixture's coefficient is 0.7071..., so the closed-shell total is 2 * 0.5 = 1.
    EXPECT_NEAR((*m->dens_total)[0][0], 1.0, 1e-12);
    ASSERT_TRUE(m->avail);
    EXPECT_EQ(m->avail->ep, 1);
    EXPECT_EQ(m->avail->den, 1);
    EXPECT_NE(m->key, 0u);
    EXPECT_EQ(read_moldata("nosuch"), nullptr);
}

} // namespace
