// The COSMO data file and the removal of COSMO scratch files.
#include "cosmo/datafile.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/scfsteps.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;

// No element of the periodic table goes beyond this charge.
constexpr std::int32_t max_nuclear_charge = 118;

// Fetches a text parameter and cuts it to the length nblen reports, so that tests such as
// name.empty() or name == "direct" in cosmo_del compare the bare value.
std::string text_param(std::string_view key)
{
    std::string name;
    getchval(key, name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<i64>(name.size()))));
    return name;
}

// The search starts at unit 20, and a result above 99 means no usable channel: the run then ends
// under the caller's label.
int free_channel(std::string_view label)
{
    const int unit = io::free_unit(20);
    if (unit > 99)
        fatalerr(1, label, "cannot find a free channel", 0, 0);
    return unit;
}

// Writes one span as one record of its raw bytes, without a count. The reader must therefore know
// the length: 3 atoms give 72 bytes of positions and 12 bytes of charges.
template <class T>
void record(int unit, std::span<const T> values)
{
    io::write_record(unit, std::as_bytes(values));
}

} // namespace

// Each span must hold at least the elements its count asks for; longer work arrays are fine, since
// first() takes only the leading part. The counts are not written to the file, so a reader has to
// get them elsewhere, as cosmo_scf_data does from c_nratom and c_nps.
void cosmo_store(std::span<const double> xyz, std::span<const double> cosurf, std::span<const double> areas,
                 std::span<const double> q, std::span<const std::int32_t> iatsp,
                 std::span<const std::int32_t> charges, i64 natoms, i64 nseg)
{
    const std::string name = text_param("c_data");
    const int unit = free_channel("cosmo_store");
    try {
        // A scratch file: this user's alone, never written through a link.
        io::open_unit(unit, name, io::Status::PrivateReplace, io::Form::Unformatted);
        const auto na = static_cast<std::size_t>(natoms);
        const auto ns = static_cast<std::size_t>(nseg);
        // The order of these six records is the file format: cosmo_rdata reads them back in the
        // same order, and a change here needs the same change there.
        record(unit, xyz.first(3 * na));
        record(unit, charges.first(na));
        record(unit, cosurf.first(3 * ns));
        record(unit, areas.first(ns));
        record(unit, iatsp.first(ns));
        record(unit, q.first(ns));
        // Flushing and closing stay inside the try, so an IoError raised this late is handled like
        // a failed write.
        io::sync_unit(unit);
        io::close_unit(unit);
    } catch (const io::IoError& failure) {
        // The partly written file is deleted before the run ends, so no later reader can find it.
        io::close_unit(unit, true);
        fatalerr(1, "cosmo_store", failure.what(), 0, 0);
    }
}

// Reads in two passes: first each record is checked for its byte length, then the values are
// checked for their range. Nothing is returned unless both pass.
CosmoData cosmo_rdata(i64 natoms, i64 nseg)
{
    const std::string name = text_param("c_data");
    const int unit = free_channel("cosmo_rdata");
    if (!io::file_exists(name) || !io::try_open_unit(unit, name, io::Status::Private, io::Form::Unformatted))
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
            // A read that throws and one that returns false end in the same message below.
            ok = false;
        }
        // Exactly the size of its counts: a record of another length was not
        // written for this cavity.
        if (!ok || data.size() != bytes) {
            io::close_unit(unit);
            fatalerr(1, "cosmo_rdata", "COSMO data file " + name + " does not match its counts", natoms, nseg);
        }
        return io::RecordReader(std::move(data));
    };
    // The byte count given to next and the element count given to the reader must agree, here 8
    // bytes for each of 3 * na reals.
    d.xyz = next(8 * 3 * na).reals(static_cast<i64>(3 * na));
    d.charges = next(4 * na).i4s(natoms);
    d.cosurf = next(8 * 3 * ns).reals(static_cast<i64>(3 * ns));
    d.areas = next(8 * ns).reals(nseg);
    d.iatsp = next(4 * ns).i4s(nseg);
    d.q = next(8 * ns).reals(nseg);
    io::close_unit(unit);
    // The segment owners index the atom tables of the readers, the areas are
    // divided by and taken roots of: a value out of its range is a damaged
    // file, never a number to compute with.
    const auto damaged = [&](std::string_view what, i64 at) {
        fatalerr(1, "cosmo_rdata", "COSMO data file " + name + " is damaged: " + std::string(what), at, 0);
    };
    const auto finite = [](const std::vector<double>& v) { return std::ranges::all_of(v, [](double x) { return std::isfinite(x); }); };
    if (!finite(d.xyz) || !finite(d.cosurf) || !finite(d.q))
        damaged("a position or a charge is not a finite number", 0);
    // Charge 0 is accepted, so a centre without nuclear charge passes.
    for (std::size_t a = 0; a < na; ++a)
        if (d.charges[a] < 0 || d.charges[a] > max_nuclear_charge)
            damaged("a nuclear charge out of range for atom", i64(a + 1));
    for (std::size_t k = 0; k < ns; ++k) {
        if (d.iatsp[k] < 1 || d.iatsp[k] > natoms)
            damaged("the atom of a segment is not one of the molecule's for segment", i64(k + 1));
        // Written as a negated condition so that NaN, infinity, zero and negative areas are all
        // caught.
        if (!(std::isfinite(d.areas[k]) && d.areas[k] > 0.0))
            damaged("the area of a segment is not a positive number for segment", i64(k + 1));
    }
    return d;
}

void cosmo_del(std::string_view key)
{
    const std::string name = text_param(key);
    // An unset name, the word "direct" and a file that is already gone are all normal cases, so
    // calling this twice does no harm.
    if (name.empty() || name == "direct" || !io::file_exists(name))
        return;
    const int unit = free_channel("cosmo_del");
    // A file that cannot be opened is left in place without an error.
    if (io::try_open_unit(unit, name, io::Status::Old, io::Form::Unformatted))
        io::close_unit(unit, true);
}

// Checks run from cheap to costly: the flag, the counts, then the file, and last its atoms against
// the present molecule.
CosmoData cosmo_scf_data(const NucTable& nuc, std::int64_t na, std::string_view label, std::string_view subject)
{
    const std::string geometry = std::string(subject) + " a COSMO SCF at this geometry";
    int current = 0;
    tstival(cosmo_current_key, current);
    // The flag is tested for existence before its value is read. cosmo_init sets it to 0, so a new
    // card invalidates the data of an earlier SCF.
    if (current == 0 || igetival(cosmo_current_key) != 1)
        fatalerr(1, label, geometry, 0, 0);
    const std::int64_t nratom = igetival("c_nratom");
    const std::int64_t nps = igetival("c_nps");
    // The data may cover fewer atoms than the molecule has; only the first nratom are compared
    // below. Zero segments are allowed.
    if (nratom < 1 || nratom > na || nps < 0)
        fatalerr(1, label, geometry, nratom, na);
    CosmoData data = cosmo_rdata(nratom, nps);
    for (std::int64_t a = 1; a <= nratom; ++a) {
        const auto x = nuc.xyz(a);
        // The tolerance applies to each coordinate by itself, not to the distance.
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(x[c] - data.xyz[std::size_t(3 * (a - 1)) + c]) > 1.0e-8)
                fatalerr(1, label, geometry, a, 0);
        if (data.charges[std::size_t(a - 1)] != std::int32_t(nuc.charge(a)))
            fatalerr(1, label, std::string(subject) + " a COSMO SCF of this molecule", a, 0);
    }
    return data;
}

} // namespace zam
