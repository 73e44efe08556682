// Integral task set-up (see tasksetup.hpp). Owns the task set-up data
// `inttask` and the basis dimensions `basdim`. Shells, functions, atoms and
// work-array words are 1-based.
#include "integrals/setup/tasksetup.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/intutil.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/storage.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace zam {

namespace {

// Largest symmetry count of the point groups in use (D2h less the identity).
inline constexpr std::int32_t max_nsym = 7;

// Named integers are 4-byte; a work-array index or size beyond that would be
// published wrong.
void publish(std::string_view name, std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        fatalerr(1, "twoint_task", std::string("value too large for a named integer: ") + std::string(name), value,
                 0);
    setival(name, std::int32_t(value));
}

std::string position_name(std::string_view stem, std::int64_t position)
{
    return std::string(stem) + "_" + std::to_string(position);
}

// Name of the task kind in the blocking banner; empty for kinds without one.
std::string_view task_kind_name(std::int32_t iforwhat)
{
    switch (iforwhat) {
    case 1:
        return "SCF ";
    case 2:
        return "GIAO";
    case 3:
        return "GRAD";
    case 4:
        return "HESS";
    case 5:
        return "LMP2";
    case 11:
        return "FTC ";
    case 13:
        return "FTCG";
    default:
        return {};
    }
}

// Highest angular class among the shells of one position; 0 without shells.
// The basis is sorted by type code, and the spherical g, h and i codes come
// after the Cartesian i code with lower classes, so the last shell is not
// necessarily the highest.
std::int32_t highest_class(const BasisDescriptor& position)
{
    if (position.ncs < 1)
        return 0;
    const InxTable inx(i4view(position.inx, inx_words * position.ncs));
    std::int32_t highest = 0;
    for (std::int64_t shell = 1; shell <= position.ncs; ++shell)
        highest = std::max(highest, angclass(inx.get(shell, 12)));
    return highest;
}

void check_dimensions(const BasDim& dims)
{
    if (dims.nsym < 0 || dims.nsym > max_nsym)
        fatalerr(1, "twoint_task", "symmetry count out of range", dims.nsym, max_nsym);
    if (dims.ncs < 1 || dims.nsh < 1 || dims.na < 1)
        fatalerr(1, "twoint_task", "no basis to set up integrals for", dims.ncs, dims.nsh);
}

// Schwarz bounds of every shell pair, from the first blocking. The label
// array is the consumer's share of a block: the block driver needs room for
// the labels of the largest quartet block of the blocking in force.
void schwarz_bounds(const InxTable& inx, std::int64_t ncs)
{
    const IntCtl& ctl = intctl();
    const std::int64_t room = std::max<std::int64_t>(1, ctl.maxlab_blk);
    const I4View labels = i4view(getimem(room), room);
    schwpass(inx, work_span(igetival("schwarz"), ncs * ncs), labels, "sch1");
    retmem(1);
}

void special_task_lines(int unit, std::int32_t iforwhat)
{
    const std::array<io::FmtValue, 1> first{" this is going to be a special integral task"};
    const std::array<io::FmtValue, 2> second{"       iforwhat=", iforwhat};
    const std::array<io::FmtValue, 1> third{"     blocking will be done on a request"};
    io::write_line(unit, io::list_directed(first));
    io::write_line(unit, io::list_directed(second));
    io::write_line(unit, io::list_directed(third));
}

} // namespace

IntTask& inttask()
{
    static IntTask area;
    return area;
}

BasDim& basdim()
{
    static BasDim area;
    return area;
}

TwoIntOptions twoint_options()
{
    TwoIntOptions options;
    options.lcore = igetival("lcore");
    options.nsym = igetival("nsym");
    options.maxprice = igetival("maxprice");
    options.ncache = igetival("ncache");
    options.iroute = igetival("iroute");
    options.chec = igetival("chec");
    options.iprn = igetival("iprn");
    options.istat = igetival("istat");
    return options;
}

TwoIntSetup twoint_init(double threshold, std::int32_t iforwhat, std::int32_t storage_request)
{
    // A parallel build would hand the set-up to its workers here; this one
    // has none.
    return twoint_basis(twoint_options(), threshold, iforwhat, storage_request);
}

