#pragma once

#include <QString>

namespace kelvara {

// The embedded engine reads its settings from the Firebird root folder (FIREBIRD, else the
// installed one). Under the installed default, ServerMode = Super, an engine holds a database
// file for its process alone, and a second process is refused ("Database already opened with
// engine instance, incompatible with current"): the window and a scheduled run could not read
// one embedded ERP database at once. Under SuperClassic engines of several processes share the
// file, through the lock files of their one lock folder (see EngineLockFolder.h).
//
// So the process names in FIREBIRD a root of this user's own, in the engine folder: the
// installed root's entries as links, but for a firebird.conf that sets SuperClassic ahead of the
// installed settings (the first setting of a name counts). A FIREBIRD set already is kept. When
// the root cannot be made, or the library read its settings before, the engine keeps the
// installed ones: it then holds its files alone, which is safe, only not shared.
//
// The installed root of a client library file of version major.minor (as the library gives it,
// major in the high byte): the folder that holds its firebird.conf, or empty. Found from the file,
// since asking the library fixes its root.
QString installedEngineRoot(const QString& libraryFile, unsigned version);

// Names this user's root for the installed one in FIREBIRD, made when missing; returns whether it
// did. Call after the library is loaded and before any call that reads its settings; a library
// that read its root while loading (as Firebird 4's does) keeps the installed one: call
// forgetSharedEngineRoot() then.
bool useSharedEngineRoot(const QString& installFolder);
void forgetSharedEngineRoot();

}  // namespace kelvara
