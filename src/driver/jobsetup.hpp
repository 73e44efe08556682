// Job set-up: where the run keeps its files (installation root, basis-set
// library, scratch directory and scratch-file stem), the clean copies of the
// input deck, the unit numbers every module uses, the report files, the
// banner, the record files and the timing file.
//
// Path-like values are published as named texts (zam_root, BASDIR, scrdir,
// scrf) and unit numbers as named integers (iout, ipun, icond, icon, iarc,
// inp); apart from this file no routine of the program reads the
// environment.
#pragma once

#include <string>
#include <string_view>

namespace zam {

// Unit numbers fixed by the set-up (module-wide), also published as named
// integers of the same names.
struct JobUnits {
    int inp = 30;   // the comment-free deck the card loop reads
    int iout = 6;   // <job>.out
    int ipun = 7;   // punch unit, not opened here
    int iarc = 9;   // archive unit, not opened here
    int icond = 8;  // <job>.log
};
JobUnits& job_units();

// Other fixed units of the set-up.
inline constexpr int deck_copy_unit = 31; // the full cleaned deck
inline constexpr int probe_unit = 93;     // scratch-directory probe
inline constexpr int timing_unit = 91;    // <job>.tim or /dev/null
inline constexpr int first_record_unit = 11;
inline constexpr int last_opened_record_unit = 16;

// The whole set-up for the input file (the job lock first); `named` says that the command line
// named it, so that a missing file is an error rather than a reason to read
// standard input. Needs the named text `jobname`.
void setupjob(std::string_view input, bool named);

// SIGTERM, SIGINT and SIGHUP end the run at once: the scratch files named
// for removal, the modules' scratch under the stem (unless the deck keeps
// it), a private stem's record files and both locks are removed, a line on
// standard error names the signal, and the process ends with 128 + its
// number. Job files being replaced stay as they were (their new copies are
// among the files removed). A signal ignored at start stays ignored.
void catch_stop_signals();
// `file keep` or `file save=`: a stop signal leaves the modules' scratch.
void keep_scratch_on_stop();

// One run per job: takes the lock <job>.lock beside the job files for the
// life of the process (removed at its end). While a live process holds it,
// the run ends at once with a fatal error naming the job and that process;
// a lock file left by a run that died is taken over, and so are the new job
// files it had not yet put in place (removed). Repeated calls for the
// same job keep the lock; a directory that takes no file is left unlocked.
void lock_job(std::string_view job);

// Steps of the set-up that other cards repeat.
void set_zam_root();
// Basis-set library: ZAM_BASDIR, else BASDIR under the installation root;
// published as BASDIR, ending in "/".
void set_basdir();
// Scratch directory: ZAM_SCRDIR, else /scr/$USER, else $TMPDIR or /tmp;
// published as `scrdir`, ending in "/", after private_scratch.
void getscrdir();
// A directory other users may write to (the temporary directory, a group's
// scratch space) would let them plant files and links under the names a run
// opens, or read its records. For such a directory the run works in one of
// its own below it, zam-<uid>: created owner-only, never reached through a
// symbolic link, used only when it belongs to this user (else fatal). Any
// other directory is returned as it is.
std::string private_scratch(const std::string& scrdir);
// Scratch-file stem for a scratch directory (ending in "/") and a job name:
// the directory, "zam_scr_" and the job name after its last "/". While
// another live run holds that stem, this run gets the stem with "_" and its
// process id added instead, so that the two never share record files; such
// a private stem's record files are removed when the process ends. Publishes
// nothing; the caller publishes `scrf`.
std::string scratch_stem(std::string_view scrdir, std::string_view jobname);
// Whether the file <stem><suffix> of the scratch directory is scratch of the
// modules that the end of the run (or a stop signal) removes under its stem:
// the record files of tapes 7 to 9, the probe, DIIS and semi-empirical DIIS
// vectors, stored integrals, the projection file of the guess, the FTC
// sharp grid and the per-atom DFT grid, potential and density files (three
// digits or more), the COSMO files (the segment integrals, and the surface
// data and derivatives of the last COSMO SCF, which only the cards after it
// in the same run read), and the new copy of one of the stem's checksum
// files (.sum, .htr.sum, .hesssum, then ".new<pid>") whose writer is no
// longer alive. Record files 1 to 6 (.11 to .16) are not among them: a later
// run's `rest` reads them back. A name of a longer stem that begins with
// this one ("zam_scr_wat", "zam_scr_w_<pid>" beside "zam_scr_w") is never
// this stem's. Safe in a signal handler.
bool is_module_scratch(std::string_view suffix);
// Creates and deletes <scrf>.z4S; false when the scratch directory does not
// take a file.
bool probe_scratch();
// Record files 1 to 6 on units 11 to 16 as <scrf>.11 to <scrf>.16, each
// closed with deletion first when it was open.
void open_record_files();
// Stops the run when the scratch directory does not take a file.
void CheckScratch();
// First non-blank of COMPUTERNAME, HOSTNAME, HOST; else the kernel's host
// name; "unknown" only when that is empty too.
std::string gethost();
void opentim();
// Puts ZAM_ROOT=<zam_root> into the environment; a warning when that fails.
void set_zam_env();
// The host name as printed by the hostname command (at most 80 characters;
// blank when the command cannot be run).
std::string hostbyshell();

} // namespace zam
