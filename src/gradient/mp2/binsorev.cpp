// AO amplitude bins of the MP2 gradient (see binsorev.hpp).
#include "gradient/mp2/binsorev.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/units.hpp"
#include "mp2/packed.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

// Each pair is unpacked, transformed, packed again and given one slot in every bin; all bins stay
// in memory until o pairs are in. As the record number steps by r from bin to bin, r must be at
// least the number of flushes.
std::int64_t BinSoRev(std::int64_t ncf, std::int64_t nact, std::int32_t nprint, int tij_unit, int bins_unit,
                      double thresh, std::int64_t nvir, std::int64_t o, std::int64_t r, std::span<const double> virt)
{
    const std::int64_t nbins = ncf * (ncf + 1) / 2, nn = nvir * nvir;
    // These two buffers take 10 nbins o bytes together: ncf = 100 and o = 100 give 5050 bins and
    // 5,050,000 bytes.
    std::vector<std::int8_t> bin_codes(static_cast<std::size_t>(2 * nbins * o));
    std::vector<std::int32_t> bin_values(static_cast<std::size_t>(2 * nbins * o));
    std::vector<std::byte> in(static_cast<std::size_t>(5 * nn)), out(static_cast<std::size_t>(10 * o));
    std::vector<double> tmo(static_cast<std::size_t>(nn)), half(static_cast<std::size_t>(ncf * nvir)),
        tao(static_cast<std::size_t>(ncf * ncf));
    std::vector<Packed> coded(static_cast<std::size_t>(ncf * ncf));
    double cpu = 0.0, wall = 0.0;
    std::int64_t slot = 0, flushes = 0, written = 0, p = 0;
    const auto flush = [&] {
        // Slots beyond the last pair of a short batch are written too, with whatever they held
        // before; read_amplitude_bin counts pairs and does not decode them.
        for (std::int64_t b = 1; b <= nbins; ++b) {
            const std::size_t from = static_cast<std::size_t>((b - 1) * 2 * o);
            std::memcpy(out.data(), bin_codes.data() + from, std::size_t(2 * o));
            std::memcpy(out.data() + 2 * o, bin_values.data() + from, std::size_t(8 * o));
            io::write_direct(bins_unit, (b - 1) * r + flushes + 1, out);
            ++written;
        }
        ++flushes;
    };
    for (std::int64_t i = 1; i <= nact; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            ++p;
            if (++slot > o) {
                flush();
                slot = 1;
            }
            if (!io::read_direct(tij_unit, p, in))
                fatalerr(1, "MP2 Gradient", ".Tij ends before the record of a pair", p, 0);
            // The clocks start after the read and stop before the bins are filled, so the printed
            // times cover unpacking, transformation and packing but no file access.
            const double c0 = cputime(), w0 = walltime();
            for (std::int64_t k = 0; k < nn; ++k) {
                Packed v;
                std::memcpy(&v.n, in.data() + k, 1);
                // The mantissas follow all nn codes: with nn = 4, element k = 2 has its code in
                // byte 2 and its mantissa in bytes 12 to 15.
                std::memcpy(&v.p, in.data() + nn + 4 * k, 4);
                tmo[std::size_t(k)] = unpack(v, thresh);
            }
            // C_v T first, then times C_v^T: two matrix products through the ncf x nvir
            // intermediate instead of a fourfold sum over a, b, mu and nu.
            la::dgemm('N', 'N', la::Int(ncf), la::Int(nvir), la::Int(nvir), 1.0, virt.data(), la::Int(ncf), tmo.data(),
                      la::Int(nvir), 0.0, half.data(), la::Int(ncf));
            la::dgemm('N', 'T', la::Int(ncf), la::Int(ncf), la::Int(nvir), 1.0, half.data(), la::Int(ncf), virt.data(),
                      la::Int(ncf), 0.0, tao.data(), la::Int(ncf));
            // The full square is packed, not one triangle, because A_p need not be symmetric when
            // i and j differ.
            for (std::size_t k = 0; k < tao.size(); ++k)
                coded[k] = pack(tao[k], thresh);
            cpu += cputime() - c0;
            wall += walltime() - w0;
            std::int64_t b = 0;
            for (std::int64_t mu = 1; mu <= ncf; ++mu)
                for (std::int64_t nu = 1; nu <= mu; ++nu, ++b) {
                    // b counts from 0 here, one less than the bin number in flush. The order of
                    // the two values matters: read_amplitude_bin puts the first at (i, j) and the
                    // second at (j, i).
                    const std::size_t at = static_cast<std::size_t>(b * 2 * o + 2 * (slot - 1));
                    const Packed& x = coded[std::size_t((mu - 1) + ncf * (nu - 1))];
                    const Packed& y = coded[std::size_t((nu - 1) + ncf * (mu - 1))];
                    bin_codes[at] = x.n;
                    bin_values[at] = x.p;
                    bin_codes[at + 1] = y.n;
                    bin_values[at + 1] = y.p;
                }
        }
    // Writes the last batch, which the loop leaves in memory even when it is exactly full.
    flush();
    if (nprint >= 2) {
        io::write_line(6, " Virtual to AO transformation: ");
        io::writef(6, "(1X,F8.2,' minutes ',F8.2,' minutes ')", cpu / 60.0, wall / 60.0);
        io::write_line(6, io::list_directed(std::array<io::FmtValue, 4>{" Number of bins written: ",
                                                                         static_cast<long long>(written), " length ",
                                                                         static_cast<long long>(10 * o)}));
    }
    return written;
}

} // namespace zam
