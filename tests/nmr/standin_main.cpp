// The zam program with stand-ins for the NMR steps that this build does
// not have. Each writes "stand-in <step>" to the report; the one of the
// GIAO Fock build also writes <job>.giao1: the records of the first-order
// one-electron matrices (H1 of unit 61, S1 of unit 62) and the SCF's own
// overlap, kinetic-energy, core-Hamiltonian and ECP matrices of the same
// basis and the centre of every function,
// one number a line, so that a test can compare runs, and <job>.walkbasis,
// the basis in the lines of the integral probe's walks (" atom", " shell",
// " prim"). With ZAM_STANDIN_GIAOFOCK
// set it then runs the real GIAO Fock build and adds to <job>.giao1 the
// record of unit 61 after it ("fock1") and the SCF density ("den"), for a
// functional its exchange-correlation part alone ("xc"), with the Malkin
// correction its matrix ("malkin"). With ZAM_STANDIN_MAGFOCK as well, the
// stand-in of the CPHF (also without it) runs the magnetic CPHF's first-order Fock build on
// trial densities of random antisymmetric matrices (seed 17; a zero
// matrix with ZAM_STANDIN_MAGFOCK=zero) at the threshold thr2, storing the
// integrals first when the run is not full-direct, at 10 thr2 with
// ZAM_STANDIN_MAGSTORE=loose (stage 3), with the largest density element
// set to ZAM_STANDIN_MAGSCALE when given, the store damaged as
// ZAM_STANDIN_MAGDAMAGE says (values, quartets, blocks: a count of the
// store off by one; int72, int62: that small-value file emptied), and
// writes <job>.mag1: the
// densities ("d1") and the result ("g1"). At the end of the
// process (however it ends) <job>.state (beside the deck) receives the basis description
// the run leaves behind: the named integers of the basis and the shell
// table.
#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "driver/startup.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/oneint.hpp"
#include "jobfiles/neighbours.hpp"
#include "dft/functionals.hpp"
#include "cphf/rsputil.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/giaofock.hpp"
#include "nmr/giaoxc.hpp"
#include "scf/fockfin.hpp"
#include "nmr/magfock1.hpp"
#include "scf/intstore.hpp"
#include "nmr/nmrdrv.hpp"
#include "nmr/nmrpar.hpp"
#include "nmr/nmrscr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

zam::NmrSteps::Step announce(std::string name)
{
    return [name](const zam::NmrRun& run) {
        zam::io::write_line(zam::igetival("iout"), "stand-in " + name + " nnmr=" + std::to_string(run.nnmr));
    };
}

void dump(std::ofstream& out, std::string_view title, std::span<const double> values)
{
    out << title << ' ' << values.size() << '\n';
    char text[40];
    for (const double v : values) {
        std::snprintf(text, sizeof text, "%.17e\n", v);
        out << text;
    }
}

