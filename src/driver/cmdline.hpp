// The command line of zam: the program name, the input deck, the run
// switches -err and -tim, and the version and help requests.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::string_view default_input = "zamjob.inp";

struct CmdLine {
    std::string progname; // argument 0 as received, cut to 256 characters
    std::string input;    // input file name as typed, cut to 256 characters
    bool named = false;   // the input was named on the command line
};

// Scans the arguments (args[0] is the program name). Sets the named integers
// `stderr` (-err) and `tim` (-tim). Answers -v and -h on standard error and,
// when either was given, ends the process with status 0 after the whole line
// has been scanned, before any file is opened.
CmdLine cmdline(std::span<const std::string_view> args);

// The version line, from the named texts version, revision and archit.
void verprint(int unit);

// The usage text, between two empty lines.
inline constexpr std::string_view usage_text[] = {
    " USAGE: zam [-v] [-h] [-err] [-tim] [-i] job[.inp]",
    "   job[.inp]   the input deck; the report goes to job.out, the log to job.log",
    "   -i deck     names the input deck (the same as the bare name)",
    "   -err        sends standard error to job.err",
    "   -tim        keeps the timing printout in job.tim",
    "   -v          prints the version and stops",
    "   -h          prints this text and stops",
    " Without a deck name zam reads zamjob.inp, or standard input when that file",
    " does not exist, and writes the report on standard output.",
};
void usage(int unit);
// Hook for a closing message of a dry run; this build has none.
void dryrunmsg(int unit, std::string_view title);

// Input file and job name from the input file name as the command line gave
// it: leading blanks go, the job name is the name without its extension (the
// directory part stays), and a name without an extension gets ".inp".
struct JobNames {
    std::string input;
    std::string job;
};
JobNames job_names(std::string_view input);

} // namespace zam
