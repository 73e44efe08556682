// The NMR module driver (see nmrdrv.hpp).
#include "nmr/nmrdrv.hpp"

#include "basis/shell_ops.hpp"
#include "basis/split_shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/functionals.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/scfcheck.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/sympairs.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/lines.hpp"
#include "nmr/giao1e.hpp"
#include "nmr/cphfnmr.hpp"
#include "nmr/giaofock.hpp"
#include "nmr/nmropt.hpp"
#include "nmr/nmrpar.hpp"
#include "nmr/nmrscr.hpp"
#include "nmr/nmrshield.hpp"
#include "nmr/nmrtrans.hpp"

#include <algorithm>
#include <string>

namespace zam {

namespace {

constexpr int control_unit = 1;
constexpr std::string_view label = "NMR module";

InxTable shell_table(std::int32_t ictr)
{
    return InxTable(i4view(ictr, inx_words * std::int64_t(igetival("ncs"))));
}

// What the job's control file says of the SCF, checked before anything is
// read or opened: the run needs a converged closed-shell SCF or DFT
// wavefunction of the current basis. Returns the functional number.
std::int32_t check_wavefunction()
{
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + control, 0, 0);
    std::int64_t nchar = 0;
    std::string wavefunc = scf_wavefunction(control_unit, label, "nmr");
    wavefunc = wavefunc.substr(0, std::min<std::size_t>(20, wavefunc.size()));
    wavefunc.erase(wavefunc.find_last_not_of(' ') + 1);
    if (wavefunc.starts_with("U") || (wavefunc.size() >= 3 && wavefunc.substr(1, 2) == "MP"))
        fatalerr(1, label, "NMR not available for open-shell or MP2", 0, 0);
    if (semiempirical_wavefunction(wavefunc))
        fatalerr(1, label, "the wavefunction is semi-empirical (" + wavefunc + "): no NMR shielding of it", 0, 0);
    check_scf_results(control_unit, label, "nmr", true);
    double xlow = 0.0;
    std::string text;
    rdcntrl(control_unit, 5, "$xlow", cntrl::real, nchar, xlow, text);
    std::int64_t idft = 0;
    RdDFT(control_unit, idft);
    io::close_unit(control_unit);
    setrval("xlows", xlow);
    return std::int32_t(idft);
}

// The kernels of the GIAO integrals serve shell pairs up to h with h; an i
// shell pairs with itself.
void refuse_i_shells(const InxTable& inx)
{
    std::string names;
    std::int32_t first = 0;
    for (std::int64_t shell = 1; shell <= inx.nshells(); ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        if (type != 10 && type != 13)
            continue;
        const std::string name = type == 10 ? "i28" : "i";
        if (names.find(name + " ") == std::string::npos && !names.ends_with(name))
            names += (names.empty() ? "" : " ") + name;
        if (first == 0)
            first = type;
    }
    if (!names.empty())
        fatalerr(1, label, "the basis has i shells (" + names + "): GIAO integrals go up to h shells", first, 0);
}

} // namespace

NmrSteps built_nmr_steps()
{
    return {.trans_forw = [](const NmrRun& run) { nmrtrans(shell_table(run.ictr), "forw"); },
            .giaofock = [](const NmrRun& run) {
                const XcMix& mix = xcmix();
                giaofockdrv(run.idft, std::span<const double>(&mix.ax, 1), run.ictr);
            },
            .cphf = [](const NmrRun& run) { cphfnmr(run.idft, xcmix().ax, shell_table(run.ictr)); },
            .trans_back = [](const NmrRun& run) { nmrtrans(shell_table(run.ictr), "back"); },
            .shield = [](const NmrRun& run) { nmrshield(shell_table(run.ictr)); }};
}

NmrSteps& nmr_steps()
{
    static NmrSteps steps = built_nmr_steps();
    return steps;
}

