// The pop card: options into <job>.control, and the executor that rebuilds
// density and overlap from the job files for the analysis of popanal.
#include "scf/popml.hpp"

#include "basis/shell_ops.hpp"
#include "core/eigen.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/oneel/oneint2b.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/neighbours.hpp"
#include "scf/atomdens.hpp"
#include "jobfiles/orbfiles.hpp"
#include "scf/mosfile.hpp"
#include "scf/popanal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr std::string_view mos_label = "Population module";
constexpr i64 min_scratch = 127008; // the work area of inton2b

int open_job_file(std::string_view extension)
{
    const int unit = io::free_unit(40);
    const std::string path = jobfile(extension);
    if (!io::try_open_unit(unit, path, io::Status::Old))
        fatalerr(1, "POPML", "Unable to open " + path, 0, 0);
    return unit;
}

i64 read_int(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, std::int64_t(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// The job dimensions POPML needs before it reserves its memory.
struct PopDims {
    i64 natoms = 0; // atoms analysed (dummy atoms left out)
    i64 nalpha = 0;
    i64 nbeta = 0;
    bool open_shell = false;
    i64 ncf = 0;
    i64 ncs = 0;
    i64 nprim = 0;
};

PopDims read_dims()
{
    PopDims d;
    int unit = open_job_file(".control");
    const i64 all_atoms = read_int(unit, "$natoms");
    i64 dummies = 0;
    if (const std::optional<std::string> line = find_key_line(unit, "$ndummy")) {
        const auto fields = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!fields)
            fatalerr(1, "POPML", "Unreadable $ndummy line in <control> file", 0, 0);
        dummies = (*fields)[0].as_int() + (*fields)[1].as_int();
    }
    d.nalpha = read_int(unit, "$nalpha");
    d.nbeta = read_int(unit, "$nbeta");
    // A doublet without beta electrons (H, Li) is an open shell all the
    // same; $nbeta alone would analyse it with a doubled density.
    const i64 multiplicity = read_int(unit, "$multiplicity");
    d.open_shell = d.nbeta >= 1 || multiplicity > 1;
    io::close_unit(unit);
    d.natoms = all_atoms - dummies;

    unit = open_job_file(".basis");
    d.ncf = read_int(unit, "$nbasis");
    d.ncs = read_int(unit, "$nshell");
    d.nprim = read_int(unit, "$nprim");
    io::close_unit(unit);
    check_electron_counts(d.nalpha, d.nbeta, multiplicity, d.ncf, "POPML");
    if (d.natoms < 1 || d.ncf < 1 || d.ncs < 1 || d.nprim < 1 || d.nalpha < 0 || d.nbeta < 0 || d.nalpha > d.ncf ||
        d.nbeta > d.ncf)
        fatalerr(1, "POPML", "job dimensions that cannot be analysed", d.natoms, d.ncf);
    return d;
}

// Words of the module's block: the arrays of the analysis, the dipole and
// polarizability derivative buffers of dipchg (9 and 18 per atom, of their
// own: lent arrays can be shorter), and the scratch.
i64 required_words(const PopDims& d)
{
    const i64 n = d.ncf, na = d.natoms;
    i64 words = n + 12 * d.ncs + 13 * d.nprim + 6 * na + na * na + 4 * n * n + 27 * na;
    if (d.open_shell)
        words += 2 * n * n;
    return words + std::max(n * (n + 1), min_scratch);
}

// A view that hands out consecutive parts of the reserved block.
class Block {
public:
    Block(i64 first, i64 length) : next_(first), end_(first + length) {}
    i64 take(i64 words)
    {
        const i64 at = next_;
        next_ += words;
        memcheck(end_ - at, words, 5, "POPML");
        return at;
    }
    std::span<double> reals(i64 words) { return work_span(take(words), words); }

private:
    i64 next_;
    i64 end_;
};

// The first nocc orbitals of an orbital file (ncf x ncf, SCF function order).
void read_orbitals(const std::string& path, i64 ncf, i64 nocc, std::span<double> coef, std::string_view message)
{
    std::int32_t kind = moskind::orbitals;
    std::int32_t status = -1;
    i64 nmo = 0;
    ReadMOS(ncf, coef, {}, false, path, kind, status, nmo);
    if (status != 0)
        fatalerr(1, mos_label, message, 0, 0);
    if (nmo < nocc)
        fatalerr(1, mos_label, "Too few MOs on file for the occupied orbitals: " + path, nmo, nocc);
}

void popmain(const PopDims& d, Block& block)
{
    const i64 n = d.ncf, na = d.natoms;
    // The SCF's own orbitals: the orbitals another job handed the guess
    // (file= on the gues card) were only its start.
    const std::string stem = jobfile("");

    int unit = open_job_file(".control");
    std::int64_t print_level = 0;
    double threshold = 0.0;
    std::int64_t unused_int = 0;
    double unused_real = 0.0;
    std::string method;
    rdcntrl(unit, 7, "$pthrsh", cntrl::real, unused_int, threshold, method);
    rdcntrl(unit, 6, "$print", cntrl::integer, print_level, unused_real, method);
    rdcntrl(unit, 4, "$pop", cntrl::text, unused_int, unused_real, method);
    io::close_unit(unit);
    method.resize(8, ' ');
    method.resize(8);

    std::vector<std::string> names(static_cast<std::size_t>(na));
    const std::span<double> xyz = block.reals(3 * na);
    unit = open_job_file(".coord");
    std::array<std::int64_t, 2> boundaries{};
    RdCoord(unit, na, names, xyz, 1, boundaries);
    io::close_unit(unit);

    // The basis in the order of <job>.basis, normalised, then in the shell
    // order of the SCF (that of the orbital files) and grouped by atom.
    const BasdatTable basdat(block.reals(13 * d.nprim));
    const InxTable inx(i4view(block.take(12 * d.ncs), inx_words * d.ncs));
    std::vector<std::int32_t> records(std::size_t(shell_record_words * d.ncs));
    const I4View record_view(reinterpret_cast<std::byte*>(records.data()), std::int64_t(records.size()));
    unit = open_job_file(".basis");
    const BasisCounts counts = RdBASIS(unit, na, names, xyz, record_view, basdat);
    io::close_unit(unit);
    if (counts.nshells != d.ncs || counts.nprims != d.nprim)
        fatalerr(1, "POPML", "Basis file differs from its dimensions: shells, primitives", counts.nshells,
                 counts.nprims);
    buildinx(na, d.ncs, record_view, inx);
    basnorm(d.ncs, inx, basdat);
    std::vector<std::int32_t> nbf(static_cast<std::size_t>(na));
    nbfatom(na, d.ncs, record_view, nbf);
    i64 counted = 0;
    for (const std::int32_t k : nbf)
        counted += k;
    if (counted != n)
        fatalerr(1, "POPML", "Basis functions of the atoms differ from $nbasis", counted, n);
    std::vector<std::string> lowered = names;
    std::vector<std::int32_t> atomic_numbers(static_cast<std::size_t>(na));
    GetAtNo(na, lowered, atomic_numbers);
    const std::span<double> z = block.reals(na);
    getnucchg(na, z);

    std::vector<std::int32_t> fmap(static_cast<std::size_t>(n)), perm(static_cast<std::size_t>(d.ncs)),
        copy(std::size_t(inx_words * d.ncs));
    const auto view = [](std::vector<std::int32_t>& v) {
        return I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
    };
    reorder(d.ncs, inx, view(fmap), view(perm), view(copy), atomic_numbers);
    SortBAS2(d.ncs, view(copy), view(perm), view(fmap), inx);

    const i64 nn = n * n;
    const std::span<double> overlap = block.reals(nn);
    const std::span<double> root = block.reals(nn);
    const std::span<double> dens = block.reals(nn);
    const std::span<double> work = block.reals(nn);
    const std::span<double> eigenvalues = block.reals(n);
    block.take(na * na); // the atom-pair matrix of the analysis
    const std::span<double> densb = d.open_shell ? block.reals(nn) : std::span<double>();
    const std::span<double> coefb = d.open_shell ? block.reals(nn) : std::span<double>();
    const std::span<double> dipoles = block.reals(9 * na);
    const std::span<double> polarizabilities = block.reals(18 * na);
    const std::span<double> scratch = block.reals(std::max(n * (n + 1), min_scratch));

    check_analysed_orbitals(mos_label, stem + ".mos", "pop");
    if (d.open_shell && d.nbeta >= 1)
        check_analysed_orbitals(mos_label, stem + ".mob", "pop");
    read_orbitals(stem + ".mos", n, d.nalpha, work, "MOS File Does Not Exist");
    if (d.open_shell && d.nbeta >= 1)
        read_orbitals(stem + ".mob", n, d.nbeta, coefb, "MOB File Does Not Exist");

    // Densities, packed in the scratch, then expanded.
    const std::span<double> packed = scratch.first(std::size_t(n * (n + 1) / 2));
    if (!d.open_shell) {
        reordmo(n, d.nalpha, fmap, work, root);
        dmx_rhf(n, d.nalpha, root, packed);
        expandsym(n, packed, dens);
    } else {
        reordmo(n, d.nalpha, fmap, work, root);
        std::fill(densb.begin(), densb.end(), 0.0);
        reordmo(n, d.nbeta, fmap, coefb, overlap);
        dmx_uhf(n, d.nalpha, d.nbeta, root, overlap, packed, scratch.subspan(packed.size(), packed.size()));
        expandsym(n, packed, dens);
        expandsym(n, scratch.subspan(packed.size(), packed.size()), densb);
    }

    // S and S^1/2 of the atom-grouped basis.
    std::vector<std::int32_t> charges(static_cast<std::size_t>(na));
    for (i64 a = 0; a < na; ++a)
        charges[std::size_t(a)] = std::int32_t(std::lround(z[std::size_t(a)]));
    inton2b(kind_overlap, na, overlap, inx, inx, 0, 0, basdat, basdat, xyz, charges, d.ncs, d.ncs, n, n,
            scratch.first(std::size_t(inton2b_work_size)));
    // The Cartesian components of a shell share one normalisation, so the
    // x^2, y^2, z^2 functions of a Cartesian d shell have a self-overlap of
    // 3. Mulliken populations do not depend on the scale of a function,
    // Lowdin populations do: they are formed over unit functions, so that
    // they do not depend on that convention.
    for (i64 mu = 0; mu < n; ++mu)
        eigenvalues[std::size_t(mu)] = std::sqrt(overlap[std::size_t(mu * n + mu)]);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i) {
            const double si = eigenvalues[std::size_t(i)], sj = eigenvalues[std::size_t(j)];
            overlap[std::size_t(j * n + i)] /= si * sj;
            dens[std::size_t(j * n + i)] *= si * sj;
            if (d.open_shell)
                densb[std::size_t(j * n + i)] *= si * sj;
        }
    std::copy(overlap.begin(), overlap.end(), work.begin());
    lapdiag(work, n, scratch, eigenvalues);
    // An overlap eigenvalue can come out a rounding error below zero for a
    // nearly dependent basis; its root is zero.
    for (double& lambda : eigenvalues)
        lambda = std::sqrt(std::max(lambda, 0.0));
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i) {
            double sum = 0.0;
            for (i64 k = 0; k < n; ++k)
                sum += work[std::size_t(k * n + i)] * work[std::size_t(k * n + j)] * eigenvalues[std::size_t(k)];
            root[std::size_t(j * n + i)] = sum;
        }

    popanal(method, na, names, z, n, d.open_shell, threshold, int(print_level), nbf, dens, densb, overlap, root, work);
    dipchg(na, names, igetival("iout"), igetival("icon"), dipoles, polarizabilities);
}

} // namespace

