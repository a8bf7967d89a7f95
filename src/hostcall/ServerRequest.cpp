/*
 * Builds a request record and sends it through the host's site. SendOnFreshRoot is the entry for
 * callers that hold only a site: it gets the root through FetchRoot, then lets SendRequest create
 * the record, fill it and send it. A failing host call throws, and since SendData comes last, a
 * partly filled record is not sent.
 */
#include "hostcall/ServerRequest.h"

#include "framework/Bstr.h"
#include "framework/ComError.h"

using Microsoft::WRL::ComPtr;

namespace hostcall {

void SendRequest(IZEBCRoot* root, IZEBCModuleSite* site, const wchar_t* action,
                 std::initializer_list<RequestEntry> entries) {
    fw::Require(root, IID_IZEBCRoot);
    fw::Require(site, IID_IZEBCModuleSite);

    ComPtr<IZEBCData> data;
    fw::Check(root->CreateData(data.ReleaseAndGetAddressOf()), IID_IZEBCRoot);
    // Covers a call that reports success but leaves the pointer null.
    fw::Require(data, IID_IZEBCRoot);

    fw::Bstr account;
    fw::Check(root->GetAccount(account.Out()), IID_IZEBCRoot);

    auto set = [&](std::wstring_view key, std::wstring_view value) {
        fw::Bstr k(key), v(value);
        fw::Check(data->SetString(k.get(), v.get()), IID_IZEBCData);
    };
    set(L"Sender", account.view());
    set(L"Content", action);
    // Set after Sender and Content, so the caller's entries are the last ones written.
    for (const RequestEntry& e : entries) set(e.key, e.value);

    fw::Bstr appId(SERVER_APP_ID);
    fw::Check(site->SendData(appId.get(), data.Get(), 0), IID_IZEBCModuleSite);
}

ComPtr<IZEBCRoot> FetchRoot(IZEBCModuleSite* site) {
    fw::Require(site, IID_IZEBCModuleSite);
    ComPtr<IZEBCRoot> root;
    fw::Check(site->GetRoot(root.ReleaseAndGetAddressOf()), IID_IZEBCModuleSite);
    fw::Require(root, IID_IZEBCModuleSite);
    return root;
}

void SendOnFreshRoot(IZEBCModuleSite* site, ComPtr<IZEBCRoot>& root, const wchar_t* action,
                     std::initializer_list<RequestEntry> entries) {
    if (!site) return;
    // The caller's root is replaced only once the fetch succeeds; if it throws, the earlier
    // reference stays.
    root = FetchRoot(site);
    SendRequest(root.Get(), site, action, entries);
}

}  // namespace hostcall
