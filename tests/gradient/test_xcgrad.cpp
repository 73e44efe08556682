// The kernels of the exchange-correlation gradient: the derivative
// matrices against a direct loop over points and function pairs, the
// partition-weight derivatives against differences of the Becke weight the
// grid builder uses, the closing of a centre, the point selection, the
// function-image table in a new order and the symmetrisation of derivative
// matrices.
#include "grad_fixture.hpp"

#include "dft/becke.hpp"
#include "dft/lebedev.hpp"
#include "gradient/derutil.hpp"
#include "gradient/dftbook.hpp"
#include "gradient/xcgrad.hpp"

#include <array>
#include <random>
#include <vector>

namespace {

using Vec = std::vector<double>;

// A batch of three points with 2, 1 and 3 kept functions out of ncf = 5.
struct Batch {
    std::int64_t ncf = 5;
    // Zero-based offsets into list: point p owns entries start[p] to start[p + 1] - 1, so the last
    // element closes the third point. The function numbers in list are one-based; point 3 has
    // entries 3 to 5, which are functions 2, 3 and 5.
    std::vector<std::int32_t> start{0, 2, 3, 6};
    std::vector<std::int32_t> list{1, 4, 3, 2, 3, 5};
    // These run parallel to list, not to the points: one value, three first and six second
    // derivatives per entry. The weights w go by point of the batch.
    Vec vp, gp, hp, w{0.7, 1.3, 0.4};
    Batch()
    {
        // The fixed seed gives the same batch in each test that builds one.
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t k = 0; k < list.size(); ++k) {
            vp.push_back(u(gen));
            for (int c = 0; c < 3; ++c)
                gp.push_back(u(gen));
            for (int c = 0; c < 6; ++c)
                hp.push_back(u(gen));
        }
    }
};

struct Matrices {
    Vec x, y, z;
    // y and z are copies of x, which works because x is declared, and so initialised, before them.
    explicit Matrices(std::int64_t ncf) : x(std::size_t(ncf * ncf)), y(x), z(x) {}
    // The kernels write through this view into the vectors of this object, so it must outlive the
    // view.
    zam::XcGradMatrices view() { return {x, y, z}; }
};

