// The two-electron Hessian kernels and quartet helpers (see hess2kern.hpp).
// Each contraction is written once: the first-order Fock kernels over the
// spin case, the exchange weight and the symmetry path; the second-
// derivative kernels over the spin case and the exchange weight.
#include "hessian/hess2kern.hpp"

#include "core/format.hpp"
#include "core/units.hpp"
#include "gradient/forc2e.hpp"

#include <cmath>
#include <string>

namespace zam {

namespace {

// Packed position (1-based) of (u, v) in either order.
inline std::int64_t pk(std::int64_t u, std::int64_t v)
{
    // Both orders give the same element: pk(3, 2) and pk(2, 3) are both 3·2/2 + 2 = 5. The result
    // counts from 1, so a read from a packed span needs position - 1.
    return u >= v ? u * (u - 1) / 2 + v : v * (v - 1) / 2 + u;
}

// Index arithmetic here is done in signed 64-bit integers and converted at the last moment. A
// negative value would wrap to a huge index, so an atom outside the pass (slot -1) has to be
// filtered out before this point.
inline std::size_t at(std::int64_t k)
{
    return static_cast<std::size_t>(k);
}

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// The densities of a first-order Fock contraction. Closed shell: Coulomb
// 4 D, exchange x D into the one array. Open shell: Coulomb 2 (Da + Db) into
// both arrays, exchange x Dσ into the array of spin σ.
struct FdDens {
    // For a closed shell this is the density D exactly as the caller passed it; for an open shell
    // it is the alpha part.
    std::span<const double> Da;
    std::span<const double> Db; // empty for a closed shell
    double x = 0.0;             // exchange weight; 0: Coulomb only
};

// The two forms differ in scale: with Da = Db = D/2 the open form gives 2 D against 4 D for the
// closed shell. Exchange halves in the same way (x D/2 against x D), so an open-shell array holds
// half the closed-shell sum and the two cases cannot share a final factor.
template <bool Open>
inline double coulomb(const FdDens& d, std::int64_t p)
{
    if constexpr (Open)
        return 2.0 * (d.Da[at(p - 1)] + d.Db[at(p - 1)]);
    else
        return 4.0 * d.Da[at(p - 1)];
}

// The six updates of one centre's derivative v in direction dir into slot
// s: Coulomb on ij and kl, exchange on ik, jl, jk, il.
struct Pairs {
    // Packed positions counted from 1. Two of them may coincide, for example ik and jk when i = j.
    std::int64_t ij, kl, ik, jl, jk, il;
};

// Holds references to the densities and the pass, so it must not outlive them; fd_contract keeps
// one on its stack for the length of one block.
template <bool Open>
struct Updater {
    // Consulted here for the exchange weight alone; the density values reach add() already
    // multiplied out.
    const FdDens& d;
    const FdPass& pass;
    std::int64_t nslot;

    double* cell(std::span<double> F, std::int64_t s, std::int64_t dir, std::int64_t p) const
    {
        // Direction runs fastest, then slot, then packed element. Here s and dir count from 0
        // while p counts from 1: with nslot = 4, p = 3, s = 1, dir = 2 the index is (2·4 + 1)·3 +
        // 2 = 29.
        return &F[at(((p - 1) * nslot + s) * 3 + dir)];
    }