void nmrscfin()
{
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    NmrPar& par = nmrpar();
    par.lvec = getmem(ncf * ncf);
    par.lval = getmem(ncf);
    par.lden = getmem(3 * ntri);
    setival("lvec", std::int32_t(par.lvec));
    setival("lval", std::int32_t(par.lval));
    setival("lden", std::int32_t(par.lden));
    rea(work_span(par.lvec, ncf * ncf), ncf * ncf, 4, "evec_rhf");
    rea(work_span(par.lval, ncf), ncf, 4, "eval_rhf");
    rea(work_span(par.lden, ntri), ntri, 4, "den0_rhf");
}

void Chshift()
{
    const std::int64_t p = getmem(0);
    retmem(1);
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t t = ncf * (ncf + 1) / 2;
    const std::int64_t need = std::max({6 * t, 7 * t, 4 * ncf * ncf + ncf + 15 * t + 12});
    const std::int64_t total = p + need + 100000;
    const std::int64_t lcore = igetival("lcore");
    if (total < lcore)
        return;
    const std::int64_t offset = named_or_zero("ioffset");
    io::writef(igetival("iout"), "(/,1X,'common bl too small for shift run, required =',I10,3X,' available =',I10,/)",
               total - offset, lcore - offset);
    fatalerr(1, "Chshift", "Memory: needed and available ", total - offset, lcore - offset);
}

void NMR(int inp)
{
    const NmrSteps& steps = nmr_steps();
    // 1. Mark.
    mmark();
    // 2. The run counter.
    const std::int32_t nnmr = std::int32_t(named_or_zero("nnmr")) + 1;
    // The SCF must be one the module can use, and the basis one its
    // integrals serve, before anything is read, split or opened.
    const std::int32_t idft = check_wavefunction();
    // 3. The symmetry pair tables of the basis as found.
    const std::int32_t sym_functions = igetival("SymFunPr");
    const std::int32_t sym_shells = igetival("SymShPr");
    // 4. Basis sizes.
    std::int32_t ictr = getbasic(nnmr);
    refuse_i_shells(shell_table(ictr));
    // 5. The SCF orbitals and density.
    nmrscfin();
    // 6.-8. The basis prepared for the integrals.
    const SpecialShells special = gencount(igetival("ncs"), shell_table(ictr));
    const auto sympairs = [](int mode) { SymPairs(mode); };
    std::int32_t nsplit_l = 0, nsplit_gc = 0;
    if (special.nlshells >= 1)
        nsplit_l = split_lsh(true, ictr, "nmrshift", sympairs);
    // Only s shells with one extra contraction are segmented; every other
    // general contraction runs as it is.
    const bool segment = special.ngcshells >= 1 && special.max_gc_type == 1 && special.max_extra == 1;
    const int iout = igetival("iout");
    if (segment) {
        nsplit_gc = split_gcsh(true, ictr, "nmrshift", sympairs);
        io::write_line(iout, "");
        io::write_line(iout, "   General Contracted shells have been segmented for NMR ");
        io::write_line(iout, "   because there were only s-doubly gen.contracted orbitals");
        io::write_line(iout, "");
    }
    getbasic(0);
    // 12.-14. Options, memory, scratch files.
    nmropt(inp, idft);
    Chshift();
    opnmrscr(idft);
    const NmrRun run{.idft = idft, .ictr = ictr, .nnmr = nnmr};
    // 15.-21.
    steps.trans_forw(run);
    giao1e(shell_table(ictr));
    nmrscreen(shell_table(ictr));
    steps.giaofock(run);
    steps.cphf(run);
    steps.trans_back(run);
    steps.shield(run);
    // 22.-26.
    setival("nnmr", nnmr);
    memstatus("end of nmr shift");
    if (segment)
        restore_gcsh(ictr, nsplit_gc, sympairs);
    restore_lsh(ictr, nsplit_l);
    retmark();
    delnmrscr();
    setival("SymFunPr", sym_functions);
    setival("SymShPr", sym_shells);
    getbasic(0);
}

} // namespace zam
