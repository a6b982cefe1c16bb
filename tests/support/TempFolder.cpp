/*
 * Gives each fixture a fresh, uniquely named folder under the temporary path.
 */
#include "support/TempFolder.h"

#include <QDir>

namespace kelvara::test {

TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/kelvara-test-XXXXXX")) {
    path_ = dir_.path();
}

}  // namespace kelvara::test
