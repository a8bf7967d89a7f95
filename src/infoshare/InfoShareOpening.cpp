// The information sharing window's two ways in: command 88889 opens one for the group it was
// chosen on and asks the server for that group's board, and every answer with information code
// 2003 brings one row to the newest window.
#include "framework/ComError.h"
#include "framework/OpenWindow.h"
#include "hostcall/DataEntry.h"
#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

// The window is shown before the board request goes out; a set-up that fails leaves it hidden
// (it goes when the next one supersedes it) and sends nothing.
void CPlexaroModule::OpenInfoShareDlg(const VARIANT& context) {
    const std::wstring groupName = GetContextGroupName(context);
    const bool editable = IsSuperUser();
    fw::OpenWindow(m_pInfoShareDlg, [&](CInfoShareDlg& dlg) { dlg.InitBoard(m_pSite, groupName, editable); });
    SendGetInfo(L"0", std::to_wstring(commands::kAnswerShareMsg), groupName);
}

// The row goes to the newest window when it names that window's group, or no group at all (a
// server that leaves the name out loses nothing); a row for another group belongs to no open
// window. Without a window, or without a row record, the answer is dropped.
void CPlexaroModule::OnShareMsgAnswer(IZEBCData* answer, const std::wstring&) {
    ComPtr<IZEBCData> row;
    const fw::Bstr key(L"Data");
    fw::Check(fw::Require(answer, IID_IZEBCData)->GetData(key.get(), row.GetAddressOf()), IID_IZEBCData);
    const fw::Bstr dataId = hostcall::ReadString(answer, L"DataID");
    const fw::Bstr groupName = hostcall::ReadString(answer, L"GroupName");
    if (!row || !m_pInfoShareDlg) return;
    if (!groupName.view().empty() && groupName.view() != m_pInfoShareDlg->GroupName()) return;
    m_pInfoShareDlg->OnShareMsgData(dataId.str(), groupName.str(), row);
}
