// The sharp-grid set-up: partners, union, core and outer ranges, the
// smoothing window, and the compressed sharp functions in <scrf>.sharpgrd.
#include "ftc/sharp_setup.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "ftc/grids.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_functions.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Entry 5 of the shell's row is the last primitive, counted from 1, and words 11 to 13 of that
// primitive's row are its x, y and z. Both shells of an overlap test go through here, so their
// centres are compared on the same footing.
std::array<double, 3> last_primitive_centre(const BasdatTable& basdat, const InxTable& inx, std::int32_t shell)
{
    const std::int32_t last = inx.get(shell, 5);
    return {basdat.get(last, 11), basdat.get(last, 12), basdat.get(last, 13)};
}

bool shells_overlap(const BasdatTable& basdat, const InxTable& inx, std::span<const double> extent2, std::int32_t j,
                    std::int32_t s)
{
    const std::array<double, 3> a = last_primitive_centre(basdat, inx, j);
    const std::array<double, 3> b = last_primitive_centre(basdat, inx, s);
    // Exact equality is tested first because the distance test below is strict: a shell with zero
    // extent would fail 0 < 0 against itself. This branch guarantees that a sharp shell is its own
    // partner and that its count is at least 1.
    if (a == b)
        return true;
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    // Touching does not count: with extents 2.0 and 1.5 a distance of 3.4 overlaps and 3.5 does
    // not. Shells count from 1 and the extents from 0, hence the shift.
    return std::sqrt(dx * dx + dy * dy + dz * dz) < extent2[std::size_t(j - 1)] + extent2[std::size_t(s - 1)];
}

// Word of range table entry (axis, low/high) of column k (all from 1).
std::int64_t range_word(std::int32_t k, std::int32_t axis, std::int32_t side)
{
    // For column 3, axis 2, low side this gives 12 + 2 + 1 = 15. Called with axis 1 and side 0 it
    // yields the word just before the column, so that adding 1 to 6 walks the six entries. The
    // product is formed in 64 bits.
    return 6 * std::int64_t(k - 1) + 2 * (axis - 1) + side;
}

std::string scratch_file(const char* suffix)
{
    std::string stem;
    getchval("scrf", stem);
    // Trailing blanks would otherwise end up in the middle of the path. A stem that is empty or
    // all blank shrinks to length 0, and the result is then the bare suffix.
    const std::size_t end = stem.find_last_not_of(' ');
    stem.resize(end == std::string::npos ? 0 : end + 1);
    return stem + suffix;
}

// The pair extent, the box lengths and the padded FFT grid of a set-up.
void padded_grid(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<const double> extent1,
                 double griddens, double lxmin, double lxmax, double lymin, double lymax, double lzmin, double lzmax,
                 double& lxo, double& lyo, double& lzo, double& lxe, double& lye, double& lze, double& pldmax,
                 std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t& npwxe, std::int32_t& npwye,
                 std::int32_t& npwze)
{
    // The pair extent and the three box lengths are set before ftc_fft_dims, which takes them as
    // arguments together with the unpadded point counts.
    max_pair_extent(ncs, basdat, inx, extent1, pldmax);
    lxo = lxmax - lxmin;
    lyo = lymax - lymin;
    lzo = lzmax - lzmin;
    ftc_fft_dims(npwx, npwy, npwz, npwxe, npwye, npwze, pldmax, griddens, lxo, lyo, lzo, lxe, lye, lze);
}

} // namespace

// Runs the same two steps as the driver, sharp_grid_ranges and then padded_grid, but on local
// vectors in place of work-array blocks. A change to how the driver calls them has to be repeated
// here, or the predicted counts no longer match the real set-up.
FtcGridCounts ftc_grid_counts(double griddens, std::int32_t irangeacc, std::int32_t irangeacc2)
{
    const std::int32_t ncs = igetival("ncs");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();
    std::vector<double> extent1(std::size_t(ncs), 0.0);
    std::vector<double> extent2(std::size_t(ncs), 0.0);
    // Two range tables of 6 ncs words share this vector: the first ranges start at word 0 and the
    // second at 6 ncs. They are needed as output space for sharp_grid_ranges and are dropped on
    // return.
    std::vector<std::int32_t> words(12 * std::size_t(ncs), 0);
    const auto view = [&](std::size_t at) {
        return I4View(reinterpret_cast<std::byte*>(words.data() + at), 6 * std::int64_t(ncs));
    };
    std::array<double, range_words> table{};
    set_range_table(table);
    double lxmin = 0, lxmax = 0, lymin = 0, lymax = 0, lzmin = 0, lzmax = 0;
    double lxo = 0, lyo = 0, lzo = 0, lxe = 0, lye = 0, lze = 0, pldmax = 0;
    FtcGridCounts n;
    // Fills n.nx, n.ny and n.nz. The next call takes them by value to derive the padded counts, so
    // the two cannot be swapped.
    sharp_grid_ranges(ncs, basdat, inx, table, extent1, lxmin, lxmax, lymin, lymax, lzmin, lzmax, view(0), irangeacc,
                      griddens, extent2, view(6 * std::size_t(ncs)), irangeacc2, n.nx, n.ny, n.nz);
    padded_grid(ncs, basdat, inx, extent1, griddens, lxmin, lxmax, lymin, lymax, lzmin, lzmax, lxo, lyo, lzo, lxe, lye,
                lze, pldmax, n.nx, n.ny, n.nz, n.nfx, n.nfy, n.nfz);
    return n;
}

