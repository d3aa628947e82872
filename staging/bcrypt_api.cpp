#include "staging/bcrypt_api.h"

namespace staging {

BcryptApi BindBcrypt(HMODULE module) {
    BcryptApi api;
    win::ProcTable bind(module);
    bind(api.OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    bind(api.CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
    bind(api.CreateHash, "BCryptCreateHash");
    bind(api.HashData, "BCryptHashData");
    bind(api.FinishHash, "BCryptFinishHash");
    bind(api.DestroyHash, "BCryptDestroyHash");
    return bind.complete() ? api : BcryptApi{};
}

const BcryptApi& Bcrypt() {
    return win::SystemTable<BcryptApi>(L"bcrypt.dll", BindBcrypt);
}

}  // namespace staging
