// The passes of fixed radix (2, 3, 4, 5) of the complex transforms and
// their driver. fft_complex.cpp includes this file twice, in two
// namespaces of its own, each with a constant wide_lanes: false for the
// baseline instruction set (one complex number a vector), true under the
// AVX2 target chosen at run time, where neighbouring complex numbers of one
// sequence, or the same element of neighbouring sequences, go through a
// butterfly together as the halves of one vector. Each half runs the
// operations of the one-number code, so both copies give the same bits.
// Hence no include guard and no includes here: the includer provides them,
// the types Cx and Swap, SeqRange, for_each_seq and pass_general.

using Cx2 = double __attribute__((vector_size(32)));
using Swap2 = std::int64_t __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline V load_v(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store_v(double* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// Two complex numbers from two places.
[[gnu::always_inline]] inline Cx2 join(const double* p, const double* q)
{
    return Cx2{p[0], p[1], q[0], q[1]};
}

template <class V>
[[gnu::always_inline]] inline V scale(double f, V a)
{
    return f * a;
}

// f i z for a real f (the direction sign, or a sine), per complex number.
template <class V>
[[gnu::always_inline]] inline V times_i(double f, V z)
{
    if constexpr (sizeof(V) == sizeof(Cx))
        return V{-f, f} * __builtin_shuffle(z, Swap{1, 0});
    else
        return V{-f, f, -f, f} * __builtin_shuffle(z, Swap2{1, 0, 3, 2});
}

// (Re w Re d + (-Im w) Im d, Re w Im d + Im w Re d) per complex number: the
// real part's a + (-b) is a - b exactly.
template <class V>
[[gnu::always_inline]] inline V mul(V w, V d)
{
    if constexpr (sizeof(V) == sizeof(Cx))
        return V{w[0], w[0]} * d + V{-w[1], w[1]} * __builtin_shuffle(d, Swap{1, 0});
    else
        return V{w[0], w[0], w[2], w[2]} * d + V{-w[1], w[1], -w[3], w[3]} * __builtin_shuffle(d, Swap2{1, 0, 3, 2});
}

// The twiddle(s) of neighbouring elements from the pair table (conjugated
// for the forward direction).
template <class V, bool forward>
[[gnu::always_inline]] inline V twiddle(const double* pair)
{
    if constexpr (sizeof(V) == sizeof(Cx))
        return V{pair[0], forward ? -pair[1] : pair[1]};
    else
        return V{pair[0], forward ? -pair[1] : pair[1], pair[2], forward ? -pair[3] : pair[3]};
}

// One twiddle for every complex number of V.
template <class V>
[[gnu::always_inline]] inline V every(Cx w)
{
    if constexpr (sizeof(V) == sizeof(Cx))
        return w;
    else
        return V{w[0], w[1], w[0], w[1]};
}

// f(s, lanes) for the selected sequences: with wide lanes, neighbouring
// sequences of a unit stride two at a time (lanes a Cx2, the first of them
// s), the others one at a time (lanes a Cx).
template <class F>
[[gnu::always_inline]] inline void for_each_lanes(const SeqRange& range, F&& f)
{
    if constexpr (wide_lanes) {
        if (range.stride == 1) {
            std::int64_t s = range.first;
            const std::int64_t last = range.first + range.count;
            for (; s + 1 < last; s += 2)
                f(s, Cx2{});
            for (; s < last; ++s)
                f(s, Cx{});
            return;
        }
    }
    for_each_seq(range, [&](std::int64_t s) { f(s, Cx{}); });
}

// The pass of one fixed radix P: inputs a_j(r, k) at element r + jR + kRP,
// outputs b_j(r, k) at element r + kR + jRL (all 0-based); twiddle block j
// (j = 1 .. P - 1) at tw + (j - 1) 2R. The forward pass multiplies by the
// conjugate twiddles; its butterfly carries the sign of the direction.
template <int P, bool forward, class Butterfly>
void fixed_pass(const SeqRange& range, std::int64_t ido, std::int64_t l1, const double* src, double* dst,
                std::int64_t ldc, const double* tw, Butterfly butterfly)
{
    const std::int64_t step = 2 * ldc;
    if (range.count == 1) {
        // One sequence: the element loop goes inside, over neighbouring
        // elements, and the twiddles are read as it goes.
        const std::int64_t s = 2 * range.first;
        // The first element of each block has the unit twiddle; keeping it
        // out of the element loop leaves that loop free of branches.
        auto element = [&](const double* in, double* out, std::int64_t r, auto twiddled, auto lanes) {
            using V = decltype(lanes);
            V a[P];
            V y[P];
            #pragma GCC unroll 5
            for (int j = 0; j < P; ++j)
                a[j] = load_v<V>(in + (r + j * ido) * step);
            butterfly(a, y);
            store_v(out + r * step, y[0]);
            #pragma GCC unroll 5
            for (int j = 1; j < P; ++j) {
                if constexpr (decltype(twiddled)::value)
                    store_v(out + (r + j * ido * l1) * step, mul(twiddle<V, forward>(tw + (j - 1) * 2 * ido + 2 * r), y[j]));
                else
                    store_v(out + (r + j * ido * l1) * step, y[j]);
            }
        };
        // Neighbouring elements are neighbours in memory only in a
        // contiguous sequence.
        const bool pairs = wide_lanes && step == 2;
        if (pairs && ido == 1) {
            // One element a block: blocks k and k + 1 together, their
            // inputs apart, their outputs neighbours.
            std::int64_t k = 0;
            for (; k + 1 < l1; k += 2) {
                const double* in = src + k * P * step + s;
                double* out = dst + k * step + s;
                Cx2 a[P];
                Cx2 y[P];
                #pragma GCC unroll 5
                for (int j = 0; j < P; ++j)
                    a[j] = join(in + j * step, in + (P + j) * step);
                butterfly(a, y);
                #pragma GCC unroll 5
                for (int j = 0; j < P; ++j)
                    store_v(out + j * l1 * step, y[j]);
            }
            for (; k < l1; ++k)
                element(src + k * P * step + s, dst + k * step + s, 0, std::false_type{}, Cx{});
            return;
        }
        for (std::int64_t k = 0; k < l1; ++k) {
            const double* in = src + k * ido * P * step + s;
            double* out = dst + k * ido * step + s;
            element(in, out, 0, std::false_type{}, Cx{});
            std::int64_t r = 1;
            if (pairs)
                for (; r + 1 < ido; r += 2)
                    element(in, out, r, std::true_type{}, Cx2{});
            for (; r < ido; ++r)
                element(in, out, r, std::true_type{}, Cx{});
        }
        return;
    }
    for (std::int64_t r = 0; r < ido; ++r) {
        Cx w[P];
        #pragma GCC unroll 5
        for (int j = 1; j < P; ++j)
            w[j] = twiddle<Cx, forward>(tw + (j - 1) * 2 * ido + 2 * r);
        for (std::int64_t k = 0; k < l1; ++k) {
            const double* in[P];
            double* out[P];
            #pragma GCC unroll 5
            for (int j = 0; j < P; ++j) {
                in[j] = src + (r + j * ido + k * ido * P) * step;
                out[j] = dst + (r + k * ido + j * ido * l1) * step;
            }
            // The first pair of every block is (1, 0): no multiplication.
            const auto block = [&](auto twiddled) {
                for_each_lanes(range, [&](std::int64_t s, auto lanes) {
                    using V = decltype(lanes);
                    V a[P];
                    V y[P];
                    #pragma GCC unroll 5
                    for (int j = 0; j < P; ++j)
                        a[j] = load_v<V>(in[j] + 2 * s);
                    butterfly(a, y);
                    store_v(out[0] + 2 * s, y[0]);
                    #pragma GCC unroll 5
                    for (int j = 1; j < P; ++j) {
                        if constexpr (decltype(twiddled)::value)
                            store_v(out[j] + 2 * s, mul(every<V>(w[j]), y[j]));
                        else
                            store_v(out[j] + 2 * s, y[j]);
                    }
                });
            };
            if (r == 0)
                block(std::false_type{});
            else
                block(std::true_type{});
        }
    }
}

template <bool forward>
void pass2(const SeqRange& range, std::int64_t ido, std::int64_t l1, const double* src, double* dst,
           std::int64_t ldc, const double* tw)
{
    fixed_pass<2, forward>(range, ido, l1, src, dst, ldc, tw, [](const auto* a, auto* y) {
        y[0] = a[0] + a[1];
        y[1] = a[0] - a[1];
    });
}

template <bool forward>
void pass3(const SeqRange& range, std::int64_t ido, std::int64_t l1, const double* src, double* dst,
           std::int64_t ldc, const double* tw)
{
    fixed_pass<3, forward>(range, ido, l1, src, dst, ldc, tw, [](const auto* a, auto* y) {
        constexpr double c3 = -0.5;
        constexpr double s3 = forward ? -0.8660254037844386 : 0.8660254037844386;
        const auto u = a[1] + a[2];
        y[0] = a[0] + u;
        const auto e = a[0] + scale(c3, u);
        const auto f = scale(s3, a[1] - a[2]);
        y[1] = e + times_i(1.0, f);
        y[2] = e - times_i(1.0, f);
    });
}

template <bool forward>
void pass4(const SeqRange& range, std::int64_t ido, std::int64_t l1, const double* src, double* dst,
           std::int64_t ldc, const double* tw)
{
    fixed_pass<4, forward>(range, ido, l1, src, dst, ldc, tw, [](const auto* a, auto* y) {
        constexpr double sign = forward ? -1.0 : 1.0;
        const auto u1 = a[0] + a[2];
        const auto g1 = a[0] - a[2];
        const auto u2 = a[1] + a[3];
        const auto g2 = times_i(sign, a[1] - a[3]);
        y[0] = u1 + u2;
        y[1] = g1 + g2;
        y[2] = u1 - u2;
        y[3] = g1 - g2;
    });
}

template <bool forward>
void pass5(const SeqRange& range, std::int64_t ido, std::int64_t l1, const double* src, double* dst,
           std::int64_t ldc, const double* tw)
{
    fixed_pass<5, forward>(range, ido, l1, src, dst, ldc, tw, [](const auto* a, auto* y) {
        constexpr double c1 = 0.30901699437494745;
        constexpr double c2 = -0.8090169943749475;
        constexpr double s1 = forward ? -0.9510565162951535 : 0.9510565162951535;
        constexpr double s2 = forward ? -0.5877852522924731 : 0.5877852522924731;
        const auto u2 = a[1] + a[4];
        const auto g2 = a[1] - a[4];
        const auto u3 = a[2] + a[3];
        const auto g3 = a[2] - a[3];
        y[0] = a[0] + u2 + u3;
        const auto e2 = a[0] + scale(c1, u2) + scale(c2, u3);
        const auto e3 = a[0] + scale(c2, u2) + scale(c1, u3);
        const auto f2 = scale(s1, g2) + scale(s2, g3);
        const auto f3 = scale(s2, g2) - scale(s1, g3);
        y[1] = e2 + times_i(1.0, f2);
        y[4] = e2 - times_i(1.0, f2);
        y[2] = e3 + times_i(1.0, f3);
        y[3] = e3 - times_i(1.0, f3);
    });
}

template <bool forward>
void run_passes(const SeqRange& range, std::int64_t n, double* c, double* scratch, std::int64_t ldc,
                const double* twiddles, const fft::Factors& factors)
{
    bool in_c = true;
    std::int64_t l1 = 1;
    std::int64_t iw = 0;
    for (std::int32_t f = 0; f < factors.count; ++f) {
        const std::int64_t ip = factors.radix[std::size_t(f)];
        const std::int64_t ido = n / (l1 * ip);
        double* src = in_c ? c : scratch;
        double* dst = in_c ? scratch : c;
        const double* tw = twiddles + iw;
        switch (ip) {
        case 2:
            pass2<forward>(range, ido, l1, src, dst, ldc, tw);
            in_c = !in_c;
            break;
        case 3:
            pass3<forward>(range, ido, l1, src, dst, ldc, tw);
            in_c = !in_c;
            break;
        case 4:
            pass4<forward>(range, ido, l1, src, dst, ldc, tw);
            in_c = !in_c;
            break;
        case 5:
            pass5<forward>(range, ido, l1, src, dst, ldc, tw);
            in_c = !in_c;
            break;
        default:
            if (pass_general<forward>(range, ido, ip, l1, tw, src, dst, ldc))
                in_c = !in_c;
            break;
        }
        iw += (ip - 1) * 2 * ido;
        l1 *= ip;
    }
    if (!in_c) {
        for (std::int64_t x = 0; x < n; ++x) {
            const std::int64_t e = 2 * x * ldc;
            for_each_seq(range,
                         [&](std::int64_t s) { std::memcpy(c + e + 2 * s, scratch + e + 2 * s, 2 * sizeof(double)); });
        }
    }
}
