// The geometry card's options and input styles, and the external-field
// data area that the card fills for the one-electron integrals, the forces,
// the Hessian and the numerical polarizability.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zam {

// External-field data area `extfld` (module-wide): the field switch and the
// field-gradient switch as reals (readers truncate them: 1 is on), the
// field in atomic units, and the field-gradient components xx, yx, yy, zx,
// zy, zz.
struct ExtFld {
    double field_switch = 0.0;
    double gradient_switch = 0.0;
    std::array<double, 3> field{};
    std::array<double, 6> gradient{};
};
ExtFld& extfld();

// Input styles of the card, by their style words.
enum class GeomStyle {
    read, // "read": the molecule of an earlier run, from the job files
    zam, // "zam ": the own free-format style
    fix, // "fix ": the fixed-column "n=" lines
    pdb, // "pdb "
    mopa, // "mopa": MOPAC-style Z-matrix
    car, // "car ": BIOSYM archive
    zmat, // "zmat": Z-matrix with variables
    hin, // "hin ": HyperChem
    mol, // "mol ": MOL file
    zmb, // "zmb ": the builder's $coord layout
    game,
    xray,
    turb,
    cadp,
    gaus
};

// The style of a style word: its first four characters, lower-cased and
// blank-padded, must be one of the words of the table (so "mopac" is the
// MOPAC style and "pdbx" no style); a blank word is "read".
std::optional<GeomStyle> geomstyle(std::string_view word);

// Options of the card, with their defaults.
struct GeomOptions {
    GeomStyle style = GeomStyle::read;
    bool bohr = false;
    double sym_threshold = 0.00001;
    std::optional<std::string> file; // trimmed
    bool axes = false;
    bool geop = false;
    bool charge_given = false;
    double charge = 0.0;
    bool mult_given = false;
    std::int64_t multiplicity = 1;
    std::int64_t print_level = 2;
    bool d2hs = false;
    bool noorient = false;
    bool nocms = false;
    double dist_print_thresh = 0.0;
    bool field_given = false;
    std::array<double, 3> field{};
};

// Reads the card line (and option lines after it) from the unit. An
// unknown style word is fatal: "Unknown input style for geometry in
// <nuclrea>".
GeomOptions read_geom_options(int unit);

} // namespace zam
