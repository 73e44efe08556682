// Fock builds from stored integrals: the readers that walk the in-core
// store and one on-disk storage pass quartet by quartet (shared by every
// stored-integral builder), and the Hartree-Fock and Coulomb builders.
//
// Function numbers are 1-based; packed position of (p, q), p >= q, is
// p(p-1)/2 + q (0-based in the spans: minus one). The stored values carry
// the block driver's permutational weights, so each value adds its
// Coulomb and exchange terms once, whatever the order of its indices.
// Stored values are in units of thr_store; a build at thr_cur rescales its
// matrices by thr_store/thr_cur after the stored contribution (in core at
// the end, on disk after the last pass), before int_fock adds the
// recomputed super-blocks.
#pragma once

#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// One on-disk storage pass as the builders read it.
struct DiskPass {
    std::int32_t nblk = 0, nquart = 0, nsplit = 0;
    std::vector<std::int32_t> ranges; // first and last super-block of each split
    std::vector<std::int32_t> counts; // values of kinds 72, 62, 2, 4, 8 of each split
    std::vector<std::int16_t> sizes;  // s1..s4 of each super-block
    std::vector<std::int32_t> quarts; // quartets of each super-block
    std::vector<std::int16_t> labels; // 4 per quartet, the kind in the signs
    std::vector<std::int16_t> v72, v62, v2;
    std::vector<std::int32_t> v4;
    std::vector<double> v8;
};

// Reads the next pass header (.numbq) and split record (.split), adding
// the time to read timers 1 and 2 of fckblk; fatal when they disagree.
void read_pass_header(DiskPass& pass);

namespace storedetail {

[[noreturn]] void corrupt(std::string_view what, std::int64_t n1, std::int64_t n2);
// A quartet of a kind whose values in its split are used up.
[[noreturn]] void exhausted(int kind, std::int64_t cursor, std::int64_t count);
// Reads the three label records of the pass (read timer 3).
void read_pass_labels(DiskPass& pass);
// Reads the value records of split r that the gates admit (read timer 4).
void read_split_values(DiskPass& pass, std::int64_t r, bool use72, bool use62);

inline std::int64_t packed(std::int64_t p, std::int64_t q)
{
    return p >= q ? p * (p - 1) / 2 + q - 1 : q * (q - 1) / 2 + p - 1;
}

// Every value of one quartet (position 4 fastest) whose magnitude exceeds
// the cut-off, handed to contract(v, i, j, k, l).
template <class T, class Contract>
inline void contract_quartet(const T* values, const std::array<std::int64_t, 4>& size,
                             const std::array<std::int64_t, 4>& offset, double cutoff, Contract& contract)
{
    for (std::int64_t a = 1; a <= size[0]; ++a)
        for (std::int64_t b = 1; b <= size[1]; ++b)
            for (std::int64_t e = 1; e <= size[2]; ++e)
                for (std::int64_t d = 1; d <= size[3]; ++d) {
                    const double v = double(*values++);
                    if (std::abs(v) > cutoff)
                        contract(v, offset[0] + a, offset[1] + b, offset[2] + e, offset[3] + d);
                }
}

} // namespace storedetail

// Walks the in-core store of fckctl quartet by quartet: block(values, s, o)
// gets the quartet's values (position 4 fastest), its four shell sizes and
// the functions before each shell (0-based first functions). Returns the
// values walked (and, when asked, the quartets); a store whose counters
// disagree with its contents stops at the first quartet that would read
// beyond the values stored.
template <class Block>
std::int64_t walk_core_blocks(std::int64_t ncf, Block&& block, std::int64_t* quartets_walked = nullptr)
{
    const FckCtl& fck = fckctl();
    std::int64_t used = 0;
    if (fck.nrecords <= 0)
        return used;
    const std::int64_t label_room = fck.ivalues - fck.ilabels[0];
    if (fck.ivalues == 0 || fck.nrecords > fck.nslots || fck.nlabels > label_room)
        storedetail::corrupt("in-core store counters", fck.nrecords, fck.nslots);
    const std::span<const double> values = work_span(fck.ivalues, std::max<std::int64_t>(1, fck.nvalues));
    std::array<I2View, 4> sizes, labels;
    for (std::size_t p = 0; p < 4; ++p) {
        sizes[p] = i2view(fck.irecords[p], fck.nslots);
        labels[p] = i2view(fck.ilabels[p], label_room);
    }
    const I4View quarts = i4view(fck.irecquart, fck.nslots);
    std::int64_t quartet = 0;
    for (std::int64_t blk = 1; blk <= fck.nrecords; ++blk) {
        std::array<std::int64_t, 4> s{};
        for (std::size_t p = 0; p < 4; ++p)
            s[p] = sizes[p].get(blk);
        const std::int64_t n = s[0] * s[1] * s[2] * s[3];
        const std::int64_t nq = quarts.get(blk);
        for (std::int64_t q = 0; q < nq; ++q) {
            if (quartet >= fck.nlabels || used + n > fck.nvalues) {
                if (quartets_walked)
                    *quartets_walked = quartet + 1;
                return used + n;
            }
            ++quartet;
            std::array<std::int64_t, 4> o{};
            for (std::size_t p = 0; p < 4; ++p) {
                o[p] = labels[p].get(quartet);
                if (o[p] < 0 || o[p] + s[p] > ncf)
                    storedetail::corrupt("in-core label beyond the basis", o[p] + s[p], ncf);
            }
            block(values.data() + used, s, o);
            used += n;
        }
    }
    if (quartets_walked)
        *quartets_walked = quartet;
    return used;
}

