// Owners of the security handles the TLS link holds: Schannel's credentials and contexts,
// buffers Schannel allocates, and CryptoAPI's certificates, stores, chains and chain engines.
// Each frees its handle once, in its destructor, with the function its kind needs:
//
//     tls::CertContext cert(CertCreateCertificateContext(...));
//     if (!cert) throw ...;          // the holder tells whether it holds anything
//     Use(cert.get());
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <memory>

namespace demohost::tls {

namespace detail {
struct FreeCert {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
struct FreeChain {
    void operator()(PCCERT_CHAIN_CONTEXT p) const { CertFreeCertificateChain(p); }
};
struct CloseStore {
    void operator()(void* p) const { CertCloseStore(static_cast<HCERTSTORE>(p), 0); }
};
struct FreeEngine {
    void operator()(void* p) const { CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(p)); }
};
struct FreeBuffer {
    void operator()(void* p) const { FreeContextBuffer(p); }
};
struct FreeLocal {
    void operator()(void* p) const { LocalFree(p); }
};
}  // namespace detail

using CertContext = std::unique_ptr<const CERT_CONTEXT, detail::FreeCert>;
using ChainContext = std::unique_ptr<const CERT_CHAIN_CONTEXT, detail::FreeChain>;
using CertStore = std::unique_ptr<void, detail::CloseStore>;
using ChainEngine = std::unique_ptr<void, detail::FreeEngine>;
// A buffer Schannel allocated for an output token (ISC_REQ_ALLOCATE_MEMORY).
using ContextBuffer = std::unique_ptr<void, detail::FreeBuffer>;
// What CryptoAPI decoded with CRYPT_DECODE_ALLOC_FLAG.
template <class T>
using LocalMemory = std::unique_ptr<T, detail::FreeLocal>;

// An SSPI handle pair (CredHandle or CtxtHandle) and the call that releases it. Empty until the
// handle a successful call made is adopted.
template <class Handle, SECURITY_STATUS(SEC_ENTRY* Release)(Handle*)>
class SspiHandle {
public:
    SspiHandle() = default;
    ~SspiHandle() { Reset(); }
    SspiHandle(const SspiHandle&) = delete;
    SspiHandle& operator=(const SspiHandle&) = delete;

    explicit operator bool() const { return m_valid; }
    Handle* get() { return m_valid ? &m_handle : nullptr; }
    void Adopt(const Handle& handle) {
        Reset();
        m_handle = handle;
        m_valid = true;
    }
    void Reset() {
        if (m_valid) Release(&m_handle);
        m_valid = false;
    }

private:
    Handle m_handle{};
    bool m_valid = false;
};

using Credentials = SspiHandle<CredHandle, FreeCredentialsHandle>;
using SecurityContext = SspiHandle<CtxtHandle, DeleteSecurityContext>;

}  // namespace demohost::tls
