// Basis functions at grid points.
#include "zamgrid/gto.hpp"

#include "zamgrid/gtoprod.hpp"
#include "zamgrid/messages.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace zamgrid {

namespace {

constexpr double pi = 3.141592653589793;
// Cap on the loop in shell_extent, so a Newton run that misses its tolerance still ends.
constexpr int max_newton_steps = 50;

// Codes outside 0..max_shell_type give power 0 and never index shell_l.
int type_l(int type)
{
    return type >= 0 && type <= max_shell_type ? shell_l[type] : 0;
}

} // namespace

double shell_extent(int type, double alpha, double coef, double moacc)
{
    const double q = moacc / std::fabs(coef);
    // A zero coefficient makes q infinite or NaN, so it ends here with extent 0, as does a
    // non-positive exponent, before the logarithms and the division by alpha.
    if (type == 0 || !std::isfinite(q) || !(q > 0.0) || !(alpha > 0.0))
        return 0.0;
    // The square root is NaN when even the value at r = 0 lies below q; the finite checks further
    // down rely on that.
    const double r0 = 0.5 * std::sqrt((3.0 * std::log(alpha) - 4.0 * std::log(q) - 1.354748115868365) / alpha);
    if (type == 1)
        return std::isfinite(r0) ? r0 : 0.0;
    const int l = type_l(type);
    const double m = std::pow(2.0 * alpha / pi, 0.75);
    // Below its peak the primitive never reaches q: no extent. Beyond the
    // peak the function falls monotonically, so Newton from the right of
    // the peak finds the one outer root.
    const double peak_r = std::sqrt(l / (2.0 * alpha));
    if (m * std::pow(peak_r, l) * std::exp(-alpha * peak_r * peak_r) < q)
        return 0.0;
    // The s solution serves as the start only if it lies right of the peak; otherwise, NaN
    // included, twice the peak radius does.
    double r = std::isfinite(r0) && r0 > peak_r ? r0 : 2.0 * peak_r;
    for (int step_count = 0; step_count < max_newton_steps; ++step_count) {
        const double e = std::exp(-alpha * r * r);
        const double f = m * std::pow(r, l) * e - q;
        const double df = m * (l * std::pow(r, l - 1) - 2.0 * alpha * std::pow(r, l + 1)) * e;
        const double step = f / df;
        // The slope vanishes at the peak, so the quotient can be infinite or NaN there; the search
        // then keeps the r it has.
        if (!std::isfinite(step))
            break;
        r -= step;
        // Holding r at the peak or beyond keeps the search from sliding down the inner side, where
        // the function crosses q a second time.
        if (r < peak_r)
            r = peak_r;
        if (std::fabs(step) < q)
            break;
    }
    return std::isfinite(r) && r > 0.0 ? r : 0.0;
}

// Hangs each shell on its atom, gives it the largest extent among its primitives and sorts the
// atom's shells by it. atshpt points into molecule->shells, so the molecule must outlive the
// result and its shell vector must not reallocate. nshell counts the skipped shells too, nshat
// only the attached ones.
std::shared_ptr<ShellRanges> init_ranges(const Molecule* molecule, double moacc)
{
    if (molecule == nullptr)
        return nullptr;
    auto sr = std::make_shared<ShellRanges>();
    const int natoms = static_cast<int>(molecule->atoms.size());
    sr->natoms = natoms;
    sr->nshell = static_cast<int>(molecule->shells.size());
    sr->moacc = moacc;
    sr->nshat.assign(natoms, 0);
    sr->atshpt.resize(natoms);
    sr->ranges.resize(natoms);
    for (const Shell& shell : molecule->shells) {
        // The atom number is recovered from the position of the shell's centre within the atoms
        // vector.
        const std::ptrdiff_t a = shell.center - molecule->atoms.data();
        if (shell.center == nullptr || a < 0 || a >= natoms)
            continue; // belongs to no atom: never evaluated
        sr->atshpt[a].push_back(&shell);
        ++sr->nshat[a];
    }
    for (int a = 0; a < natoms; ++a) {
        std::vector<const Shell*>& shells = sr->atshpt[a];
        std::vector<double>& ext = sr->ranges[a];
        ext.assign(shells.size(), 0.0);
        for (std::size_t j = 0; j < shells.size(); ++j) {
            const Shell& s = *shells[j];
            // A basdat row is the exponent followed by ncol coefficients. Type 3 has two columns,
            // one for s and one for p, whatever ngc says.
            const int ncol = s.type == 3 ? 2 : s.ngc;
            for (int i = 0; i < s.nprim; ++i) {
                const double* row = s.basdat->data() + static_cast<std::size_t>(i) * (1 + ncol);
                // The coefficient of largest magnitude stands for the primitive, so one extent
                // serves the shell's contractions together.
                double c = 0.0;
                for (int g = 0; g < ncol; ++g)
                    if (std::fabs(row[1 + g]) > std::fabs(c))
                        c = row[1 + g];
                const double e = shell_extent(s.type, row[0], c, moacc);
                if (!std::isnan(e) && e > ext[j])
                    ext[j] = e;
            }
        }
        // Exchange sort, descending, moving shells along with their extents: {2, 5, 3} becomes {5,
        // 2, 3}, then {5, 3, 2}. make_gtobuilder takes entry 0 as the reach of the whole atom.
        for (std::size_t k = 0; k < shells.size(); ++k)
            for (std::size_t m = k + 1; m < shells.size(); ++m)
                if (ext[m] > ext[k]) {
                    std::swap(ext[m], ext[k]);
                    std::swap(shells[m], shells[k]);
                }
    }
    return sr;
}

