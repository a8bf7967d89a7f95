#include "demohost/tls/ServerCheck.h"

#include <cstddef>
#include <cwchar>

namespace demohost::tls {
namespace {

// The engine's configuration as Windows 7 first knew it, with the exclusive root: later
// systems accept this size too, and Wine 8 knows no other with the exclusive root.
constexpr DWORD kEngineConfigSize =
    offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);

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

    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.pwszServerName = const_cast<wchar_t*>(serverName.c_str());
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
