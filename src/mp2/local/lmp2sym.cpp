// Symmetry-related orbitals and pairs of local MP2 and the images of domains
// and amplitude blocks (see lmp2sym.hpp).
#include "mp2/local/lmp2sym.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// Turns a 1-based (row, col) of a column-major table with leading dimension ld into a 0-based
// index: at(2, 3, 7) is 2 * 7 + 2 - 1 = 15. The row is not checked against ld, so a row beyond it
// lands in the next column.
std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

// The table has 7 rows, one per operation, and one column per basis function, so op runs from 1 to
// 7. The result is a signed 1-based function number: -9 means function 9 with its sign reversed.
// Callers that need an index take the absolute value first.
std::int32_t image_of(std::span<const std::int32_t> symfunpr, std::int32_t op, i64 f)
{
    return symfunpr[at(op, f, 7)];
}

// A zero entry (no image) counts as +1 here, so only a negative entry changes a sign.
double sign_of(std::span<const std::int32_t> symfunpr, std::int32_t op, i64 f)
{
    return image_of(symfunpr, op, f) < 0 ? -1.0 : 1.0;
}

// v = ovl * y.
std::vector<double> overlap_times(std::span<const double> ovl, std::span<const double> y, i64 ncf)
{
    // The inner sum runs down column k of ovl, which is contiguous in memory. It gives ovl * y
    // because an overlap matrix is symmetric; with an unsymmetric matrix it would be the transpose
    // times y.
    std::vector<double> v(std::size_t(ncf), 0.0);
    for (i64 k = 1; k <= ncf; ++k) {
        double sum = 0.0;
        for (i64 l = 1; l <= ncf; ++l)
            sum += ovl[at(l, k, ncf)] * y[std::size_t(l - 1)];
        v[std::size_t(k - 1)] = sum;
    }
    return v;
}

// t = x carried by op.
std::vector<double> carried(std::span<const double> x, i64 ncf, std::span<const std::int32_t> symfunpr,
                            std::int32_t op)
{
    std::vector<double> t(std::size_t(ncf), 0.0);
    for (i64 k = 1; k <= ncf; ++k) {
        // Element k is fetched from the position op sends k to, with the sign of that image. If
        // the entry for function 2 is -5, then t(2) = -x(5). A function without an image keeps the
        // 0 from the initialisation.
        const std::int32_t p = image_of(symfunpr, op, k);
        if (p > 0)
            t[std::size_t(k - 1)] = x[std::size_t(p - 1)];
        else if (p < 0)
            t[std::size_t(k - 1)] = -x[std::size_t(-p - 1)];
    }
    return t;
}

// The length is taken from a, so b must hold at least as many elements.
double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        sum += a[k] * b[k];
    return sum;
}

// Reads an overlap h as a signed match: -1 or +1 when h lies strictly within thr of that value,
// else 0. With thr = 0.05, h = -0.97 gives -1 and h = 0.90 gives 0. The test presumes normalised
// orbitals, whose overlap with their own image is then 1 in magnitude.
int match(double h, double thr)
{
    if (std::abs(h + 1.0) < thr)
        return -1;
    if (std::abs(h - 1.0) < thr)
        return 1;
    return 0;
}

// Shared error exit of equip and equiw for a pair whose image is not in its own class (strong or
// weak). It prints the offending image number m, the pair, the two signed orbital images and the
// operation before ending the run.
[[noreturn]] void wrong_image(int iout, i64 m, i64 i, i64 j, std::int32_t roi, std::int32_t roj, std::int32_t op,
                              bool weak_pass, std::string_view label)
{
    say(iout, "something is wrong: ", m, i, j, roi, roj, op);
    say(iout, "This error condition is somtimes encoutered");
    say(iout, "when the SCF calculation was done in a previous");
    say(iout, "run and the files on /scr/user are not compatible");
    say(iout, weak_pass ? "the current MP2 calculation" : "with the current MP2 calculation");
    say(iout, "Redo the SCF calcuation and try again");
    fatalerr(1, label, weak_pass ? "not weak" : "not strong", m, 0);
}

} // namespace

