// Checksum keys and their text form.
#include "zamgrid/keys.hpp"

#include <array>
#include <bit>

// Builds a 32-bit key from raw memory and spells it as 16 characters. block_checksum adds one
// block to a running sum whose result is the seed for the next block; grid_key chains the parts of
// a grid this way. key_text then splits a key into four bytes and spreads each over four
// characters. The sum sees bytes, not numbers, so the same values in another byte order would give
// another key.
static_assert(std::endian::native == std::endian::little, "keys fold the little-endian images of the values");

namespace zamgrid {

std::uint32_t block_checksum(const void* data, std::size_t nbytes, std::uint32_t seed)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t high = seed >> 16;
    std::uint32_t low = seed & 0xFFFFu;
    for (std::size_t at = 0; at < nbytes; at += 4) {
        unsigned char word[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 4 && at + k < nbytes; ++k)
            word[k] = bytes[at + k];
        high += word[0] * 256u + word[1];
        low += word[2] * 256u + word[3];
    }
    // Carries out of one half enter the other, both computed from the old pair before either is
    // replaced. Two words FF FF 00 01 from seed 0 give high 0x1FFFE and low 2, which fold to
    // 0xFFFE0003.
    while (high >= 65536u || low >= 65536u) {
        const std::uint32_t new_high = (high & 0xFFFFu) + (low >> 16);
        const std::uint32_t new_low = (low & 0xFFFFu) + (high >> 16);
        high = new_high;
        low = new_low;
    }
    return high * 65536u + low;
}

std::uint32_t grid_key(const Grid* grid, std::uint32_t seed)
{
    if (grid == nullptr)
        return seed;
    // Steps, lengths, spacings and point counts enter for the first naxes axes only, so leftovers
    // in unused entries cannot change the key.
    const std::size_t n = static_cast<std::size_t>(grid->naxes);
    std::uint32_t key = block_checksum(grid->center.data(), sizeof grid->center, seed);
    key = block_checksum(grid->origin.data(), sizeof grid->origin, key);
    for (int c = 0; c < 3; ++c)
        key = block_checksum(grid->step[c], n * sizeof(double), key);
    key = block_checksum(grid->length.data(), n * sizeof(double), key);
    key = block_checksum(grid->spacing.data(), n * sizeof(double), key);
    return block_checksum(grid->npoints.data(), n * sizeof(int), key);
}

void key_text(std::uint32_t key, std::span<char, 17> out)
{
    // Four characters per byte whose codes sum to 4*(48 + v/4) + v%4, moved
    // off the punctuation between the digits and the capitals and between
    // the capitals and the lower-case letters.
    std::array<std::array<int, 4>, 4> chars{};
    for (int p = 0; p < 4; ++p) {
        const int v = static_cast<int>((key >> (8 * (3 - p))) & 0xFFu);
        const int base = 48 + v / 4;
        chars[p] = {base + v % 4, base, base, base};
        for (bool changed = true; changed;) {
            changed = false;
            for (int e = 58; e <= 96; ++e) {
                if (e > 64 && e < 91)
                    continue;
                std::array<int, 4>& c = chars[p];
                // Raising one code of a pair and lowering the other keeps their sum: byte 40
                // starts as four codes 58 and ends as 65, 51, 65, 51, or A3A3.
                if (c[0] == e || c[1] == e) {
                    ++c[0];
                    --c[1];
                    changed = true;
                }
                if (c[2] == e || c[3] == e) {
                    ++c[2];
                    --c[3];
                    changed = true;
                }
            }
        }
    }
    char g[16];
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 4; ++k)
            g[4 * k + p] = static_cast<char>(chars[p][k]);
    out[0] = g[15];
    for (int j = 1; j < 16; ++j)
        out[j] = g[j - 1];
    out[16] = '\0';
}

std::string key_text(std::uint32_t key)
{
    std::array<char, 17> out{};
    key_text(key, out);
    return std::string(out.data(), 16);
}

} // namespace zamgrid
