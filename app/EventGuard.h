#pragma once

#include <functional>
#include <utility>

class QWidget;

namespace kelvara {

// The event dispatch of the window: an error ends the running handler and is shown in the
// standard error box over boxParent; a silent abort ends it without a box. Returns false when the
// handler did not run to its end.
bool runGuarded(QWidget* boxParent, const std::function<void()>& handler);

// Wraps a handler for connect(), so every signal reaches it through runGuarded.
template <class Handler>
auto guarded(QWidget* boxParent, Handler handler) {
    return [boxParent, handler = std::move(handler)](auto&&... args) -> void {
        runGuarded(boxParent, [&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace kelvara