// Tests one orbital pair: returns 1 or -1 when x carried by op equals y or -y within thr, and 0
// when they are unrelated. It forms ovl * y on every call, which costs ncf^2 steps; symorbs does
// the same test for all pairs with those products kept.
int orbimg(std::span<const double> x, std::span<const double> y, std::span<const double> ovl, i64 ncf,
           std::span<const std::int32_t> symfunpr, std::int32_t op, double thr)
{
    const std::vector<double> v = overlap_times(ovl, y, ncf);
    return match(dot(carried(x, ncf, symfunpr, op), v), thr);
}

// Fills ro(o, op), an nval x nsym table, with the signed number of the orbital that op turns
// orbital o into. Orbital columns in occu have length ncf. When some orbital finds no partner,
// nsym comes back as 0, so the caller must use the returned value and not the one it passed in.
void symorbs(i64 ncf, i64 nval, std::int32_t& nsym, std::span<const double> occu, std::span<const double> ovl,
             std::span<const std::int32_t> symfunpr, std::span<std::int32_t> ro, std::int32_t iprint, double thr)
{
    const int iout = igetival("iout");
    const i64 nentries = nval * nsym;
    for (i64 k = 0; k < nentries; ++k)
        ro[std::size_t(k)] = 0;
    if (iprint >= 3)
        say(iout, "Symmetry related orbitals:");
    const auto column = [&](i64 orbital) { return occu.subspan(std::size_t((orbital - 1) * ncf), std::size_t(ncf)); };
    // The overlap times every orbital once, instead of once per operation
    // and orbital pair.
    std::vector<std::vector<double>> sc;
    sc.reserve(std::size_t(nval));
    for (i64 i = 1; i <= nval; ++i)
        sc.push_back(overlap_times(ovl, column(i), ncf));
    // Only i <= j is tested and each hit is stored both ways, which relies on every operation
    // being its own inverse, as in D2h and its subgroups. If op takes orbital 5 to -2, then ro(5,
    // op) = -2 and ro(2, op) = -5. An orbital that maps onto itself writes the same entry twice.
    for (std::int32_t op = 1; op <= nsym; ++op)
        for (i64 j = 1; j <= nval; ++j) {
            const std::vector<double> t = carried(column(j), ncf, symfunpr, op);
            for (i64 i = 1; i <= j; ++i) {
                const int sign = match(dot(t, sc[std::size_t(i - 1)]), thr);
                if (sign == 0)
                    continue;
                ro[at(j, op, nval)] = std::int32_t(sign * i);
                ro[at(i, op, nval)] = std::int32_t(sign * j);
            }
        }
    bool failed = false;
    // This check has to wait until all j are done, because an orbital may get its entry only from
    // a later partner with a higher number.
    for (std::int32_t op = 1; op <= nsym; ++op)
        for (i64 o = 1; o <= nval; ++o)
            if (ro[at(o, op, nval)] == 0) {
                say(iout, "orbital no ", o, " operation ", op, " has no relative");
                failed = true;
            }
    if (iprint >= 3)
        for (std::int32_t op = 1; op <= nsym; ++op)
            for (i64 o = 1; o <= nval; ++o)
                io::writef(iout, "(1X,'Symmetry Op #.:',I4,'  VO ',I4,'  -> ',I4)", op, o, ro[at(o, op, nval)]);
    if (!failed)
        return;
    for (std::string_view line :
         {"There are orbitals without symmetry equivalent ", "relatives.  The program will stop!",
          "This may happen if you are running the program", "with a non-Abelian symmerty group, if so distort",
          "the geometry to make the point group Abelian.", "", "This may also be  caused by poorly converged ",
          "localization. Each localized orbital must transform", "into itself or one of the other localized orbitals",
          "", "Try rerunning with EQOR=N where N <8 eg 6 or 5", "Rather than stopping we will turn symmetry off",
          "********WARNING   SYMMETRY TURNED OFF***********"})
        say(iout, line);
    // Zero sends equip and orbequiv into their branches without symmetry, and leaves the loops
    // over operations elsewhere with nothing to do. The zeros still standing in ro are then not
    // read by them.
    nsym = 0;
}

