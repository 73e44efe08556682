// Overlap matrix: work tables, shell-pair blocks and the lower triangle.
#include "zamgrid/overlap.hpp"

#include "zamgrid/arrays.hpp"
#include "zamgrid/gtoprod.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/prodkern.hpp"
#include "zamgrid/shells.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace zamgrid {

// Computes the overlap integrals between contracted Gaussian shells and stores them in the lower
// triangle of a matrix. The work tables live in one shared state without a lock, so one thread at
// a time may use it. init_overlap must size them for the molecule before ov_matrix runs, and
// free_overlap releases them. ov_matrix walks the shell pairs; for each, ov_shellpair sums over
// the primitive pairs in Cartesian components and converts the sum to spherical ones where a shell
// needs it.
OverlapState& overlap_state()
{
    static OverlapState state;
    return state;
}

namespace {

// Types whose functions are spherical. Their blocks are summed in Cartesian components first and
// need cart_to_sph at the end.
bool spherical(int type)
{
    return type == 4 || type == 6 || type == 11 || type == 12 || type == 13;
}

// Turns a failed allocation into the table's own fatal message. The recorded sizes are not touched
// here; init_overlap stores them from the return values of the growing functions.
template <typename Grow>
void grow_or_fail(const char* message, Grow grow)
{
    try {
        grow();
    } catch (const std::bad_alloc&) {
        grid_fatal(message);
    }
}

// One-dimensional factor: sum over the even orders of the expansion of
// (2m-1)!!/(2(alpha+beta))^m times the coefficient of u^(2m).
double ov_1d(int ea, int eb, double*** table)
{
    // Odd orders integrate to zero, so steps of two suffice. For ea = eb = 1 with both functions
    // on one centre the coefficients are 0, 0, 1, and the result is powtab[1], that is
    // 1/(2(alpha+beta)).
    const double* c = table[ea][eb];
    const int n = (ea + eb) / 2;
    const std::vector<double>& powtab = overlap_state().ov_powtab;
    double factor = c[0];
    for (int m = 1; m <= n; ++m)
        factor += powtab[static_cast<std::size_t>(m)] * c[2 * m];
    return factor;
}

// Fills ov_prim for one primitive pair, row by row with nb entries each, the layout ov_shellpair
// reads back. The three expansion tables and ov_powtab must already belong to the same pair.
void ov_cartprod(int type_a, int type_b)
{
    OverlapState& st = overlap_state();
    // The component order of the product kernels, the same in every module.
    const CartExponents& e = cart_exponents();
    const int na = cart_count[static_cast<std::size_t>(type_a)];
    const int nb = cart_count[static_cast<std::size_t>(type_b)];
    const std::size_t off_a = static_cast<std::size_t>(cart_first[static_cast<std::size_t>(type_a)]);
    const std::size_t off_b = static_cast<std::size_t>(cart_first[static_cast<std::size_t>(type_b)]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(na); ++i)
        for (std::size_t j = 0; j < static_cast<std::size_t>(nb); ++j)
            st.ov_prim[i * static_cast<std::size_t>(nb) + j] =
                ov_1d(e.x[off_a + i], e.x[off_b + j], st.ov_fx) * ov_1d(e.y[off_a + i], e.y[off_b + j], st.ov_fy) *
                ov_1d(e.z[off_a + i], e.z[off_b + j], st.ov_fz);
}

// Coefficient of contraction k for component i of a shell's primitive row:
// the sp shell takes its s column for component 0, its p column for x, y,
// z.
double row_coefficient(const double* row, int type, int k, int i)
{
    if (type == 3)
        return i == 0 ? row[1] : row[2];
    // Column 0 of a row holds the exponent, so contraction k stands in column 1 + k. All
    // components of the shell share that coefficient.
    return row[1 + k];
}

} // namespace