void giaofock(const zam::NmrRun& run)
{
    const int iout = zam::igetival("iout");
    zam::io::write_line(iout, "stand-in giaofockdrv nnmr=" + std::to_string(run.nnmr));
    // The response scratch files that exist now, with their sizes.
    std::string files = "stand-in scratch";
    for (const char* suffix : {".fock1", ".over1", ".dens1", ".resi1", ".dcon1", ".screen", ".temp1"}) {
        const std::string path = zam::nmr_scratch_path(suffix);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (!error)
            files += std::string(" ") + suffix + "=" + std::to_string(size);
    }
    zam::io::write_line(iout, files);
    const std::int64_t ncf = zam::igetival("ncf"), ncs = zam::igetival("ncs"), na = zam::igetival("na");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    std::vector<double> h1(std::size_t(3 * ntri)), s1(std::size_t(3 * ntri));
    zam::rddirect(61, 1, 3 * ntri, h1);
    zam::rddirect(62, 1, 3 * ntri, s1);
    const zam::InxTable inx(zam::i4view(run.ictr, zam::inx_words * ncs));
    const zam::BasdatTable bas(zam::work_span(zam::igetival("ibas"), zam::basdat_words * zam::igetival("nsh")));
    const zam::NucTable nuc = zam::nuctable(na);
    const auto n = std::size_t(ntri);
    std::vector<double> s(n, 0.0), t(n, 0.0), h0(n, 0.0), u(n, 0.0);
    // Without the SCF's neglect of small primitive pairs, as the GIAO
    // matrices of a tight threshold.
    const double ithr = zam::rgetrval("ithr");
    zam::setrval("ithr", 0.0);
    zam::inton(zam::kind_overlap, na, s, inx, 0, 0, bas, nuc, ncs);
    zam::inton(zam::kind_kinetic, na, t, inx, 0, 0, bas, nuc, ncs);
    zam::inton(zam::kind_h0, na, h0, inx, 0, 0, bas, nuc, ncs);
    zam::setrval("ithr", ithr);
    int present = 0;
    zam::tstival("npsp", present);
    if (present != 0 && zam::igetival("npsp") != 0)
        zam::psp_mat_drv(na, zam::igetival("npsp"), ncf, ncs, inx, nuc, bas, 1.0e-18, u);
    // The atom of every function and the atoms' positions.
    std::vector<double> centre(std::size_t(3 * ncf), 0.0);
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int64_t count = std::int64_t(inx.get(shell, 4) + 1) * inx.get(shell, 3);
        const auto xyz = nuc.xyz(inx.get(shell, 2));
        for (std::int64_t f = 1; f <= count; ++f)
            for (std::size_t d = 0; d < 3; ++d)
                centre[std::size_t(3 * (inx.get(shell, 11) + f - 1)) + d] = xyz[d];
    }
    std::ofstream out(zam::jobfile(".giao1"));
    out << "ncf " << ncf << '\n';
    dump(out, "centre", centre);
    dump(out, "h1", h1);
    dump(out, "s1", s1);
    dump(out, "s", s);
    dump(out, "t", t);
    dump(out, "h0", h0);
    dump(out, "u", u);
    // The basis as the probe prints it: coefficients as the tables hold
    // them (s and p of an sp shell, else one per contraction).
    std::ofstream basis(zam::jobfile(".walkbasis"));
    char text[200];
    for (std::int64_t a = 1; a <= na; ++a) {
        const auto xyz = nuc.xyz(a);
        std::snprintf(text, sizeof text, " atom %5lld %.17e %.17e %.17e\n", static_cast<long long>(a), xyz[0], xyz[1],
                      xyz[2]);
        basis << text;
    }
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        std::snprintf(text, sizeof text, " shell %5d %5d %5d %6d %6d\n", int(shell), inx.get(shell, 12),
                      inx.get(shell, 2), inx.get(shell, 11) + 1, inx.get(shell, 10));
        basis << text;
        const std::int64_t ncol = inx.get(shell, 12) == 3 ? 2 : inx.get(shell, 4) + 1;
        for (std::int64_t p = inx.get(shell, 1) + 1; p <= inx.get(shell, 5); ++p) {
            std::snprintf(text, sizeof text, " prim %5d %.17e", int(shell), bas.get(p, 1));
            basis << text;
            for (std::int64_t c = 0; c < ncol; ++c) {
                std::snprintf(text, sizeof text, " %.17e", bas.get(p, 2 + c));
                basis << text;
            }
            basis << '\n';
        }
    }
    if (std::getenv("ZAM_STANDIN_GIAOFOCK") == nullptr)
        return;
    zam::giaofockdrv(run.idft, std::span<const double>(&zam::xcmix().ax, 1), run.ictr);
    std::vector<double> f1(std::size_t(3 * ntri));
    zam::rddirect(61, 1, 3 * ntri, f1);
    dump(out, "fock1", f1);
    dump(out, "den", zam::work_span(zam::nmrpar().lden, ntri));
    if (run.idft != 0) {
        // The exchange-correlation part alone, once more on a zeroed block.
        const std::int64_t ixc = zam::getmem(3 * ntri);
        std::ranges::fill(zam::work_span(ixc, 3 * ntri), 0.0);
        zam::giaoxc(run.idft, 0, ixc, na - zam::named_or_zero("ndum"), ncf, zam::igetival("ibas"), 0);
        dump(out, "xc", zam::work_span(ixc, 3 * ntri));
        zam::retmem(1);
    }
    if (zam::named_or_zero("malk") != 0) {
        const std::int64_t nmo = zam::igetival("nmo");
        dump(out, "malkin", zam::work_span(zam::igetival("imalk"), (ncf - nmo) * nmo));
    }
}

