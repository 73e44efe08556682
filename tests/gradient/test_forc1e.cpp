// The one-electron gradient step after a converged SCF of the real program
// (water 6-31G* closed shell, OH 6-31G* open shell): with the density and
// the energy-weighted density held fixed, the one-electron and nuclear
// forces are minus the derivative of Tr(D h) - Tr(W S) + E_nuc, the
// matrices taken from the one-electron integral driver at displaced
// geometries. Also the energy-weighted density against the orbital records,
// the density handed back unchanged, the printout, the field term of one
// atom and the roads that are not built.
#include "grad_fixture.hpp"
#include "driver/zam_process.hpp"

#include "basis/shell_ops.hpp"
#include "core/elements.hpp"
#include "core/tapes.hpp"
#include "core/vectors.hpp"
#include "core/units.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/forc1e.hpp"
#include "gradient/forchelp.hpp"
#include "gradient/intder1.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/coord.hpp"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace gradtest;
namespace fs = std::filesystem;

const std::string water = "geom=zam bohr symm=0 noor nocm\nO 0.0 0.0 0.0\nH 0.0 1.43 1.11\nH 0.0 -1.43 1.11\n\n"
                          "basi=6-31g*\nscf thre=8\nstop\n";
const std::string hydroxyl = "geom=zam bohr symm=0 noor nocm mult=2\nO 0.0 0.0 0.0\nH 0.0 0.3 1.80\n\n"
                             "basi=6-31g*\nscf thre=8\nstop\n";

// A basis key of <job>.basis, e.g. "$nshell".
std::int64_t basis_count(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) {
            std::istringstream value(line.substr(key.size()));
            std::int64_t n = 0;
            value >> n;
            return n;
        }
    ADD_FAILURE() << "no " << key;
    return 0;
}

class Forc1e : public ReportTest {
protected:
    void TearDown() override
    {
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        ReportTest::TearDown();
    }

    // Runs the deck with the real program, then sets up this process as the
    // force module finds it after the scf card: the basis tables in the
    // program's order, the nuclear table, the record files of the run, the
    // density at ldensi (and ldensB) and zeroed force arrays.
    void converge(const std::string& deck)
    {
        const fs::path job = dir / "run";
        fs::create_directories(job);
        zamtest::spit(job / "w.inp", deck);
        zamtest::Launch launch;
        launch.args = {"w.inp"};
        launch.cwd = job;
        const zamtest::RunResult result = zamtest::run_zam(launch);
        ASSERT_EQ(result.status, 0) << result.err << zamtest::slurp(job / "w.out");

        zam::setjobnam((job / "w").string());
        const std::string control = zamtest::slurp(job / "w.control");
        const std::string basis = zamtest::slurp(job / "w.basis");
        na = std::count(deck.begin(), deck.begin() + std::int64_t(deck.find("\n\n")), '\n');
        ncs = basis_count(basis, "$nshell");
        nsh = basis_count(basis, "$nprim");
        ncf = basis_count(basis, "$nbasis");

        std::vector<std::string> names(static_cast<std::size_t>(na));
        std::vector<double> xyz(3 * std::size_t(na));
        std::array<std::int64_t, 1> boundaries{};
        zam::io::open_unit(31, (job / "w.coord").string(), zam::io::Status::Old);
        zam::RdCoord(31, na, names, xyz, -1, boundaries);
        zam::io::close_unit(31);
        std::vector<Centre> centres;
        // The job files name the atoms in lower case.
        for (std::int64_t a = 0; a < na; ++a) {
            const bool oxygen = names[std::size_t(a)][0] == 'o';
            centres.push_back({oxygen ? 8.0 : 1.0,
                               {xyz[std::size_t(3 * a)], xyz[std::size_t(3 * a + 1)], xyz[std::size_t(3 * a + 2)]},
                               oxygen ? "O" : "H"});
        }
        nuc = nuclei(centres);

        const std::int64_t ictr = zam::getimem(zam::inx_words * ncs);
        const std::int64_t ibas = zam::getmem(zam::basdat_words * nsh);
        inx = zam::InxTable(zam::i4view(ictr, zam::inx_words * ncs));
        prim = zam::BasdatTable(zam::work_span(ibas, zam::basdat_words * nsh));
        zam::setrval("acc", 1.0e-14);
        zam::LoadBASIS(na, ncs, nsh, inx, prim);
        zam::basnorm(ncs, inx, prim);
        std::vector<std::int32_t> fmap(static_cast<std::size_t>(ncf));
        std::vector<std::int32_t> perm(static_cast<std::size_t>(ncs));
        std::vector<std::int32_t> copy(static_cast<std::size_t>(12 * ncs));
        std::vector<std::int32_t> key(static_cast<std::size_t>(na));
        for (std::int64_t a = 0; a < na; ++a)
            key[std::size_t(a)] = std::int32_t(centres[std::size_t(a)].charge);
        const auto view = [](std::vector<std::int32_t>& v) {
            return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
        };
        zam::reorder(ncs, inx, view(fmap), view(perm), view(copy), key);
        for (const auto& [k, v] : {std::pair{"ictr", ictr}, {"ibas", ibas}, {"ncs", ncs}, {"nsh", nsh}, {"ncf", ncf}})
            zam::setival(k, std::int32_t(v));

        // The record files of the run, scanned as a restart does.
        fs::path tape4;
        for (const auto& entry : fs::recursive_directory_iterator(zamtest::test_scratch_directory()))
            if (entry.path().filename() == "zam_scr_w.14")
                tape4 = entry.path();
        ASSERT_FALSE(tape4.empty());
        std::string stem = tape4.string();
        stem.erase(stem.size() - 3);
        zam::setchval("scrf", stem);
        zam::setival("icond", out_unit);
        zam::tapeinit();
        zam::tapescan(4, 0);

        closed = control.find("$wavefunc") == std::string::npos || control.find("UHF") == std::string::npos;
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        const std::int64_t ldensi = zam::getmem(ntri);
        zam::setival("ldensi", std::int32_t(ldensi));
        zam::rea(zam::work_span(ldensi, ntri), ntri, 4, closed ? "den0_rhf" : "dena_uhf");
        if (!closed) {
            const std::int64_t ldensB = zam::getmem(ntri);
            zam::setival("ldensB", std::int32_t(ldensB));
            zam::rea(zam::work_span(ldensB, ntri), ntri, 4, "denb_uhf");
        }
        for (const char* k : {"lforc1", "lforc3"}) {
            const std::int64_t at = zam::getmem(3 * na);
            zam::setival(k, std::int32_t(at));
            zam::zerovec(zam::work_span(at, 3 * na), 3 * na);
        }
        zam::setival("nslv", 0);
    }

