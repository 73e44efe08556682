// Orbitals turned into this run's frame (orbital_turn.hpp).
#include "scf/orbital_turn.hpp"

#include "basis/shell_ops.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/thisrun.hpp"
#include "scf/guess.hpp"
#include "scf/guess_orbitals.hpp"
#include "scf/mosfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

// The shell types the evaluator knows (s, p, sp, d, Cartesian d, f,
// Cartesian f); g functions and above cannot be turned here.
constexpr std::int32_t highest_turned_type = 7;
constexpr std::int32_t sp_type = 3;
// The turned functions must lie in their own span: what is left over,
// against their size, beyond rounding means a component the evaluator
// does not carry into the others.
constexpr double turn_residual = 1.0e-10;
// The extent test of the evaluator passes every point about the centre.
constexpr double no_extent_cut = 1.0e30;

std::int32_t angular_momentum(std::int32_t type)
{
    static constexpr std::array<std::int32_t, highest_turned_type> l{0, 1, 1, 2, 2, 3, 3};
    return l[std::size_t(type - 1)];
}

// n directions spread evenly over the unit sphere (a Fibonacci lattice,
// turned off the axes so that none lies on a nodal plane of a Cartesian
// component by construction).
std::vector<std::array<double, 3>> sphere_directions(std::int64_t n)
{
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    std::vector<std::array<double, 3>> u(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        const double z = 1.0 - (2.0 * double(k) + 1.0) / double(n);
        const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = golden * double(k) + 0.3;
        u[std::size_t(k)] = {s * std::cos(phi), s * std::sin(phi), z};
    }
    return u;
}

I4View i4_over(std::vector<std::int32_t>& words)
{
    return I4View(reinterpret_cast<std::byte*>(words.data()), std::int64_t(words.size()));
}

// The turn of one component set of shell s: the shell alone (its first set)
// evaluated at points about its centre and at the same points turned back,
// F D = G solved in the least-squares sense.
std::optional<std::vector<double>> one_shell_turn(std::int64_t s, const InxTable& inx, const BasdatTable& basdat,
                                                  std::span<const double> factors, double amin,
                                                  std::span<const double> xyz, const Mat3& rotation)
{
    const std::int32_t type = inx.get(s, 12);
    if (type < 1 || type > highest_turned_type)
        return std::nullopt;
    const std::int32_t nf = functions_per_component(type);
    std::vector<std::int32_t> words(std::size_t(inx_words), 0);
    for (std::int64_t w = 1; w <= inx_words; ++w)
        words[std::size_t(w - 1)] = inx.get(s, w);
    words[3] = 0;  // the first set only
    words[9] = nf; // its functions from 1
    words[10] = 0;
    const InxTable one(i4_over(words));

    // Where the most diffuse primitive of the shell is largest: no value
    // underflows, and the set's angular parts are all well sampled.
    if (!(amin > 0.0) || !std::isfinite(amin))
        return std::nullopt;
    const double radius = std::sqrt(double(angular_momentum(type) + 1) / (2.0 * amin));
    const std::int64_t npts = 2 * nf + 6;
    const std::vector<std::array<double, 3>> u = sphere_directions(npts);
    const std::int32_t atom = inx.get(s, 2);
    const std::array<double, 3> centre{xyz[3 * std::size_t(atom - 1)], xyz[3 * std::size_t(atom - 1) + 1],
                                       xyz[3 * std::size_t(atom - 1) + 2]};
    std::vector<double> at(std::size_t(3 * npts)), turned(std::size_t(3 * npts));
    for (std::int64_t k = 0; k < npts; ++k)
        for (std::size_t i = 0; i < 3; ++i) {
            // (R^T u)_i = sum_j R(j, i) u_j, R column by column.
            double back = 0.0;
            for (std::size_t j = 0; j < 3; ++j)
                back += rotation[j + 3 * i] * u[std::size_t(k)][j];
            at[std::size_t(3 * k) + i] = centre[i] + radius * u[std::size_t(k)][i];
            turned[std::size_t(3 * k) + i] = centre[i] + radius * back;
        }
    const std::array<double, 1> one_amin{amin};
    std::vector<double> f(std::size_t(npts * nf), 0.0), g(std::size_t(npts * nf), 0.0);
    AOVal(std::int32_t(npts), 1, nf, at, xyz, factors, basdat, one, no_extent_cut, one_amin, f);
    AOVal(std::int32_t(npts), 1, nf, turned, xyz, factors, basdat, one, no_extent_cut, one_amin, g);

    // Normal equations (F^T F) D = F^T G; F[p nf + m] is f_m at point p.
    std::vector<double> a(std::size_t(nf * nf), 0.0), d(std::size_t(nf * nf), 0.0);
    for (std::int32_t i = 0; i < nf; ++i)
        for (std::int32_t j = 0; j < nf; ++j)
            for (std::int64_t p = 0; p < npts; ++p) {
                a[std::size_t(i + nf * j)] += f[std::size_t(p * nf + i)] * f[std::size_t(p * nf + j)];
                d[std::size_t(i + nf * j)] += f[std::size_t(p * nf + i)] * g[std::size_t(p * nf + j)];
            }
    if (la::dposv('L', nf, nf, a.data(), nf, d.data(), nf) != 0)
        return std::nullopt;
    double size = 0.0, left = 0.0;
    for (std::int64_t p = 0; p < npts; ++p)
        for (std::int32_t m = 0; m < nf; ++m) {
            double fit = 0.0;
            for (std::int32_t q = 0; q < nf; ++q)
                fit += f[std::size_t(p * nf + q)] * d[std::size_t(q + nf * m)];
            const double value = g[std::size_t(p * nf + m)];
            size = std::max(size, std::abs(value));
            left = std::max(left, std::abs(fit - value));
        }
    if (!(size > 0.0) || !(left <= turn_residual * size))
        return std::nullopt;
    return d;
}

