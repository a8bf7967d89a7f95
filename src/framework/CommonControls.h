// The common controls our templates use (list and tree views, date pickers): the host may never
// have registered them, so every dialog's creation registers their version 6 classes first.
#pragma once

namespace fw {

// Registers the classes once per process; call it inside our activation context.
void RegisterCommonControls() noexcept;

}  // namespace fw