void free_ranges(std::shared_ptr<ShellRanges>& ranges)
{
    ranges.reset();
}

// Builds one power table per grid line and atom in reach, so that evaluation at a point needs only
// lookups. The builder keeps plain pointers to ranges and grid, which must outlive it, and
// set_grid leaves this grid current for the whole process.
std::unique_ptr<GtoBuilder> make_gtobuilder(const ShellRanges* ranges, const Grid* grid)
{
    if (ranges == nullptr || grid == nullptr)
        return nullptr;
    // Separate x, y and z tables work only if a point's component along an axis depends on that
    // axis's index alone, which is what a return of 1 means.
    if (set_grid(grid) != 1)
        grid_fatal("Gto make_gtobuilder: non cartesian grid not yet implemented");
    auto b = std::make_unique<GtoBuilder>();
    b->grid = grid;
    b->ranges = ranges;
    const int natoms = ranges->natoms;
    std::vector<int> n_a(natoms, 0);
    std::vector<std::array<double, 3>> centre(natoms);
    for (int a = 0; a < natoms; ++a) {
        if (ranges->nshat[a] == 0)
            continue;
        // At least 2, because comp_cterm reads the first and second powers for p shells as well;
        // higher shells raise it to their own l.
        int lmax = 2;
        for (const Shell* s : ranges->atshpt[a])
            lmax = std::max(lmax, type_l(s->type));
        n_a[a] = lmax;
        const Atom& atom = *ranges->atshpt[a][0]->center;
        centre[a] = {atom.x, atom.y, atom.z};
    }
    // A missing axis counts as one line, so its table still holds the fixed displacement of the
    // line or plane from each atom.
    const int counts[3] = {grid->npoints[0], grid->naxes >= 2 ? grid->npoints[1] : 1,
                           grid->naxes >= 3 ? grid->npoints[2] : 1};
    const IndicesToXyz to_xyz = indices_to_xyz_fn();
    // Offsets first, then pointers into the settled storage.
    std::vector<std::vector<std::ptrdiff_t>> offsets[3];
    // Tables are recorded as offsets while b->tables grows, because a resize may move the storage
    // and leave earlier pointers dangling.
    std::size_t used = 0;
    for (int axis = 0; axis < 3; ++axis) {
        offsets[axis].assign(counts[axis], std::vector<std::ptrdiff_t>(natoms, -1));
        for (int i = 0; i < counts[axis]; ++i) {
            int idx[3] = {0, 0, 0};
            idx[axis] = i;
            double p[3];
            to_xyz(p, idx);
            for (int a = 0; a < natoms; ++a) {
                // An atom without shells has an empty ranges entry, so element 0 must not be read;
                // its pointers stay null.
                if (ranges->nshat[a] == 0)
                    continue;
                const double d = p[axis] - centre[a][axis];
                // The displacement along one axis never exceeds the full distance, so a line
                // failing this test has no point within reach. With reach 5, d = -4.5 gets the
                // table 1, -4.5, 20.25, while d = 5.5 gets null.
                if (ranges->ranges[a][0] >= std::fabs(d)) {
                    offsets[axis][i][a] = static_cast<std::ptrdiff_t>(used);
                    b->tables.resize(used + n_a[a] + 1);
                    powx(std::span<double>(b->tables.data() + used, n_a[a] + 1), d, n_a[a]);
                    used += n_a[a] + 1;
                }
            }
        }
    }
    // From here on b->tables must not be resized, since the pointers handed out aim into it.
    std::vector<std::vector<const double*>>* out[3] = {&b->pdx, &b->pdy, &b->pdz};
    for (int axis = 0; axis < 3; ++axis) {
        out[axis]->assign(counts[axis], std::vector<const double*>(natoms, nullptr));
        for (int i = 0; i < counts[axis]; ++i)
            for (int a = 0; a < natoms; ++a)
                if (offsets[axis][i][a] >= 0)
                    (*out[axis])[i][a] = b->tables.data() + offsets[axis][i][a];
    }
    return b;
}

