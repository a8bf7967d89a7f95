// The module's menu commands in one table: id, caption, menu location, item number and the rule
// of its state. The load adds the menu items from it, in its order; QueryState answers from it;
// channel/CommandDispatch.cpp keys one handler to each of its ids. The answer codes of
// "GetInfoResult" are named here too.
#pragma once

#include <windows.h>

#include <cstddef>

#include "host/ZEBCHost.h"

namespace commands {

// The command ids the module gives the host for its menu items.
inline constexpr LONG kCreateGroup = 88881;
inline constexpr LONG kDissolveGroup = 88882;
inline constexpr LONG kLeaveGroup = 88883;
inline constexpr LONG kGroupNotice = 88884;
inline constexpr LONG kGroupShare = 88885;
inline constexpr LONG kGroupInfo = 88886;
inline constexpr LONG kGroupMembers = 88887;
inline constexpr LONG kGroupListShare = 88888;  // group share, from the group list
inline constexpr LONG kInfoShare = 88889;

// The information codes of "GetInfoResult" answers (and of the "GetInfo" requests that ask for them).
inline constexpr LONG kAnswerGroupInfo = 1001;
inline constexpr LONG kAnswerMemberList = 1002;
inline constexpr LONG kAnswerShareSettings = 1003;
inline constexpr LONG kAnswerNotice = 2001;
inline constexpr LONG kAnswerShareMsg = 2003;

enum class StateRule {
    SuperUserOnly,    // applies for a superuser only
    NotForSuperUser,  // applies for everyone but a superuser
    NeedsGroupName,   // does not apply without a named group context, else left as the host passed it
    NeverApplies,
    AlwaysApplies,
};

struct Command {
    LONG id;
    const wchar_t* caption;
    LONG location;
    LONG itemNumber;
    StateRule rule;
};

// In the order the menu items are added. The location, item number and constant arguments are
// the host's; they are passed unchanged.
inline constexpr Command kCommands[] = {
    {kCreateGroup, L"创建群", zebc::kLocationMainMenu, 3, StateRule::SuperUserOnly},
    {kGroupNotice, L"群公告", zebc::kLocationGroupChat, 1, StateRule::NeedsGroupName},
    {kGroupShare, L"群共享", zebc::kLocationGroupChat, 0, StateRule::NeverApplies},
    {kInfoShare, L"信息共享", zebc::kLocationGroupChat, 2, StateRule::NeedsGroupName},
    {kGroupInfo, L"群信息", zebc::kLocationGroupList, 1, StateRule::AlwaysApplies},
    {kGroupMembers, L"群成员", zebc::kLocationGroupList, 0, StateRule::AlwaysApplies},
    {kGroupListShare, L"群共享", zebc::kLocationGroupList, 0, StateRule::NeverApplies},
    {kDissolveGroup, L"解散群", zebc::kLocationGroupList, 0, StateRule::SuperUserOnly},
    {kLeaveGroup, L"退出群", zebc::kLocationGroupList, 2, StateRule::NotForSuperUser},
};

inline constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// The table's entry for id, or null for an id that is none of the module's.
constexpr const Command* FindCommand(LONG id) {
    for (const Command& command : kCommands) {
        if (command.id == id) return &command;
    }
    return nullptr;
}

}  // namespace commands
