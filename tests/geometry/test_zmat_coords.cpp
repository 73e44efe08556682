// Z-matrix optimization coordinates: the square B-matrix against finite
// differences of the Z-matrix placement, the variables' gradient and
// Hessian against finite differences of a model energy (tied slots summed,
// negated ties, constants, a dummy centre), the default Hessian, the way
// back to the Z-matrix, and the failures.
#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/lusolve.hpp"
#include "geometry/optimizer/optintc.hpp"
#include "geometry/optimizer/zmatcoords.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zam::ZMatrix;

class ZMatCoords : public intctest::IntcTest {
protected:
    // The stream is a temporary that closes at once, so ChkZMAT sees the complete file. ChkZMAT
    // must run before RdZMAT because it supplies the number of centres nz.
    ZMatrix read(const std::string& text)
    {
        std::ofstream("job.zmat") << text;
        std::int64_t nz = 0;
        int istat = 0;
        zam::ChkZMAT(nz, istat);
        ZMatrix z;
        zam::RdZMAT(nz, z);
        return z;
    }
};

// Hydrogen peroxide with a dummy centre on the O-O bond and a methyl-like
// tail: ties plain and negated, a constant angle, all three kinds of slot.
const char* const tied_zmat = "$zmatrix\no1\no2 o1 roo\nx3 o1 rox o2 90.0\nh4 o1 roh o2 aooh x3 d1\n"
                              "h5 o2 roh o1 aooh h4 tor\nh6 h5 1.0 o2 aooh o1 -d1\n\nroo 1.45\nrox 1.0\nroh 0.97\n"
                              "aooh 100.0\nd1 30.0\ntor 115.0\n$end\n";

// Model energy over the real atoms: sum over pairs of 0.5 k (r - d)^2 with
// k and d depending on the pair, so that no symmetry hides a wrong term.
struct Model {
    // Sums each pair once with j below i. The energy depends on distances alone, so it is the same
    // in any orientation of the molecule.
    double energy(const std::vector<double>& x, std::int64_t n) const
    {
        double e = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < i; ++j) {
                const double r = dist(x, i, j);
                e += 0.5 * k(i, j) * std::pow(r - d(i, j), 2);
            }
        return e;
    }
    // The derivative along the pair is k (r - d), and u is the unit vector from j to i. The two
    // atoms get opposite contributions, so the total gradient sums to zero.
    std::vector<double> gradient(const std::vector<double>& x, std::int64_t n) const
    {
        std::vector<double> g(static_cast<std::size_t>(3 * n), 0.0);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < i; ++j) {
                const double r = dist(x, i, j);
                for (int q = 0; q < 3; ++q) {
                    const double u = (x[at(3 * i + q)] - x[at(3 * j + q)]) / r;
                    g[at(3 * i + q)] += k(i, j) * (r - d(i, j)) * u;
                    g[at(3 * j + q)] -= k(i, j) * (r - d(i, j)) * u;
                }
            }
        return g;
    }
    // Returns the full 3n by 3n matrix, both triangles filled. It is the second derivative in
    // closed form, so no finite-difference error enters the values handed to GetZINT.
    std::vector<double> hessian(const std::vector<double>& x, std::int64_t n) const
    {
        const std::int64_t n3 = 3 * n;
        std::vector<double> h(static_cast<std::size_t>(n3 * n3), 0.0);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < i; ++j) {
                const double r = dist(x, i, j);
                double u[3];
                for (int q = 0; q < 3; ++q)
                    u[q] = (x[at(3 * i + q)] - x[at(3 * j + q)]) / r;
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) {
                        // Along the bond the curvature is k; across it, it is k (r - d) / r, which
                        // vanishes only for an unstrained pair. The comparison p == q counts as 1
                        // or 0 and supplies the unit matrix.
                        const double b = k(i, j) * (u[p] * u[q] + (r - d(i, j)) / r * ((p == q) - u[p] * u[q]));
                        h[at((3 * i + q) * n3 + 3 * i + p)] += b;
                        h[at((3 * j + q) * n3 + 3 * j + p)] += b;
                        // The mixed blocks carry the opposite sign to the diagonal ones, so
                        // shifting all atoms together costs no energy.
                        h[at((3 * j + q) * n3 + 3 * i + p)] -= b;
                        h[at((3 * i + q) * n3 + 3 * j + p)] -= b;
                    }
            }
        return h;
    }
    static std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }
    // The formula is not symmetric in i and j, so the callers keep to i above j. Counting from 0,
    // the pair (1, 0) has k = 0.4 and d = 2.2, the pair (2, 1) has k = 0.7 and d = 2.2.
    static double k(std::int64_t i, std::int64_t j) { return 0.3 + 0.1 * static_cast<double>(i + 2 * j); }
    static double d(std::int64_t i, std::int64_t j) { return 2.0 + 0.2 * static_cast<double>(i - j); }
    static double dist(const std::vector<double>& x, std::int64_t i, std::int64_t j)
    {
        double s = 0.0;
        for (int q = 0; q < 3; ++q)
            s += std::pow(x[at(3 * i + q)] - x[at(3 * j + q)], 2);
        return std::sqrt(s);
    }
};

