// Derivative-matrix utilities (see derutil.hpp).
#include "gradient/derutil.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace zam {

namespace {

// Equality passes, so an empty array serves a zero dimension. In the signed comparison a negative
// `want` would pass with any array, hence its own test.
void need(std::string_view routine, std::size_t have, std::int64_t want)
{
    if (want < 0 || std::int64_t(have) < want)
        fatalerr(1, routine, "array shorter than its dimensions", std::int64_t(have), want);
}

void free_form(int unit, std::span<const io::FmtValue> items)
{
    io::write_line(unit, io::list_directed(items));
}

} // namespace

// The diagonal stays and the old lower triangle is lost. With na = 1, the pair p = 0, q = 1 copies
// H[3] to H[1].
void hessfill(std::span<double> H, std::int64_t na)
{
    const std::int64_t n = 3 * na;
    need("hessfill", H.size(), n * n);
    for (std::int64_t q = 0; q < n; ++q)
        for (std::int64_t p = 0; p < q; ++p)
            H[std::size_t(p * n + q)] = H[std::size_t(q * n + p)];
}

// Same pairs with source and target exchanged: for na = 1, H[1] goes to H[3].
void hessfill2(std::span<double> H, std::int64_t na)
{
    const std::int64_t n = 3 * na;
    need("hessfill2", H.size(), n * n);
    for (std::int64_t q = 0; q < n; ++q)
        for (std::int64_t p = 0; p < q; ++p)
            H[std::size_t(q * n + p)] = H[std::size_t(p * n + q)];
}

void prtrimat(std::span<const double> A, std::int64_t n, int unit, std::string_view title)
{
    io::writef(unit, "(30X,'***',A8,'***')", title);
    if (n > 200) {
        const std::array<io::FmtValue, 3> notice{" it is not printed out for NCF=", n, " > 200 "};
        free_form(unit, notice);
        return;
    }
    // Checked only here, since the notice for a large n reads nothing of A.
    need("prtrimat", A.size(), n * (n + 1) / 2);
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::size_t row = std::size_t(i * (i - 1) / 2);
        std::string line = " " + io::edit_i(i, 4) + "  ";
        for (std::int64_t j = 1; j <= i; ++j) {
            // A new line starts before elements 8, 15 and so on: row 8 prints as 7 values, then 1.
            // Without j > 1 the row number would stand alone on its line.
            if (j > 1 && (j - 1) % 7 == 0) {
                io::write_line(unit, line);
                line = std::string(7, ' ');
            }
            line += io::edit_f(A[row + std::size_t(j - 1)], 12, 7);
        }
        io::write_line(unit, line);
    }
}

// Element (i, j) moves from (j-1) n + i to (i-1) m + j, so a non-square A cannot be swapped
// pairwise and goes through a copy. Afterwards the leading dimension of A is m.
void transin(std::span<double> A, std::int64_t n, std::int64_t m)
{
    need("transin", A.size(), n * m);
    const std::int64_t block = getmem(n * m);
    const std::span<double> T = work_span(block, n * m);
    mtransp(A, n, T, m);
    std::copy(T.begin(), T.end(), A.begin());
    retmem(1);
}

// Gathers the values of one atom, 3 na apart in A, into contiguous x, y and z runs. buf is
// refilled for each atom and ends up holding the last record.
void wrderrec(int unit, std::int64_t na, std::int64_t n, std::span<double> buf, std::span<const double> A)
{
    need("wrderrec", buf.size(), 3 * n);
    need("wrderrec", A.size(), 3 * na * n);
    for (std::int64_t a = 0; a < na; ++a) {
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t k = 0; k < n; ++k)
                buf[std::size_t(c * n + k)] = A[std::size_t(c + 3 * (a + na * k))];
        io::write_direct(unit, a + 1, std::as_bytes(buf.first(std::size_t(3 * n))));
    }
}

