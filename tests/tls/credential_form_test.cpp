// The credential structure by Windows build: the newer one, with TLS 1.3, only from the first
// build whose TLS 1.3 is whole; every earlier build, and a build that could not be read, gets
// the older one naming TLS 1.2.
#include "tls/credential_form.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using tls::CredentialForm;
using tls::CredentialFormFor;

TEST(CredentialForm, TheNewerStructureOnlyFromBuild20348) {
    struct Row {
        const char* label;
        std::uint32_t build;
        CredentialForm form;
    };
    const Row rows[] = {
        {"not read", 0, CredentialForm::kOlder},
        {"Windows 7 SP1", 7601, CredentialForm::kOlder},
        {"Windows 8.1", 9600, CredentialForm::kOlder},
        // SCH_CREDENTIALS is known from 1809 on, but its TLS 1.3 there is not to be used.
        {"Windows 10 1809", 17763, CredentialForm::kOlder},
        {"Windows 10 22H2", 19045, CredentialForm::kOlder},
        {"the build before", 20347, CredentialForm::kOlder},
        {"Server 2022", 20348, CredentialForm::kNewer},
        {"Windows 11 21H2", 22000, CredentialForm::kNewer},
        {"Windows 11 24H2", 26100, CredentialForm::kNewer},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(CredentialFormFor(r.build), r.form);
    }
}

}  // namespace
