// Answers of the server application as the module reads them, built the way the group server
// sends them: for the tests, the benchmarks and the screenshot tool, which need many of them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <wrl/client.h>

#include "host/ZEBCHost.h"
#include "refhost/Organization.h"

namespace refhost {

using Microsoft::WRL::ComPtr;

// One message of a group's information board.
struct BoardMessage {
    LONG id;
    std::wstring title, content, memo, account, time;
};

// The record a board row carries under "Data": "ID" (a number), "Msg_Title", "Msg_Content",
// "Msg_Memo", "SubUser" and "SubTime".
ComPtr<IZEBCData> MakeBoardRecord(const BoardMessage& message);
// A "GetInfoResult" answer of code 2003 (group "0") carrying one board row; dataId "1" starts a
// list.
std::wstring BoardRowAnswer(std::wstring_view dataId, std::wstring_view groupName, const BoardMessage& message);
// A "GetInfoResult" answer of code 1002 for groupId: "Userlist" with each user's "UserID" and
// "UserName", "DataID" 1 and "DataCount" the number of users.
std::wstring MemberListAnswer(std::wstring_view groupId, const std::vector<User>& users);

}  // namespace refhost
