/*
 * Keeps a module and the object model it runs on together: Load builds both, and Unload takes both
 * down, also before a reload and on destruction. Menu lookups and commands go through the model's
 * menu, answers from the server through its site. While either half is absent, these calls do
 * nothing, return an empty list or refuse.
 */
#include "demohost/ModuleHost.h"

#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "winread/WinRead.h"

namespace demohost {

using Microsoft::WRL::ComPtr;

ModuleHost::ModuleHost(std::function<void(const refhost::Request&)> toServer)
    : m_toServer(std::move(toServer)) {
    // The reference host logs every call for tests; a host that runs for hours must not.
    refhost::Faults().SetCallLog(false);
}

ModuleHost::~ModuleHost() { Unload(); }

HRESULT ModuleHost::Load(const std::wstring& account, Directory directory, std::wstring* how) {
    Unload();
    m_host.emplace();
    m_host->Site().SetRecording(false);
    m_host->Site().SetServer(m_toServer);
    m_host->Root().SetAccount(account);
    m_host->Root().SetOrganization(refhost::MakeOrganization(std::move(directory.departments)));
    m_host->Root().SetUserDirectory(refhost::MakeUserDirectory(std::move(directory.users)));
    HRESULT hr = m_loader.Create(kModuleProgId, m_module, how);
    // Account, organisation, directory and server function are set before this call, so the module
    // can use them from OnLoad onwards.
    if (SUCCEEDED(hr)) hr = m_module->OnLoad(static_cast<IZEBCModuleSite*>(&m_host->Site()));
    // An object whose OnLoad failed still gets OnUnload here, and Loaded() is false afterwards.
    if (FAILED(hr)) Unload();
    return hr;
}

void ModuleHost::Unload() {
    // Closed first, while the module still holds them: its windows then go with it.
    for (HWND window : ModuleWindows()) SendMessageW(window, WM_CLOSE, 0, 0);
    // OnUnload runs while site and menu still exist; the host is destroyed only after the handlers
    // are cleared and this reference to the module is released.
    if (m_module) m_module->OnUnload(0);
    if (m_host) m_host->Menu().ClearHandlers();
    m_module.Reset();
    m_host.reset();
}

void ModuleHost::Deliver(const std::wstring& text) {
    if (m_host && m_module) m_host->Site().FireDataReceived(text);
}

std::vector<refhost::MenuItem> ModuleHost::ItemsAt(LONG location) const {
    std::vector<refhost::MenuItem> items;
    if (!m_host || !m_module) return items;
    for (const refhost::MenuItem& item : m_host->MenuItems()) {
        if (item.location == location && item.handler) items.push_back(item);
    }
    return items;
}

LONG ModuleHost::QueryState(LONG commandId, IUnknown* context) const {
    if (!m_host || !m_module) return zebc::kStateDoesNotApply;
    const refhost::StateAnswer answer = m_host->Menu().QueryState(commandId, context, zebc::kStateApplies);
    // A failed query counts as an item that does not apply.
    return SUCCEEDED(answer.hr) ? answer.state : zebc::kStateDoesNotApply;
}

HRESULT ModuleHost::Command(LONG commandId, IUnknown* context) const {
    if (!m_host || !m_module) return E_UNEXPECTED;
    return m_host->Menu().Command(commandId, context);
}

ComPtr<IUnknown> ModuleHost::ListContext(LONG groupId) {
    ComPtr<IZEBCDataList> list = refhost::MakeListContext({zebc::kGroupObjectBase + groupId});
    return ComPtr<IUnknown>(list.Get());
}

ComPtr<IUnknown> ModuleHost::GroupContext(const std::wstring& groupName) {
    ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(groupName);
    return ComPtr<IUnknown>(context.Get());
}

std::vector<HWND> ModuleWindows() {
    std::vector<HWND> found;
    for (const HWND window : winread::ThreadWindows()) {
        // The prefix has 11 characters; a shorter class name such as "#32770" is compared whole,
        // so that window is kept.
        if (IsWindowVisible(window) && winread::ClassName(window).substr(0, 11) != L"PlexaroDemo")
            found.push_back(window);
    }
    return found;
}

}  // namespace demohost
