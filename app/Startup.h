#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace kelvara {

// Builds the main window. When that fails, shows the "Application Error" box naming the kind of
// error, the program's file and the message, and returns null: start-up stops with exit code 1.
std::unique_ptr<QWidget> buildMainWindow(const std::function<std::unique_ptr<QWidget>()>& build);

}  // namespace kelvara
