// The shielding tensors and their printout (see nmrshield.hpp).
#include "nmr/nmrshield.hpp"

#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/oneel/gauss_hermite.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/symfile.hpp"
#include "nmr/d1mag.hpp"
#include "nmr/giao1pair.hpp"
#include "nmr/giaokern.hpp"
#include "nmr/nmropt.hpp"
#include "nmr/nmrpar.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;
using std::size_t;

// Computes the NMR shielding tensors of the symmetry classes that hold a wanted atom, and prints
// them for the wanted atoms. nmrshield reads the first-order density, the symmetry operations and
// the dummy counts, has nmrequiv sort the atoms into classes, and calls shieldh01 through para_h01
// for a class representative. The tensors meet in one array, shield: 9 numbers per class for the
// diamagnetic part and, 9 * natoms further on, 9 for the paramagnetic part. nmrcontrib needs that
// array before it is scaled to ppm, nmrprint afterwards. The readers of the job files share
// job_unit, so one must close it before the next opens it.
constexpr int job_unit = 1;

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

std::string dashes()
{
    return std::string(72, '-');
}

// One contraction of a shell: g counts from 0, and its nf functions are numbered offset + 1 to
// offset + nf. With a shell offset of 4 and nf = 3, g = 1 has offset 7 and covers functions 8 to
// 10.
struct Contraction {
    i64 shell = 0;
    std::int32_t g = 0;
    i64 offset = 0;
    std::int32_t nf = 0;
};

std::vector<Contraction> contractions(const InxTable& inx)
{
    std::vector<Contraction> list;
    for (i64 shell = 1; shell <= inx.nshells(); ++shell) {
        // Entry 4 counts the contractions beyond the first, so the loop includes ngc itself: ngc =
        // 0 still gives one entry.
        const std::int32_t ngc = inx.get(shell, 4);
        for (std::int32_t g = 0; g <= ngc; ++g)
            list.push_back({shell, g, inx.get(shell, 11) + i64(g) * inx.get(shell, 3), inx.get(shell, 3)});
    }
    return list;
}

// Block k, counted from 0, of consecutive blocks of n numbers. The result is a view, so the
// underlying storage must outlive it.
std::span<const double> part(std::span<const double> block, i64 k, i64 n)
{
    return block.subspan(size_t(k * n), size_t(n));
}

// $ndummy of the control file: the two dummy-atom counts (0 0 without it).
std::array<i64, 2> dummy_counts()
{
    if (!io::try_open_unit(job_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, "NMR Chemical Shifts", "Unable to open <control> file " + jobfile(".control"), 0, 0);
    std::array<i64, 2> counts{0, 0};
    if (const std::optional<std::string> line = find_key_line(job_unit, "$ndummy")) {
        // The format skips 9 columns, the 7 of the keyword and 2 more, then reads two 4-column
        // integers that are 2 columns apart.
        const auto fields = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!fields)
            fatalerr(1, "NMR Chemical Shifts", "Unreadable $ndummy line in <control> file", 0, 0);
        counts = {(*fields)[0].as_int(), (*fields)[1].as_int()};
    }
    io::close_unit(job_unit);
    return counts;
}

i64 sym_ntrans()
{
    if (!io::try_open_unit(job_unit, jobfile(".sym"), io::Status::Old))
        fatalerr(1, "NMR Chemical Shifts", "Unable to find or Unexpected End of <sym> file!", 0, 0);
    i64 ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, 7, "$ntrans", cntrl::integer, ival, rval, cval);
    io::close_unit(job_unit);
    // At least one operation is reported, so a count of 0 still gives the caller non-empty
    // operation arrays.
    return std::max<i64>(ival, 1);
}

