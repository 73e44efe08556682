// The optimization cycle (see optgeom.hpp).
#include "geometry/optimizer/optgeom.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/optimizer/optchecks.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/optfile.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optimize.hpp"
#include "geometry/optimizer/optintc.hpp"
#include "geometry/optimizer/scan.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

constexpr int job_unit = 1;
constexpr int chk_unit = 40;
// The record after the arrays holds the optimization the checkpoint belongs
// to; the third layout adds to it the set-up of the opti card and the cards
// that set up the surface. A checkpoint of an earlier layout is refused like
// any other kind. A last record behind the identity counts the cycles that
// changed nothing; the third layout without it is read as a count of none.
constexpr std::string_view chk_tag = "OPTCHK03";

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Module-wide: whether this run has already taken a pass without a gradient
// since the current optimization began. A deck whose loop computes no
// gradient would otherwise repeat that pass for ever. And the cycle at which
// this run took the optimization up: a run that continues a checkpoint left
// at the cycle limit gets its own $optcycle cycles, where a test of the
// cycle number alone would never stop it again.
struct OptCycleState {
    bool restart_pass_taken = false;
    std::int64_t first_cycle = 0;
    // The options of the opti card this run continues a checkpoint under
    // (only the taken ones count); every pass of the continuation applies
    // them to the options the checkpoint restores.
    std::optional<OptOptions> taken;
};
OptCycleState& opt_cycle_state()
{
    static OptCycleState state;
    return state;
}

struct JobCounts {
    std::int64_t nc = 0;     // centres of <job>.coord
    std::int64_t nmol = 1;
    std::int64_t natoms = 0; // atoms of <job>.sym
    std::int64_t ntrans = 1;
};

std::int64_t control_int(std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

JobCounts read_counts()
{
    JobCounts c;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    c.nc = control_int("$natoms");
    c.nmol = control_int("$nmol");
    io::close_unit(job_unit);
    io::open_unit(job_unit, jobfile(".sym"), io::Status::Old);
    c.natoms = control_int("$natoms");
    c.ntrans = control_int("$ntrans");
    io::close_unit(job_unit);
    if (c.natoms < 1 || c.natoms > c.nc || c.ntrans < 1)
        fatalerr(1, "OPTGEOM", "Atom counts of <sym> and <control> files do not agree", c.natoms, c.nc);
    return c;
}

// The words the optimizer would reserve for the pass (the estimate of the
// work block); refused when the free part of the work array is shorter.
std::int64_t memory_estimate(const JobCounts& c, const OptDims& d)
{
    const std::int64_t n3 = 3 * c.natoms;
    const std::int64_t ncon = d.ncon;
    const std::int64_t ndim = 3 * std::max(c.natoms + ncon + 3 * d.ndum, std::min(2 * c.nc, c.nc + 10));
    const std::int64_t maxcon = ncon + 1;
    const std::int64_t ngdiis = d.ngdiis == -1 ? 4 : std::max<std::int64_t>(d.ngdiis, 0);
    const std::int64_t a = std::max(ndim, maxcon);
    std::int64_t v = n3 + std::max(n3 * n3, ngdiis + 1) + ndim * (maxcon + 4 * ndim + 1);
    if (ngdiis >= 2)
        v += std::max(ngdiis + 1, n3) + (ngdiis + 1) * (ngdiis + 1) + n3 * ngdiis;
    const std::int64_t lscr = v + 3 * n3 * n3;
    std::int64_t total = a + 2 * c.natoms + 8 * ndim + lscr + c.ntrans * (c.natoms + 9) + n3 * n3;
    total += 10 * maxcon + 7 * d.ncprim + d.ncomp + 3 + 8 * d.ndum + 2 * n3 * ngdiis;
    if (d.nfix + d.nsurf + d.ndum >= 1)
        total += ndim;
    if (c.ntrans >= 2)
        total += 9 * c.ntrans + c.ntrans * c.natoms;
    return total;
}

OptSymData read_symmetry(std::int64_t natoms, std::int64_t ntrans, std::int64_t& ndeg)
{
    OptSymData sym;
    std::int64_t n = natoms;
    std::vector<double> rotation(9);
    std::int64_t nuniq = 0;
    std::vector<std::int64_t> unique(at(natoms));
    std::vector<double> ops(at(9 * ntrans));
    std::vector<std::int64_t> eq(at(natoms * ntrans));
    std::int64_t nt = ntrans;
    RdSYM(ntrans >= 2, n, rotation, sym.group, nt, ndeg, nuniq, unique, ops, eq);
    sym.ntrans = nt;
    sym.nuniq = nuniq;
    sym.rotm = rotation;
    if (nt >= 2) {
        sym.ops = ops;
        sym.map.assign(eq.begin(), eq.end());
    } else {
        sym.ops = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        sym.map.resize(at(natoms));
        for (std::int64_t i = 0; i < natoms; ++i)
            sym.map[at(i)] = static_cast<std::int32_t>(i + 1);
    }
    sym.group = sym.group.substr(0, sym.group.find_last_not_of(' ') + 1);
    return sym;
}

struct CoordData {
    std::vector<std::string> names;
    std::vector<double> xyz, charges, masses;
    std::vector<std::int64_t> boundaries;
};

CoordData read_coord(std::int64_t nc, std::int64_t nmol)
{
    CoordData c;
    c.names.assign(at(nc), std::string(8, ' '));
    c.xyz.assign(at(3 * nc), 0.0);
    c.charges.assign(at(nc), 0.0);
    c.masses.assign(at(nc), 0.0);
    c.boundaries.assign(at(std::max<std::int64_t>(nmol, 1) + 1), 0);
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, nc, c.names, c.xyz, nmol, c.boundaries, c.charges, c.masses);
    io::close_unit(job_unit);
    return c;
}

std::optional<double> read_energy()
{
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    int flag = 0;
    fdcntrl(job_unit, 7, "$energy", flag);
    std::optional<double> energy;
    if (flag == 0) {
        std::int64_t ival = 0;
        double rval = 0.0;
        std::string cval;
        rdcntrl(job_unit, 7, "$energy", cntrl::real, ival, rval, cval);
        energy = rval;
    }
    io::close_unit(job_unit);
    return energy;
}

void write_control_int(std::string_view key, std::int64_t value)
{
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    wrcntrl(job_unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, value, 0.0, "");
    io::close_unit(job_unit);
}

// ---- checkpoint ---------------------------------------------------------------

// What the optimization a checkpoint holds was started for. A later run
// continues the checkpoint only when its deck asks for the same: the same
// molecule from the same start geometry, the same kind of search, basis,
// set-up of the opti card, surface and cards in the loop, and in a scan the
// same point.
struct CheckpointIdentity {
    std::vector<double> start; // the start geometry, 3 natoms, bohr
    double charge = 0.0;
    double multiplicity = 0.0;
    // The job-file identity: the centres of <job>.coord at the start with
    // their nuclear charges, and the basis.
    JobFileIdentity job;
    std::string loop_cards;
    std::string scan_point;
    std::string setup;         // <job>.opt without the options a continuation takes anew
    std::string surface_cards; // the cards before the loop (cards_before_loop)
};

