// The one rule for what a run does with a job file it finds: for each kind
// of file and each field in which its record can differ from this run's,
// the decision and the reason the report line names. The table is read
// across a kind: one letter per case, in the order of `cases`.
#include "jobfiles/reuse.hpp"

#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using zam::JobFileBytes;
using zam::ReuseAction;
using zam::ReuseField;
using zam::ReuseKind;
using zam::ReuseRecord;

zam::JobFileIdentity water(std::string holds)
{
    zam::JobFileIdentity id;
    id.holds = std::move(holds);
    id.atoms = {{"o", 8.0, {0.0, 0.0, 0.2}}, {"h1", 1.0, {0.0, 1.4, -0.9}}, {"h2", 1.0, {0.0, -1.4, -0.9}}};
    id.state = zam::ChargeState{0.0, 1.0};
    id.basis = zam::JobFileSum{120, 0x1234};
    id.made_by = "numh\nhess";
    return id;
}

// What an optimizer's checkpoint keeps of a point of a scan that has moved
// on from its start, the deck asking for the same.
zam::OptimizationRecord optimization()
{
    zam::OptimizationRecord o;
    o.state = zam::ChargeState{0.0, 1.0};
    o.start = {0.0, 0.0, 0.2, 0.0, 1.4, -0.9, 0.0, -1.4, -0.9};
    o.reached = {0.0, 0.0, 0.1, 0.0, 1.5, -0.8, 0.0, -1.5, -0.8};
    o.scan_point = "point 1 of 3";
    o.loop_cards = "scf\nforc";
    o.surface_cards = "geom\nbasis";
    o.setup = "opti coord=cart\n";
    return o;
}

// How a file's record differs from this run's, and the reason a verdict
// names when that difference decides; `checkpoint`, when it is another, the
// line the optimizer's checkpoint names.
struct Case {
    const char* name;
    std::function<void(ReuseRecord&)> change;
    ReuseField field;
    const char* reason;
    const char* checkpoint = nullptr;
};

