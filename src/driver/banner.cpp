// Banner and deck echo (see banner.hpp). Holds no state.
#include "driver/banner.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "driver/cmdline.hpp"
#include "driver/jobsetup.hpp"
#include "driver/linecopy.hpp"
#include "driver/sysserv.hpp"
#include "driver/param_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace zam {

namespace {

// The label takes 14 columns, so a full piece of 58 ends at column 72, the width of the banner's
// rule. A change to the label or to this number must keep that sum.
constexpr std::size_t type_piece = 58;
constexpr std::string_view type_label = " Type       : ";
const std::string rule72(72, '=');


using driver_text::param_text;

// ---- ELF header ------------------------------------------------------------

struct ElfReader {
    const std::vector<unsigned char>& bytes;
    bool little;

    // Comparing with the space left after the offset, rather than adding offset and count, keeps a
    // huge offset from a damaged header from wrapping round and passing the test.
    bool has(std::uint64_t offset, std::uint64_t count) const
    {
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }
    // There is no range check here: the caller makes sure with has() or a size test first. The
    // bytes are taken from the least significant up, so 3e 00 in a little-endian file and 00 3e in
    // a big-endian one both give 62. A count above 8 would shift past the width of the result.
    std::uint64_t get(std::uint64_t offset, int count) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t byte = bytes[offset + static_cast<std::uint64_t>(little ? i : count - 1 - i)];
            value |= byte << (8 * i);
        }
        return value;
    }
};

// A number not in the table is shown in decimal, so the description keeps its form for any
// machine.
std::string machine_name(std::uint64_t machine)
{
    switch (machine) {
    case 3:
        return "Intel 80386";
    case 8:
        return "MIPS";
    case 20:
        return "PowerPC";
    case 21:
        return "64-bit PowerPC";
    case 22:
        return "IBM S/390";
    case 40:
        return "ARM";
    case 62:
        return "x86-64";
    case 183:
        return "ARM aarch64";
    case 243:
        return "UCB RISC-V";
    default:
        return "machine " + std::to_string(machine);
    }
}

std::string abi_name(unsigned abi)
{
    switch (abi) {
    case 0:
        return "SYSV";
    case 3:
        return "GNU/Linux";
    default:
        return "ABI " + std::to_string(abi);
    }
}

// Program header types that tell how the file is linked.
constexpr std::uint64_t pt_dynamic = 2;
constexpr std::uint64_t pt_interp = 3;

} // namespace

std::optional<std::string> describe_program_file(const std::string& path)
{
    // The headers sit at the start of the file; 64 KiB hold them for any
    // program this build produces.
    constexpr std::size_t head_bytes = 65536;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<unsigned char> bytes(head_bytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the count of bytes
    // actually read decides, not the stream's state. After the resize, bytes.size() is the true
    // limit for every later check.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // The 32-bit header is 52 bytes long, which covers every fixed offset read below for that
    // class; the 64-bit class needs 64 and is tested once the class is known.
    if (bytes.size() < 52 || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return std::nullopt;
    const unsigned elf_class = bytes[4];
    const unsigned data = bytes[5];
    if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2))
        return std::nullopt;
    const bool wide = elf_class == 2;
    const ElfReader elf{bytes, data == 1};
    if (wide && !elf.has(0, 64))
        return std::nullopt;

    // Type and machine lie at the same offsets in both classes. The fields after them shift
    // because addresses and file offsets are 8 bytes wide instead of 4, hence the paired offsets
    // below.
    const std::uint64_t type = elf.get(16, 2);
    const std::uint64_t machine = elf.get(18, 2);
    const std::uint64_t phoff = wide ? elf.get(32, 8) : elf.get(28, 4);
    const std::uint64_t phentsize = elf.get(wide ? 54 : 42, 2);
    const std::uint64_t phnum = elf.get(wide ? 56 : 44, 2);

    bool interpreter = false;
    bool dynamic = false;
    // The kind is the first 4 bytes of an entry in both classes, so nothing else of it is read. An
    // entry size below 4 skips the walk, and an entry beyond the bytes loaded ends it with the
    // flags found so far.
    for (std::uint64_t k = 0; k < phnum && phentsize >= 4; ++k) {
        const std::uint64_t entry = phoff + k * phentsize;
        if (!elf.has(entry, 4))
            break;
        const std::uint64_t kind = elf.get(entry, 4);
        interpreter = interpreter || kind == pt_interp;
        dynamic = dynamic || kind == pt_dynamic;
    }

    std::string kind;
    switch (type) {
    case 1:
        kind = "relocatable";
        break;
    case 2:
        kind = "executable";
        break;
    case 3:
        // Position-independent programs and shared libraries carry the same type number; a request
        // for an interpreter is what tells them apart here.
        kind = interpreter ? "pie executable" : "shared object";
        break;
    case 4:
        kind = "core file";
        break;
    default:
        kind = "file of type " + std::to_string(type);
        break;
    }
    std::string text = std::string("ELF ") + (wide ? "64-bit " : "32-bit ") + (data == 1 ? "LSB " : "MSB ") + kind +
                       ", " + machine_name(machine) + ", version " + std::to_string(bytes[6]) + " (" +
                       abi_name(bytes[7]) + ")";
    if (type == 2 || type == 3)
        text += dynamic || interpreter ? ", dynamically linked" : ", statically linked";
    return text;
}

