// The numh card and its passes (see numhess.hpp).
//
// A pass consumes <job>.grad and deletes it, so that a pass finding no
// gradient knows the loop body did not finish for the pending geometry (a
// run stopped in between and started again) and asks for that geometry
// once more instead of taking a gradient of another one. A run that resumes
// the loop asks for it once more in any case: the cards before the loop ran
// again and may have left a gradient of their own.
#include "geometry/frequencies/numhess.hpp"

#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/jobkeys.hpp"
#include "geometry/frequencies/numhstep.hpp"
#include "geometry/symdriver.hpp"
#include "geometry/symtypes.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int job_unit = 1;
constexpr int chk_unit = 40;
constexpr std::string_view label = "HESSNUM";
constexpr std::int64_t max_ops = max_group_order;
// A checkpoint belongs to this run when the geometry on file is its
// reference or its pending displaced geometry: the same positions as every
// identity has them.
constexpr double geometry_match = same_position_bohr;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The energy flag of a loop whose reference results are still to come: the
// SCF before the loop did not converge, so the first pass leaves the
// reference geometry in place for the loop body, and the pass after it
// takes the reference energy, dipole and <S**2> from what the body computed.
// What the loop puts back at its end is then the converged energy of its
// own reference point.
constexpr std::int32_t reference_pending = 1;

// The results of the reference point, which the loop puts back at its end
// over those of its last displaced geometry.
struct Reference {
    std::int32_t energy_flag = 0, dipole_flag = 0, s2_flag = 0;
    double e0 = 0.0, s2 = 0.0, multiplicity = 0.0;
    std::array<double, 3> d0{};
    std::int32_t escf_flag = 0;
    double escf = 0.0;
};

// The byte size of the checkpoint's first record (the reference).
constexpr std::size_t reference_record = 72;

struct State {
    std::int32_t iatom = 1, icoord = 1, idir = 1, nlist = 0;
    std::vector<std::int32_t> list, displaced;
    std::vector<double> xref;
    std::vector<std::string> names;
    std::vector<double> gplus, dipder, hess;
    std::int32_t nops = 1;
    std::vector<double> ops;
    std::vector<std::int32_t> map;
    std::int32_t ndeg = 0;
    std::vector<double> rotation;
    std::string group;
    std::int32_t ns = 0, na = 0;
};

std::string chk_path()
{
    return jobfile(".hesschk");
}

// What the identity of the checkpoint says it holds.
constexpr std::string_view chk_holds = "numerical Hessian loop";

// The checkpoint's identity as this run would write it: the molecule (its
// centres, charge and multiplicity), the basis, and the cards that make the
// gradients and the reference point (what rdnumh read off the deck).
JobFileIdentity chk_identity(const std::string& cards)
{
    return job_identity(label, std::string(chk_holds), cards);
}

void write_checkpoint(const Reference& ref, const State& s, const std::string& cards)
{
    // The checkpoint and its identity go to the disk as a pair: a run
    // stopped meanwhile keeps the previous one, or leaves one the next run
    // knows a kill left unfinished.
    JobFileWriter file(label, chk_path());
    io::RecordWriter r1;
    r1.i4(ref.energy_flag).i4(ref.dipole_flag).i4(ref.s2_flag).real(ref.e0).real(ref.s2).real(ref.multiplicity);
    r1.reals(ref.d0);
    r1.i4(ref.escf_flag).real(ref.escf);
    r1.write(file.unit());
    io::RecordWriter r2;
    r2.i4(s.iatom).i4(s.icoord).i4(s.idir).i4(s.nlist).i4s(s.list).i4s(s.displaced).reals(s.xref);
    for (const std::string& name : s.names)
        r2.name8(name);
    r2.reals(s.gplus).reals(s.dipder).reals(s.hess).i4(s.nops).reals(s.ops).i4s(s.map).i4(s.ndeg);
    r2.reals(s.rotation).text(s.group, 4).i4(s.ns).i4(s.na);
    r2.write(file.unit());
    file.commit(chk_identity(cards));
}