SharpWindow& sharp_window()
{
    // One window is shared by the whole program. Its words are zero until sharp_taper stores them,
    // and sharp_smooth_plane reads the width from here, so the set-up has to run before the plane
    // work.
    static SharpWindow window;
    return window;
}

void count_sharp_overlaps(std::int32_t ncs, std::int32_t ncspl, const BasdatTable& basdat, const InxTable& inx,
                          std::span<const double> extent2, const I4View& icssharps, const I4View& nsharpovs,
                          std::int32_t& maxovs)
{
    maxovs = 0;
    for (std::int32_t k = 1; k <= ncspl; ++k) {
        const std::int32_t s = icssharps.get(k);
        std::int32_t count = 0;
        // The whole shell list is scanned with the same test that sharp_taper uses to write the
        // partner lists. The two must stay identical: the largest count found here becomes the
        // column length there, and a looser test there would run into the next column.
        for (std::int32_t j = 1; j <= ncs; ++j)
            if (shells_overlap(basdat, inx, extent2, j, s))
                ++count;
        nsharpovs.set(k, count);
        maxovs = std::max(maxovs, count);
    }
}

void sharp_taper(std::int32_t ncs, std::int32_t ncspl, const BasdatTable& basdat, const InxTable& inx,
                 std::span<const double> extent2, const I4View& icssharps, std::int32_t maxovs,
                 const I4View& isharpovs, const I4View& igridranges2, const I4View& range1, const I4View& range2,
                 std::int32_t icorecut, std::int32_t final_density)
{
    // The width is a whole number of grid points in both cases, so the integer margin below equals
    // it exactly.
    const double w = final_density != 0 ? 10.0 : 4.0;
    const double w3 = w * w * w;
    const double w4 = w3 * w;
    const double w5 = w4 * w;
    const double w6 = w5 * w;
    // The coefficients carry the powers of w, so the polynomials depend on t/w alone. The falling
    // edge at t = w is 1 - 10 + 24 - 15 = 0 and the rising edge is -10 + 36 - 45 + 20 = 1.
    // Halfway, both give 0.65625, the rise being the mirror image of the fall.
    sharp_window().words = {w, -10.0 / w6, 24.0 / w5, -15.0 / w4, -10.0 / w6, 36.0 / w5, -45.0 / w4, 20.0 / w3};
    const std::int32_t margin = std::int32_t(w);

    for (std::int32_t k = 1; k <= ncspl; ++k) {
        const std::int32_t s = icssharps.get(k);
        // The shell's own range is copied before its table entry is replaced by the union at the
        // end of the loop. The core range is built from this copy, not from the union.
        std::array<std::int32_t, 6> own{};
        for (std::int32_t e = 1; e <= 6; ++e)
            own[std::size_t(e - 1)] = igridranges2.get(range_word(s, 1, 0) + e);
        std::array<std::int32_t, 6> joined = own;
        std::int32_t count = 0;
        for (std::int32_t j = 1; j <= ncs; ++j) {
            if (!shells_overlap(basdat, inx, extent2, j, s))
                continue;
            // Column k starts after maxovs (k - 1) words: with maxovs = 5 the second partner of
            // the third sharp shell goes to word 12. Words past the last partner are not touched
            // and keep what the caller put there.
            isharpovs.set(std::int64_t(++count) + std::int64_t(maxovs) * (k - 1), j);
            for (std::int32_t axis = 1; axis <= 3; ++axis) {
                const std::size_t lo = std::size_t(2 * (axis - 1));
                // The union is a bounding box taken axis by axis, so it can contain points that
                // lie in none of the partner ranges.
                joined[lo] = std::min(joined[lo], igridranges2.get(range_word(j, axis, 1)));
                joined[lo + 1] = std::max(joined[lo + 1], igridranges2.get(range_word(j, axis, 2)));
            }
        }
        // With another icorecut both range tables stay as the caller left them, and sharp_box then
        // does not read the outer one.
        if (icorecut == 1) {
            // The three axes of a shell's own range have one width.
            const std::int32_t half = (own[1] - own[0]) / 2;
            // The core half-width is one and a half times the shell's own, truncated to whole
            // points: half = 5 gives 7. For an own range of 11 to 31, half is 10, r is 15 and the
            // centre is 21, so the core before cutting is 6 to 36.
            const std::int32_t r = std::max(std::int32_t(1.5 * half), half);
            for (std::int32_t axis = 1; axis <= 3; ++axis) {
                const std::size_t lo = std::size_t(2 * (axis - 1));
                const std::int32_t c = own[lo] + half;
                range1.set(range_word(k, axis, 1), std::max(c - r, joined[lo]));
                range1.set(range_word(k, axis, 2), std::min(c + r, joined[lo + 1]));
                // The outer range adds the window width on both sides and is cut to the same
                // union. With w = 4 the core 6 to 36 widens to 2 to 40. Under a union of 5 to 33
                // the core becomes 6 to 33 and the outer range 5 to 33, so a cut can leave fewer
                // than w points of edge.
                range2.set(range_word(k, axis, 1), std::max(c - r - margin, joined[lo]));
                range2.set(range_word(k, axis, 2), std::min(c + r + margin, joined[lo + 1]));
            }
        }
        // From here on the table holds the union for this shell. A later sharp shell that has it
        // as a partner reads the widened range, so the result depends on the order of the list.
        for (std::int32_t e = 1; e <= 6; ++e)
            igridranges2.set(range_word(s, 1, 0) + e, joined[std::size_t(e - 1)]);
    }
}

