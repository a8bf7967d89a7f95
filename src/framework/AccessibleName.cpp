/*
 * Gives a control a chosen accessible name by two routes: an annotation set through the system's
 * accessibility property service, where that can be had, and a subclass procedure that answers
 * WM_GETOBJECT with a wrapper around the standard accessible object. SetAccessibleName builds one
 * Naming record per control and hangs it on the window, both as a window property and as the
 * subclass data. NamingProc reads the record for each request and has it freed when the window is
 * destroyed. Naming a control again first takes the earlier record off completely, so one control
 * carries at most one.
 */
#include "framework/AccessibleName.h"

#include <commctrl.h>
#include <oleacc.h>
#include <servprov.h>

#include <atomic>
#include <memory>
#include <string>

#include <wrl/client.h>

#include "framework/AppLock.h"
#include "framework/ComError.h"
#include "framework/WindowSubclass.h"

using Microsoft::WRL::ComPtr;

namespace fw {
namespace {

// Written out here: mingw's static import libraries give these as import thunks, not GUIDs.
constexpr IID kIID_IAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr CLSID kCLSID_AccPropServices = {0xB5F8350B, 0x0548, 0x48B1, {0xA6, 0xEE, 0x88, 0xBD, 0x00, 0xB4, 0xA5, 0xE7}};
constexpr IID kIID_IAccPropServices = {0x6E26E776, 0x04F0, 0x495D, {0x80, 0xE4, 0x33, 0x30, 0x35, 0x2E, 0x31, 0x69}};
constexpr GUID kPropIdAccName = {0x608D3DF8, 0x8128, 0x4AA7, {0xA4, 0x28, 0xF5, 0x5E, 0x49, 0x26, 0x72, 0x91}};

constexpr UINT_PTR kSubclassId = 0x504C5841;  // "PLXA"
constexpr wchar_t kNamingProp[] = L"Plexaro.AccessibleName";  // the control's Naming, to find it again

// Only a VT_I4 of CHILDID_SELF (0) means the control itself. A VT_I4 of 3 is a child element, and
// a VT_EMPTY is not taken as self either; both go on to the system's object.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's object for the control with its own name in place of the system's. One COM
// object: every face a reader asks it for (the window, the children's enumeration, the service
// provider) is this object, and leads back to this object's IAccessible with its name; the faces
// of the system's object it has not are refused. A reader may hold it after the window and the
// module's objects are gone: while it lives it holds the application lock, so the DLL stays.
class NamedAccessible final : public IAccessible, public IOleWindow, public IEnumVARIANT, public IServiceProvider {
public:
    // The results of As are ignored on purpose: an interface the system's object lacks leaves its
    // pointer null, and QueryInterface later tests for that.
    NamedAccessible(ComPtr<IAccessible> inner, std::wstring name) : m_inner(std::move(inner)), m_name(std::move(name)) {
        m_inner.As(&m_window);
        m_inner.As(&m_children);
        m_inner.As(&m_services);
    }

