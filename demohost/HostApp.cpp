/*
 * Runs the sign-in as a state machine driven by the connection's events and passes frames between
 * server and module. SignIn opens the connection; its Connected event sends the login, a good
 * LoginResult asks for the organisation and the groups, and the organisation's arrival loads the
 * module. After a reconnection the same login runs again, but the loaded module is kept. Requests
 * of the host and the module both leave through Send, which notes what reply each awaits, and
 * OnFrame crosses these off in order. Changes of status, notice or groups end in Changed, which
 * calls the observer.
 */
#include "demohost/HostApp.h"

#include <algorithm>

#include "demohost/OrgLayout.h"
#include "demohost/Text.h"
#include "demohost/Transcript.h"

namespace demohost {
namespace {

// Answers to the host's own requests; every other frame goes on to the module, which reads the
// ones it knows (they are in the reference host's text form already) and ignores the rest.
bool IsHostsOwn(const std::string& content) {
    // OnFrame has already returned for LoginResult, MyGroups and Organization when it asks this,
    // so in practice the test holds back Pong and User.
    return content == "LoginResult" || content == "Pong" || content == "MyGroups" ||
           content == "Organization" || content == "User";
}

// What a refusal means, as the window says it; the server's own message for codes not listed.
std::wstring Meaning(const std::string& code, const std::wstring& message) {
    static const std::pair<const char*, const wchar_t*> kMeanings[] = {
        {"forbidden", L"没有权限"},
        {"not-found", L"找不到该群、用户或消息"},
        {"duplicate-name", L"群名称已被使用"},
        {"not-member", L"不是群成员"},
        {"owner-stays", L"群主不能退出群"},
        {"already-member", L"已是群成员"},
        {"login-failed", L"帐号或密码错误"},
        {"busy", L"服务器忙"},
        {"idle-timeout", L"连接空闲超时"},
        {"internal", L"服务器内部错误"},
    };
    for (const auto& [known, meaning] : kMeanings) {
        if (code == known) return meaning;
    }
    return message;
}

}  // namespace

// The module's request callback captures this, which stays valid because a HostApp can be neither
// copied nor moved.
HostApp::HostApp(HWND window, UINT connectionMessage, ServerAddress server)
    : m_server(std::move(server)),
      m_connection(window, connectionMessage),
      m_module(std::make_unique<ModuleHost>([this](const refhost::Request& r) { SendModuleRequest(r); })) {
    // Set directly, not through SetStatus: no observer can be registered yet.
    m_status = L"未登录";
}

HostApp::~HostApp() {
    // Unloaded here, while all members still exist: a request from the module during unloading
    // would use m_expected, which is destroyed before m_module.
    m_module->Unload();
    m_connection.Close();
}

void HostApp::SignIn(const std::wstring& account, const std::string& password) {
    // An attempt still under way or refused is ended too. This must come before the password is
    // stored, because SignOut clears it.
    if (m_state != State::SignedOut) SignOut();
    m_account = account;
    m_password = password;
    m_userName.clear();
    m_link.clear();
    // The state has to leave SignedOut before the events are handled, since OnConnectionEvents
    // skips them in that state.
    SetStatus(State::Connecting,
              L"正在连接服务器 " + m_server.Text() + (m_server.Tls() ? L"（TLS）" : L"") + L"……");
    Transcript::Detail(L"connecting to " + m_server.Text() + (m_server.Tls() ? L" with TLS" : L" in plain text") +
                       L" as " + account);
    m_connection.Open(m_server);
}

void HostApp::SignOut() {
    // The module goes first, while its requests can still find a connection.
    m_module->Unload();
    m_connection.Close();
    m_connected = false;
    m_expected.clear();
    m_groups.clear();
    m_password.clear();
    if (m_state != State::SignedOut) Transcript::Detail(L"signed out " + m_account);
    // Comes last, so that the observer already sees the empty group list. The account name and the
    // last notice stay.
    SetStatus(State::SignedOut, L"未登录");
}

void HostApp::OnConnectionEvents() {
    // Takes the whole queue at once, so a later announcement may find it empty. The state is
    // tested for each event, because a refused login in one frame makes the rest of the batch
    // void.
    for (Connection::Event& event : m_connection.Take()) {
        using Kind = Connection::Event::Kind;
        // Events of a connection given up meanwhile have nothing left to do.
        if (m_state == State::SignedOut || m_state == State::Refused) continue;
        switch (event.kind) {
            case Kind::Connected:
                // Runs after a reconnection as well, which is why the password is kept: each new
                // connection needs its own login.
                m_connected = true;
                m_link = Utf16(event.text);
                Transcript::Detail(L"connected to " + m_server.Text() +
                                   (m_link.empty() ? L" (plain text)" : L" (" + m_link + L", certificate verified)"));
                SetStatus(State::SigningIn, L"已连接 " + m_server.Text() + L"（" + LinkText() + L"），正在以 " +
                                                m_account + L" 登录……");
                Send({{"Content", "Login"}, {"Account", Utf8(m_account)}, {"Password", m_password}});
                break;
            case Kind::Unreachable:
                m_connected = false;
                Transcript::Detail(L"cannot reach " + m_server.Text() + L": " + Utf16(event.text));
                SetStatus(State::Connecting, L"无法连接服务器 " + m_server.Text() + L"（" +
                                                 Utf16(event.text) + L"），正在重试……");
                break;
            case Kind::Lost:
                m_connected = false;
                // Replies to requests on the old connection will not come. Entries left here would
                // be matched against the new connection's frames and keep KeepAlive from pinging.
                // The groups stay on show meanwhile.
                m_expected.clear();
                Transcript::Detail(L"connection to " + m_server.Text() + L" lost: " + Utf16(event.text));
                SetStatus(State::Connecting, L"与服务器 " + m_server.Text() + L" 的连接已断开（" +
                                                 Utf16(event.text) + L"），正在重新连接……");
                break;
            case Kind::Untrusted:
                // Nothing was sent to it; the link is not tried again, in plain text or at all.
                m_connected = false;
                m_expected.clear();
                m_password.clear();
                Transcript::Detail(L"no secure link to " + m_server.Text() + L": " + Utf16(event.text));
                SetStatus(State::Refused, L"无法安全连接服务器 " + m_server.Text() + L"：" + Utf16(event.text) +
                                              L"。没有登录，也不会改用明文。");
                break;
            case Kind::Frame:
                OnFrame(event.text);
                break;
        }
    }
}

void HostApp::RefreshGroups() {
    if (m_connected && m_state == State::SignedIn) Send({{"Content", "GetMyGroups"}});
}

void HostApp::KeepAlive() {
    // While a reply is awaited no ping is added.
    if (m_connected && m_expected.empty()) Send({{"Content", "Ping"}});
}

void HostApp::Send(const Json& frame) {
    const std::string line = frame.dump(-1, ' ', false, Json::error_handler_t::replace);
    Transcript::Detail(L"→ " + Describe(frame, line));
    // One entry for each request, in sending order. After a sign-in the queue holds the endings
    // for GetOrganization and then GetMyGroups; the Organization frame removes the first and
    // MyGroups the second.
    m_expected.push_back(ClosingContents(frame));
    m_connection.Send(line);
}

void HostApp::SendModuleRequest(const refhost::Request& request) {
    const std::string line = RequestFrame(request.entries);
    // Parsed back from the text, because Send needs the object to work out the closing frames, and
    // the notice needs the request's name.
    const std::optional<Json> frame = ParseFrame(line);
    const std::wstring content = frame ? Utf16(TextOf(*frame, "Content")) : L"";
    // Also true between a reconnection and its LoginResult, when the state is SigningIn: the
    // request is dropped, not kept for later.
    if (!m_connected || m_state != State::SignedIn) {
        Transcript::Detail(L"→ not sent (no signed-in connection): " + Utf16(line));
        SetNotice(L"未连接服务器：请求 " + content + L" 没有发出。");
        return;
    }
    if (frame) Send(*frame);
}

void HostApp::OnFrame(const std::string& line) {
    const std::optional<Json> frame = ParseFrame(line);
    if (!frame) {
        Transcript::Detail(L"← (not a frame) " + Utf16(line.substr(0, 200)));
        return;
    }
    Transcript::Detail(L"← " + Describe(*frame, line));
    const std::string content = TextOf(*frame, "Content");
    if (!m_expected.empty()) {
        const std::vector<std::string>& closing = m_expected.front();
        // Just the oldest request is compared, so a frame that closes a later one does not shorten
        // the queue. An Error closes whichever request is at the front.
        if (std::find(closing.begin(), closing.end(), content) != closing.end()) m_expected.pop_front();
    }
    // Kept in addition to the handling below, until TakeReplies collects them; a refused login's
    // Error is among them.
    if (content == "Done" || content == "Error") m_replies.push_back(*frame);

    if (content == "LoginResult") return OnLoginResult(*frame);
    // Returns, so the module does not see a refused login. Other errors are shown by OnError
    // further down and then delivered to the module too, as GroupsChanged is.
    if (content == "Error" && TextOf(*frame, "Request") == "Login") return OnError(*frame);
    if (content == "Organization") return OnOrganization(*frame);
    if (content == "MyGroups") return OnMyGroups(*frame);
    if (content == "GroupsChanged") OnGroupsChanged(*frame);
    if (content == "Error") OnError(*frame);
    if (!IsHostsOwn(content)) m_module->Deliver(Utf16(line));
}

void HostApp::OnLoginResult(const Json& frame) {
    if (TextOf(frame, "Result") != "OK") return OnError(frame);
    m_userName = Utf16(TextOf(frame, "UserName"));
    ++m_signIns;
    // The module is loaded once the organisation is there; after a reconnection it still is.
    Send({{"Content", "GetOrganization"}});
    Send({{"Content", "GetMyGroups"}});
    // At the first sign-in the state stays SigningIn until OnOrganization. With the module already
    // loaded, OnOrganization returns at once, so the state must be set here.
    if (m_module->Loaded()) SetStatus(State::SignedIn, SignedInText());
}

void HostApp::OnOrganization(const Json& frame) {
    if (m_module->Loaded()) return;  // the module's windows keep the tree they were given
    std::wstring how;
    Directory directory = ArrangeOrganization(frame.value("Departments", Json::array()));
    // The signed-in user is in the directory even when no department lists them.
    const bool listed = std::any_of(directory.users.begin(), directory.users.end(),
                                    [&](const refhost::User& u) { return u.account == m_account; });
    if (!listed) directory.users.push_back({m_account, m_userName});
    // SignedIn first: the module asks for its role record while it loads.
    SetStatus(State::SignedIn, SignedInText());
    const HRESULT hr = m_module->Load(m_account, std::move(directory), &how);
    if (FAILED(hr)) {
        // Room for "0x", eight hex digits and the terminator, 11 characters; an unregistered class
        // shows as 0x80040154.
        wchar_t code[16] = {};
        swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
        Transcript::Detail(std::wstring(L"cannot load the module ") + kModuleProgId + L": " + code);
        // The state remains SignedIn: the group list works without the module.
        SetNotice(std::wstring(L"无法加载群插件 ") + kModuleProgId + L"（" + code +
                  L"），请先注册 Plexaro.dll。");
        return;
    }
    Transcript::Detail(std::wstring(L"module ") + kModuleProgId + L" created through " + how +
                       L" and loaded");
}

void HostApp::OnMyGroups(const Json& frame) {
    // Cleared before the frame is examined, so an answer without a "Groups" array leaves an empty
    // list.
    m_groups.clear();
    const auto it = frame.find("Groups");
    if (it != frame.end() && it->is_array()) {
        for (const Json& group : *it) {
            if (!group.is_object()) continue;
            const std::string id = TextOf(group, "GroupID");
            // The same limits as in ReadGroupsNotice, so stol cannot fail or overflow; a group
            // with any other id is left out and the rest are kept.
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9)
                continue;
            m_groups.push_back(
                {std::stol(id), Utf16(TextOf(group, "GroupName")), Utf16(TextOf(group, "Role"))});
        }
    }
    Changed();
}

