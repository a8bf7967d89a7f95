// The group share window (dialog 19008): the list prepared for a group's shared files. It is a
// view only: nothing fills the list and the file buttons have no action. Command 88885 opens it.
#pragma once

#include "framework/Dialog.h"

class CGroupShareDlg : public fw::CDialog {
public:
    CGroupShareDlg();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;

private:
    fw::CListCtrl m_listFiles;
};
