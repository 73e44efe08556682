// Spherical transformation of two-electron integral blocks: sphtran4, its
// scratch size and the d, f, g and h kernels of the four positions.
//
// Every kernel is the same operation on a three-index view V(I, ncart, O)
// of the block -> W(I, nsph, O), I contiguous values per component and O
// repeats; the positions differ only in I and O. Each shell's table is a
// compile-time list of slots, each one expression of at most three
// components with its constants inlined (no lookup at run time, zero
// entries cost nothing), from which both loop forms below are generated.
#include "integrals/blocks/sphblock.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace zam {

namespace {

using i64 = std::int64_t;

// Stored factors of the two-electron transformation. The d factor is the
// same double as in the one-electron transformation: a copy that had two
// digits transposed (0.2886751345905) made d integrals wrong by 1.5e-11.
constexpr double d_slot1 = 0.2886751345948129;  // 1/(2 sqrt 3)
constexpr double f_slot7 = 6.32455532033676;    // sqrt 40
constexpr double g_plane = 1.15470053837925;    // 2/sqrt 3
constexpr double g_mixed = 3.2659863237109;     // sqrt(32/3)
constexpr double h_plane = 0.730296743340221;   // sqrt(8/15)
constexpr double h_axis = 2.3094010767585;      // 4/sqrt 3
constexpr double h_xyz_diff = 9.23760430703401; // 16/sqrt 3
constexpr double h_xyz_sum = 5.333333333333333; // 16/3

// One spherical slot: f ((ka v[a] + kb v[b]) + kc v[c]), summed in this
// order; a zero kb or kc drops its term. Unit coefficients fold away at
// compile time, and multiplying by 1 or -1 is exact, so the folded form
// rounds exactly as the written one.
struct Slot {
    int a;
    int b;
    int c;
    double f;
    double ka;
    double kb;
    double kc;
};

constexpr Slot copy_of(int a) { return {a, 0, 0, 1.0, 1.0, 0.0, 0.0}; }

// The slot from the values of its components a, b and c.
template <Slot S>
inline double slot_of(double va, double vb, double vc)
{
    double sum = S.ka * va;
    if constexpr (S.kb != 0.0)
        sum = sum + S.kb * vb;
    if constexpr (S.kc != 0.0)
        sum = sum + S.kc * vc;
    return S.f * sum;
}

// v points at component 0; components lie `step` values apart.
template <Slot S>
inline double slot_value(const double* v, i64 step)
{
    return slot_of<S>(v[S.a * step], v[S.b * step], v[S.c * step]);
}

namespace d {
enum : int { xx, yy, zz, xy, xz, yz };
constexpr int ncart = 6;
constexpr std::array<Slot, 5> table{{
    {zz, xx, yy, d_slot1, 2.0, -1.0, -1.0},
    {xx, yy, 0, 0.5, 1.0, -1.0, 0.0},
    copy_of(xy),
    copy_of(xz),
    copy_of(yz),
}};
} // namespace d

namespace f {
enum : int { xxx, xxy, xxz, xyy, xyz, xzz, yyy, yyz, yzz, zzz };
constexpr int ncart = 10;
constexpr std::array<Slot, 7> table{{
    {xxy, yyy, yzz, 1.0, 4.0, -1.0, -1.0},
    {xxz, yyz, zzz, 1.0, 4.0, -1.0, -1.0},
    {xyy, xxx, xzz, 1.0, 4.0, -1.0, -1.0},
    {yyz, xxz, zzz, 1.0, 4.0, -1.0, -1.0},
    {xzz, xxx, xyy, 1.0, 4.0, -1.0, -1.0},
    {yzz, xxy, yyy, 1.0, 4.0, -1.0, -1.0},
    {xyz, 0, 0, f_slot7, 1.0, 0.0, 0.0},
}};
} // namespace f

namespace g {
enum : int { xxxx, xxxy, xxxz, xxyy, xxyz, xxzz, xyyy, xyyz, xyzz, xzzz, yyyy, yyyz, yyzz, yzzz, zzzz };
constexpr int ncart = 15;
constexpr std::array<Slot, 9> table{{
    {xxxx, yyyy, xxyy, g_plane, 1.0, 1.0, -6.0},
    {xxxx, zzzz, xxzz, g_plane, 1.0, 1.0, -6.0},
    {yyyy, zzzz, yyzz, g_plane, 1.0, 1.0, -6.0},
    {xxxy, xyzz, 0, g_mixed, 1.0, -3.0, 0.0},
    {xyyy, xyzz, 0, g_mixed, 1.0, -3.0, 0.0},
    {xxxz, xyyz, 0, g_mixed, 1.0, -3.0, 0.0},
    {xzzz, xyyz, 0, g_mixed, 1.0, -3.0, 0.0},
    {yyyz, xxyz, 0, g_mixed, 1.0, -3.0, 0.0},
    {yzzz, xxyz, 0, g_mixed, 1.0, -3.0, 0.0},
}};
} // namespace g

namespace h {
enum : int {
    xxxxx, xxxxy, xxxxz, xxxyy, xxxyz, xxxzz, xxyyy, xxyyz, xxyzz, xxzzz, xyyyy,
    xyyyz, xyyzz, xyzzz, xzzzz, yyyyy, yyyyz, yyyzz, yyzzz, yzzzz, zzzzz
};
constexpr int ncart = 21;
constexpr std::array<Slot, 11> table{{
    {xxxxx, xxxyy, xyyyy, h_plane, 1.0, -10.0, 5.0},
    {xxxxx, xxxzz, xzzzz, h_plane, 1.0, -10.0, 5.0},
    {yyyyy, xxyyy, xxxxy, h_plane, 1.0, -10.0, 5.0},
    {yyyyy, yyyzz, yzzzz, h_plane, 1.0, -10.0, 5.0},
    {zzzzz, xxzzz, xxxxz, h_plane, 1.0, -10.0, 5.0},
    {zzzzz, yyzzz, yyyyz, h_plane, 1.0, -10.0, 5.0},
    {xxxxz, yyyyz, xxyyz, h_axis, 1.0, 1.0, -6.0},
    {xxxxy, yzzzz, xxyzz, h_axis, 1.0, 1.0, -6.0},
    {xyyyy, xzzzz, xyyzz, h_axis, 1.0, 1.0, -6.0},
    {xxxyz, xyyyz, 0, h_xyz_diff, 1.0, -1.0, 0.0},
    {xxxyz, xyzzz, xyyyz, h_xyz_sum, 1.0, -2.0, 1.0},
}};
} // namespace h

// A shell type as the kernels see it.
template <const auto& Table, int Ncart>
struct Shell {
    static constexpr i64 ncart = Ncart;
    static constexpr i64 nsph = static_cast<i64>(Table.size());
    static constexpr const auto& table = Table;
};

using ShellD = Shell<d::table, d::ncart>;
using ShellF = Shell<f::table, f::ncart>;
using ShellG = Shell<g::table, g::ncart>;
using ShellH = Shell<h::table, h::ncart>;

// Slot S over a stretch of n contiguous values. The values go in pairs,
// which the compiler turns into packed arithmetic at the optimisation
// level of the build.
template <Slot S>
void slot_row(double* __restrict w, const double* __restrict x, const double* __restrict y,
              const double* __restrict z, i64 n)
{
    i64 i = 0;
    for (; i + 1 < n; i += 2) {
        w[i] = slot_of<S>(x[i], y[i], z[i]);
        w[i + 1] = slot_of<S>(x[i + 1], y[i + 1], z[i + 1]);
    }
    if (i < n)
        w[i] = slot_of<S>(x[i], y[i], z[i]);
}

// Slot S for n values from v; components lie `step` values apart.
template <Slot S>
void slot_stretch(double* w, const double* v, i64 step, i64 n)
{
    slot_row<S>(w, v + S.a * step, v + S.b * step, v + S.c * step, n);
}

// Values of a stretch formed per pass of the slot loops: the two or three
// components a slot reads then come from the first-level cache when the
// next slot reads them again.
constexpr i64 tile = 512;

// Long stretches: slot by slot over a tile, each one unit-stride pass.
template <class Sh, std::size_t... S>
void by_slot(const double* v, double* w, i64 stretch, i64 outer, std::index_sequence<S...>)
{
    for (i64 rep = 0; rep < outer; ++rep) {
        const double* in = v + rep * Sh::ncart * stretch;
        double* out = w + rep * Sh::nsph * stretch;
        for (i64 first = 0; first < stretch; first += tile) {
            const i64 n = std::min(tile, stretch - first);
            (slot_stretch<Sh::table[S]>(out + static_cast<i64>(S) * stretch + first, in + first, stretch, n), ...);
        }
    }
}

// Short stretches (position 4 of a block with few quartets): all slots of
// one value at a time, so that no loop runs over a handful of values.
template <class Sh, std::size_t... S>
void by_value(const double* v, double* w, i64 stretch, i64 outer, std::index_sequence<S...>)
{
    for (i64 rep = 0; rep < outer; ++rep) {
        const double* in = v + rep * Sh::ncart * stretch;
        double* out = w + rep * Sh::nsph * stretch;
        for (i64 i = 0; i < stretch; ++i)
            ((out[static_cast<i64>(S) * stretch + i] = slot_value<Sh::table[S]>(in + i, stretch)), ...);
    }
}

// Stretch below which a value at a time beats slot-major passes.
constexpr i64 short_stretch = 8;

template <class Sh>
void transform(const double* in, double* out, i64 stretch, i64 outer)
{
    constexpr auto slots = std::make_index_sequence<static_cast<std::size_t>(Sh::nsph)>();
    if (stretch < short_stretch)
        by_value<Sh>(in, out, stretch, outer, slots);
    else
        by_slot<Sh>(in, out, stretch, outer, slots);
}

// Copies n values between areas that do not overlap (checked by the
// callers). A library block copy: the element loop of copyvec costs as
// much as the arithmetic of a d or f step.
void copy_values(const double* from, double* to, i64 n)
{
    std::copy_n(from, n, to);
}

// a * b, fatal when it does not fit in 64 bits.
i64 times(i64 a, i64 b, std::string_view label)
{
    i64 product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        fatalerr(1, label, "block dimensions too large, factors", a, b);
    return product;
}

bool overlap(std::span<const double> a, i64 na, std::span<const double> b, i64 nb)
{
    const std::less<const double*> before;
    return before(a.data(), b.data() + nb) && before(b.data(), a.data() + na);
}

// One kernel call: checks the views, transforms through scratch, copies
// back. A zero dimension leaves both areas untouched.
template <class Sh>
void kernel(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner,
            std::string_view label)
{
    if (nrun < 0 || outer < 0 || inner < 0)
        fatalerr(1, label, "negative run length or count, run length and count", nrun, std::min(outer, inner));
    if (nrun == 0 || outer == 0 || inner == 0)
        return;
    const i64 stretch = times(nrun, inner, label);
    const i64 repeat = times(outer, stretch, label);
    const i64 nin = times(Sh::ncart, repeat, label);
    const i64 nout = times(Sh::nsph, repeat, label);
    if (static_cast<i64>(block.size()) < nin)
        fatalerr(1, label, "block area too short, length and values needed", static_cast<i64>(block.size()), nin);
    if (static_cast<i64>(scratch.size()) < nout)
        fatalerr(1, label, "scratch area too short, length and values needed", static_cast<i64>(scratch.size()),
                 nout);
    // The result is formed in scratch while the block is still read.
    if (overlap(block, nin, scratch, nout))
        fatalerr(1, label, "scratch area overlaps the block", nin, nout);
    transform<Sh>(block.data(), scratch.data(), stretch, outer);
    copy_values(scratch.data(), block.data(), nout);
}

// d on position 1, in place: only slots 1 and 2 need arithmetic; slots 3
// to 5 are the xy, xz and yz sections moved down by one section. Each move
// reads a section that no earlier move has written.
void d_first_in_place(std::span<double> block, std::span<double> scratch, i64 section)
{
    for (i64 first = 0; first < section; first += tile) {
        const i64 n = std::min(tile, section - first);
        slot_stretch<d::table[0]>(scratch.data() + first, block.data() + first, section, n);
        slot_stretch<d::table[1]>(scratch.data() + section + first, block.data() + first, section, n);
    }
    copy_values(scratch.data(), block.data(), 2 * section);
    for (i64 k = 2; k < 5; ++k)
        copy_values(block.data() + (k + 1) * section, block.data() + k * section, section);
}

enum class Kind { none, d, f, g, h };

Kind kind_of(std::int32_t type)
{
    switch (type) {
    case shell_type_sph_d:
        return Kind::d;
    case shell_type_sph_f:
        return Kind::f;
    case shell_type_sph_g:
        return Kind::g;
    case shell_type_sph_h:
        return Kind::h;
    default:
        return Kind::none;
    }
}

struct Counts {
    i64 ncart;
    i64 nsph;
};

Counts counts_of(Kind kind)
{
    switch (kind) {
    case Kind::d:
        return {ShellD::ncart, ShellD::nsph};
    case Kind::f:
        return {ShellF::ncart, ShellF::nsph};
    case Kind::g:
        return {ShellG::ncart, ShellG::nsph};
    case Kind::h:
        return {ShellH::ncart, ShellH::nsph};
    case Kind::none:
        break;
    }
    return {0, 0};
}

// Sizes of one call, after the arguments have been checked against the
// shell types: a wrong final count would give every later position wrong
// strides, so it is refused rather than followed.
struct Plan {
    i64 block = 0;   // values of the Cartesian block
    i64 scratch = 0; // values of scratch that the steps use
};

Plan plan_of(i64 nrun, const ShellTypes4& types, const Counts4& nfinal, const Counts4& ncart, std::string_view label)
{
    if (nrun < 0)
        fatalerr(1, label, "negative run length", nrun, 0);
    for (std::size_t p = 0; p < 4; ++p) {
        const auto position = static_cast<i64>(p + 1);
        if (ncart[p] < 0 || nfinal[p] < 0)
            fatalerr(1, label, "negative function count, position and count", position, std::min(ncart[p], nfinal[p]));
        const Kind kind = kind_of(types[p]);
        const bool agree = kind == Kind::none
                               ? nfinal[p] == ncart[p]
                               : ncart[p] == counts_of(kind).ncart && nfinal[p] == counts_of(kind).nsph;
        if (!agree)
            fatalerr(1, label, "function counts disagree with the shell type, position and type", position, types[p]);
    }
    Plan plan;
    plan.block = nrun;
    for (const i64 count : ncart)
        plan.block = times(plan.block, count, label);
    if (plan.block == 0)
        return plan;
    Counts4 current = ncart;
    for (std::size_t p = 0; p < 4; ++p) {
        const Kind kind = kind_of(types[p]);
        if (kind == Kind::none)
            continue;
        i64 used = nrun;
        if (p == 0 && kind == Kind::d) {
            used *= 2 * current[1] * current[2] * current[3];
        } else {
            current[p] = nfinal[p];
            for (const i64 count : current)
                used *= count;
        }
        current[p] = nfinal[p];
        plan.scratch = std::max(plan.scratch, used);
    }
    return plan;
}

} // namespace

