// What zam_probe and the whole-molecule integral benchmarks share: a job
// started the way the program starts one, the cards of a deck that define
// the molecule, the basis and the integral options run through the
// program's own handlers, an SCF integral task set up on them, and the walk
// of a consumer over every quartet block of every super-block.
#pragma once

#include "core/clocks.hpp"
#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/matrices.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/driver.hpp"
#include "driver/jobsetup.hpp"
#include "driver/runopts.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace probejob {

namespace fs = std::filesystem;

// The program's start-up values, a job named after the deck in the work
// directory, and the work array of lcore words; the card handlers read the
// deck on the card loop's input unit. Module reports go to report_unit
// (<job>.out), the integral report to istat_unit.
inline void start_job(const fs::path& deck, const fs::path& workdir, std::int64_t lcore, int report_unit,
                      int istat_unit)
{
    zam::cputime();
    zam::walltime();
    zam::msgclear();
    // A job starts from an empty parameter store, as the program does: the
    // work-array positions an earlier job published (the nuclear table, the
    // symmetry tables) point into the pool allocated below, unreserved
    // there, and the geometry card would reuse them.
    zam::param_tables() = zam::ParamTables{};
    zam::initvals();
    zam::matreset();
    zam::cpudefs();
    zam::defparms();
    zam::intopt_defaults();
    zam::setconst();
    zam::set_error_unit(0);

    fs::create_directories(workdir);
    const std::string job = (workdir / deck.stem()).string();
    zam::setjobnam(job);
    zam::setchval("jobname", job);
    zam::setchval("scrdir", workdir.string() + "/");
    zam::setchval("scrf", job);
    // Library files are looked up in ZAM_BASDIR, else next to the deck.
    const char* basdir = std::getenv("ZAM_BASDIR");
    zam::setchval("BASDIR", (basdir != nullptr ? fs::path(basdir) : deck.parent_path()).string() + "/");

    const zam::JobUnits& units = zam::job_units();
    zam::io::open_unit(report_unit, job + ".out", zam::io::Status::Replace);
    zam::io::open_unit(units.icond, job + ".log", zam::io::Status::Replace);
    zam::setival("iout", report_unit);
    zam::setival("icond", units.icond);
    zam::setival("icon", units.icond);
    zam::setival("ipun", units.ipun);
    zam::setival("iarc", units.iarc);
    zam::setival("inp", units.inp);
    zam::setival("istat", istat_unit);

    zam::CardLoop& loop = zam::card_loop();
    loop.lcore = lcore;
    loop.ioffset = zam::allocmem(lcore);
    loop.allocated = true;
    zam::setival("lcore", std::int32_t(lcore));
    zam::setival("ioffset", std::int32_t(loop.ioffset));
    zam::setival("incore", 0);
    zam::setival("indisk", 0);

    zam::io::open_unit(units.inp, deck.string(), zam::io::Status::Old);
}

// Runs the cards that define the molecule, the basis and the integral
// options; returns when the deck ends or at `stop`. Other cards are handed
// to `skipped` by their word.
inline void read_deck(const std::function<void(const std::string&)>& skipped)
{
    const int deck = zam::job_units().inp;
    bool geometry = false;
    bool basis = false;
    std::string line;
    bool more = true;
    while (more && zam::io::read_line(deck, line)) {
        const std::string word = zam::card_word(line);
        const int index = word.empty() ? 0 : zam::card_index(word);
        if (index == 0)
            continue;
        const auto card = static_cast<zam::Card>(index);
        switch (card) {
        case zam::Card::geom:
        case zam::Card::nucl:
        case zam::Card::basi:
        case zam::Card::inte:
        case zam::Card::cpu:
        case zam::Card::titl:
        case zam::Card::text:
            zam::io::backspace_unit(deck);
            zam::run_card(card);
            geometry = geometry || card == zam::Card::geom || card == zam::Card::nucl;
            basis = basis || card == zam::Card::basi;
            break;
        case zam::Card::stop:
            more = false;
            break;
        default:
            skipped(word);
        }
    }
    if (!geometry || !basis)
        zam::fatalerr(1, "zam_probe", "the deck needs a geom and a basi card", 0, 0);
}

// An SCF integral task with the threshold in force; symmetry off on request.
inline zam::TwoIntSetup setup_task(bool symmetry)
{
    const double threshold = zam::rgetrval("ithr");
    zam::TwoIntOptions task_options = zam::twoint_options();
    if (!symmetry)
        task_options.nsym = 0;
    return zam::twoint_basis(task_options, threshold, 1, 0);
}