// The atom names of <job>.coord, upper case.
std::vector<std::string> atom_names(i64 natoms)
{
    if (!io::try_open_unit(job_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, "nmrprint", "Unable to open <coord> file " + jobfile(".coord"), 0, 0);
    std::vector<std::string> names(static_cast<size_t>(natoms));
    const auto n = static_cast<size_t>(natoms);
    std::vector<double> xyz(3 * n), charges(n), masses(n);
    std::vector<i64> boundaries(2);
    RdCoordF(job_unit, natoms, names, xyz, -1, boundaries, charges, masses);
    io::close_unit(job_unit);
    for (std::string& n : names) {
        // Padding to two characters keeps the two-column name field of the printout filled: "h"
        // becomes "H ".
        n.resize(std::max<size_t>(n.size(), 2), ' ');
        for (char& ch : n)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
    }
    return names;
}

// Uᵀ M U for the antisymmetric matrix of a stored triangle (full result).
std::vector<double> transform(i64 n, std::span<const double> tri, std::span<const double> u)
{
    // m is the unpacked square, w = M U, and r = Uᵀ w. The factor -1 in the unpacking gives the
    // mirrored triangle the opposite sign.
    std::vector<double> m(static_cast<size_t>(n * n)), w(static_cast<size_t>(n * n)), r(static_cast<size_t>(n * n));
    unpacksym(tri, m, -1.0, n);
    la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, m.data(), la::Int(n), u.data(), la::Int(n), 0.0,
              w.data(), la::Int(n));
    la::dgemm('T', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, u.data(), la::Int(n), w.data(), la::Int(n), 0.0,
              r.data(), la::Int(n));
    return r;
}

// The listed pairs, then their share of the value (percent).
void print_top(const NmrTopList& top, double scale, bool lead)
{
    const int iout = 6;
    // The entries are unscaled values. ppm_factor turns one into ppm for its line, while scale,
    // 100 divided by the whole tensor value, turns their sum into a percentage.
    double sum = 0.0;
    for (const NmrTopList::Entry& e : top.entries) {
        io::writef(iout, "(4X,F8.2,A4,I4,'-->',I4)", e.value * ppm_factor, " ppm", e.l, e.k);
        sum += e.value;
    }
    // The sum covers the listed pairs alone, so it need not reach 100, and it can exceed 100 when
    // pairs of opposite sign are not listed.
    io::writef(iout, lead ? "(4X,F8.2,A)" : "(F8.2,A)", sum * scale, " % from these excitations");
}

} // namespace

// Keeps at most nine entries in order of falling magnitude; the sign is stored but plays no part
// in the order. A new value goes ahead of older ones of equal magnitude: 3 inserted into 5, -3
// gives 5, 3, -3.
void NmrTopList::insert(double value, std::int64_t l, std::int64_t k)
{
    std::size_t place = entries.size();
    while (place > 0 && !(std::fabs(entries[place - 1].value) > std::fabs(value)))
        --place;
    // Place 9 or beyond means that nine larger entries are already held.
    if (place >= 9)
        return;
    entries.insert(entries.begin() + std::ptrdiff_t(place), Entry{value, l, k});
    if (entries.size() > 9)
        entries.pop_back();
}