// Cartesians of the real centres from slot values (bohr/radians).
std::vector<double> real_cartesians(const ZMatrix& z, const std::vector<double>& zval)
{
    // Unpacks the slots into the nz by 3 table, stored column by column, that ZtoCART expects.
    // Entries without a slot, such as the angle of centre 2, stay zero.
    std::vector<double> geo(static_cast<std::size_t>(3 * z.nz), 0.0);
    for (std::int64_t k = 1; k <= static_cast<std::int64_t>(zval.size()); ++k) {
        const zam::ZSlot s = zam::zslot(z.nz, k);
        // With six centres slot 6 is the angle of centre 3, column 2, and lands at (2 - 1) * 6 + 3
        // - 1 = 8.
        geo[static_cast<std::size_t>((s.column - 1) * z.nz + s.centre - 1)] = zval[static_cast<std::size_t>(k - 1)];
    }
    std::vector<double> xc(static_cast<std::size_t>(3 * z.nz));
    EXPECT_EQ(zam::ZtoCART(z.nz, geo, z.zconn, xc), 0);
    std::vector<std::string> names(z.zsymb);
    // Input and output are the same array, so the real centres move to the front. The length stays
    // 3 nz: for six centres with one dummy the first 15 of the 18 numbers count, and callers must
    // pass the number of real atoms along.
    zam::RmDUMMY(z.nz, z.zsymb, xc, names, xc);
    return xc;
}

// Slot values after applying the ties to a set of variables.
std::vector<double> slots_from(const ZMatrix& z, std::vector<double> zval, const std::vector<double>& zvar)
{
    // BackToZ fills both the slot values and a table in Angstrom and degrees. Only the slots are
    // wanted, so geo is a throwaway copy; zval comes in by value because the constants in it have
    // to be kept while the caller's vector stays unchanged.
    std::vector<double> geo(z.zgeo);
    zam::BackToZ(z.nz, z.ndeg(), z.nzvar, z.ztie, zvar, zval, geo);
    return zval;
}

// Holds what one GetZINT call returns: Cartesians of all centres including dummies, slot values,
// and the variables with their gradient and Hessian. A status of 0 means success and -1 failure.
struct Step {
    std::vector<double> xc, zval, zvar, zgrad, zhess;
    int status = 0;
};

// The number of real atoms follows from the length of gc, so even a zero gradient must have three
// entries per real atom. With ihess -1 the default Hessian is made, with 0 hcart is transformed;
// the calls with -1 and 2 pass an empty hcart.
Step getzint(const ZMatrix& z, int ihess, const std::vector<double>& gc, const std::vector<double>& hcart,
             const std::vector<double>& rotm)
{
    Step s;
    const std::int64_t nz = z.nz, ndeg = z.ndeg();
    s.xc.assign(static_cast<std::size_t>(3 * nz), 0.0);
    s.zval.assign(static_cast<std::size_t>(ndeg), 0.0);
    s.zvar.assign(static_cast<std::size_t>(z.nzvar), 0.0);
    // The value -7 marks entries GetZINT has not written, so a result left untouched cannot be
    // mistaken for a computed zero.
    s.zgrad.assign(static_cast<std::size_t>(z.nzvar), -7.0);
    s.zhess.assign(static_cast<std::size_t>(z.nzvar * z.nzvar), -7.0);
    std::vector<std::string> names(static_cast<std::size_t>(nz));
    zam::atomsyms(nz, z.zsymb, names);
    std::vector<double> geo(z.zgeo);
    const std::int64_t nreal = static_cast<std::int64_t>(gc.size()) / 3;
    s.status = zam::GetZINT(nz, nreal, ndeg, z.nzvar, 0, ihess, names, geo, z.zconn, z.ztie, 1, gc, hcart, rotm, s.xc,
                            s.zval, s.zvar, s.zgrad, s.zhess, 100000);
    return s;
}

