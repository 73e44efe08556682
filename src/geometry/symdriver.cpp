// The symmetry driver (see symdriver.hpp). Centre and operation numbers are
// 1-based throughout this file.
#include "geometry/symdriver.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/symfind.hpp"
#include "geometry/symhelpers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace zam {

namespace {

constexpr double zero_coordinate = 1.0e-8;

// The element values of point-group operations: 1, cos 60, cos 30, cos 36
// and cos 72 degrees.
constexpr std::array<double, 5> ideal_values = {1.0, 0.5, 0.86602540378444, 0.80901699437495, 0.30901699437495};

void idealise(std::vector<Mat3>& ops, double threshold)
{
    for (Mat3& op : ops)
        for (double& w : op) {
            if (std::fabs(w) < threshold) {
                w = 0.0;
                continue;
            }
            for (const double t : ideal_values)
                if (std::fabs(std::fabs(w) - t) < threshold) {
                    w = std::copysign(t, w);
                    break;
                }
        }
}

std::string capitalised(std::string name)
{
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

std::string group4(const std::string& group)
{
    std::string field = group.substr(0, std::min<std::size_t>(4, group.size()));
    field.resize(4, ' ');
    return field;
}

void need_size(std::size_t have, std::int64_t want, std::string_view label)
{
    if (static_cast<std::int64_t>(have) < want)
        fatalerr(1, label, "array shorter than its dimension", want, static_cast<std::int64_t>(have));
}

// Every operation must permute the centres: two centres with one image
// would make the symmetrisation pile them onto one place.
bool permutes(std::int64_t nat, std::int64_t nops, std::span<const std::int32_t> table)
{
    std::vector<char> hit(static_cast<std::size_t>(nat));
    for (std::int64_t k = 1; k <= nops; ++k) {
        std::fill(hit.begin(), hit.end(), 0);
        for (std::int64_t i = 1; i <= nat; ++i) {
            const std::int32_t image = table[static_cast<std::size_t>((k - 1) * nat + i - 1)];
            if (image < 1 || image > nat || hit[static_cast<std::size_t>(image - 1)])
                return false;
            hit[static_cast<std::size_t>(image - 1)] = 1;
        }
    }
    return true;
}

void identity_only(std::int64_t nat, SymmetryResult& result)
{
    result.group = "c1  ";
    result.nops = 1;
    result.ops.assign(1, unit_mat3);
    result.table.resize(static_cast<std::size_t>(nat));
    for (std::int64_t i = 1; i <= nat; ++i)
        result.table[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(i);
}

} // namespace

int SymAtMap(std::int64_t nat, std::span<const double> xyz, std::int64_t nops, std::span<const Mat3> ops, double tol,
             std::span<std::int32_t> table)
{
    if (nat < 0 || nops < 1)
        fatalerr(1, "SymAtMap", "atom or operation count out of range", nat, nops);
    need_size(xyz.size(), 3 * nat, "SymAtMap");
    need_size(ops.size(), nops, "SymAtMap");
    need_size(table.size(), nat * nops, "SymAtMap");
    for (std::int64_t i = 1; i <= nat; ++i)
        table[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(i);
    for (std::int64_t k = 2; k <= nops; ++k)
        for (std::int64_t i = 1; i <= nat; ++i) {
            const Vec3 image = apply3(ops[static_cast<std::size_t>(k - 1)], atom3(xyz, i));
            std::int64_t partner = 0;
            for (std::int64_t j = 1; j <= nat && partner == 0; ++j) {
                const Vec3 r = atom3(xyz, j);
                if (std::fabs(image[0] - r[0]) <= tol && std::fabs(image[1] - r[1]) <= tol &&
                    std::fabs(image[2] - r[2]) <= tol)
                    partner = j;
            }
            if (partner == 0)
                return -1;
            table[static_cast<std::size_t>((k - 1) * nat + i - 1)] = static_cast<std::int32_t>(partner);
        }
    return 0;
}

std::vector<std::int64_t> SymOrbits(std::int64_t nat, std::int64_t nops, std::span<const std::int32_t> table)
{
    if (nat < 0 || nops < 1)
        fatalerr(1, "SymOrbits", "atom or operation count out of range", nat, nops);
    need_size(table.size(), nat * nops, "SymOrbits");
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(nat), 0);
    std::vector<char> seen(static_cast<std::size_t>(nat));
    for (std::int64_t i = 1; i <= nat; ++i) {
        std::fill(seen.begin(), seen.end(), 0);
        std::int64_t count = 0;
        for (std::int64_t k = 1; k <= nops; ++k) {
            const std::int32_t image = table[static_cast<std::size_t>((k - 1) * nat + i - 1)];
            if (image >= 1 && image <= nat && !seen[static_cast<std::size_t>(image - 1)]) {
                seen[static_cast<std::size_t>(image - 1)] = 1;
                ++count;
            }
        }
        sizes[static_cast<std::size_t>(i - 1)] = count;
    }
    return sizes;
}

void SymPrint(std::int64_t nat, const std::string& group, std::int64_t nops, std::span<const Mat3> ops,
              std::span<const std::int32_t> table)
{
    need_size(ops.size(), nops, "SymPrint");
    need_size(table.size(), nat * nops, "SymPrint");
    const int iout = igetival("iout");
    io::writef(iout, "(/,' Point group: ',A4,'  Number of symmetry',' operations: ',I3)", capitalised(group4(group)),
               static_cast<long long>(nops));
    for (std::int64_t k = 1; k <= nops; ++k) {
        io::writef(iout, "(/,' Symmetry operation: ',I3)", static_cast<long long>(k));
        printmat(3, 3, 3, ops[static_cast<std::size_t>(k - 1)]);
    }
    io::writef(iout, "(/,' Equivalent atoms array')");
    std::vector<io::FmtValue> row;
    for (std::int64_t i = 1; i <= nat; ++i) {
        row.clear();
        for (std::int64_t k = 1; k <= nops; ++k)
            row.emplace_back(static_cast<long long>(table[static_cast<std::size_t>((k - 1) * nat + i - 1)]));
        for (const std::string& record : io::format_records("(20I4)", row))
            io::write_line(iout, record);
    }
}

namespace {

// Place in `ops` of each product ops[j] * ops[k] (0-based), at j * n + k.
// False when a product is none of them or a row repeats one: the list is
// then no group.
bool product_table(const std::vector<Mat3>& ops, std::vector<std::size_t>& product)
{
    const std::size_t n = ops.size();
    product.assign(n * n, 0);
    std::vector<char> hit(n);
    for (std::size_t j = 0; j < n; ++j) {
        std::fill(hit.begin(), hit.end(), 0);
        for (std::size_t k = 0; k < n; ++k) {
            const Mat3 g = matmul3(ops[j], ops[k]);
            std::size_t nearest = 0;
            double distance = matdist3(g, ops[0]);
            for (std::size_t l = 1; l < n; ++l)
                if (const double d = matdist3(g, ops[l]); d < distance) {
                    distance = d;
                    nearest = l;
                }
            // Distinct operations of a point group lie further apart than
            // this by far; operations found within the threshold, far closer.
            if (!(distance < 0.1) || hit[nearest])
                return false;
            hit[nearest] = 1;
            product[j * n + k] = nearest;
        }
    }
    return true;
}

// The table of equivalent atoms must compose as its operations do, or the
// averaged centres would not be images of one another.
bool table_follows_products(std::int64_t nat, std::int64_t nops, std::span<const std::int32_t> table,
                            std::span<const std::size_t> product)
{
    const auto image = [&](std::int64_t op, std::int64_t atom) {
        return table[static_cast<std::size_t>(op * nat + atom - 1)];
    };
    for (std::int64_t j = 0; j < nops; ++j)
        for (std::int64_t k = 0; k < nops; ++k) {
            const auto jk = static_cast<std::int64_t>(product[static_cast<std::size_t>(j * nops + k)]);
            for (std::int64_t i = 1; i <= nat; ++i)
                if (image(jk, i) != image(j, image(k, i)))
                    return false;
        }
    return true;
}

Mat3 inverse3(const Mat3& m)
{
    // m(i, j) at (j - 1) * 3 + i - 1; cofactors over the determinant.
    const auto e = [&](int i, int j) { return m[static_cast<std::size_t>(3 * j + i)]; };
    Mat3 inv{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            inv[static_cast<std::size_t>(3 * j + i)] = e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1);
        }
    const double det = e(0, 0) * inv[0] + e(0, 1) * inv[1] + e(0, 2) * inv[2];
    for (double& x : inv)
        x /= det;
    return inv;
}

// The orthogonal matrix nearest to a nearly orthogonal one (its polar
// factor), by Newton's iteration, which converges quadratically there.
Mat3 orthogonalised(Mat3 m)
{
    for (int iteration = 0; iteration < 10; ++iteration) {
        const Mat3 inverse_t = transpose3(inverse3(m));
        Mat3 next{};
        for (std::size_t k = 0; k < 9; ++k)
            next[k] = 0.5 * (m[k] + inverse_t[k]);
        const double change = matdist3(next, m);
        m = next;
        if (change < 1.0e-15)
            break;
    }
    return m;
}

// Operations found within the threshold hold only to it: a mirror of a
// plane that the positions tilt by the threshold keeps off-diagonal elements
// of that size, and centres averaged over such operations are no exact
// images, so that the images of the basis functions are not found. The
// elements are first set to their ideal values within `snap`, then the list
// is averaged onto an exact representation of its group, D(k) := mean over
// j of D(j)^T D(jk), made orthogonal (for a representation that holds to e
// this holds to e^2, so that a few rounds reach the rounding). False when
// no exact group results.
bool exact_operations(std::vector<Mat3>& ops, double snap, std::span<const std::size_t> product)
{
    const std::size_t n = ops.size();
    idealise(ops, snap);
    for (int round = 0; round < 20; ++round) {
        std::vector<Mat3> next(n);
        double change = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            Mat3 sum{};
            for (std::size_t j = 0; j < n; ++j) {
                const Mat3 term = matmul3(transpose3(ops[j]), ops[product[j * n + k]]);
                for (std::size_t e = 0; e < 9; ++e)
                    sum[e] += term[e];
            }
            for (double& x : sum)
                x /= static_cast<double>(n);
            next[k] = orthogonalised(sum);
            change = std::max(change, matdist3(next[k], ops[k]));
        }
        ops = std::move(next);
        if (change < 1.0e-14)
            break;
    }
    // Elements that are 0, 1 or one of the other ideal values to rounding
    // become that value exactly: the axis-aligned operations are recognised
    // by their exact elements later.
    idealise(ops, 1.0e-12);
    ops[0] = unit_mat3;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k)
            if (!(matdist3(matmul3(ops[j], ops[k]), ops[product[j * n + k]]) < 1.0e-11))
                return false;
    return true;
}

