#include "framework/WindowHold.h"

namespace fw {

WindowHold::WindowHold(CDialog& window) noexcept : m_window(window) {
    m_window.Lifetime(WindowLifetime::Event::Entered);
}

WindowHold::~WindowHold() { m_window.Lifetime(WindowLifetime::Event::Left); }

}  // namespace fw