// A rotation about the z axis: 0.6 and 0.8 squared add up to 1, so lengths and angles are kept
// while the x and y components mix.
const std::vector<double> turn{0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0};

TEST_F(ZMatCoords, WaterVariablesAndDefaultHessian)
{
    const ZMatrix z = read("$zmatrix\no\nh 1 roh\nh 1 roh 2 ahoh\n\nroh 0.96\nahoh 104.5\n$end\n");
    const Step s = getzint(z, -1, std::vector<double>(9, 0.0), {}, turn);
    ASSERT_EQ(s.status, 0);
    // The variables are in bohr and radians: 0.96 Angstrom is 1.814137 bohr and 104.5 degrees are
    // 1.823869 radians.
    EXPECT_NEAR(s.zvar[0], 1.814137, 5e-7);
    EXPECT_NEAR(s.zvar[1], 1.823869, 5e-7);
    // The bond variable gets 0.5 and the angle 0.2. Two bonds share roh, yet its entry stays 0.5,
    // so the default is given per variable and not summed over the tied slots.
    EXPECT_EQ(s.zhess, (std::vector<double>{0.5, 0.0, 0.0, 0.2}));
    EXPECT_EQ(s.zgrad, (std::vector<double>{0.0, 0.0}));
}

TEST_F(ZMatCoords, BMatrixColumnsAreTheSlotGradients)
{
    const ZMatrix z = read(tied_zmat);
    const std::int64_t nz = z.nz, n3 = 3 * nz, ndeg = z.ndeg();
    std::vector<double> geo(z.zgeo), zval(static_cast<std::size_t>(ndeg));
    // Lengths go to bohr and angles to radians before the placement. The table is stored by
    // columns: bonds first, then angles from nz on, then torsions from 2 nz on.
    for (std::int64_t i = 0; i < nz; ++i) {
        geo[static_cast<std::size_t>(i)] *= zam::unitcon().angs;
        geo[static_cast<std::size_t>(nz + i)] *= intctest::deg;
        geo[static_cast<std::size_t>(2 * nz + i)] *= intctest::deg;
    }
    zam::ZPACK(nz, geo, zval);
    std::vector<double> xc(static_cast<std::size_t>(n3)), bz(static_cast<std::size_t>(n3 * n3));
    ASSERT_EQ(zam::ZtoCART(nz, geo, z.zconn, xc), 0);
    zam::MakeBMATZ(nz, xc, z.zconn, 0, bz);
    // Moving slot k alone moves the placement by dX; the slot gradients
    // (columns of BZ) must see exactly that slot change: BZ^t dX/dq_k = e_k.
    const double h = 1e-5;
    // The loop counts from 0 while zslot numbers the slots from 1, hence k + 1.
    for (std::int64_t k = 0; k < ndeg; ++k) {
        std::vector<double> xp(static_cast<std::size_t>(n3)), xm(static_cast<std::size_t>(n3));
        std::vector<double> gp(geo), gm(geo);
        const zam::ZSlot s = zam::zslot(nz, k + 1);
        gp[static_cast<std::size_t>((s.column - 1) * nz + s.centre - 1)] += h;
        gm[static_cast<std::size_t>((s.column - 1) * nz + s.centre - 1)] -= h;
        zam::ZtoCART(nz, gp, z.zconn, xp);
        zam::ZtoCART(nz, gm, z.zconn, xm);
        // Six centres give 12 slots but 18 Cartesians. Only the first 12 columns of the square
        // matrix belong to slots, so only those are compared.
        for (std::int64_t j = 0; j < ndeg; ++j) {
            // The error of a central difference goes with the square of h, about 1e-10 here, well
            // below the tolerance of 1e-8.
            double dq = 0.0;
            for (std::int64_t a = 0; a < n3; ++a)
                dq += bz[static_cast<std::size_t>(j * n3 + a)] * (xp[static_cast<std::size_t>(a)] - xm[static_cast<std::size_t>(a)]) / (2 * h);
            EXPECT_NEAR(dq, j == k ? 1.0 : 0.0, 1e-8) << "slot " << j + 1 << " moved " << k + 1;
        }
    }
}