// G_c(k, i) = sum_p w v phi_i d_c phi_k (+ w V.(grad phi_i d_c phi_k + phi_i
// grad d_c phi_k)) over the kept points p and their functions i, k.
Matrices direct(const Batch& b, const std::vector<std::int32_t>& kept, const Vec& v, const Vec& vg, bool gga)
{
    Matrices g(b.ncf);
    // Second derivatives in the order xx, xy, yy, xz, yz, zz.
    const int h[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    // Two numberings are in use: q counts the kept points and indexes v and vg, while p is the
    // place in the batch and indexes start and w. With kept = {1, 3}, q = 1 takes v[1] and
    // vg[3..5] but w[2] = 0.4.
    for (std::size_t q = 0; q < kept.size(); ++q) {
        const std::size_t p = std::size_t(kept[q] - 1);
        for (std::int32_t t = b.start[p]; t < b.start[p + 1]; ++t)
            for (std::int32_t a = b.start[p]; a < b.start[p + 1]; ++a) {
                // The function of the plain value (i) is the slow index and the differentiated one
                // (k) the fast index. Functions 2 and 5 give (2 - 1) * 5 + 5 - 1 = 9; swapping
                // them would address the transposed element.
                const std::size_t at = std::size_t((b.list[std::size_t(t)] - 1) * b.ncf + b.list[std::size_t(a)] - 1);
                for (int c = 0; c < 3; ++c) {
                    double value = v[q] * b.vp[std::size_t(t)] * b.gp[std::size_t(3 * a + c)];
                    if (gga)
                        for (int d = 0; d < 3; ++d)
                            value += vg[3 * q + std::size_t(d)] *
                                     (b.gp[std::size_t(3 * t + d)] * b.gp[std::size_t(3 * a + c)] +
                                      b.vp[std::size_t(t)] * b.hp[std::size_t(6 * a + h[c][d])]);
                    Vec& target = c == 0 ? g.x : c == 1 ? g.y : g.z;
                    // The weight multiplies both the potential and the gradient term, so v and vg
                    // must come in without it.
                    target[at] += b.w[p] * value;
                }
            }
    }
    return g;
}

void expect_equal(const Vec& a, const Vec& b, double tolerance)
{
    // A size mismatch ends this helper before the loop could read past the shorter vector; the
    // calling test continues.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], tolerance) << "element " << k;
}

TEST(XcGradKernel, ClosedAndOpenShellEqualTheDirectLoop)
{
    const Batch b;
    const std::vector<std::int32_t> kept{1, 3};
    const Vec va{0.9, -1.7}, vb{-0.3, 0.6};
    const Vec vga{0.2, -0.5, 0.8, 1.1, 0.3, -0.4}, vgb{-0.6, 0.1, 0.7, 0.2, -0.9, 0.5};
    // Functional 1 takes the branch without gradient terms and 9 the one with them; the tests put
    // the border at 4.
    for (const std::int32_t functional : {1, 9}) {
        SCOPED_TRACE(functional);
        const bool gga = functional >= 4;
        Matrices g(b.ncf);
        // For functional 1 the second derivatives are passed as an empty vector, so the kernel has
        // to manage without them. The temporary lives until the call returns.
        zam::xcgradc(2, functional, b.ncf, b.start, 0.0, b.w, va, vga, b.vp, b.gp, gga ? b.hp : Vec(), b.list, kept,
                     g.view());
        const Matrices want = direct(b, kept, va, vga, gga);
        expect_equal(g.x, want.x, 1e-13);
        expect_equal(g.y, want.y, 1e-13);
        expect_equal(g.z, want.z, 1e-13);

        // The alpha spin gets the same potentials as the closed-shell call and must reproduce its
        // reference. Beta has different ones, so a mix-up of the spins would show in either set.
        Matrices ga(b.ncf), gb(b.ncf);
        zam::xcgradu(2, functional, b.ncf, b.start, 0.0, b.w, va, vb, vga, vgb, b.vp, b.gp, gga ? b.hp : Vec(),
                     b.list, kept, ga.view(), gb.view());
        const Matrices want_b = direct(b, kept, vb, vgb, gga);
        for (auto [got, ref] : {std::pair{&ga.x, &want.x}, {&ga.y, &want.y}, {&ga.z, &want.z},
                                {&gb.x, &want_b.x}, {&gb.y, &want_b.y}, {&gb.z, &want_b.z}})
            expect_equal(*got, *ref, 1e-13);
    }
}

TEST(XcGradKernel, OneKeptFunctionTouchesItsDiagonalAndNoPointNothing)
{
    const Batch b;
    Matrices g(b.ncf);
    // Point 2 keeps function 3 only.
    zam::xcgradc(1, 9, b.ncf, b.start, 0.0, b.w, Vec{0.8}, Vec{0.3, -0.2, 0.5}, b.vp, b.gp, b.hp, b.list,
                 std::vector<std::int32_t>{2}, g.view());
    // Function 3 with itself is element (3 - 1) * 5 + 3 - 1 = 12; the other 24 elements must stay
    // exactly zero.
    const std::size_t diagonal = std::size_t((3 - 1) * b.ncf + 3 - 1);
    for (const Vec* m : {&g.x, &g.y, &g.z})
        for (std::size_t k = 0; k < m->size(); ++k)
            if (k == diagonal)
                EXPECT_NE((*m)[k], 0.0);
            else
                EXPECT_EQ((*m)[k], 0.0) << k;
    // The matrices already hold a contribution here, so the calls with zero points also show that
    // the kernels do not clear their output. Both spins can share one view because no write is
    // expected.
    const Matrices before = g;
    zam::xcgradc(0, 9, b.ncf, b.start, 0.0, b.w, Vec{}, Vec{}, b.vp, b.gp, b.hp, b.list, {}, g.view());
    zam::xcgradu(0, 9, b.ncf, b.start, 0.0, b.w, Vec{}, Vec{}, Vec{}, Vec{}, b.vp, b.gp, b.hp, b.list, {}, g.view(),
                 g.view());
    EXPECT_EQ(g.x, before.x);
    EXPECT_EQ(g.y, before.y);
    EXPECT_EQ(g.z, before.z);
}

TEST(XcGradKernel, PointSelectionKeepsOrderAndMovesTheVectors)
{
    // With the threshold 1e-7 points 2, 3 and 5 remain. The magnitude decides, since -2e-7 is
    // kept.
    Vec v{1e-8, 0.5, -2e-7, 1e-9, 3.0};
    Vec vg(15);
    // Each component holds its own index, so the place a vector came from can be read off after
    // the move: point 5 brings 12, 13, 14 into the third slot.
    for (std::size_t k = 0; k < vg.size(); ++k)
        vg[k] = double(k);
    std::vector<std::int32_t> kept(5);
    std::int32_t n = -1;
    zam::densstoc(5, 9, 0, 1e-7, v, vg, kept, n);
    ASSERT_EQ(n, 3);
    // The point numbers are one-based. Just the first n entries of kept, v and vg are compared, as
    // the selection packs them to the front in place.
    EXPECT_EQ(std::vector<std::int32_t>(kept.begin(), kept.begin() + 3), (std::vector<std::int32_t>{2, 3, 5}));
    EXPECT_EQ(Vec(v.begin(), v.begin() + 3), (Vec{0.5, -2e-7, 3.0}));
    EXPECT_EQ(Vec(vg.begin(), vg.begin() + 9), (Vec{3, 4, 5, 6, 7, 8, 12, 13, 14}));

    // Open shell: the sum of both spins decides; |1e-7| alone is not above.
    Vec va{6e-8, 1e-7, 0.0}, vb{6e-8, 0.0, -1.0}, vga(9), vgb(9);
    // Point 1 is kept though neither spin exceeds 1e-7 alone, because 6e-8 + 6e-8 = 1.2e-7. Point
    // 2 sums to exactly 1e-7 and is dropped.
    zam::densstou(3, 1, 0, 1e-7, va, vb, vga, vgb, kept, n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(kept[0], 1);
    EXPECT_EQ(kept[1], 3);
    // The beta value of point 3 has moved to slot 2 together with its point number.
    EXPECT_EQ(vb[1], -1.0);
    EXPECT_EXIT(zam::densstoc(5, 9, 1, 1e-7, v, vg, kept, n), testing::ExitedWithCode(1), "mode 0");
}

// ---- Partition-weight derivatives ----

struct Molecule {
    std::vector<double> xyz;
    std::vector<std::int32_t> z;
    Vec rdist, aij, nndist, xang, wang;
    void tables()
    {
        // The tables follow from xyz and z and go stale when a coordinate changes, so this must
        // run again after each move.
        const std::size_t n = z.size();
        rdist.assign(n * n, 0.0);
        aij.assign(n * n, 0.0);
        nndist.assign(n, 0.0);
        xang.assign(3 * zam::lebedev_points, 0.0);
        wang.assign(zam::lebedev_points, 0.0);
        zam::beckeadj(std::int32_t(n), xyz, z, nndist, rdist, aij, xang, wang);
    }
    double weight(std::int32_t centre, const std::array<double, 3>& r)
    {
        // Rebuilding the tables first lets a displaced copy of the molecule get the weight of its
        // own geometry, which the numerical derivative below depends on.
        tables();
        Vec dist(z.size()), cell(z.size());
        std::vector<std::int32_t> list(z.size());
        double f = 0.0;
        zam::beckewtp(centre, r[0], r[1], r[2], std::int32_t(z.size()), xyz, z, rdist, aij, dist, cell, list, f);
        return f;
    }
};

TEST(GridWeights, GradWTEqualsDifferencesOfTheBeckeWeight)
{
    Molecule m{{0.0, 0.0, 0.0, 1.9, 0.3, -0.2, -0.8, 1.7, 0.4}, {8, 1, 6}, {}, {}, {}, {}, {}};
    const std::array<std::array<double, 3>, 3> points{{{0.6, 0.4, 0.1}, {1.2, 0.9, -0.5}, {-0.3, 1.1, 0.6}}};
    for (std::int32_t centre = 1; centre <= 3; ++centre)
        for (const auto& r : points) {
            m.tables();
            const double w = m.weight(centre, r);
            Vec W(9, 0.0), sr(3), cell(3), t(9), mu(9);
            const std::vector<std::int32_t> atoms{1, 2, 3};
            const zam::BeckeScratch scratch{atoms, sr, cell, t, mu};
            m.tables();
            // e = 1 and the full weight w: W is the derivative of w itself.
            zam::GradWT(1, Vec(r.begin(), r.end()), Vec{w}, std::vector<std::int32_t>{1}, centre, Vec{1.0}, 3,
                        m.xyz, m.aij, m.rdist, scratch, W);
            for (std::size_t b = 0; b < 3; ++b)
                for (std::size_t c = 0; c < 3; ++c) {
                    // GradWT leaves the entry of the centre that owns the point at exactly zero.
                    // Its share comes later, as minus the sum of the others, when wgtsumu closes
                    // the centre.
                    if (std::int32_t(b) + 1 == centre) {
                        EXPECT_EQ(W[3 * b + c], 0.0);
                        continue;
                    }
                    const double h = 1e-4;
                    // One nucleus moves while the grid point r stays fixed in space, which is the
                    // derivative W holds for atoms other than the centre. The error of the central
                    // difference falls with h squared, about 1e-8 here.
                    Molecule plus = m, minus = m;
                    plus.xyz[3 * b + c] += h;
                    minus.xyz[3 * b + c] -= h;
                    const double numeric = (plus.weight(centre, r) - minus.weight(centre, r)) / (2 * h);
                    // The tolerance is relative for derivatives above 1 in magnitude and absolute
                    // below, so a tiny derivative does not ask for digits the difference cannot
                    // give.
                    EXPECT_NEAR(W[3 * b + c], numeric, 1e-7 * std::max(1.0, std::abs(numeric)))
                        << "centre " << centre << " atom " << b + 1 << " component " << c;
                }
        }
}

TEST(GridWeights, DwgtvecIsTheDerivativeOfTheCellCoordinate)
{
    const std::array<double, 3> P{0.4, -0.3, 0.9}, S{1.5, 0.2, -0.4}, A0{-0.2, 0.1, 0.3};
    const double a = 0.17;
    const auto nu = [&](const std::array<double, 3>& A) {
        const auto dist = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
            return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                             (u[2] - v[2]) * (u[2] - v[2]));
        };
        // A enters both the numerator and the distance to S below it, so the derivative has two
        // parts. The adjustment with a leaves mu = 1 and mu = -1 in place and shifts mu = 0 to
        // 0.17.
        const double mu = (dist(P, A) - dist(P, S)) / dist(A, S);
        return mu + a * (1 - mu * mu);
    };
    const auto dist = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) + (u[2] - v[2]) * (u[2] - v[2]));
    };
    // dwgtvec takes the inverse distance and the unadjusted mu as input, so both must belong to
    // the same A0 that is passed along.
    const double rinv = 1.0 / dist(A0, S);
    const double mu = (dist(P, A0) - dist(P, S)) * rinv;
    std::array<double, 3> g{};
    zam::dwgtvec(P[0], P[1], P[2], S[0], S[1], S[2], A0[0], A0[1], A0[2], rinv, a, mu, g[0], g[1], g[2]);
    for (std::size_t c = 0; c < 3; ++c) {
        auto plus = A0, minus = A0;
        plus[c] += 1e-5;
        minus[c] -= 1e-5;
        EXPECT_NEAR(g[c], (nu(plus) - nu(minus)) / 2e-5, 1e-9);
    }
}

