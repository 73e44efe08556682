// Delocalised internal coordinates: the generation driver on fixture
// molecules (primitive counts by type, the coordinate count, orthonormal
// coordinates spanning the primitive B-matrix's row space), its failures, and
// the helpers that trim and use the coordinate matrix.
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using intctest::Molecule;
using intctest::type_counts;
using zam::PrimList;

// Carries one generation run, both ways: a test can fill prims beforehand and hand the object to
// make, which returns it with the results and status codes.
struct Gen {
    PrimList prims{600};
    std::vector<std::int32_t> ic;
    zam::IntcCoords coords;
    zam::ZMatSelection zsel;
    int izstat = 0;
    int err = 0;
};

class IntcDeloc : public intctest::IntcTest {
protected:
    // Runs MakeINTC with defaults for whatever a test does not care about. The run object is taken
    // by value, so the caller's copy, with a primitive list prepared in it, stays as it was.
    Gen make(const Molecule& m, std::string_view group, std::int64_t ntrans, zam::IntcOptions opt = {},
             std::vector<std::int32_t> imol = {}, zam::IntcConstraints con = {}, std::int64_t nmem = 1000000,
             Gen run = {})
    {
        // imol holds the offsets at which the molecules begin and end, so a single molecule of
        // three atoms is {0, 3}, and a dimer of two such molecules is {0, 3, 6}. The number of
        // molecules is one less than the number of entries.
        if (imol.empty())
            imol = {0, static_cast<std::int32_t>(m.natoms())};
        const zam::IntcMolecule mol{m.natoms(), m.names, m.xyz, static_cast<std::int64_t>(imol.size()) - 1, imol,
                                    group, m.natoms(), ntrans};
        // The connectivity is a square matrix over the atoms and is cleared before the run.
        run.ic.assign(static_cast<std::size_t>(m.natoms() * m.natoms()), 0);
        run.err = zam::MakeINTC(mol, con, opt, nmem, run.prims, run.ic, run.coords, run.zsel, run.izstat);
        return run;
    }
};

// G = B^t B of the dense primitive B-matrix (nprim x nprim).
std::vector<double> primitive_g(const Molecule& m, const PrimList& prims, double bskal)
{
    const std::int64_t np = prims.size(), n3 = 3 * m.natoms();
    // A mask of ones keeps all primitives in the matrix.
    std::vector<double> mask(static_cast<std::size_t>(np), 1.0), torref(static_cast<std::size_t>(np)),
        val(static_cast<std::size_t>(np)), bprim(static_cast<std::size_t>(n3 * np));
    EXPECT_EQ(zam::MakeBPRIM(m.natoms(), m.xyz, prims, mask, torref, true, true, 0, bskal, 0, bprim, val), 0);
    std::vector<double> g(static_cast<std::size_t>(np * np));
    // Column i of bprim holds the 3N Cartesian derivatives of primitive i, so element (i, j) of G
    // is the product of columns i and j summed over a.
    for (std::int64_t i = 0; i < np; ++i)
        for (std::int64_t j = 0; j < np; ++j)
            for (std::int64_t a = 0; a < n3; ++a)
                g[static_cast<std::size_t>(j * np + i)] +=
                    bprim[static_cast<std::size_t>(i * n3 + a)] * bprim[static_cast<std::size_t>(j * n3 + a)];
    return g;
}

