// The ECP term of the magnetic first-order matrices on a real basis set-up:
// against the ECP matrix itself, for a hydrogen and an iodine that carry s
// and p primitives of the same exponents (so that an s function times
// (r - its centre) is the p function, up to its normalisation), on both
// sides of the operator: the iodine's functions sit on the ECP centre,
// where the semi-local projectors make <(r - A) a|U|b> differ from
// <a|U|(r - A) b>; pairs on one atom untouched; and the primitive
// screening at its limit.
#include "integrals/ecp/ecp_deriv.hpp"

#include "basis/shells.hpp"
#include "ecp_job_fixture.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/ecp/ecp_shells.hpp"
#include "integrals/oneel/oneint.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double alpha = 0.8;                  // the hydrogen's s and p
constexpr std::array<double, 2> betas{0.9, 2.3}; // the iodine's s and p pairs

// def2-SVP with the hydrogen made one s and one p primitive of exponent
// alpha, and with `primitives` the hydrogen an s, p and d primitive of
// exponent alpha and the iodine's basis (not its ECP) an s, p and d
// primitive of each exponent in betas.
std::string library_text(bool primitives)
{
    std::string text = basis_test::slurp(zam::testing::library_directory() / "def2-svp.bas");
    const auto replace = [&](const std::string& head, const std::string& shells) {
        const std::size_t at = text.find(head);
        EXPECT_NE(at, std::string::npos);
        const std::size_t first = at + head.size();
        text.replace(first, text.find("for ", first) - first, shells);
    };
    if (!primitives) {
        replace("for       h   \n", "s                 .8       1.0\np                 .8       1.0\n");
        return text;
    }
    replace("for       h   \n", "s                 .8       1.0\np                 .8       1.0\nd                 .8       1.0\n");
    replace("for       i   \n", "s                 .9       1.0\ns                2.3       1.0\n"
                                 "p                 .9       1.0\np                2.3       1.0\n"
                                 "d                 .9       1.0\nd                2.3       1.0\n");
    return text;
}

struct HydrogenIodide {
    std::unique_ptr<basis_test::BasisJob> job;
    std::int64_t na = 2, ncf = 0, ncs = 0, npsp = 0;
    zam::InxTable inx;
    zam::BasdatTable bas;
    zam::NucTable nuc;

    explicit HydrogenIodide(bool primitives = false)
        : job(std::make_unique<basis_test::BasisJob>(
              "hi_nmr", std::vector<basis_test::Atom>{{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}},
              6000000))
    {
        zam::testing::molecule_params();
        zam::testing::read_basis(*job, "sp8", primitives, library_text(primitives));
        ncf = zam::igetival("ncf");
        ncs = zam::igetival("ncs");
        npsp = zam::igetival("npsp");
        inx = zam::published_inx();
        bas = zam::published_basdat();
        nuc = zam::nuctable(na);
        zam::rspthr().thr1 = 1e-14;
    }

    // First function of the shell of type code `type` (1 s, 2 p) on `atom`
    // with the exponent `exponent`.
    std::int64_t function(std::int64_t atom, std::int32_t type, double exponent) const
    {
        for (std::int64_t sh = 1; sh <= ncs; ++sh)
            if (inx.get(sh, 2) == atom && inx.get(sh, 12) == type && bas.get(inx.get(sh, 1) + 1, 1) == exponent)
                return inx.get(sh, 11) + 1;
        ADD_FAILURE() << "no shell of type " << type << " and exponent " << exponent << " on atom " << atom;
        return 1;
    }
};

