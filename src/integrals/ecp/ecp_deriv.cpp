// ECP derivative integrals: the re-centring of the monomial tables, the
// first- and second-derivative primitive routines and kernel, and the
// gradient and Hessian drivers with their batching over ECP centres.
#include "integrals/ecp/ecp_deriv.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/setup/storage.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace zam {

namespace {

using std::size_t;

// binom(n, k), n, k = 0..16.
constexpr auto binomials = [] {
    // Pascal's triangle worked out at compile time; entries with k > n stay zero. Row 4 reads 1,
    // 4, 6, 4, 1. The table bounds the exponents every re-centring sum may use at psp_pmax.
    std::array<std::array<double, psp_pmax + 1>, psp_pmax + 1> b{};
    for (size_t n = 0; n <= size_t(psp_pmax); ++n) {
        b[n][0] = 1.0;
        for (size_t k = 1; k <= n; ++k)
            b[n][k] = b[n - 1][k - 1] + (k < n ? b[n - 1][k] : 0.0);
    }
    return b;
}();

// Entries of one side's monomial table. It is a full box with each of the three exponents running
// 0..l, not just the monomials of total degree l or less, so that an index is a plain product of
// strides: l = 2 gives 27.
size_t cube(std::int32_t l)
{
    const size_t s = size_t(l) + 1;
    return s * s * s;
}

// In place along one axis of extent n + 1 (stride `stride`, the whole table
// `total` entries): v(u) = sum_k binom(u, k) p^(u-k) v(k). Descending u
// reads only entries not yet replaced.
void axis_recentre(std::span<double> v, size_t total, size_t stride, std::int32_t n,
                   const std::array<double, psp_pmax + 1>& p)
{
    // The term k = u has coefficient 1 and is already in place, which is why the inner sum stops
    // at u - 1. With n = 2 and displacement x the steps are v(2) += x^2 v(0) + 2x v(1), then v(1)
    // += x v(0); v(0) never changes. Taking u = 1 first would feed an already shifted v(1) into
    // v(2).
    const size_t extent = size_t(n) + 1;
    const size_t block = stride * extent;
    for (size_t o = 0; o < total; o += block)
        for (std::int32_t u = n; u >= 1; --u) {
            // The innermost loop covers all faster axes at once, so one call shifts this axis for
            // every combination of the other exponents.
            double* out = v.data() + o + size_t(u) * stride;
            for (std::int32_t k = 0; k < u; ++k) {
                const double c = binomials[size_t(u)][size_t(k)] * p[size_t(u - k)];
                const double* in = v.data() + o + size_t(k) * stride;
                for (size_t i = 0; i < stride; ++i)
                    out[i] += c * in[i];
            }
        }
}

// The strides must be built from the same degrees the table was filled with: sa = na + 1, nA =
// sa^3, sb = nb + 1. Degrees of another size would address wrong monomials without any check.
struct Shifted {
    // Index of the re-centred table for bra exponents a and ket exponents b.
    size_t sa, nA, sb;
    size_t at(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t b1, std::int32_t b2,
              std::int32_t b3) const
    {
        // The first bra exponent runs fastest and the last ket exponent slowest. With na = nb = 1
        // (sa = 2, nA = 8, sb = 2) the exponents (0,1,0; 1,0,0) give 2 + 8 = 10.
        return size_t(a1) + sa * (size_t(a2) + sa * size_t(a3)) + nA * (size_t(b1) + sb * (size_t(b2) + sb * size_t(b3)));
    }
};

// The screening exponent of a primitive pair: the largest exponent the
// integrand's Gaussian factor reaches (the pair product at C, exp(-E), does
// not bound the integral when the potential is diffuse), and the test of
// the sums' bound against thr.
bool pair_screened(double alpha, double beta, const PspPowers& P, const PspCentre& c, double lnthr, double Elim,
                   double& E)
{
    // True means the pair is to be skipped. E is set in either case, because fill_pair_table needs
    // it for the pairs that stay. P.ca and P.cb are the vectors from the shell centres to the ECP
    // centre, so only their lengths enter here.
    const double ra2 = P.ca[0] * P.ca[0] + P.ca[1] * P.ca[1] + P.ca[2] * P.ca[2];
    const double rb2 = P.cb[0] * P.cb[0] + P.cb[1] * P.cb[1] + P.cb[2] * P.cb[2];
    E = alpha * ra2 + beta * rb2;
    const double k = 2.0 * (alpha * std::sqrt(ra2) + beta * std::sqrt(rb2));
    // At distance r from the ECP centre the Gaussian exponent is at least (alpha + beta +
    // zeta_min) r^2 - k r + E, and this is the minimum of that parabola. With alpha = beta =
    // zeta_min = 1 and both distances 1, E = 2 and k = 4, so the exponent is 2 - 16/12 = 0.67,
    // well below E.
    const double exponent = E - k * k / (4.0 * (alpha + beta + c.zeta_min));
    // A threshold of zero makes lnthr minus infinity; the second test then fails for every finite
    // exponent and only Elim still drops pairs.
    return exponent > Elim || -exponent <= lnthr;
}

// Fills the front of w.T for the degrees la and lb with the sums about the ECP centre. done is
// reset before the call, and callers go by it: where it stays false they skip the pair, so the
// zeros in T are never re-centred or differentiated.
void fill_pair_table(double alpha, double beta, const PspCentre& c, const PspPowers& P, const PspScratch& w,
                     std::int32_t la, std::int32_t lb, double E, double thr, bool& done)
{
    const std::span<double> T = w.T.first(cube(la) * cube(lb));
    std::fill(T.begin(), T.end(), 0.0);
    done = false;
    Sumar2(alpha, 1.0, beta, 1.0, c.terms, P.ca, P.cb, la, lb, la + lb, w.dpre, w.pre, w.sumar, E, thr, T, done);
}

// Slot of an atom in the list, 0 when absent.
std::int32_t slot_of(const std::vector<std::int32_t>& slots, std::int32_t atom)
{
    // Slots count from 1 so that 0 is free to mean "no slot": in the list {5, 2, 9} atom 2 has
    // slot 2 and atom 7 has slot 0. Callers subtract 1 before they index with the result.
    const auto it = std::find(slots.begin(), slots.end(), atom);
    return it == slots.end() ? 0 : std::int32_t(it - slots.begin()) + 1;
}

// Scratch of the sums of one driver for shells up to lbas raised by `raise`
// and projectors up to lecp.
struct DriverScratch {
    // The vectors own the storage and view points into them. The driver contexts copy the view,
    // not the vectors, so this object has to outlive the context, and no vector may be resized
    // after the constructor.
    std::vector<double> pretab, ylmA, ylmB, qrad, tang, recentred;
    PspScratch view;

