// The internal-coordinate step of an optimization cycle (see getint.hpp).
#include "geometry/optimizer/getint.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/convect.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/hesstrans.hpp"
#include "geometry/optimizer/intgrad.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primcons.hpp"
#include "geometry/optimizer/primfc.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

std::vector<std::int32_t> atomic_numbers(const GetIntArgs& a)
{
    // GetAtNo works on a copy, so the caller's names stay as they are; atsymb needs at least
    // natoms entries.
    std::vector<std::string> names(a.atsymb.begin(), a.atsymb.begin() + a.natoms);
    std::vector<std::int32_t> ian(at(a.natoms));
    GetAtNo(a.natoms, names, ian);
    return ian;
}

// Handles the iregen -1 case on its own: B, values, gradient and Hessian, without constraints,
// symmetry reduction or primitive weights. It leaves the kept threshold alone.
int sparse_mode(GetIntArgs& a)
{
    const int iout = igetival("iout");
    const std::int64_t n3 = 3 * a.natoms, nic = a.nic;
    const PrimList& prims = *a.prims;
    std::int64_t stored = 0;
    // An upper bound made before B exists: 12 Cartesian components per primitive in a coordinate,
    // capped at 3N. With 10 atoms, a coordinate of 2 primitives counts 24 and one of 5 counts 30,
    // not 60. The later checks use the true count from nnzb().
    for (std::int64_t k = 0; k < nic; ++k)
        stored += std::min<std::int64_t>(n3, 12 * a.sparse.nutc[at(k)]);
    // Row and column forms (value and index each) of the stored elements,
    // one dense column being gathered, the primitive values.
    memcheck(a.nmem, 4 * stored + n3 + prims.size() + nic + 1, 8, "GetINT-8");
    SparseB b;
    S_MakeB(a.natoms, a.xc, prims, a.torref, 1, a.bskal, a.iprnt, nic, a.sparse, b, a.primval);
    S_AtVEC(nic, a.primval, a.sparse, a.vint1);
    memcheck(a.nmem, 4 * b.nnzb() + 5 * nic + n3 + 1, 8, "GetINT-9");
    // Both gradient calls work on vint2 and must run in this order; a failure in either one
    // returns before the Hessian is touched.
    if (const int err = S_IntGRD1(a.natoms, nic, a.gc, a.iprnt, b, a.vint2); err != 0)
        return err;
    memcheck(a.nmem, 4 * b.nnzb() + 5 * n3 + nic + 1, 8, "GetINT-0");
    if (const int err = S_IntGRD2(a.natoms, nic, a.gc, a.iprnt, b, a.vint2); err != 0)
        return err;
    // Here 0 gives a unit matrix, as -2 does, whereas the dense path transforms hcart for 0. Since
    // ihess is reset to 0 below, a caller that wants the next cycle to update hint has to set it
    // to 1.
    if (a.ihess == -1) {
        if (a.iprnt >= 3)
            io::write_line(iout, " Setting Up Default Hessian");
        const std::vector<std::int32_t> ian = atomic_numbers(a);
        std::vector<double> f(at(prims.size()));
        S_DefHES(nic, static_cast<int>(a.kstb), prims, a.xc, ian, f, a.sparse, a.hint);
    } else if (a.ihess == 1) {
        std::vector<double> w1(at(nic)), w2(at(nic));
        UpdHESS(nic, a.iupdat, a.iprnt, a.vint4, a.vint2, a.vint3, w1, w2, a.hint);
    } else {
        if (a.iprnt >= 3)
            io::write_line(iout, " Initial Hessian is a Unit Matrix");
        scalmat(nic, 1.0, a.hint);
    }
    a.ihess = 0;
    a.nactive = nic;
    return 0;
}

} // namespace

GetIntState& getint_state()
{
    // One object serves the whole process, so a threshold lowered in one GetINT call also holds in
    // later ones.
    static GetIntState state;
    return state;
}

