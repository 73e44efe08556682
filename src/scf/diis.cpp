// DIIS extrapolation: diis, diissolv and the history they share. Owns
// DiisHistory.
//
// Ring slots, positions in B and record numbers are 1-based; row and column
// 0 of B are the border of the bordered system.
#include "scf/diis.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/invert.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr i64 border = diis_slots + 1; // leading dimension of B
constexpr double pivot_threshold = 1.0e-16;
// Coefficients beyond this mean the stored vectors are too nearly dependent
// for the combination to be trusted.
constexpr double max_coefficient = 30.0;
// First units tried for the two files; a unit taken by another file is
// passed over rather than closed.
constexpr int alpha_unit_from = 15;
constexpr int beta_unit_from = 16;

double& bval(DiisHistory& h, i64 p, i64 q) { return h.b[std::size_t(p * border + q)]; }
double bval(const DiisHistory& h, i64 p, i64 q) { return h.b[std::size_t(p * border + q)]; }

i64 next_slot(i64 slot) { return slot % diis_slots + 1; }

void close_files(DiisHistory& h)
{
    for (int* unit : {&h.alpha_unit, &h.beta_unit}) {
        if (*unit != 0 && io::is_open(*unit))
            io::close_unit(*unit, true);
        *unit = 0;
    }
}

int open_file(const std::string& path, int from, i64 n)
{
    const int unit = io::free_unit(from);
    if (!io::try_open_unit(unit, path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct, 3 * n * 8))
        fatalerr(2, "diis", "cannot open DIIS scratch file " + path, unit, 0);
    return unit;
}

void start(DiisHistory& h, i64 n, bool closed)
{
    if (n < 1)
        fatalerr(3, "diis", "diis is called with a vector length below 1", n, 0);
    h.n = n;
    close_files(h);
    std::string stem;
    getchval("scrf", stem);
    const i64 length = nblen(stem, i64(stem.size()));
    // A stem that fills the whole text may have been cut: two runs could
    // then meet in the same scratch files.
    if (length >= i64(char_param_length))
        fatalerr(4, "diis", "scratch file name too long", length, i64(char_param_length) - 1);
    stem.resize(std::size_t(length));
    h.alpha_path = stem + ".dii";
    h.beta_path = stem + ".uii";
    h.alpha_unit = open_file(h.alpha_path, alpha_unit_from, n);
    if (!closed)
        h.beta_unit = open_file(h.beta_path, beta_unit_from, n);

    h.first = 1;
    h.last = 0;
    h.held = 0;
    h.position.fill(0);
    h.b.fill(0.0);
    for (i64 k = 1; k <= diis_slots; ++k) {
        bval(h, 0, k) = -1.0;
        bval(h, k, 0) = -1.0;
    }
}

void drop_oldest(DiisHistory& h)
{
    for (i64 k = 0, slot = h.first; k < h.held; ++k, slot = next_slot(slot))
        if (slot != h.first)
            --h.position[std::size_t(slot)];
    h.position[std::size_t(h.first)] = 0;
    h.first = next_slot(h.first);
    --h.held;
    for (i64 p = 1; p <= h.held; ++p)
        for (i64 q = 1; q <= h.held; ++q)
            bval(h, p, q) = bval(h, p + 1, q + 1);
}

void write_triple(int unit, i64 slot, std::span<const double> e, std::span<const double> x,
                  std::span<const double> y, std::span<double> work, i64 n)
{
    copyvec(e, work, n);
    copyvec(x, work.subspan(std::size_t(n)), n);
    copyvec(y, work.subspan(std::size_t(2 * n)), n);
    io::write_direct(unit, slot, std::as_bytes(work.first(std::size_t(3 * n))));
}

void read_triple(int unit, i64 slot, std::span<double> work, i64 n)
{
    if (!io::read_direct(unit, slot, std::as_writable_bytes(work.first(std::size_t(3 * n)))))
        fatalerr(5, "diis", "DIIS scratch record missing", slot, unit);
}

// The stored vectors of the history summed into e, x, y with the
// coefficients of their positions.
void combine(int unit, const DiisHistory& h, std::span<const double> coef, std::span<double> e, std::span<double> x,
             std::span<double> y, std::span<double> work)
{
    const i64 n = h.n;
    zerovec(e, n);
    zerovec(x, n);
    zerovec(y, n);
    for (i64 k = 0, slot = h.first; k < h.held; ++k, slot = next_slot(slot)) {
        read_triple(unit, slot, work, n);
        const double c = coef[std::size_t(h.position[std::size_t(slot)])];
        axpyvec(work, c, e, n);
        axpyvec(work.subspan(std::size_t(n)), c, x, n);
        axpyvec(work.subspan(std::size_t(2 * n)), c, y, n);
    }
}

// A squared norm that can scale a row of the system: positive, normal and finite.
bool usable_norm(double value) { return value >= std::numeric_limits<double>::min() && std::isfinite(value); }

