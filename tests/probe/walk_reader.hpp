// Reads what `zam_probe -walk` prints (the basis it used and every
// integral returned by calcint2) and evaluates the same integrals with the
// independent long-double oracle of tests/integrals, so that a probe test
// can compare a whole molecule integral by integral.
//
// The oracle functions are built from the probe's own basis lines: the
// coefficient as the tables hold it times the s-type factor (2a/pi)^(3/4),
// and for spherical shells the Cartesian combinations written out in
// oracle_basis.hpp from the program's definition of its functions.
#pragma once

#include "../integrals/oracle_basis.hpp"
#include "../integrals/oracle_eri_vrr.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace walktest {

using Quad = std::array<std::int64_t, 4>;

struct WalkShell {
    int type = 1;
    int atom = 1;
    std::int64_t first = 0; // functions first..last, 1-based
    std::int64_t last = 0;
    std::vector<double> exps;
    std::vector<double> coefs;               // first column
    std::vector<std::vector<double>> columns; // [column][primitive]: s, p of sp; one per contraction
};

struct Walk {
    std::vector<std::array<double, 3>> atoms;
    std::vector<WalkShell> shells;    // shell n at n - 1
    std::vector<std::int64_t> owner;  // shell of function f at f - 1
    std::map<Quad, double> integrals; // function quartet (shell-canonical) -> value as returned
    // -forc walks: the nine derivatives (Ax Bx Cx Ay By Cy Az Bz Cz) of each
    // function quartet in the order returned, which names the centres.
    std::map<Quad, std::array<double, 9>> derivatives;
    // -hess walks: the 45 second derivatives of each function quartet (AA,
    // AB, AC, BB, BC, CC; see second_components) in the order returned.
    std::map<Quad, std::array<double, 45>> hessians;
    // -shif walks: the six GIAO values (a_x b_x a_y b_y a_z b_z) of each
    // function quartet in the order returned.
    std::map<Quad, std::array<double, 6>> giao;
    std::int64_t duplicates = 0;      // quartets returned twice
    std::string summary;              // the " probe: walk:" line
    std::int64_t fixed_order = 0;     // survivors kept in the fixed recursion order
    std::int64_t chosen_order = 0;    // survivors whose order the precision test chose
};

// The routes may hand a quartet over with its pairs or its shells the other
// way round; the key orders shells (not functions: the block of a quartet
// with a repeated shell holds every component combination).
inline Quad canonical(const Walk& walk, Quad q)
{
    const auto sh = [&](std::int64_t f) { return walk.owner.at(std::size_t(f - 1)); };
    if (sh(q[0]) < sh(q[1]))
        std::swap(q[0], q[1]);
    if (sh(q[2]) < sh(q[3]))
        std::swap(q[2], q[3]);
    const std::array<std::int64_t, 2> bra{sh(q[0]), sh(q[1])};
    const std::array<std::int64_t, 2> ket{sh(q[2]), sh(q[3])};
    if (bra < ket)
        q = {q[2], q[3], q[0], q[1]};
    return q;
}

// Fields of one line, read with from_chars (the walks are long).
class Fields {
public:
    explicit Fields(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}
    template <class T>
    T next()
    {
        while (at_ < end_ && *at_ == ' ')
            ++at_;
        T value{};
        const auto [ptr, ec] = std::from_chars(at_, end_, value);
        if (ec != std::errc())
            throw std::runtime_error("unreadable walk line");
        at_ = ptr;
        return value;
    }

    bool more()
    {
        while (at_ < end_ && *at_ == ' ')
            ++at_;
        return at_ < end_;
    }

private:
    const char* at_;
    const char* end_;
};

