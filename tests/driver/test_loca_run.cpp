// Localised orbitals of the scf card's loca option in real runs: Boys and
// Pipek-Mezey orbitals of water and methane against the independent
// program, what localisation keeps (core orbitals, the occupied density, the
// sum of the orbital energies), the records, the table, the orbital files,
// and the sets without a valence orbital.
#include "pop_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace {

using namespace zamtest;

const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 "
                             "1.8324\n\nbasi=6-31g* segm\n";

// Record names are kept blank-padded to 8 characters.
std::string name8(std::string name)
{
    name.resize(8, ' ');
    return name;
}

std::vector<double> record(const std::vector<TapeRecord>& tape, const std::string& name)
{
    std::vector<double> found;
    for (const TapeRecord& t : tape)
        if (t.name == name8(name))
            found = t.values; // a later record of the name supersedes
    EXPECT_FALSE(found.empty()) << "no record " << name;
    return found;
}

bool has_record(const std::vector<TapeRecord>& tape, const std::string& name)
{
    return std::any_of(tape.begin(), tape.end(), [&](const TapeRecord& t) { return t.name == name8(name); });
}

// The rows of the localised-orbital table: number, energy, x, y, z, radius.
std::vector<std::vector<double>> table_rows(const std::string& report, const std::string& heading)
{
    const std::vector<std::string> lines = lines_of(report);
    std::vector<std::vector<double>> rows;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!lines[k].starts_with(heading))
            continue;
        for (std::size_t j = k + 4; j < lines.size() && lines[j].size() == 71; ++j) {
            std::istringstream words(lines[j]);
            std::vector<double> row;
            for (double v; words >> v;)
                row.push_back(v);
            rows.push_back(row);
        }
    }
    return rows;
}

// The density C C^T of the first nocc columns (ncf rows).
std::vector<double> density(const std::vector<double>& c, std::size_t ncf, std::size_t nocc)
{
    std::vector<double> d(ncf * ncf, 0.0);
    for (std::size_t k = 0; k < nocc; ++k)
        for (std::size_t j = 0; j < ncf; ++j)
            for (std::size_t i = 0; i < ncf; ++i)
                d[j * ncf + i] += c[k * ncf + i] * c[k * ncf + j];
    return d;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = a.size() == b.size() ? 0.0 : 1.0e300;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
}

struct LocaCase {
    const char* name;
    const char* word;     // the loca option
    const char* heading;  // the table heading up to the rotation count
    const char* molecule; // the reference entry
    const std::string* geometry;
    std::size_t nocc;
    std::size_t ncore;
};

const std::string& water_geometry()
{
    return water;
}

class Localisation : public ScfRun {};
class LocaRun : public ScfRun, public testing::WithParamInterface<LocaCase> {};

