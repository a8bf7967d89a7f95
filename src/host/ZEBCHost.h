// The host contract of the Plexaro group plug-in.
//
// These are the interfaces through which the instant-messaging client (the host) and the
// Plexaro module talk to each other. A host vendor implements the IZEBC* object model and
// fires the two event interfaces; the module implements IZEBCModule and
// IZEBCCommandHandler. Every interface is dual (derives from IDispatch); every method
// returns an HRESULT with its out-parameters last. Texts are BSTRs: an out text belongs to
// the caller, who frees it with SysFreeString; an in text stays the caller's. A null BSTR
// reads as the empty text. Object references are counted: an out reference carries one
// reference for the caller.
//
// List numbering differs by kind of list, and callers rely on it:
//   - IZEBCDataList inside a server answer, IZEBCDeptList and IZEBCUserList number their
//     items from 1 to Count;
//   - the IZEBCDataList that the host passes as the menu context of location 46 is read at
//     index 0 (its first item carries the group).
//
// Every GUID of the contract is defined once, here, by ZEBC_DEFINE_IID or ZEBC_DEFINE_GUID.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oaidl.h>

// windows.h maps GetObject to GetObjectW; the host's GetObject methods are named as the host
// names them. GDI callers write GetObjectW explicitly.
#ifdef GetObject
#undef GetObject
#endif

namespace zebc_detail {
constexpr unsigned long HexValue(const char* text, int digits) {
    unsigned long value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[i];
        value = value * 16 + static_cast<unsigned long>(c >= '0' && c <= '9'   ? c - '0'
                                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                               : c - 'a' + 10);
    }
    return value;
}
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (without braces) to a GUID.
constexpr GUID ParseGuid(const char* t) {
    return GUID{HexValue(t, 8),
                static_cast<unsigned short>(HexValue(t + 9, 4)),
                static_cast<unsigned short>(HexValue(t + 14, 4)),
                {static_cast<unsigned char>(HexValue(t + 19, 2)), static_cast<unsigned char>(HexValue(t + 21, 2)),
                 static_cast<unsigned char>(HexValue(t + 24, 2)), static_cast<unsigned char>(HexValue(t + 26, 2)),
                 static_cast<unsigned char>(HexValue(t + 28, 2)), static_cast<unsigned char>(HexValue(t + 30, 2)),
                 static_cast<unsigned char>(HexValue(t + 32, 2)), static_cast<unsigned char>(HexValue(t + 34, 2))}};
}
}  // namespace zebc_detail

// Defines IID_<name> from its registry-form text and binds it to __uuidof(name).
#if defined(_MSC_VER)
#define ZEBC_DEFINE_IID(name, text)      \
    struct __declspec(uuid(text)) name; \
    inline constexpr IID IID_##name = zebc_detail::ParseGuid(text);
#else
#define ZEBC_DEFINE_IID(name, text)                                                \
    inline constexpr IID IID_##name = zebc_detail::ParseGuid(text);               \
    extern "C++" {                                                                 \
    template <> inline const GUID& __mingw_uuidof<name>() { return IID_##name; }  \
    template <> inline const GUID& __mingw_uuidof<name*>() { return IID_##name; } \
    }
#endif
#define ZEBC_DEFINE_GUID(name, text) inline constexpr GUID name = zebc_detail::ParseGuid(text);

struct IZEBCRoot;
struct IZEBCData;
struct IZEBCDataList;
struct IZEBCModuleSite;
struct IZEBCCommandHandler;
struct IZEBCOrganization;
struct IZEBCDeptList;
struct IZEBCDept;
struct IZEBCUserList;
struct IZEBCUser;
struct IZEBCUserDirectory;

// ---------------------------------------------------------------------------------------
// Host object model
// ---------------------------------------------------------------------------------------

// A flat key/value record: one server request or answer. Keys are case-sensitive ASCII.
// Reading a key that is not there fails (negative result). GetString of a number gives its
// decimal text; GetLong of a decimal text gives its number.
struct IZEBCData : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SetString(BSTR key, BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(BSTR key, BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLong(BSTR key, LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(BSTR key, IZEBCData** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetList(BSTR key, IZEBCDataList** value) = 0;
};

// A list of records. Numbering: see the head of this file.
struct IZEBCDataList : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, IZEBCData** item) = 0;
};

// The module's place in the host: its way to the root object and to the server channel.
struct IZEBCModuleSite : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetRoot(IZEBCRoot** root) = 0;
    // Hands a request to the server application named by appId (a registry-form GUID).
    // flags is always 0.
    virtual HRESULT STDMETHODCALLTYPE SendData(BSTR appId, IZEBCData* request, LONG flags) = 0;
    // Turns an answer text (as delivered by IZEBCSiteEvents::OnDataReceived) back into a
    // record. flags is always -1.
    virtual HRESULT STDMETHODCALLTYPE ParseData(BSTR text, LONG flags, IZEBCData** data) = 0;
};

// The client's root object. Fires IZEBCRootEvents.
struct IZEBCRoot : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE CreateData(IZEBCData** data) = 0;
    // The signed-in user's account.
    virtual HRESULT STDMETHODCALLTYPE GetAccount(BSTR* account) = 0;
    // Named client objects; "Morvane.ZEB.ClientObjects" offers IZEBCObjects.
    virtual HRESULT STDMETHODCALLTYPE GetObject(BSTR name, IDispatch** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOrganization(IZEBCOrganization** organization) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserDirectory(IZEBCUserDirectory** directory) = 0;
};

// The client's object collection; "ZEBCMenu" offers IZEBCMenu.
struct IZEBCObjects : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetObject(BSTR name, IDispatch** object) = 0;
};

// The client's menus. The numeric arguments other than location and commandId are the
// host's own; modules pass the values the host documents for them.
struct IZEBCMenu : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE AddItem(LONG reserved0, LONG parent, LONG location,
                                              LONG commandId, IZEBCCommandHandler* handler,
                                              BSTR caption, LONG flags, LONG itemNumber,
                                              LONG style, LONG reserved9) = 0;
};

