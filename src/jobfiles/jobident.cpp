// Identities of the job files a later run may continue from (jobident.hpp).
#include "jobfiles/jobident.hpp"

#include "jobfiles/reuse.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/renewal.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace zam {

namespace {

// Builds, stores and checks the text record kept beside a data file, which ties the file's exact
// bytes to the molecule, charge state and basis it was made for. When writing, job_identity
// gathers these from the job's own files, identity_text_of lays them out as lines, and
// replace_whole puts them on disk, either for write_identity or inside JobFileWriter::commit. When
// reading, kept_identity parses the record, and read_identity and job_file_bytes hold its checksum
// against one taken afresh. The functions share no state in memory, only the files, so the order
// in which data and record reach the disk carries the meaning. Comparing two identities is left to
// the functions of reuse.hpp.
constexpr std::string_view first_line = "zam job file identity";

std::string base_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// A name as one word of the identity file.
std::string one_word(std::string name)
{
    // An empty name would leave its line one word short and parse_identity would read the charge
    // as the name; "-" holds the place and is turned back into an empty name there.
    if (name.empty())
        return "-";
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// The checksum is padded with zeros to 16 digits because parse_sum accepts no other length: size
// 120 and sum 255 give "120 00000000000000ff".
std::string sum_text(const std::optional<JobFileSum>& s)
{
    return s ? fmt::format("{} {:016x}", s->size, s->sum) : std::string("none");
}

// Reads what sum_text writes. "none", a negative size, a checksum that is not 16 digits long and
// capital hex digits all give nullopt, so a cut line is never taken for a shorter number.
std::optional<JobFileSum> parse_sum(std::istringstream& words)
{
    std::int64_t size = -1;
    std::string hex;
    if (!(words >> size >> hex) || size < 0 || hex.size() != 16)
        return std::nullopt;
    JobFileSum s;
    s.size = size;
    for (char c : hex) {
        const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        // Sixteen digits of four bits fill the 64 bits exactly, so nothing is shifted out. After
        // "1" then "f" the value is 1 * 16 + 15 = 31.
        s.sum = s.sum * 16 + std::uint64_t(digit);
    }
    return s;
}

// An empty file comes back as an empty string, not as nullopt; parse_identity then turns it down
// for lack of its first line.
std::optional<std::string> read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

} // namespace

// The cards that made a file as one line of its identity: a line break
// would end the field early, so each ends with "; " instead.
std::string identity_line(std::string_view made_by)
{
    // "a\r\nb\n" becomes "a; b;": the carriage return is dropped, each line break turns into "; ",
    // and the blank after the last one is trimmed. job_file_bytes relies on this form when it
    // compares the line with unrecorded_origin.
    std::string line;
    for (const char c : made_by) {
        if (c == '\r')
            continue;
        if (c == '\n')
            line += "; ";
        else
            line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Takes the lines between "$coordinates" and "$end". Without the closing "$end" the result is
// nullopt, so a file cut short is not mistaken for a smaller molecule; a complete section with no
// centres gives an empty list instead.
std::optional<std::vector<JobFileAtom>> coord_file_atoms()
{
    const std::string path = jobfile(".coord");
    if (!io::file_exists(path))
        return std::nullopt;
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, path, io::Status::Old))
        return std::nullopt;
    std::vector<JobFileAtom> atoms;
    bool complete = false;
    try {
        std::string line;
        bool started = false;
        while (!complete && io::read_line(unit, line)) {
            if (!started) {
                started = line.starts_with("$coordinates");
                continue;
            }
            if (line.starts_with("$end")) {
                complete = true;
            } else if (!line.starts_with("$")) {
                // The format spans 8 + 2 + 5 * 20 = 110 columns, so a line whose trailing blanks
                // were dropped is filled up to the full width before it is read.
                line.resize(110, ' ');
                const auto fields = io::read_formatted(line, "(A8,2X,5F20.14)");
                // A line that does not fit the format ends the loop with complete still false,
                // which makes the whole file count as unreadable.
                if (!fields)
                    break;
                std::string name((*fields)[0].as_text());
                // For a name of blanks only, find_first_not_of gives npos; the min limits it to
                // the length, so the whole name is erased. On the empty string the next line
                // computes npos + 1 = 0, which is a valid position.
                name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
                name.erase(name.find_last_not_of(' ') + 1);
                JobFileAtom atom;
                atom.name = name;
                for (std::size_t k = 0; k < 3; ++k)
                    atom.xyz[k] = (*fields)[k + 1].as_real();
                // Field 0 is the name, 1 to 3 are the coordinates and 4 is the charge; the fifth
                // number of the line is not kept.
                atom.charge = (*fields)[4].as_real();
                atoms.push_back(std::move(atom));
            }
        }
        io::close_unit(unit);
    } catch (const io::IoError&) {
        io::close_unit(unit);
        return std::nullopt;
    }
    if (!complete)
        return std::nullopt;
    return atoms;
}

// Line ends of either style and a missing final line break make no difference, since each line is
// trimmed of blanks, tabs and carriage returns and given one '\n'. The size in the result
// therefore counts the trimmed text and can differ from the size on disk, so it must not be
// compared with a job_file_sum.
std::optional<JobFileSum> text_file_sum(const std::string& path)
{
    if (!io::file_exists(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The lines without their trailing blanks, each ended by '\n', byte by
    // byte.
    Checksum h;
    std::int64_t length = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t end = line.find_last_not_of(" \t\r");
        // A line of blanks only has no last character to keep and becomes empty, but still counts
        // as one '\n'.
        line.erase(end == std::string::npos ? 0 : end + 1);
        line += '\n';
        for (unsigned char c : line)
            h.add(c);
        length += std::int64_t(line.size());
    }
    if (in.bad())
        return std::nullopt;
    return JobFileSum{length, h.close(length)};
}

// Covers the raw bytes, trailing blanks included, unlike text_file_sum.
std::optional<JobFileSum> job_file_sum(const std::string& path)
{
    JobFileSum s;
    if (!io::file_exists(path) || !file_checksum(path, s.sum, s.size))
        return std::nullopt;
    return s;
}

JobFileIdentity job_identity(std::string_view label, std::string holds, std::string made_by,
                             const std::string& basis_path)
{
    JobFileIdentity id;
    id.holds = std::move(holds);
    id.made_by = std::move(made_by);
    // Without a readable coordinate file the identity names no atoms and is written with "atoms
    // 0"; this is not an error here.
    id.atoms = coord_file_atoms().value_or(std::vector<JobFileAtom>{});
    id.state = control_charge_state();
    const std::string basis = basis_path.empty() ? jobfile(".basis") : basis_path;
    if (io::file_exists(basis)) {
        id.basis = text_file_sum(basis);
        // A basis file that exists but cannot be read must not pass on as an empty sum, because
        // the identity would then say "basis none", which stands for an absent file.
        if (!id.basis)
            fatalerr(1, label, "Unable to read the basis file " + basis, 0, 0);
    }
    return id;
}

std::string identity_path(const std::string& path)
{
    return path + ".id";
}

namespace {

// The sum is handed in, not taken from path, because commit writes the identity while the new data
// still lies under its temporary name. The order of the lines is fixed: parse_identity reads them
// one after another and gives up at the first that is out of place. id.holds goes out as it stands
// and so has to be a single line.
std::string identity_text_of(const std::string& path, const std::optional<JobFileSum>& sum, const JobFileIdentity& id)
{
    std::string text(first_line);
    text += '\n';
    text += fmt::format("file {} {}\n", base_name(path), sum_text(sum));
    text += fmt::format("holds {}\n", id.holds);
    text += fmt::format("atoms {}\n", id.atoms.size());
    // Seventeen significant digits bring a double back to exactly the same value when read, so
    // writing an identity does not shift the geometry.
    for (const JobFileAtom& a : id.atoms)
        text += fmt::format("{} {:.17g} {:.17g} {:.17g} {:.17g}\n", one_word(a.name), a.charge,
                            a.xyz[0], a.xyz[1], a.xyz[2]);
    if (id.state)
        text += fmt::format("charge {:.17g} {:.17g}\n", id.state->charge, id.state->multiplicity);
    text += fmt::format("basis {}\n", sum_text(id.basis));
    text += fmt::format("made {}\n", identity_line(id.made_by));
    return text;
}

// The bytes an identity vouches for and, when a JobFileWriter wrote it over
// an older file, the bytes of that file.
struct KeptIdentity {
    JobFileIdentity id;
    JobFileSum written;
    std::optional<JobFileSum> replaced;
};

constexpr std::string_view replaces_word = "replaces ";

// The identity file of `path` as it reads; nullopt when it is missing or
// does not read as one.
std::optional<KeptIdentity> kept_identity(const std::string& path)
{
    const std::optional<std::string> text = read_text_file(identity_path(path));
    if (!text)
        return std::nullopt;
    std::string file_line;
    std::optional<JobFileIdentity> id = parse_identity(*text, &file_line);
    if (!id)
        return std::nullopt;
    // The name is not compared: a file restored or saved under another job
    // name keeps its identity; its bytes are what must agree. The size and
    // checksum are the line's last two words (a job name may hold blanks).
    const auto word_before = [&](std::size_t at) -> std::size_t {
        // The blank before the last word that ends at or before `at`.
        const std::size_t last = file_line.find_last_not_of(' ', at);
        return last == std::string::npos ? last : file_line.find_last_of(' ', last);
    };
    // For "job.hess 120 00000000000000ff" the blank before the checksum is at 12 and the one
    // before the size at 8, so parse_sum gets " 120 00000000000000ff". The test below wants
    // something in front of the size: a line with no name is turned down.
    const std::size_t sum_start = word_before(std::string::npos);
    const std::size_t size_start = sum_start == std::string::npos ? sum_start : word_before(sum_start);
    if (size_start == std::string::npos || file_line.find_first_not_of(' ') >= size_start)
        return std::nullopt;
    std::istringstream words(file_line.substr(size_start));
    const std::optional<JobFileSum> written = parse_sum(words);
    if (!written)
        return std::nullopt;
    KeptIdentity kept{std::move(*id), *written, std::nullopt};
    // The last line, after "made", written by a JobFileWriter only.
    std::string_view rest(*text);
    if (rest.ends_with('\n'))
        rest.remove_suffix(1);
    const std::size_t last = rest.rfind('\n');
    // Finds the start of the line before the last one. The "replaces" line counts only directly
    // after a "made" line, so the same word inside the free text of "made" is not taken for it. If
    // its numbers do not parse, replaced stays empty and the identity is still used.
    const std::size_t before = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                           : rest.rfind('\n', last - 1);
    if (before != std::string_view::npos && rest.substr(before + 1).starts_with("made") &&
        rest.substr(last + 1).starts_with(replaces_word)) {
        std::istringstream replaced(std::string(rest.substr(last + 1 + replaces_word.size())));
        kept.replaced = parse_sum(replaced);
    }
    return kept;
}

} // namespace

std::string identity_text(const std::string& path, const JobFileIdentity& id)
{
    return identity_text_of(path, job_file_sum(path), id);
}

// Reads strictly line by line and gives nullopt at the first line that does not fit. Lines after
// "made" are ignored, which lets kept_identity pick up the "replaces" line on its own.
std::optional<JobFileIdentity> parse_identity(const std::string& text, std::string* file_line)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != first_line)
        return std::nullopt;
    JobFileIdentity id;
    if (!std::getline(lines, line) || !line.starts_with("file "))
        return std::nullopt;
    if (file_line)
        *file_line = line.substr(5);
    if (!std::getline(lines, line) || !line.starts_with("holds "))
        return std::nullopt;
    id.holds = line.substr(6);
    if (!std::getline(lines, line) || !line.starts_with("atoms "))
        return std::nullopt;
    std::int64_t natoms = -1;
    {
        std::istringstream words(line.substr(6));
        // The upper bound turns down an absurd count from a garbled line at once, before any atom
        // is read.
        if (!(words >> natoms) || natoms < 0 || natoms > 10'000'000)
            return std::nullopt;
    }
    for (std::int64_t k = 0; k < natoms; ++k) {
        if (!std::getline(lines, line))
            return std::nullopt;
        std::istringstream words(line);
        JobFileAtom a;
        if (!(words >> a.name >> a.charge >> a.xyz[0] >> a.xyz[1] >> a.xyz[2]))
            return std::nullopt;
        if (a.name == "-")
            a.name.clear();
        id.atoms.push_back(std::move(a));
    }
    if (!std::getline(lines, line))
        return std::nullopt;
    // The charge line is optional. When it is absent, the line already read must be the basis
    // line, so the next one is fetched only after a charge line was taken.
    if (line.starts_with("charge ")) {
        std::istringstream words(line.substr(7));
        ChargeState state;
        if (!(words >> state.charge >> state.multiplicity))
            return std::nullopt;
        id.state = state;
        if (!std::getline(lines, line))
            return std::nullopt;
    }
    if (!line.starts_with("basis "))
        return std::nullopt;
    if (line != "basis none") {
        std::istringstream words(line.substr(6));
        id.basis = parse_sum(words);
        if (!id.basis)
            return std::nullopt;
    }
    // The word is tested without the blank after it, so an identity with nothing recorded after
    // "made" reads as an empty text.
    if (!std::getline(lines, line) || !line.starts_with("made"))
        return std::nullopt;
    id.made_by = line.size() > 5 ? line.substr(5) : std::string();
    return id;
}