// Returns a permutation, 0-based: order[p] is the old orbital to put at place p. Orbitals move
// only among the places their own symmetry set already holds, sorted there by centroid. If
// orbitals 1 and 4 form a set and 4 has the smaller first coordinate, order[1] = 4 and order[4] =
// 1. Orbitals alone in their set stay put.
std::vector<i64> image_order(std::span<const std::int32_t> ro, std::int32_t nsym, i64 nval,
                             const std::array<std::span<const double>, 3>& centroid)
{
    std::vector<i64> order(static_cast<std::size_t>(nval));
    std::iota(order.begin(), order.end(), i64(0));
    // The sets of mutual images: the orbitals joined by any operation.
    std::vector<i64> root(static_cast<std::size_t>(nval));
    std::iota(root.begin(), root.end(), i64(0));
    // Walks to the set's root and shortens the path on the way by pointing each visited entry at
    // its grandparent. Roots point at themselves, which ends the loop.
    const auto find = [&](i64 o) {
        while (root[std::size_t(o)] != o)
            o = root[std::size_t(o)] = root[std::size_t(root[std::size_t(o)])];
        return o;
    };
    for (std::int32_t op = 1; op <= nsym; ++op)
        for (i64 o = 1; o <= nval; ++o) {
            const i64 image = std::abs(i64(ro[at(o, op, nval)]));
            // An orbital without an image under op joins nothing through that operation.
            if (image < 1 || image > nval)
                continue;
            const i64 a = find(o - 1), b = find(image - 1);
            // The smaller index becomes the root, so a set is always filed under its lowest
            // orbital, whatever the order of the joins.
            if (a != b)
                root[std::size_t(std::max(a, b))] = std::min(a, b);
        }
    // Compares the coordinates in turn; a difference up to centroid_tie counts as equal and passes
    // the decision to the next coordinate. When all three tie the answer is false, so the sort
    // makes no swap and numerical noise cannot reorder the two orbitals.
    const auto before = [&](i64 a, i64 b) {
        for (const std::span<const double>& c : centroid) {
            const double d = c[std::size_t(a)] - c[std::size_t(b)];
            if (std::abs(d) > centroid_tie)
                return d < 0.0;
        }
        return false;
    };
    // Indexed by root, so entries of orbitals that are not roots stay empty. Going through o in
    // ascending order leaves each set's places ascending, and the sorted members are dealt out to
    // them in that order.
    std::vector<std::vector<i64>> sets(static_cast<std::size_t>(nval));
    for (i64 o = 0; o < nval; ++o)
        sets[std::size_t(find(o))].push_back(o);
    for (const std::vector<i64>& places : sets) {
        if (places.size() < 2)
            continue;
        // An insertion sort: the tie makes the comparison no strict weak
        // order, and a set holds eight orbitals at most.
        std::vector<i64> members = places;
        for (std::size_t k = 1; k < members.size(); ++k)
            for (std::size_t m = k; m > 0 && before(members[m], members[m - 1]); --m)
                std::swap(members[m], members[m - 1]);
        for (std::size_t k = 0; k < places.size(); ++k)
            order[std::size_t(places[k])] = members[k];
    }
    return order;
}

// Rewrites the image table for the numbering given by image_order. Both the row and the value
// change: row p comes from old orbital order[p], and the image number it holds is translated to
// that image's new place.
std::vector<std::int32_t> renumbered_images(std::span<const std::int32_t> ro, std::int32_t nsym, i64 nval,
                                            std::span<const i64> order)
{
    // The inverse of order: place[old orbital] = new place, both 0-based.
    std::vector<i64> place(static_cast<std::size_t>(nval));
    for (i64 p = 0; p < nval; ++p)
        place[std::size_t(order[std::size_t(p)])] = p;
    std::vector<std::int32_t> renumbered(ro.begin(), ro.end());
    for (std::int32_t op = 1; op <= nsym; ++op)
        for (i64 p = 1; p <= nval; ++p) {
            const std::int32_t image = ro[at(order[std::size_t(p - 1)] + 1, op, nval)];
            // Sign and zero survive the translation. With order = {1, 0} and ro(2, op) = -1, new
            // orbital 1 is old orbital 2; its image, old orbital 1, now sits at place 2, so the
            // new entry is -2.
            const i64 moved = image == 0 ? 0 : place[std::size_t(std::abs(image) - 1)] + 1;
            renumbered[at(p, op, nval)] = std::int32_t(image < 0 ? -moved : moved);
        }
    return renumbered;
}

