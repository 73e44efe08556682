// DFT set-up and the per-atom grid files (see dftsetup.hpp).
#include "dft/dftsetup.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/becke.hpp"
#include "dft/lebedev.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace zam {

namespace {

const std::string grid_label = "File IO routine <RdGRID>";

// The stem is cut to the length reported by nblen2, so that padding of the stored value does not
// end up in the middle of a file name.
std::string scratch_stem()
{
    std::string stem;
    getchval("scrf", stem);
    stem.resize(std::size_t(nblen2(stem, std::int64_t(stem.size()))));
    return stem;
}

// For failures after the unit has been opened, as it closes the unit before ending the run. RdGRID
// reports a failed open directly instead.
[[noreturn]] void grid_read_error(const std::string& name)
{
    io::close_unit(grid_unit);
    fatalerr(1, grid_label, "Error Reading Grid file " + name, 0, 0);
}

} // namespace

// One area for the whole process, all zero until dftsetup fills it; dftnmr_tables reads the same
// words later.
DftCtl& dftctl()
{
    static DftCtl area;
    return area;
}

// Atom 7 with kind ".grid." gives the stem followed by ".grid.007".
std::string dft_file_name(std::string_view kind, std::int64_t atom)
{
    // Three digits as long as they suffice; a wider number keeps its digits,
    // so atom 1000 and atom 100 never share a file.
    return scratch_stem() + std::string(kind) + fmt::format("{:03d}", atom);
}

// Any kind other than 0 and 1 is sized as the NMR case. A local closed-shell call with 50 points
// and 100 functions needs 10000 + 250 + 1 = 10251 words; the floor of 3 natom matters only for
// tiny batches and bases with many atoms.
std::int64_t dft_scratch_words(std::int32_t functional, std::int32_t kind, std::int64_t n, std::int64_t ncf,
                               std::int64_t nmo, std::int64_t natom)
{
    const bool local = functional <= 3;
    std::int64_t words = 0;
    switch (kind) {
    case 0: words = local ? 2 * n * ncf + 5 * n + 1 : 5 * n * ncf + 11 * n + 1; break;
    case 1: words = local ? 2 * n * ncf + 7 * n + 1 : 5 * n * ncf + 19 * n + 1; break;
    default: words = local ? 3 * n * ncf + 5 * n + 1 : 6 * n * ncf + 11 * n + 3 * nmo + 1; break;
    }
    return std::max(words, 3 * natom);
}

// Reserves all blocks first and then fills the tables. The named parameters must be set and the
// basis must be in place before the call, since the last steps read the basis tables.
void dftsetup(std::int32_t functional, std::int32_t kind, std::int32_t density_sets, std::int32_t max_radial,
              std::int32_t max_angular, std::int32_t nbatch, std::span<const std::int32_t> iatno,
              std::span<const double> xyz)
{
    const std::int64_t na = igetival("na");
    const std::int64_t ndum = igetival("ndum");
    const std::int64_t nsh = igetival("nsh");
    const std::int64_t ncs = igetival("ncs");
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ibas = igetival("ibas");
    const std::int64_t ictr = igetival("ictr");
    (void)igetival("nsym");
    const std::int64_t nmo = igetival("nmo");
    // Dummy atoms carry no grid, so the pair tables and the scratch floor count real atoms only.
    const std::int64_t nreal = na - ndum;
    const std::int64_t maxpts = std::int64_t(max_radial) * max_angular;

    DftCtl& ctl = dftctl();
    ctl.word[0] = getmem(nreal * nreal);
    ctl.word[1] = getmem(nreal * nreal);
    ctl.word[2] = getmem(nreal);
    ctl.word[3] = getmem(3 * lebedev_points);
    ctl.word[4] = getmem(lebedev_points);
    ctl.word[5] = getmem(nsh);
    ctl.word[6] = getmem(ncs);
    ctl.word[7] = getmem(3 * maxpts);
    ctl.word[8] = getmem(maxpts);
    // Set to zero explicitly because the control area outlives a call: a position from an earlier
    // set-up must not look reserved now.
    ctl.word[9] = 0;
    ctl.word[10] = 0;
    // The size is recorded for every kind, although only the NMR kind has the block reserved here.
    ctl.word[11] = dft_scratch_words(functional, kind, nbatch, ncf, nmo, nreal);
    if (kind != 0 && kind != 1)
        ctl.word[9] = getmem(ctl.word[11]);
    // Only the sets beyond the first take space: 3 sets with 20 orbitals and 100 functions reserve
    // 2 * 2000 = 4000 words.
    if (density_sets > 1)
        ctl.word[10] = getmem(std::int64_t(density_sets - 1) * nmo * ncf);

    // The neighbour distances (word 2) are passed before the two pair tables (words 0 and 1), so
    // the argument order differs from the block order.
    beckeadj(std::int32_t(nreal), xyz, iatno, work_span(ctl.word[2], nreal), work_span(ctl.word[0], nreal * nreal),
             work_span(ctl.word[1], nreal * nreal), work_span(ctl.word[3], 3 * lebedev_points),
             work_span(ctl.word[4], lebedev_points));
    const InxTable inx = inx_at(ictr, ncs);
    const BasdatTable basdat = basdat_at(ibas, nsh);
    minexps(std::int32_t(ncs), basdat, inx, work_span(ctl.word[6], ncs));
    primnorm(std::int32_t(ncs), basdat, inx, work_span(ctl.word[5], nsh));
}

