// The GEOMETRY module (see geometry_module.hpp). Owns the module-wide state
// of its last run. Atom and operation numbers are 1-based throughout this
// file.
#include "geometry/geometry_module.hpp"

#include "core/clocks.hpp"
#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/distprint.hpp"
#include "geometry/geomcard.hpp"
#include "geometry/getmass.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/symdriver.hpp"
#include "geometry/symhelpers.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/samemolecule.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "GEOMETRY module";
// Field centres stand this far from the centre of the molecule on each axis
// that carries a field component.
constexpr double field_distance = 57.0;

// Words of the module's block of the work array, in its order.
struct BlockLayout {
    std::int64_t n = 0;
    std::int64_t nmol = 0;
    std::int64_t out = 0, in = 0, boundaries = 0, charges = 0, masses = 0, unique = 0, ops = 0, table = 0, scratch = 0;
    std::int64_t scratch_length = 0;
    std::int64_t length = 0;

    BlockLayout(std::int64_t centres, std::int64_t molecules) : n(centres), nmol(molecules)
    {
        in = out + 3 * n;
        boundaries = in + 3 * n;
        charges = boundaries + nmol + 1;
        masses = charges + n;
        unique = masses + n;
        ops = unique + n;
        table = ops + max_group_order * 9;
        scratch = table + max_group_order * n;
        scratch_length = std::max(9 * n + 840, 9 * n * n + 9);
        length = scratch + scratch_length;
    }
};

int open_old(std::string_view ext)
{
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(ext), io::Status::Old))
        fatalerr(1, label, "Unable to find <" + std::string(ext.substr(1)) + "> file", 0, 0);
    return unit;
}

std::int64_t read_int(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

double read_real(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::real, ival, rval, cval);
    return rval;
}

bool has_key(int unit, std::string_view key)
{
    int flag = 1;
    fdcntrl(unit, static_cast<std::int64_t>(key.size()), key, flag);
    return flag == 0;
}

struct ControlKeys {
    double threshold = 0.0;
    int print = 0;
    std::int64_t ndum1 = 0;
    std::int64_t ndum2 = 0;
    double dist_threshold = 0.0;
    bool reorient = true;
    bool centre = true;
};

ControlKeys read_control_keys()
{
    ControlKeys keys;
    const int unit = open_old(".control");
    keys.threshold = read_real(unit, "$sym_threshold");
    keys.print = static_cast<int>(read_int(unit, "$print"));
    if (const auto line = find_key_line(unit, "$ndummy")) {
        const auto values = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!values)
            fatalerr(2, label, "Unable to read the $ndummy line of <control> file", 0, 0);
        keys.ndum1 = (*values)[0].as_int();
        keys.ndum2 = (*values)[1].as_int();
    }
    if (has_key(unit, "$dist_print_thresh"))
        keys.dist_threshold = read_real(unit, "$dist_print_thresh");
    keys.reorient = !has_key(unit, "$noorient");
    keys.centre = !has_key(unit, "$nocms");
    io::close_unit(unit);
    return keys;
}

std::string field8(std::string_view name)
{
    std::string field(name.substr(0, std::min<std::size_t>(8, name.size())));
    field.resize(8, ' ');
    return field;
}

struct FieldCentre {
    std::string name;
    Vec3 offset;
};

// Pairs of centres standing for the field components that are not zero, so
// that the search keeps only operations that leave the field in place.
// Components of equal value get equal names, opposite ones swapped names.
std::vector<FieldCentre> field_centres(const Vec3& f)
{
    std::vector<FieldCentre> centres;
    const double a = field_distance;
    if (f[0] != 0.0) {
        centres.push_back({"Q", {a, 0.0, 0.0}});
        centres.push_back({"X", {-a, 0.0, 0.0}});
    }
    std::string y_plus = "Q1";
    std::string y_minus = "X1";
    if (f[1] != 0.0) {
        if (f[1] == f[0]) {
            y_plus = "Q";
            y_minus = "X";
        }
        if (f[1] == -f[0]) {
            y_plus = "X";
            y_minus = "Q";
        }
        centres.push_back({y_plus, {0.0, a, 0.0}});
        centres.push_back({y_minus, {0.0, -a, 0.0}});
    }
    if (f[2] != 0.0) {
        std::string z_plus = "Q2";
        std::string z_minus = "X2";
        if (f[2] == f[0]) {
            z_plus = "Q";
            z_minus = "X";
        }
        if (f[2] == -f[0]) {
            z_plus = "X";
            z_minus = "Q";
        }
        if (f[2] == f[1]) {
            z_plus = y_plus;
            z_minus = y_minus;
        }
        if (f[2] == -f[1]) {
            z_plus = y_minus;
            z_minus = y_plus;
        }
        centres.push_back({z_plus, {0.0, 0.0, a}});
        centres.push_back({z_minus, {0.0, 0.0, -a}});
    }
    for (FieldCentre& centre : centres)
        centre.name = field8(centre.name);
    return centres;
}