TEST_F(IntcDeloc, FixtureMoleculesGiveTheirPrimitivesAndCoordinates)
{
    struct Case {
        const char* label;
        Molecule m;
        const char* group;
        std::int64_t ntrans;
        int itop;
        std::vector<std::int32_t> imol;
        // Indexed by the type number itself, so entry 0 stays unused and is 0 in the table.
        std::array<int, 8> counts; // by type 1..7
        std::int64_t ndeg;
    };
    // The list usually has more primitives than coordinates: ethane has 7 + 12 + 9 = 28 for 18.
    // The dimer has four stretches, two bends and 3 * 3 = 9 inverse distances between its
    // molecules, 15 primitives for 12 coordinates.
    const Case cases[] = {
        {"water", intctest::water(), "c2v ", 4, 0, {}, {0, 2, 1, 0, 0, 0, 0, 0}, 3},
        {"ammonia", intctest::ammonia(), "c3v ", 6, 0, {}, {0, 3, 3, 0, 0, 0, 0, 0}, 6},
        {"ethane", intctest::ethane(), "d3d ", 12, 0, {}, {0, 7, 12, 0, 9, 0, 0, 0}, 18},
        {"formaldehyde", intctest::formaldehyde(), "c2v ", 4, 0, {}, {0, 3, 3, 3, 0, 0, 0, 0}, 6},
        {"acetonitrile", intctest::acetonitrile(), "c3v ", 6, 0, {}, {0, 5, 6, 0, 0, 3, 3, 0}, 12},
        {"benzene", intctest::benzene(), "d6h ", 24, 0, {}, {0, 12, 18, 0, 24, 0, 0, 0}, 30},
        {"water dimer cluster", intctest::water_dimer(5.5), "c1  ", 1, 2, {0, 3, 6}, {0, 4, 2, 0, 0, 0, 0, 9}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zam::IntcOptions opt;
        opt.itop = c.itop;
        opt.bcut = 5.0;
        // The same scale is passed to primitive_g below; with another one the rebuilt G would not
        // be the matrix the coordinates came from.
        opt.bskal = 1.0;
        opt.iprnt = 3;
        const Gen run = make(c.m, c.group, c.ntrans, opt, c.imol);
        // Stops here on failure, because the loops below index ut by the sizes the run reports.
        ASSERT_EQ(run.err, 0) << take_output();
        EXPECT_EQ(type_counts(run.prims), c.counts);
        ASSERT_EQ(run.coords.ndeg, c.ndeg);
        ASSERT_EQ(run.coords.ndeg, 3 * c.m.natoms() - 6);
        // ut is stored by column, np primitives in each of nd coordinates, so element i of
        // coordinate k is at k * np + i.
        const std::int64_t np = run.prims.size(), nd = run.coords.ndeg;
        const std::vector<double>& ut = run.coords.ut;
        // Orthonormal columns.
        for (std::int64_t k = 0; k < nd; ++k)
            for (std::int64_t l = 0; l < nd; ++l) {
                double s = 0.0;
                for (std::int64_t i = 0; i < np; ++i)
                    s += ut[static_cast<std::size_t>(k * np + i)] * ut[static_cast<std::size_t>(l * np + i)];
                EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-10);
            }
        // They span the row space of the primitive B-matrix: G = G UT UT^t.
        const std::vector<double> g = primitive_g(c.m, run.prims, opt.bskal);
        // The residual is judged relative to the largest element of G, since the size of G varies
        // from molecule to molecule.
        double gmax = 0.0, resid = 0.0;
        for (std::int64_t i = 0; i < np; ++i)
            for (std::int64_t j = 0; j < np; ++j) {
                // Builds element (i, j) of G UT UT^t: gu is row i of G times coordinate k, which
                // is then multiplied by component j of that coordinate and summed over k.
                double proj = 0.0;
                for (std::int64_t k = 0; k < nd; ++k) {
                    double gu = 0.0;
                    for (std::int64_t q = 0; q < np; ++q)
                        gu += g[static_cast<std::size_t>(q * np + i)] * ut[static_cast<std::size_t>(k * np + q)];
                    proj += gu * ut[static_cast<std::size_t>(k * np + j)];
                }
                gmax = std::max(gmax, std::fabs(g[static_cast<std::size_t>(j * np + i)]));
                resid = std::max(resid, std::fabs(g[static_cast<std::size_t>(j * np + i)] - proj));
            }
        // A residual near zero means that no part of G lies outside the space of the nd
        // coordinates, so none of the motions was lost when the redundancies were removed.
        EXPECT_LT(resid, 1e-9 * gmax);
        // Values stored for every primitive, masks all 1, symmetric molecules
        // get no Z-matrix selection.
        EXPECT_EQ(run.coords.primmask, std::vector<double>(static_cast<std::size_t>(np), 1.0));
        if (c.ntrans > 1) {
            EXPECT_EQ(run.izstat, -1);
        }
    }
    // The cluster connectivity holds the contacts between the molecules only.
    zam::IntcOptions opt;
    opt.itop = 2;
    opt.bcut = 5.0;
    const Gen dimer = make(intctest::water_dimer(5.5), "c1  ", 1, opt, {0, 3, 6});
    // Atoms i and j are at (j - 1) * 6 + i - 1. Index 1 is the O-H bond inside the first water,
    // which must not appear, and index 3 is a contact between the two molecules.
    EXPECT_EQ(dimer.ic[1], 0); // atoms 2 and 1
    EXPECT_EQ(dimer.ic[3], 1); // atoms 4 and 1
}

