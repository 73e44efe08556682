// Small hand-made bases for the one-electron integral tests: the shell and
// primitive tables the program reads (built in the work array and published
// under the named integers the integral code reads), and the reference
// matrices of the same basis from the independent oracle of
// oracle_oneint.hpp.
//
// Coefficients are given as in a basis text, for normalised primitives; the
// builder normalises them the way the basis card does (divide by the square
// root of the self-overlap, multiply by the exponent factor of the type), so
// that the oracle and the program see the same numbers. The Cartesian
// component orders and spherical combinations of the oracle are written out
// here from the program's definition of its functions, not taken from the
// code under test.
#pragma once

#include "oracle_oneint.hpp"

#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace onetest {

using oracle::real;

struct Atom {
    double charge = 0.0;
    std::array<double, 3> xyz{};
};

// Shell-type codes: 1 s, 2 p, 3 sp, 4 d, 5 d6, 6 f, 7 f10, 8 g15, 9 h21,
// 10 i28, 11 g, 12 h.
struct Shell {
    int type = 1;
    int atom = 1;
    std::vector<double> exps;
    // [contraction][primitive]; an sp shell has the s column then the p column.
    std::vector<std::vector<double>> coefs;
};

struct Basis {
    std::vector<Atom> atoms;
    std::vector<Shell> shells;
};

