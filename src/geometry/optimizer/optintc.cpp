// The internal-coordinate and Z-matrix parts of an optimization step (see
// optintc.hpp).
#include "geometry/optimizer/optintc.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/getint.hpp"
#include "geometry/optimizer/optgeom.hpp"
#include "geometry/optimizer/hesstrans.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/optchecks.hpp"
#include "geometry/optimizer/updhess.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/zmatcoords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The routines below size their scratch as vectors of their own; the work
// array the optimization cycle checked holds none of it.
constexpr std::int64_t free_words = std::numeric_limits<std::int64_t>::max() / 16;

void grow(std::vector<double>& v, std::int64_t n)
{
    if (static_cast<std::int64_t>(v.size()) < n)
        v.resize(at(n), 0.0);
}

std::string group4(const std::string& group)
{
    std::string g = group;
    g.resize(4, ' ');
    lowcase(g, 4);
    return g;
}

SymOps symmetry_of(const OptState& st, const OptSymData& sym)
{
    // The symmetry data cover the real atoms only.
    if (st.ndum > 0 || sym.ntrans < 2)
        return SymOps{};
    return SymOps{sym.ntrans, sym.ops, sym.map};
}

// The capacity of the primitive list: the card reader's estimate.
std::int64_t primitive_capacity(const OptState& st, std::int64_t n)
{
    int flag = 0;
    tstival("nprim", flag);
    std::int64_t estimate = flag == 1 ? igetival("nprim") : 0;
    if (estimate <= 0)
        estimate = 10 * n * n + 100;
    if (st.iopt[optw::coordtype] == 1)
        estimate += 99;
    return estimate;
}

// The Cartesian Hessian of the atoms and dummy atoms: the optimizer's for
// the atoms, a unit block for the dummies.
std::vector<double> centre_hessian(const OptState& st, std::int64_t n)
{
    const std::int64_t n3 = 3 * n, r3 = 3 * st.natoms;
    std::vector<double> h(at(n3 * n3), 0.0);
    for (std::int64_t j = 0; j < n3; ++j)
        for (std::int64_t i = 0; i < n3; ++i)
            h[at(j * n3 + i)] = (i < r3 && j < r3) ? st.hcart[at(j * r3 + i)] : (i == j ? 1.0 : 0.0);
    return h;
}

void keep_atom_block(OptState& st, std::int64_t n, const std::vector<double>& h)
{
    const std::int64_t n3 = 3 * n, r3 = 3 * st.natoms;
    for (std::int64_t j = 0; j < r3; ++j)
        for (std::int64_t i = 0; i < r3; ++i)
            st.hcart[at(j * r3 + i)] = h[at(j * n3 + i)];
}

} // namespace