TEST_F(IntcDeloc, LinearMoleculesUseTheirBondLengthsOnly)
{
    // A linear molecule of four atoms has 3 * 4 - 5 = 7 vibrations, but the run is expected to
    // give three coordinates, one for each bond. The 3N - 6 check of the other fixtures does not
    // apply here.
    Molecule acetylene;
    acetylene.add("H", 0.0, 0.0, -3.15);
    acetylene.add("C", 0.0, 0.0, -1.14);
    acetylene.add("C", 0.0, 0.0, 1.14);
    acetylene.add("H", 0.0, 0.0, 3.15);
    Gen run = make(acetylene, "d*h ", 8);
    ASSERT_EQ(run.err, 0);
    EXPECT_EQ(type_counts(run.prims)[1], 3);
    EXPECT_EQ(run.prims.size(), 3);
    EXPECT_EQ(run.coords.ndeg, 3);
    zam::IntcOptions cluster;
    // With itop 2 the same three bonds are expected as inverse distances, type 7, instead of
    // stretches.
    cluster.itop = 2;
    run = make(acetylene, "c*v ", 4, cluster);
    EXPECT_EQ(type_counts(run.prims)[7], 3);
}

TEST_F(IntcDeloc, RedundancyReportAndFailuresOfTheGeneration)
{
    zam::IntcOptions opt;
    opt.iprnt = 3;
    Gen run = make(intctest::water(), "c2v ", 4, opt);
    ASSERT_EQ(run.err, 0);
    std::string out = take_output();
    // Water has three primitives and three coordinates, which leaves no redundancy to report.
    EXPECT_NE(out.find(" There are      0 Redundant primitive internals"), std::string::npos) << out;

    // Ethane without its torsions: one motion is missing.
    Gen given;
    {
        const Gen full = make(intctest::ethane(), "d3d ", 12);
        for (std::int64_t i = 1; i <= full.prims.size(); ++i)
            if (full.prims.type(i) != zam::prim_tors) {
                // Unused atom positions are 0, so the four values can be handed to append whatever
                // the type.
                const auto a = full.prims.atoms(i);
                given.prims.append(full.prims.type(i), a[0], a[1], a[2], a[3]);
            }
    }
    // At level 1 the run works with the list it is given, so the torsions stay out; at level 2 it
    // would build them again.
    opt.igen = 1;
    run = make(intctest::ethane(), "d3d ", 12, opt, {}, {}, 1000000, given);
    // Nineteen primitives remain for 18 coordinates, so the count alone does not reveal the
    // problem. It shows as an eigenvalue near zero in place of the missing motion.
    EXPECT_EQ(run.err, -1);
    out = take_output();
    EXPECT_NE(out.find("  ***ERROR*** B*B(t) Has Small or Zero Eigenvalues in <MakeDIC>\n     Check the Atomic "
                       "Connectivity"),
              std::string::npos)
        << out;
    // Fewer primitives than coordinates: the solver cannot be asked.
    Gen few;
    // Two stretches against 18 coordinates: this fails in the diagonalisation step, with its own
    // message, and not in the eigenvalue check above.
    few.prims.append(zam::prim_stre, 2, 1);
    few.prims.append(zam::prim_stre, 3, 1);
    run = make(intctest::ethane(), "d3d ", 12, opt, {}, {}, 1000000, few);
    // The sign alone is checked, since the failure code is passed up from the solver.
    EXPECT_LT(run.err, 0);
    EXPECT_NE(take_output().find("  ***ERROR*** Unable to Diagonalize B*B(t) in <MakeDIC>"), std::string::npos);
    // Regeneration level 0 is not supported.
    opt.igen = 0;
    run = make(intctest::water(), "c2v ", 4, opt);
    EXPECT_EQ(run.err, -1);
    EXPECT_NE(take_output().find("***ERROR*** Redundant Internal Coordinate  Optimization Not Yet Implemented"),
              std::string::npos);
    // Three rare-gas atoms far apart: no connectivity.
    Molecule gas;
    gas.add("He", 0, 0, 0);
    gas.add("He", 19, 0, 0);
    gas.add("He", 0, 19, 0);
    // Put back from the 0 of the previous step, which fails for its own reason, so that the
    // connectivity is built for these atoms.
    opt.igen = 2;
    run = make(gas, "c2v ", 4, opt);
    EXPECT_EQ(run.err, -1);
    EXPECT_NE(take_output().find("***ERROR*** Unable to Fully Determine Atomic Connectivity"), std::string::npos);
    // Too little work memory ends the run.
    EXPECT_OPT_EXIT(make(intctest::water(), "c2v ", 4, {}, {}, {}, 11), 9, "MakeINTC");
}

