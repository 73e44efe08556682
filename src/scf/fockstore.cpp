// Fock builds from stored integrals (see fockstore.hpp). The builders
// work quartet by quartet over square (ncf x ncf, 0-based, row-major)
// copies of the densities and accumulators of their own, folded back into
// the packed matrices once the walk is done.
#include "scf/fockstore.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace storedetail {

void corrupt(std::string_view what, std::int64_t n1, std::int64_t n2)
{
    fatalerr(1, "int_fock", "stored integrals corrupt: " + std::string(what), n1, n2);
}

void exhausted(int kind, std::int64_t cursor, std::int64_t count)
{
    const int unit = kind == kind72 ? unit_int72 : kind == kind62 ? unit_int62 : unit_integ;
    fatalerr(1, "int_fock", "stored integrals corrupt: a quartet of a kind used up in its split on " + store_file(unit),
             cursor, count);
}

void read_pass_labels(DiskPass& pass)
{
    const double c0 = cputime();
    const double w0 = walltime();
    rdint2(unit_sizes, pass.sizes, 4 * std::int64_t(pass.nblk));
    rdint4(unit_quart, pass.quarts, pass.nblk);
    pass.labels.clear();
    rdint2(unit_label, pass.labels, 4 * std::int64_t(pass.nquart));
    std::int64_t quartets = 0;
    for (const std::int32_t q : pass.quarts) {
        if (q < 0)
            corrupt("negative quartet count", q, 0);
        quartets += q;
    }
    if (quartets != pass.nquart)
        corrupt("quartet counts disagree with the pass header", quartets, pass.nquart);
    FckBlk& blk = fckblk();
    blk.read_cpu[2] += cputime() - c0;
    blk.read_elapsed[2] += walltime() - w0;
}

void read_split_values(DiskPass& pass, std::int64_t r, bool use72, bool use62)
{
    const double c0 = cputime();
    const double w0 = walltime();
    const std::int32_t* n = &pass.counts[std::size_t(5 * r)];
    if (use72 && n[kind72] > 0)
        rdint2(unit_int72, pass.v72, n[kind72]);
    if (use62 && n[kind62] > 0)
        rdint2(unit_int62, pass.v62, n[kind62]);
    if (n[kind2] > 0)
        rdint2(unit_integ, pass.v2, n[kind2]);
    if (n[kind4] > 0)
        rdint4(unit_integ, pass.v4, n[kind4]);
    if (n[kind8] > 0)
        rdint8(unit_integ, pass.v8, n[kind8]);
    FckBlk& blk = fckblk();
    blk.read_cpu[3] += cputime() - c0;
    blk.read_elapsed[3] += walltime() - w0;
}

} // namespace storedetail

