// The finite-field polarizability loop: state kept across the passes, the
// field schedule and its finite differences, and the restored control file.
#include "properties/polar/polnum.hpp"

#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/numhstep.hpp"
#include "geometry/geomcard.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/symfile.hpp"
#include "properties/polar/polsym.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
namespace fs = std::filesystem;

constexpr i64 max_ops = 120;
// The step counter of a loop whose field-free results are still to come:
// the SCF before the loop did not converge, so the first pass sets no field
// and the pass after it takes the field-free results from the loop body's
// SCF. What the loop puts back at its end is then a converged result.
constexpr i64 field_free_pending = -1;
constexpr double sym_threshold_out = 1.0e-6;

int open_control()
{
    const int unit = io::free_unit(40);
    const std::string path = jobfile(".control");
    if (!io::try_open_unit(unit, path, io::Status::Old))
        fatalerr(1, "POLNUM", "Unable to open " + path, 0, 0);
    return unit;
}

i64 read_int_key(std::string_view file, std::string_view key)
{
    const int unit = io::free_unit(40);
    const std::string path = jobfile(file);
    if (!io::try_open_unit(unit, path, io::Status::Old))
        fatalerr(1, "POLNUM", "Unable to open " + path, 0, 0);
    i64 ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, i64(key.size()), key, cntrl::integer, ival, rval, cval);
    io::close_unit(unit);
    return ival;
}

// An optional real key: found or not, its value.
bool read_real_key(int unit, std::string_view key, double& value)
{
    int flag = 1;
    io::rewind_unit(unit);
    fdcntrl(unit, i64(key.size()), key, flag);
    if (flag != 0)
        return false;
    io::rewind_unit(unit);
    i64 ival = 0;
    std::string cval;
    rdcntrl(unit, i64(key.size()), key, cntrl::real, ival, value, cval);
    return true;
}

// Everything that survives from one pass to the next.
struct LoopState {
    // Field-free results of the first pass.
    std::array<std::int32_t, 4> present{}; // $energy, $escf, $dipole, $<s2>
    double energy = 0.0, escf = 0.0, s2 = 0.0, multiplicity = 0.0;
    std::array<double, 3> dipole0{};
    // What the loop was started with: a checkpoint of another loop is refused.
    i64 ns = 0, natoms = 0, type = 0;
    double field = 0.0;
    std::vector<double> coordinates;
    // The schedule.
    i64 counter = 0;
    std::array<double, 3> applied{}, base{};
    std::vector<double> f0, g, d, alpha, dipd, pold;
    i64 nops = 1, ndeg = 0;
    std::vector<double> ops;
    std::vector<std::int32_t> equivalences;
    std::array<double, 9> rotation{};
    std::string group = "c1  ";

    void size(i64 ns_)
    {
        f0.assign(static_cast<std::size_t>(3 * ns_), 0.0);
        g.assign(static_cast<std::size_t>(36 * ns_), 0.0);
        d.assign(18, 0.0);
        alpha.assign(9, 0.0);
        dipd.assign(static_cast<std::size_t>(9 * ns_), 0.0);
        pold.assign(static_cast<std::size_t>(18 * ns_), 0.0);
        ops.assign(static_cast<std::size_t>(9 * max_ops), 0.0);
        equivalences.assign(static_cast<std::size_t>(max_ops * ns_), 0);
    }
};

constexpr std::string_view chk_holds = "finite-field polarizability loop";

// cards: what rdnump read off the deck.
JobFileIdentity chk_identity(const std::string& cards)
{
    return job_identity("POLNUM", std::string(chk_holds), cards);
}

// The checkpoint: a fixed sequence of little-endian 8-byte values (counts
// as reals, which hold them exactly), written under a temporary name and
// renamed over the old file, so that a run stopped while writing leaves the
// previous state.
constexpr double checkpoint_tag = 7020394.0;

void put(std::vector<double>& out, double v) { out.push_back(v); }
void put(std::vector<double>& out, std::span<const double> v) { out.insert(out.end(), v.begin(), v.end()); }

std::vector<double> pack(const LoopState& s)
{
    std::vector<double> out;
    put(out, checkpoint_tag);
    for (const std::int32_t p : s.present)
        put(out, p);
    put(out, s.energy);
    put(out, s.escf);
    put(out, s.s2);
    put(out, s.multiplicity);
    put(out, s.dipole0);
    put(out, double(s.ns));
    put(out, double(s.natoms));
    put(out, double(s.type));
    put(out, s.field);
    put(out, s.coordinates);
    put(out, double(s.counter));
    put(out, s.applied);
    put(out, s.base);
    put(out, s.f0);
    put(out, s.g);
    put(out, s.d);
    put(out, s.alpha);
    put(out, s.dipd);
    put(out, s.pold);
    put(out, double(s.nops));
    put(out, s.ops);
    for (const std::int32_t e : s.equivalences)
        put(out, e);
    put(out, double(s.ndeg));
    put(out, s.rotation);
    for (std::size_t k = 0; k < 4; ++k)
        put(out, double(static_cast<unsigned char>(s.group[k])));
    return out;
}

