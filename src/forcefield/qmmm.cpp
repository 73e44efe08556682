// The QM/MM cycle (see qmmm.hpp). Atomic units throughout: bohr, hartree,
// hartree per bohr. Atom numbers count from 1 in the link list.
#include "forcefield/qmmm.hpp"

#include "core/elements.hpp"
#include "core/format.hpp"
#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// Combines force-field and quantum results into one energy and gradient, one pass per call, with
// the sums kept in <job>.qmmm between calls. QMMMRUN reads the current molecule, energy and
// forces, loads or starts a QmmmState and acts on its stage: 0 takes the full system's result and
// builds the model, 1 subtracts the model's force field, 2 adds its quantum result and restores
// the full system. It then stores the next stage and sets up the job files for the calculation
// that must come before the next call. fold maps model gradients back onto full-system atoms.
constexpr std::string_view qm_label = "QM/MM module";
constexpr double link_mass = 1.00794;

// Single precision in the original table; widened.
constexpr float bondlen[92] = {
    1.42f, 4.00f, 5.10f, 4.16f, 3.21f, 2.93f, 2.74f, 2.74f, 2.65f, 6.00f, 5.86f, 5.67f, 5.01f, 4.35f, 4.16f, 3.87f,
    3.78f, 8.00f, 7.37f, 6.58f, 5.44f, 5.00f, 4.62f, 4.42f, 4.40f, 4.38f, 4.38f, 4.36f, 4.35f, 4.72f, 4.72f, 4.62f,
    4.58f, 4.44f, 4.35f, 9.00f, 8.16f, 7.22f, 6.12f, 5.50f, 5.06f, 4.88f, 4.80f, 4.70f, 4.72f, 4.84f, 5.06f, 5.33f,
    5.67f, 5.30f, 5.33f, 5.18f, 5.03f, 9.00f, 8.88f, 7.48f, 6.40f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f,
    6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 5.44f, 5.06f, 4.92f, 4.84f, 4.76f, 4.76f, 4.88f, 5.06f, 5.44f,
    5.86f, 5.82f, 5.75f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f, 6.00f};

// The file must already exist. The caller owns the returned unit and has to close it.
int open_old(std::string_view extension)
{
    const int unit = io::free_unit(1);
    io::open_unit(unit, jobfile(extension), io::Status::Old);
    return unit;
}

