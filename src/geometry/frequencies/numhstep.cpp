// Central differences and symmetry completion (see numhstep.hpp).
#include "geometry/frequencies/numhstep.hpp"

#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/symproj.hpp"

#include <array>
#include <cmath>

namespace zam {

namespace {

// Builds a Cartesian Hessian and dipole derivatives from gradients computed elsewhere, moving on
// by one displaced geometry per call of numhstep. A call takes the gradient and dipole of the
// geometry written last, keeps them as the step-up half or turns both halves into one row, and
// writes the next geometry to x. The place in this cycle (iatom, icoord, idir), gplus and the
// partly filled hess and dipder must survive from call to call. After the last coordinate,
// complete fills the rows of undisplaced atoms by symmetry or transposition and restores the
// reference geometry.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

using Block = std::array<double, 9>; // 3 x 3, column by column

// Element (r, c) of operation o, all three counted from 0: row 0, column 2 of operation 1 is ops[9
// + 6 + 0] = ops[15].
double op(std::span<const double> ops, std::int64_t o, int r, int c)
{
    return ops[at(9 * o + 3 * c + r)];
}

// R B R^T of the 3 x 3 block B.
Block rotate_block(std::span<const double> ops, std::int64_t o, const Block& b)
{
    // Two products in turn, t = R B and then out = t R^T; both arrays must start at zero because
    // the loops only add.
    Block t{}, out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                t[at(3 * c + r)] += op(ops, o, r, k) * b[at(3 * c + k)];
    // The transpose of R comes from indexing it as (c, k) here instead of (k, c).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out[at(3 * c + r)] += t[at(3 * k + r)] * op(ops, o, c, k);
    return out;
}

// The 3 x 3 block at rows row0.., columns col0.. of a matrix with ld rows,
// and its rotation R_o B R_o^T added onto another block.
Block get_block(std::span<const double> m, std::int64_t ld, std::int64_t row0, std::int64_t col0)
{
    // The block is returned as a copy, so its rotation can be added to the same matrix without
    // reading elements already changed.
    Block b{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            b[at(3 * c + r)] = m[at((col0 + c) * ld + row0 + r)];
    return b;
}

// Adds to the target and does not overwrite it. Whoever wants just the rotated block must have
// zeros there first; dipdsym uses the adding to form its sum over the operations.
void add_rotated_block(std::span<const double> ops, std::int64_t o, const Block& b, std::span<double> m,
                       std::int64_t ld, std::int64_t row0, std::int64_t col0)
{
    const Block rb = rotate_block(ops, o, b);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[at((col0 + c) * ld + row0 + r)] += rb[at(3 * c + r)];
}

// Operations count from 0 but atoms from 1, in the argument and in the result: with ns = 3, the
// image of atom 2 under operation 1 is map[3 + 2 - 1] = map[4].
std::int32_t image(std::span<const std::int32_t> map, std::int64_t ns, std::int64_t o, std::int64_t atom)
{
    return map[at(o * ns + atom - 1)];
}

void print_gradient(int unit, std::int64_t ns, std::span<const double> g)
{
    for (std::int64_t a = 0; a < ns; ++a)
        io::writef(unit, "(1X,3F16.10)", g[at(3 * a)], g[at(3 * a + 1)], g[at(3 * a + 2)]);
}

void print_dipder(std::int64_t n, std::span<const double> d)
{
    printmat(3, n, 3, d);
}

} // namespace

// Looks for an operation that turns the step-up geometry of one atom into its step-down geometry
// along axis c (1 to 3). If there is one, g and dipole are overwritten with the step-down values,
// rotated from the step-up ones, and the result is true; otherwise both stay as they were. On
// entry dipole must hold the step-up dipole.
bool stepequiv(std::int64_t ns, std::int64_t nops, int c, std::span<const double, 3> position,
               std::span<const std::int32_t> map, std::span<const double> ops, bool have_dipole,
               std::span<const double> gplus, std::span<double> g, std::span<double> dipole)
{
    std::array<double, 3> p{position[0], position[1], position[2]};
    // The trial shift only has to show the direction, so it need not equal the real step; it must
    // stand well above the 1.0e-5 tolerance below.
    p[at(c - 1)] += 0.005;
    for (std::int64_t o = 0; o < nops; ++o) {
        std::array<double, 3> q{};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                q[at(r)] += op(ops, o, r, k) * p[at(k)];
        // Undoing the sign along c makes a wanted operation give p back. An atom at (0, 0, 1.2)
        // with c = 1 has p = (0.005, 0, 1.2); the mirror x to -x gives -0.005, which becomes 0.005
        // and matches. The identity gives -0.005 against 0.005 and fails.
        q[at(c - 1)] = -q[at(c - 1)];
        bool same = true;
        for (int r = 0; r < 3; ++r)
            same = same && std::fabs(p[at(r)] - q[at(r)]) <= 1.0e-5;
        if (!same)
            continue;
        // The gradient of atom j, rotated, is the step-down gradient of its image b. gplus and g
        // must not share storage, since g is filled while gplus is still being read.
        for (std::int64_t j = 1; j <= ns; ++j) {
            const std::int64_t b = image(map, ns, o, j);
            for (int r = 0; r < 3; ++r) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k)
                    s += op(ops, o, r, k) * gplus[at(3 * (j - 1) + k)];
                g[at(3 * (b - 1) + r)] = s;
            }
        }
        if (have_dipole) {
            // The rotation is done in place, so the step-up dipole is copied before its first
            // component is overwritten.
            const std::array<double, 3> up{dipole[0], dipole[1], dipole[2]};
            for (int r = 0; r < 3; ++r)
                dipole[at(r)] = op(ops, o, r, 0) * up[0] + op(ops, o, r, 1) * up[1] + op(ops, o, r, 2) * up[2];
        }
        return true;
    }
    return false;
}

