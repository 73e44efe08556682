// The X, W and Y terms of the MP2 gradient (see xwyterms.hpp).
#include "gradient/mp2/xwyterms.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/units.hpp"
#include "gradient/mp2/mp2gutil.hpp"
#include "mp2/packed.hpp"

#include <array>
#include <cstring>

namespace zam {

namespace {

using la::Int;

// C (m x n) = alpha op(A) op(B) + beta C, leading dimensions the row counts.
void gemm(char ta, char tb, std::int64_t m, std::int64_t n, std::int64_t k, double alpha, const double* a,
          std::int64_t lda, const double* b, std::int64_t ldb, double beta, double* c)
{
    // C is taken as tightly packed, its leading dimension being m. Writing into a block of whole
    // columns of a larger matrix works; a block of part of the rows does not.
    la::dgemm(ta, tb, Int(m), Int(n), Int(k), alpha, a, Int(lda), b, Int(ldb), beta, c, Int(m));
}

// n packed values of record rec: n codes, then n mantissas.
void read_packed(int unit, std::int64_t rec, std::int64_t n, double thresh, std::vector<std::byte>& bytes,
                 std::span<double> out, const char* what, bool report_negative)
{
    // One code byte and four mantissa bytes per value. The buffer belongs to the caller and is
    // reused from pair to pair.
    bytes.resize(std::size_t(5 * n));
    if (!io::read_direct(unit, rec, bytes))
        fatalerr(1, "MP2 Gradient", std::string(what) + " ends before the record of a pair", rec, 0);
    for (std::int64_t k = 0; k < n; ++k) {
        Packed v;
        std::memcpy(&v.n, bytes.data() + k, 1);
        // The mantissas start right after the n codes, usually not on a 4-byte boundary, hence the
        // copy. For n = 3 the second value has its code in byte 1 and its mantissa in bytes 7 to
        // 10.
        std::memcpy(&v.p, bytes.data() + n + 4 * k, 4);
        // A negative code is only reported, with its 1-based position; the value is unpacked and
        // used like the others.
        if (report_negative && v.n < 0)
            io::write_line(6, io::list_directed(std::array<io::FmtValue, 4>{
                                  " Threshold Tij - imov:", static_cast<long long>(k + 1), " i1:",
                                  static_cast<long long>(v.n)}));
        out[std::size_t(k)] = unpack(v, thresh);
    }
}

// U A U^T for U (ncf x nv) and A (nv x nv).
std::vector<double> back(std::span<const double> u, std::span<const double> a, std::int64_t ncf, std::int64_t nv)
{
    std::vector<double> t(static_cast<std::size_t>(ncf * nv)), out(static_cast<std::size_t>(ncf * ncf));
    // Multiplying through the ncf x nv intermediate keeps the work to two ordinary matrix
    // products. A need not be symmetric.
    gemm('N', 'N', ncf, nv, nv, 1.0, u.data(), ncf, a.data(), nv, 0.0, t.data());
    gemm('N', 'T', ncf, ncf, nv, 1.0, t.data(), ncf, u.data(), ncf, 0.0, out.data());
    return out;
}

} // namespace

XwyTerms xwyterms(const XwyInput& in, int tij_unit, int kov_unit, std::int32_t nprint)
{
    const std::int64_t ncf = in.ncf, nocc = in.nocc, ncore = in.ncore;
    // The columns of cano and the entries of eps run core, active, virtual; the three pointers
    // below depend on that order.
    const std::int64_t nact = nocc - ncore, nvir = ncf - nocc, nn = nvir * nvir, f = nvir * nocc;
    const double* const occa = in.cano.data();
    const double* const occu = in.cano.data() + ncore * ncf;
    const double* const virt = in.cano.data() + nocc * ncf;
    std::vector<double> tsum1(static_cast<std::size_t>(nn), 0.0), tsum2(tsum1), tsum4(tsum1), tt(tsum1), txx(tsum1);
    std::vector<double> tij(static_cast<std::size_t>(nn)), ttil(static_cast<std::size_t>(nn)),
        b1(static_cast<std::size_t>(f), 0.0);
    std::vector<double> kov(static_cast<std::size_t>(2 * f));
    std::vector<std::byte> bytes;
    const auto add_scaled = [](std::vector<double>& to, const std::vector<double>& from, double s) {
        for (std::size_t k = 0; k < to.size(); ++k)
            to[k] += s * from[k];
    };
    // The record number is counted along, so the loop order must match the order of the files:
    // pair (3, 2) is record 3 + 2 = 5.
    std::int64_t d = 0;
    for (std::int64_t i = 1; i <= nact; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            ++d;
            // i and j count active orbitals only, so the core energies are skipped.
            const double eij = in.eps[std::size_t(ncore + i - 1)] + in.eps[std::size_t(ncore + j - 1)];
            read_packed(tij_unit, d, nn, in.thresh, bytes, tij, ".Tij", true);
            // ttilde works in place, and the plain amplitudes are still needed below, so it gets a
            // copy.
            ttil = tij;
            ttilde(ttil, nvir, "y", in.iscs);
            read_packed(kov_unit, d, 2 * f, in.thresh, bytes, kov, ".Kov", false);
            gemm('N', 'N', nvir, nocc, nvir, 1.0, ttil.data(), nvir, kov.data(), nvir, 1.0, b1.data());
            // Pair (j, i) is not on file: its T~ is the transpose of this one, and its exchange
            // matrix is the second half of the same record. A diagonal pair has no separate
            // partner and would count twice.
            if (j < i)
                gemm('T', 'N', nvir, nocc, nvir, 1.0, ttil.data(), nvir, kov.data() + f, nvir, 1.0, b1.data());
            // One product serves two sums: unweighted for Tsum1, times the pair's orbital energies
            // for Tsum4.
            gemm('N', 'N', nvir, nvir, nvir, 1.0, tij.data(), nvir, ttil.data(), nvir, 0.0, tt.data());
            add_scaled(tsum1, tt, 1.0);
            add_scaled(tsum4, tt, eij);
            if (j < i) {
                // With both factors transposed this is T_ji T~_ji, not the transpose of the
                // product above, so it must be formed separately.
                gemm('T', 'T', nvir, nvir, nvir, 1.0, tij.data(), nvir, ttil.data(), nvir, 0.0, tt.data());
                add_scaled(tsum1, tt, 1.0);
                add_scaled(tsum4, tt, eij);
            }
            // Tij times the diagonal of the virtual energies, then T~.
            for (std::int64_t b = 0; b < nvir; ++b)
                for (std::int64_t a = 0; a < nvir; ++a)
                    txx[std::size_t(a + nvir * b)] = tij[std::size_t(a + nvir * b)] * in.eps[std::size_t(nocc + b)];
            // Added straight into Tsum2. The energies scale the columns of T, which puts them
            // between the two factors.
            gemm('N', 'N', nvir, nvir, nvir, 1.0, txx.data(), nvir, ttil.data(), nvir, 1.0, tsum2.data());
            if (j < i) {
                // Reads T at (b, a) to form T_ji = T_ij^T, while the energy still goes with the
                // column index b.
                for (std::int64_t b = 0; b < nvir; ++b)
                    for (std::int64_t a = 0; a < nvir; ++a)
                        txx[std::size_t(a + nvir * b)] = tij[std::size_t(b + nvir * a)] * in.eps[std::size_t(nocc + b)];
                gemm('N', 'T', nvir, nvir, nvir, 1.0, txx.data(), nvir, ttil.data(), nvir, 1.0, tsum2.data());
            }
        }
    const std::span<const double> v(virt, std::size_t(ncf * nvir));
    XwyTerms out;
    out.x = back(v, tsum1, ncf, nvir);
    const std::vector<double> w1 = back(v, tsum2, ncf, nvir), w2 = back(v, tsum4, ncf, nvir);
    out.w.assign(std::size_t(ncf * ncf), 0.0);
    // The pair-energy part enters with a minus sign; the occupied-virtual part is added below with
    // beta = 1, so W must be set here first.
    for (std::size_t k = 0; k < out.w.size(); ++k)
        out.w[k] = 2.0 * w1[k] - 2.0 * w2[k];
    std::vector<double> tmss02(static_cast<std::size_t>(ncf * nocc));
    // The factor 2 is already in here. The further -2 in each of the next two products makes the
    // -4 of both W and Y.
    gemm('N', 'N', ncf, nocc, nvir, 2.0, virt, ncf, b1.data(), nvir, 0.0, tmss02.data());
    gemm('N', 'T', ncf, ncf, nocc, -2.0, tmss02.data(), ncf, occa, ncf, 1.0, out.w.data());
    out.y.assign(std::size_t(ncf * nocc), 0.0);
    gemm('N', 'N', ncf, nocc, ncf, -2.0, in.ovla.data(), ncf, tmss02.data(), ncf, 0.0, out.y.data());
    std::vector<double> ca(static_cast<std::size_t>(ncf * nact));
    // C_u Aik is kept because both Y and DDT use it.
    gemm('N', 'N', ncf, nact, nact, 1.0, occu, ncf, in.aik.data(), nact, 0.0, ca.data());
    // The output starts at the first active column, so the core columns of Y keep only the overlap
    // term. beta = 1 needs that term to be in place.
    gemm('N', 'N', ncf, nact, ncf, -4.0, in.fock.data(), ncf, ca.data(), ncf, 1.0, out.y.data() + ncore * ncf);
    out.ddt = out.x;
    // beta = 2 doubles the copy of X while the Aik part is subtracted; x itself is returned
    // unscaled.
    gemm('N', 'T', ncf, ncf, nact, -2.0, ca.data(), ncf, occu, ncf, 2.0, out.ddt.data());
    if (nprint >= 3)
        io::write_line(6, " X, W and Y terms formed");
    return out;
}

} // namespace zam