// Walks the in-core store of fckctl value by value: every value, no
// cut-off, handed to contract(v, i, j, k, l); counts as walk_core_blocks.
template <class Contract>
std::int64_t walk_core_store(std::int64_t ncf, Contract&& contract, std::int64_t* quartets_walked = nullptr)
{
    return walk_core_blocks(
        ncf,
        [&contract](const double* values, const std::array<std::int64_t, 4>& s, const std::array<std::int64_t, 4>& o) {
            storedetail::contract_quartet(values, s, o, -1.0, contract);
        },
        quartets_walked);
}

namespace storedetail {

// What the current threshold reads of an on-disk pass: kind 72 only below
// 1e-7 w, kind 62 below 1e-6 w (w = min(1, 4 dmax)), every value above
// half the current threshold in storage units.
struct DiskGates {
    bool use72 = false, use62 = false;
    double cutoff = 0.0;
};

inline DiskGates disk_gates(double thr_store, double thr_cur)
{
    const double w = std::min(1.0, 4.0 * std::sqrt(intctl().dens_max2));
    return {thr_cur < 1.0e-7 * w && thr_cur < 1.0e-7, thr_cur < 1.0e-6 * w && thr_cur < 1.0e-6,
            0.5 * thr_cur / thr_store};
}

// The quartets of one on-disk pass whose header int_fock has read: label
// files, then split by split the value records the gates admit, each
// quartet handed to quartet(values, s, o) with the values in their stored
// type. A quartet whose kind has no values left in its split is skipped,
// or with exhausted_fatal (damage, not screening) ends the run naming the
// file of its kind.
template <class Quartet>
void walk_disk_quartets(std::int64_t ncf, DiskPass& pass, bool use72, bool use62, bool exhausted_fatal,
                        Quartet&& quartet)
{
    read_pass_labels(pass);
    std::int64_t label = 0;
    for (std::int64_t r = 0; r < pass.nsplit; ++r) {
        read_split_values(pass, r, use72, use62);
        const std::int32_t* n = &pass.counts[std::size_t(5 * r)];
        std::array<std::int64_t, 5> cursor{};
        const std::int64_t first = pass.ranges[std::size_t(2 * r)];
        const std::int64_t last = pass.ranges[std::size_t(2 * r + 1)];
        if (first < 1 || last > pass.nblk)
            corrupt("split beyond its pass", first, last);
        for (std::int64_t t = first; t <= last; ++t) {
            std::array<std::int64_t, 4> s{};
            for (std::size_t p = 0; p < 4; ++p)
                s[p] = pass.sizes[std::size_t(4 * (t - 1)) + p];
            const std::int64_t nvals = s[0] * s[1] * s[2] * s[3];
            const std::int64_t nq = pass.quarts[std::size_t(t - 1)];
            for (std::int64_t q = 0; q < nq; ++q) {
                if (label >= pass.nquart)
                    corrupt("more quartets than labels", label + 1, pass.nquart);
                const std::int16_t* l = &pass.labels[std::size_t(4 * label)];
                ++label;
                int kind = kind72;
                if (l[0] < 0 && n[kind8] > 0)
                    kind = kind8;
                else if (l[1] < 0 && n[kind4] > 0)
                    kind = kind4;
                else if (l[2] < 0 && n[kind2] > 0)
                    kind = kind2;
                else if (l[3] < 0 && n[kind62] > 0)
                    kind = kind62;
                if ((kind == kind72 && !use72) || (kind == kind62 && !use62))
                    continue;
                if (cursor[std::size_t(kind)] >= n[kind]) {
                    // Name the file of the kind the label marks, before
                    // an empty count moved the quartet to kind 72.
                    const int marked = l[0] < 0   ? kind8
                                       : l[1] < 0 ? kind4
                                       : l[2] < 0 ? kind2
                                       : l[3] < 0 ? kind62
                                                  : kind72;
                    if (exhausted_fatal)
                        exhausted(marked, cursor[std::size_t(kind)], n[kind]);
                    continue;
                }
                if (cursor[std::size_t(kind)] + nvals > n[kind])
                    corrupt("quartet beyond the values of its split", cursor[std::size_t(kind)] + nvals, n[kind]);
                std::array<std::int64_t, 4> o{};
                for (std::size_t p = 0; p < 4; ++p) {
                    o[p] = std::abs(std::int64_t(l[p])) - 1;
                    if (o[p] < 0 || o[p] + s[p] > ncf)
                        corrupt("stored label beyond the basis", o[p] + s[p], ncf);
                }
                const std::size_t at = std::size_t(cursor[std::size_t(kind)]);
                switch (kind) {
                case kind8: quartet(pass.v8.data() + at, s, o); break;
                case kind4: quartet(pass.v4.data() + at, s, o); break;
                case kind2: quartet(pass.v2.data() + at, s, o); break;
                case kind62: quartet(pass.v62.data() + at, s, o); break;
                default: quartet(pass.v72.data() + at, s, o); break;
                }
                cursor[std::size_t(kind)] += nvals;
            }
        }
    }
}

} // namespace storedetail

