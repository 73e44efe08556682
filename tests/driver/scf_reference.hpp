// Energies of the independent program for the end-to-end SCF tests:
// tests/scf/data/scf_psi4_energies.txt, one "name energy" line per entry,
// made once by tests/scf/data/scf_psi4_reference.py (psi4 1.3.2, scf_type
// pk). The entries were made from runs of the geometries below, so a
// deck compared with them starts from it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zamtest {

// Climbs two levels from ZAM_TEST_DATA, so with that at tests/driver/data it lands in
// tests/scf/data. The ".." parts stay in the path as written, which opening a file tolerates;
// ScfRun::launch normalizes them before handing the directory to the program as ZAM_BASDIR.
inline const std::filesystem::path scf_data =
    std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data";

// Both O-H distances are 2.0787 bohr (1.100 A) and the angle is 104 degrees. The empty line at the
// end closes the atom list, so a test can append its basis and scf cards directly to the string.
inline const std::string water = "geom=zam bohr\n"
                                 "O  0.0  -0.143225816552  0.0\n"
                                 "H  1.638036840407  1.136548822547  0.0\n"
                                 "H -1.638036840407  1.136548822547  0.0\n\n";

// Without the word bohr on the card the coordinates are in angstrom: N-H comes out as 1.017. The
// three H lie 120 degrees apart around z, hence 0.469865 is half of 0.939731.
inline const std::string ammonia = "geom=zam\n"
                                   "N   0.000000   0.000000   0.116489\n"
                                   "H   0.000000   0.939731  -0.271808\n"
                                   "H   0.813831  -0.469865  -0.271808\n"
                                   "H  -0.813831  -0.469865  -0.271808\n\n";

// The signs of each H multiply to plus, which picks alternate corners of a cube and makes the
// tetrahedron; flipping a single sign would break it. C-H is 0.629118 * sqrt(3) = 1.0897 A.
inline const std::string methane = "geom=zam\n"
                                   "C   0.000000   0.000000   0.000000\n"
                                   "H   0.629118   0.629118   0.629118\n"
                                   "H  -0.629118  -0.629118   0.629118\n"
                                   "H  -0.629118   0.629118  -0.629118\n"
                                   "H   0.629118  -0.629118  -0.629118\n\n";

// A regular hexagon, so the C-C distance equals the ring radius of 1.3915 A. The H radius is
// 1.3915 + 1.08 = 2.4715 A, and the x values are these radii times sqrt(3)/2.
inline const std::string benzene = "geom=zam\n"
                                   "C   0.000000   1.391500   0.000000\n"
                                   "C   1.205074   0.695750   0.000000\n"
                                   "C   1.205074  -0.695750   0.000000\n"
                                   "C   0.000000  -1.391500   0.000000\n"
                                   "C  -1.205074  -0.695750   0.000000\n"
                                   "C  -1.205074   0.695750   0.000000\n"
                                   "H   0.000000   2.471500   0.000000\n"
                                   "H   2.140382   1.235750   0.000000\n"
                                   "H   2.140382  -1.235750   0.000000\n"
                                   "H   0.000000  -2.471500   0.000000\n"
                                   "H  -2.140382  -1.235750   0.000000\n"
                                   "H  -2.140382   1.235750   0.000000\n\n";

// Naphthalene (D2h, C-C 1.40 A, C-H 1.08 A) in the bohr coordinates of the
// reference entry, without symmetry.
inline const std::string naphthalene = "geom=zam bohr symm=0\n"
                                       "C 4.58234200092465 1.32280819387444 0.00000000000000\n"
                                       "C 2.29117100046232 2.64561638774888 0.00000000000000\n"
                                       "C 0.00000000000000 1.32280819387444 0.00000000000000\n"
                                       "C 0.00000000000000 -1.32280819387444 0.00000000000000\n"
                                       "C 2.29117100046232 -2.64561638774888 0.00000000000000\n"
                                       "C 4.58234200092465 -1.32280819387444 0.00000000000000\n"
                                       "C -2.29117100046232 2.64561638774888 0.00000000000000\n"
                                       "C -4.58234200092465 1.32280819387444 0.00000000000000\n"
                                       "C -4.58234200092465 -1.32280819387444 0.00000000000000\n"
                                       "C -2.29117100046232 -2.64561638774888 0.00000000000000\n"
                                       "H 6.34981677273147 2.34326022914901 0.00000000000000\n"
                                       "H 2.29117100046232 4.68652045829801 0.00000000000000\n"
                                       "H 2.29117100046232 -4.68652045829801 0.00000000000000\n"
                                       "H 6.34981677273147 -2.34326022914901 0.00000000000000\n"
                                       "H -2.29117100046232 4.68652045829801 0.00000000000000\n"
                                       "H -6.34981677273147 2.34326022914901 0.00000000000000\n"
                                       "H -6.34981677273147 -2.34326022914901 0.00000000000000\n"
                                       "H -2.29117100046232 -4.68652045829801 0.00000000000000\n"
                                       "\n";

// The number after `name` on its line of a "name value ..." fixture. A
// missing entry fails the test rather than comparing with a made-up value.
inline double fixture_number(const std::filesystem::path& file, const std::string& name)
{
    // A file that cannot be opened gets no check of its own: the first getline fails, the loop is
    // skipped and the failure below names the path.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        double value = 0.0;
        // Blank lines and lines whose second word is not a number fail the extraction and are
        // passed over, so an entry with an unreadable value counts as missing. The key must match
        // whole and in case, the first match wins, and further columns are ignored: "a 1.5 2.5"
        // gives 1.5 for a. A name containing a blank cannot match.
        if (words >> key >> value && key == name)
            return value;
    }
    // ADD_FAILURE marks the test failed without leaving the function, which the fatal ASSERT
    // macros cannot do in a function returning a value. The caller therefore goes on with 0.0, and
    // its own comparison may report a second failure.
    ADD_FAILURE() << "no entry " << name << " in " << file.string();
    return 0.0;
}

// Reads the file anew on each call and keeps no state between calls.
inline double reference(const std::string& name)
{
    return fixture_number(scf_data / "scf_psi4_energies.txt", name);
}

// The energy of a "case library energy" line of a fixture of tests/driver/data.
inline double library_energy(const std::string& file, const std::string& name, const std::string& library)
{
    // These fixtures sit directly in ZAM_TEST_DATA, not in scf_data, so file is a bare name
    // relative to that directory.
    std::ifstream in(std::filesystem::path(ZAM_TEST_DATA) / file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string c, l;
        double e = 0.0;
        // Two words form the key here, since one case has an energy per library; both must match
        // exactly, and the energy has to be the third word.
        if (words >> c >> l >> e && c == name && l == library)
            return e;
    }
    // Reached too when the file cannot be opened. As in fixture_number, the test is failed but
    // continues with 0.0.
    ADD_FAILURE() << "no psi4 energy for " << name << " " << library << " in " << file;
    return 0.0;
}

} // namespace zamtest
