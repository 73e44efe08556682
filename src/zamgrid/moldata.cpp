// Reading the molecule, its density matrices and its key.
#include "zamgrid/moldata.hpp"

#include "zamgrid/jobfiles.hpp"
#include "zamgrid/keys.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/onefile.hpp"
#include "zamgrid/overlap.hpp"

#include <vector>

namespace zamgrid {

namespace {

// Loads a molecule and derives from its orbitals what depends on them. read_moldata runs the steps
// in a fixed order on one Molecule record: Compute_density fills the density matrices, density_key
// folds the total density into the key, add_overlap stores the overlap matrix, and avail_flags
// looks at the orbital sets and the total density. The key and the ep flag would miss the density
// if they were computed before it. Running out of memory for a matrix ends the program, while
// missing orbitals merely leave densities null and flags at 0.
bool qualifies(const OrbitalSet* set, int n)
{
    return set != nullptr && set->coef && set->norb >= n;
}

// P[i][j] = sum over the first n orbitals of C[k][i] C[k][j], summed in
// long double.
std::shared_ptr<DMatrix> spin_density(const OrbitalSet& set, int nbasis, int n, const char* message)
{
    auto p = std::make_shared<DMatrix>(alloc_trimat(nbasis), nbasis);
    // An empty matrix is an allocation failure only when the order is above zero.
    if (nbasis > 0 && !*p)
        grid_fatal(message);
    std::vector<long double> row(static_cast<std::size_t>(nbasis));
    for (int i = 0; i < nbasis; ++i) {
        // Row i of the lower triangle has i + 1 elements, so no more of the buffer needs clearing.
        std::fill(row.begin(), row.begin() + i + 1, 0.0L);
        for (int k = 0; k < n; ++k) {
            const double* c = set.coef[k];
            const long double ci = c[i];
            for (int j = 0; j <= i; ++j)
                row[j] += ci * c[j];
        }
        for (int j = 0; j <= i; ++j)
            (*p)[i][j] = static_cast<double>(row[j]);
    }
    return p;
}

} // namespace

// With n <= 0 even a null set counts as complete, whereas qualifies asks for a set with
// coefficients whatever n is.
bool set_complete(const OrbitalSet* set, int n)
{
    return n <= 0 || qualifies(set, n);
}

void Compute_density(Molecule& molecule)
{
    molecule.dens_alpha.reset();
    molecule.dens_beta.reset();
    molecule.dens_total.reset();
    const int nb = molecule.nbasis;
    if (qualifies(molecule.mo_alpha.get(), molecule.nalpha))
        molecule.dens_alpha = spin_density(*molecule.mo_alpha, nb, molecule.nalpha,
                                           "Compute_density: cannot allocate memory for alpha density");
    if (molecule.closed) {
        // Without a usable alpha set a closed shell keeps all three densities null.
        if (!molecule.dens_alpha)
            return;
        auto total = std::make_shared<DMatrix>(alloc_trimat(nb), nb);
        if (nb > 0 && !*total)
            grid_fatal("Compute_density: cannot allocate memory for total density");
        for (int i = 0; i < nb; ++i)
            for (int j = 0; j <= i; ++j)
                (*total)[i][j] = 2.0 * (*molecule.dens_alpha)[i][j];
        molecule.dens_total = total;
        return;
    }
    if (qualifies(molecule.mo_beta.get(), molecule.nbeta))
        molecule.dens_beta = spin_density(*molecule.mo_beta, nb, molecule.nbeta,
                                          "Compute_density: cannot allocate memory for beta density");
    if (molecule.dens_alpha && molecule.dens_beta) {
        auto total = std::make_shared<DMatrix>(alloc_trimat(nb), nb);
        if (nb > 0 && !*total)
            grid_fatal("Compute_density: cannot allocate memory for total density");
        for (int i = 0; i < nb; ++i)
            for (int j = 0; j <= i; ++j)
                (*total)[i][j] = (*molecule.dens_alpha)[i][j] + (*molecule.dens_beta)[i][j];
        molecule.dens_total = total;
    } else {
        // With one spin density at hand the total shares its matrix instead of copying it. That is
        // the full density when the other spin has no electrons; otherwise it is a part, and
        // avail_flags then leaves ep at 0. With neither, the total is null.
        molecule.dens_total = molecule.dens_alpha ? molecule.dens_alpha : molecule.dens_beta;
    }
}

void density_key(Molecule& molecule)
{
    // The key stays 0 when there is no total density, whatever the atoms are.
    std::uint32_t key = 0;
    if (molecule.dens_total) {
        for (const Atom& atom : molecule.atoms) {
            const double xyz[3] = {atom.x, atom.y, atom.z};
            key = block_checksum(&atom.atno, sizeof atom.atno, key);
            key = block_checksum(xyz, sizeof xyz, key);
        }
        // Row i - 1 of the triangle holds i doubles, hence 8 * i bytes; a longer block would run
        // past the row.
        for (int i = 1; i <= molecule.nbasis; ++i)
            key = block_checksum((*molecule.dens_total)[i - 1], 8u * static_cast<std::size_t>(i), key);
    }
    molecule.key = key;
}

void add_overlap(Molecule& molecule)
{
    DMatrix s(alloc_trimat(molecule.nbasis), molecule.nbasis);
    if (molecule.nbasis > 0 && !s)
        grid_fatal("Moldata add_overlap: cannot allocate s matrix");
    if (!molecule.shells.empty()) {
        // ov_matrix works between init_overlap and free_overlap; the three calls belong together
        // in this order.
        init_overlap(molecule);
        ov_matrix(s.data(), molecule);
        free_overlap();
    }
    molecule.overlap = std::move(s);
}

std::unique_ptr<AvailFlags> avail_flags(const Molecule* molecule)
{
    if (molecule == nullptr)
        return nullptr;
    const Molecule& m = *molecule;
    auto flags = std::make_unique<AvailFlags>();
    const bool basis = !m.shells.empty() && !m.atoms.empty();
    auto usable = [&](const std::unique_ptr<OrbitalSet>& set) { return basis && set && set->kind == 1 ? 1 : 0; };
    flags->moa = usable(m.mo_alpha);
    flags->mob = usable(m.mo_beta);
    flags->loa = usable(m.lo_alpha);
    flags->lob = usable(m.lo_beta);
    flags->nos = usable(m.natural);
    // A density is delivered only when every occupied set is there in full:
    // an open shell without its beta orbitals, or a set shorter than its
    // occupation, would give a part of the density as the whole.
    const bool alpha_full = m.nalpha <= 0 || (flags->moa && set_complete(m.mo_alpha.get(), m.nalpha));
    const bool beta_full = m.closed || m.nbeta <= 0 || (flags->mob && set_complete(m.mo_beta.get(), m.nbeta));
    flags->den = alpha_full && beta_full ? 1 : 0;
    // Unlike den, ep does not ask for orbital kind 1, but it needs the density matrix itself. An
    // open shell with nalpha 5, nbeta 4 and no beta set has a dens_total made of alpha alone, and
    // this test keeps ep at 0.
    const bool total_full = set_complete(m.mo_alpha.get(), m.nalpha) &&
                            (m.closed || set_complete(m.mo_beta.get(), m.nbeta));
    flags->ep = basis && m.dens_total && total_full ? 1 : 0;
    return flags;
}

std::unique_ptr<Molecule> read_moldata(const std::string& job)
{
    std::unique_ptr<Molecule> molecule = read_jobfiles(job);
    // The single-file form is tried only when the job files yield no molecule.
    if (!molecule)
        molecule = read_onefile(job);
    if (!molecule)
        return nullptr;
    Compute_density(*molecule);
    density_key(*molecule);
    add_overlap(*molecule);
    molecule->avail = avail_flags(molecule.get());
    return molecule;
}

} // namespace zamgrid
