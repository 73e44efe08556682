// The response terms of the Hessian on made-up records: both roads against
// the traces summed directly over full matrices, the clearing of the blocks
// left to the symmetry completion (a unique list out of order), the density
// records of symmetry images, and the axial tensors of equivalent atoms.
#include "hess_fixture.hpp"

#include "cphf/direct.hpp"
#include "gradient/forc2e.hpp"
#include "hessian/hessfiles.hpp"
#include "hessian/hessrsp.hpp"
#include "hessian/symaat.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Record = std::vector<double>; // three packed triangles

constexpr i64 ncf = 4, ntri = 10;

// Full ncf x ncf matrix of component c of a record.
std::vector<double> full(const Record& r, i64 c)
{
    std::vector<double> m(std::size_t(ncf * ncf));
    i64 k = 0;
    for (i64 p = 0; p < ncf; ++p)
        for (i64 q = 0; q <= p; ++q, ++k) {
            m[std::size_t(p * ncf + q)] = r[std::size_t(c * ntri + k)];
            m[std::size_t(q * ncf + p)] = r[std::size_t(c * ntri + k)];
        }
    return m;
}

// Tr(X Y) as a sum over every element of the two full matrices.
double trace(const Record& x, i64 cx, const Record& y, i64 cy)
{
    const std::vector<double> a = full(x, cx), b = full(y, cy);
    double s = 0.0;
    for (i64 p = 0; p < ncf; ++p)
        for (i64 q = 0; q < ncf; ++q)
            s += a[std::size_t(p * ncf + q)] * b[std::size_t(q * ncf + p)];
    return s;
}

class HessRsp : public hesstest::HessTest {
protected:
    struct Records {
        std::vector<Record> F, S, D, W, FB, DB;
    };

    void open(i64 N, bool rhf)
    {
        zam::setival("resta", 0);
        zam::setival("savef", 0);
        zam::setival("nocc", 1);
        zam::hessopen(4, ncf, ntri, N, rhf);
        opened_rhf = rhf;
    }
    void TearDown() override
    {
        zam::hessclose(opened_rhf);
        HessTest::TearDown();
    }

    Record random_record()
    {
        Record r(std::size_t(3 * ntri));
        for (double& x : r)
            x = u(rng);
        return r;
    }
    Records write_records(i64 N, bool rhf)
    {
        Records rec;
        for (i64 a = 1; a <= N; ++a) {
            for (auto* v : {&rec.F, &rec.S, &rec.D, &rec.W})
                v->push_back(random_record());
            if (!rhf) {
                rec.FB.push_back(random_record());
                rec.DB.push_back(random_record());
            }
        }
        for (i64 a = 1; a <= N; ++a) {
            const std::size_t k = std::size_t(a - 1);
            zam::wrdirect(61, a, 3 * ntri, rec.F[k]);
            zam::wrdirect(62, a, 3 * ntri, rec.S[k]);
            zam::wrdirect(63, a, 3 * ntri, rec.D[k]);
            zam::wrdirect(64, a, 3 * ntri, rec.W[k]);
            if (!rhf) {
                zam::wrdirect(71, a, 3 * ntri, rec.FB[k]);
                zam::wrdirect(73, a, 3 * ntri, rec.DB[k]);
            }
        }
        return rec;
    }
    // R(Ai, Bj) = Tr(D1(Ai) F1(Bj)) - Tr(W1(Ai) S1(Bj)) (+ beta), 3N x 3N by
    // columns.
    static std::vector<double> response(const Records& rec, i64 N, bool rhf)
    {
        const i64 M = 3 * N;
        std::vector<double> R(std::size_t(M * M));
        for (i64 A = 0; A < N; ++A)
            for (i64 B = 0; B < N; ++B)
                for (i64 i = 0; i < 3; ++i)
                    for (i64 j = 0; j < 3; ++j) {
                        const auto a = std::size_t(A), b = std::size_t(B);
                        double t = trace(rec.D[a], i, rec.F[b], j) - trace(rec.W[a], i, rec.S[b], j);
                        if (!rhf)
                            t += trace(rec.DB[a], i, rec.FB[b], j);
                        R[std::size_t(3 * A + i + M * (3 * B + j))] = t;
                    }
        return R;
    }
    // An earlier partial Hessian: its upper triangle holds the terms, its
    // lower triangle is junk that must not survive.
    std::vector<double> partial(i64 M)
    {
        std::vector<double> H(std::size_t(M * M));
        for (double& x : H)
            x = u(rng);
        return H;
    }
    static double upper(const std::vector<double>& H, i64 M, i64 r, i64 c)
    {
        return r <= c ? H[std::size_t(r + M * c)] : H[std::size_t(c + M * r)];
    }

