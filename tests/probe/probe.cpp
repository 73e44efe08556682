// zam_probe: a test-only program that drives the two-electron integral
// package the way a consumer does, on a deck of the program's own cards,
// and prints what it finds, so that integral stages can be checked from
// outside the SCF.
//
//   zam_probe [-m words] [-nosym] deck.inp [workdir]
//
// It runs the deck's `geom`, `basi`, `inte`, `cpu`, `titl` and `text` cards
// through the program's own card handlers; `stop` ends the deck, every other
// card is skipped. It then sets up an SCF integral task with the threshold
// in force (without symmetry under -nosym) and prints the integral report
// (blocking banner, blocking statistics) and a summary of the task on
// standard output. The module reports of the cards go to
// <workdir>/<job>.out, the job files next to it.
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
#include "integrals/int_options.hpp"
#include "integrals/int_state.hpp"
#include "integrals/recindex.hpp"
#include "integrals/tasksetup.hpp"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int report_unit = 26; // module reports: <job>.out
constexpr int probe_out = 6;    // the probe's own lines and the integral report

struct ProbeOptions {
    fs::path deck;
    fs::path workdir;
    std::int64_t lcore = 2000000;
    bool symmetry = true;
};

[[noreturn]] void usage(std::string_view problem)
{
    std::cerr << "zam_probe: " << problem << "\nusage: zam_probe [-m words] [-nosym] deck.inp [workdir]\n";
    std::exit(2);
}

ProbeOptions parse_arguments(int argc, char** argv)
{
    ProbeOptions options;
    std::vector<std::string_view> positional;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "-m") {
            if (k + 1 >= argc)
                usage("-m needs a number of words");
            const std::optional<long long> words = zam::io::parse_int(argv[++k]);
            if (!words || *words < 100000 || *words > 2000000000)
                usage("-m needs 100000 to 2000000000 words");
            options.lcore = *words;
        } else if (arg == "-nosym") {
            options.symmetry = false;
        } else if (!arg.empty() && arg.front() == '-') {
            usage("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2)
        usage("one deck and at most one work directory");
    options.deck = fs::absolute(fs::path(positional[0]));
    options.workdir = positional.size() == 2 ? fs::absolute(fs::path(positional[1])) : options.deck.parent_path();
    return options;
}

void say(const std::string& line)
{
    zam::io::write_line(probe_out, line);
}

// The program's start-up values, a job named after the deck in the work
// directory, and the work array; the card handlers read the deck on the
// card loop's input unit.
void start_job(const ProbeOptions& options)
{
    zam::cputime();
    zam::walltime();
    zam::msgclear();
    zam::initvals();
    zam::matreset();
    zam::cpudefs();
    zam::defparms();
    zam::intopt_defaults();
    zam::setconst();
    zam::set_error_unit(0);

    fs::create_directories(options.workdir);
    const std::string job = (options.workdir / options.deck.stem()).string();
    zam::setjobnam(job);
    zam::setchval("jobname", job);
    zam::setchval("scrdir", options.workdir.string() + "/");
    zam::setchval("scrf", job);
    // Library files are looked up in ZAM_BASDIR, else next to the deck.
    const char* basdir = std::getenv("ZAM_BASDIR");
    zam::setchval("BASDIR", (basdir != nullptr ? fs::path(basdir) : options.deck.parent_path()).string() + "/");

    const zam::JobUnits& units = zam::job_units();
    zam::io::open_unit(report_unit, job + ".out", zam::io::Status::Replace);
    zam::io::open_unit(units.icond, job + ".log", zam::io::Status::Replace);
    zam::setival("iout", report_unit);
    zam::setival("icond", units.icond);
    zam::setival("icon", units.icond);
    zam::setival("ipun", units.ipun);
    zam::setival("iarc", units.iarc);
    zam::setival("inp", units.inp);
    // The integral report comes to standard output with the probe's lines.
    zam::setival("istat", probe_out);

    zam::CardLoop& loop = zam::card_loop();
    loop.lcore = options.lcore;
    loop.ioffset = zam::allocmem(options.lcore);
    loop.allocated = true;
    zam::setival("lcore", std::int32_t(options.lcore));
    zam::setival("ioffset", std::int32_t(loop.ioffset));
    zam::setival("incore", 0);
    zam::setival("indisk", 0);

    zam::io::open_unit(units.inp, options.deck.string(), zam::io::Status::Old);
}

// Runs the cards that define the molecule, the basis and the integral
// options; returns when the deck ends or at `stop`.
void read_deck()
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
            say(zam::io::fstr("(' probe: card not used: ',A)", word));
        }
    }
    if (!geometry || !basis)
        zam::fatalerr(1, "zam_probe", "the deck needs a geom and a basi card", 0, 0);
}

void print_setup(const zam::TwoIntSetup& setup, double threshold)
{
    const zam::IntTask& task = zam::inttask();
    const zam::IntCtl& ctl = zam::intctl();
    const zam::RecIndex& tables = zam::recindex();
    say(zam::io::fstr("(' probe: atoms',I6,'  shells',I6,'  functions',I6,'  primitive shells',I6)", task.na,
                      ctl.ncs, task.ncf, task.nsh));
    say(zam::io::fstr("(' probe: task kind',I3,'  threshold',1PE10.2,'  route',I2,'  nsym',I2)", ctl.iforwhat,
                      threshold, zam::intopt().iroute, zam::blksym().nsym));
    say(zam::io::fstr("(' probe: recursion tables to class',I3,' (',I5,' monomials)')", tables.lclass,
                      tables.nmonos));
    say(zam::io::fstr("(' probe: shell blocks',I6,'  pair blocks',I6,'  super-blocks',I8)", zam::igetival("nbl1"),
                      ctl.nbl2, setup.nsuper));
    say(zam::io::fstr("(' probe: largest block: integrals',I10,'  memory',I10,' words')", setup.maxint_blk,
                      setup.maxmem_blk));
    say(zam::io::fstr("(' probe: storage ',A)", setup.scftype));
    say(" probe: stopped after the set-up (no block driver yet)");
}

} // namespace

int main(int argc, char** argv)
{
    const ProbeOptions options = parse_arguments(argc, argv);
    try {
        start_job(options);
        read_deck();
        const double threshold = zam::rgetrval("ithr");
        zam::TwoIntOptions task_options = zam::twoint_options();
        if (!options.symmetry)
            task_options.nsym = 0;
        const zam::TwoIntSetup setup = zam::twoint_basis(task_options, threshold, 1, 0);
        print_setup(setup, threshold);
        zam::io::flush_unit(probe_out);
        zam::io::close_unit(report_unit);
        zam::io::close_unit(zam::job_units().icond);
        zam::io::close_unit(zam::job_units().inp);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam_probe", failure.what(), 0, 0);
    }
    return 0;
}
