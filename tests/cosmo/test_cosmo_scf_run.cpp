// COSMO in the SCF, end to end: the report and files of a run, the energy
// against psi4 with the run's own screening charges as external charges
// (exact and cavity-independent), a Born ion, the solvation energy against
// NWChem's COSMO, integrals saved or direct, symmetry, and the faults.
#include "cosmo_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace cosmotest;

const std::string water_deck_head = "geom=zam symm=0\n" + water + "\nbasi=6-31g*\n";

int count_lines(const DeckRun& run, const std::string& text)
{
    const auto lines = run.lines();
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(text); }));
}

TEST(CosmoScfRun, ReportAndFiles)
{
    // `file keep`: the data file outlives the run for the checks below.
    const DeckRun run = run_deck("file keep\n" + water_deck_head + "cosm\nscf\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(count_lines(run, " COSMO Solvation Model Calculation"), 1);
    const auto nps = values_after(run, "      No. of surface segments =");
    ASSERT_EQ(nps.size(), 1u);
    EXPECT_GT(nps[0], 60);
    EXPECT_EQ(count_lines(run, "====================== COSMO RESULTS ========================="), 1);
    const double cosmo = values_after(run, "        Cosmo      =").at(0);
    const double correction = values_after(run, "        Correction =").at(0);
    const double total = values_after(run, "        Total      =").at(0);
    EXPECT_NEAR(total, cosmo + correction, 1.5e-6);
    const std::string energy_line = "   Total energy                 =";
    const double e = values_after(run, energy_line).at(0);
    EXPECT_NEAR(e, control_energy(run), 1e-9);
    EXPECT_NE(run.out.find(" Eh\n", run.out.find(energy_line)), std::string::npos);
    EXPECT_EQ(count_lines(run, "Master CPU time for COSMO = "), 1);
    EXPECT_NE(run.out.find("  cosmo=  "), std::string::npos);

    EXPECT_TRUE(fs::exists(run.dir / "w.cosmo"));
    EXPECT_TRUE(fs::exists(run.scr / "zam_scr_w.cosmo_data"));
    for (const char* gone : {"w.amat", "w.a2mat", "w.a3mat", "w.a1tmp"})
        EXPECT_FALSE(fs::exists(run.dir / gone)) << gone;
    EXPECT_FALSE(fs::exists(run.scr / "zam_scr_w.cosmo_onel"));

    // The data file: the cavity segments, their charges summing to the
    // "Cosmo" line.
    const DataFile d = read_data(run.scr / "zam_scr_w.cosmo_data");
    ASSERT_EQ(d.q.size(), std::size_t(nps[0]));
    double qsum = 0.0;
    for (double q : d.q)
        qsum += q;
    EXPECT_NEAR(qsum, cosmo, 1e-6);
    EXPECT_EQ(d.charges, (std::vector<std::int32_t>{8, 1, 1}));
}

TEST(CosmoScfRun, TwoSolventRunsThenOff)
{
    const DeckRun run =
        run_deck(water_deck_head + "cosm lcav=0\nscf\ncosm lcav=0 epsi=78.39\nscf\ncosm off\nscf\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(count_lines(run, " COSMO Solvation Model Calculation"), 2);
    EXPECT_EQ(count_lines(run, "====================== COSMO RESULTS ========================="), 2);
    const auto diel = values_after(run, "   Dielectric energy            =");
    ASSERT_EQ(diel.size(), 2u);
    // The second run's density is polarised a little less: f(78.39) and a
    // converged reaction field differ from the conductor's by about 2%.
    EXPECT_NEAR(diel[1] / diel[0], 0.98099, 0.01);
    const auto energies = values_after(run, " Total Energy =");
    ASSERT_EQ(energies.size(), 3u);
    EXPECT_LT(energies[0], energies[1]);
    EXPECT_LT(energies[1], energies[2]);
}

// psi4 reference: the charges f q_k at s_k of c_data as external charges.
struct Psi4Case {
    double energy = 0.0;
    double f = 0.0;
    std::vector<double> segments; // x y z q per segment
    std::vector<double> alpha, beta;
};

std::map<std::string, Psi4Case> psi4_cases()
{
    std::map<std::string, Psi4Case> cases;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/cosmo_psi4_reference.txt");
    std::string line, current;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            std::size_t n = 0;
            words >> current;
            words >> cases[current].energy >> n >> cases[current].f;
        } else if (tag == "seg" || tag == "alpha" || tag == "beta") {
            std::vector<double>& to =
                tag == "seg" ? cases[current].segments : (tag == "alpha" ? cases[current].alpha : cases[current].beta);
            for (double v; words >> v;)
                to.push_back(v);
        }
    }
    return cases;
}

