// Generation of primitive internal coordinates: bonded primitives, the
// near-linear repair, fixed-atom constraints, surface and cluster linking,
// linear molecules and the list-length estimate.
#include "core/elements.hpp"
#include "core/geomprim.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/primgen.hpp"
#include "intc_fixture.hpp"

#include <unistd.h>

#include <cmath>
#include <vector>

namespace {

using intctest::Molecule;
using intctest::type_counts;
using opttest::OptTest;
using zam::PrimList;

// Builds the bond matrix from names and geometry, as the generator expects it: a square matrix
// over the atoms with nonzero entries for bonds.
std::vector<std::int32_t> connectivity(const Molecule& m)
{
    // GetAtNo is given a copy of the names, so the fixture molecule stays constant.
    std::vector<std::string> names = m.names;
    std::vector<std::int32_t> z(names.size()), ic(names.size() * names.size(), 0);
    zam::GetAtNo(m.natoms(), names, z);
    EXPECT_EQ(zam::MakeCONN(m.natoms(), z, m.xyz, 0.85, ic), 0);
    return ic;
}

// The shift moves the whole molecule along x, so two copies can be placed far apart. The hydrogens
// lie in different planes through the O-O axis, which gives the molecule one proper torsion.
Molecule hydrogen_peroxide(double shift)
{
    Molecule m;
    m.add("O", shift, 0.0, 0.0);
    m.add("O", shift + 2.8, 0.0, 0.0);
    m.add("H", shift - 0.5, 1.75, 0.3);
    m.add("H", shift + 3.3, 0.3, 1.75);
    return m;
}

// The atoms of b follow those of a, so with four atoms each the fragments are {0, 4, 8}.
Molecule join(const Molecule& a, const Molecule& b)
{
    Molecule m = a;
    m.names.insert(m.names.end(), b.names.begin(), b.names.end());
    m.xyz.insert(m.xyz.end(), b.xyz.begin(), b.xyz.end());
    return m;
}

class IntcPrimgen : public intctest::IntcTest {
protected:
    // Computes the connectivity and generates the bonded primitives. Each call replaces ic_, so
    // later steps that take ic_ work with the molecule generated last.
    PrimList generate(const Molecule& m, std::string_view group, std::int64_t nuniq, int iprnt = 0,
                      std::vector<std::int32_t> imol = {}, int notors = 0)
    {
        if (imol.empty())
            imol = {0, static_cast<std::int32_t>(m.natoms())};
        ic_ = connectivity(m);
        PrimList prims(200);
        zam::PrimGEN(m.natoms(), static_cast<std::int64_t>(imol.size()) - 1, imol, notors, group, nuniq, ic_, iprnt,
                     prims);
        return prims;
    }
    // Kept as a member because the repair and linking routines need the matrix the list was
    // generated from; dtopology also writes its contacts into it.
    std::vector<std::int32_t> ic_;
};

TEST_F(IntcPrimgen, BondedPrimitivesOfSmallMolecules)
{
    struct Case {
        const char* label;
        Molecule m;
        const char* group;
        std::int64_t nuniq;
        std::array<int, 4> stre_bend_outp_tors;
    };
    // The same formaldehyde geometry gets its out-of-plane bends or not, depending on the group
    // and the number of unique atoms. In cs, four unique atoms out of four mean that the mirror
    // maps each atom onto itself, so the molecule is planar. With three unique atoms, or in c1,
    // this cannot be concluded, and none are made.
    const Case cases[] = {
        {"water", intctest::water(), "c2v ", 2, {2, 1, 0, 0}},
        {"formaldehyde c2v", intctest::formaldehyde(), "c2v ", 3, {3, 3, 3, 0}},
        {"formaldehyde cs, 4 unique", intctest::formaldehyde(), "cs  ", 4, {3, 3, 3, 0}},
        {"formaldehyde cs, 3 unique", intctest::formaldehyde(), "cs  ", 3, {3, 3, 0, 0}},
        {"formaldehyde c1", intctest::formaldehyde(), "c1  ", 4, {3, 3, 0, 0}},
        {"ammonia", intctest::ammonia(), "c3v ", 2, {3, 3, 0, 0}},
        {"ethane", intctest::ethane(), "d3d ", 2, {7, 12, 0, 9}},
    };
    for (const Case& c : cases) {
        const PrimList prims = generate(c.m, c.group, c.nuniq);
        const auto n = type_counts(prims);
        EXPECT_EQ((std::array<int, 4>{n[1], n[2], n[3], n[4]}), c.stre_bend_outp_tors) << c.label;
    }
    // Water: stretches with the higher atom first, the bend with O as apex.
    const PrimList w = generate(intctest::water(), "c2v ", 2, 4);
    EXPECT_EQ(w.atoms(1), (std::array<std::int32_t, 4>{2, 1, 0, 0}));
    EXPECT_EQ(w.atoms(3), (std::array<std::int32_t, 4>{2, 3, 1, 0}));
    const std::string out = take_output();
    EXPECT_NE(out.find(" There are      3 Primitive Internals"), std::string::npos) << out;
    EXPECT_NE(out.find(" There are      2 Stretches"), std::string::npos);
    EXPECT_NE(out.find(" There are      0 Torsions"), std::string::npos);
    // Formaldehyde: the centre last, the others rotated in descending order.
    const PrimList f = generate(intctest::formaldehyde(), "c2v ", 3);
    // All three choices for the atom that is bent out of the plane are made, with the centre, atom
    // 1, in the last place.
    EXPECT_EQ(f.atoms(7), (std::array<std::int32_t, 4>{4, 3, 2, 1}));
    EXPECT_EQ(f.atoms(8), (std::array<std::int32_t, 4>{3, 2, 4, 1}));
    EXPECT_EQ(f.atoms(9), (std::array<std::int32_t, 4>{2, 4, 3, 1}));
}

TEST_F(IntcPrimgen, NoTorsionsLeavesOutOnlyTheFirstFragment)
{
    // Thirty bohr between the copies, so they are separate fragments, yet the connectivity still
    // joins them by a bond.
    const Molecule m = join(hydrogen_peroxide(0.0), hydrogen_peroxide(30.0));
    const PrimList with = generate(m, "c1  ", 8, 0, {0, 4, 8}, 0);
    EXPECT_EQ(type_counts(with)[4], 2);
    const PrimList without = generate(m, "c1  ", 8, 0, {0, 4, 8}, 1);
    EXPECT_EQ(type_counts(without)[4], 1);
    // Torsions come at the end of the list, so the last primitive is the one that remains, and an
    // atom above 4 shows that it belongs to the second fragment.
    EXPECT_GT(without.atom(without.size(), 1), 4); // the torsion of fragment 2
    // The bond that joins the fragments in the connectivity makes no primitive.
    EXPECT_EQ(type_counts(without)[1], 6);
}

TEST_F(IntcPrimgen, NearLinearBendWithoutReferenceAtomIsDropped)
{
    // H-C-C-H with both C-C-H angles near 178 degrees, a zigzag (not a
    // linear point group).
    Molecule m;
    // The hydrogens are turned 2 degrees off the C-C axis, to opposite sides, which gives angles
    // of 178 degrees, above the threshold of 175 used below.
    m.add("H", -2.05 * std::cos(2.0 * intctest::deg), 2.05 * std::sin(2.0 * intctest::deg), 0.0);
    m.add("C", 0.0, 0.0, 0.0);
    m.add("C", 2.28, 0.0, 0.0);
    m.add("H", 2.28 + 2.05 * std::cos(2.0 * intctest::deg), -2.05 * std::sin(2.0 * intctest::deg), 0.0);
    PrimList prims = generate(m, "c2h ", 2);
    ASSERT_EQ(type_counts(prims)[4], 1);
    // A linear bend pair needs a reference atom off the axis. The one further neighbour here is
    // the other hydrogen, which is near the axis as well, so there is nothing to define the pair
    // with.
    ASSERT_EQ(zam::LinBEND(4, 1, std::vector<std::int32_t>{0, 4}, m.xyz, 175.0 * intctest::deg, 0, ic_, 3, prims), 0);
    const auto n = type_counts(prims);
    // Of three stretches, two bends and one torsion the stretches remain; the torsion goes too,
    // since it is ill-defined across a near-linear angle.
    EXPECT_EQ(prims.size(), 3);
    EXPECT_EQ(n[1], 3);
    const std::string out = take_output();
    EXPECT_EQ(count(out, "   is near-linear\n  No atom available to define colinear bend - Eliminated"), 2) << out;
    EXPECT_NE(out.find("**WARNING** Angle     3    2    1   is near-linear"), std::string::npos) << out;
    EXPECT_NE(out.find(" Eliminating torsion     4    3    2    1"), std::string::npos);
    // A bend of exactly the threshold stays.
    PrimList kept = generate(m, "c2h ", 2);
    double angle = 0.0;
    // The threshold is the computed angle of atoms 1, 2 and 3 itself, so the comparison meets
    // exact equality without any rounding between the two.
    zam::icbend(4, 1, 2, 3, m.xyz, angle, false, {});
    ASSERT_EQ(zam::LinBEND(4, 1, std::vector<std::int32_t>{0, 4}, m.xyz, angle, 0, ic_, 0, kept), 0);
    EXPECT_EQ(type_counts(kept)[2], 1);
}

TEST_F(IntcPrimgen, LinearUnitsGetLinearBendPairsAndTorsionsAcrossThem)
{
    const Molecule acn = intctest::acetonitrile();
    PrimList prims = generate(acn, "c3v ", 3);
    ASSERT_EQ(zam::LinBEND(6, 1, std::vector<std::int32_t>{0, 6}, acn.xyz, 175.0 * intctest::deg, 0, ic_, 0, prims),
              0);
    auto n = type_counts(prims);
    // The near-linear C-C-N bend is replaced by three pairs, one for each methyl hydrogen as the
    // reference atom. The six ordinary bends of the methyl group stay.
    EXPECT_EQ((std::array<int, 6>{n[1], n[2], n[3], n[4], n[5], n[6]}), (std::array<int, 6>{5, 6, 0, 0, 3, 3}));
    // Pairs in order linc, linp on (far end, near end, middle, reference).
    for (std::int64_t i = prims.size() - 5; i <= prims.size(); i += 2) {
        EXPECT_EQ(prims.type(i), zam::prim_linc);
        EXPECT_EQ(prims.type(i + 1), zam::prim_linp);
        EXPECT_EQ(prims.atoms(i), prims.atoms(i + 1));
        // Atom 3 is the far end of the unit, atom 1 the methyl carbon and atom 2 the middle; the
        // hydrogens are numbered from 4.
        EXPECT_EQ(prims.atom(i, 1), 3);
        EXPECT_EQ(prims.atom(i, 2), 1);
        EXPECT_EQ(prims.atom(i, 3), 2);
        EXPECT_GE(prims.atom(i, 4), 4);
    }
    // 2-butyne: torsions H-C1...C4-H across the C-C#C-C unit, each once.
    Molecule but;
    // The four carbons on the axis are atoms 1 to 4, and the hydrogens are 5 to 10, so an index of
    // 5 or more in the checks below means a hydrogen.
    but.add("C", 0.0, 0.0, -4.1);
    but.add("C", 0.0, 0.0, -1.14);
    but.add("C", 0.0, 0.0, 1.14);
    but.add("C", 0.0, 0.0, 4.1);
    for (int k = 0; k < 3; ++k)
        but.add("H", 1.94 * std::cos(120.0 * k * intctest::deg), 1.94 * std::sin(120.0 * k * intctest::deg), -4.78);
    for (int k = 0; k < 3; ++k)
        but.add("H", 1.94 * std::cos(120.0 * k * intctest::deg), 1.94 * std::sin(120.0 * k * intctest::deg), 4.78);
    PrimList bp = generate(but, "d3h ", 3);
    ASSERT_EQ(zam::LinBEND(10, 1, std::vector<std::int32_t>{0, 10}, but.xyz, 175.0 * intctest::deg, 0, ic_, 0, bp), 0);
    n = type_counts(bp);
    // Three C-C and six C-H stretches, and six bends at each methyl group. Three hydrogens at one
    // end times three at the other give nine torsions. Each of the two linear angles has three
    // reference hydrogens, which makes six pairs.
    EXPECT_EQ((std::array<int, 6>{n[1], n[2], n[3], n[4], n[5], n[6]}), (std::array<int, 6>{9, 12, 0, 9, 6, 6}));
    for (std::int64_t i = 1; i <= bp.size(); ++i)
        if (bp.type(i) == zam::prim_tors) {
            EXPECT_GE(bp.atom(i, 1), 5);
            // Methyl carbons 1 and 4 add up to 5 whichever end the torsion starts from.
            EXPECT_EQ(bp.atom(i, 2) + bp.atom(i, 3), 5); // the two methyl carbons
            EXPECT_GE(bp.atom(i, 4), 5);
        }
}

TEST_F(IntcPrimgen, SurfaceFragmentLosesNearLinearBendsWithoutReplacement)
{
    const Molecule acn = intctest::acetonitrile();
    PrimList prims = generate(acn, "c3v ", 3);
    // The flag is 1 here where the tests above pass 0: near-linear bends are dropped and no linear
    // bend pairs take their place.
    ASSERT_EQ(zam::LinBEND(6, 1, std::vector<std::int32_t>{0, 6}, acn.xyz, 175.0 * intctest::deg, 1, ic_, 3, prims),
              0);
    const auto n = type_counts(prims);
    // The torsions across the linear unit disappear together with the bend, although no pairs are
    // added.
    EXPECT_EQ(n[5] + n[6] + n[4], 0);
    EXPECT_EQ(n[2], 6);
    const std::string out = take_output();
    EXPECT_NE(out.find(" Eliminating near-linear Angle "), std::string::npos);
    // Dropping the angle is the intended treatment here, so it is reported as a plain message and
    // not as a warning.
    EXPECT_EQ(out.find("**WARNING**"), std::string::npos);
}

TEST_F(IntcPrimgen, FixedAtomsTurnTheirPrimitivesIntoConstraints)
{
    const Molecule w = intctest::water();
    const PrimList prims = generate(w, "c2v ", 2);
    // Room for four constraints, with four atoms each in icon. ifix has one flag for each
    // Cartesian component, three for each atom.
    std::vector<std::int32_t> ictyp(4), icon(16), ifix = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<double> rcon(4);
    const zam::ConstraintList cons{ictyp, rcon, icon};
    // nfix goes in as the count of fixed components and comes back as the count of fixed atoms.
    // ncon starts at 1, so the first record counts as taken and new constraints follow it.
    std::int64_t nfix = 9, ncon = 1;
    zam::FixPRIM(3, w.xyz, nfix, ifix, prims, 1.0, 3, ncon, cons);
    EXPECT_EQ(nfix, 3);
    EXPECT_EQ(ncon, 4);
    EXPECT_EQ((std::vector<std::int32_t>(ictyp.begin() + 1, ictyp.end())), (std::vector<std::int32_t>{1, 1, 2}));
    // The targets are the values in the given geometry: each hydrogen is displaced from the oxygen
    // by 1.43 and 1.11 bohr, a length of about 1.81.
    EXPECT_NEAR(rcon[1], std::hypot(1.43, 1.11), 1e-12);
    // The bend is stored in the list as 2 3 1, apex last, and written to the constraint as 2 1 3,
    // apex in the middle. The fourth record starts at 3 * 4 = 12.
    EXPECT_EQ((std::vector<std::int32_t>(icon.begin() + 12, icon.end())), (std::vector<std::int32_t>{2, 1, 3, 0}));
    // Angles are in radians; this one is about 104.4 degrees.
    EXPECT_NEAR(rcon[3], 2.0 * std::atan2(1.43, 1.11), 1e-12);
    const std::string out = take_output();
    EXPECT_NE(out.find(" There are    3 Fixed Atoms"), std::string::npos);
    EXPECT_NE(out.find(" Added    3 Fixed Atom Constraints"), std::string::npos);
    // Only the hydrogens fixed: no primitive has all its atoms fixed.
    ifix = {0, 0, 0, 1, 1, 1, 1, 1, 1};
    // The two stretches and the bend all contain the oxygen, which is free, so there is nothing to
    // constrain.
    ncon = 0;
    zam::FixPRIM(3, w.xyz, nfix, ifix, prims, 1.0, 0, ncon, cons);
    EXPECT_EQ(nfix, 2);
    EXPECT_EQ(ncon, 0);
    // No room for the constraints: fatal, not written past the records.
    ifix = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Two records are taken and three more are needed, five in all, against space for four.
    ncon = 2;
    EXPECT_OPT_EXIT(zam::FixPRIM(3, w.xyz, nfix, ifix, prims, 1.0, 0, ncon, cons), 1,
                    "Trying to Impose Too Many Constraints");
}

TEST_F(IntcPrimgen, ClusterContactsGrowTheCutoffUntilThereAreEnoughPrimitives)
{
    // Two waters 8 angstrom (15.12 bohr) apart along z.
    const Molecule m = intctest::water_dimer(15.12);
    const std::vector<std::int32_t> imol = {0, 3, 6};
    PrimList prims = generate(m, "c1  ", 6, 0, imol);
    // Two stretches and one bend for each water, which is six short of the twelve primitives asked
    // for.
    ASSERT_EQ(prims.size(), 6);
    zam::dtopology(6, 2, imol, m.xyz, 12, 5.0, 3, ic_, prims);
    EXPECT_EQ(type_counts(prims)[7], 9);
    const std::string out = take_output();
    // The cutoff rises in steps of one angstrom: 5, 6, 7 and 8 are too short, and 9 reaches enough
    // contacts.
    EXPECT_EQ(count(out, "**WARNING**  Insufficient Primitives - Increasing Cutoff"), 4) << out;
    EXPECT_NE(out.find(" Cutoff for bonding is   9.000000 Angstroms"), std::string::npos);
    EXPECT_NE(out.find(" There are      9 Inverse Stretches"), std::string::npos);
    // Contacts between the molecules only.
    for (std::int64_t i = 1; i <= 6; ++i)
        for (std::int64_t j = 1; j <= 6; ++j)
            EXPECT_EQ(ic_[static_cast<std::size_t>((j - 1) * 6 + i - 1)], ((i <= 3) != (j <= 3)) ? 1 : 0);
    // 45 angstrom apart: no contact up to 40.
    const Molecule far = intctest::water_dimer(45.0 * 1.8897261);
    PrimList fp = generate(far, "c1  ", 6, 0, imol);
    // The message belongs to the upper limit of the search, which stops with status 1 rather than
    // go on widening the cutoff.
    EXPECT_OPT_EXIT(zam::dtopology(6, 2, imol, far.xyz, 12, 5.0, 0, ic_, fp), 1, "cutoff is too large");
}

TEST_F(IntcPrimgen, SurfaceLinksToTheNearestAdsorbateAtoms)
{
    // A three-atom "surface" (fragment 1) and a CO adsorbate above atom 2.
    auto system = [](double height) {
        // Atoms 1 to 3 form the flat row and 4 and 5 the CO above it. Atom 4 is 0.3 bohr to the
        // side of atom 2, so atom 2 is the nearest contact.
        Molecule m;
        m.add("C", -2.9, 0.0, 0.0);
        m.add("C", 0.0, 0.0, 0.0);
        m.add("C", 2.9, 0.0, 0.0);
        m.add("C", 0.3, 0.0, height);
        m.add("O", 0.3, 0.0, height + 2.13);
        return m;
    };
    const std::vector<std::int32_t> imol = {0, 3, 5};
    // Bohr per angstrom. The height used next is sqrt(d^2 - 0.3^2), so that atoms 2 and 4 are d =
    // 4.9 angstrom apart. Atom 3 is then about 5.09 angstrom from atom 4 and stays outside a
    // cutoff of 5.
    const double to_bohr = 1.8897268777743552;
    // Nearest contact 4.9 angstrom, starting cutoff 2: three warnings.
    const Molecule m = system(std::sqrt(std::pow(4.9 * to_bohr, 2) - 0.09));
    PrimList prims = generate(m, "c1  ", 5, 0, imol);
    // The length before linking, so that the first link can be found at n0 + 1.
    const std::int64_t n0 = prims.size();
    zam::SurfLINK(5, imol, m.xyz, 175.0 * intctest::deg, 2.0, 5, ic_, prims);
    std::string out = take_output();
    // Cutoffs of 2, 3 and 4 angstrom find nothing and give one warning each; 5 is enough.
    EXPECT_EQ(count(out, "**WARNING**  No Connectivity - Increasing Cutoff"), 3) << out;
    EXPECT_NE(out.find(" Cutoff for bonding is   5.000000 Angstroms"), std::string::npos);
    // Contacts: atom 4 to surface atoms 2 (4.9) and, within 5, none other.
    ASSERT_GT(prims.size(), n0);
    // The surface atom comes first in a link, unlike the bonded stretches, which have the higher
    // number first.
    EXPECT_EQ(prims.atoms(n0 + 1), (std::array<std::int32_t, 4>{2, 4, 0, 0}));
    EXPECT_NE(out.find(" Stretch:         2    4"), std::string::npos) << out;
    // Already within the cutoff: no warning.
    PrimList near = generate(m, "c1  ", 5, 0, imol);
    // The starting cutoff of 6 angstrom already covers the contact at 4.9.
    zam::SurfLINK(5, imol, m.xyz, 175.0 * intctest::deg, 6.0, 2, ic_, near);
    EXPECT_EQ(take_output().find("**WARNING**"), std::string::npos);
    // Beyond 10 angstrom: the run ends with status 9.
    const Molecule far = system(12.0 * to_bohr);
    PrimList fp = generate(far, "c1  ", 5, 0, imol);
    // The death test compares its pattern with what the child process writes to standard error, so
    // standard output is redirected there first. This happens in the child and leaves the streams
    // of the other tests alone.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            zam::setival("iout", 0);
            zam::SurfLINK(5, imol, far.xyz, 175.0 * intctest::deg, 2.0, 0, ic_, fp);
        },
        testing::ExitedWithCode(9), "  \\*\\*\\*ERROR\\*\\*\\* Adsorbate More Than  10.0000 Angstroms  From Surface - NO BONDING!");
}