// An orbital file as it lies: its kind, the coefficients and the values
// record when there is one.
struct OrbitalRecords {
    std::int32_t kind = 0;
    std::int64_t nmo = 0;
    std::vector<double> coef;
    std::vector<double> values;
    bool has_values = false;
};

std::optional<OrbitalRecords> read_orbital_records(const std::string& path, std::int64_t ncf)
{
    if (!io::try_open_unit(mos_unit, path, io::Status::Old, io::Form::Unformatted))
        return std::nullopt;
    OrbitalRecords file;
    bool whole = false;
    try {
        std::vector<std::byte> bytes;
        if (io::read_record(mos_unit, bytes) && bytes.size() == 8) {
            io::RecordReader header(std::move(bytes));
            file.nmo = header.i4();
            file.kind = header.i4();
            bytes = {};
            if (file.nmo >= 0 && file.nmo <= ncf && io::read_record(mos_unit, bytes) &&
                std::int64_t(bytes.size()) == 8 * ncf * file.nmo) {
                file.coef.assign(std::size_t(ncf * file.nmo), 0.0);
                if (file.nmo > 0)
                    io::RecordReader(std::move(bytes)).reals(std::span<double>(file.coef));
                whole = true;
                bytes = {};
                if (io::read_record(mos_unit, bytes)) {
                    file.has_values = std::int64_t(bytes.size()) == 8 * file.nmo;
                    whole = file.has_values;
                    if (file.has_values && file.nmo > 0) {
                        file.values.assign(std::size_t(file.nmo), 0.0);
                        io::RecordReader(std::move(bytes)).reals(std::span<double>(file.values));
                    }
                }
            }
        }
    } catch (const io::IoError&) {
        whole = false;
    }
    try {
        io::close_unit(mos_unit);
    } catch (const io::IoError&) {
        // Read to the end or not at all: the verdict is whole's.
    }
    if (!whole || file.kind != moskind::orbitals)
        return std::nullopt;
    return file;
}

} // namespace

std::optional<std::vector<std::vector<double>>> shell_turns(std::int64_t ncs, const InxTable& inx,
                                                            const BasdatTable& basdat,
                                                            std::span<const double> xyz, const Mat3& rotation)
{
    std::vector<double> factors(std::size_t(std::max<std::int64_t>(basdat.nprims(), 1)));
    std::vector<double> amin(std::size_t(std::max<std::int64_t>(ncs, 1)));
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const std::int32_t type = inx.get(s, 12);
        if (type < 1 || type > highest_turned_type)
            return std::nullopt;
    }
    primnorm(std::int32_t(ncs), basdat, inx, factors);
    minexps(std::int32_t(ncs), basdat, inx, amin);
    std::vector<std::vector<double>> turns;
    turns.reserve(std::size_t(ncs));
    for (std::int64_t s = 1; s <= ncs; ++s) {
        std::optional<std::vector<double>> d =
            one_shell_turn(s, inx, basdat, factors, amin[std::size_t(s - 1)], xyz, rotation);
        if (!d)
            return std::nullopt;
        turns.push_back(std::move(*d));
    }
    return turns;
}

