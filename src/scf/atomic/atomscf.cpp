// The atomic SCF driver, its configuration and its small dense linear
// algebra (see atomscf.hpp).
#include "scf/atomic/atomscf.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "jobfiles/basisfile.hpp"
#include "scf/orthog.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;

// Bound on the density change that atdenmix returns, used as it stands in the first iteration and
// scaled by 1 - dampfac after it: 1.0e-5 * 0.7 = 7.0e-6 with the usual damping of 0.3, and 1.0e-6
// for zinc with 0.9.
constexpr double convergence = 1.0e-5;

// Core electrons of the large- and small-core ECPs by element.
struct CoreSizes {
    // Both sizes count electrons. A zero means that the row offers no such core; atcond compares
    // them only with a nonzero core, so a zero cannot match.
    int large;
    int small;
};

// Takes the first row whose last element is not below z, so the rows must stay in ascending order
// of last. For z = 26 the row ending at 20 is passed over and the one ending at 30 gives {18, 10}.
CoreSizes core_sizes(int z)
{
    struct Row {
        int last;
        CoreSizes sizes;
    };
    static constexpr Row rows[] = {{2, {0, 0}},    {10, {2, 2}},   {18, {10, 10}}, {20, {18, 18}}, {30, {18, 10}},
                                   {31, {28, 10}}, {36, {28, 28}}, {38, {36, 36}}, {48, {36, 28}}, {49, {46, 28}},
                                   {54, {46, 46}}, {56, {54, 54}}, {57, {54, 46}}, {71, {0, 46}},  {81, {68, 60}},
                                   {83, {78, 78}}, {86, {0, 78}}};
    for (const Row& row : rows)
        if (z <= row.last)
            return row.sizes;
    // Elements above 86 have no table entry; atcond can then accept a core only from its own list
    // of further sizes.
    return {0, 0};
}

// A core that is no closed-shell core of the element: a potential written
// so, or a header damaged in a basis file.
[[noreturn]] void unrecognised_core(int z, int core)
{
    // Reached from atcond in two ways: the core size is in no list, which includes a negative core
    // from zeff above the nuclear charge, or its shells are more than the atom has closed.
    fatalerr_remedy(1, "atcond", "unrecognised pseudopotential", z, core,
                    "a core potential of " + std::to_string(core) + " electrons for element " +
                        (z >= 1 && z <= max_element ? element_symbol(z) : std::to_string(z)) +
                        " takes no closed shells of its own" + basis_sources_note() +
                        ": check the potential's header line (element, core electrons, parts)");
}

// The walk in atcond reads only l, from which the capacity 2(2l + 1) follows; n shows which shell
// an entry stands for.
struct Subshell {
    int n;
    int l;
};

// The closed shells an ECP takes, in its order.
constexpr Subshell large_core[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 0},
                                   {4, 1}, {4, 2}, {5, 0}, {5, 1}, {4, 3}, {5, 2}};
// Differs from large_core only in the place of 4f, here before 5s and 5p. The running sum
// therefore passes through 46, 60, 62, 68, 78, where large_core gives 46, 48, 54, 68, 78: a core
// of 60 can be met exactly only here, one of 54 only there.
constexpr Subshell small_core[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 0},
                                   {4, 1}, {4, 2}, {4, 3}, {5, 0}, {5, 1}, {5, 2}};

// The atomic SCF fails only on a basis it cannot use: the stop names the
// atom and the basis files read, where a damaged block is the usual cause.
[[noreturn]] void atom_fatal(std::string_view label, std::string_view message)
{
    const AtomArea& area = atom_area();
    // For a blank label find_last_not_of gives npos, and npos + 1 wraps to 0, so the name comes
    // out empty and is left out of the message.
    const std::string name = area.label.substr(0, area.label.find_last_not_of(' ') + 1);
    const std::string files = basis_sources_note();
    fatalerr_remedy(1, label, std::string(message) + " (atom " + std::to_string(area.atom) + ")", area.atom,
                    std::int64_t(area.nuccharge + 0.1),
                    "the atomic start of atom " + std::to_string(area.atom) + (name.empty() ? "" : " (" + name + ")") +
                        " cannot use its basis" + (files.empty() ? " (<job>.basis)" : files) +
                        ": two of its functions may be the same, or its block in a basis file cut or damaged; "
                        "check the block of its element");
}

// Index into a symmetric matrix packed by rows of its lower triangle, counted from 0. The
// arguments may come in either order: (2, 1) and (1, 2) both give 2 * 3 / 2 + 1 = 4.
i64 tri(i64 i, i64 j)
{
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Per-symmetry offsets of the area's matrices.
struct Offsets {
    // In each array entry l is where symmetry l starts and entry l + 1 where it ends, so the entry
    // at symcount is the total length. With 3 s and 2 p primitives ptri runs 0, 6, 9 and psq runs
    // 0, 9, 13.
    std::array<i64, atom_nsym + 1> ptri{};   // packed over the primitives
    std::array<i64, atom_nsym + 1> psq{};    // squares over the primitives
    std::array<i64, atom_nsym + 1> ctri{};   // packed over the contracted functions
    std::array<i64, atom_nsym + 1> csq{};    // squares over the contracted functions
    std::array<i64, atom_nsym + 1> pfirst{}; // primitives before the symmetry
    std::array<i64, atom_nsym + 1> cfirst{}; // contracted functions before the symmetry
};

// Depends on symcount, symprim and ncontr as they are at the call, so atomd may call it only after
// atcond has set symcount.
Offsets offsets(const AtomArea& area)
{
    Offsets o;
    for (int l = 0; l < atom_nsym; ++l) {
        const std::size_t k = std::size_t(l);
        // Symmetries from symcount up take no room in the matrices, even if the basis has
        // functions there, such as polarisation functions the free atom leaves empty.
        const bool used = l < area.symcount;
        const i64 p = used ? area.symprim[k] : 0;
        const i64 c = used ? area.ncontr[k] : 0;
        o.ptri[k + 1] = o.ptri[k] + p * (p + 1) / 2;
        o.psq[k + 1] = o.psq[k] + p * p;
        o.ctri[k + 1] = o.ctri[k] + c * (c + 1) / 2;
        o.csq[k + 1] = o.csq[k] + c * c;
        // The counts of functions run over all symmetries, unlike the matrix offsets, because
        // firstprim and contcoef are indexed across the whole basis.
        o.pfirst[k + 1] = o.pfirst[k] + area.symprim[k];
        o.cfirst[k + 1] = o.cfirst[k] + area.ncontr[k];
    }
    return o;
}

void print_configuration(int out, const AtomArea& area)
{
    io::writef(out, "(/,'      charge =',F10.6,/,/,'      symmetry species',12X,'s',5X,'p',5X,'d',5X,'f')",
               area.nuccharge);
    const auto row = [&](std::string_view text, const std::array<std::int32_t, atom_nsym>& values) {
        std::string line = "      " + std::string(text);
        // At least the s column is printed, also when symcount is 0.
        for (int l = 0; l < std::max(area.symcount, 1); ++l)
            line += io::fstr("(I2,4X)", values[std::size_t(l)]);
        io::write_line(out, line);
    };
    row("number of basis functions =", area.symprim);
    row("number of cont. functions =", area.ncontr);
    row("number of closed shells   =", area.nclosed);
    row("number of open shells     =", area.nopen);
    row("open shell occupation     =", area.openocc);
}

} // namespace

