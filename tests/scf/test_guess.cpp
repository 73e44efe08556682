// The guess card and the guess module on small water jobs: the keys the card
// writes and refuses, the branches of the driver, the extended Hueckel and
// the read guesses with their orbital files, the exchanges and the mixing,
// and the mended faults (orbital counts beyond the basis, mixing without beta
// electrons, the unrestricted singlet with "core" and "use", a failing
// orbital-file write, the beta orbitals of the Hueckel path, the basis of a
// later read guess). The read guess from STO-3G to 6-31G* is checked against
// psi4 (m1_psi4_reference.txt, made by m1_psi4_reference.py): the kinetic and
// nuclear-attraction energies of the projected density do not depend on the
// order or normalisation of the basis functions.
#include "core/constants.hpp"
#include "scf/guess.hpp"

#include "basis/shell_ops.hpp"
#include "core/elements.hpp"
#include "integrals/oneel/oneint2b.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/coord.hpp"
#include "scf/guess_card.hpp"
#include "scf/mosfile.hpp"
#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using scftest::slurp;

constexpr int deck_unit = 30;
const fs::path data = ZAM_TEST_DATA;

// psi4 function order of STO-3G water (O 1s 2s 2px 2py 2pz, H, H) as the
// SCF keeps it: s shells first (oxygen before hydrogen), then the sp shell.
constexpr std::array<int, 7> sto3g_from_psi4{0, 5, 6, 1, 2, 3, 4};

struct Tables {
    std::int64_t ncs = 0, ncf = 0, nprim = 0;
    std::vector<std::int32_t> shell_words;
    std::vector<double> prim_words;
    zam::InxTable inx;
    zam::BasdatTable basdat;
};

class Guess : public scftest::ScfTest {
protected:
    void SetUp() override
    {
        ScfTest::SetUp();
        zam::setrval("acc", 1e-15);
        zam::setconst(); // the semi-empirical start works in angstrom
        // Named values outlive a test: no symmetry unless a test sets it up.
        zam::setival("nsym", 0);
        fs::copy_file(data / "m1_water.coord", "job.coord");
        use_basis("m1_water_sto3g.basis");
        control(5, 0);
    }

    void use_basis(const std::string& name)
    {
        fs::copy_file(data / name, "job.basis", fs::copy_options::overwrite_existing);
        zam::setival("ncf", std::int32_t(basis_dims("job.basis")[0]));
    }

    static std::array<std::int64_t, 3> basis_dims(const std::string& path)
    {
        std::ifstream in(path);
        std::array<std::int64_t, 3> dims{};
        std::string key;
        for (auto& d : dims)
            in >> key >> d;
        return dims;
    }

    static void write(const std::string& name, const std::string& text)
    {
        std::ofstream(name) << text;
    }

    static void control(std::int64_t nalpha, std::int64_t nbeta, const std::string& extra = "")
    {
        write("job.control", "$natoms    3\n$nmol    1\n$charge     0.000000\n$multiplicity    1\n$nalpha    " +
                                 std::to_string(nalpha) + "\n$nbeta     " + std::to_string(nbeta) + "\n" + extra +
                                 "$end\n");
    }

    // Runs the card reader on one deck line (or with no card).
    static void card(const std::string& line)
    {
        write("job.inp", line + "\n");
        zam::io::open_unit(deck_unit, "job.inp", zam::io::Status::Old);
        zam::rdguescard(deck_unit, true);
        zam::io::close_unit(deck_unit);
    }

    static std::int64_t free_words()
    {
        const zam::MemStat m = zam::memstat();
        return m.length - m.top;
    }

    static void guess() { zam::GUESS(free_words()); }

    static std::vector<std::string> lines(const std::string& path) { return scftest::split_lines(slurp(path)); }

