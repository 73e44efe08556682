// Program entry and command execution.
#include "zamgrid/program.hpp"

#include "zamgrid/chelp.hpp"
#include "zamgrid/density.hpp"
#include "zamgrid/elepot.hpp"
#include "zamgrid/input.hpp"
#include "zamgrid/interrupt.hpp"
#include "zamgrid/keys.hpp"
#include "zamgrid/moldata.hpp"
#include "zamgrid/output.hpp"

#include <fmt/core.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zamgrid {

namespace {

// Runs one job: zamgrid_main reads the molecule and options, then passes command queues to a
// Session, first from the command line and then line by line from standard input until -end. The
// Session keeps a grid and two evaluators, one for orbitals and densities and one for the
// potential, which are set up on first need and dropped when the grid is replaced. A command that
// writes a grid file gets its evaluator, derives a key, names the file, and fills and writes the
// values unless a current file exists. A command that fails sets the exit status to 2, and the
// queue goes on.
constexpr const char* version = "1.0-4";

void print_banner()
{
    const std::string rule(80, '=');
    fmt::print("{}\n\n                              Zamgrid version {}\n\n", rule, version);
    fmt::print("                              The ZAM project\n");
    fmt::print("                     ab initio quantum chemistry with ZAM\n");
    fmt::print("              orbitals, densities and potentials on grids for ZAM\n\n{}\n", rule);
}

// ready holds the result of the set-up function. Zero while values exist means that the set-up was
// tried and failed.
struct Evaluator {
    std::unique_ptr<GridValues> values;
    int ready = 0;
};

// Owns the molecule, the grid and both evaluators. The evaluators are set up with raw pointers to
// the grid and the molecule, so they are dropped before the grid whenever it is replaced or
// released.
class Session {
public:
    Session(std::string job, std::unique_ptr<Molecule> molecule)
        : job_(std::move(job)), molecule_(std::move(molecule))
    {
        // Has to be filled before flags_ is copied from it, because the copy dereferences the
        // optional value.
        if (!molecule_->avail)
            molecule_->avail = avail_flags(molecule_.get());
        flags_ = *molecule_->avail;
        // Key 0 stands for a molecule without a key. The process id then goes into the file keys
        // in its place.
        mkey_ = molecule_->key != 0 ? molecule_->key : static_cast<std::uint32_t>(getpid());
    }

    // Runs the queue; false at -end.
    bool run(CommandQueue& queue, int& changed)
    {
        while (!queue.empty()) {
            // Moved out before pop_front, which destroys the queue's element.
            const ExeqEntry entry = std::move(queue.front());
            queue.pop_front();
            // Tested before the grid is built, so a lone -end costs no grid. Commands queued
            // behind -end are not run.
            if (entry.name == "-end")
                return false;
            // The first command, or the first one after an option change, builds the grid.
            // Dropping the evaluators also makes new values of -moacc, -thresh, -memmax and -numt
            // take effect, since these are read only at set-up.
            if (!grid_ || changed != 0) {
                drop_orbital();
                drop_potential();
                free_grid(grid_);
                const GridParams g = grid_params();
                grid_ = new_grid(3, g.centre, g.half, g.step, g.points);
            }
            // The status is sticky: later commands that succeed do not bring it back to 0.
            if (!execute(entry))
                status_ = 2;
            // Cleared after one command so that the rest of the queue shares the grid and
            // evaluators. For -moa 3 -moa 4 the orbital evaluator is set up once.
            changed = 0;
        }
        return true;
    }

    int status() const { return status_; }
    // A word that asked for nothing the program knows.
    void skipped_words(int count)
    {
        if (count > 0)
            status_ = 2;
    }

    // Keeps the order used in run, evaluators before grid. Both drops test for an evaluator that
    // was never built, so no command need have run.
    void release()
    {
        drop_orbital();
        drop_potential();
        free_grid(grid_);
    }

private:
    // Existing values imply that init_density was called, so reset_density runs in that case even
    // if the set-up failed.
    void drop_orbital()
    {
        if (orbital_.values) {
            free_gridvalues(orbital_.values);
            reset_density();
        }
        orbital_.ready = 0;
    }
    void drop_potential()
    {
        if (potential_.values) {
            free_gridvalues(potential_.values);
            free_elepot();
        }
        potential_.ready = 0;
    }

