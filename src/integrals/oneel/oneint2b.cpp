// One-electron integrals between two basis sets (see oneint2b.hpp). The
// shell-pair work is the driver's pairblock; this file only resolves the
// operator codes and places the blocks in the rectangular matrix.
#include "integrals/oneel/oneint2b.hpp"

#include "core/errors.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace zam {

namespace {

// Computes integrals between shells of two different bases by resolving an operator once and
// letting pairblock contract each shell pair. int1pair does this for one pair and leaves the block
// in the caller's span. inton2b resolves the operator before its loops, changes only the list of
// attracting nuclei from pair to pair, and scatters each block into a column-major matrix.
// Potentials take their centre from the points array, three coordinates per point counted from 1,
// so point 2 reads elements 3 to 5; a number outside the list is fatal.
OneOp potential_at(std::span<const double> points, std::int64_t point, std::string_view label)
{
    const auto npoints = std::int64_t(points.size()) / 3;
    if (point < 1 || point > npoints)
        fatalerr(1, label, "point number outside the point list", point, npoints);
    OneOp o;
    o.form = OneOp::Form::potential;
    const auto k = std::size_t(3 * (point - 1));
    o.point = {points[k], points[k + 1], points[k + 2]};
    return o; // screen < 0: never neglected
}

// Code 6 takes its centre from the point list rather than from a nuclear table. Codes such as 0 or
// 10 reach the default, whose product form with zero powers is the overlap, so the moments by
// digits that oneop knows cannot be requested here.
OneOp resolve(std::int32_t op, std::int64_t point, std::int32_t dir1, std::int32_t dir2,
              std::span<const double> points)
{
    switch (op) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        // These codes never look at the nuclear table.
        return oneop(op, 0, dir1, dir2, NucTable{});
    case 6:
        return potential_at(points, point, "int1pair");
    case 7:
    case 8:
        fatalerr(1, "int1pair", "no one-electron operator for this code", op, 0);
    default:
        return OneOp{}; // the overlap
    }
}

} // namespace

void int1pair(std::int64_t i, std::int64_t j, bool same, const BasdatTable& prim1, const BasdatTable& prim2,
              std::span<const double> points, std::span<double> block, const InxTable& inx1, const InxTable& inx2,
              std::int32_t op, std::int64_t point, std::int32_t dir1, std::int32_t dir2)
{
    // With same set, shell j is still described by inx2, but its primitive range is checked
    // against prim1 and its primitives are read from there.
    const BasdatTable& primj = same ? prim1 : prim2;
    const ShellDesc si = shelldesc(inx1, i, prim1.nprims());
    const ShellDesc sj = shelldesc(inx2, j, primj.nprims());
    pairblock(si, prim1, sj, primj, resolve(op, point, dir1, dir2, points), block);
}