void free_gtobuilder(std::unique_ptr<GtoBuilder>& builder)
{
    builder.reset();
}

// Gives 0 for n = 0. A NaN entry is passed over, because std::max keeps its first argument when
// the comparison fails.
double max_abs(const double* values, int n)
{
    double m = 0.0;
    for (int i = 0; i < n; ++i)
        m = std::max(m, std::fabs(values[i]));
    return m;
}

// Sums the primitives into one radial value per coefficient column; r2 is the squared distance and
// radial must hold k values. The result is the largest magnitude among the columns.
double gto_radial(std::span<double> radial, double r2, const Shell& shell)
{
    const int k = shell.type == 3 ? 2 : shell.ngc;
    std::fill(radial.begin(), radial.begin() + k, 0.0);
    const double* row = shell.basdat->data();
    const double* pre = shell.prefact->data();
    // The row pointer moves in step with i past one exponent and k coefficients, while the
    // prefactor is shared by the columns of a primitive.
    for (int i = 0; i < shell.nprim; ++i, row += 1 + k) {
        const double e = pre[i] * std::exp(-row[0] * r2);
        for (int g = 0; g < k; ++g)
            radial[g] += e * row[1 + g];
    }
    return max_abs(radial.data(), k);
}

namespace {

// Monomials of degree l, a from l down, b from l - a down (f and higher).
void cartesian_terms(double* t, const double* x, const double* y, const double* z, int l)
{
    int n = 0;
    for (int a = l; a >= 0; --a)
        for (int b = l - a; b >= 0; --b)
            t[n++] = x[a] * y[b] * z[l - a - b];
}

} // namespace

// Fills the slot of this type with its angular terms and returns their largest magnitude.
// area.clear() must be called whenever the point or atom changes, or the terms of the previous one
// are returned. The order of terms in each case matches combinations() in gtoprod.cpp and the
// coefficient order in sum_gto, so the three must change together.
double comp_cterm(CtermArea& area, const double* xp, const double* yp, const double* zp, int type)
{
    if (type == 1)
        return 1.0;
    if (type < 2 || type > 12)
        grid_fatal(fmt::format("Gto comp_cterm: Gaussian type {} not yet implemented", type));
    const int s = gto_slot[type];
    // Types 2 and 3 share slot 0, so whichever comes first does the work for both. If the terms
    // are all zero, as at the nucleus, the maximum stays 0 and they are simply computed again.
    if (area.ctmax[s] > 0.0)
        return area.ctmax[s];
    double* t = area.cterm.data() + s * cterm_width;
    const double x = xp[1], y = yp[1], z = zp[1];
    const double x2 = xp[2], y2 = yp[2], z2 = zp[2];
    switch (type) {
    case 2:
    case 3:
        t[0] = x, t[1] = y, t[2] = z;
        break;
    case 4:
        t[0] = (2.0 * z2 - x2 - y2) * 0.2886751345948129;
        t[1] = (x2 - y2) * 0.5;
        t[2] = x * y, t[3] = x * z, t[4] = y * z;
        break;
    case 5:
        t[0] = x2, t[1] = y2, t[2] = z2, t[3] = x * y, t[4] = x * z, t[5] = y * z;
        break;
    case 6:
        t[0] = y * (4.0 * x2 - y2 - z2);
        t[1] = z * (4.0 * x2 - y2 - z2);
        t[2] = x * (4.0 * y2 - x2 - z2);
        t[3] = z * (4.0 * y2 - x2 - z2);
        t[4] = x * (4.0 * z2 - x2 - y2);
        t[5] = y * (4.0 * z2 - x2 - y2);
        t[6] = 6.324555320336759 * x * y * z;
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        // Reads powers up to shell_l[type], which make_gtobuilder provides through lmax.
        cartesian_terms(t, xp, yp, zp, shell_l[type]);
        break;
    case 11: {
        constexpr double g1 = 1.15470053837925, g2 = 3.2659863237109;
        const double x4 = xp[4], y4 = yp[4], z4 = zp[4], x3 = xp[3], y3 = yp[3], z3 = zp[3];
        t[0] = g1 * (x4 - 6.0 * x2 * y2 + y4);
        t[1] = g1 * (x4 - 6.0 * x2 * z2 + z4);
        t[2] = g1 * (y4 - 6.0 * y2 * z2 + z4);
        t[3] = g2 * (x3 * y - 3.0 * x * y * z2);
        t[4] = g2 * (x * y3 - 3.0 * x * y * z2);
        t[5] = g2 * (x3 * z - 3.0 * x * y2 * z);
        t[6] = g2 * (x * z3 - 3.0 * x * y2 * z);
        t[7] = g2 * (y3 * z - 3.0 * x2 * y * z);
        t[8] = g2 * (y * z3 - 3.0 * x2 * y * z);
        break;
    }
    case 12: {
        constexpr double h1 = 0.730296743340221, h2 = 2.3094010767585, h3 = 9.23760430703401,
                         h4 = 5.333333333333333;
        const double x3 = xp[3], y3 = yp[3], z3 = zp[3], x4 = xp[4], y4 = yp[4], z4 = zp[4];
        const double x5 = xp[5], y5 = yp[5], z5 = zp[5];
        t[0] = h1 * (x5 - 10.0 * x3 * y2 + 5.0 * x * y4);
        t[1] = h1 * (x5 - 10.0 * x3 * z2 + 5.0 * x * z4);
        t[2] = h1 * (y5 - 10.0 * x2 * y3 + 5.0 * x4 * y);
        t[3] = h1 * (y5 - 10.0 * y3 * z2 + 5.0 * y * z4);
        t[4] = h1 * (z5 - 10.0 * x2 * z3 + 5.0 * x4 * z);
        t[5] = h1 * (z5 - 10.0 * y2 * z3 + 5.0 * y4 * z);
        t[6] = h2 * z * (x4 - 6.0 * x2 * y2 + y4);
        t[7] = h2 * y * (x4 - 6.0 * x2 * z2 + z4);
        t[8] = h2 * x * (y4 - 6.0 * y2 * z2 + z4);
        t[9] = h3 * (x3 * y * z - x * y3 * z);
        t[10] = h4 * (x3 * y * z + x * y3 * z - 2.0 * x * y * z3);
        break;
    }
    }
    // gto_size[3] is 4 because it counts the s function, but only the three p terms were written.
    const int n = type == 3 ? 3 : gto_size[type];
    area.ctmax[s] = max_abs(t, n);
    return area.ctmax[s];
}