// The spans may be longer than the grid; just the first 3 npts coordinates and npts weights are
// written, and both spans must hold at least that many.
void WrGRID(const std::string& name, std::int64_t npts, std::span<const double> points,
            std::span<const double> weights)
{
    const std::string title = "File IO routine <WrGRID>";
    // Emptied: nothing of an older file of this name may survive; owner-only
    // and never through a link, like the record files.
    if (!io::try_open_unit(grid_unit, name, io::Status::PrivateReplace, io::Form::Unformatted))
        fatalerr(1, title, "  Unable to open grid file  unit =", grid_unit, 0);
    try {
        io::RecordWriter().i4(std::int32_t(npts)).write(grid_unit);
        io::RecordWriter()
            .reals(points.first(std::size_t(3 * npts)))
            .reals(weights.first(std::size_t(npts)))
            .write(grid_unit);
    } catch (const io::IoError&) {
        // The second argument deletes the file on closing, as in delgridf, so a half-written grid
        // is not left behind.
        io::close_unit(grid_unit, true);
        fatalerr(1, title, "  Unable to write to grid file  unit =", grid_unit, 0);
    }
    io::close_unit(grid_unit);
}

// Checks the count and the record length before copying into the buffers, and sets npts last,
// after both arrays have been read.
void RdGRID(const std::string& name, std::int32_t& npts, std::span<double> points, std::span<double> weights)
{
    if (!io::file_exists(name) || !io::try_open_unit(grid_unit, name, io::Status::Private, io::Form::Unformatted))
        fatalerr(1, grid_label, "Error Reading Grid file " + name, 0, 0);
    // The smallest of three limits: room for coordinates, room for weights, and the largest grid
    // of 400 * 434 = 173600 points.
    const std::int64_t capacity =
        std::min<std::int64_t>({std::int64_t(points.size()) / 3, std::int64_t(weights.size()),
                                std::int64_t(grid_max_radial) * grid_max_angular});
    try {
        std::vector<std::byte> bytes;
        if (!io::read_record(grid_unit, bytes))
            grid_read_error(name);
        io::RecordReader head(std::move(bytes));
        const std::int32_t count = head.i4();
        if (count < 0 || count > capacity || head.remaining() != 0)
            grid_read_error(name);
        std::vector<std::byte> body;
        // Each point takes four doubles, three coordinates and a weight, hence 32 bytes: 100
        // points need exactly 3200. A count of 0 goes with an empty record.
        if (!io::read_record(grid_unit, body) || std::int64_t(body.size()) != 32 * std::int64_t(count))
            grid_read_error(name);
        io::RecordReader data(std::move(body));
        data.reals(points.first(3 * std::size_t(count)));
        data.reals(weights.first(std::size_t(count)));
        npts = count;
    } catch (const io::IoError&) {
        grid_read_error(name);
    }
    io::close_unit(grid_unit);
}

void delgridf(std::int32_t selector, std::int64_t count, std::span<const std::int32_t> atoms,
              std::span<const std::int32_t> companion, std::int32_t pass)
{
    // Deletion goes through the unit: the file is opened and then closed with the delete flag, so
    // grid_unit must be free when this runs.
    auto remove = [](const std::string& name) {
        if (!io::file_exists(name))
            return;
        io::open_unit(grid_unit, name, io::Status::Old, io::Form::Unformatted);
        io::close_unit(grid_unit, true);
    };
    for (std::int64_t i = 0; i < count; ++i) {
        // The selector is tested against -1 first, so companion is not read at all in that case
        // and may be empty.
        if (selector != -1 && selector != companion[std::size_t(i)])
            continue;
        const std::int32_t atom = atoms[std::size_t(i)];
        remove(dft_file_name(".grid.", atom));
        if (pass >= 1) {
            remove(dft_file_name(".pots.", atom));
            remove(dft_file_name(".dens.", atom));
        }
    }
}

} // namespace zam