    // Returns false so that a caller can print the reason and fail in one statement.
    static bool refuse(const char* message)
    {
        fmt::print("{}\n", message);
        return false;
    }

    // An evaluator over the current grid, set up by `setup` when there is
    // none; null, after a notice, when there is no grid or its set-up
    // failed.
    template <typename SetUp>
    GridValues* evaluator(Evaluator& e, const std::string& command, const char* what, SetUp setup)
    {
        if (!grid_) {
            fmt::print("Main: no grid for {}: the grid options give no valid grid\n", command);
            return nullptr;
        }
        // Values are kept after a failed set-up, so setup is not repeated for each command; later
        // commands get the notice below until the evaluator is dropped. If new_gridvalues itself
        // returns null, the next command tries again.
        if (!e.values) {
            e.values = new_gridvalues(grid_.get());
            e.ready = e.values ? setup() : 0;
        }
        if (!e.values || e.ready == 0) {
            fmt::print("Main: cannot set up the {} evaluator for {}\n", what, command);
            return nullptr;
        }
        return e.values.get();
    }

    GridValues* orbital_evaluator(const std::string& command)
    {
        return evaluator(orbital_, command, "orbital", [&] {
            return init_density(molecule_.get(), grid_.get(), opt_d("-moacc"), opt_i("-numt"));
        });
    }

    GridValues* potential_evaluator(const std::string& command)
    {
        return evaluator(potential_, command, "potential", [&] {
            return init_elepot(molecule_.get(), grid_.get(), opt_d("-memmax"), opt_d("-thresh"), opt_i("-numt"));
        });
    }

    // Chains checksums over the grid, the molecule key, -thresh and -fgrid, so a file written
    // under other settings carries another key. -memmax and -numt are left out, and changing them
    // does not outdate a file. The option values go through locals because the checksum works on
    // their bytes.
    std::uint32_t potential_key() const
    {
        const double thresh = opt_d("-thresh");
        const std::int32_t fgrid = opt_i("-fgrid");
        std::uint32_t key = block_checksum(&thresh, sizeof thresh, grid_key(grid_.get(), mkey_));
        return block_checksum(&fgrid, sizeof fgrid, key);
    }

    bool potential(const ExeqEntry& entry)
    {
        // Comes before potential_key, which uses the grid whose presence is checked here.
        GridValues* gv = potential_evaluator(entry.name);
        if (gv == nullptr)
            return false;
        const std::uint32_t key = potential_key();
        bool named = false;
        // A false result has two meanings: the values must be computed, or no file name could be
        // made. named tells them apart.
        if (current(*gv, "ep", nullptr, key, named))
            return true;
        if (!named)
            return false;
        abort_flag.store(0);
        fill_elepot(&gv->values, molecule_.get());
        gv->name = "ep";
        return write_unless_aborted(*gv, key);
    }

    // The charges of an earlier run must not outlive a failed fit: zam
    // would print them as this run's.
    bool chelp(const ExeqEntry& entry)
    {
        const std::string file = job_ + ".chelp";
        // A file that was not there in the first place (ENOENT) is no failure.
        if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
            fmt::print("Chelp: cannot remove {}\n", file);
            return false;
        }
        GridValues* gv = potential_evaluator(entry.name);
        if (gv == nullptr)
            return false;
        // If this fails the evaluator is given up as well, so the next potential command starts
        // from a new set-up.
        if (chelp_init(molecule_.get(), opt_d("-thresh")) == 0) {
            drop_potential();
            return false;
        }
        abort_flag.store(0);
        fill_elepot(&gv->values, molecule_.get());
        // Read before the fit, so that chelpg is not run on an interrupted fill. The clean-up
        // below happens with or without a fit.
        const bool aborted = abort_flag.load() != 0;
        const bool fitted = !aborted && chelpg(gv, job_);
        abort_flag.store(0);
        chelp_reset();
        // Only the points of the CHELP shell hold the potential.
        drop_potential();
        return fitted;
    }

