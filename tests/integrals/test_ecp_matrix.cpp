// The ECP matrix of whole molecules through the basis card and the library
// files of the installation: against psi4's ao_ecp() on the same numbers
// (data/ecp_psi4_matrices.txt, Cartesian functions matched by centre,
// exponents and powers, each program's elements scaled by 1/sqrt(S_ii
// S_jj)); spherical runs against the Cartesian run transformed; and the
// faults that must stop the run.
#include "integrals/ecp/ecp_matrix.hpp"

#include "basis/basis_fixture.hpp"
#include "ecp_job_fixture.hpp"
#include "ecp_library_text.hpp"
#include "ecp_radial_quadrature.hpp"
#include "basis/basrea.hpp"
#include "basis/shells.hpp"
#include "geometry/nuctools.hpp"
#include "integrals/oneel/gauss_hermite.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/oneel/spherical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;
using zam::testing::molecule_params;
using zam::testing::read_basis;
namespace fs = std::filesystem;

double charge_of(const std::string& symbol)
{
    static const std::map<std::string, double> z{{"h", 1}, {"c", 6}, {"i", 53}, {"xe", 54}, {"au", 79}};
    return z.at(symbol);
}

struct PsiCase {
    std::string name, library;
    std::vector<Atom> atoms;
    // Per psi4 function: centre, powers, exponents.
    std::vector<std::tuple<int, int, int, int, std::vector<double>>> functions;
    std::map<std::pair<int, int>, double> h; // (i >= j), 1-based
};

std::vector<PsiCase> psi4_cases()
{
    std::vector<PsiCase> cases;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/ecp_psi4_matrices.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "case") {
            cases.emplace_back();
            words >> cases.back().name >> cases.back().library;
        } else if (key == "atom") {
            Atom a;
            words >> a.name >> a.x >> a.y >> a.z;
            a.charge = charge_of(a.name);
            cases.back().atoms.push_back(a);
        } else if (key == "bf") {
            int centre = 0, lx = 0, ly = 0, lz = 0;
            words >> centre >> lx >> ly >> lz;
            std::vector<double> exps;
            double e = 0.0;
            while (words >> e)
                exps.push_back(e);
            cases.back().functions.emplace_back(centre, lx, ly, lz, exps);
        } else if (key == "h") {
            int i = 0, j = 0;
            double v = 0.0;
            words >> i >> j >> v;
            cases.back().h[{i, j}] = v;
        }
    }
    return cases;
}

// The ECP matrix and the overlap of the basis just read, and per function
// its centre, powers and exponents (Cartesian runs).
struct ZamRun {
    std::int64_t ncf = 0;
    std::vector<double> h, s;
    std::vector<std::tuple<int, int, int, int, std::vector<double>>> functions;
    struct Shell {
        int type, first, nf, ncart;
    };
    std::vector<Shell> shells;
};

ZamRun ecp_matrix(std::int64_t na, double thr = 1e-12)
{
    ZamRun run;
    run.ncf = zam::igetival("ncf");
    const std::int64_t ncs = zam::igetival("ncs");
    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable bas = zam::published_basdat();
    run.h.assign(std::size_t(run.ncf * (run.ncf + 1) / 2), 0.0);
    run.s.assign(run.h.size(), 0.0);
    zam::psp_mat_drv(na, zam::igetival("npsp"), run.ncf, ncs, inx, zam::nuctable(na), bas, thr, run.h);
    zam::inton(zam::kind_overlap, na, run.s, inx, 0, 0, bas, zam::nuctable(na), ncs);
    static const std::array<int, 14> cls{0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const int type = inx.get(shell, 12);
        const auto powers = zam::cart_powers(cls[std::size_t(type)]);
        std::vector<double> exps;
        for (std::int64_t p = inx.get(shell, 1) + 1; p <= inx.get(shell, 5); ++p)
            exps.push_back(bas.get(p, 1));
        run.shells.push_back({type, inx.get(shell, 11), inx.get(shell, 3), int(powers.size())});
        for (const auto& e : powers)
            run.functions.emplace_back(inx.get(shell, 2), e[0], e[1], e[2], exps);
    }
    return run;
}

double packed(const std::vector<double>& m, std::int64_t r, std::int64_t c)
{
    if (c > r)
        std::swap(r, c);
    return m[std::size_t(r * (r - 1) / 2 + c - 1)];
}