[[noreturn]] void refuse_checkpoint(std::string_view why)
{
    fatalerr(1, label,
             "Checkpoint file " + std::string(why) + " - delete " + chk_path() + " to compute the Hessian anew", 0, 0);
}

// Reads the checkpoint; why it cannot serve this molecule ("holds no valid
// pass state", ...), empty when it can.
std::string load_checkpoint(Reference& ref, State& s, std::int64_t ns, std::int64_t na)
{
    io::open_unit(chk_unit, chk_path(), io::Status::Old, io::Form::Unformatted);
    std::vector<std::byte> b1, b2;
    const bool complete = io::read_record(chk_unit, b1) && io::read_record(chk_unit, b2);
    io::close_unit(chk_unit);
    const std::int64_t n = 3 * ns;
    const std::int64_t size2 = 4 * 4 + 8 * ns + 8 * 3 * na + 8 * na + 8 * (n + 3 * n + n * n) + 4 + 8 * 9 * max_ops +
                               4 * max_ops * ns + 4 + 8 * 9 + 4 + 8;
    if (!complete || b1.size() != reference_record || static_cast<std::int64_t>(b2.size()) != size2)
        return "does not fit this molecule";
    io::RecordReader r1(std::move(b1));
    ref.energy_flag = r1.i4();
    ref.dipole_flag = r1.i4();
    ref.s2_flag = r1.i4();
    ref.e0 = r1.real();
    ref.s2 = r1.real();
    ref.multiplicity = r1.real();
    r1.reals(ref.d0);
    ref.escf_flag = r1.i4();
    ref.escf = r1.real();
    io::RecordReader r2(std::move(b2));
    s.iatom = r2.i4();
    s.icoord = r2.i4();
    s.idir = r2.i4();
    s.nlist = r2.i4();
    r2.i4s(s.list);
    r2.i4s(s.displaced);
    r2.reals(s.xref);
    for (std::string& name : s.names)
        name = r2.name8();
    r2.reals(s.gplus);
    r2.reals(s.dipder);
    r2.reals(s.hess);
    s.nops = r2.i4();
    r2.reals(s.ops);
    r2.i4s(s.map);
    s.ndeg = r2.i4();
    r2.reals(s.rotation);
    s.group = r2.text(4);
    s.ns = r2.i4();
    s.na = r2.i4();
    if (s.ns != ns || s.na != na)
        return "belongs to another molecule";
    const bool state_valid = s.nlist >= 1 && s.nlist <= ns && s.iatom >= 1 && s.iatom <= s.nlist &&
                             s.icoord >= 1 && s.icoord <= 3 && (s.idir == 1 || s.idir == -1) && s.nops >= 1 &&
                             s.nops <= max_ops &&
                             (ref.energy_flag == 0 || ref.energy_flag == -1 || ref.energy_flag == reference_pending);
    if (!state_valid)
        return "holds no valid pass state";
    for (std::int64_t k = 0; k < s.nlist; ++k)
        if (s.list[at(k)] < 1 || s.list[at(k)] > ns)
            return "holds no valid pass state";
    // The atom images index the gradients, the reals become the Hessian:
    // neither may hold what no pass writes.
    for (std::int64_t k = 0; k < s.nops * ns; ++k)
        if (s.map[at(k)] < 1 || s.map[at(k)] > ns)
            return "holds an impossible atom image";
    if (std::any_of(s.displaced.begin(), s.displaced.end(), [](std::int32_t f) { return f != 0 && f != 1; }))
        return "holds an impossible atom flag";
    const auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    if (!finite(s.xref) || !finite(s.gplus) || !finite(s.dipder) || !finite(s.hess) || !finite(s.ops) ||
        !finite(s.rotation) || !std::isfinite(ref.e0) || !std::isfinite(ref.s2) || !std::isfinite(ref.multiplicity) ||
        !std::isfinite(ref.escf) ||
        !std::all_of(ref.d0.begin(), ref.d0.end(), [](double x) { return std::isfinite(x); }))
        return "holds a value that is not a number";
    return std::string();
}

