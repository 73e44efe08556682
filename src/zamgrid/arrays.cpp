// Arrays of row pointers on a replaceable heap: allocation, release and
// resize of 2-D, 3-D and triangular arrays.
#include "zamgrid/arrays.hpp"

#include <cstdlib>

namespace zamgrid {

namespace {

// Every block here is taken, resized and released through this one set of pointers. The reference
// lets set_array_heap replace the entries in place, and the local static is ready at its first
// use, even from another file's static initialisation.
ArrayHeap& heap()
{
    static ArrayHeap current{std::malloc, std::realloc, std::free};
    return current;
}

template <typename T>
T* take(int count)
{
    // Without this test the size expression below would turn a count of -1 into one element and
    // report success.
    if (count < 0)
        return nullptr;
    // A zero-length block is still a block of its own, so that a 0-row
    // array is told apart from a failure.
    return static_cast<T*>(heap().allocate(sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1)));
}

// Null with the old block untouched is the failure result, as with realloc, so the callers below
// still own the block and release it themselves.
template <typename T>
T* retake(T* block, int count)
{
    if (count < 0)
        return nullptr;
    // A count of 0 asks for one element, because realloc with size 0 may free the block and return
    // null, which would look like a failure.
    return static_cast<T*>(heap().reallocate(block, sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1)));
}

void give(void* block)
{
    if (block != nullptr)
        heap().release(block);
}

// The row pointers live in the outer block, so the rows go first. The row count must not exceed
// the entries that have been set.
template <typename T>
void free_rows(T** a, int rows)
{
    if (a == nullptr)
        return;
    for (int r = 0; r < rows; ++r)
        give(a[r]);
    give(a);
}

template <typename T>
T** alloc_rows(int rows, int cols)
{
    // Tested before anything is taken, so that a negative width fails even for 0 rows, where no
    // row would be tried.
    if (cols < 0)
        return nullptr;
    T** a = take<T*>(rows);
    if (a == nullptr)
        return nullptr;
    for (int r = 0; r < rows; ++r) {
        a[r] = take<T>(cols);
        if (a[r] == nullptr) {
            // Only rows 0 to r - 1 are set at this point; the entries from r + 1 on hold no
            // defined value and must not be read.
            free_rows(a, r);
            return nullptr;
        }
    }
    return a;
}

template <typename T>
void free_planes(T*** a, int planes, int rows)
{
    if (a == nullptr)
        return;
    for (int p = 0; p < planes; ++p)
        free_rows(a[p], rows);
    give(a);
}

template <typename T>
T*** alloc_planes(int planes, int rows, int cols)
{
    T*** a = take<T**>(planes);
    if (a == nullptr)
        return nullptr;
    for (int p = 0; p < planes; ++p) {
        a[p] = alloc_rows<T>(rows, cols);
        if (a[p] == nullptr) {
            // The failed plane has already released its own rows, so just the p complete planes
            // before it remain.
            free_planes(a, p, rows);
            return nullptr;
        }
    }
    return a;
}

// Surplus rows go first, then the pointer array changes size, then each row. Kept rows keep their
// contents up to the shorter width; new rows and added columns are not initialised.
template <typename T>
T** resize_rows(T** a, int rows, int cols, int old_rows)
{
    if (rows < 0 || cols < 0)
        return nullptr;
    if (a == nullptr)
        old_rows = 0;
    // This must come before the pointer array shrinks, which drops the pointers to these rows.
    for (int r = rows; r < old_rows; ++r)
        give(a[r]);
    // On a failure everything still held is released: the caller has lost
    // the array either way, and nothing of it stays behind on the heap.
    T** b = retake<T*>(a, rows);
    if (b == nullptr) {
        free_rows(a, old_rows < rows ? old_rows : rows);
        return nullptr;
    }
    // New entries are nulled so that the loop below takes fresh blocks for them, and so that a
    // failure part way can release all rows without meeting an unset pointer.
    for (int r = old_rows; r < rows; ++r)
        b[r] = nullptr;
    for (int r = 0; r < rows; ++r) {
        T* row = b[r] == nullptr ? take<T>(cols) : retake<T>(b[r], cols);
        if (row == nullptr) {
            // A failed resize leaves the old block in b[r], so this releases the resized rows, the
            // failed one and those not yet reached.
            free_rows(b, rows);
            return nullptr;
        }
        b[r] = row;
    }
    return b;
}

