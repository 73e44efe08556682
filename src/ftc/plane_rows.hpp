// The column loops of the FTC plane kernels, four neighbouring columns as
// the lanes of one vector. plane_kernels.cpp includes this file twice, in
// two namespaces of its own: once for the baseline instruction set (where
// the compiler splits a four-lane operation into two SSE2 operations) and
// once under a wider target, chosen at run time. Each lane runs the scalar
// arithmetic of its point and the sums keep four chains in a fixed order
// whatever the target, so both copies give the same bits. Hence no include
// guard, and no includes here: the includer provides them and the scalar
// helpers (Scan, row_coefficients, weighted_row, project_row, ...). The
// loads and stores are core/lanes.hpp's, always inlined, so no four-lane
// value passes through a call compiled for the baseline.

using Lanes = zam::lanes::D4;
using LaneInts = std::int32_t __attribute__((vector_size(16)));

using zam::lanes::load;
using zam::lanes::store;

// The record as its integers (converted exactly) or as the same values
// already converted.
template <class V>
[[gnu::always_inline]] inline V load_record(const std::int32_t* p)
{
    if constexpr (std::is_same_v<V, double>) {
        return double(*p);
    } else {
        LaneInts i;
        std::memcpy(&i, p, sizeof i);
        return __builtin_convertvector(i, V);
    }
}
template <class V>
[[gnu::always_inline]] inline V load_record(const double* p)
{
    return load<V>(p);
}

template <class F>
decltype(auto) by_type(std::int32_t itype, F&& f)
{
    switch (itype) {
    case 1:
        return f(std::integral_constant<int, 1>{});
    case 2:
        return f(std::integral_constant<int, 2>{});
    case 3:
        return f(std::integral_constant<int, 3>{});
    case 4:
        return f(std::integral_constant<int, 4>{});
    case 5:
        return f(std::integral_constant<int, 5>{});
    case 6:
        return f(std::integral_constant<int, 6>{});
    default:
        return f(std::integral_constant<int, 7>{});
    }
}

// body(k, cols) for k = 0, 4, 8, ... with cols = (k, .., k + 3) as Lanes,
// then body(k, double(k)) for each of the last columns. The column numbers
// are carried along as reals (whole numbers, so exactly those a conversion
// of k gives) instead of being converted at every step.
template <class Body>
[[gnu::always_inline]] inline void over_columns(std::int32_t nk, Body&& body)
{
    std::int32_t k = 0;
    Lanes cols{0.0, 1.0, 2.0, 3.0};
    for (; k + 3 < nk; k += 4, cols += 4.0)
        body(k, cols);
    for (; k < nk; ++k)
        body(k, double(k));
}

template <int D, class V>
[[gnu::always_inline]] inline V poly(const double* c, V z)
{
    if constexpr (D == 0)
        return V{} + c[0];
    else if constexpr (D == 1)
        return c[0] + c[1] * z;
    else if constexpr (D == 2)
        return c[0] + (c[1] + c[2] * z) * z;
    else
        return c[0] + (c[1] + (c[2] + c[3] * z) * z) * z;
}

// Adds v z^e (e = 0..D) into the row moments s.
template <int D, class V>
[[gnu::always_inline]] inline void moments(V v, V z, V* s)
{
    s[0] += v;
    if constexpr (D >= 1)
        s[1] += v * z;
    if constexpr (D >= 2)
        s[2] += v * z * z;
    if constexpr (D >= 3)
        s[3] += v * z * z * z;
}