// Gives an empty string when every symmetry has a contracted function for each closed or open
// shell. One p function for one closed and one open p shell gives "1 contracted p function for its
// 2 occupied p shells"; several symmetries are joined by " and ".
std::string shells_short_of(const std::array<std::int32_t, atom_nsym>& ncontr,
                            const std::array<std::int32_t, atom_nsym>& nclosed,
                            const std::array<std::int32_t, atom_nsym>& nopen, std::int32_t symcount)
{
    constexpr std::string_view letters = "spdf";
    std::string short_of;
    for (int l = 0; l < std::min<int>(symcount, atom_nsym); ++l) {
        const std::size_t k = std::size_t(l);
        const std::int64_t functions = ncontr[k];
        const std::int64_t shells = nclosed[k] + nopen[k];
        if (functions >= shells)
            continue;
        const std::string letter(1, letters[k]);
        short_of += std::string(short_of.empty() ? "" : " and ") + std::to_string(functions) + " contracted " + letter +
                    " function" + (functions == 1 ? "" : "s") + " for its " + std::to_string(shells) + " occupied " +
                    letter + " shell" + (shells == 1 ? "" : "s");
    }
    return short_of;
}

// Builds the advice for the stop in atomd; short_of is the text from shells_short_of and is put in
// the middle of the sentence. The core potential is mentioned only if zeff lies below z by more
// than the 0.1 margin.
std::string atom_basis_remedy(std::int64_t atom, std::string_view label, double z, double zeff,
                              std::string_view short_of)
{
    const std::int32_t number = std::int32_t(z + 0.1);
    const std::string element = number >= 1 && number <= max_element ? element_symbol(number) : std::to_string(number);
    const std::string name(label.substr(0, label.find_last_not_of(' ') + 1));
    const std::string core = zeff + 0.1 < z ? " outside its core potential" : "";
    const std::string files = basis_sources_note();
    // A library or own file that gives an atom fewer functions than its
    // occupied shells is almost always cut or damaged in that element's
    // block.
    return "atom " + std::to_string(atom) + (name.empty() ? "" : " (" + name + ")") + ", element " + element +
           ", has " + std::string(short_of) + core + " in its basis" + (files.empty() ? " (<job>.basis)" : files) +
           ": its electrons have no functions of their own; " +
           (files.empty() ? "" : "a cut or damaged block for " + element + " in the file gives too few. ") + "Give " +
           element + " a basis with a contracted function for every occupied shell";
}

// One static area serves every routine here, so only one atom can be worked on at a time: the next
// atom overwrites the configuration, energy and orbital energies of the last. A caller must read
// what it needs before starting another atom.
AtomArea& atom_area()
{
    static AtomArea area;
    return area;
}

// Sums the packed triangles of all symmetries, those from symcount up included, so it covers the
// contracted blocks that atomd works on. With 3 s and 2 p functions it gives 6 + 3 = 9.
std::int64_t atom_result_size(const AtomArea& area)
{
    i64 words = 0;
    for (int l = 0; l < atom_nsym; ++l)
        words += i64(area.ncontr[std::size_t(l)]) * (area.ncontr[std::size_t(l)] + 1) / 2;
    return words;
}