inline Walk read_walk(const std::string& text)
{
    Walk walk;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t eol = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(std::min(eol + 1, rest.size()));
        if (line.starts_with(" D ")) {
            Fields fields(line.substr(2));
            Quad q{};
            for (std::int64_t& f : q)
                f = fields.next<std::int64_t>();
            std::array<double, 9> v{};
            for (double& x : v)
                x = fields.next<double>();
            const Quad key = canonical(walk, q);
            if (!walk.integrals.emplace(key, 0.0).second)
                ++walk.duplicates;
            walk.derivatives.emplace(q, v);
        } else if (line.starts_with(" G ")) {
            Fields fields(line.substr(2));
            Quad q{};
            for (std::int64_t& f : q)
                f = fields.next<std::int64_t>();
            std::array<double, 6> v{};
            for (double& x : v)
                x = fields.next<double>();
            if (!walk.integrals.emplace(canonical(walk, q), 0.0).second)
                ++walk.duplicates;
            walk.giao.emplace(q, v);
        } else if (line.starts_with(" H ")) {
            Fields fields(line.substr(2));
            Quad q{};
            for (std::int64_t& f : q)
                f = fields.next<std::int64_t>();
            std::array<double, 45> v{};
            for (double& x : v)
                x = fields.next<double>();
            walk.hessians.emplace(q, v);
        } else if (line.starts_with(" I ")) {
            Fields fields(line.substr(2));
            Quad q{};
            for (std::int64_t& f : q)
                f = fields.next<std::int64_t>();
            const double v = fields.next<double>();
            if (!walk.integrals.emplace(canonical(walk, q), v).second)
                ++walk.duplicates;
        } else if (line.starts_with(" atom ")) {
            Fields fields(line.substr(5));
            fields.next<int>();
            std::array<double, 3> xyz{};
            for (double& x : xyz)
                x = fields.next<double>();
            walk.atoms.push_back(xyz);
        } else if (line.starts_with(" shell ")) {
            Fields fields(line.substr(6));
            WalkShell s;
            const int n = fields.next<int>();
            s.type = fields.next<int>();
            s.atom = fields.next<int>();
            s.first = fields.next<std::int64_t>();
            s.last = fields.next<std::int64_t>();
            walk.shells.push_back(s);
            walk.owner.resize(std::size_t(s.last), n);
        } else if (line.starts_with(" prim ")) {
            Fields fields(line.substr(5));
            const int n = fields.next<int>();
            WalkShell& s = walk.shells.at(std::size_t(n - 1));
            s.exps.push_back(fields.next<double>());
            for (std::size_t c = 0; fields.more(); ++c) {
                if (s.columns.size() <= c)
                    s.columns.resize(c + 1);
                s.columns[c].push_back(fields.next<double>());
            }
            s.coefs.push_back(s.columns.at(0).back());
        } else if (line.starts_with(" probe: walk: recursion order fixed")) {
            Fields fields(line.substr(line.find("fixed") + 5));
            walk.fixed_order = fields.next<std::int64_t>();
            const std::string_view tail = line.substr(line.find("chosen") + 6);
            walk.chosen_order = Fields(tail).next<std::int64_t>();
        } else if (line.starts_with(" probe: walk:")) {
            walk.summary = std::string(line);
        }
    }
    return walk;
}

inline std::int64_t shell_of(const Walk& walk, std::int64_t function)
{
    return walk.owner.at(std::size_t(function - 1));
}

// Permutational weight of a shell quartet as the block driver folds it into
// every value: 8, halved for i = j, for k = l and for (ij) = (kl).
inline double weight(const Quad& shells)
{
    double w = 8.0;
    if (shells[0] == shells[1])
        w *= 0.5;
    if (shells[2] == shells[3])
        w *= 0.5;
    if (shells[0] == shells[2] && shells[1] == shells[3])
        w *= 0.5;
    return w;
}

// The integral (ij|kl) itself from a value returned with threshold t: the
// driver returns (ij|kl) w / t (no symmetry factor: runs without symmetry).
inline double plain(const Walk& walk, const Quad& q, double value, double thres)
{
    const Quad s{shell_of(walk, q[0]), shell_of(walk, q[1]), shell_of(walk, q[2]), shell_of(walk, q[3])};
    return value * thres * 8.0 / weight(s);
}

