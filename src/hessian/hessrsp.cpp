// Response terms of the Hessian (see hessrsp.hpp). Atoms, directions and
// packed pairs are 1-based in the formulas; spans are indexed from 0.
#include "hessian/hessrsp.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "cphf/direct.hpp"
#include "gradient/forc2e.hpp"
#include "integrals/setup/storage.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace zam {

namespace {

// Direct-access units with one record for each atom, numbered by the atom and holding 3 * ntri
// values, one packed triangle for each direction. The 70s are the beta counterparts; the overlap
// and W records have none.
constexpr int unit_fock1 = 61, unit_over1 = 62, unit_dens1 = 63, unit_wens1 = 64, unit_fock1B = 71,
              unit_dens1B = 73;

// The element (row, column) of H, 1-based coordinates.
struct HessView {
    std::span<double> H;
    std::int64_t M;
    // Storage is by columns: with M = 6, element (4, 2) is H[3 + 6 * 1] = H[9]. The view owns
    // nothing, so copies of it write to the same matrix.
    double& operator()(std::int64_t row, std::int64_t col) const { return H[std::size_t(row - 1 + M * (col - 1))]; }
};

// Component c (1..3) of the record held in half h (0, 1) of a buffer.
std::span<const double> part(std::span<const double> buf, std::int64_t ntri, int h, std::int64_t c)
{
    // With ntri = 10, component 2 of half 1 starts at (3 + 1) * 10 = 40.
    return buf.subspan(std::size_t((3 * h + c - 1) * ntri), std::size_t(ntri));
}

// Called before a buffer is first used, because subspan does not check its bounds.
void need(std::span<const double> buf, std::int64_t n, const char* what)
{
    if (std::int64_t(buf.size()) < n)
        fatalerr(1, "hessrsp", std::string(what) + " buffer shorter than its records", std::int64_t(buf.size()), n);
}

// Lower triangle := transpose of the upper.
void mirror_upper(const HessView& h)
{
    // The diagonal is left alone, and whatever stood in the lower triangle is lost, so anything to
    // be kept must be in the upper one.
    for (std::int64_t col = 1; col <= h.M; ++col)
        for (std::int64_t row = 1; row < col; ++row)
            h(col, row) = h(row, col);
}

} // namespace

// Adds Tr(D F) - Tr(W S) with D and W of a unique atom and F and S of any atom. Only the unique
// atoms need density and W records, which is why full rows are summed here and not the two-sided
// mean that hessrspp takes.
void hessrspu(bool rhf, std::int64_t N, std::span<const std::int32_t> list, std::int64_t ncf, std::int64_t ntri,
              std::span<double> bufD, std::span<double> bufW, std::span<double> bufF, std::span<double> bufS,
              std::span<double> H)
{
    const std::int64_t M = 3 * N;
    if (std::int64_t(H.size()) < M * M)
        fatalerr(1, "hessrspu", "Hessian shorter than 3N x 3N", std::int64_t(H.size()), M * M);
    for (const auto buf : {bufD, bufW, bufF, bufS})
        need(buf, 3 * ntri, "hessrspu");
    const HessView h{H, M};
    // Indexed by the 1-based atom number; slot 0 stays unused.
    std::vector<char> unique(std::size_t(N + 1), 0);
    for (const std::int32_t atom : list) {
        if (atom < 1 || atom > N)
            fatalerr(1, "hessrspu", "unique atom outside 1..N", atom, N);
        unique[std::size_t(atom)] = 1;
    }

    // 1. The earlier terms are complete in the upper triangle only.
    mirror_upper(h);

    // 2, 3. The rows of the unique atoms.
    const auto add_rows = [&](int unit_dens, int unit_fock, bool with_w) {
        // The list must name an atom only once, since a repeated atom would have its rows added
        // twice.
        for (const std::int32_t A : list) {
            rddirect(unit_dens, A, 3 * ntri, bufD);
            if (with_w)
                rddirect(unit_wens1, A, 3 * ntri, bufW);
            for (std::int64_t B = 1; B <= N; ++B) {
                rddirect(unit_fock, B, 3 * ntri, bufF);
                if (with_w)
                    rddirect(unit_over1, B, 3 * ntri, bufS);
                for (std::int64_t i = 1; i <= 3; ++i)
                    for (std::int64_t j = 1; j <= 3; ++j) {
                        // Each buffer holds a single record here, hence half 0 throughout and the
                        // shorter size of 3 * ntri.
                        double term = trsymprod(part(bufD, ntri, 0, i), part(bufF, ntri, 0, j), ncf);
                        if (with_w)
                            term -= trsymprod(part(bufW, ntri, 0, i), part(bufS, ntri, 0, j), ncf);
                        h(3 * (A - 1) + i, 3 * (B - 1) + j) += term;
                    }
            }
        }
    };
    add_rows(unit_dens1, unit_fock1, true);
    // The beta pass reuses bufD and bufF. It leaves out the W term, which the first pass has
    // already added in full; a second time would count it double.
    if (!rhf)
        add_rows(unit_dens1B, unit_fock1B, false);

    // 4. The unique rows into their columns.
    for (const std::int32_t A : list)
        for (std::int64_t B = 1; B <= N; ++B)
            for (std::int64_t i = 1; i <= 3; ++i)
                for (std::int64_t j = 1; j <= 3; ++j)
                    h(3 * (B - 1) + j, 3 * (A - 1) + i) = h(3 * (A - 1) + i, 3 * (B - 1) + j);

    // 5. Blocks between two image atoms are left to the symmetry
    // completion. A flag per atom: the list need not be ascending.
    for (std::int64_t K = 1; K <= N; ++K) {
        // With N = 3 and the list {1, 3} only block (2, 2) is cleared; the blocks that couple atom
        // 2 to atoms 1 and 3 keep their values. The diagonal block of an image atom is cleared as
        // well, as J also takes the value K.
        if (unique[std::size_t(K)])
            continue;
        for (std::int64_t J = 1; J <= N; ++J) {
            if (unique[std::size_t(J)])
                continue;
            for (std::int64_t i = 1; i <= 3; ++i)
                for (std::int64_t j = 1; j <= 3; ++j)
                    h(3 * (K - 1) + i, 3 * (J - 1) + j) = 0.0;
        }
    }
}

