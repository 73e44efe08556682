// Symmetry of the nuclei within D2h (see symnuclei.hpp). Centre numbers and
// operation codes are 1-based throughout this file.
#include "geometry/symnuclei.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <vector>

namespace zam {

namespace {

// Finds which of the seven axis-aligned sign changes map the charged centres onto themselves, and
// adjusts the coordinates to fit them. SymNuclei drives the work on a copy of the positions: it
// shifts them to the centre of charge, lets SymOrient turn the mirror planes met by SymPlaneFind
// onto coordinate planes, tests each operation with image_centre and averages the images. Only
// then are the positions written back to the nuclear table. Results leave both in the returned
// NucSymmetry and through named parameters, some of which hold indices of blocks in the integer
// work array.
constexpr double same_charge = 1.0e-8;

// Ordered by operation code minus 1: three mirrors, three two-fold axes, the inversion.
// d2hsubgroup depends on this grouping when it compares codes with 3 and 6, so the order must not
// change.
constexpr std::array<Vec3, max_d2h_ops> signs_of = {Vec3{-1.0, 1.0, 1.0},  Vec3{1.0, -1.0, 1.0}, Vec3{1.0, 1.0, -1.0},
                                                    Vec3{-1.0, -1.0, 1.0}, Vec3{-1.0, 1.0, -1.0}, Vec3{1.0, -1.0, -1.0},
                                                    Vec3{-1.0, -1.0, -1.0}};

double distance(const Vec3& a, const Vec3& b)
{
    const Vec3 d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(dot(d, d));
}

double charge_of(std::span<const double> charges, std::int64_t k)
{
    return charges[static_cast<std::size_t>(k - 1)];
}

// Every centre has a centre of equal charge at its mirror image in the plane
// through the origin with unit normal n.
bool is_mirror(std::int64_t natoms, std::span<const double> charges, std::span<const double> xyz, double threshold,
               const Vec3& n)
{
    // The inner search includes centre i itself, so a centre lying on the plane counts as its own
    // image. With no centres at all the result is true.
    for (std::int64_t i = 1; i <= natoms; ++i) {
        const Vec3 r = atom3(xyz, i);
        const double h = 2.0 * dot(r, n);
        const Vec3 image{r[0] - h * n[0], r[1] - h * n[1], r[2] - h * n[2]};
        // The tolerance grows with the distance from the origin but never falls below the
        // threshold: with 0.001, a centre at distance 5 may miss its image by 0.005, one at
        // distance 0.5 by 0.001.
        const double tol = std::max(threshold, threshold * std::sqrt(dot(r, r)));
        bool found = false;
        for (std::int64_t j = 1; j <= natoms && !found; ++j)
            found = std::fabs(charge_of(charges, i) - charge_of(charges, j)) < same_charge &&
                    distance(image, atom3(xyz, j)) < tol;
        if (!found)
            return false;
    }
    return true;
}

void turn_all(std::int64_t natoms, std::span<double> xyz, const Mat3& turn, Mat3& total)
{
    for (std::int64_t k = 1; k <= natoms; ++k)
        setatom3(xyz, k, apply3(turn, atom3(xyz, k)));
    // The new turn multiplies from the left, so total remains the single matrix that leads from
    // the starting positions to the present ones, whatever number of turns has been made.
    total = matmul3(turn, total);
}

Mat3 about_z(double theta)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return {c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
}

Mat3 about_x(double theta)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return {1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c};
}

// Sign changes multiply component by component, in either order. Codes 1 and 2 give (-1, 1, 1) *
// (1, -1, 1) = (-1, -1, 1), which is code 4. The exact comparison works because products of +-1
// carry no rounding.
int product_code(int a, int b)
{
    const Vec3& sa = signs_of[static_cast<std::size_t>(a - 1)];
    const Vec3& sb = signs_of[static_cast<std::size_t>(b - 1)];
    const Vec3 s{sa[0] * sb[0], sa[1] * sb[1], sa[2] * sb[2]};
    for (int code = 1; code <= max_d2h_ops; ++code)
        if (signs_of[static_cast<std::size_t>(code - 1)] == s)
            return code;
    return 0; // the identity
}

// Image of centre a under the operation with the given signs: the last
// centre of equal charge whose coordinates differ by less than the threshold
// in sum, 0 when none. `smallest` receives the smallest such sum.
std::int64_t image_centre(std::int64_t natoms, std::span<const double> charges, std::span<const double> xyz,
                          double threshold, std::int64_t a, const Vec3& signs, double& smallest)
{
    const Vec3 r = atom3(xyz, a);
    const Vec3 image{signs[0] * r[0], signs[1] * r[1], signs[2] * r[2]};
    std::int64_t match = 0;
    // Centre a has its own charge and so is always among the candidates; a sum above this starting
    // value is not recorded.
    smallest = 1000.0;
    for (std::int64_t b = 1; b <= natoms; ++b) {
        if (std::fabs(charge_of(charges, a) - charge_of(charges, b)) >= same_charge)
            continue;
        const Vec3 rb = atom3(xyz, b);
        const double sum = std::fabs(image[0] - rb[0]) + std::fabs(image[1] - rb[1]) + std::fabs(image[2] - rb[2]);
        smallest = std::min(smallest, sum);
        if (sum < threshold)
            match = b;
    }
    return match;
}

void write_values(int unit, std::string_view fmt, const std::vector<io::FmtValue>& values)
{
    for (const std::string& record : io::format_records(fmt, values))
        io::write_line(unit, record);
}

// The block is cleared because an entry of 0 means no image, and SymNuclei writes only the entries
// for which it found one.
std::int64_t take_table(std::int64_t count)
{
    const std::int64_t index = getimem(count);
    const I4View view = i4view(index, count);
    for (std::int64_t k = 1; k <= count; ++k)
        view.set(k, 0);
    return index;
}

std::int32_t as_param(std::int64_t index)
{
    // The parameters hold 32-bit values while work-array indices are 64-bit; an index that would
    // be cut short stops the run instead of pointing to another block.
    if (index > INT32_MAX)
        fatalerr(1, "SymNuclei", "work-array index beyond the parameter range", index, 0);
    return static_cast<std::int32_t>(index);
}

} // namespace

