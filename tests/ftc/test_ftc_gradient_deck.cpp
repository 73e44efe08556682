// The FTC part of the Coulomb forces for a frozen density: minus the
// central differences (+-1e-3 bohr) of the grid part of the Coulomb energy,
// 1/2 Tr(D J_grid(R)) from the Coulomb build, against the three grid stages
// of the gradient (smooth, sharp derivatives, partner derivatives) fed with
// the build's own potentials. Molecules set up by the program's cards, one
// geometry after another in one process; the grid and every box must stay
// the same at +-delta, so that the differences see the functions move and
// nothing else.
#include "ftc/gradient.hpp"
#include "ftc_deck.hpp"

#include "common/test_scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

struct Atom {
    std::string name;
    std::array<double, 3> r;
};

// What the differences must find unchanged: the grid and the boxes.
struct Layout {
    std::array<double, 3> origin{};
    std::array<std::int32_t, 3> n{};
    std::vector<std::int32_t> boxes;
    bool operator==(const Layout&) const = default;
};

struct Result {
    double energy = 0.0;
    std::vector<double> forces; // with `analytic`
    Layout layout;
    std::int32_t nsharp = 0;
};

std::vector<std::int32_t> words(i64 index, i64 n)
{
    const zam::I4View v = zam::i4view(index, n);
    std::vector<std::int32_t> out;
    for (i64 k = 1; k <= n; ++k)
        out.push_back(v.get(k));
    return out;
}

Result grid_part(const std::vector<Atom>& atoms, const char* basis, const fs::path& dir, bool analytic)
{
    std::ostringstream geometry;
    geometry.precision(15);
    for (const Atom& a : atoms)
        geometry << a.name << " " << a.r[0] << " " << a.r[1] << " " << a.r[2] << "\n";
    ftcdeck::start({"mol", geometry.str(), basis, "bohr"}, dir);
    const i64 ncf = zam::igetival("ncf");
    const i64 ncs = zam::igetival("ncs");
    const i64 nt = ncf * (ncf + 1) / 2;
    const std::vector<double> p = ftcdeck::density(ncf);
    const zam::FtcGridData g = ftcdeck::grid_setup(3.75);
    Result r;
    r.nsharp = g.nsharp;
    r.layout.origin = {g.xmin, g.ymin, g.zmin};
    r.layout.n = {g.nx, g.ny, g.nz};
    r.layout.boxes = words(g.smbox, 6 * ncs);
    const std::vector<std::int32_t> mixed = words(g.shbox, 6 * ncs);
    r.layout.boxes.insert(r.layout.boxes.end(), mixed.begin(), mixed.end());

    std::vector<double> j(std::size_t(nt), 0.0);
    zam::ftc_coulomb(g, p, j, 1e-11, analytic);
    for (i64 a = 1, k = 0; a <= ncf; ++a)
        for (i64 b = 1; b <= a; ++b, ++k)
            r.energy += (a == b ? 0.5 : 1.0) * p[std::size_t(k)] * j[std::size_t(k)];

    if (analytic) {
        const std::int32_t na = zam::igetival("na");
        const i64 iforces = zam::getmem(3 * na);
        const std::span<double> f = zam::work_span(iforces, 3 * na);
        std::ranges::fill(f, 0.0);
        const i64 idens = zam::getmem(nt);
        std::ranges::copy(p, zam::work_span(idens, nt).begin());
        zam::setival("lforc2", std::int32_t(iforces));
        zam::setival("ldensi", std::int32_t(idens));
        zam::setival("nprint", 0);
        zam::FtcGradSetup s;
        zam::ftc_grad_setup(s);
        zam::ftc_forces(na, s);
        r.forces.assign(f.begin(), f.end());
        EXPECT_FALSE(fs::exists(zam::jobfile(".potS")));
    }
    ftcdeck::finish();
    return r;
}

struct FrozenCase {
    const char* name;
    std::vector<Atom> atoms;
    const char* basis;
    std::int32_t nsharp;
    std::vector<std::array<std::size_t, 2>> moves; // (atom, axis) from 0
};

void PrintTo(const FrozenCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtcFrozenDensity : public testing::TestWithParam<FrozenCase> {};

// The chosen components (every atom, every axis among them) within 1e-6
// Eh/bohr; every component of water measured 3.8e-7 at worst, of ammonia
// 2.2e-7.
TEST_P(FtcFrozenDensity, ForcesAreMinusTheDifferencesOfTheGridEnergy)
{
    const FrozenCase& c = GetParam();
    const fs::path dir = zamtest::test_scratch_directory();
    // A library basis comes from the SCF tests' data next to the deck.
    const std::string basis(c.basis);
    if (basis.starts_with("cc-")) {
        const std::string file = basis.substr(0, basis.find(' ')) + ".bas";
        fs::copy_file(fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data" / file, dir / file);
    }
    const Result at = grid_part(c.atoms, c.basis, dir, true);
    EXPECT_EQ(at.nsharp, c.nsharp);
    const double d = 1e-3;
    double worst = 0.0;
    double largest = 0.0;
    for (const auto& [a, k] : c.moves) {
        std::array<double, 2> e{};
        for (int s = 0; s < 2; ++s) {
            std::vector<Atom> moved = c.atoms;
            moved[a].r[k] += s == 0 ? d : -d;
            const Result m = grid_part(moved, c.basis, dir, false);
            ASSERT_EQ(m.layout.origin, at.layout.origin) << "atom " << a + 1 << " component " << k + 1;
            ASSERT_EQ(m.layout.n, at.layout.n);
            ASSERT_EQ(m.layout.boxes, at.layout.boxes) << "atom " << a + 1 << " component " << k + 1;
            e[std::size_t(s)] = m.energy;
        }
        const double want = -(e[0] - e[1]) / (2.0 * d);
        const double got = at.forces[3 * a + k];
        largest = std::max(largest, std::abs(want));
        worst = std::max(worst, std::abs(got - want));
        EXPECT_NEAR(got, want, 1e-6) << "atom " << a + 1 << " component " << k + 1;
    }
    EXPECT_GT(largest, 1e-3);
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst);
    RecordProperty("worst", text);
    fs::remove_all(dir);
}

// Every coordinate lies half a grid step (h = 1/3.75 bohr) off the grid
// lines, so that no box edge moves within +-delta.
INSTANTIATE_TEST_SUITE_P(Cases, FtcFrozenDensity,
                         testing::Values(FrozenCase{"water_631gs",
                                                    {{"o", {0.133333, 0.133333, 0.133333}},
                                                     {"h", {0.133333, 1.466667, -0.933333}},
                                                     {"h", {-0.133333, -1.466667, -0.933333}}},
                                                    "6-31g*",
                                                    4,
                                                    {{0, 0}, {0, 2}, {1, 1}, {2, 2}}},
                                         FrozenCase{"ammonia_ccpvdz",
                                                    {{"n", {0.133333, 0.133333, 0.4}},
                                                     {"h", {0.133333, 1.733333, -0.4}},
                                                     {"h", {1.466667, -0.933333, -0.4}},
                                                     {"h", {-1.466667, -0.933333, -0.133333}}},
                                                    "cc-pvdz segm",
                                                    6,
                                                    {{0, 2}, {1, 0}, {3, 1}}}),
                         [](const testing::TestParamInfo<FrozenCase>& info) { return std::string(info.param.name); });

} // namespace
