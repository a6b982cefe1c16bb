#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kelvara::test {

// A fresh folder removed with the fixture; stands in for the program's folder.
class TempFolder {
public:
    TempFolder();
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + u'/' + name; }

private:
    QTemporaryDir dir_;
    QString path_;
};

}  // namespace kelvara::test
