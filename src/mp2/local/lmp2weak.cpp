// The weak pairs of local MP2 (see lmp2weak.hpp).
#include "mp2/local/lmp2weak.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "integrals/oneel/oneint.hpp"
#include "mp2/local/lmp2redun.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/newtransloc.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// Largest remainder, as AtomFit::fit returns it, at which weakdom still goes on adding atoms must
// reach: below 0.02 the domain counts as complete. A projection of 0.985 leaves 0.015 and ends the
// selection.
constexpr double complete = 0.02;

// A position of 0 from tapefind is taken as "name not known yet", and the tape is scanned before
// the record is read.
void know_record(i64 tape, std::string_view name)
{
    i64 where = tape, position = 0;
    tapefind(where, name, position);
    if (position == 0)
        tapescan(tape, 0);
}

// Reads n reals by name. The buffer has at least one element even for n = 0, so rea is not handed
// an empty vector.
std::vector<double> record(i64 tape, std::string_view name, i64 n)
{
    know_record(tape, name);
    std::vector<double> v(static_cast<std::size_t>(std::max<i64>(n, 1)));
    rea(v, n, tape, name);
    return v;
}

// The weak-domain selection over the atoms of one basis.
class AtomFit {
public:
    // Collects the functions of each atom from its shells, whose ranges are 1-based and include
    // both ends. The basis and the overlap are not copied, so both must outlive the object.
    AtomFit(const WeakBasis& basis, i64 ncf, std::span<const double> ovl) : basis_(basis), ncf_(ncf), ovl_(ovl)
    {
        // One entry more than there are atoms, so that the 1-based atom number is the index.
        funcs_.resize(std::size_t(basis.na + 1));
        for (std::size_t s = 0; s < basis.shells.size(); ++s)
            for (i64 f = basis.shells[s].first; f <= basis.shells[s].second; ++f)
                funcs_[std::size_t(basis.shell_atom[s])].push_back(f);
    }

    const std::vector<i64>& functions(i64 atom) const { return funcs_[std::size_t(atom)]; }

    // 1 - x.s with S(D,D) x = s, s = S(D, all) c; 1 when D has no function
    // or S(D,D) is singular (a candidate that adds nothing is never taken).
    double fit(std::span<const i64> atoms, std::span<const double> c) const
    {
        // Atom numbers below 1 are unused slots of weakdom and add no rows, so a partly filled
        // slot array can be passed as it is.
        std::vector<i64> rows;
        for (const i64 a : atoms)
            if (a >= 1)
                rows.insert(rows.end(), funcs_[std::size_t(a)].begin(), funcs_[std::size_t(a)].end());
        const auto n = i64(rows.size());
        if (n == 0)
            return 1.0;
        std::vector<double> s(std::size_t(n), 0.0), m(static_cast<std::size_t>(n * n)), x(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
        for (i64 a = 0; a < n; ++a) {
            const i64 r = rows[std::size_t(a)];
            // The sum runs over all functions, not just those of D, because s is the overlap of
            // the domain functions with the whole orbital.
            for (i64 mu = 1; mu <= ncf_; ++mu)
                s[std::size_t(a)] += c[std::size_t(mu - 1)] * ovl_[std::size_t((mu - 1) * ncf_ + r - 1)];
            for (i64 b = 0; b < n; ++b)
                m[std::size_t(b * n + a)] = ovl_[std::size_t((rows[std::size_t(b)] - 1) * ncf_ + r - 1)];
        }
        // qrsolve overwrites its right-hand side and the matrix, and the product x.s below needs
        // the original s.
        const std::vector<double> t = s;
        if (!qrsolve(m, n, n, s, n, 1, x, w))
            return 1.0;
        // x.s is the squared length of the orbital's projection onto the domain. For a normalised
        // orbital the returned value is therefore the squared length of what the domain misses,
        // from 0 (fully described) to 1.
        double xt = 0.0;
        for (i64 a = 0; a < n; ++a)
            xt += x[std::size_t(a)] * t[std::size_t(a)];
        return 1.0 - xt;
    }

    // Sums c(mu) S(mu, nu) c(nu) with both functions on the same atom, so overlap with other atoms
    // does not enter. An atom without functions gives 0. No linear system is solved here, unlike
    // in fit.
    double population(i64 atom, std::span<const double> c) const
    {
        double q = 0.0;
        for (const i64 mu : funcs_[std::size_t(atom)])
            for (const i64 nu : funcs_[std::size_t(atom)])
                q += c[std::size_t(mu - 1)] * c[std::size_t(nu - 1)] * ovl_[std::size_t((nu - 1) * ncf_ + mu - 1)];
        return q;
    }

private:
    const WeakBasis& basis_;
    i64 ncf_;
    std::span<const double> ovl_;
    // Function numbers by atom, in shell order; weakdom does not depend on that order, as it sorts
    // through a flag array.
    std::vector<std::vector<i64>> funcs_;
};

} // namespace

