// Orbital symmetry labels: orbsym and orbirrep.
//
// Orbital, function and operation numbers are 1-based as in the report; the
// pair table entry (op, j) sits at (j - 1) * 7 + op of its view.
#include "scf/orbsym.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "scf/scfutil.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Labels orbitals by how they transform under up to seven operations, and rotates degenerate
// levels into orbitals of definite character. orbsym forms S C once, then passes one orbital after
// another to orbirrep, which turns overlaps with the mapped orbital into characters +1, -1 or 0
// and has decide pick a label index from them. Occupied orbitals are also tallied by index for the
// closing summary. adapt_levels works apart from this, on a signed function map of the same
// layout.
constexpr i64 pair_columns = 7;
// The character arrays hold one entry more than this, so that operation numbers 1 to 7 index them
// directly; entry 0 is unused.
constexpr i64 max_operations = 7;
// The formats in print_row have this 5 written into them, so the two must change together.
constexpr i64 row_length = 5;
// A character within this of +1 or -1 is taken as that character.
constexpr double character_tolerance = 1.0e-6;
// Orbital energies closer than this are taken as a degenerate pair.
constexpr double degeneracy_tolerance = 1.0e-5;

// The Schoenflies symbols of the Abelian point groups: in these no orbital
// is degenerate by symmetry.
constexpr std::array<std::string_view, 8> abelian_groups{"c1  ", "ci  ", "cs  ", "c2  ",
                                                         "c2v ", "c2h ", "d2  ", "d2h "};

// The subgroup name with its first letter in lower case, as 3 characters.
std::string group_key(std::string_view name)
{
    // The padding is needed because decide compares with three-character keys such as "cs " and
    // "d2 "; it also ensures that key[0] exists when the name is empty.
    std::string key(name.substr(0, std::min<std::size_t>(3, name.size())));
    key.resize(3, ' ');
    key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

// Label index of the decisive characters, 0 when they match no row.
std::int32_t decide(i64 nsym, std::string_view key, const std::array<int, max_operations + 1>& chi)
{
    // An undecided character, stored as 0, gives 0 here, which orbirrep reads as no label.
    auto pick = [](int a, std::int32_t plus, std::int32_t minus) { return a == 1 ? plus : a == -1 ? minus : 0; };
    if (nsym == 7) {
        static constexpr std::array<std::int32_t, 8> d2h{5, 6, 14, 15, 16, 17, 18, 19}; // (+++) .. (---)
        if (chi[4] == 0 || chi[5] == 0 || chi[7] == 0)
            return 0;
        // The three characters form a binary number in which -1 sets the bit: chi[4] = 1, chi[5] =
        // -1, chi[7] = 1 gives slot 0 + 2 + 0 = 2 and label index 14. The other four operations
        // are not consulted, so an undecided character there does not prevent a label.
        const int slot = (chi[4] == 1 ? 0 : 4) + (chi[5] == 1 ? 0 : 2) + (chi[7] == 1 ? 0 : 1);
        return d2h[std::size_t(slot)];
    }
    if (nsym == 1) {
        if (key == "cs ")
            return pick(chi[1], 3, 4);
        if (key == "c2 ")
            return pick(chi[1], 1, 2);
        if (key == "ci ")
            return pick(chi[1], 5, 6);
        return 0;
    }
    if (nsym == 3) {
        if (key == "c2v") {
            // B1 is the species symmetric under the second mirror, sigma(xz)
            // when the axis is z: the convention of the standard frame (a
            // planar molecule in yz) and of the group tables, so that
            // water's out-of-plane lone pair is 1b1.
            if (chi[2] == 0 || chi[3] == 0)
                return 0;
            return chi[2] == 1 ? (chi[3] == 1 ? 7 : 9) : (chi[3] == 1 ? 8 : 10);
        }
        if (key == "d2 ") {
            if (chi[1] == 0 || chi[3] == 0)
                return 0;
            // Indices count rows of one label table shared by the groups: 9 and 10 are also used
            // for c2v above, and 1 also for c2.
            return chi[1] == 1 ? (chi[3] == 1 ? 1 : 9) : (chi[3] == 1 ? 11 : 10);
        }
        if (key == "c2h") {
            if (chi[1] == 0 || chi[2] == 0)
                return 0;
            // The second operation separates 5 and 6 from 13 and 12, and the first picks within
            // the pair: -1 for both gives 12.
            return chi[2] == 1 ? (chi[1] == 1 ? 5 : 6) : (chi[1] == 1 ? 13 : 12);
        }
    }
    return 0;
}

// Pads to the width of the A8 field in print_row. orbsym also relies on this length when it
// overwrites characters 4 to 6 of a label.
std::string label8(std::string_view text)
{
    std::string label(text);
    label.resize(8, ' ');
    return label;
}

// The label and energy lines of one row of orbitals.
void print_row(int unit, i64 first, const std::vector<std::string>& labels, const std::vector<double>& energies,
               bool with_labels, bool with_energies)
{
    // Each orbital takes 13 characters on both lines, A8 with 5X here and F13.5 below, so labels
    // and energies keep the same spacing.
    if (with_labels) {
        std::vector<io::FmtValue> values{first};
        for (const std::string& label : labels)
            values.emplace_back(label);
        for (const std::string& line : io::format_records("(I4,3X,5(A8,5X))", values))
            io::write_line(unit, line);
    }
    if (with_energies) {
        std::vector<io::FmtValue> values;
        for (double e : energies)
            values.emplace_back(e);
        for (const std::string& line : io::format_records("(5F13.5)", values))
            io::write_line(unit, line);
    }
}

void heading(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> value{text};
    io::write_line(unit, io::list_directed(value));
}

} // namespace