// The geometry the checkpoint waits for: the reference displaced along the
// pending coordinate, or the reference itself while its results are to come.
std::vector<double> pending_geometry(const Reference& ref, const State& s, double step)
{
    std::vector<double> x = s.xref;
    if (ref.energy_flag == reference_pending)
        return x;
    const std::int64_t k = 3 * (s.list[at(s.iatom - 1)] - 1) + s.icoord - 1;
    x[at(k)] += s.idir * step;
    return x;
}

// The translation that carries geometry b onto geometry a, when a is b
// moved as a whole: a bare geom card in the loop body brings the molecule
// of the job files back shifted to its centre of mass, and a shifted
// molecule has the same energy and forces.
std::optional<std::array<double, 3>> shift_between(std::span<const double> a, std::span<const double> b,
                                                   std::int64_t n)
{
    std::array<double, 3> t{};
    if (n >= 3)
        for (int q = 0; q < 3; ++q)
            t[at(q)] = a[at(q)] - b[at(q)];
    for (std::int64_t k = 0; k < n; ++k)
        if (std::fabs(a[at(k)] - b[at(k)] - t[at(k % 3)]) > geometry_match)
            return std::nullopt;
    return t;
}

// The SCF energy of the reference point ($escf beside a correlated
// $energy), from <job>.control open on the unit.
void take_escf(int unit, Reference& ref)
{
    const std::optional<double> escf = control_real_if(unit, "$escf");
    ref.escf_flag = escf ? -1 : 0;
    ref.escf = escf.value_or(0.0);
}

// The geometry on file as the checkpoint's pending displaced geometry or
// its reference, moved as a whole; nothing when it is neither.
std::optional<std::array<double, 3>> shift_to_checkpoint(std::span<const double> xfile, const Reference& ref,
                                                         const State& s, double step, std::int64_t na)
{
    if (std::optional<std::array<double, 3>> shift = shift_between(xfile, pending_geometry(ref, s, step), 3 * na))
        return shift;
    return shift_between(xfile, s.xref, 3 * na);
}

// The atom counts of the job files: all atoms and molecules of <control>,
// the symmetry-unique atoms of <sym>.
struct AtomCounts {
    std::int64_t na = 0;
    std::int64_t nmol = 0;
    std::int64_t ns = 0;
};

AtomCounts job_atom_counts()
{
    AtomCounts c;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    c.na = control_int(job_unit, "$natoms");
    c.nmol = control_int(job_unit, "$nmol");
    io::close_unit(job_unit);
    io::open_unit(job_unit, jobfile(".sym"), io::Status::Old);
    c.ns = control_int(job_unit, "$natoms");
    io::close_unit(job_unit);
    return c;
}

// A pass state of ns symmetry-distinct atoms among na, sized as the
// checkpoint holds it.
State sized_state(std::int64_t ns, std::int64_t na)
{
    const std::int64_t n = 3 * ns;
    State s;
    s.ns = static_cast<std::int32_t>(ns);
    s.na = static_cast<std::int32_t>(na);
    s.list.assign(at(ns), 0);
    s.displaced.assign(at(ns), 0);
    s.xref.assign(at(3 * na), 0.0);
    s.names.assign(at(na), std::string(8, ' '));
    s.gplus.assign(at(n), 0.0);
    s.dipder.assign(at(3 * n), 0.0);
    s.hess.assign(at(n * n), 0.0);
    s.ops.assign(at(9 * max_ops), 0.0);
    s.map.assign(at(max_ops * ns), 0);
    s.rotation.assign(9, 0.0);
    return s;
}