    static bool has_line(const std::string& path, const std::string& line)
    {
        const auto all = lines(path);
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    static bool has_key(const std::string& key)
    {
        for (const std::string& l : lines("job.control"))
            if (l.rfind(key, 0) == 0 && (l.size() == key.size() || l[key.size()] == ' '))
                return true;
        return false;
    }

    // The basis of a file as the SCF holds it: read, normalised, in the
    // shell order of the integral code.
    static Tables load(const std::string& path)
    {
        Tables t;
        const auto dims = basis_dims(path);
        t.ncf = dims[0];
        t.ncs = dims[1];
        t.nprim = dims[2];
        t.shell_words.assign(std::size_t(12 * t.ncs), 0);
        t.prim_words.assign(std::size_t(13 * t.nprim), 0.0);
        t.inx = zam::InxTable(zam::I4View(reinterpret_cast<std::byte*>(t.shell_words.data()), 12 * t.ncs));
        t.basdat = zam::BasdatTable(t.prim_words);
        std::vector<std::string> names(3);
        std::vector<double> xyz(9), charges(3), masses(3);
        std::array<std::int64_t, 2> bounds{};
        zam::io::open_unit(1, "job.coord", zam::io::Status::Old);
        zam::RdCoordF(1, 3, names, xyz, 1, bounds, charges, masses);
        zam::io::close_unit(1);
        std::vector<std::int32_t> records(std::size_t(4 * t.ncs));
        const zam::I4View rv(reinterpret_cast<std::byte*>(records.data()), 4 * t.ncs);
        zam::io::open_unit(1, path, zam::io::Status::Old);
        zam::RdBASIS(1, 3, names, xyz, rv, t.basdat);
        zam::io::close_unit(1);
        zam::buildinx(3, t.ncs, rv, t.inx);
        zam::basnorm(t.ncs, t.inx, t.basdat);
        std::vector<std::int32_t> fmap(t.ncf), perm(t.ncs), copy(12 * t.ncs);
        const auto view = [](std::vector<std::int32_t>& v) {
            return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
        };
        zam::reorder(t.ncs, t.inx, view(fmap), view(perm), view(copy), std::vector<std::int32_t>{8, 1, 1});
        return t;
    }

    static std::vector<double> one_electron(const Tables& t, int kind)
    {
        const std::vector<double> xyz{0.0, 0.0, -0.14322581, 1.43153, 0.0, 1.136538, -1.43153, 0.0, 1.136538};
        const std::vector<std::int32_t> z{8, 1, 1};
        std::vector<double> m(std::size_t(t.ncf * t.ncf)), work(zam::inton2b_work_size);
        zam::inton2b(kind, 3, m, t.inx, t.inx, 0, 0, t.basdat, t.basdat, xyz, z, t.ncs, t.ncs, t.ncf, t.ncf, work);
        return m;
    }

    struct Mos {
        std::int32_t status = -1, kind = 0;
        std::int64_t nmo = 0;
        std::vector<double> c;
    };
    static Mos read_mos(const std::string& path, std::int64_t ncf)
    {
        Mos m;
        m.c.assign(std::size_t(ncf * ncf), 0.0);
        zam::ReadMOS(ncf, m.c, {}, false, path, m.kind, m.status, m.nmo);
        return m;
    }

    // tr(C_occ^T M C_occ) for the first nocc columns.
    static double trace(const std::vector<double>& c, const std::vector<double>& m, std::int64_t n, std::int64_t nocc)
    {
        double sum = 0;
        for (std::int64_t k = 0; k < nocc; ++k)
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j)
                    sum += c[k * n + i] * m[j * n + i] * c[k * n + j];
        return sum;
    }

    static void expect_orthonormal(const std::vector<double>& c, const std::vector<double>& s, std::int64_t n,
                                   std::int64_t count, const std::string& what)
    {
        for (std::int64_t a = 0; a < count; ++a)
            for (std::int64_t b = 0; b < count; ++b) {
                double x = 0;
                for (std::int64_t i = 0; i < n; ++i)
                    for (std::int64_t j = 0; j < n; ++j)
                        x += c[a * n + i] * s[j * n + i] * c[b * n + j];
                EXPECT_NEAR(x, a == b ? 1.0 : 0.0, 1e-10) << what << " " << a << " " << b;
            }
    }

    // The psi4 STO-3G orbitals of water as job.mos of the STO-3G basis.
    static void psi4_orbitals_as_mos(const std::string& path)
    {
        std::ifstream in(data / "m1_sto3g_orbitals.txt");
        std::string line;
        std::getline(in, line);
        std::vector<double> c(49);
        for (int k = 0; k < 7; ++k) {
            std::array<double, 7> column{};
            for (double& x : column)
                in >> x;
            for (int f = 0; f < 7; ++f)
                c[std::size_t(k * 7 + f)] = column[std::size_t(sto3g_from_psi4[std::size_t(f)])];
        }
        zam::WriteMOS(7, 7, c, {}, false, path, 1);
    }

    static std::map<std::string, double> psi4_reference()
    {
        std::ifstream in(data / "m1_psi4_reference.txt");
        std::map<std::string, double> values;
        for (std::string key; in >> key;) {
            if (key[0] == '#' || key.starts_with("huckel")) {
                std::getline(in, key);
                continue;
            }
            in >> values[key];
        }
        return values;
    }
};