// Fills equiv, three columns of natoms entries. Column 1 is nonzero once an atom has been placed,
// column 2 is the number of the operation that takes the representative to the atom (0 for the
// representative itself), and column 3 is the class number, which selects the tensors in shield.
// On return nunique and unique also count the second kind of dummy atoms.
void nmrequiv(std::int64_t natoms, std::int64_t c2, std::int64_t nreal, std::int64_t& nunique,
              std::vector<std::int64_t>& unique, std::int64_t ntrans, std::span<const std::int64_t> images,
              std::span<std::int64_t> equiv)
{
    std::fill(equiv.begin(), equiv.end(), 0);
    const auto col = [&](i64 row, i64 c) -> std::int64_t& { return equiv[size_t((c - 1) * natoms + row - 1)]; };
    // With as many classes as real atoms there is nothing to map, and an atom's class number is
    // its own number.
    if (nunique == nreal) {
        for (i64 i = 1; i <= natoms; ++i) {
            col(i, 1) = i;
            col(i, 3) = i;
        }
    } else {
        for (i64 k = 1; k <= nunique; ++k) {
            const i64 r = unique[size_t(k - 1)];
            col(r, 1) = r;
            col(r, 3) = k;
        }
        // The representatives are already placed, so the count starts at nunique and the search
        // ends once it reaches nreal.
        i64 counter = nunique;
        bool complete = false;
        for (i64 k = 1; k <= nunique && !complete; ++k) {
            const i64 r = unique[size_t(k - 1)];
            for (i64 t = 1; t <= ntrans; ++t) {
                // images holds nreal entries per operation: the atom onto which operation t moves
                // atom r.
                const i64 b = images[size_t((t - 1) * nreal + r - 1)];
                if (b < 1 || b > nreal)
                    fatalerr(1, "NMR Chemical Shifts", "Problems making atom/operation equivalence list", b, t);
                // The first operation that reaches an atom is kept. Skipping r itself and atoms
                // already placed stops one atom from being counted twice. For three atoms with
                // representatives 1 and 2, the first operation taking 2 to 3 places atom 3 in
                // class 2 and completes the count.
                if (b != r && col(b, 1) == 0) {
                    col(b, 1) = r;
                    col(b, 2) = t;
                    col(b, 3) = k;
                    ++counter;
                }
            }
            complete = counter == nreal;
        }
        // An atom that no representative reaches would have no tensor to read, so an incomplete
        // list ends the run.
        if (!complete)
            fatalerr(1, "NMR Chemical Shifts", "Problems making atom/operation equivalence list", counter, nreal);
    }
    unique.resize(size_t(std::max<i64>(natoms, nunique + c2)), 0);
    for (i64 j = 1; j <= c2; ++j) {
        // The second kind of dummies are the last c2 atoms, and each becomes a class of its own.
        // With natoms = 8, c2 = 1 and nunique = 3, atom 8 becomes class 4.
        const i64 i = natoms - c2 + j;
        const i64 n = nunique + j;
        col(i, 1) = n;
        col(i, 3) = n;
        unique[size_t(n - 1)] = i;
    }
    nunique += c2;
}