    // cij = Coulomb density of ij (with any sign factor), ckl likewise; ex
    // per spin the exchange values {D(jl), D(ik), D(il), D(jk)} for the
    // updates of ik, jl, jk, il, already times x and any sign factor.
    void add(std::int64_t s, std::int64_t dir, double v, const Pairs& p, double cij, double ckl,
             const std::array<std::array<double, 4>, 2>& ex) const
    {
        // A closed shell makes one round and leaves pass.Fb untouched, which is why that span may
        // be empty.
        const int spins = Open ? 2 : 1;
        for (int spin = 0; spin < spins; ++spin) {
            // The Coulomb updates cross over: element ij takes the density of kl, and kl that of
            // ij. When ij and kl are the same element both additions land on it, so these must
            // stay accumulating updates; the weights for such coincidences are already in the
            // block values.
            const std::span<double> F = spin == 0 ? pass.Fa : pass.Fb;
            *cell(F, s, dir, p.ij) += v * ckl;
            *cell(F, s, dir, p.kl) += v * cij;
            // With zero weight the exchange values would all be zero, so the test saves four
            // updates per spin and direction without changing the result.
            if (d.x != 0.0) {
                const auto& e = ex[at(spin)];
                *cell(F, s, dir, p.ik) -= v * e[0];
                *cell(F, s, dir, p.jl) -= v * e[1];
                *cell(F, s, dir, p.jk) -= v * e[2];
                *cell(F, s, dir, p.il) -= v * e[3];
            }
        }
    }
};

// The order within a row is tied to Updater::add: entry 0 is D(jl) for the update of ik, entry 1
// D(ik) for jl, entry 2 D(il) for jk, entry 3 D(jk) for il. Changing the order in one place
// requires the same change in the other.
template <bool Open>
std::array<std::array<double, 4>, 2> exchange_values(const FdDens& d, const Pairs& p, double factor)
{
    std::array<std::array<double, 4>, 2> ex{};
    if (d.x == 0.0)
        return ex;
    // The factor carries the sign of a symmetry image, or 1 for the quadruple itself, so add()
    // needs no sign argument of its own.
    const double w = d.x * factor;
    const auto fill = [&](std::span<const double> D, std::array<double, 4>& e) {
        e = {w * D[at(p.jl - 1)], w * D[at(p.ik - 1)], w * D[at(p.il - 1)], w * D[at(p.jk - 1)]};
    };
    // In the closed-shell case row 1 stays zero and is not read.
    fill(d.Da, ex[0]);
    if constexpr (Open)
        fill(d.Db, ex[1]);
    return ex;
}

// The scheme of every first-order Fock kernel. Sym: slots through the
// slot map and the images of each quadruple's contribution.
template <bool Open, bool Sym>
void fd_contract(const DerBlock& b, const FdDens& d, const FdPass& pass, std::span<const std::int32_t> map,
                 const FdSym* sym)
{
    // An empty block adds nothing. Otherwise the work runs from quartet and combination down to
    // one function quadruple, whose nine derivatives become twelve and go through the Updater,
    // first for the quadruple itself and then, with symmetry, for its images.
    if (b.nq < 1 || b.ng < 1)
        return;
    // Slots are inclusive at both ends. A default FdPass (first 1, last 0) gives nslot = 0 and
    // ends here.
    const std::int64_t nslot = pass.last - pass.first + 1;
    if (nslot < 1)
        return;
    const Updater<Open> up{d, pass, nslot};
    // Returns a slot counted from 0, or -1 outside the pass: with first = 5 and last = 8, atom 6
    // gives 1 and atom 9 gives -1. With a slot map, an atom without matrices maps to 0 and so
    // falls below first, as long as passes start at 1 or higher.
    const auto slot_of = [&](std::int32_t atom) -> std::int64_t {
        std::int64_t s = atom;
        if constexpr (Sym)
            s = sym->listrea[at(atom - 1)];
        return s >= pass.first && s <= pass.last ? s - pass.first : -1;
    };
    const auto [sa, sb, sc, sd] = b.sizes;
    // The quartet index runs faster than the quadruple index in X, so successive quadruples of one
    // quartet lie 9 nq values apart: 18 for nq = 2, not 9.
    const std::int64_t stride = 9 * b.nq;
    for (std::int64_t q = 0; q < b.nq; ++q)
        for (std::int64_t g = 0; g < b.ng; ++g) {
            std::array<std::int64_t, 4> o{};
            std::array<std::int32_t, 4> atom{};
            std::array<std::int64_t, 4> slot{};
            bool any = false;
            for (std::size_t s = 0; s < 4; ++s) {
                // The offset is the number of functions before the shell, so the shell's functions
                // are o + 1 to o + size.
                o[s] = b.L1[at(4 * (g + b.ng * q)) + s];
                // The offset doubles as the zero-based index of the shell's first function in map,
                // which yields a 1-based atom number. All functions of a shell share that atom, so
                // one lookup is enough.
                atom[s] = map[at(o[s])];
                slot[s] = slot_of(atom[s]);
                any = any || slot[s] >= 0;
            }
            // Without symmetry a quartet that has none of its atoms in the pass contributes
            // nothing. With symmetry it must still be worked through, because an image of one of
            // its atoms may lie in the pass.
            if (!Sym && !any)
                continue;
            // Start of the values for this quartet and combination at quadruple 0; the quadruple
            // index is added below through stride.
            const double* values = b.X.data() + 9 * (q + b.nq * b.ni * g);
            // Counts quadruples in storage order, l fastest. It must advance for every quadruple,
            // so the four loops may not be reordered or left early.
            std::int64_t t = 0;
            for (std::int64_t i = o[0] + 1; i <= o[0] + sa; ++i)
                for (std::int64_t j = o[1] + 1; j <= o[1] + sb; ++j) {
                    const std::int64_t ij = pk(i, j);
                    // Depends on i and j alone, so it is formed once outside the k and l loops.
                    const double cij = coulomb<Open>(d, ij);
                    for (std::int64_t k = o[2] + 1; k <= o[2] + sc; ++k)
                        for (std::int64_t l = o[3] + 1; l <= o[3] + sd; ++l, ++t) {
                            const Pairs p{ij, pk(k, l), pk(i, k), pk(j, l), pk(j, k), pk(i, l)};
                            const double ckl = coulomb<Open>(d, p.kl);
                            const double* v = values + stride * t;
                            // v[3 dir + centre] for centres a, b, c; d by translational invariance.
                            std::array<std::array<double, 3>, 4> g4{};
                            for (std::size_t dir = 0; dir < 3; ++dir) {
                                // The block stores the three centres next to each other for one
                                // direction; g4 is turned round to centre first, since a centre
                                // selects the slot. With x derivatives 0.3, -0.1 and 0.05 the
                                // fourth centre gets -0.25.
                                for (std::size_t c = 0; c < 3; ++c)
                                    g4[c][dir] = v[3 * dir + c];
                                g4[3][dir] = -(g4[0][dir] + g4[1][dir] + g4[2][dir]);
                            }
                            if (any) {
                                const auto ex = exchange_values<Open>(d, p, 1.0);
                                // Centres on the same atom share a slot, and their contributions
                                // add up to the derivative with respect to that atom.
                                for (std::size_t c = 0; c < 4; ++c)
                                    if (slot[c] >= 0)
                                        for (std::size_t dir = 0; dir < 3; ++dir)
                                            up.add(slot[c], std::int64_t(dir), g4[c][dir], p, cij, ckl, ex);
                            }
                            if constexpr (Sym) {
                                // The operations in the tables exclude the identity, whose share
                                // was added just above. Images are formed from the same g4, so no
                                // integral is read again.
                                for (std::int32_t op = 0; op < sym->nsym; ++op) {
                                    std::array<std::int64_t, 4> image{};
                                    bool hit = false;
                                    for (std::size_t c = 0; c < 4; ++c) {
                                        // The table counts from 1 with na atoms per operation: for
                                        // na = 10, atom 3 under op = 1 is entry 13.
                                        const std::int32_t moved = sym->nupr.get(atom[c] + sym->na * op);
                                        image[c] = slot_of(moved);
                                        hit = hit || image[c] >= 0;
                                    }
                                    // Leaves out this operation before the function images are
                                    // fetched; the remaining operations are still tried.
                                    if (!hit)
                                        continue;
                                    // Seven entries per function, operation fastest, counted from
                                    // 1: function 3 under op = 1 is entry 7·2 + 2 = 16. The sign
                                    // of the entry is a sign change of the function, its magnitude
                                    // the image function.
                                    const auto img = [&](std::int64_t f) { return sym->funpr.get(7 * (f - 1) + op + 1); };
                                    const std::int32_t fi = img(i), fj = img(j), fk = img(k), fl = img(l);
                                    // The product of four signs, taken as a parity: -1 when one or
                                    // three of the images are negative, +1 for none, two or four.
                                    const double s = ((fi < 0) != (fj < 0)) != ((fk < 0) != (fl < 0)) ? -1.0 : 1.0;
                                    const std::int64_t i2 = std::abs(fi), j2 = std::abs(fj), k2 = std::abs(fk),
                                                       l2 = std::abs(fl);
                                    const Pairs p2{pk(i2, j2), pk(k2, l2), pk(i2, k2), pk(j2, l2), pk(j2, k2),
                                                   pk(i2, l2)};
                                    // The image integral is s times the original one. The sign is
                                    // put on the density factors, here and in exchange_values, so
                                    // that it enters each update exactly once; the densities are
                                    // read at the image positions.
                                    const double cij2 = s * coulomb<Open>(d, p2.ij);
                                    const double ckl2 = s * coulomb<Open>(d, p2.kl);
                                    const auto ex2 = exchange_values<Open>(d, p2, s);
                                    // Signs of the x, y and z axes under the operation. A
                                    // reflection that turns x round flips the x derivative and
                                    // leaves those along y and z as they are. This is separate
                                    // from s, which belongs to the functions.
                                    const auto& sg = sym->signs[at(op)];
                                    for (std::size_t c = 0; c < 4; ++c)
                                        if (image[c] >= 0)
                                            for (std::size_t dir = 0; dir < 3; ++dir)
                                                up.add(image[c], std::int64_t(dir), sg[dir] * g4[c][dir], p2, cij2,
                                                       ckl2, ex2);
                                }
                            }
                        }
                }
        }
}

// Symmetric 3 x 3 block from its six stored values (xx xy xz yy yz zz).
constexpr std::array<std::array<int, 3>, 3> six{{{0, 1, 2}, {1, 3, 4}, {2, 4, 5}}};

// Offsets of the ten blocks of the expanded set, and its centre pairs.
struct ExpandedBlock {
    // Zero-based offset of the block among the 78 expanded values.
    int start;
    int p, r; // centres 0..3
    bool symmetric;
};
// A symmetric block takes 6 values and a pair block 9, together 4·6 + 6·9 = 78. d2expand has the
// same offsets written out as numbers, and d2printq pairs its labels with these entries by
// position, so the three must change together.
constexpr std::array<ExpandedBlock, 10> expanded_blocks{{{0, 0, 0, true},
                                                         {6, 0, 1, false},
                                                         {15, 0, 2, false},
                                                         {24, 0, 3, false},
                                                         {33, 1, 1, true},
                                                         {39, 1, 2, false},
                                                         {48, 1, 3, false},
                                                         {57, 2, 2, true},
                                                         {63, 2, 3, false},
                                                         {72, 3, 3, true}}};

// Row and column count from 0, stored by columns: row 2, column 3 is element 2 + 12·3 = 38.
inline double& qel(QuartetMatrix& Q, std::int64_t r, std::int64_t c)
{
    return Q[at(r + 12 * c)];
}
inline double qel(const QuartetMatrix& Q, std::int64_t r, std::int64_t c)
{
    return Q[at(r + 12 * c)];
}
// Also zero-based and by columns, with 3 na rows: for na = 2, row 1, column 4 is element 25. The
// callers order row and column so that the upper triangle is hit.
inline double& hel(std::span<double> H, std::int64_t na, std::int64_t r, std::int64_t c)
{
    return H[at(r + 3 * na * c)];
}

// Adds Q of the four atoms to H, with the images under the operations.
void add_quartet(const QuartetMatrix& Q, const std::array<std::int32_t, 4>& atoms, const HessSink& sink)
{
    // Centres are passed counted from 1, hence c + 1. Terms between two different centres follow
    // below, even if both centres sit on one atom.
    for (std::size_t c = 0; c < 4; ++c)
        d2adddiag(sink.H, sink.na, atoms[c], Q, std::int64_t(c + 1));
    static constexpr std::array<std::array<int, 2>, 6> pairs{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
    for (const auto& [p, r] : pairs)
        d2addpair(sink.H, sink.na, atoms[at(p)], atoms[at(r)], Q, p + 1, r + 1);
    // The plain contribution is already in H here; d2addsym adds the images and not the identity,
    // so nothing is counted twice.
    if (sink.nsym > 0)
        d2addsym(sink.na, sink.nsym, sink.images, atoms, Q, sink.H);
}

// The scheme of every second-derivative kernel: per quartet and
// combination the weighted sum of the 45 values, expanded once, added to H.
template <bool Open>
void d2_contract(const DerBlock& S, std::span<const double> Da, std::span<const double> Db, double f, double thr,
                 std::span<const std::int32_t> map, const HessSink& sink)
{
    // An empty block leaves H unchanged.
    if (S.nq < 1 || S.ng < 1)
        return;
    const auto [sa, sb, sc, sd] = S.sizes;
    const auto P = [&](std::int64_t p) {
        if constexpr (Open)
            return Da[at(p - 1)] + Db[at(p - 1)];
        else
            return Da[at(p - 1)];
    };
    // Work arrays shared by all quartets of the block. R accumulates and has to be cleared per
    // quartet, while d2expand overwrites all of E.
    std::array<double, 45> R{};
    std::array<double, 78> E{};
    QuartetMatrix Q{};
    for (std::int64_t q = 0; q < S.nq; ++q)
        for (std::int64_t g = 0; g < S.ng; ++g) {
            std::array<std::int64_t, 4> o{};
            std::array<std::int32_t, 4> atoms{};
            for (std::size_t s = 0; s < 4; ++s) {
                o[s] = S.L1[at(4 * (g + S.ng * q)) + s];
                atoms[s] = map[at(o[s])];
            }
            // Expansion and filling are linear, so the weighted sum over a quartet can be built
            // from the 45 stored values and expanded a single time at the end.
            R.fill(0.0);
            std::int64_t c = 0;
            for (std::int64_t i = o[0] + 1; i <= o[0] + sa; ++i)
                for (std::int64_t j = o[1] + 1; j <= o[1] + sb; ++j) {
                    // The factor 4 of the Coulomb part is applied here, outside the k and l loops.
                    const double pij4 = 4.0 * P(pk(i, j));
                    for (std::int64_t k = o[2] + 1; k <= o[2] + sc; ++k)
                        for (std::int64_t l = o[3] + 1; l <= o[3] + sd; ++l, ++c) {
                            double w = pij4 * P(pk(k, l));
                            if (f != 0.0) {
                                // Converted to zero-based positions at once, unlike the Pairs of
                                // the first-order kernels, which stay 1-based.
                                const std::int64_t il = pk(i, l) - 1, jk = pk(j, k) - 1, jl = pk(j, l) - 1,
                                                   ik = pk(i, k) - 1;
                                if constexpr (Open) {
                                    const double X = Da[at(il)] * Da[at(jk)] + Da[at(jl)] * Da[at(ik)] +
                                                     Db[at(il)] * Db[at(jk)] + Db[at(jl)] * Db[at(ik)];
                                    // The factor 2 makes both spin cases agree for Da = Db = D/2.
                                    // With all elements of D equal to 1 and f = 1, the closed
                                    // shell gives 4 - 2 = 2; here X = 4·0.25 = 1 and the weight is
                                    // again 4 - 2·1 = 2.
                                    w -= 2.0 * f * X;
                                } else {
                                    w -= f * (Da[at(il)] * Da[at(jk)] + Da[at(jl)] * Da[at(ik)]);
                                }
                            }
                            // The test looks at the density weight alone, not at the integral
                            // values. Written as a negation, it also passes over a weight that is
                            // not a number. The loop header still advances c, so the storage
                            // position stays in step.
                            if (!(std::fabs(w) >= thr))
                                continue;
                            // Same layout as the first-derivative block with 45 values in place of
                            // 9: derivative fastest, then quartet, quadruple and combination.
                            const double* v = S.X.data() + 45 * (q + S.nq * (c + S.ni * g));
                            for (std::size_t m = 0; m < 45; ++m)
                                R[m] += w * v[m];
                        }
                }
            // The order is fixed: R must be complete before it is expanded, and Q needs all 78
            // values. In Q the diagonal centre blocks have their upper triangles set and zeros
            // below, which is as much as the adding routines read.
            d2expand(R, E);
            Q.fill(0.0);
            d2fill(E, Q);
            add_quartet(Q, atoms, sink);
        }
}

} // namespace

void fdcon_rhf(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map)
{
    fd_contract<false, false>(b, {D, {}, 1.0}, pass, map, nullptr);
}

// Zero exchange weight: the exchange densities are not read and four of the six updates drop out.
void fdcon_coul(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map)
{
    fd_contract<false, false>(b, {D, {}, 0.0}, pass, map, nullptr);
}

// With a = 1 this equals fdcon_rhf, and with a = 0 it equals fdcon_coul.
void fdcon_hyb(const DerBlock& b, std::span<const double> D, double a, const FdPass& pass,
               std::span<const std::int32_t> map)
{
    fd_contract<false, false>(b, {D, {}, a}, pass, map, nullptr);
}

void fdcon_uhf(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, const FdPass& pass,
               std::span<const std::int32_t> map)
{
    fd_contract<true, false>(b, {Da, Db, 1.0}, pass, map, nullptr);
}

void fdcon_ucoul(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, const FdPass& pass,
                 std::span<const std::int32_t> map)
{
    fd_contract<true, false>(b, {Da, Db, 0.0}, pass, map, nullptr);
}

void fdcon_uhyb(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, double a,
                const FdPass& pass, std::span<const std::int32_t> map)
{
    fd_contract<true, false>(b, {Da, Db, a}, pass, map, nullptr);
}

// Here first and last of the pass refer to values of sym.listrea, not to atom numbers as in the
// kernels without symmetry.
void fdcon_sym(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map,
               const FdSym& sym)
{
    fd_contract<false, true>(b, {D, {}, 1.0}, pass, map, &sym);
}

// For idft = 0 the fraction is ignored and full exchange is used, whatever the caller passes.
void d2con_rhf(const DerBlock& S, std::span<const double> D, double thr, std::span<const std::int32_t> map,
               const HessSink& sink, std::int32_t idft, double fraction)
{
    d2_contract<false>(S, D, {}, idft == 0 ? 1.0 : fraction, thr, map, sink);
}

// With f = 0 the weight is 4 D(ij) D(kl), and the threshold test applies to that product alone.
void d2con_coul(const DerBlock& S, std::span<const double> D, double thr, std::span<const std::int32_t> map,
                const HessSink& sink)
{
    d2_contract<false>(S, D, {}, 0.0, thr, map, sink);
}

// Follows the same rule as the closed-shell kernel: the fraction counts only when idft is not 0.
void d2con_uhf(const DerBlock& S, std::span<const double> Da, std::span<const double> Db, double thr,
               std::span<const std::int32_t> map, const HessSink& sink, std::int32_t idft, double fraction)
{
    d2_contract<true>(S, Da, Db, idft == 0 ? 1.0 : fraction, thr, map, sink);
}

void d2con_coulu(const DerBlock& S, std::span<const double> Da, std::span<const double> Db, double thr,
                 std::span<const std::int32_t> map, const HessSink& sink)
{
    d2_contract<true>(S, Da, Db, 0.0, thr, map, sink);
}

// The copies place the stored blocks at their expanded offsets: AA, AB, AC at 0 to 23, BB at 33,
// BC at 39, CC at 57. The gaps at 24, 48, 63 and 72 are AD, BD, CD and DD, which the loops below
// fill.
void d2expand(std::span<const double, 45> r, std::span<double, 78> e)
{
    std::copy(r.begin(), r.begin() + 24, e.begin());
    std::copy(r.begin() + 24, r.begin() + 30, e.begin() + 33);
    std::copy(r.begin() + 30, r.begin() + 39, e.begin() + 39);
    std::copy(r.begin() + 39, r.begin() + 45, e.begin() + 57);
    // Reads a block stored as six values as if it were a full 3 x 3 one: (2, 1) and (1, 2) both
    // give value 4. In the nine-value blocks the row is the direction of the first centre and the
    // column that of the second.
    const auto sym = [&](int start, int i, int j) { return e[at(start + six[at(i)][at(j)])]; };
    const auto full = [&](int start, int i, int j) { return e[at(start + 3 * i + j)]; };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The derivative along D is minus the sum of those along A, B and C. BD needs BA,
            // which is not stored and is read as AB with i and j exchanged; CD needs CA and CB in
            // the same way.
            e[at(24 + 3 * i + j)] = -(sym(0, i, j) + full(6, i, j) + full(15, i, j));
            e[at(48 + 3 * i + j)] = -(full(6, j, i) + sym(33, i, j) + full(39, i, j));
            e[at(63 + 3 * i + j)] = -(full(15, j, i) + full(39, j, i) + sym(57, i, j));
        }
    // Must follow the loop above, since DD is minus the sum of the finished AD, BD and CD blocks.
    // Six values suffice because the block is symmetric.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
            e[at(72 + six[at(i)][at(j)])] = -(full(24, i, j) + full(48, i, j) + full(63, i, j));
}

void d2fill(std::span<const double, 78> e, QuartetMatrix& Q)
{
    // Does not clear Q: the lower triangles of the diagonal centre blocks keep what they held.
    for (const ExpandedBlock& blk : expanded_blocks) {
        const int p = 3 * blk.p, r = 3 * blk.r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                if (blk.symmetric) {
                    if (j >= i)
                        qel(Q, p + i, r + j) = e[at(blk.start + six[at(i)][at(j)])];
                } else {
                    const double v = e[at(blk.start + 3 * i + j)];
                    qel(Q, p + i, r + j) = v;
                    // The transposed copy lets d2addpair_sg read a pair from either centre, which
                    // it needs when the atom order is the reverse of the centre order.
                    qel(Q, r + j, p + i) = v;
                }
            }
    }
}

