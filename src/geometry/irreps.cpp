// Real irreducible representations (see irreps.hpp). Representation,
// element and generator numbers are 1-based where the text names them.
#include "geometry/irreps.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

// Builds the real irreducible representations of a point group in three steps whose outputs feed
// one another. getrep turns family, order and suffix into an ordered label list with dimensions.
// irrgens then reads those labels back, character by character, to choose a matrix for each
// generator in each representation. irrmats multiplies these matrices along the generation record
// to reach the remaining elements and takes their traces as characters. Label order, the
// 4-character label width and column-by-column packing are shared by the three steps, so a change
// to one of them has to be made in all.
constexpr double pi = std::numbers::pi;

// Prints the limit and the count that exceeded it on unit iout before ending the run through
// fatalerr, so the output names the size to raise the parameter to.
void too_many(std::int64_t limit, std::int64_t needed)
{
    const int iout = igetival("iout");
    io::write_line(iout, "");
    const std::array<io::FmtValue, 3> first{io::FmtValue(" more than "), io::FmtValue(static_cast<long long>(limit)),
                                            io::FmtValue(" representations ")};
    io::write_line(iout, io::list_directed(first));
    const std::array<io::FmtValue, 2> second{io::FmtValue(" increase parameter ndi17 to "),
                                             io::FmtValue(static_cast<long long>(needed))};
    io::write_line(iout, io::list_directed(second));
    io::write_line(iout, "");
    fatalerr(1, "getrep", "error", 0, 0);
}

// The fixed width lets later code test positions 1 to 3 of a label without a length check: "a"
// becomes "a" and three blanks.
std::string label4(std::string text)
{
    text.resize(4, ' ');
    return text;
}

// The letter alone fixes the dimension, so marks and indices do not matter: "t1u " gives 3, "e2g "
// gives 2.
int dimension_of(char first)
{
    switch (first) {
    case 'a':
    case 'b':
        return 1;
    case 'e':
        return 2;
    case 't':
        return 3;
    case 'g':
        return 4;
    case 'h':
        return 5;
    default:
        fatalerr(1, "getrep", "unknown representation letter", static_cast<unsigned char>(first), 0);
    }
}

// The mark of a label: one-dimensional labels carry it at position 2 or 3,
// e labels at 2, 3 or 4 (1-based).
bool marked(const std::string& label, char mark)
{
    const std::size_t last = label[0] == 'e' ? 3 : 2;
    for (std::size_t p = 1; p <= last; ++p)
        if (label[p] == mark)
            return true;
    return false;
}

// The index of an e label (1 when it has none).
int e_index(const std::string& label)
{
    // Digits are read from position 1 until the first non-digit, so "e10g" gives 10 and "eg  "
    // finds none and gives 1. That default suits the groups with a single e pair, whose label has
    // no number.
    int k = 0;
    for (std::size_t p = 1; p < 4 && std::isdigit(static_cast<unsigned char>(label[p])); ++p)
        k = 10 * k + (label[p] - '0');
    return k == 0 ? 1 : k;
}

using Block = std::vector<double>; // d x d, column by column

Block scalar(double value)
{
    return {value};
}

Block rot2(double angle)
{
    // The first column is (cos, sin), so this is the counterclockwise turn by the angle; the
    // trace, and so the character, is 2 cos(angle).
    return {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle)};
}

Block diagonal(std::initializer_list<double> values)
{
    const std::size_t d = values.size();
    Block m(d * d, 0.0);
    std::size_t k = 0;
    for (const double v : values) {
        m[k * d + k] = v;
        ++k;
    }
    return m;
}

