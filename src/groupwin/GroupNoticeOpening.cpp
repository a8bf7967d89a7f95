// The group notice window's way in: the answer with information code 2001 (asked for by command
// 88884) opens it. The notice is read first, then a new window opens (the older one stays open
// on its own), is filled and shown last; a failing fill leaves a hidden window that goes when the
// next one supersedes it.
#include "framework/OpenWindow.h"
#include "groupwin/GroupNoticeDlg.h"
#include "hostcall/DataEntry.h"
#include "module/PlexaroModule.h"

void CPlexaroModule::OnNoticeAnswer(IZEBCData* answer, const std::wstring&) {
    const fw::Bstr notice = hostcall::ReadString(answer, L"GroupMsg");
    fw::OpenWindow(m_pNoticeDlg, [&](CGroupNoticeDlg& dlg) { dlg.FillNotice(m_pSite, notice.str()); });
}
