// The pair stage of the canonical MP2 module (see mp2ener.hpp).
#include "mp2/mp2ener.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "mp2/packed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zam {

// Turns half-transformed integrals into pair energies, one batch of granules at a time. For a
// batch, mp2ener first has binsort read the half-transformed file once and spread its nonzero
// elements over per-pair bins, which a BinWriter flushes to the bin file as whole granules. Then,
// granule by granule, mp2trans picks the matching records through the record-to-granule map,
// rebuilds one n x n matrix per pair and fills gaps by symmetry, and pair_sums takes the energies
// from the virtual block. The marks binsort leaves in WrittenPairs must be complete before
// mp2trans runs, because they decide which elements an image may fill.
Granules make_granules(std::int64_t npairs, std::int64_t ppg)
{
    Granules g;
    g.ppg = ppg;
    // ppg must be at least 1, or the loop would not advance. With 10 pairs and ppg = 4 the
    // granules are 1..4, 5..8 and 9..10; no pairs give no granules.
    for (std::int64_t first = 1; first <= npairs; first += ppg) {
        g.first.push_back(first);
        g.last.push_back(std::min(first + ppg - 1, npairs));
    }
    return g;
}

namespace {

// Needs i >= j >= 1: (3, 2) gives 3 + 2 = 5, and the last pair of row i is i(i+1)/2.
std::int64_t pair_number(std::int64_t i, std::int64_t j) { return i * (i - 1) / 2 + j; }

// The bins of every pair of a batch in the work array: per pair lbin
// entries (mantissa, label) and lbin exponent bytes, and a fill count.
struct Bins {
    // Slot k keeps its mantissa in word 2k and its label in word 2k + 1. Both spans point into the
    // work array and end with the retmark in binsort.
    std::span<std::int32_t> entries;
    std::span<std::int8_t> exponents;
    std::vector<std::int64_t> fill;
};

// Keeps references to the stage, the bins and the map, so these must outlive it. Its buffer holds
// one record: 9 bytes for each slot of a granule, 1 for the exponent and 8 for mantissa and label.
class BinWriter {
public:
    BinWriter(const PairStage& s, Bins& bins, std::vector<std::int32_t>& rec_granule)
        : s_(s), bins_(bins), rec_granule_(rec_granule),
          record_(static_cast<std::size_t>(9 * s.lbin * s.granules->ppg))
    {
    }

    // There is room on entry because a bin that fills up is flushed at once. With lbin = 4, pair 3
    // and one entry already in its bin, the slot is 2 * 4 + 1 = 9.
    void append(std::int64_t ij, std::int32_t mantissa, std::int8_t exponent, std::int32_t label)
    {
        const std::int64_t at = (ij - 1) * s_.lbin + bins_.fill[std::size_t(ij - 1)];
        bins_.entries[std::size_t(2 * at)] = mantissa;
        bins_.entries[std::size_t(2 * at + 1)] = label;
        bins_.exponents[std::size_t(at)] = exponent;
        // One full bin sends out its whole granule, the half-empty bins of the neighbouring pairs
        // included, since a record covers a granule.
        if (++bins_.fill[std::size_t(ij - 1)] == s_.lbin)
            flush(granule_of(ij));
    }

    void flush(std::int64_t g)
    {
        const Granules& gr = *s_.granules;
        const std::int64_t lbin = s_.lbin, ppg = gr.ppg;
        ++records_;
        // Grows in step with the record counter, so entry r - 1 is the granule of record r;
        // mp2trans relies on that to choose its records.
        rec_granule_.push_back(std::int32_t(g));
        // Slots left unused must read as label 0, which mp2trans skips. Without the clearing,
        // entries of the previous flush would come back as values of this granule.
        std::fill(record_.begin(), record_.end(), std::byte{0});
        for (std::int64_t p = gr.first[std::size_t(g - 1)]; p <= gr.last[std::size_t(g - 1)]; ++p) {
            const std::int64_t b = p - gr.first[std::size_t(g - 1)];
            const std::int64_t used = bins_.fill[std::size_t(p - 1)];
            // All exponents of the granule come first, then all entries. With lbin = 4 and ppg = 2
            // the exponents fill bytes 0..7 and the entries of the second pair start at 8 + 32 =
            // 40, in a record of 72 bytes.
            std::memcpy(record_.data() + b * lbin, bins_.exponents.data() + (p - 1) * lbin, static_cast<std::size_t>(used));
            std::memcpy(record_.data() + ppg * lbin + 8 * b * lbin, bins_.entries.data() + 2 * (p - 1) * lbin,
                        std::size_t(8 * used));
            bins_.fill[std::size_t(p - 1)] = 0;
        }
        io::write_direct(s_.bins_unit, records_, record_);
    }