// Block-diagonal sum, blocks in order.
Block direct_sum(std::initializer_list<Block> blocks)
{
    // Each block's dimension is recovered from its element count; lround keeps a square root a
    // hair below the integer from being cut to the next lower one. A 1 x 1 and a 2 x 2 block give
    // d = 3.
    std::size_t d = 0;
    for (const Block& b : blocks)
        d += static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(b.size()))));
    Block m(d * d, 0.0);
    std::size_t at = 0;
    for (const Block& b : blocks) {
        const auto n = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(b.size()))));
        // The block starts at row and column `at`. For a 2 x 2 block after a 1 x 1 one, at is 1
        // and its first element lands in m[4] of the 3 x 3 matrix.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i)
                m[(at + j) * d + at + i] = b[j * n + i];
        at += n;
    }
    return m;
}

Block from_mat3(const Mat3& q, double sign)
{
    // q is already column by column like Block, so a plain copy keeps the layout. A sign of -1
    // gives the matrix multiplied by the inversion.
    Block m(q.begin(), q.end());
    for (double& x : m)
        x *= sign;
    return m;
}

// The fixed matrices of the icosahedral three-fold generator, given by rows.
Block by_rows(std::initializer_list<double> rows, std::size_t d)
{
    Block m(d * d);
    std::size_t k = 0;
    for (const double v : rows) {
        // Value k belongs to row k / d and column k % d, and goes to column * d + row. With d = 3
        // the second value (k = 1) lands in m[3], the top of the second column.
        m[(k % d) * d + k / d] = v;
        ++k;
    }
    return m;
}

// The diagonal sums to -0.4472135955 + 0.9472135955 - 0.5 = 0, the character of a three-fold
// rotation in t2. The entries carry ten decimals, so products built from them are orthogonal only
// to about that precision.
const Block& ico_t2()
{
    static const Block m = by_rows({-0.4472135955, 0.2763932023, -0.8506508084, 0.2763932023, 0.9472135955,
                                    0.1624598481, 0.8506508084, -0.1624598481, -0.5},
                                   3);
    return m;
}

// The trace is 1, as a three-fold rotation has in g. The matrix belongs to the same basis as the
// five-fold block for g in generator_block, two plane rotations one after the other, so neither
// can be changed alone.
const Block& ico_g()
{
    static const Block m =
        by_rows({0.5854101966, 0.4253254042, 0.6708203932, -0.1624598481, -0.4253254042, -0.3090169944, 0.6881909602,
                 0.5, 0.6708203932, -0.6881909602, -0.0854101966, 0.2628655561, 0.1624598481, 0.5, -0.2628655561,
                 0.8090169944},
                4);
    return m;
}

// The trace is -1, as a three-fold rotation has in h. Its basis is that of the five-fold block for
// h: one fixed vector, then two planes.
const Block& ico_h()
{
    static const Block m = by_rows(
        {-0.2, 0.5605034154, 0.4072295684, 0.6589112828, 0.2140932539, 0.5605034154, 0.5472135955, 0.0726542528,
         -0.4702282018, 0.4, -0.4072295684, -0.0726542528, -0.5, 0.0, 0.7608452130, -0.6589112828, 0.4702282018, 0.0,
         -0.5, -0.3077683537, 0.2140932539, 0.4, -0.7608452130, 0.3077683537, -0.3472135955},
        5);
    return m;
}

