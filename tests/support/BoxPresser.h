// The user at the real message boxes of this thread (MessageBoxW, also the ones inside
// Plexaro.dll, which no scripted answerer reaches): a CBT hook reads each box as it is activated
// and presses the next button of the script, as a user would.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool owned;
};

class BoxPresser {
public:
    // Boxes beyond the script are cancelled. onShown runs for each box before its button is
    // pressed; a message it posts is handled inside the box's modal loop, before the press.
    explicit BoxPresser(std::vector<int> buttons, std::function<void(HWND box)> onShown = {});
    ~BoxPresser();
    BoxPresser(const BoxPresser&) = delete;
    BoxPresser& operator=(const BoxPresser&) = delete;

    std::vector<SeenBox> seen;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    void OnActivate(HWND box);

    static inline BoxPresser* s_current = nullptr;
    HHOOK m_hook = nullptr;
    // Boxes seen and not yet destroyed: a box is activated again whenever it gets the focus back
    // (another window of the desktop took it meanwhile), and a new box may reuse a gone one's handle.
    std::vector<HWND> m_open;
    std::vector<int> m_buttons;
    std::function<void(HWND)> m_onShown;
};
