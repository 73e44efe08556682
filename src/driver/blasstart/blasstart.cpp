// The start library of a zam program linked against the shared BLAS.
//
// The shared BLAS reads its thread count and starts its workers in its own
// initialiser, which the dynamic linker runs before any of the program's
// constructors: under an address-space limit the workers of every core, or
// their buffers, found no room and the run hung. This library needs only
// the C library and is linked after the BLAS; the dynamic linker runs the
// initialisers of libraries that do not depend on each other from the last
// one needed back to the first, so this one runs after the C library's and
// before the BLAS library's, and has the program set the count there (the
// program's own entry, zam_fit_blas_threads). The pre-initialisation array
// and an object initialised first run too early: the C library's start,
// which follows them, puts back the environment the process began with.
extern "C" void zam_fit_blas_threads();

namespace {

[[gnu::constructor]] void set_blas_threads_before_the_library() { zam_fit_blas_threads(); }

} // namespace
