// The potential scan (see scan.hpp).
#include "geometry/optimizer/scan.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/convect.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optchecks.hpp"
#include "geometry/optimizer/optdata.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primcons.hpp"
#include "geometry/optimizer/primgen.hpp"
#include "geometry/optimizer/zmatcoords.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/symhelpers.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view scan_label = "SCAN module";
// The card's syntax, for the user whose card could not be read.
constexpr std::string_view unreadable_scan =
    "Problems Reading Data for Potential Scan - check input file (scan stre i j | bend i j k | "
    "tors i j k l | outp i j k l | linc i j k l | linp i j k l | zmat name, then range first last step)";
constexpr std::array<std::string_view, 6> type_words{"stre", "bend", "outp", "tors", "linc", "linp"};

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

int atoms_of_type(std::string_view type)
{
    return type == "stre" ? 2 : type == "bend" ? 3 : 4;
}

struct ScanDef {
    bool zmat = false;
    std::string name; // type word or variable name, 4 characters
    std::array<std::int64_t, 4> atoms{};
    double first = 0.0, last = 0.0, step = 0.0;
};

ScanDef read_definition(int unit)
{
    ScanDef d;
    RdSCAN(unit, d.zmat, d.name, d.atoms, d.first, d.last, d.step);
    return d;
}

int open_control()
{
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, scan_label, "Unable to find <control> file", 0, 0);
    return unit;
}