void d2adddiag(std::span<double> H, std::int64_t na, std::int64_t atom, const QuartetMatrix& Q, std::int64_t centre)
{
    // Atom and centre count from 1, so atom 2 starts at row 3 of H. Adding for j >= i keeps to the
    // upper triangle.
    const std::int64_t a = 3 * (atom - 1), c = 3 * (centre - 1);
    for (std::int64_t i = 0; i < 3; ++i)
        for (std::int64_t j = i; j < 3; ++j)
            hel(H, na, a + i, a + j) += qel(Q, c + i, c + j);
}

void d2addpair_sg(std::span<double> H, std::int64_t na, std::int64_t atom1, std::int64_t atom2,
                  const QuartetMatrix& Q, std::int64_t centre1, std::int64_t centre2, const std::array<double, 3>& s)
{
    // First rows of the two atoms in H; the next line gives those of the two centres in Q.
    const std::int64_t a1 = 3 * (atom1 - 1), a2 = 3 * (atom2 - 1);
    const std::int64_t c1 = 3 * (centre1 - 1), c2 = 3 * (centre2 - 1);
    for (std::int64_t i = 0; i < 3; ++i)
        for (std::int64_t j = 0; j < 3; ++j) {
            // The sign is symmetric in i and j, so it holds whichever of the two centres supplies
            // the row.
            const double f = s[at(i)] * s[at(j)];
            // The lower atom number supplies the rows, which keeps the sum in the upper triangle
            // of H. If both centres lie on one atom, AB and BA both belong to its diagonal block:
            // element (0, 1) gets Q(A0, B1) + Q(B0, A1), and a diagonal element gets its pair term
            // twice.
            if (atom1 < atom2)
                hel(H, na, a1 + i, a2 + j) += f * qel(Q, c1 + i, c2 + j);
            else if (atom1 > atom2)
                hel(H, na, a2 + i, a1 + j) += f * qel(Q, c2 + i, c1 + j);
            else if (i <= j)
                hel(H, na, a1 + i, a1 + j) += f * qel(Q, c1 + i, c2 + j) + f * qel(Q, c2 + i, c1 + j);
        }
}