// Grows the double factorial table and returns the largest index it covers; the caller must store
// that in ov_df_max. A request already covered changes nothing.
int ov_dfact(int top)
{
    OverlapState& st = overlap_state();
    if (top <= st.ov_df_max)
        return st.ov_df_max;
    grow_or_fail("Fmch: memory allocation for double factorial table failed.",
                 [&] { st.ov_dftab.resize(static_cast<std::size_t>(top) + 1); });
    // Filled upwards because each entry needs the one two below it; older entries survive the
    // resize. For top = 4 the table is 1, 1, 2, 3, 8.
    for (int n = std::max(0, st.ov_df_max + 1); n <= top; ++n)
        st.ov_dftab[static_cast<std::size_t>(n)] = n < 2 ? 1.0 : n * st.ov_dftab[static_cast<std::size_t>(n - 2)];
    return top;
}

// Each axis table is indexed by two exponents from 0 to l and an order from 0 to 2l, so l = 2
// needs 3 x 3 x 5. resize_dmat3 is given the old extents, so ov_fj_max must keep its old value
// until all three tables are done.
int ov_fjtab(int l)
{
    OverlapState& st = overlap_state();
    if (l <= st.ov_fj_max)
        return st.ov_fj_max;
    // A table that cannot be made stays empty; fjtab refuses it with its own
    // message at the first use.
    for (double**** table : {&st.ov_fx, &st.ov_fy, &st.ov_fz}) {
        if (*table == nullptr)
            *table = alloc_dmat3(l + 1, l + 1, 2 * l + 1);
        else
            *table = resize_dmat3(*table, l + 1, l + 1, 2 * l + 1, st.ov_fj_max + 1, st.ov_fj_max + 1);
    }
    return l;
}

int ov_intp(int n)
{
    OverlapState& st = overlap_state();
    if (n <= st.ov_prim_n)
        return st.ov_prim_n;
    grow_or_fail("Overlap ov_intp: array allocation failed.",
                 [&] { st.ov_prim.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)); });
    return n;
}

// n must reach the largest number of contractions times Cartesian components of a shell, not its
// spherical size, because ov_shellpair fills the block before the conversion shrinks it.
int ov_intc(int n)
{
    OverlapState& st = overlap_state();
    if (n <= st.ov_block_n)
        return st.ov_block_n;
    grow_or_fail("Overlap ov_intc: array allocation failed.", [&] {
        st.ov_block.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        st.ov_coefa.resize(static_cast<std::size_t>(n));
        st.ov_coefb.resize(static_cast<std::size_t>(n));
    });
    return n;
}

int ov_pow(int n)
{
    OverlapState& st = overlap_state();
    // The floor gives even a molecule with s functions alone, where lmax is 0, a table of three
    // entries.
    n = std::max(n, 2);
    if (n <= st.ov_pow_max)
        return st.ov_pow_max;
    grow_or_fail("Overlap ov_pow: array allocation failed.",
                 [&] { st.ov_powtab.resize(static_cast<std::size_t>(n) + 1); });
    return n;
}

// Must run before ov_shellpair or ov_matrix and again for a molecule with larger shells. The
// tables grow but do not shrink here, so a smaller molecule reuses them. The result is that of
// binom_init.
int init_overlap(const Molecule& molecule)
{
    OverlapState& st = overlap_state();
    const int lmax = get_lmax(molecule);
    st.ov_df_max = ov_dfact(2 * lmax);
    st.ov_fj_max = ov_fjtab(lmax);
    st.ov_prim_n = ov_intp(get_maxcart(molecule));
    st.ov_block_n = ov_intc(get_maxcc(molecule));
    st.ov_pow_max = ov_pow(2 * lmax);
    // A pair expands to la + lb; the table must cover it before fjlm runs,
    // which never grows it.
    return binom_init(2 * lmax);
}

void free_overlap()
{
    OverlapState& st = overlap_state();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<double>().swap(st.ov_dftab);
    st.ov_df_max = -1;
    if (st.ov_fj_max >= 0 || st.ov_fx || st.ov_fy || st.ov_fz) {
        for (double**** table : {&st.ov_fx, &st.ov_fy, &st.ov_fz}) {
            // The extents must be those the tables were made with, so ov_fj_max is reset after
            // this loop.
            free_dmat3(*table, st.ov_fj_max + 1, st.ov_fj_max + 1);
            *table = nullptr;
        }
    }
    // The empty mark is -1 because 0 stands for a real table, the one for s functions. With 0 the
    // next ov_fjtab(0) would return early and leave the pointers null.
    st.ov_fj_max = -1;
    std::vector<double>().swap(st.ov_prim);
    st.ov_prim_n = 0;
    std::vector<double>().swap(st.ov_block);
    std::vector<double>().swap(st.ov_coefa);
    std::vector<double>().swap(st.ov_coefb);
    st.ov_block_n = 0;
    std::vector<double>().swap(st.ov_powtab);
    st.ov_pow_max = -1;
}

