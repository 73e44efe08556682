// The file and clea cards (see filecards.hpp). Holds no state: the job name,
// scratch directory and library directory live in the named texts.
#include "driver/filecards.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/driver.hpp"
#include "driver/jobsetup.hpp"
#include "driver/linecopy.hpp"
#include "driver/param_text.hpp"
#include "driver/restchk.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace zam {

namespace {

enum FileOption : std::size_t { file_save, file_chk, file_scr, file_keep, file_basd, file_noptions };
constexpr std::array<std::string_view, file_noptions> file_words{"save", "chk ", "scr ", "keep", "basd"};
constexpr std::array<int, file_noptions> file_types{21, 21, 21, 0, 21};

// The log is copied through this unit when it moves.
constexpr int log_copy_unit = 40;
// "clean all": the Hessian goes too. Columns 7 to 9 of the card line.
constexpr std::size_t clean_columns = 9;
constexpr std::size_t all_column = 7;


using driver_text::param_text;

std::string with_slash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// A text option's value; a blank one would name the job or a directory
// after nothing.
std::string option_text(const std::array<std::string, file_noptions>& values, FileOption option)
{
    std::string value = trimmed(values[option]);
    if (value.empty())
        fatalerr(1, "readfnam", "missing value of the option " + trimmed(file_words[option]), 0, 0);
    return value;
}

void message(std::string_view text, std::string_view value)
{
    const std::array<io::FmtValue, 2> items{io::FmtValue(text), io::FmtValue(value)};
    io::write_line(igetival("iout"), io::list_directed(items));
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

void delete_job_file(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    // A file left behind would carry the old optimisation into the next one.
    fatalerr(1, "clearopt", "Unable to delete " + path + ": " + std::strerror(errno), 0, 0);
}

} // namespace

void readfnam(int unit)
{
    std::array<std::int64_t, 3 * file_noptions> ival{};
    std::array<double, 3 * file_noptions> rval{};
    std::array<std::string, file_noptions> cval{};
    std::array<int, file_noptions> found{};
    readopt(unit, file_noptions, file_words, file_types, ival, rval, cval, found);

    // Nothing of the card is done when a part of it cannot be.
    const std::string chk = found[file_chk] == 1 ? option_text(cval, file_chk) : std::string{};
    const std::string save = found[file_save] == 1 ? option_text(cval, file_save) : std::string{};
    if (found[file_save] == 1 && save.back() == '/')
        fatalerr(1, "readfnam", "Empty basename: " + save, 0, 0);
    const std::string scr = found[file_scr] == 1 ? option_text(cval, file_scr) : std::string{};
    const std::string basd = found[file_basd] == 1 ? option_text(cval, file_basd) : std::string{};

    if (found[file_save] == 1) {
        // The job files go by the new name from here on: so does the lock
        // that keeps a second run of that job away from them.
        lock_job(save);
        setchval("savf", save);
        keep_scratch_on_stop();
        setchval("jobname", save);
        setjobnam(save);
        message("Temporary files redefined by user and saved under ", save);
    }
    // After the save option: the check files go to the new job name.
    if (found[file_chk] == 1)
        restchk(chk);
    if (found[file_scr] == 1) {
        const std::string directory = with_slash(private_scratch(scr));
        setchval("scrdir", directory);
        message("Scratch directory redefined by user as: ", directory);
        setchval("scrf", scratch_stem(directory, param_text("jobname")));
    }
    if (!probe_scratch())
        fatalerr(1, "readfnam",
                 "The scratch directory assumed or explicitly specified:" + param_text("scrdir") + " does not exist",
                 0, 0);
    open_record_files();
    if (found[file_keep] == 1) {
        setival("keep", 1);
        keep_scratch_on_stop();
    }
    if (found[file_basd] == 1)
        setchval("BASDIR", with_slash(basd));
}

void savelog()
{
    int saved = 0;
    tstchval("savf", saved);
    const int log = job_units().icond;
    if (saved == 0 || !io::is_open(log))
        return;
    const std::string old_path = io::unit_path(log);
    const std::string new_path = param_text("savf") + ".log";
    if (same_file(old_path, new_path))
        return; // the log already has that name

    io::open_unit(log_copy_unit, param_text("scrdir"), io::Status::Scratch);
    io::rewind_unit(log);
    copyunit(log, log_copy_unit);

    // The new log is complete before the old one goes.
    const int new_unit = io::free_unit(log_copy_unit + 1);
    if (!io::try_open_unit(new_unit, new_path, io::Status::Replace)) {
        io::close_unit(log_copy_unit);
        fatalerr(1, "savelog", "Unable to open the log file " + new_path, 0, 0);
    }
    io::rewind_unit(log_copy_unit);
    copyunit(log_copy_unit, new_unit);
    io::close_unit(new_unit);
    io::close_unit(log_copy_unit);

    io::close_unit(log, true);
    io::open_unit(log, new_path, io::Status::Unknown);
    // The log goes on behind what it holds.
    std::string line;
    while (io::read_line(log, line)) {
    }
}

void clearopt(int unit, std::int64_t& opt_cycle)
{
    delete_job_file(jobfile(".opt"));
    delete_job_file(jobfile(".optchk"));
    std::string head = read_card_line(unit).value_or(std::string{}).substr(0, clean_columns);
    head.resize(clean_columns, ' ');
    lowcase(head, static_cast<std::int64_t>(clean_columns));
    if (head.substr(all_column - 1, 3) == "all")
        delete_job_file(jobfile(".hess"));
    opt_cycle = 0;
}

} // namespace zam