void d2addpair(std::span<double> H, std::int64_t na, std::int64_t atom1, std::int64_t atom2, const QuartetMatrix& Q,
               std::int64_t centre1, std::int64_t centre2)
{
    d2addpair_sg(H, na, atom1, atom2, Q, centre1, centre2, {1.0, 1.0, 1.0});
}

void d2addsym(std::int64_t na, std::int32_t nsym, const I4View& images, const std::array<std::int32_t, 4>& atoms,
              const QuartetMatrix& Q, std::span<double> H)
{
    const OpSign& sign = opsign();
    // Each operation maps all four atoms at once; Q itself is not transformed, its elements just
    // take the axis signs as they are added.
    for (std::int32_t s = 0; s < nsym; ++s) {
        const std::array<double, 3> sg{double(sign.sx[at(s)]), double(sign.sy[at(s)]), double(sign.sz[at(s)])};
        std::array<std::int64_t, 4> img{};
        for (std::size_t c = 0; c < 4; ++c)
            img[c] = images.get(atoms[c] + na * s);
        // The same sum as d2adddiag, with signs. For i = j the sign squares to 1, so only the
        // mixed elements such as xy can change sign.
        for (std::size_t c = 0; c < 4; ++c) {
            const std::int64_t x = 3 * (img[c] - 1), cc = 3 * std::int64_t(c);
            for (std::int64_t i = 0; i < 3; ++i)
                for (std::int64_t j = i; j < 3; ++j)
                    hel(H, na, x + i, x + j) += sg[at(i)] * sg[at(j)] * qel(Q, cc + i, cc + j);
        }
        // An operation can reverse the order of a pair, for example atoms 1 and 2 becoming 2 and
        // 1; d2addpair_sg sorts that out by comparing the image numbers.
        static constexpr std::array<std::array<int, 2>, 6> pairs{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
        for (const auto& [p, r] : pairs)
            d2addpair_sg(H, na, img[at(p)], img[at(r)], Q, p + 1, r + 1, sg);
    }
}

// Expects values already expanded and scaled, and the number of distinct atoms counted by the
// caller.
void d2printq(std::int64_t n, const std::array<std::int32_t, 4>& atoms, std::span<const double, 78> E,
              const std::array<std::int64_t, 4>& ijkl)
{
    constexpr int unit = 6;
    io::writef(unit, "('Atoms =',4(I3,1X),'   (',I2,'  different centers)',/)", std::int64_t(atoms[0]),
               std::int64_t(atoms[1]), std::int64_t(atoms[2]), std::int64_t(atoms[3]), n);
    // Must stay in the order of expanded_blocks, as both are indexed by b. The labels are 16
    // characters long, matching A16 in the formats.
    static constexpr std::array<std::string_view, 10> labels{
        "d2/dAidAj: ijkl=", "d2/dAidBj: ijkl=", "d2/dAidCj: ijkl=", "d2/dAidDj: ijkl=", "d2/dBidBj: ijkl=",
        "d2/dBidCj: ijkl=", "d2/dBidDj: ijkl=", "d2/dCidCj: ijkl=", "d2/dCidDj: ijkl=", "d2/dDidDj: ijkl="};
    const auto [i, j, k, l] = ijkl;
    for (std::size_t b = 0; b < 10; ++b) {
        const ExpandedBlock& blk = expanded_blocks[b];
        const auto v = [&](int m) { return E[at(blk.start + m)]; };
        // A symmetric block is printed as an upper triangle in rows of 3, 2 and 1 values, a pair
        // block as three rows of 3.
        if (blk.symmetric)
            io::writef(unit, "(A16,4I2,1X,3(F12.6,2X),/,39X,2(F12.6,2X),/,53X,1(F12.6,2X))", labels[b], i, j, k, l,
                       v(0), v(1), v(2), v(3), v(4), v(5));
        else
            io::writef(unit, "(A16,4I2,1X,3(F12.6,2X),/,25X,3(F12.6,2X),/,25X,3(F12.6,2X))", labels[b], i, j, k, l,
                       v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8));
    }
}

