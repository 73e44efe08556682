// The ECP term of the magnetic first-order matrices on a real basis set-up:
// against the ECP matrix itself, for a hydrogen that carries an s and a p
// primitive of the same exponent (so that the s function times (r - B) is
// the p function, up to its normalisation); pairs on one atom untouched;
// and the primitive screening at its limit.
#include "integrals/ecp/ecp_deriv.hpp"

#include "basis/shells.hpp"
#include "ecp_job_fixture.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/ecp/ecp_shells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double alpha = 0.8;

// def2-SVP with the hydrogen made one s and one p primitive of exponent alpha.
std::string library_text()
{
    std::string text = basis_test::slurp(zam::testing::library_directory() / "def2-svp.bas");
    const std::string head = "for       h   \n";
    const std::size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos);
    const std::size_t first = at + head.size();
    text.replace(first, text.find("for ", first) - first, "s                 .8       1.0\np                 .8       1.0\n");
    return text;
}

struct HydrogenIodide {
    std::unique_ptr<basis_test::BasisJob> job;
    std::int64_t na = 2, ncf = 0, ncs = 0, npsp = 0;
    zam::InxTable inx;
    zam::BasdatTable bas;
    zam::NucTable nuc;

    HydrogenIodide()
        : job(std::make_unique<basis_test::BasisJob>(
              "hi_nmr", std::vector<basis_test::Atom>{{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}},
              6000000))
    {
        zam::testing::molecule_params();
        zam::testing::read_basis(*job, "sp8", false, library_text());
        ncf = zam::igetival("ncf");
        ncs = zam::igetival("ncs");
        npsp = zam::igetival("npsp");
        inx = zam::published_inx();
        bas = zam::published_basdat();
        nuc = zam::nuctable(na);
        zam::rspthr().thr1 = 1e-14;
    }
};

std::size_t tri(std::int64_t r, std::int64_t c)
{
    return std::size_t(r * (r - 1) / 2 + c - 1);
}

TEST(EcpMagnetic, TermIsTheEcpMatrixOfTheKetTimesItsCrossProduct)
{
    const HydrogenIodide s;
    const std::int64_t ntri = s.ncf * (s.ncf + 1) / 2;
    std::vector<double> U(std::size_t(ntri), 0.0);
    zam::psp_mat_drv(s.na, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, 1e-16, U);
    std::vector<double> F(std::size_t(3 * ntri), 0.0);
    zam::psp_nmr_drv(s.na, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, ntri, F);
    // The hydrogen's functions: s, then p x, y, z.
    std::int64_t hs = 0, hp = 0;
    for (std::int64_t sh = 1; sh <= s.ncs; ++sh)
        if (s.inx.get(sh, 2) == 1)
            (s.inx.get(sh, 12) == 1 ? hs : hp) = s.inx.get(sh, 11) + 1;
    ASSERT_GT(hs, 0);
    ASSERT_GT(hp, 0);
    const auto I = s.nuc.xyz(2), H = s.nuc.xyz(1);
    double largest = 0.0;
    std::size_t compared = 0;
    for (std::int64_t mu = 1; mu <= s.ncf; ++mu) {
        if (mu == hs || (mu >= hp && mu < hp + 3))
            continue;
        // The function of the larger number is the bra: the iodine's (A =
        // I, B = H) or the hydrogen's s (A = H, B = I). (r - H)_d s =
        // p_d / (2 sqrt(alpha)): the p function carries the factor 2
        // sqrt(alpha) of its normalisation.
        const bool iodine_bra = mu > hs;
        const auto A = iodine_bra ? I : H, B = iodine_bra ? H : I;
        const std::array<double, 3> D{A[0] - B[0], A[1] - B[1], A[2] - B[2]};
        const std::array<double, 3> AxB{A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2],
                                        A[0] * B[1] - A[1] * B[0]};
        const auto U_of = [&](std::int64_t f, std::int64_t g) { return U[tri(std::max(f, g), std::min(f, g))]; };
        std::array<double, 3> J{};
        for (std::size_t d = 0; d < 3; ++d)
            J[d] = U_of(mu, hp + std::int64_t(d)) / (2.0 * std::sqrt(alpha));
        const double I0 = U_of(mu, hs);
        const std::array<double, 3> want{AxB[0] * I0 + D[1] * J[2] - D[2] * J[1],
                                         AxB[1] * I0 + D[2] * J[0] - D[0] * J[2],
                                         AxB[2] * I0 + D[0] * J[1] - D[1] * J[0]};
        const std::size_t at = iodine_bra ? tri(mu, hs) : tri(hs, mu);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(F[c * std::size_t(ntri) + at], want[c], 1e-12 * (1.0 + std::fabs(want[c])))
                << "function " << mu << " component " << c;
            largest = std::max(largest, std::fabs(want[c]));
        }
        ++compared;
    }
    EXPECT_EQ(compared, std::size_t(s.ncf - 4));
    EXPECT_GT(largest, 1e-6);
    // Pairs on one atom keep what they held.
    const auto on_h = [&](std::int64_t f) { return f == hs || (f >= hp && f < hp + 3); };
    for (std::int64_t mu = 1; mu <= s.ncf; ++mu)
        for (std::int64_t nu = 1; nu <= mu; ++nu) {
            if (on_h(mu) != on_h(nu))
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(F[c * std::size_t(ntri) + tri(mu, nu)], 0.0) << mu << "," << nu;
        }
}