// ---- the card -----------------------------------------------------------------

TEST_F(Guess, CardWritesItsKeys)
{
    card("guess=use swap=4,6 mix swa1=2,3 prin=2");
    EXPECT_TRUE(has_line("job.control", "$print      2"));
    EXPECT_TRUE(has_line("job.control", "$guess  use"));
    EXPECT_TRUE(has_line("job.control", "$swap     4    6"));
    EXPECT_TRUE(has_line("job.control", "$mix     -1    0   30.0000"));
    EXPECT_TRUE(has_line("job.control", "$swp1     2    3"));
    EXPECT_FALSE(has_key("$uhf_singlet"));
    EXPECT_EQ(lines("job.control").back(), "$end");
    std::string mosfname;
    zam::getchval("mosfname", mosfname, 3);
    EXPECT_EQ(mosfname, "job");
}

TEST_F(Guess, CardKindsAndDefaults)
{
    enum class Mos { none, written, foreign };
    struct Case {
        const char* line; // empty: no card
        Mos mos;
        const char* guess_line;
    };
    const Case cases[] = {
        {"", Mos::none, "$guess  default"},
        {"", Mos::written, "$guess  read"},
        // Not orbitals of this job: set aside, and the default guess runs.
        {"", Mos::foreign, "$guess  default"},
        {"GUESS", Mos::written, "$guess  default"},
        {"GUESS=READ", Mos::none, "$guess  read"},
        {"guess=ATOMIC", Mos::none, "$guess  atomic"},
        {"guess=Huckel angl=45.0", Mos::none, "$guess  huckel"},
        {"guess=pm3 uhfs", Mos::none, "$guess  pm3"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"job.mos", "job.mos.id", "job.mos.old", "job.basis2"})
            fs::remove(name);
        if (c.mos == Mos::written)
            zam::WriteMOS(7, 1, std::vector<double>(7, 0.1), {}, false, "job.mos", 1);
        else if (c.mos == Mos::foreign)
            write("job.mos", "x");
        if (std::string(c.line).empty())
            zam::rdguescard(deck_unit, false);
        else
            card(c.line);
        EXPECT_TRUE(has_line("job.control", c.guess_line)) << c.line << "\n" << slurp("job.control");
        EXPECT_FALSE(has_key("$mix")) << c.line; // angl alone is written nowhere
        EXPECT_EQ(fs::exists("job.mos.old"), c.mos == Mos::foreign) << c.line;
    }
    EXPECT_TRUE(has_key("$uhf_singlet"));
    // A read kind that finds no old basis takes the current one.
    EXPECT_FALSE(fs::exists("job.basis2"));
    card("guess=read");
    EXPECT_EQ(slurp("job.basis2"), slurp("job.basis"));
    // swap without values: the default pair, written as -1 and 0.
    card("guess=huck swap");
    EXPECT_TRUE(has_line("job.control", "$swap    -1    0"));
}

TEST_F(Guess, CardFileOptionNamesTheOldOrbitals)
{
    fs::create_directory("old");
    fs::copy_file(data / "m1_water_631gs.basis", "old/run.basis");
    card("guess=read file=old/run");
    std::string stem;
    zam::getchval("mosfname", stem, 7);
    EXPECT_EQ(stem, "old/run");
    EXPECT_EQ(slurp("job.basis2"), slurp("old/run.basis"));
}

TEST_F(Guess, CardRefusals)
{
    EXPECT_SCF_FATAL(card("guess=huck swa1=3,3"), "GUESS module", "Orbitals Wrong for Swap - Check your Input");
    EXPECT_SCF_FATAL(card("guess=huck swb2=5,2"), "GUESS module", "Orbitals Wrong for Swap - Check your Input");
    EXPECT_SCF_FATAL(card("guess=core swap=1,2"), "File IO routine <WrGUESS>",
                     "Swap option currently unavailable for GUESS=CORE");
    EXPECT_SCF_FATAL(card("guess=core mix"), "File IO routine <WrGUESS>",
                     "Mix option currently unavailable for GUESS=CORE");
    EXPECT_SCF_FATAL(card("guess=sto3g"), "GUESS module", "Unknown Guess Option - Check your Input");
    // swa1 with a first orbital of 0 passes and is written nowhere.
    card("guess=huck swa1=0,5");
    EXPECT_FALSE(has_key("$swp1"));
}

