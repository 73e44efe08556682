// Consecutive pieces of one work-array block for the quadrature drivers:
// without a block it only counts, so that one layout function gives both the
// size to reserve and, run again over the block, the pieces themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zam {

class Carver {
public:
    Carver() = default;
    explicit Carver(std::span<double> block) : block_(block), counting_(false) {}
    std::span<double> take(std::int64_t n)
    {
        const std::int64_t at = used_;
        used_ += n;
        if (counting_)
            return {};
        return block_.subspan(std::size_t(at), std::size_t(n));
    }
    // 4-byte integers, two to a word of the block; every one is written before
    // it is read.
    std::span<std::int32_t> take_int(std::int64_t n)
    {
        const std::span<double> s = take((n + 1) / 2);
        return {reinterpret_cast<std::int32_t*>(s.data()), counting_ ? 0 : std::size_t(n)};
    }
    std::int64_t used() const { return used_; }

private:
    std::span<double> block_;
    bool counting_ = true;
    std::int64_t used_ = 0;
};

} // namespace zam