void write_checkpoint(const std::string& path, const LoopState& s, const std::string& cards)
{
    const std::vector<double> values = pack(s);
    const std::span<const std::byte> bytes = std::as_bytes(std::span(values));
    // The words as they are, unframed: one direct-access record the size of the file.
    JobFileWriter file("POLNUM", path, io::Form::Unformatted, io::Access::Direct, std::int64_t(bytes.size()));
    try {
        io::write_direct(file.unit(), 1, bytes);
    } catch (const io::IoError& error) {
        fatalerr(1, "POLNUM", "Unable to write checkpoint file " + path + ": " + error.what(), 0, 0);
    }
    file.commit(chk_identity(cards));
}

// Reads a checkpoint for a loop of ns symmetry atoms and natoms atoms;
// false when there is none or it has another shape (no loop of this
// molecule wrote it). One changed since it was written is fatal.
bool read_checkpoint(const std::string& path, i64 ns, i64 natoms, LoopState& s)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LoopState fresh;
    fresh.size(ns);
    fresh.coordinates.assign(static_cast<std::size_t>(3 * natoms), 0.0);
    const std::size_t expected = pack(fresh).size();
    if (bytes.size() != expected * sizeof(double))
        return false;
    std::vector<double> v(expected);
    std::memcpy(v.data(), bytes.data(), bytes.size());
    std::size_t at = 0;
    const auto next = [&]() { return v[at++]; };
    const auto fill = [&](std::span<double> out) {
        for (double& x : out)
            x = next();
    };
    if (next() != checkpoint_tag)
        return false;
    // The loop may go on in a later run: the values are trusted only as written.
    refuse_damaged_job_file("POLNUM", path, "delete it and run the loop again from its first field");
    s = fresh;
    for (std::int32_t& p : s.present)
        p = std::int32_t(next());
    s.energy = next();
    s.escf = next();
    s.s2 = next();
    s.multiplicity = next();
    fill(s.dipole0);
    s.ns = i64(next());
    s.natoms = i64(next());
    s.type = i64(next());
    s.field = next();
    fill(s.coordinates);
    s.counter = i64(next());
    fill(s.applied);
    fill(s.base);
    fill(s.f0);
    fill(s.g);
    fill(s.d);
    fill(s.alpha);
    fill(s.dipd);
    fill(s.pold);
    s.nops = i64(next());
    fill(s.ops);
    for (std::int32_t& e : s.equivalences)
        e = std::int32_t(next());
    s.ndeg = i64(next());
    fill(s.rotation);
    for (std::size_t k = 0; k < 4; ++k)
        s.group[k] = char(static_cast<unsigned char>(next()));
    return true;
}