// Why the checkpoint an earlier run left is not the one this loop waits
// for, beyond its identity: it does not read as a pass state of this
// molecule, or the geometry the cards before the loop left is neither its
// reference nor its pending displaced geometry. Empty when it is.
std::string checkpoint_mismatch(double step)
{
    const auto [na, nmol, ns] = job_atom_counts();
    if (ns < 1 || ns > na)
        return "it does not fit this molecule";
    State s = sized_state(ns, na);
    Reference ref;
    if (const std::string why = load_checkpoint(ref, s, ns, na); !why.empty())
        return "it " + why;
    std::vector<std::int64_t> boundaries(at(std::max<std::int64_t>(nmol, 1) + 1));
    std::vector<double> charges(at(na)), masses(at(na)), xfile(at(3 * na));
    std::vector<std::string> names(at(na), std::string(8, ' '));
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, na, names, xfile, nmol, boundaries, charges, masses);
    io::close_unit(job_unit);
    if (!shift_to_checkpoint(xfile, ref, s, step, na))
        return "it belongs to another geometry";
    return std::string();
}

// The atom list of <job>.hss: a title line, then groups of up to ten
// numbers, each group read from a new line; the list ends at the first 0,
// the end of the file, or after ns numbers.
std::vector<std::int32_t> read_atom_list(std::int64_t ns)
{
    io::open_unit(job_unit, jobfile(".hss"), io::Status::Old);
    std::string line;
    io::read_line(job_unit, line);
    std::vector<std::int32_t> list;
    bool ended = false;
    while (!ended && static_cast<std::int64_t>(list.size()) < ns) {
        const std::int64_t want = std::min<std::int64_t>(10, ns - static_cast<std::int64_t>(list.size()));
        std::int64_t got = 0;
        while (got < want) {
            if (!io::read_line(job_unit, line)) {
                ended = true;
                break;
            }
            for (const std::string& token : io::split_list(line)) {
                if (got == want)
                    break;
                const std::optional<long long> v = io::parse_int(token);
                if (!v) {
                    io::close_unit(job_unit);
                    fatalerr(1, label, "Atom list file holds a word that is not an atom number: " + token, 0, 0);
                }
                ++got;
                if (*v == 0) {
                    ended = true;
                    break;
                }
                if (*v < 1 || *v > ns) {
                    io::close_unit(job_unit);
                    fatalerr(1, label, "Atom number in the atom list file outside the molecule", *v, ns);
                }
                list.push_back(static_cast<std::int32_t>(*v));
            }
            if (ended)
                break;
        }
    }
    io::close_unit(job_unit, true);
    if (list.empty())
        fatalerr(1, label, "Atom list file names no atom", 0, 0);
    return list;
}

} // namespace

std::string rdnumh(int input_unit, bool first_pass_of_run)
{
    setival("isumscf", 1);
    static constexpr std::array<std::string_view, 4> words{"numh", "fdst", "file", "prin"};
    static constexpr std::array<int, 4> types{0, 11, 21, 1};
    std::array<std::int64_t, 12> ival{};
    std::array<double, 12> rval{};
    std::array<std::string, 4> cval{};
    std::array<int, 4> found{};
    // Read before the card: the card itself is one of the loop's cards.
    std::string cards = loop_cards(input_unit, true) + cards_before_loop(input_unit, true);
    // A step of a bohr or more differences across the bond itself.
    static constexpr std::array<OptionRule, 1> rules{{
        {"fdst", 0, 1, true, {}, "the finite-difference step must lie above 0 and at most 1 bohr"},
    }};
    readop1(input_unit, 4, words, types, ival, rval, cval, found, {}, rules);
    const double step = found[1] == 1 ? rval[3] : 0.02;
    if (!(step > 0.0))
        fatalerr(1, label, "Finite-difference step must be greater than zero", 0, 0);
    // The first pass of a run decides, once and before anything else is
    // said of it, whether the checkpoint an earlier run left is this loop's:
    // made by these cards for this molecule and basis, and waiting at the
    // geometry the cards before the loop left. One that is not is set aside.
    constexpr std::string_view afresh = "the numerical Hessian starts afresh";
    if (first_pass_of_run && io::file_exists(chk_path()) &&
        unvouched_job_file(label, chk_path(), ReuseKind::hessian_loop, afresh) == Unvouched::vouched) {
        const ReuseVerdict verdict =
            reuse_verdict(ReuseKind::hessian_loop, file_record(chk_path()), ReuseRecord{.id = chk_identity(cards)});
        std::string why = verdict.action == ReuseAction::take ? std::string() : verdict.reason;
        // Beyond its identity, the pass state it holds must be this loop's.
        if (why.empty())
            why = checkpoint_mismatch(step);
        if (why.empty())
            io::write_line(igetival("iout"), " Numerical Hessian checkpoint " + chk_path() +
                                                 " continued: it belongs to this loop (molecule, basis, cards)");
        else
            set_aside(label, chk_path(), why, afresh);
    }
    const bool later_pass = io::file_exists(chk_path());
    if (later_pass) {
        int semi = 0;
        tstchval("semi", semi);
        if (semi == 0)
            setrval("ith1", rgetrval("ithr"));
    }
    setrval(loop_scf_digits_name, loop_scf_digits(step, gradient_scf_response));
    // Only the first pass reads the list (and deletes <job>.hss); a copy
    // made at a later pass would outlive the run.
    if (found[2] == 1 && !later_pass) {
        std::string name = cval[2];
        name.erase(name.find_last_not_of(' ') + 1);
        copyfile(name, jobfile(".hss"));
    }
    const std::int64_t print = found[3] == 1 ? ival[9] : 2;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    put_control_int(job_unit, "$print", print);
    put_control_real(job_unit, "$fdstep", step);
    io::close_unit(job_unit);
    return cards;
}

