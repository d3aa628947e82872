// What the staged-file tests write and check: seeded bytes, the pieces they come in, and their
// digest.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "staging/sha256.h"

namespace staging_test {

// Bytes [offset, offset + len) of a payload, as one write brings them.
struct Piece {
    std::int64_t offset;
    std::int64_t len;
};

// `size` bytes that differ with `seed`, the same for the same seed.
inline std::string Bytes(std::int64_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

inline staging::Sha256Digest DigestOf(std::string_view bytes) {
    staging::Sha256Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.Finish().value();
}

}  // namespace staging_test