    DriverScratch(std::int32_t lecp, std::int32_t lbas, std::int32_t raise)
    {
        // raise is the number of times the exponents go up: 1 for first derivatives and the
        // magnetic term, 2 for second derivatives. All tables are sized for the raised degree,
        // since the primitive routines fill them up to momentum + raise.
        const std::int32_t l = lbas + raise;
        const std::int32_t m = std::max(lecp, l);
        // Preomega ends the run at an order of 40, so m may be at most 9 here: m = 9 asks for
        // order 36, m = 10 for 40. For the Hessian the raised shell degree lbas + 2 counts towards
        // m.
        view.dpre = 4 * m;
        const size_t side = size_t(view.dpre) + 1;
        // The zero fill matters: Preomega writes the entries with three even exponents and skips
        // the rest.
        pretab.assign(side * side * side, 0.0);
        Preomega(view.dpre, pretab);
        const size_t nmax = 2 * size_t(l) + 1;
        const size_t lab = size_t(l + lecp) + 1;
        ylmA.assign(std::max(nmax * nmax, lab * lab), 0.0);
        ylmB.assign(lab * lab, 0.0);
        qrad.assign(std::max(nmax * nmax, nmax * lab * lab), 0.0);
        // Sized for the largest pair, (l + 1)^6 words: lbas = 2 with raise 1 gives l = 3 and 64 *
        // 64 = 4096. Smaller pairs use the front part. The second table has the same size because
        // psp_recentre starts by copying the first one into it.
        tang.assign(cube(l) * cube(l), 0.0);
        recentred.assign(tang.size(), 0.0);
        view.pre = pretab;
        view.sumar = SumarScratch{ylmA, ylmB, qrad};
        view.T = tang;
        view.V = recentred;
    }
};

// Cuts one centre's run of terms out of the arrays that all centres share, with first_term counted
// from 0: first_term = 4 and nterms = 3 select entries 4, 5 and 6. The pieces are spans into ecp,
// so ecp must stay alive while the view is in use.
PspCentre centre_view(const EcpData& ecp, const EcpCentre& c)
{
    const size_t first = size_t(c.first_term), n = size_t(c.nterms);
    return PspCentre{EcpTerms{c.lpmax, std::span<const std::int32_t>(ecp.npow).subspan(first, n),
                              ecp.zeta.subspan(first, n), ecp.coef.subspan(first, n), c.nloc, c.nsl},
                     c.zeta_min};
}

std::array<double, 3> minus(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The memory report of a shell pair that does not fit, and the end of the
// run.
[[noreturn]] void not_enough_memory(std::string_view label, std::int64_t shortfall)
{
    const int iout = igetival("iout");
    io::write_line(iout, "");
    io::write_line(iout, std::string(label) + ": not enough memory.");
    list_line(iout, "At least ", shortfall, " more words needed.");
    io::write_line(iout, "");
    fatalerr(1, label, "Not enough memory", 0, 0);
}

// What a driver needs of one shell pair: the block size b, the base slots
// and the length of the slot list with every ECP atom.
struct PairNeed {
    // Filled by pair_need. The list starts with the nb base slots, which every batch repeats, and
    // the slots of further ECP atoms follow in centre order. centre_ids runs parallel to the
    // centre list, so it has an entry for each centre even when that entry is 0.
    std::int64_t b = 0;
    std::int32_t nb = 1;
    std::vector<std::int32_t> all;
    std::vector<std::int32_t> centre_ids; // slot identity of each centre's atom, 0: none
};

// Which atoms take slots, and under which identity: every atom as itself,
// or (the first-order Fock matrices) only the perturbed atoms, those whose
// map entry lies in first..last, under that entry.
struct SlotIds {
    std::span<const std::int32_t> map;
    std::int64_t first = 0, last = -1;
    bool identity = true;

    std::int32_t operator()(std::int32_t atom) const
    {
        // Without a map every atom is its own identity, and slot entries are then atom numbers,
        // which the gradient and Hessian use directly as positions in their results.
        if (identity)
            return atom;
        // Atoms count from 1, hence the shift. With first = 3 and last = 5 a map entry of 4 is
        // kept as 4, while 6 becomes 0 and the atom gets no slot. An atom number beyond the map
        // would read past its end, so psp_fder_drv checks them all beforehand.
        const std::int32_t m = map[size_t(atom - 1)];
        return m >= first && m <= last ? m : 0;
    }
};

// Works out the slots without looking at memory, so that drivers can size the arrays from it first
// and plan_pair can call it again for the actual run.
PairNeed pair_need(const EcpShell& A, const EcpShell& B, const std::vector<EcpCentre>& centres,
                   const SlotIds& id = {})
{
    PairNeed n;
    const std::int64_t prims = std::int64_t(A.nprim) * B.nprim;
    const std::int64_t conts = std::int64_t(A.ncont) * B.ncont;
    // One block length has to serve both the primitive and the contracted array, hence the larger
    // of the two counts. Three primitive pairs, one contracted pair and two p shells give 3 * 3 *
    // 3 = 27. The products are formed in 64 bits.
    n.b = std::max(prims, conts) * A.ncart * B.ncart;
    if (const std::int32_t a = id(A.atom); a != 0)
        n.all.push_back(a);
    // Two shells on one atom share a single base slot, so nb is 1 there and 2 for two atoms that
    // both count. Under a map nb can also be 0.
    if (const std::int32_t b = id(B.atom); b != 0 && B.atom != A.atom)
        n.all.push_back(b);
    n.nb = std::int32_t(n.all.size());
    for (const EcpCentre& c : centres) {
        // The identity is recorded before the test for a new slot, which keeps centre_ids in step
        // with centres. A centre on a base atom, or a second centre on the same atom, adds no
        // slot.
        const std::int32_t k = id(c.atom);
        n.centre_ids.push_back(k);
        if (k != 0 && slot_of(n.all, k) == 0)
            n.all.push_back(k);
    }
    return n;
}

// Words of one derivative array for ns slots.
std::int64_t words_for(const PairNeed& n, std::int64_t ns, bool hessian)
{
    // Three components per slot for first derivatives, and a full 3ns by 3ns matrix for second
    // ones. With b = 27 and three slots that is 243 words against 2187.
    return hessian ? 9 * n.b * ns * ns : 3 * n.b * ns;
}

// The smallest batch a pair can run with: the base slots and one ECP atom
// (or the base slots alone when every ECP atom is one of them).
std::int64_t smallest_batch(const PairNeed& n, bool hessian)
{
    // The minimum covers the pair whose ECP atoms are all base atoms, or that has no slots at all;
    // in the latter case it needs 0 words.
    const std::int64_t ns = std::min<std::int64_t>(std::int64_t(n.all.size()), n.nb + 1);
    return words_for(n, ns, hessian);
}

// Slot capacity of a batch for the pair, given nbig words per array.
std::int32_t batch_capacity(const PairNeed& n, std::int64_t nbig, bool hessian)
{
    // The largest number of slots whose derivative array fits into nbig words, but not more than
    // the pair can use. For the Hessian with b = 27 and nbig = 1000 one slot pair takes 243 words,
    // so q = 4 and the capacity is 2.
    const std::int64_t nall = std::int64_t(n.all.size());
    if (nbig >= words_for(n, nall, hessian))
        return std::int32_t(nall);
    const std::int64_t q = nbig / (hessian ? 9 * n.b : 3 * n.b);
    // The floating-point root can land one off the exact integer root; the two loops below move it
    // to the largest cap with cap * cap <= q, so that a batch can't outgrow its array.
    std::int64_t cap = hessian ? std::int64_t(std::sqrt(double(q))) : q;
    if (hessian) {
        while (cap * cap > q)
            --cap;
        while ((cap + 1) * (cap + 1) <= q)
            ++cap;
    }
    return std::int32_t(std::min(cap, nall));
}

// The derivative arrays of a driver: nbig words each from the work array
// left after the caller's blocks (named lcore), up to `full`; every shell
// pair must fit with its smallest batch, which is checked before anything
// is reserved.
struct DerivArrays {
    // The spans refer to pool memory reserved by reserve_arrays. They are valid until the driver's
    // retmark, which gives both blocks back.
    std::int64_t nbig = 0;
    std::span<double> prim, cont;
};

// Has to be called after the driver's mmark, as it takes two blocks and leaves their release to
// the matching retmark. It ends the run when even the smallest batch of some pair would not fit.
DerivArrays reserve_arrays(std::string_view label, std::int64_t full, std::int64_t smallest)
{
    // The empty block is taken only for its position f and is handed back at once, so that what
    // follows can be counted from there.
    const std::int64_t f = getmem(0);
    retmem(1);
    const std::int64_t lcore = igetival("lcore");
    // The rest is halved because two arrays of equal length are taken, and one word per array is
    // kept back: lcore = 1000 and f = 201 leave 799 / 2 - 1 = 398 words each.
    const std::int64_t avail = (lcore - f) / 2 - 1;
    DerivArrays a;
    // With next to nothing left avail can be negative; the lower limit of 0 keeps the shortfall
    // reported below from being overstated.
    a.nbig = std::max<std::int64_t>(0, std::min(avail, full));
    if (a.nbig < smallest)
        not_enough_memory(label, smallest - a.nbig);
    a.prim = work_span(getmem(a.nbig), a.nbig);
    a.cont = work_span(getmem(a.nbig), a.nbig);
    return a;
}

// Batches of ECP centres for one pair: [first, last) of the centres and
// their slot list.
struct Batch {
    // last is one past the last centre taken and becomes first of the next batch. The slot list is
    // rebuilt for every batch, so a slot number has a meaning only within its own batch.
    size_t first = 0, last = 0;
    std::vector<std::int32_t> slots;
};

// Takes centres in their given order until one needs a slot that isn't there any more. With
// capacity 3, base atoms 1 and 2 and centres on atoms 1, 5 and 7, the first batch holds the
// centres on 1 and 5, and the second starts at 7 with the slots 1, 2, 7.
Batch next_batch(const PairNeed& n, const std::vector<EcpCentre>& centres, size_t first, std::int32_t capacity)
{
    Batch b;
    b.first = first;
    b.slots.assign(n.all.begin(), n.all.begin() + n.nb);
    size_t k = first;
    for (; k < centres.size(); ++k) {
        const std::int32_t atom = n.centre_ids[k];
        // Such a centre costs no slot and joins the batch even when it is full.
        if (atom == 0 || slot_of(b.slots, atom) != 0)
            continue;
        // plan_pair has made sure that there is room for at least one slot beyond the base ones
        // whenever one is needed, so each batch takes at least one centre. Without that the
        // callers' loops over first would not advance.
        if (std::int32_t(b.slots.size()) >= capacity)
            break;
        b.slots.push_back(atom);
    }
    b.last = k;
    return b;
}

// The density is a packed lower triangle with 1-based function numbers, so mu >= nu is required:
// (3, 2) is at 3 + 2 - 1 = 4. The factor 2 stands for the (nu, mu) element, which
// for_each_function_pair does not visit.
double density_weight(std::span<const double> dens, std::int64_t mu, std::int64_t nu)
{
    const double w = dens[size_t(mu * (mu - 1) / 2 + nu - 1)];
    return mu != nu ? 2.0 * w : w;
}

// Written as a negated comparison because NaN fails every comparison and must end up here too.
// Zero passes and switches off the screening by threshold.
void check_threshold(std::string_view label, double thr)
{
    // ln thr decides every screening test: a NaN would drop every term.
    if (!(thr >= 0.0))
        fatalerr(3, label, "improper integral threshold", 0, 0);
}

// Passed on as Elim. A pair whose smallest exponent is above 100 is dropped whatever the
// threshold, as its Gaussian factor is then below e^-100, about 4e-44.
constexpr double screening_limit = 100.0;

// The batches of one pair: its slots and the slot capacity of a batch; a
// pair that does not fit with its smallest batch stops the run.
struct PairPlan {
    PairNeed need;
    std::int32_t capacity = 0;
};

// A capacity equal to the base slots is enough only if no ECP atom needs a slot of its own;
// otherwise next_batch could not take that atom and would return an empty batch.
PairPlan plan_pair(const EcpShell& A, const EcpShell& B, const std::vector<EcpCentre>& centres, std::int64_t nbig,
                   bool hessian, std::string_view label, const SlotIds& id = {})
{
    PairPlan plan{pair_need(A, B, centres, id), 0};
    plan.capacity = batch_capacity(plan.need, nbig, hessian);
    if (plan.capacity <= plan.need.nb && std::int64_t(plan.need.all.size()) > plan.need.nb)
        not_enough_memory(label, smallest_batch(plan.need, hessian) - nbig);
    return plan;
}

// Calls f(centre, its slot, power tables up to np) for the centres of a
// batch.
template <class F>
void for_each_centre(const Batch& batch, const std::vector<EcpCentre>& centres, const EcpShell& A, const EcpShell& B,
                     std::int32_t np, std::string_view label, F f)
{
    // Used by the gradient and the Hessian, where every atom has an identity and next_batch gives
    // each centre of the batch a slot, so a missing one means that batch and slot list do not
    // belong together. Psp_Fder has its own loop because there a centre may rightly have no slot.
    for (size_t k = batch.first; k < batch.last; ++k) {
        const EcpCentre& c = centres[k];
        const std::int32_t sC = slot_of(batch.slots, c.atom);
        if (sC == 0)
            fatalerr(2, label, "pointer to icatom is 0 !!!", 0, 0);
        PspPowers P;
        // The displacements are ECP centre minus shell centre, the sign psp_recentre needs: (x -
        // A) = (x - C) + (C - A). The powers are made once per centre and serve all primitive
        // pairs.
        psp_powers(minus(c.position, A.centre), minus(c.position, B.centre), np, P);
        f(c, sC, P);
    }
}

// Calls f(w, cell) for the function pairs mu >= nu of the shells (the sets
// of a generally contracted shell one after the other), w the density
// weight (doubled off the diagonal), cell the index of (set i, set j,
// component i, component j) in a contracted array.
template <class F>
void for_each_function_pair(const EcpShell& A, const EcpShell& B, std::span<const double> dens, F f)
{
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
    for (size_t si = 0; si < ngA; ++si)
        for (std::int32_t fi = 1; fi <= A.nf; ++fi) {
            // first_function counts the functions before the shell, so mu starts at 1:
            // first_function = 10, nf = 5, second set (si = 1) and fi = 2 give function 17.
            const std::int64_t mu = A.first_function + std::int64_t(si) * A.nf + fi;
            for (size_t sj = 0; sj < ngB; ++sj)
                for (std::int32_t fj = 1; fj <= B.nf; ++fj) {
                    const std::int64_t nu = B.first_function + std::int64_t(sj) * B.nf + fj;
                    // This drops the upper half within a shell paired with itself. The cell index
                    // steps through the bra components with A.ncart even when the shell has become
                    // spherical, so a d shell with 5 functions still uses stride 6.
                    if (nu <= mu)
                        f(density_weight(dens, mu, nu),
                          si + ngA * (sj + ngB * (size_t(fi - 1) + size_t(A.ncart) * size_t(fj - 1))));
                }
        }
}

// The blocks (row slot, column slot) of the flagged slots that can hold
// values: among the base slots, and each ECP slot with itself and with the
// base slots; two ECP slots are never coupled.
std::vector<std::pair<std::int32_t, std::int32_t>> flagged_blocks(std::span<const std::int32_t> flags, std::int32_t nb,
                                                                  std::int32_t ns)
{
    // A slot without its flag has had nothing written to its blocks, and for the Hessian they then
    // hold leftovers of earlier work. Both the contraction and the final sum go through this list,
    // so neither reads such a block.
    const auto flagged = [&](std::int32_t s) { return (flags[size_t(s - 1)] & 1) != 0; };
    std::vector<std::pair<std::int32_t, std::int32_t>> blocks;
    for (std::int32_t s = 1; s <= nb; ++s)
        for (std::int32_t t = 1; t <= nb; ++t)
            if (flagged(s) && flagged(t))
                blocks.emplace_back(s, t);
    // An ECP slot's block against a base slot is listed in both orders, since the full square
    // matrix is kept. With nb = 2, ns = 4 and every slot flagged the list has 4 + 5 + 5 = 14 of
    // the 16 blocks.
    for (std::int32_t c = nb + 1; c <= ns; ++c) {
        if (!flagged(c))
            continue;
        blocks.emplace_back(c, c);
        for (std::int32_t t = 1; t <= nb; ++t)
            if (flagged(t)) {
                blocks.emplace_back(c, t);
                blocks.emplace_back(t, c);
            }
    }
    return blocks;
}

// ---- Gradient ----

struct ForcContext {
    // State that stays the same over all shell pairs of one gradient run. It holds references and
    // spans, so everything the driver passes in must outlive it; the arrays are reused by each
    // pair.
    const std::vector<EcpShell>& shells;
    const EcpData& ecp;
    const BasdatTable& bas;
    PspScratch scratch;
    DerivArrays arrays;
    std::span<const double> dens;
    double thr;
    std::span<double> grad;
};

// Adds one shell pair's share to the gradient, batch by batch: primitive derivatives, contraction,
// change to spherical functions, then the sum with the density. It relies on shells with j <= i
// being passed, as only function pairs with mu >= nu are summed.
void Psp_Forc(const EcpShell& A, const EcpShell& B, ForcContext& x)
{
    const std::vector<EcpCentre>& centres = x.ecp.centres;
    const PairPlan plan = plan_pair(A, B, centres, x.arrays.nbig, false, "Psp_Forc");
    // The power tables must reach the raised exponents momentum + 1 of both shells, because
    // psp_recentre shifts by up to that many powers.
    const std::int32_t np = std::max({A.momentum + 1, B.momentum + 1, 2});
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);

    // There is no increment here: first moves to the end of each batch, and next_batch takes at
    // least one centre.
    for (size_t first = 0; first < centres.size();) {
        const Batch batch = next_batch(plan.need, centres, first, plan.capacity);
        first = batch.last;
        const std::int32_t ns = std::int32_t(batch.slots.size());
        // Only the part this batch uses is cleared. Both arrays need it, because psp_d1_prim adds
        // the centres one after another and psp_contract adds the primitives.
        const size_t words = size_t(3 * ns) * size_t(plan.need.b);
        std::fill_n(x.arrays.prim.begin(), words, 0.0);
        std::fill_n(x.arrays.cont.begin(), words, 0.0);
        for_each_centre(batch, centres, A, B, np, "Psp_forc", [&](const EcpCentre& c, std::int32_t sC, const PspPowers& P) {
            // Shell A always has base slot 1. Shell B has slot nb, which is 2 on another atom and
            // 1 on the same atom, so that both shells' derivatives then add up in one slot.
            psp_d1_prim(x.bas, A, B, centre_view(x.ecp, c), P, x.scratch, PspSlots{ns, 1, plan.need.nb, sC}, x.thr,
                        screening_limit, x.arrays.prim);
        });
        psp_contract(A, B, 3 * ns, x.arrays.prim, x.arrays.cont);
        // The result is read from cont afterwards. prim goes along as the last argument, and
        // nothing here uses its contents again before the next batch clears it.
        if (A.spherical || B.spherical)
            psp_sphtran(x.arrays.cont, std::int64_t(3 * ns) * std::int64_t(ngA * ngB), A.type, A.spherical ? 1 : 0,
                        A.ncart, A.nf, B.type, B.spherical ? 1 : 0, B.ncart, B.nf, x.arrays.prim);

        const size_t nv = size_t(3 * ns);
        // Every contracted cell holds 3 * ns numbers side by side, three per slot. A slot entry is
        // an atom number here, so it leads straight to the atom's place in the gradient.
        for_each_function_pair(A, B, x.dens, [&](double w, size_t cell) {
            const double* S = x.arrays.cont.data() + nv * cell;
            for (size_t s = 0; s < size_t(ns); ++s) {
                const size_t atom = size_t(batch.slots[s] - 1);
                // The arrays hold minus the derivatives, so this adds the force contribution
                // rather than the energy gradient. grad is added to and not cleared, which lets
                // the caller collect other terms in it.
                for (size_t d = 0; d < 3; ++d)
                    x.grad[3 * atom + d] += w * S[3 * s + d];
            }
        });
    }
}

// ---- First-order Fock matrices ----

struct FderContext {
    // The matrices are laid out (3, atom of the range, triangle element) with the direction
    // fastest. Fb is touched only when rhf is false.
    const std::vector<EcpShell>& shells;
    const EcpData& ecp;
    const BasdatTable& bas;
    PspScratch scratch;
    DerivArrays arrays;
    SlotIds id;
    bool rhf;
    double thr;
    std::span<double> Fa, Fb;
};

// Same course as Psp_Forc, but slots go to perturbed atoms only, and the result is one matrix
// element per function pair instead of a sum with the density.
void Psp_Fder(const EcpShell& A, const EcpShell& B, FderContext& x)
{
    const std::vector<EcpCentre>& centres = x.ecp.centres;
    const PairPlan plan = plan_pair(A, B, centres, x.arrays.nbig, false, "Psp_Fder", x.id);
    const PairNeed& need = plan.need;
    // Neither the shells nor any ECP centre is on a perturbed atom, so the pair has no derivative
    // in this range.
    if (need.all.empty())
        return;
    const std::int32_t np = std::max({A.momentum + 1, B.momentum + 1, 2});
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
    const std::int32_t idA = x.id(A.atom), idB = x.id(B.atom);
    const std::int64_t natb = x.id.last - x.id.first + 1;

    for (size_t first = 0; first < centres.size();) {
        const Batch batch = next_batch(need, centres, first, plan.capacity);
        first = batch.last;
        const std::int32_t ns = std::int32_t(batch.slots.size());
        // Looked up for each batch and 0 when the shell's atom is not perturbed; psp_d1_prim
        // leaves out the share of a slot 0. Unlike in Psp_Forc, A need not have slot 1: if only
        // B's atom is perturbed, B has it.
        const std::int32_t sA = idA != 0 ? slot_of(batch.slots, idA) : 0;
        const std::int32_t sB = idB != 0 ? slot_of(batch.slots, idB) : 0;
        const size_t words = size_t(3 * ns) * size_t(need.b);
        std::fill_n(x.arrays.prim.begin(), words, 0.0);
        std::fill_n(x.arrays.cont.begin(), words, 0.0);
        bool any = false;
        for (size_t k = batch.first; k < batch.last; ++k) {
            const EcpCentre& c = centres[k];
            // A centre on an unperturbed atom has identity 0 and still has to be worked through
            // when A or B is perturbed, as its potential acts on their derivatives. Identity set
            // but slot missing would mean a mismatched batch and ends the run.
            const std::int32_t idC = need.centre_ids[k];
            const std::int32_t sC = idC != 0 ? slot_of(batch.slots, idC) : 0;
            if (idC != 0 && sC == 0)
                fatalerr(2, "Psp_Fder", "pointer to icatom is 0 !!!", 0, 0);
            // None of the three atoms of this term is perturbed, so its costly sums can be
            // skipped.
            if (sA == 0 && sB == 0 && sC == 0)
                continue;
            any = true;
            PspPowers P;
            psp_powers(minus(c.position, A.centre), minus(c.position, B.centre), np, P);
            psp_d1_prim(x.bas, A, B, centre_view(x.ecp, c), P, x.scratch, PspSlots{ns, sA, sB, sC}, x.thr,
                        screening_limit, x.arrays.prim);
        }
        // No centre of the batch was worked on and both arrays are still zero; contraction would
        // only add zeros to the matrices.
        if (!any)
            continue;
        psp_contract(A, B, 3 * ns, x.arrays.prim, x.arrays.cont);
        if (A.spherical || B.spherical)
            psp_sphtran(x.arrays.cont, std::int64_t(3 * ns) * std::int64_t(ngA * ngB), A.type, A.spherical ? 1 : 0,
                        A.ncart, A.nf, B.type, B.spherical ? 1 : 0, B.ncart, B.nf, x.arrays.prim);

        // The arrays hold minus the derivatives.
        const size_t nv = size_t(3 * ns);
        for (size_t si = 0; si < ngA; ++si)
            for (std::int32_t fi = 1; fi <= A.nf; ++fi) {
                const std::int64_t mu = A.first_function + std::int64_t(si) * A.nf + fi;
                for (size_t sj = 0; sj < ngB; ++sj)
                    for (std::int32_t fj = 1; fj <= B.nf; ++fj) {
                        const std::int64_t nu = B.first_function + std::int64_t(sj) * B.nf + fj;
                        if (nu > mu)
                            continue;
                        const size_t cell =
                            si + ngA * (sj + ngB * (size_t(fi - 1) + size_t(A.ncart) * size_t(fj - 1)));
                        const double* S = x.arrays.cont.data() + nv * cell;
                        // Position in the lower triangle counted from 0, valid for nu <= mu, which
                        // the test above ensures.
                        const std::int64_t k = mu * (mu - 1) / 2 + nu - 1;
                        for (size_t s = 0; s < size_t(ns); ++s) {
                            // A slot entry is a map value here, so its distance from the start of
                            // the range is the position in the batch. With first = 3, two atoms,
                            // entry 4 and the element (2, 1): p = 1, k = 1 and at = 3 * (1 + 2 *
                            // 1) = 9.
                            const std::int64_t p = batch.slots[s] - x.id.first;
                            const size_t at = size_t(3 * (p + natb * k));
                            for (size_t d = 0; d < 3; ++d) {
                                x.Fa[at + d] -= S[3 * s + d];
                                // The ECP does not depend on spin, so both matrices get the same
                                // value.
                                if (!x.rhf)
                                    x.Fb[at + d] -= S[3 * s + d];
                            }
                        }
                    }
            }
    }
}

// ---- Hessian ----

struct HessContext {
    // Beyond the gradient's state this has two work lists: flags, one per slot, tells whether the
    // slot's blocks hold values in the current batch, and marks, one per primitive pair, tells
    // which pairs the current centre gave values to.
    const std::vector<EcpShell>& shells;
    const EcpData& ecp;
    const BasdatTable& bas;
    PspScratch scratch;
    DerivArrays arrays;
    std::vector<std::int32_t> flags, marks;
    std::span<const double> dens;
    std::int64_t na;
    double thr;
    std::span<double> hess;
};

// The primitive array is deliberately not cleared, since it grows with the square of the slot
// count. psp_d2_prim stores the first value of a block and adds later ones, and the flags keep the
// two apart; every later step must therefore go through the flagged blocks.
void Psp_hess(const EcpShell& A, const EcpShell& B, HessContext& x)
{
    const std::vector<EcpCentre>& centres = x.ecp.centres;
    const PairPlan plan = plan_pair(A, B, centres, x.arrays.nbig, true, "Psp_hess");
    const PairNeed& need = plan.need;
    // Second derivatives raise an exponent by up to two, so the power tables must go two beyond
    // the larger momentum.
    const std::int32_t np = std::max(A.momentum, B.momentum) + 2;
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
    const size_t ncA = size_t(A.ncart), ncB = size_t(B.ncart);
    const size_t n3a = size_t(3 * x.na);

    for (size_t first = 0; first < centres.size();) {
        const Batch batch = next_batch(need, centres, first, plan.capacity);
        first = batch.last;
        const std::int32_t ns = std::int32_t(batch.slots.size());
        // Clearing the flags is what declares all leftovers in the primitive array void. Without
        // it the first centre of this batch would add to values of the one before.
        std::fill_n(x.flags.begin(), size_t(ns), 0);
        for_each_centre(batch, centres, A, B, np, "Psp_hess", [&](const EcpCentre& c, std::int32_t sC, const PspPowers& P) {
            psp_d2_prim(x.bas, A, B, centre_view(x.ecp, c), P, x.scratch, PspSlots{ns, 1, need.nb, sC}, x.thr,
                        screening_limit, x.arrays.prim, std::span(x.flags).first(size_t(ns)), x.marks);
        });
        const auto flagged = [&](std::int32_t s) { return (x.flags[size_t(s - 1)] & 1) != 0; };
        bool any = false;
        for (std::int32_t s = 1; s <= ns; ++s)
            any = any || flagged(s);
        // Every centre was screened out, so no block has values and there is nothing to contract.
        if (!any)
            continue;
        const size_t n3 = size_t(3 * ns);
        const size_t block = n3 * n3;
        // The contracted array does need zeros, because psp_d2_contract only adds.
        std::fill_n(x.arrays.cont.begin(), block * ngA * ncA * ngB * ncB, 0.0);
        psp_d2_contract(A, B, ns, x.arrays.prim, x.arrays.cont, x.flags, need.nb);
        if (A.spherical || B.spherical)
            psp_sphtran(x.arrays.cont, std::int64_t(block * ngA * ngB), A.type, A.spherical ? 1 : 0, A.ncart, A.nf,
                        B.type, B.spherical ? 1 : 0, B.ncart, B.nf, x.arrays.prim);

        // The same list the contraction used: other blocks of cont are just zeros, and two
        // different ECP atoms have no mixed second derivative.
        const std::vector<std::pair<std::int32_t, std::int32_t>> blocks = flagged_blocks(x.flags, need.nb, ns);

        for_each_function_pair(A, B, x.dens, [&](double w, size_t cell) {
            const double* S = x.arrays.cont.data() + block * cell;
            // p is the row slot and q the column slot. As the list has both orders of each mixed
            // block, the full square of the molecular Hessian is filled, not one triangle. Two
            // slots of a batch are never the same atom, so no element is counted twice.
            for (const auto& [p, q] : blocks) {
                const size_t ra = 3 * size_t(batch.slots[size_t(p - 1)] - 1);
                const size_t ca = 3 * size_t(batch.slots[size_t(q - 1)] - 1);
                for (size_t e = 0; e < 3; ++e)
                    for (size_t d = 0; d < 3; ++d)
                        x.hess[ra + d + n3a * (ca + e)] += w * S[3 * size_t(p - 1) + d + n3 * (3 * size_t(q - 1) + e)];
            }
        });
    }
}

} // namespace