// What the job-file identity of a checkpoint says it holds.
constexpr std::string_view checkpoint_holds = "optimizer checkpoint";

// The options of the opti card that a continued optimization takes as the
// deck now gives them: how long it may go on, when it has converged, how far
// a step may go and what it prints. Every other option, and the sections of
// the card, shape the optimization itself: a change starts it afresh.
constexpr std::array<std::pair<std::size_t, std::string_view>, 8> taken_options{{{optw::gtol, "$gtol"},
                                                                                  {optw::dtol, "$dtol"},
                                                                                  {optw::etol, "$etol"},
                                                                                  {optw::stol, "$stol"},
                                                                                  {optw::stepsize, "$stepsiz"},
                                                                                  {optw::optcycle, "$optcycl"},
                                                                                  {optw::ctol, "$ctol"},
                                                                                  {optw::print, "$print"}}};

// The lines of <job>.opt, as the opti card of this run wrote them, less those
// of the taken options.
std::string opt_setup()
{
    std::string setup;
    if (!io::try_open_unit(job_unit, jobfile(".opt"), io::Status::Old))
        return setup;
    try {
        for (std::string line; io::read_line(job_unit, line);) {
            if (std::none_of(taken_options.begin(), taken_options.end(),
                             [&](const auto& option) { return line.starts_with(option.second); }))
                setup += line + "\n";
        }
    } catch (const io::IoError&) {
        io::close_unit(job_unit);
        fatalerr(1, "OPTGEOM", "Unable to read the options file " + jobfile(".opt"), 0, 0);
    }
    io::close_unit(job_unit);
    return setup;
}

std::optional<double> control_real(std::string_view key)
{
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    int flag = 0;
    fdcntrl(job_unit, static_cast<std::int64_t>(key.size()), key, flag);
    std::optional<double> value;
    if (flag == 0) {
        std::int64_t ival = 0;
        double rval = 0.0;
        std::string cval;
        rdcntrl(job_unit, static_cast<std::int64_t>(key.size()), key, cntrl::real, ival, rval, cval);
        value = rval;
    }
    io::close_unit(job_unit);
    return value;
}

// The identity of the optimization the deck asks for now, its start
// geometry that of <job>.coord.
CheckpointIdentity current_identity(std::int64_t natoms, const std::vector<double>& xyz, const OptLoopCards& cards)
{
    CheckpointIdentity id;
    id.start.assign(xyz.begin(), xyz.begin() + 3 * natoms);
    id.charge = control_real("$charge").value_or(0.0);
    id.multiplicity = control_real("$multiplicity").value_or(1.0);
    id.job = job_identity("OPTGEOM", std::string(checkpoint_holds));
    id.loop_cards = cards.loop;
    id.scan_point = scan_point_identity();
    id.setup = opt_setup();
    id.surface_cards = cards.surface;
    return id;
}

void put_text(io::RecordWriter& r, const std::string& text)
{
    r.i8(static_cast<std::int64_t>(text.size())).text(text, static_cast<std::int64_t>(text.size()));
}

void write_chk_identity(const CheckpointIdentity& id)
{
    io::RecordWriter r;
    r.i8(static_cast<std::int64_t>(id.start.size())).reals(id.start);
    r.real(id.charge).real(id.multiplicity);
    put_text(r, identity_text(jobfile(".optchk"), id.job));
    put_text(r, id.loop_cards);
    put_text(r, id.scan_point);
    put_text(r, id.setup);
    put_text(r, id.surface_cards);
    r.write(chk_unit);
}

// The checkpoint as the reuse verdict compares it: `reached` its last
// geometry (empty for this run's record), ts whether it is (or the deck asks
// for) a transition-state search.
ReuseRecord checkpoint_record(const CheckpointIdentity& id, std::span<const double> reached, bool ts)
{
    ReuseRecord record{.id = id.job};
    record.optimization = OptimizationRecord{.state = ChargeState{id.charge, id.multiplicity},
                                             .start = id.start,
                                             .reached = std::vector<double>(reached.begin(), reached.end()),
                                             .scan_point = id.scan_point,
                                             .ts = ts,
                                             .loop_cards = id.loop_cards,
                                             .surface_cards = id.surface_cards,
                                             .setup = id.setup};
    return record;
}

// The counts a checkpoint was sized by; a checkpoint fits a pass only when
// they are the same.
std::vector<std::int32_t> fit_counts(const JobCounts& c, const OptDims& d)
{
    return {d.coord,
            d.coordtype,
            static_cast<std::int32_t>(c.natoms),
            static_cast<std::int32_t>(c.nc),
            static_cast<std::int32_t>(d.nfix),
            static_cast<std::int32_t>(d.nsurf),
            static_cast<std::int32_t>(d.ndum),
            static_cast<std::int32_t>(d.ncon),
            static_cast<std::int32_t>(d.ncomp),
            static_cast<std::int32_t>(d.ncprim),
            d.ngdiis};
}

void put(io::RecordWriter& r, const std::vector<double>& v)
{
    r.i8(static_cast<std::int64_t>(v.size())).reals(v);
}
void put(io::RecordWriter& r, const std::vector<std::int32_t>& v)
{
    r.i8(static_cast<std::int64_t>(v.size())).i4s(v);
}

// The arrays of the internal-coordinate state, in checkpoint order.
template <class State>
auto intc_reals(State& in)
{
    return std::array{&in.primwt, &in.torref, &in.primval, &in.ut,    &in.hprim, &in.zsel.zrowval,
            &in.vint1,  &in.vint2,  &in.vint3,   &in.vint4, &in.hint};
}
template <class State>
auto intc_ints(State& in)
{
    return std::array{&in.prims.ktyp, &in.prims.klist, &in.ic, &in.ipcon, &in.ipcomp, &in.zsel.iz, &in.zsel.izord,
            &in.zsel.izprim};
}

