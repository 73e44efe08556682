// The ffld card (see ffield.hpp). Inside the calculation step lengths are
// in angstrom and energies in kcal/mol; the job files hold bohr and
// hartree. Every conversion uses the start-up constants ("kcal/mol" and
// the bohr per angstrom of unitcon), so that the forces and the Hessian
// written are the derivatives of the $energy written.
#include "forcefield/ffield.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/tripos_energy.hpp"
#include "forcefield/tripos_typing.hpp"
#include "forcefield/uff_energy.hpp"
#include "forcefield/uff_typing.hpp"
#include "forcefield/zmbread.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/reuse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

namespace zam {

namespace {

constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;

// fftype is 1 for a Hessian plus 10 for a pre-optimisation (see rdffld), so 1 and 11 are the
// values that ask for a Hessian.
bool wants_hessian(std::int32_t fftype) { return fftype == 1 || fftype == 11; }

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string without_blanks(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

// The unit is returned open and the caller has to close it.
int open_existing(std::string_view extension)
{
    const int unit = io::free_unit(1);
    const std::string path = jobfile(extension);
    io::open_unit(unit, path, io::Status::Old);
    return unit;
}

std::int64_t read_integer_key(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// The field a name selects, or nothing.
std::optional<ForceField> field_of(std::string_view name)
{
    // Only the beginning of the name is compared, so trailing text is ignored, but case and
    // leading blanks count: callers pass lower-case names. A name shorter than the prefix simply
    // fails to match.
    if (name.substr(0, 9) == "sybyl_5.2")
        return ForceField::tripos;
    if (name.substr(0, 3) == "uff")
        return ForceField::uff;
    return std::nullopt;
}

// ---- the calculation step ------------------------------------------------

struct Evaluator {
    // Held by reference: both methods evaluate whatever geometry a.xyz holds at the moment of the
    // call, in angstrom. Types, bond orders and the parameter arrays must be in place first,
    // either from set_up or from read_checkpoint.
    FFArrays& a;
    std::int32_t iprint;
    double vdwcut;

    double energy_gradient(std::span<double> g)
    {
        double e = 0.0;
        if (a.field == ForceField::tripos)
            egtripos(a.natoms, vdwcut, iprint, a.xyz, a.types, a.bondord, a.distmat, a.RIJ, a.KIJ, a.tripos_terms(), e,
                     g);
        else
            eguff(a.natoms, vdwcut, iprint, a.xyz, a.types, a.bondord, a.distmat, a.RIJ, a.KIJ, a.uff_terms(), e, g);
        return e;
    }
    double energy()
    {
        double e = 0.0;
        if (a.field == ForceField::tripos)
            etripos(a.natoms, vdwcut, iprint, a.xyz, a.types, a.bondord, a.distmat, a.RIJ, a.KIJ, a.tripos_terms(), e);
        else
            euff(a.natoms, vdwcut, iprint, a.xyz, a.types, a.bondord, a.distmat, a.RIJ, a.KIJ, a.uff_terms(), e);
        return e;
    }
};

// Steepest descent with one fixed step (the gradient, shortened to 0.2
// angstrom): walk while the energy falls, keep the lowest geometry met.
void steepest_descent(Evaluator& ev)
{
    FFArrays& a = ev.a;
    const std::size_t m = static_cast<std::size_t>(3 * a.natoms);
    if (ev.iprint >= 1)
        io::write_line(listing_unit, " Starting with Steepest Descent");
    // One call gives both the starting energy and the direction. The gradient is not evaluated
    // again during the walk, so ffgrad serves as the constant step vector.
    double previous = ev.energy_gradient(a.ffgrad);
    double norm = 0.0;
    for (std::size_t q = 0; q < m; ++q)
        norm += a.ffgrad[q] * a.ffgrad[q];
    norm = std::sqrt(norm);
    // The norm runs over all 3n components, so 0.2 bounds the length of the whole displacement,
    // not that of one atom. A gradient of norm 5 is scaled by 0.04; one of norm 0.2 or less is
    // used as it is.
    if (norm > 0.2)
        for (std::size_t q = 0; q < m; ++q)
            a.ffgrad[q] *= 0.2 / norm;
    for (;;) {
        // ffscr keeps the geometry before the step, because the step that ends the loop has to be
        // undone.
        std::copy_n(a.xyz.begin(), m, a.ffscr.begin());
        for (std::size_t q = 0; q < m; ++q)
            a.xyz[q] -= a.ffgrad[q];
        const double e = ev.energy();
        // Written as a negated comparison so that a NaN energy ends the walk too. A zero gradient
        // leaves the energy equal and stops at the first step.
        if (!(e < previous))
            break;
        previous = e;
    }
    std::copy_n(a.ffscr.begin(), m, a.xyz.begin());
    if (ev.iprint >= 1)
        io::write_line(listing_unit, " End of Steepest Descent");
}

// Fills types, bond orders and parameters for the first call of a series. Types and bonds come
// from <job>.zmb when it exists and are otherwise perceived from the geometry; the parameters are
// then derived from them in either case. Only perception can set fferr, and the geometry must
// already be in angstrom.
void set_up(FFArrays& a, std::int32_t iprint, std::int32_t& fferr)
{
    const std::int64_t n = a.natoms;
    const int unit = io::free_unit(40);
    if (io::try_open_unit(unit, jobfile(".zmb"), io::Status::Old)) {
        const bool uff = a.field == ForceField::uff;
        const std::string_view name = uff ? "UFF" : "Sybyl";
        // The model system of a QM/MM cycle has link atoms the builder never saw.
        if (a.qmstage == 1) {
            // The link atoms are the last nlink of the n atoms: the file supplies the first n -
            // nlink and addlink completes the rest. At least one atom must therefore remain that
            // is not a link atom, hence nlink < n.
            const std::int64_t nlink = igetival("nlink");
            if (nlink < 0 || nlink >= n)
                fatalerr(1, ff_label, "Link atoms do not fit the model system", nlink, n);
            rdzmbff(unit, name, n, n - nlink, a.types, a.bondord);
            addlink(name, n, nlink, a.xyz, a.types, a.bondord);
        } else {
            rdzmbff(unit, name, n, n, a.types, a.bondord);
        }
        io::close_unit(unit);
        if (uff && iprint >= 3) {
            io::write_line(listing_unit, "");
            io::write_line(listing_unit, "   UFF Atom types");
            io::write_line(listing_unit, "");
            io::write_line(listing_unit, "    ATOM  TYPE");
            io::write_line(listing_unit, "    ----  ----");
            for (std::int64_t i = 1; i <= n; ++i)
                io::writef(listing_unit, "(4X,I3,2X,I4)", i, a.types[static_cast<std::size_t>(i - 1)]);
            io::write_line(listing_unit, "");
            io::write_line(listing_unit, "  BONDS info");
            io::write_line(listing_unit, "");
            io::write_line(listing_unit, "    Atom1  Atom2  Bond Type");
            io::write_line(listing_unit, "    -----  -----  ---------");
            for (std::int64_t i = 2; i <= n; ++i)
                for (std::int64_t j = 1; j < i; ++j) {
                    // Element (i,j) with j < i, so each pair of the symmetric matrix is listed
                    // once.
                    const std::int32_t code = a.bondord[static_cast<std::size_t>((j - 1) * n + i - 1)];
                    if (code != 0)
                        io::writef(listing_unit, "(4X,I4,4X,I4,4X,I4)", i, j, code);
                }
        }
    } else {
        // Work arrays of the bond perception; nothing after this branch needs them.
        std::vector<std::int32_t> nbopen(static_cast<std::size_t>(n)), valfree(static_cast<std::size_t>(n));
        if (a.field == ForceField::tripos)
            tritype(n, iprint, a.iatno, a.xyz, a.distmat, nbopen, valfree, a.types, a.bondord, fferr);
        else
            ufftype(n, iprint, a.iatno, a.xyz, a.distmat, nbopen, valfree, a.types, a.bondord, fferr);
        // A negative fferr means the connectivity could not be settled. The parameters depend on
        // types and bond orders, so they are not derived, and ffcalc reports the failure.
        if (fferr < 0)
            return;
    }
    if (a.field == ForceField::tripos)
        triparm(n, a.maxbend(), a.maxtors(), iprint, a.xyz, a.types, a.bondord, a.distmat, a.RIJ, a.KIJ,
                a.tripos_terms());
    else
        uffparm(n, a.maxbend(), a.maxtors(), a.maxinv(), iprint, a.types, a.bondord, a.RIJ, a.KIJ, a.uff_terms());
}

// Takes a.xyz in bohr and hands it back in bohr, working in angstrom in between. On return effld
// is still in kcal/mol, while ffgrad holds forces and ffhess second derivatives, both in atomic
// units. A run that fails in set_up leaves effld and nffcall as they were.
void ffcalc(FFArrays& a, std::int32_t iprint, double vdwcut, double& effld, std::int32_t& nffcall,
            std::int32_t& fferr)
{
    const double bohr_per_angstrom = unitcon().angs;
    const double hartree_per_kcal = rgetrval("kcal/mol");
    const std::size_t m = static_cast<std::size_t>(3 * a.natoms);
    fferr = 0;
    for (std::size_t q = 0; q < m; ++q)
        a.xyz[q] /= bohr_per_angstrom;
    Evaluator ev{a, iprint, vdwcut};

    // Set-up and pre-optimisation belong to the first call of a series. Later calls find nffcall
    // above 0 and rely on the arrays that read_checkpoint has restored.
    if (nffcall == 0) {
        set_up(a, iprint, fferr);
        if (fferr >= 0 && a.fftype >= 10)
            steepest_descent(ev);
    }
    if (fferr >= 0) {
        // Counts completed set-ups and calculations; ffdrv has to note whether this is the first
        // call before it gets here.
        ++nffcall;
        if (wants_hessian(a.fftype)) {
            if (iprint >= 2)
                io::write_line(listing_unit, a.field == ForceField::tripos
                                                 ? "  Hessian Calculated Using Sybyl-5.2 Force Field"
                                                 : "  Hessian Calculated Using UFF Force Field");
            // Central differences of the analytic gradient: each of the m coordinates is moved by
            // 0.001 angstrom either way, which costs 2m gradient evaluations, 18 for three atoms.
            // ffscr and ffgrad hold the two gradients and lose their earlier content.
            const double h = 0.001; // every element is written below
            for (std::size_t i = 0; i < m; ++i) {
                const double x = a.xyz[i];
                a.xyz[i] = x + h;
                ev.energy_gradient(a.ffscr);
                a.xyz[i] = x - h;
                ev.energy_gradient(a.ffgrad);
                // Restored from the saved value, since adding h back could leave a rounding error
                // that builds up in the geometry.
                a.xyz[i] = x;
                for (std::size_t j = 0; j < m; ++j)
                    a.ffhess[j * m + i] = (a.ffscr[j] - a.ffgrad[j]) / (2.0 * h);
            }
            // The differences give (i,j) and (j,i) slightly different values; a Hessian is
            // symmetric, so both halves get their mean.
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = i + 1; j < m; ++j) {
                    const double mean = 0.5 * (a.ffhess[j * m + i] + a.ffhess[i * m + j]);
                    a.ffhess[j * m + i] = mean;
                    a.ffhess[i * m + j] = mean;
                }
            if (iprint >= 2)
                io::write_line(listing_unit, "  Hessian Calculation Complete");
            // The Hessian is per square angstrom, and one angstrom is bohr_per_angstrom bohr, so
            // the length factor is divided out twice; for the gradient below it is divided out
            // once.
            const double factor = hartree_per_kcal / (bohr_per_angstrom * bohr_per_angstrom);
            for (double& v : a.ffhess)
                v *= factor;
        }
        // Must come after the descent and the Hessian loop, because both use ffgrad as work space.
        // It evaluates the final, undisplaced geometry.
        effld = ev.energy_gradient(a.ffgrad);
        // The minus sign turns the gradient into forces, so from here on ffgrad holds hartree per
        // bohr with the sign of a force.
        const double force_factor = -hartree_per_kcal / bohr_per_angstrom;
        for (std::size_t q = 0; q < m; ++q)
            a.ffgrad[q] *= force_factor;
        if (a.field == ForceField::uff && iprint >= 5) {
            io::write_line(listing_unit, " Force Field Cartesian Gradient (au) is:");
            for (std::int64_t i = 0; i < a.natoms; ++i) {
                const std::size_t k = static_cast<std::size_t>(3 * i);
                io::writef(listing_unit, "(1X,I4,2X,3F15.7)", i + 1, a.ffgrad[k], a.ffgrad[k + 1], a.ffgrad[k + 2]);
            }
        }
    }
    // The coordinates go back to bohr before a failed set-up is reported, so the unit change is
    // undone on both paths.
    for (std::size_t q = 0; q < m; ++q)
        a.xyz[q] *= bohr_per_angstrom;
    if (fferr < 0)
        fatalerr(5, ff_label, "Unable To Fully Assign Atomic Connectivity/Bond Orders", 0, 0);
}

// ---- the driver ----------------------------------------------------------

std::int64_t checkpoint_bytes(const FFArrays& a)
{
    const std::int64_t n = a.natoms;
    return 28 * n * n + (a.field == ForceField::tripos ? 680 : 1520) * n + 16;
}

// The identity of a set-up: the molecule it was made for and the field
// that made it. A later cycle of the series computes with it only when its
// own card names the same field.
JobFileIdentity setup_identity(const FFArrays& a)
{
    return job_identity(ff_label, "force-field set-up",
                        a.field == ForceField::tripos ? "ffld=sybyl_5.2" : "ffld=uff");
}

// The record goes to the file part by part, straight from the arrays: for a
// large molecule it is tens of megabytes, most of it the n x n matrices.
void write_checkpoint(const FFArrays& a, const std::string& path)
{
    const FFCount& count = ffcount();
    // head and counts are named locals because parts holds views, not copies; they have to live
    // until the record is written.
    const std::array<std::int32_t, 1> head{a.fftype};
    const std::array<std::int32_t, 3> counts{static_cast<std::int32_t>(count.nbend),
                                             static_cast<std::int32_t>(count.ntors),
                                             static_cast<std::int32_t>(count.ninv)};
    std::vector<std::span<const std::byte>> parts;
    auto add = [&parts](const auto& values) { parts.push_back(std::as_bytes(std::span(values))); };
    add(head);
    add(a.iatno);
    add(a.bondord);
    add(a.types);
    add(a.distmat);
    add(a.RIJ);
    add(a.KIJ);
    if (a.field == ForceField::tripos) {
        for (const auto* v : {&a.IBend, &a.JBend, &a.KBend})
            add(*v);
        add(a.ThEq);
        add(a.KTh);
        for (const auto* v : {&a.ITor, &a.JTor, &a.KTor, &a.LTor, &a.NTor})
            add(*v);
        add(a.VTor);
    } else {
        for (const auto* v : {&a.IBend, &a.JBend, &a.KBend})
            add(*v);
        for (const auto* v : {&a.C0, &a.C1, &a.C2, &a.B3})
            add(*v);
        add(a.NB);
        for (const auto* v : {&a.ITor, &a.JTor, &a.KTor, &a.LTor})
            add(*v);
        add(a.CosD);
        add(a.B4);
        add(a.NT);
        for (const auto* v : {&a.IInv, &a.JInv, &a.KInv, &a.LInv})
            add(*v);
        for (const auto* v : {&a.S0, &a.S1, &a.S2, &a.B5})
            add(*v);
    }
    add(counts);
    JobFileWriter file(ff_label, path);
    const int unit = file.unit();
    if constexpr (std::endian::native == std::endian::little) {
        io::write_record_parts(unit, parts);
    } else {
        // The file holds little-endian values.
        io::RecordWriter r;
        r.i4(a.fftype).i4s(a.iatno).i4s(a.bondord).i4s(a.types).reals(a.distmat).reals(a.RIJ).reals(a.KIJ);
        if (a.field == ForceField::tripos) {
            r.i4s(a.IBend).i4s(a.JBend).i4s(a.KBend).reals(a.ThEq).reals(a.KTh);
            r.i4s(a.ITor).i4s(a.JTor).i4s(a.KTor).i4s(a.LTor).i4s(a.NTor).reals(a.VTor);
        } else {
            r.i4s(a.IBend).i4s(a.JBend).i4s(a.KBend).reals(a.C0).reals(a.C1).reals(a.C2).reals(a.B3).i4s(a.NB);
            r.i4s(a.ITor).i4s(a.JTor).i4s(a.KTor).i4s(a.LTor).reals(a.CosD).reals(a.B4).i4s(a.NT);
            r.i4s(a.IInv).i4s(a.JInv).i4s(a.KInv).i4s(a.LInv).reals(a.S0).reals(a.S1).reals(a.S2).reals(a.B5);
        }
        r.i4s(counts);
        r.write(unit);
    }
    // The identity goes in with the commit, once the whole record is written; read_checkpoint
    // compares it with one built by the same function.
    file.commit(setup_identity(a));
}

// Restores the set-up of the series. The file must be this molecule's: its
// record of the expected length and its atomic numbers those of the
// geometry; the run mode comes from the card, never from the file.
void read_checkpoint(FFArrays& a, const std::string& path)
{
    const std::string refused = "Force-field checkpoint " + path + " does not belong to this calculation";
    const int unit = io::free_unit(40);
    if (!io::try_open_unit(unit, path, io::Status::Old, io::Form::Unformatted))
        fatalerr(1, ff_label, "Force-field checkpoint " + path + " is missing", 0, 0);
    std::vector<std::byte> bytes;
    bool read = false;
    try {
        read = io::read_record(unit, bytes);
    } catch (const std::exception&) {
        read = false; // a record the file ends inside of
    }
    io::close_unit(unit);
    // With the length proved exact, the reads below cannot run past the end of the record.
    if (!read || static_cast<std::int64_t>(bytes.size()) != checkpoint_bytes(a))
        fatalerr(1, ff_label, refused, static_cast<std::int64_t>(bytes.size()), checkpoint_bytes(a));
    // A series may go on in a later run: its set-up is trusted only as written.
    refuse_damaged_job_file(ff_label, path, "delete it and start the force-field series afresh");
    if (const ReuseVerdict verdict =
            reuse_verdict(ReuseKind::forcefield_setup, file_record(path), ReuseRecord{.id = setup_identity(a)});
        verdict.action == ReuseAction::refuse)
        fatalerr_remedy(1, ff_label, refused + ": " + verdict.reason, 0, 0,
                        "give every force-field card of a loop the same field, or delete " + path +
                            " and start the force-field series afresh");
    io::RecordReader r(std::move(bytes));
    // Steps over the stored fftype. It must be read to reach the atomic numbers, but its value is
    // dropped.
    r.i4();
    // A different molecule with the same number of atoms has the same record length; this
    // comparison tells them apart.
    if (r.i4s(a.natoms) != a.iatno)
        fatalerr(1, ff_label, refused, 0, 0);
    r.i4s(a.bondord);
    r.i4s(a.types);
    r.reals(a.distmat);
    r.reals(a.RIJ);
    r.reals(a.KIJ);
    if (a.field == ForceField::tripos) {
        for (auto* v : {&a.IBend, &a.JBend, &a.KBend})
            r.i4s(*v);
        r.reals(a.ThEq);
        r.reals(a.KTh);
        for (auto* v : {&a.ITor, &a.JTor, &a.KTor, &a.LTor, &a.NTor})
            r.i4s(*v);
        r.reals(a.VTor);
    } else {
        for (auto* v : {&a.IBend, &a.JBend, &a.KBend})
            r.i4s(*v);
        for (auto* v : {&a.C0, &a.C1, &a.C2, &a.B3})
            r.reals(*v);
        r.i4s(a.NB);
        for (auto* v : {&a.ITor, &a.JTor, &a.KTor, &a.LTor})
            r.i4s(*v);
        r.reals(a.CosD);
        r.reals(a.B4);
        r.i4s(a.NT);
        for (auto* v : {&a.IInv, &a.JInv, &a.KInv, &a.LInv})
            r.i4s(*v);
        for (auto* v : {&a.S0, &a.S1, &a.S2, &a.B5})
            r.reals(*v);
    }
    FFCount& count = ffcount();
    count.nbend = r.i4();
    count.ntors = r.i4();
    count.ninv = r.i4();
    const std::int64_t n = a.natoms;
    // The counts say how much of the term arrays is in use, so they must stay within capacity. The
    // Tripos field has no inversion arrays, and its torsions and inversions together share 18n
    // places; UFF has 18n and 12n separately. For three atoms that means at most 18 bends, and 54
    // torsions and inversions together for Tripos.
    const bool counts_fit = count.nbend >= 0 && count.nbend <= 6 * n && count.ntors >= 0 &&
                            count.ninv >= 0 &&
                            (a.field == ForceField::tripos ? count.ntors + count.ninv <= 18 * n
                                                           : count.ntors <= 18 * n && count.ninv <= 12 * n);
    if (!counts_fit)
        fatalerr(1, ff_label, refused, 0, 0);
}

// One force-field step from job files to job files: read options and geometry, restore the set-up
// unless this is the first call, compute, save a new set-up, then write energy, forces and any
// Hessian. nffcall decides between making and restoring, and is raised in ffcalc.
void ffdrv(FFArrays& a, std::int32_t& nffcall)
{
    const double hartree_per_kcal = rgetrval("kcal/mol");
    const std::int64_t n = a.natoms;

    int unit = open_existing(".control");
    const auto iprint = static_cast<std::int32_t>(read_integer_key(unit, "$print"));
    double vdwcut = 0.0;
    {
        std::int64_t ival = 0;
        std::string cval;
        rdcntrl(unit, 11, "$vdw_cutoff", cntrl::real, ival, vdwcut, cval);
    }
    io::close_unit(unit);

    std::vector<std::string> names(static_cast<std::size_t>(n));
    unit = open_existing(".coord");
    std::array<std::int64_t, 1> bounds{};
    RdCoord(unit, n, names, a.xyz, -1, bounds);
    io::close_unit(unit);
    GetAtNo(n, names, a.iatno);

    // Stays 0 without a QM/MM file or with one whose first record is too short. It has to be known
    // before the checkpoint is chosen and before set_up looks for link atoms.
    a.qmstage = 0;
    const int qunit = io::free_unit(40);
    if (io::try_open_unit(qunit, jobfile(".qmmm"), io::Status::Old, io::Form::Unformatted)) {
        std::array<std::byte, 4> head{};
        if (io::read_record_head(qunit, head))
            std::memcpy(&a.qmstage, head.data(), 4);
        io::close_unit(qunit);
    }
    // The model system gets a checkpoint of its own, so the two series of a QM/MM cycle do not
    // overwrite each other's set-up.
    const std::string checkpoint = jobfile(a.qmstage == 1 ? ".ffchk1" : ".ffchk");
    // At the first call of a series the set-up is made afresh: a file left
    // by an earlier series or another molecule must not be read. Later calls
    // read it and leave it as it is: the set-up does not change within a
    // series, so it is written once.
    const bool setting_up = nffcall < 1;
    if (!setting_up)
        read_checkpoint(a, checkpoint);

    double effld = 0.0;
    std::int32_t fferr = 0;
    if (a.field == ForceField::tripos)
        tricalc(a, iprint, vdwcut, effld, nffcall, fferr);
    else
        uffcalc(a, iprint, vdwcut, effld, nffcall, fferr);

    if (setting_up)
        write_checkpoint(a, checkpoint);
    // ffcalc leaves the energy in kcal/mol, whereas forces and Hessian are already converted;
    // $energy is written in hartree.
    effld *= hartree_per_kcal;
    std::vector<KeyLine> results{control_key_line(9, "$wavefunc", cntrl::text, 0, 0.0, "Force Field"),
                                 control_key_line(7, "$energy", cntrl::real, 0, effld, {})};
    if (wants_hessian(a.fftype))
        results.push_back(control_key_line(9, "$hessqual", cntrl::integer, 1, 0.0, {}));
    unit = open_existing(".control");
    put_key_lines(unit, results, "wrcntrl");
    io::close_unit(unit);
    WrGRAD(n, a.ffgrad);
    if (wants_hessian(a.fftype))
        WrJobHESS(4, 3 * n, a.ffhess);
}

} // namespace

// Capacities per atom are 6 bends, 18 torsions and 12 inversions. checkpoint_bytes, ffield_words
// and the count limits in read_checkpoint are built on the same figures and must change with them.
// Arrays of the other field stay empty.
FFArrays::FFArrays(ForceField f, std::int64_t n, std::int32_t type) : field(f), natoms(n), fftype(type)
{
    const std::size_t un = static_cast<std::size_t>(n);
    iatno.assign(un, 0);
    types.assign(un, 0);
    bondord.resize(un * un);
    xyz.assign(3 * un, 0.0);
    ffgrad.assign(3 * un, 0.0);
    ffscr.assign(3 * un, 0.0);
    distmat.resize(un * un);
    RIJ.resize(un * un);
    KIJ.resize(un * un);
    // The largest array, (3n) x (3n), exists only when a Hessian is asked for; ffcalc writes it
    // under the same condition.
    if (wants_hessian(type))
        ffhess.resize(9 * un * un);
    for (auto* v : {&IBend, &JBend, &KBend})
        v->assign(6 * un, 0);
    for (auto* v : {&ITor, &JTor, &KTor, &LTor})
        v->assign(18 * un, 0);
    if (f == ForceField::tripos) {
        NTor.assign(18 * un, 0);
        VTor.assign(18 * un, 0.0);
        ThEq.assign(6 * un, 0.0);
        KTh.assign(6 * un, 0.0);
    } else {
        NB.assign(6 * un, 0);
        for (auto* v : {&C0, &C1, &C2, &B3})
            v->assign(6 * un, 0.0);
        NT.assign(18 * un, 0);
        CosD.assign(18 * un, 0.0);
        B4.assign(18 * un, 0.0);
        for (auto* v : {&IInv, &JInv, &KInv, &LInv})
            v->assign(12 * un, 0);
        for (auto* v : {&S0, &S1, &S2, &B5})
            v->assign(12 * un, 0.0);
    }
}

// The values are matched by position, so the order here must follow the declaration of
// TriposTerms; swapping two arrays of the same type would still compile.
TriposTerms FFArrays::tripos_terms() { return {IBend, JBend, KBend, ThEq, KTh, ITor, JTor, KTor, LTor, NTor, VTor}; }

UffTerms FFArrays::uff_terms()
{
    return {IBend, JBend, KBend, C0, C1, C2, B3, NB, ITor, JTor, KTor, LTor, CosD, B4, NT,
            IInv, JInv, KInv, LInv, S0, S1, S2, B5};
}

std::int64_t ffield_words(ForceField field, std::int64_t natoms, std::int32_t fftype)
{
    const std::int64_t n = natoms;
    // Counts 8-byte words and gives every integer a full word. The four n x n matrices make 4n*n;
    // for Tripos the rest is 2 + 9 + 18 + 12 + 90 + 18 = 149 words per atom. Three atoms need 36 +
    // 447 = 483 words, or 564 with the Hessian.
    std::int64_t need = 4 * n * n + (field == ForceField::tripos ? 149 : 281) * n;
    if (wants_hessian(fftype))
        need += 9 * n * n;
    return need;
}

void rdffld(int inp, std::int32_t nffcall)
{
    static constexpr std::array<std::string_view, 6> words{"ffld", "hess", "preo", "cuto", "file", "prin"};
    static constexpr std::array<int, 6> types{21, 0, 0, 11, 21, 1};
    // Three value slots per option: option k, counted from 0, starts at 3k, which is why cuto is
    // read from rval[9] and prin from ival[15].
    std::array<std::int64_t, 18> ival{};
    std::array<double, 18> rval{};
    std::array<std::string, 6> cval{};
    std::array<int, 6> found{};
    readop1(inp, 6, words, types, ival, rval, cval, found);

    // Every card states its own options, also in a later cycle of a loop:
    // a QM/MM cycle holds two series (the full and the model system), each
    // with its own card and field, and one card's options left in the job
    // files would hand the other series a field its set-up was not made for.
    // The same card in the next cycle states what it did in the first.
    std::string name = found[0] == 1 && !cval[0].empty() && cval[0][0] != ' ' ? cval[0] : std::string("sybyl_5.2");
    // field_of is case-sensitive, so the name is lowered before it is tested and stored.
    name = lower(name);
    // A name no field answers to was refused only when the field was built,
    // after this card had written its keys.
    if (found[0] == 1 && !field_of(without_blanks(name)))
        fatalerr_remedy(1, ff_label, "Unrecognizable Force Field - Check Input File", 0, 0,
                        option_remedy("ffld", "ffld", without_blanks(cval[0]),
                                      "one of the force fields: ffld (Tripos) and ffld=uff (universal force field)"));
    // Kept as an option too: FFIELD falls back on it when $basis names no force field.
    setchval("ffld", name);
    // Gives 0, 1, 10 or 11: the units digit asks for the Hessian, the tens digit for steepest
    // descent at the first call.
    const std::int32_t fftype = (found[1] == 1 ? 1 : 0) + (found[2] == 1 ? 10 : 0);
    // Beyond 1000 angstrom a cutoff leaves out nothing a molecule holds,
    // and $vdw_cutoff keeps its value in one field of the key line.
    const double vdwcut = found[3] == 1 ? checked_real_option(ff_label, "ffld", "cuto", rval[9], cval[3], 0.0, 1000.0,
                                                              "the van der Waals cutoff must lie in 0 to 1000 angstrom")
                                        : 10.0;
    // The bond list serves the set-up alone; a copy for a series that keeps
    // its set-up would stay behind for a later one.
    if (found[4] == 1 && nffcall < 1) {
        std::string file = cval[4];
        // Removes trailing blanks. For an all-blank name find_last_not_of returns npos, and npos +
        // 1 wraps to 0, so the whole string is erased.
        file.erase(file.find_last_not_of(' ') + 1);
        copyfile(file, jobfile(".fld"));
    }
    const std::int64_t print = found[5] == 1 ? ival[15] : 1;

    // The first argument is the length of the key and has to match its text. ffdrv and FFIELD read
    // these four keys back, which is how the card's options reach the calculation.
    const std::array<KeyLine, 4> options{control_key_line(6, "$print", cntrl::integer, print, 0.0, {}),
                                         control_key_line(6, "$basis", cntrl::text, 0, 0.0, without_blanks(name)),
                                         control_key_line(7, "$fftype", cntrl::integer, fftype, 0.0, {}),
                                         control_key_line(11, "$vdw_cutoff", cntrl::real, 0, vdwcut, {})};
    const int unit = open_existing(".control");
    put_key_lines(unit, options, "wrcntrl");
    io::close_unit(unit);
}

// Sizes the problem from the control file, picks the field, reserves the memory and runs the
// driver. nffcall is passed through by reference and tells the first call of a series from later
// ones.
void FFIELD(std::int32_t& nffcall, std::int64_t lfree)
{
    const int unit = open_existing(".control");
    const std::int64_t natoms = read_integer_key(unit, "$natoms");
    std::int64_t dummies = 0;
    // Starts at 1 so that the 0 tested below can only come from the search.
    int flag = 1;
    io::rewind_unit(unit);
    fdcntrl(unit, 7, "$ndummy", flag);
    if (flag == 0) {
        // The search has moved past the $ndummy line; stepping back one record lets it be read
        // again as text.
        io::backspace_unit(unit);
        std::string line;
        io::read_line(unit, line);
        // Padding to 19 characters keeps both substr calls in range: the second field ends at
        // character 15 + 4 = 19, and substr throws when its start lies beyond the end.
        line.resize(std::max<std::size_t>(line.size(), 19), ' ');
        const auto first = io::parse_int(without_blanks(line.substr(9, 4)));
        const auto second = io::parse_int(without_blanks(line.substr(15, 4)));
        if (!first || !second)
            fatalerr(1, ff_label, "Unreadable $ndummy line in <control> file", 0, 0);
        // The line carries two counts in fixed columns, 10 to 13 and 16 to 19; with 2 and 1 there,
        // three dummies are taken off.
        dummies = *first + *second;
    }
    io::rewind_unit(unit);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string basis;
    rdcntrl(unit, 6, "$basis", cntrl::text, ival, rval, basis);
    io::rewind_unit(unit);
    const auto fftype = static_cast<std::int32_t>(read_integer_key(unit, "$fftype"));
    io::close_unit(unit);

    // $natoms includes the dummy atoms, which take no part in the force field: 12 atoms with 3
    // dummies leave 9.
    const std::int64_t n = natoms - dummies;
    if (n < 1)
        fatalerr(1, ff_label, "No atoms for the force field", n, 0);
    // $basis decides when it names a field; the stored ffld option is asked only otherwise.
    std::optional<ForceField> field = field_of(without_blanks(basis));
    if (!field) {
        std::string name;
        getchval("ffld", name, 20);
        field = field_of(name);
    }
    if (!field)
        fatalerr_remedy(1, ff_label, "Unrecognizable Force Field - Check Input File", 0, 0,
                        "The force fields: ffld (Tripos) and ffld=uff (universal force field)");

    const std::int64_t need = ffield_words(*field, n, fftype);
    // need is in 8-byte words, as lfree is, while allocerr is given bytes.
    if (lfree < need)
        allocerr(8 * need, 6, "FFIELD");
    // The block is reserved so that the accounting of the work array holds
    // it; the arrays themselves are typed containers of the same sizes.
    getmem(need);
    FFArrays arrays(*field, n, fftype);
    if (*field == ForceField::tripos)
        tridrv(arrays, nffcall);
    else
        uffdrv(arrays, nffcall);
    // Gives back the block reserved by getmem above; the two calls must stay paired.
    retmem(1);
}

// Both names lead to the same driver, which goes by a.field and not by the entry used.
void tridrv(FFArrays& a, std::int32_t& nffcall) { ffdrv(a, nffcall); }
void uffdrv(FFArrays& a, std::int32_t& nffcall) { ffdrv(a, nffcall); }

// Like uffcalc, a named entry to ffcalc, where a.field again selects the routines.
void tricalc(FFArrays& a, std::int32_t iprint, double vdwcut, double& effld, std::int32_t& nffcall,
             std::int32_t& fferr)
{
    ffcalc(a, iprint, vdwcut, effld, nffcall, fferr);
}

void uffcalc(FFArrays& a, std::int32_t iprint, double vdwcut, double& effld, std::int32_t& nffcall,
             std::int32_t& fferr)
{
    ffcalc(a, iprint, vdwcut, effld, nffcall, fferr);
}

} // namespace zam
