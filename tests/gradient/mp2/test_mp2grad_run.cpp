// The MP2 gradient in <job>.grad (forces, -dE/dR): against psi4's
// conventional all-electron MP2 gradients (water, ammonia run in Cs,
// methanol in 6-31G* with sp shells and Cartesian d; HOOH cc-pVDZ with
// spherical d; water cc-pVTZ with f shells; fixtures made by
// tests/gradient/data/mp2_gradient_psi4_reference.py from the .coord and
// .basis these decks make); against central differences of the program's
// own $energy where psi4 has no gradient (frozen core, SCS, scaled MP2, an
// ECP molecule with a frozen core); the sum of the forces; a symmetric run
// against its C1 run; a second forc after one mp2; an MP2 optimisation to
// psi4's minimum.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;
using Forces = std::vector<std::array<double, 3>>;

const std::string water_bohr = "geom=zam bohr noor nocm symm=0\nO 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\n"
                               "H 0.0 -1.4309058 -0.8866667\n\n";
const std::string ammonia = "geom=zam\nN 0.0 0.0 0.1162\nH 0.0 0.9377 -0.2712\nH 0.8121 -0.4689 -0.2712\n"
                            "H -0.8121 -0.4689 -0.2712\n\n";
const std::string methanol = "geom=zam\nC -0.0467 0.6629 0.0\nO -0.0467 -0.7563 0.0\nH -1.0884 0.9791 0.0\n"
                             "H 0.4368 1.0768 0.8913\nH 0.4368 1.0768 -0.8913\nH 0.8547 -1.0830 0.0\n\n";
const std::string hooh = "geom=zam\no    0.000000    0.734000   -0.053000\no    0.000000   -0.734000   -0.053000\n"
                         "h    0.839000    0.880000    0.422000\nh   -0.839000   -0.880000    0.422000\n\n";
const std::string water = "geom=zam\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\n";
const std::string tail = "scf thre=10 loca=boys\nmp2 nofr\nforc\nstop\n";

Forces read_grad(const std::string& text)
{
    Forces f;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.starts_with("$")) {
        std::array<double, 3> a{};
        std::istringstream(line) >> a[0] >> a[1] >> a[2];
        f.push_back(a);
    }
    return f;
}

std::filesystem::path gradient_data(const char* file)
{
    // The references sit with the other gradient fixtures, beside this
    // folder's own (absent) data directory.
    return (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / "data" / file).lexically_normal();
}

std::map<std::string, Forces> psi4_forces()
{
    std::ifstream in(gradient_data("mp2_gradient_psi4.txt"));
    std::map<std::string, Forces> m;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        int n = 0;
        if (line.starts_with("#") || line.starts_with("optimum") || !(words >> name >> n))
            continue;
        Forces f(static_cast<std::size_t>(n));
        for (auto& a : f) {
            std::getline(in, line);
            std::istringstream(line) >> a[0] >> a[1] >> a[2];
        }
        m[name] = f;
    }
    return m;
}

void expect_no_net_force(const Forces& f)
{
    for (std::size_t c = 0; c < 3; ++c) {
        double s = 0.0;
        for (const auto& a : f)
            s += a[c];
        EXPECT_NEAR(s, 0.0, 1e-7) << "direction " << c;
    }
}

struct Psi4Case;

class Mp2Gradient : public ScfRun {
protected:
    // The correlation-consistent sets come from the SCF tests' library
    // files, def2-SVP (with its ECPs) from the program's own directory.
    RunResult run(const std::string& deck, const std::filesystem::path& library = {}) const
    {
        spit(dir / "w.inp", deck);
        Launch l = launch();
        if (!library.empty())
            l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        else if (deck.find("def2-") != std::string::npos)
            l.env["ZAM_BASDIR"] = std::nullopt;
        else
            l.env["ZAM_BASDIR"] =
                (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "scf" / "data").lexically_normal().string() +
                "/";
        return run_zam(l);
    }
    Forces gradient(const std::string& deck, const std::filesystem::path& library = {})
    {
        const RunResult r = run(deck, library);
        EXPECT_EQ(r.status, 0) << out();
        return read_grad(slurp(dir / "w.grad"));
    }
    void against_psi4(const std::vector<Psi4Case>& cases);
    double energy(const std::string& deck)
    {
        const RunResult r = run(deck);
        EXPECT_EQ(r.status, 0) << out();
        return control_real(control(), "$energy");
    }
};

