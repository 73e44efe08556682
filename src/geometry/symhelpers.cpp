// Helpers around the symmetry-element search (see symhelpers.hpp). Atom and
// operation numbers are 1-based throughout this file.
#include "geometry/symhelpers.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/pointgroup.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

// Guards the unchecked span indexing that follows each call. The caller's name goes in as the
// label, so the message tells which routine was handed the short array.
void need(std::size_t have, std::int64_t want, std::string_view label)
{
    // The size is made signed before the comparison. In unsigned arithmetic a zero or negative
    // demand could wrap to a huge number and fail.
    if (static_cast<std::int64_t>(have) < want)
        fatalerr(1, label, "array shorter than its dimensions", want, static_cast<std::int64_t>(have));
}

// Looks up the image with 1-based numbers: with ld = 5, atom 3 under operation 2 sits at index 7.
// Only the value read is checked here, so callers must have checked the table's size.
std::int64_t image_of(std::span<const std::int32_t> table, std::int64_t ld, std::int64_t atom, std::int64_t op,
                      std::int64_t natoms, std::string_view label)
{
    const std::int64_t image = table[static_cast<std::size_t>((op - 1) * ld + atom - 1)];
    if (image < 1 || image > natoms)
        fatalerr(1, label, "atom image table entry out of range", image, natoms);
    return image;
}

} // namespace