std::int64_t sphtran4_scratch(std::int64_t nrun, const ShellTypes4& types, const Counts4& nfinal,
                              const Counts4& ncart)
{
    return plan_of(nrun, types, nfinal, ncart, "sphtran4_scratch").scratch;
}

void sphtran4(std::span<double> block, std::span<double> scratch, std::int64_t nrun, const ShellTypes4& types,
              const Counts4& nfinal, const Counts4& ncart)
{
    const Plan plan = plan_of(nrun, types, nfinal, ncart, "sphtran4");
    if (plan.scratch == 0)
        return;
    if (static_cast<i64>(block.size()) < plan.block)
        fatalerr(1, "sphtran4", "block area too short, length and values needed", static_cast<i64>(block.size()),
                 plan.block);
    if (static_cast<i64>(scratch.size()) < plan.scratch)
        fatalerr(1, "sphtran4", "scratch area too short, length and values needed",
                 static_cast<i64>(scratch.size()), plan.scratch);
    if (overlap(block, plan.block, scratch, plan.scratch))
        fatalerr(1, "sphtran4", "scratch area overlaps the block", plan.block, plan.scratch);

    // Each position reads the block where the previous one left it and
    // writes it to the other area, block or scratch, so that no position
    // copies its result back; one copy at the end brings a result that
    // ends in scratch into the block. The block holds every intermediate
    // (none is larger than the Cartesian block) and scratch every one it
    // receives.
    double* from = block.data();
    double* to = scratch.data();
    Counts4 current = ncart;
    for (std::size_t p = 0; p < 4; ++p) {
        const Kind kind = kind_of(types[p]);
        if (kind == Kind::none)
            continue;
        i64 outer = 1, inner = 1;
        for (std::size_t q = 0; q < p; ++q)
            outer *= current[q];
        for (std::size_t q = p + 1; q < 4; ++q)
            inner *= current[q];
        if (outer == 0 || inner == 0)
            return;
        const i64 stretch = nrun * inner;
        if (p == 0 && kind == Kind::d) {
            // from is the block here: position 1 comes first.
            d_first_in_place(block, scratch, stretch);
        } else {
            switch (kind) {
            case Kind::d: transform<ShellD>(from, to, stretch, outer); break;
            case Kind::f: transform<ShellF>(from, to, stretch, outer); break;
            case Kind::g: transform<ShellG>(from, to, stretch, outer); break;
            case Kind::h: transform<ShellH>(from, to, stretch, outer); break;
            case Kind::none: break;
            }
            std::swap(from, to);
        }
        current[p] = nfinal[p];
    }
    if (from != block.data()) {
        i64 values = nrun;
        for (const i64 count : nfinal)
            values *= count;
        copy_values(from, block.data(), values);
    }
}

