// A molecule set up by the program's own cards for the FTC tests: the job
// started from a deck of geometry and basis, the partition of its basis and
// the sharp set-up on a grid, as the SCF does them before its Coulomb
// builds, and a fixed density.
#pragma once

#include "ftc/coulomb.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_setup.hpp"
#include "scf/fockstore.hpp"
#include "scf/int_fock.hpp"

#include "basis/shells.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_state.hpp"
#include "probe/probe_job.hpp"
#include "driver/jobsetup.hpp"
#include "core/tapes.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ftcdeck {

struct Deck {
    const char* name;
    std::string geometry; // the atom lines; "bohr" in `units` for bohr
    const char* basis;
    const char* units = "";
};

// Starts the job of the deck file in dir (work array of 40M words) with
// its record files, and runs its geometry and basis cards; each card the
// probe does not run goes to `other` by its word (four characters), with
// the card line next on the deck's unit; a card `other` does not take
// (returns false) is skipped.
inline void begin(const std::filesystem::path& deck, const std::filesystem::path& dir,
                  const std::function<bool(const std::string&)>& other)
{
    zam::io::close_unit(zam::job_units().inp);
    probejob::start_job(deck, dir, 40000000, 6, 7);
    // The integral statistics and the Fock-build timing report.
    zam::io::open_unit(7, (dir / "istat").string(), zam::io::Status::Replace);
    zam::io::open_unit(91, (dir / "timing").string(), zam::io::Status::Replace);
    zam::open_record_files();
    zam::tapeinit();
    // Nothing of an earlier molecule's integral tasks and Fock builds.
    zam::intctl() = zam::IntCtl{};
    zam::blksym() = zam::BlkSym{};
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    zam::inttask() = zam::IntTask{};
    zam::fckctl() = zam::FckCtl{};
    zam::fckblk() = zam::FckBlk{};
    zam::intfock_state() = zam::IntFockState{};
    zam::card_loop().guess_done = false;
    zam::setival("isumscf", 0);
    probejob::read_deck([&](const std::string& word) {
        const int inp = zam::job_units().inp;
        zam::io::backspace_unit(inp);
        std::string line;
        if (!other(word))
            zam::io::read_line(inp, line);
    });
}

// Starts the deck's job in dir and runs its geometry and basis cards,
// without symmetry.
inline void start(const Deck& d, const std::filesystem::path& dir)
{
    const std::filesystem::path deck = dir / (std::string(d.name) + ".inp");
    std::ofstream(deck) << "geom=zam symm=0 noor nocm " << d.units << "\n"
                        << d.geometry << "\nbasis=" << d.basis << "\nstop\n";
    begin(deck, dir, [](const std::string&) { return false; });
    // As the SCF does at its start: no FTC list until the partition.
    zam::setival("ftc0", 0);
}

// Closes the job's files, so that its directory can go.
inline void finish()
{
    zam::io::close_unit(6);
    zam::io::close_unit(zam::job_units().icond);
    zam::io::close_unit(zam::job_units().inp);
    zam::io::close_unit(7);
    zam::io::close_unit(91);
    for (int unit = 11; unit <= 19; ++unit)
        zam::io::close_unit(unit);
}

// A packed symmetric density near half the unit matrix, the same for every
// call with the same size.
inline std::vector<double> density(std::int64_t ncf)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    std::vector<double> p;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            p.push_back(i == j ? 0.5 + u(rng) : u(rng));
    return p;
}

// The partition at level 6 and the sharp set-up on the grid of density
// `grid` (range row 7 unless given, the final 10-point window), as the
// SCF's final builds make them; the level, range and grid are published as
// the SCF publishes them for a gradient.
inline zam::FtcGridData grid_setup(double grid, std::int32_t range = 7)
{
    std::int32_t unit = 0, ncspl = 0, ncfpl = 0;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbasdat = 0, imulti = 0;
    zam::setival("ccdd", 1);
    zam::setival("iroute", 2);
    zam::setival("expl", 6);
    zam::setival("irange", range);
    zam::setrval("griddf", grid);
    zam::ftc_partition(6, 0.0, unit, isharp, ncspl, ncfpl, isize, ishells, irest, iflags, itype, iplbasdat, imulti, 1);
    zam::FtcGridData g;
    double lxmax = 0, lymax = 0, lzmax = 0;
    zam::ftc_sharp_setup(grid, range, range, 6, ncspl, ncfpl, unit, isharp, isize, ishells, itype, iplbasdat, g.xmin, lxmax,
                         g.ymin, lymax, g.zmin, lzmax, g.xlen, g.ylen, g.zlen, g.fftxlen, g.fftylen, g.fftzlen, g.rcut,
                         g.nx, g.ny, g.nz, g.nfx, g.nfy, g.nfz, 0, g.smbox, g.shbox, g.ldp, g.partner, g.npart,
                         g.ccoefs, 1, g.inbox, g.outbox, grid);
    g.rho = grid;
    g.ftcclass = isharp;
    g.nsharp = ncspl;
    g.sharplist = ishells;
    g.smoothlist = irest;
    g.sharptype = itype;
    return g;
}

} // namespace ftcdeck