// Fills shells for the neutral atom from the full nuclear charge, then takes away the closed
// shells of the core, if any. Electrons left after the last full shell form a single open shell.
// All outputs are reset first, so nothing carries over from an earlier atom.
void atcond(double nuccharge, std::array<std::int32_t, atom_nsym>& nclosed, std::array<std::int32_t, atom_nsym>& nopen,
            std::array<std::int32_t, atom_nsym>& openocc, std::array<double, 24>& opencoef, std::int32_t& symcount,
            double zeff)
{
    symcount = 0;
    nclosed.fill(0);
    nopen.fill(0);
    openocc.fill(0);
    // Truncation after adding 0.1 absorbs rounding in the stored charge: 5.9999999 still gives 6.
    const int z = int(nuccharge + 0.1);
    const int zv = int(zeff + 0.1);
    const int core = z - zv;
    const CoreSizes sizes = core_sizes(z);
    std::span<const Subshell> order;
    // The large size is tried first, so where a row has the same value twice the large-core order
    // is used. Both orders then take the same set of shells, as at 46 or 78 electrons.
    if (core != 0) {
        if (core == sizes.large)
            order = large_core;
        else if (core == sizes.small)
            order = small_core;
        // Cores outside the table that common basis sets use (the def2
        // sets take 28 electrons from Rb-Xe and 60 from Hf-Rn): the closed
        // shells [Ar]3d, [Kr]4d and [Kr]4d4f in the small-core order, and
        // the noble-gas cores, [Xe]4f and [Xe]4f5d in the large-core order.
        else if (core < z && (core == 28 || core == 46 || core == 60))
            order = small_core;
        else if (core < z && (core == 2 || core == 10 || core == 18 || core == 36 || core == 54 || core == 68 ||
                              core == 78))
            order = large_core;
        else
            unrecognised_core(z, core);
    }

    int count = 0;
    int open = -1; // symmetry of the open-shell candidate
    // Filling runs by v = n + l, and within one v from the highest l down, which gives 1s, 2s, 2p,
    // 3s, 3p, 4s, 3d, 4p, 5s and so on. The test on open in both loop heads is needed because the
    // break leaves only the innermost loop.
    for (int g = 1; g <= 4 && open < 0; ++g)
        for (int v = 2 * g - 1; v <= 2 * g && open < 0; ++v)
            for (int l = g - 1; l >= 0; --l) {
                // v - l is the principal number, which has to exceed l for the shell to exist.
                if (v - l <= l)
                    continue;
                const int capacity = 2 * (2 * l + 1);
                // The first shell that does not fit whole is the candidate for the open shell.
                // Carbon closes 1s and 2s with 4 electrons; 4 + 6 exceeds 6, so p is the candidate
                // and 2 electrons remain. A closed-shell atom also gets a candidate here, which
                // the test of count against z later drops.
                if (count + capacity > z) {
                    open = l;
                    break;
                }
                ++nclosed[std::size_t(l)];
                symcount = std::max(symcount, l + 1);
                count += capacity;
            }
    // Lanthanum and actinium would put their last electron in f by the filling order; it goes in d
    // instead.
    if (z == 57 || z == 89)
        open = 2;

    // Closed shells are taken off in the ECP's order until the next would exceed the core. For a
    // core of 10 the sum runs 2, 4, 10 and stops at 3s, since 12 is too many. symcount is not
    // lowered, even if a symmetry loses its last shell.
    if (core >= 2) {
        int removed = 0;
        bool first = true;
        for (const Subshell& shell : order) {
            const int capacity = 2 * (2 * shell.l + 1);
            if (!first && removed + capacity > core)
                break;
            first = false;
            // For example, a core of 28 on element 29 needs a closed 3d, but filling left that
            // shell open with 9 electrons, so the count for d would fall to -1.
            removed += capacity;
            // A core that takes a shell the atom has not closed is no core.
            if (--nclosed[std::size_t(shell.l)] < 0)
                unrecognised_core(z, core);
        }
    }

    opencoef.fill(0.0);
    // Uses the full charge, not zeff, because count still includes the core electrons: n is then
    // the occupation of the open shell with or without a core potential.
    if (count != z && open >= 0) {
        const int n = z - count;
        const int o = open + 1;
        nopen[std::size_t(open)] = 1;
        openocc[std::size_t(open)] = n;
        symcount = std::max(symcount, o);
        const double l = open;
        // The index works out as 0, 2, 7 and 16 for an open s, p, d and f shell. For two p
        // electrons the value is 1/2 - 5/6 = -1/3; it would vanish for a full shell, where n = 4l
        // + 2.
        opencoef[std::size_t(o * (o + 1) * (o + 2) / 6 - o)] =
            (n - 1.0) / n - (4.0 * l + 1.0) / (4.0 * l + 2.0);
    }
}

// ---- linear algebra --------------------------------------------------------

