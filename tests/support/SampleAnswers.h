// Answers of the server as their texts arrive through the site, one of each kind that opens a
// window, for suites that need a window of that kind up. All for group 42.
#pragma once

// kAnswerGroupInfo: a group information window.
inline constexpr wchar_t kInfoAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1001\",\"GroupID\":\"42\","
    L"\"GroupName\":\"研发部\",\"GroupMsg\":\"周五下午开会\",\"GroupInfo\":\"负责客户端\"}";

// kAnswerShareSettings: a shared-file settings window.
inline constexpr wchar_t kSettingsAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1003\",\"GroupID\":\"42\","
    L"\"ShareSize\":\"2048\",\"UsedSize\":\"512\",\"SpaceLeft\":\"1536\",\"FileSize\":\"20\","
    L"\"LimitType\":\"doc;xls\"}";

// kAnswerNotice: a group notice window.
inline constexpr wchar_t kNoticeAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"2001\",\"GroupID\":\"42\","
    L"\"GroupMsg\":\"周五下午开会\"}";

// kAnswerMemberList: the member list for the newest group members window.
inline constexpr wchar_t kMemberListAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1002\",\"GroupID\":\"42\","
    L"\"Userlist\":[{\"UserID\":\"zhangsan\",\"UserName\":\"张三\"},{\"UserID\":\"lisi\",\"UserName\":\"李四\"}],"
    L"\"DataID\":1,\"DataCount\":2}";

// kAnswerShareMsg: the first row of a board for the newest information sharing window.
inline constexpr wchar_t kBoardRowAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"42\","
    L"\"DataID\":\"1\",\"GroupName\":\"研发部\",\"Data\":{\"ID\":7,\"Msg_Title\":\"周报\","
    L"\"Msg_Content\":\"本周进展\",\"Msg_Memo\":\"无\",\"SubUser\":\"zhangsan\",\"SubTime\":\"2024-05-06 10:00:00\"}}";