// Walks one on-disk pass whose header int_fock has read (gates and skips as
// walk_disk_quartets), every value above the cut-off handed to
// contract(v, i, j, k, l).
template <class Contract>
void walk_disk_pass(std::int64_t ncf, DiskPass& pass, double thr_store, double thr_cur, Contract&& contract,
                    bool exhausted_fatal = false)
{
    const storedetail::DiskGates g = storedetail::disk_gates(thr_store, thr_cur);
    storedetail::walk_disk_quartets(ncf, pass, g.use72, g.use62, exhausted_fatal,
                                    [&](const auto* values, const std::array<std::int64_t, 4>& s,
                                        const std::array<std::int64_t, 4>& o) {
                                        storedetail::contract_quartet(values, s, o, g.cutoff, contract);
                                    });
}

// The same pass quartet by quartet: block(values, s, o) as in
// walk_core_blocks, the values in doubles, those at or below the cut-off
// (and a NaN) as zeros; a quartet with none above it is not handed on.
template <class Block>
void walk_disk_blocks(std::int64_t ncf, DiskPass& pass, double thr_store, double thr_cur, Block&& block,
                      bool exhausted_fatal = false)
{
    const storedetail::DiskGates g = storedetail::disk_gates(thr_store, thr_cur);
    std::vector<double> buffer;
    storedetail::walk_disk_quartets(
        ncf, pass, g.use72, g.use62, exhausted_fatal,
        [&](const auto* values, const std::array<std::int64_t, 4>& s, const std::array<std::int64_t, 4>& o) {
            const std::size_t n = std::size_t(s[0] * s[1] * s[2] * s[3]);
            if (buffer.size() < n)
                buffer.resize(n);
            bool any = false;
            for (std::size_t k = 0; k < n; ++k) {
                const double v = double(values[k]);
                const bool kept = std::abs(v) > g.cutoff;
                buffer[k] = kept ? v : 0.0;
                any = any || kept;
            }
            if (any)
                block(static_cast<const double*>(buffer.data()), s, o);
        });
}

// Closed shell, Hartree-Fock: F += 4v D Coulomb, -v D exchange.
void fock_core(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d, std::span<double> f);
// Open shell: Fa, Fb += 2v Dt Coulomb, -v Da / -v Db exchange.
void fcore_uhf(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
               std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb);
// Hybrid DFT, closed and open shell: exchange scaled by x. Pure DFT:
// Coulomb only (open shell: the same into both matrices). Each checks the
// values and quartets it consumed against the store's counts.
void fcore_hyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d,
               std::span<double> f);
void fcore_uhyb(double x, std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> da,
                std::span<const double> db, std::span<const double> dt, std::span<double> fa, std::span<double> fb);
void fcore_coul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> d, std::span<double> f);
void fcore_ucoul(std::int64_t ncf, double thr_store, double thr_cur, std::span<const double> dt, std::span<double> fa,
                 std::span<double> fb);
// One on-disk pass each; lastpass rescales after it.
void fdisk_hf(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
              std::span<const double> d, std::span<double> f);
void fdisk_coul(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                std::span<const double> d, std::span<double> f);
void fdisk_uhf(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
               std::span<const double> da, std::span<const double> db, std::span<const double> dt,
               std::span<double> fa, std::span<double> fb);
// Exchange scaled by the exact-exchange factor x. fdisk_hyb ends the run on
// a quartet whose kind is used up in its split, naming the file.
void fdisk_hyb(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
               std::span<const double> d, std::span<double> f);
void fdisk_uhyb(double x, std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                std::span<const double> da, std::span<const double> db, std::span<const double> dt,
                std::span<double> fa, std::span<double> fb);
// Coulomb only, into both matrices.
void fdisk_ucoul(std::int64_t ncf, DiskPass& pass, bool lastpass, double thr_store, double thr_cur,
                 std::span<const double> dt, std::span<double> fa, std::span<double> fb);

} // namespace zam
