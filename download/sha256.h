// SHA-256 (FIPS 180-4) of a whole file, through the system's cryptography provider.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of every byte of the file at `path`, or nothing when the file cannot be opened
// or read to its end. The file is opened for reading with read sharing only, so a writer that
// still holds it open makes the read fail instead of hashing a file that is still changing.
std::optional<Sha256Digest> Sha256OfFile(const std::wstring& path);

// Lower-case hexadecimal text of a digest (64 characters), for logs and tests.
std::string Sha256Hex(const Sha256Digest& digest);
