/*
 * Holds one HIMAGELIST at a time. Creation or a move fills the handle, and Reset alone destroys
 * it, for the destructor and for move assignment alike.
 */
#include "framework/ImageList.h"

#include <utility>

#include "framework/ComError.h"
#include "framework/ModuleState.h"

namespace fw {
namespace {

// A loaded icon, destroyed at the end of the scope (the list keeps its own copy of the image).
class LoadedIcon {
public:
    LoadedIcon(UINT id, int cx, int cy)
        : m_icon(static_cast<HICON>(
              LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, 0))) {
        // A throw here skips the destructor, so DestroyIcon never gets a null handle.
        if (!m_icon) throw ComError(HResultFromLastError());
    }
    ~LoadedIcon() { DestroyIcon(m_icon); }
    LoadedIcon(const LoadedIcon&) = delete;
    LoadedIcon& operator=(const LoadedIcon&) = delete;
    HICON get() const noexcept { return m_icon; }

private:
    HICON m_icon;
};

}  // namespace

ImageList::ImageList(int cx, int cy, UINT flags, int initial, int grow)
    : m_list(ImageList_Create(cx, cy, flags, initial, grow)) {
    if (!m_list) throw ComError(HResultFromLastError());
}

ImageList::ImageList(ImageList&& other) noexcept : m_list(std::exchange(other.m_list, nullptr)) {}

ImageList& ImageList::operator=(ImageList&& other) noexcept {
    // Without this test, a self-move would destroy the list it is meant to keep.
    if (this != &other) {
        Reset();
        m_list = std::exchange(other.m_list, nullptr);
    }
    return *this;
}

int ImageList::AddIcon(UINT id) {
    // A default-constructed, moved-from or reset holder has no list to add to.
    if (!m_list) throw ComError(E_UNEXPECTED);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(m_list, &cx, &cy);
    const LoadedIcon icon(id, cx, cy);
    const int index = ImageList_AddIcon(m_list, icon.get());
    if (index < 0) throw ComError(E_FAIL);
    return index;
}

void ImageList::Reset() noexcept {
    // The member is null before the destroy call, so a second Reset does nothing.
    if (m_list) ImageList_Destroy(std::exchange(m_list, nullptr));
}

}  // namespace fw
