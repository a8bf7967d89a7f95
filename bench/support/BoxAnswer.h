// The user at the message boxes of this thread, for benchmarks: a CBT hook presses button on
// every box as soon as it is activated (the boxes of Plexaro.dll included, which no scripted
// answerer reaches). Counts the boxes it answered.
#pragma once

#include <windows.h>

namespace bench {

class BoxAnswer {
public:
    explicit BoxAnswer(int button);
    ~BoxAnswer();
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    int answered() const { return m_answered; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);

    static inline BoxAnswer* s_current = nullptr;
    HHOOK m_hook = nullptr;
    int m_button;
    int m_answered = 0;
};

}  // namespace bench
