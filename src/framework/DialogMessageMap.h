// Message tables of dialogs: each dialog class lists, in one static table, which command or
// notification goes to which typed member function. The dialog consults its own class's table
// first, then its base class's, and so on.
//
//     const fw::MessageMap* CMyDlg::GetMessageMap() const {
//         static constexpr fw::MessageEntry entries[] = {
//             ON_BN_CLICKED(IDC_SAVE, &CMyDlg::OnSave),             // void OnSave()
//             ON_NOTIFY(NM_CLICK, IDC_LIST, &CMyDlg::OnClickList),  // (NMITEMACTIVATE*, LRESULT*)
//             ON_NOTIFY(NM_DBLCLK, IDC_TREE, &CMyDlg::OnDblClkTree),  // (NMHDR*, LRESULT*)
//             ON_COMMAND(ID_REFRESH, &CMyDlg::OnRefresh),           // void OnRefresh(), a menu command
//         };
//         static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
//         return &map;
//     }
//
// A notification handler takes the notification's own structure (NMHDR, NMLISTVIEW,
// NMITEMACTIVATE, NMTREEVIEWW, ...), deduced from its signature; the control sends that
// structure for that code. Only structures that begin with their NMHDR are accepted.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <span>
#include <type_traits>

namespace fw {

class CDialog;

struct MessageEntry {
    UINT message;  // WM_COMMAND or WM_NOTIFY
    UINT code;     // the notification code: HIWORD(wParam) of WM_COMMAND, NMHDR::code of WM_NOTIFY
    UINT id;       // the control or command id
    // Calls the member; *result is what a notification answers (DWLP_MSGRESULT).
    void (*call)(CDialog* self, LPARAM lParam, LRESULT* result);
};

struct MessageMap {
    std::span<const MessageEntry> entries;
    const MessageMap* base;  // the base class's table, null for the root
};

namespace msgmap {

template <auto Member>
struct Command;  // a member of another shape does not compile here: commands take no arguments

template <class C, void (C::*Member)()>
struct Command<Member> {
    static void Call(CDialog* self, LPARAM, LRESULT*) { (static_cast<C*>(self)->*Member)(); }
};

// A notification structure: NMHDR itself, or a standard-layout structure whose first member is
// its NMHDR (named hdr, as most common controls name it, or nmhdr), so that the NMHDR* the
// control sends points at the whole structure.
template <class N>
constexpr bool BeginsWithHeader() {
    if constexpr (std::is_same_v<N, NMHDR>) {
        return true;
    } else if constexpr (requires { requires std::is_same_v<decltype(N::hdr), NMHDR>; }) {
        return std::is_standard_layout_v<N> && std::is_pointer_interconvertible_with_class(&N::hdr);
    } else if constexpr (requires { requires std::is_same_v<decltype(N::nmhdr), NMHDR>; }) {
        return std::is_standard_layout_v<N> && std::is_pointer_interconvertible_with_class(&N::nmhdr);
    } else {
        return false;
    }
}

template <class N>
concept NotificationStruct = BeginsWithHeader<N>();

template <auto Member>
struct Notify;  // notifications take (N*, LRESULT*), N a NotificationStruct

template <class C, NotificationStruct N, void (C::*Member)(N*, LRESULT*)>
struct Notify<Member> {
    static void Call(CDialog* self, LPARAM lParam, LRESULT* result) {
        (static_cast<C*>(self)->*Member)(reinterpret_cast<N*>(lParam), result);
    }
};

}  // namespace msgmap

// A control notification sent as WM_COMMAND (EN_CHANGE, BN_CLICKED, ...).
template <auto Member>
constexpr MessageEntry OnControl(UINT code, UINT id) {
    return {WM_COMMAND, code, id, &msgmap::Command<Member>::Call};
}

// A member that can handle a notification: void (C::*)(N*, LRESULT*), N a NotificationStruct.
template <auto Member>
concept NotifyHandler = requires { &msgmap::Notify<Member>::Call; };

template <auto Member>
    requires NotifyHandler<Member>
constexpr MessageEntry OnNotify(UINT code, UINT id) {
    return {WM_NOTIFY, code, id, &msgmap::Notify<Member>::Call};
}

}  // namespace fw

// Menu commands and button clicks arrive alike (notification code 0).
#define ON_COMMAND(id, member) ::fw::OnControl<member>(0, id)
#define ON_BN_CLICKED(id, member) ::fw::OnControl<member>(BN_CLICKED, id)
#define ON_CONTROL(code, id, member) ::fw::OnControl<member>(code, id)
#define ON_NOTIFY(code, id, member) ::fw::OnNotify<member>(code, id)