namespace {

void rescale(std::int64_t ncf, double thr_store, double thr_cur, std::span<double> f)
{
    if (thr_store == thr_cur)
        return;
    const double ratio = thr_store / thr_cur;
    const std::size_t nt = std::size_t(ncf * (ncf + 1) / 2);
    for (std::size_t k = 0; k < nt; ++k)
        f[k] *= ratio;
}

void check(std::size_t have, std::int64_t ncf)
{
    if (std::int64_t(have) < ncf * (ncf + 1) / 2)
        fatalerr(1, "int_fock", "matrix shorter than the basis needs", ncf * (ncf + 1) / 2, std::int64_t(have));
}

using Shells = std::array<std::int64_t, 4>;

// A full row-major copy (ncf x ncf) of a packed symmetric matrix.
std::vector<double> square(std::int64_t ncf, std::span<const double> m)
{
    std::vector<double> s(std::size_t(ncf * ncf));
    for (std::int64_t p = 0; p < ncf; ++p)
        for (std::int64_t q = 0; q <= p; ++q) {
            const double v = m[std::size_t(p * (p + 1) / 2 + q)];
            s[std::size_t(p * ncf + q)] = v;
            s[std::size_t(q * ncf + p)] = v;
        }
    return s;
}

// Adds a square accumulator into a packed triangle. A value's term lands
// on (p, q) or on (q, p) as its indices come, so the off-diagonal element
// takes both places, the diagonal one its own once.
void fold(std::int64_t ncf, const std::vector<double>& g, std::span<double> f)
{
    for (std::int64_t p = 0; p < ncf; ++p) {
        double* row = f.data() + p * (p + 1) / 2;
        const double* gp = g.data() + p * ncf;
        for (std::int64_t q = 0; q < p; ++q)
            row[q] += gp[q] + g[std::size_t(q * ncf + p)];
        row[p] += gp[p];
    }
}

// A build from stored values over square working copies: Coulomb factor
// cj with the density dc, and exchange -x with one density (closed shell,
// Spins 1, into the Coulomb accumulator), with one per spin (open shell,
// Spins 2, into an accumulator each, the Coulomb one added to both at the
// end) or none (Spins 0). A quartet's values are walked in rows along
// position 4: the Coulomb sum of the pair (ij) and the exchange sums of (ik)
// and (jk) are dot products with rows of the densities, (kl) is an axpy of
// the row; (jl) and (il), whose rows stay the same for every k of a pair
// (ij), are summed over k first (in locals for the common sizes of
// position 4, down the columns otherwise) and added once a pair.
template <int Spins>
class SquareBuild {
public:
    SquareBuild(std::int64_t ncf, double cj, double x, std::span<const double> dc, std::span<const double> da,
                std::span<const double> db)
        : n_(ncf), cj_(cj), x_(x), dc_(square(ncf, dc)), gj_(std::size_t(ncf * ncf), 0.0)
    {
        if constexpr (Spins == 2) {
            dx_[0] = square(ncf, da);
            dx_[1] = square(ncf, db);
        }
        for (auto& g : gk_)
            g.assign(std::size_t(ncf * ncf), 0.0);
    }

    void operator()(const double* v, const Shells& s, const Shells& o)
    {
        // Position 4 is mostly an s, p or d shell: those sizes get their
        // own unrolled rows.
        switch (s[3]) {
        case 1:
            if (s[2] == 1)
                pairs_kl1(v, s, o);
            else
                pairs_l1(v, s, o);
            break;
        case 3: pairs_fixed<3>(v, s, o); break;
        case 5: pairs_fixed<5>(v, s, o); break;
        default: pairs_any(v, s, o); break;
        }
    }

    // Adds the build into the packed matrices (fb: the beta matrix of an
    // open shell, empty for a closed one).
    void fold_into(std::span<double> fa, std::span<double> fb)
    {
        if constexpr (Spins == 2) {
            for (std::size_t sp = 0; sp < 2; ++sp) {
                std::vector<double>& g = gk_[sp];
                for (std::size_t k = 0; k < g.size(); ++k)
                    g[k] += gj_[k];
            }
            fold(n_, gk_[0], fa);
            fold(n_, gk_[1], fb);
        } else {
            fold(n_, gj_, fa);
            if (!fb.empty())
                fold(n_, gj_, fb);
        }
    }

private:
    // The exchange density and accumulator of spin sp.
    const double* dx(std::size_t sp) const
    {
        if constexpr (Spins == 2)
            return dx_[sp].data();
        else
            return dc_.data();
    }
    double* gk(std::size_t sp)
    {
        if constexpr (Spins == 2)
            return gk_[sp].data();
        else
            return gj_.data();
    }