TEST_F(Guess, CardBeforeTheBasisIsRefused)
{
    zam::setival("ncf", 0);
    EXPECT_SCF_FATAL(card("guess=huck"), "GUESS module", "No Basis Set has been Defined - Check your Input");
}

// ---- the driver ---------------------------------------------------------------

TEST_F(Guess, DefaultGuessWritesPm3OrbitalsAndTheirBasis)
{
    zam::rdguescard(deck_unit, false);
    guess();
    EXPECT_NE(report().find(" Semiempirical Guess   Method: pm3  \n"), std::string::npos) << report();
    EXPECT_EQ(report().find(" Extended Huckel Guess"), std::string::npos);
    const Mos mos = read_mos("job.mos", 7);
    ASSERT_EQ(mos.status, 0);
    EXPECT_EQ(mos.kind, 1);
    EXPECT_EQ(mos.nmo, 7); // min(nalpha + 20, functions of the guess basis)
    const Tables t = load("job.basis");
    expect_orthonormal(mos.c, one_electron(t, 0), 7, 5, "occupied");
    for (int k = 5 * 7; k < 49; ++k)
        EXPECT_EQ(mos.c[std::size_t(k)], 0.0); // columns not carried
    EXPECT_EQ(slurp("job.basis2"), slurp("job.basis"));
    std::string mos_file;
    zam::getchval("mos-file", mos_file, 7);
    EXPECT_EQ(mos_file, "job.mos");
    EXPECT_FALSE(fs::exists("job.mob"));
    EXPECT_FALSE(fs::exists(dir_ / "job_tmp.20"));
    EXPECT_EQ(zam::memstat().requests, 1); // the block is given back

    // A second pass without a card finds the orbitals: kind "read".
    zam::rdguescard(deck_unit, false);
    EXPECT_TRUE(has_line("job.control", "$guess  read"));
}

TEST_F(Guess, ReadGuessProjectsIntoALargerBasisAsAnIndependentProgramDoes)
{
    const auto ref = psi4_reference();
    struct Case {
        int print;
        int nocc;
    };
    for (const Case c : {Case{0, 5}, Case{2, 7}}) {
        // The orbitals are written in their own basis, as a run writes them.
        use_basis("m1_water_sto3g.basis");
        psi4_orbitals_as_mos("job.mos");
        fs::copy_file(data / "m1_water_sto3g.basis", "job.basis2", fs::copy_options::overwrite_existing);
        use_basis("m1_water_631gs.basis");
        card("guess=read prin=" + std::to_string(c.print));
        clear_report();
        guess();
        EXPECT_NE(report().find(" SCF Guess from Previous Calculation"), std::string::npos);
        const Mos mos = read_mos("job.mos", 19);
        ASSERT_EQ(mos.status, 0);
        EXPECT_EQ(mos.nmo, 7); // min(nalpha + 20, functions of the old basis)
        const Tables t = load("job.basis");
        const std::vector<double> s = one_electron(t, 0);
        const std::vector<double> kinetic = one_electron(t, 2);
        std::vector<double> attraction = one_electron(t, 1);
        for (std::size_t k = 0; k < attraction.size(); ++k)
            attraction[k] -= kinetic[k];
        expect_orthonormal(mos.c, s, 19, c.nocc, "projected");
        const std::string key = "proj" + std::to_string(c.nocc);
        EXPECT_NEAR(trace(mos.c, kinetic, 19, c.nocc), ref.at(key + "_kinetic"), 1e-8);
        EXPECT_NEAR(trace(mos.c, attraction, 19, c.nocc), ref.at(key + "_attraction"), 1e-8);
        for (std::int64_t k = 19 * c.nocc; k < 19 * 7; ++k)
            EXPECT_EQ(mos.c[std::size_t(k)], 0.0);
        // The old basis goes; the current one is the basis of the new orbitals.
        EXPECT_EQ(slurp("job.basis2"), slurp("job.basis"));
    }
}

