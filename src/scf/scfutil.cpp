// SCF utilities: scflog, wrsmallbas, thrtight, dmaxrow(2), unpacktri,
// orbexport and the small kernels beside them. Owns OrbExportState.
//
// Indexes are 1-based in the comments; packed element (i, j), i <= j, sits at
// j(j-1)/2 + i.
#include "scf/scfutil.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// The unit the job files of these routines are opened on while they work.
constexpr int job_unit = 1;

// Below this root-mean-square gradient the optimisation is close enough to
// its end that loose early integrals would only cost extra cycles.
constexpr double tight_gradient = 0.005;

// Either order of the indexes finds the same stored element, so callers can walk a full row of a
// symmetric matrix: (2,3) and (3,2) both give 3*2/2 + 2 = 5. The result is 1-based; callers
// subtract 1 before indexing a span.
i64 packed_index(i64 i, i64 j) { return i <= j ? j * (j - 1) / 2 + i : i * (i - 1) / 2 + j; }

// Called ahead of the loops so that a short array stops the run before anything is written; label
// names the routine that failed. An array longer than wanted passes.
void need(std::string_view label, i64 have, i64 wanted)
{
    if (have < wanted)
        fatalerr(1, label, "array shorter than its dimension", have, wanted);
}

} // namespace

// Built on the first call and alive until the program ends, so the extension chosen in one
// orbexport call is still there in the next.
OrbExportState& orbexport_state()
{
    static OrbExportState state;
    return state;
}

void scflog(double energy, i64 iterations)
{
    const std::string path = jobfile(".control");
    if (!io::try_open_unit(job_unit, path, io::Status::Old))
        fatalerr(1, "scflog", "Unable to open <control> file " + path, 0, 0);
    i64 count = 0;
    double unused = 0.0;
    std::string basis;
    rdcntrl(job_unit, 6, "$basis", cntrl::text, count, unused, basis);
    // Closed before the log is written: job_unit is shared with orbexport, which opens the same
    // number.
    io::close_unit(job_unit);

    const int log = igetival("icond");
    io::write_line(log, "");
    io::writef(log, "(' SCF Energy: ',F16.9,'   iterations: ',I3,'   basis: ',A16)", energy, iterations, basis);
}

void wrsmallbas(const BasdatTable& basdat, const InxTable& inx, i64 ncs, i64 ncf, i64 nsh, i64 nbf)
{
    // Checked before any parameter is set, so a bad count leaves neither the _sm values nor the
    // records on unit 4 half changed.
    if (nsh > basdat.nprims() || ncs > inx.nshells() || ncs < 1 || nsh < 1)
        fatalerr(1, "wrsmallbas", "basis tables shorter than the small basis", ncs, nsh);
    setival("ncs_sm", std::int32_t(ncs));
    setival("ncf_sm", std::int32_t(ncf));
    setival("nsh_sm", std::int32_t(nsh));
    setival("nbf_sm", std::int32_t(nbf));

    // One column of 12 reals per shell; inx2real stops the run if that is too small for inx_words
    // per shell.
    matdef("inx_sm", "r", 12, ncs);
    inx2real(ncs, inx, matdetail::values(matdetail::lookup("inx_sm")));
    // The words of one primitive lie together: word 1 of primitive 2 lands at offset basdat_words.
    std::vector<double> primitives(std::size_t(nsh * basdat_words));
    for (i64 p = 1; p <= nsh; ++p)
        for (i64 w = 1; w <= basdat_words; ++w)
            primitives[std::size_t((p - 1) * basdat_words + w - 1)] = basdat.get(p, w);
    wri(primitives, i64(primitives.size()), 4, 0, "smallbas");
    matwrite("inx_sm", 4, 0, "smallinx");
    // The matrix only carries the shell table to the file, so it goes once matwrite has run.
    matrem("inx_sm");
}