// Runs through the atoms in order and stops at three independent directions. GetROT relies on that
// fixed order: frame vector k of both orientations then comes from the same atoms.
int FrameGS(std::int64_t natoms, std::span<const double> xyz, Mat3& frame)
{
    // Cleared first, so the return for no atoms leaves a zero matrix instead of old values.
    frame = Mat3{};
    if (natoms <= 0)
        return 4;
    need(xyz.size(), 3 * natoms, "FrameGS");
    std::array<Vec3, 3> found{};
    int nfound = 0;
    int from_units = 0;
    // Removes from the candidate its parts along the vectors already found, then normalises and
    // stores the rest. It returns false, storing nothing, when the candidate adds no new
    // direction.
    auto take = [&](const Vec3& candidate) {
        Vec3 v = candidate;
        for (int k = 0; k < nfound; ++k) {
            const double along = dot(v, found[static_cast<std::size_t>(k)]);
            for (int c = 0; c < 3; ++c)
                v[static_cast<std::size_t>(c)] -= along * found[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
        }
        const double len = std::sqrt(dot(v, v));
        // Rejects an atom at the origin or in the span of earlier ones, whose remainder would be
        // mostly rounding noise. After an atom at (0,0,2), one at (0,0,-2) leaves length 0 and is
        // skipped.
        if (len <= 1.0e-5)
            return false;
        found[static_cast<std::size_t>(nfound++)] = {v[0] / len, v[1] / len, v[2] / len};
        return true;
    };
    for (std::int64_t atom = 1; atom <= natoms && nfound < 3; ++atom)
        take(atom3(xyz, atom));
    // The unit vectors span all space, so the frame is complete after this loop. A linear molecule
    // on z gives one vector from its atoms and takes x and y from here, returning 2.
    const std::array<Vec3, 3> units = {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}};
    for (const Vec3& e : units)
        if (nfound < 3 && take(e))
            ++from_units;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            frame[static_cast<std::size_t>(k * 3 + c)] = found[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
    return from_units;
}

// Builds one frame per orientation and forms the matrix that carries the old frame onto the new
// one. The frames use at most three atoms, so the result is then tested on every atom.
int GetROT(std::int64_t natoms, int print, std::span<const double> old_xyz, std::span<const double> new_xyz,
           double tol, Mat3& rotation)
{
    Mat3 frame_old{};
    Mat3 frame_new{};
    const int status_old = FrameGS(natoms, old_xyz, frame_old);
    if (status_old == 4) {
        io::writef(6, "(/,2X,'***ERROR*** Unable to construct Orientation',' Matrix for Old Coordinates in <GetROT>',/)");
        return -1;
    }
    if (print > 5) {
        io::writef(6, "(/,' Orientation Matrix for old Coordinates is:')");
        printmat(3, 3, 3, frame_old);
    }
    const int status_new = FrameGS(natoms, new_xyz, frame_new);
    if (status_new == 4) {
        io::writef(6, "(/,2X,'***ERROR*** Unable to construct Orientation',' Matrix for New Coordinates in <GetROT>',/)");
        return -1;
    }
    if (print > 5) {
        io::writef(6, "(/,' Orientation Matrix for new Coordinates is:')");
        printmat(3, 3, 3, frame_new);
    }
    // A frame vector completed from the unit vectors is fixed only up to its
    // sign; for a planar or linear molecule the sum below could then be a
    // reflection, which would carry anything off the atoms' plane (dummy
    // centres, a field, Hessian blocks) to the mirror side. Turning the last
    // completed vector keeps the rotation proper without moving any atom.
    auto build = [&]() {
        // Sums new_k old_k^T over the three frame vectors, stored column by column. As the old
        // frame is orthonormal, the product sends each old_k exactly to new_k.
        Mat3 r{};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    r[static_cast<std::size_t>(j * 3 + i)] +=
                        frame_new[static_cast<std::size_t>(k * 3 + i)] * frame_old[static_cast<std::size_t>(k * 3 + j)];
        return r;
    };
    rotation = build();
    // The flip is made only if both frames have a completed vector; the third column is then one
    // of them. With three vectors from atoms the positions themselves fix the determinant, and a
    // reflection stays a reflection.
    if (status_old >= 1 && status_new >= 1 && det3(rotation) < 0.0) {
        for (int c = 0; c < 3; ++c)
            frame_new[static_cast<std::size_t>(6 + c)] = -frame_new[static_cast<std::size_t>(6 + c)];
        rotation = build();
    }
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const Vec3 image = apply3(rotation, atom3(old_xyz, atom));
        const Vec3 target = atom3(new_xyz, atom);
        bool same = true;
        // Written as a negated "within tol" so that a NaN coordinate counts as a mismatch; a plain
        // "greater than tol" would let it pass.
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(image[static_cast<std::size_t>(c)] - target[static_cast<std::size_t>(c)]) <= tol))
                same = false;
        if (!same) {
            io::writef(6,
                       "(/,2X,'***ERROR*** Coordinates do not transform',' within specified threshold of',E10.5,/,"
                       "'     Either increase symmetry threshold or turn off symmetry')",
                       tol);
            return -1;
        }
    }
    // Done after the atoms were compared, so the test above uses the full matrix and only the
    // returned copy has its small elements cleared.
    for (double& element : rotation)
        if (std::fabs(element) < tol)
            element = 0.0;
    if (print > 5) {
        io::writef(6, "(' Rotation Matrix is:')");
        printmat(3, 3, 3, rotation);
    }
    return 0;
}

void ChkSymChg(int unit, std::int64_t ld, std::int64_t ncheck, std::int64_t nops, std::span<const std::int32_t> table,
               std::span<const double> charges)
{
    // With the identity alone the inner loop below never runs, so empty tables and charges are
    // accepted in that case.
    if (nops > 1) {
        need(table.size(), ld * nops, "ChkSymChg");
        need(charges.size(), ncheck, "ChkSymChg");
    }
    bool broken = false;
    // Starts at operation 2 because the identity maps each atom to itself. An image may lie beyond
    // ncheck, which is why the limit passed on is the length of the charge list.
    for (std::int64_t atom = 1; atom <= ncheck; ++atom)
        for (std::int64_t op = 2; op <= nops; ++op) {
            const std::int64_t image =
                image_of(table, ld, atom, op, static_cast<std::int64_t>(charges.size()), "ChkSymChg");
            // The comparison is exact, so charges must be set to identical values, not merely
            // close ones. A pair swapped by an operation is listed from both sides when both atoms
            // are among the first ncheck.
            if (charges[static_cast<std::size_t>(image - 1)] != charges[static_cast<std::size_t>(atom - 1)]) {
                io::writef(unit,
                           "(' Atoms ',2I4,' Should have the same charge for',' this symmetry',/,"
                           "' Either make charges equal, change',' atomic symbol or switch off symmetry')",
                           atom, image);
                broken = true;
            }
        }
    // The run ends only after the loops, so the user sees all conflicting pairs at once.
    if (broken)
        fatalerr(1, "GEOMETRY MODULE", "Atomic Charges Break Symmetry", 0, 0);
}