struct Psi4Case {
    const char* name;
    std::string deck;
    double tolerance = 2e-6;
};

void Mp2Gradient::against_psi4(const std::vector<Psi4Case>& cases)
{
    const auto ref = psi4_forces();
    for (const Psi4Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ref.count(c.name), 1u);
        const Forces f = gradient(c.deck + tail);
        if (std::string(c.name) == "ammonia") {
            // C3v runs in its Abelian subgroup.
            EXPECT_NE(out().find("Point Group: Cs"), std::string::npos);
        }
        const Forces& want = ref.at(c.name);
        ASSERT_EQ(f.size(), want.size()) << out();
        for (std::size_t a = 0; a < f.size(); ++a)
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(f[a][k], want[a][k], c.tolerance) << "atom " << a + 1 << " component " << k;
        expect_no_net_force(f);
    }
}

TEST_F(Mp2Gradient, MatchesPsi4InPopleBases)
{
    against_psi4({{"water", water_bohr + "basi=6-31g*\n"}, {"ammonia", ammonia + "basi=6-31g*\n"},
                  {"methanol", methanol + "basi=6-31g*\n"}});
}

TEST_F(Mp2Gradient, MatchesPsi4WithSphericalDAndFShells)
{
    // Water cc-pVTZ: from a work array of 2,000,000 words on, the occupied half of
    // the exchange integrals (mu i | nu s) and the compact two-particle
    // densities of all shell pairs fit, and each quartet's integrals and
    // derivative integrals are computed once for all the pairs that hold
    // it; the derivative blocks of the f shells (up to 3.9 million words
    // whole) go out in pieces that fit what is left. The runs of pairs are
    // SecondRowAtomWithFShellsMatchesPsi4.
    against_psi4({{"hooh", hooh + "basi=cc-pvdz\n"},
                  {"water_tz", "mem=2\n" + water + "basi=cc-pvtz\n", 1e-8},
                  {"water_tz", "mem=7\n" + water + "basi=cc-pvtz\n", 1e-8},
                  {"water_tz", "mem=20\n" + water + "basi=cc-pvtz\n", 1e-8}});
}

// cc-pVDZ from a library whose s and p sets are generally contracted (one
// shell per set, several coefficient columns), kept general and split with
// "segm": the same functions, so both give psi4's forces of the segmented
// library (the hooh entry) within the 2e-6 of the other psi4 cases, and
// the same MP2 energy. At mem=20 each derivative quartet is computed once
// for all the pairs that hold it; a shell of several contractions twice in
// a quartet gives its functions in both orders of the contractions, and
// counting them once (as one quartet met twice) lost half of those terms
// (forces 1.6 off).
TEST_F(Mp2Gradient, GenerallyContractedBasisGivesTheForcesOfItsSegmentedForm)
{
    const std::filesystem::path gc_library =
        std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "driver" / "data" / "gc_basis";
    const Forces want = psi4_forces().at("hooh");
    struct Case {
        const char* mem;
        const char* option;
        const char* shells; // the report's count of contracted shells
    };
    // General: per O s, p, d and per H s, p; segmented: per O 3 s, 2 p, d
    // and per H 2 s, p.
    const Case cases[] = {{"", "", " 38 contr. gaussians 10 contr. shells"},
                          {"", " segm", " 38 contr. gaussians 18 contr. shells"},
                          {"mem=20\n", "", " 38 contr. gaussians 10 contr. shells"}};
    double energies[3] = {0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(std::string(cases[k].mem) + "basi=cc-pvdz" + cases[k].option);
        const Forces got = gradient(cases[k].mem + hooh + "basi=cc-pvdz" + cases[k].option + "\n" + tail, gc_library);
        EXPECT_NE(out().find(cases[k].shells), std::string::npos) << out();
        ASSERT_EQ(got.size(), want.size()) << out();
        for (std::size_t a = 0; a < want.size(); ++a)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[a][c], want[a][c], 2e-6) << "atom " << a + 1 << " component " << c;
        expect_no_net_force(got);
        energies[k] = control_real(control(), "$energy");
    }
    EXPECT_NEAR(energies[0], energies[1], 1e-9);
    EXPECT_NEAR(energies[0], energies[2], 1e-9);
}

