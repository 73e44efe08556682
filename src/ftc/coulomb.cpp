// The FTC Coulomb build: smooth density on the grid, its potential, the
// sharp-smooth products from <scrf>.sharpgrd, the total potential, the
// smooth Coulomb products, and the finishing scale of the Fock matrix.
#include "ftc/coulomb.hpp"
#include "ftc/factor_tables.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/recfiles.hpp"
#include "core/units.hpp"
#include "ftc/partition.hpp"
#include "ftc/poisson.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zam {

std::string sharp_grid_file()
{
    std::string stem;
    getchval("scrf", stem);
    // Trailing blanks of the stored value are cut before the suffix goes on. A value that is all
    // blanks gives npos and an empty stem, so the name becomes just ".sharpgrd".
    const std::size_t end = stem.find_last_not_of(' ');
    stem.resize(end == std::string::npos ? 0 : end + 1);
    return stem + ".sharpgrd";
}

namespace {

// The FFT work of one solve: the blocks solve_poisson reserves, and above
// them the scratch a vector transform takes for the length of the call,
// as large as the array it transforms (the x transforms of the whole grid,
// the y transforms of one plane).
std::int64_t poisson_words(std::int64_t ny, std::int64_t nz, std::int64_t nfx, std::int64_t nfy, std::int64_t nfz)
{
    // This sum must cover every getmem in solve_poisson: a block added or enlarged there has to be
    // counted here as well, or ftc_coulomb_words reports too small a peak.
    const std::int64_t reserved =
        nfx * ny * nz + (nfx + 15) + (2 * nfy + 15) + (2 * nfz + 15) + nfy + nfz + 2 * nfz * nfy;
    // A transform gives its scratch back before it returns, so the larger of the two counts, not
    // their sum. With ny = nz = 10 and nfx = nfy = nfz = 20 the x transforms need 2000 words and
    // the y transforms 800, so 2000 are added.
    return reserved + std::max(nfx * ny * nz, 2 * nfy * nfz);
}

// The potential of a grid density in place, with the FFT work taken from
// the work array around the solve; the kernel is the build's, shared by
// its two solves.
void solve_poisson(const FtcGridData& d, std::span<const double> kernel, std::span<double> grid)
{
    mmark();
    const std::int64_t nyz = std::int64_t(d.ny) * d.nz;
    const std::span<double> wx = work_span(getmem(d.nfx * nyz), d.nfx * nyz);
    std::ranges::fill(wx, 0.0);
    const std::span<double> planx = work_span(getmem(d.nfx + 15), d.nfx + 15);
    const std::span<double> plany = work_span(getmem(2 * d.nfy + 15), 2 * d.nfy + 15);
    const std::span<double> planz = work_span(getmem(2 * d.nfz + 15), 2 * d.nfz + 15);
    const std::int64_t nb = 2 * std::int64_t(d.nfz) * d.nfy;
    const std::span<double> wyz = work_span(getmem(nb), nb);
    ftc_poisson(d.nx, d.ny, d.nz, d.nfx, d.nfy, d.nfz, grid, kernel, wx, planx, wyz, plany, planz);
    retmark();
}

} // namespace

// Works in two passes over the same list and boxes: the first finds the lengths, the second fills
// the tables. The view points into the vectors of t, so t must outlive its use and its vectors
// must not be resized afterwards. The offset tables live in the pool, so the caller has to set a
// mark before the call and must not use the view after releasing it.
void make_factor_tables(OwnedTables& t, std::int32_t n, const I4View& list, const InxTable& inx,
                        const BasdatTable& basdat, const I4View& box, double ymin, double zmin, double rho)
{
    std::int64_t ytot = 0;
    std::int64_t ztot = 0;
    std::int32_t maxprim = 0;
    gridfun_sizes(n, list, inx, box, ytot, ztot, maxprim);
    t.ytab.assign(std::size_t(ytot), 0.0);
    t.ztab.assign(std::size_t(ztot), 0.0);
    // The offset tables are sized by the largest primitive number, not by the number of listed
    // primitives. An empty list still gets blocks of length one.
    const std::int64_t nprim = std::max<std::int64_t>(maxprim, 1);
    const I4View ytoff = i4view(getimem(nprim), nprim);
    const I4View ztoff = i4view(getimem(nprim), nprim);
    zero_i4(ytoff);
    zero_i4(ztoff);
    yz_factor_tables(n, list, inx, basdat, box, t.ytab, t.ztab, ytoff, ztoff, ymin, zmin, rho);
    t.view = {t.ytab, t.ztab, ytoff, ztoff};
}

