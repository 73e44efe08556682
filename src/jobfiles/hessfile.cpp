// The Hessian file writer (see hessfile.hpp).
#include "jobfiles/hessfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/thisrun.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int hess_unit = 40;
constexpr std::string_view label = "File IO routine <WrHESS>";

constexpr std::array<std::string_view, 5> headers{"$hessian", "$hessian approximate", "$hessint", "$hessprim",
                                                   "$hessian forcefield"};

// Three list-directed values make a line of 75 characters: readers that take
// lines of 80 characters see every value whole.
constexpr std::int64_t values_per_line = 3;

// The I5 field of the dimension line.
constexpr std::int64_t max_dimension = 99999;

// What the identity of <job>.hess says it holds, by type.
constexpr std::array<std::string_view, 5> holds{"computed Hessian", "approximate Hessian", "internal Hessian",
                                                "primitive Hessian", "force-field Hessian"};

// Checked before the file is opened, so that a refused call does not leave
// an emptied Hessian file behind.
void check_hessian(int type, std::int64_t n, std::span<const double> h)
{
    if (type < 0 || type >= std::int64_t(headers.size()))
        fatalerr(42, "OPTIMIZE module", "Unknown Hessian Type in routine <WrHESS>", 0, 0);
    if (n < 0 || n > max_dimension)
        fatalerr(1, label, "Hessian dimension out of range", n, 0);
    if (std::size_t(n) * std::size_t(n) > h.size())
        fatalerr(1, label, "Hessian dimension does not fit the matrix", n, std::int64_t(h.size()));
}

// The lines of the file on an open unit.
void write_hessian(int unit, int type, std::int64_t n, std::span<const double> h)
{
    try {
        io::write_line(unit, headers[std::size_t(type)]);
        io::writef(unit, "('Dimension  ',I5)", n);
        std::vector<io::FmtValue> values;
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t first = 0; first <= i; first += values_per_line) {
                values.clear();
                for (std::int64_t j = first; j <= std::min(i, first + values_per_line - 1); ++j)
                    values.emplace_back(h[std::size_t(j * n + i)]);
                io::write_line(unit, io::list_directed(values));
            }
        }
        io::write_line(unit, "$end");
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
}

// <job>.hess and its identity, as a pair (type, n and h checked).
void write_job_hessian(int type, std::int64_t n, std::span<const double> h, const std::string& holds_text,
                       std::string made_by = {})
{
    JobFileWriter file(label, jobfile(".hess"), io::Form::Formatted);
    write_hessian(file.unit(), type, n, h);
    file.commit(job_identity(label, holds_text, std::move(made_by)));
}

} // namespace

void WrHESS(std::string_view path, int type, std::int64_t n, std::span<const double> h)
{
    check_hessian(type, n, h);
    try {
        io::open_unit(hess_unit, std::string(path), io::Status::Renew);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
    write_hessian(hess_unit, type, n, h);
    try {
        io::close_unit(hess_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
}

void WrJobHESS(int type, std::int64_t n, std::span<const double> h)
{
    // Checked first: holds is indexed by it.
    check_hessian(type, n, h);
    write_job_hessian(type, n, h, std::string(holds[std::size_t(type)]));
    this_run().hessian_written = true;
}

JobHessFrame job_hess_frame(std::int64_t natoms)
{
    JobHessFrame frame;
    const std::string path = jobfile(".hess");
    if (!io::file_exists(path))
        return frame;
    const ReuseRecord file = file_record(path);
    // An identity that names other bytes says nothing of these.
    if (!file.id)
        return frame;
    ReuseVerdict verdict =
        reuse_verdict(ReuseKind::hessian_frame, file, ReuseRecord{.id = job_identity(label, file.id->holds)});
    frame.kind = JobHessFrame::Kind::other;
    if (verdict.action != ReuseAction::turn || natoms < 0 || verdict.from.size() < std::size_t(3 * natoms))
        return frame;
    frame.kind = JobHessFrame::Kind::named;
    verdict.from.resize(std::size_t(3 * natoms));
    frame.xyz = std::move(verdict.from);
    return frame;
}

void RewriteJobHESS(std::int64_t n, std::span<const double> h)
{
    const std::string path = jobfile(".hess");
    // Read before the matrix changes: the identity names the file as it is.
    const std::optional<JobFileIdentity> kept = read_identity(path);
    int type = 0;
    if (io::try_open_unit(hess_unit, path, io::Status::Old)) {
        std::string header;
        try {
            if (io::read_line(hess_unit, header)) {
                header.erase(header.find_last_not_of(' ') + 1);
                for (std::size_t k = 0; k < headers.size(); ++k)
                    if (header == headers[k])
                        type = static_cast<int>(k);
            }
        } catch (const io::IoError&) {
            type = 0;
        }
        io::close_unit(hess_unit);
    }
    check_hessian(type, n, h);
    // A Hessian no identity vouched for now lies in the frame of the new
    // <job>.coord: its identity says so, or the next geometry card would
    // turn it again from the frame of whatever <job>.coord it finds then.
    // What made it stays unknown.
    if (kept)
        write_job_hessian(type, n, h, kept->holds, kept->made_by);
    else
        write_job_hessian(type, n, h, std::string(holds[std::size_t(type)]), std::string(unrecorded_origin));
}

std::string job_hess_mismatch(bool& from_earlier_run)
{
    // A file taken as given (or missing) is the reader's, not a mismatch.
    const ReuseVerdict verdict = job_hess_verdict(ReuseKind::hessian, from_earlier_run);
    return verdict.action == ReuseAction::take ? std::string() : verdict.reason;
}

ReuseVerdict job_hess_verdict(ReuseKind kind, bool& from_earlier_run)
{
    from_earlier_run = !this_run().hessian_written;
    ReuseRecord file = file_record(jobfile(".hess"));
    file.this_run = !from_earlier_run;
    // This run's record is made only for a file with an identity to
    // compare it with: reading the basis can fail.
    ReuseRecord run;
    if (file.id)
        run.id = job_identity(label, file.id->holds);
    return reuse_verdict(kind, file, run);
}

std::string job_hess_holds()
{
    const std::optional<JobFileIdentity> kept = read_identity(jobfile(".hess"));
    return kept ? kept->holds : std::string();
}

} // namespace zam
