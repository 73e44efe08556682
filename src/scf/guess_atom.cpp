// The atomic-density guess (see guess_atom.hpp).
#include "scf/guess_atom.hpp"

#include "basis/shell_ops.hpp"
#include "basis/shells.hpp"
#include "core/nuctable.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "scf/atomdens.hpp"
#include "scf/atomic/atomscf.hpp"
#include "scf/guess_cartexp.hpp"
#include "scf/guess_orbitals.hpp"
#include "scf/mosfile.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// The factor that turns a normalised coefficient of the basis tables (which
// carries the exponent factor of its shell type) into one over normalised
// radial primitives; a constant common to a shell does not matter.
double radial_factor(int l, double a)
{
    switch (l) {
    case 0:
        return 1.0;
    case 1:
        return 1.0 / (2.0 * std::sqrt(a));
    case 2:
        return 1.0 / (4.0 * a);
    default:
        return 1.0 / (8.0 * a * std::sqrt(a));
    }
}

I4View view(std::vector<std::int32_t>& v)
{
    return I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
}

// Index of (row, col), 0-based, in the column-major ncf x ncf matrix.
std::size_t at(i64 ncf, i64 row, i64 col)
{
    return std::size_t(col * ncf + row);
}

} // namespace

AtomShells primbas(std::int64_t atom, std::int64_t nsh, const InxTable& inx, const BasdatTable& basdat,
                   std::int64_t off)
{
    AtomShells out;
    std::array<std::vector<double>, 4> exps, coefs;
    const auto append = [&](int l, i64 first, i64 last, i64 word) {
        for (i64 p = first; p <= last; ++p) {
            const double a = basdat.get(p, 1);
            exps[std::size_t(l)].push_back(a);
            coefs[std::size_t(l)].push_back(basdat.get(p, word) * radial_factor(l, a));
        }
    };
    for (i64 shell = 1; shell <= nsh; ++shell) {
        if (inx.get(shell, 2) != atom)
            continue;
        const std::int32_t type = inx.get(shell, 12);
        if (type < 1)
            fatalerr(1, "primbas", "impossible type", type, 0);
        if (type > 7)
            continue;
        const i64 first = inx.get(shell, 1) + 1;
        const i64 last = inx.get(shell, 5);
        const std::int32_t n = std::int32_t(last - first + 1);
        const i64 extra = inx.get(shell, 4);
        const i64 f0 = inx.get(shell, 11) - off;
        for (i64 g = 0; g <= (type == 3 ? 0 : extra); ++g) {
            switch (type) {
            case 1:
                out.shellprim[0].push_back(n);
                out.spos.push_back(f0 + g);
                append(0, first, last, 2 + g);
                break;
            case 2:
                out.shellprim[1].push_back(n);
                out.ppos.push_back(f0 + 3 * g);
                append(1, first, last, 2 + g);
                break;
            case 3:
                out.shellprim[0].push_back(n);
                out.spos.push_back(f0);
                append(0, first, last, 2);
                out.shellprim[1].push_back(n);
                out.ppos.push_back(f0 + 1);
                append(1, first, last, 3);
                break;
            case 4:
            case 5:
                out.shellprim[2].push_back(n);
                out.dcount.push_back(type == 4 ? 5 : 6);
                append(2, first, last, 2 + g);
                break;
            default:
                out.shellprim[3].push_back(n);
                out.fcount.push_back(type == 6 ? 7 : 10);
                append(3, first, last, 2 + g);
                break;
            }
        }
    }
    for (int l = 0; l < 4; ++l) {
        out.exponents.insert(out.exponents.end(), exps[std::size_t(l)].begin(), exps[std::size_t(l)].end());
        out.coefficients.insert(out.coefficients.end(), coefs[std::size_t(l)].begin(), coefs[std::size_t(l)].end());
        if (!out.shellprim[std::size_t(l)].empty())
            out.highest = l + 1;
    }
    out.dstart = i64(out.spos.size()) + 3 * i64(out.ppos.size());
    return out;
}

namespace {

// Spreads the atom's radial density (packed per symmetry) over the
// components of its shells, from position off of D.
void place(i64 ncf, i64 off, const AtomShells& shells, std::span<const double> radial, std::int32_t symcount,
           std::span<double> d)
{
    i64 at_packed = 0;
    const auto block = [&](int l, const auto& row_of, i64 components) {
        if (l >= symcount)
            return;
        const i64 n = i64(shells.shellprim[std::size_t(l)].size());
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b <= a; ++b, ++at_packed) {
                const double value = radial[std::size_t(at_packed)] / double(components);
                for (i64 k = 0; k < components; ++k)
                    d[at(ncf, off + row_of(a) + k, off + row_of(b) + k)] = value;
            }
    };
    block(0, [&](i64 a) { return shells.spos[std::size_t(a)]; }, 1);
    block(1, [&](i64 a) { return shells.ppos[std::size_t(a)]; }, 3);
    block(2, [&](i64 a) { return shells.dstart + 5 * a; }, 5);
    const i64 fstart = shells.dstart + 5 * i64(shells.dcount.size());
    block(3, [&](i64 a) { return fstart + 7 * a; }, 7);
}