// The valence orbitals are those of the independent program's localiser:
// the same diagonal Fock elements and centroids (orbitals of equal energy
// matched in any order), so the localisation functional reaches its
// maximum; the core orbital, the occupied density and the sum of the
// orbital energies are those of the canonical orbitals.
TEST_P(LocaRun, MatchesTheIndependentLocaliser)
{
    const LocaCase& c = GetParam();
    const RunResult r = run(*c.geometry + "basi=6-31g* segm\nscf thre=9 loca=" + c.word + "\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    const std::vector<double> canonical = record(tape, "evec_rhf");
    const std::vector<double> energies = record(tape, "eval_rhf");
    const std::vector<double> localised = record(tape, "loca_rhf");
    const std::vector<double> eloc = record(tape, "eloc_rhf");
    const std::vector<double> x = record(tape, "xcor_loc"), y = record(tape, "ycor_loc"), z = record(tape, "zcor_loc"),
                              rr = record(tape, "rr_loc");
    ASSERT_EQ(eloc.size(), c.nocc);
    ASSERT_EQ(x.size(), c.nocc);
    ASSERT_EQ(rr.size(), c.nocc);
    const std::size_t ncf = energies.size();
    ASSERT_EQ(localised.size(), ncf * ncf);

    // Core columns unchanged, bit for bit; virtual columns too.
    for (std::size_t k = 0; k < ncf * ncf; ++k) {
        if (k < c.ncore * ncf || k >= c.nocc * ncf) {
            ASSERT_EQ(localised[k], canonical[k]) << k;
        }
    }
    EXPECT_LT(largest_difference(density(localised, ncf, c.nocc), density(canonical, ncf, c.nocc)), 1e-10);
    EXPECT_NEAR(std::accumulate(eloc.begin(), eloc.end(), 0.0),
                std::accumulate(energies.begin(), energies.begin() + std::ptrdiff_t(c.nocc), 0.0), 1e-8);
    for (std::size_t k = 0; k < c.ncore; ++k)
        EXPECT_NEAR(eloc[k], energies[k], 1e-10);
    for (std::size_t k = c.ncore + 1; k < c.nocc; ++k)
        EXPECT_LE(eloc[k - 1], eloc[k]) << "valence orbitals sorted by energy";

    const auto reference = pop_reference(c.molecule, c.word == std::string("boys") ? "boys orbital" : "pipek orbital");
    ASSERT_EQ(reference.size(), c.nocc - c.ncore);
    std::vector<bool> used(c.nocc, false);
    for (const std::vector<double>& ref : reference) {
        bool matched = false;
        for (std::size_t k = c.ncore; k < c.nocc && !matched; ++k)
            if (!used[k] && std::abs(eloc[k] - ref[1]) < 1e-6 && std::abs(x[k] - ref[2]) < 1e-5 &&
                std::abs(y[k] - ref[3]) < 1e-5 && std::abs(z[k] - ref[4]) < 1e-5)
                used[k] = matched = true;
        EXPECT_TRUE(matched) << "no orbital like reference " << ref[0];
    }

    // <job>.los: every column of the localised set, their energies first.
    const MosFile los = read_mos(dir / "w.los");
    EXPECT_EQ(los.kind, 1);
    EXPECT_EQ(los.coef, localised);
    ASSERT_EQ(los.values.size(), ncf);
    for (std::size_t k = 0; k < c.nocc; ++k)
        EXPECT_EQ(los.values[k], eloc[k]);

    // The table: energies, centroids in angstrom, radius from <r^2>.
    const std::vector<std::vector<double>> rows = table_rows(out(), c.heading);
    ASSERT_EQ(rows.size(), c.nocc) << out();
    const double bohr = 0.52917721;
    for (std::size_t k = 0; k < c.nocc; ++k) {
        EXPECT_NEAR(rows[k][1], eloc[k], 6e-8);
        EXPECT_NEAR(rows[k][2], x[k] * bohr, 1e-6);
        EXPECT_NEAR(rows[k][4], z[k] * bohr, 1e-6);
        const double radius = std::sqrt(rr[k] - x[k] * x[k] - y[k] * y[k] - z[k] * z[k]) * bohr;
        EXPECT_NEAR(rows[k][5], radius, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaRun,
    testing::Values(
        LocaCase{"WaterBoys", "boys", " The Boys  localized orbitals after ", "water_631gs", &water_geometry(), 5, 1},
        LocaCase{"WaterPipek", "pipe", " The Pipe  localized orbitals after ", "water_631gs", &water_geometry(), 5, 1},
        LocaCase{"MethaneBoys", "boys", " The Boys  localized orbitals after ", "methane_631gs", &methane, 5, 1},
        LocaCase{"MethanePipek", "pipek", " The Pipek localized orbitals after ", "methane_631gs", &methane, 5, 1}),
    [](const testing::TestParamInfo<LocaCase>& info) { return std::string(info.param.name); });

// Boys raises the sum of squared centroids of the valence orbitals above
// its canonical value to the independent program's maximum; the two O-H
// bonds and the two lone pairs come in mirror-image pairs of equal energy.
TEST_F(Localisation, BoysWaterBondsAndLonePairsAreMirrorImages)
{
    ASSERT_EQ(run(water + "basi=6-31g* segm\nscf thre=9 loca=boys\nstop\n").status, 0) << out();
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    const std::vector<double> x = record(tape, "xcor_loc"), y = record(tape, "ycor_loc"), z = record(tape, "zcor_loc"),
                              eloc = record(tape, "eloc_rhf");
    ASSERT_EQ(x.size(), 5u);
    double functional = 0.0;
    for (std::size_t k = 1; k < 5; ++k)
        functional += x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
    EXPECT_NEAR(functional, pop_reference("water_631gs", "boys functional").at(0).at(0), 1e-6);
    for (std::size_t k : {1, 3}) {
        EXPECT_NEAR(eloc[k], eloc[k + 1], 1e-6);
        EXPECT_NEAR(x[k] + x[k + 1], 0.0, 1e-6);
        EXPECT_NEAR(y[k] + y[k + 1], 0.0, 1e-6);
        EXPECT_NEAR(z[k] - z[k + 1], 0.0, 1e-6);
    }

    // The canonical orbitals' value, from the same run without loca.
    const fs::path canonical = dir / "canonical";
    fs::create_directories(canonical / "scr");
    spit(canonical / "w.inp", water + "basi=6-31g* segm\nscf thre=9\nstop\n");
    Launch l = launch();
    l.cwd = canonical;
    l.env["ZAM_SCRDIR"] = (canonical / "scr").string();
    ASSERT_EQ(run_zam(l).status, 0);
    EXPECT_FALSE(fs::exists(canonical / "w.los"));
    EXPECT_FALSE(has_record(tape_records(canonical / "scr" / "zam_scr_w.14"), "loca_rhf"));
    const std::vector<double> c = record(tape_records(canonical / "scr" / "zam_scr_w.14"), "evec_rhf");
    const std::vector<double> dipx = record(tape_records(canonical / "scr" / "zam_scr_w.11"), "aoX     ");
    const std::vector<double> dipy = record(tape_records(canonical / "scr" / "zam_scr_w.11"), "aoY     ");
    const std::vector<double> dipz = record(tape_records(canonical / "scr" / "zam_scr_w.11"), "aoZ     ");
    const std::size_t ncf = std::size_t(std::sqrt(double(c.size())) + 0.5);
    const auto expectation = [&](const std::vector<double>& packed, std::size_t k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < ncf; ++i)
            for (std::size_t j = 0; j < ncf; ++j) {
                const std::size_t hi = std::max(i, j), lo = std::min(i, j);
                sum += c[k * ncf + i] * packed[hi * (hi + 1) / 2 + lo] * c[k * ncf + j];
            }
        return sum;
    };
    double canonical_functional = 0.0;
    for (std::size_t k = 1; k < 5; ++k)
        canonical_functional +=
            std::pow(expectation(dipx, k), 2) + std::pow(expectation(dipy, k), 2) + std::pow(expectation(dipz, k), 2);
    EXPECT_GT(functional, canonical_functional + 0.1);
}

// One valence orbital: nothing to rotate, but the records, the file and the
// table with 0 rotations are there.
TEST_F(Localisation, OneValenceOrbitalIsReportedWithNoRotation)
{
    ASSERT_EQ(run("geom=zam\nH 0 0 0\nH 0 0 0.74\n\nbasi=sto-3g\nscf loca=boys\nstop\n").status, 0) << out();
    EXPECT_NE(out().find("\n The Boys  localized orbitals after 0 rotations:\n"), std::string::npos) << out();
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    EXPECT_EQ(record(tape, "loca_rhf"), record(tape, "evec_rhf"));
    ASSERT_EQ(record(tape, "eloc_rhf").size(), 1u);
    EXPECT_NEAR(record(tape, "eloc_rhf")[0], record(tape, "eval_rhf")[0], 1e-10);
    EXPECT_TRUE(fs::exists(dir / "w.los"));
}

// Every occupied orbital below the core limit: nothing is localised, no
// file written, the run warns and ends with its energy recorded.
TEST_F(Localisation, NoValenceOrbitalWarnsAndKeepsTheEnergy)
{
    const RunResult r = run(water + "basi=sto-3g segm\nscf loca=boys core=1.0\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NE(out().find("no occupied orbital above the core limit"), std::string::npos) << out();
    EXPECT_EQ(out().find("localized orbitals after"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.los"));
    EXPECT_FALSE(has_record(tape_records(scratch / "zam_scr_w.14"), "eloc_rhf"));
    EXPECT_TRUE(control_value(control(), "$energy").has_value());
    EXPECT_NE(out().find(" JOB FINISHED"), std::string::npos);
}

// Open shell: alpha and beta sets localised apart, the beta one with the
// beta energies and Fock matrix.
TEST_F(Localisation, OpenShellLocalisesBothSpins)
{
    ASSERT_EQ(run(hydroxyl + "scf thre=9 loca=boys\nstop\n").status, 0) << out();
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    const std::vector<double> alpha = record(tape, "evaa_uhf"), beta = record(tape, "evab_uhf");
    const std::vector<double> ea = record(tape, "eloc_rhf"), eb = record(tape, "eloc_uhf");
    ASSERT_EQ(ea.size(), 5u);
    ASSERT_EQ(eb.size(), 4u);
    EXPECT_NEAR(std::accumulate(ea.begin(), ea.end(), 0.0), std::accumulate(alpha.begin(), alpha.begin() + 5, 0.0),
                1e-8);
    EXPECT_NEAR(std::accumulate(eb.begin(), eb.end(), 0.0), std::accumulate(beta.begin(), beta.begin() + 4, 0.0), 1e-8);
    const std::size_t ncf = alpha.size();
    EXPECT_LT(largest_difference(density(record(tape, "loca_uhf"), ncf, 4), density(record(tape, "eveb_uhf"), ncf, 4)),
              1e-10);
    EXPECT_EQ(read_mos(dir / "w.los").coef, record(tape, "loca_rhf"));
    EXPECT_EQ(read_mos(dir / "w.lob").coef, record(tape, "loca_uhf"));
    EXPECT_EQ(read_mos(dir / "w.lob").values.at(3), eb[3]);
    EXPECT_EQ(table_rows(out(), " The Boys  localized orbitals after ").size(), 9u) << out();
}

// A doublet without beta electrons: the alpha orbital is localised, the
// empty beta set warns and leaves no <job>.lob.
TEST_F(Localisation, EmptyBetaSetIsNotLocalised)
{
    ASSERT_EQ(run("geom=zam bohr mult=2\nH 0.0 0.0 0.0\n\nbasi=sto-3g\nscf "
                  "loca=pipe\nstop\n")
                  .status,
              0)
        << out();
    EXPECT_TRUE(fs::exists(dir / "w.los"));
    EXPECT_FALSE(fs::exists(dir / "w.lob"));
    EXPECT_NE(out().find("w.lob not written"), std::string::npos) << out();
    EXPECT_FALSE(has_record(tape_records(scratch / "zam_scr_w.14"), "eloc_uhf"));
    EXPECT_TRUE(control_value(control(), "$energy").has_value());
}

} // namespace