// One returned quartet block as a consumer sees it.
struct BlockView {
    std::int64_t nq = 0;
    std::int64_t ncomp = 0;
    std::int64_t ngc = 0;
    const zam::I4View* labels = nullptr;
    std::span<const double> values; // ngc slabs of nq k ncomp values (k 1; 9 for the derivative tasks, 6 for GIAO)
    std::span<const double> second; // "hess": ngc slabs of 45 nq ncomp second derivatives
};

// The consumer's side of the task: the label array, the density maxima
// (all 1: no density screening) and the Schwarz bounds. The bounds are the
// consumer's to have before the first block: a table that the set-up left
// empty would drop every block, so the pass runs here when it is empty.
class Consumer {
public:
    Consumer()
    {
        zam::IntCtl& ctl = zam::intctl();
        ncs_ = ctl.ncs;
        inx_ = zam::InxTable(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs_));
        const std::int64_t nlabels = std::max<std::int64_t>(1, ctl.maxlab_blk);
        labels_ = zam::i4view(zam::getimem(nlabels), nlabels);
        const std::span<double> table = zam::work_span(zam::igetival("schwarz"), ncs_ * ncs_);
        if (std::ranges::all_of(table, [](double x) { return x == 0.0; }))
            zam::schwpass(inx_, table, labels_);
        const std::int64_t idens = zam::getmem(ncs_ * ncs_);
        dens_ = zam::work_span(idens, ncs_ * ncs_);
        std::ranges::fill(dens_, 1.0);
        ctl.screen = "fock";
        ctl.dens_max2 = 1.0;
        requests_ = zam::memstat().requests;
    }
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    // The two blocks go back only from the top of the pool: released under
    // the blocks of a task set up since, they would free that task's tables
    // (its blocking then counts other blocks than it built).
    ~Consumer()
    {
        if (zam::memstat().requests != requests_)
            zam::fatalerr(1, "zam_probe", "consumer blocks released under blocks reserved after them", requests_,
                          zam::memstat().requests);
        zam::retmem(2);
    }

    const zam::InxTable& inx() const { return inx_; }

    // Every quartet block of every super-block, in order, handed to `use`,
    // with the task code `code` ("fock"; "forc" for a gradient task, whose
    // blocks hold nine derivative values per quartet and function quartet;
    // "hess", whose blocks hold those nine and then the 45 second
    // derivatives; "shif", whose blocks hold six GIAO values).
    // A super-block that leaves the pool with another number of open
    // requests than it found ends the run. Returns the super-blocks walked.
    std::int64_t walk(double threshold, const std::function<void(const BlockView&)>& use,
                      const std::string& code = "fock")
    {
        const std::int64_t per_quartet = code == "shif" ? 6 : code == "forc" || code == "hess" ? 9 : 1;
        std::int64_t s = 1;
        for (;; ++s) {
            const std::int64_t requests = zam::memstat().requests;
            std::int32_t more = 0;
            std::int32_t iend = 0;
            do {
                std::string where = code;
                zam::Calcint2Result result;
                zam::calcint2(s, inx_, threshold, dens_, where, labels_, result, more, iend);
                if ((iend & 1) != 0)
                    break;
                if (result.ncomp == 0)
                    continue;
                BlockView block;
                block.nq = result.nq;
                block.ncomp = result.ncomp;
                block.ngc = result.ngc;
                block.labels = &labels_;
                const std::int64_t first = per_quartet * result.nq * result.ncomp * result.ngc;
                block.values = zam::work_span(result.ibuf, first);
                if (code == "hess")
                    block.second = zam::work_span(result.ibuf + first, 45 * result.nq * result.ncomp * result.ngc);
                use(block);
            } while ((more & 1) != 0);
            if ((iend & 1) != 0)
                break;
            if (zam::memstat().requests != requests)
                zam::fatalerr(1, "zam_probe", "open requests of the pool changed by super-block", s,
                              zam::memstat().requests - requests);
        }
        return s - 1;
    }

private:
    std::int64_t ncs_ = 0;
    std::int64_t requests_ = 0;
    zam::InxTable inx_;
    zam::I4View labels_;
    std::span<double> dens_;
};

} // namespace probejob
