/*
 * Drives Schannel's client side over plain byte strings. Start and Handshake both end in Step,
 * which calls InitializeSecurityContextW until it needs more from the server and returns the bytes
 * to send. m_input holds what was received and not yet consumed, and Decrypt goes on from it, so
 * data arriving with the last handshake message is kept. Step fills m_sizes and sets m_established
 * when the handshake completes; Encrypt depends on both. Decrypt returns to Step for messages that
 * follow the handshake, and Shutdown clears m_established.
 */
#include "demohost/tls/TlsSession.h"

#include <subauth.h>
// SCH_CREDENTIALS and TLS_PARAMETERS are declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "demohost/Text.h"

namespace demohost::tls {
namespace {

// ISC_REQ_ALLOCATE_MEMORY has Schannel allocate each output token, so Step and Shutdown pass an
// empty buffer and free the result through ContextBuffer.
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                           ISC_REQ_MANUAL_CRED_VALIDATION;
// The server's certificate is checked by the host itself against the CA file (never against the
// system's stores), and the client presents none.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kAccepted = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr DWORD kTooOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

std::wstring Code(SECURITY_STATUS status) {
    wchar_t text[16] = {};
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// The code is always in the text; two groups of failures get a likely cause added. Handshake
// passes SEC_E_ILLEGAL_MESSAGE itself to get the first wording.
std::wstring HandshakeReason(SECURITY_STATUS status) {
    std::wstring why;
    switch (status) {
        case SEC_E_ILLEGAL_MESSAGE:
        case SEC_E_INVALID_TOKEN:
            why = L"：服务器的应答不是 TLS，它可能没有启用 TLS";
            break;
        case SEC_E_ALGORITHM_MISMATCH:
        case SEC_E_UNSUPPORTED_FUNCTION:
            why = L"：与服务器没有共同的 TLS 版本或加密套件";
            break;
        default:
            break;
    }
    return L"TLS 握手失败（" + Code(status) + L"）" + why;
}

// SCH_CREDENTIALS where the system knows it (Windows 10 1809 and later, TLS 1.3), SCHANNEL_CRED
// before. Either way the agreed version is checked after the handshake: Wine 8 ignores the
// disabled versions of SCH_CREDENTIALS and would settle on TLS 1.1 with a server that offers it.
void Acquire(Credentials& credentials) {
    CredHandle handle{};
    TimeStamp expiry{};
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = kTooOld;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kCredentialFlags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                       SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                                       &handle, &expiry);
    // Any failure leads to this second attempt, and the status thrown below is then the second
    // one's.
    if (status != SEC_E_OK) {
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwFlags = kCredentialFlags;
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                           nullptr, &older, nullptr, nullptr, &handle, &expiry);
    }
    if (status != SEC_E_OK) throw TlsError(status, L"系统的 TLS（Schannel）不可用（" + Code(status) + L"）");
    // Adopted only after success, or the holder would release a handle that was never made.
    credentials.Adopt(handle);
}

// Schannel rewrites the buffer types in place, so data and leftovers are looked up by type, not by
// position.
const SecBuffer* Find(const SecBuffer* buffers, size_t count, ULONG type) {
    const SecBuffer* end = buffers + count;
    const SecBuffer* it = std::find_if(buffers, end, [type](const SecBuffer& b) { return b.BufferType == type; });
    return it == end ? nullptr : it;
}

}  // namespace

// The base class is initialised before the members, so Utf8 reads reason before it is moved from.
TlsError::TlsError(SECURITY_STATUS status, std::wstring reason)
    : std::runtime_error(Utf8(reason)), m_status(status), m_reason(std::move(reason)) {}

TlsSession::TlsSession(std::wstring serverName) : m_serverName(std::move(serverName)) { Acquire(m_credentials); }

// Can begin again on the same credentials: the old context is deleted, and bytes received for it
// are dropped.
std::string TlsSession::Start() {
    m_context.Reset();
    m_input.clear();
    m_established = false;
    m_answered = false;
    return Step(true);
}