TEST_F(Guess, ReadGuessFromALargerBasisCarriesNoMoreThanTheJobBasisHolds)
{
    // 6-31G* orbitals (19 functions, 7 on file) read into STO-3G (7
    // functions) with every orbital asked for: at most 7 columns, all
    // orthonormal, none read beyond the file.
    use_basis("m1_water_631gs.basis");
    card("guess=huck prin=2");
    guess();
    fs::copy_file("job.basis", "job.basis2", fs::copy_options::overwrite_existing);
    use_basis("m1_water_sto3g.basis");
    card("guess=read prin=3");
    guess();
    const Mos mos = read_mos("job.mos", 7);
    ASSERT_EQ(mos.status, 0);
    EXPECT_EQ(mos.nmo, 7);
    expect_orthonormal(mos.c, one_electron(load("job.basis"), 0), 7, 7, "all");
    EXPECT_EQ(report().find("Dropped"), std::string::npos);

    // Columns the earlier guess did not carry are not orbitals to project.
    use_basis("m1_water_631gs.basis");
    card("guess=huck");
    guess();
    fs::copy_file("job.basis", "job.basis2", fs::copy_options::overwrite_existing);
    use_basis("m1_water_sto3g.basis");
    card("guess=read prin=3");
    clear_report();
    guess();
    const Mos five = read_mos("job.mos", 7);
    expect_orthonormal(five.c, one_electron(load("job.basis"), 0), 7, 5, "occupied");
    for (int k = 5 * 7; k < 49; ++k)
        EXPECT_EQ(five.c[std::size_t(k)], 0.0);
    EXPECT_EQ(report().find("Dropped"), std::string::npos);
}

TEST_F(Guess, ReadGuessNeedsItsFiles)
{
    card("guess=read");
    fs::remove("job.basis2");
    EXPECT_SCF_FATAL(guess(), "GUESS module", "GUESS=READ Specified and old <basis> File Does Not Exist");
    fs::copy_file("job.basis", "job.basis2");
    EXPECT_SCF_FATAL(guess(), "GUESS module", "GUESS=READ Specified and old MOS File Does Not Exist");
    // A density matrix of an atomic-density guess is not a set of orbitals.
    std::vector<double> density(49, 0.1);
    zam::WriteMOS(7, 7, density, {}, false, "job.mos", 3);
    EXPECT_SCF_FATAL(guess(), "GUESS module", "Old MOS File holds a Density Matrix, not Orbitals");
}

TEST_F(Guess, SwapsActOnceAndPersistentSwapsEveryTime)
{
    card("guess=huck swap=4,6 swa1=2,3");
    guess();
    const std::string text = report();
    EXPECT_NE(text.find(" Alpha/Closed-Shell Orbitals    4 and    6 Swapped"), std::string::npos) << text;
    EXPECT_NE(text.find(" Alpha/Closed-Shell Orbitals    2 and    3 Swapped"), std::string::npos);
    EXPECT_FALSE(has_key("$swap"));
    EXPECT_TRUE(has_key("$swp1"));
    const Mos swapped = read_mos("job.mos", 7);

    // The next guess of the job applies $swp1 again, but not $swap. Both
    // carry six orbitals ($swp1 2,3 and the earlier $swap 4,6), so that the
    // orthonormalised sets are the same.
    control(5, 0, "$print      1\n$guess  huck\n$swp1     2    3\n$swp2     5    6\n$swp3     5    6\n");
    clear_report();
    guess();
    EXPECT_EQ(report().find("4 and    6"), std::string::npos);
    const Mos again = read_mos("job.mos", 7);
    for (int f = 0; f < 7; ++f) {
        EXPECT_EQ(swapped.c[std::size_t(3 * 7 + f)], again.c[std::size_t(5 * 7 + f)]);
        EXPECT_EQ(swapped.c[std::size_t(5 * 7 + f)], again.c[std::size_t(3 * 7 + f)]);
        EXPECT_EQ(swapped.c[std::size_t(1 * 7 + f)], again.c[std::size_t(1 * 7 + f)]);
    }
    // A swap with i >= j is passed over without a word.
    control(5, 0, "$print      1\n$guess  huck\n$swap     6    4\n");
    clear_report();
    guess();
    EXPECT_EQ(report().find("Swapped"), std::string::npos);
}

TEST_F(Guess, OrbitalsBeyondTheGuessBasisAreRefused)
{
    card("guess=huck swap=5,9");
    EXPECT_SCF_FATAL(guess(), "GUESS module", "More MOs requested than basis functions in guess basis");
}