    // Positions 3 and 4 of one function each: the rows run along position
    // 2, (jl) and (jk) going into rows l and k.
    void pairs_kl1(const double* v, const Shells& s, const Shells& o)
    {
        // Locals: a store through the accumulators could alias the members.
        const std::int64_t n = n_;
        const double cj = cj_, x = x_;
        const std::int64_t s1 = s[0], s2 = s[1];
        const std::int64_t i0 = o[0], j0 = o[1], k = o[2], l = o[3];
        const double* dc = dc_.data();
        double* gj = gj_.data();
        const double dkl = cj * dc[k * n + l];
        double skl = 0.0;
        for (std::int64_t a = 0; a < s1; ++a, v += s2) {
            const std::int64_t i = i0 + a;
            const double* dij = dc + i * n + j0;
            double* gij = gj + i * n + j0;
            double st = 0.0;
            for (std::int64_t b = 0; b < s2; ++b) {
                st += v[b] * dij[b];
                gij[b] += v[b] * dkl;
            }
            skl += st;
            for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                const double* d = dx(sp);
                double* g = gk(sp);
                const double xik = x * d[i * n + k], xil = x * d[i * n + l];
                const double* lj = d + l * n + j0;
                const double* kj = d + k * n + j0;
                double* glj = g + l * n + j0;
                double* gkj = g + k * n + j0;
                double sik = 0.0, sil = 0.0;
                for (std::int64_t b = 0; b < s2; ++b) {
                    const double e = v[b];
                    sik += e * lj[b];
                    sil += e * kj[b];
                    glj[b] -= e * xik;
                    gkj[b] -= e * xil;
                }
                g[i * n + k] -= x * sik;
                g[i * n + l] -= x * sil;
            }
        }
        gj[k * n + l] += cj * skl;
    }

