// The information sharing window's two ways in: command 88889 opens one for the group it was
// chosen on and asks the server for that group's board, and every answer with information code
// 2003 brings one row to the board that asked for it.
#include "framework/AnswerTarget.h"
#include "framework/ComError.h"
#include "framework/OpenWindow.h"
#include "framework/WindowHold.h"
#include "hostcall/DataEntry.h"
#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

// A board already open for the group is brought forward and asked again, emptied for the rows to
// come, instead of opening a second one whose rows the first would never get. Otherwise a new
// board opens and is shown before the board request goes out; a set-up that fails leaves it
// hidden (it goes when the next one supersedes it) and sends nothing, and so does one that
// something closed or superseded meanwhile (its successor asks for itself).
void CPlexaroModule::OpenInfoShareDlg(const VARIANT& context) {
    const std::wstring groupName = GetContextGroupName(context);
    const std::wstring code = std::to_wstring(commands::kAnswerShareMsg);
    const bool editable = IsSuperUser();
    const bool askedAgain = fw::AskAgainIfOpen(
        m_pInfoShareDlg, [&](const CInfoShareDlg& dlg) { return dlg.GroupName() == groupName; },
        [&](CInfoShareDlg& dlg) {
            dlg.PrepareBoardRequest(editable);
            SendGetInfo(L"0", code, groupName);
        });
    if (askedAgain) return;
    if (fw::OpenWindow(m_pInfoShareDlg, [&](CInfoShareDlg& dlg) { dlg.InitBoard(m_pSite, groupName, editable); }))
        SendGetInfo(L"0", code, groupName);
}

// The row goes to the board that asked last for the group it names; a row that names no group
// (a server that leaves the name out loses nothing) to the board that asked last of all. Without
// such a board, or without a row record, the answer is dropped.
void CPlexaroModule::OnShareMsgAnswer(IZEBCData* answer, const std::wstring&) {
    ComPtr<IZEBCData> row;
    const fw::Bstr key(L"Data");
    fw::Check(fw::Require(answer, IID_IZEBCData)->GetData(key.get(), row.GetAddressOf()), IID_IZEBCData);
    const fw::Bstr dataId = hostcall::ReadString(answer, L"DataID");
    const fw::Bstr groupName = hostcall::ReadString(answer, L"GroupName");
    if (!row) return;
    CInfoShareDlg* const board = fw::AskedLast<CInfoShareDlg>([&](const CInfoShareDlg& dlg) {
        return groupName.view().empty() || groupName.view() == dlg.GroupName();
    });
    fw::EnterWindow(board, [&](CInfoShareDlg& dlg) { dlg.OnShareMsgData(dataId.str(), groupName.str(), row); });
}