std::vector<double> flat_ops(const std::vector<Mat3>& ops)
{
    std::vector<double> flat(9 * ops.size());
    for (std::size_t k = 0; k < ops.size(); ++k)
        std::copy(ops[k].begin(), ops[k].end(), flat.begin() + static_cast<std::ptrdiff_t>(9 * k));
    return flat;
}

// With exact operations the frame of the search may still lean on the
// threshold (a molecular plane that one atom tilts): the centres are turned
// by the proper rotation that carries them closest to their averages, so
// that the averaging afterwards removes only what breaks the symmetry.
void fit_frame(std::int64_t nat, std::vector<double>& xyz, const std::vector<Mat3>& ops,
               std::span<const std::int32_t> table, Mat3& rotation)
{
    const std::vector<double> flat = flat_ops(ops);
    const auto nops = static_cast<std::int64_t>(ops.size());
    std::vector<double> work(static_cast<std::size_t>(3 * nat));
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> averaged = xyz;
        symcart(nat, nops, table, flat, work, 0.0, averaged);
        const Mat3 turn = FitTurn(nat, xyz, averaged);
        // An exactly symmetric input stays exactly where it is.
        if (!(matdist3(turn, unit_mat3) > 1.0e-13))
            return;
        for (std::int64_t i = 1; i <= nat; ++i)
            setatom3(xyz, i, apply3(turn, atom3(xyz, i)));
        rotation = matmul3(turn, rotation);
    }
}