void atjacobi(std::span<double> a, std::span<double> v, std::int64_t n)
{
    // A matrix of one element is already diagonal and v stays as given. The return also guarantees
    // n >= 2 below, where lmax[1] is read without a check.
    if (n <= 1) {
        if (n == 1 && !std::isfinite(a[0]))
            atom_fatal("atjacobi", "matrix element is not a finite number");
        return;
    }
    // Works on a full square copy, so that rows and columns can be rotated plainly; the packed a
    // changes only at the end.
    std::vector<double> m(static_cast<std::size_t>(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j) {
            const double x = a[std::size_t(tri(i, j))];
            if (!std::isfinite(x))
                atom_fatal("atjacobi", "matrix element is not a finite number");
            m[std::size_t(j * n + i)] = x;
        }
    const auto at = [&](i64 i, i64 j) -> double& { return m[std::size_t(j * n + i)]; };
    // Row maxima: column j(k) < k of the largest off-diagonal element.
    std::vector<i64> jmax(static_cast<std::size_t>(n), 0);
    // The value is kept with its sign and compared by magnitude. With these row maxima the largest
    // element is found in n steps instead of a scan of the whole triangle.
    std::vector<double> lmax(static_cast<std::size_t>(n), 0.0);
    const auto refresh = [&](i64 k) {
        jmax[std::size_t(k)] = 0;
        lmax[std::size_t(k)] = at(k, 0);
        for (i64 j = 1; j < k; ++j)
            if (std::abs(at(k, j)) > std::abs(lmax[std::size_t(k)])) {
                jmax[std::size_t(k)] = j;
                lmax[std::size_t(k)] = at(k, j);
            }
    };
    for (i64 k = 1; k < n; ++k)
        refresh(k);
    // A symmetric matrix of this size settles long before this many
    // rotations; only a matrix that is no number does not.
    const i64 limit = 1000 + 100 * n * n;
    for (i64 rotation = 0;; ++rotation) {
        // r becomes the smallest diagonal magnitude, capped at 1.05, and sets the scale of the
        // stopping test. The floor of 3.0e-6 there keeps the threshold at 3.0e-18 or more when a
        // diagonal element is near zero.
        double r = 1.05;
        for (i64 k = 0; k < n; ++k)
            r = std::min(r, std::abs(at(k, k)));
        // Row 0 has no element left of the diagonal, so the search starts at row 1.
        i64 row = 1;
        double largest = std::abs(lmax[1]);
        for (i64 k = 2; k < n; ++k)
            if (std::abs(lmax[std::size_t(k)]) > largest) {
                largest = std::abs(lmax[std::size_t(k)]);
                row = k;
            }
        if (!std::isfinite(largest) || !std::isfinite(r))
            atom_fatal("atjacobi", "matrix element is not a finite number");
        if (largest < 1.0e-12 * std::max(r, 3.0e-6))
            break;
        if (rotation >= limit)
            atom_fatal("atjacobi", "Jacobi diagonalisation does not converge");
        // jmax of a row is always below the row, so d < q throughout the rotation.
        const i64 d = jmax[std::size_t(row)];
        const i64 q = row;
        const double apq = at(q, d);
        const double diff = at(d, d) - at(q, q);
        double c = 0.0;
        double s = 0.0;
        // Nearly equal diagonal elements take a rotation of 45 degrees; this also keeps diff = 0
        // away from the division.
        if (std::abs(diff) <= 4.0e-16 * std::abs(apq)) {
            c = s = 0.707106781186548;
        } else {
            const double t = apq / diff;
            const double t2 = t * t;
            // For small t the closed form would subtract two nearly equal numbers in 0.5 - root
            // and lose the digits of s, so series in t are used, with more terms as t grows.
            if (t2 <= 2.0e-16) {
                c = 1.0;
                s = t;
            } else if (t2 <= 8.0e-9) {
                c = 1.0 - 0.5 * t2;
                s = t * (1.0 - 1.5 * t2);
            } else if (t2 > 3.0e-6) {
                // Half-angle formulas for tan(2 theta) = 2t. With diagonal elements 3 (d) and 1
                // (q) and 1 between them, t = 0.5, c = 0.924 and s = 0.383, which turns the 3 into
                // 3.414, that is 2 + sqrt(2).
                const double root = 0.25 / std::sqrt(t2 + 0.25);
                c = std::sqrt(0.5 + root);
                s = std::copysign(std::sqrt(0.5 - root), t);
            } else {
                c = 1.0 + t2 * (1.375 * t2 - 0.5);
                s = t * (1.0 + t2 * (3.875 * t2 - 1.5));
            }
        }
        // Columns d' = c d + s q, q' = -s d + c q, on both sides.
        for (i64 k = 0; k < n; ++k) {
            const double kd = at(k, d);
            const double kq = at(k, q);
            at(k, d) = c * kd + s * kq;
            at(k, q) = -s * kd + c * kq;
        }
        // Must follow the column pass and read its results: the two passes together form the
        // two-sided product that keeps the matrix symmetric and its eigenvalues unchanged.
        for (i64 k = 0; k < n; ++k) {
            const double dk = at(d, k);
            const double qk = at(q, k);
            at(d, k) = c * dk + s * qk;
            at(q, k) = -s * dk + c * qk;
        }
        // The pair vanishes only up to rounding; exact zeros keep the residue from being picked
        // again.
        at(q, d) = 0.0;
        at(d, q) = 0.0;
        // Rotates the columns of v alone, so v ends as its starting matrix times the eigenvectors.
        // The caller chooses that start: shalfd passes the identity, atomd the orthogonalising
        // matrix.
        for (i64 k = 0; k < n; ++k) {
            const double kd = v[std::size_t(d * n + k)];
            const double kq = v[std::size_t(q * n + k)];
            v[std::size_t(d * n + k)] = c * kd + s * kq;
            v[std::size_t(q * n + k)] = -s * kd + c * kq;
        }
        // Rows below d in number have no element of columns d or q left of their diagonal, so
        // their cached maxima stay valid; the other rows are searched again.
        for (i64 k = 1; k < n; ++k)
            if (k == d || k == q || jmax[std::size_t(k)] == d || jmax[std::size_t(k)] == q || k > std::min(d, q))
                refresh(k);
    }
    // The diagonal now holds the eigenvalues in no particular order, matching the columns of v;
    // atsort puts them in order.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            a[std::size_t(tri(i, j))] = at(i, j);
}

// Replaces the packed overlap s by its inverse square root and writes the same matrix as a full
// square to x. The overlap itself is lost, so a caller that needs it later must pass a copy.
void shalfd(std::span<double> s, std::span<double> x, std::int64_t n, std::int64_t limit)
{
    if (n > limit)
        fatalerr(1, "shalfd", "dimensioning error", n, limit);
    std::fill_n(x.begin(), n * n, 0.0);
    for (i64 k = 0; k < n; ++k)
        x[std::size_t(k * n + k)] = 1.0;
    atjacobi(s, x, n);
    std::vector<double> d(static_cast<std::size_t>(n));
    double largest = 0.0;
    for (i64 k = 0; k < n; ++k)
        largest = std::max(largest, s[std::size_t(tri(k, k))]);
    for (i64 k = 0; k < n; ++k) {
        const double lambda = s[std::size_t(tri(k, k))];
        // Judged against the largest eigenvalue, and before the square root and division, which a
        // zero or negative lambda would spoil.
        if (overlap_is_singular(lambda, largest))
            atom_fatal("shalfd", "overlap of the atomic basis is not positive definite");
        d[std::size_t(k)] = 1.0 / std::sqrt(lambda);
    }
    // x still supplies the eigenvectors to every sum, so the square result is gathered apart and
    // copied at the end. s can be overwritten at once, because its eigenvalues are already used up
    // in d.
    std::vector<double> full(static_cast<std::size_t>(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (i64 k = 0; k < n; ++k)
                sum += x[std::size_t(k * n + i)] * d[std::size_t(k)] * x[std::size_t(k * n + j)];
            s[std::size_t(tri(i, j))] = sum;
            full[std::size_t(j * n + i)] = sum;
            full[std::size_t(i * n + j)] = sum;
        }
    std::copy(full.begin(), full.end(), x.begin());
}

// Makes starting orbitals for the occupied shells only, orthonormal under the overlap s. Columns
// of c must be zero on entry, since only the ones are written here.
void starcd(std::span<double> c, std::span<const double> s, std::int64_t n, std::int64_t nclosed,
            std::int64_t nopen)
{
    const i64 g = nclosed + nopen;
    if (g == 0)
        return;
    if (n < g)
        fatalerr(1, "starcd", "more atomic shells than basis functions in atomic startup", n, g);
    // Each shell starts as the plain sum of its own m neighbouring functions, which keeps the
    // starts linearly independent. With n = 7 and three shells m is 2, and the last function
    // starts in none of them.
    const i64 m = n / g;
    for (i64 k = 0; k < g; ++k)
        for (i64 r = k * m; r < (k + 1) * m; ++r)
            c[std::size_t(k * n + r)] = 1.0;
    std::vector<double> w(static_cast<std::size_t>(n));
    const auto times_s = [&](i64 k) {
        for (i64 i = 0; i < n; ++i) {
            double sum = 0.0;
            for (i64 j = 0; j < n; ++j)
                sum += s[std::size_t(tri(i, j))] * c[std::size_t(k * n + j)];
            w[std::size_t(i)] = sum;
        }
    };
    // Gram-Schmidt with the overlap as metric: orbital k is freed from the finished orbitals
    // before it, then normalised.
    for (i64 k = 0; k < g; ++k) {
        times_s(k);
        for (i64 j = 0; j < k; ++j) {
            double proj = 0.0;
            for (i64 i = 0; i < n; ++i)
                proj += c[std::size_t(j * n + i)] * w[std::size_t(i)];
            for (i64 i = 0; i < n; ++i)
                c[std::size_t(k * n + i)] -= proj * c[std::size_t(j * n + i)];
        }
        // The projections changed the orbital, so its product with s has to be formed again before
        // the norm is taken.
        times_s(k);
        double norm = 0.0;
        for (i64 i = 0; i < n; ++i)
            norm += c[std::size_t(k * n + i)] * w[std::size_t(i)];
        // Written as a negation so that a norm that is not a number stops here too.
        if (!(norm > 0.0))
            atom_fatal("starcd", "atomic starting orbital of zero norm");
        for (i64 i = 0; i < n; ++i)
            c[std::size_t(k * n + i)] /= std::sqrt(norm);
    }
}

// Orders eigenvalues upwards and moves the columns of v with them. The first columns are then the
// lowest orbitals, which atomd relies on when it takes occupied ones by position.
void atsort(std::span<double> v, std::int64_t n, std::span<double> eig)
{
    std::vector<i64> rank(static_cast<std::size_t>(n));
    for (i64 i = 0; i < n; ++i) {
        // The rank counts the eigenvalues lower by more than 1.0e-10, so near-equal ones usually
        // share a rank and the stable sort keeps their order. Values 2, 1 and 1 + 1.0e-12 get
        // ranks 2, 0, 0, and the columns come out as 1, 2, 0.
        i64 r = 0;
        for (i64 j = 0; j < n; ++j)
            if (eig[std::size_t(i)] - 1.0e-10 > eig[std::size_t(j)])
                ++r;
        rank[std::size_t(i)] = r;
    }
    std::vector<i64> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](i64 a, i64 b) { return rank[std::size_t(a)] < rank[std::size_t(b)]; });
    const std::vector<double> e(eig.begin(), eig.begin() + n);
    const std::vector<double> old(v.begin(), v.begin() + n * n);
    for (i64 k = 0; k < n; ++k) {
        eig[std::size_t(k)] = e[std::size_t(order[std::size_t(k)])];
        std::copy_n(old.begin() + order[std::size_t(k)] * n, n, v.begin() + k * n);
    }
}