std::string_view d2hname(int code)
{
    static constexpr std::array<std::string_view, max_d2h_ops> names = {"x ", "y ", "z ", "xy", "xz", "yz", "i "};
    if (code < 1 || code > max_d2h_ops)
        fatalerr(1, "d2hname", "operation code out of range", code, 0);
    return names[static_cast<std::size_t>(code - 1)];
}

Vec3 d2hsigns(int code)
{
    if (code < 1 || code > max_d2h_ops)
        fatalerr(1, "d2hsigns", "operation code out of range", code, 0);
    return signs_of[static_cast<std::size_t>(code - 1)];
}

int d2hcode(const Mat3& m, double tol)
{
    for (int code = 1; code <= max_d2h_ops; ++code) {
        const Vec3& s = signs_of[static_cast<std::size_t>(code - 1)];
        const Mat3 pattern{s[0], 0.0, 0.0, 0.0, s[1], 0.0, 0.0, 0.0, s[2]};
        bool same = true;
        // The off-diagonal elements must lie within tol of zero too, so a general rotation gets no
        // code. A NaN element fails the comparison.
        for (std::size_t k = 0; k < 9 && same; ++k)
            same = std::fabs(m[k] - pattern[k]) <= tol;
        if (same)
            return code;
    }
    return 0;
}

std::string d2hsubgroup(std::span<const std::int32_t> codes)
{
    std::int64_t count = 0;
    std::int64_t reflections = 0;
    int only = 0;
    // Zeros are skipped, so the fixed array of NucSymmetry can be passed whole with its unused
    // tail.
    for (const std::int32_t code : codes) {
        if (code == 0)
            continue;
        ++count;
        only = code;
        if (code <= 3)
            ++reflections;
    }
    // The name follows from counts alone, which is enough only if the codes form a group without
    // its identity. Codes 1, 2, 4 hold two reflections and give c2v; 3, 4, 7 hold one and give
    // c2h; 4, 5, 6 hold none and give d2.
    switch (count) {
    case 7:
        return "d2h";
    case 3:
        return reflections == 2 ? "c2v" : reflections == 1 ? "c2h" : "d2 ";
    case 1:
        return only <= 3 ? "cs " : only <= 6 ? "c2 " : "ci ";
    default:
        return "c1 ";
    }
}