// The sums' scratch for shells up to l raised by 1 and projectors up to 4.
struct Scratch {
    std::vector<double> pre, ya, yb, q, t, v;
    zam::PspScratch view;
    explicit Scratch(std::int32_t l)
    {
        const std::int32_t m = std::max(4, l + 1);
        view.dpre = 4 * m;
        pre.assign(std::size_t(std::pow(view.dpre + 1, 3)), 0.0);
        zam::Preomega(view.dpre, pre);
        const std::size_t nmax = 2 * std::size_t(l + 1) + 1, lab = std::size_t(l + 1 + 4) + 1;
        ya.assign(std::max(nmax * nmax, lab * lab), 0.0);
        yb.assign(lab * lab, 0.0);
        q.assign(nmax * lab * lab, 0.0);
        t.assign(std::size_t(std::pow(l + 2, 6)), 0.0);
        v.assign(t.size(), 0.0);
        view.pre = pre;
        view.sumar = zam::SumarScratch{ya, yb, q};
        view.T = t;
        view.V = v;
    }
};

// A pair whose screening exponent equals the limit is computed; just above
// it the pair adds nothing.
TEST(EcpMagnetic, PairExactlyAtTheScreeningLimitIsComputed)
{
    const HydrogenIodide s;
    const std::vector<zam::EcpShell> shells = zam::ecp_shells(s.ncs, s.inx, s.nuc, s.bas, "test");
    const zam::EcpData ecp = zam::ecp_data(s.npsp, s.nuc);
    const zam::EcpCentre& c = ecp.centres[0];
    const std::size_t first = std::size_t(c.first_term), n = std::size_t(c.nterms);
    const zam::PspCentre centre{zam::EcpTerms{c.lpmax, std::span<const std::int32_t>(ecp.npow).subspan(first, n),
                                              ecp.zeta.subspan(first, n), ecp.coef.subspan(first, n), c.nloc, c.nsl},
                                c.zeta_min};
    const zam::EcpShell* A = nullptr;
    const zam::EcpShell* B = nullptr;
    for (const zam::EcpShell& sh : shells) {
        if (sh.atom == 1 && sh.momentum == 1)
            A = &sh;
        if (sh.atom == 2 && sh.momentum == 0 && sh.nprim == 1 && B == nullptr)
            B = &sh;
    }
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    zam::PspPowers P;
    zam::psp_powers({c.position[0] - A->centre[0], c.position[1] - A->centre[1], c.position[2] - A->centre[2]},
                    {c.position[0] - B->centre[0], c.position[1] - B->centre[1], c.position[2] - B->centre[2]}, 2, P);
    const double a = s.bas.get(A->first_prim + 1, 1), b = s.bas.get(B->first_prim + 1, 1);
    const double ra2 = P.ca[0] * P.ca[0] + P.ca[1] * P.ca[1] + P.ca[2] * P.ca[2];
    const double rb2 = P.cb[0] * P.cb[0] + P.cb[1] * P.cb[1] + P.cb[2] * P.cb[2];
    const double k = 2.0 * (a * std::sqrt(ra2) + b * std::sqrt(rb2));
    const double limit = a * ra2 + b * rb2 - k * k / (4.0 * (a + b + centre.zeta_min));
    ASSERT_GT(limit, 0.0);
    const Scratch w(2);
    const auto run = [&](double Elim) {
        std::vector<double> out(3 * std::size_t(A->ncart * B->ncart), 0.0);
        zam::psp_nmr_prim(s.bas, *A, *B, centre, P, w.view, 1e-300, Elim, out);
        double m = 0.0;
        for (const double x : out)
            m = std::max(m, std::fabs(x));
        return m;
    };
    EXPECT_GT(run(limit), 0.0);
    EXPECT_EQ(run(std::nextafter(limit, 0.0)), 0.0);
}

} // namespace