    // Works like potential_key with -moacc as the accuracy. The property is not part of the key:
    // orbital and density files of one grid share it and differ by file name.
    std::uint32_t orbital_key() const
    {
        const double moacc = opt_d("-moacc");
        const std::int32_t fgrid = opt_i("-fgrid");
        std::uint32_t key = block_checksum(&moacc, sizeof moacc, grid_key(grid_.get(), mkey_));
        return block_checksum(&fgrid, sizeof fgrid, key);
    }

    // Without -base the name follows the key, so other settings lead to another file. With -base
    // the name stays the same, and an old file is told from a current one by the key comparison in
    // current.
    std::string base_name(std::uint32_t key) const
    {
        const std::string& base = opt_c("-base");
        return base.empty() ? key_text(key) : base;
    }

    // Names the file; with check, true when it is current and the
    // computation is skipped (not forced).
    bool current(GridValues& gv, const std::string& prop, const std::string* number, std::uint32_t key,
                 bool& named, bool check = true)
    {
        const std::optional<std::string> name = grid_filename(base_name(key), opt_c("-path"), prop, number);
        named = name.has_value();
        if (!named)
            return false;
        // Stored before the check, because the notice prints it and a computed result is later
        // written through the same gv.
        gv.path = *name;
        if (check && opt_i("-force") == 0 && grid_file_current(gv.path, key)) {
            fmt::print("File exists, skipping calculation\nProperty file: {}\n", gv.path);
            return true;
        }
        return false;
    }

    // Reads the flag, then clears it so that an interrupt ends this command and not the next.
    // Interrupted values are not written, and the command counts as failed.
    bool write_unless_aborted(GridValues& gv, std::uint32_t key)
    {
        const bool aborted = abort_flag.load() != 0;
        abort_flag.store(0);
        return !aborted && put_property(&gv, key, opt_i("-fgrid"));
    }

    bool orbital(const ExeqEntry& entry, const OrbitalSet* set, const char* setname, int flag,
                 const char* message)
    {
        // The availability and number tests come before the evaluator, so a refused command costs
        // no set-up.
        if (!flag)
            return refuse(message);
        // An empty argument passes here and is left to fill_mo; if that fails, the message about
        // the missing number is printed.
        if (!entry.args[0].empty() && !whole_int(entry.args[0])) {
            fmt::print("Main: {} expects an orbital number, not {}\n", entry.name, entry.args[0]);
            return false;
        }
        GridValues* gv = orbital_evaluator(entry.name);
        if (gv == nullptr)
            return false;
        const std::uint32_t key = orbital_key();
        bool named = false;
        if (current(*gv, setname, &entry.args[0], key, named))
            return true;
        if (!named)
            return false;
        abort_flag.store(0);
        if (!fill_mo(gv, set, entry.args[0], setname)) {
            if (entry.args[0].empty())
                fmt::print("Main: {} needs an orbital number\n", entry.name);
            return false;
        }
        return write_unless_aborted(*gv, key);
    }

    using Weights = std::optional<std::vector<double>>;

    // The common last stage of the density commands. prop names both the file and the property,
    // while entry serves only for the command name in messages.
    bool density(const ExeqEntry& entry, const std::string& prop, const OrbitalSet* aset, const Weights& aw,
                 const OrbitalSet* bset, const Weights& bw, bool check)
    {
        GridValues* gv = orbital_evaluator(entry.name);
        if (gv == nullptr)
            return false;
        const std::uint32_t key = orbital_key();
        bool named = false;
        // A partial density is always computed: its file name does not tell
        // which orbitals it holds.
        if (current(*gv, prop, nullptr, key, named, check))
            return true;
        if (!named)
            return false;
        abort_flag.store(0);
        // Weights that were not selected go on as null pointers. The others point into aw and bw,
        // which outlive the call.
        fill_density(gv, aset, aw ? &*aw : nullptr, bset, bw ? &*bw : nullptr, prop);
        return write_unless_aborted(*gv, key);
    }

