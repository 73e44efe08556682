// Hessian scratch files (see hessfiles.hpp).
#include "hessian/hessfiles.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace zam {

namespace {

constexpr int key_unit = 78;
constexpr std::string_view key_ext = ".hesskey";
// The checksums of a kept set, written when it is closed.
constexpr std::string_view sums_ext = ".hesssum";
constexpr std::string_view hess_label = "Analytical Hessian module";

struct ScratchFile {
    int unit;
    std::string_view ext;
    bool open_shell_only;
};

bool named_int_exists(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present != 0;
}

// A set made by this run for this run alone goes however the run ends; a
// set kept with save, or one a restart takes over, stays for the next run.
bool set_is_the_runs_own()
{
    return igetival("savef") == 0 && igetival("resta") == 0;
}

void open_direct(int unit, std::string_view ext, std::int64_t doubles)
{
    const std::string path = hess_scratch_path(ext);
    if (set_is_the_runs_own())
        register_scratch(path);
    io::open_unit(unit, path, io::Status::Private, io::Form::Unformatted, io::Access::Direct,
                  8 * std::max<std::int64_t>(doubles, 1));
}

void close_direct(int unit, bool drop)
{
    if (!io::is_open(unit))
        return; // used up and removed on the way
    const std::string path = io::unit_path(unit);
    io::close_unit(unit, drop);
    forget_scratch(path);
}

} // namespace

std::string hess_scratch_path(std::string_view ext)
{
    std::string stem;
    getchval("scrf", stem);
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem + std::string(ext);
}

void hessopen(std::int64_t ncs, std::int64_t ncf, std::int64_t ntri, std::int64_t N, bool rhf)
{
    const std::int64_t square = ncf * ncf;
    const std::int64_t record = 3 * ntri;
    const std::int64_t hessian = (3 * N) * (3 * N);
    const std::int64_t screen = ncs * ncs;
    // Before any file of the set is opened: a restart without a saved set
    // would otherwise leave the empty files it created behind, since a set
    // restarted from is not the run's to remove.
    if (igetival("resta") != 0) {
        if (!io::file_exists(hess_scratch_path(".hess1")))
            fatalerr(1, "Analytical Hessian module", "Restart Specified and old <hess1> File Does Not Exist", 0, 0);
    } else {
        // The set is rewritten from here on: its old key no longer holds.
        std::error_code ignored;
        std::filesystem::remove(hess_scratch_path(key_ext), ignored);
    }
    open_direct(60, ".brill", square);
    open_direct(61, ".fock1", record);
    if (!rhf)
        open_direct(71, ".fock1B", record);
    open_direct(62, ".over1", record);
    open_direct(63, ".dens1", record);
    if (!rhf)
        open_direct(73, ".dens1B", record);
    open_direct(64, ".wens1", record);
    open_direct(65, ".dcon1", record);
    if (!rhf)
        open_direct(75, ".dcon1B", record);
    open_direct(66, ".resi1", record);
    if (!rhf)
        open_direct(76, ".resi1B", record);
    open_direct(67, ".lasd1", record);
    if (!rhf)
        open_direct(77, ".lasd1B", record);
    open_direct(68, ".hess1", hessian);
    open_direct(69, ".screen", screen);
    if (named_int_exists("vcd"))
        open_direct(79, ".pcoef", 3 * ncf * igetival("nocc"));
}

void hessclose(bool rhf)
{
    const bool drop = igetival("savef") == 0;
    std::vector<std::string> kept;
    const auto close_one = [&](int unit) {
        if (!drop && io::is_open(unit))
            kept.push_back(io::unit_path(unit));
        close_direct(unit, drop);
    };
    for (int unit = 60; unit <= 69; ++unit)
        close_one(unit);
    if (!rhf)
        for (int unit : {71, 73, 75, 76, 77})
            close_one(unit);
    // The displaced occupied coefficients served the axial tensors of this
    // run; like the rest of the set they stay only when it is saved.
    if (named_int_exists("vcd"))
        close_one(79);
    std::error_code ignored;
    if (drop) {
        std::filesystem::remove(hess_scratch_path(key_ext), ignored);
        std::filesystem::remove(hess_scratch_path(sums_ext), ignored);
        return;
    }
    // A later run's rest takes the saved terms as they are: only as written.
    if (io::file_exists(hess_scratch_path(key_ext)))
        kept.push_back(hess_scratch_path(key_ext));
    write_checksums(hess_label, hess_scratch_path(sums_ext), kept);
}

