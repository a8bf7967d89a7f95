// An owning image list. A tree or list view does not destroy the image list it is given, and a
// window that rebuilds its tree makes a new list each time: the holder destroys the list it owns
// when it goes or when a newer one is moved into it, so a rebuild leaves nothing behind.
//
//     fw::ImageList images(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
//     images.SetBkColor(0xFFFFFF);
//     for (UINT icon : {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED}) images.AddIcon(icon);  // indices 0, 1
//     m_tree.SetImageList(images.get());
//     m_images = std::move(images);  // the list the tree had before goes now
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace fw {

class ImageList {
public:
    ImageList() noexcept = default;
    // ImageList_Create: images of cx x cy pixels, room for initial images, growing by grow.
    // Throws ComError when the list cannot be made.
    ImageList(int cx, int cy, UINT flags, int initial, int grow);
    ~ImageList() { Reset(); }
    ImageList(ImageList&& other) noexcept;
    ImageList& operator=(ImageList&& other) noexcept;
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    // The colour images are drawn on (CLR_NONE: drawn transparently through the mask).
    void SetBkColor(COLORREF colour) { ImageList_SetBkColor(m_list, colour); }
    // Loads icon resource id from the current resource instance (AfxGetResourceHandle()) at the
    // list's image size, adds it as the next image and destroys the loaded icon. Returns the
    // image's index; throws ComError when the icon cannot be loaded or added.
    int AddIcon(UINT id);

    HIMAGELIST get() const noexcept { return m_list; }
    explicit operator bool() const noexcept { return m_list != nullptr; }
    // Destroys the list now (a control still showing it must have been given another first).
    void Reset() noexcept;

private:
    HIMAGELIST m_list = nullptr;
};

}  // namespace fw
