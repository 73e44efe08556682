// Printouts of the normal modes (see freqprint.hpp).
#include "geometry/frequencies/freqprint.hpp"

#include "core/format.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A slash in the format starts a new record, so one call can write several lines.
void write_values(int unit, std::string_view fmt, const std::vector<io::FmtValue>& values)
{
    for (const std::string& record : io::format_records(fmt, values))
        io::write_line(unit, record);
}

} // namespace

// The intensities array holds four runs of n = 3 * natoms values: infrared, Raman, depolarization
// and rotational strength. The stride is n even when nmodes is smaller, so mode k has its Raman
// value at n + k. A property is read only when its flag is set.
void prnmodes(int unit, const ModePrint& p)
{
    const std::int64_t n = 3 * p.natoms;
    io::writef(unit, "(/,' ** VIBRATIONAL FREQUENCIES (CM**-1) AND',' NORMAL MODES **')");
    // With 7 modes the blocks start at 0, 3 and 6 and hold 3, 3 and 1 modes; with no modes, the
    // heading alone is printed.
    for (std::int64_t first = 0; first < p.nmodes; first += 3) {
        const std::int64_t count = std::min<std::int64_t>(3, p.nmodes - first);
        const auto row = [&](auto value) {
            std::vector<io::FmtValue> v;
            for (std::int64_t k = first; k < first + count; ++k)
                v.emplace_back(value(k));
            return v;
        };
        write_values(unit, "(/,' Label:   ',10X,I3,10X,2(10X,I3,10X))", row([](std::int64_t k) { return k + 1; }));
        write_values(unit, "(' Symmetry:',11X,A3,10X,2(10X,A3,10X))",
                     row([&](std::int64_t k) { return p.labels.symmetry[at(k)]; }));
        // The blanks before each value belong to its field, so that a
        // frequency beyond -9999.99 cm**-1 still prints in its column.
        write_values(unit, "(' Frequency:',F13.2,7X,2(F16.2,7X))",
                     row([&](std::int64_t k) { return p.frequencies[at(k)]; }));
        write_values(unit, "(' IR Active:',10X,A3,10X,2(10X,A3,10X))",
                     row([&](std::int64_t k) { return p.labels.infrared[at(k)]; }));
        if (p.have_dipder) {
            write_values(unit, "(' IR Intens:',4X,F9.3,8X,2(6X,F9.3,8X))",
                         row([&](std::int64_t k) { return p.intensities[at(k)]; }));
            // The components of one mode lie together: y of the mode labelled 5 (k = 4) is element
            // 3 * 4 + 1 = 13.
            for (std::int64_t c = 0; c < 3; ++c) {
                std::vector<io::FmtValue> v{io::FmtValue(std::string(1, "xyz"[c]))};
                for (std::int64_t k = first; k < first + count; ++k)
                    v.emplace_back(p.dmudq[at(3 * k + c)]);
                write_values(unit, "(' dmu',A1,'/dQ:',6X,F9.5,8X,2(6X,F9.5,8X))", v);
            }
        }
        write_values(unit, "(' Raman Active:',7X,A3,10X,2(10X,A3,10X))",
                     row([&](std::int64_t k) { return p.labels.raman[at(k)]; }));
        if (p.have_polder) {
            write_values(unit, "(' Raman Intens:',3X,F7.3,8X,2(8X,F7.3,8X))",
                         row([&](std::int64_t k) { return p.intensities[at(n + k)]; }));
            write_values(unit, "(' Depolar:',8X,F7.3,8X,2(8X,F7.3,8X))",
                         row([&](std::int64_t k) { return p.intensities[at(2 * n + k)]; }));
        }
        if (p.have_aat)
            write_values(unit, "(' Rot.Strength:',3X,F7.3,8X,2(8X,F7.3,8X))",
                         row([&](std::int64_t k) { return p.intensities[at(3 * n + k)]; }));
        if (count == 3)
            io::writef(unit, "(15X,3('X',6X,'Y',6X,'Z',8X))");
        else
            io::writef(unit, "(15X,'X',6X,'Y',6X,'Z')");
        for (std::int64_t a = 0; a < p.natoms; ++a) {
            std::vector<io::FmtValue> v{io::FmtValue(p.names[at(a)])};
            // Modes follow one another, n values each. For three atoms (n = 9), y of the third
            // atom in the second mode is element 9 + 6 + 1 = 16.
            for (std::int64_t k = first; k < first + count; ++k)
                for (std::int64_t q = 0; q < 3; ++q)
                    v.emplace_back(p.modes[at(k * n + 3 * a + q)]);
            write_values(unit, "(1X,A8,3(1X,3F7.3,1X))", v);
        }
    }
}

// Nothing is sorted here: the loop runs from the last mode to the first, so highest first relies
// on ascending input. The printed k + 1 matches the label prnmodes gives the same mode.
void prfreqtab(int unit, const ModePrint& p)
{
    const std::int64_t n = 3 * p.natoms;
    io::write_line(unit, " Vibrational frequencies and intensities");
    io::write_line(unit, " ");
    io::write_line(unit, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    for (std::int64_t k = p.nmodes - 1; k >= 0; --k) {
        // Fixed columns: 0-9 infrared, 10-27 Raman with depolarization, 28-37 rotational strength.
        // A property without data leaves its blanks, so those to its right keep their place; each
        // replacement must be as wide as the part it replaces.
        std::string field(38, ' ');
        if (p.have_dipder)
            field.replace(0, 10, io::fstr("(F10.3)", p.intensities[at(k)]));
        if (p.have_polder)
            field.replace(10, 18, io::fstr("(F10.3,F8.4)", p.intensities[at(n + k)], p.intensities[at(2 * n + k)]));
        if (p.have_aat)
            field.replace(28, 10, io::fstr("(F10.3)", p.intensities[at(3 * n + k)]));
        // A frequency too large for F9.2 keeps the column in ES9.2.
        std::string frequency = io::edit_f(p.frequencies[at(k)], 9, 2);
        // F9.2 fills its field with asterisks on overflow: 1000000.00 needs ten characters,
        // whereas ES9.2 gives 1.00E+06 within nine.
        if (frequency.find('*') != std::string::npos)
            frequency = io::edit_es(p.frequencies[at(k)], 9, 2);
        io::writef(unit, "(I4,3X,A3,A9,2X,A3,2X,A3,A)", k + 1, p.labels.symmetry[at(k)], frequency,
                   p.labels.infrared[at(k)], p.labels.raman[at(k)], field);
    }
}

} // namespace zam
