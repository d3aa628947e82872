// SHA-256 (FIPS 180-4) through the system's cryptography provider: fed piece by piece while a
// download is written, or over a whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "win32/scoped_win.h"

namespace staging {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One running digest. Every failure (no provider, a refused piece) is kept and reported by
// Finish, so a caller may feed all pieces and look once.
class Sha256Hasher {
  public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    // False once any step has failed.
    bool Update(const void* data, std::size_t len);
    // The digest of every byte fed, or nothing when a step failed. Ends the hasher.
    std::optional<Sha256Digest> Finish();

  private:
    // The provider's handles (BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE), each closed by its own
    // call in sha256.cpp.
    struct AlgorithmTraits {
        using Value = void*;
        static Value None() { return nullptr; }
        static bool IsValid(Value h) { return h != nullptr; }
        static void Close(Value h);
    };
    struct HashTraits {
        using Value = void*;
        static Value None() { return nullptr; }
        static bool IsValid(Value h) { return h != nullptr; }
        static void Close(Value h);
    };

    // The hash goes before the provider that made it: members go in reverse order.
    win::Scoped<AlgorithmTraits> alg_;
    win::Scoped<HashTraits> hash_;
    bool failed_ = false;
};

// The digest of every byte of the file at `path`, or nothing when the file cannot be opened
// or read to its end. The file is opened for reading with read sharing only, so a writer that
// still holds it open makes the read fail instead of hashing a file that is still changing.
std::optional<Sha256Digest> Sha256OfFile(const std::wstring& path);

// Lower-case hexadecimal text of a digest (64 characters), for logs and tests.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace staging
