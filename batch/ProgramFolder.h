#pragma once

#include <QString>

namespace kelvara {

// The folder that holds the data link file, the ERP connection files, kelvara.ini, txt/ and the
// packing database of a relative Data Source, as an absolute path: given (the --folder option)
// when not empty; otherwise executableFolder when it holds dblink.udl (a portable layout);
// otherwise $XDG_DATA_HOME/kelvara (~/.local/share/kelvara), created when missing, since an
// installed program's own folder is no place for the operator's files.
QString programFolder(const QString& given, const QString& executableFolder);

}  // namespace kelvara