void VecPRIM(std::int64_t nic, std::int64_t nprim, std::int64_t nprim0, std::span<const double> vint3,
             std::span<const double> vint4, std::span<const double> vint2, std::span<const double> ut,
             std::span<const double> ut0, std::span<double> gp0, std::span<double> dp, std::span<double> gp)
{
    // The previous gradient and step belong to the old coordinates and are expanded with ut0, the
    // current gradient with ut. The two sides can therefore differ in length until MapPRIM lines
    // them up.
    std::fill_n(gp0.begin(), nprim0, 0.0);
    std::fill_n(dp.begin(), nprim0, 0.0);
    std::fill_n(gp.begin(), nprim, 0.0);
    for (std::int64_t k = 0; k < nic; ++k) {
        for (std::int64_t i = 0; i < nprim0; ++i) {
            gp0[at(i)] += ut0[at(k * nprim0 + i)] * vint3[at(k)];
            dp[at(i)] += ut0[at(k * nprim0 + i)] * vint4[at(k)];
        }
        for (std::int64_t i = 0; i < nprim; ++i)
            gp[at(i)] += ut[at(k * nprim + i)] * vint2[at(k)];
    }
}

void MapPRIM(std::int64_t nprim, std::int64_t nprim0, int khpr, std::span<const std::int32_t> ipmap,
             std::span<double> gp0, std::span<double> dp, std::span<double> hprim, std::span<double> gp)
{
    // new index of each kept old primitive, and the new ones
    std::vector<std::int64_t> old_of(at(nprim), -1);
    // io walks the old list and in the new one. For ipmap 0, -1, 1, 0 with three primitives on
    // each side, old_of becomes 0, -1, 2: old 1 is dropped, new 1 has no predecessor and old 2
    // keeps its place.
    std::int64_t io = 0, in = 0;
    for (const std::int32_t entry : ipmap) {
        if (entry == 0) {
            // Entries beyond either list are not recorded, so such a new index stays at -1 and is
            // treated as a new primitive.
            if (io < nprim0 && in < nprim)
                old_of[at(in)] = io;
            ++io;
            ++in;
        } else if (entry == 1) {
            ++in;
        } else {
            ++io;
        }
    }
    // Built in separate arrays because hprim changes its column length from nprim0 to nprim;
    // writing in place would destroy elements still to be read.
    std::vector<double> g0(at(nprim), 0.0), d(at(nprim), 0.0), h(at(nprim * nprim), 0.0);
    for (std::int64_t i = 0; i < nprim; ++i) {
        const std::int64_t o = old_of[at(i)];
        if (o < 0) {
            // A new primitive has no history: its step and both gradients are zero and its
            // couplings to the others stay zero, so just this diagonal represents it.
            h[at(i * nprim + i)] = khpr == 1 ? 1.0 : 0.2;
            gp[at(i)] = 0.0;
            continue;
        }
        g0[at(i)] = gp0[at(o)];
        d[at(i)] = dp[at(o)];
        for (std::int64_t j = 0; j < nprim; ++j)
            if (old_of[at(j)] >= 0)
                h[at(j * nprim + i)] = hprim[at(old_of[at(j)] * nprim0 + o)];
    }
    std::copy(g0.begin(), g0.end(), gp0.begin());
    std::copy(d.begin(), d.end(), dp.begin());
    std::copy(h.begin(), h.end(), hprim.begin());
}

