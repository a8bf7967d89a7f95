// The board's list fill: every row of a board arrives in an answer of its own (kAnswerShareMsg), and
// each row's publisher is looked up in the host's user directory. The module's time runs from the
// first answer event to the list repainted once the answers stop; the limit is the bare list
// inserting the same rows of seven cells with redraw off (and its one repaint) plus a bare loop
// making the same host calls, in the same process.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "framework/ActivationContext.h"
#include "framework/Bstr.h"
#include "framework/CommonControls.h"
#include "framework/LiveDialogs.h"
#include "module/CommandTable.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "refhost/Host.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "infoshare/InfoShareDlg.h"
#include "support/BenchTable.h"
#include "support/PlexaroModuleTestAccess.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kDirectoryUsers = 50000;
constexpr wchar_t kGroup[] = L"研发中心技术交流群";

using Message = refhost::BoardMessage;

Message MessageNo(int n) {
    wchar_t time[32];
    swprintf(time, 32, L"2026-%02d-%02d %02d:%02d:00", 1 + n % 12, 1 + n % 28, n % 24, n % 60);
    return {1000000 + n, L"第" + std::to_wstring(n) + L"条共享信息：季度工作安排", L"请各位同事按时完成本季度的工作计划并提交总结。",
            n % 3 ? L"" : L"行政部", L"u" + std::to_wstring((n * 7919) % kDirectoryUsers), time};
}

std::wstring AnswerText(int n, const Message& m) {
    return refhost::BoardRowAnswer(n == 0 ? L"1" : L"2", kGroup, m);
}

void PumpUntilIdle() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A visible list view like the board's (same size, styles and columns), alone in a window.
class BareList {
public:
    explicit BareList(HWND like) {
        RECT r{};
        GetWindowRect(like, &r);
        const fw::ActivationScope comctl6;
        fw::RegisterCommonControls();
        m_frame = CreateWindowExW(0, L"STATIC", L"bare", WS_POPUP | WS_VISIBLE, 0, 0, r.right - r.left + 20,
                                  r.bottom - r.top + 20, nullptr, nullptr, nullptr, nullptr);
        m_list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                 WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 10, 10, r.right - r.left,
                                 r.bottom - r.top, m_frame, nullptr, nullptr, nullptr);
        SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
        const int widths[] = {202, 80, 50, 0, 0, 0, 0};
        for (int i = 0; i < 7; ++i) {
            wchar_t header[] = L"列";
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = header;
            column.cx = widths[i];
            column.iSubItem = i;
            SendMessageW(m_list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        }
    }
    ~BareList() { DestroyWindow(m_frame); }
    HWND list() const { return m_list; }

    // The rows, seven cells each, with redraw off, then one repaint.
    void Fill(const std::vector<std::vector<std::wstring>>& rows) {
        SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
        int index = 0;
        for (const auto& cells : rows) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = index;
            item.pszText = const_cast<wchar_t*>(cells[0].c_str());
            const int at = static_cast<int>(SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
            for (int c = 1; c < 7; ++c) {
                LVITEMW cell{};
                cell.iSubItem = c;
                cell.pszText = const_cast<wchar_t*>(cells[c].c_str());
                SendMessageW(m_list, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&cell));
            }
            ++index;
        }
        SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(m_list, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
        PumpUntilIdle();
    }

private:
    HWND m_frame = nullptr;
    HWND m_list = nullptr;
};

// The host calls of one answer as the module makes them, with nothing else.
void BareHostCalls(IZEBCModuleSite* site, IZEBCRoot* root, const std::vector<fw::Bstr>& texts) {
    auto text = [](IZEBCData* data, const wchar_t* key) {
        const fw::Bstr k(key);
        fw::Bstr value;
        data->GetString(k.get(), value.Out());
        return value;
    };
    for (const fw::Bstr& t : texts) {
        ComPtr<IZEBCData> answer;
        site->ParseData(t.get(), -1, answer.GetAddressOf());
        for (const wchar_t* key : {L"Sender", L"Content", L"Action", L"GroupID"}) text(answer.Get(), key);
        ComPtr<IZEBCData> row;
        const fw::Bstr dataKey(L"Data");
        answer->GetData(dataKey.get(), row.GetAddressOf());
        text(answer.Get(), L"DataID");
        text(answer.Get(), L"GroupName");
        LONG id = 0;
        const fw::Bstr idKey(L"ID");
        row->GetLong(idKey.get(), &id);
        fw::Bstr account;
        for (const wchar_t* key : {L"Msg_Title", L"Msg_Content", L"Msg_Memo", L"SubUser", L"SubTime"}) {
            fw::Bstr value = text(row.Get(), key);
            if (std::wstring_view(key) == L"SubUser") account = std::move(value);
        }
        ComPtr<IZEBCUserDirectory> directory;
        root->GetUserDirectory(directory.GetAddressOf());
        ComPtr<IZEBCUser> user;
        directory->FindUser(account.get(), user.GetAddressOf());
        fw::Bstr name;
        if (user) user->GetName(name.Out());
    }
}

