// Extended Hueckel start of the initial guess (see huckel.hpp): the orbital
// energy table, the laying of the minimal basis, the Hueckel matrix and the
// generalised eigenvalue problem. Shells, primitives and functions are
// 1-based as in the basis tables; the matrices are 0-based column-major
// spans with leading dimension nbf.
#include "scf/huckel.hpp"

#include "basis/shell_ops.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "integrals/oneel/oneint2b.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace zam {

namespace {

// Produces starting orbitals and their energies by solving H C = S C E in a minimal basis with
// three primitives per shell. hucksolv drives the sequence: minibas lays the shells into the
// basdat and inx tables, basnorm and inton2b lead from there to the overlap, huckmat combines the
// overlap with the tabulated energies, and dsygv solves the problem in place. huckel_functions
// repeats minibas's walk over the element rows with the same shell_kept test, so function j of its
// list is row j of the overlap; the two walks must change together. minicount stands apart and
// sizes the basis from atomic numbers alone.
constexpr std::string_view label = "hucksolv";

// Diagonal energies (hartree) per element and sub-shell 1s 2s 2p 3s 3p 3d 4s
// 4p; 0 where the element's minimal basis has no such shell. Kept in single
// precision as the program always has.
constexpr std::array<std::array<float, n_subshells>, huckel_max_z> energy_table{{
    {-0.465916f, 0, 0, 0, 0, 0, 0, 0},
    {-0.90357f, 0, 0, 0, 0, 0, 0, 0},
    {-2.422829f, -0.279304f, 0, 0, 0, 0, 0, 0},
    {-4.591835f, -0.513627f, 0, 0, 0, 0, 0, 0},
    {-7.416834f, -0.891628f, -0.252907f, 0, 0, 0, 0, 0},
    {-11.020563f, -1.570573f, -0.428885f, 0, 0, 0, 0, 0},
    {-15.325799f, -1.756129f, -0.506597f, 0, 0, 0, 0, 0},
    {-20.386997f, -2.331496f, -0.598205f, 0, 0, 0, 0, 0},
    {-26.068735f, -2.985961f, -0.683673f, 0, 0, 0, 0, 0},
    {-32.451588f, -3.706065f, -0.788891f, 0, 0, 0, 0, 0},
    {-40.074932f, -5.154367f, -1.434512f, -0.292504f, 0, 0, 0, 0},
    {-48.512287f, -6.781596f, -2.161397f, -0.468408f, 0, 0, 0, 0},
    {-57.829178f, -8.63114f, -3.022587f, -0.802662f, -0.164042f, 0, 0, 0},
    {-67.995476f, -10.70047f, -4.012623f, -1.098415f, -0.411265f, 0, 0, 0},
    {-79.14601f, -13.08159f, -5.233941f, -1.348559f, -0.701771f, 0, 0, 0},
    {-91.12196f, -15.65504f, -6.547538f, -1.694185f, -0.723996f, 0, 0, 0},
    {-103.92151f, -18.418398f, -7.95622f, -2.084615f, -1.009493f, 0, 0, 0},
    {-117.5444f, -21.358246f, -9.460837f, -2.516512f, -1.334499f, 0, 0, 0},
    {-132.33923f, -24.839552f, -11.397251f, -3.347961f, -1.991929f, 0, -0.254409f, 0},
    {-148.03307f, -28.578478f, -13.493911f, -4.247686f, -2.711279f, 0, -0.374117f, 0},
    {-164.45087f, -32.346054f, -15.535304f, -4.795401f, -3.242324f, -0.257829f, -0.414754f, 0},
    {-181.65463f, -36.254303f, -17.624975f, -5.616482f, -3.757875f, -0.133571f, -0.449426f, 0},
    {-199.70396f, -40.366432f, -19.828793f, -6.329798f, -4.36673f, -0.469184f, -0.484195f, 0},
    {-218.31168f, -44.37943f, -21.841278f, -6.809701f, -4.605132f, -0.281967f, -1.895494f, 0},
    {-238.43123f, -49.24475f, -24.587141f, -7.807043f, -5.428726f, -0.56515f, -0.523072f, 0},
    {-258.2347f, -53.16153f, -26.319895f, -8.023329f, -5.499988f, -0.049046f, -0.31074f, 0},
    {-280.60608f, -58.94248f, -29.847792f, -9.454347f, -6.720678f, -0.578035f, -0.545504f, 0},
    {-302.99164f, -64.12978f, -32.657177f, -10.361886f, -7.401197f, -0.561515f, -0.561114f, 0},
    {-325.81992f, -69.10356f, -35.176105f, -10.874598f, -7.783351f, -0.256016f, -0.295559f, 0},
    {-350.244f, -75.03566f, -38.56085f, -12.118547f, -8.820094f, -0.600325f, -0.597233f, 0},
    {-375.5538f, -81.23282f, -42.117474f, -13.562466f, -10.047872f, -1.024855f, -0.896877f, -0.206303f},
    {-401.76947f, -87.683426f, -45.84387f, -15.094889f, -11.367013f, -1.474775f, -1.182361f, -0.465852f},
    {-428.50122f, -94.03361f, -49.370136f, -16.392242f, -12.464297f, -1.649213f, -1.344897f, -1.086296f},
    {-456.96634f, -101.43723f, -53.80466f, -18.442984f, -14.278644f, -2.498531f, -1.815381f, -0.835453f},
    {-485.88885f, -108.67432f, -58.08779f, -20.247791f, -15.864684f, -3.066315f, -2.115744f, -1.128048f},
    {-515.7487f, -116.21944f, -62.514256f, -22.141157f, -17.535221f, -3.670878f, -2.470728f, -1.449823f},
}};

// Electron capacities of the sub-shells, in the order in which an effective
// core potential takes them away.
constexpr std::array<std::int32_t, n_subshells> capacity{2, 2, 6, 2, 6, 10, 2, 6};
// Both minibas and huckel_functions take their function counts from here, which keeps the table
// layout and the matrix dimension in step. The d entry is 5, matching the spherical type code
// below.
constexpr std::array<std::int32_t, n_subshells> subshell_functions{1, 1, 3, 1, 3, 5, 1, 3};
// Shell-type codes: s, p and the spherical d.
constexpr std::array<std::int32_t, n_subshells> subshell_type{1, 1, 2, 1, 2, 4, 1, 2};

// One function of the minimal basis as the Hueckel matrix sees it.
struct HuckelFunction {
    // Numbered from 1. huckmat compares it to tell core pairs on one atom from core pairs on
    // different atoms.
    std::int64_t atom;
    std::int32_t subshell;
    // Selects the formula in huckmat: valence-valence, mixed and core-core pairs are scaled
    // differently.
    bool core;
    double energy;
};

// Rows of element z in basis order (empty outside 1..36).
std::span<const MiniShellRow> element_rows(std::int32_t z)
{
    // The second search stops at the first row of another element, so the rows of one element must
    // stand together in the table. When z has no row, both iterators end at the table's end and
    // the span is empty.
    const std::span<const MiniShellRow> all = minibasis_rows();
    const auto first = std::find_if(all.begin(), all.end(), [z](const MiniShellRow& r) { return r.z == z; });
    const auto last = std::find_if(first, all.end(), [z](const MiniShellRow& r) { return r.z != z; });
    return {first, last};
}

// True when an ECP of `core` electrons leaves the shell of this sub-shell
// in place: the capacities before it must reach the core count. Hydrogen and
// helium keep their only shell.
bool shell_kept(std::int32_t z, std::int32_t subshell, std::int32_t core)
{
    if (z <= 2 || core <= 0)
        return true;
    // A shell that the core replaces only in part is dropped as well. With core = 10, 2p has 4
    // electrons before it and goes, while 3s has 2 + 2 + 6 = 10 and stays; with core = 11 that
    // same 3s goes too. 3d comes before 4s in this order, so core = 28 removes 3d and keeps 4s.
    std::int32_t before = 0;
    for (std::int32_t s = 0; s < subshell; ++s)
        before += capacity[std::size_t(s)];
    return before >= core;
}

std::int32_t atom_value(std::span<const std::int32_t> values, std::int64_t atom)
{
    return values[std::size_t(atom - 1)];
}

// The present functions of all atoms in basis order. A function's number in
// its atom's full shell order decides whether it is a core function.
std::vector<HuckelFunction> huckel_functions(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers,
                                             std::span<const std::int32_t> core_electrons)
{
    std::vector<HuckelFunction> functions;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const std::int32_t z = atom_value(atomic_numbers, atom);
        const std::int32_t core = atom_value(core_electrons, atom);
        const std::int32_t ncore = huckel_core_functions(z);
        std::int32_t k = 0;
        for (const MiniShellRow& row : element_rows(z)) {
            const std::int32_t nfun = subshell_functions[std::size_t(row.subshell)];
            const bool kept = shell_kept(z, row.subshell, core);
            for (std::int32_t f = 0; f < nfun; ++f) {
                // Counts functions of dropped shells too, so an ECP does not shift the core
                // boundary. For z = 14 with 10 core electrons, 1s, 2s and 2p use up k = 1 to 5 and
                // 3s gets k = 6, above ncore = 5, hence valence. Counting only kept functions
                // would give it k = 1 and mark it core.
                ++k;
                if (kept)
                    functions.push_back({atom, row.subshell, k <= ncore, huckel_energy(z, row.subshell)});
            }
        }
    }
    return functions;
}