std::size_t tri(std::int64_t r, std::int64_t c)
{
    return std::size_t(r * (r - 1) / 2 + c - 1);
}

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// F(mu, nu) = (A x B) <mu|U|nu> + 1/2 (A - B) x (<(r - A) mu|U|nu> + <mu|U|(r - B) nu>),
// mu > nu on the atoms A and B, for every pair of an s or p function of the
// iodine (on the ECP centre) and one of the hydrogen. The raised functions
// are the p and Cartesian d primitives of the same exponent, so that the
// raised integrals are elements of the ECP matrix: (r - X)_d s = p_d /
// (2 sqrt(e)), (r - X)_d p_e = (N_p / N_de) d_de with the norms N of the
// unnormalised monomials (N_de from the basis's own overlap). On the ECP
// centre the iodine's raised integral is not the hydrogen's plus (H - I)_d
// <mu|U|nu> (as for a local potential): the test requires the difference.
TEST(EcpMagnetic, TermRaisesTheBraAndTheKetThroughTheEcpMatrix)
{
    const HydrogenIodide s(true);
    const std::int64_t ntri = s.ncf * (s.ncf + 1) / 2;
    std::vector<double> U(std::size_t(ntri), 0.0), S(std::size_t(ntri), 0.0);
    zam::psp_mat_drv(s.na, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, 1e-16, U);
    zam::inton(zam::kind_overlap, s.na, S, s.inx, 0, 0, s.bas, s.nuc, s.ncs);
    std::vector<double> F(std::size_t(3 * ntri), 0.0);
    zam::psp_nmr_drv(s.na, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, ntri, F);
    const auto U_of = [&](std::int64_t f, std::int64_t g) { return U[tri(std::max(f, g), std::min(f, g))]; };

    // Every function: atom, exponent, Cartesian powers.
    struct Function {
        std::int64_t atom;
        double exponent;
        std::array<int, 3> powers;
    };
    std::vector<Function> fn(std::size_t(s.ncf) + 1);
    for (const zam::EcpShell& sh : zam::ecp_shells(s.ncs, s.inx, s.nuc, s.bas, "test")) {
        ASSERT_FALSE(sh.spherical);
        for (std::int32_t c = 0; c < sh.ncart; ++c)
            fn[std::size_t(sh.first_function + 1 + c)] = {
                sh.atom, s.bas.get(sh.first_prim + 1, 1),
                {sh.powers[std::size_t(c)][0], sh.powers[std::size_t(c)][1], sh.powers[std::size_t(c)][2]}};
    }
    // The integral over all space of the square of x^a y^b z^c exp(-e r^2).
    const auto square = [](const std::array<int, 3>& p, double e) {
        double v = std::pow(std::numbers::pi / (2.0 * e), 1.5);
        for (const int a : p)
            for (int k = 1; k <= a; ++k)
                v *= double(2 * k - 1) / (4.0 * e);
        return v;
    };
    // <... (r - X)_d f ...> as factor times a function of the basis.
    const auto raised = [&](std::int64_t f, std::size_t d) {
        std::array<int, 3> p = fn[std::size_t(f)].powers;
        const double e = fn[std::size_t(f)].exponent;
        const double norm = 1.0 / std::sqrt(square(p, e));
        p[d] += 1;
        for (std::int64_t g = 1; g <= s.ncf; ++g)
            if (fn[std::size_t(g)].atom == fn[std::size_t(f)].atom && fn[std::size_t(g)].exponent == e &&
                fn[std::size_t(g)].powers == p)
                return std::pair{g, norm / std::sqrt(S[tri(g, g)] / square(p, e))};
        ADD_FAILURE() << "no raised function of " << f;
        return std::pair{f, 0.0};
    };
    const auto degree = [&](std::int64_t f) {
        const auto& p = fn[std::size_t(f)].powers;
        return p[0] + p[1] + p[2];
    };

    double apart = 0.0, largest = 0.0;
    std::size_t compared = 0;
    for (std::int64_t mu = 1; mu <= s.ncf; ++mu)
        for (std::int64_t nu = 1; nu < mu; ++nu) {
            if (fn[std::size_t(mu)].atom == fn[std::size_t(nu)].atom || degree(mu) > 1 || degree(nu) > 1)
                continue;
            const auto A = s.nuc.xyz(fn[std::size_t(mu)].atom), B = s.nuc.xyz(fn[std::size_t(nu)].atom);
            const std::array<double, 3> D{A[0] - B[0], A[1] - B[1], A[2] - B[2]};
            const std::array<double, 3> AxB = cross(A, B);
            const double I0 = U_of(mu, nu);
            std::array<double, 3> Jmu{}, Jnu{};
            for (std::size_t d = 0; d < 3; ++d) {
                const auto [g, a] = raised(mu, d);
                const auto [h, b] = raised(nu, d);
                Jmu[d] = a * U_of(g, nu);
                Jnu[d] = b * U_of(mu, h);
            }
            // The iodine's side as a local potential would give it: the
            // hydrogen's side, up to a multiple of D.
            const bool iodine_bra = fn[std::size_t(mu)].atom == 2;
            std::array<double, 3> sum{}, local{};
            for (std::size_t d = 0; d < 3; ++d) {
                sum[d] = Jmu[d] + Jnu[d];
                local[d] = 2.0 * (iodine_bra ? Jnu[d] : Jmu[d]);
            }
            const std::array<double, 3> DxS = cross(D, sum), DxL = cross(D, local);
            for (std::size_t c = 0; c < 3; ++c) {
                const double want = AxB[c] * I0 + 0.5 * DxS[c];
                EXPECT_NEAR(F[c * std::size_t(ntri) + tri(mu, nu)], want, 1e-11 * (1.0 + std::fabs(want)))
                    << mu << "," << nu << " component " << c;
                apart = std::max(apart, std::fabs(0.5 * (DxS[c] - DxL[c])));
                largest = std::max(largest, std::fabs(want));
            }
            ++compared;
        }
    EXPECT_EQ(compared, 2u * 4u * 4u);
    EXPECT_GT(largest, 1e-3);
    EXPECT_GT(apart, 1e-4);
    // Pairs on one atom keep what they held.
    for (std::int64_t mu = 1; mu <= s.ncf; ++mu)
        for (std::int64_t nu = 1; nu <= mu; ++nu) {
            if (fn[std::size_t(mu)].atom != fn[std::size_t(nu)].atom)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(F[c * std::size_t(ntri) + tri(mu, nu)], 0.0) << mu << "," << nu;
        }
    ::testing::Test::RecordProperty("apart", std::to_string(apart));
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

// A shell on the ECP centre gives what a shell displaced from it by a
// vanishing step gives (the terms are continuous in the shell's position):
// the iodine's p and d shells with the hydrogen's p, on the centre and 1e-6
// bohr off it in a general direction.
TEST(EcpMagnetic, ShellOnTheCentreIsTheLimitOfADisplacedOne)
{
    const HydrogenIodide s(true);
    const std::vector<zam::EcpShell> shells = zam::ecp_shells(s.ncs, s.inx, s.nuc, s.bas, "test");
    const zam::EcpData ecp = zam::ecp_data(s.npsp, s.nuc);
    const zam::EcpCentre& c = ecp.centres[0];
    const std::size_t first = std::size_t(c.first_term), n = std::size_t(c.nterms);
    const zam::PspCentre centre{zam::EcpTerms{c.lpmax, std::span<const std::int32_t>(ecp.npow).subspan(first, n),
                                              ecp.zeta.subspan(first, n), ecp.coef.subspan(first, n), c.nloc, c.nsl},
                                c.zeta_min};
    const zam::EcpShell* B = nullptr;
    for (const zam::EcpShell& sh : shells)
        if (sh.atom == 1 && sh.momentum == 1)
            B = &sh;
    ASSERT_NE(B, nullptr);
    const Scratch w(2);
    constexpr double step = 1e-6;
    std::size_t compared = 0;
    for (const zam::EcpShell& on : shells) {
        if (on.atom != 2 || on.momentum < 1)
            continue;
        SCOPED_TRACE(on.momentum);
        zam::EcpShell off = on;
        off.centre = {on.centre[0] + 0.6 * step, on.centre[1] - 0.48 * step, on.centre[2] + 0.64 * step};
        const auto run = [&](const zam::EcpShell& A) {
            zam::PspPowers P;
            zam::psp_powers({c.position[0] - A.centre[0], c.position[1] - A.centre[1], c.position[2] - A.centre[2]},
                            {c.position[0] - B->centre[0], c.position[1] - B->centre[1], c.position[2] - B->centre[2]},
                            std::max(A.momentum + 1, 2), P);
            std::vector<double> out(3 * std::size_t(A.ncart * B->ncart), 0.0);
            zam::psp_nmr_prim(s.bas, A, *B, centre, P, w.view, 1e-300, 100.0, out);
            return out;
        };
        const std::vector<double> a = run(on), b = run(off);
        double largest = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_NEAR(a[k], b[k], 1e-2 * step) << k;
            largest = std::max(largest, std::fabs(a[k]));
        }
        EXPECT_GT(largest, 1e-4);
        ++compared;
    }
    EXPECT_EQ(compared, 4u); // p and d of two exponents
}

} // namespace