void markunq(std::int64_t N, std::span<const std::int32_t> list, std::span<std::int32_t> flags)
{
    if (std::int64_t(flags.size()) < N)
        fatalerr(1, "markunq", "flag block shorter than the atoms", std::int64_t(flags.size()), N);
    // Old flags are cleared first, so an empty list leaves all N at zero; naming an atom twice
    // does no harm here.
    std::fill_n(flags.begin(), N, 0);
    for (const std::int32_t atom : list) {
        if (atom < 1 || atom > N)
            fatalerr(1, "markunq", "unique atom outside 1..N", atom, N);
        flags[std::size_t(atom - 1)] = 1;
    }
}

// Adds the response terms of all atom pairs to the upper triangle only; the caller has to mirror
// it. Mixed elements take the mean of both orders, density of A with Fock of B and density of B
// with Fock of A, so the result does not depend on which atom comes first. Records must exist for
// every atom.
void hessrspp(bool rhf, std::int64_t N, std::int64_t ntri, std::int64_t ncf, std::span<double> bufD,
              std::span<double> bufF, std::span<double> bufW, std::span<double> bufS, std::span<double> H)
{
    const std::int64_t M = 3 * N;
    if (std::int64_t(H.size()) < M * M)
        fatalerr(1, "hessrspp", "Hessian shorter than 3N x 3N", std::int64_t(H.size()), M * M);
    for (const auto buf : {bufD, bufF, bufW, bufS})
        need(buf, 6 * ntri, "hessrspp");
    const HessView h{H, M};
    // Each buffer holds two records, the second starting here, so that the data of two atoms can
    // be in memory together.
    const std::size_t second = std::size_t(3 * ntri);
    const auto read = [&](int unit, std::int64_t atom, std::span<double> buf, int half) {
        rddirect(unit, atom, 3 * ntri, buf.subspan(half == 0 ? 0 : second));
    };
    const auto tr = [&](std::span<const double> x, int hx, std::int64_t cx, std::span<const double> y, int hy,
                        std::int64_t cy) { return trsymprod(part(x, ntri, hx, cx), part(y, ntri, hy, cy), ncf); };

    // 1, 2. Diagonal blocks, upper triangle.
    for (std::int64_t A = 1; A <= N; ++A) {
        read(unit_fock1, A, bufF, 0);
        read(unit_over1, A, bufS, 0);
        read(unit_dens1, A, bufD, 0);
        read(unit_wens1, A, bufW, 0);
        for (std::int64_t i = 1; i <= 3; ++i) {
            // For equal directions the two orders are the same trace, so no mean is needed.
            h(3 * (A - 1) + i, 3 * (A - 1) + i) += tr(bufD, 0, i, bufF, 0, i) - tr(bufW, 0, i, bufS, 0, i);
            for (std::int64_t j = i + 1; j <= 3; ++j)
                h(3 * (A - 1) + i, 3 * (A - 1) + j) +=
                    0.5 * ((tr(bufD, 0, i, bufF, 0, j) + tr(bufD, 0, j, bufF, 0, i)) -
                           (tr(bufW, 0, i, bufS, 0, j) + tr(bufW, 0, j, bufS, 0, i)));
        }
    }
    if (!rhf)
        for (std::int64_t A = 1; A <= N; ++A) {
            // Overwrites the alpha records in half 0, which the loop above has finished with; the
            // beta pass has no overlap or W part.
            read(unit_fock1B, A, bufF, 0);
            read(unit_dens1B, A, bufD, 0);
            for (std::int64_t i = 1; i <= 3; ++i) {
                h(3 * (A - 1) + i, 3 * (A - 1) + i) += tr(bufD, 0, i, bufF, 0, i);
                for (std::int64_t j = i + 1; j <= 3; ++j)
                    h(3 * (A - 1) + i, 3 * (A - 1) + j) += 0.5 * (tr(bufD, 0, i, bufF, 0, j) + tr(bufD, 0, j, bufF, 0, i));
            }
        }

    // 3, 4. Off-diagonal blocks A < B.
    for (std::int64_t A = 1; A <= N; ++A) {
        // Atom A stays in half 0 while the atoms B pass through half 1, so the records of A are
        // read once and not again for each partner.
        read(unit_fock1, A, bufF, 0);
        read(unit_over1, A, bufS, 0);
        read(unit_dens1, A, bufD, 0);
        read(unit_wens1, A, bufW, 0);
        for (std::int64_t B = A + 1; B <= N; ++B) {
            read(unit_fock1, B, bufF, 1);
            read(unit_over1, B, bufS, 1);
            read(unit_dens1, B, bufD, 1);
            read(unit_wens1, B, bufW, 1);
            for (std::int64_t i = 1; i <= 3; ++i)
                for (std::int64_t j = 1; j <= 3; ++j)
                    h(3 * (A - 1) + i, 3 * (B - 1) + j) +=
                        0.5 * ((tr(bufD, 0, i, bufF, 1, j) + tr(bufD, 1, j, bufF, 0, i)) -
                               (tr(bufW, 0, i, bufS, 1, j) + tr(bufW, 1, j, bufS, 0, i)));
        }
    }
    if (!rhf)
        for (std::int64_t A = 1; A <= N; ++A) {
            // The alpha pass left other atoms in both halves, so A and B are read afresh from the
            // beta units.
            read(unit_fock1B, A, bufF, 0);
            read(unit_dens1B, A, bufD, 0);
            for (std::int64_t B = A + 1; B <= N; ++B) {
                read(unit_fock1B, B, bufF, 1);
                read(unit_dens1B, B, bufD, 1);
                for (std::int64_t i = 1; i <= 3; ++i)
                    for (std::int64_t j = 1; j <= 3; ++j)
                        h(3 * (A - 1) + i, 3 * (B - 1) + j) +=
                            0.5 * (tr(bufD, 0, i, bufF, 1, j) + tr(bufD, 1, j, bufF, 0, i));
            }
        }
}