// Forces by central differences (+-1e-3 bohr) of the MP2 $energy against
// the analytic ones, for chosen components.
struct FdCase {
    const char* name;
    std::vector<std::array<double, 3>> atoms; // bohr
    std::vector<const char*> symbols;
    const char* basis;
    const char* mp2;
    const char* line; // a line the gradient prints for the variant
    std::vector<std::pair<int, int>> components; // atom (0-based), direction
    double tolerance = 2e-6;
};

void central_differences(Mp2Gradient& t, const FdCase& c,
                         const std::function<Forces(const std::string&)>& gradient,
                         const std::function<double(const std::string&)>& energy, const std::function<std::string()>& out)
{
    const auto deck = [&](const std::vector<std::array<double, 3>>& atoms, bool forc) {
        std::ostringstream d;
        d.precision(10);
        d << "geom=zam bohr noor nocm symm=0\n";
        for (std::size_t a = 0; a < atoms.size(); ++a)
            d << c.symbols[a] << " " << atoms[a][0] << " " << atoms[a][1] << " " << atoms[a][2] << "\n";
        d << "\nbasi=" << c.basis << "\nscf thre=10 loca=boys\n" << c.mp2 << "\n" << (forc ? "forc\n" : "") << "stop\n";
        return d.str();
    };
    const Forces f = gradient(deck(c.atoms, true));
    ASSERT_EQ(f.size(), c.atoms.size());
    if (c.line != nullptr) {
        EXPECT_NE(out().find(c.line), std::string::npos);
    }
    expect_no_net_force(f);
    const double h = 1.0e-3;
    for (const auto& [atom, k] : c.components) {
        auto plus = c.atoms, minus = c.atoms;
        plus[std::size_t(atom)][std::size_t(k)] += h;
        minus[std::size_t(atom)][std::size_t(k)] -= h;
        const double fd = -(energy(deck(plus, false)) - energy(deck(minus, false))) / (2 * h);
        EXPECT_NEAR(f[std::size_t(atom)][std::size_t(k)], fd, c.tolerance) << "atom " << atom + 1 << " direction " << k;
    }
    (void)t;
}

TEST_F(Mp2Gradient, WaterAgainstCentralDifferences)
{
    const std::vector<std::array<double, 3>> w{{0.0, 0.0, 0.2216667}, {0.0, 1.4309058, -0.8866667},
                                               {0.0, -1.4309058, -0.8866667}};
    for (const FdCase& c :
         {FdCase{"frozen core", w, {"O", "H", "H"}, "6-31g*", "mp2", nullptr, {{0, 2}, {1, 1}}},
          FdCase{"scs", w, {"O", "H", "H"}, "6-31g*", "mp2 scs", " SCS gradient will be calculated", {{0, 2}, {1, 1}}},
          FdCase{"scaled", w, {"O", "H", "H"}, "6-31g*", "mp2 scs=1.3,0.5", " Scaled MP2 gradient will be calculated",
                 {{1, 2}}}}) {
        SCOPED_TRACE(c.name);
        central_differences(
            *this, c, [&](const std::string& d) { return gradient(d); }, [&](const std::string& d) { return energy(d); },
            [&] { return out(); });
    }
}