// The two tables are addressed differently: igridranges2 by shell number, range2 by position k in
// the sharp list. Record counting and record writing both take their box from here, which keeps
// the number of scale factors equal to the number of records.
SharpBox sharp_box(std::int32_t k, std::int32_t shell, const I4View& igridranges2, const I4View& range2,
                   std::int32_t icorecut)
{
    SharpBox box;
    for (std::int32_t axis = 1; axis <= 3; ++axis) {
        std::int32_t lo = igridranges2.get(range_word(shell, axis, 1));
        std::int32_t hi = igridranges2.get(range_word(shell, axis, 2));
        if (icorecut == 1) {
            lo = std::max(lo, range2.get(range_word(k, axis, 1)));
            hi = std::min(hi, range2.get(range_word(k, axis, 2)));
        }
        box.lo[std::size_t(axis - 1)] = lo;
        // Both ends belong to the box: 5 to 33 is 29 points.
        box.n[std::size_t(axis - 1)] = hi - lo + 1;
    }
    return box;
}

std::int64_t sharp_record_count(std::int32_t ncspl, const I4View& icssharps, const I4View& icspltype,
                                const I4View& igridranges2, const I4View& range2, std::int32_t icorecut)
{
    std::int64_t records = 0;
    for (std::int32_t k = 1; k <= ncspl; ++k) {
        const std::int32_t ncomp = sharp_component_count(icspltype.get(k));
        // The evaluator's own refusal, made before the file is opened.
        if (ncomp == 0)
            fatalerr(1, "anal_sharp_ongrid_new3", "only s,p,l,d,d6,f sharps right now !!!", 0, 0);
        // One record is one x-plane of one component, so only the x count enters: 3 components on
        // 29 planes need 87 records. The ranges must already be final, that is, sharp_taper must
        // have run.
        records += std::int64_t(ncomp) * sharp_box(k, icssharps.get(k), igridranges2, range2, icorecut).n[0];
    }
    return records;
}