// The potential of an atom's ECP over the contracted radial functions of the
// atomic SCF, packed per symmetry, from the ECP matrix h of the molecule
// (packed, molecular function order; fun maps a position of the atom-sorted
// order to its molecular function, 0-based). The element of two shells is
// the average over the components, scaled from normalised functions to the
// atomic SCF's own contractions. Without it the valence electrons of the
// atom move in the bare charge Zeff and fall into the core the potential
// keeps them out of: the density of xenon in def2-SVP starts the SCF at
// +144 Eh. Cartesian d and f shells carry a spherical-s admixture whose
// average is no radial element; their symmetry gets no potential.
std::vector<double> atom_potential(i64 off, const AtomShells& shells, std::span<const double> h,
                                   std::span<const i64> fun)
{
    std::vector<double> one;
    const auto element = [&](i64 r, i64 c) {
        const i64 i = std::max(r, c) + 1;
        const i64 j = std::min(r, c) + 1;
        return h[std::size_t(i * (i - 1) / 2 + j - 1)];
    };
    const bool spherical_d = std::ranges::all_of(shells.dcount, [](std::int32_t c) { return c == 5; });
    const bool spherical_f = std::ranges::all_of(shells.fcount, [](std::int32_t c) { return c == 7; });
    const i64 fstart = shells.dstart + 5 * i64(shells.dcount.size());
    i64 first_prim = 0;
    for (int l = 0; l < 4; ++l) {
        const std::vector<std::int32_t>& counts = shells.shellprim[std::size_t(l)];
        const i64 n = i64(counts.size());
        const i64 components = 2 * l + 1;
        // The self-overlap of each contraction over the normalised primitives.
        std::vector<double> norm(static_cast<std::size_t>(n));
        std::vector<i64> start(static_cast<std::size_t>(n));
        for (i64 a = 0; a < n; ++a) {
            start[std::size_t(a)] = first_prim;
            double s = 0.0;
            for (i64 p = 0; p < counts[std::size_t(a)]; ++p)
                for (i64 q = 0; q < counts[std::size_t(a)]; ++q) {
                    const double zp = shells.exponents[std::size_t(first_prim + p)];
                    const double zq = shells.exponents[std::size_t(first_prim + q)];
                    s += shells.coefficients[std::size_t(first_prim + p)] *
                         shells.coefficients[std::size_t(first_prim + q)] *
                         std::pow(std::sqrt(zp * zq) / (0.5 * (zp + zq)), double(l) + 1.5);
                }
            norm[std::size_t(a)] = std::sqrt(s);
            first_prim += counts[std::size_t(a)];
        }
        const auto position = [&](i64 a) -> i64 {
            switch (l) {
            case 0:
                return shells.spos[std::size_t(a)];
            case 1:
                return shells.ppos[std::size_t(a)];
            case 2:
                return shells.dstart + 5 * a;
            default:
                return fstart + 7 * a;
            }
        };
        const bool radial = (l != 2 || spherical_d) && (l != 3 || spherical_f);
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b <= a; ++b) {
                double u = 0.0;
                if (radial) {
                    for (i64 k = 0; k < components; ++k)
                        u += element(fun[std::size_t(off + position(a) + k)], fun[std::size_t(off + position(b) + k)]);
                    u *= norm[std::size_t(a)] * norm[std::size_t(b)] / double(components);
                }
                one.push_back(u);
            }
    }
    return one;
}

