// P-RFO / RFO step formation and mode following (see formstep.hpp).
#include "geometry/optimizer/formstep.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The three-line box of a failed shift, between two empty lines on each side.
void shift_box(int iout, const std::string& text, std::size_t nstars)
{
    const std::string stars = " " + std::string(nstars, '*');
    io::write_line(iout, "");
    io::write_line(iout, "");
    io::write_line(iout, stars);
    io::write_line(iout, text);
    io::write_line(iout, stars);
    io::write_line(iout, "");
    io::write_line(iout, "");
}

// d := d + F(i)/(lambda - b(i)) U(:,i). A mode without a gradient component
// adds nothing; so does a maximised mode whose gradient component is too
// small to move the shift off its eigenvalue (0/0 in exact arithmetic).
void add_mode(std::int64_t n, std::int64_t i, double lambda, std::span<const double> u, std::span<const double> b,
              std::span<const double> f, std::span<double> d)
{
    const double fi = f[at(i - 1)];
    if (fi == 0.0 || lambda == b[at(i - 1)])
        return;
    const double coef = fi / (lambda - b[at(i - 1)]);
    for (std::int64_t r = 0; r < n; ++r)
        d[at(r)] += coef * u[at((i - 1) * n + r)];
}

struct ShiftNames {
    const char* lambda; // "Lambda" or "Lamda"
    const char* routine;
    std::size_t unable_stars; // the ERROR box has one more
};

// The minimising shift over modes first..m except `skip`, with lowest
// minimised mode j: plain fixed-point iteration when b(j) > 0, else bracketing
// and bisection below b(j). Returns false after the UNABLE or ERROR box.
bool minimising_shift(std::int64_t first, std::int64_t m, std::int64_t skip, std::int64_t j, int print,
                      std::span<const double> b, std::span<const double> f, const ShiftNames& names, double& shift)
{
    const int iout = igetival("iout");
    const double bj = b[at(j - 1)];
    double lambda = 0.0, upper = 0.0, lower = 0.0;
    if (bj < 0.0) {
        lambda = bj - 0.05;
        upper = bj;
        lower = -1000.0;
    }
    for (int pass = 1;; ++pass) {
        double temp = 0.0;
        for (std::int64_t i = first; i <= m; ++i)
            if (i != skip) {
                const double fi = f[at(i - 1)];
                if (fi != 0.0)
                    temp += fi * fi / (lambda - b[at(i - 1)]);
            }
        if (print >= 5)
            io::writef(iout, "(' in iterative cycle:  ',A,' = ',F12.8,' TEMP = ',F12.8)", std::string(names.lambda),
                       lambda, temp);
        if (std::fabs(lambda - temp) < 1.0e-8)
            break;
        if (pass > 999) {
            shift_box(iout, std::string(" ** UNABLE TO DETERMINE ") + names.lambda + " IN " + names.routine + " **",
                      names.unable_stars);
            return false;
        }
        if (bj > 0.0) {
            lambda = temp;
        } else {
            if (lambda > temp)
                upper = lambda;
            if (temp > lambda)
                lower = lambda;
            if (lower > -1000.0)
                lambda = 0.5 * (upper + lower);
            else
                lambda -= 0.05;
        }
    }
    shift = lambda;
    if (print >= 2)
        io::writef(iout, "(' Value Taken    ',A,' = ',F12.8)", std::string(names.lambda), shift);
    if (shift > bj || (bj > 0.0 && shift > 0.0)) {
        shift_box(iout, std::string(" ** ERROR IN DETERMINING ") + names.lambda + " IN " + names.routine + " **",
                  names.unable_stars + 1);
        return false;
    }
    return true;
}

void mode_switch_messages(int iout, int print, int was, int now, const char* lambda)
{
    if (print >= 2 && now != was)
        io::writef(iout, "('**WARNING** Mode Switching: Was Following mode ',I3,' Now Following mode ',I3)", was, now);
    if (print >= 2)
        io::writef(iout, "(' Searching for ',A,' that Maximizes along mode ',I3)", std::string(lambda), now);
}