// The factor K of two core functions of one atom (row of the element).
double core_pair_factor(std::int32_t z, std::int32_t a, std::int32_t b)
{
    // Order-independent comparison, so H(j,l) and H(l,j) get the same factor and the matrix stays
    // symmetric.
    const auto is_pair = [&](std::int32_t x, std::int32_t y) { return (a == x && b == y) || (a == y && b == x); };
    if (z >= 11 && z <= 18 && is_pair(sub_1s, sub_2s))
        return 1.98;
    if (z >= 19 && z <= 36) {
        if (is_pair(sub_1s, sub_2s))
            return 1.88;
        if (is_pair(sub_1s, sub_3s))
            return 2.66;
        if (is_pair(sub_2s, sub_3s))
            return 1.12;
        if (is_pair(sub_2p, sub_3p))
            return 1.77;
    }
    // Covers the remaining core pairs, including two functions of the same sub-shell. huckmat
    // halves the factor, so 2.0 weights the sum of the two energies by exactly 1.
    return 2.0;
}

} // namespace

// Arguments outside the table give 0.0, the same value as a sub-shell the element lacks, so a
// caller cannot tell the two apart from the result.
double huckel_energy(std::int32_t z, std::int32_t subshell)
{
    if (z < 1 || z > huckel_max_z || subshell < 0 || subshell >= n_subshells)
        return 0.0;
    return static_cast<double>(energy_table[std::size_t(z - 1)][std::size_t(subshell)]);
}

