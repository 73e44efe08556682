// Job files that carry a loop from one run to the next, damaged or left in
// another frame: an optimization continued under a bare geometry card that
// turns the molecule, and optimizer checkpoints, reaction-path files,
// Hessians and dipole derivatives with values no run can have written. A
// damaged file ends the run in the fatal path naming the file and the item,
// and the file stays as it was.
//
// Reference minimum: data/restart_psi4_energy.txt, made once by
// data/restart_psi4_reference.py (psi4 1.3.2 optking, RHF/STO-3G, the decks'
// start geometry).
#include "opt_run_support.hpp"
#include "rerun_support.hpp"

#include "core/errors.hpp"
#include "jobfiles/jobident.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

double psi4_minimum()
{
    std::ifstream in(data / "restart_psi4_energy.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        double value = 0.0;
        if (words >> key >> value && key == "water_sto3g_minimum")
            return value;
    }
    ADD_FAILURE() << "no water_sto3g_minimum in restart_psi4_energy.txt";
    return 0.0;
}

// A water molecule of no symmetry at the threshold symm=0 leaves it: a bare
// geometry card later finds Cs and turns it.
const std::string water_c1 = "geom=zam symm=0\n"
                             "O   0.0  0.0  0.1\n"
                             "H   0.0  0.75 -0.5\n"
                             "H   0.1 -0.8 -0.45\n\n";

struct ContinuedCase {
    const char* name;
    const char* coordinates; // options of the opti card
};

class ContinuedInAnotherFrame : public OptiRun, public testing::WithParamInterface<ContinuedCase> {};