// Leaves the pair's overlaps at the start of block, ordered by contraction of a, contraction of b,
// component of a, component of b. block must have room for the Cartesian size of both shells, even
// when the result is spherical.
void ov_shellpair(std::vector<double>& block, const std::vector<Shell>& shells, int ia, const double* centre_a,
                  int ib, const double* centre_b)
{
    OverlapState& st = overlap_state();
    const Shell& shell_a = shells[static_cast<std::size_t>(ia)];
    const Shell& shell_b = shells[static_cast<std::size_t>(ib)];
    const int type_a = shell_a.type, type_b = shell_b.type;
    const int la = shell_l[static_cast<std::size_t>(type_a)], lb = shell_l[static_cast<std::size_t>(type_b)];
    const int nca = cart_count[static_cast<std::size_t>(type_a)], ncb = cart_count[static_cast<std::size_t>(type_b)];
    const int ngca = shell_a.ngc, ngcb = shell_b.ngc;
    // A row of an sp shell holds the exponent, an s and a p coefficient, so its length is 3 and
    // does not follow from ngc.
    const std::size_t stride_a = static_cast<std::size_t>(type_a == 3 ? 3 : 1 + ngca);
    const std::size_t stride_b = static_cast<std::size_t>(type_b == 3 ? 3 : 1 + ngcb);
    const std::size_t dim_a = static_cast<std::size_t>(ngca * nca), dim_b = static_cast<std::size_t>(ngcb * ncb);
    // The primitive loops add to the block, so the part used by this pair must start at zero.
    std::fill_n(block.begin(), dim_a * dim_b, 0.0);

    const int npow = (la + lb) / 2;
    const double* basdat_a = shell_a.basdat->data();
    const double* basdat_b = shell_b.basdat->data();
    for (int pa = 0; pa < shell_a.nprim; ++pa) {
        const double* row_a = basdat_a + static_cast<std::size_t>(pa) * stride_a;
        const double alpha = row_a[0];
        const double g_a = 2.8284271247461903 * std::pow(alpha, 0.75);
        for (int k = 0; k < ngca; ++k)
            for (int i = 0; i < nca; ++i)
                st.ov_coefa[static_cast<std::size_t>(k * nca + i)] = row_coefficient(row_a, type_a, k, i);
        for (int pb = 0; pb < shell_b.nprim; ++pb) {
            const double* row_b = basdat_b + static_cast<std::size_t>(pb) * stride_b;
            const double beta = row_b[0];
            const double q = 1.0 / (alpha + beta);
            // The product of two Gaussians is centred at the exponent-weighted mean: alpha 1 at 0
            // and beta 3 at 4 give 3.
            for (int x = 0; x < 3; ++x)
                st.centre_p[x] = q * (alpha * centre_a[x] + beta * centre_b[x]);
            // Holds the normalisation of both primitives, the integral of their product and the
            // damping by distance. For two s primitives with exponent 1 on one centre it is 2.8284
            // x 0.5 x sqrt(0.5) = 1, as a normalised function requires.
            const double pair_factor =
                g_a * std::pow(beta, 0.75) * q * std::sqrt(q) * gauss_prefactor(alpha, centre_a, beta, centre_b);

            powx(st.ov_powtab, q / 2.0, npow);
            // powx has just rewritten the plain powers for this pair, so the double factorials are
            // multiplied in once. m = 1 would need 1!! = 1, hence nothing to do below la + lb = 4;
            // there m = 2 takes the factor 3.
            if (la + lb > 3)
                for (int m = 2; m <= npow; ++m)
                    st.ov_powtab[static_cast<std::size_t>(m)] *= st.ov_dftab[static_cast<std::size_t>(2 * m - 1)];
            // The offsets run from each shell's centre to the product centre. All three axes and
            // the power table must be ready before ov_cartprod combines them.
            fjtab(st.ov_fx, la, lb, st.centre_p[0] - centre_a[0], st.centre_p[0] - centre_b[0]);
            fjtab(st.ov_fy, la, lb, st.centre_p[1] - centre_a[1], st.centre_p[1] - centre_b[1]);
            fjtab(st.ov_fz, la, lb, st.centre_p[2] - centre_a[2], st.centre_p[2] - centre_b[2]);
            ov_cartprod(type_a, type_b);

            // The pair factor goes into the b side, so the innermost loop is a plain product of
            // three numbers. The a side depends on pa alone and was set outside this loop.
            for (int k = 0; k < ngcb; ++k)
                for (int j = 0; j < ncb; ++j)
                    st.ov_coefb[static_cast<std::size_t>(k * ncb + j)] =
                        pair_factor * row_coefficient(row_b, type_b, k, j);
            // Restarts at the front for each primitive pair, so that all pairs add into the same
            // elements.
            double* out = block.data();
            for (int ka = 0; ka < ngca; ++ka)
                for (int kb = 0; kb < ngcb; ++kb)
                    for (int i = 0; i < nca; ++i) {
                        const double ca = st.ov_coefa[static_cast<std::size_t>(ka * nca + i)];
                        const double* cb = &st.ov_coefb[static_cast<std::size_t>(kb * ncb)];
                        const double* prim = &st.ov_prim[static_cast<std::size_t>(i * ncb)];
                        for (int j = 0; j < ncb; ++j)
                            *out++ += ca * cb[j] * prim[j];
                    }
        }
    }
    // Done once after contraction, not per primitive pair. ov_prim is no longer needed by then and
    // is passed along.
    if (spherical(type_a) || spherical(type_b)) {
        double* const blocks[1] = {block.data()};
        cart_to_sph(blocks, st.ov_prim, type_a, ngca, type_b, ngcb);
    }
}