// The steps are 1s (1), then 2s and 2p (1 + 1 + 3 = 5), then 3s and 3p (5 + 1 + 3 = 9). 3d is
// never counted as core here, even for z above 30. The numbers hold only while an element's rows
// list these inner shells first.
std::int32_t huckel_core_functions(std::int32_t z)
{
    if (z <= 2)
        return 0;
    if (z <= 10)
        return 1;
    if (z <= 18)
        return 5;
    return 9;
}

// Counts full shells without regard to ECPs, so the result exceeds what minibas lays wherever a
// core count drops shells; hucksolv needs the reduced number as nbf.
void minicount(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers, std::int64_t& nfun,
               std::int32_t& status)
{
    nfun = 0;
    // Set to failure first, so the early return for an element beyond the table leaves -1 behind.
    // nfun then holds only the sum over the atoms before that one.
    status = -1;
    if (natoms > std::int64_t(atomic_numbers.size()))
        fatalerr(1, "minicount", "fewer atomic numbers than atoms", natoms, std::int64_t(atomic_numbers.size()));
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const std::int32_t z = atom_value(atomic_numbers, atom);
        if (z > huckel_max_z)
            return;
        nfun += z <= 2 ? 1 : z <= 4 ? 2 : z <= 10 ? 5 : z <= 12 ? 6 : z <= 18 ? 9 : z <= 20 ? 10 : z <= 30 ? 15 : 18;
    }
    status = 0;
}