std::string running_program_file()
{
    // The mapping that holds this function's code is the program file.
    const auto here = reinterpret_cast<std::uintptr_t>(&running_program_file);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        const char* text = line.data();
        const char* end = text + line.size();
        // A line of the map begins with "low-high" in hexadecimal without a prefix. The high
        // address is the first one past the mapping, so it is excluded in the test below.
        auto [dash, low_error] = std::from_chars(text, end, low, 16);
        if (low_error != std::errc() || dash == end || *dash != '-')
            continue;
        auto [after, high_error] = std::from_chars(dash + 1, end, high, 16);
        if (high_error != std::errc() || here < low || here >= high)
            continue;
        // The path is the sixth field and may hold blanks of its own.
        std::size_t at = 0;
        // Each turn goes to the start of a field and then to the blank after it, so five turns
        // pass the range, permissions, offset, device and inode. Once the line runs out, npos is
        // carried through to the test after the loop.
        for (int field = 0; field < 5 && at != std::string::npos; ++field) {
            at = line.find_first_not_of(' ', at);
            at = at == std::string::npos ? at : line.find(' ', at);
        }
        if (at == std::string::npos)
            break;
        at = line.find_first_not_of(' ', at);
        // A mapping without a file has no path, or a name in brackets. Mappings do not overlap, so
        // no later line can match and the search goes on to the link below.
        if (at == std::string::npos || line[at] != '/')
            break;
        std::string path = line.substr(at);
        constexpr std::string_view deleted = " (deleted)";
        // Linux adds this mark when the file was unlinked while running. Without it the path can
        // still be opened if a new file has taken the old one's place.
        if (path.ends_with(deleted))
            path.erase(path.size() - deleted.size());
        return path;
    }
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : exe.string();
}

std::optional<std::string> program_file_type()
{
    // The program name may be a bare command found on the search path; the
    // running file itself is always at hand.
    if (auto description = describe_program_file(running_program_file()))
        return description;
    return describe_program_file(param_text("progname"));
}

// Text is cut only when a character arrives at a full piece, so exactly 58 characters stay on one
// line. For "ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), dynamically linked" the 59th
// character finds the last comma at the 56th: the first line ends there, and " d" starts the next
// piece. A full piece without a comma is cut at 58, and empty text gives no lines.
std::vector<std::string> type_lines(std::string_view description)
{
    const std::size_t colon = description.rfind(':');
    const std::string_view text = colon == std::string_view::npos ? description : description.substr(colon + 1);
    std::vector<std::string> lines;
    const auto emit = [&](std::string_view piece) {
        const std::string prefix = lines.empty() ? std::string(type_label) : std::string(type_label.size(), ' ');
        lines.push_back(trimmed(prefix + std::string(piece)));
    };
    std::string piece;
    for (const char c : text) {
        if (piece.size() == type_piece) {
            const std::size_t comma = piece.rfind(',');
            if (comma == std::string::npos) {
                emit(piece);
                piece.clear();
            } else {
                emit(std::string_view(piece).substr(0, comma + 1));
                piece.erase(0, comma + 1);
            }
        }
        piece += c;
    }
    if (!piece.empty())
        emit(piece);
    return lines;
}