// Fills the rows of atoms that were not displaced by rotating the row of a displaced atom onto
// each of its images. It expects the rows of displaced atoms to be complete and the blocks it
// fills to be zero.
void hessgen(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> displaced,
             std::span<const std::int32_t> map, std::span<const double> ops, std::span<double> hess)
{
    const std::int64_t n = 3 * ns;
    // Displaced atoms count as done from the start, so computed rows are kept; an image is filled
    // by the first operation that reaches it and not added to again by a later one.
    std::vector<std::int32_t> done(displaced.begin(), displaced.end());
    for (std::int64_t a = 1; a <= ns; ++a) {
        if (displaced[at(a - 1)] == 0)
            continue;
        for (std::int64_t o = 0; o < nops; ++o) {
            const std::int64_t e = image(map, ns, o, a);
            if (done[at(e - 1)] != 0)
                continue;
            done[at(e - 1)] = 1;
            for (std::int64_t i = 1; i <= ns; ++i) {
                const std::int64_t k = image(map, ns, o, i);
                // Columns of displaced atoms already hold the transposes that complete put there;
                // adding to them would count those elements twice.
                if (displaced[at(k - 1)] != 0)
                    continue;
                add_rotated_block(ops, o, get_block(hess, n, 3 * (a - 1), 3 * (i - 1)), hess, n, 3 * (e - 1),
                                  3 * (k - 1));
            }
        }
    }
}

// The counterpart of hessgen for the dipole derivatives: the 3 x 3 block of a displaced atom is
// rotated onto its images, each filled once. Blocks of undisplaced atoms must be zero on entry.
void derrot(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> displaced,
            std::span<const std::int32_t> map, std::span<const double> ops, std::span<double> dipder)
{
    const std::int64_t n = 3 * ns;
    std::vector<std::int32_t> done(displaced.begin(), displaced.end());
    for (std::int64_t i = 1; i <= ns; ++i) {
        if (displaced[at(i - 1)] == 0)
            continue;
        for (std::int64_t o = 0; o < nops; ++o) {
            const std::int64_t m = image(map, ns, o, i);
            if (done[at(m - 1)] != 0)
                continue;
            done[at(m - 1)] = 1;
            add_rotated_block(ops, o, get_block(dipder, n, 3 * (i - 1), 0), dipder, n, 3 * (m - 1), 0);
        }
    }
}