void unvouched(ReuseRecord& r, JobFileBytes bytes)
{
    r.bytes = bytes;
    r.id.reset();
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"same", [](ReuseRecord&) {}, ReuseField::none, ""},
        {"no identity file",
         [](ReuseRecord& r) { unvouched(r, JobFileBytes::no_record); }, ReuseField::bytes,
         "it has no record of the job that made it"},
        {"taken as given and turned",
         [](ReuseRecord& r) {
             r.bytes = JobFileBytes::no_record;
             r.id->made_by = std::string(zam::unrecorded_origin);
             r.id->state = zam::ChargeState{1.0, 2.0};
         },
         ReuseField::bytes, "it has no record of the job that made it"},
        {"killed between the renames", [](ReuseRecord& r) { unvouched(r, JobFileBytes::unfinished); },
         ReuseField::bytes, "a run was killed while it replaced it"},
        {"changed after it was written", [](ReuseRecord& r) { unvouched(r, JobFileBytes::changed); },
         ReuseField::bytes, "it was changed after it was written"},
        {"missing", [](ReuseRecord& r) { unvouched(r, JobFileBytes::missing); }, ReuseField::bytes,
         "it is missing"},
        {"other content", [](ReuseRecord& r) { r.id->holds = "density"; }, ReuseField::holds,
         "it holds density, not orbitals", "another basis"},
        {"another molecule",
         [](ReuseRecord& r) {
             r.id->atoms[0].name = "n";
             r.id->atoms[0].charge = 7.0;
         },
         ReuseField::molecule, "it belongs to another molecule", "another molecule, charge or multiplicity"},
        {"another charge state", [](ReuseRecord& r) { r.id->state = zam::ChargeState{1.0, 2.0}; },
         ReuseField::charge_state, "it belongs to another charge or multiplicity", "another basis"},
        {"no charge state recorded", [](ReuseRecord& r) { r.id->state.reset(); }, ReuseField::charge_state,
         "it has no record of the charge and multiplicity", "another basis"},
        {"another geometry", [](ReuseRecord& r) { r.id->atoms[1].xyz[0] += 0.1; }, ReuseField::geometry,
         "it belongs to another geometry"},
        {"another frame", [](ReuseRecord& r) { r.other_frame = true; }, ReuseField::frame,
         "it was made in another orientation of the molecule"},
        {"another frame, every centre fitted",
         [](ReuseRecord& r) {
             r.other_frame = true;
             r.turnable = true;
         },
         ReuseField::frame, "it was made in another orientation of the molecule"},
        {"another basis", [](ReuseRecord& r) { r.id->basis->sum ^= 1; }, ReuseField::basis,
         "it belongs to another basis", "another basis"},
        {"no basis named", [](ReuseRecord& r) { r.id->basis.reset(); }, ReuseField::basis,
         "it belongs to another basis", "another basis"},
        {"other cards", [](ReuseRecord& r) { r.id->made_by = "numh fdst=0.01\nhess"; }, ReuseField::cards,
         "other cards or options made it"},
        {"this run's, moved since",
         [](ReuseRecord& r) {
             r.this_run = true;
             r.id->atoms[1].xyz[0] += 0.1;
         },
         ReuseField::geometry, "it belongs to another geometry"},
        {"this run's", [](ReuseRecord& r) { r.this_run = true; }, ReuseField::none, ""},
        // What only the optimizer's checkpoint keeps.
        {"another scan point", [](ReuseRecord& r) { r.optimization->scan_point = "point 2 of 3"; },
         ReuseField::cards, "another optimization: point 2 of 3"},
        {"outside the scan", [](ReuseRecord& r) { r.optimization->scan_point.clear(); }, ReuseField::cards,
         "an optimization outside the scan"},
        {"started where it stopped",
         [](ReuseRecord& r) {
             r.optimization->start = r.optimization->reached;
             // The deck takes <job>.coord as it stands: the checkpoint's
             // last geometry, whose variables run past the centres.
             r.optimization->reached = optimization().start;
             r.optimization->reached.push_back(2.5);
         },
         ReuseField::none, ""},
        {"another start geometry", [](ReuseRecord& r) { r.optimization->start = r.optimization->reached; },
         ReuseField::geometry, "another start geometry"},
        {"a transition-state search", [](ReuseRecord& r) { r.optimization->ts = true; }, ReuseField::cards,
         "a transition-state search, not a minimum search"},
        {"ran at another charge state", [](ReuseRecord& r) { r.optimization->state = zam::ChargeState{1.0, 2.0}; },
         ReuseField::charge_state, "another molecule, charge or multiplicity"},
        {"another method", [](ReuseRecord& r) { r.optimization->loop_cards = "scf\nmp2\nforc"; },
         ReuseField::cards, "another method: the cards of the opti loop differ"},
        {"another surface", [](ReuseRecord& r) { r.optimization->surface_cards = "geom\nbasis\nfield"; },
         ReuseField::cards, "another surface: the cards before the opti loop differ"},
        {"another set-up", [](ReuseRecord& r) { r.optimization->setup = "opti coord=zmat\n"; }, ReuseField::cards,
         "another set-up: the options or sections of the opti card differ"},
    };
    return all;
}

// T take (nothing differs); t take, the differing field named (a file the
// deck vouches for, one left to its reader); U turn from the positions its
// identity records; u turn from a frame the record does not know (the
// caller's fit); S set aside; R remove; F refuse. The five that differ name
// the case's field.
// `holds`: what the file of the kind holds, and this run wants.
struct Row {
    ReuseKind kind;
    const char* name;
    std::string_view cells;
    const char* holds = "orbitals";
};

// Columns: same, no identity file, taken as given and turned, killed,
// changed, missing, content, molecule, charge state, no charge state,
// geometry, frame, frame fitted to every centre, basis, no basis, cards,
// this run's moved, this run's;
// then the optimizer's own: scan point, outside the scan, started where it
// stopped, start geometry, transition-state search, charge state it ran
// at, method, surface, set-up.
constexpr std::array<Row, 15> rows{{
    {ReuseKind::orbitals, "orbitals", "TSSSSSSSSSTSuSSTTT" "TTTTTTTTT"},
    {ReuseKind::named_orbitals, "named orbitals", "TtttttFFTFTSuFFTTT" "TTTTTTTTT"},
    {ReuseKind::semi_orbitals, "semi-empirical orbitals", "TSSSSStSSSTSSTTTTT" "TTTTTTTTT", "semi-empirical orbitals"},
    {ReuseKind::analysed_orbitals, "analysed orbitals", "TtttttFFFFFTTFFTTT" "TTTTTTTTT"},
    {ReuseKind::hessian, "hessian", "TtttttTSSSSTTTTTTT" "TTTTTTTTT"},
    {ReuseKind::frequency_hessian, "frequency hessian", "TtttttTFFFFTTTTTTT" "TTTTTTTTT"},
    {ReuseKind::hessian_frame, "hessian frame", "UuUuutUtttUUUUUUUU" "UUUUUUUUU"},
    {ReuseKind::gradient, "gradient", "RRRRRTRRRRRRRRRRTT" "RRRRRRRRR"},
    {ReuseKind::hessian_loop, "numerical hessian checkpoint", "TSSSSSSSSSTTTSSSTT" "TTTTTTTTT"},
    {ReuseKind::field_loop, "finite-field checkpoint", "TSSSFSSSSSTTTSSSTT" "TTTTTTTTT"},
    {ReuseKind::path, "reaction path", "TSSSSSSSSSSTTSSSST" "TTTTTTTTT"},
    {ReuseKind::forcefield_setup, "force-field set-up", "TFFFFFFFFFTTTTTFTT" "TTTTTTTTT"},
    {ReuseKind::qmmm_state, "QM/MM cycle state", "TSSSFTTTTTTTTTTTTT" "TTTTTTTTT", "QM/MM cycle state"},
    {ReuseKind::molecule_files, "earlier molecule's files", "TRTRRTTRTTTTTTTTTT" "TTTTTTTTT"},
    {ReuseKind::optimizer_checkpoint, "optimizer checkpoint", "TSSSSSSSSSTTTSSTTT" "SSTSSSSSS", "optimizer checkpoint"},
}};

