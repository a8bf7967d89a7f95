// The client end of a TLS connection through the system's own TLS (Schannel), without the
// socket: bytes from the server go in, bytes for the server come out, and the connection
// (demohost/Connection.cpp) carries them. The server's certificate is not checked here
// (Schannel is told to leave it to us, so that it never consults the system's stores): the
// caller checks it (ServerCheck.h) once the handshake is done and before anything is sent.
//
//     TlsSession session(L"groups.example.com");
//     Send(session.Start());
//     while (!session.Established()) Send(session.Handshake(Receive()));
//     // check session.ServerCertificate(), then
//     Send(session.Encrypt("…\n"));
//     TlsSession::Received in = session.Decrypt(Receive());   // in.plain, in.reply, in.closed
//
// TLS 1.2 is the oldest version it accepts: a handshake that settled on an older one fails.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "demohost/tls/Handles.h"

namespace demohost::tls {

// A handshake or record that failed; what() is for the transcript, Reason() for the window.
class TlsError : public std::runtime_error {
public:
    TlsError(SECURITY_STATUS status, std::wstring reason);
    SECURITY_STATUS Status() const { return m_status; }
    const std::wstring& Reason() const { return m_reason; }

private:
    SECURITY_STATUS m_status;
    std::wstring m_reason;
};

class TlsSession {
public:
    // serverName is the name the certificate must be issued for (and goes out as SNI).
    explicit TlsSession(std::wstring serverName);
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The first handshake message. Throws TlsError.
    std::string Start();
    // Takes bytes the server sent during the handshake; gives the bytes to send back (maybe
    // none). Throws TlsError.
    std::string Handshake(std::string_view received);
    bool Established() const { return m_established; }

    // Once established: the server's certificate, with the certificates it sent in its store.
    CertContext ServerCertificate();
    // The version agreed ("TLS 1.2").
    std::wstring Protocol();

    // Records holding plain. Throws TlsError.
    std::string Encrypt(std::string_view plain);
    struct Received {
        std::string plain;  // the data the records held
        std::string reply;  // bytes to send back (after a post-handshake message)
        bool closed = false;  // the server ended the session (close_notify)
    };
    // Takes bytes the server sent (bytes left over from the handshake are taken first: call it
    // once with nothing when the handshake is done). Throws TlsError.
    Received Decrypt(std::string_view received);
    // The close_notify alert to send before closing; empty when there is none to give.
    std::string Shutdown();

private:
    std::string Step(bool first);
    void KeepExtra(const SecBuffer& extra);

    std::wstring m_serverName;
    Credentials m_credentials;
    SecurityContext m_context;
    std::string m_input;  // received and not yet taken by Schannel
    bool m_established = false;
    bool m_answered = false;  // the server's first bytes looked like a TLS record
    SecPkgContext_StreamSizes m_sizes{};
};

}  // namespace demohost::tls