// Computes both parts of the tensor for atom a and stores them in the slots of class u. The
// diamagnetic part is a sum of integrals over the density d0, added to what shield holds, so that
// slot must be zero on entry. The paramagnetic part contracts d1 with h01, which is rebuilt here
// for this atom. d1 and h01 are three consecutive triangles of ntri elements.
void shieldh01(std::int64_t natoms, const InxTable& inx, std::int32_t iprint, std::span<const double> d0,
               std::span<const double> d1, std::span<double> shield, std::span<double> h01, std::int64_t u,
               std::int64_t a)
{
    const BasDim& dims = basdim();
    const i64 ncf = dims.ncf, ntri = ncf * (ncf + 1) / 2;
    std::fill_n(h01.begin(), 3 * ntri, 0.0);
    const NucTable nuc = nuctable(dims.na);
    const Vec3 point = nuc.xyz(a);
    const BasdatTable bas(work_span(dims.ibas, basdat_words * dims.nsh));
    const std::vector<Contraction> list = contractions(inx);
    size_t largest = 1;
    for (i64 shell = 1; shell <= inx.nshells(); ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        const size_t nc = type >= 1 && type <= max_shell_type ? size_t(class_ncart(giao_class(type))) : 1;
        // The square of the largest Cartesian count bounds the product for any pair of shells, so
        // one buffer serves the whole loop.
        largest = std::max(largest, nc * nc);
    }
    // Twelve blocks per pair: 0 to 8 are the diamagnetic tensor elements, 9 to 11 the three
    // components of h01.
    std::vector<double> blocks(12 * largest);
    const std::span<double> dia = shield.subspan(size_t(9 * (u - 1)), 9);
    const std::span<double> para = shield.subspan(size_t(9 * (natoms + u - 1)), 9);
    for (size_t i = 0; i < list.size(); ++i) {
        const Contraction& A = list[i];
        for (size_t j = 0; j <= i; ++j) {
            const Contraction& B = list[j];
            giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_nucmom, 0, point, blocks);
            // Distance between consecutive blocks: the number of function pairs of this pair of
            // contractions, not the buffer's maximum.
            const size_t n = size_t(A.nf) * size_t(B.nf);
            for (std::int32_t fa = 1; fa <= A.nf; ++fa) {
                const i64 mu = A.offset + fa;
                for (std::int32_t fb = 1; fb <= B.nf; ++fb) {
                    const i64 nu = B.offset + fb;
                    // A contraction paired with itself yields both triangles, and the upper one is
                    // dropped.
                    if (nu > mu)
                        continue;
                    // Position in the packed lower triangle, counted from 0: mu = 3, nu = 2 gives
                    // 3 + 2 - 1 = 4.
                    const size_t p = size_t(mu * (mu - 1) / 2 + nu - 1);
                    const size_t at = size_t(fa - 1) * size_t(B.nf) + size_t(fb - 1);
                    // The triangle holds an off-diagonal density element once for two equal ones,
                    // hence the weight 2. h01 below takes no weight, because it stores matrix
                    // elements and not a sum.
                    const double w = d0[p] * (mu != nu ? 2.0 : 1.0);
                    for (size_t k = 0; k < 9; ++k)
                        dia[k] += w * blocks[k * n + at];
                    for (size_t c = 0; c < 3; ++c)
                        h01[c * size_t(ntri) + p] += blocks[(9 + c) * n + at];
                }
            }
        }
    }
    const int iout = igetival("iout");
    if (iprint >= 3) {
        io::write_line(iout, std::string(31, '*'));
        io::write_line(iout, "");
        io::writef(iout, "('***  total matrix h01 for atom number  ',I2,'     ***')", a);
        printtri(part(h01, 0, ntri), ncf, iout, "h01mat x ");
        printtri(part(h01, 1, ntri), ncf, iout, "h01mat y");
        printtri(part(h01, 2, ntri), ncf, iout, "h01mat z");
    }
    for (i64 f = 0; f < 3; ++f)
        for (i64 m = 0; m < 3; ++m) {
            // Element 3 f + m pairs component f of d1 with component m of h01. Both matrices are
            // antisymmetric, so a pair and its mirror give the same product and the diagonal gives
            // none; twice the sum over the triangle is the full sum.
            const std::span<const double> x = part(d1, f, ntri), y = part(h01, m, ntri);
            double s = 0.0;
            for (i64 p = 0; p < ntri; ++p)
                s += x[size_t(p)] * y[size_t(p)];
            para[size_t(3 * f + m)] = 2.0 * s;
        }
    // This must come before the scaling below, since nmrcontrib applies ppm_factor itself.
    if (iprint >= 2)
        nmrcontrib(shield, u, a, natoms, ncf, d1, h01);
    for (double& x : dia)
        x *= ppm_factor;
    for (double& x : para)
        x *= ppm_factor;
}

void para_h01(std::int64_t natoms, const InxTable& inx, std::int32_t iprint, std::span<const double> d0,
              std::span<const double> d1, std::span<double> shield, std::span<double> h01, std::int64_t u,
              std::int64_t a)
{
    shieldh01(natoms, inx, iprint, d0, d1, shield, h01, u, a);
}