TwoIntSetup twoint_basis(const TwoIntOptions& options, double threshold, std::int32_t iforwhat,
                         std::int32_t storage_request)
{
    BasDim& dims = basdim();
    dims.na = igetival("na");
    dims.ncf = igetival("ncf");
    dims.ncs = igetival("ncs");
    dims.ibas = igetival("ibas");
    dims.inuc = igetival("inuc");
    dims.nbf = igetival("nbf");
    dims.nsh = igetival("nsh");
    const std::int64_t ictr = igetival("ictr");
    dims.lcore = options.lcore;
    dims.nsym = options.nsym;

    IntOpt& opt = intopt();
    opt.maxprice = options.maxprice;
    opt.ncache = options.ncache;
    opt.iprn = options.iprn;
    opt.iroute = options.iroute;
    IntCtl& ctl = intctl();
    ctl.iprn = options.iprn;
    ctl.iforwhat = iforwhat;
    IntTask& task = inttask();
    task.chec = options.chec;
    task.istat = options.istat;

    // The blocking sizes its blocks against the scaled cache for this task only.
    const std::int32_t cach = igetival("cach");
    const std::int64_t scaled = std::int64_t(cach) * options.ncache;
    if (scaled > std::numeric_limits<std::int32_t>::max() || scaled < std::numeric_limits<std::int32_t>::min())
        fatalerr(1, "twoint_basis", "cache size times ncache too large", cach, options.ncache);
    setival("cach", std::int32_t(scaled));

    task.scftype = std::string(11, ' ');
    twoint_task(threshold, dims, ictr, storage_request, task.scftype);

    setival("cach", cach);
    TwoIntSetup result;
    result.scftype = task.scftype;
    result.maxint_blk = ctl.maxint_blk;
    result.maxmem_blk = ctl.maxmem_blk;
    result.nsuper = ctl.nbl2 * (ctl.nbl2 + 1) / 2;

    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    if (igetival("ftc0") != 0) {
        // The consumer walks the list at nftcbl4; a run without it stops here.
        static_cast<void>(igetival("nftcbl4"));
        result.nsuper = igetival("nbl4ftc");
    }
    return result;
}

void setbas4(const BasDim& dims, std::int64_t ictr)
{
    const I4View source_inx = i4view(ictr, inx_words * dims.ncs);
    const std::span<const double> source_basdat = work_span(dims.ibas, basdat_words * dims.nsh);
    std::array<std::int64_t, 4> lists{};
    for (std::int64_t position = 1; position <= 4; ++position) {
        const std::int64_t list = getimem(dims.ncs);
        const std::int64_t inx = getimem(inx_words * dims.ncs);
        const std::int64_t basdat = getmem(basdat_words * dims.nsh);
        lists[std::size_t(position - 1)] = list;
        publish(position_name("list", position), list);
        publish(position_name("inx", position), inx);
        publish(position_name("ibas", position), basdat);
        publish(position_name("ncs", position), dims.ncs);
        publish(position_name("ncf", position), dims.ncf);
        publish(position_name("nsh", position), dims.nsh);
        publish(position_name("nbf", position), dims.nbf);
        const I4View target_inx = i4view(inx, inx_words * dims.ncs);
        for (std::int64_t k = 1; k <= inx_words * dims.ncs; ++k)
            target_inx.set(k, source_inx.get(k));
        std::ranges::copy(source_basdat, work_span(basdat, basdat_words * dims.nsh).begin());
    }
    for (const std::int64_t list : lists) {
        const I4View shells = i4view(list, dims.ncs);
        for (std::int64_t shell = 1; shell <= dims.ncs; ++shell)
            shells.set(shell, std::int32_t(shell));
    }
}

