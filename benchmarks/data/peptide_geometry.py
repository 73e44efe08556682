#!/usr/bin/python3
# Makes peptide_ace_ala2_nme.xyz, the 32-atom blocked dipeptide
# Ace-Ala-Ala-NMe (CH3CO-Ala-Ala-NHCH3) of the lmp2 benchmark row: built
# from internal coordinates by hand (no force field), standard peptide bond
# lengths and angles, trans peptide bonds, both alanines L and in an
# extended (beta) backbone, phi = -139, psi = 135 degrees, methyl groups
# staggered. Angstrom.
#   /usr/bin/python3 benchmarks/data/peptide_geometry.py > benchmarks/data/peptide_ace_ala2_nme.xyz
import math

PHI, PSI, OMEGA = -139.0, 135.0, 180.0


def place(a, b, c, r, theta, phi):
    """The point X with |X a| = r, angle X a b = theta and dihedral
    X a b c = phi (degrees)."""
    theta, phi = math.radians(theta), math.radians(phi)
    bc = [c[k] - b[k] for k in range(3)]
    ab = [b[k] - a[k] for k in range(3)]
    norm = math.sqrt(sum(v * v for v in ab))
    u = [v / norm for v in ab]
    n = [bc[1] * u[2] - bc[2] * u[1], bc[2] * u[0] - bc[0] * u[2], bc[0] * u[1] - bc[1] * u[0]]
    norm = math.sqrt(sum(v * v for v in n))
    n = [v / norm for v in n]
    m = [u[1] * n[2] - u[2] * n[1], u[2] * n[0] - u[0] * n[2], u[0] * n[1] - u[1] * n[0]]
    d = (-r * math.cos(theta), r * math.sin(theta) * math.cos(phi), r * math.sin(theta) * math.sin(phi))
    return [a[k] - d[0] * u[k] + d[1] * m[k] + d[2] * n[k] for k in range(3)]


def chirality(ca, n, c, cb, ha):
    """Negative for an L residue: seen from HA, C, CB and N run clockwise."""
    v = [[p[k] - ca[k] for k in range(3)] for p in (c, cb, ha)]
    cross = [v[0][1] * v[1][2] - v[0][2] * v[1][1], v[0][2] * v[1][0] - v[0][0] * v[1][2],
             v[0][0] * v[1][1] - v[0][1] * v[1][0]]
    return sum(cross[k] * v[2][k] for k in range(3))


def methyl(atoms, carbon, b, c, start):
    for t in (start, start + 120.0, start - 120.0):
        atoms.append(("H", place(carbon, b, c, 1.09, 109.5, t)))


def build():
    atoms = []
    c1 = [0.0, 0.0, 0.0]
    c2 = [1.52, 0.0, 0.0]
    n1 = place(c2, c1, [0.0, 1.0, 0.0], 1.33, 116.2, 0.0)
    atoms += [("C", c1), ("C", c2)]
    prev_c, prev_prev, n = c2, c1, n1
    for residue in range(2):
        ca = place(n, prev_c, prev_prev, 1.458, 121.7, OMEGA)
        atoms.append(("N", n))
        atoms.append(("O", place(prev_c, n, ca, 1.231, 123.0, 0.0)))
        atoms.append(("H", place(n, ca, prev_c, 1.01, 119.0, 180.0)))
        atoms.append(("C", ca))
        c = place(ca, n, prev_c, 1.525, 111.2, PHI)
        cb = place(ca, n, prev_c, 1.53, 110.5, PHI + 120.0)
        ha = place(ca, n, prev_c, 1.09, 109.0, PHI - 120.0)
        if chirality(ca, n, c, cb, ha) > 0.0:
            cb, ha = ha, cb
            cb = place(ca, n, prev_c, 1.53, 110.5, PHI - 120.0)
            ha = place(ca, n, prev_c, 1.09, 109.0, PHI + 120.0)
        assert chirality(ca, n, c, cb, ha) < 0.0
        atoms += [("H", ha), ("C", cb)]
        methyl(atoms, cb, ca, n, 180.0)
        atoms.append(("C", c))
        next_n = place(c, ca, n, 1.329, 116.2, PSI)
        prev_prev, prev_c, n = ca, c, next_n
    cm = place(n, prev_c, prev_prev, 1.458, 121.7, OMEGA)
    atoms.append(("N", n))
    atoms.append(("O", place(prev_c, n, cm, 1.231, 123.0, 0.0)))
    atoms.append(("H", place(n, cm, prev_c, 1.01, 119.0, 180.0)))
    atoms.append(("C", cm))
    methyl(atoms, cm, n, prev_c, 180.0)
    methyl(atoms, c1, c2, n1, 180.0)
    return atoms


def main():
    atoms = build()
    assert len(atoms) == 32
    # The closest pair is an N-H bond: no two atoms fell onto each other.
    close = min(math.dist(p, q) for i, (_, p) in enumerate(atoms) for _, q in atoms[i + 1:])
    assert close > 1.0, close
    print(len(atoms))
    print("Ace-Ala-Ala-NMe, extended (phi -139, psi 135), hand-built internal coordinates, angstrom")
    for s, p in atoms:
        print(f"{s:2s} {p[0]:12.6f} {p[1]:12.6f} {p[2]:12.6f}")


if __name__ == "__main__":
    main()