// Drops the lower rows of each column and closes the gaps. With 4 source rows and 3 target rows,
// the second column moves from indices 4 to 6 to indices 3 to 5.
void ReDimTab(std::int64_t ld_source, std::int64_t ld_target, std::int64_t ncol, std::span<const std::int32_t> source,
              std::span<std::int32_t> target)
{
    if (ld_target > ld_source)
        fatalerr(1, "ReDimTab", "target table taller than its source", ld_target, ld_source);
    if (ncol <= 0 || ld_target <= 0)
        return;
    // The last source column needs only its first ld_target rows, so the source may end before
    // that column is full.
    need(source.size(), (ncol - 1) * ld_source + ld_target, "ReDimTab");
    need(target.size(), ncol * ld_target, "ReDimTab");
    for (std::int64_t col = 0; col < ncol; ++col)
        for (std::int64_t row = 0; row < ld_target; ++row)
            target[static_cast<std::size_t>(col * ld_target + row)] = source[static_cast<std::size_t>(col * ld_source + row)];
}

// Counts how often the totally symmetric representation occurs in all atomic motions, less
// translations and rotations, by averaging characters over the group. For water in c2v the
// averages are 12/4 = 3, 4/4 = 1 and 0/4 = 0, which leaves 2: the bond length and the angle.
std::int64_t NDegFree(std::int64_t natoms, std::int64_t nops, std::span<const Mat3> ops, std::string_view group,
                      std::span<const std::int32_t> table, std::span<const double> xyz)
{
    if (natoms <= 1)
        return 0;
    // Padded to four characters so that a name given without its trailing blank still matches the
    // comparisons below.
    const std::string name = std::string(group.substr(0, std::min<std::size_t>(4, group.size()))) +
                             std::string(4 - std::min<std::size_t>(4, group.size()), ' ');
    // The linear groups have infinitely many operations, so the average over a finite list is
    // replaced by direct counts. Here n atoms on a line have n - 1 independent distances.
    if (name == "c*v ")
        return natoms - 1;
    // The two halves move alike, so each pair of equivalent atoms gives one freedom and a central
    // atom none: 3 atoms give 1, 4 atoms give 2.
    if (name == "d*h ")
        return natoms / 2;
    need(ops.size(), nops, "NDegFree");
    need(table.size(), natoms * nops, "NDegFree");
    need(xyz.size(), 3 * natoms, "NDegFree");

    // A linear molecule whose group was not found as a linear one (symmetry
    // switched off, or the search fell back to c1) has only two rotations;
    // the totally symmetric part of the rotation about its axis is added back.
    // Collinear within 1e-5 bohr, the default symmetry threshold.
    std::int64_t far_i = 1;
    std::int64_t far_j = 1;
    double far = 0.0;
    // The most distant pair defines the trial axis, since a long baseline makes its direction
    // least sensitive to small errors in the positions.
    for (std::int64_t i = 2; i <= natoms; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const Vec3 a = atom3(xyz, i);
            const Vec3 b = atom3(xyz, j);
            const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
            if (d > far) {
                far = d;
                far_i = i;
                far_j = j;
            }
        }
    // If all positions coincide, far stays 0 and the division by it below is skipped.
    bool linear = far > 0.0;
    Vec3 axis{};
    if (linear) {
        const Vec3 p = atom3(xyz, far_j);
        const Vec3 q = atom3(xyz, far_i);
        axis = {(q[0] - p[0]) / far, (q[1] - p[1]) / far, (q[2] - p[2]) / far};
        for (std::int64_t k = 1; k <= natoms && linear; ++k) {
            const Vec3 r = atom3(xyz, k);
            const Vec3 d{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
            // The axis has unit length, so the length of this cross product is the atom's
            // perpendicular distance from the line.
            const Vec3 off = cross(d, axis);
            linear = std::sqrt(dot(off, off)) < 1.0e-5;
        }
    }

    double sum_t = 0.0;
    double sum_d = 0.0;
    double sum_r = 0.0;
    double sum_axis = 0.0;
    for (std::int64_t op = 1; op <= nops; ++op) {
        const Mat3& m = ops[static_cast<std::size_t>(op - 1)];
        const double chi = m[0] + m[4] + m[8];
        std::int64_t fixed = 0;
        // Only atoms left in place contribute to the trace: the 3 x 3 block of a moved atom lies
        // off the diagonal of the full displacement matrix.
        for (std::int64_t atom = 1; atom <= natoms; ++atom)
            if (image_of(table, natoms, atom, op, natoms, "NDegFree") == atom)
                ++fixed;
        // Rotations transform as axial vectors, which gain an extra sign under improper
        // operations; their character is therefore chi times the sign of the determinant.
        const double sigma = det3(m) > 0.0 ? 1.0 : -1.0;
        sum_t += chi;
        sum_d += static_cast<double>(fixed) * chi;
        sum_r += sigma * chi;
        // Character of the rotation about the molecular axis, which moves no atom of a linear
        // molecule. For a diatomic with the identity alone, 6 - 3 - 3 gives 0, and adding back 1
        // yields the single bond length.
        if (linear)
            sum_axis += sigma * dot(axis, apply3(m, axis));
    }
    const double g = static_cast<double>(nops);
    // For a complete group each average is a whole number, so rounding them one by one removes
    // only floating-point noise.
    std::int64_t ndeg = std::llround(sum_d / g) - std::llround(sum_t / g) - std::llround(sum_r / g);
    if (linear)
        ndeg += std::llround(sum_axis / g);
    return ndeg;
}

// Walks each set of equivalent atoms from its lowest-numbered member, marking the images so that
// no set is visited twice, and keeps one atom per set.
std::vector<std::int64_t> uniqatoms(std::int64_t natoms, std::int64_t nops, std::span<const double> xyz,
                                    std::span<const std::int32_t> table)
{
    std::vector<std::int64_t> list;
    if (natoms <= 0)
        return list;
    need(xyz.size(), 3 * natoms, "uniqatoms");
    need(table.size(), natoms * nops, "uniqatoms");
    // Counts coordinates that are exactly zero, that is, the coordinate planes the atom lies on. A
    // value such as 1e-12 does not count.
    auto zeros = [&](std::int64_t atom) {
        const Vec3 r = atom3(xyz, atom);
        return (r[0] == 0.0) + (r[1] == 0.0) + (r[2] == 0.0);
    };
    std::vector<char> marked(static_cast<std::size_t>(natoms), 0);
    std::vector<std::int64_t> representatives;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        if (marked[static_cast<std::size_t>(atom - 1)])
            continue;
        marked[static_cast<std::size_t>(atom - 1)] = 1;
        const int first_zeros = zeros(atom);
        std::int64_t representative = atom;
        for (std::int64_t op = 1; op <= nops; ++op) {
            const std::int64_t image = image_of(table, natoms, atom, op, natoms, "uniqatoms");
            if (!marked[static_cast<std::size_t>(image - 1)]) {
                marked[static_cast<std::size_t>(image - 1)] = 1;
                // The comparison is strict, so on a tie the starting atom stays the
                // representative.
                if (zeros(image) > first_zeros)
                    representative = image;
            }
        }
        representatives.push_back(representative);
    }
    // The marks are reused to sort the result. Sets {1,4} and {2,3} with representatives 4 and 2
    // are found in that order but must be returned as 2, 4.
    std::fill(marked.begin(), marked.end(), 0);
    for (std::int64_t atom : representatives)
        marked[static_cast<std::size_t>(atom - 1)] = 1;
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        if (marked[static_cast<std::size_t>(atom - 1)])
            list.push_back(atom);
    return list;
}