// The checksum is taken from the data file as it lies on disk at this moment, so that file has to
// be complete and closed first. If it cannot be read, the line says "none", which kept_identity
// does not accept later.
void write_identity(std::string_view label, const std::string& path, const JobFileIdentity& id)
{
    replace_whole(label, identity_path(path), identity_text(path, id));
}

// Gives an identity only when the bytes agree exactly. A file made by unrecorded_origin passes
// here too and its geometry can be used, although job_file_bytes reports it as no_record.
std::optional<JobFileIdentity> read_identity(const std::string& path)
{
    const std::optional<JobFileSum> now = job_file_sum(path);
    if (!now)
        return std::nullopt;
    std::optional<KeptIdentity> kept = kept_identity(path);
    if (!kept || kept->written != *now)
        return std::nullopt;
    return std::move(kept->id);
}

// The order of the tests decides the verdict: an identity left without its data file is missing,
// and a data file without an identity is no_record. Once both exist, failing to read either of
// them counts as changed.
JobFileBytes job_file_bytes(const std::string& path)
{
    if (!io::file_exists(path))
        return JobFileBytes::missing;
    if (!io::file_exists(identity_path(path)))
        return JobFileBytes::no_record;
    const std::optional<JobFileSum> now = job_file_sum(path);
    const std::optional<KeptIdentity> kept = kept_identity(path);
    if (!now || !kept)
        return JobFileBytes::changed;
    if (kept->written == *now)
        return identity_line(kept->id.made_by) == unrecorded_origin ? JobFileBytes::no_record : JobFileBytes::intact;
    // An empty replaced compares unequal to any sum, so an identity without a "replaces" line
    // cannot lead to unfinished.
    if (kept->replaced == *now)
        return JobFileBytes::unfinished;
    return JobFileBytes::changed;
}