TEST_F(ZMatCoords, GradientAndHessianOfTheVariablesMatchFiniteDifferences)
{
    const ZMatrix z = read(tied_zmat);
    // Twelve slots reduce to six variables: roh fills two bonds, aooh three angles, d1 two
    // torsions with opposite signs, and two slots are constants.
    ASSERT_EQ(z.nzvar, 6);
    // Geometry of the step in the standard orientation, then the model's
    // Cartesian gradient and Hessian there.
    Step first = getzint(z, 2, std::vector<double>(15, 0.0), {}, turn);
    // The first pass runs with a zero gradient because only its geometry is needed; the model can
    // be differentiated only once these Cartesians are known.
    ASSERT_EQ(first.status, 0);
    std::vector<std::string> names(z.zsymb);
    std::vector<double> real(first.xc);
    // The model has no dummy centre, so x3 must be taken out before the derivatives are formed;
    // five atoms remain.
    ASSERT_EQ(zam::RmDUMMY(z.nz, z.zsymb, first.xc, names, real), 5);
    const Model model;
    const Step s = getzint(z, 0, model.gradient(real, 5), model.hessian(real, 5), turn);
    ASSERT_EQ(s.status, 0);
    // The variables must not depend on the gradient handed in. Exact equality ensures that the
    // model derivatives belong to the geometry of the second call.
    EXPECT_EQ(s.zvar, first.zvar);

    // Follows the whole path from variables through ties and placement to the energy. The
    // placement has its own orientation, which does no harm because the energy sees only
    // distances.
    const auto energy_of = [&](const std::vector<double>& zvar) {
        return model.energy(real_cartesians(z, slots_from(z, s.zval, zvar)), 5);
    };
    const auto gradient_of = [&](const std::vector<double>& zvar) {
        std::vector<double> g(zvar.size());
        const double h = 1e-4;
        for (std::size_t m = 0; m < zvar.size(); ++m) {
            std::vector<double> p(zvar), q(zvar);
            p[m] += h;
            q[m] -= h;
            g[m] = (energy_of(p) - energy_of(q)) / (2 * h);
        }
        return g;
    };
    // A tied variable moves all its slots at once in the numerical derivative, so the analytic one
    // agrees only if the slot gradients are summed, with a minus sign for -d1.
    const std::vector<double> g = gradient_of(s.zvar);
    for (std::size_t m = 0; m < g.size(); ++m)
        EXPECT_NEAR(s.zgrad[m], g[m], 5e-8) << "variable " << m + 1;
    // The step is ten times that of the inner gradient, because the rounding noise of the gradient
    // is divided by h once more. The gradient is not zero here, so the Hessian also needs the
    // curvature of the internal coordinates.
    const double h = 1e-3;
    for (std::size_t m = 0; m < g.size(); ++m) {
        std::vector<double> p(s.zvar), q(s.zvar);
        p[m] += h;
        q[m] -= h;
        const std::vector<double> gp = gradient_of(p), gq = gradient_of(q);
        // The tolerance grows with the element: the quotient is divided by h and not by 2h, so an
        // element of 5 is allowed 2e-5 + 2e-5 = 4e-5.
        for (std::size_t l = 0; l < g.size(); ++l)
            EXPECT_NEAR(s.zhess[l * g.size() + m], (gp[l] - gq[l]) / (2 * h), 2e-5 + 2e-6 * std::fabs(gp[l] - gq[l]) / h) << l + 1 << "," << m + 1;
    }
}

TEST_F(ZMatCoords, BackToZKeepsConstantsAndSignsAndReproducesTheStep)
{
    ZMatrix z = read(tied_zmat);
    const Step s = getzint(z, 2, std::vector<double>(15, 0.0), {}, turn);
    std::vector<double> zvar(s.zvar), zval(s.zval), geo(z.zgeo);
    // Variables are numbered by the first slot that uses them: roo, rox, roh, aooh, d1, tor. The
    // index 4 is therefore the fifth, in radians.
    zvar[4] = 40.0 * intctest::deg; // d1
    zam::BackToZ(z.nz, z.ndeg(), z.nzvar, z.ztie, zvar, zval, geo);
    // Torsions start at 2 nz, so centre 4 is at + 3 and centre 6 at + 5. Both come from d1, the
    // second through its negated tie.
    EXPECT_NEAR(geo[static_cast<std::size_t>(2 * z.nz + 3)], 40.0, 1e-12);
    EXPECT_NEAR(geo[static_cast<std::size_t>(2 * z.nz + 5)], -40.0, 1e-12);
    EXPECT_NEAR(geo[static_cast<std::size_t>(z.nz + 2)], 90.0, 1e-12);
    EXPECT_NEAR(geo[static_cast<std::size_t>(5)], 1.0, 1e-12); // constant bond of h6
    // BackToZ returns Angstrom and degrees, the units GetZINT expects in geo, so the result can be
    // fed straight back in; the variables must survive the round trip.
    z.zgeo = geo;
    const Step again = getzint(z, 2, std::vector<double>(15, 0.0), {}, turn);
    for (std::size_t m = 0; m < zvar.size(); ++m)
        EXPECT_NEAR(again.zvar[m], zvar[m], 1e-12);
}

