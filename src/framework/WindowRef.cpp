/*
 * Moves a reference between windows, reporting gain and loss to their lifetimes.
 */
#include "framework/WindowRef.h"

namespace fw {

void WindowRefBase::Assign(CDialog* window) noexcept {
    CDialog* const previous = Get();
    if (window == previous) return;
    if (window) window->Lifetime(WindowLifetime::Event::RefAdded);
    m_anchor = window ? window->m_anchor : nullptr;
    // Comes last, because it may destroy the previous window.
    if (previous) previous->Lifetime(WindowLifetime::Event::RefReleased);
}

void WindowRefBase::Reset() noexcept { Assign(nullptr); }

}  // namespace fw