// Numbers the weak pairs from 1 in triangle order and stores the number at (i, j) and (j, i), so
// lookups need not order the indices; other pairs get 0. sn is read directly by triangle position
// t. With sn = {1, 0, 2} for pairs (1,1), (2,1), (2,2), only w(2,1) = w(1,2) = 1 is nonzero.
void weaknum(i64 nval, std::span<const std::int32_t> sn, std::span<std::int16_t> w)
{
    i64 t = 0;
    std::int16_t count = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            ++t;
            const std::int16_t value = sn[std::size_t(t - 1)] == 0 ? ++count : std::int16_t(0);
            w[at(i, j, nval)] = value;
            w[at(j, i, nval)] = value;
        }
}

// Sorts pairs into symmetry sets and picks the highest-numbered pair of each as representative.
// For a representative, ps(1, k) is the size of its set and uq(k) its running number. For any
// other pair, ps(1, k) = -representative, ps(2, k) is the operation that carries the
// representative to it, and uq(k) = 0. Weak pairs follow the strong ones at k = nstrong + w.
EquipCounts equip(std::span<std::int32_t> ps, std::span<std::int32_t> uq, i64 nval, std::span<const std::int32_t> ro,
                  std::int32_t nsym, std::span<const std::int8_t> ns, std::span<const std::int32_t> pi,
                  std::span<const std::int32_t> sn, std::int32_t iprint, std::span<const std::int16_t> w, bool weak,
                  std::int32_t nstrong)
{
    const int iout = igetival("iout");
    const auto strong = [&](i64 i, i64 j) { return ns[at(i, j, nval)] == 0; };
    const auto type_of = [&](i64 i, i64 j) { return sn[std::size_t(pi[at(i, j, nval)] - 1)]; };

    // Entries in use: the strong pairs, plus the weak pairs when they take part. They must be
    // zeroed because the passes below read a zero in ps as "not yet assigned".
    i64 cleared = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j)
            if (strong(i, j))
                ++cleared;
    if (weak)
        for (i64 i = 1; i <= nval; ++i)
            for (i64 j = 1; j <= i; ++j)
                if (type_of(i, j) == 0)
                    ++cleared;
    for (i64 k = 0; k < cleared; ++k) {
        ps[std::size_t(2 * k)] = 0;
        ps[std::size_t(2 * k + 1)] = 0;
        uq[std::size_t(k)] = 0;
    }
    say(iout, "s+w", cleared);

    EquipCounts counts;
    // Without symmetry every pair is its own representative with multiplicity 1. The off-diagonal
    // count nstrong - nval takes all nval diagonal pairs to be strong.
    if (nsym < 1) {
        for (i64 k = 1; k <= cleared; ++k) {
            ps[std::size_t(2 * (k - 1))] = 1;
            uq[std::size_t(k - 1)] = std::int32_t(k);
        }
        counts.munik = nstrong;
        counts.nuniqnd = nstrong - std::int32_t(nval);
        counts.nuniq = std::int32_t(cleared);
        return counts;
    }

    std::int32_t u = 0;
    std::int32_t after_diagonal = 0;
    // Three passes fix the order of the unique numbers: diagonal pairs first, then strong
    // off-diagonal pairs, then weak pairs. The counts taken after passes 1 and 2 depend on this
    // order.
    for (int pass = 1; pass <= 3; ++pass) {
        if (pass == 3 && !weak)
            break;
        const bool weak_pass = pass == 3;
        for (i64 i = 1; i <= nval; ++i)
            for (i64 j = 1; j <= i; ++j) {
                if (pass == 1 && i != j)
                    continue;
                if (pass == 2 && (i == j || !strong(i, j)))
                    continue;
                if (pass == 3 && type_of(i, j) != 0)
                    continue;
                const i64 own = weak_pass ? w[at(i, j, nval)] : type_of(i, j);
                const i64 k = weak_pass ? nstrong + own : own;
                // The number of the image under op within the pass's class;
                // 0 (or less) when the image is not of that class.
                const auto image_number = [&](std::int32_t op) -> i64 {
                    // Signs are dropped because only the pair's identity matters here. The two
                    // images may come in either order, so the tables are read as symmetric in
                    // their indices.
                    const i64 a = std::abs(ro[at(i, op, nval)]), b = std::abs(ro[at(j, op, nval)]);
                    if (a < 1 || b < 1)
                        return 0;
                    return weak_pass ? i64(w[at(a, b, nval)]) : i64(type_of(a, b));
                };
                bool representative = true;
                // A pair with any image of a higher number is not the representative, and the loop
                // stops there. A pair that passes has therefore had all its operations checked, so
                // every image number used below is at least 1.
                for (std::int32_t op = 1; op <= nsym && representative; ++op) {
                    const i64 m = image_number(op);
                    if (m < 1)
                        wrong_image(iout, m, i, j, ro[at(i, op, nval)], ro[at(j, op, nval)], op, weak_pass, "equip");
                    if (m > own)
                        representative = false;
                }
                if (!representative)
                    continue;
                std::int32_t c = 1;
                // Operations run downwards and the first hit wins, so an image reached by several
                // operations records the highest. If pair 7 has images 7, 3, 3 under operations 1
                // to 3, pair 3 gets (-7, 3) from operation 3, operation 2 finds it taken,
                // operation 1 gives the pair itself, and c ends as 2.
                for (std::int32_t op = nsym; op >= 1; --op) {
                    const i64 mm = image_number(op) + (weak_pass ? nstrong : 0);
                    if (mm < k && ps[std::size_t(2 * (mm - 1))] == 0) {
                        ps[std::size_t(2 * (mm - 1))] = std::int32_t(-k);
                        ps[std::size_t(2 * (mm - 1) + 1)] = op;
                        ++c;
                    }
                }
                ps[std::size_t(2 * (k - 1))] = c;
                uq[std::size_t(k - 1)] = ++u;
            }
        if (pass == 1)
            after_diagonal = u;
        // Recorded before the weak pass, so munik covers the strong pairs alone while nuniq, taken
        // at the end, covers both kinds.
        if (pass == 2) {
            counts.munik = u;
            counts.nuniqnd = u - after_diagonal;
        }
    }
    counts.nuniq = u;

    if (iprint >= 3) {
        say(iout, "Symmetry related Pairs:");
        for (i64 k = 1; k <= cleared; ++k) {
            if (uq[std::size_t(k - 1)] < 1) {
                say(iout, "Pair no ", k, " is related to ", -ps[std::size_t(2 * (k - 1))]);
                say(iout, "symmetry operation no: ", ps[std::size_t(2 * (k - 1) + 1)]);
            } else {
                say(iout, "Pair no ", k, " is unique pair no ", uq[std::size_t(k - 1)]);
                say(iout, "Multiplicity = ", ps[std::size_t(2 * (k - 1))]);
            }
        }
    }
    return counts;
}

