// CHELP charges through the grid program.
#include "scf/runchelp.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

// Runs an external grid program on the current job and copies the charges it leaves in a result
// file to the output unit and the log. runchelp looks for the executable, deletes any old result,
// starts the program through run_grid_program and then reads the new file strictly from top to
// bottom. The reading steps share one line buffer, so their order must follow the layout of the
// file. Every failure ends in a warning and an early return, never in a stop of the run.
extern char** environ;

namespace zam {

namespace {

void free_format(int unit, std::string_view text)
{
    const io::FmtValue item(text);
    io::write_line(unit, io::list_directed(std::span<const io::FmtValue>(&item, 1)));
}

void result_missing(int iout, const std::string& file)
{
    free_format(iout, "***WARNING: " + file);
    free_format(iout, "           the file does not exist or is incomplete");
    io::write_line(iout, "");
    free_format(iout, "            CHELP calculation aborted.");
    io::write_line(iout, "");
}

// With the error_code overload a path that cannot be examined counts as not a regular file instead
// of throwing.
bool regular_file(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Runs the program with the arguments, no shell between: its standard
// input and output on /dev/null, its standard error the run's own. The
// interrupt and quit keys reach the grid program, not this run, while it
// waits (the child gets their default actions back). True when it exited
// with status 0.
bool run_grid_program(const std::string& program, const std::string& job)
{
    std::vector<std::string> args{program, job, "-chelp", "-end"};
    // argv points into the strings of args, so args must stay unchanged and alive until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    // An ignored signal stays ignored across exec, so without this reset the child would inherit
    // SIG_IGN and the keys would stop neither process.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // Output printed so far is flushed before the run blocks in waitpid.
    io::flush_unit(igetival("iout"));
    // posix_spawn returns its error number and makes no PATH search, so program must be a usable
    // path. On a nonzero return there is no child, and the wait below is skipped.
    const int started = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    bool exited_cleanly = false;
    if (started == 0) {
        pid_t waited = 0;
        // A signal handled by this process can interrupt the wait; only EINTR repeats it, any
        // other error leaves exited_cleanly false.
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        exited_cleanly = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return exited_cleanly;
}

// The charge of a charge line: its last blank-separated field, wherever a
// long atom name has pushed it.
std::optional<double> last_field(const std::string& line)
{
    std::istringstream words(line);
    std::string field, last;
    while (words >> field)
        last = field;
    if (last.empty())
        return std::nullopt;
    return io::parse_real(last);
}

} // namespace

void runchelp(std::string_view job, std::span<const std::string> names, int iout, int icon)
{
    io::writef(iout, "(/' ---- CHELP charges ----'/)");
    io::writef(icon, "(/' ---- CHELP charges ----'/)");

    std::string root;
    getchval("zam_root", root);
    root = trimmed(root);
    // The copy under UTILS wins when both places hold the program.
    std::string program = root + "/UTILS/zamgrid";
    if (!regular_file(program))
        program = root + "/zamgrid";
    if (!regular_file(program)) {
        free_format(iout, "***WARNING: zamgrid executable not found in");
        free_format(iout, "       " + root + "/UTILS");
        free_format(iout, "       " + root);
        io::write_line(iout, "");
        free_format(iout, "        CHELP calculation aborted.");
        io::write_line(iout, "");
        return;
    }

    // A result of an earlier run must not pass for this one's.
    const std::string name = trimmed(job);
    const std::string file = name + ".chelp";
    std::error_code error;
    // remove sets no error when the file is simply absent. An error therefore means that an old
    // result may still be there, and the program is not started.
    std::filesystem::remove(file, error);
    if (error || !run_grid_program(program, name)) {
        result_missing(iout, file);
        return;
    }

    std::ifstream in(file);
    std::string line;
    // Reads the next record into the shared line, cut to 256 characters; false at the end of the
    // file or when it could not be opened.
    const auto next = [&]() -> bool {
        if (!std::getline(in, line))
            return false;
        if (line.size() > 256)
            line.resize(256);
        return true;
    };
    bool header = false;
    // The header is the first line whose first four characters after leading blanks spell "atom"
    // in any case, so "  Atom  Charge" matches. Everything before it is skipped.
    while (!header && next()) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.size() - first < 4)
            continue;
        std::string word = line.substr(first, 4);
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        header = word == "atom";
    }
    // The extra next() consumes the line directly below the header, so that the loop starts on the
    // first charge.
    if (!header || !next()) {
        result_missing(iout, file);
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Charges are matched to names by position alone, so the file must list the atoms in the
        // order of names. If a line is missing or has no readable charge, the records already
        // printed stay and the warning follows them.
        const std::optional<double> charge = next() ? last_field(line) : std::nullopt;
        if (!charge) {
            result_missing(iout, file);
            return;
        }
        const std::string record =
            io::fstr("(1X,I5,1X,A8,2X,F12.6)", static_cast<long long>(i + 1), names[i], *charge);
        io::write_line(iout, record);
        io::write_line(icon, record);
    }
    // Four lines are read after the last charge; the first three are discarded and the fourth
    // remains in line as the dipole record.
    for (int skip = 0; skip < 4; ++skip)
        if (!next()) {
            result_missing(iout, file);
            return;
        }
    const std::string dipole = trimmed(line);
    io::write_line(iout, "");
    io::write_line(iout, dipole);
    io::write_line(icon, "");
    io::write_line(icon, dipole);
}

} // namespace zam