// Cartesian terms of every component of a shell type, made once per type.
inline const std::vector<std::vector<onetest::Term>>& type_terms(int type)
{
    static std::map<int, std::vector<std::vector<onetest::Term>>> cache;
    auto [it, fresh] = cache.try_emplace(type);
    if (fresh) {
        it->second = onetest::spherical(type);
        if (type == 3)
            it->second.push_back({{1.0L, {0, 0, 0}}});
        if (it->second.empty() || type == 3)
            for (const oracle::Pow& p : onetest::cartesian(onetest::type_l.at(std::size_t(type - 1))))
                it->second.push_back({{1.0L, p}});
    }
    return it->second;
}

// Cartesian terms of component m of a shell type.
inline const std::vector<onetest::Term>& terms(int type, std::int64_t m)
{
    return type_terms(type).at(std::size_t(m));
}

// The shells of one shell quartet and, per wanted function quartet and
// position, the component's Cartesian terms and the coefficient column
// (the contraction; for sp the s or the p column).
struct QuartetTerms {
    std::array<const WalkShell*, 4> sh{};
    std::array<int, 4> l{};
    std::vector<std::array<const std::vector<onetest::Term>*, 4>> comp;
    std::vector<std::array<std::size_t, 4>> column;
    QuartetTerms(const Walk& walk, const Quad& shells, const std::vector<Quad>& wanted)
        : comp(wanted.size()), column(wanted.size())
    {
        std::array<std::int64_t, 4> nfun{};
        for (std::size_t p = 0; p < 4; ++p) {
            sh[p] = &walk.shells.at(std::size_t(shells[p] - 1));
            l[p] = onetest::type_l.at(std::size_t(sh[p]->type - 1));
            nfun[p] = onetest::type_nfun.at(std::size_t(sh[p]->type - 1));
        }
        for (std::size_t w = 0; w < wanted.size(); ++w)
            for (std::size_t p = 0; p < 4; ++p) {
                const std::int64_t offset = wanted[w][p] - sh[p]->first;
                const std::int64_t m = offset % nfun[p];
                comp[w][p] = &terms(sh[p]->type, m);
                column[w][p] = sh[p]->type == 3 ? (m == 0 ? 0 : 1) : std::size_t(offset / nfun[p]);
            }
    }
    // Primitive k of position p.
    oracle_vrr::Primitive prim(const Walk& walk, std::size_t p, std::size_t k) const
    {
        const auto& xyz = walk.atoms.at(std::size_t(sh[p]->atom - 1));
        return oracle_vrr::Primitive{{xyz[0], xyz[1], xyz[2]}, sh[p]->exps[k]};
    }
    // Its coefficient in column c, with the s-type normalisation.
    long double coef(std::size_t p, std::size_t k, std::size_t c) const
    {
        const long double a = sh[p]->exps[k];
        return (long double)sh[p]->columns.at(c)[k] * std::pow(2.0L * a / oracle_vrr::pi, 0.75L);
    }
};

