// The FTC part of the Coulomb forces after an FTC SCF: the set-up that
// redoes the SCF's last partition and sharp set-up, the three grid stages
// and the entry that reads the SCF's potentials.
#include "ftc/gradient.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "ftc/factor_tables.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_setup.hpp"

#include <cstring>
#include <filesystem>
#include <vector>

namespace zam {

namespace {

// Works for either set of boxes: the smooth shells are the total less the sharp ones. The shell
// list view is at least one word long, so a basis with only sharp shells still gives a valid view.
// The boxes passed must be those in st.boxes when a plane driver reads the tables.
void make_tables(OwnedTables& t, const FtcGradSetup& s, const InxTable& inx, const BasdatTable& basdat,
                 const I4View& boxes)
{
    const std::int32_t nsmooth = std::int32_t(inx.nshells()) - s.nsharp;
    make_factor_tables(t, nsmooth, i4view(s.lsmooth, std::max(nsmooth, 1)), inx, basdat, boxes, s.ymin, s.zmin,
                       s.griddf);
}

// factor is applied only to the printed numbers; the arrays stay unscaled. As the stages add to
// the same arrays, the second printout holds the smooth part as well.
void print_atoms(int iout, const char* heading, std::span<const double> fx, std::span<const double> fy,
                 std::span<const double> fz, double factor)
{
    const std::array<io::FmtValue, 1> head{io::FmtValue(heading)};
    io::write_line(iout, io::list_directed(head));
    for (std::size_t a = 0; a < fx.size(); ++a) {
        const std::array<io::FmtValue, 3> row{factor * fx[a], factor * fy[a], factor * fz[a]};
        io::write_line(iout, io::list_directed(row));
    }
}

// One potential file: it must exist and hold one record of exactly n reals.
void read_potential(const std::string& path, std::int64_t n, std::span<double> out)
{
    // The unit is closed again before the checks below, so the two potentials can be read one
    // after the other on the same number.
    constexpr int unit = 1;
    if (!io::file_exists(path) || !io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted))
        fatalerr(1, "ftc_forces", "the FTC potentials are missing: no file " + path, n, 0);
    std::vector<std::byte> bytes;
    std::vector<std::byte> extra;
    bool first = false;
    bool second = false;
    try {
        first = io::read_record(unit, bytes);
        // The second read only finds out whether another record follows. Its contents are dropped,
        // and a success makes the file unacceptable.
        second = first && io::read_record(unit, extra);
    } catch (const io::IoError&) {
        // A read error, even one in the second read, is turned into the wrong-grid failure below,
        // after the unit has been closed.
        first = false;
    }
    io::close_unit(unit);
    // This test must come before the copy, which takes its length from the file: with n = 64000
    // only a record of 512000 bytes passes, and out must have room for n reals.
    if (!first || second || std::int64_t(bytes.size()) != 8 * n)
        fatalerr(1, "ftc_forces", "the FTC potentials of " + path + " belong to another grid", n,
                 std::int64_t(bytes.size()) / 8);
    std::memcpy(out.data(), bytes.data(), bytes.size());
}

} // namespace

// Two calls in a fixed order: the partition yields the shell lists, the counts and the sharp
// primitive table that the sharp set-up takes as input. It must run before ftc_forces, which reads
// the grid sizes and table positions from s.
void ftc_grad_setup(FtcGradSetup& s)
{
    s.sgunit = sharp_grid_unit;
    const std::int32_t expl = igetival("expl");
    const std::int32_t irange = igetival("irange");
    s.griddf = rgetrval("griddf");

    std::int32_t unit = 0;
    std::int32_t ncfpl = 0;
    std::int64_t imulti = 0;
    const std::int32_t nomultipole = 1;
    ftc_partition(expl, 0.0, unit, s.lclass, s.nsharp, ncfpl, s.lnpsh, s.lsharp, s.lsmooth, s.lflag, s.ltypsh,
                  s.lsprim, imulti, nomultipole);
    // The primitive count goes both to the sharp set-up and into s, where it later sizes the view
    // of the table of 6 reals a row.
    s.nsprim = ncfpl;

    double lxe = 0.0, lye = 0.0, lze = 0.0, pldmax = 0.0;
    std::int32_t nfx = 0, nfy = 0, nfz = 0;
    const std::int32_t icorecut = 1;
    ftc_sharp_setup(s.griddf, irange, irange, expl, s.nsharp, ncfpl, s.sgunit, s.lclass, s.lnpsh, s.lsharp,
                    s.ltypsh, s.lsprim, s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax, s.xlen, s.ylen, s.zlen, lxe,
                    lye, lze, pldmax, s.nx, s.ny, s.nz, nfx, nfy, nfz, 0, s.lboxs, s.lboxm, s.maxovl, s.lovl,
                    s.lnovl, s.lscal, icorecut, s.lboxin, s.lboxout, s.griddf);
    s.extmax = pldmax;
    // Kept so that both mixed stages cut the sharp boxes in the same window mode as the set-up
    // that wrote the grid file.
    s.ibmode = icorecut;
}

