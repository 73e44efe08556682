// Arrays of row pointers, the form of every matrix and table of zamgrid:
// two- and three-dimensional arrays of doubles and ints and lower triangles
// of doubles. Each row is a heap block of its own. The helpers print
// nothing and end nothing: a failure is a null result, and the caller
// decides what to report.
#pragma once

#include <cstddef>
#include <utility>

namespace zamgrid {

double** alloc_dmat(int rows, int cols);
double*** alloc_dmat3(int planes, int rows, int cols);
int** alloc_imat(int rows, int cols);
int*** alloc_imat3(int planes, int rows, int cols);
// Row i (from 0) holds i + 1 doubles.
double** alloc_trimat(int n);

// Null arrays and null rows are skipped.
void free_dmat(double** a, int rows);
void free_dmat3(double*** a, int planes, int rows);
void free_imat(int** a, int rows);
void free_imat3(int*** a, int planes, int rows);
// Any array of pointers to separate heap blocks; the release of a triangle.
void free_ptrs(void* a, int n);

// A null result means the array passed in is lost: part of it may already
// be released or resized.
double** resize_dmat(double** a, int rows, int cols, int old_rows);
double*** resize_dmat3(double*** a, int planes, int rows, int cols, int old_planes, int old_rows);
int** resize_imat(int** a, int rows, int cols, int old_rows);
int*** resize_imat3(int*** a, int planes, int rows, int cols, int old_planes, int old_rows);
double** resize_trimat(double** a, int n, int old_n);

// The heap the helpers take their blocks from (the C heap by default). Tests
// put a counting or failing heap in its place to show that nothing leaks;
// null entries restore the default.
struct ArrayHeap {
    void* (*allocate)(std::size_t bytes) = nullptr;
    void* (*reallocate)(void* block, std::size_t bytes) = nullptr;
    void (*release)(void* block) = nullptr;
};
void set_array_heap(const ArrayHeap& heap);

// Owner of one array of row pointers (2-D or triangular), released with
// free_ptrs when it goes; the row pointers stay reachable through data()
// for routines that take the plain form.
template <typename T>
class RowArray {
public:
    RowArray() = default;
    RowArray(T** rows, int nrows) : rows_(rows), nrows_(rows ? nrows : 0) {}
    RowArray(const RowArray&) = delete;
    RowArray& operator=(const RowArray&) = delete;
    RowArray(RowArray&& other) noexcept
        : rows_(std::exchange(other.rows_, nullptr)), nrows_(std::exchange(other.nrows_, 0))
    {
    }
    RowArray& operator=(RowArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            rows_ = std::exchange(other.rows_, nullptr);
            nrows_ = std::exchange(other.nrows_, 0);
        }
        return *this;
    }
    ~RowArray() { reset(); }

    void reset(T** rows = nullptr, int nrows = 0)
    {
        free_ptrs(rows_, nrows_);
        rows_ = rows;
        nrows_ = rows ? nrows : 0;
    }
    // Gives up ownership; the caller releases the rows.
    T** release()
    {
        nrows_ = 0;
        return std::exchange(rows_, nullptr);
    }

    T** data() const { return rows_; }
    int nrows() const { return nrows_; }
    explicit operator bool() const { return rows_ != nullptr; }
    T* operator[](int row) const { return rows_[row]; }

private:
    T** rows_ = nullptr;
    int nrows_ = 0;
};

using DMatrix = RowArray<double>;
using IMatrix = RowArray<int>;

} // namespace zamgrid
