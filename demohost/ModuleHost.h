// The module as this host holds it: the reference host's object model (root, site, menu) with
// the signed-in account, the organisation and the user directory, the module created by its
// ProgID and loaded on that site, and the module's menu items.
//
// Module requests leave through the site's SendData to the function given at construction;
// answers come back through Deliver, which fires the site's OnDataReceived. Everything here
// runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "demohost/ModuleLoader.h"
#include "demohost/OrgLayout.h"
#include "refhost/Host.h"

namespace demohost {

inline constexpr wchar_t kModuleProgId[] = L"ZEBC.PlexaroModule";

class ModuleHost {
public:
    explicit ModuleHost(std::function<void(const refhost::Request&)> toServer);
    ~ModuleHost();  // unloads
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // A fresh object model for account, then the module created and loaded on it. The result of
    // creating or loading; how tells where the class was found.
    HRESULT Load(const std::wstring& account, Directory directory, std::wstring* how);
    // Closes the module's windows, unloads the module and releases it with the object model.
    void Unload();
    bool Loaded() const { return m_module != nullptr; }

    // An answer for the module, through the site's OnDataReceived.
    void Deliver(const std::wstring& text);

    // The module's items at a location, in the order it added them.
    std::vector<refhost::MenuItem> ItemsAt(LONG location) const;
    // QueryState just before a menu shows the item (the host starts from zebc::kStateApplies).
    LONG QueryState(LONG commandId, IUnknown* context) const;
    HRESULT Command(LONG commandId, IUnknown* context) const;

    // The contexts of the locations.
    static Microsoft::WRL::ComPtr<IUnknown> ListContext(LONG groupId);
    static Microsoft::WRL::ComPtr<IUnknown> GroupContext(const std::wstring& groupName);

private:
    std::function<void(const refhost::Request&)> m_toServer;
    std::optional<refhost::Host> m_host;
    ModuleLoader m_loader;
    Microsoft::WRL::ComPtr<IZEBCModule> m_module;
};

// The visible top-level windows of this thread that are not the host's own (window classes
// starting with "PlexaroDemo"): the module's windows and message boxes, newest on top first.
std::vector<HWND> ModuleWindows();

}  // namespace demohost
