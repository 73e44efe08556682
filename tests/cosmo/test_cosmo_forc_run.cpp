// COSMO forces, end to end: the printed parts and timing, the gradient
// against central differences of the COSMO energy (water and formaldehyde,
// open and closed cavity), an optimisation in the solvent, the runs refused
// because the surface data are not those of the SCF at this geometry, and
// the sude file gone before the forces.
#include "cosmo_run_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace cosmotest;

constexpr double angs = 1.8897261254578281;

struct Atom {
    const char* symbol;
    double x, y, z; // bohr
};

std::string bohr_deck(const std::vector<Atom>& atoms, const std::string& cards)
{
    std::ostringstream deck;
    deck.precision(12);
    deck << "geom=zam bohr symm=0 noor nocm\n";
    for (const Atom& a : atoms)
        deck << a.symbol << " " << a.x << " " << a.y << " " << a.z << "\n";
    deck << "\nbasi=6-31g*\n" << cards;
    return deck.str();
}

// The force block printed under `label`: three numbers per atom.
std::vector<double> block(const DeckRun& run, const std::string& label, std::size_t natoms)
{
    const auto lines = run.lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == " " + label) {
            std::vector<double> f;
            for (std::size_t a = 1; a <= natoms && i + a < lines.size(); ++a) {
                std::istringstream w(lines[i + a]);
                int n = 0;
                double x, y, z;
                w >> n >> x >> y >> z;
                f.insert(f.end(), {x, y, z});
            }
            return f;
        }
    ADD_FAILURE() << "no block " << label;
    return std::vector<double>(3 * natoms, 0.0);
}

std::vector<double> grad_file(const DeckRun& run)
{
    std::istringstream in(zamtest::slurp(run.dir / "w.grad"));
    std::vector<double> g;
    std::string word;
    while (in >> word)
        if (!word.starts_with("$")) {
            for (char& c : word)
                if (c == 'D')
                    c = 'E';
            g.push_back(std::stod(word));
        }
    return g;
}

TEST(CosmoForcRun, PrintedPartsSumToZero)
{
    const DeckRun run = run_deck("geom=zam symm=0\n" + water + "\nbasi=6-31g*\ncosm lcav=0\nscf\nforc prin=2\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* label :
         {"COSMO surface + nuclear (unscaled)", "COSMO  + potential (unscaled)", "COSMO total (scaled)"}) {
        const std::vector<double> f = block(run, label, 3);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(f[c] + f[3 + c] + f[6 + c], 0.0, 2e-7) << label;
    }
    EXPECT_NE(run.out.find("Master CPU time for COSMO      gradient ="), std::string::npos);
}

// Central differences of $energy, h = 2e-3 bohr. The cavity re-clusters its
// segments as the atoms move and the gradient has no area terms, so the
// differences carry a noise of a few 1e-4 (formaldehyde's two hydrogens,
// equal by symmetry, differ by 6e-4 in their differences).
struct FdCase {
    const char* name;
    const char* cosm; // the cosm card
    std::vector<Atom> atoms;
    double worst_limit;
    double rms_limit;
};

class CosmoForcDifferences : public testing::TestWithParam<FdCase> {};

TEST_P(CosmoForcDifferences, GradientAgainstEnergyDifferences)
{
    const FdCase& c = GetParam();
    const std::string cosmo = std::string(c.cosm) + "\nscf thre=8\n";
    const DeckRun run = run_deck(bohr_deck(c.atoms, cosmo + "forc\n"), c.name);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // <job>.grad holds the forces, minus the gradient.
    const std::vector<double> force = grad_file(run);
    ASSERT_EQ(force.size(), 3 * c.atoms.size());
    const double h = 2e-3;
    double worst = 0.0, sum2 = 0.0;
    for (std::size_t a = 0; a < c.atoms.size(); ++a)
        for (int k = 0; k < 3; ++k) {
            double e[2];
            for (int s = 0; s < 2; ++s) {
                std::vector<Atom> moved = c.atoms;
                double* coordinate[] = {&moved[a].x, &moved[a].y, &moved[a].z};
                *coordinate[k] += s == 0 ? h : -h;
                const DeckRun step = run_deck(bohr_deck(moved, cosmo), std::string(c.name) + "_step");
                ASSERT_EQ(step.status, 0) << step.out;
                e[s] = control_energy(step);
            }
            const double difference = -(e[0] - e[1]) / (2 * h) - force[3 * a + std::size_t(k)];
            worst = std::max(worst, std::fabs(difference));
            sum2 += difference * difference;
        }
    const double rms = std::sqrt(sum2 / double(force.size()));
    RecordProperty("worst", std::to_string(worst));
    RecordProperty("rms", std::to_string(rms));
    EXPECT_LE(worst, c.worst_limit);
    EXPECT_LE(rms, c.rms_limit);
}

const std::vector<Atom> fd_water{{"O", 0, 0, 0.1173 * angs},
                                  {"H", 0, 0.7572 * angs, -0.4692 * angs},
                                  {"H", 0, -0.7572 * angs, -0.4692 * angs}};
