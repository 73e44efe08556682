// The one-electron integral driver (see oneint.hpp): inton, onepair, incons
// and the shared shell-pair worker that the integrals between two bases and
// the symmetry-image search use as well.
//
// Numbering is 1-based for shells, primitives, functions and atoms, as in
// the basis tables; block offsets are 0-based.
#include "integrals/oneel/oneint.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/potential.hpp"
#include "integrals/oneel/spherical.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::int32_t max_type = 12; // the spherical i type never reaches the integrals
// Coefficients start at word 2 of a primitive's record and the centre at word 11, so contractions
// 0 to 8 (words 2 to 10) are as many as fit in between.
constexpr std::int32_t max_ngc = 8;
constexpr std::int32_t max_shell_prims = 30; // the basis tables hold 1 to 30 per shell
// Indexed by shell type minus 1. Spherical types 4, 6, 11 and 12 share the class of the Cartesian
// types 5, 7, 8 and 9, because integrals are first made over Cartesian components and pairblock
// transforms them afterwards. The 13th entry lies beyond max_type, so shelldesc stops before it is
// used.
constexpr std::array<std::int32_t, 13> type_class{1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};

// ((2/pi) sqrt(ab)/(a+b))^(3/2) exp(-ab/(a+b) |A-B|^2): the two s-type
// normalisation factors, the Gaussian-product prefactor and (a+b)^(-3/2).
inline double pair_factor(double a, double b, const Vec3& A, const Vec3& B)
{
    const double zeta = a + b;
    const double r2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
    // s * sqrt(s) is s^(3/2) without a call to pow. For a = b = 1 on one centre s is 1/pi, so the
    // factor is pi^(-3/2); the three one-dimensional sums over the weights give pi^(3/2), and the
    // overlap of the normalised primitive with itself comes out as 1.
    const double s = (2.0 / std::numbers::pi) * std::sqrt(a * b) / zeta;
    return s * std::sqrt(s) * std::exp(-a * b / zeta * r2);
}

// The contraction coefficients of one primitive per contraction and
// Cartesian component; an sp shell uses word 2 for its s and word 3 for its
// p components.
struct PrimCoefs {
    double exponent = 0.0;
    Vec3 centre{};
    std::array<double, max_ngc + 1> coef{};
    double p_coef = 0.0; // sp shells
};

// p is the 1-based row in the primitive table. The descriptor must come from shelldesc, whose
// limit on ngc keeps the coefficient loop inside coef and short of the centre words.
inline PrimCoefs read_primitive(const BasdatTable& prims, std::int64_t p, const ShellDesc& s)
{
    PrimCoefs c;
    c.exponent = prims.get(p, 1);
    // A non-positive exponent makes every integral of the pair undefined.
    if (!(c.exponent > 0.0) || !std::isfinite(c.exponent))
        fatalerr(1, "onepair", "exponent of a primitive is not positive", p, 0);
    for (std::int32_t g = 0; g <= s.ngc; ++g)
        c.coef[std::size_t(g)] = prims.get(p, 2 + g);
    // shelldesc refuses an sp shell with general contractions, so word 3 cannot also be a second
    // contraction's coefficient here.
    if (s.type == 3)
        c.p_coef = prims.get(p, 3);
    c.centre = {prims.get(p, 11), prims.get(p, 12), prims.get(p, 13)};
    return c;
}

// Component 0 of an sp shell is its s function and components 1 to 3 are its p functions, so the
// coefficient depends on the component there; for other types it depends on the contraction alone.
inline double component_coef(const PrimCoefs& c, const ShellDesc& s, std::int32_t g, std::int32_t m)
{
    return (s.type == 3 && m > 0) ? c.p_coef : c.coef[std::size_t(g)];
}