void turn_orbitals(std::int64_t ncs, const InxTable& inx, const std::vector<std::vector<double>>& turns,
                   std::int64_t ncf, std::int64_t nmo, std::span<double> coef)
{
    std::vector<double> block;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const std::int32_t type = inx.get(s, 12);
        const std::int64_t nf = functions_per_component(type);
        const std::int64_t sets = type == sp_type ? 1 : inx.get(s, 4) + 1;
        const std::vector<double>& d = turns[std::size_t(s - 1)];
        block.assign(std::size_t(nf), 0.0);
        for (std::int64_t set = 0; set < sets; ++set) {
            const std::int64_t first = inx.get(s, 11) + set * nf;
            for (std::int64_t mo = 0; mo < nmo; ++mo) {
                double* c = coef.data() + mo * ncf + first;
                for (std::int64_t i = 0; i < nf; ++i) {
                    double sum = 0.0;
                    for (std::int64_t m = 0; m < nf; ++m)
                        sum += d[std::size_t(i + nf * m)] * c[m];
                    block[std::size_t(i)] = sum;
                }
                std::copy(block.begin(), block.end(), c);
            }
        }
    }
}

bool turn_orbital_files(std::string_view label, const std::string& stem, const std::string& basis_path,
                        const Mat3& rotation)
{
    const std::int64_t natoms = control_real_atoms();
    if (natoms < 1 || !io::file_exists(basis_path))
        return false;
    const BasisDims dims = read_basis_dims(basis_path, natoms);
    const GuessMolecule mol = read_guess_molecule(natoms);
    std::vector<double> prim(std::size_t(basdat_words * dims.nprim));
    std::vector<double> shells(std::size_t((inx_words * dims.ncs + 1) / 2));
    const GuessBasis basis = read_guess_basis(basis_path, mol, dims.ncs, dims.nprim, dims.npseud, prim, shells);
    // The internal shell order of the integral code, in which the orbital
    // files are written.
    {
        std::vector<std::int32_t> fmap(std::size_t(dims.ncf)), perm(std::size_t(dims.ncs)),
            copy(std::size_t(inx_words * dims.ncs));
        reorder(dims.ncs, basis.inx, i4_over(fmap), i4_over(perm), i4_over(copy), mol.atomic_numbers);
    }
    const std::optional<std::vector<std::vector<double>>> turns =
        shell_turns(dims.ncs, basis.inx, basis.basdat, mol.xyz, rotation);
    if (!turns)
        return false;

    std::vector<std::string> paths{stem + ".mos"};
    if (io::file_exists(stem + ".mob"))
        paths.push_back(stem + ".mob");
    std::vector<OrbitalRecords> files;
    for (const std::string& path : paths) {
        std::optional<OrbitalRecords> file = read_orbital_records(path, dims.ncf);
        if (!file)
            return false;
        turn_orbitals(dims.ncs, basis.inx, *turns, dims.ncf, file->nmo, file->coef);
        files.push_back(std::move(*file));
    }
    // The turned orbitals are no result of this run: a card that analyses
    // orbitals still asks for the SCF's own.
    const bool written = this_run().orbitals_written;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const OrbitalRecords& file = files[k];
        // The same orbitals, now at these centres: what made them and the
        // charge state they were made for stay on record.
        const std::optional<JobFileIdentity> kept = read_identity(paths[k]);
        JobFileIdentity id = job_identity(label, "orbitals", {}, basis_path);
        if (kept) {
            id.state = kept->state;
            id.made_by = kept->made_by;
        }
        WriteMOS(dims.ncf, file.nmo, file.coef, file.values, file.has_values, paths[k], file.kind);
        write_identity(label, paths[k], id);
    }
    this_run().orbitals_written = written;
    return true;
}

} // namespace zam