// The mode of u (n x m, one a column) of largest overlap with v, its
// overlap printed from print level 2.
std::int64_t closest_mode(std::int64_t m, std::int64_t n, int print, std::span<const double> u,
                          std::span<const double> v)
{
    std::int64_t chosen = 1;
    double best = -1.0;
    for (std::int64_t j = 1; j <= m; ++j) {
        double overlap = 0.0;
        for (std::int64_t r = 0; r < n; ++r)
            overlap += u[at((j - 1) * n + r)] * v[at(r)];
        overlap = std::fabs(overlap);
        if (overlap > best) {
            best = overlap;
            chosen = j;
        }
    }
    if (print >= 2)
        io::writef(igetival("iout"), "(' Overlap of Current mode with previous mode is ',F12.6)", best);
    return chosen;
}

// The mode a transition-state search maximises when no mode was asked for:
// the mode with the largest overlap with v, the one maximised in the
// previous cycle (or, in internal coordinates, the image of the Cartesian
// Hessian's lowest mode at the start), and the lowest mode when v holds
// none (zeros). An updated Hessian can bring another mode below the reaction
// mode (a soft torsion, a ring pucker), and the lowest mode of a Hessian in
// internal coordinates need not be the one of the Cartesian Hessian;
// maximising whatever is lowest then climbs that mode instead and walks off
// the reaction path.
std::int64_t track_lowest_mode(int cycle, std::int64_t m, std::int64_t n, int print, std::span<const double> u,
                               std::span<double> v)
{
    double norm = 0.0;
    for (std::int64_t r = 0; r < n; ++r)
        norm += v[at(r)] * v[at(r)];
    std::int64_t chosen = 1;
    if (std::fabs(norm - 1.0) < 1.0e-6)
        chosen = closest_mode(m, n, print, u, v);
    std::copy_n(u.begin() + (chosen - 1) * n, n, v.begin());
    return chosen;
}

} // namespace

int FollowMODE(int cycle, std::int64_t m, std::int64_t n, int kfollow, int print, std::span<const double> u,
               std::span<double> v)
{
    const int iout = igetival("iout");
    std::int64_t chosen = 1;
    if (cycle == 1) {
        // A request beyond the modes used follows the highest mode used.
        chosen = std::clamp<std::int64_t>(kfollow, 1, std::max<std::int64_t>(m, 1));
        if (print >= 2) {
            io::writef(iout, "(' Hessian Mode Following Switched On')");
            io::writef(iout, "(' Following mode: ',I3)", kfollow);
        }
    } else {
        chosen = closest_mode(m, n, print, u, v);
    }
    std::copy_n(u.begin() + (chosen - 1) * n, n, v.begin());
    return static_cast<int>(chosen);
}

void FormNR(std::int64_t m, std::int64_t n, std::span<const double> u, std::span<const double> b,
            std::span<const double> f, std::span<double> d)
{
    std::fill_n(d.begin(), n, 0.0);
    for (std::int64_t i = 1; i <= m; ++i) {
        const double coef = f[at(i - 1)] / b[at(i - 1)];
        for (std::int64_t r = 0; r < n; ++r)
            d[at(r)] -= coef * u[at((i - 1) * n + r)];
    }
}

