// The card loop (see driver.hpp). Owns the state of the card loop.
#include "driver/driver.hpp"

#include "core/clocks.hpp"
#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/blasthreads.hpp"
#include "core/machine_memory.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/cmdline.hpp"
#include "driver/jobsetup.hpp"
#include "driver/loopcards.hpp"
#include "integrals/setup/storage.hpp"
#include "tasks/tasks.hpp"
#include "jobfiles/summary.hpp"
#include "scf/scf_status.hpp"

#include <algorithm>
#include <limits>

namespace zam {

namespace {

constexpr std::size_t card_columns = 80;
constexpr std::size_t card_word_length = 4;
// Steps this short (in elapsed minutes) print no step line.
constexpr double step_report_minutes = 0.03;
const std::string rule72(72, '=');

// Named integers are 4-byte values: a count that does not fit must stop the
// run instead of being published wrong.
void publish_count(std::string_view name, std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        fatalerr(1, "DRIVER", "value too large for a named integer: " + std::string(name), value, 0);
    setival(name, static_cast<std::int32_t>(value));
}

// Allocation of the work array at the first card that needs it.
void allocate_work_array(std::string_view word)
{
    CardLoop& loop = card_loop();
    loop.allocation_card = word.substr(0, word.find_last_not_of(' ') + 1);
    // The BLAS library's buffer is mapped before the work array: a library
    // that later finds no room for it retries for ever, where an array the
    // system refuses stops the run with a length that fits.
    if (const std::string note = lowered_blas_threads_note(); !note.empty())
        warnterm(" ", "WARNING: " + note, 0, 0);
    if (!map_blas_buffer())
        fatalerr_remedy(1, "allocmem", "Unable to allocate memory for the BLAS library's buffer", blas_buffer_bytes, 0,
                        library_room_remedy());
    // A default the system does not grant (strict overcommit, a limit the
    // estimate missed) is halved until it does; a length a memory card gave
    // is taken as written or refused.
    if (loop.lcore_default)
        while (loop.lcore / 2 >= smallest_default_words && allocwork(loop.lcore) < 0)
            loop.lcore /= 2;
    para_memory(loop.lcore + loop.incore, loop.incore, loop.indisk);
    loop.ioffset = allocmem(loop.lcore);
    publish_count("lcore", loop.lcore);
    publish_count("incore", loop.incore);
    publish_count("indisk", loop.indisk);
    publish_count(store_chosen_key, loop.store_chosen ? 1 : 0);
    // What the SCF may keep resident by its own choice is sized from the
    // memory free now, not from the installed memory.
    publish_count(available_megabytes_key,
                  std::min<std::int64_t>(available_memory_bytes().value_or(0) / (1024 * 1024),
                                         std::numeric_limits<std::int32_t>::max()));
    publish_count("ioffset", loop.ioffset);
    if (loop.incore != 0)
        publish_count("incorex", getmem(loop.incore));
    loop.allocated = true;
}

} // namespace

// Short steps print nothing and are not carried into the next one.
void step_timing(bool advance)
{
    CardLoop& loop = card_loop();
    const double cpu = loop.cpu_seconds();
    const double elapsed = loop.elapsed_seconds();
    const double cpu_minutes = (cpu - loop.previous_cpu) / 60.0;
    const double elapsed_minutes = (elapsed - loop.previous_elapsed) / 60.0;
    if (advance) {
        loop.previous_cpu = cpu;
        loop.previous_elapsed = elapsed;
    }
    if (!(elapsed_minutes > step_report_minutes))
        return;
    const int iout = job_units().iout;
    io::write_line(iout, "");
    io::write_line(iout, rule72);
    io::writef(iout, "('Program step = ',A4,' Master CPU time = ',F9.2,' Elapsed time = ',F9.2)", loop.card_name,
               cpu_minutes, elapsed_minutes);
    loopstat(iout, cpu_minutes, elapsed_minutes);
    io::write_line(iout, rule72);
    io::write_line(iout, "");
    flushunit(iout);
}

namespace {

void end_of_job()
{
    note_unconverged_scf();
    CardLoop& loop = card_loop();
    if (loop.opt_cycle == 0) {
        wrsummary(-2);
        wrsummary(scf_status().scfnconv == 1 ? -1 : 0);
    }
    step_timing(false);
    // The record files are whole only now.
    tapesdone();

    const double total_elapsed = (loop.elapsed_seconds() - loop.loop_start) / 60.0;
    const double total_cpu = loop.cpu_seconds() / 60.0;
    loop.end_date = datestr();
    loop.end_date2 = datestr2();
    const MemStat stat = memstat();

    const JobUnits& units = job_units();
    io::write_line(units.iout, rule72);
    io::write_line(units.icond, rule72);
    io::write_line(units.iout, "Memory status:");
    io::writef(units.iout, "('request number=',I4,' memory marks=',I3)", stat.requests, stat.marks);
    // A memory card's number counts in millions or in words by its size:
    // the line says which it was taken as.
    const std::string reading = loop.memory_reading.empty() ? std::string() : " (" + loop.memory_reading + ")";
    io::writef(units.iout, "('high water=',A,' total available memory=',A,A)", io::edit_count(stat.high_water, 9),
               io::edit_count(stat.length, 9), reading);
    for (const int unit : {units.iout, units.icond})
        io::writef(unit, "('Total master CPU time = ',F9.2,' Elapsed = ',F9.2,' min')", total_cpu, total_elapsed);
    for (const int unit : {units.iout, units.icond})
        io::write_line(unit, "Termination on " + loop.end_date2.substr(0, 24));
    for (const int unit : {units.iout, units.icond}) {
        io::write_line(unit, rule72);
        io::write_line(unit, "");
    }
}

bool needs_no_work_array(Card card)
{
    return card == Card::file || card == Card::mem_equals || card == Card::percent_mem;
}

bool needs_scratch(Card card)
{
    return static_cast<int>(card) > static_cast<int>(Card::calc) && !needs_no_work_array(card);
}

} // namespace

int card_index(std::string_view word)
{
    const auto found = std::find(card_words.begin(), card_words.end(), word);
    return found == card_words.end() ? 0 : static_cast<int>(found - card_words.begin()) + 1;
}

bool reads_basis_or_molecule(std::string_view word)
{
    return word == "basi" || word.starts_with("geom") || word == "nucl" || word == "semi";
}

std::string card_word(std::string_view line)
{
    const std::string_view columns = line.substr(0, card_columns);
    const std::size_t first = columns.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    std::string word(columns.substr(first, card_word_length));
    word.resize(card_word_length, ' ');
    lowcase(word, static_cast<std::int64_t>(word.size()));
    return word;
}

CardLoop& card_loop()
{
    static CardLoop loop;
    return loop;
}

void loopstat(int /*unit*/, double /*cpu_minutes*/, double /*elapsed_minutes*/)
{
    // Only a run with slave processes has statistics to print; nslv is 0.
}

ModuleArea module_area()
{
    ModuleArea area;
    area.ifree = getmem(0);
    retmem(1);
    area.length = card_loop().lcore - area.ifree;
    area.work = work_span(area.ifree, area.length);
    return area;
}

std::optional<std::string> read_card_line(int unit, bool may_be_cut)
{
    std::optional<std::string> line = next_deck_line(unit, "DRIVER", may_be_cut ? 0 : card_columns);
    if (line && line->size() > card_columns)
        line->resize(card_columns);
    return line;
}

void para_driver(std::span<const std::string_view> args)
{
    DRIVER(args);
}

void DRIVER(std::span<const std::string_view> args)
{
    CardLoop& loop = card_loop();
    loop = CardLoop{};
    loop.lcore = default_work_words();
    loop.lcore_default = true;
    if (error_state().output_unit == 0)
        error_state().before_report = true;

    const CmdLine command = cmdline(args);
    setchval("progname", command.progname);
    const JobNames names = job_names(command.input);
    setchval("jobname", names.job);
    setjobnam(names.job);
    setchval("hostname", gethost());
    setupjob(names.input, command.named);
    tapeinit();
    loop.start_date = datestr();
    loop.start_date2 = datestr2();
    loop.loop_start = loop.elapsed_seconds();
    loop.card_name = "INIT";
    loop.guess_done = false;
    loop.geometry_card = false;
    setival("isumscf", 0);
    // A value a card looks for in vain usually means the deck lacks the card
    // that leaves it: the report says which.
    error_state().missing_value_remedy = [] {
        const int index = card_index(card_loop().card_name);
        return index == 0 ? std::string() : deck_lacks(static_cast<Card>(index));
    };

    error_state().memory_reading = [] { return card_loop().memory_reading; };

    const int inp = job_units().inp;
    check_deck_loops(inp);
    while (const std::optional<std::string> line = next_deck_line(inp, "DRIVER")) {
        const std::string word = card_word(*line);
        if (word.empty())
            continue;
        const int index = card_index(word);
        if (index == 0) {
            warnterm(" ", "WARNING: unidentified input card: " + word, 0, 0);
            continue;
        }
        const auto card = static_cast<Card>(index);
        io::backspace_unit(inp);
        if (!loop.allocated && !needs_no_work_array(card)) {
            // The same card line is read again, now with the work array.
            allocate_work_array(word);
            continue;
        }
        step_timing(true);
        loop.card_name = word;
        if (needs_scratch(card))
            CheckScratch();
        if (run_card(card) == CardEnd::end_job)
            break;
    }
    end_of_job();
    error_state().missing_value_remedy = nullptr;
    error_state().memory_reading = nullptr;
}

void shiftgeo(std::span<double> atoms, std::span<double> primitives, std::span<const std::int32_t> shells,
              std::span<const double, 3> shift, std::int64_t natoms, std::int64_t ncs)
{
    constexpr std::int64_t atom_row = 5;
    constexpr std::int64_t primitive_row = 13;
    constexpr std::int64_t shell_record = 12;
    const auto size = [](auto span) { return static_cast<std::int64_t>(span.size()); };
    if (natoms < 0 || ncs < 0 || natoms * atom_row > size(atoms) || ncs * shell_record > size(shells))
        fatalerr(1, "shiftgeo", "tables shorter than their counts", natoms, ncs);
    for (std::int64_t atom = 0; atom < natoms; ++atom)
        for (std::int64_t k = 0; k < 3; ++k)
            atoms[static_cast<std::size_t>(atom * atom_row + 1 + k)] += shift[static_cast<std::size_t>(k)];
    for (std::int64_t shell = 0; shell < ncs; ++shell) {
        const std::int64_t first = shells[static_cast<std::size_t>(shell * shell_record)] + 1;
        const std::int64_t last = shells[static_cast<std::size_t>(shell * shell_record + 4)];
        if (first < 1 || last * primitive_row > size(primitives))
            fatalerr(1, "shiftgeo", "primitive range outside the primitive table", first, last);
        for (std::int64_t primitive = first; primitive <= last; ++primitive)
            for (std::int64_t k = 0; k < 3; ++k)
                primitives[static_cast<std::size_t>((primitive - 1) * primitive_row + 10 + k)] +=
                    shift[static_cast<std::size_t>(k)];
    }
}

void crossvec(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

} // namespace zam
