// Creates the plug-in module the way a host does: by its ProgID, through COM.
//
// Windows' COM also finds a class that was registered for the signed-in user only (under
// HKCU\Software\Classes, which it reads before the machine's classes). Where COM does not
// (Wine's), the loader reads those entries itself, loads the DLL they name and asks its class
// factory, which is what COM would have done.
#pragma once

#include <windows.h>

#include <string>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

namespace demohost {

class ModuleLoader {
public:
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    // Unloads a DLL this loader loaded itself, once it says it may go. Release the module first.
    ~ModuleLoader();

    // A new module object of the class registered under progId. how (may be null) says where
    // the class was found: "COM" or "the user's classes".
    HRESULT Create(const wchar_t* progId, Microsoft::WRL::ComPtr<IZEBCModule>& module,
                   std::wstring* how = nullptr);

private:
    HRESULT CreateFromUserClasses(const wchar_t* progId, Microsoft::WRL::ComPtr<IZEBCModule>& module);
    HMODULE m_library = nullptr;
};

}  // namespace demohost
