// The COSMO data file and the removal of COSMO scratch files.
#include "cosmo/datafile.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;

std::string text_param(std::string_view key)
{
    std::string name;
    getchval(key, name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<i64>(name.size()))));
    return name;
}

int free_channel(std::string_view label)
{
    const int unit = io::free_unit(20);
    if (unit > 99)
        fatalerr(1, label, "cannot find a free channel", 0, 0);
    return unit;
}

template <class T>
void record(int unit, std::span<const T> values)
{
    io::write_record(unit, std::as_bytes(values));
}

} // namespace

void cosmo_store(std::span<const double> xyz, std::span<const double> cosurf, std::span<const double> areas,
                 std::span<const double> q, std::span<const std::int32_t> iatsp,
                 std::span<const std::int32_t> charges, i64 natoms, i64 nseg)
{
    const std::string name = text_param("c_data");
    const int unit = free_channel("cosmo_store");
    try {
        io::open_unit(unit, name, io::Status::Renew, io::Form::Unformatted);
        const auto na = static_cast<std::size_t>(natoms);
        const auto ns = static_cast<std::size_t>(nseg);
        record(unit, xyz.first(3 * na));
        record(unit, charges.first(na));
        record(unit, cosurf.first(3 * ns));
        record(unit, areas.first(ns));
        record(unit, iatsp.first(ns));
        record(unit, q.first(ns));
        io::sync_unit(unit);
        io::close_unit(unit);
    } catch (const io::IoError& failure) {
        io::close_unit(unit, true);
        fatalerr(1, "cosmo_store", failure.what(), 0, 0);
    }
}

CosmoData cosmo_rdata(i64 natoms, i64 nseg)
{
    const std::string name = text_param("c_data");
    const int unit = free_channel("cosmo_rdata");
    if (!io::try_open_unit(unit, name, io::Status::Old, io::Form::Unformatted))
        fatalerr(1, "cosmo_rdata", "cannot open COSMO data file " + name, 0, 0);
    CosmoData d;
    const auto na = static_cast<std::size_t>(natoms);
    const auto ns = static_cast<std::size_t>(nseg);
    auto next = [&](std::size_t bytes) {
        std::vector<std::byte> data;
        bool ok = false;
        try {
            ok = io::read_record(unit, data);
        } catch (const io::IoError&) {
            ok = false;
        }
        if (!ok || data.size() < bytes) {
            io::close_unit(unit);
            fatalerr(1, "cosmo_rdata", "COSMO data file " + name + " is shorter than its counts", natoms, nseg);
        }
        return io::RecordReader(std::move(data));
    };
    d.xyz = next(8 * 3 * na).reals(static_cast<i64>(3 * na));
    d.charges = next(4 * na).i4s(natoms);
    d.cosurf = next(8 * 3 * ns).reals(static_cast<i64>(3 * ns));
    d.areas = next(8 * ns).reals(nseg);
    d.iatsp = next(4 * ns).i4s(nseg);
    d.q = next(8 * ns).reals(nseg);
    io::close_unit(unit);
    return d;
}

void cosmo_del(std::string_view key)
{
    const std::string name = text_param(key);
    if (name.empty() || name == "direct" || !io::file_exists(name))
        return;
    const int unit = free_channel("cosmo_del");
    if (io::try_open_unit(unit, name, io::Status::Old, io::Form::Unformatted))
        io::close_unit(unit, true);
}

} // namespace zam