void write_checkpoint(const OptState& st, const std::vector<std::int32_t>& fit, const CheckpointIdentity& id)
{
    io::open_unit(chk_unit, jobfile(".optchk"), io::Status::Renew, io::Form::Unformatted);
    io::RecordWriter head;
    head.text(chk_tag, 8).i4(static_cast<std::int32_t>(fit.size())).i4s(fit);
    head.write(chk_unit);
    io::RecordWriter scalars;
    scalars.i4(st.ncycle).i4s(st.iopt);
    for (const std::int64_t v : {st.natoms, st.ndum, st.nfix, st.ncon, st.ncomp, st.ncprim, st.ndeg, st.hist.ndiis,
                                 static_cast<std::int64_t>(st.hist.mode), st.osc.calls, st.osc.interpolations,
                                 static_cast<std::int64_t>(st.osc.interpolated)})
        scalars.i8(v);
    scalars.real(st.rmsg).real(st.eold).reals(st.osc.energies);
    scalars.write(chk_unit);
    io::RecordWriter names;
    for (const std::string& name : st.names)
        names.name8(name);
    names.write(chk_unit);
    for (const std::vector<double>* v : {&st.xc, &st.xstart, &st.gold, &st.hcart, &st.dlast, &st.rcon, &st.wcomp,
                                         &st.hist.xstore, &st.hist.gstore, &st.hist.modevec, &st.osc.mult_grads}) {
        io::RecordWriter r;
        put(r, *v);
        r.write(chk_unit);
    }
    for (const std::vector<std::int32_t>* v : {&st.ifix, &st.idum, &st.ictyp, &st.icon, &st.icflag, &st.icomp,
                                               &st.icprim}) {
        io::RecordWriter r;
        put(r, *v);
        r.write(chk_unit);
    }
    // The internal coordinates and the internal vectors.
    const IntcState& in = st.intc;
    io::RecordWriter counts;
    for (const std::int64_t v : {in.nic, in.nactive, in.kstb, static_cast<std::int64_t>(in.kprm),
                                 static_cast<std::int64_t>(in.khpr), static_cast<std::int64_t>(in.fullback),
                                 in.nprim0, in.prims.npmax})
        counts.i8(v);
    counts.write(chk_unit);
    for (const std::vector<double>* v : intc_reals(in)) {
        io::RecordWriter r;
        put(r, *v);
        r.write(chk_unit);
    }
    for (const std::vector<std::int32_t>* v : intc_ints(in)) {
        io::RecordWriter r;
        put(r, *v);
        r.write(chk_unit);
    }
    // Last, so that the records before it keep their places.
    write_chk_identity(id);
    // Behind the identity: a checkpoint written before the count was kept
    // ends there, and is read as one of a search that has not stalled.
    io::RecordWriter stalled;
    stalled.i8(st.stalled);
    stalled.write(chk_unit);
    io::close_unit(chk_unit);
}

[[noreturn]] void checkpoint_refused(std::string_view why)
{
    fatalerr(1, "OPTGEOM",
             std::string(why) + " - remove " + jobfile(".optchk") + " with the clea card to start a new optimization",
             0, 0);
}

// No optimization comes near this many cycles; the counter must also stay
// clear of the integer range when it is counted on.
constexpr std::int64_t max_checkpoint_cycles = 1'000'000;

void check_range(std::string_view key, std::int64_t value, std::int64_t low, std::int64_t high)
{
    if (value < low || value > high)
        bad_checkpoint_value(key);
}

// The counts and flags of the scalars record against the counts of this
// pass (fit, as fit_counts lays them out) and the options' own ranges.
void check_counts(const OptState& st, std::int64_t interpolated, const std::vector<std::int32_t>& fit)
{
    const std::int64_t natoms = fit[2], nfix = fit[4], nsurf = fit[5], ndum = fit[6], ncon = fit[7],
                       ncomp = fit[8], ncprim = fit[9];
    check_range("NCycle", st.ncycle, -1, max_checkpoint_cycles);
    check_range("NAtoms", st.natoms, natoms, natoms);
    check_range("NDum", st.ndum, ndum, ndum);
    check_range("NComp", st.ncomp, ncomp, ncomp);
    check_range("NCPrim", st.ncprim, ncprim, ncprim);
    // A scan adds its coordinate, a Z-matrix its tied slots.
    check_range("NCon", st.ncon, ncon, ncon + 3 * (natoms + ndum) + 1);
    const std::int64_t nvar = 3 * (natoms + ndum) + st.ncon;
    check_range("NFix", st.nfix, 0, std::max(nvar, nfix + nsurf + 3 * ndum));
    const OptOptions& o = st.iopt;
    struct Word {
        std::size_t word;
        std::string_view key;
        std::int64_t low, high;
    };
    // The options file allows the types -2 to 2 only; a checkpoint naming
    // another was not written by this program.
    static constexpr std::array<Word, 22> words{{{optw::coord, "IOPT $optcoord", -2, 2},
                                                 {optw::regen, "IOPT $regenerate", -1, 2},
                                                 {optw::contype, "IOPT $contype", -2, 2},
                                                 {optw::screen, "IOPT screening flag", 0, 1},
                                                 {optw::ts, "IOPT $transition_state", 0, 1},
                                                 {optw::mode, "IOPT $mode", 0, INT32_MAX},
                                                 {optw::gdiis, "IOPT $gdiis", -1, INT32_MAX},
                                                 {optw::gtol, "IOPT $gtol", 1, INT32_MAX},
                                                 {optw::dtol, "IOPT $dtol", 1, INT32_MAX},
                                                 {optw::etol, "IOPT $etol", 1, INT32_MAX},
                                                 {optw::stol, "IOPT $stol", 1, INT32_MAX},
                                                 {optw::stepsize, "IOPT $stepsize", 1, INT32_MAX},
                                                 {optw::hessian, "IOPT $hessian", -3, 2},
                                                 {optw::update, "IOPT $update", -1, 5},
                                                 {optw::project, "IOPT $project", 0, 2},
                                                 {optw::gradterm, "IOPT $gradterm", 0, 1},
                                                 {optw::optcycle, "IOPT $optcycle", 1, max_checkpoint_cycles},
                                                 {optw::ctol, "IOPT $ctol", 1, INT32_MAX},
                                                 {optw::linear, "IOPT $linear", 0, 180},
                                                 {optw::notors, "IOPT $notors", 0, 1},
                                                 {optw::qmmm, "IOPT $qmmm", 0, 1},
                                                 {optw::hcnvrt, "IOPT $hcnvrt", 0, 1}}};
    for (const Word& w : words)
        check_range(w.key, o[w.word], w.low, w.high);
    check_range("IOPT $bskal", o[optw::bskal], 0, INT32_MAX);
    check_range("IOPT $cutoff", o[optw::cutoff], 0, INT32_MAX);
    // The GDIIS history holds at most the subspace the options allow.
    const std::int64_t gdiis_max = o[optw::gdiis] < 0 ? 4 : o[optw::gdiis];
    check_range("GDIIS point count", st.hist.ndiis, 0, std::max<std::int64_t>(gdiis_max, 1));
    check_range("followed mode", st.hist.mode, 0, INT32_MAX);
    check_range("oscillation calls", st.osc.calls, 0, max_checkpoint_cycles);
    check_range("oscillation interpolations", st.osc.interpolations, 0, max_checkpoint_cycles);
    check_range("oscillation flag", interpolated, 0, 1);
    if (!std::isfinite(st.rmsg) || st.rmsg < 0.0)
        bad_checkpoint_value("RmsG");
    if (!std::isfinite(st.eold))
        bad_checkpoint_value("previous energy");
    for (const double e : st.osc.energies)
        if (!std::isfinite(e))
            bad_checkpoint_value("oscillation energies");
}

// The counts of the internal-coordinate record: nic coordinates out of at
// most npmax primitives, nvar the optimization variables.
void check_intc_counts(const std::array<std::int64_t, 8>& c, std::int64_t nvar)
{
    // A primitive list of more than this many entries per variable is not made.
    const std::int64_t npmax_limit = 1000 * std::max<std::int64_t>(nvar, 1) + 1000;
    check_range("primitive capacity", c[7], 0, npmax_limit);
    check_range("NIC", c[0], 0, std::max(c[7], nvar));
    check_range("NActive", c[1], 0, c[0]);
    check_range("KSTB", c[2], 0, c[0]);
    check_range("KPRM", c[3], -1, 1);
    check_range("KHPR", c[4], 0, 1);
    check_range("full back-transformation flag", c[5], 0, 1);
    check_range("NPrim0", c[6], 0, c[7]);
}