    // Position 4 of one function: the rows run along position 3 instead,
    // (kl) going into the accumulator's row l (the fold takes an element
    // from either side of the diagonal), so that every sum and axpy runs
    // along contiguous rows.
    void pairs_l1(const double* v, const Shells& s, const Shells& o)
    {
        // Locals: a store through the accumulators could alias the members.
        const std::int64_t n = n_;
        const double cj = cj_, x = x_;
        const std::int64_t s1 = s[0], s2 = s[1], s3 = s[2];
        const std::int64_t i0 = o[0], j0 = o[1], k0 = o[2], l0 = o[3];
        const double* dc = dc_.data();
        double* gj = gj_.data();
        const double* dl = dc + l0 * n + k0;
        double* gl = gj + l0 * n + k0;
        for (std::int64_t a = 0; a < s1; ++a) {
            const std::int64_t i = i0 + a;
            for (std::int64_t b = 0; b < s2; ++b, v += s3) {
                const std::int64_t j = j0 + b;
                const double dij = cj * dc[i * n + j];
                double sj = 0.0;
                for (std::int64_t c = 0; c < s3; ++c) {
                    sj += v[c] * dl[c];
                    gl[c] += v[c] * dij;
                }
                gj[i * n + j] += cj * sj;
                for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                    const double* d = dx(sp);
                    double* g = gk(sp);
                    const double xjl = x * d[j * n + l0], xil = x * d[i * n + l0];
                    const double* ik = d + i * n + k0;
                    const double* jk = d + j * n + k0;
                    double* gik = g + i * n + k0;
                    double* gjk = g + j * n + k0;
                    double tjl = 0.0, til = 0.0;
                    for (std::int64_t c = 0; c < s3; ++c) {
                        const double e = v[c];
                        tjl += e * ik[c];
                        til += e * jk[c];
                        gik[c] -= e * xjl;
                        gjk[c] -= e * xil;
                    }
                    g[j * n + l0] -= x * tjl;
                    g[i * n + l0] -= x * til;
                }
            }
        }
    }

    // Any position-4 size.
    void pairs_any(const double* v, const Shells& s, const Shells& o)
    {
        // Locals: a store through the accumulators could alias the members.
        const std::int64_t n = n_;
        const double cj = cj_, x = x_;
        const std::int64_t s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3];
        const std::int64_t i0 = o[0], j0 = o[1], k0 = o[2], l0 = o[3];
        const double* dc = dc_.data();
        double* gj = gj_.data();
        for (std::int64_t a = 0; a < s1; ++a) {
            const std::int64_t i = i0 + a;
            for (std::int64_t b = 0; b < s2; ++b, v += s3 * s4) {
                const std::int64_t j = j0 + b;
                const double dij = cj * dc[i * n + j];
                double sum_ij = 0.0;
                for (std::int64_t c = 0; c < s3; ++c) {
                    const std::int64_t k = k0 + c;
                    const double* w = v + c * s4;
                    const double* dkl = dc + k * n + l0;
                    double* jrow = gj + k * n + l0;
                    double sj = 0.0;
                    for (std::int64_t d = 0; d < s4; ++d) {
                        const double e = w[d];
                        sj += e * dkl[d];
                        jrow[d] += e * dij;
                    }
                    sum_ij += sj;
                    for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                        const double* jl = dx(sp) + j * n + l0;
                        const double* il = dx(sp) + i * n + l0;
                        double sik = 0.0, sjk = 0.0;
                        for (std::int64_t d = 0; d < s4; ++d) {
                            sik += w[d] * jl[d];
                            sjk += w[d] * il[d];
                        }
                        double* g = gk(sp);
                        g[i * n + k] -= x * sik;
                        g[j * n + k] -= x * sjk;
                    }
                }
                gj[i * n + j] += cj * sum_ij;
                for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                    const double* ik = dx(sp) + i * n + k0;
                    const double* jk = dx(sp) + j * n + k0;
                    double* rjl = gk(sp) + j * n + l0;
                    double* ril = gk(sp) + i * n + l0;
                    for (std::int64_t d = 0; d < s4; ++d) {
                        double tjl = 0.0, til = 0.0;
                        for (std::int64_t c = 0; c < s3; ++c) {
                            const double e = v[c * s4 + d];
                            tjl += e * ik[c];
                            til += e * jk[c];
                        }
                        rjl[d] -= x * tjl;
                        ril[d] -= x * til;
                    }
                }
            }
        }
    }

    // Position 4 of S4 functions: one pass along the rows, which unroll;
    // the density rows of (jl) and (il) and the sums of (jl) and (il) of a
    // pair (ij) stay in locals over every k.
    template <int S4>
    void pairs_fixed(const double* v, const Shells& s, const Shells& o)
    {
        // Locals: a store through the accumulators could alias the members.
        const std::int64_t n = n_;
        const double cj = cj_, x = x_;
        const std::int64_t s1 = s[0], s2 = s[1], s3 = s[2];
        const std::int64_t i0 = o[0], j0 = o[1], k0 = o[2], l0 = o[3];
        constexpr std::size_t ns = Spins == 0 ? 1 : std::size_t(Spins);
        const double* dc = dc_.data();
        double* gj = gj_.data();
        for (std::int64_t a = 0; a < s1; ++a) {
            const std::int64_t i = i0 + a;
            for (std::int64_t b = 0; b < s2; ++b, v += s3 * S4) {
                const std::int64_t j = j0 + b;
                const double dij = cj * dc[i * n + j];
                double sum_ij = 0.0;
                double jl[ns][S4], il[ns][S4], tjl[ns][S4], til[ns][S4];
                for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp)
                    for (int d = 0; d < S4; ++d) {
                        jl[sp][d] = dx(sp)[j * n + l0 + d];
                        il[sp][d] = dx(sp)[i * n + l0 + d];
                        tjl[sp][d] = 0.0;
                        til[sp][d] = 0.0;
                    }
                for (std::int64_t c = 0; c < s3; ++c) {
                    const std::int64_t k = k0 + c;
                    const double* w = v + c * S4;
                    const double* dkl = dc + k * n + l0;
                    double* jrow = gj + k * n + l0;
                    double e[S4];
#pragma GCC unroll 8
                    for (int d = 0; d < S4; ++d)
                        e[d] = w[d];
                    double sj = e[0] * dkl[0];
#pragma GCC unroll 8
                    for (int d = 1; d < S4; ++d)
                        sj += e[d] * dkl[d];
                    sum_ij += sj;
                    for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                        const double eik = dx(sp)[i * n + k];
                        const double ejk = dx(sp)[j * n + k];
                        double sik = e[0] * jl[sp][0], sjk = e[0] * il[sp][0];
#pragma GCC unroll 8
                        for (int d = 1; d < S4; ++d) {
                            sik += e[d] * jl[sp][d];
                            sjk += e[d] * il[sp][d];
                        }
#pragma GCC unroll 8
                        for (int d = 0; d < S4; ++d) {
                            tjl[sp][d] += e[d] * eik;
                            til[sp][d] += e[d] * ejk;
                        }
                        double* g = gk(sp);
                        g[i * n + k] -= x * sik;
                        g[j * n + k] -= x * sjk;
                    }
#pragma GCC unroll 8
                    for (int d = 0; d < S4; ++d)
                        jrow[d] += e[d] * dij;
                }
                gj[i * n + j] += cj * sum_ij;
                for (std::size_t sp = 0; sp < std::size_t(Spins); ++sp) {
                    double* g = gk(sp);
                    for (int d = 0; d < S4; ++d) {
                        g[j * n + l0 + d] -= x * tjl[sp][d];
                        g[i * n + l0 + d] -= x * til[sp][d];
                    }
                }
            }
        }
    }

    std::int64_t n_;
    double cj_, x_;
    std::vector<double> dc_;
    std::array<std::vector<double>, Spins == 2 ? 2 : 0> dx_;
    std::vector<double> gj_;
    std::array<std::vector<double>, Spins == 2 ? 2 : 0> gk_;
};

