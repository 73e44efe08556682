// The Z-matrix job file <job>.zmat and the Z-matrix in memory: its reader
// (ChkZMAT, RdZMAT with the word parsers ZReal, RdZREF, RdZVAL and the line
// check ChkZGEO), the rewriting of its parameter list (WrZMAT), the complete
// file from Cartesian coordinates (WrZFULL), and the Cartesian services on it:
// ZtoCART, PrZMAT, RmDUMMY and the coordinate file rebuilt from a Z-matrix
// (ZMatCOORD).
//
// File layout: any lines, a line beginning "$zmat", one line per centre
// (label, then reference/value word pairs), a separator line, parameter
// lines (name and value, split at blanks, tabs and "="), "$end". Lengths
// in Angstrom, angles in degrees.
//
// Value slots: 1..nz-1 the bond lengths of centres 2..nz, nz..2nz-3 the
// angles of centres 3..nz, 2nz-2..3nz-6 the torsions of centres 4..nz.
// ztie(k): 0 a variable, +-j the same (negated) value as slot j, 1000 a
// constant. Everything here is 1-based in the accessors.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

inline constexpr std::int32_t ztie_constant = 1000;

struct ZMatrix {
    std::int64_t nz = 0;
    std::vector<std::string> zsymb;  // nz labels, 8 characters
    std::vector<double> zgeo;        // nz x 3, column by column
    std::vector<std::int32_t> zconn; // nz x 4, column by column
    std::vector<std::int32_t> ztie;  // 3 nz slots
    std::vector<std::string> zvname; // 3 nz slot names (blank for a constant)
    std::vector<double> zparval;     // parameter values in file order
    std::int64_t nzvar = 0;

    void resize(std::int64_t n);
    double& geo(std::int64_t i, int c) { return zgeo[static_cast<std::size_t>((c - 1) * nz + i - 1)]; }
    double geo(std::int64_t i, int c) const { return zgeo[static_cast<std::size_t>((c - 1) * nz + i - 1)]; }
    std::int32_t& conn(std::int64_t i, int c) { return zconn[static_cast<std::size_t>((c - 1) * nz + i - 1)]; }
    std::int32_t conn(std::int64_t i, int c) const { return zconn[static_cast<std::size_t>((c - 1) * nz + i - 1)]; }
    // Number of value slots, 3 nz - 6 (at least 0 for nz < 3: nz - 1 bonds).
    std::int64_t ndeg() const;
};

// The (centre, column) of value slot k (columns 1 bond, 2 angle, 3 torsion).
struct ZSlot {
    std::int64_t centre;
    int column;
};
ZSlot zslot(std::int64_t nz, std::int64_t k);

// nz := the centres of <job>.zmat, istat 0; istat -1 and nz 0 when the file
// does not exist. A file without "$zmat" or ending inside the atom block is
// fatal.
void ChkZMAT(std::int64_t& nz, int& istat);

// Reads <job>.zmat into z (z.nz from ChkZMAT). Errors in a word end the run
// at once (status 9); the line checks print every finding, then stop.
void RdZMAT(std::int64_t nz, ZMatrix& z);

// The value of an 8-character number word (optional sign, digits, one
// decimal point; no exponent); a bad word ends the run with status 9.
double ZReal(std::string_view word);

// Rewrites the parameter list of <job>.zmat with the variables' values of
// z.zgeo (Angstrom/degrees); the file is replaced whole through a temporary.
// With rebuild_coord, <job>.coord is then rewritten from the new Z-matrix
// (ZMatCOORD), so a later energy card finds the new geometry.
void WrZMAT(const ZMatrix& z, bool rebuild_coord);

// Recomputes z.zgeo from the Cartesians xc (3 x nz, bohr) and writes a new
// <job>.zmat with the references and names of z.
void WrZFULL(std::span<const double> xc, ZMatrix& z);

// Cartesians (3 x nz) of all centres from zgeo in bohr and radians. Returns
// 0, or -1 after "Bad Bend Pair" for a second-angle centre whose two angles
// cannot both be met (the centre is still placed). Coincident centres of a
// torsion frame end the run (status 9).
int ZtoCART(std::int64_t nz, std::span<const double> zgeo, std::span<const std::int32_t> zconn,
            std::span<double> xc);

// The Z-matrix in Angstrom and degrees on unit iout.
void PrZMAT(int iout, const ZMatrix& z);

// True for a dummy-centre label (x but not xe, Du/du, q; case sensitive).
bool zdummy(std::string_view name);

// For each centre 1..nz of the Z-matrix its number among the real atoms, 0
// for a dummy (entry 0 unused): constraints and symmetry images number the
// real atoms only.
std::vector<std::int32_t> ZRealNumbers(const ZMatrix& z);

// Copies the non-dummy centres (names, 3 coordinates) forward; returns
// their number. The outputs may be the inputs.
std::int64_t RmDUMMY(std::int64_t nz, std::span<const std::string> zsymb, std::span<const double> xc,
                     std::span<std::string> rsymb, std::span<double> rxc);

// The real centres of z (Angstrom/degrees) as Cartesians (ZtoCART, dummies
// dropped) fitted onto the reference xref (3 per real centre, bohr): rot is
// the proper rotation (3 x 3, column by column) that turns the ZtoCART frame
// into the reference's, xnew the fitted Cartesians, with the centroid of the
// reference. Returns 0, or -1 when ZtoCART reported a bad bend pair.
int ZFitFRAME(const ZMatrix& z, std::span<const double> xref, std::array<double, 9>& rot, std::vector<double>& xnew);
// <job>.coord rebuilt from z: the Cartesians fitted onto the present
// <job>.coord (ZFitFRAME), so that the molecule stays in the orientation
// its symmetry was found in. Names, charges, masses and molecules are kept
// from the present <job>.coord, which must hold the same real atoms.
// Returns 0, or -1 when ZtoCART reported a bad bend pair (nothing written).
int ZMatCOORD(const ZMatrix& z);

} // namespace zam