// The weak-pair part of equip in a smaller form: one number per weak pair, counted from 1 without
// the nstrong offset. pw(k) is the multiplicity of a representative or minus the representative's
// number; the operation is not kept. With nsym = 0 the operation loops are empty and every weak
// pair gets 1.
void equiw(std::span<std::int32_t> pw, i64 nval, std::span<const std::int32_t> ro, std::int32_t nsym,
           std::span<const std::int32_t> sn, std::span<const std::int32_t> pi, std::span<const std::int16_t> w,
           std::int32_t iprint)
{
    const int iout = igetival("iout");
    // The highest weak number in w is the number of weak pairs, since weaknum hands them out
    // without gaps.
    i64 nweak = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j)
            if (sn[std::size_t(pi[at(i, j, nval)] - 1)] == 0)
                nweak = std::max<i64>(nweak, w[at(i, j, nval)]);
    for (i64 k = 0; k < nweak; ++k)
        pw[std::size_t(k)] = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (sn[std::size_t(pi[at(i, j, nval)] - 1)] != 0)
                continue;
            const i64 k = w[at(i, j, nval)];
            const auto image_number = [&](std::int32_t op) -> i64 {
                const i64 a = std::abs(ro[at(i, op, nval)]), b = std::abs(ro[at(j, op, nval)]);
                return a < 1 || b < 1 ? 0 : i64(w[at(a, b, nval)]);
            };
            bool representative = true;
            for (std::int32_t op = 1; op <= nsym && representative; ++op) {
                const i64 m = image_number(op);
                if (m < 1)
                    wrong_image(iout, m, i, j, ro[at(i, op, nval)], ro[at(j, op, nval)], op, true, "equiw");
                if (m > k)
                    representative = false;
            }
            if (!representative)
                continue;
            std::int32_t c = 1;
            // As m < k, the pair itself is passed over, and the test for zero counts an image
            // reached by two operations once.
            for (std::int32_t op = nsym; op >= 1; --op) {
                const i64 m = image_number(op);
                if (m < k && pw[std::size_t(m - 1)] == 0) {
                    pw[std::size_t(m - 1)] = std::int32_t(-k);
                    ++c;
                }
            }
            pw[std::size_t(k - 1)] = c;
        }
    if (iprint >= 3) {
        say(iout, "Symmetry related Pairs:");
        for (i64 k = 1; k <= nweak; ++k) {
            if (pw[std::size_t(k - 1)] < 0)
                say(iout, "Pair no ", k, " is related to ", -pw[std::size_t(k - 1)]);
            else
                say(iout, "Pair no ", k, " Multiplicity = ", pw[std::size_t(k - 1)]);
        }
    }
}