// For each operation R this computes the character (R c)^T S c, where c is column k of coef and
// sc_column must be S times that same column. An orbital normalised in S that goes into itself or
// its negative gives +1 or -1; a member of a degenerate set may give a value in between, which
// stays 0 in chi. scratch holds the mapped orbital and is overwritten for each operation.
void orbirrep(i64 nsym, i64 ncf, i64 k, std::span<const double> coef, std::span<const double> sc_column,
              const I4View& pairs, std::string_view subgroup, std::string& label, std::int32_t& index,
              std::span<double> scratch)
{
    if (nsym < 0 || nsym > max_operations || k < 1 || k > ncf || i64(coef.size()) < k * ncf ||
        i64(sc_column.size()) < ncf || i64(scratch.size()) < ncf || (nsym >= 1 && pairs.size() < pair_columns * ncf))
        fatalerr(1, "orbirrep", "orbital or symmetry arrays do not fit the basis", k, ncf);
    const std::span<const double> c = coef.subspan(std::size_t((k - 1) * ncf), std::size_t(ncf));
    std::array<int, max_operations + 1> chi{};
    index = 0;
    label = label8(" ?");
    for (i64 op = 1; op <= nsym; ++op) {
        zerovec(scratch, ncf);
        for (i64 j = 1; j <= ncf; ++j) {
            // The entry is a signed image: p = -3 at j = 5 puts -c(5) into row 3. Rows are
            // assigned, not summed, which relies on different functions having different images. A
            // zero entry contributes nothing.
            const std::int32_t p = pairs.get((j - 1) * pair_columns + op);
            if (std::abs(i64(p)) > ncf)
                fatalerr(2, "orbirrep", "symmetry function map out of range, function and operation", j, op);
            if (p != 0)
                scratch[std::size_t(std::abs(p) - 1)] = p > 0 ? c[std::size_t(j - 1)] : -c[std::size_t(j - 1)];
        }
        const double character = la::ddot(la::Int(ncf), scratch.data(), 1, sc_column.data(), 1);
        if (std::abs(character - 1.0) < character_tolerance)
            chi[std::size_t(op)] = 1;
        else if (std::abs(character + 1.0) < character_tolerance)
            chi[std::size_t(op)] = -1;
    }
    const std::int32_t decided = decide(nsym, group_key(subgroup), chi);
    // A character that is not +-1 on a decisive operation, or a subgroup
    // outside the table, leaves the orbital marked " ?" rather than with the
    // label of some other orbital.
    if (decided == 0) {
        // label keeps the " ?" it was given before the loop. With nsym = 0 every orbital ends
        // here, since decide has no row for it.
        index = unlabelled;
        return;
    }
    index = decided;
    label = label8(irrep_labels[std::size_t(decided - 1)]);
}

