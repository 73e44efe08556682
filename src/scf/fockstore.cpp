// Fock builds from stored integrals (see fockstore.hpp).
#include "scf/fockstore.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"

#include <string>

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

using storedetail::packed;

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

// The closed-shell contraction: Coulomb 4v D, exchange -x v D (x = 0:
// Coulomb only).
struct ClosedShell {
    const double* d;
    double* f;
    double x;
    void operator()(double v, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        const std::int64_t ij = packed(i, j), kl = packed(k, l);
        const double c = 4.0 * v;
        f[ij] += c * d[kl];
        f[kl] += c * d[ij];
        if (x == 0.0)
            return;
        const double e = x * v;
        const std::int64_t ik = packed(i, k), jl = packed(j, l), il = packed(i, l), jk = packed(j, k);
        f[ik] -= e * d[jl];
        f[jl] -= e * d[ik];
        f[il] -= e * d[jk];
        f[jk] -= e * d[il];
    }
};

// The open-shell contraction: Coulomb 2v Dt into both, exchange -x v Dσ.
struct OpenShell {
    const double *da, *db, *dt;
    double *fa, *fb;
    double x;
    void operator()(double v, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        const std::int64_t ij = packed(i, j), kl = packed(k, l);
        const double c = 2.0 * v;
        const double cij = c * dt[kl], ckl = c * dt[ij];
        fa[ij] += cij;
        fb[ij] += cij;
        fa[kl] += ckl;
        fb[kl] += ckl;
        if (x == 0.0)
            return;
        const double e = x * v;
        const std::int64_t ik = packed(i, k), jl = packed(j, l), il = packed(i, l), jk = packed(j, k);
        fa[ik] -= e * da[jl];
        fa[jl] -= e * da[ik];
        fa[il] -= e * da[jk];
        fa[jk] -= e * da[il];
        fb[ik] -= e * db[jl];
        fb[jl] -= e * db[ik];
        fb[il] -= e * db[jk];
        fb[jk] -= e * db[il];
    }
};

void core_count_check(std::int64_t used, std::string_view message)
{
    const FckCtl& fck = fckctl();
    if (used != fck.nvalues)
        fatalerr(1, "fock_core", message, fck.nvalues, used);
}

// A DFT in-core build: the walk, the rescaling, then the values and the
// quartets consumed against the store's counts under the member's name (a
// store that disagrees with its tables gives a wrong matrix otherwise).
template <class Contract>
void dft_core(std::string_view member, std::int64_t ncf, double thr_store, double thr_cur, Contract& c,
              std::span<double> fa, std::span<double> fb)
{
    const FckCtl& fck = fckctl();
    std::int64_t quartets = 0;
    const std::int64_t used = walk_core_store(ncf, c, &quartets);
    rescale(ncf, thr_store, thr_cur, fa);
    if (!fb.empty())
        rescale(ncf, thr_store, thr_cur, fb);
    if (fck.nrecords <= 0)
        return;
    if (used != fck.nvalues)
        fatalerr(1, member, "integrals .ne. intx", fck.nvalues, used);
    if (quartets != fck.nlabels)
        fatalerr(1, member, "quartets .ne. nqrt", fck.nlabels, quartets);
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
    ClosedShell c{d.data(), f.data(), 1.0};
    const std::int64_t used = walk_core_store(ncf, c);
    rescale(ncf, thr_store, thr_cur, f);
    core_count_check(used, "integrals .ne. intx");
}

void fcore_uhf(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
               std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb)
{
    for (const std::size_t n : {da.size(), db.size(), dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    OpenShell c{da.data(), db.data(), dt.data(), fa.data(), fb.data(), 1.0};
    const std::int64_t used = walk_core_store(ncf, c);
    rescale(ncf, thr_store, thr_cur, fa);
    rescale(ncf, thr_store, thr_cur, fb);
    core_count_check(used, "integrals NE intx");
}

void fcore_hyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d,
               std::span<double> f)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    ClosedShell c{d.data(), f.data(), x};
    dft_core("fcore_hyb", ncf, thr_store, thr_cur, c, f, {});
}

void fcore_uhyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
                std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb)
{
    for (const std::size_t n : {da.size(), db.size(), dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    OpenShell c{da.data(), db.data(), dt.data(), fa.data(), fb.data(), x};
    dft_core("fcore_uhyb", ncf, thr_store, thr_cur, c, fa, fb);
}

void fcore_coul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d, std::span<double> f)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    ClosedShell c{d.data(), f.data(), 0.0};
    dft_core("fcore_coul", ncf, thr_store, thr_cur, c, f, {});
}

void fcore_ucoul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> dt, std::span<double> fa,
                 std::span<double> fb)
{
    for (const std::size_t n : {dt.size(), fa.size(), fb.size()})
        check(n, ncf);
    OpenShell c{dt.data(), dt.data(), dt.data(), fa.data(), fb.data(), 0.0};
    dft_core("fcore_ucoul", ncf, thr_store, thr_cur, c, fa, fb);
}

namespace {

// The closed-shell on-disk builders: exchange factor x (0: Coulomb only).
void closed_disk(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                 std::span<const double> d, std::span<double> f, bool exhausted_fatal = false)
{
    check(d.size(), ncf);
    check(f.size(), ncf);
    ClosedShell c{d.data(), f.data(), x};
    walk_disk_pass(ncf, pass, thr_store, thr_cur, c, exhausted_fatal);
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
    OpenShell c{da.data(), db.data(), dt.data(), fa.data(), fb.data(), x};
    walk_disk_pass(ncf, pass, thr_store, thr_cur, c);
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