void prfder(std::span<const double> F, std::int64_t na, std::int64_t ntri, double factor)
{
    constexpr int unit = 6;
    need("prfder", F.size(), 3 * na * ntri);
    const std::array<io::FmtValue, 1> head1{"           Derivative Fock matrices "};
    const std::array<io::FmtValue, 1> head2{"           X          Y           Z "};
    free_form(unit, head1);
    free_form(unit, head2);
    for (std::int64_t a = 0; a < na; ++a) {
        const std::array<io::FmtValue, 2> atom{"Atom no : ", a + 1};
        free_form(unit, atom);
        for (std::int64_t ij = 0; ij < ntri; ++ij) {
            // The three components are adjacent, then atoms, then pairs: for na = 2, atom 2 and ij
            // = 2 the x value is at 3 (1 + 2) = 9.
            const std::size_t at = std::size_t(3 * (a + na * ij));
            io::writef(unit, "('ij=',I3,2X,3(F12.6,1X))", ij + 1, factor * F[at], factor * F[at + 1],
                       factor * F[at + 2]);
        }
    }
}

void idxflag(std::span<std::int32_t> iflag, std::span<const std::int32_t> list, std::int64_t n, std::int64_t nlist)
{
    need("idxflag", iflag.size(), n);
    need("idxflag", list.size(), nlist);
    // Flags beyond n are left alone; an index repeated in list just sets its flag again.
    std::fill_n(iflag.begin(), n, 0);
    for (std::int64_t k = 0; k < nlist; ++k) {
        const std::int32_t at = list[std::size_t(k)];
        if (at < 1 || at > n)
            fatalerr(1, "idxflag", "index outside the flag array", at, n);
        iflag[std::size_t(at - 1)] = 1;
    }
}

void ielem3(std::int64_t i, std::int32_t& value, std::span<const std::int32_t> array)
{
    need("ielem3", array.size(), i);
    // A negative i has already failed in need; 0 passes there and is caught here, before it would
    // read in front of the array.
    if (i < 1)
        fatalerr(1, "ielem3", "index below 1", i, 0);
    value = array[std::size_t(i - 1)];
}

// Replaces each atom by its lowest image. image must cover the whole group, since with generators
// alone the lowest atom of a class may be more than one step away. For na = 3 and one operation
// exchanging atoms 1 and 2: nuniq = 2, rep = {1, -1, 3}, oper = {0, 1, 0}, pos = {1, 0, 2}.
SymUnique symuniq(std::int64_t na, std::int64_t nsym, std::span<const std::int32_t> image)
{
    SymUnique u;
    u.list.resize(std::size_t(na));
    u.rep.resize(std::size_t(na));
    u.oper.assign(std::size_t(na), 0);
    u.pos.assign(std::size_t(na), 0);
    for (std::int64_t a = 0; a < na; ++a) {
        // list stays na long; only its first nuniq entries count, the rest being left over from
        // this numbering.
        u.list[std::size_t(a)] = std::int32_t(a + 1);
        u.rep[std::size_t(a)] = std::int32_t(a + 1);
    }
    // Without operations each atom is its own class and image is not read, so it may be empty.
    if (nsym <= 0) {
        u.nuniq = na;
        for (std::int64_t a = 0; a < na; ++a)
            u.pos[std::size_t(a)] = std::int32_t(a + 1);
        return u;
    }
    need("symuniq", image.size(), na * nsym);
    const auto image_of = [&](std::int64_t a, std::int64_t s) { return image[std::size_t(a - 1 + na * (s - 1))]; };
    // The lowest-numbered atom of the class: the search starts from the atom
    // itself, so that no count of atoms is too large for it.
    const auto representative = [&](std::int64_t a) {
        std::int64_t lowest = a;
        for (std::int64_t s = 1; s <= nsym; ++s)
            lowest = std::min<std::int64_t>(lowest, image_of(a, s));
        return lowest;
    };
    if (na >= 1)
        u.nuniq = 1;
    for (std::int64_t a = 2; a <= na; ++a) {
        const std::int64_t r = representative(a);
        // The last listed atom is the highest so far. A class met before already has its lowest
        // atom in list, so only a new class passes: with 1 and 2 exchanged, atom 2 gives r = 1 and
        // is skipped, atom 3 gives r = 3 and is added.
        if (r > u.list[std::size_t(u.nuniq - 1)]) {
            u.list[std::size_t(u.nuniq)] = std::int32_t(r);
            ++u.nuniq;
        }
    }
    // From here 0 marks an atom without a representative, so the listed atoms must be entered
    // before the last loop searches for them.
    std::ranges::fill(u.rep, 0);
    for (std::int64_t k = 1; k <= u.nuniq; ++k) {
        const std::int32_t atom = u.list[std::size_t(k - 1)];
        u.rep[std::size_t(atom - 1)] = atom;
        u.pos[std::size_t(atom - 1)] = std::int32_t(k);
    }
    for (std::int64_t a = 1; a <= na; ++a) {
        if (u.rep[std::size_t(a - 1)] != 0)
            continue;
        for (std::int64_t s = 1; s <= nsym; ++s) {
            const std::int32_t b = image_of(a, s);
            // Only listed atoms are positive; an atom resolved earlier in this loop is negative
            // and is not taken as a target.
            if (u.rep[std::size_t(b - 1)] > 0) {
                u.rep[std::size_t(a - 1)] = -b;
                u.oper[std::size_t(a - 1)] = std::int32_t(s);
                break;
            }
        }
    }
    return u;
}

} // namespace zam