// One search of the point group at `tau`, from the centred input `in`.
struct SymAttempt {
    bool found = false;          // a group whose table of equivalent atoms is complete
    SymmetryResult result;
    std::vector<double> out;     // turned and symmetrised centres
    std::vector<double> turned;  // turned centres before symmetrisation
    bool reorient = false;
};

SymAttempt attempt_group(std::int64_t nat, const std::vector<std::string>& labels, std::span<const double> in,
                         double tau, bool reorient)
{
    SymAttempt a;
    a.reorient = reorient;
    a.out.assign(in.begin(), in.end());
    SymFindResult found = SymFind(a.out, labels, max_group_order, tau, a.reorient);
    // The rotation is composed from the turns the search reports rather
    // than fitted to the positions afterwards: it then holds for the
    // dummies, the field and a Hessian whatever the threshold, and a planar
    // or linear molecule cannot turn it into a reflection.
    Mat3 rotation = found.rotation;
    if (found.status == 0 && found.group != "c1  " && a.reorient) {
        a.reorient = false;
        found = SymFind(a.out, labels, max_group_order, tau, a.reorient);
        rotation = matmul3(found.rotation, rotation);
    }
    a.result.frame.rotation = rotation;
    if (found.status != 0)
        return a;
    a.result.group = group4(found.group);
    a.result.nops = found.nops;
    a.result.ops.assign(found.ops.begin(), found.ops.begin() + found.nops);
    idealise(a.result.ops, tau);
    a.result.table.assign(static_cast<std::size_t>(nat * a.result.nops), 0);
    if (SymAtMap(nat, a.out, a.result.nops, a.result.ops, tau, a.result.table) != 0 ||
        !permutes(nat, a.result.nops, a.result.table))
        return a;
    // Once the group is accepted every centre goes onto its exact images:
    // exact operations, a frame that fits them and the average over them.
    // Without reorientation the frame is the caller's, and only elements
    // within the threshold may take their ideal values.
    std::vector<std::size_t> product;
    if (!product_table(a.result.ops, product) ||
        !table_follows_products(nat, a.result.nops, a.result.table, product))
        return a;
    const double snap = reorient ? std::clamp(100.0 * tau, 1.0e-3, 1.0e-2) : tau;
    if (!exact_operations(a.result.ops, snap, product))
        return a;
    const bool linear = nat < 2 || a.result.group[1] == '*';
    if (reorient && !linear)
        fit_frame(nat, a.out, a.result.ops, a.result.table, a.result.frame.rotation);
    a.found = true;
    a.turned = a.out;
    const std::vector<double> flat = flat_ops(a.result.ops);
    std::vector<double> work(static_cast<std::size_t>(3 * nat));
    symcart(nat, a.result.nops, a.result.table, flat, work, zero_coordinate, a.out);
    return a;
}