// Rewinds before the search, so keys can be asked for in any order on one open unit. rdcntrl takes
// a slot for each value type; only the integer one is used here.
std::int64_t control_integer(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    io::rewind_unit(unit);
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// Everything the cycle keeps between passes: record 2 of <job>.qmmm.
struct QmmmState {
    // The first nqm of the n atoms are the QM region, and nmodel is nqm plus one hydrogen per
    // link. 1 <= nqm <= nmodel <= n must hold, so that the model fits arrays sized for n. With n =
    // 20, nqm = 5 and two links, nmodel is 7.
    std::int32_t n = 0, nqm = 0, nmodel = 0;
    std::vector<std::int32_t> links;   // 2n: QM atom, MM atom per link
    // Place of the link hydrogen on the bond, as a fraction of the way from the QM atom to the MM
    // atom. Only the first nlink() entries mean anything, but all n are stored.
    std::vector<double> factors;       // n
    std::vector<std::int32_t> z;       // n
    // Geometry of the full system at stage 0. It is the source for placing link atoms and is put
    // back when the cycle ends.
    std::vector<double> saved_xyz;     // 3n
    std::vector<std::string> saved_names;
    std::vector<double> saved_charges, saved_masses;
    // Energies of 0.50, 0.20 and -76.40 in the three passes leave 0.50, then 0.30, then -76.10
    // here.
    double total = 0.0;
    // Energy gradient of the full system, with the opposite sign to the forces in the gradient
    // file.
    std::vector<double> accumulated;   // 3n
    std::int64_t nlink() const { return nmodel - nqm; }

    // Gives every array its full-system length, which the record layout depends on, and clears it.
    // nqm, nmodel and total are not touched and must be set by the caller.
    void size(std::int32_t atoms)
    {
        const std::size_t un = static_cast<std::size_t>(atoms);
        n = atoms;
        links.assign(2 * un, 0);
        factors.assign(un, 0.0);
        z.assign(un, 0);
        saved_xyz.assign(3 * un, 0.0);
        saved_names.assign(un, std::string(8, ' '));
        saved_charges.assign(un, 0.0);
        saved_masses.assign(un, 0.0);
        accumulated.assign(3 * un, 0.0);
    }
};

// Module-wide: whether this run has written <job>.qmmm. A cycle that an
// earlier run left between its passes (stopped, killed, or a card that
// failed) cannot be finished by this run, whose deck starts the cycle again
// from the full system: its first pass sets that file aside.
bool state_written_this_run = false;

// What the identity of <job>.qmmm says it holds. The cycle compares the
// system itself (read_state); the identity vouches for the bytes.
constexpr std::string_view state_holds = "QM/MM cycle state";

// stage is the one the next pass will find, not the one just done. It stands alone in the first
// record, so that left_stage can read it without knowing n. The order of the fields in the second
// record must stay the same as in read_state.
void write_state(const QmmmState& s, std::int32_t stage)
{
    JobFileWriter file(qm_label, jobfile(".qmmm"));
    const int unit = file.unit();
    io::RecordWriter().i4(stage).write(unit);
    io::RecordWriter r;
    r.i4(s.n).i4(s.nqm).i4(s.nmodel).i4s(s.links).reals(s.factors).i4s(s.z).reals(s.saved_xyz);
    for (const std::string& name : s.saved_names)
        r.name8(name);
    r.reals(s.saved_charges).reals(s.saved_masses).real(s.total).reals(s.accumulated);
    // The reserved block of the file, never used.
    r.reals(std::vector<double>(static_cast<std::size_t>(9) * static_cast<std::size_t>(s.n) *
                                    static_cast<std::size_t>(s.n),
                                0.0));
    r.write(unit);
    file.commit(job_identity(qm_label, std::string(state_holds)));
    // Set only after the commit. From here on, later passes of this run skip the test for a
    // left-over cycle and continue from the stored stage.
    state_written_this_run = true;
}

// The stage an earlier run's <job>.qmmm stands at, read from its first
// record alone; nothing when there is no such file or it cannot be read
// (read_state then judges it).
std::optional<std::int32_t> left_stage()
{
    const int unit = io::free_unit(40);
    if (!io::try_open_unit(unit, jobfile(".qmmm"), io::Status::Old, io::Form::Unformatted))
        return std::nullopt;
    std::vector<std::byte> first;
    bool read = false;
    try {
        read = io::read_record(unit, first);
    } catch (const std::exception&) {
        read = false;
    }
    // Closed before the result is looked at, so that the caller can set the file aside or
    // read_state can open it again.
    io::close_unit(unit);
    if (!read || first.size() != 4)
        return std::nullopt;
    return io::RecordReader(first).i4();
}

// Reads <job>.qmmm when it exists; false when it does not. A file that is
// not of this job's size ends the run.
bool read_state(QmmmState& s, std::int32_t& stage, std::int64_t nqmmm)
{
    const std::string path = jobfile(".qmmm");
    // The passes of a QM/MM job are separate runs: the state is trusted only as written.
    refuse_damaged_job_file(qm_label, path, "delete it and run the QM/MM job again from its first pass");
    // A file that is not vouched for counts as absent: the caller then builds a new state and
    // starts at stage 0.
    if (unvouched_job_file(qm_label, path, ReuseKind::qmmm_state, "the cycle starts again at its first pass") !=
            Unvouched::vouched ||
        !io::file_exists(path))
        return false;
    const int unit = io::free_unit(40);
    if (!io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted))
        return false;
    const std::string refused = path + " does not belong to this QM/MM job";
    std::vector<std::byte> first, second;
    bool complete = false;
    try {
        complete = io::read_record(unit, first) && io::read_record(unit, second);
    } catch (const std::exception&) {
        complete = false;
    }
    io::close_unit(unit);
    const std::int64_t n = nqmmm;
    // The length is fixed by n: 12 bytes for the three counts, 8 for the total, 92 per atom for
    // the arrays and 72*n*n for the reserved block. For n = 3 that is 648 + 276 + 20 = 944 bytes.
    // A new field must change this sum as well as the writing and the reading order.
    if (!complete || first.size() != 4 ||
        static_cast<std::int64_t>(second.size()) != 72 * n * n + 92 * n + 20)
        fatalerr(1, qm_label, refused, static_cast<std::int64_t>(second.size()), 72 * n * n + 92 * n + 20);
    stage = io::RecordReader(first).i4();
    io::RecordReader r(std::move(second));
    const std::int32_t stored_n = r.i4();
    if (stored_n != n)
        fatalerr(1, qm_label, refused, stored_n, n);
    // Has to come before the array reads below, which are given no counts and take their lengths
    // from the arrays themselves.
    s.size(stored_n);
    s.nqm = r.i4();
    s.nmodel = r.i4();
    // The model system must fit the arrays sized for the full system.
    if (s.nqm < 1 || s.nqm > s.n || s.nmodel < s.nqm || s.nmodel > s.n || stage < 0 || stage > 2)
        fatalerr(1, qm_label, refused, s.nqm, s.nmodel);
    r.i4s(s.links);
    r.reals(s.factors);
    r.i4s(s.z);
    r.reals(s.saved_xyz);
    for (std::string& name : s.saved_names)
        name = r.name8();
    r.reals(s.saved_charges);
    r.reals(s.saved_masses);
    s.total = r.real();
    r.reals(s.accumulated);
    // fold and the link-atom placement use these numbers as indices without a test of their own.
    // The QM end must therefore lie in 1..nqm and the MM end in nqm+1..n.
    for (std::int64_t l = 0; l < s.nlink(); ++l) {
        const std::int32_t i = s.links[static_cast<std::size_t>(2 * l)], j = s.links[static_cast<std::size_t>(2 * l + 1)];
        if (i < 1 || i > s.nqm || j <= s.nqm || j > s.n)
            fatalerr(1, qm_label, refused, i, j);
    }
    return true;
}

