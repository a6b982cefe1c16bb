#pragma once

#include <sys/types.h>

#include <QString>
#include <utility>

namespace kelvara {

class PackingConnection;

// Keeps any other import into one table of the packing database out while it lives, whichever
// process runs it, the window's or a batch run's, and by whichever path it reaches the file (a
// symbolic link, "..", another hard link): an open-file-description lock on one byte (per table)
// of the database file itself, far from the bytes SQLite locks. The kernel drops the lock when
// the process ends, however it ends, so no stale lock outlives a killed run, and no file of its
// own can keep a later user out. Taken on an open connection.
// A user who may not write the database takes no lock: the import's first write fails.
// Any user who may read the file may also hold a read lock on that byte, which keeps imports out
// as well: the refusal tells which it is and, where the system tells, the process.
// Errors: "another import into <table> is running[: <name> (process <pid>, user <user>)]" when
// another import holds it; "no import into <table> can start: <program> holds a read lock on byte
// <n> of "<path>", which keeps imports into <table> apart; no import is running"; "Cannot open file
// "<path>". <system's text>" when the database file cannot be opened, "Cannot lock file ..."
// when the file system takes no such lock.
class ImportLock {
public:
    ImportLock(const PackingConnection& connection, const QString& tableName);
    ~ImportLock();
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;

    // The byte of the database file whose lock keeps imports into tableName apart, as the
    // refusal and /proc/locks name it.
    static off_t byteOf(const QString& tableName);

private:
    int fd_ = -1;  // owned by the process, not the lock; -1 when no lock is held
    std::pair<dev_t, ino_t> identity_{};
    off_t byte_ = 0;
};

}  // namespace kelvara