std::int64_t control_int(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// No scan comes near this many points; a larger counter on file is damage.
constexpr int max_scan_points = 1'000'000;

// Scan state: the point counter and, for a primitive scan, the coordinates.
struct ScanState {
    int counter = -1;
    PrimList prims;
    std::int64_t nic = 0;
    std::vector<double> torref, ut; // ut: nprim x 3N
};

bool read_state(std::int64_t natoms, bool zmat, ScanState& s)
{
    const int unit = io::free_unit(40);
    if (!io::try_open_unit(unit, jobfile(".scan"), io::Status::Old, io::Form::Unformatted))
        return false;
    const auto bad = [&](std::int64_t a, std::int64_t b) {
        io::close_unit(unit);
        fatalerr(1, scan_label, "Scan state file <scan> does not fit this scan", a, b);
    };
    try {
        std::vector<std::byte> bytes;
        if (!io::read_record(unit, bytes))
            bad(0, 0);
        s.counter = io::RecordReader(std::move(bytes)).i4();
        // The counter numbers the points made so far; far beyond any real
        // scan it would overflow when the next point is counted.
        if (s.counter < -1 || s.counter > max_scan_points)
            bad(s.counter, max_scan_points);
        if (!zmat) {
            if (!io::read_record(unit, bytes))
                bad(1, 0);
            io::RecordReader r(std::move(bytes));
            const std::int64_t np = r.i4();
            s.nic = r.i4();
            // The counts decide the sizes of everything read after them.
            const std::int64_t n3 = 3 * natoms;
            if (np < 1 || s.nic < 1 || s.nic > n3 || r.remaining() != np * (4 + 16 + 8 + 8 * n3))
                bad(np, s.nic);
            const std::vector<std::int32_t> ktyp = r.i4s(np), klist = r.i4s(4 * np);
            s.prims = PrimList(np);
            for (std::int64_t i = 0; i < np; ++i) {
                const auto k = at(4 * i);
                if (std::any_of(klist.begin() + static_cast<std::ptrdiff_t>(k),
                                klist.begin() + static_cast<std::ptrdiff_t>(k + 4),
                                [&](std::int32_t a) { return a < 0 || a > natoms; }))
                    bad(i + 1, natoms);
                if (ktyp[at(i)] < prim_stre || ktyp[at(i)] > prim_invr)
                    bad(i + 1, ktyp[at(i)]);
                s.prims.append(ktyp[at(i)], klist[k], klist[k + 1], klist[k + 2], klist[k + 3]);
            }
            s.torref = r.reals(np);
            s.ut = r.reals(np * n3);
            const auto finite = [](const std::vector<double>& v) {
                return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
            };
            if (!finite(s.torref) || !finite(s.ut))
                bad(np, s.nic);
        }
    } catch (const io::IoError& error) {
        io::close_unit(unit);
        fatalerr(1, scan_label, std::string("Scan state file <scan> unreadable: ") + error.what(), 0, 0);
    }
    io::close_unit(unit);
    return true;
}

void write_state(std::int64_t natoms, bool zmat, const ScanState& s)
{
    const int unit = io::free_unit(40);
    io::open_unit(unit, jobfile(".scan"), io::Status::Renew, io::Form::Unformatted);
    io::RecordWriter().i4(s.counter).write(unit);
    if (!zmat) {
        const std::int64_t np = s.prims.size();
        io::RecordWriter w;
        w.i4(static_cast<std::int32_t>(np)).i4(static_cast<std::int32_t>(s.nic)).i4s(s.prims.ktyp).i4s(s.prims.klist);
        w.reals(std::span<const double>(s.torref).first(at(np)))
            .reals(std::span<const double>(s.ut).first(at(np * 3 * natoms)));
        w.write(unit);
    }
    io::close_unit(unit);
}

void rule(int unit)
{
    io::write_line(unit, " " + std::string(70, '-'));
}

// The point block (PrScanP / PrScanZ): to iout at print level 1, and to
// the log for a completed point.
void print_point(const ScanDef& d, int type, int counter, double energy, int iprnt)
{
    const double angs = unitcon().angs;
    const double todeg = 180.0 / unitcon().pi;
    const bool distance = type == 1;
    std::vector<int> units;
    if (iprnt >= 1)
        units.push_back(igetival("iout"));
    if (counter >= 0)
        units.push_back(igetival("icond"));
    const auto shown = [&](double v) { return d.zmat ? v : (distance ? v / angs : v * todeg); };
    for (const int unit : units) {
        rule(unit);
        if (counter == -1)
            io::write_line(unit, " STARTING POTENTIAL SCAN");
        else
            io::writef(unit, "(' POTENTIAL SCAN   Step: ',I4)", static_cast<long long>(counter + 1));
        static constexpr std::array<const char*, 7> heads{"",
                                                          "  Scanning Distance:     ",
                                                          "  Scanning Angle:        ",
                                                          "  Scanning Out-of-Plane: ",
                                                          "  Scanning Dihedral:     ",
                                                          "  Scanning Linear Plane: ",
                                                          "  Scanning Linear Perp.: "};
        std::string line = heads[at(std::clamp(type, 1, 6))];
        if (d.zmat) {
            line += io::fstr("(A4,4X)", d.name);
        } else {
            const int n = type == 1 ? 2 : type == 2 ? 3 : 4;
            for (int k = 0; k < n; ++k)
                line += io::fstr("(I4)", static_cast<long long>(d.atoms[at(k)]));
        }
        io::write_line(unit, line);
        if (distance)
            io::writef(unit, "('  From ',F8.4,' to ',F8.4,'  Angstrom  step length: ',F8.4)", shown(d.first),
                       shown(d.last), shown(d.step));
        else
            io::writef(unit, "('  From ',F8.3,' to ',F8.3,'  degrees   step length: ',F8.3)", shown(d.first),
                       shown(d.last), shown(d.step));
        if (counter >= 0) {
            io::write_line(unit, "");
            io::writef(unit, "('  Current value: ',F10.4,'  Energy is ',F18.9)",
                       shown(static_cast<double>(counter) * d.step + d.first), energy);
        }
        rule(unit);
    }
}

bool past_end(const ScanDef& d, double value)
{
    return (d.step > 0.0 && value - d.last > 1.0e-8) || (d.step < 0.0 && d.last - value > 1.0e-8);
}

struct Molecule {
    std::int64_t n = 0;
    std::vector<std::string> names;
    std::vector<double> xc;
    std::string group;
    SymOps sym;
    std::vector<double> ops;
    std::vector<std::int32_t> images;
};

// Whether operation t of the molecule is a reflection or an improper
// rotation.
bool improper(const Molecule& m, std::int64_t t)
{
    Mat3 r{};
    std::copy_n(m.ops.begin() + 9 * t, 9, r.begin());
    return det3(r) < 0.0;
}

// The scan moves its coordinates (type, atoms, sign of the value each
// holds) and nothing else: the symmetry of the molecule survives only when
// every operation sends each of them onto one of them with the value it
// holds. A reflection reverses a dihedral or an out-of-plane bend, as does
// an out-of-plane bend read with its middle atoms swapped.
struct ScanCoord {
    std::int32_t type;
    std::array<std::int32_t, 4> atoms;
    double sign;
};

bool keeps_symmetry(const Molecule& m, const std::vector<ScanCoord>& moved)
{
    const std::int64_t n = m.n;
    for (std::int64_t t = 1; t < m.sym.ntrans; ++t)
        for (const ScanCoord& c : moved) {
            std::array<std::int32_t, 4> img{};
            for (int i = 0; i < 4; ++i)
                img[at(i)] = c.atoms[at(i)] > 0 ? m.images[at(c.atoms[at(i)] - 1 + t * n)] : 0;
            const bool found = std::any_of(moved.begin(), moved.end(), [&](const ScanCoord& o) {
                if (o.type != c.type || !same_atoms(c.type, img, o.atoms))
                    return false;
                bool flip = false;
                if (c.type == con_tors || c.type == con_outp)
                    flip = improper(m, t) != (c.type == con_outp && img[1] != o.atoms[1]);
                return (flip ? -c.sign : c.sign) == o.sign;
            });
            if (!found)
                return false;
        }
    return true;
}

[[noreturn]] void breaks_symmetry()
{
    fatalerr(1, scan_label,
             "Scanned Coordinate would Break the Molecular Symmetry - switch symmetry off on the geometry card", 0,
             0);
}

// A scanned primitive the coordinates of the molecule cannot move: its
// motion is not among the molecule's degrees of freedom that the primitives
// span (a bend or torsion of a linear molecule or chain, say).
[[noreturn]] void no_component(const ScanDef& d, int type)
{
    std::string coordinate = d.name;
    for (int k = 0; k < atoms_of_type(d.name); ++k)
        coordinate += " " + std::to_string(d.atoms[at(k)]);
    fatalerr_remedy(1, scan_label,
                    "Scanned Coordinate " + coordinate +
                        " has no Component in the Internal Coordinates of the Molecule",
                    0, 0,
                    type == 2 || type == 4
                        ? "a bend or torsion at a linear chain has no direction to move in: scan it as a linear "
                          "bend (linc, linp), or scan a Z-matrix variable (scan zmat name)"
                        : "scan a Z-matrix variable (scan zmat name) or another coordinate of the atoms");
}

// The primitives of the molecule's connectivity with the optimiser's margin
// (twice the estimate, at least the estimate and two per atom); the bound
// for any molecule of its size where the atoms form no connectivity.
std::int64_t primitive_estimate(const Molecule& m)
{
    const std::int64_t n = m.n;
    std::vector<std::int32_t> z(at(n), 0);
    for (std::int64_t i = 0; i < n; ++i) {
        std::string symbol = m.names[at(i)];
        elemnum(symbol, z[at(i)]);
    }
    std::vector<std::int32_t> ic(at(n * n), 0);
    if (MakeCONN(n, z, m.xc, 0.85, ic) != 0)
        return std::max<std::int64_t>(64, 20 * n * n);
    const std::int64_t p = NumPRIM(n, 1, ic);
    return std::max(2 * p, p + 2 * n);
}

// The next geometry of a primitive scan; false when finished.
bool primitive_step(const ScanDef& d, int type, Molecule& m, ScanState& s, double energy, int iprnt,
                    std::int64_t nmem)
{
    const std::int64_t n = m.n, n3 = 3 * n;
    if (s.counter == -1) {
        const bool linear = m.group == "c*v " || m.group == "d*h ";
        const std::int64_t ndeg = linear ? n - 1 : 3 * n - 6;
        std::vector<std::int32_t> ictyp{type}, icon{static_cast<std::int32_t>(d.atoms[0]),
                                                    static_cast<std::int32_t>(d.atoms[1]),
                                                    static_cast<std::int32_t>(d.atoms[2]),
                                                    static_cast<std::int32_t>(d.atoms[3])},
            ipcon(1, 0), ic(at(n * n), 0), imol{0, static_cast<std::int32_t>(n)};
        std::vector<double> rcon{d.first};
        IntcConstraints con;
        con.ncon = 1;
        con.cons = {ictyp, rcon, icon};
        con.ipcon = ipcon;
        IntcOptions opt;
        opt.linthr = 170.0 * unitcon().pi / 180.0;
        opt.iprnt = iprnt;
        const IntcMolecule mol{n, m.names, m.xc, 1, imol, m.group, n, 1};
        std::vector<std::string> names(m.names);
        s.prims = PrimList(std::max<std::int64_t>(64, 20 * n * n));
        IntcCoords coords;
        ZMatSelection zsel;
        int izstat = -1;
        if (MakeINTC(mol, con, opt, nmem, s.prims, ic, coords, zsel, izstat) != 0)
            fatalerr(1, scan_label, "Unable to Generate Coordinates for Potential Scan", 0, 0);
        const std::int64_t np = s.prims.size();
        std::vector<double> qcur(at(ndeg));
        AtVEC(np, std::min(ndeg, coords.ndeg), coords.primval, coords.ut, qcur);
        s.ut.assign(at(np * n3), 0.0);
        std::int64_t nic = 0;
        const std::int64_t scanned = con.ipcon[0];
        for (std::int64_t k = 0; k < std::min(ndeg, coords.ndeg); ++k) {
            // Under symmetry a coordinate whose value is zero is one the
            // operations do not leave alone, and the scan must not move it.
            // Without operations the value says nothing of the kind: a zero
            // torsion (an eclipsed hydroxyl H) is as good a start as any, and
            // a coordinate built on the scanned primitive is the one the scan
            // is to move, so neither is dropped.
            const bool carries = scanned > 0 && std::fabs(coords.ut[at(k * np + scanned - 1)]) > 1.0e-7;
            if (m.sym.ntrans > 1 && std::fabs(qcur[at(k)]) <= 1.0e-7 && !carries)
                continue;
            std::copy_n(coords.ut.begin() + k * np, np, s.ut.begin() + nic * np);
            ++nic;
        }
        s.nic = nic;
        if (nic > 1) {
            memcheck(nmem, nic * np + 2 * np, 7, "PotSCAN");
            std::vector<std::int32_t> flags(1, 0);
            std::vector<double> cvec(at(np)), pvec(at(np * (1 + nic)));
            std::int64_t kstb = ConVECT(nic, np, 1, ipcon, {}, {}, {}, s.ut, 1.0e-7, iprnt, flags, cvec, pvec);
            std::int64_t nactive = 0;
            const int err = SCHMIDT(nic, np, kstb, cvec, 1.0e-7, iprnt, pvec, nactive, flags, s.ut);
            // Without its own coordinate the scanned value would not move.
            if (kstb != 1)
                no_component(d, type);
            if (err != 0 && nic >= nactive + kstb)
                fatalerr(1, scan_label, "Problems Isolating Scanned Variable in SCHMIDT", 0, 0);
            if (err != 0) {
                io::write_line(igetival("iout"), " ** IGNORING ERROR - CONTINUING **");
                s.nic = nactive + kstb;
            }
        }
        s.torref = coords.torref;
        s.torref.resize(at(np));
    }
    print_point(d, type, s.counter, energy, iprnt);
    ++s.counter;
    const double value = static_cast<double>(s.counter) * d.step + d.first;
    if (past_end(d, value))
        return false;
    const std::int64_t np = s.prims.size(), nic = s.nic;
    std::vector<double> mask(at(np), 1.0), primval(at(np)), b(at(n3 * nic));
    int err = 0;
    MakeBMAT(n, m.xc, s.prims, mask, s.torref, true, false, 1, 1.0, iprnt, nic, s.ut, b, primval, err);
    std::vector<double> qcur(at(nic)), dq(at(nic), 0.0);
    AtVEC(np, nic, primval, s.ut, qcur);
    dq[at(nic - 1)] = value - qcur[at(nic - 1)];
    qcur[at(nic - 1)] = value;
    if (type == 4) {
        std::int64_t found = 0;
        for (std::int64_t i = 1; i <= np && found == 0; ++i) {
            const std::array<std::int32_t, 4> a = s.prims.atoms(i);
            const bool forward = a[0] == d.atoms[0] && a[1] == d.atoms[1] && a[2] == d.atoms[2] && a[3] == d.atoms[3];
            const bool reverse = a[0] == d.atoms[3] && a[1] == d.atoms[2] && a[2] == d.atoms[1] && a[3] == d.atoms[0];
            if (s.prims.type(i) == 4 && (forward || reverse))
                found = i;
        }
        if (found == 0)
            fatalerr(1, scan_label, "Cannot Locate Scanned Torsion in Primitive List!", 0, 0);
        double& ref = s.torref[at(found - 1)];
        ref = value < 0.0 ? -std::fabs(ref) : std::fabs(ref);
        dq[at(nic - 1)] = value - ref;
    }
    double scale = 0.0;
    const int status =
        GetCART(n, nic, 0, qcur, dq, s.prims, mask, s.torref, s.ut, m.sym, 1.0, iprnt, scale, m.xc, nmem);
    if (status != 0 || scale != 1.0)
        fatalerr(1, scan_label, "Problems with the Cartesian Back-Transformation", 0, 0);
    return true;
}

// The next values of a Z-matrix scan; false when finished.
bool zmatrix_step(const ScanDef& d, const Molecule& m, ZMatrix& z, int& counter, double energy, int iprnt)
{
    const std::int64_t ndeg = std::max<std::int64_t>(z.ndeg(), 1);
    // The $scan line keeps four characters of the name: a prefix that
    // several variables share, or none, would scan the wrong coordinate.
    std::string match;
    std::int64_t slot = 0;
    for (std::int64_t k = 1; k <= z.ndeg(); ++k) {
        const std::string& name = z.zvname[at(k - 1)];
        if (z.ztie[at(k - 1)] == ztie_constant || name.substr(0, 4) != d.name.substr(0, 4))
            continue;
        if (slot == 0) {
            slot = k;
            match = name;
        } else if (name != match) {
            fatalerr(1, scan_label, "Z-Matrix Scan Variable is Ambiguous: " + d.name, 0, 0);
        }
    }
    if (slot == 0)
        fatalerr(1, scan_label, "Z-Matrix Scan Variable not Found: " + d.name, 0, 0);
    if (m.sym.ntrans > 1 && counter == -1) {
        // The slots the variable feeds, over the real atoms; one that
        // involves a dummy centre has no symmetry images to check.
        const std::vector<std::int32_t> real_of = ZRealNumbers(z);
        std::vector<ScanCoord> moved;
        bool dummy = false;
        for (std::int64_t k = 1; k <= z.ndeg(); ++k) {
            if (z.zvname[at(k - 1)] != match || z.ztie[at(k - 1)] == ztie_constant)
                continue;
            const ZSlotConstraint sc = ZSlotCON(z.nz, z.zconn, k - 1);
            ScanCoord c{sc.code, {}, z.ztie[at(k - 1)] < 0 ? -1.0 : 1.0};
            for (int i = 0; i < 4; ++i) {
                const std::int32_t centre = sc.atoms[at(i)];
                c.atoms[at(i)] = centre > 0 ? real_of[at(centre)] : 0;
                dummy = dummy || (centre > 0 && c.atoms[at(i)] == 0);
            }
            moved.push_back(c);
        }
        if (!dummy && !keeps_symmetry(m, moved))
            breaks_symmetry();
    }
    const int type = slot < z.nz ? 1 : slot < 2 * z.nz - 2 ? 2 : 4;
    print_point(d, type, counter, energy, iprnt);
    ++counter;
    const double value = static_cast<double>(counter) * d.step + d.first;
    if (past_end(d, value))
        return false;
    std::vector<double> qcur(at(ndeg));
    ZPACK(z.nz, z.zgeo, qcur);
    for (std::int64_t k = 1; k <= z.ndeg(); ++k)
        if (z.zvname[at(k - 1)] == match && z.ztie[at(k - 1)] != ztie_constant)
            qcur[at(k - 1)] = z.ztie[at(k - 1)] < 0 ? -value : value;
    for (std::int64_t k = 1; k <= z.ndeg(); ++k) {
        const ZSlot s = zslot(z.nz, k);
        z.geo(s.centre, s.column) = qcur[at(k - 1)];
    }
    return true;
}

// The definition a scan card gives; a card that cannot be read, or names no
// geometry, ends the run.
ScanDef parse_scan_card(std::string_view card)
{
    std::string line(card);
    lowcase(line, static_cast<std::int64_t>(line.size()));
    const std::vector<std::string> tokens = io::split_list(line);
    const auto fail = [] {
        fatalerr(1, "SCAN Module", unreadable_scan, 0, 0);
    };
    if (tokens.size() < 2)
        fail();
    ScanDef d;
    std::size_t next = 2;
    const std::string type = tokens[1].substr(0, 4);
    if (type == "zmat") {
        if (tokens.size() < 3)
            fail();
        d.zmat = true;
        d.name = tokens[2].substr(0, 4);
        next = 3;
    } else {
        d.name = type;
        const int n = atoms_of_type(type);
        for (int k = 0; k < n; ++k, ++next) {
            if (next >= tokens.size())
                fail();
            const std::optional<double> a = io::parse_real(tokens[next]);
            if (!a || *a != std::floor(*a) || std::fabs(*a) > 1.0e9)
                fail();
            d.atoms[at(k)] = static_cast<std::int64_t>(*a);
            if (d.atoms[at(k)] < 1)
                fatalerr(1, "SCAN Module", "Atom of Potential Scan must be a positive number", d.atoms[at(k)], 0);
        }
    }
    ++next; // the word before the range (read, not used)
    std::array<double, 3> range{};
    for (double& v : range) {
        if (next >= tokens.size())
            fail();
        const std::optional<double> x = io::parse_real(tokens[next++]);
        if (!x || !std::isfinite(*x))
            fail();
        v = *x;
    }
    d.first = range[0];
    d.last = range[1];
    d.step = range[2];
    // A step of 0 never reaches the end of the range.
    if (d.step == 0.0)
        fatalerr(1, "SCAN Module", "Step Length of Potential Scan must not be zero", 0, 0);
    // A bend is an angle of 0 to 180 degrees: a range beyond it names no
    // geometry (and past the near-linear threshold a bend cannot be held).
    if (!d.zmat && d.name == "bend" && (std::min(d.first, d.last) < 0.0 || std::max(d.first, d.last) > 180.0))
        fatalerr_remedy(1, "SCAN Module", "Bend of Potential Scan must lie between 0 and 180 degrees", 0, 0,
                        "scan a nearly linear bend as a colinear bend (scan linc i j k l, k the middle atom) or "
                        "keep the bend range below 165 degrees");
    return d;
}

} // namespace