    std::int64_t granule_of(std::int64_t ij) const { return (ij - 1) / s_.granules->ppg + 1; }
    std::int64_t records() const { return records_; }

private:
    const PairStage& s_;
    Bins& bins_;
    std::vector<std::int32_t>& rec_granule_;
    std::vector<std::byte> record_;
    std::int64_t records_ = 0;
};

} // namespace

// One bit for each unordered function pair, diagonal included; earlier marks are dropped.
void WrittenPairs::reset(std::int64_t n) { bits_.assign(std::size_t(n * (n + 1) / 2), false); }

std::int64_t binsort(const PairStage& s, std::int64_t g1, std::int64_t g2, std::vector<std::int32_t>& rec_granule,
                     WrittenPairs& written)
{
    const Granules& gr = *s.granules;
    const std::int64_t npairs = s.ncorr * (s.ncorr + 1) / 2;
    const std::int64_t m = s.ncorr;
    rec_granule.clear();
    written.reset(s.n);
    mmark();
    Bins bins;
    // Bins are laid out for all pairs, not just those of the batch, so that a pair number indexes
    // them directly. A slot takes one 8-byte word for its two 32-bit integers.
    const std::int64_t nslots = npairs * s.lbin;
    bins.entries = {reinterpret_cast<std::int32_t*>(work_span(getmem(nslots), nslots).data()), std::size_t(2 * nslots)};
    // Exponent bytes rounded up to whole words: 9 slots need 2.
    const std::int64_t ewords = (nslots + 7) / 8;
    bins.exponents = {reinterpret_cast<std::int8_t*>(work_span(getmem(ewords), ewords).data()), static_cast<std::size_t>(nslots)};
    bins.fill.assign(static_cast<std::size_t>(npairs), 0);
    BinWriter writer(s, bins, rec_granule);
    const std::int64_t p1 = gr.first[std::size_t(g1 - 1)], p2 = gr.last[std::size_t(g2 - 1)];

    // A record is two 4-byte labels, m * m exponent bytes and m * m 4-byte mantissas; for m = 3
    // that is 53 bytes.
    std::vector<std::byte> record(static_cast<std::size_t>(8 + 5 * m * m));
    std::vector<std::int32_t> mant(static_cast<std::size_t>(m * m));
    for (std::int64_t r = 1; r <= s.htr_records; ++r) {
        if (!io::read_direct(s.htr_unit, r, record))
            fatalerr(1, "binsort", " the half-transformed file ends before its last record", r, s.htr_records);
        std::int32_t kl[2];
        std::memcpy(kl, record.data(), 8);
        // A record labelled (-1, -1) ends the file early, so htr_records is only an upper bound.
        if (kl[0] == -1 && kl[1] == -1)
            break;
        if (kl[0] < 1 || kl[1] < 1 || kl[0] > s.n || kl[1] > s.n)
            fatalerr(1, "binsort", "wrong index", std::max(kl[0], kl[1]), s.n);
        // Marked whatever the batch and even if the elements turn out zero: mp2trans must tell a
        // computed zero from an element that was not computed.
        written.mark(kl[0], kl[1]);
        const auto* exps = reinterpret_cast<const std::int8_t*>(record.data() + 8);
        // The mantissas start at byte 8 + m * m, which need not be a multiple of 4, so they are
        // copied out and not read in place.
        std::memcpy(mant.data(), record.data() + 8 + m * m, std::size_t(4 * m * m));
        // G(i, j) belongs at (kl[0], kl[1]) of the matrix of pair ij, and G(j, i) at the
        // transposed place, hence the two labels.
        const std::int32_t a = binlabel(kl[0], kl[1]), b = binlabel(kl[1], kl[0]);
        for (std::int64_t i = 1; i <= m; ++i) {
            const std::int64_t ij0 = pair_number(i, 1);
            // Row i starts at pair ij0 and rows only go up, so nothing further on can fall into
            // the batch.
            if (ij0 > p2)
                break;
            if (ij0 + i - 1 < p1)
                continue;
            for (std::int64_t j = 1; j <= i; ++j) {
                const std::int64_t ij = ij0 + j - 1;
                if (ij < p1 || ij > p2)
                    continue;
                const std::size_t e1 = std::size_t((i - 1) + m * (j - 1)); // G(i, j)
                if (mant[e1] != 0 || exps[e1] != 0)
                    writer.append(ij, mant[e1], exps[e1], a);
                const std::size_t e2 = std::size_t((j - 1) + m * (i - 1)); // G(j, i)
                // For kl[0] == kl[1] both labels name the same element, so the second value is
                // left out.
                if (kl[0] != kl[1] && (mant[e2] != 0 || exps[e2] != 0))
                    writer.append(ij, mant[e2], exps[e2], b);
            }
        }
    }
    // Granules with something left in a bin, each once.
    std::int64_t last_flushed = 0;
    // Bins that never filled are still in memory here. A flush empties every bin of its granule,
    // so the sweep finds each remaining granule at its first nonempty pair.
    for (std::int64_t p = p1; p <= p2; ++p)
        if (bins.fill[std::size_t(p - 1)] > 0) {
            const std::int64_t g = writer.granule_of(p);
            if (g != last_flushed)
                writer.flush(g);
            last_flushed = g;
        }
    retmark();
    return writer.records();
}