// Does for single orbitals what equip does for pairs. mol(1, i) is a positive running number for a
// representative; for another orbital it is minus the representative, with the operation in mol(2,
// i). The highest orbital of a set represents it, which agrees with equip because diagonal pairs
// rise in number with i.
void orbequiv(std::span<std::int32_t> mol, i64 nval, std::int32_t nsym, std::span<const std::int32_t> ro,
              std::int32_t iprint)
{
    // Here only the first entry of each column is written; the operation entry keeps whatever it
    // held.
    if (nsym < 1) {
        for (i64 i = 1; i <= nval; ++i)
            mol[std::size_t(2 * (i - 1))] = std::int32_t(i);
        return;
    }
    for (i64 k = 0; k < 2 * nval; ++k)
        mol[std::size_t(k)] = 0;
    std::int32_t u = 0;
    for (i64 i = 1; i <= nval; ++i) {
        bool representative = true;
        for (std::int32_t op = 1; op <= nsym; ++op)
            if (std::abs(ro[at(i, op, nval)]) > i)
                representative = false;
        if (!representative)
            continue;
        for (std::int32_t op = nsym; op >= 1; --op) {
            const i64 m = std::abs(ro[at(i, op, nval)]);
            // Representatives come in ascending order, but an image is always lower than its
            // representative, so entries are filled backwards. The zero test keeps the highest
            // operation that reaches orbital m.
            if (m >= 1 && m < i && mol[std::size_t(2 * (m - 1))] == 0) {
                mol[std::size_t(2 * (m - 1))] = std::int32_t(-i);
                mol[std::size_t(2 * (m - 1) + 1)] = op;
            }
        }
        mol[std::size_t(2 * (i - 1))] = ++u;
    }
    if (iprint >= 3) {
        const int iout = igetival("iout");
        say(iout, "mo list:");
        for (i64 f = 1; f <= nval; ++f) {
            const std::int32_t first = mol[std::size_t(2 * (f - 1))];
            if (first < 1)
                say(iout, "orbital no ", f, " is related to ", -first, " symmetry operation ",
                    mol[std::size_t(2 * (f - 1) + 1)]);
            else
                say(iout, "orbital no ", f, " is unique orbital # ", first);
        }
    }
}

// Maps a strong pair's number to its number among the strong off-diagonal pairs, the column used
// for pair domains; diagonal pairs get 0. With two orbitals and all pairs strong, odn = {0, 1, 0}.
void offdnum(std::span<const std::int8_t> ns, i64 nval, std::span<std::int16_t> odn)
{
    i64 k = 0;
    std::int16_t c = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j)
            if (ns[at(i, j, nval)] == 0)
                odn[std::size_t(k++)] = i == j ? std::int16_t(0) : ++c;
}