namespace zam {

// Each generator acts on the result of the one before, which brings in the products: two give A +
// g1(A) + g2(A) + g2(g1(A)). This is a sum, not an average.
void dersymm(std::int64_t ngen, std::span<const std::int32_t> generators, std::int64_t m,
             std::span<const std::int32_t> image, std::int32_t c, std::span<double> A)
{
    if (ngen <= 0 || m <= 0)
        return;
    // Signs of x, y, z under the operation codes 1..7.
    static constexpr std::array<std::array<int, 3>, 7> signs{{{-1, 1, 1},
                                                             {1, -1, 1},
                                                             {1, 1, -1},
                                                             {-1, -1, 1},
                                                             {-1, 1, -1},
                                                             {1, -1, -1},
                                                             {-1, -1, -1}}};
    if (c < 1 || c > 3)
        fatalerr(1, "dersymm", "Cartesian component out of range", c, 0);
    if (std::int64_t(image.size()) < 7 * m || std::int64_t(A.size()) < m * m ||
        std::int64_t(generators.size()) < ngen)
        fatalerr(1, "dersymm", "arrays shorter than the matrix needs", m, ngen);
    for (std::int64_t g = 1; g <= ngen; ++g) {
        const std::int32_t code = generators[std::size_t(g - 1)];
        if (code < 1 || code > 7)
            fatalerr(1, "dersymm", "unknown symmetry operation", code, g);
        // The code selects only this sign; the images are found by the position g, so generators
        // and image must follow the same order.
        const double s = signs[std::size_t(code - 1)][std::size_t(c - 1)];
        // A zero entry would address row or column 0 of A.
        for (std::int64_t j = 1; j <= m; ++j) {
            const std::int32_t v = image[std::size_t(7 * (j - 1) + g - 1)];
            if (v == 0 || std::abs(std::int64_t(v)) > m)
                fatalerr(1, "dersymm", "function image out of range", v, j);
        }
        const auto image_of = [&](std::int64_t j, double& sign) {
            const std::int32_t v = image[std::size_t(7 * (j - 1) + g - 1)];
            if (v < 0)
                sign = -sign;
            return std::int64_t(std::abs(v));
        };
        // Column-major: (j, k) at (k-1) m + j-1; each pair and its image
        // pair are updated together from their old values, when the first
        // of the two in this loop order is reached.
        for (std::int64_t k = 1; k <= m; ++k) {
            double tk = s;
            const std::int64_t pk = image_of(k, tk);
            for (std::int64_t j = 1; j <= m; ++j) {
                double t = tk;
                const std::int64_t b = image_of(j, t);
                const std::size_t own = std::size_t((k - 1) * m + j - 1);
                const std::size_t other = std::size_t((pk - 1) * m + b - 1);
                // The pair was already updated from its partner. This relies on each operation
                // undoing itself, so that the image of an image is the index it came from.
                if (other < own)
                    continue;
                // As t is 1 or -1, t x is the partner's new value: 3 and 5 with t = -1 give -2 and
                // 2, the latter being 5 - 3. An element that is its own image becomes 2A or 0.
                const double x = A[own] + t * A[other];
                A[own] = x;
                if (other != own)
                    A[other] = t * x;
            }
        }
    }
}

} // namespace zam