void mp2trans(const PairStage& s, std::int64_t g, std::int64_t nrecords, std::span<const std::int32_t> rec_granule,
              const WrittenPairs& written, std::span<double> x)
{
    const Granules& gr = *s.granules;
    const std::int64_t n = s.n, lbin = s.lbin, ppg = gr.ppg;
    // Clears ppg blocks even for a shorter last granule, so x must have room for ppg * n * n
    // values.
    std::fill(x.begin(), x.begin() + ppg * n * n, 0.0);
    std::vector<std::byte> record(static_cast<std::size_t>(9 * lbin * ppg));
    std::vector<std::int32_t> entries(static_cast<std::size_t>(2 * lbin * ppg));
    const std::int64_t p1 = gr.first[std::size_t(g - 1)], p2 = gr.last[std::size_t(g - 1)];
    const auto image = [&](std::int64_t f, std::int64_t l) {
        // Function images are stored 7 to a function however many operations are in use, and the
        // sign of an image is the phase.
        return s.function_images[std::size_t(7 * (f - 1) + l - 1)];
    };
    // The operations are their own inverses: an operation below l that
    // carries (a, b) onto a pair with a record brings that pair's value.
    const auto lower_source = [&](std::int64_t a, std::int64_t b, std::int64_t l) {
        // If operations 1 and 3 both lead to recorded pairs, the test at l = 3 finds operation 1
        // and rejects the value, so the element comes from operation 1 alone.
        for (std::int64_t k = 1; k < l; ++k)
            if (written.has(std::abs(image(a, k)), std::abs(image(b, k))))
                return true;
        return false;
    };
    for (std::int64_t r = 1; r <= nrecords; ++r) {
        if (rec_granule[std::size_t(r - 1)] != g)
            continue;
        if (!io::read_direct(s.bins_unit, r, record))
            fatalerr(1, "mp2trans", " the bin file ends before its last record", r, nrecords);
        const auto* exps = reinterpret_cast<const std::int8_t*>(record.data());
        // Moves the entries to aligned storage; they follow the lbin * ppg exponent bytes written
        // by flush.
        std::memcpy(entries.data(), record.data() + lbin * ppg, entries.size() * 4);
        for (std::int64_t ij = p1; ij <= p2; ++ij) {
            const std::int64_t b = ij - p1;
            double* xij = x.data() + b * n * n;
            std::int64_t i = 1;
            // Finds the smallest i with i(i+1)/2 >= ij. For ij = 5 that is i = 3, and j = 5 - 3 =
            // 2.
            while (i * (i + 1) / 2 < ij)
                ++i;
            const std::int64_t j = ij - i * (i - 1) / 2;
            for (std::int64_t e = 0; e < lbin; ++e) {
                const std::int64_t at = b * lbin + e;
                const std::int32_t label = entries[std::size_t(2 * at + 1)];
                // Both halves are read as signed 16-bit numbers, so a function number above 32767
                // turns negative and is stopped by the range check below.
                const auto lo = std::int16_t(std::uint32_t(label) & 0xffffu);
                const auto hi = std::int16_t(std::uint32_t(label) >> 16);
                if (lo == 0 || hi == 0)
                    continue;
                if (lo < 0 || hi < 0 || lo > n || hi > n)
                    fatalerr(1, "mp2trans", "wrong index", lo, n);
                const Packed pv{entries[std::size_t(2 * at)], exps[at]};
                const double v = unpack(pv, s.thresh);
                xij[(lo - 1) + n * (hi - 1)] = v;
                for (std::int64_t l = 1; l <= s.nsym; ++l) {
                    const std::int32_t p = image(lo, l), q = image(hi, l);
                    const std::int64_t ap = std::abs(p), aq = std::abs(q);
                    // Orbitals a little off symmetry give images a little off
                    // the computed values: a computed element stays, and of
                    // the images only one is taken, so that the matrix does
                    // not depend on the order of the records.
                    if ((ap == lo && aq == hi) || written.has(ap, aq) || lower_source(ap, aq, l))
                        continue;
                    // The phase is the product of four signs: two functions and two orbitals. With
                    // only p and the image of orbital i negative, -1 is turned back to +1.
                    double sign = (p < 0 ? -1.0 : 1.0) * (q < 0 ? -1.0 : 1.0);
                    // Orbital images are packed nsym to an orbital, unlike the 7 of the functions,
                    // and go by the relative number i.
                    if (s.orbital_images[std::size_t(s.nsym * (i - 1) + l - 1)] < 0)
                        sign = -sign;
                    if (s.orbital_images[std::size_t(s.nsym * (j - 1) + l - 1)] < 0)
                        sign = -sign;
                    xij[(ap - 1) + n * (aq - 1)] = sign * v;
                }
            }
        }
    }
}