    bool opened_rhf = true;
    std::mt19937_64 rng{29};
    std::uniform_real_distribution<double> u{-1.0, 1.0};
};

// Road 2 adds the pair average of the response to the mirrored upper
// triangle, closed and open shell, one atom included.
TEST_F(HessRsp, AllPairsRoadAddsThePairAverage)
{
    struct Case {
        i64 N;
        bool rhf;
    };
    for (const Case c : {Case{3, true}, Case{3, false}, Case{1, true}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << (c.rhf ? " closed" : " open"));
        zam::mmark();
        open(c.N, c.rhf);
        const Records rec = write_records(c.N, c.rhf);
        const i64 M = 3 * c.N;
        const std::vector<double> H0 = partial(M);
        const i64 lhess = zam::getmem(M * M);
        zam::setival("lhess", std::int32_t(lhess));
        zam::setival("nsym", 0);
        const std::span<double> H = zam::work_span(lhess, M * M);
        std::copy(H0.begin(), H0.end(), H.begin());
        const zam::MemStat before = zam::memstat();
        zam::hessrspa(c.rhf, c.N, ncf);
        const zam::MemStat after = zam::memstat();
        EXPECT_EQ(after.requests, before.requests);
        EXPECT_EQ(after.marks, before.marks);
        const std::vector<double> R = response(rec, c.N, c.rhf);
        for (i64 r = 0; r < M; ++r)
            for (i64 col = 0; col < M; ++col) {
                const double want = upper(H0, M, r, col) +
                                    0.5 * (R[std::size_t(r + M * col)] + R[std::size_t(col + M * r)]);
                EXPECT_NEAR(H[std::size_t(r + M * col)], want, 1e-12) << r << " " << col;
            }
        zam::hessclose(c.rhf);
        zam::retmark();
    }
}

// Road 1 adds the rows of the unique atoms and copies them into their
// columns; blocks between two atoms outside the list are cleared whatever
// the order of the list, and between two unique atoms the row of the one
// listed first stays.
TEST_F(HessRsp, UniqueRowsRoadKeepsTheListedRowsAndClearsTheRest)
{
    struct Case {
        bool rhf;
        std::vector<std::int32_t> list;
    };
    const i64 N = 4, M = 12;
    for (const Case& c : {Case{true, {3, 1}}, Case{false, {3, 1}}, Case{true, {2, 4, 1, 3}}, Case{true, {4}}}) {
        SCOPED_TRACE(testing::Message() << (c.rhf ? "closed" : "open") << ", first unique " << c.list.front());
        zam::mmark();
        open(N, c.rhf);
        const Records rec = write_records(N, c.rhf);
        const std::vector<double> H0 = partial(M);
        std::vector<double> H = H0;
        std::vector<double> buf(std::size_t(4 * 3 * ntri));
        const auto b = [&](int k) { return std::span<double>(buf).subspan(std::size_t(k * 3 * ntri), 3 * ntri); };
        zam::hessrspu(c.rhf, N, c.list, ncf, ntri, b(0), b(1), b(2), b(3), H);

        const std::vector<double> R = response(rec, N, c.rhf);
        std::vector<int> rank(std::size_t(N), -1); // position in the list
        for (std::size_t k = 0; k < c.list.size(); ++k)
            rank[std::size_t(c.list[k] - 1)] = int(k);
        // Row (A, i) of a unique atom as the road computes it.
        const auto row = [&](i64 A, i64 i, i64 col) {
            const i64 r = 3 * A + i;
            return upper(H0, M, r, col) + R[std::size_t(r + M * col)];
        };
        for (i64 A = 0; A < N; ++A)
            for (i64 B = 0; B < N; ++B)
                for (i64 i = 0; i < 3; ++i)
                    for (i64 j = 0; j < 3; ++j) {
                        const int ra = rank[std::size_t(A)], rb = rank[std::size_t(B)];
                        double want = 0.0;
                        if (A == B && ra >= 0)
                            want = i <= j ? row(A, i, 3 * B + j) : row(B, j, 3 * A + i);
                        else if (ra >= 0 && (rb < 0 || ra < rb))
                            want = row(A, i, 3 * B + j);
                        else if (rb >= 0)
                            want = row(B, j, 3 * A + i);
                        EXPECT_NEAR(H[std::size_t(3 * A + i + M * (3 * B + j))], want, 1e-12)
                            << "atoms " << A + 1 << " " << B + 1 << " directions " << i << " " << j;
                    }
        zam::hessclose(c.rhf);
        zam::retmark();
    }
}