int IntcGEN(OptState& st, const OptSymData& sym, int print)
{
    const int iout = igetival("iout");
    IntcState& in = st.intc;
    const OptOptions& o = st.iopt;
    const std::int64_t n = intc_centres(st);
    const int regen = o[optw::regen];
    const bool setup = st.ncycle == -1;
    if (print >= 2)
        io::writef(iout, st.ncycle < 1 ? "(/,'** GENERATION OF INTERNAL COORDINATES **')"
                                       : "(/,'** REGENERATION OF INTERNAL COORDINATES **')");
    if (setup) {
        in = IntcState();
        in.prims = PrimList(primitive_capacity(st, n));
        in.ic.assign(at(n * n), 0);
        if (st.nconn >= 1)
            RdCONN(n, st.nconn, print, in.ic);
    } else {
        // A full regeneration starts again from the user's bonds; the other
        // keeps the bonds found so far.
        if (regen == 2) {
            std::fill(in.ic.begin(), in.ic.end(), 0);
            if (st.nconn >= 1)
                RdCONN(n, st.nconn, print, in.ic);
        }
        // The previous coordinates, over which the Hessian of the primitives
        // is carried to the new ones.
        in.nprim0 = in.prims.size();
        in.ut0.assign(in.ut.begin(), in.ut.begin() + in.nprim0 * in.nic);
        in.klist0 = in.prims.klist;
    }

    // Fixed atoms become constraints: room for one per primitive more.
    const std::int64_t capacity = st.ncon + (st.nfix > 3 * st.ndum ? in.prims.npmax : 0);
    st.ictyp.resize(at(capacity), 0);
    st.rcon.resize(at(capacity), 0.0);
    st.icon.resize(at(4 * capacity), 0);
    in.ipcon.assign(at(std::max<std::int64_t>(capacity, 1)), 0);
    in.ipcomp.assign(at(std::max<std::int64_t>(st.ncprim, 1)), 0);
    // The dummy atoms' coordinates are fixed in the list, but they are no
    // atoms to hold in place.
    std::vector<std::int32_t> fixed(st.ifix.begin(), st.ifix.begin() + 3 * n);
    std::fill(fixed.begin() + 3 * st.natoms, fixed.end(), 0);

    IntcConstraints con;
    con.ncon = st.ncon;
    con.cons = {st.ictyp, st.rcon, st.icon};
    con.ipcon = in.ipcon;
    con.ncprim = st.ncprim;
    con.icprim = st.icprim;
    con.ipcomp = in.ipcomp;
    con.nfix = setup ? st.nfix - 3 * st.ndum : 0;
    con.ifix = fixed;

    const std::string group = group4(sym.group);
    const IntcMolecule mol{n,           st.names, std::span<const double>(st.xc).first(at(3 * n)),
                           static_cast<std::int64_t>(st.imol.size()) - 1,
                           st.imol,     group,    sym.nuniq > 0 ? sym.nuniq : n,
                           st.ndum > 0 ? 1 : sym.ntrans};
    IntcOptions opt;
    opt.igen = setup ? (regen == -1 ? -1 : 2) : regen;
    opt.itop = o[optw::coordtype];
    opt.notors = o[optw::notors];
    opt.bcut = o[optw::cutoff] * 1.0e-6;
    opt.bskal = o[optw::bskal] * 1.0e-3;
    opt.linthr = o[optw::linear] * 0.017453292519943295;
    opt.iprnt = print;
    IntcCoords coords;
    int izstat = setup ? 0 : in.kprm;
    ZMatSelection zsel;
    const int err = MakeINTC(mol, con, opt, free_words, in.prims, in.ic, coords, zsel, izstat);
    // Constraints added for fixed atoms stay for the rest of the optimization.
    st.ncon = con.ncon;
    st.ictyp.resize(at(st.ncon));
    st.rcon.resize(at(st.ncon));
    st.icon.resize(at(4 * st.ncon));
    st.icflag.resize(at(st.ncon), 0);
    in.ipcon.resize(at(std::max<std::int64_t>(st.ncon, 1)));
    const std::int64_t nvar = 3 * n + st.ncon;
    for (auto* v : {&st.xc, &st.dlast})
        v->resize(at(nvar), 0.0);
    st.ifix.resize(at(nvar), 0);
    if (err != 0)
        return err;

    in.kprm = izstat;
    if (izstat != -1)
        in.zsel = std::move(zsel);
    in.ut = std::move(coords.ut);
    in.torref = std::move(coords.torref);
    in.primval = std::move(coords.primval);
    const std::int64_t nprim = in.prims.size();
    in.primwt.assign(at(nprim), 1.0);
    if (regen >= 1) {
        const std::int64_t np = std::max(nprim, in.nprim0);
        in.hprim.resize(at(np * np), 0.0);
    }
    in.lpchg = false;
    in.ipmap.clear();
    if (!setup && regen == 2 && o[optw::coordtype] >= 2) {
        std::int64_t nmap = 0;
        std::vector<std::int32_t> ipmap(at(nprim + in.nprim0));
        const std::int64_t nfirst = coords.nprim0;
        in.lpchg = ChkPRIM(nfirst, in.nprim0, in.klist0, nprim, in.prims.klist, nmap, ipmap) != 0;
        ipmap.resize(at(nmap));
        in.ipmap = std::move(ipmap);
        if (nprim > in.prims.npmax) {
            io::writef(iout, "(/,2X,'***ERROR*** Too Many Primitives in Cluster',' Optimization',/,14X,"
                             "'Suggest Restart with Current Geometry')");
            progexit(9);
        }
    }
    // The values carry a multiplier per constraint behind the coordinates.
    const std::int64_t nv = std::max<std::int64_t>(3 * n, st.ndeg) + st.ncon;
    for (auto* v : {&in.vint1, &in.vint2, &in.vint3, &in.vint4})
        grow(*v, nv);
    grow(in.hint, nv * nv);
    return 0;
}