// Cross-checks the tables built separately: the strong pairs counted in triangle order must carry
// exactly the numbers stored in sn, since offdnum and pdomsym count them afresh and never look at
// sn. A mismatch prints both pi and the ns flags.
void invli(std::span<const std::int32_t> uq, std::span<const std::int32_t> mol, std::span<const std::int8_t> ns,
           std::span<const std::int32_t> sn, std::span<const std::int32_t> pi, i64 nval)
{
    const int iout = igetival("iout");
    i64 k = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (ns[at(i, j, nval)] != 0)
                continue;
            ++k;
            const std::int32_t stored = sn[std::size_t(pi[at(i, j, nval)] - 1)];
            if (stored != k) {
                say(iout, "ERROR", i, j, k, stored);
                say(iout, "invli");
                for (i64 r = 1; r <= nval; ++r) {
                    std::vector<io::FmtValue> row;
                    for (i64 c = 1; c <= nval; ++c)
                        row.emplace_back(pi[at(r, c, nval)]);
                    io::write_line(iout, io::list_directed(row));
                }
                for (i64 r = 1; r <= nval; ++r) {
                    std::vector<io::FmtValue> row;
                    for (i64 c = 1; c <= nval; ++c)
                        row.emplace_back(ns[at(r, c, nval)] != 0);
                    io::write_line(iout, io::list_directed(row));
                }
                progexit(67);
            }
            if (i != j)
                continue;
            // Orbital i and pair (i, i) should be unique together, as equip and orbequiv use the
            // same rule. A disagreement only prints a warning with both entries.
            const bool pair_unique = uq[std::size_t(stored - 1)] >= 1;
            const bool orbital_unique = mol[std::size_t(2 * (i - 1))] >= 1;
            if (pair_unique != orbital_unique)
                say(iout, "WARNING", i, i, stored, uq[std::size_t(stored - 1)], mol[std::size_t(2 * (i - 1))],
                    mol[std::size_t(2 * (i - 1) + 1)]);
        }
}

// ---- images of domains and amplitude blocks ----------------------------

void symdom(std::span<const std::int32_t> mol, std::span<const std::int32_t> symfunpr, std::span<std::int16_t> ldom,
            std::span<std::int16_t> nldom, i64 nval, i64 rows, std::int32_t iprint)
{
    const int iout = igetival("iout");
    for (i64 g = 1; g <= nval; ++g) {
        const std::int32_t first = mol[std::size_t(2 * (g - 1))];
        // Representatives have a positive entry and are left alone, so the source domain read
        // below is never one that this loop has altered.
        if (first >= 0)
            continue;
        const i64 o = -first;
        const std::int32_t op = mol[std::size_t(2 * (g - 1) + 1)];
        const std::int16_t r = nldom[std::size_t(o - 1)];
        nldom[std::size_t(g - 1)] = r;
        std::vector<io::FmtValue> list;
        for (i64 a = 1; a <= r; ++a) {
            // A domain is a plain list of functions, so the sign is dropped: an image of -9 is
            // stored as 9. The sign is looked up again from symfunpr when a block is transformed.
            const auto f = std::int16_t(std::abs(image_of(symfunpr, op, ldom[at(a, o, rows)])));
            ldom[at(a, g, rows)] = f;
            list.emplace_back(int(f));
        }
        if (iprint >= 3) {
            say(iout, "local domain for ", g, " constructed from ", o);
            say(iout, "symmetry operation ", op);
            say(iout, "Dimension: ", int(r));
            io::write_line(iout, io::list_directed(list));
        }
    }
}

// Gives each image pair the size and list of its representative's pair domain. The functions are
// copied as they are, not carried by the operation as in symdom, so the list of an image pair
// still names the representative's functions.
void pdomsym(std::span<const std::int32_t> ps, std::span<std::int16_t> pdom, std::span<std::int16_t> npdom,
             i64 nval, i64 rows, std::span<const std::int8_t> ns, std::span<const std::int16_t> odn)
{
    i64 k = 0, d = 0;
    for (i64 i = 1; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (ns[at(i, j, nval)] != 0)
                continue;
            // k counts all strong pairs and d only the off-diagonal ones. Both must advance before
            // the later skips, or they would lose step with ps and with the columns of pdom.
            ++k;
            if (i == j)
                continue;
            ++d;
            const std::int32_t first = ps[std::size_t(2 * (k - 1))];
            if (first >= 0)
                continue;
            const i64 e = odn[std::size_t(-first - 1)];
            const std::int16_t size = npdom[std::size_t(e - 1)];
            npdom[std::size_t(d - 1)] = size;
            for (i64 a = 1; a <= size; ++a)
                pdom[at(a, d, rows)] = pdom[at(a, e, rows)];
        }
}