void sph4_d2(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellD>(nrun, block, scratch, outer, inner, "sph4_d2");
}
void sph4_d3(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellD>(nrun, block, scratch, outer, inner, "sph4_d3");
}

void sph4_f1(i64 nrun, std::span<double> block, std::span<double> scratch, i64 inner)
{
    kernel<ShellF>(nrun, block, scratch, 1, inner, "sph4_f1");
}
void sph4_f2(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellF>(nrun, block, scratch, outer, inner, "sph4_f2");
}
void sph4_f3(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellF>(nrun, block, scratch, outer, inner, "sph4_f3");
}
void sph4_f4(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer)
{
    kernel<ShellF>(nrun, block, scratch, outer, 1, "sph4_f4");
}

void sph4_g1(i64 nrun, std::span<double> block, std::span<double> scratch, i64 inner)
{
    kernel<ShellG>(nrun, block, scratch, 1, inner, "sph4_g1");
}
void sph4_g2(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellG>(nrun, block, scratch, outer, inner, "sph4_g2");
}
void sph4_g3(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellG>(nrun, block, scratch, outer, inner, "sph4_g3");
}
void sph4_g4(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer)
{
    kernel<ShellG>(nrun, block, scratch, outer, 1, "sph4_g4");
}

void sph4_h1(i64 nrun, std::span<double> block, std::span<double> scratch, i64 inner)
{
    kernel<ShellH>(nrun, block, scratch, 1, inner, "sph4_h1");
}
void sph4_h2(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellH>(nrun, block, scratch, outer, inner, "sph4_h2");
}
void sph4_h3(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer, i64 inner)
{
    kernel<ShellH>(nrun, block, scratch, outer, inner, "sph4_h3");
}
void sph4_h4(i64 nrun, std::span<double> block, std::span<double> scratch, i64 outer)
{
    kernel<ShellH>(nrun, block, scratch, outer, 1, "sph4_h4");
}

} // namespace zam
