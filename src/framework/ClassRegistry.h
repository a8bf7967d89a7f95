// The registry entries of an in-process COM class, written and removed as installers expect:
// for every user of the machine (HKLM\Software\Classes, needs administrator rights) or for the
// signed-in user only (HKCU\Software\Classes, which Windows reads before the machine's).
//
// The entries, relative to the classes key:
//   <ProgID>                                   (default) = <ProgID>
//   <ProgID>\CLSID                             (default) = {CLSID}
//   CLSID\{CLSID}                              (default) = <ProgID>
//   CLSID\{CLSID}\ProgID                       (default) = <ProgID>
//   CLSID\{CLSID}\InprocServer32               (default) = the DLL's path
//                                              ThreadingModel = Apartment
// Removal deletes exactly these values, then each of these keys that is left empty; keys and
// values written by anyone else stay. A 64-bit system keeps CLSID keys apart for 32-bit and
// 64-bit code but shares ProgID keys: the ProgID's entries stay while the class is still
// registered for the other bitness.
#pragma once

#include <windows.h>

#include <string>

namespace fw {

enum class RegistryScope { Machine, User };

// Writes every entry; false when one could not be written.
bool WriteClassEntries(RegistryScope scope, const CLSID& clsid, const wchar_t* progId,
                       const std::wstring& dllPath);
// Removes the entries; true when none is left (entries that were never there count as removed).
bool RemoveClassEntries(RegistryScope scope, const CLSID& clsid, const wchar_t* progId);

}  // namespace fw