// Only what the notice says changed: a change of someone else's membership leaves this user's
// list as it is, and a new name or a dissolution is applied here without asking again.
void HostApp::OnGroupsChanged(const Json& frame) {
    const GroupsNotice notice = ReadGroupsNotice(frame, Utf8(m_account));
    const auto group = std::find_if(m_groups.begin(), m_groups.end(), [&](const Group& g) { return g.id == notice.id; });
    switch (notice.effect) {
        case GroupsNotice::Effect::Nothing:
            return;
        case GroupsNotice::Effect::Rename:
            // A new name for a group not in the list means the list is out of date, so it is
            // fetched again below.
            if (group == m_groups.end()) break;
            group->name = Utf16(notice.name);
            Changed();
            return;
        case GroupsNotice::Effect::Remove:
            if (group != m_groups.end()) m_groups.erase(group);
            Changed();
            return;
        case GroupsNotice::Effect::Refresh:
            break;
    }
    Send({{"Content", "GetMyGroups"}});
}

void HostApp::OnError(const Json& frame) {
    const std::wstring request = Utf16(TextOf(frame, "Request"));
    const std::wstring code = Utf16(TextOf(frame, "Code"));
    const std::wstring message = Meaning(TextOf(frame, "Code"), Utf16(TextOf(frame, "Message")));
    // Reached from OnLoginResult with a result other than OK, or from OnFrame with an Error naming
    // Login. Both end the connection; an error for any other request just sets the notice.
    if (request == L"Login" || TextOf(frame, "Content") == "LoginResult") {
        // A wrong password does not get better by itself: no second try.
        m_connection.Close();
        m_connected = false;
        m_expected.clear();
        m_password.clear();
        Transcript::Detail(L"sign-in refused: " + message + L" (" + code + L")");
        // Refused makes OnConnectionEvents skip what is still queued. The module is not unloaded
        // here; the next SignIn does that through SignOut.
        SetStatus(State::Refused, L"登录被拒绝：" + message + L"（" + code + L"）");
        return;
    }
    SetNotice(L"服务器拒绝了请求 " + request + L"：" + message + L"（" + code + L"）");
}

std::wstring HostApp::LinkText() const { return m_link.empty() ? L"未加密" : m_link + L"，证书已验证"; }

std::wstring HostApp::SignedInText() const {
    return L"已登录：" + m_userName + L"（" + m_account + L"）@ " + m_server.Text() + L"，" + LinkText();
}

void HostApp::SetStatus(State state, std::wstring status) {
    // State and text are both set before the observer runs, so it never sees one without the
    // other.
    m_state = state;
    m_status = std::move(status);
    Changed();
}

void HostApp::SetNotice(std::wstring notice) {
    // A notice stays until the next one replaces it; signing out does not clear it.
    m_notice = std::move(notice);
    Changed();
}

void HostApp::Changed() {
    if (m_changed) m_changed();
}

}  // namespace demohost