int IntcGRAD(OptState& st, const OptSymData& sym, OptStepControl& ctl, bool steepest, std::span<const double> g)
{
    IntcState& in = st.intc;
    const OptOptions& o = st.iopt;
    const std::int64_t n = intc_centres(st);
    const std::int64_t n3 = 3 * n;
    std::vector<double> gc(at(n3), 0.0);
    std::copy_n(g.begin(), 3 * st.natoms, gc.begin());
    std::vector<double> hc = centre_hessian(st, n);
    if (st.ncycle == 1)
        in.nic = st.ndeg;
    std::copy_n(in.vint2.begin(), in.nic, in.vint3.begin());

    const std::string group = group4(sym.group);
    GetIntArgs a;
    a.ncycle = st.ncycle;
    a.natoms = n;
    a.atsymb = st.names;
    a.xc = std::span<double>(st.xc).first(at(n3));
    a.group = group;
    a.nic = in.nic;
    a.ncon = st.ncon;
    a.icflag = st.icflag;
    a.ipcon = in.ipcon;
    a.kstb = in.kstb;
    a.nactive = in.nactive;
    a.icomp = st.icomp;
    a.wcomp = st.wcomp;
    a.ipcomp = in.ipcomp;
    a.lhflag = steepest;
    a.iprnt = ctl.print;
    a.ihess = ctl.hess_status;
    a.iupdat = ctl.update;
    a.idb = o[optw::gradterm];
    a.gc = gc;
    a.hcart = hc;
    a.prims = &in.prims;
    a.nprim0 = in.nprim0;
    a.iregen = o[optw::regen];
    a.bskal = o[optw::bskal] * 1.0e-3;
    a.primwt = in.primwt;
    a.torref = in.torref;
    a.ut = in.ut;
    a.primval = in.primval;
    a.hprim = in.hprim;
    a.ut0 = in.ut0;
    a.ipmap = in.ipmap;
    a.lpchg = in.lpchg;
    a.kprm = in.kprm;
    a.khpr = in.khpr;
    a.vint3 = in.vint3;
    a.vint4 = in.vint4;
    a.vint1 = in.vint1;
    a.vint2 = in.vint2;
    a.hint = in.hint;
    a.nmem = free_words;
    const int err = GetINT(a);
    if (err != 0)
        return err;
    ctl.hess_status = a.ihess;
    ctl.update = a.iupdat;
    in.nic = a.nic;
    in.nactive = a.nactive;
    in.kstb = a.kstb;
    in.khpr = a.khpr;
    keep_atom_block(st, n, hc);
    return 0;
}

int IntcSTEP(OptState& st, const OptSymData& sym, const OptStepControl& ctl, double energy, bool fullback,
             bool& converged)
{
    const int iout = igetival("iout");
    IntcState& in = st.intc;
    const OptOptions& o = st.iopt;
    const std::int64_t n = intc_centres(st);
    const std::int64_t n3 = 3 * n;
    const std::int64_t nic = in.nic, nact = in.nactive;
    const int print = ctl.print;

    std::vector<std::int32_t> flags;
    std::vector<double> dev;
    const int violated = ChkCONS(n, st.ncon, st.xc, st.ictyp, st.rcon, st.icon, st.icflag, o[optw::ctol] * 1.0e-6,
                                 print, flags, dev);
    if (violated == 0) {
        std::vector<double> h(at(nact * nact));
        for (std::int64_t j = 0; j < nact; ++j)
            std::copy_n(in.hint.begin() + j * nic, nact, h.begin() + j * nact);
        std::fill(in.vint4.begin() + nact, in.vint4.begin() + nic, 0.0);
        OPTINT(ctl, nact, energy, st.eold, in.vint1, in.vint2, in.vint3, h, in.vint4, st.hist, st.rmsg, converged);
    } else {
        const std::int64_t ncons = static_cast<std::int64_t>(flags.size());
        if (nact + ncons != nic) {
            // The constraint list and the constrained coordinates disagree:
            // a Lagrangian over either would hold the wrong coordinates.
            io::writef(iout, "(/,2X,'***ERROR*** Problems with Lagrangian - Terminating',' Optimization')");
            progexit(9);
        }
        // ChkCONS measures each constraint on its own primitive; constraints
        // that hold symmetry-equivalent primitives share one coordinate, the
        // sum of their primitives, which must move by the sum of their
        // deviations.
        std::vector<std::int32_t> each_flag;
        std::vector<double> each_dev;
        const std::vector<std::int32_t> none(at(st.ncon), 0);
        ChkCONS(n, st.ncon, st.xc, st.ictyp, st.rcon, st.icon, none, o[optw::ctol] * 1.0e-6, 0, each_flag, each_dev);
        const std::int64_t nprim = in.prims.size();
        // The constraint's primitive comes from the checkpoint when the list
        // was not made again this pass: one beyond the list would read
        // another coordinate's row.
        for (std::int64_t k = 0; k < st.ncon; ++k)
            if (in.ipcon[at(k)] < 0 || in.ipcon[at(k)] > nprim) {
                // Only a list the checkpoint brought back can be damaged;
                // the first cycle made its own, and no checkpoint is to
                // blame (nor would removing one help).
                if (st.ncycle > 1)
                    bad_checkpoint_value("IPCON");
                fatalerr(1, "OPTGEOM",
                         "Constraint " + std::to_string(k + 1) + " names primitive " +
                             std::to_string(in.ipcon[at(k)]) + " of a coordinate list of " + std::to_string(nprim),
                         0, 0);
            }
        for (std::int64_t j = 0; j < ncons; ++j) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < st.ncon; ++k) {
                const std::int32_t p = in.ipcon[at(k)];
                if (p > 0)
                    sum += in.ut[at((nact + j) * nprim + p - 1)] * each_dev[at(k)];
            }
            if (sum != 0.0)
                dev[at(j)] = sum;
        }
        std::vector<double> h(in.hint.begin(), in.hint.begin() + nic * nic);
        if (OPTINTC(ctl, nic, nact, ncons, flags, dev, energy, st.eold, in.vint1, in.vint2, h, in.vint4, st.hist,
                    st.rmsg, converged) != 0) {
            io::writef(iout, "(/,2X,'***ERROR*** Problems with Lagrangian - Terminating',' Optimization')");
            progexit(9);
        }
    }
    if (converged)
        return 0;

    const std::span<double> xc = std::span<double>(st.xc).first(at(n3));
    const SymOps symops = symmetry_of(st, sym);
    if (fullback) {
        std::copy(xc.begin(), xc.end(), st.dlast.begin());
        double scale = 1.0;
        const int err = GetCART(n, nic, o[optw::regen], std::span<double>(in.vint1).first(at(nic)),
                                std::span<double>(in.vint4).first(at(nic)), in.prims, in.primwt, in.torref, in.ut,
                                symops, o[optw::bskal] * 1.0e-3, print, scale, xc, free_words);
        if (err != 0) {
            std::copy_n(st.dlast.begin(), n3, xc.begin());
            return -1;
        }
        if (print >= 2)
            printxyz(iout, 0, n, st.names, xc);
        DispCOORD(n3, print, xc, st.dlast);
        return 0;
    }
    const std::vector<double> start(xc.begin(), xc.end());
    std::vector<double> mask(at(in.prims.size()), 1.0);
    const int err = GetCARTZ(n, nic, o[optw::regen], std::span<const double>(in.vint1).first(at(nic)),
                             std::span<double>(in.vint4).first(at(nic)), in.prims, mask, in.torref, in.ut,
                             SparseUT{}, symops, print, in.primval, in.zsel, in.kprm, xc, free_words);
    if (err != 0) {
        std::copy(start.begin(), start.end(), xc.begin());
        return -1;
    }
    return 0;
}