void core_count_check(std::int64_t used, std::string_view message)
{
    const FckCtl& fck = fckctl();
    if (used != fck.nvalues)
        fatalerr(1, "fock_core", message, fck.nvalues, used);
}

// One build of the spin case (fb empty: closed shell, Coulomb 4v Dc;
// open shell, 2v Dc into both) with exchange factor x (0: none) from the
// walk walk(build), added into the packed matrices.
template <class Walk>
void square_build(double x, std::int64_t ncf, std::span<const double> dc, std::span<const double> da,
                  std::span<const double> db, std::span<double> fa, std::span<double> fb, Walk&& walk)
{
    const bool open = !fb.empty();
    const double cj = open ? 2.0 : 4.0;
    if (x == 0.0) {
        SquareBuild<0> build(ncf, cj, 0.0, dc, da, db);
        walk(build);
        build.fold_into(fa, fb);
    } else if (!open) {
        SquareBuild<1> build(ncf, cj, x, dc, da, db);
        walk(build);
        build.fold_into(fa, fb);
    } else {
        SquareBuild<2> build(ncf, cj, x, dc, da, db);
        walk(build);
        build.fold_into(fa, fb);
    }
}

// The in-core build of the whole store into the packed matrices, then the
// rescaling; the values and quartets walked.
struct CoreWalked {
    std::int64_t values = 0, quartets = 0;
};

CoreWalked core_build(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> dc,
                      std::span<const double> da, std::span<const double> db, std::span<double> fa,
                      std::span<double> fb)
{
    CoreWalked walked;
    if (fckctl().nrecords > 0)
        square_build(x, ncf, dc, da, db, fa, fb,
                     [&](auto& build) { walked.values = walk_core_blocks(ncf, build, &walked.quartets); });
    rescale(ncf, thr_store, thr_cur, fa);
    if (!fb.empty())
        rescale(ncf, thr_store, thr_cur, fb);
    return walked;
}

// A DFT in-core build: the build, then the values and the quartets
// consumed against the store's counts under the member's name (a store
// that disagrees with its tables gives a wrong matrix otherwise).
void dft_core(std::string_view member, const CoreWalked& walked)
{
    const FckCtl& fck = fckctl();
    if (fck.nrecords <= 0)
        return;
    if (walked.values != fck.nvalues)
        fatalerr(1, member, "integrals .ne. intx", fck.nvalues, walked.values);
    if (walked.quartets != fck.nlabels)
        fatalerr(1, member, "quartets .ne. nqrt", fck.nlabels, walked.quartets);
}

} // namespace
void read_pass_header(DiskPass& pass)
{
    FckBlk& blk = fckblk();
    double c0 = cputime(), w0 = walltime();
    rdblkhdr(unit_numbq, pass.nblk, pass.nquart, pass.nsplit);
    blk.read_cpu[0] += cputime() - c0;
    blk.read_elapsed[0] += walltime() - w0;
    c0 = cputime();
    w0 = walltime();
    rdblkrec(unit_split, pass.ranges, pass.counts, pass.nsplit);
    blk.read_cpu[1] += cputime() - c0;
    blk.read_elapsed[1] += walltime() - w0;
    for (const std::int32_t n : pass.counts)
        if (n < 0)
            storedetail::corrupt("negative value count", n, 0);
}

