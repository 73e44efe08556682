// Dual-basis MP2: maps of the small basis and the dual-basis orbitals (see
// dualbas.hpp). Packed matrices are lower triangles by rows, element
// (i, j), i >= j, at i(i-1)/2 + j (1-based).
#include "mp2/dualbas.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "cosmo/datafile.hpp"
#include "cosmo/onel.hpp"
#include "cosmo/scfsteps.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/orthog.hpp"
#include "scf/scffock.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <array>
#include <string>
#include <utility>

namespace zam {

namespace {

// Carries a small-basis SCF result into a larger basis for MP2. mapsmall reads the small basis
// from tape 4 and pairs its shells and functions with those of the large one through
// check_if_included; duallist and get_mix then work from these maps. get_mix places the SCF
// density in the large basis, builds one Fock matrix from it, takes the virtual orbitals from the
// projected matrix and the singles energy from the unprojected one. In a solvent, dual_cosmo_setup
// must run before dual_cosmo_fock, which uses its segments and nuclear potential. The named
// integers and tape records of the small SCF must exist beforehand.
std::int64_t tri(std::int64_t i, std::int64_t j)
{
    return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
}

// Both triangles are filled from the one stored, so the result reads the same by rows or by
// columns and can go to dgemm as it is. For n = 3, elements (2,3) and (3,2) both come from packed
// position 5.
std::vector<double> unpacked(std::span<const double> packed, std::int64_t n)
{
    std::vector<double> full(static_cast<std::size_t>(n * n));
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= n; ++j)
            full[static_cast<std::size_t>((i - 1) + n * (j - 1))] = packed[static_cast<std::size_t>(tri(i, j) - 1)];
    return full;
}

// Relative agreement to 2^-52 of the larger magnitude; 0 against 0 is no match.
bool same_number(double a, double b)
{
    // Dividing by the larger magnitude makes the test independent of size and of the order of the
    // arguments. Against 1.0, the value 1 + 2^-52 passes and 1 + 2^-51 fails. The test on scale
    // comes first and prevents a division of 0 by 0.
    const double scale = std::max(std::abs(a), std::abs(b));
    return scale > 0.0 && std::abs(a - b) / scale <= 2.220446049250313e-16;
}

// The surface of the last COSMO SCF and the nuclear potential on it.
struct DualCosmo {
    CosmoData data;
    // One entry per surface segment, nps in all; dual_cosmo_fock hands it to cosmo_pot together
    // with the density.
    std::vector<double> phin;
    std::int64_t nps = 0;
};

// With `cosmo` set: the segments of the small-basis SCF, their nuclear
// potential and the segment integrals of the extended basis (file c_onel).
// Charges of another geometry or of an SCF without the solvent would put a
// wrong field into the Fock matrix, so those runs stop.
std::optional<DualCosmo> dual_cosmo_setup(const InxTable& inx, const BasdatTable& basdat, const NucTable& nuc,
                                          std::int64_t na, std::int64_t ncs, std::int64_t ncf, std::int32_t nslv)
{
    int present = 0;
    // A run that never set the name gets it as 0 here, so the lookup that follows finds a value
    // and the gas-phase case returns empty.
    tstival("cosmo", present);
    if (present == 0)
        setival("cosmo", 0);
    if (igetival("cosmo") == 0)
        return std::nullopt;
    const std::string_view subject = "dual-basis MP2 in a solvent needs";
    CosmoData data = cosmo_scf_data(nuc, na, "get_mix", subject);
    const std::int64_t nratom = igetival("c_nratom");
    const std::int64_t nps = igetival("c_nps");
    // The segment count sizes every array below and must be at least 1; a COSMO run without
    // segments ends here instead of continuing without its solvent term.
    if (nps < 1)
        fatalerr(1, "get_mix", std::string(subject) + " a COSMO SCF at this geometry", nratom, nps);
    DualCosmo c{std::move(data), std::vector<double>(static_cast<std::size_t>(nps), 0.0), nps};
    cosmo_nucpot(c.data.xyz, c.data.charges, c.phin, c.data.cosurf, nratom, nps);
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    std::vector<double> buffer(static_cast<std::size_t>(ntri), 0.0);
    // The segment integrals must belong to the extended basis, since both later solvent steps use
    // its shell tables. With nslv at 1 or more the para_ calls take the place of the local
    // cosmo_surfrep. get_mix deletes the file c_onel once the solvent term is in the Fock matrix.
    if (nslv >= 1) {
        para_surfrep();
        para_cosmoarg(0);
    } else {
        cosmo_surfrep(buffer, c.data.cosurf, inx, basdat, nps, ncs, ncf, ntri);
    }
    return c;
}

// The screening charges' one-electron term, added to the packed fock. The
// potential of the density is formed as an SCF cycle forms it, but the term
// takes the charges the SCF converged with: the density keeps its
// small-basis functions, so its potential, and the charges solved from it,
// are the SCF's.
void dual_cosmo_fock(const DualCosmo& c, std::span<const double> density, const InxTable& inx,
                     const BasdatTable& basdat, std::int64_t ncs, std::int64_t ncf, std::span<double> fock)
{
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    std::vector<double> buffer(static_cast<std::size_t>(ntri), 0.0), h0c(static_cast<std::size_t>(ntri), 0.0);
    std::vector<double> phi(static_cast<std::size_t>(c.nps), 0.0);
    cosmo_pot(density, inx, basdat, c.phin, phi, c.data.cosurf, buffer, c.nps, ncf, ncs, ntri);
    const double fepsi = rgetrval("c_fepsi");
    // The charges passed are c.data.q, as read from the SCF data, not new ones solved from phi.
    cosmo_h0(h0c, buffer, inx, basdat, c.data.cosurf, c.data.q, fepsi, c.nps, ncf, ncs, ntri);
    // The term is added to what fock already holds, so the two-electron part must be there first
    // and this may run only once per Fock build.
    for (std::int64_t k = 0; k < ntri; ++k)
        fock[static_cast<std::size_t>(k)] += h0c[static_cast<std::size_t>(k)];
}

} // namespace

