#pragma once

#include <QString>

namespace kelvara {

// Engines of several processes share a database file safely only when all keep their locks in
// one lock folder (see EngineLockFolder.h); another user's kelvara, or a run with another
// FIREBIRD_LOCK, keeps its own. Each process that opens a database file in its own engine holds
// a claim on it: a read lock of its open file description on one byte far past the file's end,
// the byte chosen by the lock folder. A claim is refused while a byte of another lock folder is
// held. Programs that hold the file alone (ServerMode = Super) need no claim: the engine refuses
// them by itself.
class LockFolderClaim {
public:
    // Throws kelvara::Error when another lock folder's claim holds the file, or when the lock
    // folder cannot be made. A file that cannot be opened here is left to the engine to report.
    explicit LockFolderClaim(const QString& databasePath);
    ~LockFolderClaim();
    LockFolderClaim(const LockFolderClaim&) = delete;
    LockFolderClaim& operator=(const LockFolderClaim&) = delete;

private:
    int fd_ = -1;
};

}  // namespace kelvara