// Each element is divided by d, the occupied minus the virtual energies. For a diagonal pair with
// one virtual, K = 0.1, ei = ej = -0.5 and a virtual energy of 0.5, d is -2, e2 and singlet are
// both -0.005, triplet is 0 and norm is 0.0025.
Mp2Sums pair_sums(std::span<const double> k, std::int64_t nvirt, double ei, double ej,
                  std::span<const double> evirt, bool diagonal)
{
    double e2 = 0.0, norm = 0.0, singlet = 0.0, triplet = 0.0, os = 0.0;
    for (std::int64_t b = 0; b < nvirt; ++b)
        for (std::int64_t a = 0; a < nvirt; ++a) {
            const double kab = k[std::size_t(a + nvirt * b)], kba = k[std::size_t(b + nvirt * a)];
            const double d = ei + ej - evirt[std::size_t(a)] - evirt[std::size_t(b)];
            e2 += kab * (2.0 * kab - kba) / d;
            norm += (kab / d) * (2.0 * kab - kba) / d;
            singlet += 0.5 * kab * (kab + kba) / d;
            triplet += kab * (kab - kba) / d;
            os += kab * kab / d;
        }
    // A pair i > j also stands for (j, i), which is not in the list, so it counts twice.
    const double f = diagonal ? 1.0 : 2.0;
    Mp2Sums s;
    s.e2 = f * e2;
    // Replaces the default of 1, so that the leading 1 of the norm enters just once, through the
    // running tally.
    s.norm = f * norm;
    s.singlet = f * singlet;
    // The factor for i > j is already in the 3 here and the 2 of ss. A diagonal pair needs no case
    // of its own: its K is symmetric, so kab - kba vanishes.
    s.triplet = 3.0 * triplet;
    s.os = f * os;
    s.ss = 2.0 * triplet;
    return s;
}

