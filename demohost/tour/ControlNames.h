// The controls a tour names: by number, or by the name the module's resources give it
// (IDC_CREATE_NAME, IDC_MEMBERS_LIST, ...; IDOK and IDCANCEL for a window's two buttons), so that
// a tour reads `type "新群" into control IDC_CREATE_NAME` instead of a bare 19000.
#pragma once

#include <optional>
#include <string>

namespace demohost::tour {

// The control's number, or nullopt for a text that is neither a number nor a control's name.
std::optional<int> ControlNumber(const std::wstring& text);

}  // namespace demohost::tour