std::string capitalised(std::string name)
{
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// The symmetrisation puts every centre on its exact images; the report
// says how far the farthest one went from its place in the turned input.
void print_symmetry_move(int unit, std::int64_t ncentres, std::span<const std::string> names,
                         std::span<const double> centred, const Mat3& rotation, std::span<const double> out)
{
    double largest = 0.0;
    std::int64_t centre = 0;
    for (std::int64_t i = 1; i <= ncentres; ++i) {
        const Vec3 p = apply3(rotation, atom3(centred, i));
        const Vec3 q = atom3(out, i);
        const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        if (d > largest) {
            largest = d;
            centre = i;
        }
    }
    // The turn into the standard orientation alone moves centres by the
    // rounding of their coordinates, far less than this.
    if (!(largest > 1.0e-10))
        return;
    std::string name = names[static_cast<std::size_t>(centre - 1)];
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    io::writef(unit, "(/,' Centres placed on their exact symmetry images: largest move',E11.4,' Angstrom (centre ',I0,1X,A,')')",
               largest / unitcon().angs, static_cast<long long>(centre), name);
}

void print_orientation(int unit, std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
                       const std::string& group, std::int64_t ndeg)
{
    io::writef(unit, "(/,4X,' Cartesian Coordinates in Standard Orientation')");
    printxyz(unit, 0, natoms, names, xyz);
    io::writef(unit, "('   Point Group: ',A4,'  Number of degrees of',' freedom: ',I3)", capitalised(group),
               static_cast<long long>(ndeg));
    io::write_line(unit, "");
}

// The field lives in the molecule's frame: it turns with the molecule, in
// <job>.control, in the named values and in the field data area.
void turn_field(const Mat3& rotation, Vec3& field)
{
    field = apply3(rotation, field);
    const int unit = open_old(".control");
    WrFIELD(unit, field);
    io::close_unit(unit);
    int present = 0;
    tstrval("fieldX", present);
    if (present == 1) {
        setrval("fieldX", field[0]);
        setrval("fieldY", field[1]);
        setrval("fieldZ", field[2]);
    }
    ExtFld& area = extfld();
    area.field = apply3(rotation, area.field);
}

// Property derivatives over the 3n Cartesian coordinates, n x m column by
// column: every atom's three rows turn as a vector.
void turn_coordinate_rows(std::int64_t natoms, const Mat3& rotation, std::int64_t columns, std::span<double> x)
{
    const std::int64_t n = 3 * natoms;
    for (std::int64_t col = 0; col < columns; ++col)
        for (std::int64_t a = 0; a < natoms; ++a) {
            const auto at = [&](std::int64_t c) -> double& { return x[static_cast<std::size_t>(col * n + 3 * a + c)]; };
            const Vec3 turned = apply3(rotation, {at(0), at(1), at(2)});
            for (std::int64_t c = 0; c < 3; ++c)
                at(c) = turned[static_cast<std::size_t>(c)];
        }
}

// The three columns of an n x 3 array are the components of one vector.
void turn_vector_columns(std::int64_t n, const Mat3& rotation, double sign, std::span<double> x)
{
    const auto at = [&](std::int64_t k, std::int64_t c) -> double& { return x[static_cast<std::size_t>(c * n + k)]; };
    for (std::int64_t k = 0; k < n; ++k) {
        const Vec3 turned = apply3(rotation, {at(k, 0), at(k, 1), at(k, 2)});
        for (std::int64_t c = 0; c < 3; ++c)
            at(k, c) = sign * turned[static_cast<std::size_t>(c)];
    }
}

// The six columns xx xy yy xz yz zz of an n x 6 array are one symmetric
// tensor A, which turns into R A R^T.
void turn_tensor_columns(std::int64_t n, const Mat3& rotation, std::span<double> x)
{
    constexpr std::array<std::array<std::size_t, 2>, 6> pairs{{{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}};
    const Mat3 transposed = transpose3(rotation);
    for (std::int64_t k = 0; k < n; ++k) {
        Mat3 tensor{};
        for (std::size_t q = 0; q < pairs.size(); ++q) {
            const double value = x[static_cast<std::size_t>(static_cast<std::int64_t>(q) * n + k)];
            tensor[pairs[q][1] * 3 + pairs[q][0]] = value;
            tensor[pairs[q][0] * 3 + pairs[q][1]] = value;
        }
        const Mat3 turned = matmul3(matmul3(rotation, tensor), transposed);
        for (std::size_t q = 0; q < pairs.size(); ++q)
            x[static_cast<std::size_t>(static_cast<std::int64_t>(q) * n + k)] = turned[pairs[q][1] * 3 + pairs[q][0]];
    }
}

// The turn that carries the Hessian files into the frame of the new
// <job>.coord (`now`), from the frame they were written in: the positions
// the Hessian's identity names; for a Hessian no identity vouches for, the
// positions of the <job>.coord it was found beside (`before`, the same
// atoms: those of another molecule are gone by now), fitted best where the
// two differ in shape; with neither, the frame of the deck's coordinates
// (`deck`: the rotation into the standard orientation), except for a
// Z-matrix, which brings a frame of its own that no earlier file is in. A
// Hessian whose identity names another molecule, or this one at another
// geometry, stays as it is: its readers refuse it or set it aside, and its
// identity must go on naming where it was made. nullopt: nothing turns.
std::optional<Mat3> hessian_files_turn(std::int64_t nreal, std::span<const double> before,
                                       std::span<const double> now, const Mat3& deck, bool zmatrix)
{
    // Every centre counts alike: the frame of the positions, whatever masses
    // the deck gives its atoms.
    const std::vector<double> weights(static_cast<std::size_t>(nreal), 1.0);
    const JobHessFrame frame = job_hess_frame(nreal);
    switch (frame.kind) {
    case JobHessFrame::Kind::other:
        return std::nullopt;
    case JobHessFrame::Kind::named: {
        // Turned, it is named at the new positions: only where they are its
        // own, as every identity counts the same geometry.
        const FrameFit fit = FitROT(nreal, frame.xyz, now, weights);
        if (!(fit.misfit <= same_position_bohr))
            return std::nullopt;
        return fit.rotation;
    }
    case JobHessFrame::Kind::unknown:
        break;
    }
    if (before.size() == static_cast<std::size_t>(3 * nreal))
        return FitROT(nreal, before, now, weights).rotation;
    if (zmatrix)
        return std::nullopt;
    return deck;
}

// An existing Cartesian Hessian, and the dipole and polarizability
// derivatives and atomic axial tensors that go with it, belong to the old
// orientation: all turn together, or the intensities would mix two frames.
void turn_hessian_files(const Mat3& rotation, std::int64_t nreal, int print, std::span<double> scratch)
{
    if (ChkROT(rotation, print, 1.0e-5) == 0)
        return;
    const std::int64_t n = 3 * nreal;
    const std::string path = jobfile(".hess");
    if (io::file_exists(path)) {
        const std::span<double> hessian = scratch.first(static_cast<std::size_t>(n * n));
        std::fill(hessian.begin(), hessian.end(), 0.0);
        if (RdHESS(path, n, print, hessian) == 0) {
            RotHESS(nreal, rotation, hessian);
            // Its header stays, and an identity names the turned geometry.
            RewriteJobHESS(n, hessian);
            io::writef(igetival("iout"), "(' WARNING - Existing Hessian rotated to new orientation')");
        }
    }

    std::vector<double> dipoles(static_cast<std::size_t>(3 * n));
    std::vector<double> polarizabilities(static_cast<std::size_t>(6 * n));
    bool with_dipoles = false;
    bool with_polarizabilities = false;
    std::string dipole_source;
    RdDERIV(n, dipoles, polarizabilities, with_dipoles, with_polarizabilities, dipole_source);
    if (with_dipoles) {
        turn_coordinate_rows(nreal, rotation, 3, dipoles);
        turn_vector_columns(n, rotation, 1.0, dipoles);
        if (with_polarizabilities) {
            turn_coordinate_rows(nreal, rotation, 6, polarizabilities);
            turn_tensor_columns(n, rotation, polarizabilities);
        }
        WrDERIV(n, dipoles, polarizabilities, true, with_polarizabilities, dipole_source);
    }

    // The axial tensor's components are those of a pseudovector: a
    // reflection in the turn flips their sign.
    std::vector<double> axial(static_cast<std::size_t>(3 * n));
    bool with_axial = false;
    RdAAT(n, axial, with_axial);
    if (with_axial) {
        turn_coordinate_rows(nreal, rotation, 3, axial);
        turn_vector_columns(n, rotation, det3(rotation) < 0.0 ? -1.0 : 1.0, axial);
        // Back to the file's order: T(i,j,a) = axial(3a+j, i), i fastest.
        std::vector<double> tensors(static_cast<std::size_t>(3 * n));
        for (std::int64_t k = 0; k < n; ++k)
            for (std::int64_t i = 0; i < 3; ++i)
                tensors[static_cast<std::size_t>(3 * k + i)] = axial[static_cast<std::size_t>(i * n + k)];
        WrAAT(nreal, tensors);
    }
}

// Atoms of one symbol but different charges (a ghost beside the atom it
// sits like, a point charge named like an atom) are not images of each
// other. Each charge of such a symbol gets a search label of its own: '#'
// and the number of its kind, a digit behind the first character where no
// digit-free name has one, so the search lowers the group instead of
// matching them. Symbols with one charge keep their labels.
void split_labels_by_charge(std::int64_t n, std::span<std::string> search, std::span<const double> charges)
{
    std::map<std::string, std::map<double, std::uint64_t>> kinds;
    std::uint64_t count = 0;
    for (std::int64_t atom = 0; atom < n; ++atom)
        if (kinds[search[static_cast<std::size_t>(atom)]]
                .try_emplace(charges[static_cast<std::size_t>(atom)], count)
                .second)
            ++count;
    constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::int64_t atom = 0; atom < n; ++atom) {
        std::string& label = search[static_cast<std::size_t>(atom)];
        const std::map<double, std::uint64_t>& of_label = kinds.at(label);
        if (of_label.size() == 1)
            continue;
        std::uint64_t kind = of_label.at(charges[static_cast<std::size_t>(atom)]);
        // "#" then six digits of base 62 after one of base 10: 5.6e11 kinds.
        std::string code(8, '0');
        code[0] = '#';
        for (std::size_t pos = 7; pos >= 2; --pos, kind /= digits.size())
            code[pos] = digits[kind % digits.size()];
        code[1] = digits[kind % 10];
        label = code;
    }
}

} // namespace