void orbsym(i64 nsym, i64 ncf, i64 nocc, i64 nvshow, std::span<const double> coef, std::span<const double> s,
            const I4View& pairs, bool print_energies, std::span<const double> eps)
{
    const int unit = igetival("iout");
    if (nsym < 0 || nsym > max_operations)
        fatalerr(1, "orbsym", "number of symmetry operations out of range", nsym, max_operations);
    // The basis size is handed to the matrix routines as la::Int, so a value that type cannot hold
    // must stop here, before the conversion.
    if (ncf < 1 || ncf > std::numeric_limits<la::Int>::max())
        fatalerr(2, "orbsym", "number of basis functions out of range", ncf, 0);
    nocc = std::clamp<i64>(nocc, 0, ncf);
    if (i64(coef.size()) < ncf * ncf || i64(s.size()) < ncf * (ncf + 1) / 2 || i64(eps.size()) < ncf)
        fatalerr(3, "orbsym", "orbital or overlap arrays shorter than the basis", ncf, 0);
    if (nsym >= 1) {
        if (pairs.size() < pair_columns * ncf)
            fatalerr(4, "orbsym", "symmetry function map shorter than the basis", pairs.size(), pair_columns * ncf);
        // An image outside the basis would be written outside the
        // transformed orbital.
        for (i64 j = 1; j <= ncf; ++j)
            for (i64 op = 1; op <= nsym; ++op)
                if (std::abs(i64(pairs.get((j - 1) * pair_columns + op))) > ncf)
                    fatalerr(5, "orbsym", "symmetry function map out of range, function and operation", j, op);
    }

    // S C once, so that each character is one pass over the map and one dot
    // product.
    const i64 transformed = getmem(ncf);
    const i64 product = getmem(ncf * ncf);
    // Taken last because only the product needs it: retmem(1) then gives back this block alone,
    // while the two that sc and scratch look into stay until retmem(2), after the last orbital is
    // listed.
    const i64 square = getmem(ncf * ncf);
    const std::span<double> sc = work_span(product, ncf * ncf);
    unpacktri(s, work_span(square, ncf * ncf), ncf);
    const la::Int n = la::Int(ncf);
    // All ncf columns are multiplied, however few orbitals are listed, which is why coef has to
    // hold the full square.
    la::dsymm('L', 'U', n, n, 1.0, work_span(square, ncf * ncf).data(), n, coef.data(), n, 0.0, sc.data(), n);
    retmem(1);
    const std::span<double> scratch = work_span(transformed, ncf);

    bool degenerate_group = false;
    std::string subgroup;
    if (nsym >= 1) {
        std::string sflies;
        getchval("Sflies", sflies, 4);
        getchval("Abelian", subgroup, 3);
        // The comparison is over four characters, trailing blanks included. A group missing from
        // the list counts as one that can have degenerate orbitals, which permits the "(E)" mark
        // below.
        degenerate_group = std::find(abelian_groups.begin(), abelian_groups.end(), sflies) == abelian_groups.end();
    }
    std::array<i64, irrep_labels.size()> occupancy{};

    // Lists orbitals first to last, five to a row; with nocc = 7 the occupied rows start at 1 and
    // 6. Without operations only energies are gathered. An empty range prints nothing.
    auto list = [&](i64 first, i64 last, bool count) {
        for (i64 row = first; row <= last; row += row_length) {
            std::vector<std::string> labels;
            std::vector<double> energies;
            for (i64 k = row; k <= std::min(last, row + row_length - 1); ++k) {
                energies.push_back(eps[std::size_t(k - 1)]);
                if (nsym < 1)
                    continue;
                std::string label;
                std::int32_t index = 0;
                orbirrep(nsym, ncf, k, coef, sc.subspan(std::size_t((k - 1) * ncf), std::size_t(ncf)), pairs,
                         subgroup, label, index, scratch);
                // The tally goes by the index found in the Abelian subgroup, so a later "(E)" in
                // the label does not affect the summary.
                if (count && index >= 1)
                    ++occupancy[std::size_t(index - 1)];
                if (print_energies && degenerate_group && ncf > 1) {
                    // At either end the missing neighbour is replaced by the one that exists, so k
                    // = 1 is compared with 2 both times. Only adjacent energies are compared, so
                    // degenerate partners must be neighbours in eps; they may lie on either side
                    // of the occupied limit.
                    const i64 above = k < ncf ? k + 1 : k - 1;
                    const i64 below = k > 1 ? k - 1 : k + 1;
                    const double e = eps[std::size_t(k - 1)];
                    if (std::abs(e - eps[std::size_t(above - 1)]) < degeneracy_tolerance ||
                        std::abs(e - eps[std::size_t(below - 1)]) < degeneracy_tolerance)
                        label.replace(3, 3, "(E)");
                }
                labels.push_back(label);
            }
            print_row(unit, row, labels, energies, nsym >= 1, print_energies);
        }
    };

    heading(unit, print_energies ? "  orbital symmetries and energies" : "  orbital symmetries");
    heading(unit, "  occupied orbitals");
    list(1, nocc, true);
    // The request is cut to the virtual orbitals there are: ncf = 10, nocc = 7, nvshow = 5 lists
    // 3.
    const i64 nvirt = std::min(nvshow, ncf - nocc);
    if (nvirt >= 1) {
        heading(unit, "  virtual orbitals");
        list(nocc + 1, nocc + nvirt, false);
    }
    retmem(2);

    if (nsym >= 1) {
        std::vector<io::FmtValue> names;
        std::vector<io::FmtValue> counts;
        // Names and counts are filled in one pass so that both lines keep the same order. decide
        // yields at most eight different indices for one group, so the nine fields of the formats
        // suffice.
        for (std::size_t index = 0; index < occupancy.size(); ++index)
            if (occupancy[index] > 0) {
                names.emplace_back(irrep_labels[index]);
                counts.emplace_back(occupancy[index]);
            }
        for (const std::string& line : io::format_records("(' Summary occupancy',9(2X,A3,1X))", names))
            io::write_line(unit, line);
        for (const std::string& line : io::format_records("(16X,9I6)", counts))
            io::write_line(unit, line);
    }
}

