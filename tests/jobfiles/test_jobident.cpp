// Job-file identities: what a file a later run may continue from belongs
// to, and the short reason a reader gets when it does not belong; the data
// file's checksum binding the two; basis checksums that survive a copy
// without trailing blanks; a file set aside.
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, which the checksum tests rely on. The stream closes at
    // the end of the statement, so the file is complete when the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string coord_line(const char* name, double x, double y, double z, double charge)
{
    // The name takes 8 columns and two blanks follow, then five numbers of 20 columns: the
    // position, the charge and a last value fixed at 1.0.
    return fmt::format("{:<8}  {:20.14f}{:20.14f}{:20.14f}{:20.14f}{:20.14f}\n", name, x, y, z, charge, 1.0);
}

class JobIdent : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "jobident" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("w");
        // The parameter tables outlive a single test, so they are emptied before initvals fills
        // them again. iout is set last so that neither step can undo it; 6 is also the unit the
        // tests flush before they read captured output.
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setival("iout", 6);
        // Three atoms, charge 0 and multiplicity 1: the values the tests expect to find in the
        // result of job_identity, which is given no file names and depends on the job name set
        // above.
        spit("w.coord", "$coordinates\n" + coord_line("o", 0.0, 0.0, 0.2, 8.0) + coord_line("h1", 0.0, 1.4, -0.9, 1.0) +
                            coord_line("h2", 0.0, -1.4, -0.9, 1.0) + "$end\n");
        spit("w.basis", "$nbasis      7\n$basis\nfor       o       \ns     1.0 1.0\n$end\n");
        spit("w.control", "$natoms      3\n$charge         0.0000000000\n$multiplicity      1\n$end\n");
        // The bytes need not be orbitals, since an identity is tied to the file only by its size
        // and checksum.
        spit("w.mos", std::string(64, '\1'));
    }

    void TearDown() override
    {
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(JobIdent, ReaderLearnsWhyAFileDoesNotBelong)
{
    // Made once and used twice: it is stored for w.mos, and it is the starting point for the
    // identity each case expects.
    const zam::JobFileIdentity written = zam::job_identity("test", "orbitals", "opti optc=10");
    ASSERT_EQ(written.atoms.size(), 3u);
    EXPECT_EQ(written.atoms[1].name, "h1");
    EXPECT_DOUBLE_EQ(written.atoms[1].xyz[1], 1.4);
    ASSERT_TRUE(written.basis.has_value());
    ASSERT_TRUE(written.state.has_value());
    EXPECT_EQ(*written.state, (zam::ChargeState{0.0, 1.0}));
    // w.mos has to exist by now, because the identity records its size and checksum.
    zam::write_identity("test", "w.mos", written);

    const auto read = zam::read_identity("w.mos");
    ASSERT_TRUE(read.has_value()) << slurp("w.mos.id");
    // Comparing the texts covers all recorded fields at once, including the line about the data
    // file.
    EXPECT_EQ(zam::identity_text("w.mos", *read), zam::identity_text("w.mos", written));

    struct Case {
        const char* name;
        // Applied to the identity of the reading job; the pair on disk stays the same for all
        // cases.
        std::function<void(zam::JobFileIdentity&)> change;
        unsigned compare;
        const char* reason; // empty: belongs
    };
    // With a mask of 0 the contents, the molecule and the charge state are still compared, while
    // geometry, basis and made_by count only when their bit is set. Atom names are compared by
    // kind: "H" for "h2" and "O 7" for "o" pass, but "h*" and "ow" do not. A shift of 1e-6 is
    // another geometry and one of 1e-10 is not, so the tolerance lies between them.
    const Case cases[] = {
        {"the same", [](zam::JobFileIdentity&) {}, zam::jobcmp::all, ""},
        {"atom names with other digits", [](zam::JobFileIdentity& id) { id.atoms[2].name = "H"; }, zam::jobcmp::all,
         ""},
        {"other content", [](zam::JobFileIdentity& id) { id.holds = "density"; }, 0,
         "it holds orbitals, not density"},
        {"another element", [](zam::JobFileIdentity& id) { id.atoms[0].name = "s"; }, 0,
         "it belongs to another molecule"},
        {"a ghost atom", [](zam::JobFileIdentity& id) { id.atoms[1].charge = 0.0; }, 0,
         "it belongs to another molecule"},
        {"one atom fewer", [](zam::JobFileIdentity& id) { id.atoms.pop_back(); }, 0,
         "it belongs to another molecule"},
        {"a tagged atom", [](zam::JobFileIdentity& id) { id.atoms[1].name = "h*"; }, 0,
         "it belongs to another molecule"},
        {"an atom with a label of its own", [](zam::JobFileIdentity& id) { id.atoms[0].name = "ow"; }, 0,
         "it belongs to another molecule"},
        {"the same kind in upper case with a blank", [](zam::JobFileIdentity& id) { id.atoms[0].name = "O 7"; },
         zam::jobcmp::all, ""},
        {"the cation", [](zam::JobFileIdentity& id) { id.state = zam::ChargeState{1.0, 2.0}; }, 0,
         "it belongs to another charge or multiplicity"},
        {"the triplet", [](zam::JobFileIdentity& id) { id.state->multiplicity = 3.0; }, 0,
         "it belongs to another charge or multiplicity"},
        {"no charge known now", [](zam::JobFileIdentity& id) { id.state.reset(); }, 0,
         "it belongs to another charge or multiplicity"},
        {"a moved atom, geometry compared", [](zam::JobFileIdentity& id) { id.atoms[0].xyz[2] += 1e-6; },
         zam::jobcmp::geometry, "it belongs to another geometry"},
        {"a moved atom, geometry not compared", [](zam::JobFileIdentity& id) { id.atoms[0].xyz[2] += 1e-6; },
         zam::jobcmp::basis | zam::jobcmp::made_by, ""},
        {"a move below the tolerance", [](zam::JobFileIdentity& id) { id.atoms[0].xyz[2] += 1e-10; },
         zam::jobcmp::all, ""},
        {"another basis", [](zam::JobFileIdentity& id) { id.basis->sum ^= 1; }, zam::jobcmp::basis,
         "it belongs to another basis"},
        {"no basis", [](zam::JobFileIdentity& id) { id.basis.reset(); }, zam::jobcmp::basis,
         "it belongs to another basis"},
        {"other options", [](zam::JobFileIdentity& id) { id.made_by = "opti optc=20"; }, zam::jobcmp::made_by,
         "other cards or options made it"},
        {"other options, not compared", [](zam::JobFileIdentity& id) { id.made_by = "opti optc=20"; },
         zam::jobcmp::geometry | zam::jobcmp::basis, ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that changes do not add up.
        zam::JobFileIdentity now = written;
        c.change(now);
        EXPECT_EQ(zam::job_file_mismatch("w.mos", now, c.compare), c.reason) << c.name;
    }

    // An identity made before the charge and multiplicity were recorded
    // does not vouch for them.
    {
        zam::JobFileIdentity unrecorded = written;
        // Here the record on disk lacks the state and the reader knows it, the reverse of the case
        // "no charge known now". The reason differs too: no record, not another charge.
        unrecorded.state.reset();
        zam::write_identity("test", "w.mos", unrecorded);
        const auto kept = zam::read_identity("w.mos");
        ASSERT_TRUE(kept.has_value()) << slurp("w.mos.id");
        EXPECT_FALSE(kept->state.has_value());
        EXPECT_EQ(zam::job_file_mismatch("w.mos", written, 0), "it has no record of the charge and multiplicity");
        // Puts the full identity back, so that the checks below start from a pair that belongs
        // together.
        zam::write_identity("test", "w.mos", written);
    }

    // The data file's checksum binds its identity to it.
    spit("w.mos", std::string(64, '\2'));
    // The new contents are again 64 bytes long, so only the checksum can tell them from the old
    // ones.
    EXPECT_EQ(zam::job_file_mismatch("w.mos", written, 0), "it was changed after it was written");
    EXPECT_FALSE(zam::read_identity("w.mos").has_value());
    fs::remove("w.mos.id");
    EXPECT_EQ(zam::job_file_mismatch("w.mos", written, 0), "it has no record of the job that made it");
    fs::remove("w.mos");
    // Neither the data file nor its identity exists now, and the missing data file is the reason
    // that must be reported.
    EXPECT_EQ(zam::job_file_mismatch("w.mos", written, 0), "it is missing");
}

// A job name may hold blanks: the identity still names its file.
TEST_F(JobIdent, FileWhoseNameHoldsBlanksKeepsItsIdentity)
{
    // Besides blanks the name has a semicolon, a dollar sign and a quote, which must neither split
    // the file line nor be changed in it.
    const std::string path = "a b;$x'.mos";
    spit(path, std::string(64, '\3'));
    const zam::JobFileIdentity id = zam::job_identity("test", "orbitals");
    zam::write_identity("test", path, id);
    ASSERT_TRUE(zam::read_identity(path).has_value()) << slurp(path + ".id");
    EXPECT_EQ(zam::job_file_mismatch(path, id, zam::jobcmp::all), "");
    spit(path, std::string(64, '\4'));
    EXPECT_EQ(zam::job_file_mismatch(path, id, 0), "it was changed after it was written");
    // A file line without its name, or without its size, names no file.
    for (const char* line : {"file 64 0123456789abcdef", "file  0123456789abcdef", "file x"}) {
        std::string text = zam::identity_text(path, id);
        // Swaps the file line up to its newline, which stays, so the rest of the identity remains
        // valid and only this line can cause the refusal. The text is built afresh in each round.
        text.replace(text.find("file "), text.find('\n', text.find("file ")) - text.find("file "), line);
        spit(path + ".id", text);
        EXPECT_FALSE(zam::read_identity(path).has_value()) << line;
    }
}

TEST_F(JobIdent, IdentityTextsThatAreNoneAreRefused)
{
    // The third argument has a line break, while the identity file gives each entry one line.
    const zam::JobFileIdentity id = zam::job_identity("test", "density", "line one\nline two");
    const std::string text = zam::identity_text("w.mos", id);
    const auto back = zam::parse_identity(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->made_by, "line one; line two"); // one line on file
    // Cards of several lines read back are the cards they were made from,
    // and other line breaks are other cards.
    EXPECT_EQ(zam::identity_mismatch(*back, id, zam::jobcmp::made_by), "");
    // A break is stored as "; ", so the stored form of the real cards is "line one; line two".
    // With a plain blank in its place the texts differ and must not match.
    zam::JobFileIdentity joined = id;
    joined.made_by = "line one line two";
    EXPECT_EQ(zam::identity_mismatch(*back, joined, zam::jobcmp::made_by), "other cards or options made it");
    // Cut at every line, and a garbled count: no identity.
    std::size_t at = 0;
    // Each prefix ends just behind a newline, so the text is cut between lines and never inside
    // one. The last newline is left out, because that prefix would be the complete, valid text.
    while ((at = text.find('\n', at + 1)) != std::string::npos && at + 1 < text.size())
        EXPECT_FALSE(zam::parse_identity(text.substr(0, at + 1)).has_value()) << at;
    std::string garbled = text;
    // 7 is the length of "atoms 3", the count that follows from the three atoms of w.coord.
    garbled.replace(garbled.find("atoms 3"), 7, "atoms x");
    EXPECT_FALSE(zam::parse_identity(garbled).has_value());
    EXPECT_FALSE(zam::parse_identity("").has_value());
}

TEST_F(JobIdent, BasisChecksumIgnoresTrailingBlanksOnly)
{
    // The "for" line that SetUp wrote to w.basis ends in seven blanks; the copy below has none and
    // must give the same sum.
    const auto sum = zam::text_file_sum("w.basis");
    ASSERT_TRUE(sum.has_value());
    spit("w.basis2", "$nbasis      7\n$basis\nfor       o\ns     1.0 1.0\n$end\n");
    EXPECT_EQ(zam::text_file_sum("w.basis2"), sum);
    // One digit differs, 1.1 for 1.0.
    spit("w.basis2", "$nbasis      7\n$basis\nfor       o\ns     1.0 1.1\n$end\n");
    EXPECT_NE(zam::text_file_sum("w.basis2"), sum);
    // The $end line is gone while the other lines are the same, so a file cut short does not pass
    // for the whole one.
    spit("w.basis2", "$nbasis      7\n$basis\nfor       o\ns     1.0 1.0\n");
    EXPECT_NE(zam::text_file_sum("w.basis2"), sum);
    // A file that is not there gives no sum at all, so it cannot be mistaken for an empty one.
    EXPECT_FALSE(zam::text_file_sum("w.none").has_value());
}

TEST_F(JobIdent, FileSetAsideMovesAndLosesItsIdentity)
{
    // Gives the file an identity first, otherwise its removal could not be observed.
    zam::write_identity("test", "w.mos", zam::job_identity("test", "orbitals"));
    // An older file already has the target name, and the move must replace it.
    spit("w.mos.old", "older");
    testing::internal::CaptureStdout();
    zam::set_aside("test", "w.mos", "it belongs to another basis", "the SCF starts from its default guess");
    // Output on unit 6 may still sit in its buffer and has to reach stdout before the capture
    // ends.
    zam::io::flush_unit(6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Job file w.mos set aside as w.mos.old (it belongs to another basis): the SCF starts from its default "
              "guess\n");
    EXPECT_FALSE(fs::exists("w.mos"));
    EXPECT_FALSE(fs::exists("w.mos.id"));
    // The bytes from SetUp, not "older": the file set aside last is the one kept.
    EXPECT_EQ(slurp("w.mos.old"), std::string(64, '\1'));
    // Replaced whole: no file of the write is left beside it.
    zam::replace_whole("test", "w.text", "a\nb\n");
    EXPECT_EQ(slurp("w.text"), "a\nb\n");
    // Counts names that begin with w.text, so a temporary file left beside the new one would make
    // it 2.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator("."))
        files += entry.path().filename().string().starts_with("w.text") ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// A checkpoint written through the one writer, and every pair a run can
// leave on the disk: the states a reader tells apart. Old identity files
// (no "replaces" line, a .sum beside them) still read.
TEST_F(JobIdent, WriterLeavesPairsThatTellAKillFromDamage)
{
    // The bytes go to the writer's unit first, and commit then puts the data file and its identity
    // in place together. Each call is thus one complete checkpoint of a run.
    const auto write = [](const std::string& bytes) {
        zam::JobFileWriter file("test", "w.chk");
        zam::io::write_record(file.unit(), std::as_bytes(std::span(bytes.data(), bytes.size())));
        file.commit(zam::job_identity("test", "loop state"));
    };
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::missing);
    write("first");
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::intact);
    // The first write had nothing to replace, so its identity has no such line. That also makes it
    // usable further down as an identity of the older form.
    EXPECT_EQ(slurp("w.chk.id").find("replaces"), std::string::npos);
    // Both halves of each checkpoint are kept, so that the states below can be put together from
    // old and new halves.
    const std::string first = slurp("w.chk");
    const std::string first_id = slurp("w.chk.id");
    // Only the presence of this file matters: the next commit has to delete it.
    spit("w.chk.sum", "w.chk 17 0123456789abcdef\n");
    write("second");
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::intact);
    EXPECT_FALSE(fs::exists("w.chk.sum")) << "an earlier version's checksum file stays";
    const std::string second = slurp("w.chk");
    const std::string second_id = slurp("w.chk.id");
    // The newline in front makes sure the match is at the start of a line. The line records the
    // size of the file that was replaced, which is how its bytes are recognized later.
    EXPECT_NE(second_id.find("\nreplaces " + std::to_string(first.size()) + " "), std::string::npos) << second_id;
    EXPECT_TRUE(zam::read_identity("w.chk").has_value());
    EXPECT_EQ(zam::job_file_mismatch("w.chk", zam::job_identity("test", "loop state"), zam::jobcmp::all), "");

    // Killed between the renames: the old bytes under the new identity.
    spit("w.chk", first);
    // The bytes do not match the checksum of the second identity but do match what it says it
    // replaced, so this is an interrupted replacement and not damage.
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::unfinished);
    EXPECT_EQ(zam::job_file_mismatch("w.chk", zam::job_identity("test", "loop state"), 0),
              "a run was killed while it replaced it");
    // Although the state is explained, the identity describes other bytes and must not be handed
    // out for these.
    EXPECT_FALSE(zam::read_identity("w.chk").has_value());
    zam::refuse_damaged_job_file("test", "w.chk", "delete it"); // not damage: returns

    // Any other bytes are damage, and so is an identity that does not read.
    std::string flipped = second;
    // Flips one bit in the middle and keeps the length. The result matches neither the new
    // checksum nor the replaced one, so nothing explains it.
    flipped[flipped.size() / 2] ^= 0x10;
    spit("w.chk", flipped);
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::changed);
    EXPECT_EQ(zam::job_file_bytes_mismatch("w.chk"), "it was changed after it was written");
    // Runs in a child process because the call ends the program, unlike the same call on an
    // unfinished pair above.
    EXPECT_EXIT(zam::refuse_damaged_job_file("test", "w.chk", "delete it"), testing::ExitedWithCode(zam::fatal_exit_status),
                "w.chk is damaged: its contents do not match the checksum written with it: delete it");
    spit("w.chk", second);
    // The data bytes are the right ones again, but the identity stops before its "holds" line and
    // cannot be parsed. An identity that exists and does not read counts as changed, not as
    // no_record.
    spit("w.chk.id", second_id.substr(0, second_id.find("\nholds")));
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::changed);

    // An identity of an earlier version: no "replaces" line.
    spit("w.chk", first);
    spit("w.chk.id", first_id);
    // The first identity goes with the first bytes, so the pair is complete even without a
    // "replaces" line.
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::intact);
    fs::remove("w.chk.id");
    // Only a missing identity file gives this state; the data file is still there and untouched.
    EXPECT_EQ(zam::job_file_bytes("w.chk"), zam::JobFileBytes::no_record);
    EXPECT_EQ(zam::job_file_bytes_mismatch("w.chk"), "it has no record of the job that made it");

    // All three names exist or may exist at this point, and removal has to cope with the identity
    // already being gone.
    spit("w.chk.sum", "left");
    zam::remove_job_file("w.chk");
    for (const char* name : {"w.chk", "w.chk.id", "w.chk.sum"})
        EXPECT_FALSE(fs::exists(name)) << name;
}