std::string job_file_bytes_mismatch(const std::string& path)
{
    return job_file_bytes_reason(job_file_bytes(path));
}

// Returns quietly for every state but changed, including missing, no_record and unfinished; those
// are left to the caller.
void refuse_damaged_job_file(std::string_view label, const std::string& path, std::string_view advice)
{
    if (job_file_bytes(path) != JobFileBytes::changed)
        return;
    const std::optional<KeptIdentity> kept = kept_identity(path);
    const std::optional<JobFileSum> now = job_file_sum(path);
    const std::string tail = advice.empty() ? std::string() : ": " + std::string(advice);
    // The sizes, when they differ, say whether the file was cut or grew.
    if (kept && now && kept->written.size != now->size)
        fatalerr(1, label, path + " is damaged: its size and contents do not match the checksum written with it" + tail,
                 now->size, kept->written.size);
    fatalerr(1, label, path + " is damaged: its contents do not match the checksum written with it" + tail, 0, 0);
}

std::string identity_mismatch(const JobFileIdentity& kept, const JobFileIdentity& now, unsigned compare)
{
    return identity_difference(kept, now, compare).reason;
}

std::string job_file_mismatch(const std::string& path, const JobFileIdentity& now, unsigned compare)
{
    return record_difference(file_record(path), now, compare).reason;
}

