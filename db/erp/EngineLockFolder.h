#pragma once

#include <QByteArray>
#include <QString>

namespace kelvara {

// The embedded Firebird engine keeps its lock files in one folder, by default /tmp/firebird,
// made mode 0770 for whichever user used the engine first; every other user is then refused
// ("operating system directive access failed"). So each user gets a folder of their own, the
// engine folder, whose "lock" folder is named in FIREBIRD_LOCK.
//
// Every process that opens one database file must use the same lock folder: the engines of
// those processes agree through the lock files there on who holds which page, and under a
// shared server mode two engines with different folders would each write pages as if alone.
// The folder therefore follows from the user alone, never from the session, the display, HOME
// or TMPDIR, so that the window, the batch mode under cron or systemd and kelvara-demo-data of
// one user agree; a FIREBIRD_LOCK set already is kept, for all of them.
//
// The engine folder is ~/.local/state/kelvara/firebird (the home as the user database names
// it) when the home is a folder of the user's own that no one else can change. Otherwise it is
// in /tmp, where anyone may have taken a name first: the first of /tmp/kelvara-firebird-UID,
// -UID-1, -UID-2, ... that is a folder of the user's already, else the first that is free. A name
// the user once had stays the user's (/tmp is sticky), so every process decides alike.

// Names this user's lock folder in FIREBIRD_LOCK unless it is set. Call first in main, before
// any thread starts (it changes the environment) and before the client library is loaded.
void useOwnEngineLockFolder();

// This user's engine folder, made mode 0700 when missing; throws kelvara::Error when it cannot
// be had, saying that FIREBIRD_LOCK names another lock folder.
QString ownEngineFolder();

// Makes sure the lock folder exists and is this user's alone when FIREBIRD_LOCK names this user's
// own; throws kelvara::Error otherwise. Needed only by an engine in this process: before a
// database file is opened or created without a server.
void prepareEngineLockFolder();

// Throws kelvara::Error saying why the lock folder cannot be used and what to do.
[[noreturn]] void refuseLockFolder(const QByteArray& folder, const QString& why);

// Whether the engine in this process opens the database of this name (a path, no server).
bool opensInProcess(const QByteArray& databaseName);

}  // namespace kelvara