// Dense calls build B, values and gradient in a loop of at most two passes, then the weights, then
// the Hessian that ihess and iregen select, and last the pruning of primitives. Each stage reads
// what the one before left in a, above all ut, nic and nactive, so the order matters.
int GetINT(GetIntArgs& a)
{
    const int iout = igetival("iout");
    if (a.iregen == -1)
        return sparse_mode(a);
    GetIntState& state = getint_state();
    // Lowered before thr is read, so this same call already uses the tighter value.
    if (a.ihess == 0)
        state.thr = 1.0e-9;
    const double thr = state.thr;
    PrimList& prims = *a.prims;
    const std::int64_t n3 = 3 * a.natoms, nprim = prims.size();
    const bool linear = a.group == "c*v " || a.group == "d*h ";
    const bool new_set = a.ncycle == 1 || a.iregen >= 1;
    std::int64_t ncur = a.nic;
    if (new_set) {
        // A new set starts from the full space, before symmetry and constraints reduce it: 3
        // coordinates for a bent triatomic (9 - 6), 2 for a linear one. ut must have room for that
        // many columns.
        ncur = linear ? a.natoms - 1 : std::max(a.nic, n3 - 6);
        a.kstb = a.ncon;
    }
    bool first_pass = new_set;
    // B is built with unit weights; a new set gets its real weights after the loop.
    std::fill_n(a.primwt.begin(), nprim, 1.0);

    const bool transform = a.ihess == 0;
    // Counted in 8-byte words, hence the factor 8 in the error call. For 3 atoms, 3 primitives and
    // 3 coordinates with a Hessian to transform, the first sum gives 60 and the second 162, so 162
    // words are needed.
    std::int64_t need = n3 * ncur + 2 * nprim + (transform ? n3 * ncur : 0);
    if (transform)
        need = std::max(need, (nprim + 3 * ncur) * n3 + 2 * n3 * a.nic);
    if (a.nmem < need)
        allocerr(8 * need, 6, "GetINT");
    // B, B^-1 and the primitive values, with the internal gradient's own
    // scratch (B^t, right-hand side, preconditioner, solver vectors).
    memcheck(a.nmem, (transform ? n3 * ncur : 0) + n3 * ncur + 2 * nprim + n3 * ncur + 6 * ncur + n3, 8, "GetINT-1");

    // Sized for the first pass; the second pass reuses the same buffers with ncur set to nic.
    std::vector<double> b(at(n3 * ncur)), binv(at(n3 * ncur)), ginv(at(ncur * ncur));
    for (;;) {
        int bstatus = 0;
        MakeBMAT(a.natoms, a.xc, prims, a.primwt, a.torref, true, true, 1, a.bskal, a.iprnt, ncur, a.ut, b,
                 a.primval, bstatus);
        if (transform) {
            memcheck(a.nmem, 2 * n3 * ncur + 2 * ncur * ncur, 8, "GetINT-2");
            // A Hessian transformed with a stale or undefined inverse would
            // hand the optimizer a wrong Hessian without notice.
            if (InvBMAT(a.natoms, ncur, a.iprnt, b, ginv, binv) != 0) {
                io::writef(iout, "(/,2X,'***ERROR*** Unable to Invert B-Matrix in',' <GetINT>')");
                return -1;
            }
        }
        AtVEC(nprim, ncur, a.primval, a.ut, a.vint1);
        if (const int err = IntGRAD(a.natoms, ncur, b, a.gc, a.iprnt, a.vint2); err != 0)
            return err;
        // An unchanged set leaves here after one pass with nactive as the caller passed it. A
        // constrained new set leaves here after its second pass.
        if (!first_pass)
            break;
        // Without constraints no second pass follows, so the gradient, values and inverse are used
        // below as they stand after this call. That is why they are passed along with ut.
        if (a.nic != ncur)
            SymDIC(nprim, ncur, a.nic, n3, thr, a.iprnt, a.ut, a.vint2, a.vint1, transform ? 0 : 1, binv);
        if (a.ncon < 1) {
            a.nactive = a.nic;
            break;
        }
        memcheck(a.nmem, (transform ? n3 * ncur : 0) + n3 * ncur + nprim * (2 * a.ncon + a.nic), 8, "GetINT-3");
        std::vector<double> cvec(at(nprim * a.ncon)), pvec(at(nprim * (a.ncon + a.nic)));
        // From here on kstb is the number of constraint vectors ConVECT returned, which replaces
        // the ncon set at the start.
        a.kstb = ConVECT(a.nic, nprim, a.ncon, a.ipcon, a.icomp, a.wcomp, a.ipcomp, a.ut, thr, a.iprnt, a.icflag,
                         cvec, pvec);
        if (const int err = SCHMIDT(a.nic, nprim, a.kstb, cvec, thr, a.iprnt, pvec, a.nactive, a.icflag, a.ut);
            err != 0)
            return err;
        // SCHMIDT has changed ut, so B, its inverse, the values and the gradient of the first pass
        // no longer match the coordinates. The second pass rebuilds them in the final set.
        ncur = a.nic;
        first_pass = false;
    }
    const std::int64_t nic = a.nic;

    if (new_set) {
        // The weight is the sum of a primitive's squared coefficients over the active coordinates:
        // 0.6 and 0.8 in two columns give 0.36 + 0.64 = 1. Sums below 1e-7 become exactly 0, which
        // the equality test further down relies on.
        for (std::int64_t i = 0; i < nprim; ++i) {
            double w = 0.0;
            for (std::int64_t k = 0; k < a.nactive; ++k)
                w += a.ut[at(k * nprim + i)] * a.ut[at(k * nprim + i)];
            a.primwt[at(i)] = std::fabs(w) < 1.0e-7 ? 0.0 : w;
        }
        if (a.iprnt >= 5) {
            io::writef(iout, "(/,'  Primitive Weights in Final Non-Redundant',' Optimization Space',/)");
            for (std::int64_t i = 0; i < nprim; ++i)
                io::writef(iout, "('  Weight for primitive ',I5,' is  ',F10.6)", static_cast<long long>(i + 1),
                           a.primwt[at(i)]);
        }
        // The constraint columns follow the active ones in ut. A primitive that appears just in a
        // constraint has weight 0 so far and gets 1 here, so that it does not look unused to the
        // later steps that read primwt.
        for (std::int64_t k = a.nactive; k < a.nactive + a.kstb; ++k)
            for (std::int64_t i = 0; i < nprim; ++i)
                if (a.primwt[at(i)] == 0.0 && std::fabs(a.ut[at(k * nprim + i)]) > 1.0e-7)
                    a.primwt[at(i)] = 1.0;
    }

    // With lhflag set, hint, hprim and ihess all stay as they were.
    if (!a.lhflag) {
        // The incoming value is kept because it also decides how hprim is seeded below.
        const int ihess = a.ihess;
        if (ihess == 0) {
            // HessINT's displaced primitive B-matrices and its two coordinate
            // B-matrices of nic columns each.
            memcheck(a.nmem, n3 * (nprim + 2 * nic), 8, "GetINT-4");
            // binv must belong to the final ut. The loop guarantees this, since it inverts B in
            // each pass whenever a Hessian is to be transformed.
            HessINT(a.natoms, a.idb, a.iprnt, a.xc, a.vint2, a.hcart, prims, a.primwt, a.bskal, nic, a.ut, binv,
                    a.hint);
            memcheck(a.nmem, 2 * a.natoms + nprim * (nprim + 1 + nic), 8, "GetINT-5");
            const std::vector<std::int32_t> ian = atomic_numbers(a);
            PartHESS(a.natoms, ian, a.xc, prims, nic, a.hcart, a.iprnt, a.ut, a.hint);
        } else if (ihess == -1) {
            if (a.iprnt >= 3)
                io::write_line(iout, " Setting Up Default Hessian");
            const std::vector<std::int32_t> ian = atomic_numbers(a);
            std::vector<double> f(at(nprim));
            DefHESI(nic, static_cast<int>(a.kstb), prims, a.xc, ian, f, a.ut, a.hint);
        } else if (ihess == -2) {
            if (a.iprnt >= 3)
                io::write_line(iout, " Initial Hessian is a Unit Matrix");
            scalmat(nic, 1.0, a.hint);
        } else if (a.iregen < 1) {
            if (ihess == 1) {
                std::vector<double> w1(at(nic)), w2(at(nic));
                UpdHESS(nic, a.iupdat, a.iprnt, a.vint4, a.vint2, a.vint3, w1, w2, a.hint);
            }
        } else {
            if (a.iprnt >= 3)
                io::write_line(iout, " Updating Hessian Over Primitive Internals");
            // The larger of the two lengths, because gp0 and dp come in with nprim0 entries and
            // leave MapPRIM with nprim.
            const std::int64_t np = std::max(nprim, a.nprim0);
            memcheck(a.nmem, 4 * np + a.nprim0 * nprim, 8, "GetINT-6");
            std::vector<double> gp0(at(np)), dp(at(np)), gp(at(np)), w1(at(np)), w2(at(np));
            // When the set is rebuilt, hint from the last cycle refers to other coordinates and
            // cannot be updated directly. Step and gradients are therefore expanded to primitives,
            // matched to the current list if it changed, used to update hprim, and the result is
            // projected onto the new ut.
            VecPRIM(nic, nprim, a.nprim0, a.vint3, a.vint4, a.vint2, a.ut, a.ut0, gp0, dp, gp);
            if (a.lpchg)
                MapPRIM(nprim, a.nprim0, a.khpr, a.ipmap, gp0, dp, a.hprim, gp);
            UpdHESS(nprim, a.iupdat, a.iprnt, dp, gp, gp0, w1, w2, a.hprim);
            HPrimToDIC(nic, nprim, a.hprim, a.ut, a.hint);
        }

        // On the first cycle of a regenerated set, hprim gets its starting values here, so that
        // later cycles have a primitive Hessian to update.
        if (a.iregen >= 1 && a.ncycle == 1) {
            int start = ihess;
            if (start == 0) {
                memcheck(a.nmem, 2 * n3 * nprim + 2 * nprim * nprim + 2 * nprim + 1, 8, "GetINT-7");
                std::vector<double> gi(at(nprim * n3));
                if (GenINV(a.natoms, a.xc, prims, a.iprnt, gi) != 0) {
                    io::writef(iout, "('**WARNING** Problems Transforming Hessian to Primitive',' Internals')");
                    // A failed inverse does not end the cycle: -1 sends start on to the default
                    // primitive Hessian below, while hint keeps the transformed one.
                    start = -1;
                } else {
                    if (a.iprnt >= 2)
                        io::writef(iout, "(/,' Transforming Cartesian Hessian to Primitive',' Internal Coordinates')");
                    // Forms hprim = gi hcart gi^T in two stages, with w = hcart gi^T in between.
                    // This takes about 9N^2 nprim + 3N nprim^2 multiplications instead of the 9N^2
                    // nprim^2 of a direct fourfold sum.
                    std::vector<double> w(at(n3 * nprim), 0.0);
                    for (std::int64_t i = 0; i < nprim; ++i)
                        for (std::int64_t c = 0; c < n3; ++c) {
                            const double g = gi[at(c * nprim + i)];
                            for (std::int64_t r = 0; r < n3; ++r)
                                w[at(i * n3 + r)] += a.hcart[at(c * n3 + r)] * g;
                        }
                    for (std::int64_t j = 0; j < nprim; ++j)
                        for (std::int64_t i = 0; i < nprim; ++i) {
                            double s = 0.0;
                            for (std::int64_t r = 0; r < n3; ++r)
                                s += gi[at(r * nprim + i)] * w[at(j * n3 + r)];
                            a.hprim[at(j * nprim + i)] = s;
                        }
                    if (a.iprnt >= 6) {
                        io::writef(iout, "(/,'  Primitive Force Constant Matrix')");
                        printmat(nprim, nprim, nprim, a.hprim);
                    }
                }
            }
            if (start == -2) {
                if (a.iprnt >= 3)
                    io::write_line(iout, " Initial Primitive Hessian is a Unit Matrix");
                scalmat(nprim, 1.0, a.hprim);
                // Recorded so that MapPRIM later gives new primitives the diagonal 1.0, in line
                // with this unit matrix, rather than 0.2.
                a.khpr = 1;
            } else if (start != 0) {
                // Reached for a start of 0 only after the inverse failed; a successful
                // transformation leaves start at 0 and skips this branch.
                if (a.iprnt >= 2)
                    io::write_line(iout, " Setting up Default Primitive Hessian");
                const std::vector<std::int32_t> ian = atomic_numbers(a);
                DefHESP(static_cast<int>(a.kstb), prims, a.xc, ian, a.hprim);
            }
        }
        // Left at 0, the next dense call that needs a Hessian would transform hcart again, so the
        // caller sets the mode it wants for the next cycle.
        a.ihess = 0;
    }

    // Comes last because it can shorten and renumber the primitive list, while nprim and the loops
    // above still use the old one. It applies on the first cycle of a set that is not regenerated.
    if (a.iregen <= 0 && a.ncycle == 1 && a.kprm == -1)
        ElimPRIM(nic, thr, a.iprnt, a.primwt, prims, a.torref, a.ut, a.ipcon.first(at(a.ncon)), a.ipcomp);
    return 0;
}

} // namespace zam