// ---- The threshold area ----

RspThr& rspthr()
{
    // One shared instance, created on first use. Its thr1 is optional so that "not set" can be
    // told from any number.
    static RspThr area;
    return area;
}

double rspthr_thr1(std::string_view caller)
{
    // An unset threshold ends the run under the caller's name instead of screening with an
    // arbitrary value. The drivers that use it work with a hundredth of the returned value.
    const std::optional<double>& thr1 = rspthr().thr1;
    if (!thr1)
        fatalerr(4, caller, "integral threshold thr1 (rspthr) not set", 0, 0);
    return *thr1;
}

// ---- Re-centring ----

void psp_powers(const std::array<double, 3>& ca, const std::array<double, 3>& cb, std::int32_t np, PspPowers& P)
{
    // Both the power arrays and the binomial table end at psp_pmax, so a larger np would write
    // past them.
    if (np < 0 || np > psp_pmax)
        fatalerr(1, "psp_powers", "power table bound exceeded", np, psp_pmax);
    // Starting from a fresh object leaves the powers above np at zero.
    P = PspPowers{};
    P.ca = ca;
    P.cb = cb;
    P.np = np;
    const auto fill = [np](double v, std::array<double, psp_pmax + 1>& p, std::int32_t& limit) {
        // The zeroth power is 1 even for a zero displacement, which keeps the top term of the
        // binomial sums.
        p[0] = 1.0;
        // The limit is np for a displacement of exactly zero and 0 otherwise. psp_recentre takes 0
        // as "shift this axis"; a tiny but non-zero displacement is shifted like any other.
        limit = v == 0.0 ? np : 0;
        for (std::int32_t k = 1; k <= np; ++k)
            p[size_t(k)] = p[size_t(k - 1)] * v;
    };
    for (size_t d = 0; d < 3; ++d) {
        fill(ca[d], P.A[d], P.LA[d]);
        fill(cb[d], P.B[d], P.LB[d]);
    }
}