std::vector<double> cartesian_ts_mode(const OptState& st)
{
    const std::int64_t n3 = 3 * st.natoms;
    if (n3 < 6 || std::ssize(st.hcart) < n3 * n3)
        return {};
    std::vector<double> u(st.hcart.begin(), st.hcart.begin() + n3 * n3), b(at(n3));
    std::vector<double> xyz(st.xc.begin(), st.xc.begin() + n3);
    ProjHESS(st.natoms, xyz, 2, 0, u);
    diag_opt_hessian(n3, u, b);
    // The projected translations and rotations have zero eigenvalues; the
    // lowest of the rest is the mode the Cartesian step maximises.
    for (std::int64_t k = 0; k < n3; ++k)
        if (std::fabs(b[at(k)]) > 1.0e-8)
            return std::vector<double>(u.begin() + k * n3, u.begin() + (k + 1) * n3);
    return {};
}

void seed_intc_ts_mode(OptState& st, std::span<const double> cartmode)
{
    IntcState& in = st.intc;
    const std::int64_t n = intc_centres(st);
    const std::int64_t n3 = 3 * n, nic = in.nic, nact = in.nactive;
    const std::int64_t nprim = in.prims.size();
    if (cartmode.empty() || nact < 1 || std::ssize(in.ut) < nprim * nic || st.iopt[optw::regen] < 0)
        return;
    std::vector<double> b(at(n3 * nic)), torref(in.torref), primval(at(nprim));
    int ierr = 0;
    if (TryMakeBMAT(n, std::span<const double>(st.xc).first(at(n3)), in.prims, in.primwt, torref, false, true, 2,
                    st.iopt[optw::bskal] * 1.0e-3, 0, nic, in.ut, b, primval, ierr) != 0)
        return;
    // Dummy centres do not move with the atoms' mode.
    std::vector<double> dq(at(nact), 0.0);
    double norm = 0.0;
    for (std::int64_t k = 0; k < nact; ++k) {
        for (std::int64_t i = 0; i < std::ssize(cartmode) && i < n3; ++i)
            dq[at(k)] += b[at(k * n3 + i)] * cartmode[at(i)];
        norm += dq[at(k)] * dq[at(k)];
    }
    // A unit Cartesian move along a vibration changes some coordinate by a
    // good fraction of a bohr or radian; a mode that leaves them (nearly)
    // unchanged lies outside them, and its direction over them is noise.
    norm = std::sqrt(norm);
    if (norm < 1.0e-3)
        return;
    if (std::ssize(st.hist.modevec) < nact)
        st.hist.modevec.resize(at(nact), 0.0);
    for (std::int64_t k = 0; k < nact; ++k)
        st.hist.modevec[at(k)] = dq[at(k)] / norm;

    // The image B x of the Cartesian mode is not a mode of the internal
    // Hessian, and its overlaps with them measure the coordinates' own
    // metric: it can lie closer to a soft positive mode than to the one
    // negative mode both Hessians share. Each internal mode is compared
    // instead as the move of the atoms it makes (B+ u), and the search
    // starts on the one that moves them most like the Cartesian mode.
    if (std::ssize(in.hint) < nact * nact)
        return;
    std::vector<double> ginv(at(nic * nic)), binv(at(n3 * nic));
    if (InvBMAT(n, nic, 0, b, ginv, binv) != 0)
        return;
    std::vector<double> u(in.hint.begin(), in.hint.begin() + nact * nact), eig(at(nact));
    diag_opt_hessian(nact, u, eig);
    std::int64_t chosen = -1;
    double best = 0.0;
    std::vector<double> move(at(n3));
    for (std::int64_t j = 0; j < nact; ++j) {
        std::fill(move.begin(), move.end(), 0.0);
        for (std::int64_t k = 0; k < nact; ++k)
            for (std::int64_t i = 0; i < n3; ++i)
                move[at(i)] += binv[at(k * n3 + i)] * u[at(j * nact + k)];
        double along = 0.0, length = 0.0;
        for (std::int64_t i = 0; i < n3; ++i) {
            length += move[at(i)] * move[at(i)];
            if (i < std::ssize(cartmode))
                along += move[at(i)] * cartmode[at(i)];
        }
        if (length <= 0.0)
            continue;
        const double overlap = std::fabs(along) / std::sqrt(length);
        if (overlap > best) {
            best = overlap;
            chosen = j;
        }
    }
    if (chosen >= 0)
        std::copy_n(u.begin() + chosen * nact, nact, st.hist.modevec.begin());
}