// Used for the printed heading alone. Zero prints as a blank, for operators without a direction,
// and a number outside 0 to 3 as a star.
char direction_char(std::int32_t d)
{
    switch (d) {
    case 0:
        return ' ';
    case 1:
        return 'x';
    case 2:
        return 'y';
    case 3:
        return 'z';
    default:
        return '*';
    }
}

// Indexed by the integral kind, not by the operator code of oneop; inton checks the range of the
// kind before it looks up a name.
constexpr std::array<std::string_view, 11> kind_names{"ovrlap", "h0-mtx", "kinetic", "dipole", "rsquare", "secmms",
                                                      "nucpot", "efield", "fdgrad", "h0-str", ""};

[[noreturn]] void wrong_direction(std::int32_t digit)
{
    fatalerr(1, "incons", "Cartesian directions are wrong, <1 or >3", digit, 0);
}

// Operator powers of kind 10: every decimal digit of d1 and d2 names one
// factor x (1), y (2) or z (3); only the last digit may be 0 (no factor).
Powers3 moment_powers(std::int32_t d1, std::int32_t d2)
{
    // A value up to 10 is kept whole as one digit with 0 behind it, so 10 itself is refused below
    // as a digit above 3. A value of three digits fails the same way: 123 splits into 12 and 3.
    const auto digits = [](std::int32_t d) {
        return d > 10 ? std::array<std::int32_t, 2>{d / 10, d % 10} : std::array<std::int32_t, 2>{d, 0};
    };
    const auto first = digits(d1);
    const auto second = digits(d2);
    const std::array<std::int32_t, 4> all{first[0], first[1], second[0], second[1]};
    Powers3 power{0, 0, 0};
    for (std::size_t n = 0; n < all.size(); ++n) {
        const std::int32_t digit = all[n];
        // The 0 that fills up a one-digit value is accepted in the last place alone, so d1 needs
        // two digits while d2 may have one. d1 = 12 with d2 = 3 gives the digits 1, 2, 3, 0 and
        // the powers (1, 1, 1), the operator xyz; d1 = 11 with d2 = 23 gives x^2 y z.
        const std::int32_t lowest = n == 3 ? 0 : 1;
        if (digit < lowest || digit > 3)
            wrong_direction(digit);
        if (digit > 0)
            ++power[std::size_t(digit - 1)];
    }
    return power;
}

} // namespace

// Turns one row of the shell table into a descriptor and checks what the fixed arrays of pairblock
// and read_primitive rely on: the type, the contraction count and the number of primitives. Build
// descriptors here, since pairblock does not repeat these checks.
ShellDesc shelldesc(const InxTable& inx, std::int64_t shell, std::int64_t nprims)
{
    ShellDesc s;
    s.type = inx.get(shell, 12);
    if (s.type < 1 || s.type > max_type)
        fatalerr(1, "onepair", "shell type not handled by the integral code", shell, s.type);
    s.cls = type_class[std::size_t(s.type - 1)];
    s.nfun = inx.get(shell, 3);
    if (s.nfun != functions_per_component(s.type))
        fatalerr(1, "onepair", "shell function count does not match its type", shell, s.nfun);
    s.ncart = class_ncart(s.cls);
    // ngc counts the contractions beyond the first, so a shell has ngc + 1 of them and 0 means an
    // ordinary shell.
    s.ngc = inx.get(shell, 4);
    if (s.ngc < 0 || s.ngc > max_ngc || (s.type == 3 && s.ngc != 0))
        fatalerr(1, "onepair", "general contraction count out of range", shell, s.ngc);
    // The primitives are first_prim + 1 to last_prim: the first word is an offset, the last an
    // inclusive position. Offsets 4 and 7 mean primitives 5, 6 and 7.
    s.first_prim = inx.get(shell, 1);
    s.last_prim = inx.get(shell, 5);
    // A shell with last_prim <= first_prim is empty and passes whatever its offsets are; pairblock
    // then leaves its block at zero.
    if (s.last_prim > s.first_prim && (s.first_prim < 0 || s.last_prim > nprims))
        fatalerr(1, "onepair", "shell primitives outside the primitive table", shell, s.last_prim);
    if (std::int64_t(s.last_prim) - s.first_prim > max_shell_prims)
        fatalerr(1, "onepair", "more than 30 primitives in a shell", shell, std::int64_t(s.last_prim) - s.first_prim);
    s.centre = inx.get(shell, 2);
    // An offset as well: the first function of the shell is number first_fun + 1.
    s.first_fun = inx.get(shell, 11);
    if (s.first_fun < 0)
        fatalerr(1, "onepair", "negative first function of a shell", shell, s.first_fun);
    s.spherical = s.type == 4 || s.type == 6 || s.type == 11 || s.type == 12;
    return s;
}