namespace {

// The semi-empirical SCF leaves its orbitals over the method's own minimal
// valence set, neglecting their overlap, and writes no basis file for them:
// an analysis that reads the basis would take the one an earlier ab initio
// run of the job left (or find none) and pair it with orbitals of another
// basis. Refused before the card writes anything.
void refuse_semiempirical_orbitals()
{
    const int unit = open_job_file(".control");
    int present = 0;
    fdcntrl(unit, 9, "$wavefunc", present);
    std::string wavefunc;
    if (present == 0) {
        std::int64_t nchar = 0;
        double unused = 0.0;
        rdcntrl(unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
    }
    io::close_unit(unit);
    wavefunc.erase(0, wavefunc.find_first_not_of(' '));
    wavefunc.erase(wavefunc.find_last_not_of(' ') + 1);
    if (!wavefunc.starts_with("Semi") && !wavefunc.starts_with("semi"))
        return;
    fatalerr_remedy(1, "POPML",
                    "pop after a semi-empirical SCF (" + wavefunc +
                        "): its orbitals are over the method's minimal valence set, which has no basis file and "
                        "no overlap for a Mulliken or Lowdin analysis",
                    0, 0,
                    "For a population analysis give basi and scf cards before pop (basi=6-31g* then scf); the "
                    "semi-empirical dipole of the semi card's report comes from its own net atomic charges");
}

} // namespace

void rdpopcard(int input_unit)
{
    static constexpr std::array<std::string_view, 3> words{"pop ", "pthr", "prin"};
    static constexpr std::array<int, 3> types{21, 11, 1};
    std::array<std::int64_t, 9> ival{};
    std::array<double, 9> rval{};
    std::array<std::string, 3> cval{};
    std::array<int, 3> found{};
    // Another word analysed nothing without a word; none asks for that
    // (the charges of the dipole derivatives alone).
    static constexpr std::array<std::string_view, 6> methods{"standard", "mulliken", "lowdin", "full", "chelp",
                                                             "none"};
    static constexpr std::array<OptionRule, 2> rules{{
        {"pop", -1, 1, false, methods, "pop takes standard (the default), mulliken, lowdin, full, chelp or none"},
        {"pthr", 0, 100, false, {}, "the bond-order threshold must lie in 0 to 100"},
    }};
    readop1(input_unit, 3, words, types, ival, rval, cval, found, {}, rules);
    refuse_semiempirical_orbitals();

    std::string method = found[0] == 1 ? cval[0] : std::string();
    method.resize(20, ' ');
    method.resize(20);
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (method.substr(0, 4) == "    ")
        method = "standard";
    const double threshold = found[1] == 1 ? rval[3] : 0.01;
    const std::int64_t print_level = found[2] == 1 ? ival[6] : 2;

    const int unit = open_job_file(".control");
    wrcntrl(unit, 4, "$pop", cntrl::text, 0, 0.0, method);
    wrcntrl(unit, 7, "$pthrsh", cntrl::real, 0, threshold, {});
    wrcntrl(unit, 6, "$print", cntrl::integer, print_level, 0.0, {});
    io::close_unit(unit);
}

void POPML(std::int64_t navail, std::int64_t ifree)
{
    const PopDims d = read_dims();
    const i64 required = required_words(d);
    if (navail < required)
        allocerr(8 * required, 5, "POPML");
    // The block is reserved, so that the routines called allocate behind it;
    // it is the top of the work-array stack, which begins at ifree.
    const i64 first = getmem(required);
    if (first != ifree)
        fatalerr(1, "POPML", "work array not free from the given word", first, ifree);
    Block block(first, required);
    popmain(d, block);

    const int unit = open_job_file(".control");
    wrcntrl(unit, 6, "$print", cntrl::integer, 1, 0.0, {});
    io::close_unit(unit);
    retmem(1);
}

} // namespace zam