// Contracts nvec numbers per function pair in one go. It adds to Wout, so the caller has to clear
// that first. In both arrays the vector runs fastest, then the bra and ket primitives (or sets),
// then the Cartesian components.
void psp_contract(const EcpShell& A, const EcpShell& B, std::int64_t nvec, std::span<const double> Win,
                  std::span<double> Wout)
{
    const size_t nv = size_t(nvec);
    const size_t npA = size_t(A.nprim), npB = size_t(B.nprim);
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
    for (size_t jb = 0; jb < size_t(B.ncart); ++jb)
        for (size_t ia = 0; ia < size_t(A.ncart); ++ia)
            for (size_t gb = 0; gb < ngB; ++gb)
                for (size_t ga = 0; ga < ngA; ++ga) {
                    // With nv = 6, one contracted set per shell and two p shells, components ia =
                    // 1 and jb = 2 start at 6 * (1 + 3 * 2) = 42.
                    double* out = Wout.data() + nv * (ga + ngA * (gb + ngB * (ia + size_t(A.ncart) * jb)));
                    for (size_t q = 0; q < npB; ++q) {
                        const double cb = B.coef(q, gb, jb);
                        for (size_t p = 0; p < npA; ++p) {
                            // The coefficients depend on the component as well as on the primitive
                            // and the set, so the weight can't be taken out of the component
                            // loops.
                            const double w = A.coef(p, ga, ia) * cb;
                            // In a generally contracted shell many primitives may be absent from a
                            // set; their zero weights are passed over here.
                            if (w == 0.0)
                                continue;
                            const double* in = Win.data() + nv * (p + npA * (q + npB * (ia + size_t(A.ncart) * jb)));
                            for (size_t v = 0; v < nv; ++v)
                                out[v] += w * in[v];
                        }
                    }
                }
}

