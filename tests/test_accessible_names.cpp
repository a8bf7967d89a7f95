// What a screen reader announces for each input of every window, read from outside through
// Active Accessibility (AccessibleObjectFromWindow, IAccessible::get_accName) on the windows of
// Plexaro.dll as the host opens them: an edit is named by the label right before it, and the
// controls no label names carry a name of their own.
#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/DllModuleFixture.h"
#include "support/PlexaroDll.h"
#include "support/SampleAnswers.h"
#include "support/WindowFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// mingw's static import library gives IID_IAccessible as an import thunk, not the GUID.
constexpr IID kIID_IAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct Named {
    const wchar_t* window;  // caption
    int control;
    const wchar_t* name;
};

const Named kNames[] = {
    {L"创建群", IDC_CREATE_NAME, L"群名称："},
    {L"创建群", IDC_CREATE_DESCRIPTION, L"群描述："},
    {L"群信息设置", IDC_INFO_ID, L"群ID："},
    {L"群信息设置", IDC_INFO_NAME, L"群名称："},
    {L"群信息设置", IDC_INFO_NOTICE, L"群公告："},
    {L"群信息设置", IDC_INFO_DESCRIPTION, L"群描述："},
    {L"共享文件设置", IDC_SHARE_SPACE_LIMIT, L"空间大小限制："},
    {L"共享文件设置", IDC_SHARE_SPACE_USED, L"已用空间："},
    {L"共享文件设置", IDC_SHARE_SPACE_FREE, L"剩余空间："},
    {L"共享文件设置", IDC_SHARE_FILE_SIZE_LIMIT, L"大小限制："},
    {L"共享文件设置", IDC_SHARE_FILE_TYPES, L"类型限制："},
    {L"群公告", IDC_NOTICE_TEXT, L"群公告"},
    {L"群共享", IDC_FILES_LIST, L"共享文件列表"},
    {L"群成员设置", IDC_MEMBERS_TREE_SEARCH, L"全部用户："},
    {L"群成员设置", IDC_MEMBERS_LIST_SEARCH, L"群用户："},
    {L"群成员设置", IDC_MEMBERS_TREE, L"全部用户："},
    {L"群成员设置", IDC_MEMBERS_LIST, L"群用户："},
    {L"信息共享", IDC_INFOSHARE_TITLE, L"标 题："},
    {L"信息共享", IDC_INFOSHARE_CONTENT, L"内 容："},
    {L"信息共享", IDC_INFOSHARE_MEMO, L"备 注："},
    {L"信息共享", IDC_INFOSHARE_FIND_TITLE, L"标 题："},
    {L"信息共享", IDC_INFOSHARE_FIND_CONTENT, L"内 容："},
    {L"信息共享", IDC_INFOSHARE_FIND_PUBLISHER, L"发布人："},
    {L"信息共享", IDC_INFOSHARE_LIST, L"信息列表"},
};

// The name of a control as a screen reader reads it; "(none)" when it has none.
std::wstring AccessibleName(HWND control) {
    ComPtr<IAccessible> object;
    const HRESULT hr = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), kIID_IAccessible,
                                                  reinterpret_cast<void**>(object.GetAddressOf()));
    if (FAILED(hr) || !object) return L"(no object)";
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    if (object->get_accName(self, &name) != S_OK || !name) return L"(none)";
    std::wstring text(name, SysStringLen(name));
    SysFreeString(name);
    return text;
}

class AccessibleNames : public DllModuleFixture {
protected:
    void OpenEveryWindow() {
        using refhost::Department;
        host->Root().SetOrganization(refhost::MakeOrganization(std::vector<Department>{
            {L"外部联系人"}, {L"合作单位"}, {L"临时人员"},
            {L"星河科技", std::vector<Department>{}, std::vector<refhost::User>{{L"zhangsan", L"张三"}}}}));
        ASSERT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"),
                  S_OK);
        ASSERT_EQ(host->Menu().Command(commands::kCreateGroup, nullptr), S_OK);
        ASSERT_EQ(host->Site().FireDataReceived(kInfoAnswer), S_OK);
        ASSERT_EQ(host->Site().FireDataReceived(kSettingsAnswer), S_OK);
        ASSERT_EQ(host->Site().FireDataReceived(kNoticeAnswer), S_OK);
        ASSERT_EQ(host->Menu().Command(commands::kGroupShare, nullptr), S_OK);
        const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 41});
        ASSERT_EQ(host->Menu().Command(commands::kGroupMembers, group.Get()), S_OK);
        const ComPtr<IZEBCGroupContext> board = refhost::MakeGroupContext(L"研发部");
        ASSERT_EQ(host->Menu().Command(commands::kInfoShare, board.Get()), S_OK);
        ui::Pump();
    }
    void TearDown() override {
        // Closed and let go of with the module: the windows go with it.
        for (const Named& n : kNames)
            for (const HWND w : ui::WindowsCaptioned(n.window)) SendMessageW(w, WM_CLOSE, 0, 0);
        ui::Pump();
        DllModuleFixture::TearDown();
    }
};

