/*
 * Turns a CA file, PEM or DER, into an in-memory certificate store that CheckServerCertificate
 * uses as its only roots. FromFile reads the bytes and FromBytes does the rest: it first splits
 * them into DER blocks, then parses each and adds it to the store. One bad block throws and no
 * object is returned, so a caller never gets part of a file.
 */
#include "demohost/tls/TrustAnchors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "demohost/Text.h"

namespace demohost::tls {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A CA file is a few certificates; anything far larger is not one.
constexpr size_t kLargestFile = 1024 * 1024;

// The first call only measures, the second decodes. The block must include its BEGIN and END
// lines, as CRYPT_STRING_BASE64HEADER expects them. An empty result means failure.
std::vector<BYTE> FromBase64(std::string_view block) {
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(block.size());
    if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

}  // namespace

std::shared_ptr<const TrustAnchors> TrustAnchors::FromFile(const std::wstring& path) {
    // Binary mode keeps DER bytes from being changed by line-end translation.
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the CA file " + Utf8(path));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return FromBytes(bytes.str(), path);
}

std::shared_ptr<const TrustAnchors> TrustAnchors::FromBytes(std::string_view bytes, std::wstring source) {
    // Made before source is moved into the object, since later errors still need the name.
    const std::string name = Utf8(source);
    if (bytes.size() > kLargestFile) throw std::runtime_error("the CA file " + name + " is too large");
    std::vector<std::vector<BYTE>> certificates;
    // Without a BEGIN line the whole input is taken as one DER certificate; an empty file then
    // fails when it is parsed.
    if (bytes.find(kBegin) == std::string_view::npos) {
        certificates.emplace_back(bytes.begin(), bytes.end());  // DER
    } else {
        for (size_t at = bytes.find(kBegin); at != std::string_view::npos; at = bytes.find(kBegin, at)) {
            const size_t end = bytes.find(kEnd, at);
            if (end == std::string_view::npos)
                throw std::runtime_error("the CA file " + name + " has a certificate without its END line");
            std::vector<BYTE> der = FromBase64(bytes.substr(at, end + kEnd.size() - at));
            if (der.empty()) throw std::runtime_error("the CA file " + name + " has a certificate that is not base64");
            certificates.push_back(std::move(der));
            // Continues after the END line, skipping any text between blocks: an END line found at
            // 1200 is 25 characters long, so the search resumes at 1225.
            at = end + kEnd.size();
        }
    }

    std::shared_ptr<TrustAnchors> anchors(new TrustAnchors);
    anchors->m_source = std::move(source);
    anchors->m_store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!anchors->m_store) throw std::runtime_error("cannot make a certificate store");
    for (const std::vector<BYTE>& der : certificates) {
        const CertContext certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
        if (!certificate)
            throw std::runtime_error("the CA file " + name + " holds something that is no X.509 certificate");
        // A certificate repeated in the file replaces its earlier copy instead of failing, though
        // m_count rises for both.
        if (!CertAddCertificateContextToStore(anchors->m_store.get(), certificate.get(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            throw std::runtime_error("cannot keep a certificate of the CA file " + name);
        ++anchors->m_count;
    }
    return anchors;
}

}  // namespace demohost::tls
