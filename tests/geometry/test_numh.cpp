// The numh card end to end: water and ammonia against psi4's analytic
// Hessians and the infrared intensities of psi4's dipoles, the job files a
// finished run leaves, the checkpoint while it runs, a stopped run resumed,
// the symmetry shortcut for step-down geometries, a user atom list without
// symmetry, and the refusals.
#include "job_run.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string water_geometry = "geom=zam\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\n";
const std::string loop = "numh fdst=0.005\nscf thre=10\nforc\njump\n";

using zamtest::Job;

// A job directory of its own below the test's directory, which the first
// call of a test empties.
Job new_job(const std::string& name)
{
    static std::string test;
    static fs::path base;
    const std::string current = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (current != test) {
        test = current;
        base = zamtest::test_directory();
    }
    Job j{base / name};
    fs::create_directories(j.dir);
    return j;
}

// The full matrix of a $hessian file.
std::vector<double> hessian_of(const std::string& text, std::size_t& n)
{
    std::istringstream in(text);
    std::string line, word;
    std::getline(in, line);
    in >> word >> n;
    std::vector<double> h(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            in >> h[i * n + j];
            h[j * n + i] = h[i * n + j];
        }
    return h;
}

struct Row {
    std::string symmetry;
    double frequency, ir;
};

std::vector<Row> log_table(const std::string& log)
{
    std::vector<Row> rows;
    const std::vector<std::string> lines = zamtest::lines_of(log);
    const long at = zamtest::find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    if (at < 0)
        return rows;
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < lines.size() && lines[i].size() >= 39; ++i)
        rows.insert(rows.begin(), {lines[i].substr(7, 3), std::stod(lines[i].substr(10, 9)),
                                   std::stod(lines[i].substr(29, 10))});
    return rows;
}

struct Reference {
    std::vector<std::string> atoms;
    std::vector<double> frequencies, ir;
};

Reference psi4_reference(const std::string& name)
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/freq/" + name + ".psi4");
    Reference r;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key.size() <= 2 && !key.empty() && std::isalpha(static_cast<unsigned char>(key[0])))
            r.atoms.push_back(line);
        std::vector<double>* target = key == "frequencies" ? &r.frequencies : key == "ir_km_per_mol" ? &r.ir : nullptr;
        for (std::string w; target && s >> w && w != "factor";)
            target->push_back(std::stod(w));
    }
    return r;
}

TEST(NumericalHessian, WaterAndAmmoniaAgreeWithPsi4)
{
    for (const char* name : {"water", "ammonia"}) {
        SCOPED_TRACE(name);
        const Reference ref = psi4_reference(name);
        std::string deck = "geom=zam\n";
        for (const std::string& a : ref.atoms)
            deck += a + "\n";
        deck += "\nbasi=6-31g*\n";
        const Job job = new_job(name);
        ASSERT_EQ(job.run(deck + "stop\n"), 0);
        const std::string reference_coord = job.file(".coord");
        ASSERT_EQ(job.run(deck + loop + "freq temp=298.15\n"), 0) << job.file(".out");
        const std::string out = job.file(".out");
        EXPECT_NE(out.find(" ** Atom No:   1 Step No:  1 Step Up **"), std::string::npos);
        EXPECT_NE(out.find("**  APPARENTLY SUCCESSFUL HESSIAN CALCULATION  **"), std::string::npos);
        EXPECT_EQ(job.file(".coord"), reference_coord);
        EXPECT_FALSE(fs::exists(job.dir / "job.hesschk"));
        EXPECT_TRUE(fs::exists(job.dir / "job.deriv"));
        EXPECT_NE(job.file(".control").find("$hessqual      1"), std::string::npos);
        const std::vector<Row> rows = log_table(job.file(".log"));
        ASSERT_EQ(rows.size(), ref.frequencies.size());
        for (std::size_t k = 0; k < rows.size(); ++k)
            EXPECT_NEAR(rows[k].frequency, ref.frequencies[k], 1.0) << k;
        // Degenerate modes share their intensity in a way that depends on
        // the basis chosen inside the pair: compare the sums of equal
        // frequencies.
        for (std::size_t k = 0; k < rows.size();) {
            std::size_t end = k + 1;
            while (end < rows.size() && std::fabs(rows[end].frequency - rows[k].frequency) < 0.05)
                ++end;
            double ours = 0.0, theirs = 0.0;
            for (std::size_t l = k; l < end; ++l) {
                ours += rows[l].ir;
                theirs += ref.ir[l];
            }
            EXPECT_NEAR(ours, theirs, 0.01 * theirs + 0.002) << k;
            k = end;
        }
        if (std::string(name) == "water") {
            const std::string hess = job.file(".hess");
            EXPECT_EQ(hess.rfind("$hessian\nDimension      9\n", 0), 0u) << hess.substr(0, 60);
            std::size_t n = 0;
            const std::vector<double> h = hessian_of(hess, n);
            EXPECT_EQ(n, 9u);
            // Lower triangle: row i carries i numbers.
            const std::vector<std::string> lines = zamtest::lines_of(hess);
            std::istringstream third(lines[4]);
            int count = 0;
            for (double v; third >> v;)
                ++count;
            EXPECT_EQ(count, 3);
        }
    }
}

