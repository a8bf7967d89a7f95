// A non-owning reference to a window object of the module: reads null once the object is gone,
// and holds the window open after it is closed while it refers to it. See CDialog in
// framework/Dialog.h for the lifetime rule.
#pragma once

#include <memory>
#include <type_traits>

#include "framework/Dialog.h"

namespace fw {

class WindowRefBase {
public:
    WindowRefBase(const WindowRefBase&) = delete;
    WindowRefBase& operator=(const WindowRefBase&) = delete;

protected:
    WindowRefBase() noexcept = default;
    ~WindowRefBase() { Reset(); }
    void Assign(CDialog* window) noexcept;
    void Reset() noexcept;
    CDialog* Get() const noexcept { return m_anchor ? *m_anchor : nullptr; }

private:
    std::shared_ptr<CDialog*> m_anchor;
};

template <class T>
class WindowRef : private WindowRefBase {
public:
    WindowRef() noexcept = default;
    // Refers to window instead of the previous one, which is destroyed if already closed.
    WindowRef& operator=(T* window) noexcept {
        static_assert(std::is_base_of_v<CDialog, T>);
        Assign(window);
        return *this;
    }
    // Stops referring; a closed window is destroyed.
    void reset() noexcept { Reset(); }

    T* get() const noexcept { return static_cast<T*>(Get()); }
    T* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return Get() != nullptr; }
};

}  // namespace fw
