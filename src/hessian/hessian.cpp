// The analytic Hessian driver (see hessian.hpp). Owns the call counter and
// the table of term builders.
#include "hessian/hessian.hpp"

#include "basis/shell_ops.hpp"
#include "basis/shells.hpp"
#include "basis/split_shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "cphf/direct.hpp"
#include "cphf/hesscphf.hpp"
#include "dft/hessian/hessdft.hpp"
#include "dft/functionals.hpp"
#include "geometry/frequencies/numhstep.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "gradient/derutil.hpp"
#include "gradient/forc2e.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/scfcheck.hpp"
#include "hessian/dersym.hpp"
#include "hessian/hess1e.hpp"
#include "hessian/hess2e.hpp"
#include "hessian/hessderiv.hpp"
#include "hessian/hessfiles.hpp"
#include "hessian/hessopt.hpp"
#include "hessian/hessprint.hpp"
#include "hessian/hessrsp.hpp"
#include "hessian/symaat.hpp"
#include "hessian/symatlist.hpp"
#include "hessian/zeroth.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/sympairs.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/symfile.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int control_unit = 1;
constexpr std::string_view label = "Analytical Hessian Module";

std::int64_t call_counter = 0;

// What the average over the group leaves of an element that symmetry makes
// zero is rounding, far below this; an element below it is below what the
// tightest thresholds resolve (the rows of a run without symmetry sum to
// 1e-11 to 1e-10 there). At 1e-6 the average also cleared elements the
// molecule has: two N2 14 bohr apart (D2h) lost couplings of 9e-8 that the
// run without symmetry keeps.
constexpr double symmetry_zero = 1.0e-10;

