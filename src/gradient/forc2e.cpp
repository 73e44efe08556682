// The two-electron gradient step and its kernels (see forc2e.hpp). Owns the
// operation sign table opsign().
#include "gradient/forc2e.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zam {

namespace {

// Signs of x, y, z under operation codes 1..7 (the axis-aligned operations
// of the symmetry module: three mirrors, three two-fold axes, inversion).
constexpr std::array<std::array<std::int32_t, 3>, 7> code_signs{{
    {-1, +1, +1},
    {+1, -1, +1},
    {+1, +1, -1},
    {-1, -1, +1},
    {-1, +1, -1},
    {+1, -1, -1},
    {-1, -1, -1},
}};

// The order of the arguments does not matter and the result is 1-based: (3,2) and (2,3) both give
// 3*2/2 + 2 = 5. Callers subtract 1 to index a span.
inline std::int64_t packed(std::int64_t u, std::int64_t v)
{
    return u >= v ? u * (u - 1) / 2 + v : v * (v - 1) / 2 + u;
}

// The density factors of a quartet of four different shells in canonical
// order, all eight index permutations taken together. Functions are 1-based.
struct ClosedFactor {
    std::span<const double> P;
    double x; // exchange weight
    // The factor 4 belongs to the Coulomb part, and the value depends on i and j alone, so the
    // kernel computes it once for all k and l.
    double pair(std::int64_t i, std::int64_t j) const { return 4.0 * P[std::size_t(packed(i, j) - 1)]; }
    // The result is 4 P_ij P_kl - x (P_il P_jk + P_ik P_jl). With every element 0.5 and x = 1 this
    // is 1.0 - 0.5 = 0.5.
    double operator()(double pij4, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        const auto p = [&](std::int64_t u, std::int64_t v) { return P[std::size_t(packed(u, v) - 1)]; };
        const double coulomb = pij4 * p(k, l);
        if (x == 0.0)
            return coulomb;
        return coulomb - x * (p(i, l) * p(j, k) + p(i, k) * p(j, l));
    }
};

// Coulomb uses the sum of the spin densities, exchange pairs equal spins only. For Da = Db = P/2
// the result equals that of ClosedFactor: with elements of 0.25 each, Coulomb is 4*0.5*0.5 = 1.0,
// exchange 2*4*0.0625 = 0.5, leaving 0.5 again.
struct OpenFactor {
    std::span<const double> Da;
    std::span<const double> Db;
    double x;
    double pair(std::int64_t i, std::int64_t j) const
    {
        const std::size_t ij = std::size_t(packed(i, j) - 1);
        return 4.0 * (Da[ij] + Db[ij]);
    }
    double operator()(double pij4, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        const std::size_t kl = std::size_t(packed(k, l) - 1);
        const double coulomb = pij4 * (Da[kl] + Db[kl]);
        // A pure functional has no exact exchange, so the four further density lookups are
        // skipped.
        if (x == 0.0)
            return coulomb;
        const std::size_t il = std::size_t(packed(i, l) - 1);
        const std::size_t jk = std::size_t(packed(j, k) - 1);
        const std::size_t ik = std::size_t(packed(i, k) - 1);
        const std::size_t jl = std::size_t(packed(j, l) - 1);
        const double exchange = Da[il] * Da[jk] + Da[ik] * Da[jl] + Db[il] * Db[jk] + Db[ik] * Db[jl];
        return coulomb - 2.0 * x * exchange;
    }
};

// The loop that all kernels share. Quartets run innermost, so that the
// nine components of consecutive quartets are read in storage order; the
// per-quartet sums go to the force array once per quartet and combination.
template <class Factor>
void contract_piece(const Factor& factor, const DerivPiece& piece, const ForceSink& sink)
{
    // piece.nint has to equal the product of the four widths, since the counter c below runs
    // through that many function quadruples in each slab.
    const std::int64_t nq = piece.nq;
    if (nq <= 0 || piece.ngc <= 0)
        return;
    const auto [w1, w2, w3, w4] = piece.widths;
    // Nine sums are kept per quartet, one for each derivative component, together with the i, j
    // density factor of each quartet.
    std::vector<double> acc(std::size_t(9 * nq));
    std::vector<double> pij4(static_cast<std::size_t>(nq));
    for (std::int64_t g = 0; g < piece.ngc; ++g) {
        // The sums start from zero for each contraction combination, as they are flushed to the
        // force array at the end of each one.
        std::ranges::fill(acc, 0.0);
        // The stored label is the first function minus one, so adding i = 1..width gives a 1-based
        // function number. The combination runs faster than the quartet: with ngc = 2, g = 1 and q
        // = 3 the four labels start at 4*(1 + 2*3) = 28.
        const auto offset = [&](std::int64_t q, std::int64_t s) {
            return std::int64_t(piece.offsets[std::size_t(4 * (g + piece.ngc * q) + s)]);
        };
        const double* slab = piece.X.data() + 9 * nq * piece.nint * g;
        std::int64_t c = 0;
        for (std::int64_t i = 1; i <= w1; ++i)
            for (std::int64_t j = 1; j <= w2; ++j) {
                // These factors are prepared before the k, l loops because they do not change
                // inside them.
                for (std::int64_t q = 0; q < nq; ++q)
                    pij4[std::size_t(q)] = factor.pair(offset(q, 0) + i, offset(q, 1) + j);
                for (std::int64_t k = 1; k <= w3; ++k)
                    for (std::int64_t l = 1; l <= w4; ++l, ++c) {
                        // The counter c advances with l fastest, matching the storage order of the
                        // integrals, so the loop nest must not be reordered.
                        const double* values = slab + 9 * nq * c;
                        for (std::int64_t q = 0; q < nq; ++q) {
                            const double f = factor(pij4[std::size_t(q)], offset(q, 0) + i, offset(q, 1) + j,
                                                    offset(q, 2) + k, offset(q, 3) + l);
                            double* a = acc.data() + 9 * q;
                            const double* v = values + 9 * q;
                            for (int m = 0; m < 9; ++m)
                                a[m] += f * v[m];
                        }
                    }
            }
        for (std::int64_t q = 0; q < nq; ++q) {
            std::array<std::int32_t, 4> atoms{};
            // The label, being the first function minus one, is itself the 0-based index of that
            // function in the map. One lookup serves the whole shell, whose functions share an
            // atom.
            for (std::int64_t s = 0; s < 4; ++s)
                atoms[std::size_t(s)] = sink.centre[std::size_t(offset(q, s))];
            // Forces are minus the gradient; the fourth centre's share follows
            // from translational invariance.
            const double* a = acc.data() + 9 * q;
            std::array<double, 12> G{};
            // The sums are ordered by coordinate and then centre (Ax Bx Cx Ay ...), G by centre
            // and then coordinate. So a[3], the y sum of the first centre, goes to G[1]. With x
            // forces of 0.2, 0.1 and -0.05 on three centres the fourth gets -0.25.
            for (std::size_t t = 0; t < 3; ++t) {
                G[t] = -a[3 * t];
                G[3 + t] = -a[3 * t + 1];
                G[6 + t] = -a[3 * t + 2];
                G[9 + t] = -(G[t] + G[3 + t] + G[6 + t]);
            }
            // Adding centre by centre also handles quartets with several shells on one atom: their
            // shares simply accumulate there.
            for (std::size_t r = 0; r < 4; ++r)
                for (std::size_t t = 0; t < 3; ++t)
                    sink.F[std::size_t(3 * (atoms[r] - 1)) + t] += G[3 * r + t];
            // The quartet's own atoms have been served above; this call adds the shares of the
            // symmetry images.
            if (sink.nsym > 0)
                forc_sym(sink, atoms, G);
        }
    }
}

} // namespace