// Gives each image atom its own density and W records by carrying those of its partner through the
// symmetry operation that links them. hessrspp can then treat all atoms alike.
void dens1sym(bool rhf, const I4View& funpr, const I4View& listall, const I4View& listsym, std::int64_t N,
              std::span<double> bufD, std::span<double> bufDB, std::span<double> bufW, std::int64_t ncf,
              std::int64_t ntri)
{
    need(bufD, 6 * ntri, "dens1sym");
    need(bufW, 6 * ntri, "dens1sym");
    if (!rhf)
        need(bufDB, 6 * ntri, "dens1sym");
    const OpSign& signs = opsign();
    const std::size_t second = std::size_t(3 * ntri);
    for (std::int64_t A = 1; A <= N; ++A) {
        // A negative entry marks an image atom and names its partner: -3 means the records follow
        // from those of atom 3, which must already be on file. Other atoms are skipped and keep
        // the records they have.
        const std::int32_t entry = listall.get(A);
        if (entry >= 0)
            continue;
        const std::int64_t partner = -entry;
        const std::int32_t op = listsym.get(A);
        // Checked before use, as op picks one of the seven entries of a function in funpr and,
        // less one, indexes the sign arrays.
        if (op < 1 || op > 7)
            fatalerr(1, "dens1sym", "operation of an image atom outside 1..7", op, A);
        rddirect(unit_dens1, partner, 3 * ntri, bufD);
        if (!rhf)
            rddirect(unit_dens1B, partner, 3 * ntri, bufDB);
        rddirect(unit_wens1, partner, 3 * ntri, bufW);
        // Signs of x, y and z under the operation; component c of the record takes the c-th one.
        const std::array<double, 3> f{double(signs.sx[std::size_t(op - 1)]), double(signs.sy[std::size_t(op - 1)]),
                                      double(signs.sz[std::size_t(op - 1)])};
        std::int64_t pq = 0;
        for (std::int64_t p = 1; p <= ncf; ++p) {
            // The entry gives the image of function p, negative when the function changes sign.
            // For p = 3 and op = 2 it is entry 7 * 2 + 2 = 16.
            const std::int32_t gp = funpr.get(7 * (p - 1) + op);
            for (std::int64_t q = 1; q <= p; ++q, ++pq) {
                const std::int32_t gq = funpr.get(7 * (q - 1) + op);
                const std::int64_t P = std::abs(gp), Q = std::abs(gq);
                // The images can come out in either order, so the larger one is taken as the row
                // of the packed triangle: P = 2 and Q = 4 give 4 * 3 / 2 + 2 - 1 = 7.
                const std::int64_t target = P >= Q ? P * (P - 1) / 2 + Q - 1 : Q * (Q - 1) / 2 + P - 1;
                // Two sign changes cancel; only a single one turns the element over.
                const double F = (gp < 0) != (gq < 0) ? -1.0 : 1.0;
                for (std::int64_t c = 0; c < 3; ++c) {
                    const std::size_t from = std::size_t(c * ntri + pq);
                    const std::size_t to = second + std::size_t(c * ntri + target);
                    const double factor = F * f[std::size_t(c)];
                    // The result goes to the second half because a target may be a pair not yet
                    // read; writing in place would destroy it.
                    bufD[to] = factor * bufD[from];
                    bufW[to] = factor * bufW[from];
                    if (!rhf)
                        bufDB[to] = factor * bufDB[from];
                }
            }
        }
        // Stored under the image atom's own number; the partner's record stays as it was.
        wrdirect(unit_dens1, A, 3 * ntri, bufD.subspan(second));
        if (!rhf)
            wrdirect(unit_dens1B, A, 3 * ntri, bufDB.subspan(second));
        wrdirect(unit_wens1, A, 3 * ntri, bufW.subspan(second));
    }
}

