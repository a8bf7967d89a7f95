// The certificates the host trusts a server's certificate to come from: the CA file it was
// given (a company's own CA, or the demo's throwaway one), and nothing else. The system's
// certificate stores play no part.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "demohost/tls/Handles.h"

namespace demohost::tls {

class TrustAnchors {
public:
    // A CA file: one or more PEM certificates ("-----BEGIN CERTIFICATE-----"), or one DER
    // certificate. Throws std::runtime_error saying what is wrong with it.
    static std::shared_ptr<const TrustAnchors> FromFile(const std::wstring& path);
    static std::shared_ptr<const TrustAnchors> FromBytes(std::string_view bytes, std::wstring source);

    // A store of the certificates only (CryptoAPI stores are safe to read from any thread).
    HCERTSTORE Store() const { return m_store.get(); }
    int Count() const { return m_count; }
    // The file's name, for messages.
    const std::wstring& Source() const { return m_source; }

private:
    TrustAnchors() = default;
    CertStore m_store;
    int m_count = 0;
    std::wstring m_source;
};

}  // namespace demohost::tls