// Translates an operator code into the form primblock dispatches on. Operators that are plain
// products of x, y and z keep the default form and differ in their powers; the attraction list is
// left for the caller to set.
OneOp oneop(std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2, const NucTable& nuc)
{
    OneOp o;
    switch (op) {
    case 1:
        break;
    case 2:
        o.form = OneOp::Form::kinetic;
        break;
    case 3:
        // A dipole direction outside 1 to 3 falls back to x, whereas the second moments below
        // treat it as fatal.
        o.power[std::size_t(d1 >= 1 && d1 <= 3 ? d1 - 1 : 0)] = 1;
        break;
    case 4:
        o.form = OneOp::Form::rsquare;
        break;
    case 5:
        if (d1 < 1 || d1 > 3)
            wrong_direction(d1);
        if (d2 < 1 || d2 > 3)
            wrong_direction(d2);
        // Two increments rather than assignments, so equal directions add up: d1 = d2 = 1 gives
        // the power 2 for x^2.
        ++o.power[std::size_t(d1 - 1)];
        ++o.power[std::size_t(d2 - 1)];
        break;
    case 6:
        o.form = OneOp::Form::potential;
        o.point = nuc.xyz(atom);
        // The charge enters the neglect test of pairblock and nothing else; the potential
        // integrals of this form are not multiplied by it.
        o.screen = std::fabs(nuc.charge(atom));
        break;
    case 10:
        o.power = moment_powers(d1, d2);
        break;
    default:
        // Codes 7 (field) and 8 (finite-difference gradient) have names but
        // no operator; a block of zeros would pass for a result.
        fatalerr(1, "incons", "no one-electron operator for this code", op, 0);
    }
    return o;
}