namespace {

// Packs values (in units of the threshold already divided out by `pack`)
// into the exponent and mantissa halves of a record buffer.
void pack_into(std::span<const double> values, double thresh, std::span<std::int8_t> exps,
               std::span<std::int32_t> mants)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        const Packed p = pack(values[k], thresh);
        exps[k] = p.n;
        mants[k] = p.p;
    }
}

// Exponents and mantissas follow each other without padding, 5 bytes to a value.
void write_packed(int unit, std::int64_t rec, std::span<const std::int8_t> exps, std::span<const std::int32_t> mants)
{
    std::vector<std::byte> bytes(exps.size() + 4 * mants.size());
    std::memcpy(bytes.data(), exps.data(), exps.size());
    std::memcpy(bytes.data() + exps.size(), mants.data(), 4 * mants.size());
    io::write_direct(unit, rec, bytes);
}

// (ia|jm) and (im|ja) of a pair over the `.Kov` occupied set.
void wrkov(const PairStage& s, std::span<const double> x, std::int64_t ij)
{
    // The first nv * nr values hold (ia|jm) and the second (im|ja); both go out in one record.
    const std::int64_t n = s.n, nv = s.nvirt, nr = s.nrow, size = nv * nr;
    std::vector<double> t(static_cast<std::size_t>(nv * n)), kv(static_cast<std::size_t>(2 * size));
    std::vector<std::int8_t> exps(static_cast<std::size_t>(2 * size));
    std::vector<std::int32_t> mants(static_cast<std::size_t>(2 * size));
    // t = virt^T X, then (ia|jm) = t occ.
    la::dgemm('T', 'N', la::Int(nv), la::Int(n), la::Int(n), 1.0, s.virt.data(), la::Int(n), x.data(), la::Int(n),
              0.0, t.data(), la::Int(nv));
    la::dgemm('N', 'N', la::Int(nv), la::Int(nr), la::Int(n), 1.0, t.data(), la::Int(nv), s.kov_occ.data(),
              la::Int(n), 0.0, kv.data(), la::Int(nv));
    // t = virt^T X^T, then (im|ja) in (a, m).
    la::dgemm('T', 'T', la::Int(nv), la::Int(n), la::Int(n), 1.0, s.virt.data(), la::Int(n), x.data(), la::Int(n),
              0.0, t.data(), la::Int(nv));
    la::dgemm('N', 'N', la::Int(nv), la::Int(nr), la::Int(n), 1.0, t.data(), la::Int(nv), s.kov_occ.data(),
              la::Int(n), 0.0, kv.data() + size, la::Int(nv));
    pack_into(kv, s.thresh, exps, mants);
    // The record number is the pair number, so a pair's place in the file does not depend on the
    // batches.
    write_packed(s.kov_unit, ij, exps, mants);
}

// First-order amplitudes (ia|jb) / D of a pair.
void wrtij(const PairStage& s, std::span<const double> k, double ei, double ej, std::int64_t ij)
{
    const std::int64_t nv = s.nvirt;
    std::vector<double> t(k.begin(), k.end());
    // Orbital energies go by absolute number here: virtual a, counted from 0, sits at nocc + a.
    for (std::int64_t b = 0; b < nv; ++b)
        for (std::int64_t a = 0; a < nv; ++a)
            t[std::size_t(a + nv * b)] /= ei + ej - s.epsi[std::size_t(s.nocc + a)] - s.epsi[std::size_t(s.nocc + b)];
    std::vector<std::int8_t> exps(t.size());
    std::vector<std::int32_t> mants(t.size());
    pack_into(t, s.thresh, exps, mants);
    write_packed(s.tij_unit, ij, exps, mants);
}

} // namespace

