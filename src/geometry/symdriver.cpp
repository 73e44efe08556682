// The symmetry driver (see symdriver.hpp). Centre and operation numbers are
// 1-based throughout this file.
#include "geometry/symdriver.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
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

    SymmetryResult result;
    Vec3& centroid = result.frame.origin;
    centcoor(nat, centroid[0], centroid[1], centroid[2], in);
    std::copy(in.begin(), in.end(), out.begin());

    const std::vector<std::string> labels(names.begin(), names.begin() + nat);
    SymFindResult found = SymFind(out, labels, max_group_order, threshold, reorient);
    // The rotation is composed from the turns the search reports rather
    // than fitted to the positions afterwards: it then holds for the
    // dummies, the field and a Hessian whatever the threshold, and a planar
    // or linear molecule cannot turn it into a reflection.
    Mat3 rotation = found.rotation;
    if (found.status == 0 && found.group != "c1  " && reorient) {
        reorient = false;
        found = SymFind(out, labels, max_group_order, threshold, reorient);
        rotation = matmul3(found.rotation, rotation);
    }
    result.frame.rotation = rotation;
    if (found.status != 0) {
        io::writef(6, "('**WARNING** Error determining Point Group - Switching',' off Symmetry')");
        identity_only(nat, result);
    } else {
        result.group = group4(found.group);
        result.nops = found.nops;
        result.ops.assign(found.ops.begin(), found.ops.begin() + found.nops);
        idealise(result.ops, threshold);
        result.table.assign(static_cast<std::size_t>(nat * result.nops), 0);
        if (SymAtMap(nat, out, result.nops, result.ops, threshold, result.table) != 0 ||
            !permutes(nat, result.nops, result.table)) {
            io::writef(6, "('**WARNING** Error determining Equivalent Atoms -',' Switching off Symmetry')");
            identity_only(nat, result);
            std::copy(in.begin(), in.end(), out.begin());
            result.frame.rotation = unit_mat3;
        }
    }

    if (print >= 4)
        SymPrint(nat, result.group, result.nops, result.ops, result.table);

    std::vector<double> flat(static_cast<std::size_t>(9 * result.nops));
    for (std::int64_t k = 0; k < result.nops; ++k)
        std::copy(result.ops[static_cast<std::size_t>(k)].begin(), result.ops[static_cast<std::size_t>(k)].end(),
                  flat.begin() + 9 * k);
    std::vector<double> work(static_cast<std::size_t>(3 * nat));
    symcart(nat, result.nops, result.table, flat, work, zero_coordinate, out);

    if (threshold <= 1.0e-5) {
        Mat3 fitted = unit_mat3;
        if (GetROT(nat, print, in, out, threshold, fitted) != 0)
            fatalerr(1, "GEOMETRY module", "Problems with Rotation Matrix in <GetROT>", 0, 0);
    }
    return result;
}

} // namespace zam