// Fills the Cartesian block of one primitive pair. Product and potential operators are handed on,
// while kinetic and r^2 are assembled here from one-dimensional tables. f has to carry the
// Gaussian exponential and (a+b)^(-3/2), as pair_factor does. The screening and attraction members
// of op are not looked at; pairblock handles them.
void primblock(std::int32_t c1, std::int32_t c2, const OneOp& op, double a, double b, double f, const Vec3& A,
               const Vec3& B, std::span<double> out)
{
    static constexpr Powers3 none{0, 0, 0};
    switch (op.form) {
    case OneOp::Form::product:
        xyzfac(c1, c2, a, b, f, A, B, none, none, op.power, out);
        return;
    case OneOp::Form::potential:
        rysnuc(c1, c2, a, b, f, A, B, op.point, out);
        return;
    case OneOp::Form::kinetic:
    case OneOp::Form::rsquare:
        break;
    }

    const auto comp1 = cart_powers(c1);
    const auto comp2 = cart_powers(c2);
    const auto n2 = std::int64_t(comp2.size());
    if (std::int64_t(out.size()) < std::int64_t(comp1.size()) * n2)
        fatalerr(1, "incons", "block array too short", std::int64_t(out.size()), std::int64_t(comp1.size()) * n2);
    const std::int32_t l1 = class_power(c1);
    const std::int32_t l2 = class_power(c2);
    // Room for powers 0 to 8 on both centres. The kinetic term of an i shell needs 6 + 2 = 8 on
    // the second centre and so uses the full width.
    constexpr std::size_t tsize = std::size_t(max_table_power + 1) * (max_table_power + 1);

    if (op.form == OneOp::Form::kinetic) {
        // -1/2 d^2/dx^2 acting on the second primitive:
        // b(2l + 1) x^l - 2b^2 x^(l+2) - l(l-1)/2 x^(l-2), per direction. One
        // table per direction up to power l2 + 2 serves all three terms.
        const std::int32_t cols = l2 + 3;
        // Left uninitialised because gherm1d fills rows 0 to l1 and columns 0 to l2 + 2, and
        // nothing else is read. The row stride is cols, not the full width of the array.
        std::array<std::array<double, tsize>, 3> t;
        for (std::size_t d = 0; d < 3; ++d)
            gherm1d(l1, l2 + 2, 0, a, b, A[d], B[d], t[d]);
        for (std::size_t m1 = 0; m1 < comp1.size(); ++m1) {
            const auto& u = comp1[m1];
            for (std::int64_t m2 = 0; m2 < n2; ++m2) {
                const auto& v = comp2[std::size_t(m2)];
                std::array<double, 3> s0;
                std::array<double, 3> sp;
                std::array<double, 3> sm;
                for (std::size_t d = 0; d < 3; ++d) {
                    const double* row = t[d].data() + u[d] * cols;
                    s0[d] = row[v[d]];
                    sp[d] = row[v[d] + 2];
                    // The test keeps the index from going below the row; for powers 0 and 1 the
                    // factor l(l-1)/2 is zero anyway. For xx the x direction has l = 2, giving a
                    // factor of 1 times the power 0 entry.
                    sm[d] = v[d] >= 2 ? 0.5 * v[d] * (v[d] - 1) * row[v[d] - 2] : 0.0;
                }
                const std::int32_t L = v[0] + v[1] + v[2];
                const double overlap = s0[0] * s0[1] * s0[2];
                const double raised = sp[0] * s0[1] * s0[2] + s0[0] * sp[1] * s0[2] + s0[0] * s0[1] * sp[2];
                const double lowered = sm[0] * s0[1] * s0[2] + s0[0] * sm[1] * s0[2] + s0[0] * s0[1] * sm[2];
                // The terms b(2l + 1) of the three directions share the same overlap and add up to
                // b(2L + 3). For two s primitives with a = b = 1 on one centre, and f from
                // pair_factor, the overlap part gives 3 and the raised part 2 * 3/4, so the result
                // is 1.5.
                out[m1 * std::size_t(n2) + std::size_t(m2)] =
                    f * (b * (2 * L + 3) * overlap - 2.0 * b * b * raised - lowered);
            }
        }
        return;
    }

    // x^2 + y^2 + z^2 about the origin.
    const std::int32_t cols = l2 + 1;
    // Two tables per direction, without and with the operator factor x^2. As that factor is taken
    // about the origin, the result changes when the molecule is shifted: two s primitives with a =
    // b = 1 give 0.75 at the origin and 1.75 at (1, 0, 0).
    std::array<std::array<double, tsize>, 3> t0;
    std::array<std::array<double, tsize>, 3> t2;
    for (std::size_t d = 0; d < 3; ++d) {
        gherm1d(l1, l2, 0, a, b, A[d], B[d], t0[d]);
        gherm1d(l1, l2, 2, a, b, A[d], B[d], t2[d]);
    }
    for (std::size_t m1 = 0; m1 < comp1.size(); ++m1) {
        const auto& u = comp1[m1];
        for (std::int64_t m2 = 0; m2 < n2; ++m2) {
            const auto& v = comp2[std::size_t(m2)];
            std::array<double, 3> s0;
            std::array<double, 3> s2;
            for (std::size_t d = 0; d < 3; ++d) {
                s0[d] = t0[d][std::size_t(u[d] * cols + v[d])];
                s2[d] = t2[d][std::size_t(u[d] * cols + v[d])];
            }
            // Each term puts the squared factor in one direction and plain overlaps in the other
            // two.
            out[m1 * std::size_t(n2) + std::size_t(m2)] =
                f * (s2[0] * s0[1] * s0[2] + s0[0] * s2[1] * s0[2] + s0[0] * s0[1] * s2[2]);
        }
    }
}