// Householder reduction: on success the upper triangle of a holds R and b holds Q^T b, ready for
// qrback. Both are overwritten, and on a false return they are left partly reduced. work holds the
// current reflection vector and needs n elements.
bool qrfact(std::span<double> a, i64 lda, i64 n, std::span<double> b, i64 ldb, i64 nrhs, std::span<double> work)
{
    // A pivot column that the reflections reduced to rounding noise of the
    // matrix's scale counts as zero: dividing by it would turn a candidate
    // that adds nothing into the best fit.
    double scale = 0.0;
    for (i64 j = 0; j < n; ++j)
        for (i64 r = 0; r < n; ++r)
            scale = std::max(scale, std::abs(a[std::size_t(j * lda + r)]));
    // The limit is relative, so scaling the whole matrix does not change the verdict. For a zero
    // matrix it is 0, and the test below still rejects the matrix because it uses <=.
    const double zero = 1.0e-12 * scale;
    for (i64 k = 0; k < n; ++k) {
        // The column is divided by its largest remaining element before squaring, which keeps
        // sigma from overflowing or underflowing.
        double amax = 0.0;
        for (i64 r = k; r < n; ++r)
            amax = std::max(amax, std::abs(a[std::size_t(k * lda + r)]));
        if (amax <= zero)
            return false;
        double sigma = 0.0;
        for (i64 r = k; r < n; ++r) {
            work[std::size_t(r)] = a[std::size_t(k * lda + r)] / amax;
            sigma += work[std::size_t(r)] * work[std::size_t(r)];
        }
        sigma = std::sqrt(sigma);
        // beta equals 2 / (v.v) for the finished vector v and must be formed before the next line
        // changes work[k]. For the column (3, 4): amax = 4, work = (0.75, 1), sigma = 1.25, beta =
        // 0.4, then work[k] = 2. Reflecting gives tau = 10 and the column (-5, 0).
        const double beta = 1.0 / ((std::abs(work[std::size_t(k)]) + sigma) * sigma);
        // sigma is added with the sign of the element, so the two never cancel.
        work[std::size_t(k)] += work[std::size_t(k)] >= 0.0 ? sigma : -sigma;
        const auto reflect = [&](double* col) {
            double tau = 0.0;
            for (i64 r = k; r < n; ++r)
                tau += work[std::size_t(r)] * col[r];
            for (i64 r = k; r < n; ++r)
                col[r] -= beta * tau * work[std::size_t(r)];
        };
        // Column k is included, since its reflection puts the diagonal element of R in place.
        // Columns before k hold only rounding remnants in these rows, which qrback does not read.
        for (i64 j = 0; j < n; ++j)
            reflect(a.data() + j * lda);
        for (i64 j = 0; j < nrhs; ++j)
            reflect(b.data() + j * ldb);
    }
    return true;
}

// Solves R x = b from the last unknown upwards, using only the upper triangle of r. The columns of
// x are n apart, whatever ldb is. With R = (2 1; 0 4) and b = (4, 8), x2 = 2 is found first, the
// right-hand side drops to 2, and x1 = 1.
bool qrback(std::span<const double> r, i64 lda, i64 n, std::span<const double> b, i64 ldb, i64 nrhs,
            std::span<double> x)
{
    for (i64 j = 0; j < nrhs; ++j) {
        double* xj = x.data() + j * n;
        std::copy_n(b.data() + j * ldb, n, xj);
        for (i64 k = n - 1; k >= 0; --k) {
            const double rkk = r[std::size_t(k * lda + k)];
            // An exact test is enough after qrfact: a pivot that passed there leaves a diagonal
            // element at least as large as its amax. On false, x is only partly solved.
            if (rkk == 0.0)
                return false;
            xj[k] /= rkk;
            for (i64 i = 0; i < k; ++i)
                xj[i] -= xj[k] * r[std::size_t(k * lda + i)];
        }
    }
    return true;
}

