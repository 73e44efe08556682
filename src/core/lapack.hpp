// BLAS and LAPACK, as the Fortran libraries export them: every argument by
// reference, 32-bit integers, column-major arrays, and one hidden length
// argument (size_t, gfortran convention) per character argument at the end.
// The zam::la wrappers take values and hide the lengths; call these, never the
// raw symbols.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

extern "C" {
using lapack_int = std::int32_t;
using fortran_len = std::size_t;

// C linkage carries no argument types, so a parameter out of order in these declarations would
// still link and go wrong only at run time.
void daxpy_(const lapack_int* n, const double* a, const double* x, const lapack_int* incx, double* y, const lapack_int* incy);
void dcopy_(const lapack_int* n, const double* x, const lapack_int* incx, double* y, const lapack_int* incy);
double ddot_(const lapack_int* n, const double* x, const lapack_int* incx, const double* y, const lapack_int* incy);
void dscal_(const lapack_int* n, const double* a, double* x, const lapack_int* incx);
void dswap_(const lapack_int* n, double* x, const lapack_int* incx, double* y, const lapack_int* incy);
void drot_(const lapack_int* n, double* x, const lapack_int* incx, double* y, const lapack_int* incy, const double* c, const double* s);
lapack_int idamax_(const lapack_int* n, const double* x, const lapack_int* incx);
// std::complex<double> is stored as real part then imaginary part, which is how Fortran lays out
// its double complex, so the pointers pass without conversion.
void zcopy_(const lapack_int* n, const std::complex<double>* x, const lapack_int* incx, std::complex<double>* y, const lapack_int* incy);
void dgemv_(const char* trans, const lapack_int* m, const lapack_int* n, const double* alpha, const double* a, const lapack_int* lda,
            const double* x, const lapack_int* incx, const double* beta, double* y, const lapack_int* incy, fortran_len);
void dgemm_(const char* transa, const char* transb, const lapack_int* m, const lapack_int* n, const lapack_int* k, const double* alpha,
            const double* a, const lapack_int* lda, const double* b, const lapack_int* ldb, const double* beta, double* c,
            const lapack_int* ldc, fortran_len, fortran_len);
void dsymm_(const char* side, const char* uplo, const lapack_int* m, const lapack_int* n, const double* alpha, const double* a,
            const lapack_int* lda, const double* b, const lapack_int* ldb, const double* beta, double* c, const lapack_int* ldc,
            fortran_len, fortran_len);
void dsyr2k_(const char* uplo, const char* trans, const lapack_int* n, const lapack_int* k, const double* alpha, const double* a,
             const lapack_int* lda, const double* b, const lapack_int* ldb, const double* beta, double* c, const lapack_int* ldc,
             fortran_len, fortran_len);
// Four character arguments, hence four trailing lengths; the wrapper passes 1 for each.
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const lapack_int* m, const lapack_int* n,
            const double* alpha, const double* a, const lapack_int* lda, double* b, const lapack_int* ldb, fortran_len, fortran_len,
            fortran_len, fortran_len);
void dgesv_(const lapack_int* n, const lapack_int* nrhs, double* a, const lapack_int* lda, lapack_int* ipiv, double* b,
            const lapack_int* ldb, lapack_int* info);
void dposv_(const char* uplo, const lapack_int* n, const lapack_int* nrhs, double* a, const lapack_int* lda, double* b,
            const lapack_int* ldb, lapack_int* info, fortran_len);
void dpptrf_(const char* uplo, const lapack_int* n, double* ap, lapack_int* info, fortran_len);
void dtptri_(const char* uplo, const char* diag, const lapack_int* n, double* ap, lapack_int* info, fortran_len, fortran_len);
double dlamch_(const char* cmach, fortran_len);
void dsyev_(const char* jobz, const char* uplo, const lapack_int* n, double* a, const lapack_int* lda, double* w, double* work,
            const lapack_int* lwork, lapack_int* info, fortran_len, fortran_len);
void dsyevd_(const char* jobz, const char* uplo, const lapack_int* n, double* a, const lapack_int* lda, double* w,
             double* work, const lapack_int* lwork, lapack_int* iwork, const lapack_int* liwork, lapack_int* info,
             fortran_len, fortran_len);