// The matrix of generator `gen` (1-based) in the representation `label`, or
// an empty block when no rule sets it (it then stays the unit matrix).
Block generator_block(char family, int order, char suffix, int gen, const std::string& label, std::int64_t r,
                      std::int64_t nrep, const std::vector<std::string>& labels, const Mat3& q)
{
    // The tests below rely on the label layout getrep writes: letter first, then the index if
    // there is one, then the mark. The caller handles r = 1 itself, so the totally symmetric
    // representation does not come here.
    const char letter = label[0];
    const bool one_dim = letter == 'a' || letter == 'b';
    const bool u = marked(label, 'u');
    const bool g = marked(label, 'g');
    const bool dprime = marked(label, '"');
    const int k = e_index(label);
    const bool d2_family = family == 'd' && order == 2 && suffix != 'd'; // d2 and d2h
    const bool is_b1 = letter == 'b' && label[1] == '1';

    if (family == 'c' || family == 'd' || family == 's') {
        // The rotation or rotation-reflection about z.
        if (gen == 1 && (family == 'c' || family == 'd') && suffix != 'd') {
            // A b label changes sign under the principal rotation. In d2 and d2h the three
            // two-fold axes are equivalent and b1 is by convention the one symmetric about z,
            // hence +1 for b1 and -1 for b2 and b3.
            if (letter == 'a')
                return scalar(1.0);
            if (letter == 'b')
                return scalar(d2_family && is_b1 ? 1.0 : -1.0);
            // e number k turns k times as fast as the rotation itself: for order 6, e1 turns by 60
            // degrees and e2 by 120.
            if (letter == 'e')
                return rot2(2.0 * pi * k / order);
        }
        if (gen == 1 && (family == 's' || (family == 'd' && suffix == 'd'))) {
            // p is half the order for S_n and n for D_nd. If p is odd the group holds the
            // inversion, the labels are g and u pairs, and m = p; if p is even there are no such
            // marks and m = 2p. So s4 gives m = 4 and e turns by 90 degrees.
            const int p = family == 's' ? order / 2 : order;
            const int m = p % 2 == 1 ? p : 2 * p;
            if (letter == 'a')
                return scalar(u ? -1.0 : 1.0);
            if (letter == 'b')
                return scalar(-1.0);
            // The half step adds the sign change of the inversion to the u partner. In s6 (m = 3)
            // eg turns by 120 degrees and eu by 60, with characters -1 and +1.
            if (letter == 'e')
                return rot2(2.0 * pi * (u ? k - 0.5 : k) / m);
        }
        // The two-fold axis along x.
        if (gen == 2 && family == 'd') {
            // Label index 2 means antisymmetric under this axis. In d2 and d2h the b1 label is
            // antisymmetric too, which leaves b3 as the b label symmetric about x.
            if (one_dim)
                return scalar(label[1] == '2' || (d2_family && is_b1) ? -1.0 : 1.0);
            if (letter == 'e') {
                // s is the sign of the xy mirror in this representation, by the same condition as
                // in the mirror rule further down. The two must agree: their product, the xz
                // mirror, then comes out as diag(1, -1) for e labels of D_nh, whatever s is.
                double s = 1.0;
                if (suffix == 'h' &&
                    (dprime || (order % 2 == 0 && ((k % 2 == 0 && u) || (k % 2 == 1 && g)))))
                    s = -1.0;
                return diagonal({s, -s});
            }
        }
        // The mirror xz of C_nv.
        if (gen == 2 && family == 'c' && suffix == 'v') {
            if (one_dim)
                return scalar(label[1] == '2' ? -1.0 : 1.0);
            if (letter == 'e')
                return diagonal({1.0, -1.0});
        }
        // The mirror xy of C_nh and D_nh.
        const int mirror_gen = family == 'c' ? 2 : 3;
        if (suffix == 'h' && gen == mirror_gen && (family == 'c' || family == 'd')) {
            if (one_dim) {
                // b1 of D2h is symmetric under the C2 about z and so
                // behaves as an a label here.
                const bool a_like = letter == 'a' || (d2_family && is_b1);
                double s = 1.0;
                // For even order the mirror is the inversion times the two-fold turn about z. With
                // order divisible by 4 a b label is symmetric under that turn, so the u mark alone
                // gives -1. With order 2, 6, 10 it is antisymmetric, which reverses the roles: bg
                // gets -1 and bu +1, while ag stays +1 and au -1.
                if (dprime || (order % 4 == 0 && u) || (order % 4 == 2 && ((!a_like && g) || (a_like && u))))
                    s = -1.0;
                return scalar(s);
            }
            if (letter == 'e') {
                double s = 1.0;
                // The two-fold turn about z acts on e number k as (-1)^k and the inversion adds -1
                // for u. In d6h this gives e1g -1, e1u +1, e2g +1 and e2u -1.
                if (dprime || (order % 2 == 0 && ((k % 2 == 0 && u) || (k % 2 == 1 && g))))
                    s = -1.0;
                return diagonal({s, s});
            }
        }
        return {};
    }

    if (family == 't' || family == 'o') {
        const bool td = family == 't' && suffix == 'd';
        if (gen == 1) {
            if (letter == 'a')
                return scalar(label[1] == '2' ? -1.0 : 1.0);
            if (letter == 'e')
                return (family == 't' && !td) ? diagonal({1.0, 1.0}) : diagonal({1.0, -1.0});
            if (letter == 't') {
                // x, y, z transform as t2 in td but as t1 in o, so that representation takes the
                // generator's own matrix and the other one its negative. Plain t labels of the
                // group t have no index and are not negated.
                const bool negated = td ? label[1] == '1' : label[1] == '2';
                return from_mat3(q, negated ? -1.0 : 1.0);
            }
        }
        if (gen == 2) {
            if (one_dim)
                return scalar(1.0);
            // A turn by 120 degrees has trace -1, the character of a three-fold rotation in e.
            if (letter == 'e')
                return rot2(2.0 * pi / 3.0);
            if (letter == 't')
                return from_mat3(q, 1.0);
        }
        if (gen == 3) {
            const double s = u ? -1.0 : 1.0;
            if (one_dim)
                return scalar(s);
            if (letter == 'e')
                return diagonal({s, s});
            // For a u label s is -1 and the block is diag(1, 1, -1), the xy mirror acting on x, y,
            // z. The g partner is that matrix times the inversion, diag(-1, -1, 1).
            if (letter == 't')
                return diagonal({-s, -s, s});
        }
        return {};
    }

    if (family == 'i') {
        if (gen == 1) {
            if (one_dim)
                return scalar(1.0);
            if (label[0] == 't' && label[1] == '1')
                return from_mat3(q, 1.0);
            // The five-fold generator turns t2 by twice the basic angle, giving the trace 1 + 2
            // cos(144 degrees) = -0.618. The g and h blocks combine the 72 and 144 degree planes,
            // with traces -1 and 0.
            if (label[0] == 't')
                return direct_sum({scalar(1.0), rot2(-4.0 * pi / 5.0)});
            if (letter == 'g')
                return direct_sum({rot2(2.0 * pi / 5.0), rot2(-4.0 * pi / 5.0)});
            if (letter == 'h')
                return direct_sum({scalar(1.0), rot2(2.0 * pi / 5.0), rot2(-4.0 * pi / 5.0)});
        }
        if (gen == 2) {
            if (one_dim)
                return scalar(1.0);
            if (label[0] == 't' && label[1] == '1')
                return from_mat3(q, 1.0);
            if (label[0] == 't')
                return ico_t2();
            if (letter == 'g')
                return ico_g();
            if (letter == 'h')
                return ico_h();
        }
        if (gen == 3) {
            // Relies on getrep listing the g labels first and the u labels after them in the same
            // order. With nrep = 10, r = 7 finds its partner at labels[1], "t1g ", takes that
            // matrix and negates it below. For t1u this gives diag(1, -1, 1), the xz mirror acting
            // on x, y, z.
            const bool upper = r > nrep / 2; // the u-marked half
            const std::string& partner = upper ? labels[static_cast<std::size_t>(r - 1 - nrep / 2)] : label;
            Block m;
            if (partner[0] == 'a')
                m = scalar(1.0);
            else if (partner[0] == 't' && partner[1] == '1')
                m = diagonal({-1.0, 1.0, -1.0});
            else if (partner[0] == 't')
                m = diagonal({-1.0, -1.0, 1.0});
            else if (partner[0] == 'g')
                m = diagonal({-1.0, 1.0, -1.0, 1.0});
            else
                m = diagonal({1.0, 1.0, -1.0, -1.0, 1.0});
            if (upper)
                for (double& x : m)
                    x = -x;
            return m;
        }
    }
    // Reached for a generator number or letter without a rule; irrgens turns the empty block into
    // a unit matrix.
    return {};
}

} // namespace

