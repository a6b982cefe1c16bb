#pragma once

namespace kelvara {

// The embedded Firebird engine keeps its lock files in one folder, by default /tmp/firebird,
// made mode 0770 for whichever user used the engine first; every other user is then refused
// ("operating system directive access failed"). So each user gets a folder of their own,
// /tmp/kelvara-firebird-UID, named in FIREBIRD_LOCK.
//
// Every process that opens one database file must use the same lock folder: the engines of
// those processes agree through the lock files there on who holds which page, and under a
// shared server mode two engines with different folders would each write pages as if alone.
// (Under the default mode the first engine holds the file exclusively and the second is refused
// either way.) The folder therefore follows from the user alone, never from the session, the
// display or TMPDIR, so that the window, the batch mode under cron or systemd and
// kelvara-demo-data of one user agree; a FIREBIRD_LOCK set already is kept, for all of them.

// Names this user's lock folder in FIREBIRD_LOCK unless it is set. Call first in main, before
// any thread starts (it changes the environment) and before the client library is loaded.
void useOwnEngineLockFolder();

// Creates this user's lock folder (mode 0700) when FIREBIRD_LOCK names it, and makes sure it is
// a folder of this user's; throws kelvara::Error otherwise. Called before the library is loaded.
void prepareEngineLockFolder();

}  // namespace kelvara