    // A face is handed out only while the matching inner pointer is set, which is why the
    // forwarding methods below use m_window, m_children and m_services without a null check.
    // IUnknown is given through the IAccessible base each time, since COM identity needs one
    // constant pointer and the class has several IUnknown bases.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kIID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
        } else if (iid == IID_IOleWindow && m_window) {
            *out = static_cast<IOleWindow*>(this);
        } else if (iid == IID_IEnumVARIANT && m_children) {
            *out = static_cast<IEnumVARIANT*>(this);
        } else if (iid == IID_IServiceProvider && m_services) {
            *out = static_cast<IServiceProvider*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* window) override { return m_window->GetWindow(window); }
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override { return m_window->ContextSensitiveHelp(enter); }
    // IEnumVARIANT
    STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        return m_children->Next(count, items, fetched);
    }
    STDMETHODIMP Skip(ULONG count) override { return m_children->Skip(count); }
    STDMETHODIMP Reset() override { return m_children->Reset(); }
    STDMETHODIMP Clone(IEnumVARIANT** copy) override { return m_children->Clone(copy); }
    // IServiceProvider
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        return m_services->QueryService(service, iid, out);
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return m_inner->GetTypeInfoCount(count); }
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return m_inner->GetTypeInfo(index, lcid, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return m_inner->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* error, UINT* argError) override {
        return m_inner->Invoke(id, iid, lcid, flags, params, result, error, argError);
    }

    // Only the control's own name is replaced; names of child elements come from the system's
    // object. The caller owns the returned BSTR. An empty name still gives an allocated, empty
    // string and S_OK, so null here means only that memory ran out.
    STDMETHODIMP get_accName(VARIANT child, BSTR* name) override {
        if (!IsSelf(child)) return m_inner->get_accName(child, name);
        if (!name) return E_INVALIDARG;
        *name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_accParent(IDispatch** parent) override { return m_inner->get_accParent(parent); }
    STDMETHODIMP get_accChildCount(LONG* count) override { return m_inner->get_accChildCount(count); }
    STDMETHODIMP get_accChild(VARIANT child, IDispatch** out) override { return m_inner->get_accChild(child, out); }
    STDMETHODIMP get_accValue(VARIANT child, BSTR* value) override { return m_inner->get_accValue(child, value); }
    STDMETHODIMP get_accDescription(VARIANT child, BSTR* text) override {
        return m_inner->get_accDescription(child, text);
    }
    STDMETHODIMP get_accRole(VARIANT child, VARIANT* role) override { return m_inner->get_accRole(child, role); }
    STDMETHODIMP get_accState(VARIANT child, VARIANT* state) override { return m_inner->get_accState(child, state); }
    STDMETHODIMP get_accHelp(VARIANT child, BSTR* help) override { return m_inner->get_accHelp(child, help); }
    STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return m_inner->get_accHelpTopic(file, child, topic);
    }
    STDMETHODIMP get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return m_inner->get_accKeyboardShortcut(child, keys);
    }
    STDMETHODIMP get_accFocus(VARIANT* child) override { return m_inner->get_accFocus(child); }
    STDMETHODIMP get_accSelection(VARIANT* children) override { return m_inner->get_accSelection(children); }
    STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* action) override {
        return m_inner->get_accDefaultAction(child, action);
    }
    STDMETHODIMP accSelect(LONG flags, VARIANT child) override { return m_inner->accSelect(flags, child); }
    STDMETHODIMP accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT child) override {
        return m_inner->accLocation(x, y, cx, cy, child);
    }
    STDMETHODIMP accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return m_inner->accNavigate(direction, start, end);
    }
    STDMETHODIMP accHitTest(LONG x, LONG y, VARIANT* child) override { return m_inner->accHitTest(x, y, child); }
    STDMETHODIMP accDoDefaultAction(VARIANT child) override { return m_inner->accDoDefaultAction(child); }
    // Goes to the system's object and leaves m_name alone, so get_accName for the control keeps
    // answering with the name given at construction.
    STDMETHODIMP put_accName(VARIANT child, BSTR name) override { return m_inner->put_accName(child, name); }
    STDMETHODIMP put_accValue(VARIANT child, BSTR value) override { return m_inner->put_accValue(child, value); }

private:
    // Private, so that the object can end only through Release, never on a stack or by an outside
    // delete.
    ~NamedAccessible() = default;

    // Declared first and therefore destroyed last: the lock is still held while the pointers below
    // release the system's objects.
    const AppLock m_lock;
    // Starts at 1, the reference of whoever called new, who must Release it.
    std::atomic<ULONG> m_refs{1};
    ComPtr<IAccessible> m_inner;
    ComPtr<IOleWindow> m_window;
    ComPtr<IEnumVARIANT> m_children;
    ComPtr<IServiceProvider> m_services;
    std::wstring m_name;
};

