// Integral buffers of a quartet block (see memrecur.hpp).
#include "integrals/blocks/memrecur.hpp"

#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <algorithm>
#include <string_view>

namespace zam {

namespace {

// Reserves the integral, sp-shell and recursion buffers of a quartet block, with sizes that depend
// on the task. memrecur turns the task code of intblk() into a Task, derives the dimensions from
// the block descriptors, and publishes the indices both in the module-wide RecBuffers and in
// blk.buf. Blocks with an angular sum code of at most 2 stop after the contraction and primitive
// buffers; larger ones go on to the sp-shell slots and the recursion buffers.
enum class Task { fock, shif, forc, hess };

// Matches by prefix, so trailing text in the code is ignored; an empty or unknown code counts as
// fock.
Task task_of(std::string_view where)
{
    if (where.starts_with("shif"))
        return Task::shif;
    if (where.starts_with("forc"))
        return Task::forc;
    if (where.starts_with("hess"))
        return Task::hess;
    return Task::fock;
}

// The reserved words per quartet of one L-shell buffer row, by task.
std::int64_t by_task(Task t, std::int64_t plain, std::int64_t shif, std::int64_t forc)
{
    // Both fock and hess take the plain size.
    return t == Task::shif ? shif : t == Task::forc ? forc : plain;
}

// Words per quartet of the transfer from one side: sum over t of
// cumcomp(t) cumcomp(M + 1 - t), t = 1 .. M - side + 1.
std::int64_t transfer_words(std::int64_t m, std::int64_t side)
{
    // For m = 4 and side = 3, t runs over 1 and 2, giving cumcomp(1) cumcomp(4) + cumcomp(2)
    // cumcomp(3). When m < side the loop does not run and the sum is 0.
    std::int64_t s = 0;
    for (std::int64_t t = 1; t <= m - side + 1; ++t)
        s += cumcomp(t) * cumcomp(m + 1 - t);
    return s;
}

} // namespace

RecBuffers& recbufs()
{
    static RecBuffers state;
    return state;
}

MemRecurResult memrecur(std::int64_t nq)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    RecBuffers& rb = recbufs();
    const Task task = task_of(blk.where);
    const std::int64_t bmax = d.lmxbra, kmax = d.lmxket;
    const std::int64_t bs = d.lsbra, ks = d.lsket, m = d.lstot;
    const std::int64_t nl = d.nlsh;

    if (task == Task::shif || task == Task::forc) {
        rb.trfdim[0] = cumcomp(bmax + 1);
        rb.trfdim[1] = cumcomp(kmax + 1);
        // Two sp shells give {4, 4, 1, 1}, three give {4, 4, 4, 1} and four give all 4.
        rb.lsmult = {nl >= 2 ? 4 : 1, nl >= 2 ? 4 : 1, nl >= 3 ? 4 : 1, nl == 4 ? 4 : 1};
    } else {
        rb.trfdim[0] = cumcomp(bmax);
        rb.trfdim[1] = cumcomp(kmax);
        rb.lsmult = {1, 1, 1, 1};
    }
    rb.trfdim[2] = std::max(rb.trfdim[0], rb.trfdim[1]);
    blk.buf.nspbra = rb.trfdim[0];
    blk.buf.nspket = rb.trfdim[1];
    blk.buf.nspmax = rb.trfdim[2];
    blk.buf.nsp12 = rb.lsmult[0];
    blk.buf.nsp34 = rb.lsmult[1];
    blk.buf.nsp3 = rb.lsmult[2];
    blk.buf.nsp4 = rb.lsmult[3];

    MemRecurResult r;
    // Everything is reset to 1 before any reservation, so the early return below leaves no index
    // from an earlier block behind.
    rb.recbuf = {1, 1, 1};
    rb.lsbuf.fill(1);
    {
        KernelBuffers& kb = blk.buf;
        kb.ibsp1 = kb.ibsp2 = kb.ibsp3 = kb.ibsp4 = kb.ibsp12 = kb.ibsp34 = 1;
        kb.ibsp13 = kb.ibsp14 = kb.ibsp23 = kb.ibsp24 = 1;
        kb.ibsp123 = kb.ibsp124 = kb.ibsp134 = kb.ibsp234 = kb.ibsp1234 = 1;
    }
    blk.buf.contrbuf = 1;
    blk.buf.primbuf = 1;