void minibas(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers, std::span<const double> xyz,
             std::span<const std::int32_t> core_electrons, std::int64_t& nshell, std::int64_t& nprim,
             const BasdatTable& basdat, const InxTable& inx)
{
    nshell = 0;
    nprim = 0;
    if (natoms < 1)
        return;
    if (std::int64_t(atomic_numbers.size()) < natoms || std::int64_t(core_electrons.size()) < natoms ||
        std::int64_t(xyz.size()) < 3 * natoms)
        fatalerr(1, "minibas", "atom lists shorter than the atom count", natoms, 0);
    std::int64_t nfun = 0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const std::int32_t z = atom_value(atomic_numbers, atom);
        const std::int32_t core = atom_value(core_electrons, atom);
        for (const MiniShellRow& row : element_rows(z)) {
            if (!shell_kept(z, row.subshell, core))
                continue;
            // Tested before anything of the shell is written: each shell takes one inx row and
            // three basdat rows.
            if (nshell + 1 > inx.nshells() || nprim + 3 > basdat.nprims())
                fatalerr(1, "minibas", "basis tables too short for the minimal basis", nshell + 1, nprim + 3);
            for (std::int64_t p = 0; p < 3; ++p) {
                const std::int64_t prim = nprim + 1 + p;
                // Clears every word first, so those not set below hold 0 instead of values from an
                // earlier basis.
                for (std::int64_t word = 1; word <= basdat_words; ++word)
                    basdat.set(prim, word, 0.0);
                basdat.set(prim, 1, static_cast<double>(row.exponent[std::size_t(p)]));
                basdat.set(prim, 2, static_cast<double>(row.coefficient[std::size_t(p)]));
                for (std::int64_t c = 0; c < 3; ++c)
                    basdat.set(prim, 11 + c, xyz[std::size_t(3 * (atom - 1) + c)]);
            }
            const std::int32_t nf = subshell_functions[std::size_t(row.subshell)];
            ++nshell;
            for (std::int64_t word = 1; word <= inx_words; ++word)
                inx.set(nshell, word, 0);
            // Word 1 is the number of the primitive before the shell's first, and word 5 its last.
            // Shells laid as 1s, 2s, 2p on the first atom get the pairs 0/3, 3/6 and 6/9.
            inx.set(nshell, 1, std::int32_t(nprim));
            inx.set(nshell, 2, std::int32_t(atom));
            inx.set(nshell, 3, nf);
            inx.set(nshell, 5, std::int32_t(nprim + 3));
            // Words 11 and 10 bracket the functions in the same way: 0/1, 1/2 and 2/5 for those
            // three shells. Word 10 of the last shell is therefore the size of the whole basis,
            // which hucksolv reads back.
            inx.set(nshell, 11, std::int32_t(nfun));
            inx.set(nshell, 10, std::int32_t(nfun + nf));
            inx.set(nshell, 12, subshell_type[std::size_t(row.subshell)]);
            nprim += 3;
            nfun += nf;
        }
    }
}

// Fills both triangles from one symmetric formula per element, given a symmetric overlap. The
// overlap must still be intact, so this has to run before dsygv overwrites it.
void huckmat(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers,
             std::span<const std::int32_t> core_electrons, std::int64_t nbf, std::span<const double> overlap,
             std::span<double> huckel)
{
    const std::vector<HuckelFunction> functions = huckel_functions(natoms, atomic_numbers, core_electrons);
    // Guards the index match: with a different count, functions[j] would not describe row j of the
    // overlap.
    if (std::int64_t(functions.size()) != nbf)
        fatalerr(1, "huckmat", "function count differs from the minimal basis", nbf, std::int64_t(functions.size()));
    if (std::int64_t(overlap.size()) < nbf * nbf || std::int64_t(huckel.size()) < nbf * nbf)
        fatalerr(1, "huckmat", "matrices shorter than nbf x nbf", nbf, 0);
    for (std::int64_t l = 0; l < nbf; ++l) {
        const HuckelFunction& fl = functions[std::size_t(l)];
        for (std::int64_t j = 0; j < nbf; ++j) {
            const HuckelFunction& fj = functions[std::size_t(j)];
            const std::size_t at = std::size_t(l * nbf + j);
            const double sum = fj.energy + fl.energy;
            // Stays 0 for core functions on different atoms, which are not coupled. Otherwise the
            // element is a weight times the energy sum times the overlap: two hydrogen 1s
            // functions with overlap 0.6 give 0.875 * (-0.931832) * 0.6 = -0.4892. A core-valence
            // pair gets half the valence weight.
            double value = 0.0;
            if (j == l)
                value = fj.energy;
            else if (!fj.core && !fl.core)
                value = 0.875 * sum * overlap[at];
            else if (fj.core != fl.core)
                value = 0.4375 * sum * overlap[at];
            else if (fj.atom == fl.atom)
                value = 0.5 * core_pair_factor(atom_value(atomic_numbers, fj.atom), fj.subshell, fl.subshell) * sum *
                        overlap[at];
            huckel[at] = value;
        }
    }
}