// One primitive pair without contraction coefficients, screening or spherical transformation. f
// scales the whole block, so the caller supplies the complete prefactor.
void incons(std::int32_t c1, std::int32_t c2, std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2,
            double a, double b, double f, const Vec3& A, const Vec3& B, std::span<double> out, const NucTable& nuc)
{
    primblock(c1, c2, oneop(op, atom, d1, d2, nuc), a, b, f, A, B, out);
}

// Computes the contracted block of a shell pair. Each shell comes with its own primitive table, so
// the two may belong to different bases. On return there is one sub-block per contraction pair,
// the second shell's contraction running fastest, and within it the second shell's component
// fastest.
void pairblock(const ShellDesc& si, const BasdatTable& pi, const ShellDesc& sj, const BasdatTable& pj,
               const OneOp& op, std::span<double> block)
{
    const std::int64_t nci = si.ncart;
    const std::int64_t ncj = sj.ncart;
    const std::int64_t ncontr = std::int64_t(si.ngc + 1) * (sj.ngc + 1);
    const std::int64_t cart_size = nci * ncj;
    // The Cartesian size is required even when the result is spherical, since the contraction is
    // done in place: a pair of spherical d shells needs 36 elements per contraction pair though 25
    // remain.
    if (std::int64_t(block.size()) < ncontr * cart_size)
        fatalerr(1, "onepair", "shell-pair block array too short", std::int64_t(block.size()), ncontr * cart_size);
    // The primitive loops add into the block, so old contents have to go first.
    std::fill(block.begin(), block.begin() + ncontr * cart_size, 0.0);

    // Shared state that inton sets from ithr. A call that does not come through inton works with
    // whatever value is stored at that moment.
    const double onethr = boyscm().onethr;
    const bool sp_shells = si.type == 3 || sj.type == 3;
    std::array<double, max_cart * max_cart> prim;
    std::array<double, max_cart * max_cart> nucleus;
    std::array<double, max_cart> coef_i;
    std::array<double, max_cart> coef_j;

    // The second shell's primitives are read once for all of the first's.
    std::array<PrimCoefs, max_shell_prims> prims_j;
    const std::int64_t nprim_j = std::max(0, sj.last_prim - sj.first_prim);
    for (std::int64_t q = 0; q < nprim_j; ++q)
        prims_j[std::size_t(q)] = read_primitive(pj, sj.first_prim + q + 1, sj);

    // The Cartesian blocks are contracted first and transformed to spherical
    // functions once per contraction pair: the transformation is linear, so
    // this equals transforming every primitive block, for a fraction of the
    // work.
    for (std::int64_t p = std::int64_t(si.first_prim) + 1; p <= si.last_prim; ++p) {
        const PrimCoefs ci = read_primitive(pi, p, si);
        const double sqrt_a = std::sqrt(ci.exponent);
        for (std::int64_t q = 0; q < nprim_j; ++q) {
            const PrimCoefs& cj = prims_j[std::size_t(q)];
            const double f = pair_factor(ci.exponent, cj.exponent, ci.centre, cj.centre);
            // An estimate of the potential integral's size: f already holds the exponential decay
            // with distance, and the root of the larger exponent scales it. A negative screen
            // switches the test off. Overlap, kinetic and moment blocks are not screened.
            if (op.form == OneOp::Form::potential && op.screen >= 0.0 &&
                op.screen * f * std::max(sqrt_a, std::sqrt(cj.exponent)) < onethr)
                continue;
            primblock(si.cls, sj.cls, op, ci.exponent, cj.exponent, f, ci.centre, cj.centre, prim);
            // Core Hamiltonian: prim holds the kinetic block by now, and each nucleus subtracts
            // its charge times the potential. Skipping a negligible nucleus leaves the kinetic
            // part and the other nuclei in place.
            if (!op.attraction.empty()) {
                const double weight = f * std::max(sqrt_a, std::sqrt(cj.exponent));
                for (const PointCharge& n : op.attraction) {
                    if (op.screen_attraction && std::fabs(n.charge) * weight < onethr)
                        continue;
                    rysnuc(si.cls, sj.cls, ci.exponent, cj.exponent, f, ci.centre, cj.centre, n.point, nucleus);
                    for (std::int64_t k = 0; k < cart_size; ++k)
                        prim[std::size_t(k)] -= n.charge * nucleus[std::size_t(k)];
                }
            }

            // The primitive integrals do not depend on the contraction, so one block serves all
            // the contraction pairs and differs in its coefficients alone.
            for (std::int32_t gi = 0; gi <= si.ngc; ++gi) {
                for (std::int32_t gj = 0; gj <= sj.ngc; ++gj) {
                    double* sub = block.data() + (std::int64_t(gi) * (sj.ngc + 1) + gj) * cart_size;
                    if (!sp_shells) {
                        const double c = ci.coef[std::size_t(gi)] * cj.coef[std::size_t(gj)];
                        for (std::int64_t k = 0; k < cart_size; ++k)
                            sub[k] += c * prim[std::size_t(k)];
                        continue;
                    }
                    // With an sp shell in the pair the coefficient varies within the block, so
                    // each element gets the product for its own row and column.
                    for (std::int64_t m = 0; m < nci; ++m)
                        coef_i[std::size_t(m)] = component_coef(ci, si, gi, std::int32_t(m));
                    for (std::int64_t m = 0; m < ncj; ++m)
                        coef_j[std::size_t(m)] = component_coef(cj, sj, gj, std::int32_t(m));
                    for (std::int64_t m1 = 0; m1 < nci; ++m1)
                        for (std::int64_t m2 = 0; m2 < ncj; ++m2)
                            sub[m1 * ncj + m2] += coef_i[std::size_t(m1)] * coef_j[std::size_t(m2)] *
                                                  prim[std::size_t(m1 * ncj + m2)];
                }
            }
        }
    }

    if (!si.spherical && !sj.spherical)
        return;
    // Column-major view of a sub-block: the second shell runs along the fast
    // index, the first along the slow one. Sub-blocks shrink, so each lands
    // at or before where it was read and the later ones are still intact.
    const SphPair ri = sph_routines(si.type);
    const SphPair rj = sph_routines(sj.type);
    const std::int64_t sph_size = std::int64_t(si.nfun) * sj.nfun;
    std::array<double, max_cart * max_cart> work;
    for (std::int64_t s = 0; s < ncontr; ++s) {
        const std::span<double> sub = block.subspan(std::size_t(s * cart_size), std::size_t(cart_size));
        // The first shell goes first, while the second still has its ncj Cartesian components; the
        // second then sees si.nfun rows. The last argument is the length of the index left alone,
        // so swapping the two steps would need other lengths.
        if (si.spherical)
            ri.second(work, sub, ncj);
        if (sj.spherical)
            rj.first(work, sub, si.nfun);
        // Closes the gaps left by the shrinking. For two spherical d shells sub-block 1 is read at
        // 36 and stored at 25 to 49, clear of sub-block 2, which starts at 72. Working from the
        // last sub-block down would overwrite unread data.
        std::copy(sub.begin(), sub.begin() + sph_size, block.begin() + s * sph_size);
    }
}

