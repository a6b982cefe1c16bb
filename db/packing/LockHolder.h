#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <QString>

namespace kelvara {

// What keeps a write lock on one byte of a file out, as far as this user may see it.
struct LockHolder {
    short type = F_UNLCK;  // F_RDLCK or F_WRLCK; F_UNLCK when no lock stands in the way any more
    pid_t pid = 0;         // 0 when the system does not tell
};

// The lock on byte of the file open at fd that keeps a write lock out (F_OFD_GETLK). A
// process-owned lock comes with its process; for an open-file-description lock, which the system
// names no process for, the process is looked for among those whose open files this user may
// read (/proc/PID/fdinfo): the user's own, or every one for root.
LockHolder lockHolderOf(int fd, off_t byte);

// "python3 (process 4321, user mallory)": the process's name and owner where the system tells
// them.
QString processText(pid_t pid);

}  // namespace kelvara