// A single static area serves all callers: symsgn writes it and forc_sym reads it, so symsgn must
// have run for the current operations before a kernel is called with nsym > 0.
OpSign& opsign()
{
    static OpSign area;
    return area;
}

// At most seven operations are stored, whatever nsym says. Code 4, for example, gives the signs
// -1, -1, +1.
void symsgn(std::int32_t nsym, const I4View& codes)
{
    OpSign& s = opsign();
    for (std::int32_t i = 1; i <= std::min<std::int32_t>(nsym, 7); ++i) {
        const std::int32_t code = codes.get(i);
        // The check has to come before the lookup, because the code is used as an index into the
        // sign table.
        if (code < 1 || code > 7)
            fatalerr(1, "symsgn", "symmetry operation code out of range", code, i);
        s.sx[std::size_t(i - 1)] = code_signs[std::size_t(code - 1)][0];
        s.sy[std::size_t(i - 1)] = code_signs[std::size_t(code - 1)][1];
        s.sz[std::size_t(i - 1)] = code_signs[std::size_t(code - 1)][2];
    }
}

// A shell contributes its width times its number of contractions. Width 3 with one extra
// contraction fills six consecutive entries with the same atom.
void get_center(std::int64_t ncs, std::int64_t ncf, const InxTable& inx, std::span<std::int32_t> map)
{
    std::int64_t counter = 0;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const std::int32_t atom = inx.get(s, 2);
        const std::int64_t width = inx.get(s, 3);
        const std::int64_t contractions = 1 + std::int64_t(inx.get(s, 4));
        for (std::int64_t c = 0; c < contractions; ++c)
            for (std::int64_t f = 0; f < width; ++f) {
                ++counter;
                // Count on past the end so that the message names the total.
                if (counter <= ncf && counter <= std::int64_t(map.size()))
                    map[std::size_t(counter - 1)] = atom;
            }
    }
    // A short count would leave entries of the caller's map unset, and the kernels would then
    // index the force array with a wrong atom.
    if (counter != ncf)
        fatalerr(1, "get_center", "icff .ne. ncf", counter, ncf);
}