// The row moments s(e) = sum_k t(k) z_k^e, e = 0..D, of the values
// t(k) = value(k) of a row (value may also do the row's other work for
// point k). Column k goes into chain k mod 4, the four chains are added
// at the end as (0 + 1) + (2 + 3): one chain per moment would bound the
// loop by the latency of an add.
// value(k, cols) gives the values of column k, or of the four from k, as
// V, with cols the column number(s) as V (as over_columns passes them).
template <int D, class Value>
[[gnu::always_inline]] inline void lane_moments(const Scan& sc, double* s, Value&& value)
{
    // Only the moments of the degree are formed (a cleared array of four
    // vectors would cost a block clear every row).
    Lanes chains[D + 1];
    for (int e = 0; e <= D; ++e)
        chains[e] = Lanes{};
    const std::int32_t nk = sc.nk;
    const double z0 = sc.z0;
    const double h = sc.h;
    std::int32_t k = 0;
    Lanes cols{0.0, 1.0, 2.0, 3.0};
    for (; k + 3 < nk; k += 4, cols += 4.0)
        moments<D>(value(k, cols), z0 + cols * h, chains);
    double lane[4][D + 1];
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e <= D; ++e)
            lane[c][e] = chains[e][c];
    for (int c = 0; k < nk; ++k, ++c)
        moments<D>(value(k, double(k)), z0 + double(k) * h, lane[c]);
    for (int e = 0; e <= D; ++e)
        s[e] = (lane[0][e] + lane[1][e]) + (lane[2][e] + lane[3][e]);
    for (int e = D + 1; e < 4; ++e)
        s[e] = 0.0;
}

// One row of the spreading kernel: the function row q and the density row
// out of the box, the row's offset y and factor wy.
template <int T>
[[gnu::always_inline]] inline void spread_row(const PlanePrimitive& p, const Scan& sc, double y, double wy,
                                              const double* q, double* out, const double* fz,
                                              std::span<const double> coef)
{
    double a[10][4];
    row_coefficients<T>(p, sc.x, y, a);
    double c[4];
    weighted_row<T>(a, coef, c);
    // Locals: the stores into the plane could alias the scan's fields.
    const double z0 = sc.z0;
    const double h = sc.h;
    over_columns(sc.nk, [&](std::int32_t k, auto cols) {
        using V = decltype(cols);
        const V z = z0 + cols * h;
        store(out + k, load<V>(out + k) + load<V>(q + k) * (wy * load<V>(fz + k)) * poly<zdegree_of<T>()>(c, z));
    });
}

// One row of the summing kernel: the rows pa and pb of the two planes; the
// row's moments are taken onto acc.
template <int T>
[[gnu::always_inline]] inline void sum_row(const PlanePrimitive& p, const Scan& sc, double y, double wy,
                                           const double* pa, const double* pb, const double* fz, double* acc)
{
    double a[10][4];
    double s[4];
    lane_moments<zdegree_of<T>()>(sc, s, [&](std::int32_t k, auto cols) {
        using V = decltype(cols);
        return load<V>(pa + k) * load<V>(pb + k) * load<V>(fz + k);
    });
    row_coefficients<T>(p, sc.x, y, a);
    project_row<T>(a, s, wy, acc);
}

// The summing kernel's row with the product of the two planes given as
// one row w.
template <int T>
[[gnu::always_inline]] inline void weighted_sum_row(const PlanePrimitive& p, const Scan& sc, double y, double wy,
                                                    const double* w, const double* fz, double* acc)
{
    double a[10][4];
    double s[4];
    lane_moments<zdegree_of<T>()>(sc, s, [&](std::int32_t k, auto cols) {
        using V = decltype(cols);
        return load<V>(w + k) * load<V>(fz + k);
    });
    row_coefficients<T>(p, sc.x, y, a);
    project_row<T>(a, s, wy, acc);
}