// A file whose identity does not vouch for it, in each state a run can
// leave it in: the reason the report gives is the one the bytes have, a run
// killed between the two renames included, and the file is taken as given
// when the deck names it or set aside when the run came upon it.
TEST_F(JobIdent, UnvouchedFileIsTakenOrSetAsideForWhatItsBytesAre)
{
    const auto write = [](const std::string& bytes) {
        zam::JobFileWriter file("test", "w.chk");
        zam::io::write_record(file.unit(), std::as_bytes(std::span(bytes.data(), bytes.size())));
        file.commit(zam::job_identity("test", "loop state"));
    };
    struct Case {
        const char* name;
        // Brings w.chk and its identity into the state under test, starting from an empty set of
        // names.
        std::function<void()> leave;
        const char* reason; // empty: vouched
    };
    // The lambdas hold write by reference, so the table must not outlive it. "missing" expects no
    // reason: without a file there is nothing to distrust, and the answer is the same as for an
    // intact pair.
    const std::vector<Case> cases{
        {"intact", [&] { write("first"); }, ""},
        {"missing", [] {}, ""},
        {"without identity", [&] { write("first"); fs::remove("w.chk.id"); }, "it has no record of the job that made it"},
        {"changed", [&] { write("first"); spit("w.chk", "other bytes"); }, "it was changed after it was written"},
        {"killed between the renames",
         [&] {
             // Two full writes followed by the first bytes put back: the new identity beside the
             // old data, as a kill between the two renames leaves them.
             write("first");
             const std::string first = slurp("w.chk");
             write("second");
             spit("w.chk", first);
         },
         "a run was killed while it replaced it"},
    };
    for (const Case& c : cases) {
        // A loop checkpoint the run comes upon; the Hessian the deck names.
        for (const zam::ReuseKind kind : {zam::ReuseKind::hessian_loop, zam::ReuseKind::hessian}) {
            // The kind alone decides what happens to a file that is not vouched for: hessian_loop
            // is set aside, hessian is used with a warning.
            const bool found = kind == zam::ReuseKind::hessian_loop;
            SCOPED_TRACE(std::string(c.name) + (found ? ", found" : ", named"));
            // w.chk.old is cleared as well; left from the case before, it would satisfy the check
            // that the file was moved even if nothing had been.
            for (const char* name : {"w.chk", "w.chk.id", "w.chk.old"})
                fs::remove(name);
            c.leave();
            // Noted before the call, so that the vouched cases can show that the call neither
            // creates nor removes the file.
            const bool there = fs::exists("w.chk");
            testing::internal::CaptureStdout();
            const zam::Unvouched got = zam::unvouched_job_file("test", "w.chk", kind, "the loop starts afresh");
            zam::io::flush_unit(6);
            const std::string report = testing::internal::GetCapturedStdout();
            // Nothing may be printed for a vouched file, so an ordinary run stays silent here.
            if (std::string(c.reason).empty()) {
                EXPECT_EQ(got, zam::Unvouched::vouched);
                EXPECT_EQ(report, "");
                EXPECT_EQ(fs::exists("w.chk"), there);
                continue;
            }
            // Both reports end in the same words, the reason and then the consequence the caller
            // passed in; only their openings differ.
            const std::string why = "(" + std::string(c.reason) + "): the loop starts afresh\n";
            if (found) {
                EXPECT_EQ(got, zam::Unvouched::set_aside);
                EXPECT_EQ(report, " Job file w.chk set aside as w.chk.old " + why);
                EXPECT_FALSE(fs::exists("w.chk"));
                EXPECT_TRUE(fs::exists("w.chk.old"));
            } else {
                // The file stays under its name because the deck asked for it, and the warning is
                // the only trace of the doubt.
                EXPECT_EQ(got, zam::Unvouched::taken);
                EXPECT_EQ(report, " **WARNING** Job file w.chk taken as given " + why);
                EXPECT_TRUE(fs::exists("w.chk"));
            }
        }
    }
}

// A writer given up before its commit (a fatal error while it fills the
// file) leaves the old pair as it was and no new name beside it.
TEST_F(JobIdent, WriterNotCommittedLeavesTheOldPair)
{
    {
        // The inner block ends the writer's life before the files are read. This commit makes the
        // pair that the second writer must not disturb.
        zam::JobFileWriter file("test", "w.chk");
        zam::io::write_record(file.unit(), std::as_bytes(std::span("old", 3)));
        file.commit(zam::job_identity("test", "loop state"));
    }
    const std::string data = slurp("w.chk");
    const std::string id = slurp("w.chk.id");
    {
        // This writer is destroyed at the end of the block without commit, and its destructor has
        // to discard what was written.
        zam::JobFileWriter file("test", "w.chk");
        zam::io::write_record(file.unit(), std::as_bytes(std::span("new bytes", 9)));
    }
    EXPECT_EQ(slurp("w.chk"), data);
    EXPECT_EQ(slurp("w.chk.id"), id);
    // New data is written under a name with ".zamnew." in it until commit. Such a name still in
    // the directory would mean that the abandoned write was not cleaned up.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".zamnew."), std::string::npos) << entry.path();
}

} // namespace
