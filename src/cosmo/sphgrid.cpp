// Triangulations of the unit sphere for the cavity segments and basis
// points. The vertex angles use the truncated constants 1.25663706 and
// 0.3141593 on purpose: the segment layout, and so every cavity, depends on
// them bit for bit.
#include "cosmo/sphgrid.hpp"

#include "cosmo/grid1082_table.hpp"

#include <array>
#include <cmath>

namespace zam {

namespace {

// 1-based vertex numbers.
constexpr std::array<std::array<int, 2>, 30> kEdges{{
    {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {12, 11}, {12, 10}, {12, 9}, {12, 8}, {12, 7},
    {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 2}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 7},
    {2, 7}, {7, 3}, {3, 8}, {8, 4}, {4, 9}, {9, 5}, {5, 10}, {10, 6}, {6, 11}, {11, 2},
}};

// Faces are triples of 1-based vertex numbers. The corner order fixes which corner gets which
// weight in mix, and the face order fixes the order of the generated points, so reordering either
// renumbers the grid.
constexpr std::array<std::array<int, 3>, 20> kFaces{{
    {1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}, {1, 6, 2},
    {12, 11, 10}, {12, 10, 9}, {12, 9, 8}, {12, 8, 7}, {12, 7, 11},
    {2, 3, 7}, {3, 4, 8}, {4, 5, 9}, {5, 6, 10}, {6, 2, 11},
    {7, 8, 3}, {8, 9, 4}, {9, 10, 5}, {10, 11, 6}, {11, 7, 2},
}};

using Vec3 = std::array<double, 3>;

// Vertices 1 and 12 are the poles on the x axis; 2 to 6 form a ring at x = -c1 and 7 to 11 one at
// x = c1. Since c1*c1 + c2*c2 = 1, they have unit length up to rounding.
std::array<Vec3, 12> icosahedron()
{
    constexpr double c1 = 0.4472135954999579;
    constexpr double c2 = 0.8944271909999159;
    std::array<Vec3, 12> v{};
    v[0] = {-1.0, 0.0, 0.0};
    for (int j = 1; j <= 5; ++j) {
        const double t1 = 1.0 + j * 1.25663706;
        v[j] = {-c1, c2 * std::cos(t1), c2 * std::sin(t1)};
        // The second ring is turned by half a step, about 36 degrees, so vertex 7 lies between 2
        // and 3, as the edge and face tables assume.
        const double t2 = 2.0 * 0.3141593 + 1.0 + j * 1.25663706;
        v[5 + j] = {c1, c2 * std::cos(t2), c2 * std::sin(t2)};
    }
    v[11] = {1.0, 0.0, 0.0};
    return v;
}

} // namespace

std::string cosmo_grid_message()
{
    std::string text = "COSMO: value of nspa, nsph, or nppa not allowed: it must be 10*3**k*4**l+2";
    text.resize(100, ' ');
    return text;
}

void cosmo_sphgrid(std::int64_t n, std::span<double> directions, std::int32_t& error_flag, std::string& message)
{
    error_flag = 0;
    // The division truncates, so a count such as 13 also gives q = 1. The comparison with the
    // rebuilt count below catches this, and likewise any factor left in q, as the 5 from n = 52.
    std::int64_t q = (n - 2) / 10;
    int k = 0;
    int l = 0;
    // q = 0 divides evenly for ever; the caps keep 0 from looping and make
    // 10*3**12+2 a rejected count.
    while (k < 11 && q % 3 == 0) {
        q /= 3;
        ++k;
    }
    while (l < 11 && q % 4 == 0) {
        q /= 4;
        ++l;
    }
    std::int64_t expect = 10;
    for (int i = 0; i < k; ++i)
        expect *= 3;
    for (int i = 0; i < l; ++i)
        expect *= 4;
    // A span too short for 3n values is rejected with the same message. The test stands before the
    // first write, which keeps directions unchanged on failure.
    if (n != expect + 2 || static_cast<std::int64_t>(directions.size()) < 3 * n) {
        error_flag = -1;
        message = cosmo_grid_message();
        return;
    }

    const std::array<Vec3, 12> v = icosahedron();
    // m is the number of parts each icosahedron edge is cut into: 2 for each factor 4 and 3 for
    // each pair of factors 3. For n = 92, q = 9 gives k = 2, l = 0 and m = 3, hence 12 + 30*2 +
    // 20*1 = 92 points.
    std::int64_t m = 1;
    for (int i = 0; i < l; ++i)
        m *= 2;
    for (int i = 0; i < k / 2; ++i)
        m *= 3;

    std::int64_t next = 0;
    auto put = [&](const Vec3& p) {
        directions[3 * next] = p[0];
        directions[3 * next + 1] = p[1];
        directions[3 * next + 2] = p[2];
        ++next;
    };
    // The weights passed in add up to m, not 1; only the final normalisation sets the length.
    auto mix = [&](int a, double wa, int b, double wb, int c, double wc) {
        const Vec3& va = v[a - 1];
        const Vec3& vb = v[b - 1];
        const Vec3& vc = v[c - 1];
        return Vec3{wa * va[0] + wb * vb[0] + wc * vc[0], wa * va[1] + wb * vb[1] + wc * vc[1],
                    wa * va[2] + wb * vb[2] + wc * vc[2]};
    };
    const double dm = static_cast<double>(m);

    for (const Vec3& vertex : v)
        put(vertex);
    for (const auto& edge : kEdges)
        for (std::int64_t h = 1; h <= m - 1; ++h)
            put(mix(edge[0], dm - h, edge[1], static_cast<double>(h), edge[0], 0.0));
    for (const auto& face : kFaces)
        for (std::int64_t i = 1; i <= m - 1; ++i)
            for (std::int64_t j = 1; j <= m - 1 - i; ++j)
                put(mix(face[0], dm - i - j, face[1], static_cast<double>(i), face[2], static_cast<double>(j)));
    // An odd k leaves one factor 3, met by adding the centres of the small triangles: m(m+1)/2
    // upright ones per face here and m(m-1)/2 inverted ones in the next loop. For n = 32, m = 1
    // gives 12 vertices and 20 centres.
    if (k % 2 == 1) {
        for (const auto& face : kFaces)
            for (std::int64_t i = 0; i <= m - 1; ++i)
                for (std::int64_t j = 0; j <= m - 1 - i; ++j)
                    put(mix(face[0], dm - i - j - 2.0 / 3.0, face[1], i + 1.0 / 3.0, face[2], j + 1.0 / 3.0));
        for (const auto& face : kFaces)
            for (std::int64_t i = 0; i <= m - 2; ++i)
                for (std::int64_t j = 0; j <= m - 2 - i; ++j)
                    put(mix(face[0], dm - i - j - 4.0 / 3.0, face[1], i + 2.0 / 3.0, face[2], j + 2.0 / 3.0));
    }

    // Points mixed from corners lie on the flat faces; dividing by the length moves them out to
    // the unit sphere.
    for (std::int64_t p = 0; p < n; ++p) {
        double* d = &directions[3 * p];
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        d[0] /= len;
        d[1] /= len;
        d[2] /= len;
    }
}

void cosmo_grid1082(std::span<double> directions)
{
    for (std::size_t i = 0; i < kGrid1082.size(); ++i) {
        directions[3 * i] = kGrid1082[i][0];
        directions[3 * i + 1] = kGrid1082[i][1];
        directions[3 * i + 2] = kGrid1082[i][2];
    }
}

} // namespace zam
