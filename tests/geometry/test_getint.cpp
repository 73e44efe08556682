// The internal-coordinate step of a cycle: gradient and default Hessian in
// the coordinates, a transformed Cartesian Hessian, one constraint making a
// second coordinate pass, the sparse mode against the dense one (with its
// default Hessian), the primitive map, and a work area too small.
#include "core/elements.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/getint.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primfc.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using intctest::Molecule;
using zam::PrimList;

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}


// Everything one GetINT call needs, owned here.
struct Step {
    Molecule m;
    PrimList prims{600};
    zam::IntcCoords c;
    std::vector<double> gc, hcart, primwt, primval, hprim, vint1, vint2, vint3, vint4, hint;
    std::vector<std::int32_t> ictyp, icon, ipcon, icflag;
    std::vector<double> rcon;
    // The argument block views the vectors above, which is why the tests read results from vint1,
    // vint2 and hint after a call. A copied Step would still point into the vectors of the one it
    // was copied from.
    zam::GetIntArgs a;

    // Must run before GetINT. The tables describe one constraint on atoms 1 and 2 with value 2.74,
    // but with ncon at 0 they are handed over and not counted.
    void make(const Molecule& mol, int ncon = 0)
    {
        m = mol;
        const std::int64_t n = m.natoms();
        std::vector<std::int32_t> imol{0, static_cast<std::int32_t>(n)}, ic(at(n * n));
        ictyp.assign(1, 1);
        icon = {1, 2, 0, 0};
        rcon.assign(1, 2.74);
        ipcon.assign(1, 0);
        icflag.assign(1, 0);
        zam::IntcConstraints con;
        con.ncon = ncon;
        con.cons = {ictyp, rcon, icon};
        con.ipcon = ipcon;
        zam::ZMatSelection zsel;
        int izstat = -1;
        const zam::IntcMolecule im{n, m.names, m.xyz, 1, imol, "c1  ", n, 1};
        EXPECT_EQ(zam::MakeINTC(im, con, {}, 1000000, prims, ic, c, zsel, izstat), 0);
        // The sizes can be read only now: MakeINTC decides how many primitives and coordinates
        // there are, and the buffers below follow from np and nic.
        const std::int64_t np = prims.size(), n3 = 3 * n, nic = c.ndeg;
        gc.resize(at(n3));
        // A fixed wavy pattern, starting at 0.01 sin 1 = 0.0084, gives a gradient that repeats
        // from run to run and has no special direction.
        for (std::int64_t k = 0; k < n3; ++k)
            gc[at(k)] = 0.01 * std::sin(1.0 + 2.0 * static_cast<double>(k));
        hcart.assign(at(n3 * n3), 0.0);
        primwt.assign(at(np), 0.0);
        primval.assign(at(np), 0.0);
        hprim.assign(at(np * np), 0.0);
        for (auto* v : {&vint1, &vint2, &vint3, &vint4})
            v->assign(at(nic), 0.0);
        hint.assign(at(nic * nic), 0.0);
        a.natoms = n;
        a.atsymb = m.names;
        a.xc = m.xyz;
        a.nic = nic;
        a.ncon = ncon;
        a.icflag = icflag;
        a.ipcon = ipcon;
        a.gc = gc;
        a.hcart = hcart;
        a.prims = &prims;
        a.primwt = primwt;
        a.torref = c.torref;
        a.ut = c.ut;
        a.primval = primval;
        a.hprim = hprim;
        a.vint1 = vint1;
        a.vint2 = vint2;
        a.vint3 = vint3;
        a.vint4 = vint4;
        a.hint = hint;
        // Ample work space for these small molecules; the last test lowers it to reach the memory
        // check.
        a.nmem = 1000000;
    }
};

class GetInt : public intctest::IntcTest {
protected:
    void SetUp() override
    {
        IntcTest::SetUp();
        // GetINT keeps state outside its arguments. Without this reset, the state of one test
        // would reach the next and the results would depend on the order of the tests.
        zam::getint_state() = {};
    }
};

// B (3N x nic) of the coordinates in s.c.ut at the molecule's geometry.
std::vector<double> bmat(Step& s, std::int64_t nic)
{
    const std::int64_t n3 = 3 * s.m.natoms();
    // Ones in the mask switch each primitive on, whatever primwt holds, and torref is a copy, so
    // calling this before or after GetINT leaves the Step as it was.
    std::vector<double> b(at(n3 * nic)), mask(at(s.prims.size()), 1.0), torref(s.c.torref), pv(at(s.prims.size()));
    int err = 0;
    zam::MakeBMAT(s.m.natoms(), s.m.xyz, s.prims, mask, torref, true, true, 0, 1.0, 0, nic, s.c.ut, b, pv, err);
    return b;
}