// Road 1 with every atom unique and road 2 give one Hessian when the
// response is symmetric, as it is for a solved CPHF: here D1 = 2 F1 +
// 0.3 S1, W1 = -0.3 F1 + 0.7 S1.
TEST_F(HessRsp, BothRoadsAgreeOnASymmetricResponse)
{
    const i64 N = 3, M = 9;
    open(N, true);
    std::vector<Record> F, S;
    for (i64 a = 1; a <= N; ++a) {
        F.push_back(random_record());
        S.push_back(random_record());
        Record D(std::size_t(3 * ntri)), W(std::size_t(3 * ntri));
        for (std::size_t k = 0; k < D.size(); ++k) {
            D[k] = 2.0 * F.back()[k] + 0.3 * S.back()[k];
            W[k] = -0.3 * F.back()[k] + 0.7 * S.back()[k];
        }
        zam::wrdirect(61, a, 3 * ntri, F.back());
        zam::wrdirect(62, a, 3 * ntri, S.back());
        zam::wrdirect(63, a, 3 * ntri, D);
        zam::wrdirect(64, a, 3 * ntri, W);
    }
    const std::vector<double> H0 = partial(M);
    const i64 lhess = zam::getmem(M * M);
    zam::setival("lhess", std::int32_t(lhess));
    zam::setival("nsym", 0);
    const std::span<double> road2 = zam::work_span(lhess, M * M);
    std::copy(H0.begin(), H0.end(), road2.begin());
    zam::hessrspa(true, N, ncf);
    std::vector<double> road1 = H0;
    std::vector<double> buf(std::size_t(4 * 3 * ntri));
    const auto b = [&](int k) { return std::span<double>(buf).subspan(std::size_t(k * 3 * ntri), 3 * ntri); };
    const std::vector<std::int32_t> all{2, 3, 1};
    zam::hessrspu(true, N, all, ncf, ntri, b(0), b(1), b(2), b(3), road1);
    for (i64 k = 0; k < M * M; ++k)
        EXPECT_NEAR(road1[std::size_t(k)], road2[std::size_t(k)], 1e-12) << k;
    for (i64 r = 0; r < M; ++r)
        for (i64 c = 0; c < r; ++c)
            EXPECT_EQ(road1[std::size_t(r + M * c)], road1[std::size_t(c + M * r)]);
}