TEST_F(Mp2Gradient, HoohAndAnEcpMoleculeAgainstCentralDifferences)
{
    const std::vector<std::array<double, 3>> h2o2{{0.0, 1.3870, -0.1002}, {0.0, -1.3870, -0.1002},
                                                  {1.5855, 1.6630, 0.7975}, {-1.5855, -1.6630, 0.7975}};
    // Iodine carries an effective core potential in def2-SVP; its 4s and 4p
    // shells lie below the core cut, close enough to the valence for the
    // response of the Fock matrix to the core-valence block to show: 1.9e-6
    // without it, 5e-8 with it, hence the tighter tolerance.
    const std::vector<std::array<double, 3>> hi{{0.0, 0.0, 0.0}, {0.0, 0.0, 3.05}};
    for (const FdCase& c : {FdCase{"HOOH frozen core", h2o2, {"O", "O", "H", "H"}, "6-31g*", "mp2", nullptr,
                                   {{2, 0}, {0, 1}}},
                            FdCase{"HOOH scs", h2o2, {"O", "O", "H", "H"}, "6-31g*", "mp2 scs", nullptr, {{2, 2}}},
                            FdCase{"HOOH scaled", h2o2, {"O", "O", "H", "H"}, "6-31g*", "mp2 scs=1.3,0.5", nullptr,
                                   {{0, 2}}},
                            FdCase{"HI def2-SVP", hi, {"H", "I"}, "def2-svp", "mp2", nullptr, {{1, 2}}, 4e-7}}) {
        SCOPED_TRACE(c.name);
        central_differences(
            *this, c, [&](const std::string& d) { return gradient(d); }, [&](const std::string& d) { return energy(d); },
            [&] { return out(); });
    }
}

// A second-row atom with f shells, off every symmetry, all electrons: the
// derivative quartets of the MP2 density were screened with the transposed
// density element and without a margin for the derivatives (S z off psi4
// by 1.5e-6), and the Z-vector stopped early (3e-7 in water cc-pVTZ). The
// frozen core of silane in cc-pVTZ against differences of the energy is
// benchmarks/bench_mp2grad_fd.cpp (a minute and more). At mem=10 the
// occupied half of the exchange integrals is held for the D1 terms and the
// Z-vector, and the compact densities of all pairs for the forces, each
// quartet once. At 2,000,000 words neither the half nor all densities
// fit: the D1 terms take the exchange integrals in runs of pairs, the
// Z-vector's G builds go direct and the forces take the densities in two
// runs (each quartet once per run, each term once).
TEST_F(Mp2Gradient, SecondRowAtomWithFShellsMatchesPsi4)
{
    // The program's own library (the test library holds no sulphur).
    const std::filesystem::path library =
        (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / ".." / ".." / "BASDIR").lexically_normal();
    const Forces want = psi4_forces().at("h2s_tz");
    for (const char* mem : {"mem=10\n", "mem=2\n"}) {
        SCOPED_TRACE(mem);
        const Forces f = gradient(std::string(mem) + "geom=zam bohr noor nocm symm=0\nS 0.0 0.1 0.0\nH 0.1 1.85 1.75\n"
                                  "H 0.0 -1.95 1.65\n\nbasi=cc-pvtz\n" + tail,
                                  library);
        ASSERT_EQ(f.size(), want.size()) << out();
        for (std::size_t a = 0; a < f.size(); ++a)
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(f[a][k], want[a][k], 1e-8) << "atom " << a + 1 << " component " << k;
        expect_no_net_force(f);
    }
}

