// The path card and its passes (see pathcard.hpp).
#include "geometry/path/pathcard.hpp"

#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/jobkeys.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "geometry/path/rpath.hpp"
#include "geometry/symdriver.hpp"
#include "geometry/symfind.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/symfile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

constexpr int job_unit = 1;
constexpr int path_unit = 40;
constexpr std::string_view label = "PATH";
constexpr std::string_view module_label = "REACTION PATH module";

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

std::string path_file()
{
    return jobfile(".path");
}

// cards: what pathinp returned on the loop's first pass.
JobFileIdentity path_identity(const std::string& cards)
{
    return job_identity(label, "reaction path", cards);
}

// Record 2 of a Z-matrix path: the Z-matrix as the path has moved it.
void write_zmatrix(const ZMatrix& z, std::span<const double> zvar, io::RecordWriter& r)
{
    r.i4s(z.zconn).reals(z.zgeo).i4s(z.ztie).reals(zvar);
    for (const std::string& name : z.zsymb)
        r.text(name, 8);
    for (const std::string& name : z.zvname)
        r.text(name, 8);
}

// The path file, and beside it its identity: the molecule at the geometry
// the pass left in <job>.coord, at which the next pass expects its energy
// and gradient, and the basis.
void write_path(const PathState& s, const PathZMatrix* zmat, const std::string& cards)
{
    // The file and its identity go to the disk as a pair, over the old ones
    // only when complete.
    JobFileWriter file(label, path_file());
    io::RecordWriter r;
    r.i4(s.npoint).i4(s.nvar).real(s.dmax).i4(s.sign).i4(s.iter).real(s.dtol).i4(s.print).i4(s.istate).i4(s.nsub);
    for (const double v : {s.ea, s.sa, s.eb, s.sb, s.ec, s.sc, s.sm})
        r.real(v);
    r.i4(s.lfit ? -1 : 0);
    for (const double v : {s.ets, s.elast, s.eprev, s.elow})
        r.real(v);
    r.i4(s.nlow).reals(s.origin).reals(s.reference).reals(s.previous).reals(s.direction).reals(s.hessian);
    r.write(file.unit());
    if (zmat != nullptr) {
        io::RecordWriter z;
        write_zmatrix(*zmat->z, zmat->zvar, z);
        z.write(file.unit());
    }
    file.commit(path_identity(cards));
}

