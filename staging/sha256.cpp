#include "staging/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <memory>
#include <new>

#include "staging/bcrypt_api.h"
#include "win32/file_write.h"

namespace staging {

namespace {

// Large reads: the per-call cost of ReadFile and BCryptHashData dominates small blocks.
constexpr DWORD kReadBlockSize = 1u << 20;

}  // namespace

void Sha256Hasher::AlgorithmTraits::Close(Value h) {
    staging::Bcrypt().CloseAlgorithmProvider(h, 0);
}

void Sha256Hasher::HashTraits::Close(Value h) {
    staging::Bcrypt().DestroyHash(h);
}

Sha256Hasher::Sha256Hasher() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Without BCrypt from System32 there is no provider, and so no digest.
    const staging::BcryptApi& bcrypt = staging::Bcrypt();
    if (!bcrypt.loaded() ||
        !BCRYPT_SUCCESS(bcrypt.OpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        failed_ = true;
        return;
    }
    alg_.reset(alg);
    // A null object buffer lets the provider manage the hash object's memory (Windows 7+).
    if (!BCRYPT_SUCCESS(bcrypt.CreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
        failed_ = true;
        return;
    }
    hash_.reset(hash);
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Update(const void* data, std::size_t len) {
    failed_ =
        failed_ || !win::InPieces(data, len, [this](const unsigned char* at, DWORD n) {
            // Read only: the parameter is not const in the API's own declaration.
            auto* bytes = const_cast<PUCHAR>(at);
            return BCRYPT_SUCCESS(staging::Bcrypt().HashData(hash_.get(), bytes, n, 0)) ? n : 0;
        });
    return !failed_;
}

std::optional<Sha256Digest> Sha256Hasher::Finish() {
    Sha256Digest digest{};
    const bool ok =
        !failed_ && BCRYPT_SUCCESS(staging::Bcrypt().FinishHash(
                        hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    failed_ = true;  // a finished hash takes no more data
    hash_.reset();
    alg_.reset();
    if (!ok) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Sha256Digest> Sha256OfFile(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    Sha256Hasher hasher;
    // On the heap: a mebibyte would crowd a worker thread's stack.
    const std::unique_ptr<UCHAR[]> block(new (std::nothrow) UCHAR[kReadBlockSize]);
    if (!block) {
        return std::nullopt;
    }
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block.get(), kReadBlockSize, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            break;  // end of file
        }
        if (!hasher.Update(block.get(), got)) {
            return std::nullopt;
        }
    }
    return hasher.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

}  // namespace staging