void atommain(std::int64_t natoms, std::int64_t ncf, std::int64_t nsh, std::int64_t npr, std::int64_t npseud,
              bool open_shell, std::span<double> d, std::span<double> scratch, std::int32_t& status)
{
    const GuessMolecule mol = read_guess_molecule(natoms);
    std::vector<double> prim(static_cast<std::size_t>(13 * npr));
    std::vector<double> shell_words(static_cast<std::size_t>((12 * nsh + 1) / 2 + 1));
    const GuessBasis basis = read_guess_basis(jobfile(".basis"), mol, nsh, npr, npseud, prim, shell_words);
    if (basis.foreign_ecp)
        fatalerr(1, "ATOM_Den", "$npseud atom outside the molecule in <basis> file", 0, 0);
    const InxTable& inx = basis.inx;
    basnorm(nsh, inx, basis.basdat);

    // Functions per atom, from the four-integer shell records.
    std::vector<std::int32_t> records(static_cast<std::size_t>(4 * nsh));
    for (i64 s = 1; s <= nsh; ++s) {
        records[std::size_t(4 * (s - 1))] = inx.get(s, 12);
        records[std::size_t(4 * (s - 1) + 1)] = inx.get(s, 5) - inx.get(s, 1);
        records[std::size_t(4 * (s - 1) + 2)] = inx.get(s, 2);
        records[std::size_t(4 * (s - 1) + 3)] = inx.get(s, 4);
    }
    std::vector<std::int32_t> nbf(static_cast<std::size_t>(natoms));
    nbfatom(natoms, nsh, view(records), nbf);

    // The molecular order of the SCF, then atom by atom; fmap2 takes a
    // molecular function to its atom-sorted position.
    std::vector<std::int32_t> fmap(static_cast<std::size_t>(ncf)), fmap2(fmap);
    std::vector<std::int32_t> perm(static_cast<std::size_t>(nsh)), copy(static_cast<std::size_t>(12 * nsh));
    reorder(nsh, inx, view(fmap), view(perm), view(copy), mol.atomic_numbers);
    SortBAS2(nsh, view(copy), view(perm), view(fmap2), inx);

    // The ECP matrix of the molecule, for the atoms that carry a potential.
    std::vector<double> hpsp;
    std::vector<i64> fun(static_cast<std::size_t>(ncf));
    bool with_ecp = npseud >= 1 && std::ranges::any_of(basis.ecp, [](std::int32_t c) { return c > 0; });
    if (with_ecp && (igetival("npsp") < 1 || igetival("ncf") != ncf || igetival("ncs") != nsh)) {
        // The basis card's tables are not those of <job>.basis: the atoms
        // are solved without their potentials, as a start it still is.
        warnmsg("**WARNING** in ATOM_Den", "  ECP tables of the basis card do not match <basis>: atoms without ECP",
                igetival("ncf"), ncf);
        with_ecp = false;
    }
    if (with_ecp) {
        const std::int64_t npsp = igetival("npsp");
        hpsp.assign(std::size_t(ncf * (ncf + 1) / 2), 0.0);
        const std::int64_t na = igetival("na");
        psp_mat_drv(na, npsp, ncf, nsh, published_inx(), nuctable(na), published_basdat(), 0.01 * rgetrval("ithr"),
                    hpsp);
        for (i64 i = 0; i < ncf; ++i)
            fun[std::size_t(fmap2[std::size_t(i)] - 1)] = i;
    }

    status = -1;
    const int iout = igetival("iout");
    io::write_line(iout, " Superposition of Atomic Densities Guess");

    AtomArea& area = atom_area();
    i64 off = 0;
    for (i64 a = 1; a <= natoms; ++a) {
        const std::size_t ka = std::size_t(a - 1);
        const AtomShells shells = primbas(a, nsh, inx, basis.basdat, off);
        // The charge column holds Z - core once an ECP is set up; the atomic
        // SCF needs the element's own Z beside Zeff. A centre without charge
        // (a ghost) gets no density.
        const bool ghost = std::abs(mol.charges[ka]) < 1.0e-8;
        const double z = ghost ? 0.0 : double(mol.atomic_numbers[ka]);
        const double zeff = z - (npseud >= 1 ? basis.ecp[ka] : 0);
        area.atom = std::int32_t(a);
        area.label = mol.names[ka];
        area.nuccharge = z;
        area.shellprim = shells.shellprim;
        for (int l = 0; l < atom_nsym; ++l) {
            const auto& counts = shells.shellprim[std::size_t(l)];
            area.ncontr[std::size_t(l)] = std::int32_t(counts.size());
            std::int32_t sum = 0;
            for (std::int32_t c : counts)
                sum += c;
            area.symprim[std::size_t(l)] = sum;
        }
        area.primexp = shells.exponents;
        area.contcoef = shells.coefficients;
        std::vector<double> radial(static_cast<std::size_t>(std::max<i64>(atom_result_size(area), 1)), 0.0);
        bool print = false;
        const std::vector<double> one = !ghost && with_ecp && basis.ecp[ka] > 0
                                            ? atom_potential(off, shells, hpsp, fun)
                                            : std::vector<double>{};
        atomd(print, iout, zeff, shells.highest, one, radial);
        if (!ghost)
            place(ncf, off, shells, radial, area.symcount, d);

        const i64 nd = i64(shells.dcount.size());
        const i64 nf = i64(shells.fcount.size());
        const i64 cartesian_d = std::count(shells.dcount.begin(), shells.dcount.end(), 6);
        if (cartesian_d > 0)
            cartexpd(ncf, nd, shells.dcount, off + shells.dstart, nf, scratch, d);
        if (std::count(shells.fcount.begin(), shells.fcount.end(), 10) > 0)
            cartexpf(ncf, nf, shells.fcount, off + shells.dstart + 5 * nd + cartesian_d, scratch, d);
        off += nbf[ka];
    }

    // Back to the molecular order, as a full symmetric matrix.
    std::vector<double> packed(static_cast<std::size_t>(ncf * (ncf + 1) / 2));
    i64 k = 0;
    for (i64 i = 0; i < ncf; ++i)
        for (i64 j = 0; j <= i; ++j, ++k) {
            const i64 ri = fmap2[std::size_t(i)] - 1;
            const i64 rj = fmap2[std::size_t(j)] - 1;
            packed[std::size_t(k)] = d[at(ncf, std::max(ri, rj), std::min(ri, rj))];
        }
    expandsym(ncf, packed, d);

    const std::string mos = jobfile(".mos");
    const std::string mob = jobfile(".mob");
    setchval("mos-file", mos);
    setchval("mob-file", mob);
    if (open_shell) {
        for (i64 x = 0; x < ncf * ncf; ++x)
            d[std::size_t(x)] *= 0.5;
        WriteMOS(ncf, ncf, d, {}, false, mob, moskind::density);
    }
    WriteMOS(ncf, ncf, d, {}, false, mos, moskind::density);
    status = 0;
}

} // namespace