const std::vector<Atom> fd_formaldehyde{{"C", 0, 0, -0.5296 * angs},
                                        {"O", 0, 0, 0.6724 * angs},
                                        {"H", 0, 0.9357 * angs, -1.1101 * angs},
                                        {"H", 0, -0.9357 * angs, -1.1101 * angs}};

INSTANTIATE_TEST_SUITE_P(OpenCavity, CosmoForcDifferences,
                         testing::Values(FdCase{"water", "cosm lcav=0", fd_water, 1e-3, 3e-4},
                                         FdCase{"formaldehyde", "cosm lcav=0", fd_formaldehyde, 1e-3, 4e-4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The closed cavity adds the seam and crevice segments between the spheres,
// whose positions and areas follow the atoms through the sude records.
INSTANTIATE_TEST_SUITE_P(ClosedCavity, CosmoForcDifferences,
                         testing::Values(FdCase{"water", "cosm", fd_water, 1e-3, 3e-4},
                                         FdCase{"formaldehyde", "cosm", fd_formaldehyde, 1e-3, 4e-4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CosmoForcRun, OptimisationInTheSolventConverges)
{
    const DeckRun run =
        run_deck("geom=zam\n" + water + "\nbasi=6-31g*\ncosm lcav=0\nopti\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = run.lines();
    ASSERT_GE(lines.size(), 1u);
    // The last cycle's table: all three criteria met.
    long last = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Maximum     Tolerance    Cnvgd?") != std::string::npos)
            last = long(i);
    ASSERT_GE(last, 0);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NE(lines[std::size_t(last + k)].find("YES"), std::string::npos) << lines[std::size_t(last + k)];
    EXPECT_EQ(run.out.find("Attention: NO CONVERGENCE"), std::string::npos);
}

// The surface data c_data belong to the last SCF: after a vacuum SCF (the
// cosm card after it) or at another geometry they would give a wrong
// gradient without a word.
TEST(CosmoForcRun, ForcesNeedACosmoScfAtThisGeometry)
{
    const std::string head = "geom=zam symm=0\n" + water + "\nbasi=6-31g*\n";
    const std::string moved = "geom=zam symm=0\nO 0.0 0.0 0.1273\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\n"
                              "basi=6-31g*\n";
    const std::string decks[] = {
        head + "scf\ncosm lcav=0\nforc\n",
        head + "cosm lcav=0\nscf\ncosm off\nscf\ncosm lcav=0\nforc\n",
        head + "cosm lcav=0\nscf\n" + moved + "forc\n",
        // New parameters after the SCF: its charges do not belong to them.
        head + "cosm lcav=0\nscf\ncosm lcav=0 epsi=2\nforc\n",
    };
    int k = 0;
    for (const std::string& deck : decks) {
        const DeckRun run = run_deck(deck, "refused" + std::to_string(k++));
        EXPECT_EQ(run.status, 1) << deck;
        EXPECT_NE(run.out.find("COSMO forces need a COSMO SCF at this geometry"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("FORCE Module"), std::string::npos);
    }
}

// The closed cavity's seam records go to the sude file when the SCF builds
// the cavity and come back only in forc. The file is removed while the SCF
// iterates (a scratch clean-up of another job would do so): forc must end
// in the fatal path, not read past a missing file. Should the run ever
// finish its SCF before the file is seen, it is repeated.
TEST(CosmoForcRun, SudeFileGoneBeforeForc)
{
    const fs::path dir = zamtest::test_scratch_directory() / "sude";
    const fs::path sude = dir / "scr" / "zam_scr_w.cosmo_sude";
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::remove_all(dir);
        fs::create_directories(dir / "scr");
        std::ofstream(dir / "w.inp") << "geom=zam symm=0\n" + water + "\nbasi=6-31g*\ncosm\nscf thre=9\nforc\n";
        zamtest::Launch l;
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        std::vector<std::string> environment = zamtest::zam_environment(l);
        std::vector<std::string> arguments{zamtest::zam_program().string(), "w.inp"};
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        pid_t child = 0;
        const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(started, 0);
        int status = 0;
        bool removed = false;
        for (;;) {
            if (!removed && fs::exists(sude))
                removed = fs::remove(sude);
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
                break;
            usleep(1000);
        }
        const std::string out = zamtest::slurp(dir / "w.out");
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0 && out.find("Error in COSMO Forces") == std::string::npos)
            continue; // the run was quicker than the clean-up
        RecordProperty("attempts", attempt + 1);
        EXPECT_TRUE(removed);
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find("COSMO: reasude  cannot open file sude"), std::string::npos) << out;
        EXPECT_NE(out.find("Error in COSMO Forces"), std::string::npos);
        EXPECT_NE(out.find("FORCE Module"), std::string::npos);
        return;
    }
    FAIL() << "three runs finished before their sude file could be removed";
}

} // namespace