// Both shells come from one basis. Their descriptors are rebuilt and checked on each call, which
// inton avoids by keeping them in a list. The block must hold the Cartesian size that pairblock
// asks for.
void onepair(std::int64_t ics, std::int64_t jcs, const InxTable& inx, const BasdatTable& basdat, const NucTable& nuc,
             std::span<double> block, std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2)
{
    const ShellDesc si = shelldesc(inx, ics, basdat.nprims());
    const ShellDesc sj = shelldesc(inx, jcs, basdat.nprims());
    pairblock(si, basdat, sj, basdat, oneop(op, atom, d1, d2, nuc), block);
}

// Fills the packed lower triangle over shells 1 to ncs. The array is not cleared, so elements that
// no shell pair reaches keep the caller's values. na has two meanings: the number of nuclei for
// the core Hamiltonian, and the number of the one nucleus for the bare potential.
void inton(std::int32_t kind, std::int64_t na, std::span<double> result, const InxTable& inx, std::int32_t d1,
           std::int32_t d2, const BasdatTable& basdat, const NucTable& nuc, std::int64_t ncs)
{
    if (kind < kind_overlap || kind > kind_moment)
        fatalerr(1, "inton", "unknown one-electron integral kind", kind, 0);
    const std::int32_t iprn = igetival("iprn");
    const std::int32_t iout = igetival("iout");
    const std::int64_t ncf = igetival("ncf");
    const double ithr = rgetrval("ithr");

    // Both core Hamiltonian kinds start from the kinetic operator and get their nuclei through the
    // attraction list in the pair loop. Kinds other than these and the overlap use their own
    // number as operator code, and oneop stops those it has no operator for.
    const std::int32_t op = (kind == kind_h0 || kind == kind_h0_str) ? 2 : (kind == kind_overlap ? 1 : kind);
    if (kind == kind_overlap || kind == kind_h0 || kind == kind_kinetic || kind == kind_rsquare ||
        kind == kind_nucpot)
        d1 = 0;
    // oneop would fall back to x by itself, but correcting d1 here makes the printed heading name
    // the direction that is computed.
    if (kind == kind_dipole && (d1 < 1 || d1 > 3))
        d1 = 1; // any other direction is the x dipole
    OneOp oper = oneop(op, na, d1, d2, nuc);
    if (kind == kind_nucpot)
        // The bare potential is not scaled by the nucleus' charge, so neither
        // is its neglect test: a ghost centre still has a potential.
        oper.screen = 1.0;

    if (ncs < 0 || ncs > inx.nshells())
        fatalerr(1, "inton", "shell count outside the shell table", ncs, inx.nshells());
    if (ncf < 0 || std::int64_t(result.size()) < ncf * (ncf + 1) / 2)
        fatalerr(1, "inton", "result array shorter than the packed matrix", std::int64_t(result.size()), ncf);

    if (iprn == 1) {
        io::write_line(iout, "");
        io::write_line(iout, "");
        // Moment directions can have two digits, which direction_char would show as a star, so
        // they are printed as numbers.
        if (kind == kind_moment)
            io::writef(iout, "(1X,A6,I6,3X,I0,1X,I0)", std::string(6, ' '), na, d1, d2);
        else
            io::writef(iout, "(1X,A6,I6,3X,A1,A1)", kind_names[std::size_t(kind)].substr(0, 6), na,
                       std::string(1, direction_char(d1)), std::string(1, direction_char(d2)));
        io::write_line(iout, "");
    }

    // Must come before the first pairblock call, which reads it. Terms are neglected a hundred
    // times below the requested threshold because many of them add up; the value stays in place
    // after the return.
    boyscm().onethr = 0.01 * ithr;

    std::vector<ShellDesc> shells(static_cast<std::size_t>(ncs));
    for (std::int64_t s = 1; s <= ncs; ++s) {
        shells[std::size_t(s - 1)] = shelldesc(inx, s, basdat.nprims());
        const ShellDesc& d = shells[std::size_t(s - 1)];
        // This bound keeps the packed index in the store loop inside result, and it is checked for
        // every shell before the first element is written.
        if (d.first_fun + d.nfunctions() > ncf)
            fatalerr(1, "inton", "shell functions beyond ncf", s, ncf);
    }

    // The nuclei of the core Hamiltonian: all of them, or per shell pair
    // only those carrying the two shells.
    std::vector<PointCharge> nuclei;
    if (kind == kind_h0)
        for (std::int64_t atom = 1; atom <= na; ++atom)
            nuclei.push_back({nuc.xyz(atom), nuc.charge(atom)});
    // oper.attraction is a view of this array, so the array has to outlive the pair loop; its
    // contents are replaced for each pair.
    std::array<PointCharge, 2> own{};

    const std::int64_t index = getmem(onepair_block_size);
    const std::span<double> block = work_span(index, onepair_block_size);

    bool stored = false;
    for (std::int64_t ics = 1; ics <= ncs; ++ics) {
        const ShellDesc& si = shells[std::size_t(ics - 1)];
        // Pairs with jcs <= ics cover the triangle provided that later shells have higher function
        // numbers, since elements with row < col are dropped below.
        for (std::int64_t jcs = 1; jcs <= ics; ++jcs) {
            const ShellDesc& sj = shells[std::size_t(jcs - 1)];
            if (kind == kind_h0) {
                oper.attraction = nuclei;
            } else if (kind == kind_h0_str) {
                own[0] = {nuc.xyz(si.centre), nuc.charge(si.centre)};
                own[1] = {nuc.xyz(sj.centre), nuc.charge(sj.centre)};
                // When both shells sit on the same nucleus it is listed once; two entries would
                // count its attraction twice.
                oper.attraction = std::span<const PointCharge>(own).first(si.centre == sj.centre ? 1 : 2);
            }
            pairblock(si, basdat, sj, basdat, oper, block);
            // Store the lower triangle; a diagonal pair's upper half is its
            // own duplicate and is dropped.
            std::int64_t k = 0;
            // These loops follow the layout pairblock leaves behind, so k has to advance for
            // dropped elements too. A p shell paired with itself reads 9 elements and stores 6.
            for (std::int32_t gi = 0; gi <= si.ngc; ++gi)
                for (std::int32_t gj = 0; gj <= sj.ngc; ++gj)
                    for (std::int32_t ii = 0; ii < si.nfun; ++ii) {
                        const std::int64_t row = std::int64_t(si.first_fun) + std::int64_t(gi) * si.nfun + ii + 1;
                        for (std::int32_t jj = 0; jj < sj.nfun; ++jj, ++k) {
                            const std::int64_t col = std::int64_t(sj.first_fun) + std::int64_t(gj) * sj.nfun + jj + 1;
                            if (row >= col) {
                                // Rows are packed one after another, row n after the n(n-1)/2
                                // elements before it: row 3, column 2 goes to position 3 + 2 - 1 =
                                // 4, counted from 0.
                                result[std::size_t(row * (row - 1) / 2 + col - 1)] = block[std::size_t(k)];
                                stored = true;
                            }
                        }
                    }
        }
    }

    // With no shells nothing was stored and the matrix is not printed.
    if (stored && iprn == 1) {
        io::write_line(iout, "  Matrix  from inton");
        std::vector<io::FmtValue> values;
        for (std::int64_t row = 1; row <= ncf; ++row) {
            // Each row is formatted separately, so it begins on a new line.
            values.clear();
            for (std::int64_t col = 1; col <= row; ++col)
                values.emplace_back(result[std::size_t(row * (row - 1) / 2 + col - 1)]);
            for (const std::string& record : io::format_records("(2X,5F14.9)", values))
                io::write_line(iout, record);
        }
    }
    // Gives back the work block taken by getmem above; block must not be used after this.
    retmem(1);
}

} // namespace zam