std::string TlsSession::Handshake(std::string_view received) {
    // A server that answers in plain text (a line of JSON) is told apart at its first bytes: a
    // TLS record starts with its type (20 to 24) and the major version 3. Schannel would take the
    // line for the start of a long record and wait for the rest of it.
    m_input.append(received);
    // Runs until two bytes have passed. A line starting with '{' (123) is above 24 and fails on
    // its first byte; 22 followed by 3 passes.
    if (!m_answered && !m_input.empty()) {
        const auto type = static_cast<unsigned char>(m_input[0]);
        if (type < 20 || type > 24 || (m_input.size() > 1 && m_input[1] != 3))
            throw TlsError(SEC_E_ILLEGAL_MESSAGE, HandshakeReason(SEC_E_ILLEGAL_MESSAGE));
        // A lone plausible type byte stays in m_input, and the next call appends the version byte
        // to it.
        if (m_input.size() < 2) return {};
        m_answered = true;
    }
    return Step(false);
}

// An extra buffer counts the unconsumed bytes at the end of the input: with 100 bytes in m_input
// and 30 extra, the first 70 go. Without one, everything was consumed.
void TlsSession::KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= m_input.size()) {
        m_input.erase(0, m_input.size() - extra.cbBuffer);
    } else {
        m_input.clear();
    }
}

// Each pass makes one call, and out gathers the tokens of all passes. On the first there is no
// context and no input yet, and made receives the new context; later passes update m_context in
// place.
std::string TlsSession::Step(bool first) {
    std::string out;
    bool askedForCredentials = false;
    for (;;) {
        SecBuffer in[2] = {{static_cast<ULONG>(m_input.size()), SECBUFFER_TOKEN, m_input.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
        CtxtHandle made{};
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            m_credentials.get(), first ? nullptr : m_context.get(), m_serverName.data(), kRequest, 0, 0,
            first ? nullptr : &inDesc, 0, first ? &made : m_context.get(), &outDesc, &attributes, nullptr);
        // Owned at once, so that every return, continue and throw below frees the token.
        const ContextBuffer tokenMemory(token.pvBuffer);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) m_context.Adopt(made);
        // With ISC_REQ_EXTENDED_ERROR a failure may come with an alert for the server.
        if (token.pvBuffer && token.cbBuffer > 0) out.append(static_cast<const char*>(token.pvBuffer), token.cbBuffer);

        // m_input stays whole, since Schannel needs the complete message; the next Handshake
        // appends to it.
        if (status == SEC_E_INCOMPLETE_MESSAGE) return out;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !askedForCredentials) {
            // The server asks for a client certificate; there is none to give: go on without.
            askedForCredentials = true;
            // The same input is offered again, so m_input must not be trimmed here. A second such
            // request within this call falls through to the throw below.
            continue;
        }
        if (status == SEC_I_CONTINUE_NEEDED) {
            if (!first) KeepExtra(in[1]);
            first = false;
            // Bytes left over are a further message that came in the same read: handle it now, as
            // the server may send nothing more until it is answered.
            if (m_input.empty()) return out;
            continue;
        }
        if (status != SEC_E_OK) throw TlsError(status, HandshakeReason(status));

        // What follows the handshake's last message belongs to later records; Decrypt takes it
        // from m_input.
        KeepExtra(in[1]);
        SecPkgContext_ConnectionInfo info{};
        SECURITY_STATUS query = QueryContextAttributesW(m_context.get(), SECPKG_ATTR_CONNECTION_INFO, &info);
        if (query != SEC_E_OK) throw TlsError(query, HandshakeReason(query));
        if (!(info.dwProtocol & kAccepted))
            throw TlsError(SEC_E_UNSUPPORTED_FUNCTION, L"服务器只肯用 TLS 1.2 之前的旧版本，不安全，已拒绝");
        query = QueryContextAttributesW(m_context.get(), SECPKG_ATTR_STREAM_SIZES, &m_sizes);
        if (query != SEC_E_OK) throw TlsError(query, HandshakeReason(query));
        // Set last, so a handshake that fails the version check or a query never counts as
        // established.
        m_established = true;
        return out;
    }
}

// The query hands over a reference the caller must free, which CertContext does. An empty holder
// means no session or a failed query; CheckServerCertificate answers it with Unusable.
CertContext TlsSession::ServerCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    if (!m_established ||
        QueryContextAttributesW(m_context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK)
        return CertContext();
    return CertContext(certificate);
}