void extrapolate(DiisHistory& h, std::span<double> erra, std::span<double> errb, std::span<double> xa,
                 std::span<double> xb, std::span<double> ya, std::span<double> yb, std::span<double> work, bool closed,
                 int iprint, double& errest, i64& nused)
{
    std::array<double, diis_slots + 1> x{};
    for (;;) {
        nused = h.held;
        if (h.held < 2)
            return;
        // A zero newest error vector is already converged (an exactly zero
        // commutator, as in a minimal-basis H2): nothing to improve, and its
        // zero overlap cannot scale a row of the system.
        if (!usable_norm(bval(h, h.held, h.held)))
            return;
        // An older vector of zero norm cannot enter the scaled system
        // either; it goes like a rejected solve.
        bool usable = true;
        for (i64 p = 1; p < h.held; ++p)
            usable = usable && usable_norm(bval(h, p, p));
        for (i64 p = 1; p <= h.held && usable; ++p)
            for (i64 q = 1; q <= h.held; ++q)
                usable = usable && std::isfinite(bval(h, p, q));
        if (!usable) {
            drop_oldest(h);
            continue;
        }

        const double det = diissolv(h.held, h, x);
        errest = x[0];
        if (iprint >= 3) {
            std::vector<io::FmtValue> values{det};
            for (i64 k = 1; k <= h.held; ++k)
                values.emplace_back(x[std::size_t(k)]);
            for (const std::string& line : io::format_records("('det=',E12.4,' coefs='/(5F12.7))", values))
                io::write_line(igetival("iout"), line);
        }
        double largest = 0.0;
        bool finite = std::isfinite(det);
        for (i64 k = 1; k <= h.held; ++k) {
            largest = std::max(largest, std::abs(x[std::size_t(k)]));
            finite = finite && std::isfinite(x[std::size_t(k)]);
        }
        if (finite && largest <= max_coefficient && std::abs(det) > pivot_threshold) {
            combine(h.alpha_unit, h, x, erra, xa, ya, work);
            if (!closed)
                combine(h.beta_unit, h, x, errb, xb, yb, work);
            return;
        }
        drop_oldest(h);
    }
}

void store(DiisHistory& h, std::span<double> erra, std::span<double> errb, std::span<double> xa, std::span<double> xb,
           std::span<double> ya, std::span<double> yb, std::span<double> work, i64 n, bool extrap, bool closed,
           int iprint, double& errest, i64& nused)
{
    if (n != h.n)
        fatalerr(1, "diis", "diis is called with a different dimension", n, h.n);
    if (h.alpha_unit == 0 || (!closed && h.beta_unit == 0))
        fatalerr(6, "diis", "diis store without a started history", n, 0);
    const i64 shortest = std::min({i64(erra.size()), i64(xa.size()), i64(ya.size())});
    const i64 shortest_beta = closed ? n : std::min({i64(errb.size()), i64(xb.size()), i64(yb.size())});
    if (std::min(shortest, shortest_beta) < n || i64(work.size()) < 3 * n)
        fatalerr(7, "diis", "diis arrays shorter than the vector length", std::min(shortest, shortest_beta), n);

    if (h.held == diis_max_held)
        drop_oldest(h);
    h.last = next_slot(h.last);
    ++h.held;
    const i64 m = h.held;
    h.position[std::size_t(h.last)] = m;

    write_triple(h.alpha_unit, h.last, erra, xa, ya, work, n);
    if (!closed)
        write_triple(h.beta_unit, h.last, errb, xb, yb, work, n);
    bval(h, m, m) = dotvec(n, erra, erra) + (closed ? 0.0 : dotvec(n, errb, errb));
    for (i64 k = 0, slot = h.first; k < m - 1; ++k, slot = next_slot(slot)) {
        const i64 p = h.position[std::size_t(slot)];
        read_triple(h.alpha_unit, slot, work, n);
        double overlap = dotvec(n, erra, work);
        if (!closed) {
            read_triple(h.beta_unit, slot, work, n);
            overlap += dotvec(n, errb, work);
        }
        bval(h, p, m) = overlap;
        bval(h, m, p) = overlap;
    }
    nused = m;
    if (extrap)
        extrapolate(h, erra, errb, xa, xb, ya, yb, work, closed, iprint, errest, nused);
}

} // namespace

DiisHistory& diis_history()
{
    static DiisHistory history;
    return history;
}

double diissolv(i64 m, const DiisHistory& history, std::span<double> x)
{
    const i64 order = m + 1;
    std::array<double, border * border> g{};
    for (i64 q = 0; q <= m; ++q)
        for (i64 p = 0; p <= m; ++p)
            g[std::size_t(q * order + p)] = bval(history, p, q);
    // Row scaling by the squared norms keeps the pivots of vectors of very
    // different size comparable; the right-hand side lives in row 0 only,
    // which is not scaled, so the solution is unchanged.
    for (i64 p = 1; p <= m; ++p) {
        const double diagonal = g[std::size_t(p * order + p)];
        for (i64 q = 0; q <= m; ++q)
            g[std::size_t(q * order + p)] /= diagonal;
    }
    // Extreme ratios of norms can leave the scaled system unrepresentable;
    // such a solve is rejected like a singular one.
    for (i64 k = 0; k < order * order; ++k)
        if (!std::isfinite(g[std::size_t(k)])) {
            std::fill_n(x.begin(), order, 0.0);
            return 0.0;
        }
    std::array<i64, border> prow{};
    std::array<i64, border> pcol{};
    const double det = gjinvert(std::span<double>(g.data(), std::size_t(order * order)), order, pivot_threshold, prow,
                                pcol);
    for (i64 p = 0; p <= m; ++p)
        x[std::size_t(p)] = -g[std::size_t(p)];
    return det;
}

void diis(int mode, std::span<double> erra, std::span<double> errb, std::span<double> xa, std::span<double> xb,
          std::span<double> ya, std::span<double> yb, std::span<double> work, i64 n, bool extrap, bool closed,
          int iprint, double& errest, i64& nused)
{
    DiisHistory& h = diis_history();
    switch (mode) {
    case diismode::start:
        start(h, n, closed);
        nused = 0;
        return;
    case diismode::store:
        store(h, erra, errb, xa, xb, ya, yb, work, n, extrap, closed, iprint, errest, nused);
        return;
    case diismode::drop:
        for (i64 k = 0; k < nused && h.held > 0; ++k)
            drop_oldest(h);
        return;
    default:
        h.n = n;
        close_files(h);
        nused = h.held;
        return;
    }
}

} // namespace zam
