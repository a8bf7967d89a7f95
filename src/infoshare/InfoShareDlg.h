// The information sharing window (dialog 19014): the board of one group. Its list shows the
// messages the server sends, one answer per row; the details pane shows the selected one. Every
// user searches the board; a user who may edit it adds, changes and deletes messages through the
// list's pop-up menu and "保 存". The window keeps no messages of its own: each request empties
// the list, and the server's rows fill it again. Command 88889 opens it.
#pragma once

#include <optional>
#include <string>

#include <wrl/client.h>

#include "framework/Bstr.h"
#include "framework/Dialog.h"
#include "framework/LocaleDates.h"
#include "framework/RedrawGuard.h"
#include "host/ZEBCHost.h"

class CInfoShareDlg : public fw::CDialog {
public:
    CInfoShareDlg();

    // Once, after creation and before showing. site: the caller's counted reference, released
    // when the call ends; a null site keeps the one stored before (none: the window then opens but
    // sends nothing and shows no rows). editable enables "新 增" and the list's pop-up menu. A
    // failing host call throws fw::ComError and leaves the remaining steps undone.
    void InitBoard(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& groupName, bool editable);

    // Before the module asks the server again for the board of this window (the command chosen
    // again for its group): the list is emptied for the rows to come, and the window is the board
    // of its group that asked last (framework/AnswerTarget.h), the one those rows fill. editable
    // is the right as of this command, as a new window would have it: "新 增" and the pop-up menu
    // follow it, and a pane being written without it goes back to Viewing.
    void PrepareBoardRequest(bool editable);

    // One row of an answer: dataId "1" starts a new list. groupName is not used here (the module
    // gives a window only the rows of its own group). A failing host call throws and the row is
    // not added.
    void OnShareMsgData(const std::wstring& dataId, const std::wstring& groupName,
                        Microsoft::WRL::ComPtr<IZEBCData> row);

    // The group the board shows, as its requests name it.
    const std::wstring& GroupName() const noexcept { return m_strGroupName; }
    // The ID of the message the pane shows, the one a save sends; empty while a new one is written.
    const std::wstring& MsgID() const noexcept { return m_strMsgID; }
    // True while the list's repainting is held off for rows still arriving.
    bool IsHoldingRedraw() const noexcept { return m_rowsQuiet.has_value(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    const fw::MessageMap* GetMessageMap() const override;
    void OnOK() override;  // "新 增", and Enter while the pane is not being written
    void OnSettingChange() override;
    bool OnContextMenu(HWND window, POINT at) override;

private:
    enum class Mode { Viewing, Editing };

    void OnRclickMsgList(NMHDR* header, LRESULT* result);
    // The list's pop-up menu for a user who may edit, at the cursor or at a point of the screen;
    // the pane goes to Viewing first, for everyone.
    void ShowMsgMenu(const POINT* at);
    void ShowMsgMenuAtSelectedRow();
    void OnKeydownMsgList(NMLVKEYDOWN* key, LRESULT* result);
    void OnClickMsgList(NMHDR* header, LRESULT* result);
    void OnItemchangingMsgList(NMHDR* header, LRESULT* result);
    void OnMenuNew();
    void OnMenuModify();
    void OnMenuDelete();
    void OnSave();
    void OnQuery();
    void OnRowsSettled();

    void ShowSelectedMsg();
    void InsertShareMsgRow(LONG id, const fw::Bstr& title, const fw::Bstr& content, const fw::Bstr& memo,
                           const fw::Bstr& account, const fw::Bstr& time);
    // The first selected row, -1 when there is none (or no rows at all).
    int FindSelectedRow() const;
    void SetMode(Mode mode);
    // Empties the list; the counter goes to 0 with it.
    void ClearList();
    // Title, content, memo and time empty, the publisher the current user.
    void ResetPane();
    std::wstring MyLabel() const;
    void HoldRedrawWhileRowsArrive();

    fw::CButton m_btnNew;
    fw::CDateTimeCtrl m_dateTo;
    fw::CEdit m_editFindPublisher;
    fw::CDateTimeCtrl m_dateFrom;
    fw::CStatic m_staticTime;
    fw::CStatic m_staticPublisher;
    fw::CButton m_btnSave;
    fw::CEdit m_editFindContent;
    fw::CListCtrl m_listMsg;
    fw::CEdit m_editFindTitle;
    fw::CEdit m_editMemo;
    fw::CEdit m_editContent;
    fw::CEdit m_editTitle;

    int m_nRowCount = 0;
    fw::MonthDayFormat m_monthDay;  // the "时 间" column's picture, read once per window
    std::wstring m_strGroupName;
    std::wstring m_strMsgID;
    std::wstring m_strMyAccount;
    std::wstring m_strMyName;
    bool m_bCanEdit = false;
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;
    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;
    Microsoft::WRL::ComPtr<IZEBCUserDirectory> m_pUserDir;

    // A list view repaints and rescrolls after every row inserted with redraw on (milliseconds a
    // row): while rows keep arriving its redraw stays off, and comes back with one repaint once
    // the window's queue holds nothing more (IDC_INFOSHARE_ROWS_SETTLED, posted to itself).
    std::optional<fw::RedrawGuard> m_rowsQuiet;
    bool m_bRowsSinceCheck = false;
};