void IntcHESS(OptState& st)
{
    IntcState& in = st.intc;
    const OptOptions& o = st.iopt;
    const std::int64_t n = intc_centres(st);
    std::vector<double> xc(st.xc.begin(), st.xc.begin() + 3 * n);
    std::vector<double> hc(at(9 * n * n), 0.0);
    HessCART(n, o[optw::gradterm], o[optw::print], xc, in.vint2, in.hint, in.prims, in.primwt,
             o[optw::bskal] * 1.0e-3, in.nic, in.ut, hc);
    keep_atom_block(st, n, hc);
}

namespace {

// A value slot of the Z-matrix as a constraint over the real atoms: the
// variable it feeds (-1 for a constant, or a slot through a dummy centre,
// which no constraint names) and the sign of its use.
struct ZSlotView {
    std::int64_t var = -1;
    double sign = 1.0;
    std::int32_t code = 0;
    std::array<std::int32_t, 4> atoms{};
};

std::vector<ZSlotView> zmat_slots(const ZMatrix& z)
{
    const std::int64_t ndeg = z.ndeg();
    // Constraint atoms number the real atoms; the Z-matrix numbers its
    // centres, dummies among them.
    const std::vector<std::int32_t> real_of = ZRealNumbers(z);
    std::vector<ZSlotView> slots(at(ndeg));
    std::vector<std::int64_t> var_of(at(ndeg), -1);
    std::int64_t nvar = 0;
    for (std::int64_t k = 0; k < ndeg; ++k) {
        const std::int32_t tie = z.ztie[at(k)];
        if (tie == 0)
            var_of[at(k)] = nvar++;
        else if (tie != ztie_constant)
            var_of[at(k)] = var_of[at(std::abs(tie) - 1)];
        ZSlotView& v = slots[at(k)];
        v.var = var_of[at(k)];
        v.sign = tie < 0 ? -1.0 : 1.0;
        const ZSlotConstraint slot = ZSlotCON(z.nz, z.zconn, k);
        v.code = slot.code;
        for (int i = 0; i < 4; ++i) {
            const std::int32_t centre = slot.atoms[at(i)];
            v.atoms[at(i)] = centre > 0 ? real_of[at(centre)] : 0;
            if (centre > 0 && v.atoms[at(i)] == 0)
                v.var = -1;
        }
    }
    return slots;
}

// The slot that constraint c names (-1 for none) and the sign of its value
// against the slot's: an out-of-plane bend read with its middle atoms
// swapped is the negative angle.
std::int64_t constraint_slot(const OptState& st, std::int64_t c, const std::vector<ZSlotView>& slots, double& sign)
{
    const std::int32_t type = st.ictyp[at(c)];
    std::array<std::int32_t, 4> want{};
    std::copy_n(st.icon.begin() + 4 * c, 4, want.begin());
    for (std::int64_t k = 0; k < std::ssize(slots); ++k) {
        const ZSlotView& v = slots[at(k)];
        if (v.var < 0 || v.code != type || !same_atoms(type, v.atoms, want))
            continue;
        sign = (type == con_outp && v.atoms[1] != want[1]) ? -1.0 : 1.0;
        return k;
    }
    return -1;
}

} // namespace