// Every real must be a number, every atom reference an atom, every flag a
// flag: the optimizer takes them as they are.
void check_values(const OptState& st)
{
    const auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    const std::array<std::pair<const std::vector<double>*, std::string_view>, 11> reals{
        {{&st.xc, "XC"},
         {&st.xstart, "XREF"},
         {&st.gold, "GC"},
         {&st.hcart, "HCART"},
         {&st.dlast, "VCOR1"},
         {&st.rcon, "RCON"},
         {&st.wcomp, "WCOMP"},
         {&st.hist.xstore, "GDXH"},
         {&st.hist.gstore, "GDGH"},
         {&st.hist.modevec, "followed mode vector"},
         {&st.osc.mult_grads, "CPENC"}}};
    for (const auto& [v, key] : reals)
        if (!finite(*v))
            bad_checkpoint_value(key);
    const IntcState& in = st.intc;
    const std::array<std::pair<const std::vector<double>*, std::string_view>, 11> intc_reals{
        {{&in.primwt, "PrimWt"},
         {&in.torref, "TorRef"},
         {&in.primval, "PrimVal"},
         {&in.ut, "UT"},
         {&in.hprim, "HPRIM"},
         {&in.zsel.zrowval, "ZGeo"},
         {&in.vint1, "VINT1"},
         {&in.vint2, "VINT2"},
         {&in.vint3, "VINT3"},
         {&in.vint4, "VINT4"},
         {&in.hint, "HINT"}}};
    for (const auto& [v, key] : intc_reals)
        if (!finite(*v))
            bad_checkpoint_value(key);
    const std::int64_t ntot = st.natoms + st.ndum;
    const auto within = [](const std::vector<std::int32_t>& v, std::int64_t low, std::int64_t high) {
        return std::all_of(v.begin(), v.end(), [&](std::int32_t x) { return x >= low && x <= high; });
    };
    if (!within(st.ifix, 0, 1))
        bad_checkpoint_value("IFIX");
    if (!within(st.icflag, 0, 1))
        bad_checkpoint_value("ICFLAG");
    if (!within(st.icon, 0, ntot))
        bad_checkpoint_value("ICON");
    if (!within(in.prims.ktyp, prim_stre, prim_invr))
        bad_checkpoint_value("ktyp");
    if (!within(in.prims.klist, 0, ntot))
        bad_checkpoint_value("klist");
    if (!within(in.ic, 0, 1))
        bad_checkpoint_value("IC");
    // Numbers of the primitive list as it was made, which may have been cut
    // back since: bounded by its capacity.
    if (!within(in.ipcon, 0, std::max<std::int64_t>(in.prims.npmax, in.nic)))
        bad_checkpoint_value("IPCON");
    // The internal vectors hold at least the coordinates in use.
    if (in.nic > 0)
        for (const std::vector<double>* v : {&in.vint1, &in.vint2, &in.vint4})
            if (std::ssize(*v) < in.nic)
                bad_checkpoint_value("NIC");
    if (std::ssize(in.primwt) < in.prims.size() || std::ssize(in.torref) < in.prims.size())
        bad_checkpoint_value("NPrimC");
}

std::vector<std::byte> next_record()
{
    std::vector<std::byte> bytes;
    if (!io::read_record(chk_unit, bytes))
        checkpoint_refused("Checkpoint file ends early");
    return bytes;
}

template <class T, class Read>
void take(io::RecordReader& r, std::vector<T>& v, std::size_t expected, bool fixed, Read read)
{
    const std::int64_t n = r.i8();
    if (n < 0 || n > r.remaining() || (fixed && at(n) != expected))
        checkpoint_refused("Checkpoint file does not fit this optimization");
    v = read(n);
}

std::string take_text(io::RecordReader& r)
{
    const std::int64_t n = r.i8();
    if (n < 0 || n > r.remaining())
        checkpoint_refused("Checkpoint file does not fit this optimization");
    return r.text(n);
}

CheckpointIdentity read_chk_identity(std::int64_t natoms)
{
    io::RecordReader r(next_record());
    CheckpointIdentity id;
    const std::int64_t n = r.i8();
    if (n != 3 * natoms || 8 * n > r.remaining())
        checkpoint_refused("Checkpoint file does not fit this optimization");
    id.start = r.reals(n);
    id.charge = r.real();
    id.multiplicity = r.real();
    const std::optional<JobFileIdentity> job = parse_identity(take_text(r));
    if (!job)
        checkpoint_refused("Checkpoint file does not fit this optimization");
    id.job = *job;
    id.loop_cards = take_text(r);
    id.scan_point = take_text(r);
    id.setup = take_text(r);
    id.surface_cards = take_text(r);
    for (const double x : id.start)
        if (!std::isfinite(x))
            bad_checkpoint_value("start geometry");
    return id;
}

enum class Kept { none, restored, other_molecule, other_setup };

