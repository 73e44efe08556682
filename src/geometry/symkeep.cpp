// The symmetry a moved geometry keeps (see symkeep.hpp).
#include "geometry/symkeep.hpp"

#include "core/elements.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/jobkeys.hpp"
#include "geometry/symdriver.hpp"
#include "geometry/symfind.hpp"
#include "geometry/symhelpers.hpp"
#include "geometry/symnuclei.hpp"
#include "geometry/symtypes.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Tests the operations of the job's symmetry file against the atoms now in its coordinate file
// and, when some fail, rewrites both files for the subgroup that survives. keep_moved_symmetry
// drives the steps: carries judges one operation at a time, close_under_products thins the
// survivors to a group, symcart averages the atoms over it and group_of looks for its name.
// Operations travel as flat arrays, nine numbers per matrix and nreal partners per map row, with
// the identity expected at index 0. The readers share one unit number, so each closes it before
// the next opens it.
constexpr int job_unit = 1;
// Operation matrices hold 0 and +-1 or cosines written with 14 decimals.
constexpr double matrix_tolerance = 1.0e-6;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

struct ControlKeys {
    std::int64_t natoms = 0;
    std::int64_t nmol = 1;
    double threshold = 0.0;
};

ControlKeys read_control()
{
    ControlKeys keys;
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    rdcntrl(job_unit, 7, "$natoms", cntrl::integer, ival, rval, cval);
    keys.natoms = ival;
    rdcntrl(job_unit, 5, "$nmol", cntrl::integer, ival, rval, cval);
    keys.nmol = ival;
    int flag = 0;
    fdcntrl(job_unit, 14, "$sym_threshold", flag);
    // A flag of 0 means the key is present. Without it the threshold stays 0.0, which makes
    // keep_moved_symmetry return before it touches any file.
    if (flag == 0) {
        rdcntrl(job_unit, 14, "$sym_threshold", cntrl::real, ival, rval, cval);
        keys.threshold = rval;
    }
    io::close_unit(job_unit);
    return keys;
}

// Read on its own ahead of the full table, because read_job_symmetry is handed nreal and its map
// is then indexed in rows of that length. A file written for another count has to be turned away
// first.
std::int64_t sym_file_atoms()
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    io::open_unit(job_unit, jobfile(".sym"), io::Status::Old);
    rdcntrl(job_unit, 7, "$natoms", cntrl::integer, ival, rval, cval);
    io::close_unit(job_unit);
    return ival;
}

// The matrices lie end to end, so operation k = 2 is copied from elements 18 to 26. k counts from
// 0 and must stay below the number of operations.
Mat3 operation(const std::vector<double>& ops, std::int64_t k)
{
    Mat3 m{};
    std::copy_n(ops.begin() + static_cast<std::ptrdiff_t>(9 * k), 9, m.begin());
    return m;
}

// Whether operation k carries every real atom onto its partner of the table.
bool carries(const JobSymmetry& sym, std::int64_t k, std::int64_t nreal, const std::vector<double>& xyz,
             const std::vector<double>& charges, double threshold)
{
    // The matrix is applied about the origin with no shift, so the coordinates must still be in
    // the frame the operations were written for.
    const Mat3 r = operation(sym.ops, k);
    for (std::int64_t a = 0; a < nreal; ++a) {
        // The map stores partners counted from 1, one row per operation: with nreal = 3, atom a =
        // 1 under k = 2 is element 7. An entry outside the real atoms, such as 0, rejects the
        // operation before it can serve as an index into charges.
        const std::int64_t b = sym.map[at(k * nreal + a)] - 1;
        if (b < 0 || b >= nreal || charges[at(a)] != charges[at(b)])
            return false;
        const Vec3 moved = apply3(r, {xyz[at(3 * a)], xyz[at(3 * a + 1)], xyz[at(3 * a + 2)]});
        // The threshold limits each coordinate separately, not the distance. Writing the test as a
        // negated <= also makes a NaN coordinate fail.
        for (std::size_t c = 0; c < 3; ++c)
            if (!(std::fabs(moved[c] - xyz[at(3 * b) + c]) <= threshold))
                return false;
    }
    return true;
}