// Splits the paramagnetic tensor of class u into contributions of orbital pairs. d1 and h01 are
// transformed to the orbital basis, where the sum over pairs of their products gives the same
// tensor element; the largest terms are then listed. Localized orbitals are used when their record
// exists, otherwise the canonical ones of the run. shield must still be unscaled.
void nmrcontrib(std::span<const double> shield, std::int64_t u, std::int64_t a, std::int64_t natoms, std::int64_t ncf,
                std::span<const double> d1, std::span<const double> h01)
{
    const int iout = 6;
    const i64 ntri = ncf * (ncf + 1) / 2;
    io::writef(iout, "(A,I2)", "Partitioning of the paramagnetic shielding of atom: ", a);
    // The overlap and the orbitals of the records, in the run's function
    // order.
    const std::span<const double> c_run = work_span(nmrpar().lvec, ncf * ncf);
    const std::vector<double> s_run = run_overlap(ncf, c_run);
    std::vector<double> c(c_run.begin(), c_run.end());
    // Position 0 after the search means that there is no record of localized orbitals.
    i64 tape = 4, pos = 0;
    tapefind(tape, "loca_rhf", pos);
    if (pos != 0) {
        std::vector<double> c_record(c.size()), loca(c.size());
        rea(c_record, ncf * ncf, 4, "evec_rhf");
        rea(loca, ncf * ncf, 4, "loca_rhf");
        // The recorded orbitals may list the functions in another order than the run. The recorded
        // canonical orbitals serve just to find, for a row of the run, its row in the record; the
        // localized ones are then copied in the run's order.
        const std::vector<i64> origin = record_rows(ncf, c_run, c_record);
        for (i64 r = 0; r < ncf; ++r)
            for (i64 k = 0; k < ncf; ++k)
                c[size_t(k * ncf + r)] = loca[size_t(k * ncf + origin[size_t(r)])];
        free_form(iout, "Contributions from localized orbitals");
    } else {
        free_form(iout, "Contributions from canonical orbitals");
    }
    std::vector<double> s(static_cast<size_t>(ncf * ncf));
    unpacksym(s_run, s, 1.0, ncf);
    std::vector<double> traf(static_cast<size_t>(ncf * ncf));
    // traf = S C. A density transforms with S C and an operator with C alone; since Cᵀ S C = 1,
    // the product summed over orbital pairs keeps its value.
    la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, s.data(), la::Int(ncf), c.data(), la::Int(ncf),
              0.0, traf.data(), la::Int(ncf));

    const std::span<const double> para = shield.subspan(size_t(9 * (natoms + u - 1)), 9);
    std::vector<double> iso(static_cast<size_t>(ntri), 0.0);
    const char axis[3] = {'x', 'y', 'z'};
    for (i64 f = 0; f < 3; ++f)
        for (i64 m = 0; m < 3; ++m) {
            const double sigma = para[size_t(3 * f + m)];
            // The limit applies to the unscaled element, and it also keeps the division below away
            // from zero.
            if (std::fabs(sigma) <= 0.02)
                continue;
            const double scale = 100.0 / sigma;
            const std::vector<double> dmo = transform(ncf, part(d1, f, ntri), traf);
            const std::vector<double> hmo = transform(ncf, part(h01, m, ntri), c);
            NmrTopList top;
            for (i64 k = 1; k <= ncf; ++k)
                for (i64 l = 1; l <= k; ++l) {
                    // Row k, column l of a matrix stored by columns. l runs up to k, so a pair is
                    // met once and the factor 2 stands for its mirror.
                    const size_t at = size_t((l - 1) * ncf + k - 1);
                    const double v = 2.0 * dmo[at] * hmo[at];
                    // Diagonal elements are collected with weight one third, for the isotropic
                    // list after the loops.
                    if (f == m)
                        iso[size_t(k * (k - 1) / 2 + l - 1)] += 0.333333 * v;
                    // Pairs above 5 percent of the element are candidates. For sigma = -0.5 the
                    // scale is -200, and v = -0.03 counts as 6 percent.
                    if (std::fabs(scale * v) > 5.0)
                        top.insert(v, l, k);
                }
            io::writef(iout, "(A,A1,A1,A,F8.2,A4)", "  Tensor element ", std::string(1, axis[m]),
                       std::string(1, axis[f]), ": ", sigma * ppm_factor, " ppm");
            io::write_line(iout, "  Top contributions:");
            print_top(top, scale, false);
            free_form(iout, "");
        }
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 tensor.
    const double sigma = (para[0] + para[4] + para[8]) / 3.0;
    io::writef(iout, "(A,F8.2)", "  Isotropic shielding: ", sigma * ppm_factor);
    // A vanishing isotropic value (below the elements' threshold) has no
    // percentages to share out.
    if (std::fabs(sigma) <= 0.02) {
        free_form(iout, "");
        return;
    }
    const double scale = 100.0 / sigma;
    NmrTopList top;
    for (i64 k = 1; k <= ncf; ++k)
        for (i64 l = 1; l <= k; ++l) {
            const double v = iso[size_t(k * (k - 1) / 2 + l - 1)];
            // The limit is 2 percent here, lower than for single elements.
            if (std::fabs(scale * v) > 2.0)
                top.insert(v, l, k);
        }
    io::write_line(iout, "  Top contributions:");
    print_top(top, scale, true);
    free_form(iout, "");
}