// The text is written line by line and the unit ends each line, so a final '\n' adds no empty
// line: "a\nb\n" writes "a" from 0 to 1 and "b" from 2 to 3, then stops at 4. Until the unit is
// closed, the old file stays in place.
void replace_whole(std::string_view label, const std::string& path, std::string_view data)
{
    // A Renew unit writes beside the file and renames on close; a run that
    // dies first leaves the old file. Its trip to the disk waits for the
    // pass's sync: an identity that lags behind its data file names another
    // checksum and is refused, never believed.
    const int unit = io::free_unit(41);
    try {
        io::open_unit(unit, path, io::Status::Renew);
        std::size_t at = 0;
        while (at < data.size()) {
            const std::size_t end = std::min(data.find('\n', at), data.size());
            io::write_line(unit, data.substr(at, end - at));
            at = end + 1;
        }
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        try {
            io::close_unit(unit, true);
        } catch (const io::IoError&) {
            // The new file goes anyway; the old one stays.
        }
        fatalerr(1, label, "Unable to write " + path + ": " + error.what(), 0, 0);
    }
}

JobFileWriter::JobFileWriter(std::string_view label, std::string path, io::Form form, io::Access access,
                             std::int64_t recl)
    : label_(label), path_(std::move(path))
{
    const int unit = io::free_unit(40);
    try {
        io::open_unit(unit, path_, io::Status::Renew, form, access, recl);
    } catch (const io::IoError& error) {
        fatalerr(1, label_, "Unable to write " + path_ + ": " + error.what(), 0, 0);
    }
    // Set only once the unit is open; the destructor takes a negative value to mean that there is
    // nothing to close.
    unit_ = unit;
}