TEST_F(GetInt, GradientAndDefaultHessianOfTheFirstCycle)
{
    Step s;
    s.make(intctest::h2o2());
    const std::int64_t nic = s.a.nic, np = s.prims.size(), n3 = 12;
    // At this print level the gradient heading appears in the output, and the count at the end of
    // the test relies on it.
    s.a.iprnt = 3;
    ASSERT_EQ(zam::GetINT(s.a), 0);
    EXPECT_EQ(s.a.nic, 6);
    EXPECT_EQ(s.a.nactive, 6);
    // The flag was not set here, and the call leaves it at 0, the value with which a later test
    // hands in its own Cartesian Hessian.
    EXPECT_EQ(s.a.ihess, 0);
    // B g = gc projected on the coordinates: B^t (B g - gc) = 0.
    const std::vector<double> b = bmat(s, nic);
    // Six columns cannot reproduce an arbitrary gradient of twelve components, so B g - gc itself
    // need not vanish. Its product with each column must, which is the least-squares condition on
    // g.
    for (std::int64_t k = 0; k < nic; ++k) {
        double r = 0.0;
        for (std::int64_t x = 0; x < n3; ++x) {
            double bg = 0.0;
            for (std::int64_t l = 0; l < nic; ++l)
                bg += b[at(l * n3 + x)] * s.vint2[at(l)];
            r += b[at(k * n3 + x)] * (bg - s.gc[at(x)]);
        }
        EXPECT_NEAR(r, 0.0, 1e-8);
    }
    // The model Hessian of the primitives carried into the coordinates.
    std::vector<std::string> names(s.m.names);
    std::vector<std::int32_t> ian(4);
    zam::GetAtNo(4, names, ian);
    std::vector<double> f(at(np)), expect(at(nic * nic));
    zam::DefHESI(nic, 0, s.prims, s.m.xyz, ian, f, s.c.ut, expect);
    for (std::size_t e = 0; e < expect.size(); ++e)
        EXPECT_NEAR(s.hint[e], expect[e], 1e-14);
    EXPECT_EQ(count(take_output(), "Iterative generation of Internal Gradient"), 1);
}