// The oracle's (ij|kl) for every requested function quartet of one shell
// quartet, with one R table per primitive quartet.
inline std::vector<long double> oracle_quartet(const Walk& walk, const Quad& shells, const std::vector<Quad>& wanted)
{
    const QuartetTerms t(walk, shells, wanted);
    const auto& sh = t.sh;
    const auto& l = t.l;
    const auto& comp = t.comp;
    const auto& column = t.column;
    const auto prim = [&](std::size_t p, std::size_t k) { return t.prim(walk, p, k); };
    const auto coef = [&](std::size_t p, std::size_t k, std::size_t c) { return t.coef(p, k, c); };
    std::vector<long double> out(wanted.size(), 0.0L);
    for (std::size_t i = 0; i < sh[0]->exps.size(); ++i)
        for (std::size_t j = 0; j < sh[1]->exps.size(); ++j)
            for (std::size_t k = 0; k < sh[2]->exps.size(); ++k)
                for (std::size_t m = 0; m < sh[3]->exps.size(); ++m) {
                    const oracle_vrr::Quartet quartet(prim(0, i), prim(1, j), prim(2, k), prim(3, m), l[0] + l[1],
                                                      l[2] + l[3]);
                    for (std::size_t w = 0; w < wanted.size(); ++w) {
                        const long double c = coef(0, i, column[w][0]) * coef(1, j, column[w][1]) *
                                              coef(2, k, column[w][2]) * coef(3, m, column[w][3]);
                        if (c == 0.0L)
                            continue;
                        long double sum = 0.0L;
                        for (const auto& t1 : *comp[w][0])
                            for (const auto& t2 : *comp[w][1])
                                for (const auto& t3 : *comp[w][2])
                                    for (const auto& t4 : *comp[w][3])
                                        sum += t1.coef * t2.coef * t3.coef * t4.coef *
                                               quartet.value(t1.pow, t2.pow, t3.pow, t4.pow);
                        out[w] += c * sum;
                    }
                }
    return out;
}

// The nine first derivatives of (ab|cd) over primitives with powers pa..pd
// with respect to the centres of a, b and c (order Ax Bx Cx Ay ...), from
// d/dA_k x_A^n exp(-a r_A^2) = 2a (n+1_k) - n_k (n-1_k); the quartet must be
// tabulated one order above the powers on each side.
inline std::array<oracle_vrr::real, 9> derivatives(const oracle_vrr::Quartet& quartet,
                                                   const std::array<oracle_vrr::real, 3>& exps,
                                                   const std::array<oracle::Pow, 4>& pw)
{
    std::array<oracle_vrr::real, 9> d{};
    for (int k = 0; k < 3; ++k)
        for (int centre = 0; centre < 3; ++centre) {
            std::array<oracle::Pow, 4> up = pw;
            up[std::size_t(centre)][std::size_t(k)] += 1;
            oracle_vrr::real v = 2.0L * exps[std::size_t(centre)] * quartet.value(up[0], up[1], up[2], up[3]);
            const int n = pw[std::size_t(centre)][std::size_t(k)];
            if (n > 0) {
                std::array<oracle::Pow, 4> down = pw;
                down[std::size_t(centre)][std::size_t(k)] -= 1;
                v -= n * quartet.value(down[0], down[1], down[2], down[3]);
            }
            d[std::size_t(3 * k + centre)] = v;
        }
    return d;
}

// The oracle's nine derivatives for every requested function quartet of one
// shell quartet in the order given (the shells of the first three
// functions are the differentiated centres).
inline std::vector<std::array<long double, 9>> oracle_derivatives(const Walk& walk, const Quad& shells,
                                                                  const std::vector<Quad>& wanted)
{
    const QuartetTerms t(walk, shells, wanted);
    const auto& sh = t.sh;
    const auto& l = t.l;
    const auto& comp = t.comp;
    const auto& column = t.column;
    const auto prim = [&](std::size_t p, std::size_t k) { return t.prim(walk, p, k); };
    const auto coef = [&](std::size_t p, std::size_t k, std::size_t c) { return t.coef(p, k, c); };
    std::vector<std::array<long double, 9>> out(wanted.size(), std::array<long double, 9>{});
    for (std::size_t i = 0; i < sh[0]->exps.size(); ++i)
        for (std::size_t j = 0; j < sh[1]->exps.size(); ++j)
            for (std::size_t k = 0; k < sh[2]->exps.size(); ++k)
                for (std::size_t m = 0; m < sh[3]->exps.size(); ++m) {
                    const oracle_vrr::Quartet quartet(prim(0, i), prim(1, j), prim(2, k), prim(3, m),
                                                      l[0] + l[1] + 1, l[2] + l[3] + 1);
                    const std::array<oracle_vrr::real, 3> exps{sh[0]->exps[i], sh[1]->exps[j], sh[2]->exps[k]};
                    for (std::size_t w = 0; w < wanted.size(); ++w) {
                        const long double c = coef(0, i, column[w][0]) * coef(1, j, column[w][1]) *
                                              coef(2, k, column[w][2]) * coef(3, m, column[w][3]);
                        if (c == 0.0L)
                            continue;
                        for (const auto& t1 : *comp[w][0])
                            for (const auto& t2 : *comp[w][1])
                                for (const auto& t3 : *comp[w][2])
                                    for (const auto& t4 : *comp[w][3]) {
                                        const long double f = c * t1.coef * t2.coef * t3.coef * t4.coef;
                                        const auto d = derivatives(quartet, exps, {t1.pow, t2.pow, t3.pow, t4.pow});
                                        for (std::size_t n = 0; n < 9; ++n)
                                            out[w][n] += f * d[n];
                                    }
                    }
                }
    return out;
}