// Restores the state and the identity of its optimization; none when there
// is no checkpoint. A checkpoint sized for other coordinates, constraints or
// fixed atoms is at the loop's entry (entry) one of another set-up of the
// opti card (other_setup, nothing restored); one of other atom counts
// (other_molecule) is refused there, as one in a later pass of this run's
// loop always is.
Kept read_checkpoint(OptState& st, const std::vector<std::int32_t>& fit, CheckpointIdentity& id, bool entry)
{
    if (!io::try_open_unit(chk_unit, jobfile(".optchk"), io::Status::Old, io::Form::Unformatted))
        return Kept::none;
    try {
        io::RecordReader head(next_record());
        if (head.text(8) != chk_tag)
            checkpoint_refused("Checkpoint file of another kind");
        const std::int32_t nfit = head.i4();
        const std::vector<std::int32_t> kept = nfit == static_cast<std::int32_t>(fit.size())
                                                   ? head.i4s(nfit)
                                                   : std::vector<std::int32_t>();
        if (kept != fit) {
            if (entry) {
                io::close_unit(chk_unit);
                // Places 2 and 3 hold the atom counts.
                return !kept.empty() && kept[2] == fit[2] && kept[3] == fit[3] ? Kept::other_setup
                                                                                : Kept::other_molecule;
            }
            checkpoint_refused("Checkpoint file was written for other counts or coordinates");
        }
        io::RecordReader scalars(next_record());
        st.ncycle = scalars.i4();
        scalars.i4s(st.iopt);
        std::array<std::int64_t, 12> v{};
        for (std::int64_t& x : v)
            x = scalars.i8();
        st.natoms = v[0];
        st.ndum = v[1];
        st.nfix = v[2];
        st.ncon = v[3];
        st.ncomp = v[4];
        st.ncprim = v[5];
        st.ndeg = v[6];
        st.hist.ndiis = v[7];
        st.hist.mode = static_cast<int>(v[8]);
        st.osc.calls = v[9];
        st.osc.interpolations = v[10];
        st.osc.interpolated = v[11] != 0;
        st.rmsg = scalars.real();
        st.eold = scalars.real();
        scalars.reals(st.osc.energies);
        // The counts size everything read after them.
        check_counts(st, v[11], fit);
        const std::int64_t ntot = st.natoms + st.ndum;
        const std::int64_t nvar = 3 * ntot + st.ncon;
        const std::int64_t n3 = 3 * st.natoms;
        io::RecordReader names(next_record());
        st.names.assign(at(ntot), std::string());
        for (std::string& name : st.names)
            name = names.name8();
        const auto reals = [](io::RecordReader& r) { return [&r](std::int64_t n) { return r.reals(n); }; };
        const auto ints = [](io::RecordReader& r) { return [&r](std::int64_t n) { return r.i4s(n); }; };
        const std::array<std::pair<std::vector<double>*, std::int64_t>, 11> real_arrays{{{&st.xc, nvar},
                                                                                          {&st.xstart, n3},
                                                                                          {&st.gold, n3},
                                                                                          {&st.hcart, n3 * n3},
                                                                                          {&st.dlast, nvar},
                                                                                          {&st.rcon, st.ncon},
                                                                                          {&st.wcomp, st.ncprim},
                                                                                          {&st.hist.xstore, -1},
                                                                                          {&st.hist.gstore, -1},
                                                                                          {&st.hist.modevec, -1},
                                                                                          {&st.osc.mult_grads, -1}}};
        for (const auto& [array, expected] : real_arrays) {
            io::RecordReader r(next_record());
            take(r, *array, at(std::max<std::int64_t>(expected, 0)), expected >= 0, reals(r));
        }
        const std::array<std::pair<std::vector<std::int32_t>*, std::int64_t>, 7> int_arrays{{{&st.ifix, nvar},
                                                                                              {&st.idum, 8 * st.ndum},
                                                                                              {&st.ictyp, st.ncon},
                                                                                              {&st.icon, 4 * st.ncon},
                                                                                              {&st.icflag, st.ncon},
                                                                                              {&st.icomp, st.ncomp},
                                                                                              {&st.icprim, 5 * st.ncprim}}};
        for (const auto& [array, expected] : int_arrays) {
            io::RecordReader r(next_record());
            take(r, *array, at(expected), true, ints(r));
        }
        IntcState& in = st.intc;
        io::RecordReader counts(next_record());
        std::array<std::int64_t, 8> c{};
        for (std::int64_t& x : c)
            x = counts.i8();
        check_intc_counts(c, 3 * ntot + st.ncon);
        in.nic = c[0];
        in.nactive = c[1];
        in.kstb = c[2];
        in.kprm = static_cast<std::int32_t>(c[3]);
        in.khpr = static_cast<std::int32_t>(c[4]);
        in.fullback = c[5] != 0;
        in.nprim0 = c[6];
        in.prims = PrimList(c[7]);
        for (std::vector<double>* array : intc_reals(in)) {
            io::RecordReader r(next_record());
            take(r, *array, 0, false, reals(r));
        }
        for (std::vector<std::int32_t>* array : intc_ints(in)) {
            io::RecordReader r(next_record());
            take(r, *array, 0, false, ints(r));
        }
        if (in.prims.klist.size() != 4 * in.prims.ktyp.size() || in.prims.size() > in.prims.npmax ||
            static_cast<std::int64_t>(in.ut.size()) < in.prims.size() * in.nic ||
            static_cast<std::int64_t>(in.hint.size()) < in.nic * in.nic || in.nactive > in.nic || in.nic < 0)
            checkpoint_refused("Checkpoint file does not fit this optimization");
        check_values(st);
        id = read_chk_identity(st.natoms);
        st.stalled = 0;
        if (std::vector<std::byte> bytes; io::read_record(chk_unit, bytes)) {
            io::RecordReader stalled(bytes);
            st.stalled = stalled.i8();
            check_range("stagnation count", st.stalled, 0, max_checkpoint_cycles);
        }
    } catch (const io::IoError&) {
        checkpoint_refused("Checkpoint file cannot be read");
    }
    io::close_unit(chk_unit);
    return Kept::restored;
}

// ---- the first pass ---------------------------------------------------------------

// The coordinate of the scan that this optimization runs inside, held as a
// constraint at its current value.
struct ScanLine {
    bool zmat = false;
    std::string name;
    std::array<std::int64_t, 4> atoms{};
};

ScanLine read_scan_line()
{
    ScanLine s;
    double first = 0.0, last = 0.0, step = 0.0;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    RdSCAN(job_unit, s.zmat, s.name, s.atoms, first, last, step);
    io::close_unit(job_unit);
    return s;
}

// Room for extra constraints more in the constraint records and in the
// vectors that carry a value per constraint behind the coordinates.
void grow_constraints(OptState& st, std::int64_t extra)
{
    const std::int64_t room = st.ncon + extra;
    const std::int64_t nvar = 3 * (st.natoms + st.ndum) + room;
    st.ictyp.resize(at(room), 0);
    st.rcon.resize(at(room), 0.0);
    st.icon.resize(at(4 * room), 0);
    st.icflag.resize(at(room), 0);
    st.xc.resize(at(nvar), 0.0);
    st.dlast.resize(at(nvar), 0.0);
    st.ifix.resize(at(nvar), 0);
}

void add_scan_constraint(OptState& st)
{
    const auto [zmat, name, atoms] = read_scan_line();
    const std::int64_t ntot = st.natoms + st.ndum;
    if (zmat) {
        std::int64_t nz = 0;
        int istat = 0;
        ChkZMAT(nz, istat);
        if (istat != 0 || nz != st.natoms) {
            io::writef(igetival("iout"),
                       "(/,2X,'***ERROR*** Optimized Z-Matrix Scan Unavailable',' if Z Matrix has Dummy Atoms')");
            progexit(9);
        }
        RdZMAT(nz, st.zmat);
        // The variable may feed every slot; the records are cut back after.
        grow_constraints(st, std::max<std::int64_t>(st.zmat.ndeg(), 1));
        const ConstraintList cons{st.ictyp, st.rcon, st.icon};
        ZScanCON(9999999, st.ncon, ntot, st.xc, name, st.zmat.zvname, st.zmat.ztie, st.zmat.zconn, cons);
        grow_constraints(st, 0);
    } else {
        grow_constraints(st, 1);
        const ConstraintList cons{st.ictyp, st.rcon, st.icon};
        AddCONS(9999999, st.ncon, ntot, st.xc, name, static_cast<std::int32_t>(atoms[0]),
                static_cast<std::int32_t>(atoms[1]), static_cast<std::int32_t>(atoms[2]),
                static_cast<std::int32_t>(atoms[3]), cons);
    }
}

// The Z-matrix of a Z-matrix optimization, read on every pass: <job>.zmat
// holds the current geometry.
void read_zmatrix(OptState& st)
{
    std::int64_t nz = 0;
    int istat = 0;
    ChkZMAT(nz, istat);
    if (istat != 0)
        fatalerr(1, "OPTIMIZE module", "Z-Matrix optimization requested but no <zmat> file found!", 0, 0);
    RdZMAT(nz, st.zmat);
    std::int64_t nreal = 0;
    for (const std::string& name : st.zmat.zsymb)
        nreal += zdummy(name) ? 0 : 1;
    if (nreal != st.natoms)
        fatalerr(1, "OPTIMIZE module", "Atoms of <zmat> file do not agree with the geometry", nreal, st.natoms);
}