// One re-centred integral taken directly from the unshifted table, as a sixfold binomial sum;
// psp_recentre makes all of them at once instead. u holds the exponents wanted and lam the lower
// limit of each sum. T must be laid out for the degrees na and nb, and each u must fit in them.
double psp_bincontract(const std::array<std::int32_t, 6>& u, const std::array<std::int32_t, 6>& lam,
                       const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T)
{
    const Shifted at{size_t(na) + 1, cube(na), size_t(nb) + 1};
    const std::array<const std::array<double, psp_pmax + 1>*, 6> pw{&P.A[0], &P.A[1], &P.A[2],
                                                                     &P.B[0], &P.B[1], &P.B[2]};
    // Weight of the monomial of degree k in the shifted one of degree u: binom(u, k) times the
    // displacement to the power u - k. For u = 2 the weights at k = 2, 1, 0 are 1, 2v and v^2.
    const auto factor = [&](size_t d, std::int32_t k) {
        return binomials[size_t(u[d])][size_t(k)] * (*pw[d])[size_t(u[d] - k)];
    };
    double V = 0.0;
    // With lam equal to u on an axis only the weight 1 is left, which is exact if the displacement
    // there is zero. With lam = 0 the full sum is taken.
    for (std::int32_t k1 = u[0]; k1 >= lam[0]; --k1) {
        const double f1 = factor(0, k1);
        for (std::int32_t k2 = u[1]; k2 >= lam[1]; --k2) {
            const double f2 = f1 * factor(1, k2);
            for (std::int32_t k3 = u[2]; k3 >= lam[2]; --k3) {
                const double f3 = f2 * factor(2, k3);
                for (std::int32_t k4 = u[3]; k4 >= lam[3]; --k4) {
                    const double f4 = f3 * factor(3, k4);
                    for (std::int32_t k5 = u[4]; k5 >= lam[4]; --k5) {
                        const double f5 = f4 * factor(4, k5);
                        for (std::int32_t k6 = u[5]; k6 >= lam[5]; --k6)
                            V += f5 * factor(5, k6) * T[at.at(k1, k2, k3, k4, k5, k6)];
                    }
                }
            }
        }
    }
    return V;
}

// Turns integrals over monomials about the ECP centre into those about the two shell centres, axis
// by axis. The six shifts don't depend on each other, so their order is free, and the cost stays
// far below that of six nested sums for each entry.
void psp_recentre(const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T,
                  std::span<double> V)
{
    const size_t sa = size_t(na) + 1, sb = size_t(nb) + 1;
    const size_t nA = sa * sa * sa;
    const size_t total = nA * sb * sb * sb;
    // The shifts work in place, so they are done on a copy and T keeps the unshifted values. V
    // must have room for total entries.
    std::copy_n(T.begin(), total, V.begin());
    // A zero displacement leaves the axis as it is (its sums keep the top
    // term only).
    const std::array<size_t, 6> stride{1, sa, sa * sa, nA, nA * sb, nA * sb * sb};
    for (size_t d = 0; d < 3; ++d) {
        if (P.LA[d] == 0)
            axis_recentre(V, total, stride[d], na, P.A[d]);
        if (P.LB[d] == 0)
            axis_recentre(V, total, stride[3 + d], nb, P.B[d]);
    }
}

// ---- First derivatives ----

// Walks the primitive pairs of two shells that the screening keeps, each with
// its table filled and recentred in w.V: the first-derivative and magnetic
// terms differ only in what they take from the table.
template <class Body>
void for_each_kept_pair(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                        const PspPowers& P, const PspScratch& w, std::int32_t la, std::int32_t lb, double thr,
                        double Elim, Body&& body)
{
    // Taken once, as the screening of every pair compares exponents with the logarithm.
    const double lnthr = std::log(thr);
    for (size_t p = 0; p < size_t(A.nprim); ++p) {
        // first_prim counts the primitives before the shell and the table rows start at 1, hence
        // the + 1; column 1 has the exponent.
        const double alpha = bas.get(A.first_prim + std::int64_t(p) + 1, 1);
        for (size_t q = 0; q < size_t(B.nprim); ++q) {
            const double beta = bas.get(B.first_prim + std::int64_t(q) + 1, 1);
            double E = 0.0;
            if (pair_screened(alpha, beta, P, centre, lnthr, Elim, E))
                continue;
            bool done = false;
            // la and lb are the raised degrees of the caller. The same values must go into its
            // index strides, or it would read wrong entries of V.
            fill_pair_table(alpha, beta, centre, P, w, la, lb, E, thr, done);
            if (!done)
                continue;
            psp_recentre(P, la, lb, w.T, w.V);
            // V is overwritten for the next pair, so the body has to use its values up before it
            // returns.
            body(p, q, alpha, beta, static_cast<const double*>(w.V.data()));
        }
    }
}

// Derivatives come from the shell functions, not from the potential: moving A or B changes only
// the Gaussians, and the share of the ECP centre follows from the fact that moving all three
// together changes nothing. Values are added to Pd, so the caller must clear it before the first
// centre.
void psp_d1_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                 const PspPowers& P, const PspScratch& w, const PspSlots& slots, double thr, double Elim,
                 std::span<double> Pd)
{
    // Differentiation raises an exponent by one on either side, so the table has to go one degree
    // beyond both shells.
    const std::int32_t la = A.momentum + 1, lb = B.momentum + 1;
    const Shifted at{size_t(la) + 1, cube(la), size_t(lb) + 1};
    const size_t ns = size_t(slots.ns);
    const size_t npA = size_t(A.nprim), npB = size_t(B.nprim), ncA = size_t(A.ncart);
    for_each_kept_pair(bas, A, B, centre, P, w, la, lb, thr, Elim,
                       [&](size_t p, size_t q, double alpha, double beta, const double* V) {
            for (size_t j = 0; j < size_t(B.ncart); ++j) {
                const auto& k = B.powers[j];
                for (size_t i = 0; i < ncA; ++i) {
                    const auto& l = A.powers[i];
                    std::array<double, 3> gA{}, gB{};
                    for (size_t d = 0; d < 3; ++d) {
                        std::array<std::int32_t, 3> lu{l[0], l[1], l[2]}, ku{k[0], k[1], k[2]};
                        // Up by one for the first term; the later -= 2 takes the same exponent to
                        // one below the original. Copies are made for each direction so that the
                        // changes don't pile up.
                        lu[d] += 1;
                        // Minus the derivative with respect to A: -2 alpha times the raised
                        // integral plus the exponent times the lowered one. An exponent of 1 gives
                        // -2 alpha V(2) + V(0).
                        gA[d] = -2.0 * alpha * V[at.at(lu[0], lu[1], lu[2], k[0], k[1], k[2])];
                        // An exponent of 0 has no lowered term, and the index would leave the
                        // table.
                        if (l[d] >= 1) {
                            lu[d] -= 2;
                            gA[d] += double(l[d]) * V[at.at(lu[0], lu[1], lu[2], k[0], k[1], k[2])];
                        }
                        ku[d] += 1;
                        gB[d] = -2.0 * beta * V[at.at(l[0], l[1], l[2], ku[0], ku[1], ku[2])];
                        if (k[d] >= 1) {
                            ku[d] -= 2;
                            gB[d] += double(k[d]) * V[at.at(l[0], l[1], l[2], ku[0], ku[1], ku[2])];
                        }
                    }
                    double* out = Pd.data() + 3 * ns * (p + npA * (q + npB * (i + ncA * j)));
                    // The three shares add up to zero in each direction. If the ECP sits on A,
                    // slots sA and sC are the same and gA cancels, which leaves -gB there. A slot
                    // 0 marks an atom without a place in the output.
                    for (size_t d = 0; d < 3; ++d) {
                        if (slots.sA != 0)
                            out[3 * size_t(slots.sA - 1) + d] += gA[d];
                        if (slots.sB != 0)
                            out[3 * size_t(slots.sB - 1) + d] += gB[d];
                        if (slots.sC != 0)
                            out[3 * size_t(slots.sC - 1) + d] -= gA[d] + gB[d];
                    }
                }
            }
        });
}

// ---- Second derivatives ----