struct Figures {
    double module;
    double list;
    double calls;
};

Figures Measure(refhost::Host& host, const PlexaroModuleTestAccess& module, int rows) {
    std::vector<std::wstring> answers;
    std::vector<fw::Bstr> texts;
    std::vector<std::vector<std::wstring>> cells;
    for (int n = 0; n < rows; ++n) {
        const Message m = MessageNo(n);
        answers.push_back(AnswerText(n, m));
        texts.emplace_back(answers.back());
        cells.push_back({m.title, L"员工", m.time.substr(5, 5), std::to_wstring(m.id), m.content, m.memo, m.time});
    }
    CInfoShareDlg& board = *module.InfoShareDlg().get();
    const HWND list = board.GetDlgItem(IDC_INFOSHARE_LIST);
    Figures f{};
    f.module = bench::Best(
        3,
        [&] {
            for (const std::wstring& text : answers) host.Site().FireDataReceived(text);
            PumpUntilIdle();  // the check that turns redraw back on, and the one repaint
        },
        [&] {  // a query empties the list (its request only counted)
            SendMessageW(board.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_INFOSHARE_QUERY, BN_CLICKED), 0);
            PumpUntilIdle();
        });
    if (winread::RowCount(list) != rows || board.IsHoldingRedraw())
        std::fprintf(stderr, "board: %d rows of %d, redraw %s\n", winread::RowCount(list), rows,
                     board.IsHoldingRedraw() ? "held" : "on");

    BareList bare(list);
    f.list = bench::Best(3, [&] { bare.Fill(cells); },
                         [&] { SendMessageW(bare.list(), LVM_DELETEALLITEMS, 0, 0); });
    ComPtr<IZEBCRoot> root;
    host.Site().GetRoot(root.GetAddressOf());
    f.calls = bench::Best(3, [&] { BareHostCalls(&host.Site(), root.Get(), texts); });
    return f;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // The host does only what a host must: no call log, requests counted and not kept.
        refhost::Faults().SetCallLog(false);
        refhost::Host host;
        host.Site().SetRecording(false);
        std::vector<refhost::User> users;
        for (int i = 0; i < kDirectoryUsers; ++i) users.push_back({L"u" + std::to_wstring(i), L"员工" + std::to_wstring(i)});
        host.Root().SetUserDirectory(refhost::MakeUserDirectory(std::move(users)));
        host.Root().SetAccount(L"u1");

        // The module as the host has it: loaded on the site, the board opened by command kInfoShare.
        const PlexaroModuleTestAccess module(*new CPlexaroModule);  // starts with its creator's reference
        ComPtr<IZEBCModule> face;
        *face.GetAddressOf() = module.ModulePart();
        face->OnLoad(static_cast<IZEBCModuleSite*>(&host.Site()));
        const ComPtr<IZEBCGroupContext> group = refhost::MakeGroupContext(kGroup);
        host.Menu().Command(commands::kInfoShare, group.Get());
        PumpUntilIdle();
        if (!module.InfoShareDlg()) {
            std::fprintf(stderr, "board: no window\n");
            return 1;
        }

        const Figures ten = Measure(host, module, 10000);
        bench::Print({"board rows, one answer each", "10,000 rows, 50,000 users", 1.15, ten.module,
                      ten.list + ten.calls});
        const Figures twenty = Measure(host, module, 20000);
        bench::Print({"board rows, one answer each", "20,000 rows, 50,000 users", 1.15, twenty.module,
                      twenty.list + twenty.calls});
        bench::Print({"board rows, doubled (20,000 vs 10,000)", "module / module", 2.0, twenty.module, ten.module});
        char note[256];
        std::snprintf(note, sizeof note,
                      "board: bare = list %.1f + host calls %.1f ms (10,000); %.1f + %.1f ms (20,000)", ten.list,
                      ten.calls, twenty.list, twenty.calls);
        bench::Note(note);

        face->OnUnload(0);
        host.Menu().ClearHandlers();
        for (const HWND window : fw::LiveWindows()) DestroyWindow(window);
        face.Reset();
    }
    CoUninitialize();
    return 0;
}
