// The fault the planting test must catch: a program that imports bcrypt statically and leaves the
// DLL search as Windows sets it up, as the installer once did. Run beside a planted bcrypt.dll,
// it loads that copy before main.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

int main() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    std::printf("BCryptOpenAlgorithmProvider: 0x%08lx\n", static_cast<unsigned long>(status));
    if (alg != nullptr) {
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    return 0;
}