// Replaces the dipole derivatives by their mean over all operations, then clears elements smaller
// than threshold. Every atom's block has to be filled beforehand, because a zero block would pull
// down the mean of its images.
void dipdsym(std::int64_t ns, std::int64_t nops, std::span<const std::int32_t> map, std::span<const double> ops,
             double threshold, std::span<double> dipder)
{
    const std::int64_t n = 3 * ns;
    if (nops != 1) {
        // Sources are read from a copy, as dipder itself changes while the images are added.
        const std::vector<double> copy(dipder.begin(), dipder.begin() + 3 * n);
        for (std::int64_t i = 1; i <= ns; ++i)
            for (std::int64_t o = 1; o < nops; ++o) {
                // The loop starts at operation 1 because the identity's share is the value already
                // in dipder; that makes nops terms in the sum divided below.
                const std::int64_t m = image(map, ns, o, i);
                add_rotated_block(ops, o, get_block(copy, n, 3 * (i - 1), 0), dipder, n, 3 * (m - 1), 0);
            }
        for (std::int64_t k = 0; k < 3 * n; ++k)
            dipder[at(k)] /= static_cast<double>(nops);
    }
    for (std::int64_t k = 0; k < 3 * n; ++k)
        if (std::fabs(dipder[at(k)]) < threshold)
            dipder[at(k)] = 0.0;
}

