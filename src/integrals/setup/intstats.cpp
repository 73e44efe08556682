// Integral statistics (see intstats.hpp). Writes the statistics fields of
// intblk() and the time accumulators of inttask().
#include "integrals/setup/intstats.hpp"

#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/intutil.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <string>

namespace zam {

namespace {

// Resets and prints the screening statistics and times of the two-electron integrals. zerointstat
// clears the counters in intblk and one start time in inttask before a step; prtintstat later
// reads the same shared data. Depending on the task word it prints either the time totals or the
// quartet counts with their percentages.
double percent(std::int64_t part, std::int64_t whole)
{
    // With no quartet counted at all the share is shown as 0.
    return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
}

} // namespace

void zerointstat(std::string_view task)
{
    inttime(0.0);
    IntStats& stats = intblk().stats;
    const std::string word(task.substr(0, 4));
    // Only one of the two accumulators is cleared, so the time collected for the other sort of
    // task carries on.
    if (word == "fock")
        inttask().t_start_fock = 0.0;
    else
        inttask().t_start_gen = 0.0;
    // Assigning a fresh object returns all counters to their initial values, including fields
    // added later.
    stats = IntStats{};
}

void prtintstat(double thr, double, double extra, std::string_view task)
{
    const int unit = igetival("istat");
    const std::string rule(54, '=');
    std::string word(task.substr(0, 4));
    // An empty task word becomes four blanks and so selects the time summary too.
    word.resize(4, ' ');
    if (word == "    ") {
        const double total = inttask().t_setup + inttask().t_start_gen;
        io::write_line(unit, rule);
        io::writef(unit, "(A,F10.2,A)", " Total time for two-electron integrals  = ", total, " sec");
        io::writef(unit, "(A,F10.2,A)", " Total time for two-el.ineg. + fockmat  = ", total + extra, " sec");
        io::write_line(unit, "");
        return;
    }
    const IntStats& s = intblk().stats;
    // Without counted quartets on both levels nothing is printed, not even the rule.
    if (s.cont_total <= 0 || s.prim_total <= 0)
        return;
    io::write_line(unit, rule);
    io::writef(unit, "(A,ES15.4)", "screening of shell quartets with threshold=", thr);
    io::writef(unit, "(A,I10,A,I10,A,F5.1,A)", "  contracted level :  total=", s.cont_total, " retained=",
               s.cont_kept, " ", percent(s.cont_kept, s.cont_total), "%");
    io::writef(unit, "(A,I10,A,I10,A,F5.1,A)", "  primitive  level :  total=", s.prim_total, " retained=",
               s.prim_kept, " ", percent(s.prim_kept, s.prim_total), "%");
    // The whole is the sum of both counts: 90 stable and 30 unstable give 25.0%.
    io::writef(unit, "(A,I10,A,I10,A,F5.1,A)", "        numerically stable =", s.nstable, " unstable=",
               s.nunstable, " ", percent(s.nunstable, s.nstable + s.nunstable), "%");
}

} // namespace zam