TEST_F(Guess, UnrestrictedSingletHuckelMixesHomoWithLumoAndCarriesBetaOrbitals)
{
    // The reference carries six orbitals as the mixing does (two swaps of
    // 5 and 6 undo each other).
    card("guess=huck uhfs swap=5,6 swa1=5,6");
    guess();
    EXPECT_NE(report().find(" System is a UHF Singlet"), std::string::npos);
    EXPECT_TRUE(has_line("job.control", "$nbeta      5"));
    const Mos alpha = read_mos("job.mos", 7);
    const Mos beta = read_mos("job.mob", 7);
    ASSERT_EQ(beta.status, 0);
    EXPECT_EQ(alpha.c, beta.c);

    // mix without values: alpha HOMO (5) with beta LUMO (6) by 30 degrees.
    control(5, 0);
    card("guess=huck uhfs mix");
    clear_report();
    guess();
    EXPECT_NE(report().find(" Alpha Orbital    5 and Beta Orbital    6 Mixed"), std::string::npos) << report();
    EXPECT_NE(report().find("   Rotation Angle   30.0000 degrees"), std::string::npos);
    EXPECT_FALSE(has_key("$mix"));
    const Mos ma = read_mos("job.mos", 7);
    const Mos mb = read_mos("job.mob", 7);
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    for (int f = 0; f < 7; ++f) {
        const double homo = alpha.c[std::size_t(4 * 7 + f)], lumo = alpha.c[std::size_t(5 * 7 + f)];
        EXPECT_NEAR(ma.c[std::size_t(4 * 7 + f)], c * homo + s * lumo, 1e-14);
        EXPECT_NEAR(mb.c[std::size_t(4 * 7 + f)], c * homo - s * lumo, 1e-14);
        EXPECT_NEAR(ma.c[std::size_t(5 * 7 + f)], lumo, 1e-14); // the LUMO itself is carried, not zero
    }

    // Beta orbitals beyond the alpha ones asked for (mb > ma) are projected
    // too, not left as zero columns: beta orbital 5 becomes orbital 7 of a
    // guess that carries all seven.
    control(5, 0);
    card("guess=huck uhfs prin=2");
    guess();
    const Mos all = read_mos("job.mos", 7);
    control(5, 0);
    card("guess=huck uhfs swab=5,7");
    guess();
    const Mos sb = read_mos("job.mob", 7);
    for (int f = 0; f < 7; ++f)
        EXPECT_NEAR(sb.c[std::size_t(4 * 7 + f)], all.c[std::size_t(6 * 7 + f)], 1e-14);
    double norm = 0;
    for (int f = 0; f < 7; ++f)
        norm += std::fabs(sb.c[std::size_t(6 * 7 + f)]);
    EXPECT_GT(norm, 0.1);
}

TEST_F(Guess, MixingNeedsBetaElectrons)
{
    card("guess=huck mix");
    EXPECT_SCF_FATAL(guess(), "GUESS module",
                     "MIX Option requires an Open-Shell or UHF Singlet System - Check your Input");
}

TEST_F(Guess, UnrestrictedSingletWithCoreOrUseStillOpensTheShell)
{
    for (const char* kind : {"core", "use"}) {
        control(5, 0);
        card(std::string("guess=") + kind + " uhfs");
        guess();
        EXPECT_TRUE(has_line("job.control", "$nbeta      5")) << kind;
        EXPECT_EQ(zam::igetival("NBeta"), 5);
        EXPECT_FALSE(fs::exists("job.mos"));
    }
    control(5, 3);
    card("guess=core uhfs");
    EXPECT_SCF_FATAL(guess(), "GUESS module", "UHF Singlet requested and System is Not a Singlet!");
}

TEST_F(Guess, CoreStartIgnoresOldOrbitals)
{
    write("job.mos", "old");
    card("guess=core");
    guess();
    EXPECT_EQ(slurp("job.mos"), "old");
    EXPECT_FALSE(zam::guess_start().read);
    card("guess=huck");
    guess();
    const zam::GuessStart start = zam::guess_start();
    EXPECT_TRUE(start.read);
    EXPECT_EQ(start.mos_file, "job.mos");
    EXPECT_EQ(start.mob_file, "job.mob");
    EXPECT_EQ(start.kind, 1);
    card("guess=atom");
    guess();
    EXPECT_EQ(zam::guess_start().kind, 3);
}

// Each method names itself and gives orthonormal occupied orbitals; the
// occupied space of the four methods is nearly the same for water.
TEST_F(Guess, SemiEmpiricalKindsNameTheirMethod)
{
    const Tables t = load("job.basis");
    const std::vector<double> s = one_electron(t, 0);
    for (const char* kind : {"pm3", "am1", "mndo", "mindo"}) {
        clear_report();
        fs::remove("job.mos");
        card(std::string("guess=") + kind);
        guess();
        std::string name(kind);
        name.resize(5, ' ');
        EXPECT_NE(report().find(" Semiempirical Guess   Method: " + name + "\n"), std::string::npos) << report();
        const Mos mos = read_mos("job.mos", 7);
        ASSERT_EQ(mos.status, 0) << kind;
        expect_orthonormal(mos.c, s, 7, 5, kind);
    }
}