// The six field derivatives of (ab|cd) over primitives with powers pa..pd
// on the centres A, B, C, D: per component u the bra part T1 = [(A - B) x
// (r1 - A) + A x B]_u (ab|cd) and the ket part T2 = [(C - D) x (r2 - C) +
// C x D]_u (ab|cd), where (r1 - A)_v raises the power of a in v; returned as
// (T1 + T2, T2 - T1) per component. The quartet must be tabulated one order
// above the powers on each side.
inline std::array<oracle_vrr::real, 6> giao_derivatives(const oracle_vrr::Quartet& quartet,
                                                        const std::array<std::array<oracle_vrr::real, 3>, 4>& at,
                                                        const std::array<oracle::Pow, 4>& pw)
{
    using real = oracle_vrr::real;
    const auto raised = [&](std::size_t centre, int v) {
        std::array<oracle::Pow, 4> up = pw;
        up[centre][std::size_t(v)] += 1;
        return quartet.value(up[0], up[1], up[2], up[3]);
    };
    const real i0 = quartet.value(pw[0], pw[1], pw[2], pw[3]);
    const std::array<real, 3> ra{raised(0, 0), raised(0, 1), raised(0, 2)};
    const std::array<real, 3> rc{raised(2, 0), raised(2, 1), raised(2, 2)};
    std::array<real, 6> out{};
    for (int u = 0; u < 3; ++u) {
        const int v = (u + 1) % 3, w = (u + 2) % 3;
        const auto part = [&](std::size_t p, std::size_t q, const std::array<real, 3>& r) {
            const auto& P = at[p];
            const auto& Q = at[q];
            const real cross = P[std::size_t(v)] * Q[std::size_t(w)] - P[std::size_t(w)] * Q[std::size_t(v)];
            return (P[std::size_t(v)] - Q[std::size_t(v)]) * r[std::size_t(w)] -
                   (P[std::size_t(w)] - Q[std::size_t(w)]) * r[std::size_t(v)] + cross * i0;
        };
        const real t1 = part(0, 1, ra), t2 = part(2, 3, rc);
        out[std::size_t(2 * u)] = t1 + t2;
        out[std::size_t(2 * u + 1)] = t2 - t1;
    }
    return out;
}

