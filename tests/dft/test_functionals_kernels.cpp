// The functional kernels against libxc's values (data/xc_reference.txt, see
// its first line), and against differences of their own energies.
#include "functionals_test_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xctest;

struct Reference {
    std::map<int, Point> points;
    struct Row {
        std::string name;
        int point;
        Out out; // libxc: zk, vrho_a, vrho_b, vsigma_aa, vsigma_ab, vsigma_bb
    };
    std::vector<Row> rows;
};

const Reference& reference()
{
    static const Reference ref = [] {
        Reference r;
        std::ifstream in(std::string(ZAM_TEST_DATA) + "/xc_reference.txt");
        std::string line;
        std::getline(in, line); // how it was made
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            int index = 0;
            words >> name >> index;
            if (name == "point") {
                Point p;
                words >> p.ra >> p.rb >> p.saa >> p.sab >> p.sbb;
                r.points[index] = p;
            } else {
                Reference::Row row{name, index, {}};
                words >> row.out.eps;
                for (double& d : row.out.d)
                    words >> d;
                r.rows.push_back(row);
            }
        }
        return r;
    }();
    return ref;
}

// |got - want| <= tol * max(|want|, the largest |want| of its group), so that
// a potential that nearly vanishes is measured against its neighbour.
void expect_close(const Out& got, const Out& want, const Mask& mask, double tol, const std::string& where)
{
    const double vscale = std::max(std::fabs(want.d[0]), std::fabs(want.d[1]));
    const double sscale = std::max({std::fabs(want.d[2]), std::fabs(want.d[3]), std::fabs(want.d[4])});
    const std::array<double, 6> g{got.eps, got.d[0], got.d[1], got.d[2], got.d[3], got.d[4]};
    const std::array<double, 6> w{want.eps, want.d[0], want.d[1], want.d[2], want.d[3], want.d[4]};
    const std::array<double, 6> scale{std::max(std::fabs(want.eps), vscale), vscale, vscale, sscale, sscale, sscale};
    static const char* names[6] = {"eps", "v_a", "v_b", "v_saa", "v_sab", "v_sbb"};
    for (std::size_t k = 0; k < 6; ++k) {
        if (!mask[k])
            continue;
        EXPECT_LE(std::fabs(g[k] - w[k]), tol * std::max(std::fabs(w[k]), scale[k]))
            << where << " " << names[k] << " got " << g[k] << " want " << w[k];
    }
}

Mask one_spin_mask(Mask m)
{
    m[2] = m[4] = m[5] = false; // the empty beta spin of a one-spin point
    return m;
}