inline constexpr std::array<int, 13> type_nfun{1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
inline constexpr std::array<int, 13> type_l{0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};

inline int ncontr(const Shell& s)
{
    return s.type == 3 ? 1 : int(s.coefs.size());
}

// Exponent factor of the normalisation, per type (p column of sp shells:
// the p factor).
inline double exponent_factor(int type, double a, bool p_column)
{
    switch (type) {
    case 1:
        return 1.0;
    case 2:
        return 2.0 * std::sqrt(a);
    case 3:
        return p_column ? 2.0 * std::sqrt(a) : 1.0;
    case 4:
    case 5:
        return 4.0 * a;
    case 6:
        return 4.0 / std::sqrt(10.0) * std::pow(a, 1.5);
    case 7:
        return 4.0 / std::sqrt(6.0) * std::pow(a, 1.5);
    case 8:
        return 16.0 / std::sqrt(15.0) * a * a;
    case 9:
        return 32.0 / std::sqrt(105.0) * std::pow(a, 2.5);
    case 10:
        return 64.0 / std::sqrt(945.0) * a * a * a;
    case 11:
        return a * a;
    case 12:
        return std::pow(a, 2.5);
    default:
        return 1.0;
    }
}

// The coefficient columns as the tables hold them.
inline std::vector<std::vector<double>> normalised(const Shell& s)
{
    std::vector<std::vector<double>> out = s.coefs;
    for (std::size_t c = 0; c < out.size(); ++c) {
        const bool p_column = s.type == 3 && c == 1;
        const int l = s.type == 3 ? (p_column ? 1 : 0) : type_l[std::size_t(s.type - 1)];
        double self = 0.0;
        for (std::size_t j = 0; j < s.exps.size(); ++j)
            for (std::size_t k = 0; k < s.exps.size(); ++k)
                self += out[c][j] * out[c][k] *
                        std::pow(2.0 * std::sqrt(s.exps[j] * s.exps[k]) / (s.exps[j] + s.exps[k]), l + 1.5);
        for (std::size_t k = 0; k < s.exps.size(); ++k)
            out[c][k] = out[c][k] / std::sqrt(self) * exponent_factor(s.type, s.exps[k], p_column);
    }
    return out;
}

inline std::int64_t nfunctions(const Basis& basis)
{
    std::int64_t n = 0;
    for (const Shell& s : basis.shells)
        n += std::int64_t(type_nfun[std::size_t(s.type - 1)]) * ncontr(s);
    return n;
}

struct Tables {
    zam::InxTable inx;
    zam::BasdatTable basdat;
    zam::NucTable nuc;
    std::int64_t ncs = 0;
    std::int64_t ncf = 0;
    std::int64_t nsh = 0;
    std::int64_t na = 0;
};

// Builds INX, BASDAT and the nuclear table in the work array and publishes
// ictr, ibas, inuc, ncs, ncf, nsh and na. With reverse_rows the shells'
// primitive rows are stored last shell first, as after a reordering.
inline Tables build_tables(const Basis& basis, bool reverse_rows = false)
{
    Tables t;
    t.ncs = std::int64_t(basis.shells.size());
    t.na = std::int64_t(basis.atoms.size());
    for (const Shell& s : basis.shells)
        t.nsh += std::int64_t(s.exps.size());
    t.ncf = nfunctions(basis);

    const std::int64_t ictr = zam::getimem(zam::inx_words * t.ncs);
    const std::int64_t ibas = zam::getmem(zam::basdat_words * t.nsh);
    const std::int64_t inuc = zam::getmem(zam::nuc_record_words * t.na);
    t.inx = zam::InxTable(zam::i4view(ictr, zam::inx_words * t.ncs));
    t.basdat = zam::BasdatTable(zam::work_span(ibas, zam::basdat_words * t.nsh));
    t.nuc = zam::NucTable(zam::work_span(inuc, zam::nuc_record_words * t.na));

    for (std::int64_t a = 1; a <= t.na; ++a) {
        const Atom& atom = basis.atoms[std::size_t(a - 1)];
        t.nuc.set_charge(a, atom.charge);
        t.nuc.set_xyz(a, atom.xyz);
        t.nuc.set_name(a, "x");
    }

    std::vector<std::int64_t> first_row(basis.shells.size());
    std::int64_t row = 0;
    for (std::size_t k = 0; k < basis.shells.size(); ++k) {
        const std::size_t s = reverse_rows ? basis.shells.size() - 1 - k : k;
        first_row[s] = row;
        row += std::int64_t(basis.shells[s].exps.size());
    }

    std::int64_t fun = 0;
    for (std::int64_t s = 1; s <= t.ncs; ++s) {
        const Shell& shell = basis.shells[std::size_t(s - 1)];
        const auto cols = normalised(shell);
        const int nf = type_nfun[std::size_t(shell.type - 1)];
        const int ngc = ncontr(shell) - 1;
        const std::int64_t first = first_row[std::size_t(s - 1)];
        const std::int64_t nprim = std::int64_t(shell.exps.size());
        for (std::int64_t w = 1; w <= zam::inx_words; ++w)
            t.inx.set(s, w, 0);
        t.inx.set(s, 1, std::int32_t(first));
        t.inx.set(s, 2, shell.atom);
        t.inx.set(s, 3, nf);
        t.inx.set(s, 4, ngc);
        t.inx.set(s, 5, std::int32_t(first + nprim));
        t.inx.set(s, 11, std::int32_t(fun));
        fun += std::int64_t(nf) * (ngc + 1);
        t.inx.set(s, 10, std::int32_t(fun));
        t.inx.set(s, 12, shell.type);
        const auto& centre = basis.atoms[std::size_t(shell.atom - 1)].xyz;
        for (std::int64_t k = 0; k < nprim; ++k) {
            const std::int64_t p = first + k + 1;
            for (std::int64_t w = 1; w <= zam::basdat_words; ++w)
                t.basdat.set(p, w, 0.0);
            t.basdat.set(p, 1, shell.exps[std::size_t(k)]);
            for (std::size_t c = 0; c < cols.size(); ++c)
                t.basdat.set(p, 2 + std::int64_t(c), cols[c][std::size_t(k)]);
            for (std::int64_t d = 0; d < 3; ++d)
                t.basdat.set(p, 11 + d, centre[std::size_t(d)]);
        }
    }

    zam::setival("ictr", std::int32_t(ictr));
    zam::setival("ibas", std::int32_t(ibas));
    zam::setival("inuc", std::int32_t(inuc));
    zam::setival("ncs", std::int32_t(t.ncs));
    zam::setival("ncf", std::int32_t(t.ncf));
    zam::setival("nsh", std::int32_t(t.nsh));
    zam::setival("na", std::int32_t(t.na));
    return t;
}

// ---- The oracle side ----

struct Term {
    real coef;
    oracle::Pow pow;
};

// Cartesian components: d xx yy zz xy xz yz; f and higher by descending
// power of x, then of y; p x y z.
inline std::vector<oracle::Pow> cartesian(int l)
{
    if (l == 2)
        return {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::vector<oracle::Pow> out;
    for (int x = l; x >= 0; --x)
        for (int y = l - x; y >= 0; --y)
            out.push_back({x, y, l - x - y});
    return out;
}

inline oracle::Pow P(int x, int y, int z)
{
    return {x, y, z};
}

// The spherical functions of types 4, 6, 11 and 12 as Cartesian terms.
inline std::vector<std::vector<Term>> spherical(int type)
{
    const real s3 = std::sqrt(3.0L);
    switch (type) {
    case 4: {
        const real c = 1.0L / (2.0L * s3);
        return {{{2 * c, P(0, 0, 2)}, {-c, P(2, 0, 0)}, {-c, P(0, 2, 0)}},
                {{0.5L, P(2, 0, 0)}, {-0.5L, P(0, 2, 0)}},
                {{1, P(1, 1, 0)}},
                {{1, P(1, 0, 1)}},
                {{1, P(0, 1, 1)}}};
    }
    case 6:
        return {{{4, P(2, 1, 0)}, {-1, P(0, 3, 0)}, {-1, P(0, 1, 2)}},
                {{4, P(2, 0, 1)}, {-1, P(0, 2, 1)}, {-1, P(0, 0, 3)}},
                {{4, P(1, 2, 0)}, {-1, P(3, 0, 0)}, {-1, P(1, 0, 2)}},
                {{4, P(0, 2, 1)}, {-1, P(2, 0, 1)}, {-1, P(0, 0, 3)}},
                {{4, P(1, 0, 2)}, {-1, P(3, 0, 0)}, {-1, P(1, 2, 0)}},
                {{4, P(0, 1, 2)}, {-1, P(2, 1, 0)}, {-1, P(0, 3, 0)}},
                {{std::sqrt(40.0L), P(1, 1, 1)}}};
    case 11: {
        const real a = 2.0L / s3;
        const real b = 4.0L * std::sqrt(2.0L / 3.0L);
        return {{{a, P(4, 0, 0)}, {a, P(0, 4, 0)}, {-6 * a, P(2, 2, 0)}},
                {{a, P(4, 0, 0)}, {a, P(0, 0, 4)}, {-6 * a, P(2, 0, 2)}},
                {{a, P(0, 4, 0)}, {a, P(0, 0, 4)}, {-6 * a, P(0, 2, 2)}},
                {{b, P(3, 1, 0)}, {-3 * b, P(1, 1, 2)}},
                {{b, P(1, 3, 0)}, {-3 * b, P(1, 1, 2)}},
                {{b, P(3, 0, 1)}, {-3 * b, P(1, 2, 1)}},
                {{b, P(1, 0, 3)}, {-3 * b, P(1, 2, 1)}},
                {{b, P(0, 3, 1)}, {-3 * b, P(2, 1, 1)}},
                {{b, P(0, 1, 3)}, {-3 * b, P(2, 1, 1)}}};
    }
    case 12: {
        const real c = std::sqrt(8.0L / 15.0L);
        const real e = 4.0L / s3;
        return {{{c, P(5, 0, 0)}, {-10 * c, P(3, 2, 0)}, {5 * c, P(1, 4, 0)}},
                {{c, P(5, 0, 0)}, {-10 * c, P(3, 0, 2)}, {5 * c, P(1, 0, 4)}},
                {{c, P(0, 5, 0)}, {-10 * c, P(2, 3, 0)}, {5 * c, P(4, 1, 0)}},
                {{c, P(0, 5, 0)}, {-10 * c, P(0, 3, 2)}, {5 * c, P(0, 1, 4)}},
                {{c, P(0, 0, 5)}, {-10 * c, P(2, 0, 3)}, {5 * c, P(4, 0, 1)}},
                {{c, P(0, 0, 5)}, {-10 * c, P(0, 2, 3)}, {5 * c, P(0, 4, 1)}},
                {{e, P(4, 0, 1)}, {e, P(0, 4, 1)}, {-6 * e, P(2, 2, 1)}},
                {{e, P(4, 1, 0)}, {e, P(0, 1, 4)}, {-6 * e, P(2, 1, 2)}},
                {{e, P(1, 4, 0)}, {e, P(1, 0, 4)}, {-6 * e, P(1, 2, 2)}},
                {{16 / s3, P(3, 1, 1)}, {-16 / s3, P(1, 3, 1)}},
                {{16.0L / 3, P(3, 1, 1)}, {16.0L / 3, P(1, 3, 1)}, {-32.0L / 3, P(1, 1, 3)}}};
    }
    default:
        return {};
    }
}

// One contracted basis function: primitives (exponent, coefficient with the
// s-type factor (2a/pi)^(3/4)), its centre and its Cartesian terms.
struct Function {
    oracle::Point centre{};
    std::vector<real> exps;
    std::vector<real> coefs;
    std::vector<Term> terms;
};

inline std::vector<Function> functions(const Basis& basis)
{
    std::vector<Function> out;
    for (const Shell& s : basis.shells) {
        const auto cols = normalised(s);
        const auto& xyz = basis.atoms[std::size_t(s.atom - 1)].xyz;
        std::vector<std::vector<Term>> comps;
        std::vector<int> column; // coefficient column per component
        const bool sph = s.type == 4 || s.type == 6 || s.type == 11 || s.type == 12;
        if (sph) {
            comps = spherical(s.type);
        } else if (s.type == 3) {
            comps.push_back({{1, P(0, 0, 0)}});
            for (const auto& p : cartesian(1))
                comps.push_back({{1, p}});
        } else {
            for (const auto& p : cartesian(type_l[std::size_t(s.type - 1)]))
                comps.push_back({{1, p}});
        }
        for (int g = 0; g < ncontr(s); ++g) {
            for (std::size_t m = 0; m < comps.size(); ++m) {
                Function f;
                f.centre = {xyz[0], xyz[1], xyz[2]};
                const std::size_t col = s.type == 3 ? (m == 0 ? 0 : 1) : std::size_t(g);
                for (std::size_t k = 0; k < s.exps.size(); ++k) {
                    const real a = s.exps[k];
                    f.exps.push_back(a);
                    f.coefs.push_back(real(cols[col][k]) * std::pow(2.0L * a / oracle::pi, 0.75L));
                }
                f.terms = comps[m];
                out.push_back(f);
            }
        }
    }
    return out;
}

using PrimIntegral = std::function<real(const oracle::Pow&, const oracle::Pow&, real, real, const oracle::Point&,
                                        const oracle::Point&)>;

inline real element(const Function& fa, const Function& fb, const PrimIntegral& integral)
{
    real sum = 0.0L;
    for (std::size_t p = 0; p < fa.exps.size(); ++p)
        for (std::size_t q = 0; q < fb.exps.size(); ++q) {
            real prim = 0.0L;
            for (const Term& ta : fa.terms)
                for (const Term& tb : fb.terms)
                    prim += ta.coef * tb.coef * integral(ta.pow, tb.pow, fa.exps[p], fb.exps[q], fa.centre, fb.centre);
            sum += fa.coefs[p] * fb.coefs[q] * prim;
        }
    return sum;
}

// Full matrix (row-major, rows from fa) of a primitive integral.
inline std::vector<double> matrix(const std::vector<Function>& fa, const std::vector<Function>& fb,
                                  const PrimIntegral& integral)
{
    std::vector<double> out(fa.size() * fb.size());
    for (std::size_t i = 0; i < fa.size(); ++i)
        for (std::size_t j = 0; j < fb.size(); ++j)
            out[i * fb.size() + j] = double(element(fa[i], fb[j], integral));
    return out;
}

inline PrimIntegral overlap_op()
{
    return [](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
              const oracle::Point& B) { return oracle::overlap_moment(la, lb, a, b, A, B, {0, 0, 0}); };
}

inline PrimIntegral moment_op(oracle::Pow power)
{
    return [power](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
                   const oracle::Point& B) { return oracle::overlap_moment(la, lb, a, b, A, B, power); };
}

inline PrimIntegral kinetic_op()
{
    return [](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
              const oracle::Point& B) { return oracle::kinetic(la, lb, a, b, A, B); };
}

inline PrimIntegral potential_op(std::array<double, 3> c)
{
    const oracle::Point C{c[0], c[1], c[2]};
    return [C](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
               const oracle::Point& B) { return oracle::potential(la, lb, a, b, A, B, C); };
}

// -sum_A Z_A / |r - R_A| over the given atoms (1-based).
inline PrimIntegral attraction_op(const Basis& basis, std::vector<int> atoms)
{
    return [&basis, atoms](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
                           const oracle::Point& B) {
        real sum = 0.0L;
        for (int atom : atoms) {
            const Atom& at = basis.atoms[std::size_t(atom - 1)];
            sum -= real(at.charge) * oracle::potential(la, lb, a, b, A, B, {at.xyz[0], at.xyz[1], at.xyz[2]});
        }
        return sum;
    };
}

inline PrimIntegral sum_op(PrimIntegral first, PrimIntegral second)
{
    return [first, second](const oracle::Pow& la, const oracle::Pow& lb, real a, real b, const oracle::Point& A,
                           const oracle::Point& B) { return first(la, lb, a, b, A, B) + second(la, lb, a, b, A, B); };
}

// Element (I, J), 1-based, of a packed lower triangle by rows.
inline double packed(const std::vector<double>& tri, std::int64_t i, std::int64_t j)
{
    if (i < j)
        std::swap(i, j);
    return tri[std::size_t(i * (i - 1) / 2 + j - 1)];
}

} // namespace onetest
