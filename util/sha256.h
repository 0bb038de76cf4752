#pragma once
// SHA-256 (FIPS 180-4) for the production log: the digest of the image as it
// was written to each chip.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro {

class TSha256 {
public:
    using TDigest = std::array<std::uint8_t, 32>;

    TSha256();
    void Update(const std::uint8_t* data, std::size_t size);
    // The digest of everything given; the object is spent afterwards.
    TDigest Final();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> FState;
    std::array<std::uint8_t, 64> FBuffer{};
    std::size_t FBuffered = 0;
    std::uint64_t FLength = 0; // bytes given so far
};

// The digest of size bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

} // namespace kavro