TEST_F(GetInt, TransformedCartesianHessian)
{
    Step s;
    s.make(intctest::h2o2());
    const std::int64_t nic = s.a.nic, n3 = 12;
    const std::vector<double> b = bmat(s, nic);
    std::vector<double> k(at(nic * nic));
    // A symmetric target that is easy to recognise: the diagonal runs from 0.40 to 0.65 in steps
    // of 0.05 and everything off it is 0.02.
    for (std::int64_t i = 0; i < nic; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            k[at(i * nic + j)] = k[at(j * nic + i)] = i == j ? 0.4 + 0.05 * static_cast<double>(i) : 0.02;
    // Builds B k B^t with no term for the change of B with geometry, although gc is not zero. The
    // transformation must therefore give back k itself.
    for (std::int64_t x = 0; x < n3; ++x)
        for (std::int64_t y = 0; y < n3; ++y)
            for (std::int64_t i = 0; i < nic; ++i)
                for (std::int64_t j = 0; j < nic; ++j)
                    s.hcart[at(y * n3 + x)] += b[at(i * n3 + x)] * k[at(j * nic + i)] * b[at(j * n3 + y)];
    s.a.ihess = 0;
    ASSERT_EQ(zam::GetINT(s.a), 0);
    for (std::size_t e = 0; e < k.size(); ++e)
        EXPECT_NEAR(s.hint[e], k[e], 1e-8);
    EXPECT_EQ(zam::getint_state().thr, 1.0e-9);
}

TEST_F(GetInt, OneConstraintMakesASecondPassAndAConstrainedCoordinate)
{
    Step s;
    s.make(intctest::h2o2(), 1);
    // The constraint has been matched to primitive 1, counted from 1. The checks below look for
    // the same primitive at index 0.
    ASSERT_EQ(s.ipcon[0], 1);
    const std::int64_t np = s.prims.size();
    s.a.iprnt = 3;
    ASSERT_EQ(zam::GetINT(s.a), 0);
    EXPECT_EQ(s.a.kstb, 1);
    EXPECT_EQ(s.a.nactive, s.a.nic - 1);
    // The last coordinate is the O-O stretch itself.
    const std::int64_t last = s.a.nic - 1;
    // The overall sign of a coordinate vector is free, so magnitudes are compared: 1 on the
    // stretch and 0 on the other primitives.
    for (std::int64_t i = 0; i < np; ++i)
        EXPECT_NEAR(std::fabs(s.c.ut[at(last * np + i)]), i == 0 ? 1.0 : 0.0, 1e-10);
    EXPECT_NEAR(std::fabs(s.vint1[at(last)]), 2.74, 1e-12);
    // One heading is printed per pass: two with the constraint, against one in the unconstrained
    // first test.
    EXPECT_EQ(count(take_output(), "Iterative generation of Internal Gradient"), 2);
    // The weight was 0 when make filled the array, so the call itself has set it.
    EXPECT_EQ(s.primwt[0], 1.0);
}

TEST_F(GetInt, SparseModeMatchesTheDenseGradientAndBuildsTheDefaultHessian)
{
    // A gradient the coordinates can carry: the sparse second
    // transformation solves over the Cartesians.
    Step dense;
    dense.make(intctest::h2o2());
    const std::int64_t nic = dense.a.nic, n3 = 12;
    const std::vector<double> b = bmat(dense, nic);
    std::fill(dense.gc.begin(), dense.gc.end(), 0.0);
    // Sums the columns with weights -0.02, -0.01, 0, 0.01, 0.02 and 0.03. The gradient then lies
    // wholly in the space of B, and both modes have the same exact answer.
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int64_t x = 0; x < n3; ++x)
            dense.gc[at(x)] += b[at(k * n3 + x)] * (0.01 * static_cast<double>(k) - 0.02);
    ASSERT_EQ(zam::GetINT(dense.a), 0);
    Step s;
    s.make(intctest::h2o2());
    s.gc = dense.gc;
    // The view is set again after the assignment, so it is right even if the vector had taken new
    // storage.
    s.a.gc = s.gc;
    const std::int64_t np = s.prims.size();
    // This object has to outlive the GetINT call, because the arguments receive just a view of it.
    const intctest::SparseForm form(s.c.ut, np, nic);
    s.a.sparse = form.view();
    s.a.iregen = -1;
    ASSERT_EQ(zam::GetINT(s.a), 0);
    for (std::int64_t k = 0; k < nic; ++k) {
        // The gradient gets a looser limit than the values because it comes out of an iterative
        // solve, and the two modes solve different systems.
        EXPECT_NEAR(s.vint2[at(k)], dense.vint2[at(k)], 1e-7);
        EXPECT_NEAR(s.vint1[at(k)], dense.vint1[at(k)], 1e-12);
    }
    for (std::size_t e = 0; e < s.hint.size(); ++e)
        EXPECT_NEAR(s.hint[e], dense.hint[e], 1e-12);
    // hint starts as zeros, so two untouched Hessians would also agree; this shows that one was
    // really built.
    EXPECT_GT(s.hint[0], 0.0);
}

TEST_F(GetInt, PrimitiveMapCarriesTheOldHessian)
{
    // old primitives a b c, new list a c d: b dropped, d new.
    const std::vector<std::int32_t> ipmap{0, -1, 0, 1};
    // gp0 and dp carry a fourth slot, as the map has four entries, one for each of a, b, c and d.
    std::vector<double> gp0{1, 2, 3, 0}, dp{4, 5, 6, 0}, gp{7, 8, 9};
    std::vector<double> h{11, 12, 13, 12, 22, 23, 13, 23, 33};
    zam::MapPRIM(3, 3, 0, ipmap, gp0, dp, h, gp);
    EXPECT_EQ(std::vector<double>(gp0.begin(), gp0.begin() + 3), (std::vector<double>{1, 3, 0}));
    EXPECT_EQ(std::vector<double>(dp.begin(), dp.begin() + 3), (std::vector<double>{4, 6, 0}));
    // Unlike gp0 and dp, gp does not close the gap left by b: its first two values stay in place
    // and the slot of d is cleared.
    EXPECT_EQ(gp, (std::vector<double>{7, 8, 0}));
    // Rows and columns 1 and 3 of the old matrix move together, giving 11, 13 and 33. The new
    // primitive gets 0.2 on the diagonal and no coupling.
    EXPECT_EQ(h, (std::vector<double>{11, 13, 0, 13, 33, 0, 0, 0, 0.2}));
}

TEST_F(GetInt, TooLittleWorkEndsInItsLabelledCheck)
{
    Step s;
    s.make(intctest::h2o2());
    const std::int64_t n3 = 12, ncur = 6;
    s.a.nmem = n3 * ncur + 2 * s.prims.size(); // the entry estimate, not the gradient's scratch
    EXPECT_OPT_EXIT(zam::GetINT(s.a), 9, "Insufficient Scratch Memory");
}

} // namespace
