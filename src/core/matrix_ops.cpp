// Copy and add between the shapes of named matrices (matmanip and its
// fronts), scaling, and transposition. Every move of elements between two
// shapes goes through manip_entries below, so the sign rule of `a` is
// applied in one place.
//
// Element indexes and packed positions are 1-based in this file; a packed
// position k = j(j-1)/2 + i (i <= j) always runs over the columns j outside
// and the rows i inside.
#include "core/matrix_ops.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "core/vectors.hpp"

#include <span>

namespace zam {

using matdetail::lookup;

namespace {

bool is_linear(MatShape shape) { return shape == MatShape::v || shape == MatShape::d; }
bool is_packed(MatShape shape) { return shape == MatShape::s || shape == MatShape::a; }

// What a target element receives: x (op 1), += x (op 2), += f x (op 3).
struct Receive {
    int op;
    double f;
    void operator()(double& y, double x) const
    {
        if (op == 1)
            y = x;
        else if (op == 2)
            y += x;
        else
            y += f * x;
    }
};

// Element (i,j) of a full square source of order n, or of its transpose.
struct FullSource {
    std::span<const double> x;
    std::int64_t n;
    bool transposed;
    double operator()(std::int64_t i, std::int64_t j) const
    {
        return transposed ? x[std::size_t((i - 1) * n + j - 1)] : x[std::size_t((j - 1) * n + i - 1)];
    }
};

[[noreturn]] void refuse(int code, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    fatalerr(code, "matmanip", message, n1, n2);
}

// The source's values, copied into a block of the work array when they share
// storage with the target in a way an element-by-element pass would read
// after writing. Releases the block on destruction.
class SourceValues {
public:
    SourceValues(const MatEntry& a, const MatEntry& b, bool in_place_safe)
    {
        values_ = matdetail::values(a);
        if (matdetail::overlaps(a, b) && !in_place_safe) {
            const auto n = std::int64_t(values_.size());
            const std::span<double> copy = work_span(getmem(n), n);
            copyvec(values_, copy, n);
            values_ = copy;
            scratch_ = true;
        }
    }
    ~SourceValues()
    {
        if (scratch_)
            retmem(1);
    }
    SourceValues(const SourceValues&) = delete;
    SourceValues& operator=(const SourceValues&) = delete;
    std::span<const double> get() const { return values_; }

private:
    std::span<const double> values_;
    bool scratch_ = false;
};

// B receives A by the conversion rules; with `transposed` the source is read
// as the transpose of a square full matrix (a `q`, or an `r` whose rows equal
// its columns).
void manip_entries(const MatEntry& a, const MatEntry& b, int op, double f, bool transposed)
{
    if (a.rows != b.rows)
        refuse(1, "matrix rows do not match", a.rows, b.rows);
    const std::int64_t n = a.rows;
    MatShape source = a.shape;
    if (transposed && source == MatShape::r)
        source = MatShape::q;
    const bool transposing = transposed && source == MatShape::q;

    if (source == b.shape && !transposing) {
        if (a.shape == MatShape::r && a.columns != b.columns)
            refuse(2, "matrix columns do not match", a.columns, b.columns);
        if (op < 1 || op > 3)
            refuse(1, "wrong operation", op, op);
        // Same shape and rows: the same number of stored values on both sides.
        const SourceValues x(a, b, a.address == b.address);
        const std::span<double> y = matdetail::values(b);
        const auto count = std::int64_t(y.size());
        if (op == 1)
            copyvec(x.get(), y, count);
        else if (op == 2)
            addvec(x.get(), y, count);
        else
            axpyvec(x.get(), f, y, count);
        return;
    }

    const MatShape target = b.shape;
    if (is_linear(source)) {
        if (target == MatShape::a || target == MatShape::r)
            refuse(3, "cannot copy linear to A or R", b.rows, b.columns);
    } else if (source == MatShape::q) {
        if (target == MatShape::r)
            refuse(6, "cannot copy Q to R", b.rows, b.columns);
    } else if (source == MatShape::a && is_linear(target)) {
        refuse(7, "copying A to D does not make sense", a.rows, a.columns);
    } else if (source == MatShape::r || target == MatShape::a || target == MatShape::s || target == MatShape::r) {
        // s to a or r, a to s or r, r to anything else
        refuse(8, "Rectangular m. can be only copied to R", b.rows, b.columns);
    }
    // Operations other than the three would otherwise pass silently here.
    if (op < 1 || op > 3)
        refuse(1, "wrong operation", op, op);

    const SourceValues source_values(a, b, false);
    const std::span<const double> x = source_values.get();
    const std::span<double> y = matdetail::values(b);
    const Receive receive{op, f};
    auto full = [&](std::int64_t i, std::int64_t j) -> double& { return y[std::size_t((j - 1) * n + i - 1)]; };

    if (is_linear(source)) {
        for (std::int64_t i = 1; i <= n; ++i) {
            const double value = x[std::size_t(i - 1)];
            if (is_linear(target))
                receive(y[std::size_t(i - 1)], value);
            else if (target == MatShape::q)
                receive(full(i, i), value);
            else
                receive(y[std::size_t(i * (i + 1) / 2 - 1)], value);
        }
    } else if (source == MatShape::q) {
        const FullSource element{x, n, transposing};
        if (is_linear(target)) {
            for (std::int64_t i = 1; i <= n; ++i)
                receive(y[std::size_t(i - 1)], element(i, i));
        } else if (target == MatShape::q) {
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 1; i <= n; ++i)
                    receive(full(i, j), element(i, j));
        } else {
            const double sign = target == MatShape::s ? 1.0 : -1.0;
            std::int64_t k = 0;
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 1; i <= j; ++i)
                    receive(y[std::size_t(k++)], 0.5 * (element(i, j) + sign * element(j, i)));
        }
    } else if (source == MatShape::s) {
        if (is_linear(target)) {
            for (std::int64_t i = 1; i <= n; ++i)
                receive(y[std::size_t(i - 1)], x[std::size_t(i * (i + 1) / 2 - 1)]);
        } else {
            std::int64_t k = 0;
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 1; i <= j; ++i) {
                    const double value = x[std::size_t(k++)];
                    receive(full(i, j), value);
                    if (i != j)
                        receive(full(j, i), value);
                }
        }
    } else {
        // a into q
        std::int64_t k = 0;
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 1; i <= j; ++i) {
                const double value = x[std::size_t(k++)];
                if (i != j) {
                    receive(full(i, j), value);
                    receive(full(j, i), -value);
                } else if (op == 1) {
                    // (i,j) first, then its mirror: the diagonal ends negated.
                    full(i, i) = -value;
                }
                // Adding, the two contributions to a diagonal element cancel.
            }
    }
}

} // namespace

