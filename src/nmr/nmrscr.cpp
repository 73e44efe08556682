// Response scratch files (see nmrscr.hpp).
#include "nmr/nmrscr.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/scratch.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "cphf/cphfscreen.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace zam {

namespace {

// Opens the scratch files of a response run, builds their paths and deletes them at the end. The
// table pairs unit numbers with suffixes; opnmrscr walks it and puts a path into the process-wide
// set before it opens the file. delnmrscr closes the units that are open and then has the set
// remove its files. nmrscreen fills the screening file, so it belongs between those two calls.
struct ScratchFile {
    int unit;
    std::string_view suffix;
};
constexpr std::array<ScratchFile, 7> files{{{61, ".fock1"},
                                            {62, ".over1"},
                                            {63, ".dens1"},
                                            {64, ".resi1"},
                                            {65, ".dcon1"},
                                            {69, ".screen"},
                                            {66, ".temp1"}}};

// The files of the set this process created and has not deleted yet. A
// fatal error ends the process without the driver's last step; they are
// removed on the way out.
ScratchSet& created()
{
    static ScratchSet files;
    return files;
}

void remember(const std::string& path) { created().add(path); }

} // namespace

std::string nmr_scratch_path(std::string_view suffix)
{
    std::string stem;
    getchval("scrf", stem);
    // For an all-blank stem find_last_not_of gives npos, npos + 1 wraps to 0, and the whole stem
    // is erased.
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem + std::string(suffix);
}

void opnmrscr(std::int32_t idft)
{
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ncs = igetival("ncs");
    // Record length in bytes, three triangles of 8-byte reals: ncf = 10 gives 55 elements and 24 *
    // 55 = 1320.
    const std::int64_t record = 24 * (ncf * (ncf + 1) / 2);
    for (const ScratchFile& f : files) {
        const std::string path = nmr_scratch_path(f.suffix);
        if (f.unit == 66) {
            if (idft <= 0)
                continue;
            remember(path);
            io::open_unit(f.unit, path, io::Status::PrivateReplace, io::Form::Unformatted);
            continue;
        }
        remember(path);
        // The lower bound of 8 keeps the record length positive when ncf or ncs is 0.
        io::open_unit(f.unit, path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                      std::max<std::int64_t>(f.unit == 69 ? 8 * ncs * ncs : record, 8));
    }
}

void delnmrscr()
{
    for (const int unit : {69, 61, 62, 63, 64, 65, 66})
        if (io::is_open(unit))
            io::close_unit(unit, true);
    created().remove();
}

void nmrscreen(const InxTable& inx)
{
    const std::int64_t ncf = igetival("ncf");
    mmark();
    const std::span<double> nocc_record = work_span(getmem(2), 2);
    // The count is stored as a real number, hence the conversion below.
    rea(nocc_record, 1, 4, "nocc_rhf");
    const auto nocc = std::int64_t(nocc_record[0]);
    scrwrite(inx, nocc, ncf, work_span(igetival("lvec"), ncf * ncf), work_span(igetival("lval"), ncf));
    retmark();
}

} // namespace zam
