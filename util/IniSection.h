#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace kelvara {

// One section of an ini file the way Windows reads it: section and key names regardless of
// letter case, blanks around them and around the value dropped. Values stay bytes, since a
// password or a path may hold any of them; a text saved as UTF-16 gives them in UTF-8, a UTF-8
// byte-order mark is no part of the first line.
class IniSection {
public:
    // The first section called name in the file's text, if there is one.
    static std::optional<IniSection> find(const QByteArray& fileText, QStringView name);

    // The first value of key, empty when there is none.
    QByteArray value(QStringView key) const;
    const QList<std::pair<QString, QByteArray>>& entries() const { return entries_; }

private:
    QList<std::pair<QString, QByteArray>> entries_;
};

}  // namespace kelvara
