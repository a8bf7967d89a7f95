// screenshots: opens every window of the module with sample data and writes one 32-bit BMP per
// window into the folder given on the command line (scripts/screenshots turns them into PNGs).
// The pictures are painted as tools/WindowPicture.h describes.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "channel/CreateGroupDlg.h"
#include "channel/GroupShareDlg.h"
#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/LiveDialogs.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "res/resource.h"
#include "WindowPicture.h"

namespace {

// ---- The windows, made and filled through their own public functions. Adding one is a row. ----

fw::CDialog* CreateGroup() {
    auto* dlg = fw::MakeDialog<CCreateGroupDlg>();
    SetDlgItemTextW(dlg->m_hWnd, IDC_CREATE_NAME, L"产品研发部");
    SetDlgItemTextW(dlg->m_hWnd, IDC_CREATE_DESCRIPTION,
                    L"产品研发部全体同事的工作群，用于日常沟通、需求评审和版本发布通知。");
    return dlg;
}

fw::CDialog* GroupShare() { return fw::MakeDialog<CGroupShareDlg>(); }

fw::CDialog* GroupInfo() {
    auto* dlg = fw::MakeDialog<CGroupInfoDlg>();
    dlg->FillInfo(nullptr, L"10086", L"市场推广组",
                  L"本周五下午三点在三楼会议室召开季度总结会，请各位准时参加。",
                  L"市场推广组日常工作交流群，发布活动方案、推广数据和客户反馈。", true);
    return dlg;
}

fw::CDialog* GroupNotice() {
    auto* dlg = fw::MakeDialog<CGroupNoticeDlg>();
    dlg->FillNotice(nullptr,
                    L"各位同事：\r\n本周六上午九点至十二点进行服务器例行维护，期间群共享暂停使用，"
                    L"请提前下载所需文件。\r\n行政部");
    return dlg;
}

fw::CDialog* ShareSettings() {
    auto* dlg = fw::MakeDialog<CShareSettingsDlg>();
    dlg->FillSettings(nullptr, L"10086", L"2048", L"512", L"1536", L"20", L"doc;xls;ppt;txt;zip");
    return dlg;
}

struct Shot {
    const wchar_t* file;  // without extension
    fw::CDialog* (*make)();
};

constexpr Shot kShots[] = {
    {L"create_group", &CreateGroup},      // 19000
    {L"group_info", &GroupInfo},          // 19003
    {L"share_settings", &ShareSettings},  // 19006
    {L"group_notice", &GroupNotice},      // 19007
    {L"group_share", &GroupShare},        // 19008
};

void PumpUntilIdle() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool TakeShot(const Shot& shot, const std::wstring& folder) {
    const HWND dialog = shot.make()->m_hWnd;
    if (!IsWindow(dialog)) {
        fwprintf(stderr, L"%ls: the dialog has no window\n", shot.file);
        return false;
    }
    ShowWindow(dialog, SW_SHOW);
    PumpUntilIdle();
    if (!picture::SaveBmp(dialog, folder + L"\\" + shot.file + L".bmp")) {
        fwprintf(stderr, L"%ls: no picture\n", shot.file);
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: screenshots <output folder>\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    int failures = 0;
    for (const Shot& shot : kShots) {
        bool ok = false;
        try {
            ok = TakeShot(shot, folder);
        } catch (const fw::ComError& e) {
            fwprintf(stderr, L"%ls: error 0x%08lX\n", shot.file, static_cast<unsigned long>(e.hr()));
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
        }
        // Whatever the shot made goes before the next one opens, a window left by a failed fill too.
        for (const HWND window : fw::LiveWindows()) DestroyWindow(window);
        PumpUntilIdle();
        fwprintf(ok ? stdout : stderr, L"%ls %ls.bmp\n", ok ? L"wrote" : L"failed:", shot.file);
        if (!ok) ++failures;
    }
    return failures ? 1 : 0;
}