void psp_d2_kernel(std::int32_t i0, std::int32_t i1, std::int32_t j0, std::int32_t j1, double aA, double aB,
                   std::span<const std::array<std::int8_t, 3>> bra, std::span<const std::array<std::int8_t, 3>> ket,
                   const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T,
                   std::span<double> V, const PspSlots& slots, const PspBlockFlags& flags, std::int32_t pA,
                   std::int32_t pB, std::int32_t npA, std::int32_t npB, std::int32_t ncA, std::span<double> D)
{
    // An empty component range leaves V and D untouched. The ranges count from 1, as do the slots
    // and the primitive numbers pA and pB.
    if (i1 < i0 || j1 < j0)
        return;
    // Has to come before every use of V below; T itself isn't changed. It is done once per
    // primitive pair and serves all component pairs.
    psp_recentre(P, na, nb, T, V);
    const Shifted at{size_t(na) + 1, cube(na), size_t(nb) + 1};
    // With these factors, differentiating x^n times its Gaussian once gives g x^(n+1) + n x^(n-1),
    // up to a sign that cancels in second derivatives.
    const double gA = -2.0 * aA, gB = -2.0 * aB;
    const size_t n3 = 3 * size_t(slots.ns);
    using E3 = std::array<std::int32_t, 3>;
    for (std::int32_t j = j0; j <= j1; ++j) {
        const auto& kk = ket[size_t(j - 1)];
        const E3 k{kk[0], kk[1], kk[2]};
        for (std::int32_t i = i0; i <= i1; ++i) {
            const auto& ll = bra[size_t(i - 1)];
            const E3 l{ll[0], ll[1], ll[2]};
            // I(bra shift; ket shift); a negative exponent has no term.
            const auto I = [&](const E3& sa, const E3& sb) {
                // There is no range check: callers must leave out any term whose exponent would
                // become negative. The upper end needs na and nb to be at least two above the
                // momenta of the shells.
                const E3 a{l[0] + sa[0], l[1] + sa[1], l[2] + sa[2]};
                const E3 b{k[0] + sb[0], k[1] + sb[1], k[2] + sb[2]};
                return V[at.at(a[0], a[1], a[2], b[0], b[1], b[2])];
            };
            const auto e = [](std::int32_t d, std::int32_t n) {
                E3 s{0, 0, 0};
                s[size_t(d)] = n;
                return s;
            };
            // A shift on two axes, used with d different from f; the += would also cope with equal
            // axes.
            const auto ee = [](std::int32_t d, std::int32_t n, std::int32_t f, std::int32_t m) {
                E3 s{0, 0, 0};
                s[size_t(d)] += n;
                s[size_t(f)] += m;
                return s;
            };
            const E3 zero{0, 0, 0};
            const double I0 = I(zero, zero);
            double Ab[3][3], Bk[3][3], X[3][3];
            // One side's second derivatives; `side` 0 the bra, 1 the ket.
            const auto second = [&](const E3& n, double g, bool ketside, double out[3][3]) {
                const auto J = [&](const E3& s) { return ketside ? I(zero, s) : I(s, zero); };
                for (std::int32_t d = 0; d < 3; ++d) {
                    const double nd = n[size_t(d)];
                    // Applying the first-derivative rule twice on one axis gives g^2 for two up, n
                    // (n - 1) for two down, and g (n + 1) + g n for up and down, which makes g (2n
                    // + 1). An s function has just g I0 + g^2 J(2).
                    double v = g * (2.0 * nd + 1.0) * I0 + g * g * J(e(d, 2));
                    if (n[size_t(d)] >= 2)
                        v += nd * (nd - 1.0) * J(e(d, -2));
                    out[d][d] = v;
                    // The mixed directions of one centre are symmetric, so each is worked out once
                    // and stored twice. Its up to four terms are the products of up and down on
                    // the two axes, and every step down needs an exponent of at least 1.
                    for (std::int32_t f = d + 1; f < 3; ++f) {
                        const double nf = n[size_t(f)];
                        double w = g * g * J(ee(d, 1, f, 1));
                        if (n[size_t(d)] >= 1 && n[size_t(f)] >= 1)
                            w += nd * nf * J(ee(d, -1, f, -1));
                        if (n[size_t(d)] >= 1)
                            w += g * nd * J(ee(d, -1, f, 1));
                        if (n[size_t(f)] >= 1)
                            w += g * nf * J(ee(d, 1, f, -1));
                        out[d][f] = out[f][d] = w;
                    }
                }
            };
            second(l, gA, false, Ab);
            second(k, gB, true, Bk);
            // Row direction d belongs to the bra and column direction f to the ket. The matrix
            // isn't symmetric, so all nine elements are needed.
            for (std::int32_t d = 0; d < 3; ++d)
                for (std::int32_t f = 0; f < 3; ++f) {
                    const double ld = l[size_t(d)], kf = k[size_t(f)];
                    double v = gA * gB * I(e(d, 1), e(f, 1));
                    if (l[size_t(d)] >= 1) {
                        v += gB * ld * I(e(d, -1), e(f, 1));
                        if (k[size_t(f)] >= 1)
                            v += ld * kf * I(e(d, -1), e(f, -1));
                    }
                    if (k[size_t(f)] >= 1)
                        v += gA * kf * I(e(d, 1), e(f, -1));
                    X[d][f] = v;
                }
            double AC[3][3], BC[3][3], C[3][3];
            // Moving A, B and C together changes nothing, so a derivative with respect to C is
            // minus the sum of those with respect to A and B. X is transposed in BC because its
            // rows belong to A.
            for (size_t d = 0; d < 3; ++d)
                for (size_t f = 0; f < 3; ++f) {
                    AC[d][f] = -(Ab[d][f] + X[d][f]);
                    BC[d][f] = -(X[f][d] + Bk[d][f]);
                }
            // The same rule applied again to the C index gives the pure C block. It is symmetric,
            // so the upper half is enough.
            for (size_t d = 0; d < 3; ++d)
                for (size_t f = d; f < 3; ++f)
                    C[d][f] = C[f][d] = -(AC[d][f] + BC[d][f]);

            double* out = D.data() +
                          n3 * n3 *
                              (size_t(pA - 1) +
                               size_t(npA) * (size_t(pB - 1) + size_t(npB) * (size_t(i - 1) + size_t(ncA) * size_t(j - 1))));
            // With add the block is summed to what is there; without it the old content, possibly
            // left over from an earlier batch, is replaced.
            const auto put = [&](std::int32_t s, std::int32_t t, const double M[3][3], bool add, bool transpose) {
                for (size_t f = 0; f < 3; ++f)
                    for (size_t d = 0; d < 3; ++d) {
                        // Row (s, d), column (t, f); the transpose writes
                        // M(d, f) at row (t, f), column (s, d).
                        const size_t r = transpose ? 3 * size_t(t - 1) + f : 3 * size_t(s - 1) + d;
                        const size_t c = transpose ? 3 * size_t(s - 1) + d : 3 * size_t(t - 1) + f;
                        double& x = out[r + n3 * c];
                        x = add ? x + M[d][f] : M[d][f];
                    }
            };
            // The order matters when atoms coincide. Shells on one atom have sA = sB, and BB must
            // then add to the AA block just stored. An ECP on a base atom likewise adds CC, AC and
            // BC to blocks written before. psp_d2_prim sets the flags to match this order, so
            // neither can be changed alone.
            put(slots.sA, slots.sA, Ab, flags.AA, false);
            put(slots.sB, slots.sB, Bk, flags.BB, false);
            put(slots.sC, slots.sC, C, flags.CC, false);
            // For shells on one atom both calls go to the same diagonal block and both add, which
            // gives X plus its transpose, as the second derivative with respect to the common
            // position requires.
            put(slots.sA, slots.sB, X, flags.AB, false);
            put(slots.sA, slots.sB, X, flags.AB, true);
            put(slots.sA, slots.sC, AC, flags.AC, false);
            put(slots.sA, slots.sC, AC, flags.AC, true);
            put(slots.sB, slots.sC, BC, flags.BC, false);
            put(slots.sB, slots.sC, BC, flags.BC, true);
        }
    }
}