namespace {

void step_up_line(const NumhPass& p, int unit)
{
    if (p.print > 1)
        io::writef(unit, "(' ** Atom No: ',I3,' Step No: ',I2,' Step Up **')", p.list[at(p.iatom - 1)], p.icoord);
}

// Starts again from the reference geometry, so the shift of the previous coordinate is not carried
// along.
void new_step_up(NumhPass& p, std::int64_t k)
{
    std::copy(p.xref.begin(), p.xref.begin() + 3 * p.ns, p.x.begin());
    p.x[at(k)] = p.xref[at(k)] + p.step;
}

// The rest of the Hessian and the dipole derivatives from the rows of the
// displaced atoms.
void complete(NumhPass& p)
{
    const std::int64_t ns = p.ns;
    const std::int64_t n = 3 * ns;
    const int iout = igetival("iout");
    auto h = [&](std::int64_t r, std::int64_t c) -> double& { return p.hess[at(c * n + r)]; };
    // The symmetry route needs operations besides the identity and more than two atoms; a diatomic
    // goes through the other branch even when symmetry is on.
    if (p.nops > 1 && ns > 2) {
        for (const std::int32_t a : p.list)
            for (std::int64_t j = 1; j <= ns; ++j) {
                if (p.displaced[at(j - 1)] != 0)
                    continue;
                // Undisplaced rows get their elements in displaced columns by transposition. This
                // has to come before hessgen, which skips these columns.
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        h(3 * (j - 1) + r, 3 * (a - 1) + c) = h(3 * (a - 1) + c, 3 * (j - 1) + r);
            }
        hessgen(ns, p.nops, p.displaced, p.map, p.ops, p.hess);
        if (p.print > 4) {
            io::write_line(iout, " Full Hessian generated by symmetry is:");
            printmat(n, n, n, p.hess);
        }
        // The row of an image of a displaced atom is the image of that
        // atom's row, also where it meets a displaced atom (hessgen leaves
        // that block the transpose of the displaced atom's row): every
        // element then comes from the steps it would come from without
        // symmetry, and each pair of them from both of its steps. Their
        // mean, as without symmetry: SymHESS keeps one side of its result,
        // and the two sides differ by the step's squared error. (The mean
        // keeps the images' symmetry.)
        std::vector<std::int32_t> imaged(p.displaced.begin(), p.displaced.end());
        for (std::int64_t a = 1; a <= ns; ++a) {
            if (p.displaced[at(a - 1)] == 0)
                continue;
            for (std::int64_t o = 0; o < p.nops; ++o) {
                const std::int64_t e = image(p.map, ns, o, a);
                if (imaged[at(e - 1)] != 0)
                    continue;
                imaged[at(e - 1)] = 1;
                for (std::int64_t i = 1; i <= ns; ++i) {
                    const std::int64_t k = image(p.map, ns, o, i);
                    // hessgen has filled some of these blocks and add_rotated_block only adds, so
                    // the old content is cleared first.
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c)
                            h(3 * (e - 1) + r, 3 * (k - 1) + c) = 0.0;
                    add_rotated_block(p.ops, o, get_block(p.hess, n, 3 * (a - 1), 3 * (i - 1)), p.hess, n,
                                      3 * (e - 1), 3 * (k - 1));
                }
            }
        }
        // Both triangles get the mean: 0.502 and 0.498 both become 0.500.
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t c = r + 1; c < n; ++c)
                h(r, c) = h(c, r) = 0.5 * (h(r, c) + h(c, r));
        const std::vector<double> copy(p.hess.begin(), p.hess.begin() + n * n);
        SymHESS(ns, p.nops, p.map, p.ops, copy, 1.0e-6, p.hess);
        if (p.have_dipole) {
            // derrot goes first so that dipdsym averages over filled blocks only.
            derrot(ns, p.nops, p.displaced, p.map, p.ops, p.dipder);
            if (p.print > 4) {
                io::write_line(iout, " Full dipole derivs generated by symmetry is:");
                print_dipder(n, p.dipder);
            }
            dipdsym(ns, p.nops, p.map, p.ops, 1.0e-6, p.dipder);
        }
    } else {
        // Rows of coordinates that were displaced hold computed values; a
        // pair with one computed side takes that side, a pair with two
        // takes their mean.
        std::vector<bool> row(at(n), false);
        // Marks the computed rows: all three of a displaced atom, but for a diatomic z alone.
        for (const std::int32_t a : p.list)
            for (int q = 0; q < 3; ++q)
                row[at(3 * (a - 1) + q)] = ns != 2 || q == 2;
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t s = r + 1; s < n; ++s) {
                // A pair with neither side computed stays at zero.
                double v = 0.0;
                if (row[at(r)] && row[at(s)])
                    v = ns == 2 ? h(r, s) + h(s, r) : 0.5 * (h(r, s) + h(s, r));
                else if (row[at(r)])
                    v = h(r, s);
                else if (row[at(s)])
                    v = h(s, r);
                h(r, s) = h(s, r) = v;
            }
        if (ns == 2) {
            // The z axis of a diatomic: the other atom's zz element and
            // z dipole derivative follow from the displaced one's.
            const std::int64_t a = p.list[0];
            // Rows count from 0: with a = 1 the computed z row is 2 and the other 5; with a = 2
            // they are 5 and 2.
            const std::int64_t done = 3 * (a - 1) + 2, other = 3 * (2 - a) + 2;
            h(other, other) = h(done, done);
            p.dipder[at(2 * n + other)] = -p.dipder[at(2 * n + done)];
        }
    }
    std::int64_t placeholders = 0;
    // A diagonal element of exactly zero marks a coordinate that got no value, and 1.0 takes its
    // place. In a diatomic this is normal for x and y, hence no warning for two atoms.
    for (std::int64_t k = 0; k < n; ++k)
        if (h(k, k) == 0.0) {
            h(k, k) = 1.0;
            if (ns != 2 || k % 3 != 2)
                ++placeholders;
        }
    if (ns > 2 && placeholders > 0) {
        p.incomplete = true;
        io::write_line(iout, " **WARNING** Hessian elements of atoms no displacement reached are set to 1.0;"
                             " the Hessian is not of full quality");
    }
    if (p.print > 2) {
        io::writef(iout, "(' Final Hessian Matrix is:')");
        printmat(n, n, n, p.hess);
        if (p.have_dipole) {
            io::writef(iout, "(' Cartesian Dipole Derivatives')");
            print_dipder(n, p.dipder);
        }
    }
    std::copy(p.xref.begin(), p.xref.begin() + n, p.x.begin());
    p.finished = true;
}

} // namespace

