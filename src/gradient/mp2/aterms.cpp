// The A-term amplitude sort of the MP2 gradient (see aterms.hpp).
#include "gradient/mp2/aterms.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "gradient/mp2/mp2gutil.hpp"
#include "mp2/packed.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace zam {

namespace {

// One record of packed values: n codes, then n mantissas.
struct PackedRecord {
    std::vector<std::int8_t> codes;
    std::vector<std::int32_t> values;
    // Staging buffer in the file layout, 5 bytes per value; read and write both go through it, so
    // an object handles one record at a time.
    std::vector<std::byte> bytes;
    explicit PackedRecord(std::int64_t n)
        : codes(std::size_t(n)), values(std::size_t(n)), bytes(std::size_t(5 * n))
    {
    }
    void read(int unit, std::int64_t rec, const char* what)
    {
        if (!io::read_direct(unit, rec, bytes))
            fatalerr(1, "MP2 Gradient", std::string(what) + " ends before the record of a pair", rec, 0);
        // The mantissas start at byte n, which need not be a multiple of 4 (n = 25 for nvir = 5),
        // so they are copied with memcpy instead of being read in place.
        std::memcpy(codes.data(), bytes.data(), codes.size());
        std::memcpy(values.data(), bytes.data() + codes.size(), 4 * values.size());
    }
    void write(int unit, std::int64_t rec)
    {
        std::memcpy(bytes.data(), codes.data(), codes.size());
        std::memcpy(bytes.data() + codes.size(), values.data(), 4 * values.size());
        io::write_direct(unit, rec, bytes);
    }
};

void timing_line(int unit, double cpu, double wall)
{
    io::writef(unit, "(1X,F8.2,' minutes ',F8.2,' minutes ')", cpu / 60.0, wall / 60.0);
}

} // namespace

// All v bins are filled in memory side by side, one slot of each per active pair, and written
// together once o pairs are in. r must be at least the number of such batches, or a record would
// land in the next bin: nact = 3 has 6 pairs, so o = 4 needs r >= 2.
std::int64_t binsorta(std::int64_t nact, std::int64_t nvir, int tij_unit, int bins_unit, std::int64_t o,
                      std::int64_t r)
{
    const std::int64_t v = nvir * (nvir + 1) / 2;
    PackedRecord record(nvir * nvir);
    std::vector<std::int8_t> bin_codes(std::size_t(2 * v * o));
    std::vector<std::int32_t> bin_values(std::size_t(2 * v * o));
    PackedRecord out(2 * o);
    std::int64_t slot = 0, batch = 0, written = 0, p = 0;
    // Writes the current batch, one record per bin. The buffers are not cleared afterwards, so a
    // partly filled last batch can carry old values in its unused slots; aikterm stops at the last
    // pair and does not use them.
    const auto flush = [&] {
        for (std::int64_t k = 1; k <= v; ++k) {
            const std::size_t from = std::size_t((k - 1) * 2 * o);
            std::copy_n(bin_codes.begin() + std::ptrdiff_t(from), 2 * o, out.codes.begin());
            std::copy_n(bin_values.begin() + std::ptrdiff_t(from), 2 * o, out.values.begin());
            out.write(bins_unit, (k - 1) * r + batch + 1);
        }
        written += v;
    };
    for (std::int64_t i = 1; i <= nact; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            ++p;
            // The flush waits for the pair that no longer fits, so the closing flush after the
            // loops finds a batch not yet written, full or not. With o = 4, pair 5 triggers the
            // first flush and takes slot 1 of the next batch.
            if (++slot > o) {
                flush();
                ++batch;
                slot = 1;
            }
            record.read(tij_unit, p, ".Tij");
            std::int64_t k = 0;
            for (std::int64_t a = 1; a <= nvir; ++a)
                for (std::int64_t b = 1; b <= a; ++b, ++k) {
                    const std::size_t ab = std::size_t((a - 1) + nvir * (b - 1)), ba = std::size_t((b - 1) + nvir * (a - 1));
                    const std::size_t at = std::size_t(k * 2 * o + 2 * (slot - 1));
                    // Codes and mantissas move as they are, without unpacking, so the sort loses
                    // no precision and needs no threshold.
                    bin_codes[at] = record.codes[ab];
                    bin_values[at] = record.values[ab];
                    bin_codes[at + 1] = record.codes[ba];
                    bin_values[at + 1] = record.values[ba];
                }
        }
    flush();
    io::write_line(6, io::list_directed(std::array<io::FmtValue, 4>{" Number of bins written:", static_cast<long long>(written),
                                                                     " length ", static_cast<long long>(10 * o)}));
    return written;
}