std::vector<ZmatHold> ZmatCONS(const OptState& st)
{
    const std::vector<ZSlotView> slots = zmat_slots(st.zmat);
    std::vector<ZmatHold> holds(at(st.ncon));
    bool failed = false;
    for (std::int64_t c = 0; c < st.ncon; ++c) {
        double sign = 1.0;
        const std::int64_t k = constraint_slot(st, c, slots, sign);
        if (k >= 0) {
            const ZSlotView& v = slots[at(k)];
            holds[at(c)] = {v.var, sign * v.sign, v.code};
            continue;
        }
        io::writef(igetival("iout"), "(/,2X,'***ERROR*** Constraint ',I2,' is not a Variable of the',' Z-Matrix')",
                   c + 1);
        failed = true;
    }
    if (failed) {
        io::writef(igetival("iout"), "('     Only Z-Matrix Variables can be Constrained in Z-Matrix',"
                                     "' Coordinates')");
        progexit(9);
    }
    return holds;
}

std::vector<ZTiedConstraint> ZTieCONS(const OptState& st)
{
    const std::vector<ZSlotView> slots = zmat_slots(st.zmat);
    std::vector<std::int64_t> held(slots.size(), 0);
    std::vector<std::pair<std::int64_t, double>> named; // slot, the variable's target
    for (std::int64_t c = 0; c < st.ncon; ++c) {
        double sign = 1.0;
        const std::int64_t k = constraint_slot(st, c, slots, sign);
        if (k < 0)
            continue;
        held[at(k)] = 1;
        named.emplace_back(k, sign * slots[at(k)].sign * st.rcon[at(c)]);
    }
    std::vector<ZTiedConstraint> added;
    for (const auto& [k, target] : named)
        for (std::size_t j = 0; j < slots.size(); ++j) {
            if (held[j] != 0 || slots[j].var != slots[at(k)].var)
                continue;
            held[j] = 1;
            added.push_back({slots[j].code, slots[j].atoms, slots[j].sign * target});
        }
    return added;
}