// Handles the result of one geometry and prepares the next. On return either x holds a displaced
// geometry whose gradient is wanted in g on the next call, or finished is true and x is the
// reference geometry.
void numhstep(NumhPass& p)
{
    const int iout = igetival("iout");
    const std::int64_t n = 3 * p.ns;
    if (p.print > 0)
        io::writef(iout, "(/,' CALCULATING HESSIAN BY CENTRAL DIFFERENCE ON GRADIENT')");
    if (p.print > 2)
        printxyz(iout, 0, p.ns, p.names, p.xref);
    if (p.print > 1) {
        io::writef(iout, "(/,' Finite Difference Step Size: ',F9.6)", p.step);
        io::writef(iout, "(' Finite-Difference Atoms')");
        std::vector<io::FmtValue> atoms(p.list.begin(), p.list.end());
        for (const std::string& rec : io::format_records("(10I5)", atoms))
            io::write_line(iout, rec);
    }
    p.finished = false;
    // The row of the current coordinate, from 0: atom 3 with icoord 2 gives 3 * 2 + 2 - 1 = 7.
    std::int64_t k = 3 * (p.list[at(p.iatom - 1)] - 1) + p.icoord - 1;
    // No gradient of a displaced geometry exists yet, so g is not read and only the first step up
    // is written.
    if (p.first) {
        p.first = false;
        step_up_line(p, iout);
        new_step_up(p, k);
        return;
    }
    if (p.idir == 1) {
        // The next pass overwrites g, so the step-up gradient moves to gplus.
        std::copy(p.g.begin(), p.g.begin() + n, p.gplus.begin());
        // Row k of dipder serves as storage for the step-up dipole until the step-down one
        // arrives.
        if (p.have_dipole)
            for (int m = 0; m < 3; ++m)
                p.dipder[at(m * n + k)] = p.dipole[at(m)];
        if (p.print > 3) {
            io::write_line(iout, io::fstr("(' Energy is: ',F20.10)", p.energy));
            io::write_line(iout, " Step-Up Gradient is:");
            print_gradient(iout, p.ns, p.gplus);
        }
        // Set before the early return, so that the next call takes its gradient as the step-down
        // one.
        p.idir = -1;
        const std::int64_t a = p.list[at(p.iatom - 1)];
        const std::array<double, 3> position{p.xref[at(3 * (a - 1))], p.xref[at(3 * (a - 1) + 1)],
                                             p.xref[at(3 * (a - 1) + 2)]};
        // The shortcut needs the coordinate to be exactly zero, as a nonzero one would not map
        // step up onto step down. When stepequiv succeeds, g and dipole hold step-down values and
        // control runs on to the difference in this same call.
        if (!(p.use_symmetry && p.xref[at(k)] == 0.0 &&
              stepequiv(p.ns, p.nops, p.icoord, position, p.map, p.ops, p.have_dipole, p.gplus, p.g, p.dipole))) {
            if (p.print > 1)
                io::writef(iout, "(' ** Atom No: ',I3,' Step No: ',I2,' Step Down **')", a, p.icoord);
            std::copy(p.xref.begin(), p.xref.begin() + n, p.x.begin());
            p.x[at(k)] = p.xref[at(k)] - p.step;
            return;
        }
        if (p.print > 1)
            io::writef(iout, "(' ** Step Down Equivalent to Step Up - Skipping **')");
    }
    if (p.print > 3) {
        io::write_line(iout, io::fstr("(' Energy is: ',F20.10)", p.energy));
        io::write_line(iout, " Step-Down Gradient is:");
        print_gradient(iout, p.ns, p.g);
    }
    // Fills row k, whose elements lie n apart. With a step of 0.02, gradients of 0.011 and -0.009
    // give 0.020 / 0.04 = 0.5.
    for (std::int64_t j = 0; j < n; ++j)
        p.hess[at(j * n + k)] = (p.gplus[at(j)] - p.g[at(j)]) / (2.0 * p.step);
    if (p.print > 4) {
        io::write_line(iout, " Hessian is:");
        printmat(n, n, n, p.hess);
    }
    // The step-up dipole stored here is replaced by the finished derivative, so this may run only
    // once per coordinate.
    if (p.have_dipole)
        for (int m = 0; m < 3; ++m)
            p.dipder[at(m * n + k)] = (p.dipder[at(m * n + k)] - p.dipole[at(m)]) / (2.0 * p.step);
    p.idir = 1;
    if (++p.icoord > 3) {
        p.icoord = 1;
        ++p.iatom;
    }
    // A diatomic stops after one coordinate. complete then reads its z row, so such a run has to
    // start with icoord = 3.
    if (p.iatom <= static_cast<std::int32_t>(p.list.size()) && p.ns != 2) {
        k = 3 * (p.list[at(p.iatom - 1)] - 1) + p.icoord - 1;
        step_up_line(p, iout);
        new_step_up(p, k);
        return;
    }
    complete(p);
}

} // namespace zam