bool scan_range_is_empty(std::string_view card)
{
    const ScanDef d = parse_scan_card(card);
    return past_end(d, d.first);
}

void scan_card(std::string_view card)
{
    setival("isumscf", 1);
    const ScanDef d = parse_scan_card(card);

    // A state file of an earlier scan would be taken for this scan's.
    std::error_code ignored;
    std::filesystem::remove(jobfile(".scan"), ignored);
    const int unit = open_control();
    WrSCAN(unit, d.zmat, d.name, d.atoms, d.first, d.last, d.step);
    io::close_unit(unit);
}

void scaninp(int unit, int pass)
{
    std::string line;
    if (!io::read_line(unit, line))
        fatalerr(1, "SCAN Module", unreadable_scan, 0, 0);
    if (pass > 0)
        return;
    line.resize(std::min<std::size_t>(line.size(), 80));
    scan_card(line);
}

namespace {

// The point of the scan under optimization, numbered from 1, and its value
// as the card gave it; nothing outside a scan, or when the state cannot be
// read.
struct PointUnderWay {
    int number = 0;
    std::string value;
    std::string definition; // the $scan line's coordinate and range
};

std::optional<PointUnderWay> point_under_way()
{
    if (!io::file_exists(jobfile(".scan")))
        return std::nullopt;
    int unit = open_control();
    const ScanDef d = read_definition(unit);
    io::close_unit(unit);
    // The point under optimization is the last whose geometry the scan wrote.
    int counter = -1;
    unit = io::free_unit(40);
    if (io::try_open_unit(unit, jobfile(".scan"), io::Status::Old, io::Form::Unformatted)) {
        try {
            std::vector<std::byte> bytes;
            if (io::read_record(unit, bytes))
                counter = io::RecordReader(std::move(bytes)).i4();
        } catch (const io::IoError&) {
            counter = -1;
        }
        io::close_unit(unit);
    }
    if (counter < 0 || counter > max_scan_points)
        return std::nullopt;
    // The value as the card gave it, without the zeros behind its last digit.
    const auto shown = [](double v) {
        std::string text = io::fstr("(F16.4)", v);
        text.erase(0, text.find_first_not_of(' '));
        while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.')
            text.pop_back();
        return text;
    };
    PointUnderWay p;
    p.number = counter + 1;
    p.value = shown(static_cast<double>(counter) * d.step + d.first);
    p.definition = d.name;
    if (!d.zmat)
        for (int k = 0; k < atoms_of_type(d.name); ++k)
            p.definition += " " + std::to_string(d.atoms[at(k)]);
    p.definition += " range " + shown(d.first) + " " + shown(d.last) + " " + shown(d.step);
    return p;
}

} // namespace

