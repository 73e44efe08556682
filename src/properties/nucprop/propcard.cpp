// The prop card: its options in <job>.control, the memory of the run and
// the driver PROPMAIN that reads the job files and prints the tables.
#include "properties/nucprop/propmain.hpp"

#include "basis/shell_ops.hpp"
#include "core/eigen.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/becke.hpp"
#include "dft/lebedev.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/neighbours.hpp"
#include "jobfiles/symfile.hpp"
#include "properties/nucprop/nucprop.hpp"
#include "scf/atomdens.hpp"
#include "jobfiles/orbfiles.hpp"
#include "scf/mosfile.hpp"
#include "tasks/tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Errors in the card's values are reported under card_label, trouble with the orbital files under
// mos_label.
constexpr std::string_view card_label = "PROPERTY Module";
constexpr std::string_view mos_label = "Properties module";

// Opens <job> plus the extension and hands the unit to the caller, who must close it. Status::Old
// asks for an existing file, so a job file that an earlier step did not leave ends the run here
// with its path in the message.
int open_job_file(std::string_view extension)
{
    const int unit = io::free_unit(40);
    const std::string path = jobfile(extension);
    if (!io::try_open_unit(unit, path, io::Status::Old))
        fatalerr(1, "PROPERTY", "Unable to open " + path, 0, 0);
    return unit;
}

