// Answers of the server as their texts arrive through the site, one of each kind that opens a
// window, for suites that need a window of that kind up. All for group 42.
#pragma once

// 1001: a group information window.
inline constexpr wchar_t kInfoAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1001\",\"GroupID\":\"42\","
    L"\"GroupName\":\"研发部\",\"GroupMsg\":\"周五下午开会\",\"GroupInfo\":\"负责客户端\"}";

// 1003: a shared-file settings window.
inline constexpr wchar_t kSettingsAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1003\",\"GroupID\":\"42\","
    L"\"ShareSize\":\"2048\",\"UsedSize\":\"512\",\"SpaceLeft\":\"1536\",\"FileSize\":\"20\","
    L"\"LimitType\":\"doc;xls\"}";

// 2001: a group notice window.
inline constexpr wchar_t kNoticeAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"2001\",\"GroupID\":\"42\","
    L"\"GroupMsg\":\"周五下午开会\"}";