// The first run stops at its cycle limit; the second continues under a bare
// geometry card, which turns the molecule into the frame of its point group
// while the checkpoint holds the old frame.
TEST_P(ContinuedInAnotherFrame, ReachesTheMinimum)
{
    const std::string opti = std::string("opti ") + GetParam().coordinates;
    RunResult r = run(water_c1 + "basi=sto-3g\n" + opti + " optc=2\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));

    r = run("geom\nbasi=sto-3g\n" + opti + "\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find("Point Group: Cs"), std::string::npos) << report;
    EXPECT_NE(report.find("holds the molecule in another orientation - the optimization starts afresh"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("**WARNING** Incomplete SCF convergence"), std::string::npos);
    // Converged: the checkpoint is gone and the energy is the minimum's.
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    EXPECT_NEAR(control_energy(dir), psi4_minimum(), 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P(Coordinates, ContinuedInAnotherFrame,
                         testing::Values(ContinuedCase{"cartesian", "coor=cart"},
                                         ContinuedCase{"delocalised_internal", "coor=int"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damaged files -------------------------------------------------------------------

// The records of a sequential unformatted file: a 4-byte length before and
// after each.
std::vector<std::string> records_of(const std::string& bytes)
{
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        records.push_back(bytes.substr(at + 4, length));
        at += 8 + length;
    }
    return records;
}

std::string file_of(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const std::string& r : records) {
        const auto length = static_cast<std::uint32_t>(r.size());
        const std::string word(reinterpret_cast<const char*>(&length), 4);
        bytes += word + r + word;
    }
    return bytes;
}

template <class T>
void put_value(std::string& record, std::size_t offset, T value)
{
    ASSERT_LE(offset + sizeof(T), record.size());
    std::memcpy(record.data() + offset, &value, sizeof(T));
}

// What is written where: the record number, the byte offset in it, and the
// value as a 4-byte integer, an 8-byte integer or a real.
struct Damage {
    const char* name;
    int record;
    std::size_t offset;
    // cut: `value` bytes taken out at the offset (a record of an earlier
    // layout); its key is then the whole reason the message gives.
    enum class Kind { i4, i8, real, cut } kind;
    double value;
    const char* key; // the item the message names
};

void apply(std::string& record, const Damage& d)
{
    switch (d.kind) {
    case Damage::Kind::i4:
        put_value(record, d.offset, static_cast<std::int32_t>(d.value));
        break;
    case Damage::Kind::i8:
        put_value(record, d.offset, static_cast<std::int64_t>(d.value));
        break;
    case Damage::Kind::real:
        put_value(record, d.offset, d.value);
        break;
    case Damage::Kind::cut:
        record.erase(d.offset, static_cast<std::size_t>(d.value));
        break;
    }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// <job>.optchk records: 0 the head; 1 the scalars (NCycle, the 30 options,
// then 12 8-byte counts from offset 124: NAtoms, NDum, NFix, NCon, NComp,
// NCPrim, NDeg, GDIIS points, followed mode, ...; RmsG at 220); 2 the names;
// 3 XC, 6 HCART (an 8-byte count before the values); 21 the counts of the
// internal coordinates (NIC, NActive, ...); 29 VINT2; 33 ktyp; 34 klist.
const Damage cartesian_damage[] = {
    {"cycle_overflow", 1, 0, Damage::Kind::i4, 2147483647.0, "NCycle"},
    {"cycle_below_start", 1, 0, Damage::Kind::i4, -7.0, "NCycle"},
    {"cycle_limit_zero", 1, 4 + 4 * 17, Damage::Kind::i4, 0.0, "IOPT $optcycle"},
    {"coordinate_type", 1, 4, Damage::Kind::i4, 9.0, "IOPT $optcoord"},
    {"large_molecule_type", 1, 4, Damage::Kind::i4, 4.0, "IOPT $optcoord"},
    {"hessian_word", 1, 4 + 4 * 13, Damage::Kind::i4, 77.0, "IOPT $hessian"},
    {"atom_count", 1, 124, Damage::Kind::i8, 3000000000.0, "NAtoms"},
    {"constraint_count", 1, 124 + 3 * 8, Damage::Kind::i8, 1.0e12, "NCon"},
    {"gdiis_points", 1, 124 + 7 * 8, Damage::Kind::i8, 1000.0, "GDIIS point count"},
    {"rms_gradient", 1, 220, Damage::Kind::real, nan, "RmsG"},
    {"nan_coordinate", 3, 8, Damage::Kind::real, nan, "XC"},
    {"infinite_hessian", 6, 8 + 8 * 4, Damage::Kind::real, inf, "HCART"},
};

const Damage internal_damage[] = {
    {"active_count", 21, 8, Damage::Kind::i8, 1000.0, "NActive"},
    {"primitive_type", 33, 8, Damage::Kind::i4, 12.0, "ktyp"},
    {"primitive_atom", 34, 8, Damage::Kind::i4, 99.0, "klist"},
    {"internal_gradient", 29, 8, Damage::Kind::real, nan, "VINT2"},
};

struct CheckpointCase {
    Damage damage;
    const char* coordinates;
};

class DamagedCheckpoint : public OptiRun, public testing::WithParamInterface<CheckpointCase> {};

TEST_P(DamagedCheckpoint, IsRefusedNamingFileAndItem)
{
    const Damage& d = GetParam().damage;
    const std::string deck =
        water_c1 + "basi=sto-3g\nopti " + GetParam().coordinates + " optc=1\nscf\nforc\njump\nstop\n";
    ASSERT_EQ(run(deck).status, zam::unconverged_exit_status) << out();
    std::vector<std::string> records = records_of(slurp(dir / "w.optchk"));
    ASSERT_GT(records.size(), static_cast<std::size_t>(d.record));
    apply(records[static_cast<std::size_t>(d.record)], d);
    const std::string damaged = file_of(records);
    spit(dir / "w.optchk", damaged);

    const RunResult r = run(deck);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, -1) << "killed by a signal";
    const std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find("w.optchk holds an impossible " + std::string(d.key)), std::string::npos) << report;
    EXPECT_EQ(slurp(dir / "w.optchk"), damaged);
}

std::vector<CheckpointCase> checkpoint_cases()
{
    std::vector<CheckpointCase> cases;
    for (const Damage& d : cartesian_damage)
        cases.push_back({d, "coor=cart"});
    for (const Damage& d : internal_damage)
        cases.push_back({d, "coor=int"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Items, DamagedCheckpoint, testing::ValuesIn(checkpoint_cases()),
                         [](const auto& info) { return std::string(info.param.damage.name); });

// A constrained optimisation in internal coordinates whose stretch is off
// its target: the checkpoint's primitive of the constraint (record 36,
// IPCON) is read where the constraint's deviation is spread over the
// coordinates. A number past the primitive list (record 33, ktyp, holds one
// entry per primitive) but within the list's room was taken and read
// another coordinate's row; now it is refused like every damaged item. The
// undamaged checkpoint goes on.
TEST_F(OptiRun, ConstraintPrimitiveBeyondTheListIsRefused)
{
    const std::string deck = water_c1 +
                             "basi=sto-3g\nopti coor=int optc=1\n$constraint\nstre 1 2 1.05\n$endconstraint\n"
                             "scf\nforc\njump\nstop\n";
    ASSERT_EQ(run(deck).status, zam::unconverged_exit_status) << out();
    const std::string kept = slurp(dir / "w.optchk");
    std::vector<std::string> records = records_of(kept);
    ASSERT_GT(records.size(), 36u);
    std::int64_t nprim = 0, nipcon = 0;
    std::memcpy(&nprim, records[33].data(), 8);
    std::memcpy(&nipcon, records[36].data(), 8);
    ASSERT_EQ(nipcon, 1);
    std::int32_t primitive = 0;
    std::memcpy(&primitive, records[36].data() + 8, 4);
    ASSERT_GE(primitive, 1);
    ASSERT_LE(primitive, nprim);
    for (const std::int64_t bad : {nprim + 1, std::int64_t(-1)}) {
        SCOPED_TRACE(bad);
        const Damage d{"ipcon", 36, 8, Damage::Kind::i4, double(bad), "IPCON"};
        apply(records[36], d);
        const std::string damaged = file_of(records);
        spit(dir / "w.optchk", damaged);
        const RunResult r = run(deck);
        EXPECT_EQ(r.status, 1);
        const std::string report = out();
        EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
        EXPECT_NE(report.find("w.optchk holds an impossible IPCON"), std::string::npos) << report;
        EXPECT_TRUE(slurp(dir / "w.optchk") == damaged) << "the refused checkpoint must stay as it was";
    }
    // Another cycle, to the limit of this run.
    spit(dir / "w.optchk", kept);
    EXPECT_EQ(run(deck).status, zam::unconverged_exit_status) << out();
    EXPECT_NE(out().find("   Optimization Cycle:   2"), std::string::npos) << out();
}

// <job>.path: one record of npoint, nvar (4 bytes each), dmax, sign, iter,
// dtol, print, istate, nsub, seven line-search reals, the fit flag, then the
// origin, reference, previous point, direction and the Hessian.
const Damage path_damage[] = {
    {"point_count", 0, 0, Damage::Kind::i4, -2147483647.0, "point count"},
    {"step_size", 0, 8, Damage::Kind::real, nan, "step size"},
    {"sign", 0, 16, Damage::Kind::i4, 5.0, "sign"},
    {"state", 0, 36, Damage::Kind::i4, 99.0, "state"},
    {"lowest_point", 0, 44 + 7 * 8 + 4 + 4 * 8, Damage::Kind::i4, 99.0, "lowest point"},
    {"direction", 0, 44 + 7 * 8 + 4 + 4 * 8 + 4 + 3 * 8 * 9 + 8, Damage::Kind::real, inf,
     "coordinate, direction or Hessian element"},
    // The layout before the point energies and the lowest point.
    {"earlier_layout", 0, 44 + 7 * 8 + 4, Damage::Kind::cut, 4 * 8 + 4,
     "it was written by an earlier release, without the energies of its points"},
};

class DamagedPathFile : public OptiRun, public testing::WithParamInterface<Damage> {};

// The path file of a stopped reaction path from the water molecule at a
// Hessian of no transition state is enough for the reader; the path never
// gets further. A damaged file is set aside, whole, before a number of it
// is taken, whether its identity no longer names it or (made anew for the
// damaged bytes) still does; the path then starts afresh and is refused at
// the start that is no transition state.
TEST_P(DamagedPathFile, IsSetAsideNamingFileAndItem)
{
    const Damage& d = GetParam();
    const std::string geometry = "geom=zam symm=0\nO 0.0 0.0 0.1\nH 0.0 0.75 -0.5\nH 0.0 -0.75 -0.5\n\n";
    std::ostringstream hess;
    hess << "$hessian\nDimension      9\n";
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j <= i; ++j)
            hess << (i == j ? "  -1.0" : "  0.0");
        hess << "\n";
    }
    hess << "$end\n";
    for (const bool vouched : {false, true}) {
        SCOPED_TRACE(vouched ? "identity made for the damaged file" : "identity of the file as written");
        for (const char* name : {"w.path", "w.path.id", "w.path.old"})
            fs::remove(dir / name);
        // The first pass writes the path file and asks for an energy; the
        // deck stops before the loop comes back. A geometry card of a new
        // job starts without a Hessian: it is put beside the job files of
        // this molecule.
        ASSERT_EQ(run(geometry + "basi=sto-3g\nstop\n").status, 0) << out();
        spit(dir / "w.hess", hess.str());
        ASSERT_EQ(run(geometry + "basi=sto-3g\npath iter=3\nstop\nscf\nforc\npath\njump\n").status, 0) << out();
        ASSERT_TRUE(fs::exists(dir / "w.path")) << out();
        std::vector<std::string> records = records_of(slurp(dir / "w.path"));
        ASSERT_FALSE(records.empty());
        apply(records[0], d);
        const std::string damaged = file_of(records);
        spit(dir / "w.path", damaged);
        if (vouched) {
            const std::optional<zam::JobFileIdentity> id = zam::parse_identity(slurp(dir / "w.path.id"));
            ASSERT_TRUE(id.has_value());
            spit(dir / "w.path.id", zam::identity_text((dir / "w.path").string(), *id));
        }

        const RunResult r = run(geometry + "basi=sto-3g\npath iter=3\nscf\nforc\npath\njump\nstop\n");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1) << "killed by a signal";
        const std::string report = out();
        EXPECT_EQ(report.find("Step size is NaN"), std::string::npos);
        const std::string reason = !vouched ? std::string("it was changed after it was written")
                                   : d.kind == Damage::Kind::cut ? std::string(d.key)
                                                                 : "it holds an impossible " + std::string(d.key);
        EXPECT_NE(report.find(" Job file w.path set aside as w.path.old (" + reason + "): the path starts afresh"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("Starting Geometry Does NOT Correspond to TS"), std::string::npos) << report;
        EXPECT_EQ(slurp(dir / "w.path.old"), damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, DamagedPathFile, testing::ValuesIn(path_damage),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hessian and dipole derivatives of a frequency run ---------------------------------

// A refused file never reaches the frequency table, whose fields would show
// "********" for values beyond them.

// A row of the derivative file: ten blanks, then three fields of 20.
std::string deriv_row(const std::string& first)
{
    const auto field = [](const std::string& v) { return std::string(20 - v.size(), ' ') + v; };
    return std::string(10, ' ') + field(first) + field("0.0") + field("0.0") + "\n";
}

// The eight rows of a water's dipole derivatives after the first.
const std::string zero_rows = [] {
    std::string rows;
    for (int k = 0; k < 8; ++k)
        rows += deriv_row("0.0");
    return rows;
}();

struct FreqFileCase {
    const char* name;
    const char* hess_element; // the (1,1) element written
    std::string deriv;        // <job>.deriv, or empty for none
    bool refused;
    const char* message;
    std::string aat = {};     // <job>.aat, or empty for none
    bool on_terminal = false; // the message is repeated on standard error
};

class FrequencyFiles : public OptiRun, public testing::WithParamInterface<FreqFileCase> {};

TEST_P(FrequencyFiles, AbsurdValuesAreRefusedAndMissingIntensitiesNamed)
{
    const FreqFileCase& c = GetParam();
    const std::string geometry = "geom=zam symm=0\nO 0.0 0.0 0.1\nH 0.0 0.75 -0.5\nH 0.0 -0.75 -0.5\n\n";
    std::ostringstream hess;
    hess << "$hessian\nDimension      9\n";
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j <= i; ++j)
            hess << "  " << (i == j ? (i == 0 ? std::string(c.hess_element) : std::string("0.5")) : std::string("0.0"));
        hess << "\n";
    }
    hess << "$end\n";
    ASSERT_EQ(run(geometry + "basi=sto-3g\nstop\n").status, 0) << out();
    spit(dir / "w.hess", hess.str());
    if (!c.deriv.empty())
        spit(dir / "w.deriv", c.deriv);
    if (!c.aat.empty())
        spit(dir / "w.aat", c.aat);
    const RunResult r = run("geom\nfreq\nstop\n");
    const std::string report = out();
    if (c.refused) {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1) << "killed by a signal";
        EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    } else {
        EXPECT_EQ(r.status, 0) << report;
    }
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    if (c.on_terminal) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrequencyFiles,
    testing::Values(FreqFileCase{"hessian_element_at_integer_minimum", "-2147483648", "", true,
                                 "Non-finite or absurd element on Hessian file"},
                    FreqFileCase{"hessian_element_beyond_any_force_constant", "-1.0e30", "", true,
                                 "Non-finite or absurd element on Hessian file"},
                    FreqFileCase{"derivative_without_its_section", "0.5", "garbage\n1 2 3\n", false,
                                 "w.deriv - infrared intensities are left out", "", true},
                    FreqFileCase{"axial_tensors_without_their_section", "0.5", "", false,
                                 "w.aat - rotational strengths (VCD) are left out",
                                 "$aa tensorz\n" + zero_rows + deriv_row("0.0") + "$end\n", true},
                    FreqFileCase{"derivative_not_a_number", "0.5",
                                 "$dipole derivatives\n" + deriv_row("nan") + zero_rows + "$end\n", true, "on <deriv> file, line"},
                    FreqFileCase{"derivative_absurd", "0.5", "$dipole derivatives\n" + deriv_row("1.0e300") + zero_rows + "$end\n", true,
                                 "Non-finite or absurd value on"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