void ShortDist(int unit, std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
               double threshold)
{
    need(names.size(), natoms, "ShortDist");
    need(xyz.size(), 3 * natoms, "ShortDist");
    bool numbered = false;
    for (std::int64_t atom = 1; atom <= natoms && !numbered; ++atom) {
        const std::string& name = names[static_cast<std::size_t>(atom - 1)];
        // Looks for a digit after the first character and before the first blank, as in "H12". One
        // such name is taken to mean that names carry their own numbers, and the labels of the
        // whole list then omit the atom numbers.
        for (std::size_t c = 1; c < std::min<std::size_t>(8, name.size()) && name[c] != ' '; ++c)
            if (std::isdigit(static_cast<unsigned char>(name[c])))
                numbered = true;
    }
    io::writef(unit, "(/,' InterAtomic Distances Below ',F9.6,' Angstroms')", threshold);
    const double angs = rgetrval("angs");
    auto name8 = [&](std::int64_t atom) {
        std::string name = names[static_cast<std::size_t>(atom - 1)];
        name.resize(8, ' ');
        return name;
    };
    for (std::int64_t i = 2; i <= natoms; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const Vec3 a = atom3(xyz, i);
            const Vec3 b = atom3(xyz, j);
            // The positions are in bohr; dividing by the constant gives angstrom, the unit of the
            // threshold and of the printed value.
            const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2])) /
                             angs;
            if (!(d < threshold))
                continue;
            std::string label = numbered ? name8(i) + "-" + name8(j)
                                         : name8(i) + io::edit_i(i, 4) + "-" + name8(j) + io::edit_i(j, 4);
            // Blanks from the padded names and numbers are squeezed out, so atoms H and O numbered
            // 2 and 1 become "H2-O1". The padding that follows makes the cut to 10 characters
            // valid for short labels; longer ones are truncated.
            std::erase(label, ' ');
            label.resize(80, ' ');
            io::writef(unit, "(2X,A10,F10.6)", label.substr(0, 10), d);
        }
}