// Runs the kernel for one ECP centre over all primitive pairs and decides for each block whether
// to store or add. flags carries this from centre to centre within a batch and must be cleared
// when a new batch begins.
void psp_d2_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                 const PspPowers& P, const PspScratch& w, const PspSlots& slots, double thr, double Elim,
                 std::span<double> D, std::span<std::int32_t> flags, std::span<std::int32_t> marks)
{
    const auto f = [&](std::int32_t s) { return (flags[size_t(s - 1)] & 1) != 0; };
    const std::int32_t sA = slots.sA, sB = slots.sB, sC = slots.sC;
    // Here the ECP's blocks fall on blocks of the base slots, which the kernel writes earlier in
    // the same call.
    const bool cOnBase = sC == sA || sC == sB;
    PspBlockFlags add;
    // A block is added to if both of its slots already have values from earlier centres, or if it
    // coincides with one the kernel has written just before. So with sA = sB, BB, AB and BC always
    // add, while AA decides by its flag.
    add.AA = f(sA);
    add.BB = sB == sA || f(sB);
    add.CC = cOnBase || f(sC);
    add.AB = sA == sB || (f(sA) && f(sB));
    add.AC = cOnBase || (f(sA) && f(sC));
    add.BC = cOnBase || sA == sB || (f(sB) && f(sC));
    // True when at least one block gets its first values in this call, and so still has leftovers
    // for the pairs that are skipped.
    const bool opening = !(add.AA && add.BB && add.CC && add.AB && add.AC && add.BC);

    const std::int32_t la = A.momentum + 2, lb = B.momentum + 2;
    const double lnthr = std::log(thr);
    const size_t npA = size_t(A.nprim), npB = size_t(B.nprim);
    bool anyValues = false;
    for (size_t p = 0; p < npA; ++p) {
        const double alpha = bas.get(A.first_prim + std::int64_t(p) + 1, 1);
        for (size_t q = 0; q < npB; ++q) {
            // Reset for every pair before the screening can skip it, as marks still has the
            // previous centre's entries.
            marks[p + npA * q] = 0;
            const double beta = bas.get(B.first_prim + std::int64_t(q) + 1, 1);
            double E = 0.0;
            if (pair_screened(alpha, beta, P, centre, lnthr, Elim, E))
                continue;
            bool done = false;
            fill_pair_table(alpha, beta, centre, P, w, la, lb, E, thr, done);
            if (!done)
                continue;
            marks[p + npA * q] = 1;
            anyValues = true;
            // add is the same for all pairs: each has its own part of D, and the flags change only
            // after the loops. Updating them inside would make the second pair add to leftovers.
            psp_d2_kernel(1, A.ncart, 1, B.ncart, alpha, beta, A.powers, B.powers, P, la, lb, w.T, w.V, slots, add,
                          std::int32_t(p) + 1, std::int32_t(q) + 1, A.nprim, B.nprim, A.ncart, D);
        }
    }
    // No pair had values, so D was not written and the flags must stay as they are; setting them
    // would declare leftovers valid.
    if (!anyValues)
        return;
    flags[size_t(sA - 1)] |= 1;
    flags[size_t(sB - 1)] |= 1;
    flags[size_t(sC - 1)] |= 1;
    // All blocks had values for every primitive pair before this call, so the skipped pairs just
    // keep them.
    if (!opening)
        return;
    // Pairs without values get zeros in the blocks this call opened.
    const size_t n3 = 3 * size_t(slots.ns);
    // Clears a block and its mirror image; for s = t they are the same one. Without these zeros
    // the contraction, which reads every primitive pair, and later centres, which add, would pick
    // up leftovers.
    const auto zero = [&](double* out, std::int32_t s, std::int32_t t) {
        for (size_t c = 0; c < 3; ++c)
            for (size_t r = 0; r < 3; ++r) {
                out[3 * size_t(s - 1) + r + n3 * (3 * size_t(t - 1) + c)] = 0.0;
                out[3 * size_t(t - 1) + r + n3 * (3 * size_t(s - 1) + c)] = 0.0;
            }
    };
    for (size_t q = 0; q < npB; ++q)
        for (size_t p = 0; p < npA; ++p) {
            // Pairs that went through the kernel have had their opened blocks stored already.
            if (marks[p + npA * q] != 0)
                continue;
            for (size_t j = 0; j < size_t(B.ncart); ++j)
                for (size_t i = 0; i < size_t(A.ncart); ++i) {
                    double* out = D.data() + n3 * n3 * (p + npA * (q + npB * (i + size_t(A.ncart) * j)));
                    // Only blocks opened now may be cleared. One that was added to holds earlier
                    // centres' values, or lies on another block that is cleared here in its own
                    // right.
                    if (!add.AA)
                        zero(out, sA, sA);
                    if (!add.BB)
                        zero(out, sB, sB);
                    if (!add.CC)
                        zero(out, sC, sC);
                    if (!add.AB)
                        zero(out, sA, sB);
                    if (!add.AC)
                        zero(out, sA, sC);
                    if (!add.BC)
                        zero(out, sB, sC);
                }
        }
}

// Contracts just the blocks that have values; the others in D may be leftovers and must not reach
// S. ns and nb must be those the primitive array was filled with. S is added to, so the caller
// clears it.
void psp_d2_contract(const EcpShell& A, const EcpShell& B, std::int32_t ns, std::span<const double> D,
                     std::span<double> S, std::span<const std::int32_t> flags, std::int32_t nb)
{
    const std::vector<std::pair<std::int32_t, std::int32_t>> blocks = flagged_blocks(flags, nb, ns);
    const size_t n3 = 3 * size_t(ns), block = n3 * n3;
    const size_t npA = size_t(A.nprim), npB = size_t(B.nprim), ncA = size_t(A.ncart), ncB = size_t(B.ncart);
    const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
    for (size_t gi = 0; gi < ngA; ++gi)
        for (size_t gj = 0; gj < ngB; ++gj)
            for (size_t p = 0; p < npA; ++p)
                for (size_t q = 0; q < npB; ++q)
                    for (size_t fi = 0; fi < ncA; ++fi) {
                        const double ci = A.coef(p, gi, fi);
                        for (size_t fj = 0; fj < ncB; ++fj) {
                            const double wgt = ci * B.coef(q, gj, fj);
                            if (wgt == 0.0)
                                continue;
                            // Source and target have the same inner matrix layout, so one offset
                            // serves both; only the numbers of primitive pairs and of contracted
                            // sets differ.
                            const double* in = D.data() + block * (p + npA * (q + npB * (fi + ncA * fj)));
                            double* out = S.data() + block * (gi + ngA * (gj + ngB * (fi + ncA * fj)));
                            for (const auto& [s, t] : blocks)
                                for (size_t c = 0; c < 3; ++c)
                                    for (size_t r = 0; r < 3; ++r) {
                                        const size_t at = 3 * size_t(s - 1) + r + n3 * (3 * size_t(t - 1) + c);
                                        out[at] += wgt * in[at];
                                    }
                        }
                    }
}

// ---- The magnetic first-order term ----

void psp_nmr_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                  const PspPowers& P, const PspScratch& w, double thr, double Elim, std::span<double> Pn)
{
    // The position operator raises an exponent by one on either side, so the table goes one degree
    // beyond both shells, as for first derivatives.
    const std::int32_t la = A.momentum + 1, lb = B.momentum + 1;
    const Shifted at{size_t(la) + 1, cube(la), size_t(lb) + 1};
    const size_t npA = size_t(A.nprim), npB = size_t(B.nprim), ncA = size_t(A.ncart);
    const std::array<double, 3>& RA = A.centre;
    const std::array<double, 3>& RB = B.centre;
    const std::array<double, 3> D = minus(RA, RB);
    // Cross product of the two shell centres measured from the coordinate origin, so the separate
    // terms depend on where that origin lies.
    const std::array<double, 3> AxB{RA[1] * RB[2] - RA[2] * RB[1], RA[2] * RB[0] - RA[0] * RB[2],
                                    RA[0] * RB[1] - RA[1] * RB[0]};
    for_each_kept_pair(bas, A, B, centre, P, w, la, lb, thr, Elim,
                       [&](size_t p, size_t q, [[maybe_unused]] double alpha, [[maybe_unused]] double beta,
                           const double* V) {
            for (size_t j = 0; j < size_t(B.ncart); ++j) {
                const auto& k = B.powers[j];
                for (size_t i = 0; i < ncA; ++i) {
                    const auto& l = A.powers[i];
                    const double I0 = V[at.at(l[0], l[1], l[2], k[0], k[1], k[2])];
                    // <(r-A)_d a|U|b> + <a|U|(r-B)_d b>: both sides, as
                    // the semi-local projectors do not commute with r.
                    std::array<double, 3> S{};
                    // Raising an exponent multiplies the function by its coordinate relative to
                    // its own centre, so both terms are read straight from the re-centred table,
                    // without factors of alpha or beta.
                    for (size_t d = 0; d < 3; ++d) {
                        std::array<std::int32_t, 3> lu{l[0], l[1], l[2]}, ku{k[0], k[1], k[2]};
                        lu[d] += 1;
                        ku[d] += 1;
                        S[d] = V[at.at(lu[0], lu[1], lu[2], k[0], k[1], k[2])] +
                               V[at.at(l[0], l[1], l[2], ku[0], ku[1], ku[2])];
                    }
                    double* out = Pn.data() + 3 * (p + npA * (q + npB * (i + ncA * j)));
                    // This is (A - B) x r, with r taken as the mean of its action on bra and ket.
                    // Half of S is that mean less (A + B)/2, and (A - B) x (A + B)/2 equals A x B,
                    // the factor of I0. Check: A = (1,0,0) and B = (0,1,0) give (1,-1,0) x
                    // (0.5,0.5,0) = (0,0,1), which is A x B.
                    out[0] += I0 * AxB[0] + 0.5 * (D[1] * S[2] - D[2] * S[1]);
                    out[1] += I0 * AxB[1] + 0.5 * (D[2] * S[0] - D[0] * S[2]);
                    out[2] += I0 * AxB[2] + 0.5 * (D[0] * S[1] - D[1] * S[0]);
                }
            }
        });
}

// ---- Drivers ----

void psp_forc_drv([[maybe_unused]] std::int64_t na, std::int64_t npsp, [[maybe_unused]] std::int64_t ncf,
                  std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas,
                  std::span<const double> dens, double thr, std::span<double> grad)
{
    // Unlike in the other drivers the threshold comes from the caller and is used unscaled.
    check_threshold("psp_forc_drv", thr);
    const EcpData ecp = ecp_data(npsp, nuc);
    std::int32_t lecp = 0, lbas = 0, mxblk = 0;
    psp_dims(npsp, ecp.maxlpsp, ncs, inx, ecp.records, lecp, lbas, mxblk);
    const std::vector<EcpShell> shells = ecp_shells(ncs, inx, nuc, bas, "psp_forc_drv");
    // Raised by one degree for first derivatives. The object must live until the last pair is
    // done, because the context only has a view of it.
    DriverScratch scratch(lecp, lbas, 1);

    // Sizes in 64 bits: (npsp + 2) mxblk^2 passes 2^31 for large shells.
    const std::int64_t mx = mxblk;
    // Room for every ECP atom plus two base atoms with the largest shell pair, so that one batch
    // is enough. For npsp = 2 and mxblk = 30 that is 3 * 4 * 900 = 10800 words per array.
    const std::int64_t full = 3 * (npsp + 2) * mx * mx;
    // The largest of all pairs' minimum needs. Checking it before the first pair means the run
    // stops at once rather than halfway through the sum.
    std::int64_t smallest = 0;
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            smallest = std::max(smallest,
                                smallest_batch(pair_need(shells[size_t(i)], shells[size_t(j)], ecp.centres), false));
    // Must come before reserve_arrays in the next statement, so that retmark at the end gives back
    // both arrays.
    mmark();
    ForcContext x{shells, ecp, bas, scratch.view, reserve_arrays("Psp_Forc", full, smallest), dens, thr, grad};
    // Each shell pair once with j <= i; the doubled density weight makes up for the other half.
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            Psp_Forc(shells[size_t(i)], shells[size_t(j)], x);
    retmark();
}