// Drops kept operations until every product of two lies among them, so that
// the symmetrisers see a group.
void close_under_products(const JobSymmetry& sym, std::vector<std::int64_t>& kept)
{
    bool dropped = true;
    while (dropped) {
        dropped = false;
        // Both loops start at 1 because index 0 is the identity, whose products are trivially
        // inside. The case i = j matters too: the square of a three-fold rotation is its inverse,
        // which must have been kept as well.
        for (std::size_t i = 1; i < kept.size() && !dropped; ++i)
            for (std::size_t j = 1; j < kept.size() && !dropped; ++j) {
                const Mat3 product = matmul3(operation(sym.ops, kept[i]), operation(sym.ops, kept[j]));
                const bool inside = std::any_of(kept.begin(), kept.end(), [&](std::int64_t k) {
                    return matdist3(product, operation(sym.ops, k)) <= matrix_tolerance;
                });
                if (!inside) {
                    // The later of the two factors goes, so index 0 can never be erased. With the
                    // mirrors x = 0 and y = 0 kept but not the two-fold axis along z, the product
                    // at i = 1, j = 2 is missing and the second mirror is dropped. The scan then
                    // starts again, since the erased operation may have been the product of
                    // another pair; each round shortens the list, so the loop ends.
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
                    dropped = true;
                }
            }
    }
}

// The point group of the kept operations: the search's name when it finds
// just as many in the symmetrised geometry, the name of the axis-aligned
// subgroup when all of them are sign changes; empty otherwise.
std::string group_of(const JobSymmetry& kept, std::int64_t nreal, const std::vector<std::string>& names,
                     const std::vector<double>& xyz, double threshold)
{
    // The search gets a copy shifted to the plain, unweighted centroid of the real atoms; the
    // caller's coordinates stay where they are.
    std::vector<double> centred(xyz.begin(), xyz.begin() + 3 * nreal);
    Vec3 centroid{};
    for (std::int64_t a = 0; a < nreal; ++a)
        for (std::size_t c = 0; c < 3; ++c)
            centroid[c] += centred[at(3 * a) + c] / static_cast<double>(nreal);
    for (std::int64_t a = 0; a < nreal; ++a)
        for (std::size_t c = 0; c < 3; ++c)
            centred[at(3 * a) + c] -= centroid[c];
    std::vector<std::string> labels(at(nreal));
    stripdig(nreal, names, labels);
    const SymFindResult found = SymFind(centred, labels, max_group_order, threshold, false);
    if (found.status == 0 && found.nops == kept.nops)
        return found.group;
    std::vector<std::int32_t> codes;
    // Starts at 1 because d2hcode returns 0 for the identity as well as for a matrix that is no
    // sign change, and a 0 here means that no name can be given.
    for (std::int64_t k = 1; k < kept.nops; ++k) {
        const int code = d2hcode(operation(kept.ops, k), matrix_tolerance);
        if (code == 0)
            return {};
        codes.push_back(code);
    }
    std::string name = d2hsubgroup(codes);
    // d2hsubgroup returns three characters; the blank added here gives the four-character width of
    // the group field.
    name.resize(4, ' ');
    return name;
}

void announce(const KeptSymmetry& result)
{
    // Trailing blanks are cut for the message. For an all-blank name find_last_not_of gives npos,
    // which wraps to 0 when 1 is added and leaves an empty string.
    std::string shown = result.group.substr(0, result.group.find_last_not_of(' ') + 1);
    if (!shown.empty())
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    const std::string text = " Moved geometry keeps " + std::to_string(result.after) + " of " +
                             std::to_string(result.before) + " symmetry operations (" + shown +
                             "): the cards that follow run in that subgroup";
    for (const int unit : {igetival("iout"), igetival("icond")})
        io::write_line(unit, text);
}

} // namespace