void mp2ener(const PairStage& s, std::int64_t g1, std::int64_t g2, PairTallies& tallies)
{
    if (g1 > g2 || g1 < 1)
        return;
    const Granules& gr = *s.granules;
    const std::int64_t n = s.n, nv = s.nvirt;
    double t0 = walltime();
    std::vector<std::int32_t> rec_granule;
    WrittenPairs written;
    // binsort gives its bins back before it returns, so they and the matrices of x never share the
    // work array.
    const std::int64_t nrecords = binsort(s, g1, g2, rec_granule, written);
    tallies.sort_seconds += walltime() - t0;
    tallies.bin_records = nrecords;

    mmark();
    const std::span<double> x = work_span(getmem(gr.ppg * n * n), gr.ppg * n * n);
    std::vector<double> temp(static_cast<std::size_t>(n * nv)), k(static_cast<std::size_t>(nv * nv));
    const std::span<const double> evirt = s.epsi.subspan(static_cast<std::size_t>(s.nocc), static_cast<std::size_t>(nv));
    for (std::int64_t g = g1; g <= g2; ++g) {
        mp2trans(s, g, nrecords, rec_granule, written, x);
        for (std::int64_t ij = gr.first[std::size_t(g - 1)]; ij <= gr.last[std::size_t(g - 1)]; ++ij) {
            std::int64_t i = 1;
            while (i * (i + 1) / 2 < ij)
                ++i;
            const std::int64_t j = ij - i * (i - 1) / 2;
            // Back to absolute orbital numbers: with first = 3, relative orbital 2 is orbital 4.
            const std::int64_t ia = i + s.first - 1, ja = j + s.first - 1;
            const std::span<const double> xij = x.subspan(static_cast<std::size_t>((ij - gr.first[std::size_t(g - 1)]) * n * n),
                                                          std::size_t(n * n));
            if (s.kov_unit > 0) {
                const double tk = walltime();
                ++tallies.kov_records;
                wrkov(s, xij, ij);
                tallies.kov_seconds += walltime() - tk;
            }
            const double te = walltime();
            if (s.iprint >= 4) {
                io::writef(6, "(' Pair: ',2I6)", ia, ja);
                printmat(n, n, n, xij);
            }
            // debug_pair is an absolute pair number: orbitals 4 and 2 make 6 + 2 = 8, whatever the
            // relative number ij is.
            if (s.debug_pair > 0 && ia * (ia - 1) / 2 + ja == s.debug_pair) {
                io::writef(6, "(' AO exchange matrix for pair: ',2I6)", ia, ja);
                printmat(n, n, n, xij);
            }
            // K = C^T X C over the virtuals in two steps; temp holds X C.
            la::dgemm('N', 'N', la::Int(n), la::Int(nv), la::Int(n), 1.0, xij.data(), la::Int(n), s.virt.data(),
                      la::Int(n), 0.0, temp.data(), la::Int(n));
            la::dgemm('T', 'N', la::Int(nv), la::Int(nv), la::Int(n), 1.0, s.virt.data(), la::Int(n), temp.data(),
                      la::Int(n), 0.0, k.data(), la::Int(nv));
            if (s.iprint >= 4)
                printmat(nv, nv, nv, k);
            const double ei = s.epsi[std::size_t(ia - 1)], ej = s.epsi[std::size_t(ja - 1)];
            const Mp2Sums p = pair_sums(k, nv, ei, ej, evirt, i == j);
            Mp2Sums& sum = tallies.sums;
            sum.e2 += p.e2;
            sum.norm += p.norm;
            sum.singlet += p.singlet;
            sum.triplet += p.triplet;
            sum.os += p.os;
            sum.ss += p.ss;
            tallies.energy_seconds += walltime() - te;
            if (s.tij_unit > 0) {
                const double tt = walltime();
                ++tallies.tij_records;
                wrtij(s, k, ei, ej, ij);
                tallies.tij_seconds += walltime() - tt;
            }
            // ia and ja are absolute numbers, while ij is the relative pair number.
            if (s.iprint >= 3)
                io::writef(s.pair_unit, "(2I4,I6,F12.7,2X,F12.7)", ia, ja, ij, p.e2, p.norm);
        }
    }
    retmark();
}

} // namespace zam