// If a mirror exchanges two centres, its normal runs along the line joining them, so trying the
// pairs of equal charge covers every such plane. A plane that contains all centres exchanges none
// and is not found here, for example the molecular plane of a planar molecule. The first plane
// that passes is returned, and normal is left alone when none does.
bool SymPlaneFind(std::int64_t natoms, std::span<const double> charges, std::span<const double> xyz, double threshold,
                  int mode, Vec3& normal)
{
    for (std::int64_t i = 2; i <= natoms; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            if (std::fabs(charge_of(charges, i) - charge_of(charges, j)) > same_charge)
                continue;
            const Vec3 ri = atom3(xyz, i);
            const Vec3 rj = atom3(xyz, j);
            const double ri2 = dot(ri, ri);
            const double rj2 = dot(rj, rj);
            // A cheap rejection before the full mirror test: images in a plane through the origin
            // are equally far from it. With a threshold of 0.001 and squared distances 25.00 and
            // 25.01, the difference 0.01 exceeds about 0.005 and the pair is skipped.
            if (std::fabs(ri2 - rj2) > threshold * std::sqrt(std::max(ri2, rj2)))
                continue;
            Vec3 n{ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]};
            const double len = std::sqrt(dot(n, n));
            if (len == 0.0)
                continue; // coincident centres exchange nothing
            n = {n[0] / len, n[1] / len, n[2] / len};
            if (!is_mirror(natoms, charges, xyz, threshold, n))
                continue;
            // A plane contains the z axis when its normal has no z component, here to within the
            // threshold.
            if (mode == 2 && std::fabs(n[2]) > threshold)
                continue;
            normal = n;
            return true;
        }
    return false;
}

void SymPlaneAvg(std::int64_t natoms, std::span<const double> charges, std::span<double> xyz, double threshold,
                 int plane)
{
    const auto axis = static_cast<std::size_t>(plane - 1);
    for (std::int64_t i = 1; i <= natoms; ++i) {
        Vec3 q = atom3(xyz, i);
        q[axis] = -q[axis];
        const double tol = std::max(threshold, threshold * std::sqrt(dot(q, q)));
        // Stopping at j = i treats a pair once, when its later member is reached. It also lets a
        // centre pair with itself.
        for (std::int64_t j = 1; j <= i; ++j) {
            // Centres of different charge are never images of each other.
            if (std::fabs(charge_of(charges, i) - charge_of(charges, j)) >= same_charge)
                continue;
            const Vec3 rj = atom3(xyz, j);
            if (!(distance(q, rj) < tol))
                continue;
            // Centre j takes the midpoint between itself and the image of i, and i takes the
            // mirror of that. For plane 1 with x = 1.001 at i and -0.999 at j, the image is at
            // -1.001, so j goes to -1.000 and i to 1.000. When i and j are the same centre, the
            // two values cancel and it lands on the plane.
            Vec3 mid{(rj[0] + q[0]) / 2.0, (rj[1] + q[1]) / 2.0, (rj[2] + q[2]) / 2.0};
            setatom3(xyz, j, mid);
            mid[axis] = -mid[axis];
            setatom3(xyz, i, mid);
            break;
        }
    }
}