// Contracts a packed matrix over primitives in place: on return the front of p holds the packed
// blocks over contracted functions, laid out as in ctri, and what lies behind is left over. p must
// be long enough for the primitive form.
void atcontr(std::span<double> p)
{
    const AtomArea& area = atom_area();
    const Offsets o = offsets(area);
    // The input is copied because the results are written from the start of the same array while
    // later blocks are still to be read.
    const std::vector<double> in(p.begin(), p.begin() + o.ptri[std::size_t(area.symcount)]);
    i64 at = 0;
    for (int l = 0; l < area.symcount; ++l) {
        const i64 nc = area.ncontr[std::size_t(l)];
        const i64 c0 = o.cfirst[std::size_t(l)];
        const i64 p0 = o.pfirst[std::size_t(l)];
        for (i64 mu = 0; mu < nc; ++mu)
            for (i64 nu = 0; nu <= mu; ++nu, ++at) {
                double sum = 0.0;
                // firstprim counts from 1 across all symmetries, hence the - 1 here and the - p0
                // to get a position inside the block. Two s functions of 3 and 1 primitives give
                // 1, 4, 5, so the first covers a = 0 to 2.
                for (i64 a = area.firstprim[std::size_t(c0 + mu)] - 1; a < area.firstprim[std::size_t(c0 + mu + 1)] - 1; ++a)
                    for (i64 b = area.firstprim[std::size_t(c0 + nu)] - 1;
                         b < area.firstprim[std::size_t(c0 + nu + 1)] - 1; ++b)
                        sum += area.contcoef[std::size_t(a)] * area.contcoef[std::size_t(b)] *
                               in[std::size_t(o.ptri[std::size_t(l)] + tri(a - p0, b - p0))];
                p[std::size_t(at)] = sum;
            }
    }
}

