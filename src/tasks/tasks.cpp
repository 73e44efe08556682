// Task-layer members (see tasks.hpp). Owns taskdims.
#include "tasks/tasks.hpp"

#include "core/errors.hpp"

#include <string>

namespace zam {

namespace {

// Shell s occupies words (s-1)*12 to s*12-1 of the flat table, counted from 0.
constexpr std::int64_t shell_record_length = 12;
constexpr std::int64_t last_function_word = 10;  // 1-based word of the record
constexpr std::int64_t first_function_word = 11; // holds first - 1

} // namespace

TaskDims& taskdims()
{
    // Built on the first call and shared by every caller through the reference; both counts are 0
    // until something is stored.
    static TaskDims dims;
    return dims;
}

void worker_not_available(std::string_view member, std::string_view worker)
{
    // The declaration is [[noreturn]], so control must not come back from fatalerr.
    fatalerr(1, member, std::string(worker) + " not available in this build", 0, 0);
}

void para_inton(std::int32_t kind, std::int64_t na, std::span<double> result, const InxTable& inx, std::int32_t d1,
                std::int32_t d2, const BasdatTable& basdat, const NucTable& nuc, std::int64_t ncs)
{
    inton(kind, na, result, inx, d1, d2, basdat, nuc, ncs);
}

void para_memory(std::int64_t /*lcore_total*/, std::int64_t /*incore*/, std::int64_t /*indisk*/) {}
void para_job(std::int32_t /*job_code*/) {}
void para_code(std::int32_t /*code*/) {}
void para_cphfcode(std::int32_t /*code*/) {}
void para_intset() {}
void para_intsync() {}
void para_hessatm(std::int32_t /*first*/, std::int32_t /*second*/, std::int32_t /*third*/) {}
void para_cosmoarg(std::int32_t /*value*/) {}
void para_surfrep() {}

void para_fmap(std::span<const std::int32_t> shells, std::int64_t ncf, std::int64_t ncs, std::span<std::int32_t> map)
{
    // Negative counts are refused first, since the size_t casts below would turn them into huge
    // indices.
    if (ncs < 0 || ncf < 0 || ncs * shell_record_length > static_cast<std::int64_t>(shells.size()) ||
        ncf > static_cast<std::int64_t>(map.size()))
        fatalerr(1, "para_fmap", "shell table or map shorter than their counts", ncs, ncf);
    // Stored before the shells are checked, so the counts are already replaced if a bad range is
    // found below.
    taskdims() = TaskDims{ncs, ncf};
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int64_t record = (shell - 1) * shell_record_length;
        // With 4 in word 11 and 7 in word 10, functions 5 to 7 belong to the shell and map[4] to
        // map[6] receive its number.
        const std::int64_t first = shells[static_cast<std::size_t>(record + first_function_word - 1)] + 1;
        const std::int64_t last = shells[static_cast<std::size_t>(record + last_function_word - 1)];
        if (first < 1 || last > ncf)
            fatalerr(1, "para_fmap", "shell functions outside the basis", first, last);
        // An empty range (last < first) writes nothing; functions that no shell covers keep the
        // caller's old map value.
        for (std::int64_t function = first; function <= last; ++function)
            map[static_cast<std::size_t>(function - 1)] = static_cast<std::int32_t>(shell);
    }
}

} // namespace zam