// Writes elements with column <= row and leaves the upper triangle of S untouched. S needs nbasis
// rows, and the shells need their final nfirst.
void ov_matrix(double** S, const Molecule& molecule)
{
    OverlapState& st = overlap_state();
    const std::vector<Shell>& shells = molecule.shells;
    const int nshell = static_cast<int>(shells.size());
    for (int ia = 0; ia < nshell; ++ia) {
        const Shell& shell_a = shells[static_cast<std::size_t>(ia)];
        const double centre_a[3] = {shell_a.center->x, shell_a.center->y, shell_a.center->z};
        // Each unordered pair is computed once, since the overlap is symmetric.
        for (int ib = 0; ib <= ia; ++ib) {
            const Shell& shell_b = shells[static_cast<std::size_t>(ib)];
            const double centre_b[3] = {shell_b.center->x, shell_b.center->y, shell_b.center->z};
            ov_shellpair(st.ov_block, shells, ia, centre_a, ib, centre_b);
            std::size_t at = 0;
            for (int ka = 0; ka < shell_a.ngc; ++ka)
                for (int kb = 0; kb < shell_b.ngc; ++kb)
                    for (int a = 0; a < shell_a.size; ++a)
                        for (int b = 0; b < shell_b.size; ++b) {
                            // nfirst counts from 1, the matrix from 0: nfirst 5, size 3, ka = 1
                            // and a = 2 give row 4 + 3 + 2 = 9.
                            const int r = shell_a.nfirst - 1 + ka * shell_a.size + a;
                            const int c = shell_b.nfirst - 1 + kb * shell_b.size + b;
                            // Advances for elements that are not stored too, such as the upper
                            // half of a diagonal pair; otherwise the rest of the block would be
                            // read from the wrong place.
                            const double value = st.ov_block[at++];
                            // The single-file form numbers functions atom by
                            // atom while the shells keep their order, so a
                            // pair below the diagonal can hold elements above
                            // it: they belong at their mirror position. Of
                            // the diagonal pair the upper half is a copy.
                            if (c <= r)
                                S[r][c] = value;
                            else if (ia != ib)
                                S[c][r] = value;
                        }
        }
    }
}

} // namespace zamgrid
