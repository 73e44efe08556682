// A molecule with an ECP basis from a library file of the installation,
// read through the basis card into the work array (the ECP tests).
#pragma once

#include "basis/basis_fixture.hpp"
#include "basis/basrea.hpp"
#include "ecp_library_text.hpp"
#include "geometry/nuctools.hpp"

#include <filesystem>
#include <string>

namespace zam::testing {

inline std::filesystem::path library_directory()
{
    return std::filesystem::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
}

inline void molecule_params()
{
    zam::setrval("charge", 0.0);
    zam::setival("Multip", 1);
    zam::setival("NMol", 1);
    zam::setival("iprn", 0);
}

// Reads the library `library` with the text `text` (the installed file's
// when empty), in Cartesian functions if asked.
inline void read_basis(const basis_test::BasisJob& job, const std::string& library, bool cartesian,
                       std::string text = {})
{
    if (text.empty())
        text = basis_test::slurp(library_directory() / (library + ".bas"));
    job.library(library, cartesian ? cartesian_library_text(text) : text);
    job.deck("basi=" + library + "\n");
    const zam::NuclearFns nuclear{
        zam::nucrep, [](std::int64_t n, const zam::NucTable& nuc, double charge, std::int64_t multiplicity) {
            const zam::ElectronCounts counts = zam::chk_charge_mult(n, nuc, charge, multiplicity);
            return std::pair{counts.nalpha, counts.nbeta};
        }};
    zam::basrea(basis_test::deck_unit, [](int) {}, nuclear);
}

} // namespace zam::testing
