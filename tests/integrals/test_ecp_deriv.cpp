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

// The def2-SVP iodine with its two most diffuse s shells made one
// generally contracted shell and its two most diffuse p shells an l shell.
std::string mixed_library()
{
    std::string text = basis_test::slurp(zam::testing::library_directory() / "def2-svp.bas");
    const auto swap = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    swap("s         .286974763       1.0\ns         .112276096       1.0\n",
         "s         .286974763       1.0        .3\n          .112276096        .4       1.0\n");
    swap("p         .345065918       1.0\np         .111345138       1.0\n",
         "l         .345065918        .7        .4\n          .111345138        .5        .8\n");
    return text;
}

struct Case {
    const char* name;
    const char* library;
    bool cartesian;
    std::vector<Atom> atoms;
    bool mixed = false;
    unsigned columns = ~0U; // bit a - 1: the Hessian's differences move atom a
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
const Case mixed{"mixed", "mixed", false, {{"h", 1, 0.31, -0.22, 0.05}, {"i", 53, 0.41, 0.37, 3.05}}, true};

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
        zam::testing::read_basis(*job_, c.library, c.cartesian, c.mixed ? mixed_library() : std::string());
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
        zam::setival("lcore", std::int32_t(lcore));
        zam::rspthr().thr1 = 1e-12; // the Hessian's 1e-14
        if (c.mixed) {
            // The iodine carries an l shell and a generally contracted one.
            bool l_shell = false, general = false;
            for (std::int64_t sh = 1; sh <= ncs; ++sh) {
                l_shell = l_shell || (inx.get(sh, 2) == 2 && inx.get(sh, 12) == 3);
                general = general || (inx.get(sh, 2) == 2 && inx.get(sh, 4) > 0);
            }
            EXPECT_TRUE(l_shell && general);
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

INSTANTIATE_TEST_SUITE_P(Molecules, EcpGradient, ::testing::Values(hi, auh, ch2i2, mixed),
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
            if (((GetParam().columns >> (b - 1)) & 1U) == 0)
                continue;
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

// (CH2I2: the columns of one iodine; the others cost a minute.)
Case ch2i2_iodine()
{
    Case c = ch2i2;
    c.columns = 0b01000;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Molecules, EcpHessian, ::testing::Values(hi, auh, ch2i2_iodine(), mixed),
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
