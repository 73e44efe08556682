// The sets of the basis library (BASDIR/): each is found under the name a
// chemist writes on the basis card (aug-cc-pvdz, 6-31+g*, def2-tzvppd) and
// gives psi4's RHF energy of a small molecule in it; the built-in Pople sets
// keep serving their names beside the library.
//
// Reference energies: data/basis_library_psi4_energies.txt, made once by
// data/basis_library_psi4_reference.py (psi4 1.3.2, e_convergence and
// d_convergence 1e-10, on the numbers of the library files, with the
// library's spherical or Cartesian functions and its core potentials; the
// fourth column, psi4 on psi4-data's own files, is within 1.2e-10 hartree of
// the third for every case). Quadruple zeta runs on neon here (under a
// second); water and HI in those sets are in
// benchmarks/bench_basis_library.cpp.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

// The molecules of the psi4 runs: the geom card and the atoms in bohr.
const std::map<std::string, std::string> molecules{
    {"H2O", "geom=zam bohr\no 0.0 0.0 -0.1294\nh 0.0 1.4941 1.0271\nh 0.0 -1.4941 1.0271\n"},
    {"HF", "geom=zam bohr\nf 0.0 0.0 0.0\nh 0.0 0.0 1.7328\n"},
    {"Ne", "geom=zam bohr\nne 0.0 0.0 0.0\n"},
    {"OH-", "geom=zam bohr char=-1\no 0.0 0.0 0.0\nh 0.0 0.0 1.8140\n"},
    {"F-", "geom=zam bohr char=-1\nf 0.0 0.0 0.0\n"},
    {"HI", "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n"},
    {"I-", "geom=zam bohr char=-1\ni 0.0 0.0 0.0\n"},
    {"Kr", "geom=zam bohr\nkr 0.0 0.0 0.0\n"},
    {"Zn", "geom=zam bohr\nzn 0.0 0.0 0.0\n"},
};

class LibraryRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        fs::create_directories(dir / "scr");
    }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "lib.inp", deck);
        Launch l;
        l.args = {"lib.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        return run_zam(l);
    }

    std::string out() const { return slurp(dir / "lib.out"); }
    std::string control() const { return slurp(dir / "lib.control"); }

    fs::path dir;
};

struct SetCase {
    const char* molecule;
    const char* name; // as written on the basis card
    const char* stem; // the library file it must find
};

void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.molecule << " " << c.name;
}

class LibrarySet : public LibraryRun, public testing::WithParamInterface<SetCase> {};

TEST_P(LibrarySet, FindsTheFileAndReachesPsi4sEnergy)
{
    const SetCase& c = GetParam();
    const std::string deck = molecules.at(c.molecule) + "\nbasi=" + c.name + "\nscf thre=8 iter=60\nstop\n";
    ASSERT_EQ(run(deck).status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(std::string(" Basis set ") + c.stem + " from library"), std::string::npos) << report;
    // Iodine's 28 core electrons come from the library file's own potential.
    if (const std::string m = c.molecule; m == "HI" || m == "I-") {
        EXPECT_NE(report.find("   28 electrons simulated by     1 pseudopotentials"), std::string::npos) << report;
    }
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_NEAR(control_real(control(), "$energy"),
                library_energy("basis_library_psi4_energies.txt", c.molecule, c.stem), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, LibrarySet,
    testing::Values(SetCase{"H2O", "cc-pvdz", "cc-pvdz"}, SetCase{"H2O", "cc-pVTZ", "cc-pvtz"},
                    SetCase{"Ne", "cc-pvqz", "cc-pvqz"}, SetCase{"OH-", "aug-cc-pvdz", "aug-cc-pvdz"},
                    SetCase{"F-", "aug-cc-pvtz", "aug-cc-pvtz"}, SetCase{"H2O", "cc-pcvdz", "cc-pcvdz"},
                    SetCase{"HF", "cc-pcvtz", "cc-pcvtz"}, SetCase{"F-", "6-31+G*", "6-31+g-d"},
                    SetCase{"OH-", "6-31++g**", "6-31++g-dp"}, SetCase{"F-", "6-311+g(d,p)", "6-311+g-dp"},
                    SetCase{"OH-", "6-311++g**", "6-311++g-dp"}, SetCase{"HI", "def2-svpd", "def2-svpd"},
                    SetCase{"HI", "def2-tzvpp", "def2-tzvpp"}, SetCase{"I-", "def2-tzvpd", "def2-tzvpd"},
                    SetCase{"HI", "def2-tzvppd", "def2-tzvppd"}, SetCase{"Ne", "def2-qzvp", "def2-qzvp"},
                    // Contractions of four and five columns over shared primitives.
                    SetCase{"Kr", "cc-pvdz", "cc-pvdz"}, SetCase{"Zn", "cc-pvdz", "cc-pvdz"}),
    [](const testing::TestParamInfo<SetCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.stem) + "_" + info.param.molecule)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : c == '+' ? 'p' : c == '-' ? 'm' : '_';
        return name;
    });

