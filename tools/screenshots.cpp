// screenshots: opens every window of the module with sample data and writes one 32-bit BMP per
// window into the folder given on the command line (scripts/screenshots turns them into PNGs).
// The pictures are painted as tools/WindowPicture.h describes.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "groupwin/CreateGroupDlg.h"
#include "groupwin/GroupShareDlg.h"
#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/LiveDialogs.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupMembersDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "refhost/Host.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "infoshare/InfoShareDlg.h"
#include "WindowPicture.h"
#include "winread/WinRead.h"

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

// The members window reads its organisation from a host: the reference host stands in, with a
// small company whose fourth top-level entry it is.
fw::CDialog* GroupMembers() {
    using refhost::Department;
    static refhost::Host host;
    host.Root().SetOrganization(refhost::MakeOrganization(std::vector<Department>{
        {L"外部联系人"},
        {L"合作单位"},
        {L"临时人员"},
        {L"星河科技集团",
         std::vector<Department>{
             {L"研发中心",
              std::vector<Department>{
                  {L"客户端组", std::vector<Department>{}, std::vector<refhost::User>{{L"zhangsan", L"张三"}, {L"lisi", L"李四"}}},
                  {L"服务端组", std::vector<Department>{}, std::vector<refhost::User>{{L"wangwu", L"王五"}, {L"zhaoliu", L"赵六"}}}},
              std::vector<refhost::User>{{L"chenqi", L"陈七"}}},
             {L"市场部", std::vector<Department>{}, std::vector<refhost::User>{{L"sunba", L"孙八"}, {L"zhoujiu", L"周九"}}},
             {L"财务部", std::vector<Department>{}, std::vector<refhost::User>{{L"wushi", L"吴十"}}}},
         std::vector<refhost::User>{{L"admin", L"管理员"}}}}));
    auto* dlg = fw::MakeDialog<CGroupMembersDlg>();
    Microsoft::WRL::ComPtr<IZEBCModuleSite> site(&host.Site());
    dlg->InitMembers(site, L"10086", nullptr, true);
    for (const auto& [account, name] : {std::pair{L"zhangsan", L"张三"}, std::pair{L"wangwu", L"王五"},
                                        std::pair{L"sunba", L"孙八"}, std::pair{L"admin", L"管理员"}})
        dlg->AddMemberRow(account, name);
    // Open the research centre and its client team, and pick a user there.
    const HWND tree = GetDlgItem(dlg->m_hWnd, IDC_MEMBERS_TREE);
    const HTREEITEM centre = winread::Child(tree, winread::Root(tree));
    const HTREEITEM team = winread::Child(tree, centre);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(centre));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(team));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(winread::Child(tree, team)));
    return dlg;
}

// The board fills its rows from the server's answers and looks the publishers up in the host's
// directory: a reference host stands in for both, for as long as the program runs.
fw::CDialog* InfoShare() {
    static refhost::Host host;
    host.Root().SetAccount(L"zhangsan");
    host.Root().SetUserDirectory(refhost::MakeUserDirectory(
        {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}, {L"wangwu", L"王五"}, {L"zhaoliu", L"赵六"}}));
    const refhost::BoardMessage rows[] = {
        {1024, L"年终总结会议通知", L"12月30日下午两点在三楼大会议室召开年终总结会，请各组准备十分钟的汇报。",
         L"请提前十分钟入场", L"zhangsan", L"2026-12-24 09:30:00"},
        {1023, L"元旦放假安排", L"1月1日至1月3日放假，共三天；1月4日（周日）正常上班。", L"", L"lisi",
         L"2026-12-22 17:05:12"},
        {1019, L"服务器例行维护", L"本周六上午九点至十二点进行例行维护，期间群共享暂停使用。", L"运维组",
         L"wangwu", L"2026-12-18 14:00:00"},
        {1012, L"新员工入职培训", L"下周一上午在二楼培训室进行新员工入职培训。", L"人事部", L"zhaoliu",
         L"2026-12-15 10:00:00"},
    };
    auto* dlg = fw::MakeDialog<CInfoShareDlg>();
    dlg->InitBoard(static_cast<IZEBCModuleSite*>(&host.Site()), L"研发中心技术交流群", true);
    bool first = true;
    for (const refhost::BoardMessage& r : rows) {
        const auto data = refhost::MakeBoardRecord(r);
        dlg->OnShareMsgData(first ? L"1" : L"2", L"研发中心技术交流群", data);
        first = false;
    }
    // The first message selected, as a click leaves it: the pane shows it.
    const HWND list = dlg->GetDlgItem(IDC_INFOSHARE_LIST);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    dlg->GotoDlgCtrl(list);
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
    {L"group_members", &GroupMembers},    // 19005
    {L"info_share", &InfoShare},          // 19014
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
