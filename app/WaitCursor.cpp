/*
 * Keeps the wait cursor shown from construction until destruction, through Qt's override cursor.
 */
#include "app/WaitCursor.h"

#include <QApplication>

namespace kelvara {

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace kelvara