// The point group of the atoms at xyz, capitalised ("C3v"); empty when the
// search fails.
std::string group_name(std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz)
{
    std::vector<double> centred(xyz.begin(), xyz.begin() + 3 * natoms);
    std::array<double, 3> centroid{};
    for (std::int64_t a = 0; a < natoms; ++a)
        for (std::int64_t k = 0; k < 3; ++k)
            centroid[at(k)] += centred[at(3 * a + k)] / static_cast<double>(natoms);
    for (std::int64_t a = 0; a < natoms; ++a)
        for (std::int64_t k = 0; k < 3; ++k)
            centred[at(3 * a + k)] -= centroid[at(k)];
    const std::vector<std::string> labels(names.begin(), names.begin() + natoms);
    const SymFindResult found = SymFind(centred, labels, max_group_order, 1.0e-5, false);
    if (found.status != 0)
        return "";
    std::string name = found.group.substr(0, found.group.find_last_not_of(' ') + 1);
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// Every count, flag and real of a path begun must be one the path can have
// made: a damaged file would otherwise walk on with a step of no size.
// Empty when they are; else what is impossible.
std::string impossible_path_value(const PathState& s)
{
    // Far more points, line-search steps and iterations than any path makes.
    constexpr std::int32_t max_count = 1'000'000;
    const auto within = [](std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; };
    if (!within(s.npoint, 0, max_count))
        return "point count";
    if (s.sign != 1 && s.sign != -1)
        return "sign";
    if (!within(s.iter, 1, max_count))
        return "iteration count";
    if (!within(s.istate, 0, 6))
        return "state";
    if (!within(s.nsub, 0, max_count))
        return "line-search step";
    if (!within(s.print, -max_count, max_count))
        return "print level";
    if (!(std::isfinite(s.dmax) && s.dmax > 0.0))
        return "step size";
    if (!(std::isfinite(s.dtol) && s.dtol > 0.0))
        return "tolerance";
    for (const double v : {s.ea, s.sa, s.eb, s.sb, s.ec, s.sc, s.sm})
        if (!std::isfinite(v))
            return "line-search value";
    for (const double v : {s.ets, s.elast, s.eprev, s.elow})
        if (!std::isfinite(v))
            return "point energy";
    if (!within(s.nlow, 0, s.npoint))
        return "lowest point";
    for (const std::vector<double>* v : {&s.origin, &s.reference, &s.previous, &s.direction, &s.hessian})
        if (!std::all_of(v->begin(), v->end(), [](double x) { return std::isfinite(x); }))
            return "coordinate, direction or Hessian element";
    return std::string();
}

// The state of a path already begun, sized for n path coordinates and
// norigin origin values; for a Z-matrix path the moved Z-matrix too, which
// must have the references, ties and names of z. nullopt when there is no
// path file; else empty when it was read, or why it cannot serve.
std::optional<std::string> read_path(PathState& s, std::int64_t n, std::int64_t norigin, PathZMatrix* zmat)
{
    if (!io::try_open_unit(path_unit, path_file(), io::Status::Old, io::Form::Unformatted))
        return std::nullopt;
    std::vector<std::byte> bytes, zbytes;
    bool got = false, zgot = false;
    try {
        got = io::read_record(path_unit, bytes);
        zgot = zmat != nullptr && got && io::read_record(path_unit, zbytes);
    } catch (const io::IoError&) {
        // A record the file ends inside of.
        got = false;
    }
    io::close_unit(path_unit);
    const std::int64_t head = 4 * 2 + 8 + 4 * 2 + 8 + 4 * 3 + 8 * 7 + 4 + 8 * 4 + 4;
    if (!got || static_cast<std::int64_t>(bytes.size()) < 8)
        return std::string("it cannot be read");
    io::RecordReader r(std::move(bytes));
    s.npoint = r.i4();
    s.nvar = r.i4();
    // A path file of an earlier layout, without the point energies, holds
    // too little to say where the path stands now.
    const std::int64_t earlier_head = head - (8 * 4 + 4);
    const std::int64_t arrays = 8 * (norigin + 3 * n + n * n);
    if (s.nvar == n && r.remaining() + 8 == earlier_head + arrays)
        return std::string("it was written by an earlier release, without the energies of its points");
    if (s.nvar != n || r.remaining() + 8 != head + arrays)
        return std::string("it belongs to another molecule");
    s.dmax = r.real();
    s.sign = r.i4();
    s.iter = r.i4();
    s.dtol = r.real();
    s.print = r.i4();
    s.istate = r.i4();
    s.nsub = r.i4();
    for (double* v : {&s.ea, &s.sa, &s.eb, &s.sb, &s.ec, &s.sc, &s.sm})
        *v = r.real();
    s.lfit = (r.i4() & 1) != 0;
    for (double* v : {&s.ets, &s.elast, &s.eprev, &s.elow})
        *v = r.real();
    s.nlow = r.i4();
    s.origin.resize(at(norigin));
    for (std::vector<double>* v : {&s.reference, &s.previous, &s.direction})
        v->resize(at(n));
    s.hessian.resize(at(n * n));
    r.reals(s.origin);
    r.reals(s.reference);
    r.reals(s.previous);
    r.reals(s.direction);
    r.reals(s.hessian);
    if (const std::string what = impossible_path_value(s); !what.empty())
        return "it holds an impossible " + what;
    if (zmat == nullptr)
        return std::string();
    // The Z-matrix of <job>.zmat must be the one this path has moved.
    ZMatrix& z = *zmat->z;
    const std::int64_t expected = 4 * 4 * z.nz + 8 * 3 * z.nz + 4 * 3 * z.nz + 8 * n + 8 * z.nz + 8 * 3 * z.nz;
    if (!zgot || static_cast<std::int64_t>(zbytes.size()) != expected)
        return std::string("it belongs to another Z-matrix");
    io::RecordReader zr(std::move(zbytes));
    const std::vector<std::int32_t> zconn = zr.i4s(4 * z.nz);
    const std::vector<double> zgeo = zr.reals(3 * z.nz);
    const std::vector<std::int32_t> ztie = zr.i4s(3 * z.nz);
    std::vector<double> zvar = zr.reals(n);
    std::vector<std::string> zsymb(at(z.nz)), zvname(at(3 * z.nz));
    for (std::string& name : zsymb)
        name = zr.text(8);
    for (std::string& name : zvname)
        name = zr.text(8);
    const auto same_names = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](std::string x, std::string y) {
            x.resize(8, ' ');
            y.resize(8, ' ');
            return x == y;
        });
    };
    if (zconn != z.zconn || ztie != z.ztie || !same_names(zsymb, z.zsymb) || !same_names(zvname, z.zvname))
        return std::string("it belongs to another Z-matrix");
    z.zgeo = zgeo;
    zmat->zvar = std::move(zvar);
    return std::string();
}

