// The host client's own work: signing in to the server, keeping the signed-in user's groups and
// the organisation, loading the module once signed in, and carrying the module's requests to
// the server and the server's frames back (all on the user-interface thread; the socket work is
// the Connection's). It says plainly what happens: a status for the window and the transcript.
//
// A server that cannot be reached or goes away is tried again until it answers (one whose
// certificate does not pass is not: see Connection.h); the host then signs in again with the
// same account, and the module stays loaded meanwhile. While there is no signed-in connection a
// module request is not sent (and so never answered).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demohost/Connection.h"
#include "demohost/Frames.h"
#include "demohost/ModuleHost.h"
#include "demohost/ServerAddress.h"

namespace demohost {

struct Group {
    LONG id;
    std::wstring name;
    std::wstring role;  // "owner", "admin" or "member"
};

class HostApp {
public:
    // Refused: the sign-in was refused, or the server could not be trusted (its certificate or
    // its TLS); nothing is tried again until the next SignIn.
    enum class State { SignedOut, Connecting, SigningIn, SignedIn, Refused };

    // Connection events are announced to window with message.
    HostApp(HWND window, UINT connectionMessage, ServerAddress server);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // Signs out first when signed in; then connects and signs in as account.
    void SignIn(const std::wstring& account, const std::string& password);
    // Unloads the module and closes the connection.
    void SignOut();
    // The connection's events (the window calls it on connectionMessage).
    void OnConnectionEvents();
    // Asks the server for the signed-in user's groups again.
    void RefreshGroups();
    // Keeps an idle connection open (the server closes silent ones); the window's timer calls it.
    void KeepAlive();

    State GetState() const { return m_state; }
    // The connection and sign-in state as one sentence, and the latest thing worth saying (a
    // refused request, a request that could not be sent).
    const std::wstring& Status() const { return m_status; }
    const std::wstring& Notice() const { return m_notice; }
    const ServerAddress& Server() const { return m_server; }
    const std::wstring& Account() const { return m_account; }
    const std::wstring& UserName() const { return m_userName; }
    const std::vector<Group>& Groups() const { return m_groups; }
    // Successful sign-ins since the start (a sign-in after the connection came back counts).
    int SignIns() const { return m_signIns; }
    // Requests whose reply has not yet been closed (see ClosingContents).
    size_t Outstanding() const { return m_expected.size(); }
    ModuleHost& Module() { return *m_module; }

    // The "Done" and "Error" frames received since the last call, oldest first.
    std::vector<Json> TakeReplies() { return std::exchange(m_replies, {}); }
    // Called whenever the state, the status, the notice or the groups changed.
    void SetObserver(std::function<void()> changed) { m_changed = std::move(changed); }

private:
    void Send(const Json& frame);
    void SendModuleRequest(const refhost::Request& request);
    void OnFrame(const std::string& line);
    void OnLoginResult(const Json& frame);
    void OnOrganization(const Json& frame);
    void OnMyGroups(const Json& frame);
    void OnGroupsChanged(const Json& frame);
    void OnError(const Json& frame);
    // How the link goes ("TLS 1.2，证书已验证" or "未加密"), and the status once signed in.
    std::wstring LinkText() const;
    std::wstring SignedInText() const;
    void SetStatus(State state, std::wstring status);
    void SetNotice(std::wstring notice);
    void Changed();

    ServerAddress m_server;
    Connection m_connection;
    std::unique_ptr<ModuleHost> m_module;
    State m_state = State::SignedOut;
    bool m_connected = false;
    std::wstring m_link;  // the TLS version of the connection; empty for plain text
    std::wstring m_account;
    std::string m_password;  // kept only to sign in again after the connection came back
    std::wstring m_userName;
    std::wstring m_status;
    std::wstring m_notice;
    std::vector<Group> m_groups;
    std::deque<std::vector<std::string>> m_expected;
    std::vector<Json> m_replies;
    int m_signIns = 0;
    std::function<void()> m_changed;
};

}  // namespace demohost