void SymOrient(std::int64_t natoms, std::span<const double> charges, std::span<double> xyz, double threshold,
               Mat3& rotation)
{
    rotation = unit_mat3;
    int coordinate_planes = 0;
    for (const Vec3& n : {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}})
        if (is_mirror(natoms, charges, xyz, threshold, n))
            ++coordinate_planes;
    // Two mirrors already on coordinate planes mean the frame is usable as it stands: positions
    // remain unchanged and rotation is the identity.
    if (coordinate_planes >= 2)
        return;

    Vec3 n{};
    // Without a plane that exchanges centres nothing is turned, so SymNuclei can then find only
    // operations that already fit the axes.
    if (!SymPlaneFind(natoms, charges, xyz, threshold, 1, n))
        return;
    if (std::fabs(n[2]) < 0.995) {
        // Turn the normal onto z: first its rotation axis n x e_z onto x,
        // then about x.
        const double ax = n[1];
        const double ay = -n[0];
        const double alen = std::sqrt(ax * ax + ay * ay);
        const double ux = ax / alen;
        const double uy = ay / alen;
        double phi = 0.0;
        // atan does not tell u from -u, so the axis may land on +x or -x. Either will do, since
        // the normal is perpendicular to it and ends in the yz plane in both cases. The 1.0e-9
        // limits keep the division away from a vanishing ux.
        if (std::fabs(uy) > 1.0e-9 && std::fabs(ux) > 1.0e-9)
            phi = std::atan(uy / ux);
        else if (std::fabs(uy) > 1.0e-9)
            phi = std::numbers::pi / 2.0;
        const Mat3 first = about_z(-phi);
        turn_all(natoms, xyz, first, rotation);
        n = apply3(first, n);
        // A plane has two opposite normals; choosing the one with z >= 0 keeps the second turn
        // within 90 degrees.
        if (n[2] < 0.0)
            n = {-n[0], -n[1], -n[2]};
        double theta = std::acos(std::clamp(n[2], -1.0, 1.0));
        // acos gives no sign, so the side on which the normal leans is read from y. A normal along
        // x is first turned to (0, -1, 0); theta then becomes -pi/2 and the second turn brings it
        // to (0, 0, 1).
        if (n[1] < 0.0)
            theta = -theta;
        turn_all(natoms, xyz, about_x(theta), rotation);
    }
    // The first plane is made exact before the second is sought. The turn that follows is about z
    // and therefore leaves the plane z = 0 in place.
    SymPlaneAvg(natoms, charges, xyz, threshold, 3);

    if (!SymPlaneFind(natoms, charges, xyz, threshold, 2, n))
        return;
    // Mode 2 allows a small z component. It is removed and the rest scaled back to unit length, so
    // that a turn about z alone can bring the normal onto the x axis.
    n[2] = 0.0;
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    n = {n[0] / len, n[1] / len, 0.0};
    double phi = 0.0;
    if (std::fabs(n[1]) > 1.0e-9)
        phi = n[0] == 0.0 ? std::copysign(std::numbers::pi / 2.0, n[1]) : std::atan(n[1] / n[0]);
    turn_all(natoms, xyz, about_z(-phi), rotation);
    SymPlaneAvg(natoms, charges, xyz, threshold, 1);
    SymPlaneAvg(natoms, charges, xyz, threshold, 2);
}