    std::vector<double> work(const char* key, std::int64_t n) const
    {
        const auto s = zam::work_span(zam::igetival(key), n);
        return {s.begin(), s.end()};
    }

    // W from the orbital records, written out here: 2 sum_occ e c c^T for
    // a closed shell, the alpha plus the beta part for an open one.
    std::vector<double> weighted_density() const
    {
        std::vector<double> W(static_cast<std::size_t>(ncf * (ncf + 1) / 2), 0.0);
        const auto add = [&](const char* coef, const char* energy, std::int64_t nocc, double factor) {
            std::vector<double> c(static_cast<std::size_t>(ncf * ncf)), e(static_cast<std::size_t>(ncf));
            zam::rea(c, ncf * ncf, 4, coef);
            zam::rea(e, ncf, 4, energy);
            std::size_t ij = 0;
            for (std::int64_t i = 0; i < ncf; ++i)
                for (std::int64_t j = 0; j <= i; ++j, ++ij)
                    for (std::int64_t k = 0; k < nocc; ++k)
                        W[ij] += factor * e[std::size_t(k)] * c[std::size_t(k * ncf + i)] * c[std::size_t(k * ncf + j)];
        };
        if (closed) {
            std::vector<double> occ(2);
            zam::rea(occ, 2, 4, "nocc_rhf");
            add("evec_rhf", "eval_rhf", std::int64_t(occ[0]), 2.0);
        } else {
            std::vector<double> occ(2);
            zam::rea(occ, 2, 4, "nocc_uhf");
            add("evea_uhf", "evaa_uhf", std::int64_t(occ[0]), 1.0);
            add("eveb_uhf", "evab_uhf", std::int64_t(occ[1]), 1.0);
        }
        return W;
    }

    // Tr(D h) - Tr(W S) + E_nuc with the driver's matrices at the current
    // geometry.
    double energy(const std::vector<double>& D, const std::vector<double>& W) const
    {
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        std::vector<double> h(static_cast<std::size_t>(ntri)), S(static_cast<std::size_t>(ntri));
        zam::inton(zam::kind_h0, na, h, inx, 0, 0, prim, nuc, ncs);
        zam::inton(zam::kind_overlap, na, S, inx, 0, 0, prim, nuc, ncs);
        double e = 0.0;
        std::size_t ij = 0;
        for (std::int64_t i = 1; i <= ncf; ++i)
            for (std::int64_t j = 1; j <= i; ++j, ++ij)
                e += (i == j ? 1.0 : 2.0) * (D[ij] * h[ij] - W[ij] * S[ij]);
        for (std::int64_t a = 1; a <= na; ++a)
            for (std::int64_t b = 1; b < a; ++b) {
                const auto ra = nuc.xyz(a);
                const auto rb = nuc.xyz(b);
                e += nuc.charge(a) * nuc.charge(b) /
                     std::sqrt((ra[0] - rb[0]) * (ra[0] - rb[0]) + (ra[1] - rb[1]) * (ra[1] - rb[1]) +
                               (ra[2] - rb[2]) * (ra[2] - rb[2]));
            }
        return e;
    }

