// The zam program with a stand-in for the local MP2 phases that this build
// does not have yet: the lmp2 card runs its set-up and then writes
// "stand-in halftrloc" to the report and the set-up's tables to <job>.lmp2
// (one table a line: its name, then its values), together with the tape-4
// records the set-up read and wrote, so that a test can check them.
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/startup.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "mp2/local/lmp2screen.hpp"
#include "mp2/local/newtransloc.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <class T>
void table(std::ofstream& out, std::string_view name, std::span<const T> values)
{
    out << name;
    for (const T v : values)
        out << ' ' << static_cast<long long>(v);
    out << '\n';
}

void reals(std::ofstream& out, std::string_view name, std::span<const double> values)
{
    out << name;
    char text[40];
    for (const double v : values) {
        std::snprintf(text, sizeof text, " %.17e", v);
        out << text;
    }
    out << '\n';
}

void record(std::ofstream& out, std::string_view name, std::int64_t n)
{
    std::vector<double> values(static_cast<std::size_t>(n));
    zam::rea(values, n, 4, name);
    reals(out, std::string("rec_") + std::string(name), values);
}

void dump(zam::Lmp2Run& run)
{
    zam::io::write_line(zam::igetival("iout"), "stand-in halftrloc");
    std::ofstream out(zam::jobfile(".lmp2"));
    out.precision(17);
    out << "ncf " << run.ncf << "\nnocc " << run.nocc << "\nnbefore " << run.nbefore << "\nnval " << run.nval
        << "\nnsym " << run.nsym << "\nnstrong " << run.pairs.nstrong << "\nnweak " << run.pairs.nweak
        << "\nnneglected " << run.pairs.nneglected << "\nnnd " << run.pairs.nnd << "\nmaxpartners "
        << run.pairs.max_partners << "\nnlisted " << run.nlisted << "\nweak " << (run.weak ? 1 : 0) << "\nmunik "
        << run.unique.munik << "\nnuniq " << run.unique.nuniq << "\nnuniqnd " << run.unique.nuniqnd << '\n';
    reals(out, "eleft", std::vector<double>{run.pairs.eleft});
    reals(out, "frac", std::vector<double>{run.frac});
    table<std::int32_t>(out, "RO", run.orbimg);
    table<std::int32_t>(out, "SN", run.pairtype);
    table<std::int32_t>(out, "ILIST", run.ilist);
    table<std::int32_t>(out, "JLIST", run.jlist);
    table<std::int32_t>(out, "PI", run.invpair);
    table<std::int8_t>(out, "NS", run.notstrong);
    table<std::int32_t>(out, "PS", run.pairsym);
    table<std::int32_t>(out, "UQ", run.pairbin);
    table<std::int32_t>(out, "MOL", run.symorb);
    table<std::int16_t>(out, "W", run.weakno);
    table<std::int32_t>(out, "SymFunPr", run.symfunpr);
    out << "ntab " << run.ntab << '\n';
    reals(out, "dmax", std::vector<double>{run.dmax});
    reals(out, "cmax", std::vector<double>{run.cmax});
    table<std::int32_t>(out, "istab", run.istab);
    table<std::int16_t>(out, "istab1", run.istab1);
    table<std::int16_t>(out, "odcol", run.odcol);
    table<std::int32_t>(out, "nfun", run.nfun);
    std::vector<std::int32_t> partners(static_cast<std::size_t>(run.ntab * run.nval), 0);
    zam::mkpartn(run.nval, run.ntab, run.notstrong, partners);
    table<std::int32_t>(out, "partners", partners);
    for (const char* name : {"dsmx", "occu"}) {
        const zam::MatInfo m = zam::matinfo(name);
        const std::int64_t count = name == std::string("occu") ? run.ncf * run.nval : m.count;
        reals(out, name, zam::work_span(m.address, count));
    }
    for (const char* name : {"xcor_loc", "ycor_loc", "zcor_loc", "rr_loc"})
        record(out, name, run.nocc);
    for (const char* name : {"r2x", "r2y", "r2z"})
        record(out, name, run.nval);
    for (const char* name : {"Rijx", "Rijy", "Rijz", "Rijinv"})
        record(out, name, run.nval * (run.nval + 1) / 2);
}

} // namespace

int main(int argc, char** argv)
{
    zam::lmp2_steps().halftrans = dump;
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        zam::mainprog(args);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam", std::string("unexpected failure: ") + failure.what(), 0, 0);
    }
    return 0;
}
