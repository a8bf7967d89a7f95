// The address functions of Winsock come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "demohost/tls/ServerCheck.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

namespace demohost::tls {
namespace {

// The engine's configuration as Windows 7 first knew it, with the exclusive root: later
// systems accept this size too, and Wine 8 knows no other with the exclusive root.
constexpr DWORD kEngineConfigSize =
    offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of the internet headers, for the policy's name check.
constexpr DWORD kNameCheckedAlready = 0x00001000;

// What is wrong with a chain, first the reason a person can act on.
Verdict FromChainStatus(DWORD status) {
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) return Verdict::UnknownIssuer;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return Verdict::Expired;
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return Verdict::NotForServers;
    return Verdict::Unusable;
}

Verdict FromPolicyError(DWORD error) {
    switch (error) {
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
            return Verdict::WrongName;
        case static_cast<DWORD>(CERT_E_EXPIRED):
        case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
            return Verdict::Expired;
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
        case static_cast<DWORD>(CERT_E_CHAINING):
            return Verdict::UnknownIssuer;
        case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        case static_cast<DWORD>(CERT_E_PURPOSE):
            return Verdict::NotForServers;
        default:
            return Verdict::Unusable;
    }
}

std::wstring FileName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The bytes of an IP address written as one (4 for IPv4, 16 for IPv6); nothing for a name.
std::optional<std::vector<BYTE>> AddressBytes(const std::wstring& name) {
    in_addr v4{};
    if (InetPtonW(AF_INET, name.c_str(), &v4) == 1) {
        const auto* bytes = reinterpret_cast<const BYTE*>(&v4);
        return std::vector<BYTE>(bytes, bytes + sizeof v4);
    }
    in6_addr v6{};
    if (InetPtonW(AF_INET6, name.c_str(), &v6) == 1) {
        const auto* bytes = reinterpret_cast<const BYTE*>(&v6);
        return std::vector<BYTE>(bytes, bytes + sizeof v6);
    }
    return std::nullopt;
}

// Whether the certificate's subject alternative names hold the address (an address is matched
// only there, never in the common name).
bool NamesAddress(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
    const CERT_INFO& info = *certificate->pCertInfo;
    const PCERT_EXTENSION extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (!extension) return false;
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return false;
    const LocalMemory<CERT_ALT_NAME_INFO> names(decoded);
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0)
            return true;
    }
    return false;
}

HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

ServerCheck CheckServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE presented, const TrustAnchors& anchors,
                                   const std::wstring& serverName) {
    if (!certificate) return {Verdict::Unusable, CRYPT_E_NOT_FOUND};
    // The given CA certificates are the only roots; nothing is fetched from the network.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = kEngineConfigSize;
    config.hExclusiveRoot = anchors.Store();
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    HCERTCHAINENGINE rawEngine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &rawEngine)) return {Verdict::Unusable, LastError()};
    const ChainEngine engine(rawEngine);

    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), certificate, nullptr, presented,
                                 &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &rawChain))
        return {Verdict::Unusable, LastError()};
    const ChainContext chain(rawChain);

    // The chain's own findings first: the SSL policy alone does not refuse every broken chain
    // (Wine's passes one that stops short of any root).
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status != CERT_TRUST_NO_ERROR) return {FromChainStatus(status), CERT_E_CHAINING};
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return {Verdict::UnknownIssuer, CERT_E_CHAINING};
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const PCCERT_CONTEXT top = simple.rgpElement[simple.cElement - 1]->pCertContext;
    const CertContext anchor(
        CertFindCertificateInStore(anchors.Store(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr));
    if (!anchor) return {Verdict::UnknownIssuer, CERT_E_UNTRUSTEDROOT};

    // A server reached by its address is matched here: Wine's SSL policy knows names only.
    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.pwszServerName = const_cast<wchar_t*>(serverName.c_str());
    if (const std::optional<std::vector<BYTE>> address = AddressBytes(serverName)) {
        if (!NamesAddress(certificate, *address)) return {Verdict::WrongName, CERT_E_CN_NO_MATCH};
        https.fdwChecks = kNameCheckedAlready;
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result))
        return {Verdict::Unusable, LastError()};
    if (result.dwError != 0) return {FromPolicyError(result.dwError), static_cast<HRESULT>(result.dwError)};
    return {Verdict::Trusted, S_OK};
}

std::wstring Describe(const ServerCheck& check, const TrustAnchors& anchors, const std::wstring& serverName) {
    switch (check.verdict) {
        case Verdict::Trusted:
            return L"证书已验证";
        case Verdict::UnknownIssuer:
            return L"证书不是由给定的 CA（" + FileName(anchors.Source()) + L"）签发的";
        case Verdict::Expired:
            return L"证书已过期或尚未生效";
        case Verdict::WrongName:
            return L"证书不属于服务器名称 " + serverName;
        case Verdict::NotForServers:
            return L"证书不能用于验证服务器";
        case Verdict::Unusable:
            break;
    }
    wchar_t code[16] = {};
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(check.code));
    return std::wstring(L"证书无法验证（") + code + L"）";
}

}  // namespace demohost::tls