// Adds up radial part times angular term times coefficient. Except for type 1, comp_cterm must
// have filled the slot for this point and atom first. nfirst is 1-based: for type 4 with nfirst =
// 6 and ngc = 2, the contractions use coef[5..9] and coef[10..14].
double sum_gto(const CtermArea& area, std::span<const double> radial, const double* coef, int type, int ngc,
               int nfirst)
{
    if (type == 1) {
        double v = 0.0;
        for (int g = 0; g < ngc; ++g)
            v += radial[g] * coef[nfirst - 1 + g];
        return v;
    }
    if (type == 3) {
        // An sp shell takes four coefficients, s first and then p along x, y and z, with separate
        // radial parts; ngc plays no role.
        const double* t = area.slot(0);
        const double* c = coef + nfirst - 1;
        return radial[0] * c[0] + radial[1] * (t[0] * c[1] + t[1] * c[2] + t[2] * c[3]);
    }
    if (type < 2 || type > 12)
        grid_fatal(fmt::format("Gto sum_gto: Gaussian type {} not yet implemented", type));
    const int n = gto_size[type];
    const double* t = area.slot(gto_slot[type]);
    double v = 0.0;
    for (int g = 0; g < ngc; ++g) {
        const double* c = coef + nfirst - 1 + g * n;
        double a = 0.0;
        for (int j = 0; j < n; ++j)
            a += t[j] * c[j];
        v += radial[g] * a;
    }
    return v;
}

// The values come in the coefficient order of sum_gto, so their dot product with coef + nfirst - 1
// is that function's result. values needs room for the returned count, for example 12 for type 5
// with ngc = 2.
int gto_values(const CtermArea& area, std::span<const double> radial, int type, int ngc, double* values)
{
    if (type == 1) {
        for (int g = 0; g < ngc; ++g)
            values[g] = radial[g];
        return ngc;
    }
    if (type == 3) {
        const double* t = area.slot(0);
        values[0] = radial[0];
        for (int j = 0; j < 3; ++j)
            values[1 + j] = radial[1] * t[j];
        return 4;
    }
    if (type < 2 || type > 12)
        grid_fatal(fmt::format("Gto sum_gto: Gaussian type {} not yet implemented", type));
    const int n = gto_size[type];
    const double* t = area.slot(gto_slot[type]);
    for (int g = 0; g < ngc; ++g)
        for (int j = 0; j < n; ++j)
            values[g * n + j] = radial[g] * t[j];
    return ngc * n;
}

} // namespace zamgrid