void dsyevx_(const char* jobz, const char* range, const char* uplo, const lapack_int* n, double* a, const lapack_int* lda,
             const double* vl, const double* vu, const lapack_int* il, const lapack_int* iu, const double* abstol, lapack_int* m,
             double* w, double* z, const lapack_int* ldz, double* work, const lapack_int* lwork, lapack_int* iwork,
             lapack_int* ifail, lapack_int* info, fortran_len, fortran_len, fortran_len);
void dspevx_(const char* jobz, const char* range, const char* uplo, const lapack_int* n, double* ap, const double* vl,
             const double* vu, const lapack_int* il, const lapack_int* iu, const double* abstol, lapack_int* m, double* w,
             double* z, const lapack_int* ldz, double* work, lapack_int* iwork, lapack_int* ifail, lapack_int* info,
             fortran_len, fortran_len, fortran_len);
void dsptrd_(const char* uplo, const lapack_int* n, double* ap, double* d, double* e, double* tau, lapack_int* info,
             fortran_len);
void dstebz_(const char* range, const char* order, const lapack_int* n, const double* vl, const double* vu,
             const lapack_int* il, const lapack_int* iu, const double* abstol, const double* d, const double* e,
             lapack_int* m, lapack_int* nsplit, double* w, lapack_int* iblock, lapack_int* isplit, double* work,
             lapack_int* iwork, lapack_int* info, fortran_len, fortran_len);
void dpotrf_(const char* uplo, const lapack_int* n, double* a, const lapack_int* lda, lapack_int* info, fortran_len);
void dpstrf_(const char* uplo, const lapack_int* n, double* a, const lapack_int* lda, lapack_int* piv, lapack_int* rank,
             const double* tol, double* work, lapack_int* info, fortran_len);
void dsygv_(const lapack_int* itype, const char* jobz, const char* uplo, const lapack_int* n, double* a, const lapack_int* lda,
            double* b, const lapack_int* ldb, double* w, double* work, const lapack_int* lwork, lapack_int* info, fortran_len,
            fortran_len);
}