double vecdist(std::span<const double> a, std::span<const double> b, std::int64_t n)
{
    need(a.size(), n, "vecdist");
    need(b.size(), n, "vecdist");
    double sum = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        const double d = b[static_cast<std::size_t>(k)] - a[static_cast<std::size_t>(k)];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Replaces each position by its components along the three axes, which is a turn if they are
// orthonormal and right-handed. The position is copied first, because all three products need the
// old values.
void ToFrame(std::span<double> xyz, std::int64_t natoms, const Vec3& e1, const Vec3& e2, const Vec3& e3)
{
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const Vec3 r = atom3(xyz, atom);
        setatom3(xyz, atom, {dot(e1, r), dot(e2, r), dot(e3, r)});
    }
}

// Symmetry operations are orthogonal matrices, so the transpose is the inverse and no inversion is
// needed. A mirror finds itself, while C3 and its square find each other. On failure, entries
// already written remain and the rest are untouched.
int InvTab(std::span<const Mat3> ops, std::int64_t nops, double tol, std::span<std::int64_t> inverse)
{
    need(ops.size(), nops, "InvTab");
    need(inverse.size(), nops, "InvTab");
    for (std::int64_t k = 1; k <= nops; ++k) {
        const Mat3 transposed = transpose3(ops[static_cast<std::size_t>(k - 1)]);
        std::int64_t found = 0;
        for (std::int64_t l = 1; l <= nops && found == 0; ++l)
            if (matdist3(ops[static_cast<std::size_t>(l - 1)], transposed) <= tol)
                found = l;
        if (found == 0) {
            warnmsg(symmetry_warning, "  Unable to find Inverse Operation", 0, 0);
            return -1;
        }
        inverse[static_cast<std::size_t>(k - 1)] = found;
    }
    return 0;
}