std::vector<double> positions_for_hessian_files(std::int64_t nreal)
{
    std::vector<double> xyz;
    if (!(io::file_exists(jobfile(".hess")) || io::file_exists(jobfile(".deriv")) || io::file_exists(jobfile(".aat"))))
        return xyz;
    // Files of another molecule are gone by now: these are the same atoms.
    // A coordinate file that does not read names no frame (the geometry
    // card replaces it whole).
    const std::optional<std::vector<JobFileAtom>> atoms = coord_file_atoms();
    if (!atoms || nreal < 1 || atoms->size() < static_cast<std::size_t>(nreal))
        return xyz;
    for (std::int64_t atom = 0; atom < nreal; ++atom) {
        const auto& r = (*atoms)[static_cast<std::size_t>(atom)].xyz;
        xyz.insert(xyz.end(), r.begin(), r.end());
    }
    return xyz;
}

GeometryState& geometry_state()
{
    static GeometryState state;
    return state;
}

GeometryCounts GEOMETRY(std::int64_t length, std::span<double> work)
{
    // Entry: the sizes that fix the block.
    std::int64_t natoms = 0;
    std::int64_t nmol = 0;
    Vec3 field{};
    bool field_present = false;
    {
        const int unit = open_old(".control");
        natoms = read_int(unit, "$natoms");
        nmol = read_int(unit, "$nmol");
        RdFIELD(unit, field, field_present);
        io::close_unit(unit);
    }
    // The bound keeps the block length below the integer range; any count
    // near it is far beyond the work array anyway.
    if (natoms < 1 || natoms > 1'000'000 || nmol < 1 || nmol > natoms)
        fatalerr(1, label, "Atom or molecule count out of range in <control> file", natoms, nmol);
    check_job_count("$natoms", natoms, jobfile(".control"), jobfile(".coord"), label);
    std::int64_t nfield = 0;
    if (field_present)
        nfield = 2 * ((field[0] != 0.0) + (field[1] != 0.0) + (field[2] != 0.0));
    const BlockLayout block(natoms + nfield, nmol);
    if (length < block.length || static_cast<std::int64_t>(work.size()) < block.length)
        allocerr(8 * block.length, 8, "GEOMETRY");
    const std::span<double> area = work.first(static_cast<std::size_t>(block.length));
    // The scratch part (9 n^2 words) is cleared where it is used: for a large
    // molecule clearing it here would cost more than the whole module.
    std::fill(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(block.scratch), 0.0);
    auto part = [&](std::int64_t offset, std::int64_t count) {
        return area.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    };

    // Module body.
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    setconst();
    GeometryState& state = geometry_state();
    const ControlKeys keys = read_control_keys();
    state.print = keys.print;
    state.field = field;
    if (keys.print >= 1) {
        if (!keys.reorient)
            io::writef(iout, "(' WARNING - coordinate axes will NOT be reoriented')");
        if (!keys.centre)
            io::writef(iout, "(' WARNING - system will NOT use \"centre-of-mass\" frame')");
    }

    std::vector<std::string> names(static_cast<std::size_t>(natoms));
    const std::span<double> xyz_in = part(block.in, 3 * block.n);
    const std::span<double> xyz_out = part(block.out, 3 * block.n);
    const std::span<double> charges = part(block.charges, block.n);
    const std::span<double> masses = part(block.masses, block.n);
    std::vector<std::int64_t> boundaries(static_cast<std::size_t>(nmol + 1), 0);
    {
        const int unit = open_old(".coord");
        RdCoordF(unit, natoms, names, xyz_in, nmol, boundaries, charges, masses);
        io::close_unit(unit);
    }
    state.rotation = unit_mat3;

    if (keys.ndum1 < 0 || keys.ndum2 < 0 || keys.ndum1 + keys.ndum2 > natoms)
        fatalerr(1, label, "Dummy counts out of range in <control> file", keys.ndum1, keys.ndum2);
    const std::int64_t nat1 = natoms - keys.ndum2;
    const std::int64_t nreal = nat1 - keys.ndum1;
    // Uncharged dummies alone give the search nothing to work on.
    const bool symmetry = keys.threshold > 0.0 && natoms != 1 && nat1 >= 1;
    if (!keys.centre && symmetry)
        fatalerr(1, label, "MUST Use \"Centre-of-Mass\" Axis System With Symmetry", 0, 0);
    if (!symmetry)
        nfield = 0;

    for (std::int64_t atom = 1; atom <= nreal; ++atom) {
        if (masses[static_cast<std::size_t>(atom - 1)] != 0.0)
            continue;
        std::string symbol = names[static_cast<std::size_t>(atom - 1)].substr(0, 2);
        std::int32_t z = 0;
        elemnum(symbol, z);
        getmass(1, std::span<const std::int32_t>(&z, 1), masses.subspan(static_cast<std::size_t>(atom - 1), 1));
    }

    std::string group = "c1  ";
    std::int64_t nops = 1;
    std::vector<Mat3> ops{unit_mat3};
    // nreal rows per operation.
    std::vector<std::int32_t> table(static_cast<std::size_t>(nreal));
    for (std::int64_t atom = 1; atom <= nreal; ++atom)
        table[static_cast<std::size_t>(atom - 1)] = static_cast<std::int32_t>(atom);

    if (!symmetry) {
        std::copy(xyz_in.begin(), xyz_in.begin() + 3 * natoms, xyz_out.begin());
        if (keys.centre) {
            double cx = 0.0;
            double cy = 0.0;
            double cz = 0.0;
            centcoor(natoms, cx, cy, cz, xyz_out.first(static_cast<std::size_t>(3 * natoms)));
        }
    } else {
        const std::int64_t nsearch = nat1 + nfield;
        std::vector<std::string> search(static_cast<std::size_t>(nsearch));
        stripdig(nat1, names, search);
        split_labels_by_charge(nat1, search, charges);
        // Keep the molecule's own centroid: the field centres sit around it,
        // so that the field adds no shift and keeps the symmetry a uniform
        // field has wherever the molecule lies.
        Vec3 centre{0.0, 0.0, 0.0};
        for (std::int64_t atom = 1; atom <= nat1; ++atom)
            for (std::size_t c = 0; c < 3; ++c)
                centre[c] += xyz_in[static_cast<std::size_t>(3 * (atom - 1)) + c] / static_cast<double>(nat1);
        const std::vector<FieldCentre> extra = field_centres(field);
        // The uncharged dummies step aside for the field centres.
        std::vector<double> dummies(xyz_in.begin() + 3 * nat1, xyz_in.begin() + 3 * natoms);
        for (std::size_t k = 0; k < extra.size(); ++k) {
            const std::int64_t at = nat1 + static_cast<std::int64_t>(k);
            search[static_cast<std::size_t>(at)] = extra[k].name;
            charges[static_cast<std::size_t>(at)] = 0.0;
            for (std::size_t c = 0; c < 3; ++c)
                xyz_in[static_cast<std::size_t>(3 * at) + c] = centre[c] + extra[k].offset[c];
        }
        bool reorient = keys.reorient;
        SymmetryResult found = SYMTRY(nsearch, search, xyz_in, xyz_out, keys.threshold, reorient, keys.print);
        ChkSymChg(iout, nsearch, nat1, found.nops, found.table, charges);
        print_symmetry_move(iout, nat1, names, xyz_in, found.frame.rotation, xyz_out);
        for (std::int64_t k = 0; k < keys.ndum2; ++k) {
            const Vec3 r{dummies[static_cast<std::size_t>(3 * k)], dummies[static_cast<std::size_t>(3 * k + 1)],
                         dummies[static_cast<std::size_t>(3 * k + 2)]};
            setatom3(xyz_out, nat1 + k + 1, found.frame.point(r));
            setatom3(xyz_in, nat1 + k + 1, r);
        }
        state.rotation = found.frame.rotation;
        group = found.group;
        nops = found.nops;
        ops = found.ops;
        table.assign(static_cast<std::size_t>(nreal * nops), 0);
        ReDimTab(nsearch, nreal, nops, found.table, table);
    }
    state.group = group;

    const std::span<const double> out = xyz_out.first(static_cast<std::size_t>(3 * natoms));
    const std::int64_t ndeg = NDegFree(nreal, nops, ops, group, table, out);
    const std::vector<std::int64_t> unique = uniqatoms(nreal, nops, out, table);

    if (keys.print >= 1) {
        print_orientation(iout, natoms, names, out, group, ndeg);
        if (keys.print >= 3)
            GeomPrintConn(iout, nat1, names, out);
        if (keys.dist_threshold > 0.0)
            ShortDist(iout, natoms, names, out, keys.dist_threshold);
        if (keys.print >= 2) {
            print_orientation(icond, natoms, names, out, group, ndeg);
            flushunit(icond);
        }
    }

    std::vector<double> flat_ops(static_cast<std::size_t>(9 * nops));
    for (std::int64_t k = 0; k < nops; ++k)
        std::copy(ops[static_cast<std::size_t>(k)].begin(), ops[static_cast<std::size_t>(k)].end(),
                  flat_ops.begin() + 9 * k);
    const std::vector<std::int64_t> equivalences(table.begin(), table.end());
    WrSYM(nreal, state.rotation, group, nops, ndeg, static_cast<std::int64_t>(unique.size()), unique, flat_ops,
          equivalences);
    const bool zmatrix = io::file_exists(jobfile(".zmat"));
    const std::vector<double> before = std::exchange(state.previous_xyz, {});
    WrCoord(natoms, names, out, nmol, boundaries, charges.first(static_cast<std::size_t>(natoms)),
            masses.first(static_cast<std::size_t>(natoms)));

    if (field_present && state.rotation != unit_mat3)
        turn_field(state.rotation, state.field);
    if (const std::optional<Mat3> turn =
            hessian_files_turn(nreal, before, out.first(static_cast<std::size_t>(3 * nreal)), state.rotation, zmatrix))
        turn_hessian_files(*turn, nreal, keys.print, part(block.scratch, block.scratch_length));
    return {natoms, keys.ndum1 + keys.ndum2};
}

} // namespace zam
