// Which credential structure the system's TLS is handed, by the Windows build it runs on. The
// newer one (SCH_CREDENTIALS) is the only way to TLS 1.3, and Windows' own TLS 1.3 is whole
// only from build 20348 (Server 2022; every Windows 11): builds of Windows 10 before it had
// TLS 1.3 that the registry could turn on, broken. So the newer structure, offering TLS 1.3
// and 1.2, goes to those builds alone; every earlier one gets the older structure (SCHANNEL_CRED)
// naming TLS 1.2 outright, which Windows 7 SP1 and 8.1 then speak without a registry change.
// Portable and pure: the build comes from the caller (tls_stream.cpp reads it from the system).
#pragma once

#include <cstdint>

namespace tls {

enum class CredentialForm {
    kOlder,  // SCHANNEL_CRED with TLS 1.2
    kNewer,  // SCH_CREDENTIALS with TLS 1.3 and 1.2
};

// The first build whose TLS 1.3 is taken.
inline constexpr std::uint32_t kFirstTls13Build = 20348;

// The form for Windows build `build` (0 when it could not be read: the older form).
CredentialForm CredentialFormFor(std::uint32_t build);

}  // namespace tls