// The oracle's six GIAO values for every requested function quartet of one
// shell quartet in the order given.
inline std::vector<std::array<long double, 6>> oracle_giao(const Walk& walk, const Quad& shells,
                                                           const std::vector<Quad>& wanted)
{
    const QuartetTerms t(walk, shells, wanted);
    const auto& sh = t.sh;
    const auto& l = t.l;
    std::array<std::array<oracle_vrr::real, 3>, 4> at{};
    for (std::size_t p = 0; p < 4; ++p) {
        const auto& xyz = walk.atoms.at(std::size_t(sh[p]->atom - 1));
        at[p] = {xyz[0], xyz[1], xyz[2]};
    }
    std::vector<std::array<long double, 6>> out(wanted.size(), std::array<long double, 6>{});
    for (std::size_t i = 0; i < sh[0]->exps.size(); ++i)
        for (std::size_t j = 0; j < sh[1]->exps.size(); ++j)
            for (std::size_t k = 0; k < sh[2]->exps.size(); ++k)
                for (std::size_t m = 0; m < sh[3]->exps.size(); ++m) {
                    const oracle_vrr::Quartet quartet(t.prim(walk, 0, i), t.prim(walk, 1, j), t.prim(walk, 2, k),
                                                      t.prim(walk, 3, m), l[0] + l[1] + 1, l[2] + l[3] + 1);
                    for (std::size_t w = 0; w < wanted.size(); ++w) {
                        const long double c = t.coef(0, i, t.column[w][0]) * t.coef(1, j, t.column[w][1]) *
                                              t.coef(2, k, t.column[w][2]) * t.coef(3, m, t.column[w][3]);
                        if (c == 0.0L)
                            continue;
                        for (const auto& t1 : *t.comp[w][0])
                            for (const auto& t2 : *t.comp[w][1])
                                for (const auto& t3 : *t.comp[w][2])
                                    for (const auto& t4 : *t.comp[w][3]) {
                                        const long double f = c * t1.coef * t2.coef * t3.coef * t4.coef;
                                        const auto g = giao_derivatives(quartet, at, {t1.pow, t2.pow, t3.pow, t4.pow});
                                        for (std::size_t n = 0; n < 6; ++n)
                                            out[w][n] += f * g[n];
                                    }
                    }
                }
    return out;
}

// A second-derivative component: the centres (0 A, 1 B, 2 C) and
// directions (0 x, 1 y, 2 z) of its two coordinates.
struct SecondComponent {
    int c1, k1, c2, k2;
};

// The 45 components in the order the walks print them: centre pairs AA,
// AB, AC, BB, BC, CC; within one centre xx xy xz yy yz zz, across two the
// nine direction pairs with the first centre's direction slowest.
inline const std::array<SecondComponent, 45>& second_components()
{
    static const std::array<SecondComponent, 45> table = [] {
        std::array<SecondComponent, 45> t{};
        std::size_t n = 0;
        for (int c1 = 0; c1 < 3; ++c1)
            for (int c2 = c1; c2 < 3; ++c2)
                for (int k1 = 0; k1 < 3; ++k1)
                    for (int k2 = c1 == c2 ? k1 : 0; k2 < 3; ++k2)
                        t[n++] = {c1, k1, c2, k2};
        return t;
    }();
    return table;
}

// The 45 second derivatives of (ab|cd) over primitives with powers pa..pd
// with respect to the centres of a, b and c: the first-derivative operator
// d/dA_k x_A^n exp(-a r_A^2) = 2a (n+1_k) - n_k (n-1_k) applied twice, which
// for one coordinate gives 4a^2 (n+2_k) - 2a(2n_k+1) (n) + n_k(n_k-1)
// (n-2_k). The quartet must be tabulated two orders above the powers on
// each side.
inline std::array<oracle_vrr::real, 45> second_derivatives(const oracle_vrr::Quartet& quartet,
                                                           const std::array<oracle_vrr::real, 3>& exps,
                                                           const std::array<oracle::Pow, 4>& pw)
{
    struct Term {
        oracle_vrr::real coef;
        std::array<oracle::Pow, 4> pw;
    };
    const auto apply = [&](const std::vector<Term>& in, int centre, int k) {
        std::vector<Term> out;
        for (const Term& t : in) {
            Term up = t;
            up.pw[std::size_t(centre)][std::size_t(k)] += 1;
            up.coef *= 2.0L * exps[std::size_t(centre)];
            out.push_back(up);
            const int n = t.pw[std::size_t(centre)][std::size_t(k)];
            if (n > 0) {
                Term down = t;
                down.pw[std::size_t(centre)][std::size_t(k)] -= 1;
                down.coef *= -oracle_vrr::real(n);
                out.push_back(down);
            }
        }
        return out;
    };
    std::array<oracle_vrr::real, 45> d{};
    const std::vector<Term> base{{1.0L, pw}};
    for (std::size_t m = 0; m < 45; ++m) {
        const SecondComponent& c = second_components()[m];
        oracle_vrr::real v = 0.0L;
        for (const Term& t : apply(apply(base, c.c1, c.k1), c.c2, c.k2))
            v += t.coef * quartet.value(t.pw[0], t.pw[1], t.pw[2], t.pw[3]);
        d[m] = v;
    }
    return d;
}

