#include "download/sha256.h"

#include <windows.h>

#include <memory>

#include "download/bcrypt_api.h"
#include "download/unique_handle.h"

namespace {

// Large reads: the per-call cost of ReadFile and BCryptHashData dominates small blocks.
constexpr DWORD kReadBlockSize = 1u << 20;

class AlgorithmProvider {
  public:
    AlgorithmProvider() {
        // Without BCrypt from System32 there is no provider, and so no digest.
        if (!download::Bcrypt().loaded() ||
            !BCRYPT_SUCCESS(download::Bcrypt().OpenAlgorithmProvider(&h_, BCRYPT_SHA256_ALGORITHM,
                                                                     nullptr, 0))) {
            h_ = nullptr;
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
    ~AlgorithmProvider() {
        if (h_ != nullptr) {
            download::Bcrypt().CloseAlgorithmProvider(h_, 0);
        }
    }
    BCRYPT_ALG_HANDLE get() const { return h_; }

  private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
};

class Hash {
  public:
    // A null object buffer lets the provider manage the hash object's memory (Windows 7+).
    explicit Hash(BCRYPT_ALG_HANDLE alg) {
        if (!BCRYPT_SUCCESS(download::Bcrypt().CreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) {
            h_ = nullptr;
        }
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    ~Hash() {
        if (h_ != nullptr) {
            download::Bcrypt().DestroyHash(h_);
        }
    }
    BCRYPT_HASH_HANDLE get() const { return h_; }

  private:
    BCRYPT_HASH_HANDLE h_ = nullptr;
};

}  // namespace

std::optional<Sha256Digest> Sha256OfFile(const std::wstring& path) {
    download::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    AlgorithmProvider alg;
    if (alg.get() == nullptr) {
        return std::nullopt;
    }
    Hash hash(alg.get());
    if (hash.get() == nullptr) {
        return std::nullopt;
    }
    // On the heap: a mebibyte would crowd the worker thread's stack.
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
        if (!BCRYPT_SUCCESS(download::Bcrypt().HashData(hash.get(), block.get(), got, 0))) {
            return std::nullopt;
        }
    }
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(download::Bcrypt().FinishHash(hash.get(), digest.data(),
                                                      static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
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