std::int64_t read_int(std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(control_unit, std::int64_t(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

void open_control()
{
    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + jobfile(".control"), 0, 0);
}

bool named_int_set(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present != 0 && igetival(name) != 0;
}

bool named_int_exists(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present != 0;
}

InxTable shell_table(std::int32_t ictr)
{
    return InxTable(i4view(ictr, inx_words * std::int64_t(igetival("ncs"))));
}

// What the job's control file says of the run.
struct JobKeys {
    std::int64_t natoms = 0, multiplicity = 0, nalpha = 0, nbeta = 0, idft = 0;
    std::int64_t ndum1 = 0, ndum2 = 0;
};

JobKeys read_job_keys(std::int32_t ictr)
{
    JobKeys k;
    open_control();
    std::string wavefunc = scf_wavefunction(control_unit, label, "hess");
    wavefunc.erase(wavefunc.find_last_not_of(' ') + 1);
    if (semiempirical_wavefunction(wavefunc))
        fatalerr_remedy(1, label, "the wavefunction is semi-empirical (" + wavefunc + "): no analytic Hessian of it",
                        0, 0, "Semi-empirical wavefunctions have no analytic Hessian here: use numh for a numerical one");
    check_scf_results(control_unit, label, "hess", true);
    k.natoms = read_int("$natoms");
    k.multiplicity = read_int("$multiplicity");
    k.nalpha = read_int("$nalpha");
    k.nbeta = read_int("$nbeta");
    RdDFT(control_unit, k.idft);
    if (const std::optional<std::string> line = find_key_line(control_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, label, "Unreadable $ndummy line in <control> file", 0, 0);
        k.ndum1 = (*counts)[0].as_int();
        k.ndum2 = (*counts)[1].as_int();
    }
    io::close_unit(control_unit);
    // The one-electron second-derivative kernels have no tables for i
    // functions: such a basis would overrun them.
    const InxTable inx = shell_table(ictr);
    for (std::int64_t shell = 1; shell <= inx.nshells(); ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        if (type == 10 || type == 13)
            fatalerr(1, label, "the basis has i shells (type " + std::to_string(type) + "): no analytic Hessian of it",
                     shell, type);
    }
    return k;
}

// The key of the scratch set: the molecule (all centres, point charges
// included), the basis as split for the run, and the spin case.
void with_hesskey(std::int64_t N, bool rhf, std::int32_t ictr, bool write)
{
    const std::int64_t centres = N + named_or_zero("ndum1");
    const NucTable nuc = nuctable(centres);
    std::vector<double> nuclei;
    for (std::int64_t a = 1; a <= centres; ++a) {
        nuclei.push_back(nuc.charge(a));
        for (const double x : nuc.xyz(a))
            nuclei.push_back(x);
    }
    const std::int64_t ncs = igetival("ncs");
    const std::int64_t nsh = igetival("nsh");
    const I4View words = i4view(ictr, inx_words * ncs);
    std::vector<std::int32_t> inx;
    for (std::int64_t k = 1; k <= words.size(); ++k)
        inx.push_back(words.get(k));
    const std::span<const double> prim = work_span(igetival("ibas"), basdat_words * nsh);
    const HessKey key{.natoms = N,
                      .ncf = igetival("ncf"),
                      .ncs = ncs,
                      .nsh = nsh,
                      .rhf = rhf,
                      .nuclei = nuclei,
                      .inx = inx,
                      .primitives = prim};
    if (write) {
        write_hesskey(key);
    } else {
        check_hesskey(key);
        check_hesssums();
    }
}

// The one-electron dipole derivatives to <job>.deriv_temp, from the total
// density, as the one-electron stage writes them.
void redo_dipder1e(bool rhf, std::int64_t N, std::int32_t ictr)
{
    const BasDim& dims = basdim();
    const std::int64_t ntri = dims.ncf * (dims.ncf + 1) / 2;
    std::vector<double> total;
    std::span<const double> D = work_span(igetival("ldensi"), ntri);
    if (!rhf) {
        total.assign(std::size_t(ntri), 0.0);
        sumvec(ntri, D, work_span(igetival("ldensB"), ntri), total);
        D = total;
    }
    std::vector<double> P(std::size_t(9 * N));
    dipder1e(N, shell_table(ictr), basdat_at(igetival("ibas"), igetival("nsh")), nuctable(N + named_or_zero("ndum1")),
             dims.ncs, dims.ncf, ntri, D, P);
}

// The tensors of the unique atoms in <job>.aat (the CPHF step wrote them)
// turned onto their images, small elements cleared, written back.
void complete_aat(std::int64_t N, std::int64_t ntrans, std::span<const std::int32_t> flags,
                  std::span<const std::int32_t> equivalent, std::span<const double> operations)
{
    std::vector<double> input(std::size_t(9 * N), 0.0), output(std::size_t(9 * N), 0.0);
    std::vector<std::int32_t> done(static_cast<std::size_t>(N));
    bool found = false;
    RdAAT(3 * N, input, found);
    if (!found)
        fatalerr(1, label, "the axial tensors of the unique atoms are missing: " + jobfile(".aat"), 0, 0);
    symaat(N, ntrans, flags, equivalent, operations, input, output, done);
    for (double& x : output)
        if (std::abs(x) < 1.0e-6)
            x = 0.0;
    WrAAT(N, output);
}

} // namespace

HessSteps built_hess_steps()
{
    return {.hess2e2 = [](const HessRun& r) { hess2e2(std::int32_t(r.idft), xcmix().ax, r.rhf, r.ictr); },
            .hess2e1 = [](const HessRun& r) { hess2e1(std::int32_t(r.idft), xcmix().ax, r.rhf, r.ictr); },
            .hess1e = [](const HessRun& r) { hess1e(r.rhf, r.ictr); },
            .hesscphf =
                [](const HessRun& r) {
                    const XcMix& mix = xcmix();
                    const std::array<double, 18> area{mix.ax,       mix.xs,      mix.xvwn,    mix.xvwn5,
                                                      mix.xb88,     mix.xp86l,   mix.xp86nl,  mix.xpw91x,
                                                      mix.xpw91l,   mix.xpw91nl, mix.xlyp,    mix.xoptx,
                                                      mix.xpbex,    mix.xpbec,   mix.slater_open_e,
                                                      mix.slater_open_v, mix.slater_closed_e, mix.slater_closed_v};
                    return hesscphf(std::int32_t(r.idft), area, r.rhf, r.ictr, r.N, r.unique);
                },
            .hessrspa = [](const HessRun& r) { hessrspa(r.rhf, r.N, r.ncf); },
            .hessrspu =
                [](const HessRun& r) {
                    const auto block = [&] { return work_span(getmem(3 * r.ntri), 3 * r.ntri); };
                    const std::span<double> bufD = block(), bufW = block(), bufF = block(), bufS = block();
                    hessrspu(r.rhf, r.N, r.unique, r.ncf, r.ntri, bufD, bufW, bufF, bufS, r.H);
                },
            .hessderiv =
                [](const HessRun& r) {
                    const auto block = [](std::int64_t n) { return work_span(getmem(n), n); };
                    const std::span<double> D1 = block(3 * r.ntri);
                    const std::span<double> D1B = r.rhf ? std::span<double>() : block(3 * r.ntri);
                    const std::span<double> M = block(3 * r.ntri);
                    const std::span<double> P = block(9 * r.N), Q = block(9 * r.N);
                    hessderiv(r.rhf, r.N, r.ncf, r.ntri, r.ncs, shell_table(r.ictr), P, Q, D1, D1B, M,
                              basdat_at(igetival("ibas"), igetival("nsh")), nuctable(r.N));
                }};
}

HessSteps& hess_steps()
{
    static HessSteps steps = built_hess_steps();
    return steps;
}

void setna(std::int64_t n)
{
    setival("na", std::int32_t(n));
    basdim().na = n;
}

void hessmem(bool rhf)
{
    const BasDim& dims = basdim();
    const std::int64_t first_free = getmem(0);
    retmem(1);
    const std::int64_t ntri = dims.ncf * (dims.ncf + 1) / 2;
    const std::int64_t ncs2 = dims.ncs * dims.ncs;
    const std::int64_t need = first_free + 9 * dims.na + (rhf ? 10 : 11) * ntri + ncs2 + ncs2 / 10;
    if (need < dims.lcore)
        return;
    const std::int64_t ioffset = igetival("ioffset");
    io::writef(igetival("iout"), "(/,1X,'common bl too small for hess  run, required =',I10,3X,' available =',I10,/)",
               need - ioffset, dims.lcore - ioffset);
    fatalerr(3, label, "Memory: needed and available ", need - ioffset, dims.lcore - ioffset);
}

void HESSIAN(int inp)
{
    const HessSteps& steps = hess_steps();
    const int iout = igetival("iout");

    // 1. Preparation. Mode 0: a gap request left open by a later mode would
    // outlive the module's release of its blocks.
    const std::int32_t sym_functions = igetival("SymFunPr");
    const std::int32_t sym_shells = igetival("SymShPr");
    ++call_counter;
    std::int32_t ictr = getbasic(0);

    // 2. COSMO.
    if (named_int_set("cosmo"))
        fatalerr(13, label, "Cannot do analytical Hessian with COSMO Solvation Model", 0, 0);

    // 3. The job's keys, after the checks that the SCF results still hold.
    const JobKeys keys = read_job_keys(ictr);
    const std::int64_t N = keys.natoms - keys.ndum1 - keys.ndum2;
    setival("ndum1", std::int32_t(keys.ndum1));
    setna(N);

    // 4. Electrons.
    if (keys.nalpha == 0)
        fatalerr(1, label, "There Are No Electrons!", 0, 0);
    const bool rhf = keys.nbeta == 0 && keys.multiplicity == 1;

    // 5. Options.
    const double gridfactor = hessopt(inp, keys.idft, rhf);

    // 6. The DFT grid of the Hessian's quadratures.
    if (keys.idft > 0 && gridfactor != 0.0) {
        open_control();
        std::int64_t unused = 0;
        double scf_factor = 0.0;
        std::string text;
        rdcntrl(control_unit, 7, "$factor", cntrl::real, unused, scf_factor, text);
        wrcntrl(control_unit, 7, "$factor", cntrl::real, 0, gridfactor, {});
        io::close_unit(control_unit);
        if (scf_factor > gridfactor)
            warnmsg("HESSIAN", "**WARNING** DFT grid quality REDUCED from SCF", 0, 0);
    }

    // 7. Blocks.
    const std::int64_t M = 3 * N;
    const std::int64_t ncf = basdim().ncf;
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int64_t lhess = getmem(M * M);
    setival("lhess", std::int32_t(lhess));
    const std::span<double> H = work_span(lhess, M * M);
    zerovec(H, M * M);
    mmark();
    const auto take = [](std::string_view key, std::int64_t n) { setival(key, std::int32_t(getmem(n))); };
    take("lsmat", ntri);
    take("ldensi", ntri);
    if (!rhf)
        take("ldensB", ntri);
    take("lfock0", ntri);
    if (!rhf)
        take("lfock0B", ntri);
    take("ldewsi", ntri);
    take("lvec", ncf * ncf);
    take("lval", ncf);
    if (!rhf) {
        take("lvecB", ncf * ncf);
        take("lvalB", ncf);
    }

    // 8. Zeroth-order data.
    read_dfeig(rhf, ncf, keys.nalpha, keys.nbeta);
    setival("nocc", std::int32_t(keys.nalpha));
    if (!rhf)
        setival("noccB", std::int32_t(keys.nbeta));

    // 9. Segmented shells for the derivative integrals.
    const SpecialShells special = gencount(igetival("ncs"), shell_table(ictr));
    const auto sympairs = [](int mode) { SymPairs(mode); };
    std::int32_t nsplit_l = 0;
    std::int32_t nsplit_gc = 0;
    if (special.nlshells >= 1)
        nsplit_l = split_lsh(rhf, ictr, "hessian", sympairs);
    const bool segment = special.ngcshells >= 1 && special.max_gc_type <= 2 && special.max_extra <= 2;
    if (segment)
        nsplit_gc = split_gcsh(rhf, ictr, "hessian", sympairs);
    getbasic(0);
    setna(N);
    const std::int64_t ncs = basdim().ncs;

    // 10. Scratch files.
    flushunit(6);
    hessopen(ncs, ncf, ntri, N, rhf);
    if (igetival("resta") > 0)
        with_hesskey(N, rhf, ictr, false);

    // 11. Symmetry signs of the derivative integrals.
    const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
    basdim().nsym = nsym;
    if (nsym > 0)
        symsgn(nsym, i4view(igetival("nsyo"), nsym));

    // 12. Symmetry-unique atoms.
    symatlist(N);

    HessRun run{.idft = keys.idft, .rhf = rhf, .ictr = ictr, .N = N, .ncf = ncf, .ncs = ncs, .ntri = ntri, .H = H, .unique = {}};
    const InxTable inx = shell_table(ictr);

    // 13. The terms before the CPHF, or the saved sum of an earlier run.
    if (igetival("resta") > 0) {
        rddirect(68, 1, M * M, H);
        // The run that saved the set consumed its <job>.deriv_temp: the
        // one-electron dipole derivatives are made again for this run.
        redo_dipder1e(rhf, N, ictr);
    } else {
        mmark();
        steps.hess2e2(run);
        flushunit(iout);
        retmark();
        if (igetival("printh") > 0)
            prthess(H, N, 1.0, "after hess2e2   ");
        wrscreen(rhf, inx, ncf, ncs);
        mmark();
        steps.hess2e1(run);
        retmark();
        if (keys.idft > 0) {
            const std::int64_t ifree = getmem(0);
            retmem(1);
            HESSDFT(H, basdim().lcore - ifree, [&](int unit) {
                const std::int32_t nsym_xc = std::int32_t(named_or_zero("nsym"));
                dersymavg(unit, std::int32_t(igetival("ngener")), ncf, ntri, N, i4view(igetival("nsyo"), nsym_xc),
                          i4view(igetival("SymFunPr"), 7 * ncf), i4view(igetival("SymNuPr1"), N * nsym_xc));
            });
            flushunit(iout);
        }
        mmark();
        steps.hess1e(run);
        retmark();
        if (igetival("savef") > 0) {
            wrdirect(68, 1, M * M, H);
            with_hesskey(N, rhf, ictr, true);
        }
    }

    // 14. Symmetry data.
    if (!io::try_open_unit(control_unit, jobfile(".sym"), io::Status::Old))
        fatalerr(1, label, "Unable to find or Unexpected End of <sym> file!", 0, 0);
    const std::int64_t ntrans_key = read_int("$ntrans");
    io::close_unit(control_unit);
    std::int64_t ntrans = std::max<std::int64_t>(ntrans_key, 1);
    std::vector<std::int64_t> unique(static_cast<std::size_t>(N));
    std::vector<double> operations(std::size_t(9 * ntrans));
    std::vector<std::int64_t> equivalent(std::size_t(ntrans * N));
    std::array<double, 9> rotation{};
    std::string group;
    std::int64_t natoms_sym = N, ndeg = 0, nunq = 0;
    RdSYM(ntrans > 1, natoms_sym, rotation, group, ntrans, ndeg, nunq, unique, operations, equivalent);
    if (natoms_sym != N)
        fatalerr(1, label, "<sym> file of another molecule: atom counts differ", natoms_sym, N);
    std::vector<std::int32_t> unique32;
    for (std::int64_t k = 0; k < nunq; ++k)
        unique32.push_back(std::int32_t(unique[std::size_t(k)]));
    std::vector<std::int32_t> equivalent32(equivalent.begin(), equivalent.end());
    run.unique = unique32;
    mmark();

    // 15. CPHF.
    const bool cphf_converged = steps.hesscphf(run);
    retmark();

    if (ntrans == 1) {
        // 16. Response terms without symmetry.
        steps.hessrspa(run);
    } else {
        // 17. Response terms of the unique atoms.
        mmark();
        steps.hessrspu(run);
        retmark();
        // 18. The blocks of the equivalent atoms, then the average over
        // the group.
        std::vector<std::int32_t> flags(static_cast<std::size_t>(N));
        markunq(N, unique32, flags);
        hessgen(N, ntrans, flags, equivalent32, operations, H);
        const std::vector<double> copy(H.begin(), H.end());
        SymHESS(N, ntrans, equivalent32, operations, copy, symmetry_zero, H);
        // The axial tensors of a closed-shell vibrational circular
        // dichroism run are completed by the same operations.
        if (rhf && named_int_exists("vcd"))
            complete_aat(N, ntrans, flags, equivalent32, operations);
    }
    // An open shell computes no axial tensors: a <job>.aat of an earlier run
    // would be paired with this Hessian by freq.
    if (!rhf && named_int_exists("vcd") && io::file_exists(jobfile(".aat"))) {
        std::error_code ignored;
        std::filesystem::remove(jobfile(".aat"), ignored);
        warnmsg("HESSIAN", "open shell: no axial tensors; removed the file of an earlier run " + jobfile(".aat"), 0, 0);
    }

    // 19. Outputs.
    WrJobHESS(0, M, H);
    if (igetival("printh") > 0)
        prthess(H, N, 1.0, "the final matrix");
    open_control();
    // A CPHF that did not converge leaves an approximate Hessian.
    wrcntrl(control_unit, 9, "$hessqual", cntrl::integer, cphf_converged ? 1 : 0, 0.0, {});
    io::close_unit(control_unit);
    if (!cphf_converged)
        note_unconverged("Hessian CPHF not converged");

    // 20. Dipole derivatives.
    basdim().ibas = igetival("ibas");
    basdim().inuc = igetival("inuc");
    mmark();
    steps.hessderiv(run);
    retmark();

    // 21. Scratch files.
    hessclose(rhf);

    // 22. The basis as it was.
    restore_lsh(ictr, nsplit_l);
    if (segment)
        restore_gcsh(ictr, nsplit_gc, sympairs);

    // 23. Release.
    retmark();
    setival("SymFunPr", sym_functions);
    setival("SymShPr", sym_shells);
    setna(keys.natoms);
    retmem(1);
    memstatus("end of hessian");
}

} // namespace zam