// A Z-matrix scan goes on from the optimized geometry: its <job>.zmat is
// made anew from the final Cartesians.
void write_scan_zmatrix(OptState& st)
{
    if (!read_scan_line().zmat)
        return;
    if (st.zmat.nz == 0)
        read_zmatrix(st);
    WrZFULL(std::span<const double>(st.xc).first(at(3 * st.natoms)), st.zmat);
}

void delete_file(const std::string& path) { std::remove(path.c_str()); }

// A checkpoint that belongs to another optimization goes, with the
// approximate Hessian that optimization left in <job>.hess; a Hessian a
// hess card or a numh loop computed stays for the new start.
void set_aside_checkpoint()
{
    delete_file(jobfile(".optchk"));
    const std::string hess = jobfile(".hess");
    if (io::try_open_unit(job_unit, hess, io::Status::Old)) {
        std::string header;
        bool approximate = false;
        try {
            approximate = io::read_line(job_unit, header) && header.starts_with("$hessian approximate");
        } catch (const io::IoError&) {
            approximate = false;
        }
        io::close_unit(job_unit);
        if (approximate) {
            delete_file(hess);
            remove_identity(hess);
        }
    }
}

// The end of an optimisation: a later opti card starts a new one; a scan
// takes its next point from the geometry it leaves.
void end_optimization_files(OptState& st)
{
    delete_file(jobfile(".opt"));
    delete_file(jobfile(".optchk"));
    delete_file(jobfile(".ffchk"));
    delete_file(jobfile(".ffchk1"));
    delete_file(checksum_path(jobfile(".ffchk")));
    delete_file(checksum_path(jobfile(".ffchk1")));
    remove_identity(jobfile(".ffchk"));
    remove_identity(jobfile(".ffchk1"));
    if (io::file_exists(jobfile(".scan")))
        write_scan_zmatrix(st);
    opt_cycle_state().restart_pass_taken = false;
    opt_cycle_state().taken.reset();
}

void first_pass(OptState& st, const JobCounts& c, const OptDims& d, const CoordData& coord,
                const OptSymData& sym)
{
    RdOPTIM(st.iopt);
    st.natoms = c.natoms;
    st.ndum = d.ndum;
    st.ncon = d.ncon;
    st.ncomp = d.ncomp;
    st.ncprim = d.ncprim;
    st.ncycle = -1;
    st.rmsg = 1.0;
    // A relaxed scan holds its coordinate by further constraints, added
    // below with their room.
    const bool scan = io::file_exists(jobfile(".scan"));
    const std::int64_t room = st.ncon;
    const std::int64_t ntot = st.natoms + st.ndum;
    const std::int64_t nvar = 3 * ntot + room;
    const std::int64_t n3 = 3 * st.natoms;
    st.names.assign(coord.names.begin(), coord.names.begin() + st.natoms);
    st.xc.assign(at(nvar), 0.0);
    std::copy_n(coord.xyz.begin(), n3, st.xc.begin());
    st.xstart.assign(at(n3), 0.0);
    st.gold.assign(at(n3), 0.0);
    st.hcart.assign(at(n3 * n3), 0.0);
    st.dlast.assign(at(nvar), 0.0);
    st.ifix.assign(at(nvar), 0);

    std::int64_t nfix = 0;
    if (d.nsurf >= 1) {
        std::vector<std::int32_t> imol(coord.boundaries.begin(), coord.boundaries.end());
        std::int64_t count = d.nsurf;
        RdSURF(st.natoms, static_cast<std::int64_t>(imol.size()) - 1, imol, st.iopt[optw::print], count, st.ifix);
    }
    if (d.nfix >= 1) {
        std::int64_t count = d.nfix;
        RdFIX(st.natoms, count, st.ifix);
    }
    nfix = std::count(st.ifix.begin(), st.ifix.end(), 1);
    st.idum.assign(at(8 * st.ndum), 0);
    if (st.ndum >= 1) {
        RdDUM(st.natoms, st.ndum, st.idum);
        nfix += 3 * st.ndum;
        std::fill(st.ifix.begin() + n3, st.ifix.begin() + 3 * ntot, 1);
        for (std::int64_t k = 0; k < st.ndum; ++k)
            st.names.push_back("Du      ");
    }
    st.nfix = nfix;
    st.ictyp.assign(at(room), 0);
    st.rcon.assign(at(room), 0.0);
    st.icon.assign(at(4 * room), 0);
    st.icflag.assign(at(room), 0);
    st.icomp.assign(at(st.ncomp), 0);
    st.icprim.assign(at(5 * st.ncprim), 0);
    st.wcomp.assign(at(st.ncprim), 0.0);
    if (st.ncon >= 1) {
        int contype = st.iopt[optw::contype];
        const ConstraintArrays arrays{st.ictyp, st.rcon, st.icon, st.icomp, st.icprim, st.wcomp};
        RdCONS(9999999, contype, st.ncon, st.ncomp, st.ncprim, st.iopt[optw::coord], st.natoms, st.ndum, st.idum,
               st.xc, arrays);
        st.iopt[optw::contype] = contype;
    }
    if (scan) {
        add_scan_constraint(st);
        // Left at type 0, a Cartesian optimization would not hold the
        // scanned coordinate at all: it gets the type a $constraint section
        // would have got.
        if (st.iopt[optw::contype] == 0)
            st.iopt[optw::contype] = choose_contype(st.iopt[optw::coord], st.ncon, st.ictyp, st.rcon);
    }
    // In Z-matrix coordinates a constraint on one use of a variable holds
    // all its uses: the symmetry check below must see them.
    if (std::abs(st.iopt[optw::coord]) == 2 && st.ncon >= 1) {
        read_zmatrix(st);
        const std::vector<ZTiedConstraint> tied = ZTieCONS(st);
        grow_constraints(st, std::ssize(tied));
        for (const ZTiedConstraint& t : tied) {
            st.ictyp[at(st.ncon)] = t.code;
            std::copy(t.atoms.begin(), t.atoms.end(), st.icon.begin() + 4 * st.ncon);
            st.rcon[at(st.ncon)] = t.value;
            ++st.ncon;
        }
    }

    DumConChecks checks;
    checks.ntot = ntot;
    checks.natoms = st.natoms;
    checks.ndum = st.ndum;
    checks.coord = st.iopt[optw::coord];
    checks.coordtype = st.iopt[optw::coordtype];
    checks.ncon = st.ncon;
    checks.ictyp = st.ictyp;
    checks.icon = st.icon;
    checks.rcon = st.rcon;
    checks.linear = st.iopt[optw::linear];
    checks.nfix = st.nfix;
    checks.idum = st.idum;
    checks.ts = st.iopt[optw::ts] == 1;
    checks.symmetry = st.iopt[optw::screen] == 1;
    ChkDUMCON(checks, st.iopt[optw::contype], st.iopt[optw::gdiis]);
    if (st.nfix >= 1)
        SymFIX(st.natoms, st.ifix, sym.ntrans, sym.map);
    if (st.ncon >= 1)
        SymCONS(st.natoms, st.ncon, st.ictyp, st.rcon, st.icon, sym.ntrans, sym.map);
}