TEST_F(IntcPrimgen, LinearMoleculesAreChainsOfBonds)
{
    // H-C-C-H connectivity 2-1, 3-2, 4-3; an extra bond 3-1 breaks the chain.
    std::vector<std::int32_t> ic(16, 0);
    // Sets both halves of the matrix, since a bond has to be seen from either atom.
    auto bond = [&](int i, int j) { ic[static_cast<std::size_t>((j - 1) * 4 + i - 1)] = ic[static_cast<std::size_t>((i - 1) * 4 + j - 1)] = 1; };
    bond(1, 2);
    bond(2, 3);
    bond(3, 4);
    PrimList prims(10);
    EXPECT_EQ(zam::LinTOPO(4, ic, 0, prims), 0);
    EXPECT_EQ(type_counts(prims)[1], 3);
    // A flag of 2 turns the same three bonds into inverse distances.
    EXPECT_EQ(zam::LinTOPO(4, ic, 2, prims), 0);
    EXPECT_EQ(type_counts(prims)[7], 3);
    // Atom 3 now has three neighbours and atoms 1, 2 and 3 form a ring, so the atoms can no longer
    // be read as one chain and the call returns -1.
    bond(1, 3);
    EXPECT_EQ(zam::LinTOPO(4, ic, 0, prims), -1);
    EXPECT_NE(take_output().find("***ERROR*** Something Wrong with Atom Connectivity in <LinTOPO>"), std::string::npos);
}