void fock_core(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d, std::span<double> f)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    const CoreWalked walked = core_build(1.0, ncf, thr_store, thr_cur, d, d, d, f, {});
    core_count_check(walked.values, "integrals .ne. intx");
}

void fcore_uhf(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
               std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb)
{
    for (const std::size_t n : {da.size(), db.size(), dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    const CoreWalked walked = core_build(1.0, ncf, thr_store, thr_cur, dt, da, db, fa, fb);
    core_count_check(walked.values, "integrals NE intx");
}

void fcore_hyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d,
               std::span<double> f)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    dft_core("fcore_hyb", core_build(x, ncf, thr_store, thr_cur, d, d, d, f, {}));
}

void fcore_uhyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
                std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb)
{
    for (const std::size_t n : {da.size(), db.size(), dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    dft_core("fcore_uhyb", core_build(x, ncf, thr_store, thr_cur, dt, da, db, fa, fb));
}

void fcore_coul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d, std::span<double> f)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    dft_core("fcore_coul", core_build(0.0, ncf, thr_store, thr_cur, d, d, d, f, {}));
}

void fcore_ucoul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> dt, std::span<double> fa,
                 std::span<double> fb)
{
    for (const std::size_t n : {dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    dft_core("fcore_ucoul", core_build(0.0, ncf, thr_store, thr_cur, dt, dt, dt, fa, fb));
}

namespace {

// The closed-shell on-disk builders: exchange factor x (0: Coulomb only).
void closed_disk(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                 std::span<const double> d, std::span<double> f, bool exhausted_fatal = false)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    square_build(x, ncf, d, d, d, f, {}, [&](auto& build) {
        walk_disk_blocks(ncf, pass, thr_store, thr_cur, build, exhausted_fatal);
    });
    if (lastpass)
        rescale(ncf, thr_store, thr_cur, f);
}

} // namespace

void fdisk_hf(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
              std::span<const double> d, std::span<double> f)
{
    closed_disk(1.0, ncf, pass, lastpass, thr_store, thr_cur, d, f);
}

void fdisk_hyb(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
               std::span<const double> d, std::span<double> f)
{
    closed_disk(x, ncf, pass, lastpass, thr_store, thr_cur, d, f, true);
}

void fdisk_coul(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                std::span<const double> d, std::span<double> f)
{
    closed_disk(0.0, ncf, pass, lastpass, thr_store, thr_cur, d, f);
}

void fdisk_uhyb(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                std::span<const double> da, std::span<const double> db, std::span<const double> dt,
                std::span<double> fa, std::span<double> fb)
{
    for (const std::size_t n : {da.size(), db.size(), dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    // x = 0 would turn the exchange off, as a pure functional does; the
    // open-shell Coulomb builder is that case.
    square_build(x, ncf, dt, da, db, fa, fb,
                 [&](auto& build) { walk_disk_blocks(ncf, pass, thr_store, thr_cur, build); });
    if (lastpass) {
        rescale(ncf, thr_store, thr_cur, fa);
        rescale(ncf, thr_store, thr_cur, fb);
    }
}

void fdisk_uhf(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
               std::span<const double> da, std::span<const double> db, std::span<const double> dt,
               std::span<double> fa, std::span<double> fb)
{
    fdisk_uhyb(1.0, ncf, pass, lastpass, thr_store, thr_cur, da, db, dt, fa, fb);
}

void fdisk_ucoul(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                 std::span<const double> dt, std::span<double> fa, std::span<double> fb)
{
    fdisk_uhyb(0.0, ncf, pass, lastpass, thr_store, thr_cur, dt, dt, dt, fa, fb);
}

} // namespace zam