template <typename T>
T*** resize_planes(T*** a, int planes, int rows, int cols, int old_planes, int old_rows)
{
    if (planes < 0)
        return nullptr;
    if (a == nullptr)
        old_planes = 0;
    for (int p = planes; p < old_planes; ++p)
        free_rows(a[p], old_rows);
    const int kept = old_planes < planes ? old_planes : planes;
    T*** b = retake<T**>(a, planes);
    if (b == nullptr) {
        free_planes(a, kept, old_rows);
        return nullptr;
    }
    // As for 2-D arrays, a failure releases everything still held; the
    // planes then differ in their row counts: resized and new planes have
    // rows rows, kept planes not yet resized old_rows.
    const auto drop = [&](int resized) {
        // With kept = 3 and a failure at plane 1, plane 0 has rows rows, plane 1 is null and
        // skipped, plane 2 still has old_rows, and planes from 3 on have rows.
        for (int p = 0; p < planes; ++p)
            free_rows(b[p], p < resized || p >= kept ? rows : old_rows);
        give(b);
    };
    for (int p = kept; p < planes; ++p)
        b[p] = nullptr;
    // New planes come before the kept ones are resized, so a failure here calls drop(0): each kept
    // plane still has old_rows rows.
    for (int p = kept; p < planes; ++p) {
        b[p] = alloc_rows<T>(rows, cols);
        if (b[p] == nullptr) {
            drop(0);
            return nullptr;
        }
    }
    for (int p = 0; p < kept; ++p) {
        T** plane = resize_rows(b[p], rows, cols, old_rows);
        // Stored before the test: after a failed resize the old plane pointer is stale, and the
        // null makes drop pass over it.
        b[p] = plane;
        if (plane == nullptr) {
            drop(p);
            return nullptr;
        }
    }
    return b;
}

} // namespace

// Blocks do not record which heap they came from, so a change of heap belongs where no array is
// alive; otherwise a block would be released to a heap that did not supply it.
void set_array_heap(const ArrayHeap& h)
{
    heap().allocate = h.allocate ? h.allocate : std::malloc;
    heap().reallocate = h.reallocate ? h.reallocate : std::realloc;
    heap().release = h.release ? h.release : std::free;
}

double** alloc_dmat(int rows, int cols) { return alloc_rows<double>(rows, cols); }
int** alloc_imat(int rows, int cols) { return alloc_rows<int>(rows, cols); }
double*** alloc_dmat3(int planes, int rows, int cols) { return alloc_planes<double>(planes, rows, cols); }
int*** alloc_imat3(int planes, int rows, int cols) { return alloc_planes<int>(planes, rows, cols); }

double** alloc_trimat(int n)
{
    double** a = take<double*>(n);
    if (a == nullptr)
        return nullptr;
    // Nulling all entries first lets the failure path release n entries without knowing how far
    // the loop came.
    for (int i = 0; i < n; ++i)
        a[i] = nullptr;
    for (int i = 0; i < n; ++i) {
        a[i] = take<double>(i + 1);
        if (a[i] == nullptr) {
            free_ptrs(a, n);
            return nullptr;
        }
    }
    return a;
}

void free_dmat(double** a, int rows) { free_rows(a, rows); }
void free_imat(int** a, int rows) { free_rows(a, rows); }
void free_dmat3(double*** a, int planes, int rows) { free_planes(a, planes, rows); }
void free_imat3(int*** a, int planes, int rows) { free_planes(a, planes, rows); }
void free_ptrs(void* a, int n) { free_rows(static_cast<void**>(a), n); }

double** resize_dmat(double** a, int rows, int cols, int old_rows) { return resize_rows(a, rows, cols, old_rows); }
int** resize_imat(int** a, int rows, int cols, int old_rows) { return resize_rows(a, rows, cols, old_rows); }

double*** resize_dmat3(double*** a, int planes, int rows, int cols, int old_planes, int old_rows)
{
    return resize_planes(a, planes, rows, cols, old_planes, old_rows);
}

int*** resize_imat3(int*** a, int planes, int rows, int cols, int old_planes, int old_rows)
{
    return resize_planes(a, planes, rows, cols, old_planes, old_rows);
}

double** resize_trimat(double** a, int n, int old_n)
{
    if (n < 0)
        return nullptr;
    if (a == nullptr)
        old_n = 0;
    // A null array with n = 0 goes on to the growing branch and gets a block of its own, since
    // returning the null would signal failure.
    if (n == old_n && a != nullptr)
        return a;
    // The length of row i depends on i alone, so kept rows never change size: going from 4 to 2
    // releases the rows of 3 and 4 doubles and leaves those of 1 and 2 as they are.
    if (n < old_n) {
        for (int i = n; i < old_n; ++i)
            give(a[i]);
        double** b = retake<double*>(a, n);
        if (b == nullptr)
            free_ptrs(a, n);
        return b;
    }
    double** b = retake<double*>(a, n);
    if (b == nullptr) {
        free_ptrs(a, old_n);
        return nullptr;
    }
    for (int i = old_n; i < n; ++i)
        b[i] = nullptr;
    for (int i = old_n; i < n; ++i) {
        b[i] = take<double>(i + 1);
        if (b[i] == nullptr) {
            free_ptrs(b, n);
            return nullptr;
        }
    }
    return b;
}

} // namespace zamgrid