void matmanip(std::string_view a, std::string_view b, int op, double f)
{
    const MatEntry& source = lookup(a);
    const MatEntry& target = lookup(b);
    manip_entries(source, target, op, f, false);
}

void matcopy(std::string_view a, std::string_view b) { matmanip(a, b, 1, 0.0); }
void matadd(std::string_view a, std::string_view b) { matmanip(a, b, 2, 0.0); }
void mataddf(std::string_view a, double f, std::string_view b) { matmanip(a, b, 3, f); }

void matscal(std::string_view a, double f)
{
    const MatEntry& m = lookup(a);
    scalvec(work_span(m.address, m.count), f, m.count);
}

// ---- transposition -----------------------------------------------------------

void matpose(std::string_view a)
{
    const MatEntry& m = lookup(a);
    switch (m.shape) {
    case MatShape::v:
    case MatShape::s:
    case MatShape::d:
        return;
    case MatShape::a:
        matscal(a, -1.0);
        return;
    case MatShape::r:
        fatalerr(2, "matpose", "rectangular matrix cannot be transposed in situ", m.rows, m.columns);
    case MatShape::q: {
        const std::span<double> x = matdetail::values(m);
        const std::int64_t n = m.rows;
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 1; i < j; ++i)
                std::swap(x[std::size_t((j - 1) * n + i - 1)], x[std::size_t((i - 1) * n + j - 1)]);
        return;
    }
    }
}

void matpose2(std::string_view a, std::string_view b, char flag)
{
    const MatEntry& source = lookup(a);
    const MatEntry& target = lookup(b);
    const bool accumulate = flag == 'a' || flag == 'A';
    const int op = accumulate ? 2 : 1;

    switch (source.shape) {
    case MatShape::r: {
        const std::int64_t rows = source.rows;
        const std::int64_t columns = source.columns;
        if (rows != matdetail::algebra_columns(target) || columns != target.rows)
            fatalerr(1, "matpose2", "dimensions do not match", rows, matdetail::algebra_columns(target));
        if (is_packed(target.shape) || target.shape == MatShape::d) {
            // Only a square `r` laid over storage gets here; its transpose is
            // converted as a square matrix would be, instead of being written
            // as n*n values into the n(n+1)/2 or n words of the target.
            manip_entries(source, target, op, 1.0, true);
            return;
        }
        const SourceValues values(source, target, false);
        const std::span<const double> x = values.get();
        const std::span<double> y = matdetail::values(target);
        for (std::int64_t i = 1; i <= rows; ++i)
            for (std::int64_t j = 1; j <= columns; ++j) {
                double& element = y[std::size_t((i - 1) * columns + j - 1)];
                const double value = x[std::size_t((j - 1) * rows + i - 1)];
                element = accumulate ? element + value : value;
            }
        return;
    }
    case MatShape::q:
        // Adding into a rectangle would first transpose the rectangle in place.
        if (accumulate && target.shape == MatShape::r)
            fatalerr(2, "matpose", "rectangular matrix cannot be transposed in situ", target.rows, target.columns);
        // One pass reading the source transposed: the same elements as copying
        // and transposing the target, and B + A^T also when B is A itself.
        manip_entries(source, target, op, 1.0, true);
        return;
    case MatShape::a:
        if (accumulate) {
            manip_entries(source, target, 3, -1.0, false);
        } else {
            manip_entries(source, target, 1, 0.0, false);
            matscal(b, -1.0);
        }
        return;
    case MatShape::v:
    case MatShape::s:
    case MatShape::d:
        manip_entries(source, target, op, 0.0, false);
        return;
    }
}

} // namespace zam