    std::vector<double> numeric_forces(const std::vector<double>& D, const std::vector<double>& W) const
    {
        zam::setrval("ithr", 0.0);
        const onetest::Tables t{inx, prim, nuc, ncs, ncf, nsh, na};
        std::vector<double> forces;
        for (std::int64_t atom = 1; atom <= na; ++atom)
            for (int k = 0; k < 3; ++k) {
                Mover m{[&](double delta) {
                    move_atom(t, atom, k, delta);
                    for (std::int64_t s = 1; s <= ncs; ++s)
                        if (inx.get(s, 2) == atom)
                            move_shell(t, s, k, delta);
                }};
                forces.push_back(-richardson(std::ref(m), [&] { return std::vector<double>{energy(D, W)}; })[0]);
            }
        return forces;
    }

    void check_forces(int nprint)
    {
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        const auto density_before = work("ldensi", ntri);
        std::vector<double> D = density_before;
        if (!closed) {
            const auto beta = work("ldensB", ntri);
            for (std::size_t k = 0; k < D.size(); ++k)
                D[k] += beta[k];
        }

        zam::mmark();
        const std::int64_t iw = zam::ewdens(closed);
        const auto ew = zam::work_span(iw, ntri);
        const std::vector<double> W(ew.begin(), ew.end());
        zam::retmark();
        expect_close(W, weighted_density(), 1e-14, "energy-weighted density");

        zam::forc1e(closed, inx, nprint);
        const auto density_after = work("ldensi", ntri);
        for (std::size_t k = 0; k < density_after.size(); ++k)
            ASSERT_NEAR(density_after[k], density_before[k], 1e-14 * std::max(1.0, std::fabs(density_before[k])));

        const auto f1 = work("lforc1", 3 * na);
        const auto f3 = work("lforc3", 3 * na);
        std::vector<double> total(f1.size());
        for (std::size_t k = 0; k < total.size(); ++k)
            total[k] = f1[k] + f3[k];
        expect_close(total, numeric_forces(D, W), 1e-8, "one-electron and nuclear forces");
    }

    std::int64_t na = 0, ncs = 0, nsh = 0, ncf = 0;
    bool closed = true;
    zam::NucTable nuc;
    zam::InxTable inx;
    zam::BasdatTable prim;
};

TEST_F(Forc1e, ClosedShellWaterIsMinusTheGradientOfTheOneElectronEnergy)
{
    converge(water);
    ASSERT_TRUE(closed);
    check_forces(1);
    // At print level 1 the timing line alone.
    const auto lines = report();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Master CPU time for 1e part of gradient =[ 0-9]{5}\.[0-9]{2})"
                                                      R"( Elapsed = [ 0-9]{5}\.[0-9]{2} min)")))
        << lines[0];
    int present = 0;
    zam::tstival("cosmo", present);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(zam::igetival("cosmo"), 0);
}

TEST_F(Forc1e, OpenShellHydroxylIsMinusTheGradientOfTheOneElectronEnergy)
{
    converge(hydroxyl);
    ASSERT_FALSE(closed);
    check_forces(2);
    // Each block shows the array after its term: the nuclear array, then
    // the one-electron array twice.
    const auto lines = report();
    const auto f3 = work("lforc3", 3 * na);
    const auto f1 = work("lforc1", 3 * na);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], " nucrep");
    EXPECT_EQ(lines[1], zam::io::fstr("(I4,2X,3F13.7)", 1, f3[0], f3[1], f3[2]));
    EXPECT_EQ(lines[3], " s1+t1");
    EXPECT_EQ(lines[6], " ele-nuc");
    EXPECT_EQ(lines[8], zam::io::fstr("(I4,2X,3F13.7)", 2, f1[3], f1[4], f1[5]));
    EXPECT_TRUE(lines[9].starts_with("Master CPU time for 1e part of gradient ="));
}