IrrepSet getrep(char family, int order, char suffix, std::int64_t limit)
{
    char mark_first = 'g';
    char mark_second = 'u';
    // An improper rotation of odd order generates both the plain rotation and the mirror, so S_n
    // is then C_nh: order 3 is labelled as c3h, with primes.
    if (family == 's' && order % 2 == 1) {
        family = 'c';
        suffix = 'h';
    }
    char base_family = family;
    int base_order = order;
    char base_suffix = suffix;
    if (family == 'c' || family == 'd' || family == 's') {
        // With a horizontal mirror and odd order the group has no inversion, so the pairs are told
        // apart by the mirror, as prime and double prime, not as g and u.
        if (suffix == 'h' && order % 2 == 1) {
            mark_first = '\'';
            mark_second = '"';
        }
        if (family == 's' && suffix != 'd') {
            // s6 is three-fold rotation times inversion, so it takes the labels of order 3
            // doubled: ag, eg, au, eu. s4 has no inversion and takes the labels of c4: a, b, e.
            if (order % 4 == 2) {
                base_order = order / 2;
                base_suffix = 'h';
            } else {
                base_family = 'c';
            }
        }
        if (suffix == 'd') {
            // Odd D_nd holds the inversion: d3d doubles a1, a2, e into g and u. Even D_nd has the
            // same label structure as a dihedral group of twice the order: d2d is set up with
            // order 4 and gives a1, a2, b1, b2, e.
            if (order % 2 == 1) {
                base_suffix = 'h';
            } else {
                base_order = 2 * order;
                base_suffix = 'v';
            }
        }
    }

    std::vector<std::string> labels;
    auto e_labels = [&](int count) {
        // A single e pair arises just for orders 3 and 4 and goes without a number. From order 5
        // on the pairs are numbered from 1, which e_index later reads as the rotation multiple.
        if (count == 1 && (base_order == 3 || base_order == 4)) {
            labels.push_back("e");
            return;
        }
        for (int k = 1; k <= count; ++k)
            labels.push_back("e" + std::to_string(k));
    };
    const int n = base_order;
    if ((base_family == 't' && suffix == 'd') || base_family == 'o') {
        labels = {"a1", "a2", "e", "t1", "t2"};
    } else if (base_family == 't') {
        labels = {"a", "e", "t"};
    } else if (base_family == 'i') {
        // generator_block pairs labels with matrices by letter and index, and its third
        // icosahedral rule also by position, so this order must stay the same in both halves.
        labels = {"a", "t1", "t2", "g", "h"};
    } else if (base_family == 'd' && n == 2) {
        // Tested before the general dihedral case, since order 2 has three b labels and no e. The
        // order is the derived one, so d2d (4 here) does not enter this branch.
        labels = {"a", "b1", "b2", "b3"};
    } else if (base_family == 'd' || (base_family == 'c' && base_suffix == 'v')) {
        if (n % 2 == 1) {
            labels = {"a1", "a2"};
            e_labels((n - 1) / 2);
        } else {
            labels = {"a1", "a2", "b1", "b2"};
            e_labels(n / 2 - 1);
        }
    } else if (base_family == 'c' || base_family == 's') {
        if (n % 2 == 1) {
            labels = {"a"};
            e_labels((n - 1) / 2);
        } else {
            labels = {"a", "b"};
            e_labels(n / 2 - 1);
        }
    } else {
        fatalerr(1, "getrep", "unknown point-group family", static_cast<unsigned char>(family), 0);
    }
    const std::int64_t base_count = static_cast<std::int64_t>(labels.size());
    if (base_count > limit)
        too_many(limit, base_count);
    // Padding comes before the marks are set, because the marking below looks for blanks at fixed
    // positions.
    for (std::string& label : labels)
        label = label4(label);

    // Groups with an inversion or a horizontal mirror have each representation twice. Ih is
    // recognised by its suffix v, the other cases by the derived suffix h, so s6 and d3d are
    // doubled as well.
    if (base_suffix == 'h' || (family == 'i' && suffix == 'v')) {
        if (2 * base_count > limit)
            too_many(limit, 2 * base_count);
        for (std::int64_t j = 0; j < base_count; ++j)
            labels.push_back(labels[static_cast<std::size_t>(j)]);
        for (std::int64_t j = 0; j < 2 * base_count; ++j) {
            std::string& label = labels[static_cast<std::size_t>(j)];
            const char mark = j < base_count ? mark_first : mark_second;
            // The mark goes into the first blank after the letter and index: "a" becomes "ag",
            // "a1" becomes "a1g" and "e10" becomes "e10g", which fills all four characters.
            if (label[1] == ' ')
                label[1] = mark;
            else if (label[2] == ' ')
                label[2] = mark;
            else
                label[3] = mark;
        }
    }

    IrrepSet reps;
    reps.labels = labels;
    for (const std::string& label : labels) {
        const int d = dimension_of(label[0]);
        reps.dims.push_back(d);
        // Summed over the labels, d * d is the length of one packed block. For d3h (a1, a2 and e,
        // each twice) it is 2 * (1 + 1 + 4) = 12, and sum_dims is 8.
        reps.packed_size += d * d;
        reps.sum_dims += d;
    }
    const int iout = igetival("iout");
    const std::int64_t nrep = static_cast<std::int64_t>(labels.size());
    std::vector<io::FmtValue> values{io::FmtValue(static_cast<long long>(nrep))};
    for (const std::string& label : labels)
        values.emplace_back(label);
    // The values are consumed in order, the count first and then the labels. Up to 8 labels fit on
    // the line of the count; a longer list goes below it, 15 to a line.
    const std::string_view fmt = nrep <= 8 ? "(/,' There are ',I1,' real representations:  ',8(1X,A4))"
                                           : "(/,' There are ',I2,' real representations:',/,(15(1X,A4)))";
    for (const std::string& record : io::format_records(fmt, values))
        io::write_line(iout, record);
    return reps;
}