// Both vectors must have unit length, so that the product is the cosine and tol bounds the
// deviation from a right angle in radians.
bool isperp(const Vec3& a, const Vec3& b, double tol)
{
    return std::fabs(dot(a, b)) < tol;
}

// Opposite directions count as parallel, as suits axes without a sense. For unit vectors the
// cosine departs from 1 only as half the squared angle, so tol = 1e-5 accepts about 0.0045 radian,
// far looser than isperp with the same value.
bool ispar(const Vec3& a, const Vec3& b, double tol)
{
    return std::fabs(std::fabs(dot(a, b)) - 1.0) < tol;
}

Vec3 ImgRef(const Vec3& r, const Vec3& p, const Vec3& n)
{
    // Twice the signed distance from the plane. With r = (0,0,3), p = (0,0,1) and n along z, h is
    // 4 and the image is (0,0,-1).
    const double h = 2.0 * ((r[0] - p[0]) * n[0] + (r[1] - p[1]) * n[1] + (r[2] - p[2]) * n[2]);
    return {r[0] - h * n[0], r[1] - h * n[1], r[2] - h * n[2]};
}

// Compares element by element, not by the norm of the difference, and a NaN in either list gives
// false.
bool nearvec(std::span<const double> a, std::span<const double> b, std::int64_t n, double tol)
{
    need(a.size(), n, "nearvec");
    need(b.size(), n, "nearvec");
    for (std::int64_t k = 0; k < n; ++k)
        if (!(std::fabs(a[static_cast<std::size_t>(k)] - b[static_cast<std::size_t>(k)]) <= tol))
            return false;
    return true;
}

std::int64_t findint(std::span<const std::int64_t> list, std::int64_t value)
{
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] == value)
            return static_cast<std::int64_t>(k) + 1;
    return 0;
}

// Given the distances from AtRadii, this finds an atom sitting at the origin.
std::int64_t centatom(std::span<const double> radii)
{
    for (std::size_t k = 0; k < radii.size(); ++k)
        if (std::fabs(radii[k]) < 0.001)
            return static_cast<std::int64_t>(k) + 1;
    return 0;
}

// The class list sets the number of atoms searched. Atoms of another class are passed over even if
// they lie on the point, so a hit means an equivalent kind of atom.
std::int64_t findatom(std::span<const double> xyz, std::span<const std::int64_t> atom_class, std::int64_t cls,
                      const Vec3& point, double tol)
{
    const std::int64_t natoms = static_cast<std::int64_t>(atom_class.size());
    need(xyz.size(), 3 * natoms, "findatom");
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        if (atom_class[static_cast<std::size_t>(atom - 1)] != cls)
            continue;
        const Vec3 r = atom3(xyz, atom);
        const double d = std::sqrt((r[0] - point[0]) * (r[0] - point[0]) + (r[1] - point[1]) * (r[1] - point[1]) +
                                   (r[2] - point[2]) * (r[2] - point[2]));
        if (d <= tol)
            return atom;
    }
    return 0;
}

int AtRadii(std::span<const double> xyz, std::int64_t natoms, std::span<double> radii)
{
    if (natoms < 1)
        return -1;
    need(radii.size(), natoms, "AtRadii");
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const Vec3 r = atom3(xyz, atom);
        radii[static_cast<std::size_t>(atom - 1)] = std::sqrt(dot(r, r));
    }
    return 0;
}

