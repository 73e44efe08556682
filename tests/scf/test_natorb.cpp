// Natural orbitals of an open shell: the eigen-equation (Da + Db) S c = n c
// with S-orthonormal c, occupation numbers in descending order, S**2 against
// its definition Sz(Sz+1) + nb - sum |<a_i|b_j>|^2, the printed lines and
// the two records, for the cases that fix the printout: a closed shell in
// open-shell form, one unpaired electron, a contaminated pair, and a
// density without empty orbitals.
#include "scf/natorb.hpp"

#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "scf/orthog.hpp"
#include "scf_test_support.hpp"

#include <array>
#include <cmath>
#include <random>

namespace {

using scftest::define;
using scftest::stored;
using i64 = std::int64_t;

using NatOrb = scftest::ScfTest;

constexpr i64 n = 5;
// The packed eigensolver works to an absolute tolerance of 1e-10.
constexpr double tol = 1e-9;

double packed_at(const std::vector<double>& p, i64 i, i64 j)
{
    const i64 hi = std::max(i, j), lo = std::min(i, j);
    return p[std::size_t(hi * (hi + 1) / 2 + lo)];
}

// A positive definite overlap, its orthogonaliser and two sets of
// S-orthonormal orbitals (alpha from one Fock-like matrix, beta from another).
void setup(unsigned seed, bool same_orbitals)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<double> s, fa, fb;
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i <= j; ++i) {
            s.push_back(i == j ? 1.0 : u(rng));
            fa.push_back(i == j ? double(j) : u(rng));
            fb.push_back(i == j ? double(j) : u(rng));
        }
    define("smat", "s", n, n, s);
    double xlow = 0.0;
    zam::Cholesky("smat", "u", n, xlow);
    zam::U_inverse("u", "uinv", n);
    define("fa", "s", n, n, fa);
    define("fb", "s", n, n, same_orbitals ? fa : fb);
    for (const char* m : {"dens", "densB", "olddA"})
        zam::matdef(m, "s", n, n);
    zam::matdef("diag", "d", n, n);
    zam::matdef("coef", "q", n, n);
    zam::matdef("coefB", "q", n, n);
    zam::matdef("diagB", "d", n, n);
    zam::matzero("dens");
    zam::fockdiag("fa", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');
    zam::fockdiag("fb", "u", "uinv", "diagB", "coefB", "dens", 0.0, 0, 'U');
}

// <S**2> from the occupied orbitals of both spins.
double s2_from_orbitals(i64 na, i64 nb)
{
    const std::vector<double> s = stored("smat"), ca = stored("coef"), cb = stored("coefB");
    double sum = 0.0;
    for (i64 a = 0; a < na; ++a)
        for (i64 b = 0; b < nb; ++b) {
            double o = 0.0;
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j < n; ++j)
                    o += ca[std::size_t(a * n + i)] * packed_at(s, i, j) * cb[std::size_t(b * n + j)];
            sum += o * o;
        }
    const double sz = 0.5 * double(na - nb);
    return sz * (sz + 1.0) + double(nb) - sum;
}

struct Case {
    const char* name;
    bool same_orbitals;
    i64 na, nb;
    std::vector<double> occupations; // expected, when closed form; empty otherwise
    i64 listed;                      // lines of the occupation list
};

TEST_F(NatOrb, EigenpairsSpinAndPrintout)
{
    const Case cases[] = {
        {"closed shell in open-shell form", true, 2, 2, {2, 2, 0, 0, 0}, 0},
        {"one unpaired electron", true, 3, 2, {2, 2, 1, 0, 0}, 1},
        {"spin-contaminated triplet", false, 3, 1, {}, -1},
        {"no empty orbital", true, 5, 0, {1, 1, 1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zam::matreset();
        clear_report();
        setup(7, c.same_orbitals);
        // A record of code 1 starts the tape afresh, as the SCF's first one does.
        const std::array<double, 1> mark{0.0};
        zam::wri(mark, 1, 4, 1, "start");
        zam::mkdens("coef", "dens", c.na, false);
        zam::mkdens("coefB", "densB", c.nb, false);
        const double want_s2 = s2_from_orbitals(c.na, c.nb);
        const std::vector<double> da = stored("dens"), db = stored("densB"), s = stored("smat");

        const zam::SpinExpectation r =
            zam::uhfnatorb(n, c.na, c.nb, "dens", "densB", "olddA", "u", "uinv", "diag", "coef", 0);
        EXPECT_NEAR(r.s2, want_s2, tol);
        EXPECT_NEAR(r.multiplicity, std::sqrt(4.0 * want_s2 + 1.0), tol);
        EXPECT_DOUBLE_EQ(zam::rgetrval("<s2>"), r.s2);

        const std::vector<double> occ = stored("diag"), nat = stored("coef");
        for (i64 k = 0; k + 1 < n; ++k)
            EXPECT_GE(occ[std::size_t(k)], occ[std::size_t(k + 1)] - tol);
        for (std::size_t k = 0; k < c.occupations.size(); ++k)
            EXPECT_NEAR(occ[k], c.occupations[k], tol) << "natural orbital " << k + 1;
        // (Da + Db) S c_k = n_k c_k, and c^T S c = 1.
        for (i64 k = 0; k < n; ++k) {
            std::vector<double> sc(std::size_t(n), 0.0);
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j < n; ++j)
                    sc[std::size_t(i)] += packed_at(s, i, j) * nat[std::size_t(k * n + j)];
            double norm = 0.0;
            for (i64 i = 0; i < n; ++i) {
                double psc = 0.0;
                for (i64 j = 0; j < n; ++j)
                    psc += (packed_at(da, i, j) + packed_at(db, i, j)) * sc[std::size_t(j)];
                EXPECT_NEAR(psc, occ[std::size_t(k)] * nat[std::size_t(k * n + i)], tol);
                norm += nat[std::size_t(k * n + i)] * sc[std::size_t(i)];
            }
            EXPECT_NEAR(norm, 1.0, tol);
        }

        // The records hold what the matrices hold.
        zam::matdef("back", "q", n, n);
        zam::matread("back", 4, "nato_uhf");
        EXPECT_EQ(stored("back"), nat);
        zam::matdef("backd", "d", n, n);
        zam::matread("backd", 4, "naoc_uhf");
        EXPECT_EQ(stored("backd"), occ);

        const std::vector<std::string> lines = report_lines();
        char expect[80];
        std::snprintf(expect, sizeof expect, " Expectation value of S**2 and multiplicity=%11.7f%11.7f", r.s2,
                      r.multiplicity);
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(expect)), lines.end()) << report();
        const auto header = std::find(lines.begin(), lines.end(), " natural occupation numbers between 0.005 and 1.995");
        if (c.listed == 0) {
            EXPECT_EQ(header, lines.end()) << report();
        } else {
            ASSERT_NE(header, lines.end()) << report();
            if (c.listed > 0) {
                EXPECT_EQ(lines.end() - header - 1, c.listed) << report();
                EXPECT_EQ(*(header + 1), "    3    1.000000");
            }
        }
    }
}

} // namespace