// A letter of the table for what the verdict did.
char letter(const zam::ReuseVerdict& v)
{
    switch (v.action) {
    case ReuseAction::take:
        return v.field == ReuseField::none ? 'T' : 't';
    case ReuseAction::turn:
        return v.from.empty() ? 'u' : 'U';
    case ReuseAction::set_aside:
        return 'S';
    case ReuseAction::remove:
        return 'R';
    case ReuseAction::refuse:
        return 'F';
    }
    return '?';
}

TEST(ReuseVerdict, EachKindOfFileAgainstEachField)
{
    for (const Row& row : rows) {
        ASSERT_EQ(row.cells.size(), cases().size()) << row.name;
        const ReuseRecord run{.id = water(row.holds), .optimization = optimization()};
        for (std::size_t c = 0; c < cases().size(); ++c) {
            const Case& k = cases()[c];
            ReuseRecord file{.id = water(row.holds), .optimization = optimization()};
            k.change(file);
            const zam::ReuseVerdict v = zam::reuse_verdict(row.kind, file, run);
            const char want = row.cells[c];
            EXPECT_EQ(letter(v), want) << row.name << ", " << k.name << ": " << v.reason;
            if (want == 'T' || want == 'U') {
                EXPECT_EQ(v.field, ReuseField::none) << row.name << ", " << k.name;
                EXPECT_EQ(v.reason, "") << row.name << ", " << k.name;
                continue;
            }
            // What the line names.
            ReuseField field = k.field;
            std::string reason = k.reason;
            if (row.kind == ReuseKind::gradient) {
                field = ReuseField::origin;
                reason = "it is an earlier run's";
            } else if (row.kind == ReuseKind::molecule_files && field == ReuseField::bytes) {
                reason = "its coordinate file does not read";
            } else if (row.kind == ReuseKind::optimizer_checkpoint && k.checkpoint) {
                reason = k.checkpoint;
            } else if ((row.kind == ReuseKind::orbitals || row.kind == ReuseKind::named_orbitals) &&
                       std::string_view(k.name) == "no basis named") {
                reason = "it names no basis";
            } else if (field == ReuseField::holds) {
                reason = std::string("it holds density, not ") + row.holds;
            }
            EXPECT_EQ(v.field, field) << row.name << ", " << k.name << " (" << zam::reuse_field_name(v.field)
                                      << ")";
            EXPECT_EQ(v.reason, reason) << row.name << ", " << k.name;
        }
    }
}