// Turns orbitals over contracted functions into orbitals over primitives, for the occupied columns
// only; the others stay zero. Each primitive belongs to exactly one contracted function, so its
// coefficient is a single product and is assigned, not summed.
void atexpand(std::span<double> cprim, std::span<const double> c)
{
    const AtomArea& area = atom_area();
    const Offsets o = offsets(area);
    std::fill_n(cprim.begin(), o.psq[std::size_t(area.symcount)], 0.0);
    for (int l = 0; l < area.symcount; ++l) {
        const i64 np = area.symprim[std::size_t(l)];
        const i64 nc = area.ncontr[std::size_t(l)];
        const i64 c0 = o.cfirst[std::size_t(l)];
        const i64 p0 = o.pfirst[std::size_t(l)];
        const i64 occupied = area.nclosed[std::size_t(l)] + area.nopen[std::size_t(l)];
        for (i64 k = 0; k < std::min(occupied, nc); ++k)
            for (i64 mu = 0; mu < nc; ++mu)
                for (i64 a = area.firstprim[std::size_t(c0 + mu)] - 1; a < area.firstprim[std::size_t(c0 + mu + 1)] - 1; ++a)
                    cprim[std::size_t(o.psq[std::size_t(l)] + k * np + a - p0)] =
                        area.contcoef[std::size_t(a)] * c[std::size_t(o.csq[std::size_t(l)] + k * nc + mu)];
    }
}

// Replaces the packed f by x^T f x, column by column: w holds f times column l of x, and its
// products with columns k <= l fill the lower triangle. The result is gathered in out because f is
// read again for every l.
void attransf(std::span<double> f, std::span<const double> x, std::int64_t n)
{
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<double> out(static_cast<std::size_t>(n * (n + 1) / 2));
    for (i64 l = 0; l < n; ++l) {
        for (i64 i = 0; i < n; ++i) {
            double sum = 0.0;
            for (i64 j = 0; j < n; ++j)
                sum += f[std::size_t(tri(i, j))] * x[std::size_t(l * n + j)];
            w[std::size_t(i)] = sum;
        }
        for (i64 k = 0; k <= l; ++k) {
            double sum = 0.0;
            for (i64 i = 0; i < n; ++i)
                sum += x[std::size_t(k * n + i)] * w[std::size_t(i)];
            out[std::size_t(tri(l, k))] = sum;
        }
    }
    std::copy(out.begin(), out.end(), f.begin());
}

// Collects the occupied orbitals in one table, symmetry after symmetry with closed before open
// shells, the order in which atomd records orbital_energies. Columns of a symmetry with fewer
// functions than the largest are padded with zeros. The table is returned whether or not it is
// printed.
std::vector<double> atprint(std::span<const double> c, bool print, int out)
{
    const AtomArea& area = atom_area();
    const Offsets o = offsets(area);
    i64 rows = 0;
    i64 columns = 0;
    for (int l = 0; l < area.symcount; ++l) {
        rows = std::max<i64>(rows, area.ncontr[std::size_t(l)]);
        columns += area.nclosed[std::size_t(l)] + area.nopen[std::size_t(l)];
    }
    std::vector<double> table(static_cast<std::size_t>(rows * columns), 0.0);
    i64 col = 0;
    for (int l = 0; l < area.symcount; ++l) {
        const i64 nc = area.ncontr[std::size_t(l)];
        for (i64 k = 0; k < area.nclosed[std::size_t(l)] + area.nopen[std::size_t(l)]; ++k, ++col)
            for (i64 r = 0; r < nc; ++r)
                table[std::size_t(col * rows + r)] = c[std::size_t(o.csq[std::size_t(l)] + k * nc + r)];
    }
    if (!print)
        return table;
    io::writef(out,
               "(/,8X,'final scf results at iteration',I4,/,8X,'total hf energy',4X,'kinetic energy',4X,"
               "'virial theorem',/,4X,3(E19.10),/,/,8X,'orbital energies and eigenvectors')",
               area.iteration, area.energy, area.kinetic, area.virial);
    io::write_line(out, " ");
    // Prints blocks of eight columns; an orbital with no recorded energy shows 0.0.
    for (i64 first = 0; first < columns; first += 8) {
        const i64 last = std::min(columns, first + 8);
        std::string line = "  ";
        for (i64 k = first; k < last; ++k)
            line += io::fstr("(2X,F12.5)", k < i64(area.orbital_energies.size()) ? area.orbital_energies[std::size_t(k)] : 0.0);
        io::write_line(out, "");
        io::write_line(out, line + " ");
        io::write_line(out, " ");
        for (i64 r = 0; r < rows; ++r) {
            std::string row = "  ";
            for (i64 k = first; k < last; ++k)
                row += io::fstr("(F14.6)", table[std::size_t(k * rows + r)]);
            io::write_line(out, row);
        }
        io::write_line(out, " ");
    }
    return table;
}

// ---- the SCF ---------------------------------------------------------------