// A linear search per small shell, ending at the first match, so of two equal extended shells the
// lower number wins. The caller must have sized both maps, as mapsmall does, because entries are
// assigned by index and nothing is appended.
void check_if_included(std::span<const double> big_data, const InxTable& big, std::int64_t ncs,
                       std::span<const double> small_data, const InxTable& small, std::int64_t ncs_sm, DualMaps& maps)
{
    // Column 1 of the shell table counts the primitives before the shell, so it serves directly as
    // a zero-based record number. With 2 primitives before it, the exponent (word 1) lies at index
    // 26 and the first coefficient (word 2) at 27.
    const auto primitive = [](std::span<const double> data, std::int64_t first_minus_one, int word) {
        return data[static_cast<std::size_t>(13 * first_minus_one + word - 1)];
    };
    for (std::int64_t s = 1; s <= ncs_sm; ++s) {
        const double e = primitive(small_data, small.get(s, 1), 1);
        const double c = primitive(small_data, small.get(s, 1), 2);
        std::int64_t partner = 0;
        for (std::int64_t l = 1; l <= ncs && partner == 0; ++l)
            // The same centre and shell type: an s shell of the extended
            // basis may share the first primitive of a small sp shell.
            if (big.get(l, 2) == small.get(s, 2) && big.get(l, 12) == small.get(s, 12) &&
                same_number(e, primitive(big_data, big.get(l, 1), 1)) &&
                same_number(c, primitive(big_data, big.get(l, 1), 2)))
                partner = l;
        if (partner == 0) {
            // The names are ordered by the type number in word 12, starting at 1; a number outside
            // 1 to 13 prints as a question mark, so the message never reads past the table.
            static constexpr std::array<std::string_view, 13> type_names{
                "s", "p", "sp", "d", "d6", "f", "f10", "g15", "h21", "i28", "g", "h", "i"};
            const std::int32_t type = small.get(s, 12);
            const std::string_view name =
                type >= 1 && type <= 13 ? type_names[static_cast<std::size_t>(type - 1)] : std::string_view("?");
            std::string exponent = io::edit_g(e, 14, 6);
            exponent.erase(0, exponent.find_first_not_of(' '));
            exponent.erase(exponent.find_last_not_of(' ') + 1);
            fatalerr_remedy(1, "check_if_included", "shell of small basis not found in ext. basis", s, 0,
                            "shell " + std::to_string(s) + " of the small basis (" + std::string(name) +
                                " on atom " + std::to_string(small.get(s, 2)) + ", first exponent " +
                                exponent + ") is not a shell of the large basis: the small basis "
                                "must be made of shells of the large one");
        }
        maps.map_s2b[static_cast<std::size_t>(s - 1)] = std::int32_t(partner);
        // Words 11 and 10 bound a shell's functions: the first is one past word 11, the last is
        // word 10. If the small shell has 5 and 8, it holds functions 6 to 8; with word 11 of the
        // partner at 12 they map to 13, 14 and 15. The order within the shell is kept.
        const std::int64_t first_l = big.get(partner, 11) + 1;
        for (std::int64_t f = small.get(s, 11) + 1; f <= small.get(s, 10); ++f)
            maps.maf_s2b[static_cast<std::size_t>(f - 1)] = std::int32_t(first_l + f - small.get(s, 11) - 1);
    }
}