// Works through the parameters alone: ith1 is set equal to ithr. rhf_setup calls it before it
// derives its integral thresholds with intthr.
void thrtight()
{
    if (!io::file_exists(jobfile(".opt")))
        return;
    int present = 0;
    tstrval("rmsg", present);
    if (present == 0)
        return;
    // The comparison is strict: a gradient of 0.004 tightens ith1, one of exactly 0.005 leaves it
    // as it was.
    if (rgetrval("rmsg") < tight_gradient)
        setrval("ith1", rgetrval("ithr"));
}

// Row i is taken over all n columns although only one triangle is stored. For n = 2 and a = {1,
// -3, 2}, both rows give 3, because the off-diagonal -3 belongs to each.
void dmaxrow(i64 n, std::span<const double> a, std::span<double> r)
{
    need("dmaxrow", i64(a.size()), n * (n + 1) / 2);
    need("dmaxrow", i64(r.size()), n);
    for (i64 i = 1; i <= n; ++i) {
        double largest = 0.0;
        for (i64 j = 1; j <= n; ++j)
            largest = std::max(largest, std::abs(a[std::size_t(packed_index(i, j) - 1)]));
        r[std::size_t(i - 1)] = largest;
    }
}

void dmaxrow2(i64 n, std::span<const double> a, std::span<const double> b, std::span<double> r)
{
    need("dmaxrow2", std::min(i64(a.size()), i64(b.size())), n * (n + 1) / 2);
    need("dmaxrow2", i64(r.size()), n);
    for (i64 i = 1; i <= n; ++i) {
        double largest = 0.0;
        for (i64 j = 1; j <= n; ++j) {
            const std::size_t ij = std::size_t(packed_index(i, j) - 1);
            // Absolute values are added element by element, so opposite signs cannot cancel: 2 and
            // -2 count as 4, not 0.
            largest = std::max(largest, std::abs(a[ij]) + std::abs(b[ij]));
        }
        r[std::size_t(i - 1)] = largest;
    }
}

// Fills the upper triangle of a column-major square and leaves zeros below it, with no mirroring:
// {1, 2, 3} becomes {1, 0, 2, 3}. The two spans must not overlap, since the zeroing pass runs
// before packed is read.
void unpacktri(std::span<const double> packed, std::span<double> square, i64 n)
{
    need("unpacktri", i64(packed.size()), n * (n + 1) / 2);
    need("unpacktri", i64(square.size()), n * n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = j; i <= n; ++i)
            square[std::size_t((j - 1) * n + i - 1)] = 0.0;
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            square[std::size_t((j - 1) * n + i - 1)] = packed[std::size_t(j * (j - 1) / 2 + i - 1)];
}

// Only the first four characters of key are compared, and the first three become the extension:
// "alpha" writes to <job>.alp. A key that matches nothing keeps the extension of an earlier call,
// and is fatal only if there is none.
void orbexport(std::string_view key, i64 m, i64 k, std::string_view matrix)
{
    static constexpr std::array<std::string_view, 5> keys{"dble", "alph", "beta", "loca", "natu"};
    const std::string_view head = key.substr(0, std::min<std::size_t>(4, key.size()));
    OrbExportState& state = orbexport_state();
    for (std::string_view candidate : keys)
        if (head == candidate) {
            state.extension = std::string(candidate.substr(0, 3));
            break;
        }
    // Without any extension the file would be named "<job>.", which no
    // reader looks for.
    if (state.extension.empty())
        fatalerr(1, "orbexport", "unknown orbital export key " + std::string(key), 0, 0);

    // The count is checked before the file is opened, so a bad k stops the run with an existing
    // export untouched. k = 0 passes and writes the header line alone.
    const std::span<const double> x = matdetail::values(matdetail::lookup(matrix));
    if (k < 0 || k > i64(x.size()))
        fatalerr(2, "orbexport", "more elements asked for than the matrix holds", k, i64(x.size()));

    const std::string path = jobfile("." + state.extension);
    if (!io::try_open_unit(job_unit, path, io::Status::Renew))
        fatalerr(3, "orbexport", "Unable to open file " + path, 0, 0);
    io::writef(job_unit, "(2I10)", m, k);
    for (i64 e = 0; e < k; ++e)
        io::writef(job_unit, "(F14.6)", x[std::size_t(e)]);
    io::close_unit(job_unit);
}