bool HESSNUM(std::int64_t free_words, const std::string& cards, bool first_pass_of_run)
{
    const auto [na, nmol, ns] = job_atom_counts();
    if (ns < 1 || ns > na)
        fatalerr(1, label, "Atom counts of <sym> and <control> files do not agree", ns, na);
    const std::int64_t need = 36 * ns * ns + 137 * ns + 8 * na + nmol + 1081;
    if (free_words < need)
        allocerr(8 * need, 7, label);
    const std::int64_t n = 3 * ns;
    const int iout = igetival("iout");
    const int icond = igetival("icond");

    State s = sized_state(ns, na);

    // Symmetry of the molecule; the symmetry-unique atoms are the default list.
    JobSymmetry sym = read_job_symmetry(ns);
    s.nops = static_cast<std::int32_t>(sym.nops);
    s.ndeg = static_cast<std::int32_t>(sym.ndeg);
    s.group = sym.group;
    s.rotation = sym.rotation;
    s.ops = sym.ops;
    s.map = sym.map;
    const std::vector<std::int64_t>& unique = sym.unique;
    const std::int64_t nuniq = sym.nuniq;

    const bool resumed = io::file_exists(chk_path());
    Reference ref;
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    // Results on file that no SCF of this run wrote are an earlier run's
    // (another basis, method or molecule): the loop computes its own
    // reference point instead of putting them back at its end.
    const bool reference_of_this_run = energy_written_this_run();
    if (!resumed && reference_of_this_run) {
        if (const std::optional<double> e = control_real_if(job_unit, "$energy")) {
            ref.energy_flag = -1;
            ref.e0 = *e;
        }
        take_escf(job_unit, ref);
        bool found = false;
        RdDIPOLE(job_unit, ref.d0, found);
        ref.dipole_flag = found ? -1 : 0;
        RdS2(job_unit, ref.s2, ref.multiplicity, found);
        ref.s2_flag = found ? -1 : 0;
        if (control_int_if(job_unit, "$scfconv").value_or(1) == 0)
            ref.energy_flag = reference_pending;
    }
    if (!resumed && !reference_of_this_run)
        ref.energy_flag = reference_pending;
    const int print = static_cast<int>(control_int(job_unit, "$print"));
    const double step = control_real(job_unit, "$fdstep");
    const bool use_symmetry = control_real(job_unit, "$sym_threshold") > 0.0;
    io::close_unit(job_unit);
    if (!(step > 0.0))
        fatalerr(1, label, "Finite-difference step must be greater than zero", 0, 0);

    std::vector<std::int64_t> boundaries(at(std::max<std::int64_t>(nmol, 1) + 1));
    std::vector<double> charges(at(na)), masses(at(na)), xfile(at(3 * na));
    std::vector<std::string> names(at(na), std::string(8, ' '));
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, na, names, xfile, nmol, boundaries, charges, masses);
    io::close_unit(job_unit);

    std::vector<double> g(at(n), 0.0);
    std::array<double, 3> dipole{};
    bool have_dipole = false;
    double energy = 0.0;
    bool first = false;
    bool gradient_waiting = true;
    bool untrusted_gradient = false;
    if (resumed) {
        // The first pass of the run made sure of the checkpoint (rdnumh): a
        // later one finding it otherwise finds what no pass of this loop
        // wrote.
        if (const std::string why = load_checkpoint(ref, s, ns, na); !why.empty())
            refuse_checkpoint(why);
        const std::optional<std::array<double, 3>> shift = shift_to_checkpoint(xfile, ref, s, step, na);
        if (!shift)
            refuse_checkpoint("belongs to another geometry");
        const bool gradient_on_file = io::file_exists(jobfile(".grad"));
        gradient_waiting = gradient_on_file;
        // A run that resumes the loop has run the cards before the loop
        // again: $energy, $dipole and a gradient on file may be theirs, at
        // the reference geometry, not the loop body's at the pending one. So
        // the pending geometry (or the reference) is computed again.
        if (first_pass_of_run)
            gradient_waiting = false;
        untrusted_gradient = first_pass_of_run && gradient_on_file && ref.energy_flag != reference_pending;
        // Only the first pass of a run may find no gradient (the run before
        // stopped inside the loop body); a later one means the loop computes
        // none, and asking for the same geometry again would never end.
        if (!gradient_waiting && !first_pass_of_run)
            fatalerr(1, label,
                     "No gradient file in a second pass of the numerical Hessian: the loop must compute forces", 0,
                     0);
        if (gradient_waiting) {
            io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
            energy = control_real(job_unit, "$energy");
            RdDIPOLE(job_unit, dipole, have_dipole);
            // The dipole of an ion depends on the origin: taken back to the
            // unshifted displaced geometry, it differences with the others.
            const double charge = control_real(job_unit, "$charge");
            for (int q = 0; q < 3; ++q)
                dipole[at(q)] -= charge * (*shift)[at(q)];
            if (ref.energy_flag == reference_pending) {
                ref.energy_flag = -1;
                ref.e0 = energy;
                take_escf(job_unit, ref);
                ref.dipole_flag = have_dipole ? -1 : 0;
                ref.d0 = dipole;
                bool found = false;
                RdS2(job_unit, ref.s2, ref.multiplicity, found);
                ref.s2_flag = found ? -1 : 0;
                // The step engine starts now, with the reference at hand.
                first = true;
            }
            io::close_unit(job_unit);
            RdGRAD(ns, g, "dele");
            for (double& v : g)
                v = -v;
        }
    } else {
        s.xref = xfile;
        s.names = names;
        if (print > 0)
            io::writef(icond, "(/,'  Hessian calculated by central differences','   stepsize: ',F7.4,' au',/)", step);
        std::vector<std::int32_t> list;
        if (io::file_exists(jobfile(".hss"))) {
            if (print > 1)
                io::write_line(iout, " List of Finite-Difference Atomic Centres Read In");
            list = read_atom_list(ns);
        } else {
            for (std::int64_t k = 0; k < nuniq; ++k)
                list.push_back(static_cast<std::int32_t>(unique[at(k)]));
        }
        std::fill(s.list.begin(), s.list.end(), 0);
        std::copy(list.begin(), list.end(), s.list.begin());
        s.nlist = static_cast<std::int32_t>(list.size());
        for (const std::int32_t a : list)
            s.displaced[at(a - 1)] = 1;
        s.iatom = 1;
        s.idir = 1;
        s.icoord = ns == 2 ? 3 : 1;
        first = ref.energy_flag != reference_pending;
        // A gradient of an earlier run must not pass for one of this loop.
        std::error_code ignored;
        std::filesystem::remove(jobfile(".grad"), ignored);
    }

    std::vector<double> x(at(3 * na), 0.0);
    NumhPass p;
    if (!resumed && ref.energy_flag == reference_pending) {
        if (print > 0)
            io::write_line(iout, reference_of_this_run
                                     ? " The SCF before the numh card did not converge - the loop computes the "
                                       "reference geometry first"
                                     : " No energy of this run before the numh card - the loop computes the "
                                       "reference geometry first");
        x = s.xref;
    } else if (gradient_waiting) {
        p.ns = ns;
        p.nops = s.nops;
        p.print = print;
        p.step = step;
        p.use_symmetry = use_symmetry;
        p.names = s.names;
        p.list = std::span<const std::int32_t>(s.list).first(at(s.nlist));
        p.displaced = s.displaced;
        p.ops = s.ops;
        p.map = s.map;
        p.x = x;
        p.xref = s.xref;
        p.energy = energy;
        p.gplus = s.gplus;
        p.g = g;
        p.hess = s.hess;
        p.have_dipole = have_dipole;
        p.dipole = dipole;
        p.dipder = s.dipder;
        p.iatom = s.iatom;
        p.icoord = s.icoord;
        p.idir = s.idir;
        p.first = first;
        numhstep(p);
        s.iatom = p.iatom;
        s.icoord = p.icoord;
        s.idir = p.idir;
    } else {
        if (print > 0)
            io::write_line(iout, ref.energy_flag == reference_pending
                                     ? " The reference geometry of the loop is computed again"
                                 : untrusted_gradient
                                     ? " The gradient on file may be of the cards before the loop - the pending "
                                       "displaced geometry is computed again"
                                     : " No gradient for the pending displaced geometry - it is computed again");
        x = pending_geometry(ref, s, step);
    }

    if (p.finished) {
        setrval(loop_scf_digits_name, 0.0);
        std::error_code ignored;
        std::filesystem::remove(chk_path(), ignored);
        remove_identity(chk_path());
    } else {
        write_checkpoint(ref, s, cards);
    }
    for (std::int64_t c = ns; c < na; ++c)
        for (int q = 0; q < 3; ++q)
            x[at(3 * c + q)] = s.xref[at(3 * c + q)];
    WrCoord(na, s.names, x, nmol, boundaries, charges, masses);
    if (!p.finished)
        return false;

    WrJobHESS(0, n, s.hess);
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    // The last displaced point's dipole names the method of the loop body,
    // whose dipoles the derivatives are of and whose reference is put back.
    std::string dipole_source;
    {
        std::array<double, 3> last{};
        bool found = false;
        RdDIPOLE(job_unit, last, found, dipole_source);
    }
    WrDERIV(n, s.dipder, {}, true, false, dipole_source);
    drop_control_key(job_unit, "$noorient");
    if (ref.energy_flag != 0)
        put_control_real(job_unit, "$energy", ref.e0);
    else
        drop_control_key(job_unit, "$energy");
    if (ref.escf_flag != 0)
        put_control_real(job_unit, "$escf", ref.escf);
    else
        drop_control_key(job_unit, "$escf");
    if (ref.dipole_flag != 0)
        WrDIPOLE(job_unit, ref.d0, dipole_source);
    else
        drop_control_key(job_unit, "$dipole");
    if (ref.s2_flag != 0)
        WrS2(job_unit, ref.s2, ref.multiplicity);
    else
        drop_control_key(job_unit, "$<s2>");
    put_control_int(job_unit, "$hessqual", p.incomplete ? 0 : 1);
    io::close_unit(job_unit);
    if (print > 1)
        io::writef(iout, "(/,/,' *************************************************',/,"
                         "' **  APPARENTLY SUCCESSFUL HESSIAN CALCULATION  **',/,"
                         "' *************************************************',/,/)");
    return true;
}

} // namespace zam