TEST_F(AccessibleNames, EveryInputIsAnnouncedByItsOwnLabel) {
    OpenEveryWindow();
    for (const Named& n : kNames) {
        SCOPED_TRACE(testing::Message() << "window " << testing::PrintToString(std::wstring(n.window))
                                        << ", control " << n.control);
        const std::vector<HWND> windows = ui::WindowsCaptioned(n.window);
        ASSERT_EQ(windows.size(), 1u);
        const HWND control = GetDlgItem(windows[0], n.control);
        ASSERT_TRUE(control);
        EXPECT_EQ(AccessibleName(control), n.name);
    }
}

// The name given to a control replaces only its name: what the system tells of it otherwise
// (its role, its state, its children) is what the system's own object for it tells.
TEST_F(AccessibleNames, ANamedControlTellsEverythingElseAsTheSystemDoes) {
    OpenEveryWindow();
    ASSERT_EQ(host->Site().FireDataReceived(kBoardRowAnswer), S_OK);
    const HWND list = GetDlgItem(ui::WindowsCaptioned(L"信息共享").at(0), IDC_INFOSHARE_LIST);
    ComPtr<IAccessible> named, standard;
    ASSERT_EQ(AccessibleObjectFromWindow(list, static_cast<DWORD>(OBJID_CLIENT), kIID_IAccessible,
                                         reinterpret_cast<void**>(named.GetAddressOf())),
              S_OK);
    ASSERT_EQ(CreateStdAccessibleObject(list, OBJID_CLIENT, kIID_IAccessible,
                                        reinterpret_cast<void**>(standard.GetAddressOf())),
              S_OK);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT namedRole{}, standardRole{}, namedState{}, standardState{};
    EXPECT_EQ(named->get_accRole(self, &namedRole), standard->get_accRole(self, &standardRole));
    EXPECT_EQ(namedRole.vt, VT_I4);
    EXPECT_EQ(namedRole.lVal, standardRole.lVal);
    EXPECT_EQ(named->get_accState(self, &namedState), standard->get_accState(self, &standardState));
    EXPECT_EQ(namedState.lVal, standardState.lVal);
    LONG namedChildren = -1, standardChildren = -2;
    EXPECT_EQ(named->get_accChildCount(&namedChildren), standard->get_accChildCount(&standardChildren));
    EXPECT_EQ(namedChildren, standardChildren);
    EXPECT_EQ(AccessibleName(list), L"信息列表");
}

// The object a reader gets for a named control is one COM object: each of its faces gives the same
// IUnknown, and back to IAccessible from any of them the name is still the given one. A reader may
// hold it after the windows and the module are gone: the DLL stays loaded until it lets go.
TEST_F(AccessibleNames, TheNamedObjectIsOneObjectAndKeepsTheDllWhileAReaderHoldsIt) {
    OpenEveryWindow();
    const HWND list = GetDlgItem(ui::WindowsCaptioned(L"信息共享").at(0), IDC_INFOSHARE_LIST);
    ComPtr<IAccessible> named;
    ASSERT_EQ(AccessibleObjectFromWindow(list, static_cast<DWORD>(OBJID_CLIENT), kIID_IAccessible,
                                         reinterpret_cast<void**>(named.GetAddressOf())),
              S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(named.As(&identity), S_OK);
    ComPtr<IOleWindow> window;
    ComPtr<IEnumVARIANT> children;
    ASSERT_EQ(named.As(&window), S_OK);
    ASSERT_EQ(named.As(&children), S_OK);
    HWND shown = nullptr;
    EXPECT_EQ(window->GetWindow(&shown), S_OK);
    EXPECT_EQ(shown, list);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    for (IUnknown* face : {static_cast<IUnknown*>(window.Get()), static_cast<IUnknown*>(children.Get())}) {
        ComPtr<IUnknown> faceIdentity;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(faceIdentity.GetAddressOf())), S_OK);
        EXPECT_EQ(faceIdentity.Get(), identity.Get());
        ComPtr<IAccessible> back;
        ASSERT_EQ(face->QueryInterface(kIID_IAccessible, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(back->get_accName(self, &name), S_OK);
        EXPECT_EQ(std::wstring(name, SysStringLen(name)), L"信息列表");
        SysFreeString(name);
    }
    window.Reset();
    children.Reset();
    identity.Reset();

    // The windows closed and the module let go of: only the reader's object is left.
    for (const Named& n : kNames)
        for (const HWND w : ui::WindowsCaptioned(n.window)) SendMessageW(w, WM_CLOSE, 0, 0);
    ui::Pump();
    module->OnUnload(0);
    host->Menu().ClearHandlers();
    module.Reset();
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_FALSE);
    BSTR name = nullptr;
    ASSERT_EQ(named->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name, SysStringLen(name)), L"信息列表");
    SysFreeString(name);
    named.Reset();
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

}  // namespace
