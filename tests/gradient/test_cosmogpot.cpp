// The potential part of the COSMO gradient against differences of
// sum_k q_k tr(D V_k) with D and q fixed and every segment moving with its
// atom; the segment integrals against the point-charge potential of the
// one-electron driver, and the saved file against the "direct" ones.
#include "grad_fixture.hpp"

#include "common/test_scratch.hpp"
#include "cosmo/onel.hpp"
#include "gradient/cosmogpot.hpp"
#include "integrals/oneel/boys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace gradtest;

class CosmoGpot : public GradTest {};

struct Segments {
    std::vector<double> xyz;
    std::vector<std::int32_t> owner;
    std::vector<double> q;
};

// Segments about the atoms of the basis: two per atom, off every centre.
Segments segments_about(const onetest::Tables& t)
{
    Segments s;
    for (std::int64_t a = 1; a <= t.na; ++a) {
        const auto x = t.nuc.xyz(a);
        for (int k = 0; k < 2; ++k) {
            const double sign = k == 0 ? 1.0 : -1.0;
            s.xyz.insert(s.xyz.end(), {x[0] + sign * 1.9, x[1] + 0.7 * sign, x[2] - 1.1});
            s.owner.push_back(std::int32_t(a));
            s.q.push_back(0.05 * double(a) - 0.08 * k + 0.01);
        }
    }
    return s;
}

double packed_trace(const std::vector<double>& d, const std::vector<double>& v, std::int64_t ncf)
{
    double e = 0.0;
    std::size_t k = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j, ++k)
            e += (i == j ? 1.0 : 2.0) * d[k] * v[k];
    return e;
}

TEST_F(CosmoGpot, IsTheForceOfTheChargesOnTheElectrons)
{
    for (const Basis& basis : {contracted(), all_types()}) {
        const auto t = onetest::build_tables(basis);
        const std::int64_t ntri = t.ncf * (t.ncf + 1) / 2;
        std::vector<double> D(static_cast<std::size_t>(ntri));
        for (std::int64_t k = 0; k < ntri; ++k)
            D[std::size_t(k)] = 0.3 * std::sin(1.3 * double(k) + 0.2);
        Segments s = segments_about(t);
        const auto nps = std::int64_t(s.q.size());

        std::vector<double> F(3 * std::size_t(t.na), 0.0);
        zam::cosmo_gpot(D, F, s.q, s.xyz, t.inx, t.basdat, s.owner, nps, t.ncs);
        // Nothing moves the molecule as a whole.
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (std::int64_t a = 0; a < t.na; ++a)
                sum += F[std::size_t(3 * a + c)];
            EXPECT_NEAR(sum, 0.0, 1e-11);
        }

        // The energy of the charges with the electrons is -sum q tr(D V).
        zam::setrval("ithr", 0.0);
        const auto energy = [&] {
            std::vector<double> V(static_cast<std::size_t>(ntri));
            double e = 0.0;
            for (std::int64_t k = 1; k <= nps; ++k) {
                zam::cosmo_inton(k, V, t.inx, t.basdat, s.xyz, t.ncs);
                e -= s.q[std::size_t(k - 1)] * packed_trace(D, V, t.ncf);
            }
            return std::vector<double>{e};
        };
        std::vector<double> numeric;
        for (std::int64_t atom = 1; atom <= t.na; ++atom)
            for (int c = 0; c < 3; ++c) {
                Mover m{[&](double delta) {
                    for (std::int64_t sh = 1; sh <= t.ncs; ++sh)
                        if (t.inx.get(sh, 2) == atom)
                            move_shell(t, sh, c, delta);
                    for (std::size_t k = 0; k < s.owner.size(); ++k)
                        if (s.owner[k] == atom)
                            s.xyz[3 * k + std::size_t(c)] += delta;
                }};
                numeric.push_back(-richardson(std::ref(m), energy)[0]);
            }
        expect_close(F, numeric, 1e-8, "COSMO potential force");
        zam::setrval("ithr", 1.0e-10);
    }
}

TEST_F(CosmoGpot, ZeroChargeOrNoSegmentAddsNothing)
{
    const auto t = onetest::build_tables(contracted());
    const std::int64_t ntri = t.ncf * (t.ncf + 1) / 2;
    std::vector<double> D(static_cast<std::size_t>(ntri), 0.2);
    Segments s = segments_about(t);
    std::fill(s.q.begin(), s.q.end(), 0.0);
    zam::derivrun().thr1 = 1.0e-11;
    std::vector<double> F(3 * std::size_t(t.na), 0.0);
    zam::cosmo_gpot(D, F, s.q, s.xyz, t.inx, t.basdat, s.owner, std::int64_t(s.q.size()), t.ncs);
    zam::cosmo_gpot(D, F, s.q, s.xyz, t.inx, t.basdat, s.owner, 0, t.ncs);
    for (double f : F)
        EXPECT_EQ(f, 0.0);
}