TEST_F(Guess, FailedOrbitalFileWriteStopsTheRun)
{
    fs::create_directory("job.mos");
    card("guess=huck");
    EXPECT_SCF_FATAL(guess(), "WriteMOS", "Unable to open MO coefficients file job.mos: ");
    EXPECT_FALSE(fs::exists("job.basis2")); // no basis claims orbitals that are not there
}

TEST_F(Guess, TooLittleMemoryEndsWithStatusNine)
{
    card("guess=huck");
    // The report of allocerr goes to unit 6, standard output here.
    EXPECT_EXIT(zam::GUESS(1000), testing::ExitedWithCode(9), "");
}

TEST_F(Guess, RefreshedBasisFollowsTheOrbitals)
{
    write("job.basis2", "stale\n");
    zam::refresh_basis2();
    EXPECT_EQ(slurp("job.basis2"), slurp("job.basis"));
    EXPECT_FALSE(fs::exists("job.basis2.new"));
}

TEST_F(Guess, MinimalBasisDimensions)
{
    struct Case {
        std::int32_t z;
        std::int64_t functions, shells;
    };
    for (const Case c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{3, 5, 3}, Case{18, 9, 5}, Case{29, 15, 7},
                         Case{30, 18, 8}, Case{47, 24, 10}, Case{48, 27, 11}, Case{54, 27, 11}}) {
        const zam::MinBasisDim d = zam::minbasdim(c.z);
        EXPECT_EQ(d.functions, c.functions) << c.z;
        EXPECT_EQ(d.shells, c.shells) << c.z;
    }
    EXPECT_SCF_FATAL(zam::minbasdim(55), "GUESS module", "Sorry! No Guess Available for atoms above Xe");
}

TEST_F(Guess, SymmetryLabelsFollowTheOrbitals)
{
    // Water lies in the xz plane: the reflection y -> -y keeps every
    // function but O 2py, which changes sign (SCF function order O 1s, H, H,
    // O 2s, 2px, 2py, 2pz).
    zam::setival("nsym", 1);
    zam::setchval("Sflies", "cs  ");
    zam::setchval("Abelian", "Cs ");
    const std::int64_t table = zam::getimem(7 * 7);
    const zam::I4View pairs = zam::i4view(table, 7 * 7);
    for (int f = 1; f <= 7; ++f)
        pairs.set(7 * (f - 1) + 1, f == 6 ? -f : f);
    zam::setival("SymFunPr", std::int32_t(table));
    card("guess=huck prin=2");
    guess();
    const std::string text = report();
    EXPECT_NE(text.find("  orbital symmetries and energies"), std::string::npos) << text;
    // The fifth occupied orbital is the out-of-plane 2p (energy E(O 2p)).
    EXPECT_NE(text.find("   1   A'           A'           A'           A'           A\""), std::string::npos) << text;
    EXPECT_NE(text.find("-0.59820\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   6   A'           A'"), std::string::npos) << text;
    zam::retmem(1);
}

// The semi-empirical guess has no energy for the core orbitals it adds:
// the listing gives the oxygen 1s the extended-Hueckel energy of its
// sub-shell (-20.386997), not a zero that reads as a failed guess.
TEST_F(Guess, SemiempiricalCoreOrbitalsListTheirSubshellEnergy)
{
    zam::setival("nsym", 1);
    zam::setchval("Sflies", "cs  ");
    zam::setchval("Abelian", "Cs ");
    const std::int64_t table = zam::getimem(7 * 7);
    const zam::I4View pairs = zam::i4view(table, 7 * 7);
    for (int f = 1; f <= 7; ++f)
        pairs.set(7 * (f - 1) + 1, f == 6 ? -f : f);
    zam::setival("SymFunPr", std::int32_t(table));
    card("guess=pm3");
    guess();
    const std::string text = report();
    const std::size_t listing = text.find("  orbital symmetries and energies");
    ASSERT_NE(listing, std::string::npos) << text;
    const std::size_t first = text.find("\n", text.find("   1   A'", listing)) + 1;
    std::istringstream energies(text.substr(first, text.find('\n', first) - first));
    double core = 0.0;
    ASSERT_TRUE(energies >> core) << text;
    EXPECT_DOUBLE_EQ(core, -20.387);
    EXPECT_EQ(text.find(" 0.00000"), std::string::npos) << text;
    zam::retmem(1);
}

