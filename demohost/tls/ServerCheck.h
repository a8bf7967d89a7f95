// Whether a server's certificate is to be trusted: its chain must lead to one of the given CA
// certificates (no other root counts), every certificate on it must be within its validity
// period and fit for server authentication, and it must be issued for the name the host
// connected to (a DNS name of its subject alternative names, or, for a host reached by its IP
// address, that address among them). Revocation is not checked (the demo has no revocation lists
// to reach).
#pragma once

#include <string>

#include "demohost/tls/Handles.h"
#include "demohost/tls/TrustAnchors.h"

namespace demohost::tls {

enum class Verdict {
    Trusted,
    UnknownIssuer,  // not issued by the given CA
    Expired,        // expired or not yet valid
    WrongName,      // issued for another name
    NotForServers,  // not meant for server authentication
    Unusable,       // anything else (a bad signature, broken extensions): code says what
};

struct ServerCheck {
    Verdict verdict;
    HRESULT code;  // CryptoAPI's, for the transcript; S_OK when trusted
};

// certificate is the server's own, presented the intermediate certificates it sent
// (Schannel's store of the server's certificates), serverName the name the host connected to.
ServerCheck CheckServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE presented, const TrustAnchors& anchors,
                                   const std::wstring& serverName);

// The verdict as the status bar says it.
std::wstring Describe(const ServerCheck& check, const TrustAnchors& anchors, const std::wstring& serverName);

}  // namespace demohost::tls