// Groups orbitals first to last (1-based) into levels of nearly equal energy and replaces each
// level by combinations with definite characters under the operations. All results go into copies,
// so when a solve, the closure test or the diagonalisation fails, false is returned and c and e
// are unchanged. fimages holds signed 1-based images, seven per function; those of operations 1 to
// nsym must be non-zero and within n.
bool adapt_levels(std::int64_t nsym, std::int64_t n, std::vector<double>& c, std::vector<double>& e,
                  std::span<const std::int32_t> fimages, std::int64_t first, std::int64_t last)
{
    std::vector<double> rotated = c, energies = e;
    for (std::int64_t i = first; i <= last;) {
        std::int64_t j = i;
        // j is 1-based and e 0-based, so this compares orbital j + 1 with orbital j. The test is
        // chained: each step must be small, but the two ends of a long level may differ by more
        // than the threshold.
        while (j < last && std::abs(e[std::size_t(j)] - e[std::size_t(j - 1)]) < degenerate_levels)
            ++j;
        const std::int64_t m = j - i + 1;
        const double* cs = c.data() + (i - 1) * n;
        if (m == 1) {
            i = j + 1;
            continue;
        }
        std::vector<double> gram(std::size_t(m * m)), image(std::size_t(n * m)), r(std::size_t(m * m)),
            a(std::size_t(m * m), 0.0), fit(std::size_t(n * m));
        // The plain product C^T C serves here instead of the overlap metric, because it is only
        // used to find the coordinates of an image within the span of these columns.
        la::dgemm('T', 'N', la::Int(m), la::Int(m), la::Int(n), 1.0, cs, la::Int(n), cs, la::Int(n), 0.0, gram.data(),
                  la::Int(m));
        for (std::int64_t l = 1; l <= nsym; ++l) {
            for (std::int64_t b = 0; b < m; ++b)
                for (std::int64_t k = 0; k < n; ++k) {
                    const std::int32_t p = fimages[std::size_t(7 * k + l - 1)];
                    // image is not cleared between operations; it relies on the map being a
                    // permutation, so that every row is written anew each time.
                    image[std::size_t(std::abs(p) - 1 + n * b)] = p > 0 ? cs[k + n * b] : -cs[k + n * b];
                }
            la::dgemm('T', 'N', la::Int(m), la::Int(m), la::Int(n), 1.0, cs, la::Int(n), image.data(), la::Int(n), 0.0,
                      r.data(), la::Int(m));
            // dposv replaces the matrix by its factor, so each operation needs a fresh copy of
            // gram. r goes in as C^T times the image and comes out as R, the least-squares
            // solution of C R = image.
            std::vector<double> g = gram;
            if (la::dposv('U', la::Int(m), la::Int(m), g.data(), la::Int(m), r.data(), la::Int(m)) != 0)
                return false;
            // The level must go into itself: its image is C_S R.
            la::dgemm('N', 'N', la::Int(n), la::Int(m), la::Int(m), 1.0, cs, la::Int(n), r.data(), la::Int(m), 0.0,
                      fit.data(), la::Int(n));
            double worst = 0.0, size = 0.0;
            for (std::size_t k = 0; k < fit.size(); ++k) {
                worst = std::max(worst, std::abs(fit[k] - image[k]));
                size = std::max(size, std::abs(image[k]));
            }
            // A level cut short by first, last or the energy threshold can have an image outside
            // its own span; no rotation within the level could then give definite characters.
            if (worst > 1.0e-8 * std::max(1.0, size))
                return false;
            // Weights 1, 2, 4 and so on give each pattern of characters its own eigenvalue:
            // (+,-,+) gives 1 - 2 + 4 = 3 and (+,+,-) gives 1 + 2 - 4 = -1. One diagonalisation
            // thus separates orbitals that differ under at least one operation.
            const double weight = double(std::int64_t(1) << (l - 1));
            for (std::int64_t p = 0; p < m; ++p)
                for (std::int64_t q = 0; q < m; ++q) {
                    // For an orthonormal level and an operation that is its own inverse, R is
                    // symmetric up to rounding. Averaging removes the remainder, as dsyev reads
                    // only the upper triangle.
                    const double v = 0.5 * (r[std::size_t(p + m * q)] + r[std::size_t(q + m * p)]);
                    a[std::size_t(p + m * q)] += weight * v;
                }
        }
        // Even a level already of the operations is put in the order of its
        // characters, so that the orbitals of a level come in one order
        // whatever order the eigensolver left them in.
        {
            std::vector<double> w(static_cast<std::size_t>(m)), work(static_cast<std::size_t>(std::max<std::int64_t>(1, 3 * m)));
            // Eigenvalues come out in ascending order, which fixes the order of the new orbitals,
            // and a is overwritten by the eigenvectors that mix the old ones. The work array of 3m
            // covers the minimum of 3m - 1.
            if (la::dsyev('V', 'U', la::Int(m), a.data(), la::Int(m), w.data(), work.data(), la::Int(work.size())) != 0)
                return false;
            la::dgemm('N', 'N', la::Int(n), la::Int(m), la::Int(m), 1.0, cs, la::Int(n), a.data(), la::Int(m), 0.0,
                      rotated.data() + (i - 1) * n, la::Int(n));
            for (std::int64_t k = 0; k < m; ++k) {
                // The squared coefficients of a normalised eigenvector sum to 1, so the new energy
                // is a weighted mean of the old ones: weights of 0.5 and 0.5 give the midpoint.
                // Within a level the energies need not ascend afterwards.
                double ek = 0.0;
                for (std::int64_t p = 0; p < m; ++p)
                    ek += a[std::size_t(p + m * k)] * a[std::size_t(p + m * k)] * e[std::size_t(i - 1 + p)];
                energies[std::size_t(i - 1 + k)] = ek;
            }
        }
        i = j + 1;
    }
    c = std::move(rotated);
    e = std::move(energies);
    return true;
}

} // namespace zam
