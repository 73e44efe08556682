// The guess card reader rdguescard (see guess_card.hpp). Owns the option
// area of the last card.
#include "scf/guess_card.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/jobframe.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/guesskeys.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/orbfiles.hpp"
#include "jobfiles/reuse.hpp"
#include "scf/orbital_turn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "GUESS module";
constexpr int control_unit = 1;

constexpr std::array<std::string_view, guess_noptions> option_words{
    "gues", "swap", "swab", "mix ", "angl", "uhfs", "file", "prin", "swa1", "swa2", "swa3", "swb1", "swb2", "swb3"};
constexpr std::array<int, guess_noptions> option_types{21, 2, 2, 2, 11, 0, 21, 1, 2, 2, 2, 2, 2, 2};

// Options by their place in the word list (0-based).
enum Option : std::size_t { gues, swap, swab, mix, angl, uhfs, file, prin, swa1, swa2, swa3, swb1, swb2, swb3 };

// What the orbital file of the last run holds when a guess reads it: the
// orbitals of a semi-empirical method after a semi run, else orbitals in a
// basis.
std::string_view orbitals_wanted()
{
    std::string wavefunc;
    if (io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old)) {
        int flag = 1;
        fdcntrl(control_unit, 9, "$wavefunc", flag);
        if (flag == 0) {
            std::int64_t nchar = 0;
            double unused = 0.0;
            rdcntrl(control_unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
        }
        io::close_unit(control_unit);
    }
    return wavefunc.starts_with("Semiemp") ? "semi-empirical orbitals" : "orbitals";
}

// Orbitals of the molecule in another orientation whose centres the fit
// carries onto these are turned with it, stem.mob too, with one report line
// each; false, nothing changed, when they cannot be (a shell without an
// evaluator, a file that does not read as orbitals of that basis).
bool turn_job_orbitals(const std::string& stem, const std::string& basis, const JobFileFrame& frame,
                       std::string_view reason)
{
    if (!turn_orbital_files(label, stem, basis, frame.rotation))
        return false;
    for (const char* ext : {".mos", ".mob"})
        if (io::file_exists(stem + ext))
            io::write_line(igetival("iout"),
                           fmt::format(" Job file {}{} turned into this orientation ({}): {}", stem, ext, reason,
                                       std::string_view(ext) == ".mos" ? "the SCF starts from it"
                                                                       : "the beta orbitals start from it"));
    return true;
}

// A guess without a card reads the last run's orbitals only when they
// belong to this job; others are set aside, and the default guess runs.
bool job_orbitals_continue()
{
    const std::string stem = jobfile("");
    if (!io::file_exists(stem + ".mos"))
        return false;
    // Orbitals the run merely finds are a start only with an identity.
    if (unvouched_job_file(label, stem + ".mos", ReuseKind::orbitals, "the SCF starts from its default guess") ==
        Unvouched::set_aside) {
        set_aside_orbitals(label, stem, "the alpha orbitals beside it were set aside",
                           "the SCF starts from its default guess");
        return false;
    }
    unvouched_job_file(label, stem + ".mob", ReuseKind::orbitals, "the beta orbitals start from the alpha ones");
    const JobFileFrame frame = job_file_frame(stem + ".mos");
    const std::string basis2 = jobfile(".basis2");
    const OrbitalVerdict verdict =
        orbital_files_verdict(stem, orbitals_wanted(), basis2, frame.other, frame.turnable);
    if (!verdict.reason.empty() && !verdict.file.ends_with(".mob")) {
        set_aside_orbitals(label, stem, verdict.reason, "the SCF starts from its default guess");
        return false;
    }
    if (!verdict.reason.empty())
        set_aside(label, verdict.file, verdict.reason, "the beta orbitals start from the alpha ones");
    if (verdict.turn && !turn_job_orbitals(stem, basis2, frame, verdict.turn_reason)) {
        set_aside_orbitals(label, stem, verdict.turn_reason, "the SCF starts from its default guess");
        return false;
    }
    return true;
}

