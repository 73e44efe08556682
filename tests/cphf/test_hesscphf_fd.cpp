// The closed-shell Hessian CPHF against the SCF itself: the first-order
// densities (.dens1) and energy-weighted densities (.wens1) of a real hess
// run equal the central differences (4 points, h = 1e-3 bohr) of the
// converged AO density D and of W = 1/2 D F D of SCFs at displaced
// geometries, the basis moving with its atom. The SCFs run in this process
// through the program's own cards, each from a fresh job, converged to a
// Brillouin value of 1e-11.
#include "hessian/hess2e_harness.hpp"

#include "core/eigen.hpp"
#include "core/tapes.hpp"
#include "cphf/hesscphf.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace hess2etest;

struct Atom {
    const char* symbol;
    double xyz[3];
};

struct Molecule {
    const char* name;
    std::vector<Atom> atoms;
    // The atoms whose displacements are differenced (1-based).
    std::vector<i64> moved;
};

// Coordinates in bohr, kept as given (no reorientation, no shift).
std::string geometry(const Molecule& m, i64 moved_atom, int axis, double delta)
{
    std::string text = "geom=zam symm=0 bohr noor nocm\n";
    for (std::size_t a = 0; a < m.atoms.size(); ++a) {
        double xyz[3] = {m.atoms[a].xyz[0], m.atoms[a].xyz[1], m.atoms[a].xyz[2]};
        if (i64(a + 1) == moved_atom)
            xyz[axis] += delta;
        char line[128];
        std::snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n", m.atoms[a].symbol, xyz[0], xyz[1], xyz[2]);
        text += line;
    }
    return text + "\nbasis=6-31g* segm\nscf thre=11\n";
}

using Mat = std::vector<double>;

// D and W = 1/2 D F D (packed) of the converged SCF of the geometry.
struct Scf {
    Mat d, w;
};

Scf scf_at(const std::string& deck_text)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "s.inp";
    std::ofstream(deck) << deck_text << "stop\n";
    Scf out;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word != "scf ")
            return false;
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        const i64 n = zam::basdim().ncf, nt = n * (n + 1) / 2;
        out.d.resize(std::size_t(nt));
        Mat f(static_cast<std::size_t>(nt));
        zam::rea(out.d, nt, 4, "den0_rhf");
        zam::rea(f, nt, 4, "fock_rhf");
        const Mat D = unpack(out.d, n), F = unpack(f, n);
        Mat fd(std::size_t(n * n), 0.0);
        for (i64 j = 0; j < n; ++j)
            for (i64 k = 0; k < n; ++k)
                for (i64 i = 0; i < n; ++i)
                    fd[std::size_t(j * n + i)] += F[std::size_t(k * n + i)] * D[std::size_t(j * n + k)];
        out.w.assign(std::size_t(nt), 0.0);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j) {
                double s = 0.0;
                for (i64 k = 0; k < n; ++k)
                    s += D[std::size_t(k * n + i)] * fd[std::size_t(j * n + k)];
                out.w[std::size_t(i * (i + 1) / 2 + j)] = 0.5 * s;
            }
        return true;
    });
    ftcdeck::finish();
    return out;
}

// The .dens1 and .wens1 records of the hess run at the undisplaced
// geometry (the steps after the CPHF left out).
struct Cphf {
    std::vector<Mat> dens1, wens1; // per atom, 3 ntri
    bool converged = false;
    std::string report;
};

Cphf cphf_at(const std::string& deck_text, const std::string& hess)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "h.inp";
    std::ofstream(deck) << deck_text << hess << "\nstop\n";
    Cphf out;
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    const auto nothing = [](const zam::HessRun&) {};
    steps.hess2e2 = nothing;
    steps.hesscphf = [&](const zam::HessRun& r) {
        out.converged = built.hesscphf(r);
        for (i64 a = 1; a <= r.N; ++a) {
            out.dens1.push_back(read_record(63, a, r.ntri));
            out.wens1.push_back(read_record(64, a, r.ntri));
        }
        return out.converged;
    };
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::scf_status().scfnconv = 1;
            zam::run_card(zam::Card::scf);
            EXPECT_EQ(zam::scf_status().scfnconv, 0);
            return true;
        }
        if (word == "hess") {
            zam::run_card(zam::Card::hess);
            return true;
        }
        return false;
    });
    zam::io::flush_unit(6);
    out.report = zamtest::slurp(dir / "h.out");
    ftcdeck::finish();
    steps = built;
    return out;
}

class ScfDifferences : public testing::TestWithParam<Molecule> {};

// Each moved atom's x, y and z: (-D(2h) + 8 D(h) - 8 D(-h) + D(-2h)) / 12h
// against .dens1, the same of W against .wens1, to 1e-6 (the differences
// are good to about 1e-8; the CPHF converges to thres 1e-9).
TEST_P(ScfDifferences, MatchTheFirstOrderDensities)
{
    const Molecule& m = GetParam();
    const double h = 1.0e-3;
    const Cphf cphf = cphf_at(geometry(m, 0, 0, 0.0), "hess thre=9");
    ASSERT_EQ(cphf.dens1.size(), m.atoms.size());
    EXPECT_TRUE(cphf.converged) << cphf.report;
    for (const i64 atom : m.moved) {
        Mat dnum, wnum;
        for (int axis = 0; axis < 3; ++axis) {
            const Scf p2 = scf_at(geometry(m, atom, axis, 2.0 * h)), p1 = scf_at(geometry(m, atom, axis, h));
            const Scf m1 = scf_at(geometry(m, atom, axis, -h)), m2 = scf_at(geometry(m, atom, axis, -2.0 * h));
            for (std::size_t k = 0; k < p1.d.size(); ++k) {
                dnum.push_back((-p2.d[k] + 8.0 * p1.d[k] - 8.0 * m1.d[k] + m2.d[k]) / (12.0 * h));
                wnum.push_back((-p2.w[k] + 8.0 * p1.w[k] - 8.0 * m1.w[k] + m2.w[k]) / (12.0 * h));
            }
        }
        const std::string what = std::string(m.name) + " atom " + std::to_string(atom);
        expect_near(cphf.dens1[std::size_t(atom - 1)], dnum, 1.0e-6, what + " dens1");
        expect_near(cphf.wens1[std::size_t(atom - 1)], wnum, 1.0e-6, what + " wens1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Molecules, ScfDifferences,
    testing::Values(Molecule{"water",
                             {{"O", {0.0, 0.0, 0.0}}, {"H", {0.0, 1.4305, 1.1093}}, {"H", {0.0945, -1.3984, 1.1527}}},
                             {1, 2, 3}},
                    Molecule{"ammonia",
                             {{"N", {0.0, 0.0, 0.12}},
                              {"H", {0.0, 1.771, -0.55}},
                              {"H", {1.534, -0.8855, -0.55}},
                              {"H", {-1.52, -0.89, -0.53}}},
                             {1, 4}},
                    Molecule{"methane",
                             {{"C", {0.0, 0.0, 0.0}},
                              {"H", {1.186, 1.186, 1.186}},
                              {"H", {-1.186, -1.186, 1.186}},
                              {"H", {-1.186, 1.186, -1.186}},
                              {"H", {1.186, -1.186, -1.186}}},
                             {1, 3}}),
    [](const testing::TestParamInfo<Molecule>& info) { return std::string(info.param.name); });

} // namespace