// Orbitals of another frame are turned only in the basis asked for: in
// another one the basis decides as for orbitals of this frame, and a fit
// that leaves a centre off its partner sets them aside whatever the basis.
TEST(ReuseVerdict, OrbitalsOfAnotherFrameAreTurnedOnlyInTheirBasis)
{
    const ReuseRecord run{.id = water("orbitals")};
    for (const ReuseKind kind : {ReuseKind::orbitals, ReuseKind::named_orbitals}) {
        ReuseRecord file{.id = water("orbitals"), .other_frame = true, .turnable = true};
        file.id->basis->sum ^= 1;
        const zam::ReuseVerdict other_basis = zam::reuse_verdict(kind, file, run);
        EXPECT_EQ(other_basis.action, kind == ReuseKind::orbitals ? ReuseAction::set_aside : ReuseAction::refuse);
        EXPECT_EQ(other_basis.field, ReuseField::basis);
        EXPECT_EQ(other_basis.reason, "it belongs to another basis");
        file.turnable = false;
        const zam::ReuseVerdict loose = zam::reuse_verdict(kind, file, run);
        EXPECT_EQ(loose.action, ReuseAction::set_aside);
        EXPECT_EQ(loose.field, ReuseField::frame);
        // Another charge state decides before the frame for the SCF's own
        // start; the deck's orbitals are a start of any.
        file = ReuseRecord{.id = water("orbitals"), .other_frame = true, .turnable = true};
        file.id->state = zam::ChargeState{1.0, 2.0};
        const zam::ReuseVerdict ion = zam::reuse_verdict(kind, file, run);
        EXPECT_EQ(ion.action, kind == ReuseKind::orbitals ? ReuseAction::set_aside : ReuseAction::turn);
        EXPECT_EQ(ion.field, kind == ReuseKind::orbitals ? ReuseField::charge_state : ReuseField::frame);
    }
}

// Semi-empirical orbitals where this run has no molecule on record (no
// <job>.coord) are compared with nothing and taken; the orbital kinds of
// an ab initio SCF find no molecule of theirs in such a run.
TEST(ReuseVerdict, SemiEmpiricalOrbitalsOfARunWithoutMolecule)
{
    ReuseRecord run{.id = water("semi-empirical orbitals")};
    run.id->atoms.clear();
    ReuseRecord file{.id = water("semi-empirical orbitals")};
    file.id->state = zam::ChargeState{1.0, 2.0};
    const zam::ReuseVerdict semi = zam::reuse_verdict(ReuseKind::semi_orbitals, file, run);
    EXPECT_EQ(semi.action, ReuseAction::take) << semi.reason;
    EXPECT_EQ(semi.field, ReuseField::none);
    run.id->holds = file.id->holds = "orbitals";
    const zam::ReuseVerdict scf = zam::reuse_verdict(ReuseKind::orbitals, file, run);
    EXPECT_EQ(scf.action, ReuseAction::set_aside);
    EXPECT_EQ(scf.field, ReuseField::molecule);
}

// The optimizer's checkpoint names the first of its differences in the
// order its continuation is judged: the scan point and the start geometry
// before the search and the basis, the cards last. Each line is taken back
// in turn.
TEST(ReuseVerdict, OptimizerCheckpointNamesItsDifferencesInItsOwnOrder)
{
    const ReuseRecord run{.id = water("optimizer checkpoint"), .optimization = optimization()};
    ReuseRecord file = run;
    zam::OptimizationRecord& o = *file.optimization;
    o.state = zam::ChargeState{-1.0, 2.0};
    o.scan_point = "point 2 of 3";
    o.start = o.reached;
    o.ts = true;
    file.id->basis->sum ^= 1;
    o.loop_cards = "scf\nmp2\nforc";
    o.surface_cards = "geom";
    o.setup = "opti coord=zmat\n";
    const zam::OptimizationRecord& want = *run.optimization;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"another molecule, charge or multiplicity", [&] { o.state = want.state; }},
        {"another optimization: point 2 of 3", [&] { o.scan_point = want.scan_point; }},
        {"another start geometry", [&] { o.start = want.start; }},
        {"a transition-state search, not a minimum search", [&] { o.ts = want.ts; }},
        {"another basis", [&] { file.id->basis = run.id->basis; }},
        {"another method: the cards of the opti loop differ", [&] { o.loop_cards = want.loop_cards; }},
        {"another surface: the cards before the opti loop differ", [&] { o.surface_cards = want.surface_cards; }},
        {"another set-up: the options or sections of the opti card differ", [&] { o.setup = want.setup; }},
    };
    for (const auto& [reason, take_back] : steps) {
        const zam::ReuseVerdict v = zam::reuse_verdict(ReuseKind::optimizer_checkpoint, file, run);
        EXPECT_EQ(v.action, ReuseAction::set_aside) << reason;
        EXPECT_EQ(v.reason, reason);
        take_back();
    }
    EXPECT_EQ(zam::reuse_verdict(ReuseKind::optimizer_checkpoint, file, run).action, ReuseAction::take);
    // The deck asks for a transition-state search the checkpoint is not.
    ReuseRecord ts_run = run;
    ts_run.optimization->ts = true;
    EXPECT_EQ(zam::reuse_verdict(ReuseKind::optimizer_checkpoint, file, ts_run).reason,
              "a minimum search, not a transition-state search");
}