// Runs the deck and kills the job (SIGKILL, as a crash or a queue's limit
// would) once its report holds `text`. False when the job ended first.
bool killed_once_reported(const Job& job, const std::string& deck, const std::string& text)
{
    zamtest::spit(job.dir / "job.inp", deck);
    zamtest::Launch l;
    l.cwd = job.dir;
    std::vector<std::string> environment = zamtest::zam_environment(l);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = zamtest::zam_program().string();
    std::string input = "job.inp";
    std::vector<char*> argv{program.data(), input.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (job.file(".out").find(text) != std::string::npos) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return true;
        }
        if (waitpid(child, &status, WNOHANG) == child)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

TEST(NumericalHessian, CheckpointWhileRunningAndAResumedRunAgree)
{
    const std::string deck = water_geometry + "basi=sto-3g\n";
    const Job straight = new_job("straight");
    ASSERT_EQ(straight.run(deck + loop), 0);

    const Job stopped = new_job("stopped");
    // Killed inside the loop, after a pass wrote the checkpoint.
    ASSERT_TRUE(killed_once_reported(stopped, deck + loop, "Step No:  2 Step Up"));
    const std::string chk = stopped.file(".hesschk");
    // The reference record: three flags, energy, <S**2>, multiplicity, the
    // dipole, and the SCF energy with its flag.
    ASSERT_GE(chk.size(), 80u);
    const unsigned char frame[4] = {0x48, 0, 0, 0};
    EXPECT_EQ(chk.compare(0, 4, reinterpret_cast<const char*>(frame), 4), 0);
    EXPECT_EQ(chk.compare(76, 4, reinterpret_cast<const char*>(frame), 4), 0);
    // As if killed before the pending geometry's forces were written: the
    // run started again computes that geometry anew.
    fs::remove(stopped.dir / "job.grad");
    ASSERT_EQ(stopped.run(deck + loop), 0);
    EXPECT_NE(stopped.file(".out").find(" No gradient for the pending displaced geometry"), std::string::npos);
    EXPECT_FALSE(fs::exists(stopped.dir / "job.hesschk"));
    // The geometry computed anew may start its SCF from other orbitals (the
    // killed run's may be set aside): the results agree to the SCF's
    // convergence over the step, which thre=10 keeps inside 1e-6.
    std::size_t n = 0, m = 0;
    const std::vector<double> a = hessian_of(stopped.file(".hess"), n), b = hessian_of(straight.file(".hess"), m);
    ASSERT_EQ(n, m);
    ASSERT_EQ(n, 9u);
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], 1e-6) << k;
    std::istringstream x(stopped.file(".deriv")), y(straight.file(".deriv"));
    std::size_t values = 0;
    for (std::string u, v; x >> u && y >> v;) {
        char* end_u = nullptr;
        char* end_v = nullptr;
        const double p = std::strtod(u.c_str(), &end_u), q = std::strtod(v.c_str(), &end_v);
        if (*end_u != '\0' || *end_v != '\0' || end_u == u.c_str()) {
            EXPECT_EQ(u, v);
            continue;
        }
        EXPECT_NEAR(p, q, 1e-6) << u << " " << v;
        ++values;
    }
    EXPECT_EQ(values, 27u);
}