void blklimit(std::int64_t na, const NucTable& nuc)
{
    IntOpt& opt = intopt();
    if (opt.iroute == 0)
        opt.iroute = routesel(na, nuc);
    IntTask& task = inttask();
    if (const std::string_view name = task_kind_name(intctl().iforwhat); !name.empty())
        task.task_name = std::string(name);

    const int unit = task.istat;
    const std::string rule(49, '=');
    io::write_line(unit, rule);
    io::writef(unit, "(A,A4,A,I2)", "Blocking procedure for ", task.task_name, " integrals : route=", opt.iroute);
    io::write_line(unit, rule);
    const auto line = [unit](std::string_view label, std::int64_t value) {
        const std::array<io::FmtValue, 2> items{label, static_cast<long long>(value)};
        io::write_line(unit, io::list_directed(items));
    };
    const std::array<io::FmtValue, 1> heading{"    Maximum sizes of blocks upon restrictions :"};
    io::write_line(unit, io::list_directed(heading));
    line("         cache memory limit : ", igetival("cach"));
    line("         pairs/block2 limit : ", opt.limpair);
    if (opt.limblks < 1) {
        const std::array<io::FmtValue, 1> adjusted{"         quart/block4 limit : adjusted"};
        io::write_line(unit, io::list_directed(adjusted));
    } else {
        line("         quart/block4 limit : ", opt.limblks);
    }
    line("         memory       limit : ", opt.limxmem);
    io::write_line(unit, rule);
}

void twoint_task(double threshold, const BasDim& dims, std::int64_t ictr, std::int32_t storage_request,
                 std::string& scftype)
{
    const double t0 = cputime();
    check_dimensions(dims);
    thrset(threshold);
    IntTask& task = inttask();
    task.t_setup = 0.0;
    task.t_start_gen = 0.0;
    task.t_start_fock = 0.0;
    boystab();

    setbas4(dims, ictr);
    const std::array<BasisDescriptor, 4> positions = rdbas4();

    task.inuc = dims.inuc;
    task.ibas = dims.ibas;
    task.na = dims.na;
    task.nbf = dims.nbf;
    task.nsh = dims.nsh;
    task.ncf = dims.ncf;
    IntCtl& ctl = intctl();
    ctl.ncs = dims.ncs;
    BlkSym& sym = blksym();
    sym.nsym = dims.nsym;
    sym.symfac = 1.0 / double(1 + dims.nsym);

    std::int32_t lmax = 0;
    std::int64_t max_ncf = 0;
    for (const BasisDescriptor& position : positions) {
        lmax = std::max(lmax, highest_class(position));
        max_ncf = std::max(max_ncf, position.ncf);
    }
    datlog(lmax);

    task.iof_idx = getmem(max_ncf);
    trirow(i4view(task.iof_idx, max_ncf), max_ncf);

    setival("iforwhat", ctl.iforwhat);
    const double t1 = cputime();
    const NucTable nuc(work_span(dims.inuc, nuc_record_words * dims.na));
    blklimit(dims.na, nuc);
    setival("iroute", intopt().iroute);

    const InxTable inx(i4view(ictr, inx_words * dims.ncs));
    const BasdatTable basdat(work_span(dims.ibas, basdat_words * dims.nsh));
    const std::int64_t nbl1 = blkshell(dims.ncs, inx, nuc, basdat);

    // Zero until the Schwarz pass fills it, so that nothing reads leftovers
    // of the work array as bounds. Everything the first blocking, the
    // sparsity estimate and the Schwarz pass reserve goes back to the mark.
    const std::int64_t schwarz = getmem(dims.ncs * dims.ncs);
    std::ranges::fill(work_span(schwarz, dims.ncs * dims.ncs), 0.0);
    publish("schwarz", schwarz);
    mmark();

    const BlockingResult first = blkpass1(dims.lcore, ctl.iprn, dims.ncs, inx, nbl1);
    task.t_block1 = cputime() - t1;
    ctl.nsuper = ctl.nbl2 * (ctl.nbl2 + 1) / 2;

    storstrat(inx, basdat, dims.ncf, first, storage_request, scftype, 1);
    schwarz_bounds(inx, dims.ncs);
    retmark();

    // The Schwarz pass left the threshold words at its own threshold.
    thrset(threshold);
    const BlockingResult second = blockin2(dims.lcore, ctl.iprn, dims.ncs, inx, nbl1);
    ctl.nsuper = ctl.nbl2 * (ctl.nbl2 + 1) / 2;

    if (ctl.iforwhat >= 11)
        scftype = "full-direct";
    else
        storstrat(inx, basdat, dims.ncf, second, storage_request, scftype, 0);

    if (ctl.iforwhat == 5)
        special_task_lines(task.istat, ctl.iforwhat);

    const double t3 = cputime();
    task.t_setup = t3 - t0;
    io::writef(task.istat, "(A,F6.2,A)", "  cpu time for preparation of 2-el. step :", task.t_setup / 60.0, " min");
}

} // namespace zam