std::vector<double> irrgens(char family, int order, char suffix, std::span<const Mat3> generators, const IrrepSet& reps)
{
    const std::int64_t nrep = static_cast<std::int64_t>(reps.labels.size());
    const std::int64_t size = reps.packed_size;
    std::vector<double> packed(generators.size() * static_cast<std::size_t>(size), 0.0);
    for (std::size_t gen = 0; gen < generators.size(); ++gen) {
        std::int64_t at = static_cast<std::int64_t>(gen) * size;
        for (std::int64_t r = 1; r <= nrep; ++r) {
            const int d = reps.dims[static_cast<std::size_t>(r - 1)];
            Block m;
            // getrep puts the totally symmetric representation first in each label list, and there
            // each generator is 1, so no rule is needed.
            if (r == 1)
                m = scalar(1.0);
            else
                m = generator_block(family, order, suffix, static_cast<int>(gen + 1),
                                    reps.labels[static_cast<std::size_t>(r - 1)], r, nrep, reps.labels, generators[gen]);
            if (m.empty()) {
                m.assign(static_cast<std::size_t>(d * d), 0.0);
                for (int i = 0; i < d; ++i)
                    m[static_cast<std::size_t>(i * d + i)] = 1.0;
            }
            // The dimension comes from getrep and the matrix from the rules above. A mismatch
            // would shift the representations that follow in the packed block, so it ends the run.
            if (static_cast<std::int64_t>(m.size()) != d * d)
                fatalerr(1, "irrgens", "representation matrix of the wrong size", static_cast<std::int64_t>(m.size()),
                         d);
            for (std::size_t k = 0; k < m.size(); ++k)
                packed[static_cast<std::size_t>(at) + k] = m[k];
            at += d * d;
        }
    }
    return packed;
}

