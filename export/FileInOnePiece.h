#pragma once

#include <QByteArrayView>
#include <QString>

namespace kelvara {

// Creates or replaces the file at path with bytes, so that the path names either the file as it
// was or the whole new one, never a part: the packing line polls the folder and would take a file
// cut short by a full disk. The bytes go to a temporary file beside it (its name starts with "."
// and ends in ".tmp", which the packing line does not take), are flushed to disk and then renamed
// over path; on any failure the temporary file is removed.
// An existing read-only file at path is refused and stays as it was, also for root, whose rename
// would replace it.
// Errors: "Cannot create file "<path>". <system's text>" when the file cannot be created,
// replaced or renamed into place; "Stream write error" when the bytes cannot all be written.
void writeFileInOnePiece(const QString& path, QByteArrayView bytes);

}  // namespace kelvara
