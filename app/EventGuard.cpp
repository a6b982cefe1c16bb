/*
 * Runs a handler and returns true if it finishes; a SilentAbort returns false quietly, and an
 * Error or std::exception returns false after its message is shown over boxParent.
 */
#include "app/EventGuard.h"

#include "app/MessageBox.h"
#include "util/Error.h"

namespace kelvara {

bool runGuarded(QWidget* boxParent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const SilentAbort&) {
    } catch (const Error& error) {
        MessageBox::showError(boxParent, error.message());
    } catch (const std::exception& error) {
        MessageBox::showError(boxParent, QString::fromUtf8(error.what()));
    }
    return false;
}

}  // namespace kelvara