bool same_exponents(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-12 * a[i])
            return false;
    return true;
}

std::string describe(const std::tuple<int, int, int, int, std::vector<double>>& f)
{
    const auto& [atom, lx, ly, lz, exps] = f;
    return "atom " + std::to_string(atom) + " powers " + std::to_string(lx) + std::to_string(ly) + std::to_string(lz) +
           " exponent " + std::to_string(exps.back());
}

class EcpMatrixPsi4 : public ::testing::TestWithParam<std::string> {};

TEST_P(EcpMatrixPsi4, CartesianMatrixMatchesPsi4)
{
    std::vector<PsiCase> cases = psi4_cases();
    const auto it = std::find_if(cases.begin(), cases.end(), [&](const PsiCase& c) { return c.name == GetParam(); });
    ASSERT_NE(it, cases.end());
    const PsiCase& ref = *it;
    BasisJob job("psi4", ref.atoms, 4000000);
    molecule_params();
    read_basis(job, ref.library, true);
    const ZamRun run = ecp_matrix(std::int64_t(ref.atoms.size()));
    ASSERT_EQ(std::size_t(run.ncf), ref.functions.size());

    // The psi4 function of each of ours.
    std::vector<int> to_psi4(std::size_t(run.ncf), 0);
    for (std::size_t f = 0; f < run.functions.size(); ++f) {
        const auto& [atom, lx, ly, lz, exps] = run.functions[f];
        for (std::size_t g = 0; g < ref.functions.size(); ++g) {
            const auto& [patom, plx, ply, plz, pexps] = ref.functions[g];
            if (atom == patom && lx == plx && ly == ply && lz == plz && same_exponents(exps, pexps) &&
                std::find(to_psi4.begin(), to_psi4.end(), int(g + 1)) == to_psi4.end()) {
                to_psi4[f] = int(g + 1);
                break;
            }
        }
        ASSERT_NE(to_psi4[f], 0) << "function " << f + 1;
    }
    double largest = 0.0;
    for (const auto& [key, v] : ref.h)
        largest = std::max(largest, std::abs(v));
    ASSERT_GT(largest, 0.0);
    // psi4's own radial quadrature is good to 1e-9 for HI and Xe but only
    // to about 1e-6 for some functions of AuH and CH2I2 (the contracted H
    // s function of AuH, s functions of C): there our elements agree with
    // the independent radial form to 1e-12 (SFunctionsAwayFromTheEcp...)
    // and libecpint differs from both.
    const double tolerance = (ref.name == "HI" || ref.name == "Xe") ? 1e-9 : 2e-6;
    int checked = 0;
    for (std::int64_t r = 1; r <= run.ncf; ++r)
        for (std::int64_t c = 1; c <= r; ++c) {
            const double ours = packed(run.h, r, c) / std::sqrt(packed(run.s, r, r) * packed(run.s, c, c));
            int pr = to_psi4[std::size_t(r - 1)], pc = to_psi4[std::size_t(c - 1)];
            if (pc > pr)
                std::swap(pr, pc);
            const auto found = ref.h.find({pr, pc});
            const double theirs = found == ref.h.end() ? 0.0 : found->second;
            EXPECT_NEAR(ours, theirs, tolerance * std::max(1.0, std::abs(theirs))) << "(" << r << "," << c << ") " << describe(run.functions[std::size_t(r - 1)]) << " "
                << describe(run.functions[std::size_t(c - 1)]);
            ++checked;
        }
    EXPECT_EQ(checked, run.ncf * (run.ncf + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Molecules, EcpMatrixPsi4, ::testing::Values("HI", "Xe", "AuH", "CH2I2", "CH3I"));

// Two s functions on an atom away from the ECP: the element is the radial
// integral over the local potential with i_0 of the pair's combined
// argument plus, per projector l, (2l+1) 4 pi times the radial integral
// with i_l of each function's argument, all with exp(-(a+b) R^2), summed
// over the ECP centres; checked against independent quadrature for every
// pair of s functions on the H atoms of HI, AuH and CH2I2.
TEST(EcpMatrix, SFunctionsAwayFromTheEcpMatchTheRadialForm)
{
    struct Case {
        std::string library;
        std::vector<Atom> atoms;
    };
    const std::vector<Case> cases{
        {"def2-svp", {{"h", 1, 0.0, 0.0, 0.0}, {"i", 53, 0.0, 0.0, 3.05}}},
        {"lanl2dz", {{"au", 79, 0.0, 0.0, 0.0}, {"h", 1, 0.3, -0.2, 2.88}}},
        {"def2-tzvp",
         {{"c", 6, 0.0, 0.0, 0.0}, {"h", 1, 1.05, 1.62, 0.31}, {"h", 1, -1.71, 0.43, -1.22}, {"i", 53, -0.52, -1.93, 3.71},
          {"i", 53, 2.41, -2.62, -2.13}}},
    };
    using zam::testing::ld;
    constexpr ld pi = 3.14159265358979323846264L;
    for (const Case& c : cases) {
        BasisJob job("spairs", c.atoms, 4000000);
        molecule_params();
        read_basis(job, c.library, false);
        const std::int64_t na = std::int64_t(c.atoms.size());
        const ZamRun run = ecp_matrix(na);
        const zam::InxTable inx = zam::published_inx();
        const zam::BasdatTable bas = zam::published_basdat();
        const std::int64_t words = zam::igetival("maxlpsp") + 6, npsp = zam::igetival("npsp");
        const zam::I4View records = zam::i4view(zam::igetival("iiecpdat"), npsp * words);
        const std::int64_t nradp = zam::igetival("nradp");
        const zam::I4View powers = zam::i4view(zam::igetival("inrrad"), nradp);
        const std::span<double> zeta = zam::work_span(zam::igetival("iarad"), nradp);
        const std::span<double> coef = zam::work_span(zam::igetival("icrad"), nradp);
        auto word = [&](std::int64_t k, std::int64_t w) { return records.get((k - 1) * words + w); };
        // The ECP of record k seen from atom `at`: the radial form of one
        // primitive pair of s functions there.
        auto primitive_pair = [&](std::int64_t at, ld alpha, ld beta) {
            ld sum = 0;
            for (std::int64_t k = 1; k <= npsp; ++k) {
                const Atom& e = c.atoms[std::size_t(word(k, 3) - 1)];
                const Atom& f = c.atoms[std::size_t(at - 1)];
                const ld R = std::sqrt(ld(e.x - f.x) * (e.x - f.x) + ld(e.y - f.y) * (e.y - f.y) +
                                       ld(e.z - f.z) * (e.z - f.z));
                const int lpmax = word(k, 1);
                for (std::int64_t t = word(k, 4); t <= word(k, words); ++t) {
                    int l = lpmax + 1; // the local part
                    for (int q = 0; q <= lpmax; ++q)
                        if (t >= word(k, 5 + q))
                            l = q;
                    const ld p = alpha + beta + zeta[std::size_t(t - 1)];
                    const ld shift = (alpha + beta) * R * R;
                    const ld c4pi = coef[std::size_t(t - 1)] * 4 * pi;
                    sum += l == lpmax + 1
                               ? c4pi * zam::testing::radial_integral(powers.get(t), p, 2 * (alpha + beta) * R, 0, 0, 0, shift)
                               : c4pi * (2 * l + 1) *
                                     zam::testing::radial_integral(powers.get(t), p, 2 * alpha * R, l, 2 * beta * R, l, shift);
                }
            }
            return sum;
        };
        double largest = 0.0;
        for (double v : run.h)
            largest = std::max(largest, std::abs(v));
        int pairs = 0;
        for (std::int64_t at = 1; at <= na; ++at) {
            if (c.atoms[std::size_t(at - 1)].charge > 1)
                continue;
            std::vector<std::int64_t> s_shells;
            for (std::int64_t shell = 1; shell <= zam::igetival("ncs"); ++shell)
                if (inx.get(shell, 12) == 1 && inx.get(shell, 2) == at)
                    s_shells.push_back(shell);
            for (std::size_t i = 0; i < s_shells.size(); ++i)
                for (std::size_t j = 0; j <= i; ++j, ++pairs) {
                    const std::int64_t si = s_shells[i], sj = s_shells[j];
                    ld expected = 0;
                    for (std::int64_t p = inx.get(si, 1) + 1; p <= inx.get(si, 5); ++p)
                        for (std::int64_t q = inx.get(sj, 1) + 1; q <= inx.get(sj, 5); ++q) {
                            const ld alpha = bas.get(p, 1), beta = bas.get(q, 1);
                            const ld norm = std::pow(4 * alpha * beta, 0.75L) / std::pow(pi, 1.5L);
                            expected += bas.get(p, 2) * bas.get(q, 2) * norm * primitive_pair(at, alpha, beta);
                        }
                    const std::int64_t r = inx.get(si, 11) + 1, col = inx.get(sj, 11) + 1;
                    EXPECT_NEAR(packed(run.h, r, col), double(expected), 1e-12 * largest)
                        << c.library << " functions " << r << "," << col;
                }
        }
        EXPECT_GE(pairs, 3) << c.library;
    }
}

// The spherical matrix equals the Cartesian one with both indices
// transformed by the program's spherical functions, shell pair by pair.
TEST(EcpMatrix, SphericalRunIsTheTransformedCartesianRun)
{
    const std::vector<Atom> atoms{{"c", 6, 0.0, 0.0, 0.0},
                                  {"h", 1, 1.05, 1.62, 0.31},
                                  {"h", 1, -1.71, 0.43, -1.22},
                                  {"i", 53, -0.52, -1.93, 3.71},
                                  {"i", 53, 2.41, -2.62, -2.13}};
    ZamRun cart, sph;
    {
        BasisJob job("cartesian", atoms, 4000000);
        molecule_params();
        read_basis(job, "def2-tzvp", true);
        cart = ecp_matrix(5);
    }
    {
        BasisJob job("spherical", atoms, 4000000);
        molecule_params();
        read_basis(job, "def2-tzvp", false);
        sph = ecp_matrix(5);
    }
    ASSERT_EQ(cart.shells.size(), sph.shells.size());
    // The two runs normalise a shell's functions differently (a Cartesian
    // d6 set to its xx function, a spherical set as a whole): both sides
    // are compared scaled by 1/sqrt(S_ii S_jj) of their own overlap.
    std::vector<double> work(28 * 28);
    int spherical_pairs = 0;
    auto transformed = [&](const std::vector<double>& m, std::size_t a, std::size_t b) {
        const ZamRun::Shell &ca = cart.shells[a], &cb = cart.shells[b];
        std::vector<double> block(std::size_t(ca.ncart * cb.ncart));
        for (int j = 0; j < cb.ncart; ++j)
            for (int i = 0; i < ca.ncart; ++i)
                block[std::size_t(i + ca.ncart * j)] = packed(m, ca.first + i + 1, cb.first + j + 1);
        const zam::SphPair ta = zam::sph_routines(sph.shells[a].type), tb = zam::sph_routines(sph.shells[b].type);
        if (ta.first)
            ta.first(work, block, cb.ncart);
        if (tb.second)
            tb.second(work, block, sph.shells[a].nf);
        return block; // nf(a) x nf(b), first index fastest
    };
    for (std::size_t a = 0; a < cart.shells.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            const ZamRun::Shell &sa = sph.shells[a], &sb = sph.shells[b];
            ASSERT_EQ(cart.shells[a].ncart, sa.ncart);
            ASSERT_EQ(cart.shells[b].ncart, sb.ncart);
            const std::vector<double> h = transformed(cart.h, a, b);
            const std::vector<double> saa = transformed(cart.s, a, a), sbb = transformed(cart.s, b, b);
            spherical_pairs += (sa.nf != sa.ncart || sb.nf != sb.ncart) ? 1 : 0;
            for (int j = 0; j < sb.nf; ++j)
                for (int i = 0; i < sa.nf; ++i) {
                    const std::int64_t r = sa.first + i + 1, c = sb.first + j + 1;
                    const double ours = packed(sph.h, r, c) / std::sqrt(packed(sph.s, r, r) * packed(sph.s, c, c));
                    const double expected = h[std::size_t(i + sa.nf * j)] /
                                            std::sqrt(saa[std::size_t(i + sa.nf * i)] * sbb[std::size_t(j + sb.nf * j)]);
                    EXPECT_NEAR(ours, expected, 1e-12 * std::max(1.0, std::abs(expected)))
                        << "shells " << a + 1 << "," << b + 1 << " S " << packed(sph.s, r, r) << " " << packed(sph.s, c, c) << " " << saa[std::size_t(i + sa.nf * i)];
                }
        }
    EXPECT_GT(spherical_pairs, 0);
}

// One shell of a given type and counts on atom 1 and an ECP of one local
// and one s term on atom 2, built by hand in the work array and published
// under the names the driver reads.
struct HandMade {
    zam::InxTable inx;
    zam::BasdatTable bas;
    zam::NucTable nuc;

    HandMade(std::int32_t type, std::int32_t nprim, std::int32_t extra)
    {
        zam::allocmem(200000);
        inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words), zam::inx_words));
        const std::int32_t nf = zam::functions_per_component(type);
        const std::array<std::int32_t, 12> words{0, 1, nf, extra, nprim, 0, 0, 0, 0, nf * (extra + 1), 0, type};
        for (std::int64_t w = 1; w <= 12; ++w)
            inx.set(1, w, words[std::size_t(w - 1)]);
        bas = zam::BasdatTable(zam::work_span(zam::getmem(zam::basdat_words * nprim), zam::basdat_words * nprim));
        for (std::int64_t p = 1; p <= nprim; ++p) {
            bas.set(p, 1, 1.0 + double(p));
            for (std::int64_t w = 2; w <= 4; ++w)
                bas.set(p, w, 1.0);
        }
        nuc = zam::NucTable(zam::work_span(zam::getmem(2 * zam::nuc_record_words), 2 * zam::nuc_record_words));
        const double far[3]{0.0, 0.0, 2.0};
        nuc.set_xyz(2, far);
        const std::int64_t records = zam::getimem(12);
        const zam::I4View r = zam::i4view(records, 12);
        const std::array<std::int32_t, 12> ecp{0, 10, 2, 1, 2, 0, 0, 0, 0, 0, 0, 2};
        for (std::int64_t w = 1; w <= 12; ++w)
            r.set(w, ecp[std::size_t(w - 1)]);
        const std::int64_t powers = zam::getimem(2), zeta = zam::getmem(2), coef = zam::getmem(2);
        zam::i4view(powers, 2).set(1, 2);
        zam::i4view(powers, 2).set(2, 2);
        zam::work_span(zeta, 2)[0] = zam::work_span(zeta, 2)[1] = 1.0;
        zam::work_span(coef, 2)[0] = zam::work_span(coef, 2)[1] = 1.0;
        zam::setival("nradp", 2);
        zam::setival("maxlpsp", 6);
        zam::setival("iiecpdat", std::int32_t(records));
        zam::setival("inrrad", std::int32_t(powers));
        zam::setival("iarad", std::int32_t(zeta));
        zam::setival("icrad", std::int32_t(coef));
    }
};