int FormD(int cycle, std::int64_t m, std::int64_t n, std::int64_t nwanted, int& kfollow, int print,
          std::span<const double> u, std::span<const double> b, std::span<const double> f, std::span<double> v,
          std::span<double> d)
{
    const int iout = igetival("iout");
    std::fill_n(d.begin(), n, 0.0);
    std::int64_t k = 0;
    double lambda_p = 0.0;
    if (nwanted == 1) {
        if (kfollow == 0) {
            k = track_lowest_mode(cycle, m, n, print, u, v);
            if (print >= 2) {
                if (k == 1)
                    io::writef(iout, "(' Searching for Lambda that Maximizes Along the',' Lowest mode')");
                else
                    io::writef(iout, "(' Searching for Lambda that Maximizes along mode ',I3)", k);
            }
        } else {
            const int now = FollowMODE(cycle, m, n, kfollow, print, u, v);
            mode_switch_messages(iout, print, kfollow, now, "Lambda");
            kfollow = now;
            if (now == 1) {
                kfollow = 0;
                if (print >= 2)
                    io::writef(iout, "(' Mode Following Switched Off')");
            }
            k = now;
        }
    }
    double lambda_n = 0.0;
    if (k >= 1) {
        const double bk = b[at(k - 1)];
        const double fk = f[at(k - 1)];
        lambda_p = 0.5 * (bk + std::sqrt(bk * bk + 4.0 * fk * fk));
        if (print >= 2)
            io::writef(iout, "(' Value Taken    Lambda = ',F12.8)", lambda_p);
    }
    if (!(k >= 1 && m == 1)) {
        const std::int64_t j = k <= 1 ? k + 1 : 1;
        if (print >= 2) {
            if (nwanted == 0)
                io::writef(iout, "(' Searching for Lambda that Minimizes Along All modes')");
            else
                io::writef(iout, "(' Searching for Lambda that Minimizes Along All',' other modes')");
        }
        if (!minimising_shift(1, m, k, j, print, b, f, {"Lambda", "FormD", 40}, lambda_n))
            return -1;
    }
    for (std::int64_t i = 1; i <= m; ++i)
        add_mode(n, i, i == k ? lambda_p : lambda_n, u, b, f, d);
    return 0;
}

int CONFormD(int cycle, std::int64_t m, std::int64_t n, std::int64_t c, std::int64_t nwanted, int& kfollow, int print,
             std::span<const double> u, std::span<double> b, std::span<const double> f, std::span<double> v,
             std::span<double> d)
{
    const int iout = igetival("iout");
    std::fill_n(d.begin(), n, 0.0);
    std::int64_t k = c;
    if (kfollow == 0) {
        if (print >= 2) {
            if (nwanted == c)
                io::writef(iout, "(' Searching for Lamda that Maximizes Along the',' Constraint modes Only')");
            else
                io::writef(iout, "(' Searching for Lamda that Maximizes Along the',' Lowest Non-Constraint mode')");
        }
        if (nwanted > c)
            k = nwanted;
    } else {
        const int now = FollowMODE(cycle, m, n, kfollow, print, u, v);
        mode_switch_messages(iout, print, kfollow, now, "Lamda");
        kfollow = now;
        k = now;
        if (now <= nwanted) {
            kfollow = 0;
            if (print >= 2)
                io::writef(iout, "(' Mode Following Switched Off')");
        }
    }
    const double bk = b[at(k - 1)];
    double lambda_p = 0.0;
    const bool closed_form = nwanted == 1;
    if (closed_form) {
        const double fk = f[at(k - 1)];
        lambda_p = 0.5 * (bk + std::sqrt(bk * bk + 4.0 * fk * fk));
    } else {
        double lambda = bk > 0.0 ? bk + 0.05 : 0.0;
        for (int pass = 1;; ++pass) {
            double temp = 0.0;
            for (std::int64_t i = 1; i <= std::max(c, k); ++i)
                if (i <= c || i == k) {
                    const double fi = f[at(i - 1)];
                    if (fi != 0.0)
                        temp += fi * fi / (lambda - b[at(i - 1)]);
                }
            if (print >= 5)
                io::writef(iout, "(' in iterative cycle:  Lamda = ',F12.8,' TEMP = ',F12.8)", lambda, temp);
            if (std::fabs(lambda - temp) < 1.0e-8)
                break;
            if (pass > 999) {
                shift_box(iout, " ** UNABLE TO DETERMINE Lamda IN CONFormD **", 43);
                return -1;
            }
            lambda = temp;
        }
        lambda_p = lambda;
    }
    if (print >= 2)
        io::writef(iout, "(' Value Taken    Lamda = ',F12.8)", lambda_p);
    bool reject = !closed_form && lambda_p < 0.0;
    if (!reject && k + 1 <= n && b[at(k)] > 0.0 && lambda_p > b[at(k)]) {
        b[0] = b[at(k)];
        b[1] = lambda_p;
        reject = true;
    }
    if (reject) {
        shift_box(iout, " ** ERROR IN DETERMINING Lamda IN CONFormD **", 44);
        return -1;
    }
    for (std::int64_t i = 1; i <= c; ++i)
        add_mode(n, i, lambda_p, u, b, f, d);
    if (k > c)
        add_mode(n, k, lambda_p, u, b, f, d);

    std::int64_t minimised = 0;
    for (std::int64_t i = c + 1; i <= m; ++i)
        minimised += i != k ? 1 : 0;
    if (minimised > 0) {
        const std::int64_t j = k <= c + 1 ? k + 1 : c + 1;
        if (print >= 2) {
            if (c == 0)
                io::writef(iout, "(' Searching for Lamda that Minimizes Along All modes')");
            else
                io::writef(iout, "(' Searching for Lamda that Minimizes Along All',' other modes')");
        }
        double lambda_n = 0.0;
        if (!minimising_shift(c + 1, m, k, j, print, b, f, {"Lamda", "CONFormD", 43}, lambda_n))
            return -1;
        for (std::int64_t i = c + 1; i <= m; ++i)
            if (i != k)
                add_mode(n, i, lambda_n, u, b, f, d);
    }
    return 0;
}