    bool partial(const ExeqEntry& entry, bool spin)
    {
        const char* what = spin ? "Partial spin density" : "Partial density";
        if (!flags_.den)
            return refuse(spin ? "Partial spin density not available for current molecule"
                               : "Partial density not available for current molecule");
        std::size_t used = 0;
        // Text that is no number becomes -666, which the test below rejects like any other unknown
        // type.
        const int motype = read_int(entry.args[0], used).value_or(-666);
        // Type 1 takes the molecular orbitals, 2 the localized ones and 0 the natural ones.
        // Natural orbitals come as one set without a beta partner, so -parts does not accept 0.
        const bool accepted = motype == 1 || motype == 2 || (!spin && motype == 0);
        if (!accepted) {
            fmt::print("{}: cannot understand motype {}\n", what, entry.args[0]);
            return false;
        }
        const Molecule& m = *molecule_;
        const OrbitalSet* aset = motype == 1 ? m.mo_alpha.get() : motype == 2 ? m.lo_alpha.get() : m.natural.get();
        const OrbitalSet* bset = motype == 1 ? m.mo_beta.get() : motype == 2 ? m.lo_beta.get() : nullptr;
        Weights aw, bw;
        if (aset)
            aw = select_mos(m, &entry.args[1], motype, false);
        // The negative type asks for beta orbitals. Spin density is alpha minus beta, so only the
        // beta selection is told about spin.
        if (bset)
            bw = select_mos(m, &entry.args[2], -motype, spin);
        return density(entry, spin ? "parts" : "partd", aset, aw, bset, bw, false);
    }

    // Dispatches by command name and returns whether the command delivered its result.
    // Availability is tested before any work.
    bool execute(const ExeqEntry& entry)
    {
        const Molecule& m = *molecule_;
        const std::string& c = entry.name;
        if (c == "-ep") {
            if (!flags_.ep)
                return refuse("Electrostatic potential not available for current molecule");
            return potential(entry);
        }
        if (c == "-chelp") {
            if (!flags_.ep)
                return refuse("CHELP not available for current molecule");
            return chelp(entry);
        }
        if (c == "-moa")
            return orbital(entry, m.mo_alpha.get(), "moa", flags_.moa, "Alpha MOs not available for current molecule");
        if (c == "-mob")
            return orbital(entry, m.mo_beta.get(), "mob", flags_.mob, "Beta MOs not available for current molecule");
        if (c == "-loa")
            return orbital(entry, m.lo_alpha.get(), "loa", flags_.loa,
                           "Localized Alpha MOs not available for current molecule");
        if (c == "-lob")
            return orbital(entry, m.lo_beta.get(), "lob", flags_.lob,
                           "Localized Beta MOs not available for current molecule");
        if (c == "-nos")
            return orbital(entry, m.natural.get(), "nos", flags_.nos,
                           "Natural Orbitals not available for current molecule");
        if (c == "-den" || c == "-spin") {
            const bool spin = c == "-spin";
            if (!flags_.den)
                return refuse(spin ? "Spin density not available for current molecule"
                                   : "Total density not available for current molecule");
            // A closed shell has no spin density: its grid is zero.
            if (spin && m.closed)
                return density(entry, "spin", nullptr, std::nullopt, nullptr, std::nullopt, true);
            Weights aw, bw;
            if (flags_.moa)
                aw = select_mos(m, nullptr, 1, false);
            // For a closed shell bw stays empty, because the alpha weights already count both
            // electrons and beta would count them twice. A doubly occupied orbital has weight 2 in
            // aw, which -dena halves to 1.
            if (flags_.mob && !m.closed)
                bw = select_mos(m, nullptr, -1, spin);
            return density(entry, spin ? "spin" : "den", m.mo_alpha.get(), aw, m.mo_beta.get(), bw, true);
        }
        if (c == "-dena") {
            if (!flags_.moa)
                return refuse("Alpha density not available for current molecule");
            Weights aw = select_mos(m, nullptr, 1, false);
            // The weights of a closed shell count both electrons of an
            // orbital; its alpha density is half the total.
            if (aw && m.closed)
                for (double& w : *aw)
                    w *= 0.5;
            return density(entry, "dena", m.mo_alpha.get(), aw, nullptr, std::nullopt, true);
        }
        if (c == "-denb") {
            if (!flags_.mob)
                return refuse("Beta density not available for current molecule");
            return density(entry, "denb", nullptr, std::nullopt, m.mo_beta.get(), select_mos(m, nullptr, -1, false),
                           true);
        }
        if (c == "-partd" || c == "-parts")
            return partial(entry, c == "-parts");
        // A name that matches nothing above counts as success and leaves the status alone.
        return true;
    }

