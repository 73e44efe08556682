// Z-matrix-like selection of primitives.
#include "core/elements.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primgen.hpp"
#include "geometry/optimizer/tor2zn.hpp"
#include "intc_fixture.hpp"

#include <vector>

namespace {

using intctest::Molecule;
using zam::PrimList;

// Builds lists of primitive coordinates for small molecules, hands them to Tor2ZN and checks the
// rows, kinds and status it gives back. A list comes from primitives(), which finds the bonds,
// generates the primitives and calls values() to evaluate them at the geometry. The values are
// kept in val_, which the next call overwrites, so the tests run Tor2ZN on one molecule before
// preparing another. The last test passes a list that Tor2ZN cannot grow from to MakeINTC as well,
// to show that coordinates still result.
class IntcTor2zn : public intctest::IntcTest {
protected:
    // Bonded primitives of the molecule (fragments imol) and their values.
    PrimList primitives(const Molecule& m, std::vector<std::int32_t> imol = {})
    {
        // The entries are fragment boundaries, so one fragment needs two of them: four atoms give
        // {0, 4}, and size minus one, here 1, is the fragment count passed to PrimGEN.
        if (imol.empty())
            imol = {0, static_cast<std::int32_t>(m.natoms())};
        std::vector<std::string> names = m.names;
        std::vector<std::int32_t> z(names.size());
        ic_.assign(names.size() * names.size(), 0);
        zam::GetAtNo(m.natoms(), names, z);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // method returns the list.
        EXPECT_EQ(zam::MakeCONN(m.natoms(), z, m.xyz, 0.85, ic_), 0);
        PrimList prims(200);
        zam::PrimGEN(m.natoms(), static_cast<std::int64_t>(imol.size()) - 1, imol, 0, "c1  ", m.natoms(), ic_, 0,
                     prims);
        values(m, prims);
        return prims;
    }
    void values(const Molecule& m, const PrimList& prims)
    {
        // The values belong to the list as it stands now. After appending to a list this has to
        // run again, or val_ is shorter than the list. A failed ASSERT here leaves only this
        // method, not the calling test.
        const auto np = static_cast<std::size_t>(prims.size());
        std::vector<double> mask(np, 1.0), torref(np), bp(np * static_cast<std::size_t>(3 * m.natoms()));
        val_.assign(np, 0.0);
        ASSERT_EQ(zam::MakeBPRIM(m.natoms(), m.xyz, prims, mask, torref, true, false, 0, 1.0, 0, bp, val_), 0);
    }
    std::vector<std::int32_t> ic_;
    std::vector<double> val_;
};

// Neighbours lie 2.88 to 3.12 apart and atoms 1 and 3 already 5.11, so just 1-2, 2-3 and 3-4 are
// bonded: three stretches, two bends and one torsion, six primitives in all.
Molecule chain4()
{
    Molecule m;
    m.add("C", 0.0, 0.0, 0.0);
    m.add("C", 1.6, 2.4, 0.0);
    m.add("C", 4.5, 2.4, 0.3);
    m.add("C", 6.1, 4.8, 1.5);
    return m;
}

TEST_F(IntcTor2zn, RowsFollowTheFirstTorsionBackwards)
{
    const Molecule m = chain4();
    const PrimList prims = primitives(m);
    ASSERT_EQ(prims.atoms(6), (std::array<std::int32_t, 4>{4, 3, 2, 1}));
    zam::ZMatSelection sel;
    // Starts at a value no check expects, so the 0 below must come from the call.
    int izstat = 9;
    zam::Tor2ZN(4, 2, prims, val_, m.xyz, 0, sel, izstat);
    EXPECT_EQ(izstat, 0);
    EXPECT_EQ(sel.izord, (std::vector<std::int32_t>{1, 2, 3, 4, 1, 2, 3, 4}));
    // Bond, angle and third rows and the kind, column by column.
    EXPECT_EQ(sel.iz, (std::vector<std::int32_t>{0, 1, 2, 3, 0, 0, 1, 2, 0, 0, 0, 1, 0, 0, 0, 0}));
    // Numbers in izprim count from 1, while val_ counts from 0. Both tables are stored by columns
    // of four rows: zrowval[1] is the bond of row 2, primitive 1, and zrowval[11] = [2 * 4 + 3] is
    // the torsion of row 4, primitive 6.
    EXPECT_EQ(sel.izprim, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sel.zrowval[1], val_[0]);
    EXPECT_EQ(sel.zrowval[11], val_[5]);

    // Ethane: the first torsion is 6-2-1-3, so row 1 holds atom 3.
    const Molecule e = intctest::ethane();
    const PrimList ep = primitives(e);
    ASSERT_EQ(ep.atoms(20), (std::array<std::int32_t, 4>{6, 2, 1, 3}));
    zam::Tor2ZN(8, 2, ep, val_, e.xyz, 0, sel, izstat);
    EXPECT_EQ(izstat, 1);
    EXPECT_EQ((std::vector<std::int32_t>(sel.izord.begin(), sel.izord.begin() + 4)),
              (std::vector<std::int32_t>{3, 1, 2, 6}));
    // Row 4 (atom 6): bond row 3 (atom 2), angle row 2 (atom 1), third row 1.
    EXPECT_EQ(sel.iz[3], 3);
    EXPECT_EQ(sel.iz[8 + 3], 2);
    EXPECT_EQ(sel.iz[16 + 3], 1);
    // A full set for eight atoms: 3 * 8 - 6 = 18.
    EXPECT_EQ(sel.izprim.size(), 18u);
}

TEST_F(IntcTor2zn, BendStartPlacesAPlanarCentreByItsOutOfPlaneBend)
{
    // The steps of primitives() are repeated here because that method fixes "c1  " and the full
    // atom count as arguments of PrimGEN, and this list is generated with "c2v " and 3.
    const Molecule m = intctest::formaldehyde();
    std::vector<std::string> names = m.names;
    std::vector<std::int32_t> z(4);
    ic_.assign(16, 0);
    zam::GetAtNo(4, names, z);
    ASSERT_EQ(zam::MakeCONN(4, z, m.xyz, 0.85, ic_), 0);
    PrimList prims(40);
    zam::PrimGEN(4, 1, std::vector<std::int32_t>{0, 4}, 0, "c2v ", 3, ic_, 0, prims);
    values(m, prims);
    zam::ZMatSelection sel;
    int izstat = 0;
    // A start of -1 begins from a bend, where the 2 of the other tests begins from a torsion.
    zam::Tor2ZN(4, -1, prims, val_, m.xyz, 0, sel, izstat);
    EXPECT_EQ(izstat, 1);
    EXPECT_EQ((std::vector<std::int32_t>(sel.izord.begin(), sel.izord.begin() + 4)),
              (std::vector<std::int32_t>{3, 1, 2, 4}));
    EXPECT_EQ(sel.iz[3 * 4 + 3], 2); // kind of row 4: out-of-plane bend
    EXPECT_EQ(sel.iz[3], 2);         // its bond partner, atom 1, is in row 2
    EXPECT_EQ(sel.izprim.back(), 7); // the out-of-plane bend 4 3 2 1
}

TEST_F(IntcTor2zn, FailuresLeaveNoSelection)
{
    zam::ZMatSelection sel;
    int izstat = 0;
    // No torsion to start from (ammonia), no bend (a diatomic): -1, silently.
    const Molecule nh3 = intctest::ammonia();
    const PrimList np = primitives(nh3);
    zam::Tor2ZN(4, 2, np, val_, nh3.xyz, 2, sel, izstat);
    EXPECT_EQ(izstat, -1);
    Molecule h2;
    h2.add("H", 0, 0, 0);
    h2.add("H", 0, 0, 1.4);
    const PrimList hp = primitives(h2);
    // Reset, so that the second -1 cannot be left over from ammonia.
    izstat = 0;
    zam::Tor2ZN(2, -1, hp, val_, h2.xyz, 2, sel, izstat);
    EXPECT_EQ(izstat, -1);
    EXPECT_TRUE(take_output().empty());
    // A stretch missing from the list: reported from print level 2.
    PrimList cut(10);
    // Everything the chain needs except the stretch between 3 and 4. The torsion is there to start
    // from, so the failure comes later, when row 4 looks for its bond.
    cut.append(zam::prim_stre, 2, 1);
    cut.append(zam::prim_stre, 3, 2);
    cut.append(zam::prim_bend, 1, 3, 2);
    cut.append(zam::prim_bend, 2, 4, 3);
    cut.append(zam::prim_tors, 1, 2, 3, 4);
    const Molecule c = chain4();
    values(c, cut);
    zam::Tor2ZN(4, 2, cut, val_, c.xyz, 2, sel, izstat);
    EXPECT_EQ(izstat, -1);
    EXPECT_NE(take_output().find(" Stretch    3   4 not found in primitive list"), std::string::npos);
    zam::Tor2ZN(4, 2, cut, val_, c.xyz, 1, sel, izstat);
    EXPECT_EQ(izstat, -1);
    EXPECT_TRUE(take_output().empty());
}

TEST_F(IntcTor2zn, TwoFragmentsStopTheGrowthButNotTheCoordinates)
{
    // Two chains far apart, given as one list with the inverse distances
    // between them (as a regenerated cluster list would be).
    Molecule m = chain4();
    const Molecule b = chain4();
    // The shift of 9 in z against a spread of 1.5 within a chain keeps atoms of different chains
    // at least 7.5 apart, so no bond joins them.
    for (std::int64_t a = 0; a < 4; ++a)
        m.add("C", b.xyz[static_cast<std::size_t>(3 * a)] + 1.0, b.xyz[static_cast<std::size_t>(3 * a + 1)] - 0.5,
              b.xyz[static_cast<std::size_t>(3 * a + 2)] + 9.0);
    PrimList prims = primitives(m, {0, 4, 8});
    for (std::int32_t i = 5; i <= 8; ++i)
        for (std::int32_t j = 1; j <= 4; ++j)
            prims.append(zam::prim_invr, i, j);
    // The 16 appended distances need values too; primitives() evaluated the list without them.
    values(m, prims);
    zam::ZMatSelection sel;
    int izstat = 0;
    zam::Tor2ZN(8, 2, prims, val_, m.xyz, 0, sel, izstat);
    // Unlike the missing stretch, this failure is reported even at print level 0.
    EXPECT_EQ(izstat, -1);
    EXPECT_NE(take_output().find(" Unable to find suitable torsion in <Tor2ZN>"), std::string::npos);

    const std::vector<std::int32_t> imol = {0, 4, 8};
    const zam::IntcMolecule mol{8, m.names, m.xyz, 2, imol, "c1  ", 8, 1};
    zam::IntcConstraints con;
    zam::IntcOptions opt;
    opt.igen = 1;
    zam::IntcCoords coords;
    izstat = 0;
    std::vector<std::int32_t> ic(64);
    // The failed selection shows in izstat alone: MakeINTC returns 0 and still finds 3 * 8 - 6 =
    // 18 degrees of freedom.
    EXPECT_EQ(zam::MakeINTC(mol, con, opt, 100000, prims, ic, coords, sel, izstat), 0);
    EXPECT_EQ(izstat, -1);
    EXPECT_EQ(coords.ndeg, 18);
}

} // namespace