void write_hesskey(const HessKey& key)
{
    io::open_unit(key_unit, hess_scratch_path(key_ext), io::Status::PrivateReplace, io::Form::Unformatted);
    io::RecordWriter()
        .i8(key.natoms)
        .i8(key.ncf)
        .i8(key.ncs)
        .i8(key.nsh)
        .i4(key.rhf ? 1 : 0)
        .reals(key.nuclei)
        .i4s(key.inx)
        .reals(key.primitives)
        .write(key_unit);
    io::close_unit(key_unit);
}

void check_hesskey(const HessKey& key)
{
    const auto refuse = [](std::string_view what) {
        fatalerr(1, "Analytical Hessian module",
                 "the restart files were made for another " + std::string(what) + ": run hess save again", 0, 0);
    };
    const std::string path = hess_scratch_path(key_ext);
    if (!io::file_exists(path))
        fatalerr(1, "Analytical Hessian module", "the restart files carry no key of the run that saved them: " + path,
                 0, 0);
    io::open_unit(key_unit, path, io::Status::Old, io::Form::Unformatted);
    std::vector<std::byte> bytes;
    const bool read = io::read_record(key_unit, bytes);
    io::close_unit(key_unit);
    if (!read)
        refuse("run (the key file is empty)");
    const std::int64_t fixed = 4 * 8 + 4;
    const std::int64_t want = fixed + 8 * std::int64_t(key.nuclei.size()) + 4 * std::int64_t(key.inx.size()) +
                              8 * std::int64_t(key.primitives.size());
    io::RecordReader in(std::move(bytes));
    if (in.remaining() < fixed)
        refuse("run (the key file is cut short)");
    const std::int64_t natoms = in.i8(), ncf = in.i8(), ncs = in.i8(), nsh = in.i8();
    const bool rhf = in.i4() != 0;
    if (natoms != key.natoms)
        refuse("molecule (number of atoms)");
    if (rhf != key.rhf)
        refuse("wavefunction (closed or open shell)");
    if (ncf != key.ncf || ncs != key.ncs || nsh != key.nsh || in.remaining() != want - fixed)
        refuse("basis set (its size)");
    if (in.reals(std::int64_t(key.nuclei.size())) != std::vector<double>(key.nuclei.begin(), key.nuclei.end()))
        refuse("molecule (charges or coordinates)");
    if (in.i4s(std::int64_t(key.inx.size())) != std::vector<std::int32_t>(key.inx.begin(), key.inx.end()) ||
        in.reals(std::int64_t(key.primitives.size())) !=
            std::vector<double>(key.primitives.begin(), key.primitives.end()))
        refuse("basis set (its shells)");
}

void check_hesssums()
{
    // The files of the set as the saving run closed them; the ones it had
    // used up are opened anew, empty.
    const std::string sums = hess_scratch_path(sums_ext);
    if (io::file_exists(hess_scratch_path(key_ext)))
        check_checksum(hess_label, sums, hess_scratch_path(key_ext), "run hess without rest");
    for (int unit : {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 71, 73, 75, 76, 77, 79})
        if (io::is_open(unit)) {
            io::flush_unit(unit);
            check_checksum(hess_label, sums, io::unit_path(unit), "run hess without rest", true);
        }
}

void batchrng(std::int64_t total, std::int64_t size, std::int64_t count, std::span<std::array<std::int64_t, 2>> ranges)
{
    if (count < 1)
        return;
    if (std::int64_t(ranges.size()) < count)
        fatalerr(1, "batchrng", "range table shorter than the count", std::int64_t(ranges.size()), count);
    if (count == 1) {
        ranges[0] = {1, total};
        return;
    }
    for (std::int64_t k = 1; k < count; ++k)
        ranges[std::size_t(k - 1)] = {(k - 1) * size + 1, k * size};
    ranges[std::size_t(count - 1)] = {(count - 1) * size + 1, total};
}

void wrderbat(int unit, std::int64_t n, std::int64_t first, std::int64_t last, std::span<const double> src,
              std::span<double> buf, std::span<const std::int32_t> recmap)
{
    if (last < first)
        return;
    const std::int64_t slots = last - first + 1;
    if (std::int64_t(src.size()) < 3 * slots * n || std::int64_t(buf.size()) < 3 * n ||
        std::int64_t(recmap.size()) < last)
        fatalerr(1, "wrderbat", "batch, buffer or record map too short", slots, n);
    for (std::int64_t k = first; k <= last; ++k) {
        const std::int64_t slot = k - first;
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t p = 0; p < n; ++p)
                buf[std::size_t(c * n + p)] = src[std::size_t(c + 3 * (slot + slots * p))];
        wrdirect(unit, recmap[std::size_t(k - 1)], 3 * n, buf);
    }
}

} // namespace zam