// Prints one of three layouts. "total" and "short" read d alone, so the caller must have added the
// paramagnetic part to it first; another word prints d and p side by side with their separate
// averages.
void shldtab(std::int64_t atom, std::span<const double> p, std::span<const double> d, int unit, std::string_view word)
{
    if (word == "total") {
        const double s = (d[0] + d[4] + d[8]) / 3.0;
        io::write_line(unit, dashes());
        io::writef(unit, "('--',18X,' Total shielding for atom no ',I2,18X,' --')", atom);
        io::write_line(unit, dashes());
        for (size_t j = 0; j < 3; ++j)
            io::writef(unit, "(18X,F10.4,2X,F10.4,2X,F10.4)", d[3 * j], d[3 * j + 1], d[3 * j + 2]);
        io::write_line(unit, dashes());
        io::writef(unit, "('-',' AVERAGE =',18X,F12.5,28X,'  -')", s);
        io::write_line(unit, dashes());
        return;
    }
    if (word == "short") {
        io::writef(unit, "('Isotropic shielding of atom ',I4,' = ',F10.4)", atom, (d[0] + d[4] + d[8]) / 3.0);
        return;
    }
    const double sd = (d[0] + d[4] + d[8]) / 3.0, sp = (p[0] + p[4] + p[8]) / 3.0;
    io::writef(unit, "('--',10X,'Diamagnetic ',7X,'ATOM ',I2,13X,'Paramagnetic',6X,' --')", atom);
    io::write_line(unit, dashes());
    for (size_t j = 0; j < 3; ++j)
        io::writef(unit, "(F10.4,2X,F10.4,2X,F10.4,1X,'*',1X,F10.4,2X,F10.4,2X,F10.4)", d[3 * j], d[3 * j + 1],
                   d[3 * j + 2], p[3 * j], p[3 * j + 1], p[3 * j + 2]);
    io::write_line(unit, dashes());
    io::writef(unit, "('- AVERAGE =',F12.5,25X,F12.5,9X,'  -')", sd, sp);
}