// The short-circuit keeps qrback from running on a matrix that qrfact rejected. a and b are
// destroyed either way.
bool qrsolve(std::span<double> a, i64 lda, i64 n, std::span<double> b, i64 ldb, i64 nrhs, std::span<double> x,
             std::span<double> work)
{
    return qrfact(a, lda, n, b, ldb, nrhs, work) && qrback(a, lda, n, b, ldb, nrhs, x);
}

// Gives every correlated orbital a domain of at most four atoms, added one at a time until the
// remainder falls below the limit. Stages 1 and 2 try the fit of every candidate; stages 3 and 4
// rank the candidates by population. Remainders of 0.30, 0.08 and 0.015 stop after three atoms,
// with the fourth slot left 0. Function numbers are stored in 2 bytes, so ncf must fit that range.
void weakdom(const WeakBasis& basis, i64 ncf, i64 nval, std::span<const double> occu, std::span<const double> ovl,
             std::span<std::int16_t> wdom, std::span<std::int16_t> nwdom, std::int32_t iprint)
{
    const int iout = igetival("iout");
    const AtomFit fitter(basis, ncf, ovl);
    const i64 na = basis.na;
    if (iprint >= 2)
        say(iout, "Local domains for weak pairs:");
    i64 largest = 0;
    for (i64 i = 1; i <= nval; ++i) {
        const std::span<const double> c = occu.subspan(std::size_t((i - 1) * ncf), std::size_t(ncf));
        std::array<i64, 4> slot{0, 0, 0, 0};
        // Starting at 1 means that an atom must describe some part of the orbital to be taken;
        // otherwise slot[0] stays 0.
        std::array<double, 4> value{1.0, 0.0, 0.0, 0.0};
        // Empty slots hold 0 and atoms count from 1, so an empty slot never excludes an atom.
        const auto chosen = [&](i64 a) { return std::find(slot.begin(), slot.end(), a) != slot.end(); };
        // Stage 1: the earlier atom keeps a tie.
        for (i64 a = 1; a <= na; ++a) {
            const std::array<i64, 1> d{a};
            const double f = fitter.fit(d, c);
            if (f < value[0]) {
                value[0] = f;
                slot[0] = a;
            }
        }
        bool done = value[0] < complete;
        // Stage 2.
        if (!done) {
            // Starting from the one-atom remainder means a second atom is taken only if it lowers
            // it; otherwise slot[1] stays 0 and the next stage follows.
            value[1] = value[0];
            for (i64 a = 1; a <= na; ++a) {
                if (a == slot[0])
                    continue;
                const std::array<i64, 2> d{slot[0], a};
                const double f = fitter.fit(d, c);
                if (f < value[1]) {
                    value[1] = f;
                    slot[1] = a;
                }
            }
            done = value[1] < complete;
        }
        // Stages 3 and 4: by self-population, the later atom takes a tie;
        // an empty slot stands for no atom (fit skips it).
        for (int st = 2; st <= 3 && !done; ++st) {
            // If no atom is left to try, the previous remainder carries over and the slot stays
            // empty.
            value[std::size_t(st)] = value[std::size_t(st - 1)];
            double best = 0.0;
            for (i64 a = 1; a <= na; ++a) {
                if (chosen(a))
                    continue;
                const double q = fitter.population(a, c);
                // best starts at 0, so an atom of zero population can also be taken, whether or
                // not the remainder falls.
                if (q >= best) {
                    best = q;
                    // The slot must be set before the fit, which reads slots 0 to st. A later,
                    // better candidate replaces both slot and value, so the two always belong
                    // together.
                    slot[std::size_t(st)] = a;
                    value[std::size_t(st)] = fitter.fit(std::span<const i64>(slot.data(), std::size_t(st + 1)), c);
                }
            }
            done = value[std::size_t(st)] < complete;
        }
        // The list: every function of the chosen atoms, increasing.
        std::int16_t* col = wdom.data() + (i - 1) * ncf;
        // The column serves first as one flag per function and is then compacted into the list in
        // the same storage.
        std::fill_n(col, ncf, std::int16_t(0));
        for (const i64 a : slot)
            if (a >= 1)
                for (const i64 f : fitter.functions(a))
                    col[f - 1] = 1;
        i64 count = 0;
        // The write position never passes the flag being read, so no unread flag is lost. Flags
        // (0, 1, 1, 0) become (2, 3, 1, 0), and the fill after the loop clears the leftover to
        // give (2, 3, 0, 0).
        for (i64 f = 1; f <= ncf; ++f)
            if (col[f - 1] != 0)
                col[count++] = std::int16_t(f);
        std::fill(col + count, col + ncf, std::int16_t(0));
        nwdom[std::size_t(i - 1)] = std::int16_t(count);
        largest = std::max(largest, count);
        if (iprint >= 2)
            say(iout, "Correlated MO no: ", i, " Atoms contributing: ", slot[0], slot[1], slot[2], slot[3],
                " dimension", count);
        if (iprint >= 3) {
            std::vector<io::FmtValue> items;
            for (i64 a = 0; a < count; ++a)
                items.emplace_back(int(col[a]));
            io::write_line(iout, io::list_directed(items));
        }
    }
    if (iprint >= 2)
        say(iout, "Max domain size: ", largest);
}