void magfock(const zam::NmrRun& run)
{
    zam::io::write_line(zam::igetival("iout"), "stand-in cphfnmr nnmr=" + std::to_string(run.nnmr));
    const char* mode = std::getenv("ZAM_STANDIN_MAGFOCK");
    if (mode == nullptr)
        return;
    const std::int64_t ncf = zam::igetival("ncf"), ncs = zam::igetival("ncs");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const zam::InxTable inx(zam::i4view(run.ictr, zam::inx_words * ncs));
    std::vector<double> d1(std::size_t(3 * ntri), 0.0), g1(std::size_t(3 * ntri), 0.0);
    if (std::string_view(mode) != "zero") {
        std::mt19937_64 random(17);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t i = 1; i <= ncf; ++i)
                for (std::int64_t j = 1; j < i; ++j)
                    d1[std::size_t(c * ntri + i * (i - 1) / 2 + j - 1)] = u(random);
    }
    // The largest trial-density element set to the given value.
    if (const char* scale = std::getenv("ZAM_STANDIN_MAGSCALE")) {
        double largest = 0.0;
        for (const double x : d1)
            largest = std::max(largest, std::abs(x));
        const double factor = std::stod(scale) / largest;
        for (double& x : d1)
            x *= factor;
    }
    // Without the real GIAO build before it, the integral task is set up
    // here as that build would.
    if (std::getenv("ZAM_STANDIN_GIAOFOCK") == nullptr)
        zam::intprep(run.ictr, 1, 0, zam::nmrpar().thr2, 2, 1);
    std::int64_t nsuper = 0, ilabels = 0;
    zam::getntri(nsuper, ilabels);
    const zam::I4View labels = zam::i4view(ilabels, std::max<std::int64_t>(1, zam::intctl().maxlab_blk));
    const double thr = zam::nmrpar().thr2;
    const char* store = std::getenv("ZAM_STANDIN_MAGSTORE");
    const double thr_store = store != nullptr && std::string_view(store) == "loose" ? 10.0 * thr : thr;
    if (zam::inttask().scftype.substr(0, 11) != "full-direct")
        zam::pstore(nsuper, inx, thr_store, labels);
    // A damaged store: a count off by one, or the small-value files emptied.
    if (const char* damage = std::getenv("ZAM_STANDIN_MAGDAMAGE")) {
        const std::string_view what(damage);
        if (what == "values")
            zam::fckctl().nvalues -= 1;
        else if (what == "quartets")
            zam::fckctl().nlabels += 1;
        else if (what == "blocks")
            zam::fckctl().nrecords -= 1;
        else if (what == "int72" || what == "int62") {
            const int unit = what == "int72" ? zam::unit_int72 : zam::unit_int62;
            zam::io::flush_unit(unit);
            std::filesystem::resize_file(zam::store_file(unit), 0);
        }
    }
    zam::magfock1(run.idft, zam::xcmix().ax, nsuper, inx, ntri, thr, 3, d1, g1, labels);
    std::ofstream out(zam::jobfile(".mag1"));
    out << "scftype " << zam::inttask().scftype.substr(0, 11) << '\n';
    dump(out, "d1", d1);
    dump(out, "g1", g1);
    zam::retmem(1);
    if (zam::inttask().scftype.substr(0, 11) != "full-direct")
        zam::delintf();
}

// <job>.state beside the deck named last on the command line.
std::string& state_path()
{
    static std::string path;
    return path;
}

void write_state()
{
    if (state_path().empty())
        return;
    std::ofstream out(state_path());
    for (const char* key : {"ncs", "nsh", "ibas", "ictr", "SymFunPr", "SymShPr", "ncf", "nnmr"}) {
        int present = 0;
        zam::tstival(key, present);
        out << key << ' ' << (present != 0 ? std::to_string(zam::igetival(key)) : "-") << '\n';
    }
    int present = 0;
    zam::tstival("ictr", present);
    if (present == 0)
        return;
    const std::int64_t ncs = zam::igetival("ncs");
    const zam::I4View words = zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs);
    out << "inx";
    for (std::int64_t k = 1; k <= words.size(); ++k)
        out << ' ' << words.get(k);
    out << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    // Both stores outlive the handler that reads them at the end.
    zam::param_tables();
    zam::work_pool();
    state_path();
    if (argc > 1) {
        std::string deck = argv[argc - 1];
        if (deck.ends_with(".inp"))
            deck.resize(deck.size() - 4);
        state_path() = deck + ".state";
    }
    std::atexit(write_state);
    zam::NmrSteps& steps = zam::nmr_steps();
    steps.giaofock = giaofock;
    steps.cphf = magfock;
    steps.shield = announce("nmrshield");
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        zam::mainprog(args);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam", std::string("unexpected failure: ") + failure.what(), 0, 0);
    }
    return 0;
}