// Menu context of location 39: the group the user clicked.
struct IZEBCGroupContext : public IDispatch {
    // Empty for a context that is no group.
    virtual HRESULT STDMETHODCALLTYPE GetGroupName(BSTR* name) = 0;
};

struct IZEBCOrganization : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetDepartments(IZEBCDeptList** departments) = 0;
};

// Numbered from 1 to Count.
struct IZEBCDeptList : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, IZEBCDept** department) = 0;
};

struct IZEBCDept : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubDepartments(IZEBCDeptList** departments) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUsers(IZEBCUserList** users) = 0;
};

// Numbered from 1 to Count.
struct IZEBCUserList : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, IZEBCUser** user) = 0;
};

struct IZEBCUser : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetAccount(BSTR* account) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
};

struct IZEBCUserDirectory : public IDispatch {
    // S_OK with a null user when the account is unknown.
    virtual HRESULT STDMETHODCALLTYPE FindUser(BSTR account, IZEBCUser** user) = 0;
};

// ---------------------------------------------------------------------------------------
// What the module offers the host
// ---------------------------------------------------------------------------------------

// The module object. The host asks for it under IID_IZEBCModule or IID_IZEBCModuleAlt.
struct IZEBCModule : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSite(IZEBCModuleSite** site) = 0;
    // site offers IZEBCModuleSite.
    virtual HRESULT STDMETHODCALLTYPE OnLoad(IDispatch* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE Notify() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyEx(LONG p1, LONG p2, LONG p3, LONG p4, LONG p5,
                                               LONG p6, LONG p7, LONG p8, LONG p9, LONG p10,
                                               LONG p11, LONG p12, LONG p13) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUnload(LONG reason) = 0;
    // kind 0: the display caption; other kinds: S_OK with a null text.
    virtual HRESULT STDMETHODCALLTYPE GetCaption(LONG kind, BSTR* caption) = 0;
};

// Handler of the menu commands the module adds. The context's object depends on the menu
// location: location 39 passes an IZEBCGroupContext, location 46 an IZEBCDataList.
struct IZEBCCommandHandler : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE OnCommand(LONG reserved, LONG commandId, VARIANT context) = 0;
    // state: 0 applies, 8 does not apply; left as passed in when the module has no opinion.
    virtual HRESULT STDMETHODCALLTYPE QueryState(LONG reserved, LONG commandId, VARIANT context,
                                                 LONG reserved2, LONG* state) = 0;
};

// ---------------------------------------------------------------------------------------
// The host's numbers: values whose meaning is the host's, named once here
// ---------------------------------------------------------------------------------------

namespace zebc {

// Menu locations (IZEBCMenu::AddItem's location; the context each passes to the handler).
inline constexpr LONG kLocationMainMenu = 28;   // the main window's group menu; no context
inline constexpr LONG kLocationGroupChat = 39;  // a group chat window's menu; an IZEBCGroupContext
inline constexpr LONG kLocationGroupList = 46;  // the group list's context menu; an IZEBCDataList

// The host's object number of group 0: group n is the object kGroupObjectBase + n (the "Value"
// of the first item of a location-46 context).
inline constexpr LONG kGroupObjectBase = 70000001;

// The item of IZEBCOrganization's department list (numbered from 1) that is the company; the
// items before it are the host's own.
inline constexpr LONG kCompanyDeptItem = 4;

// IZEBCCommandHandler::QueryState's state.
inline constexpr LONG kStateApplies = 0;       // the command applies: the host enables it
inline constexpr LONG kStateDoesNotApply = 8;  // it does not apply: the host greys it

// IZEBCMenu::AddItem's fixed arguments, the same for every item a module adds.
inline constexpr LONG kAddItemReserved0 = 0;  // reserved0: the host wants 0
inline constexpr LONG kAddItemParent = -1;    // parent: no parent item, the location's own menu
inline constexpr LONG kAddItemFlags = 0;      // flags: a plain item
inline constexpr LONG kAddItemStyle = 12;     // style: the host's style for a module's command
inline constexpr LONG kAddItemReserved9 = 0;  // reserved9: the host wants 0

}  // namespace zebc