// Runs domredun over the first k domains and stores each size back. ndiag and tdiag are handed
// through all calls without being reset, so their starting values are the caller's business.
void domsweep(i64 ncf, i64 k, std::int32_t iprint, std::span<std::int16_t> dom, std::span<std::int16_t> sizes,
              double threshold, i64& ndiag, double& tdiag, std::span<const double> overlap)
{
    for (i64 c = 1; c <= k; ++c) {
        // The 2-byte size is widened into a local for the call and narrowed again afterwards.
        i64 n = sizes[std::size_t(c - 1)];
        domredun(n, dom.subspan(std::size_t((c - 1) * ncf), std::size_t(ncf)), ncf, threshold, -c, iprint, ndiag,
                 tdiag, overlap);
        sizes[std::size_t(c - 1)] = std::int16_t(n);
    }
}

// Fills the ni x nj block k with the dipole-dipole term (factor c3) plus the dipole-quadrupole
// terms (factor c4) of the multipole expansion. weakstart passes the inverse third and fourth
// powers of the distance. The formulas need e to be a unit vector, and ri and rj the centroids of
// i and j. k is assigned, not added to.
void weakmulti(std::span<double> k, const MultipoleInts& ints, i64 i, i64 j, std::span<const std::int16_t> list_i,
               std::span<const std::int16_t> list_j, i64 ni, i64 nj, double c3, double c4, const double e[3],
               const double ri[3], const double rj[3])
{
    const i64 ncf = ints.ncf;
    // Component (c, d) of the six second moments: xx xy xz yy yz zz.
    static constexpr int slot[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    struct Moments {
        double d[3];
        double q[3][3];
    };
    // The dipoles need no shift to the centroid: the shift would add a multiple of <mu~|i>, which
    // is zero. The second moments do need one, because their shift also contains dipole terms.
    const auto moments = [&](i64 mu, i64 orb, const double r[3]) {
        Moments m{};
        const std::size_t at = std::size_t((orb - 1) * ncf + mu - 1);
        for (int c = 0; c < 3; ++c)
            m.d[c] = ints.yy[c][at];
        // About the orbital's centroid: exact since <mu~|i> = 0.
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d)
                m.q[c][d] = ints.xx[slot[c][d]][at] - r[c] * m.d[d] - r[d] * m.d[c];
        return m;
    };
    const auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const auto eqe = [&](const Moments& m) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d)
                s += e[c] * m.q[c][d] * e[d];
        return s;
    };
    const auto eqv = [&](const Moments& m, const double* v) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d)
                s += e[c] * m.q[c][d] * v[d];
        return s;
    };
    // The moments on the j side do not depend on a, so they are computed once for the whole block.
    std::vector<Moments> mb(static_cast<std::size_t>(nj));
    for (i64 b = 0; b < nj; ++b)
        mb[std::size_t(b)] = moments(list_j[std::size_t(b)], j, rj);
    for (i64 a = 0; a < ni; ++a) {
        const Moments ma = moments(list_i[std::size_t(a)], i, ri);
        const double ea = dot(e, ma.d), tra = ma.q[0][0] + ma.q[1][1] + ma.q[2][2], eqa = eqe(ma);
        for (i64 b = 0; b < nj; ++b) {
            const Moments& m2 = mb[std::size_t(b)];
            const double eb = dot(e, m2.d), trb = m2.q[0][0] + m2.q[1][1] + m2.q[2][2];
            // Unit dipoles both along e give 1 - 3 = -2 times c3; both parallel to each other but
            // perpendicular to e give +1 times c3.
            const double dd = c3 * (dot(ma.d, m2.d) - 3.0 * ea * eb);
            // This term changes sign with e, while the dipole-dipole term does not, so the
            // direction of e has to match the order of i and j. Exchanging the two orbitals and
            // reversing e together leaves the value as it is.
            const double dq = c4 * (1.5 * (tra * eb - trb * ea) + 3.0 * (eqv(ma, m2.d) - eqv(m2, ma.d)) +
                                    7.5 * (eqe(m2) * ea - eqa * eb));
            k[std::size_t(b * ni + a)] = dd + dq;
        }
    }
}