// Shells follow one another in out, so word 1 of shell 2 sits at offset inx_words. A double holds
// integers exactly up to 2^53.
void inx2real(i64 ncs, const InxTable& inx, std::span<double> out)
{
    need("inx2real", i64(out.size()), ncs * inx_words);
    for (i64 shell = 1; shell <= ncs; ++shell)
        for (i64 w = 1; w <= inx_words; ++w)
            out[std::size_t((shell - 1) * inx_words + w - 1)] = double(inx.get(shell, w));
}

void getrow2(i64 r, i64 ld, i64 n, std::span<const double> a, std::span<const double> b, std::span<double> x,
             std::span<double> y)
{
    if (r < 1 || r > ld)
        fatalerr(1, "getrow2", "row outside the matrix", r, ld);
    // The bound is the last element read, not ld * n: with ld = 4, r = 2 and n = 3 the offsets are
    // 1, 5 and 9, so 10 elements suffice.
    need("getrow2", std::min(i64(a.size()), i64(b.size())), (n - 1) * ld + r);
    need("getrow2", std::min(i64(x.size()), i64(y.size())), n);
    for (i64 j = 1; j <= n; ++j) {
        x[std::size_t(j - 1)] = a[std::size_t((j - 1) * ld + r - 1)];
        y[std::size_t(j - 1)] = b[std::size_t((j - 1) * ld + r - 1)];
    }
}

void putrow(i64 r, i64 ld, i64 n, std::span<const double> x, std::span<double> a, std::span<double> b)
{
    if (r < 1 || r > ld)
        fatalerr(1, "putrow", "row outside the matrix", r, ld);
    need("putrow", i64(a.size()), (n - 1) * ld + r);
    need("putrow", i64(x.size()), n);
    // Row 1 marks the start of a new matrix and clears all of b; later rows leave b alone.
    // Anything gathered in b before the call for row 1 is lost, so that row has to come first.
    if (r == 1) {
        need("putrow", i64(b.size()), ld * n);
        std::fill_n(b.begin(), ld * n, 0.0);
    }
    for (i64 j = 1; j <= n; ++j)
        a[std::size_t((j - 1) * ld + r - 1)] = x[std::size_t(j - 1)];
}

// Adds to m2 without clearing it, so the caller sets the starting values. The slots run xx, yy,
// zz, xy, xz, yz; w is the z coordinate, as z already names the charge.
void nucmom2(i64 natom, const NucTable& atoms, std::span<double, 6> m2)
{
    for (i64 atom = 1; atom <= natom; ++atom) {
        const double z = atoms.charge(atom);
        const auto [x, y, w] = atoms.xyz(atom);
        m2[0] += z * x * x;
        m2[1] += z * y * y;
        m2[2] += z * w * w;
        m2[3] += z * x * y;
        m2[4] += z * x * w;
        m2[5] += z * y * w;
    }
}

// Adds to m3 as nucmom2 does to m2, but in another order: k <= l <= m yields each distinct product
// once, as xxx, xxy, xxz, xyy, xyz, xzz, yyy, yyz, yzz, zzz.
void nucmom3(i64 natom, const NucTable& atoms, std::span<double, 10> m3)
{
    for (i64 atom = 1; atom <= natom; ++atom) {
        const double z = atoms.charge(atom);
        const auto r = atoms.xyz(atom);
        // Restarts for every atom so that all of them add into the same ten slots.
        std::size_t slot = 0;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t l = k; l < 3; ++l)
                for (std::size_t m = l; m < 3; ++m)
                    m3[slot++] += z * r[k] * r[l] * r[m];
    }
}

} // namespace zam