// The centres that the symmetrisation moved by more than a position within
// `tau` in every coordinate may lie from its place (sqrt(3) tau).
std::vector<std::int64_t> moved_beyond(std::int64_t nat, std::span<const double> before, std::span<const double> after,
                                       double tau)
{
    std::vector<std::int64_t> atoms;
    const double limit = std::sqrt(3.0) * tau;
    for (std::int64_t i = 1; i <= nat; ++i) {
        const Vec3 p = atom3(before, i);
        const Vec3 q = atom3(after, i);
        const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        if (!(d <= limit))
            atoms.push_back(i);
    }
    return atoms;
}

std::string atom_list(const std::vector<std::int64_t>& atoms)
{
    std::string text;
    for (std::size_t k = 0; k < atoms.size() && k < 12; ++k)
        text += (k == 0 ? "" : ", ") + std::to_string(atoms[k]);
    if (atoms.size() > 12)
        text += ", ...";
    return text;
}

} // namespace

SymmetryResult SYMTRY(std::int64_t nat, std::span<const std::string> names, std::span<double> xyz_in,
                      std::span<double> xyz_out, double threshold, bool& reorient, int print)
{
    if (nat < 1)
        fatalerr(1, "SYMTRY", "no centres for the symmetry search", nat, 0);
    need_size(names.size(), nat, "SYMTRY");
    need_size(xyz_in.size(), 3 * nat, "SYMTRY");
    need_size(xyz_out.size(), 3 * nat, "SYMTRY");
    const std::span<double> in = xyz_in.first(static_cast<std::size_t>(3 * nat));
    const std::span<double> out = xyz_out.first(static_cast<std::size_t>(3 * nat));

    Vec3 centroid{};
    centcoor(nat, centroid[0], centroid[1], centroid[2], in);
    const std::vector<std::string> labels(names.begin(), names.begin() + nat);

    // Coordinates from other programs and from optimisations are symmetric
    // only to about their last digits, so the elements found at the
    // threshold need not all hold once the centres are averaged over them.
    // At thresholds up to 1e-5 the averaging may move no centre further
    // than the threshold allows; where it would, the search is repeated at
    // tighter thresholds, whose elements hold at this one too, so the run
    // keeps the largest group that does hold (C1 at the least).
    const bool checked = threshold <= 1.0e-5;
    SymAttempt chosen;
    std::vector<std::int64_t> broken;
    bool no_group = false;
    double tau = threshold;
    double held = threshold;
    for (int tries = 0; tries < 4 && !chosen.found; ++tries, tau /= 10.0) {
        SymAttempt a = attempt_group(nat, labels, in, tau, reorient);
        if (!a.found) {
            no_group = no_group || tries == 0;
            continue;
        }
        if (checked) {
            std::vector<std::int64_t> far = moved_beyond(nat, a.turned, a.out, threshold);
            if (!far.empty()) {
                if (tries == 0)
                    broken = std::move(far);
                continue;
            }
        }
        chosen = std::move(a);
        held = tau;
    }
    // A search that finds C1 ends the tries (a tighter threshold finds no
    // more); it runs as the identity alone, the frame left as it came.
    if (chosen.found && chosen.result.nops == 1)
        chosen.found = false;
    if (chosen.found && held < threshold)
        io::writef(igetival("iout"), "(/,' **WARNING** The symmetry elements found at the threshold',E11.4,' do not all hold',/,"
                      "'     (',A,'); the run uses point group ',A,', whose elements hold to',E11.4)",
                   threshold, broken.empty() ? std::string("they form no group") : "atoms " + atom_list(broken) + " would move",
                   trimmed(capitalised(chosen.result.group)), held);
    if (!chosen.found) {
        if (no_group)
            io::writef(6, "('**WARNING** Error determining Point Group - Switching',' off Symmetry')");
        else if (!broken.empty())
            io::writef(igetival("iout"), "(/,' **WARNING** The symmetry elements found at the threshold',E11.4,' do not all hold',/,"
                          "'     (atoms ',A,' would move); the run goes on without symmetry (C1)')",
                       threshold, atom_list(broken));
        identity_only(nat, chosen.result);
        chosen.out.assign(in.begin(), in.end());
        chosen.reorient = reorient;
        chosen.result.frame.rotation = unit_mat3;
    }
    SymmetryResult result = std::move(chosen.result);
    result.frame.origin = centroid;
    reorient = chosen.reorient;
    std::copy(chosen.out.begin(), chosen.out.end(), out.begin());

    if (print >= 4)
        SymPrint(nat, result.group, result.nops, result.ops, result.table);

    // The frame must carry every centred input centre onto its output.
    if (checked) {
        std::vector<double> carried(static_cast<std::size_t>(3 * nat));
        for (std::int64_t i = 1; i <= nat; ++i) {
            const Vec3 r = apply3(result.frame.rotation, atom3(in, i));
            std::copy(r.begin(), r.end(), carried.begin() + 3 * (i - 1));
        }
        if (const std::vector<std::int64_t> far = moved_beyond(nat, carried, out, threshold); !far.empty())
            fatalerr(1, "GEOMETRY module",
                     "No frame carries the input onto symmetric coordinates; atoms " + atom_list(far) +
                         " break it: give a larger symm= threshold or symm=0",
                     0, 0);
    }
    return result;
}

} // namespace zam