// Requires a unit normal; otherwise the matrix is not orthogonal. For n along z the result is
// diagonal with 1, 1, -1.
Mat3 reflmat(const Vec3& n)
{
    Mat3 m = unit_mat3;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            m[static_cast<std::size_t>(j * 3 + i)] -= 2.0 * n[static_cast<std::size_t>(i)] * n[static_cast<std::size_t>(j)];
    return m;
}

// For a unit vector a the triple a, v, w is orthonormal and right-handed. If a is along x, the
// first unit vector leaves nothing, so v becomes y and w becomes z.
int perpframe(const Vec3& a, Vec3& v, Vec3& w)
{
    const std::array<Vec3, 3> units = {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}};
    for (const Vec3& e : units) {
        const double along = dot(a, e);
        const Vec3 p{e[0] - along * a[0], e[1] - along * a[1], e[2] - along * a[2]};
        const double len = std::sqrt(dot(p, p));
        if (len >= 1.0e-6) {
            v = {p[0] / len, p[1] / len, p[2] / len};
            w = cross(a, v);
            return 0;
        }
    }
    return -1;
}

// Expanded along the first row, whose elements are 0, 3 and 6 in column storage. For orthogonal
// matrices the sign separates rotations (+1) from improper operations (-1).
double det3(const Mat3& m)
{
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

double unitvec(Vec3& v, int& status)
{
    const double len = std::sqrt(dot(v, v));
    // The early return avoids dividing by a length near zero, so callers must look at the status
    // before using v as a direction.
    if (len < 0.001) {
        status = -1;
        return len;
    }
    status = 0;
    for (double& c : v)
        c /= len;
    return len;
}

// Sets up a matrix that has the wanted axis as an eigenvector and lets the diagonaliser extract
// it. The sign of the axis is whatever the diagonaliser delivers.
int icoC3ax(Vec3& axis)
{
    const double c = std::cos(2.0 * std::numbers::pi / 5.0);
    const double s = std::sin(2.0 * std::numbers::pi / 5.0);
    // The cosine of the angle between the five-fold axis and a neighbouring three-fold one:
    // 0.95106 / (0.69098 * 1.73205) = 0.79465, or about 37.4 degrees. The vector u built from it
    // has unit length and lies in the xz plane.
    const double t = s / ((1.0 - c) * std::sqrt(3.0));
    const Vec3 u{std::sqrt(1.0 - t * t), 0.0, t};
    // -E/2 + (3/2) u u^T, lower triangle by rows
    std::array<double, 6> packed = {-0.5 + 1.5 * u[0] * u[0], 1.5 * u[1] * u[0], -0.5 + 1.5 * u[1] * u[1],
                                    1.5 * u[2] * u[0],        1.5 * u[2] * u[1], -0.5 + 1.5 * u[2] * u[2]};
    Mat3 vectors = unit_mat3;
    const int status = jacdiag(packed, vectors, 3, 1.0e-14);
    if (status != 0)
        return status;
    // Elements 0, 2 and 5 are the diagonal of a triangle packed by rows, where the eigenvalues
    // stand after diagonalisation.
    const std::array<double, 3> diag = {packed[0], packed[2], packed[5]};
    int column = 0;
    // The matrix has eigenvalue 1 along u and -1/2 twice across it, so the value near 1 identifies
    // the axis whatever order the eigenvalues come in.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(diag[static_cast<std::size_t>(k)] - 1.0) < 1.0e-9) {
            column = k;
            break;
        }
    axis = {vectors[static_cast<std::size_t>(column * 3)], vectors[static_cast<std::size_t>(column * 3 + 1)],
            vectors[static_cast<std::size_t>(column * 3 + 2)]};
    return 0;
}

} // namespace zam