// Forms proj^T A proj in two products. A must be the full ncf x ncf matrix, not a packed triangle.
std::vector<double> pao_matrix(std::span<const double> a, std::span<const double> proj, i64 ncf)
{
    std::vector<double> ap(std::size_t(ncf * ncf)), out(std::size_t(ncf * ncf));
    la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, a.data(), la::Int(ncf), proj.data(),
              la::Int(ncf), 0.0, ap.data(), la::Int(ncf));
    la::dgemm('T', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, proj.data(), la::Int(ncf), ap.data(),
              la::Int(ncf), 0.0, out.data(), la::Int(ncf));
    return out;
}

// Transforms three dipole and six second-moment matrices to projected functions by correlated
// orbitals, each ncf x nval, for weakmulti. The matrices "proj" and "occu" must be in place before
// the call.
MultipoleInts multipole_ints(i64 ncf, i64 nval)
{
    MultipoleInts ints;
    ints.ncf = ncf;
    const std::span<const double> proj = work_span(matinfo("proj").address, ncf * ncf);
    const std::span<const double> occu = work_span(matinfo("occu").address, ncf * nval);
    // proj^T A occu for a packed symmetric A (lower triangle by rows).
    const auto transform = [&](const std::vector<double>& packed) {
        // Multiplying by occu first keeps the intermediate at ncf x nval instead of ncf x ncf.
        std::vector<double> a(static_cast<std::size_t>(ncf * ncf)), ao(static_cast<std::size_t>(ncf * nval)), out(static_cast<std::size_t>(ncf * nval));
        for (i64 r = 1; r <= ncf; ++r)
            for (i64 c = 1; c <= r; ++c) {
                // Row r starts after r(r-1)/2 elements: r = 3, c = 2 is element 4 counted from 0.
                // Both triangles are filled because dgemm reads the full matrix.
                const double v = packed[std::size_t(r * (r - 1) / 2 + c - 1)];
                a[std::size_t((c - 1) * ncf + r - 1)] = v;
                a[std::size_t((r - 1) * ncf + c - 1)] = v;
            }
        la::dgemm('N', 'N', la::Int(ncf), la::Int(nval), la::Int(ncf), 1.0, a.data(), la::Int(ncf), occu.data(),
                  la::Int(ncf), 0.0, ao.data(), la::Int(ncf));
        la::dgemm('T', 'N', la::Int(ncf), la::Int(nval), la::Int(ncf), 1.0, proj.data(), la::Int(ncf), ao.data(),
                  la::Int(ncf), 0.0, out.data(), la::Int(ncf));
        return out;
    };
    const i64 npk = ncf * (ncf + 1) / 2;
    const char* dipoles[3] = {"aoX", "aoY", "aoZ"};
    for (int c = 0; c < 3; ++c)
        ints.yy[c] = transform(record(1, dipoles[c], npk));
    // The second moments about the origin (secmom).
    const i64 na = igetival("na"), ncs = igetival("ncs");
    // The order xx, xy, xz, yy, yz, zz must agree with the slot table in weakmulti, which picks
    // the matrices by these positions.
    static constexpr std::int32_t comp[6][2] = {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 3}};
    for (int c = 0; c < 6; ++c) {
        std::vector<double> packed(static_cast<std::size_t>(npk));
        inton(kind_secmom, na, packed, published_inx(), comp[c][0], comp[c][1], published_basdat(), nuctable(na), ncs);
        ints.xx[c] = transform(packed);
    }
    return ints;
}