void sharp_gridfunctions(std::int32_t ncspl, const I4View& icssharps, const I4View& igridranges2,
                         std::span<const double> plbasdat, const I4View& icsplsize, const I4View& icspltype,
                         double lxmin, double lymin, double lzmin, double griddens, int unit, std::span<double> scales,
                         const I4View& range2, std::int32_t icorecut)
{
    const double h = 1.0 / griddens;
    // Both counters run across the whole shell list: offset is the position in plbasdat of the
    // next primitive, from 0, and nscale the number of scale factors stored so far. Resetting
    // either per shell would mix up the data of different shells.
    std::int32_t offset = 0;
    std::int64_t nscale = 0;
    for (std::int32_t k = 1; k <= ncspl; ++k) {
        const SharpBox box = sharp_box(k, icssharps.get(k), igridranges2, range2, icorecut);
        const std::int32_t nx = box.n[0];
        const std::int32_t ny = box.n[1];
        const std::int32_t nz = box.n[2];
        const double lx = nx / griddens;
        const double ly = ny / griddens;
        const double lz = nz / griddens;
        // The reference point is the position of the box's first grid point plus half the box
        // length n h. With 4 points per unit length, a low index of 5 and 29 points, it lies 1.0 +
        // 3.625 = 4.625 above lxmin.
        const double x0 = lxmin + (box.lo[0] - 1) * h + lx / 2.0;
        const double y0 = lymin + (box.lo[1] - 1) * h + ly / 2.0;
        const double z0 = lzmin + (box.lo[2] - 1) * h + lz / 2.0;
        const std::int32_t type = icspltype.get(k);
        const std::int32_t nprim = icsplsize.get(k);
        const std::int32_t ncomp = sharp_component_count(type);
        // The grid values are real, so half of the z spectrum determines the rest: 29 points need
        // 15 coefficients. The reciprocal block stores them as complex numbers, two doubles each.
        const std::int32_t nzh = nz / 2 + 1;
        const std::int64_t nxy = std::int64_t(nx) * ny;

        // Everything reserved from here to retmark belongs to this one shell and is released
        // together. The work array therefore has to hold the largest box, not the sum of the
        // boxes.
        mmark();
        const std::span<double> fx = work_span(getmem(nx), nx);
        const std::span<double> fy = work_span(getmem(ny), ny);
        const std::span<double> fz = work_span(getmem(nz), nz);
        gauss_kfactors(fx, fy, fz, nx, ny, nz, lx, ly, lz);
        const std::span<double> recip = work_span(getmem(2 * nxy * nzh), 2 * nxy * nzh);
        const std::span<double> plane = work_span(getmem(2 * nxy), 2 * nxy);
        const std::int64_t nyz = std::int64_t(ny) * nz;
        // The plane buffer is reserved as 4-byte integers but reached through a span of doubles,
        // so the length is halved and rounded up: 15 integers take 8 doubles.
        const std::int64_t iplane = getimem(nyz);
        const std::span<std::int32_t> plane_buffer{
            reinterpret_cast<std::int32_t*>(work_span(iplane, (nyz + 1) / 2).data()), std::size_t(nyz)};
        const std::span<double> grid = work_span(getmem(nxy * nz), nxy * nz);
        const std::span<double> plan_z = work_span(getmem(nz + 15), nz + 15);
        const std::span<double> plan_y = work_span(getmem(2 * ny + 15), 2 * ny + 15);
        const std::span<double> plan_x = work_span(getmem(2 * nx + 15), 2 * nx + 15);
        // The components share the Gaussian factors and the transform work arrays, which depend on
        // the box alone. With 3 primitives and 5 components offset goes back to the shell's start
        // four times and is left 3 further on after the fifth, where the next shell begins.
        for (std::int32_t c = 1; c <= ncomp; ++c) {
            make_sharp_gridfunction(type, c, nx, ny, nz, lx, ly, lz, recip, unit, nprim, offset, plbasdat, x0, y0, z0,
                                    plane_buffer, fx, fy, fz, plane, scales, nscale, nzh, grid, plan_z, plan_y,
                                    plan_x);
            // Every component starts from the shell's first primitive.
            if (c < ncomp)
                offset -= nprim;
        }
        retmark();
    }
}

