// The mp2 card in real runs: correlation energies against the independent
// program (tests/mp2/data/mp2_psi4_energies.txt, made by
// mp2_psi4_reference.py with psi4 1.3.2 on the program's own geometry and
// basis), the spin parts, SCS, the variants that must not change the energy
// (symmetry, the whole-pair integral path, several passes, kept and reused
// half-transformed file), the gradient files, the dual basis with an ECP
// and in a COSMO solvent (data/mp2_dual_ecp_cosmo_energies.txt, made by
// mp2_dual_ecp_cosmo_reference.py), and the runs it refuses.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "mp2/mp2_psi4_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace {

using namespace zamtest;

const fs::path mp2_data = fs::path(ZAM_TEST_DATA);
const fs::path gc_library = fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis";
const fs::path basis_library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

// The numbers behind a report label, in the order the runs printed them.
std::vector<double> values_after(const std::string& report, const std::string& label)
{
    std::vector<double> found;
    for (const std::string& line : lines_of(report)) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos)
            found.push_back(std::stod(line.substr(at + label.size())));
    }
    return found;
}

const std::string water_bent = "geom=zam bohr\nO 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\n"
                               "H 0.0 -1.4309058 -0.8866667\n\n";

class Mp2Run : public ScfRun {
protected:
    RunResult run_with(const std::string& deck, const fs::path& library)
    {
        spit(dir / "w.inp", deck);
        Launch l = launch();
        l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        return run_zam(l);
    }
    // The scratch files the module must not leave.
    bool leftovers() const
    {
        for (const auto& entry : fs::directory_iterator(scratch)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".htr") || name.ends_with(".bins"))
                return true;
        }
        return false;
    }
};

struct EnergyCase {
    const char* name;
    const std::string* geometry;
    const char* basis;
    bool gc;
};

void PrintTo(const EnergyCase& c, std::ostream* os) { *os << c.name; }

class Mp2Energies : public Mp2Run, public testing::WithParamInterface<EnergyCase> {};

// All electrons, then the frozen core, after one SCF: the correlation
// energy and the same-spin part within 1e-7 of the independent program;
// the triplet part is 1.5 times the same-spin part; $energy is the total
// energy of the last card and $wavefunc RMP2.
TEST_P(Mp2Energies, MatchTheIndependentProgram)
{
    const EnergyCase& c = GetParam();
    const Psi4Entry ref = psi4_energies().at(c.name);
    const RunResult r = run_with("mem=20\n" + *c.geometry + c.basis + "\nscf thre=9 loca=pipe\nmp2 nofr\nmp2\nstop\n",
                                 c.gc ? gc_library : scf_data);
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    const std::vector<double> e2 = values_after(report, "        MP2 correlation energy   =");
    const std::vector<double> ss = values_after(report, "  Parallel:    ");
    const std::vector<double> triplet = values_after(report, "  Triplet part:");
    const std::vector<double> escf = values_after(report, "        Total SCF energy         =");
    ASSERT_EQ(e2.size(), 2u);
    ASSERT_EQ(ss.size(), 2u);
    ASSERT_EQ(triplet.size(), 2u);
    EXPECT_NEAR(escf[0], ref.escf, 2e-8);
    EXPECT_NEAR(e2[0], ref.e2, 1e-7);
    EXPECT_NEAR(ss[0], ref.ss, 1e-7);
    EXPECT_NEAR(e2[1], ref.e2fc, 1e-7);
    EXPECT_NEAR(ss[1], ref.ssfc, 1e-7);
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(triplet[k], 1.5 * ss[k], 2e-8);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + ref.e2fc, 1e-7);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2");
    EXPECT_FALSE(leftovers());
}