// Walks the active pairs in the same order as binsorta, since a slot does not say which pair it
// holds. The products are added to aik, so the caller sets its starting value.
void aikterm(std::int64_t nact, std::int64_t nvir, std::int64_t r, int bins_unit, std::int64_t o, double thresh,
             std::int32_t iprint, std::span<double> aik, std::int32_t iscs)
{
    const std::int64_t n = nact;
    std::vector<double> tab(std::size_t(n * n)), tbar(std::size_t(n * n));
    PackedRecord in(2 * o);
    std::int64_t k = 0;
    const auto value = [&](std::int64_t m) {
        return unpack(Packed{in.values[std::size_t(m)], in.codes[std::size_t(m)]}, thresh);
    };
    for (std::int64_t a = 1; a <= nvir; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            ++k;
            std::int64_t rec = 1, slot = 0;
            in.read(bins_unit, (k - 1) * r + rec, ".bins");
            for (std::int64_t i = 1; i <= n; ++i)
                for (std::int64_t j = 1; j <= i; ++j) {
                    // A further record is read only when another pair needs it: with nact = 3 and
                    // o = 3 the six pairs end with record 2 and no third is asked for.
                    if (++slot > o) {
                        ++rec;
                        in.read(bins_unit, (k - 1) * r + rec, ".bins");
                        slot = 1;
                    }
                    // T_ji(a, b) = T_ij(b, a), so the two values of a slot fill both triangles of
                    // Tab.
                    tab[std::size_t((i - 1) + n * (j - 1))] = value(2 * (slot - 1));
                    tab[std::size_t((j - 1) + n * (i - 1))] = value(2 * (slot - 1) + 1);
                }
            // ttilde works in place, and the products below still need the plain Tab.
            tbar = tab;
            ttilde(tbar, n, "n", iscs);
            la::dgemm('T', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, tbar.data(), la::Int(n), tab.data(), la::Int(n),
                      1.0, aik.data(), la::Int(n));
            // The pair (b, a): its matrices are the transposes.
            if (b < a)
                la::dgemm('N', 'T', la::Int(n), la::Int(n), la::Int(n), 1.0, tbar.data(), la::Int(n), tab.data(),
                          la::Int(n), 1.0, aik.data(), la::Int(n));
        }
    if (iprint >= 6) {
        io::write_line(6, " Aik");
        for (std::int64_t i = 1; i <= n; ++i) {
            std::string line;
            for (std::int64_t j = 1; j <= n; ++j)
                line += io::edit_f(aik[std::size_t((i - 1) + n * (j - 1))], 12, 6);
            io::write_line(6, line);
        }
    }
}

// The sort must finish first, and both phases must get the same o and r, from which they compute
// the record numbers.
void ATerms(std::int64_t nact, std::int64_t nvir, int tij_unit, int bins_unit, std::int32_t nprint, std::int64_t o,
            std::int64_t r, double thresh, std::int32_t iscs, std::span<double> aik)
{
    const double cpu0 = cputime(), wall0 = walltime();
    binsorta(nact, nvir, tij_unit, bins_unit, o, r);
    if (nprint >= 2) {
        io::write_line(6, io::list_directed(std::array<io::FmtValue, 1>{" CPU and elapsed time for sort for A-terms:"}));
        timing_line(6, cputime() - cpu0, walltime() - wall0);
    }
    aikterm(nact, nvir, r, bins_unit, o, thresh, nprint, aik, iscs);
}

} // namespace zam