void ftc_sharp_setup(const double& griddens, const std::int32_t& irangeacc, const std::int32_t& irangeacc2,
                     const std::int32_t& /*expaccl*/, const std::int32_t& ncspl, const std::int32_t& ncfpl,
                     const std::int32_t& iunit, const std::int64_t& /*isharpness*/, const std::int64_t& icsplsize,
                     const std::int64_t& icssharps, const std::int64_t& icspltype, const std::int64_t& iplbasdat,
                     double& lxmin, double& lxmax, double& lymin, double& lymax, double& lzmin, double& lzmax,
                     double& lxo, double& lyo, double& lzo, double& lxe, double& lye, double& lze, double& pldmax,
                     std::int32_t& npwx, std::int32_t& npwy, std::int32_t& npwz, std::int32_t& npwxe,
                     std::int32_t& npwye, std::int32_t& npwze, const std::int32_t& /*iinit*/,
                     std::int64_t& igridranges, std::int64_t& igridranges2, std::int32_t& maxovs,
                     std::int64_t& isharpovs, std::int64_t& nsharpovs, std::int64_t& iscales,
                     const std::int32_t& icorecut, std::int64_t& irange1, std::int64_t& irange2, const double& griddf)
{
    const std::int32_t ncs = igetival("ncs");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();

    const std::span<double> extent1 = work_span(getmem(ncs), ncs);
    const std::span<double> extent2 = work_span(getmem(ncs), ncs);
    std::ranges::fill(extent1, 0.0);
    std::ranges::fill(extent2, 0.0);
    igridranges = getimem(6 * std::int64_t(ncs));
    igridranges2 = getimem(6 * std::int64_t(ncs));
    const I4View ranges = i4view(igridranges, 6 * std::int64_t(ncs));
    const I4View ranges2 = i4view(igridranges2, 6 * std::int64_t(ncs));
    zero_i4(ranges);
    zero_i4(ranges2);

    // This block must be the latest reservation when retmem(1) runs, since that call gives back
    // one block. A reservation added in between and kept would be released in its place.
    const std::span<double> table = work_span(getmem(range_words), range_words);
    std::ranges::fill(table, 0.0);
    set_range_table(table);
    sharp_grid_ranges(ncs, basdat, inx, table, extent1, lxmin, lxmax, lymin, lymax, lzmin, lzmax, ranges, irangeacc,
                      griddens, extent2, ranges2, irangeacc2, npwx, npwy, npwz);
    retmem(1);
    padded_grid(ncs, basdat, inx, extent1, griddens, lxmin, lxmax, lymin, lymax, lzmin, lzmax, lxo, lyo, lzo, lxe, lye,
                lze, pldmax, npwx, npwy, npwz, npwxe, npwye, npwze);

    // The counting pass comes first because the partner table cannot be sized before the largest
    // count is known.
    nsharpovs = getimem(ncspl);
    const I4View counts = i4view(nsharpovs, ncspl);
    zero_i4(counts);
    const I4View sharps = i4view(icssharps, ncspl);
    count_sharp_overlaps(ncs, ncspl, basdat, inx, extent2, sharps, counts, maxovs);

    const std::int64_t npartners = std::int64_t(ncspl) * maxovs;
    isharpovs = getimem(npartners);
    irange1 = getimem(6 * std::int64_t(ncspl));
    irange2 = getimem(6 * std::int64_t(ncspl));
    const I4View partners = i4view(isharpovs, npartners);
    const I4View core = i4view(irange1, 6 * std::int64_t(ncspl));
    const I4View outer = i4view(irange2, 6 * std::int64_t(ncspl));
    // sharp_taper writes the partner columns only as far as their counts, and the two range tables
    // only with icorecut = 1. The zeros give the remaining words a defined value.
    for (const I4View* block : {&partners, &core, &outer})
        zero_i4(*block);
    // The wide window is chosen once the grid density has reached griddf; a coarser grid gets the
    // narrow one.
    sharp_taper(ncs, ncspl, basdat, inx, extent2, sharps, maxovs, partners, ranges2, core, outer, icorecut,
                griddf <= griddens ? 1 : 0);

    // One scale factor per record, counted from the boxes themselves.
    const I4View types = i4view(icspltype, ncspl);
    // Follows sharp_taper because the boxes depend on the unions and the outer ranges it stores.
    const std::int64_t nrecords = sharp_record_count(ncspl, sharps, types, ranges2, outer, icorecut);
    iscales = getmem(nrecords);
    const std::span<double> scales = work_span(iscales, nrecords);
    std::ranges::fill(scales, 0.0);

    const std::string path = scratch_file(".sharpgrd");
    // Emptied on open: records of an earlier set-up must not outlive it;
    // owner-only and never through a link, like the record files.
    if (!io::try_open_unit(iunit, path, io::Status::PrivateReplace, io::Form::Unformatted))
        fatalerr(1, "ftc_sharp_setup", "cannot open the sharp-grid file " + path, 0, 0);
    // The close sits inside the try as well, since buffered data may fail to reach the disk only
    // at that point.
    try {
        sharp_gridfunctions(ncspl, sharps, ranges2, work_span(iplbasdat, 6 * std::int64_t(ncfpl)),
                            i4view(icsplsize, ncspl), types, lxmin, lymin, lzmin, griddens, iunit, scales, outer,
                            icorecut);
        io::close_unit(iunit);
    } catch (const io::IoError& failure) {
        // A short file must not reach the Coulomb build.
        try {
            // The flag asks for the file to be removed. A second failure here is swallowed so that
            // the message below still reports the first one.
            io::close_unit(iunit, true);
        } catch (const io::IoError&) {
        }
        fatalerr(1, "ftc_sharp_setup", "cannot write the sharp-grid file " + path + ": " + failure.what(), 0, 0);
    }
}

} // namespace zam