// The closing of a centre: the centre gets minus the rest, so every
// centre's share of K sums to zero; W and the matrices are cleared.
TEST(GridWeights, ClosingACentreLeavesNoNetGradient)
{
    const std::int64_t ncf = 4;
    // Atom 2 owns two functions and the others one, so the sum over functions has to follow this
    // table and not the function number.
    const std::vector<std::int32_t> atom_of{1, 2, 2, 3};
    // Packed lower triangle of a 4 x 4 matrix, 4 * 5 / 2 = 10 elements, used for both spins.
    Vec D{1.0, 0.2, 0.8, -0.1, 0.3, 0.6, 0.05, -0.2, 0.1, 0.9};
    Matrices ga(ncf), gb(ncf);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Vec* m : {&ga.x, &ga.y, &ga.z, &gb.x, &gb.y, &gb.z})
        for (double& x : *m)
            x = u(gen);
    // The entries of centre 1 start at zero, as GradWT leaves them, and K starts empty, so K holds
    // the share of this one centre.
    Vec W{0, 0, 0, 0.3, -0.1, 0.2, -0.05, 0.4, 0.1}, K(9, 0.0);
    zam::wgtsumu(3, ncf, atom_of, 1, D, D, ga.view(), gb.view(), W, K);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(K[c] + K[3 + c] + K[6 + c], 0.0, 1e-15);
    EXPECT_NE(K[3], 0.3); // the basis-function terms of atom 2 were added
    // Without the clearing, the terms of this centre would be counted again when the next one is
    // closed.
    EXPECT_EQ(W, Vec(9, 0.0));
    EXPECT_EQ(ga.x, Vec(16, 0.0));
    EXPECT_EQ(gb.z, Vec(16, 0.0));
}