// rdcntrl has one output slot for each kind of value; only the integer one is of use here, the
// real and text slots are there to satisfy the call.
i64 read_int(int unit, std::string_view key)
{
    i64 ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, i64(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// The job's dimensions, read by PROPERTY before it takes its memory.
struct PropDims {
    i64 natoms = 0; // real atoms
    // Occupied orbitals per spin. A closed shell counts its doubly occupied orbitals in nalpha and
    // keeps nbeta at 0.
    i64 nalpha = 0;
    i64 nbeta = 0;
    bool closed = true;
    i64 ntrans = 1;
    i64 ncf = 0;
    i64 ncs = 0;
    i64 nprim = 0;
    PropGrid grid;
};

// Collects from the .control, .sym and .basis files the numbers that required_words turns into a
// memory size, so it must run before anything is taken from the work array. One unit variable
// serves the three files in turn, hence each is closed before the next is opened.
PropDims read_dims()
{
    PropDims d;
    int unit = open_job_file(".control");
    const i64 all_atoms = read_int(unit, "$natoms");
    i64 dummies = 0;
    if (const std::optional<std::string> line = find_key_line(unit, "$ndummy")) {
        // Two four-digit counts, in columns 10-13 and 16-19. Both kinds are taken off the atom
        // total: $natoms 12 with the fields 1 and 2 leaves natoms = 9. Without a $ndummy line
        // nothing is subtracted.
        const auto fields = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!fields)
            fatalerr(1, "PROPERTY", "Unreadable $ndummy line in <control> file", 0, 0);
        dummies = (*fields)[0].as_int() + (*fields)[1].as_int();
    }
    const i64 multiplicity = read_int(unit, "$multiplicity");
    d.nalpha = read_int(unit, "$nalpha");
    d.nbeta = read_int(unit, "$nbeta");
    // nbeta = 0 alone does not make a closed shell: a hydrogen atom has nalpha 1, nbeta 0 and
    // multiplicity 2, and is treated as open shell with an empty beta set.
    d.closed = d.nbeta == 0 && multiplicity == 1;
    double fac = 0.0, r0f = 0.0;
    i64 lmax = 0, nrad = 0, nang = 0;
    RdPROPG(unit, fac, r0f, lmax, nrad, nang);
    d.grid = PropGrid{fac, r0f, std::int32_t(lmax), std::int32_t(nrad), std::int32_t(nang)};
    io::close_unit(unit);
    d.natoms = all_atoms - dummies;

    unit = open_job_file(".sym");
    // A count below 1 is raised to 1, so that the sizes built on ntrans stay positive and
    // carry_tensors_to_images returns at once.
    d.ntrans = std::max<i64>(1, read_int(unit, "$ntrans"));
    io::close_unit(unit);
    unit = open_job_file(".basis");
    d.ncf = read_int(unit, "$nbasis");
    d.ncs = read_int(unit, "$nshell");
    d.nprim = read_int(unit, "$nprim");
    io::close_unit(unit);
    // These numbers become array lengths and loop bounds, so they are checked before any use. More
    // occupied orbitals than basis functions cannot be right, since an orbital file square of ncf
    // x ncf could not hold them; zero occupied orbitals of a spin are accepted.
    if (d.natoms < 1 || d.ncf < 1 || d.ncs < 1 || d.nprim < 1 || d.nalpha < 0 || d.nbeta < 0 || d.nalpha > d.ncf ||
        d.nbeta > d.ncf)
        fatalerr(1, "PROPERTY", "job dimensions that cannot be used", d.natoms, d.ncf);
    return d;
}

// Words of the run: the result tables and molecule, the symmetry tables,
// basis, occupied orbitals, radial and harmonic arrays, projections, the
// angular and Becke tables, and the work area of PROPMAIN (which holds the
// orbital files while they are read).
i64 required_words(const PropDims& d)
{
    // The sum has to cover every block that PROPMAIN takes: a new block.reals or block.take there
    // needs its term here, or the memcheck in Block::take sees too little room.
    const i64 n = d.natoms, ncf = d.ncf;
    // Size of one Y(l, m) array: lmax = 4 gives 5 x 9 = 45 words. The projections need that once
    // per occupied orbital, so 5 orbitals add 225.
    const i64 nylm = i64(d.grid.lmax + 1) * (2 * d.grid.lmax + 1);
    // nrad = 0 leaves the number of radial points to the grid factor, so at least 400 points, the
    // largest number the card admits, are always reserved.
    const i64 r = std::max<i64>(d.grid.nrad, 400);
    i64 words = 2 * n + 2 * n + 9 * n + n + n + 3 * n + n + 9 * d.ntrans + d.ntrans * n;
    words += 13 * d.nprim + 12 * d.ncs + ncf * (d.nalpha + d.nbeta);
    words += 2 * r + nylm + nylm * (d.nalpha + d.nbeta) + 7 * (d.nalpha + d.nbeta);
    words += 4 * lebedev_points + 2 * n * n + n + 2 * d.nprim + d.ncs;
    words += 13 * d.ncs + ncf + ncf * ncf;
    return words;
}

// Hands out consecutive pieces of the job's share of the work array, from the word first up to
// first + length. Pieces are not given back singly: the whole share is released by PROPERTY, so
// the spans stay usable through all of PROPMAIN.
class Block {
public:
    Block(i64 first, i64 length) : next_(first), end_(first + length) {}
    i64 take(i64 words)
    {
        const i64 at = next_;
        next_ += words;
        // next_ has already moved on, so the room is measured from at, the start of this piece:
        // with 100 words left, a request for 100 passes and one for 101 does not.
        memcheck(end_ - at, words, 8, "PROPERTY");
        return at;
    }
    // Lengths are in words of one double. Integer tables go through take instead and lay a 4-byte
    // view over the words.
    std::span<double> reals(i64 words) { return work_span(take(words), words); }
    i64 left() const { return end_ - next_; }

private:
    i64 next_;
    i64 end_;
};

// The first nocc orbitals of an orbital file, ncf x nocc, into coef.
void read_orbitals(const std::string& path, i64 ncf, i64 nocc, std::span<double> coef, std::string_view message)
{
    std::int32_t kind = 0;
    // Starts as a failure, so that only a status of 0 set by ReadMOS lets the orbitals through.
    std::int32_t status = -1;
    i64 nmo = 0;
    // Only a probe: the file is closed again at once, because ReadMOS is given the path and not
    // this unit. It lets a missing file be reported with the caller's own message.
    if (io::try_open_unit(mos_unit, path, io::Status::Old, io::Form::Unformatted))
        io::close_unit(mos_unit);
    else
        fatalerr(1, mos_label, message, 0, 0);
    ReadMOS(ncf, coef, {}, false, path, kind, status, nmo);
    if (status != 0)
        fatalerr(1, mos_label, message, 0, 0);
    // A file with fewer orbitals than are occupied would leave the last columns of coef without
    // data, and they would enter the densities unnoticed.
    if (nmo < nocc)
        fatalerr(1, mos_label, "Too few MOs on file for the occupied orbitals: " + path, nmo, nocc);
}

void both_units(std::string_view line)
{
    io::write_line(igetival("iout"), line);
    io::write_line(igetival("icon"), line);
}

// Every atom's grid lies on the same fixed axes, so atoms that the point
// group makes equivalent meet their grids differently and their tensors would
// differ by the quadrature error (1e-5 au and more at a hydrogen). Each image
// takes the tensor of its symmetry-unique atom turned by the operation that
// maps one onto the other, R T R^T; the packed off-diagonal words hold a
// third of the element, as the accumulation leaves them.
void carry_tensors_to_images(i64 n, i64 ntrans, std::span<const double> xyz, std::span<double> tensors)
{
    // With a single operation there are no images to fill and nothing to average.
    if (ntrans < 2)
        return;
    i64 natoms = n, count = ntrans, ndeg = 0, nuniq = 0;
    std::array<double, 9> rotation{};
    std::string group;
    std::vector<i64> unique(static_cast<std::size_t>(n)), images(static_cast<std::size_t>(n * ntrans));
    std::vector<double> ops(static_cast<std::size_t>(9 * ntrans));
    RdSYM(true, natoms, rotation, group, count, ndeg, nuniq, unique, ops, images);
    // ops and images were sized from n and ntrans, and the loops below step through them with
    // these strides, so the file must agree with both numbers.
    if (natoms != n || count != ntrans)
        fatalerr(1, "PROPMAIN", "<sym> file of another molecule: atoms, operations", natoms, count);
    // Unique atoms are marked from the start, since they get their tensor from the averaging step;
    // the copying loop then fills the other atoms.
    std::vector<char> done(static_cast<std::size_t>(n), 0);
    for (i64 u = 0; u < nuniq; ++u)
        done[std::size_t(unique[std::size_t(u)] - 1)] = 1;
    // R M R^T of the full tensor M under operation k.
    const auto turn = [&](i64 k, const std::array<double, 9>& m) {
        // Nine words per operation, column by column, so element (i, j) is r[i + 3 * j]. The first
        // triple loop forms R M, the second multiplies by the transpose, which is why r is indexed
        // with j + 3 * c there.
        const double* r = ops.data() + 9 * k;
        std::array<double, 9> rm{}, out{};
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                for (std::size_t c = 0; c < 3; ++c)
                    rm[i + 3 * j] += r[i + 3 * c] * m[c + 3 * j];
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                for (std::size_t c = 0; c < 3; ++c)
                    out[i + 3 * j] += rm[i + 3 * c] * r[j + 3 * c];
        return out;
    };
    // Packs a full tensor back into the six words. Each off-diagonal pair is averaged and divided
    // by 3, together a division by 6. For example, a twofold rotation about z turns xz = 0.6 into
    // -0.6 in both m[2] and m[6], and the stored word is -1.2 / 6 = -0.2.
    const auto store = [&](std::size_t b, const std::array<double, 9>& m) {
        double* tb = tensors.data() + 9 * b;
        tb[0] = m[0];
        tb[1] = (m[1] + m[3]) / 6.0;
        tb[2] = m[4];
        tb[3] = (m[2] + m[6]) / 6.0;
        tb[4] = (m[5] + m[7]) / 6.0;
        tb[5] = m[8];
    };
    for (i64 u = 0; u < nuniq; ++u) {
        const std::size_t a = std::size_t(unique[std::size_t(u)] - 1);
        const double* t = tensors.data() + 9 * a;
        // A full copy of the accumulated tensor, with the off-diagonal words scaled up by 3. It
        // has to be a copy because store(a, m) overwrites the words behind t further down.
        const std::array<double, 9> computed{t[0],       3.0 * t[1], 3.0 * t[3], 3.0 * t[1], t[2],
                                             3.0 * t[4], 3.0 * t[3], 3.0 * t[4], t[5]};
        for (i64 k = 0; k < ntrans; ++k) {
            // images holds one column of n atoms per operation, with 1-based atom numbers: entry k
            // * n + a is the atom that operation k makes of atom a.
            const std::size_t b = std::size_t(images[std::size_t(k * n) + a] - 1);
            // An operation that does not carry the atom onto its image would
            // give a tensor that belongs to no atom.
            const double* r = ops.data() + 9 * k;
            // Largest deviation, over x, y and z, of the rotated position of atom a from the
            // listed position of atom b, in the units of xyz.
            double miss = 0.0;
            for (std::size_t row = 0; row < 3; ++row) {
                double x = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    x += r[row + 3 * c] * xyz[3 * a + c];
                miss = std::max(miss, std::abs(x - xyz[3 * b + row]));
            }
            if (miss > 1e-5)
                fatalerr(1, "PROPMAIN", "<sym> operation does not map the atom onto its image: atom, image",
                         i64(a + 1), i64(b + 1));
        }
        // The operations that leave the atom in place must leave its tensor
        // unchanged too (a nucleus on a threefold axis has an axial tensor):
        // its tensor is the average over them.
        std::array<double, 9> m{};
        // Counts the operations that keep atom a in place. At least one is needed for the division
        // below; the identity of a point group provides it.
        i64 fixed = 0;
        for (i64 k = 0; k < ntrans; ++k) {
            if (std::size_t(images[std::size_t(k * n) + a] - 1) != a)
                continue;
            const std::array<double, 9> image = turn(k, computed);
            for (std::size_t c = 0; c < 9; ++c)
                m[c] += image[c];
            ++fixed;
        }
        for (double& x : m)
            x /= double(fixed);
        // From here on m is unchanged by each operation that fixes atom a. Two operations that
        // lead to the same image differ by just such an operation, so it does not matter which of
        // them fills the image.
        store(a, m);
        for (i64 k = 0; k < ntrans; ++k) {
            const std::size_t b = std::size_t(images[std::size_t(k * n) + a] - 1);
            // The first operation that reaches an image fills it; later ones, and those that lead
            // back to a unique atom, are passed over.
            if (done[b])
                continue;
            store(b, turn(k, m));
            done[b] = 1;
        }
    }
}

} // namespace

