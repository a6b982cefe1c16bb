#include "db/erp/EngineRoot.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "db/erp/EngineLockFolder.h"
#include "util/Error.h"

namespace kelvara {

namespace {

constexpr char kRootVariable[] = "FIREBIRD";

QByteArray sharedModeSettings(const QString& installFolder) {
    return "# Made by kelvara: engines of several processes share a database file.\n"
           "ServerMode = SuperClassic\n"
           "include " +
           QFile::encodeName(
               QDir(installFolder).absoluteFilePath(QStringLiteral("firebird.conf"))) +
           '\n';
}

// The engine loads the character sets' module only from where their settings name it, and
// refuses it through a link ("CHARACTER SET … is not installed"): that folder is copied.
bool copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkdir(to)) return false;
    const QDir source(from);
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!QFile::copy(source.absoluteFilePath(name), to + u'/' + name)) return false;
    }
    return true;
}

bool makeRoot(const QString& folder, const QString& installFolder) {
    if (!QDir().mkdir(folder)) return false;
    const QDir installed(installFolder);
    for (const QString& name : installed.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot)) {
        const QString path = folder + u'/' + name;
        if (name == QStringLiteral("firebird.conf")) continue;
        const bool made = name == QStringLiteral("intl")
                              ? copyFolder(installed.absoluteFilePath(name), path)
                              : QFile::link(installed.absoluteFilePath(name), path);
        if (!made) return false;
    }
    QFile settings(folder + QStringLiteral("/firebird.conf"));
    const QByteArray text = sharedModeSettings(installFolder);
    return settings.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           settings.write(text) == text.size() && settings.flush();
}

}  // namespace

QString installedEngineRoot(const QString& libraryFile, unsigned version) {
    const QDir libraryFolder = QFileInfo(QFileInfo(libraryFile).canonicalFilePath()).dir();
    // Debian's /usr/lib/<multiarch>/firebird/<version>, or a root whose lib/ holds the library.
    const QString candidates[] = {
        libraryFolder.filePath(
            QStringLiteral("firebird/%1.%2").arg(version >> 8).arg(version & 0xff)),
        QFileInfo(libraryFolder.path()).path(),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate + QStringLiteral("/firebird.conf")).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}

bool useSharedEngineRoot(const QString& installFolder) {
    if (installFolder.isEmpty() || qEnvironmentVariableIsSet(kRootVariable)) return false;
    QString engineFolder;
    try {
        engineFolder = ownEngineFolder();
    } catch (const Error&) {
        return false;  // the installed settings: files held alone
    }
    // One root for each installed one and layout of it, never changed once made: processes
    // that run at once read the same settings. A new layout gets a root of its own.
    constexpr char kLayout[] = "\nlayout 2";
    const QByteArray installed = installFolder.toUtf8() + kLayout;
    const QString root =
        engineFolder + QStringLiteral("/root-") +
        QString::fromLatin1(
            QCryptographicHash::hash(installed, QCryptographicHash::Sha256).toHex().left(16));
    if (!QFileInfo::exists(root + QStringLiteral("/firebird.conf"))) {
        const QString made = root + QStringLiteral(".new-") + QString::number(getpid());
        QDir(made).removeRecursively();
        const bool whole = makeRoot(made, installFolder);
        // Made whole by another process meanwhile: that one is kept.
        if (!whole || ::rename(QFile::encodeName(made).constData(),
                               QFile::encodeName(root).constData()) != 0) {
            QDir(made).removeRecursively();
        }
        if (!QFileInfo::exists(root + QStringLiteral("/firebird.conf"))) return false;
    }
    qputenv(kRootVariable, QFile::encodeName(root));
    return true;
}

void forgetSharedEngineRoot() { qunsetenv(kRootVariable); }

}  // namespace kelvara