// gues=read takes the orbitals it names or none: a file that does not
// belong ends the run before anything is written. Orbitals of these atoms
// in this basis made for another charge or multiplicity belong: starting an
// ion from the neutral molecule's orbitals is what the card is for, and the
// report says so.
// Orbitals without an identity that names them are the deck's to vouch
// for: read as they are.
void check_read_orbitals(const std::string& stem, const std::string& orbital_basis)
{
    if (!io::file_exists(stem + ".mos"))
        return;
    const std::string_view holds = orbitals_wanted();
    for (const char* ext : {".mos", ".mob"}) {
        const std::string file = stem + ext;
        if (!io::file_exists(file) ||
            unvouched_job_file(label, file, ReuseKind::named_orbitals, "the guess reads it as it is") ==
                Unvouched::taken)
            continue;
        if (const std::string why = orbitals_mismatch(file, holds, orbital_basis, true); !why.empty())
            refuse_job_file(label, file, why, "delete " + file + " or start from another guess (gues=core, gues=huckel)");
        const std::optional<JobFileIdentity> kept = read_identity(file);
        const std::optional<ChargeState> now = control_charge_state();
        if (kept && kept->state && now && *kept->state != *now)
            io::write_line(igetival("iout"),
                           fmt::format(" Orbitals of {} made for charge {:g} and multiplicity {:g} start the SCF of "
                                       "charge {:g} and multiplicity {:g}",
                                       file, kept->state->charge, kept->state->multiplicity, now->charge,
                                       now->multiplicity));
    }
}

// Orbital numbers go to I4 fields of the guess lines; a first number of 0
// (or none) stands for the default pair. The mixing angle is in degrees.
constexpr std::string_view orbital_range = "the orbital numbers must lie in 1 to 9999 (0 first: the default pair)";
constexpr std::array<OptionRule, 10> guess_rules{{
    {"swap", 0, 9999, false, {}, orbital_range},
    {"swab", 0, 9999, false, {}, orbital_range},
    {"mix", 0, 9999, false, {}, orbital_range},
    {"swa1", 0, 9999, false, {}, orbital_range},
    {"swa2", 0, 9999, false, {}, orbital_range},
    {"swa3", 0, 9999, false, {}, orbital_range},
    {"swb1", 0, 9999, false, {}, orbital_range},
    {"swb2", 0, 9999, false, {}, orbital_range},
    {"swb3", 0, 9999, false, {}, orbital_range},
    {"angl", -360, 360, false, {}, "the mixing angle must lie in -360 to 360 degrees"},
}};

} // namespace

GuessCard& guess_card()
{
    static GuessCard area;
    return area;
}

std::string compact_kind(std::string_view text)
{
    std::string kind;
    for (char c : text)
        if (c != ' ')
            kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kind;
}

bool known_guess_kind(std::string_view kind)
{
    // "defa..." that is not "default" still names the Hueckel guess.
    static constexpr std::array<std::string_view, 10> words{"read", "atom", "core", "use", "defa",
                                                            "pm3",  "am1",  "mndo", "mindo", "huck"};
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return kind.starts_with(w); });
}