void rdprop(int unit)
{
    // Position in this list is the index into found, types and cval, and option i has its numbers
    // from slot 3 * i on in ival and rval. A word inserted in the middle shifts all the indices
    // used below.
    static constexpr std::array<std::string_view, 10> words{"prop", "spin", "efg ", "thre", "fact",
                                                            "radf", "lmax", "nrad", "nang", "prin"};
    static constexpr std::array<int, 10> types{21, 0, 0, 11, 11, 11, 1, 1, 1, 1};
    std::array<std::int64_t, 30> ival{};
    std::array<double, 30> rval{};
    std::array<std::string, 10> cval{};
    std::array<int, 10> found{};
    readop1(unit, 10, words, types, ival, rval, cval, found);
    // The card's own word takes no value: the properties are words of their
    // own (prop spin efg), and prop=spin computed nothing.
    if (found[0] == 1 && cval[0].find_first_not_of(' ') != std::string::npos)
        option_word_refused(card_label, "prop", "prop", cval[0].substr(0, cval[0].find_last_not_of(' ') + 1),
                            "prop takes no value: give spin and efg as words of their own (prop spin efg)");

    // Defaults apply when a word is absent. The slots follow from the word positions: fact is word
    // 4 and is read from rval[12], radf is word 5 and rval[15], nang is word 8 and ival[24].
    const double fac = found[4] == 1 ? rval[12] : 1.25;
    const double r0f = found[5] == 1 ? rval[15] : 0.35;
    const i64 lmax = found[6] == 1 ? ival[18] : 4;
    const i64 nrad = found[7] == 1 ? ival[21] : 0;
    const i64 nang = found[8] == 1 ? ival[24] : 0;
    const i64 print_level = found[9] == 1 ? ival[27] : 1;
    if (nang > 7 || nang < 0)
        fatalerr_remedy(1, card_label, "Input error - NAng must be +ve integer between 1 and 7", 0, 0,
                        option_remedy("prop", "nang", std::to_string(nang), "0 (by default) or 1 to 7"));
    // A factor of zero or below leaves no radial points, a cut-off length
    // of zero divides by zero and a negative order sizes arrays below zero.
    if (!(fac > 0.0))
        fatalerr_remedy(1, card_label, "Input error - FACT must be a positive radial grid factor", 0, 0,
                        option_remedy("prop", "fact", fmt::format("{}", fac), "a factor above 0 and at most 10"));
    // Written as a negated comparison, like the test of fac, so that a NaN is refused as well.
    if (!(r0f > 0.0))
        fatalerr_remedy(1, card_label, "Input error - RADF must be a positive cut-off length factor", 0, 0,
                        option_remedy("prop", "radf", fmt::format("{}", r0f), "a factor above 0 and at most 10"));
    if (lmax < 0)
        fatalerr_remedy(1, card_label, "Input error - LMAX must not be negative", lmax, 0,
                        option_remedy("prop", "lmax", std::to_string(lmax), "an order in 0 to 30"));
    // The upper ends: the factors are F7.4 fields of $prop_grid; a radial
    // grid has at most 400 points (0 sizes it by the factor), and the
    // harmonic tables grow as (LMax+1)(2 LMax+1) per occupied orbital.
    checked_real_option(card_label, "prop", "fact", fac, cval[4], 0.0, 10.0,
                        "the radial grid factor must lie above 0 and at most 10");
    checked_real_option(card_label, "prop", "radf", r0f, cval[5], 0.0, 10.0,
                        "the cut-off length factor must lie above 0 and at most 10");
    checked_int_option(card_label, "prop", "lmax", lmax, cval[6], 0, 30, "the angular order must lie in 0 to 30");
    checked_int_option(card_label, "prop", "nrad", nrad, cval[7], 0, 400,
                       "the radial points must lie in 0 (by the factor) to 400");

    // PROPMAIN recognises exactly these words, so a change here needs the matching change in its
    // test of $prop. With neither spin nor efg on the card, "none" makes it print its heading and
    // stop.
    std::string text;
    if (found[1] == 1 && found[2] == 1)
        text = "spin   efg";
    else if (found[1] == 1)
        text = "spin";
    else if (found[2] == 1)
        text = "efg";
    else
        text = "none";
    // Reached only after all values have passed their checks, so a refused card leaves the control
    // file as it was.
    const int cu = open_job_file(".control");
    wrcntrl(cu, 5, "$prop", cntrl::text, 0, 0.0, text);
    WrPROPG(cu, fac, r0f, lmax, nrad, nang);
    wrcntrl(cu, 6, "$print", cntrl::integer, print_level, 0.0, {});
    io::close_unit(cu);
}