    const std::int64_t ng = nq * d.ngcq;
    const std::int64_t nc = d.ncrtq;
    const std::int64_t sb = cumcomp(bs), sk = cumcomp(ks);
    const std::int64_t b1 = cumcomp(bs - 1), k1 = cumcomp(ks - 1);
    std::int64_t contr = 0, prim = 0;
    switch (task) {
    case Task::fock:
        contr = nc * ng;
        prim = sb * sk * ng;
        break;
    case Task::shif:
        contr = 7 * nc * ng;
        prim = (6 * b1 * k1 + sb * sk) * ng;
        break;
    case Task::forc:
        // One buffer must fit the larger of two layouts: with nc = 3 and sb = sk = 4, the 64 words
        // of the second outweigh the 27 of the first.
        contr = std::max(9 * nc, 4 * sb * sk) * ng;
        prim = 10 * b1 * k1 * ng;
        break;
    case Task::hess:
        contr = std::max(54 * nc, 10 * sb * sk) * ng;
        prim = 55 * b1 * k1 * ng;
        break;
    }
    blk.buf.contrbuf = getmem(contr);
    blk.buf.primbuf = getmem(prim);
    blk.buf.contrwords = contr;
    blk.buf.primwords = prim;
    r.count = 1;
    // Low blocks get no sp-shell or recursion buffers, and the levels, components and transfer
    // fields of r keep their defaults.
    if (m <= 2)
        return r;

    const std::int64_t cb = cumcomp(bmax), ck = cumcomp(kmax);
    const std::int64_t cb1 = cumcomp(bmax + 1), ck1 = cumcomp(kmax + 1);
    auto reserve = [&](std::size_t slot, std::int64_t words) {
        // Sizes passed here are words per quartet; unlike contr and prim they carry no factor
        // ngcq.
        rb.lsbuf[slot - 1] = getmem(words * nq);
        ++r.count;
    };
    // A pair of slots: both reserved, or the second aliasing the first.
    auto reserve_pair = [&](std::size_t first, std::int64_t words, bool both) {
        reserve(first, words);
        if (both)
            reserve(first + 1, words);
        else
            rb.lsbuf[first] = rb.lsbuf[first - 1];
    };
    if (nl >= 1) {
        reserve_pair(1, by_task(task, cb * sk, 6 * k1 * cb + cb1 * sk, 10 * k1 * cb + 4 * cb1 * sk), nl >= 2);
        reserve_pair(3, by_task(task, ck * sb, 6 * b1 * ck + ck1 * sb, 10 * b1 * ck + 4 * ck1 * sb), nl >= 2);
    }
    if (nl >= 2) {
        const std::int64_t w = by_task(task, cb * ck, cb1 * ck1 + 6 * cb * ck, 4 * cb1 * ck1 + 10 * cb * ck);
        // With two sp shells slot 6 aliases 5 and slot 8 aliases 7, but 5 and 7 stay separate; a
        // third sp shell makes all four distinct.
        reserve_pair(5, w, nl >= 3);
        reserve_pair(7, w, nl >= 3);
        reserve(9, by_task(task, sk, 6 * k1 + 4 * sk, 10 * k1 + 16 * sk));
        reserve(10, by_task(task, sb, 6 * b1 + 4 * sb, 10 * b1 + 16 * sb));
    }
    if (nl >= 3) {
        // Slots 11 to 14 get one common size, so the larger of the bra and ket counts is used.
        const std::int64_t c = std::max(cb, ck), c1 = std::max(cb1, ck1);
        const std::int64_t w = by_task(task, c, 6 * c + 4 * c1, 10 * c + 16 * c1);
        reserve_pair(11, w, nl == 4);
        reserve_pair(13, w, nl == 4);
    }
    if (nl == 4)
        reserve(15, by_task(task, 1, 22, 74));
    // The sp-split buffers under the names the contraction, zeroing and
    // ordering stages read.
    KernelBuffers& kb = blk.buf;
    const auto& ls = rb.lsbuf;
    // These are copies of the indices, so they must follow the last reserve; slots that were not
    // reserved pass on their 1.
    kb.ibsp1 = ls[0], kb.ibsp2 = ls[1], kb.ibsp3 = ls[2], kb.ibsp4 = ls[3];
    kb.ibsp13 = ls[4], kb.ibsp14 = ls[5], kb.ibsp23 = ls[6], kb.ibsp24 = ls[7];
    kb.ibsp12 = ls[8], kb.ibsp34 = ls[9];
    kb.ibsp123 = ls[10], kb.ibsp124 = ls[11], kb.ibsp134 = ls[12], kb.ibsp234 = ls[13];
    kb.ibsp1234 = ls[14];

    r.levels = m;
    r.components = cumcomp(m);
    // One transfer buffer serves either direction, hence the larger of the two sums.
    r.transfer = std::max(m >= bs ? transfer_words(m, bs) : 0, m >= ks ? transfer_words(m, ks) : 0);
    rb.recbuf[0] = getmem(nq * sb * sk);
    // Holds r.levels times r.components words per quartet.
    rb.recbuf[1] = getmem(nq * m * cumcomp(m));
    rb.recbuf[2] = getmem(nq * r.transfer);
    r.count += 3;
    return r;
}

} // namespace zam