// The density records of an image atom from its partner's: the function map
// swaps functions 1 and 2 (so pair (2,1) lands transposed) and turns 3 into
// -3 (pair (3,3) changes sign twice and keeps it); the operation is the
// mirror x -> -x. Checked against P D P^T with the signed permutation P.
TEST_F(HessRsp, DensityRecordsOfImageAtoms)
{
    for (const bool rhf : {true, false}) {
        SCOPED_TRACE(rhf ? "closed" : "open");
        zam::mmark();
        const i64 N = 3;
        open(N, rhf);
        const zam::I4View codes = zam::i4view(zam::getimem(1), 1);
        codes.set(1, 1);
        zam::symsgn(1, codes);
        const zam::I4View funpr = zam::i4view(zam::getimem(7 * ncf), 7 * ncf);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        const std::array<std::int32_t, 4> image{2, 1, -3, 4};
        for (i64 f = 1; f <= ncf; ++f)
            funpr.set(7 * (f - 1) + 1, image[std::size_t(f - 1)]);
        // Atom 1 unique, atom 2 its image, atom 3 unique on its own.
        const zam::I4View listall = zam::i4view(zam::getimem(N), N), listsym = zam::i4view(zam::getimem(N), N);
        const std::array<std::int32_t, 3> all{1, -1, 3}, sym{0, 1, 0};
        for (i64 a = 1; a <= N; ++a) {
            listall.set(a, all[std::size_t(a - 1)]);
            listsym.set(a, sym[std::size_t(a - 1)]);
        }
        std::vector<Record> D, DB, W;
        for (i64 a = 1; a <= N; ++a) {
            D.push_back(random_record());
            W.push_back(random_record());
            DB.push_back(random_record());
            zam::wrdirect(63, a, 3 * ntri, D.back());
            zam::wrdirect(64, a, 3 * ntri, W.back());
            if (!rhf)
                zam::wrdirect(73, a, 3 * ntri, DB.back());
        }
        std::vector<double> bufD(std::size_t(6 * ntri)), bufDB(std::size_t(6 * ntri)), bufW(std::size_t(6 * ntri));
        zam::dens1sym(rhf, funpr, listall, listsym, N, bufD, bufDB, bufW, ncf, ntri);

        const std::array<double, 3> sigma{-1.0, 1.0, 1.0};
        const auto expect_image = [&](int unit, const Record& source) {
            Record got(std::size_t(3 * ntri));
            zam::rddirect(unit, 2, 3 * ntri, got);
            for (i64 c = 0; c < 3; ++c) {
                const std::vector<double> d = full(source, c), g = full(got, c);
                for (i64 p = 0; p < ncf; ++p)
                    for (i64 q = 0; q < ncf; ++q) {
                        const std::int32_t gp = image[std::size_t(p)], gq = image[std::size_t(q)];
                        const double s = (gp < 0 ? -1.0 : 1.0) * (gq < 0 ? -1.0 : 1.0);
                        EXPECT_EQ(g[std::size_t((std::abs(gp) - 1) * ncf + std::abs(gq) - 1)],
                                  sigma[std::size_t(c)] * s * d[std::size_t(p * ncf + q)])
                            << "unit " << unit << " component " << c << " pair " << p << " " << q;
                    }
            }
            // The unique atoms' records are left alone.
            for (const i64 a : {1, 3}) {
                zam::rddirect(unit, a, 3 * ntri, got);
                EXPECT_EQ(got, unit == 63 ? D[std::size_t(a - 1)] : unit == 64 ? W[std::size_t(a - 1)]
                                                                                : DB[std::size_t(a - 1)]);
            }
        };
        expect_image(63, D[0]);
        expect_image(64, W[0]);
        if (!rhf)
            expect_image(73, DB[0]);
        zam::hessclose(rhf);
        zam::retmark();
    }
}

// ---- Axial tensors of equivalent atoms ----

// Input P_A(k, m) at 3(A-1)+k + 3 na (m-1); output line by line.
std::vector<double> aat_input(i64 na, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> in(std::size_t(9 * na));
    for (double& x : in)
        x = u(rng);
    return in;
}
double in_at(const std::vector<double>& in, i64 na, i64 A, i64 k, i64 m)
{
    return in[std::size_t(3 * (A - 1) + k + 3 * na * m)];
}
double out_at(const std::vector<double>& out, i64 B, i64 k, i64 m)
{
    return out[std::size_t(9 * (B - 1) + 3 * k + m)];
}