TEST_F(IntcDeloc, ConstraintOnANonBondedPairAppendsItsStretch)
{
    // Atoms 2 and 3 are the hydrogens of water, a pair without a bond and so without a stretch in
    // the generated list.
    std::vector<std::int32_t> ictyp = {1}, icon = {2, 3, 0, 0}, ipcon(1);
    std::vector<double> rcon = {2.5};
    zam::IntcConstraints con;
    con.ncon = 1;
    con.cons = {ictyp, rcon, icon};
    // The run writes the primitive number through this view, so the result can be read from the
    // local vector afterwards.
    con.ipcon = ipcon;
    zam::IntcOptions opt;
    opt.iprnt = 3;
    const Gen run = make(intctest::water(), "c2v ", 4, opt, {}, con);
    ASSERT_EQ(run.err, 0);
    // Two stretches and the bend from the generator, then the H-H distance as number 4. The
    // molecule still has three degrees of freedom, so one of the four primitives is redundant.
    EXPECT_EQ(run.prims.size(), 4);
    EXPECT_EQ(ipcon[0], 4);
    EXPECT_EQ(run.coords.ndeg, 3);
    const std::string out = take_output();
    EXPECT_NE(out.find(" Adding Distance    2   3          to Primitive Set in order to Constrain it"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" There are      1 Redundant primitive internals"), std::string::npos);
}

TEST_F(IntcDeloc, MoleculeWithoutSymmetryGetsItsZMatrixSelection)
{
    // The geometry is as symmetric as before, but the run is told c1 and one operation, and that
    // is what leads to a Z-matrix selection here.
    Gen run = make(intctest::ethane(), "c1  ", 1);
    ASSERT_EQ(run.err, 0);
    EXPECT_GE(run.izstat, 0);
    // Four entries for each of the eight atoms.
    EXPECT_EQ(run.zsel.iz.size(), 4u * 8u);
    // Cluster coordinates: no selection.
    zam::IntcOptions opt;
    opt.itop = 2;
    opt.bcut = 5.0;
    run = make(intctest::water_dimer(5.5), "c1  ", 1, opt, {0, 3, 6});
    EXPECT_TRUE(run.zsel.iz.empty());
}