void unit_hessian(std::vector<double>& h, std::int64_t n)
{
    std::fill(h.begin(), h.end(), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        h[at(i * n + i)] = 1.0;
}

void write_geometry(const OptState& st, const CoordData& coord, const JobCounts& c)
{
    // Centres the optimizer does not move keep their place from the file.
    std::vector<double> xyz = coord.xyz;
    std::copy_n(st.xc.begin(), 3 * st.natoms, xyz.begin());
    WrCoord(c.nc, coord.names, xyz, c.nmol, coord.boundaries, coord.charges, coord.masses);
}

// Whether <job>.coord holds the checkpoint's geometry moved as a rigid body
// (a geometry card since has turned the molecule into another frame, as a
// bare geom card does when it finds symmetry the last run did not use). The
// checkpoint's vectors and Hessian belong to the old frame: mixed with the
// new frame's symmetry and gradient they steer the optimizer wrong. A
// geometry of another shape is a start geometry given again, in the frame
// the checkpoint was written in; the same geometry in the same place is the
// usual next pass.
bool turned_since(const OptState& st, const CoordData& coord)
{
    const std::int64_t natoms = st.natoms;
    if (std::ssize(st.xc) < 3 * natoms || std::ssize(coord.xyz) < 3 * natoms)
        return false;
    const auto atom = [](const std::vector<double>& x, std::int64_t a) {
        return std::array<double, 3>{x[at(3 * a)], x[at(3 * a + 1)], x[at(3 * a + 2)]};
    };
    const auto length = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    // Symmetrising the turned molecule moves its atoms by up to the symmetry
    // threshold; an optimizer step moves them further.
    constexpr double same_shape = 1.0e-4;
    constexpr double same_place = 1.0e-6;
    double moved = 0.0;
    for (std::int64_t a = 0; a < natoms; ++a) {
        moved = std::max(moved, length(atom(st.xc, a), atom(coord.xyz, a)));
        for (std::int64_t b = 0; b < a; ++b) {
            const double before = length(atom(st.xc, a), atom(st.xc, b));
            const double now = length(atom(coord.xyz, a), atom(coord.xyz, b));
            if (!(std::fabs(before - now) <= same_shape))
                return false;
        }
    }
    return moved > same_place;
}

} // namespace

void bad_checkpoint_value(std::string_view key)
{
    checkpoint_refused("Checkpoint file " + jobfile(".optchk") + " holds an impossible " + std::string(key));
}

