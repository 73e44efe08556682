// Real transforms of the FFT library over ranges of sequences: vrfftb turns
// half-complex spectra back into real sequences, vrfftf analyses real
// sequences into half-complex spectra. Both apply one self-sorting pass per
// factor of the real plan (vrfftb in table order, vrfftf in reverse), with
// the loop over the sequences innermost, and ping-pong between the caller's
// array and one scratch block.
//
// Indices in the pass views are 1-based as in the usual statement of these
// passes; element e of sequence s (0-based) of an array with leading
// dimension ldr is word (e - 1) ldr + s.
#include "ftc/fft.hpp"
#include "ftc/fft_detail.hpp"

#include "core/lanes.hpp"

#include <cmath>
#include <vector>

namespace zam {

namespace {

using fft::for_each_seq;
using fft::SeqRange;
using I = std::int64_t;

constexpr double two_pi = 6.283185307179586;

// The arrays of one pass: `a` in the layout (i, m, k) with ip groups inside
// each k, `b` in the layout (i, k, m); the backward passes read `a` and
// write `b`, the forward passes the reverse.
struct Views {
    // The three extents satisfy ido * l1 * ip = n for each pass. ido is the length of one group,
    // the product of the radices that stand later in the factor table; l1 is the product of those
    // that stand earlier.
    I ido;
    I l1;
    I ip;
    // Distance in words between consecutive elements of one sequence. All three views multiply by
    // it last, so the result is the word of sequence 0 and the loops over sequences only add s.
    I ldr;
    // With ido = 4, l1 = 2, ip = 3 and ldr = 10, at(2, 2, 2) is (1 + 4 * (1 + 3 * 1)) * 10 = 170,
    // while bt(2, 2, 2) is (1 + 4 * (1 + 2 * 1)) * 10 = 130. Mixing up the two views therefore
    // stays inside the array but picks up another element.
    I at(I i, I m, I k) const { return ((i - 1) + ido * ((m - 1) + ip * (k - 1))) * ldr; }
    I bt(I i, I k, I m) const { return ((i - 1) + ido * ((k - 1) + l1 * (m - 1))) * ldr; }
    // The bt layout with i and k fused into one index: slot(t, m) equals bt(i, k, m) for t = i +
    // ido * (k - 1). Steps that treat all elements of a block alike use it to run over t = 1 ..
    // ido * l1.
    I slot(I t, I m) const { return ((t - 1) + ido * l1 * (m - 1)) * ldr; }
};

// ---- backward passes -------------------------------------------------------

void radb2(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1)
{
    // The pass has three parts: element 1 of each group, which is real; the interior (real,
    // imaginary) pairs; and, for even ido only, the element in the middle of the spectrum. The
    // radix-4 passes and radf2 are built the same way.
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a = cc + v.at(1, 1, k);
        // Even groups are stored back to front, so the partner of element 1 of group 1 is element
        // ido of group 2. With ido = 1 the two formulas meet and this is simply the second input.
        const double* b = cc + v.at(ido, 2, k);
        double* y1 = ch + v.bt(1, k, 1);
        double* y2 = ch + v.bt(1, k, 2);
        for_each_seq(q, [&](I s) {
            y1[s] = a[s] + b[s];
            y2[s] = a[s] - b[s];
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            // Index of the mirrored pair in an even group. For ido = 5, i = 3 and 5 give ic = 4
            // and 2, so pairs (2,3) and (4,5) of group 1 meet pairs (3,4) and (1,2) of group 2.
            // Element 5 of group 2 was consumed by the first loop.
            const I ic = ido + 2 - i;
            const double* ar = cc + v.at(i - 1, 1, k);
            const double* ai = cc + v.at(i, 1, k);
            const double* br = cc + v.at(ic - 1, 2, k);
            const double* bi = cc + v.at(ic, 2, k);
            double* y1r = ch + v.bt(i - 1, k, 1);
            double* y1i = ch + v.bt(i, k, 1);
            double* y2r = ch + v.bt(i - 1, k, 2);
            double* y2i = ch + v.bt(i, k, 2);
            // The twiddle table holds cosine and sine side by side from index 0, so the pair (i -
            // 1, i) reads words i - 3 and i - 2. Element 1 has the twiddle 1 and no entry, which
            // is why the loop starts at i = 3.
            const double wr = wa1[i - 3];
            const double wi = wa1[i - 2];
            for_each_seq(q, [&](I s) {
                y1r[s] = ar[s] + br[s];
                // The mirrored pair enters as its complex conjugate: its real part keeps its sign
                // and its imaginary part flips. That gives the minus here and the plus in ti2.
                y1i[s] = ai[s] - bi[s];
                const double tr2 = ar[s] - br[s];
                const double ti2 = ai[s] + bi[s];
                // Complex product (wr + i wi)(tr2 + i ti2). The backward passes multiply by the
                // twiddle after the butterfly; the forward passes multiply by its conjugate before
                // it.
                y2r[s] = wr * tr2 - wi * ti2;
                y2i[s] = wr * ti2 + wi * tr2;
            });
        }
    // For odd ido the pair loop has reached i = ido and nothing is left; ido = 1 also ends here.
    // For even ido the loop stopped at i = ido - 1, so element ido of each output block is still
    // unwritten.
    if (ido % 2 != 0)
        return;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a = cc + v.at(ido, 1, k);
        const double* b = cc + v.at(1, 2, k);
        double* y1 = ch + v.bt(ido, k, 1);
        double* y2 = ch + v.bt(ido, k, 2);
        for_each_seq(q, [&](I s) {
            // In the middle of the spectrum the mirrored partner is the element's own conjugate,
            // so the sum is twice the real part and the difference twice the imaginary part. The
            // twiddle there is exactly i, which turns the difference into -2b without a table
            // lookup.
            y1[s] = a[s] + a[s];
            y2[s] = -(b[s] + b[s]);
        });
    }
}

// Radix-3 backward pass. wa1 and wa2 are the twiddles of output blocks 2 and 3. There is no step
// for a middle element, so ido must be odd: with even ido, element ido of the output blocks would
// never be written. Hence no even radix may stand after a 3 in the factor table.
void radb3(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2)
{
    // Cosine and sine of 2 pi / 3, the only nontrivial root a three-point transform needs, since
    // the other one is its conjugate.
    constexpr double taur = -0.5;
    constexpr double taui = 0.8660254037844386;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.at(1, 1, k);
        const double* a2 = cc + v.at(ido, 2, k);
        const double* a3 = cc + v.at(1, 3, k);
        double* y1 = ch + v.bt(1, k, 1);
        double* y2 = ch + v.bt(1, k, 2);
        double* y3 = ch + v.bt(1, k, 3);
        for_each_seq(q, [&](I s) {
            // Only one of each pair of conjugate coefficients is stored, so doubling its real part
            // supplies the missing one. For l1 = ido = 1 and input 6, -1.5, 0.866: tr2 = -3, cr2 =
            // 7.5, ci3 = 1.5, and the outputs are 3, 6, 9, which is three times the 1, 2, 3 that
            // radf3 turns into this input.
            const double tr2 = a2[s] + a2[s];
            const double cr2 = a1[s] + taur * tr2;
            y1[s] = a1[s] + tr2;
            const double ci3 = taui * (a3[s] + a3[s]);
            y2[s] = cr2 - ci3;
            y3[s] = cr2 + ci3;
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* c1r = cc + v.at(i - 1, 1, k);
            const double* c1i = cc + v.at(i, 1, k);
            const double* c3r = cc + v.at(i - 1, 3, k);
            const double* c3i = cc + v.at(i, 3, k);
            const double* c2r = cc + v.at(ic - 1, 2, k);
            const double* c2i = cc + v.at(ic, 2, k);
            double* y1r = ch + v.bt(i - 1, k, 1);
            double* y1i = ch + v.bt(i, k, 1);
            double* y2r = ch + v.bt(i - 1, k, 2);
            double* y2i = ch + v.bt(i, k, 2);
            double* y3r = ch + v.bt(i - 1, k, 3);
            double* y3i = ch + v.bt(i, k, 3);
            // Each output block has its own twiddle table of ido words, read at the same two
            // positions; block 1 has none because its twiddle is 1.
            const double w1r = wa1[i - 3], w1i = wa1[i - 2], w2r = wa2[i - 3], w2i = wa2[i - 2];
            for_each_seq(q, [&](I s) {
                const double tr2 = c3r[s] + c2r[s];
                const double ti2 = c3i[s] - c2i[s];
                const double cr2 = c1r[s] + taur * tr2;
                const double ci2 = c1i[s] + taur * ti2;
                y1r[s] = c1r[s] + tr2;
                y1i[s] = c1i[s] + ti2;
                const double cr3 = taui * (c3r[s] - c2r[s]);
                const double ci3 = taui * (c3i[s] + c2i[s]);
                // The second and third outputs are (cr2 + i ci2) plus and minus i (cr3 + i ci3).
                // Multiplying by i swaps the parts, so ci3 enters the real side negated and cr3
                // the imaginary side.
                const double dr2 = cr2 - ci3, di2 = ci2 + cr3;
                const double dr3 = cr2 + ci3, di3 = ci2 - cr3;
                y2r[s] = w1r * dr2 - w1i * di2;
                y2i[s] = w1r * di2 + w1i * dr2;
                y3r[s] = w2r * dr3 - w2i * di3;
                y3i[s] = w2r * di3 + w2i * dr3;
            });
        }
}

void radb4(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2,
           const double* wa3)
{
    // Twice the cosine of pi / 4. It appears only in the middle step, where blocks 2 and 4 have
    // the twiddles exp(i pi / 4) and exp(3 i pi / 4) and the doubling of the half spectrum is
    // folded in.
    constexpr double sqrt2 = 1.4142135623730951;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.at(1, 1, k);
        const double* a4 = cc + v.at(ido, 4, k);
        const double* a2 = cc + v.at(ido, 2, k);
        const double* a3 = cc + v.at(1, 3, k);
        double* y1 = ch + v.bt(1, k, 1);
        double* y2 = ch + v.bt(1, k, 2);
        double* y3 = ch + v.bt(1, k, 3);
        double* y4 = ch + v.bt(1, k, 4);
        for_each_seq(q, [&](I s) {
            // Groups 1 and 4 hold the real coefficients of frequencies 0 and 2 when ido = 1,
            // groups 2 and 3 the real and imaginary part of frequency 1. Input 10, -2, 2, -2 gives
            // tr1 = 12, tr2 = 8, tr3 = -4, tr4 = 4 and the outputs 4, 8, 12, 16, four times 1, 2,
            // 3, 4.
            const double tr1 = a1[s] - a4[s];
            const double tr2 = a1[s] + a4[s];
            const double tr3 = a2[s] + a2[s];
            const double tr4 = a3[s] + a3[s];
            y1[s] = tr2 + tr3;
            y2[s] = tr1 - tr4;
            y3[s] = tr2 - tr3;
            y4[s] = tr1 + tr4;
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            // Groups 1 and 3 are read upwards at i, groups 2 and 4 downwards at ic, as in the
            // two-point pass; the conjugation of the mirrored groups shows up in the signs of c4i
            // and c2i.
            const I ic = ido + 2 - i;
            const double* c1r = cc + v.at(i - 1, 1, k);
            const double* c1i = cc + v.at(i, 1, k);
            const double* c3r = cc + v.at(i - 1, 3, k);
            const double* c3i = cc + v.at(i, 3, k);
            const double* c4r = cc + v.at(ic - 1, 4, k);
            const double* c4i = cc + v.at(ic, 4, k);
            const double* c2r = cc + v.at(ic - 1, 2, k);
            const double* c2i = cc + v.at(ic, 2, k);
            double* y1r = ch + v.bt(i - 1, k, 1);
            double* y1i = ch + v.bt(i, k, 1);
            double* y2r = ch + v.bt(i - 1, k, 2);
            double* y2i = ch + v.bt(i, k, 2);
            double* y3r = ch + v.bt(i - 1, k, 3);
            double* y3i = ch + v.bt(i, k, 3);
            double* y4r = ch + v.bt(i - 1, k, 4);
            double* y4i = ch + v.bt(i, k, 4);
            const double w1r = wa1[i - 3], w1i = wa1[i - 2];
            const double w2r = wa2[i - 3], w2i = wa2[i - 2];
            const double w3r = wa3[i - 3], w3i = wa3[i - 2];
            for_each_seq(q, [&](I s) {
                const double ti1 = c1i[s] + c4i[s];
                const double ti2 = c1i[s] - c4i[s];
                const double ti3 = c3i[s] - c2i[s];
                const double tr4 = c3i[s] + c2i[s];
                const double tr1 = c1r[s] - c4r[s];
                const double tr2 = c1r[s] + c4r[s];
                const double ti4 = c3r[s] - c2r[s];
                const double tr3 = c3r[s] + c2r[s];
                y1r[s] = tr2 + tr3;
                y1i[s] = ti2 + ti3;
                // tr4 and ti4 already have their roles exchanged: they are the difference of
                // groups 3 and 2 seen after multiplication by i. Adding or subtracting them here
                // therefore costs no multiplication, which is what makes radix 4 cheaper than two
                // radix-2 passes.
                const double cr2 = tr1 - tr4, ci2 = ti1 + ti4;
                const double cr3 = tr2 - tr3, ci3 = ti2 - ti3;
                const double cr4 = tr1 + tr4, ci4 = ti1 - ti4;
                y2r[s] = w1r * cr2 - w1i * ci2;
                y2i[s] = w1r * ci2 + w1i * cr2;
                y3r[s] = w2r * cr3 - w2i * ci3;
                y3i[s] = w2r * ci3 + w2i * cr3;
                y4r[s] = w3r * cr4 - w3i * ci4;
                y4i[s] = w3r * ci4 + w3i * cr4;
            });
        }
    if (ido % 2 != 0)
        return;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.at(ido, 1, k);
        const double* a2 = cc + v.at(1, 2, k);
        const double* a3 = cc + v.at(ido, 3, k);
        const double* a4 = cc + v.at(1, 4, k);
        double* y1 = ch + v.bt(ido, k, 1);
        double* y2 = ch + v.bt(ido, k, 2);
        double* y3 = ch + v.bt(ido, k, 3);
        double* y4 = ch + v.bt(ido, k, 4);
        // The middle elements with their twiddles worked in as constants. Feeding in what radf4
        // makes of a middle row 1, 2, 3, 4 gives tr2 = 2 and ti2 = 6, so y1 = 4 and y3 = 12, again
        // four times the start values.
        for_each_seq(q, [&](I s) {
            const double ti1 = a2[s] + a4[s];
            const double ti2 = a4[s] - a2[s];
            const double tr1 = a1[s] - a3[s];
            const double tr2 = a1[s] + a3[s];
            y1[s] = tr2 + tr2;
            y2[s] = sqrt2 * (tr1 - ti1);
            y3[s] = ti2 + ti2;
            y4[s] = -sqrt2 * (tr1 + ti1);
        });
    }
}

// Radix-5 backward pass, with wa1 to wa4 for output blocks 2 to 5. Like radb3 it has no middle
// step and needs an odd ido.
void radb5(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2,
           const double* wa3, const double* wa4)
{
    // c1 and s1 are the cosine and sine of 72 degrees, c2 and s2 those of 144 degrees. The
    // remaining two fifth roots are conjugates of these, so only signs differ.
    constexpr double c1 = 0.30901699437494745;
    constexpr double s1 = 0.9510565162951535;
    constexpr double c2 = -0.8090169943749475;
    constexpr double s2 = 0.5877852522924731;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.at(1, 1, k);
        const double* a3 = cc + v.at(1, 3, k);
        const double* a5 = cc + v.at(1, 5, k);
        const double* a2 = cc + v.at(ido, 2, k);
        const double* a4 = cc + v.at(ido, 4, k);
        double* y[5];
        for (I m = 0; m < 5; ++m)
            y[m] = ch + v.bt(1, k, m + 1);
        for_each_seq(q, [&](I s) {
            const double ti5 = a3[s] + a3[s];
            const double ti4 = a5[s] + a5[s];
            const double tr2 = a2[s] + a2[s];
            const double tr3 = a4[s] + a4[s];
            y[0][s] = a1[s] + tr2 + tr3;
            const double cr2 = a1[s] + c1 * tr2 + c2 * tr3;
            // In the second pair of outputs the angles double: 72 becomes 144 and 144 becomes 288
            // degrees. The latter has the cosine of 72 and its negated sine, so c1 and c2 trade
            // places here and s1 carries a minus in ci4.
            const double cr3 = a1[s] + c2 * tr2 + c1 * tr3;
            const double ci5 = s1 * ti5 + s2 * ti4;
            const double ci4 = s2 * ti5 - s1 * ti4;
            y[1][s] = cr2 - ci5;
            y[2][s] = cr3 - ci4;
            y[3][s] = cr3 + ci4;
            y[4][s] = cr2 + ci5;
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* c1r = cc + v.at(i - 1, 1, k);
            const double* c1i = cc + v.at(i, 1, k);
            const double* c3r = cc + v.at(i - 1, 3, k);
            const double* c3i = cc + v.at(i, 3, k);
            const double* c5r = cc + v.at(i - 1, 5, k);
            const double* c5i = cc + v.at(i, 5, k);
            const double* c2r = cc + v.at(ic - 1, 2, k);
            const double* c2i = cc + v.at(ic, 2, k);
            const double* c4r = cc + v.at(ic - 1, 4, k);
            const double* c4i = cc + v.at(ic, 4, k);
            // Pointers to the five output blocks, indexed from 0, so yr[m] belongs to block m + 1
            // of the 1-based view and is twiddled with the table wa of number m.
            double* yr[5];
            double* yi[5];
            for (I m = 0; m < 5; ++m) {
                yr[m] = ch + v.bt(i - 1, k, m + 1);
                yi[m] = ch + v.bt(i, k, m + 1);
            }
            const double w1r = wa1[i - 3], w1i = wa1[i - 2];
            const double w2r = wa2[i - 3], w2i = wa2[i - 2];
            const double w3r = wa3[i - 3], w3i = wa3[i - 2];
            const double w4r = wa4[i - 3], w4i = wa4[i - 2];
            for_each_seq(q, [&](I s) {
                const double ti5 = c3i[s] + c2i[s];
                const double ti2 = c3i[s] - c2i[s];
                const double ti4 = c5i[s] + c4i[s];
                const double ti3 = c5i[s] - c4i[s];
                const double tr5 = c3r[s] - c2r[s];
                const double tr2 = c3r[s] + c2r[s];
                const double tr4 = c5r[s] - c4r[s];
                const double tr3 = c5r[s] + c4r[s];
                yr[0][s] = c1r[s] + tr2 + tr3;
                yi[0][s] = c1i[s] + ti2 + ti3;
                const double cr2 = c1r[s] + c1 * tr2 + c2 * tr3;
                const double ci2 = c1i[s] + c1 * ti2 + c2 * ti3;
                const double cr3 = c1r[s] + c2 * tr2 + c1 * tr3;
                const double ci3 = c1i[s] + c2 * ti2 + c1 * ti3;
                const double cr5 = s1 * tr5 + s2 * tr4;
                const double ci5 = s1 * ti5 + s2 * ti4;
                const double cr4 = s2 * tr5 - s1 * tr4;
                const double ci4 = s2 * ti5 - s1 * ti4;
                // Outputs 2 and 5 share cr2, ci2 and the sine sums cr5, ci5, outputs 3 and 4 share
                // the other set; the members of each pair differ only in the sign of the sine
                // part. A sign changed in one line must be changed in its partner too.
                const double dr2 = cr2 - ci5, di2 = ci2 + cr5;
                const double dr3 = cr3 - ci4, di3 = ci3 + cr4;
                const double dr4 = cr3 + ci4, di4 = ci3 - cr4;
                const double dr5 = cr2 + ci5, di5 = ci2 - cr5;
                yr[1][s] = w1r * dr2 - w1i * di2;
                yi[1][s] = w1r * di2 + w1i * dr2;
                yr[2][s] = w2r * dr3 - w2i * di3;
                yi[2][s] = w2r * di3 + w2i * dr3;
                yr[3][s] = w3r * dr4 - w3i * di4;
                yi[3][s] = w3r * di4 + w3i * dr4;
                yr[4][s] = w4r * dr5 - w4i * di5;
                yi[4][s] = w4r * di5 + w4i * dr5;
            });
        }
}

// The cosine and sine sums of the general passes: for l = 2 .. ipph,
// to(l) = from(1) + sum_m ar(l, m) from(m) and to(lc) = sum_m ai(l, m)
// from(mc), with the roots generated by repeated rotation by 2 pi / ip;
// then the sum of all inputs, into block 1 of `total` (from or to, which
// both hold the first input there). `slot(t, m)` is the word of element t
// of block m.
// Each pair of sums is kept in registers over its terms, taken in
// increasing m as before, instead of going through memory for every term;
// four neighbouring sequences of a unit stride run as two pairs of lanes,
// so that their chains of additions overlap. All outputs l of a group of
// sequences are formed while its inputs are in cache: with l outermost a
// prime radix as long as a sharp box (53, 89) read every block of a box
// larger than the cache once per output.
template <class Slot>
void cosine_sine_sums(const SeqRange& q, I ip, I idl1, const double* from, double* to, double* total, Slot slot)
{
    using D2 = lanes::D2;
    using lanes::load;
    using lanes::store;
    // Number of the last block in the lower half. Outputs and inputs are handled in pairs m and ip
    // + 2 - m: for ip = 7, ipph = 4 and the pairs are 2 and 7, 3 and 6, 4 and 5. This pairing
    // needs ip to be odd.
    const I ipph = (ip + 1) / 2;
    const double arg = two_pi / double(ip);
    const double dcp = std::cos(arg);
    const double dsp = std::sin(arg);
    // Row l of the root tables holds ar(l, m), ai(l, m) at m, and ar1, ai1
    // (the first root of the row) at m = 0 and 1.
    const std::size_t row = std::size_t(ipph + 1);
    // Rows are indexed directly by l and columns by m, so a few entries at the start stay zero and
    // are not read. The tables depend on ip alone and are built once per call, before the loop
    // over the elements.
    std::vector<double> ar(row * row);
    std::vector<double> ai(row * row);
    {
        double ar1 = 1.0;
        double ai1 = 0.0;
        for (I l = 2; l <= ipph; ++l) {
            // The new cosine is kept aside because the next line still needs the old ar1 for the
            // sine. The inner recurrence holds back ar2h for the same reason.
            const double ar1h = dcp * ar1 - dsp * ai1;
            ai1 = dcp * ai1 + dsp * ar1;
            ar1 = ar1h;
            double* arl = ar.data() + row * std::size_t(l);
            double* ail = ai.data() + row * std::size_t(l);
            // Column 0 stands for m = 2, whose term starts each sum; the inner loop fills the
            // columns from m = 3 upwards.
            arl[0] = ar1;
            ail[0] = ai1;
            double ar2 = ar1;
            double ai2 = ai1;
            for (I m = 3; m <= ipph; ++m) {
                // Entry (l, m) is the root of angle (l - 1)(m - 1) 2 pi / ip, reached by turning
                // by the row's first root once per column. For ip = 7, l = 3, m = 4 the angle is 6
                // * 2 pi / 7, so the cosine is that of 2 pi / 7 and the sine its negative.
                // Computing roots directly instead can change the last bits of the results.
                const double ar2h = ar1 * ar2 - ai1 * ai2;
                ai2 = ar1 * ai2 + ai1 * ar2;
                ar2 = ar2h;
                arl[m] = ar2;
                ail[m] = ai2;
            }
        }
    }
    // Block addresses for the current t, worked out once so that the sums over sequences need no
    // index arithmetic. The subscripts are the block numbers themselves, which leaves the lowest
    // entries null and unread.
    std::vector<const double*> fm(static_cast<std::size_t>(ipph + 1));
    std::vector<const double*> fmc(static_cast<std::size_t>(ipph + 1));
    std::vector<double*> tl(static_cast<std::size_t>(ipph + 1));
    std::vector<double*> tlc(static_cast<std::size_t>(ipph + 1));
    // For one element t every output pair l is finished before t advances. Inputs are read again
    // for each l, so from and to must be different arrays: writing into from would spoil terms
    // that later outputs still need.
    for (I t = 1; t <= idl1; ++t) {
        const double* f1 = from + slot(t, 1);
        const double* f2 = from + slot(t, 2);
        // Block ip is the partner of block 2 and supplies the first sine term, just as f2 supplies
        // the first cosine term; the loops from m = 3 add the rest.
        const double* fip = from + slot(t, ip);
        for (I m = 3; m <= ipph; ++m) {
            fm[std::size_t(m)] = from + slot(t, m);
            fmc[std::size_t(m)] = from + slot(t, ip + 2 - m);
        }
        // Cosine sums go to blocks 2 .. ipph and sine sums to their partners above. Block 1 of to
        // is never written here, and the forward pass relies on that because its total is the same
        // array.
        for (I l = 2; l <= ipph; ++l) {
            tl[std::size_t(l)] = to + slot(t, l);
            tlc[std::size_t(l)] = to + slot(t, ip + 2 - l);
        }
        // Scalar form for a single sequence. It serves both strided ranges and the sequences left
        // over after the groups of four, and adds its terms in the same order as the lane code;
        // the two must be kept in step.
        const auto one = [&](I s) {
            for (I l = 2; l <= ipph; ++l) {
                const double* arl = ar.data() + row * std::size_t(l);
                const double* ail = ai.data() + row * std::size_t(l);
                double x = f1[s] + arl[0] * f2[s];
                double y = ail[0] * fip[s];
                for (I m = 3; m <= ipph; ++m) {
                    x = x + arl[m] * fm[std::size_t(m)][s];
                    y = y + ail[m] * fmc[std::size_t(m)][s];
                }
                tl[std::size_t(l)][s] = x;
                tlc[std::size_t(l)][s] = y;
            }
        };
        // The lane loads take neighbouring words, which belong to the same range only when the
        // stride is 1. Other strides go through the scalar form.
        if (q.stride != 1) {
            for_each_seq(q, one);
            continue;
        }
        I s = q.first;
        const I last = q.first + q.count;
        // Stops while a full group of four still fits. For first = 0 and count = 10 the groups
        // start at 0 and 4, and the scalar loop below takes sequences 8 and 9; with fewer than
        // four sequences the lane loop does not run.
        for (; s + 3 < last; s += 4)
            for (I l = 2; l <= ipph; ++l) {
                const double* arl = ar.data() + row * std::size_t(l);
                const double* ail = ai.data() + row * std::size_t(l);
                const double ar1 = arl[0];
                const double ai1 = ail[0];
                D2 x0 = load(f1 + s) + ar1 * load(f2 + s);
                D2 x1 = load(f1 + s + 2) + ar1 * load(f2 + s + 2);
                D2 y0 = ai1 * load(fip + s);
                D2 y1 = ai1 * load(fip + s + 2);
                for (I m = 3; m <= ipph; ++m) {
                    const double* a = fm[std::size_t(m)] + s;
                    const double* b = fmc[std::size_t(m)] + s;
                    x0 = x0 + arl[m] * load(a);
                    x1 = x1 + arl[m] * load(a + 2);
                    y0 = y0 + ail[m] * load(b);
                    y1 = y1 + ail[m] * load(b + 2);
                }
                store(tl[std::size_t(l)] + s, x0);
                store(tl[std::size_t(l)] + s + 2, x1);
                store(tlc[std::size_t(l)] + s, y0);
                store(tlc[std::size_t(l)] + s + 2, y1);
            }
        for (; s < last; ++s)
            one(s);
    }
    // This must come after all the cosine and sine sums: in the backward pass total is the same
    // array as from, and its block 1 is the first term of each cosine sum. Only the lower half is
    // added, because each of these blocks already holds the sum of a conjugate pair.
    for (I m = 2; m <= ipph; ++m)
        for (I t = 1; t <= idl1; ++t) {
            const double* fm2 = from + slot(t, m);
            double* f1 = total + slot(t, 1);
            for_each_seq(q, [&](I s) { f1[s] = f1[s] + fm2[s]; });
        }
}

// General backward pass of an odd prime radix. The result is in ch when
// ido = 1; otherwise it is moved back, twiddled, into cc.
void radbg(const SeqRange& q, const Views& v, double* cc, double* ch, const double* wa)
{
    // Data goes cc to ch (pairs folded into sums and differences), ch to cc (cosine and sine
    // sums), cc to ch (the two combined) and, if ido > 1, back to cc with the twiddles. Input in
    // cc is destroyed. As there is no middle step, ido must be odd.
    const I ido = v.ido;
    const I ip = v.ip;
    const I l1 = v.l1;
    const I ipph = (ip + 1) / 2;
    auto copy = [&](double* to, const double* from) { for_each_seq(q, [&](I s) { to[s] = from[s]; }); };

    // Group 1 has no partner and becomes block 1 unchanged; only the layout changes, from groups
    // within k to blocks of m.
    for (I k = 1; k <= l1; ++k)
        for (I i = 1; i <= ido; ++i)
            copy(ch + v.bt(i, k, 1), cc + v.at(i, 1, k));
    // Element 1 of each pair of blocks. The real part comes from the far end of group 2m - 2 and
    // the imaginary part from the start of group 2m - 1, next to it in memory. For ip = 7, groups
    // 2 and 3 feed blocks 2 and 7, groups 4 and 5 blocks 3 and 6, groups 6 and 7 blocks 4 and 5.
    for (I m = 2; m <= ipph; ++m) {
        const I mc = ip + 2 - m;
        for (I k = 1; k <= l1; ++k) {
            const double* a = cc + v.at(ido, 2 * m - 2, k);
            const double* b = cc + v.at(1, 2 * m - 1, k);
            double* ym = ch + v.bt(1, k, m);
            double* ymc = ch + v.bt(1, k, mc);
            for_each_seq(q, [&](I s) {
                ym[s] = a[s] + a[s];
                ymc[s] = b[s] + b[s];
            });
        }
    }
    if (ido > 1)
        for (I m = 2; m <= ipph; ++m) {
            const I mc = ip + 2 - m;
            for (I k = 1; k <= l1; ++k)
                for (I i = 3; i <= ido; i += 2) {
                    const I ic = ido + 2 - i;
                    const double* ar = cc + v.at(i - 1, 2 * m - 1, k);
                    const double* ai = cc + v.at(i, 2 * m - 1, k);
                    const double* br = cc + v.at(ic - 1, 2 * m - 2, k);
                    const double* bi = cc + v.at(ic, 2 * m - 2, k);
                    double* ymr = ch + v.bt(i - 1, k, m);
                    double* ymi = ch + v.bt(i, k, m);
                    double* ymcr = ch + v.bt(i - 1, k, mc);
                    double* ymci = ch + v.bt(i, k, mc);
                    // Sums go to block m, where the cosine sums read them, and differences to the
                    // partner mc, where the sine sums read them. The mirrored element counts as a
                    // conjugate, so the imaginary parts have the signs the other way round.
                    for_each_seq(q, [&](I s) {
                        ymr[s] = ar[s] + br[s];
                        ymcr[s] = ar[s] - br[s];
                        ymi[s] = ai[s] - bi[s];
                        ymci[s] = ai[s] + bi[s];
                    });
                }
        }

    // Sums into cc (the C2 view: element t of block m), then output 1.
    cosine_sine_sums(q, ip, ido * l1, ch, cc, ch, [&](I t, I m) { return v.slot(t, m); });

    // Joins cosine and sine sums into the final outputs. cc is now read in the bt layout, since
    // the sums overwrote its blocks from 2 upwards. Block 1 is left out: its total was accumulated
    // directly in ch.
    for (I m = 2; m <= ipph; ++m) {
        const I mc = ip + 2 - m;
        for (I k = 1; k <= l1; ++k) {
            const double* a = cc + v.bt(1, k, m);
            const double* b = cc + v.bt(1, k, mc);
            double* ym = ch + v.bt(1, k, m);
            double* ymc = ch + v.bt(1, k, mc);
            for_each_seq(q, [&](I s) {
                ym[s] = a[s] - b[s];
                ymc[s] = a[s] + b[s];
            });
        }
    }
    if (ido > 1)
        for (I m = 2; m <= ipph; ++m) {
            const I mc = ip + 2 - m;
            for (I k = 1; k <= l1; ++k)
                for (I i = 3; i <= ido; i += 2) {
                    const double* amr = cc + v.bt(i - 1, k, m);
                    const double* ami = cc + v.bt(i, k, m);
                    const double* amcr = cc + v.bt(i - 1, k, mc);
                    const double* amci = cc + v.bt(i, k, mc);
                    double* ymr = ch + v.bt(i - 1, k, m);
                    double* ymi = ch + v.bt(i, k, m);
                    double* ymcr = ch + v.bt(i - 1, k, mc);
                    double* ymci = ch + v.bt(i, k, mc);
                    for_each_seq(q, [&](I s) {
                        // Block m becomes the cosine sum plus i times the sine sum and block mc
                        // the same with minus i, so each real part takes the imaginary part of the
                        // partner and the reverse.
                        ymr[s] = amr[s] - amci[s];
                        ymcr[s] = amr[s] + amci[s];
                        ymi[s] = ami[s] + amcr[s];
                        ymci[s] = ami[s] - amcr[s];
                    });
                }
        }
    // With ido = 1 there are no twiddles to apply, so the copy back is spared and the result stays
    // in ch. backward_stages switches arrays in this case only, and the two conditions must agree.
    if (ido == 1)
        return;

    // Block 1 has the twiddle 1 but must still move, so that the whole result ends up in one
    // array.
    for (I t = 1; t <= ido * l1; ++t)
        copy(cc + v.slot(t, 1), ch + v.slot(t, 1));
    for (I m = 2; m <= ip; ++m) {
        // The tables of blocks 2 .. ip follow each other at intervals of ido words, the same
        // spacing the stage loops use when they pass wa, wa + ido and so on to the fixed radices.
        const double* w = wa + (m - 2) * ido;
        for (I k = 1; k <= l1; ++k) {
            copy(cc + v.bt(1, k, m), ch + v.bt(1, k, m));
            for (I i = 3; i <= ido; i += 2) {
                const double wr = w[i - 3];
                const double wi = w[i - 2];
                const double* hr = ch + v.bt(i - 1, k, m);
                const double* hi = ch + v.bt(i, k, m);
                double* yr = cc + v.bt(i - 1, k, m);
                double* yi = cc + v.bt(i, k, m);
                for_each_seq(q, [&](I s) {
                    yr[s] = wr * hr[s] - wi * hi[s];
                    yi[s] = wr * hi[s] + wi * hr[s];
                });
            }
        }
    }
}

// ---- forward passes --------------------------------------------------------
// Input CC(i, k, m) is the (i, k, m) layout, output CH(i, m, k) the (i, m, k)
// layout: the views of the backward passes with input and output exchanged.

void radf2(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1)
{
    // Undoes radb2 up to scale: each value comes back multiplied by 2 after both passes. Twiddles
    // are applied to the inputs here, and the second output group is written back to front from
    // the ido end.
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a = cc + v.bt(1, k, 1);
        const double* b = cc + v.bt(1, k, 2);
        double* y1 = ch + v.at(1, 1, k);
        double* y2 = ch + v.at(ido, 2, k);
        for_each_seq(q, [&](I s) {
            y1[s] = a[s] + b[s];
            y2[s] = a[s] - b[s];
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* ar = cc + v.bt(i - 1, k, 1);
            const double* ai = cc + v.bt(i, k, 1);
            const double* br = cc + v.bt(i - 1, k, 2);
            const double* bi = cc + v.bt(i, k, 2);
            double* y1r = ch + v.at(i - 1, 1, k);
            double* y1i = ch + v.at(i, 1, k);
            double* y2r = ch + v.at(ic - 1, 2, k);
            double* y2i = ch + v.at(ic, 2, k);
            const double wr = wa1[i - 3];
            const double wi = wa1[i - 2];
            for_each_seq(q, [&](I s) {
                // Product with the conjugate twiddle wr - i wi, the opposite rotation to the one
                // in the backward pass, read from the same table.
                const double tr2 = wr * br[s] + wi * bi[s];
                const double ti2 = wr * bi[s] - wi * br[s];
                y1r[s] = ar[s] + tr2;
                y2r[s] = ar[s] - tr2;
                y1i[s] = ai[s] + ti2;
                // The second output goes to the mirrored place ic as a conjugate, hence ti2 - ai
                // and not ai - ti2. The backward pass undoes this sign when it reads the group.
                y2i[s] = ti2 - ai[s];
            });
        }
    if (ido % 2 != 0)
        return;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a = cc + v.bt(ido, k, 1);
        const double* b = cc + v.bt(ido, k, 2);
        double* y1 = ch + v.at(ido, 1, k);
        double* y2 = ch + v.at(1, 2, k);
        for_each_seq(q, [&](I s) {
            // The middle twiddle is -i here, so the coefficient is a - i b: the real part goes to
            // the end of group 1 and the imaginary part -b to the start of group 2, the next
            // element.
            y2[s] = -b[s];
            y1[s] = a[s];
        });
    }
}

// The constants of the forward radix-3 and radix-5 passes are kept as the
// stored spectra of existing runs were made with them; several lie one or
// two units in the last place beside the nearest doubles.
void radf3(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2)
{
    constexpr double taur = -0.5000000000000002;
    constexpr double taui = 0.8660254037844385;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.bt(1, k, 1);
        const double* a2 = cc + v.bt(1, k, 2);
        const double* a3 = cc + v.bt(1, k, 3);
        double* y1 = ch + v.at(1, 1, k);
        double* y3 = ch + v.at(1, 3, k);
        double* y2 = ch + v.at(ido, 2, k);
        // For l1 = ido = 1 and input 1, 2, 3: cr2 = 5, so the sum is 6, the real part 1 - 2.5 =
        // -1.5 and the imaginary part 0.866 * (3 - 2) = 0.866. They land in groups 1, 2 and 3 in
        // that order.
        for_each_seq(q, [&](I s) {
            const double cr2 = a2[s] + a3[s];
            y1[s] = a1[s] + cr2;
            y3[s] = taui * (a3[s] - a2[s]);
            y2[s] = a1[s] + taur * cr2;
        });
    }
    // Covers the elements up to ido only if ido is odd, for there is no middle step after it, the
    // same condition as in radb3.
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* c1r = cc + v.bt(i - 1, k, 1);
            const double* c1i = cc + v.bt(i, k, 1);
            const double* c2r = cc + v.bt(i - 1, k, 2);
            const double* c2i = cc + v.bt(i, k, 2);
            const double* c3r = cc + v.bt(i - 1, k, 3);
            const double* c3i = cc + v.bt(i, k, 3);
            double* y1r = ch + v.at(i - 1, 1, k);
            double* y1i = ch + v.at(i, 1, k);
            double* y3r = ch + v.at(i - 1, 3, k);
            double* y3i = ch + v.at(i, 3, k);
            double* y2r = ch + v.at(ic - 1, 2, k);
            double* y2i = ch + v.at(ic, 2, k);
            const double w1r = wa1[i - 3], w1i = wa1[i - 2], w2r = wa2[i - 3], w2i = wa2[i - 2];
            for_each_seq(q, [&](I s) {
                const double dr2 = w1r * c2r[s] + w1i * c2i[s];
                const double di2 = w1r * c2i[s] - w1i * c2r[s];
                const double dr3 = w2r * c3r[s] + w2i * c3i[s];
                const double di3 = w2r * c3i[s] - w2i * c3r[s];
                const double cr2 = dr2 + dr3;
                const double ci2 = di2 + di3;
                y1r[s] = c1r[s] + cr2;
                y1i[s] = c1i[s] + ci2;
                const double tr2 = c1r[s] + taur * cr2;
                const double ti2 = c1i[s] + taur * ci2;
                // Together tr3 and ti3 are -i times the scaled difference of the twiddled inputs 2
                // and 3, which is why the real line uses the imaginary parts and the other way
                // round.
                const double tr3 = taui * (di2 - di3);
                const double ti3 = taui * (dr3 - dr2);
                y3r[s] = tr2 + tr3;
                y2r[s] = tr2 - tr3;
                y3i[s] = ti2 + ti3;
                y2i[s] = ti3 - ti2;
            });
        }
}

// Radix-4 forward pass. Outputs 1 and 3 are written upwards at i, outputs 2 and 4 conjugated at
// the mirrored ic, which is the arrangement radb4 reads.
void radf4(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2,
           const double* wa3)
{
    constexpr double hsqt2 = 0.7071067811865475;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.bt(1, k, 1);
        const double* a2 = cc + v.bt(1, k, 2);
        const double* a3 = cc + v.bt(1, k, 3);
        const double* a4 = cc + v.bt(1, k, 4);
        double* y1 = ch + v.at(1, 1, k);
        double* y4 = ch + v.at(ido, 4, k);
        double* y2 = ch + v.at(ido, 2, k);
        double* y3 = ch + v.at(1, 3, k);
        // Input 1, 2, 3, 4 with l1 = ido = 1 gives tr1 = 6 and tr2 = 4, so y1 = 10, y2 = -2, y3 =
        // 2 and y4 = -2: the sum, then real and imaginary part of frequency 1, then the
        // alternating sum.
        for_each_seq(q, [&](I s) {
            const double tr1 = a2[s] + a4[s];
            const double tr2 = a1[s] + a3[s];
            y1[s] = tr1 + tr2;
            y4[s] = tr2 - tr1;
            y2[s] = a1[s] - a3[s];
            y3[s] = a4[s] - a2[s];
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* c1r = cc + v.bt(i - 1, k, 1);
            const double* c1i = cc + v.bt(i, k, 1);
            const double* c2r = cc + v.bt(i - 1, k, 2);
            const double* c2i = cc + v.bt(i, k, 2);
            const double* c3r = cc + v.bt(i - 1, k, 3);
            const double* c3i = cc + v.bt(i, k, 3);
            const double* c4r = cc + v.bt(i - 1, k, 4);
            const double* c4i = cc + v.bt(i, k, 4);
            double* y1r = ch + v.at(i - 1, 1, k);
            double* y1i = ch + v.at(i, 1, k);
            double* y4r = ch + v.at(ic - 1, 4, k);
            double* y4i = ch + v.at(ic, 4, k);
            double* y3r = ch + v.at(i - 1, 3, k);
            double* y3i = ch + v.at(i, 3, k);
            double* y2r = ch + v.at(ic - 1, 2, k);
            double* y2i = ch + v.at(ic, 2, k);
            const double w1r = wa1[i - 3], w1i = wa1[i - 2];
            const double w2r = wa2[i - 3], w2i = wa2[i - 2];
            const double w3r = wa3[i - 3], w3i = wa3[i - 2];
            for_each_seq(q, [&](I s) {
                const double cr2 = w1r * c2r[s] + w1i * c2i[s];
                const double ci2 = w1r * c2i[s] - w1i * c2r[s];
                const double cr3 = w2r * c3r[s] + w2i * c3i[s];
                const double ci3 = w2r * c3i[s] - w2i * c3r[s];
                const double cr4 = w3r * c4r[s] + w3i * c4i[s];
                const double ci4 = w3r * c4i[s] - w3i * c4r[s];
                const double tr1 = cr2 + cr4;
                const double tr4 = cr4 - cr2;
                const double ti1 = ci2 + ci4;
                const double ti4 = ci2 - ci4;
                const double ti2 = c1i[s] + ci3;
                const double ti3 = c1i[s] - ci3;
                const double tr2 = c1r[s] + cr3;
                const double tr3 = c1r[s] - cr3;
                y1r[s] = tr1 + tr2;
                y4r[s] = tr2 - tr1;
                y1i[s] = ti1 + ti2;
                // Groups 4 and 2 hold conjugates, so their imaginary parts are the negated
                // differences ti1 - ti2 and tr4 - ti3. Only the fixed signs make the later
                // mirrored read in radb4 come out right.
                y4i[s] = ti1 - ti2;
                y3r[s] = ti4 + tr3;
                y2r[s] = tr3 - ti4;
                y3i[s] = tr4 + ti3;
                y2i[s] = tr4 - ti3;
            });
        }
    if (ido % 2 != 0)
        return;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a1 = cc + v.bt(ido, k, 1);
        const double* a2 = cc + v.bt(ido, k, 2);
        const double* a3 = cc + v.bt(ido, k, 3);
        const double* a4 = cc + v.bt(ido, k, 4);
        double* y1 = ch + v.at(ido, 1, k);
        double* y3 = ch + v.at(ido, 3, k);
        double* y2 = ch + v.at(1, 2, k);
        double* y4 = ch + v.at(1, 4, k);
        for_each_seq(q, [&](I s) {
            // Middle inputs 2 and 4 are turned by -45 and -135 degrees: their cosines have
            // opposite signs, which gives the difference in tr1, and their sines the same sign,
            // which gives the negated sum in ti1. Input 3 is turned by -90 degrees and so appears
            // only in the imaginary outputs.
            const double ti1 = -hsqt2 * (a2[s] + a4[s]);
            const double tr1 = hsqt2 * (a2[s] - a4[s]);
            y1[s] = tr1 + a1[s];
            y3[s] = a1[s] - tr1;
            y2[s] = ti1 - a3[s];
            y4[s] = ti1 + a3[s];
        });
    }
}

// Radix-5 forward pass, twiddles first and butterfly after. It needs an odd ido like the other
// passes without a middle step.
void radf5(const SeqRange& q, const Views& v, const double* cc, double* ch, const double* wa1, const double* wa2,
           const double* wa3, const double* wa4)
{
    constexpr double c1 = 0.30901699437494745;
    constexpr double s1 = 0.9510565162951535;
    constexpr double c2 = -0.8090169943749473;
    constexpr double s2 = 0.5877852522924732;
    const I ido = v.ido;
    for (I k = 1; k <= v.l1; ++k) {
        const double* a[5];
        for (I m = 0; m < 5; ++m)
            a[m] = cc + v.bt(1, k, m + 1);
        double* y1 = ch + v.at(1, 1, k);
        double* y2 = ch + v.at(ido, 2, k);
        double* y3 = ch + v.at(1, 3, k);
        double* y4 = ch + v.at(ido, 4, k);
        double* y5 = ch + v.at(1, 5, k);
        // Input 1, 2, 3, 4, 5 with l1 = ido = 1 gives cr2 = 7, cr3 = 7, ci5 = 3 and ci4 = 1. The
        // outputs are 15, then -2.5 and 3.441 for frequency 1, then -2.5 and 0.812 for frequency
        // 2.
        for_each_seq(q, [&](I s) {
            const double cr2 = a[4][s] + a[1][s];
            const double ci5 = a[4][s] - a[1][s];
            const double cr3 = a[3][s] + a[2][s];
            const double ci4 = a[3][s] - a[2][s];
            y1[s] = a[0][s] + cr2 + cr3;
            y2[s] = a[0][s] + c1 * cr2 + c2 * cr3;
            y3[s] = s1 * ci5 + s2 * ci4;
            y4[s] = a[0][s] + c2 * cr2 + c1 * cr3;
            y5[s] = s2 * ci5 - s1 * ci4;
        });
    }
    for (I k = 1; k <= v.l1; ++k)
        for (I i = 3; i <= ido; i += 2) {
            const I ic = ido + 2 - i;
            const double* xr[5];
            const double* xi[5];
            for (I m = 0; m < 5; ++m) {
                xr[m] = cc + v.bt(i - 1, k, m + 1);
                xi[m] = cc + v.bt(i, k, m + 1);
            }
            double* y1r = ch + v.at(i - 1, 1, k);
            double* y1i = ch + v.at(i, 1, k);
            double* y3r = ch + v.at(i - 1, 3, k);
            double* y3i = ch + v.at(i, 3, k);
            double* y5r = ch + v.at(i - 1, 5, k);
            double* y5i = ch + v.at(i, 5, k);
            double* y2r = ch + v.at(ic - 1, 2, k);
            double* y2i = ch + v.at(ic, 2, k);
            double* y4r = ch + v.at(ic - 1, 4, k);
            double* y4i = ch + v.at(ic, 4, k);
            const double* w[4] = {wa1, wa2, wa3, wa4};
            // Entry 0 of wr and wi, and of dr and di below, is neither set nor read: the first
            // input has the twiddle 1 and is taken straight from xr[0] and xi[0].
            double wr[5];
            double wi[5];
            for (I m = 1; m < 5; ++m) {
                wr[m] = w[m - 1][i - 3];
                wi[m] = w[m - 1][i - 2];
            }
            for_each_seq(q, [&](I s) {
                double dr[5];
                double di[5];
                for (I m = 1; m < 5; ++m) {
                    dr[m] = wr[m] * xr[m][s] + wi[m] * xi[m][s];
                    di[m] = wr[m] * xi[m][s] - wi[m] * xr[m][s];
                }
                // The twiddled inputs are folded in pairs 2 with 5 and 3 with 4, whose roots are
                // conjugate. Sums carry the cosine factors; differences carry the sine factors,
                // with signs chosen for a rotation by -i.
                const double cr2 = dr[1] + dr[4];
                const double ci5 = dr[4] - dr[1];
                const double cr5 = di[1] - di[4];
                const double ci2 = di[1] + di[4];
                const double cr3 = dr[2] + dr[3];
                const double ci4 = dr[3] - dr[2];
                const double cr4 = di[2] - di[3];
                const double ci3 = di[2] + di[3];
                y1r[s] = xr[0][s] + cr2 + cr3;
                y1i[s] = xi[0][s] + ci2 + ci3;
                const double tr2 = xr[0][s] + c1 * cr2 + c2 * cr3;
                const double ti2 = xi[0][s] + c1 * ci2 + c2 * ci3;
                const double tr3 = xr[0][s] + c2 * cr2 + c1 * cr3;
                const double ti3 = xi[0][s] + c2 * ci2 + c1 * ci3;
                const double tr5 = s1 * cr5 + s2 * cr4;
                const double ti5 = s1 * ci5 + s2 * ci4;
                const double tr4 = s2 * cr5 - s1 * cr4;
                const double ti4 = s2 * ci5 - s1 * ci4;
                y3r[s] = tr2 + tr5;
                y2r[s] = tr2 - tr5;
                y3i[s] = ti2 + ti5;
                y2i[s] = ti5 - ti2;
                y5r[s] = tr3 + tr4;
                y4r[s] = tr3 - tr4;
                y5i[s] = ti3 + ti4;
                y4i[s] = ti4 - ti3;
            });
        }
}

// General forward pass of an odd prime radix. `first` and `second` as the
// stage loop hands them: with ido > 1 the input is in `first`, with ido = 1
// in `second`; the result is always in `first`.
void radfg(const SeqRange& q, const Views& v, double* first, double* second, const double* wa)
{
    // The steps run opposite to radbg: twiddle, fold the pairs, form the sums, then spread them
    // over the (i, m, k) layout. Both arrays are overwritten on the way, so neither holds the
    // input afterwards.
    const I ido = v.ido;
    const I ip = v.ip;
    const I l1 = v.l1;
    const I idl1 = ido * l1;
    const I ipph = (ip + 1) / 2;
    double* c1 = first; // C1(i, k, m) = bt, C2(t, m) = slot, CC(i, m, k) = at
    double* ch = second;
    auto copy = [&](double* to, const double* from) { for_each_seq(q, [&](I s) { to[s] = from[s]; }); };

    if (ido > 1) {
        // Block 1 is needed in both arrays: in c1 as the first term of the cosine sums and in ch
        // as the start of the total. Here c1 holds it already and ch receives a copy.
        for (I t = 1; t <= idl1; ++t)
            copy(ch + v.slot(t, 1), c1 + v.slot(t, 1));
        for (I m = 2; m <= ip; ++m) {
            const double* w = wa + (m - 2) * ido;
            for (I k = 1; k <= l1; ++k) {
                copy(ch + v.bt(1, k, m), c1 + v.bt(1, k, m));
                for (I i = 3; i <= ido; i += 2) {
                    const double wr = w[i - 3];
                    const double wi = w[i - 2];
                    const double* xr = c1 + v.bt(i - 1, k, m);
                    const double* xi = c1 + v.bt(i, k, m);
                    double* yr = ch + v.bt(i - 1, k, m);
                    double* yi = ch + v.bt(i, k, m);
                    for_each_seq(q, [&](I s) {
                        yr[s] = wr * xr[s] + wi * xi[s];
                        yi[s] = wr * xi[s] - wi * xr[s];
                    });
                }
            }
        }
        // The twiddled blocks are safe in ch by now, so c1 may be overwritten with the folded
        // pairs. Running this before the twiddle loop has finished would destroy inputs.
        for (I m = 2; m <= ipph; ++m) {
            const I mc = ip + 2 - m;
            for (I k = 1; k <= l1; ++k)
                for (I i = 3; i <= ido; i += 2) {
                    const double* hmr = ch + v.bt(i - 1, k, m);
                    const double* hmi = ch + v.bt(i, k, m);
                    const double* hmcr = ch + v.bt(i - 1, k, mc);
                    const double* hmci = ch + v.bt(i, k, mc);
                    double* ymr = c1 + v.bt(i - 1, k, m);
                    double* ymi = c1 + v.bt(i, k, m);
                    double* ymcr = c1 + v.bt(i - 1, k, mc);
                    double* ymci = c1 + v.bt(i, k, mc);
                    for_each_seq(q, [&](I s) {
                        ymr[s] = hmr[s] + hmcr[s];
                        // The partner block receives -i times the difference of the two, so its
                        // real word comes from the imaginary parts and its imaginary word from the
                        // real parts with reversed sign.
                        ymcr[s] = hmi[s] - hmci[s];
                        ymi[s] = hmi[s] + hmci[s];
                        ymci[s] = hmcr[s] - hmr[s];
                    });
                }
        }
    } else {
        // The input lies in ch, and the sums read their first term from c1, so block 1 is copied
        // the other way. No twiddles apply, and the remaining blocks are folded by the next loop.
        for (I t = 1; t <= idl1; ++t)
            copy(c1 + v.slot(t, 1), ch + v.slot(t, 1));
    }
    // Element 1 is real, so it needs one sum and one difference for each pair. The loop reads ch
    // in both cases: it holds the twiddled copy for ido > 1 and the input itself for ido = 1.
    for (I m = 2; m <= ipph; ++m) {
        const I mc = ip + 2 - m;
        for (I k = 1; k <= l1; ++k) {
            const double* hm = ch + v.bt(1, k, m);
            const double* hmc = ch + v.bt(1, k, mc);
            double* ym = c1 + v.bt(1, k, m);
            double* ymc = c1 + v.bt(1, k, mc);
            for_each_seq(q, [&](I s) {
                ym[s] = hm[s] + hmc[s];
                ymc[s] = hmc[s] - hm[s];
            });
        }
    }

    cosine_sine_sums(q, ip, idl1, c1, ch, ch, [&](I t, I m) { return v.slot(t, m); });

    // From here c1 is rewritten in the output layout, whose words overlap the folded inputs
    // differently. That is allowed only because the sums, including the total in block 1, are
    // complete in ch.
    for (I k = 1; k <= l1; ++k)
        for (I i = 1; i <= ido; ++i)
            copy(c1 + v.at(i, 1, k), ch + v.bt(i, k, 1));
    for (I m = 2; m <= ipph; ++m) {
        const I mc = ip + 2 - m;
        for (I k = 1; k <= l1; ++k) {
            // Real parts go to the end of the even group and imaginary parts to the start of the
            // odd group after it, so the two are neighbours in the output, exactly where radbg
            // looks for them.
            copy(c1 + v.at(ido, 2 * m - 2, k), ch + v.bt(1, k, m));
            copy(c1 + v.at(1, 2 * m - 1, k), ch + v.bt(1, k, mc));
        }
    }
    if (ido == 1)
        return;
    // The interior pairs: cosine plus sine part upwards into group 2m - 1, and their difference,
    // conjugated, at the mirrored ic of group 2m - 2. Element 1 of the one and element ido of the
    // other were filled above and are not touched.
    for (I m = 2; m <= ipph; ++m) {
        const I mc = ip + 2 - m;
        for (I k = 1; k <= l1; ++k)
            for (I i = 3; i <= ido; i += 2) {
                const I ic = ido + 2 - i;
                const double* hmr = ch + v.bt(i - 1, k, m);
                const double* hmi = ch + v.bt(i, k, m);
                const double* hmcr = ch + v.bt(i - 1, k, mc);
                const double* hmci = ch + v.bt(i, k, mc);
                double* y1r = c1 + v.at(i - 1, 2 * m - 1, k);
                double* y1i = c1 + v.at(i, 2 * m - 1, k);
                double* y2r = c1 + v.at(ic - 1, 2 * m - 2, k);
                double* y2i = c1 + v.at(ic, 2 * m - 2, k);
                for_each_seq(q, [&](I s) {
                    y1r[s] = hmr[s] + hmcr[s];
                    y2r[s] = hmr[s] - hmcr[s];
                    y1i[s] = hmi[s] + hmci[s];
                    y2i[s] = hmci[s] - hmi[s];
                });
            }
    }
}

// ---- stage loops -------------------------------------------------------------

void copy_back(const SeqRange& q, I n, I ldr, double* r, const double* scratch)
{
    // Both arrays are addressed with the same offsets, and only the sequences of q are copied, so
    // words of r that belong to other sequences stay as they are.
    for (I e = 0; e < n; ++e) {
        double* to = r + e * ldr;
        const double* from = scratch + e * ldr;
        for_each_seq(q, [&](I s) { to[s] = from[s]; });
    }
}

void backward_stages(const SeqRange& q, I n, double* r, double* scratch, I ldr, const double* tw,
                     const fft::Factors& factors)
{
    // Tells which array holds the current data. Each pass that leaves its result in the other
    // array must flip it; a missing flip would make the next pass read stale words.
    bool in_r = true;
    I l1 = 1;
    I iw = 0;
    for (std::int32_t f = 0; f < factors.count; ++f) {
        const I ip = factors.radix[std::size_t(f)];
        // Length of the groups after this factor is split off. For n = 12 with factors 4 and 3,
        // the first pass has l1 = 1 and ido = 3, the second l1 = 4 and ido = 1.
        const I ido = n / (l1 * ip);
        const Views v{ido, l1, ip, ldr};
        double* src = in_r ? r : scratch;
        double* dst = in_r ? scratch : r;
        const double* wa = tw + iw;
        switch (ip) {
        case 4:
            radb4(q, v, src, dst, wa, wa + ido, wa + 2 * ido);
            in_r = !in_r;
            break;
        case 2:
            radb2(q, v, src, dst, wa);
            in_r = !in_r;
            break;
        case 3:
            radb3(q, v, src, dst, wa, wa + ido);
            in_r = !in_r;
            break;
        case 5:
            radb5(q, v, src, dst, wa, wa + ido, wa + 2 * ido, wa + 3 * ido);
            in_r = !in_r;
            break;
        default:
            // Every radix other than 2, 3, 4 and 5 ends up here, so the factor table may contain
            // only odd values besides 2 and 4.
            radbg(q, v, src, dst, wa);
            // For ido > 1 the pass has already moved its result back to src, and flipping would
            // select the intermediate array.
            if (ido == 1)
                in_r = !in_r;
            break;
        }
        l1 *= ip;
        // Each pass uses ip - 1 tables of ido words. For n = 12 as 4 * 3 the offsets are 0 and 9
        // and the total is 11; in general the tables take n - 1 words.
        iw += (ip - 1) * ido;
    }
    // Reached with the data in scratch after an odd number of switches. An empty factor table
    // leaves r unchanged, as no pass runs and in_r is still true.
    if (!in_r)
        copy_back(q, n, ldr, r, scratch);
}

void forward_stages(const SeqRange& q, I n, double* r, double* scratch, I ldr, const double* tw,
                    const fft::Factors& factors)
{
    bool in_r = true;
    // l2 is the product of the radices not yet processed, this pass included, and shrinks from n
    // to 1, while ido = n / l2 grows from 1.
    I l2 = n;
    I iw = n;
    for (std::int32_t s = 1; s <= factors.count; ++s) {
        // Taken from the end of the table, so that the last backward pass is undone first and each
        // pass meets the layout its counterpart reads.
        const I ip = factors.radix[std::size_t(factors.count - s)];
        const I l1 = l2 / ip;
        const I ido = n / l2;
        // Steps back over this pass's tables before they are used; iw counts from 1, hence the - 1
        // at wa. For n = 12 as 4 * 3, radix 3 gets 12 - 2 = 10, word 9, and radix 4 gets 10 - 9 =
        // 1, word 0: the same offsets as in backward_stages.
        iw -= (ip - 1) * ido;
        const Views v{ido, l1, ip, ldr};
        double* src = in_r ? r : scratch;
        double* dst = in_r ? scratch : r;
        const double* wa = tw + (iw - 1);
        switch (ip) {
        case 4:
            radf4(q, v, src, dst, wa, wa + ido, wa + 2 * ido);
            in_r = !in_r;
            break;
        case 2:
            radf2(q, v, src, dst, wa);
            in_r = !in_r;
            break;
        case 3:
            radf3(q, v, src, dst, wa, wa + ido);
            in_r = !in_r;
            break;
        case 5:
            radf5(q, v, src, dst, wa, wa + ido, wa + 2 * ido, wa + 3 * ido);
            in_r = !in_r;
            break;
        default:
            // With ido = 1 the result moves to the other array.
            if (ido > 1) {
                radfg(q, v, src, dst, wa);
            } else {
                // The arrays are passed in swapped order because radfg leaves its result in its
                // first argument but expects the input in the second when ido = 1. The flip then
                // makes dst the current array.
                radfg(q, v, dst, src, wa);
                in_r = !in_r;
            }
            break;
        }
        l2 = l1;
    }
    if (!in_r)
        copy_back(q, n, ldr, r, scratch);
}

template <bool forward>
void real_transform(const char* label, std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n,
                    std::span<double> r, std::int32_t ldr, std::span<const double> plan)
{
    // The lambda handles one range of sequences with the scratch block and factors it is given. It
    // passes the start of r, not of the range, because sequence numbers in the range are offsets
    // from that start; scratch is indexed in the same way.
    fft::vector_call(label, fft::PlanKind::real, mi, mf, ms, n, r, ldr, plan,
                     [&](const SeqRange& range, double* scratch, const fft::Factors& factors) {
                         if (forward)
                             forward_stages(range, n, r.data(), scratch, ldr, plan.data(), factors);
                         else
                             backward_stages(range, n, r.data(), scratch, ldr, plan.data(), factors);
                     });
}

} // namespace

// The passes contain no factor 1/n: the forward ones followed by the backward ones return each
// sequence multiplied by n, as 1, 2, 3 becoming 3, 6, 9 shows for n = 3.
void vrfftb(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> r, std::int32_t ldr,
            std::span<const double> plan)
{
    real_transform<false>("vrfftb", mi, mf, ms, n, r, ldr, plan);
}

// Leaves the sum of a sequence in element 1, followed by real and imaginary parts in neighbouring
// elements; for even n the last element is a lone real part. For n = 4, the sequence 1, 2, 3, 4
// becomes 10, -2, 2, -2.
void vrfftf(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> r, std::int32_t ldr,
            std::span<const double> plan)
{
    real_transform<true>("vrfftf", mi, mf, ms, n, r, ldr, plan);
}

} // namespace zam
