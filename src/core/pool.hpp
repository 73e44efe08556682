// The work array and its stack allocator: all large scratch memory of the
// program is one buffer of 8-byte words, handed out in blocks that are
// released in stack order (by count or back to a mark).
//
// Word indexes are 1-based throughout: word 1 is the first word of the work
// array, and a block is known by the index of its first word. Blocks for
// smaller elements are viewed from the first byte of that word on, in memory
// order: two 4-byte integers, four 2-byte integers or eight bytes per word,
// one 8-character name per word. The typed views below reach those elements
// with memcpy, so integer and real data can share the array without type
// punning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t max_requests = 19999; // open requests, the base request included
inline constexpr std::int64_t max_marks = 100;

struct FreeDeleter {
    void operator()(double* words) const noexcept { std::free(words); }
};

// What the cards of the basis in use need of the work array, as estimated
// when their first scf card began (no card: 0 words): a stop that knows
// only its own request advises at least this, so that the value it names
// runs the whole card and not only the step that failed.
struct CardMemory {
    std::string card;       // the card word of the largest need
    std::int64_t words = 0; // its estimate
};

// The pool: the work array and the table of block tops (module-wide), and
// the need of the cards that use it.
struct WorkPool {
    std::unique_ptr<double[], FreeDeleter> words; // the work array, `length` words
    std::int64_t length = 0;                      // pool length; 0 after a failed allocation
    std::int64_t nrequest = 0;                    // open requests, the base request included
    std::array<std::int64_t, max_requests + 1> top{}; // top[0]: pool base; top[r]: last word of request r
    std::int64_t nmark = 0;
    std::array<std::int64_t, max_marks + 1> mark{}; // mark[k]: request count when mark k was set
    std::int64_t high_water = 0;                  // largest top since initmem (absolute word index)
    CardMemory card_need;                         // of the basis in use; set by its scf card
};

WorkPool& work_pool();

struct MemStat {
    std::int64_t requests;       // open requests
    std::int64_t marks;          // marks set
    std::int64_t top;            // last word of the newest request (absolute)
    std::int64_t length;         // pool length
    std::int64_t high_water;     // largest top reached
    std::int64_t base_minus_one; // top[0] - 1
};

// Allocation of the work array: 0 on success, -1 on failure (length 0 then).
int allocwork(std::int64_t n);
// Releases the work array: 0 on success, 1 when there was none.
int freework();
void initmem(std::int64_t base);
// The remedy of a stop for the BLAS library's buffer that the system does
// not grant (core/blasthreads): the limit at which the program, the
// library and the smallest default work array fit.
std::string library_room_remedy();
// allocwork(lcore) (fatal on failure), initmem(0) and the base request of 0
// words; returns the offset of the work array, 0.
std::int64_t allocmem(std::int64_t lcore);

// Reservations: each returns the 1-based index of the block's first word.
std::int64_t getmem(std::int64_t n);
std::int64_t getimem(std::int64_t n);  // n 4-byte integers
std::int64_t getimem2(std::int64_t n); // the same
std::int64_t gethmem(std::int64_t n);  // n 2-byte integers
std::int64_t getbmem(std::int64_t n);  // n bytes
std::int64_t getbmem2(std::int64_t n); // the same
void retmem(std::int64_t n);
// Words of the open block whose first word is `index`, 0 when no open block
// starts there (of several empty ones and one that is not, the largest).
std::int64_t block_words(std::int64_t index);
void mmark();
void retmark();
MemStat memstat();

// Reals: words [index, index + nwords) of the work array.
std::span<double> work_span(std::int64_t index, std::int64_t nwords);

namespace detail {
[[noreturn]] void view_index_error(std::int64_t k, std::int64_t size);
// First byte of word `index`, after checking that `count` elements of
// `elem_size` bytes from there lie inside the work array.
std::byte* work_bytes(std::int64_t index, std::int64_t count, std::int64_t elem_size);
} // namespace detail

// Elements of type T packed from the first byte of a block, 1-based.
template <class T>
class WorkView {
public:
    WorkView() = default;
    WorkView(std::byte* first, std::int64_t size) : data_(first), size_(size) {}

    T get(std::int64_t k) const
    {
        check(k);
        T value;
        std::memcpy(&value, data_ + (k - 1) * std::int64_t(sizeof(T)), sizeof(T));
        return value;
    }
    void set(std::int64_t k, T value) const
    {
        check(k);
        std::memcpy(data_ + (k - 1) * std::int64_t(sizeof(T)), &value, sizeof(T));
    }
    std::int64_t size() const { return size_; }

private:
    void check([[maybe_unused]] std::int64_t k) const
    {
#ifndef NDEBUG
        if (k < 1 || k > size_)
            detail::view_index_error(k, size_);
#endif
    }

    std::byte* data_ = nullptr;
    std::int64_t size_ = 0;
};

using I4View = WorkView<std::int32_t>;
using I2View = WorkView<std::int16_t>;
using ByteView = WorkView<std::int8_t>;

// 8-character names, one per word, blank-padded.
class NameView {
public:
    NameView() = default;
    NameView(std::byte* first, std::int64_t size) : data_(first), size_(size) {}

    std::string get(std::int64_t k) const
    {
        check(k);
        std::string name(8, ' ');
        std::memcpy(name.data(), data_ + (k - 1) * 8, 8);
        return name;
    }
    // A longer name is cut to 8 characters, a shorter one blank-padded.
    void set(std::int64_t k, std::string_view name) const
    {
        check(k);
        char field[8];
        std::memset(field, ' ', 8);
        std::memcpy(field, name.data(), name.size() < 8 ? name.size() : 8);
        std::memcpy(data_ + (k - 1) * 8, field, 8);
    }
    std::int64_t size() const { return size_; }

private:
    void check([[maybe_unused]] std::int64_t k) const
    {
#ifndef NDEBUG
        if (k < 1 || k > size_)
            detail::view_index_error(k, size_);
#endif
    }

    std::byte* data_ = nullptr;
    std::int64_t size_ = 0;
};

// Views of `count` elements from the first byte of word `index`; a view that
// would reach past the work array is fatal.
inline I4View i4view(std::int64_t index, std::int64_t count)
{
    return {detail::work_bytes(index, count, 4), count};
}
// The same elements as one contiguous span, for loops that read a table
// (the symmetry images of shells and functions) element by element.
inline std::span<const std::int32_t> i4span(std::int64_t index, std::int64_t count)
{
    return {reinterpret_cast<const std::int32_t*>(detail::work_bytes(index, count, 4)), std::size_t(count)};
}
inline I2View i2view(std::int64_t index, std::int64_t count)
{
    return {detail::work_bytes(index, count, 2), count};
}
inline ByteView byteview(std::int64_t index, std::int64_t count)
{
    return {detail::work_bytes(index, count, 1), count};
}
inline NameView nameview(std::int64_t index, std::int64_t count)
{
    return {detail::work_bytes(index, count, 8), count};
}

// Element k (1-based) of a 4-byte integer array.
inline void igetelem(const I4View& array, std::int64_t k, std::int32_t& value)
{
    value = array.get(k);
}
inline void isetelem(const I4View& array, std::int64_t k, std::int32_t value)
{
    array.set(k, value);
}

} // namespace zam