namespace {

void make_tables(OwnedTables& t, std::int32_t nsmooth, const I4View& smoothlist, const InxTable& inx,
                 const BasdatTable& basdat, const I4View& box, const FtcGridData& d)
{
    make_factor_tables(t, nsmooth, smoothlist, inx, basdat, box, d.ymin, d.zmin, d.rho);
}

} // namespace

// Two numberings meet here: i is a position in the list, s the shell number it stands for.
// typelist and box2 are indexed by i, box and inx by s.
void shell_gridbox(std::int32_t i, const I4View& typelist, const I4View& shlist, std::int32_t& ncomp,
                   const I4View& box, std::int32_t& ixlo, std::int32_t& ixhi, std::int32_t& iylo,
                   std::int32_t& iyhi, std::int32_t& izlo, std::int32_t& izhi, const InxTable& inx,
                   std::int32_t& ifirst, std::int32_t& ilast, std::int32_t mode, const I4View& box2)
{
    const std::int32_t s = shlist.get(i);
    ncomp = ftc_component_count(typelist.get(i));
    // Column 11 holds the last function before the shell and column 10 its own last one: with 5
    // and 8 the shell has functions 6 to 8.
    ifirst = inx.get(s, 11) + 1;
    ilast = inx.get(s, 10);
    std::array<std::int32_t, 6> b{};
    for (std::int32_t e = 1; e <= 6; ++e) {
        b[std::size_t(e - 1)] = box.get(6 * std::int64_t(s - 1) + e);
        if (mode == 1) {
            // The two boxes are intersected: odd entries are lower bounds and take the larger
            // value, even ones are upper bounds and take the smaller. Ranges 3..20 and 5..18 give
            // 5..18; disjoint ranges 3..8 and 10..15 give 10..8, which callers must treat as
            // empty.
            const std::int32_t other = box2.get(6 * std::int64_t(i - 1) + e);
            b[std::size_t(e - 1)] = e % 2 == 1 ? std::max(b[std::size_t(e - 1)], other)
                                               : std::min(b[std::size_t(e - 1)], other);
        }
    }
    ixlo = b[0];
    ixhi = b[1];
    iylo = b[2];
    iyhi = b[3];
    izlo = b[4];
    izhi = b[5];
}

void read_int_record(int unit, std::int32_t n, std::int32_t m, std::span<std::int32_t> buf, const std::string& file)
{
    // Extents of an empty box can be negative. Clamping both first keeps the expected count at 0,
    // where -1 times -2 would ask for 2 integers.
    const std::int64_t count = std::int64_t(std::max(n, 0)) * std::max(m, 0);
    std::vector<std::byte> bytes;
    bool read = false;
    try {
        read = io::read_record(unit, bytes);
    } catch (const io::IoError& failure) {
        fatalerr(1, "ftc_coulomb", "unreadable sharp-grid file " + file + ": " + failure.what(), 0, 0);
    }
    if (!read)
        fatalerr(1, "ftc_coulomb", "sharp-grid file " + file + " ends before its last record", count, 0);
    // A record of another size belongs to another set-up: the values would
    // land on the wrong grid points.
    if (std::int64_t(bytes.size()) != 4 * count)
        fatalerr(1, "ftc_coulomb", "sharp-grid file " + file + " does not match its grid boxes",
                 std::int64_t(bytes.size()) / 4, count);
    // An empty box still has its record, of length zero; it is consumed above, and the copy is
    // skipped because buf may then have no storage.
    if (count > 0)
        std::memcpy(buf.data(), bytes.data(), std::size_t(4 * count));
}

std::int64_t ftc_coulomb_words(const FtcGridCounts& n, std::int64_t nprim)
{
    // The smooth and the total potential stay for the whole build; above
    // them either a Poisson solve or the two offset tables of a stage.
    const std::int64_t ngrid = std::int64_t(n.nx) * n.ny * n.nz;
    // Two 4-byte integers share one 8-byte word, rounded up for each table: 5 primitives take 3
    // words a table, 6 in all.
    const std::int64_t tables = 2 * ((std::max<std::int64_t>(nprim, 1) + 1) / 2);
    return 2 * ngrid + std::max(poisson_words(n.ny, n.nz, n.nfx, n.nfy, n.nfz), tables);
}