// A single atom: no pairs, nothing moves.
TEST(GridWeights, SingleAtomGivesNoWeightTerm)
{
    Vec W(3, 0.0), sr(1), cell(1), t(1), mu(1);
    const std::vector<std::int32_t> atoms{1};
    Molecule m{{0.0, 0.0, 0.0}, {8}, {}, {}, {}, {}, {}};
    m.tables();
    zam::GradWT(1, Vec{0.3, 0.2, 0.1}, Vec{1.0}, std::vector<std::int32_t>{1}, 1, Vec{1.0}, 1, m.xyz, m.aij,
                m.rdist, zam::BeckeScratch{atoms, sr, cell, t, mu}, W);
    EXPECT_EQ(W, Vec(3, 0.0));
}

// ---- Basis bookkeeping ----

TEST(DftBook, ImageTableFollowsTheNewOrderWithItsSigns)
{
    const std::int64_t ncf = 5;
    // Entry i is the new number of old function i + 1, so old function 1 becomes 2 and old
    // function 5 becomes 4.
    const std::vector<std::int32_t> map{2, 5, 1, 3, 4};
    // A function has seven slots, one per operation; the two operations used here fill the first
    // two.
    std::vector<std::int32_t> image(7 * ncf, 0), out(7 * ncf, 0);
    // Operation 1 is the identity. Operation 2 reverses the order and changes the sign, taking
    // function 1 to -5 and function 5 to -1.
    for (std::int64_t i = 0; i < ncf; ++i) {
        image[std::size_t(7 * i)] = std::int32_t(i + 1);
        image[std::size_t(7 * i + 1)] = std::int32_t(-(ncf - i));
    }
    // Both the row and the number stored in it pass through map, while the sign is carried over.
    // Thus the -5 of old function 1 ends as -4 in the row of new function 2.
    zam::reordsym(ncf, 2, map, image, out);
    // Function 1 (new 2) goes under operation 2 into -5, which is -map(5).
    EXPECT_EQ(out[7 * (2 - 1) + 1], -map[4]);
    for (std::int64_t i = 0; i < ncf; ++i)
        EXPECT_EQ(out[std::size_t(7 * (map[std::size_t(i)] - 1))], map[std::size_t(i)]);
    // Images are signed one-based numbers, so 0 names no function.
    image[1] = 0;
    EXPECT_EXIT(zam::reordsym(ncf, 2, map, image, out), testing::ExitedWithCode(1), "image out of range");
}