// ---------------------------------------------------------------------------------------
// Event interfaces (dispinterfaces, fired through IDispatch::Invoke with DISPATCH_METHOD)
// ---------------------------------------------------------------------------------------

// Fired by IZEBCRoot. No event has a result. DISPID 5 is not part of the interface.
enum ZEBCRootEventId : DISPID {
    DISPID_ZEBC_OnLoginResult = 1,       // (VT_I4)
    DISPID_ZEBC_OnMyPresenceChange = 2,  // (VT_I4, VT_I4)
    DISPID_ZEBC_OnLogoutResult = 3,      // (VT_I4)
    DISPID_ZEBC_OnAccountChange = 4,     // ()
    DISPID_ZEBC_OnModifyPassword = 6,    // (VT_I4)
    DISPID_ZEBC_OnMsgCountChange = 7,    // (VT_I4, VT_BOOL, VT_BSTR, VT_BSTR, VT_BSTR)
    DISPID_ZEBC_OnExitApp = 8,           // (VT_DISPATCH, VT_BOOL | VT_BYREF)
};

// Fired by IZEBCModuleSite.
enum ZEBCSiteEventId : DISPID {
    DISPID_ZEBC_OnDataReceived = 1,    // (VT_BSTR answer text)
    DISPID_ZEBC_OnViewData = 2,        // (VT_BSTR)
    DISPID_ZEBC_OnSendDataResult = 3,  // (VT_I4, VT_VARIANT)
};

// ---------------------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------------------

ZEBC_DEFINE_IID(IZEBCData, "D41CD370-EBD6-49AD-BBCB-E353B830B107")
ZEBC_DEFINE_IID(IZEBCDataList, "8EA24F9E-0034-40B0-98E8-5766AD156A39")
ZEBC_DEFINE_IID(IZEBCModuleSite, "E7E0519C-50DE-45AD-8583-5CADE359C88C")
ZEBC_DEFINE_IID(IZEBCRoot, "5D81C564-ACEE-4D75-869E-D9ACFE7BE997")
ZEBC_DEFINE_IID(IZEBCObjects, "AF82EAFE-340C-405A-A5C3-51C8DABA40E0")
ZEBC_DEFINE_IID(IZEBCMenu, "E2ADD911-806D-41CA-A7A4-8C1B03E9DB1C")
ZEBC_DEFINE_IID(IZEBCGroupContext, "3913C5A1-F627-47DA-8655-99D20A52F68B")
ZEBC_DEFINE_IID(IZEBCOrganization, "C4A1499E-5FAD-46CC-8070-C298FE8ED6FA")
ZEBC_DEFINE_IID(IZEBCDeptList, "BF159F57-A45A-460E-8D99-F9BD4924D69F")
ZEBC_DEFINE_IID(IZEBCDept, "C7B0223E-9192-43B5-9D69-5A71867AD525")
ZEBC_DEFINE_IID(IZEBCUserList, "471DA6A1-4E0D-4970-8C5E-EBD01863F8DF")
ZEBC_DEFINE_IID(IZEBCUser, "FC03F4CE-7487-4853-8EB0-8888B5203E52")
ZEBC_DEFINE_IID(IZEBCUserDirectory, "A2AADA23-5C33-41AC-BB78-0B3065B39BF7")
ZEBC_DEFINE_IID(IZEBCModule, "39B3E2C7-AA08-420E-A6B1-6AF292EBEEEE")
ZEBC_DEFINE_IID(IZEBCCommandHandler, "8B5DD3A7-DB61-4AF4-84E6-BC46DE1733CB")

// Event interfaces: the identifiers under which sinks are advised.
ZEBC_DEFINE_GUID(IID_IZEBCRootEvents, "60E600C2-4AAF-49F4-9D65-AA1C1811BD3B")
ZEBC_DEFINE_GUID(IID_IZEBCSiteEvents, "46BC7C52-5C1A-4BBB-B369-5D66A6F4F33C")

// The second identifier under which the host asks the module object for IZEBCModule.
ZEBC_DEFINE_GUID(IID_IZEBCModuleAlt, "2A21E664-42FD-48E3-A2F6-C020ADCD285A")

// The module's class, registered under the ProgID "ZEBC.PlexaroModule".
ZEBC_DEFINE_GUID(CLSID_PlexaroModule, "EEA00E15-2C7A-4A5A-97EB-837F8363E1DA")