TEST(SymAat, IdentityRearrangesTheTensors)
{
    std::mt19937_64 rng(5);
    const i64 na = 3;
    const std::vector<double> in = aat_input(na, rng);
    std::vector<double> out(std::size_t(9 * na), 0.0);
    const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<std::int32_t> unique{1, 1, 1}, equivalent{1, 2, 3};
    std::vector<std::int32_t> done(std::size_t(na), 7);
    zam::symaat(na, 1, unique, equivalent, identity, in, out, done);
    for (i64 A = 1; A <= na; ++A)
        for (i64 k = 0; k < 3; ++k)
            for (i64 m = 0; m < 3; ++m)
                EXPECT_EQ(out_at(out, A, k, m), in_at(in, na, A, k, m));
    EXPECT_EQ(done, (std::vector<std::int32_t>{1, 1, 1}));
}

// Water-like: atom 1 on the axes, atoms 2 and 3 exchanged by the C2 about z
// and by the mirror x -> -x, kept by the mirror y -> -y. Operations:
// E, C2(z), sigma(x), sigma(y). Atom 3 is not unique: its input is never
// read (NaN), it receives the image of atom 2 by the first operation that
// reaches it (the proper C2: no sign change). Atom 2 itself is reached first
// by E; under a mirror alone an image would change sign.
TEST(SymAat, ImagesArePseudoTensors)
{
    std::mt19937_64 rng(11);
    const i64 na = 3;
    std::vector<double> in = aat_input(na, rng);
    for (i64 k = 0; k < 3; ++k)
        for (i64 m = 0; m < 3; ++m)
            in[std::size_t(3 * 2 + k + 3 * na * m)] = std::numeric_limits<double>::quiet_NaN();
    const std::array<std::array<double, 3>, 4> diag{{{1, 1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, -1, 1}}};
    std::vector<double> ops;
    for (const auto& d : diag)
        ops.insert(ops.end(), {d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]});
    const std::vector<std::int32_t> unique{1, 1, 0};
    const std::vector<std::int32_t> equivalent{1, 2, 3, 1, 3, 2, 1, 3, 2, 1, 2, 3};
    std::vector<double> out(std::size_t(9 * na), 0.0);
    std::vector<std::int32_t> done(static_cast<std::size_t>(na));
    zam::symaat(na, 4, unique, equivalent, ops, in, out, done);
    for (i64 k = 0; k < 3; ++k)
        for (i64 m = 0; m < 3; ++m) {
            EXPECT_EQ(out_at(out, 1, k, m), in_at(in, na, 1, k, m));
            EXPECT_EQ(out_at(out, 2, k, m), in_at(in, na, 2, k, m));
            EXPECT_EQ(out_at(out, 3, k, m), diag[1][std::size_t(k)] * diag[1][std::size_t(m)] * in_at(in, na, 2, k, m));
        }

    // Only the mirror x -> -x reaches atom 3: det = -1 flips the sign.
    const std::vector<double> mirror_ops{1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<std::int32_t> mirror_equivalent{1, 2, 3, 1, 3, 2};
    std::fill(out.begin(), out.end(), 0.0);
    zam::symaat(na, 2, unique, mirror_equivalent, mirror_ops, in, out, done);
    const std::array<double, 3> sx{-1, 1, 1};
    for (i64 k = 0; k < 3; ++k)
        for (i64 m = 0; m < 3; ++m)
            EXPECT_EQ(out_at(out, 3, k, m), -sx[std::size_t(k)] * sx[std::size_t(m)] * in_at(in, na, 2, k, m));

    // An atom no unique atom reaches keeps the caller's zeros.
    const std::vector<std::int32_t> only_first{1, 0, 0};
    std::fill(out.begin(), out.end(), 0.0);
    zam::symaat(na, 2, only_first, mirror_equivalent, mirror_ops, in, out, done);
    for (i64 x = 9; x < 27; ++x)
        EXPECT_EQ(out[std::size_t(x)], 0.0);
    EXPECT_EQ(done, (std::vector<std::int32_t>{1, 0, 0}));
}

} // namespace