void note_scan_point_unconverged()
{
    const std::optional<PointUnderWay> p = point_under_way();
    if (!p) {
        note_unconverged("scan point not converged");
        return;
    }
    note_unconverged("scan point " + std::to_string(p->number) + " (" + p->value + ") not converged");
}

std::string scan_point_identity()
{
    const std::optional<PointUnderWay> p = point_under_way();
    if (!p)
        return std::string();
    return "scan " + p->definition + " point " + std::to_string(p->number) + " (" + p->value + ")";
}

bool SCAN(std::int64_t nmem)
{
    int unit = open_control();
    const std::int64_t nat = control_int(unit, "$natoms");
    const std::int64_t nmol = control_int(unit, "$nmol");
    ScanDef d = read_definition(unit);
    double energy = 0.0;
    int flag = 1;
    fdcntrl(unit, 7, "$energy", flag);
    if (flag == 0) {
        std::int64_t ival = 0;
        std::string cval;
        rdcntrl(unit, 7, "$energy", cntrl::real, ival, energy, cval);
    }
    int iprnt = 1;
    fdcntrl(unit, 6, "$print", flag);
    if (flag == 0)
        iprnt = static_cast<int>(control_int(unit, "$print"));
    io::close_unit(unit);

    Molecule m;
    std::array<double, 9> rotation{};
    std::int64_t ndeg = 0, nuniq = 0;
    m.n = nat;
    std::vector<std::int64_t> unique(at(nat)), equivalences;
    {
        std::int64_t ntrans = 0;
        RdSYM(false, m.n, rotation, m.group, ntrans, ndeg, nuniq, unique, {}, {});
        m.sym.ntrans = std::max<std::int64_t>(ntrans, 1);
    }
    const std::int64_t n = m.n;
    if (!d.zmat && n == 2)
        fatalerr(1, scan_label, "Sorry! Scans on Diatomic Molecules MUST Use a Z Matrix", 0, 0);
    if (!d.zmat)
        for (int k = 0; k < atoms_of_type(d.name); ++k)
            if (d.atoms[at(k)] < 1 || d.atoms[at(k)] > n)
                fatalerr(1, scan_label, "Atom of Potential Scan not in the Molecule", d.atoms[at(k)], n);
    std::int64_t nz = 0;
    if (d.zmat) {
        int istat = 0;
        ChkZMAT(nz, istat);
        if (istat == -1)
            fatalerr(1, scan_label, "Z-Matrix Scan Requested but there is NO Z Matrix!!", 0, 0);
    }
    const std::int64_t ntr = m.sym.ntrans;
    // ScanSTEP
    if (m.sym.ntrans > 1) {
        m.ops.assign(at(9 * ntr), 0.0);
        equivalences.assign(at(n * ntr), 0);
        std::int64_t natoms = n, ntrans = 0;
        RdSYM(true, natoms, rotation, m.group, ntrans, ndeg, nuniq, unique, m.ops, equivalences);
        m.images.assign(equivalences.begin(), equivalences.end());
        m.sym.trans = m.ops;
        m.sym.neqatm = m.images;
    }
    m.names.assign(at(nat), std::string(8, ' '));
    std::vector<double> xc_all(at(3 * nat)), charges(at(nat)), masses(at(nat));
    std::vector<std::int64_t> bounds(at(nat + 1), 0);
    unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, scan_label, "Unable to find <coord> file", 0, 0);
    RdCoordF(unit, nat, m.names, xc_all, 0, bounds, charges, masses);
    io::close_unit(unit);
    m.xc.assign(xc_all.begin(), xc_all.begin() + 3 * n);
    const std::vector<std::string> all_names(m.names);
    m.names.resize(at(n));

    // The scratch of a primitive scan grows with the square of its
    // primitives: sized from the molecule's own bonds, as the optimiser
    // sizes its list, not from a bound for any molecule of n atoms, which
    // refused small scans a work array many times what they use.
    const std::int64_t np = d.zmat ? 0 : primitive_estimate(m);
    const std::int64_t demand = nmol + 6 * nat + 9 * ntr + n * ntr + 10 * nz + 11 * np + 2 * np * np + 9 * n * np +
                                12 * n + n * n + std::max(np, 3 * nz) + 7;
    if (demand > nmem)
        allocerr(8 * demand, 4, "SCAN");

    ScanState s;
    read_state(n, d.zmat, s);
    const bool first_pass = s.counter == -1;
    bool more = false;
    if (d.zmat) {
        ZMatrix z;
        RdZMAT(nz, z);
        std::vector<std::string> syms(at(nz));
        atomsyms(nz, z.zsymb, syms);
        more = zmatrix_step(d, m, z, s.counter, energy, iprnt);
        if (more) {
            write_state(n, true, s);
            WrZMAT(z, true);
        }
    } else {
        const auto found = std::find(type_words.begin(), type_words.end(), d.name);
        if (found == type_words.end())
            fatalerr(1, "SCAN Module", "Unrecognizable Type of Primitive Internal to Scan", 0, 0);
        const int type = static_cast<int>(found - type_words.begin()) + 1;
        if (m.sym.ntrans > 1 && s.counter == -1) {
            ScanCoord c{type, {}, 1.0};
            for (int i = 0; i < 4; ++i)
                c.atoms[at(i)] = static_cast<std::int32_t>(d.atoms[at(i)]);
            if (!keeps_symmetry(m, {c}))
                breaks_symmetry();
        }
        const double factor = type == 1 ? unitcon().angs : unitcon().pi / 180.0;
        d.first *= factor;
        d.last *= factor;
        d.step *= factor;
        more = primitive_step(d, type, m, s, energy, iprnt, nmem);
        if (more) {
            write_state(n, false, s);
            std::copy(m.xc.begin(), m.xc.end(), xc_all.begin());
            std::int64_t nm = 1;
            while (nm < nat && bounds[at(nm)] < nat)
                ++nm;
            WrCoord(nat, all_names, xc_all, nm, bounds, charges, masses);
            if (s.counter == 0)
                setival("npscan", static_cast<std::int32_t>(s.prims.size()));
        }
    }
    const int iout = igetival("iout");
    if (!more) {
        std::error_code ignored;
        std::filesystem::remove(jobfile(".scan"), ignored);
        // A range that lies behind its start in the direction of the step
        // makes no point at all: say so, the loop ends without a result.
        if (first_pass)
            io::writef(iout, "(/,'**WARNING** Empty Potential Scan Range - the end lies behind the start',"
                             "' in the direction of the step: no point computed')");
    }
    const MemStat stat = memstat();
    io::write_line(iout, "");
    io::write_line(iout, " Potential Scan memory status:");
    io::writef(iout, "(' memory needed=',I9,' high water=',A,' total available memory=',A)",
               static_cast<long long>(demand), io::edit_count(stat.high_water, 9), io::edit_count(stat.length, 9));
    return !more;
}

} // namespace zam