void d2print(const DerBlock& S, std::span<const std::int32_t> map, double scale)
{
    constexpr int unit = 6;
    free_form(unit, "    --------------------------------------");
    free_form(unit, "    Second derivatives of 2-el. integrals ");
    free_form(unit, "    --------------------------------------");
    const auto [sa, sb, sc, sd] = S.sizes;
    std::array<double, 45> R{};
    std::array<double, 78> E{};
    for (std::int64_t q = 0; q < S.nq; ++q)
        for (std::int64_t g = 0; g < S.ng; ++g) {
            std::array<std::int64_t, 4> o{};
            std::array<std::int32_t, 4> atoms{};
            for (std::size_t s = 0; s < 4; ++s) {
                o[s] = S.L1[at(4 * (g + S.ng * q)) + s];
                atoms[s] = map[at(o[s])];
            }
            // Counts distinct atoms by comparing each centre with those before it: atoms 5, 5, 7,
            // 5 give n = 2.
            std::int64_t n = 1;
            if (atoms[1] != atoms[0])
                ++n;
            if (atoms[2] != atoms[0] && atoms[2] != atoms[1])
                ++n;
            if (atoms[3] != atoms[0] && atoms[3] != atoms[1] && atoms[3] != atoms[2])
                ++n;
            std::int64_t c = 0;
            for (std::int64_t i = o[0] + 1; i <= o[0] + sa; ++i)
                for (std::int64_t j = o[1] + 1; j <= o[1] + sb; ++j)
                    for (std::int64_t k = o[2] + 1; k <= o[2] + sc; ++k)
                        for (std::int64_t l = o[3] + 1; l <= o[3] + sd; ++l, ++c) {
                            const double* v = S.X.data() + 45 * (q + S.nq * (c + S.ni * g));
                            // The copy supplies the fixed-size array that d2expand takes and
                            // leaves the block unchanged.
                            std::copy(v, v + 45, R.begin());
                            d2expand(R, E);
                            // Scaling after the expansion is equivalent because the expansion is
                            // linear. It does not build up from one quadruple to the next, since
                            // d2expand rewrites all 78 values.
                            for (double& x : E)
                                x *= scale;
                            d2printq(n, atoms, E, {i, j, k, l});
                        }
        }
}