// One row of the sharp-smooth kernel: the record row iq, the density row
// out and the potential row v of the box, the row's offset y and factor
// wy; the row's moments are taken onto acc.
template <int T, class Record>
[[gnu::always_inline]] inline void sharp_smooth_row(const PlanePrimitive& p, const Scan& sc, double y, double wy,
                                                    const Record* iq, double* out, const double* v,
                                                    const double* fz, std::span<const double> coef, double* acc)
{
    double a[10][4];
    row_coefficients<T>(p, sc.x, y, a);
    double c[4];
    weighted_row<T>(a, coef, c);
    double s[4];
    const double z0 = sc.z0;
    const double h = sc.h;
    lane_moments<zdegree_of<T>()>(sc, s, [&](std::int32_t k, auto cols) {
        using V = decltype(cols);
        const V q = wy * load_record<V>(iq + k) * load<V>(fz + k);
        const V z = z0 + cols * h;
        store(out + k, load<V>(out + k) + q * poly<zdegree_of<T>()>(c, z));
        return q * load<V>(v + k);
    });
    project_row<T>(a, s, 1.0, acc);
}

// row(type, term, scan, y, wy, at, j) for every row j of every term, rows
// outermost; at is the first point of the term's row in the planes.
template <class Row>
void over_term_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, Row&& row)
{
    std::int32_t jlo = 0;
    std::int32_t jhi = -1;
    for (PartnerTerm& t : terms) {
        t.sums.fill(0.0);
        if (t.box.jlo > t.box.jhi || t.box.klo > t.box.khi)
            continue;
        jlo = jhi < jlo ? t.box.jlo : std::min(jlo, t.box.jlo);
        jhi = std::max(jhi, t.box.jhi);
    }
    const double h = 1.0 / g.rho;
    std::vector<Scan> scans;
    scans.reserve(terms.size());
    for (const PartnerTerm& t : terms)
        scans.push_back(scan_of(t.p, t.box, g));
    for (std::int32_t j = jlo; j <= jhi; ++j)
        for (std::size_t n = 0; n < terms.size(); ++n) {
            PartnerTerm& t = terms[n];
            if (j < t.box.jlo || j > t.box.jhi || t.box.klo > t.box.khi)
                continue;
            const Scan& sc = scans[n];
            const double y = (g.yorg - t.p.ay) + (j - 1) * h;
            const double wy = t.fy[std::size_t(j - t.box.jlo)];
            const std::int64_t at = std::int64_t(j - 1) * g.ld + t.box.klo - 1;
            by_type(t.p.itype, [&](auto type) { row(type, t, sc, y, wy, at, j); });
        }
}

inline void spread_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                        std::span<const double> qplane)
{
    over_term_rows(terms, g, [&](auto type, PartnerTerm& t, const Scan& sc, double y, double wy, std::int64_t at,
                                 std::int32_t) {
        spread_row<decltype(type)::value>(t.p, sc, y, wy, qplane.data() + at, pplane.data() + at, t.fz.data(),
                                          t.coef);
    });
}

inline void sum_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<const double> aplane,
                     std::span<const double> bplane)
{
    over_term_rows(terms, g, [&](auto type, PartnerTerm& t, const Scan& sc, double y, double wy, std::int64_t at,
                                 std::int32_t) {
        sum_row<decltype(type)::value>(t.p, sc, y, wy, aplane.data() + at, bplane.data() + at, t.fz.data(),
                                       t.sums.data());
    });
}

inline void weighted_sum_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<const double> wplane)
{
    over_term_rows(terms, g, [&](auto type, PartnerTerm& t, const Scan& sc, double y, double wy, std::int64_t at,
                                 std::int32_t) {
        weighted_sum_row<decltype(type)::value>(t.p, sc, y, wy, wplane.data() + at, t.fz.data(), t.sums.data());
    });
}

template <class Record>
void dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
              std::span<const Record> iqplane, std::span<const double> vplane, std::int64_t ldq, std::int32_t kqoff)
{
    over_term_rows(terms, g, [&](auto type, PartnerTerm& t, const Scan& sc, double y, double wy, std::int64_t at,
                                 std::int32_t j) {
        const Record* iq = iqplane.data() + std::int64_t(j - 1) * ldq + (t.box.klo - kqoff - 1);
        sharp_smooth_row<decltype(type)::value>(t.p, sc, y, wy, iq, pplane.data() + at, vplane.data() + at,
                                                t.fz.data(), t.coef, t.sums.data());
    });
}