void atomd(bool& print, int out, double zeff, std::int32_t nsym_basis, std::span<const double> one,
           std::span<double> result)
{
    // The charge, atom label, function counts and contraction coefficients must already be in the
    // area; atomdin shows how it is filled for an atom without a core potential.
    AtomArea& area = atom_area();
    // A centre without charge has no electrons: its density is zero over the symmetries of the
    // basis, its energy is zero, and no SCF is run.
    if (std::abs(area.nuccharge) < 1.0e-8) {
        area.symcount = nsym_basis;
        i64 words = 0;
        for (int l = 0; l < std::min<int>(nsym_basis, atom_nsym); ++l)
            words += i64(area.ncontr[std::size_t(l)]) * (area.ncontr[std::size_t(l)] + 1) / 2;
        std::fill_n(result.begin(), words, 0.0);
        area.energy = 0.0;
        return;
    }
    // Has to see the full nuclear charge, which is why it comes before zeff replaces nuccharge in
    // the area. The local z keeps the full charge for the zinc test and the error text.
    atcond(area.nuccharge, area.nclosed, area.nopen, area.openocc, area.opencoef, area.symcount, zeff);
    const double z = area.nuccharge;
    area.nuccharge = zeff;
    area.iteration = 0;
    area.convflag = 0;
    area.noccsh = 0;
    const Offsets o = offsets(area);
    const int nsym = area.symcount;
    for (int l = 0; l < nsym; ++l) {
        const std::size_t k = std::size_t(l);
        area.noccsh += area.nclosed[k] + area.nopen[k];
        area.primtri[k] = i64(area.symprim[k]) * (area.symprim[k] + 1) / 2;
    }
    i64 ndim = o.ptri[std::size_t(nsym)];

    // First primitive of every contracted function.
    area.firstprim.assign(1, 1);
    // Runs over all symmetries, not just the occupied ones, to agree with pfirst and cfirst. The
    // last entry pushed marks the end, so function mu can always read entry mu + 1.
    for (int l = 0; l < atom_nsym; ++l) {
        const std::size_t k = std::size_t(l);
        i64 sum = 0;
        for (i64 mu = 0; mu < area.ncontr[k]; ++mu) {
            const std::int32_t count = area.shellprim[k][std::size_t(mu)];
            sum += count;
            area.firstprim.push_back(area.firstprim.back() + count);
        }
        // If the lengths did not add up, every later entry of firstprim would point at the wrong
        // primitives.
        if (sum != area.symprim[k]) {
            io::write_line(out, io::fstr("('-',' wrong contraction in symmetry   ',3I5)", l + 1, sum, area.symprim[k]));
            fatalerr(1, "atomd", "wrong contraction in symmetry", l + 1, sum);
        }
    }
    for (int l = 0; l < nsym; ++l) {
        const std::size_t k = std::size_t(l);
        if (area.ncontr[k] < area.nclosed[k] + area.nopen[k]) {
            // Zeroing ndim defers the stop until the configuration has been printed, which is
            // forced here even if the caller asked for no output.
            print = true;
            ndim = 0;
        }
    }
    if (print)
        print_configuration(out, area);
    if (ndim == 0)
        fatalerr_remedy(1, "atomd", "ndim is 0", 0, 0,
                        atom_basis_remedy(area.atom, area.label, z, zeff,
                                          shells_short_of(area.ncontr, area.nclosed, area.nopen, nsym)));
    // Checked before any work, because eig_c and eig_o have room for atom_max_contracted
    // eigenvalues only.
    for (int l = 0; l < nsym; ++l)
        if (area.ncontr[std::size_t(l)] > atom_max_contracted)
            fatalerr(1, "shalfd", "dimensioning error", area.ncontr[std::size_t(l)], atom_max_contracted);

    const i64 ctri = o.ctri[std::size_t(nsym)];
    const i64 csq = o.csq[std::size_t(nsym)];
    const i64 psq = o.psq[std::size_t(nsym)];
    // Sized for the primitives, also where contracted values follow: atcontr reads the primitive
    // form and writes the shorter one into the same array.
    std::vector<double> sprim(static_cast<std::size_t>(ndim)), v(sprim), t(sprim), h(sprim);
    std::vector<double> gt(sprim), gopen(sprim), fc(sprim), fo(sprim), dt(sprim), dopen(sprim), dprev(sprim);
    atoneel(sprim, v, t, h);
    std::vector<double> scontr(sprim);
    atcontr(scontr);
    // shalfd destroys its input, while scontr is needed again for the starting orbitals and for
    // scaling the final density.
    std::vector<double> shalf(scontr);
    std::vector<double> x(static_cast<std::size_t>(csq), 0.0), orbitals(x), open_orbitals(x);
    std::vector<double> cprim(static_cast<std::size_t>(psq), 0.0);
    for (int l = 0; l < nsym; ++l) {
        const std::size_t k = std::size_t(l);
        const i64 n = area.ncontr[k];
        if (n == 0)
            continue;
        shalfd(std::span(shalf).subspan(std::size_t(o.ctri[k])), std::span(x).subspan(std::size_t(o.csq[k])), n,
               atom_max_contracted);
        starcd(std::span(orbitals).subspan(std::size_t(o.csq[k])), std::span(scontr).subspan(std::size_t(o.ctri[k])),
               n, area.nclosed[k], area.nopen[k]);
    }
    // Zinc gets heavier damping and, since that slows it down, twice as many iterations.
    const bool zinc = z == 30.0;
    area.dampfac = zinc ? 0.9 : 0.3;
    const i64 limit = zinc ? 200 : 100;

    std::vector<double> eig_c(static_cast<std::size_t>(atom_max_contracted)), eig_o(eig_c);
    const std::array<std::int32_t, atom_nsym> pdims = area.symprim;
    // One pass goes from orbitals to density, Fock matrices and new orbitals. The convergence flag
    // is set early in a pass but the loop ends only at its bottom, so the final orbitals and their
    // energies come from the converged density.
    for (;;) {
        ++area.iteration;
        atexpand(cprim, orbitals);
        const double div = atdenmix(cprim, pdims, dt, dopen, dprev);
        // A damped density moves by (1 - dampfac) of the undamped change;
        // the test is on the undamped change, or zinc, damped by 0.9, would
        // stop 1e-5 hartree short of its energy.
        if (div <= convergence * (area.iteration < 2 ? 1.0 : 1.0 - area.dampfac))
            area.convflag = 1;
        // Progress is written only for the last stretch before the limit: from iteration 80 of
        // 100, or 180 of 200 for zinc.
        if (area.iteration + 20 >= limit)
            io::write_line(out, io::fstr("(' it.',I4,'  energy',D19.10,'  div.',D13.5)", area.iteration, area.energy, div));
        atfockop(dt, dopen, cprim, sprim, h, v, t, gt, gopen, fc, fo);
        atcontr(fc);
        atcontr(fo);
        // one is packed over contracted functions, so it can be added only after atcontr. An empty
        // one, as atomdin passes, adds nothing.
        for (i64 k = 0; k < std::min<i64>(ctri, i64(one.size())); ++k) {
            fc[std::size_t(k)] += one[std::size_t(k)];
            fo[std::size_t(k)] += one[std::size_t(k)];
        }
        // The same conditions that end the loop, so the energies are recorded in the last pass
        // alone.
        const bool record = area.convflag == 1 || area.iteration >= limit;
        if (record)
            area.orbital_energies.clear();
        for (int l = 0; l < nsym; ++l) {
            const std::size_t k = std::size_t(l);
            const i64 n = area.ncontr[k];
            const i64 nc = area.nclosed[k];
            const i64 no = area.nopen[k];
            if (n == 0)
                continue;
            const std::span<double> xs = std::span(x).subspan(std::size_t(o.csq[k]), std::size_t(n * n));
            const std::span<double> cs = std::span(orbitals).subspan(std::size_t(o.csq[k]), std::size_t(n * n));
            const std::span<double> os = std::span(open_orbitals).subspan(std::size_t(o.csq[k]), std::size_t(n * n));
            const std::span<double> fcs = std::span(fc).subspan(std::size_t(o.ctri[k]));
            const std::span<double> fos = std::span(fo).subspan(std::size_t(o.ctri[k]));
            // The closed matrix is diagonalised in the orthogonalised basis. As atjacobi starts
            // from a copy of x, its vectors come out directly as coefficients over the contracted
            // functions and need no transformation back.
            if (nc > 0) {
                attransf(fcs, xs, n);
                std::copy(xs.begin(), xs.end(), cs.begin());
                atjacobi(fcs, cs, n);
            }
            if (no > 0) {
                attransf(fos, xs, n);
                std::copy(xs.begin(), xs.end(), os.begin());
                atjacobi(fos, os, n);
            }
            // Both diagonals are read even if one matrix was skipped for want of shells; the
            // values of a skipped one are not used.
            for (i64 i = 0; i < n; ++i) {
                eig_c[std::size_t(i)] = fcs[std::size_t(tri(i, i))];
                eig_o[std::size_t(i)] = fos[std::size_t(tri(i, i))];
            }
            if (nc > 0)
                atsort(cs, n, eig_c);
            if (no > 0) {
                atsort(os, n, eig_o);
                // Follows the sort of cs, which would otherwise move these columns. With one
                // closed and one open s shell, column 0 comes from the closed matrix and column 1,
                // the second lowest, from the open one.
                std::copy_n(os.begin() + nc * n, no * n, cs.begin() + nc * n);
            }
            if (record) {
                for (i64 i = 0; i < nc; ++i)
                    area.orbital_energies.push_back(eig_c[std::size_t(i)]);
                for (i64 i = nc; i < nc + no; ++i)
                    area.orbital_energies.push_back(eig_o[std::size_t(i)]);
            }
        }
        // Reaching the limit ends the loop without a stop; the orbitals of the last pass are used
        // as they are.
        if (area.iteration >= limit)
            area.convflag = 1;
        if (area.convflag == 1)
            break;
    }

    atprint(orbitals, print, out);
    const std::array<std::int32_t, atom_nsym> cdims = area.ncontr;
    // The final density is formed over contracted functions, so it gets its own zero previous
    // density; dprev belongs to the primitive form.
    std::vector<double> dprev_c(static_cast<std::size_t>(ctri), 0.0);
    atdenmix(orbitals, cdims, result, dopen, dprev_c);
    // Adds the energy of the extra one-electron matrix. This must be done before the loop below,
    // which rescales result in place.
    double extra = 0.0;
    for (i64 k = 0; k < std::min<i64>(ctri, i64(one.size())); ++k)
        extra += one[std::size_t(k)] * result[std::size_t(k)];
    area.energy += extra;
    for (int l = 0; l < nsym; ++l) {
        const std::size_t k = std::size_t(l);
        const i64 n = area.ncontr[k];
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j) {
                // Rescales to contracted functions of unit norm: a function with self-overlap sii
                // is sqrt(sii) times its normalised form. With sii = 4 and sjj = 1, a
                // diagonal-free element of 0.3 becomes 0.6, and the halving for j < i brings it to
                // 0.3.
                const double sii = scontr[std::size_t(o.ctri[k] + tri(i, i))];
                const double sjj = scontr[std::size_t(o.ctri[k] + tri(j, j))];
                double& d = result[std::size_t(o.ctri[k] + tri(i, j))];
                d *= std::sqrt(sii * sjj);
                if (j < i)
                    d *= 0.5;
            }
    }
}