// Reaching this with the unit still open means commit was not called, so the new file is discarded
// and the old pair is kept.
JobFileWriter::~JobFileWriter()
{
    if (unit_ < 0)
        return;
    try {
        io::close_unit(unit_, true);
    } catch (const io::IoError&) {
        // The new file goes anyway; the old one stays.
    }
}

void JobFileWriter::commit(const JobFileIdentity& id)
{
    // The unit is taken out of the object first, so the destructor does not close it a second
    // time, whichever way commit ends.
    const int unit = std::exchange(unit_, -1);
    const auto give_up = [&](const std::string& why) {
        try {
            io::close_unit(unit, true);
        } catch (const io::IoError&) {
            // The new file goes anyway; the old one stays.
        }
        fatalerr(1, label_, "Unable to write " + path_ + ": " + why, 0, 0);
    };
    std::optional<JobFileSum> written;
    try {
        // The checksum is read back from the temporary file while the unit is still open, so
        // buffered data must be flushed first or the sum would describe a shorter file.
        io::flush_unit(unit);
        written = job_file_sum(io::renewal_path(unit));
    } catch (const io::IoError& error) {
        give_up(error.what());
    }
    if (!written)
        give_up("the new file cannot be read back for its checksum");
    // The identity goes first and names the old bytes too: a run that dies
    // before the second rename leaves a pair the next run knows for what it
    // is, never one it takes for damage.
    std::string text = identity_text_of(path_, written, id);
    // When the old bytes equal the new ones no "replaces" line is needed, since the file matches
    // the identity before and after the rename.
    if (const std::optional<JobFileSum> old = job_file_sum(path_); old && *old != *written)
        text += std::string(replaces_word) + sum_text(old) + "\n";
    replace_whole(label_, identity_path(path_), text);
    try {
        // This close renames the new data over the old. Until it happens, job_file_bytes finds the
        // old bytes under the new identity and, thanks to the "replaces" line, answers unfinished.
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label_, "Unable to write " + path_ + ": " + error.what(), 0, 0);
    }
    // The checksum file an earlier version kept beside it says nothing now.
    ::unlink((path_ + ".sum").c_str());
}

void remove_job_file(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    remove_identity(path);
    std::filesystem::remove(path + ".sum", ignored);
}

// The data file is moved before its identity is removed. In the other order, a run that ended in
// between would leave the file under its own name without an identity, and it would look like one
// put there by hand.
void set_aside(std::string_view label, const std::string& path, std::string_view reason,
               std::string_view consequence)
{
    const std::string old = path + ".old";
    std::error_code error;
    std::filesystem::rename(path, old, error);
    if (error)
        fatalerr_remedy(1, label, "Unable to set aside " + path + ": " + error.message(), 0, 0,
                        "delete " + path + " and run again");
    remove_identity(path);
    std::filesystem::remove(path + ".sum", error);
    io::write_line(igetival("iout"), fmt::format(" Job file {} set aside as {} ({}): {}", path, old, reason,
                                                 consequence));
}

void refuse_job_file(std::string_view label, const std::string& path, std::string_view reason,
                     std::string_view remedy)
{
    fatalerr_remedy(1, label, path + " does not belong to this job: " + std::string(reason), 0, 0, remedy);
}

// Failure is ignored, and an identity that does not exist is no error, so this can be called
// whether or not there is one.
void remove_identity(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(identity_path(path), ignored);
}

// The extension must match exactly, with its dot: ".mos" is found, "mos" and ".basis2" are not. A
// new kind of file that is given an identity has to be added to the list, and the array size with
// it.
bool carries_identity(std::string_view extension)
{
    // The files written through a JobFileWriter or given write_identity.
    constexpr std::array<std::string_view, 9> with_identity{".mos",  ".mob",  ".hess",   ".hesschk", ".polchk",
                                                           ".path", ".ffchk", ".ffchk1", ".qmmm"};
    return std::find(with_identity.begin(), with_identity.end(), extension) != with_identity.end();
}

} // namespace zam