TEST(CosmoScfRun, EnergyAgainstPsi4WithTheScreeningCharges)
{
    const auto reference = psi4_cases();
    struct Case {
        const char* name;
        const char* geometry;
        const char* geom_options;
        const char* scf;
        double energy_tolerance;
        double orbital_tolerance;
    };
    const std::string water_bohr =
        "O 0.0 0.0 0.2216664745\nH 0.0 1.4309005206 -0.8866658981\nH 0.0 -1.4309005206 -0.8866658981\n";
    const std::string nh2 = "N 0.0 0.0 0.0\nH 0.0 1.5118 1.1339\nH 0.0 -1.5118 1.1339\n";
    const Case cases[] = {
        {"water_rhf", water_bohr.c_str(), "", "scf thre=10 iter=100", 1e-8, 1e-7},
        {"nh2_uhf", nh2.c_str(), " mult=2", "scf thre=10 iter=100", 1e-8, 1e-7},
        // The quadratures differ (the program's grid against psi4's 150 x 974).
        {"water_b3lyp", water_bohr.c_str(), "", "scf dft=b3lyp thre=9 iter=100", 1e-5, 3e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Psi4Case& ref = reference.at(c.name);
        // `file keep`: the data file outlives the run.
        const std::string deck = std::string("file keep\ngeom=zam bohr symm=0 noor nocm") + c.geom_options + "\n" +
                                 c.geometry + "\nbasi=6-31g*\ncosm lcav=0 epsi=78.39\n" + c.scf + "\n";
        const DeckRun run = run_deck(deck, c.name);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The reference holds for these segments and charges only.
        const DataFile d = read_data(run.scr / "zam_scr_w.cosmo_data");
        ASSERT_EQ(4 * d.q.size(), ref.segments.size());
        double worst_position = 0.0, worst_charge = 0.0;
        for (std::size_t k = 0; k < d.q.size(); ++k) {
            for (std::size_t x = 0; x < 3; ++x)
                worst_position = std::max(worst_position, std::fabs(d.cosurf[3 * k + x] - ref.segments[4 * k + x]));
            worst_charge = std::max(worst_charge, std::fabs(d.q[k] - ref.segments[4 * k + 3]));
        }
        EXPECT_LT(worst_position, 1e-9);
        EXPECT_LT(worst_charge, 1e-9);
        const double ediel = values_after(run, "   Dielectric energy            =").at(0);
        const double e = control_energy(run);
        RecordProperty(std::string(c.name) + "_minus_psi4", std::to_string(e + ediel - ref.energy));
        EXPECT_NEAR(e + ediel, ref.energy, c.energy_tolerance);
        struct Spin {
            const char* file;
            const std::vector<double>* want;
        };
        for (const Spin& s : {Spin{"w.mos", &ref.alpha}, Spin{"w.mob", &ref.beta}}) {
            if (s.want->empty())
                continue;
            const std::string bytes = zamtest::slurp(run.dir / s.file);
            // Records: header (8 bytes), coefficients, orbital energies.
            std::vector<std::string> records;
            for (std::size_t at = 0; at + 4 <= bytes.size();) {
                std::uint32_t n = 0;
                std::memcpy(&n, bytes.data() + at, 4);
                records.push_back(bytes.substr(at + 4, n));
                at += 8 + n;
            }
            ASSERT_GE(records.size(), 3u) << s.file;
            std::vector<double> values(records[2].size() / 8);
            std::memcpy(values.data(), records[2].data(), 8 * values.size());
            ASSERT_GE(values.size(), s.want->size());
            for (std::size_t k = 0; k < s.want->size(); ++k)
                EXPECT_NEAR(values[k], (*s.want)[k], c.orbital_tolerance) << s.file << " orbital " << k + 1;
        }
    }
}

// A single ion in a sphere: the Born energy -q^2/(2R) of a conductor, R the
// Li radius 2.1294 angstrom, the screening charge -1 (Gauss).
TEST(CosmoScfRun, BornIon)
{
    const std::string head = "geom=zam symm=0 char=1\nLi 0.0 0.0 0.0\n\nbasi=6-31g*\n";
    const DeckRun conductor = run_deck(head + "cosm\nscf\n", "conductor");
    ASSERT_EQ(conductor.status, 0) << conductor.out << conductor.err;
    const double born = -1.0 / (2.0 * 2.1294 * 1.8897261254578281);
    const double e0 = values_after(conductor, "   Dielectric energy            =").at(0);
    RecordProperty("born_ratio", std::to_string(e0 / born));
    EXPECT_NEAR(e0 / born, 1.0, 0.01);
    EXPECT_NEAR(values_after(conductor, "        Cosmo      =").at(0), -1.0, 0.005);

    const DeckRun water = run_deck(head + "cosm epsi=78.39\nscf\n", "water");
    ASSERT_EQ(water.status, 0) << water.out << water.err;
    const double e1 = values_after(water, "   Dielectric energy            =").at(0);
    EXPECT_NEAR(e1 / e0, (78.39 - 1.0) / (78.39 + 0.5), 1e-4);
}

// NWChem's COSMO in its Klamt-Schuurmann form with the program's radii
// (cosmo_nwchem_reference.py): the models still differ in the
// tessellation, the self-term, the charge scaling and the outlying charges.
TEST(CosmoScfRun, SolvationEnergyNearNWChem)
{
    std::map<std::string, double> nwchem;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/cosmo_nwchem_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        int ificos = 0;
        double e = 0.0;
        if (words >> name >> ificos >> e && ificos == 1)
            nwchem[name] = e;
    }
    struct Case {
        const char* name;
        std::string geometry;
        const char* options;
    };
    const Case cases[] = {{"water", water, ""}, {"formaldehyde", formaldehyde, ""}, {"fluoride", "F 0 0 0\n", " char=-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = std::string("geom=zam symm=0") + c.options + "\n" + c.geometry + "\nbasi=6-31g*\n";
        const DeckRun solvated = run_deck(head + "cosm lcav=0 epsi=78.39\nscf\n", std::string(c.name) + "_s");
        const DeckRun vacuum = run_deck(head + "scf\n", std::string(c.name) + "_v");
        ASSERT_EQ(solvated.status, 0) << solvated.out;
        ASSERT_EQ(vacuum.status, 0) << vacuum.out;
        const double delta = control_energy(solvated) - control_energy(vacuum);
        RecordProperty(std::string(c.name) + "_ratio", std::to_string(delta / nwchem.at(c.name)));
        EXPECT_NEAR(delta / nwchem.at(c.name), 1.0, 0.05) << delta << " against " << nwchem.at(c.name);
    }
}

TEST(CosmoScfRun, DirectIntegralsAndSymmetry)
{
    const DeckRun saved = run_deck(water_deck_head + "cosm lcav=0\nscf thre=8\n", "saved");
    const DeckRun direct = run_deck(water_deck_head + "cosm lcav=0 onel\nscf thre=8\n", "direct");
    const DeckRun symmetric =
        run_deck("geom=zam\n" + water + "\nbasi=6-31g*\ncosm lcav=0\nscf thre=8\n", "symmetric");
    for (const DeckRun* r : {&saved, &direct, &symmetric})
        ASSERT_EQ(r->status, 0) << r->out << r->err;
    EXPECT_NEAR(control_energy(direct), control_energy(saved), 1e-10);
    const double difference = control_energy(symmetric) - control_energy(saved);
    RecordProperty("symmetry_minus_c1", std::to_string(difference));
    EXPECT_NEAR(difference, 0.0, 1e-4);
}

TEST(CosmoScfRun, ResultFileAgainstTheRun)
{
    const DeckRun run = run_deck("geom=zam symm=0\n" + formaldehyde + "\nbasi=6-31g*\ncosm lcav=0\nscf\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = zamtest::split_lines(zamtest::slurp(run.dir / "w.cosmo"));
    auto value = [&](const std::string& key) {
        for (const std::string& l : lines)
            if (l.starts_with(key))
                return std::stod(l.substr(key.size()));
        ADD_FAILURE() << key;
        return 0.0;
    };
    EXPECT_EQ(lines[3], "  epsilon=infinity");
    EXPECT_EQ(lines[9], "  cavity open  ");
    const auto nps = std::size_t(value("  nps="));
    const auto first = std::size_t(std::find(lines.begin(), lines.end(), "$segment_information") - lines.begin()) + 11;
    ASSERT_EQ(lines.size(), first + nps);
    double charges = 0.0, areas = 0.0;
    for (std::size_t k = first; k < lines.size(); ++k) {
        std::istringstream w(lines[k]);
        double n, atom, x, y, z, q, a;
        w >> n >> atom >> x >> y >> z >> q >> a;
        charges += q;
        areas += a;
    }
    EXPECT_NEAR(charges, value("  total      ="), 1e-6 * double(nps));
    const double angs = 1.8897261254578281;
    EXPECT_NEAR(areas * angs * angs, value("  area="), 1e-4 * double(nps) + 0.005);
    // C, O, H, H: C1 O1 H1 H2.
    const auto car = std::size_t(std::find(lines.begin(), lines.end(), "!DATE ") - lines.begin()) + 1;
    EXPECT_EQ(lines[car].substr(0, 5), "C1   ");
    EXPECT_EQ(lines[car + 1].substr(0, 5), "O1   ");
    EXPECT_EQ(lines[car + 2].substr(0, 5), "H1   ");
    EXPECT_EQ(lines[car + 3].substr(0, 5), "H2   ");
    const double e = value("  Total energy [a.u.]            =");
    const double de = value("  Total energy + OC corr. [a.u.] =") - e;
    EXPECT_NEAR(value("  Total energy corrected [a.u.]  ="), e + 0.5 * de, 2e-10);
    EXPECT_NEAR(e, control_energy(run), 1e-9);
}

TEST(CosmoScfRun, Faults)
{
    const DeckRun grid = run_deck(water_deck_head + "cosm lcav=0 nppa=1000\nscf\n", "grid");
    EXPECT_EQ(grid.status, 1);
    // Refused with the card, before its parameters are published.
    EXPECT_NE(grid.out.find("cosmo_init"), std::string::npos) << grid.out;
    EXPECT_NE(grid.out.find("Change nppa=1000 in the deck line \"cosm lcav=0 nppa=1000\""), std::string::npos)
        << grid.out;
    EXPECT_NE(grid.out.find("ZAM Fatal Error:"), std::string::npos);
}

// A bare rout reads as 0, which would put the outer sphere on the inner
// one: the run takes the default 0.85 and gives the bare card's numbers.
TEST(CosmoScfRun, BareRoutTakesTheDefault)
{
    const DeckRun plain = run_deck(water_deck_head + "cosm\nscf\n", "plain");
    const DeckRun bare = run_deck(water_deck_head + "cosm rout\nscf\n", "bare");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("         factor for outer sphere       =     0.8500"), std::string::npos) << bare.out;
    const double total = values_after(bare, "        Total      =").at(0);
    EXPECT_TRUE(std::isfinite(total));
    EXPECT_EQ(total, values_after(plain, "        Total      =").at(0));
    EXPECT_EQ(control_energy(bare), control_energy(plain));
}

// A named radii file that gives the molecule no radius would pass the
// built-in radii off as the file's.
TEST(CosmoScfRun, NamedRadiiFileWithoutRadiiIsFatal)
{
    struct Case {
        const char* name;
        std::string file; // relative to the run directory, or absolute
        const char* text; // written there when not null
        const char* message;
    };
    const Case cases[] = {
        {"text without radii", "plain.txt", "root:x:0:0:root:/root:/bin/sh\n", "holds no radius for the atoms of the molecule"},
        {"radii of other elements", "noble.radii", "xe=2.2 kr=2.0\n", "holds no radius for the atoms of the molecule"},
        {"device", "/dev/null", nullptr, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = zamtest::test_scratch_directory() / "radii";
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.text)
            std::ofstream(dir / c.file) << c.text;
        const DeckRun run = run_deck(water_deck_head + "cosm radi=" + c.file + "\nscf\n", "radii", true);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("ZAM Fatal Error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// radi=user reads the $radi lines of the deck as radi=<file> reads a file:
// the same radii give the same energy, and a radius other than the
// default's changes it (so the lines were taken). No copy stays behind.
TEST(CosmoScfRun, UserRadiiAreTheLinesOfTheDeck)
{
    const fs::path dir = zamtest::test_scratch_directory() / "userradii";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "given.radii") << "o=2.0\nh=1.1\n";
    const std::string head = "geom=zam symm=0\n" + water + "\nbasi=sto-3g\n";
    const DeckRun user = run_deck(head + "cosm radi=user\n$radi o=2.0\n$radi h=1.1\nscf\n", "userradii", true);
    ASSERT_EQ(user.status, 0) << user.err;
    for (const auto& entry : fs::recursive_directory_iterator(user.dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".cosmo_radi")) << entry.path();
    const double e_user = control_energy(user);
    const DeckRun file = run_deck(head + "cosm radi=given.radii\nscf\n", "userradii", true);
    ASSERT_EQ(file.status, 0) << file.err;
    const double e_file = control_energy(file);
    const DeckRun table = run_deck(head + "cosm\nscf\n", "userradii", true);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NEAR(e_user, e_file, 1e-10);
    EXPECT_GT(std::abs(e_user - control_energy(table)), 1e-5);
}

// The COSMO scratch files are this user's alone: a link planted in their
// place (a scratch directory others can write to) is refused and its
// target left as it was.
TEST(CosmoScfRun, ScratchFilesRefuseLinks)
{
    const std::string victim = "another user's file\n";
    for (const char* name : {"zam_scr_w.cosmo_data", "zam_scr_w.cosmo_sude", "zam_scr_w.cosmo_radi"}) {
        SCOPED_TRACE(name);
        const fs::path dir = zamtest::test_scratch_directory() / "links";
        fs::remove_all(dir);
        fs::create_directories(dir / "scr");
        std::ofstream(dir / "victim") << victim;
        fs::create_symlink(dir / "victim", dir / "scr" / name);
        const DeckRun run =
            run_deck(water_deck_head + "cosm radi=user\n$radi o=1.72 h=1.3\nscf\n", "links", true);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("ZAM Fatal Error:"), std::string::npos) << run.err;
        EXPECT_EQ(zamtest::slurp(dir / "victim"), victim);
    }
}

} // namespace