LRESULT CALLBACK NamingProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data);

// Lives on the heap, owned by the window from the end of SetAccessibleName until Unname deletes
// it.
struct Naming {
    std::wstring name;
    ComPtr<IAccPropServices> annotations;  // null where the platform has none
};

// The subclass and the property go first, as both hold the raw pointer that is deleted at the end.
// The caller must not touch naming afterwards.
void Unname(HWND control, Naming* naming) noexcept {
    RemoveSubclass(control, &NamingProc, kSubclassId);
    RemovePropW(control, kNamingProp);
    if (naming->annotations) {
        const MSAAPROPID props[] = {kPropIdAccName};
        naming->annotations->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props, 1);
    }
    delete naming;
}

LRESULT CALLBACK NamingProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* naming = reinterpret_cast<Naming*>(data);
    // Compared as 32 bits because OBJID_CLIENT is negative (-4): a 64-bit lParam of
    // 0x00000000FFFFFFFC and one of 0xFFFFFFFFFFFFFFFC must both match.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        LRESULT answer = 0;
        Boundary([&] {
            ComPtr<IAccessible> standard;
            Check(CreateStdAccessibleObject(control, OBJID_CLIENT, kIID_IAccessible,
                                            reinterpret_cast<void**>(standard.GetAddressOf())),
                  kIID_IAccessible);
            // LresultFromObject takes a reference of its own for the asker.
            auto* named = new NamedAccessible(standard, naming->name);
            answer = LresultFromObject(kIID_IAccessible, wParam, static_cast<IAccessible*>(named));
            // Drops the reference from new. If LresultFromObject failed and took none, this frees
            // the wrapper.
            named->Release();
        });
        // A failure is a negative HRESULT, and 0 means no object was made; in both cases the
        // request goes on to the control's usual handling.
        if (answer > 0) return answer;
    }
    const LRESULT result = CallNextSubclass(control, message, wParam, lParam);
    // Last, after the rest of the chain has seen the message, because it removes this procedure
    // and frees the record.
    if (message == WM_NCDESTROY) Unname(control, naming);
    return result;
}

}  // namespace

// Copies the name, so the view need not outlive the call. Throws ComError when the property or the
// subclass cannot be set.
void SetAccessibleName(HWND control, std::wstring_view name) {
    auto naming = std::make_unique<Naming>();
    naming->name.assign(name);
    // Comes after the allocations, so running out of memory there keeps the old name, and before
    // the new annotation, which Unname's ClearHwndProps would otherwise wipe.
    if (auto* previous = static_cast<Naming*>(GetPropW(control, kNamingProp))) Unname(control, previous);
    // The annotation is optional: without the service the pointer stays null, and if setting the
    // name fails it is reset, so Unname clears only what was set. Neither case stops the naming
    // through WM_GETOBJECT.
    if (SUCCEEDED(CoCreateInstance(kCLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIID_IAccPropServices,
                                   reinterpret_cast<void**>(naming->annotations.GetAddressOf()))) &&
        FAILED(naming->annotations->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                                   kPropIdAccName, naming->name.c_str())))
        naming->annotations.Reset();
    if (!SetPropW(control, kNamingProp, naming.get())) throw ComError(HResultFromLastError());
    // Our own chain, not comctl32's: see framework/WindowSubclass.h (a tree of 50,000 items filled
    // through comctl32's took ten times as long under Wine).
    if (!AddSubclass(control, &NamingProc, kSubclassId, reinterpret_cast<DWORD_PTR>(naming.get()))) {
        // The record is freed as the exception leaves, so the property must not keep pointing to
        // it.
        RemovePropW(control, kNamingProp);
        throw ComError(E_FAIL);
    }
    // From here the window owns the record; NamingProc or the next SetAccessibleName frees it
    // through Unname.
    naming.release();
}

}  // namespace fw