void memory_status(std::int64_t need)
{
    const MemStat stat = memstat();
    const int iout = igetival("iout");
    io::write_line(iout, "");
    io::write_line(iout, " Reaction Path memory status:");
    io::writef(iout, "(' memory needed=',I9,' high water=',A,' total available memory=',A)",
               static_cast<long long>(need), io::edit_count(stat.high_water, 9), io::edit_count(stat.length, 9));
}

void point_limit_reached(std::int64_t npoint)
{
    for (const int unit : {igetival("iout"), igetival("icond")})
        io::writef(unit, "(/,/,' *******************************************',/,"
                         "' **  MAXIMUM REACTION PATH STEPS REACHED  **',/,"
                         "' *******************************************')");
    // The path was not followed down to where its gradient vanishes.
    const std::int64_t steps = npoint - 1;
    note_unconverged("reaction path not converged in " + std::to_string(steps) + (steps == 1 ? " step" : " steps"));
}

// Whether the path's last pass left it waiting for the energy and gradient
// of the cards after the upper path card: every state the upper card
// leaves. The lower card leaves the others.
bool awaits_energy(const PathState& s)
{
    return (s.istate == 1 && s.npoint == 1) || s.istate == 3 || ((s.istate == 5 || s.istate == 6) && s.nsub % 2 == 0);
}

// A path an earlier run left is taken up by this run's upper path card,
// which the killed run may have been past. A state the lower card left
// waits for the upper card's next pass, which takes the gradient that the
// killed run's cards computed and this run's cards before the loop have
// since replaced: it goes back one state, to have the loop's cards compute
// energy and gradient at the same geometry again. Those the upper card
// left wait for exactly that. True when the pass is to do nothing but let
// the cards compute.
bool resume_at_upper_card(PathState& s)
{
    if (s.istate == 4)
        s.istate = 3;
    else if (s.istate == 2 && s.npoint >= 2)
        s.istate = 1;
    return awaits_energy(s);
}

} // namespace