// ---- Symmetrisation of derivative matrices ----

TEST(Dersymm, EveryElementEndsAsTheSumOverTheGroup)
{
    const std::int64_t m = 4;
    // Operation 3 (z -> -z): function 1 stays, 2 changes sign, 3 and 4
    // change places.
    std::vector<std::int32_t> image(7 * m, 0);
    const std::array<std::int32_t, 4> img{1, -2, 4, 3};
    // There is a single generator, so its images go into the first of the seven slots of each
    // function.
    for (std::int64_t j = 0; j < m; ++j)
        image[std::size_t(7 * j)] = img[std::size_t(j)];
    Vec A(16);
    for (std::size_t k = 0; k < A.size(); ++k)
        A[k] = 0.1 * double(k + 1) * (k % 3 == 0 ? -1.0 : 1.0);
    for (std::int32_t c = 1; c <= 3; ++c) {
        // The reflection turns the z derivative round, which adds a sign for c = 3 on top of those
        // of the two functions.
        const double s = c == 3 ? -1.0 : 1.0;
        Vec want(16);
        for (std::int64_t k = 0; k < m; ++k)
            for (std::int64_t j = 0; j < m; ++j) {
                const std::int32_t ij = img[std::size_t(j)], ik = img[std::size_t(k)];
                const double t = s * (ij < 0 ? -1.0 : 1.0) * (ik < 0 ? -1.0 : 1.0);
                // For k = 2 and j = 3 the partner of element 11 is element 14. With A = 1.2 and
                // 1.5 the x matrix gets 2.7 in both places; the z matrix gets -0.3 in element 11
                // and 0.3 in element 14.
                want[std::size_t(k * m + j)] =
                    A[std::size_t(k * m + j)] + t * A[std::size_t((std::abs(ik) - 1) * m + std::abs(ij) - 1)];
            }
        // dersymm works in place, whereas the reference reads the untouched A. A partner
        // overwritten before it was used would show up here.
        Vec got = A;
        zam::dersymm(1, std::vector<std::int32_t>{3}, m, image, c, got);
        expect_equal(got, want, 1e-15);
    }
    // Own images: element (1, 1) doubles for x and vanishes for z; (1, 2)
    // vanishes for x (one sign change) and doubles for z.
    for (const auto& [c, e11, e12] : {std::tuple{1, 2.0, 0.0}, std::tuple{3, 0.0, 2.0}}) {
        Vec got = A;
        zam::dersymm(1, std::vector<std::int32_t>{3}, m, image, c, got);
        EXPECT_NEAR(got[0], e11 * A[0], 1e-15);
        EXPECT_NEAR(got[4], e12 * A[4], 1e-15);
    }
    // No generator, or no functions: unchanged.
    Vec same = A;
    // The first call has no generator, the second a generator but no functions. The result is
    // compared exactly because no arithmetic should take place.
    zam::dersymm(0, {}, m, image, 1, same);
    zam::dersymm(1, std::vector<std::int32_t>{3}, 0, image, 1, same);
    EXPECT_EQ(same, A);
    // This spoils the image of function 3, so it has to come after the checks that use the table.
    image[7 * 2] = 0;
    EXPECT_EXIT(zam::dersymm(1, std::vector<std::int32_t>{3}, m, image, 1, same), testing::ExitedWithCode(1),
                "function image out of range");
}

} // namespace
