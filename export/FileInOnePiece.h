#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>

namespace kelvara {

// Creates or replaces the file at path so that the path names either the file as it was or the
// whole new one, never a part: the packing line polls the folder and would take a file cut short
// by a full disk. The bytes go in pieces to a temporary file beside it, whose name is unique to
// this writer (it starts with "." and ends in ".tmp", which the packing line does not take) and
// locked (flock) by it while it lives; on commit() it is flushed to disk, renamed over path, and
// the folder is flushed so that the new name survives a power cut. Unless commit() renamed it,
// the temporary file is removed when the writer goes, however the writing ended.
//
// Failures to create or write the temporary file are kept and thrown by commit(), so a caller
// writing as it walks its rows ends the walk as if the file were written at the end:
// - "Cannot create file "<path>". <system's text>" when the file cannot be created, an existing
//   file at path may not be replaced (read-only, also for root, whose rename would replace it; a
//   directory), or the rename fails; "Cannot create file "<path>". A file of another user
//   (<user>) holds that name, and this folder lets only its owner replace it" in a folder with
//   the sticky bit, where the rename may not replace it;
// - "Stream write error: <system's text>" when the bytes cannot all be written or flushed
//   ("File too large" past the file-size limit, "No space left on device"); also when the folder
//   cannot be flushed after the rename, the file being complete under its name then, but not
//   sure to outlast a power cut.
class FileInOnePiece {
public:
    explicit FileInOnePiece(QString path);
    ~FileInOnePiece();
    FileInOnePiece(const FileInOnePiece&) = delete;
    FileInOnePiece& operator=(const FileInOnePiece&) = delete;

    void write(QByteArrayView bytes);  // after a failure, drops the bytes
    void commit();

    // Removes the temporary files that writers of final names in folder for which isFinalName
    // holds left behind when they were killed. A running writer, of this process or another,
    // holds a lock on its own until its rename, so its file stays; so does every other file.
    // Best effort: a leftover that cannot be removed (another user's) stays for a later run.
    static void removeAbandonedTemporaries(const QString& folder,
                                           const std::function<bool(QStringView)>& isFinalName);

private:
    void createTemporary();

    QString path_;
    QByteArray finalPath_;
    QByteArray temporaryPath_;  // empty until created
    int fd_ = -1;
    int createError_ = 0;  // errno of the temporary file's creation
    int writeError_ = 0;   // errno of the first failed write
    bool renamed_ = false;
};

}  // namespace kelvara