// psi4's nuclear, core-Hamiltonian and overlap gradient terms of the same
// geometry and basis (data/grad_psi4_terms.txt, made by
// data/grad_psi4_reference.py): the forces are their negatives. The overlap
// term alone is stforc with a zero density.
TEST_F(Forc1e, TermsMatchAnIndependentProgram)
{
    struct Case {
        const char* name;
        std::string deck;
    };
    const auto tight = [](std::string deck) { return deck.replace(deck.find("thre=8"), 6, "thre=10"); };
    for (const Case& c : {Case{"water_631gs", tight(water)}, Case{"oh_631gs", tight(hydroxyl)}}) {
        zam::mmark();
        converge(c.deck);
        std::map<std::string, std::vector<double>> psi4;
        std::ifstream in(std::string(ZAM_TEST_DATA) + "/grad_psi4_terms.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string name, term;
            int atom = 0;
            double g[3];
            if (words >> name >> term >> atom >> g[0] >> g[1] >> g[2] && name == c.name)
                psi4[term].insert(psi4[term].end(), g, g + 3);
        }
        ASSERT_EQ(psi4.size(), 3u) << c.name;

        zam::forc1e(closed, inx, 1);
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        const std::int64_t iw = zam::ewdens(closed);
        std::vector<double> overlap(std::size_t(3 * na), 0.0);
        const std::vector<double> none(static_cast<std::size_t>(ntri), 0.0);
        zam::stforc(inx, 0, {0.0, 0.0, 0.0}, prim, ncs, none, zam::work_span(iw, ntri), overlap);
        const auto f1 = work("lforc1", 3 * na);
        const auto f3 = work("lforc3", 3 * na);
        for (std::size_t k = 0; k < f1.size(); ++k) {
            EXPECT_NEAR(f3[k], -psi4["Nuclear"][k], 1e-10) << c.name << " nuclear " << k;
            EXPECT_NEAR(overlap[k], -psi4["Overlap"][k], 1e-8) << c.name << " overlap " << k;
            EXPECT_NEAR(f1[k] - overlap[k], -psi4["Core"][k], 1e-8) << c.name << " core " << k;
        }
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::retmark();
    }
}

// COSMO forces are those of the surface data of a COSMO SCF: after an SCF
// without COSMO the data (if any) belong to another run.
TEST_F(Forc1e, CosmoWithoutACosmoScfIsRefused)
{
    converge(water);
    zam::setival("cosmo", 1);
    EXPECT_EXIT(zam::forc1e(true, inx, 1), testing::ExitedWithCode(1),
                "COSMO forces need a COSMO SCF at this geometry");
}

// For one atom the field term of stforc is -E times the electron count:
// moving the atom moves its whole charge cloud. He+ (one electron) in
// E_z = 0.01 totals +0.01 with the nuclear Z E, neutral He 0; a zero field
// with the switch on adds nothing.
TEST_F(ReportTest, FieldTermOfOneAtomIsMinusTheFieldTimesTheElectrons)
{
    Basis basis;
    basis.atoms = {{2.0, {0.3, -0.2, 0.5}}};
    basis.shells = {{1, 1, {38.4, 5.77, 1.24}, {{0.0238, 0.1549, 0.4700}}}, {1, 1, {0.2976}, {{1.0}}},
                    {2, 1, {1.275}, {{1.0}}}};
    const auto t = onetest::build_tables(basis);
    ASSERT_EQ(t.ncf, 5);
    // A normalised orbital mixing both s functions: <c|S|c> = 1.
    std::vector<double> S(15);
    zam::inton(zam::kind_overlap, 1, S, t.inx, 0, 0, t.basdat, t.nuc, t.ncs);
    const double s12 = S[1];
    const double a = 0.8;
    const double b = (-a * s12 + std::sqrt(a * a * s12 * s12 - (a * a - 1.0))) ;
    std::vector<double> orbital{a, b, 0.0, 0.0, 0.0};
    ASSERT_NEAR(a * a + b * b + 2 * a * b * s12, 1.0, 1e-14);
    const std::array<double, 3> E{0.0, 0.0, 0.01};
    for (const int electrons : {1, 2}) {
        std::vector<double> D(15, 0.0), W(15, 0.0);
        std::size_t ij = 0;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j <= i; ++j, ++ij) {
                D[ij] = electrons * orbital[std::size_t(i)] * orbital[std::size_t(j)];
                W[ij] = -0.9 * D[ij];
            }
        std::vector<double> F(3, 0.0), nuclear(3, 0.0);
        zam::stforc(t.inx, 1, E, t.basdat, t.ncs, D, W, F);
        zam::nucforce(1, t.nuc, nuclear, 1, E);
        EXPECT_NEAR(F[0], 0.0, 1e-15);
        EXPECT_NEAR(F[1], 0.0, 1e-15);
        EXPECT_NEAR(F[2], -0.01 * electrons, 1e-14);
        EXPECT_NEAR(F[2] + nuclear[2], electrons == 1 ? 0.01 : 0.0, 1e-14);

        std::vector<double> off(3, 0.0), zero_field(3, 0.0);
        zam::stforc(t.inx, 0, E, t.basdat, t.ncs, D, W, off);
        zam::stforc(t.inx, 1, {0.0, 0.0, 0.0}, t.basdat, t.ncs, D, W, zero_field);
        EXPECT_EQ(off, std::vector<double>(3, 0.0));
        EXPECT_EQ(zero_field, off);
    }
}

} // namespace