void PROPERTY(std::int64_t navail, std::int64_t ifree)
{
    // Dimensions first, then memory, then the run: the size of the request depends on the job
    // files, and everything the run needs afterwards travels in PropJob.
    const PropDims d = read_dims();
    const i64 required = required_words(d);
    // required counts words of 8 bytes, while the shortage is reported in bytes.
    if (navail < required)
        allocerr(8 * required, 8, "PROPERTY");
    const i64 first = getmem(required);
    // The block must begin at the very word the caller named as free; any other start means that
    // the caller and the memory manager disagree about what is in use.
    if (first != ifree)
        fatalerr(1, "PROPERTY", "work array not free from the given word", first, ifree);
    // The values are matched by position and many share one type, so exchanging two of them,
    // nalpha and nbeta for instance, would compile without complaint.
    PropJob job{d.natoms, d.nalpha, d.nbeta, d.closed, d.ncf, d.ncs, d.nprim, d.grid, first, required, d.ntrans};
    para_prop(job);
    // Gives back the one block taken by getmem above, which ends the life of all spans cut from
    // it.
    retmem(1);
}

void PROPMAIN(const PropJob& job)
{
    const int iout = igetival("iout");
    const i64 n = job.natoms, ncf = job.ncf;
    Block block(job.first, job.words);

    int unit = open_job_file(".control");
    // A print level of 1 is the starting value handed to rdcntrl; levels above 1 add the grid
    // options to the output.
    i64 print_level = 1, count = 0;
    double unused = 0.0;
    std::string text;
    rdcntrl(unit, 6, "$print", cntrl::integer, print_level, unused, text);
    rdcntrl(unit, 5, "$prop", cntrl::text, count, unused, text);
    io::close_unit(unit);
    // The card writes "spin", "efg", both (read back as "spinefg") or
    // "none"; any other text would drop a property without a word.
    text.erase(text.find_last_not_of(' ') + 1);
    // Splits the text into an optional leading "spin" and a remainder. "spinefg" gives the rest
    // "efg" and both properties, "spin" an empty rest, "efg" is all rest; "spinx" is refused, and
    // so is an empty text.
    const bool want_spin = text.starts_with("spin");
    const std::string_view rest = std::string_view(text).substr(want_spin ? 4 : 0);
    const bool want_efg = rest == "efg";
    const bool known = want_spin ? rest.empty() || want_efg : want_efg || rest == "none";
    if (!known)
        fatalerr(1, "PROPMAIN",
                 "Damaged job file " + jobfile(".control") + ": $prop holds " + text +
                     ", not spin, efg, both or none",
                 0, 0);

    both_units("");
    both_units(std::string(26, ' ') + " ** NUCLEAR PROPERTIES **");
    if (print_level > 1) {
        io::writef(iout, "(A,F10.4)", std::string(" Integral density cut-off length radial factor:"), job.grid.r0f);
        io::writef(iout, "(A,I6)", std::string(" maximum angular order (LMax):    "), job.grid.lmax);
        io::writef(iout, "(A,F10.4)", std::string(" radial grid factor:             "), job.grid.fac);
        // Padding keeps substr(4, 3) within the string when the text is only "efg". It may also
        // move the characters, so rest, a view into text, must not be used after this point.
        text.resize(20, ' ');
        io::write_line(iout, " properties to be computed:  " + text.substr(0, 4) + "  " + text.substr(4, 3));
    }
    if (!want_spin && !want_efg)
        return;

    // Molecule and basis, the basis in the shell order of the SCF (that of
    // the orbital files).
    std::vector<std::string> names(static_cast<std::size_t>(n));
    const std::span<double> xyz = block.reals(3 * n);
    unit = open_job_file(".coord");
    std::vector<std::int64_t> boundaries(2);
    // The nuclear charges of the job file (ECP atoms carry their reduced
    // charge there), so that the card needs nothing but the job files.
    const std::span<double> charges = block.reals(n);
    std::vector<double> masses(static_cast<std::size_t>(n));
    RdCoordF(unit, n, names, xyz, -1, boundaries, charges, masses);
    io::close_unit(unit);
    const BasdatTable basdat(block.reals(13 * job.nprim));
    const InxTable inx(i4view(block.take(12 * job.ncs), inx_words * job.ncs));
    std::vector<std::int32_t> records(static_cast<std::size_t>(shell_record_words * job.ncs));
    const I4View record_view(reinterpret_cast<std::byte*>(records.data()), i64(records.size()));
    unit = open_job_file(".basis");
    const BasisCounts counts = RdBASIS(unit, n, names, xyz, record_view, basdat);
    io::close_unit(unit);
    // The tables were sized from the dimensions read earlier, and the steps that follow run over
    // job.ncs and job.nprim, so a basis file with other counts must stop the run first.
    if (counts.nshells != job.ncs || counts.nprims != job.nprim)
        fatalerr(1, "PROPMAIN", "Basis file differs from its dimensions: shells, primitives", counts.nshells,
                 counts.nprims);
    buildinx(n, job.ncs, record_view, inx);
    basnorm(job.ncs, inx, basdat);
    // GetAtNo works on a copy, so the names printed in the result tables stay as they were read.
    std::vector<std::string> lowered = names;
    std::vector<std::int32_t> iatno(static_cast<std::size_t>(n));
    GetAtNo(n, lowered, iatno);
    // Matches the last term of required_words; the ncf x ncf square for the orbital files is taken
    // from this room just below.
    memcheck(block.left(), 13 * job.ncs + ncf + ncf * ncf, 8, "PROPMAIN");
    std::vector<std::int32_t> fmap(static_cast<std::size_t>(ncf)), perm(static_cast<std::size_t>(job.ncs)),
        copy(static_cast<std::size_t>(inx_words * job.ncs));
    // Presents a vector of 32-bit integers as the byte-based view that reorder expects. The view
    // does not own the data, so the vector must stay alive and keep its size meanwhile.
    const auto view = [](std::vector<std::int32_t>& v) {
        return I4View(reinterpret_cast<std::byte*>(v.data()), i64(v.size()));
    };
    // Must come before the orbitals are combined with the basis and before minexps and primnorm,
    // whose tables are built from inx and would otherwise follow the old shell order.
    reorder(job.ncs, inx, view(fmap), view(perm), view(copy), iatno);

    // Occupied orbitals of the SCF, orbital index fastest.
    const std::string stem = jobfile("");
    // Shared by the alpha and beta files: each call of occupied overwrites it, after the previous
    // call has copied its orbitals into a block of their own.
    const std::span<double> square = block.reals(ncf * ncf);
    const auto occupied = [&](const std::string& path, i64 nocc, std::string_view message) {
        read_orbitals(path, ncf, nocc, square, message);
        const std::span<double> c = block.reals(ncf * nocc);
        // Transposes while copying, so that the values of all orbitals for one basis function lie
        // side by side. With ncf = 3 and nocc = 2, function 1 of orbital 0 (counted from 0) moves
        // from square[1] to c[2].
        for (i64 k = 0; k < nocc; ++k)
            for (i64 i = 0; i < ncf; ++i)
                c[std::size_t(i * nocc + k)] = square[std::size_t(k * ncf + i)];
        return c;
    };
    check_analysed_orbitals(mos_label, stem + ".mos", "prop");
    if (!job.closed)
        check_analysed_orbitals(mos_label, stem + ".mob", "prop");
    // The number of sets tells nucspin which case it has: one set with 2 electrons per orbital, or
    // alpha and beta with 1 each.
    std::vector<OccupiedSet> sets;
    sets.push_back({std::int32_t(job.nalpha), occupied(stem + ".mos", job.nalpha, "MOS File Does Not Exist"),
                    job.closed ? 2.0 : 1.0});
    if (!job.closed)
        sets.push_back({std::int32_t(job.nbeta), occupied(stem + ".mob", job.nbeta, "MOB File Does Not Exist"), 1.0});

    // Quadrature tables.
    const std::span<double> nndist = block.reals(n), rdist = block.reals(n * n), aij = block.reals(n * n);
    const std::span<double> xang = block.reals(3 * lebedev_points), wang = block.reals(lebedev_points);
    beckeadj(std::int32_t(n), xyz, iatno, nndist, rdist, aij, xang, wang);
    const std::span<double> amin = block.reals(job.ncs), factors = block.reals(2 * job.nprim);
    minexps(std::int32_t(job.ncs), basdat, inx, amin);
    primnorm(std::int32_t(job.ncs), basdat, inx, factors);
    // Mostly views of the arrays above, not copies, so these arrays have to outlive every nucspin
    // and nucefgc call that gets g.
    const NucGrid g{std::int32_t(n), xyz, iatno, charges, rdist, aij, xang, wang, std::int32_t(job.ncs),
                    std::int32_t(ncf), basdat, inx, factors, amin, std::int32_t(print_level)};

    // Two columns of n values: for n = 3 the second atom has its delta-function value in charge[1]
    // and its integral value in charge[4]. The spin array is taken for closed shells too, but
    // printed only for open ones.
    const std::span<double> charge = block.reals(2 * n), spin = block.reals(2 * n);
    if (want_spin) {
        for (std::int32_t a = 1; a <= n; ++a)
            nucspin(a, g, sets, job.grid, charge, spin);
        both_units("");
        both_units(" <== CHARGE AND SPIN DENSITY AT THE NUCLEUS  (atomic units)  ==>");
        both_units("");
        if (job.closed) {
            both_units("                    CHARGE  DENSITY");
            both_units("    Atom     Delta Function  Integral Value");
        } else {
            both_units(std::string(20, ' ') + "CHARGE  DENSITY" + std::string(20, ' ') + "SPIN  DENSITY");
            both_units("  Atom     Delta Function  Integral Value  Delta Function  Integral Value");
        }
        for (i64 a = 0; a < n; ++a) {
            std::string line = io::fstr("(I4,1X,A4,2X)", a + 1, names[std::size_t(a)].substr(0, 4));
            line += io::fstr("(F12.5,5X,F12.5,5X)", charge[std::size_t(a)], charge[std::size_t(n + a)]);
            if (!job.closed)
                line += io::fstr("(F12.5,5X,F12.5,5X)", spin[std::size_t(a)], spin[std::size_t(n + a)]);
            both_units(line);
        }
    }

    if (want_efg) {
        const std::span<double> tensors = block.reals(9 * n);
        // nucefgc adds to the tensors, so they have to start from zero.
        std::fill(tensors.begin(), tensors.end(), 0.0);
        // Every atom is a target in every call: the cell of one atom contributes to the gradient
        // at all nuclei, so no tensor is complete until the loop over a has ended.
        std::vector<std::int32_t> list(static_cast<std::size_t>(n));
        for (std::int32_t a = 0; a < n; ++a)
            list[std::size_t(a)] = a + 1;
        for (std::int32_t a = 1; a <= n; ++a)
            nucefgc(a, g, list, sets, job.grid, tensors);
        // Has to stand between the accumulation and the scaling by 3 below, because it reads and
        // writes the off-diagonal words as thirds.
        carry_tensors_to_images(n, job.ntrans, xyz, tensors);
        both_units("");
        both_units(" ELECTRIC FIELD GRADIENT COMPONENTS in atomic units (Tensor Representation)");
        both_units("  Atom       3XX-RR     3YY-RR     3ZZ-RR      3XY        3XZ        3YZ");
        std::vector<std::array<double, 6>> full(static_cast<std::size_t>(n));
        for (i64 a = 0; a < n; ++a) {
            double* t = tensors.data() + 9 * a;
            // The scaling is done in place, and the eigenvalue loop further down relies on it. The
            // words are stored as xx, xy, yy, xz, yz, zz, while the table prints the diagonal
            // first, hence the order t[0], t[2], t[5], t[1], t[3], t[4].
            t[1] *= 3.0;
            t[3] *= 3.0;
            t[4] *= 3.0;
            both_units(io::fstr("(I4,1X,A4,1X,6(F10.5,1X))", a + 1, names[std::size_t(a)].substr(0, 4), t[0], t[2],
                                t[5], t[1], t[3], t[4]));
        }
        both_units("");
        both_units(" INVARIANT EIGENVALUES OF THE EFG TENSOR");
        both_units("  Atom               Eigenvalues");
        for (i64 a = 0; a < n; ++a) {
            std::array<double, 9> m{};
            std::array<double, 3> e{};
            std::array<double, 9> scratch{};
            // Only the first six of an atom's nine words are the packed tensor. They are expanded
            // to a full 3 x 3 matrix in m, a local array, so the diagonalisation leaves the stored
            // tensors alone.
            expandsym(3, std::span<const double>(tensors.data() + 9 * a, 6), m);
            lapdiag(m, 3, scratch, e);
            both_units(io::fstr("(I4,1X,A4,1X,3(F10.5,1X))", a + 1, names[std::size_t(a)].substr(0, 4), e[0], e[1],
                                e[2]));
        }
    }
}

} // namespace zam
