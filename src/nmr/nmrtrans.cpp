// The translation of the molecule for the magnetic CPHF (see nmrtrans.hpp).
#include "nmr/nmrtrans.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/invert.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/nmrpar.hpp"

#include <cmath>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;
using Vec = std::array<double, 3>;

Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// True only when each of the three components is below 0.1 in magnitude: (0.05, 0.09, 0) counts as
// no translation, (0.05, 0.1, 0) does not. A NaN fails the comparison, so it is not reported as
// negligible.
bool negligible(const Vec& t)
{
    return std::fabs(t[0]) < 0.1 && std::fabs(t[1]) < 0.1 && std::fabs(t[2]) < 0.1;
}

std::string dashes()
{
    return std::string(8, ' ') + std::string(58, '-');
}

// Adds t to every atom and to the centre of every primitive (each once,
// whatever shells share it).
void move(const InxTable& inx, const Vec& t)
{
    const BasDim& dims = basdim();
    const NucTable nuc = nuctable(dims.na);
    for (i64 a = 1; a <= dims.na; ++a) {
        Vec x = nuc.xyz(a);
        for (std::size_t k = 0; k < 3; ++k)
            x[k] += t[k];
        nuc.set_xyz(a, x);
    }
    const BasdatTable bas(work_span(dims.ibas, basdat_words * dims.nsh));
    std::vector<bool> moved(std::size_t(dims.nsh + 1), false);
    for (i64 shell = 1; shell <= inx.nshells(); ++shell)
        for (i64 p = inx.get(shell, 1) + 1; p <= inx.get(shell, 5); ++p) {
            // The range test stands first because p indexes the mark vector, which has nsh + 1
            // flags with element 0 unused.
            if (p < 1 || p > dims.nsh || moved[std::size_t(p)])
                continue;
            moved[std::size_t(p)] = true;
            for (i64 k = 0; k < 3; ++k)
                bas.set(p, 11 + k, bas.get(p, 11 + k) + t[std::size_t(k)]);
        }
}

} // namespace

std::vector<std::int64_t> nmrpairwts(std::int64_t na, const InxTable& inx)
{
    std::vector<i64> count(std::size_t(na + 1), 0);
    for (i64 shell = 1; shell <= inx.nshells(); ++shell) {
        const i64 atom = inx.get(shell, 2);
        // A shell adds its size times inx(shell, 4) + 1 functions, so a size of 3 with an entry of
        // 1 adds 6. Shells on centres outside 1..na add nothing.
        if (atom >= 1 && atom <= na)
            count[std::size_t(atom)] += i64(inx.get(shell, 4) + 1) * inx.get(shell, 3);
    }
    std::vector<i64> w(std::size_t(na * na), 0);
    for (i64 b = 1; b <= na; ++b)
        for (i64 a = b + 1; a <= na; ++a)
            w[std::size_t((a - 1) + na * (b - 1))] = count[std::size_t(a)] * count[std::size_t(b)];
    return w;
}