// Three passes over x-planes add unscaled derivatives to shared per-atom arrays; lforc2 is touched
// only at the end. One GradStage serves them all, with its boxes and tables replaced between
// passes.
void ftc_gradient(std::int32_t na, const FtcGradSetup& s, std::span<const double> dens, std::span<const double> pots,
                  std::span<const double> potm)
{
    const int iout = igetival("iout");
    const std::int32_t nprint = igetival("nprint");
    const double cfftw = rgetrval("cfftw");
    const std::int32_t ncs = igetival("ncs");
    const InxTable inx = published_inx();
    const BasdatTable basdat = published_basdat();
    // griddf is the number of grid points per unit length. With griddf = 4, h is 0.25 and plane 3
    // lies at xmin + 0.5.
    const double h = 1.0 / s.griddf;
    const double dv = (s.xlen / s.nx) * (s.ylen / s.ny) * (s.zlen / s.nz);
    // Common to the three stages, so it is left out of the sums and applied once at the end. The
    // minus sign turns derivatives of the energy into forces, and dv is the volume of one grid
    // cell.
    const double factor = -2.0 * cfftw * dv;
    const std::int64_t nyz = std::int64_t(s.ny) * s.nz;
    const std::int32_t nsh = s.nsharp;

    std::vector<double> fx(std::size_t(na), 0.0);
    std::vector<double> fy(std::size_t(na), 0.0);
    std::vector<double> fz(std::size_t(na), 0.0);
    double cpu0 = cputime();
    double wall0 = walltime();

    GradStage st;
    st.ftcclass = i4view(s.lclass, ncs);
    st.inx = inx;
    st.basdat = basdat;
    st.dens = dens;
    st.ncf = igetival("ncf");
    st.rho = s.griddf;
    st.ymin = s.ymin;
    st.zmin = s.zmin;
    st.ny = s.ny;
    st.nz = s.nz;
    // Without sharp shells these views stay empty, and the loops over k below do not run. The
    // partners of shell k start at word (k - 1) maxovl + 1.
    if (nsh > 0) {
        st.partner = i4view(s.lovl, std::max<std::int64_t>(1, std::int64_t(s.maxovl) * nsh));
        st.ldp = s.maxovl;
        st.npart = i4view(s.lnovl, nsh);
        st.inbox = i4view(s.lboxin, 6 * std::int64_t(nsh));
        st.outbox = i4view(s.lboxout, 6 * std::int64_t(nsh));
    }

    // Smooth stage.
    {
        mmark();
        OwnedTables t;
        st.boxes = i4view(s.lboxs, 6 * std::int64_t(ncs));
        make_tables(t, s, inx, basdat, st.boxes);
        // The view refers to tables that t owns, so it holds only within this block. Each later
        // stage builds its own tables and sets it again.
        st.tables = t.view;
        std::vector<double> b1(std::size_t(3 * nyz), 0.0);
        std::vector<double> btmp(std::size_t(3 * nyz), 0.0);
        std::vector<double> b3(std::size_t(nyz), 0.0);
        // Plane ix starts at (ix - 1) nyz in the potential: with ny = 3 and nz = 4, plane 3 takes
        // elements 24 to 35, counted from 0.
        for (std::int32_t ix = 1; ix <= s.nx; ++ix)
            smooth_gradient_plane(st, ix, s.xmin + (ix - 1) * h, potm.subspan(std::size_t((ix - 1) * nyz), std::size_t(nyz)),
                                  b1, btmp, b3, fx, fy, fz);
        retmark();
    }
    io::writef(iout, "('Master CPU time for smooth FTC gradient =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    if (nprint >= 4)
        print_atoms(iout, " First part of FTC gradient is:", fx, fy, fz, factor);

    // The mixed stages.
    cpu0 = cputime();
    wall0 = walltime();
    // The switch to the mixed boxes must precede make_tables in both blocks below, as the factors
    // are laid out over the boxes given there.
    st.boxes = i4view(s.lboxm, 6 * std::int64_t(ncs));
    const I4View sharp = i4view(s.lsharp, std::max(nsh, 1));
    const I4View types = i4view(s.ltypsh, std::max(nsh, 1));
    const I4View nprim = i4view(s.lnpsh, std::max(nsh, 1));
    const I4View outer = nsh > 0 ? st.outbox : I4View();
    const std::span<const double> sprim = work_span(s.lsprim, std::max(6 * std::int64_t(s.nsprim), std::int64_t(1)));
    {
        mmark();
        OwnedTables t;
        make_tables(t, s, inx, basdat, st.boxes);
        st.tables = t.view;
        std::vector<double> b(std::size_t(nyz), 0.0);
        // Rows of the sharp primitive table already used. It runs on across shells, so the shells
        // must be taken in list order with none skipped.
        std::int32_t iprim = 0;
        for (std::int32_t k = 1; k <= nsh; ++k) {
            // A mark per shell: the pool holds the factor and field blocks of one sharp shell at a
            // time.
            mmark();
            const SharpDerivBox box = AFT_sharpgrid_derivatives_arrange(sharp, st.boxes, nprim, types, s.xmin, s.ymin,
                                                                        s.zmin, s.griddf, k, inx, outer, s.ibmode);
            // One view serves the whole shell, since its components overwrite the same field in
            // turn. Each must therefore be summed over its planes before the next is computed.
            const std::span<const double> field = work_span(box.field, 3 * std::int64_t(box.nx) * box.ny * box.nz);
            // The functions of a shell share one centre, so their contributions are gathered here
            // and added to its atom once.
            std::array<double, 3> sums{};
            for (std::int32_t mu = box.ifirst; mu <= box.ilast; ++mu) {
                AFT_sharp_derivatives(box, mu - box.ifirst + 1, sprim, iprim);
                // Each call moves iprim past the shell's primitives, but its other components need
                // the same rows. With nprim = 2 and iprim = 5, three components go 5 to 7, back to
                // 5, to 7, back to 5, to 7; the last step stands and the next shell starts there.
                if (mu < box.ilast)
                    iprim -= box.nprim;
                for (std::int32_t ix = box.box[0]; ix <= box.box[1]; ++ix) {
                    // The potential is indexed by the full grid's plane number, the field by the
                    // plane's place in the box. For a box of 4 rows by 5 z values starting at
                    // plane 10, plane 12 begins at element 120 of the field. Both mixed stages use
                    // pots, the smooth one potm.
                    const std::size_t at = std::size_t((ix - 1) * nyz);
                    sharp_derivative_plane(st, k, mu, ix, s.xmin + (ix - 1) * h, box.box,
                                           field.subspan(std::size_t(3 * std::int64_t(box.ny) * box.nz * (ix - box.box[0]))),
                                           pots.subspan(at, std::size_t(nyz)), b, sums);
                }
            }
            add_shell_force(inx, box.shell, sums, fx, fy, fz);
            retmark();
        }
        retmark();
    }
    if (nprint >= 4)
        print_atoms(iout, " Second part of FTC gradient is:", fx, fy, fz, factor);
    {
        mmark();
        OwnedTables t;
        make_tables(t, s, inx, basdat, st.boxes);
        st.tables = t.view;
        std::vector<double> g3(std::size_t(3 * nyz), 0.0);
        const std::string file = sharp_grid_file();
        if (!io::file_exists(file) || !io::try_open_unit(s.sgunit, file, io::Status::Private, io::Form::Unformatted))
            fatalerr(1, "ftc_gradient", "cannot open the sharp-grid file " + file, 0, 0);
        // Counts records over the whole file, not per shell. The loops over k, mu and ix must keep
        // the order in which the file was written, as the reads are sequential and scale r belongs
        // to record r.
        std::int64_t r = 0;
        std::vector<std::int32_t> record;
        for (std::int32_t k = 1; k <= nsh; ++k) {
            std::int32_t ncomp = 0, ixlo = 0, ixhi = 0, iylo = 0, iyhi = 0, izlo = 0, izhi = 0, mu1 = 0, mu2 = 0;
            shell_gridbox(k, types, sharp, ncomp, st.boxes, ixlo, ixhi, iylo, iyhi, izlo, izhi, inx, mu1, mu2,
                          s.ibmode, outer);
            const std::int32_t nyb = iyhi - iylo + 1;
            const std::int32_t nzb = izhi - izlo + 1;
            const std::array<std::int32_t, 6> kbox{ixlo, ixhi, iylo, iyhi, izlo, izhi};
            // The bounds are inclusive, so rows 5 to 9 give 5. Negative counts are cut to 0 before
            // the cast, which would otherwise turn them into huge sizes.
            record.assign(std::size_t(std::max(nyb, 0)) * std::size_t(std::max(nzb, 0)), 0);
            for (std::int32_t mu = mu1; mu <= mu2; ++mu)
                for (std::int32_t ix = ixlo; ix <= ixhi; ++ix) {
                    ++r;
                    const double scale = work_span(s.lscal + r - 1, 1)[0];
                    // Read even when the scale is zero or less and the plane adds nothing;
                    // skipping it would pair later scales with the wrong records.
                    read_int_record(s.sgunit, nyb, nzb, record, file);
                    partner_derivative_plane(st, k, mu, ix, s.xmin + (ix - 1) * h, kbox, record, scale,
                                             pots.subspan(std::size_t((ix - 1) * nyz), std::size_t(nyz)), g3, fx, fy,
                                             fz);
                }
        }
        io::close_unit(s.sgunit);
        retmark();
    }
    io::writef(iout, "('Master CPU time for mixed FTC gradient = ',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);

    if (nprint >= 3) {
        const std::array<io::FmtValue, 1> head{io::FmtValue(" Total 2-e forces (FTC + Classical) are:")};
        io::write_line(iout, io::list_directed(head));
    }
    // Three consecutive words per atom, x, y, z. The forces are added to what is already there,
    // which is why the printed rows are totals.
    const std::span<double> f2 = work_span(igetival("lforc2"), 3 * std::int64_t(na));
    for (std::size_t a = 0; a < std::size_t(na); ++a) {
        f2[3 * a] += factor * fx[a];
        f2[3 * a + 1] += factor * fy[a];
        f2[3 * a + 2] += factor * fz[a];
        if (nprint >= 3) {
            const std::array<io::FmtValue, 3> row{f2[3 * a], f2[3 * a + 1], f2[3 * a + 2]};
            io::write_line(iout, io::list_directed(row));
        }
    }
}

void ftc_forces(std::int32_t na, const FtcGradSetup& s)
{
    const std::int64_t ncf = igetival("ncf");
    // Widened before multiplying: 1500 points a side give 3375000000, beyond the 32-bit range.
    const std::int64_t n = std::int64_t(s.nx) * s.ny * s.nz;
    const std::string path_s = jobfile(".potS");
    const std::string path_m = jobfile(".potM");
    // Both files are checked before anything is read into the gradient.
    mmark();
    const std::span<double> pots = work_span(getmem(n), n);
    const std::span<double> potm = work_span(getmem(n), n);
    read_potential(path_s, n, pots);
    read_potential(path_m, n, potm);
    // The density as it is now: a later change of the packed matrix does
    // not reach this gradient.
    const std::span<double> dens = work_span(getmem(ncf * ncf), ncf * ncf);
    // The packed triangle becomes a full square, for ncf = 3 from 6 values to 9, so that the
    // stages can read whole columns D(., mu).
    expandsym(ncf, work_span(igetival("ldensi"), ncf * (ncf + 1) / 2), dens);
    ftc_gradient(na, s, dens, pots, potm);
    retmark();
    // A failed deletion does not stop the run. The files go only after the gradient is finished,
    // and a further call needs them written anew.
    std::error_code ignored;
    std::filesystem::remove(path_s, ignored);
    std::filesystem::remove(path_m, ignored);
}

} // namespace zam
