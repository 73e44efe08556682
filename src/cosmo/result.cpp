// Writer of the COSMO result file.
#include "cosmo/result.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/radii.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Brings every message to 100 characters, filling with blanks or cutting a longer text such as one
// with a long file name.
std::string padded(std::string text)
{
    text.resize(100, ' ');
    return text;
}

std::string upper2(std::string_view symbol)
{
    std::string u(symbol.substr(0, 2));
    u.resize(2, ' ');
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

} // namespace

// Builds the whole text in memory and writes it in one place at the end. The parameters it reads
// must be published before: the cavity sizes by cosmo_surf, c_ediel by cosmo_scf_cycle, and c_de,
// c_dq and c_qsum by cosmo_scf_close.
std::int32_t cosmo_write(const CosmoResultArrays& a, double energy, i64 natoms, std::string& message)
{
    message.clear();
    const double angs = rgetrval("angs");
    std::string name;
    getchval("c_outfil", name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<i64>(name.size()))));
    const int unit = io::free_unit(10);
    if (unit > 99) {
        message = padded("COSMO: get_file: cannot find free filehandle");
        return -1;
    }
    // From here on the unit is open, so every way out has to close it. That is why an unreasonable
    // charge below sets a flag and breaks instead of returning.
    if (name.empty() || !io::try_open_unit(unit, name, io::Status::Renew)) {
        message = padded("Cannot open " + name);
        return -1;
    }
    std::vector<std::string> lines;
    auto put = [&](std::string line) { lines.push_back(std::move(line)); };
    auto ival = [](std::string_view key) { return static_cast<long long>(igetival(key)); };

    put("$info");
    std::string info;
    getchval("c_info", info);
    info.resize(char_param_length, ' ');
    put(info);
    put("$cosmo");
    // The dielectric constant is printed only when fepsi differs from 1; a value of exactly 1
    // stands for the infinite case and c_eps isn't read.
    if (rgetrval("c_fepsi") == 1.0)
        put("  epsilon=infinity");
    else
        put("  epsilon=" + io::edit_f(rgetrval("c_eps"), 5, 2));
    put("  nppa=" + io::edit_i(ival("c_nppa"), 5));
    put("  nspa=" + io::edit_i(ival("c_nspa"), 5));
    put("  disex=" + io::edit_g(rgetrval("c_disex"), 12, 6));
    put("  rsolv=" + io::edit_f(rgetrval("c_rsolv") / angs, 5, 2));
    put("  routf=" + io::edit_f(rgetrval("c_routf"), 5, 2));
    put(std::string("  cavity ") + (igetival("c_lcavit") != 0 ? "closed" : "open  "));
    put("  phsran=" + io::edit_g(rgetrval("c_phsran"), 9, 2));
    put("  ampran=" + io::edit_g(rgetrval("c_ampran"), 9, 2));
    put("$cosmo_data");
    put("  fepsi=" + io::edit_f(rgetrval("c_fepsi"), 9, 6));
    put("  disex2=" + io::edit_g(rgetrval("c_disex2"), 12, 6));
    put("  maxnps=" + io::edit_i(ival("c_maxnps"), 5));
    put("  nsph=" + io::edit_i(ival("c_nsph"), 5));
    const i64 nps = igetival("c_nps");
    const i64 npsphe = igetival("c_npsphe");
    put("  nps=" + io::edit_i(nps, 5));
    // The total is formed from the two counts just read, not taken from c_npsd, which cosmo_surf
    // sets to the same sum.
    put("  npsd=" + io::edit_i(nps + npsphe, 5));
    put("  npspher=" + io::edit_i(npsphe, 5));
    put("  area=" + io::edit_f(rgetrval("c_area"), 8, 2));
    put("  volume=" + io::edit_f(rgetrval("c_volume"), 8, 2));
    put("$coord_rad");
    put("#atom   x                  y                  z             element  radius [A]");
    // Filled in the first loop over the atoms and used again in the archive block, so the two
    // loops must keep this order.
    std::vector<std::string> symbols(static_cast<std::size_t>(natoms));
    for (i64 i = 0; i < natoms; ++i) {
        const auto n = static_cast<std::size_t>(i);
        symbols[n] = getatsym1(i + 1, natoms).substr(0, 2);
        std::string line = " " + io::edit_i(i + 1, 3);
        // Coordinates stay in bohr in this block while the radius at the end of the line is
        // converted to angstrom. The archive block further down converts the coordinates too.
        for (std::size_t c = 0; c < 3; ++c)
            line += " " + io::edit_f(a.xyz[3 * n + c], 18, 14);
        line += "  " + symbols[n] + "  " + io::edit_f(a.radii[n] / angs, 10, 5);
        put(line);
    }
    put("$coord_car");
    put("!BIOSYM archive 3");
    put("PBC=OFF");
    put("coordinates from COSMO calculation");
    put("!DATE ");
    // Running atom numbers, indexed directly by nuclear charge. The 201 places cover 0 to 200,
    // which is why a larger charge must be refused before the array is touched.
    std::array<int, 201> counts{};
    bool failed = false;
    for (i64 i = 0; i < natoms; ++i) {
        const auto n = static_cast<std::size_t>(i);
        const std::int32_t z = a.charges[n];
        if (z > 200) {
            message = padded("cosmo_write: unreasonable nuc. charge");
            failed = true;
            break;
        }
        const std::string upper = upper2(symbols[n]);
        std::string atom_name = upper.substr(0, upper[1] == ' ' ? 1 : 2);
        // A centre without a positive charge has no running count.
        if (z >= 1) {
            // The first oxygen becomes O1 and the ninth O9. From the tenth on the number is
            // replaced by a star, so a name never takes more than three of its five columns, and
            // such names are no longer unique.
            const int count = ++counts[static_cast<std::size_t>(z)];
            atom_name += count < 10 ? static_cast<char>('0' + count) : '*';
        }
        atom_name.resize(5, ' ');
        std::string line = atom_name;
        for (std::size_t c = 0; c < 3; ++c)
            line += io::edit_f(a.xyz[3 * n + c] / angs, 15, 9);
        line += " COSM 1      " + symbols[n] + std::string(6, ' ') + upper + io::edit_f(0.0, 7, 3);
        put(line);
    }
    if (!failed) {
        put("end");
        put("end");
        // qsum is the uncorrected sum and dq its correction, so the total is always formed here.
        // The same holds for the energies, where de is added to an uncorrected value.
        const double qsum = rgetrval("c_qsum");
        const double dq = rgetrval("c_dq");
        const double de = rgetrval("c_de");
        const double ediel = rgetrval("c_ediel");
        put("$screening_charge");
        put("  cosmo      = " + io::edit_f(qsum, 10, 6));
        put("  correction = " + io::edit_f(dq, 10, 6));
        put("  total      = " + io::edit_f(qsum + dq, 10, 6));
        put("$cosmo_energy");
        put("  Total energy [a.u.]            =   " + io::edit_f(energy, 17, 10));
        put("  Total energy + OC corr. [a.u.] =   " + io::edit_f(energy + de, 17, 10));
        put("  Total energy corrected [a.u.]  =   " + io::edit_f(energy + 0.5 * de, 17, 10) +
            " Note: incorrect value contained for downward compatibility");
        put("  Dielectric energy [a.u.]       =   " + io::edit_f(ediel, 17, 10));
        put("  Diel. energy + OC corr. [a.u.] =   " + io::edit_f(ediel + de, 17, 10));
        put("$segment_information");
        put("# n             - segment number");
        put("# atom          - atom associated with segment n");
        put("# position      - segment coordinates [a.u.]");
        put("# charge        - segment charge (corrected)");
        put("# area          - segment area [A**2]");
        put("# potential     - solute potential on segment (A length scale)");
        put("#");
        put("#  n   atom" + std::string(14, ' ') + "position (X, Y, Z)" + std::string(19, ' ') +
            "charge         area        charge/area     potential");
        put("#");
        put("#");
        // Only the first nps points are listed; cosurf goes on with the npsphe outer points, which
        // have no line here.
        for (i64 i = 0; i < nps; ++i) {
            const auto n = static_cast<std::size_t>(i);
            // The area goes from bohr**2 to square angstrom, and the charge density below uses the
            // converted value. The potential is a charge over a length, so it is multiplied by
            // angs where a length would be divided.
            const double area = a.areas[n] / (angs * angs);
            std::string line = io::edit_i(i + 1, 5) + io::edit_i(a.iatsp[n], 5);
            for (std::size_t c = 0; c < 3; ++c)
                line += io::edit_f(a.cosurf[3 * n + c], 15, 9);
            line += io::edit_f(a.qc[n], 15, 9) + io::edit_f(area, 15, 9) + io::edit_f(a.qc[n] / area, 15, 9) +
                    io::edit_f(a.phic[n] * angs, 15, 9);
            put(line);
        }
    }
    try {
        for (const std::string& line : lines)
            io::write_line(unit, line);
        // The sync stands inside the try block so that an error it reports is handled like a
        // failed write, with the new file dropped, before the close can put it in place of the old
        // one.
        io::sync_unit(unit);
    } catch (const io::IoError& failure) {
        io::close_unit(unit, true);
        message = padded(std::string("Cannot write ") + name);
        return -1;
    }
    // A writer that stopped part-way keeps the old file: the new one is
    // dropped, not renamed over it.
    io::close_unit(unit, failed);
    // After an unreasonable charge the lines gathered so far have been written, but the close
    // above discarded them and the message set in the loop goes to the caller.
    return failed ? -1 : 0;
}

} // namespace zam