void hucksolv(std::int64_t natoms, std::int64_t nbf, std::span<const std::int32_t> atomic_numbers,
              std::span<const double> xyz, std::int64_t& nshell, const BasdatTable& basdat, const InxTable& inx,
              std::span<const std::int32_t> core_electrons, std::span<double> huckel, std::span<double> overlap,
              std::span<double> work, std::span<double> energies, std::span<double> int_scratch,
              std::span<double> orbitals, std::int32_t& status)
{
    const std::int64_t square = nbf * nbf;
    // Bounds nbf * (nbf + 5), so the work length square + 5 passed to dsygv fits its integer type.
    // The max with 1 avoids dividing by zero for an empty basis.
    if (nbf < 0 || nbf > std::numeric_limits<la::Int>::max() / std::max<std::int64_t>(nbf, 1) - 5)
        fatalerr(1, label, "minimal basis too large", nbf, 0);
    if (std::int64_t(huckel.size()) < square || std::int64_t(overlap.size()) < square ||
        std::int64_t(work.size()) < square + 5 || std::int64_t(energies.size()) < nbf ||
        std::int64_t(orbitals.size()) < square || std::int64_t(int_scratch.size()) < inton2b_work_size)
        fatalerr(1, label, "work areas shorter than the minimal basis needs", nbf, 0);

    std::int64_t nprim = 0;
    minibas(natoms, atomic_numbers, xyz, core_electrons, nshell, nprim, basdat, inx);
    // With no shells there is no row to read, so the size is taken as 0; an empty basis with nbf =
    // 0 thus passes the check.
    const std::int64_t laid = nshell > 0 ? inx.get(nshell, 10) : 0;
    if (laid != nbf) {
        // The caller's count and the shells laid disagree (core counts that do
        // not remove whole shells): the matrices would not describe the basis.
        status = -2;
        return;
    }
    // minibas stores the raw tabulated coefficients, so this has to come before inton2b reads
    // basdat.
    basnorm(nshell, inx, basdat);

    std::vector<std::int32_t> charges(std::size_t(std::max<std::int64_t>(natoms, 0)));
    // minibas has already checked that atomic_numbers holds natoms entries. For natoms below 1
    // nothing is copied.
    std::copy_n(atomic_numbers.begin(), charges.size(), charges.begin());
    // The same tables, shell count and dimension are passed for both sides, giving the square
    // overlap of the basis with itself.
    inton2b(kind_overlap, natoms, overlap.first(std::size_t(square)), inx, inx, 0, 0, basdat, basdat, xyz, charges,
            nshell, nshell, nbf, nbf, int_scratch);
    huckmat(natoms, atomic_numbers, core_electrons, nbf, overlap, huckel);

    const la::Int n = la::Int(nbf);
    const la::Int ld = std::max<la::Int>(n, 1);
    // Solves in place from the upper triangles: huckel receives the eigenvectors, normalised so
    // that C^T S C = 1, energies come out ascending, and overlap is left holding its Cholesky
    // factor. The solver needs at least 3n - 1 work words, and n * n + 5 covers that for every n,
    // for example 9 against 5 at n = 2. A positive status means no convergence or an overlap that
    // is not positive definite.
    status = la::dsygv(1, 'V', 'U', n, huckel.data(), ld, overlap.data(), ld, energies.data(), work.data(),
                       la::Int(square + 5));
    // The caller may pass one array as both huckel and orbitals, and then the result is already in
    // place. The copy is made whatever the status, so orbitals are meaningful only when status is
    // 0.
    if (orbitals.data() != huckel.data())
        std::copy_n(huckel.begin(), square, orbitals.begin());
}

} // namespace zam