// Writes one multipole block for every weak pair that pairbin does not exclude, in triangle order
// of (i, j), through the cursor. The distances, directions and centroids are read from tape 4, so
// they must have been stored there earlier.
void weakstart(const Lmp2Run& run, std::span<const std::int16_t> wdom, std::span<const std::int16_t> nwdom,
               KijCursor& cursor)
{
    const int iout = igetival("iout");
    const i64 ncf = run.ncf, m = run.nval, npair = m * (m + 1) / 2;
    const double c0 = cputime();
    const std::vector<double> rinv = record(4, "Rijinv", npair);
    const std::vector<double> ex = record(4, "Rijx", npair), ey = record(4, "Rijy", npair),
                              ez = record(4, "Rijz", npair);
    const std::vector<double> rx = record(4, "r2x", m), ry = record(4, "r2y", m), rz = record(4, "r2z", m);
    const MultipoleInts ints = multipole_ints(ncf, m);
    say(iout, "weak startup", (cputime() - c0) / 60.0);
    double rmin = 100.0, rmax = 0.0, sum = 0.0;
    i64 count = 0, w = 0;
    std::vector<double> k;
    // p runs over all pairs with j <= i, so (3, 2) is pair 5; it addresses pairtype and the
    // distance records alike.
    for (i64 i = 1, p = 0; i <= m; ++i)
        for (i64 j = 1; j <= i; ++j) {
            ++p;
            if (run.pairtype[std::size_t(p - 1)] != 0)
                continue;
            // w counts every weak pair, including those skipped next, because pairbin lists the
            // weak pairs behind the strong ones. With 4 strong pairs the second weak pair is at
            // index 5.
            ++w;
            if (run.pairbin[std::size_t(run.pairs.nstrong + w - 1)] < 1)
                continue;
            ++count;
            const i64 ni = nwdom[std::size_t(i - 1)], nj = nwdom[std::size_t(j - 1)];
            const double rho = rinv[std::size_t(p - 1)];
            // Tested before the reciprocal is taken; a pair with an empty domain stops the run as
            // well.
            if (rho <= 0.0 || ni < 1 || nj < 1)
                fatalerr(1, "weakstart", "weak pair without distance or domain", i, j);
            const double r = 1.0 / rho;
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
            sum += r;
            const double e[3] = {ex[std::size_t(p - 1)], ey[std::size_t(p - 1)], ez[std::size_t(p - 1)]};
            const double ri[3] = {rx[std::size_t(i - 1)], ry[std::size_t(i - 1)], rz[std::size_t(i - 1)]};
            const double rj[3] = {rx[std::size_t(j - 1)], ry[std::size_t(j - 1)], rz[std::size_t(j - 1)]};
            // The block is resized for each pair, since the domain sizes differ from orbital to
            // orbital.
            k.assign(std::size_t(ni * nj), 0.0);
            weakmulti(k, ints, i, j, wdom.subspan(std::size_t((i - 1) * ncf), std::size_t(ni)),
                      wdom.subspan(std::size_t((j - 1) * ncf), std::size_t(nj)), ni, nj, rho * rho * rho,
                      rho * rho * rho * rho, e, ri, rj);
            kij_write(cursor, weak_charge(ni, nj), k);
        }
    say(iout, "Information about the weak pairs in Bohrs:");
    say(iout, "Minimum distance : ", rmin);
    say(iout, "Maximum distance : ", rmax);
    // Without any pair written, the average is given as 0 rather than dividing by zero.
    say(iout, "Average distance : ", count > 0 ? sum / double(count) : 0.0);
    say(iout, count, " symmetry unique weak pairs");
}

} // namespace zam
