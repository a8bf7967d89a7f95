// The one sending procedure every request of the module goes through: a flat data object whose
// first entries are "Sender" (the signed-in account, read afresh for each request) and
// "Content" (the action name), then the action's own entries in order, all strings, handed to
// the site's SendData addressed to the server application.
#pragma once

#include <initializer_list>
#include <string_view>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

// The server application every request is addressed to (a deployment constant).
inline constexpr wchar_t SERVER_APP_ID[] = L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}";

namespace hostcall {

// One request entry: an ASCII key spelled exactly as the server expects, and its text.
struct RequestEntry {
    const wchar_t* key;
    std::wstring_view value;
};

// Builds the request on root and sends it through site (steps: CreateData, "Sender",
// "Content", the entries, SendData with SERVER_APP_ID and 0, release). Any failing host call
// throws fw::ComError and nothing is sent; an empty root or site throws E_POINTER.
void SendRequest(IZEBCRoot* root, IZEBCModuleSite* site, const wchar_t* action,
                 std::initializer_list<RequestEntry> entries);

// The site's root object, for senders that fetch it just before building (windows and the
// confirmed commands). A failing call or an empty root throws fw::ComError.
Microsoft::WRL::ComPtr<IZEBCRoot> FetchRoot(IZEBCModuleSite* site);

// The sending procedure for senders that fetch the root just before building: root is replaced
// by the site's current root, then the request is sent on it. No site: nothing happens, and the
// sender carries on as if it had sent.
void SendOnFreshRoot(IZEBCModuleSite* site, Microsoft::WRL::ComPtr<IZEBCRoot>& root, const wchar_t* action,
                     std::initializer_list<RequestEntry> entries);

}  // namespace hostcall
