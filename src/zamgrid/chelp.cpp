// CHELP set-up, point filter and fit.
#include "zamgrid/chelp.hpp"

#include <fmt/core.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

// The LAPACK solver for a general linear system. As a Fortran routine it takes each argument by
// address and reads matrices column by column; it overwrites a with the factors and b with the
// solution.
extern "C" void dgesv_(const std::int32_t* n, const std::int32_t* nrhs, double* a, const std::int32_t* lda,
                       std::int32_t* ipiv, double* b, const std::int32_t* ldb, std::int32_t* info);

namespace zamgrid {

namespace {

// Shared by the set-up, the filter and the fit, without a lock. It points into the caller's
// molecule, so the molecule must outlive its use here and its atom list must not be reallocated
// meanwhile.
ChelpState state;

// Radii in angstrom, entry z - 1 for atomic number z: carbon, z = 6, reads entry 5, which is 1.7.
constexpr std::array<double, 110> vdw_table{
    1.2,  1.4,  1.82, 1.87, 1.69, 1.7,  1.55, 1.52, 1.47, 1.54, // 1-10
    2.27, 1.73, 2.06, 2.1,  1.8,  1.8,  1.75, 1.88, 2.75, 2.17, // 11-20
    2.26, 2.26, 2.15, 2.05, 2.1,  2.06, 2.05, 1.63, 1.4,  1.39, // 21-30
    1.87, 2.1,  1.85, 1.9,  1.85, 2.02, 3.23, 2.94, 2.9,  2.85, // 31-40
    2.8,  2.2,  2.2,  2.2,  2.2,  1.63, 1.72, 1.58, 1.93, 2.17, // 41-50
    2.16, 2.06, 1.98, 2.16, 3.42, 2.97, 2.4,  2.1,  2.1,  2.1,  // 51-60
    2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  // 61-70
    2.1,  2.2,  2.2,  2.2,  2.2,  2.2,  2.2,  1.75, 1.66, 1.55, // 71-80
    1.96, 2.02, 2.26, 2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  // 81-90
    2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  // 91-100
    2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1,  2.1}; // 101-110

// Bounds of the fitting shell in units of each atom's radius. For hydrogen with 1.2 angstrom the
// shell runs from 1.2 to 2.16 angstrom.
constexpr double inner_factor = 1.0;
constexpr double outer_factor = 1.8;

double distance(const double* p, const Atom& atom)
{
    const double dx = p[0] - atom.x, dy = p[1] - atom.y, dz = p[2] - atom.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The result file, closed when it goes; every write is checked at the end.
struct ChelpFile {
    std::FILE* f = nullptr;
    explicit ChelpFile(const std::string& name) : f(std::fopen(name.c_str(), "w")) {}
    ~ChelpFile()
    {
        // The pointer is null once close() has run, which keeps the file from being closed twice.
        if (f != nullptr)
            std::fclose(f);
    }
    ChelpFile(const ChelpFile&) = delete;
    ChelpFile& operator=(const ChelpFile&) = delete;
    void put(const std::string& text) { std::fputs(text.c_str(), f); }
    // A failure message ends the fit: the file holds no charges.
    bool fail(const std::string& message)
    {
        put(message);
        close();
        return false;
    }
    bool close()
    {
        // Read before fclose, after which the stream is gone. The result of fclose counts as well,
        // because buffered text may not reach the disk until then.
        const bool ok = std::ferror(f) == 0;
        const bool closed = std::fclose(f) == 0;
        f = nullptr;
        return ok && closed;
    }
};

} // namespace

const ChelpState& chelp_state()
{
    return state;
}

double vdw_radius(int z)
{
    return z >= 1 && z <= 110 ? vdw_table[static_cast<std::size_t>(z - 1)] : 0.0;
}

// Returns 1 on success and 0 on failure. A null molecule leaves an earlier set-up in place, while
// a failed allocation clears the molecule, so no half-built state is used.
int chelp_init(const Molecule* molecule, double threshold)
{
    if (molecule == nullptr)
        return 0;
    state.molecule = molecule;
    state.atoms = molecule->atoms.data();
    // Point charges and dummy atoms follow the real atoms; neither carries
    // a fitted charge, and the point charges' own potential is taken out of
    // the fitted values.
    state.natoms = molecule->real_atoms();
    state.charge = molecule->charge;
    try {
        state.radii.assign(static_cast<std::size_t>(state.natoms), 0.0);
    } catch (const std::bad_alloc&) {
        state.molecule = nullptr;
        state.atoms = nullptr;
        state.natoms = 0;
        state.charge = 0;
        return 0;
    }
    // Converted once to bohr, the unit of the coordinates they are compared with. An atomic number
    // outside 1 to 110 gives radius 0, and such an atom excludes no point.
    for (int k = 0; k < state.natoms; ++k)
        state.radii[static_cast<std::size_t>(k)] =
            vdw_radius(molecule->atoms[static_cast<std::size_t>(k)].atno) * chelp_bohr_per_angstrom;
    state.threshold = threshold;
    return 1;
}

int chelp_inrange(const double* p)
{
    // With no molecule set there is nothing to filter by, and every point passes.
    if (state.molecule == nullptr)
        return 1;
    bool inside = false;
    for (int k = 0; k < state.natoms; ++k) {
        const double d = distance(p, state.atoms[k]);
        const double r = state.radii[static_cast<std::size_t>(k)];
        // One atom that is too near settles the answer, but being inside an outer bound does not:
        // a later atom may still be too near, so the loop runs on.
        if (d < inner_factor * r)
            return 0;
        if (d <= outer_factor * r)
            inside = true;
    }
    return inside ? 1 : 0;
}

void chelp_reset()
{
    // The swap gives the memory back, whereas clear() would keep the capacity.
    std::vector<double>().swap(state.radii);
    state.natoms = 0;
    state.atoms = nullptr;
    state.molecule = nullptr;
    state.charge = 0;
    state.threshold = 1e-7;
}

// Gives the atoms that symmetry maps onto each other their mean charge. Replacing values by their
// mean keeps their sum, so the total charge set by the fit survives, apart from rounding.
void chelp_symavg(std::span<double> q, const SymmetryData& symmetry)
{
    const int n = static_cast<int>(q.size());
    const int s = symmetry.ntrans;
    const int u = symmetry.nunique;
    // Nothing to average with a single operation, with every atom unique, or without a table of
    // images.
    if (s < 2 || u == n || u < 1 || !symmetry.equiv)
        return;
    std::vector<char> mark(q.size());
    for (int k = 0; k < u && k < static_cast<int>(symmetry.unique.size()); ++k) {
        const int atom = symmetry.unique[static_cast<std::size_t>(k)];
        if (atom < 1 || atom > n || atom > symmetry.equiv.nrows())
            continue;
        std::fill(mark.begin(), mark.end(), 0);
        for (int op = 0; op < s; ++op) {
            const int image = symmetry.equiv[atom - 1][op];
            // Atom numbers in the table count from 1. A mark rather than a running sum counts an
            // atom once however many operations lead to it: with images 2, 3, 2, 3 and charges
            // 0.40 and 0.42, both atoms get 0.41.
            if (image >= 1 && image <= n)
                mark[static_cast<std::size_t>(image - 1)] = 1;
        }
        double sum = 0.0;
        int count = 0;
        for (int a = 0; a < n; ++a)
            if (mark[static_cast<std::size_t>(a)] != 0) {
                sum += q[static_cast<std::size_t>(a)];
                ++count;
            }
        // When no image was valid, count is 0, but then no atom is marked and the division is not
        // reached.
        for (int a = 0; a < n; ++a)
            if (mark[static_cast<std::size_t>(a)] != 0)
                q[static_cast<std::size_t>(a)] = sum / count;
    }
}

// Fits atomic charges to the potential by least squares under a fixed total charge, and writes
// them to the job's .chelp file. It needs chelp_init first. Once the file is open, set-up and fit
// failures are reported in it; failures to open or write it go to standard output.
bool chelpg(const GridValues* potential, const std::string& job)
{
    ChelpFile file(job + ".chelp");
    if (file.f == nullptr) {
        fmt::print("Chelp chelpg: cannot open output file\n");
        return false;
    }
    if (!state.initialised())
        return file.fail("CHELP has not been properly initialized\n");
    if (potential == nullptr || potential->grid == nullptr)
        return file.fail("Chelp chelpg: no electrostatic potential defined\n");

    set_grid(potential->grid);
    const std::int64_t total = potential->grid->ntotal;
    const int n = state.natoms;
    const Molecule& molecule = *state.molecule;
    // The second bound keeps the loop over the point charges inside the atom list; a result of 0
    // or less means no charges.
    const int ncharges = std::min(molecule.ndummy1, static_cast<int>(molecule.atoms.size()) - n);
    const IndicesToXyz to_xyz = indices_to_xyz_fn();
    std::vector<std::array<double, 3>> rp;
    std::vector<double> vp;
    for (std::int64_t i = 0; i < total; ++i) {
        int idx[3] = {0, 0, 0};
        point_indices(idx, static_cast<int>(i));
        std::array<double, 3> xyz{};
        to_xyz(xyz.data(), idx);
        const double v = potential->values[static_cast<std::size_t>(i)];
        // Written as a negated >= so that a NaN potential is dropped too. The threshold applies to
        // the potential as given, before the point charges are taken out.
        if (chelp_inrange(xyz.data()) != 1 || !(std::fabs(v) >= state.threshold))
            continue;
        double external = 0.0;
        for (int c = 0; c < ncharges; ++c) {
            const Atom& charge = molecule.atoms[static_cast<std::size_t>(n + c)];
            const double d = distance(xyz.data(), charge);
            // Skips a charge sitting on the grid point, where the quotient would be infinite.
            if (d >= 1e-17)
                external += charge.charge / d;
        }
        rp.push_back(xyz);
        vp.push_back(v - external);
    }
    const std::int64_t np = static_cast<std::int64_t>(vp.size());
    if (total == 0 || np == 0)
        return file.fail("Chelp chelpg: no points inside chelp range\n");
    file.put(fmt::format("\nUsed {} out of {} points\n", np, total));

    // One unknown per atom plus the Lagrange multiplier that holds the total charge.
    const std::size_t dim = static_cast<std::size_t>(n) + 1;
    // The zeros matter: the sums below accumulate into them, and the last diagonal element is
    // never written and has to stay 0.
    std::vector<double> a(dim * dim, 0.0), b(dim, 0.0);
    std::vector<std::int32_t> ipiv(dim);
    std::vector<double> inv(static_cast<std::size_t>(n));
    for (std::int64_t p = 0; p < np; ++p) {
        const double* r = rp[static_cast<std::size_t>(p)].data();
        // Inverse distances are formed once per point, since the double loop below uses each of
        // them many times. The filter keeps points at least one radius away from every atom, so
        // with a tabulated radius the distance is not 0.
        for (int k = 0; k < n; ++k)
            inv[static_cast<std::size_t>(k)] = 1.0 / distance(r, state.atoms[k]);
        const double v = vp[static_cast<std::size_t>(p)];
        for (int k = 0; k < n; ++k) {
            const double ik = inv[static_cast<std::size_t>(k)];
            // Adds this point to the normal equations: element (k, j) sums 1/(r_k r_j) and b[k]
            // sums v/r_k. This part is symmetric, so the storage order does not matter yet.
            for (int j = 0; j < n; ++j)
                a[static_cast<std::size_t>(k) * dim + static_cast<std::size_t>(j)] += inv[static_cast<std::size_t>(j)] * ik;
            b[static_cast<std::size_t>(k)] += v * ik;
        }
    }
    // Here the column order does matter. For n = 2, dim is 3: a[2] and a[5] form the last row, q0
    // + q1 = charge, and a[6] and a[7] the last column. The 0.5 comes from dividing the derivative
    // of the squared error by 2; it scales the multiplier, not the charges.
    for (int k = 0; k < n; ++k) {
        a[static_cast<std::size_t>(k) * dim + static_cast<std::size_t>(n)] = 1.0; // the constraint row
        a[static_cast<std::size_t>(n) * dim + static_cast<std::size_t>(k)] = 0.5; // the multiplier column
    }
    b[static_cast<std::size_t>(n)] = state.charge;
    const std::int32_t order = static_cast<std::int32_t>(dim), nrhs = 1;
    std::int32_t info = 0;
    dgesv_(&order, &nrhs, a.data(), &order, ipiv.data(), b.data(), &order, &info);
    // A positive info means a zero pivot, a negative one a bad argument; in both cases b does not
    // hold charges.
    if (info != 0)
        return file.fail(fmt::format("Chelp chelpg: call to Lapack dgesv returned info={} \n", info));
    // The last element of b is the multiplier and is left behind.
    std::vector<double> q(b.begin(), b.begin() + n);

    // Starting below 0 lets a relative error of exactly 0 register; -1 is printed if no point gave
    // a usable value.
    double sum2 = 0.0, maxrel = -1.0;
    for (std::int64_t p = 0; p < np; ++p) {
        const double* r = rp[static_cast<std::size_t>(p)].data();
        double fitted = 0.0;
        for (int k = 0; k < n; ++k)
            fitted += q[static_cast<std::size_t>(k)] / distance(r, state.atoms[k]);
        const double e = std::fabs(vp[static_cast<std::size_t>(p)] - fitted);
        const double rel = e / std::fabs(fitted);
        // A fitted value of 0 gives NaN when the error is 0 as well, and that point is skipped;
        // with a nonzero error it gives infinity, which becomes the maximum.
        if (!std::isnan(rel) && rel > maxrel)
            maxrel = rel;
        sum2 += e * e;
    }
    const double rms = std::sqrt(sum2 / static_cast<double>(np));
    // Runs after the error sums, so the printed errors describe the charges as solved, while the
    // table, total and dipole below use the averaged ones.
    if (molecule.sym && molecule.sym->ntrans > 1)
        chelp_symavg(q, *molecule.sym);

    file.put(fmt::format("\nCHELPG results: \n\nRMS error (a.u.) {:f}     Max. relative error {:f}\n\n", rms, maxrel));
    file.put(" Atom       Charge\n\n");
    double total_charge = 0.0, mu[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < n; ++k) {
        const Atom& atom = state.atoms[k];
        const double qk = q[static_cast<std::size_t>(k)];
        file.put(fmt::format(" {:<10} {: f}\n", atom.name, qk));
        total_charge += qk;
        // Accumulated in atomic units about the coordinate origin and converted to debye for
        // printing. For a molecule with a net charge the value depends on where that origin lies.
        mu[0] += qk * atom.x;
        mu[1] += qk * atom.y;
        mu[2] += qk * atom.z;
    }
    const double length = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    file.put(fmt::format("\n Total      {: f}\n", total_charge));
    file.put(fmt::format("\n CHELP dipole/D  = {: f} {: f} {: f} total= {: f} D\n\n", mu[0] * chelp_debye_per_au,
                         mu[1] * chelp_debye_per_au, mu[2] * chelp_debye_per_au, length * chelp_debye_per_au));
    // Closing shows whether all the text was written; a failure is reported on standard output
    // because the file itself is what failed.
    if (!file.close()) {
        fmt::print("Chelp chelpg: cannot write {}.chelp\n", job);
        return false;
    }
    return true;
}

} // namespace zamgrid