TEST_F(Mp2Gradient, SymmetricRunEqualsItsC1Run)
{
    // The derivative integrals go over one shell pair of each set of images
    // and the forces are averaged over the group: a missing weight or image
    // moves them by far more than the comparison. At the default threshold
    // the two runs neglect different integrals (the symmetric one screens
    // the unique set), 2e-8 apart; at 1e-12 the neglect is far below it.
    // Ethylene (D2h) has seven operations and atoms in sets of two and four.
    struct Case {
        const char* name;
        const char* group;
        std::string molecule;
        double tolerance;
    };
    const std::vector<Case> cases{
        {"water", "C2v",
         "O 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\nH 0.0 -1.4309058 -0.8866667\n\nbasi=6-31g*\n", 1e-9},
        {"ethylene", "D2h",
         "C 0.0 0.0 1.2600\nC 0.0 0.0 -1.2600\nH 0.0 1.7500 2.3300\nH 0.0 -1.7500 2.3300\n"
         "H 0.0 1.7500 -2.3300\nH 0.0 -1.7500 -2.3300\n\nbasi=6-31g\n",
         1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rest = c.molecule + "scf thre=10 loca=boys\nmp2 nofr thre=12\nforc\nstop\n";
        const Forces sym = gradient("geom=zam bohr noor\n" + rest);
        EXPECT_NE(out().find(c.group), std::string::npos) << out();
        const Forces c1 = gradient("geom=zam bohr noor symm=0\n" + rest);
        ASSERT_EQ(sym.size(), c1.size());
        for (std::size_t a = 0; a < sym.size(); ++a)
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(sym[a][k], c1[a][k], c.tolerance) << a << " " << k;
    }
}

TEST_F(Mp2Gradient, SecondForcWithoutNewFilesKeepsTheFirstGradient)
{
    const Forces first = gradient(water_bohr + "basi=6-31g*\n" + tail);
    ASSERT_EQ(first.size(), 3u);
    const RunResult r = run(water_bohr + "basi=6-31g*\nscf thre=10 loca=boys\nmp2 nofr\nforc\nforc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("Gradient files NOT written in preceeding MP2 step"), std::string::npos);
    // The file of the run's first forc, whole (its SCF started from the
    // orbitals of the run before, hence not to the last bit).
    const std::string grad = slurp(dir / "w.grad");
    EXPECT_TRUE(grad.starts_with("$gradient\n") && grad.ends_with("$end\n")) << grad;
    const Forces second = read_grad(grad);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(second[a][k], first[a][k], 1e-8);
}

TEST_F(Mp2Gradient, OptimisationReachesPsi4Minimum)
{
    std::ifstream in(gradient_data("mp2_gradient_psi4.txt"));
    std::string line, word;
    double e_ref = 0.0, r_ref = 0.0, a_ref = 0.0;
    while (std::getline(in, line))
        if (line.starts_with("optimum"))
            std::istringstream(line) >> word >> e_ref >> r_ref >> a_ref;
    ASSERT_NE(e_ref, 0.0);
    const RunResult r = run("geom=zam bohr\nO 0.0 0.0 0.30\nH 0.0 1.55 -0.95\nH 0.0 -1.55 -0.95\n\nbasi=6-31g*\n"
                            "opti\nscf thre=10 loca=boys\nmp2 nofr\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NEAR(control_real(control(), "$energy"), e_ref, 2e-6);
    // Bond and angle from <job>.coord (bohr).
    std::ifstream coord(dir / "w.coord");
    std::vector<std::array<double, 3>> xyz;
    while (std::getline(coord, line)) {
        if (line.starts_with("$"))
            continue;
        std::istringstream words(line);
        std::array<double, 3> p{};
        if (words >> word >> p[0] >> p[1] >> p[2])
            xyz.push_back(p);
    }
    ASSERT_EQ(xyz.size(), 3u);
    const auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto norm = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const auto v1 = sub(xyz[1], xyz[0]), v2 = sub(xyz[2], xyz[0]);
    const double bohr = 0.52917721067;
    EXPECT_NEAR(norm(v1) * bohr, r_ref, 1e-3);
    EXPECT_NEAR(norm(v2) * bohr, r_ref, 1e-3);
    const double angle = std::acos((v1[0] * v2[0] + v1[1] * v2[1] + v1[2] * v2[2]) / (norm(v1) * norm(v2))) * 180.0 /
                         3.14159265358979323846;
    EXPECT_NEAR(angle, a_ref, 0.1);
}

} // namespace