void print_gradient(int unit, std::string_view title, std::span<const double> g, std::int64_t atoms)
{
    io::write_line(unit, title);
    for (std::int64_t k = 0; k < atoms; ++k) {
        const std::size_t q = static_cast<std::size_t>(3 * k);
        io::writef(unit, "(1X,I4,2X,3F15.7)", k + 1, g[q], g[q + 1], g[q + 2]);
    }
}

// Adds sign times a model gradient to the full-system gradient; stage 1 passes -1 and stage 2
// passes +1. Link atoms do not exist in the full system, so their gradient goes to the two atoms
// that determine their position.
void fold(QmmmState& s, std::span<const double> g, double sign)
{
    // QM atoms have the same index in the model and in the full system, so their components add
    // directly.
    for (std::size_t q = 0; q < static_cast<std::size_t>(3 * s.nqm); ++q)
        s.accumulated[q] += sign * g[q];
    for (std::int64_t l = 0; l < s.nlink(); ++l) {
        const std::size_t i = static_cast<std::size_t>(s.links[static_cast<std::size_t>(2 * l)] - 1);
        const std::size_t j = static_cast<std::size_t>(s.links[static_cast<std::size_t>(2 * l + 1)] - 1);
        const std::size_t link = static_cast<std::size_t>(s.nqm + l);
        const double f = s.factors[static_cast<std::size_t>(l)];
        for (std::size_t c = 0; c < 3; ++c) {
            // The link atom sits at (1-f)*r_i + f*r_j, and the chain rule gives the same weights
            // for the gradient. With f = 0.7 a component of 0.10 puts 0.03 on the QM atom and 0.07
            // on the MM atom. The weights add up to 1, so the sum over atoms is kept.
            s.accumulated[3 * i + c] += sign * (1.0 - f) * g[3 * link + c];
            s.accumulated[3 * j + c] += sign * f * g[3 * link + c];
        }
    }
}

} // namespace

