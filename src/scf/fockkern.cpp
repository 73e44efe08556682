// Hartree-Fock Fock kernels (see fockkern.hpp). The decode tables of the
// table-driven members live on the stack of each call: they are rebuilt
// from the block's shell sizes every time anyway, and keeping them local
// lets two builds run side by side.
#include "scf/fockkern.hpp"

#include "core/params.hpp"
#include "core/units.hpp"

#include <array>
#include <cmath>

namespace zam {

namespace {

// The six packed positions (0-based) that one integral (ij|kl) touches.
struct Sextet {
    std::int64_t ij, kl, ik, jl, jk, il;
};

// Entry (p, q) of the pair-index table, as a 0-based packed position.
class PairIndex {
public:
    PairIndex(const I4View& pairs, std::int64_t ncf) : pairs_(pairs), ncf_(ncf) {}
    std::int64_t operator()(std::int64_t p, std::int64_t q) const { return pairs_.get((q - 1) * ncf_ + p) - 1; }
    Sextet sextet(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        return {(*this)(i, j), (*this)(k, l), (*this)(i, k), (*this)(j, l), (*this)(j, k), (*this)(i, l)};
    }

private:
    const I4View& pairs_;
    std::int64_t ncf_;
};

// A value counts only above half a threshold unit; the negated test also
// drops a NaN instead of spreading it over the matrix.
inline bool negligible(double x, double half)
{
    return !(std::abs(x) > half);
}

void not_here()
{
    io::write_line(6, "The program should not have gotten here!!!");
}

struct BlockShape {
    std::int64_t ncf, nq, ng, nc;
    std::span<const double> values;
    std::span<const std::int32_t> offsets, sizes, counts;
};

// The updates of one value, one per kernel kind. Each holds raw pointers to
// the matrices so that the inner loop indexes contiguous memory directly.
struct ClosedOne {
    double* f;
    const double* d;
    double coulomb;
    void operator()(double x, const Sextet& p) const
    {
        const double xc = coulomb * x;
        f[p.ij] += xc * d[p.kl];
        f[p.kl] += xc * d[p.ij];
        f[p.ik] -= x * d[p.jl];
        f[p.jl] -= x * d[p.ik];
        f[p.jk] -= x * d[p.il];
        f[p.il] -= x * d[p.jk];
    }
};

struct ClosedMany {
    double* f;
    const double* d;
    std::int64_t nfock;
    double coulomb;
    void operator()(double x, const Sextet& p) const
    {
        const double xc = coulomb * x;
        const std::int64_t ij = p.ij * nfock, kl = p.kl * nfock, ik = p.ik * nfock;
        const std::int64_t jl = p.jl * nfock, jk = p.jk * nfock, il = p.il * nfock;
        for (std::int64_t s = 0; s < nfock; ++s) {
            f[ij + s] += xc * d[kl + s];
            f[kl + s] += xc * d[ij + s];
            f[ik + s] -= x * d[jl + s];
            f[jl + s] -= x * d[ik + s];
            f[jk + s] -= x * d[il + s];
            f[il + s] -= x * d[jk + s];
        }
    }
};

struct Open {
    double* fa;
    double* fb;
    const double* da;
    const double* db;
    const double* dc;
    void operator()(double x, const Sextet& p) const
    {
        const double x2 = 2.0 * x;
        const double cij = x2 * dc[p.kl];
        const double ckl = x2 * dc[p.ij];
        fa[p.ij] += cij;
        fa[p.kl] += ckl;
        fa[p.ik] -= x * da[p.jl];
        fa[p.jl] -= x * da[p.ik];
        fa[p.jk] -= x * da[p.il];
        fa[p.il] -= x * da[p.jk];
        fb[p.ij] += cij;
        fb[p.kl] += ckl;
        fb[p.ik] -= x * db[p.jl];
        fb[p.jl] -= x * db[p.ik];
        fb[p.jk] -= x * db[p.il];
        fb[p.il] -= x * db[p.jk];
    }
};

// Table-driven contraction. FourTables false: the position-4 shell has one
// function, which needs neither a table nor a loop level.
template <bool FourTables, class Update>
void table_driven(const BlockShape& b, const I4View& pairs, const Update& update)
{
    const std::int64_t s1 = b.sizes[0], s2 = b.sizes[1], s3 = b.sizes[2];
    const std::int64_t s4 = FourTables ? b.sizes[3] : 1;
    const std::int64_t n = s1 * s2 * s3 * (FourTables ? s4 : std::int64_t(b.sizes[3]));
    if (n > max_table_components) {
        not_here();
        return;
    }
    // Without a position-4 table only the s1 s2 s3 decoded components are
    // walked, whatever the position-4 size claims.
    const std::int64_t walked = n == 0 ? 0 : s1 * s2 * s3 * s4;
    std::array<std::int32_t, max_table_components> ta, tb, te, td;
    std::int64_t c = 0;
    for (std::int32_t a = 1; a <= s1; ++a)
        for (std::int32_t bb = 1; bb <= s2; ++bb)
            for (std::int32_t e = 1; e <= s3; ++e)
                for (std::int32_t dd = 1; dd <= s4; ++dd) {
                    ta[std::size_t(c)] = a;
                    tb[std::size_t(c)] = bb;
                    te[std::size_t(c)] = e;
                    td[std::size_t(c)] = dd;
                    ++c;
                }
    const PairIndex pair(pairs, b.ncf);
    const double* values = b.values.data();
    const std::int64_t slab = b.nq * b.nc;
    for (std::int64_t q = 0; q < b.nq; ++q) {
        const std::int64_t count = b.counts[std::size_t(q)];
        for (std::int64_t g = 0; g < count; ++g) {
            const std::int32_t* o = b.offsets.data() + 4 * (q * b.ng + g);
            const double* v = values + q + slab * g;
            for (std::int64_t k = 0; k < walked; ++k) {
                const double x = v[b.nq * k];
                if (negligible(x, 0.5))
                    continue;
                const auto kk = std::size_t(k);
                const std::int64_t l = FourTables ? o[3] + td[kk] : o[3] + 1;
                update(x, pair.sextet(o[0] + ta[kk], o[1] + tb[kk], o[2] + te[kk], l));
            }
        }
    }
}

// Nested-loop contraction: any quartet size.
template <class Update>
void nested_loops(const BlockShape& b, const I4View& pairs, double half, const Update& update)
{
    const std::int64_t s1 = b.sizes[0], s2 = b.sizes[1], s3 = b.sizes[2], s4 = b.sizes[3];
    const PairIndex pair(pairs, b.ncf);
    const std::int64_t slab = b.nq * b.nc;
    for (std::int64_t q = 0; q < b.nq; ++q) {
        const std::int64_t count = b.counts[std::size_t(q)];
        for (std::int64_t g = 0; g < count; ++g) {
            const std::int32_t* o = b.offsets.data() + 4 * (q * b.ng + g);
            const double* v = b.values.data() + q + slab * g;
            std::int64_t k = 0;
            for (std::int64_t a = 1; a <= s1; ++a)
                for (std::int64_t bb = 1; bb <= s2; ++bb)
                    for (std::int64_t e = 1; e <= s3; ++e)
                        for (std::int64_t dd = 1; dd <= s4; ++dd, ++k) {
                            const double x = v[b.nq * k];
                            if (negligible(x, half))
                                continue;
                            update(x, pair.sextet(o[0] + a, o[1] + bb, o[2] + e, o[3] + dd));
                        }
        }
    }
}

BlockShape shape(std::int64_t ncf, std::span<const double> values, std::int64_t nq, std::int64_t ng, std::int64_t nc,
                 std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
                 std::span<const std::int32_t> counts)
{
    return {ncf, nq, ng, nc, values, offsets, sizes, counts};
}

} // namespace

void fhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> f, std::span<const double> d,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    table_driven<false>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                        ClosedOne{f.data(), d.data(), 4.0});
}

void fhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> f, std::span<const double> d,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    table_driven<true>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                       ClosedOne{f.data(), d.data(), 4.0});
}

void fhfblk2(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    if (nfock < 1)
        return;
    table_driven<false>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                        ClosedMany{f.data(), d.data(), nfock, 4.0});
}

void fhfblk4(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    if (nfock < 1)
        return;
    table_driven<true>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                       ClosedMany{f.data(), d.data(), nfock, 4.0});
}

void fhfbig(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
            std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
            std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
            std::span<const std::int32_t> counts)
{
    if (nfock < 1)
        return;
    const double four = rgetrval("four");
    const double half = rgetrval("half");
    const BlockShape b = shape(ncf, values, nq, ng, nc, offsets, sizes, counts);
    if (nfock == 1)
        nested_loops(b, pairs, half, ClosedOne{f.data(), d.data(), four});
    else
        nested_loops(b, pairs, half, ClosedMany{f.data(), d.data(), nfock, four});
}

void fuhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts)
{
    table_driven<false>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                        Open{fa.data(), fb.data(), da.data(), db.data(), dc.data()});
}

void fuhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts)
{
    table_driven<true>(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs,
                       Open{fa.data(), fb.data(), da.data(), db.data(), dc.data()});
}

void fuhfbig(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    nested_loops(shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, 0.5,
                 Open{fa.data(), fb.data(), da.data(), db.data(), dc.data()});
}

HfKernel hfkernel_choice(bool rhf, std::int64_t nfock, std::span<const std::int32_t> sizes)
{
    const std::int64_t n = std::int64_t(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
    if (n > max_table_components)
        return rhf ? HfKernel::fhfbig : HfKernel::fuhfbig;
    if (sizes[3] <= 1) {
        if (nfock > 1)
            return HfKernel::fhfblk2;
        return rhf ? HfKernel::fhfblk1 : HfKernel::fuhfblk1;
    }
    if (nfock == 1)
        return rhf ? HfKernel::fhfblk3 : HfKernel::fuhfblk3;
    return HfKernel::fhfblk4;
}

void hfkernel(bool rhf, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> fa,
              std::span<double> fb, std::span<const double> da, std::span<const double> db,
              std::span<const double> dc, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts)
{
    switch (hfkernel_choice(rhf, nfock, sizes)) {
    case HfKernel::fhfblk1:
        fhfblk1(ncf, values, fa, da, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fhfblk2:
        fhfblk2(nfock, ncf, values, fa, da, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fhfblk3:
        fhfblk3(ncf, values, fa, da, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fhfblk4:
        fhfblk4(nfock, ncf, values, fa, da, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fhfbig:
        fhfbig(nfock, ncf, values, fa, da, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fuhfblk1:
        fuhfblk1(ncf, values, fa, fb, da, db, dc, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fuhfblk3:
        fuhfblk3(ncf, values, fa, fb, da, db, dc, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    case HfKernel::fuhfbig:
        fuhfbig(ncf, values, fa, fb, da, db, dc, pairs, nq, ng, nc, offsets, sizes, counts);
        break;
    }
}

} // namespace zam