// Rebuilds the records of the image atoms if there is symmetry, adds the response terms to the
// upper triangle of the shared Hessian and then mirrors it, so both triangles are complete on
// return.
void hessrspa(bool rhf, std::int64_t N, std::int64_t ncf)
{
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int64_t M = 3 * N;
    const std::span<double> H = work_span(igetival("lhess"), M * M);
    const std::int64_t nsym = named_or_zero("nsym");
    // The mark lets retmark give back all four buffers at once.
    mmark();
    const std::span<double> bufD = work_span(getmem(6 * ntri), 6 * ntri);
    const std::span<double> bufF = work_span(getmem(6 * ntri), 6 * ntri);
    const std::span<double> bufW = work_span(getmem(6 * ntri), 6 * ntri);
    const std::span<double> bufS = work_span(getmem(6 * ntri), 6 * ntri);
    if (nsym > 0) {
        const I4View funpr = i4view(igetival("SymFunPr"), 7 * ncf);
        const I4View listall = i4view(igetival("listall"), N);
        const I4View listsym = i4view(igetival("listsym"), N);
        // Must come ahead of dens1sym, which takes the signs of the operations from opsign().
        symsgn(std::int32_t(nsym), i4view(igetival("nsyo"), nsym));
        // .fock1 is not needed during the rebuild: its buffer holds the beta
        // densities.
        dens1sym(rhf, funpr, listall, listsym, N, bufD, bufF, bufW, ncf, ntri);
    }
    hessrspp(rhf, N, ntri, ncf, bufD, bufF, bufW, bufS, H);
    retmark();
    // Needs none of the scratch buffers, so they are already released; the matrix itself lies in
    // the block named by lhess.
    mirror_upper(HessView{H, M});
}

} // namespace zam