INSTANTIATE_TEST_SUITE_P(Molecules, Mp2Energies,
                         testing::Values(EnergyCase{"water_bent", &water_bent, "basi=6-31g* segm", false},
                                         EnergyCase{"water_631gs", &water, "basi=6-31g* segm", false},
                                         EnergyCase{"ammonia_631gs", &ammonia, "basi=6-31g*", false},
                                         EnergyCase{"methane_631gs", &methane, "basi=6-31g*", false},
                                         EnergyCase{"water_ccpvdz", &water, "basi=cc-pvdz", true},
                                         EnergyCase{"benzene_631gs", &benzene, "basi=6-31g*", false}),
                         [](const testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

// Symmetric water: the module uses the orbital images. Ammonia's degenerate
// e level, which the SCF leaves in any rotation, is turned into orbitals of
// the mirror plane, and the module uses the images too; in gradient mode,
// whose files hold the SCF's own orbitals, it runs without symmetry and says
// so. psi4's energy every time.
// The ends of the threshold's range: the files keep every value in whole
// units of 10^-t, so at the loose end (t = 6) the energy is within a
// microhartree of the independent program's and at the tight end (t = 132,
// the largest values still fit) as close as at the default. Just outside
// either end the card is refused (tests/driver/test_bad_values_run.cpp).
TEST_F(Mp2Run, ThresholdRangeEndsKeepTheEnergy)
{
    const Psi4Entry ref = psi4_energies().at("water_631gs");
    for (const auto& [t, tolerance] : {std::pair{"6", 1e-6}, std::pair{"132", 1e-7}}) {
        SCOPED_TRACE(t);
        const RunResult r = run_with("mem=20\n" + water + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 thre=" +
                                         std::string(t) + "\nstop\n",
                                     scf_data);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> e2 = values_after(out(), "        MP2 correlation energy   =");
        ASSERT_EQ(e2.size(), 1u);
        EXPECT_NEAR(e2[0], ref.e2fc, tolerance);
    }
}

TEST_F(Mp2Run, SymmetryAndItsFallback)
{
    ASSERT_EQ(run_with("mem=20\n" + water + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr prin=3\nstop\n", scf_data)
                  .status,
              0)
        << out();
    EXPECT_NE(out().find("Number of shell pairs omitted by symmetry="), std::string::npos);
    EXPECT_EQ(out().find("Orbitals do not conform"), std::string::npos);
    const double e2fc = psi4_energies().at("ammonia_631gs").e2fc;
    ASSERT_EQ(run_with("mem=20\n" + ammonia + "basi=6-31g*\nscf thre=9 loca=boys\nmp2 prin=3\nstop\n", scf_data).status,
              0)
        << out();
    EXPECT_EQ(out().find("Orbitals do not conform"), std::string::npos);
    EXPECT_NE(out().find("Number of shell pairs omitted by symmetry="), std::string::npos);
    EXPECT_NEAR(values_after(out(), "        MP2 correlation energy   =").at(0), e2fc, 1e-8);
    ASSERT_EQ(run_with("mem=20\n" + ammonia + "basi=6-31g*\nscf thre=9 loca=boys\nmp2 grad\nstop\n", scf_data).status,
              0)
        << out();
    EXPECT_NE(out().find(" Orbitals do not conform to symmetry: MP2 runs without symmetry"), std::string::npos);
    EXPECT_NEAR(values_after(out(), "        MP2 correlation energy   =").at(0), e2fc, 1e-8);
}

// Runs that must give the energy of the plain run to 1e-9 (the control
// file's $energy has ten decimals).
TEST_F(Mp2Run, VariantsKeepTheEnergy)
{
    const std::string deck_end = "scf thre=9 loca=pipe\n";
    ASSERT_EQ(run_with("mem=20\n" + water + "basi=6-31g* segm\n" + deck_end + "mp2 nofr\nstop\n", scf_data).status, 0);
    const double plain = control_real(control(), "$energy");
    struct Variant {
        const char* name;
        std::string deck;
    };
    std::string nosym = water;
    nosym.replace(nosym.find("bohr"), 4, "bohr symm=0");
    const Variant variants[] = {
        {"no symmetry", "mem=20\n" + nosym + "basi=6-31g* segm\n" + deck_end + "mp2 nofr\n"},
        {"whole shell pairs", "mem=20\n" + water + "basi=6-31g* segm\n" + deck_end + "mp2 nofr big\n"},
        {"big and smal", "mem=20\n" + water + "basi=6-31g* segm\n" + deck_end + "mp2 nofr big smal\n"},
        // Little memory: the larger shell pairs in several passes (about
        // 3500 words above the reserve of a million, the SCF leaving some
        // 4000 words in use; too few for the 5310 words of each quartet
        // computed once).
        {"passes", "mem=1007000\n" + water + "basi=6-31g* segm\n" + deck_end + "mp2 nofr\n"},
        {"keep then rest", "mem=20\n" + water + "basi=6-31g* segm\n" + deck_end + "mp2 nofr keep\nmp2 nofr rest\n"},
    };
    for (const Variant& v : variants) {
        const RunResult r = run_with(v.deck + "stop\n", scf_data);
        ASSERT_EQ(r.status, 0) << v.name << "\n" << out();
        EXPECT_NEAR(control_real(control(), "$energy"), plain, 1e-9) << v.name;
        EXPECT_FALSE(leftovers()) << v.name;
    }
    // The passes run said so.
    run_with(std::string(variants[3].deck) + "stop\n", scf_data);
    EXPECT_NE(out().find("  Because available memory limited to "), std::string::npos);
}

// Where the half-transformed pairs fit the work array, each integral
// quartet is computed once and transformed into every pair it holds; the
// energies are psi4's, with symmetry, segmented and generally contracted
// sets, all electrons and frozen core. A work array that leaves the store no
// room beside the integral blocks runs the pair-by-pair pass, to the same
// energy.
TEST_F(Mp2Run, EachQuartetComputedOnce)
{
    const std::string once = " Each integral quartet computed once:";
    struct Case {
        const char* name;
        const char* basis;
        bool gc;
    };
    for (const Case& c : {Case{"water_631gs", "basi=6-31g* segm", false}, Case{"water_ccpvdz", "basi=cc-pvdz", true}}) {
        SCOPED_TRACE(c.name);
        const Psi4Entry ref = psi4_energies().at(c.name);
        const RunResult r = run_with(water + c.basis + "\nscf thre=9 loca=pipe\nmp2 nofr prin=2\nmp2 prin=2\nstop\n",
                                     c.gc ? gc_library : scf_data);
        ASSERT_EQ(r.status, 0) << out();
        const std::string report = out();
        EXPECT_NE(report.find(once), std::string::npos);
        const std::vector<double> e2 = values_after(report, "        MP2 correlation energy   =");
        ASSERT_EQ(e2.size(), 2u);
        EXPECT_NEAR(e2[0], ref.e2, 1e-8);
        EXPECT_NEAR(e2[1], ref.e2fc, 1e-8);
        EXPECT_FALSE(leftovers());
    }
    // Water aug-cc-pVDZ: the store takes 18450 words; 1018000 leave the
    // pair-by-pair pass its room (it needs some 1015000) and not the store
    // (some 1030000).
    double energy[2] = {};
    const char* mem[2] = {"", "mem=1018000\n"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(mem[k]);
        const RunResult r =
            run_with(mem[k] + water + "basi=aug-cc-pvdz\nscf thre=9 loca=pipe\nmp2 nofr prin=2\nstop\n", basis_library);
        ASSERT_EQ(r.status, 0) << out() << r.err;
        EXPECT_EQ(out().find(once) != std::string::npos, k == 0);
        energy[k] = control_real(control(), "$energy");
        EXPECT_FALSE(leftovers());
    }
    EXPECT_NEAR(energy[1], energy[0], 1e-9);
}

// The bin sort over two pair batches: with some 8000 words above the
// module's reserve a batch holds 8 of the 15 pairs (each pair's exchange
// matrix, 19 x 19, and its bins must fit), so the sort writes one bin record
// per batch where the roomy run writes one for all pairs. Both give psi4's
// energy (mp2_psi4_energies.txt, water_bent, all electrons).
TEST_F(Mp2Run, BinSortOverTwoPairBatches)
{
    const Psi4Entry ref = psi4_energies().at("water_bent");
    struct Case {
        const char* mem;
        const char* bins; // the report's count of bin records
    };
    const Case cases[] = {{"mem=20\n", "  (number of bins    =       1)"},
                          {"mem=1013000\n", "  (number of bins    =       2)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mem);
        const RunResult r =
            run_with(std::string(c.mem) + water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr\nstop\n", scf_data);
        ASSERT_EQ(r.status, 0) << out() << r.err;
        const std::string report = out();
        EXPECT_NE(report.find(c.bins), std::string::npos) << report;
        const std::vector<double> e2 = values_after(report, "        MP2 correlation energy   =");
        ASSERT_EQ(e2.size(), 1u);
        EXPECT_NEAR(e2[0], ref.e2, 1e-7);
        EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + ref.e2, 1e-7);
        EXPECT_FALSE(leftovers());
    }
}

// With -tim the timing file gets the blocking time of an integral pass at
// print level 2 (not of a rest run, which has no pass) and the integral and
// first-transformation times of every run, as the report prints them.
TEST_F(Mp2Run, TimingFileLines)
{
    spit(dir / "w.inp", "mem=20\n" + water + "basi=6-31g* segm\nscf thre=9 loca=pipe\n"
                        "mp2 nofr keep prin=2\nmp2 nofr rest prin=2\nmp2 nofr\nstop\n");
    Launch l = launch();
    l.args = {"-tim", "w.inp"};
    ASSERT_EQ(run_zam(l).status, 0) << out();
    const std::string tim = slurp(dir / "w.tim");
    std::size_t blocking = 0, integrals = 0, first_half = 0;
    for (const std::string& line : lines_of(tim)) {
        blocking += line.starts_with("CPU time for new blocking =") ? 1 : 0;
        integrals += line.starts_with("  Integrals for MP2  =") ? 1 : 0;
        first_half += line.starts_with("  First half transf. =") ? 1 : 0;
    }
    EXPECT_EQ(blocking, 1u) << tim;
    EXPECT_EQ(integrals, 3u) << tim;
    EXPECT_EQ(first_half, 3u) << tim;
    // The same numbers as the report's timing block.
    const std::vector<double> report = values_after(out(), "  Integrals for MP2  =");
    const std::vector<double> timing = values_after(tim, "  Integrals for MP2  =");
    EXPECT_EQ(report, timing);
    EXPECT_FALSE(leftovers());
}

// scs=1.3,0.5 reports the scaled energy beside the conventional SCS-MP2 one
// and makes it $energy; a bare scs makes the conventional one $energy.
TEST_F(Mp2Run, SpinComponentScaling)
{
    const Psi4Entry ref = psi4_energies().at("water_bent");
    const double os = ref.e2 - ref.ss;
    ASSERT_EQ(run_with(water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr scs=1.3,0.5\nstop\n", scf_data)
                  .status,
              0)
        << out();
    EXPECT_NE(out().find(" Scaled MP2 with p1:  1.30000 p2:  0.50000"), std::string::npos);
    EXPECT_NEAR(values_after(out(), "        Total Scaled MP2 energy  =").at(0), ref.escf + 1.3 * os + 0.5 * ref.ss,
                1e-7);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + 1.3 * os + 0.5 * ref.ss, 1e-7);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2-scs");
    ASSERT_EQ(run_with(water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr scs\nstop\n", scf_data).status, 0);
    EXPECT_NE(out().find(" Conventional SCS-MP2"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + 1.2 * os + ref.ss / 3.0, 1e-7);
}

// Every pair of finite factors on scs=p1,p2 (p1 the opposite-spin, p2 the
// same-spin part) gives the sum it names, whatever its sign or size, with
// the components of the independent program combined by hand (psi4, water_bent,
// all electrons; the totals are printed to 1e-8): the same-spin or the
// opposite-spin part alone, plain MP2, 1.2 with a same-spin factor of its
// own. Only the conventional pair itself (to 1e-5) and a bare scs are
// conventional SCS-MP2, the bare one with its line. One SCF serves all
// cards; $energy is the last card's.
TEST_F(Mp2Run, ScaledPartsAreTheFactorsGiven)
{
    const Psi4Entry ref = psi4_energies().at("water_bent");
    const double os = ref.e2 - ref.ss;
    struct Case {
        const char* option;
        double p1, p2;
        const char* line; // the card's line, nullptr for none
    };
    const Case cases[] = {
        {"scs=0,1", 0.0, 1.0, " Scaled MP2 with p1:  0.00000 p2:  1.00000"},
        {"scs=1,0", 1.0, 0.0, " Scaled MP2 with p1:  1.00000 p2:  0.00000"},
        {"scs=1,1", 1.0, 1.0, " Scaled MP2 with p1:  1.00000 p2:  1.00000"},
        {"scs=1.2,0.5", 1.2, 0.5, " Scaled MP2 with p1:  1.20000 p2:  0.50000"},
        {"scs=-0.5,2", -0.5, 2.0, " Scaled MP2 with p1: -0.50000 p2:  2.00000"},
        {"scs=0.0,0.0", 0.0, 0.0, " Scaled MP2 with p1:  0.00000 p2:  0.00000"},
        {"scs=1.200004,0.333337", 1.2, 1.0 / 3.0, nullptr},
        {"scs", 1.2, 1.0 / 3.0, " Conventional SCS-MP2"},
    };
    std::string deck = water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\n";
    for (const Case& c : cases)
        deck += std::string("mp2 nofr ") + c.option + "\n";
    ASSERT_EQ(run_with(deck + "stop\n", scf_data).status, 0) << out();
    const std::string report = out();
    // The cards report in deck order: one conventional total each, a scaled
    // total for each card with factors of its own.
    const std::vector<double> scs_totals = values_after(report, "        Total SCS-MP2 energy     =");
    const std::vector<double> scaled_totals = values_after(report, "        Total Scaled MP2 energy  =");
    ASSERT_EQ(scs_totals.size(), std::size(cases));
    // Each card's part of the report: from its SCS total (which a scaled
    // total follows) to the next card's.
    std::vector<std::string> parts;
    for (std::size_t at = report.find("        Total SCS-MP2 energy     ="); at != std::string::npos;) {
        const std::size_t next = report.find("        Total SCS-MP2 energy     =", at + 1);
        parts.push_back(report.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(parts.size(), std::size(cases));
    std::size_t scaled = 0, from = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.option);
        const double expected = ref.escf + c.p1 * os + c.p2 * ref.ss;
        const std::vector<double> own = values_after(parts[k], "        Total Scaled MP2 energy  =");
        if (c.line != nullptr && std::string(c.line) != " Conventional SCS-MP2") {
            ASSERT_EQ(own.size(), 1u);
            EXPECT_NEAR(own[0], expected, 1e-8);
            ++scaled;
        } else {
            // the conventional factors: no scaled total of its own, and
            // the card's SCS total is the sum its factors name
            EXPECT_TRUE(own.empty()) << own.front();
            EXPECT_NEAR(scs_totals[k], expected, 1e-8);
        }
        if (c.line != nullptr) {
            const std::size_t at = report.find(c.line, from);
            ASSERT_NE(at, std::string::npos);
            from = at + 1;
        }
    }
    EXPECT_EQ(scaled, scaled_totals.size());
    // The conventional energy itself, unchanged by any factors given.
    for (const double total : scs_totals)
        EXPECT_NEAR(total, ref.escf + 1.2 * os + ref.ss / 3.0, 1e-8);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + 1.2 * os + ref.ss / 3.0, 1e-8);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2-scs");
    // The last card alone with factors of its own: $energy is their sum.
    ASSERT_EQ(run_with(water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr scs=0,1\nstop\n", scf_data)
                  .status,
              0);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + ref.ss, 1e-8);
}

// Packed values of a direct record: n exponent bytes, then n mantissas.
std::vector<double> unpack_record(const std::string& bytes, std::size_t at, std::size_t n, double thresh)
{
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto e = std::int8_t(bytes[at + k]);
        std::int32_t p = 0;
        std::memcpy(&p, bytes.data() + at + n + 4 * k, 4);
        double x = double(p) * thresh;
        if (e < 0)
            x *= std::pow(10.0, -double(e));
        else if (e > 0)
            x += (x < 0.0 ? -1.0 : 1.0) * std::abs(double(e) * 2147483648.0 * thresh);
        v[k] = x;
    }
    return v;
}

// mp2 with grad writes the gradient files (a following forc card consumes
// them; without one they go at the end of the run unless the deck keeps its
// scratch, as this one does): their amplitudes give the correlation energy
// back and the exchange blocks of a diagonal pair are equal.
TEST_F(Mp2Run, GradientModeLeavesItsFiles)
{
    const RunResult r = run_with(
        "file keep\n" + water_bent + "basi=6-31g* segm\nscf thre=9 loca=pipe\nmp2 nofr thre=10 grad\nstop\n", scf_data);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(out().find(" *** Quantitites Stored for MP2 gradient ***"), std::string::npos);
    const std::string tij = slurp(scratch / "zam_scr_w.Tij"), kov = slurp(scratch / "zam_scr_w.Kov");
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    std::vector<double> eps;
    for (const TapeRecord& t : tape)
        if (t.name == "eval_rhf")
            eps = t.values;
    const std::size_t n = eps.size(), nocc = 5, nv = n - nocc, npairs = 15;
    ASSERT_EQ(n, 19u);
    ASSERT_EQ(tij.size(), npairs * 5 * nv * nv);
    ASSERT_EQ(kov.size(), npairs * 10 * nv * nocc);
    const double e2 = values_after(out(), "        MP2 correlation energy   =").at(0);
    double sum = 0.0;
    std::size_t ij = 0;
    for (std::size_t i = 0; i < nocc; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++ij) {
            const std::vector<double> t = unpack_record(tij, ij * 5 * nv * nv, nv * nv, 1e-10);
            for (std::size_t b = 0; b < nv; ++b)
                for (std::size_t a = 0; a < nv; ++a) {
                    const double dab = eps[i] + eps[j] - eps[nocc + a] - eps[nocc + b];
                    const double dba = dab;
                    sum += (i == j ? 1.0 : 2.0) * t[a + nv * b] * (2.0 * t[a + nv * b] * dab - t[b + nv * a] * dba);
                }
            if (i == j) {
                const std::size_t size = nv * nocc;
                const std::vector<double> k = unpack_record(kov, ij * 10 * size, 2 * size, 1e-10);
                for (std::size_t x = 0; x < size; ++x)
                    EXPECT_EQ(k[x], k[size + x]) << i << " " << x;
            }
        }
    EXPECT_NEAR(sum, e2, 2e-8);
}

struct DualEntry {
    double escf = 0.0, singles = 0.0, e2 = 0.0, e2fc = 0.0;
};

// tests/mp2/data/mp2_dual_energies.txt, made by mp2_dual_reference.py
// (psi4 1.3.2 and numpy) on the program's geometry and basis files.
std::map<std::string, DualEntry> dual_energies()
{
    std::map<std::string, DualEntry> table;
    std::ifstream in(mp2_data / "mp2_dual_energies.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        DualEntry e;
        words >> name >> e.escf >> e.singles >> e.e2 >> e.e2fc;
        table[name] = e;
    }
    return table;
}

const std::string hydronium = "geom=zam char=1\nO  0.0    0.0    0.1\nH  0.9    0.0   -0.25\n"
                              "H -0.45   0.779 -0.25\nH -0.45  -0.779 -0.25\n\n";

// SCF in 6-31G, MP2 in 6-31G*: the singles correction and the correlation
// energy within 1e-7 of the reference, $edual the corrected SCF energy; the
// cation's virtual energies below zero do not stop the run. With scs the
// total SCS energy and $energy leave the singles out.
TEST_F(Mp2Run, DualBasis)
{
    struct Case {
        const char* name;
        const std::string* geometry;
    };
    for (const Case& c : {Case{"water_bent", &water_bent}, Case{"h3o", &hydronium}}) {
        const DualEntry ref = dual_energies().at(c.name);
        const RunResult r = run_with(*c.geometry + "basi=6-31g\nscf thre=9 loca=pipe\nbasi=6-31g*\nmp2 nofr dual\n"
                                                   "mp2 dual scs\nstop\n",
                                     scf_data);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << out();
        const std::string report = out();
        EXPECT_NE(report.find(" Dual basis set will be used in MP2 calculations"), std::string::npos);
        const std::vector<double> singles = values_after(report, "        Single excit. contrib.   =");
        const std::vector<double> e2 = values_after(report, "        MP2 correlation energy   =");
        const std::vector<double> os = values_after(report, "        Antiparallel:");
        const std::vector<double> ss = values_after(report, "  Parallel:    ");
        ASSERT_EQ(singles.size(), 2u) << c.name;
        ASSERT_EQ(e2.size(), 2u) << c.name;
        EXPECT_NEAR(singles[0], ref.singles, 1e-7) << c.name;
        EXPECT_NEAR(e2[0], ref.e2, 1e-7) << c.name;
        EXPECT_NEAR(e2[1], ref.e2fc, 1e-7) << c.name;
        EXPECT_NEAR(values_after(report, "        Corrected SCF energy     =").at(0), ref.escf + ref.singles, 1e-7);
        EXPECT_NEAR(values_after(report, "        Total MP2 energy         =").at(1), ref.escf + ref.singles + ref.e2fc,
                    1e-7);
        EXPECT_NEAR(values_after(report, "        Total SCS-MP2 energy     =").at(1),
                    ref.escf + 1.2 * os[1] + ss[1] / 3.0, 2e-8);
        EXPECT_NEAR(control_real(control(), "$energy"), ref.escf + 1.2 * os[1] + ss[1] / 3.0, 2e-8) << c.name;
        EXPECT_NEAR(control_real(control(), "$edual"), ref.escf + ref.singles, 1e-7) << c.name;
        EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2-dual-scs");
        EXPECT_FALSE(leftovers());
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                fs::remove(entry.path());
    }
}

// The same basis twice: no singles, the plain correlation energy; a small
// basis that is not part of the other is refused.
TEST_F(Mp2Run, DualBasisEdges)
{
    ASSERT_EQ(run_with(water_bent + "basi=6-31g\nscf thre=9 loca=pipe\nmp2 nofr\nmp2 nofr dual\nstop\n", scf_data).status,
              0)
        << out();
    EXPECT_LE(std::abs(values_after(out(), "        Single excit. contrib.   =").at(0)), 1e-8);
    const std::vector<double> e2 = values_after(out(), "        MP2 correlation energy   =");
    ASSERT_EQ(e2.size(), 2u);
    EXPECT_NEAR(e2[1], e2[0], 2e-8);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or(""), "RMP2-dual");
    const RunResult r =
        run_with(water_bent + "basi=6-31g\nscf thre=9 loca=pipe\nbasi=cc-pvdz\nmp2 dual\nstop\n", scf_data);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("shell of small basis not found in ext. basis"), std::string::npos);
}

const fs::path dual_library = fs::path(ZAM_TEST_DATA) / "dual_library";

const std::string hydrogen_iodide = "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\n";
const std::string hydrogen_iodide_c1 = "geom=zam bohr symm=0\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\n";
// Without symmetry: the SCF would use its screening term symmetrised,
// which the extended Fock matrix (built without symmetry) does not
// reproduce to 1e-9.
const std::string water_bent_c1 = "geom=zam bohr symm=0\nO 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\n"
                                  "H 0.0 -1.4309058 -0.8866667\n\n";

struct EcpCosmoEntry {
    double singles = 0.0, e2 = 0.0, e2fc = 0.0;
};

// tests/mp2/data/mp2_dual_ecp_cosmo_energies.txt, made by
// mp2_dual_ecp_cosmo_reference.py (psi4 1.3.2 integrals and numpy).
EcpCosmoEntry ecp_cosmo_energies(const std::string& name)
{
    std::ifstream in(mp2_data / "mp2_dual_ecp_cosmo_energies.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        EcpCosmoEntry e;
        if (words >> key >> e.singles >> e.e2 >> e.e2fc && key == name)
            return e;
    }
    ADD_FAILURE() << name << " missing in mp2_dual_ecp_cosmo_energies.txt";
    return {};
}

class Mp2DualRun : public Mp2Run {
protected:
    void clean()
    {
        for (const fs::path& d : {dir, scratch})
            for (const auto& entry : fs::directory_iterator(d))
                if (entry.is_regular_file())
                    fs::remove(entry.path());
    }
    // $energy of the deck's last card after a run from clean job files.
    double energy_of(const std::string& deck)
    {
        clean();
        const RunResult r = run_with(deck + "stop\n", dual_library);
        EXPECT_EQ(r.status, 0) << out().substr(out().size() > 3000 ? out().size() - 3000 : 0);
        return control_real(control(), "$energy");
    }
};

struct DualCase {
    const char* name;
    const std::string* geometry;
    const char* small;
    const char* large;
    bool ecp;
    bool cosmo;
};

// (basis, ECP, COSMO): the iodine ECP enters the extended one-electron
// Hamiltonian, the screening charges of the small-basis COSMO SCF the
// extended Fock matrix, and the run leaves no segment-integral file. The
// same basis twice gives the plain MP2 energy to 1e-9 (the occupied-virtual
// block then is the converged SCF's); a real pair gives the singles and
// the correlation energies (all electrons, frozen core) of the independent
// build within 1e-7.
TEST_F(Mp2DualRun, EcpAndSolventInTheExtendedFockMatrix)
{
    const DualCase cases[] = {
        {"hi_same", &hydrogen_iodide, "def2-svp", "def2-svp", true, false},
        {"water_cosmo_same", &water_bent_c1, "6-31g*", "6-31g*", false, true},
        {"hi_cosmo_same", &hydrogen_iodide_c1, "def2-svp", "def2-svp", true, true},
        {"hi_svpx", &hydrogen_iodide, "def2-svp", "def2-svpx", true, false},
        {"water_cosmo", &water_bent_c1, "6-31g", "6-31g*", false, true},
    };
    for (const DualCase& c : cases) {
        const std::string scf = *c.geometry + "basi=" + c.small + "\n" + (c.cosmo ? "cosm solv=water\n" : "") +
                                "scf thre=10 loca=pipe\n" +
                                (std::string(c.small) != c.large ? std::string("basi=") + c.large + "\n" : "");
        const double dual = energy_of(scf + "mp2 nofr dual\nmp2 dual\n");
        const std::string report = out();
        EXPECT_EQ(report.find("not available in this build"), std::string::npos) << c.name;
        EXPECT_EQ(report.find(" Pseudopotentials will be used:") != std::string::npos, c.ecp) << c.name;
        EXPECT_EQ(report.find("COSMO") != std::string::npos, c.cosmo) << c.name;
        for (const auto& entry : fs::directory_iterator(scratch))
            EXPECT_EQ(entry.path().filename().string().find("onel"), std::string::npos) << c.name << entry.path();
        const std::vector<double> singles = values_after(report, "        Single excit. contrib.   =");
        const std::vector<double> e2 = values_after(report, "        MP2 correlation energy   =");
        ASSERT_EQ(singles.size(), 2u) << c.name;
        ASSERT_EQ(e2.size(), 2u) << c.name;
        if (std::string(c.small) == c.large) {
            EXPECT_LE(std::abs(singles[0]), 1e-8) << c.name;
            EXPECT_NEAR(dual, energy_of(scf + "mp2\n"), 1e-9) << c.name;
        } else {
            const EcpCosmoEntry ref = ecp_cosmo_energies(c.name);
            EXPECT_NEAR(singles[0], ref.singles, 1e-7) << c.name;
            EXPECT_NEAR(e2[0], ref.e2, 1e-7) << c.name;
            EXPECT_NEAR(e2[1], ref.e2fc, 1e-7) << c.name;
        }
    }
}

// The solvent lowers the dual-basis MP2 energy (6-31G inside 6-31G*) by
// what it lowers the 6-31G* MP2 energy, within 10 %.
TEST_F(Mp2DualRun, SolventShiftFollowsThePlainMp2)
{
    const auto total = [&](bool dual, bool cosmo) {
        return energy_of(water_bent_c1 + (dual ? "basi=6-31g\n" : "basi=6-31g*\n") +
                         (cosmo ? "cosm solv=water\n" : "") + "scf thre=10 loca=pipe\n" +
                         (dual ? "basi=6-31g*\nmp2 dual\n" : "mp2\n"));
    };
    const double plain = total(false, true) - total(false, false);
    const double dual = total(true, true) - total(true, false);
    EXPECT_LT(plain, -1e-3);
    EXPECT_LT(dual, 0.0);
    EXPECT_LE(std::abs(dual - plain), 0.1 * std::abs(plain)) << dual << " " << plain;
}

struct Refusal {
    const char* name;
    std::string deck;
    const char* message;
    const fs::path* library = &scf_data;
};

// Refused runs end with the message and a non-zero status, and leave the
// SCF's $energy where it was.
TEST_F(Mp2Run, RefusedRuns)
{
    const std::string w = water + "basi=6-31g* segm\n";
    const Refusal cases[] = {
        {"no localized orbitals", w + "scf thre=9\nmp2\n", "Please use localized orbitals in SCF for screening"},
        {"stale localized orbitals", w + "scf thre=9 loca=pipe\nscf thre=9\nmp2\n",
         "Please use localized orbitals in SCF for screening"},
        {"open shell", "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\nbasi=6-31g* segm\nscf thre=8\nmp2\n",
         "MP2 Requested But Current Wavefun. is NOT RHF or MP2 !"},
        // Beside the message, the plain line says that the program has no
        // open-shell MP2, so that no option is tried in vain.
        {"open shell says what is missing",
         "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\nbasi=6-31g* segm\nscf thre=8\nmp2\n",
         "open-shell MP2 is not in the program (the last SCF was UHF)"},
        {"density functional", w + "scf thre=8 dft=b3lyp loca=pipe\nmp2\n",
         "MP2 Requested But Current Wavefun. is NOT RHF or MP2 !"},
        // Benzene in a minimal basis: many pairs, small shell pairs. Between
        // about 1,012,000 and 1,032,000 words the passes fit and the bins
        // (112 words per pair at least) do not.
        {"little memory", "mem=1020000\n" + benzene + "basi=sto-3g\nscf thre=9 loca=pipe\nmp2 nofr\n",
         "memory available for bins leads to bin size < 100, mem,lbin"},
        {"little disk", w + "scf thre=9 loca=pipe\nmp2 maxd=0.001\n",
         "Less than 10 MW disk storage remains after half transformation"},
        {"orbitals beyond the occupied", w + "scf thre=9 loca=pipe\nmp2 orbs=2,6\n", "orbs needs 1 <= i1 <= i2"},
        {"orbitals reversed", w + "scf thre=9 loca=pipe\nmp2 orbs=3,2\n", "orbs needs 1 <= i1 <= i2"},
        {"threshold without exponent", w + "scf thre=9 loca=pipe\nmp2 thre\n",
         "mp2 option thre has no value, in the deck line \"mp2 thre\""},
        {"basis changed", w + "scf thre=9 loca=pipe\nbasi=6-31g\nmp2\n",
         "the basis set changed after the last scf: run scf before mp2"},
        {"rest of another range", w + "scf thre=9 loca=pipe\nmp2 nofr keep\nmp2 rest\n",
         "the kept half-transformed file belongs to another"},
        {"whole shell pairs without memory", "mem=2\n" + w + "scf thre=9 loca=pipe\nmp2 big\n",
         "too little memory for the big option"},
        {"rest without a file", w + "scf thre=9 loca=pipe\nmp2 rest\n", "no kept half-transformed file"},
        // The shells of one library are not shells of the other (their
        // primitives differ), split into segments or not.
        {"dual generally contracted", water + "basi=cc-pvdz\nscf thre=9 loca=pipe\nmp2 dual\n",
         "dual-basis MP2 needs a segmented extended basis", &gc_library},
        {"dual cc-pvdz in cc-pvtz", water + "basi=cc-pvdz segm\nscf thre=9 loca=pipe\nbasi=cc-pvtz segm\nmp2 dual\n",
         "shell of small basis not found in ext. basis"},
        {"dual solvent after the scf", w + "scf thre=9 loca=pipe\ncosm solv=water\nmp2 dual\n",
         "dual-basis MP2 in a solvent needs a COSMO SCF at this geometry"},
        // scs takes two finite factors or none: anything else would pass
        // as a zero or end the list unseen.
        {"scs one factor", w + "scf thre=9 loca=pipe\nmp2 scs=1.3\n", "mp2 scs=1.3 is out of range: two finite factors"},
        {"scs second factor empty", w + "scf thre=9 loca=pipe\nmp2 scs=1.3,\n", "mp2 scs=1.3, is out of range"},
        {"scs three factors", w + "scf thre=9 loca=pipe\nmp2 scs=1,1,1\n", "mp2 scs=1,1,1 is out of range"},
        {"scs not numbers", w + "scf thre=9 loca=pipe\nmp2 scs=a,b\n", "mp2 scs=a,b is out of range"},
        {"scs fraction", w + "scf thre=9 loca=pipe\nmp2 scs=1.2,1/3\n", "mp2 scs=1.2,1/3 is out of range"},
        {"scs beyond the reals", w + "scf thre=9 loca=pipe\nmp2 scs=1e999,1\n", "mp2 scs=1e999,1 is out of range"},
    };
    for (const Refusal& c : cases) {
        // Each deck starts without the job files of the last one.
        for (const fs::path& d : {dir, scratch})
            for (const auto& entry : fs::directory_iterator(d))
                if (entry.is_regular_file())
                    fs::remove(entry.path());
        const RunResult r = run_with(c.deck + "stop\n", *c.library);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(out().find(c.message), std::string::npos) << c.name << "\n" << out().substr(out().size() > 3000 ? out().size() - 3000 : 0);
        EXPECT_NE(out().find("ZAM Fatal Error:"), std::string::npos) << c.name;
        if (std::string(c.name) != "rest of another range") {
            EXPECT_FALSE(leftovers()) << c.name;
        }
        const std::string wf = control_value(control(), "$wavefunc").value_or("");
        EXPECT_FALSE(wf.starts_with("RMP2") && std::string(c.name) != "rest of another range") << c.name;
    }
}

} // namespace