TEST_F(IntcDeloc, SymmetryTrimKeepsColumnsWithGradient)
{
    // Three coordinates over two primitives, (1, 0), (0, 1) and (0.6, 0.8), with one gradient
    // component each. The threshold is 1e-7, so the second sits exactly on it and is dropped,
    // while the third stays because its size counts and not its sign.
    std::vector<double> ut = {1, 0, 0, 1, 0.6, 0.8}, gint = {1e-3, 1e-7, -0.5}, qval = {1, 2, 3},
                        cmat = {10, 11, 20, 21, 30, 31};
    std::int64_t nic = 2;
    // nic goes in as the number of coordinates expected and comes back as the number found; a
    // difference between the two gives the warning tested further down.
    zam::SymDIC(2, 3, nic, 2, 1e-7, 3, ut, gint, qval, 0, cmat);
    EXPECT_EQ(nic, 2);
    // The kept columns are moved to the front: column 3 takes the place of column 2 in ut and
    // cmat, and its gradient and value move with it.
    EXPECT_EQ((std::vector<double>(ut.begin(), ut.begin() + 4)), (std::vector<double>{1, 0, 0.6, 0.8}));
    EXPECT_EQ((std::vector<double>(cmat.begin(), cmat.begin() + 4)), (std::vector<double>{10, 11, 30, 31}));
    EXPECT_EQ(qval[1], 3);
    EXPECT_EQ(gint[1], -0.5);
    std::string out = take_output();
    EXPECT_NE(out.find(" Eliminated     1 Coordinates due to Symmetry"), std::string::npos);
    EXPECT_EQ(out.find("WARNING"), std::string::npos);
    // The first call moved -0.5 into the second position, so the gradient has to be restored
    // before the trim can be repeated.
    gint = {1e-3, 1e-7, -0.5};
    nic = 3;
    zam::SymDIC(2, 3, nic, 2, 1e-7, 0, ut, gint, qval, 1, cmat);
    EXPECT_EQ(nic, 2);
    out = take_output();
    EXPECT_NE(out.find("**WARNING** Wrong Number of Internal Coordinates\n  Should be:   3  Found:   2"),
              std::string::npos)
        << out;
}

TEST_F(IntcDeloc, UnusedPrimitivesAreRemovedWithTheirRows)
{
    PrimList prims(5);
    prims.append(zam::prim_stre, 2, 1);
    prims.append(zam::prim_bend, 2, 3, 1);
    prims.append(zam::prim_stre, 3, 1);
    // ut has two columns of three rows, (1, 2, 3) and (4, 5, 6). The weight 1e-9 is below the
    // threshold 1e-6, so primitive 2, the bend, is removed.
    std::vector<double> wt = {1.0, 1e-9, 0.5}, torref = {0.1, 0.2, 0.3}, ut = {1, 2, 3, 4, 5, 6};
    zam::ElimPRIM(2, 1e-6, 3, wt, prims, torref, ut);
    EXPECT_EQ(prims.size(), 2);
    EXPECT_EQ(prims.atoms(2), (std::array<std::int32_t, 4>{3, 1, 0, 0}));
    // Row 2 leaves both columns, giving (1, 3) and (4, 6). The column length shrinks from 3 to 2,
    // so the second column now starts at offset 2.
    EXPECT_EQ((std::vector<double>(ut.begin(), ut.begin() + 4)), (std::vector<double>{1, 3, 4, 6}));
    EXPECT_EQ(torref[1], 0.3);
    EXPECT_EQ(wt[1], 0.5);
    const std::string out = take_output();
    EXPECT_NE(out.find("  Removed      1 Bends"), std::string::npos) << out;
    EXPECT_NE(out.find(" There are now      2 Primitive Internals"), std::string::npos);
    // The remaining weights 1.0 and 0.5 are above the threshold. With nothing to remove the call
    // stays silent, even at print level 6.
    zam::ElimPRIM(2, 1e-6, 6, wt, prims, torref, ut);
    EXPECT_TRUE(take_output().empty());
    EXPECT_EQ(prims.size(), 2);
}