// A Hessian whose identity names this molecule is turned from where its
// identity says it lies, centre by centre; the positions now do not enter.
TEST(ReuseVerdict, TurnStartsFromTheRecordedPositions)
{
    ReuseRecord file{.id = water("computed Hessian")};
    for (zam::JobFileAtom& atom : file.id->atoms)
        atom.xyz = {atom.xyz[2], atom.xyz[0], atom.xyz[1]};
    const ReuseRecord run{.id = water("force-field Hessian")};
    const zam::ReuseVerdict v = zam::reuse_verdict(ReuseKind::hessian_frame, file, run);
    ASSERT_EQ(v.action, ReuseAction::turn);
    const std::vector<double> want{0.2, 0.0, 0.0, -0.9, 0.0, 1.4, -0.9, 0.0, -1.4};
    EXPECT_EQ(v.from, want);
}

// The cards compare as the identity file keeps them, one line: the
// same cards written with other line ends or trailing blanks are the same.
TEST(ReuseVerdict, CardsCompareAsOneLine)
{
    ReuseRecord file{.id = water("loop state")};
    file.id->made_by = "numh; hess";
    ReuseRecord run{.id = water("loop state")};
    run.id->made_by = "numh\r\nhess  ";
    EXPECT_EQ(zam::reuse_verdict(ReuseKind::hessian_loop, file, run).action, ReuseAction::take);
    EXPECT_EQ(zam::identity_line(run.id->made_by), "numh; hess");
}

// On disk: the record a file gives and what a reader of each kind does
// with bytes its identity does not vouch for. The report line and the file
// left behind are the table's decision, carried out.
class ReuseOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(root ? root : "/tmp") / "reuse" / info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        zam::setjobnam("w");
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setival("iout", 6);
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_cwd_);
        if (!HasFailure())
            std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_, old_cwd_;
};

TEST_F(ReuseOnDisk, UnvouchedBytesAreTakenOrSetAsideByKind)
{
    const auto write = [] {
        zam::JobFileWriter file("test", "w.chk", zam::io::Form::Formatted);
        zam::io::write_line(file.unit(), "state");
        file.commit(zam::job_identity("test", "loop state"));
    };
    write();
    const ReuseRecord intact = zam::file_record("w.chk");
    EXPECT_EQ(intact.bytes, JobFileBytes::intact);
    ASSERT_TRUE(intact.id.has_value());
    EXPECT_EQ(intact.id->holds, "loop state");

    struct Case {
        ReuseKind kind;
        zam::Unvouched outcome;
    };
    for (const Case& c : {Case{ReuseKind::hessian_loop, zam::Unvouched::set_aside},
                          Case{ReuseKind::field_loop, zam::Unvouched::set_aside},
                          Case{ReuseKind::qmmm_state, zam::Unvouched::set_aside},
                          Case{ReuseKind::orbitals, zam::Unvouched::set_aside},
                          Case{ReuseKind::named_orbitals, zam::Unvouched::taken},
                          Case{ReuseKind::hessian, zam::Unvouched::taken},
                          Case{ReuseKind::analysed_orbitals, zam::Unvouched::taken},
                          Case{ReuseKind::frequency_hessian, zam::Unvouched::taken}}) {
        std::filesystem::remove("w.chk.old");
        write();
        std::filesystem::remove("w.chk.id");
        const ReuseRecord bare = zam::file_record("w.chk");
        EXPECT_EQ(bare.bytes, JobFileBytes::no_record);
        EXPECT_FALSE(bare.id.has_value());
        testing::internal::CaptureStdout();
        const zam::Unvouched got = zam::unvouched_job_file("test", "w.chk", c.kind, "it is read as it is");
        zam::io::flush_unit(6);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.outcome) << report;
        const std::string why = "(it has no record of the job that made it): it is read as it is\n";
        if (c.outcome == zam::Unvouched::set_aside) {
            EXPECT_EQ(report, " Job file w.chk set aside as w.chk.old " + why);
            EXPECT_TRUE(std::filesystem::exists("w.chk.old"));
            EXPECT_FALSE(std::filesystem::exists("w.chk"));
        } else {
            EXPECT_EQ(report, " **WARNING** Job file w.chk taken as given " + why);
            EXPECT_TRUE(std::filesystem::exists("w.chk"));
        }
    }
    // Intact bytes are the identity's to judge.
    write();
    EXPECT_EQ(zam::unvouched_job_file("test", "w.chk", ReuseKind::hessian_loop, "afresh"), zam::Unvouched::vouched);
}

} // namespace