void prtderint(const DerBlock& X, double scale)
{
    constexpr int unit = 6;
    free_form(unit, "    --------------------------------------");
    free_form(unit, "    First  derivatives of 2-el. integrals ");
    free_form(unit, "    --------------------------------------");
    free_form(unit, "                  d/dA          d/dB         d/dC         d/dD");
    const auto [sa, sb, sc, sd] = X.sizes;
    for (std::int64_t q = 0; q < X.nq; ++q)
        for (std::int64_t g = 0; g < X.ng; ++g) {
            std::array<std::int64_t, 4> o{};
            for (std::size_t s = 0; s < 4; ++s)
                o[s] = X.L1[at(4 * (g + X.ng * q)) + s];
            std::int64_t t = 0;
            for (std::int64_t i = o[0] + 1; i <= o[0] + sa; ++i)
                for (std::int64_t j = o[1] + 1; j <= o[1] + sb; ++j)
                    for (std::int64_t k = o[2] + 1; k <= o[2] + sc; ++k)
                        for (std::int64_t l = o[3] + 1; l <= o[3] + sd; ++l, ++t) {
                            const double* v = X.X.data() + 9 * (q + X.nq * (t + X.ni * g));
                            // Direction first, centre second, the reverse of g4 in fd_contract,
                            // because a printed row shows one direction for the four centres.
                            std::array<std::array<double, 4>, 3> d{};
                            for (std::size_t dir = 0; dir < 3; ++dir) {
                                for (std::size_t c = 0; c < 3; ++c)
                                    d[dir][c] = scale * v[3 * dir + c];
                                // Built from values that are already scaled, so the scale must not
                                // be applied to the fourth centre again.
                                d[dir][3] = -(d[dir][0] + d[dir][1] + d[dir][2]);
                            }
                            io::writef(unit,
                                       "(4(I2,1X),1X,4(F12.6,1X),1X,A5/13X,4(F12.6,1X),1X,A5/13X,4(F12.6,1X),1X,A5)",
                                       i, j, k, l, d[0][0], d[0][1], d[0][2], d[0][3], " d/dx", d[1][0], d[1][1],
                                       d[1][2], d[1][3], " d/dy", d[2][0], d[2][1], d[2][2], d[2][3], " d/dz");
                        }
        }
}

} // namespace zam