// Sizes come from the named integers, and the records are read with exactly those lengths, so
// integers and records must stem from the same SCF.
DualMaps mapsmall(const InxTable& inx, std::int64_t ncs, std::span<const double> basdat)
{
    DualMaps maps;
    maps.ncs_sm = igetival("ncs_sm");
    maps.ncf_sm = igetival("ncf_sm");
    const std::int64_t nsh_sm = igetival("nsh_sm");
    maps.map_s2b.assign(static_cast<std::size_t>(maps.ncs_sm), 0);
    maps.maf_s2b.assign(static_cast<std::size_t>(maps.ncf_sm), 0);
    std::vector<double> data(static_cast<std::size_t>(13 * nsh_sm)), table(static_cast<std::size_t>(12 * maps.ncs_sm));
    rea(data, 13 * nsh_sm, 4, "smallbas");
    rea(table, 12 * maps.ncs_sm, 4, "smallinx");
    // The shell table is stored on tape as reals and is turned back into 32-bit integers here. The
    // InxTable below is a view on this vector, which must therefore live until check_if_included
    // has returned.
    std::vector<std::int32_t> words(table.size());
    for (std::size_t k = 0; k < table.size(); ++k)
        words[k] = std::int32_t(table[k]);
    const InxTable small(I4View(reinterpret_cast<std::byte*>(words.data()), std::int64_t(words.size())));
    check_if_included(basdat, inx, ncs, data, small, maps.ncs_sm, maps);
    return maps;
}

void duallist(const DualMaps& maps)
{
    const std::int64_t n = maps.ncs_sm;
    if (std::int64_t(maps.map_s2b.size()) != n)
        fatalerr(1, "duallist", "shell map and small shell count disagree", std::int64_t(maps.map_s2b.size()), n);
    // The copy is sorted and the map itself stays in small-shell order, which other users of it
    // rely on. A map of 7, 2, 5 gives the list 2, 5, 7.
    std::vector<std::int32_t> shells(maps.map_s2b);
    std::sort(shells.begin(), shells.end());
    for (const char* position : {"2", "4"}) {
        const std::string name = std::string("ncs_") + position;
        // The list is overwritten in its existing storage, so it may shrink but not grow. The
        // check must come before the writes, and the new length is stored only after them.
        if (n > igetival(name))
            fatalerr(1, "duallist", "more small shells than the task's list holds", n, igetival(name));
        const I4View list = i4view(igetival(std::string("list_") + position), std::max<std::int64_t>(n, 1));
        for (std::int64_t k = 1; k <= n; ++k)
            list.set(k, shells[static_cast<std::size_t>(k - 1)]);
        setival(name, std::int32_t(n));
    }
}