// Options of one pass.
struct PassOptions {
    i64 ns = 0;
    i64 print_level = 2;
    double f = 0.005;
    bool shortcut = false;
    bool dipd = false;
    bool pold = false;
    int iout = 6;
    int icon = 6;
    // The loop keeps the frame of its first pass. A run that resumes it may
    // have oriented the molecule otherwise (its geometry card asks for
    // another symmetry threshold or orientation);
    // `frame` turns the loop's frame into this run's, column by column.
    bool turned = false;
    std::array<double, 9> frame{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

std::array<double, 3> turn(const std::array<double, 9>& q, std::span<const double, 3> v, bool back = false)
{
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[std::size_t(i)] += (back ? q[std::size_t(i * 3 + j)] : q[std::size_t(i + 3 * j)]) * v[std::size_t(j)];
    return out;
}

// Atom by atom: x, y, z of each atom in turn.
void turn_atoms(const std::array<double, 9>& q, std::span<double> v, bool back = false)
{
    for (std::size_t at = 0; at + 3 <= v.size(); at += 3) {
        const std::array<double, 3> t = turn(q, std::span<const double, 3>(v.subspan(at, 3)), back);
        std::copy(t.begin(), t.end(), v.begin() + std::ptrdiff_t(at));
    }
}

// The orientation matrices of the symmetry file take the geometry input to
// the run's frame; two of them give the turn from one run's frame to the
// other's. Equal matrices give the identity exactly.
std::array<double, 9> frame_between(const std::array<double, 9>& from, const std::array<double, 9>& to)
{
    if (from == to)
        return {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::array<double, 9> q{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                q[std::size_t(i + 3 * j)] += to[std::size_t(i + 3 * k)] * from[std::size_t(j + 3 * k)];
    return q;
}

constexpr std::array<std::array<int, 3>, 12> slot_field{{{1, 0, 0},
                                                         {-1, 0, 0},
                                                         {0, 1, 0},
                                                         {0, -1, 0},
                                                         {0, 0, 1},
                                                         {0, 0, -1},
                                                         {1, 1, 0},
                                                         {-1, -1, 0},
                                                         {1, 0, 1},
                                                         {-1, 0, -1},
                                                         {0, 1, 1},
                                                         {0, -1, -1}}};

void set_slot(LoopState& s, const PassOptions& o, int slot)
{
    const auto& dir = slot_field[std::size_t(slot - 1)];
    std::array<double, 3> e{};
    for (int c = 0; c < 3; ++c)
        e[std::size_t(c)] = s.base[std::size_t(c)] + o.f * dir[std::size_t(c)];
    s.applied = e;
    setfield(o.turned ? turn(o.frame, e) : e);
    static constexpr std::array<char, 3> axis{'X', 'Y', 'Z'};
    for (int c = 0; c < 3; ++c)
        if (dir[std::size_t(c)] != 0 && o.print_level > 1)
            io::write_line(o.iout, std::string(" Setting External Field in the ") +
                                       (dir[std::size_t(c)] > 0 ? '+' : '-') + axis[std::size_t(c)] + " Direction");
    ++s.counter;
}

void numpalp(LoopState& s, const PassOptions& o)
{
    const auto D = [&](int slot, int c) { return s.d[std::size_t(3 * (slot - 1) + c)]; };
    const double f = o.f;
    double* a = s.alpha.data();
    a[0] = (D(1, 0) - D(2, 0)) / (2 * f);
    a[4] = (D(3, 1) - D(4, 1)) / (2 * f);
    a[8] = (D(5, 2) - D(6, 2)) / (2 * f);
    a[1] = a[3] = (D(1, 1) - D(2, 1) + D(3, 0) - D(4, 0)) / (4 * f);
    a[2] = a[6] = (D(1, 2) - D(2, 2) + D(5, 0) - D(6, 0)) / (4 * f);
    a[5] = a[7] = (D(5, 1) - D(6, 1) + D(3, 2) - D(4, 2)) / (4 * f);
    if (!o.dipd)
        return;
    const i64 n = 3 * o.ns;
    const auto G = [&](int slot, i64 k) { return s.g[std::size_t(n * (slot - 1) + k)]; };
    // G holds the energy gradients (<job>.grad holds the forces, negated on
    // reading), whose field derivative is minus the dipole's nuclear
    // derivative: (G+ - G-)/(-2F) is dmu/dX.
    for (i64 k = 0; k < n; ++k) {
        s.dipd[std::size_t(k)] = (G(1, k) - G(2, k)) / (-2 * f);
        s.dipd[std::size_t(n + k)] = (G(3, k) - G(4, k)) / (-2 * f);
        s.dipd[std::size_t(2 * n + k)] = (G(5, k) - G(6, k)) / (-2 * f);
    }
}

void final_differences(LoopState& s, const PassOptions& o)
{
    const i64 n = 3 * o.ns;
    const double f2 = o.f * o.f;
    const auto G = [&](int slot, i64 k) { return s.g[std::size_t(n * (slot - 1) + k)]; };
    for (i64 k = 0; k < n; ++k) {
        const double f0 = s.f0[std::size_t(k)];
        const double g1 = G(1, k), g2 = G(2, k), g3 = G(3, k), g4 = G(4, k), g5 = G(5, k), g6 = G(6, k);
        // dalpha/dX is minus the second field derivative of the gradient.
        s.pold[std::size_t(k)] = (g1 + g2 - 2 * f0) / -f2;
        s.pold[std::size_t(2 * n + k)] = (g3 + g4 - 2 * f0) / -f2;
        s.pold[std::size_t(5 * n + k)] = (g5 + g6 - 2 * f0) / -f2;
        s.pold[std::size_t(n + k)] = (2 * f0 + G(7, k) + G(8, k) - g1 - g2 - g3 - g4) / (-2 * f2);
        s.pold[std::size_t(3 * n + k)] = (2 * f0 + G(9, k) + G(10, k) - g1 - g2 - g5 - g6) / (-2 * f2);
        s.pold[std::size_t(4 * n + k)] = (2 * f0 + G(11, k) + G(12, k) - g3 - g4 - g5 - g6) / (-2 * f2);
    }
}

void prdipd(int unit, i64 ns, const std::vector<std::string>& names, std::span<const double> d)
{
    const i64 n = 3 * ns;
    io::write_line(unit, "");
    io::write_line(unit, " <== DIPOLE MOMENT DERIVATIVES  (atomic units) ==>");
    io::write_line(unit, "");
    io::write_line(unit, std::string(20, ' ') + "X" + std::string(10, ' ') + "Y" + std::string(10, ' ') + "Z");
    static constexpr std::array<const char*, 3> axis{"X", "Y", "Z"};
    for (i64 a = 0; a < ns; ++a)
        for (int c = 0; c < 3; ++c) {
            const i64 k = 3 * a + c;
            std::string head = c == 0 ? io::fstr("(I4,1X,A4,1X)", a + 1, names[std::size_t(a)].substr(0, 4))
                                      : std::string(10, ' ');
            io::write_line(unit, head + io::fstr("(A2,1X,3(F10.5,1X))", std::string(axis[std::size_t(c)]),
                                                 d[std::size_t(k)], d[std::size_t(n + k)], d[std::size_t(2 * n + k)]));
        }
}

void prpold(int unit, i64 ns, const std::vector<std::string>& names, std::span<const double> p)
{
    const i64 n = 3 * ns;
    io::write_line(unit, "");
    io::write_line(unit, " <== POLARIZABILITY DERIVATIVES  (atomic units) ==>");
    io::write_line(unit, "");
    io::write_line(unit, std::string(19, ' ') + "XX" + std::string(9, ' ') + "XY" + std::string(9, ' ') + "YY" +
                             std::string(9, ' ') + "XZ" + std::string(9, ' ') + "YZ" + std::string(9, ' ') + "ZZ");
    static constexpr std::array<const char*, 3> axis{"X", "Y", "Z"};
    for (i64 a = 0; a < ns; ++a)
        for (int c = 0; c < 3; ++c) {
            const i64 k = 3 * a + c;
            std::string head = c == 0 ? io::fstr("(I4,1X,A4,1X)", a + 1, names[std::size_t(a)].substr(0, 4))
                                      : std::string(10, ' ');
            std::string line = head + io::fstr("(A2,1X)", std::string(axis[std::size_t(c)]));
            for (int m = 0; m < 6; ++m)
                line += io::fstr("(F10.4,1X)", p[std::size_t(m * n + k)]);
            io::write_line(unit, line);
        }
}

void print_results(const LoopState& s, const PassOptions& o, const std::vector<std::string>& names)
{
    io::write_line(o.iout, " Finite-difference calculations completed");
    io::write_line(o.icon, "");
    io::write_line(o.icon, " Polarizabilities calculated by finite-difference" +
                               io::fstr("('   field strength: ',F9.6,' au')", o.f));
    for (const int unit : {o.iout, o.icon}) {
        io::write_line(unit, "");
        io::write_line(unit, " <== POLARIZABILITY TENSOR  (atomic units) ==>");
    }
    const double* a = s.alpha.data();
    for (const int unit : {o.iout, o.icon}) {
        io::write_line(unit, "");
        io::write_line(unit, "      XX          XY          YY          XZ          YZ          ZZ");
        io::write_line(unit, io::fstr("(6F12.6)", a[0], a[1], a[4], a[2], a[5], a[8]));
    }
    if (o.dipd)
        for (const int unit : {o.iout, o.icon})
            prdipd(unit, o.ns, names, s.dipd);
    if (o.pold)
        for (const int unit : {o.iout, o.icon})
            prpold(unit, o.ns, names, s.pold);
}

// Averages the results over the operations of the first pass that leave
// the base field alone.
void symmetrize(LoopState& s, const PassOptions& o)
{
    if (s.nops <= 1 || o.ns <= 2)
        return;
    std::vector<std::int32_t> sub_eq(s.equivalences.size());
    std::vector<double> sub_ops(s.ops.size());
    const i64 nsub = field_subgroup(o.ns, s.nops, s.equivalences, s.ops, s.base, sub_eq, sub_ops);
    std::array<double, 9> acc{}, scratch{};
    const std::int32_t n = std::int32_t(nsub);
    polsym(n, sub_ops, acc, scratch, sym_threshold_out, std::span<double, 9>(s.alpha.data(), 9));
    if (o.dipd)
        dipdsym(o.ns, nsub, sub_eq, sub_ops, sym_threshold_out, s.dipd);
    if (o.pold)
        poldsym(o.ns, nsub, sub_eq, sub_ops, sym_threshold_out, s.pold);
}

// The finished tensor and derivatives in the frame of this run's job files.
void results_to_run_frame(LoopState& s, const PassOptions& o)
{
    const auto& q = o.frame;
    const auto Q = [&](int i, int j) { return q[std::size_t(i + 3 * j)]; };
    const auto sandwich = [&](const std::array<double, 9>& t) {
        std::array<double, 9> out{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        out[std::size_t(i + 3 * j)] += Q(i, k) * t[std::size_t(k + 3 * l)] * Q(j, l);
        return out;
    };
    std::array<double, 9> a{};
    std::copy_n(s.alpha.begin(), 9, a.begin());
    a = sandwich(a);
    std::copy(a.begin(), a.end(), s.alpha.begin());
    const i64 n = 3 * o.ns;
    const auto row = [&](std::vector<double>& m, i64 columns) {
        for (i64 c = 0; c < columns; ++c)
            turn_atoms(q, std::span<double>(m).subspan(std::size_t(c * n), std::size_t(n)));
    };
    // Dipole derivatives: the field index of the columns turns as a vector.
    row(s.dipd, 3);
    for (i64 k = 0; k < n; ++k) {
        const std::array<double, 3> v{s.dipd[std::size_t(k)], s.dipd[std::size_t(n + k)], s.dipd[std::size_t(2 * n + k)]};
        const std::array<double, 3> t = turn(q, v);
        for (int c = 0; c < 3; ++c)
            s.dipd[std::size_t(c * n + k)] = t[std::size_t(c)];
    }
    // Polarizability derivatives: columns XX XY YY XZ YZ ZZ of a symmetric tensor.
    row(s.pold, 6);
    static constexpr std::array<std::array<int, 2>, 6> pair{{{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}};
    for (i64 k = 0; k < n; ++k) {
        std::array<double, 9> t{};
        for (std::size_t m = 0; m < 6; ++m) {
            const double v = s.pold[std::size_t(i64(m) * n + k)];
            t[std::size_t(pair[m][0] + 3 * pair[m][1])] = t[std::size_t(pair[m][1] + 3 * pair[m][0])] = v;
        }
        t = sandwich(t);
        for (std::size_t m = 0; m < 6; ++m)
            s.pold[std::size_t(i64(m) * n + k)] = t[std::size_t(pair[m][0] + 3 * pair[m][1])];
    }
}

// One step of the schedule; true when finished.
bool numpfd(LoopState& s, const PassOptions& o, std::span<double, 3> dipole, std::span<double> forces,
            const std::vector<std::string>& names)
{
    const i64 n = 3 * o.ns;
    std::vector<double> scratch(static_cast<std::size_t>(std::max<i64>(n, 1)));
    bool finished = false;
    while (true) {
        const i64 c = s.counter;
        if (c > 12) {
            final_differences(s, o);
            finished = true;
            break;
        }
        if (c == 0) {
            s.base = getfield();
            if (o.pold)
                std::copy_n(forces.begin(), n, s.f0.begin());
            set_slot(s, o, 1);
            break;
        }
        if (c <= 6) {
            std::copy(dipole.begin(), dipole.end(), s.d.begin() + 3 * (c - 1));
            if (o.dipd)
                std::copy_n(forces.begin(), n, s.g.begin() + n * (c - 1));
        } else {
            std::copy_n(forces.begin(), n, s.g.begin() + n * (c - 1));
        }
        if (c == 6) {
            numpalp(s, o);
            if (!o.pold) {
                finished = true;
                break;
            }
        }
        if (c == 12) {
            ++s.counter;
            continue;
        }
        // Odd states follow a positive field: its negative may come by symmetry.
        if (c % 2 == 1 && o.shortcut) {
            const std::int32_t direction = std::int32_t(c <= 6 ? (c + 1) / 2 : 3 + (c - 5) / 2);
            const i64 before = s.counter;
            numpneg(o.ns, s.nops, direction, s.equivalences, s.ops, o.dipd || o.pold, s.base, scratch, dipole,
                    forces, s.counter);
            if (s.counter != before) {
                if (o.print_level > 1)
                    io::write_line(o.iout, " ** -Ve Field Equivalent by Symmetry - Skipping **");
                continue;
            }
        }
        set_slot(s, o, int(c + 1));
        break;
    }
    if (finished) {
        symmetrize(s, o);
        if (o.turned)
            results_to_run_frame(s, o);
        if (o.print_level > 1)
            print_results(s, o, names);
    }
    return finished;
}

[[noreturn]] void refuse_checkpoint(const std::string& path, std::string_view what)
{
    fatalerr(1, "POLNUM",
             "Checkpoint file " + path + " belongs to another polarizability loop (" + std::string(what) +
                 " differs) - delete it",
             0, 0);
}

// What the loop is now, to hold a checkpoint against.
struct LoopNow {
    i64 ns = 0, natoms = 0, type = 0;
    double f = 0.0;
    std::array<double, 9> rotation{};
    std::vector<double> coordinates;
};

// Reads the checkpoint into kept and the frame between its loop and this
// run's into o; what differs from the loop now ("geometry", "field
// strength", ...), empty when nothing does. base_field: the first pass of a
// run, whose field in effect is the base field of the geometry card (later
// passes run with the step's own).
std::string kept_loop_mismatch(const std::string& chk, const LoopNow& now, bool base_field, LoopState& kept,
                               PassOptions& o)
{
    if (!read_checkpoint(chk, now.ns, now.natoms, kept))
        return "layout";
    if (kept.ns != now.ns || kept.natoms != now.natoms)
        return "atom count";
    if (kept.type != now.type)
        return "type";
    if (kept.field != now.f)
        return "field strength";
    o.frame = frame_between(kept.rotation, now.rotation);
    o.turned = o.frame != PassOptions{}.frame;
    std::vector<double> kept_here = kept.coordinates;
    if (o.turned)
        turn_atoms(o.frame, kept_here);
    // Coordinates of the job file and a turn through the printed
    // orientation matrices agree to far below the tolerance.
    if (!same_positions(kept_here, now.coordinates))
        return "geometry";
    const std::array<double, 3> field = getfield();
    const std::array<double, 3> base_here = o.turned ? turn(o.frame, kept.base) : kept.base;
    for (std::size_t c = 0; c < 3; ++c)
        if (base_field && !(std::abs(field[c] - base_here[c]) <= 1.0e-12))
            return "base field";
    return std::string();
}

} // namespace

std::array<double, 3> getfield()
{
    if (igetival("field") != 1)
        return {0.0, 0.0, 0.0};
    return {rgetrval("fieldX"), rgetrval("fieldY"), rgetrval("fieldZ")};
}

// A user's field gradient stays on: only the field switch and the field
// components are the loop's.
void setfield(std::span<const double, 3> e)
{
    const int unit = open_control();
    WrFIELD(unit, e);
    io::close_unit(unit);
    setival("field", 1);
    setrval("fieldX", e[0]);
    setrval("fieldY", e[1]);
    setrval("fieldZ", e[2]);
    ExtFld& area = extfld();
    area.field_switch = 1.1;
    area.field = {e[0], e[1], e[2]};
}

std::string rdnump(int unit)
{
    static constexpr std::array<std::string_view, 5> words{"nump", "fiel", "dipd", "pold", "prin"};
    static constexpr std::array<int, 5> types{0, 11, 0, 0, 1};
    std::array<std::int64_t, 15> ival{};
    std::array<double, 15> rval{};
    std::array<std::string, 5> cval{};
    std::array<int, 5> found{};
    setival("isumscf", 1);
    // Read before the card: the card itself (its field and derivatives) is
    // one of the loop's cards.
    std::string cards = loop_cards(unit, true) + cards_before_loop(unit, true);
    readop1(unit, 5, words, types, ival, rval, cval, found);
    const double f = found[1] == 1 ? rval[3] : 0.005;
    // Central differences of the energy derivatives need a field small
    // enough for the dropped third-order terms and large enough for the
    // differences to stand out of the SCF's convergence: 1e-300 gives NaN,
    // 10 a field that ionises the molecule.
    constexpr std::string_view range = "the finite field must lie in 1e-05 to 0.05 au";
    if (!cval[1].empty())
        option_out_of_range("POLNUM", "nump", "fiel", cval[1], range);
    if (!(f >= 1.0e-5 && f <= 0.05))
        option_out_of_range("POLNUM", "nump", "fiel", f, range);
    setrval(loop_scf_digits_name, loop_scf_digits(f, dipole_scf_response));
    const i64 type = found[3] == 1 ? 2 : (found[2] == 1 ? 1 : 0);
    const i64 print_level = found[4] == 1 ? ival[12] : 2;
    const int cu = open_control();
    wrcntrl(cu, 6, "$print", cntrl::integer, print_level, 0.0, {});
    WrPOL(cu, f, type);
    io::close_unit(cu);
    return cards;
}

bool POLNUM(std::int64_t navail, const std::string& cards, bool first_pass_of_run)
{
    const i64 natoms = read_int_key(".control", "$natoms");
    const i64 nmol = read_int_key(".control", "$nmol");
    const i64 ns = read_int_key(".sym", "$natoms");
    const i64 ntrans = read_int_key(".sym", "$ntrans");
    const i64 need = 5 * natoms + 193 * ns + nmol + 1113;
    if (navail < need)
        allocerr(8 * need, 6, "POLNUM");
    if (ntrans > max_ops || ns < 1 || natoms < 1)
        fatalerr(1, "POLNUM", "Symmetry file out of range: atoms, operations", ns, ntrans);

    PassOptions o;
    o.ns = ns;
    o.iout = igetival("iout");
    o.icon = igetival("icon");
    const std::string chk = jobfile(".polchk");

    LoopState s;
    s.size(ns);
    {
        i64 file_atoms = ns;
        i64 nuniq = 0;
        std::vector<std::int64_t> unique(static_cast<std::size_t>(ns)), eq(static_cast<std::size_t>(max_ops * ns));
        RdSYM(ntrans >= 2, file_atoms, s.rotation, s.group, s.nops, s.ndeg, nuniq, unique, s.ops, eq);
        for (std::size_t k = 0; k < eq.size(); ++k)
            s.equivalences[k] = std::int32_t(eq[k]);
        if (s.nops < 2) {
            s.nops = 1;
            std::fill(s.ops.begin(), s.ops.end(), 0.0);
            s.ops[0] = s.ops[4] = s.ops[8] = 1.0;
            for (i64 a = 0; a < ns; ++a)
                s.equivalences[std::size_t(a)] = std::int32_t(a + 1);
        }
    }

    LoopNow now;
    now.ns = ns;
    now.natoms = natoms;
    now.rotation = s.rotation;
    std::vector<std::string> names(static_cast<std::size_t>(natoms));
    now.coordinates.assign(static_cast<std::size_t>(3 * natoms), 0.0);
    {
        const int cu = io::free_unit(40);
        if (!io::try_open_unit(cu, jobfile(".coord"), io::Status::Old))
            fatalerr(1, "POLNUM", "Unable to open " + jobfile(".coord"), 0, 0);
        std::vector<std::int64_t> boundaries(static_cast<std::size_t>(nmol + 1));
        RdCoord(cu, natoms, names, now.coordinates, nmol, boundaries);
        io::close_unit(cu);
    }
    {
        const int cu = open_control();
        RdPOL(cu, now.f, now.type);
        io::close_unit(cu);
    }

    // The first pass of a run decides, once and before anything else is
    // said of it, whether the checkpoint an earlier run left is this loop's:
    // one damaged is refused; one its identity does not vouch for, made by
    // other cards or for another basis, or holding another loop (its
    // options, geometry or base field) is set aside and the loop starts
    // afresh.
    constexpr std::string_view afresh = "the finite-field loop starts afresh";
    if (first_pass_of_run && fs::exists(chk)) {
        refuse_damaged_job_file("POLNUM", chk, "delete it and run the loop again from its first field");
        if (unvouched_job_file("POLNUM", chk, ReuseKind::field_loop, afresh) == Unvouched::vouched) {
            const ReuseVerdict verdict =
                reuse_verdict(ReuseKind::field_loop, file_record(chk), ReuseRecord{.id = chk_identity(cards)});
            std::string why = verdict.action == ReuseAction::take ? std::string() : verdict.reason;
            if (why.empty()) {
                LoopState kept;
                PassOptions frame;
                if (const std::string what = kept_loop_mismatch(chk, now, true, kept, frame); !what.empty())
                    why = "it belongs to another polarizability loop (" + what + " differs)";
            }
            if (why.empty()) {
                io::write_line(o.iout, " Polarizability checkpoint " + chk +
                                           " continued: it belongs to this loop (molecule, basis, cards)");
            } else {
                set_aside("POLNUM", chk, why, afresh);
            }
        }
    }

    // Field-free results and the options of the pass.
    const bool first_pass = !fs::exists(chk);
    std::array<double, 3> dipole{};
    std::string dipole_source, wavefunc;
    double sym_threshold = 0.0, f = 0.005;
    i64 type = 0;
    const auto take_field_free = [](int unit, LoopState& state) {
        state.present[0] = read_real_key(unit, "$energy", state.energy) ? -1 : 0;
        state.present[1] = read_real_key(unit, "$escf", state.escf) ? -1 : 0;
        io::rewind_unit(unit);
        bool found = false;
        RdDIPOLE(unit, state.dipole0, found);
        state.present[2] = found ? -1 : 0;
        io::rewind_unit(unit);
        RdS2(unit, state.s2, state.multiplicity, found);
        state.present[3] = found ? -1 : 0;
    };
    int unit = open_control();
    bool field_free_unconverged = false;
    if (first_pass) {
        take_field_free(unit, s);
        io::rewind_unit(unit);
        int flag = 1;
        fdcntrl(unit, 8, "$scfconv", flag);
        if (flag == 0) {
            io::rewind_unit(unit);
            i64 converged = 1;
            double rval = 0.0;
            std::string cval;
            rdcntrl(unit, 8, "$scfconv", cntrl::integer, converged, rval, cval);
            field_free_unconverged = converged == 0;
        }
    }
    // Field-free results no SCF of this run wrote are an earlier run's: the
    // loop computes its own instead of putting them back at its end.
    const bool field_free_of_this_run = energy_written_this_run();
    if (first_pass && !field_free_of_this_run)
        field_free_unconverged = true;
    {
        io::rewind_unit(unit);
        i64 ival = 0;
        double rval = 0.0;
        std::string cval;
        rdcntrl(unit, 6, "$print", cntrl::integer, o.print_level, rval, cval);
        io::rewind_unit(unit);
        rdcntrl(unit, 14, "$sym_threshold", cntrl::real, ival, sym_threshold, cval);
        io::rewind_unit(unit);
        RdPOL(unit, f, type);
        io::rewind_unit(unit);
        bool found = false;
        RdDIPOLE(unit, dipole, found, dipole_source);
        // A force field leaves no $wavefunc.
        if (const std::optional<std::string> line = find_key_line(unit, "$wavefunc")) {
            wavefunc = line->substr(std::string_view("$wavefunc").size());
            wavefunc.erase(0, wavefunc.find_first_not_of(' '));
        }
    }
    io::close_unit(unit);
    // An MP2 energy card alone leaves the SCF's dipole: differenced, it would
    // pass the SCF polarizability off as the MP2 one. The MP2 gradient puts
    // the MP2 dipole in place. (The first pass of the loop, and the first
    // pass of a run that continues it, read the cards before the loop, not
    // its body: the latter takes no dipole, it sets its step's field again.)
    if (!first_pass && !first_pass_of_run && wavefunc.starts_with("RMP2") &&
        dipole_source.find("MP2") == std::string::npos)
        fatalerr_remedy(1, "POLNUM", "The MP2 energy of the nump loop has no dipole of its own", 0, 0,
                        "Put forc after mp2 in the loop: the MP2 gradient gives the relaxed MP2 dipole");
    o.f = f;
    o.dipd = type >= 1;
    o.pold = type == 2;
    o.shortcut = sym_threshold > 0.0;

    const std::vector<double>& xyz = now.coordinates;

    if (o.print_level >= 1) {
        io::write_line(o.iout, "");
        io::write_line(o.iout, " CALCULATING POLARIZABILITY BY CENTRAL DIFFERENCE ON DIPOLE MOMENT IN FIELD");
        io::write_line(o.iout, "");
        io::write_line(o.iout, io::fstr("(' Field strength: ',F10.6,' au')", f));
    }

    bool resumed = false;
    if (first_pass) {
        if (o.print_level >= 1) {
            io::write_line(o.iout, "");
            io::write_line(o.iout, " Dipole moment derivatives calculated by finite-difference on gradient");
            if (o.pold)
                io::write_line(o.iout,
                               " Polarizability derivatives calculated by double finite-difference on gradient");
        }
        s.ns = ns;
        s.natoms = natoms;
        s.type = type;
        s.field = f;
        s.coordinates = xyz;
        s.counter = 0;
        if (field_free_unconverged) {
            if (o.print_level >= 1)
                io::write_line(o.iout, field_free_of_this_run
                                           ? " The SCF before the nump card did not converge - the loop computes "
                                             "the field-free molecule first"
                                           : " No energy of this run before the nump card - the loop computes the "
                                             "field-free molecule first");
            s.counter = field_free_pending;
            s.base = getfield();
            write_checkpoint(chk, s, cards);
            return false;
        }
    } else {
        // The first pass of the run made sure of the checkpoint: a later one
        // finding it otherwise finds what no pass of this loop wrote.
        LoopState kept;
        if (const std::string what = kept_loop_mismatch(chk, now, first_pass_of_run, kept, o); !what.empty())
            refuse_checkpoint(chk, what);
        s = kept;
        resumed = first_pass_of_run;
    }

    // The SCF of every field step after the first starts with the final
    // integral threshold; so does the step a resumed run sets again, unless
    // it is the first, which ran without.
    if (!first_pass && !(resumed && s.counter == 1)) {
        int semi = 0, threshold = 0;
        tstchval("semi", semi);
        tstrval("ithr", threshold);
        if (semi != 1 && threshold == 1)
            setrval("ith1", rgetrval("ithr"));
    }

    if (s.counter == field_free_pending) {
        // A resumed run computes the field-free molecule again.
        if (resumed)
            return false;
        unit = open_control();
        take_field_free(unit, s);
        io::close_unit(unit);
        s.counter = 0;
    }

    std::vector<double> forces(static_cast<std::size_t>(3 * ns), 0.0);
    if (resumed) {
        // This process did not run the SCF of the step the checkpoint was
        // waiting for: set that field again and take its results next pass.
        const i64 slot = s.counter;
        s.counter = slot - 1;
        set_slot(s, o, int(slot));
        write_checkpoint(chk, s, cards);
        return false;
    }
    // <job>.grad holds the forces; the differences below work on gradients.
    if (o.pold || (o.dipd && s.counter >= 1)) {
        RdGRAD(ns, forces, "save");
        for (double& x : forces)
            x = -x;
    }
    if (o.turned) {
        dipole = turn(o.frame, dipole, true);
        turn_atoms(o.frame, forces, true);
    }

    const bool finished = numpfd(s, o, dipole, forces, names);
    if (!finished) {
        write_checkpoint(chk, s, cards);
        return false;
    }

    setrval(loop_scf_digits_name, 0.0);
    remove_job_file(chk);
    WrDERIV(3 * ns, s.dipd, s.pold, o.dipd, o.pold, dipole_source);
    unit = open_control();
    wrcntrl(unit, 9, "$noorient", cntrl::remove, 0, 0.0, {});
    // The base field of the geometry input stays on for the cards after the
    // loop; without one the field is switched off.
    const bool base_on = s.base != std::array<double, 3>{0.0, 0.0, 0.0};
    if (o.turned)
        s.base = turn(o.frame, s.base);
    ExtFld& area = extfld();
    if (base_on) {
        WrFIELD(unit, s.base);
        setival("field", 1);
        setrval("fieldX", s.base[0]);
        setrval("fieldY", s.base[1]);
        setrval("fieldZ", s.base[2]);
        area.field_switch = 1.1;
        area.field = s.base;
    } else {
        wrcntrl(unit, 6, "$field", cntrl::remove, 0, 0.0, {});
        setival("field", 0);
        area.field_switch = 0.0;
        area.field = {0.0, 0.0, 0.0};
    }
    const auto restore_real = [&](std::string_view key, bool present, double value) {
        wrcntrl(unit, i64(key.size()), key, present ? cntrl::real : cntrl::remove, 0, value, {});
    };
    restore_real("$energy", s.present[0] != 0, s.energy);
    restore_real("$escf", s.present[1] != 0, s.escf);
    if (s.present[2] != 0)
        WrDIPOLE(unit, s.dipole0, dipole_source);
    else
        wrcntrl(unit, 7, "$dipole", cntrl::remove, 0, 0.0, {});
    if (s.present[3] != 0)
        WrS2(unit, s.s2, s.multiplicity);
    else
        wrcntrl(unit, 5, "$<s2>", cntrl::remove, 0, 0.0, {});
    io::close_unit(unit);
    if (o.print_level >= 2) {
        io::write_line(o.iout, "");
        io::write_line(o.iout, "");
        io::write_line(o.iout, " ***********************************************");
        io::write_line(o.iout, " **  APPARENTLY SUCCESSFUL POLAR CALCULATION  **");
        io::write_line(o.iout, " ***********************************************");
        io::write_line(o.iout, "");
        io::write_line(o.iout, "");
    }
    return true;
}

} // namespace zam
