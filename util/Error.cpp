/*
 * Keeps each message both as a QString and as UTF-8 for what(); an empty component name adds no
 * prefix.
 */
#include "util/Error.h"

namespace kelvara {

Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

Error::Error(const QString& componentName, const QString& message)
    : Error(componentName.isEmpty() ? message : componentName + QStringLiteral(": ") + message) {}

}  // namespace kelvara
