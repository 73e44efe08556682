// The atomic-density guess (see guess_atom.hpp).
#include "scf/guess_atom.hpp"

#include "basis/shell_ops.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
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
        atomd(print, iout, zeff, shells.highest, {}, radial);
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