// Prints the principal values and axes of the selected atoms, in full on iout and as one line per
// atom on icond. It changes shield: for a representative the sum of both parts replaces the
// diamagnetic part and the paramagnetic part becomes zero. D + P stays the same, so images read
// the right total afterwards.
void nmrprint(std::int64_t natoms, std::span<double> shield, std::span<const double> ops,
              std::span<const std::int64_t> equiv, std::span<const std::int32_t> selected, int iout, int icond,
              std::int32_t iprint)
{
    const std::vector<std::string> names = atom_names(natoms);
    io::write_line(iout, dashes());
    io::write_line(iout, "--" + std::string(16, ' ') + "     The Total Shielding Tensor" + std::string(21, ' ') + "--");
    io::write_line(iout, "--" + std::string(9, ' ') + "in principal axes and direction cosines between" +
                             std::string(12, ' ') + "--");
    io::write_line(iout, "--" + std::string(10, ' ') + " molecular and laboratory coordinate systems" +
                             std::string(14, ' ') + "--");
    io::write_line(iout, dashes());
    io::write_line(icond, dashes());
    io::write_line(icond, std::string(30, ' ') + "NMR SHIELDINGS");
    int present = 0;
    tstrval("xlvsh", present);
    if (present != 0) {
        const double shift = rgetrval("xlvsh");
        // A level shift is reported only when it differs noticeably from zero.
        if (std::fabs(shift) > 1.0e-8) {
            const std::array<io::FmtValue, 2> line{io::FmtValue("Level shift="), io::FmtValue(shift)};
            io::write_line(iout, io::list_directed(line));
            io::write_line(icond, io::list_directed(line));
        }
    }
    io::write_line(icond, dashes());
    for (i64 i = 1; i <= natoms; ++i) {
        if (std::find(selected.begin(), selected.end(), std::int32_t(i)) == selected.end())
            continue;
        const i64 t = equiv[size_t(natoms + i - 1)], u = equiv[size_t(2 * natoms + i - 1)];
        // Class 0 marks an atom that nmrequiv did not place; it has no tensor.
        if (u < 1)
            continue;
        const std::span<double> D = shield.subspan(size_t(9 * (u - 1)), 9);
        const std::span<double> P = shield.subspan(size_t(9 * (natoms + u - 1)), 9);
        std::array<double, 9> w1{}, w2{};
        // Half the sum of the total tensor and its transpose: the diagonalization needs a
        // symmetric matrix, and the tensor itself need not be one.
        for (size_t f = 0; f < 3; ++f)
            for (size_t m = 0; m < 3; ++m)
                w1[m + 3 * f] = 0.5 * (D[m + 3 * f] + P[m + 3 * f] + D[f + 3 * m] + P[f + 3 * m]);
        std::array<double, 3> lambda{};
        // The eigenvectors replace the matrix in w1, three consecutive numbers per axis.
        symdiag(3, 3, w1, lambda, w1);
        const double iso = (lambda[0] + lambda[1] + lambda[2]) / 3.0;
        // The third principal value against the mean of the other two: 20, 30 and 70 give an
        // average of 40 and an anisotropy of 70 - 25 = 45.
        const double aniso = lambda[2] - 0.5 * (lambda[0] + lambda[1]);
        if (t != 0) {
            // The image's tensor is R σ Rᵀ: its principal axes are R times
            // those of the representative.
            const std::span<const double> r = ops.subspan(size_t(9 * (t - 1)), 9);
            for (size_t row = 0; row < 3; ++row)
                for (size_t c = 0; c < 3; ++c) {
                    // w1 is still being read, so the product goes to w2 first. The principal
                    // values do not change under the operation and need no new calculation.
                    double s = 0.0;
                    for (size_t k = 0; k < 3; ++k)
                        s += r[row + 3 * k] * w1[k + 3 * c];
                    w2[row + 3 * c] = s;
                }
            w1 = w2;
        } else {
            if (iprint >= 1)
                shldtab(i, P, D, iout, "blank");
            // The separate parts have to be printed before this sum, and the "total" and "short"
            // tables after it.
            for (size_t k = 0; k < 9; ++k) {
                D[k] += P[k];
                P[k] = 0.0;
            }
            if (iprint >= 1) {
                shldtab(i, P, D, iout, "total");
                shldtab(i, P, D, icond, "short");
            }
        }
        const std::string name = names[size_t(i - 1)].substr(0, 2);
        io::writef(iout, "('--   Shielding',6X,A2,' Atom ',I4,15X,'Direction Cosines',6X,'--')", name, i);
        io::write_line(iout, dashes());
        // Line j gives a principal value and the three direction cosines of its axis.
        for (size_t j = 0; j < 3; ++j)
            io::writef(iout, "('--  ',F13.5,12X,3(F12.7,1X),'  --')", lambda[j], w1[3 * j], w1[3 * j + 1],
                       w1[3 * j + 2]);
        io::write_line(iout, "");
        io::writef(iout, "('-- Average =',F12.5,' , Anisotropy=',F12.5,20X,'--')", iso, aniso);
        io::write_line(iout, dashes());
        io::writef(icond, "(A2,2X,'Atom=',I4,' Isotropic shielding=',F12.5,' Anisotropy=',F12.5)", name, i, iso,
                   aniso);
    }
    io::write_line(icond, dashes());
}

