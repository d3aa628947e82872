/*
 * Compares the build with one threshold: 20348 gives kNewer, 20347 gives kOlder.
 */
#include "tls/credential_form.h"

namespace tls {

CredentialForm CredentialFormFor(std::uint32_t build) {
    return build >= kFirstTls13Build ? CredentialForm::kNewer : CredentialForm::kOlder;
}

}  // namespace tls
