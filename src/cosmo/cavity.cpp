// Cavity construction: exposure of the basis points of every atomic sphere,
// clustering of the exposed points into segments, areas, volume and the
// outer surface. The comparison margin is single-precision 1.0e-15 carried
// as a double, the value the segment layout has always been built with.
#include "cosmo/cavity.hpp"

#include "cosmo/sude.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace zam {

namespace {

const double kMargin = static_cast<double>(1.0e-15f);
constexpr double kFourPi = 12.566370614359172;
// A clustering that neither converges nor cycles would otherwise never end.
constexpr int kMaxPasses = 100000;

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 at(std::span<const double> v, std::size_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }

std::string padded(std::string text)
{
    text.resize(100, ' ');
    return text;
}

std::string too_many_initial()
{
    return padded("COSMO: consts: nps is greater than maxnps - use bigger maxnps if possible");
}

std::string too_many_final(std::int64_t nps, std::int64_t maxnps)
{
    std::array<char, 120> buffer{};
    std::snprintf(buffer.data(), buffer.size(), " nps is greater than maxnps (%5lld%5lld) --choose bigger maxnps if possible",
                  static_cast<long long>(nps), static_cast<long long>(maxnps));
    return padded(buffer.data());
}

} // namespace

std::int32_t consts(std::span<double> xyz, std::span<const std::int32_t> iatom, std::span<const double> rext,
                    std::span<const double> dirsm, std::span<const double> dirsmh, std::span<const double> dirvec,
                    const CavitySettings& s, Cavity& cavity, std::string& message)
{
    const auto natoms = static_cast<std::int64_t>(rext.size());
    const auto nppa = static_cast<std::size_t>(s.nppa);
    const double point_area = kFourPi / static_cast<double>(s.nppa);
    cavity = Cavity{};
    cavity.tm.assign(static_cast<std::size_t>(9 * natoms), 0.0);

    if (s.lcavit != 0) {
        message = padded("COSMO: closed cavity not available in this build");
        return -1;
    }

    for (std::int64_t i = 1; i <= natoms; ++i) {
        const double base = 5.0 * static_cast<double>(i) + s.phsran;
        for (int c = 0; c < 3; ++c)
            xyz[static_cast<std::size_t>(3 * (i - 1) + c)] += s.ampran * std::cos(std::pow(base + c + 1, 1.1));
    }

    std::vector<Vec3> directions;       // segment directions, all atoms
    std::vector<std::int32_t> owners;
    std::vector<double> areas;
    std::vector<std::vector<std::int32_t>> points;
    double volume_sum = 0.0;
    double area_sum = 0.0;
    double radius_sum = 0.0;
    double cref = 0.0;
    std::vector<Vec3> rotated(nppa);
    std::vector<char> exposed(nppa);

    for (std::int64_t i = 0; i < natoms; ++i) {
        const Vec3 xi = at(xyz, static_cast<std::size_t>(i));
        const double ri = rext[static_cast<std::size_t>(i)];
        const double Ri = ri - s.rsolv;

        std::vector<std::int64_t> neighbours;
        std::array<std::int64_t, 3> nearest{-1, -1, -1};
        std::array<double, 3> nearest_d2{1.0e20, 1.0e20, 1.0e20};
        for (std::int64_t j = 0; j < natoms; ++j) {
            if (j == i)
                continue;
            const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
            const Vec3 d{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
            const double d2 = dot(d, d);
            const double rr = ri + rext[static_cast<std::size_t>(j)];
            if (d2 < rr * rr)
                neighbours.push_back(j);
            if (d2 + 0.05 - nearest_d2[2] < kMargin) {
                nearest[2] = j;
                nearest_d2[2] = d2;
                for (int slot = 2; slot > 0; --slot)
                    if (nearest_d2[slot] + 0.05 - nearest_d2[slot - 1] < kMargin) {
                        std::swap(nearest[slot], nearest[slot - 1]);
                        std::swap(nearest_d2[slot], nearest_d2[slot - 1]);
                    }
            }
        }

        auto unit_to = [&](std::int64_t j) {
            const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
            Vec3 d{xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
            const double len = std::sqrt(dot(d, d));
            return Vec3{d[0] / len, d[1] / len, d[2] / len};
        };
        Vec3 e1{1.0, 0.0, 0.0};
        if (nearest[0] >= 0)
            e1 = unit_to(nearest[0]);
        Vec3 v{};
        bool chosen = false;
        for (int slot : {1, 2}) {
            if (nearest[slot] < 0)
                break;
            v = unit_to(nearest[slot]);
            const double c = dot(v, e1);
            if (!(c * c - 0.99 > kMargin)) {
                chosen = true;
                break;
            }
        }
        if (!chosen) {
            const double len = std::sqrt(9 * e1[1] * e1[1] + e1[2] * e1[2] + 4 * e1[0] * e1[0]);
            v = {3 * e1[1] / len, e1[2] / len, 2 * e1[0] / len};
        }
        const double ve = dot(v, e1);
        const double norm = std::sqrt(1.0 - ve * ve);
        const Vec3 e2{(v[0] - ve * e1[0]) / norm, (v[1] - ve * e1[1]) / norm, (v[2] - ve * e1[2]) / norm};
        const Vec3 e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const std::array<Vec3, 3> frame{e1, e2, e3};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                cavity.tm[static_cast<std::size_t>(9 * i + 3 * col + row)] = frame[row][col];
        auto turn = [&](const Vec3& h) {
            return Vec3{h[0] * e1[0] + h[1] * e2[0] + h[2] * e3[0], h[0] * e1[1] + h[1] * e2[1] + h[2] * e3[1],
                        h[0] * e1[2] + h[1] * e2[2] + h[2] * e3[2]};
        };

        std::int64_t nexposed = 0;
        for (std::size_t p = 0; p < nppa; ++p) {
            const Vec3 n = turn(at(dirvec, p));
            rotated[p] = n;
            const Vec3 pos{xi[0] + ri * n[0], xi[1] + ri * n[1], xi[2] + ri * n[2]};
            bool buried = false;
            for (std::int64_t j : neighbours) {
                const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
                const Vec3 d{pos[0] - xj[0], pos[1] - xj[1], pos[2] - xj[2]};
                if (std::sqrt(dot(d, d)) < rext[static_cast<std::size_t>(j)]) {
                    buried = true;
                    break;
                }
            }
            exposed[p] = buried ? 0 : 1;
            if (!buried) {
                ++nexposed;
                volume_sum += (dot(xi, n) + Ri) * point_area * Ri * Ri;
            }
        }
        if (nexposed == 0)
            continue;
        area_sum += static_cast<double>(nexposed) * Ri * Ri;

        const bool hydrogen = iatom[static_cast<std::size_t>(i)] == 1;
        const std::span<const double> start = hydrogen ? dirsmh : dirsm;
        const std::size_t nstart = static_cast<std::size_t>(hydrogen ? s.nsph : s.nspa);
        const double ds = std::sqrt(4.0 / static_cast<double>(s.nspa)) * (hydrogen ? 2.0 : 1.0);
        const double cos2ds = std::cos(2.0 * ds);

        std::vector<Vec3> dir;
        for (std::size_t g = 0; g < nstart; ++g) {
            if (static_cast<std::int64_t>(directions.size() + dir.size()) + 1 > s.maxnps) {
                message = too_many_initial();
                return -1;
            }
            dir.push_back(turn(at(start, g)));
        }

        auto best_segment = [&](const Vec3& n, double& best) {
            best = -1.0001;
            std::size_t kbest = 0;
            for (std::size_t k = 0; k < dir.size(); ++k) {
                const double sp = dot(dir[k], n);
                if (sp - best >= kMargin) {
                    best = sp;
                    kbest = k;
                }
            }
            return kbest;
        };

        std::vector<std::int64_t> count;
        std::vector<Vec3> sum;
        int passes = 0;
        for (;;) {
            if (++passes > kMaxPasses) {
                message = padded("COSMO: consts: segment clustering does not converge");
                return -1;
            }
            count.assign(dir.size(), 0);
            sum.assign(dir.size(), Vec3{});
            bool appended = false;
            for (std::size_t p = 0; p < nppa; ++p) {
                if (!exposed[p])
                    continue;
                double best = 0.0;
                const std::size_t k = best_segment(rotated[p], best);
                if (best - cos2ds < kMargin) {
                    dir.push_back(rotated[p]);
                    appended = true;
                    break;
                }
                ++count[k];
                for (int c = 0; c < 3; ++c)
                    sum[k][c] += rotated[p][c];
            }
            if (appended)
                continue;
            double pass_sum = 0.0;
            bool restarted = false;
            std::size_t k = 0;
            while (k < dir.size()) {
                if (count[k] == 0) {
                    dir.erase(dir.begin() + static_cast<std::ptrdiff_t>(k));
                    count.erase(count.begin() + static_cast<std::ptrdiff_t>(k));
                    sum.erase(sum.begin() + static_cast<std::ptrdiff_t>(k));
                    if (k == dir.size()) {
                        cref = pass_sum;
                        restarted = true;
                        break;
                    }
                    continue;
                }
                const double len2 = dot(sum[k], sum[k]);
                const double len = std::sqrt(len2);
                dir[k] = {sum[k][0] / len, sum[k][1] / len, sum[k][2] / len};
                pass_sum += len2;
                ++k;
            }
            if (restarted)
                continue;
            if (std::abs(pass_sum - cref) > 1.0e-5) {
                cref = pass_sum;
                continue;
            }
            cref = pass_sum;
            break;
        }

        // The final assignment fixes the basis-point ranges; a segment that
        // it leaves without points is dropped, as it would carry no charge
        // density and a zero area.
        std::vector<std::vector<std::int32_t>> assigned(dir.size());
        for (std::size_t p = 0; p < nppa; ++p) {
            if (!exposed[p])
                continue;
            double best = 0.0;
            const std::size_t k = best_segment(rotated[p], best);
            if (best - cos2ds >= kMargin)
                assigned[k].push_back(static_cast<std::int32_t>(p + 1));
        }
        std::int64_t kept = 0;
        for (std::size_t k = 0; k < dir.size(); ++k) {
            if (assigned[k].empty())
                continue;
            ++kept;
            directions.push_back({xi[0] + Ri * dir[k][0], xi[1] + Ri * dir[k][1], xi[2] + Ri * dir[k][2]});
            owners.push_back(static_cast<std::int32_t>(i + 1));
            areas.push_back(static_cast<double>(assigned[k].size()) * point_area * Ri * Ri);
            points.push_back(std::move(assigned[k]));
        }
        radius_sum += static_cast<double>(kept) * Ri;
    }

    const auto nps = static_cast<std::int64_t>(directions.size());
    cavity.area = area_sum * point_area;
    cavity.disex2 = nps > 0 ? 4.0 * s.disex * s.disex * (radius_sum / static_cast<double>(nps)) *
                                  (radius_sum / static_cast<double>(nps))
                            : 0.0;
    cavity.nps = nps;
    cavity.npsphe = nps;
    cavity.volume = volume_sum / 3.0;
    // An open cavity has no seam records; the count is still published.
    if (writsude(0, {}, {}, message) != 0)
        return -1;
    if (nps > s.maxnps) {
        message = too_many_final(nps, s.maxnps);
        return -1;
    }

    cavity.cosurf.resize(static_cast<std::size_t>(6 * nps));
    cavity.iatsp.resize(static_cast<std::size_t>(2 * nps));
    cavity.ar.resize(static_cast<std::size_t>(2 * nps));
    cavity.nar.resize(static_cast<std::size_t>(2 * nps));
    cavity.nsetf.resize(static_cast<std::size_t>(2 * nps));
    std::int32_t next = 1;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nps); ++k) {
        const std::size_t outer = k + static_cast<std::size_t>(nps);
        const std::int32_t a = owners[k];
        const Vec3 xa = at(xyz, static_cast<std::size_t>(a - 1));
        const double ra = rext[static_cast<std::size_t>(a - 1)];
        const double f = (ra + s.rsolv * (s.routf - 1.0)) / (ra - s.rsolv);
        for (int c = 0; c < 3; ++c) {
            cavity.cosurf[3 * k + static_cast<std::size_t>(c)] = directions[k][c];
            cavity.cosurf[3 * outer + static_cast<std::size_t>(c)] = xa[c] + f * (directions[k][c] - xa[c]);
        }
        cavity.iatsp[k] = cavity.iatsp[outer] = a;
        cavity.ar[k] = areas[k];
        cavity.ar[outer] = f * f * areas[k];
        cavity.nar[k] = cavity.nar[outer] = static_cast<std::int32_t>(points[k].size());
        cavity.nsetf[k] = cavity.nsetf[outer] = next;
        next += static_cast<std::int32_t>(points[k].size());
        cavity.nset.insert(cavity.nset.end(), points[k].begin(), points[k].end());
    }
    return 0;
}

} // namespace zam