std::optional<std::string> pathinp(int input_unit, std::int64_t npass)
{
    static constexpr std::array<std::string_view, 7> words{"path", "coor", "dmax", "sign", "iter", "dtol", "prin"};
    static constexpr std::array<int, 7> types{0, 21, 11, 1, 1, 11, 1};
    std::array<std::int64_t, 21> ival{};
    std::array<double, 21> rval{};
    std::array<std::string, 7> cval{};
    std::array<int, 7> found{};
    // Another coordinate word walked the path in Cartesian coordinates unseen.
    static constexpr std::array<std::string_view, 3> coordinates{"mwgt", "cart", "zmat"};
    // The path file keeps the print level within a million either way.
    static constexpr std::array<OptionRule, 3> rules{{
        {"coor", -1, 1, false, coordinates, "coor takes mwgt (mass-weighted, the default), cart or zmat"},
        {"sign", -1, 1, false, {}, "the sign of the path must be 1 or -1"},
        {"prin", -1000000, 1000000, false, {}, "the print level must lie in -1000000 to 1000000"},
    }};
    readop1(input_unit, 7, words, types, ival, rval, cval, found, {}, rules);
    if (npass >= 1)
        return std::nullopt;
    setival("isumscf", 1);
    std::string coor = found[1] == 1 ? cval[1] : "mwgt";
    coor.resize(20, ' ');
    lowcase(coor, 20);
    // The $path line holds dmax and dtol as F9.6 and iter as I4: the ranges
    // keep every value readable there, and none of them rounds to zero.
    const double dmax = found[2] == 1 ? checked_real_option(label, "path", "dmax", rval[6], cval[2], 1.0e-4, 10.0,
                                                            "the step must lie in 0.0001 to 10")
                                      : 0.15;
    const std::int64_t sign = found[3] == 1 ? ival[9] : 1;
    const std::int64_t iter = found[4] == 1 ? checked_int_option(label, "path", "iter", ival[12], cval[4], 1, 9999,
                                                                 "the point count must lie in 1 to 9999")
                                            : 20;
    const double dtol = found[5] == 1 ? checked_real_option(label, "path", "dtol", rval[15], cval[5], 1.0e-6, 1.0,
                                                            "the tolerance must lie in 0.000001 to 1")
                                      : 0.005;
    const std::int64_t print = found[6] == 1 ? ival[18] : 2;
    if (sign != 1 && sign != -1)
        option_out_of_range(label, "path", "sign", std::to_string(sign), "the sign of the path must be 1 or -1");
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    put_control_int(job_unit, "$print", print);
    WrPATH(job_unit, coor.substr(0, 4), dmax, sign, iter, dtol);
    io::close_unit(job_unit);
    return fmt::format("path coor={} dmax={:.6f} sign={} dtol={:.6f}\n", coor.substr(0, 4), dmax, sign, dtol) +
           loop_cards(input_unit, true) + cards_before_loop(input_unit, false);
}

