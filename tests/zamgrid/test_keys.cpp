// Checksum keys and their text, against the worked examples of the key
// format (hand-checked ones'-complement sums) and its properties.
#include "zamgrid/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zamgrid;

std::uint32_t fold(const std::vector<unsigned char>& bytes, std::uint32_t seed)
{
    return block_checksum(bytes.data(), bytes.size(), seed);
}

// The bytes are in the machine's memory order. The expected keys for 1.0 and 1.0e-6 assume
// little-endian: 1.0 ends in the bytes F0 3F, which form the low half of the second word.
std::vector<unsigned char> bytes_of(double value)
{
    std::vector<unsigned char> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

TEST(Keys, BlockChecksumExamples)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::uint32_t seed;
        std::uint32_t key;
    };
    // Four bytes form a word with the first byte on top, and words are added to the seed:
    // 0x61626364 + 0x65666768 = 0xC6C8CACC. A carry out of bit 31 comes back in at the bottom, so
    // 0x80000000 twice gives 1 and not 0.
    const Case cases[] = {
        {"abcd", {'a', 'b', 'c', 'd'}, 0, 0x61626364u},
        {"abcdefgh", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0, 0xC6C8CACCu},
        {"1.0", bytes_of(1.0), 0, 0x0000F03Fu},
        {"1.0e-6", bytes_of(1.0e-6), 0, 0x85B465DFu},
        {"end-around carry", {0x80, 0, 0, 0}, 0x80000000u, 0x00000001u},
        {"no normalisation to 0", {0, 0, 0, 1}, 0xFFFFFFFFu, 0x00000001u},
        {"empty block", {}, 0x12345678u, 0x12345678u},
        {"zeros", std::vector<unsigned char>(64, 0), 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold(c.bytes, c.seed), c.key) << c.what;
    // All ones is the second zero of ones'-complement arithmetic and has to be returned as it is,
    // not turned into 0.
    EXPECT_EQ(fold({0xFF, 0xFF, 0xFF, 0xFF}, 0), 0xFFFFFFFFu);
}

TEST(Keys, FoldingIsOrderFreeAndCanBeSplit)
{
    std::vector<unsigned char> block;
    for (int k = 0; k < 4000; ++k)
        block.push_back(static_cast<unsigned char>((k * 97 + 13) & 0xFF));
    const std::uint32_t whole = fold(block, 0x0BADF00Du);
    // The split at 1200 is a multiple of 4, so the words of the tail are the same as in the whole
    // block. A cut inside a word would shift its bytes to other places and change the sum.
    const std::vector<unsigned char> head(block.begin(), block.begin() + 1200);
    const std::vector<unsigned char> tail(block.begin() + 1200, block.end());
    EXPECT_EQ(fold(tail, fold(head, 0x0BADF00Du)), whole);
    std::vector<unsigned char> swapped(tail);
    swapped.insert(swapped.end(), head.begin(), head.end());
    EXPECT_EQ(fold(swapped, 0x0BADF00Du), whole);
}

TEST(Keys, KeyTextExamples)
{
    struct Case {
        std::uint32_t key;
        const char* text;
    };
    // The four characters of a byte add up to 4 x 48 plus the byte. For 0x61 = 97 they are I, H,
    // H, H: 73 + 3 x 72 = 289 = 192 + 97.
    const Case cases[] = {{0x00000000u, "0000000000000000"},
                          {0x61626364u, "IIJKIHHHIHHHIHHH"},
                          {0x12345678u, "N6AGN49EN4AEN49E"},
                          {0xFFFFFFFFu, "orrrrooooooooooo"}};
    for (const Case& c : cases)
        EXPECT_EQ(key_text(c.key), c.text) << std::hex << c.key;
    // Byte 40 starts on the colon and gives c0 = c2 = A, c1 = c3 = 3; byte
    // 39 gives c0 = A, c1 = 4, c2 = c3 = 9. The characters of the most
    // significant byte stand at 1, 5, 9 and 13 (c3 of byte 3 first, then
    // c0, c1, c2 of bytes 0..3 and c3 of bytes 0..2).
    const std::string forty = key_text(0x28000000u);
    EXPECT_EQ(forty[1], 'A');
    EXPECT_EQ(forty[5], '3');
    EXPECT_EQ(forty[9], 'A');
    EXPECT_EQ(forty[13], '3');
    const std::string thirtynine = key_text(0x27000000u);
    // 39 is 4 x 9 + 3, so the plain characters would be code 60 and three 9s. Code 60 is
    // punctuation: it goes up by 5 to A, and its partner comes down by 5 from 9 to 4, which keeps
    // the sum.
    EXPECT_EQ(thirtynine[1], 'A');
    EXPECT_EQ(thirtynine[5], '4');
    EXPECT_EQ(thirtynine[9], '9');
    EXPECT_EQ(thirtynine[13], '9');

    std::array<char, 17> out{};
    // The fill replaces the zeros of the initialisation, so the terminator found at 16 must have
    // been written by key_text.
    out.fill('#');
    key_text(0x61626364u, out);
    EXPECT_EQ(out[16], '\0');
}

TEST(Keys, KeyTextAvoidsPunctuationForEveryByte)
{
    for (std::uint32_t v = 0; v < 256; ++v)
        for (const std::uint32_t key : {v, v << 8, v << 16, v << 24}) {
            const std::string text = key_text(key);
            ASSERT_EQ(text.size(), 16u);
            // The upper limit is r because byte 255 gives at most 48 + 63 + 3 = 114.
            for (const char c : text)
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'r'))
                    << std::hex << key << " gives " << text;
        }
    // Distinct bytes give distinct texts.
    std::vector<std::string> seen;
    for (std::uint32_t v = 0; v < 256; ++v)
        seen.push_back(key_text(v << 24));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(Keys, GridKeyFoldsEveryFieldOnce)
{
    const std::array<double, 3> center{0.25, -1.0, 2.0};
    const std::unique_ptr<Grid> grid = new_grid(1, center, std::array{5.0}, std::array{0.5}, std::array{0});
    ASSERT_NE(grid, nullptr);
    // Without a grid the seed comes back unchanged.
    EXPECT_EQ(grid_key(nullptr, 0xCAFEu), 0xCAFEu);
    // 24 + 24 + 3 x 8 + 8 + 8 + 4 = 92 bytes, laid out in the fold order.
    std::vector<unsigned char> image(92);
    unsigned char* at = image.data();
    // Every field is a multiple of 4 bytes long, so folding field by field and folding this image
    // in one go add up the same words.
    const auto put = [&](const void* data, std::size_t n) {
        std::memcpy(at, data, n);
        at += n;
    };
    put(grid->center.data(), 24);
    put(grid->origin.data(), 24);
    for (int c = 0; c < 3; ++c)
        put(grid->step[c], 8);
    put(grid->length.data(), 8);
    put(grid->spacing.data(), 8);
    put(grid->npoints.data(), 4);
    // Guards the size: a field left out would leave zero bytes at the end, which add nothing to
    // the sum.
    ASSERT_EQ(at, image.data() + image.size());
    EXPECT_EQ(grid_key(grid.get(), 0x1234u), fold(image, 0x1234u));
    // A grid shifted by a hair has another key.
    const std::array<double, 3> moved{0.25 + 1e-12, -1.0, 2.0};
    const std::unique_ptr<Grid> other = new_grid(1, moved, std::array{5.0}, std::array{0.5}, std::array{0});
    EXPECT_NE(grid_key(other.get(), 0x1234u), grid_key(grid.get(), 0x1234u));
}

} // namespace