IrrepMatrices irrmats(std::int64_t k, std::span<const std::int64_t> left, std::span<const std::int64_t> right,
                      const IrrepSet& reps, std::span<const double> generator_matrices)
{
    const std::int64_t nrep = static_cast<std::int64_t>(reps.labels.size());
    const std::int64_t size = reps.packed_size;
    IrrepMatrices out;
    out.characters.assign(static_cast<std::size_t>(k * nrep), 0.0);
    out.elements.assign(static_cast<std::size_t>(k * size), 0.0);
    if (static_cast<std::int64_t>(left.size()) < k || static_cast<std::int64_t>(right.size()) < k)
        fatalerr(1, "irrmats", "generation record shorter than the group", static_cast<std::int64_t>(left.size()), k);
    // Two offsets advance together because the layouts differ: the output is grouped by
    // representation, the generator input by generator. For c3v (k = 6; a1, a2, e) the e block
    // starts at 12 in the output but at 2 in a generator block.
    std::int64_t block = 0;   // start of representation r's element block
    std::int64_t in_gen = 0;  // offset of r's matrix in a packed generator block
    for (std::int64_t r = 1; r <= nrep; ++r) {
        const std::int64_t d = reps.dims[static_cast<std::size_t>(r - 1)];
        const std::int64_t dd = d * d;
        auto element = [&](std::int64_t e) {
            return std::span<double>(out.elements).subspan(static_cast<std::size_t>(block + (e - 1) * dd),
                                                           static_cast<std::size_t>(dd));
        };
        for (std::int64_t e = 1; e <= k; ++e) {
            const std::span<double> m = element(e);
            if (e == 1) {
                for (std::int64_t i = 0; i < d; ++i)
                    m[static_cast<std::size_t>(i * d + i)] = 1.0;
            } else if (right[static_cast<std::size_t>(e - 1)] == 0) {
                // A zero in `right` marks a generator, with its 1-based number stored negated in
                // `left`: -2 selects the second packed block.
                const std::int64_t gen = -left[static_cast<std::size_t>(e - 1)];
                const std::int64_t at = (gen - 1) * size + in_gen;
                if (gen < 1 || at + dd > static_cast<std::int64_t>(generator_matrices.size()))
                    fatalerr(1, "irrmats", "generator outside the generator matrices", gen, 0);
                for (std::int64_t i = 0; i < dd; ++i)
                    m[static_cast<std::size_t>(i)] = generator_matrices[static_cast<std::size_t>(at + i)];
            } else {
                // Both factors must have lower numbers than e, since elements are filled in
                // ascending order and a later one would still be all zeros. The factor order, left
                // times right, matters because the matrices need not commute.
                const std::span<double> a = element(left[static_cast<std::size_t>(e - 1)]);
                const std::span<double> b = element(right[static_cast<std::size_t>(e - 1)]);
                for (std::int64_t j = 0; j < d; ++j)
                    for (std::int64_t i = 0; i < d; ++i) {
                        double sum = 0.0;
                        for (std::int64_t l = 0; l < d; ++l)
                            sum += a[static_cast<std::size_t>(l * d + i)] * b[static_cast<std::size_t>(j * d + l)];
                        m[static_cast<std::size_t>(j * d + i)] = sum;
                    }
            }
            double trace = 0.0;
            for (std::int64_t i = 0; i < d; ++i)
                trace += m[static_cast<std::size_t>(i * d + i)];
            out.characters[static_cast<std::size_t>((r - 1) * k + e - 1)] = trace;
        }
        // With the identity as sole element the loop ends after the first representation; entries
        // for any further label would stay zero.
        if (k == 1)
            break;
        block += k * dd;
        in_gen += dd;
    }
    return out;
}

} // namespace zam
