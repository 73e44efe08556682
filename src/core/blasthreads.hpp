// The worker threads and buffers of the BLAS library. zam computes on one
// thread; a threaded BLAS starts one worker per core, whose waiting and
// handing over cost more than they bring to the small matrices of a run
// and compete with other jobs on a shared machine. Each worker, and the
// calling thread at its first call, maps a buffer of its own that the
// library retries for ever when the system refuses it: under a memory limit
// the room for those buffers must be taken before the work array.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

// The buffer the BLAS library maps for each of its threads, and the stack
// of a worker beside it: OpenBLAS 0.3 on x86-64 maps 128 MiB per thread
// (measured: 134,217,728 bytes at the first dsyev, and one more at the
// start of each worker).
inline constexpr std::int64_t blas_buffer_bytes = std::int64_t(128) << 20;
inline constexpr std::int64_t blas_thread_bytes = blas_buffer_bytes + (std::int64_t(8) << 20);

// Runs in the program's start, after the C library is set up and before
// the BLAS library's own start-up, which reads OPENBLAS_NUM_THREADS and
// starts its workers: unless the variable names a count of the user's own
// that the address-space and data limits hold the buffers of, it is set to
// 1 (or, for a count of the user's own, to the most the limits hold), so
// that the library starts no more workers than that.
void fit_blas_threads_to_limits();

// Where the start lowered the user's count: the warning that says so
// (once; empty else).
std::string lowered_blas_threads_note();

// Sets the BLAS library to one thread unless OPENBLAS_NUM_THREADS names a
// count of the user's own (which then stands). Returns the thread count the
// library reports afterwards, or 0 when it offers no thread control.
int single_blas_thread();

// The threads the BLAS library computes on: the user's OPENBLAS_NUM_THREADS
// when it names a count, else 1.
int blas_thread_count();

// Maps the calling thread's BLAS buffer now, where the library keeps it
// for every later call; false when the system does not grant it (checked
// before the library tries, which would retry for ever). A library without
// buffers of its own needs nothing: true.
bool map_blas_buffer();

} // namespace zam