std::wstring TlsSession::Protocol() {
    SecPkgContext_ConnectionInfo info{};
    if (!m_established || QueryContextAttributesW(m_context.get(), SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return L"TLS";
    if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return L"TLS 1.3";
    if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return L"TLS 1.2";
    return L"TLS";
}

// Cuts plain into records of at most cbMaximumMessage bytes: if that is 16384, 40000 bytes become
// 16384, 16384 and 7232. Empty input gives no record.
std::string TlsSession::Encrypt(std::string_view plain) {
    std::string out;
    while (!plain.empty()) {
        const size_t n = std::min<size_t>(plain.size(), m_sizes.cbMaximumMessage);
        // Header, data and trailer lie side by side because EncryptMessage works in place. Before
        // any handshake the sizes are zero and n is 0, but the m_established test below throws, so
        // the loop cannot spin.
        std::string record(m_sizes.cbHeader + n + m_sizes.cbTrailer, '\0');
        std::memcpy(record.data() + m_sizes.cbHeader, plain.data(), n);
        SecBuffer buffers[4] = {
            {m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<ULONG>(n), SECBUFFER_DATA, record.data() + m_sizes.cbHeader},
            {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + m_sizes.cbHeader + n},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = m_established ? EncryptMessage(m_context.get(), 0, &desc, 0) : SEC_E_INVALID_HANDLE;
        if (status != SEC_E_OK) throw TlsError(status, L"无法加密发往服务器的数据（" + Code(status) + L"）");
        // The trailer may come out shorter than its room.
        out.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        plain.remove_prefix(n);
    }
    return out;
}

// Takes as many whole records as m_input holds. Until the session is established the bytes only
// collect there.
TlsSession::Received TlsSession::Decrypt(std::string_view received) {
    Received result;
    m_input.append(received);
    while (!m_input.empty() && m_established) {
        SecBuffer buffers[4] = {
            {static_cast<ULONG>(m_input.size()), SECBUFFER_DATA, m_input.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(m_context.get(), &desc, 0, nullptr);
        // The start of a record stays in m_input until a later call brings the rest.
        if (status == SEC_E_INCOMPLETE_MESSAGE) break;
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
            throw TlsError(status, L"服务器发来的数据无法解密（" + Code(status) + L"）");
        // The buffers point into m_input, decrypted in place: copy out before it changes.
        if (const SecBuffer* data = Find(buffers, 4, SECBUFFER_DATA); data && data->cbBuffer > 0)
            result.plain.append(static_cast<const char*>(data->pvBuffer), data->cbBuffer);
        const SecBuffer* extra = Find(buffers, 4, SECBUFFER_EXTRA);
        // A copy of its own, because extra points into m_input, which the next line replaces.
        std::string rest = extra ? std::string(static_cast<const char*>(extra->pvBuffer), extra->cbBuffer) : "";
        m_input = std::move(rest);
        if (status == SEC_I_CONTEXT_EXPIRED) {
            // Anything after close_notify is dropped. m_established stays set, so Shutdown can
            // still give the client's own alert.
            result.closed = true;
            m_input.clear();
            break;
        }
        // A message of the handshake's after it (TLS 1.3's session tickets and key updates):
        // Schannel takes it through the handshake call, which leaves the records after it.
        if (status == SEC_I_RENEGOTIATE) result.reply += Step(false);
    }
    return result;
}

// Clearing m_established first makes a second call return nothing and Encrypt refuse further data.
// The control token only marks the context as closing; the InitializeSecurityContextW call after
// it produces the alert.
std::string TlsSession::Shutdown() {
    if (!m_established) return {};
    m_established = false;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(m_context.get(), &controlDesc) != SEC_E_OK) return {};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    InitializeSecurityContextW(m_credentials.get(), m_context.get(), m_serverName.data(), kRequest, 0, 0, nullptr, 0,
                               m_context.get(), &outDesc, &attributes, nullptr);
    const ContextBuffer tokenMemory(token.pvBuffer);
    if (!token.pvBuffer || token.cbBuffer == 0) return {};
    return std::string(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
}

}  // namespace demohost::tls