TEST(FunctionalKernels, AgreeWithLibxc)
{
    const Reference& ref = reference();
    ASSERT_GT(ref.rows.size(), 1000u);
    std::map<std::string, int> compared;
    for (const Reference::Row& row : ref.rows) {
        const Kernel& k = kernel(row.name);
        const Point& p = ref.points.at(row.point);
        Mask mask = k.mask(p);
        if (k.one_spin)
            mask = one_spin_mask(mask);
        const double pi = std::acos(-1.0);
        const double zeta = (p.ra - p.rb) / (p.ra + p.rb);
        double tol = 1e-12;
        // VWN5 differs from libxc's VWN only in the spin-stiffness
        // amplitude (-0.01688685 for -1/(6 pi^2)), which vanishes at zeta = 0;
        // at zeta = +-1 it still enters the empty spin's potential through
        // the zeta-derivative of the stiffness term.
        if (row.name == "vwn5" && zeta != 0.0)
            tol = 1e-6;
        // libxc's PBE correlation has the PW92 with the exact f''(0) =
        // 1.7099209341613657 built in, where this kernel has the rounded
        // 1.709921 (4e-8 relative in the stiffness term).
        // (At zeta = 0 and large gradients E nearly cancels: 1e-10 there.)
        // Away from zeta = 0 the difference reaches 1e-6 at large gradients,
        // where E nearly cancels; the zeta-dependence is checked exactly by
        // the PW92 rows and by the differences below.
        if (row.name == "pbec")
            tol = zeta != 0.0 ? 1e-6 : 1e-10;
        // libxc's PW91 correlation has the unmodified PW92 (A = 0.031091 ...)
        // and rounded constants (Cx = -0.001667, beta = 0.0667263212):
        // together they allow agreement to about 5e-4.
        if (row.name == "pw91c")
            tol = 5e-4;
        // libxc evaluates PW92's ln(1 + x) as written; at spin densities
        // of 1e-13 x is about 1e-7, and its potentials carry up to 1e-7
        // relative rounding there (these kernels use log1p; a 40-digit
        // evaluation of PW92 at (5e-14, 0) and (5e-14, 1e-10) agrees with
        // them to 1e-16).
        const bool pw92_based = row.name == "pw92" || row.name == "pbec" || row.name.rfind("b97", 0) == 0 ||
                                row.name.rfind("hcth", 0) == 0;
        if (pw92_based && p.ra + p.rb < 1e-6)
            tol = std::max(tol, 2e-7);
        // The B97 opposite-spin energy is a difference of PW92 values, and its
        // sigma partials divide it by rho_s^(8/3): rounding grows with the
        // polynomial's cancellations (to 1e-11), and at the lowest densities
        // with libxc's PW92 rounding above (to 1e-5 for the sigma partials).
        const bool b97_family = row.name.rfind("b97", 0) == 0 || row.name.rfind("hcth", 0) == 0;
        if (b97_family)
            tol = std::max(tol, 1e-11);
        Mask b97_sigma{};
        if (b97_family && p.ra + p.rb < 1e-6) {
            b97_sigma = Mask{false, false, false, mask[3], mask[4], mask[5]};
            mask[3] = mask[4] = mask[5] = false;
        }
        // The two PZ81 forms do not join at rs = 1, where the two
        // programs may round rs to opposite sides.
        const double rs = std::cbrt(3.0 / (4.0 * pi * (p.ra + p.rb)));
        if ((row.name == "pz81" || row.name == "p86") && std::fabs(rs - 1.0) < 1e-9)
            continue;
        const std::string where = row.name + " point " + std::to_string(row.point);
        // libxc's potential of the empty spin at zeta = +-1 is off by up to
        // 3e-6 in the local correlation (at rs = 1; a 40-digit evaluation of
        // PW92 agrees with these kernels to 1e-10 there): checked apart, and
        // by differences below.
        if (std::fabs(zeta) == 1.0 && !k.one_spin) {
            const std::size_t empty = p.ra == 0 ? 1 : 2;
            Mask only_empty{};
            only_empty[empty] = mask[empty];
            mask[empty] = false;
            expect_close(k.eval(p), row.out, only_empty, std::max(tol, 1e-5), where);
        }
        expect_close(k.eval(p), row.out, b97_sigma, 1e-5, where);
        expect_close(k.eval(p), row.out, mask, tol, where);
        ++compared[row.name];
    }
    EXPECT_EQ(compared.size(), kernels().size());
}

// The closed-shell kernels the closed-shell driver calls (VWN with the
// closed-shell flag, p86c on half the density and a quarter of sigma)
// against libxc's unpolarised kernels (data/xc_reference_closed.txt, see
// its first line): eps, dE/drho and, for P86, dE/dsigma.
TEST(FunctionalKernels, ClosedShellFormsAgreeWithLibxcUnpolarised)
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/xc_reference_closed.txt");
    std::string line;
    std::getline(in, line); // how it was made
    std::map<std::string, int> compared;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        double rho = 0, sigma = 0, zk = 0, vrho = 0, vsigma = 0;
        words >> name >> rho >> sigma >> zk >> vrho >> vsigma;
        ASSERT_TRUE(words) << line;
        double eps = 0, v = 0, vs = 0, unused = 0;
        if (name == "vwn5")
            zam::vwn5c(rho, 0.0, true, eps, v, unused);
        else if (name == "vwn_rpa")
            zam::vwnrpa(rho, 0.0, true, eps, v, unused);
        else if (name == "pz81")
            zam::p86c(0.5 * rho, 0.0, 1.0, 0.0, eps, v, vs);
        else if (name == "p86")
            zam::p86c(0.5 * rho, 0.25 * sigma, 1.0, 1.0, eps, v, vs);
        else
            FAIL() << "unknown row " << line;
        const std::string where = name + " rho " + std::to_string(rho) + " sigma " + std::to_string(sigma);
        EXPECT_LE(std::fabs(eps - zk), 1e-12 * std::fabs(zk)) << where << " eps " << eps << " want " << zk;
        EXPECT_LE(std::fabs(v - vrho), 1e-12 * std::fabs(vrho)) << where << " v " << v << " want " << vrho;
        // At zero gradient the sigma partial is the cut-off's zero.
        if (name == "p86" && sigma > 0.0) {
            EXPECT_LE(std::fabs(vs - vsigma), 1e-12 * std::fabs(vsigma))
                << where << " v_sigma " << vs << " want " << vsigma;
        }
        ++compared[name];
    }
    EXPECT_EQ(compared.size(), 4u);
    EXPECT_GT(compared["p86"], 50);
}

} // namespace