// Two grids carry the build. vs is first the smooth density, then in place its potential; m
// collects the sharp-smooth density, turns into its potential and then into the total. The order
// is therefore fixed: stage 4 reads vs as a potential and must follow the first solve, and stage 6
// needs the sum formed in stage 5.
void ftc_coulomb(const FtcGridData& d, std::span<const double> dens, std::span<double> fock, double thresh,
                 bool wrpot, PoissonKernel* kept)
{
    // Stage 1.
    const std::int32_t ncs = igetival("ncs");
    const std::int64_t ncf = igetival("ncf");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int32_t nsmooth = ncs - d.nsharp;
    const double h = 1.0 / d.rho;
    const double dv = (d.xlen / d.nx) * (d.ylen / d.ny) * (d.zlen / d.nz);
    // The transforms are unscaled, so a forward and backward pair multiplies by the number of FFT
    // points; this factor takes that out again.
    const double cfftw = 1.0 / d.nfx / d.nfy / d.nfz;
    setrval("cfftw", cfftw);
    // The raw matrix is divided beforehand by the factor that stage 7 applies to everything, so
    // that only thresh/2 remains on it. With thresh 1e-10 and dv * cfftw 1e-6, pre is 1e-4 and
    // post 5e-7, together 5e-11. This has to happen before any grid sum is added to fock.
    const double pre = thresh / (dv * cfftw);
    for (std::int64_t k = 0; k < ntri; ++k)
        fock[std::size_t(k)] *= pre;

    const I4View ftcclass = i4view(d.ftcclass, ncs);
    const I4View smbox = i4view(d.smbox, 6 * std::int64_t(ncs));
    const I4View shbox = i4view(d.shbox, 6 * std::int64_t(ncs));
    const I4View smoothlist = i4view(d.smoothlist, nsmooth);
    const std::int64_t nyz = std::int64_t(d.ny) * d.nz;
    // nyz is already 64-bit, so the product does not overflow on grids of more than 2^31 points.
    const std::int64_t ngrid = nyz * d.nx;

    // Stage 2: the smooth density.
    mmark();
    // Taken under the outer mark, so it survives the inner mark and release pairs of the stages
    // and stays valid until the last retmark.
    const std::span<double> vs = work_span(getmem(ngrid), ngrid);
    std::ranges::fill(vs, 0.0);
    std::vector<double> ascr(std::size_t(nyz), 0.0);
    std::vector<double> qplane(std::size_t(nyz), 0.0);
    {
        mmark();
        OwnedTables t;
        make_tables(t, nsmooth, smoothlist, inx, basdat, smbox, d);
        for (std::int32_t ix = 1; ix <= d.nx; ++ix)
            smooth_density_plane(ascr, d.ny, d.nz, smbox, qplane, ncs, ftcclass, dens, inx, basdat,
                                 d.xmin + (ix - 1) * h, d.ymin, d.zmin, vs.subspan(std::size_t((ix - 1) * nyz), nyz),
                                 ix, 1, d.ny, d.rho, t.view);
        retmark();
    }

    // Stage 3: the smooth potential.
    PoissonKernel own;
    // The kernel is a view into the PoissonKernel object, which is why own is declared at function
    // level: it must live until the second solve in stage 5.
    const std::span<const double> kernel = (kept != nullptr ? *kept : own)
                                               .table(d.nfx, d.nfy, d.nfz, d.rcut, d.fftxlen, d.fftylen, d.fftzlen);
    solve_poisson(d, kernel, vs);
    if (wrpot)
        wrjobarr(ngrid, "potS", vs);

    // Stage 4: the sharp-smooth products.
    const std::span<double> m = work_span(getmem(ngrid), ngrid);
    std::ranges::fill(m, 0.0);
    {
        mmark();
        OwnedTables t;
        // Factor tables belong to one box table. This stage uses the boxes of shbox, so the tables
        // of stage 2, made for smbox, cannot be reused.
        make_tables(t, nsmooth, smoothlist, inx, basdat, shbox, d);
        const std::string file = sharp_grid_file();
        // The records were written by this SCF's set-up: a missing file is
        // an error, not an empty one to be created.
        if (!io::file_exists(file) ||
            !io::try_open_unit(sharp_grid_unit, file, io::Status::Private, io::Form::Unformatted))
            fatalerr(1, "ftc_coulomb", "cannot open the sharp-grid file " + file, 0, 0);
        const std::int32_t nsh = d.nsharp;
        const I4View sharplist = i4view(d.sharplist, nsh);
        const I4View sharptype = i4view(d.sharptype, nsh);
        const I4View outbox = i4view(d.outbox, 6 * std::int64_t(nsh));
        const SharpStage st{shbox,
                            ftcclass,
                            i4view(d.partner, std::int64_t(d.ldp) * nsh),
                            d.ldp,
                            i4view(d.npart, nsh),
                            i4view(d.inbox, 6 * std::int64_t(nsh)),
                            outbox,
                            t.view};
        // Counts records over shells, functions and planes together; it also numbers the
        // compression coefficients. The file is read sequentially, so the nesting of the three
        // loops must match the order in which the records were written. A first shell with 3
        // functions on 10 planes uses records 1 to 30.
        std::int64_t r = 0;
        std::vector<std::int32_t> record;
        for (std::int32_t i = 1; i <= nsh; ++i) {
            std::int32_t ncomp = 0, ixlo = 0, ixhi = 0, iylo = 0, iyhi = 0, izlo = 0, izhi = 0, ifirst = 0, ilast = 0;
            shell_gridbox(i, sharptype, sharplist, ncomp, shbox, ixlo, ixhi, iylo, iyhi, izlo, izhi, inx, ifirst,
                          ilast, d.itaper, outbox);
            const std::int32_t nyb = iyhi - iylo + 1;
            const std::int32_t nzb = izhi - izlo + 1;
            const double yorg = d.ymin + (iylo - 1) * h;
            record.assign(std::size_t(std::max(nyb, 0)) * std::size_t(std::max(nzb, 0)), 0);
            for (std::int32_t n = ifirst; n <= ilast; ++n)
                for (std::int32_t ix = ixlo; ix <= ixhi; ++ix) {
                    ++r;
                    const double ccoef = work_span(d.ccoefs + r - 1, 1)[0];
                    read_int_record(sharp_grid_unit, nyb, nzb, record, file);
                    // Start of row iylo in plane ix. The z offset is left out, since full rows of
                    // nz are addressed and izlo is passed separately. With ny = 40, nz = 50, ix =
                    // 3 and iylo = 5 this is 2 * 2000 + 4 * 50 = 4200.
                    const std::int64_t at = (ix - 1) * nyz + std::int64_t(iylo - 1) * d.nz;
                    // One pass over a record does both jobs: it adds the product density to m and
                    // sums the products against the smooth potential vs into fock.
                    sharp_smooth_plane(record, nyb, d.nz, st, dens, inx, basdat, d.xmin + (ix - 1) * h, yorg, d.zmin,
                                       m.subspan(std::size_t(at)), ix, iylo, iyhi, i, n, nzb, izlo,
                                       vs.subspan(std::size_t(at)), fock, d.rho, ccoef, d.itaper);
                }
        }
        io::close_unit(sharp_grid_unit);
        retmark();
    }

    // Stage 5: the total potential.
    solve_poisson(d, kernel, m);
    // The potential is linear in the density, so adding the two solutions gives the total without
    // a third solve. The smooth products of stage 6 see this total, while the sharp-smooth ones
    // were summed against vs alone.
    for (std::int64_t k = 0; k < ngrid; ++k)
        m[std::size_t(k)] += vs[std::size_t(k)];
    if (wrpot)
        wrjobarr(ngrid, "potM", m);

    // Stage 6: the smooth Coulomb products.
    {
        mmark();
        OwnedTables t;
        // Back to the smbox boxes, the same as in stage 2, so that the smooth functions are cut
        // off alike in the density and in the products.
        make_tables(t, nsmooth, smoothlist, inx, basdat, smbox, d);
        for (std::int32_t ix = 1; ix <= d.nx; ++ix)
            smooth_coulomb_plane(ascr, d.ny, d.nz, smbox, qplane, ncs, ftcclass, inx, basdat, d.xmin + (ix - 1) * h,
                                 d.ymin, d.zmin, m.subspan(std::size_t((ix - 1) * nyz), nyz), ix, 1, d.ny, fock,
                                 d.rho, t.view);
        retmark();
    }
    // Releases vs and m, so it must come after the last plane of stage 6.
    retmark();

    // Stage 7: the finishing scale.
    const double post = dv * cfftw / 2.0;
    std::int64_t k = 0;
    for (std::int64_t a = 1; a <= ncf; ++a) {
        for (std::int64_t b = 1; b <= a; ++b, ++k)
            fock[std::size_t(k)] *= post;
        // The inner loop has already moved k past the row, so the diagonal element is at k - 1:
        // for a = 2 the row holds elements 1 and 2, k is 3 and element 2 is doubled. This undoes
        // the half in post, which is meant for off-diagonal pairs summed twice.
        fock[std::size_t(k - 1)] *= 2.0;
    }
}

} // namespace zam
