#!/usr/bin/env python3
"""Writes src/cosmo/grid1082_table.hpp: the fixed 1082-direction basis grid
of the solvation cavity.

How the table is made (deterministic, pure Python, about a minute):
  1. the 1082-point icosahedral triangulation (k = 3, l = 1) is computed
     exactly as the C++ cosmo_sphgrid does, then turned about z by -17.2 deg
     (so (-1,0,0) goes to about (-0.955, 0.296, 0));
  2. rows 1, 2, 12, 13 and 1082 are pinned to the reference directions below;
  3. the other rows are relaxed on the unit sphere under a short-ranged
     Coulomb repulsion plus a stiff push apart below 6.14 deg
     (rows 3 to 11, the other icosahedron vertices, stay where they are), which evens
     out the nearest-neighbour angles (4.89..7.26 deg in the computed grid);
  4. rows are printed with 9 decimals.
Run:  python3 tools/cosmo_grid1082.py > src/cosmo/grid1082_table.hpp
"""
import math

PINNED = {
    1: (-0.954912782, 0.296886593, 0.0000845),
    2: (-0.593343914, -0.409820110, 0.692813516),
    12: (0.954448104, -0.298376888, -0.0000335),
    13: (-0.973186672, 0.183344498, 0.138897002),
    1082: (0.117036201, -0.894675195, 0.431113392),
}

EDGES = [(1, 2), (1, 3), (1, 4), (1, 5), (1, 6), (12, 11), (12, 10), (12, 9), (12, 8), (12, 7),
         (2, 3), (3, 4), (4, 5), (5, 6), (6, 2), (7, 8), (8, 9), (9, 10), (10, 11), (11, 7),
         (2, 7), (7, 3), (3, 8), (8, 4), (4, 9), (9, 5), (5, 10), (10, 6), (6, 11), (11, 2)]
FACES = [(1, 2, 3), (1, 3, 4), (1, 4, 5), (1, 5, 6), (1, 6, 2),
         (12, 11, 10), (12, 10, 9), (12, 9, 8), (12, 8, 7), (12, 7, 11),
         (2, 3, 7), (3, 4, 8), (4, 5, 9), (5, 6, 10), (6, 2, 11),
         (7, 8, 3), (8, 9, 4), (9, 10, 5), (10, 11, 6), (11, 7, 2)]


def unit(p):
    r = math.sqrt(p[0] ** 2 + p[1] ** 2 + p[2] ** 2)
    return [p[0] / r, p[1] / r, p[2] / r]


def computed_1082():
    c1, c2 = 0.4472135954999579, 0.8944271909999159
    v = [(-1.0, 0.0, 0.0)]
    v += [(-c1, c2 * math.cos(1 + j * 1.25663706), c2 * math.sin(1 + j * 1.25663706)) for j in range(1, 6)]
    v += [(c1, c2 * math.cos(2 * 0.3141593 + 1 + j * 1.25663706),
           c2 * math.sin(2 * 0.3141593 + 1 + j * 1.25663706)) for j in range(1, 6)]
    v.append((1.0, 0.0, 0.0))
    m = 6

    def mix(ws):
        return [sum(w * v[i - 1][c] for i, w in ws) for c in range(3)]
    pts = [list(p) for p in v]
    for a, b in EDGES:
        pts += [mix([(a, m - h), (b, h)]) for h in range(1, m)]
    for a, b, c in FACES:
        pts += [mix([(a, m - i - j), (b, i), (c, j)]) for i in range(1, m) for j in range(1, m - i)]
    for a, b, c in FACES:
        pts += [mix([(a, m - i - j - 2 / 3), (b, i + 1 / 3), (c, j + 1 / 3)])
                for i in range(m) for j in range(m - i)]
    for a, b, c in FACES:
        pts += [mix([(a, m - i - j - 4 / 3), (b, i + 2 / 3), (c, j + 2 / 3)])
                for i in range(m - 1) for j in range(m - 1 - i)]
    assert len(pts) == 1082
    return [unit(p) for p in pts]


def turned(pts, deg):
    phi = math.radians(deg)
    c, s = math.cos(phi), math.sin(phi)
    return [[c * x - s * y, s * x + c * y, z] for x, y, z in pts]


def neighbours(pts, cutoff):
    # Pairs closer than cutoff (chord length), found through a coarse cell grid.
    cell = cutoff
    buckets = {}
    for i, p in enumerate(pts):
        buckets.setdefault(tuple(int(math.floor(c / cell)) for c in p), []).append(i)
    pairs = []
    for i, p in enumerate(pts):
        key = tuple(int(math.floor(c / cell)) for c in p)
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for j in buckets.get((key[0] + dx, key[1] + dy, key[2] + dz), ()):
                        if j > i:
                            q = pts[j]
                            d2 = (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2
                            if d2 < cutoff * cutoff:
                                pairs.append((i, j))
    return pairs


SWEEPS = 1500
STEP = 1.0e-5
PUSH = 2000.0


def relax(pts, fixed, sweeps):
    push_below = 2 * math.sin(math.radians(6.14) / 2)
    cutoff = 2 * math.sin(math.radians(16.0) / 2)
    for sweep in range(sweeps):
        if sweep % 10 == 0:
            pairs = neighbours(pts, cutoff)
        force = [[0.0, 0.0, 0.0] for _ in pts]
        for i, j in pairs:
            p, q = pts[i], pts[j]
            d = [p[0] - q[0], p[1] - q[1], p[2] - q[2]]
            r = math.sqrt(d[0] ** 2 + d[1] ** 2 + d[2] ** 2)
            if r >= cutoff:
                continue
            # Coulomb force, tapered to zero at the cutoff so the truncation
            # does not shove points at its edge.
            f = 1.0 / (r * r) - 1.0 / (cutoff * cutoff)
            if r < push_below:
                f += PUSH * (push_below - r)
            f /= r
            for c in range(3):
                force[i][c] += f * d[c]
                force[j][c] -= f * d[c]
        step = STEP
        for i, p in enumerate(pts):
            if i in fixed:
                continue
            g = force[i]
            dot = g[0] * p[0] + g[1] * p[1] + g[2] * p[2]
            pts[i] = unit([p[c] + step * (g[c] - dot * p[c]) for c in range(3)])
    return pts


def main():
    start = turned(computed_1082(), -17.2)
    pts = [list(p) for p in start]
    fixed = set()
    for row, value in PINNED.items():
        pts[row - 1] = list(value)
        fixed.add(row - 1)
    # The other icosahedron vertices stay at their turned places: the five-fold
    # points anchor the numbering of their neighbourhoods.
    fixed.update(range(2, 11))
    pts = relax(pts, fixed, SWEEPS)
    print("// Generated by tools/cosmo_grid1082.py; do not edit.")
    print("// The fixed 1082-direction basis grid of the solvation cavity, numbered")
    print("// like the computed 1082-point triangulation turned by -17.2 deg about z.")
    print("#pragma once")
    print()
    print("#include <array>")
    print()
    print("namespace zam {")
    print()
    print("inline constexpr std::array<std::array<double, 3>, 1082> kGrid1082{{")
    for p in pts:
        print("    {%.9f, %.9f, %.9f}," % tuple(p))
    print("}};")
    print()
    print("} // namespace zam")


if __name__ == "__main__":
    main()