KeptSymmetry keep_moved_symmetry(std::int64_t natoms, std::int64_t nreal)
{
    KeptSymmetry result;
    if (nreal < 2 || nreal > natoms)
        return result;
    for (const char* ext : {".control", ".sym", ".coord"})
        if (!io::file_exists(jobfile(ext)))
            return result;
    const ControlKeys keys = read_control();
    // Written as a negation so that a NaN threshold is refused along with zero and negative ones.
    // sym_file_atoms comes last and opens its file only when the earlier tests have passed.
    if (!(keys.threshold > 0.0) || keys.natoms != natoms || sym_file_atoms() != nreal)
        return result;
    const JobSymmetry sym = read_job_symmetry(nreal);
    result.before = result.after = sym.nops;
    result.group = sym.group;
    if (sym.nops < 2)
        return result;

    std::vector<std::string> names(at(natoms), std::string(8, ' '));
    std::vector<double> xyz(at(3 * natoms)), charges(at(natoms)), masses(at(natoms));
    std::vector<std::int64_t> boundaries(at(std::max<std::int64_t>(keys.nmol, 1) + 1), 0);
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, natoms, names, xyz, keys.nmol, boundaries, charges, masses);
    io::close_unit(job_unit);

    // The identity is kept untested and placed first; close_under_products and the fallback to c1
    // both rely on that position.
    std::vector<std::int64_t> kept{0};
    for (std::int64_t k = 1; k < sym.nops; ++k)
        if (carries(sym, k, nreal, xyz, charges, keys.threshold))
            kept.push_back(k);
    close_under_products(sym, kept);
    // Nothing was lost, so both files stay as they are and result still reports equal counts.
    if (static_cast<std::int64_t>(kept.size()) == sym.nops)
        return result;

    JobSymmetry sub;
    sub.rotation = sym.rotation;
    sub.nops = static_cast<std::int64_t>(kept.size());
    for (const std::int64_t k : kept) {
        sub.ops.insert(sub.ops.end(), sym.ops.begin() + static_cast<std::ptrdiff_t>(9 * k),
                       sym.ops.begin() + static_cast<std::ptrdiff_t>(9 * k + 9));
        sub.map.insert(sub.map.end(), sym.map.begin() + static_cast<std::ptrdiff_t>(k * nreal),
                       sym.map.begin() + static_cast<std::ptrdiff_t>((k + 1) * nreal));
    }
    std::vector<double> work(at(3 * nreal));
    // Averages the real atoms over the kept operations in place. This has to precede group_of,
    // which searches the symmetrised geometry, and the two writers below. Centres after the first
    // nreal are not passed and keep their positions.
    symcart(nreal, sub.nops, sub.map, sub.ops, work, 0.0, std::span<double>(xyz).first(at(3 * nreal)));
    sub.group = group_of(sub, nreal, names, xyz, keys.threshold);
    if (sub.group.empty()) {
        // Nothing names the operations left: the identity alone is safe.
        sub.nops = 1;
        // Cutting to nine numbers and one map row leaves the identity, because kept begins with
        // operation 0.
        sub.ops.resize(9);
        sub.map.resize(at(nreal));
        sub.group = "c1  ";
    }

    std::vector<Mat3> ops(at(sub.nops));
    for (std::int64_t k = 0; k < sub.nops; ++k)
        ops[at(k)] = operation(sub.ops, k);
    const std::span<const double> real_xyz = std::span<const double>(xyz).first(at(3 * nreal));
    // The degrees of freedom and the unique atoms are worked out from the reduced operations and
    // map, so this must follow the fallback above.
    const std::int64_t ndeg = NDegFree(nreal, sub.nops, ops, sub.group, sub.map, real_xyz);
    const std::vector<std::int64_t> unique = uniqatoms(nreal, sub.nops, real_xyz, sub.map);
    const std::vector<std::int64_t> equivalences(sub.map.begin(), sub.map.end());
    WrSYM(nreal, sub.rotation, sub.group, sub.nops, ndeg, static_cast<std::int64_t>(unique.size()), unique, sub.ops,
          equivalences);
    WrCoord(natoms, names, xyz, keys.nmol, boundaries, charges, masses);

    result.after = sub.nops;
    result.group = sub.group;
    announce(result);
    return result;
}

} // namespace zam