void rdguescard(int input_unit, bool card_present)
{
    int has_basis = 0;
    tstival("ncf", has_basis);
    if (has_basis == 0 || igetival("ncf") < 1)
        fatalerr(1, label, "No Basis Set has been Defined - Check your Input", 0, 0);

    GuessCard& card = guess_card();
    card.ival.fill(0);
    card.rval.fill(0.0);
    for (std::string& text : card.cval)
        text.assign(char_param_length, ' ');
    card.found.fill(0);

    if (card_present) {
        readop1(input_unit, guess_noptions, option_words, option_types, card.ival, card.rval, card.cval, card.found,
                {}, guess_rules);
    } else {
        card.found[gues] = 1;
        if (job_orbitals_continue())
            card.cval[gues].replace(0, 4, "read");
    }

    const std::string& typed = card.cval[gues];
    card.kind = card.found[gues] == 1 && !typed.empty() && typed[0] != ' ' ? stripped(typed) : "default";
    // A kind that names no guess would leave the SCF without the start it
    // was asked for; refuse it before anything is written.
    if (!known_guess_kind(compact_kind(card.kind)))
        fatalerr_remedy(1, label, "Unknown Guess Option - Check your Input", 0, 0,
                        option_remedy("gues", "gues", card.kind,
                                      "one of huckel, pm3, am1, mndo, mindo, atom, core, read or use"));
    setchval("guess", card.kind);

    const double angle = card.found[angl] == 1 ? card.rval[3 * angl] : 30.0;
    const std::int64_t print_level = card.found[prin] == 1 ? card.ival[3 * prin] : 1;

    // A pair given without its first orbital stands for the default pair.
    for (Option option : {swap, swab, mix})
        if (card.found[option] == 1 && card.ival[3 * option] == 0)
            card.ival[3 * option] = -1;

    for (Option option : {swa1, swa2, swa3, swb1, swb2, swb3}) {
        const std::int64_t i = card.ival[3 * option];
        const std::int64_t j = card.ival[3 * option + 1];
        if (card.found[option] == 1 && !(i < j && j > 0))
            fatalerr_remedy(1, label, "Orbitals Wrong for Swap - Check your Input", i, j,
                            option_remedy("gues", option_words[option], fmt::format("{},{}", i, j),
                                          "two orbital numbers i,j with i below j"));
    }

    bool read = compact_kind(card.kind).starts_with("read");
    const bool use = compact_kind(card.kind).starts_with("use");
    std::string orbital_stem = jobfile("");
    if (card.found[file] == 1) {
        const std::string stem = stripped(card.cval[file]);
        orbital_stem = stem;
        setchval("mosfname", stem);
        if (read)
            check_read_orbitals(stem, stem + ".basis");
        copyfile(stem + ".basis", jobfile(".basis2"));
    } else {
        if (read && card_present)
            check_read_orbitals(jobfile(""), jobfile(".basis2"));
        // gues=use takes the orbitals as they are, in the current basis.
        if (use)
            check_read_orbitals(jobfile(""), jobfile(".basis"));
        setchval("mosfname", stripped(jobnam().name));
    }
    // The card's orbitals are laid on these centres unturned, as those the
    // last run leaves: of another frame, they are no start (what else
    // differs the reading above has refused).
    ReuseVerdict frame_verdict;
    if (card_present && (read || use) && io::file_exists(orbital_stem + ".mos")) {
        const std::string mos = orbital_stem + ".mos";
        const std::string basis =
            card.found[file] == 1 ? orbital_stem + ".basis" : jobfile(use ? ".basis" : ".basis2");
        ReuseRecord record = file_record(mos);
        const JobFileFrame frame = job_file_frame(mos);
        record.other_frame = frame.other;
        record.turnable = frame.turnable;
        frame_verdict = reuse_verdict(ReuseKind::named_orbitals, record,
                                      ReuseRecord{.id = job_identity(label, std::string(orbitals_wanted()), {}, basis)});
        // Another job's files are left as they are: its orbitals are not
        // turned in place.
        if (frame_verdict.action == ReuseAction::turn && orbital_stem == jobfile("") &&
            turn_job_orbitals(orbital_stem, basis, frame, frame_verdict.reason))
            frame_verdict = ReuseVerdict{};
    }
    if (frame_verdict.field == ReuseField::frame) {
        const std::string_view reason = frame_verdict.reason;
        constexpr std::string_view consequence = "the SCF starts from its default guess";
        if (orbital_stem == jobfile(""))
            set_aside_orbitals(label, orbital_stem, reason, consequence);
        else
            // Another job's files are left where they are.
            io::write_line(igetival("iout"), fmt::format(" Orbitals of {}.mos not read ({}): {}", orbital_stem,
                                                         reason, consequence));
        card.kind = "default";
        setchval("guess", card.kind);
        read = false;
    }

    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + jobfile(".control"), 0, 0);
    wrcntrl(control_unit, 6, "$print", cntrl::integer, print_level, 0.0, {});
    std::string kind = card.kind;
    WrGUESS(control_unit, kind, card.found[uhfs] == 1 ? 1 : 0, card.ival, angle);
    io::close_unit(control_unit);

    if (read && !io::file_exists(jobfile(".basis2")))
        copyfile(jobfile(".basis"), jobfile(".basis2"));
}

} // namespace zam