TEST_F(Guess, HighPrintLevelShowsTheFinalOrbitals)
{
    card("guess=huck prin=4");
    guess();
    EXPECT_NE(report().find(" Final Alpha/Closed-Shell Guess MOs:"), std::string::npos);
    EXPECT_NE(report().find(" Huckel Molecular Orbitals"), std::string::npos);
}

} // namespace

namespace {

// Tr(D S) of the ncf x ncf density on file.
double electrons(const std::vector<double>& d, const std::vector<double>& s, std::int64_t n)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n * n; ++i)
        sum += d[std::size_t(i)] * s[std::size_t(i)];
    return sum;
}

} // namespace

// The superposition of atomic densities holds every electron of the atoms,
// with L shells and Cartesian d shells (6-31G*) as with plain ones (STO-3G).
TEST_F(Guess, AtomicDensitiesHoldTheElectronsOfTheAtoms)
{
    struct Case {
        const char* basis;
        std::int64_t ncf;
    };
    for (const Case c : {Case{"m1_water_sto3g.basis", 7}, Case{"m1_water_631gs.basis", 19}}) {
        SCOPED_TRACE(c.basis);
        use_basis(c.basis);
        fs::remove("job.mos");
        clear_report();
        card("guess=atom");
        guess();
        EXPECT_NE(report().find(" Superposition of Atomic Densities Guess\n"), std::string::npos);
        const Mos mos = read_mos("job.mos", c.ncf);
        ASSERT_EQ(mos.status, 0);
        EXPECT_EQ(mos.kind, 3);
        EXPECT_EQ(mos.nmo, c.ncf);
        const std::vector<double> s = one_electron(load("job.basis"), 0);
        EXPECT_NEAR(electrons(mos.c, s, c.ncf), 10.0, 1e-8);
        for (std::int64_t i = 0; i < c.ncf; ++i)
            for (std::int64_t j = 0; j < i; ++j)
                EXPECT_EQ(mos.c[std::size_t(i * c.ncf + j)], mos.c[std::size_t(j * c.ncf + i)]);
        EXPECT_FALSE(fs::exists("job.mob"));
        std::string mob;
        zam::getchval("mob-file", mob, 7);
        EXPECT_EQ(mob, "job.mob");
        EXPECT_EQ(zam::memstat().requests, 1);
    }
}

TEST_F(Guess, OpenShellAtomicDensityIsHalvedIntoBothFiles)
{
    use_basis("m1_water_631gs.basis");
    control(5, 5);
    card("guess=atom");
    guess();
    const std::vector<double> s = one_electron(load("job.basis"), 0);
    const Mos alpha = read_mos("job.mos", 19);
    const Mos beta = read_mos("job.mob", 19);
    ASSERT_EQ(alpha.status, 0);
    ASSERT_EQ(beta.status, 0);
    EXPECT_EQ(alpha.c, beta.c);
    EXPECT_NEAR(electrons(alpha.c, s, 19), 5.0, 1e-8);
}

// A ghost hydrogen (charge 0) keeps its functions but gets no density.
TEST_F(Guess, GhostAtomGetsAZeroBlock)
{
    std::string coord = slurp("job.coord");
    const std::size_t h3 = coord.find("H3");
    coord.replace(coord.find("1.00000000000000", h3), 16, "0.00000000000000");
    write("job.coord", coord);
    // The ghost takes its electron away: as a geometry card would, the
    // control file holds the nine electrons left as an anion's ten.
    std::string control = slurp("job.control");
    control.replace(control.find("$charge     0.000000"), 20, "$charge    -1.000000");
    write("job.control", control);
    card("guess=atom");
    guess();
    const Mos mos = read_mos("job.mos", 7);
    ASSERT_EQ(mos.status, 0);
    // STO-3G in the SCF's order: O 1s, H 1s, H 1s, O 2s, O 2p; the ghost's
    // function is the third.
    for (std::int64_t i = 0; i < 7; ++i) {
        EXPECT_EQ(mos.c[std::size_t(2 * 7 + i)], 0.0) << i;
        EXPECT_EQ(mos.c[std::size_t(i * 7 + 2)], 0.0) << i;
    }
    EXPECT_NEAR(electrons(mos.c, one_electron(load("job.basis"), 0), 7), 9.0, 1e-8);
}