void trslfit(std::int64_t na, const NucTable& nuc, std::array<double, 3>& t, const InxTable& inx,
             std::int32_t& mode)
{
    const std::vector<i64> pairs = nmrpairwts(na, inx);
    std::array<double, 9> m{};
    Vec b{};
    double wsum = 0.0;
    for (i64 B = 1; B <= na; ++B)
        for (i64 A = B + 1; A <= na; ++A) {
            const double n = double(pairs[std::size_t((A - 1) + na * (B - 1))]);
            const double w = n * n;
            if (w == 0.0)
                continue;
            const Vec ra = nuc.xyz(A), rb = nuc.xyz(B);
            const Vec d{ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
            // With c = r_A x r_B and d = r_A - r_B the product (r_A + T) x (r_B + T) equals c + d
            // x T, linear in T. Setting the gradient of its square to zero gives (d^2 I - d d^T) T
            // = d x c; the loop below sums the left side into m and the right side into b.
            const Vec dc = cross(d, cross(ra, rb));
            const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            for (std::size_t i = 0; i < 3; ++i) {
                for (std::size_t j = 0; j < 3; ++j)
                    m[i + 3 * j] += w * ((i == j ? d2 : 0.0) - d[i] * d[j]);
                b[i] += w * dc[i];
            }
            wsum += w;
        }
    // One atom, or no function pair between atoms: nothing to fit.
    if (wsum == 0.0) {
        t = {0.0, 0.0, 0.0};
        mode = 0;
        return;
    }
    // Dividing both sides by the summed weight leaves T unchanged but brings the matrix to the
    // scale of a squared distance, whatever the basis size, before gjinvert gets its threshold.
    for (double& x : m)
        x /= wsum;
    for (double& x : b)
        x /= wsum;
    std::array<i64, 3> prow{}, pcol{};
    // From here on m holds the inverse. Two atoms along z with d = (0, 0, 2) give diag(4, 4, 0),
    // which has none.
    const double det = gjinvert(m, 3, rgetrval("acc"), prow, pcol);
    // A linear molecule leaves the component along its axis free: the
    // matrix is singular and the elimination stops half done.
    if (det == 0.0 || !std::isfinite(det)) {
        t = {0.0, 0.0, 0.0};
        mode = 0;
        return;
    }
    for (std::size_t i = 0; i < 3; ++i)
        t[i] = m[i] * b[0] + m[i + 3] * b[1] + m[i + 6] * b[2];
    // The sum is non-finite as soon as one component is, and negligible() does not catch a NaN. A
    // small t is left as computed here; callers must go by mode.
    if (negligible(t) || !std::isfinite(t[0] + t[1] + t[2]))
        mode = 0;
}

void trslavg(std::int64_t na, const NucTable& nuc, std::array<double, 3>& t, const InxTable& inx,
             std::int32_t& mode)
{
    const std::vector<i64> pairs = nmrpairwts(na, inx);
    const double acc = rgetrval("acc");
    Vec sum{}, weight{};
    bool any = false;
    for (i64 B = 1; B <= na; ++B)
        for (i64 A = B + 1; A <= na; ++A) {
            // The weight enters to the first power here, whereas trslfit squares it.
            const double w = double(pairs[std::size_t((A - 1) + na * (B - 1))]);
            const Vec ra = nuc.xyz(A), rb = nuc.xyz(B);
            const Vec d{ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
            const Vec c = cross(ra, rb);
            const bool sx = std::fabs(d[0]) > acc, sy = std::fabs(d[1]) > acc, sz = std::fabs(d[2]) > acc;
            const bool cx = std::fabs(c[0]) > acc, cy = std::fabs(c[1]) > acc, cz = std::fabs(c[2]) > acc;
            // 0 none; 1, 2, 3: the solution from d_x, d_y, d_z.
            int use = 0;
            // One component of T is set to zero and the other two follow from dividing by a
            // component of d that exceeds acc. As c is perpendicular to d, the third equation then
            // holds too. A pair for which no case applies is left out of the average.
            if (sx && sy && sz)
                use = !cz ? 3 : !cy ? 2 : !cx ? 1 : 0;
            else if (sy && sz)
                use = cy ? 3 : cz ? 2 : 0;
            else if (sx && sy)
                use = cx ? 2 : cy ? 1 : 0;
            else if (sx && sz)
                use = cx ? 3 : cz ? 1 : 0;
            else if (sx)
                use = 1;
            else if (sy)
                use = 2;
            else if (sz)
                use = 3;
            // Each component has its own weight sum, because a pair determines only two of the
            // three; the one it fixed at zero must not dilute the mean.
            const auto add = [&](std::size_t k, double v) {
                sum[k] += w * v;
                weight[k] += w;
            };
            switch (use) {
            case 1:
                add(1, -c[2] / d[0]);
                add(2, c[1] / d[0]);
                break;
            // For r_A = (1, 1, 0) and r_B = (1, -1, 0), d = (0, 2, 0) and c = (0, 0, -2), so T_x =
            // -1 and T_z = 0: both atoms land on the y axis, where their cross product vanishes.
            case 2:
                add(2, -c[0] / d[1]);
                add(0, c[2] / d[1]);
                break;
            case 3:
                add(0, -c[1] / d[2]);
                add(1, c[0] / d[2]);
                break;
            default:
                continue;
            }
            any = true;
        }
    for (std::size_t k = 0; k < 3; ++k)
        t[k] = weight[k] != 0.0 ? sum[k] / weight[k] : 0.0;
    // Pairs of zero weight still set any, but then every weight sum is zero, t is zero and the
    // second test ends the search.
    if (!any || negligible(t))
        mode = 0;
}

void nmrtrans(const InxTable& inx, std::string_view mode)
{
    NmrPar& par = nmrpar();
    const int iout = igetival("iout");
    const BasDim& dims = basdim();
    if (mode == "back") {
        if (par.itrsl == 1 || par.itrsl == 2) {
            // The stored vector itself changes sign, so each further "back" would reverse the
            // previous one.
            for (double& x : par.trans)
                x = -x;
            move(inx, par.trans);
        }
        return;
    }
    if (par.itrsl == 0 || par.nogiao != 0)
        return;
    // The searches need no work-array scratch of their own here; the free
    // position stays where it is.
    const NucTable nuc = nuctable(dims.na);
    if (par.itrsl == 2)
        trslavg(dims.na, nuc, par.trans, inx, par.itrsl);
    else
        trslfit(dims.na, nuc, par.trans, inx, par.itrsl);
    // The search reports failure by clearing the mode in nmrpar(), which also turns a later "back"
    // into a no-op.
    if (par.itrsl == 0) {
        io::write_line(iout, " Requested translation has not been found ");
        io::write_line(iout, dashes());
        return;
    }
    const auto vector_lines = [&] {
        io::write_line(iout, dashes());
        io::write_line(iout, std::string(8, ' ') + "-    The molecule has been translated by the vector" +
                                 std::string(6, ' ') + "-");
        io::writef(iout, "(8X,'-    T = (',3(F11.6,1X),')  in a.u. -')", par.trans[0], par.trans[1], par.trans[2]);
    };
    // Moving the atoms would take them off the symmetry elements, so only a run without symmetry
    // operations changes coordinates.
    if (dims.nsym == 0 && par.itrsl != 3) {
        move(inx, par.trans);
        vector_lines();
        io::write_line(iout, dashes());
        return;
    }
    // Mode 3 records that the coordinates were not touched: "back" acts on modes 1 and 2 only.
    par.itrsl = 3;
    vector_lines();
    io::write_line(iout, std::string(8, ' ') + "- Above translation used to generate non-zero CPHF start -");
    io::write_line(iout, dashes());
}

} // namespace zam