void psp_hess_drv(std::int64_t na, std::int64_t npsp, [[maybe_unused]] std::int64_t ncf, std::int64_t ncs,
                  const InxTable& inx, const NucTable& nuc, const BasdatTable& bas, std::span<const double> dens,
                  std::span<double> hess)
{
    // An unset threshold ends the run here, before any set-up work.
    const double thr = 0.01 * rspthr_thr1("psp_hess_drv");
    check_threshold("psp_hess_drv", thr);
    const EcpData ecp = ecp_data(npsp, nuc);
    std::int32_t lecp = 0, lbas = 0, mxblk = 0;
    psp_dims(npsp, ecp.maxlpsp, ncs, inx, ecp.records, lecp, lbas, mxblk);
    const std::vector<EcpShell> shells = ecp_shells(ncs, inx, nuc, bas, "psp_hess_drv");
    // Two degrees above the shells, as second derivatives need; with 1 the tables would be too
    // small for psp_d2_prim.
    DriverScratch scratch(lecp, lbas, 2);

    const std::int64_t mx = mxblk;
    // Grows with the square of the slot count, so limited memory forces several batches here much
    // sooner than for the gradient.
    const std::int64_t full = 9 * (npsp + 2) * (npsp + 2) * mx * mx;
    std::int64_t smallest = 0;
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            smallest = std::max(smallest,
                                smallest_batch(pair_need(shells[size_t(i)], shells[size_t(j)], ecp.centres), true));
    mmark();
    HessContext x{shells,
                  ecp,
                  bas,
                  scratch.view,
                  reserve_arrays("Psp_hess", full, smallest),
                  std::vector<std::int32_t>(size_t(npsp) + 2, 0),
                  std::vector<std::int32_t>(size_t(mx) * size_t(mx), 0),
                  dens,
                  na,
                  thr,
                  hess};
    // The arrays and both work lists are shared by all pairs one after another, and Psp_hess
    // resets what it needs for each batch.
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            Psp_hess(shells[size_t(i)], shells[size_t(j)], x);
    retmark();
}

void psp_fder_drv(bool rhf, std::int64_t na, std::int64_t iat1, std::int64_t iat2, std::int64_t npsp,
                  std::int64_t ncf, std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas,
                  std::span<const std::int32_t> map, std::span<double> Fa, std::span<double> Fb)
{
    const double thr = 0.01 * rspthr_thr1("psp_fder_drv");
    check_threshold("psp_fder_drv", thr);
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    // An empty range (iat2 < iat1) gives 0 atoms and not a negative size; every atom then has
    // identity 0 and no pair does any work.
    const std::int64_t natb = std::max<std::int64_t>(iat2 - iat1 + 1, 0);
    if (std::int64_t(map.size()) < na)
        fatalerr(1, "psp_fder_drv", "atom map shorter than the atoms", std::int64_t(map.size()), na);
    // Three directions for each atom and triangle element: ncf = 4 has 10 elements, so two atoms
    // need 60 words. Fb is checked only when it will be written.
    if (std::int64_t(Fa.size()) < 3 * natb * ntri || (!rhf && std::int64_t(Fb.size()) < 3 * natb * ntri))
        fatalerr(1, "psp_fder_drv", "first-order matrices shorter than the batch", std::int64_t(Fa.size()),
                 3 * natb * ntri);
    const EcpData ecp = ecp_data(npsp, nuc);
    std::int32_t lecp = 0, lbas = 0, mxblk = 0;
    psp_dims(npsp, ecp.maxlpsp, ncs, inx, ecp.records, lecp, lbas, mxblk);
    const std::vector<EcpShell> shells = ecp_shells(ncs, inx, nuc, bas, "psp_fder_drv");
    // The atom numbers index the map in SlotIds, which does no check itself, so all of them are
    // tested before the first use.
    for (const EcpShell& s : shells)
        if (s.atom < 1 || s.atom > na)
            fatalerr(1, "psp_fder_drv", "shell on an atom outside the atom map", s.atom, na);
    for (const EcpCentre& c : ecp.centres)
        if (c.atom < 1 || c.atom > na)
            fatalerr(1, "psp_fder_drv", "ECP centre on an atom outside the atom map", c.atom, na);
    // The final false switches to map identities. Cutting the map to na entries matches the range
    // just checked.
    const SlotIds id{map.first(size_t(na)), iat1, iat2, false};
    DriverScratch scratch(lecp, lbas, 1);

    const std::int64_t mx = mxblk;
    const std::int64_t full = 3 * (npsp + 2) * mx * mx;
    // The identities must be used here as well: fewer atoms take slots, so a pair needs less than
    // in the gradient, and one without perturbed atoms needs nothing.
    std::int64_t smallest = 0;
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            smallest = std::max(
                smallest, smallest_batch(pair_need(shells[size_t(i)], shells[size_t(j)], ecp.centres, id), false));
    mmark();
    FderContext x{shells, ecp, bas, scratch.view, reserve_arrays("Psp_Fder", full, smallest), id, rhf, thr, Fa, Fb};
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            Psp_Fder(shells[size_t(i)], shells[size_t(j)], x);
    retmark();
}

// The term has three components and no dependence on which atom moves, so there are no slots and
// no batches. Ordinary vectors serve instead of the work array.
void psp_nmr_drv([[maybe_unused]] std::int64_t na, std::int64_t npsp, [[maybe_unused]] std::int64_t ncf,
                 std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas, std::int64_t ntri,
                 std::span<double> F)
{
    const double thr = 0.01 * rspthr_thr1("psp_nmr_drv");
    check_threshold("psp_nmr_drv", thr);
    if (std::int64_t(F.size()) < 3 * ntri)
        fatalerr(1, "psp_nmr_drv", "first-order matrices shorter than three triangles", std::int64_t(F.size()),
                 3 * ntri);
    const EcpData ecp = ecp_data(npsp, nuc);
    std::int32_t lecp = 0, lbas = 0, mxblk = 0;
    psp_dims(npsp, ecp.maxlpsp, ncs, inx, ecp.records, lecp, lbas, mxblk);
    const std::vector<EcpShell> shells = ecp_shells(ncs, inx, nuc, bas, "psp_nmr_drv");
    DriverScratch scratch(lecp, lbas, 1);
    // Kept outside the loops to reuse their memory; assign sets size and zeros anew for each pair,
    // which matters because the routines below add.
    std::vector<double> Pn, S, W;
    for (std::int64_t i = 0; i < ncs; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            const EcpShell& A = shells[size_t(i)];
            const EcpShell& B = shells[size_t(j)];
            // The term vanishes for a pair on one atom.
            if (A.atom == B.atom)
                continue;
            const size_t ncA = size_t(A.ncart), ncB = size_t(B.ncart);
            Pn.assign(3 * size_t(A.nprim) * size_t(B.nprim) * ncA * ncB, 0.0);
            const std::int32_t np = std::max({A.momentum + 1, B.momentum + 1, 2});
            // All centres add to the same three components, so one contraction per shell pair is
            // enough.
            for (const EcpCentre& c : ecp.centres) {
                PspPowers P;
                psp_powers(minus(c.position, A.centre), minus(c.position, B.centre), np, P);
                psp_nmr_prim(bas, A, B, centre_view(ecp, c), P, scratch.view, thr, screening_limit, Pn);
            }
            const size_t ngA = size_t(A.ncont), ngB = size_t(B.ncont);
            S.assign(3 * ngA * ngB * ncA * ncB, 0.0);
            psp_contract(A, B, 3, Pn, S);
            // The vector length for the change to spherical functions takes in the contracted
            // sets: 3 components times all pairs of sets.
            const std::int64_t nv = 3 * std::int64_t(ngA * ngB);
            if (A.spherical || B.spherical) {
                W.assign(size_t(nv) * ncA * ncB, 0.0);
                psp_sphtran(S, nv, A.type, A.spherical ? 1 : 0, A.ncart, A.nf, B.type, B.spherical ? 1 : 0, B.ncart,
                            B.nf, W);
            }
            for (size_t ga = 0; ga < ngA; ++ga)
                for (std::int32_t fa = 1; fa <= A.nf; ++fa) {
                    const std::int64_t mu = A.first_function + std::int64_t(ga) * A.nf + fa;
                    for (size_t gb = 0; gb < ngB; ++gb)
                        for (std::int32_t fb = 1; fb <= B.nf; ++fb) {
                            const std::int64_t nu = B.first_function + std::int64_t(gb) * B.nf + fb;
                            // The diagonal needs no value, since a function paired with itself has
                            // both centres on one atom, where the term is zero. The other half is
                            // left out because swapping the two functions reverses the sign of A -
                            // B, so it isn't an independent result.
                            if (nu >= mu)
                                continue;
                            // Component steps use the Cartesian count ncA even after the change to
                            // spherical functions.
                            const size_t from = 3 * (ga + ngA * (gb + ngB * (size_t(fa - 1) + ncA * size_t(fb - 1))));
                            const size_t to = size_t(mu * (mu - 1) / 2 + nu - 1);
                            // Here the direction runs slowest, one whole triangle after another,
                            // unlike in psp_fder_drv. With ntri = 10 the y value of element (3, 1)
                            // goes to 10 + 3 = 13.
                            for (size_t c = 0; c < 3; ++c)
                                F[c * size_t(ntri) + to] += S[from + c];
                        }
                }
        }
}

} // namespace zam