// In "ELF 64-bit LSB ..." the match is at index 6, so the characters at 4 and 5 give 64. Two
// digits that do not parse also give 0.
std::int32_t word_size(std::string_view description)
{
    std::size_t at = description.find("-bit");
    if (at == std::string_view::npos)
        at = description.find("-BIT");
    if (at == std::string_view::npos || at < 2)
        return 0;
    const auto digits = io::parse_int(description.substr(at - 2, 2));
    return digits ? static_cast<std::int32_t>(*digits) : 0;
}

// nbits is published on every call, as 0 when no description could be had, so a later reader finds
// it defined.
void exeinfo(int unit)
{
    std::int32_t nbits = 0;
    if (const auto description = program_file_type()) {
        for (const std::string& line : type_lines(*description))
            io::write_line(unit, line);
        nbits = word_size(*description);
    }
    io::writef(unit, "(' Intsize    : ',I2)", 2);
    setival("nbits", nbits);
}

namespace {

void banner_on(int unit, std::string_view running_on, const std::string& date, const std::string& system)
{
    io::write_line(unit, rule72);
    io::write_line(unit, " " + std::string(running_on) + param_text("hostname"));
    io::write_line(unit, " Date       : " + date.substr(0, 24));
    // The 14 columns of the label and at most 56 of text stay within the rule's 72.
    if (!system.empty())
        io::write_line(unit, trimmed(" System     : " + system.substr(0, 56)));
    io::write_line(unit, " Executable : " + param_text("progname"));
    exeinfo(unit);
    verprint(unit);
    io::write_line(unit, rule72);
}

void notice(int unit)
{
    io::write_line(unit, "");
    io::write_line(unit, " ZAM comes with no warranty of any kind. Check every result for");
    io::write_line(unit, " plausibility before relying on it.");
}

void large_file_box(int unit)
{
    // Each row is stored in two halves that must join to the 70 columns of the star lines, 54 + 16
    // in the first row, or the right edge of the box breaks.
    static constexpr std::array<std::array<std::string_view, 2>, 8> lines{{
        {"*  WARNING: This program takes advantage of Large-File", " Handling and  *"},
        {"*  is capable of writing files of size in excess of 2 GB.", "  Multiple  *"},
        {"*  file capability  (formerly in the MP2 energy routines)", "  has been  *"},
        {"*  removed. If your operating system is out of date and", " is limited   *"},
        {"*  to files no bigger than 2 GB then you will be UNABLE", " to run large *"},
        {"*  MP2 energy or MP2 gradient calculations with this", " executable.     *"},
        {"*  You should either upgrade your O/S or use an earlier", " version of   *"},
        {"*  ZAM (version 3.0 or lower) to run these jobs wherever", " possible.   *"},
    }};
    const std::string stars(70, '*');
    io::write_line(unit, "");
    io::write_line(unit, stars);
    for (const auto& line : lines)
        io::write_line(unit, std::string(line[0]) + std::string(line[1]));
    io::write_line(unit, stars);
    io::write_line(unit, "");
}

} // namespace

void banner()
{
    const JobUnits& units = job_units();
    const std::string date = datestr();
    // The buffer is handed over blank-filled at its full length and trimmed afterwards; a name
    // that comes back blank leaves out the System line in banner_on.
    std::string system(256, ' ');
    sysname(system);
    system = trimmed(system);

    banner_on(units.iout, "ZAM  Ab Initio Program Package running on ", date, system);
    banner_on(units.icond, "  ZAM  Ab Initio Program Package running on ", date, system);

    notice(units.iout);
    large_file_box(units.iout);
    msgprint2(units.iout, "Parallel startup:");
    int present = 0;
    tstival("nslv", present);
    // The presence flag is tested first, so the value is asked for only when the name is defined.
    // A job without slaves prints no count.
    if (present == 1 && igetival("nslv") >= 1)
        io::writef(units.icond, "(I4,' slaves working on your job')", igetival("nslv"));

    io::rewind_unit(deck_copy_unit);
    io::write_line(units.iout, std::string(29, '=') + "  ZAM input" + "  " + std::string(30, '='));
    copyunit(deck_copy_unit, units.iout);
    io::write_line(units.iout, std::string(26, '=') + " End of ZAM input" + "  " + std::string(27, '='));
    // The copy to the output has moved the read position of the deck, so it is rewound again
    // before the copy to the log.
    io::rewind_unit(deck_copy_unit);
    copyunit(deck_copy_unit, units.icond);
}

} // namespace zam