NucSymmetry SymNuclei(std::int64_t natoms, std::int64_t nreal, const NucTable& nuc, int print, double threshold)
{
    if (natoms < 0 || nreal < 0 || nreal > natoms || natoms > nuc.natoms())
        fatalerr(1, "SymNuclei", "centre counts do not fit the nuclear table", natoms, nreal);
    const int iout = igetival("iout");
    NucSymmetry result;
    std::vector<std::int32_t> list;

    std::vector<double> charges(static_cast<std::size_t>(natoms));
    std::vector<double> xyz(static_cast<std::size_t>(3 * natoms));
    for (std::int64_t k = 1; k <= natoms; ++k) {
        charges[static_cast<std::size_t>(k - 1)] = nuc.charge(k);
        setatom3(xyz, k, nuc.xyz(k));
    }

    // Seven columns throughout: the symmetry set-up reuses these blocks for
    // its own tables, which always have seven.
    const std::int64_t rows_real = nreal < natoms ? nreal : natoms;
    // Both tables are taken and published before the threshold is looked at, so they exist, filled
    // with zeros, even when no symmetry is sought. Without dummy centres the two parameters name
    // the same block.
    result.table_index = take_table(max_d2h_ops * natoms);
    result.table_real_index = nreal < natoms ? take_table(max_d2h_ops * nreal) : result.table_index;
    setival("SymNuPr", as_param(result.table_index));
    setival("SymNuPr1", as_param(result.table_real_index));

    // A threshold of exactly 0 switches the search off: the centres are not moved, nsym is 0 and
    // the subgroup is c1.
    if (threshold != 0.0) {
        double weight = 0.0;
        Vec3 centre{0.0, 0.0, 0.0};
        for (std::int64_t k = 1; k <= natoms; ++k) {
            // Absolute charges serve as weights, so charges of opposite sign cannot cancel in the
            // divisor.
            const double w = std::fabs(charges[static_cast<std::size_t>(k - 1)]);
            const Vec3 r = atom3(xyz, k);
            weight += w;
            for (std::size_t c = 0; c < 3; ++c)
                centre[c] += w * r[c];
        }
        // Without any charge there is no centre of charge; the origin stays.
        if (weight > 0.0)
            centre = {centre[0] / weight, centre[1] / weight, centre[2] / weight};
        else
            centre = {0.0, 0.0, 0.0};
        for (std::int64_t k = 1; k <= natoms; ++k) {
            const Vec3 r = atom3(xyz, k);
            setatom3(xyz, k, {r[0] - centre[0], r[1] - centre[1], r[2] - centre[2]});
        }
        Mat3 rotation = unit_mat3;
        SymOrient(natoms, charges, xyz, threshold, rotation);
        result.frame.origin = centre;
        result.frame.rotation = rotation;

        for (int code = 1; code <= max_d2h_ops; ++code) {
            const Vec3& signs = signs_of[static_cast<std::size_t>(code - 1)];
            double largest = 0.0;
            bool all = true;
            // The loop goes on after a centre without an image, because largest must cover all
            // centres. It holds the worst of the best mismatches, which decides below whether a
            // failed operation is reported as approximate.
            for (std::int64_t a = 1; a <= natoms; ++a) {
                double smallest = 0.0;
                if (image_centre(natoms, charges, xyz, threshold, a, signs, smallest) == 0)
                    all = false;
                largest = std::max(largest, smallest);
            }
            if (all)
                list.push_back(code);
            else if (largest < 0.2)
                io::writef(iout, "(' approximate symmetry ',A2,2X,F12.6)", d2hname(code), largest);
        }
        // Closes the list under products while it grows; both sizes are read again on each pass,
        // so added codes are combined too. If x and y passed but xy just missed the threshold,
        // code 4 is added here. There are only seven codes and none enters twice, so this ends.
        for (std::size_t i = 0; i < list.size(); ++i)
            for (std::size_t j = 0; j < list.size(); ++j) {
                const int product = product_code(list[i], list[j]);
                if (product != 0 && std::find(list.begin(), list.end(), product) == list.end())
                    list.push_back(product);
            }

        if (print >= 3) {
            io::writef(iout, "(' atomic symmetry pairs')");
            std::vector<io::FmtValue> names;
            for (const std::int32_t code : list)
                names.emplace_back(d2hname(code));
            write_values(iout, list.empty() ? "(13X)" : "(13X,7(A2,3X))", names);
        }
        const I4View table = i4view(result.table_index, max_d2h_ops * natoms);
        const I4View table_real = i4view(result.table_real_index, max_d2h_ops * rows_real);
        for (std::int64_t a = 1; a <= natoms; ++a) {
            std::vector<std::int64_t> images(list.size(), 0);
            double smallest = 0.0;
            std::int64_t matches = 0;
            for (std::size_t j = 0; j < list.size(); ++j) {
                // Looked up again in the current positions, which earlier passes of this loop may
                // have moved. An operation added only as a product can lack an image, which gives
                // 0 and is left out of the average.
                images[j] = image_centre(natoms, charges, xyz, threshold, a, d2hsigns(list[j]), smallest);
                if (images[j] != 0)
                    ++matches;
            }
            Vec3 mean = atom3(xyz, a);
            for (std::size_t j = 0; j < list.size(); ++j) {
                if (images[j] == 0)
                    continue;
                const Vec3 s = d2hsigns(list[j]);
                const Vec3 r = atom3(xyz, images[j]);
                // Each operation is its own inverse, so applying its signs to the image brings
                // that back beside centre a. With the mirror x = 0, centres at 1.0004 and -1.0000
                // average to 1.0002.
                for (std::size_t c = 0; c < 3; ++c)
                    mean[c] += s[c] * r[c];
            }
            const double count = static_cast<double>(1 + matches);
            mean = {mean[0] / count, mean[1] / count, mean[2] / count};
            for (std::size_t j = 0; j < list.size(); ++j) {
                if (images[j] == 0)
                    continue;
                const Vec3 s = d2hsigns(list[j]);
                setatom3(xyz, a, mean);
                // The images are placed from the common mean, which makes them exact partners: in
                // that example the second centre goes to -1.0002.
                setatom3(xyz, images[j], {s[0] * mean[0], s[1] * mean[1], s[2] * mean[2]});
                // Tables run by operation, with one entry per centre, counted from 1. With natoms
                // = 3, centre 2 under the second operation (j = 1) is entry 5. The separate table
                // of real atoms uses nreal as its row length instead.
                const std::int64_t at = static_cast<std::int64_t>(j) * natoms + a;
                table.set(at, static_cast<std::int32_t>(images[j]));
                if (result.table_real_index != result.table_index && a <= nreal)
                    table_real.set(static_cast<std::int64_t>(j) * nreal + a, static_cast<std::int32_t>(images[j]));
            }
            if (print >= 3) {
                std::vector<io::FmtValue> row{io::FmtValue(static_cast<long long>(a))};
                for (const std::int64_t image : images)
                    row.emplace_back(static_cast<long long>(image));
                write_values(iout, "(1X,I3,6X,7I5)", row);
            }
        }
        // The shifted, turned and averaged positions reach the caller's nuclear table only here;
        // frame describes the shift and the turn, not the small averaging moves.
        for (std::int64_t k = 1; k <= natoms; ++k)
            nuc.set_xyz(k, atom3(xyz, k));
    }

    result.nsym = static_cast<std::int64_t>(list.size());
    // The list holds distinct codes from 1 to 7, so it cannot outgrow the array; the places left
    // over stay 0.
    for (std::size_t j = 0; j < list.size(); ++j)
        result.codes[j] = list[j];
    setival("nsym", static_cast<std::int32_t>(result.nsym));
    result.codes_index = take_table(max_d2h_ops);
    const I4View codes = i4view(result.codes_index, max_d2h_ops);
    for (std::size_t j = 0; j < list.size(); ++j)
        codes.set(static_cast<std::int64_t>(j) + 1, list[j]);
    setival("nsyo", as_param(result.codes_index));
    // A group with g independent generators has 2^g operations including the identity, which nsym
    // leaves out: 7 + 1 = 8 gives 3, 3 + 1 = 4 gives 2 and 1 + 1 = 2 gives 1.
    setival("ngener", result.nsym == 7 ? 3 : result.nsym == 3 ? 2 : result.nsym == 1 ? 1 : 0);

    if (result.nsym > 0) {
        std::vector<io::FmtValue> line{io::FmtValue(threshold)};
        for (const std::int32_t code : list)
            line.emplace_back(d2hname(code));
        write_values(iout, "('Symmetry found at threshold ',E12.5,1X,': ',7(A3,1X))", line);
    }
    result.subgroup = d2hsubgroup(result.codes);
    if (print >= 1) {
        // Only the printed copy is put in capitals; the returned name and the Ptgroup parameter
        // stay in lower case.
        std::string upper = result.subgroup;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        io::writef(iout, "('Largest Abelian subgroup of the mol. point group is ',A3)", upper);
    }
    setchval("Ptgroup", result.subgroup);
    return result;
}

} // namespace zam