// One atom has no vibrations: its frequencies are refused, not computed
// past the end of the mode table.
TEST(NumericalHessian, SingleAtomFrequenciesAreRefused)
{
    const Job job = new_job("atom");
    EXPECT_EQ(job.run("geom=zam\nne 0 0 0\n\nbasi=sto-3g\nnumh\nscf\nforc\njump\nfreq\nstop\n"), 1);
    EXPECT_NE(job.file(".out").find("A single atom has no vibrations: frequencies need two atoms or more"),
              std::string::npos)
        << job.file(".out");
}

// The checkpoint is written beside the old one under a name of its own and
// renamed over it: a link planted under the name a fixed temporary would
// have had is not followed, whether it points at a file or nowhere.
TEST(NumericalHessian, CheckpointIsNotWrittenThroughAPlantedLink)
{
    const std::string victim_text = "a file the run must not touch\n";
    for (const bool dangling : {false, true}) {
        const Job job = new_job(dangling ? "dangling" : "victim");
        const fs::path victim = job.dir / "victim";
        if (!dangling)
            zamtest::spit(victim, victim_text);
        fs::create_symlink(victim, job.dir / "job.hesschk.new");
        // Every pass writes the checkpoint, the next one reads it back.
        ASSERT_EQ(job.run(water_geometry + "basi=sto-3g\n" + loop), 0);
        EXPECT_TRUE(fs::exists(job.dir / "job.hess"));
        EXPECT_TRUE(fs::is_symlink(job.dir / "job.hesschk.new"));
        if (dangling)
            EXPECT_FALSE(fs::exists(victim));
        else
            EXPECT_EQ(zamtest::slurp(victim), victim_text);
    }
}

// Water lies in the plane x = 0, which the reflection through it keeps: the
// step-down x gradients come from the step-up ones. The Hessian equals
// that of displacing every atom without symmetry.
TEST(NumericalHessian, StepDownEquivalentToStepUpIsSkipped)
{
    const std::string tail = "basi=sto-3g\nnumh fdst=0.002\nscf thre=10\nforc\njump\n";
    const Job symmetric = new_job("symmetric");
    ASSERT_EQ(symmetric.run(water_geometry + tail), 0);
    const std::string out = symmetric.file(".out");
    EXPECT_NE(out.find(" ** Step Down Equivalent to Step Up - Skipping **"), std::string::npos);
    const Job plain = new_job("plain");
    std::string geometry = water_geometry;
    geometry.replace(0, 8, "geom=zam symm=0");
    ASSERT_EQ(plain.run(geometry + tail), 0);
    EXPECT_EQ(plain.file(".out").find("Skipping"), std::string::npos);
    std::size_t n1 = 0, n2 = 0;
    const std::vector<double> a = hessian_of(symmetric.file(".hess"), n1), b = hessian_of(plain.file(".hess"), n2);
    ASSERT_EQ(n1, n2);
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], 1e-6) << k;
}

