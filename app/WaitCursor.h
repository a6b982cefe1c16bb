#pragma once

namespace kelvara {

// The wait cursor over every window of the program while it lives. It reaches the screen at once,
// also when the work that follows keeps the event loop from running.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace kelvara