// The contracted block must hold every contraction of a shell that has
// more contractions than primitives (the basis reader accepts one).
TEST(EcpMatrix, BlockDimensionsCoverMoreContractionsThanPrimitives)
{
    const HandMade d(4, 1, 2);
    std::int32_t lecp = -1, lbas = -1, mxblk = -1;
    zam::psp_dims(1, 6, 1, d.inx, zam::i4view(zam::igetival("iiecpdat"), 12), lecp, lbas, mxblk);
    EXPECT_EQ(lecp, 0);
    EXPECT_EQ(lbas, 2);
    EXPECT_EQ(mxblk, 3 * 6);
    const HandMade f(7, 4, 0);
    zam::psp_dims(1, 6, 1, f.inx, zam::i4view(zam::igetival("iiecpdat"), 12), lecp, lbas, mxblk);
    EXPECT_EQ(lbas, 3);
    EXPECT_EQ(mxblk, 4 * 10);
}

// A spherical i shell has no spherical combinations here: fatal, not a
// block read short. A negative or NaN threshold would drop every term.
TEST(EcpMatrix, FaultsStopTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<double> h(200, 0.0);
    {
        const HandMade i(13, 1, 0);
        EXPECT_EXIT(zam::psp_mat_drv(2, 1, 13, 1, i.inx, i.nuc, i.bas, 1e-12, h),
                    ::testing::ExitedWithCode(zam::fatal_exit_status), "spherical i shells are not supported with ECPs");
    }
    const HandMade s(1, 2, 0);
    for (const double thr : {-1e-12, std::nan("")})
        EXPECT_EXIT(zam::psp_mat_drv(2, 1, 1, 1, s.inx, s.nuc, s.bas, thr, h),
                    ::testing::ExitedWithCode(zam::fatal_exit_status), "improper integral threshold");
    zam::psp_mat_drv(2, 1, 1, 1, s.inx, s.nuc, s.bas, 1e-12, h);
    EXPECT_LT(h[0], 0.0 + 1e300);
    EXPECT_NE(h[0], 0.0);
}

} // namespace