double singles_mp2(std::int64_t nocc, std::int64_t nvirt, std::span<const double> f, std::span<const double> e)
{
    double sum = 0.0;
    for (std::int64_t a = 0; a < nvirt; ++a)
        for (std::int64_t i = 0; i < nocc; ++i) {
            const double fia = f[static_cast<std::size_t>(i + nocc * a)];
            sum += fia * fia / (e[static_cast<std::size_t>(nocc + a)] - e[static_cast<std::size_t>(i)]);
        }
    return -2.0 * sum;
}

// Needs the records den0_rhf, evec_rhf and eval_rhf of the small SCF on tape 4, and maps that fit
// them. nocc may not exceed the small function count, since the occupied orbitals are the first
// nocc columns of the small coefficients. cano and epsi are resized here; thresh goes back to the
// caller as it was used.
double get_mix(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, const DualMaps& maps, std::int64_t nocc,
               double& thresh, std::vector<double>& cano, std::vector<double>& epsi)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime(), wall0 = walltime();
    const std::int64_t n = ncf, nsm = maps.ncf_sm, ntri = n * (n + 1) / 2;
    mmark();
    matmark();

    // The SCF density in the extended basis.
    std::vector<double> small_density(static_cast<std::size_t>(nsm * (nsm + 1) / 2));
    rea(small_density, std::int64_t(small_density.size()), 4, "den0_rhf");
    std::vector<double> density(static_cast<std::size_t>(ntri), 0.0);
    const auto big = [&](std::int64_t f) { return std::int64_t(maps.maf_s2b[static_cast<std::size_t>(f - 1)]); };
    // Elements with a function outside the small basis stay zero. The map need not ascend, so tri
    // must order the pair again: small functions 2 and 1 at extended 3 and 7 belong at (7,3),
    // packed position 24.
    for (std::int64_t i = 1; i <= nsm; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            density[static_cast<std::size_t>(tri(big(i), big(j)) - 1)] =
                small_density[static_cast<std::size_t>(tri(i, j) - 1)];

    // Overlap and projector P = I - D S / 2.
    const std::int64_t na = igetival("na");
    const BasdatTable basdat = published_basdat();
    const NucTable nuc = nuctable(na);
    std::vector<double> overlap(static_cast<std::size_t>(ntri));
    inton(kind_overlap, na, overlap, inx, 0, 0, basdat, nuc, ncs);
    const std::vector<double> dfull = unpacked(density, n), sfull = unpacked(overlap, n);
    std::vector<double> projector(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t k = 0; k < n; ++k)
        projector[static_cast<std::size_t>(k + n * k)] = 1.0;
    // The closed-shell density counts each occupied orbital twice, so D S / 2 returns an occupied
    // orbital unchanged and P takes it to zero. The factor 1.0 on the target keeps the identity
    // already placed there.
    la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), -0.5, dfull.data(), la::Int(n), sfull.data(), la::Int(n),
              1.0, projector.data(), la::Int(n));

    matdef("smat", "s", n, n);
    matfrom("smat", overlap, ntri);
    double xlow = 0.0;
    Cholesky("smat", "u", n, xlow);
    // The threshold is changed only if its negative logarithm truncates to 10, that is for values
    // above 1e-11 up to 1e-10; otherwise only the message is printed. With thresh 5e-11 and xlow
    // 5e-6 it becomes 2.5e-11; with xlow 1e-7 the floor of 1e-12 applies. This must precede
    // twoint_init, which takes the new value.
    if (thresh > xlow * xlow) {
        const auto k = std::int64_t(-std::log10(thresh));
        io::write_line(iout, "");
        io::write_line(iout, "  Near Linear Dependency in Big Basis Set");
        if (k == 10) {
            thresh = std::max(xlow * xlow, 1.0e-12);
            io::writef(iout, "('  Sharpening integral threshold to ',E14.6)", thresh);
        } else {
            io::write_line(iout, "  integral threshold would be sharpened");
            io::write_line(iout, "  (if not overwritten from the input)");
        }
        io::flush_unit(iout);
    }

    // F = h + J[D] - K[D]/2 (+ ECP, + the solvent's term) of the extended
    // basis, without symmetry.
    const double cpu1 = cputime(), wall1 = walltime();
    const std::int32_t nslv = igetival("nslv");
    std::vector<double> fock(static_cast<std::size_t>(ntri), 0.0), h0(static_cast<std::size_t>(ntri), 0.0);
    {
        mmark();
        if (nslv >= 1)
            para_job(1);
        const TwoIntSetup setup = twoint_init(thresh, 1, 0);
        para_inton(kind_h0, na, h0, inx, 0, 0, basdat, nuc, ncs);
        if (igetival("npsp") != 0) {
            std::vector<double> h0psp(static_cast<std::size_t>(ntri), 0.0);
            // The pseudopotential part is collected apart and added to h0, so it enters the Fock
            // matrix with the other one-electron terms. Its threshold is a hundredth of ithr.
            psp_mat_drv(na, igetival("npsp"), n, ncs, inx, nuc, basdat, 0.01 * rgetrval("ithr"), h0psp);
            for (std::int64_t k = 0; k < ntri; ++k)
                h0[static_cast<std::size_t>(k)] += h0psp[static_cast<std::size_t>(k)];
        }
        const std::optional<DualCosmo> solvent = dual_cosmo_setup(inx, basdat, nuc, na, ncs, n, nslv);
        const std::int64_t nlab = std::max<std::int64_t>(intctl().maxlab_blk, 1);
        const I4View labels = i4view(getimem(nlab), nlab);
        mmark();
        // The same density is both contracted and used for screening. Only the two-electron part
        // is formed here; the solvent term and h0 follow.
        scffock(0, 0.0, setup.nsuper, 1, true, n, inx, thresh, 0, density, fock, {}, density, {}, labels, 1);
        retmark();
        if (solvent)
            dual_cosmo_fock(*solvent, density, inx, basdat, ncs, n, fock);
        para_code(5);
        // The segment file may go only now, after the solvent term has been formed.
        if (solvent)
            cosmo_del("c_onel");
        para_code(0);
        retmark();
    }
    for (std::int64_t k = 0; k < ntri; ++k)
        fock[static_cast<std::size_t>(k)] += h0[static_cast<std::size_t>(k)];
    const double cpu2 = cputime(), wall2 = walltime();

    // Projected F, diagonalised in the orthonormal basis of the Cholesky
    // factor: nocc zero eigenvalues (the occupied space) and the virtuals.
    const std::vector<double> ffull = unpacked(fock, n);
    std::vector<double> temp(static_cast<std::size_t>(n * n)), fproj(static_cast<std::size_t>(n * n));
    // Forms P^T F P in two steps. Since P takes every occupied orbital to zero, these orbitals
    // become eigenvectors with eigenvalue zero and no longer mix with the virtual ones.
    la::dgemm('T', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, projector.data(), la::Int(n), ffull.data(),
              la::Int(n), 0.0, temp.data(), la::Int(n));
    la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, temp.data(), la::Int(n), projector.data(),
              la::Int(n), 0.0, fproj.data(), la::Int(n));
    std::vector<double> fpacked(static_cast<std::size_t>(ntri));
    // The two products leave rounding differences between (i,j) and (j,i); the mean of both goes
    // into the packed triangle, so neither side is preferred.
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            fpacked[static_cast<std::size_t>(tri(i, j) - 1)] =
                0.5 * (fproj[static_cast<std::size_t>((i - 1) + n * (j - 1))] +
                       fproj[static_cast<std::size_t>((j - 1) + n * (i - 1))]);
    matdef("fockmp2", "s", n, n);
    matfrom("fockmp2", fpacked, ntri);
    U_inverse("u", "uinv", n);
    matdef("epsidb", "d", n, n);
    matdef("canodb", "q", n, n);
    fockdiag("fockmp2", "u", "uinv", "epsidb", "canodb", "fockmp2", 0.0, 0, 'U');
    std::vector<double> e(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n * n));
    matto("epsidb", e, n);
    matto("canodb", v, n * n);

    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Only the index list is sorted; e and v keep their order for the copy of the virtuals below.
    // With nocc = 1 and eigenvalues -0.3, 1e-12 and 0.5, the second is marked as occupied and -0.3
    // remains a virtual energy.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return std::abs(e[static_cast<std::size_t>(a)]) < std::abs(e[static_cast<std::size_t>(b)]);
    });
    std::vector<bool> null(static_cast<std::size_t>(n), false);
    for (std::int64_t k = 0; k < nocc; ++k) {
        const std::int64_t at = order[static_cast<std::size_t>(k)];
        // An eigenvalue above 1e-8 in magnitude means the projection did not yield nocc null
        // vectors, for instance because density and nocc disagree, and the run stops before
        // orbitals are mixed up.
        if (std::abs(e[static_cast<std::size_t>(at)]) > 1.0e-8)
            fatalerr(1, "get_mix", "one of the first nmo  eigenvalues is non-zero", k + 1, 0);
        null[static_cast<std::size_t>(at)] = true;
    }

    // Occupied: the small-basis SCF orbitals; virtual: the rest, ascending.
    std::vector<double> small_c(static_cast<std::size_t>(nsm * nsm)), small_e(static_cast<std::size_t>(nsm));
    rea(small_c, nsm * nsm, 4, "evec_rhf");
    rea(small_e, nsm, 4, "eval_rhf");
    cano.assign(static_cast<std::size_t>(n * n), 0.0);
    epsi.assign(static_cast<std::size_t>(n), 0.0);
    // The coefficients move to the rows of their extended functions and the other rows stay zero.
    // The energies are those of the SCF, because the projected matrix gives only zeros for these
    // orbitals.
    for (std::int64_t t = 0; t < nocc; ++t) {
        epsi[static_cast<std::size_t>(t)] = small_e[static_cast<std::size_t>(t)];
        for (std::int64_t r = 1; r <= nsm; ++r)
            cano[static_cast<std::size_t>(big(r) - 1 + n * t)] = small_c[static_cast<std::size_t>(r - 1 + nsm * t)];
    }
    std::int64_t column = nocc;
    // Exactly nocc vectors are marked, so the rest fill columns nocc to n - 1 without a gap. With
    // n = 5 and nocc = 2, columns 2, 3 and 4 are written.
    for (std::int64_t k = 0; k < n; ++k) {
        if (null[static_cast<std::size_t>(k)])
            continue;
        epsi[static_cast<std::size_t>(column)] = e[static_cast<std::size_t>(k)];
        std::copy_n(v.begin() + std::ptrdiff_t(n * k), n, cano.begin() + std::ptrdiff_t(n * column));
        ++column;
    }

    // Singles from the occupied-virtual block of the unprojected F.
    const std::int64_t nvirt = n - nocc;
    std::vector<double> fc(static_cast<std::size_t>(n * nvirt)), fov(static_cast<std::size_t>(nocc * nvirt));
    // The unprojected matrix is needed: in the projected one the occupied-virtual block vanishes
    // and the singles would be zero. The offset n * nocc points to the first virtual column, and
    // the second product brings in the occupied columns from the left.
    la::dgemm('N', 'N', la::Int(n), la::Int(nvirt), la::Int(n), 1.0, ffull.data(), la::Int(n), cano.data() + n * nocc,
              la::Int(n), 0.0, fc.data(), la::Int(n));
    la::dgemm('T', 'N', la::Int(nocc), la::Int(nvirt), la::Int(n), 1.0, cano.data(), la::Int(n), fc.data(), la::Int(n),
              0.0, fov.data(), la::Int(nocc));
    const double esing = singles_mp2(nocc, nvirt, fov, epsi);

    io::write_line(iout, "");
    io::write_line(iout, " CPU & Elapsed timings in dual basis set Fock ");
    io::write_line(iout, "");
    io::writef(iout, "('  Integral calculations =',F8.2,' and ',F8.2,' minutes',/,"
                     "'  Total for Fock build  =',F8.2,' and ',F8.2,' minutes')",
               (cpu2 - cpu1) / 60.0, (wall2 - wall1) / 60.0, (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    io::write_line(iout, "");
    // The named matrices and pool storage can be released because orbitals, energies and the
    // singles value are held in ordinary vectors and variables.
    matremark();
    retmark();
    return esing;
}

} // namespace zam