namespace {

// The step over the Z-matrix variables when constraints hold some of them:
// the free variables first, the held ones last, as the constrained
// coordinates stand behind the active ones in delocalised internals. A held
// variable away from its target is driven there by a Lagrange multiplier;
// one at its target is frozen.
void held_zmat_step(OptState& st, const OptStepControl& ctl, double energy, const std::vector<ZmatHold>& holds,
                    bool& converged)
{
    const int iout = igetival("iout");
    IntcState& in = st.intc;
    const std::int64_t nzvar = st.zmat.nzvar;
    std::vector<double> target(at(nzvar));
    std::vector<std::int32_t> code(at(nzvar), 0);
    for (std::int64_t c = 0; c < st.ncon; ++c) {
        const ZmatHold& h = holds[at(c)];
        if (code[at(h.var)] == 0) {
            code[at(h.var)] = h.code;
            target[at(h.var)] = h.sign * st.rcon[at(c)];
        }
    }
    std::vector<std::int64_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (std::int64_t v = 0; v < nzvar; ++v)
            if ((code[at(v)] != 0) == (pass == 1))
                order.push_back(v);
    const std::int64_t nheld = std::count_if(code.begin(), code.end(), [](std::int32_t t) { return t != 0; });
    const std::int64_t nfree = nzvar - nheld;

    // Deviations of the held variables (target - current) as the
    // delocalised constraint check forms them.
    const double ctol = st.iopt[optw::ctol] * 1.0e-6;
    std::vector<std::int32_t> flags;
    std::vector<double> dev;
    bool violated = false;
    for (std::int64_t j = nfree; j < nzvar; ++j) {
        const std::int64_t v = order[at(j)];
        double d = target[at(v)] - in.vint1[at(v)];
        if (code[at(v)] == con_tors || code[at(v)] == con_outp)
            d = std::remainder(d, 2.0 * std::numbers::pi);
        const bool off = std::fabs(d) > ctol;
        violated = violated || off;
        if (std::fabs(d) > 0.3) {
            d = std::copysign(0.3, d);
            if (ctl.print >= 1)
                io::writef(iout, "('**WARNING** Constraint Gradient Reduced for',' constraint ',I3)", j - nfree + 1);
        }
        flags.push_back(off ? 1 : 0);
        dev.push_back(d);
    }

    // The Hessian is updated over all variables here, so the step routines
    // below do not update their part of it again.
    if (!ctl.steepest && ctl.hess_status == 1) {
        std::vector<double> w1(at(nzvar)), w2(at(nzvar));
        UpdHESS(nzvar, ctl.update, ctl.print, std::span<const double>(in.vint4).first(at(nzvar)),
                std::span<const double>(in.vint2).first(at(nzvar)), std::span<const double>(in.vint3).first(at(nzvar)),
                w1, w2, std::span<double>(in.hint).first(at(nzvar * nzvar)));
    }
    OptStepControl local = ctl;
    if (local.hess_status == 1)
        local.hess_status = 2;

    // The multipliers stand behind the variables and are kept from cycle to
    // cycle.
    grow(in.vint1, nzvar + nheld);
    grow(in.vint4, nzvar + nheld);
    std::vector<double> q(at(nzvar + nheld)), g(at(nzvar)), gold(at(nzvar)), h(at(nzvar * nzvar)),
        d(at(nzvar + nheld), 0.0);
    for (std::int64_t i = 0; i < nzvar; ++i) {
        q[at(i)] = in.vint1[at(order[at(i)])];
        g[at(i)] = in.vint2[at(order[at(i)])];
        gold[at(i)] = in.vint3[at(order[at(i)])];
        for (std::int64_t j = 0; j < nzvar; ++j)
            h[at(j * nzvar + i)] = in.hint[at(order[at(j)] * nzvar + order[at(i)])];
    }
    std::copy_n(in.vint1.begin() + nzvar, nheld, q.begin() + nzvar);

    if (violated) {
        if (OPTINTC(local, nzvar, nfree, nheld, flags, dev, energy, st.eold, q, g, h, d, st.hist, st.rmsg,
                    converged) != 0) {
            io::writef(iout, "(/,2X,'***ERROR*** Problems with Lagrangian - Terminating',' Optimization')");
            progexit(9);
        }
        for (std::int64_t j = 0; j < nzvar; ++j)
            for (std::int64_t i = 0; i < nzvar; ++i)
                in.hint[at(order[at(j)] * nzvar + order[at(i)])] = h[at(j * nzvar + i)];
    } else if (nfree > 0) {
        std::vector<double> hf(at(nfree * nfree));
        for (std::int64_t j = 0; j < nfree; ++j)
            std::copy_n(h.begin() + j * nzvar, nfree, hf.begin() + j * nfree);
        OPTINT(local, nfree, energy, st.eold, std::span<double>(q).first(at(nfree)),
               std::span<const double>(g).first(at(nfree)), std::span<const double>(gold).first(at(nfree)), hf,
               std::span<double>(d).first(at(nfree)), st.hist, st.rmsg, converged);
    } else {
        // Every variable is held where it should be.
        st.rmsg = 0.0;
        st.hist.modes_as_wanted = true;
        converged = true;
    }
    for (std::int64_t i = 0; i < nzvar; ++i) {
        in.vint1[at(order[at(i)])] = q[at(i)];
        in.vint4[at(order[at(i)])] = d[at(i)];
    }
    std::copy_n(q.begin() + nzvar, nheld, in.vint1.begin() + nzvar);
    std::copy_n(d.begin() + nzvar, nheld, in.vint4.begin() + nzvar);
}

} // namespace

namespace {

// A Z-matrix value as the next cycle gets it back from <job>.zmat: written
// in F12.6 (Angstrom and degrees) and read as a word of at most eight
// characters, so that an angle of 100 degrees or more keeps four decimals.
// unit: the value of the last digit kept.
double kept_zmat_value(double v, double& unit)
{
    std::string word = io::fstr("(F12.6)", v);
    word.erase(0, word.find_first_not_of(' '));
    word.resize(std::min<std::size_t>(word.size(), 8));
    const std::size_t dot = word.find('.');
    const std::size_t decimals = dot == std::string::npos ? 0 : word.size() - dot - 1;
    unit = std::pow(10.0, -static_cast<double>(decimals));
    return ZReal(word);
}

} // namespace