    std::string job_;
    std::unique_ptr<Molecule> molecule_;
    AvailFlags flags_;
    std::uint32_t mkey_ = 0;
    std::unique_ptr<Grid> grid_;
    Evaluator orbital_, potential_;
    int status_ = 0;
};

} // namespace

void print_usage()
{
    fmt::print("Usage: zamgrid jobname\n"
               "       zamgrid jobname [options] [commands]   (further lines from standard input until -end)\n"
               "Commands: -ep -chelp -den -dena -denb -spin -moa n -mob n -loa n -lob n -nos n\n"
               "          -partd motype alpha-list beta-list, -parts motype alpha-list beta-list, -end\n"
               "Options:  -xs -ys -zs -xl -yl -zl (box, bohr), -xp -yp -zp (points), -xr -yr -zr (steps),\n"
               "          -point -px -py -pz (one point), -thresh x, -moacc x, -memmax x, -numt n,\n"
               "          -base name, -path dir, -force 1, -fgrid 0, -banner 1\n");
}

int zamgrid_main(int argc, char** argv)
{
    install_sigint();
    const long pid = static_cast<long>(getpid());
    if (argc < 2) {
        fmt::print("Usage: zamgrid jobname\n");
        return 1;
    }
    const std::string first = argv[1];
    // Asking for help ends with 0, while a missing job name ends with 1.
    if (first == "-h" || first == "-help" || first == "--help") {
        print_usage();
        return 0;
    }
    std::string directory = opt_c("-path");
    // Runs before parse_options, so it settles the directory that holds when the command line
    // gives no -path.
    if (!scratch_path(directory)) {
        std::fflush(stdout);
        return 1;
    }
    option("-path").cvalue = directory;
    const std::string job = argv[1];
    std::unique_ptr<Molecule> molecule = read_moldata(job);
    if (!molecule) {
        fmt::print("Cannot read molecular data for {}\n", job);
        fmt::print("(looked for the job files of a zam run, {0}.control with {0}.coord, {0}.basis and the orbitals, "
                   "and for {0}.zmm: run zam on the deck {0}.inp first)\n",
                   job);
        std::fflush(stdout);
        return 1;
    }
    // Comes before parse_options so that box options on the command line have the last word over
    // the defaults.
    default_box(*molecule);
    std::vector<std::string> words(argv, argv + argc);
    // Has to precede parsing: -ep with a carriage return at its end would not equal the command
    // name.
    strip_carriage_returns(words);
    // All options of a line are applied before its first command runs, wherever they stand among
    // the commands.
    int changed = parse_options(words);
    CommandQueue queue = parse_commands(words);
    // Starts at 2 to pass over the program and job names. Lines from standard input have neither
    // and start at 0.
    const int unknown = report_unknown_words(words, 2);
    if (opt_i("-banner") != 0)
        print_banner();
    fmt::print("Process ID is {}\n", pid);
    std::fflush(stdout);

    Session session(job, std::move(molecule));
    session.skipped_words(unknown);
    // run returns true once the queue is empty, and the next line is read. A blank line leaves the
    // queue empty, so run comes straight back.
    while (session.run(queue, changed)) {
        std::fflush(stdout);
        std::vector<std::string> line = read_cmdline(stdin);
        if (!line.empty()) {
            // Added, not assigned: run clears the count only after a command, so a line holding
            // only options still counts for the next command.
            changed += parse_options(line);
            queue = parse_commands(line);
            session.skipped_words(report_unknown_words(line, 0));
        }
    }
    session.release();
    std::fflush(stdout);
    return session.status();
}

} // namespace zamgrid
