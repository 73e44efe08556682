// The worker threads of the BLAS library. zam computes on one thread; a
// threaded BLAS starts one worker per core, whose waiting and handing over
// cost more than they bring to the small matrices of a run and compete with
// other jobs on a shared machine.
#pragma once

namespace zam {

// Sets the BLAS library to one thread unless OPENBLAS_NUM_THREADS names a
// count of the user's own (which then stands). Returns the thread count the
// library reports afterwards, or 0 when it offers no thread control.
int single_blas_thread();

} // namespace zam