TEST_F(IntcPrimgen, EstimateCountsWhatTheGeneratorMakes)
{
    struct Case {
        Molecule m;
        int torsflag;
        std::int64_t expected;
    };
    // The expected values are the bonded primitives plus two for each atom: water gives 3 + 2 * 3
    // = 9. Ethane with flag 2 loses its nine torsions, 28 - 9 = 19.
    const Case cases[] = {
        {intctest::water(), 1, 3 + 6},
        {intctest::ethane(), 1, 28 + 16},
        {intctest::ethane(), 2, 19 + 16},
        {intctest::benzene(), 1, 54 + 24},
        // One centre with three terminal atoms: out-of-plane bends counted
        // whatever the point group.
        {intctest::ammonia(), 1, 6 + 3 + 8},
    };
    for (const Case& c : cases) {
        const std::vector<std::int32_t> ic = connectivity(c.m);
        EXPECT_EQ(zam::NumPRIM(c.m.natoms(), c.torsflag, ic), c.expected);
    }
    // The estimate covers the generated list.
    const PrimList b = generate(intctest::benzene(), "d6h ", 2);
    // The generated benzene list has 12 + 18 + 24 = 54 entries, and the margin of 2 * 12 = 24
    // makes up the rest of the estimate of 78.
    EXPECT_EQ(b.size() + 24, zam::NumPRIM(12, 1, ic_));
}

TEST_F(IntcPrimgen, GeneratorsStopAtTheListCapacity)
{
    const Molecule w = intctest::water();
    const std::vector<std::int32_t> ic = connectivity(w);
    // Water needs three primitives, so the list is full when the bend is to be added, and the run
    // ends with status 1 instead of returning a shortened list.
    PrimList prims(2);
    EXPECT_OPT_EXIT(zam::PrimGEN(3, 1, std::vector<std::int32_t>{0, 3}, 0, "c2v ", 2, ic, 0, prims), 1,
                    "Primitive list is full - capacity");
}

} // namespace