// The library holds no file under the stem of a built-in name: with the
// library directory of the installation every built-in set still reads its
// own records.
TEST_F(LibraryRun, BuiltInSetsKeepTheirNames)
{
    for (const char* name : {"sto-3g", "3-21g", "4-21g", "4-31g", "6-31g", "3-21g(*)", "4-21g*", "4-21g(*)",
                             "4-31g*", "4-31g(*)", "6-31g*", "6-31g**", "6-311g", "6-311gd", "6-311gdp",
                             "6-311g2d"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run(molecules.at("H2O") + "\nbasi=" + name + "\nstop\n").status, 0) << out();
        EXPECT_NE(out().find(std::string(" Internally stored basis ") + name), std::string::npos) << out();
        EXPECT_EQ(out().find("from library"), std::string::npos);
    }
}

// The usual spellings of the built-in Pople sets select them beside the
// library (whose 6-311+g-dp differs from 6-311G** by a `+`), and each gives
// psi4's energy in the set of that name. Reference energies:
// data/basis_alias_psi4_energies.txt, made once by
// data/basis_alias_psi4_reference.py on psi4-data's own files.
TEST_F(LibraryRun, UsualSpellingsSelectTheBuiltInSets)
{
    struct Case {
        const char* written;
        const char* set;  // the built-in set it selects
        const char* psi4; // psi4's name of that set
    };
    for (const Case& c : {Case{"6-31G(d)", "6-31g*", "6-31G*"}, Case{"6-31G(d,p)", "6-31g**", "6-31G**"},
                          Case{"6-311G*", "6-311gd", "6-311G*"}, Case{"6-311G**", "6-311gdp", "6-311G**"},
                          Case{"6-311G(2d)", "6-311g2d", "6-311G(2d)"}}) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(run(molecules.at("H2O") + "\nbasi=" + c.written + "\nscf thre=8\nstop\n").status, 0) << out();
        EXPECT_NE(out().find(std::string(" Internally stored basis ") + c.set + "\n"), std::string::npos) << out();
        EXPECT_EQ(control_value(control(), "$basis"), c.set);
        EXPECT_NEAR(control_real(control(), "$energy"),
                    library_energy("basis_alias_psi4_energies.txt", "H2O", c.psi4), 1e-8);
    }
}

// A name that is no set is quoted whole, with the nearest set of the
// library and the built-in table.
TEST_F(LibraryRun, UnknownNamesAreQuotedWhole)
{
    const RunResult r = run(molecules.at("H2O") + "\nbasi=6-311G(d,p)x\nstop\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such basis 6-311G(d,p)x: no library file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the nearest name to 6-311G(d,p)x is 6-311gdp"), std::string::npos) << r.err;
}

} // namespace