// The constraints name their primitives by number: a primitive removed
// before a constraint's own (an out-of-plane bend the symmetry takes out of
// the space) moves it down the list, and the number must follow, or the
// constraint would name another primitive, or one past the end.
TEST_F(IntcDeloc, ConstraintPrimitivesAreRenumberedWithTheList)
{
    PrimList prims(6);
    prims.append(zam::prim_stre, 2, 1);
    prims.append(zam::prim_outp, 1, 2, 3, 4);
    prims.append(zam::prim_bend, 2, 3, 1);
    prims.append(zam::prim_stre, 3, 1);
    prims.append(zam::prim_stre, 4, 1);
    // Weights 0.0 and 1e-9 remove primitives 2 and 3, so old number 4 becomes 2 and old number 5
    // becomes 3.
    std::vector<double> wt = {1.0, 0.0, 1e-9, 1.0, 1.0}, torref(5, 0.0), ut(10, 1.0);
    // Plain constraints on primitives 4, 5 and the removed 3; a composite
    // (0) names none; composite terms on 1 and 5.
    std::vector<std::int32_t> ipcon = {4, 5, 3, 0}, ipcomp = {1, 5};
    zam::ElimPRIM(2, 1e-6, 0, wt, prims, torref, ut, ipcon, ipcomp);
    ASSERT_EQ(prims.size(), 3);
    // The constraint whose own primitive was removed gets 0, and the composite entry that was 0
    // already stays 0.
    EXPECT_EQ(ipcon, (std::vector<std::int32_t>{2, 3, 0, 0}));
    EXPECT_EQ(ipcomp, (std::vector<std::int32_t>{1, 3}));
    // Each renumbered constraint still names its own atoms.
    EXPECT_EQ(prims.atoms(ipcon[0]), (std::array<std::int32_t, 4>{3, 1, 0, 0}));
    EXPECT_EQ(prims.atoms(ipcon[1]), (std::array<std::int32_t, 4>{4, 1, 0, 0}));
    take_output();
}

TEST_F(IntcDeloc, ValuesAndHessiansMoveBetweenTheSpaces)
{
    std::vector<double> v = {1, 2, 3, 4};
    // The table gives the partner of each entry, with a minus sign for a partner of opposite sign.
    // 1 and 2 both become (1 + 2) / 2 = 1.5. For 3 and 4 the mean is (3 - 4) / 2 = -0.5, which
    // entry 4 receives as +0.5 although its own table entry is 0.
    zam::SymPAIR(4, std::vector<std::int32_t>{2, 1, -4, 0}, v);
    EXPECT_EQ(v, (std::vector<double>{1.5, 1.5, -0.5, 0.5}));
    // S = UT^t P UT against the explicit product, and AtVEC.
    const std::vector<double> ut = {1, 2, 0, 0, 1, 3}, p = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    std::vector<double> s(4), out(2);
    zam::HPrimToDIC(2, 3, p, ut, s);
    // With columns u1 = (1, 2, 0) and u2 = (0, 1, 3), P u1 is (4, 7, 2) and P u2 is (1, 6, 13).
    // The products are 4 + 14 = 18, 7 + 6 = 13 and 6 + 39 = 45. Small integers are exact in
    // double, so no tolerance is needed.
    EXPECT_EQ(s, (std::vector<double>{18, 13, 13, 45}));
    zam::AtVEC(3, 2, std::vector<double>{1, 1, 1}, ut, out);
    // With a vector of ones the result is the sum of each column: 1 + 2 and 1 + 3.
    EXPECT_EQ(out, (std::vector<double>{3, 4}));
}

} // namespace