// G holds the forces of the original quartet, already with the minus sign, so here only the signs
// of the operation are applied.
void forc_sym(const ForceSink& sink, const std::array<std::int32_t, 4>& atoms, const std::array<double, 12>& G)
{
    const OpSign& sign = opsign();
    for (std::int32_t s = 0; s < sink.nsym; ++s) {
        const double sx = sign.sx[std::size_t(s)];
        const double sy = sign.sy[std::size_t(s)];
        const double sz = sign.sz[std::size_t(s)];
        for (std::size_t r = 0; r < 4; ++r) {
            // The image table is addressed from 1, atoms running fastest: with na = 3, atom 2
            // under the second operation (s = 1) is entry 2 + 3 = 5.
            const std::int32_t image = sink.images.get(atoms[r] + sink.na * s);
            const std::size_t at = std::size_t(3 * (image - 1));
            sink.F[at] += sx * G[3 * r];
            sink.F[at + 1] += sy * G[3 * r + 1];
            sink.F[at + 2] += sz * G[3 * r + 2];
        }
    }
}

// An exchange weight of 1 gives the full Hartree-Fock exchange. The kernels differ only in the
// density factor and this weight; the loops are those of contract_piece.
void forc_rhf(const DerivPiece& piece, std::span<const double> D, const ForceSink& sink)
{
    contract_piece(ClosedFactor{D, 1.0}, piece, sink);
}

void forc_rhyb(double x, const DerivPiece& piece, std::span<const double> D, const ForceSink& sink)
{
    contract_piece(ClosedFactor{D, x}, piece, sink);
}

// A weight of 0 makes the factor return right after the Coulomb part.
void forc_rdft(const DerivPiece& piece, std::span<const double> D, const ForceSink& sink)
{
    contract_piece(ClosedFactor{D, 0.0}, piece, sink);
}

void forc_uhf(const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
              const ForceSink& sink)
{
    contract_piece(OpenFactor{Da, Db, 1.0}, piece, sink);
}

void forc_uhyb(double x, const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
               const ForceSink& sink)
{
    contract_piece(OpenFactor{Da, Db, x}, piece, sink);
}

void forc_udft(const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
               const ForceSink& sink)
{
    contract_piece(OpenFactor{Da, Db, 0.0}, piece, sink);
}