// Without symmetry, a list naming the oxygen only: its couplings to the
// hydrogens are copied into the hydrogens' rows, not halved, and the
// hydrogen blocks that nothing reached make the Hessian of lesser quality.
TEST(NumericalHessian, UserAtomListWithoutSymmetry)
{
    std::string geometry = water_geometry;
    geometry.replace(0, 8, "geom=zam symm=0");
    const std::string tail = "basi=sto-3g\n";
    const Job all = new_job("all");
    ASSERT_EQ(all.run(geometry + tail + loop), 0);
    const Job one = new_job("one");
    zamtest::spit(one.dir / "atoms.txt", "atoms to displace\n1 0\n");
    ASSERT_EQ(one.run(geometry + tail + "numh fdst=0.005 file=atoms.txt\nscf thre=8\nforc\njump\n"), 0)
        << one.file(".out");
    EXPECT_NE(one.file(".out").find(" List of Finite-Difference Atomic Centres Read In"), std::string::npos);
    EXPECT_NE(one.file(".out").find("**WARNING** Hessian elements of atoms no displacement reached"),
              std::string::npos);
    EXPECT_NE(one.file(".control").find("$hessqual      0"), std::string::npos);
    EXPECT_FALSE(fs::exists(one.dir / "job.hss"));
    std::size_t n = 0;
    const std::vector<double> h1 = hessian_of(one.file(".hess"), n), ha = hessian_of(all.file(".hess"), n);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 3; c < 9; ++c) {
            EXPECT_NEAR(h1[r * n + c], ha[r * n + c], 1e-4 + 1e-3 * std::fabs(ha[r * n + c])) << r << " " << c;
            EXPECT_EQ(h1[c * n + r], h1[r * n + c]);
        }
    EXPECT_EQ(h1[3 * n + 3], 1.0);
}

TEST(NumericalHessian, Refusals)
{
    const std::string tail = "basi=sto-3g\n";
    const struct {
        const char* name;
        const char* card;
        const char* atoms;
        const char* message;
    } cases[] = {
        {"zero_step", "numh fdst=0\n", nullptr,
         "numh fdst=0 is out of range: the finite-difference step must lie above 0 and at most 1 bohr"},
        {"negative_step", "numh fdst=-0.01\n", nullptr,
         "numh fdst=-0.01 is out of range: the finite-difference step must lie above 0 and at most 1 bohr"},
        {"atom_beyond", "numh file=atoms.txt\n", "title\n1 4\n", "Atom number in the atom list file outside the molecule"},
        {"atom_negative", "numh file=atoms.txt\n", "title\n-2\n", "Atom number in the atom list file outside the molecule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = new_job(c.name);
        if (c.atoms)
            zamtest::spit(job.dir / "atoms.txt", c.atoms);
        EXPECT_NE(job.run(water_geometry + tail + c.card + "scf\nforc\njump\n"), 0);
        EXPECT_NE(job.file(".out").find(c.message), std::string::npos) << job.file(".out");
    }
    // A checkpoint of another geometry of the same molecule is not resumed:
    // it is set aside with one line, and the loop starts afresh.
    const Job job = new_job("stale");
    ASSERT_TRUE(killed_once_reported(job, water_geometry + tail + "numh\nscf\nforc\njump\n", "Step No:  2 Step Up"));
    ASSERT_TRUE(fs::exists(job.dir / "job.hesschk"));
    std::string moved = water_geometry;
    moved.replace(moved.find("0.7572 -0.4692"), 14, "0.7600 -0.4700");
    moved.replace(moved.find("-0.7572 -0.4692"), 15, "-0.7600 -0.4700");
    EXPECT_EQ(job.run(moved + tail + "numh\nscf\nforc\njump\n"), 0);
    const std::string report = job.file(".out");
    EXPECT_NE(report.find(" Job file job.hesschk set aside as job.hesschk.old ("), std::string::npos) << report;
    EXPECT_EQ(report.find("continued"), std::string::npos) << report;
    EXPECT_EQ(report.find("Checkpoint file"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(job.dir / "job.hesschk"));
    EXPECT_TRUE(fs::exists(job.dir / "job.hess"));
}

} // namespace
