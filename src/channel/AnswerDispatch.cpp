// Answers of the server application: each arrives as text through the site's OnDataReceived,
// is parsed back into a data object by the site, and goes by its "Content" and, for
// "GetInfoResult", by the information code in its "Action" to the handler of the window it
// serves.
#include <optional>
#include <string_view>

#include "framework/ComError.h"
#include "hostcall/DataEntry.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The leading decimal number of text, read the way the runtime's integer parse reads it: white
// space skipped, an optional sign, digits up to the first other character; no digits gives 0.
// A number that does not fit in 32 bits is no code at all (rather than wrapping onto one).
std::optional<LONG> LeadingNumber(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - L'0');
        if (magnitude > 2147483648LL) return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<LONG>(value);
}

struct AnswerRoute {
    LONG code;
    void (CPlexaroModule::*handler)(IZEBCData* answer, const std::wstring& groupId);
};

}  // namespace

// Failures end the handling of this answer; the site sink's event dispatch catches them.
void CPlexaroModule::HandleServerData(BSTR text) {
    fw::Require(m_pSite, IID_IZEBCModuleSite);
    ComPtr<IZEBCData> data;
    fw::Check(m_pSite->ParseData(text, -1, data.GetAddressOf()), IID_IZEBCModuleSite);
    fw::Require(data, IID_IZEBCModuleSite);

    hostcall::ReadString(data.Get(), L"Sender");  // every answer has one; nothing here needs it
    const fw::Bstr content = hostcall::ReadString(data.Get(), L"Content");
    if (content.view() == L"GetUserRole") {
        m_pRoleData = data;
        return;
    }
    if (content.view() != L"GetInfoResult") return;

    // Only a "GetInfoResult" carries "Action" and "GroupID"; reading them from a role answer
    // would fail on the missing keys and lose the role record.
    const fw::Bstr action = hostcall::ReadString(data.Get(), L"Action");
    const fw::Bstr groupId = hostcall::ReadString(data.Get(), L"GroupID");
    const std::optional<LONG> code = LeadingNumber(action.view());
    if (groupId.view().empty() || !code) return;
    // The routing of "GetInfoResult" answers by information code: a group information window
    // opens, the members window that asked for the group's list is filled, a shared-file settings
    // window opens, a group notice window opens, a row is added to the board that asked for it.
    static constexpr AnswerRoute kAnswerRoutes[] = {
        {commands::kAnswerGroupInfo, &CPlexaroModule::OnGroupInfoAnswer},
        {commands::kAnswerMemberList, &CPlexaroModule::OnMemberListAnswer},
        {commands::kAnswerShareSettings, &CPlexaroModule::OnShareSettingsAnswer},
        {commands::kAnswerNotice, &CPlexaroModule::OnNoticeAnswer},
        {commands::kAnswerShareMsg, &CPlexaroModule::OnShareMsgAnswer},
    };
    for (const AnswerRoute& route : kAnswerRoutes) {
        if (route.code == *code) {
            if (m_answerTap) {
                m_answerTap(route.code, data.Get(), groupId.str());
            } else {
                (this->*route.handler)(data.Get(), groupId.str());
            }
            return;
        }
    }
}

// The handlers of "GetInfoResult" answers live with the windows they open or fill, each in the
// window's opener file: groupwin/GroupInfoOpening.cpp (1001), groupwin/GroupMembersOpening.cpp
// (1002), groupwin/ShareSettingsOpening.cpp (1003), groupwin/GroupNoticeOpening.cpp (2001) and
// infoshare/InfoShareOpening.cpp (2003).
