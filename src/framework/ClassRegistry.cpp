/*
 * Writes and removes the registry entries that let COM find an in-process class. ClsidEntries and
 * ProgIdEntries describe the entries as lists that writing walks forwards and removal walks
 * backwards, so both work from the same key names. Failures are gathered into one result instead
 * of stopping the work. RegKey closes each opened key on every way out.
 */
#include "framework/ClassRegistry.h"

#include <utility>
#include <vector>

namespace fw {
namespace {

// Owns one open registry key.
class RegKey {
public:
    RegKey() noexcept = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY get() const noexcept { return m_key; }
    // Meant for one open per holder: a key already held would be overwritten without being closed.
    HKEY* Out() noexcept { return &m_key; }

private:
    HKEY m_key = nullptr;
};

struct Entry {
    std::wstring key;
    const wchar_t* name;  // null: the key's default value
    std::wstring value;
};

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClsidKey(const CLSID& clsid) { return L"CLSID\\" + GuidText(clsid); }

// The class's own entries (CLSID side) and those under its ProgID, in writing order.
std::vector<Entry> ClsidEntries(const CLSID& clsid, const wchar_t* progId, const std::wstring& dllPath) {
    const std::wstring key = ClsidKey(clsid);
    // Parents come before their subkeys, and entries sharing a key stand next to each other.
    // Remove depends on both.
    return {{key, nullptr, progId},
            {key + L"\\ProgID", nullptr, progId},
            {key + L"\\InprocServer32", nullptr, dllPath},
            {key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"}};
}

std::vector<Entry> ProgIdEntries(const CLSID& clsid, const wchar_t* progId) {
    return {{progId, nullptr, progId}, {std::wstring(progId) + L"\\CLSID", nullptr, GuidText(clsid)}};
}

HKEY ScopeRoot(RegistryScope scope) {
    return scope == RegistryScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The scope's classes key; access may name a registry view (KEY_WOW64_32KEY, KEY_WOW64_64KEY).
LSTATUS OpenClasses(RegistryScope scope, REGSAM access, bool create, RegKey& classes) {
    constexpr wchar_t kClasses[] = L"Software\\Classes";
    return create ? RegCreateKeyExW(ScopeRoot(scope), kClasses, 0, nullptr, 0, access, nullptr, classes.Out(),
                                    nullptr)
                  : RegOpenKeyExW(ScopeRoot(scope), kClasses, 0, access, classes.Out());
}

bool Write(HKEY classes, const Entry& entry) {
    RegKey key;
    if (RegCreateKeyExW(classes, entry.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Out(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // REG_SZ data is sized in bytes and includes the terminating null: "Apartment" has 9
    // characters, so 10 * 2 = 20 bytes.
    const DWORD bytes = static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), entry.name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(entry.value.c_str()), bytes) == ERROR_SUCCESS;
}

// A value or key that is already missing counts as removed, so removal can be repeated.
bool Gone(LSTATUS rc) { return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND; }

// Deletes the entries' values, then their keys, deepest first, each only when nothing else is
// left in it.
bool Remove(HKEY classes, const std::vector<Entry>& entries) {
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        RegKey key;
        const LSTATUS rc = RegOpenKeyExW(classes, it->key.c_str(), 0, KEY_SET_VALUE, key.Out());
        if (rc == ERROR_FILE_NOT_FOUND) continue;
        // The deletion stands before "&& ok", so an earlier failure doesn't stop later entries
        // from being tried, yet the result stays false. The entry's value isn't used here, only
        // its key and name.
        ok = rc == ERROR_SUCCESS && Gone(RegDeleteValueW(key.get(), it->name)) && ok;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Handles a key shared by neighbouring entries once, at its last entry in this backward
        // walk. For InprocServer32, the ThreadingModel entry is skipped and the default value's
        // entry does the work.
        if (std::next(it) != entries.rend() && std::next(it)->key == it->key) continue;
        DWORD subkeys = 0, values = 0;
        {
            RegKey key;
            const LSTATUS rc = RegOpenKeyExW(classes, it->key.c_str(), 0, KEY_QUERY_VALUE, key.Out());
            if (rc == ERROR_FILE_NOT_FOUND) continue;
            if (rc != ERROR_SUCCESS ||
                RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                ok = false;
                continue;
            }
        }
        // The inner block has closed the query handle by now, as a deleted key lingers until its
        // last handle is closed. Subkeys go first: once InprocServer32 and ProgID are gone, the
        // {CLSID} key counts 0 subkeys and can go too, unless someone else added something.
        if (subkeys == 0 && values == 0) ok = Gone(RegDeleteKeyW(classes, it->key.c_str())) && ok;
    }
    return ok;
}

// Whether the class has an in-process server registered for code of the other bitness.
bool RegisteredForOtherBitness(RegistryScope scope, const CLSID& clsid) {
    // A 64-bit build looks in the 32-bit view and a 32-bit build in the 64-bit view.
    const REGSAM otherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    RegKey classes;
    if (OpenClasses(scope, KEY_READ | otherView, false, classes) != ERROR_SUCCESS) return false;
    RegKey server;
    const std::wstring key = ClsidKey(clsid) + L"\\InprocServer32";
    return RegOpenKeyExW(classes.get(), key.c_str(), 0, KEY_READ | otherView, server.Out()) == ERROR_SUCCESS;
}

}  // namespace

bool WriteClassEntries(RegistryScope scope, const CLSID& clsid, const wchar_t* progId,
                       const std::wstring& dllPath) {
    RegKey classes;
    if (OpenClasses(scope, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, true, classes) != ERROR_SUCCESS) return false;
    bool ok = true;
    // Write is called before ok is tested, so one failed entry doesn't keep the rest from being
    // written.
    for (const Entry& entry : ProgIdEntries(clsid, progId)) ok = Write(classes.get(), entry) && ok;
    for (const Entry& entry : ClsidEntries(clsid, progId, dllPath)) ok = Write(classes.get(), entry) && ok;
    return ok;
}

bool RemoveClassEntries(RegistryScope scope, const CLSID& clsid, const wchar_t* progId) {
    RegKey classes;
    const LSTATUS rc = OpenClasses(scope, KEY_READ | KEY_WRITE, false, classes);
    // Without a classes key there is nothing to remove, which is success; any other error is a
    // failure.
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    bool ok = Remove(classes.get(), ClsidEntries(clsid, progId, {}));
    // The ProgID entries are shared between bitnesses, so they go only when the other view has no
    // InprocServer32 for this class. With both registered, the first removal leaves them and the
    // second takes them away.
    if (!RegisteredForOtherBitness(scope, clsid))
        ok = Remove(classes.get(), ProgIdEntries(clsid, progId)) && ok;
    return ok;
}

}  // namespace fw