// z must be in 1..92; it is not tested here, and QMMMRUN tests it before calling. Element 1 is at
// index 0, so qmbondlen(6) is 2.93.
double qmbondlen(std::int32_t z) { return static_cast<double>(bondlen[z - 1]); }

void rdqmmm(int inp, std::int64_t /*nqmcard*/)
{
    static constexpr std::array<std::string_view, 2> words{"prin", "qmmm"};
    // prin takes one integer, and qmmm, the card name itself, takes no value.
    static constexpr std::array<int, 2> types{1, 0};
    std::array<std::int64_t, 6> ival{};
    std::array<double, 6> rval{};
    std::array<std::string, 2> cval{};
    std::array<int, 2> found{};
    readop1(inp, 2, words, types, ival, rval, cval, found);
    const std::int64_t print = found[0] == 1 ? ival[0] : 2;
    const int unit = open_old(".control");
    wrcntrl(unit, 6, "$print", cntrl::integer, print, 0.0, {});
    io::close_unit(unit);
}

// Calls have to alternate with calculations: full-system force field, call, model force field,
// call, model quantum chemistry, call. Energy, geometry and gradient are taken from the job files
// as the last calculation left them, and a state that does not match them ends the run.
std::int32_t QMMMRUN(std::int64_t free)
{
    const int iout = 6;
    int unit = open_old(".sym");
    const std::int64_t sym_atoms = control_integer(unit, "$natoms");
    const std::int64_t ntrans = control_integer(unit, "$ntrans");
    io::close_unit(unit);
    int exists = 0;
    // nqmmm keeps the size of the full system, because $natoms shrinks to that of the model after
    // stage 0. Only a pass that finds it unset stores it. With 20 atoms in full and 7 in the
    // model, later passes see sym_atoms = 7 and n = 20.
    tstival("nqmmm", exists);
    if (exists == 0)
        setival("nqmmm", sym_atoms);
    const std::int64_t n = igetival("nqmmm");
    // Counted in words of 8 bytes. For n = 10 and ntrans = 0 this is 1800 + 220 = 2020 words; with
    // the margin of 10 the error call reports 8 * 2030 = 16240 bytes.
    const std::int64_t need = 18 * n * n + 22 * n + ntrans * (n + 9);
    if (free < need + 10)
        allocerr(8 * (need + 10), 5, "QM/MM");
    memcheck(free, need, 5, "QM/MM");
    getmem(need);

    // ---- the pass ----
    const std::int64_t natoms = sym_atoms;
    if (natoms > n || natoms < 1)
        fatalerr(1, qm_label, "The current molecule does not fit the QM/MM system", natoms, n);
    unit = open_old(".control");
    double energy = 0.0;
    std::string wavefunc;
    {
        std::int64_t ival = 0;
        std::string cval;
        io::rewind_unit(unit);
        rdcntrl(unit, 7, "$energy", cntrl::real, ival, energy, cval);
    }
    const std::int64_t iprint = control_integer(unit, "$print");
    {
        std::int64_t ival = 0;
        double rval = 0.0;
        int flag = 1;
        io::rewind_unit(unit);
        fdcntrl(unit, 9, "$wavefunc", flag);
        // A flag of 0 means the key is there. Without it wavefunc stays empty, and the force-field
        // test below ends a pass at stage 0 or 1.
        if (flag == 0) {
            io::rewind_unit(unit);
            rdcntrl(unit, 9, "$wavefunc", cntrl::text, ival, rval, wavefunc);
        }
    }
    io::close_unit(unit);

    // Sized for n even when the current molecule is the smaller model, since stage 2 puts the full
    // system back into these arrays.
    std::vector<std::string> names(static_cast<std::size_t>(n), std::string(8, ' '));
    std::vector<double> xyz(static_cast<std::size_t>(3 * n)), charges(static_cast<std::size_t>(n)),
        masses(static_cast<std::size_t>(n));
    std::vector<std::int64_t> bounds(static_cast<std::size_t>(n + 1), 0);
    unit = io::free_unit(1);
    io::open_unit(unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(unit, natoms, names, xyz, 0, bounds, charges, masses);
    io::close_unit(unit);

    // Must come before read_state, which would accept a left-over stage 1 or 2. A file at stage 0
    // stays, as its cycle was finished.
    if (!state_written_this_run) {
        const std::optional<std::int32_t> left = left_stage();
        if (left && *left != 0) {
            set_aside(qm_label, jobfile(".qmmm"),
                      "an earlier run left its QM/MM cycle after pass " + std::to_string(*left),
                      "the cycle starts again at its first pass");
        }
    }
    QmmmState s;
    std::int32_t stage = 0;
    // Without a stored state the links are searched for once. A later cycle that finds a file at
    // stage 0 keeps its link list, factors and nqm, even if the geometry has moved since.
    if (!read_state(s, stage, n)) {
        stage = 0;
        if (natoms != n)
            fatalerr(1, qm_label, "The first QM/MM pass needs the full system", natoms, n);
        s.size(static_cast<std::int32_t>(n));
        GetAtNo(n, names, s.z);
        for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
            s.saved_names[k] = names[k];
            s.saved_charges[k] = charges[k];
            s.saved_masses[k] = masses[k];
        }
        // The QM region is the first molecule of the coordinate file. If no boundary is given, all
        // atoms are QM and the search below finds no links.
        s.nqm = static_cast<std::int32_t>(bounds[1] > 0 ? bounds[1] : n);
        std::int64_t nlink = 0;
        for (std::int64_t i = 1; i <= s.nqm; ++i)
            for (std::int64_t j = s.nqm + 1; j <= n; ++j) {
                const std::int32_t zi = s.z[static_cast<std::size_t>(i - 1)], zj = s.z[static_cast<std::size_t>(j - 1)];
                // Tested here because qmbondlen indexes its table with z unchecked.
                if (zi < 1 || zi > 92 || zj < 1 || zj > 92)
                    fatalerr(1, qm_label, "No bond length for this element in the QM/MM link search", i, j);
                double d2 = 0.0;
                for (std::size_t c = 0; c < 3; ++c) {
                    const double d = xyz[static_cast<std::size_t>(3 * (i - 1)) + c] - xyz[static_cast<std::size_t>(3 * (j - 1)) + c];
                    d2 += d * d;
                }
                const double d = std::sqrt(d2);
                // Geometric mean of the two table entries: two carbons give sqrt(2.93 * 2.93) =
                // 2.93 bohr.
                const double estimate = std::sqrt(qmbondlen(zi) * qmbondlen(zj));
                // A pair counts as bonded when its distance is below estimate / 0.85, for two
                // carbons about 3.45 bohr. The negated test also skips a distance that is not a
                // number.
                if (!(estimate / d > 0.85))
                    continue;
                // Every link atom is an atom of the model system: nQM + links <= n.
                if (s.nqm + nlink >= n)
                    fatalerr(1, qm_label, "Too many bonds between QM and MM layers!", 0, 0);
                s.links[static_cast<std::size_t>(2 * nlink)] = static_cast<std::int32_t>(i);
                s.links[static_cast<std::size_t>(2 * nlink + 1)] = static_cast<std::int32_t>(j);
                // Ratio of the estimated bond from hydrogen to the QM atom to that of the bond
                // being cut. For two carbons it is sqrt(1.42 * 2.93) / 2.93, about 0.696. It
                // scales the actual bond, so at 2.90 bohr the hydrogen sits about 2.02 bohr from
                // the QM atom.
                s.factors[static_cast<std::size_t>(nlink)] = std::sqrt(qmbondlen(1) * qmbondlen(zi)) / estimate;
                ++nlink;
            }
        setival("nlink", nlink);
        s.nmodel = static_cast<std::int32_t>(s.nqm + nlink);
    } else {
        // A job file left by another molecule or another stage of the deck
        // must not be folded into this one.
        const std::int64_t expected = stage == 0 ? n : s.nmodel;
        std::vector<std::int32_t> z(static_cast<std::size_t>(natoms));
        GetAtNo(natoms, names, z);
        bool same = natoms == expected;
        // The QM atoms come first in both systems, so their elements can be compared at every
        // stage. Beyond them the model holds link hydrogens, which is why the remaining atoms are
        // compared at stage 0 only.
        for (std::int64_t k = 0; same && k < std::min<std::int64_t>(natoms, s.nqm); ++k)
            same = z[static_cast<std::size_t>(k)] == s.z[static_cast<std::size_t>(k)];
        for (std::int64_t k = s.nqm; same && stage == 0 && k < n; ++k)
            same = z[static_cast<std::size_t>(k)] == s.z[static_cast<std::size_t>(k)];
        if (!same)
            fatalerr(1, qm_label, jobfile(".qmmm") + " does not belong to this molecule or stage", natoms, expected);
    }
    // Stages 0 and 1 fold a force-field result; a QM result left over from
    // before would be folded again.
    const bool force_field = wavefunc.rfind("ForceField", 0) == 0;
    if (stage != 2 && !force_field)
        fatalerr(1, qm_label, "QM/MM stage " + std::to_string(stage) + " needs a force-field energy and gradient", 0,
                 0);

    // The file holds forces; the folding works on energy gradients. It is
    // consumed, so that a pass without a new gradient cannot reuse it.
    std::vector<double> g(static_cast<std::size_t>(3 * n), 0.0);
    RdGRAD(natoms, g, "delete");
    for (double& v : g)
        v = -v;

    // ---- qmmmcomb ----
    if (iprint >= 1) {
        io::write_line(iout, "");
        io::write_line(iout, "** QM/MM MODULE **");
        io::write_line(iout, "");
    }
    auto energy_line = [&](std::string_view label) {
        if (iprint >= 4)
            io::write_line(iout, io::list_directed(std::array<io::FmtValue, 4>{io::FmtValue(label), io::FmtValue(energy),
                                                                             io::FmtValue("  Total energy:"),
                                                                             io::FmtValue(s.total)}));
    };
    switch (stage) {
    case 0: {
        if (iprint >= 1) {
            io::write_line(iout, " MM Calculation on FULL system");
            io::write_line(iout, " Generating Link Atoms and Preparing Model System");
        }
        // The copy must be taken before the link atoms are written into xyz below.
        s.saved_xyz = xyz;
        // Gradient and total are assigned, not added to, which drops the sums of a finished
        // earlier cycle.
        s.accumulated = g;
        s.total = energy;
        energy_line(" MM energy:");
        if (iprint >= 5)
            print_gradient(iout, " MM Gradient (au) for full system is:", g, n);
        if (iprint >= 3) {
            io::write_line(iout, " Bond Connectivity Data Between QM and MM Regions:");
            for (std::int64_t l = 0; l < s.nlink(); ++l)
                io::writef(iout, "(' Atom ',I4,' QM Connected to Atom ',I4,' MM','   bond factor ',F10.6)",
                           s.links[static_cast<std::size_t>(2 * l)], s.links[static_cast<std::size_t>(2 * l + 1)],
                           s.factors[static_cast<std::size_t>(l)]);
        }
        for (std::int64_t l = 0; l < s.nlink(); ++l) {
            const std::size_t i = static_cast<std::size_t>(s.links[static_cast<std::size_t>(2 * l)] - 1);
            const std::size_t j = static_cast<std::size_t>(s.links[static_cast<std::size_t>(2 * l + 1)] - 1);
            const std::size_t link = static_cast<std::size_t>(s.nqm + l);
            const double f = s.factors[static_cast<std::size_t>(l)];
            // Reads from saved_xyz because the link slots overlay the first MM atoms in xyz. With
            // nqm = 5, the first link atom goes into the slot of atom 6, which may itself be the
            // MM end of this or a later link.
            for (std::size_t c = 0; c < 3; ++c)
                xyz[3 * link + c] = s.saved_xyz[3 * i + c] + f * (s.saved_xyz[3 * j + c] - s.saved_xyz[3 * i + c]);
            names[link] = "h       ";
            charges[link] = 1.0;
            masses[link] = link_mass;
        }
        stage = 1;
        break;
    }
    case 1:
        if (iprint >= 1)
            io::write_line(iout, " MM Calculation on MODEL system - modifying gradient");
        // The model's force-field part leaves the energy here and the gradient in fold below, so
        // that the quantum result can take its place in the next pass.
        s.total -= energy;
        energy_line(" MM energy:");
        if (iprint >= 5)
            print_gradient(iout, " MM Gradient (au) for model system is:", g, s.nmodel);
        fold(s, g, -1.0);
        stage = 2;
        break;
    case 2:
        if (iprint >= 1)
            io::write_line(iout, " QM Calculation on MODEL system - modifying gradient");
        s.total += energy;
        energy_line(" QM energy:");
        if (iprint >= 5)
            print_gradient(iout, " QM Gradient (au) for model system is:", g, s.nmodel);
        // Uses the stored links and factors of stage 1, so both model gradients are spread over
        // the same atoms with the same weights.
        fold(s, g, 1.0);
        if (iprint >= 5)
            print_gradient(iout, " Final QM/MM gradient is:", s.accumulated, n);
        if (iprint >= 1)
            io::write_line(iout, " Restoring FULL system");
        xyz = s.saved_xyz;
        stage = 0;
        break;
    default: break;
    }
    // stage has already been advanced, so the file names the pass that comes next. At stage 0 it
    // still holds the finished sums and the links for another cycle.
    write_state(s, stage);

    std::int64_t current = 0, nmol = 1;
    // The cycle is complete: the full system goes back as two molecules, the QM atoms up to
    // bounds[1] and the MM atoms up to bounds[2]. Otherwise the model goes out as a single
    // molecule.
    if (stage == 0) {
        nmol = 2;
        bounds[0] = 0;
        bounds[1] = s.nqm;
        bounds[2] = n;
        current = n;
        for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
            names[k] = s.saved_names[k];
            charges[k] = s.saved_charges[k];
            masses[k] = s.saved_masses[k];
        }
        // Turned back into forces, the sign the gradient file uses. The copy leaves the
        // accumulated gradient as it is.
        std::vector<double> forces(s.accumulated);
        for (double& v : forces)
            v = -v;
        WrGRAD(n, forces);
    } else {
        current = s.nmodel;
        bounds[0] = 0;
        bounds[1] = current;
    }
    unit = open_old(".control");
    wrcntrl(unit, 7, "$natoms", cntrl::integer, current, 0.0, {});
    if (stage == 0) {
        // Until the cycle ends, $energy keeps the value of the last single calculation; only now
        // is it replaced by the combined total.
        wrcntrl(unit, 7, "$energy", cntrl::real, 0, s.total, {});
        name_energy_method("QM/MM");
    }
    io::close_unit(unit);
    // Only the first current atoms are written. In the model these are the QM atoms followed by
    // the link atoms, so the MM data still left in the arrays behind them stays out.
    WrCoord(current, names, xyz, nmol, bounds, charges, masses);
    setival("na", current);
    // The masses of the current molecule for the cards that follow without
    // a geometry step; a block made for a smaller molecule is left alone
    // (the geometry step that follows gives the molecule its own).
    int have_mass = 0;
    tstival("mass", have_mass);
    if (have_mass == 1) {
        const std::int64_t at = igetival("mass");
        if (at >= 1 && block_words(at) >= current)
            std::copy_n(masses.begin(), current, work_span(at, current).begin());
    }

    // Gives back the one block taken by getmem above.
    retmem(1);
    const MemStat st = memstat();
    io::write_line(iout, "");
    io::write_line(iout, " QM/MM memory status:");
    io::writef(iout, "(' memory needed=',I9,' high water=',A,' total available memory=',A)", need,
               io::edit_count(st.high_water, 9), io::edit_count(st.length, 9));
    return stage;
}

} // namespace zam