// The oracle's 45 second derivatives for every requested function quartet
// of one shell quartet in the order given.
inline std::vector<std::array<long double, 45>> oracle_hessians(const Walk& walk, const Quad& shells,
                                                               const std::vector<Quad>& wanted)
{
    const QuartetTerms t(walk, shells, wanted);
    const auto& sh = t.sh;
    const auto& l = t.l;
    std::vector<std::array<long double, 45>> out(wanted.size(), std::array<long double, 45>{});
    for (std::size_t i = 0; i < sh[0]->exps.size(); ++i)
        for (std::size_t j = 0; j < sh[1]->exps.size(); ++j)
            for (std::size_t k = 0; k < sh[2]->exps.size(); ++k)
                for (std::size_t m = 0; m < sh[3]->exps.size(); ++m) {
                    const oracle_vrr::Quartet quartet(t.prim(walk, 0, i), t.prim(walk, 1, j), t.prim(walk, 2, k),
                                                      t.prim(walk, 3, m), l[0] + l[1] + 2, l[2] + l[3] + 2);
                    const std::array<oracle_vrr::real, 3> exps{sh[0]->exps[i], sh[1]->exps[j], sh[2]->exps[k]};
                    for (std::size_t w = 0; w < wanted.size(); ++w) {
                        const long double c = t.coef(0, i, t.column[w][0]) * t.coef(1, j, t.column[w][1]) *
                                              t.coef(2, k, t.column[w][2]) * t.coef(3, m, t.column[w][3]);
                        if (c == 0.0L)
                            continue;
                        for (const auto& t1 : *t.comp[w][0])
                            for (const auto& t2 : *t.comp[w][1])
                                for (const auto& t3 : *t.comp[w][2])
                                    for (const auto& t4 : *t.comp[w][3]) {
                                        const long double f = c * t1.coef * t2.coef * t3.coef * t4.coef;
                                        const auto d =
                                            second_derivatives(quartet, exps, {t1.pow, t2.pow, t3.pow, t4.pow});
                                        for (std::size_t n = 0; n < 45; ++n)
                                            out[w][n] += f * d[n];
                                    }
                    }
                }
    return out;
}

// The returned GIAO values grouped by shell quartet in the order returned.
inline std::map<Quad, std::vector<Quad>> giao_by_shell_quartet(const Walk& walk)
{
    std::map<Quad, std::vector<Quad>> groups;
    for (const auto& [q, v] : walk.giao)
        groups[{shell_of(walk, q[0]), shell_of(walk, q[1]), shell_of(walk, q[2]), shell_of(walk, q[3])}].push_back(q);
    return groups;
}

// The returned derivatives grouped by shell quartet in the order returned.
inline std::map<Quad, std::vector<Quad>> derivatives_by_shell_quartet(const Walk& walk)
{
    std::map<Quad, std::vector<Quad>> groups;
    for (const auto& [q, v] : walk.derivatives)
        groups[{shell_of(walk, q[0]), shell_of(walk, q[1]), shell_of(walk, q[2]), shell_of(walk, q[3])}].push_back(q);
    return groups;
}

// The returned integrals grouped by shell quartet.
inline std::map<Quad, std::vector<Quad>> by_shell_quartet(const Walk& walk)
{
    std::map<Quad, std::vector<Quad>> groups;
    for (const auto& [q, v] : walk.integrals)
        groups[{shell_of(walk, q[0]), shell_of(walk, q[1]), shell_of(walk, q[2]), shell_of(walk, q[3])}].push_back(q);
    return groups;
}

} // namespace walktest