// Turns a representative's n x n block into that of an image pair: element (j, i) is multiplied by
// phase * s(i) * s(j), with the signs taken from domain c. With flag the result is also transposed
// in t, and target is needed as n x n work space; without it, target is not touched.
void symtsq(std::span<double> t, std::span<double> target, i64 rows, std::int32_t op, i64 c, i64 n,
            std::span<const std::int16_t> dom, std::span<const std::int32_t> symfunpr, std::int32_t phase, bool flag)
{
    const auto s = [&](i64 a) { return sign_of(symfunpr, op, dom[at(a, c, rows)]); };
    for (i64 i = 1; i <= n; ++i)
        for (i64 j = 1; j <= n; ++j) {
            const double x = double(phase) * s(i) * s(j);
            if (flag)
                target[at(j, i, n)] = x * t[at(j, i, n)];
            else
                t[at(j, i, n)] *= x;
        }
    // The scaled block is complete in target before t is overwritten; transposing straight into t
    // would destroy elements still to be read.
    if (flag)
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= n; ++j)
                t[at(i, j, n)] = target[at(j, i, n)];
}

// The rectangular counterpart of symtsq, with separate domains for the rows (r, n functions) and
// columns (c, m functions). b is packed with leading dimension n. The flag chooses the destination
// and its leading dimension, target2 with ld2 or target1 with ld1; it does not transpose, and the
// other target is left unchanged.
void symtrect(std::span<const double> b, std::span<double> target1, std::span<double> target2, i64 rows,
              std::int32_t op, i64 r, i64 c, i64 n, i64 m, i64 ld1, i64 ld2, std::span<const std::int16_t> dom,
              std::span<const std::int32_t> symfunpr, std::int32_t phase, bool flag)
{
    for (i64 i = 1; i <= m; ++i) {
        const double column_sign = sign_of(symfunpr, op, dom[at(i, c, rows)]);
        for (i64 j = 1; j <= n; ++j) {
            const double x = double(phase) * column_sign * sign_of(symfunpr, op, dom[at(j, r, rows)]) * b[at(j, i, n)];
            if (flag)
                target2[at(j, i, ld2)] = x;
            else
                target1[at(j, i, ld1)] = x;
        }
    }
}

// Tabulates unsigned images as e(a, op, i), with dimensions lde x nsym x ndom. With nsym = 3,
// domain 2 under operation 1 starts at offset (1 * 3 + 0) * lde. lde must be at least the largest
// domain size, and entries past a domain's size are not written.
void domimg(std::span<const std::int32_t> symfunpr, std::span<const std::int16_t> dom,
            std::span<const std::int16_t> sizes, i64 ndom, i64 rows, std::span<std::int16_t> e, i64 lde,
            std::int32_t nsym)
{
    for (i64 i = 1; i <= ndom; ++i)
        for (i64 a = 1; a <= sizes[std::size_t(i - 1)]; ++a)
            for (std::int32_t op = 1; op <= nsym; ++op)
                e[std::size_t(((i - 1) * nsym + (op - 1)) * lde + a - 1)] =
                    std::int16_t(std::abs(image_of(symfunpr, op, dom[at(a, i, rows)])));
}

// Carries a full matrix in the whole basis: A(i, j) goes to B(|p|, |q|), where p and q are the
// images of i and j. Since elements are scattered to new places, a and b must not overlap. A zero
// image ends the run, as there would be no place to write to.
void symtmat(std::span<const double> a, std::span<double> b, i64 n, std::int32_t op,
             std::span<const std::int32_t> symfunpr, std::int32_t phase)
{
    for (i64 i = 1; i <= n; ++i) {
        const std::int32_t p = image_of(symfunpr, op, i);
        if (p == 0)
            fatalerr(1, "symtmat", "a basis function has no image under the operation", i, op);
        for (i64 j = 1; j <= n; ++j) {
            const std::int32_t q = image_of(symfunpr, op, j);
            if (q == 0)
                fatalerr(1, "symtmat", "a basis function has no image under the operation", j, op);
            const double value = a[at(i, j, n)];
            // The parity of the three signs; only the sign of phase counts, not its size. For
            // phase = -1, p = -3, q = 5 two signs are negative and cancel, so B(3, 5) = A(i, j).
            const bool negative = ((phase < 0) != (p < 0)) != (q < 0);
            b[at(std::abs(p), std::abs(q), n)] = negative ? -value : value;
        }
    }
}

} // namespace zam