// Runs the whole shielding step. It needs the basis dimensions, the density block at par.lden and
// the record "den1_rhf" in place. shield, h01 and d1 are taken from the pool before mmark, so the
// retmark at the end does not release them.
void nmrshield(const InxTable& inx)
{
    NmrPar& par = nmrpar();
    const BasDim& dims = basdim();
    const i64 natoms = dims.na, ncf = dims.ncf, ntri = ncf * (ncf + 1) / 2;
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    // 1. Blocks that stay until the driver's release.
    const std::span<double> shield = work_span(getmem(18 * natoms), 18 * natoms);
    const std::span<double> h01 = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> d1 = work_span(getmem(3 * ntri), 3 * ntri);
    std::fill(shield.begin(), shield.end(), 0.0);
    std::fill(h01.begin(), h01.end(), 0.0);
    rea(d1, 3 * ntri, 4, "den1_rhf");
    const NucTable nuc = nuctable(natoms);
    par.gauge = gaugeorg(nuc, par.igauge);
    // 2.-3.
    i64 ntrans = sym_ntrans();
    // Atoms are ordered as real atoms, then c1 dummies of the first kind, then c2 of the second.
    const std::array<i64, 2> dummies = dummy_counts();
    const i64 c1 = dummies[0], c2 = dummies[1];
    // 4.-5.
    mmark();
    i64 nreal = natoms - c1 - c2;
    if (nreal < 1)
        fatalerr(1, "NMR Chemical Shifts", "no real atom in the molecule", nreal, natoms);
    std::vector<i64> unique(static_cast<size_t>(natoms), 0), equiv(static_cast<size_t>(3 * natoms), 0);
    // Nine numbers per operation, which is why the operation count is read before RdSYM is called.
    std::vector<double> ops(static_cast<size_t>(9 * ntrans), 0.0);
    std::vector<i64> images(static_cast<size_t>(std::max<i64>(1, natoms * ntrans)), 0);
    std::array<double, 9> rotation{};
    std::string group;
    i64 ndeg = 0, nunique = 0;
    // Kept for comparison with the atom count that RdSYM leaves in nreal.
    const i64 nreal_here = nreal;
    RdSYM(ntrans > 1, nreal, rotation, group, ntrans, ndeg, nunique, unique, ops, images);
    if (nreal != nreal_here)
        fatalerr(1, "NMR Chemical Shifts", "<sym> file of another molecule: atom counts differ", nreal, nreal_here);
    // Without symmetry each real atom represents itself.
    if (ntrans <= 1) {
        nunique = nreal;
        for (i64 k = 0; k < nreal; ++k)
            unique[size_t(k)] = k + 1;
    }
    // 6. Dummies of the first kind have no shielding.
    std::vector<std::int32_t>& selected = par.atoms;
    // With nreal = 5, c1 = 2 and c2 = 1, atoms 6 and 7 leave the list while atom 8 may stay. The
    // list in nmrpar() itself is changed.
    if (c1 >= 1)
        std::erase_if(selected, [&](std::int32_t a) { return a > nreal && a <= nreal + c1; });
    // 7.
    nmrequiv(natoms, c2, nreal, nunique, unique, ntrans, images, equiv);
    // 8.
    if (ntrans >= 2) {
        free_form(iout, "");
        free_form(iout, " Symmetry unique atoms :");
        free_form(iout, "");
        std::string line;
        for (i64 k = 0; k < nunique; ++k) {
            line += io::edit_i(unique[size_t(k)], 3) + " ";
            // Fifteen numbers per line, and the last atom flushes the rest: 17 atoms give lines of
            // 15 and 2.
            if ((k + 1) % 15 == 0 || k + 1 == nunique) {
                io::write_line(iout, line);
                line.clear();
            }
        }
    }
    // 9.-10. A class is computed when any of its atoms is selected: its
    // images read the representative's tensors.
    const double cpu0 = cputime(), wall0 = walltime();
    const std::span<const double> d0 = work_span(par.lden, ntri);
    for (i64 u = 1; u <= nunique; ++u) {
        const i64 a = unique[size_t(u - 1)];
        bool wanted = false;
        // Column 3 of equiv is the class, so a selected image is enough to have its representative
        // computed.
        for (i64 i = 1; i <= natoms && !wanted; ++i)
            wanted = equiv[size_t(2 * natoms + i - 1)] == u &&
                     std::find(selected.begin(), selected.end(), std::int32_t(i)) != selected.end();
        if (wanted)
            para_h01(natoms, inx, par.iprint, d0, d1, shield, h01, u, a);
    }
    // 11.
    io::writef(iout, "('Master CPU time for GIAO 1e integrals = ',F8.2,'  Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    io::write_line(iout, "");
    // 12.-13.
    nmrprint(natoms, shield, ops, equiv, selected, iout, icond, par.iprint);
    retmark();
}

} // namespace zam