OptPassEnd OPTGEOM(std::int64_t lfree, std::span<double> /*w*/, const OptLoopCards& cards, bool loop_entry)
{
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    const JobCounts counts = read_counts();
    const OptDims dims = RdOPTDIM();
    const std::int64_t needed = memory_estimate(counts, dims);
    if (lfree < needed)
        allocerr(8 * needed, 7, "OPTGEOM");

    OptPassEnd end;
    {
        OptState st;
        std::int64_t ndeg = 0;
        const OptSymData sym = read_symmetry(counts.natoms, counts.ntrans, ndeg);
        const std::optional<double> energy_read = read_energy();
        const double energy = energy_read.value_or(0.0);
        CoordData coord = read_coord(counts.nc, counts.nmol);
        const std::vector<std::int32_t> fit = fit_counts(counts, dims);
        // The first pass of the loop in this run: a checkpoint on disk was
        // left by an earlier run, whose deck may have asked for another
        // optimization.
        const bool entry = loop_entry;
        CheckpointIdentity identity;
        const Kept kept = read_checkpoint(st, fit, identity, entry);
        bool restored = kept == Kept::restored;
        const auto start_afresh = [&](std::string_view why) {
            io::writef(iout, "(/,'**WARNING** Optimizer checkpoint ',A,' belongs to ',A,"
                             "' - the optimization starts afresh')",
                       jobfile(".optchk"), why);
            set_aside_checkpoint();
            st = OptState();
            restored = false;
        };
        if (kept == Kept::other_molecule)
            checkpoint_refused("Checkpoint file was written for other counts or coordinates");
        if (kept == Kept::other_setup)
            start_afresh("another set-up: the coordinates, constraints or fixed atoms of the opti card differ");
        if (restored && std::abs(st.iopt[optw::coord]) != 2 && turned_since(st, coord)) {
            io::writef(iout, "(/,'**WARNING** Optimizer checkpoint ',A,' holds the molecule in another',"
                             "' orientation - the optimization starts afresh')",
                       jobfile(".optchk"));
            delete_file(jobfile(".optchk"));
            st = OptState();
            restored = false;
        }
        if (restored && entry) {
            OptOptions asked;
            RdOPTIM(asked);
            // Whether the optimization the deck now asks for continues it.
            const ReuseRecord kept_record = checkpoint_record(identity, st.xc, st.iopt[optw::ts] == 1);
            const ReuseRecord asked_record =
                checkpoint_record(current_identity(counts.natoms, coord.xyz, cards), {}, asked[optw::ts] == 1);
            const ReuseVerdict verdict = reuse_verdict(ReuseKind::optimizer_checkpoint, kept_record, asked_record);
            if (verdict.action != ReuseAction::take) {
                start_afresh(verdict.reason);
            } else {
                opt_cycle_state().taken = asked;
                io::writef(iout, "(/,' Optimizer checkpoint ',A,' continued after cycle ',I0,': up to ',I0,"
                                 "' further cycles')",
                           jobfile(".optchk"), std::max(st.ncycle, 0), asked[optw::optcycle]);
            }
        }
        if (restored && opt_cycle_state().taken) {
            for (const auto& option : taken_options)
                st.iopt[option.first] = (*opt_cycle_state().taken)[option.first];
        }
        if (!restored) {
            opt_cycle_state().taken.reset();
            first_pass(st, counts, dims, coord, sym);
            identity = current_identity(counts.natoms, coord.xyz, cards);
            opt_cycle_state().restart_pass_taken = false;
            opt_cycle_state().first_cycle = 0;
        } else if (entry) {
            // A gradient file met here was not made by this run's loop at
            // the checkpoint's geometry (a forc after the loop made it, or
            // a forc before the opti card at the deck's start): the
            // optimization takes it up with a restart pass, which computes
            // its own, and counts its cycles from there.
            delete_file(jobfile(".grad"));
            opt_cycle_state().restart_pass_taken = false;
        }
        st.ndeg = ndeg;
        st.nconn = dims.nconn;
        const std::int64_t n3 = 3 * st.natoms;
        OptOptions& o = st.iopt;
        const bool zmat_coords = std::abs(o[optw::coord]) == 2;
        if (zmat_coords) {
            // The geometry of a Z-matrix optimization is that of <job>.zmat,
            // from which <job>.coord was rebuilt.
            read_zmatrix(st);
            std::copy_n(coord.xyz.begin(), n3, st.xc.begin());
            // A constraint the Z-matrix cannot hold is refused before the
            // first step.
            if (!restored && st.ncon >= 1)
                ZmatCONS(st);
        }

        // The Hessian at the start, and every pass when it is not updated;
        // one of an earlier run only at the geometry it records.
        if (st.ncycle == -1 || o[optw::update] == 0) {
            if (o[optw::hessian] <= -2) {
                unit_hessian(st.hcart, n3);
                if (o[optw::hessian] == -3)
                    o[optw::hessian] = -1;
            } else if (std::string why; (st.ncycle >= 0 || job_hess_usable("optimization", why)) &&
                                        RdHESS(jobfile(".hess"), n3, o[optw::print], st.hcart) == 0) {
                o[optw::hessian] = 0;
            } else {
                // A transition-state search from the unit matrix has no
                // negative mode to climb along: it wanders uphill for all its
                // cycles. Only hess=unit asks for that start.
                if (st.ncycle == -1 && o[optw::ts] == 1)
                    fatalerr_remedy(1, "OPTGEOM",
                                    "Transition-state search without a Hessian: " +
                                        (why.empty() ? "no " + jobfile(".hess") + " to start from"
                                                     : jobfile(".hess") + " set aside: " + why),
                                    0, 0,
                                    "compute a Hessian at the start geometry first: a numh loop or a hess card "
                                    "before the opti card");
                unit_hessian(st.hcart, n3);
                o[optw::hessian] = -1;
            }
        }

        std::vector<double> gc(at(n3), 0.0);
        bool restart_pass = false;
        if (st.ncycle >= 0) {
            if (!io::file_exists(jobfile(".grad"))) {
                if (opt_cycle_state().restart_pass_taken)
                    fatalerr(1, "OPTGEOM",
                             "No gradient file in a second pass of the optimization: the loop must compute forces", 0,
                             0);
                io::writef(iout, "('**WARNING** Gradient file NOT found - Assuming Job is',' a restart')");
                opt_cycle_state().restart_pass_taken = true;
                opt_cycle_state().first_cycle = st.ncycle;
                restart_pass = true;
            } else {
                RdGRAD(st.natoms, gc, "dele");
                for (double& g : gc)
                    g = -g;
            }
        }

        if (restart_pass) {
            // The geometry of the deck is the checkpoint's: <job>.coord may
            // be older than the checkpoint when the last run stopped between
            // the two writes.
            if (!zmat_coords)
                write_geometry(st, coord, counts);
        } else {
            // QM/MM: the core sees the first two molecules as one.
            const bool qmmm = o[optw::qmmm] == 1 && coord.boundaries.size() >= 3;
            std::int64_t hidden = 0;
            if (qmmm) {
                hidden = coord.boundaries[1];
                coord.boundaries.erase(coord.boundaries.begin() + 1);
            }
            st.imol.assign(coord.boundaries.begin(), coord.boundaries.end());
            const OptimizeResult step = OPTIMIZE(st, sym, energy, gc);
            if (qmmm)
                coord.boundaries.insert(coord.boundaries.begin() + 1, hidden);

            if (step.converged) {
                end = OptPassEnd{true, true};
                if (o[optw::hessian] == 1)
                    WrJobHESS(1, n3, st.hcart);
                if (st.nfix > 3 * st.ndum) {
                    io::write_line(icond, "");
                    PrFIX(icond, st.natoms, st.ifix);
                }
                if (st.ncon >= 1) {
                    io::write_line(icond, "");
                    PrCONS(icond, st.natoms + st.ndum, st.ncon, st.xc, st.ictyp, st.icon, st.rcon, st.icomp,
                           st.icprim, st.wcomp);
                }
                end_optimization_files(st);
            } else {
                // A steepest-descent step in internal coordinates forms no
                // internal Hessian: marked as one to update, the zero matrix
                // it left would be updated for ever and every later step
                // would be zero. The next Newton step forms it first.
                const bool hessian_unformed = step.steepest && std::abs(o[optw::coord]) == 1;
                if (st.ncycle >= 1 && !hessian_unformed) {
                    if (o[optw::update] != 0)
                        o[optw::hessian] = 1;
                    if (o[optw::coord] > 2)
                        o[optw::hessian] = 2;
                }
                write_checkpoint(st, fit, identity);
                if (std::abs(o[optw::coord]) == 2) {
                    WrZMAT(st.zmat, true);
                    if (st.ncycle >= 1) {
                        const std::int64_t nzvar = st.zmat.nzvar;
                        WrHESS(jobfile(".hint"), 2, nzvar, std::span<const double>(st.intc.hint).first(at(nzvar * nzvar)));
                    }
                } else {
                    write_geometry(st, coord, counts);
                    if (o[optw::hessian] == 1)
                        WrJobHESS(1, n3, st.hcart);
                }
                setrval("rmsg", st.rmsg);
                write_control_int("$hessqual", o[optw::update] != 0 ? -1 : 1);
                if (st.ncycle - opt_cycle_state().first_cycle >= o[optw::optcycle]) {
                    for (const int unit : {iout, icond})
                        io::writef(unit, "(/,/,' *******************************************',/,"
                                         "' **  MAXIMUM OPTIMIZATION CYCLES REACHED  **',/,"
                                         "' *******************************************')");
                    end.finished = true;
                }
                // A Lagrange-multiplier run that gave up ends like the cycle
                // limit: the checkpoint stays for a restart.
                if (step.stopped)
                    end.finished = true;
                if (end.finished) {
                    // The loop goes on to the cards after it, but its
                    // geometry is no stationary point: the run must not end
                    // as a success.
                    const bool scan_point = io::file_exists(jobfile(".scan"));
                    if (scan_point)
                        note_scan_point_unconverged(); // names the point and its value
                    else
                        note_unconverged(std::string(o[optw::ts] == 1 ? "transition-state search"
                                                                      : "geometry optimisation") +
                                         (step.stalled ? " stopped after " : " not converged after ") +
                                         std::to_string(st.ncycle) + (st.ncycle == 1 ? " cycle" : " cycles") +
                                         (step.stalled ? ": its energy and gradient no longer change" : ""));
                    // The next point of a scan starts an optimisation of its
                    // own: this one's checkpoint would carry its constraint
                    // and its cycle count into it.
                    if (scan_point)
                        end_optimization_files(st);
                }
            }
        }
        // The Hessian update differences the gradients of two passes over a
        // step that ends near dtol: what the loop's SCFs leave unconverged
        // it divides by that step. A rerun, whose SCFs start from other
        // orbitals, would leave another updated Hessian, and the search
        // would see noise where it tests whether its gradient still moves.
        setrval(loop_scf_digits_name,
                end.finished ? 0.0 : loop_scf_digits(o[optw::dtol] * 1.0e-6, gradient_scf_response));
    }

    const MemStat stat = memstat();
    io::writef(iout, "(/,' Optimize memory status:',/,' memory needed=',I9,' high water=',A,"
                     "' total available memory=',A)",
               needed, io::edit_count(stat.high_water, 9), io::edit_count(stat.length, 9));
    return end;
}

} // namespace zam