// Entry for an atom with all its electrons: charge is passed both as nuclear and as effective
// charge, so atcond finds no core. result needs the room that atom_result_size gives, and
// coefficients must run symmetry by symmetry, function by function, as the lists in shellprim do.
double atomdin(double charge, const std::array<std::vector<std::int32_t>, atom_nsym>& shellprim,
               std::span<const double> exponents, std::span<const double> coefficients, std::span<double> result,
               bool print, int out)
{
    AtomArea& area = atom_area();
    area.nuccharge = charge;
    area.shellprim = shellprim;
    int nsym = 0;
    for (int l = 0; l < atom_nsym; ++l) {
        const auto& counts = shellprim[std::size_t(l)];
        area.ncontr[std::size_t(l)] = std::int32_t(counts.size());
        area.symprim[std::size_t(l)] = std::accumulate(counts.begin(), counts.end(), 0);
        // Ends as one past the highest symmetry with functions, also if a lower one is empty.
        // atomd uses it only for a centre without charge, since atcond sets symcount otherwise.
        if (!counts.empty())
            nsym = l + 1;
    }
    area.primexp.assign(exponents.begin(), exponents.end());
    area.contcoef.assign(coefficients.begin(), coefficients.end());
    // atomd takes the flag by reference and may switch it on, so it gets a local copy.
    bool flag = print;
    atomd(flag, out, charge, std::max(nsym, 1), {}, result);
    return area.energy;
}

} // namespace zam