void check_atom_bases(std::int64_t natoms, std::int64_t nsh, std::int64_t npr, std::int64_t npseud)
{
    const GuessMolecule mol = read_guess_molecule(natoms);
    std::vector<double> prim(static_cast<std::size_t>(13 * npr));
    std::vector<double> shell_words(static_cast<std::size_t>((12 * nsh + 1) / 2 + 1));
    const GuessBasis basis = read_guess_basis(jobfile(".basis"), mol, nsh, npr, npseud, prim, shell_words);
    for (i64 a = 1; a <= natoms; ++a) {
        const std::size_t ka = std::size_t(a - 1);
        const std::int32_t z = mol.atomic_numbers[ka];
        // Ghosts, centres whose charge is not their element's, and atoms
        // with a core potential (the atomic start checks those against
        // the potential's configuration) are left alone.
        if (z < 1 || std::abs(mol.charges[ka] - double(z)) > 1.0e-6 ||
            (npseud >= 1 && ka < basis.ecp.size() && basis.ecp[ka] != 0))
            continue;
        const AtomShells shells = primbas(a, nsh, basis.inx, basis.basdat, 0);
        std::array<std::int32_t, atom_nsym> ncontr{};
        std::int64_t functions = 0;
        for (int l = 0; l < atom_nsym; ++l) {
            ncontr[std::size_t(l)] = std::int32_t(shells.shellprim[std::size_t(l)].size());
            functions += ncontr[std::size_t(l)];
        }
        // An atom without functions is allowed by the basis card's dumm.
        if (functions == 0)
            continue;
        std::array<std::int32_t, atom_nsym> nclosed{}, nopen{}, openocc{};
        std::array<double, 24> opencoef{};
        std::int32_t symcount = 0;
        atcond(double(z), nclosed, nopen, openocc, opencoef, symcount, double(z));
        const std::string short_of = shells_short_of(ncontr, nclosed, nopen, symcount);
        if (!short_of.empty())
            fatalerr_remedy(1, "GUESS module", "the basis gives an atom fewer functions than its occupied shells", a,
                            z, atom_basis_remedy(a, mol.names[ka], double(z), double(z), short_of));
    }
}

void ATOM_Den(std::int64_t natoms, std::int64_t ncf, std::int64_t nsh, std::int64_t npr, std::int64_t npseud,
              bool open_shell, std::int64_t free_words, std::int32_t& status)
{
    const i64 lwork = std::max(13 * nsh, ncf * ncf + 70);
    const i64 words = ncf * ncf + lwork + 8 * natoms + 9 * ncf + 14 * nsh + 17 * npr + 12;
    status = std::int32_t(std::clamp<i64>(free_words - words, -1, 0));
    if (free_words < words)
        allocerr(8 * words, 8, "ATOM_Den");
    const i64 index = getmem(words);
    const std::span<double> block = work_span(index, words);
    std::fill(block.begin(), block.end(), 0.0);
    atommain(natoms, ncf, nsh, npr, npseud, open_shell, block.first(std::size_t(ncf * ncf)),
             block.subspan(std::size_t(ncf * ncf), std::size_t(lwork)), status);
    retmem(1);
}

} // namespace zam