void inton2b(std::int32_t kind, std::int64_t n, std::span<double> result, const InxTable& inx1, const InxTable& inx2,
             std::int32_t dir1, std::int32_t dir2, const BasdatTable& prim1, const BasdatTable& prim2,
             std::span<const double> points, std::span<const std::int32_t> charges, std::int64_t ncs1,
             std::int64_t ncs2, std::int64_t ncf1, std::int64_t ncf2, std::span<double> work)
{
    std::int32_t op = kind;
    // Kinds 2 to 8 already equal their operator codes. Both core Hamiltonians start as kinetic
    // energy and gain the attraction in the loops; a negative kind gives a code of at most 0 and
    // so the overlap.
    if (kind == kind_overlap)
        op = 1;
    else if (kind == kind_h0 || kind == kind_h0_str)
        op = 2;
    else if (kind < 0)
        op = kind + 1;
    if (kind == kind_overlap || kind == kind_h0 || kind == kind_kinetic || kind == kind_rsquare ||
        kind == kind_nucpot)
        dir1 = 0;
    // n is a point number only for kind 6. For the core Hamiltonians it counts nuclei, and code 2
    // makes resolve ignore it. Kinds 7 and 8 end the run here, ahead of the array checks.
    OneOp oper = resolve(op, n, dir1, dir2, points);
    const bool attraction = kind == kind_h0 || kind == kind_h0_str;
    // OneOp screens the attraction by default; switching that off keeps the term of every nucleus,
    // however small.
    oper.screen_attraction = false;

    if (ncs1 < 0 || ncs1 > inx1.nshells() || ncs2 < 0 || ncs2 > inx2.nshells())
        fatalerr(1, "inton2b", "shell count outside the shell table", ncs1, ncs2);
    if (ncf1 < 0 || ncf2 < 0 || std::int64_t(result.size()) < ncf1 * ncf2)
        fatalerr(1, "inton2b", "result array shorter than the matrix", std::int64_t(result.size()), ncf1 * ncf2);
    if (std::int64_t(work.size()) < inton2b_work_size)
        fatalerr(1, "inton2b", "work area too short", std::int64_t(work.size()), inton2b_work_size);
    if (attraction && (n < 0 || std::int64_t(charges.size()) < n || std::int64_t(points.size()) < 3 * n))
        fatalerr(1, "inton2b", "fewer points or charges than nuclei", n, std::int64_t(charges.size()));
    const std::span<double> block = work.first(std::size_t(onepair_block_size));

    // The nuclei of the core Hamiltonians, each with its charge.
    std::vector<PointCharge> nuclei;
    if (attraction)
        for (std::int64_t k = 1; k <= n; ++k)
            nuclei.push_back({potential_at(points, k, "inton2b").point, double(charges[std::size_t(k - 1)])});
    std::array<PointCharge, 2> own{};

    // The full ncs1 x ncs2 rectangle is visited, since two different bases leave no symmetry to
    // exploit.
    for (std::int64_t i = 1; i <= ncs1; ++i) {
        const ShellDesc si = shelldesc(inx1, i, prim1.nprims());
        if (si.first_fun + si.nfunctions() > ncf1)
            fatalerr(1, "inton2b", "shell functions beyond ncf1", i, ncf1);
        for (std::int64_t j = 1; j <= ncs2; ++j) {
            const ShellDesc sj = shelldesc(inx2, j, prim2.nprims());
            if (sj.first_fun + sj.nfunctions() > ncf2)
                fatalerr(1, "inton2b", "shell functions beyond ncf2", j, ncf2);
            if (kind == kind_h0) {
                oper.attraction = nuclei;
            } else if (kind == kind_h0_str) {
                // The nuclei among 1..n that carry the two shells, each once.
                std::size_t count = 0;
                // With n = 3 and centres 2 and 5 only nucleus 2 enters. With both centres equal to
                // 2 it enters once, so its attraction is not doubled.
                if (si.centre >= 1 && si.centre <= n)
                    own[count++] = nuclei[std::size_t(si.centre - 1)];
                if (sj.centre != si.centre && sj.centre >= 1 && sj.centre <= n)
                    own[count++] = nuclei[std::size_t(sj.centre - 1)];
                // This span views own, which outlives the loops and is refilled for each pair.
                // When neither centre lies in 1..n it is empty and the block is purely kinetic.
                oper.attraction = std::span<const PointCharge>(own).first(count);
            }
            pairblock(si, prim1, sj, prim2, oper, block);
            // k runs straight through the block, so the four loops must keep the order of the
            // pairblock layout, with fj innermost.
            std::int64_t k = 0;
            for (std::int32_t gi = 0; gi <= si.ngc; ++gi)
                for (std::int32_t gj = 0; gj <= sj.ngc; ++gj)
                    for (std::int32_t fi = 0; fi < si.nfun; ++fi) {
                        const std::int64_t row = std::int64_t(si.first_fun) + std::int64_t(gi) * si.nfun + fi;
                        for (std::int32_t fj = 0; fj < sj.nfun; ++fj, ++k) {
                            const std::int64_t col = std::int64_t(sj.first_fun) + std::int64_t(gj) * sj.nfun + fj;
                            // For ncf1 = 10, row 8 and column 3 (both from 0) land at 3 * 10 + 8 =
                            // 38.
                            result[std::size_t(col * ncf1 + row)] = block[std::size_t(k)];
                        }
                    }
        }
    }
}

} // namespace zam