bool zmat_written_moves(std::span<const double> before, std::span<const double> after)
{
    // The next cycle's geometry is built from the file: a change of no more
    // than the last digit it keeps is the file's rounding, not a step.
    for (std::size_t k = 0; k < before.size() && k < after.size(); ++k) {
        double unit_before = 0.0, unit_after = 0.0;
        const double change = kept_zmat_value(after[k], unit_after) - kept_zmat_value(before[k], unit_before);
        if (std::fabs(change) > 1.5 * std::max(unit_before, unit_after))
            return true;
    }
    return false;
}

int ZmatSTEP(OptState& st, const OptSymData& /*sym*/, OptStepControl& ctl, double energy, std::span<const double> g,
             bool& converged)
{
    IntcState& in = st.intc;
    ZMatrix& z = st.zmat;
    const std::int64_t nz = z.nz;
    const std::int64_t ndeg = std::max<std::int64_t>(3 * nz - 6, 1);
    const std::int64_t nzvar = z.nzvar;
    grow(in.vint1, nzvar);
    grow(in.vint2, nzvar);
    grow(in.vint3, nzvar);
    grow(in.vint4, nzvar);
    grow(in.hint, nzvar * nzvar);
    in.nic = nzvar;
    in.nactive = nzvar;
    std::copy_n(in.vint2.begin(), nzvar, in.vint3.begin());

    std::vector<std::string> zname(z.zsymb);
    for (std::string& name : zname)
        if (zdummy(name))
            name = "Du      ";
    // The coordinate routine turns its copy into bohr and radians; the
    // Z-matrix keeps Angstrom and degrees.
    std::vector<double> zgeo(z.zgeo), zval(at(ndeg)), zxc(at(3 * nz));
    int ihess = ctl.hess_status;
    std::vector<double> zhess(at(nzvar * nzvar));
    std::copy_n(in.hint.begin(), nzvar * nzvar, zhess.begin());
    std::vector<double> zvar(at(nzvar)), zgrad(at(nzvar));
    std::copy_n(in.vint1.begin(), nzvar, zvar.begin());
    std::copy_n(in.vint2.begin(), nzvar, zgrad.begin());
    // The Z-matrix frame turned into that of the Cartesian gradient: the
    // frame the molecule has in <job>.coord.
    std::array<double, 9> rotm{};
    std::vector<double> fitted;
    if (ZFitFRAME(z, std::span<const double>(st.xc).first(at(3 * st.natoms)), rotm, fitted) != 0)
        return -1;
    if (GetZINT(nz, st.natoms, ndeg, nzvar, ctl.print, ihess, zname, zgeo, z.zconn, z.ztie, st.iopt[optw::gradterm],
                g.first(at(3 * st.natoms)), st.hcart, rotm, zxc, zval, zvar, zgrad, zhess, free_words) != 0)
        return -1;
    ctl.hess_status = ihess;
    std::copy(zvar.begin(), zvar.end(), in.vint1.begin());
    std::copy(zgrad.begin(), zgrad.end(), in.vint2.begin());
    std::copy(zhess.begin(), zhess.end(), in.hint.begin());
    if (st.ncon >= 1)
        held_zmat_step(st, ctl, energy, ZmatCONS(st), converged);
    else
        OPTINT(ctl, nzvar, energy, st.eold, in.vint1, in.vint2, in.vint3, in.hint, in.vint4, st.hist, st.rmsg,
               converged);
    if (converged)
        return 0;
    const std::vector<double> before(z.zgeo);
    BackToZ(nz, ndeg, nzvar, z.ztie, std::span<const double>(in.vint1).first(at(nzvar)), zval, z.zgeo);
    if (zmat_written_moves(before, z.zgeo))
        return 0;
    // The next cycle would start from the same geometry with the same
    // gradient and take the same step again, for ever.
    z.zgeo = before;
    const int iout = igetival("iout");
    if (st.hist.modes_as_wanted) {
        converged = true;
        io::write_line(iout, " Converged: the step changes no Z-matrix value beyond the last digit <zmat> keeps;"
                             " the gradient left is as small as that precision allows");
        return 0;
    }
    for (const int unit : {iout, static_cast<int>(igetival("icond"))})
        io::write_line(unit, " ** The step changes no Z-matrix value beyond the last digit <zmat> keeps, and the"
                             " Hessian has not the negative eigenvalues the search wants: it cannot go on **");
    return 1;
}

} // namespace zam