namespace zam::la {

using Int = lapack_int;

// Taking the scalars by value gives each one an address for the length of the call, so callers can
// pass literals. A stride equal to the number of rows walks along a row of a column-major array.
inline void daxpy(Int n, double a, const double* x, Int incx, double* y, Int incy) { daxpy_(&n, &a, x, &incx, y, &incy); }
inline void dcopy(Int n, const double* x, Int incx, double* y, Int incy) { dcopy_(&n, x, &incx, y, &incy); }
inline double ddot(Int n, const double* x, Int incx, const double* y, Int incy) { return ddot_(&n, x, &incx, y, &incy); }
inline void dscal(Int n, double a, double* x, Int incx) { dscal_(&n, &a, x, &incx); }
inline void dswap(Int n, double* x, Int incx, double* y, Int incy) { dswap_(&n, x, &incx, y, &incy); }
// Both results come from the old pair: x becomes c x + s y and y becomes c y - s x. With c = 0 and
// s = 1 the pair (2, 5) turns into (5, -2).
inline void drot(Int n, double* x, Int incx, double* y, Int incy, double c, double s) { drot_(&n, x, &incx, y, &incy, &c, &s); }
// 1-based, as the library returns it; 0 when n < 1.
inline Int idamax(Int n, const double* x, Int incx) { return idamax_(&n, x, &incx); }
// Strides count complex elements, not doubles: incx = 2 moves 32 bytes at a time.
inline void zcopy(Int n, const std::complex<double>* x, Int incx, std::complex<double>* y, Int incy)
{
    zcopy_(&n, x, &incx, y, &incy);
}

// m and n describe a as stored, whatever trans says, so with 'T' x holds m elements and y holds n.
// With beta = 0 the old y is not read and may be uninitialised.
inline void dgemv(char trans, Int m, Int n, double alpha, const double* a, Int lda, const double* x, Int incx, double beta,
                  double* y, Int incy)
{
    dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
// Here m and n are the shape of c and k is the summed dimension, unlike dgemv. lda follows the
// stored array: with transa 'T' a is k x m, so lda must be at least k. c must not overlap a or b.
inline void dgemm(char transa, char transb, Int m, Int n, Int k, double alpha, const double* a, Int lda, const double* b, Int ldb,
                  double beta, double* c, Int ldc)
{
    dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// The symmetric a is m x m for side 'L' and n x n for 'R'. Only its uplo triangle is read, so the
// other half may hold anything, while c is written in full.
inline void dsymm(char side, char uplo, Int m, Int n, double alpha, const double* a, Int lda, const double* b, Int ldb,
                  double beta, double* c, Int ldc)
{
    dsymm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// Adds alpha (A B' + B A') for trans 'N', or alpha (A' B + B' A) for 'T', to beta C. Only the uplo
// triangle of c is updated; a caller needing the full matrix must mirror it. With n = k = 1, a =
// 2, b = 3, alpha = 1 and beta = 0, c becomes 12.
inline void dsyr2k(char uplo, char trans, Int n, Int k, double alpha, const double* a, Int lda, const double* b, Int ldb,
                   double beta, double* c, Int ldc)
{
    dsyr2k_(&uplo, &trans, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// The product replaces b, so a caller that still needs the old b must copy it first. With diag 'U'
// the diagonal of a counts as ones and is not read.
inline void dtrmm(char side, char uplo, char transa, char diag, Int m, Int n, double alpha, const double* a, Int lda, double* b,
                  Int ldb)
{
    dtrmm_(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}
// Destroys both inputs: a receives the LU factors and b the solutions. A positive result i means
// pivot i is exactly zero and b holds no solution, so test the result before using b. ipiv needs n
// entries and receives 1-based rows.
inline Int dgesv(Int n, Int nrhs, double* a, Int lda, Int* ipiv, double* b, Int ldb)
{
    Int info = 0;
    dgesv_(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
    return info;
}
// Needs a positive definite matrix and reads only its uplo triangle, which the Cholesky factor
// replaces. A positive result i means the leading minor of order i is not positive definite and
// nothing was solved.
inline Int dposv(char uplo, Int n, Int nrhs, double* a, Int lda, double* b, Int ldb)
{
    Int info = 0;
    dposv_(&uplo, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
    return info;
}
// ap holds n(n+1)/2 elements and is overwritten by the factor. With uplo 'U' element (r, c), r <=
// c, is number c(c-1)/2 + r, so (2, 3) is the fifth.
inline Int dpptrf(char uplo, Int n, double* ap)
{
    Int info = 0;
    dpptrf_(&uplo, &n, ap, &info, 1);
    return info;
}
// Inverts a packed triangle in place, such as the factor dpptrf leaves, given the same uplo and
// diag 'N'. A positive result i reports a zero diagonal element i, with no inverse formed.
inline Int dtptri(char uplo, char diag, Int n, double* ap)
{
    Int info = 0;
    dtptri_(&uplo, &diag, &n, ap, &info, 1, 1);
    return info;
}
// 'P' is 'E' times the base, so on rounding arithmetic it is 'P' that equals
// std::numeric_limits<double>::epsilon().
inline double dlamch(char cmach) { return dlamch_(&cmach, 1); }
// Workspace queries (lwork = -1) are the caller's business, as in the library.
inline Int dsyev(char jobz, char uplo, Int n, double* a, Int lda, double* w, double* work, Int lwork)
{
    Int info = 0;
    // w comes back ascending. jobz 'V' replaces a by the eigenvectors, one per column in the order
    // of w; 'N' still destroys the uplo triangle.
    dsyev_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, &info, 1, 1);
    return info;
}
// Needs two work arrays. A query with lwork or liwork set to -1 puts the sizes in work[0] and
// iwork[0], so both pointers must be valid even then.
inline Int dsyevd(char jobz, char uplo, Int n, double* a, Int lda, double* w, double* work, Int lwork, Int* iwork,
                  Int liwork)
{
    Int info = 0;
    dsyevd_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, iwork, &liwork, &info, 1, 1);
    return info;
}
// range 'A' takes all eigenvalues, 'V' those in (vl, vu], and 'I' numbers il to iu, 1-based and
// inclusive: 2 to 4 gives three. Under 'V' the count m is known only afterwards, so z needs
// columns for the worst case. A positive result counts eigenvectors that did not converge, listed
// in ifail.
inline Int dsyevx(char jobz, char range, char uplo, Int n, double* a, Int lda, double vl, double vu, Int il, Int iu,
                  double abstol, Int* m, double* w, double* z, Int ldz, double* work, Int lwork, Int* iwork, Int* ifail)
{
    Int info = 0;
    dsyevx_(&jobz, &range, &uplo, &n, a, &lda, &vl, &vu, &il, &iu, &abstol, m, w, z, &ldz, work, &lwork, iwork, ifail, &info, 1,
            1, 1);
    return info;
}
// The packed form of dsyevx has no lwork and no query: work must hold 8n doubles and iwork 5n
// integers. ap is overwritten.
inline Int dspevx(char jobz, char range, char uplo, Int n, double* ap, double vl, double vu, Int il, Int iu, double abstol,
                  Int* m, double* w, double* z, Int ldz, double* work, Int* iwork, Int* ifail)
{
    Int info = 0;
    dspevx_(&jobz, &range, &uplo, &n, ap, &vl, &vu, &il, &iu, &abstol, m, w, z, &ldz, work, iwork, ifail, &info, 1, 1, 1);
    return info;
}
// Reduction of a packed symmetric matrix to tridiagonal form (ap is
// overwritten), and eigenvalues of that form by bisection (work 4n, iwork 3n).
inline Int dsptrd(char uplo, Int n, double* ap, double* d, double* e, double* tau)
{
    Int info = 0;
    // d receives the n diagonal elements, e the n - 1 beside them, and tau the n - 1 reflector
    // factors whose vectors stay in ap.
    dsptrd_(&uplo, &n, ap, d, e, tau, &info, 1);
    return info;
}
// d and e, as dsptrd leaves them, are only read, so one reduction can serve several ranges. order
// 'E' sorts w over the whole matrix; 'B' sorts within each split-off block.
inline Int dstebz(char range, char order, Int n, double vl, double vu, Int il, Int iu, double abstol, const double* d,
                  const double* e, Int* m, Int* nsplit, double* w, Int* iblock, Int* isplit, double* work, Int* iwork)
{
    Int info = 0;
    dstebz_(&range, &order, &n, &vl, &vu, &il, &iu, &abstol, d, e, m, nsplit, w, iblock, isplit, work, iwork, &info, 1, 1);
    return info;
}
// The triangle opposite uplo keeps its old contents, so clear it before using a as a full
// triangular matrix.
inline Int dpotrf(char uplo, Int n, double* a, Int lda)
{
    Int info = 0;
    dpotrf_(&uplo, &n, a, &lda, &info, 1);
    return info;
}
// Pivoted Cholesky; info 1 means the rank came out below n (not a failure).
inline Int dpstrf(char uplo, Int n, double* a, Int lda, Int* piv, Int* rank, double tol, double* work)
{
    Int info = 0;
    // piv is 1-based: piv[k - 1] is the original row now in place k. A negative tol selects the
    // library's own threshold, and work needs 2n doubles.
    dpstrf_(&uplo, &n, a, &lda, piv, rank, &tol, work, &info, 1);
    return info;
}
// b is overwritten by its Cholesky factor, so copy it if it is needed again. A result above n
// blames b: with n = 5, 7 means its leading minor of order 2 is not positive definite. Results 1
// to n mean the eigenvalue iteration did not converge.
inline Int dsygv(Int itype, char jobz, char uplo, Int n, double* a, Int lda, double* b, Int ldb, double* w, double* work,
                 Int lwork)
{
    Int info = 0;
    dsygv_(&itype, &jobz, &uplo, &n, a, &lda, b, &ldb, w, work, &lwork, &info, 1, 1);
    return info;
}

}  // namespace zam::la