int FormSTEP(int cycle, std::int64_t m, std::int64_t n, std::int64_t c, std::int64_t nfound, std::int64_t nwanted,
             int& kfollow, int print, std::span<const double> u, std::span<double> b, std::span<const double> g,
             std::span<double> f, std::span<double> v, std::span<double> d)
{
    // Constraints and fixed atoms may leave nothing to move: there is no
    // step to form and no minimum to look for. (Modes screened out of the
    // step, m < n, are another matter: the step is then zero along them.)
    if (n < 1)
        fatalerr(1, "OPTIMIZE module", "No free coordinate left to optimize - every coordinate is constrained or fixed",
                 0, 0);
    const int iout = igetival("iout");
    for (std::int64_t i = 1; i <= m; ++i) {
        double dot = 0.0;
        for (std::int64_t r = 0; r < n; ++r)
            dot += u[at((i - 1) * n + r)] * g[at(r)];
        f[at(i - 1)] = dot;
    }
    if (print >= 2 && nfound != nwanted)
        io::writef(iout, "('**WARNING** Hessian does not have the Desired',' Local Structure')");
    if (c == 0) {
        if (print >= 2) {
            if (nwanted == 0)
                io::writef(iout, "(/,' Minimum Search - Taking Simple RFO Step')");
            else if (nwanted == 1)
                io::writef(iout, "(/,' Transition State Search - Taking P-RFO Step')");
        }
        int status = FormD(cycle, m, n, nwanted, kfollow, print, u, b, f, v, d);
        if (status == -1 && nfound == nwanted) {
            if (print >= 2)
                io::writef(iout, "(/,' Taking Simple Newton-Raphson Step')");
            FormNR(m, n, u, b, f, d);
            status = 0;
        }
        return status;
    }
    if (print >= 2) {
        if (nwanted == c)
            io::writef(iout, "(/,' Minimum Search - Taking P-RFO Step')");
        else if (nwanted == c + 1)
            io::writef(iout, "(/,' Transition State Search - Taking P-RFO Step')");
    }
    return CONFormD(cycle, m, n, c, nwanted, kfollow, print, u, b, f, v, d);
}

} // namespace zam
