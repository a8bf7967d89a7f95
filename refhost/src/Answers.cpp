/*
 * Builds server answers as reference-host data objects and returns the finished ones as JSON text.
 * The text answers share one envelope of four entries and append their own after it, so the order
 * of the Put calls is the order of keys in the text. The objects serve only until ToText has run.
 */
#include "refhost/Answers.h"

#include "refhost/Data.h"

namespace refhost {
namespace {

ComPtr<IZEBCData> InfoResult(std::wstring_view code, std::wstring_view groupId) {
    const ComPtr<IZEBCData> answer = MakeData();
    Put(answer.Get(), L"Sender", L"server");
    Put(answer.Get(), L"Content", L"GetInfoResult");
    Put(answer.Get(), L"Action", code);
    Put(answer.Get(), L"GroupID", groupId);
    return answer;
}

}  // namespace

ComPtr<IZEBCData> MakeBoardRecord(const BoardMessage& message) {
    const ComPtr<IZEBCData> record = MakeData();
    Put(record.Get(), L"ID", message.id);
    Put(record.Get(), L"Msg_Title", message.title);
    Put(record.Get(), L"Msg_Content", message.content);
    Put(record.Get(), L"Msg_Memo", message.memo);
    Put(record.Get(), L"SubUser", message.account);
    Put(record.Get(), L"SubTime", message.time);
    return record;
}

std::wstring BoardRowAnswer(std::wstring_view dataId, std::wstring_view groupName, const BoardMessage& message) {
    const ComPtr<IZEBCData> answer = InfoResult(L"2003", L"0");
    Put(answer.Get(), L"DataID", dataId);
    Put(answer.Get(), L"GroupName", groupName);
    // The entry takes its own reference, so the temporary record may go at the end of this
    // statement.
    Put(answer.Get(), L"Data", MakeBoardRecord(message).Get());
    return ToText(answer.Get());
}

std::wstring MemberListAnswer(std::wstring_view groupId, const std::vector<User>& users) {
    std::vector<ComPtr<IZEBCData>> records;
    records.reserve(users.size());
    for (const User& user : users) {
        const ComPtr<IZEBCData> record = MakeData();
        Put(record.Get(), L"UserID", user.account);
        Put(record.Get(), L"UserName", user.name);
        records.push_back(record);
    }
    const ComPtr<IZEBCData> answer = InfoResult(L"1002", groupId);
    Put(answer.Get(), L"Userlist", MakeList(std::move(records)).Get());
    Put(answer.Get(), L"DataID", 1);
    // Counted from users because records was moved into the list above; three users give a
    // DataCount of 3.
    Put(answer.Get(), L"DataCount", static_cast<LONG>(users.size()));
    return ToText(answer.Get());
}

}  // namespace refhost