// Set-up comes first (signs, screening maxima, function-to-atom map), then each super-block is
// fetched in portions and every portion is contracted before the next is requested. F is added to
// and not cleared.
void forc2e(std::int32_t idft, double xfac, bool closed, std::int64_t nblk, const InxTable& inx, double thresh,
            std::span<const double> D, std::span<const double> Db, std::span<double> F, const I4View& labels,
            std::int64_t first, std::int64_t count)
{
    const double t0 = cputime();
    std::string code = "forc";
    intblk().where = code;
    intctl().screen = code;

    BasDim& dims = basdim();
    const std::int32_t nsym = igetival("nsym");
    // The current parameter value goes to basdim, the sign table and the sink alike, so a caller
    // that switches symmetry off must do so before this call.
    dims.nsym = nsym;
    if (nsym > 0)
        symsgn(nsym, i4view(igetival("nsyo"), nsym));
    zerointstat("forc");

    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    const bool ftc = igetival("ftc0") != 0;
    I4View ftc_list;
    // In an FTC run the loop counter is a position in this list, which yields the actual block
    // number.
    if (ftc && nblk > 0)
        ftc_list = i4view(igetival("nftcbl4"), nblk);

    std::int64_t last = nblk;
    // With first = 11 and count = 5 the blocks 11 to 15 are done; a count of 0 gives an empty
    // range. For first = 0 the count is ignored.
    if (first == 0)
        first = 1;
    else
        last = first + count - 1;

    const std::int64_t na = dims.na;
    const std::int64_t ncf = dims.ncf;
    const std::int64_t ncs = dims.ncs;
    const std::int64_t ntri = ncf * (ncf + 1) / 2;

    // The screening maxima stay reserved until all blocks are done, whereas the shell scratch
    // below is returned as soon as densmax has used it. Blocks are released in reverse order of
    // reservation.
    const std::int64_t imax = getmem(ncs * ncs);
    const std::span<double> maxima = work_span(imax, ncs * ncs);
    const std::int64_t ishell = getimem(ncf);
    if (closed) {
        densmax(inx, ncf, ncs, D, maxima, i4view(ishell, ncf));
    } else {
        // The screening weighs with the mean of the two spin densities'
        // magnitudes.
        const std::int64_t is = getmem(ntri);
        const std::span<double> both = work_span(is, ntri);
        densabs(ntri, D, Db, both);
        for (double& v : both)
            v *= 0.5;
        densmax(inx, ncf, ncs, both, maxima, i4view(ishell, ncf));
        retmem(1);
    }
    retmem(1);

    // The kernels index the map often: a plain vector, not the pool.
    std::vector<std::int32_t> centre(static_cast<std::size_t>(ncf));
    get_center(ncs, ncf, inx, centre);

    // The sink only refers to F and centre, so both must outlive it.
    ForceSink sink{F, centre, na, nsym, {}};
    if (nsym > 0)
        sink.images = i4view(igetival("SymNuPr"), na * nsym);

    std::vector<std::int32_t> block_labels;
    for (std::int64_t ib = first; ib <= last; ++ib) {
        std::int32_t block = std::int32_t(ib);
        if (ftc)
            ielem(ib, ftc_list, block);
        std::int32_t more = 0;
        // A block may arrive in several portions; calcint2 is called again for the same block
        // while it leaves more nonzero. An iend of -1 ends the block at once.
        do {
            Calcint2Result r;
            std::int32_t iend = 0;
            calcint2(block, inx, thresh, maxima, code, labels, r, more, iend);
            if (iend == -1)
                break;
            // In a do-while loop continue jumps to the test of more, so an empty portion does not
            // cut off the portions after it.
            if (r.ncomp <= 0 || r.nq <= 0)
                continue;
            // The integrals lie above the pool's top: the labels are copied
            // out without reserving anything.
            const std::int64_t nlab = 4 * r.nq * r.ngc + 4;
            block_labels.resize(std::size_t(nlab));
            for (std::int64_t m = 0; m < nlab; ++m)
                block_labels[std::size_t(m)] = labels.get(m + 1);
            DerivPiece piece;
            piece.nq = r.nq;
            piece.ngc = r.ngc;
            piece.nint = r.ncomp;
            // This is a view of memory above the pool's top, so nothing may be reserved from the
            // pool until the kernel has finished with the piece.
            piece.X = work_span(r.ibuf, 9 * r.nq * r.ncomp * r.ngc);
            // The view points into block_labels and is valid only until the next portion resizes
            // that vector.
            piece.offsets = std::span<const std::int32_t>(block_labels).first(std::size_t(4 * r.nq * r.ngc));
            for (std::size_t s = 0; s < 4; ++s)
                piece.widths[s] = block_labels[std::size_t(4 * r.nq * r.ngc) + s];
            // Functional number 0 takes the Hartree-Fock kernels whatever xfac is. Otherwise a
            // zero fraction picks the Coulomb-only kernels and any other value the hybrid ones.
            if (idft == 0) {
                if (closed)
                    forc_rhf(piece, D, sink);
                else
                    forc_uhf(piece, D, Db, sink);
            } else if (xfac == 0.0) {
                if (closed)
                    forc_rdft(piece, D, sink);
                else
                    forc_udft(piece, D, Db, sink);
            } else if (closed) {
                forc_rhyb(xfac, piece, D, sink);
            } else {
                forc_uhyb(xfac, piece, D, Db, sink);
            }
        } while (more != 0);
    }
    retmem(1);

    prtintstat(thresh, cputime() - t0, 0.0, "forc");
}

} // namespace zam