// V_k is the attraction integral of a unit charge at the segment: the
// driver's potential of a nucleus put there, with the opposite sign.
TEST_F(CosmoGpot, SegmentIntegralsArePointChargePotentials)
{
    Basis basis = contracted();
    const std::array<double, 3> point{0.6, -1.4, 2.2};
    basis.atoms.push_back({1.0, point});
    const auto t = onetest::build_tables(basis);
    const std::int64_t ntri = t.ncf * (t.ncf + 1) / 2;
    std::vector<double> V(static_cast<std::size_t>(ntri)), W(V.size());
    const std::vector<double> cosurf{9.0, 9.0, 9.0, point[0], point[1], point[2]};
    zam::cosmo_inton(2, V, t.inx, t.basdat, cosurf, t.ncs);
    zam::inton(zam::kind_nucpot, t.na, W, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
    for (std::size_t k = 0; k < V.size(); ++k)
        EXPECT_NEAR(V[k], W[k], 1e-14 * std::max(1.0, std::fabs(W[k]))) << k;

    // The saved file and the integrals computed on the spot give one
    // potential and one Hamiltonian term.
    const auto dir = zamtest::test_scratch_directory();
    std::vector<double> D(V.size());
    for (std::size_t k = 0; k < D.size(); ++k)
        D[k] = 0.1 * std::cos(0.9 * double(k));
    const std::vector<double> phin{0.3, -0.2};
    const std::vector<double> q{0.02, -0.05};
    std::vector<double> buffer(V.size());
    std::array<std::vector<double>, 2> phi, h0;
    for (int pass = 0; pass < 2; ++pass) {
        zam::setchval("c_onel", pass == 0 ? (dir / "onel").string() : std::string("direct"));
        zam::cosmo_surfrep(buffer, cosurf, t.inx, t.basdat, 2, t.ncs, t.ncf, ntri);
        phi[pass].assign(2, 0.0);
        h0[pass].assign(V.size(), 0.0);
        zam::cosmo_pot(D, t.inx, t.basdat, phin, phi[pass], cosurf, buffer, 2, t.ncf, t.ncs, ntri);
        zam::cosmo_h0(h0[pass], buffer, t.inx, t.basdat, cosurf, q, 0.7, 2, t.ncf, t.ncs, ntri);
    }
    EXPECT_NEAR(phi[1][1], phin[1] - packed_trace(D, V, t.ncf), 1e-13);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(phi[0][std::size_t(k)], phi[1][std::size_t(k)]);
    for (std::size_t k = 0; k < V.size(); ++k)
        EXPECT_EQ(h0[0][k], h0[1][k]);
    EXPECT_NEAR(h0[1][3], -0.7 * (0.02 * [&] {
                    std::vector<double> v0(V.size());
                    zam::cosmo_inton(1, v0, t.inx, t.basdat, cosurf, t.ncs);
                    return v0[3];
                }() - 0.05 * V[3]),
                1e-15);
}

} // namespace

namespace {

class CosmoIntonPrint : public gradtest::ReportTest {};

// At integral print level 1 each segment matrix is printed row by row, five
// values to a line, each row closed by a line of two blanks.
TEST_F(CosmoIntonPrint, MatrixAtPrintLevelOne)
{
    gradtest::Basis basis;
    basis.atoms = {{1.0, {0.0, 0.0, 0.0}}};
    basis.shells = {{1, 1, {1.0}, {{1.0}}}, {2, 1, {0.5}, {{1.0}}}, {1, 1, {0.2}, {{1.0}}}};
    const auto t = onetest::build_tables(basis);
    ASSERT_EQ(t.ncf, 5);
    zam::setival("iprn", 1);
    std::vector<double> V(15);
    const std::vector<double> cosurf{0.3, 0.4, 1.5};
    zam::cosmo_inton(1, V, t.inx, t.basdat, cosurf, t.ncs);
    zam::setival("iprn", 0);
    const std::vector<std::string> lines = report();
    const auto at = std::find(lines.begin(), lines.end(), " Matrix from cosmo_inton");
    ASSERT_NE(at, lines.end());
    const auto row = [&](std::size_t i) { return *(at + std::ptrdiff_t(i)); };
    EXPECT_EQ(row(1), "  " + zam::io::edit_f(V[0], 14, 9));
    EXPECT_EQ(row(2), "  ");
    // Row 5 holds five values on one line.
    std::string fifth = "  ";
    for (std::size_t k = 10; k < 15; ++k)
        fifth += zam::io::edit_f(V[k], 14, 9);
    EXPECT_EQ(row(9), fifth);
    EXPECT_EQ(row(10), "  ");
}

} // namespace