TEST_F(ZMatCoords, AStepWithinTheLastDigitTheFileKeepsDoesNotMove)
{
    // The next cycle's geometry is the Z-matrix read back from <job>.zmat:
    // values in F12.6 read as words of eight characters, so a bond keeps six
    // decimals and an angle of 100 degrees or more only four.
    ZMatrix z = read(tied_zmat);
    const std::vector<double> start(z.zgeo);
    // Both indices point to the first slot that uses the parameter, which is the one whose value
    // goes into the file; aooh is also used by centres 5 and 6.
    const std::size_t roo = 1, aooh = static_cast<std::size_t>(z.nz + 3); // bond of centre 2, angle of centre 4
    auto reread = [&](const std::vector<double>& geo) {
        z.zgeo = geo;
        zam::WrZMAT(z, false);
        std::int64_t nz = 0;
        int istat = 0;
        zam::ChkZMAT(nz, istat);
        ZMatrix back;
        zam::RdZMAT(nz, back);
        // Puts the starting geometry back so that z can be used again; the geometry from the file
        // is returned separately.
        z.zgeo = start;
        return back.zgeo;
    };
    std::vector<double> geo(start);
    geo[roo] += 2.0e-6;
    // The angle is written as 100.000020, of which eight characters are 100.0000, so the change is
    // lost. The bond is written as 1.450002 and keeps its change.
    geo[aooh] += 2.0e-5;
    const std::vector<double> back = reread(geo);
    EXPECT_NEAR(back[roo], start[roo] + 2.0e-6, 1.0e-12);
    EXPECT_NEAR(back[aooh], start[aooh], 1.0e-12);

    struct Case {
        double bond;  // angstrom added to roo
        double angle; // degrees added to aooh
        bool moves;
    };
    // A change of one unit in the last digit kept, 1e-6 for the bond or 1e-4 for the angle, still
    // counts as no move. Three units, 3e-6 or 3e-4, do count.
    for (const Case& c : {Case{1.0e-6, 5.0e-5, false}, Case{-4.0e-7, -1.0e-4, false}, Case{3.0e-6, 0.0, true},
                          Case{0.0, 3.0e-4, true}}) {
        std::vector<double> step(start);
        step[roo] += c.bond;
        step[aooh] += c.angle;
        EXPECT_EQ(zam::zmat_written_moves(start, step), c.moves) << c.bond << " " << c.angle;
    }
}

TEST_F(ZMatCoords, FailuresReturnAndLeaveTheGradient)
{
    // A linear three-centre Z-matrix: its B-matrix is singular.
    const ZMatrix linear = read("$zmatrix\no\nc 1 1.2\no 2 1.2 1 180.0\n$end\n");
    const Step s = getzint(linear, -1, std::vector<double>(9, 0.0), {}, turn);
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.zgrad, std::vector<double>(linear.nzvar, -7.0));
    // The failure is printed and returned, so the run goes on and the caller decides what happens
    // next.
    EXPECT_NE(take_output().find("  ***ERROR*** Problems Inverting B-Matrix in <GetZINT>"), std::string::npos);
    // Two centres leave a single slot, the bond; GetZINT turns this case down with the same
    // status.
    const ZMatrix diatomic = read("$zmatrix\nh\nh 1 r\n\nr 0.74\n$end\n");
    EXPECT_EQ(getzint(diatomic, -1, std::vector<double>(6, 0.0), {}, turn).status, -1);
    // This failure ends the process instead of returning a status, so the call runs in a child.
    // One vector can stand for several arguments because nothing reads them afterwards.
    EXPECT_OPT_EXIT(
        {
            int ihess = 0;
            std::vector<double> v(100);
            std::vector<std::string> names(3);
            std::vector<double> geo(linear.zgeo);
            zam::GetZINT(3, 3, 3, linear.nzvar, 0, ihess, names, geo, linear.zconn, linear.ztie, 0, v, v, turn, v, v,
                         v, v, v, 36 * 9 + 17);
        },
        9, "GetZINT");
}

} // namespace
