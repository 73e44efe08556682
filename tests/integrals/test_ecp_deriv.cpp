// ECP derivatives on real basis set-ups: the gradient term against
// four-point central differences of E = sum D_uv U_uv (U from the matrix
// driver, D fixed, the moved atom's nuclear-table row and its primitives'
// centres displaced), the Hessian term against the same differences of the
// gradient term, their invariants, batches of ECP centres in a short work
// array, and the primitive routines and kernel on their own.
#include "integrals/ecp/ecp_deriv.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "ecp_job_fixture.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/gauss_hermite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;

// Replaces the first `from` of the library text by `to`.
void swap_text(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Replaces the shells of one element's entry.
void swap_entry(std::string& text, const std::string& element, const std::string& shells)
{
    const std::string head = "for       " + element + std::string(4 - element.size(), ' ') + "\n";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << element;
    const std::size_t first = at + head.size();
    text.replace(first, text.find("for ", first) - first, shells);
}

enum class Variant { installed, l_shell, general, tight };

// The def2-SVP iodine with its two most diffuse s shells made one
// generally contracted shell, or its two most diffuse p shells an l shell
// (the basis card splits the l shells of a basis that has both); or
// def2-TZVP's carbon reduced to the tight s primitive (463) of its first
// contraction and the iodine to one s shell.
std::string library_text(Variant v)
{
    if (v == Variant::installed)
        return {};
    std::string text = basis_test::slurp(zam::testing::library_directory() /
                                         (v == Variant::tight ? "def2-tzvp.bas" : "def2-svp.bas"));
    if (v == Variant::l_shell)
        swap_text(text, "p         .345065918       1.0\np         .111345138       1.0\n",
                  "l         .345065918        .7        .4\n          .111345138        .5        .8\n");
    else if (v == Variant::general)
        swap_text(text, "s         .286974763       1.0\ns         .112276096       1.0\n",
                  "s         .286974763       1.0        .3\n          .112276096        .4       1.0\n");
    else {
        swap_entry(text, "c", "s         463.225624       1.0\n");
        swap_entry(text, "i", "s                 .3       1.0\n");
    }
    return text;
}

struct Case {
    const char* name;
    const char* library;
    bool cartesian;
    std::vector<Atom> atoms;
    Variant variant = Variant::installed;
    std::int32_t multiplicity = 1;
    std::int32_t density_atom = 0; // non-zero: the density only between this atom's functions
};

const Case hi{"HI", "def2-svp", false, {{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}}};
const Case auh{"AuH", "lanl2dz", true, {{"au", 79, 0.1, 0.2, -0.1}, {"h", 1, 0.3, -0.2, 2.88}}};
const Case ch2i2{"CH2I2",
                 "def2-tzvp",
                 false,
                 {{"c", 6, 0.0, 0.0, 0.0},
                  {"h", 1, 1.05, 1.62, 0.31},
                  {"h", 1, -1.71, 0.43, -1.22},
                  {"i", 53, -0.52, -1.93, 3.71},
                  {"i", 53, 2.41, -2.62, -2.13}}};
const Case lshell{
    "lshell", "lshell", false, {{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}}, Variant::l_shell};
const Case general{
    "general", "general", false, {{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}}, Variant::general};
// CH2I2's carbon and first iodine, the density on the carbon only: the
// tight pair's integrals about the iodine fall from 1e-16 in their highest
// degrees to far below in their lowest.
const Case tight{
    "tight", "tight", false, {{"c", 6, 0.0, 0.0, 0.0}, {"i", 53, -0.52, -1.93, 3.71}}, Variant::tight, 2, 1};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// One molecule read through the basis card, with a random symmetric
// density and the means to move an atom.
class System {
public:
    explicit System(const Case& c, std::int64_t lcore = 6000000)
        : job_(std::make_unique<BasisJob>(c.name, c.atoms, lcore))
    {
        zam::testing::molecule_params();
        zam::setival("Multip", c.multiplicity);
        zam::testing::read_basis(*job_, c.library, c.cartesian, library_text(c.variant));
        na = std::int64_t(c.atoms.size());
        ncf = zam::igetival("ncf");
        ncs = zam::igetival("ncs");
        npsp = zam::igetival("npsp");
        inx = zam::published_inx();
        bas = zam::published_basdat();
        nuc = zam::nuctable(na);
        std::mt19937_64 random(20261217);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        dens.resize(std::size_t(ncf * (ncf + 1) / 2));
        for (double& d : dens)
            d = u(random);
        if (c.density_atom != 0) {
            std::vector<bool> kept(std::size_t(ncf) + 1, false);
            for (std::int64_t sh = 1; sh <= ncs; ++sh)
                if (inx.get(sh, 2) == c.density_atom)
                    for (std::int64_t f = 1; f <= std::int64_t(inx.get(sh, 3)) * (inx.get(sh, 4) + 1); ++f)
                        kept[std::size_t(inx.get(sh, 11) + f)] = true;
            for (std::int64_t r = 1, k = 0; r <= ncf; ++r)
                for (std::int64_t col = 1; col <= r; ++col, ++k)
                    if (!kept[std::size_t(r)] || !kept[std::size_t(col)])
                        dens[std::size_t(k)] = 0.0;
        }
        zam::setival("lcore", std::int32_t(lcore));
        zam::rspthr().thr1 = 1e-12; // the Hessian's 1e-14
        if (c.variant == Variant::l_shell || c.variant == Variant::general) {
            // The iodine carries the l shell or the general contraction.
            bool found = false;
            for (std::int64_t sh = 1; sh <= ncs; ++sh)
                found = found || (inx.get(sh, 2) == 2 &&
                                  (c.variant == Variant::l_shell ? inx.get(sh, 12) == 3 : inx.get(sh, 4) > 0));
            EXPECT_TRUE(found) << c.name;
        }
    }

    // Moves atom a (1-based) by h along direction d (0-based).
    void move(std::int64_t a, std::size_t d, double h) const
    {
        std::array<double, 3> r = nuc.xyz(a);
        r[d] += h;
        nuc.set_xyz(a, r);
        for (std::int64_t s = 1; s <= ncs; ++s)
            if (inx.get(s, 2) == a)
                for (std::int64_t p = inx.get(s, 1) + 1; p <= inx.get(s, 5); ++p)
                    bas.set(p, 11 + std::int64_t(d), r[d]);
    }

    double energy() const
    {
        std::vector<double> h(dens.size(), 0.0);
        zam::psp_mat_drv(na, npsp, ncf, ncs, inx, nuc, bas, 1e-14, h);
        double e = 0.0;
        for (std::int64_t r = 1, k = 0; r <= ncf; ++r)
            for (std::int64_t c = 1; c <= r; ++c, ++k)
                e += (r == c ? 1.0 : 2.0) * dens[std::size_t(k)] * h[std::size_t(k)];
        return e;
    }

    std::vector<double> gradient(double thr = 1e-14) const
    {
        std::vector<double> g(std::size_t(3 * na), 0.0);
        zam::psp_forc_drv(na, npsp, ncf, ncs, inx, nuc, bas, dens, thr, g);
        return g;
    }

    std::vector<double> hessian() const
    {
        std::vector<double> h(std::size_t(9 * na * na), 0.0);
        zam::psp_hess_drv(na, npsp, ncf, ncs, inx, nuc, bas, dens, h);
        return h;
    }

    // Four-point central difference of f along atom a, direction d.
    template <class F>
    auto difference(std::int64_t a, std::size_t d, F f, double h = 1e-3) const
    {
        move(a, d, 2 * h);
        const auto p2 = f();
        move(a, d, -h);
        const auto p1 = f();
        move(a, d, -2 * h);
        const auto m1 = f();
        move(a, d, -h);
        const auto m2 = f();
        move(a, d, 2 * h);
        return std::array{p2, p1, m1, m2};
    }

    std::int64_t na = 0, ncf = 0, ncs = 0, npsp = 0;
    zam::InxTable inx;
    zam::BasdatTable bas;
    zam::NucTable nuc;
    std::vector<double> dens;

private:
    std::unique_ptr<BasisJob> job_;
};

double largest(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

class EcpGradient : public ::testing::TestWithParam<Case> {};

// minus dE/dR for every atom and direction; the term has no net force.
TEST_P(EcpGradient, MatchesDifferencesOfTheEnergyAndSumsToZero)
{
    const System s(GetParam());
    const std::vector<double> g = s.gradient();
    const double scale = largest(g);
    ASSERT_GT(scale, 0.0);
    const double h = 1e-3;
    for (std::int64_t a = 1; a <= s.na; ++a)
        for (std::size_t d = 0; d < 3; ++d) {
            const auto e = s.difference(a, d, [&] { return s.energy(); }, h);
            const double dE = (-e[0] + 8.0 * e[1] - 8.0 * e[2] + e[3]) / (12.0 * h);
            EXPECT_NEAR(g[std::size_t(3 * (a - 1)) + d], -dE, 1e-8 * scale) << "atom " << a << " direction " << d;
        }
    for (std::size_t d = 0; d < 3; ++d) {
        double sum = 0.0;
        for (std::int64_t a = 0; a < s.na; ++a)
            sum += g[std::size_t(3 * a) + d];
        EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, EcpGradient, ::testing::Values(hi, auh, ch2i2, lshell, general, tight),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class EcpHessian : public ::testing::TestWithParam<Case> {};

// d2E/dRdR' against minus the differences of the gradient term (which is
// minus dE/dR); symmetric, and every row sums to zero over the atoms.
TEST_P(EcpHessian, MatchesDifferencesOfTheGradientAndKeepsItsInvariants)
{
    const System s(GetParam());
    const std::vector<double> H = s.hessian();
    const std::size_t n = std::size_t(3 * s.na);
    const double scale = largest(H);
    ASSERT_GT(scale, 0.0);
    const double h = 1e-3;
    for (std::int64_t b = 1; b <= s.na; ++b)
        for (std::size_t e = 0; e < 3; ++e) {
            const auto g = s.difference(b, e, [&] { return s.gradient(); }, h);
            const std::size_t col = std::size_t(3 * (b - 1)) + e;
            for (std::size_t row = 0; row < n; ++row) {
                const double dG = (-g[0][row] + 8.0 * g[1][row] - 8.0 * g[2][row] + g[3][row]) / (12.0 * h);
                EXPECT_NEAR(H[row + n * col], -dG, 1e-7 * scale) << "row " << row << " column " << col;
            }
        }
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < r; ++c)
            EXPECT_NEAR(H[r + n * c], H[c + n * r], 1e-12 * scale) << r << "," << c;
        for (std::size_t d = 0; d < 3; ++d) {
            double sum = 0.0;
            for (std::int64_t a = 0; a < s.na; ++a)
                sum += H[r + n * (std::size_t(3 * a) + d)];
            EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "row " << r << " direction " << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, EcpHessian, ::testing::Values(hi, auh, ch2i2, lshell, general, tight),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- Batches of ECP centres in a short work array ----

// The words one derivative array needs for the smallest batch of the
// largest shell pair: base slots and one ECP atom (or the base slots alone
// when every ECP atom is one of them).
std::int64_t smallest_batch(const System& s, bool hessian)
{
    std::vector<std::int32_t> ecp_atoms;
    for (std::int64_t k = 1; k <= s.npsp; ++k)
        ecp_atoms.push_back(zam::i4view(zam::igetival("iiecpdat"), 12 * s.npsp).get((k - 1) * 12 + 3));
    std::int64_t need = 0;
    for (std::int64_t i = 1; i <= s.ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const auto size = [&](std::int64_t sh) {
                const std::int32_t type = s.inx.get(sh, 12);
                static const std::array<std::int64_t, 14> ncart{0, 1, 3, 4, 6, 6, 10, 10, 15, 21, 28, 15, 21, 28};
                return std::array<std::int64_t, 3>{s.inx.get(sh, 5) - s.inx.get(sh, 1), s.inx.get(sh, 4) + 1,
                                                   ncart[std::size_t(type)]};
            };
            const auto a = size(i), b = size(j);
            const std::int64_t block = std::max(a[0] * b[0], a[1] * b[1]) * a[2] * b[2];
            std::vector<std::int32_t> slots{s.inx.get(i, 2)};
            if (s.inx.get(j, 2) != slots[0])
                slots.push_back(s.inx.get(j, 2));
            const std::int64_t nb = std::int64_t(slots.size());
            std::int64_t ns = nb;
            for (std::int32_t atom : ecp_atoms)
                if (std::find(slots.begin(), slots.end(), atom) == slots.end())
                    ns = nb + 1;
            need = std::max(need, hessian ? 9 * block * ns * ns : 3 * block * ns);
        }
    return need;
}

// Sets lcore so that each derivative array gets `words` words.
void cut_work_array(std::int64_t words)
{
    const std::int64_t f = zam::getmem(0);
    zam::retmem(1);
    zam::setival("lcore", std::int32_t(f + 2 * words + 2));
}

TEST(EcpBatches, TheSmallestBatchesGiveTheOneBatchResults)
{
    const System s(ch2i2);
    const std::vector<double> g = s.gradient(), H = s.hessian();
    cut_work_array(smallest_batch(s, false));
    const std::vector<double> gb = s.gradient();
    cut_work_array(smallest_batch(s, true));
    const std::vector<double> Hb = s.hessian();
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(gb[k], g[k], 1e-13 * largest(g)) << k;
    for (std::size_t k = 0; k < H.size(); ++k)
        EXPECT_NEAR(Hb[k], H[k], 1e-13 * largest(H)) << k;
}

// One word short of the smallest batch, and a work array already full
// (lcore below the first free word): the report names the real shortfall.
TEST(EcpBatches, TooLittleMemoryStopsTheRunWithTheShortfall)
{
    const System s(ch2i2);
    const std::int64_t forc = smallest_batch(s, false), hess = smallest_batch(s, true);
    const std::int64_t f = zam::getmem(0);
    zam::retmem(1);
    struct Short {
        const char* label;
        bool hessian;
        std::int64_t words, shortfall;
    };
    for (const Short& c : {Short{"Psp_Forc", false, forc - 1, 1}, Short{"Psp_hess", true, hess - 1, 1},
                           Short{"Psp_Forc", false, -10, forc}, Short{"Psp_hess", true, -10, hess}}) {
        zam::setival("lcore", std::int32_t(f + 2 * c.words + 2));
        const auto run = [&] {
            if (c.hessian)
                s.hessian();
            else
                s.gradient();
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(zam::fatal_exit_status), "Not enough memory");
        const std::string report = basis_test::slurp(zam::io::unit_path(basis_test::report_unit));
        const std::string expected = "\n" + std::string(c.label) + ": not enough memory.\n At least  " +
                                     std::to_string(c.shortfall) + "  more words needed.\n\n";
        EXPECT_NE(report.find(expected), std::string::npos) << c.label << " " << c.shortfall << "\n" << report;
    }
}

// ---- Thresholds ----

TEST(EcpThresholds, ImproperOrUnsetThresholdsStopTheRun)
{
    const System s(hi);
    for (const double thr : {-1e-12, std::nan("")})
        EXPECT_EXIT(s.gradient(thr), ::testing::ExitedWithCode(zam::fatal_exit_status), "improper integral threshold");
    zam::rspthr().thr1 = -1e-10;
    EXPECT_EXIT(s.hessian(), ::testing::ExitedWithCode(zam::fatal_exit_status), "improper integral threshold");
    zam::rspthr().thr1.reset();
    EXPECT_EXIT(s.hessian(), ::testing::ExitedWithCode(zam::fatal_exit_status), "thr1 \\(rspthr\\) not set");
}

} // namespace

namespace {

// ---- The primitive routines and the kernel ----

// The sums' scratch for shells up to l raised by 2 and projectors up to 4.
struct Scratch {
    std::vector<double> pre, ya, yb, q, t, v;
    zam::PspScratch view;
    explicit Scratch(std::int32_t l)
    {
        const std::int32_t m = std::max(4, l + 2);
        view.dpre = 4 * m;
        pre.assign(std::size_t(std::pow(view.dpre + 1, 3)), 0.0);
        zam::Preomega(view.dpre, pre);
        const std::size_t nmax = 2 * std::size_t(l + 2) + 1, lab = std::size_t(l + 2 + 4) + 1;
        ya.assign(std::max(nmax * nmax, lab * lab), 0.0);
        yb.assign(lab * lab, 0.0);
        q.assign(nmax * lab * lab, 0.0);
        t.assign(std::size_t(std::pow(l + 3, 6)), 0.0);
        v.assign(t.size(), 0.0);
        view.pre = pre;
        view.sumar = zam::SumarScratch{ya, yb, q};
        view.T = t;
        view.V = v;
    }
};

// Shells and ECP centres of a system as the derivative routines see them.
struct Pieces {
    std::vector<zam::EcpShell> shells;
    zam::EcpData ecp;
    explicit Pieces(const System& s)
        : shells(zam::ecp_shells(s.ncs, s.inx, s.nuc, s.bas, "test")), ecp(zam::ecp_data(s.npsp, s.nuc))
    {
    }
    zam::PspCentre centre(std::size_t k) const
    {
        const zam::EcpCentre& c = ecp.centres[k];
        const std::size_t first = std::size_t(c.first_term), n = std::size_t(c.nterms);
        return {zam::EcpTerms{c.lpmax, std::span<const std::int32_t>(ecp.npow).subspan(first, n),
                              ecp.zeta.subspan(first, n), ecp.coef.subspan(first, n), c.nloc, c.nsl},
                c.zeta_min};
    }
    // The first shell on `atom` of momentum l with `nprim` primitives.
    const zam::EcpShell& shell(std::int32_t atom, std::int32_t l, std::int32_t nprim) const
    {
        for (const zam::EcpShell& sh : shells)
            if (sh.atom == atom && sh.momentum == l && sh.nprim == nprim && sh.type != 3)
                return sh;
        ADD_FAILURE() << "no shell " << atom << " " << l << " " << nprim;
        return shells.front();
    }
    zam::PspPowers powers(const zam::EcpShell& A, const zam::EcpShell& B, std::size_t k, std::int32_t np) const
    {
        const auto& c = ecp.centres[k].position;
        zam::PspPowers P;
        zam::psp_powers({c[0] - A.centre[0], c[1] - A.centre[1], c[2] - A.centre[2]},
                        {c[0] - B.centre[0], c[1] - B.centre[1], c[2] - B.centre[2]}, np, P);
        return P;
    }
};

std::size_t d1_size(const zam::EcpShell& A, const zam::EcpShell& B, std::int32_t ns)
{
    return std::size_t(3 * ns) * std::size_t(A.nprim * B.nprim * A.ncart * B.ncart);
}

// Slots of the first-derivative routine: the three contributions of every
// element sum to zero; coinciding slots add; slot 0 leaves its part alone.
TEST(EcpFirstDerivativePrimitives, SlotsSumToZeroCoincideAndSuppress)
{
    const System s(hi);
    const Pieces pieces(s);
    const Scratch w(2);
    const zam::EcpShell& A = pieces.shell(1, 1, 1); // H p
    const zam::EcpShell& B = pieces.shell(2, 2, 5); // I d
    const zam::PspPowers P = pieces.powers(A, B, 0, 3);
    const auto run = [&](zam::PspSlots slots, double fill) {
        std::vector<double> out(d1_size(A, B, slots.ns), fill);
        zam::psp_d1_prim(s.bas, A, B, pieces.centre(0), P, w.view, slots, 1e-14, 100.0, out);
        return out;
    };
    const std::vector<double> three = run({3, 1, 2, 3}, 0.0);
    const std::size_t elements = three.size() / 9;
    double scale = 0.0;
    for (std::size_t e = 0; e < elements; ++e)
        for (std::size_t d = 0; d < 3; ++d) {
            const double* x = &three[9 * e];
            EXPECT_NEAR(x[d] + x[3 + d] + x[6 + d], 0.0, 1e-15 * (std::abs(x[d]) + std::abs(x[3 + d]) + 1e-300));
            scale = std::max(scale, std::abs(x[d]) + std::abs(x[3 + d]));
        }
    ASSERT_GT(scale, 0.0);
    // sA = sB: bra and ket terms in one slot; sC = sA: the bra slot keeps
    // minus the ket term.
    const std::vector<double> same = run({2, 1, 1, 2}, 0.0), onbra = run({2, 1, 2, 1}, 0.0);
    // Slot 0: the sentinel of the ECP-centre slot stays.
    const std::vector<double> none = run({3, 1, 2, 0}, 7.0);
    for (std::size_t e = 0; e < elements; ++e)
        for (std::size_t d = 0; d < 3; ++d) {
            const double gA = three[9 * e + d], gB = three[9 * e + 3 + d];
            EXPECT_NEAR(same[6 * e + d], gA + gB, 1e-15 * scale);
            EXPECT_NEAR(same[6 * e + 3 + d], -(gA + gB), 1e-15 * scale);
            EXPECT_NEAR(onbra[6 * e + d], -gB, 1e-15 * scale);
            EXPECT_NEAR(onbra[6 * e + 3 + d], gB, 1e-15 * scale);
            EXPECT_EQ(none[9 * e + d], 7.0 + gA);
            EXPECT_EQ(none[9 * e + 3 + d], 7.0 + gB);
            EXPECT_EQ(none[9 * e + 6 + d], 7.0);
        }
}

// A pair whose screening exponent equals the limit is computed; just above
// it, the pair adds nothing. The exponent is the largest the integrand's
// Gaussian factor reaches, E - k^2 / (4 (alpha + beta + zeta_min)).
TEST(EcpFirstDerivativePrimitives, PairExactlyAtTheScreeningLimitIsComputed)
{
    const System s(hi);
    const Pieces pieces(s);
    const Scratch w(2);
    const zam::EcpShell& A = pieces.shell(1, 1, 1); // H p, one primitive
    const zam::EcpShell& B = pieces.shell(2, 0, 1); // I s, one primitive
    const zam::PspPowers P = pieces.powers(A, B, 0, 2);
    const double alpha = s.bas.get(A.first_prim + 1, 1), beta = s.bas.get(B.first_prim + 1, 1);
    const double ra2 = P.ca[0] * P.ca[0] + P.ca[1] * P.ca[1] + P.ca[2] * P.ca[2];
    const double rb2 = P.cb[0] * P.cb[0] + P.cb[1] * P.cb[1] + P.cb[2] * P.cb[2];
    const double k = 2.0 * (alpha * std::sqrt(ra2) + beta * std::sqrt(rb2));
    const double limit = alpha * ra2 + beta * rb2 - k * k / (4.0 * (alpha + beta + pieces.centre(0).zeta_min));
    ASSERT_GT(limit, 0.0);
    const auto run = [&](double Elim) {
        std::vector<double> out(d1_size(A, B, 2), 0.0);
        zam::psp_d1_prim(s.bas, A, B, pieces.centre(0), P, w.view, {2, 1, 2, 0}, 1e-300, Elim, out);
        return largest(out);
    };
    EXPECT_GT(run(limit), 0.0);
    EXPECT_EQ(run(std::nextafter(limit, 0.0)), 0.0);
}

// A monomial table of random numbers and power tables with one zero
// displacement component on each side.
struct KernelFixture {
    std::int32_t na = 4, nb = 3; // a d bra and a p ket, raised by 2
    std::vector<double> T, V;
    zam::PspPowers P;
    KernelFixture()
    {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        T.resize(std::size_t(std::pow(na + 1, 3) * std::pow(nb + 1, 3)));
        for (double& t : T)
            t = u(random);
        V.assign(T.size(), 0.0);
        zam::psp_powers({0.7, 0.0, -1.3}, {-0.4, 1.1, 0.0}, 4, P);
    }
    std::array<std::int32_t, 6> limits(const std::array<std::int32_t, 6>& u) const
    {
        return {std::min(P.LA[0], u[0]), std::min(P.LA[1], u[1]), std::min(P.LA[2], u[2]),
                std::min(P.LB[0], u[3]), std::min(P.LB[1], u[4]), std::min(P.LB[2], u[5])};
    }
};

// The re-centred table is the six-fold binomial sum entry by entry (a zero
// displacement keeping the top term only); a lower limit above its
// exponent gives 0.
TEST(EcpKernel, RecentredTableIsTheBinomialSumAndEmptyRangesGiveZero)
{
    KernelFixture f;
    zam::psp_recentre(f.P, f.na, f.nb, f.T, f.V);
    std::size_t at = 0;
    for (std::int32_t b3 = 0; b3 <= f.nb; ++b3)
        for (std::int32_t b2 = 0; b2 <= f.nb; ++b2)
            for (std::int32_t b1 = 0; b1 <= f.nb; ++b1)
                for (std::int32_t a3 = 0; a3 <= f.na; ++a3)
                    for (std::int32_t a2 = 0; a2 <= f.na; ++a2)
                        for (std::int32_t a1 = 0; a1 <= f.na; ++a1, ++at) {
                            const std::array<std::int32_t, 6> u{a1, a2, a3, b1, b2, b3};
                            const double want = zam::psp_bincontract(u, f.limits(u), f.P, f.na, f.nb, f.T);
                            ASSERT_NEAR(f.V[at], want, 1e-12 * std::max(1.0, std::abs(want))) << at;
                        }
    const std::array<std::int32_t, 6> u{2, 1, 0, 1, 0, 1};
    EXPECT_NE(zam::psp_bincontract(u, {0, 0, 0, 0, 0, 0}, f.P, f.na, f.nb, f.T), 0.0);
    EXPECT_EQ(zam::psp_bincontract(u, {0, 2, 0, 0, 0, 0}, f.P, f.na, f.nb, f.T), 0.0);
    EXPECT_EQ(zam::psp_bincontract(u, {0, 0, 0, 0, 0, 2}, f.P, f.na, f.nb, f.T), 0.0);
}

// Three distinct slots: exactly the 81 elements of their nine blocks are
// written; the ECP-centre block is symmetric; an s bra's bra-bra block is
// g I0 + g^2 I(+2e_d) and g^2 I(+e_d+e_e), its raised terms only.
TEST(EcpKernel, WritesNineBlocksSymmetricCentreBlockAndRaisedTermsForAnSBra)
{
    KernelFixture f;
    const auto s_shell = zam::cart_powers(1);
    const auto p_shell = zam::cart_powers(2);
    const std::int32_t ns = 4;
    const std::size_t n3 = 12;
    std::vector<double> D(n3 * n3 * 3, std::nan(""));
    const double aA = 0.8, aB = 1.7;
    zam::psp_d2_kernel(1, 1, 2, 2, aA, aB, s_shell, p_shell, f.P, f.na, f.nb, f.T, f.V, {ns, 1, 2, 4}, {}, 1, 1, 1, 1,
                       1, D);
    std::size_t written = 0;
    for (std::size_t k = 0; k < D.size(); ++k)
        written += std::isnan(D[k]) ? 0 : 1;
    EXPECT_EQ(written, 81U);
    const double* y = &D[n3 * n3]; // ket component 2 (y)
    for (std::size_t d = 0; d < 3; ++d)
        for (std::size_t e = 0; e < 3; ++e) {
            EXPECT_FALSE(std::isnan(y[9 + d + n3 * (9 + e)]));
            EXPECT_EQ(y[9 + d + n3 * (9 + e)], y[9 + e + n3 * (9 + d)]);
            EXPECT_TRUE(std::isnan(y[6 + d + n3 * (6 + e)])); // slot 3 unused
        }
    const double g = -2.0 * aA;
    const auto I = [&](std::int32_t x, std::int32_t yy, std::int32_t z) {
        const std::array<std::int32_t, 6> u{x, yy, z, 0, 1, 0};
        return zam::psp_bincontract(u, f.limits(u), f.P, f.na, f.nb, f.T);
    };
    const double I0 = I(0, 0, 0);
    const std::array<std::array<std::int32_t, 3>, 3> e2{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
    for (std::size_t d = 0; d < 3; ++d) {
        EXPECT_NEAR(y[d + n3 * d], g * I0 + g * g * I(e2[d][0], e2[d][1], e2[d][2]), 1e-12);
        for (std::size_t e = d + 1; e < 3; ++e) {
            std::array<std::int32_t, 3> s{0, 0, 0};
            s[d] += 1;
            s[e] += 1;
            EXPECT_NEAR(y[d + n3 * e], g * g * I(s[0], s[1], s[2]), 1e-12);
        }
    }
    // Empty component ranges write nothing.
    std::vector<double> untouched(D.size(), 5.0);
    zam::psp_d2_kernel(2, 1, 1, 3, aA, aB, s_shell, p_shell, f.P, f.na, f.nb, f.T, f.V, {ns, 1, 2, 4}, {}, 1, 1, 1, 1,
                       1, untouched);
    EXPECT_EQ(largest(untouched), 5.0);
}

// The block flags of the second-derivative primitives over one batch of
// two ECP centres on new slots (C and H shells of CH2I2, iodines in slots 3
// and 4).
TEST(EcpSecondDerivativePrimitives, BlockFlagsOverABatch)
{
    const System s(ch2i2);
    const Pieces pieces(s);
    const Scratch w(2);
    const zam::EcpShell& A = pieces.shell(1, 1, 4); // C p
    const zam::EcpShell& B = pieces.shell(2, 0, 3); // H s
    const std::int32_t ns = 4;
    const std::size_t n3 = 12, cells = n3 * n3 * std::size_t(A.nprim * B.nprim * A.ncart * B.ncart);
    std::vector<std::int32_t> marks(std::size_t(A.nprim * B.nprim));
    const auto call = [&](std::size_t k, std::int32_t sC, std::vector<double>& D, std::vector<std::int32_t>& flags,
                          double Elim) {
        zam::psp_d2_prim(s.bas, A, B, pieces.centre(k), pieces.powers(A, B, k, 3), w.view, {ns, 1, 2, sC}, 1e-14,
                         Elim, D, flags, marks);
    };
    // Each centre alone, with a limit that screens some pairs.
    const double Elim = 20.0;
    std::vector<double> D1(cells, std::nan("")), D2(cells, std::nan("")), D12(cells, std::nan(""));
    std::vector<std::int32_t> f1(4, 0), f2(4, 0), f12(4, 0);
    call(0, 3, D1, f1, Elim);
    EXPECT_EQ(f1, (std::vector<std::int32_t>{1, 1, 1, 0}));
    call(1, 4, D2, f2, Elim);
    EXPECT_EQ(f2, (std::vector<std::int32_t>{1, 1, 0, 1}));
    // A centre all of whose pairs are screened changes nothing.
    std::vector<double> Dx = D1;
    std::vector<std::int32_t> fx = f1;
    call(1, 4, Dx, fx, -1.0);
    EXPECT_EQ(fx, f1);
    for (std::size_t k = 0; k < cells; ++k)
        ASSERT_TRUE((std::isnan(Dx[k]) && std::isnan(D1[k])) || Dx[k] == D1[k]) << k;
    // Both in one batch.
    call(0, 3, D12, f12, Elim);
    call(1, 4, D12, f12, Elim);
    EXPECT_EQ(f12, (std::vector<std::int32_t>{1, 1, 1, 1}));
    std::size_t zeros = 0;
    for (std::size_t cell = 0; cell < cells; cell += n3 * n3)
        for (std::size_t c = 0; c < n3; ++c)
            for (std::size_t r = 0; r < n3; ++r) {
                const std::size_t sr = r / 3, sc = c / 3, k = cell + r + n3 * c;
                const bool base = sr < 2 && sc < 2;
                const bool with3 = (sr == 2 || sc == 2) && sr != 3 && sc != 3;
                const bool with4 = (sr == 3 || sc == 3) && sr != 2 && sc != 2;
                if (base) {
                    EXPECT_NEAR(D12[k], D1[k] + D2[k], 1e-14 * (std::abs(D1[k]) + std::abs(D2[k]))) << k;
                } else if (with3) {
                    EXPECT_EQ(D12[k], D1[k]) << k;
                } else if (with4) {
                    EXPECT_EQ(D12[k], D2[k]) << k;
                } else {
                    EXPECT_TRUE(std::isnan(D12[k])) << k; // the two ECP slots are never coupled
                }
                zeros += (with4 && D2[k] == 0.0) ? 1 : 0;
            }
    EXPECT_GT(zeros, 0U); // screened pairs got zeros in the opened blocks
}

} // namespace

namespace {

// ---- First-order Fock matrices ----

// The ECP term of the first-order Fock matrices F(3, iat2 - iat1 + 1, ntri)
// for the atom map, added to Fa (and Fb unless rhf).
void fder(const System& s, const std::vector<std::int32_t>& map, std::int64_t iat1, std::int64_t iat2, bool rhf,
          std::vector<double>& Fa, std::vector<double>& Fb)
{
    zam::psp_fder_drv(rhf, s.na, iat1, iat2, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, map, Fa, Fb);
}

std::vector<std::int32_t> identity(const System& s)
{
    std::vector<std::int32_t> map(std::size_t(s.na));
    for (std::size_t a = 0; a < map.size(); ++a)
        map[a] = std::int32_t(a + 1);
    return map;
}

std::vector<double> all_atoms(const System& s)
{
    const std::size_t ntri = s.dens.size();
    std::vector<double> F(3 * std::size_t(s.na) * ntri, 0.0);
    fder(s, identity(s), 1, s.na, true, F, F);
    return F;
}

std::vector<double> ecp_matrix(const System& s)
{
    std::vector<double> h(s.dens.size(), 0.0);
    zam::psp_mat_drv(s.na, s.npsp, s.ncf, s.ncs, s.inx, s.nuc, s.bas, 1e-14, h);
    return h;
}

class EcpFockDerivative : public ::testing::TestWithParam<Case> {};

// Every element is the derivative of the ECP matrix when its atom moves;
// contracted with the density it is minus the gradient term; the atoms'
// matrices sum to zero.
TEST_P(EcpFockDerivative, ElementsAreDifferencesOfTheMatrixAndTraceIsTheGradient)
{
    const System s(GetParam());
    const std::vector<double> F = all_atoms(s);
    const std::size_t ntri = s.dens.size(), na = std::size_t(s.na);
    const double scale = largest(F);
    ASSERT_GT(scale, 0.0);
    const double h = 1e-3;
    double worst = 0.0;
    for (std::int64_t a = 1; a <= s.na; ++a)
        for (std::size_t d = 0; d < 3; ++d) {
            const auto m = s.difference(a, d, [&] { return ecp_matrix(s); }, h);
            for (std::size_t k = 0; k < ntri; ++k) {
                const double want = (-m[0][k] + 8.0 * m[1][k] - 8.0 * m[2][k] + m[3][k]) / (12.0 * h);
                const double got = F[d + 3 * (std::size_t(a - 1) + na * k)];
                worst = std::max(worst, std::abs(got - want));
                EXPECT_NEAR(got, want, 1e-8) << "atom " << a << " direction " << d << " element " << k;
            }
        }
    std::printf("%s: largest element %.3e, largest difference %.3e\n", GetParam().name, scale, worst);
    const std::vector<double> g = s.gradient();
    for (std::size_t a = 0; a < na; ++a)
        for (std::size_t d = 0; d < 3; ++d) {
            double trace = 0.0;
            for (std::int64_t r = 1, k = 0; r <= s.ncf; ++r)
                for (std::int64_t c = 1; c <= r; ++c, ++k)
                    trace += (r == c ? 1.0 : 2.0) * s.dens[std::size_t(k)] * F[d + 3 * (a + na * std::size_t(k))];
            EXPECT_NEAR(trace, -g[3 * a + d], 1e-10 * largest(g)) << a << " " << d;
        }
    for (std::size_t k = 0; k < ntri; ++k)
        for (std::size_t d = 0; d < 3; ++d) {
            double sum = 0.0;
            for (std::size_t a = 0; a < na; ++a)
                sum += F[d + 3 * (a + na * k)];
            EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << k << " " << d;
        }
}

INSTANTIATE_TEST_SUITE_P(Molecules, EcpFockDerivative, ::testing::Values(hi, auh, ch2i2, lshell, general),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A map and a range pick the perturbed atoms: their matrices are those of
// the all-atom call, in the order of the map; an open shell gets the same
// additions in both arrays, a closed shell leaves its second array alone;
// a range that holds no atom changes nothing and needs no memory.
TEST(EcpFockDerivativeBatches, MapRangeAndSpins)
{
    const System s(ch2i2);
    const std::vector<double> full = all_atoms(s);
    const std::size_t ntri = s.dens.size(), na = std::size_t(s.na);
    // C is unique atom 2, the first iodine 3; the hydrogens and the second
    // iodine are not unique (0) or out of the range (1).
    const std::vector<std::int32_t> map{2, 0, 1, 3, 0};
    const std::vector<std::size_t> atoms{0, 3}; // the slots 1, 2 of the batch
    const double scale = largest(full);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a0(2 * 3 * ntri), b0(a0.size());
    for (double& x : a0)
        x = u(random);
    for (double& x : b0)
        x = u(random);
    for (const bool rhf : {true, false}) {
        SCOPED_TRACE(rhf ? "closed" : "open");
        std::vector<double> Fa = a0, Fb = b0;
        fder(s, map, 2, 3, rhf, Fa, Fb);
        for (std::size_t k = 0; k < ntri; ++k)
            for (std::size_t p = 0; p < 2; ++p)
                for (std::size_t d = 0; d < 3; ++d) {
                    const std::size_t at = d + 3 * (p + 2 * k);
                    const double want = full[d + 3 * (atoms[p] + na * k)];
                    ASSERT_NEAR(Fa[at] - a0[at], want, 1e-13 * scale) << k << " " << p << " " << d;
                    if (rhf)
                        ASSERT_EQ(Fb[at], b0[at]);
                    else
                        ASSERT_NEAR(Fb[at] - b0[at], Fa[at] - a0[at], 1e-14 * scale);
                }
    }
    cut_work_array(-10);
    std::vector<double> Fa = a0, Fb = b0;
    fder(s, map, 4, 5, false, Fa, Fb);
    EXPECT_EQ(Fa, std::vector<double>(a0.begin(), a0.end()));
    EXPECT_EQ(Fb, b0);
}

// The smallest batch (the base slots and one ECP atom) gives the one-batch
// matrices; one word less, or a work array already full (lcore below the
// first free word), stops the run with the real shortfall.
TEST(EcpFockDerivativeBatches, SmallestBatchAndShortfall)
{
    const System s(ch2i2);
    const std::vector<double> full = all_atoms(s);
    const std::int64_t need = smallest_batch(s, false);
    cut_work_array(need);
    const std::vector<double> batched = all_atoms(s);
    ASSERT_EQ(batched.size(), full.size());
    const double scale = largest(full);
    for (std::size_t k = 0; k < full.size(); ++k)
        ASSERT_NEAR(batched[k], full[k], 1e-13 * scale) << k;
    for (const auto& [words, shortfall] : {std::pair{need - 1, std::int64_t(1)}, std::pair{std::int64_t(-10), need}}) {
        cut_work_array(words);
        EXPECT_EXIT(all_atoms(s), ::testing::ExitedWithCode(zam::fatal_exit_status), "Not enough memory");
        const std::string report = basis_test::slurp(zam::io::unit_path(basis_test::report_unit));
        EXPECT_NE(report.find("\nPsp_Fder: not enough memory.\n At least  " + std::to_string(shortfall) +
                              "  more words needed.\n\n"),
                  std::string::npos)
            << report;
    }
}

// The threshold is thr1 of the derivative module's options: unset or
// improper stops the run before any matrix is touched.
TEST(EcpFockDerivativeBatches, UnsetOrImproperThresholdStopsTheRun)
{
    const System s(hi);
    zam::rspthr().thr1 = std::nan("");
    EXPECT_EXIT(all_atoms(s), ::testing::ExitedWithCode(zam::fatal_exit_status), "improper integral threshold");
    zam::rspthr().thr1.reset();
    EXPECT_EXIT(all_atoms(s), ::testing::ExitedWithCode(zam::fatal_exit_status), "thr1 \\(rspthr\\) not set");
}

} // namespace