PathFlags PATH(std::int64_t free_words, const std::string& cards, bool loop_entry)
{
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    const std::int64_t na = control_int(job_unit, "$natoms");
    const std::int64_t nmol = control_int(job_unit, "$nmol");
    std::string coor = "mwgt";
    PathState s;
    double dmax = 0.15, dtol = 0.005;
    std::int64_t sign = 1, iter = 20;
    RdPATH(job_unit, coor, dmax, sign, iter, dtol);
    const std::optional<double> energy = control_real_if(job_unit, "$energy");
    const int print = static_cast<int>(control_int(job_unit, "$print"));
    io::close_unit(job_unit);
    io::open_unit(job_unit, jobfile(".sym"), io::Status::Old);
    const std::int64_t natoms = control_int(job_unit, "$natoms");
    io::close_unit(job_unit);
    if (natoms < 1 || natoms > na)
        fatalerr(1, label, "Atom counts of <sym> and <control> files do not agree", natoms, na);
    // One atom has no internal motion: nothing is left once translations
    // and rotations are projected out.
    if (natoms < 2)
        fatalerr(1, module_label, "A reaction path needs at least two atoms", 0, 0);
    const bool zpath = coor.substr(0, 4) == "zmat";
    const bool mass_weighted = coor.substr(0, 4) == "mwgt";
    ZMatrix z;
    PathZMatrix zmat{&z, {}};
    if (zpath) {
        std::int64_t nz = 0;
        int istat = 0;
        ChkZMAT(nz, istat);
        if (istat != 0)
            fatalerr(1, module_label, "Z-Matrix Path Requested but there is NO Z Matrix!!", 0, 0);
        RdZMAT(nz, z);
        const std::int64_t nreal = std::count_if(z.zsymb.begin(), z.zsymb.end(),
                                                 [](const std::string& name) { return !zdummy(name); });
        if (nreal != natoms)
            fatalerr(1, module_label, "The Z-Matrix does not hold the atoms of the molecule", nreal, natoms);
        zmat.zvar.assign(at(z.nzvar), 0.0);
    }
    const std::int64_t n = 3 * natoms;
    // Path coordinates and the origin's values.
    const std::int64_t nvar = zpath ? z.nzvar : n;
    const std::int64_t norigin = zpath ? std::max<std::int64_t>(3 * z.nz - 6, 1) : n;
    // Coordinates, names, molecules and the two per-atom arrays; the path
    // vectors, the gradient and the Hessian; the symmetry operations and
    // permutations; the Z-matrix; scratch.
    const std::int64_t need = 3 * na + 2 * na + nmol + 1 + norigin + 3 * nvar + n + std::max(n * n, nvar * nvar) +
                              120 * (9 + natoms) + (zpath ? 19 * z.nz + 9 * z.nz * z.nz : 0) +
                              std::max(z.nz * (36 * z.nz + 12), 27 * natoms * natoms);
    if (free_words < need)
        allocerr(8 * need, 4, label);

    const JobSymmetry sym = read_job_symmetry(natoms);
    std::vector<std::string> names(at(na), std::string(8, ' '));
    std::vector<double> xyz(at(3 * na)), charges(at(na)), masses(at(na));
    std::vector<std::int64_t> boundaries(at(std::max<std::int64_t>(nmol, 1) + 1));
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, na, names, xyz, nmol, boundaries, charges, masses);
    io::close_unit(job_unit);
    if (mass_weighted)
        for (std::int64_t a = 0; a < natoms; ++a)
            if (!(masses[at(a)] > 0.0))
                fatalerr(1, label, "Atom without a mass in a mass-weighted reaction path", a + 1, 0);

    // A path file an earlier run left is continued only when its identity
    // vouches for it and names the geometry the deck has left in
    // <job>.coord (that of the path's last pass), the basis and the cards
    // that make the path, and when it can be read and has not gone beyond
    // the point limit of the card; otherwise it is set aside and the path
    // starts afresh, as an uninterrupted run of the deck would. A deck that
    // puts its own geometry back (its geometry card: the transition state)
    // meets a file at another geometry, and so does a killed run's file
    // that lags behind <job>.coord. Nothing is read from a file before its
    // identity is checked.
    bool resumed = false;
    if (loop_entry && io::file_exists(path_file()) &&
        unvouched_job_file(label, path_file(), ReuseKind::path, "the path starts afresh") == Unvouched::vouched) {
        std::string why =
            reuse_verdict(ReuseKind::path, file_record(path_file()), ReuseRecord{.id = path_identity(cards)}).reason;
        PathState kept;
        ZMatrix zkept = z;
        PathZMatrix zmat_kept{&zkept, zmat.zvar};
        if (why.empty())
            why = read_path(kept, nvar, norigin, zpath ? &zmat_kept : nullptr).value_or("it is missing");
        // At most the one pass past the limit that a stopped path keeps.
        if (why.empty() && kept.npoint > iter + 1)
            why = "it has gone past the point limit of the path card";
        if (why.empty()) {
            io::writef(igetival("iout"), "(/,' Reaction path file ',A,' of an earlier run continued at point ',I0)",
                       path_file(), static_cast<std::int64_t>(kept.npoint));
            resumed = true;
        } else {
            set_aside(label, path_file(), why, "the path starts afresh");
        }
    }
    std::string why;
    if (const std::optional<std::string> read = read_path(s, nvar, norigin, zpath ? &zmat : nullptr)) {
        // This run's own file.
        if (!read->empty())
            fatalerr(1, label, "Path file " + path_file() + " cannot serve (" + *read + ") - delete it to start a new path",
                     0, 0);
        // The point limit and the print level are the card's.
        s.iter = static_cast<std::int32_t>(iter);
        s.print = print;
    } else {
        s.nvar = static_cast<std::int32_t>(nvar);
        s.dmax = dmax;
        s.sign = static_cast<std::int32_t>(sign);
        s.iter = static_cast<std::int32_t>(iter);
        s.dtol = dtol;
        s.print = print;
        s.origin.assign(at(norigin), 0.0);
        s.reference.assign(at(nvar), 0.0);
        s.previous.assign(at(nvar), 0.0);
        s.direction.assign(at(nvar), 0.0);
        // The Cartesian Hessian; a Z-matrix path turns it into its variables.
        s.hessian.assign(at(n * n), 0.0);
        if (!job_hess_usable("reaction path", why) || RdHESS(jobfile(".hess"), n, print, s.hessian) != 0)
            fatalerr_remedy(1, module_label,
                            why.empty() ? std::string("No Hessian Matrix Available at Start of Path")
                                        : "No Hessian Matrix Available at Start of Path: " + jobfile(".hess") +
                                              " set aside: " + why,
                            0, 0,
                            "compute a Hessian at the transition state first: numh or hess (after scf and forc) "
                            "before the path card");
    }
    if (resumed && s.npoint > s.iter) {
        // Stopped at the point limit the card gives now: where a fresh run
        // of the deck ends. The file stays, as it stays there.
        point_limit_reached(s.npoint);
        PathFlags flags;
        flags.finished = true;
        memory_status(need);
        return flags;
    }
    if (resumed && resume_at_upper_card(s)) {
        // The geometry stays; the cards of the loop compute its energy and
        // gradient for the lower path card.
        write_path(s, zpath ? &zmat : nullptr, cards);
        PathFlags flags;
        flags.symmetry_broken =
            path_kept_symmetry(natoms, sym.nops, sym.ops, sym.map, std::span<const double>(xyz).first(at(n))).nops <
            sym.nops;
        memory_status(need);
        return flags;
    }
    std::vector<double> gradient(at(n), 0.0);
    if (s.istate == 4 || s.istate == 6 || (s.istate == 2 && s.npoint > 1)) {
        RdGRAD(natoms, gradient, "save");
        for (double& v : gradient)
            v = -v;
    }
    PathGeometry g{natoms, names, masses, mass_weighted, sym.nops, sym.ops, sym.map,
                   std::span<double>(xyz).first(at(n)), s.npoint == 0 ? 0.0 : energy.value_or(0.0), gradient,
                   zpath ? &zmat : nullptr};
    const std::int64_t entry_ops = path_kept_symmetry(natoms, sym.nops, sym.ops, sym.map, g.xyz).nops;
    PathFlags flags;
    rpath(s, g, flags.finished);
    if (!s.unreached.empty())
        note_unconverged(s.unreached);
    if (flags.finished) {
        std::error_code ignored;
        std::filesystem::remove(path_file(), ignored);
        remove_identity(path_file());
    } else {
        if (!zpath)
            WrCoord(na, names, xyz, nmol, boundaries, charges, masses);
        else if (s.istate != 2 && s.istate != 4)
            // The new Z-matrix, and <job>.coord from it for the energy
            // cards, fitted onto the present frame.
            WrZMAT(z, true);
        std::vector<double> written(xyz.begin(), xyz.begin() + n);
        if (zpath && s.istate != 2 && s.istate != 4) {
            io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
            std::vector<double> all(at(3 * na));
            RdCoordF(job_unit, na, names, all, nmol, boundaries, charges, masses);
            io::close_unit(job_unit);
            std::copy_n(all.begin(), n, written.begin());
        }
        // Written after <job>.coord: a run stopped between the two leaves a
        // path file whose identity names another geometry than the one on
        // file, and its rerun starts afresh rather than pair the state with
        // the wrong point.
        write_path(s, zpath ? &zmat : nullptr, cards);
        const std::int64_t written_ops = path_kept_symmetry(natoms, sym.nops, sym.ops, sym.map, written).nops;
        flags.symmetry_broken = written_ops < sym.nops;
        if (written_ops < entry_ops && s.print >= 1) {
            const std::string group = group_name(natoms, names, written);
            for (const int unit : {igetival("iout"), igetival("icond")})
                io::write_line(unit, " Reaction path step keeps " + std::to_string(written_ops) + " of " +
                                         std::to_string(entry_ops) + " symmetry operations" +
                                         (group.empty() ? std::string() : " (" + group + ")") +
                                         ": the path runs in that subgroup, its SCF without symmetry");
        }
        if (s.npoint > s.iter) {
            point_limit_reached(s.npoint);
            flags.finished = true;
        }
        flags.back = s.nsub % 2 == 1 || (s.npoint == 1 && s.istate == 2);
    }
    memory_status(need);
    // job.log gets its line per path step as the step is taken, not when
    // its buffer fills.
    io::flush_unit(igetival("icond"));
    io::flush_unit(igetival("iout"));
    return flags;
}

} // namespace zam
